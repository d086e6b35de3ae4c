// A kv.cfg of any content: read as the reset reads it, its settings shown and used for a count-in
// and a step, then written and read back, which must give the same fields.
#include <cstring>

#include "editor/editor_screen.h"
#include "editor/playback_view.h"
#include "files/configuration.h"
#include "fuzz_support.h"
#include "midi/playback.h"
#include "midi/recording.h"
#include "ui/status_panels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kv;
    using namespace kv::fuzz;
    if (size > 1024) return -1;
    enterTemporaryFolder();
    writeFile("kv.cfg", data, size);
    MemoryHost host;
    SongDocument document = resetDocument();
    FUZZ_CHECK(readConfiguration(document));
    document.correctSettings();
    document.rebuildKeyRowMap();
    host.tempo.setTempo(document, document.tempo);
    FUZZ_CHECK(document.stride() >= 1 && document.stride() <= 8);

    EditorScreen editor(host.console, document);
    drawSettingsPanel(host.console, document);
    editor.drawGrid(grid::kLowestTopRow);
    Transport transport{host.events, host.mpu, host.tempo, document};
    ConsoleScreen& console = host.console;
    // The key comes a bar after the count-in, whatever the tempo.
    host.terminal.type(keyForChar(' '), host.tempo.timeOfTick(host.tempo.readTicks() + 256));
    recordUntilKey(console, transport);
    for (uint8_t b : host.midi.bytes())
        FUZZ_CHECK(b < 0x80 || b == channelStatus(document, 0x80) ||
                   b == channelStatus(document, 0x90) || b == channelStatus(document, 0xB0));

    // Writing is the inverse of reading, whatever the bytes.
    FUZZ_CHECK(writeConfiguration(document));
    SongDocument again = resetDocument();
    FUZZ_CHECK(readConfiguration(again));
    FUZZ_CHECK(again.tempo == document.tempo);
    FUZZ_CHECK(std::memcmp(again.instruments, document.instruments, sizeof again.instruments) == 0);
    FUZZ_CHECK(again.quantization == document.quantization);
    FUZZ_CHECK(again.channel == document.channel);
    FUZZ_CHECK(again.introKey == document.introKey);
    return 0;
}
