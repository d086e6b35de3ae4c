/*
 * Follows the JACK transport from the server's process callback and, when leading, answers its
 * timebase callback with the bar, beat and tick worked out from the last published timeline. Two
 * values cross between threads under lock_: state_ outwards and timeline_ inwards. The callbacks
 * only try the lock and fall back on their own copies, seen_ and published_, while the program's
 * side waits for it. A change or a shutdown writes to an eventfd, and service() then empties it
 * and tells the listener.
 */
#include "host/jack/jack_transport_client.h"

#include <jack/jack.h>
#include <jack/transport.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "host/library_log.h"

namespace kv {

namespace {
constexpr const char* kClientName = "Kolvane-transport";
constexpr int kBeatsPerBar = 4;
constexpr double kTicksPerBeat = 1920;

std::string because() {
    std::string reason = takeLibraryError();
    return reason.empty() ? std::string() : " (" + reason + ")";
}
}  // namespace

JackServerTransport::JackServerTransport(Clock& clock) : clock_(clock) {}

JackServerTransport::~JackServerTransport() {
    close();
}

bool JackServerTransport::open(bool lead, std::string& error) {
    close();
    routeJackLogs();
    clearLibraryError();
    jack_status_t status{};
    // JackNoStartServer makes this fail when no server runs, instead of launching one.
    client_ = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client_) {
        // No server says it all; the library's last complaint then is about its own shutdown.
        error = (status & JackServerFailed) ? std::string("no JACK server is running")
                                            : "cannot become a JACK client" + because();
        clearLibraryError();
        return false;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        error = "cannot make the JACK transport's wake-up";
        close();
        return false;
    }
    // The offset between the program's clock and JACK's, from the closest of a few readings.
    Nanos best = -1;
    // JACK's reading is taken to fall midway between the two clock readings, so the narrowest pair
    // bounds the error best. With before 5,000,000 ns, after 5,000,400 ns and JACK at 3,000 µs,
    // the offset is 5,000,200 - 3,000,000 = 2,000,200 ns.
    for (int i = 0; i < 8; ++i) {
        const Nanos before = clock_.now();
        const jack_time_t jack = jack_get_time();
        const Nanos after = clock_.now();
        if (best < 0 || after - before < best) {
            best = after - before;
            offset_ = before + (after - before) / 2 - static_cast<Nanos>(jack) * 1000;
        }
    }
    // Everything the callbacks read is set before activation, because process() can run as soon as
    // jack_activate is called.
    lead_ = lead;
    gone_ = false;
    seen_ = State{};
    state_ = State{};
    jack_set_process_callback(client_, onProcess, this);
    jack_on_shutdown(client_, onShutdown, this);
    // The 0 asks unconditionally: this client takes over from a timebase master already there.
    if (lead &&
        jack_set_timebase_callback(
            client_, 0, reinterpret_cast<JackTimebaseCallback>(&JackServerTransport::onTimebase),
            this) != 0) {
        error = "cannot become the JACK timebase master" + because();
        close();
        return false;
    }
    if (jack_activate(client_) != 0) {
        error = "cannot start the JACK transport client" + because();
        close();
        return false;
    }
    return true;
}

void JackServerTransport::close() {
    if (client_) {
        // Once the server is gone there is nothing to release or deactivate, but the client handle
        // must still be closed.
        if (!gone_) {
            if (lead_) jack_release_timebase(client_);
            jack_deactivate(client_);
        }
        jack_client_close(client_);
        client_ = nullptr;
    }
    // The eventfd goes after the client, since the callbacks write to it for as long as the client
    // lives.
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

JackTransportClient::State JackServerTransport::state() const {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
}

void JackServerTransport::start() {
    if (client_ && !gone_) jack_transport_start(client_);
}

void JackServerTransport::stop() {
    if (client_ && !gone_) jack_transport_stop(client_);
}

void JackServerTransport::locate(uint64_t frame) {
    if (client_ && !gone_) jack_transport_locate(client_, static_cast<jack_nframes_t>(frame));
}

// One timeline serves many periods: timebase() carries it forward from its `at` by its tempo, so a
// new one is needed only when playing departs from that.
void JackServerTransport::publish(const Timeline& timeline) {
    std::lock_guard<std::mutex> hold(lock_);
    timeline_ = timeline;
}

void JackServerTransport::service(Nanos, bool, bool) {
    uint64_t count;
    // A read resets the eventfd's counter, so several wakes merge into one notice; the next read
    // fails at once because the descriptor is non-blocking, which ends the loop.
    while (wakeFd_ >= 0 && read(wakeFd_, &count, sizeof count) > 0) {
    }
    changed();
}

void JackServerTransport::wake() {
    uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;  // a full counter already wakes the wait
}

Nanos JackServerTransport::fromJackTime(uint64_t micros) const {
    return static_cast<Nanos>(micros) * 1000 + offset_.load(std::memory_order_relaxed);
}

int JackServerTransport::onProcess(uint32_t frames, void* self) {
    static_cast<JackServerTransport*>(self)->process(frames);
    return 0;
}

void JackServerTransport::onShutdown(void* self) {
    auto* client = static_cast<JackServerTransport*>(self);
    client->gone_ = true;
    client->wake();
}

void JackServerTransport::onTimebase(int, uint32_t frames, void* position, int, void* self) {
    static_cast<JackServerTransport*>(self)->timebase(frames, position);
}

// The server's thread: no waiting, no allocation.
void JackServerTransport::process(uint32_t frames) {
    jack_position_t position{};
    const jack_transport_state_t transport = jack_transport_query(client_, &position);
    State now;
    now.known = true;
    now.rolling = transport == JackTransportRolling;
    now.frame = position.frame;
    // The period's start: the server's own stamp, else the cycle's times.
    jack_time_t start = position.usecs;
    jack_nframes_t cycleFrame;
    jack_time_t cycleStart, nextStart;
    float periodMicros;
    if (jack_get_cycle_times(client_, &cycleFrame, &cycleStart, &nextStart, &periodMicros) == 0)
        start = cycleStart;
    now.at = fromJackTime(start);
    now.rate = position.frame_rate;
    now.periodFrames = frames;
    now.bbt = (position.valid & JackPositionBBT) != 0 && position.ticks_per_beat > 0;
    if (now.bbt) {
        now.bpm = position.beats_per_minute;
        // Bars and beats count from 1, ticks from 0: bar 3, beat 2, tick 960 of 1920 in 4/4 gives
        // 8 + 1 + 0.5 = 9.5 beats.
        now.beats = (position.bar - 1) * static_cast<double>(position.beats_per_bar) +
                    (position.beat - 1) + position.tick / position.ticks_per_beat;
    }
    // A rolling transport should advance by exactly the last period: from frame 48000 with 256
    // frames, 48256 is expected and another frame counts as a jump. A stopped one should stay
    // where it was.
    const uint64_t expected = seen_.frame + (seen_.rolling ? seen_.periodFrames : 0);
    const bool jumped = seen_.known && now.frame != expected;
    const bool changed = !seen_.known || jumped || now.rolling != seen_.rolling ||
                         now.bbt != seen_.bbt || std::fabs(now.bpm - seen_.bpm) > 1e-6;
    now.changes = seen_.changes + (changed ? 1 : 0);
    now.jumps = seen_.jumps + (jumped ? 1 : 0);
    seen_ = now;
    // The debt outlives this period: if state() or publish() holds the lock now, a later period
    // hands over the state and wakes the listener, so no change goes unannounced. Waking only
    // after the copy lets the listener find the new state.
    wakeOwed_ |= changed;
    if (lock_.try_lock()) {
        state_ = seen_;
        lock_.unlock();
        if (wakeOwed_) wake();
        wakeOwed_ = false;
    }
}

void JackServerTransport::timebase(uint32_t, void* raw) {
    auto* position = static_cast<jack_position_t*>(raw);
    // When the lock is taken, the timeline of an earlier period is carried on instead.
    if (lock_.try_lock()) {
        published_ = timeline_;
        lock_.unlock();
    }
    // The position is that of the next period: its frame, at the next period's start.
    jack_nframes_t cycleFrame;
    jack_time_t cycleStart, nextStart;
    float periodMicros;
    Nanos at = clock_.now();
    if (jack_get_cycle_times(client_, &cycleFrame, &cycleStart, &nextStart, &periodMicros) == 0)
        at = fromJackTime(nextStart);
    const double bpm = published_.bpm > 0 ? published_.bpm : 120;
    double beats;
    // Playing, the beat comes from the time elapsed since the timeline's `at`; stopped, from the
    // transport frame alone: frame 96000 at 48000 a second and 120 bpm is beat 4.
    if (published_.playing)
        beats = published_.beats + static_cast<double>(at - published_.at) * bpm / (60.0 * kSecond);
    else
        beats = position->frame_rate
                    ? static_cast<double>(position->frame) / position->frame_rate * bpm / 60
                    : 0;
    if (beats < 0) beats = 0;
    // Bars of the lengths the program plays: past the one under way, more of its length.
    const bool bars = published_.playing && published_.beatsPerBar > 0;
    const double beatsPerBar = bars ? published_.beatsPerBar : kBeatsPerBar;
    const double barBeats = bars ? published_.barBeats : 0;
    // Counts whole bars since the one under way began. With bar 2 begun at beat 8, 3 beats a bar
    // and beats at 12.5, one bar has passed: barStart is 11, bar is 3 and inBar is 1.5, sent as
    // bar 4, beat 2, tick 960. A beat before the bar's start is held at that start.
    const double after = std::max(0.0, std::floor((beats - barBeats) / beatsPerBar));
    const double barStart = barBeats + after * beatsPerBar;
    const double bar = (bars ? static_cast<double>(published_.bar) : 0) + after;
    const double inBar = std::max(0.0, beats - barStart);
    position->valid = JackPositionBBT;
    position->beats_per_bar = static_cast<float>(beatsPerBar);
    position->beat_type = 4;
    position->ticks_per_beat = kTicksPerBeat;
    position->beats_per_minute = bpm;
    position->bar = static_cast<int32_t>(bar) + 1;
    position->beat = static_cast<int32_t>(std::floor(inBar)) + 1;
    position->tick = static_cast<int32_t>((inBar - std::floor(inBar)) * kTicksPerBeat);
    position->bar_start_tick = barStart * kTicksPerBeat;
}

}  // namespace kv
