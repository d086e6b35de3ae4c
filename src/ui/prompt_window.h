#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "song/song_document.h"
#include "ui/popup_window.h"

namespace kv {

// The popup of the command loop's questions, hints and prompts, with the buffer in which the
// pattern-name and file-name prompts hand their answer back.
class PromptWindow : public PopupWindow {
  public:
    static constexpr int kAnswerLength = 20;

    /// Obtains the 20-character answerBuffer; false when memory ran out.
    bool allocateAnswerBuffer();
    /// Gives the answerBuffer back.
    void freeAnswerBuffer() { answerBuffer.reset(); }

    /// Asks a question and returns the upper-cased character of the key that answered it.
    char confirm(ConsoleScreen& console, const char* question);
    /// The note on how to clear an instrument row, until a key.
    void showClearRowHint(ConsoleScreen& console);
    /// The note on how to clear a beat column, until a key.
    void showClearColumnHint(ConsoleScreen& console);

    /// "Intro Instrument=", two characters; the number typed (no range tested).
    int16_t askIntroKey(ConsoleScreen& console);
    /// "Enter new chann=", two characters; the number typed (no range tested).
    int16_t askChannel(ConsoleScreen& console);
    /// "Enter new tempo=", three characters; the number typed (no range tested).
    int16_t askTempo(ConsoleScreen& console);
    /// "Swing (50-75 %):", two characters; the number typed, none when nothing was (no range
    /// tested).
    std::optional<int> askSwing(ConsoleScreen& console);
    /// "Steps (1-64):", two characters; the number typed, none when nothing was (no range
    /// tested).
    std::optional<int> askLength(ConsoleScreen& console);
    /// A new pattern name of up to 19 characters in answerBuffer; afterwards the name shows on
    /// the grid header and the grid window (16, 5, 79, 18) is current, colour 14 on blue.
    const char* askPatternName(ConsoleScreen& console);
    /// Edits the name and the key of an instrument slot in place; returns row.
    int editInstrumentRow(ConsoleScreen& console, SongDocument& document, int row);
    /// Up to eight characters with ".kbr" appended, in answerBuffer.
    const char* askInstrumentFileName(ConsoleScreen& console);
    /// Up to eight characters with ".mid" appended, in answerBuffer.
    const char* askMidiFileName(ConsoleScreen& console);
    /// Up to eight characters with ".kvp" appended, in answerBuffer.
    const char* askPatternFileName(ConsoleScreen& console);

    std::unique_ptr<char[]> answerBuffer;

  private:
    int16_t askNumber(ConsoleScreen& console, const char* label, int length);
    std::optional<int> askOptionalNumber(ConsoleScreen& console, const char* label, int length);
    const char* askFileName(ConsoleScreen& console, const char* what, const char* extension);
    void showHint(ConsoleScreen& console, const char* note);
    char* answer();
};

/// "Copy this pattern to pattern nr: " in the given window object (the editor's): the digit
/// typed, or 0 when another key ended the read.
int askCopyTarget(ConsoleScreen& console, PopupWindow& window);

}  // namespace kv
