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

int32_t ticksSince(TempoClock& clock, int32_t start) {
    return static_cast<int32_t>(static_cast<uint32_t>(clock.readTicks()) -
                                static_cast<uint32_t>(start));
}

int32_t tickAfter(int32_t start, int32_t ticks) {
    return static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(ticks));
}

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

bool Transport::gateOpen() {
    return !gate_ || gate_();
}

bool Transport::stepDue() {
    return ticksSince(clock_, document_.stepMark) >= stepTicks();
}

bool Transport::stepLate() {
    // A whole tick past its time, because the device held the program back (a cable too slow
    // for the steps), not because the machine was busy for a moment.
    return ticksSince(clock_, document_.stepMark) > stepTicks() && mpu_.device().heldUp();
}

void Transport::begin(TransportState state) {
    state_ = state;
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
    startHeld_ = false;
    startAt_.reset();
    overdub_ = false;
    queued_ = -1;
    nextTempo_.reset();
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
    document_.playMode = 0;
    loopSong_ = false;
    position_ = TransportPosition{document_.currentPattern & 7, 0, 0};
    start(TransportState::PlayingPattern);
}

bool Transport::playSong(bool loop) {
    stop();
    document_.playMode = 1;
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
    startHeld_ = false;
    startAt_.reset();
    const std::optional<Nanos> at = startTimer_ ? startTimer_() : std::optional<Nanos>(0);
    if (!running()) return;
    if (!at)
        startHeld_ = true;
    else if (*at > clock_.clock().now())
        startAt_ = *at;
    else
        soundFirstStep();
}

void Transport::releaseStart(Nanos at, int step, int entry) {
    if (!startWaiting()) return;
    startHeld_ = false;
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
    startAt_ = at;
    if (at <= clock_.clock().now()) soundFirstStep();
}

void Transport::soundFirstStep() {
    startHeld_ = false;
    startAt_.reset();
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
    clock_.markStep(document_);
    if (!gateOpen()) return finish(StopReason::Requested);
    tell([&](TransportObserver& o) { o.stepDue(state_, position_); });
    sendStepAt(clock_.timeOfTick(document_.stepMark), document_, position_.step,
               kPlaybackClosingKey, mpu_);
}

bool Transport::setTempo(int16_t tempo) {
    if (tempo < TempoClock::kLowestTempo) return false;
    if (!running()) return clock_.setTempo(document_, tempo);
    document_.tempo = tempo;  // shown at once, heard from the next step
    nextTempo_ = tempo;
    return true;
}

bool Transport::choosePattern(int pattern) {
    if (pattern < 0 || pattern >= kPatterns) return false;
    if (running()) {
        // The pattern that loops already is no change: what was chosen before is let go.
        queued_ =
            state_ == TransportState::PlayingPattern && pattern == position_.pattern ? -1 : pattern;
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
    if (startHeld_ && !inService_) return std::nullopt;
    if (startAt_ && !inService_) return startAt_;
    switch (inService_ ? TransportState::Stopped : state_) {
        case TransportState::Stopped:
            return std::nullopt;
        case TransportState::CountIn:
            return clock_.timeOfTick(tickAfter(beatStart_, kTicksPerBeat));
        case TransportState::Recording:
        case TransportState::PlayingPattern:
        case TransportState::PlayingSong:
            // Received bytes wait to be stored at the step that sounds.
            if ((state_ == TransportState::Recording || overdub_) && mpu_.ring().count() > 0)
                return Nanos{0};
            return clock_.timeOfTick(tickAfter(document_.stepMark, stepTicks()));
    }
    return std::nullopt;
}

void Transport::service(Nanos, bool, bool) {
    if (inService_) return;
    inService_ = true;
    if (startWaiting()) {
        if (startAt_ && *startAt_ <= clock_.clock().now()) soundFirstStep();
        inService_ = false;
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
    inService_ = false;
}

void Transport::takeReceived() {
    for (int16_t value = mpu_.readByte(); value >= 0; value = mpu_.readByte()) {
        const int row = input_.take(static_cast<uint8_t>(value), position_.step);
        if (row >= 0)
            tell([&](TransportObserver& o) {
                o.hitRecorded(position_.pattern, row, position_.step);
            });
    }
}

// At a bar line: a chosen pattern takes over (leaving the song), or the song moves to its next
// entry; false when the song has ended there.
bool Transport::nextBar() {
    quantization_ = validQuantization(document_.quantization);
    if (queued_ >= 0) {
        document_.currentPattern = static_cast<int16_t>(queued_);
        position_.pattern = queued_;
        queued_ = -1;
        state_ = TransportState::PlayingPattern;
        document_.playMode = 0;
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
    if (overdub_) takeReceived();
    if (!stepDue()) return;
    position_.delayed = stepLate();
    clock_.markStep(document_);
    if (nextTempo_) {
        clock_.setTempoFromTick(document_, *nextTempo_, document_.stepMark);
        nextTempo_.reset();
    }
    position_.step += stride();
    if (position_.step >= kSteps) {
        position_.step = 0;
        if (!nextBar()) {
            tell([&](TransportObserver& o) { o.stepStarted(state_, position_); });
            return finish(StopReason::SongEnded);
        }
    }
    // The step leaves before the screen follows it; a key that waits stops it unsent.
    const bool goOn = gateOpen();
    if (goOn) {
        // An audition while the music runs leaves the interface out of UART mode.
        if (!mpu_.uartMode()) mpu_.sendCommand(MpuPort::kUartMode);
        tell([&](TransportObserver& o) { o.stepDue(state_, position_); });
        sendStepAt(clock_.timeOfTick(document_.stepMark), document_, position_.step,
                   kPlaybackClosingKey, mpu_);
        if (overdub_) input_.outputInterrupted();
    }
    tell([&](TransportObserver& o) { o.stepStarted(state_, position_); });
    if (!goOn) finish(StopReason::Requested);
}

void Transport::serviceCountIn() {
    if (ticksSince(clock_, beatStart_) < kTicksPerBeat) return;
    if (++countInBeat_ < kCountInBeats) return sendClick();
    clock_.markStep(document_);
    state_ = TransportState::Recording;
    tell([&](TransportObserver& o) { o.stepDue(state_, position_); });
    sendStepAt(clock_.timeOfTick(document_.stepMark), document_, 0, kRecordingClosingKey, mpu_);
    tell([&](TransportObserver& o) { o.transportStarted(state_, position_); });
    serviceRecording();
}

void Transport::serviceRecording() {
    for (;;) {
        if (!gateOpen()) return finish(StopReason::Requested);
        const int16_t value = mpu_.readByte();
        if (value >= 0) {
            const int row = input_.take(static_cast<uint8_t>(value), position_.step);
            if (row >= 0)
                tell([&](TransportObserver& o) {
                    o.hitRecorded(position_.pattern, row, position_.step);
                });
        }
        if (stepDue()) {
            position_.delayed = stepLate();
            position_.step += stride();
            if (position_.step >= kSteps) position_.step = 0;
            tell([&](TransportObserver& o) { o.stepDue(state_, position_); });
            sendStepAt(clock_.timeOfTick(TempoClock::dueTick(document_)), document_, position_.step,
                       kRecordingClosingKey, mpu_);
            input_.outputInterrupted();
            clock_.markStep(document_);
            tell([&](TransportObserver& o) { o.stepStarted(state_, position_); });
        } else if (value < 0) {
            return;  // nothing to take: sleep until a byte, a key or the next step
        }
    }
}

}  // namespace kv
