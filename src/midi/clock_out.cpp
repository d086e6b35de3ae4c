#include "midi/clock_out.h"

namespace kv {

namespace {
constexpr uint8_t kClock = 0xF8, kStart = 0xFA, kStop = 0xFC;
}  // namespace

ClockOut::ClockOut(EventWait& events, MpuPort& mpu, TempoClock& tempoClock, Transport& transport)
    : events_(events), mpu_(mpu), tempoClock_(tempoClock), transport_(transport) {
    events_.addSource(this);
    transport_.addObserver(this);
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

CountPlace placeAfter(CountPlace from, int64_t parts) {
    const int64_t all = from.parts + parts;
    int64_t ticks = all / kPartsPerTick;
    if (all % kPartsPerTick < 0) --ticks;
    return CountPlace{static_cast<int32_t>(static_cast<uint32_t>(from.tick) +
                                           static_cast<uint32_t>(static_cast<uint64_t>(ticks))),
                      all - ticks * kPartsPerTick};
}

int64_t partsBetween(CountPlace from, CountPlace to) {
    return int64_t{TempoClock::ticksBetween(from.tick, to.tick)} * kPartsPerTick + to.parts -
           from.parts;
}
}  // namespace

void ClockOut::sendClock() {
    // Stamped with its own moment, as the steps are, for a device that keeps time.
    const CountPlace at = placeAfter(barStart_, nextClock_);
    mpu_.stampSends(tempoClock_.timeOfPlace(at.tick, at.parts));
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
}

void ClockOut::stepAboutToSound(TransportState, const TransportPosition& position) {
    const CountPlace bar = transport_.barStart();
    const int64_t step = partsBetween(bar, CountPlace{position.tick, position.parts});
    if (!running_) {
        running_ = true;
        clocksSent_ = 0;
        mpu_.sendData(kStart);
        nextClock_ = step;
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
    // The transport has left UART mode by now; Stop is MIDI output like the steps' bytes.
    mpu_.sendCommand(MpuPort::kUartMode);
    mpu_.sendData(kStop);
    mpu_.resetInterface();
}

}  // namespace kv
