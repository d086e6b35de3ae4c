#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/clock.h"
#include "host/terminal/key_code.h"

namespace kv {

// Turns the bytes a terminal sends into the key codes of a US PC keyboard: characters with their
// scan codes, Ctrl-letters as characters 1..26, Alt-letters (Escape, then the letter) and the
// extended keys with character 0. It knows the sequences of xterm, rxvt, the Linux console and
// tmux/screen in both cursor-key modes; sequences it does not know are swallowed whole, so they
// never turn into letters. A lone Escape is told from the start of a sequence by a short delay.
// Pure: time comes in with the bytes and through `expire`, nothing is read or waited for here.
class KeyDecoder {
  public:
    /// How long an unfinished sequence (a lone Escape) waits for its next byte.
    static constexpr Nanos kEscapeDelay = 25 * kMillisecond;

    /// Takes bytes that arrived at time `now` and decodes every key they complete.
    void feed(const uint8_t* bytes, size_t count, Nanos now);
    /// Takes the bytes of a string, arrived at time `now`.
    void feed(std::string_view bytes, Nanos now) {
        feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
    }
    /// Finishes an unfinished sequence whose delay has run out by `now`.
    void expire(Nanos now);
    /// When `expire` has work to do, or none while no sequence is unfinished.
    std::optional<Nanos> deadline() const;

    /// True when a decoded key waits.
    bool hasKey() const { return !keys_.empty(); }
    /// Takes the oldest decoded key; only called when hasKey is true.
    KeyCode takeKey();
    /// Drops the decoded keys, and the key that the unfinished sequence will give.
    void discard();

    /// Teaches the decoder a sequence of this terminal (from its terminal description); it is
    /// matched before the built-in sequences. Sequences that do not start with Escape are ignored.
    void addSequence(std::string_view bytes, KeyCode key);
    /// Whether bytes from 0x80 up are UTF-8 (the default) or single Latin-1 characters.
    void setUtf8(bool utf8) { utf8_ = utf8; }

  private:
    struct Match {
        size_t length = 0;  // bytes taken; 0: more bytes are needed
        std::optional<KeyCode> key;
    };
    void decodePending(bool timedOut);
    Match matchUnit(bool timedOut) const;
    Match matchEscape(bool timedOut) const;
    Match matchLearned(bool timedOut, bool& wait) const;
    Match matchCsi(bool timedOut) const;
    Match matchSs3(bool timedOut) const;
    Match matchMultibyte(bool timedOut) const;

    std::string pending_;  // bytes of a unit (character or sequence) not finished yet
    Nanos lastByte_ = 0;
    bool dropNextUnit_ = false;
    bool utf8_ = true;
    std::deque<KeyCode> keys_;
    std::map<std::string, KeyCode, std::less<>> learned_;
};

}  // namespace kv
