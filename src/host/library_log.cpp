#include "host/library_log.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kv {

namespace {

std::mutex logMutex;
std::string lastError;

void alsaError(const char*, int, const char*, int, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    keepLibraryError(text);
}

}  // namespace

void keepLibraryError(const char* text) {
    std::lock_guard<std::mutex> lock(logMutex);
    lastError = text ? text : "";
    while (!lastError.empty() && (lastError.back() == '\n' || lastError.back() == ' '))
        lastError.pop_back();
}

void routeLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(alsaError); });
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
