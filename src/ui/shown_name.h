#pragma once
#include <string>

namespace kv {

/// The screen's code page 437 bytes of a file name: a UTF-8 character becomes the byte that
/// shows it, or '?' where the code page has none; any other byte (a name from a DOS disk) is
/// its own glyph.
std::string screenBytesOfName(const std::string& name);

/// A name as it shows in a slot of `columns` cells: whole when it fits, else cut with '~' as its
/// last shown character. The name itself is kept whole for opening and saving.
std::string shownName(const std::string& name, size_t columns = 12);

}  // namespace kv
