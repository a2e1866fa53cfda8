// The command language: tokens, quotes, comments, macros, CMD, keywords and the sticky
// error with its codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine.h"
#include "fixture.h"

using namespace ivrtest;

namespace {

// A 20 x 10 gray picture, pixel (x, y) = 10 y + x, served through the host stream.
std::vector<uint8_t> picture(uint32_t w = 20, uint32_t h = 10, uint16_t bits = 8) {
    TiffSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    for (uint32_t y = 0; y < h; ++y)
        for (size_t x = 0; x < rowLength(w, bits); ++x) s.rowBytes.push_back(uint8_t(10 * y + x));
    return buildTiff(s);
}

IPRESULT prepared(const std::string& program) {
    serveBytes(picture());
    IpCloseSource();
    IPRESULT r = *IpPrepare((" tiffprocs source " + program).c_str());
    IpShutdown();
    return r;
}

TEST(Language, TokensQuotesAndComments) {
    struct Case {
        const char* program;
        WORD width, rows;
    };
    const Case cases[] = {
        {"1 2 3 4 crop", 3, 4},               // words in program order
        {"9 1 2 3 4 crop", 3, 4},             // the word before is dropped
        {"1 \"\" 2 3 4 crop", 3, 4},          // two quotes push nothing
        {"1 [ 7 8 ] 2 3 4 crop", 3, 4},       // a comment is skipped
        {"1,2\t3\r\n4 CROP", 3, 4},           // all separators; any case
        {"1 2 3 4 cRoP", 3, 4},
        {"1 2 3 4 crop1", 20, 10},            // not a keyword: a word
        {"1 2 3 \"4 crop", 20, 10},           // an open quote takes the rest as one word
        {"\"1\" \"2\" \"3\" \"4\" crop", 3, 4},
        {"1 2 3 4 [ unclosed comment crop", 20, 10},
        {"\x01\x02 1 2 3 4 crop", 3, 4},      // a token of no visible character is ignored
        {"0 0 100 100 crop", 20, 10},         // cut to the picture
        {"30 40 0 0 crop", 1, 1},             // x, y beyond: 0; sizes below 1: 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        IPRESULT r = prepared(c.program);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.rows, c.rows);
    }
}

TEST(Language, Macros) {
    // Kept across programs; the first definition wins; a body is pushed each time it is used.
    EXPECT_EQ(prepared("mthree { 3 } mfour { 4 } 0 0 mthree mfour crop").width, 3);
    EXPECT_EQ(prepared("0 0 mthree mthree crop").rows, 3);
    // A macro's name is itself looked up: this defines "3", not mthree again.
    EXPECT_EQ(prepared("mthree { 5 } 0 0 mthree mthree crop").width, 5);
    // A name of 150 characters is kept as its first 119.
    std::string name(150, 'q');
    EXPECT_EQ(prepared(name + " { 0 0 6 6 crop } " + name.substr(0, 119)).width, 6);
    EXPECT_EQ(prepared("{ 1 }").error, 46);
    EXPECT_EQ(prepared("mopen { 1 2").error, 44);
    // A macro that uses itself runs out of room instead of growing without end.
    EXPECT_EQ(prepared("mself { 1 mself } mself").error, 26);
    ivr::lib().macros.clear();  // the other tests start without them
}

TEST(Language, Cmd) {
    Dir d;
    const std::string inc = d.file("inc.txt"), big = d.file("big.txt"), fifo = d.file("fifo");
    writeFile(inc, std::vector<uint8_t>{'0', ' ', '0', ' ', '4', ' ', '4', ' ', 'c', 'r', 'o', 'p'});
    writeFile(big, std::vector<uint8_t>(40000, ' '));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string program;
        WORD error, width;
    };
    const std::vector<Case> cases = {
        {"\"" + inc + "\" cmd", 0, 4},
        {"CON cmd 0 0 5 5 crop", 0, 5},
        {"cOn cmd", 0, 20},
        {"\"" + big + "\" cmd", 12, 0},
        {"\"" + d.file("missing") + "\" cmd", 202, 0},
        {"\"" + d.path + "\" cmd", 202, 0},  // a directory
        {"\"" + fifo + "\" cmd", 202, 0},    // only regular files, never a wait on a pipe
        {"\"" + d.file(std::string(130, 'n')) + "\" cmd", 202, 0},
        {"cmd", 27, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        IPRESULT r = prepared(c.program);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.width, c.width);
    }
}

TEST(Language, ErrorCodes) {
    struct Case {
        const char* program;
        WORD error;
    };
    const Case cases[] = {
        {"1 2 3 crop", 27},
        {"crop_output", 27},
        {"7 resize", 27},
        {"0 0 resize", 47},
        {"1 max_rows", 27},
        {"1 rows max_rows", 27},
        {"nothing halftone", 27},
        {"nothing lookup", 27},
        {"tiff", 27},
        {"debug", 27},
        {"1 1 1 1 1 1 1 1 1.0 1 8 1 convolve", 6},
        {"1.0 1 0 3 convolve", 6},
        {"1 2 3 2 correction", 7},
        {"66 correction", 38},
        {"0 5 255 5 2 correction", 38},  // equal end levels
        {"0 0 255 5 linear lookup", 35},
        {"64 linear lookup", 42},
        {"127 threshold halftone 0 255 255 0 1 linear lookup", 57},
        {"1 2 3 2 2 1 2 screen halftone", 27},      // fewer words than the matrix
        {"0 1 3 2 2 2 1 3 screen halftone", 27},    // factor neither 1 nor the cell size
        {"0 0 2 1 1 screen halftone", 27},          // no columns
        {"1 2 0 0 255 1 2 polynomial lookup", 27},
        {"0 0 0 0 255 100 1 polynomial lookup", 27},  // p(x1) = ymin
        {"0 0 1 1 crop 1 1 1 1 1 1 1 1 1 1.0 9 3 3 convolve", 62},
        {"0 0 1000 7 resize", 0},
        {"1 resize 0 0 4 4 crop", 27},
    };
    // A side output's name cut at the token limit is refused, never written cut.
    Dir d;
    const std::string longName = d.file(std::string(130, 's') + ".tif");
    EXPECT_EQ(prepared("\"" + longName + "\" tiff").error, 201);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        IPRESULT r = prepared(c.program);
        EXPECT_EQ(r.error, c.error);
        if (r.error) {
            EXPECT_EQ(r.width, 0);
            EXPECT_EQ(r.rows, 0);
            EXPECT_EQ(r.stride, 0);
            EXPECT_EQ(r.rowsPerCallback, 0);
        }
    }
    // The sticky code stays until the next IpPrepare.
    serveBytes(picture());
    IpCloseSource();
    EXPECT_EQ(IpPrepare(" tiffprocs source 1 2 crop ")->error, 27);
    EXPECT_EQ(IpExecute(nullptr, nullptr), 27);
    DWORD bins[256];
    EXPECT_EQ(IpGetHistogram(bins), 27);
    // Nothing prepared, no program run.
    EXPECT_EQ(IpPrepare(" tiffprocs source ")->error, 0);
    EXPECT_EQ(IpExecute(nullptr, nullptr), 0);
    EXPECT_EQ(IpExecute(nullptr, nullptr), 51);
    EXPECT_EQ(IpGetHistogram(bins), 52);
}

TEST(Language, SourcesAndStreams) {
    Dir d;
    const std::string file = d.file("pic.tif");
    writeFile(file, picture(12, 3));
    // FILE, then the same FILE again is not reopened; TIFFPROCS and FILTERPROCS read the host
    // stream.
    IPRESULT r = prepared("\"" + file + "\" file source");
    EXPECT_EQ(r.width, 12);
    serveBytes(picture(7, 2));
    IpCloseSource();
    EXPECT_EQ(IpPrepare(" filterprocs source ")->width, 7);
    IpShutdown();
    EXPECT_EQ(prepared("\"" + d.path + "\" file source").error, 202);
    EXPECT_EQ(prepared("\"" + d.file(std::string(125, 'f')) + "\" file source").error, 202);
    // A host stream that does not open.
    static const IPSTREAMPROCS none = {[](VLONG) -> LONG { return -1; }, nullptr, nullptr, nullptr, nullptr, nullptr};
    IpSetStreamProcs(&none, 0);
    IpCloseSource();
    EXPECT_EQ(IpPrepare(" tiffprocs source ")->error, 10);
    IpShutdown();
    // Image information, per inch for a centimetre unit.
    TiffSpec s;
    s.width = 4;
    s.height = 2;
    s.rowBytes.assign(8, 0);
    s.extra = {{282, 5, 1, {118, 1}}, {283, 5, 1, {59, 1}}, {296, 3, 1, {3}}};
    serveBytes(buildTiff(s));
    IpCloseSource();
    ASSERT_EQ(IpPrepare(" tiffprocs source ")->error, 0);
    const IPIMAGEINFO& info = *IpGetImageInfo(0);
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.bitsPerSample, 8);
    EXPECT_EQ(info.xResNumerator, 118u * 254);
    EXPECT_EQ(info.xResDenominator, 100u);
    EXPECT_EQ(info.yResNumerator, 59u * 254);
    IpShutdown();
}

}  // namespace
