// An instrument table of any content: loaded, its names drawn on the grid, each row auditioned
// and recorded into from the wire.
#include "editor/editor_screen.h"
#include "editor/playback_view.h"
#include "files/instrument_table.h"
#include "fuzz_support.h"
#include "midi/playback.h"
#include "midi/recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kv;
    using namespace kv::fuzz;
    if (size > 1024) return -1;
    enterTemporaryFolder();
    writeFile("kit.kbr", data, size);
    MemoryHost host;
    SongDocument document = resetDocument();
    host.tempo.setTempo(document, 120);
    FUZZ_CHECK(readInstrumentTable(document, "kit.kbr") == FileOutcome::Loaded);
    for (uint8_t row : document.keyRow) FUZZ_CHECK(row <= kNoRow);

    EditorScreen editor(host.console, document);
    editor.drawGrid(grid::kHighestTopRow);
    editor.drawGrid(grid::kLowestTopRow);
    for (int row = -1; row <= kRows; ++row) audition(document, row, host.mpu);
    for (uint8_t b : host.midi.bytes()) FUZZ_CHECK(b < 0x80 || b == 0x99);

    // Every mapped key records into its row.
    std::vector<uint8_t> notes{0x99};
    for (int key = 0; key < 128; ++key) {
        notes.push_back(static_cast<uint8_t>(key));
        notes.push_back(100);
    }
    host.midi.inject(notes, 2 * kSecond + 10 * kMillisecond);
    host.terminal.type(keyForChar(' '), 3 * kSecond);
    Transport transport{host.events, host.mpu, host.tempo, document};
    ConsoleScreen& console = host.console;
    recordUntilKey(console, transport);
    return 0;
}
