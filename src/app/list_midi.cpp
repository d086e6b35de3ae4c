#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/subcommands.h"
#include "host/alsa_midi_device.h"
#include "host/host_devices.h"
#include "host/jack_midi_device.h"

namespace kv {

int listMidiCommand() {
    std::puts("MIDI devices (choose one with --midi DEVICE or KOLVANE_MIDI):");
    std::puts("  synth        the built-in General MIDI synthesizer on the audio output");
    std::puts("  synth:FILE.wav  the synthesizer writing what it plays to a WAV file");
    std::puts("  jack[:PORT]  a JACK client \"Kolvane\" with a MIDI output and input port;");
    std::puts("               with PORT (a port name or part of one) connected to it");
    std::puts("  none         no MIDI: the interface answers, output goes nowhere");
    std::puts("  raw:PATH     a raw MIDI byte device, FIFO, pseudo-terminal or Unix socket");
    std::puts("  alsa[:PORT]  an ALSA sequencer client \"Kolvane\"; with PORT (client:port or");
    std::puts("               part of a client or port name) connected to that port");
    std::puts("");

    std::vector<SequencerPort> ports;
    std::string error;
    if (!listSequencerPorts(ports, error)) {
        std::printf("ALSA sequencer ports: none\n  (%s)\n", error.c_str());
    } else if (ports.empty()) {
        std::puts("ALSA sequencer ports: none");
    } else {
        std::puts("ALSA sequencer ports (alsa:PORT; a through port is connected for output");
        std::puts("only, alsa:PORT+in takes its input too):");
        std::puts(" Port    Client name              Port name                MIDI");
        for (const SequencerPort& port : ports) {
            std::printf("%3d:%-3d  %-24.24s %-24.24s %s\n", port.client, port.port,
                        port.clientName.c_str(), port.portName.c_str(), port.direction().c_str());
        }
    }

    std::optional<std::vector<std::string>> jack = listJackMidiPorts();
    if (!jack) {
        std::puts("JACK MIDI ports: none (no JACK server running)");
    } else if (jack->empty()) {
        std::puts("JACK MIDI ports: none (JACK server running, no MIDI ports)");
    } else {
        std::puts("JACK MIDI ports (jack:PORT):");
        for (const std::string& port : *jack) std::printf("  %s\n", port.c_str());
    }

    std::vector<std::string> raw = listRawMidiDevices();
    if (raw.empty()) {
        std::puts("Raw MIDI devices: none");
    } else {
        std::puts("Raw MIDI devices:");
        for (const std::string& path : raw) std::printf("  raw:%s\n", path.c_str());
    }
    return 0;
}

}  // namespace kv
