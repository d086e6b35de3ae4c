#pragma once
#include <memory>
#include <string>

#include "host/event_wait.h"
#include "host/terminal/terminal.h"

namespace kv {

/// Takes over the controlling terminal (raw mode, alternate screen) and watches it in the event
/// wait; null, with the reason in error, when standard input and output are no terminal.
std::unique_ptr<Terminal> openHostTerminal(EventWait& events, std::string& error);

}  // namespace kv
