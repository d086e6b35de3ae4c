#include "midi/clock_out.h"

#include <algorithm>

#include "song/song_document.h"

namespace kv {

namespace {
constexpr uint8_t kClock = 0xF8, kStart = 0xFA, kContinue = 0xFB, kStop = 0xFC,
                  kSongPosition = 0xF2;
constexpr int kStepsPerSixteenth = kSteps / 16;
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

void ClockOut::sendFromPlace(TransportState state, const TransportPosition& position) {
    const int64_t steps =
        (state == TransportState::PlayingSong ? int64_t{position.entry} * kSteps : 0) +
        position.step;
    if (steps == 0) {
        mpu_.sendData(kStart);
        return;
    }
    // A step between two sixteenths is told as the sixteenth it falls in.
    const auto sixteenths =
        static_cast<uint16_t>(std::min<int64_t>(steps / kStepsPerSixteenth, 0x3FFF));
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

void ClockOut::sendClock() {
    // Stamped with its own moment, as the steps are, for a device that keeps time.
    mpu_.stampSends(tempoClock_.timeOfTick(stepTick_, nextClock_));
    if (options_.ownPort && !mpu_.uartMode()) mpu_.sendCommand(MpuPort::kUartMode);
    mpu_.sendData(kClock);
    mpu_.stampSends(std::nullopt);
    nextClock_ += TempoClock::kThirdsPerMidiClock;
    ++clocksSent_;
}

std::optional<Nanos> ClockOut::wakeTime() const {
    if (!running_)
        return options_.whileStopped
                   ? std::optional<Nanos>(tempoClock_.timeOfTick(idleTick_, idleThirds_))
                   : std::nullopt;
    // A clock on the next step's start is that step's to send.
    if (nextClock_ >= stepThirds_) return std::nullopt;
    return tempoClock_.timeOfTick(stepTick_, nextClock_);
}

void ClockOut::service(Nanos now, bool, bool) {
    while (running_ && nextClock_ < stepThirds_ &&
           tempoClock_.timeOfTick(stepTick_, nextClock_) <= now)
        sendClock();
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
    const int32_t tick = tempoClock_.readTicks();
    if (!running_) {
        running_ = true;
        clocksSent_ = 0;
        nextClock_ = 0;
        sendFromPlace(state, position);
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
    sendBetweenRuns({kStop});
    // The clock goes on from the run's next clock, or the first one still to come.
    idleTick_ = stepTick_;
    idleThirds_ = nextClock_;
    const Nanos now = events_.clock().now();
    while (tempoClock_.timeOfTick(idleTick_, idleThirds_) <= now)
        idleThirds_ += TempoClock::kThirdsPerMidiClock;
}

}  // namespace kv
