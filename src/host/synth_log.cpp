/*
 * Routes every FluidSynth log level to one callback, which keeps panics and errors through
 * keepLibraryError and drops the less severe levels.
 */
#include <fluidsynth.h>

#include <mutex>

#include "host/library_log.h"

namespace kv {

namespace {
void synthLog(int level, const char* message, void*) {
    if (level <= FLUID_ERR) keepLibraryError(message);
}
}  // namespace

void routeSynthLogs() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
            fluid_set_log_function(level, synthLog, nullptr);
    });
}

}  // namespace kv
