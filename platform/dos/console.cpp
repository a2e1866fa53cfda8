// Console over a Linux terminal: INT 16h keyboard (raw termios, escape sequences, lone Esc
// by timeout), INT 10h cursor and character output, the line-mode fallbacks for standard
// input and output that are not terminals, and the signals that request an orderly abort.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "codepage/codepage.h"
#include "internal.h"

namespace dos::detail {
namespace {

constexpr WORD KEY_ESC = 0x011B;
constexpr WORD KEY_ENTER = 0x1C0D;
constexpr WORD KEY_BACKSPACE = 0x0E08;
constexpr WORD KEY_TAB = 0x0F09;
constexpr WORD KEY_F10 = 0x4400;
constexpr int kEscTimeoutMs = 50;    // a lone Esc: nothing follows within this time
constexpr int kReportTimeoutMs = 200;  // wait for the terminal's cursor report

volatile sig_atomic_t g_abort = 0;
volatile sig_atomic_t g_signals = 0;
bool g_abort_delivered = false;

bool g_init = false;
bool g_tty_in = false;
bool g_tty_out = false;
bool g_raw = false;
termios g_saved{};

std::deque<WORD> g_keys;
std::vector<int> g_unread;  // bytes taken from the terminal but not yet decoded
bool g_eof = false;
std::string g_in_line;  // line mode: bytes read but not yet a full line

// Cursor: reported by the terminal when it can, else followed from the output.
int g_row = 0, g_col = 0;
bool g_have_report = false;
int g_report_row = 0, g_report_col = 0;

// Line model of standard output when it is not a terminal: the current screen line, of
// which the first g_flushed columns have already been written out.
std::string g_line;
size_t g_flushed = 0;

void restore_terminal() {
    if (g_raw) {
        tcsetattr(0, TCSANOW, &g_saved);
        g_raw = false;
    }
}

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Writes out the line: at a line end without its trailing blanks, else all of it so far.
void flush_line(bool newline) {
    size_t end = newline ? g_line.find_last_not_of(' ') + 1 : g_line.size();  // npos + 1 == 0
    std::string text;
    if (end > g_flushed) text = codepage::oem_to_utf8(std::string_view(g_line).substr(g_flushed, end - g_flushed), true);
    if (newline) {
        text += '\n';
        g_line.clear();
        g_flushed = 0;
    } else {
        g_flushed = std::max(g_flushed, end);
    }
    write_all(1, text.data(), text.size());
}

void at_exit() {
    restore_terminal();
    if (!g_tty_out) flush_line(false);
}

void on_signal(int sig) {
    if (g_signals > 0) {
        if (g_raw) tcsetattr(0, TCSANOW, &g_saved);
        std::signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    g_signals = 1;
    g_abort = 1;
}

void raw_mode();

void init() {
    if (g_init) return;
    g_init = true;
    g_tty_in = isatty(0);
    g_tty_out = isatty(1);
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a waiting read wakes up and sees the abort
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    std::atexit(at_exit);
    // The terminal never echoes on its own: a key typed before the program reads it (a password
    // typed as soon as its prompt shows) stays unseen.
    raw_mode();
}

void raw_mode() {
    if (g_raw || !g_tty_in) return;
    if (tcgetattr(0, &g_saved) != 0) return;
    termios t = g_saved;
    t.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    t.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) == 0) g_raw = true;
}

// Next byte from the terminal within timeout_ms (-1: wait); -1 on timeout, end or signal.
int read_byte(int timeout_ms) {
    if (!g_unread.empty()) {
        int c = g_unread.back();
        g_unread.pop_back();
        return c;
    }
    if (g_eof) return -1;
    pollfd p{0, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return -1;
    unsigned char c;
    ssize_t n = ::read(0, &c, 1);
    if (n == 0) g_eof = true;
    if (n <= 0) return -1;
    return c;
}

// Key of a CSI or SS3 sequence; 0 when it is no key (or the cursor report).
WORD csi_key(char intro, const std::string& params, char final) {
    if (intro == 'O' || (params.empty() || params == "1;2" || params == "1")) {
        switch (final) {
            case 'A': return 0x4800;
            case 'B': return 0x5000;
            case 'C': return 0x4D00;
            case 'D': return 0x4B00;
            case 'H': return 0x4700;
            case 'F': return 0x4F00;
            case 'P': return 0x3B00;
            case 'Q': return 0x3C00;
            case 'R':
                if (intro == 'O' || params.empty()) return 0x3D00;
                break;
            case 'S': return 0x3E00;
        }
    }
    if (final == 'R' && intro == '[') {
        int row = 0, col = 0;
        if (std::sscanf(params.c_str(), "%d;%d", &row, &col) == 2) {
            g_have_report = true;
            g_report_row = row - 1;
            g_report_col = col - 1;
        }
        return 0;
    }
    if (final != '~') return 0;
    int n = std::atoi(params.c_str());
    switch (n) {
        case 1:
        case 7: return 0x4700;
        case 2: return 0x5200;
        case 3: return 0x5300;
        case 4:
        case 8: return 0x4F00;
        case 5: return 0x4900;
        case 6: return 0x5100;
        case 11: case 12: case 13: case 14: case 15: return static_cast<WORD>((0x3B + n - 11) << 8);
        case 17: case 18: case 19: case 20: case 21: return static_cast<WORD>((0x40 + n - 17) << 8);
        case 23: return 0x8500;
        case 24: return 0x8600;
    }
    return 0;
}

// Decodes one key from the terminal into the buffer. Returns false when no byte came.
bool decode_terminal(int timeout_ms) {
    int c = read_byte(timeout_ms);
    if (c < 0) return false;
    if (c == 0x1B) {
        int d = read_byte(kEscTimeoutMs);
        if (d < 0) {
            g_keys.push_back(KEY_ESC);
            return true;
        }
        if (d != '[' && d != 'O') {  // Esc followed by another key
            g_unread.push_back(d);
            g_keys.push_back(KEY_ESC);
            return true;
        }
        std::string params;
        int e = read_byte(kEscTimeoutMs);
        if (d == '[' && e == '[') {  // Linux console F1-F5: ESC [ [ A..E
            int f = read_byte(kEscTimeoutMs);
            if (f >= 'A' && f <= 'E') g_keys.push_back(static_cast<WORD>((0x3B + f - 'A') << 8));
            return true;
        }
        while (e >= 0x20 && e < 0x40) {
            params += static_cast<char>(e);
            e = read_byte(kEscTimeoutMs);
        }
        if (e < 0) return true;  // broken sequence: dropped
        if (WORD k = csi_key(static_cast<char>(d), params, static_cast<char>(e))) g_keys.push_back(k);
        return true;
    }
    if (c == 0x7F || c == 0x08) {
        g_keys.push_back(KEY_BACKSPACE);
    } else if (c == 0x0D || c == 0x0A) {
        g_keys.push_back(KEY_ENTER);
    } else if (c == 0x09) {
        g_keys.push_back(KEY_TAB);
    } else if (c >= 0xC0) {  // UTF-8 sequence
        std::string s(1, static_cast<char>(c));
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        for (int i = 0; i < extra; ++i) {
            int d = read_byte(kEscTimeoutMs);
            if (d < 0) break;
            s += static_cast<char>(d);
        }
        std::string oem = codepage::utf8_to_oem(s);
        for (char o : oem) g_keys.push_back(static_cast<BYTE>(o));
    } else {
        g_keys.push_back(static_cast<WORD>(c));
    }
    return true;
}

// Line mode: the keys of one line of standard input (see dos.h). False at the end of input.
bool read_script_line() {
    for (;;) {
        size_t nl = g_in_line.find('\n');
        if (nl != std::string::npos) {
            std::string line = g_in_line.substr(0, nl);
            g_in_line.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            struct Token {
                const char* text;
                WORD key;
            };
            static constexpr Token kTokens[] = {
                {"<ESC>", KEY_ESC}, {"<F10>", KEY_F10}, {"<BS>", KEY_BACKSPACE}, {"<ENTER>", KEY_ENTER}};
            bool ends_key = false;
            std::string text;
            auto flush_text = [&] {
                for (char o : codepage::utf8_to_oem(text)) g_keys.push_back(static_cast<BYTE>(o));
                text.clear();
            };
            for (size_t i = 0; i < line.size();) {
                ends_key = false;
                if (line[i] == 0x1B) {
                    flush_text();
                    g_keys.push_back(KEY_ESC);
                    ends_key = true;
                    ++i;
                    continue;
                }
                bool matched = false;
                for (const Token& t : kTokens) {
                    size_t len = std::strlen(t.text);
                    if (line.compare(i, len, t.text) == 0) {
                        flush_text();
                        g_keys.push_back(t.key);
                        ends_key = t.key != KEY_BACKSPACE;
                        i += len;
                        matched = true;
                        break;
                    }
                }
                if (!matched) text += line[i++];
            }
            flush_text();
            if (!ends_key) g_keys.push_back(KEY_ENTER);
            return true;
        }
        if (g_eof) {
            if (g_in_line.empty()) return false;
            g_in_line += '\n';
            continue;
        }
        char buf[4096];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            if (g_abort) return false;
            continue;
        }
        if (n <= 0) {
            g_eof = true;
            continue;
        }
        g_in_line.append(buf, static_cast<size_t>(n));
    }
}

void deliver_abort() {
    if (g_abort && !g_abort_delivered) {
        g_abort_delivered = true;
        g_keys.push_back(KEY_ESC);
    }
}

// Fills the buffer when it is empty; waits for a key when `wait` is set.
void pump(bool wait) {
    deliver_abort();
    if (!g_keys.empty() || g_abort) return;  // after an abort, reads answer Esc at once
    if (g_tty_in) {
        raw_mode();
        while (g_keys.empty()) {
            if (!decode_terminal(wait ? 100 : 0) && !wait) break;
            deliver_abort();
            if (g_abort || g_eof) break;
        }
    } else if (wait) {
        read_script_line();
        deliver_abort();
    }
}

void track(char c) {
    switch (c) {
        case '\r': g_col = 0; break;
        case '\n':
            g_col = 0;
            if (g_row < 24) ++g_row;
            break;
        case '\b':
            if (g_col > 0) --g_col;
            break;
        case '\a': break;
        case '\t': g_col = (g_col + 8) & ~7; break;
        default:
            if (++g_col >= 80) {
                g_col = 0;
                if (g_row < 24) ++g_row;
            }
    }
}

// Line model: one character at the cursor.
void line_put(char c) {
    switch (c) {
        case '\n': flush_line(true); g_col = 0; if (g_row < 24) ++g_row; return;
        case '\r': g_col = 0; return;
        case '\b':
            if (g_col > 0) --g_col;
            return;
        case '\a': return;
        case '\t': g_col = (g_col + 8) & ~7; return;
    }
    if (static_cast<size_t>(g_col) >= g_line.size()) g_line.resize(static_cast<size_t>(g_col) + 1, ' ');
    g_line[static_cast<size_t>(g_col)] = c;
    ++g_col;
}

void move_cursor(int row, int col) {
    g_row = row;
    g_col = col;
    if (g_tty_out) {
        char seq[32];
        int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row + 1, col + 1);
        write_all(1, seq, static_cast<size_t>(n));
    }
}

void cursor_position(int* row, int* col) {
    if (g_tty_out && g_tty_in) {
        std::fflush(stdout);
        raw_mode();
        g_have_report = false;
        write_all(1, "\x1b[6n", 4);
        for (int waited = 0; !g_have_report && waited < kReportTimeoutMs; waited += 10) decode_terminal(10);
        if (g_have_report) {
            g_row = g_report_row;
            g_col = g_report_col;
        }
    }
    *row = g_row;
    *col = g_col;
}

// Writes n copies of c at the cursor without moving it.
void put_at_cursor(char c, int n) {
    int row, col;
    cursor_position(&row, &col);
    std::string s(static_cast<size_t>(n), c);
    if (g_tty_out) {
        std::string text = codepage::oem_to_utf8(s, true);
        write_all(1, text.data(), text.size());
        move_cursor(row, col);
    } else {
        for (char ch : s) line_put(ch);
        g_col = col;
    }
}

}  // namespace

void console_init() { init(); }

void console_write(const char* oem, size_t n) {
    init();
    std::fflush(stdout);
    if (g_tty_out) {
        std::string text = codepage::oem_to_utf8(std::string_view(oem, n), true);
        write_all(1, text.data(), text.size());
        for (size_t i = 0; i < n; ++i) track(oem[i]);
    } else {
        for (size_t i = 0; i < n; ++i) line_put(oem[i]);
    }
}

WORD keyboard(BYTE ah, WORD* key) {
    init();
    switch (ah) {
        case 0x00:
        case 0x10:
            std::fflush(stdout);
            if (g_tty_in && !g_tty_out) flush_line(false);  // show the prompt before waiting
            pump(true);
            if (g_keys.empty()) {
                *key = KEY_ESC;  // end of input or abort: never wait for ever
                return 0;
            }
            *key = g_keys.front();
            g_keys.pop_front();
            return 0;
        case 0x01:
        case 0x11:
            pump(false);
            if (g_keys.empty()) return FLAG_ZERO;
            *key = g_keys.front();
            return 0;
        case 0x02:
        case 0x12: *key = 0; return 0;  // no shift keys held
        default: return FLAG_CARRY;
    }
}

void video(const Regs& in, Regs& out) {
    init();
    switch (in.ah()) {
        case 0x02: std::fflush(stdout); move_cursor(in.dh(), in.dl()); break;
        case 0x03: {
            int row, col;
            cursor_position(&row, &col);
            out.dx = static_cast<WORD>(row << 8 | col);
            out.cx = 0x0607;
            break;
        }
        case 0x06:
        case 0x07:
            if (g_tty_out) {
                std::fflush(stdout);
                int top = in.ch(), bottom = in.dh(), left = in.cl(), right = in.dl();
                int lines = in.al();
                char seq[64];
                if (lines == 0 || lines > bottom - top) {
                    for (int r = top; r <= bottom; ++r) {
                        move_cursor(r, left);
                        std::string blank(static_cast<size_t>(right - left + 1), ' ');
                        write_all(1, blank.data(), blank.size());
                    }
                } else {
                    int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dr\x1b[%d%c\x1b[r", top + 1, bottom + 1,
                                          lines, in.ah() == 0x06 ? 'S' : 'T');
                    write_all(1, seq, static_cast<size_t>(n));
                }
                move_cursor(g_row, g_col);
            }
            break;
        case 0x09:
        case 0x0A: put_at_cursor(static_cast<char>(in.al()), in.cx); break;
        case 0x0E: {
            char c = static_cast<char>(in.al());
            console_write(&c, 1);
            break;
        }
        case 0x0F: out.ax = 0x5003; out.bx = 0; break;  // 80 columns, text mode 3, page 0
    }
}

}  // namespace dos::detail

namespace dos {

bool abort_requested() { return detail::g_abort != 0; }

void con_write(const char* oem, size_t n) { detail::console_write(oem, n); }

void con_flush() {
    std::fflush(stdout);
    if (!detail::g_tty_out) detail::flush_line(false);
}

}  // namespace dos
