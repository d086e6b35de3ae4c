/*
 * Carries MIDI bytes between the program and the ALSA sequencer. Outgoing bytes pass one at a time
 * through the codec until they complete an event, which goes straight to the subscribers of the
 * device's port; incoming events are decoded back to bytes and delivered singly. Opening makes the
 * client and its port, connects the requested port if one is named, and keeps the descriptor to
 * wait on. Sending and servicing do nothing without an open sequencer. Listing the ports uses a
 * short-lived client of its own.
 */
#include "host/alsa_midi_device.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>

namespace kv {

namespace {
constexpr const char* kClientName = "Kolvane";
constexpr const char* kPortName = "Kolvane";
constexpr size_t kEncoderBuffer = 256;
constexpr int kEventsPerService = 256;  // then the other sources get their turn

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

std::string lower(std::string text) {
    // The cast matters where char is signed: tolower is undefined for the negative values that
    // bytes above 127 would give.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Ignores case, so "midi" is found in "USB MIDI 1". An empty part is found in every text.
bool contains(const std::string& text, const std::string& part) {
    return lower(text).find(lower(part)) != std::string::npos;
}

// Opens the sequencer for both directions without ever blocking.
int openSequencer(snd_seq_t** seq) {
    silenceAlsaErrors();
    return snd_seq_open(seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
}

// Calls a function for every port of every other client that can be subscribed.
template <typename Visit>
void forEachPort(snd_seq_t* seq, Visit visit) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    int self = snd_seq_client_id(seq);
    // Each query moves to the next id above the one held, so -1 starts at the first client, and
    // likewise for the ports below.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        int id = snd_seq_client_info_get_client(client);
        // Leaving out this client keeps the device from being matched with its own port.
        if (id == self || id == SND_SEQ_CLIENT_SYSTEM) continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            unsigned caps = snd_seq_port_info_get_capability(port);
            if (!(caps & (SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE))) continue;
            if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
            SequencerPort found{id, snd_seq_port_info_get_port(port),
                                snd_seq_client_info_get_name(client),
                                snd_seq_port_info_get_name(port)};
            // A false from the visitor ends the whole walk, not just this client's ports.
            if (!visit(found, caps)) return;
        }
    }
}
}  // namespace

// The handler applies to the whole process. Failures still reach the callers as result codes,
// which they turn into their own messages.
void silenceAlsaErrors() {
    snd_lib_error_set_handler(&ignoreAlsaError);
}

// Each direction has its own parser, so decoding an input event leaves a half-encoded output
// message untouched.
AlsaMidiCodec::AlsaMidiCodec() {
    if (snd_midi_event_new(kEncoderBuffer, &encoder_) < 0) encoder_ = nullptr;
    if (snd_midi_event_new(kEncoderBuffer, &decoder_) < 0) decoder_ = nullptr;
    // Every decoded message carries its status, so no message depends on the one before.
    if (decoder_) snd_midi_event_no_status(decoder_, 1);
}

AlsaMidiCodec::~AlsaMidiCodec() {
    if (encoder_) snd_midi_event_free(encoder_);
    if (decoder_) snd_midi_event_free(decoder_);
}

// True only for the byte that completes a message: of 90 3C 64, the first two return false and the
// third fills the event. The parser keeps the bytes in between, so clearing the event on each call
// loses nothing. A system exclusive event points into the parser's buffer, so it must be used
// before the next byte is encoded.
bool AlsaMidiCodec::encodeByte(uint8_t byte, snd_seq_event* event) {
    if (!encoder_) return false;
    snd_seq_ev_clear(event);
    return snd_midi_event_encode_byte(encoder_, byte, event) == 1;
}

std::vector<uint8_t> AlsaMidiCodec::decode(const snd_seq_event& event) {
    std::vector<uint8_t> bytes;
    if (!decoder_) return bytes;
    unsigned char buffer[kEncoderBuffer];
    // Negative for an event with no MIDI form, such as a subscription notice; the result is then
    // empty.
    long length = snd_midi_event_decode(decoder_, buffer, sizeof buffer, &event);
    if (length > 0) bytes.assign(buffer, buffer + length);
    return bytes;
}

// Adds to the ports already in the list; when the sequencer cannot be opened, the list is left as
// it was.
bool listSequencerPorts(std::vector<SequencerPort>& ports, std::string& error) {
    snd_seq_t* seq = nullptr;
    int result = openSequencer(&seq);
    if (result < 0) {
        error = std::string("cannot open the ALSA sequencer: ") + snd_strerror(result);
        return false;
    }
    forEachPort(seq, [&](const SequencerPort& port, unsigned) {
        ports.push_back(port);
        return true;
    });
    snd_seq_close(seq);
    return true;
}

AlsaMidiDevice::AlsaMidiDevice(std::string port) : portSpec_(std::move(port)) {}

AlsaMidiDevice::~AlsaMidiDevice() {
    close();
}

std::string AlsaMidiDevice::describe() const {
    return portSpec_.empty() ? "alsa" : "alsa:" + portSpec_;
}

bool AlsaMidiDevice::open(std::string& error) {
    close();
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
    port_ =
        snd_seq_create_simple_port(seq_, kPortName,
                                   SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) {
        error = std::string("cannot create the sequencer port: ") + snd_strerror(port_);
        close();
        return false;
    }
    // With no port named, the device stays unconnected and others can subscribe to it.
    if (!portSpec_.empty() && !connectPort(error)) {
        close();
        return false;
    }
    pollfd fds[4];
    int count = snd_seq_poll_descriptors(seq_, fds, 4, POLLIN);
    pollFd_ = count > 0 ? fds[0].fd : -1;  // the sequencer has one descriptor
    return true;
}

bool AlsaMidiDevice::connectPort(std::string& error) {
    snd_seq_addr_t address{};
    // An address that parses directly, such as 20:0, is not looked up, so both directions are
    // assumed and the connection attempts decide. A match by name replaces this with the port's
    // real capabilities.
    unsigned caps = SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE;
    bool found = snd_seq_parse_address(seq_, &address, portSpec_.c_str()) >= 0;
    if (!found) {
        forEachPort(seq_, [&](const SequencerPort& port, unsigned portCaps) {
            if (!contains(port.clientName, portSpec_) && !contains(port.portName, portSpec_))
                return true;
            address.client = static_cast<unsigned char>(port.client);
            address.port = static_cast<unsigned char>(port.port);
            caps = portCaps;
            found = true;
            // Stops at the first match, so of several matching ports the one listed first is
            // taken.
            return false;
        });
    }
    if (!found) {
        error = "no ALSA sequencer port matches \"" + portSpec_ + "\"";
        return false;
    }
    bool to = (caps & SND_SEQ_PORT_CAP_SUBS_WRITE) &&
              snd_seq_connect_to(seq_, port_, address.client, address.port) >= 0;
    bool from = (caps & SND_SEQ_PORT_CAP_SUBS_READ) &&
                snd_seq_connect_from(seq_, port_, address.client, address.port) >= 0;
    // One direction is enough: a keyboard may only send and a sound module only receive.
    if (!to && !from) {
        error = "cannot connect to ALSA sequencer port " + std::to_string(address.client) + ":" +
                std::to_string(address.port);
        return false;
    }
    return true;
}

void AlsaMidiDevice::close() {
    if (seq_) snd_seq_close(seq_);
    seq_ = nullptr;
    port_ = -1;
    pollFd_ = -1;
}

bool AlsaMidiDevice::sendByte(uint8_t byte) {
    if (!seq_) return false;
    snd_seq_event_t event;
    if (!codec_.encodeByte(byte, &event)) return true;  // taken; the message is not whole yet
    // Addressed to all subscribers and sent without a queue, so the event goes out at once and
    // needs no later flush.
    snd_seq_ev_set_source(&event, port_);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    // Never blocks: a full output pool drops the message.
    return snd_seq_event_output_direct(seq_, &event) >= 0;
}

void AlsaMidiDevice::service(Nanos, bool, bool hungUp) {
    if (!seq_) return;
    bool took = false;
    for (int i = 0; i < kEventsPerService; ++i) {
        snd_seq_event_t* event = nullptr;
        // The sequencer is opened non-blocking, so an empty queue gives an error here and ends the
        // loop.
        int result = snd_seq_event_input(seq_, &event);
        if (result == -ENOSPC) continue;  // input overrun: the lost events are gone
        if (result < 0 || !event) break;
        took = true;
        for (uint8_t byte : codec_.decode(*event)) deliver(byte);
    }
    // An error on the descriptor that brings no event would wake the wait for ever.
    if (hungUp && !took) pollFd_ = -1;
}

}  // namespace kv
