#include "host/clock.h"

#include <poll.h>
#include <sys/epoll.h>
#include <time.h>

#include <cerrno>

namespace kv {

Nanos MonotonicClock::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

namespace {
// The time left until a deadline, for the waits that take it so; null: no deadline.
timespec* timeLeft(MonotonicClock& clock, std::optional<Nanos> deadline, timespec& left) {
    if (!deadline) return nullptr;
    const Nanos now = clock.now();
    const Nanos span = *deadline > now ? *deadline - now : 0;
    left.tv_sec = static_cast<time_t>(span / kSecond);
    left.tv_nsec = static_cast<long>(span % kSecond);
    return &left;
}
}  // namespace

int MonotonicClock::waitForEvents(pollfd* fds, int count, std::optional<Nanos> deadline) {
    if (count == 0 && !deadline) return kWaitForever;
    timespec left{};
    return ppoll(fds, static_cast<nfds_t>(count), timeLeft(*this, deadline, left), nullptr);
}

int MonotonicClock::waitForReady(int epollFd, bool watching, epoll_event* ready, int max,
                                 std::optional<Nanos> deadline) {
    if (!watching && !deadline) return kWaitForever;
    timespec left{};
    timespec* timeout = timeLeft(*this, deadline, left);
    if (!noNanosecondEpoll_) {
        const int count = epoll_pwait2(epollFd, ready, max, timeout, nullptr);
        if (count >= 0 || (errno != ENOSYS && errno != EPERM)) return count;
        noNanosecondEpoll_ = true;
    }
    // Without it, epoll's own time-out is in milliseconds: wait on the set's descriptor instead.
    pollfd set{epollFd, POLLIN, 0};
    const int woken = ppoll(&set, 1, timeout, nullptr);
    return woken <= 0 ? woken : epoll_wait(epollFd, ready, max, 0);
}

int ManualClock::waitForReady(int epollFd, bool watching, epoll_event* ready, int max,
                              std::optional<Nanos> deadline) {
    // As waitForEvents: the descriptors are real, the time is simulated.
    const int count = watching ? epoll_wait(epollFd, ready, max, 0) : 0;
    if (count != 0) return count;
    if (!deadline) return kWaitForever;
    setNow(*deadline);
    return 0;
}

int ManualClock::waitForEvents(pollfd* fds, int count, std::optional<Nanos> deadline) {
    // Real descriptors (a socket pair in a test) still count; only time is simulated.
    int ready = count > 0 ? poll(fds, static_cast<nfds_t>(count), 0) : 0;
    if (ready != 0) return ready;
    if (!deadline) return kWaitForever;
    setNow(*deadline);
    return 0;
}

}  // namespace kv
