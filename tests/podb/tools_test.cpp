// pobuild writes a sample post office on the DOS stand-in; pocheck finds it clean, and finds
// a damaged copy not clean.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Result {
    int code;
    std::string out;
};

Result run(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    int status = p ? pclose(p) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string bin(const char* name) {
    const char* dir = std::getenv("PELLORA_BIN");
    return std::string(dir ? dir : ".") + "/" + name;
}

}  // namespace

TEST(Tools, PobuildThenPocheck) {
    char tmpl[] = "/tmp/pobuildXXXXXX";
    std::string root = mkdtemp(tmpl);
    std::filesystem::create_directory(root + "/PO");
    std::string env = "DOSDRIVE_P=" + root + " ";
    Result b = run(env + bin("pobuild") + " --password Gold 'P:\\PO'");
    ASSERT_EQ(b.code, 0) << b.out;
    EXPECT_NE(b.out.find("Post office LocalPO written in P:\\PO\\"), std::string::npos) << b.out;
    for (const char* f : {"ZUNTDATA", "MLANDATA", "USR00001", "USRA0001", "HXDERROR.LOG", "HXDCHECK"})
        EXPECT_TRUE(std::filesystem::exists(root + "/PO/" + f)) << f;
    Result c = run(env + bin("pocheck") + " 'P:\\PO'");
    EXPECT_EQ(c.code, 0) << c.out;
    EXPECT_NE(c.out.find("checks clean"), std::string::npos) << c.out;
    // One changed byte in a user file page (whatever it held: the bytes differ run to run).
    {
        std::fstream f(root + "/PO/USR00002", std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(1024 + 40);
        char was = 0;
        f.get(was);
        f.seekp(1024 + 40);
        f.put(char(was ^ 0x5A));
    }
    c = run(env + bin("pocheck") + " 'P:\\PO'");
    EXPECT_EQ(c.code, 1) << c.out;
    EXPECT_NE(c.out.find("USR00002: page 2 fails its CRC check"), std::string::npos) << c.out;
    EXPECT_EQ(run(bin("pobuild")).code, 3);
    std::filesystem::remove_all(root);
}

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

// Host directory names that are not DOS short names, short or long, reach the directory they
// name: pobuild makes the directory and writes there, pocheck walks exactly that post office.
TEST(Tools, HostNamesThatAreNotShortNamesReachTheirDirectory) {
    char tmpl[] = "/tmp/ponamesXXXXXX";
    const std::string root = mkdtemp(tmpl);
    const char* names[] = {"\xC3\xBC", "PO\xC3\xBC", "ab cd", "P\xC3\xBC", "a b", "my post", "Bj\xC3\xB8rn",
                           "a longer name with blanks"};
    // A near name beside the one named: nothing may land there.
    std::filesystem::create_directory(root + "/Bjorn");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string dir = root + "/" + name;
        Result b = run(bin("pobuild") + " '" + dir + "'");
        ASSERT_EQ(b.code, 0) << b.out;
        EXPECT_TRUE(std::filesystem::exists(dir + "/ZUNTDATA")) << b.out;
        Result c = run(bin("pocheck") + " '" + dir + "'");
        EXPECT_EQ(c.code, 0) << c.out;
        EXPECT_NE(c.out.find("checks clean"), std::string::npos) << c.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(root + "/Bjorn"));
    std::filesystem::remove_all(root);
}

// pocheck's findings are errors: on stderr, with nothing but the verdict on stdout.
TEST(Tools, PocheckReportsOnStderr) {
    char tmpl[] = "/tmp/pocheckXXXXXX";
    const std::string root = mkdtemp(tmpl);
    ASSERT_EQ(run(bin("pobuild") + " '" + root + "/PO'").code, 0);
    {
        // A byte of page 2 changed whatever it held (a post office's bytes differ run to run).
        std::fstream f(root + "/PO/USR00002", std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(1024 + 40);
        char was = 0;
        f.get(was);
        f.seekp(1024 + 40);
        f.put(char(was ^ 0x5A));
    }
    // The group keeps its own stderr: run() adds 2>&1 only outside it.
    Result c = run("(" + bin("pocheck") + " '" + root + "/PO' 2>" + root + "/err)");
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_NE(slurp(root + "/err").find("USR00002: page 2 fails its CRC check"), std::string::npos);
    // A directory that holds no post office.
    c = run("(" + bin("pocheck") + " '" + root + "' 2>" + root + "/err)");
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_NE(slurp(root + "/err").find("ZUNTDATA: cannot be opened"), std::string::npos) << slurp(root + "/err");
    std::filesystem::remove_all(root);
}

// What a stopped POREPACK run left: copies beside whole files are named on stdout and the post
// office is checked (code 0); a change in progress is told on stderr and nothing is checked
// (code 2).
TEST(Tools, PocheckTellsWhatAStoppedRunLeft) {
    char tmpl[] = "/tmp/pocheckXXXXXX";
    const std::string root = mkdtemp(tmpl);
    ASSERT_EQ(run(bin("pobuild") + " '" + root + "/PO'").code, 0);
    const std::string po = root + "/PO/", dir = root + "/PO\\";
    for (const char* name : {"ZUNTTEMP", "MLANTEMP", "USRTEMP"}) std::ofstream(po + name) << "part";
    std::filesystem::copy_file(po + "ZUNTDATA", po + "ZUNTORIG");
    Result c = run("(" + bin("pocheck") + " '" + root + "/PO' 2>" + root + "/err)");
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.out, dir + ": a stopped POREPACK run left MLANTEMP, ZUNTTEMP, USRTEMP, ZUNTORIG, which the next "
                     "POREPACK run removes\n" + dir + ": post office checks clean\n");
    EXPECT_EQ(slurp(root + "/err"), "");
    // Without ZUNTTEMP, MLANTEMP is the new store of the directory file in place.
    std::filesystem::remove(po + "ZUNTTEMP");
    c = run("(" + bin("pocheck") + " '" + root + "/PO' 2>" + root + "/err)");
    EXPECT_EQ(c.code, 2);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(slurp(root + "/err"), dir + ": a stopped POREPACK run left MLANTEMP: the post office is in the middle of "
                                          "a change that the next POREPACK run completes; it is not checked before that\n");
    std::filesystem::remove_all(root);
}

// MBXPORT reads an old mailbox from a directory whose short host name is not a DOS name.
TEST(Tools, OldMailboxUnderAHostNameThatIsNotAShortName) {
    char tmpl[] = "/tmp/mbxnamesXXXXXX";
    const std::string root = mkdtemp(tmpl);
    int k = 0;
    for (const char* name : {"a b", "m\xC3\xBC"}) {
        SCOPED_TRACE(name);
        const std::string old = root + "/" + name, fresh = root + "/NEW" + std::to_string(++k);
        std::filesystem::create_directories(old);
        std::filesystem::create_directories(fresh);
        ASSERT_EQ(run(bin("mbxbuild") + " '" + old + "'").code, 0);
        Result r = run("cd '" + root + "' && " + bin("MBXPORT") + " 'Owner, Olga' SECRET '" + old + "' '" + fresh + "'");
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Database translation successful."), std::string::npos) << r.out;
    }
    std::filesystem::remove_all(root);
}
