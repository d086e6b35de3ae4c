#pragma once
#include "app/command_code.h"
#include "ui/console_screen.h"

namespace kv {

class Program;

/// Reads keys until one of them yields a command; the scan code alone decides, so a letter acts
/// alike plain, shifted, with Ctrl or with Alt. A menu closed with an unbound key gives 0.
CommandCode readCommand(Program& program);

/// The File menu: the key pressed, upper-cased (0 for an extended key).
char fileMenu(ConsoleScreen& console);
/// The Playback menu: the key pressed, upper-cased.
char playbackMenu(ConsoleScreen& console);
/// The Settings menu: the key pressed, upper-cased.
char settingsMenu(ConsoleScreen& console);
/// The Instruments menu: the key pressed, upper-cased.
char instrumentsMenu(ConsoleScreen& console);
/// The Edit menu: the key pressed, upper-cased.
char editMenu(ConsoleScreen& console);

/// Asks for the loudness: 60 for '1', 90 for '2', 127 for any other key.
CommandCode loudnessChooser(ConsoleScreen& console);
/// Asks for the quantization: 2, 4, 8 for '1', '2', '3', 16 for any other key; then clears the
/// window that is current (the grid's steps), which the grid is redrawn into.
CommandCode quantizationChooser(ConsoleScreen& console);

/// Draws the menu bar, the grid frame with its beat marks and the bottom line with the file
/// state; leaves the window 1, 1, 80, 24 current.
void drawMainScreen(Program& program);

}  // namespace kv
