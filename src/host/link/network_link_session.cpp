#include "host/link/network_link_session.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <ableton/Link.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>

namespace kv {

namespace {

// The library keeps its own clock (CLOCK_MONOTONIC_RAW): its peers measure each other on it, and
// another clock given to it is not used throughout. The host's times (CLOCK_MONOTONIC) are moved
// onto it by the clocks' distance now, which changes only by a slewing of the time of day.
Nanos rawMinusMonotonic() {
    timespec before{}, raw{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const auto ns = [](const timespec& t) {
        return static_cast<Nanos>(t.tv_sec) * kSecond + t.tv_nsec;
    };
    return ns(raw) - (ns(before) + ns(after)) / 2;
}

std::chrono::microseconds micros(Nanos time) {
    return std::chrono::microseconds((time + rawMinusMonotonic()) / 1000);
}

Nanos nanos(std::chrono::microseconds time) {
    return static_cast<Nanos>(time.count()) * 1000 - rawMinusMonotonic();
}

// The session over the network. The library's callbacks come on its own thread: they only
// write to an eventfd, which the event wait polls; the listener runs when it is serviced. The
// calls below may wait for a lock of the network thread, so the follower makes them after a
// step's bytes are out, never before.
class NetworkLinkSession : public LinkSession, public EventSource {
  public:
    NetworkLinkSession(EventWait& events, double tempo, int wakeFd)
        : events_(events), wakeFd_(wakeFd), link_(tempo) {
        link_.setNumPeersCallback([this](std::size_t) { wake(); });
        link_.setTempoCallback([this](double) { wake(); });
        link_.setStartStopCallback([this](bool) { wake(); });
        link_.enableStartStopSync(true);
        link_.enable(true);
        events_.addSource(this);
    }

    ~NetworkLinkSession() override {
        events_.removeSource(this);
        link_.enable(false);
        link_.setNumPeersCallback([](std::size_t) {});
        link_.setTempoCallback([](double) {});
        link_.setStartStopCallback([](bool) {});
        close(wakeFd_);
    }

    int peers() override { return static_cast<int>(link_.numPeers()); }
    double tempo() override { return link_.captureAppSessionState().tempo(); }

    void setTempo(double bpm, Nanos at) override {
        auto state = link_.captureAppSessionState();
        state.setTempo(bpm, micros(at));
        link_.commitAppSessionState(state);
    }

    double beatAt(Nanos time, double quantum) override {
        // Microseconds are the library's grain; the fraction of one is kept by the slope.
        auto state = link_.captureAppSessionState();
        const Nanos rawTime = time + rawMinusMonotonic();
        const double beat = state.beatAtTime(std::chrono::microseconds(rawTime / 1000), quantum);
        return beat + static_cast<double>(rawTime % 1000) * state.tempo() / 60e9;
    }

    Nanos timeAt(double beat, double quantum) override {
        auto state = link_.captureAppSessionState();
        const std::chrono::microseconds rough = state.timeAtBeat(beat, quantum);
        // The library rounds to a microsecond; the rest comes from the beat it gives there.
        const double off = beat - state.beatAtTime(rough, quantum);
        return nanos(rough) + static_cast<Nanos>(std::llround(off * 60e9 / state.tempo()));
    }

    bool playing() override { return link_.captureAppSessionState().isPlaying(); }
    Nanos playingChangedAt() override {
        return nanos(link_.captureAppSessionState().timeForIsPlaying());
    }

    void start(Nanos at, double quantum) override {
        auto state = link_.captureAppSessionState();
        state.setIsPlayingAndRequestBeatAtTime(true, micros(at), 0.0, quantum);
        link_.commitAppSessionState(state);
    }

    void stop(Nanos at) override {
        auto state = link_.captureAppSessionState();
        state.setIsPlaying(false, micros(at));
        link_.commitAppSessionState(state);
    }

    void setChangeListener(std::function<void()> listener) override {
        listener_ = std::move(listener);
    }

    int pollFd() const override { return wakeFd_; }

    void service(Nanos, bool readable, bool) override {
        if (!readable) return;
        uint64_t count = 0;
        if (read(wakeFd_, &count, sizeof count) != sizeof count) return;
        if (listener_) listener_();
    }

  private:
    void wake() {
        const uint64_t one = 1;
        // A full counter already wakes the wait; nothing is lost by a failed write.
        [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
    }

    EventWait& events_;
    int wakeFd_;
    std::function<void()> listener_;
    ableton::Link link_;  // last: its thread stops before the rest goes
};

}  // namespace

std::unique_ptr<LinkSession> joinNetworkLinkSession(EventWait& events, double tempo,
                                                    std::string& error) {
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = std::string("cannot join the Link session: ") + std::strerror(errno);
        return nullptr;
    }
    try {
        return std::make_unique<NetworkLinkSession>(events, tempo, wakeFd);
    } catch (const std::exception& failure) {
        close(wakeFd);
        error = std::string("cannot join the Link session: ") + failure.what();
        return nullptr;
    }
}

}  // namespace kv
