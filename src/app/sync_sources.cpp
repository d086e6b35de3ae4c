#include "app/sync_sources.h"

#include "editor/delay_notice.h"
#include "ui/popup_window.h"
#include "ui/status_panels.h"

namespace kv {

SyncSources::SyncSources(EventWait& events, MpuPort& mpu, const MidiDevice& midi,
                         TempoClock& tempoClock, Transport& transport, SongDocument& document,
                         ConsoleScreen& console, LivePlay& live)
    : events_(events),
      mpu_(mpu),
      midi_(midi),
      tempoClock_(tempoClock),
      transport_(transport),
      document_(document),
      console_(console),
      live_(live) {}

void SyncSources::enable(const SyncOptions& options, JackTransportClient* jack,
                         MpuPort* clockPort) {
    mpu_.setTimingThru(options.clockThru);
    if (options.clockOut)
        clockOut_ = std::make_unique<ClockOut>(
            events_, clockPort ? *clockPort : mpu_, tempoClock_, transport_,
            ClockOut::Options{.whileStopped = options.clockWhileStopped,
                              .ownPort = clockPort != nullptr});
    if (options.clockIn) {
        clockFollower_ =
            std::make_unique<ClockFollower>(events_, mpu_, tempoClock_, transport_, document_);
        clockFollower_->setStarter([this](bool song) { return startFromOutside(song); });
        clockFollower_->setShowListener([this] { changed(); });
    }
    if (jack && options.jackTransport != SyncOptions::Jack::Off) {
        jackSync_ = std::make_unique<JackSync>(events_, *jack, tempoClock_, transport_, document_,
                                               options.jackTransport == SyncOptions::Jack::Lead
                                                   ? JackSync::Mode::Lead
                                                   : JackSync::Mode::Follow);
        jackSync_->setStarter([this](bool song) { return startFromOutside(song); });
        jackSync_->setShowListener([this] { changed(); });
    }
    linkWanted_ = options.link;
    linkStartStop_ = options.linkStartStop;
    // A tempo set in Kolvane (typed, read from a song) goes out to what shares it.
    if (jackSync_ || linkWanted_)
        tempoClock_.setTempoListener([this](int16_t tempo) {
            if (jackSync_) jackSync_->tempoChanged(tempo);
            if (linkFollower_) linkFollower_->tempoChanged(tempo);
        });
}

bool SyncSources::joinLinkSession(std::string& error) {
    linkSession_ = kv::joinLinkSession(events_, document_.tempo, error);
    if (!linkSession_) return false;
    linkFollower_ = std::make_unique<LinkFollower>(events_, *linkSession_, tempoClock_, transport_,
                                                   linkStartStop_);
    linkFollower_->setStarter([this](bool song) { return startFromOutside(song); });
    linkFollower_->setShowListener([this] { changed(); });
    changed();
    return true;
}

bool SyncSources::startFromOutside(bool song) {
    // During the original's playback or recording the same run starts again under its keys;
    // otherwise it is the live loop.
    if (transport_.gated()) {
        if (song) return transport_.playSong();
        transport_.playPattern();
        return true;
    }
    return live_.start(song);
}

std::optional<double> SyncSources::followedTempo() const {
    if (clockFollower_) return clockFollower_->shownTempo();
    if (jackSync_) return jackSync_->shownTempo();
    if (linkFollower_) return linkFollower_->shownTempo();
    return std::nullopt;
}

void SyncSources::drawSettings() {
    drawSettingsPanel(console_, document_, followedTempo());
}

void SyncSources::show() {
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
    // A device that cannot receive (the synthesizer alone) brings no clock: said, not awaited.
    if (clockFollower_) add(midi_.hasInput() ? clockFollower_->statusText() : "CLK IN no input");
    if (jackSync_) add(jackSync_->statusText());
    if (linkFollower_) add(linkFollower_->statusText());
    // Beside an incoming clock, "OUT" alone keeps the text within its columns.
    if (clockOut_) add(clockFollower_ ? "OUT" : "CLK OUT");
    if (!text.empty()) showSyncStatus(console_, text);
}

namespace {
// True while the late-steps note stands where the sync sources are shown: it goes first, and
// puts back what it covered when it goes.
bool delayNoticeShown(const ConsoleScreen& console) {
    const char* text = DelayNotice::kText;
    for (int i = 0; text[i]; ++i)
        if (console.cellAt(DelayNotice::kColumn + i, kScreenLines).ch !=
            static_cast<uint8_t>(text[i]))
            return false;
    return true;
}
}  // namespace

void SyncSources::changed() {
    // A popup's closing puts back the cells it covered: drawn once it is gone.
    if (console_.openPopups() > 0 || delayNoticeShown(console_)) {
        stale_ = true;
        return;
    }
    stale_ = false;
    const TextState kept = console_.saveTextState();
    show();
    drawSettings();
    restoreTextState(console_, kept);
}

}  // namespace kv
