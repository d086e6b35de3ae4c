#pragma once
#include "app/command_code.h"

namespace kv {

class Program;

/// Reads keys until one of them yields a command.
CommandCode readCommand(Program& program);

/// Draws the menu bar, the grid frame and the bottom line.
void drawMainScreen(Program& program);

}  // namespace kv
