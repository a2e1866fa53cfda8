// Outside bytes that reach the bitmap engine: a bitmap section's header (size, tiles, depth,
// flags), its palette and its lines, as a filter would give them from a damaged picture,
// replayed by the scripted filter through the chunker. The display is opened, painted,
// scrolled, turned, dithered, selected, copied, printed and closed.
//
// Input: bytes 0-1 width, 2-3 height, 4-5 tile width, 6-7 tile height (each cut to a few
// hundred so one input stays quick), 8 depth, 9 flags, 10 the display's dither choice and
// turn, 11 the palette entry count; then the palette and line bytes.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "chunkedfile.h"
#include "enginehost.h"
#include "kq/vwopt.h"
#include "optionstore.h"

namespace {

constexpr WORD kScript = 9990;

struct World : enginehost::Host {
    World() : Host("kqdebmpfuzz", "KQDEBMP.DLL", {}) {
        std::string filters = box.file("filters");
        std::filesystem::copy_file(KQVSTEST_DIR "/KQVSTEST.DLL", filters + "/KQVSTEST.DLL",
                                   std::filesystem::copy_options::overwrite_existing);
        LoadLibrary((filters + "/KQVSTEST.DLL").c_str());
    }
};

std::string hex(const uint8_t* p, size_t n) {
    static const char* k = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += k[p[i] >> 4], s += k[p[i] & 15];
    return s.empty() ? "00" : s;
}

std::string script(const uint8_t* data, size_t size) {
    auto w16 = [&](size_t o) { return unsigned(data[o] | data[o + 1] << 8); };
    unsigned w = w16(0) % 600, h = w16(2) % 300, tw = w16(4) % 700, th = w16(6) % 320;
    unsigned bits = data[8] % 32, flags = data[9];
    std::string s = "KQVSTEST\nbegin\ntype 4\nbmheader " + std::to_string(w) + " " + std::to_string(h) + " " +
                    std::to_string(tw) + " " + std::to_string(th) + " " + std::to_string(bits) + " " +
                    std::to_string(flags) + "\n";
    size_t at = 12;
    unsigned entries = data[11];
    if (entries) {
        s += "palette\n";
        for (unsigned i = 0; i < entries && at + 3 <= size; ++i, at += 3)
            s += "pal " + std::to_string(data[at]) + " " + std::to_string(data[at + 1]) + " " + std::to_string(data[at + 2]) + "\n";
        s += "endpalette\n";
    }
    s += "body\n";
    // Lines: each run of up to 16 bytes becomes a pattern repeated over a number of lines.
    unsigned lines = 0;
    while (at < size && lines < h + 4) {
        size_t n = std::min<size_t>(1 + data[at] % 16, size - at - 1 > size ? 0 : size - at - 1);
        unsigned repeat = 1 + data[at] / 16 % 40;
        s += "*" + std::to_string(repeat) + " line " + hex(data + at + 1, n) + "\n";
        lines += repeat;
        at += 1 + n;
    }
    s += "eof\n";
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size < 12 || !w.proc) return 0;
    std::string path = w.box.file("picture.txt");
    std::string text = script(data, size);
    std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    optionstore::bitmapDefaults(1 + (data[10] >> 4) % 4, data[10] & 1);
    ChunkedFile f(path, kScript);
    if (!f.ready) return 0;
    f.readAhead(2);
    std::vector<BYTE> block;
    DEDRAWINFO draw;
    DEHEADER* de = w.displayFor(block, draw, f.fa);
    de->getOption = optionstore::getOption;
    de->setOption = optionstore::setOption;
    de->readMeAhead = optionstore::readMeAhead;
    LPDEPROC DEPROC = w.proc;
    DEPROC(DEM_OPEN, 0, 0, de);
    RECT rc{0, 0, 300, 180};
    enginehost::paint(de, rc);
    for (int i = 0; i < 400 && !de->stopReading; ++i) optionstore::readMeAhead(de);
    enginehost::paint(de, rc);
    DEPROC(WM_KEYDOWN, VK_NEXT, 0, de);
    DEPROC(WM_KEYDOWN, VK_END, 0, de);
    enginehost::paint(de, rc);
    DWORD angle = DWORD((data[10] >> 1) & 3) * 90;
    optionstore::setOption(de, MAKELONG(VWOPT_BMPROTATION, 5), 0, &angle);
    WORD dither = WORD(!(data[10] & 1));
    optionstore::setOption(de, MAKELONG(VWOPT_BMPDITHER, 5), 0, &dither);
    DWORD zoom = 1;
    optionstore::setOption(de, MAKELONG(VWOPT_BMPZOOM, 5), 0, &zoom);
    enginehost::paint(de, rc);
    DEPROC(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4), de);
    DEPROC(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40, 30), de);
    DEPROC(WM_LBUTTONUP, 0, MAKELPARAM(40, 30), de);
    DEPROC(VWM_SELECTALL, 0, 0, de);
    for (DWORD format : {VWCF_DIB, VWCF_BITMAP, VWCF_PALETTE}) {
        DERENDERREC r{sizeof(DERENDERREC), format, nullptr, 0, 0xFFFFFFFF};
        DEPROC(DEM_RENDERFORMAT, 0, LPARAM(&r), de);
        if (r.data && format == VWCF_DIB) GlobalFree(r.data);
        else if (r.data) DeleteObject(reinterpret_cast<HGDIOBJ>(r.data));
    }
    BYTE pass[8] = {};
    DEPASSREC rec{};
    rec.whole = 0;
    rec.passBlock = pass;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 64, 64);
    HGDIOBJ old = SelectObject(mem, bm);
    DEDRAWINFO* saved = de->drawInfo;
    DEDRAWINFO page = draw;
    page.outputDC = mem;
    de->drawInfo = &page;
    if (DEPROC(DEM_PASSBEGIN, 0, LPARAM(&rec), de) == 1) {
        DEPROC(DEM_PAGESETUP, 0, LPARAM(&rec), de);
        DEPROC(DEM_DRAWPAGE, 0, LPARAM(&rec), de);
    }
    de->drawInfo = saved;
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    DEPROC(DEM_CLOSE, 0, 0, de);
    return 0;
}
