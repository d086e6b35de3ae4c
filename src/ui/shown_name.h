#pragma once
#include <string>

namespace kv {

/// A name as it shows in a slot of `columns` cells: whole when it fits, else cut with '~' as its
/// last shown character. The name itself is kept whole for opening and saving.
std::string shownName(const std::string& name, size_t columns = 12);

}  // namespace kv
