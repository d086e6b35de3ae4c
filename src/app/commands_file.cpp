#include "app/commands.h"
#include "app/program.h"

namespace kv {

void newFileCommand(Program&) {}
void loadPatternFileCommand(Program&) {}
void savePatternFileCommand(Program&) {}
void savePatternFileAsCommand(Program&) {}
void exportMidiFileCommand(Program&) {}
void loadInstrumentTableCommand(Program&) {}
void saveInstrumentTableCommand(Program&) {}
void saveDefaultsCommand(Program&) {}

}  // namespace kv
