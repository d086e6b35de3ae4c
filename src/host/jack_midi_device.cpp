#include "host/jack_midi_device.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/library_log.h"

namespace kv {

namespace {

constexpr const char* kClientName = "Kolvane";
// How late a step's sends may come and still play on their frame: 2 ms.
constexpr jack_nframes_t kLateSendsPerSecond = 500;

std::string because() {
    std::string reason = takeLibraryError();
    return reason.empty() ? std::string() : " (" + reason + ")";
}

// The first port of the given direction whose name is `wanted`, else the first whose name
// contains it; never one of the client's own.
std::string findPort(jack_client_t* client, const std::string& wanted, unsigned long flags) {
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!names) return {};
    std::string exact, partial;
    for (const char** n = names; *n; ++n) {
        if (jack_port_is_mine(client, jack_port_by_name(client, *n))) continue;
        if (wanted == *n && exact.empty()) exact = *n;
        if (std::strstr(*n, wanted.c_str()) && partial.empty()) partial = *n;
    }
    jack_free(names);
    return exact.empty() ? partial : exact;
}

}  // namespace

std::vector<std::string> listJackMidiPorts() {
    routeJackLogs();
    std::vector<std::string> lines;
    jack_client_t* client = jack_client_open("Kolvane-list", JackNoStartServer, nullptr);
    if (!client) return lines;
    const struct {
        unsigned long flags;
        const char* what;
    } kinds[] = {{JackPortIsInput, "takes MIDI"}, {JackPortIsOutput, "sends MIDI"}};
    for (const auto& kind : kinds) {
        const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, kind.flags);
        for (const char** n = names; n && *n; ++n)
            lines.push_back(std::string(*n) + " (" + kind.what + ")");
        if (names) jack_free(names);
    }
    jack_client_close(client);
    return lines;
}

JackMidiDevice::JackMidiDevice(std::string port) : port_(std::move(port)) {}

JackMidiDevice::~JackMidiDevice() {
    close();
}

std::string JackMidiDevice::describe() const {
    return port_.empty() ? "jack" : "jack:" + port_;
}

std::string JackMidiDevice::clientName() const {
    return client_ ? jack_get_client_name(client_) : std::string();
}

bool JackMidiDevice::open(std::string& error) {
    close();
    routeJackLogs();
    clearLibraryError();
    jack_status_t status{};
    client_ = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client_) {
        error = (status & JackServerFailed) ? "no JACK server is running" + because()
                                            : "cannot become a JACK client" + because();
        return false;
    }
    out_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!out_ || !in_ || wakeFd_ < 0) {
        error = "cannot make the JACK MIDI ports" + because();
        close();
        return false;
    }
    outRing_.clear();
    inRing_.clear();
    parser_.reset();
    gone_ = false;
    jack_set_process_callback(client_, onProcess, this);
    jack_on_shutdown(client_, onShutdown, this);
    if (jack_activate(client_) != 0) {
        error = "cannot start the JACK client" + because();
        close();
        return false;
    }
    if (!port_.empty() && !connect(error)) {
        close();
        return false;
    }
    return true;
}

bool JackMidiDevice::connect(std::string& error) {
    std::string target = findPort(client_, port_, JackPortIsInput);
    std::string source = findPort(client_, port_, JackPortIsOutput);
    if (target.empty() && source.empty()) {
        error = "no JACK MIDI port matches \"" + port_ + "\"";
        return false;
    }
    if (!target.empty() && jack_connect(client_, jack_port_name(out_), target.c_str()) != 0) {
        error = "cannot connect to " + target + because();
        return false;
    }
    if (!source.empty() && jack_connect(client_, source.c_str(), jack_port_name(in_)) != 0) {
        error = "cannot connect from " + source + because();
        return false;
    }
    return true;
}

void JackMidiDevice::close() {
    if (client_) {
        // After a shutdown the server is gone, but the client's resources are still ours.
        if (!gone_) jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
    }
    out_ = in_ = nullptr;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    gone_ = false;
}

bool JackMidiDevice::sendByte(uint8_t byte) {
    if (!client_ || gone_) return false;
    MidiMessage m;
    if (!parser_.feed(byte, m)) return true;
    OutMessage out;
    // The moment the message belongs to, on the server's clock.
    const jack_time_t now = jack_get_time();
    std::optional<Nanos> stamp = sendStamp();
    Nanos early = stamp ? clock_.now() - *stamp : 0;
    if (early < 0) early = 0;
    out.sentAt = now - std::min<jack_time_t>(now, static_cast<jack_time_t>(early / 1000));
    out.size = m.size;
    out.bytes[0] = m.status;
    out.bytes[1] = m.data1;
    out.bytes[2] = m.data2;
    return outRing_.push(out);
}

int JackMidiDevice::pollFd() const {
    if (!client_) return -1;
    if (gone_ && !inRing_.front()) return -1;  // nothing more will come
    return wakeFd_;
}

void JackMidiDevice::service(Nanos, bool, bool) {
    if (wakeFd_ < 0) return;
    uint64_t count;
    while (read(wakeFd_, &count, sizeof count) > 0) {
    }
    while (const uint8_t* b = inRing_.front()) {
        uint8_t byte = *b;
        inRing_.pop();
        deliver(byte);
    }
}

void JackMidiDevice::wake() {
    uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;  // a full counter already wakes the wait
}

int JackMidiDevice::onProcess(uint32_t frames, void* self) {
    static_cast<JackMidiDevice*>(self)->process(frames);
    return 0;
}

void JackMidiDevice::onShutdown(void* self) {
    auto* device = static_cast<JackMidiDevice*>(self);
    device->gone_ = true;
    device->wake();
}

// The real-time thread: no locks, no allocation.
void JackMidiDevice::process(uint32_t frames) {
    void* outBuffer = jack_port_get_buffer(out_, frames);
    jack_midi_clear_buffer(outBuffer);

    // A message goes out one period and a margin after the frame of its moment, so every
    // message lands on its own frame: the period it was sent in is over before it plays, and a
    // send a little late still comes before its period. One whose frame has gone by plays at
    // once.
    const jack_nframes_t first = jack_last_frame_time(client_);
    const auto margin =
        static_cast<jack_nframes_t>(jack_get_sample_rate(client_) / kLateSendsPerSecond);
    jack_nframes_t lastFrame = 0;
    while (const OutMessage* m = outRing_.front()) {
        jack_nframes_t target = jack_time_to_frames(client_, m->sentAt) + frames + margin;
        auto offset = static_cast<int32_t>(target - first);  // the frame counter wraps
        if (offset >= static_cast<int32_t>(frames)) break;   // a later period's
        jack_nframes_t frame = offset < 0 ? 0 : static_cast<jack_nframes_t>(offset);
        if (frame < lastFrame) frame = lastFrame;
        if (jack_midi_event_write(outBuffer, frame, m->bytes, m->size) != 0) break;  // full
        lastFrame = frame;
        outRing_.pop();
    }

    void* inBuffer = jack_port_get_buffer(in_, frames);
    uint32_t count = jack_midi_get_event_count(inBuffer);
    bool received = false;
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, inBuffer, i) != 0) continue;
        for (size_t j = 0; j < event.size; ++j) received |= inRing_.push(event.buffer[j]);
    }
    if (received) wake();
}

}  // namespace kv
