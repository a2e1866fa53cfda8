// MBXPORT's console: its own small formatter, the one-line input field (masked for
// passwords), the Esc check between steps and the progress line that the next one overwrites.
//
// Output goes to standard output as DOS character output would: every line feed is preceded
// by a carriage return, and OEM characters reach the terminal as UTF-8.
// When standard input is not a terminal, the input field reads a line and the Esc check looks
// for an Esc byte among the bytes waiting, so that runs can be scripted.
#pragma once

#include <cstdint>
#include <string>

namespace mbx {

// A run's output. Between these, output to a file or pipe is written 4 KB at a time, and
// whatever is left before input is read and at the end; output to a terminal at once, as
// outside a run.
void con_run_begin();
void con_run_end();
// %% % | %c character | %d unsigned 16-bit | %l unsigned 32-bit | %s string | %x that character.
void con_print(const char* format, ...);
// The error line of the cipher layer's failures: "Pellora MBXPORT  Error: <text>\n".
std::string con_error_line(const std::string& text);
// Backspace, blank, backspace once per column printed since the last line end.
void con_erase_line();
// True when one of the keys waiting was a plain Esc; every waiting key is consumed.
bool con_escape_pressed();
// The input field: -2 Esc (or end of input), 0 nothing typed, else a positive value.
// A masked field never shows or keeps what was typed beyond `out`. The prompt is printed once
// echo is off, so keys typed as soon as it shows are never echoed.
int con_read_line(std::string& out, int width, int max, bool masked, const char* prompt = "");

}  // namespace mbx
