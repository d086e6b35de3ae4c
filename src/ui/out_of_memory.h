#pragma once
#include <functional>

namespace kv {

/// Installs what runs when memory the program cannot do without runs out; it must not return.
/// An empty handler puts the default back.
void setOutOfMemoryHandler(std::function<void()> handler);

/// Runs the handler; without one (or if it returns), throws std::bad_alloc.
[[noreturn]] void reportOutOfMemory();

}  // namespace kv
