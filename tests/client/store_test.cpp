// The rule store through QVRULCFG's export table: goldens, edge cases, every reported code,
// a process killed while compacting, and QVRULCFG and QVRULES writing one store in turn.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <fstream>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "msgheader.h"
#include "qvcommon/qvcrc32.h"
#include "qvrulcfg/qvrulcfg.h"
#include "qvrules/qvrules.h"
#include "qvutil/qvutil.h"
#include "rulefile.h"
#include "sandbox.h"
#include "storepoke.h"

using namespace rulefix;

namespace {

// One sandbox per process: QVRULCFG computes its store path once.
ClientSandbox& sandbox() {
    static auto* s = new ClientSandbox("qvrulcfg");
    return *s;
}

// The two libraries are declared before the procedure pointers because members are initialised in
// the order of declaration and the pointers are looked up in them.
struct Cfg {
    Library lib{"QVRULCFG.DLL"};
    Library util{"QVUTIL.DLL"};
    CFGGETQVRULECONFIGFILENAMEPROC path = lib.Proc<CFGGETQVRULECONFIGFILENAMEPROC>("CFGGETQVRULECONFIGFILENAME");
    RCFGWRITEPROC write = lib.Proc<RCFGWRITEPROC>("RCFGWRITE");
    RCFGREADPROC read = lib.Proc<RCFGREADPROC>("RCFGREAD");
    RCFGDELFIELDPROC del = lib.Proc<RCFGDELFIELDPROC>("RCFGDELFIELD");
    RCFGCLEANUPPROC cleanup = lib.Proc<RCFGCLEANUPPROC>("RCFGCLEANUP");
    RCFGRECLAIMPROC reclaim = lib.Proc<RCFGRECLAIMPROC>("RCFGRECLAIM");
    RCFGISCORRECTVERSIONPROC version = lib.Proc<RCFGISCORRECTVERSIONPROC>("RCFGISCORRECTVERSION");
    QVUTILHOSTCOUNTREPORTSPROC countReports = util.Proc<QVUTILHOSTCOUNTREPORTSPROC>("QVUTILHOSTCOUNTREPORTS");
    QVUTILHOSTGETREPORTPROC getReport = util.Proc<QVUTILHOSTGETREPORTPROC>("QVUTILHOSTGETREPORT");
    QVUTILHOSTCLEARREPORTSPROC clearReports = util.Proc<QVUTILHOSTCLEARREPORTSPROC>("QVUTILHOSTCLEARREPORTS");

    // Codes reported since the last call, in order.
    std::vector<WORD> Reports() {
        std::vector<WORD> codes;
        QVUTILREPORT r;
        // getReport gives 0 past the last report, which ends the loop. The list is cleared after
        // reading, so the next call sees new reports only.
        for (WORD i = 0; getReport(i, &r); ++i) {
            EXPECT_STREQ(r.module, "qvrulcfg");
            codes.push_back(r.code);
        }
        clearReports();
        return codes;
    }
};

Cfg& cfg() {
    sandbox();
    static auto* c = new Cfg;
    return *c;
}

// The two ways to name a record differ in the class shift: class 3, index 9 is 0x309 as a key for
// reading and writing but 0x3009 as a record id, which deleting takes and the file stores.
DWORD key(int cls, int index) { return static_cast<DWORD>(cls << 8 | index); }
DWORD recordId(int cls, int index) { return static_cast<DWORD>(cls << 12 | index); }
// Bytes rise by 7 and wrap at 256: pattern(3, 3) is 3, 10, 17. Different seeds give different data
// of the same size, so a stale record is told from a new one.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

class Store : public ::testing::Test {
public:
    void SetUp() override {
        c = &cfg();
        ASSERT_TRUE(c->write && c->read && c->del && c->reclaim && c->countReports);
        // The file goes before the cleanup, so that neither a store nor cached state is left over
        // from the previous test; the reports collected so far are then thrown away.
        std::filesystem::remove(storeFile());
        c->cleanup();
        c->Reports();
    }
    std::string storeFile() const { return sandbox().userFile("qvrule.cfg"); }
    bool write(DWORD k, const Bytes& d) { return c->write(k, d.data(), static_cast<WORD>(d.size())) != 0; }
    // The record's bytes, or nothing.
    std::optional<Bytes> read(DWORD k) {
        // Both outputs start with values a successful or failed read would not leave, so the null
        // check below proves that a failing read clears the handle itself.
        HGLOBAL h = reinterpret_cast<HGLOBAL>(1);
        WORD size = 0xFFFF;
        if (!c->read(k, &h, &size)) {
            EXPECT_EQ(h, nullptr);
            return std::nullopt;
        }
        EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);  // left unlocked for the caller
        Bytes b(static_cast<uint8_t*>(GlobalLock(h)), static_cast<uint8_t*>(GlobalLock(h)) + size);
        // The range above locks the block twice, once for either end, so it takes two unlocks
        // before the block is freed. Freeing is up to the caller of the read.
        GlobalUnlock(h);
        GlobalUnlock(h);
        GlobalFree(h);
        return b;
    }
    uintmax_t size() const { return std::filesystem::file_size(storeFile()); }
    Cfg* c = nullptr;
};

TEST(QvCrc32, CheckValue) {
    const char* s = "123456789";
    // Both the library's routine and the tests' own one are held against a fixed value, so the
    // comparison below cannot pass merely because they share a mistake.
    EXPECT_EQ(qvcommon::QvCrc32(s, 9), 0x2DFD2D88u);
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(s), 9), 0x2DFD2D88u);
    // Every length and a running register agree with the bitwise definition.
    Bytes b = pattern(300, 17);
    // The lengths are 0, 7, 14 and so on up to 294, which covers different remainders for code
    // that works in blocks.
    for (size_t n = 0; n <= b.size(); n += 7)
        for (uint32_t reg : {0u, 0x12345678u}) ASSERT_EQ(qvcommon::QvCrc32(b.data(), n, reg), crc32(b.data(), n, reg)) << n;
}

TEST_F(Store, PathIsInTheUserDirectory) {
    EXPECT_EQ(std::string(c->path()), sandbox().user + "\\qvrule.cfg");
}

TEST_F(Store, NewStoreGolden) {
    Bytes data = pattern(37, 1);
    ASSERT_TRUE(write(key(3, 9), data));
    StorePoke s(storeFile());
    // The header of 116 bytes and 16 index blocks of 3080 make 49396, where the first record
    // starts. A record is a header of 20 bytes followed by its data.
    ASSERT_EQ(s.bytes().size(), 49396u + 20 + 37);
    // Header.
    EXPECT_EQ(s.Header16(0), 0x4347);
    EXPECT_EQ(s.Header16(2), 2004);
    // As the tests here show, offset 4 counts the records, 8 the bytes held by deleted ones, 12
    // and 16 give the first and the last record, and 20 is 0 until a record has been deleted.
    EXPECT_EQ(s.Header(4), 1u);
    EXPECT_EQ(s.Header(8), 0u);
    EXPECT_EQ(s.Header(12), 49396u);
    EXPECT_EQ(s.Header(16), 49396u);
    EXPECT_EQ(s.Header(20), 0u);
    // An index block has 256 entries of 6 bytes, an offset and a size, which take 1536 bytes.
    // Zeros follow up to 3076, where the block's CRC is kept.
    for (int cls = 0; cls < 16; ++cls) EXPECT_EQ(s.IndexOffset(cls), 116u + 3080u * cls) << cls;
    for (size_t i = 88; i < 112; ++i) EXPECT_EQ(s.bytes()[i], 0) << i;
    EXPECT_TRUE(s.HeaderCrcOk());
    // Index blocks: empty ones are all zero (the CRC of zeros from register 0 is 0).
    for (int cls = 0; cls < 16; ++cls) {
        EXPECT_TRUE(s.IndexCrcOk(cls)) << cls;
        for (int i = 0; i < 256; ++i)
            if (cls != 3 || i != 9) {
                ASSERT_EQ(s.EntryOffset(cls, i), 0u);
            }
    }
    EXPECT_EQ(get32(s.bytes(), 116 + 3080 * 5 + 3076), 0u);
    EXPECT_EQ(s.EntryOffset(3, 9), 49396u);
    EXPECT_EQ(s.EntrySize(3, 9), 37);
    for (size_t i = 116 + 3080 * 3 + 1536; i < 116 + 3080 * 3 + 3076; ++i) ASSERT_EQ(s.bytes()[i], 0);
    // Record.
    StoreRecord r = s.Record(49396);
    EXPECT_EQ(r.id, recordId(3, 9));
    EXPECT_EQ(r.version, 2004);
    EXPECT_EQ(r.flag, 0);
    EXPECT_EQ(r.next, 0u);
    EXPECT_EQ(r.previous, 0u);
    // The CRC covers the data alone, not the record's header, so links and flag can change without
    // computing it again.
    EXPECT_EQ(r.crc, crc32(data.data(), data.size()));
    EXPECT_EQ(s.Data(49396, 37), data);
    EXPECT_EQ(read(key(3, 9)), data);
    EXPECT_TRUE(c->version());
    EXPECT_TRUE(c->Reports().empty());
}

TEST_F(Store, RecordsChainInTheOrderWritten) {
    ASSERT_TRUE(write(key(0, 1), pattern(10, 1)));
    ASSERT_TRUE(write(key(15, 255), pattern(20, 2)));
    ASSERT_TRUE(write(key(7, 0), pattern(5, 3)));
    StorePoke s(storeFile());
    auto chain = s.Chain();
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].offset, 49396u);
    // The first record takes 20 + 10 bytes and the second 20 + 20, so the third starts 70 bytes
    // in. The chain follows the order of writing, not the class, and is linked both ways by file
    // offsets with 0 at the ends.
    EXPECT_EQ(chain[1].offset, 49396u + 30);
    EXPECT_EQ(chain[2].offset, 49396u + 30 + 40);
    EXPECT_EQ(chain[1].previous, chain[0].offset);
    EXPECT_EQ(chain[2].previous, chain[1].offset);
    EXPECT_EQ(chain[2].next, 0u);
    EXPECT_EQ(chain[1].id, recordId(15, 255));
    EXPECT_EQ(s.Header(4), 3u);
    EXPECT_EQ(s.Header(16), chain[2].offset);
}

TEST_F(Store, KeyHighWordIsNotRead) {
    // Only the low 12 bits select the record: 0xABCD0204 and 0xF204 both reach class 2, index 4.
    ASSERT_TRUE(write(0xABCD0000u | key(2, 4), pattern(8, 9)));
    EXPECT_EQ(read(key(2, 4)), pattern(8, 9));
    // Bits 12-15 of the low word are not part of the key either.
    EXPECT_EQ(read(0xF000u | key(2, 4)), pattern(8, 9));
}

TEST_F(Store, RewritingAKey) {
    ASSERT_TRUE(write(key(1, 1), pattern(50, 1)));
    uintmax_t before = size();
    ASSERT_TRUE(write(key(1, 1), pattern(50, 2)));
    EXPECT_EQ(size(), before);  // same size: in place
    EXPECT_EQ(read(key(1, 1)), pattern(50, 2));
    ASSERT_TRUE(write(key(1, 1), pattern(70, 3)));
    // Another size cannot go in place, so a new record of 90 bytes is appended. The old one stays
    // in the file, and its 20 + 50 bytes are counted as deleted.
    EXPECT_EQ(size(), before + 20 + 70);
    EXPECT_EQ(StorePoke(storeFile()).Header(8), 20u + 50);
    EXPECT_EQ(read(key(1, 1)), pattern(70, 3));
    EXPECT_TRUE(c->Reports().empty());
}

TEST_F(Store, ReadingAKeyNeverWritten) {
    EXPECT_EQ(read(key(4, 4)), std::nullopt);  // no store
    ASSERT_TRUE(write(key(4, 5), pattern(3, 3)));
    EXPECT_EQ(read(key(4, 4)), std::nullopt);
    EXPECT_TRUE(c->Reports().empty());
}

TEST_F(Store, WrongVersionIsLeftByReadAndDeleteAndRecreatedByWrite) {
    // One version below and one above the current 2004: a newer store is refused just like an
    // older one.
    for (WORD version : {2003, 2005}) {
        SCOPED_TRACE(version);
        std::filesystem::remove(storeFile());
        ASSERT_TRUE(write(key(1, 2), pattern(12, 1)));
        StorePoke s(storeFile());
        put16(s.bytes(), 2, version);
        // The header CRC is made right again, so the version is the one thing wrong with the file.
        s.ResealHeader();
        ASSERT_TRUE(s.Save());
        Bytes damaged = s.bytes();
        EXPECT_EQ(c->version(), 0);
        EXPECT_EQ(read(key(1, 2)), std::nullopt);
        EXPECT_EQ(c->del(recordId(1, 2)), -1);
        EXPECT_EQ(c->reclaim(), 0);
        EXPECT_EQ(readAll(storeFile()), damaged);  // left as it was
        // One report each from the read, the delete and the reclaim. The version query answers 0
        // without reporting.
        EXPECT_EQ(c->Reports(), (std::vector<WORD>{QVERR_CFGHEADER, QVERR_CFGHEADER, QVERR_CFGHEADER}));
        ASSERT_TRUE(write(key(1, 3), pattern(4, 4)));
        EXPECT_EQ(size(), 49396u + 24);  // recreated empty, then written
        EXPECT_EQ(read(key(1, 2)), std::nullopt);
        EXPECT_EQ(read(key(1, 3)), pattern(4, 4));
        EXPECT_EQ(c->version(), 1);
    }
}

TEST_F(Store, Deleting) {
    EXPECT_EQ(c->del(recordId(1, 1)), -1);  // no store
    EXPECT_FALSE(std::filesystem::exists(storeFile()));
    ASSERT_TRUE(write(key(1, 1), pattern(30, 1)));
    ASSERT_TRUE(write(key(1, 2), pattern(10, 2)));
    // Drops the report of the failed delete above, so the list checked at the end starts here.
    c->Reports();
    EXPECT_EQ(c->del(recordId(1, 7)), -1);
    EXPECT_EQ(c->del(recordId(1, 1)), 0);
    StorePoke s(storeFile());
    // Deleting marks the record and leaves its bytes in the file: 20 + 30 = 50 are added to the
    // deleted count. Since the index entry still points at it, a read has to look at the flag.
    EXPECT_EQ(s.Record(49396).flag, 0xFFFF);
    EXPECT_EQ(s.Header(8), 50u);
    EXPECT_EQ(s.Header(20), 49396u);
    EXPECT_EQ(s.EntryOffset(1, 1), 49396u);  // the index entry stays
    EXPECT_EQ(read(key(1, 1)), std::nullopt);
    EXPECT_EQ(c->del(recordId(1, 1)), -1);  // counted once
    EXPECT_EQ(StorePoke(storeFile()).Header(8), 50u);
    // A key written again after deletion is a live record again, and survives compaction.
    ASSERT_TRUE(write(key(1, 1), pattern(30, 5)));
    EXPECT_EQ(read(key(1, 1)), pattern(30, 5));
    EXPECT_EQ(c->reclaim(), 1);
    EXPECT_EQ(read(key(1, 1)), pattern(30, 5));
    EXPECT_EQ(read(key(1, 2)), pattern(10, 2));
    // The two reports are from deleting 1/7, which was not written, and from deleting 1/1 twice.
    // Reading a deleted record fails without a report.
    EXPECT_EQ(c->Reports(), (std::vector<WORD>{QVERR_CFGLOOKUP, QVERR_CFGLOOKUP}));
}

TEST_F(Store, ReclaimWithoutDeletedBytesLeavesTheFile) {
    ASSERT_TRUE(write(key(2, 2), pattern(40, 1)));
    Bytes before = readAll(storeFile());
    EXPECT_EQ(c->reclaim(), 1);
    EXPECT_EQ(readAll(storeFile()), before);
}

TEST_F(Store, ReclaimCompactsInChainOrder) {
    // Writes the keys 0/0, 1/1, 2/2, 0/3, 1/4 and 2/5 with 10 to 15 bytes of data, so sizes differ
    // and a wrong offset shows.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(write(key(i % 3, i), pattern(10 + i, static_cast<uint8_t>(i))));
    ASSERT_TRUE(write(key(1, 1), pattern(99, 50)));  // moves to the end
    ASSERT_EQ(c->del(recordId(0, 3)), 0);
    ASSERT_EQ(c->reclaim(), 1);
    StorePoke s(storeFile());
    EXPECT_EQ(s.Header(8), 0u);
    EXPECT_EQ(s.Header(20), 0u);
    EXPECT_TRUE(s.HeaderCrcOk());
    auto chain = s.Chain();
    std::vector<DWORD> ids;
    for (auto& r : chain) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<DWORD>{recordId(0, 0), recordId(2, 2), recordId(1, 4), recordId(2, 5), recordId(1, 1)}));
    // Walks the expected layout: records must follow one another without gaps from the first
    // record's place, each taking 20 bytes and the size its index entry gives. The final value
    // must be the file's length.
    uint32_t at = 49396;
    for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(chain[i].offset, at);
        EXPECT_EQ(chain[i].previous, i ? chain[i - 1].offset : 0u);
        at += 20 + s.EntrySize(static_cast<int>(chain[i].id >> 12), static_cast<int>(chain[i].id & 0xFF));
        EXPECT_EQ(chain[i].next, i + 1 < chain.size() ? at : 0u);  // the last one ends the chain
    }
    EXPECT_EQ(s.bytes().size(), at);
    EXPECT_EQ(s.Header(4), 5u);
    EXPECT_EQ(s.Header(16), chain.back().offset);
    for (int cls = 0; cls < 16; ++cls) EXPECT_TRUE(s.IndexCrcOk(cls));
    EXPECT_EQ(read(key(1, 1)), pattern(99, 50));
    EXPECT_EQ(read(key(0, 3)), std::nullopt);
    for (int i : {0, 2, 4, 5}) EXPECT_EQ(read(key(i % 3, i)), pattern(10 + i, static_cast<uint8_t>(i)));
    // Nothing is left beside the store.
    int files = 0;
    // Counts what else is in the user directory, so a temporary file left by the compaction would
    // show.
    for (auto& e : std::filesystem::directory_iterator(sandbox().user)) files += e.path().filename() != "qvrule.cfg";
    EXPECT_EQ(files, 0);
    // Writing after compaction appends to the new chain.
    ASSERT_TRUE(write(key(9, 9), pattern(3, 3)));
    EXPECT_EQ(StorePoke(storeFile()).Chain().size(), 6u);
}

// Damage of one kind -> the code reported and what the call gives.
TEST_F(Store, EveryFailureIsReported) {
    struct Case {
        const char* what;
        std::function<void(StorePoke&)> damage;
        std::function<bool(Store&)> call;  // true when the call failed as it should
        // Compared as a whole list, so a failure reported twice or with an extra code also fails
        // the case.
        std::vector<WORD> codes;
    };
    auto readFails = [](Store& t) { return !t.read(key(2, 1)); };
    std::vector<Case> cases = {
        {"header CRC", [](StorePoke& s) { s.bytes()[50] ^= 1; }, readFails, {QVERR_CFGHEADER}},
        {"index CRC", [](StorePoke& s) { s.bytes()[116 + 3080 * 2 + 3000] = 1; }, readFails, {QVERR_CFGCRC}},
        {"data CRC", [](StorePoke& s) { s.bytes()[s.EntryOffset(2, 1) + 21] ^= 0xFF; }, readFails, {QVERR_CFGCRC}},
        {"record id", [](StorePoke& s) { put32(s.bytes(), s.EntryOffset(2, 1), recordId(2, 2)); }, readFails, {QVERR_CFGID}},
        {"index past the end",
         [](StorePoke& s) {
             // Entry 1 lies 6 bytes into the block of class 2. Its offset now points 4 bytes
             // before the end of the file, where no header of 20 bytes fits. The block's CRC is
             // renewed, or the CRC check would answer first.
             put32(s.bytes(), 116 + 3080 * 2 + 6, static_cast<uint32_t>(s.bytes().size() - 4));
             put32(s.bytes(), 116 + 3080 * 2 + 3076, crc32(s.bytes().data() + 116 + 3080 * 2, 3076));
         },
         readFails, {QVERR_CFGREAD}},
        {"index beyond any seek",
         [](StorePoke& s) {
             // This offset is negative when taken as a signed 32-bit value, so the failure comes
             // from the seek and not from the read.
             put32(s.bytes(), 116 + 3080 * 2 + 6, 0x80000000u);
             put32(s.bytes(), 116 + 3080 * 2 + 3076, crc32(s.bytes().data() + 116 + 3080 * 2, 3076));
         },
         readFails, {QVERR_CFGSEEK}},
        {"class without index block",
         [](StorePoke& s) {
             // The header keeps the index offsets from byte 24, four bytes per class. With 0 for
             // class 2 there is no block to look in.
             put32(s.bytes(), 24 + 4 * 2, 0);
             s.ResealHeader();
         },
         readFails, {QVERR_CFGINDEX}},
        {"null data", [](StorePoke&) {}, [](Store& t) { return !t.c->write(key(2, 1), nullptr, 4); }, {QVERR_CFGARG}},
        {"empty data", [](StorePoke&) {}, [](Store& t) { return !t.c->write(key(2, 1), "x", 0); }, {QVERR_CFGARG}},
        {"delete of a record never written", [](StorePoke&) {}, [](Store& t) { return t.c->del(recordId(2, 7)) == -1; },
         {QVERR_CFGLOOKUP}},
        {"delete of an id out of range", [](StorePoke&) {}, [](Store& t) { return t.c->del(0x10000) == -1; },
         {QVERR_CFGLOOKUP}},
        {"rewrite over an unreadable record header",
         [](StorePoke& s) { put32(s.bytes(), s.EntryOffset(2, 1), 0x1234); },
         [](Store& t) { return t.write(key(2, 1), pattern(16, 8)) && t.read(key(2, 1)) == pattern(16, 8); },
         {QVERR_FAILURE}},
        {"compaction past a record the index does not name",
         [](StorePoke& s) {
             // The original record of 2/1 is still in the chain, but no index entry leads to it.
             // The compaction reports it, goes on and returns 1, and 2/3 can still be read.
             put32(s.bytes(), 116 + 3080 * 2 + 6 * 1, s.EntryOffset(2, 3));  // 2/1 now names 2/3's record
             put32(s.bytes(), 116 + 3080 * 2 + 3076, crc32(s.bytes().data() + 116 + 3080 * 2, 3076));
         },
         [](Store& t) { return t.c->reclaim() == 1 && t.read(key(2, 3)) == pattern(16, 3); },
         {QVERR_CFGSIZE}},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove(storeFile());
        c->cleanup();
        ASSERT_TRUE(write(key(2, 1), pattern(16, 1)));
        ASSERT_TRUE(write(key(2, 3), pattern(16, 3)));
        // Without deleted bytes a reclaim leaves the file alone and would not meet the damage.
        ASSERT_EQ(c->del(recordId(2, 3)) == 0 && write(key(2, 3), pattern(16, 3)), true);  // deleted bytes for reclaim
        c->Reports();
        StorePoke s(storeFile());
        k.damage(s);
        ASSERT_TRUE(s.Save());
        c->cleanup();  // damage is not a writer's change: start from the file
        EXPECT_TRUE(k.call(*this));
        EXPECT_EQ(c->Reports(), k.codes);
    }
}

TEST_F(Store, StoreThatCannotBeCreated) {
    std::filesystem::path moved = sandbox().user + ".away";
    std::filesystem::rename(sandbox().user, moved);
    // The user directory is away, so there is no place to create the store. This is an EXPECT so
    // that the rename back happens even when it fails; later tests need the directory.
    EXPECT_FALSE(write(key(1, 1), pattern(4, 1)));
    std::filesystem::rename(moved, sandbox().user);
    EXPECT_EQ(c->Reports(), (std::vector<WORD>{QVERR_CFGCREATE}));
}

// A write the disk refuses (here: past the file size limit) is reported and fails.
TEST_F(Store, ShortWriteIsReported) {
    ASSERT_TRUE(write(key(1, 1), pattern(8, 1)));
    // Leaves 10 bytes of room, far less than the 20 + 100 the next record needs.
    uintmax_t limit = size() + 10;
    // The size limit cannot be raised again without privileges, so it is set in a child process,
    // which passes its result back as the exit status.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process; ignored, the write fails with an error that the
        // library can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        c->Reports();
        bool refused = !write(key(1, 2), pattern(100, 2));
        auto codes = c->Reports();
        // _exit leaves without running the parent's static destructors and test framework code a
        // second time in the child.
        _exit(refused && codes == std::vector<WORD>{QVERR_CFGWRITE} ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(key(1, 1)), pattern(8, 1));  // the store still reads
}

TEST_F(Store, ChangesByAnotherWriterAreSeen) {
    ASSERT_TRUE(write(key(1, 1), pattern(8, 1)));
    EXPECT_EQ(read(key(1, 1)), pattern(8, 1));  // header and index now cached
    // Another program replaces the store with one of its own.
    std::string mine = storeFile() + ".mine";
    // This copy has one record. The library then writes a second one, so what it has cached no
    // longer fits the copy when that is put back.
    std::filesystem::copy_file(storeFile(), mine);
    ASSERT_TRUE(write(key(1, 2), pattern(8, 2)));
    Bytes withTwo = readAll(storeFile());
    std::filesystem::copy_file(mine, storeFile(), std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(write(key(1, 3), pattern(8, 3)));
    std::filesystem::remove(mine);
    EXPECT_EQ(read(key(1, 2)), std::nullopt);
    EXPECT_EQ(read(key(1, 3)), pattern(8, 3));
    StorePoke s(storeFile());
    EXPECT_EQ(s.Chain().size(), 2u);
    // Two records of 20 + 8 bytes: the third write was appended to the file as it is now. Going by
    // the cached header would have left a gap of 28 bytes.
    EXPECT_EQ(s.bytes().size(), 49396u + 2 * 28);
    EXPECT_TRUE(c->Reports().empty());
}

// A process killed while it compacts leaves the whole old store (the new one is put in place
// by one rename).
TEST_F(Store, KillDuringCompactionLeavesAWholeStore) {
    constexpr int kRecords = 4000;
    // 4000 / 16 = 250 stays below 256, so the keys are distinct. Deleting every fifth leaves 3200
    // live records of about 228 bytes, which makes a compacted file of roughly 780000 bytes, well
    // above the largest kill mark.
    for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(write(key(i % 16, i / 16 % 256), pattern(200 + i % 17, static_cast<uint8_t>(i))));
    for (int i = 0; i < kRecords; i += 5) ASSERT_EQ(c->del(recordId(i % 16, i / 16 % 256)), 0);
    Bytes before = readAll(storeFile());
    auto removeOthers = [&] {
        for (auto& e : std::filesystem::directory_iterator(sandbox().user))
            if (e.path().filename() != "qvrule.cfg") std::filesystem::remove(e.path());
    };
    for (uintmax_t killAt : {100000u, 300000u, 500000u}) {
        SCOPED_TRACE(killAt);
        // On a busy machine a compaction can end before it is seen growing; it is then put
        // back as it was and run again.
        bool killed = false;
        int status = 0;
        for (int attempt = 0; attempt < 50 && !killed; ++attempt) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The child inherits the parent's cached state through fork and drops it, so it
                // compacts from the file.
                c->cleanup();
                c->reclaim();
                _exit(0);
            }
            // Kill the child as soon as its temporary file has grown past `killAt` bytes.
            bool ended = false;
            for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < std::chrono::seconds(20);) {
                for (auto& e : std::filesystem::directory_iterator(sandbox().user)) {
                    // The temporary file can be renamed between listing and asking its size. The
                    // error code keeps that from throwing, and it must be tested too, because the
                    // size returned on error is the largest possible value and would pass the
                    // comparison.
                    std::error_code ec;
                    if (e.path().filename() != "qvrule.cfg" && e.file_size(ec) >= killAt && !ec) {
                        kill(child, SIGKILL);
                        killed = true;
                    }
                }
                if (killed) break;
                // Looks without waiting whether the child has finished, and collects it if so.
                // `ended` then keeps the code below from signalling or waiting for a process that
                // is gone.
                if (waitpid(child, &status, WNOHANG) == child) {
                    ended = true;
                    break;
                }
            }
            if (killed) {
                waitpid(child, &status, 0);
            } else {
                if (!ended) kill(child, SIGKILL), waitpid(child, &status, 0);
                removeOthers();
                std::ofstream(storeFile(), std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(before.data()), std::streamsize(before.size()));
            }
        }
        ASSERT_TRUE(killed) << "the compaction ended before it could be killed";
        // Confirms that the signal ended the child and that it had not finished just before.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(readAll(storeFile()), before);
        // The killed child's temporary file has to go, or the next round would find it already
        // past its mark and kill too early.
        removeOthers();
    }
    // And the store still compacts and reads whole.
    c->cleanup();
    ASSERT_EQ(c->reclaim(), 1);
    for (int i = 0; i < kRecords; ++i) {
        auto got = read(key(i % 16, i / 16 % 256));
        if (i % 5 == 0) EXPECT_EQ(got, std::nullopt) << i;
        else EXPECT_EQ(got, pattern(200 + i % 17, static_cast<uint8_t>(i))) << i;
    }
}

// QVRULES keeps summaries and totals in the same store; its writes and QVRULCFG's lose nothing.
TEST_F(Store, BothLibrariesWritingInTurnLoseNothing) {
    Library rules("QVRULES.DLL");
    auto setGlobal = rules.Proc<RUXLIBSETGLOBALPROC>("RUXLIBSETGLOBAL");
    auto filter = rules.Proc<FILTERWITHRULESPROC>("FILTERWITHRULES");
    auto rulesCleanup = rules.Proc<RUXLIBCLEANUPPROC>("RUXLIBCLEANUP");
    ASSERT_TRUE(setGlobal && filter && rulesCleanup);
    std::string ini = sandbox().root.file("rules.ini");
    // The block holds pointers into these strings, so `ini` is a local that lives as long as the
    // test uses the rules library.
    RULEENVBLOCK env{};
    env.baseDirectory = sandbox().root.path.c_str();
    env.iniFile = ini.c_str();
    env.userDirectory = sandbox().user.c_str();
    ASSERT_EQ(setGlobal(&env), 1);
    // Writes the rule list and one file per rule. Their condition looks for a text the test
    // message, with its subject "hello", is not given. A changed n makes the library rebuild its
    // summaries.
    auto writeRules = [&](int n) {
        std::ofstream out(ini);
        out << "[qv:Rule]\nMaxRule=" << n << "\nLastRuleID=" << n << "\nAutoRule=1\n";
        for (int i = 1; i <= n; ++i) out << "Rule#" << i << "=r" << i << ".rul," << i << "\n";
        RuleFile r;
        r.conditions = {Condition::Text(6, 3, "never")};
        for (int i = 1; i <= n; ++i) {
            Bytes b = r.Build();
            std::ofstream(sandbox().userFile("r" + std::to_string(i) + ".rul"), std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        }
    };
    MessageHeader h;
    h.Subject("hello");
    RuleFile quick;
    quick.conditions = {Condition::Text(6, 3, "never")};
    Bytes qb = quick.Build();
    std::ofstream(sandbox().userFile("ruquick.rul"), std::ios::binary)
        .write(reinterpret_cast<const char*>(qb.data()), static_cast<std::streamsize>(qb.size()));

    writeRules(3);
    EXPECT_EQ(filter(h.bytes().data(), h.length(), 0), 1);  // no store: QVRULES writes summaries and totals
    // Key 0 is the totals record; keys 1 to n are the rules' summaries, all in class 0. The
    // client's own records below use class 5 and cannot collide with them.
    EXPECT_TRUE(read(0));                                    // QVRULCFG caches the store
    ASSERT_TRUE(write(key(5, 1), pattern(33, 1)));
    writeRules(5);
    EXPECT_EQ(filter(h.bytes().data(), h.length(), 0), 1);  // count differs: rebuilt in place from a changed file
    ASSERT_TRUE(write(key(5, 2), pattern(33, 2)));           // after QVRULES appended
    ASSERT_TRUE(write(key(5, 1), pattern(12, 3)));           // another size: appended anew
    writeRules(6);
    EXPECT_EQ(filter(h.bytes().data(), h.length(), 0), 1);

    EXPECT_EQ(read(key(5, 1)), pattern(12, 3));
    EXPECT_EQ(read(key(5, 2)), pattern(33, 2));
    auto totals = read(0);
    ASSERT_TRUE(totals);
    EXPECT_EQ(get16(*totals, 0), 6);
    for (int id = 1; id <= 6; ++id) {
        auto s = read(static_cast<DWORD>(id));
        ASSERT_TRUE(s) << id;
        EXPECT_EQ(s->size(), 180u);
        // A summary starts with the rule's id and has its file name at byte 16.
        EXPECT_EQ(get32(*s, 0), static_cast<uint32_t>(id));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->data() + 16)), "r" + std::to_string(id) + ".rul");
    }
    StorePoke s(storeFile());
    size_t live = 0;
    // Replaced records stay in the chain with their flag set until a compaction, so just those
    // with flag 0 are counted.
    for (auto& r : s.Chain()) live += r.flag == 0;
    EXPECT_EQ(live, 2u + 1 + 6);  // two client records, totals, six summaries
    EXPECT_EQ(c->reclaim(), 1);
    EXPECT_EQ(read(key(5, 2)), pattern(33, 2));
    // After the client library has moved the records, the rules library must still work with the
    // store.
    EXPECT_EQ(filter(h.bytes().data(), h.length(), 0), 1);
    rulesCleanup();
    EXPECT_TRUE(c->Reports().empty());
}

}  // namespace
