#pragma once
#include <string>

#include "app/command_code.h"
#include "app/command_line.h"
#include "app/live_play.h"
#include "app/sync_sources.h"
#include "editor/editor_screen.h"
#include "editor/live_view.h"
#include "host/clock.h"
#include "host/devices/midi_device.h"
#include "host/event_wait.h"
#include "host/jack/jack_transport.h"
#include "host/terminal/terminal.h"
#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"
#include "song/song_document.h"
#include "song/song_history.h"
#include "ui/console_screen.h"
#include "ui/prompt_window.h"

namespace kv {

// Exit codes of the program.
constexpr int kExitQuit = 0;
constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;
// Ended by a signal: this plus the signal's number (SIGTERM gives 143), as shells report it.
constexpr int kExitSignalBase = 128;

// Thrown by every ending but Quit once the program has given everything back; `run` returns its
// exit code, so the ending unwinds to `main` and destructors close the device and the terminal.
struct ProgramEnd {
    int exitCode;
};

// The host pieces the entry routine hands to the program: real ones from the command line, or
// the test terminal, a manual clock and an in-memory MIDI device in tests.
struct HostParts {
    Clock& clock;
    EventWait& events;
    Terminal& terminal;
    MidiDevice& midi;
};

// Everything that lives for the whole run: the document, the console and the objects of the
// command loop.
class Program {
  public:
    explicit Program(HostParts host);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// Start-up, the command loop until Quit, shutdown; returns the exit code: 0 after Quit,
    /// else that of the ending (a fatal stop, the terminal gone, a signal).
    int run();

    /// Carries out one command as the command table says: its handler, then what follows it
    /// (redraws, the modified marker); true when it was Quit.
    bool execute(CommandCode code);

    /// Ends the program from anywhere after start-up began: release, exit screen, then a
    /// ProgramEnd with the exit code unwinds to `run`.
    [[noreturn]] void terminate(int exitCode);
    /// Ends the program from outside its command loop (a signal, the terminal gone): unsaved
    /// changes are saved beside the song first and the save is named on standard error.
    [[noreturn]] void abandon(int exitCode, const std::string& why);
    /// True once an ending has begun; a second signal then changes nothing.
    bool ending() const { return ending_; }

    /// Ends the program because memory ran out.
    [[noreturn]] void fatalOutOfMemory();

    /// Resets the document from kv.cfg; ends the program when kv.cfg cannot be read.
    void resetDocument();

    /// Gives the MIDI interface and the tempo clock back, silencing what still sounds; safe to
    /// call more than once.
    void releaseDocument();

    /// Sets the modified marker and shows it with the file name on the bottom line.
    void showModified(bool modified);

    /// Turns on the timing shared with other gear, as the command line asks; `jack` is the open
    /// client of the JACK transport when it is asked for. Before `run`.
    void enableSync(const SyncOptions& options, JackTransportClient* jack,
                    MpuPort* clockPort = nullptr) {
        sync.enable(options, jack, clockPort);
    }
    /// Draws the settings panel with the tempo that is heard.
    void drawSettings() { sync.drawSettings(); }
    /// Shows the sync sources on the bottom line, where the original leaves room; nothing without
    /// one.
    void showSync() { sync.show(); }

    /// Draws the exit screen, restores the terminal and prints the lines due on standard output.
    void finish();
    /// Adds a text for standard error, printed after the terminal is restored.
    void complainOnExit(const std::string& text) { standardError_ += text; }

    HostParts host;
    ConsoleScreen console;
    SongDocument document;
    MpuPort mpu;            // the MIDI interface in front of host.midi
    TempoClock tempoClock;  // the tick count of playback and recording
    Transport transport{host.events, mpu, tempoClock, document};  // the sequencer
    EditorScreen editor{console, document};  // the grid; its document is set before any drawing
    SongHistory history;                     // the changes to undo and redo
    LiveView liveView{console, editor};      // live play beside the edit cursor
    Metronome metronome{transport, mpu, tempoClock, document};  // live play's click
    LivePlay live{transport, document,  history,    liveView,
                  console,   metronome, host.events};  // live play, the overdub, tap tempo
    SyncSources sync{host.events, mpu,      host.midi, tempoClock,
                     transport,   document, console,   live};  // the timing shared with others
    PromptWindow prompt;        // the loop's questions, hints and prompts, with their answerBuffer
    char nameBuffer[256] = "";  // the file name typed for save as, the MIDI export and tables

  private:
    void startUp();
    void showStartScreen();
    void drawWholeScreen();

    void rescueUnsavedSong();
    void joinLinkSession();
    bool keepKeyWhileHidden(KeyCode key);

    bool driverInstalled_ = false;
    bool terminalGone_ = false;
    bool ending_ = false;
    bool finished_ = false;
    int quitKeysTaken_ = 0;       // of F, Q and the answer, while the screen cannot be shown
    std::string standardOutput_;  // printed after the terminal is restored
    std::string standardError_;
};

}  // namespace kv
