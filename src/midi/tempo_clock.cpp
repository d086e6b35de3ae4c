#include "midi/tempo_clock.h"

namespace kv {

namespace {
constexpr int64_t kTicksPerBeat = 32;
constexpr int64_t kNanosPerMinute = 60 * kSecond;
}  // namespace

TempoClock::TempoClock(Clock& clock) : clock_(clock), baseTime_(clock.now()) {}

bool TempoClock::setTempo(SongDocument& document, int16_t tempo) {
    if (tempo < 20) return false;
    Nanos now = clock_.now();
    baseTicks_ = readTicks();
    baseTime_ = now;
    tempo_ = tempo;
    document.tempo = tempo;
    return true;
}

int32_t TempoClock::readTicks() {
    if (tempo_ == 0) return static_cast<int32_t>(baseTicks_);
    __int128 elapsed = clock_.now() - baseTime_;
    __int128 ticks = elapsed * tempo_ * kTicksPerBeat / kNanosPerMinute;
    return static_cast<int32_t>(baseTicks_ + static_cast<int64_t>(ticks));
}

Nanos TempoClock::timeOfTick(int32_t tick) const {
    if (tempo_ == 0) return baseTime_;
    __int128 ticks = static_cast<int64_t>(tick) - baseTicks_;
    // The first nanosecond at which the count has reached the tick (rounded up).
    __int128 perMinute = static_cast<__int128>(tempo_) * kTicksPerBeat;
    __int128 ns = (ticks * kNanosPerMinute + perMinute - 1) / perMinute;
    return baseTime_ + static_cast<Nanos>(ns);
}

int32_t TempoClock::dueTick(const SongDocument& document) const {
    return document.stepMark + static_cast<int16_t>(32 / document.quantization);
}

bool TempoClock::stepDue(SongDocument& document) {
    int32_t elapsed = readTicks() - document.stepMark;
    return elapsed >= static_cast<int16_t>(32 / document.quantization);
}

}  // namespace kv
