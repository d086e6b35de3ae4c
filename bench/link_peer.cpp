// A peer of the network tempo session for the benchmarks: it joins the session and answers on
// standard input and output, one line each, so that a script can read the session's timeline
// exactly where a printed one is rounded.
//
//   beat NS     -> "beat B": the session's beat (quantum 4) at CLOCK_MONOTONIC time NS
//   tempo       -> "tempo BPM"
//   peers       -> "peers N"
//   and, whenever the session's tempo changes: "changed NS BPM" (NS: when it was heard)
#include <time.h>

#include <ableton/Link.hpp>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

int64_t clockNanos(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The library's clock is CLOCK_MONOTONIC_RAW; the script's times are CLOCK_MONOTONIC.
int64_t rawOf(int64_t monotonic) {
    const int64_t before = clockNanos(CLOCK_MONOTONIC);
    const int64_t raw = clockNanos(CLOCK_MONOTONIC_RAW);
    const int64_t after = clockNanos(CLOCK_MONOTONIC);
    return monotonic + raw - (before + after) / 2;
}

std::mutex output;

void say(const std::string& line) {
    std::lock_guard<std::mutex> hold(output);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    ableton::Link link(120.0);
    link.setTempoCallback([](double bpm) {
        const int64_t at = clockNanos(CLOCK_MONOTONIC);
        char text[64];
        std::snprintf(text, sizeof text, "changed %lld %.6f", static_cast<long long>(at), bpm);
        say(text);
    });
    link.enable(true);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        char text[64];
        if (word == "beat") {
            long long at = 0;
            words >> at;
            const int64_t raw = rawOf(at);
            const auto state = link.captureAppSessionState();
            const double beat = state.beatAtTime(std::chrono::microseconds(raw / 1000), 4.0) +
                                static_cast<double>(raw % 1000) * state.tempo() / 60e9;
            std::snprintf(text, sizeof text, "beat %.9f", beat);
        } else if (word == "tempo") {
            std::snprintf(text, sizeof text, "tempo %.6f", link.captureAppSessionState().tempo());
        } else if (word == "peers") {
            std::snprintf(text, sizeof text, "peers %zu", link.numPeers());
        } else {
            std::snprintf(text, sizeof text, "unknown");
        }
        say(text);
    }
    link.enable(false);
    return 0;
}
