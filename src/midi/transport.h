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
#include "song/groove_timing.h"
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
    int64_t parts = 0;     // and the parts of a tick (150 a tick) past it: a swung or triplet step
};

// A place on the tempo clock's count: a tick and parts of a tick (150 a tick) past it.
struct CountPlace {
    int32_t tick = 0;
    int64_t parts = 0;
};

/// A place moved on (or back) by some parts of a beat, its parts kept within one tick.
CountPlace placeAfter(CountPlace place, int64_t parts);
/// The parts of a beat from one place of the count to a later one, across its signed limit.
int64_t partsBetween(CountPlace from, CountPlace to);

// A place of the song (or the loop) as its steps play: the song entry, the step of its pattern
// at or before the place, and the parts of a beat from that step to the place and from the place
// to the next step (the next bar's first at the bar's end).
struct StepPlace {
    int entry = 0;
    int step = 0;
    int64_t sinceStep = 0;
    int64_t toNextStep = 0;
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
    /// A step's bytes have just been handed to the interface; what an observer sends now
    /// follows them (the metronome's click).
    virtual void stepSent(TransportState, const TransportPosition&) {}
    /// The transport stopped at a position: where it would have gone on.
    virtual void transportStopped(StopReason, TransportState, const TransportPosition&) {}
    /// A note-on received while recording or overdubbing was stored in a row at a step.
    virtual void hitRecorded(int /*pattern*/, int /*row*/, int /*step*/) {}
};

// The sequencer: the tempo clock's step grid, the position in the pattern and the song, and the
// bytes of each step. It is an event source of the one event wait: its wake time is the next
// step's due time, and servicing it sends that step. While recording, overdubbing or playing
// live, the bytes the interface received are taken each time it is serviced, each at the step of
// the moment it arrived.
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
    /// always starts its count-in from the first step. No effect unless a start waits. With
    /// `sinceStep` parts of a beat, the moment is that far past the step, which counts as
    /// sounded: the next step sounds at its own place on the count.
    void releaseStart(Nanos at, int step = 0, int entry = 0, int64_t sinceStep = 0);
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
    /// While a pattern loops, plays the song from its first entry (looping) from the next bar
    /// line on; false, changing nothing, when not looping or that entry names no pattern.
    bool switchToSong();
    /// True while the song is to take over at the next bar line.
    bool songPending() const { return pending_.song; }
    /// While the live loop or song plays, plays a pattern (0..7) once from the next bar line,
    /// then goes back: to the loop's pattern, or to the song at the entry it has reached
    /// meanwhile (the fill takes the place of one bar). False when nothing plays live.
    bool queueFill(int pattern);
    /// The fill asked for or playing, until its bar is over.
    std::optional<int> fill() const {
        return pending_.fill ? pending_.fill
               : fill_       ? std::optional<int>(fill_->pattern)
                             : std::nullopt;
    }
    /// The tempo set to take over at the next step, if any.
    std::optional<int16_t> pendingTempo() const { return pending_.tempo; }
    /// While a pattern loops, stores the note-ons received at the nearest step (and passes the
    /// notes through) without a count-in; off stops storing. A release stores nothing.
    void setOverdub(bool on);
    /// While the pattern or the song plays, passes the notes received through to the output,
    /// overdub armed or not, until the transport stops.
    void passInput();
    /// True while what the input receives is passed through or stored.
    bool takesInput() const {
        return state_ == TransportState::Recording || overdub_ || passInput_;
    }
    /// True while the loop stores what it receives.
    bool overdubbing() const { return overdub_; }

    /// The parts of a beat from the start of the song (when playing it) or of the pattern to a
    /// position's step, each bar of its own length and the step at its straight place.
    int64_t partsBefore(TransportState state, const TransportPosition& position) const;

    /// The other way: the step at or before a place that many parts of a beat from the start of
    /// the song (playing it) or of the loop's pattern, each bar of its own length and each step
    /// at its (swung) place, at the quantization the run plays; a song that loops goes round,
    /// and none is past the end of one that does not.
    std::optional<StepPlace> stepAtParts(int64_t parts) const;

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

    /// The cells of the playing pattern's grid one step advances.
    int stride() const;
    /// The quantization of the bar that plays (2..16; 3, 6 and 12 on the triplet grid).
    int16_t quantization() const { return quantization_; }
    /// Where the bar that plays began on the count. Its steps are placed from there: a late
    /// wake-up sends a step late but moves no later one.
    CountPlace barStart() const { return barStart_; }
    /// The parts of a beat (4,800 a beat) from the bar's start to where the next step is due:
    /// the next cell's swung place, or the bar's end.
    int64_t nextStepParts() const;
    /// The parts of a beat the bar that plays lasts as it plays now.
    int64_t barParts() const;
    /// How long before its moment the step the observers are told of now (stepAboutToSound,
    /// stepSent) was sent: the device's lead when it takes steps ahead, else 0.
    Nanos sentAhead() const { return sendingAhead_ ? ahead_ : 0; }

  private:
    // A start whose first step (or count-in beat) has not sounded: it waits for `releaseStart`
    // while it has no time, then for its time.
    struct PendingStart {
        std::optional<Nanos> at;
        int64_t sinceStep = 0;  // the moment lies this far past the first step
    };
    // Changes asked for while running that wait for their place: a pattern for the next bar
    // line, a tempo for the next step.
    struct PendingChanges {
        std::optional<int> pattern;
        std::optional<int16_t> tempo;
        bool song = false;        // the live loop gives way to the song
        std::optional<int> fill;  // a pattern played once in between
    };
    // A fill's bar that sounds, and the pattern the loop goes back to after it.
    struct PlayingFill {
        int pattern;
        int loopPattern;
    };

    // A step sent ahead whose moment has not come: the screen and the observers hear of it
    // (stepStarted) then.
    struct UnshownStep {
        Nanos at;
        TransportState state;
        TransportPosition position;
    };

    bool gateOpen() const;
    bool stepIsDue();
    bool songEndsAtNextStep() const;
    bool showSoundingStep();
    bool stepIsLate();
    const PatternGroove& playingGroove() const;
    int playingCell() const;
    void placeStep(int64_t atLeast);
    bool moveOn();
    void start(TransportState state);
    bool nextBar();
    bool nextBarOfSong();
    void sound(int pattern);
    int loopingPattern() const { return fill_ ? fill_->loopPattern : position_.pattern; }
    bool takeReceived(int16_t value, Nanos arrived);
    int stepOfArrival(Nanos arrived, bool nearest) const;
    bool takeWaitingInput();
    void lookAtInput();
    bool stillRunning(uint64_t run) const { return run == runs_ && running(); }
    template <typename Call>
    void tell(Call call);
    // The calls that tell of a state and a position: the start and the steps. Both are read at
    // each observer's call, as an observer before it may have changed them.
    using PositionCall = void (TransportObserver::*)(TransportState, const TransportPosition&);
    void tell(PositionCall call, const TransportState& state, const TransportPosition& position);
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
    std::optional<PlayingFill> fill_;
    TransportPosition position_;
    RecordingInput input_;
    int16_t quantization_ = 16;  // of the bar that plays; a new one starts at the bar line
    CountPlace barStart_;        // where the bar that plays began on the count
    int64_t stepParts_ = 0;      // the sounding step's place, in parts from the bar's start
    int64_t stepStraight_ = 0;   // and where its cell falls unswung
    PatternGrid stepGrid_ = PatternGrid::Straight;  // the grid the sounding step was placed on
    bool songMode_ = false;
    bool loopSong_ = false;
    bool overdub_ = false;
    bool passInput_ = false;
    Nanos inputFrom_ = 0;      // received bytes count from here: the first step that stores them
    Nanos inputLookedAt_ = 0;  // when the device was last read outside the event wait
    // Overdubbed hits stored ahead of the step that sounds: already heard through the
    // pass-through, so that step leaves them out once.
    struct HeardAhead {
        int pattern, row, step;
    };
    std::vector<HeardAhead> heardAhead_;
    int countInBeat_ = 0;
    int32_t beatStart_ = 0;  // the tick the count-in beat is due at, on the beat grid
    Nanos ahead_ = 0;        // how far ahead of its moment the device takes a step, for this run
    bool sendingAhead_ = false;  // while the step sent ahead is being sent
    std::optional<UnshownStep> unshown_;
};

}  // namespace kv
