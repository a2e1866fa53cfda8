// The buffered reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kq/fireader.h"
#include "tempdir.h"

namespace {

// Exercises the buffered reader on files written to a temporary directory: reading byte by byte,
// seeking, refilling and opening extra files by name. Opened ties a file to the reader built on it
// and closes them in reverse order, because the reader draws on the file. Expected values come
// from the bytes() pattern, so each byte read tells its offset.
struct Opened {
    IOFILE f = nullptr;
    FIREADER r = nullptr;
    Opened(const std::string& p) {
        IOOPEN(&f, IOTYPE_ANSIPATH, const_cast<char*>(p.c_str()), IOF_READ);
        r = FIRDCREATE(f);
    }
    ~Opened() {
        FIRDDESTROY(r);
        f->Close(f);
    }
};

// The period of 251 does not divide a power of two, so a read that is off by 256 or 1024 bytes
// gives a wrong value.
std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i % 251);
    return v;
}

TEST(Reader, EmptyFile) {
    TempDir t;
    Opened o(t.write("e", {}));
    EXPECT_EQ(FIRDGETC(o.r), -1);
}

TEST(Reader, SeeksInsideAndOutsideTheBuffer) {
    TempDir t;
    Opened o(t.write("f", bytes(5000)));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(FIRDGETC(o.r), i);
    ASSERT_EQ(FIRDSEEK(o.r, 100, 0), 0);
    EXPECT_EQ(FIRDTELL(o.r), 100u);
    EXPECT_EQ(o.r->bufferPosition, 0u);  // still the first block
    EXPECT_EQ(FIRDGETC(o.r), 100);
    ASSERT_EQ(FIRDSEEK(o.r, 3000, 0), 0);
    // A target outside the buffered block only empties the buffer; the next FIRDGETC fills it at
    // 3000, where the byte is 3000 % 251 = 239.
    EXPECT_EQ(o.r->bytesInBuffer, 0u);
    EXPECT_EQ(FIRDGETC(o.r), 3000 % 251);
    EXPECT_EQ(FIRDTELL(o.r), 3001u);
    ASSERT_EQ(FIRDSEEK(o.r, -1, 1), 0);
    EXPECT_EQ(FIRDGETC(o.r), 3000 % 251);
    EXPECT_EQ(FIRDSEEK(o.r, -5000, 1), -1);
}

TEST(Reader, FromTheEndAndPastIt) {
    TempDir t;
    Opened o(t.write("h", bytes(100)));
    ASSERT_EQ(FIRDSEEK(o.r, -7, 2), 0);
    EXPECT_EQ(FIRDTELL(o.r), 93u);
    EXPECT_EQ(FIRDGETC(o.r), 93);
    ASSERT_EQ(FIRDSEEK(o.r, 0, 0), 0);
    for (int i = 0; i < 100; ++i) FIRDGETC(o.r);
    EXPECT_EQ(FIRDGETC(o.r), -1);
    EXPECT_EQ(FIRDGETC(o.r), -1);
    // The two reads that answered -1 moved the position as well: 100 + 2 = 102.
    EXPECT_EQ(FIRDTELL(o.r), 102u);
}

TEST(Reader, RefillsWhereTheBufferEnded) {
    TempDir t;
    auto data = bytes(5000);
    Opened o(t.write("g", data));
    for (size_t i = 0; i < 2100; ++i) ASSERT_EQ(FIRDGETC(o.r), data[i]);
    // The file's own Seek takes the origin first, then the offset, the reverse of FIRDSEEK.
    o.f->Seek(o.f, 0, 10);  // someone moved the file: the next refill seeks back
    for (size_t i = 2100; i < 5000; ++i) ASSERT_EQ(FIRDGETC(o.r), data[i]) << i;
}

TEST(Reader, ExtraFilesOnlyBesideTheDocument) {
    TempDir t;
    t.write("EXTRA.DAT", {1, 2, 3});
    mkdir(t.file("DATA").c_str(), 0700);
    t.write("DATA/OTHER.DAT", {4});
    Opened o(t.write("DOC.BIN", bytes(10)));
    IOFILE x = FIRDOPENFILE(o.f, (t.path + "/DATA/EXTRA.DAT").c_str());
    ASSERT_FALSE(FIRD_FAILED(x));  // the name part, found beside the document
    char path[256];
    x->GetInfo(x, IOINFO_PATH, path);
    EXPECT_EQ(t.file("EXTRA.DAT"), path);
    FIRDCLOSEFILE(x);
    EXPECT_TRUE(FIRD_FAILED(FIRDOPENFILE(o.f, "C:\\DATA\\OTHER.DAT")));
    // This file exists at exactly this path, yet only OTHER.DAT beside DOC.BIN would be accepted.
    EXPECT_TRUE(FIRD_FAILED(FIRDOPENFILE(o.f, (t.path + "/DATA/OTHER.DAT").c_str())));
    EXPECT_TRUE(FIRD_FAILED(FIRDOPENFILE(o.f, "")));
    EXPECT_TRUE(FIRD_FAILED(FIRDOPENFILE(o.f, "..")));
    FIREADER extra = FIRDOPENREADER(o.r, "EXTRA.DAT");
    ASSERT_FALSE(FIRD_FAILED(extra));
    EXPECT_EQ(FIRDGETC(extra), 1);
    EXPECT_EQ(FIRDCLOSEREADER(extra), 0);
}

}  // namespace
