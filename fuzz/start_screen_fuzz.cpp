// A kv2.lgo of any content: the program starts with it as its start screen and draws its main
// screen over it.
#include "app/program.h"
#include "files/configuration.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kv;
    using namespace kv::fuzz;
    if (size > 8000) return -1;
    enterTemporaryFolder();
    static const bool configured = writeConfiguration(resetDocument());
    FUZZ_CHECK(configured);
    writeFile("kv2.lgo", data, size);
    ManualClock clock;
    EventWait events(clock);
    ScriptTerminal terminal;
    NullMidiDevice midi;
    events.addSource(&terminal);
    terminal.type(keyForChar(' '));  // "<Press any key>"
    {
        Program program(HostParts{clock, events, terminal, midi});
        // The script runs out while the program waits: it ends as with its terminal gone.
        FUZZ_CHECK(program.run() == kExitFatal);
    }
    return 0;
}
