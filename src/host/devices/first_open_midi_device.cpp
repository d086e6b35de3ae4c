/*
 * Forwards device calls to whichever candidate opened, through a non-owning pointer into the owned
 * list. While that pointer is null, sends report false and the event wait gets no descriptor or
 * wake time. Received messages travel the other way, through a sink installed on the chosen
 * candidate.
 */
#include "host/devices/first_open_midi_device.h"

namespace kv {

FirstOpenMidiDevice::FirstOpenMidiDevice(std::vector<std::unique_ptr<MidiDevice>> candidates,
                                         std::string advice)
    : candidates_(std::move(candidates)), advice_(std::move(advice)) {}

FirstOpenMidiDevice::~FirstOpenMidiDevice() {
    close();
}

bool FirstOpenMidiDevice::open(std::string& error) {
    // Reopening starts from the first candidate again, even if a later one was in use.
    close();
    std::string tried;
    for (auto& candidate : candidates_) {
        std::string why;
        if (candidate->open(why)) {
            chosen_ = candidate.get();
            // The sink reads chosen_ when a message arrives, so chosen_ is set first; deliverFrom
            // keeps the arrival time the candidate knew.
            chosen_->setMessageSink(
                [this](const MidiMessage& message) { deliverFrom(*chosen_, message); });
            return true;
        }
        if (!tried.empty()) tried += "; ";
        tried += candidate->describe() + ": " + why;
    }
    error = "tried " + tried + "; " + advice_;
    return false;
}

void FirstOpenMidiDevice::close() {
    if (!chosen_) return;
    // Closed while chosen_ is still set, because a message delivered during the close would
    // dereference it.
    chosen_->close();
    chosen_->setMessageSink(nullptr);
    chosen_ = nullptr;
}

bool FirstOpenMidiDevice::send(const MidiMessage& message, std::optional<Nanos> due) {
    if (!chosen_) return false;
    return chosen_->send(message, due);
}

bool FirstOpenMidiDevice::sendAtOnce(std::span<const MidiMessage> messages,
                                     std::optional<Nanos> due) {
    return chosen_ && chosen_->sendAtOnce(messages, due);
}

std::string FirstOpenMidiDevice::describe() const {
    if (chosen_) return chosen_->describe();
    std::string names;
    for (const auto& candidate : candidates_) {
        if (!names.empty()) names += " or ";
        names += candidate->describe();
    }
    // With candidates A and B, gives "A or B (the default)" until one opens.
    return names + " (the default)";
}

int FirstOpenMidiDevice::pollFd() const {
    return chosen_ ? chosen_->pollFd() : -1;
}

std::optional<Nanos> FirstOpenMidiDevice::wakeTime() const {
    return chosen_ ? chosen_->wakeTime() : std::nullopt;
}

void FirstOpenMidiDevice::service(Nanos now, bool readable, bool hungUp) {
    if (chosen_) chosen_->service(now, readable, hungUp);
}

}  // namespace kv
