// kolvane_screen_png: renders a screen dump (or a 4000-byte screen image such as kv2.lgo) to PNG
// with a code page 437 console font in the VGA colours.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_font.h"
#include "png_writer.h"
#include "screen_dump.h"
#include "screen_render.h"

namespace {

constexpr const char* kDefaultFont = "/usr/share/consolefonts/default8x16.psf.gz";

// Returns 2, which main passes on as the exit status, to tell a wrong command line from the 1 of a
// failed load or write.
int usage() {
    std::fputs(
        "Usage: kolvane_screen_png [--font PSF] [--eight-dots] [--no-cursor] [--scale N] INPUT "
        "OUTPUT.png\n"
        "INPUT is a screen dump or a 4000-byte screen image (kv2.lgo). The default font is\n"
        "the console font of Debian's console-data package, default8x16.\n",
        stderr);
    return 2;
}

}  // namespace

// Reads the options, loads font and screen, renders, scales and writes. Both inputs are loaded
// before the output is created, so an unreadable one leaves no new picture behind.
int main(int argc, char** argv) {
    std::string fontPath = kDefaultFont, input, output;
    kv::RenderOptions options;
    int scale = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option missing its value fails this test and falls through to the branch for a
        // leading dash, which prints the usage.
        if (arg == "--font" && i + 1 < argc) {
            fontPath = argv[++i];
        } else if (arg == "--eight-dots") {
            options.nineDots = false;
        } else if (arg == "--no-cursor") {
            options.showCursor = false;
        } else if (arg == "--scale" && i + 1 < argc) {
            scale = std::atoi(argv[++i]);
            // atoi gives 0 for text that is no number, so the lower bound rejects that as well.
            if (scale < 1 || scale > 8) return usage();
        } else if (arg.rfind("-", 0) == 0) {
            return usage();
        } else if (input.empty()) {
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            return usage();
        }
    }
    // output is filled only once input is, so this one test covers both.
    if (output.empty()) return usage();

    std::string error;
    kv::ConsoleFont font;
    if (!font.load(fontPath, error)) {
        std::fprintf(stderr, "kolvane_screen_png: %s\n", error.c_str());
        return 1;
    }
    kv::ScreenImage image;
    if (!kv::loadScreenFile(input, image, error)) {
        std::fprintf(stderr, "kolvane_screen_png: %s\n", error.c_str());
        return 1;
    }
    int missing = 0;
    kv::Raster raster = kv::scaleRaster(kv::renderScreen(image, font, options, &missing), scale);
    // Missing characters only cause a warning: the picture is still written and the exit status
    // stays 0.
    if (missing)
        std::fprintf(stderr, "kolvane_screen_png: %s: %d cells show characters %s lacks\n",
                     input.c_str(), missing, fontPath.c_str());
    if (!kv::writePng(output, raster, error)) {
        std::fprintf(stderr, "kolvane_screen_png: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
