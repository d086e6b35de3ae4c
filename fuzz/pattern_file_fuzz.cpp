// A pattern file of any content: loaded, drawn (grid, panels, the name viewer), played to an
// in-memory device and exported. What goes to the wire and into the MIDI file must stay well
// formed whatever the file held.
#include <cstring>
#include <vector>

#include "editor/editor_screen.h"
#include "editor/playback_view.h"
#include "files/midi_file_writer.h"
#include "files/pattern_file.h"
#include "fuzz_support.h"
#include "midi/playback.h"
#include "ui/file_chooser.h"
#include "ui/status_panels.h"

namespace kv::fuzz {
namespace {

// Playback sends control change 123 and note-ons on the document's channel, nothing else.
void checkWireBytes(const std::vector<uint8_t>& bytes, const SongDocument& document) {
    for (uint8_t b : bytes) {
        if (b < 0x80) continue;
        FUZZ_CHECK(b == channelStatus(document, 0xB0) || b == channelStatus(document, 0x90));
    }
}

uint32_t bigEndian(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}

// A format-0 file with one track whose length is right and whose events are note events under
// running status and the meta events of the template.
void checkMidiFile(const std::vector<uint8_t>& file) {
    FUZZ_CHECK(file.size() >= 22 + 4);
    FUZZ_CHECK(bigEndian(file, 0, 4) == 0x4D546864);   // MThd
    FUZZ_CHECK(bigEndian(file, 14, 4) == 0x4D54726B);  // MTrk
    FUZZ_CHECK(bigEndian(file, 18, 4) == file.size() - 22);
    size_t at = 22;
    uint8_t running = 0;
    bool ended = false;
    while (at < file.size()) {
        FUZZ_CHECK(!ended);
        uint32_t delta = 0;
        for (int i = 0;; ++i) {
            FUZZ_CHECK(i < 4 && at < file.size());
            uint8_t b = file[at++];
            delta = delta << 7 | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        FUZZ_CHECK(at < file.size());
        uint8_t first = file[at];
        if (first == 0xFF) {
            FUZZ_CHECK(at + 2 < file.size());
            uint8_t type = file[at + 1], length = file[at + 2];
            at += 3 + length;
            FUZZ_CHECK(at <= file.size());
            if (type == 0x2F) ended = true;
            continue;
        }
        if (first & 0x80) {
            FUZZ_CHECK((first & 0xF0) == 0x90);
            running = first;
            ++at;
        }
        FUZZ_CHECK(running != 0);
        FUZZ_CHECK(at + 1 < file.size());
        FUZZ_CHECK(file[at] < 0x80 && file[at + 1] < 0x80);
        at += 2;
    }
    FUZZ_CHECK(ended);
}

std::vector<uint8_t> readWhole(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

}  // namespace
}  // namespace kv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kv;
    using namespace kv::fuzz;
    if (size > 2 * kPatternFileSize) return -1;
    enterTemporaryFolder();
    writeFile("song.kvp", data, size);
    MemoryHost host;
    SongDocument document = resetDocument();
    static const int16_t quantizations[] = {2, 4, 8, 16};
    document.quantization = quantizations[size % 4];
    GrooveRead groove = GrooveRead::None;
    FUZZ_CHECK(readPatternFile(document, "song.kvp", &groove) == FileOutcome::Loaded);
    host.tempo.setTempo(document, document.tempo);  // a tempo below 20 is refused
    // A groove is taken only whole and in range, and saved it loads back the same.
    if (groove != GrooveRead::Read) FUZZ_CHECK(!document.usesGroove());
    for (const PatternGroove& pattern : document.groove)
        FUZZ_CHECK(pattern.swing >= 50 && pattern.swing <= 75 && pattern.length >= 1 &&
                   pattern.length <= kSteps);
    {
        FUZZ_CHECK(writePatternFile(document, "again.kvp") == FileOutcome::Written);
        SongDocument again = resetDocument();
        FUZZ_CHECK(readPatternFile(again, "again.kvp", &groove) == FileOutcome::Loaded);
        FUZZ_CHECK(groove == (document.usesGroove() ? GrooveRead::Read : GrooveRead::None));
        FUZZ_CHECK(std::memcmp(again.groove, document.groove, sizeof again.groove) == 0);
        FUZZ_CHECK(std::memcmp(again.rowSound, document.rowSound, sizeof again.rowSound) == 0);
    }

    EditorScreen editor(host.console, document);
    drawSongVectorPanel(host.console, document);
    drawSettingsPanel(host.console, document);
    document.file.modifiedMarker = '*';
    showFileState(host.console, document.file);
    for (int p = 0; p < kPatterns; ++p) {
        document.currentPattern = static_cast<int16_t>(p);
        editor.drawGrid(grid::kHighestTopRow);
        editor.drawGrid(grid::kLowestTopRow);
    }
    document.currentPattern = 0;
    host.terminal.typeText("\r ");  // the only file, then a key to close the viewer
    try {
        FileChooser viewer;
        viewer.viewPatternNames(host.console);
    } catch (const TerminalGone&) {
        FUZZ_CHECK(false);
    }

    host.mpu.sendCommand(MpuPort::kUartMode);
    sendStepNotes(document, static_cast<int>(size % kSteps), kPlaybackClosingKey, host.mpu);
    host.mpu.resetInterface();
    Transport transport{host.events, host.mpu, host.tempo, document};
    ConsoleScreen& console = host.console;
    host.terminal.type(keyForChar(' '), 200 * kMillisecond);
    playUntilKey(console, transport, true);
    checkWireBytes(host.midi.bytes(), document);

    MidiFileWriter writer;
    FileOutcome exported = writer.exportSong("song.mid", document);
    if (exported == FileOutcome::Written) checkMidiFile(readWhole("song.mid"));
    return 0;
}
