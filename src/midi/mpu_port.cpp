#include "midi/mpu_port.h"

namespace kv {

namespace {
// How long the presence test waits for the version answer (the original polled the ring 65,535
// times, a few milliseconds on its hardware).
constexpr Nanos kPresenceWait = 100 * kMillisecond;
}  // namespace

bool ReceiveRing::push(uint8_t byte, Nanos arrived) {
    if (count_ == kSize) {
        // Overwriting would lose unread bytes and push the count past the storage.
        ++dropped_;
        return false;
    }
    storage_[writePos_] = byte;
    arrivals_[writePos_] = arrived;
    writePos_ = static_cast<uint16_t>((writePos_ + 1) % kSize);
    ++count_;
    return true;
}

int16_t ReceiveRing::pop() {
    Nanos arrived = 0;
    return pop(arrived);
}

int16_t ReceiveRing::pop(Nanos& arrived) {
    if (count_ == 0) return -1;
    arrived = arrivals_[readPos_];
    --count_;
    uint8_t byte = storage_[readPos_];
    readPos_ = static_cast<uint16_t>((readPos_ + 1) % kSize);
    return byte;
}

void ReceiveRing::clear() {
    readPos_ = writePos_ = count_ = 0;
}

MpuPort::MpuPort(EventWait& events, MidiDevice& device) : events_(events), device_(device) {}

MpuPort::~MpuPort() {
    releaseDevice();
}

bool MpuPort::connect() {
    if (connected_) return true;
    std::string error;
    if (!device_.open(error)) {
        deviceError_ = error.empty() ? "it could not be opened" : error;
        return false;
    }
    deviceError_.clear();
    lossTaken_ = false;
    guard_.reset();
    output_.reset();
    guard_.setWindow(FeedbackGuard::kWindow + device_.loopBackDelay());
    guard_.setSink([this](const MidiMessage& message) { deviceInput(message); });
    device_.setMessageSink(
        [this](const MidiMessage& message) { guard_.receive(message, events_.clock().now()); });
    events_.addSource(&device_);
    connected_ = true;
    return true;
}

void MpuPort::releaseDevice() {
    if (!connected_) return;
    events_.removeSource(&device_);
    device_.setMessageSink(nullptr);
    device_.close();
    connected_ = false;
    uartMode_ = false;
    thru_ = false;
    answers_.clear();
}

bool MpuPort::reconnectIfGone() {
    if (connected_ && !device_.gone()) return true;
    // A device that watches for its return stays open, so it can come back by itself later.
    if (connected_ && device_.seekReturn()) {
        if (device_.gone()) return false;
        guard_.setWindow(FeedbackGuard::kWindow + device_.loopBackDelay());
        flushInput();
        return true;
    }
    const bool thru = thru_;
    releaseDevice();
    if (!connect()) return false;
    if (thru) sendCommand(kMidiThruOn);
    flushInput();
    return !device_.gone();
}

bool MpuPort::takeLoss() {
    if (!connected_ || !device_.gone()) {
        lossTaken_ = false;
        return false;
    }
    if (lossTaken_) return false;
    lossTaken_ = true;
    return true;
}

int MpuPort::detectIrq(uint16_t base) {
    // The interface is there when its host device opens; it answers on its one line.
    if (base != kBasePort || !connect()) return 0;
    return kInterruptLine;
}

int MpuPort::install(uint16_t base, int line) {
    if (installed_) {
        receiveCallback_ = &MpuPort::ignoreByte;
        return installed_;
    }
    connect();
    dataPort_ = base;
    statusPort_ = commandPort_ = static_cast<uint16_t>(base + 1);
    vectorNumber_ = static_cast<uint8_t>(line + 8);
    irqEnableMask_ = static_cast<uint8_t>(~(1u << (line & 7)));
    ring_.clear();
    resetInterface();
    installed_ = 1;
    receiveCallback_ = &MpuPort::enqueueByte;
    sendCommand(kRequestVersion);

    // The presence test: the version answer must reach the ring through the line taken.
    bool answered = false;
    Nanos deadline = events_.clock().now() + kPresenceWait;
    for (;;) {
        int16_t value = readByte();
        if (value != -1 && (value & 0xFF) != 0xFF) {
            answered = true;
            break;
        }
        // Without its device the interface can never answer: no need to wait for it.
        if (!connected_ || events_.clock().now() >= deadline) break;
        if (value == -1) events_.wait(deadline);
    }
    if (!answered) uninstall();
    receiveCallback_ = &MpuPort::ignoreByte;
    return installed_;
}

void MpuPort::uninstall() {
    if (installed_) sendCommand(kReset);  // reset while the line is masked
    installed_ = 0;
}

int MpuPort::sendCommand(uint8_t command) {
    // No interface at the command port: its status never says it may take a byte.
    if (!connected_ || commandPort_ != kBasePort + 1) return 0;
    answerCommand(command);
    // Waiting for the acknowledge: bytes received meanwhile go to the callback in order.
    commandWait_ = true;
    device_.receiveWaiting(events_.clock().now());
    int result = 0;
    while (!answers_.empty()) {
        uint8_t byte = answers_.front();
        answers_.pop_front();
        if (byte == kAcknowledge) {
            result = 1;
            break;
        }
        (this->*receiveCallback_)(byte);
    }
    commandWait_ = false;
    // What the interface says after the acknowledge comes in by its interrupt at once.
    deliverAnswers();
    return result;
}

void MpuPort::answerCommand(uint8_t command) {
    if (uartMode_) {
        // In UART mode the interface listens only for the reset.
        if (command != kReset) return;
        uartMode_ = false;
        answers_.push_back(kAcknowledge);
        return;
    }
    switch (command) {
        case kReset:
            // The thru switch stays: the program turns it on once and relies on it after every
            // playback's reset.
            answers_.clear();
            break;
        case kUartMode:
            uartMode_ = true;
            break;
        case kMidiThruOn:
            thru_ = true;
            break;
        case 0x88:  // MIDI thru off
            thru_ = false;
            break;
        default:
            break;
    }
    answers_.push_back(kAcknowledge);
    if (command == kRequestVersion) answers_.push_back(kVersion);
}

void MpuPort::deliverAnswers() {
    while (!answers_.empty()) {
        uint8_t byte = answers_.front();
        answers_.pop_front();
        onInterrupt(byte);
    }
}

void MpuPort::onInterrupt(uint8_t byte) {
    if (commandWait_) {
        // Read by the acknowledge wait's polling, not by the interrupt.
        (this->*receiveCallback_)(byte);
        return;
    }
    // The interrupt reaches the driver only on the line it took, at the port it was given.
    if (installed_ && vectorNumber_ == kInterruptLine + 8 && dataPort_ == kBasePort)
        (this->*receiveCallback_)(byte);
}

bool MpuPort::tapTiming(const MidiMessage& message) {
    switch (message.status()) {
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
            timingTap_(message.status(), 0, device_.arrivalOfReceived());
            return true;
        case 0xF2:
            if (!message.whole()) return false;
            timingTap_(0xF2, static_cast<uint16_t>(message.value14()), device_.arrivalOfReceived());
            return true;
        default:
            return false;
    }
}

bool MpuPort::isTiming(const MidiMessage& message) {
    switch (message.status()) {
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xF2:
            return true;
        default:
            return false;
    }
}

void MpuPort::deviceInput(const MidiMessage& message) {
    // When it arrived: the device's own moment when it stamps its input (a JACK frame), else the
    // moment the event wait read it. However long it then waits in the ring, its place in time
    // stays the one it was played at.
    arrival_ = device_.arrivalOfReceived().value_or(events_.clock().now());
    // Another master's clock and starts reach the output all or none: passed through on their
    // own when asked, else never, so a device downstream hears no doubled start and no clock
    // thinned out by the interface's mode.
    const bool timing = isTiming(message);
    if (timing && timingThru_ && message.whole()) {
        const std::optional<Nanos> due = due_;
        due_.reset();
        sendToDevice(message);
        due_ = due;
    }
    if (timingTap_ && tapTiming(message)) return;
    // The interface echoes what arrives while it is in command mode with thru on.
    if (!uartMode_ && thru_ && !timing) sendToDevice(message);
    for (uint8_t byte : message.wire()) onInterrupt(byte);
}

bool MpuPort::sendToDevice(const MidiMessage& message) {
    if (!device_.send(message, due_)) return false;
    guard_.noteSent(message, events_.clock().now());
    return true;
}

int MpuPort::resetInterface() {
    int result = sendCommand(kReset);
    // One read of the data port, its byte dropped.
    if (!answers_.empty()) answers_.pop_front();
    return result;
}

int MpuPort::sendData(uint8_t byte) {
    if (!connected_ || dataPort_ != kBasePort) return 0;
    // In command mode a data byte is the interface's, not MIDI output.
    if (!uartMode_) return 1;
    if (output_.feed(byte) == MidiMessageFramer::Result::Pending) return 1;
    return sendToDevice(output_.message()) ? 1 : 0;
}

// True when framing the messages' wire bytes gives these messages: whole channel messages,
// the first with its status, each left to running status under the status before it.
bool MpuPort::framedAsSent(std::span<const MidiMessage> messages) const {
    uint8_t running = 0;
    for (const MidiMessage& message : messages) {
        if (message.bytes.empty()) return false;
        const uint8_t status = message.bytes[0];
        const uint8_t type = status & 0xF0;
        const size_t length = type == 0xC0 || type == 0xD0 ? 2 : 3;
        if (status < 0x80 || status >= 0xF0 || message.bytes.size() != length ||
            (message.runningStatus && status != running))
            return false;
        running = status;
    }
    return true;
}

bool MpuPort::sendMessages(std::span<const MidiMessage> messages) {
    if (!connected_ || dataPort_ != kBasePort) return false;
    if (!uartMode_ || messages.empty()) return true;
    if (framedAsSent(messages) && device_.sendAtOnce(messages, due_)) {
        guard_.noteSent(messages, events_.clock().now());
        output_.continueAfter(messages.back());
        return true;
    }
    bool written = true;
    for (const MidiMessage& message : messages)
        for (uint8_t byte : message.wire())
            if (sendData(byte) == 0) written = false;
    return written;
}

int16_t MpuPort::readByte() {
    return ring_.pop();
}

void MpuPort::flushInput() {
    // Bytes that have arrived at the device are received first, as the interrupt would have.
    if (connected_) device_.receiveWaiting(events_.clock().now());
    ring_.clear();
}

}  // namespace kv
