// The picture component's painting.
//   FirstPaint: a 6000 x 4000 LZW picture painted into a 1024 x 768 view with nothing cached
//     (target: under 1 s).
//   CachedRepaint: the same view repainted from the cached screen bitmap (target: under 10 ms).
// The picture is made once with ImageMagick and libtiff's tools in the temp directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "component.h"
#include "ivrcomp.h"
#include "win/windows.h"

using namespace ivr::comp;

namespace {

// The static initializer runs the lambda once per process. The LZW file stays in the temp
// directory, so later runs skip the conversion, while the uncompressed intermediate is removed.
// The "!" in the resize makes ImageMagick ignore the aspect ratio and give exactly 6000 x 4000.
const std::string& picture() {
    static std::string path = [] {
        auto dir = std::filesystem::temp_directory_path();
        std::string raw = (dir / "ivrbench_6000.tif").string(), lzw = (dir / "ivrbench_6000_lzw.tif").string();
        if (!std::filesystem::exists(lzw)) {
            std::string im = std::filesystem::exists("/usr/bin/magick") ? "/usr/bin/magick" : "convert";
            std::string cmd = im + " rose: -colorspace gray -resize 6000x4000! -depth 8 -density 300 -units "
                                   "PixelsPerInch -compress none '" + raw + "' && tiffcp -c lzw '" + raw + "' '" + lzw + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot make %s\n", lzw.c_str());
            std::filesystem::remove(raw);
        }
        return lzw;
    }();
    return path;
}

// One stream shared by the input callbacks below. openInput opens it on first use and afterwards
// only rewinds it, which is why closeStream leaves it open.
FILE* g_file = nullptr;
LONG openInput(VLONG) {
    if (!g_file) g_file = std::fopen(picture().c_str(), "rb");
    if (!g_file) return -1;
    std::fseek(g_file, 0, SEEK_SET);
    return 1;
}
LONG openOutput(VLONG) { return -1; }
// Returns the count actually read, which is less than n at the end of the file.
LONG readBytes(VLONG, WORD, void* buf, LONG n) { return LONG(std::fread(buf, 1, size_t(n), g_file)); }
LONG writeBytes(VLONG, WORD, const void*, LONG) { return -1; }
// Returns the new absolute position, or -1 if the seek fails; an origin other than 0 or 1 counts
// from the end.
LONG seekBytes(VLONG, WORD, LONG off, WORD origin) {
    if (std::fseek(g_file, off, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END)) return -1;
    return LONG(std::ftell(g_file));
}
LONG closeStream(VLONG, WORD) { return 1; }
// The block is movable, so callers hold a handle and must go through memLock to get a pointer.
VLONG memAlloc(VLONG, LONG n) { return reinterpret_cast<VLONG>(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(n))); }
VLONG memRealloc(VLONG, VLONG h, LONG n) {
    return reinterpret_cast<VLONG>(GlobalReAlloc(reinterpret_cast<HGLOBAL>(h), DWORD(n), GMEM_MOVEABLE | GMEM_ZEROINIT));
}
void* memLock(VLONG, VLONG h) { return GlobalLock(reinterpret_cast<HGLOBAL>(h)); }
// GlobalUnlock returns zero when the last lock is released, so its result is dropped and 1 is
// reported instead.
LONG memUnlock(VLONG, VLONG h, WORD) { return GlobalUnlock(reinterpret_cast<HGLOBAL>(h)), 1; }
LONG memSize(VLONG, VLONG h) { return LONG(GlobalSize(reinterpret_cast<HGLOBAL>(h))); }

// Fills p2 with the callbacks whose ids are listed in p1, a list ended by zero. Ids count from 1,
// so id 3 takes all[2], readBytes; an id above 11 gets a null slot. The order of all[] is
// therefore part of the contract.
VLONG service(VLONG, SHORT code, VLONG p1, VLONG p2) {
    if (code != VHC_GETSERVICES) return 0;
    auto* ids = reinterpret_cast<const WORD*>(p1);
    auto* slots = reinterpret_cast<FARPROC*>(p2);
    const FARPROC all[] = {WIN_PROC(openInput), WIN_PROC(openOutput), WIN_PROC(readBytes), WIN_PROC(writeBytes),
                           WIN_PROC(seekBytes), WIN_PROC(closeStream), WIN_PROC(memAlloc), WIN_PROC(memRealloc),
                           WIN_PROC(memLock),   WIN_PROC(memUnlock),   WIN_PROC(memSize)};
    for (int i = 0; ids[i]; ++i) slots[i] = ids[i] <= 11 ? all[ids[i] - 1] : nullptr;
    return 1;
}

// Members are initialized in declaration order: bm must exist before it is selected into dc. r
// stays null when LibCreate fails, so users check it before painting.
struct View {
    HDC dc = CreateCompatibleDC(nullptr);
    // Made from the screen DC because a new memory DC holds a monochrome bitmap, and a bitmap
    // compatible with that would be monochrome too.
    HBITMAP bm = CreateCompatibleBitmap(GetDC(nullptr), 1024, 768);
    HGDIOBJ old = SelectObject(dc, bm);
    VLONG handle = 0;
    BYTE* r = nullptr;
    VelkDeviceInfo device{};
    VelkViewInfo v{};
    View() {
        handle = LibCreate(0, 1, WIN_PROC(service));
        r = handle ? static_cast<BYTE*>(GlobalLock(reinterpret_cast<HGLOBAL>(handle))) : nullptr;
        if (r) LibActivate(r, VAM_READ);
        device.hdcInfo = device.hdcPaint = dc;
        v.instance = v.area = RECT{0, 0, 1024, 768};
        // Keeps the picture's 3:2 shape at full view width: 1024 * 4000 / 6000 = 682.7, rounded to
        // 683.
        v.scaled = RECT{0, 0, 1024, 683};
    }
    ~View() {
        if (r) {
            LibTerminate(r);
            LibDestroy(r);
        }
        // A bitmap cannot be deleted while selected into a DC, so the old one goes back first.
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
    }
};

void FirstPaint(benchmark::State& state) {
    View view;
    if (!view.r) {
        state.SkipWithError("no picture");
        return;
    }
    for (auto _ : state) {
        // Dropping the cache in every iteration keeps each paint a first paint; the drop itself is
        // inside the measured time.
        DropCache(view.r);
        if (LibPaint(view.r, &view.device, &view.v, 1)) state.SkipWithError("paint failed");
    }
}
BENCHMARK(FirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void CachedRepaint(benchmark::State& state) {
    View view;
    // The cache is built before the loop, so only the repaint is timed. MakeCache reports success
    // as nonzero, whereas LibPaint returns zero for success.
    if (!view.r || !MakeCache(view.r, view.dc, &view.v)) {
        state.SkipWithError("no cached bitmap");
        return;
    }
    for (auto _ : state)
        if (LibPaint(view.r, &view.device, &view.v, 1)) state.SkipWithError("paint failed");
}
BENCHMARK(CachedRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
