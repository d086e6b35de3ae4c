#include "editor/live_view.h"

#include <string>

#include "ui/popup_window.h"

namespace kv {

namespace {
constexpr int kStepMarkLine = 19;                    // the grid's bottom frame, under the steps
constexpr int kEntryMarkLine = 22;                   // the line above the song vector's entries
constexpr int kFirstEntryColumn = 6;                 // the first entry's column
constexpr uint8_t kStepGlyph = 0x1E;                 // a triangle pointing up at the step
constexpr uint8_t kEntryGlyph = 0x1F;                // a triangle pointing down at the entry
constexpr uint8_t kBottomLineColours = 0xA0;         // black on light green
constexpr uint8_t kOverdubColours = 0xAC;            // light red on light green
constexpr int kStatusColumn = 2, kStatusWidth = 27;  // blank on the original's bottom line
// Where each part of the status stands in it: what comes next (or the taps), the overdub, the
// metronome.
constexpr int kOverdubAt = 12, kOverdubWidth = 8, kClickAt = 21;

void putCell(ConsoleScreen& console, int column, int line, ScreenCell cell) {
    const uint8_t bytes[2] = {cell.ch, cell.attr};
    console.copyToScreen(column, line, column, line, bytes);
}
}  // namespace

void LiveView::follow(Transport& transport) {
    transport_ = &transport;
    transport.addObserver(this);
    state_ = transport.state();
    position_ = transport.position();
    shownPattern_ = editor_.document.currentPattern;
    gridStale_ = false;
    catchUp();
}

void LiveView::transportStarted(TransportState state, const TransportPosition& position) {
    state_ = state;
    position_ = position;
    catchUp();
}

void LiveView::stepStarted(TransportState state, const TransportPosition& position) {
    state_ = state;
    position_ = position;
    delays_.step(position.delayed);
    catchUp();
}

void LiveView::hitRecorded(int pattern, int, int) {
    if (pattern == shownPattern_) gridStale_ = true;
    if (onHitRecorded_) onHitRecorded_();
    // Drawn at once, not at the next step: the screen goes out before the next wait.
    catchUp();
}

void LiveView::transportStopped(StopReason, TransportState, const TransportPosition&) {
    delays_.clear();
    remove(stepMark_);
    remove(entryMark_);
    if (transport_) transport_->removeObserver(this);
    transport_ = nullptr;
    drawStatus();
}

void LiveView::catchUp() {
    if (!transport_ || console_.openPopups() > 0) return;
    if (editor_.document.currentPattern != shownPattern_) gridStale_ = true;
    const TextState kept = console_.saveTextState();
    if (gridStale_) {
        // The pattern that sounds is the one shown; the edit cursor stays where it was.
        editor_.drawGrid(editor_.topRow);
        shownPattern_ = editor_.document.currentPattern;
        gridStale_ = false;
        restoreTextState(console_, kept);
        editor_.showHitVelocity();  // another pattern, or a hit recorded, under the cursor
    }
    place(stepMark_, grid::kLeft + position_.step, kStepMarkLine, kStepGlyph);
    if (state_ == TransportState::PlayingSong && position_.entry < kSongEntries)
        place(entryMark_, kFirstEntryColumn + position_.entry, kEntryMarkLine, kEntryGlyph);
    else
        remove(entryMark_);
    drawStatus();
    restoreTextState(console_, kept);
}

void LiveView::place(Mark& mark, int column, int line, uint8_t glyph) {
    // A redraw of the panel or the frame may have painted over the mark: then it is drawn anew.
    if (mark.column == column && mark.line == line && console_.cellAt(column, line).ch == glyph)
        return;
    remove(mark);
    mark.under = console_.cellAt(column, line);
    mark.column = column;
    mark.line = line;
    mark.glyph = glyph;
    // In the colours of what it stands on: a step costs the terminal two glyphs, no colours.
    putCell(console_, column, line, ScreenCell{glyph, mark.under.attr});
}

void LiveView::remove(Mark& mark) {
    if (mark.column == 0) return;
    if (console_.cellAt(mark.column, mark.line).ch == mark.glyph)
        putCell(console_, mark.column, mark.line, mark.under);
    mark.column = 0;
}

void LiveView::showExtras(const LiveExtras& extras) {
    extras_ = extras;
    if (console_.openPopups() > 0) return;
    const TextState kept = console_.saveTextState();
    drawStatus();
    restoreTextState(console_, kept);
}

void LiveView::redrawStatus() {
    // The redraw left the place blank: what shows there now is nothing.
    shownQueued_ = -1;
    shownOverdub_ = false;
    shownExtras_ = LiveExtras{};
    shownFill_.reset();
    shownSong_ = false;
    shownVelocity_.clear();
    if (console_.openPopups() > 0) return;
    const TextState kept = console_.saveTextState();
    drawStatus();
    restoreTextState(console_, kept);
}

void LiveView::drawStatus() {
    const int queued = transport_ ? transport_->pendingPattern().value_or(-1) : -1;
    const bool overdub = transport_ && transport_->overdubbing();
    const std::optional<int> fill = transport_ ? transport_->fill() : std::nullopt;
    const bool song = transport_ && transport_->songPending();
    const std::string velocity = editor_.hitVelocityText();
    if (queued == shownQueued_ && overdub == shownOverdub_ && extras_ == shownExtras_ &&
        fill == shownFill_ && song == shownSong_ && velocity == shownVelocity_)
        return;
    std::string text;
    if (extras_.tapping)
        text = extras_.tappedTempo ? "Tap " + std::to_string(*extras_.tappedTempo) : "Tap";
    else if (extras_.fillAsked)
        text = "Fill: Ptn _";
    else if (fill)
        text = "Fill: Ptn " + std::to_string(*fill + 1);
    else if (queued >= 0)
        text = "Next: Ptn " + std::to_string(queued + 1);
    else if (song)
        text = "Next: Song";
    // The velocity under the edit cursor has the first place whenever live play has nothing
    // to say there.
    editor_.velocityCovered = !text.empty();
    if (text.empty()) text = velocity;
    text.resize(kOverdubAt, ' ');
    text += overdub ? "Overdub" : extras_.overdubCountIn ? "Count-in" : "";
    text.resize(kClickAt, ' ');
    text += extras_.click ? "Click" : "";
    text.resize(kStatusWidth, ' ');
    for (int i = 0; i < kStatusWidth; ++i) {
        const bool red = overdub && i >= kOverdubAt && i < kOverdubAt + kOverdubWidth;
        putCell(
            console_, kStatusColumn + i, kScreenLines,
            ScreenCell{static_cast<uint8_t>(text[i]), red ? kOverdubColours : kBottomLineColours});
    }
    shownQueued_ = queued;
    shownOverdub_ = overdub;
    shownExtras_ = extras_;
    shownFill_ = fill;
    shownSong_ = song;
    shownVelocity_ = velocity;
}

}  // namespace kv
