#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/midi_byte_parser.h"
#include "host/midi_device.h"
#include "host/spsc_ring.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace kv {

/// The MIDI ports of the running JACK server, one line each ("system:midi_playback_1 (takes
/// MIDI)"); empty when no server runs.
std::vector<std::string> listJackMidiPorts();

// The device "jack[:PORT]": a JACK client "Kolvane" with a MIDI output port and a MIDI input
// port; with PORT, connected to that port (a full port name or part of one) both ways. Each
// message goes out a fixed latency (a period and 2 ms) after the moment it belongs to (the
// step's due time when playback stamps its sends, else its send time), on that moment's frame,
// so the output keeps the timing of the steps to the frame. When the server shuts down the device
// is gone: bytes are dropped from then on.
class JackMidiDevice : public MidiDevice {
  public:
    /// port empty: no connection is made.
    explicit JackMidiDevice(std::string port);
    ~JackMidiDevice() override;

    bool open(std::string& error) override;
    void close() override;
    bool sendByte(uint8_t byte) override;
    std::string describe() const override;
    int pollFd() const override;
    void service(Nanos now, bool readable, bool hungUp) override;

    /// The client's name as the server knows it ("Kolvane", "Kolvane-01" when that was taken).
    std::string clientName() const;
    /// True once the server has shut down under the open device.
    bool gone() const override { return gone_.load(); }

  private:
    struct OutMessage {
        uint64_t sentAt = 0;  // the moment it belongs to, JACK time in microseconds
        uint8_t size = 0;
        uint8_t bytes[3] = {};
    };

    static int onProcess(uint32_t frames, void* self);
    static void onShutdown(void* self);
    void process(uint32_t frames);
    void wake();
    bool connect(std::string& error);

    std::string port_;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    int wakeFd_ = -1;  // an eventfd: the process thread's input wakes the event wait
    std::atomic<bool> gone_{false};
    MonotonicClock clock_;
    MidiByteParser parser_;
    SpscRing<OutMessage, 1024> outRing_;
    SpscRing<uint8_t, 4096> inRing_;
};

}  // namespace kv
