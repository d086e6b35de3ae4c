#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/devices/midi_device.h"
#include "host/devices/midi_message_framer.h"
#include "host/devices/sequencer_ports.h"

struct snd_seq_event;
typedef struct _snd_seq snd_seq_t;
typedef struct snd_midi_event snd_midi_event_t;

namespace kv {

// Whole MIDI messages to sequencer events, and events to the bytes of their messages, through
// ALSA's event decoder. No byte stream is parsed here: messages come framed, and received bytes
// are framed by the device.
class AlsaMidiCodec {
  public:
    AlsaMidiCodec();
    ~AlsaMidiCodec();
    AlsaMidiCodec(const AlsaMidiCodec&) = delete;
    AlsaMidiCodec& operator=(const AlsaMidiCodec&) = delete;

    /// False when the decoder could not be made.
    bool ready() const { return decoder_ != nullptr; }
    /// The event that carries a whole message, in `event`; false for what no event carries (a
    /// byte of no message, a cut system exclusive message, the undefined F4, F5 and FD). A
    /// system exclusive event points into the message's bytes.
    static bool encode(const MidiMessage& message, snd_seq_event* event);
    /// The bytes of a received event (each message with its status byte, a system exclusive
    /// message or its part whatever its length); none for events that are no MIDI message.
    std::vector<uint8_t> decode(const snd_seq_event& event);

  private:
    snd_midi_event_t* decoder_ = nullptr;
};

/// The ports of the ALSA sequencer that can be connected to; false, with the reason in error,
/// when the sequencer cannot be opened.
bool listSequencerPorts(std::vector<SequencerPort>& ports, std::string& error);

// An ALSA sequencer client "Kolvane". Alone it has one port "Kolvane" that others connect to, or,
// with a port given, connected to that port: for output, and for input too unless it is a through
// or software port, which would send back what the program sends ("PORT+in" asks for its input
// all the same). As the input of another device it has one port "Kolvane input", connected from
// the port given; with both ways on the sequencer, one client has a port each way, "Kolvane
// output" and "Kolvane input", each connected only its own way. Each message is sent direct as
// its event; received events become bytes again, framed into messages. The device follows the
// sequencer's announcements: when a connected port or its client goes away the device is gone,
// and when a port of the same names appears it is connected again.
class AlsaMidiDevice : public MidiDevice {
  public:
    /// A device with one port both ways; the port as `findSequencerPort` takes it, "+in" after
    /// it, or empty.
    explicit AlsaMidiDevice(std::string port);
    /// A device with an output port connected to `outputPort` and an input port connected from
    /// `inputPort`; either may be empty, for a port that others connect.
    AlsaMidiDevice(std::string outputPort, std::string inputPort);
    /// A device that only listens, on one input port connected from `port` (or empty).
    static std::unique_ptr<AlsaMidiDevice> inputOnly(std::string port);
    ~AlsaMidiDevice() override;

    bool open(std::string& error) override;
    void close() override;
    bool send(const MidiMessage& message, std::optional<Nanos> due) override;
    std::string describe() const override;
    int pollFd() const override { return pollFd_; }
    void service(Nanos now, bool readable, bool hungUp) override;
    bool gone() const override;
    bool seekReturn() override;

  private:
    // One port of the client, what it is connected to, and which way.
    struct Side {
        PortUse use = PortUse::Both;
        std::string portName;  // as given after "alsa:", empty for none
        PortRequest request;
        PortWatch watch;
        int port = -1;
    };
    AlsaMidiDevice() = default;
    void addSide(PortUse use, std::string portName);
    bool connectPort(Side& side, std::string& error);
    bool connect(Side& side, const SequencerPort& port, std::string& error);
    std::optional<SequencerPort> lookUp(int client, int port);
    void take(const snd_seq_event& event);

    std::vector<Side> sides_;
    snd_seq_t* seq_ = nullptr;
    int pollFd_ = -1;
    AlsaMidiCodec codec_;
    MidiMessageFramer input_;
};

/// Keeps libasound from printing its errors over the screen.
void silenceAlsaErrors();

}  // namespace kv
