#include "midi/clock_follower.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/devices/midi_message.h"
#include "song/groove_timing.h"

namespace kv {

namespace {
using midi::kClock, midi::kContinue, midi::kSongPosition, midi::kStart, midi::kStop;
constexpr int kClocksPerBeat = 24;
constexpr int kClocksPerSixteenth = 6;
// An arrival this many periods off the line is off it; three in a row mean a new tempo.
constexpr double kOffLine = 3.0;
constexpr int kStrikes = 3;
// Arrivals closer than this part of a period came at once.
constexpr double kBunchGap = 0.25;
constexpr double kAtOnce = 100'000;  // nanoseconds
// The shown tempo moves when the measure is this far from it.
constexpr double kShownSlack = 0.07;
constexpr double kNanosPerMinute = 60.0 * kSecond;
}  // namespace

void ClockPeriod::add(Nanos at) {
    if (count_ >= 1) {
        const Nanos last = times_[(first_ + count_ - 1) % kWindow];
        // Before the line has a period, arrivals a few microseconds apart came at once too.
        const auto gap = static_cast<double>(at - last);
        if (gap < kBunchGap * period_ || gap < kAtOnce) {
            bunch_ = std::max(bunched() ? bunch_ : 1, ++run_);
            sinceBunch_ = 0;
        } else {
            run_ = 1;
            if (sinceBunch_ < kWindow) ++sinceBunch_;
        }
    }
    if (count_ >= 6) {
        // Where the line puts this clock, one period after the latest.
        const double expected = static_cast<double>(times_[first_]) + middleTime_ +
                                period_ * (count_ - (count_ - 1) / 2.0);
        if (std::fabs(static_cast<double>(at) - expected) > kOffLine * period_) {
            if (++strikes_ >= kStrikes) {
                // The arrivals off the line are the new tempo's: the line starts from them.
                const int keep = kStrikes;
                std::array<Nanos, kStrikes> kept{};
                for (int i = 0; i < keep - 1; ++i)
                    kept[i] = times_[(first_ + count_ - (keep - 1) + i) % kWindow];
                for (int i = 0; i < keep - 1; ++i) times_[i] = kept[i];
                first_ = 0;
                count_ = keep - 1;
                strikes_ = 0;
            }
        } else {
            strikes_ = 0;
        }
    }
    if (count_ == kWindow) {
        first_ = (first_ + 1) % kWindow;
        --count_;
    }
    times_[(first_ + count_) % kWindow] = at;
    ++count_;
    if (count_ >= 2) fit();
}

void ClockPeriod::fit() {
    const double middle = (count_ - 1) / 2.0;
    const Nanos origin = times_[first_];
    double sxy = 0, sxx = 0, sy = 0;
    for (int i = 0; i < count_; ++i) {
        const double x = i - middle;
        const auto y = static_cast<double>(times_[(first_ + i) % kWindow] - origin);
        sxy += x * y;
        sxx += x * x;
        sy += y;
    }
    period_ = sxy / sxx;
    middleTime_ = sy / count_;
    // A clock arrives late, never early: the arrival most ahead of the line is the nearest to
    // when its clock was sent, and the line moved back to it is the sender's.
    earliest_ = 0;
    for (int i = 0; i < count_; ++i) {
        const auto y = static_cast<double>(times_[(first_ + i) % kWindow] - origin);
        earliest_ = std::min(earliest_, y - (middleTime_ + period_ * (i - middle)));
    }
}

std::optional<double> ClockPeriod::period() const {
    // Arrivals all at once (the first bunch) tell no period yet.
    if (count_ < 2 || times_[(first_ + count_ - 1) % kWindow] - times_[first_] < kAtOnce)
        return std::nullopt;
    constexpr double kShortest = kNanosPerMinute / (kClocksPerBeat * ClockFollower::kHighestTempo);
    constexpr double kLongest = kNanosPerMinute / (kClocksPerBeat * ClockFollower::kLowestTempo);
    return std::clamp(period_, kShortest, kLongest);
}

Nanos ClockPeriod::lineTime() const {
    const double middle = (count_ - 1) / 2.0;
    return times_[first_] + static_cast<Nanos>(std::llround(middleTime_ + period_ * middle));
}

Nanos ClockPeriod::sentTime() const {
    return lineTime() + static_cast<Nanos>(std::llround(earliest_));
}

ClockFollower::ClockFollower(EventWait& events, MpuPort& mpu, TempoClock& tempoClock,
                             Transport& transport, SongDocument& document)
    : events_(events),
      mpu_(mpu),
      tempoClock_(tempoClock),
      transport_(transport),
      document_(document) {
    events_.addSource(this);
    transport_.addObserver(this);
    transport_.setStartTimer([this] { return startTime(); });
    // Bytes arrive in the middle of anything (a command's acknowledge wait, a transport's start):
    // they are only noted here, with their time, and taken when the follower is serviced.
    mpu_.setTimingTap([this](uint8_t status, uint16_t value, std::optional<Nanos> at) {
        if (queueCount_ == queue_.size()) return;  // a flood: the newest waits in no queue
        queue_[(queueHead_ + queueCount_++) % queue_.size()] =
            Timing{status, value, at ? *at : events_.clock().now()};
    });
}

ClockFollower::~ClockFollower() {
    mpu_.setTimingTap(nullptr);
    transport_.setStartTimer(nullptr);
    transport_.removeObserver(this);
    events_.removeSource(this);
}

std::optional<Nanos> ClockFollower::wakeTime() const {
    if (queueCount_ > 0) return Nanos{0};
    // Strictly more than half a second: the loss comes one nanosecond after it.
    if (present_) return lastClock_ + kLossTime + 1;
    if (startWaits_) return startAskedAt_ + kLossTime + 1;
    return std::nullopt;
}

void ClockFollower::service(Nanos now, bool, bool) {
    while (queueCount_ > 0) {
        const Timing timing = queue_[queueHead_];
        queueHead_ = (queueHead_ + 1) % queue_.size();
        --queueCount_;
        take(timing);
    }
    if (present_ && now > lastClock_ + kLossTime) lose();
    if (startWaits_ && !present_ && now > startAskedAt_ + kLossTime) {
        // A start message with no clock after it.
        startWaits_ = false;
        transport_.stop();
    }
}

void ClockFollower::take(const Timing& timing) {
    switch (timing.status) {
        case kClock:
            takeClock(timing.at);
            break;
        case kStart:
            songPosition_ = 0;
            startFrom(0, timing.at);
            break;
        case kContinue:
            startFrom(songPosition_, timing.at);
            break;
        case kStop:
            startWaits_ = false;
            transport_.stop();
            break;
        case kSongPosition:
            songPosition_ = timing.value;
            break;
        default:
            break;
    }
}

void ClockFollower::startFrom(int sixteenths, Nanos at) {
    transport_.stop();
    const bool song = transport_.songMode();
    startWaits_ = true;
    startingByMessage_ = true;
    startAskedAt_ = at;
    startStep_ = startEntry_ = 0;
    startSinceStep_ = 0;
    clocksSinceStart_ = int64_t{sixteenths} * kClocksPerSixteenth;
    const bool started = starter_ ? starter_(song)
                         : song   ? transport_.playSong()
                                  : (transport_.playPattern(), true);
    startingByMessage_ = false;
    if (!started || !transport_.startWaiting()) {
        startWaits_ = false;
        return;
    }
    // The next clock is at the song position, in sixteenths of the bars as long as they are;
    // a place between two steps starts at the step due next, at its own place on the count.
    const std::optional<StepPlace> place = transport_.stepAtParts(sixteenths * (kPartsPerBeat / 4));
    if (!place) {
        // Past the end of a song that does not go round: nothing to play there.
        startWaits_ = false;
        transport_.stop();
        return;
    }
    startStep_ = place->step;
    startEntry_ = place->entry;
    startSinceStep_ = place->sinceStep;
}

std::optional<Nanos> ClockFollower::startTime() {
    if (startingByMessage_) return std::nullopt;
    if (!present_) return Nanos{0};
    // Kolvane's own start: on the next clock, from the first step.
    startWaits_ = true;
    startAskedAt_ = events_.clock().now();
    startStep_ = startEntry_ = 0;
    startSinceStep_ = 0;
    clocksSinceStart_ = 0;
    return std::nullopt;
}

void ClockFollower::takeClock(Nanos at) {
    if (!present_) {
        period_.reset();
        clockTick_ = tempoClock_.readTicks();
        clockThirds_ = 0;
    } else {
        clockThirds_ += TempoClock::kThirdsPerMidiClock;
        clockTick_ = static_cast<int32_t>(static_cast<uint32_t>(clockTick_) +
                                          static_cast<uint32_t>(clockThirds_ / 3));
        clockThirds_ %= 3;
    }
    present_ = true;
    period_.add(at);
    lastClock_ = at;
    lock(at);

    if (startWaits_ && transport_.startWaiting()) {
        startWaits_ = false;
        transport_.releaseStart(at, startStep_, startEntry_, startSinceStep_);
        // A tick of the count began now, at this clock: that place is the clock's.
        clockTick_ = tempoClock_.readTicks();
        clockThirds_ = 0;
        lock(at);
    } else {
        startWaits_ = false;
        if (transport_.running()) ++clocksSinceStart_;
    }
    show();
}

void ClockFollower::lock(Nanos at) {
    const std::optional<double> period = period_.period();
    const TempoClock::Rate rate =
        period ? TempoClock::Rate{TempoClock::kThirdsPerMidiClock * 1000,
                                  static_cast<int64_t>(std::llround(*period * 1000))}
               : TempoClock::Rate::ofTempo(document_.tempo);
    // A bunch came at once: the clock goes where the line puts its sending, and the count may
    // run on through the next bunch, so that it neither stands nor leaps over a step.
    const bool bunched = period && period_.bunched();
    const Nanos placeAt = bunched ? period_.sentTime() : at;
    const int64_t hold = TempoClock::kThirdsPerMidiClock * (bunched ? period_.bunchSize() + 1 : 1);
    tempoClock_.follow(
        TempoClock::Place{clockTick_, clockThirds_, placeAt, rate, hold, at + kLossTime + 1});
}

void ClockFollower::lose() {
    present_ = false;
    period_.reset();
    tempoClock_.setRate(TempoClock::Rate::ofTempo(document_.tempo));
    startWaits_ = false;
    transport_.stop();
    show();
}

void ClockFollower::transportStopped(StopReason, TransportState, const TransportPosition&) {
    // Continue without a song position goes on at the sixteenth where it stopped.
    songPosition_ = static_cast<int>(clocksSinceStart_ / kClocksPerSixteenth);
    startWaits_ = false;
}

std::optional<double> ClockFollower::tempo() const {
    const std::optional<double> period = period_.period();
    if (!present_ || !period) return std::nullopt;
    return std::clamp(kNanosPerMinute / (kClocksPerBeat * *period), kLowestTempo, kHighestTempo);
}

std::optional<double> ClockFollower::shownTempo() const {
    if (!tempo()) return std::nullopt;
    return shownTempo_;
}

std::string ClockFollower::statusText() const {
    if (!shownTempo()) return "CLK IN --";
    char text[24];
    std::snprintf(text, sizeof text, "CLK IN %.1f", shownTempo_);
    return text;
}

void ClockFollower::show() {
    if (const std::optional<double> t = tempo()) {
        if (shownTempo_ == 0 || std::fabs(*t - shownTempo_) > kShownSlack)
            shownTempo_ = std::round(*t * 10) / 10;
    } else {
        shownTempo_ = 0;
    }
    std::string text = statusText();
    if (text == shownText_) return;
    shownText_ = std::move(text);
    if (showListener_) showListener_();
}

}  // namespace kv
