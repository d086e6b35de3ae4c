#pragma once
#include <span>

#include "app/command_code.h"

namespace kv {

class Program;

// What follows a command once its handler has done its work, in this order.
namespace follow {
constexpr unsigned Nothing = 0;
constexpr unsigned MainScreen = 1 << 0;   // the menu bar, the grid frame and the bottom line
constexpr unsigned SongVector = 1 << 1;   // the song-vector panel
constexpr unsigned Settings = 1 << 2;     // the settings panel
constexpr unsigned Grid = 1 << 3;         // the grid from its lowest rows, cursor top-left
constexpr unsigned GridInPlace = 1 << 4;  // the grid with the rows it shows
constexpr unsigned Mark = 1 << 5;         // the song has unsaved changes
constexpr unsigned Unmark = 1 << 6;       // the song is saved
constexpr unsigned Quit = 1 << 7;         // the program ends
}  // namespace follow

// A command's handler: true when it went through, so that what follows it is done; false when
// it was cancelled or refused and nothing more happens. The code carries the value of the codes
// that have one (a quantization, a loudness, a cursor key).
using CommandHandler = bool (*)(Program& program, CommandCode code);

// One command: its code, its handler and what follows it.
struct CommandRow {
    CommandCode code;
    CommandHandler handler;
    unsigned follow;
};

/// Every command of the program, one row each.
std::span<const CommandRow> commandTable();

/// The row of a command code, or null for a code that is no command.
const CommandRow* findCommand(CommandCode code);

}  // namespace kv
