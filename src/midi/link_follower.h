#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/event_source.h"
#include "host/event_wait.h"
#include "host/link/link_session.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"

namespace kv {

// Plays in a network tempo session. The session's tempo is the tempo heard (a peer's change shows
// at once and is taken by the next step; a tempo set in Kolvane becomes the session's), while the
// song keeps its own tempo, the one saved with it. Every step is placed on the session's beat
// timeline, a start waits for the next bar line of it (the session's quantum is the length in
// beats of the pattern that starts, four for the original's bar; for a song of bars of mixed
// lengths, the whole song's beats, so that each pass of it begins in the session's phase, and
// the run keeps that quantum through every bar), and starts and stops are shared
// both ways unless that is turned off: a peer's start plays the live transport, Kolvane's own
// stop stops the session.
class LinkFollower : public EventSource, public TransportObserver {
  public:
    static constexpr double kQuantum = 4;  // the original's bar of four beats
    /// The session's quantum of the run: the beats of the bar the last start began with, or of
    /// the whole song when its bars are of mixed lengths.
    double quantum() const { return quantum_; }
    // A peer's start is taken on its bar line up to this late; later, on the next one.
    static constexpr Nanos kLateStart = 20 * kMillisecond;

    LinkFollower(EventWait& events, LinkSession& session, TempoClock& tempoClock,
                 Transport& transport, bool shareStartStop = true);
    ~LinkFollower() override;
    LinkFollower(const LinkFollower&) = delete;
    LinkFollower& operator=(const LinkFollower&) = delete;

    int pollFd() const override { return -1; }
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;

    void stepAboutToSound(TransportState state, const TransportPosition& position) override;
    void stepStarted(TransportState state, const TransportPosition& position) override;
    void transportStopped(StopReason reason, TransportState state,
                          const TransportPosition& position) override;

    /// Takes the session as it is now: peers, tempo, start and stop.
    void sessionChanged();
    /// A tempo set in Kolvane (typed, read from a song): it becomes the session's.
    void tempoChanged(int16_t tempo);
    /// The session's tempo as shown: to a tenth.
    double shownTempo() const { return std::round(tempo_ * 10) / 10; }
    /// How a peer's start starts Kolvane (song: the song, else the pattern); true when it
    /// started. Empty: the transport's own playSong or playPattern.
    void setStarter(std::function<bool(bool song)> starter) { starter_ = std::move(starter); }
    /// What the bottom line shows: "LINK 2" for two peers.
    std::string statusText() const;
    /// Told whenever the peers or the tempo shown change.
    void setShowListener(std::function<void()> listener) { showListener_ = std::move(listener); }

  private:
    std::optional<Nanos> startTime();
    double runQuantum() const;
    void startByPeer();
    void anchor();
    void show();

    EventWait& events_;
    LinkSession& session_;
    TempoClock& tempoClock_;
    Transport& transport_;
    std::function<void()> showListener_;
    std::function<bool(bool)> starter_;

    double tempo_ = 0;  // the session tempo last taken
    int peers_ = 0;
    std::string shownText_;
    double shownTempo_ = 0;

    // The place of the session's timeline where the transport's count began: its first step
    // (the first recorded step after a count-in) is at `originTick_` and `originBeat_`.
    double originBeat_ = 0;
    int32_t originTick_ = 0;
    double quantum_ = kQuantum;
    bool originSet_ = false;
    bool startingByPeer_ = false;
    bool shareStartStop_ = true;
    // A stop of Kolvane's own that the session hears once no start follows it at once.
    bool stopPending_ = false;
};

}  // namespace kv
