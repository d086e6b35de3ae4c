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

void ClockOut::sendClock() {
    // Stamped with its own moment, as the steps are, for a device that keeps time.
    mpu_.stampSends(tempoClock_.timeOfTick(stepTick_, nextClock_));
    mpu_.sendData(kClock);
    mpu_.stampSends(std::nullopt);
    nextClock_ += TempoClock::kThirdsPerMidiClock;
    ++clocksSent_;
}

std::optional<Nanos> ClockOut::wakeTime() const {
    // A clock on the next step's start is that step's to send.
    if (!running_ || nextClock_ >= stepThirds_) return std::nullopt;
    return tempoClock_.timeOfTick(stepTick_, nextClock_);
}

void ClockOut::service(Nanos now, bool, bool) {
    while (running_ && nextClock_ < stepThirds_ &&
           tempoClock_.timeOfTick(stepTick_, nextClock_) <= now)
        sendClock();
}

void ClockOut::stepAboutToSound(TransportState, const TransportPosition&) {
    const int32_t tick = tempoClock_.readTicks();
    if (!running_) {
        running_ = true;
        clocksSent_ = 0;
        nextClock_ = 0;
        mpu_.sendData(kStart);
    } else {
        // Clocks the wait did not reach before this step leave now, in order.
        while (nextClock_ < stepThirds_) sendClock();
        nextClock_ -= stepThirds_;
    }
    stepTick_ = tick;
    // The step's length as the steps count it, so that a late step moves the clocks with it.
    stepThirds_ = TempoClock::kThirdsPerTick * transport_.stepTicks();
    if (nextClock_ == 0) sendClock();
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
