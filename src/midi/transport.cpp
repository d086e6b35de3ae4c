#include "midi/transport.h"

#include <algorithm>
#include <array>

#include "host/devices/midi_message.h"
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

using midi::kNoteOff, midi::kNoteOn;
constexpr int kCountInBeats = 4;
constexpr int32_t kTicksPerBeat = 32;
constexpr uint8_t kCountInVelocity = 60;

// A step this late was missed by a stopped process, not by a busy machine: the steps a pause
// passed over go unsent, so that no burst of them follows it.
constexpr Nanos kMissedStep = 250 * kMillisecond;
}  // namespace

CountPlace placeAfter(CountPlace place, int64_t parts) {
    const int64_t all = place.parts + parts;
    int64_t ticks = all / kPartsPerTick;
    if (all % kPartsPerTick < 0) --ticks;
    return CountPlace{static_cast<int32_t>(static_cast<uint32_t>(place.tick) +
                                           static_cast<uint32_t>(static_cast<uint64_t>(ticks))),
                      all - ticks * kPartsPerTick};
}

int64_t partsBetween(CountPlace from, CountPlace to) {
    return int64_t{TempoClock::ticksBetween(from.tick, to.tick)} * kPartsPerTick + to.parts -
           from.parts;
}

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
    // A copy: an observer may come or go while it is told. A step tells three times; the few
    // observers a program has are copied without an allocation.
    constexpr size_t kFew = 8;
    if (observers_.size() <= kFew) {
        std::array<TransportObserver*, kFew> listening{};
        const size_t count = observers_.size();
        std::copy(observers_.begin(), observers_.end(), listening.begin());
        for (size_t i = 0; i < count; ++i) call(*listening[i]);
        return;
    }
    const std::vector<TransportObserver*> listening = observers_;
    for (TransportObserver* observer : listening) call(*observer);
}

// One body for the start's and the steps' calls rather than an inlined copy each: a step tells
// three times, and each copy is more code to fetch after the wake-up.
void Transport::tell(PositionCall call, const TransportState& state,
                     const TransportPosition& position) {
    tell([&](TransportObserver& o) { (o.*call)(state, position); });
}

bool Transport::gateOpen() const {
    return !gate_ || gate_();
}

bool Transport::stepIsDue() {
    const CountPlace due = placeAfter(barStart_, nextStepParts());
    if (ahead_ == 0 || songEndsAtNextStep())
        return !unshown_ && clock_.placeReached(due.tick, due.parts);
    // Sent ahead, one step at a time: the next waits until the last one's moment has come.
    return !unshown_ && clock_.clock().now() >= clock_.timeOfPlace(due.tick, due.parts) - ahead_;
}

// The song ends where its next step would be: that moment is kept, the song's end is not sent
// ahead.
bool Transport::songEndsAtNextStep() const {
    if (state_ != TransportState::PlayingSong || pending_.pattern) return false;
    if (playingCell() + stride() < patternCells(playingGroove())) return false;
    const int entry = position_.entry + 1;
    if (entry < kSongEntries && songEntryPattern(document_.songVector[entry]) >= 0) return false;
    return !loopSong_ || songEntryPattern(document_.songVector[0]) < 0;
}

// A step sent ahead is told of at its moment; false when an observer stopped the transport.
bool Transport::showSoundingStep() {
    if (!unshown_ || clock_.clock().now() < unshown_->at) return true;
    const uint64_t run = runs_;
    const UnshownStep step = *unshown_;
    unshown_.reset();
    tell(&TransportObserver::stepStarted, step.state, step.position);
    return stillRunning(run);
}

bool Transport::stepIsLate() {
    // A whole tick past its time, because the device held the program back (a cable too slow
    // for the steps), not because the machine was busy for a moment.
    if (!mpu_.device().heldUp()) return false;
    const CountPlace tickLate = placeAfter(barStart_, nextStepParts() + kPartsPerTick);
    return clock_.placeReached(tickLate.tick, tickLate.parts);
}

const PatternGroove& Transport::playingGroove() const {
    return document_.groove[position_.pattern & 7];
}

int Transport::playingCell() const {
    // A grid switched under the sounding step: the cell of the new grid it falls in.
    const PatternGroove& groove = playingGroove();
    if (groove.grid == stepGrid_) return position_.step;
    return static_cast<int>(stepStraight_ / cellParts(groove.grid));
}

int Transport::stride() const {
    return stepCells(playingGroove().grid, quantization_);
}

int64_t Transport::barParts() const {
    // A length cut below the sounding step ends the bar after that step's cell.
    const PatternGroove& groove = playingGroove();
    return std::max(kv::barParts(groove), (playingCell() + 1) * cellParts(groove.grid));
}

int64_t Transport::nextStepParts() const {
    const PatternGroove& groove = playingGroove();
    const int next = playingCell() + stride();
    if (next >= patternCells(groove)) return barParts();
    // A swing or grid changed under the sounding step never places the next one before it.
    return std::max(cellPlace(groove, next), stepParts_);
}

void Transport::placeStep(int64_t atLeast) {
    const PatternGroove& groove = playingGroove();
    stepGrid_ = groove.grid;
    stepStraight_ = position_.step * cellParts(groove.grid);
    stepParts_ = std::max(cellPlace(groove, position_.step), atLeast);
    const CountPlace at = placeAfter(barStart_, stepParts_);
    position_.tick = at.tick;
    position_.parts = at.parts;
}

// Moves the position to the step after the sounding one: the next cell of its grid, or at the
// bar's end the first of the next bar; false when the song ended there.
bool Transport::moveOn() {
    const PatternGroove& groove = playingGroove();
    const int next = playingCell() + stride();
    if (next < patternCells(groove)) {
        position_.step = next;
        placeStep(stepParts_);
        return true;
    }
    barStart_ = placeAfter(barStart_, barParts());
    position_.step = 0;
    const bool goesOn = nextBar();
    placeStep(0);
    return goesOn;
}

void Transport::begin(TransportState state) {
    state_ = state;
    ++runs_;
    ahead_ = mpu_.sendsAhead();
    unshown_.reset();
    events_.addSource(this);
    tell(&TransportObserver::transportStarted, state_, position_);
}

void Transport::finish(StopReason reason) {
    const TransportState was = state_;
    // A step sent ahead whose moment has not come is not heard, nor shown.
    if (ahead_ > 0) mpu_.dropSendsAfter(clock_.clock().now());
    unshown_.reset();
    if (was == TransportState::CountIn || takesInput()) {
        mpu_.setReceiveCallback(&MpuPort::ignoreByte);
        mpu_.flushInput();
    }
    mpu_.resetInterface();
    state_ = TransportState::Stopped;
    pendingStart_.reset();
    pending_ = PendingChanges{};
    fill_.reset();
    overdub_ = false;
    passInput_ = false;
    heardAhead_.clear();
    events_.removeSource(this);
    tell([&](TransportObserver& o) { o.transportStopped(reason, was, position_); });
}

void Transport::stop() {
    if (running()) finish(StopReason::Requested);
}

void Transport::start(TransportState state) {
    quantization_ = playedQuantization(document_.quantization);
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
    quantization_ = playedQuantization(document_.quantization);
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

void Transport::releaseStart(Nanos at, int step, int entry, int64_t sinceStep) {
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
    pendingStart_->sinceStep =
        state_ == TransportState::CountIn ? 0 : std::max<int64_t>(sinceStep, 0);
    if (at <= clock_.clock().now()) soundFirstStep();
}

void Transport::soundFirstStep() {
    const int64_t sinceStep = pendingStart_ ? pendingStart_->sinceStep : 0;
    pendingStart_.reset();
    // The first step (or beat) lasts as long as the others: it starts on a tick, not part-way
    // into one.
    clock_.startTickNow();
    if (state_ == TransportState::CountIn) {
        // The count-in: four beats on the count-in key; a key the wire cannot carry keeps the
        // time.
        countInBeat_ = 0;
        beatStart_ = clock_.readTicks();
        sendClick();
        return;
    }
    // A start part-way into the bar (a follower's): the bar began that cell's place before.
    position_.step = std::min(position_.step, patternCells(playingGroove()) - 1);
    barStart_ = placeAfter(CountPlace{clock_.readTicks(), 0},
                           -cellPlace(playingGroove(), position_.step) - sinceStep);
    placeStep(0);
    if (!gateOpen()) return finish(StopReason::Requested);
    // A start between two steps: the one before has passed, the next sounds at its place.
    if (sinceStep == 0) soundStep();
}

// Tells the observers that the step at the position is about to sound, then sends it; false,
// with nothing sent, when one of them stopped or restarted the transport meanwhile.
bool Transport::soundStep() {
    const uint64_t run = runs_;
    tell(&TransportObserver::stepAboutToSound, state_, position_);
    // An observer that stopped (or restarted) the transport there keeps this step from leaving.
    if (!stillRunning(run)) return false;
    const bool recording = state_ == TransportState::Recording;
    // A hit overdubbed just before its step was heard as it was played: not twice. Its cell is
    // empty while the step's bytes are made.
    std::vector<HeardAhead> leftOut;
    for (const HeardAhead& h : heardAhead_)
        if (h.pattern == position_.pattern && h.step == position_.step) leftOut.push_back(h);
    std::vector<uint8_t> kept;
    for (const HeardAhead& h : leftOut) {
        uint8_t& cell = document_.patterns[h.pattern][h.row][h.step];
        kept.push_back(cell);
        cell = 0;
    }
    sendStepAt(clock_.timeOfPlace(position_.tick, position_.parts), document_, position_.step,
               recording ? kRecordingClosingKey : kPlaybackClosingKey, mpu_);
    for (size_t i = 0; i < leftOut.size(); ++i)
        document_.patterns[leftOut[i].pattern][leftOut[i].row][leftOut[i].step] = kept[i];
    std::erase_if(heardAhead_, [&](const HeardAhead& h) { return h.step == position_.step; });
    tell(&TransportObserver::stepSent, state_, position_);
    // The step (and a click) leaves now, before an observer of the step draws it.
    mpu_.sendCollected();
    if (takesInput()) input_.outputInterrupted();
    return stillRunning(run);
}

// The step after the one that is over, for playback and recording alike: its place on the
// bar's grid (never where a late wake-up found the count), the tempo that waited for it, the bar
// line, the gate, then its bytes and the observers.
void Transport::advanceStep() {
    const uint64_t run = runs_;
    position_.delayed = stepIsLate();
    if (position_.delayed) {
        // The cable could not take the steps as fast as they came: they go on from now, at its
        // pace, as the original's driver held them.
        barStart_ = placeAfter(CountPlace{clock_.readTicks(), 0}, -nextStepParts());
    }
    bool goesOn = moveOn();
    // A step a stopped process left far behind: the ones after it that are due by now pass
    // unsent too, and the latest sounds late.
    const Nanos due = clock_.timeOfPlace(position_.tick, position_.parts);
    if (goesOn && clock_.clock().now() - due > kMissedStep) {
        for (;;) {
            const CountPlace after = placeAfter(barStart_, nextStepParts());
            if (!goesOn || !clock_.placeReached(after.tick, after.parts)) break;
            goesOn = moveOn();
        }
    }
    if (pending_.tempo) {
        clock_.setTempoAtPlace(document_, *pending_.tempo, position_.tick, position_.parts);
        pending_.tempo.reset();
    }
    if (!goesOn) {
        tell(&TransportObserver::stepStarted, state_, position_);
        if (stillRunning(run)) finish(StopReason::SongEnded);
        return;
    }
    // The step leaves before the screen follows it; a closed gate stops it unsent.
    const bool goOn = gateOpen();
    if (goOn) {
        // An audition while the music runs leaves the interface out of UART mode.
        if (!mpu_.uartMode()) mpu_.sendCommand(MpuPort::kUartMode);
        // Only a device that takes steps ahead needs the moment here; the step's bytes are
        // stamped with it as they leave.
        const Nanos at = ahead_ > 0 ? clock_.timeOfPlace(position_.tick, position_.parts) : 0;
        const bool ahead = ahead_ > 0 && at > clock_.clock().now();
        sendingAhead_ = ahead;
        const bool sent = soundStep();
        sendingAhead_ = false;
        if (!sent) return;
        if (ahead) {
            unshown_ = UnshownStep{at, state_, position_};
            return;
        }
    }
    tell(&TransportObserver::stepStarted, state_, position_);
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
        if (state_ == TransportState::PlayingPattern && pattern == loopingPattern())
            pending_.pattern.reset();
        else
            pending_.pattern = pattern;
        pending_.song = false;
        return false;
    }
    document_.currentPattern = static_cast<int16_t>(pattern);
    return true;
}

bool Transport::switchToSong() {
    if (state_ != TransportState::PlayingPattern || gated() ||
        songEntryPattern(document_.songVector[0]) < 0)
        return false;
    pending_.song = true;
    pending_.pattern.reset();
    return true;
}

bool Transport::queueFill(int pattern) {
    const bool live =
        state_ == TransportState::PlayingPattern || state_ == TransportState::PlayingSong;
    if (pattern < 0 || pattern >= kPatterns || !live || gated() || pendingStart_) return false;
    pending_.fill = pattern;
    return true;
}

void Transport::setOverdub(bool on) {
    if (on == overdub_ || state_ != TransportState::PlayingPattern) return;
    overdub_ = on;
    heardAhead_.clear();
    inputFrom_ = clock_.clock().now();
    // While the input is passed through anyway, what waits is passed (and, armed, stored) as
    // it comes; otherwise the input starts afresh.
    if (passInput_) return;
    input_.reset();
    mpu_.setReceiveCallback(on ? &MpuPort::enqueueByte : &MpuPort::ignoreByte);
    mpu_.flushInput();
}

void Transport::passInput() {
    if (passInput_ ||
        (state_ != TransportState::PlayingPattern && state_ != TransportState::PlayingSong))
        return;
    passInput_ = true;
    if (overdub_) return;
    input_.reset();
    mpu_.setReceiveCallback(&MpuPort::enqueueByte);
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
            // Received bytes wait to be passed on, and stored at the step of their arrival.
            if (takesInput() && mpu_.ring().count() > 0) return Nanos{0};
            if (unshown_) return unshown_->at;
            {
                const CountPlace due = placeAfter(barStart_, nextStepParts());
                const Nanos at = clock_.timeOfPlace(due.tick, due.parts);
                return ahead_ == 0 || songEndsAtNextStep() ? at : at - ahead_;
            }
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

// The step a byte belongs at, from the moment it arrived rather than the moment it is read,
// so a backlog (the pass-through waiting for a slow cable) moves nothing: the step that sounded
// then, or, nearest, the step nearest to it (the later half of a step is the next step's).
int64_t Transport::partsBefore(TransportState state, const TransportPosition& position) const {
    int64_t parts = 0;
    if (state == TransportState::PlayingSong) {
        for (int e = 0; e < position.entry && e < kSongEntries; ++e) {
            const char digit = document_.songVector[e];
            if (digit < '1' || digit > '8') break;
            parts += kv::barParts(document_.groove[digit - '1']);
        }
    }
    return parts + int64_t{position.step} * cellParts(document_.groove[position.pattern & 7].grid);
}

std::optional<StepPlace> Transport::stepAtParts(int64_t parts) const {
    parts = std::max<int64_t>(parts, 0);
    int entry = 0;
    int pattern = position_.pattern & 7;
    if (state_ == TransportState::PlayingSong) {
        const int64_t song =
            partsBefore(TransportState::PlayingSong, TransportPosition{0, 0, kSongEntries});
        if (song <= 0) return std::nullopt;
        if (parts >= song) {
            if (!loopSong_) return std::nullopt;
            parts %= song;
        }
        for (;;) {
            pattern = songEntryPattern(document_.songVector[entry]);
            const int64_t bar = kv::barParts(document_.groove[pattern]);
            if (parts < bar) break;
            parts -= bar;
            ++entry;
        }
    } else {
        parts %= kv::barParts(document_.groove[pattern]);
    }
    const PatternGroove& groove = document_.groove[pattern];
    const int stride = stepCells(groove.grid, quantization_);
    const int cells = patternCells(groove);
    int step = 0;
    for (int cell = stride; cell < cells && cellPlace(groove, cell) <= parts; cell += stride)
        step = cell;
    const int next = step + stride;
    const int64_t nextPlace = next < cells ? cellPlace(groove, next) : kv::barParts(groove);
    return StepPlace{entry, step, parts - cellPlace(groove, step), nextPlace - parts};
}

int Transport::stepOfArrival(Nanos arrived, bool nearest) const {
    const PatternGroove& groove = playingGroove();
    const int step_stride = stride();
    arrived = std::max(arrived, inputFrom_);
    auto timeAt = [this](int64_t parts) {
        const CountPlace place = placeAfter(barStart_, parts);
        return clock_.timeOfPlace(place.tick, place.parts);
    };
    // The step that sounded when it arrived: the sounding one, or one before it when the input
    // waited behind a slow output; each step lasts until the next one's (swung) place.
    int step = playingCell();
    int64_t startParts = stepParts_, endParts = nextStepParts();
    while (step - step_stride >= 0 && arrived < timeAt(startParts)) {
        endParts = startParts;
        step -= step_stride;
        startParts = cellPlace(groove, step);
    }
    const int next = step + step_stride < patternCells(groove) ? step + step_stride : 0;
    const Nanos start = timeAt(startParts), end = timeAt(endParts);
    if (arrived >= end) return next;
    // Overdub: the nearest step; one halfway goes to the later.
    if (nearest && arrived - start >= end - arrived) return next;
    return step;
}

bool Transport::takeReceived(int16_t value, Nanos arrived) {
    const uint64_t run = runs_;
    const InputUse use = state_ == TransportState::Recording ? InputUse::Record
                         : overdub_                          ? InputUse::Overdub
                                                             : InputUse::Pass;
    const int step =
        use == InputUse::Pass ? position_.step : stepOfArrival(arrived, use == InputUse::Overdub);
    const int pattern = document_.currentPattern & 7;
    const int row = input_.take(static_cast<uint8_t>(value), step, use);
    if (row < 0) return stillRunning(run);
    // Stored on the step that is still to come in this pass: it has sounded already. A hit
    // that was there before sounds as it would have.
    if (use == InputUse::Overdub && input_.storedOnEmptyCell() &&
        step == (position_.step + stride()) % kSteps)
        heardAhead_.push_back(HeardAhead{pattern, row, step});
    tell([&](TransportObserver& o) { o.hitRecorded(pattern, row, step); });
    return stillRunning(run);
}

// Takes what the input received, each byte at the step of its arrival, and the steps that fall
// due meanwhile; false when an observer stopped the transport.
bool Transport::takeWaitingInput() {
    const uint64_t run = runs_;
    Nanos arrived = 0;
    inputLookedAt_ = clock_.clock().now();
    for (int16_t value = mpu_.readByte(arrived); value >= 0; value = mpu_.readByte(arrived)) {
        if (!takeReceived(value, arrived)) return false;
        lookAtInput();
        if (!showSoundingStep()) return false;
        if (stepIsDue()) {
            advanceStep();
            if (!stillRunning(run)) return false;
        }
    }
    return true;
}

// While the pass-through waits for a slow output, what arrives meanwhile is read when it
// comes, not after the backlog, so that its time is its own.
void Transport::lookAtInput() {
    const Nanos now = clock_.clock().now();
    if (now - inputLookedAt_ < kMillisecond) return;
    inputLookedAt_ = now;
    mpu_.receiveArrived();
}

// At a bar line: a fill's bar gives the loop its pattern back, a chosen pattern takes over
// (leaving the song), the song takes over from the loop, or the song moves to its next entry;
// false when the song has ended there. Then a fill asked for takes the bar. A recording loops
// its pattern as it began.
bool Transport::nextBar() {
    if (state_ == TransportState::Recording) return true;
    quantization_ = playedQuantization(document_.quantization);
    if (fill_) {
        if (state_ == TransportState::PlayingPattern) sound(fill_->loopPattern);
        fill_.reset();
    }
    if (pending_.pattern) {
        const int chosen = *pending_.pattern;
        pending_.pattern.reset();
        sound(chosen);
        state_ = TransportState::PlayingPattern;
        songMode_ = false;
    } else if (pending_.song) {
        pending_.song = false;
        const int first = songEntryPattern(document_.songVector[0]);
        if (first >= 0) {
            setOverdub(false);  // an overdub belongs to the loop
            state_ = TransportState::PlayingSong;
            songMode_ = true;
            loopSong_ = true;
            position_.entry = 0;
            sound(first);
        }
    } else if (state_ == TransportState::PlayingSong && !nextBarOfSong()) {
        return false;
    }
    if (pending_.fill) {
        fill_ = PlayingFill{*pending_.fill, position_.pattern};
        pending_.fill.reset();
        sound(fill_->pattern);
    }
    return true;
}

// The song's next entry, round again when it loops; false when it has ended.
bool Transport::nextBarOfSong() {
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
    sound(next);
    return true;
}

// The pattern that sounds is the current one, which the grid shows.
void Transport::sound(int pattern) {
    document_.currentPattern = static_cast<int16_t>(pattern);
    position_.pattern = pattern;
}

void Transport::servicePlayback() {
    if (takesInput() && !takeWaitingInput()) return;
    if (!showSoundingStep()) return;
    if (stepIsDue()) advanceStep();
}

void Transport::serviceCountIn() {
    // Each beat on the beat grid from the first: a late wake-up moves no later one.
    const int32_t due = TempoClock::dueTick(beatStart_, kTicksPerBeat);
    if (!clock_.placeReached(due, 0)) return;
    beatStart_ = due;
    if (++countInBeat_ < kCountInBeats) return sendClick();
    const uint64_t run = runs_;
    barStart_ = CountPlace{due, 0};
    position_.step = 0;
    placeStep(0);
    state_ = TransportState::Recording;
    // What was played during the count-in belongs to the first step, as it always did.
    inputFrom_ = clock_.timeOfPlace(position_.tick, position_.parts);
    if (!soundStep()) return;
    tell(&TransportObserver::transportStarted, state_, position_);
    if (stillRunning(run)) serviceRecording();
}

void Transport::serviceRecording() {
    const uint64_t run = runs_;
    inputLookedAt_ = clock_.clock().now();
    for (;;) {
        if (!gateOpen()) return finish(StopReason::Requested);
        Nanos arrived = 0;
        const int16_t value = mpu_.readByte(arrived);
        if (value >= 0 && !takeReceived(value, arrived)) return;
        if (value >= 0) lookAtInput();
        if (!showSoundingStep()) return;
        if (stepIsDue()) {
            advanceStep();
            if (!stillRunning(run)) return;
        } else if (value < 0) {
            return;  // nothing to take: sleep until a byte, a key or the next step
        }
    }
}

}  // namespace kv
