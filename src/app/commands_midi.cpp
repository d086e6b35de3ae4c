#include "app/commands.h"
#include "app/program.h"
#include "midi/playback.h"
#include "midi/recording.h"
#include "ui/status_panels.h"

namespace kv {

namespace {
Sequencer sequencerOf(Program& program) {
    return Sequencer{program.console, program.mpu, program.tempoClock};
}

constexpr int kDeviceGone = 12;

// A MIDI device that went away is opened again for the next run; one that is still gone is
// reported (message 12) and the run does not start.
bool deviceThere(Program& program) {
    if (program.mpu.reconnectIfGone()) return true;
    program.mpu.takeLoss();  // said here, not again after the command
    showMessageBox(program, kDeviceGone);
    return false;
}
}  // namespace

void playPatternCommand(Program& program) {
    if (!deviceThere(program)) return;
    Sequencer sequencer = sequencerOf(program);
    play(program.document, 0, sequencer);
}

void playSongCommand(Program& program) {
    if (!deviceThere(program)) return;
    Sequencer sequencer = sequencerOf(program);
    if (!play(program.document, 1, sequencer)) showMessageBox(program, 6);
    program.editor.drawGrid(grid::kLowestTopRow);
}

void auditionRowCommand(Program& program) {
    if (!deviceThere(program)) return;
    audition(program.document, program.editor.rowUnderCursor(), program.mpu);
}

void recordPatternCommand(Program& program) {
    if (!deviceThere(program)) return;
    Sequencer sequencer = sequencerOf(program);
    recordPattern(program.document, sequencer);
    program.editor.drawGrid(program.editor.topRow);
    showFileState(program.console, true);
}

void setTempoCommand(Program& program, int16_t tempo) {
    if (!program.tempoClock.setTempo(program.document, tempo)) showMessageBox(program, 5);
}

bool bringUpMidi(Program& program) {
    MpuPort& mpu = program.mpu;
    int line = mpu.detectIrq(MpuPort::kBasePort);
    // No line found is no interface: the driver never takes line 0, the system timer's.
    bool present = line != 0 && mpu.install(MpuPort::kBasePort, line) == 1;
    if (!present) {
        if (!mpu.deviceError().empty())
            program.complainOnExit("kolvane: cannot open the MIDI device " +
                                   mpu.device().describe() + ": " + mpu.deviceError() +
                                   "\nkolvane: choose another with --midi DEVICE or "
                                   "KOLVANE_MIDI (kolvane --list-midi lists them)\n");
        return false;
    }
    mpu.sendCommand(MpuPort::kMidiThruOn);
    mpu.flushInput();
    return true;
}

void reportLostMidiDevice(Program& program) {
    if (program.mpu.takeLoss()) showMessageBox(program, kDeviceGone);
}

void releaseMidi(Program& program) {
    program.tempoClock.restoreSystemTimer();
    program.mpu.uninstall();
    program.mpu.resetInterface();
    program.mpu.releaseDevice();
}

}  // namespace kv
