#pragma once
#include <cstdint>

#include "host/clock.h"

namespace kv {

// The host's monotonic clock against the JACK server's microseconds, from the two read back to
// back. The pair read closest together in the last second is the one trusted, so that a
// preemption between two reads on a busy machine (tens of microseconds, a frame or more) moves
// no message. The clocks may drift apart slowly: a pair older than a second gives way to the
// next one read.
class ServerClock {
  public:
    /// Takes a reading: the host's clock before and after the server's microseconds.
    void take(Nanos before, uint64_t serverMicros, Nanos after);
    /// The host's time less the server's, in nanoseconds, as trusted now.
    int64_t hostMinusServer() const { return offset_; }
    /// The server's microseconds at a host moment (0 before the server's start). The messages
    /// of one moment (a step's, sent one after another) all get the answer the first one got,
    /// even when a tighter reading came between them: else a step could be split over two
    /// frames, and its messages put out of order.
    uint64_t toServer(Nanos host);

  private:
    bool read_ = false;
    int64_t offset_ = 0;
    Nanos window_ = 0;
    Nanos readAt_ = 0;
    bool converted_ = false;
    Nanos lastHost_ = 0;
    uint64_t lastServer_ = 0;
};

}  // namespace kv
