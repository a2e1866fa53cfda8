// The console through a pseudo-terminal (raw keys, Esc told from escape sequences, F10,
// Backspace, the cursor report, terminal restored at exit and on signals) and with piped
// standard input and output (the scripted line mode and the captured screen line).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "dos_support.h"

namespace dostest {
namespace {

const char* const kProbe = DOS_CONSOLE_PROBE;

// The probe on the slave side of a pseudo-terminal; the test types on the master side and
// answers the probe's cursor position queries with row 5, column 7.
class Pty {
public:
    Pty(const char* mode, const char* arg) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            ::close(master_);
            ::close(slave_);
            execl(kProbe, kProbe, mode, arg, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Pty() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        ::close(slave_);
    }

    void type(const std::string& s) { ASSERT_EQ(static_cast<ssize_t>(s.size()), ::write(master_, s.data(), s.size())); }

    // Reads output until it holds `text` at or after `from` (true) or 5 s pass (false).
    bool wait_for(const std::string& text, size_t from = 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump(50);
        }
        return true;
    }

    // Waits for the probe to end; its exit status.
    int finish() {
        int status = -1;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            pump(20);
        }
        pid_ = -1;
        pump(0);
        return status;
    }

    termios modes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    pid_t pid() const { return pid_; }

    std::string out;

private:
    void pump(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buf[512];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        for (size_t at; (at = out.find("\x1b[6n", answered_)) != std::string::npos;) {
            answered_ = at + 4;
            type("\x1b[5;7R");
        }
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    size_t answered_ = 0;
};

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(Console, TerminalKeysEscF10BackspaceAndRestore) {
    Pty pty("keys", "9");
    ASSERT_TRUE(pty.wait_for("READY"));
    termios raw = pty.modes();
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    struct Step {
        const char* typed;
        const char* key;
    } steps[] = {
        {"a", "KEY 0061"},        {"\x7f", "KEY 0E08"},    {"\x08", "KEY 0E08"},
        {"\x1b[21~", "KEY 4400"},  // F10
        {"\x1b", "KEY 011B"},      // lone Esc: told by the pause after it
        {"\x1b[A", "KEY 4800"},    {"\r", "KEY 1C0D"},    {"\xc3\xa9", "KEY 0082"},  // é in OEM 437
        {"\x1bOP", "KEY 3B00"},    // F1
    };
    for (const Step& s : steps) {
        size_t before = pty.out.size();
        pty.type(s.typed);
        ASSERT_TRUE(pty.wait_for(s.key, before)) << s.key << " in " << pty.out;
        pause_ms(20);
    }
    int status = pty.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    termios after = pty.modes();
    EXPECT_TRUE(after.c_lflag & ICANON) << "terminal restored at exit";
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_EQ(std::string::npos, pty.out.find("KEY 005B")) << "no part of a sequence leaks as a key";
}

TEST(Console, SignalsRequestTheOrderlyAbort) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Pty pty("keys", "5");
        ASSERT_TRUE(pty.wait_for("READY"));
        pause_ms(20);
        kill(pty.pid(), sig);
        ASSERT_TRUE(pty.wait_for("ABORT")) << sig << ": " << pty.out;
        EXPECT_NE(std::string::npos, pty.out.find("KEY 011B"));
        int status = pty.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program ended itself";
        EXPECT_TRUE(pty.modes().c_lflag & ICANON);
    }
}

TEST(Console, InputFieldOnTheTerminal) {
    struct Case {
        const char* typed;
        const char* result;
    } cases[] = {
        {"abc\x7f" "d\r", "RESULT 1 abd"},
        {"ab\x1b[21~", "RESULT 1 ab"},  // F10 ends the input like Enter
        {"x\x1b", "RESULT -2 x"},       // Esc
        {"\x7f\r", "RESULT 0 "},        // Backspace on an empty field does nothing
    };
    for (const Case& c : cases) {
        Pty pty("field", "10");
        ASSERT_TRUE(pty.wait_for("Name: "));
        // Field at the reported cursor (row 5, column 7): end mark at column 17.
        ASSERT_TRUE(pty.wait_for("\x1b[5;17H\u25C4\x1b[5;7H")) << pty.out;
        pty.type(c.typed);
        ASSERT_TRUE(pty.wait_for(c.result)) << c.typed << ": " << pty.out;
        pty.finish();
    }
}

// Runs the probe with `script` as standard input; its standard output (and exit code).
std::string run_piped(const char* mode, const char* arg, const std::string& script, int* code = nullptr) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        execl(kProbe, kProbe, mode, arg, static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (::write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size())) return "write failed";
    ::close(in[1]);
    std::string result;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(Console, ScriptedStandardInput) {
    std::string keys = run_piped("keys", "11", "ab<BS>c\n<ESC>\n<F10>\n\xc3\xa9\r\n\n");
    EXPECT_EQ(
        "READY\n"
        "KEY 0061\nKEY 0062\nKEY 0E08\nKEY 0063\nKEY 1C0D\n"  // a line: its characters and Enter
        "KEY 011B\n"                                         // <ESC>
        "KEY 4400\n"                                         // <F10>
        "KEY 0082\nKEY 1C0D\n"                               // UTF-8 to OEM, CR dropped
        "KEY 1C0D\n"                                         // an empty line is Enter
        "KEY 011B\n",                                        // end of input: Esc
        keys);
    EXPECT_EQ("READY\nKEY 011B\nKEY 011B\n", run_piped("keys", "2", "\x1b\n"));

    // The captured screen line: cursor moves, redraws and the end mark leave what the
    // screen finally shows.
    EXPECT_EQ("Name: abd\nRESULT 1 abd\n", run_piped("field", "10", "abc<BS>d\n"));
    EXPECT_EQ("Name: cdefghijkl\nRESULT 1 abcdefghijkl\n", run_piped("field", "10", "abcdefghijkl\n"));
    EXPECT_EQ("Name: et\nRESULT -2 secret\n", run_piped("field", "2", "secret<ESC>\n"));
    EXPECT_EQ("Name:\nRESULT -2\n", run_piped("field", "10", ""));

    // A flushed prompt keeps its columns; 4Ch writes out the last line before ending.
    int code = 0;
    EXPECT_EQ("Prompt: abc\nlast", run_piped("exit", "7", "", &code));
    EXPECT_EQ(7, code);
}

}  // namespace
}  // namespace dostest
