#include <cstdio>

#include "app/subcommands.h"

namespace kv {

int listMidiCommand() {
    std::puts("none");
    return 0;
}

}  // namespace kv
