#include "host/jack/jack_midi_device.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "host/library_log.h"

namespace kv {

namespace {

constexpr const char* kClientName = "Kolvane";
// The callback's own margin: a message sent at its moment still reaches the period its frame
// falls in, through the server's time estimate wandering by a few frames and a wake-up a
// little late (clock out between steps, the pass-through, auditions): 2 ms.
constexpr jack_nframes_t kPlacedLatePerSecond = 500;
// How much more than a period ahead of its moment a step is sent: 2 ms, more than a loaded
// machine's wake-ups are late.
constexpr Nanos kAheadMargin = 2 * kMillisecond;
// A record in the output ring whose length says "drop what is due after its moment".
constexpr uint16_t kDropMark = 0xFFFF;

// The frames between a message's moment and its frame on the output: a period and the margin.
jack_nframes_t outputLatency(jack_client_t* client) {
    return jack_get_buffer_size(client) + jack_get_sample_rate(client) / kPlacedLatePerSecond;
}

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

std::optional<std::vector<std::string>> listJackMidiPorts() {
    routeJackLogs();
    std::vector<std::string> lines;
    jack_client_t* client = jack_client_open("Kolvane-list", JackNoStartServer, nullptr);
    if (!client) return std::nullopt;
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

JackMidiDevice::JackMidiDevice(std::string port) : port_(std::move(port)) {
    record_.reserve(10 + MidiMessageFramer::kDefaultMaxLength);
    inRecord_.reserve(MidiMessageFramer::kDefaultMaxLength);
}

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
    target_ = source_ = Peer{};
    serverClock_ = ServerClock{};  // a new server may keep another clock
    if (!openClient(error)) {
        close();
        return false;
    }
    if (!port_.empty()) {
        target_.name = findPort(client_, port_, JackPortIsInput);
        source_.name = findPort(client_, port_, JackPortIsOutput);
        if (target_.name.empty() && source_.name.empty()) {
            error = "no JACK MIDI port matches \"" + port_ + "\"";
            close();
            return false;
        }
        for (const Peer* peer : {&target_, &source_}) {
            if (!peer->name.empty() && !connectPeer(*peer, error)) {
                close();
                return false;
            }
        }
    }
    opened_ = true;
    return true;
}

bool JackMidiDevice::openClient(std::string& error) {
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
    if (wakeFd_ < 0) wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!out_ || !in_ || wakeFd_ < 0) {
        error = "cannot make the JACK MIDI ports" + because();
        closeClient();
        return false;
    }
    outRing_.clear();
    heldSize_ = 0;
    inRing_.clear();
    input_.reset();
    serverGone_ = false;
    portsChanged_ = false;
    // Out a period and the margin late, through a client that may take a period, in at the next
    // period.
    loopBackDelay_ =
        (outputLatency(client_) + 2 * static_cast<Nanos>(jack_get_buffer_size(client_))) * kSecond /
        std::max<jack_nframes_t>(1, jack_get_sample_rate(client_));
    jack_set_process_callback(client_, onProcess, this);
    jack_on_shutdown(client_, onShutdown, this);
    jack_set_latency_callback(
        client_,
        [](jack_latency_callback_mode_t mode, void* self) {
            JackMidiDevice::onLatency(mode == JackCaptureLatency ? 0 : 1, self);
        },
        this);
    jack_set_port_registration_callback(client_, onPortRegistration, this);
    if (jack_activate(client_) != 0) {
        error = "cannot start the JACK client" + because();
        closeClient();
        return false;
    }
    return true;
}

bool JackMidiDevice::connectPeer(const Peer& peer, std::string& error) {
    const bool isTarget = &peer == &target_;
    const std::string from = isTarget ? jack_port_name(out_) : peer.name;
    const std::string to = isTarget ? peer.name : jack_port_name(in_);
    clearLibraryError();
    int result = jack_connect(client_, from.c_str(), to.c_str());
    // A patchbay or a session manager may have made the connection already.
    if (result == 0 || result == EEXIST) return true;
    error = (isTarget ? "cannot connect to " : "cannot connect from ") + peer.name + because();
    return false;
}

void JackMidiDevice::closeClient() {
    if (client_) {
        // After a shutdown the server is gone, but the client's resources are still ours.
        if (!serverGone_) jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
    }
    out_ = in_ = nullptr;
}

void JackMidiDevice::close() {
    closeClient();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    opened_ = false;
    serverGone_ = false;
}

bool JackMidiDevice::gone() const {
    // A server that shut down is noticed when the wait services the device, at once.
    return opened_ && (!client_ || target_.missing || source_.missing);
}

bool JackMidiDevice::send(const MidiMessage& whole, std::optional<Nanos> due) {
    if (!client_ || serverGone_ || gone()) return false;
    // A byte of no message is nothing a receiver uses; a cut system exclusive message is lost.
    if (!whole.whole()) return whole.status() != 0xF0;
    const std::span<const uint8_t> message = whole.bytes;
    // The moment the message belongs to, on the server's clock: its due time, before or after
    // now, else now. The callback places it on its frame.
    const uint64_t dueAt = due ? toJackTime(*due) : jack_get_time();
    record_.clear();
    for (int i = 0; i < 8; ++i) record_.push_back(static_cast<uint8_t>(dueAt >> (8 * i)));
    record_.push_back(static_cast<uint8_t>(message.size()));
    record_.push_back(static_cast<uint8_t>(message.size() >> 8));
    record_.insert(record_.end(), message.begin(), message.end());
    return outRing_.pushAll(record_.data(), record_.size());
}

Nanos JackMidiDevice::sendsAhead() const {
    if (!client_ || serverGone_) return 0;
    const auto rate = std::max<jack_nframes_t>(1, jack_get_sample_rate(client_));
    return static_cast<Nanos>(jack_get_buffer_size(client_)) * kSecond / rate + kAheadMargin;
}

void JackMidiDevice::dropAfter(Nanos moment) {
    if (!client_ || serverGone_) return;
    const uint64_t cutoff = toJackTime(moment);
    uint8_t mark[10];
    for (int i = 0; i < 8; ++i) mark[i] = static_cast<uint8_t>(cutoff >> (8 * i));
    mark[8] = mark[9] = 0xFF;
    // A full ring cannot take the mark; what it holds then plays.
    outRing_.pushAll(mark, sizeof mark);
}

int64_t JackMidiDevice::hostMinusJack() {
    const Nanos before = clock_.now();
    const auto jack = static_cast<uint64_t>(jack_get_time());
    serverClock_.take(before, jack, clock_.now());
    return serverClock_.hostMinusServer();
}

uint64_t JackMidiDevice::toJackTime(Nanos host) {
    hostMinusJack();
    return serverClock_.toServer(host);
}

int JackMidiDevice::pollFd() const {
    return client_ ? wakeFd_ : -1;
}

std::optional<Nanos> JackMidiDevice::wakeTime() const {
    if (gone()) return nextLook_;  // the server or a port to look for again
    return std::nullopt;
}

void JackMidiDevice::service(Nanos now, bool, bool) {
    if (wakeFd_ >= 0) {
        uint64_t count;
        while (read(wakeFd_, &count, sizeof count) > 0) {
        }
    }
    if (!client_ && !opened_) return;
    deliverInput();
    if (!opened_) return;
    if (client_ && serverGone_) {
        closeClient();  // the server is gone: its client is of no more use
        serverGone_ = false;
        nextLook_ = now + kRetryTime;
        return;
    }
    if (portsChanged_.exchange(false)) checkPeers();
    if (gone() && now >= nextLook_) {
        nextLook_ = now + kRetryTime;
        lookAgain();
    }
}

void JackMidiDevice::deliverInput() {
    if (!inRing_.front()) return;
    const int64_t offset = hostMinusJack();
    constexpr size_t kHeader = 10;
    while (inRing_.peek(kHeader - 1)) {
        uint64_t arrived = 0;
        for (size_t i = 0; i < 8; ++i) arrived |= uint64_t{*inRing_.peek(i)} << (8 * i);
        const size_t size = *inRing_.peek(8) | (size_t{*inRing_.peek(9)} << 8);
        const Nanos at = static_cast<Nanos>(arrived) * 1000 + offset;
        // Out of the ring before a sink sees it, so that a sink that reads again finds the next.
        inRecord_.clear();
        for (size_t i = 0; i < size; ++i) inRecord_.push_back(*inRing_.peek(kHeader + i));
        inRing_.pop(kHeader + size);
        for (uint8_t byte : inRecord_) {
            if (input_.feed(byte) == MidiMessageFramer::Result::Pending) continue;
            deliver(input_.message(), at);
        }
    }
}

void JackMidiDevice::lookAgain() {
    if (!client_) {
        std::string error;
        if (!openClient(error)) {
            closeClient();
            return;
        }
        // A new server: the connections are to be made again.
        target_.missing = !target_.name.empty();
        source_.missing = !source_.name.empty();
    }
    checkPeers();
}

void JackMidiDevice::checkPeers() {
    for (Peer* peer : {&target_, &source_}) {
        if (peer->name.empty()) continue;
        if (!jack_port_by_name(client_, peer->name.c_str())) {
            peer->missing = true;
            continue;
        }
        // A port that came back is connected again; one that stayed keeps what the user made.
        std::string error;
        if (peer->missing && connectPeer(*peer, error)) peer->missing = false;
    }
}

bool JackMidiDevice::seekReturn() {
    if (!opened_) return false;
    if (client_ && serverGone_) {
        closeClient();
        serverGone_ = false;
    }
    if (gone()) lookAgain();
    return true;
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
    device->serverGone_ = true;
    device->wake();
}

void JackMidiDevice::onPortRegistration(uint32_t, int, void* self) {
    auto* device = static_cast<JackMidiDevice*>(self);
    device->portsChanged_ = true;
    device->wake();
}

// A message goes out a period and the margin after its moment, so the output's data is that
// old: its capture latency. What arrives at the input reaches the output as late at the earliest.
void JackMidiDevice::onLatency(int mode, void* self) {
    auto* device = static_cast<JackMidiDevice*>(self);
    const jack_nframes_t latency = outputLatency(device->client_);
    jack_latency_range_t range;
    if (mode == 0) {
        range.min = range.max = latency;
        jack_port_set_latency_range(device->out_, JackCaptureLatency, &range);
    } else {
        jack_port_get_latency_range(device->out_, JackPlaybackLatency, &range);
        range.min += latency;
        range.max += latency;
        jack_port_set_latency_range(device->in_, JackPlaybackLatency, &range);
    }
}

namespace {
uint64_t readDue(const uint8_t* record) {
    uint64_t due = 0;
    for (size_t i = 0; i < 8; ++i) due |= uint64_t{record[i]} << (8 * i);
    return due;
}
size_t readSize(const uint8_t* record) {
    return record[8] | (size_t{record[9]} << 8);
}
}  // namespace

// Takes what the ring holds into the held messages, in the order sent; a drop mark drops the
// held ones due after its moment.
void JackMidiDevice::takeSent() {
    constexpr size_t kHeader = 10;
    while (outRing_.peek(kHeader - 1)) {
        uint8_t header[kHeader];
        for (size_t i = 0; i < kHeader; ++i) header[i] = *outRing_.peek(i);
        const size_t size = readSize(header);
        if (size == kDropMark) {
            outRing_.pop(kHeader);
            const uint64_t cutoff = readDue(header);
            size_t kept = 0;
            for (size_t at = 0; at < heldSize_;) {
                const size_t length = kHeader + readSize(held_.data() + at);
                if (readDue(held_.data() + at) <= cutoff) {
                    std::memmove(held_.data() + kept, held_.data() + at, length);
                    kept += length;
                }
                at += length;
            }
            heldSize_ = kept;
            continue;
        }
        if (heldSize_ + kHeader + size > held_.size()) break;  // the next period takes it
        for (size_t i = 0; i < kHeader + size; ++i) held_[heldSize_ + i] = *outRing_.peek(i);
        outRing_.pop(kHeader + size);
        heldSize_ += kHeader + size;
    }
}

// Each held message goes out a period and a margin after the frame of its moment, in the order
// of those frames (a step sent ahead waits behind a clock sent later for an earlier moment), and
// in the order sent on one frame. One whose frame has gone by plays at once, on the period's
// first frame; none is dropped but one that never fits a period.
void JackMidiDevice::placeOutput(uint32_t frames) {
    void* outBuffer = jack_port_get_buffer(out_, frames);
    jack_midi_clear_buffer(outBuffer);
    takeSent();
    const size_t largest = jack_midi_max_event_size(outBuffer);
    const jack_nframes_t first = jack_last_frame_time(client_);
    const jack_nframes_t latency = outputLatency(client_);
    constexpr size_t kHeader = 10;
    // The messages of this period: where each is held and its frame, sorted by frame.
    size_t count = 0;
    for (size_t at = 0; at < heldSize_ && count < placing_.size();
         at += kHeader + readSize(held_.data() + at)) {
        const jack_nframes_t target =
            jack_time_to_frames(client_, readDue(held_.data() + at)) + latency;
        const auto offset = static_cast<int32_t>(target - first);  // the frame counter wraps
        if (offset >= static_cast<int32_t>(frames)) continue;      // a later period's
        const Placing placing{at, offset < 0 ? 0 : static_cast<jack_nframes_t>(offset)};
        size_t i = count++;
        for (; i > 0 && placing_[i - 1].frame > placing.frame; --i) placing_[i] = placing_[i - 1];
        placing_[i] = placing;
    }
    size_t placed = 0;
    for (; placed < count; ++placed) {
        const uint8_t* record = held_.data() + placing_[placed].at;
        const size_t size = readSize(record);
        if (size > largest) continue;  // never fits a period: dropped whole
        jack_midi_data_t* data = jack_midi_event_reserve(outBuffer, placing_[placed].frame, size);
        if (!data) break;  // the period is full: the next one takes the rest
        std::memcpy(data, record + kHeader, size);
    }
    // What went out (or never fits) leaves the held messages; the rest keep their order.
    auto wentOut = [&](size_t at) {
        for (size_t i = 0; i < placed; ++i)
            if (placing_[i].at == at) return true;
        return false;
    };
    size_t kept = 0;
    for (size_t at = 0; at < heldSize_;) {
        const size_t length = kHeader + readSize(held_.data() + at);
        if (!wentOut(at)) {
            std::memmove(held_.data() + kept, held_.data() + at, length);
            kept += length;
        }
        at += length;
    }
    heldSize_ = kept;
}

// The real-time thread: no locks, no allocation.
void JackMidiDevice::process(uint32_t frames) {
    placeOutput(frames);
    const jack_nframes_t first = jack_last_frame_time(client_);
    constexpr size_t kHeader = 10;

    void* inBuffer = jack_port_get_buffer(in_, frames);
    uint32_t count = jack_midi_get_event_count(inBuffer);
    bool received = false;
    uint8_t header[kHeader];
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, inBuffer, i) != 0) continue;
        // Each event with the moment of its frame; a full ring drops it whole, never a part.
        const uint64_t arrived = jack_frames_to_time(client_, first + event.time);
        for (size_t b = 0; b < 8; ++b) header[b] = static_cast<uint8_t>(arrived >> (8 * b));
        header[8] = static_cast<uint8_t>(event.size);
        header[9] = static_cast<uint8_t>(event.size >> 8);
        if (!inRing_.pushAll(header, kHeader, event.buffer, event.size)) continue;
        received = true;
    }
    if (received) wake();
}

}  // namespace kv
