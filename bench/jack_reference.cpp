// A minimal JACK MIDI client of the same design as Kolvane's JACK output, the reference its
// placement is measured against on the same server in the same run: a main thread that wakes
// a period and 2 ms before each step's due time and puts the step's message with that due time
// (on the server's clock, read as the program reads it) into a ring, and a process callback that
// places each message a period and 2 ms after the frame of its due time (at once, on the period's
// first frame, when that frame has gone by).
//
//   jack_reference PORT STEP_NS STEPS STATUS [GRID_PORT GRID_STATUS]
//       connects its output to PORT and plays STEPS steps STEP_NS apart, each a control change
//       STATUS 7B 00 (all notes off on the channel of STATUS); prints steps=N pushed=N placed=N.
//       GRID_PORT: another client's output whose third message of GRID_STATUS gives the grid:
//       the steps then fall on that client's moments, so that each pair is placed in the same
//       period, where the server's estimate of the frames' moments is the same for both.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/devices/spsc_ring.h"
#include "host/jack/server_clock.h"

namespace {

using Nanos = int64_t;

// A message to place: its due time in the server's microseconds and its three bytes.
struct Record {
    uint64_t dueAt = 0;
    uint8_t bytes[3] = {};
};

struct Reference {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;  // the grid's client, when one is followed
    uint8_t gridStatus = 0;
    int gridSeen = 0;
    std::atomic<int64_t> gridFrame{-1};  // the frame of the grid's third step
    // Set on a period holding a step of each: +1 when the reference's lay after the grid's
    // client's, -1 when before; the main thread moves its moments a little against it.
    std::atomic<int> behind{0};
    kv::SpscRing<Record, 1024> ring;
    std::atomic<int> placed{0};
};

Nanos monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Nanos{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void sleepUntil(Nanos t) {
    timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

// The host's monotonic nanoseconds less the server's microseconds: the tightest pair read back
// to back in the last second, as the program keeps it.
kv::ServerClock serverClock;

Nanos hostMinusJack() {
    const Nanos before = monotonicNow();
    const auto jack = static_cast<uint64_t>(jack_get_time());
    serverClock.take(before, jack, monotonicNow());
    return serverClock.hostMinusServer();
}

jack_nframes_t latencyFrames(jack_client_t* client) {
    return jack_get_buffer_size(client) + jack_get_sample_rate(client) / 500;
}

// How long before its due time a step is queued: a period and 2 ms.
Nanos aheadTime(jack_client_t* client) {
    return Nanos{jack_get_buffer_size(client)} * 1'000'000'000 / jack_get_sample_rate(client) +
           2'000'000;
}

int process(jack_nframes_t frames, void* self) {
    auto* reference = static_cast<Reference*>(self);
    void* buffer = jack_port_get_buffer(reference->out, frames);
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t first = jack_last_frame_time(reference->client);
    // The grid client's step in this period, if any (it is ahead of this one in the graph).
    int64_t gridStep = -1;
    if (reference->in) {
        void* input = jack_port_get_buffer(reference->in, frames);
        const jack_nframes_t count = jack_midi_get_event_count(input);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, input, i) != 0 || event.size == 0) continue;
            if (event.buffer[0] != reference->gridStatus) continue;
            gridStep = event.time;
            // The first step may go out at once, off the grid: the third is on it.
            if (reference->gridFrame.load() < 0 && ++reference->gridSeen >= 3)
                reference->gridFrame = first + event.time;
            break;
        }
    }
    const jack_nframes_t latency = latencyFrames(reference->client);
    jack_nframes_t last = 0;
    while (const Record* record = reference->ring.front()) {
        const jack_nframes_t target =
            jack_time_to_frames(reference->client, record->dueAt) + latency;
        const auto offset = static_cast<int32_t>(target - first);
        if (offset >= static_cast<int32_t>(frames)) break;  // a later period's
        const jack_nframes_t at = offset < 0 ? 0 : static_cast<jack_nframes_t>(offset);
        if (at > last) last = at;
        if (jack_midi_event_write(buffer, last, record->bytes, 3) == 0) ++reference->placed;
        reference->ring.pop();
        if (gridStep >= 0 && static_cast<int64_t>(last) != gridStep)
            reference->behind = static_cast<int64_t>(last) > gridStep ? 1 : -1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr,
                     "usage: jack_reference PORT STEP_NS STEPS STATUS [GRID_PORT GRID_STATUS]\n");
        return 2;
    }
    const std::string port = argv[1];
    const Nanos step = std::atoll(argv[2]);
    const int steps = std::atoi(argv[3]);
    const auto status = static_cast<uint8_t>(std::strtol(argv[4], nullptr, 16));
    Reference reference;
    reference.client = jack_client_open("kvbench-reference", JackNoStartServer, nullptr);
    if (!reference.client) {
        std::fprintf(stderr, "jack_reference: no JACK server\n");
        return 1;
    }
    reference.out =
        jack_port_register(reference.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (argc == 7) {
        reference.in = jack_port_register(reference.client, "grid", JACK_DEFAULT_MIDI_TYPE,
                                          JackPortIsInput, 0);
        reference.gridStatus = static_cast<uint8_t>(std::strtol(argv[6], nullptr, 16));
    }
    jack_set_process_callback(reference.client, process, &reference);
    if (!reference.out || jack_activate(reference.client) != 0 ||
        jack_connect(reference.client, jack_port_name(reference.out), port.c_str()) != 0) {
        std::fprintf(stderr, "jack_reference: cannot connect to %s\n", port.c_str());
        jack_client_close(reference.client);
        return 1;
    }
    if (reference.in &&
        jack_connect(reference.client, argv[5], jack_port_name(reference.in)) != 0) {
        std::fprintf(stderr, "jack_reference: cannot follow %s\n", argv[5]);
        jack_client_close(reference.client);
        return 1;
    }
    // The main thread is scheduled as Kolvane's is: exact timers, the lowest real-time level.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    sched_setscheduler(0, SCHED_FIFO, &priority);
    int pushed = 0;
    const Nanos ahead = aheadTime(reference.client);
    Nanos start = monotonicNow() + 100'000'000;
    if (reference.in) {
        while (reference.gridFrame.load() < 0) usleep(1000);
        // The grid's step was placed a period and 2 ms after its moment.
        const auto placed = static_cast<jack_nframes_t>(reference.gridFrame.load());
        const Nanos due = static_cast<Nanos>(jack_frames_to_time(
                              reference.client, placed - latencyFrames(reference.client))) *
                              1000 +
                          hostMinusJack();
        start = due + ((monotonicNow() + 100'000'000 - due) / step + 1) * step;
    }
    // A grid taken from a placed frame is off the other client's moments by up to a frame,
    // which would decide on which side of a frame's edge each one's steps fall. The moments
    // move by a microsecond a step, against the side its steps lie on, until the pairs share
    // their frames: a phase, not the steps, follows the other client.
    Nanos shift = 0;
    for (int k = 0; k < steps; ++k) {
        if (reference.in) shift -= 1000 * reference.behind.exchange(0);
        const Nanos due = start + k * step + shift;
        sleepUntil(due - ahead);
        hostMinusJack();
        Record record{serverClock.toServer(due), {status, 0x7B, 0x00}};
        if (reference.ring.push(record)) ++pushed;
    }
    usleep(200'000);
    std::printf("steps=%d pushed=%d placed=%d\n", steps, pushed, reference.placed.load());
    jack_client_close(reference.client);
    return 0;
}
