// qvvimbo end to end: the host program drives QVVIMBO.DLL through a script on a drive C:
// of its own; the notifications, the set file and the pictures come out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

TEST(QvVimboHost, ReplaysAScript) {
    char tmpl[] = "/tmp/qvvimbo.XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::create_directories(dir / "sets");
    fs::create_directories(dir / "icons");
    const char* binEnv = getenv("PELLORA_BIN");
    std::string bin = binEnv ? binEnv : ".";
    std::string set("IC2\0\0Work\0\0\0\0\0\0\0\0\0\0\0\0", 21);
    for (int id : {101, 102, 0, 103}) set += std::string{0, static_cast<char>(id), 0};
    std::ofstream(dir / "sets/work.vmb", std::ios::binary) << set;
    std::ofstream(dir / "script") << "sethost\nsetdir 0 c:\\sets\nbitmapdir c:\\icons\nlibrary 1 " << bin
                                  << "/VIMBOSMP.DLL\ncatalogue c:\\prqmgr.dat\nposition 2\nbar\nsend 1047 0 Work\n"
                                     "send 1035 1\nsend 1027 1\nclick 1 10 10\ndrag 1 10 10 80 10\npng "
                                  << (dir / "host.png").string() << " " << (dir / "screen.png").string()
                                  << "\nsend 1070 1\nsend 1070 9\ndestroy\n";
    std::string cmd = "DOSDRIVE_C=" + dir.string() + " " + bin + "/qvvimbo " + (dir / "script").string() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("bar 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("notify 0 17 0\nnotify 0 16 0\n"), std::string::npos) << out;  // position, then rectangle
    EXPECT_NE(out.find("notify 1 1 0\n"), std::string::npos);                        // the press
    EXPECT_NE(out.find("notify 1 2 0\n"), std::string::npos);                        // the click
    EXPECT_NE(out.find("result 0\nnotify 0 15 0\n"), std::string::npos) << out;      // no bar 9; destroyed
    // the drag put the first icon before the third place; leaving saved the set
    std::string expect = set.substr(0, 21);
    for (int id : {102, 0, 101, 103}) expect += std::string{0, static_cast<char>(id), 0};
    EXPECT_EQ(read(dir / "sets/work.vmb"), expect);
    EXPECT_GT(fs::file_size(dir / "host.png"), 100u);
    EXPECT_GT(fs::file_size(dir / "screen.png"), 100u);
    fs::remove_all(dir);
}

// A send line's lParam as a number (#N) and as a point (@X,Y): ICB_SETPOSITION floats the bar,
// ICB_MOVEBAR puts it at (300, 200) of the screen, where the screen shows its frame and grip;
// a move without a point fails and a malformed number stops the script.
TEST(QvVimboHost, SendsNumbersAndPoints) {
    char tmpl[] = "/tmp/qvvimbo.XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::create_directories(dir / "sets");
    const char* binEnv = getenv("PELLORA_BIN");
    std::string bin = binEnv ? binEnv : ".";
    std::string set("IC2\0\0Work\0\0\0\0\0\0\0\0\0\0\0\0", 21);
    for (int id : {101, 102}) set += std::string{0, static_cast<char>(id), 0};
    std::ofstream(dir / "sets/work.vmb", std::ios::binary) << set;
    std::string head = "sethost\nsetdir 0 c:\\sets\nlibrary 1 " + bin + "/VIMBOSMP.DLL\nbar\nsend 1047 0 Work\n";
    auto run = [&](const std::string& body, std::string& out) {
        std::ofstream(dir / "script") << head << body;
        std::string cmd = "DOSDRIVE_C=" + dir.string() + " " + bin + "/qvvimbo " + (dir / "script").string() + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        out.clear();
        char buf[512];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        return p ? WEXITSTATUS(pclose(p)) : -1;
    };
    std::string out;
    ASSERT_EQ(run("send 1030 1 #5\nsend 1067 1\nsend 1029 1 @300,200\nsend 1029 1\npng " + (dir / "h.png").string() + " " +
                      (dir / "s.png").string() + "\n",
                  out),
              0)
        << out;
    EXPECT_NE(out.find("result 5\nresult 1\nresult 0\n"), std::string::npos) << out;  // floating; moved; no point
    auto pixel = [&](int x, int y) {
        std::string cmd = "convert " + (dir / "s.png").string() + " -format '%[pixel:p{" + std::to_string(x) + "," +
                          std::to_string(y) + "}]' info: 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[128] = {};
        if (p && !fgets(buf, sizeof buf, p)) buf[0] = 0;
        if (p) pclose(p);
        return std::string(buf);
    };
    EXPECT_EQ(pixel(300, 200), "srgb(0,0,0)");      // the bar's frame
    EXPECT_EQ(pixel(305, 220), "srgb(0,0,128)");    // its grip
    EXPECT_EQ(pixel(299, 199), "srgb(192,192,192)");  // the host's face around it
    for (const char* bad : {"send 1030 1 #5x\n", "send 1029 1 @300\n", "send 1029 1 @1,2,3\n"})
        EXPECT_EQ(run(bad, out), 2) << bad << out;
    fs::remove_all(dir);
}

}  // namespace
