// The input field through the DOS layer's keyboard: scripted lines and a pseudo-terminal.
#include <gtest/gtest.h>

#include "process.h"

using porepack_test::run_piped;
using porepack_test::run_pty;
using porepack_test::Step;

namespace {
const std::string kProbe = PORE_CONSOLE_PROBE;

std::string result_line(const std::string& out) {
    const size_t at = out.find("result=");
    if (at == std::string::npos) return out;
    std::string line = out.substr(at, out.find('\n', at) - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a terminal's line end
    return line;
}
}  // namespace

TEST(Console, ScriptedLines) {
    struct Case { const char* input; unsigned width, max; const char* want; } cases[] = {
        {"hello\n", 30, 67, "result=5 len=5 text=[hello]"},
        {"trail   \n", 30, 67, "result=5 len=5 text=[trail]"},
        {"   \n", 30, 67, "result=1 len=0 text=[]"},  // only blanks: empty, but answered
        {"\n", 30, 67, "result=0 len=0 text=[]"},
        {"<ESC>\n", 30, 67, "result=-2 len=0 text=[]"},
        {"ab\x1b" "cd\n", 30, 67, "result=-2 len=0 text=[]"},  // any ESC byte is Esc
        {"", 30, 67, "result=-2 len=0 text=[]"},                // input ran out: Esc
        {"<F10>\n", 30, 67, "result=0 len=0 text=[]"},          // F10 ends the field
        {"abcdefghijkl\n", 10, 10, "result=10 len=10 text=[abcdefghij]"},  // the rest dropped
    };
    for (const Case& c : cases) {
        const auto r = run_piped({kProbe, std::to_string(c.width), std::to_string(c.max), "0"}, c.input);
        EXPECT_EQ(r.exit_code, 0) << c.input;
        EXPECT_EQ(result_line(r.output), c.want) << c.input;
    }
}

TEST(Console, ScrollingAndBackspaceOnATerminal) {
    const auto r = run_pty({kProbe, "10", "67", "0"},
                           {{"Field: ", "abcdefghijkl"}, {"cdefghijkl", "\x7f"}, {"cdefghijk ", "\r"}});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Twelve characters in a field of ten show the last ten; Backspace shows the last nine
    // of the shorter text again, now from b, and a blank after them.
    EXPECT_NE(r.output.find("cdefghijkl"), std::string::npos) << r.output;
    EXPECT_EQ(result_line(r.output), "result=11 len=11 text=[abcdefghijk]");
}

TEST(Console, PasswordIsNeverShown) {
    const auto r = run_pty({kProbe, "10", "10", "1"}, {{"Field: ", "Zq7xWv9kPm3"}, {"\a", "\r"}});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(result_line(r.output), "result=10 len=10 text=[*]");
    EXPECT_EQ(r.output.find("Zq7"), std::string::npos) << r.output;  // no echo, no redraw
    EXPECT_EQ(r.output.find("xWv"), std::string::npos) << r.output;
    size_t blocks = 0;  // one block per character kept
    for (size_t at = r.output.find("\u2588"); at != std::string::npos; at = r.output.find("\u2588", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 10u) << r.output;
    EXPECT_NE(r.output.find('\a'), std::string::npos);  // the eleventh key rang the bell

    const auto piped = run_piped({kProbe, "10", "10", "1"}, "Zq7xWv9kPm\n");
    EXPECT_EQ(result_line(piped.output), "result=10 len=10 text=[*]");
    EXPECT_EQ(piped.output.find("Zq7"), std::string::npos) << piped.output;
}

TEST(Console, EscapeAndF10OnATerminal) {
    auto r = run_pty({kProbe, "30", "67", "0"}, {{"Field: ", "ab"}, {"ab", "\x1b"}});
    EXPECT_EQ(result_line(r.output), "result=-2 len=0 text=[]") << r.output;
    r = run_pty({kProbe, "30", "67", "0"}, {{"Field: ", "ab"}, {"ab", "\x1b[21~"}});
    EXPECT_EQ(result_line(r.output), "result=2 len=2 text=[ab]") << r.output;
}
