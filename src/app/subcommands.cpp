#include "app/subcommands.h"

#include <cstdio>

namespace kv {

int initCommand() {
    std::fputs("kolvane: --init is not available in this build\n", stderr);
    return 1;
}

int exportCommand(const std::vector<std::string>&) {
    std::fputs("kolvane: export is not available in this build\n", stderr);
    return 1;
}

}  // namespace kv
