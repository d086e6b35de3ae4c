#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "host/clock.h"
#include "host/event_source.h"

namespace kv {

// What ended a wait.
enum class WakeReason { Serviced, Deadline, Signal, Nothing };

// The one place where the program blocks: a single wait over every event source, with a
// deadline on the monotonic clock. Every wait of the program (for a key, for the next step, for
// MIDI input) is a loop around `wait`, so an idle program uses no CPU. The descriptors are kept
// in an epoll set from one wait to the next (a poll would hang the process on each of them and
// take it off again at every wait, a step's largest cost after its wake-up); the set is made
// again whenever a source is added or removed or a descriptor is not the one it holds.
class EventWait {
  public:
    explicit EventWait(Clock& clock);
    ~EventWait();
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    /// Watches a source from now on.
    void addSource(EventSource* source);
    /// Stops watching a source.
    void removeSource(EventSource* source);
    /// Runs just before the wait would block (the screen is pushed to the terminal there).
    void setBeforeBlock(std::function<void()> hook) { beforeBlock_ = std::move(hook); }

    /// Blocks until a source was serviced or the deadline (absent: none) passed.
    WakeReason wait(std::optional<Nanos> deadline);
    /// Services whatever is ready now, without blocking.
    void pollNow();

    /// The clock the deadlines are taken from.
    Clock& clock() { return clock_; }

  private:
    struct Lists;
    WakeReason waitOnce(std::optional<Nanos> deadline, bool mayBlock);
    bool watchDescriptors(const Lists& lists);
    int waitForDescriptors(Lists& lists, std::optional<Nanos> deadline);

    Clock& clock_;
    std::vector<EventSource*> sources_;
    std::function<void()> beforeBlock_;
    std::optional<Nanos> polledAt_;  // when the descriptors were last looked at
    struct Lists {
        std::vector<pollfd> fds;
        std::vector<EventSource*> owners, serviced;
    };
    Lists lists_;    // the outermost wait's, kept for their room
    int depth_ = 0;  // waits under way: more than one when a service waits

    // The epoll set and the descriptors it holds, each with its owner, in the sources' order;
    // descriptors epoll refuses (a regular file) are always ready, as poll has them.
    int epollFd_ = -1;
    std::vector<pollfd> watched_;
    std::vector<EventSource*> watchedOwners_;
    std::vector<int> alwaysReady_;
    bool sourcesChanged_ = true;
};

}  // namespace kv
