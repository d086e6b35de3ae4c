#include "host/event_wait.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kv {

namespace {
constexpr int kMostReady = 16;  // descriptors taken from one wait; the rest stay ready
}  // namespace

EventWait::EventWait(Clock& clock) : clock_(clock) {}

EventWait::~EventWait() {
    if (epollFd_ >= 0) ::close(epollFd_);
}

void EventWait::addSource(EventSource* source) {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
        sources_.push_back(source);
    // Also when it was already there: it may have opened its descriptor anew.
    sourcesChanged_ = true;
}

void EventWait::removeSource(EventSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
    sourcesChanged_ = true;
}

bool EventWait::watchDescriptors(const Lists& lists) {
    if (!sourcesChanged_ && epollFd_ >= 0 && lists.owners == watchedOwners_ &&
        std::equal(lists.fds.begin(), lists.fds.end(), watched_.begin(), watched_.end(),
                   [](const pollfd& a, const pollfd& b) { return a.fd == b.fd; }))
        return true;
    // A new set rather than changes to the old one: a descriptor closed and opened again under
    // its number has left the old set by itself, and taking it out again could take another.
    if (epollFd_ >= 0) ::close(epollFd_);
    watched_.clear();
    watchedOwners_.clear();
    alwaysReady_.clear();
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) return false;
    for (size_t i = 0; i < lists.fds.size(); ++i) {
        const int fd = lists.fds[i].fd;
        epoll_event wanted{};
        wanted.events = EPOLLIN;
        wanted.data.fd = fd;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &wanted) != 0 && errno != EEXIST) {
            if (errno != EPERM) {
                // A descriptor that is not open (poll tells its source so) or no room: poll.
                ::close(epollFd_);
                epollFd_ = -1;
                return false;
            }
            alwaysReady_.push_back(fd);
        }
    }
    watched_ = lists.fds;
    watchedOwners_ = lists.owners;
    sourcesChanged_ = false;
    return true;
}

int EventWait::waitForDescriptors(Lists& lists, std::optional<Nanos> deadline) {
    std::vector<pollfd>& fds = lists.fds;
    if (!watchDescriptors(lists))
        return clock_.waitForEvents(fds.data(), static_cast<int>(fds.size()), deadline);
    if (!alwaysReady_.empty()) deadline = clock_.now();
    epoll_event ready[kMostReady];
    const int count = clock_.waitForReady(epollFd_, watched_.size() > alwaysReady_.size(), ready,
                                          kMostReady, deadline);
    if (count < 0 && alwaysReady_.empty()) return count;
    int readyFds = 0;
    for (pollfd& entry : fds) {
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd != entry.fd) continue;
            const uint32_t events = ready[i].events;
            entry.revents = static_cast<short>((events & EPOLLIN ? POLLIN : 0) |
                                               (events & EPOLLHUP ? POLLHUP : 0) |
                                               (events & EPOLLERR ? POLLERR : 0));
        }
        if (std::find(alwaysReady_.begin(), alwaysReady_.end(), entry.fd) != alwaysReady_.end())
            entry.revents |= POLLIN;
        if (entry.revents != 0) ++readyFds;
    }
    return readyFds;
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
        ready = waitForDescriptors(lists, effective);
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
