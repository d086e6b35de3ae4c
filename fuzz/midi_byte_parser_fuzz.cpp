// A MIDI byte stream of any content into the synthesizer's parser: every message it gives is a
// whole channel message of the right size, and a note-on sent after the stream is heard.
#include "fuzz_support.h"
#include "host/devices/midi_byte_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kv;
    MidiByteParser parser;
    MidiMessage message;
    for (size_t i = 0; i < size; ++i) {
        if (!parser.feed(data[i], message)) continue;
        FUZZ_CHECK(message.status >= 0x80 && message.status < 0xF0);
        FUZZ_CHECK(message.data1 < 0x80 && message.data2 < 0x80);
        int expected = message.type() == 0xC0 || message.type() == 0xD0 ? 2 : 3;
        FUZZ_CHECK(message.size == expected);
        if (expected == 2) FUZZ_CHECK(message.data2 == 0);
    }
    // A complete message with its own status is always understood, whatever came before.
    const uint8_t note[] = {0x99, 36, 100};
    bool got = false;
    for (uint8_t b : note) got = parser.feed(b, message);
    FUZZ_CHECK(got && message.status == 0x99 && message.data1 == 36 && message.data2 == 100);
    return 0;
}
