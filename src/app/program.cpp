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
    parts.terminal.setHiddenKeyRule([this](KeyCode key) { return keepKeyWhileHidden(key); });
}

Program::~Program() {
    host.terminal.setHiddenKeyRule(nullptr);
    setOutOfMemoryHandler(nullptr);
}

// While the terminal is too small to show the screen, a key acts only where nothing is edited
// unseen: Space and Enter stop live play, and File > quit asks as usual (F, Q, then the answer
// to its question, once it is asked); any key still ends the original's playback or recording,
// which drops it. Every other key is dropped, never kept for later.
bool Program::keepKeyWhileHidden(KeyCode key) {
    if (transport.gated()) return true;
    const uint8_t scanCode = scanOf(key);
    if (scanCode == scan::Space || scanCode == scan::Enter) {
        if (transport.running()) live.stop();
        return false;
    }
    if (scanCode == scan::F && console.openPopups() == 0) {
        quitKeysTaken_ = 1;
        return true;
    }
    if (scanCode == scan::Q && quitKeysTaken_ == 1) {
        quitKeysTaken_ = 2;
        return true;
    }
    if (quitKeysTaken_ == 2 && console.openPopups() > 0) {
        quitKeysTaken_ = 0;  // the answer to the question
        return true;
    }
    return false;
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
    if (sync.linkWanted()) joinLinkSession();
}

void Program::joinLinkSession() {
    // Joined once kv.cfg has given the tempo, and the screen is up to show the session.
    std::string error;
    if (sync.joinLinkSession(error)) return;
    complainOnExit("kolvane: " + error + "\n");
    terminate(kExitFatal);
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
    document.clearGroove();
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
    const Follow follow = row->handler(*this, code);
    editor.showHitVelocity();
    if (follow == Follow::Cancelled) return false;
    if (has(follow, Follow::Unmark)) history.markSaved();
    if (has(follow, Follow::MainScreen)) drawMainScreen(*this);
    if (has(follow, Follow::SongVector)) drawSongVectorPanel(console, document);
    if (has(follow, Follow::Settings)) drawSettings();
    if (has(follow, Follow::Grid)) editor.drawGrid(grid::kLowestTopRow);
    if (has(follow, Follow::GridInPlace)) editor.drawGrid(editor.topRow);
    if (has(follow, Follow::Mark)) showModified(true);
    if (has(follow, Follow::Unmark)) showModified(false);
    sync.showHeldBackChange();
    return has(follow, Follow::Quit);
}

}  // namespace kv
