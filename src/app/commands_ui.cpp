#include "app/commands.h"
#include "app/program.h"

namespace kv {

void showMessageBox(Program&, int) {}

bool askYes(Program&, const char*) { return false; }

void viewPatternFileCommand(Program&) {}

}  // namespace kv
