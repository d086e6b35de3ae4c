/*
 * Keeps one library error under a mutex: a newer report replaces it, and taking it empties the
 * store.
 */
#include "host/library_log.h"

#include <mutex>

namespace kv {

namespace {

std::mutex logMutex;
std::string lastError;

}  // namespace

void keepLibraryError(const char* text) {
    std::lock_guard<std::mutex> lock(logMutex);
    lastError = text ? text : "";
    // Line ends and spaces go, since callers may append ")" right after.
    while (!lastError.empty() && (lastError.back() == '\n' || lastError.back() == ' '))
        lastError.pop_back();
}

std::string takeLibraryError() {
    std::lock_guard<std::mutex> lock(logMutex);
    std::string error;
    error.swap(lastError);
    return error;
}

std::string becauseOfLibrary() {
    // Taken once into a local: a second take would find nothing.
    std::string reason = takeLibraryError();
    return reason.empty() ? std::string() : ": " + reason;
}

void clearLibraryError() {
    std::lock_guard<std::mutex> lock(logMutex);
    lastError.clear();
}

}  // namespace kv
