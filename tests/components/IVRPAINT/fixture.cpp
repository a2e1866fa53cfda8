/*
 * Plays the host's side of the picture component in memory. Host::Create gives LIBCREATE the
 * Host's address as context together with service, which hands out the numbered callbacks; each
 * stream callback turns the context back into the Host and works on its input, output and
 * inputPos. The other half makes BMP bytes, through convert or by hand, and PaintPixels sends them
 * through ReadHeaders and PaintPicture onto a memory DC. Its pixels come back in the same packing
 * and order as those of MagickPixels, so tests can compare the two vectors directly.
 */
#include "fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "win/windows.h"

namespace painttest {

using namespace ivrpaint;

// Logs the size asked for, not the size delivered. A read near the end is short: with 10 bytes and
// pos at 8, asking for 5 copies and returns 2. A position past the end yields 0 instead of
// wrapping the subtraction.
LONG MemStream::Read(void* b, LONG n) {
    reads.push_back(n);
    size_t k = std::min(size_t(n), pos < data.size() ? data.size() - pos : 0);
    std::memcpy(b, data.data() + pos, k);
    pos += k;
    return LONG(k);
}
// Overwrites in place and grows the data only when needed. After a seek past the end the resize
// fills the gap with zeros: 4 bytes with pos 6 and a write of 3 leave 9 bytes, of which 4 and 5
// are zero.
LONG MemStream::Write(const void* b, LONG n) {
    auto* p = static_cast<const uint8_t*>(b);
    if (data.size() < pos + size_t(n)) data.resize(pos + size_t(n));
    std::memcpy(data.data() + pos, p, size_t(n));
    pos += size_t(n);
    return n;
}
// Any origin other than 0 and 1 counts from the end. The sum is made in 64 bits, and a target
// before the start returns -1 and leaves pos alone; a target past the end is accepted.
LONG MemStream::Seek(LONG offset, WORD origin) {
    int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(pos) : int64_t(data.size());
    if (base + offset < 0) return -1;
    pos = size_t(base + offset);
    return LONG(pos);
}

namespace {
// Reverses Host::context(), so a Host must stay at the same address for as long as the component
// may call back.
Host* of(VLONG c) { return reinterpret_cast<Host*>(c); }

// The 1 returned is the only handle that readStream and seekStream accept, as 2 from openOutput is
// for writeStream.
LONG openInput(VLONG c) {
    if (of(c)->refuseInput) return -1;
    of(c)->inputPos = 0;
    return 1;
}
// Clearing here makes a second save replace the first, since writeStream only appends.
LONG openOutput(VLONG c) {
    of(c)->output.clear();
    return 2;
}
LONG readStream(VLONG c, WORD handle, void* b, LONG n) {
    Host* h = of(c);
    if (handle != 1) return -1;
    h->inputReads.push_back(n);
    size_t k = std::min(size_t(n), h->inputPos < h->input.size() ? h->input.size() - h->inputPos : 0);
    std::memcpy(b, h->input.data() + h->inputPos, k);
    h->inputPos += k;
    return LONG(k);
}
LONG writeStream(VLONG c, WORD handle, const void* b, LONG n) {
    if (handle != 2) return -1;
    auto* p = static_cast<const uint8_t*>(b);
    of(c)->output.insert(of(c)->output.end(), p, p + n);
    return n;
}
LONG seekStream(VLONG c, WORD handle, LONG offset, WORD origin) {
    Host* h = of(c);
    if (handle != 1) return -1;
    int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(h->inputPos) : int64_t(h->input.size());
    if (base + offset < 0) return -1;
    h->inputPos = size_t(base + offset);
    return LONG(h->inputPos);
}
// The input position stays as it was; it is the next openInput that rewinds to the first byte of
// the saved picture.
LONG closeStream(VLONG c, WORD handle) {
    // The written output becomes the object's input, as the host presents it.
    if (handle == 2) of(c)->input = of(c)->output;
    return 1;
}
// Movable blocks are known by handle, not address, so the bytes are reachable only between lock
// and unlock.
VLONG alloc(VLONG, LONG n) { return reinterpret_cast<VLONG>(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(n))); }
VLONG realloc_(VLONG, VLONG h, LONG n) {
    return reinterpret_cast<VLONG>(GlobalReAlloc(reinterpret_cast<HGLOBAL>(h), DWORD(n), GMEM_MOVEABLE | GMEM_ZEROINIT));
}
void* lock(VLONG, VLONG h) { return GlobalLock(reinterpret_cast<HGLOBAL>(h)); }
LONG unlock(VLONG, VLONG h, WORD) { return GlobalUnlock(reinterpret_cast<HGLOBAL>(h)); }
LONG size(VLONG, VLONG h) { return LONG(GlobalSize(reinterpret_cast<HGLOBAL>(h))); }
// GlobalFree returns null on success, which becomes 1 here.
LONG free_(VLONG, VLONG h) { return GlobalFree(reinterpret_cast<HGLOBAL>(h)) ? 0 : 1; }

FARPROC proc(WORD id) {
    switch (id) {
    case 1: return WIN_PROC(openInput);
    case 2: return WIN_PROC(openOutput);
    case 3: return WIN_PROC(readStream);
    case 4: return WIN_PROC(writeStream);
    case 5: return WIN_PROC(seekStream);
    case 6: return WIN_PROC(closeStream);
    case 7: return WIN_PROC(alloc);
    case 8: return WIN_PROC(realloc_);
    case 9: return WIN_PROC(lock);
    case 10: return WIN_PROC(unlock);
    case 11: return WIN_PROC(size);
    case 12: return WIN_PROC(free_);
    default: return nullptr;
    }
}

VLONG service(VLONG c, SHORT code, VLONG p1, VLONG p2) {
    Host* h = of(c);
    if (code == VHC_GETSERVICES) {
        auto* ids = reinterpret_cast<const WORD*>(p1);
        auto* slots = reinterpret_cast<FARPROC*>(p2);
        // The id list ends with a zero and the slots run parallel to it: ids 3, 5, 0 put
        // readStream in slot 0 and seekStream in slot 1. An id that proc does not know gets a null
        // slot.
        for (int i = 0; ids[i]; ++i) slots[i] = proc(ids[i]);
        return 1;
    }
    if (code == VHC_MENU) {
        auto* m = reinterpret_cast<VelkMenuRequest*>(p2);
        // Only an insert draws a new id, the first being 100; other operations log and return the
        // id they were given.
        uintptr_t id = p1 == VMO_INSERT ? h->nextId++ : m->id;
        h->log.push_back("menu " + std::to_string(p1) + " " + std::to_string(m->kind) + " " + std::to_string(id));
        return VLONG(id);
    }
    if (code == VHC_DELETE) h->log.push_back("delete");
    return 0;
}
}  // namespace

Host::Host() = default;
// The record must be locked while the component ends its activity and destroys its contents, and
// the block is freed only after that. Callbacks made meanwhile still find the Host's members,
// which are destroyed after this body.
Host::~Host() {
    if (handle) {
        PAINTTOOLDATA* r = Lock();
        if (r->active) LIBTERMINATE(r);
        LIBDESTROY(r);
        Unlock();
        GlobalFree(reinterpret_cast<HGLOBAL>(handle));
    }
}
// Call it once for each Host: the destructor cleans up only the handle stored last.
VLONG Host::Create(VLONG stored) {
    handle = LIBCREATE(stored, context(), WIN_PROC(service));
    return handle;
}
PAINTTOOLDATA* Host::Lock() { return static_cast<PAINTTOOLDATA*>(GlobalLock(reinterpret_cast<HGLOBAL>(handle))); }
void Host::Unlock() { GlobalUnlock(reinterpret_cast<HGLOBAL>(handle)); }

// The arguments reach a shell unquoted, so callers quote what the shell would interpret. A missing
// convert also gives false, as the shell then exits with a nonzero status.
bool Magick(const std::string& args) { return std::system(("convert " + args + " 2>/dev/null").c_str()) == 0; }

std::string TempPath(const std::string& name) {
    // One directory per run, removed at exit.
    static struct Dir {
        std::string path;
        Dir() {
            // mkdtemp replaces the X characters in place, so the template has to be a writable
            // array.
            char t[] = "/tmp/ivrpaint.XXXXXX";
            path = mkdtemp(t);
        }
        ~Dir() { std::filesystem::remove_all(path); }
    } dir;
    return dir.path + "/" + name;
}

// A file that cannot be opened reads as empty.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<uint32_t> MagickPixels(const std::string& path, int* w, int* h) {
    std::string ppm = path + ".ppm";
    std::vector<uint32_t> px;
    if (!Magick(path + " -depth 8 PPM:" + ppm)) return px;
    Bytes b = ReadFile(ppm);
    // The PPM header is text and the pixels after it are binary, so only a short prefix is parsed
    // as text.
    std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 64));
    std::istringstream in(head);
    std::string magic;
    int max;
    in >> magic >> *w >> *h >> max;
    // Exactly one whitespace byte follows the maximum value. For "P6", "37 23" and "255" on three
    // lines the parse stops at 12 and the pixels start at 13.
    size_t at = size_t(in.tellg()) + 1;
    for (size_t i = 0; i < size_t(*w) * *h; ++i) {
        const uint8_t* p = b.data() + at + 3 * i;
        px.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    return px;
}

std::string MagickBmp(const std::string& name, int w, int h, const std::string& options) {
    std::string path = TempPath(name);
    // A picture with colour in both directions: a gradient with a few shapes on it.
    std::string draw = "-size " + std::to_string(w) + "x" + std::to_string(h) +
                       " gradient:red-blue -fill yellow -draw 'rectangle 2,2 " + std::to_string(w / 3) + "," +
                       std::to_string(h / 2) + "' -fill green -draw 'circle " + std::to_string(w * 2 / 3) + "," +
                       std::to_string(h / 2) + " " + std::to_string(w * 2 / 3 + h / 4) + "," + std::to_string(h / 2) + "'";
    if (!Magick(draw + " " + options + " " + path)) return "";
    return path;
}

// For sizeImage and clrUsed, -1 means the true value; another number is written as given, so a
// header can disagree with its contents. The 12-byte header has no room for either, nor for
// compression. Rows in data must already be padded and, for a positive height, bottom line first.
Bytes MakeBmp(int w, int h, int bits, DWORD compression, const std::vector<uint32_t>& colors, const Bytes& data,
              DWORD sizeImage, DWORD clrUsed, int headerSize) {
    Bytes b;
    auto p16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto p32 = [&](uint32_t v) { p16(v), p16(v >> 16); };
    // Colour entries take 3 bytes after a 12-byte header and 4 otherwise: 16 colours after 40
    // bytes put the bits at 14 + 40 + 64 = 118.
    size_t table = colors.size() * (headerSize == 12 ? 3 : 4);
    DWORD off = DWORD(14 + headerSize + table);
    p16(0x4D42), p32(DWORD(off + data.size())), p32(0), p32(off);
    if (headerSize == 12) {
        p32(12), p16(uint32_t(w)), p16(uint32_t(h)), p16(1), p16(uint32_t(bits));
    } else {
        p32(uint32_t(headerSize)), p32(uint32_t(w)), p32(uint32_t(h)), p16(1), p16(uint32_t(bits)), p32(compression);
        p32(sizeImage == DWORD(-1) ? DWORD(data.size()) : sizeImage);
        p32(0), p32(0), p32(clrUsed == DWORD(-1) ? DWORD(colors.size()) : clrUsed), p32(0);
        for (int i = 40; i < headerSize; ++i) b.push_back(0);
    }
    for (uint32_t c : colors) {
        b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c >> 16));
        if (headerSize != 12) b.push_back(0);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes EncodeRle4(const std::vector<std::vector<uint8_t>>& rows) {
    Bytes out;
    for (size_t r = rows.size(); r-- > 0;) {  // bottom line first
        const auto& row = rows[r];
        size_t x = 0;
        while (x < row.size()) {
            // A run of alternating pairs (a, b, a, b...) or an absolute run of up to 12.
            size_t n = 2;
            while (x + n < row.size() && n < 255 && row[x + n] == row[x + n - 2]) ++n;
            if (x + 1 >= row.size()) n = 1;
            // Indexes 1 2 1 2 1 3 give a run of 5 (bytes 05 12), then the lone last pixel as 01
            // 30. Shorter runs are worth a pair only when they finish the row.
            if (n >= 4 || x + n >= row.size()) {
                out.push_back(uint8_t(n));
                out.push_back(uint8_t(row[x] << 4 | (n > 1 ? row[x + 1] : 0)));
                x += n;
            } else {
                // An absolute count must be at least 3, because a zero followed by 0, 1 or 2 is an
                // escape. The test above leaves three or more pixels here.
                size_t k = std::min<size_t>(12, row.size() - x);
                if (k < 3) {
                    out.push_back(uint8_t(k));
                    out.push_back(uint8_t(row[x] << 4 | (k > 1 ? row[x + 1] : 0)));
                    x += k;
                    continue;
                }
                out.push_back(0);
                out.push_back(uint8_t(k));
                Bytes nib((k + 1) / 2, 0);
                for (size_t i = 0; i < k; ++i) nib[i / 2] |= uint8_t(row[x + i] << (i & 1 ? 0 : 4));
                // Absolute runs are padded to an even number of bytes: 5 pixels fill 3 bytes and
                // take 4.
                if (nib.size() & 1) nib.push_back(0);
                out.insert(out.end(), nib.begin(), nib.end());
                x += k;
            }
        }
        out.push_back(0), out.push_back(0);
    }
    out.push_back(0), out.push_back(1);
    return out;
}

namespace {
struct MemInput : InputOpener {
    MemStream s;
    ByteStream* Open() override {
        s.pos = 0;
        return &s;
    }
    void Close(ByteStream*) override {}
};
}  // namespace

std::vector<uint32_t> PaintPixels(const Bytes& bmp, int level, int* w, int* h, int angle) {
    MemInput in;
    in.s.data = bmp;
    BmpInfo info;
    if (ReadHeaders(in.s, &info, 96, 96)) return {};
    BITMAPINFOHEADER hd = angle ? RotatedHeader(info.Info(), angle) : info.Info();
    *w = hd.biWidth, *h = hd.biHeight;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateBitmap(*w, *h, 1, 24, nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    // A bitmap created without bits has undefined contents; the fill gives pixels that the paint
    // misses a known value.
    PatBlt(dc, 0, 0, *w, *h, BLACKNESS);
    PaintRequest q;
    q.device = dc;
    q.draw = dc;
    q.viewWidth = *w, q.viewHeight = *h;
    q.paint = RECT{0, 0, *w, *h};
    q.angle = angle;
    RotatedFile rotated;
    std::vector<uint32_t> px;
    WORD r = 0;
    // A fixed level is run twice because the first call for a turned picture answers kRotated and
    // a further one paints it. The loop stops at the first zero result.
    for (int l : level < 0 ? std::vector<int>{1, 2, 3, 4, 0} : std::vector<int>{level, level}) {
        q.level = l;
        r = PaintPicture(in, info.header.data(), info.bitsOffset, rotated, q);
        if (r == 0) break;
    }
    // Any failure therefore shows as an empty vector, which is what callers test for.
    if (r == 0)
        for (int y = 0; y < *h; ++y)
            for (int x = 0; x < *w; ++x) {
                COLORREF c = GetPixel(dc, x, y);
                px.push_back(uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c));
            }
    rotated.Forget();
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
    return px;
}

}  // namespace painttest
