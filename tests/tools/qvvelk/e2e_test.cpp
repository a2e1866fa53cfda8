// qvvelk end to end, each run in a viewer host installed in a directory of its own: a
// picture at zooms 1 to 5 as PNG and printed as PDF, saving a copy, the framework found only
// on the module search path (one report), a framework lacking one routine (no viewer), and
// no framework at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "velk_fixture.h"

using namespace velkfix;

namespace {

struct Result {
    std::string out;
    int code = -1;
};

Result run(const std::string& dir, const std::string& args, const std::string& env = "") {
    std::string command = "cd / && WINDIR=" + dir + "/win QVUTILINI=" + dir + "/QVUTIL.INI TMPDIR=" + dir + " " + env +
                          " " + dir + "/qvvelk " + args + " 2>&1";
    std::string out = rulefix::RunCommand(command);
    Result r;
    size_t at = out.rfind("exit ");
    r.code = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 5);
    r.out = out.substr(0, at);
    return r;
}

struct Installed {
    TempDir root{"qvvelke2e"};
    std::string dir = root.file("install");
    explicit Installed(const std::string& framework) {
        Install(dir, framework);
        fs::create_directories(dir + "/win");
        fs::create_directories(dir + "/user");
        std::ofstream(dir + "/QVUTIL.INI") << "[Directories]\nUser=" << dir << "/user\nProgram=" << dir
                                           << "\n[Options]\n7.116=0\n";
        Magick("-size 240x160 gradient:red-blue -fill yellow -draw 'circle 120,80 120,30' -fill black "
               "-draw 'rectangle 0,0 239,3' -type truecolor -density 96 -units PixelsPerInch BMP3:" + dir + "/p.bmp");
    }
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Qvvelk, ZoomsOneToFiveAsPngAndPdf) {
    Installed in(FrameworkFile());
    const char* keep = getenv("QVVELK_PICTURES");
    for (int z = 1; z <= 5; ++z) {
        std::string png = in.dir + "/zoom" + std::to_string(z) + ".png", pdf = in.dir + "/zoom" + std::to_string(z) + ".pdf";
        Result r = run(in.dir, in.dir + "/p.bmp --size 400x300 --zoom " + std::to_string(z) + " --png " + png + " --pdf " + pdf);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("shown .bmp " + std::to_string(240 * z) + "x" + std::to_string(160 * z) + " zoom " +
                             std::to_string(z)),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("printed " + pdf), std::string::npos) << r.out;
        EXPECT_GT(fs::file_size(png), 200u);
        EXPECT_GT(fs::file_size(pdf), 1000u);
        EXPECT_EQ(r.out.find("report "), std::string::npos) << r.out;
        if (keep) {
            fs::copy_file(png, std::string(keep) + "/qvvelk_zoom" + std::to_string(z) + ".png",
                          fs::copy_options::overwrite_existing);
            fs::copy_file(pdf, std::string(keep) + "/qvvelk_zoom" + std::to_string(z) + ".pdf",
                          fs::copy_options::overwrite_existing);
        }
    }
    // The given file is left alone (the viewer deletes only its own copy), and nothing stays
    // behind in the temporary directory.
    EXPECT_TRUE(fs::exists(in.dir + "/p.bmp"));
    for (const auto& e : fs::directory_iterator(in.dir)) EXPECT_EQ(e.path().filename().string().rfind("qvvelk", 0) == 0 &&
                                                                       e.is_directory(), false) << e.path();
}

TEST(Qvvelk, ScrollsSavesAndCopies) {
    Installed in(FrameworkFile());
    Result r = run(in.dir, in.dir + "/p.bmp --size 300x200 --zoom 3 --scroll 100,50 --save " + in.dir + "/copy.bmp --clip " +
                            in.dir + "/clip.png");
    EXPECT_NE(r.out.find("shown .bmp 720x480 zoom 3 scroll 100,50"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("saved " + in.dir + "/copy.bmp"), std::string::npos) << r.out;
    EXPECT_EQ(fs::file_size(in.dir + "/copy.bmp"), fs::file_size(in.dir + "/p.bmp"));
    // The framework copies OLE 1 objects only: a component library's picture cannot be copied,
    // and the tool says so.
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("qvvelk: the clipboard holds no bitmap (the framework copies OLE 1 objects only, not pictures "
                         "of component libraries): " + in.dir + "/clip.png"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(in.dir + "/clip.png"));
    Result bad = run(in.dir, in.dir + "/missing.bmp");
    EXPECT_EQ(bad.code, 1) << bad.out;
    Result usage = run(in.dir, "--zoom 6 " + in.dir + "/p.bmp");
    EXPECT_EQ(usage.code, 2);
}

// The scroll ranges are measured on the client area left beside the scroll bars (383x283 of
// 400x300), so the last position shows the picture's last columns and rows: a picture whose
// last 8 columns and rows are lime shows lime in the window's bottom-right corner.
TEST(Qvvelk, ScrollRangesReachThePicturesLastPixels) {
    Installed in(FrameworkFile());
    ASSERT_TRUE(Magick("-size 240x160 xc:blue -fill lime -draw 'rectangle 232,0 239,159' -draw 'rectangle 0,152 239,159' "
                       "-type truecolor BMP3:" + in.dir + "/edge.bmp"));
    for (int z = 2; z <= 5; ++z) {
        int mx = 240 * z - 383, my = 160 * z - 283;
        std::string png = in.dir + "/edge" + std::to_string(z) + ".png";
        Result r = run(in.dir, in.dir + "/edge.bmp --size 400x300 --zoom " + std::to_string(z) + " --scroll " +
                                   std::to_string(mx) + "," + std::to_string(my) + " --png " + png);
        ASSERT_EQ(r.code, 0) << r.out;
        std::string expect = "scroll " + std::to_string(mx) + "," + std::to_string(my) + " of " + std::to_string(mx) + "," +
                             std::to_string(my);
        EXPECT_NE(r.out.find(expect), std::string::npos) << "zoom " << z << ": " << r.out;
        std::string corner = rulefix::RunCommand("convert " + png + " -format '%[pixel:p{382,282}]' info: 2>&1");
        EXPECT_NE(corner.find("(0,255,0)"), std::string::npos) << "zoom " << z << ": " << corner;
    }
}

// A picture that needs no scroll bars shows at every window size, also where hiding the bars
// makes the client area grow beyond the window's surface (heights and widths 257 to 273).
TEST(Qvvelk, SmallPictureShowsAtEveryWindowSize) {
    Installed in(FrameworkFile());
    ASSERT_TRUE(Magick("-size 120x80 gradient:red-blue BMP3:" + in.dir + "/small.bmp"));
    for (const char* size : {"400x255", "400x258", "400x265", "400x273", "400x274", "265x200", "300x300"}) {
        std::string png = in.dir + "/small.png";
        Result r = run(in.dir, in.dir + "/small.bmp --size " + size + " --png " + png);
        ASSERT_EQ(r.code, 0) << size << ": " << r.out;
        EXPECT_NE(r.out.find("shown .bmp 120x80 zoom 1 scroll 0,0 of 0,0"), std::string::npos) << size << ": " << r.out;
        std::string px = rulefix::RunCommand("convert " + png + " -format '%[pixel:p{60,1}] %[pixel:p{60,78}] "
                                             "%[pixel:p{125,85}]' info: 2>&1");
        // Red at the top, blue at the bottom, the window's white beside the picture.
        int r1 = 0, g1 = 0, b1 = 0, r2 = 0, g2 = 0, b2 = 0;
        ASSERT_EQ(std::sscanf(px.c_str(), "srgb(%d,%d,%d) srgb(%d,%d,%d)", &r1, &g1, &b1, &r2, &g2, &b2), 6)
            << size << ": " << px;
        EXPECT_TRUE(r1 > 240 && g1 == 0 && b1 < 15) << size << ": " << px;
        EXPECT_TRUE(r2 < 15 && g2 == 0 && b2 > 240) << size << ": " << px;
        EXPECT_NE(px.find(" srgb(255,255,255)"), std::string::npos) << size << ": " << px;
    }
}

// --window under Xvfb (tests/tools/window/qvvelk_window.sh): the Viewing Options dialog on
// the display, answered with a click on OK or with Enter, then the viewer until its window is
// closed. At 400x265 hiding the scroll bars grows the viewer beyond its first surface.
TEST(Qvvelk, WindowUnderXvfb) {
    for (const char* how : {"click 400x300", "enter 400x265", "click 400x265"}) {
        Installed in(FrameworkFile());
        std::ofstream(in.dir + "/QVUTIL.INI") << "[Directories]\nUser=" << in.dir << "/user\nProgram=" << in.dir << "\n";
        std::string out = rulefix::RunCommand("bash " PELLORA_SOURCE_DIR "/tests/tools/window/qvvelk_window.sh " + in.dir +
                                              " " + in.dir + "/p.bmp " + (fs::current_path() / "pictures").string() + " " +
                                              how + " 2>&1");
        if (out.find("exit 77") != std::string::npos) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick is not installed";
        EXPECT_NE(out.find("exit 0"), std::string::npos) << how << ": " << out;
    }
}

TEST(Qvvelk, FrameworkOnlyOnTheSearchPathAfterOneReport) {
    TempDir elsewhere("qvvelkfw");
    Installed in("");
    // The framework with its settings and components, which it looks for beside itself.
    fs::copy_file(FrameworkFile(), elsewhere.file("QVTAVLO.DLL"));
    fs::copy_file(in.dir + "/qvFilter.ini", elsewhere.file("qvfilter.ini"));
    fs::copy_file(in.dir + "/IVRPAINT.DLL", elsewhere.file("IVRPAINT.DLL"));
    Result r = run(in.dir, in.dir + "/p.bmp --png " + in.dir + "/shown.png", "WIN_MODULE_PATH=" + elsewhere.path);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("shown .bmp 240x160"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "report "), 1) << r.out;
    EXPECT_NE(r.out.find("report velkhost 76 0x4000"), std::string::npos) << r.out;
}

TEST(Qvvelk, AFrameworkLackingOneRoutineRefusesEveryViewer) {
    Installed in(FrameworkFile("lacking"));
    Result r = run(in.dir, in.dir + "/p.bmp");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("no viewer window"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("report qvvelk 606 0x4000"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("report velkhost"), std::string::npos) << r.out;  // it was found beside QVVELK
}

TEST(Qvvelk, NoFrameworkAnywhere) {
    Installed in("");
    // Not in the module's directory; the search path holds the build's own framework, so a
    // directory of its own is named only through the program's directory: none there either.
    Result r = run(in.dir, in.dir + "/p.bmp", "WIN_MODULE_PATH=");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("report velkhost 76 0x4000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("report qvvelk 606 0x4000"), std::string::npos) << r.out;
}

}  // namespace
