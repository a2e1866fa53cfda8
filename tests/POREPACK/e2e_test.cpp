// POREPACK end to end: the program of the build run on built post offices, its console
// scripted through piped lines (stdin not a terminal) or a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "builder.h"
#include "dosio.h"
#include "process.h"
#include "tempdir.h"

using porepack_test::run_piped;
using porepack_test::run_pty;
using porepack_test::RunResult;
using porepack_test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(PORE_BIN_DIR) + "/POREPACK";

bool has(const RunResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

class PorepackRun : public ::testing::Test {
protected:
    void SetUp() override {
        po_ = tmp_.path() + "/PO";
        fs::create_directory(po_);
        ASSERT_TRUE(podb::build::write(po_ + "/", podb::build::sample("SECRET")));
    }
    // Runs the program with piped input; QVCONFIG points at no file so no PELLORA.INI is read
    // unless the test writes one.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_piped(argv, input, env());
    }
    std::vector<std::string> env() const { return {"QVCONFIG=" + ini_, "PELLORA_COUNTRY=44"}; }
    bool exists(const std::string& dir, const std::string& name) const { return fs::exists(dir + "/" + name); }
    std::vector<std::string> listing(const std::string& dir) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir tmp_;
    std::string po_;
    std::string ini_ = "/nonexistent/PELLORA.INI";
};

}  // namespace

TEST_F(PorepackRun, UsageAndHelp) {
    RunResult r = run({"-HELP"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "POREPACK  2.10  Post office maintenance  utility"));
    EXPECT_TRUE(has(r, "Usage: POREPACK [name [password]]"));
    EXPECT_FALSE(has(r, "-FAULTOVERRIDE"));  // an expert line
    EXPECT_TRUE(has(r, "POREPACK process successful."));

    r = run({"-HELP", "-EXPERT/LEVEL/1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r, "-FAULTOVERRIDE/SKIP"));

    r = run({"-HELP", "-NOSUCH"});  // a parse error: its message, the usage, code 3
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_TRUE(has(r, "Unknown option or sub-option on the command line."));
    EXPECT_TRUE(has(r, "Usage: POREPACK"));
    EXPECT_TRUE(has(r, "POREPACK process ended with error: 3."));

    r = run({"-HELP", "-DIRECTORY/SIZE/495"});  // an option value in error
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(has(r, "Error in DIRECTORY command line parameter."));
    EXPECT_TRUE(has(r, "Usage: POREPACK"));

    struct Case { std::vector<std::string> args; const char* message; } cases[] = {
        {{"-EKEY="}, "Error in EKEY command line parameter."},
        {{"-USR/1A2B3"}, "Error in USR/nnnnn: nnnnn param. does not contain valid chars."},
        {{"-USR/12AB"}, "Error in USR/nnnnn: nnnnn param. does not contain valid chars."},
        {{"-BATCH", "ADMIN"}, "Options and names or directories cannot be mixed on one line."},
    };
    for (const Case& c : cases) {
        r = run(c.args);
        EXPECT_EQ(r.exit_code, 3) << c.args[0];
        EXPECT_TRUE(has(r, c.message)) << r.output;
    }
}

TEST_F(PorepackRun, CmdDefaultsFromTheConfigurationFile) {
    ini_ = tmp_.path() + "/PELLORA.INI";
    std::ofstream(ini_) << "[POREPACK]\nCMD=-NOSUCH\n";
    RunResult r = run({"-HELP"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(has(r, "Unknown option or sub-option in the CMD setting of PELLORA.INI."));

    std::ofstream(ini_) << "[POREPACK]\nCMD=-BATCH -SOURCE=" + po_ + "\n";
    r = run({"-NAME=LocalPO"});  // CMD gives batch mode and the source: the password is missing
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_TRUE(has(r, "Post office or user password is missing."));
}

TEST_F(PorepackRun, WrongPassword) {
    RunResult r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=wrong", "-SOURCE=" + po_});
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_TRUE(has(r, "Post office or user password not correct."));

    // Interactive: the argument and two prompted answers are the three tries.
    r = run({"LocalPO", "wrong", po_}, "bad\nworse\n");
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_FALSE(has(r, "bad"));
    EXPECT_FALSE(has(r, "worse"));
    EXPECT_FALSE(has(r, "QVPODOWN")) << r.output;
    EXPECT_FALSE(exists(po_, "QVPODOWN"));
}

TEST_F(PorepackRun, EscapeAtAPrompt) {
    RunResult r = run({"LocalPO", po_}, "<ESC>\n");
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_TRUE(has(r, "Password:"));
    EXPECT_TRUE(has(r, "POREPACK process was aborted by operator."));

    r = run({po_}, "\x1b\n");  // at the name prompt
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_TRUE(has(r, "Post office or user name:"));
}

TEST_F(PorepackRun, BatchModeCannotAsk) {
    RunResult r = run({"-BATCH", "-SOURCE=" + po_});
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_TRUE(has(r, "Post office or user name is missing."));
    EXPECT_FALSE(has(r, "Press ESC"));

    r = run({"-BATCH", "-NAME=Nobody", "-PASSWORD=x", "-SOURCE=" + po_});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(has(r, "Name does not exist."));
}

TEST_F(PorepackRun, SourceThatIsNotAPostOffice) {
    const std::string empty = tmp_.path() + "/EMPTY";
    fs::create_directory(empty);
    // A named directory: one failed attempt, then batch mode cannot ask.
    RunResult r = run({"LocalPO", "SECRET", "BATCH", empty});
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_TRUE(has(r, "Post office cannot be accessed."));
    EXPECT_TRUE(listing(empty).empty());  // nothing was created there

    // Interactive: the operator names the right directory at the prompt.
    r = run({"LocalPO", "SECRET", empty}, po_ + "\n");
    EXPECT_TRUE(has(r, "Source post office directory:")) << r.output;
    EXPECT_TRUE(has(r, "Source directory: " + po_ + "."));
    EXPECT_EQ(r.exit_code, 0) << r.output;

    // The default M:\QVDATA, then M:, then the prompt; Esc there ends the run.
    r = run({"LocalPO", "SECRET"}, "<ESC>\n");
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_TRUE(has(r, "Source post office directory:"));
}

TEST_F(PorepackRun, AdministratorRunWithNewTarget) {
    const std::string target = tmp_.path() + "/NEW";
    fs::create_directory(target);
    std::ofstream(po_ + "/#MAIL.DAT") << "queued";
    RunResult r = run({"-BATCH", "-NAME=localpo", "-PASSWORD=secret", "-SOURCE=" + po_, "-TARGET=" + target});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "POREPACK run on: "));
    EXPECT_TRUE(has(r, "Target directory: " + target + "."));
    EXPECT_TRUE(has(r, "Copying file: " + po_ + "/HXDERROR.LOG"));
    EXPECT_TRUE(has(r, "Copying file: " + po_ + "/#MAIL.DAT (6)."));
    EXPECT_TRUE(has(r, "POREPACK process successful."));
    EXPECT_FALSE(has(r, "SECRET"));
    EXPECT_TRUE(exists(target, "HXDCHECK"));
    EXPECT_TRUE(exists(target, "#MAIL.DAT"));
    EXPECT_FALSE(exists(target, "HXDCHECK.TMP"));
    EXPECT_FALSE(exists(po_, "QVPODOWN"));  // created for the run, removed at its end
}

TEST_F(PorepackRun, UserGetsOnlyHisOwnFile) {
    RunResult r = run({"Smith,", "John", "john", po_});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "Reorganizing file: USR00002 ("));
    EXPECT_FALSE(has(r, "Reorganizing file: ZUNTDATA"));
    EXPECT_TRUE(has(r, "Press ESC to terminate POREPACK program."));

    r = run({"-BATCH", "-NAME=John Smith", "-PASSWORD=JOHN", "-SOURCE=" + po_, "-ALLUSERS"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r, "Reorganizing file: ZUNTDATA"));

    r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_, "-EKEY=NEWKEY"});
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_TRUE(has(r, "Encryption key change requires new directory."));
}

TEST_F(PorepackRun, SemaphoreLeftWhenItWasThere) {
    std::ofstream(po_ + "/QVPODOWN") << "";
    RunResult r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(exists(po_, "QVPODOWN"));

    // A failure after the claim: a semaphore the run created goes, one that was there stays.
    std::ofstream(po_ + "/ZUNTORIG") << "in the way";
    r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_, "-RENAMEFIRST", "-DIRECTORY"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(exists(po_, "QVPODOWN"));
    fs::remove(po_ + "/QVPODOWN");
    r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_, "-RENAMEFIRST", "-DIRECTORY"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r, "Post office cannot be accessed."));
    EXPECT_FALSE(exists(po_, "QVPODOWN"));
}

TEST_F(PorepackRun, SecondRunIsRefusedWhileTheClaimIsHeld) {
    // The claim as a run holds it: ZUNTDATA open in compatibility mode through the DOS layer.
    const uint16_t claim = porepack::io::open(po_ + "/ZUNTDATA", 0x02);
    ASSERT_NE(claim, 0);
    const auto before = listing(po_);
    RunResult r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_});
    porepack::io::close(claim);
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_FALSE(has(r, "process successful"));
    EXPECT_EQ(listing(po_), before);  // nothing created, removed or renamed
}

TEST_F(PorepackRun, PasswordOnATerminalIsNotEchoed) {
    const RunResult r = run_pty({kProgram, "LocalPO", po_},
                                {{"Password: ", "SECRET\r"}}, env());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r, "SECRET")) << r.output;
    EXPECT_TRUE(has(r, "POREPACK process successful."));
}
