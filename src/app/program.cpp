#include "app/program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "app/command_table.h"
#include "app/commands.h"
#include "app/emergency_save.h"
#include "app/menus.h"
#include "editor/delay_notice.h"
#include "files/configuration.h"
#include "files/file_stream.h"
#include "host/host_file.h"
#include "ui/out_of_memory.h"
#include "ui/status_panels.h"

namespace kv {

namespace {
constexpr const char* kStartScreenName = "kv2.lgo";
constexpr const char* kExitLine = "Kolvane 2.00 has terminated.\n\n";
}  // namespace

Program::Program(HostParts parts)
    : host(parts),
      console(parts.terminal, parts.events),
      mpu(parts.events, parts.midi),
      tempoClock(parts.clock) {
    liveView.setOnHitRecorded([this] {
        if (document.file.isSaved()) showModified(true);
    });
    setOutOfMemoryHandler([this] { fatalOutOfMemory(); });
    transport.addObserver(&overdubKeeper_);
}

Program::~Program() {
    transport.removeObserver(&overdubKeeper_);
    setOutOfMemoryHandler(nullptr);
}

int Program::run() {
    try {
        try {
            startUp();
            while (!execute(readCommand(*this))) {
                // A device lost while the program waited for this key or ran its command.
                reportLostMidiDevice(*this);
            }
        } catch (const TerminalGone&) {
            terminalGone_ = true;
            abandon(kExitFatal, "the terminal is gone");
        }
    } catch (const ProgramEnd& end) {
        return end.exitCode;
    }
    finish();
    return kExitQuit;
}

void Program::startUp() {
    // The document: the MIDI interface first, then the defaults from kv.cfg.
    if (!bringUpMidi(*this)) {
        showMessageBox(*this, Message::MpuNotPresent);
        terminate(kExitFatal);
    }
    driverInstalled_ = true;
    resetDocument();

    showStartScreen();
    console.setTextBackground(colour::Blue);
    console.clearWindow();
    drawWholeScreen();
    if (linkWanted_) joinLinkSession();
}

void Program::joinLinkSession() {
    // Joined once kv.cfg has given the tempo, and the screen is up to show the session: a
    // session of Kolvane's own starts at the song's tempo, one found on the network keeps its own.
    std::string error;
    linkSession_ = kv::joinLinkSession(host.events, document.tempo, error);
    if (!linkSession_) {
        complainOnExit("kolvane: " + error + "\n");
        terminate(kExitFatal);
    }
    linkFollower_ =
        std::make_unique<LinkFollower>(host.events, *linkSession_, tempoClock, transport, document);
    linkFollower_->setStarter([this](bool song) { return startFromOutside(song); });
    linkFollower_->setShowListener([this] { syncChanged(); });
    syncChanged();
}

void Program::drawWholeScreen() {
    if (!prompt.answerBuffer && !prompt.allocateAnswerBuffer()) fatalOutOfMemory();
    drawMainScreen(*this);
    drawSongVectorPanel(console, document);
    drawSettings();
    editor.drawGrid(grid::kLowestTopRow);
}

void Program::resetDocument() {
    for (int i = 0; i < kPatterns; ++i)
        std::snprintf(document.patternNames[i], sizeof document.patternNames[i], "Pattern %d",
                      i + 1);
    document.file.setCurrentFileName("<NONAME>");
    if (!readConfiguration(document)) {
        // DOS output at the cursor; printed again once the terminal is restored.
        const char* message = "\nConfiguration file not present!\n";
        console.writeText("\r\nConfiguration file not present!\r\n");
        standardOutput_ += message;
        const std::string why = whyConfigurationUnreadable();
        complainOnExit(why.empty() ? "kolvane: there is no kv.cfg in this folder; kolvane --init "
                                     "writes the default one, with the demo songs\n"
                                   : "kolvane: kv.cfg cannot be read: " + why + "\n");
        console.waitKey();
        terminate(kExitFatal);
    }
    document.correctSettings();
    document.rebuildKeyRowMap();
    std::fill(std::begin(document.songVector), std::end(document.songVector), '0');
    std::memset(document.patterns, 0, sizeof document.patterns);
    document.currentPattern = 0;
    document.file.modifiedMarker = ' ';
    document.loudness = 127;
    setTempoCommand(*this, document.tempo);
}

void Program::showStartScreen() {
    FileStream stream;
    stream.open(resolveNameIgnoringCase(kStartScreenName), Direction::Reading, TransferMode::Raw);
    if (stream.failed()) {
        showMessageBox(*this, Message::FileNotFound);
        return;
    }
    // A short image leaves the rest of the screen black.
    std::vector<uint8_t> image;
    try {
        image.assign(kScreenColumns * kScreenLines * 2, 0);
    } catch (const std::bad_alloc&) {
        fatalOutOfMemory();
    }
    stream.read(image.data(), image.size());
    console.copyToScreen(1, 1, kScreenColumns, kScreenLines, image.data());
    console.setTextColor(colour::White);
    console.setTextBackground(colour::Red);
    console.gotoXY(30, 25);
    console.writeText("<Press any key>");
    console.waitKey();
    stream.close();
    console.clearWindow();
}

void Program::releaseDocument() {
    if (!driverInstalled_) return;
    driverInstalled_ = false;
    releaseMidi(*this);
}

bool Program::startLive(bool song) {
    if (!song) {
        transport.playPattern();
    } else if (!transport.playSong(true)) {
        showMessageBox(*this, Message::NoSong);
        return false;
    }
    liveView.follow(transport);
    return true;
}

void Program::stopLive() {
    if (transport.overdubbing()) toggleOverdub();
    transport.stop();
}

void Program::toggleOverdub() {
    if (!transport.overdubbing()) {
        overdubBefore_ = SongHistory::contentOf(document);
        transport.setOverdub(true);
        overdubArmed_ = transport.overdubbing();
    } else {
        transport.setOverdub(false);
        overdubArmed_ = false;
        history.record(overdubBefore_, document);
    }
    liveView.refresh();
}

void Program::OverdubKeeper::transportStopped(StopReason, TransportState,
                                              const TransportPosition&) {
    if (!program.overdubArmed_) return;
    program.overdubArmed_ = false;
    program.history.record(program.overdubBefore_, program.document);
}

void Program::enableSync(const SyncOptions& options, JackTransportClient* jack) {
    if (options.clockOut)
        clockOut_ = std::make_unique<ClockOut>(host.events, mpu, tempoClock, transport);
    if (options.clockIn) {
        clockFollower_ =
            std::make_unique<ClockFollower>(host.events, mpu, tempoClock, transport, document);
        clockFollower_->setStarter([this](bool song) { return startFromOutside(song); });
        clockFollower_->setShowListener([this] { syncChanged(); });
    }
    if (jack && options.jackTransport != SyncOptions::Jack::Off) {
        jackSync_ = std::make_unique<JackSync>(host.events, *jack, tempoClock, transport, document,
                                               options.jackTransport == SyncOptions::Jack::Lead
                                                   ? JackSync::Mode::Lead
                                                   : JackSync::Mode::Follow);
        jackSync_->setStarter([this](bool song) { return startFromOutside(song); });
        jackSync_->setShowListener([this] { syncChanged(); });
    }
    linkWanted_ = options.link;
    // A tempo set in Kolvane (typed, read from a song) goes out to what shares it.
    if (jackSync_ || linkWanted_)
        tempoClock.setTempoListener([this](int16_t tempo) {
            if (jackSync_) jackSync_->tempoChanged(tempo);
            if (linkFollower_) linkFollower_->tempoChanged(tempo);
        });
}

bool Program::startFromOutside(bool song) {
    // During the original's playback or recording the same run starts again under its keys;
    // otherwise it is the live loop.
    if (transport.gated()) {
        if (song) return transport.playSong();
        transport.playPattern();
        return true;
    }
    return startLive(song);
}

std::optional<double> Program::followedTempo() const {
    if (clockFollower_) return clockFollower_->shownTempo();
    if (jackSync_) return jackSync_->shownTempo();
    if (linkFollower_) return linkFollower_->shownTempo();
    return std::nullopt;
}

void Program::drawSettings() {
    drawSettingsPanel(console, document, followedTempo());
}

void Program::showSync() {
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
    // A device that cannot receive (the synthesizer alone) brings no clock: said, not awaited.
    if (clockFollower_)
        add(host.midi.hasInput() ? clockFollower_->statusText() : "CLK IN no input");
    if (jackSync_) add(jackSync_->statusText());
    if (linkFollower_) add(linkFollower_->statusText());
    // Beside an incoming clock, "OUT" alone keeps the text within its columns.
    if (clockOut_) add(clockFollower_ ? "OUT" : "CLK OUT");
    shownSync_ = text;
    if (!text.empty()) showSyncStatus(console, text);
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

void Program::syncChanged() {
    // A popup's closing puts back the cells it covered: drawn once it is gone.
    if (console.openPopups() > 0 || delayNoticeShown(console)) {
        syncStale_ = true;
        return;
    }
    syncStale_ = false;
    const TextState kept = console.saveTextState();
    showSync();
    drawSettings();
    restoreTextState(console, kept);
}

void Program::showModified(bool modified) {
    document.file.modifiedMarker = modified ? '*' : ' ';
    showFileState(console, document.file);
}

void Program::finish() {
    if (finished_) return;
    finished_ = true;
    // The exit screen, for a terminal that is still there to show it.
    if (!terminalGone_) {
        console.setWindow(1, 1, kScreenColumns, kScreenLines);
        console.setTextColor(colour::White);
        console.setTextBackground(colour::Black);
        console.clearWindow();
        console.present();
    }
    host.terminal.restore();
    std::fputs(standardOutput_.c_str(), stdout);
    std::fputs(kExitLine, stdout);
    std::fflush(stdout);
    std::fputs(standardError_.c_str(), stderr);
    std::fflush(stderr);
}

void Program::terminate(int exitCode) {
    ending_ = true;
    releaseDocument();
    finish();
    throw ProgramEnd{exitCode};
}

void Program::abandon(int exitCode, const std::string& why) {
    if (!ending_) {
        ending_ = true;
        complainOnExit("kolvane: " + why + "\n");
        // First, while the time a signal's sender gives is still running.
        rescueUnsavedSong();
    }
    terminate(exitCode);
}

void Program::rescueUnsavedSong() {
    EmergencySave save;
    try {
        save = saveUnsavedSong(document);
    } catch (const std::bad_alloc&) {
        save.needed = true;
    }
    if (!save.needed) return;
    if (save.saved)
        complainOnExit("kolvane: the unsaved changes are saved in " + printableName(save.name) +
                       "\n");
    else
        complainOnExit("kolvane: the unsaved changes could not be saved" +
                       (save.name.empty() ? std::string() : " in " + printableName(save.name)) +
                       "\n");
}

void Program::fatalOutOfMemory() {
    console.writeText("\n\r\n\r FATAL ERROR! 05::Out of Memory.");
    if (!ending_) {
        ending_ = true;
        rescueUnsavedSong();
    }
    terminate(kExitFatal);
}

bool Program::execute(CommandCode code) {
    const CommandRow* row = findCommand(code);
    if (row == nullptr) return false;  // unknown codes do nothing
    const unsigned follow = row->follow;
    // What a command that changes the song changed is kept, to be undone.
    const bool changing = (follow & follow::Mark) != 0;
    const SongHistory::Content before =
        changing ? SongHistory::contentOf(document) : SongHistory::Content();
    const bool done = row->handler(*this, code);
    if (changing) history.record(before, document);
    if (!done) return false;
    if (follow & follow::Unmark) history.markSaved();
    if (follow & follow::MainScreen) drawMainScreen(*this);
    if (follow & follow::SongVector) drawSongVectorPanel(console, document);
    if (follow & follow::Settings) drawSettings();
    if (follow & follow::Grid) editor.drawGrid(grid::kLowestTopRow);
    if (follow & follow::GridInPlace) editor.drawGrid(editor.topRow);
    if (follow & follow::Mark) showModified(true);
    if (follow & follow::Unmark) showModified(false);
    if (syncStale_) syncChanged();
    return (follow & follow::Quit) != 0;
}

}  // namespace kv
