// End-to-end runs of the MBXPORT program and its exit codes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "checker.h"
#include "podb/cipher.h"
#include "fixture.h"
#include "mbxport.h"
#include "po_reader.h"

using namespace mbxtest;

namespace {

bool exists(const std::string& p) { return std::filesystem::exists(p); }

std::vector<std::string> checker(const std::string& dir) {
    mbx::library_setup();
    return podb::check::post_office(dir);
}

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const NewEntry* find(const NewPostOffice& po, const std::string& record) {
    for (auto& e : po.entries)
        if (e.name == record) return &e;
    return nullptr;
}

}  // namespace

TEST(EndToEnd, MailboxBecomesLocalPostOffice) {
    Tree t;
    write_sample(t);
    RunResult r = t.run(t.args());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\nMBXPORT Release 1.10\n\n"), std::string::npos);
    EXPECT_NE(r.out.find("Message cannot be read.\n"), std::string::npos);
    EXPECT_NE(r.out.find("5 message(s) exported.\n\n1 message(s) cannot be read.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5 message(s) imported.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nDatabase translation successful.\n"), std::string::npos);
    // The archive and the empty undeliverable log are gone.
    EXPECT_FALSE(exists(t.work + "MBXPORT.EXP"));
    EXPECT_FALSE(exists(t.work + "PELLORA.UND"));
    EXPECT_TRUE(exists(t.new_dir + "HXDERROR.LOG"));
    EXPECT_TRUE(exists(t.new_dir + "HXDCHECK"));

    // The library's checker finds nothing wrong; POREPACK logs in to it with the password and
    // leaves it clean.
    EXPECT_EQ(checker(t.new_dir), std::vector<std::string>{});
    RunResult pack = t.run_program("POREPACK", {"-BATCH", "-SOURCE=" + t.new_dir.substr(0, t.new_dir.size() - 1),
                                                "-NAME=LocalPO", "-PASSWORD=secret"});
    EXPECT_EQ(pack.code, 0) << pack.out;
    EXPECT_NE(pack.out.find("POREPACK process successful."), std::string::npos) << pack.out;
    EXPECT_EQ(checker(t.new_dir), std::vector<std::string>{});

    NewPostOffice po = read_post_office(t.new_dir);
    EXPECT_EQ(po.problem, "");
    // Names are stored without a final NUL after the first name.
    const NewEntry* owner = find(po, std::string("Owner\0Olga", 10));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(po.owner, owner->number);
    EXPECT_EQ(owner->comment, "the owner");
    EXPECT_EQ(find(po, std::string("Local\0Lars", 10)), nullptr);
    const NewEntry* branch = find(po, std::string("Branch\0", 7));
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->flags & 0x83, 0x83);
    const NewEntry* clerk = find(po, std::string("Clerk\0Carl", 10));
    ASSERT_NE(clerk, nullptr);
    EXPECT_EQ(clerk->flags & 0x800C, 0x800C);
    EXPECT_EQ(clerk->address_po, branch->number);
    const NewEntry* agent = find(po, std::string("Agent\0Anna", 10));
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->address_po, branch->number);
    EXPECT_EQ(agent->address, "A-77");
    const NewEntry* rita = find(po, std::string("Remote\0Rita", 11));
    ASSERT_NE(rita, nullptr);
    EXPECT_EQ(rita->flags & 0x5, 0x5);
    EXPECT_EQ(rita->address, "RITA@FAR");
    EXPECT_EQ(po.entries.size(), 6u);

    // Every message in its folder with its content; the unreadable one left out in place.
    EXPECT_EQ(po.inbox.bodies, (std::vector<std::string>{"first inbox message", "second inbox message"}));
    ASSERT_EQ(po.folders.size(), 2u);
    EXPECT_EQ(po.folders[0].name, "Archive");
    EXPECT_EQ(po.folders[0].bodies, (std::vector<std::string>{"an F item"}));
    EXPECT_EQ(po.folders[1].name, "Work");
    EXPECT_EQ(po.folders[1].bodies, (std::vector<std::string>{"work one", std::string(1500, 'w')}));
    ASSERT_EQ(po.lists.size(), 1u);
    EXPECT_EQ(po.lists[0].name, "Team");
    EXPECT_EQ(po.lists[0].members, (std::vector<std::string>{std::string("Clerk\0Carl", 10), std::string("Owner\0Olga", 10),
                                                              std::string("Remote\0Rita", 11)}));

    std::string ini = slurp(t.new_dir + "VANDRY.INI");
    EXPECT_EQ(ini,
              "[qv:Vandry]\r\nDefaultCommMethodKey=CommMethodKey1\r\n\r\n[qv:Communications]\r\n"
              "CommMethodKey1=Default Method\r\n\r\n[CommMethodKey1]\r\nSerialPort=2\r\nSpeed=9600\r\n"
              "CommType=5\r\nTimeOut=30\r\nErrorCorrection=1\r\nSpeakerVolume=3\r\nAsciiMode=0\r\nParity=1\r\n");

    // A second run on the same new mailbox path stops before touching any database file.
    RunResult again = t.run(t.args());
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.out.find("ERROR: VANDRY.INI already exists.\n"), std::string::npos);
}

TEST(EndToEnd, NameInEitherOrderAndPasswordInAnyCase) {
    for (const char* name : {"Owner, Olga", "  Olga   Owner ", "OLGA OWNER"}) {
        Tree t;
        write_sample(t);
        RunResult r = t.run(t.args(name, "SeCrEt"));
        EXPECT_EQ(r.code, 0) << name << r.out;
    }
}

TEST(EndToEnd, PasswordIsPromptedAndNeverShown) {
    Tree t;
    write_sample(t);
    RunResult r = t.run(t.args("Owner, Olga", "wrong1"), "wrong2\nsecret\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("wrong"), std::string::npos);
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
    size_t first = r.out.find("Mail password not correct.\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(r.out.find("Mail password not correct.\n", first + 1), std::string::npos);
}

struct CodeCase {
    const char* what;
    int argc_kind;      // 0 the four arguments, 3 three, 6 six, 1 a '?' argument
    const char* name;
    const char* password;
    const char* input;
    int setup;          // 0 none, 1 new dir missing, 2 run in new dir
    int code;
    const char* text;
};

class ExitCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ExitCodes, Table) {
    const CodeCase& c = GetParam();
    Tree t;
    write_sample(t);
    std::vector<std::string> a = t.args(c.name, c.password);
    if (c.argc_kind == 3) a.pop_back();
    if (c.argc_kind == 6) a = {"Olga", "Owner", "secret", a[2], a[3], "x"};
    if (c.argc_kind == 1) a[3] = "?";
    std::string cwd;
    if (c.setup == 1) {
        std::filesystem::remove_all(t.new_dir);
    }
    if (c.setup == 2) cwd = t.new_dir;
    RunResult r = t.run(a, c.input, cwd);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    if (c.code != 0 || c.argc_kind) { EXPECT_FALSE(exists(t.new_dir + "MLANDATA") && c.code != 2 && c.code != 1); }
}

INSTANTIATE_TEST_SUITE_P(
    MBXPORT, ExitCodes,
    ::testing::Values(
        CodeCase{"three", 3, "Owner, Olga", "secret", "", 0, 0, "Usage:\n   MBXPORT \"[user name]\" [user password] [existing mailbox path]\n           [new mailbox path]\n"},
        CodeCase{"six", 6, "", "", "", 0, 0, "[new mailbox path]\n\nBe sure the user name is enclosed in double quotes.\n"},
        CodeCase{"question", 1, "Owner, Olga", "secret", "", 0, 0, "Usage:\n"},
        CodeCase{"password", 0, "Owner, Olga", "bad", "bad\nbad\n", 0, 4, "Mail password not correct.\n"},
        CodeCase{"escpassword", 0, "Owner, Olga", "bad", "\x1b\n", 0, 4, "\nDatabase translation failed.\n"},
        CodeCase{"newmissing", 0, "Owner, Olga", "secret", "", 1, 5, "Post office cannot be accessed.\n"},
        CodeCase{"innewdir", 0, "Owner, Olga", "secret", "", 2, 5, "Program cannot be run from database directory.\n"},
        CodeCase{"name", 0, "Nobody, Ned", "secret", "", 0, 6, "Name not in mail directory.\n"},
        CodeCase{"escape", 0, "Owner, Olga", "secret", "\x1b", 0, 2, "\nDatabase translation failed.\n"}),
    [](const ::testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.what); });

TEST(EndToEnd, DamagedMailboxFailsBeforeAnythingIsCreated) {
    Tree t;
    write_sample(t);
    // A directory entry chain that loops back on itself.
    mboxb::Mailbox mb = sample_mailbox();
    mboxb::write_mailbox(t.old_dir, mb);
    std::fstream f(t.old_dir + "MBOXDATA", std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Corrupt a page stamp: the page fails its check.
    bytes[1024 + 100] ^= 0x5A;
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    RunResult r = t.run(t.args());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(exists(t.new_dir + "ZUNTDATA"));
    EXPECT_FALSE(exists(t.new_dir + "VANDRY.INI"));
}

TEST(EndToEnd, RunFromDriveAReadsTheFloppies) {
    Tree t;
    write_sample(t);
    std::filesystem::create_directories(t.root + "b");
    std::filesystem::rename(t.old_dir + "FOLDDATA", t.root + "b/FOLDDATA");
    setenv("DOSDRIVE_A", t.old_dir.c_str(), 1);
    setenv("DOSDRIVE_B", (t.root + "b").c_str(), 1);
    setenv("DOSDRIVE_N", t.new_dir.c_str(), 1);
    RunResult r = t.run({"Owner, Olga", "secret", "MAILBOX", "N:"}, "", t.old_dir);
    unsetenv("DOSDRIVE_A");
    unsetenv("DOSDRIVE_B");
    unsetenv("DOSDRIVE_N");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_post_office(t.new_dir).inbox.bodies.size(), 2u);
}

// At a terminal the password prompt shows a block for every key and never the text.
TEST(EndToEnd, PasswordAtTerminalIsNotEchoed) {
    Tree t;
    write_sample(t);
    const char* bin = std::getenv("PELLORA_BIN");
    std::string exe = std::string(bin ? bin : "../bin") + "/MBXPORT";
    std::vector<std::string> a = t.args("Owner, Olga", "wrong");
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(t.work.c_str()) != 0) _exit(100);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(101);
    }
    std::string seen;
    auto read_until = [&](const std::string& what) {
        // Generous on a loaded machine: the program ends the wait by writing what is looked for.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen.find(what) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                char buf[512];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                seen.append(buf, static_cast<size_t>(n));
            }
        }
        return seen.find(what) != std::string::npos;
    };
    ASSERT_TRUE(read_until("Password: ")) << seen;
    ASSERT_EQ(write(master, "secret\r", 7), 7);
    read_until("Database translation");
    read_until("\n\r\n");
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\u2588\u2588\u2588\u2588\u2588\u2588"), std::string::npos) << seen;
}

// The default key is a setting both programs read: a post office made under another default key
// opens in POREPACK only with the same setting.
TEST(EndToEnd, DefaultKeySettingIsShared) {
    Tree t;
    write_sample(t);
    podb::KeyRecord rec = podb::crypt_default_key();
    rec.key()[5] ^= 0x5A;
    t.qvconfig = t.root + "PELLORA.INI";
    std::ofstream(t.qvconfig) << "[Common Parameters]\r\nDefault Key=" << podb::crypt_default_key_text(rec) << "\r\n";
    RunResult r = t.run(t.args());
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> login{"-BATCH", "-SOURCE=" + t.new_dir.substr(0, t.new_dir.size() - 1), "-NAME=LocalPO",
                                   "-PASSWORD=secret"};
    RunResult pack = t.run_program("POREPACK", login);
    EXPECT_EQ(pack.code, 0) << pack.out;
    t.qvconfig = "/nonexistent/PELLORA.INI";
    RunResult other = t.run_program("POREPACK", login);
    EXPECT_NE(other.code, 0) << other.out;

    // A setting that is no key record: the cipher layer's failure on its error line.
    Tree u;
    write_sample(u);
    u.qvconfig = u.root + "PELLORA.INI";
    std::ofstream(u.qvconfig) << "[Common Parameters]\r\nDefault Key=not a key\r\n";
    r = u.run(u.args());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("Pellora MBXPORT  Error: Encryption key failure.\n"), std::string::npos) << r.out;
}

// The old mailbox is read under its header-page lock: a station holding it is waited for.
TEST(EndToEnd, OldMailboxIsReadUnderItsHeaderPageLock) {
    Tree t;
    write_sample(t);
    const int fd = open((t.old_dir + "MBOXDATA").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lk{};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 512;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lk), 0);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    RunResult r = t.run(t.args());
    const auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_GE(waited, std::chrono::milliseconds(1200));  // it waited for the lock to go
}

// A run that fails after it made the new post office takes it away again: the next run is
// not stopped by "ZUNTDATA already exists.".
TEST(EndToEnd, FailedRunRemovesWhatItMade) {
    Tree t;
    write_sample(t);
    std::filesystem::create_directory(t.work + "MBXPORT.EXP");  // the archive cannot be created
    RunResult r = t.run(t.args());
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("Export file MBXPORT.EXP cannot be created.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(t.new_dir)) << r.out;
    std::filesystem::remove(t.work + "MBXPORT.EXP");
    r = t.run(t.args());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(checker(t.new_dir).empty());
}

namespace {

// Runs a program of the build on a pseudo-terminal until it ends; what the terminal got.
std::string pty_run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    const char* bin = std::getenv("PELLORA_BIN");
    std::string exe = std::string(bin ? bin : "../bin") + "/" + program;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "forkpty failed";
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(100);
        setenv("QVCONFIG", "/nonexistent/PELLORA.INI", 1);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(101);
    }
    std::string seen;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // the program ended and closed the terminal
        seen.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return seen;
}

}  // namespace

// Names in the DOS code page (CP 437 0x81 is u with diaeresis) reach a UTF-8 terminal as its
// own characters, from MBXPORT and POREPACK alike; a UTF-8 name on the command line finds the
// entry stored in the code page.
TEST(EndToEnd, CodePageTextShowsAsUtf8AtATerminal) {
    Tree t;
    mboxb::Mailbox mb = sample_mailbox();
    for (auto& e : mb.entries)
        if (e.user == mb.owner) {
            e.last = "M\x81ller";
            e.first = "J\x81rgen";
        }
    mboxb::write_mailbox(t.old_dir, mb);
    mboxb::write_message(t.old_dir, 1, "first inbox message");
    std::string seen = pty_run("MBXPORT", t.args("Müller, Jürgen", "secret"), t.work);
    EXPECT_NE(seen.find("Importing mailbox \"Müller, Jürgen\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("Database translation successful."), std::string::npos) << seen;
    EXPECT_EQ(seen.find('?'), std::string::npos) << seen;

    std::string missing = t.root + "Bürodaten Süd";
    seen = pty_run("POREPACK", {"-BATCH", "-SOURCE=" + missing, "-NAME=LocalPO", "-PASSWORD=secret"}, t.work);
    EXPECT_NE(seen.find(missing + " holds no post office"), std::string::npos) << seen;
    EXPECT_EQ(seen.find('?'), std::string::npos) << seen;
}
