#include "app/commands.h"
#include "app/program.h"
#include "ui/message_box.h"

namespace kv {

void showMessageBox(Program& program, int number) {
    showMessage(program.console, number);
}

bool askYes(Program& program, const char* question) {
    return program.prompt.confirm(program.console, question) == 'Y';
}

void viewPatternFileCommand(Program&) {}

}  // namespace kv
