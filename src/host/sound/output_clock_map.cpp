#include "host/sound/output_clock_map.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {
// How fast the output's clock is followed: a two-hundredth of the difference each period (the
// periods of an output asked for in bursts average out over a second).
constexpr double kFollow = 0.005;
// The output settles within its first half second.
constexpr double kSettlingSeconds = 0.5;
// A step's sends may come this late and still land on their frame: 2 ms.
constexpr double kLateSeconds = 0.002;
}  // namespace

void OutputClockMap::reset(int sampleRate, int latencyFrames, bool followsOutput) {
    *this = OutputClockMap();
    perNano_ = sampleRate / 1e9;
    latencyFrames_ = latencyFrames;
    followsOutput_ = followsOutput;
}

void OutputClockMap::mapAt(Nanos now, int64_t frame) {
    mapped_ = true;
    mapTime_ = now;
    mapFrame_ = static_cast<double>(frame);
}

double OutputClockMap::expectedAt(Nanos now) const {
    return mapFrame_ + static_cast<double>(now - mapTime_) * perNano_;
}

void OutputClockMap::periodBegins(int64_t firstFrame, int frames, Nanos now) {
    const auto first = static_cast<double>(firstFrame);
    if (!mapped_) {
        mapAt(now, firstFrame);
        return;
    }
    if (!followsOutput_) return;
    const double rate = perNano_ * 1e9;
    const int settlingPeriods = static_cast<int>(rate * kSettlingSeconds) / std::max(frames, 1);
    const double jump = rate / 10;  // a tenth of a second
    const double difference = first - expectedAt(now);

    // A shift that lasts: every one of the last periods off the same way by more than the
    // jitter of the asks; the map moves by the least of them, where the output has surely been.
    recent_[recentCount_ % kShiftPeriods] = difference;
    ++recentCount_;
    double lasting = 0;
    if (recentCount_ >= kShiftPeriods) {
        const auto [low, high] = std::minmax_element(recent_, recent_ + kShiftPeriods);
        if (*low > kShiftFrames) lasting = *low;
        if (*high < -kShiftFrames) lasting = *high;
    }

    if (periods_ < settlingPeriods || std::fabs(difference) > jump) {
        mapFrame_ += difference;  // while the output fills its buffer, and after a jump
        recentCount_ = 0;
    } else if (lasting != 0) {
        mapFrame_ += lasting;
        recentCount_ = 0;
        ++shifts_;
    } else {
        mapFrame_ += difference * kFollow;
    }
    // The latency covers how far ahead of the clock the output asks for sound, so that no
    // message comes after its frame was rendered.
    const auto ahead = static_cast<int>(first + frames - expectedAt(now)) + kBlockFrames +
                       static_cast<int>(rate * kLateSeconds);
    if (periods_ >= settlingPeriods && ahead > latencyFrames_) latencyFrames_ = ahead;
    if (periods_ < settlingPeriods) ++periods_;
}

int64_t OutputClockMap::frameOf(Nanos time) const {
    return static_cast<int64_t>(std::llround(expectedAt(time))) + latencyFrames_;
}

}  // namespace kv
