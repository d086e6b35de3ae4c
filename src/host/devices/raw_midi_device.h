#pragma once
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/devices/midi_device.h"
#include "host/devices/midi_message_framer.h"

namespace kv {

// A raw MIDI byte device: an ALSA raw MIDI device, an OSS /dev/midi*, a pseudo-terminal, a
// serial line, a Unix socket or a FIFO. Opened non-blocking, never as the controlling terminal;
// a terminal is put in raw mode so that bytes pass unchanged. A FIFO is output only: what it
// gives back is the program's own output.
//
// Each message goes on the wire as it was given (without its status when it was sent by running
// status), and what arrives is framed into messages. It behaves as a MIDI cable of 31250 baud
// (3125 bytes a second) behind a small interface buffer: bytes collect and are written together
// when the event wait comes round (a step costs one write), but never more than kCableAhead bytes
// ahead of what the wire has carried, so the output never falls behind by more than that. A program
// that sends faster is made to wait for the cable (heldUp), as the original's driver waited for its
// interface. A device that takes no byte for kStallTime is stalled: the message the last write cut
// is finished when it takes bytes again, and everything else is dropped whole, message by message,
// so the stream never carries a cut message. End of file, EIO or a hang-up mean the device is gone:
// output is dropped, input no longer watched.
class RawMidiDevice : public MidiDevice {
  public:
    static constexpr Nanos kStallTime = 100 * kMillisecond;
    static constexpr Nanos kWireByteTime = 320'000;  // ten bits at 31250 baud
    static constexpr size_t kCableAhead = 64;        // a whole dense step (56 bytes) fits
    static constexpr size_t kOutputBuffer = 64;      // collected before the sender must wait
    static_assert(kOutputBuffer <= 64, "the ends of the collected messages are bits of a word");

    /// A device at a path; the clock times the cable and the wait for a stalled device.
    RawMidiDevice(std::string path, Clock& clock);
    /// A device timed on the host's monotonic clock.
    explicit RawMidiDevice(std::string path);
    ~RawMidiDevice() override;

    bool open(std::string& error) override;
    void close() override;
    bool send(const MidiMessage& message, std::optional<Nanos> due) override;
    /// Collects the messages when they all fit beside what is collected already, so nothing
    /// waits for the cable; else none.
    bool sendAtOnce(std::span<const MidiMessage> messages, std::optional<Nanos> due) override;
    std::string describe() const override { return "raw:" + path_; }
    bool hasInput() const override { return !outputOnly_; }
    bool heldUp() const override { return heldUp_; }
    int pollFd() const override { return gone_ || outputOnly_ ? -1 : fd_; }
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;

    /// Writes what the cable takes now of the bytes collected so far, without waiting.
    void flush();

    bool gone() const override { return gone_; }
    /// True while the device does not take bytes.
    bool stalled() const { return stalled_; }

  private:
    size_t writeSome(const uint8_t* bytes, size_t count, bool& wouldBlock);
    size_t cableRoom(Nanos now) const;
    void waitForRoom();
    void stall();
    bool payOwed();
    void readInput(bool hungUp);
    void goAway();

    std::string path_;
    MonotonicClock ownClock_;
    Clock& clock_;
    int fd_ = -1;
    bool socket_ = false;
    bool outputOnly_ = false;
    bool gone_ = false;
    bool stalled_ = false;
    bool heldUp_ = false;
    bool deviceFull_ = false;  // the last write was refused: the device itself is full
    Nanos refusedSince_ = 0;   // when it last took a byte before refusing
    Nanos lastTry_ = 0;
    Nanos wireFreeAt_ = 0;  // when the cable has carried every byte written so far
    std::optional<termios> savedTermios_;
    uint8_t pending_[kOutputBuffer]{};
    size_t pendingCount_ = 0;
    uint64_t pendingEnds_ = 0;    // bit i: pending_[i] is the last byte of a message
    bool writtenBetween_ = true;  // what was written ends between two messages
    std::vector<uint8_t> owed_;   // the rest of a message cut by a stall, sent before all else
    bool owedOpen_ = false;       // the sender is still giving the owed message
    MidiMessageFramer input_;
};

}  // namespace kv
