// TIFF writer: the fixed layout byte for byte, files that libtiff's tools accept, and the
// old file kept when a run fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "fixture.h"
#include "tiffwrite.h"

using namespace ivrtest;

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> writeRows(const std::string& path, DWORD w, DWORD rows, DWORD rps, WORD bits, DWORD deliver) {
    ivr::TiffWriter t;
    EXPECT_EQ(t.open(path, w, rows, rps, 300, 200, 2, bits, 1, 1), 0);
    std::vector<uint8_t> row(t.rowLength());
    for (DWORD y = 0; y < deliver; ++y) {
        std::fill(row.begin(), row.end(), uint8_t(y + 1));
        EXPECT_EQ(t.writeRow(row.data()), 0);
    }
    EXPECT_EQ(t.finish(true), 0);
    return readFile(path);
}

TEST(Writer, OneStripGolden) {
    Dir d;
    std::vector<uint8_t> f = writeRows(d.file("a.tif"), 100, 50, 50, 8, 50);
    ASSERT_EQ(f.size(), 5198u);
    const std::vector<uint8_t> head = {
        'I', 'I', 42, 0, 8, 0, 0, 0, 14, 0,
        0xFE, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0,        // NewSubfileType 0
        0x00, 1, 3, 0, 1, 0, 0, 0, 100, 0, 0, 0,      // ImageWidth 100
        0x01, 1, 3, 0, 1, 0, 0, 0, 50, 0, 0, 0,       // ImageLength 50
        0x02, 1, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0,        // BitsPerSample 8
        0x03, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,        // Compression 1
        0x06, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,        // Photometric BlackIsZero
        0x11, 1, 4, 0, 1, 0, 0, 0, 198, 0, 0, 0,      // StripOffsets 198
        0x15, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,        // SamplesPerPixel 1
        0x16, 1, 4, 0, 1, 0, 0, 0, 50, 0, 0, 0,       // RowsPerStrip 50
        0x17, 1, 4, 0, 1, 0, 0, 0, 0x88, 0x13, 0, 0,  // StripByteCounts 5000
        0x1A, 1, 5, 0, 1, 0, 0, 0, 182, 0, 0, 0,      // XResolution at 182
        0x1B, 1, 5, 0, 1, 0, 0, 0, 190, 0, 0, 0,      // YResolution at 190
        0x28, 1, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,        // ResolutionUnit inch
        0x3D, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,        // Predictor 1
        0, 0, 0, 0,                                   // no further IFD
        44, 1, 0, 0, 1, 0, 0, 0, 200, 0, 0, 0, 1, 0, 0, 0,
    };
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 198), head);
    EXPECT_EQ(f[198], 1);
    EXPECT_EQ(f[5197], 50);
}

TEST(Writer, SeveralStripsLayout) {
    Dir d;
    std::vector<uint8_t> f = writeRows(d.file("b.tif"), 100, 50, 20, 8, 50);
    EXPECT_EQ(le32(f, 10 + 6 * 12 + 4), 3u);     // StripOffsets count
    EXPECT_EQ(le32(f, 10 + 6 * 12 + 8), 182u);   // its table
    EXPECT_EQ(le32(f, 10 + 9 * 12 + 8), 194u);   // the counts table
    EXPECT_EQ(le32(f, 10 + 10 * 12 + 8), 206u);  // XResolution
    EXPECT_EQ(le32(f, 10 + 11 * 12 + 8), 214u);  // YResolution
    EXPECT_EQ(le32(f, 182), 222u);
    EXPECT_EQ(le32(f, 186), 2222u);
    EXPECT_EQ(le32(f, 190), 4222u);
    EXPECT_EQ(le32(f, 194), 2000u);
    EXPECT_EQ(le32(f, 198), 2000u);
    EXPECT_EQ(le32(f, 202), 1000u);
    EXPECT_EQ(le32(f, 206), 300u);
    EXPECT_EQ(le32(f, 214), 200u);
    EXPECT_EQ(f.size(), 5222u);
    // An odd row length puts a pad byte before every odd strip offset.
    std::vector<uint8_t> g = writeRows(d.file("c.tif"), 7, 5, 1, 8, 5);
    for (int s = 0; s < 5; ++s) EXPECT_EQ(le32(g, 182 + 4 * s) % 2, 0u);
}

TEST(Writer, BilevelRowsAndMissingRows) {
    Dir d;
    std::vector<uint8_t> f = writeRows(d.file("bits.tif"), 10, 4, 4, 1, 4);
    EXPECT_EQ(le32(f, 10 + 9 * 12 + 8), 8u);  // 2 bytes per row
    std::vector<uint8_t> g = writeRows(d.file("short.tif"), 100, 50, 50, 8, 40);
    ASSERT_EQ(g.size(), 5198u);
    EXPECT_EQ(g[198 + 39 * 100], 40);
    for (size_t i = 198 + 40 * 100; i < g.size(); ++i) ASSERT_EQ(g[i], 0) << i;
}

TEST(Writer, LibtiffToolsAcceptOurFiles) {
    ASSERT_FALSE(magick().empty());
    Dir d;
    const std::string src = d.file("src.tif"), ours = d.file("ours.tif"), ref = d.file("ref.tif");
    ASSERT_EQ(std::system((magick() + " rose: -colorspace gray -depth 8 -compress none '" + src + "'").c_str()), 0);
    for (const char* program : {" \"%s\" file source ", " \"%s\" file source 8 tiff_out max_rows ",
                                " \"%s\" file source 127 threshold halftone "}) {
        SCOPED_TRACE(program);
        char text[300];
        std::snprintf(text, sizeof text, program, src.c_str());
        Outcome r = run(text, ours.c_str(), false);
        ASSERT_EQ(r.code, 0);
        int st = 0;
        std::string info = sh("tiffinfo '" + ours + "' 2>&1", &st);
        EXPECT_EQ(st, 0);
        // libtiff knows Predictor only for compressed pictures; the layout keeps the tag.
        const std::string predictorNote = "Warning, Unknown field with tag 317 (0x13d) encountered.";
        if (size_t at = info.find(predictorNote); at != std::string::npos) info.erase(at, predictorNote.size());
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        // The same rows as libtiff's own copy.
        ASSERT_EQ(std::system(("tiffcp -c none '" + ours + "' '" + ref + "'").c_str()), 0);
        std::string cmp = sh("tiffcmp '" + ours + "' '" + ref + "' 2>&1", &st);
        EXPECT_EQ(st, 0) << cmp;
        if (std::string(program).find("threshold") == std::string::npos) {
            EXPECT_EQ(magickGray(ours), magickGray(src));
        }
    }
}

// The written resolution is the source's, per inch, rounded: numerator / denominator, and
// from centimetres times 2.54.
TEST(Writer, ResolutionOfTheSourcePerInch) {
    struct Case {
        const char* name;
        uint32_t xNum, xDen, yNum, yDen;
        uint16_t unit;  // 0: no ResolutionUnit tag (inch)
        uint32_t wantX, wantY;
    };
    const Case cases[] = {
        {"72 dpi as 720000/10000", 720000, 10000, 720000, 10000, 2, 72, 72},
        {"28.34 px/cm", 2834, 100, 2834, 100, 3, 72, 72},
        {"118.11 px/cm", 11811, 100, 5906, 100, 3, 300, 150},
        {"whole numbers, no unit", 300, 1, 200, 1, 0, 300, 200},
        {"rounded", 2995, 10, 1, 3, 2, 300, 0},
    };
    Dir d;
    const std::string out = d.file("out.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec s;
        s.width = 4;
        s.height = 2;
        s.rowBytes.assign(8, 7);
        s.extra.push_back({282, 5, 1, {c.xNum, c.xDen}});
        s.extra.push_back({283, 5, 1, {c.yNum, c.yDen}});
        if (c.unit) s.extra.push_back({296, 3, 1, {c.unit}});
        serveBytes(buildTiff(s));
        Outcome r = run(" tiffprocs source ", out.c_str(), false);
        ASSERT_EQ(r.code, 0);
        std::vector<uint8_t> f = readFile(out);
        ASSERT_GE(f.size(), 198u);
        EXPECT_EQ(le32(f, 182), c.wantX);
        EXPECT_EQ(le32(f, 186), 1u);
        EXPECT_EQ(le32(f, 190), c.wantY);
        EXPECT_EQ(le32(f, 194), 1u);
        EXPECT_EQ(f[10 + 12 * 12 + 8], 2);  // ResolutionUnit inch
    }
}

// Pictures larger than the output buffer, in many strips and in one strip larger than it,
// from LZW strips with the predictor: the same rows as libtiff's copy.
TEST(Writer, LargePicturesThroughTheBuffer) {
    ASSERT_FALSE(magick().empty());
    Dir d;
    const std::string raw = d.file("raw.tif"), src = d.file("src.tif"), ours = d.file("ours.tif"), ref = d.file("ref.tif");
    ASSERT_EQ(std::system((magick() + " rose: -colorspace gray -resize 1501x1203! -depth 8 -compress none '" + raw + "'").c_str()), 0);
    ASSERT_EQ(std::system(("tiffcp -c lzw:2 -r 37 '" + raw + "' '" + src + "'").c_str()), 0);
    ASSERT_EQ(std::system(("tiffcp -c none '" + src + "' '" + ref + "'").c_str()), 0);
    for (const char* strips : {"", " 2000 tiff_out max_rows "}) {
        SCOPED_TRACE(strips);
        std::filesystem::remove(ours);
        Outcome r = run(" \"" + src + "\" file source" + strips, ours.c_str(), false);
        ASSERT_EQ(r.code, 0);
        int st = 0;
        std::string cmp = sh("tiffcmp '" + ours + "' '" + ref + "' 2>&1", &st);
        EXPECT_EQ(st, 0) << cmp;
        EXPECT_EQ(magickGray(ours), magickGray(raw));
        std::vector<uint8_t> f = readFile(ours);
        EXPECT_EQ(le32(f, 10 + 8 * 12 + 8), *strips ? 1203u : 5u);  // RowsPerStrip
    }
}

// A new name is written as it is and removed when the run fails; only an existing file is
// written beside it under a temporary name.
TEST(Writer, TemporaryFileOnlyWhenAFileIsReplaced) {
    Dir d;
    auto names = [&] {
        std::vector<std::string> n;
        for (auto& e : std::filesystem::directory_iterator(d.path)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    };
    const std::string fresh = d.file("new.tif"), old = d.file("old.tif");
    {
        ivr::TiffWriter t;
        ASSERT_EQ(t.open(fresh, 10, 2, 2, 300, 300, 2, 8, 1, 1), 0);
        EXPECT_EQ(names(), std::vector<std::string>{"new.tif"});
        EXPECT_EQ(t.finish(false), 0);
        EXPECT_TRUE(names().empty());
    }
    writeFile(old, {'O', 'L', 'D'});
    {
        ivr::TiffWriter t;
        ASSERT_EQ(t.open(old, 10, 2, 2, 300, 300, 2, 8, 1, 1), 0);
        ASSERT_EQ(names().size(), 2u);
        EXPECT_EQ(readFile(old), (std::vector<uint8_t>{'O', 'L', 'D'}));
        std::vector<uint8_t> row(10, 5);
        EXPECT_EQ(t.writeRow(row.data()), 0);
        EXPECT_EQ(t.finish(true), 0);
        EXPECT_EQ(names(), std::vector<std::string>{"old.tif"});
        EXPECT_EQ(readFile(old).size(), 218u);  // header, IFD, rationals, 2 rows
    }
    {
        // A writer dropped before it finishes leaves nothing of a new name.
        ivr::TiffWriter t;
        ASSERT_EQ(t.open(fresh, 10, 2, 2, 300, 300, 2, 8, 1, 1), 0);
    }
    EXPECT_EQ(names(), std::vector<std::string>{"old.tif"});
}

// A callback that stops after the first call.
int stopAtOnce(WORD, WORD, BYTE*, WORD) { return 0; }

TEST(Writer, FailedRunKeepsTheOldFile) {
    ASSERT_FALSE(magick().empty());
    Dir d;
    const std::string src = d.file("src.tif"), out = d.file("out.tif");
    ASSERT_EQ(std::system((magick() + " rose: -colorspace gray -depth 8 -compress none '" + src + "'").c_str()), 0);
    writeFile(out, {'O', 'L', 'D'});
    IpCloseSource();
    ASSERT_EQ(IpPrepare((" \"" + src + "\" file source ").c_str())->error, 0);
    EXPECT_EQ(IpExecute(out.c_str(), stopAtOnce), 53);
    EXPECT_EQ(readFile(out), (std::vector<uint8_t>{'O', 'L', 'D'}));
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(d.path)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 2);  // no temporary file left
    // A run that succeeds replaces it.
    Outcome r = run(" \"" + src + "\" file source ", out.c_str(), false);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(magickGray(out), magickGray(src));
    // A name longer than a token may be is refused, not cut.
    std::string longName = d.file(std::string(130, 'x') + ".tif");
    Outcome l = run(" \"" + src + "\" file source ", longName.c_str(), false);
    EXPECT_EQ(l.code, 201);
    EXPECT_FALSE(std::filesystem::exists(longName.substr(0, 119)));
}

}  // namespace
