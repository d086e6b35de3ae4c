// Plays a pattern with every cell set through the program's own playback loop to a raw MIDI
// device for a number of seconds, with the waits either blocking in the event wait (as the
// program does) or busy-polling the clock (as the original did).
//
//   playback_loop raw:PATH SECONDS sleep|spin [TEMPO] [QUANTIZATION]

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/playback_view.h"
#include "host/clock.h"
#include "host/devices/raw_midi_device.h"
#include "host/event_wait.h"
#include "host/terminal/terminal.h"
#include "host/timing_priority.h"
#include "midi/mpu_port.h"
#include "midi/playback.h"
#include "midi/tempo_clock.h"
#include "ui/console_screen.h"

namespace {

// The original's way of waiting: spin on the clock until the deadline, then look at the
// descriptors once. Never blocks.
class SpinningClock : public kv::MonotonicClock {
  public:
    int waitForEvents(pollfd* fds, int count, std::optional<kv::Nanos> deadline) override {
        for (;;) {
            if (deadline) {
                while (now() < *deadline) {
                }
            }
            int ready = poll(fds, static_cast<nfds_t>(count), 0);
            if (ready != 0 || deadline) return ready;
        }
    }
};

// A keyboard on which the key that ends playback is pressed at a fixed time.
class StopTerminal : public kv::Terminal {
  public:
    StopTerminal(kv::Clock& clock, kv::Nanos stopAt) : clock_(clock), stopAt_(stopAt) {}
    void present(const kv::ScreenImage&) override {}
    bool keyReady() const override { return clock_.now() >= stopAt_ && !taken_; }
    kv::KeyCode takeKey() override {
        taken_ = true;
        return kv::makeKey(kv::scan::Space, ' ');
    }
    void discardTypedAhead() override {}
    void beep() override {}
    bool gone() const override { return false; }
    void restore() override {}
    int pollFd() const override { return -1; }
    std::optional<kv::Nanos> wakeTime() const override { return stopAt_; }
    void service(kv::Nanos, bool, bool) override {}

  private:
    kv::Clock& clock_;
    kv::Nanos stopAt_;
    bool taken_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strncmp(argv[1], "raw:", 4) != 0) {
        std::fprintf(stderr, "usage: %s raw:PATH SECONDS sleep|spin [TEMPO] [QUANTIZATION]\n",
                     argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const bool spin = std::strcmp(argv[3], "spin") == 0;
    // The sleeping loop asks for what the program asks for; a spinning one at real-time
    // priority would take its core from everything else.
    if (!spin) kv::raiseTimingPriority();
    kv::MonotonicClock sleeping;
    SpinningClock spinning;
    kv::Clock& clock = spin ? static_cast<kv::Clock&>(spinning) : sleeping;

    kv::SongDocument document;
    document.tempo = static_cast<int16_t>(argc > 4 ? std::atoi(argv[4]) : 120);
    document.quantization = static_cast<int16_t>(argc > 5 ? std::atoi(argv[5]) : 16);
    document.channel = 10;
    for (int row = 0; row < kv::kRows; ++row) {
        document.instruments[row].key = static_cast<int16_t>(35 + row);
        for (int step = 0; step < kv::kSteps; ++step) document.patterns[0][row][step] = 100;
    }

    kv::EventWait events(clock);
    StopTerminal terminal(clock, clock.now() + static_cast<kv::Nanos>(seconds * 1e9));
    events.addSource(&terminal);
    kv::ConsoleScreen console(terminal, events);
    kv::RawMidiDevice device(argv[1] + 4, clock);
    kv::MpuPort mpu(events, device);
    if (mpu.detectIrq(kv::MpuPort::kBasePort) == 0 ||
        mpu.install(kv::MpuPort::kBasePort, kv::MpuPort::kInterruptLine) != 1) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], mpu.deviceError().c_str());
        return 1;
    }
    kv::TempoClock tempoClock(clock);
    tempoClock.setTempo(document, document.tempo);
    kv::Transport transport(events, mpu, tempoClock, document);
    kv::playUntilKey(console, transport, false);
    mpu.uninstall();
    return 0;
}
