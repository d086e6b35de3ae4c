#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/devices/midi_device.h"
#include "host/devices/midi_message_framer.h"
#include "host/devices/spsc_ring.h"
#include "host/jack/server_clock.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace kv {

/// The MIDI ports of the running JACK server, one line each ("system:midi_playback_1 (takes
/// MIDI)"); none at all when no server runs.
std::optional<std::vector<std::string>> listJackMidiPorts();

// The device "jack[:PORT]": a JACK client "Kolvane" with a MIDI output and a MIDI input port;
// with PORT, connected to that port (a full port name or part of one) both ways. Each message
// (channel, system common, system exclusive, real time) goes out a fixed latency (a period and
// 2 ms) after the moment it is due (the step's due time when playback gives one, else its send
// time), on that moment's frame; the output port reports that latency. Steps are taken a period
// and 2 ms ahead of their moment and held until the process callback places them, so a late
// wake-up of the program moves none. Each
// received message carries the moment of its frame on the host's clock. The device is gone while
// the server is down or a connected port has left; it looks for the server again every second, and
// connects a port of the same name again when one appears.
class JackMidiDevice : public MidiDevice {
  public:
    /// How often a device whose server went away looks for it again.
    static constexpr Nanos kRetryTime = kSecond;

    /// port empty: no connection is made.
    explicit JackMidiDevice(std::string port);
    ~JackMidiDevice() override;

    bool open(std::string& error) override;
    void close() override;
    bool send(const MidiMessage& message, std::optional<Nanos> due) override;
    std::string describe() const override;
    int pollFd() const override;
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;
    bool gone() const override;
    bool seekReturn() override;
    Nanos loopBackDelay() const override { return loopBackDelay_; }
    /// A period and a margin: the process callback places each message on its own frame.
    Nanos sendsAhead() const override;
    void dropAfter(Nanos moment) override;

    /// The client's name as the server knows it ("Kolvane", "Kolvane-01" when that was taken).
    std::string clientName() const;

  private:
    // A connected port of another client, by its full name.
    struct Peer {
        std::string name;
        bool missing = false;  // it left the server, or the server left
    };

    static int onProcess(uint32_t frames, void* self);
    static void onShutdown(void* self);
    static void onLatency(int mode, void* self);
    static void onPortRegistration(uint32_t port, int registered, void* self);
    void process(uint32_t frames);
    void takeSent();
    void placeOutput(uint32_t frames);
    void wake();
    bool openClient(std::string& error);
    void closeClient();
    bool connectPeer(const Peer& peer, std::string& error);
    void checkPeers();
    void lookAgain();
    void deliverInput();
    // The host's monotonic nanoseconds less the server's microseconds, as nanoseconds.
    int64_t hostMinusJack();
    // A moment of the host's clock in the server's microseconds.
    uint64_t toJackTime(Nanos host);

    std::string port_;
    Peer target_;  // takes the output
    Peer source_;  // gives the input
    bool opened_ = false;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    int wakeFd_ = -1;  // an eventfd: the server's threads wake the event wait
    std::atomic<bool> serverGone_{false};
    std::atomic<bool> portsChanged_{false};
    Nanos nextLook_ = 0;
    Nanos loopBackDelay_ = 0;
    ServerClock serverClock_;
    MonotonicClock clock_;
    MidiMessageFramer input_;
    std::vector<uint8_t> record_;    // a message on its way into the output ring
    std::vector<uint8_t> inRecord_;  // an event on its way out of the input ring
    // Messages to send: each the moment it belongs to in JACK's microseconds (8 bytes), its
    // length (2 bytes) and its bytes.
    SpscRing<uint8_t, 32768> outRing_;
    // Messages taken from the output ring and not played yet, as they were in it.
    std::array<uint8_t, 32768> held_{};
    size_t heldSize_ = 0;
    // A period's messages to place: where each is held and its frame.
    struct Placing {
        size_t at = 0;
        uint32_t frame = 0;
    };
    std::array<Placing, 512> placing_{};
    // Messages received: each its frame's moment in JACK's microseconds (8 bytes), its length
    // (2 bytes) and its bytes.
    SpscRing<uint8_t, 16384> inRing_;
};

}  // namespace kv
