#include "midi/tempo_clock.h"

namespace kv {

namespace {
constexpr int64_t kTicksPerBeat = 32;
constexpr int64_t kNanosPerMinute = 60 * kSecond;
// The PC timer's standard rate: 1,193,182 Hz divided by 65,536.
constexpr int64_t kStandardTicks = 1'193'182;
constexpr int64_t kStandardNanos = 65'536 * kSecond;

using Wide = __int128;

int32_t divisor(int16_t quantization) {
    return static_cast<int16_t>(32 / quantization);
}
}  // namespace

TempoClock::TempoClock(Clock& clock)
    : clock_(clock),
      baseTime_(clock.now()),
      ticksPerUnit_(kStandardTicks),
      nanosPerUnit_(kStandardNanos) {}

int64_t TempoClock::ticksAt(Nanos time) const {
    Wide elapsed = time - baseTime_;
    if (elapsed < 0) elapsed = 0;
    return baseTicks_ + static_cast<int64_t>(elapsed * ticksPerUnit_ / nanosPerUnit_);
}

void TempoClock::rebase(int64_t ticks, int64_t nanos) {
    Nanos now = clock_.now();
    baseTicks_ = ticksAt(now);
    baseTime_ = now;
    ticksPerUnit_ = ticks;
    nanosPerUnit_ = nanos;
}

void TempoClock::startTickNow() {
    rebase(ticksPerUnit_, nanosPerUnit_);
}

bool TempoClock::setTempo(SongDocument& document, int16_t tempo) {
    if (tempo < kLowestTempo) return false;
    rebase(tempo * kTicksPerBeat, kNanosPerMinute);
    document.tempo = tempo;
    return true;
}

bool TempoClock::setTempoFromTick(SongDocument& document, int16_t tempo, int32_t tick) {
    if (tempo < kLowestTempo) return false;
    const int64_t now = ticksAt(clock_.now());
    const int64_t target =
        now + static_cast<int32_t>(static_cast<uint32_t>(tick) - static_cast<uint32_t>(now));
    if (target != now) return setTempo(document, tempo);  // late by a tick: from now, as ever
    const Nanos at = timeOfTick(tick);
    baseTicks_ = target;
    baseTime_ = at;
    ticksPerUnit_ = tempo * kTicksPerBeat;
    nanosPerUnit_ = kNanosPerMinute;
    document.tempo = tempo;
    return true;
}

void TempoClock::restoreSystemTimer() {
    rebase(kStandardTicks, kStandardNanos);
}

int32_t TempoClock::readTicks() {
    // The count is 64-bit inside; its low 32 bits are the signed count, and every comparison
    // of counts is a wrapping difference, so even a years-long run never steps back.
    return static_cast<int32_t>(static_cast<uint32_t>(ticksAt(clock_.now())));
}

Nanos TempoClock::timeOfTick(int32_t tick) {
    // The tick nearest the present count that has these low 32 bits.
    int64_t now = ticksAt(clock_.now());
    int32_t ahead = static_cast<int32_t>(static_cast<uint32_t>(tick) - static_cast<uint32_t>(now));
    int64_t target = now + ahead;
    Wide ticks = target - baseTicks_;
    if (ticks <= 0) return baseTime_;
    Wide nanos = (ticks * nanosPerUnit_ + ticksPerUnit_ - 1) / ticksPerUnit_;
    return baseTime_ + static_cast<Nanos>(nanos);
}

bool TempoClock::stepDue(const SongDocument& document) {
    int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(readTicks()) -
                                           static_cast<uint32_t>(document.stepMark));
    return elapsed >= divisor(document.quantization);
}

int32_t TempoClock::dueTick(const SongDocument& document) {
    return static_cast<int32_t>(static_cast<uint32_t>(document.stepMark) +
                                static_cast<uint32_t>(divisor(document.quantization)));
}

}  // namespace kv
