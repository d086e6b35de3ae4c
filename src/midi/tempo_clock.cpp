#include "midi/tempo_clock.h"

#include <cmath>

#include "song/groove_timing.h"

namespace kv {

namespace {
constexpr int64_t kTicksPerBeat = 32;
constexpr int64_t kNanosPerMinute = 60 * kSecond;
// The PC timer's standard rate: 1,193,182 Hz divided by 65,536.
constexpr int64_t kStandardTicks = 1'193'182;
constexpr int64_t kStandardNanos = 65'536 * kSecond;
constexpr int64_t kMicroBeats = 1'000'000;

using Wide = __int128;
// Inside, the count runs in parts of a beat (50 a third of a tick), so that a swung step's place
// is a point of the count itself and a tempo can take over exactly there.
constexpr int64_t kPartsPerThird = kPartsPerTick / TempoClock::kThirdsPerTick;

Wide floorDiv(Wide a, Wide b) {
    Wide q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

Wide ceilDiv(Wide a, Wide b) {
    return -floorDiv(-a, b);
}

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// a * b / c rounded down, for c above 0: in 64 bits where the product fits, the wide division
// (a call, and by far the dearest step of a wait's arithmetic) only where it does not.
Wide mulDivFloor(int64_t a, int64_t b, int64_t c) {
    int64_t product = 0;
    if (!__builtin_mul_overflow(a, b, &product)) return floorDiv(product, c);
    return floorDiv(Wide{a} * b, Wide{c});
}

// a * b / c rounded up, for c above 0, likewise.
Wide mulDivCeil(int64_t a, int64_t b, int64_t c) {
    int64_t product = 0;
    if (!__builtin_mul_overflow(a, b, &product)) {
        const int64_t q = product / c;
        return product % c > 0 ? q + 1 : q;
    }
    return ceilDiv(Wide{a} * b, Wide{c});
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

int64_t TempoClock::partsAt(Nanos time) const {
    // Before the base (a place given ahead of its time) the line runs back from it.
    int64_t partsPerUnit = 0;
    Wide parts =
        !__builtin_mul_overflow(thirdsPerUnit_, kPartsPerThird, &partsPerUnit)
            ? baseParts_ + mulDivFloor(time - baseTime_, partsPerUnit, nanosPerUnit_)
            : baseParts_ + floorDiv(Wide{time - baseTime_} * thirdsPerUnit_ * kPartsPerThird,
                                    Wide{nanosPerUnit_});
    if (holdParts_ && parts > *holdParts_) parts = *holdParts_;
    if (parts < floorParts_) parts = floorParts_;
    return static_cast<int64_t>(parts);
}

void TempoClock::rebase(Rate rate) {
    Nanos now = clock_.now();
    baseParts_ = partsAt(now);
    baseTime_ = now;
    thirdsPerUnit_ = rate.thirds;
    nanosPerUnit_ = rate.nanos;
    floorParts_ = INT64_MIN;
    holdParts_.reset();
}

void TempoClock::startTickNow() {
    rebase(rate());
    baseParts_ = floorDiv(baseParts_, kPartsPerTick) * kPartsPerTick;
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
    return setTempoAtPlace(document, tempo, tick, 0);
}

bool TempoClock::setTempoAtPlace(SongDocument& document, int16_t tempo, int32_t tick,
                                 int64_t parts) {
    if (tempo < kLowestTempo) return false;
    // The count runs at the new rate from the moment it reached the place, even when that was
    // a while ago (a late wake-up): the steps after it keep their places at the new tempo.
    const Nanos at = timeOfPlace(tick, parts);
    baseParts_ = wideTick(tick, clock_.now()) * kPartsPerTick + parts;
    baseTime_ = at;
    thirdsPerUnit_ = tempo * kTicksPerBeat * kThirdsPerTick;
    nanosPerUnit_ = kNanosPerMinute;
    floorParts_ = INT64_MIN;
    holdParts_.reset();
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
    const int64_t was = partsAt(now);
    baseParts_ = (wideTick(place.tick, now) * kThirdsPerTick + place.thirds) * kPartsPerThird;
    baseTime_ = place.at;
    thirdsPerUnit_ = place.rate.thirds;
    nanosPerUnit_ = place.rate.nanos;
    holdParts_.reset();
    if (place.holdThirds) holdParts_ = baseParts_ + *place.holdThirds * kPartsPerThird - 1;
    holdWake_ = place.holdWake;
    floorParts_ = INT64_MIN;  // the new line alone first
    floorParts_ = was > partsAt(now) ? was : INT64_MIN;
    floorTime_ = now;
}

int64_t TempoClock::wideTick(int32_t tick, Nanos now) const {
    // The tick nearest the present count that has these low 32 bits.
    const int64_t present = floorDiv(partsAt(now), kPartsPerTick);
    const int32_t ahead =
        static_cast<int32_t>(static_cast<uint32_t>(tick) - static_cast<uint32_t>(present));
    return present + ahead;
}

int32_t TempoClock::readTicks() {
    // The count is 64-bit inside; its low 32 bits are the signed count, and every comparison
    // of counts is a wrapping difference, so even a years-long run never steps back.
    const int64_t ticks = floorDiv(partsAt(clock_.now()), kPartsPerTick);
    return static_cast<int32_t>(static_cast<uint32_t>(ticks));
}

Nanos TempoClock::timeOfTick(int32_t tick, int64_t thirds) {
    return timeOfPlace(tick, thirds * kPartsPerThird);
}

Nanos TempoClock::timeOfPlace(int32_t tick, int64_t parts) {
    const Nanos now = clock_.now();
    const int64_t target = wideTick(tick, now) * kPartsPerTick + parts;
    if (target <= floorParts_) return floorTime_;
    if (holdParts_ && target > *holdParts_) return holdWake_;
    int64_t distance = 0, partsPerUnit = 0;
    if (!__builtin_sub_overflow(target, baseParts_, &distance) &&
        !__builtin_mul_overflow(thirdsPerUnit_, kPartsPerThird, &partsPerUnit))
        return baseTime_ + static_cast<Nanos>(mulDivCeil(distance, nanosPerUnit_, partsPerUnit));
    return baseTime_ + static_cast<Nanos>(ceilDiv(Wide{target - baseParts_} * nanosPerUnit_,
                                                  Wide{thirdsPerUnit_} * kPartsPerThird));
}

bool TempoClock::placeReached(int32_t tick, int64_t parts) {
    const Nanos now = clock_.now();
    return wideTick(tick, now) * kPartsPerTick + parts <= partsAt(now);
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
