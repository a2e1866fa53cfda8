// velkhost end to end: the host, QVTAVLO.DLL and the test plug-ins in a directory of their
// own with a settings file beside them, run as a separate program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <cairo.h>

#include "ole/ole1stream.h"

namespace fs = std::filesystem;

namespace {

// Each test makes its own Install: the constructor lays out a fresh directory, run() starts the
// host in it and returns what it printed, and the destructor deletes it all. Runs within one test
// share the directory, so the cache, log and pictures of one run are there for the next.
struct Install {
    Install() {
        char tmpl[] = "/tmp/velkhost.XXXXXX";
        dir = mkdtemp(tmpl);
        const char* bin = getenv("PELLORA_BIN");
        std::string b = bin ? bin : ".";
        for (const char* f : {"velkhost", "QVTAVLO.DLL", "WIN16.DLL", "PRQBEN01.DLL", "OLECLI.DLL"})
            fs::copy_file(b + "/" + f, dir / f);
        for (const char* f : {"TESTCOMP.DLL", "TESTFLT.DLL"})
            fs::copy_file(std::string(VELK_TEST_PLUGIN_DIR) + "/" + f, dir / f);
        write("script", "TESTCOMP.DLL prop 8 2 1\nTESTCOMP.DLL prop 2 2 1\n");
        // The expected listing shows how these lines are read. Nothing has no entry under
        // [Servers], so it is no menu choice, and .bmp, claimed by both Pic and Conv, goes to Pic.
        // The byte E9 is an accented e in the Windows code page and is printed as the UTF-8 pair
        // C3 A9.
        write("qvFilter.ini",  // the viewer host's spelling
              "[QVVelk]\nMenuChoices=Nothing,Pic\n"
              "[Servers]\nPic=TESTCOMP.DLL,Pictures,.pic,.bmp\nPic\\MenuText=&Picture\n"
              "[QVVelk Unsupported Servers]\nOld=\n"
              "[Graphic Filters]\nConv=TESTFLT.DLL,Converter \xE9,.cnv,.bmp\n");
    }
    ~Install() { fs::remove_all(dir); }
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // a run that follows; an existing file is replaced.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
    // A file that cannot be opened reads as an empty string, so an empty result does not show that
    // the file exists.
    std::string read(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        std::ostringstream o;
        o << in.rdbuf();
        return o.str();
    }
    // Runs velkhost with `args`; its standard output and exit code.
    std::pair<std::string, int> run(const std::string& args) {
        // Starting in the root directory means the host cannot rely on the current directory to
        // find its libraries, and WINDIR names a directory that the tests do not make, so only the
        // settings file beside the host counts. Standard error joins the output because error
        // messages are compared too. The shell splits args at spaces, so paths in it must hold
        // none.
        std::string command = "cd / && VELKTEST_SCRIPT=" + (dir / "script").string() + " VELKTEST_LOG=" +
                              (dir / "log").string() + " WINDIR=" + dir.string() + "/nowhere " +
                              (dir / "velkhost").string() + " " + args + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        std::string out;
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        // The pipe is read to its end first; pclose then waits for the host. A host ended by a
        // signal gives -1, which no test expects as an exit code.
        int status = pclose(p);
        return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
    fs::path dir;
};

const char kListing[] =
    "menu choice Pic\n"
    "class Pic\n"
    "  description: Pictures\n"
    "  formats: .pic,.bmp\n"
    "  menu text: &Picture\n"
    "  capabilities: 0x41\n"
    "filter Conv\n"
    "  description: Converter \xC3\xA9\n"
    "  formats: .cnv,.bmp\n"
    "format .pic\tPictures\n"
    "format .bmp\tPictures\n"
    "format .cnv\tConverter \xC3\xA9\n";

TEST(Velkhost, ListsTheTestComponentAndFilterAndReadsTheCacheTheSecondTime) {
    Install in;
    std::string cache = (in.dir / "qvvelk.tbl").string();
    auto [out, code] = in.run("QVVelk " + cache);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, kListing);
    EXPECT_EQ(in.read("log"), "TESTCOMP.DLL load\nTESTCOMP.DLL LibProperty class 2 3 4 5 6 7 8 9\nTESTCOMP.DLL unload\n");
    ASSERT_TRUE(fs::exists(cache));
    // Emptying the log keeps the first run's lines from hiding whether the second run loads
    // anything.
    in.write("log", "");
    auto second = in.run("QVVelk " + cache);
    EXPECT_EQ(second, std::make_pair(std::string(kListing), 0));
    EXPECT_EQ(in.read("log"), "") << "the second run read the cache and loaded no library";
}

TEST(Velkhost, UsageAndAMissingFramework) {
    Install in;
    // Leaving out the cache path is a usage error, exit code 2; the missing library below is a
    // failure, exit code 1.
    EXPECT_EQ(in.run("QVVelk").second, 2);
    fs::remove(in.dir / "QVTAVLO.DLL");
    auto [out, code] = in.run("QVVelk " + (in.dir / "qvvelk.tbl").string());
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("QVTAVLO.DLL not found"), std::string::npos);
}

}  // namespace

namespace {

// 120 x 80 pixels: the component gives its size in twips.
const char kPictureFile[] =
    "size 1800 1200\n"
    "rect 0 0 1799 1199 FFFFC0\n"
    "rect 150 150 750 600 FF0000\n"
    "ellipse 900 300 1650 1050 0000FF\n";

TEST(Velkhost, ShowsSavesAndClonesAPictureThroughTheComponent) {
    Install in;
    in.write("a.pic", kPictureFile);
    std::string cache = (in.dir / "qvvelk.tbl").string();
    // At 15 twips to the pixel (1440 twips and 96 pixels to the inch), the 1800 x 1200 twips of
    // the picture become the 120 x 80 printed below.
    auto [out, code] = in.run("QVVelk " + cache + " show .pic " + (in.dir / "a.pic").string() + " " + in.dir.string());
    EXPECT_EQ(code, 0) << out;
    std::string d = in.dir.string();
    EXPECT_EQ(out, "shown " + d + "/shown.png 120x80\nsaved " + d + "/saved.pic\nclone " + d + "/clone.png\n");
    EXPECT_EQ(in.read("saved.pic"), kPictureFile) << "unchanged data: the file's bytes";
    std::string shown = in.read("shown.png"), clone = in.read("clone.png");
    // substr(1, 3) would throw on an empty string, so the size is settled first. A PNG opens with
    // eight signature bytes, and the second to fourth are the letters.
    ASSERT_GT(shown.size(), 8u);
    EXPECT_EQ(shown.substr(1, 3), "PNG");
    EXPECT_EQ(shown, clone) << "the clone shows the same picture";
    if (const char* keep = getenv("VELKHOST_PICTURES")) {
        fs::copy_file(in.dir / "shown.png", fs::path(keep) / "velkhost-shown.png", fs::copy_options::overwrite_existing);
        fs::copy_file(in.dir / "clone.png", fs::path(keep) / "velkhost-clone.png", fs::copy_options::overwrite_existing);
    }
    std::string log = in.read("log");
    EXPECT_NE(log.find("TESTCOMP.DLL LibActivate 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("TESTCOMP.DLL LibCreate copy\n"), std::string::npos) << "the clone starts from a copy of the record";
}

TEST(Velkhost, AFileNoClassTakesFailsWithItsError) {
    Install in;
    in.write("a.xyz", "whatever");
    std::string cache = (in.dir / "qvvelk.tbl").string();
    auto [out, code] = in.run("QVVelk " + cache + " show .xyz " + (in.dir / "a.xyz").string() + " " + in.dir.string());
    EXPECT_EQ(code, 1);
    // No settings line lists .xyz. The whole output is compared, so this also shows that no
    // picture was reported before the error.
    EXPECT_EQ(out, "velkhost: showing failed, error 15\n");
}

}  // namespace

namespace {

// The colour of one pixel of a PNG, as 0xRRGGBB (-1 when it cannot be read).
long pixel(const fs::path& png, int x, int y) {
    // cairo returns a surface object even when the file cannot be read and keeps the error in its
    // status, so the status is tested before the size and the surface is destroyed either way.
    // Callers must not pass a negative x or y: only the upper ends are tested.
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    long rgb = -1;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(s) &&
        y < cairo_image_surface_get_height(s)) {
        cairo_surface_flush(s);
        const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        // A pixel is a 32-bit word in the machine's byte order, so it is read as one number; the
        // mask then drops the top byte, which is no part of the colour.
        uint32_t v;
        memcpy(&v, row + 4 * x, 4);
        rgb = v & 0xFFFFFF;
    }
    cairo_surface_destroy(s);
    return rgb;
}

void keepPicture(const fs::path& from, const char* as) {
    if (const char* keep = getenv("VELKHOST_PICTURES"))
        fs::copy_file(from, fs::path(keep) / as, fs::copy_options::overwrite_existing);
}

TEST(Velkhost, AnInstanceStoredInAContainerShowsTheSamePictureAgain) {
    Install in;
    in.write("a.pic", kPictureFile);
    std::string cache = (in.dir / "qvvelk.tbl").string();
    std::string d = in.dir.string();
    auto [out, code] = in.run("QVVelk " + cache + " store .pic " + d + "/a.pic " + d);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(out, "shown " + d + "/shown.png 120x80\nstored " + d + "/stored.png 120x80\n");
    EXPECT_EQ(in.read("stored.png"), in.read("shown.png")) << "the same picture from the container";
    EXPECT_EQ(in.read("stored.bento").substr(0, 8), "PRQBEN01");
    // The search succeeds only when the text lies in one piece, so a container that split or
    // packed the data would fail here.
    EXPECT_NE(in.read("stored.bento").find(kPictureFile), std::string::npos) << "the data is stored whole";
    keepPicture(in.dir / "stored.png", "velkhost-stored.png");
}

TEST(Velkhost, AStoredOle1ObjectIsDrawnFromItsPresentation) {
    Install in;
    // A 2 x 2 DIB, bottom row red, top row blue; 3810 x 1905 HIMETRIC (2160 x 1080 twips, 144 x 72 pixels).
    std::vector<uint8_t> dib(40 + 16, 0);
    // Header size, width and height; a positive height makes the rows run bottom up. A row is 2 x
    // 3 = 6 bytes padded to 8, so the rows begin at 40 and 48 and the pixels take 16 bytes.
    const uint32_t head[] = {40, 2, 2};
    memcpy(dib.data(), head, sizeof head);
    dib[12] = 1;
    dib[14] = 24;
    for (int x = 0; x < 2; ++x) {
        // Pixels are stored blue, green, red: offset 2 is the red byte, offset 0 the blue one.
        dib[40 + x * 3 + 2] = 255;  // bottom row red
        dib[48 + x * 3] = 255;      // top row blue
    }
    ole1::ObjectForm form;
    form.className = "Paint";
    // The settings name no Paint class and these three bytes are no picture, so the image can come
    // only from the presentation.
    form.native = {1, 2, 3};
    form.presentation = ole1::DibPresentation(dib, 3810, 1905);
    std::vector<uint8_t> bytes = ole1::EncodeObject(form);
    in.write("object.ole", std::string(bytes.begin(), bytes.end()));
    std::string cache = (in.dir / "qvvelk.tbl").string();
    std::string d = in.dir.string();
    auto [out, code] = in.run("QVVelk " + cache + " store .ole " + d + "/object.ole " + d);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(out, "stored " + d + "/stored.png 144x72\n");
    // Past the 16-pixel margin the halves meet 36 rows down, so rows 10 and 60 lie well away from
    // any blending at the join.
    EXPECT_EQ(pixel(in.dir / "stored.png", 16 + 72, 16 + 10), 0x0000FF) << "top half blue";
    EXPECT_EQ(pixel(in.dir / "stored.png", 16 + 72, 16 + 60), 0xFF0000) << "bottom half red";
    EXPECT_EQ(pixel(in.dir / "stored.png", 4, 4), 0xC0C0C0) << "the window's margin";
    keepPicture(in.dir / "stored.png", "velkhost-ole1.png");
}

}  // namespace

namespace {

TEST(Velkhost, StepsActOnTheShownPictureWhichIsStillSavedClonedAndShownAtItsPixelSize) {
    Install in;
    in.write("a.pic", kPictureFile);
    std::string d = in.dir.string(), cache = d + "/qvvelk.tbl";
    auto [out, code] = in.run("QVVelk " + cache + " show .pic " + d + "/a.pic " + d + " click");
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(out, "shown " + d + "/shown.png 120x80\nstep 1: " + d + "/step1.png\nstep 2: " + d + "/step2.png\nsaved " +
                       d + "/saved.pic\nclone " + d + "/clone.png\n");
    for (const char* f : {"shown.png", "step1.png", "step2.png", "clone.png"}) EXPECT_TRUE(fs::exists(in.dir / f)) << f;
    // The picture fills 120 x 80 pixels inside the 16-pixel margin: red at 10..50 of 120.
    EXPECT_EQ(pixel(in.dir / "shown.png", 16 + 30, 16 + 25), 0xFF0000);
    // In pixels the ellipse spans 60..110 across and 20..70 down, so (115, 75) is past it but
    // still inside the picture.
    EXPECT_EQ(pixel(in.dir / "shown.png", 16 + 115, 16 + 75), 0xFFFFC0) << "the picture's background near its end";
    EXPECT_EQ(pixel(in.dir / "shown.png", 16 + 122, 16 + 40), 0xC0C0C0) << "the margin right after it";
}

TEST(Velkhost, AWrongStepIsRefusedBeforeAnythingIsDone) {
    Install in;
    in.write("a.pic", kPictureFile);
    std::string d = in.dir.string(), cache = d + "/qvvelk.tbl";
    // Two cases put a good click first: as no step1.png may appear, the whole list has to be
    // checked before the first step is carried out.
    const struct {
        const char* steps;
        const char* message;
    } cases[] = {
        {"bogus", "velkhost: unknown step bogus\n"},
        {"click pan 3", "velkhost: step pan needs 2 values\n"},
        {"command x", "velkhost: step command: x is not a number\n"},
        {"click size 10x10", "velkhost: size WxH is the first step, with a width and a height from 1\n"},
    };
    for (const auto& c : cases) {
        auto [out, code] = in.run("QVVelk " + cache + " show .pic " + d + "/a.pic " + d + " " + c.steps);
        EXPECT_EQ(code, 2) << c.steps;
        EXPECT_EQ(out, c.message);
        EXPECT_FALSE(fs::exists(in.dir / "shown.png")) << c.steps;
        EXPECT_FALSE(fs::exists(in.dir / "step1.png")) << c.steps;
    }
}

TEST(Velkhost, NoSettingsOrAnUnwritableCacheFails) {
    Install in;
    auto [out, code] = in.run("QVVelk /nonexistent/qvvelk.tbl");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "velkhost: the registry cache /nonexistent/qvvelk.tbl cannot be written\n");
    // The cache path below can be written, unlike the one above, so the second failure comes from
    // the missing settings alone.
    fs::remove(in.dir / "qvFilter.ini");
    std::tie(out, code) = in.run("QVVelk " + (in.dir / "qvvelk.tbl").string());
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "velkhost: no qvfilter.ini beside QVTAVLO.DLL or in the Windows directory\n");
}

}  // namespace
