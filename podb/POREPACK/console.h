// POREPACK's console: the one-line input field, the Esc check, and printing.
//
// All output is OEM text written through the DOS layer, which shows it as UTF-8 on a
// terminal. Keys come from the BIOS keyboard call; when standard input is not a terminal the
// DOS layer reads it a line at a time, so scripts and tests answer prompts with lines.
#pragma once

#include <cstdarg>
#include <string>

namespace porepack {

// Results of con_read_line.
constexpr int CON_ESCAPE = -2;
constexpr int CON_EMPTY = 0;

constexpr unsigned char KEY_ESC = 27, KEY_ENTER = 13, KEY_BACKSPACE = 8, KEY_BELL = 7;
constexpr unsigned char SCAN_F10 = 68;
constexpr unsigned char FIELD_END_MARK = 0x11, MASK_CHAR = 219;

// In batch mode con_escape_pressed answers false (an abort signal still counts).
void con_set_batch(bool on);
bool con_batch();
// The run's exit routine, called by con_abort_on_escape with code 2.
void con_set_abort(void (*abort)(int code));

// Reads a field of `width` columns holding at most `max` characters. `masked` shows a block
// for each character typed and is for passwords: the text typed is never shown.
int con_read_line(std::string& text, unsigned width, unsigned max, bool masked = false);
bool con_escape_pressed();
void con_abort_on_escape();
// The ASCII code, or the scan code with `extended` set when the ASCII code is 0.
int con_read_key(bool& extended);
void con_cursor_get(int& row, int& column);
void con_cursor_set(int row, int column);

void con_write(const std::string& oem);
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_vprintf(const char* format, va_list args);
// The text between empty lines: "\n%s\n".
void con_print_error(const std::string& text);
void con_flush();

}  // namespace porepack
