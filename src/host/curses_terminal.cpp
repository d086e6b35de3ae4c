/*
 * Refuses to open a terminal, giving an error message and null.
 */
#include "host/host_devices.h"

namespace kv {

std::unique_ptr<Terminal> openHostTerminal(EventWait&, std::string& error) {
    error = "the terminal backend is not built yet";
    return nullptr;
}

}  // namespace kv
