#include "ui/shown_name.h"

namespace kv {

std::string shownName(const std::string& name, size_t columns) {
    if (name.size() <= columns || columns == 0) return name;
    return name.substr(0, columns - 1) + '~';
}

}  // namespace kv
