#pragma once
#include <functional>
#include <optional>
#include <string>

#include "editor/delay_notice.h"
#include "editor/editor_screen.h"
#include "midi/transport.h"
#include "ui/console_screen.h"

namespace kv {

// What live play shows on the bottom line beside the transport's own state: the metronome,
// an overdub waiting for its bar of clicks, the taps of tap tempo, B waiting for its digit.
struct LiveExtras {
    bool click = false;
    bool overdubCountIn = false;
    bool tapping = false;
    std::optional<int16_t> tappedTempo;
    bool fillAsked = false;

    bool operator==(const LiveExtras&) const = default;
};

// Live play as the screen shows it, beside the edit cursor, which it never moves: a mark under
// the sounding step on the grid's bottom frame, during the song a mark over the sounding entry
// of the song vector, the pattern chosen for the next bar on the bottom line, and the grid
// redrawn when another pattern takes over or a recorded hit lands. While a popup is open nothing
// is drawn (its closing puts the old cells back); the next step catches up.
class LiveView : public TransportObserver {
  public:
    LiveView(ConsoleScreen& console, EditorScreen& editor)
        : console_(console), editor_(editor), delays_(console) {}

    /// Shows the live run the transport has just begun, until it stops.
    void follow(Transport& transport);
    /// Shows what changed without a step: a pattern chosen, overdub armed or disarmed.
    void refresh() { catchUp(); }
    /// Shows live play's own state on the bottom line, while it plays or not (not under a
    /// popup: the next step or refresh catches up).
    void showExtras(const LiveExtras& extras);
    /// Draws live play's part of the bottom line anew, after a redraw of the whole screen
    /// cleared it (not under a popup: the next step or refresh catches up).
    void redrawStatus();
    /// True while a live run is shown.
    bool following() const { return transport_ != nullptr; }
    /// What else a recorded hit of a live run brings about (the song is changed).
    void setOnHitRecorded(std::function<void()> hook) { onHitRecorded_ = std::move(hook); }

    void transportStarted(TransportState state, const TransportPosition& position) override;
    void stepStarted(TransportState state, const TransportPosition& position) override;
    void transportStopped(StopReason reason, TransportState state,
                          const TransportPosition& position) override;
    void hitRecorded(int pattern, int row, int step) override;

  private:
    struct Mark {
        int column = 0, line = 0;  // 0: not shown
        uint8_t glyph = 0;
        ScreenCell under{};
    };
    void catchUp();
    void place(Mark& mark, int column, int line, uint8_t glyph);
    void remove(Mark& mark);
    void drawStatus();

    ConsoleScreen& console_;
    EditorScreen& editor_;
    DelayNotice delays_;  // while steps sound late for a slow MIDI device
    std::function<void()> onHitRecorded_;
    Transport* transport_ = nullptr;
    TransportState state_ = TransportState::Stopped;
    TransportPosition position_;
    int shownPattern_ = -1;
    bool gridStale_ = false;
    int shownQueued_ = -1;
    bool shownOverdub_ = false;
    LiveExtras extras_, shownExtras_;
    std::optional<int> shownFill_;
    bool shownSong_ = false;
    std::string shownVelocity_;
    Mark stepMark_, entryMark_;
};

}  // namespace kv
