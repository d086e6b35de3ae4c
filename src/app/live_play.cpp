#include "app/live_play.h"

#include "ui/message_box.h"

namespace kv {

namespace {
// The bar lines an overdub with the metronome waits for: the next one, then one whole bar of
// clicks.
constexpr int kCountInBarLines = 2;
}  // namespace

LivePlay::LivePlay(Transport& transport, SongDocument& document, SongHistory& history,
                   LiveView& liveView, ConsoleScreen& console, Metronome& metronome,
                   EventWait& events)
    : transport_(transport),
      document_(document),
      history_(history),
      liveView_(liveView),
      console_(console),
      metronome_(metronome),
      events_(events) {
    transport_.addObserver(&overdubKeeper_);
}

LivePlay::~LivePlay() {
    transport_.removeObserver(&overdubKeeper_);
    events_.removeSource(&tapCountEnd_);
}

bool LivePlay::start(bool song) {
    if (!song) {
        transport_.playPattern();
    } else if (!transport_.playSong(true)) {
        showMessage(console_, Message::NoSong);
        return false;
    }
    // Pads in, sound out, while the music plays as while it is stopped.
    transport_.passInput();
    liveView_.follow(transport_);
    return true;
}

void LivePlay::stop() {
    if (transport_.overdubbing()) toggleOverdub();
    barsBeforeOverdub_ = 0;
    transport_.stop();
    showExtras();
}

void LivePlay::toggleOverdub() {
    if (transport_.overdubbing()) {
        transport_.setOverdub(false);
        keepOverdub();
    } else if (barsBeforeOverdub_ > 0) {
        barsBeforeOverdub_ = 0;  // asked again before its bar line: not armed after all
    } else if (metronome_.on() && transport_.state() == TransportState::PlayingPattern) {
        barsBeforeOverdub_ = kCountInBarLines;
    } else {
        armOverdub();
    }
    showExtras();
    liveView_.refresh();
}

void LivePlay::armOverdub() {
    overdubBefore_ = SongHistory::contentOf(document_);
    transport_.setOverdub(true);
    overdubArmed_ = transport_.overdubbing();
}

void LivePlay::keepOverdub() {
    if (!overdubArmed_) return;
    overdubArmed_ = false;
    history_.record(overdubBefore_, document_);
}

void LivePlay::toggleClick() {
    metronome_.setOn(!metronome_.on());
    showExtras();
}

bool LivePlay::tapTempo(Nanos at) {
    if (!taps_.counting(at)) {  // the first tap of a count
        tapKept_ = false;
        tapBefore_ = SongHistory::contentOf(document_);
    }
    const std::optional<int16_t> tempo = taps_.tap(at);
    events_.addSource(&tapCountEnd_);
    bool changed = false;
    if (tempo && *tempo != document_.tempo) {
        // The count's change so far is taken back and kept again with this tempo, so the whole
        // count is one change, unless another change was kept after it.
        if (tapKept_ && history_.undoable() == tapUndoable_ &&
            SongHistory::contentOf(document_) == tapAfter_)
            history_.undo(document_);
        transport_.setTempo(*tempo);
        tapKept_ = history_.record(tapBefore_, document_);
        tapUndoable_ = history_.undoable();
        tapAfter_ = SongHistory::contentOf(document_);
        changed = true;
    }
    showExtras();
    return changed;
}

void LivePlay::showFillAsked(bool asked) {
    fillAsked_ = asked;
    showExtras();
}

void LivePlay::showExtras() {
    LiveExtras extras;
    extras.click = metronome_.on();
    extras.overdubCountIn = barsBeforeOverdub_ > 0;
    extras.tapping = taps_.taps() > 0;
    extras.tappedTempo = taps_.tempo();
    extras.fillAsked = fillAsked_;
    liveView_.showExtras(extras);
}

void LivePlay::OverdubKeeper::stepAboutToSound(TransportState state,
                                               const TransportPosition& position) {
    // The song took over from the loop at this bar line, which ended the overdub.
    if (live.overdubArmed_ && !live.transport_.overdubbing()) live.keepOverdub();
    if (live.barsBeforeOverdub_ == 0 || position.step != 0) return;
    if (state != TransportState::PlayingPattern) {
        live.barsBeforeOverdub_ = 0;
    } else if (--live.barsBeforeOverdub_ == 0) {
        live.armOverdub();
    }
    live.showExtras();
}

void LivePlay::OverdubKeeper::transportStopped(StopReason, TransportState,
                                               const TransportPosition&) {
    live.barsBeforeOverdub_ = 0;
    live.keepOverdub();
    live.showExtras();
}

void LivePlay::TapCountEnd::service(Nanos now, bool, bool) {
    if (live.taps_.counting(now)) return;
    live.taps_.reset();
    live.events_.removeSource(this);
    live.showExtras();
}

}  // namespace kv
