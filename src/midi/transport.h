#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/event_source.h"
#include "host/event_wait.h"
#include "midi/mpu_port.h"
#include "midi/recording.h"
#include "midi/tempo_clock.h"
#include "song/song_document.h"

namespace kv {

// What the transport is doing.
enum class TransportState { Stopped, CountIn, PlayingPattern, PlayingSong, Recording };

// Why the transport stopped.
enum class StopReason {
    Requested,  // its gate closed or it was told to stop
    SongEnded,  // the song ran past its last entry
};

// Where the transport is: the pattern and step that sound, and the song entry (kSongEntries
// once the song has ended).
struct TransportPosition {
    int pattern = 0;
    int step = 0;
    int entry = 0;
    bool delayed = false;  // the step sounds late: the MIDI device was still taking the last
    int32_t tick = 0;      // the tick of the tempo clock at which the sounding step began
};

// What the transport tells whoever shows it. It never draws; its observers do.
class TransportObserver {
  public:
    virtual ~TransportObserver() = default;
    /// The transport started; its first step sounds (or, recording, the count-in begins).
    virtual void transportStarted(TransportState, const TransportPosition&) {}
    /// The transport reached a later step; it sounds unless transportStopped follows at once.
    virtual void stepStarted(TransportState, const TransportPosition&) {}
    /// A step is about to sound: told just before its bytes leave, the first step's included.
    /// An observer that stops the transport here keeps the step from leaving.
    virtual void stepAboutToSound(TransportState, const TransportPosition&) {}
    /// The transport stopped at a position: where it would have gone on.
    virtual void transportStopped(StopReason, TransportState, const TransportPosition&) {}
    /// A note-on received while recording or overdubbing was stored in a row at a step.
    virtual void hitRecorded(int /*pattern*/, int /*row*/, int /*step*/) {}
};

// The sequencer: the tempo clock's step grid, the position in the pattern and the song, and the
// bytes of each step. It is an event source of the one event wait: its wake time is the next
// step's due time, and servicing it sends that step. While recording, the bytes the interface
// received are taken at the sounding step each time it is serviced.
class Transport : public EventSource {
  public:
    Transport(EventWait& events, MpuPort& mpu, TempoClock& tempoClock, SongDocument& document);
    ~Transport() override;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    /// Lets an observer hear of the steps and the stop, until it is removed.
    void addObserver(TransportObserver* observer);
    /// Stops telling an observer.
    void removeObserver(TransportObserver* observer);
    /// A question asked before each step and, while recording, before each received byte: when
    /// it says no, the transport stops there without sending. Empty: it never says no. It only
    /// looks (a key that waits); it never services the event wait, which takes keys in its own
    /// pass before the transport.
    void setGate(std::function<bool()> gate) { gate_ = std::move(gate); }
    /// True while a gate is set (the original's playback and recording run).
    bool gated() const { return static_cast<bool>(gate_); }

    /// Says when each start sounds its first step (recording: its first count-in beat): at a
    /// time (one passed: at once), or, answering none, when `releaseStart` says so. Empty: every
    /// start sounds at once. Sync sources use it to start on another machine's beat.
    void setStartTimer(std::function<std::optional<Nanos>()> timer) {
        startTimer_ = std::move(timer);
    }
    /// Lets a start that waits sound its first step at a time (one passed: at once), from a step
    /// of the pattern and, playing the song, from a song entry that names a pattern. A recording
    /// always starts its count-in from the first step. No effect unless a start waits.
    void releaseStart(Nanos at, int step = 0, int entry = 0);
    /// True while a start waits to sound its first step.
    bool startWaiting() const { return pendingStart_.has_value(); }

    /// Loops the current pattern from its first step.
    void playPattern();
    /// Plays the song from its first entry, to its end or, looping, again from the first entry;
    /// false, with nothing started, when that entry names no pattern.
    bool playSong(bool loop = false);
    /// Counts in four beats on the intro key, then loops the current pattern and stores the
    /// note-ons received at the sounding step.
    void record();
    /// Stops now (nothing more is sent); no effect when stopped.
    void stop();

    /// Sets the tempo (20 or more): while running from the next step on, so that no step is cut
    /// short or stretched, else at once; false, changing nothing, for a lower tempo.
    bool setTempo(int16_t tempo);
    /// Chooses the pattern (0..7) to play: while running from the next bar line on (leaving the
    /// song for a loop of it), else at once as the current pattern. True when it is current now.
    bool choosePattern(int pattern);
    /// The pattern chosen to take over at the next bar line, if any.
    std::optional<int> pendingPattern() const { return pending_.pattern; }
    /// The tempo set to take over at the next step, if any.
    std::optional<int16_t> pendingTempo() const { return pending_.tempo; }
    /// While a pattern loops, stores the note-ons received at the sounding step (and passes the
    /// notes through) without a count-in; off stops storing.
    void setOverdub(bool on);
    /// True while the loop stores what it receives.
    bool overdubbing() const { return overdub_; }

    /// What it is doing.
    TransportState state() const { return state_; }
    /// True unless stopped.
    bool running() const { return state_ != TransportState::Stopped; }
    /// The position that sounds.
    const TransportPosition& position() const { return position_; }
    /// True when the last start played the song and no chosen pattern has left it since, even
    /// when that song was refused; a start from outside (a sync source) plays the same again.
    bool songMode() const { return songMode_; }

    int pollFd() const override { return -1; }
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;

    /// The length of a step of the bar that plays, in ticks.
    int32_t stepTicks() const { return 32 / quantization_; }
    /// The steps of the grid one step advances.
    int stride() const { return 16 / quantization_; }

  private:
    // A start whose first step (or count-in beat) has not sounded: it waits for `releaseStart`
    // while it has no time, then for its time.
    struct PendingStart {
        std::optional<Nanos> at;
    };
    // Changes asked for while running that wait for their place: a pattern for the next bar
    // line, a tempo for the next step.
    struct PendingChanges {
        std::optional<int> pattern;
        std::optional<int16_t> tempo;
    };

    bool gateOpen() const;
    bool stepIsDue();
    bool stepIsLate();
    void start(TransportState state);
    bool nextBar();
    bool takeReceived(int16_t value);
    bool stillRunning(uint64_t run) const { return run == runs_ && running(); }
    template <typename Call>
    void tell(Call call);
    void begin(TransportState state);
    void startWhenDue();
    void soundFirstStep();
    bool soundStep();
    void advanceStep();
    void finish(StopReason reason);
    void sendClick();
    void servicePlayback();
    void serviceCountIn();
    void serviceRecording();

    EventWait& events_;
    MpuPort& mpu_;
    TempoClock& clock_;
    SongDocument& document_;
    std::vector<TransportObserver*> observers_;
    std::function<bool()> gate_;
    std::function<std::optional<Nanos>()> startTimer_;
    TransportState state_ = TransportState::Stopped;
    uint64_t runs_ = 0;  // starts so far: an observer that stops or restarts the run ends ours
    std::optional<PendingStart> pendingStart_;
    PendingChanges pending_;
    TransportPosition position_;
    RecordingInput input_;
    int16_t quantization_ = 16;  // of the bar that plays; a new one starts at the bar line
    bool songMode_ = false;
    bool loopSong_ = false;
    bool overdub_ = false;
    int countInBeat_ = 0;
    int32_t beatStart_ = 0;
    // The step of the same pattern that sounded before the one that sounds; -1 when none did.
    // A received note that arrived during it, read only after the next step began, is its.
    int previousStep_ = -1;
};

}  // namespace kv
