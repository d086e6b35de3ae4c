// The floor of what playing costs: a bare timer loop that sleeps to each step's time on the
// monotonic clock and writes the bytes the program writes for a step of the every-cell pattern
// (all notes off, note-on status, a key and velocity for each of the 25 rows, the closing pair)
// to the same kind of cable, at the same scheduling priority. It uses none of the program's code.
//
//   bare_loop PATH SECONDS [TEMPO] [QUANTIZATION] [TERMINAL TEXT]
//
// PATH is a Unix socket (connected to) or a terminal (put in raw mode), as raw:PATH is. With
// TERMINAL and TEXT, each step also writes TEXT to the terminal TERMINAL, as the program draws
// its step (the playback cursor's move, the live mark): the floor of playing and showing it.
// Prints the CPU time it used (utime+stime and the scheduler's exact figure, in nanoseconds) and
// the steps it sent.

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kRows = 25, kFirstKey = 35, kVelocity = 100, kChannel = 10, kClosingKey = 34;
constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int kTicksPerBeat = 32;

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * kSecondNs + t.tv_nsec;
}

int openCable(const char* path) {
    struct stat info {};
    if (stat(path, &info) == 0 && S_ISSOCK(info.st_mode)) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return -1;
        return fd;
    }
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios attributes{};
    if (fd >= 0 && tcgetattr(fd, &attributes) == 0) {
        cfmakeraw(&attributes);
        tcsetattr(fd, TCSANOW, &attributes);
    }
    return fd;
}

// The scheduler's CPU time of this process, from /proc (nanoseconds), or -1.
int64_t scheduledNs() {
    FILE* f = std::fopen("/proc/self/schedstat", "r");
    if (f == nullptr) return -1;
    long long ns = -1;
    if (std::fscanf(f, "%lld", &ns) != 1) ns = -1;
    std::fclose(f);
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PATH SECONDS [TEMPO] [QUANTIZATION] [TERMINAL TEXT]\n",
                     argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const int tempo = argc > 3 ? std::atoi(argv[3]) : 120;
    const int quantization = argc > 4 ? std::atoi(argv[4]) : 16;
    if (tempo <= 0 ||
        (quantization != 2 && quantization != 4 && quantization != 8 && quantization != 16)) {
        std::fprintf(stderr, "bad tempo or quantization\n");
        return 2;
    }
    // The program's timing priority: exact timers, the lowest real-time level.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority);

    const int fd = openCable(argv[1]);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const char* drawn = argc > 6 ? argv[6] : nullptr;
    const size_t drawnLength = drawn ? std::strlen(drawn) : 0;
    const int terminal = drawn ? open(argv[5], O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (drawn && terminal < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[5], std::strerror(errno));
        return 1;
    }
    uint8_t step[4 + 2 * kRows + 2];
    size_t length = 0;
    step[length++] = 0xB0 | (kChannel - 1);
    step[length++] = 123;  // all notes off
    step[length++] = 0;
    step[length++] = 0x90 | (kChannel - 1);
    for (int row = 0; row < kRows; ++row) {
        step[length++] = static_cast<uint8_t>(kFirstKey + row);
        step[length++] = kVelocity;
    }
    step[length++] = kClosingKey;
    step[length++] = 0;

    // A step is 32 / quantization of the 32 ticks a beat has (1/64: 2 ticks).
    const int64_t tickNs = 60 * kSecondNs / tempo / kTicksPerBeat;
    const int64_t stepNs = tickNs * (kTicksPerBeat / quantization);
    struct stat info {};
    const bool isSocket = fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
    const int64_t cpuStart = scheduledNs();
    const int64_t start = nowNs();
    const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
    int steps = 0;
    for (int64_t due = start; due < end; due += stepNs) {
        timespec at{static_cast<time_t>(due / kSecondNs), static_cast<long>(due % kSecondNs)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        const ssize_t written =
            isSocket ? send(fd, step, length, MSG_NOSIGNAL) : write(fd, step, length);
        if (written != static_cast<ssize_t>(length)) {
            std::fprintf(stderr, "the cable took %zd of %zu bytes\n", written, length);
            return 1;
        }
        if (drawn && write(terminal, drawn, drawnLength) != static_cast<ssize_t>(drawnLength)) {
            std::fprintf(stderr, "the terminal took less than %zu bytes\n", drawnLength);
            return 1;
        }
        ++steps;
    }
    const int64_t cpuEnd = scheduledNs();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const int64_t ticked = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * kSecondNs +
                           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000;
    std::printf("%lld %lld %d %lld\n", static_cast<long long>(ticked),
                static_cast<long long>(cpuEnd - cpuStart), steps,
                static_cast<long long>(nowNs() - start));
    close(fd);
    if (terminal >= 0) close(terminal);
    return 0;
}
