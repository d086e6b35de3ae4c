// Terminal input of any content, in bursts at any spacing: the decoder must never hold a
// sequence for ever, and never make more keys than bytes came.
#include <string>

#include "fuzz_support.h"
#include "host/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kv;
    if (size < 2) return 0;
    KeyDecoder decoder;
    size_t at = 0;
    const uint8_t flags = data[at++];
    decoder.setUtf8(flags & 1);
    if (flags & 2) {
        // A sequence of this terminal, as terminfo would give it.
        size_t length = data[at++] % 8;
        std::string sequence = "\x1b";
        for (size_t i = 0; i < length && at < size; ++i) sequence += static_cast<char>(data[at++]);
        decoder.addSequence(sequence, makeKey(scan::F5, 0));
    }
    Nanos now = 0;
    size_t fed = 0, keys = 0;
    // Each burst: a byte giving its length and the pause after it, then its bytes.
    while (at < size) {
        uint8_t head = data[at++];
        size_t length = std::min<size_t>((head & 0x1F) + 1, size - at);
        decoder.feed(data + at, length, now);
        at += length;
        fed += length;
        now += (head >> 5) * 10 * kMillisecond;
        decoder.expire(now);
        if (auto deadline = decoder.deadline())
            FUZZ_CHECK(*deadline > now - KeyDecoder::kEscapeDelay);
        if (head & 0x80) {
            decoder.discard();
            continue;
        }
        while (decoder.hasKey()) {
            decoder.takeKey();
            ++keys;
        }
    }
    now += KeyDecoder::kEscapeDelay + 1;
    decoder.expire(now);
    FUZZ_CHECK(!decoder.deadline());  // nothing is left half decoded
    while (decoder.hasKey()) {
        decoder.takeKey();
        ++keys;
    }
    FUZZ_CHECK(keys <= fed);
    return 0;
}
