#pragma once
#include <span>

#include "app/command_code.h"
#include "ui/console_screen.h"

namespace kv {

class Program;

/// Reads keys until one of them yields a command; the scan code alone decides, so a letter acts
/// alike plain, shifted, with Ctrl or with Alt. A menu closed with an unbound key gives 0.
CommandCode readCommand(Program& program);

// One line of a pull-down menu: its label, the column of its hot letter (0: a line that is no
// item), the key that chooses it and the command it stands for.
struct MenuItem {
    const char* label;
    int hotColumn;
    char key;
    CommandCode command;
};

// A pull-down menu: its frame and its lines, one per item.
struct Menu {
    int16_t left, top, right, bottom;
    std::span<const MenuItem> items;
};

/// The five pull-down menus, in the order of the menu bar.
std::span<const Menu* const> menus();

/// Shows a menu until exactly one key; the command of the item whose key it is (upper-cased),
/// or NoCommand for any other key. Typed-ahead keys count.
CommandCode pullDown(ConsoleScreen& console, const Menu& menu);

/// The keys of the main screen, one line each, in a popup until any key.
void showKeyHelp(ConsoleScreen& console);

/// Asks for the loudness: 60 for '1', 90 for '2', 127 for any other key.
CommandCode loudnessChooser(ConsoleScreen& console);
/// Asks for the quantization: 2, 4, 8 for '1', '2', '3', 16 for any other key; then clears the
/// window that is current (the grid's steps), which the grid is redrawn into.
CommandCode quantizationChooser(ConsoleScreen& console, bool triplet = false);

/// Draws the menu bar, the grid frame with its beat marks and the bottom line with the file
/// state; leaves the window 1, 1, 80, 24 current.
void drawMainScreen(Program& program);

}  // namespace kv
