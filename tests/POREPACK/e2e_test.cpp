// POREPACK end to end: the program of the build run on built post offices, its console
// scripted through piped lines (stdin not a terminal) or a pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <map>
#include <regex>
#include <fstream>

#include "builder.h"
#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/pagefile.h"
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

    std::unique_ptr<porepack_test::Background> start_busy_run(const std::string& target);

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
    EXPECT_TRUE(has(r, "-HELP -EXPERT/LEVEL/1 adds the expert options"));  // how to see them
    EXPECT_TRUE(has(r, "can be seen by other users until POREPACK takes it"));
    EXPECT_TRUE(has(r, "POREPACK process successful."));

    r = run({"-HELP", "-EXPERT/LEVEL/1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has(r, "-FAULTOVERRIDE/SKIP"));
    EXPECT_TRUE(has(r, "-DIAGNOSTICS[/A]"));
    EXPECT_TRUE(has(r, "-EXPERT/LEVEL/n"));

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
        {{"-EKEY"}, "Error in EKEY command line parameter."},  // known, without its value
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

    // A script's password kept in CMD, and the command line replacing CMD's name.
    std::ofstream(ini_) << "[POREPACK]\nCMD=-BATCH -NAME=Nobody -PASSWORD=%PP_PW% -SOURCE=" + po_ + "\n";
    r = run_piped({kProgram, "-NAME=LocalPO"}, "", {"QVCONFIG=" + ini_, "PP_PW=SECRET"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r, "SECRET"));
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

    struct Case { std::vector<std::string> args; int code; const char* message; } cases[] = {
        {{"-NAME=Nobody", "-PASSWORD=x"}, 3, "Name does not exist."},
        {{"-NAME=" + std::string(127, 'n'), "-PASSWORD=x"}, 3, "Name is empty or too long."},
        {{"-NAME=Ann Oldtimer", "-PASSWORD=x"}, 1, "User's password not set."},
        {{"-NAME=LocalPO", "-PASSWORD=SECRET", "-TARGET=" + tmp_.path() + "/MISSING"}, 1,
         "Unable to create files in"},
        {{"-NAME=LocalPO", "-TARGET=" + tmp_.path() + "/" + std::string(70, 'T')}, 3,
         "Destination database drive/directory name too long."},
        {{"-NAME=LocalPO", "-TARGET=" + tmp_.path(), "-SOURCE=" + std::string(70, 'S')}, 3,
         "Source database drive/directory name too long."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-BATCH", "-SOURCE=" + po_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = run(args);
        EXPECT_EQ(r.exit_code, c.code) << c.message << "\n" << r.output;
        EXPECT_TRUE(has(r, c.message)) << r.output;
    }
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
    // Country 44 of the environment: day/month/year and the 24-hour clock.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("POREPACK run on: ([0-9]+)/([0-9]+)/([0-9]+) [0-9]+:[0-9][0-9]\\.\n")))
        << r.output;
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(std::stoi(m[2]), local.tm_mon + 1);
    EXPECT_EQ(std::stoi(m[3]), local.tm_year % 100);
    EXPECT_TRUE(has(r, "Target directory: " + target + "."));
    EXPECT_TRUE(has(r, "Copying file: " + po_ + "/HXDERROR.LOG"));
    EXPECT_TRUE(has(r, "Copying file: " + po_ + "/#MAIL.DAT (6)."));
    EXPECT_TRUE(has(r, "POREPACK process successful."));
    EXPECT_FALSE(has(r, "SECRET"));
    // The sample is built as a real post office: no entry lacks a user file it should have.
    EXPECT_FALSE(has(r, "Database file cannot be found.")) << r.output;
    EXPECT_TRUE(exists(target, "HXDCHECK"));
    EXPECT_TRUE(exists(target, "#MAIL.DAT"));
    EXPECT_FALSE(exists(target, "HXDCHECK.TMP"));
    EXPECT_FALSE(exists(po_, "QVPODOWN"));  // created for the run, removed at its end
}

// A target that fills up (the file size limit stands in for a full disk): the fault is told
// once, the exit routine leaves nothing half built and ends with its final line.
TEST_F(PorepackRun, FullTargetEndsOnceAndLeavesNoWorkFile) {
    const std::string target = tmp_.path() + "/NEW";
    fs::create_directory(target);
    std::string cmd = "trap '' XFSZ; ulimit -f 200; exec " + kProgram +
                      " -BATCH -NAME=LocalPO -PASSWORD=SECRET -SOURCE=" + po_ + " -TARGET=" + target +
                      " -DIRECTORY/SIZE/494";
    RunResult r = run_piped({"/bin/sh", "-c", cmd}, "", env());
    EXPECT_EQ(r.exit_code, 1) << r.output;
    size_t first = r.output.find("Pellora HXD ERR:");
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Pellora HXD ERR:", first + 1), std::string::npos) << r.output;
    EXPECT_TRUE(has(r, "POREPACK process ended with error: 1.")) << r.output;
    EXPECT_EQ(listing(target), std::vector<std::string>{}) << "ZUNTTEMP left behind";
    EXPECT_FALSE(exists(po_, "QVPODOWN"));
}

// Every path form the DOS layer takes works from inside a mapped drive and outside it: the
// program finds its own ADMIN.RI, the post office and the free space of its directory.
TEST_F(PorepackRun, PathsFromInsideAndOutsideAMappedDrive) {
    std::vector<std::string> mapped = env();
    mapped.push_back("DOSDRIVE_M=" + tmp_.path());
    std::string rooted = po_;  // \tmp\PPxxxxxx\PO: rooted on the unmapped current drive
    std::replace(rooted.begin(), rooted.end(), '/', '\\');
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string cwd;
    } cases[] = {
        {{"LocalPO", "SECRET", "M:\\PO\\"}, mapped, tmp_.path()},  // inside the mapped root
        {{"LocalPO", "SECRET", "M:\\PO\\"}, mapped, "/"},          // outside it
        {{"LocalPO", "SECRET", po_ + "/"}, mapped, tmp_.path()},     // a Linux path inside it
        {{"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=PO\\"}, env(), tmp_.path()},
        {{"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + rooted}, env(), "/"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_piped(argv, "", c.env, c.cwd);
        EXPECT_EQ(r.exit_code, 0) << c.args.back() << " from " << c.cwd << "\n" << r.output;
        EXPECT_FALSE(has(r, "You need a minimum")) << r.output;
    }
}

// A directory file cut short is damage: told through the fault path, the post office left as
// it is, never rebuilt into less.
TEST_F(PorepackRun, DirectoryFileCutShortEndsWithTheFaultPath) {
    fs::resize_file(po_ + "/ZUNTDATA", 16384);
    RunResult r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r, "Pellora HXD ERR: Reading post office database.")) << r.output;
    EXPECT_TRUE(has(r, "POREPACK process ended with error: 1."));
    EXPECT_FALSE(has(r, "Reorganizing file"));
    std::ifstream log(po_ + "/HXDERROR.LOG");
    const std::string line((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(line.find("HXD ERROR: Reading ZUNTDATA offset 4000 tried 20"), std::string::npos) << line;
    EXPECT_EQ(fs::file_size(po_ + "/ZUNTDATA"), 16384u);
    EXPECT_FALSE(exists(po_, "ZUNTTEMP"));
    EXPECT_FALSE(exists(po_, "QVPODOWN"));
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
    EXPECT_FALSE(exists(po_, "QVPODOWN"));

    // A user whose rights make him an administrator gets the whole post office.
    r = run({"-BATCH", "-NAME=admin", "-PASSWORD=admin", "-SOURCE=" + po_});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "Reorganizing file: MLANDATA"));
    // A user above 99999, whose file is USRA0001.
    r = run({"Number", "Big", "big", po_});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "Reorganizing file: USRA0001 ("));

    r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_, "-EKEY=NEWKEY"});
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_TRUE(has(r, "Encryption key change requires new directory."));
}

TEST_F(PorepackRun, SemaphoreLeftWhenItWasThere) {
    std::ofstream(po_ + "/QVPODOWN") << "";
    // Held open by a program that runs: left without a word.
    const uint16_t held = porepack::io::open(po_ + "/QVPODOWN", porepack::io::OPEN_READWRITE_EXCLUSIVE);
    ASSERT_NE(held, 0);
    RunResult r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_});
    porepack::io::close(held);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r, "held by no running program")) << r.output;
    EXPECT_TRUE(exists(po_, "QVPODOWN"));
    // Held by none (a stopped run left it): left, and the administrator is told.
    r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "QVPODOWN in " + po_ + " is held by no running program")) << r.output;
    EXPECT_TRUE(has(r, "Delete it when the post office is not being kept down on purpose."));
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
    EXPECT_TRUE(has(r, "The post office in " + po_ + " is in use: another program holds its directory file."))
        << r.output;
    EXPECT_EQ(listing(po_), before);  // nothing created, removed or renamed

    // Batch mode with no source that holds a post office says so before it ends.
    r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + tmp_.path()});
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_TRUE(has(r, tmp_.path() + " holds no post office: its directory file ZUNTDATA is not there."))
        << r.output;
}

TEST_F(PorepackRun, PasswordOnATerminalIsNotEchoed) {
    const RunResult r = run_pty({kProgram, "LocalPO", po_},
                                {{"Password: ", "SECRET\r"}}, env());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r, "SECRET")) << r.output;
    EXPECT_TRUE(has(r, "POREPACK process successful."));
}

// An administrator's run to a new target, started and waited for until it copies the first of
// five large files: it is then busy, holding the post office, for a while.
std::unique_ptr<porepack_test::Background> PorepackRun::start_busy_run(const std::string& target) {
    fs::create_directory(target);
    const std::string block(1 << 20, 'x');
    for (const char* name : {"#A.DAT", "#B.DAT", "#C.DAT", "#D.DAT", "#E.DAT"}) {
        std::ofstream f(po_ + "/" + name, std::ios::binary);
        for (int i = 0; i < 48; ++i) f << block;
    }
    auto run = std::make_unique<porepack_test::Background>(
        std::vector<std::string>{kProgram, "-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_,
                                 "-TARGET=" + target},
        env(), "");
    EXPECT_TRUE(run->wait_for("Copying file: " + po_ + "/#A.DAT"));
    return run;
}

TEST_F(PorepackRun, SignalEndsTheRunInOrder) {
    // SIGTERM asks for the same orderly end as Esc, seen before the next file.
    const std::string target = tmp_.path() + "/NEW";
    auto run = start_busy_run(target);
    ASSERT_TRUE(exists(po_, "QVPODOWN"));
    run->signal(SIGTERM);
    const RunResult r = run->finish();
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_TRUE(r.output.find("POREPACK process was aborted by operator.") != std::string::npos);
    EXPECT_FALSE(exists(po_, "QVPODOWN"));
    EXPECT_FALSE(exists(target, "#E.DAT"));  // stopped before the last file
    for (const auto& e : fs::directory_iterator(target)) {  // every copy made is whole
        if (e.path().filename().string()[0] == '#') {
            EXPECT_EQ(fs::file_size(e.path()), 48u << 20);
        }
    }
}

// A password given with -PASSWORD= is masked in the arguments once it is taken: the process
// list of a run shows asterisks.
TEST_F(PorepackRun, PasswordOptionIsMaskedInTheProcessList) {
    auto run = start_busy_run(tmp_.path() + "/NEW");
    std::ifstream f("/proc/" + std::to_string(run->pid()) + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    run->signal(SIGTERM);
    run->finish();
    EXPECT_EQ(cmdline.find("SECRET"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(std::string("-PASSWORD=******\0", 17)), std::string::npos) << cmdline;

    // Given as an argument, once the login has taken it.
    porepack_test::Background second({kProgram, "LocalPO", "SECRET", po_, tmp_.path() + "/NEW"}, env(), "");
    EXPECT_TRUE(second.wait_for("Copying file: " + po_ + "/#A.DAT"));
    std::ifstream g("/proc/" + std::to_string(second.pid()) + "/cmdline", std::ios::binary);
    const std::string line2((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    second.signal(SIGTERM);
    second.finish();
    EXPECT_EQ(line2.find("SECRET"), std::string::npos) << line2;
    EXPECT_NE(line2.find(po_), std::string::npos) << line2;
}

TEST_F(PorepackRun, SecondProgramIsRefusedWhileTheFirstRuns) {
    auto first = start_busy_run(tmp_.path() + "/NEW");
    const auto before = listing(po_);
    const RunResult second = run({"LocalPO", "SECRET", "BATCH", po_});
    EXPECT_EQ(listing(po_), before);  // the second run created, removed and renamed nothing
    const RunResult r = first->finish();
    EXPECT_EQ(second.exit_code, 3) << second.output;
    EXPECT_TRUE(has(second, "Post office cannot be accessed.")) << second.output;
    EXPECT_FALSE(has(second, "Source directory:"));  // it never got as far as the login
    EXPECT_EQ(r.exit_code, 0) << r.output;            // the first run was not disturbed
    EXPECT_FALSE(exists(po_, "QVPODOWN"));
}

TEST_F(PorepackRun, NewKeyForANewTarget) {
    const std::string target = tmp_.path() + "/NEW";
    fs::create_directory(target);
    const RunResult r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_,
                             "-TARGET=" + target, "-EKEY=NEWKEY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r, "NEWKEY"));
}

TEST_F(PorepackRun, ResourceFileFailures) {
    std::ifstream in(std::string(PORE_BIN_DIR) + "/ADMIN.RI", std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(good.size(), 100u);
    std::string old_stamp = good;
    const size_t groups = static_cast<unsigned char>(good[6]);
    const size_t stamp_at = 8 + 2 * groups + static_cast<unsigned char>(good[8 + 2 * groups]);
    old_stamp[stamp_at] = 0x04;

    ini_ = tmp_.path() + "/PELLORA.INI";
    std::ofstream(ini_) << "[Common Parameters]\nAdmin Resource=" << tmp_.path() << "/MINE.RI\n";
    struct Case { std::string bytes; const char* message; } cases[] = {
        {good.substr(0, good.size() / 2), "R0004  Resource file corrupted."},
        {old_stamp, "R0003  Resource file version incorrect."},
        {good, nullptr},
    };
    for (const Case& c : cases) {
        std::ofstream(tmp_.path() + "/MINE.RI", std::ios::binary) << c.bytes;
        const RunResult r = run({"-HELP"});
        if (c.message) {
            EXPECT_EQ(r.exit_code, 1) << r.output;
            EXPECT_TRUE(has(r, std::string("\n") + c.message + "\n")) << r.output;
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.output;
        }
    }
}

TEST_F(PorepackRun, OemNamesOnAUtf8Console) {
    // A user whose name holds OEM letters (0x81 u-umlaut, 0x94 o-umlaut), typed as UTF-8.
    const std::string po2 = tmp_.path() + "/PO2";
    fs::create_directory(po2);
    podb::build::PostOffice po = podb::build::sample("SECRET");
    po.entries.push_back({.last = "M\x81ller", .first = "J\x94rg", .number = 10, .password = "pw"});
    ASSERT_TRUE(podb::build::write(po2 + "/", po));

    RunResult r = run({"J\xC3\xB6rg", "M\xC3\xBCller", "pw", po2});  // as arguments
    EXPECT_EQ(r.exit_code, 0) << r.output;
    r = run({po2}, "M\xC3\xBCller, J\xC3\xB6rg\npw\n");  // typed at the prompt
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "Post office or user name: M\xC3\xBCller, J\xC3\xB6rg")) << r.output;
}

namespace {

using Tree = std::map<std::string, std::string>;

// Every file of a directory with its bytes.
Tree tree_of(const std::string& dir) {
    Tree t;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream f(e.path(), std::ios::binary);
        t[e.path().string()] = std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    return t;
}

// One bit of the directory file's header flipped through the library (its page stays valid).
void flip_header_bit(const std::string& dir, int byte, int bit) {
    podb::db_cache_init();
    podb::crypt_unbind_all();
    podb::DbContext c;
    podb::db_context_init(c);
    podb::db_context_set(c, (dir + "/ZUNTDATA").c_str(), 0);
    ASSERT_TRUE(podb::db_open(c, podb::DB_OPEN_ONLY));
    podb::db_lock(c);
    podb::db_write_ptr(c, static_cast<podb::DWORD>(byte))[0] ^= static_cast<podb::BYTE>(1u << bit);
    podb::db_unlock(c);
    podb::db_close(c, true);
    podb::db_cache_init();
    podb::crypt_unbind_all();
}

}  // namespace

// A header pointer or store end that the files contradict is found before anything is written:
// the administrator's run ends with an error, the post office as it was.
TEST_F(PorepackRun, DamagedHeaderEndsTheRunWithTheSourceUnchanged) {
    struct Case {
        int byte, bit;
        const char* what;
    } cases[] = {
        {34, 2, "the message allocation bitmap"},  // message bitmap pointer
        {42, 3, "the message index"},              // message index pointer
        {39, 1, "the message store's end lies before message"},
        {10, 2, "directory list"},                 // first-entry pointer
        {12, 0, "the first directory entry lies outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.byte) + "/" + std::to_string(c.bit));
        fs::remove_all(po_);
        fs::create_directory(po_);
        ASSERT_TRUE(podb::build::write(po_ + "/", podb::build::sample("SECRET")));
        flip_header_bit(po_, c.byte, c.bit);
        fs::remove(po_ + "/HXDERROR.LOG");
        const Tree before = tree_of(po_);
        RunResult r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_TRUE(has(r, "Database file ZUNTDATA has a damaged header: ")) << r.output;
        EXPECT_TRUE(has(r, c.what)) << r.output;
        EXPECT_FALSE(has(r, "POREPACK process successful.")) << r.output;
        Tree after = tree_of(po_);
        after.erase(po_ + "/HXDERROR.LOG");  // the fault log names the damage
        EXPECT_TRUE(after == before) << r.output;
    }
}

// Every pass's needs are checked before the first writes: without MLANDATA the user file
// rebuild ends before it rewrites a user file.
TEST_F(PorepackRun, MissingMessageStoreEndsTheUserFileRebuildBeforeItWrites) {
    fs::remove(po_ + "/MLANDATA");
    const Tree before = tree_of(po_);
    RunResult r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_, "-ALLUSERS"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r, "Message database file cannot be opened.")) << r.output;
    EXPECT_FALSE(has(r, "Reorganizing file")) << r.output;
    Tree after = tree_of(po_);
    after.erase(po_ + "/HXDERROR.LOG");
    Tree want = before;
    want.erase(po_ + "/HXDERROR.LOG");
    EXPECT_TRUE(after == want);
}

// Host directory names: blanks in short and long names, as source and as target, reach the
// directory named; a name with a character the DOS code page lacks is refused with error 3,
// never taken as its look-alike.
TEST_F(PorepackRun, DirectoryNamesWithBlanksAndOutsideTheCodePage) {
    for (const char* name : {"a b", "my post", "with a longer name"}) {
        SCOPED_TRACE(name);
        const std::string dir = tmp_.path() + "/" + name;
        fs::create_directory(dir);
        ASSERT_TRUE(podb::build::write(dir + "/", podb::build::sample("SECRET")));
        RunResult r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + dir});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const std::string target = tmp_.path() + "/NEW " + name;
        fs::create_directory(target);
        r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + dir, "-TARGET=" + target});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(exists(target, "ZUNTDATA"));
        EXPECT_TRUE(exists(target, "MLANDATA"));
    }
    const std::string near = tmp_.path() + "/Bjorn/PO", named = tmp_.path() + "/Bj\xC3\xB8rn/PO";
    fs::create_directories(near);
    fs::create_directories(named);
    ASSERT_TRUE(podb::build::write(near + "/", podb::build::sample("SECRET")));
    ASSERT_TRUE(podb::build::write(named + "/", podb::build::sample("SECRET")));
    const Tree before = tree_of(tmp_.path() + "/Bjorn");
    RunResult r = run({"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + named});
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_TRUE(has(r, "The command line holds a character that the DOS code page does not have.")) << r.output;
    EXPECT_TRUE(tree_of(tmp_.path() + "/Bjorn") == before);
}

// A post office the user may not write: a run that would change it in place says that its
// directory file cannot be written and why; a run into a separate target needs only to read
// it, and works. The program runs as an unprivileged user (as root, through setpriv).
TEST_F(PorepackRun, ReadOnlyPostOfficeIsReadIntoASeparateTarget) {
    const std::string target = tmp_.path() + "/NEW";
    fs::create_directory(target);
    fs::permissions(tmp_.path(), fs::perms::all, fs::perm_options::replace);
    fs::permissions(target, fs::perms::all, fs::perm_options::replace);
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const auto& e : fs::directory_iterator(po_)) fs::permissions(e.path(), read_only, fs::perm_options::replace);
    fs::permissions(po_, read_only | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    const Tree before = tree_of(po_);
    // The unprivileged user may not reach the build tree (a checkout in a private directory):
    // it runs a copy of the program and its resource file from beside the post office.
    std::string program = kProgram;
    if (geteuid() == 0) {
        const std::string bin = tmp_.path() + "/BIN";
        fs::create_directory(bin);
        fs::permissions(bin, fs::perms::all, fs::perm_options::replace);
        fs::copy_file(kProgram, bin + "/POREPACK");
        fs::copy_file(std::string(PORE_BIN_DIR) + "/ADMIN.RI", bin + "/ADMIN.RI");
        program = bin + "/POREPACK";
    }
    auto run_as_user = [&](std::vector<std::string> args) {
        std::vector<std::string> argv;
        if (geteuid() == 0) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        return run_piped(argv, "", env());
    };
    const std::vector<std::string> login = {"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + po_};
    for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"-RENUMBER", "-TARGET=" + target}}) {
        std::vector<std::string> args = login;
        args.insert(args.end(), more.begin(), more.end());
        RunResult r = run_as_user(args);
        EXPECT_EQ(r.exit_code, 3) << r.output;
        EXPECT_TRUE(has(r, "The post office in " + po_ + " cannot be changed: its directory file ZUNTDATA cannot "
                           "be written: the file or its directory is read-only, or this user may not write it."))
            << r.output;
        EXPECT_FALSE(has(r, "in use")) << r.output;
    }
    std::vector<std::string> args = login;
    args.push_back("-TARGET=" + target);
    RunResult r = run_as_user(args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "POREPACK process successful.")) << r.output;
    EXPECT_TRUE(exists(target, "ZUNTDATA"));
    EXPECT_TRUE(exists(target, "MLANDATA"));
    EXPECT_TRUE(exists(target, "USR00002"));
    EXPECT_TRUE(tree_of(po_) == before);
    fs::permissions(po_, fs::perms::all, fs::perm_options::replace);
}
