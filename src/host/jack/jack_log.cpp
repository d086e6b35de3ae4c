/*
 * Keeps JACK's error messages through keepLibraryError and discards its informational ones;
 * call_once makes repeated or concurrent calls harmless.
 */
#include <jack/jack.h>

#include <mutex>

#include "host/library_log.h"

namespace kv {

namespace {
void jackError(const char* message) {
    keepLibraryError(message);
}
void jackInfo(const char*) {}
}  // namespace

void routeJackLogs() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(jackError);
        jack_set_info_function(jackInfo);
    });
}

}  // namespace kv
