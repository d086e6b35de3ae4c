#include <fluidsynth.h>
#include <glib.h>

#include <mutex>

#include "host/library_log.h"

namespace kv {

namespace {
void synthLog(int level, const char* message, void*) {
    if (level <= FLUID_ERR) keepLibraryError(message);
}

// The sound font loaders below the synthesizer report through GLib, whose default handler
// writes to standard error, which is the screen's terminal.
void glibLog(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) keepLibraryError(message);
}
}  // namespace

void routeSynthLogs() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
            fluid_set_log_function(level, synthLog, nullptr);
        g_log_set_default_handler(glibLog, nullptr);
    });
}

}  // namespace kv
