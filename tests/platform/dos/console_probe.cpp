// A small program on the DOS console layer, run by the console tests:
//   dos_console_probe keys N   reads N keys (INT 16h) and prints each as "KEY xxxx"
//   dos_console_probe field W  a one-line input field of width W, as the programs draw it
//   dos_console_probe exit C   a prompt written out by con_flush, a line, then 4Ch with code C
//   dos_console_probe open N P opens the DOS path P for reading N times (3Dh, 3Eh)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"

namespace {

using dos::Regs;
using dos::WORD;

void print(const std::string& s) { dos::con_write(s.data(), s.size()); }

WORD read_key() {
    Regs r;
    r.ax = 0x0000;
    dos::sys_int(0x16, r, r);
    return r.ax;
}

void cursor_get(int* row, int* col) {
    Regs r;
    r.ax = 0x0300;
    dos::sys_int(0x10, r, r);
    *row = r.dh();
    *col = r.dl();
}

void cursor_set(int row, int col) {
    Regs r;
    r.ax = 0x0200;
    r.dx = static_cast<WORD>(row << 8 | col);
    dos::sys_int(0x10, r, r);
}

void put(char c) {
    Regs r;
    r.ax = 0x0200;
    r.dx = static_cast<unsigned char>(c);
    dos::sys_int(0x21, r, r);
}

int keys(int n) {
    Regs peek;
    peek.ax = 0x0100;
    dos::sys_int(0x16, peek, peek);  // the terminal goes raw here
    print("READY\n");
    for (int i = 0; i < n; ++i) {
        WORD k = read_key();
        char line[32];
        std::snprintf(line, sizeof line, "KEY %04X\n", k);
        print(line);
        if (k == 0x011B && dos::abort_requested()) {
            print("ABORT\n");
            break;
        }
    }
    return 0;
}

int field(int width) {
    print("Name: ");
    int row, col;
    cursor_get(&row, &col);
    cursor_set(row, col + width);
    put('\x11');
    cursor_set(row, col);
    std::string text;
    int result = 1;
    auto draw = [&] {
        cursor_set(row, col);
        size_t first = text.size() > static_cast<size_t>(width) ? text.size() - width : 0;
        std::string shown = text.substr(first);
        for (char c : shown) put(c);
        if (shown.size() < static_cast<size_t>(width)) put(' ');
    };
    for (;;) {
        WORD k = read_key();
        char c = static_cast<char>(k & 0xFF);
        if (c == 13 || k == 0x4400) break;
        if (c == 27) {
            result = -2;
            break;
        }
        if (c == 0) continue;
        if (c == 8) {
            if (!text.empty()) text.pop_back();
            draw();
        } else if (text.size() >= 20) {
            put('\a');
        } else {
            text += c;
            draw();
        }
        cursor_set(row, col + static_cast<int>(std::min<size_t>(text.size(), width)));
    }
    cursor_set(row, col + width);
    put(' ');
    put('\r');
    put('\n');
    if (result > 0 && text.empty()) result = 0;
    print("RESULT " + std::to_string(result) + " " + text + "\n");
    return 0;
}

int open_times(int n, const char* path) {
    for (int i = 0; i < n; ++i) {
        Regs r;
        r.ax = 0x3D40;  // read, deny none
        r.dsdx = const_cast<char*>(path);
        if (dos::sys_int(0x21, r, r) & dos::FLAG_CARRY) return 1;
        r.bx = r.ax;
        r.ax = 0x3E00;
        dos::sys_int(0x21, r, r);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "open") == 0) return open_times(std::atoi(argv[2]), argv[3]);
    if (argc != 3) return 2;
    int n = std::atoi(argv[2]);
    if (std::strcmp(argv[1], "keys") == 0) return keys(n);
    if (std::strcmp(argv[1], "field") == 0) return field(n);
    if (std::strcmp(argv[1], "exit") == 0) {
        print("Prompt: ");
        dos::con_flush();
        print("abc\nlast\r");
        Regs r;
        r.ax = static_cast<WORD>(0x4C00 | n);
        dos::sys_int(0x21, r, r);
        return 99;
    }
    return 2;
}
