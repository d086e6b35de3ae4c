#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct snd_seq_event;

namespace kv {

// One sequencer port as the program sees it in a listing: its address, names, and the
// capability and type bits the sequencer gives it.
struct SequencerPort {
    int client = 0;
    int port = 0;
    std::string clientName;
    std::string portName;
    unsigned capability = 0;  // SND_SEQ_PORT_CAP_*
    unsigned type = 0;        // SND_SEQ_PORT_TYPE_*

    /// True when the port can be connected to for output: it takes MIDI.
    bool takesMidi() const;
    /// True when the port can be connected from for input: it sends MIDI.
    bool sendsMidi() const;
    /// True for a through or software port, which may send back what it takes.
    bool software() const;
    /// "takes", "sends", "both", or "through" for a software port that does both.
    std::string direction() const;
    /// "14:0 (Midi Through:Midi Through Port-0)", for messages.
    std::string describe() const;
};

// What follows "alsa:": a port, and whether input from it is asked for in so many words
// ("PORT+in").
struct PortRequest {
    std::string name;
    bool input = false;
};

/// The request of an "alsa:" device name's port part.
PortRequest parsePortRequest(const std::string& text);

/// The port a name picks among the listed ones: "client:port" numbers, a client number, an
/// exact client or port name, "client name:port number", else a name's unique beginning, else a
/// unique part of a name (in any case). Empty, with the reason in error, when none or several
/// match.
std::optional<SequencerPort> findSequencerPort(const std::vector<SequencerPort>& ports,
                                               const std::string& name, std::string& error);

// Which ways a port is connected: output to it, input from it.
struct SequencerConnection {
    bool to = false;
    bool from = false;
};

// What a port of the program's client is for: both ways (the through-port rule applies), only
// output, or only input.
enum class PortUse { Both, Output, Input };

/// The ways to connect a port for one use: output only to it, input only from it, both as
/// `planConnection` below says. Empty, with the port's direction, for a port that cannot serve.
std::optional<SequencerConnection> planConnection(const SequencerPort& port, PortUse use,
                                                  bool inputAsked, std::string& error);

/// The ways to connect a port: always to it, and from it too when it sends MIDI, unless it is
/// a through or software port (it would send back what the program sends) and input was not
/// asked for. Empty, with the reason, for a port that cannot take the output, or that cannot
/// give input that was asked for.
std::optional<SequencerConnection> planConnection(const SequencerPort& port, bool inputAsked,
                                                  std::string& error);

// Follows the sequencer's announcements about the port a device is connected to: the port or
// its client leaving makes the device gone, and a port of the same client and port name
// appearing is the same port back (a USB interface plugged in again, a synthesizer restarted).
class PortWatch {
  public:
    /// What an announcement meant for the watched port.
    enum class Change { None, Gone, Returned };
    /// Looks a port up by its address; empty when it is not there or cannot be connected to.
    using LookUp = std::function<std::optional<SequencerPort>(int client, int port)>;

    /// Watches a port the device is connected to now.
    void connected(const SequencerPort& port);
    /// Watches nothing (a device connected to no port).
    void clear();
    /// True while a port is watched.
    bool watching() const { return watching_; }
    /// True once the watched port went away, until it is back.
    bool gone() const { return gone_; }
    /// The port watched, as it was when last connected.
    const SequencerPort& port() const { return port_; }
    /// True when a listed port is the watched one come back: the same client and port names.
    bool isReturn(const SequencerPort& port) const;

    /// Takes one event from the sequencer's announce port; a started port is looked up only
    /// while the watched one is gone. For `Returned`, `returned` holds the port.
    Change take(const snd_seq_event& event, const LookUp& lookUp, SequencerPort& returned);

  private:
    SequencerPort port_;
    bool watching_ = false;
    bool gone_ = false;
};

}  // namespace kv
