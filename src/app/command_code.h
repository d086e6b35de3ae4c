#pragma once
#include <cstdint>

namespace kv {

// The number the key translator hands to the command loop. Some codes carry their value:
// 2..16 the new quantization, 60/90/127 the new loudness, 71..80 the cursor keys' scan codes.
using CommandCode = uint16_t;

namespace command {
constexpr CommandCode NoCommand = 0;
constexpr CommandCode Quantize8 = 2, Quantize16 = 4, Quantize32 = 8, Quantize64 = 16;
constexpr CommandCode NextPattern = 11, PreviousPattern = 12;
constexpr CommandCode ClearRow = 15, ClearColumn = 17, RecordPattern = 20, ToggleHit = 52;
constexpr CommandCode Loudness60 = 60, Loudness90 = 90, Loudness127 = 127;
constexpr CommandCode CursorHome = 71, CursorUp = 72, CursorLeft = 75, CursorRight = 77,
                      CursorEnd = 79, CursorDown = 80;
constexpr CommandCode Quit = 100, NewFile = 101, LoadPatternFile = 102, SavePatternFile = 103,
                      SavePatternFileAs = 104, ViewPatternFile = 105, ExportMidiFile = 106;
constexpr CommandCode AuditionRow = 111, PlayPattern = 301, PlaySong = 302;
constexpr CommandCode EditPatternName = 401, EditTempo = 402, EditIntroKey = 403, EditChannel = 404,
                      EditSongVector = 405, SaveDefaults = 406, ChooseQuantization = 407,
                      ChooseLoudness = 408;  // become a value
constexpr CommandCode CopyPattern = 501, ClearPattern = 502, ShowClearColumnHint = 503,
                      ShowClearRowHint = 504;
constexpr CommandCode LoadInstrumentTable = 601, SaveInstrumentTable = 602, EditInstrument = 603;
// Beside the original's keys: live play while editing, choosing patterns, undo and help.
constexpr CommandCode LiveLoop = 701, LiveSong = 702;
constexpr CommandCode ChoosePattern1 = 711;  // 711..718 choose pattern 1..8
constexpr CommandCode Undo = 721, Redo = 722, ShowHelp = 731;
constexpr CommandCode ToggleClick = 741, TapBeat = 742, PlayFill = 743;
// The groove: mute and solo a row, a pattern's swing, length and grid, a hit's velocity.
constexpr CommandCode ToggleMute = 751, ToggleSolo = 752, EditSwing = 753, EditLength = 754,
                      SwitchGrid = 755, VelocityDown = 756, VelocityUp = 757;
// The triplet grid's quantizations, chosen while the current pattern is on it.
constexpr CommandCode Quantize12 = 761, Quantize24 = 762, Quantize48 = 763;
}  // namespace command

}  // namespace kv
