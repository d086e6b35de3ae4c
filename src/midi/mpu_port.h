#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "host/devices/midi_device.h"
#include "host/devices/midi_message_framer.h"
#include "host/event_wait.h"
#include "midi/feedback_guard.h"

namespace kv {

// Received MIDI bytes not yet read: fixed storage, oldest first, each with the moment it
// arrived, so that what is read late still knows when it was played.
class ReceiveRing {
  public:
    static constexpr int kSize = 1024;

    /// Appends a byte that arrived at a moment; a full ring keeps its unread bytes and drops the
    /// new one (false).
    bool push(uint8_t byte, Nanos arrived = 0);
    /// The oldest unread byte as 0..255, or -1 when the ring is empty.
    int16_t pop();
    /// The oldest unread byte as 0..255 and the moment it arrived, or -1 when the ring is empty.
    int16_t pop(Nanos& arrived);
    /// Forgets every unread byte.
    void clear();
    /// Number of unread bytes.
    uint16_t count() const { return count_; }
    /// Bytes dropped because the ring was full.
    uint32_t dropped() const { return dropped_; }

  private:
    uint8_t storage_[kSize]{};
    Nanos arrivals_[kSize]{};
    uint16_t readPos_ = 0;
    uint16_t writePos_ = 0;
    uint16_t count_ = 0;
    uint32_t dropped_ = 0;
};

// The MIDI interface as the program drives it: the operations of an MPU-401 in front of a host
// MIDI device. A small model of the interface's command set (reset, UART mode, version, MIDI thru,
// each acknowledged with 0xFE) answers the commands; the device carries the MIDI messages: what
// the program writes byte by byte is framed and goes to the device message by message, each due
// at the moment of `stampSends`. Received messages come from the event wait, which services the
// device as the interrupt line would, and their bytes reach the receive callback one at a time,
// in order. There is one flow of control, so nothing here needs interrupts disabled.
class MpuPort {
  public:
    /// What happens to each received byte: `enqueueByte` or `ignoreByte`.
    using ReceiveCallback = void (MpuPort::*)(uint8_t);

    static constexpr uint16_t kBasePort = 0x330;
    static constexpr uint8_t kAcknowledge = 0xFE;
    static constexpr uint8_t kReset = 0xFF, kUartMode = 0x3F, kRequestVersion = 0xAC,
                             kMidiThruOn = 0x89;
    static constexpr uint8_t kVersion = 0x15;  // what the interface answers to 0xAC
    static constexpr int kInterruptLine = 2;   // the line the interface raises

    MpuPort(EventWait& events, MidiDevice& device);
    ~MpuPort();
    MpuPort(const MpuPort&) = delete;
    MpuPort& operator=(const MpuPort&) = delete;

    /// The interrupt line of the interface at a base port (2, 3, 5 or 7), or 0 when none answers.
    int detectIrq(uint16_t base);
    /// Takes the line and proves the interface answers its version request; 1 ready, 0 not.
    int install(uint16_t base, int line);
    /// Gives the line back and resets the interface; only clears `installed` when not installed.
    void uninstall();
    /// Writes a command and waits for its acknowledge; 1 acknowledged, 0 not.
    int sendCommand(uint8_t command);
    /// Resets the interface; the result of the reset command.
    int resetInterface();
    /// Writes one MIDI byte; 1 written (or held until its message is whole), 0 when the message
    /// it completed could not be written and was dropped.
    int sendData(uint8_t byte);
    /// Writes whole MIDI messages, as `sendData` of each of their bytes on the wire would: a
    /// step's messages, framed already, go to the device in one call where it takes them all at
    /// once. False when one of them could not be written and was dropped, or no interface
    /// answers at the data port.
    bool sendMessages(std::span<const MidiMessage> messages);
    /// The oldest received byte as 0..255, or -1 when the ring is empty.
    int16_t readByte();
    /// The oldest received byte as 0..255 and the moment it arrived (the device's stamp, or when
    /// the device was read for it), or -1 when the ring is empty.
    int16_t readByte(Nanos& arrived) { return ring_.pop(arrived); }
    /// Takes in what has arrived at the device by now, outside the event wait, so that a long
    /// run of sends (the pass-through on a slow cable) leaves the arrival times of what came
    /// meanwhile as they were.
    void receiveArrived() {
        if (connected_) device_.receiveWaiting(events_.clock().now());
    }
    /// Hands the device what it collected of the messages sent, when it would take it now.
    void sendCollected() {
        if (connected_) device_.sendDue(events_.clock().now());
    }
    /// Empties the ring; bytes that had already arrived go to the callback of the moment first.
    void flushInput();
    /// Chooses what happens to each received byte.
    void setReceiveCallback(ReceiveCallback callback) { receiveCallback_ = callback; }
    /// Receive callback: appends the byte to the ring, with the moment its message arrived.
    void enqueueByte(uint8_t byte) { ring_.push(byte, arrival_); }
    /// Receive callback: drops the byte.
    void ignoreByte(uint8_t) {}

    /// Takes the timing messages out of the input before anything else sees them: clock, start,
    /// continue and stop (0xF8, 0xFA, 0xFB, 0xFC, with value 0) and the song position (0xF2,
    /// with its 14-bit value), each with its arrival when the device stamped it. They reach
    /// neither the thru echo nor the receive callback. Empty: they are received as any other
    /// byte.
    void setTimingTap(
        std::function<void(uint8_t status, uint16_t value, std::optional<Nanos> at)> tap) {
        timingTap_ = std::move(tap);
    }

    /// Passes every received clock, start, continue, stop and song position on to the output
    /// as it arrives, whatever the interface's mode and whether or not a timing tap takes them
    /// (--clock-thru). Off: they never reach the output, not even by the interface's thru.
    void setTimingThru(bool on) { timingThru_ = on; }

    /// Closes the host device and stops watching it; the interface is gone until detected again.
    void releaseDevice();
    /// Before a playback, an audition or a recording: a host device that went away is opened
    /// again and brought up as at start-up (thru on). False when it is still gone.
    bool reconnectIfGone();
    /// True once for each time the host device went away under the program: the first time it
    /// is asked after the loss.
    bool takeLoss();
    /// Why the host device could not be opened (empty when it opened).
    const std::string& deviceError() const { return deviceError_; }
    /// The host device, for messages.
    const MidiDevice& device() const { return device_; }
    /// How long before its moment a timed message may be sent to the device (0: at its moment).
    Nanos sendsAhead() const { return connected_ ? device_.sendsAhead() : 0; }
    /// Drops what was sent ahead to the device and is due after a moment (a stop).
    void dropSendsAfter(Nanos moment) {
        if (connected_) device_.dropAfter(moment);
    }
    /// The moment the MIDI messages sent from now on are due; none: when they are sent.
    void stampSends(std::optional<Nanos> due) { due_ = due; }

    /// 1 while the driver holds its interrupt line.
    int installed() const { return installed_; }
    /// True while the interface is in UART mode.
    bool uartMode() const { return uartMode_; }
    /// True when the interface echoes its input to its output in command mode.
    bool midiThru() const { return thru_; }
    /// The receive callback of the moment.
    ReceiveCallback receiveCallback() const { return receiveCallback_; }
    /// The ring of received bytes.
    const ReceiveRing& ring() const { return ring_; }
    /// What keeps the program's own output, come back through a loop, from being passed on.
    const FeedbackGuard& feedbackGuard() const { return guard_; }

  private:
    bool connect();
    void deviceInput(const MidiMessage& message);
    bool tapTiming(const MidiMessage& message);
    static bool isTiming(const MidiMessage& message);
    bool sendToDevice(const MidiMessage& message);
    bool framedAsSent(std::span<const MidiMessage> messages) const;
    void onInterrupt(uint8_t byte);
    void answerCommand(uint8_t command);
    void deliverAnswers();

    EventWait& events_;
    MidiDevice& device_;
    bool connected_ = false;
    bool commandWait_ = false;  // inside sendCommand's acknowledge wait
    bool lossTaken_ = false;
    std::string deviceError_;
    FeedbackGuard guard_;
    MidiMessageFramer output_;  // what the program writes, into messages
    std::optional<Nanos> due_;
    Nanos arrival_ = 0;  // when the message being received was read from the device

    // The driver's state.
    uint16_t dataPort_ = kBasePort;
    uint16_t statusPort_ = kBasePort + 1;
    uint16_t commandPort_ = kBasePort + 1;
    int installed_ = 0;
    uint8_t irqEnableMask_ = 0;
    uint8_t vectorNumber_ = 0x0A;
    ReceiveCallback receiveCallback_ = &MpuPort::ignoreByte;
    ReceiveRing ring_;

    // The interface's state: its mode, its thru switch and the bytes it has to tell the host.
    bool uartMode_ = false;
    bool thru_ = false;
    std::deque<uint8_t> answers_;

    std::function<void(uint8_t, uint16_t, std::optional<Nanos>)> timingTap_;
    bool timingThru_ = false;
};

}  // namespace kv
