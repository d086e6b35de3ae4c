#pragma once
#include <optional>

#include "host/clock.h"

namespace kv {

// Something the event wait watches: a descriptor to poll, a time at which it needs attention,
// or both. Terminals, MIDI devices and the signal pipe are event sources.
class EventSource {
  public:
    virtual ~EventSource() = default;
    /// The descriptor to poll for input, or -1 when there is none.
    virtual int pollFd() const = 0;
    /// When this source needs servicing even without input (an Escape time-out, a scripted key).
    virtual std::optional<Nanos> wakeTime() const { return std::nullopt; }
    /// Takes what is ready; called after a wait when the descriptor is ready, hung up, or the wake
    /// time has come.
    virtual void service(Nanos now, bool readable, bool hungUp) = 0;
};

}  // namespace kv
