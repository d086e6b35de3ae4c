#pragma once
#include <cstdint>
#include <optional>

struct pollfd;
struct epoll_event;

namespace kv {

// Monotonic time in nanoseconds.
using Nanos = int64_t;

constexpr Nanos kMillisecond = 1'000'000;
constexpr Nanos kSecond = 1'000'000'000;

// The host's monotonic time and the one blocking primitive: waiting for descriptors or a deadline.
class Clock {
  public:
    virtual ~Clock() = default;
    /// Current monotonic time.
    virtual Nanos now() = 0;
    /// Waits until a descriptor is ready or the deadline passes; poll's result, or
    /// kWaitForever when nothing could ever end the wait.
    virtual int waitForEvents(pollfd* fds, int count, std::optional<Nanos> deadline) = 0;
    /// Waits until a descriptor of an epoll set is ready or the deadline passes; epoll's count
    /// of ready descriptors (at most max), or kWaitForever when nothing could ever end the wait
    /// (an empty set, watching false, and no deadline).
    virtual int waitForReady(int epollFd, bool watching, epoll_event* ready, int max,
                             std::optional<Nanos> deadline) = 0;

    /// How long what a wait learnt of the descriptors holds for a wait that would not block:
    /// such a wait then services what is due without looking at them again.
    virtual Nanos pollReuseTime() const { return 0; }

    static constexpr int kWaitForever = -2;
};

// The real clock: CLOCK_MONOTONIC, ppoll and epoll.
class MonotonicClock : public Clock {
  public:
    Nanos now() override;
    int waitForEvents(pollfd* fds, int count, std::optional<Nanos> deadline) override;
    int waitForReady(int epollFd, bool watching, epoll_event* ready, int max,
                     std::optional<Nanos> deadline) override;
    /// A step's few non-blocking waits (the key gate, the cable's flush) follow the wait that
    /// woke for the step within microseconds; a key typed meanwhile is seen at the next one.
    Nanos pollReuseTime() const override { return 200'000; }

  private:
    bool noNanosecondEpoll_ = false;  // a kernel before epoll_pwait2
};

// A clock for tests: time moves only when a wait reaches its deadline, so timed code runs
// without sleeping and gives the same result every time.
class ManualClock : public Clock {
  public:
    Nanos now() override { return now_; }
    int waitForEvents(pollfd* fds, int count, std::optional<Nanos> deadline) override;
    int waitForReady(int epollFd, bool watching, epoll_event* ready, int max,
                     std::optional<Nanos> deadline) override;
    /// Moves time forward by the given amount.
    void advance(Nanos by) { now_ += by; }
    /// Sets the time; it never goes back.
    void setNow(Nanos t) {
        if (t > now_) now_ = t;
    }

  private:
    Nanos now_ = 0;
};

}  // namespace kv
