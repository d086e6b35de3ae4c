#pragma once
#include "editor/live_view.h"
#include "midi/transport.h"
#include "song/song_document.h"
#include "song/song_history.h"
#include "ui/console_screen.h"

namespace kv {

// Live play under the command loop: the loop of the current pattern or the song, and the
// overdub of the pattern loop, kept as one change to undo however the loop stops.
class LivePlay {
  public:
    LivePlay(Transport& transport, SongDocument& document, SongHistory& history, LiveView& liveView,
             ConsoleScreen& console);
    ~LivePlay();
    LivePlay(const LivePlay&) = delete;
    LivePlay& operator=(const LivePlay&) = delete;

    /// Starts the live loop of the current pattern (song: the song, looping); false, with
    /// message 6, for a song without a first pattern.
    bool start(bool song);
    /// Stops whatever plays, keeping what an overdub stored as one change; nothing when stopped.
    void stop();
    /// Arms or disarms the overdub of the live loop.
    void toggleOverdub();

  private:
    // An overdub ended by any other stop (an incoming Stop, the JACK transport) is kept as one
    // change, as the program's own stop keeps it.
    struct OverdubKeeper : TransportObserver {
        LivePlay& live;
        explicit OverdubKeeper(LivePlay& owner) : live(owner) {}
        void transportStopped(StopReason, TransportState, const TransportPosition&) override;
    };

    Transport& transport_;
    SongDocument& document_;
    SongHistory& history_;
    LiveView& liveView_;
    ConsoleScreen& console_;
    OverdubKeeper overdubKeeper_{*this};
    bool overdubArmed_ = false;
    SongHistory::Content overdubBefore_;  // the song when the overdub was armed
};

}  // namespace kv
