#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "host/clock.h"

namespace kv {

// Tap tempo: the tempo of the mean interval between the last four taps of a count. A pause of
// kPause or longer starts a new count, so a tap after a break is its first tap again.
class TapTempo {
  public:
    static constexpr Nanos kPause = 2 * kSecond;
    static constexpr int kTapsAveraged = 4;
    static constexpr int16_t kLowest = 20, kHighest = 999;

    /// Takes a tap at a time; the tempo of the count's taps so far (rounded, kLowest..kHighest)
    /// from its second tap on, else none.
    std::optional<int16_t> tap(Nanos at);
    /// True when a tap came less than kPause before `now`: a further tap adds to the count.
    bool counting(Nanos now) const { return taps_ > 0 && now - last() < kPause; }
    /// When the count ends unless tapped again; none without a tap.
    std::optional<Nanos> countEnds() const {
        return taps_ > 0 ? std::optional<Nanos>(last() + kPause) : std::nullopt;
    }
    /// The taps of the count so far.
    int taps() const { return taps_; }
    /// The tempo the count gave last, if it has reached two taps.
    std::optional<int16_t> tempo() const { return tempo_; }
    /// Forgets the count.
    void reset() {
        taps_ = 0;
        tempo_.reset();
    }

  private:
    Nanos last() const { return times_[(taps_ - 1) % kTapsAveraged]; }

    std::array<Nanos, kTapsAveraged> times_{};  // a ring of the last taps
    int taps_ = 0;
    std::optional<int16_t> tempo_;
};

}  // namespace kv
