/*
 * Feeds in-memory images to the engine, runs programs on them and gathers the output rows for the
 * tests. A test builds a TIFF with buildTiff, hands it over with serveBytes, and calls run, which
 * prepares and executes the program while a callback turns each band into rows of one byte per
 * pixel. The engine's callbacks reach their data through file-level variables, so one source and
 * one run are active at a time, and the bytes must be served before the run that reads them. Shell
 * helpers fetch an outside converter's pixels for comparison.
 */
#include "fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>

namespace ivrtest {

Dir::Dir() {
    // mkdtemp writes the chosen name over the X's, so it needs this writable string. If it fails,
    // the path is left empty.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ivrtest.XXXXXX").string();
    path = mkdtemp(tmpl.data()) ? tmpl : std::string();
}
Dir::~Dir() {
    // The error code overload keeps a failed removal from throwing out of a destructor, which
    // would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns what the command writes to standard output, zero bytes included. The status is the exit
// code, or -1 if the command did not exit normally; if the pipe cannot be opened it is left as the
// caller set it.
std::string sh(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string magick() {
    // /usr/local/bin/convert may be a stand-in: the real one answers with its version.
    for (const char* c : {"/usr/bin/magick", "/usr/bin/convert"}) {
        if (access(c, X_OK) != 0) continue;
        if (sh(std::string(c) + " -version 2>/dev/null").find("ImageMagick") != std::string::npos) return c;
    }
    return "";
}

// One byte per pixel with no header, so the caller must know the width. Needs a converter that
// magick() can find and a path without single quotes. Errors are discarded and show only as
// missing bytes.
std::vector<uint8_t> magickGray(const std::string& path) {
    std::string out = sh(magick() + " '" + path + "' -depth 8 gray:- 2>/dev/null");
    return std::vector<uint8_t>(out.begin(), out.end());
}

namespace {
// The row callback has no argument for user data, so run leaves its Outcome here for as long as
// IpExecute works.
Outcome* g_run = nullptr;
int collect(WORD rows, WORD one, BYTE* first, WORD) {
    Outcome& r = *g_run;
    r.callRows.push_back(rows);
    const bool bilevel = r.result.pixelsPerByte == 8;
    EXPECT_EQ(one, 1);
    for (int i = 0; i < rows; ++i) {
        // Gray bands lie bottom row first in memory, bilevel bands top row first. In a gray band
        // of 4 rows, i = 0 reads the row at 3 * stride, so rows are collected from the top down in
        // both cases.
        const BYTE* row = first + size_t(bilevel ? i : rows - 1 - i) * r.result.stride;
        std::vector<uint8_t> px(r.result.width);
        // The leftmost pixel is the high bit: x = 10 tests bit 0x20 of byte 1. Bits become 0 or
        // 255 so both kinds of output compare alike.
        for (int x = 0; x < r.result.width; ++x)
            px[size_t(x)] = bilevel ? ((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0) : row[x];
        r.rows.push_back(px);
        if (bilevel) r.packed.emplace_back(row, row + r.result.stride);
    }
    return 1;
}

std::vector<uint8_t> g_bytes;
size_t g_pos = 0;
// The table is for reading only: input opens as handle 1, an output open answers -1, and writes
// take no bytes.
LONG openInput(VLONG) { return 1; }
LONG openOutput(VLONG) { return -1; }
LONG readBytes(VLONG, WORD, void* buf, LONG n) {
    // A negative count reads nothing, and so does a position past the end. With 10 bytes and the
    // position at 8, a request for 5 copies 2.
    size_t k = std::min<size_t>(size_t(std::max<LONG>(n, 0)), g_bytes.size() - std::min(g_pos, g_bytes.size()));
    if (k) std::memcpy(buf, g_bytes.data() + g_pos, k);
    g_pos += k;
    return LONG(k);
}
LONG writeBytes(VLONG, WORD, const void*, LONG) { return 0; }
// The offset is taken from the start of the data; the origin argument is not looked at.
LONG seekBytes(VLONG, WORD, LONG off, WORD) {
    g_pos = size_t(off);
    return off;
}
LONG closeBytes(VLONG, WORD) { return 1; }
}  // namespace

void serveBytes(const std::vector<uint8_t>& bytes) {
    g_bytes = bytes;
    g_pos = 0;
    // Static, so the table is still there after this call if the engine keeps the pointer.
    static const IPSTREAMPROCS procs = {openInput, openOutput, readBytes, writeBytes, seekBytes, closeBytes};
    IpSetStreamProcs(&procs, 0);
}

Outcome run(const std::string& program, const char* tiffOut, bool callback) {
    Outcome r;
    // Closing first keeps a source left open by an earlier run from being used again. The prepare
    // result is copied at once, since collect needs its width and stride for the first band. If
    // preparing fails, its error becomes the code and no rows exist.
    IpCloseSource();
    r.result = *IpPrepare(program.c_str());
    if (r.result.error) {
        r.code = r.result.error;
        return r;
    }
    g_run = &r;
    r.code = IpExecute(tiffOut, callback ? collect : nullptr);
    g_run = nullptr;
    return r;
}

std::vector<uint8_t> pixels(const Outcome& r) {
    std::vector<uint8_t> all;
    for (const auto& row : r.rows) all.insert(all.end(), row.begin(), row.end());
    return all;
}

// Rounds up to whole bytes: 81 pixels of 1 bit take 88 / 8 = 11.
size_t rowLength(uint32_t width, uint16_t bits) { return (size_t(width) * bits + 7) / 8; }

namespace {
struct Out {
    bool big;
    std::vector<uint8_t> b;
    void u16(uint32_t v) {
        if (big) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    void u32(uint32_t v) {
        if (big) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    void put32At(size_t at, uint32_t v) {
        // Goes through a second Out so the patch has the same byte order. The four bytes must
        // already exist.
        Out t{big, {}};
        t.u32(v);
        std::memcpy(b.data() + at, t.b.data(), 4);
    }
};
}  // namespace

// Writes valid LZW without any strings: each byte is its own 9-bit code. 253 literals after a
// clear code add 252 table entries, 258 to 509, just short of where codes grow to 10 bits, so a
// new clear code is due then. Without eoi the data ends with no end code.
std::vector<uint8_t> lzwLiterals(const uint8_t* data, size_t n, bool eoi) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    auto emit = [&](uint32_t code) {
        acc = (acc << 9) | code;
        bits += 9;
        while (bits >= 8) {
            out.push_back(uint8_t(acc >> (bits - 8)));
            bits -= 8;
        }
    };
    for (size_t i = 0; i < n; ++i) {
        if (i % 253 == 0) emit(256);
        emit(data[i]);
    }
    if (eoi) emit(257);
    // The leftover bits go to the top of the last byte, padded with zeros.
    if (bits) out.push_back(uint8_t(acc << (8 - bits)));
    return out;
}

std::vector<uint8_t> lzwEncode(const uint8_t* data, size_t n) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0, width = 9, next = 258;
    auto emit = [&](uint32_t code) {
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            out.push_back(uint8_t(acc >> (bits - 8)));
            bits -= 8;
        }
    };
    // The table as (prefix code, byte) -> code. The reader adds an entry a code later than
    // the writer, so a code's width follows the writer's table size less one.
    std::map<std::pair<int, int>, int> table;
    auto widthFor = [](int free) { return free >= 2047 ? 12 : free > 1022 ? 11 : free > 510 ? 10 : 9; };
    emit(256);
    int w = -1;
    for (size_t i = 0; i < n; ++i) {
        const int c = data[i];
        if (w < 0) {
            w = c;
            continue;
        }
        auto it = table.find({w, c});
        if (it != table.end()) {
            w = it->second;
            continue;
        }
        // The code goes out at the old width before the new entry can widen it. Adding entry 511
        // makes next 512, and widthFor(511) then gives 10 bits for the code after it.
        emit(uint32_t(w));
        table[{w, c}] = next++;
        width = widthFor(next - 1);
        // The clear code is still written at 12 bits; only then do the table and width start over.
        // The pending byte c carries on as the next string.
        if (next == 4094) {
            emit(256);
            table.clear();
            next = 258;
            width = 9;
        }
        w = c;
    }
    if (w >= 0) {
        emit(uint32_t(w));
        // The reader adds an entry for this last code but the writer does not, so the end code's
        // width follows next itself, not next - 1.
        width = widthFor(next);
    }
    emit(257);
    if (bits) out.push_back(uint8_t(acc << (8 - bits)));
    return out;
}

// Lays out header, IFD, long values and strips, in that order. rowBytes must hold height full
// rows, already differenced if a predictor is named, because only the tag is written here. Without
// rowsPerStrip all rows form one strip, and the height must not be 0.
std::vector<uint8_t> buildTiff(const TiffSpec& s) {
    const size_t rl = rowLength(s.width, s.bits);
    const uint32_t rps = s.rowsPerStrip ? s.rowsPerStrip : s.height;
    const uint32_t strips = (s.height + rps - 1) / rps;
    std::vector<std::vector<uint8_t>> data;
    for (uint32_t k = 0; k < strips; ++k) {
        // The last strip may be short: 20 rows at 8 per strip make 3 strips, the last with 4 rows.
        const uint32_t rows = std::min(rps, s.height - k * rps);
        std::vector<uint8_t> raw(s.rowBytes.begin() + ptrdiff_t(size_t(k) * rps * rl),
                                 s.rowBytes.begin() + ptrdiff_t((size_t(k) * rps + rows) * rl));
        if (s.compression == 5) raw = s.lzwStrings ? lzwEncode(raw.data(), raw.size()) : lzwLiterals(raw.data(), raw.size(), s.eoi);
        data.push_back(raw);
    }
    Out o{s.big, {}};
    o.b.insert(o.b.end(), s.big ? "MM" : "II", (s.big ? "MM" : "II") + 2);
    o.u16(42);
    o.u32(8);
    std::vector<TiffEntry> e = {{256, 4, 1, {s.width}},     {257, 4, 1, {s.height}}, {258, 3, 1, {s.bits}},
                                {259, 3, 1, {s.compression}}, {262, 3, 1, {s.photometric}}};
    // Strip offsets and byte counts have no values yet; they are filled in once the strips have
    // been placed.
    e.push_back({273, 4, strips, {}});
    if (s.rowsPerStrip) e.push_back({278, 4, 1, {s.rowsPerStrip}});
    if (s.byteCounts) e.push_back({279, 4, strips, {}});
    if (s.predictor != 1) e.push_back({317, 3, 1, {s.predictor}});
    for (const auto& x : s.extra) e.push_back(x);
    // TIFF wants entries in rising tag order, and extra tags can fall anywhere.
    std::sort(e.begin(), e.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    o.u16(uint32_t(e.size()));
    size_t entries = o.b.size();
    // Room for the 12-byte entries is kept now and filled at the end, when all offsets are known.
    o.b.resize(o.b.size() + 12 * e.size());
    o.u32(0);
    // Values that do not fit an entry follow the IFD; then the strips.
    std::vector<size_t> offsetsAt(e.size());
    Out v{s.big, {}};
    size_t valueBase = o.b.size();
    std::vector<uint32_t> valueOff(e.size(), 0);
    for (size_t i = 0; i < e.size(); ++i) {
        const auto& x = e[i];
        // Type 3 is 2 bytes, type 5 a pair of 4-byte numbers, the others here 4. Two shorts fit in
        // the entry; three take 6 bytes and go outside it.
        const size_t each = x.type == 3 ? 2 : x.type == 5 ? 8 : 4;
        if (each * x.count > 4) {
            valueOff[i] = uint32_t(valueBase + v.b.size());
            if (x.tag == 273 || x.tag == 279) v.b.resize(v.b.size() + 4 * x.count);
            else
                for (uint32_t val : x.values) x.type == 3 ? v.u16(val) : v.u32(val);
            // Values start at an even offset, as TIFF asks; the header and IFD, 14 + 12n bytes,
            // are even already.
            if (v.b.size() & 1) v.b.push_back(0);
        }
    }
    o.b.insert(o.b.end(), v.b.begin(), v.b.end());
    std::vector<uint32_t> stripOff;
    for (const auto& d : data) {
        stripOff.push_back(uint32_t(o.b.size()));
        o.b.insert(o.b.end(), d.begin(), d.end());
    }
    Out ent{s.big, {}};
    for (size_t i = 0; i < e.size(); ++i) {
        const auto& x = e[i];
        ent.u16(x.tag);
        ent.u16(x.type);
        ent.u32(x.count);
        const size_t each = x.type == 3 ? 2 : x.type == 5 ? 8 : 4;
        std::vector<uint32_t> vals = x.values;
        if (x.tag == 273) vals = stripOff;
        if (x.tag == 279)
            for (const auto& d : data) vals.push_back(uint32_t(d.size()));
        if (each * x.count > 4) {
            ent.u32(valueOff[i]);
            if (x.tag == 273 || x.tag == 279)
                for (size_t k = 0; k < vals.size(); ++k) o.put32At(valueOff[i] + 4 * k, vals[k]);
        } else if (x.type == 3) {
            // A short sits in the first two bytes of the value field in either byte order. Written
            // as one 32-bit number, it would land in the last two in a big-endian file.
            ent.u16(vals.empty() ? 0 : vals[0]);
            ent.u16(vals.size() > 1 ? vals[1] : 0);
        } else {
            ent.u32(vals.empty() ? 0 : vals[0]);
        }
    }
    std::memcpy(o.b.data() + entries, ent.b.data(), ent.b.size());
    return o.b;
}

}  // namespace ivrtest
