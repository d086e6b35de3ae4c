#include "midi/tap_tempo.h"

#include <algorithm>

namespace kv {

std::optional<int16_t> TapTempo::tap(Nanos at) {
    if (!counting(at) || at < last()) reset();  // a clock gone back is a new count too
    times_[taps_ % kTapsAveraged] = at;
    ++taps_;
    if (taps_ < 2) return std::nullopt;
    const int kept = std::min(taps_, kTapsAveraged);
    const Nanos first = times_[(taps_ - kept) % kTapsAveraged];
    const Nanos span = at - first;
    const int intervals = kept - 1;
    // 60 s a beat over the mean interval, rounded to the nearest; taps at one instant are as
    // fast as can be.
    const int64_t minute = 60 * kSecond * static_cast<int64_t>(intervals);
    const int64_t rounded = span > 0 ? (minute + span / 2) / span : kHighest;
    tempo_ = static_cast<int16_t>(std::clamp<int64_t>(rounded, kLowest, kHighest));
    return tempo_;
}

}  // namespace kv
