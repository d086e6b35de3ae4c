#include "midi/transport.h"

#include <algorithm>

#include "midi/playback.h"

namespace kv {

namespace {
// Sends a step's bytes stamped with the moment the step is due, so that a device that keeps
// time plays them there, however long they take to send.
void sendStepAt(Nanos due, const SongDocument& document, int step, uint8_t closingKey,
                MpuPort& mpu) {
    mpu.stampSends(due);
    sendStepNotes(document, step, closingKey, mpu);
    mpu.stampSends(std::nullopt);
}

constexpr uint8_t kNoteOff = 0x80, kNoteOn = 0x90;
constexpr int kCountInBeats = 4;
constexpr int32_t kTicksPerBeat = 32;
constexpr uint8_t kCountInVelocity = 60;

// The quantizations a step can have; anything else plays as 1/64, as the settings correct it.
int16_t validQuantization(int16_t quantization) {
    return quantization == 2 || quantization == 4 || quantization == 8 ? quantization : 16;
}
}  // namespace

Transport::Transport(EventWait& events, MpuPort& mpu, TempoClock& tempoClock,
                     SongDocument& document)
    : events_(events), mpu_(mpu), clock_(tempoClock), document_(document), input_(document, mpu) {}

Transport::~Transport() {
    events_.removeSource(this);
}

void Transport::addObserver(TransportObserver* observer) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void Transport::removeObserver(TransportObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

template <typename Call>
void Transport::tell(Call call) {
    // A copy: an observer may come or go while it is told.
    const std::vector<TransportObserver*> listening = observers_;
    for (TransportObserver* observer : listening) call(*observer);
}

bool Transport::gateOpen() const {
    return !gate_ || gate_();
}

bool Transport::stepIsDue() {
    return clock_.stepIsDue(position_.tick, stepTicks());
}

bool Transport::stepIsLate() {
    // A whole tick past its time, because the device held the program back (a cable too slow
    // for the steps), not because the machine was busy for a moment.
    return TempoClock::ticksBetween(position_.tick, clock_.readTicks()) > stepTicks() &&
           mpu_.device().heldUp();
}

void Transport::begin(TransportState state) {
    state_ = state;
    ++runs_;
    events_.addSource(this);
    tell([&](TransportObserver& o) { o.transportStarted(state_, position_); });
}

void Transport::finish(StopReason reason) {
    const TransportState was = state_;
    if (was == TransportState::CountIn || was == TransportState::Recording || overdub_) {
        mpu_.setReceiveCallback(&MpuPort::ignoreByte);
        mpu_.flushInput();
    }
    mpu_.resetInterface();
    state_ = TransportState::Stopped;
    pendingStart_.reset();
    pending_ = PendingChanges{};
    overdub_ = false;
    events_.removeSource(this);
    tell([&](TransportObserver& o) { o.transportStopped(reason, was, position_); });
}

void Transport::stop() {
    if (running()) finish(StopReason::Requested);
}

void Transport::start(TransportState state) {
    quantization_ = validQuantization(document_.quantization);
    mpu_.sendCommand(MpuPort::kUartMode);
    mpu_.flushInput();
    begin(state);
    startWhenDue();
}

void Transport::playPattern() {
    stop();
    songMode_ = false;
    loopSong_ = false;
    position_ = TransportPosition{document_.currentPattern & 7, 0, 0};
    start(TransportState::PlayingPattern);
}

bool Transport::playSong(bool loop) {
    stop();
    songMode_ = true;
    const int first = songEntryPattern(document_.songVector[0]);
    if (first < 0) return false;
    loopSong_ = loop;
    document_.currentPattern = static_cast<int16_t>(first);
    position_ = TransportPosition{first, 0, 0};
    start(TransportState::PlayingSong);
    return true;
}

void Transport::record() {
    stop();
    input_.reset();
    quantization_ = validQuantization(document_.quantization);
    position_ = TransportPosition{document_.currentPattern & 7, 0, 0};
    mpu_.sendCommand(MpuPort::kUartMode);
    mpu_.setReceiveCallback(&MpuPort::enqueueByte);
    mpu_.flushInput();
    begin(TransportState::CountIn);
    startWhenDue();
}

void Transport::startWhenDue() {
    const uint64_t run = runs_;
    pendingStart_.reset();
    const std::optional<Nanos> at = startTimer_ ? startTimer_() : std::optional<Nanos>(0);
    // The timer (or an observer told of the start) may have stopped it already.
    if (!stillRunning(run)) return;
    if (!at)
        pendingStart_ = PendingStart{};
    else if (*at > clock_.clock().now())
        pendingStart_ = PendingStart{*at};
    else
        soundFirstStep();
}

void Transport::releaseStart(Nanos at, int step, int entry) {
    if (!pendingStart_) return;
    if (state_ == TransportState::PlayingPattern || state_ == TransportState::PlayingSong) {
        position_.step = std::clamp(step, 0, kSteps - 1);
        const int pattern =
            state_ == TransportState::PlayingSong && entry >= 0 && entry < kSongEntries
                ? songEntryPattern(document_.songVector[entry])
                : -1;
        if (pattern >= 0) {
            position_.entry = entry;
            position_.pattern = pattern;
            document_.currentPattern = static_cast<int16_t>(pattern);
        }
    }
    pendingStart_->at = at;
    if (at <= clock_.clock().now()) soundFirstStep();
}

void Transport::soundFirstStep() {
    pendingStart_.reset();
    previousStep_ = -1;
    // The first step (or beat) lasts as long as the others: it starts on a tick, not part-way
    // into one.
    clock_.startTickNow();
    if (state_ == TransportState::CountIn) {
        // The count-in: four beats on the count-in key; a key the wire cannot carry keeps the
        // time.
        countInBeat_ = 0;
        sendClick();
        return;
    }
    position_.tick = clock_.readTicks();
    if (!gateOpen()) return finish(StopReason::Requested);
    soundStep();
}

// Tells the observers that the step at the position is about to sound, then sends it; false,
// with nothing sent, when one of them stopped or restarted the transport meanwhile.
bool Transport::soundStep() {
    const uint64_t run = runs_;
    tell([&](TransportObserver& o) { o.stepAboutToSound(state_, position_); });
    // An observer that stopped (or restarted) the transport there keeps this step from leaving.
    if (!stillRunning(run)) return false;
    const bool recording = state_ == TransportState::Recording;
    sendStepAt(clock_.timeOfTick(position_.tick), document_, position_.step,
               recording ? kRecordingClosingKey : kPlaybackClosingKey, mpu_);
    if (recording || overdub_) input_.outputInterrupted();
    return true;
}

// The step after the one that is over, for playback and recording alike: its tick, the tempo
// that waited for it, the bar line, the gate, then its bytes and the observers.
void Transport::advanceStep() {
    const uint64_t run = runs_;
    position_.delayed = stepIsLate();
    position_.tick = clock_.readTicks();
    if (pending_.tempo) {
        clock_.setTempoFromTick(document_, *pending_.tempo, position_.tick);
        pending_.tempo.reset();
    }
    const int pattern = position_.pattern;
    previousStep_ = position_.step;
    position_.step += stride();
    if (position_.step >= kSteps) {
        position_.step = 0;
        const bool goesOn = nextBar();
        if (position_.pattern != pattern) previousStep_ = -1;
        if (!goesOn) {
            tell([&](TransportObserver& o) { o.stepStarted(state_, position_); });
            if (stillRunning(run)) finish(StopReason::SongEnded);
            return;
        }
    }
    // The step leaves before the screen follows it; a closed gate stops it unsent.
    const bool goOn = gateOpen();
    if (goOn) {
        // An audition while the music runs leaves the interface out of UART mode.
        if (!mpu_.uartMode()) mpu_.sendCommand(MpuPort::kUartMode);
        if (!soundStep()) return;
    }
    tell([&](TransportObserver& o) { o.stepStarted(state_, position_); });
    if (!goOn && stillRunning(run)) finish(StopReason::Requested);
}

bool Transport::setTempo(int16_t tempo) {
    if (tempo < TempoClock::kLowestTempo) return false;
    if (!running()) return clock_.setTempo(document_, tempo);
    document_.tempo = tempo;  // shown at once, heard from the next step
    pending_.tempo = tempo;
    return true;
}

bool Transport::choosePattern(int pattern) {
    if (pattern < 0 || pattern >= kPatterns) return false;
    if (running()) {
        // The pattern that loops already is no change: what was chosen before is let go.
        if (state_ == TransportState::PlayingPattern && pattern == position_.pattern)
            pending_.pattern.reset();
        else
            pending_.pattern = pattern;
        return false;
    }
    document_.currentPattern = static_cast<int16_t>(pattern);
    return true;
}

void Transport::setOverdub(bool on) {
    if (on == overdub_ || state_ != TransportState::PlayingPattern) return;
    overdub_ = on;
    input_.reset();
    mpu_.setReceiveCallback(on ? &MpuPort::enqueueByte : &MpuPort::ignoreByte);
    mpu_.flushInput();
}

void Transport::sendClick() {
    const int16_t key = document_.introKey;
    if (key >= 0 && key <= 127) {
        mpu_.sendData(channelStatus(document_, kNoteOff));
        mpu_.sendData(static_cast<uint8_t>(key));
        mpu_.sendData(0);
        mpu_.sendData(channelStatus(document_, kNoteOn));
        mpu_.sendData(static_cast<uint8_t>(key));
        mpu_.sendData(kCountInVelocity);
    }
    beatStart_ = clock_.readTicks();
}

std::optional<Nanos> Transport::wakeTime() const {
    // A start that waits for releaseStart has no time yet.
    if (pendingStart_) return pendingStart_->at;
    switch (state_) {
        case TransportState::Stopped:
            return std::nullopt;
        case TransportState::CountIn:
            return clock_.timeOfTick(TempoClock::dueTick(beatStart_, kTicksPerBeat));
        case TransportState::Recording:
        case TransportState::PlayingPattern:
        case TransportState::PlayingSong:
            // Received bytes wait to be stored at the step that sounds.
            if ((state_ == TransportState::Recording || overdub_) && mpu_.ring().count() > 0)
                return Nanos{0};
            return clock_.timeOfTick(TempoClock::dueTick(position_.tick, stepTicks()));
    }
    return std::nullopt;
}

void Transport::service(Nanos, bool, bool) {
    if (pendingStart_) {
        if (pendingStart_->at && *pendingStart_->at <= clock_.clock().now()) soundFirstStep();
        return;
    }
    switch (state_) {
        case TransportState::PlayingPattern:
        case TransportState::PlayingSong:
            servicePlayback();
            break;
        case TransportState::CountIn:
            serviceCountIn();
            break;
        case TransportState::Recording:
            serviceRecording();
            break;
        case TransportState::Stopped:
            break;
    }
}

bool Transport::takeReceived(int16_t value) {
    const uint64_t run = runs_;
    // A byte whose device stamped its arrival belongs to the step that sounded then.
    const std::optional<Nanos> arrival = mpu_.arrivalOfRead();
    const int step = previousStep_ >= 0 && arrival && *arrival < clock_.timeOfTick(position_.tick)
                         ? previousStep_
                         : position_.step;
    const int row = input_.take(static_cast<uint8_t>(value), step);
    if (row >= 0) tell([&](TransportObserver& o) { o.hitRecorded(position_.pattern, row, step); });
    return stillRunning(run);
}

// At a bar line: a chosen pattern takes over (leaving the song), or the song moves to its next
// entry; false when the song has ended there. A recording loops its pattern as it began.
bool Transport::nextBar() {
    if (state_ == TransportState::Recording) return true;
    quantization_ = validQuantization(document_.quantization);
    if (pending_.pattern) {
        const int chosen = *pending_.pattern;
        pending_.pattern.reset();
        document_.currentPattern = static_cast<int16_t>(chosen);
        position_.pattern = chosen;
        state_ = TransportState::PlayingPattern;
        songMode_ = false;
        return true;
    }
    if (state_ != TransportState::PlayingSong) return true;
    ++position_.entry;
    int next = position_.entry < kSongEntries
                   ? songEntryPattern(document_.songVector[position_.entry])
                   : -1;
    if (next < 0 && loopSong_) {
        position_.entry = 0;
        next = songEntryPattern(document_.songVector[0]);
    }
    if (next < 0) {
        position_.entry = kSongEntries;  // the song has ended on the pattern just played
        return false;
    }
    document_.currentPattern = static_cast<int16_t>(next);
    position_.pattern = next;
    return true;
}

void Transport::servicePlayback() {
    if (overdub_)
        for (int16_t value = mpu_.readByte(); value >= 0; value = mpu_.readByte())
            if (!takeReceived(value)) return;
    if (stepIsDue()) advanceStep();
}

void Transport::serviceCountIn() {
    if (TempoClock::ticksBetween(beatStart_, clock_.readTicks()) < kTicksPerBeat) return;
    if (++countInBeat_ < kCountInBeats) return sendClick();
    const uint64_t run = runs_;
    position_.tick = clock_.readTicks();
    previousStep_ = -1;  // a note of the count-in is the first step's
    state_ = TransportState::Recording;
    if (!soundStep()) return;
    tell([&](TransportObserver& o) { o.transportStarted(state_, position_); });
    if (stillRunning(run)) serviceRecording();
}

void Transport::serviceRecording() {
    const uint64_t run = runs_;
    for (;;) {
        if (!gateOpen()) return finish(StopReason::Requested);
        const int16_t value = mpu_.readByte();
        if (value >= 0 && !takeReceived(value)) return;
        if (stepIsDue()) {
            advanceStep();
            if (!stillRunning(run)) return;
        } else if (value < 0) {
            return;  // nothing to take: sleep until a byte, a key or the next step
        }
    }
}

}  // namespace kv
