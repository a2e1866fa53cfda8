// TIFF reader: pictures made by ImageMagick and tiffcp read as ImageMagick reads them;
// fixtures built from the layout for the edge cases; damaged files give their error.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "fixture.h"
#include "lzw.h"
#include "tiffread.h"

using namespace ivrtest;

namespace {

// Looks for the programs in the directory named by PELLORA_BIN, and in the current directory when
// the variable is unset.
std::string bin(const char* name) {
    const char* dir = std::getenv("PELLORA_BIN");
    return std::string(dir ? dir : ".") + "/" + name;
}

// Rows of FILE through iprun (the host stream), as a PNG decoded by ImageMagick.
std::vector<uint8_t> throughIprun(const Dir& d, const std::string& tif) {
    std::string png = d.file("out.png");
    // The name is the same for each call on one Dir, so a picture left by the previous case has to
    // go first; otherwise a run that wrote nothing would be compared through the old PNG.
    std::filesystem::remove(png);
    int st = 0;
    std::string out = sh(bin("iprun") + " ' tiffprocs source ' --source '" + tif + "' --png '" + png + "'", &st);
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    // The picture is decoded even after a failed run, and the caller's comparison then reports it
    // too.
    EXPECT_EQ(st, 0) << out;
    return magickGray(png);
}

// Compares two decodings of the same file: the reader's rows, written as PNG by iprun, and
// ImageMagick's own. The cases vary byte order, depth, compression, predictor and strip height
// over one photograph, and use a flat picture where long LZW strings are wanted.
TEST(Reader, MadeByImageMagickAndTiffcp) {
    ASSERT_FALSE(magick().empty()) << "the real ImageMagick is needed";
    Dir d;
    const std::string im = magick();
    const std::string photo = d.file("photo.tif");
    // A gray photograph with some flat runs, 8 bits, uncompressed.
    ASSERT_EQ(std::system((im + " rose: -resize 300x200! -colorspace gray -depth 8 -compress none '" + photo + "'").c_str()), 0);
    const std::string flat = d.file("flat.tif");
    ASSERT_EQ(std::system((im + " -size 3000x40 xc:gray60 -depth 8 -compress none '" + flat + "'").c_str()), 0);
    struct Case {
        const char* name;
        std::string make;  // shell command writing $OUT
        std::string ref = {};  // the picture to compare with, when not $OUT itself
    };
    // Both names are quoted for the shell here, so the commands below can join them without
    // further quoting.
    const std::string P = "'" + photo + "'", F = "'" + flat + "'";
    const std::vector<Case> cases = {
        {"im little-endian 8-bit", im + " " + P + " -endian LSB -compress none $OUT", ""},
        {"im big-endian 8-bit", im + " " + P + " -endian MSB -compress none $OUT", ""},
        {"im big-endian 4-bit", im + " " + P + " -endian MSB -depth 4 -compress none $OUT", ""},
        {"im 4-bit LZW", im + " " + P + " -depth 4 -compress lzw $OUT", ""},
        {"im WhiteIsZero", im + " " + P + " -define tiff:photometric=min-is-white -compress none $OUT", ""},
        {"im LZW predictor", im + " " + P + " -compress lzw -define tiff:predictor=2 $OUT", ""},
        {"im LZW big-endian", im + " " + P + " -endian MSB -compress lzw $OUT", ""},
        {"im single rows", im + " " + P + " -define tiff:rows-per-strip=1 -compress none $OUT", ""},
        {"tiffcp one uncompressed strip", "tiffcp -c none -r 200 " + P + " $OUT", ""},
        {"tiffcp many strips", "tiffcp -c none -r 7 " + P + " $OUT", ""},
        {"tiffcp big-endian LZW", "tiffcp -B -c lzw -r 16 " + P + " $OUT", ""},
        {"tiffcp LZW predictor one strip", "tiffcp -c lzw:2 -r 200 " + P + " $OUT", ""},
        {"tiffcp LZW many strips", "tiffcp -c lzw -r 3 " + P + " $OUT", ""},
        // ImageMagick refuses to decode data compressed this far: compare with the source.
        {"tiffcp LZW long runs one strip", "tiffcp -c lzw -r 40 " + F + " $OUT", flat},
        {"tiffcp LZW predictor long runs", "tiffcp -c lzw:2 -r 40 " + F + " $OUT", flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = d.file("case.tif");
        std::string cmd = c.make;
        // Replaces the first $OUT only, so each command must name its output exactly once. A
        // command without it would make find return npos and replace throw.
        cmd.replace(cmd.find("$OUT"), 4, "'" + out + "'");
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<uint8_t> want = magickGray(c.ref.empty() ? out : c.ref);
        // An empty reference would equal an empty result, and the case would pass without
        // comparing a pixel.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(throughIprun(d, out), want);
    }
}

// Each case changes one thing in the base picture and states the gray bytes that must come out.
// Most leave the list empty, since an 8-bit BlackIsZero picture is delivered as it was stored.
TEST(Reader, EdgeCasesOfTheLayout) {
    // 25 rows of 7 pixels, 3 strips of 10 rows.
    TiffSpec s;
    s.width = 7;
    s.height = 25;
    s.rowsPerStrip = 10;
    // The 175 values are all different, because 7 has no factor in common with 256 and 175 is
    // below 256. A byte or row taken from the wrong place therefore cannot go unnoticed.
    for (uint32_t i = 0; i < s.width * s.height; ++i) s.rowBytes.push_back(uint8_t(i * 7));
    struct Case {
        const char* name;
        TiffSpec spec;
        std::vector<uint8_t> want;  // empty: the stored bytes
    };
    std::vector<Case> cases;
    cases.push_back({"little-endian", s, {}});
    TiffSpec big = s;
    big.big = true;
    cases.push_back({"big-endian twin", big, {}});
    TiffSpec noCounts = s;
    // Without the counts the strip sizes have to follow from the dimensions: 10 rows of 7 bytes
    // make 70 for the first two strips, but the last one holds 5 rows and so 35.
    noCounts.byteCounts = false;
    cases.push_back({"no StripByteCounts, last strip 5 rows", noCounts, {}});
    TiffSpec oneStrip = s;
    oneStrip.rowsPerStrip = 0;
    cases.push_back({"no RowsPerStrip: one strip", oneStrip, {}});
    TiffSpec zeroRps = s;
    zeroRps.rowsPerStrip = 0;
    // An extra entry is given as tag, type, count and values: here RowsPerStrip, a 32-bit integer,
    // one value, 0. The case before lacks the tag, this one has it with a useless value, and both
    // must read as one strip of 25 rows.
    zeroRps.extra.push_back({278, 4, 1, {0}});
    cases.push_back({"RowsPerStrip 0: one strip", zeroRps, {}});
    TiffSpec lzw = s;
    lzw.compression = 5;
    cases.push_back({"LZW", lzw, {}});
    TiffSpec noEoi = lzw;
    // The decoder has to stop because the strip is full, since no code tells it that the data
    // ends.
    noEoi.eoi = false;
    cases.push_back({"LZW without End of information", noEoi, {}});
    TiffSpec white = s;
    white.photometric = 0;
    std::vector<uint8_t> inv;
    // With WhiteIsZero a stored 0 is white, so the rows must come out as 255 - v: the stored 7
    // becomes 248.
    for (uint8_t v : s.rowBytes) inv.push_back(uint8_t(255 - v));
    cases.push_back({"WhiteIsZero inverted", white, inv});
    TiffSpec two;
    two.width = 5;
    two.height = 2;
    two.bits = 2;
    two.rowBytes = {0x1B, 0xC0, 0xE4, 0x00};  // 0 1 2 3 | 3 ; 3 2 1 0 | 0
    // Two bits hold 0 to 3, and 255 / 3 = 85 spreads them over the full range. A row of 5 pixels
    // takes 10 bits and so 2 bytes; the 6 bits left over in the second byte must not turn into
    // pixels.
    cases.push_back({"2-bit scaled by 85", two, {0, 85, 170, 255, 255, 255, 170, 85, 0, 0}});
    TiffSpec four;
    four.width = 3;
    four.height = 1;
    four.bits = 4;
    four.rowBytes = {0x0F, 0x80};
    // The nibbles are 0, 15 and 8, which times 17 give 0, 255 and 136. The low nibble of the
    // second byte is padding.
    cases.push_back({"4-bit odd width times 17", four, {0, 255, 136}});
    TiffSpec zeroRes = s;
    // XResolution as the rational 0/0. The rows must not suffer from it; what becomes of the
    // resolution itself is checked after the loop.
    zeroRes.extra.push_back({282, 5, 1, {0, 0}});
    cases.push_back({"zero resolution", zeroRes, {}});
    TiffSpec msbFirst = s;
    msbFirst.extra.push_back({266, 3, 1, {1}});
    cases.push_back({"FillOrder 1", msbFirst, {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveBytes(buildTiff(c.spec));
        Outcome r = run(" tiffprocs source ");
        ASSERT_EQ(r.code, 0);
        // An empty list falls back to the stored bytes. That holds only for cases whose pixels
        // need no scaling or inverting, so the others must give their own.
        EXPECT_EQ(pixels(r), c.want.empty() ? c.spec.rowBytes : c.want);
    }
    serveBytes(buildTiff(zeroRes));
    IpCloseSource();
    IpPrepare(" tiffprocs source ");
    const IPIMAGEINFO& info = *IpGetImageInfo(0);
    // 0/0 has no value, so the picture is reported with 300 over 1 in its place.
    EXPECT_EQ(info.xResNumerator, 300u);
    EXPECT_EQ(info.xResDenominator, 1u);
    IpShutdown();
}

TEST(Reader, RefusedLayoutsAndDamagedCounts) {
    TiffSpec s;
    s.width = 16;
    s.height = 4;
    s.rowBytes.assign(64, 9);
    // Works on a copy of the base spec, so a change made for one case cannot leak into the next.
    auto with = [&](std::function<void(TiffSpec&)> f) {
        TiffSpec t = s;
        f(t);
        return buildTiff(t);
    };
    std::vector<uint8_t> truncated = buildTiff(s);
    // The strip data ends the file, so dropping 10 bytes leaves the strip's offset and count
    // intact while its last 10 bytes are gone.
    truncated.resize(truncated.size() - 10);
    std::vector<uint8_t> ifdOutside = buildTiff(s);
    // Bytes 4 to 7 of the header hold the offset of the IFD, low byte first. Setting the lower two
    // makes it 0xFFF0, or 65520, far past the end of this small file.
    ifdOutside[4] = 0xF0;
    ifdOutside[5] = 0xFF;
    // An uncompressed strip whose byte count exceeds the strip (64 bytes): 65, and one more
    // byte in the file so that the strip still lies inside it.
    std::vector<uint8_t> overCount = buildTiff(s);
    // The entries start at 10, after 8 header bytes and the 2-byte entry count, and are 12 bytes
    // long each. Tag 0x0117, stored low byte first, is StripByteCounts, and its value lies 8 bytes
    // into the entry.
    for (size_t i = 10; i + 12 <= overCount.size(); i += 12)
        if (overCount[i] == 0x17 && overCount[i + 1] == 0x01) {
            // The count was 64, which fits in the low byte, so changing that byte alone makes it
            // 65.
            overCount[i + 8] = 65;
            break;
        }
    overCount.push_back(0);
    std::vector<uint8_t> notTiff = buildTiff(s);
    // Bytes 2 and 3 hold the number 42 that marks a classic TIFF.
    notTiff[2] = 43;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        WORD code;
    };
    // Where a case changes the depth it also resizes the pixel data to match: 16 pixels of 3 bits
    // are 6 bytes a row, 24 for the 4 rows. The depth is then the only thing to refuse. In the
    // case of the offsets, four strips of one row are stored while the added tag speaks of 2 rows
    // per strip, which would make only two.
    const std::vector<Case> cases = {
        {"1-bit LZW", with([](TiffSpec& t) { t.bits = 1; t.compression = 5; t.rowBytes.assign(8, 0); }), 4},
        {"palette", with([](TiffSpec& t) { t.photometric = 3; }), 4},
        {"16-bit", with([](TiffSpec& t) { t.bits = 16; t.rowBytes.assign(128, 0); }), 37},
        {"3-bit", with([](TiffSpec& t) { t.bits = 3; t.rowBytes.assign(24, 0); }), 4},
        {"two samples", with([](TiffSpec& t) { t.extra.push_back({277, 3, 1, {2}}); }), 4},
        {"tiled", with([](TiffSpec& t) { t.extra.push_back({322, 3, 1, {16}}); }), 4},
        {"bits least significant first", with([](TiffSpec& t) { t.extra.push_back({266, 3, 1, {2}}); }), 4},
        {"4-bit least significant first", with([](TiffSpec& t) { t.bits = 4; t.rowBytes.assign(32, 0x12); t.extra.push_back({266, 3, 1, {2}}); }), 4},
        {"width 0", with([](TiffSpec& t) { t.width = 0; }), 4},
        {"height beyond 16 bits", with([](TiffSpec& t) { t.extra.clear(); t.height = 70000; t.rowsPerStrip = 4; t.rowBytes.assign(70000 * 16, 0); }), 4},
        {"predictor 2 on 2 bits", with([](TiffSpec& t) { t.bits = 2; t.compression = 5; t.predictor = 2; t.rowBytes.assign(16, 0); }), 61},
        {"offsets not matching the strips", with([](TiffSpec& t) { t.rowsPerStrip = 1; t.extra.push_back({278, 4, 1, {2}}); }), 4},
        {"strip past the end", truncated, 4},
        {"IFD outside the file", ifdOutside, 4},
        {"byte count past the strip buffer", overCount, 4},
        {"not a TIFF", notTiff, 19},
        {"empty", {}, 203},
    };
    // Through a named file, whose size the reader knows; a host stream meets the same
    // damage as a short read.
    Dir d;
    const std::string path = d.file("case.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.bytes);
        Outcome r = run(" \"" + path + "\" file source ");
        EXPECT_EQ(r.code, c.code);
        serveBytes(c.bytes);
        Outcome h = run(" tiffprocs source ");
        // The host stream runs into the missing bytes only when it reads them, so the truncated
        // file and the IFD past the end give 203 here in place of 4. The two are recognised by
        // their contents, as the table holds copies; damage visible in the tags gives the same
        // code on both ways.
        EXPECT_EQ(h.code, c.code == 4 && (c.bytes == truncated || c.bytes == ifdOutside) ? 203 : c.code);
    }
    // A 1-bit picture is read but refused by IpPrepare.
    TiffSpec one = s;
    one.bits = 1;
    // 16 pixels of 1 bit are 2 bytes a row, 8 for the picture.
    one.rowBytes.assign(8, 0xF0);
    serveBytes(buildTiff(one));
    EXPECT_EQ(run(" tiffprocs source ").code, 36);
}

// Feeds the reader many malformed files and cut copies of them. Which error a file gives is left
// open; what is checked is that a success delivers as many rows as it reports.
TEST(Reader, CheckitTiffsShouldFailAndDamagedCopies) {
    const std::filesystem::path dir = "/usr/share/checkit_tiff/tiffs_should_fail";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << "checkit-tiff is needed";
    int files = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        // The directory may hold other things than files, and those are neither read nor counted.
        if (!f.is_regular_file()) continue;
        SCOPED_TRACE(f.path().string());
        ++files;
        // Each gives an error or its rows, never a crash or a hang.
        Outcome r = run(" \"" + f.path().string() + "\" file source ");
        if (r.code == 0) {
            EXPECT_EQ(r.rows.size(), r.result.rows);
        } else {
            // The failure must also stand in the result structure, not only in the code that run
            // returns.
            EXPECT_NE(r.result.error, 0);
        }
        // Truncated copies at several lengths.
        std::vector<uint8_t> bytes = readFile(f.path().string());
        // The lengths leave the header alone, half of the file, and all but its last byte. The
        // test for more than one byte keeps the subtraction from wrapping round on an empty file,
        // and min below keeps a cut of 8 inside a shorter one.
        for (size_t cut : {size_t(8), bytes.size() / 2, bytes.size() > 1 ? bytes.size() - 1 : 0}) {
            serveBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(std::min(cut, bytes.size()))));
            Outcome t = run(" tiffprocs source ");
            // A cut copy may still decode, for instance when the lost byte belongs to no strip, so
            // success is allowed as long as the row count agrees.
            if (t.code == 0) {
                EXPECT_EQ(t.rows.size(), t.result.rows);
            }
        }
    }
    // Without this an empty directory would pass, having tested nothing.
    EXPECT_GT(files, 20);
    // A tiled picture from tiffcp.
    ASSERT_FALSE(magick().empty());
    Dir d;
    std::string src = d.file("src.tif"), tiled = d.file("tiled.tif");
    ASSERT_EQ(std::system((magick() + " -size 64x64 gradient: -colorspace gray -depth 8 '" + src + "'").c_str()), 0);
    // Tiles of 16 x 16 pixels written by libtiff's own tool, so that the refusal is also seen on a
    // genuine tiled file and not only on a tag added to a strip layout.
    ASSERT_EQ(std::system(("tiffcp -t -w 16 -l 16 '" + src + "' '" + tiled + "'").c_str()), 0);
    EXPECT_EQ(run(" \"" + tiled + "\" file source ").code, 4);
}

// Takes one strip through both ways of decoding: as a whole when the reader may hold it, and row
// by row when its block is limited to 65536 bytes. Rows are then asked for out of order, as the
// LZW state can only move forward.
TEST(Reader, LzwStringsAndStores) {
    // A constant strip of 300000 bytes: strings far beyond 251 bytes and a store far beyond
    // 63479; decoded whole-block and row by row.
    Dir d;
    ASSERT_FALSE(magick().empty());
    std::string flat = d.file("flat.tif"), lzw = d.file("lzw.tif");
    ASSERT_EQ(std::system((magick() + " -size 1000x300 xc:gray40 -depth 8 -compress none '" + flat + "'").c_str()), 0);
    // With -r 300 the whole picture becomes a single strip, so no new strip resets the decoder on
    // the way.
    ASSERT_EQ(std::system(("tiffcp -c lzw -r 300 '" + flat + "' '" + lzw + "'").c_str()), 0);
    Outcome r = run(" \"" + lzw + "\" file source ");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(pixels(r), magickGray(flat));
    // Rows asked out of order in a strip decoded row by row: earlier rows restart the strip.
    ivr::TiffReader reader;
    // A byte source over a vector, so the test can open a TiffReader directly and choose its
    // limits itself.
    struct FileBytes : ivr::ByteSource {
        std::vector<uint8_t> b;
        size_t pos = 0;
        // An offset equal to the size is accepted, as nothing has been read yet. One beyond it is
        // refused but still stored, so a following read of any bytes fails too.
        bool seek(uint64_t o) override { pos = size_t(o); return o <= b.size(); }
        bool read(void* p, size_t n) override {
            // A read is all or nothing: when fewer than n bytes are left, nothing is copied and
            // the position stays.
            if (pos + n > b.size()) return false;
            std::memcpy(p, b.data() + pos, n);
            pos += n;
            return true;
        }
        uint64_t size() const override { return b.size(); }
    };
    // A picture whose rows differ, in one strip of 300 rows.
    std::string grad = d.file("grad.tif"), glzw = d.file("glzw.tif");
    ASSERT_EQ(std::system((magick() + " -size 1000x300 gradient: -colorspace gray -depth 8 -compress none '" + grad + "'").c_str()), 0);
    ASSERT_EQ(std::system(("tiffcp -c lzw:2 -r 300 '" + grad + "' '" + glzw + "'").c_str()), 0);
    // The constant strip row by row too, in a block too small for it.
    {
        ivr::TiffReader small;
        auto bytes = std::make_unique<FileBytes>();
        bytes->b = readFile(lzw);
        // The reader takes over the byte source. The last argument of 65536 is well below the
        // strip's 300000 bytes, which forces decoding row by row.
        ASSERT_EQ(small.open(std::move(bytes), ivr::TiffReader::kCacheLimit, 65536), 0);
        std::vector<uint8_t> want = magickGray(flat);
        // The final 3 lies behind 299, so the strip has to be started again and decoded up to that
        // row.
        for (DWORD y : {0u, 1u, 150u, 299u, 3u}) {
            const uint8_t* row;
            ASSERT_EQ(small.row(y, &row), 0);
            EXPECT_EQ(std::vector<uint8_t>(row, row + 1000), std::vector<uint8_t>(want.begin() + y * 1000, want.begin() + (y + 1) * 1000));
        }
    }
    auto src = std::make_unique<FileBytes>();
    src->b = readFile(glzw);
    ASSERT_EQ(reader.open(std::move(src), ivr::TiffReader::kCacheLimit, 65536), 0);
    std::vector<uint8_t> want = magickGray(grad);
    // A constant picture cannot show that a wrong row was returned; the gradient can. The order
    // goes back twice, from 250 to 10 and from 299 to 0, and between these skips forward over rows
    // nobody asked for, which still have to be decoded.
    for (DWORD y : {250u, 10u, 299u, 0u, 11u}) {
        const uint8_t* row;
        ASSERT_EQ(reader.row(y, &row), 0);
        EXPECT_EQ(std::vector<uint8_t>(row, row + 1000), std::vector<uint8_t>(want.begin() + y * 1000, want.begin() + (y + 1) * 1000))
            << "row " << y;
    }
}

// Feeds hand-made code streams straight to the decoder, without a TIFF around them. A stream
// counts as good only when decode fills the expected length and finish then agrees that the strip
// ends there.
TEST(Reader, LzwDecoderRules) {
    auto decode = [](const std::vector<uint8_t>& codes, size_t n, std::vector<uint8_t>* out) {
        ivr::LzwDecoder dec;
        size_t fed = 0;
        // Hands out at most max bytes a time and returns 0 once the codes are used up, which is
        // how the decoder learns of the end of its input.
        dec.start([&](uint8_t* b, size_t max) -> long {
            size_t k = std::min(max, codes.size() - fed);
            std::memcpy(b, codes.data() + fed, k);
            fed += k;
            return long(k);
        });
        out->assign(n, 0);
        return dec.decode(out->data(), n) && dec.finish();
    };
    std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    std::vector<uint8_t> out;
    std::vector<uint8_t> codes = lzwLiterals(data.data(), data.size(), true);
    EXPECT_TRUE(decode(codes, 5, &out));
    EXPECT_EQ(out, data);
    // Bytes after End of information are ignored.
    std::vector<uint8_t> trailing = codes;
    trailing.insert(trailing.end(), {0xFF, 0x12, 0x34});
    EXPECT_TRUE(decode(trailing, 5, &out));
    // More output than expected, or less, is corrupt.
    EXPECT_FALSE(decode(codes, 4, &out));
    EXPECT_FALSE(decode(codes, 6, &out));
    // A code beyond the next free one is corrupt.
    std::vector<uint8_t> bad = {0x80, 0x00, 0x70, 0x00};  // Clear, 1, then code 384
    // Read as 9-bit codes the bytes are 256, 1 and 384. After a Clear the first new string gets
    // number 258, so 384 names a string that cannot exist yet.
    EXPECT_FALSE(decode(bad, 3, &out));
}

// A strip decoded whole (each string copied from the strip) gives what the streaming decoder
// gives, success and bytes, on real LZW data and on damaged copies of it.
TEST(Reader, LzwWholeStripsAgreeWithTheStreamingDecoder) {
    auto feed = [](ivr::LzwDecoder& dec, const std::vector<uint8_t>& codes) {
        // The callback is kept by the decoder after this lambda returns, so its position lives in
        // a shared pointer. The codes are captured by reference and have to outlive the decoding.
        auto fed = std::make_shared<size_t>(0);
        dec.start([&codes, fed](uint8_t* b, size_t max) -> long {
            size_t k = std::min(max, codes.size() - *fed);
            std::memcpy(b, codes.data() + *fed, k);
            *fed += k;
            return long(k);
        });
    };
    auto streaming = [&](const std::vector<uint8_t>& codes, size_t n, std::vector<uint8_t>* out) {
        ivr::LzwDecoder dec;
        feed(dec, codes);
        out->assign(n, 0);
        return dec.decode(out->data(), n) && dec.finish();
    };
    auto whole = [&](const std::vector<uint8_t>& codes, size_t n, std::vector<uint8_t>* out) {
        ivr::LzwDecoder dec;
        feed(dec, codes);
        // decodeStrip needs kSlack bytes of room behind the strip. They are no part of the result,
        // so only the first n bytes are handed back.
        std::vector<uint8_t> b(n + ivr::LzwDecoder::kSlack, 0);
        bool ok = dec.decodeStrip(b.data(), n);
        out->assign(b.begin(), b.begin() + ptrdiff_t(n));
        return ok;
    };
    // A fixed seed makes a failing mutation come back on the next run. All random data draws on
    // this one sequence, so an added draw changes everything after it.
    uint32_t seed = 12345;
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // use.
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    struct Data {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Data> data(4);
    data[0].name = "noise";
    for (int i = 0; i < 30000; ++i) data[0].bytes.push_back(uint8_t(rnd()));
    data[1].name = "long runs";
    data[1].bytes.assign(70000, 200);
    // A 3 every 9000 bytes breaks the runs, so that long strings end and start again at places
    // that do not fall on a regular string length.
    for (size_t i = 0; i < data[1].bytes.size(); i += 9000) data[1].bytes[i] = 3;
    data[2].name = "few values";
    for (int i = 0; i < 50000; ++i) data[2].bytes.push_back(uint8_t(rnd() % 3 * 100));
    data[3].name = "one byte";
    data[3].bytes = {42};
    for (const Data& d : data) {
        SCOPED_TRACE(d.name);
        const std::vector<uint8_t> codes = lzwEncode(d.bytes.data(), d.bytes.size());
        std::vector<uint8_t> a, b;
        ASSERT_TRUE(whole(codes, d.bytes.size(), &a));
        EXPECT_EQ(a, d.bytes);
        // One byte too few or too many must fail in both decoders. For the one-byte data the
        // shorter length is 0, so even an empty strip must not accept a stream that holds a byte.
        for (size_t n : {d.bytes.size() - 1, d.bytes.size() + 1}) {
            EXPECT_FALSE(whole(codes, n, &a));
            EXPECT_FALSE(streaming(codes, n, &b));
        }
        for (int k = 0; k < 300; ++k) {
            std::vector<uint8_t> bad = codes;
            switch (k % 3) {
            // The value XORed in is 1 to 255 and never 0, so the byte is sure to change.
            case 0: bad[rnd() % bad.size()] ^= uint8_t(1 + rnd() % 255); break;
            // The new length is at least one below the old and may be 0, which also tests a stream
            // with no codes.
            case 1: bad.resize(rnd() % bad.size()); break;
            // One more byte moves all later codes by 8 bits, which puts the 9 to 12 bit codes
            // behind it out of step.
            default: bad.insert(bad.begin() + ptrdiff_t(rnd() % bad.size()), uint8_t(rnd())); break;
            }
            bool okA = whole(bad, d.bytes.size(), &a), okB = streaming(bad, d.bytes.size(), &b);
            ASSERT_EQ(okA, okB) << "mutation " << k;
            // Damaged data may still decode to some picture, and then both must give the same one.
            // After a failure the two may have stopped at different places, so their output is not
            // compared.
            if (okA) {
                ASSERT_EQ(a, b) << "mutation " << k;
            }
        }
    }
    // Clear codes: two in a row inside a strip are corrupt, after its last byte they are not.
    const std::vector<uint8_t> clearClear = {0x80, 0x40, 0x20, 0x08, 0x00};  // Clear Clear 1 ...
    std::vector<uint8_t> a, b;
    // Only the agreement of the two verdicts is tested here, not which verdict it is.
    EXPECT_EQ(whole(clearClear, 1, &a), streaming(clearClear, 1, &b));
    // The writer of these tests is what libtiff reads too.
    Dir d;
    TiffSpec s;
    s.width = 300;
    s.height = 100;
    s.compression = 5;
    s.lzwStrings = true;
    s.rowsPerStrip = 30;
    // The left half of each row is constant and the right half random among 0 to 3, so long
    // strings and short ones alternate within a strip. With 30 rows per strip the last strip has
    // 10.
    for (uint32_t i = 0; i < s.width * s.height; ++i) s.rowBytes.push_back(uint8_t(i % 300 < 150 ? 7 : rnd() % 4));
    writeFile(d.file("ours.tif"), buildTiff(s));
    ASSERT_EQ(std::system(("tiffcp -c none '" + d.file("ours.tif") + "' '" + d.file("plain.tif") + "'").c_str()), 0);
    EXPECT_EQ(magickGray(d.file("plain.tif")), s.rowBytes);
    serveBytes(buildTiff(s));
    Outcome r = run(" tiffprocs source ");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(pixels(r), s.rowBytes);
}

}  // namespace
