/*
 * Turns the text a user gives for an ALSA port into one listed port, decides which ways to connect
 * it, and follows it as it leaves and returns. The text is first split into a name and an input
 * request, the name is matched against the listed ports, and the port found is checked against its
 * intended use before any connection is planned. Nothing here calls the sequencer: listings,
 * events and the look-up come from the caller. Only the watch keeps state between calls, and it
 * relies on being told of each new connection.
 */
#include "host/devices/sequencer_ports.h"

#include <alsa/asoundlib.h>

#include <cctype>

namespace kv {

namespace {

constexpr const char* kInputSuffix = "+in";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// At most three digits count as a number, so std::stoi on the result cannot throw or overflow;
// "1234" is treated as a name instead.
bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return text.size() <= 3;
}

// The client's lowest listed port.
const SequencerPort* firstPortOf(const std::vector<SequencerPort>& ports, int client) {
    const SequencerPort* first = nullptr;
    for (const SequencerPort& p : ports)
        if (p.client == client && (!first || p.port < first->port)) first = &p;
    return first;
}

// The ports one kind of match picks: a port by its name, a client's first port by the
// client's name; each port once.
template <typename Matches>
std::vector<const SequencerPort*> candidates(const std::vector<SequencerPort>& ports,
                                             Matches matches) {
    // The same port is recognized by its address in `ports`, so the result is valid only as long
    // as that vector is unchanged. A client "Synth" with ports "Synth A" and "Synth B" gives both
    // for "synth": the first by client and port name, yet listed once, the second by its port
    // name.
    std::vector<const SequencerPort*> found;
    auto add = [&](const SequencerPort* p) {
        for (const SequencerPort* f : found)
            if (f == p) return;
        found.push_back(p);
    };
    for (const SequencerPort& p : ports) {
        if (matches(p.clientName)) add(firstPortOf(ports, p.client));
        if (matches(p.portName)) add(&p);
    }
    return found;
}

}  // namespace

bool SequencerPort::takesMidi() const {
    return capability & SND_SEQ_PORT_CAP_SUBS_WRITE;
}

bool SequencerPort::sendsMidi() const {
    return capability & SND_SEQ_PORT_CAP_SUBS_READ;
}

bool SequencerPort::software() const {
    return type & SND_SEQ_PORT_TYPE_SOFTWARE;
}

std::string SequencerPort::direction() const {
    if (takesMidi() && sendsMidi()) return software() ? "through" : "both";
    return takesMidi() ? "takes" : sendsMidi() ? "sends" : "none";
}

std::string SequencerPort::describe() const {
    return std::to_string(client) + ":" + std::to_string(port) + " (" + clientName + ":" +
           portName + ")";
}

PortRequest parsePortRequest(const std::string& text) {
    PortRequest request{text, false};
    const std::string suffix = kInputSuffix;
    // The comparison is strict, so "+in" alone stays a port name; "20:0+in" becomes "20:0" with
    // input asked for.
    if (text.size() > suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        request.name = text.substr(0, text.size() - suffix.size());
        request.input = true;
    }
    return request;
}

std::optional<SequencerPort> findSequencerPort(const std::vector<SequencerPort>& ports,
                                               const std::string& name, std::string& error) {
    // The last colon splits the name, so a client name may hold colons itself: "A:B:1" is port 1
    // of "A:B".
    const size_t colon = name.rfind(':');
    const std::string before = colon == std::string::npos ? name : name.substr(0, colon);
    const std::string after = colon == std::string::npos ? "" : name.substr(colon + 1);

    // Numbers: "20:0", or "20" for the client's first port; "USB MIDI:1" for a named client's.
    if (allDigits(name) || (allDigits(before) && allDigits(after))) {
        int client = std::stoi(before);
        // The client is compared first, so firstPortOf finds at least `p` and its result is never
        // null here.
        for (const SequencerPort& p : ports)
            if (p.client == client && (after.empty() ? p.port == firstPortOf(ports, client)->port
                                                     : p.port == std::stoi(after)))
                return p;
        // A name made of numbers ends here and is not tried as text: "808" does not find a port
        // named "TR-808".
        error = "no ALSA sequencer port " + name + " that can be connected to";
        return std::nullopt;
    }
    // Without a match this falls through, since the whole text, colon included, may still be part
    // of a name.
    if (colon != std::string::npos && allDigits(after)) {
        for (const SequencerPort& p : ports)
            if (p.clientName == before && p.port == std::stoi(after)) return p;
    }

    const std::string wanted = lower(name);
    // Strictest first: a looser kind is tried only when the one before found nothing, so an exact
    // "Synth" wins over "Synth 2". Only the exact kind minds upper and lower case.
    const std::function<bool(const std::string&)> kinds[] = {
        [&](const std::string& n) { return n == name; },
        [&](const std::string& n) { return lower(n).rfind(wanted, 0) == 0; },
        [&](const std::string& n) { return lower(n).find(wanted) != std::string::npos; },
    };
    for (const auto& matches : kinds) {
        std::vector<const SequencerPort*> found = candidates(ports, matches);
        if (found.size() == 1) return *found[0];
        // Several matches end the search, since a looser kind would match these too.
        if (found.size() > 1) {
            error = "\"" + name + "\" matches several ALSA sequencer ports:";
            for (const SequencerPort* p : found) {
                error += ' ';
                error += p->describe();
                error += ';';
            }
            error += " name one exactly or give client:port";
            return std::nullopt;
        }
    }
    error = "no ALSA sequencer port matches \"" + name + "\"";
    return std::nullopt;
}

std::optional<SequencerConnection> planConnection(const SequencerPort& port, PortUse use,
                                                  bool inputAsked, std::string& error) {
    const bool output = use != PortUse::Input;
    const bool input = use == PortUse::Input || (use == PortUse::Both && inputAsked);
    if (output && !port.takesMidi()) {
        error = "ALSA port " + port.describe() + " only sends MIDI: it cannot take the output";
        return std::nullopt;
    }
    if (input && !port.sendsMidi()) {
        error = "ALSA port " + port.describe() + " only takes MIDI: it cannot be the input";
        return std::nullopt;
    }
    SequencerConnection connection;
    connection.to = output;
    // With use Both, a hardware port that sends is listened to unasked, while a software port
    // needs `inputAsked`. A port that only takes MIDI still gets its output connection when no
    // input was asked for.
    connection.from = input || (use == PortUse::Both && port.sendsMidi() && !port.software());
    return connection;
}

std::optional<SequencerConnection> planConnection(const SequencerPort& port, bool inputAsked,
                                                  std::string& error) {
    return planConnection(port, PortUse::Both, inputAsked, error);
}

void PortWatch::connected(const SequencerPort& port) {
    port_ = port;
    watching_ = true;
    gone_ = false;
}

void PortWatch::clear() {
    watching_ = gone_ = false;
}

// Names are compared, not numbers, because a client that comes back may be given another number.
bool PortWatch::isReturn(const SequencerPort& port) const {
    return watching_ && port.clientName == port_.clientName && port.portName == port_.portName;
}

PortWatch::Change PortWatch::take(const snd_seq_event& event, const LookUp& lookUp,
                                  SequencerPort& returned) {
    // Other clients can send events of these types too; only those from the system client are
    // announcements.
    if (!watching_ || event.source.client != SND_SEQ_CLIENT_SYSTEM) return Change::None;
    const snd_seq_addr_t& address = event.data.addr;
    switch (event.type) {
        case SND_SEQ_EVENT_CLIENT_EXIT:
            // When the port's exit was already taken, the client's exit that follows changes
            // nothing, so Gone is reported once per loss.
            if (gone_ || address.client != port_.client) return Change::None;
            gone_ = true;
            return Change::Gone;
        case SND_SEQ_EVENT_PORT_EXIT:
            if (gone_ || address.client != port_.client || address.port != port_.port)
                return Change::None;
            gone_ = true;
            return Change::Gone;
        case SND_SEQ_EVENT_PORT_START: {
            if (!gone_) return Change::None;
            std::optional<SequencerPort> started = lookUp(address.client, address.port);
            if (!started || !isReturn(*started)) return Change::None;
            // `gone_` stays set here: the port counts as back only once the caller has connected
            // it and called `connected`, so a failed attempt leaves the watch waiting for the next
            // start.
            returned = *started;
            return Change::Returned;
        }
        default:
            return Change::None;
    }
}

}  // namespace kv
