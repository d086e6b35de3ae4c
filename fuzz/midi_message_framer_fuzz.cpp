// A MIDI byte stream of any content into the framer: every unit it gives is what the stream
// carried, byte for byte (a real-time byte on its own, everything else in order), every whole
// message has the length its status gives, and a note-on sent after the stream is understood.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "host/devices/midi_message_framer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kv;
    using Result = MidiMessageFramer::Result;
    MidiMessageFramer framer(64);
    std::vector<uint8_t> others;  // the stream without its real-time bytes
    size_t given = 0;             // how much of it came out, or was passed over, so far
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (byte < 0xF8) others.push_back(byte);
        const Result result = framer.feed(byte);
        if (result == Result::Pending) continue;
        const MidiMessage m = framer.message();
        FUZZ_CHECK(!m.bytes.empty() && !m.wire().empty());
        if (result == Result::RealTime) {
            FUZZ_CHECK(m.isRealTime() && m.wire().size() == 1 && m.wire()[0] == byte);
            continue;
        }
        FUZZ_CHECK(!m.isRealTime());
        if (result == Result::Message) {
            FUZZ_CHECK(m.whole());
            FUZZ_CHECK(m.wire().back() == byte);
            for (size_t k = 1; k < m.bytes.size(); ++k)
                FUZZ_CHECK(m.bytes[k] < 0x80 || (m.status() == 0xF0 && k + 1 == m.bytes.size()));
            const size_t length = midiMessageLength(m.status());
            FUZZ_CHECK(m.status() == 0xF0 ? m.bytes.size() <= 64 : m.bytes.size() == length);
            FUZZ_CHECK(!m.runningStatus || m.isChannel());
        }
        if (result == Result::Stray) FUZZ_CHECK(!m.whole() && m.wire().size() == 1);
        if (result == Result::TooLong) FUZZ_CHECK(!m.whole() && m.bytes.size() == 64);
        // What came out is the stream's last bytes, none of them given out before: a unit is
        // never made of bytes out of order, and a message cut short comes out as nothing.
        const auto wire = m.wire();
        FUZZ_CHECK(wire.size() <= others.size() - given);
        FUZZ_CHECK(
            std::equal(wire.begin(), wire.end(), others.end() - static_cast<long>(wire.size())));
        given = others.size();
    }
    // A complete message with its own status is always understood, whatever came before.
    Result last = Result::Pending;
    for (uint8_t b : {0x99, 36, 100}) last = framer.feed(b);
    const MidiMessage note = framer.message();
    FUZZ_CHECK(last == Result::Message && !note.runningStatus && note.bytes.size() == 3 &&
               note.status() == 0x99 && note.data1() == 36 && note.data2() == 100);
    return 0;
}
