// Through the framework: velkhost, QVTAVLO.DLL and IVRPAINT.DLL in a directory of their own,
// the class registered in qvFilter.ini; pictures of painting for the eye.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "win/print.h"

namespace fs = std::filesystem;
using namespace ivrpaint;
using namespace painttest;

namespace {

// velkhost with the framework and the component in a directory of their own, the class
// registered in its qvFilter.ini (plus `moreIni`), beside the program files `extra`.
struct HostDir {
    fs::path dir;
    HostDir(const char* name, std::initializer_list<const char*> extra = {}, const char* moreIni = "")
        : dir(TempPath(name)) {
        fs::create_directories(dir);
        std::string bin = PELLORA_BIN;
        for (const char* f : {"velkhost", "QVTAVLO.DLL", "WIN16.DLL", "IVRPAINT.DLL"}) fs::copy_file(bin + "/" + f, dir / f);
        for (const char* f : extra) fs::copy_file(bin + "/" + f, dir / f);
        std::ofstream(dir / "qvFilter.ini") << "[QVVelk]\nMenuChoices=Paint\n[Servers]\nPaint=IVRPAINT.DLL,Bitmap pictures,.bmp\n"
                                            << moreIni;
    }
    // Runs `velkhost ... MODE .bmp PICTURE DIR` from /, its output appended to `out`; its exit
    // status.
    int run(const char* mode, const std::string& picture, std::string* out) const {
        std::string command = "cd / && WINDIR=" + dir.string() + "/nowhere " + (dir / "velkhost").string() + " QVVelk " +
                              (dir / "cache").string() + " " + mode + " .bmp " + picture + " " + dir.string() + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out->append(buf, n);
        return WEXITSTATUS(pclose(p));
    }
};

TEST(Host, VelkhostShowsSavesAndClonesABmp) {
    HostDir host("host");
    const fs::path& dir = host.dir;
    std::string picture = (dir / "p.bmp").string();
    ASSERT_TRUE(Magick("-size 60x40 gradient:red-blue -type palette -compress RLE BMP3:" + picture));
    std::string out;
    EXPECT_EQ(host.run("show", picture, &out), 0) << out;
    EXPECT_NE(out.find("shown " + (dir / "shown.png").string() + " 60x40"), std::string::npos) << out;
    EXPECT_EQ(ReadFile((dir / "saved.bmp").string()), ReadFile(picture));
    EXPECT_TRUE(fs::exists(dir / "clone.png"));
    if (const char* keep = getenv("IVRPAINT_PICTURES")) fs::copy_file(dir / "shown.png", fs::path(keep) / "velkhost.png",
                                                                      fs::copy_options::overwrite_existing);
}

TEST(Host, VelkhostShowsABmpWithAResolutionAtItsPixelSize) {
    HostDir host("dpi");
    const fs::path& dir = host.dir;
    // 96 dots per inch as 3780 pixels per metre: 1799 by 1199 twips, shown at 120 by 80 pixels.
    std::string picture = (dir / "p.bmp").string();
    ASSERT_TRUE(Magick("-size 120x80 gradient:red-blue -density 96 -units PixelsPerInch BMP3:" + picture));
    std::string out;
    EXPECT_EQ(host.run("show", picture, &out), 0) << out;
    EXPECT_NE(out.find("shown " + (dir / "shown.png").string() + " 120x80\n"), std::string::npos) << out;
}

TEST(Host, VelkhostScrollsCopiesPrintsAndPastes) {
    HostDir host("use", {"PSCRIPT.DRV"}, "Paint\\ClipboardReadFormats=CF_DIB,CF_BITMAP\n");
    const fs::path& dir = host.dir;
    std::string picture = (dir / "p.bmp").string();
    ASSERT_TRUE(Magick("-size 60x40 gradient:red-blue -type truecolor BMP3:" + picture));
    std::string out;
    ASSERT_EQ(host.run("use", picture, &out), 0) << out;
    for (const char* line : {"scrolled ", "copied ", "printed ", "pasted "}) EXPECT_NE(out.find(line), std::string::npos) << out;
    // The copy is the picture's DIB; the pasted picture holds the same bits.
    Bytes original = ReadFile(picture), copied = ReadFile((dir / "copied.dib").string());
    Bytes pasted = ReadFile((dir / "pasted.bmp").string());
    ASSERT_GT(copied.size(), 40u);
    EXPECT_EQ(Bytes(copied.begin() + 40, copied.end()), Bytes(original.begin() + 54, original.end()));
    ASSERT_EQ(pasted.size(), original.size());
    EXPECT_EQ(Bytes(pasted.begin() + 54, pasted.end()), Bytes(original.begin() + 54, original.end()));
    EXPECT_GT(fs::file_size(dir / "printed.pdf"), 1000u);
    if (const char* keep = getenv("IVRPAINT_PICTURES"))
        for (const char* f : {"scrolled.png", "pasted.png"})
            fs::copy_file(dir / f, fs::path(keep) / (std::string("velkhost-") + f), fs::copy_options::overwrite_existing);
}

// A picture that opens but cannot be painted: the component's error reaches the host both
// through the presentation cache (the plain show) and through a direct paint.
TEST(Host, DamagedBitsGiveTheComponentsErrorThroughTheCache) {
    HostDir host("damaged");
    const fs::path& dir = host.dir;
    Bytes whole = MakeBmp(60, 40, 24, 0, {}, Bytes(size_t(180) * 40, 0x80));
    Bytes cut(whole.begin(), whole.begin() + 3000);
    Bytes farOffset = whole;
    farOffset[10] = 0x00;
    farOffset[11] = 0x00;
    farOffset[12] = 0x10;  // bits at 1 MB, past the end
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;  // the component's own code when it paints the picture directly
    };
    const Case cases[] = {{"bits cut short", cut, "4"}, {"bits offset past the end", farOffset, "4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string picture = (dir / "bad.bmp").string();
        WriteFile(picture, c.bytes);
        std::string shown;
        EXPECT_EQ(host.run("show", picture, &shown), 1) << shown;
        EXPECT_NE(shown.find(std::string("showing failed, error ") + c.error + "\n"), std::string::npos) << shown;
    }
}

// Paints `bmp` into a w x h view at `level` and `angle` on `dc`; the paint's result.
WORD paintOn(HDC dc, const Bytes& bmp, int x, int y, int w, int h, int level, int angle, RotatedFile& rotated) {
    struct In : InputOpener {
        MemStream s;
        ByteStream* Open() override { return s.pos = 0, &s; }
        void Close(ByteStream*) override {}
    } in;
    in.s.data = bmp;
    BmpInfo info;
    if (ReadHeaders(in.s, &info, 96, 96)) return kNotPicture;
    PaintRequest q;
    q.device = q.draw = dc;
    q.notDisplay = GetDeviceCaps(dc, TECHNOLOGY) != DT_RASDISPLAY;
    q.x = x, q.y = y, q.viewWidth = w, q.viewHeight = h;
    q.paint = RECT{x, y, x + w, y + h};
    q.angle = angle;
    WORD r = 0;
    for (int l : {level, level}) {
        q.level = l;
        r = PaintPicture(in, info.header.data(), info.bitsOffset, rotated, q);
        if (r != kRotated) break;
    }
    return r;
}

TEST(Pictures, BandedRotatedAndPrinted) {
    const char* keep = getenv("IVRPAINT_PICTURES");
    std::string dir = keep ? keep : TempPath("");
    std::string path = MagickBmp("pic.bmp", 160, 100, "");
    std::string rle = TempPath("picrle.bmp"), b24 = TempPath("pic24.bmp");
    ASSERT_TRUE(Magick(path + " -colors 64 -type palette -compress RLE BMP3:" + rle));
    ASSERT_TRUE(Magick(path + " -type truecolor BMP3:" + b24));
    Bytes pictures[2] = {ReadFile(rle), ReadFile(b24)};
    // A sheet: each picture at levels 1 to 4 and 0, then rotated 90, 180, 270 and 30.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateBitmap(5 * 200, 2 * 2 * 200, 1, 24, nullptr);
    SelectObject(dc, bm);
    PatBlt(dc, 0, 0, 1000, 800, WHITENESS);
    RotatedFile rotated;
    for (int k = 0; k < 2; ++k) {
        int levels[5] = {1, 2, 3, 4, 0};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(paintOn(dc, pictures[k], i * 200 + 20, k * 400 + 20, 160, 100, levels[i], 0, rotated), kOk);
        int angles[4] = {90, 180, 270, 30};
        for (int i = 0; i < 4; ++i) {
            BmpInfo info;
            MemStream s;
            s.data = pictures[k];
            ASSERT_EQ(ReadHeaders(s, &info, 96, 96), kOk);
            BITMAPINFOHEADER r = RotatedHeader(info.Info(), angles[i]);
            EXPECT_EQ(paintOn(dc, pictures[k], i * 250 + 10, k * 400 + 200, r.biWidth, r.biHeight, 1, angles[i], rotated), kOk);
        }
    }
    rotated.Forget();
    EXPECT_TRUE(WinSaveDCPNG(dc, (fs::path(dir) / "sheet.png").c_str()));
    DeleteDC(dc);
    DeleteObject(bm);
    // On a printer page (PDF), a quarter of the page wide.
    std::string pdf = (fs::path(dir) / "printed.pdf").string();
    HDC prn = CreateDC("PSCRIPT", "PostScript Printer", "LPT1:", nullptr);
    ASSERT_TRUE(prn);
    DOCINFO di{sizeof(DOCINFO), "IVRPAINT", pdf.c_str()};
    ASSERT_GT(StartDoc(prn, &di), 0);
    StartPage(prn);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(paintOn(prn, pictures[k], 150, 150 + k * 700, 1200, 750, 1, 0, rotated), kOk);
    EndPage(prn);
    EndDoc(prn);
    DeleteDC(prn);
    EXPECT_GT(fs::file_size(pdf), 1000u);
}

}  // namespace
