// The tools as processes, each in a directory of its own (Windows directory, temporary
// directory, settings), with the input a user gets wrong: a directory, a missing file, a
// bad option value.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

struct Outcome {
    int code = -1;
    std::string out, err;
};

// A directory with a Windows directory, a temporary directory and QVUTIL.INI naming the
// program directory (the build's bin, which holds ascii.flt) and a user directory.
struct Box {
    fs::path dir;
    std::string bin;
    Box() {
        char tmpl[] = "/tmp/toolscli.XXXXXX";
        dir = mkdtemp(tmpl);
        const char* b = getenv("PELLORA_BIN");
        bin = b ? b : ".";
        for (const char* d : {"win", "tmp", "user", "empty", "a dir"}) fs::create_directories(dir / d);
        write("win/QVUTIL.INI", "[Directories]\nProgram=" + bin + "\nUser=" + (dir / "user").string() + "\n");
        write("win/KQV.INI", "[KQVVIEWER90]\nUSERDIR=" + (dir / "user").string() + "\n");
    }
    ~Box() { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // Runs bin/TOOL with ARGS from the box; its exit code, standard output and error.
    Outcome run(const std::string& tool, const std::string& args) const {
        std::string cmd = "cd '" + dir.string() + "' && WINDIR='" + path("win") + "' TMPDIR='" + path("tmp") + "' '" +
                          bin + "/" + tool + "' " + args + " >'" + path("out") + "' 2>'" + path("err") + "'";
        int status = std::system(cmd.c_str());
        Outcome r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        fs::remove(dir / "out");
        fs::remove(dir / "err");
        return r;
    }
    bool tmpEmpty() const { return fs::is_empty(dir / "tmp"); }
};

struct Case {
    std::string tool, args;
    int code;
    std::string err;  // the whole of standard error
};

// Each case: the exit code, nothing on standard output, the one message on standard error,
// no file left in the temporary directory, and no target written.
void check(const Box& box, const Case& c) {
    SCOPED_TRACE(c.tool + " " + c.args);
    Outcome r = box.run(c.tool, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(box.tmpEmpty());
    EXPECT_FALSE(fs::exists(box.dir / "target"));
}

TEST(qvtext, ADirectoryOrAMissingFileFailsAndLeavesNoTemporaryCopy) {
    Box box;
    for (const Case& c : {Case{"qvtext", "'a dir'", 1, "qvtext: cannot read a dir\n"},
                          Case{"qvtext", "missing.txt", 1, "qvtext: cannot read missing.txt\n"}})
        check(box, c);
    // A file it shows leaves nothing behind either.
    box.write("a.txt", "one\r\ntwo\r\n");
    Outcome r = box.run("qvtext", "a.txt");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(box.tmpEmpty());
}

TEST(ricomp, ADirectoryOrAMissingSourceFails) {
    Box box;
    for (const Case& c : {Case{"ricomp", "'a dir' target", 1, "ricomp: cannot read a dir\n"},
                          Case{"ricomp", "missing.txt target", 1, "ricomp: cannot read missing.txt\n"}})
        check(box, c);
}

TEST(qvimport, ASourceItCannotReadOrConvertLeavesTheTargetAsItWas) {
    Box box;
    for (const Case& c : {Case{"qvimport", "'a dir' target", 1, "qvimport: cannot read a dir\n"},
                          Case{"qvimport", "missing.doc target", 1, "qvimport: cannot read missing.doc\n"}})
        check(box, c);
    // No filter takes a binary file: the code and its text on standard error, the old target kept.
    box.write("binary.dat", std::string("\x01\x02\x03\x00\xFE\xFF\x10\x11", 8) + std::string(3000, '\x01'));
    box.write("old.txt", "old text");
    Outcome r = box.run("qvimport", "binary.dat old.txt");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qvimport: binary.dat: 516 No filter available for this file\n");
    EXPECT_EQ(slurp(box.dir / "old.txt"), "old text");
    // A text file converts, through ascii.flt, into the target.
    box.write("a.txt", "line one\r\nline two\r\n");
    r = box.run("qvimport", "a.txt old.txt");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0 converted\n");
    EXPECT_EQ(slurp(box.dir / "old.txt"), "line one\r\nline two\r\n");
    for (const auto& e : fs::directory_iterator(box.dir))
        EXPECT_EQ(e.path().filename().string().rfind("old.txt.", 0), std::string::npos) << e.path();
}

TEST(qvrules, AMissingUserDirectoryOrSettingsFileFailsAndABadPriorityIsRefused) {
    Box box;
    box.write("rules.ini", "[Rules]\n");
    std::string ini = box.path("rules.ini");
    for (const Case& c : {
             Case{"qvrules", "--user missing --ini " + ini, 1, "qvrules: missing is not a directory\n"},
             Case{"qvrules", "--user user --ini /nonexistent.ini", 1, "qvrules: cannot read /nonexistent.ini\n"},
             Case{"qvrules", "--user user --ini " + box.path("empty"), 1,
                  "qvrules: cannot read " + box.path("empty") + "\n"},
         })
        check(box, c);
    Outcome r = box.run("qvrules", "--user user --ini " + ini + " --priority x");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("qvrules: bad value of --priority\n", 0), 0u) << r.err;
    r = box.run("qvrules", "--user user --ini " + ini + " --priority 3");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "result 1 (action 257 or no rule matched)\n");
}

TEST(qvvimbo, ADirectoryAsTheScriptFails) {
    Box box;
    check(box, Case{"qvvimbo", "'a dir'", 2, "qvvimbo: cannot read a dir\n"});
}

TEST(kqid, AFileItCannotOpenIsReportedOnStandardError) {
    Box box;
    box.write("a.gif", "GIF89a....");
    Outcome r = box.run("kqid", "a.gif missing.gif");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "a.gif\t1503\tCompuserve GIF\n");
    EXPECT_EQ(r.err, "missing.gif\t-\tcannot open\n");
}

TEST(iprun, AnEngineErrorIsReportedOnStandardError) {
    Box box;
    Outcome r = box.run("iprun", "' tiffprocs source ' --source missing.tif");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("IPRESULT error=", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("error ", 1), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("iprun: error ", 0), 0u) << r.err;
}

TEST(kqtext, AFilterDirectoryOfItsOwnLeavesTheSharedFilterListAlone) {
    Box box;
    ASSERT_EQ(box.run("kqsamples", "'a dir'").code, 0);
    Outcome r = box.run("kqtext", "'a dir/LETTER.FTD'");
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path list = box.dir / "user/KQSCFLT.BIN";
    const std::string shared = slurp(list);
    ASSERT_GT(shared.size(), 46u) << "the list holds the shipped filters";
    for (const char* tool : {"kqtext", "kqdump"}) {
        SCOPED_TRACE(tool);
        r = box.run(tool, "--filters empty 'a dir/LETTER.FTD'");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(slurp(list), shared);
        r = box.run(tool, "--filters /nonexistent 'a dir/LETTER.FTD'");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, std::string(tool) + ": /nonexistent is not a directory\n");
        EXPECT_EQ(slurp(list), shared);
    }
    r = box.run("kqtext", "'a dir/LETTER.FTD'");
    EXPECT_EQ(r.code, 0) << "the shipped filters are still listed: " << r.err;
}

}  // namespace
