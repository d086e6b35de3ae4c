#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/clock.h"
#include "host/event_source.h"

namespace kv {

// The JACK transport, through a client of its own beside whatever MIDI device plays: the
// transport's state and position as the server's last period saw them, and, leading, the
// timeline the program plays published as bar, beat, tick and tempo. The JACK library lives in
// the JACK module, so the client is made by `makeJackTransport`.
class JackTransportClient : public EventSource {
  public:
    // The transport as the last period saw it.
    struct State {
        bool known = false;    // a period has been seen
        bool rolling = false;  // rolling (or starting)
        uint64_t frame = 0;    // transport frame at the period's start
        Nanos at = 0;          // when the period started, on the program's clock
        uint32_t rate = 0;     // frames a second
        uint32_t periodFrames = 0;
        bool bbt = false;  // a timebase master gives bar, beat, tick and tempo
        double bpm = 0;
        double beats = 0;      // beats from the transport's start, by bar, beat and tick
        uint64_t changes = 0;  // how many starts, stops, jumps and tempo changes were seen
        uint64_t jumps = 0;    // how many of them moved the position
    };

    // What the program plays, for leading: `beats` beats at `at`, at `bpm`; the bar under way
    // is bar `bar` (from 0), began at beat `barBeats` and lasts `beatsPerBar` beats.
    struct Timeline {
        bool playing = false;
        double beats = 0;
        Nanos at = 0;
        double bpm = 120;
        double barBeats = 0;
        double beatsPerBar = 4;
        int64_t bar = 0;
    };

    /// Becomes a client of the running server, leading (timebase master) or not; false, with
    /// the reason, when there is no server or it refuses.
    virtual bool open(bool lead, std::string& error) = 0;
    /// Leaves the server.
    virtual void close() = 0;
    /// True once the server went away.
    virtual bool gone() const = 0;
    /// The transport as the last period saw it.
    virtual State state() const = 0;
    /// Asks the transport to roll.
    virtual void start() = 0;
    /// Asks the transport to stop.
    virtual void stop() = 0;
    /// Asks the transport to move to a frame.
    virtual void locate(uint64_t frame) = 0;
    /// Leading: what the program plays from now on (and the tempo while it is stopped).
    virtual void publish(const Timeline& timeline) = 0;
    /// Told, from the event wait, after the transport changed.
    void setChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

  protected:
    /// For the client: tells the listener.
    void changed() {
        if (listener_) listener_();
    }

  private:
    std::function<void()> listener_;
};

/// A client of the JACK transport from the JACK module; null, with the reason, when the module
/// or the JACK library cannot be loaded.
std::unique_ptr<JackTransportClient> makeJackTransport(Clock& clock, std::string& error);

}  // namespace kv
