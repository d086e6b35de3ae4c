#include "app/entry.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/command_line.h"
#include "app/program.h"
#include "app/subcommands.h"
#include "host/devices/midi_device_factory.h"
#include "host/devices/paired_midi_device.h"
#include "host/jack/jack_transport.h"
#include "host/signal_watcher.h"
#include "host/terminal/terminal_opener.h"
#include "host/timing_priority.h"

namespace kv {

namespace {

int runKolvane(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine line =
        parseCommandLine(args, std::getenv("KOLVANE_MIDI"), std::getenv("KOLVANE_MIDI_IN"),
                         std::getenv("KOLVANE_CLOCK_OUT"));
    switch (line.action) {
        case CommandLine::Action::Usage:
            std::fprintf(stderr, "kolvane: %s\nTry 'kolvane --help' for more information.\n",
                         line.error.c_str());
            return kExitUsage;
        case CommandLine::Action::Help:
            std::fputs(usageText().c_str(), stdout);
            return kExitQuit;
        case CommandLine::Action::Version:
            std::puts("Kolvane 2.00");
            return kExitQuit;
        case CommandLine::Action::Init:
            return initCommand();
        case CommandLine::Action::ListMidi:
            return listMidiCommand();
        case CommandLine::Action::Export:
            return exportCommand(line.rest);
        case CommandLine::Action::Render:
            return renderCommand(line.rest);
        case CommandLine::Action::Import:
            return importCommand(line.rest);
        case CommandLine::Action::Run:
            break;
    }

    std::string error;
    std::unique_ptr<MidiDevice> midi = makeMidiDevice(line.midiDevice, error, line.soundFont);
    if (!midi) {
        std::fprintf(stderr, "kolvane: %s\n", error.c_str());
        return kExitUsage;
    }
    // A second device to listen to; the same name twice is one device that does both.
    if (!line.midiInDevice.empty()) {
        midi = withMidiInput(std::move(midi), line.midiDevice, line.midiInDevice, error);
        if (!midi) {
            std::fprintf(stderr, "kolvane: --midi-in: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    raiseTimingPriority();
    MonotonicClock clock;
    EventWait events(clock);
    std::unique_ptr<JackTransportClient> jack;
    if (line.sync.jackTransport != SyncOptions::Jack::Off) {
        jack = makeJackTransport(clock, error);
        if (!jack || !jack->open(line.sync.jackTransport == SyncOptions::Jack::Lead, error)) {
            std::fprintf(stderr, "kolvane: --jack-transport: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    // A device of the clock's own, in UART mode from the start: only clock and its starts go
    // there. The --midi device named again is that device.
    std::unique_ptr<MidiDevice> clockDevice;
    std::unique_ptr<MpuPort> clockPort;
    if (!line.sync.clockOutDevice.empty() && line.sync.clockOutDevice != line.midiDevice) {
        clockDevice = makeMidiDevice(line.sync.clockOutDevice, error, line.soundFont);
        if (!clockDevice) {
            std::fprintf(stderr, "kolvane: --clock-out: %s\n", error.c_str());
            return kExitUsage;
        }
        clockPort = std::make_unique<MpuPort>(events, *clockDevice);
        if (clockPort->install(MpuPort::kBasePort, clockPort->detectIrq(MpuPort::kBasePort)) == 0) {
            std::fprintf(stderr, "kolvane: --clock-out: %s: %s\n", line.sync.clockOutDevice.c_str(),
                         clockPort->deviceError().c_str());
            return kExitUsage;
        }
        clockPort->sendCommand(MpuPort::kUartMode);
    }
    // Before the terminal, so that curses leaves the ending and resize signals to us.
    SignalWatcher signals;
    events.addSource(&signals);
    std::unique_ptr<Terminal> terminal = openHostTerminal(events, error);
    if (!terminal) {
        std::fprintf(stderr, "kolvane: %s\n", error.c_str());
        return kExitFatal;
    }
    Program program(HostParts{clock, events, *terminal, *midi});
    program.enableSync(line.sync, jack.get(), clockPort.get());
    // SIGINT, SIGTERM, SIGHUP, SIGQUIT end the program as its other endings do: unsaved changes
    // saved beside the song, the MIDI interface released, the exit screen, the terminal
    // restored, exit code 128 + the signal. One that comes while it ends changes nothing.
    signals.setTerminationHandler([&program](int signal) {
        if (program.ending()) return;
        program.abandon(kExitSignalBase + signal,
                        std::string("ended by signal SIG") + sigabbrev_np(signal));
    });
    return program.run();
}

}  // namespace

int kolvaneMain(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    try {
        return runKolvane(argc, argv);
    } catch (const std::bad_alloc&) {
        // The program itself ends through its own out-of-memory stop; this is everything else.
        std::fputs("kolvane: out of memory\n", stderr);
        return kExitFatal;
    }
}

}  // namespace kv
