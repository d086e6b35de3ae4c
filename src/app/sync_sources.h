#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/live_play.h"
#include "host/devices/midi_device.h"
#include "host/event_wait.h"
#include "host/jack/jack_transport.h"
#include "host/link/link_session.h"
#include "midi/clock_follower.h"
#include "midi/clock_out.h"
#include "midi/jack_sync.h"
#include "midi/link_follower.h"
#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"
#include "song/song_document.h"
#include "ui/console_screen.h"

namespace kv {

// The timing shared with other gear and programs: MIDI clock out, the clock followed from the
// input, the JACK transport and the network tempo session; their starts, the tempo they give,
// and their status on the bottom line.
class SyncSources {
  public:
    SyncSources(EventWait& events, MpuPort& mpu, const MidiDevice& midi, TempoClock& tempoClock,
                Transport& transport, SongDocument& document, ConsoleScreen& console,
                LivePlay& live);
    SyncSources(const SyncSources&) = delete;
    SyncSources& operator=(const SyncSources&) = delete;

    /// Turns on the sources the command line asks for; `jack` is the open client of the JACK
    /// transport when it is asked for, `clockPort` the installed interface of a device of the
    /// clock's own (--clock-out DEVICE), else the clock shares the output. The network session
    /// is only wanted here, and joined later.
    void enable(const SyncOptions& options, JackTransportClient* jack,
                MpuPort* clockPort = nullptr);
    /// True when the network session is to be joined once the song's tempo is known.
    bool linkWanted() const { return linkWanted_; }
    /// Joins the network session: one of Kolvane's own starts at the song's tempo, one found on
    /// the network keeps its own. False, with `error` set, when it cannot be joined.
    bool joinLinkSession(std::string& error);

    /// The tempo followed from outside (an incoming clock, a JACK timebase, the network
    /// session), when there is one.
    std::optional<double> followedTempo() const;
    /// Draws the settings panel with the tempo that is heard.
    void drawSettings();
    /// Shows the sources on the bottom line, where the original leaves room; nothing without one.
    void show();
    /// Shows a change of a source's status now, or once the popup or the note covering the
    /// bottom line has gone.
    void changed();
    /// Shows a change held back while something covered the bottom line.
    void showHeldBackChange() {
        if (stale_) changed();
    }

  private:
    bool startFromOutside(bool song);

    EventWait& events_;
    MpuPort& mpu_;
    const MidiDevice& midi_;
    TempoClock& tempoClock_;
    Transport& transport_;
    SongDocument& document_;
    ConsoleScreen& console_;
    LivePlay& live_;
    std::unique_ptr<ClockOut> clockOut_;
    std::unique_ptr<ClockFollower> clockFollower_;
    std::unique_ptr<JackSync> jackSync_;
    bool linkWanted_ = false;  // --link: the session is joined once kv.cfg has given the tempo
    bool linkStartStop_ = true;
    std::unique_ptr<LinkSession> linkSession_;
    std::unique_ptr<LinkFollower> linkFollower_;
    bool stale_ = false;  // a change came while a popup covered the screen
};

}  // namespace kv
