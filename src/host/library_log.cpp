#include "host/library_log.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <glib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kv {

namespace {

std::mutex logMutex;
std::string lastError;

void keepError(const char* text) {
    std::lock_guard<std::mutex> lock(logMutex);
    lastError = text ? text : "";
    while (!lastError.empty() && (lastError.back() == '\n' || lastError.back() == ' '))
        lastError.pop_back();
}

void synthLog(int level, const char* message, void*) {
    if (level <= FLUID_ERR) keepError(message);
}

// The sound font loaders below the synthesizer report through GLib, whose default handler
// writes to standard error, which is the screen's terminal.
void glibLog(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) keepError(message);
}

void jackError(const char* message) {
    keepError(message);
}
void jackInfo(const char*) {}

void alsaError(const char*, int, const char*, int, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    keepError(text);
}

}  // namespace

void routeLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
            fluid_set_log_function(level, synthLog, nullptr);
        jack_set_error_function(jackError);
        jack_set_info_function(jackInfo);
        snd_lib_error_set_handler(alsaError);
        g_log_set_default_handler(glibLog, nullptr);
    });
}

std::string takeLibraryError() {
    std::lock_guard<std::mutex> lock(logMutex);
    std::string error;
    error.swap(lastError);
    return error;
}

void clearLibraryError() {
    std::lock_guard<std::mutex> lock(logMutex);
    lastError.clear();
}

}  // namespace kv
