#include "midi/clock_out.h"

#include <algorithm>

#include "host/devices/midi_message.h"
#include "song/song_document.h"

namespace kv {

namespace {
using midi::kClock, midi::kContinue, midi::kSongPosition, midi::kStart, midi::kStop;
constexpr int64_t kPartsPerSixteenth = kPartsPerBeat / 4;
constexpr int64_t kPartsPerThird = kPartsPerTick / TempoClock::kThirdsPerTick;
}  // namespace

ClockOut::ClockOut(EventWait& events, MpuPort& mpu, TempoClock& tempoClock, Transport& transport,
                   Options options)
    : events_(events),
      mpu_(mpu),
      tempoClock_(tempoClock),
      transport_(transport),
      options_(options) {
    events_.addSource(this);
    transport_.addObserver(this);
    idleTick_ = tempoClock_.readTicks();
}

void ClockOut::sendBetweenRuns(std::initializer_list<uint8_t> bytes) {
    if (options_.ownPort) {
        if (!mpu_.uartMode()) mpu_.sendCommand(MpuPort::kUartMode);
        for (uint8_t byte : bytes) mpu_.sendData(byte);
        return;
    }
    // The transport has left UART mode; these bytes are MIDI output like the steps' bytes.
    mpu_.sendCommand(MpuPort::kUartMode);
    for (uint8_t byte : bytes) mpu_.sendData(byte);
    mpu_.resetInterface();
}

void ClockOut::sendFromPlace(int64_t parts) {
    if (parts == 0) {
        mpu_.sendData(kStart);
        return;
    }
    const auto sixteenths =
        static_cast<uint16_t>(std::min<int64_t>(parts / kPartsPerSixteenth, 0x3FFF));
    if (!options_.ownPort) {
        mpu_.sendData(kSongPosition);
        mpu_.sendData(sixteenths & 0x7F);
        mpu_.sendData(static_cast<uint8_t>(sixteenths >> 7));
        mpu_.sendData(kContinue);
        return;
    }
    sendBetweenRuns({kSongPosition, static_cast<uint8_t>(sixteenths & 0x7F),
                     static_cast<uint8_t>(sixteenths >> 7), kContinue});
}

ClockOut::~ClockOut() {
    transport_.removeObserver(this);
    events_.removeSource(this);
}

namespace {
// A clock is 4/3 of a tick: 200 parts of a beat.
constexpr int64_t kClockParts = kPartsPerBeat / 24;
// Clocks a pause of the process passed over (more than two beats of them) are not sent late
// in a burst: the clock goes on from its next place.
constexpr int64_t kMissedClockParts = 2 * kPartsPerBeat;
}  // namespace

void ClockOut::sendClock() {
    // Stamped with its own moment, as the steps are, for a device that keeps time.
    const CountPlace at = placeAfter(barStart_, nextClock_);
    mpu_.stampSends(tempoClock_.timeOfPlace(at.tick, at.parts));
    if (options_.ownPort && !mpu_.uartMode()) mpu_.sendCommand(MpuPort::kUartMode);
    mpu_.sendData(kClock);
    mpu_.stampSends(std::nullopt);
    nextClock_ += kClockParts;
    ++clocksSent_;
}

bool ClockOut::clockBeforeNextStep() const {
    // A clock on the next step's place is that step's to send.
    return running_ && nextClock_ < transport_.nextStepParts();
}

std::optional<Nanos> ClockOut::wakeTime() const {
    if (!running_ && options_.whileStopped) return tempoClock_.timeOfTick(idleTick_, idleThirds_);
    if (!clockBeforeNextStep()) return std::nullopt;
    const CountPlace at = placeAfter(barStart_, nextClock_);
    return tempoClock_.timeOfPlace(at.tick, at.parts);
}

void ClockOut::service(Nanos now, bool, bool) {
    while (clockBeforeNextStep()) {
        const CountPlace at = placeAfter(barStart_, nextClock_);
        if (tempoClock_.timeOfPlace(at.tick, at.parts) > now) break;
        sendClock();
    }
    if (running_ || !options_.whileStopped) return;
    // One clock for each that is due; a wait that woke late sends them in a row, as the
    // running clock does, so none is lost.
    while (tempoClock_.timeOfTick(idleTick_, idleThirds_) <= now) {
        mpu_.stampSends(tempoClock_.timeOfTick(idleTick_, idleThirds_));
        sendBetweenRuns({kClock});
        mpu_.stampSends(std::nullopt);
        idleThirds_ += TempoClock::kThirdsPerMidiClock;
        // Counted from a recent tick, so that a tempo change moves only the clocks after it.
        idleTick_ += static_cast<int32_t>(idleThirds_ / TempoClock::kThirdsPerTick);
        idleThirds_ %= TempoClock::kThirdsPerTick;
    }
}

void ClockOut::stepAboutToSound(TransportState state, const TransportPosition& position) {
    const CountPlace bar = transport_.barStart();
    const int64_t step = partsBetween(bar, CountPlace{position.tick, position.parts});
    if (!running_) {
        running_ = true;
        clocksSent_ = 0;
        // The place in sixteenths of the bars as they are long. A follower takes the first clock
        // after Continue as the song position's moment: a start between two sixteenths tells
        // the next one, and the clock begins there; the steps before it play as they are.
        const int64_t place = transport_.partsBefore(state, position);
        const int64_t ahead =
            (kPartsPerSixteenth - place % kPartsPerSixteenth) % kPartsPerSixteenth;
        sendFromPlace(place + ahead);
        if (ahead == 0) {
            nextClock_ = step;
        } else {
            // From the bar's start, where the step's cell falls unswung.
            TransportPosition barLine = position;
            barLine.step = 0;
            nextClock_ = place - transport_.partsBefore(state, barLine) + ahead;
        }
    } else if (position.delayed) {
        // A step the device held up moves its bar, and the clocks with it, as late as it is.
        if (position.step == 0) nextClock_ -= barParts_;
    } else {
        nextClock_ -= partsBetween(barStart_, bar);
    }
    barStart_ = bar;
    barParts_ = transport_.barParts();
    if (step - nextClock_ > kMissedClockParts)
        nextClock_ += (step - nextClock_) / kClockParts * kClockParts;
    // Clocks the wait did not reach before this step leave now, in order, and one on it.
    while (nextClock_ <= step) sendClock();
}

void ClockOut::transportStopped(StopReason, TransportState, const TransportPosition&) {
    if (!running_) return;
    running_ = false;
    sendBetweenRuns({kStop});
    // The clock goes on from the run's next clock, or the first one still to come.
    const CountPlace next = placeAfter(barStart_, nextClock_);
    idleTick_ = next.tick;
    idleThirds_ = next.parts / kPartsPerThird;
    const Nanos now = events_.clock().now();
    while (tempoClock_.timeOfTick(idleTick_, idleThirds_) <= now)
        idleThirds_ += TempoClock::kThirdsPerMidiClock;
}

}  // namespace kv
