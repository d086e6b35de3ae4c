#include "ui/out_of_memory.h"

#include <new>

namespace kv {

namespace {
std::function<void()>& handler() {
    static std::function<void()> installed;
    return installed;
}
}  // namespace

void setOutOfMemoryHandler(std::function<void()> handler_) {
    handler() = std::move(handler_);
}

void reportOutOfMemory() {
    if (handler()) handler()();
    // Outside the program (a subcommand), the entry reports it.
    throw std::bad_alloc();
}

}  // namespace kv
