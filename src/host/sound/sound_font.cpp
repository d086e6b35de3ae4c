#include "host/sound/sound_font.h"

#include <unistd.h>

namespace kv {

namespace {
// Best first: the full General MIDI font, then Debian's alternatives links.
const char* const kInstalledFonts[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3",
};

}  // namespace

std::string findSoundFont(const std::string& given, const char* fromEnvironment) {
    if (!given.empty()) return given;
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    for (const char* path : kInstalledFonts)
        if (access(path, R_OK) == 0) return path;
    return {};
}

}  // namespace kv
