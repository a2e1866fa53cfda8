/*
 * Reads keys through BIOS interrupt 16h, moves the cursor through interrupt 10h and sends text to
 * the DOS layer's con_write. con_read_line builds on these: it notes the cursor position as the
 * start of the field, then takes one key at a time, redraws and puts the cursor back after the
 * text. g_batch and g_abort are shared settings; until con_set_abort has supplied a routine,
 * con_abort_on_escape does nothing beyond the check.
 */
#include "console.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dos/dos.h"
#include "podb/sys.h"

namespace porepack {

namespace {

bool g_batch = false;
void (*g_abort)(int) = nullptr;

dos::WORD bios_key(dos::BYTE function, bool& none) {
    dos::Regs in, out;
    in.set_ah(function);
    const dos::WORD flags = podb::sys_int(0x16, in, out);
    // Function 01h reports an empty keyboard buffer through the zero flag; carry is treated the
    // same way.
    none = (flags & (dos::FLAG_ZERO | dos::FLAG_CARRY)) != 0;
    return out.ax;
}

void put(char c) { dos::con_write(&c, 1); }

}  // namespace

void con_set_batch(bool on) { g_batch = on; }
bool con_batch() { return g_batch; }
void con_set_abort(void (*abort)(int)) { g_abort = abort; }

int con_read_key(bool& extended) {
    bool none = false;
    const dos::WORD key = bios_key(0x00, none);
    const int ascii = key & 0xFF;
    extended = ascii == 0;
    // The scan code is in the high byte: F10 arrives as 4400h and gives 68 with `extended` set.
    return extended ? key >> 8 : ascii;
}

bool con_escape_pressed() {
    // Asked before the batch test, so that an abort request is seen in batch mode too.
    bool escape = dos::abort_requested();
    if (g_batch) return escape;
    for (int drained = 0; drained < 256; ++drained) {  // the buffer is finite; so is this
        bool none = false;
        // Function 01h only looks at the key and 00h takes it out. Keys other than Esc are
        // discarded as well, so typing ahead does not survive this check.
        const dos::WORD key = bios_key(0x01, none);
        if (none) break;
        bios_key(0x00, none);
        if ((key & 0xFF) == KEY_ESC) escape = true;
    }
    return escape;
}

void con_abort_on_escape() {
    if (con_escape_pressed() && g_abort) g_abort(2);
}

void con_cursor_get(int& row, int& column) {
    dos::Regs in, out;
    in.set_ah(0x03);
    podb::sys_int(0x10, in, out);
    row = out.dh();
    column = out.dl();
}

void con_cursor_set(int row, int column) {
    dos::Regs in, out;
    in.set_ah(0x02);
    // Row in DH, column in DL: row 5, column 10 gives 050Ah.
    in.dx = static_cast<dos::WORD>((row & 0xFF) << 8 | (column & 0xFF));
    podb::sys_int(0x10, in, out);
}

int con_read_line(std::string& text, unsigned width, unsigned max, bool masked) {
    if (width == 0) width = 1;
    int row = 0, start = 0;
    con_cursor_get(row, start);
    // The end mark goes in the column just after the field, so the field takes width + 1 columns
    // of the row.
    con_cursor_set(row, start + static_cast<int>(width));
    put(static_cast<char>(FIELD_END_MARK));
    con_cursor_set(row, start);
    text.clear();

    // The visible part, from the first character shown, drawn at the field's start; the
    // text scrolls left once it outgrows the field and stays put on Backspace.
    size_t first_shown = 0;
    auto draw_visible = [&] {
        if (text.size() > first_shown + width) first_shown = text.size() - width;
        // Backspace has removed the last visible character, so the view jumps back. With width 10
        // and first_shown 15, a text shortened to 15 characters is shown from 5.
        if (first_shown > 0 && text.size() <= first_shown)
            first_shown = text.size() > width ? text.size() - width : 0;
        con_cursor_set(row, start);
        const std::string shown = text.substr(first_shown, width);
        con_write(shown);
        // Wipes the character that Backspace has just removed from the end of the visible part.
        if (shown.size() < width) put(' ');
    };

    bool escaped = false;
    for (;;) {
        bool extended = false;
        const int key = con_read_key(extended);
        if (extended) {
            // F10 accepts the field as Enter does; other extended keys are ignored.
            if (key == SCAN_F10) break;
            continue;
        }
        if (key == KEY_ENTER) break;
        if (key == KEY_ESC) {
            escaped = true;
            break;
        }
        if (key == KEY_BACKSPACE) {
            if (!text.empty()) {
                text.pop_back();
                if (masked) con_write("\b \b");
                else draw_visible();
            }
        } else if (text.size() >= max) {
            put(static_cast<char>(KEY_BELL));
        } else {
            text += static_cast<char>(key);
            if (masked) {
                // A block stands for each character; nothing of the password reaches the screen.
                if (text.size() <= width) put(static_cast<char>(MASK_CHAR));
            } else {
                draw_visible();
            }
        }
        // A masked field does not scroll, so its cursor stops at the field's end; otherwise the
        // column counts from the first character shown.
        const size_t column = masked ? std::min<size_t>(text.size(), width) : text.size() - first_shown;
        con_cursor_set(row, start + static_cast<int>(column));
    }

    // Overwrites the end mark with a blank before moving to the next line.
    con_cursor_set(row, start + static_cast<int>(width));
    con_write(" \n");
    // Noted before trailing blanks are removed: three blanks leave an empty text but return 1,
    // while Enter alone returns CON_EMPTY.
    const bool typed = !text.empty();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (escaped) {
        text.clear();
        return CON_ESCAPE;
    }
    // Only blanks typed: the text is empty but the answer counts as given.
    return typed ? static_cast<int>(std::max<size_t>(text.size(), 1)) : CON_EMPTY;
}

void con_write(const std::string& oem) { dos::con_write(oem.data(), oem.size()); }

void con_vprintf(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and `args` stays fresh for
    // the second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return;
    // One byte more than the text for vsnprintf's closing NUL, which is not written to the
    // console.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    dos::con_write(buf.data(), static_cast<size_t>(n));
}

void con_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    con_vprintf(format, args);
    va_end(args);
}

void con_print_error(const std::string& text) { con_printf("\n%s\n", text.c_str()); }

void con_flush() { dos::con_flush(); }

}  // namespace porepack
