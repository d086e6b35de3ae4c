#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/popup_window.h"

namespace kv {

// The list popup of the files in the current folder that match a wildcard, from which the user
// picks one with the arrow keys; and the viewer of the pattern names a pattern file holds.
class FileChooser : public PopupWindow {
  public:
    static constexpr int kMaxNames = 50;
    static constexpr int kVisibleLines = 10;
    static constexpr size_t kSlotColumns = 12;

    /// Lists the plain, non-hidden files matching wildcard (without regard to case, sorted) and
    /// returns the whole name chosen with Enter, or none for Esc or no match. More than 50
    /// matches: message 4, then the first 50.
    std::optional<std::string> choose(ConsoleScreen& console, const char* wildcard);
    /// Inverts the colours (XOR 0x7F) and redraws the current list line in them.
    void toggleHighlight(ConsoleScreen& console);
    /// Shows the eight pattern names of a chosen pattern file until a key, loading nothing.
    void viewPatternNames(ConsoleScreen& console);

    int16_t firstShown = 0;          // index of the name on list line 1
    std::vector<std::string> names;  // whole names, at most 50

  private:
    void writeName(ConsoleScreen& console, int index);
};

}  // namespace kv
