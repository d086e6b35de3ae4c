#include "ui/out_of_memory.h"

#include <cstdio>
#include <cstdlib>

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
    std::fputs("\n\r\n\r FATAL ERROR! 05::Out of Memory.\n", stderr);
    std::exit(1);
}

}  // namespace kv
