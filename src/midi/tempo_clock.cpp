#include "midi/tempo_clock.h"

#include <cmath>

namespace kv {

namespace {
constexpr int64_t kTicksPerBeat = 32;
constexpr int64_t kNanosPerMinute = 60 * kSecond;
// The PC timer's standard rate: 1,193,182 Hz divided by 65,536.
constexpr int64_t kStandardTicks = 1'193'182;
constexpr int64_t kStandardNanos = 65'536 * kSecond;
constexpr int64_t kMicroBeats = 1'000'000;

using Wide = __int128;

Wide floorDiv(Wide a, Wide b) {
    Wide q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

Wide ceilDiv(Wide a, Wide b) {
    return -floorDiv(-a, b);
}
}  // namespace

TempoClock::Rate TempoClock::Rate::ofTempo(double bpm) {
    const auto micro = static_cast<int64_t>(std::llround(bpm * kMicroBeats));
    return Rate{(micro > 0 ? micro : 1) * kTicksPerBeat * kThirdsPerTick,
                kNanosPerMinute * kMicroBeats};
}

double TempoClock::Rate::bpm() const {
    return static_cast<double>(thirds) * kNanosPerMinute /
           (static_cast<double>(nanos) * kTicksPerBeat * kThirdsPerTick);
}

TempoClock::TempoClock(Clock& clock)
    : clock_(clock),
      baseTime_(clock.now()),
      thirdsPerUnit_(kStandardTicks * kThirdsPerTick),
      nanosPerUnit_(kStandardNanos) {}

int64_t TempoClock::thirdsAt(Nanos time) const {
    // Before the base (a place given ahead of its time) the line runs back from it.
    Wide thirds = baseThirds_ + floorDiv(Wide{time - baseTime_} * thirdsPerUnit_, nanosPerUnit_);
    if (holdThirds_ && thirds > *holdThirds_) thirds = *holdThirds_;
    if (thirds < floorThirds_) thirds = floorThirds_;
    return static_cast<int64_t>(thirds);
}

void TempoClock::rebase(Rate rate) {
    Nanos now = clock_.now();
    baseThirds_ = thirdsAt(now);
    baseTime_ = now;
    thirdsPerUnit_ = rate.thirds;
    nanosPerUnit_ = rate.nanos;
    floorThirds_ = INT64_MIN;
    holdThirds_.reset();
}

void TempoClock::startTickNow() {
    rebase(rate());
    baseThirds_ = static_cast<int64_t>(floorDiv(baseThirds_, kThirdsPerTick) * kThirdsPerTick);
}

bool TempoClock::setTempo(SongDocument& document, int16_t tempo) {
    if (tempo < kLowestTempo) return false;
    rebase(Rate{tempo * kTicksPerBeat * kThirdsPerTick, kNanosPerMinute});
    document.tempo = tempo;
    if (tempoListener_) tempoListener_(tempo);
    return true;
}

void TempoClock::setRate(Rate rate) {
    if (rate.thirds > 0 && rate.nanos > 0) rebase(rate);
}

bool TempoClock::setTempoFromTick(SongDocument& document, int16_t tempo, int32_t tick) {
    if (tempo < kLowestTempo) return false;
    const Nanos now = clock_.now();
    const int64_t present = static_cast<int64_t>(floorDiv(thirdsAt(now), kThirdsPerTick));
    const int64_t target = wideTick(tick, now);
    if (target != present) return setTempo(document, tempo);  // late by a tick: from now, as ever
    const Nanos at = timeOfTick(tick);
    baseThirds_ = target * kThirdsPerTick;
    baseTime_ = at;
    thirdsPerUnit_ = tempo * kTicksPerBeat * kThirdsPerTick;
    nanosPerUnit_ = kNanosPerMinute;
    floorThirds_ = INT64_MIN;
    holdThirds_.reset();
    document.tempo = tempo;
    if (tempoListener_) tempoListener_(tempo);
    return true;
}

void TempoClock::restoreSystemTimer() {
    rebase(Rate{kStandardTicks * kThirdsPerTick, kStandardNanos});
}

void TempoClock::follow(const Place& place) {
    if (place.rate.thirds <= 0 || place.rate.nanos <= 0) return;
    const Nanos now = clock_.now();
    const int64_t was = thirdsAt(now);
    baseThirds_ = wideTick(place.tick, now) * kThirdsPerTick + place.thirds;
    baseTime_ = place.at;
    thirdsPerUnit_ = place.rate.thirds;
    nanosPerUnit_ = place.rate.nanos;
    holdThirds_.reset();
    if (place.holdThirds) holdThirds_ = baseThirds_ + *place.holdThirds - 1;
    holdWake_ = place.holdWake;
    floorThirds_ = INT64_MIN;  // the new line alone first
    floorThirds_ = was > thirdsAt(now) ? was : INT64_MIN;
    floorTime_ = now;
}

int64_t TempoClock::wideTick(int32_t tick, Nanos now) const {
    // The tick nearest the present count that has these low 32 bits.
    const int64_t present = static_cast<int64_t>(floorDiv(thirdsAt(now), kThirdsPerTick));
    const int32_t ahead =
        static_cast<int32_t>(static_cast<uint32_t>(tick) - static_cast<uint32_t>(present));
    return present + ahead;
}

int32_t TempoClock::readTicks() {
    // The count is 64-bit inside; its low 32 bits are the signed count, and every comparison
    // of counts is a wrapping difference, so even a years-long run never steps back.
    const auto ticks = static_cast<int64_t>(floorDiv(thirdsAt(clock_.now()), kThirdsPerTick));
    return static_cast<int32_t>(static_cast<uint32_t>(ticks));
}

Nanos TempoClock::timeOfTick(int32_t tick, int64_t thirds) {
    const Nanos now = clock_.now();
    const int64_t target = wideTick(tick, now) * kThirdsPerTick + thirds;
    if (target <= floorThirds_) return floorTime_;
    if (holdThirds_ && target > *holdThirds_) return holdWake_;
    return baseTime_ +
           static_cast<Nanos>(ceilDiv(Wide{target - baseThirds_} * nanosPerUnit_, thirdsPerUnit_));
}

int32_t TempoClock::ticksBetween(int32_t from, int32_t to) {
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

bool TempoClock::stepIsDue(int32_t mark, int32_t ticks) {
    return ticksBetween(mark, readTicks()) >= ticks;
}

int32_t TempoClock::dueTick(int32_t mark, int32_t ticks) {
    return static_cast<int32_t>(static_cast<uint32_t>(mark) + static_cast<uint32_t>(ticks));
}

}  // namespace kv
