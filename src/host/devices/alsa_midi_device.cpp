#include "host/devices/alsa_midi_device.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>

namespace kv {

namespace {
constexpr const char* kClientName = "Kolvane";
constexpr const char* kPortName = "Kolvane";
constexpr const char* kOutputPortName = "Kolvane output";
constexpr const char* kInputPortName = "Kolvane input";
constexpr size_t kEncoderBuffer = 256;

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The port as a listing shows it; empty for one that cannot be subscribed or is not for export.
std::optional<SequencerPort> listedPort(snd_seq_client_info_t* client, snd_seq_port_info_t* port) {
    unsigned caps = snd_seq_port_info_get_capability(port);
    if (!(caps & (SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE))) return std::nullopt;
    if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) return std::nullopt;
    SequencerPort found;
    found.client = snd_seq_port_info_get_client(port);
    found.port = snd_seq_port_info_get_port(port);
    found.clientName = snd_seq_client_info_get_name(client);
    found.portName = snd_seq_port_info_get_name(port);
    found.capability = caps;
    found.type = snd_seq_port_info_get_type(port);
    return found;
}

// The sequencer's entry of ALSA's configuration, alone. The whole configuration runs the hooks
// of every sound plugin installed (a sound server's client library, and the display libraries
// that one pulls in), none of which the sequencer uses.
snd_config_t* sequencerConfiguration() {
    static snd_config_t* config = [] {
        static const char kText[] = "seq.default { type hw }\n";
        snd_config_t* top = nullptr;
        snd_input_t* in = nullptr;
        if (snd_config_top(&top) < 0) return static_cast<snd_config_t*>(nullptr);
        if (snd_input_buffer_open(&in, kText, -1) < 0 || snd_config_load(top, in) < 0) {
            if (in) snd_input_close(in);
            snd_config_delete(top);
            return static_cast<snd_config_t*>(nullptr);
        }
        snd_input_close(in);
        return top;
    }();
    return config;
}

// Opens the sequencer for both directions without ever blocking.
int openSequencer(snd_seq_t** seq) {
    silenceAlsaErrors();
    if (snd_config_t* config = sequencerConfiguration())
        return snd_seq_open_lconf(seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK, config);
    return snd_seq_open(seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
}

// Every port of every other client that can be subscribed.
std::vector<SequencerPort> portsOf(snd_seq_t* seq) {
    std::vector<SequencerPort> ports;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    int self = snd_seq_client_id(seq);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        int id = snd_seq_client_info_get_client(client);
        if (id == self || id == SND_SEQ_CLIENT_SYSTEM) continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0)
            if (auto found = listedPort(client, port)) ports.push_back(*found);
    }
    return ports;
}

// A subscription that exists already (a patchbay made it first) is a connection all the same.
bool subscribed(int result) {
    return result >= 0 || result == -EBUSY;
}
}  // namespace

void silenceAlsaErrors() {
    snd_lib_error_set_handler(&ignoreAlsaError);
}

AlsaMidiCodec::AlsaMidiCodec() {
    if (snd_midi_event_new(kEncoderBuffer, &decoder_) < 0) decoder_ = nullptr;
    // Every decoded message carries its status, so no message depends on the one before.
    if (decoder_) snd_midi_event_no_status(decoder_, 1);
}

AlsaMidiCodec::~AlsaMidiCodec() {
    if (decoder_) snd_midi_event_free(decoder_);
}

bool AlsaMidiCodec::encode(const MidiMessage& message, snd_seq_event* event) {
    snd_seq_ev_clear(event);
    if (!message.whole()) return false;
    const int channel = message.channel();
    const uint8_t d1 = message.data1(), d2 = message.data2();
    auto system = [event](snd_seq_event_type_t type, int value) {
        event->type = type;
        snd_seq_ev_set_fixed(event);
        event->data.control.value = value;
        return true;
    };
    switch (message.type()) {
        case 0x80:
            snd_seq_ev_set_noteoff(event, channel, d1, d2);
            return true;
        case 0x90:
            snd_seq_ev_set_noteon(event, channel, d1, d2);
            return true;
        case 0xA0:
            snd_seq_ev_set_keypress(event, channel, d1, d2);
            return true;
        case 0xB0:
            snd_seq_ev_set_controller(event, channel, d1, d2);
            return true;
        case 0xC0:
            snd_seq_ev_set_pgmchange(event, channel, d1);
            return true;
        case 0xD0:
            snd_seq_ev_set_chanpress(event, channel, d1);
            return true;
        case 0xE0:
            snd_seq_ev_set_pitchbend(event, channel, message.value14() - 8192);
            return true;
        default:
            break;
    }
    switch (message.status()) {
        case 0xF0:
            snd_seq_ev_set_sysex(event, message.bytes.size(),
                                 const_cast<uint8_t*>(message.bytes.data()));
            return true;
        case 0xF1:
            return system(SND_SEQ_EVENT_QFRAME, d1);
        case 0xF2:
            return system(SND_SEQ_EVENT_SONGPOS, message.value14());
        case 0xF3:
            return system(SND_SEQ_EVENT_SONGSEL, d1);
        case 0xF6:
            return system(SND_SEQ_EVENT_TUNE_REQUEST, 0);
        case 0xF8:
            return system(SND_SEQ_EVENT_CLOCK, 0);
        case 0xF9:
            return system(SND_SEQ_EVENT_TICK, 0);
        case 0xFA:
            return system(SND_SEQ_EVENT_START, 0);
        case 0xFB:
            return system(SND_SEQ_EVENT_CONTINUE, 0);
        case 0xFC:
            return system(SND_SEQ_EVENT_STOP, 0);
        case 0xFE:
            return system(SND_SEQ_EVENT_SENSING, 0);
        case 0xFF:
            return system(SND_SEQ_EVENT_RESET, 0);
        default:
            return false;  // F4, F5 and FD are undefined: no event carries them
    }
}

std::vector<uint8_t> AlsaMidiCodec::decode(const snd_seq_event& event) {
    std::vector<uint8_t> bytes;
    if (event.type == SND_SEQ_EVENT_SYSEX) {
        // The bytes as they came, however many: the decoder's buffer would refuse a long one.
        const auto* data = static_cast<const uint8_t*>(event.data.ext.ptr);
        if (data) bytes.assign(data, data + event.data.ext.len);
        return bytes;
    }
    if (!decoder_) return bytes;
    unsigned char buffer[kEncoderBuffer];
    long length = snd_midi_event_decode(decoder_, buffer, sizeof buffer, &event);
    if (length > 0) bytes.assign(buffer, buffer + length);
    return bytes;
}

bool listSequencerPorts(std::vector<SequencerPort>& ports, std::string& error) {
    snd_seq_t* seq = nullptr;
    int result = openSequencer(&seq);
    if (result < 0) {
        error = std::string("cannot open the ALSA sequencer: ") + snd_strerror(result);
        return false;
    }
    ports = portsOf(seq);
    snd_seq_close(seq);
    return true;
}

AlsaMidiDevice::AlsaMidiDevice(std::string port) {
    addSide(PortUse::Both, std::move(port));
}

AlsaMidiDevice::AlsaMidiDevice(std::string outputPort, std::string inputPort) {
    addSide(PortUse::Output, std::move(outputPort));
    addSide(PortUse::Input, std::move(inputPort));
}

std::unique_ptr<AlsaMidiDevice> AlsaMidiDevice::inputOnly(std::string port) {
    std::unique_ptr<AlsaMidiDevice> device(new AlsaMidiDevice());
    device->addSide(PortUse::Input, std::move(port));
    return device;
}

void AlsaMidiDevice::addSide(PortUse use, std::string portName) {
    Side side;
    side.use = use;
    side.request = parsePortRequest(portName);
    side.portName = std::move(portName);
    sides_.push_back(std::move(side));
}

AlsaMidiDevice::~AlsaMidiDevice() {
    close();
}

std::string AlsaMidiDevice::describe() const {
    auto named = [](const Side& side) {
        return side.portName.empty() ? "alsa" : "alsa:" + side.portName;
    };
    if (sides_.size() == 2) return named(sides_[0]) + " with input from " + named(sides_[1]);
    return named(sides_[0]);
}

bool AlsaMidiDevice::gone() const {
    for (const Side& side : sides_)
        if (side.watch.gone()) return true;
    return false;
}

bool AlsaMidiDevice::open(std::string& error) {
    close();
    input_.reset();
    if (!codec_.ready()) {
        error = "cannot make the MIDI event parser";
        return false;
    }
    int result = openSequencer(&seq_);
    if (result < 0) {
        seq_ = nullptr;
        error = std::string("cannot open the ALSA sequencer: ") + snd_strerror(result);
        return false;
    }
    snd_seq_set_client_name(seq_, kClientName);
    constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    int listening = -1;
    for (Side& side : sides_) {
        const bool both = side.use == PortUse::Both, output = side.use == PortUse::Output;
        const char* name = both ? kPortName : output ? kOutputPortName : kInputPortName;
        const unsigned caps = both ? kReadable | kWritable : output ? kReadable : kWritable;
        side.port = snd_seq_create_simple_port(
            seq_, name, caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (side.port < 0) {
            error = std::string("cannot create the sequencer port: ") + snd_strerror(side.port);
            close();
            return false;
        }
        if (!output && listening < 0) listening = side.port;
    }
    // The announcements say when a connected port goes away and when it comes back; without
    // them the device still works, it only does not notice. They come to a port that takes
    // events, as every client has.
    snd_seq_connect_from(seq_, listening, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    for (Side& side : sides_)
        if (!side.request.name.empty() && !connectPort(side, error)) {
            // Said as a pair of devices says it, so the user knows which option to change.
            if (side.use == PortUse::Input && sides_.size() > 1)
                error = "the input: " + error +
                        "; choose another with --midi-in DEVICE or KOLVANE_MIDI_IN";
            close();
            return false;
        }
    pollfd fds[4];
    int count = snd_seq_poll_descriptors(seq_, fds, 4, POLLIN);
    pollFd_ = count > 0 ? fds[0].fd : -1;  // the sequencer has one descriptor
    return true;
}

bool AlsaMidiDevice::connectPort(Side& side, std::string& error) {
    std::vector<SequencerPort> ports = portsOf(seq_);
    // A port connected before is found again by its names, wherever it is now.
    std::optional<SequencerPort> chosen;
    for (const SequencerPort& p : ports)
        if (!chosen && side.watch.isReturn(p)) chosen = p;
    if (!chosen) chosen = findSequencerPort(ports, side.request.name, error);
    return chosen && connect(side, *chosen, error);
}

bool AlsaMidiDevice::connect(Side& side, const SequencerPort& port, std::string& error) {
    std::optional<SequencerConnection> plan =
        planConnection(port, side.use, side.request.input, error);
    if (!plan) return false;
    if (plan->to) {
        int result = snd_seq_connect_to(seq_, side.port, port.client, port.port);
        if (!subscribed(result)) {
            error = "cannot connect to ALSA port " + port.describe() + ": " + snd_strerror(result);
            return false;
        }
    }
    if (plan->from) {
        int result = snd_seq_connect_from(seq_, side.port, port.client, port.port);
        if (!subscribed(result)) {
            error =
                "cannot connect from ALSA port " + port.describe() + ": " + snd_strerror(result);
            return false;
        }
    }
    side.watch.connected(port);
    return true;
}

std::optional<SequencerPort> AlsaMidiDevice::lookUp(int client, int port) {
    snd_seq_client_info_t* clientInfo;
    snd_seq_port_info_t* portInfo;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    if (snd_seq_get_any_client_info(seq_, client, clientInfo) < 0 ||
        snd_seq_get_any_port_info(seq_, client, port, portInfo) < 0)
        return std::nullopt;
    return listedPort(clientInfo, portInfo);
}

void AlsaMidiDevice::close() {
    if (seq_) snd_seq_close(seq_);
    seq_ = nullptr;
    for (Side& side : sides_) side.port = -1;
    pollFd_ = -1;
}

bool AlsaMidiDevice::seekReturn() {
    if (!seq_) return false;
    std::vector<SequencerPort> ports;
    for (Side& side : sides_) {
        if (!side.watch.gone()) continue;
        if (ports.empty()) ports = portsOf(seq_);
        std::string error;
        for (const SequencerPort& p : ports)
            if (side.watch.isReturn(p)) {
                connect(side, p, error);  // failing, it stays gone
                break;
            }
    }
    return true;
}

bool AlsaMidiDevice::send(const MidiMessage& message, std::optional<Nanos>) {
    if (!seq_ || gone()) return false;
    const Side& out = sides_[0];  // an output side comes first
    if (out.use == PortUse::Input) return false;
    snd_seq_event_t event;
    if (!AlsaMidiCodec::encode(message, &event)) return true;  // nothing a receiver uses
    snd_seq_ev_set_source(&event, out.port);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    // Never blocks: a full output pool drops the message.
    return snd_seq_event_output_direct(seq_, &event) >= 0;
}

void AlsaMidiDevice::take(const snd_seq_event& event) {
    if (event.source.client == SND_SEQ_CLIENT_SYSTEM) {
        auto lookUpPort = [this](int client, int port) { return lookUp(client, port); };
        for (Side& side : sides_) {
            SequencerPort returned;
            if (side.watch.take(event, lookUpPort, returned) == PortWatch::Change::Returned) {
                std::string error;
                connect(side, returned, error);  // failing, it stays gone and says so when used
            }
        }
        return;
    }
    if (gone()) return;
    // Only what comes to a port that listens is input: never the output port's own events.
    bool listened = false;
    for (const Side& side : sides_)
        if (side.use != PortUse::Output && side.port == event.dest.port) listened = true;
    if (!listened) return;
    // A long system exclusive message may come in parts; the framer puts it together.
    for (uint8_t byte : codec_.decode(event))
        if (input_.feed(byte) != MidiMessageFramer::Result::Pending) deliver(input_.message());
}

void AlsaMidiDevice::service(Nanos, bool, bool hungUp) {
    if (!seq_) return;
    bool took = false;
    // Everything the library holds, so no input waits for the next wake-up.
    for (;;) {
        snd_seq_event_t* event = nullptr;
        int result = snd_seq_event_input(seq_, &event);
        if (result == -ENOSPC) continue;  // input overrun: the lost events are gone
        if (result < 0 || !event) break;
        took = true;
        take(*event);
    }
    // An error on the descriptor that brings no event would wake the wait for ever.
    if (hungUp && !took) pollFd_ = -1;
}

}  // namespace kv
