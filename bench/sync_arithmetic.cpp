// The timing arithmetic of clock out and clock in on the manual clock, where only the arithmetic
// can err: a long run of clock out (clocks against steps), and a clock source at a tempo with
// jitter followed for a while (the measured tempo, the steps against the incoming clocks).
//
//   sync_arithmetic clock-out MINUTES TEMPO QUANTIZATION
//       clocks=N steps=N offset=N first_offset_ns=N max_offset_ns=N
//   sync_arithmetic clock-in SECONDS BPM JITTER_US QUANTIZATION
//       tempo=X error_bpm=X p50_ns=N p99_ns=N max_ns=N steps=N

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/devices/midi_device.h"
#include "host/devices/midi_message_framer.h"
#include "host/event_wait.h"
#include "midi/clock_follower.h"
#include "midi/clock_out.h"
#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"

namespace {

using kv::Nanos;

// A device that keeps the time of every clock and of every step's first byte, and hands out
// bytes given to it at their times.
class TimedDevice : public kv::MidiDevice {
  public:
    explicit TimedDevice(kv::Clock& clock) : clock_(clock) {}
    std::vector<Nanos> clocks, steps;
    std::vector<std::pair<Nanos, uint8_t>> input;
    size_t next = 0;

    bool open(std::string&) override { return true; }
    void close() override {}
    bool send(const kv::MidiMessage& message, std::optional<Nanos>) override {
        if (message.status() == 0xF8) clocks.push_back(clock_.now());
        if (message.wire()[0] == 0xB9) steps.push_back(clock_.now());
        return true;
    }
    std::string describe() const override { return "timed"; }
    bool hasInput() const override { return true; }
    int pollFd() const override { return -1; }
    std::optional<Nanos> wakeTime() const override {
        if (next >= input.size()) return std::nullopt;
        return input[next].first;
    }
    void service(Nanos now, bool, bool) override {
        while (next < input.size() && input[next].first <= now)
            if (framer_.feed(input[next++].second) != kv::MidiMessageFramer::Result::Pending)
                deliver(framer_.message());
    }

  private:
    kv::Clock& clock_;
    kv::MidiMessageFramer framer_;
};

struct Rig {
    kv::ManualClock clock;
    kv::EventWait events{clock};
    TimedDevice device{clock};
    kv::MpuPort mpu{events, device};
    kv::TempoClock tempo{clock};
    kv::SongDocument document;
    kv::Transport transport{events, mpu, tempo, document};

    Rig(int bpm, int quantization) {
        const int line = mpu.detectIrq(kv::MpuPort::kBasePort);
        mpu.install(kv::MpuPort::kBasePort, line);
        tempo.setTempo(document, static_cast<int16_t>(bpm));
        document.quantization = static_cast<int16_t>(quantization);
    }
    void runUntil(Nanos time) {
        while (clock.now() < time) events.wait(time);
    }
};

Nanos percentile(std::vector<Nanos> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
}

int clockOut(double minutes, int bpm, int quantization) {
    Rig rig(bpm, quantization);
    kv::ClockOut out(rig.events, rig.mpu, rig.tempo, rig.transport);
    rig.transport.playPattern();
    rig.runUntil(static_cast<Nanos>(minutes * 60 * kv::kSecond));
    rig.transport.stop();
    // A step is 24 / quantization clocks; one that starts on a clock leaves with it.
    const double perStep = 24.0 / quantization;
    Nanos first = 0, worst = 0;
    size_t k = 0;
    for (; k < rig.device.steps.size(); ++k) {
        const double c = k * perStep;
        if (c != std::floor(c) || c >= rig.device.clocks.size()) continue;
        const Nanos offset =
            std::llabs(rig.device.steps[k] - rig.device.clocks[static_cast<size_t>(c)]);
        if (k == 0) first = offset;
        worst = std::max(worst, offset);
    }
    const auto steps = static_cast<long long>(rig.device.steps.size());
    const auto clocks = static_cast<long long>(rig.device.clocks.size());
    // The clocks that should have left by the last step (inclusive), and those that did.
    const long long expected = static_cast<long long>(std::floor((steps - 1) * perStep)) + 1;
    long long before = 0;
    for (Nanos t : rig.device.clocks) before += t <= rig.device.steps.back();
    std::printf("clocks=%lld steps=%lld offset=%lld first_offset_ns=%lld max_offset_ns=%lld\n",
                clocks, steps, before - expected, static_cast<long long>(first),
                static_cast<long long>(worst));
    return 0;
}

int clockIn(double seconds, double bpm, double jitterMicros, int quantization) {
    Rig rig(120, quantization);
    kv::ClockFollower follower(rig.events, rig.mpu, rig.tempo, rig.transport, rig.document);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> jitter(-jitterMicros * 1000, jitterMicros * 1000);
    const double period = 60.0 * kv::kSecond / (24 * bpm);
    const Nanos from = 10 * kv::kMillisecond;
    std::vector<Nanos> arrivals;
    rig.device.input.push_back({from - kv::kMillisecond, 0xFA});
    for (int k = 0; k * period < seconds * kv::kSecond; ++k) {
        arrivals.push_back(from + static_cast<Nanos>(std::llround(k * period + jitter(random))));
        rig.device.input.push_back({arrivals.back(), 0xF8});
    }
    std::optional<double> measured;
    const Nanos twoSeconds = from + 2 * kv::kSecond;
    rig.runUntil(twoSeconds);
    measured = follower.tempo();
    rig.runUntil(arrivals.back() + kv::kMillisecond);
    // Step k of the run falls on incoming clock k * clocksPerStep, or between two by the measure.
    const double perStep = 24.0 / quantization;
    std::vector<Nanos> errors;
    for (size_t k = 0; k < rig.device.steps.size(); ++k) {
        const double c = k * perStep;
        const auto whole = static_cast<size_t>(std::floor(c));
        if (whole + 1 >= arrivals.size()) break;
        const double part = c - whole;
        const double expected = arrivals[whole] + part * period;
        errors.push_back(
            static_cast<Nanos>(std::llabs(std::llround(rig.device.steps[k] - expected))));
    }
    // The first beat, while the measure settles, is left out of the placement.
    const size_t settle = std::min(errors.size(), static_cast<size_t>(4 * quantization));
    std::vector<Nanos> settled(errors.begin() + static_cast<long>(settle), errors.end());
    std::printf("tempo=%.4f error_bpm=%.4f p50_ns=%lld p99_ns=%lld max_ns=%lld steps=%zu\n",
                measured ? *measured : 0.0, measured ? std::fabs(*measured - bpm) : -1.0,
                static_cast<long long>(percentile(settled, 0.5)),
                static_cast<long long>(percentile(settled, 0.99)),
                static_cast<long long>(percentile(settled, 1.0)), rig.device.steps.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "clock-out") == 0)
        return clockOut(std::atof(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 6 && std::strcmp(argv[1], "clock-in") == 0)
        return clockIn(std::atof(argv[2]), std::atof(argv[3]), std::atof(argv[4]),
                       std::atoi(argv[5]));
    std::fprintf(stderr,
                 "usage: sync_arithmetic clock-out MINUTES TEMPO QUANTIZATION\n"
                 "       sync_arithmetic clock-in SECONDS BPM JITTER_US QUANTIZATION\n");
    return 2;
}
