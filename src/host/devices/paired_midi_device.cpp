/*
 * Presents an output device and an input device as one MIDI device. An epoll set holds the
 * descriptors of both sides, so the event loop watches a single one; service() asks the set which
 * side is ready and passes the call on, and watch() then brings the set in step with the sides
 * again. The free functions make the device a --midi-in name stands for and decide whether it is
 * paired with the output, is the output itself, or shares one sequencer client with it.
 */
#include "host/devices/paired_midi_device.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/devices/alsa_midi_device.h"
#include "host/devices/midi_device_factory.h"
#include "host/devices/midi_device_kinds.h"

namespace kv {

// The order must match the kOutput and kInput indexes. Neither device may be null, since the
// methods use both unchecked.
PairedMidiDevice::PairedMidiDevice(std::unique_ptr<MidiDevice> output,
                                   std::unique_ptr<MidiDevice> input)
    : sides_{std::move(output), std::move(input)} {}

PairedMidiDevice::~PairedMidiDevice() {
    close();
}

bool PairedMidiDevice::open(std::string& error) {
    close();
    std::string why;
    if (!sides_[kOutput]->open(why)) {
        error = why;
        return false;
    }
    if (!sides_[kInput]->open(why)) {
        // open_ is still false here, so close() would do nothing; a failed step has to close what
        // was opened before it.
        sides_[kOutput]->close();
        error = "the input: " + why + "; choose another with --midi-in DEVICE or KOLVANE_MIDI_IN";
        return false;
    }
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) {
        error = std::string("cannot watch both devices: ") + std::strerror(errno);
        sides_[kInput]->close();
        sides_[kOutput]->close();
        return false;
    }
    // Only the input device's messages are the program's input; the output's are read and
    // dropped.
    sides_[kInput]->setMessageSink(
        [this](const MidiMessage& message) { deliverFrom(*sides_[kInput], message); });
    // From here on close() undoes the whole open. watch() fills the set at once, because pollFd()
    // gives -1 while no side is watched.
    open_ = true;
    watch();
    return true;
}

void PairedMidiDevice::close() {
    if (!open_) return;
    // The sink goes first, so nothing the input hands over while closing reaches the program.
    sides_[kInput]->setMessageSink(nullptr);
    sides_[kInput]->close();
    sides_[kOutput]->close();
    ::close(epollFd_);
    epollFd_ = -1;
    watchedFd_[kOutput] = watchedFd_[kInput] = -1;
    open_ = false;
}

std::string PairedMidiDevice::describe() const {
    return sides_[kOutput]->describe() + " with input from " + sides_[kInput]->describe();
}

int PairedMidiDevice::pollFd() const {
    return watchedFd_[kOutput] >= 0 || watchedFd_[kInput] >= 0 ? epollFd_ : -1;
}

std::optional<Nanos> PairedMidiDevice::wakeTime() const {
    std::optional<Nanos> output = sides_[kOutput]->wakeTime();
    std::optional<Nanos> input = sides_[kInput]->wakeTime();
    if (output && input) return std::min(*output, *input);
    return output ? output : input;
}

void PairedMidiDevice::service(Nanos now, bool, bool) {
    if (!open_) return;
    // Which side is ready, without waiting: the event wait only saw the epoll descriptor.
    bool readable[2] = {}, hungUp[2] = {};
    epoll_event events[2];
    // The zero timeout returns at once. On failure count is -1, the loop is skipped, and sides
    // whose time has come are still served.
    const int count = ::epoll_wait(epollFd_, events, 2, 0);
    for (int i = 0; i < count; ++i) {
        const uint32_t side = events[i].data.u32;
        readable[side] = events[i].events & EPOLLIN;
        hungUp[side] = events[i].events & (EPOLLHUP | EPOLLERR);
    }
    for (int side : {kOutput, kInput}) {
        std::optional<Nanos> due = sides_[side]->wakeTime();
        if (readable[side] || hungUp[side] || (due && *due <= now))
            sides_[side]->service(now, readable[side], hungUp[side]);
    }
    watch();
}

void PairedMidiDevice::watch() {
    // A side's descriptor changes when it goes away (-1) or reconnects by itself; a closed
    // descriptor has already left the set, so adding one that is still there is no error.
    for (int side : {kOutput, kInput}) {
        // Comparing numbers is not enough: a side that closes descriptor 7 and reconnects may get
        // 7 again, which the set no longer holds. So the add is tried on every call, and EEXIST
        // means it was still there.
        const int fd = sides_[side]->pollFd();
        if (fd != watchedFd_[side] && watchedFd_[side] >= 0)
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, watchedFd_[side], nullptr);
        watchedFd_[side] = -1;
        if (fd < 0) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<uint32_t>(side);
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0 || errno == EEXIST)
            watchedFd_[side] = fd;
    }
}

std::string midiInputChoices() {
    std::vector<std::string> names;
    for (const MidiDeviceKind& kind : midiDeviceKinds())
        if (kind.givesInput) names.push_back(deviceUsage(kind));
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // Reads "alsa[:PORT], jack[:PORT] or raw:PATH"; the names are collected first because the
        // last kind with input need not be the table's last row.
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

std::unique_ptr<MidiDevice> makeMidiInputDevice(const std::string& deviceName, std::string& error) {
    const std::string prefix = deviceName.substr(0, deviceName.find(':'));
    const auto kinds = midiDeviceKinds();
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [&](const MidiDeviceKind& k) { return prefix == k.prefix; });
    if (kind == kinds.end()) {
        error =
            "unknown MIDI input device \"" + deviceName + "\" (choose " + midiInputChoices() + ")";
        return nullptr;
    }
    std::unique_ptr<MidiDevice> device;
    const size_t colon = deviceName.find(':');
    if (kind->givesInput && kind->makeInput)
        device = kind->makeInput(colon == std::string::npos ? "" : deviceName.substr(colon + 1));
    else if (kind->givesInput)
        device = makeMidiDevice(deviceName, error);
    // When makeMidiDevice returned null it has already set error; the text for a kind without
    // input, such as "synth", is set here.
    if (!device) {
        if (!kind->givesInput)
            error = deviceName + " receives no MIDI (choose " + midiInputChoices() + ")";
        return nullptr;
    }
    return device;
}

namespace {
// The port part of an "alsa" device name, or nothing for a name of another kind.
std::optional<std::string> alsaPort(const std::string& deviceName) {
    // "alsa" and "alsa:" both give an empty port, which differs from nullopt: a sequencer device
    // without a port still counts as one.
    if (deviceName == "alsa") return std::string();
    if (deviceName.rfind("alsa:", 0) == 0) return deviceName.substr(5);
    return std::nullopt;
}
}  // namespace

// Takes the output over: it comes back itself or inside a pair, or is dropped for a new sequencer
// device. On failure it is destroyed too.
std::unique_ptr<MidiDevice> withMidiInput(std::unique_ptr<MidiDevice> output,
                                          const std::string& outputName,
                                          const std::string& inputName, std::string& error) {
    std::optional<std::string> outputPort = alsaPort(outputName), inputPort = alsaPort(inputName);
    // The same device named twice is one device that does both; a sequencer port named so
    // asks for its input, through port or not.
    if (inputName == outputName) {
        // "alsa:20:0" named twice is replaced by a device for "20:0+in"; without a port, or with
        // the input already asked for, the output serves as it is.
        if (!outputPort || outputPort->empty() || parsePortRequest(*outputPort).input)
            return output;
        return std::make_unique<AlsaMidiDevice>(*outputPort + "+in");
    }
    // Both ways on the sequencer: one client with a port each way, as patchbays expect.
    if (outputPort && inputPort)
        return std::make_unique<AlsaMidiDevice>(parsePortRequest(*outputPort).name,
                                                parsePortRequest(*inputPort).name);
    std::unique_ptr<MidiDevice> input = makeMidiInputDevice(inputName, error);
    if (!input) return nullptr;
    return std::make_unique<PairedMidiDevice>(std::move(output), std::move(input));
}

}  // namespace kv
