#pragma once
#include <span>

#include "app/command_code.h"
#include "app/command_follow.h"

namespace kv {

class Program;

// A command's handler: does the command and says what follows it from what happened (the
// redraws, the modified marker, the end), or Follow::Cancelled when it was cancelled or refused.
// The code carries the value of the codes that have one (a quantization, a loudness, a cursor
// key).
using CommandHandler = Follow (*)(Program& program, CommandCode code);

// One command: its code and its handler.
struct CommandRow {
    CommandCode code;
    CommandHandler handler;
};

/// Every command of the program, one row each.
std::span<const CommandRow> commandTable();

/// The row of a command code, or null for a code that is no command.
const CommandRow* findCommand(CommandCode code);

}  // namespace kv
