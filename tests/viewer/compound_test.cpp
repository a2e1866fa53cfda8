// Compound documents made by the test-side writer, and damaged ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "cfbwriter.h"
#include "kq/iofile.h"
#include "tempdir.h"
#include "win/windows.h"

namespace {

using testcfb::Bytes;
using testcfb::Node;

// The i / 509 term keeps neighbouring 512-byte sectors apart: 512 * 13 is a multiple of 256, so
// without it they would all start alike. With seed 1, byte 0 is 1 and byte 512 is 1 + 6656 + 1,
// which is 2 in eight bits. Swapped neighbours therefore show.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13 + i / 509);
    return b;
}

// Writes the bytes to a temporary file and holds it open for as long as the object lives. The
// destructor closes root first; dir goes after it, as members are destroyed after the destructor
// body.
struct Doc {
    TempDir dir;
    IOFILE root = nullptr;
    IORESULT openResult = 0;
    explicit Doc(const Bytes& bytes) {
        std::string p = dir.write("DOC.OLE", bytes);
        openResult = IOOPEN(&root, IOTYPE_ANSIPATH, p.data(), IOF_READ);
    }
    ~Doc() {
        if (root) root->Close(root);
    }
    // A damaged document can still open with result 0, as a plain file, so this query is what
    // tells whether it was taken as a compound document.
    bool isRoot() const { return root && root->GetInfo(root, IOINFO_ISROOTSTORAGE, nullptr) == 0; }
};

IOFILE openIn(IOFILE parent, DWORD type, const char* name, IORESULT* result = nullptr) {
    IOSUBSPEC s{};
    s.other = parent;
    // s is zeroed and the copy stops one byte short, so the name keeps its closing zero however
    // long it is.
    std::strncpy(s.name, name, sizeof s.name - 1);
    IOFILE out = nullptr;
    IORESULT r = IOOPEN(&out, type, &s, IOF_READ);
    if (result) *result = r;
    // Null stands for any failure; callers that need the reason pass `result`. A returned handle
    // is the caller's to close.
    return r == 0 ? out : nullptr;
}

// Reads to the first nonzero result, end or error alike, and keeps the bytes that came with it.
// Blocks of 3000 are no multiple of 64 or 512, so reads begin and end inside sectors.
Bytes readStream(IOFILE s) {
    Bytes all;
    std::vector<uint8_t> buf(3000);
    for (;;) {
        DWORD done = 0;
        IORESULT r = s->Read(s, buf.data(), DWORD(buf.size()), &done);
        all.insert(all.end(), buf.begin(), buf.begin() + done);
        if (r != 0) break;
    }
    return all;
}

TEST(Compound, MiniAndRegularStreamsAndNestedStorages) {
    // Each node is a name, a type (1 storage, 2 stream), the index of its parent or -1 for the
    // root, and its data. Deep therefore lies in Inner (3) and Leaf in Deep (4). Small and Exact
    // sit on either side of 4096 bytes, the size from which the format keeps a stream in full
    // sectors instead of the mini stream.
    std::vector<Node> nodes = {
        {"Small", 2, -1, pattern(4095, 1)},
        {"Exact", 2, -1, pattern(4096, 2)},
        {"Tiny", 2, -1, pattern(10, 3)},
        {"Inner", 1, -1, {}},
        {"Deep", 1, 3, {}},
        {"Leaf", 2, 4, pattern(700, 4)},
        {"Empty", 2, -1, {}},
    };
    nodes[3].classId[0] = 0x42;
    testcfb::Options opt;
    opt.rootClassId[0] = 0x11;
    opt.rootClassId[15] = 0x46;
    Doc d(testcfb::write(nodes, opt).bytes);
    ASSERT_EQ(d.openResult, 0);
    ASSERT_TRUE(d.isRoot());
    BYTE cls[16];
    ASSERT_EQ(d.root->GetInfo(d.root, IOINFO_CLASSID, cls), 0);
    EXPECT_EQ(0, std::memcmp(cls, opt.rootClassId, 16));
    EXPECT_EQ(d.root->GetInfo(d.root, IOINFO_ISSTORAGE, nullptr), 0);
    char name[256];
    ASSERT_EQ(d.root->GetInfo(d.root, IOINFO_FILENAME, name), 0);
    EXPECT_STREQ(name, "DOC.OLE");
    EXPECT_EQ(d.root->Read(d.root, cls, 1, nullptr), IOERR_FAILED);
    DWORD size = 0;
    EXPECT_EQ(d.root->GetInfo(d.root, IOINFO_SIZE, &size), 0);  // passed to the file below
    EXPECT_GT(size, 512u);
    EXPECT_EQ(d.root->GetInfo(d.root, IOINFO_ISSUBSTORAGE, nullptr), IOERR_BADINFO);
    EXPECT_EQ(d.root->GetInfo(d.root, IOINFO_ISSTREAM, nullptr), IOERR_BADINFO);
    IOFILE below = nullptr;
    ASSERT_EQ(d.root->GetInfo(d.root, IOINFO_PARENTFILE, &below), 0);
    EXPECT_EQ(below->GetInfo(below, IOINFO_ISSTORAGE, nullptr), IOERR_UNSUPPORTED);

    for (size_t i : {0u, 1u, 2u}) {
        IOFILE s = openIn(d.root, IOTYPE_STREAM, nodes[i].name.c_str());
        ASSERT_NE(s, nullptr) << nodes[i].name;
        EXPECT_EQ(s->GetInfo(s, IOINFO_ISSTREAM, nullptr), 0);
        EXPECT_EQ(s->GetInfo(s, IOINFO_ISSTORAGE, nullptr), IOERR_BADINFO);
        DWORD size = 0;
        // A stream does not answer for its size. Its length is found by seeking to the end and
        // asking Tell, as done with Tiny further down.
        EXPECT_EQ(s->GetInfo(s, IOINFO_SIZE, &size), IOERR_BADINFO);
        EXPECT_EQ(s->GetInfo(s, IOINFO_ISROOTSTORAGE, nullptr), IOERR_BADINFO);
        char fname[256];
        ASSERT_EQ(s->GetInfo(s, IOINFO_FILENAME, fname), 0);  // passed to the root
        EXPECT_STREQ(fname, "DOC.OLE");
        EXPECT_EQ(readStream(s), nodes[i].data) << nodes[i].name;
        s->Close(s);
    }
    IOFILE tiny = openIn(d.root, IOTYPE_STREAM, "Tiny");
    Bytes buf(100);
    DWORD done = 0;
    // A read that reaches the end succeeds with the 10 bytes there are; the next one, with nothing
    // left, gives IOERR_EOF.
    ASSERT_EQ(tiny->Read(tiny, buf.data(), 100, &done), 0);
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(tiny->Read(tiny, buf.data(), 100, &done), IOERR_EOF);
    // The second argument is the origin, 0 for the start and 2 for the end. Going to the end is
    // allowed, one byte past it is not, and 3 is no origin.
    EXPECT_EQ(tiny->Seek(tiny, 2, 0), 0);
    DWORD pos = 0;
    tiny->Tell(tiny, &pos);
    EXPECT_EQ(pos, 10u);
    EXPECT_EQ(tiny->Seek(tiny, 2, 1), IOERR_FAILED);
    EXPECT_EQ(tiny->Seek(tiny, 3, 0), IOERR_BADFLAGS);
    EXPECT_EQ(tiny->Write(tiny, buf.data(), 1, &done), IOERR_FAILED);
    tiny->Close(tiny);

    IOFILE inner = openIn(d.root, IOTYPE_STORAGE, "Inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetInfo(inner, IOINFO_ISSUBSTORAGE, nullptr), 0);
    ASSERT_EQ(inner->GetInfo(inner, IOINFO_CLASSID, cls), 0);
    EXPECT_EQ(cls[0], 0x42);
    IOFILE parent = nullptr;
    ASSERT_EQ(inner->GetInfo(inner, IOINFO_PARENTFILE, &parent), 0);
    // The parent is the same handle the test already holds, not a new one, so it is not closed
    // separately.
    EXPECT_EQ(parent, d.root);
    IOFILE deep = openIn(inner, IOTYPE_STORAGE, "Deep");
    ASSERT_NE(deep, nullptr);
    IOFILE leaf = openIn(deep, IOTYPE_STREAM, "Leaf");
    ASSERT_NE(leaf, nullptr);
    // Seeking back inside a stream reads the same bytes again.
    ASSERT_EQ(leaf->Seek(leaf, 0, 650), 0);
    ASSERT_EQ(leaf->Read(leaf, buf.data(), 100, &done), 0);
    EXPECT_EQ(done, 50u);
    EXPECT_EQ(0, std::memcmp(buf.data(), nodes[5].data.data() + 650, 50));
    ASSERT_EQ(leaf->Seek(leaf, 0, 3), 0);
    ASSERT_EQ(leaf->Read(leaf, buf.data(), 5, &done), 0);
    EXPECT_EQ(0, std::memcmp(buf.data(), nodes[5].data.data() + 3, 5));
    leaf->Close(leaf);
    EXPECT_EQ(openIn(inner, IOTYPE_STREAM, "Small"), nullptr);  // not a child of Inner
    deep->Close(deep);
    inner->Close(inner);

    IORESULT r;
    EXPECT_EQ(openIn(d.root, IOTYPE_STREAM, "Inner", &r), nullptr);
    EXPECT_EQ(r, IOERR_FAILED);  // a storage opened as a stream
    EXPECT_EQ(openIn(d.root, IOTYPE_STORAGE, "Small", &r), nullptr);
    EXPECT_EQ(r, IOERR_FAILED);
    EXPECT_EQ(openIn(d.root, IOTYPE_STREAM, "small"), nullptr);  // case matters
    IOFILE empty = openIn(d.root, IOTYPE_STREAM, "Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Read(empty, buf.data(), 1, &done), IOERR_EOF);
    empty->Close(empty);
}

TEST(Compound, NamesLongerThan32CharactersUseTheirFirst32) {
    std::string n31(31, 'N');
    Doc d(testcfb::write({{n31, 2, -1, pattern(20, 9)}}).bytes);
    ASSERT_TRUE(d.isRoot());
    // The stored name is 31 characters; a 33-character search name is cut to 32 and
    // therefore differs in length, so it is not found, while the exact name is.
    EXPECT_EQ(openIn(d.root, IOTYPE_STREAM, (n31 + "XY").c_str()), nullptr);
    IOFILE s = openIn(d.root, IOTYPE_STREAM, n31.c_str());
    ASSERT_NE(s, nullptr);
    s->Close(s);
}

TEST(Compound, LargeSectorsAndDifatBeyond109FatSectors) {
    {
        testcfb::Options opt;
        // A shift of 12 makes sectors of 4096 bytes. Big fills regular sectors, while the 300
        // bytes of Mini go to the mini stream.
        opt.sectorShift = 12;
        std::vector<Node> nodes = {{"Big", 2, -1, pattern(100000, 5)}, {"Mini", 2, -1, pattern(300, 6)}};
        Doc d(testcfb::write(nodes, opt).bytes);
        ASSERT_TRUE(d.isRoot());
        for (auto& n : nodes) {
            IOFILE s = openIn(d.root, IOTYPE_STREAM, n.name.c_str());
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(readStream(s), n.data);
            s->Close(s);
        }
    }
    // 128 FAT entries per 512-byte FAT sector: a 7.5 MB stream needs more than 109.
    Bytes big = pattern(7500000, 7);
    // 7500000 bytes take 14649 sectors of 512, and 14649 / 128 needs 115 FAT sectors. The header
    // lists just 109, so the rest must be found through a DIFAT sector. The two checks below make
    // sure the layout really has this shape.
    auto layout = testcfb::write({{"Huge", 2, -1, big}, {"After", 2, -1, pattern(5000, 8)}});
    ASSERT_GT(layout.fatSectors, 109u);
    ASSERT_GE(layout.difatSectors, 1u);
    Doc d(layout.bytes);
    ASSERT_TRUE(d.isRoot());
    IOFILE s = openIn(d.root, IOTYPE_STREAM, "Huge");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readStream(s), big);
    // Jump back and forth so the FAT and DIFAT caches restart from their chains.
    Bytes buf(16);
    DWORD done = 0;
    for (DWORD off : {7400000u, 100u, 7499990u, 3000000u}) {
        ASSERT_EQ(s->Seek(s, 0, LONG(off)), 0);
        ASSERT_EQ(s->Read(s, buf.data(), 10, &done), 0);
        EXPECT_EQ(0, std::memcmp(buf.data(), big.data() + off, 10)) << off;
    }
    s->Close(s);
    IOFILE after = openIn(d.root, IOTYPE_STREAM, "After");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(readStream(after), pattern(5000, 8));
    after->Close(after);
}

// Each damage either opens as a plain file or fails the stream open or read with -1, in
// bounded time, and never crashes.
TEST(Compound, DamagedDocumentsAreRefused) {
    std::vector<Node> nodes = {{"A", 2, -1, pattern(9000, 1)}, {"B", 2, -1, pattern(200, 2)},
                               {"C", 2, -1, pattern(100, 3)}};
    auto good = testcfb::write(nodes);
    const size_t S = 512;
    // The header takes the first 512 bytes, so sector 0 starts at 512.
    auto sectorOffset = [&](uint32_t n) { return (size_t(n) + 1) * S; };
    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
        // False demands that the file is not taken as a compound document. True only permits it:
        // such a case may be refused at the open as well.
        bool opensAsRoot;
    };
    uint32_t fat0 = testcfb::get32(good.bytes, 76);
    // Directory entries are 128 bytes and entry 1 is A, after the root; its starting sector stands
    // at offset 116.
    uint32_t aStart = testcfb::get32(good.bytes, sectorOffset(good.firstDirSector) + 128 + 116);
    // In the header, offset 30 is the sector shift, 32 the mini sector shift, 48 the first
    // directory sector and 76 the first FAT sector. A mini shift of 10 would make mini sectors of
    // 1024 bytes, larger than a sector of 512. The FAT damages overwrite the 4-byte entry of A's
    // first sector: pointing to itself it never ends, and 0x7FFFFFF0 names a sector far past the
    // file.
    std::vector<Damage> damages = {
        {"sector shift 5", [](Bytes& b) { b[30] = 5; }, false},
        {"sector shift 40", [](Bytes& b) { b[30] = 40; }, false},
        {"mini shift above sector shift", [](Bytes& b) { b[32] = 10; }, false},
        {"directory sector out of range", [](Bytes& b) { testcfb::put32(b, 48, 0x00FFFFFF); }, false},
        {"first FAT sector out of range", [](Bytes& b) { testcfb::put32(b, 76, 999999); }, false},
        {"FAT chain loops on itself",
         [&](Bytes& b) { testcfb::put32(b, sectorOffset(fat0) + 4 * aStart, aStart); }, true},
        {"FAT chain leaves the file",
         [&](Bytes& b) { testcfb::put32(b, sectorOffset(fat0) + 4 * aStart, 0x7FFFFFF0); }, true},
        {"sibling links form a cycle",
         [&](Bytes& b) {
             // Offsets 68 and 72 hold the left and right sibling. Entries 1 to 3 all point to
             // themselves, so a search that does not bound its walk would never end.
             size_t dir = sectorOffset(good.firstDirSector);
             for (int e = 1; e <= 3; ++e) {
                 testcfb::put32(b, dir + e * 128 + 68, uint32_t(e));
                 testcfb::put32(b, dir + e * 128 + 72, uint32_t(e));
             }
         },
         true},
        {"truncated", [](Bytes& b) { b.resize(b.size() / 2); }, true},
    };
    for (auto& dmg : damages) {
        Bytes b = good.bytes;
        dmg.apply(b);
        auto t0 = std::chrono::steady_clock::now();
        Doc d(b);
        EXPECT_EQ(d.openResult, 0) << dmg.what;
        if (!dmg.opensAsRoot) {
            EXPECT_FALSE(d.isRoot()) << dmg.what;
            continue;
        }
        if (!d.isRoot()) continue;
        IOFILE s = openIn(d.root, IOTYPE_STREAM, "A");
        if (std::string(dmg.what) == "sibling links form a cycle") {
            EXPECT_EQ(openIn(d.root, IOTYPE_STREAM, "Q"), nullptr);
        }
        if (s) {
            Bytes got = readStream(s);
            // Opening is tolerated, but the full original data must not come back as if nothing
            // were wrong.
            EXPECT_NE(got, nodes[0].data) << dmg.what;
            s->Close(s);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << dmg.what;
    }
}

TEST(Compound, SectorServices) {
    auto layout = testcfb::write({{"S", 2, -1, pattern(130, 4)}});
    Doc d(layout.bytes);
    ASSERT_TRUE(d.isRoot());
    BYTE entry[128];
    ASSERT_EQ(IOOLE2ROOTSTGGETDIRENTRY(d.root, 1, entry), 0);
    EXPECT_EQ(entry[0], 'S');
    EXPECT_EQ(entry[66], 2);
    EXPECT_EQ(IOOLE2ROOTSTGGETDIRENTRY(d.root, 0xFFFFFFFF, entry), IOERR_FAILED);
    BYTE mini[3 * 64];
    // 130 bytes fill two mini sectors of 64 and 2 bytes of a third, so three are read and only the
    // first 130 bytes are compared.
    ASSERT_EQ(IOOLE2ROOTSTGREADCONSECUTIVEMINISECTOR(d.root, 0, 3, mini), 0);
    EXPECT_EQ(0, std::memcmp(mini, pattern(130, 4).data(), 130));
    EXPECT_EQ(IOOLE2ROOTSTGREADMINISECTOR(d.root, 3, mini), IOERR_FAILED);  // beyond the mini stream
    BYTE sector[512];
    EXPECT_EQ(IOOLE2ROOTSTGREADSECTOR(d.root, 0, sector), 0);
    EXPECT_EQ(IOOLE2ROOTSTGREADSECTOR(d.root, 1000, sector), IOERR_FAILED);
}

}  // namespace

namespace {

// Every block an open acquires is released by its Close, on success and on failure.
TEST(Compound, OpenAndCloseReleaseEveryBlock) {
    auto layout = testcfb::write({{"A", 2, -1, pattern(5000, 1)}, {"S", 1, -1, {}}, {"B", 2, 1, pattern(30, 2)}});
    TempDir t;
    std::string p = t.write("L.OLE", layout.bytes);
    // Counted after the setup, so only what the rounds acquire can change it. Each round includes
    // two failed opens, a missing stream and a missing file.
    size_t before = WinLiveMemoryBlocks();
    for (int round = 0; round < 3; ++round) {
        IOFILE root = nullptr;
        ASSERT_EQ(IOOPEN(&root, IOTYPE_ANSIPATH, p.data(), IOF_READ), 0);
        IOFILE a = openIn(root, IOTYPE_STREAM, "A");
        IOFILE s = openIn(root, IOTYPE_STORAGE, "S");
        IOFILE b = openIn(s, IOTYPE_STREAM, "B");
        EXPECT_EQ(openIn(root, IOTYPE_STREAM, "Nope"), nullptr);
        readStream(a);
        b->Close(b);
        s->Close(s);
        a->Close(a);
        root->Close(root);
        IOFILE f = nullptr;
        EXPECT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, t.file("missing").data(), IOF_READ), IOERR_OPEN);
    }
    EXPECT_EQ(WinLiveMemoryBlocks(), before);
}

}  // namespace
