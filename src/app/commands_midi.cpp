#include "app/commands.h"
#include "app/program.h"
#include "editor/playback_view.h"
#include "midi/playback.h"

namespace kv {

namespace {
constexpr uint8_t kControlChange = 0xB0, kAllNotesOff = 123;
}  // namespace

bool deviceThere(Program& program) {
    if (program.mpu.reconnectIfGone()) return true;
    program.mpu.takeLoss();  // said here, not again after the command
    showMessageBox(program, Message::DeviceGone);
    return false;
}

bool midiInputThere(Program& program) {
    if (program.mpu.device().hasInput()) return true;
    showMessageBox(program, Message::NoMidiInput);
    return false;
}

Follow playPatternCommand(Program& program, CommandCode) {
    program.live.stop();
    if (deviceThere(program)) playUntilKey(program.console, program.transport, false);
    return Follow::Nothing;
}

Follow playSongCommand(Program& program, CommandCode) {
    program.live.stop();
    if (!deviceThere(program)) return Follow::Cancelled;
    if (!playUntilKey(program.console, program.transport, true))
        showMessageBox(program, Message::NoSong);
    return Follow::Grid;
}

Follow auditionRowCommand(Program& program, CommandCode) {
    if (deviceThere(program))
        audition(program.document, program.editor.rowUnderCursor(), program.mpu);
    return Follow::Nothing;
}

Follow recordPatternCommand(Program& program, CommandCode) {
    // While the live loop plays, R arms and disarms the overdub instead; the disarming keeps
    // the overdub as one change, and the grid stays as it is.
    if (program.transport.state() == TransportState::PlayingPattern) {
        if (program.transport.overdubbing() || midiInputThere(program))
            program.live.toggleOverdub();
        return Follow::Cancelled;
    }
    program.live.stop();
    if (!deviceThere(program) || !midiInputThere(program)) return Follow::Cancelled;
    SongChange change(program);
    recordUntilKey(program.console, program.transport);
    return change.keep(Follow::GridInPlace | Follow::Mark);
}

void setTempoCommand(Program& program, int16_t tempo) {
    // While the music runs the tempo changes at the next step, so no step is cut or stretched.
    if (!program.transport.setTempo(tempo)) showMessageBox(program, Message::TempoTooLow);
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
    // A device that can be reached again at once (a socket whose far end listens again) is
    // simply used; only one still gone is said.
    if (program.mpu.takeLoss() && !program.mpu.reconnectIfGone())
        showMessageBox(program, Message::DeviceGone);
}

void releaseMidi(Program& program) {
    // An ending while the music runs (a signal, the terminal gone) leaves nothing sounding:
    // the count-in's click and the last step's notes are cut as a step's start cuts them.
    if (program.transport.running()) {
        program.transport.stop();
        program.mpu.sendCommand(MpuPort::kUartMode);
        program.mpu.sendData(channelStatus(program.document, kControlChange));
        program.mpu.sendData(kAllNotesOff);
        program.mpu.sendData(0);
    }
    program.tempoClock.restoreSystemTimer();
    program.mpu.uninstall();
    program.mpu.resetInterface();
    program.mpu.releaseDevice();
}

}  // namespace kv
