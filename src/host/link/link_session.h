#pragma once
#include <functional>
#include <memory>
#include <string>

#include "host/clock.h"
#include "host/event_wait.h"

namespace kv {

// A tempo session shared with peers on the local network: one beat timeline whose tempo and
// phase (within a quantum) every peer shares, and a shared playing state. Times are the host's
// monotonic clock. Changes made by peers are told on the program's own thread, through the
// event wait; nothing here runs on another thread.
class LinkSession {
  public:
    virtual ~LinkSession() = default;

    /// How many other programs are in the session.
    virtual int peers() = 0;
    /// The session's tempo in beats per minute.
    virtual double tempo() = 0;
    /// Sets the session's tempo from a time on; every peer follows it.
    virtual void setTempo(double bpm, Nanos at) = 0;
    /// The beat of the timeline at a time; its phase within `quantum` is the session's.
    virtual double beatAt(Nanos time, double quantum) = 0;
    /// The time at which the timeline reaches a beat (at the present tempo).
    virtual Nanos timeAt(double beat, double quantum) = 0;
    /// True while the session plays.
    virtual bool playing() = 0;
    /// When the session last started or stopped.
    virtual Nanos playingChangedAt() = 0;
    /// Starts the session playing: beat 0 falls at `at` when alone, else on the next time
    /// with the phase of beat 0 (the next bar line for a quantum of a bar).
    virtual void start(Nanos at, double quantum) = 0;
    /// Stops the session playing at a time.
    virtual void stop(Nanos at) = 0;
    /// Told when peers come or go, the tempo changes or the session starts or stops.
    virtual void setChangeListener(std::function<void()> listener) = 0;
};

/// Joins the session on the network (its clock must be the host's monotonic clock), with a
/// tempo for a session of its own and start/stop shared; null with `error` set when it cannot.
std::unique_ptr<LinkSession> joinLinkSession(EventWait& events, double tempo, std::string& error);

}  // namespace kv
