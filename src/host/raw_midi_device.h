#pragma once
#include <termios.h>

#include <cstddef>
#include <optional>
#include <string>

#include "host/clock.h"
#include "host/midi_device.h"

namespace kv {

// A raw MIDI byte device: an ALSA raw MIDI device, an OSS /dev/midi*, a FIFO, a pseudo-terminal,
// a serial line or a Unix socket. Opened non-blocking, never as the controlling terminal; a
// terminal is put in raw mode so that bytes pass unchanged. Bytes sent are collected and written
// together as soon as the event wait comes round (at once when a step's bytes are done), so a
// step costs one write, not one per byte. A device that takes no byte for 100 ms is stalled:
// bytes are dropped at once until it takes one again. End of file, EIO or a hang-up mean the
// device is gone: output is dropped, input no longer watched.
class RawMidiDevice : public MidiDevice {
  public:
    static constexpr Nanos kStallTime = 100 * kMillisecond;
    static constexpr size_t kOutputBuffer = 256;

    /// A device at a path; the clock times the wait for a device that does not take a byte.
    RawMidiDevice(std::string path, Clock& clock);
    /// A device timed on the host's monotonic clock.
    explicit RawMidiDevice(std::string path);
    ~RawMidiDevice() override;

    bool open(std::string& error) override;
    void close() override;
    bool sendByte(uint8_t byte) override;
    std::string describe() const override { return "raw:" + path_; }
    int pollFd() const override { return gone_ ? -1 : fd_; }
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;

    /// Writes the bytes collected so far, waiting at most the stall time for a full device.
    void flush();

    bool gone() const override { return gone_; }
    /// True while the device does not take bytes.
    bool stalled() const { return stalled_; }

  private:
    size_t writeSome(const uint8_t* bytes, size_t count, bool& wouldBlock);
    void readInput(bool hungUp);
    void goAway();

    std::string path_;
    MonotonicClock ownClock_;
    Clock& clock_;
    int fd_ = -1;
    bool socket_ = false;
    bool gone_ = false;
    bool stalled_ = false;
    std::optional<termios> savedTermios_;
    uint8_t pending_[kOutputBuffer]{};
    size_t pendingCount_ = 0;
    Nanos pendingSince_ = 0;  // when the first collected byte came
};

}  // namespace kv
