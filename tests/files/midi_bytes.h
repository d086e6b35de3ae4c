#pragma once
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

// Hand-made Standard MIDI Files for the reader and import tests: a header, then tracks whose
// chunk lengths are filled in from what they hold.
namespace kv::testing::smf {

using Bytes = std::vector<uint8_t>;

inline void put(Bytes& out, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) out.push_back(b);
}

inline void put32(Bytes& out, uint32_t value) {
    put(out, {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

/// A variable-length quantity.
inline Bytes varLength(uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    while ((value >>= 7) != 0) groups[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
    return Bytes(std::rbegin(groups) + (5 - n), std::rend(groups));
}

/// MThd with its six bytes.
inline Bytes header(int format, int tracks, uint16_t division) {
    Bytes out{'M', 'T', 'h', 'd'};
    put32(out, 6);
    put(out, {0, static_cast<uint8_t>(format), static_cast<uint8_t>(tracks >> 8),
              static_cast<uint8_t>(tracks), static_cast<uint8_t>(division >> 8),
              static_cast<uint8_t>(division)});
    return out;
}

/// A chunk of any tag around its body.
inline Bytes chunk(const char* tag, const Bytes& body) {
    Bytes out(tag, tag + 4);
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

/// An event list for a track body: delta then bytes, appended in order.
class Events {
  public:
    /// An event after delta ticks: its bytes as they stand in the file (running status is the
    /// caller's choice).
    Events& at(uint32_t delta, std::initializer_list<uint8_t> bytes) {
        Bytes d = varLength(delta);
        body_.insert(body_.end(), d.begin(), d.end());
        put(body_, bytes);
        return *this;
    }
    Events& tempo(uint32_t delta, uint32_t micros) {
        return at(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16),
                          static_cast<uint8_t>(micros >> 8), static_cast<uint8_t>(micros)});
    }
    Events& meter(uint32_t delta, int numerator, int denominatorPower) {
        return at(delta, {0xFF, 0x58, 0x04, static_cast<uint8_t>(numerator),
                          static_cast<uint8_t>(denominatorPower), 24, 8});
    }
    Events& end(uint32_t delta = 0) { return at(delta, {0xFF, 0x2F, 0x00}); }
    const Bytes& body() const { return body_; }

  private:
    Bytes body_;
};

inline Bytes track(const Events& events) {
    return chunk("MTrk", events.body());
}

/// A whole file of the given tracks.
inline Bytes file(int format, uint16_t division, const std::vector<Bytes>& tracks) {
    Bytes out = header(format, static_cast<int>(tracks.size()), division);
    for (const Bytes& t : tracks) out.insert(out.end(), t.begin(), t.end());
    return out;
}

}  // namespace kv::testing::smf
