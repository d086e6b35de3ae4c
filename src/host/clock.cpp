#include "host/clock.h"

#include <poll.h>
#include <time.h>

namespace kv {

Nanos MonotonicClock::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

int MonotonicClock::waitForEvents(pollfd* fds, int count, std::optional<Nanos> deadline) {
    if (count == 0 && !deadline) return kWaitForever;
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (deadline) {
        Nanos left = *deadline - now();
        if (left < 0) left = 0;
        timeout.tv_sec = left / kSecond;
        timeout.tv_nsec = left % kSecond;
        timeoutPtr = &timeout;
    }
    return ppoll(fds, static_cast<nfds_t>(count), timeoutPtr, nullptr);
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
