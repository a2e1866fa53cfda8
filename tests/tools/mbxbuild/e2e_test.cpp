// mbxbuild run as a user runs it: the directory is made when missing, one it cannot make or
// write ends with a clear error on stderr, exit 1 and nothing left behind, and what it
// writes is a mailbox MBXPORT takes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int code = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string. Appending by byte count keeps embedded
// zeros.
std::string slurp(const std::string& p) {
    std::string s;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

class Mbxbuild : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mbxbuildXXXXXX";
        // The closing slash lets the tests append names directly.
        root_ = std::string(mkdtemp(tmpl)) + "/";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Executes the program without a shell, so a space or an empty string in args arrives as part
    // of one argument. The output files are truncated on each run, so an Outcome holds that run's
    // text alone.
    Outcome run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "") {
        std::string exe = std::string(std::getenv("PELLORA_BIN")) + "/" + program;
        std::string out = root_ + "out.txt", err = root_ + "err.txt";
        pid_t pid = fork();
        if (pid == 0) {
            // The codes 100, 101 and 127 name the setup step that failed in the child. It leaves
            // with _exit so that output buffers copied from the parent are not flushed a second
            // time.
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(100);
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(101);
            setenv("QVCONFIG", "/nonexistent/PELLORA.INI", 1);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        // Waiting comes before reading, so the child has finished writing both files.
        waitpid(pid, &status, 0);
        Outcome r;
        // Death by a signal becomes 128 plus its number, so signal 11 gives 139 rather than an
        // ordinary exit code.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    std::string root_;
};

}  // namespace

TEST_F(Mbxbuild, MakesAMissingDirectoryThatMbxportTakes) {
    const std::string dir = root_ + "new/old mailbox";
    Outcome r = run("mbxbuild", {dir});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("written in " + dir), std::string::npos) << r.out;
    for (const char* n : {"MBOXDATA", "FOLDDATA", "MSG00001", "MSG00006"}) EXPECT_TRUE(fs::exists(dir + "/" + n)) << n;
    fs::create_directories(root_ + "po");
    // This has to exist before the run below: a failed chdir would end the child with 100 before
    // MBXPORT starts.
    fs::create_directories(root_ + "work");
    Outcome m = run("MBXPORT", {"Owner, Olga", "SECRET", dir, root_ + "po"}, root_ + "work");
    EXPECT_EQ(m.code, 0) << m.out;
}

// Places it cannot write, as root too: a directory of the proc file system, a path under a
// plain file, an empty name.
TEST_F(Mbxbuild, PlaceItCannotWriteEndsWithAClearError) {
    std::FILE* f = std::fopen((root_ + "plain").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Case {
        std::string dir;
        int code;
        const char* says;
    };
    // The plain file is tried both as the mailbox itself and as its parent. The empty name is
    // still passed as an argument, and is expected to get the usage text with code 3 instead of a
    // write error.
    for (const Case& c : {Case{"/proc", 1, "mbxbuild: the old mailbox cannot be written in /proc/: cannot write"},
                          Case{root_ + "plain", 1, "cannot be made a directory"},
                          Case{root_ + "plain/sub", 1, "cannot be made a directory"},
                          Case{"", 3, "usage: mbxbuild DIRECTORY"}}) {
        SCOPED_TRACE(c.dir);
        Outcome r = run("mbxbuild", {c.dir});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists("/proc/MBOXDATA"));
    }
    EXPECT_EQ(slurp(root_ + "plain"), "");
}
