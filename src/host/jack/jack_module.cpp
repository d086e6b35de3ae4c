// The JACK module: loaded by the program when a JACK device opens or --list-midi looks for
// ports, so that the JACK library is mapped only then.
#include <optional>
#include <vector>

#include "host/jack/jack_midi_device.h"
#include "host/jack/jack_transport_client.h"

extern "C" {

/// A new JACK device; port empty: no connection.
__attribute__((visibility("default"))) kv::MidiDevice* kolvane_jack_device(const std::string& port,
                                                                           const std::string&) {
    return new kv::JackMidiDevice(port);
}

/// The MIDI ports of the running server, none when no server runs, as listJackMidiPorts gives
/// them.
__attribute__((visibility("default"))) void kolvane_jack_ports(
    std::optional<std::vector<std::string>>& ports) {
    ports = kv::listJackMidiPorts();
}

/// A new client of the JACK transport, not yet open.
__attribute__((visibility("default"))) kv::JackTransportClient* kolvane_jack_transport(
    kv::Clock& clock) {
    return new kv::JackServerTransport(clock);
}
}
