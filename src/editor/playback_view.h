#pragma once
#include "editor/delay_notice.h"
#include "midi/transport.h"
#include "ui/console_screen.h"

namespace kv {

// The playback as the screen shows it: the console cursor runs along the grid line under it, or
// for the song along the song-vector line, one column a step or an entry.
// While steps sound late for a slow MIDI device, the bottom line says so.
class PlaybackCursor : public TransportObserver {
  public:
    explicit PlaybackCursor(ConsoleScreen& console) : console_(console), delays_(console) {}
    void stepStarted(TransportState state, const TransportPosition& position) override;
    void transportStopped(StopReason, TransportState, const TransportPosition&) override {
        delays_.clear();
    }

  private:
    ConsoleScreen& console_;
    DelayNotice delays_;
};

/// Plays the current pattern, or the song from its first entry, until a key is pressed (that key
/// is dropped) or the song ends; false, with nothing sent, when the song has no first pattern.
bool playUntilKey(ConsoleScreen& console, Transport& transport, bool song);

/// Counts in, then records into the current pattern until a key is pressed (that key is
/// dropped).
void recordUntilKey(ConsoleScreen& console, Transport& transport);

}  // namespace kv
