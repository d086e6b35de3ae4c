#include "app/commands.h"
#include "app/program.h"

namespace kv {

void playPatternCommand(Program&) {}
void playSongCommand(Program&) {}
void auditionRowCommand(Program&) {}
void recordPatternCommand(Program&) {}

void setTempoCommand(Program& program, int16_t tempo) {
    if (tempo < 20) {
        showMessageBox(program, 5);
        return;
    }
    program.document.tempo = tempo;
}

bool bringUpMidi(Program& program) {
    std::string error;
    return program.host.midi.open(error);
}

void releaseMidi(Program& program) { program.host.midi.close(); }

}  // namespace kv
