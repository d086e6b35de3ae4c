#pragma once
#include "editor/live_view.h"
#include "host/event_source.h"
#include "host/event_wait.h"
#include "midi/metronome.h"
#include "midi/tap_tempo.h"
#include "midi/transport.h"
#include "song/song_document.h"
#include "song/song_history.h"
#include "ui/console_screen.h"

namespace kv {

// Live play under the command loop: the loop of the current pattern or the song, and the
// overdub of the pattern loop, kept as one change to undo however the loop stops; the
// metronome, tap tempo and what the bottom line shows of them.
class LivePlay {
  public:
    LivePlay(Transport& transport, SongDocument& document, SongHistory& history, LiveView& liveView,
             ConsoleScreen& console, Metronome& metronome, EventWait& events);
    ~LivePlay();
    LivePlay(const LivePlay&) = delete;
    LivePlay& operator=(const LivePlay&) = delete;

    /// Starts the live loop of the current pattern (song: the song, looping); false, with
    /// message 6, for a song without a first pattern.
    bool start(bool song);
    /// Stops whatever plays, keeping what an overdub stored as one change; nothing when stopped.
    void stop();
    /// Arms or disarms the overdub of the live loop; with the metronome on, arming waits for
    /// the bar line after the next whole bar of clicks (again before then: not armed).
    void toggleOverdub();
    /// Turns the metronome on or off.
    void toggleClick();
    /// Takes a tap of tap tempo at a time: from the second tap of a count on, the tempo it gives
    /// is set (from the next step while playing), the whole count one change to undo. True when
    /// the tempo changed.
    bool tapTempo(Nanos at);
    /// Shows on the bottom line that B waits for the fill's digit, or no longer.
    void showFillAsked(bool asked);

  private:
    // An overdub ended by any other stop (an incoming Stop, the JACK transport) is kept as one
    // change, as the program's own stop keeps it; an overdub that waits for its bar of clicks
    // is armed at its bar line.
    struct OverdubKeeper : TransportObserver {
        LivePlay& live;
        explicit OverdubKeeper(LivePlay& owner) : live(owner) {}
        void stepAboutToSound(TransportState, const TransportPosition&) override;
        void transportStopped(StopReason, TransportState, const TransportPosition&) override;
    };
    // Wakes the event wait when a count of taps ends, so its tempo leaves the bottom line.
    struct TapCountEnd : EventSource {
        LivePlay& live;
        explicit TapCountEnd(LivePlay& owner) : live(owner) {}
        int pollFd() const override { return -1; }
        std::optional<Nanos> wakeTime() const override { return live.taps_.countEnds(); }
        void service(Nanos now, bool readable, bool hungUp) override;
    };

    void armOverdub();
    void keepOverdub();
    void showExtras();

    Transport& transport_;
    SongDocument& document_;
    SongHistory& history_;
    LiveView& liveView_;
    ConsoleScreen& console_;
    Metronome& metronome_;
    EventWait& events_;
    OverdubKeeper overdubKeeper_{*this};
    TapCountEnd tapCountEnd_{*this};
    bool overdubArmed_ = false;
    int barsBeforeOverdub_ = 0;  // bar lines still to pass before the overdub arms; 0: none
    SongHistory::Content overdubBefore_;  // the song when the overdub was armed
    TapTempo taps_;
    bool fillAsked_ = false;
    // The tap count's change: the song before its first tap, and whether (at which depth of
    // the history and with which content) its change is the last one kept, to be joined.
    SongHistory::Content tapBefore_, tapAfter_;
    bool tapKept_ = false;
    size_t tapUndoable_ = 0;
};

}  // namespace kv
