#pragma once
#include <string>

#include "host/terminal/screen_image.h"

namespace kv {

// The text dump of a screen, which the scripted sessions write and the PNG renderer reads:
//
//   kolvane-screen 80x25
//   cursor COLUMN LINE shown|hidden       (1-based screen position)
//   25 lines of 160 hex digits            the character bytes, line by line from the top
//   25 lines of 160 hex digits            the attribute bytes, likewise
//
// It diffs line by line, so a change of one cell shows as a change of two lines.

/// The dump of a screen image.
std::string formatScreenDump(const ScreenImage& image);

/// Reads a dump; false, with the reason in error, when the text is no complete dump.
bool parseScreenDump(const std::string& text, ScreenImage& image, std::string& error);

/// Reads a screen from a file: a dump, or a raw 4000-byte image of character and attribute
/// pairs as in kv2.lgo (cursor hidden). False, with the reason in error, for anything else.
bool loadScreenFile(const std::string& path, ScreenImage& image, std::string& error);

}  // namespace kv
