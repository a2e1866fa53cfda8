#include "console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codepage/codepage.h"
#include "handlers.h"

namespace mbx {

namespace {

int g_column = 0;  // columns printed since the last line end

std::string g_pending;  // output not written yet, OEM text
bool g_gather = false;  // a run's output to a file or pipe: written in pieces
constexpr size_t kPiece = 4096;

void out_raw(const char* s, size_t n) { g_pending.append(s, n); }

// The pending OEM text reaches the terminal in its own characters (UTF-8), as the DOS
// console shows them. A run that writes to a file or pipe gathers a piece first.
void flush_out(bool all = false) {
    if (g_gather && !all && g_pending.size() < kPiece) return;
    std::string text = codepage::oem_to_utf8(g_pending, true);
    g_pending.clear();
    const char* s = text.data();
    size_t n = text.size();
    while (n) {
        ssize_t w = ::write(STDOUT_FILENO, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// One character as DOS function 02h prints it.
void out_char(uint8_t c) {
    if (c == '\n') {
        out_raw("\r\n", 2);
        g_column = 0;
        return;
    }
    if (c == '\r') {
        g_column = 0;
    } else if (c == '\b') {
        if (g_column) --g_column;
    } else {
        ++g_column;
    }
    char ch = static_cast<char>(c);
    out_raw(&ch, 1);
}

void out_text(const char* s) {
    while (*s) out_char(static_cast<uint8_t>(*s++));
}

bool stdin_is_tty() {
    static const bool tty = ::isatty(STDIN_FILENO) == 1;
    return tty;
}

// Raw single-key mode on a terminal for the life of the object.
struct RawMode {
    termios saved{};
    bool on = false;
    RawMode() {
        if (!stdin_is_tty() || ::tcgetattr(STDIN_FILENO, &saved) != 0) return;
        termios t = saved;
        t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        on = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
    ~RawMode() {
        if (on) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
};

bool byte_waiting(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

}  // namespace

void con_run_begin() { g_gather = ::isatty(STDOUT_FILENO) != 1; }

void con_run_end() {
    flush_out(true);
    g_gather = false;
}

void con_print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char num[16];
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out_char(static_cast<uint8_t>(*f));
            continue;
        }
        char k = *++f;
        if (!k) break;
        switch (k) {
            case 'c': out_char(static_cast<uint8_t>(va_arg(ap, int))); break;
            case 'd':
                std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(va_arg(ap, unsigned) & 0xFFFF));
                out_text(num);
                break;
            case 'l':
                std::snprintf(num, sizeof num, "%lu", static_cast<unsigned long>(va_arg(ap, unsigned long) & 0xFFFFFFFFul));
                out_text(num);
                break;
            case 's': {
                const char* s = va_arg(ap, const char*);
                out_text(s ? s : "");
                break;
            }
            default: out_char(static_cast<uint8_t>(k)); break;
        }
    }
    va_end(ap);
    flush_out();
}

void con_erase_line() {
    int n = g_column;
    for (int i = 0; i < n; ++i) out_raw("\b \b", 3);
    g_column = 0;
    // Written with the next text, which takes the line's place.
}

bool con_escape_pressed() {
    bool esc = abort_requested();
    // Input that has ended brings no more keys: it is not asked again at every step.
    static bool input_ended = false;
    if (input_ended) return esc;
    RawMode raw;
    while (byte_waiting(0)) {
        uint8_t buf[64];
        ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got == 0 && !raw.on) input_ended = true;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buf[i] != 27) continue;
            // On a terminal an Esc followed at once by more bytes is an escape sequence.
            if (raw.on && i + 1 < got) {
                i = got;
                break;
            }
            esc = true;
        }
    }
    return esc;
}

int con_read_line(std::string& out, int width, int max, bool masked, const char* prompt) {
    out.clear();
    bool esc = false;
    if (!stdin_is_tty()) {
        con_print("%s", prompt);
        flush_out(true);
        // Line mode: one line, nothing echoed.
        bool any = false;
        for (;;) {
            if (abort_requested()) {
                esc = true;
                break;
            }
            uint8_t c;
            ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got <= 0) {
                esc = !any;
                break;
            }
            any = true;
            if (c == '\n') break;
            if (c == 27) {
                esc = true;
                break;
            }
            if (c == '\r') continue;
            if (static_cast<int>(out.size()) < max) out.push_back(static_cast<char>(c));
        }
        out_char('\n');
    } else {
        RawMode raw;
        con_print("%s", prompt);
        // The field: `width` columns and its end mark, the cursor back at its start.
        int start = g_column;
        for (int i = 0; i < width; ++i) out_char(' ');
        out_char(0x11);
        for (int i = 0; i <= width; ++i) out_char('\b');
        int shown = 0;  // characters drawn in the field
        auto redraw = [&] {
            for (int i = 0; i < shown; ++i) out_char('\b');
            size_t from = out.size() > static_cast<size_t>(width) ? out.size() - width : 0;
            int now = 0;
            for (size_t i = from; i < out.size(); ++i, ++now) out_char(masked ? 0xDB : static_cast<uint8_t>(out[i]));
            if (now < shown) {
                out_char(' ');
                out_char('\b');
            }
            shown = now;
        };
        (void)start;
        for (;;) {
            flush_out(true);
            if (abort_requested()) {
                esc = true;
                break;
            }
            if (!byte_waiting(200)) continue;
            uint8_t c;
            if (::read(STDIN_FILENO, &c, 1) != 1) {
                esc = true;
                break;
            }
            if (c == '\r' || c == '\n') break;
            if (c == 27) {
                if (!byte_waiting(30)) {
                    esc = true;
                    break;
                }
                // An escape sequence: F10 ends the input, other keys are ignored.
                char seq[8] = {};
                ssize_t got = ::read(STDIN_FILENO, seq, sizeof seq - 1);
                if (got > 0 && std::strncmp(seq, "[21~", 4) == 0) break;
                continue;
            }
            if (c == 8 || c == 127) {
                if (out.empty()) continue;
                out.pop_back();
                redraw();
                continue;
            }
            if (static_cast<int>(out.size()) >= max) {
                out_raw("\a", 1);
                continue;
            }
            out.push_back(static_cast<char>(c));
            redraw();
        }
        // Past the end mark: a blank and the line end.
        for (int i = shown; i <= width; ++i) out_char(' ');
        out_char('\n');
    }
    flush_out();
    // Keys arrive as the terminal's UTF-8; the program works in OEM text.
    std::string oem = codepage::utf8_to_oem(out);
    std::fill(out.begin(), out.end(), '\0');
    out = oem;
    std::fill(oem.begin(), oem.end(), '\0');
    bool typed = !out.empty();  // only blanks typed still counts as input
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (esc) {
        std::fill(out.begin(), out.end(), '\0');
        out.clear();
        return -2;
    }
    return typed ? 1 : 0;
}

std::string con_error_line(const std::string& text) { return "Pellora MBXPORT  Error: " + text + "\n"; }

}  // namespace mbx
