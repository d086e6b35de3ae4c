#include "app/commands.h"
#include "app/program.h"

namespace kv {

void editCommand(Program&, CommandCode) {}

}  // namespace kv
