// The latency of the MIDI cables the benchmarks use, without the program: a writer sends one
// byte at every step time (1/64 at 120 BPM) into a pseudo-terminal or a Unix socket pair, and
// a reader timestamps its arrival. Both run at real-time priority when they may.
//
//   cable_latency pty|socket COUNT      prints p50 p99 max in microseconds

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

constexpr int64_t kStep = 31'250'000;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s pty|socket COUNT\n", argv[0]);
        return 2;
    }
    const bool pty = std::strcmp(argv[1], "pty") == 0;
    const int count = std::atoi(argv[2]);
    int reader = -1, writer = -1;
    if (pty) {
        if (openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0) return 1;
        termios modes{};
        tcgetattr(writer, &modes);
        cfmakeraw(&modes);
        tcsetattr(writer, TCSANOW, &modes);
    } else {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;
        reader = pair[0];
        writer = pair[1];
    }
    sched_param priority{};
    priority.sched_priority = 50;
    sched_setscheduler(0, SCHED_FIFO, &priority);  // inherited by the writer; optional

    const int64_t start = now() + 100'000'000;
    pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < count; ++i) {
            int64_t due = start + i * kStep;
            timespec deadline{static_cast<time_t>(due / 1'000'000'000), due % 1'000'000'000};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
            int64_t sent = now();
            if (write(writer, &sent, sizeof sent) != sizeof sent) _exit(1);
        }
        _exit(0);
    }
    std::vector<int64_t> latency;
    for (int i = 0; i < count; ++i) {
        int64_t sent = 0;
        size_t got = 0;
        while (got < sizeof sent) {
            ssize_t n = read(reader, reinterpret_cast<char*>(&sent) + got, sizeof sent - got);
            if (n <= 0) return 1;
            got += static_cast<size_t>(n);
        }
        latency.push_back(now() - sent);
    }
    waitpid(child, nullptr, 0);
    std::sort(latency.begin(), latency.end());
    auto at = [&](double q) {
        size_t i = static_cast<size_t>(q * static_cast<double>(latency.size()));
        return static_cast<double>(latency[std::min(i, latency.size() - 1)]) / 1000.0;
    };
    std::printf("%.1f %.1f %.1f\n", at(0.5), at(0.99), at(1.0));
    return 0;
}
