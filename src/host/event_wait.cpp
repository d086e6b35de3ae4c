#include "host/event_wait.h"

#include <poll.h>

#include <algorithm>

namespace kv {

EventWait::EventWait(Clock& clock) : clock_(clock) {}

EventWait::~EventWait() = default;

void EventWait::addSource(EventSource* source) {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
        sources_.push_back(source);
}

void EventWait::removeSource(EventSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

WakeReason EventWait::wait(std::optional<Nanos> deadline) {
    return waitOnce(deadline, true);
}

void EventWait::pollNow() {
    waitOnce(clock_.now(), false);
}

WakeReason EventWait::waitOnce(std::optional<Nanos> deadline, bool mayBlock) {
    // The outermost wait keeps its lists from one wait to the next, so a step allocates nothing;
    // a wait from within a service (which would overwrite them) has lists of its own.
    Lists own;
    Lists& lists = depth_ == 0 ? lists_ : own;
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
    } inside(depth_);
    std::vector<pollfd>& fds = lists.fds;
    std::vector<EventSource*>& owners = lists.owners;
    fds.clear();
    owners.clear();

    std::optional<Nanos> effective = deadline;
    for (EventSource* s : sources_) {
        if (auto t = s->wakeTime()) effective = effective ? std::min(*effective, *t) : *t;
    }
    for (EventSource* s : sources_) {
        int fd = s->pollFd();
        if (fd < 0) continue;
        fds.push_back(pollfd{fd, POLLIN, 0});
        owners.push_back(s);
    }
    Nanos now = clock_.now();
    if (!mayBlock) effective = now;
    if (beforeBlock_ && (!effective || *effective > now)) beforeBlock_();

    // A wait that would not block, just after one that looked at the descriptors, services what
    // is due without a system call.
    const bool reuse =
        effective && *effective <= now && polledAt_ && now - *polledAt_ < clock_.pollReuseTime();
    int ready = 0;
    if (!reuse) {
        ready = clock_.waitForEvents(fds.data(), static_cast<int>(fds.size()), effective);
        polledAt_ = clock_.now();
    }
    if (ready == Clock::kWaitForever) return WakeReason::Nothing;
    if (ready < 0) return WakeReason::Signal;  // EINTR: a wake-up like any other

    if (!reuse) now = *polledAt_;
    bool serviced = false;
    // Copy: servicing may add or remove sources.
    std::vector<EventSource*>& all = lists.serviced;
    all = sources_;
    for (EventSource* s : all) {
        bool readable = false, hungUp = false;
        for (size_t i = 0; i < owners.size(); ++i) {
            if (owners[i] != s) continue;
            readable = fds[i].revents & POLLIN;
            hungUp = fds[i].revents & (POLLHUP | POLLERR | POLLNVAL);
        }
        auto t = s->wakeTime();
        bool due = t && *t <= now;
        if (readable || hungUp || due) {
            s->service(now, readable, hungUp);
            serviced = true;
        }
    }
    if (serviced) return WakeReason::Serviced;
    return WakeReason::Deadline;
}

}  // namespace kv
