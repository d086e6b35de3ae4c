// The JACK transport's start latency in periods, on the running server (JACK_DEFAULT_SERVER):
// leading, from Kolvane's start to the first period in which the transport rolls; following,
// from another client's start to Kolvane's first step. Both on the program's own clock.
//
//   jack_start RUNS
//       lead_median=X lead_max=X follow_median=X follow_max=X

#include <jack/jack.h>
#include <jack/transport.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/devices/midi_device.h"
#include "host/event_wait.h"
#include "host/jack/jack_transport_client.h"
#include "midi/jack_sync.h"
#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"

namespace {

using kv::Nanos;

// Times transport starts in two rounds, each on a fresh Rig, and expresses every delay in JACK
// periods. The first round starts the local transport and waits for the server's to roll; the
// second has a separate JACK client start the server's transport and waits for the local one's
// first step. Both depend on runUntil, which keeps the Rig's event wait running while a condition
// is polled. MIDI output goes to a device that accepts and discards it, so no real cable is
// needed.
class NullDevice : public kv::MidiDevice {
  public:
    bool open(std::string&) override { return true; }
    void close() override {}
    bool send(const kv::MidiMessage&, std::optional<Nanos>) override { return true; }
    std::string describe() const override { return "null"; }
    bool hasInput() const override { return false; }
    int pollFd() const override { return -1; }
    void service(Nanos, bool, bool) override {}
};

// The time the first step of a start sounded.
class FirstStep : public kv::TransportObserver {
  public:
    explicit FirstStep(kv::Clock& clock) : clock_(clock) {}
    // Empty until a step is announced; the caller resets it before each run, and later steps leave
    // it alone.
    std::optional<Nanos> at;
    void stepAboutToSound(kv::TransportState, const kv::TransportPosition&) override {
        if (!at) at = clock_.now();
    }

  private:
    kv::Clock& clock_;
};

// Member order matters: each member is built from references to earlier ones, and destruction runs
// in reverse.
struct Rig {
    kv::MonotonicClock clock;
    kv::EventWait events{clock};
    NullDevice device;
    kv::MpuPort mpu{events, device};
    kv::TempoClock tempo{clock};
    kv::SongDocument document;
    kv::Transport transport{events, mpu, tempo, document};
    kv::JackServerTransport jack{clock};

    Rig() {
        const int line = mpu.detectIrq(kv::MpuPort::kBasePort);
        mpu.install(kv::MpuPort::kBasePort, line);
        tempo.setTempo(document, 120);
        document.quantization = 4;
    }
    template <typename Condition>
    bool runUntil(Condition condition, Nanos within) {
        const Nanos end = clock.now() + within;
        // Each wait gets a deadline at most 1 ms away, so a condition that changes without waking
        // the event wait is still noticed. A condition that is always false makes this a pause
        // during which events are still served.
        while (!condition() && clock.now() < end)
            events.wait(std::min(end, clock.now() + kv::kMillisecond));
        // Asked once more, so a condition that came true during the last wait counts as met.
        return condition();
    }
};

// Sorts its own copy. An even count gives the upper middle value: of 10 runs, index 5, the sixth
// smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<double> lead, follow;
    std::string error;
    {
        Rig rig;
        if (!rig.jack.open(true, error)) {
            std::fprintf(stderr, "jack_start: %s\n", error.c_str());
            return 1;
        }
        // Declared after the rig, so it is destroyed before the members it was given.
        kv::JackSync sync(rig.events, rig.jack, rig.tempo, rig.transport, rig.document,
                          kv::JackSync::Mode::Lead);
        rig.runUntil([&] { return rig.jack.state().known; }, kv::kSecond);
        for (int i = 0; i < runs; ++i) {
            // Read before the call, so the time playPattern itself takes is counted.
            const Nanos asked = rig.clock.now();
            rig.transport.playPattern();
            if (!rig.runUntil([&] { return rig.jack.state().rolling; }, 2 * kv::kSecond)) {
                std::fprintf(stderr, "jack_start: the transport did not roll\n");
                return 1;
            }
            const kv::JackTransportClient::State state = rig.jack.state();
            // Multiplied before dividing to keep precision: 1024 frames at 48000 Hz give
            // 21,333,333 ns, so a delay of 32 ms counts as 1.5 periods.
            const Nanos period = static_cast<Nanos>(state.periodFrames) * kv::kSecond / state.rate;
            // Uses the time carried in the state, not the moment the poll noticed it.
            lead.push_back(static_cast<double>(state.at - asked) / static_cast<double>(period));
            rig.runUntil([] { return false; }, 100 * kv::kMillisecond);
            rig.transport.stop();
            // The next run must not begin while the server still rolls, or its wait for rolling
            // would succeed at once.
            rig.runUntil([&] { return !rig.jack.state().rolling; }, 2 * kv::kSecond);
            rig.runUntil([] { return false; }, 50 * kv::kMillisecond);
        }
    }
    {
        Rig rig;
        if (!rig.jack.open(false, error)) {
            std::fprintf(stderr, "jack_start: %s\n", error.c_str());
            return 1;
        }
        // This client registers no ports and is never activated; it only issues transport
        // commands.
        jack_client_t* other =
            jack_client_open("kolvane-bench-starter", JackNoStartServer, nullptr);
        if (!other) {
            std::fprintf(stderr, "jack_start: no second client\n");
            return 1;
        }
        kv::JackSync sync(rig.events, rig.jack, rig.tempo, rig.transport, rig.document,
                          kv::JackSync::Mode::Follow);
        FirstStep first(rig.clock);
        rig.transport.addObserver(&first);
        rig.runUntil([&] { return rig.jack.state().known; }, kv::kSecond);
        for (int i = 0; i < runs; ++i) {
            // Without this, the previous run's time would end the wait immediately.
            first.at.reset();
            const Nanos asked = rig.clock.now();
            jack_transport_start(other);
            if (!rig.runUntil([&] { return first.at.has_value(); }, 2 * kv::kSecond)) {
                std::fprintf(stderr, "jack_start: Kolvane did not start\n");
                return 1;
            }
            const kv::JackTransportClient::State state = rig.jack.state();
            const Nanos period = static_cast<Nanos>(state.periodFrames) * kv::kSecond / state.rate;
            follow.push_back(static_cast<double>(*first.at - asked) / static_cast<double>(period));
            rig.runUntil([] { return false; }, 100 * kv::kMillisecond);
            jack_transport_stop(other);
            rig.runUntil([&] { return !rig.transport.running(); }, 2 * kv::kSecond);
            // Stopping keeps the position, so the transport is returned to frame 0 for the next
            // run to start from the same place.
            jack_transport_locate(other, 0);
            rig.runUntil([] { return false; }, 50 * kv::kMillisecond);
        }
        // The transport was given a pointer to this local, which is destroyed before the rig.
        rig.transport.removeObserver(&first);
        jack_client_close(other);
    }
    std::printf("lead_median=%.3f lead_max=%.3f follow_median=%.3f follow_max=%.3f\n", median(lead),
                *std::max_element(lead.begin(), lead.end()), median(follow),
                *std::max_element(follow.begin(), follow.end()));
    return 0;
}
