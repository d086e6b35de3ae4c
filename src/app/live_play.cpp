#include "app/live_play.h"

#include "ui/message_box.h"

namespace kv {

LivePlay::LivePlay(Transport& transport, SongDocument& document, SongHistory& history,
                   LiveView& liveView, ConsoleScreen& console)
    : transport_(transport),
      document_(document),
      history_(history),
      liveView_(liveView),
      console_(console) {
    transport_.addObserver(&overdubKeeper_);
}

LivePlay::~LivePlay() {
    transport_.removeObserver(&overdubKeeper_);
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
    transport_.stop();
}

void LivePlay::toggleOverdub() {
    if (!transport_.overdubbing()) {
        overdubBefore_ = SongHistory::contentOf(document_);
        transport_.setOverdub(true);
        overdubArmed_ = transport_.overdubbing();
    } else {
        transport_.setOverdub(false);
        overdubArmed_ = false;
        history_.record(overdubBefore_, document_);
    }
    liveView_.refresh();
}

void LivePlay::OverdubKeeper::transportStopped(StopReason, TransportState,
                                               const TransportPosition&) {
    if (!live.overdubArmed_) return;
    live.overdubArmed_ = false;
    live.history_.record(live.overdubBefore_, live.document_);
}

}  // namespace kv
