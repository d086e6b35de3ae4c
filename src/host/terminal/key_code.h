#pragma once
#include <cstdint>

namespace kv {

// A key as the PC keyboard reports it: scan code in the high byte, character in the low byte
// (0 for extended keys such as the arrows and the function keys).
using KeyCode = uint16_t;

/// Builds a key code from a scan code and a character.
constexpr KeyCode makeKey(uint8_t scan, uint8_t ch) {
    return static_cast<KeyCode>(scan << 8 | ch);
}
/// The scan code of a key.
constexpr uint8_t scanOf(KeyCode key) {
    return static_cast<uint8_t>(key >> 8);
}
/// The character of a key, 0 for an extended key.
constexpr uint8_t charOf(KeyCode key) {
    return static_cast<uint8_t>(key & 0xFF);
}

// Scan codes of the US PC keyboard that the program acts on or that the decoder produces.
namespace scan {
constexpr uint8_t Escape = 1, Backspace = 14, Tab = 15, Enter = 28, Space = 57;
constexpr uint8_t Q = 16, W = 17, E = 18, R = 19, T = 20, Y = 21, U = 22, I = 23, O = 24, P = 25;
constexpr uint8_t A = 30, S = 31, D = 32, F = 33, G = 34, H = 35, J = 36, K = 37, L = 38;
constexpr uint8_t Z = 44, X = 45, C = 46, V = 47, B = 48, N = 49, M = 50;
constexpr uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66, F9 = 67,
                  F10 = 68;
constexpr uint8_t Home = 71, Up = 72, PageUp = 73, KeypadMinus = 74, Left = 75, Keypad5 = 76,
                  Right = 77, KeypadPlus = 78, End = 79, Down = 80, PageDown = 81, Insert = 82,
                  Delete = 83;
constexpr uint8_t CtrlLeft = 115, CtrlRight = 116;

constexpr uint8_t Digit1 = 2, Digit0 = 11, Minus = 12, Equals = 13, LeftBracket = 26,
                  RightBracket = 27, Semicolon = 39, Quote = 40, Backquote = 41, Backslash = 43,
                  Comma = 51, Period = 52, Slash = 53, KeypadStar = 55;
constexpr uint8_t F11 = 133, F12 = 134;
// First of ten: F1..F10 with Shift, Ctrl, Alt; F11/F12 with Shift, Ctrl, Alt come in pairs.
constexpr uint8_t ShiftF1 = 84, CtrlF1 = 94, AltF1 = 104, ShiftF11 = 135, CtrlF11 = 137,
                  AltF11 = 139;
constexpr uint8_t CtrlEnd = 117, CtrlPageDown = 118, CtrlHome = 119, AltDigit1 = 120,
                  CtrlPageUp = 132, CtrlUp = 141, CtrlKeypad5 = 143, CtrlDown = 145,
                  CtrlInsert = 146, CtrlDelete = 147;
constexpr uint8_t AltHome = 151, AltUp = 152, AltPageUp = 153, AltLeft = 155, AltRight = 157,
                  AltEnd = 159, AltDown = 160, AltPageDown = 161, AltInsert = 162, AltDelete = 163;
}  // namespace scan

/// The key code a US PC keyboard gives for a plain or shifted character.
KeyCode keyForChar(char c);

}  // namespace kv
