#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/command_code.h"
#include "app/command_line.h"
#include "editor/editor_screen.h"
#include "editor/live_view.h"
#include "host/clock.h"
#include "host/devices/midi_device.h"
#include "host/event_wait.h"
#include "host/jack/jack_transport.h"
#include "host/link/link_session.h"
#include "host/terminal/terminal.h"
#include "midi/clock_follower.h"
#include "midi/clock_out.h"
#include "midi/jack_sync.h"
#include "midi/link_follower.h"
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

    /// Starts the live loop of the current pattern (song: the song, looping) under the
    /// command loop; false, with message 6, for a song without a first pattern.
    bool startLive(bool song);
    /// Stops whatever plays, keeping what an overdub stored as one change; nothing when stopped.
    void stopLive();
    /// Arms or disarms the overdub of the live loop.
    void toggleOverdub();

    /// Turns on the timing shared with other gear, as the command line asks; `jack` is the open
    /// client of the JACK transport when it is asked for. Before `run`.
    void enableSync(const SyncOptions& options, JackTransportClient* jack);
    /// The tempo followed from outside (an incoming clock, a JACK timebase, the network
    /// session), when there is one.
    std::optional<double> followedTempo() const;
    /// Draws the settings panel with the tempo that is heard.
    void drawSettings();
    /// Shows the sync sources on the bottom line, where the original leaves room; nothing without
    /// one.
    void showSync();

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
    PromptWindow prompt;        // the loop's questions, hints and prompts, with their answerBuffer
    char nameBuffer[256] = "";  // the file name typed for save as, the MIDI export and tables

  private:
    void startUp();
    void showStartScreen();
    void drawWholeScreen();

    void rescueUnsavedSong();

    bool startFromOutside(bool song);
    void syncChanged();
    void joinLinkSession();

    // An overdub ended by any other stop (an incoming Stop, the JACK transport) is kept as one
    // change, as the program's own stop keeps it.
    struct OverdubKeeper : TransportObserver {
        Program& program;
        explicit OverdubKeeper(Program& owner) : program(owner) {}
        void transportStopped(StopReason, TransportState, const TransportPosition&) override;
    };
    OverdubKeeper overdubKeeper_{*this};
    bool overdubArmed_ = false;

    std::unique_ptr<ClockOut> clockOut_;
    std::unique_ptr<ClockFollower> clockFollower_;
    std::unique_ptr<JackSync> jackSync_;
    bool linkWanted_ = false;  // --link: the session is joined once kv.cfg has given the tempo
    std::unique_ptr<LinkSession> linkSession_;
    std::unique_ptr<LinkFollower> linkFollower_;
    std::string shownSync_;
    bool syncStale_ = false;              // a change came while a popup covered the screen
    SongHistory::Content overdubBefore_;  // the song when the overdub was armed
    bool driverInstalled_ = false;
    bool terminalGone_ = false;
    bool ending_ = false;
    bool finished_ = false;
    std::string standardOutput_;  // printed after the terminal is restored
    std::string standardError_;
};

}  // namespace kv
