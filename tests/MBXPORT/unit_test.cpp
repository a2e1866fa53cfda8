// The old mailbox reader, the archive format, the new post office's settings and header, and
// the storing rules, tested on their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "archive.h"
#include "console.h"
#include "handlers.h"
#include "fixture.h"
#include "newpo.h"
#include "oldmbox.h"
#include "pagefile.h"
#include "po_reader.h"
#include "store.h"
#include "mbxport.h"
#include "openfiles.h"
#include "podb/crypt.h"
#include "podb/faultio.h"
#include "podb/sys.h"

using namespace mbx;
using mbxtest::Tree;

namespace {
// Google Test calls SetUp once, before the first test runs. Tests that call the library's parts
// directly, without going through mbxport_main, therefore find it set up already.
struct LibraryEnv : ::testing::Environment {
    void SetUp() override { library_setup(); }
};
// The variable is there for its initialiser, which registers the environment before main starts
// the tests. Google Test takes ownership of the object, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new LibraryEnv);
}  // namespace

namespace {

// A file that cannot be opened gives an empty vector, just as an empty file does, so a caller that
// needs the difference has to check the size or the file itself.
std::vector<uint8_t> slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs `fn` with standard output sent to a file; returns what was printed.
template <class Fn>
std::string captured(const std::string& file, Fn fn) {
    // Text still in stdio's buffer belongs to the old output. Without this flush it would come out
    // after the switch and land in the file.
    fflush(stdout);
    int saved = dup(1);
    FILE* f = std::fopen(file.c_str(), "w");
    // The switch is made on descriptor 1, not on the stdout stream, so text written straight to
    // the descriptor is caught as well as printf output.
    dup2(fileno(f), 1);
    bool thrown = false;
    // An exception must not pass this point, or descriptor 1 would stay on the file for the tests
    // that follow. It is reported further down and not thrown again, so a caller's next lines run
    // even when `fn` ended early.
    try {
        fn();
    } catch (...) {
        thrown = true;
    }
    // The second flush has to come before descriptor 1 is put back, or the last text printed by
    // `fn` would go to the real output and be lacking from the result.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(f);
    auto b = slurp(file);
    std::string s;
    // Carriage returns are dropped so that expected texts can be written with plain \n. Other
    // control characters, backspaces among them, stay in.
    for (uint8_t c : b)
        if (c != '\r') s.push_back(static_cast<char>(c));
    if (thrown) ADD_FAILURE() << "the run ended early:\n" << s;
    return s;
}

}  // namespace

TEST(Pages, StampAndScrambleRoundTrip) {
    // The nine digits are the customary check string for CRCs; 0x29B1 is the answer for polynomial
    // 0x1021 with a starting value of 0xFFFF.
    const char* digits = "123456789";
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x29B1);
    uint8_t page[512], copy[512];
    for (int i = 0; i < 512; ++i) page[i] = static_cast<uint8_t>(i * 7);
    page_stamp(page);
    EXPECT_TRUE(page_check(page));
    std::memcpy(copy, page, 512);
    // Source and destination are the same buffer here and in the calls below, so both functions
    // must also work in place.
    page_scramble(copy, copy, 512);
    EXPECT_NE(std::memcmp(copy, page, 512), 0);
    page_unscramble(copy, copy, 512);
    EXPECT_EQ(std::memcmp(copy, page, 512), 0);
    // One flipped bit is enough to make the stamp disagree with the page.
    page[17] ^= 1;
    EXPECT_FALSE(page_check(page));
    // A short piece uses the offsets below its length only.
    uint8_t piece[32];
    for (int i = 0; i < 32; ++i) piece[i] = static_cast<uint8_t>(i);
    page_scramble(piece, piece, 32);
    page_unscramble(piece, piece, 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(piece[i], i);
}

TEST(OldMailbox, NamesPasswordAndDamage) {
    Tree t;
    mbxtest::write_sample(t);
    OldMailbox mb;
    ASSERT_EQ(mailbox_open(mb, t.old_dir, t.old_dir), OpenResult::Ok);
    for (const char* n : {"Owner, Olga", "Olga Owner", " olga  OWNER", "Owner ,  Olga "})
        EXPECT_EQ(mailbox_find_name(mb, name_normalise(n)), mb.owner_entry) << n;
    // An entry with a single name is found by that name alone. The next line shows that a first
    // name does not stand for a two-part entry: the answer is 0, which means not found.
    EXPECT_EQ(mailbox_find_name(mb, name_normalise("Branch")), mailbox_entry_by_number(mb, 9));
    EXPECT_EQ(mailbox_find_name(mb, name_normalise("Olga")), 0u);
    EXPECT_TRUE(mailbox_password_match(mb, "secret"));
    EXPECT_FALSE(mailbox_password_match(mb, "secre"));
    // The scan walks the name list and fills in the entry count and the communications bytes. Byte
    // 6 is the speed step; the value 4 is what a full run on the same sample writes as Speed=9600.
    mailbox_scan(mb);
    EXPECT_EQ(mb.entry_count, 7u);
    EXPECT_EQ(mb.comm[6], 4);
    EXPECT_NO_THROW(mailbox_validate(mb));

    // A name list that loops back on itself, a text beyond the end: both are damage.
    OldMailbox loop = mb;
    // Each damage case works on its own copy of the opened mailbox, so one change cannot hide the
    // effect of the next. The first dword of an entry is its link; pointing it at itself gives a
    // list that a plain walk would never leave.
    uint32_t first = loop.mbox.d(oldhdr::FIRST_ENTRY);
    loop.mbox.put32(first, first);
    EXPECT_THROW(mailbox_scan(loop), Damaged);
    OldMailbox far = mb;
    far.mbox.put32(far.owner_entry + 6, 0x7FFFFF00);
    EXPECT_THROW(mailbox_validate(far), Damaged);
    OldMailbox folder = mb;
    uint32_t f = folder.fold.d(oldhdr::FOLDERS);
    // The dword at offset 18 of a folder record leads to its first message entry, and that entry
    // again begins with its link.
    uint32_t first_msg = folder.fold.d(f + 18);
    folder.fold.put32(first_msg, first_msg);  // a message list entry that leads to itself
    EXPECT_THROW(mailbox_validate(folder), Damaged);

    // A missing data file is an answer from mailbox_open, not an exception; Damaged is kept for
    // contents that were opened and then found wrong.
    std::filesystem::remove(t.old_dir + "FOLDDATA");
    OldMailbox none;
    EXPECT_EQ(mailbox_open(none, t.old_dir, t.old_dir), OpenResult::CannotAccess);
    mboxb::Mailbox v2 = mbxtest::sample_mailbox();
    v2.version = 4;
    // Writing the mailbox again brings FOLDDATA back, so the version number is what decides the
    // result this time.
    mboxb::write_mailbox(t.old_dir, v2);
    EXPECT_EQ(mailbox_open(none, t.old_dir, t.old_dir), OpenResult::Incompatible);
}

TEST(Archive, LayoutRecordsAndRoundTrip) {
    Tree t;
    mbxtest::write_sample(t);
    OldMailbox mb;
    // The prefix is set in the tests that go on to write an archive, since the message files lie
    // in this directory beside the mailbox.
    mb.msg_prefix = t.old_dir;
    ASSERT_EQ(mailbox_open(mb, t.old_dir, t.old_dir), OpenResult::Ok);
    uint32_t exported = 0, unreadable = 0;
    std::string path = t.work + "MBXPORT.EXP";
    captured(t.root + "out", [&] { EXPECT_EQ(archive_write(mb, path, exported, unreadable), 0); });
    EXPECT_EQ(exported, 5u);
    EXPECT_EQ(unreadable, 1u);

    std::vector<uint8_t> a = slurp(path);
    uint32_t mbox_end = mb.mbox.d(0), fold_end = mb.fold.d(0);
    // Both parts are rounded up to whole 512-byte pages: an end of 1300 gives 1811 / 512 = 3
    // pages, so 1536, while 1024 stays 1024. The folder part then begins at M and the message
    // records at M + F.
    uint32_t M = (mbox_end + 511) / 512 * 512, F = (fold_end + 511) / 512 * 512;
    ASSERT_GE(a.size(), M + F);
    // Page 0: the archive header over MBOXDATA's first 128 bytes, stamped and scrambled.
    uint8_t p0[512];
    page_unscramble(a.data(), p0, 512);
    EXPECT_TRUE(page_check(p0));
    // This end is not rounded. With M = 1536 and a folder end of 700 it is 2236, although the
    // first record starts at 1536 + 1024 = 2560.
    EXPECT_EQ(le::get32(p0 + 0), M + fold_end);
    EXPECT_EQ(le::get32(p0 + 10), mb.mbox.d(10));
    EXPECT_EQ(le::get32(p0 + 18), mb.mbox.d(18));
    EXPECT_EQ(le::get32(p0 + 24), mb.mbox.d(24));
    EXPECT_EQ(le::get16(p0 + 28), 7);
    // Offsets inside the folder part counted from the start of FOLDDATA. In the archive that part
    // lies M bytes further on, so they are raised by M.
    EXPECT_EQ(le::get32(p0 + 30), mb.fold.d(30) + M);
    EXPECT_EQ(le::get32(p0 + 46), 5u);  // records written
    OldEntry owner = OldEntry::decode(mb.mbox, mb.owner_entry);
    EXPECT_EQ(le::get16(p0 + 54), owner.name_len);
    EXPECT_EQ(le::get32(p0 + 56), owner.name_ptr);
    EXPECT_EQ(le::get16(p0 + 60), 6);
    EXPECT_EQ(le::get32(p0 + 62), mb.mbox.d(40));
    EXPECT_EQ(le::get32(p0 + 70), mb.mbox.d(48));
    EXPECT_EQ(le::get16(p0 + 112), 4);
    EXPECT_EQ(le::get32(p0 + 114), mb.mbox.d(80));
    EXPECT_EQ(le::get16(p0 + 118), 3);
    for (int off : {36, 40, 44, 50, 52, 74, 78, 82, 86, 90, 94, 98, 102, 120, 124}) EXPECT_EQ(p0[off], 0) << off;
    // The rest of page 0 is MBOXDATA's own.
    EXPECT_EQ(std::memcmp(p0 + 128, mb.mbox.bytes.data() + 128, 382), 0);

    // The first message record: head scrambled, body as it stands.
    std::vector<uint8_t> msg1 = mboxb::message_bytes("first inbox message", 'M', {"subject"}, "tr");
    uint8_t head[32];
    page_unscramble(a.data() + M + F, head, 32);
    EXPECT_EQ(std::memcmp(head, msg1.data(), 32), 0);
    // The head length counts the items behind the fixed 32 bytes. "subject" takes a type byte, a
    // length byte and 7 letters, so the body begins at 32 + 9 = 41.
    uint32_t hl = le::get16(msg1.data() + 8);
    EXPECT_EQ(std::memcmp(a.data() + M + F + hl, "first inbox message", 19), 0);

    // Read back: the folder part relocated, the unreadable message's entry cleared.
    ArchiveReader ar;
    bool missing;
    ASSERT_TRUE(ar.open(path, missing));
    const Image& img = ar.image();
    uint32_t work = img.d(archdr::FOLDERS);
    OldList l = OldList::decode(img, work);
    EXPECT_EQ(img.text(l.name_ptr, l.name_len), std::string("Work\0", 5));
    EXPECT_EQ(img.d(work + 12), 0u);
    std::vector<uint32_t> numbers;
    // A link of 0 ends the list, and the message number sits at offset 4. An unreadable message
    // keeps its entry with number 0, so the places of the messages around it do not shift.
    for (uint32_t e = l.first_message; e; e = img.d(e)) numbers.push_back(img.d(e + 4));
    EXPECT_EQ(numbers, (std::vector<uint32_t>{3, 0, 5}));
    // Records follow one another without gaps or a table of their places; adding total() of the
    // record just read is the only way to the next. The unreadable message has no record, so there
    // are five.
    uint32_t off = ar.first_record();
    std::vector<std::string> bodies;
    for (int i = 0; i < 5; ++i) {
        Message m;
        ASSERT_TRUE(ar.read_record(off, m)) << i;
        bodies.emplace_back(m.body.begin(), m.body.end());
        off += m.total();
    }
    EXPECT_EQ(bodies[0], "first inbox message");
    EXPECT_EQ(bodies[3], std::string(1500, 'w'));
    Message none;
    EXPECT_FALSE(ar.read_record(off, none));  // cut short: past the end

    // A wrong first-page stamp is not an archive.
    a[5] ^= 0xFF;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char*>(a.data()), a.size());
    // `missing` tells a file that is not there from one that is there but is no archive; here it
    // has to come back false.
    ArchiveReader bad;
    EXPECT_FALSE(bad.open(path, missing));
    EXPECT_FALSE(missing);
}

TEST(Messages, ChecksOfHeadAndItems) {
    // The cases close in on the limits: a head of at least 32 bytes, and head plus trailer of at
    // most 4096. 4000 + 96 just fits, 4000 + 200 does not.
    struct Case {
        int head_len;
        int trailer;
        bool ok;
    } cases[] = {{32, 0, true}, {31, 0, false}, {4097, 0, false}, {4000, 96, true}, {4000, 200, false}};
    for (const Case& c : cases) {
        uint8_t h[32] = {};
        // Offset 4 holds where the trailer begins and offset 0 the whole length, with a body of 10
        // bytes between head and trailer. For 4000 and 96 these are 4010 and 4106, so the body
        // does not count towards the limit.
        le::put32(h + 4, c.head_len + 10);
        le::put32(h, c.head_len + 10 + c.trailer);
        le::put16(h + 8, c.head_len);
        le::put16(h + 10, 'M');
        le::put16(h + 12, 1);
        uint32_t hl, ta, tl;
        EXPECT_EQ(msg_head_ok(h, true, hl, ta, tl), c.ok) << c.head_len << " " << c.trailer;
    }
    uint8_t h[32] = {};
    // Total and trailer start are both 40, so this message has 8 bytes of body and no trailer.
    le::put32(h, 40);
    le::put32(h + 4, 40);
    le::put16(h + 8, 32);
    le::put16(h + 10, 'F');
    uint32_t hl, ta, tl;
    EXPECT_FALSE(msg_head_ok(h, true, hl, ta, tl));  // use count 0
    le::put16(h + 12, 1);
    EXPECT_TRUE(msg_head_ok(h, true, hl, ta, tl));
    std::vector<uint8_t> items(36, 0), trailer;
    // Items start behind the fixed 32 bytes as type, length and text. Length 2 from offset 34 ends
    // exactly at 36, the end of the head; length 3 would end at 37.
    items[32] = 1, items[33] = 2, items[34] = 'a', items[35] = 'b';
    EXPECT_TRUE(msg_items_ok(items, trailer));
    items.back() = 'b';
    items[33] = 3;  // overruns the head
    EXPECT_FALSE(msg_items_ok(items, trailer));
    items[33] = 130;  // length byte of 128 or more
    EXPECT_FALSE(msg_items_ok(items, trailer));
}

TEST(NewPostOffice, SettingsFileByCommunicationsRecord) {
    struct Case {
        uint8_t port, speed, type;
        // The port is counted from 0 in the record and from 1 in the file: 2 becomes 3, and 0x20
        // becomes 33. A speed or type of 0x20 falls back to 300 and 5. The expected text is
        // searched for as a part, so lines that may follow it are not checked.
        const char* lines;
    } cases[] = {{0, 8, 1, "SerialPort=1\r\nSpeed=115200\r\nCommType=1\r\nTimeOut=30\r\nErrorCorrection=1\r\nSpeakerVolume=3\r\n"},
                 {2, 6, 0, "SerialPort=3\r\nSpeed=38400\r\nCommType=5\r\nTimeOut=30\r\nErrorCorrection=1\r\nSpeakerVolume=3\r\nAsciiMode=0\r\nParity=1\r\n"},
                 {0x20, 0x20, 0x20, "SerialPort=33\r\nSpeed=300\r\nCommType=5\r\n"}};
    for (const Case& c : cases) {
        Tree t;
        // The last three of the eight bytes hold port, speed and type, in that order.
        uint8_t comm[8] = {0, 0, 0, 0, 0, c.port, c.speed, c.type};
        // 2 means the file was written. The second call, below, gets 1 because the file exists by
        // then, which is what stops a repeated run.
        EXPECT_EQ(vandry_ini_write(t.new_dir, comm), 2);
        auto b = slurp(t.new_dir + "VANDRY.INI");
        std::string s(b.begin(), b.end());
        EXPECT_NE(s.find(std::string("[CommMethodKey1]\r\n") + c.lines), std::string::npos) << s;
        EXPECT_EQ(vandry_ini_write(t.new_dir, comm), 1);
    }
}

TEST(NewPostOffice, HeaderBucketsAndKeyPage) {
    struct Case {
        uint32_t entries;
        uint16_t buckets;
    } cases[] = {{100, 16}, {4096, 16}, {10000, 64}};
    for (const Case& c : cases) {
        Tree t;
        uint8_t comm[8] = {0, 0, 0, 0, 0, 1, 4, 2};
        ASSERT_EQ(chdir(t.work.c_str()), 0);
        captured(t.root + "out", [&] { po_create(t.new_dir, "pw", c.entries, comm); });
        PageFile z;
        ASSERT_EQ(z.open(t.new_dir + "ZUNTDATA", PageFile::OpenOnly), 1);
        EXPECT_EQ(z.get16(podb::hdr::BUCKETS), c.buckets);
        EXPECT_EQ(z.get16(podb::hdr::VERSION), 7);
        EXPECT_EQ(z.get32(podb::hdr::OWNER_USER), 1u);
        // Stored lengths count the final NUL: "LocalPO" is 7 + 1, and the password "pw" is 2 + 1.
        EXPECT_EQ(z.get16(podb::hdr::NAME_LEN), 8);
        EXPECT_EQ(z.get16(podb::hdr::PASSWORD_LEN), 3);
        uint8_t name[8];
        ASSERT_TRUE(z.read(z.get32(podb::hdr::NAME), name, 8));
        EXPECT_EQ(std::memcmp(name, "LocalPO", 8), 0);
        // The key page's place is kept: no record lies in 512..1023.
        for (uint32_t field : {podb::hdr::USER_BITMAP, podb::hdr::USER_INDEX, podb::hdr::LOCATOR, podb::hdr::HASH_INDEX, podb::hdr::PROFILE})
            EXPECT_GE(z.get32(field), 1024u) << field;
        uint32_t ext = z.get32(podb::hdr::EXTENSION);
        EXPECT_EQ(z.get16(ext + 46), 17);
        EXPECT_NE(z.get32(ext + 86), 0u);
        uint32_t profile = z.get32(podb::hdr::PROFILE);
        EXPECT_EQ(z.get16(profile + 62), 54);
        uint8_t base[8];
        ASSERT_TRUE(z.read(profile, base, 8));
        EXPECT_EQ(base[0], 10);
        EXPECT_EQ(base[1], 'E');
        EXPECT_EQ(base[6], 4);
        // Every bucket has room for 256 entries already.
        uint32_t head = z.index_lookup(podb::hdr::HASH_INDEX, 8, c.buckets);
        ASSERT_NE(head, 0u);
        // What the first lookup found serves as the root of a second index. Asking for the last
        // bucket and its 256th entry shows that the room was made up front, since 0 would mean
        // there is none.
        EXPECT_NE(z.index_lookup(head, 6, 256), 0u);
    }
}

TEST(Storing, EntriesSortListsAndMembers) {
    Tree t;
    uint8_t comm[8] = {0, 0, 0, 0, 0, 1, 4, 1};
    ASSERT_EQ(chdir(t.work.c_str()), 0);
    // An ASSERT inside the lambda leaves only the lambda. The HasFailure check after it is what
    // stops the test before it reads a half-made post office.
    std::string out = captured(t.root + "out", [&] {
        po_create(t.new_dir, "pw", 10, comm);
        PostOffice po;
        po.dir = t.new_dir;
        ASSERT_EQ(po.zunt.open(po.dir + "ZUNTDATA", PageFile::OpenOnly), 1);
        for (const char* n : {"Mills", "Adams", "zed", "Mills", "[odd", "9lives", "Baker"})
            entry_store(po, std::string(n) + std::string(1, '\0'), Kind::Remote, "", "");
        // The name is looked up with its NUL, as stored, and without regard to case: "ADAMS" finds
        // "Adams".
        EXPECT_NE(dir_find_by_name(po, std::string("ADAMS\0", 6)), 0u);
        uint32_t local = entry_store(po, std::string("Owner\0Olga", 10), Kind::Local, "", "");
        UserFile u;
        // A local entry has a user file of its own, named after the entry's number, and the file
        // is opened with that same number.
        int32_t number = static_cast<int32_t>(po.zunt.get32(local + 10));
        ASSERT_EQ(u.file.open(po.user_file_name(number), PageFile::OpenOnly, number), 1);
        uint32_t a = list_create(u, 3, "beta");
        list_create(u, 3, "Alpha");
        EXPECT_EQ(list_find(u, 3, "BETA"), a);
        uint32_t l = list_create(u, 2, "Team");
        member_add(u, l, 7, std::string("Zed\0", 4));
        member_add(u, l, 3, std::string("Adams\0", 6));
        // Adding a member that is already in the list returns the existing one. The count read on
        // the next line therefore stays 2 after four calls.
        EXPECT_EQ(member_add(u, l, 7, std::string("Zed\0", 4)), member_add(u, l, 7, std::string("Zed\0", 4)));
        EXPECT_EQ(u.file.get16(l + 10), 2);
    });
    ASSERT_FALSE(HasFailure()) << out;
    mbxtest::NewPostOffice po = mbxtest::read_post_office(t.new_dir);
    std::vector<std::string> names;
    for (auto& e : po.entries) names.push_back(e.name.substr(0, e.name.find('\0')));
    // The order shows that names compare as upper case: "zed" counts as "ZED", and 'Z' (0x5A)
    // comes before '[' (0x5B), so "[odd" is last. Folded to lower case, '[' would come before the
    // letters. Both entries named "Mills" are kept.
    EXPECT_EQ(names, (std::vector<std::string>{"9lives", "Adams", "Baker", "Mills", "Mills", "Owner", "zed", "[odd"}));
    EXPECT_EQ(po.problem, "");
}

TEST(Storing, MessageSpaceAndReleaseNeverBelowZero) {
    Tree t;
    uint8_t comm[8] = {};
    ASSERT_EQ(chdir(t.work.c_str()), 0);
    captured(t.root + "out", [&] {
        po_create(t.new_dir, "pw", 10, comm);
        PostOffice po;
        po.dir = t.new_dir;
        ASSERT_EQ(po.zunt.open(po.dir + "ZUNTDATA", PageFile::OpenOnly), 1);
        po.store = file_open(t.new_dir + "MLANDATA", 0x42);
        podb::crypt_msg_attach(po.store, 0);
        // The body length is chosen to make a message of exactly 600 bytes: 32 of fixed head, 9
        // for the subject item, 555 of body and 4 of trailer.
        auto raw = mboxb::message_bytes(std::string(600 - 32 - 9 - 4, 'x'), 'M', {"subject"}, "tr");
        ASSERT_EQ(raw.size(), 600u);
        Message m;
        // The stored form is cut into the three parts of a Message: 41 bytes of head as its own
        // length field says, the last 4 as trailer, and the body between them.
        m.head.assign(raw.begin(), raw.begin() + le::get16(raw.data() + 8));
        m.body.assign(raw.begin() + m.head.size(), raw.end() - 4);
        m.trailer.assign(raw.end() - 4, raw.end());
        uint32_t n1, id1, n2, id2;
        ASSERT_TRUE(msg_store(po, m, n1, id1));
        ASSERT_TRUE(msg_store(po, m, n2, id2));
        // Each 600-byte message takes up 1024 bytes of the store, so two of them end at 2048, and
        // the byte count goes by the space taken, not by the length.
        EXPECT_EQ(po.zunt.get32(podb::hdr::STORE_END), 2048u);
        EXPECT_EQ(po.zunt.get32(podb::hdr::MSG_BYTES), 2048u);
        EXPECT_EQ(n2, n1 + 1);
        EXPECT_EQ(id2, id1 + 1);
        // Number and id are both passed, as msg_store returned them. The last use goes, so the
        // message count drops from 2 to 1 and its space joins the free list.
        msg_release(po, n1, id1);
        EXPECT_EQ(po.zunt.get32(podb::hdr::FREE_COUNT), 1u);
        EXPECT_EQ(po.zunt.get32(podb::hdr::MSG_COUNT), 1u);
        // Released again: the use count is 0 and stays 0, nothing is freed twice.
        msg_release(po, n1, id1);
        EXPECT_EQ(po.zunt.get32(podb::hdr::FREE_COUNT), 1u);
        // A new message takes the freed space.
        uint32_t n3, id3;
        ASSERT_TRUE(msg_store(po, m, n3, id3));
        EXPECT_EQ(po.zunt.get32(podb::hdr::FREE_COUNT), 0u);
        EXPECT_EQ(po.zunt.get32(podb::hdr::STORE_END), 2048u);
        // The index slot holds the message's place in the store. 0 is where the first message lay,
        // before the second at 1024, so the freed space was used and the store did not grow.
        EXPECT_EQ(po.zunt.get32(po.zunt.index_lookup(podb::hdr::MSG_INDEX, 4, n3)), 0u);
    });
}

TEST(Import, UndeliverableMessageEndsWithCodeOne) {
    Tree t;
    mbxtest::write_sample(t);
    // The run puts its archive and its undeliverable log in the current directory, and it refuses
    // to start from the new post office's directory.
    ASSERT_EQ(chdir(t.work.c_str()), 0);
    auto saved = g_disk_free;
    // With 100 bytes reported free, no sample message fits. The hook is a global, so it is put
    // back after the run; captured() swallows exceptions, which makes sure that line is reached.
    g_disk_free = [](const std::string&) -> uint64_t { return 100; };
    std::vector<std::string> a = t.args();
    std::vector<char*> argv{const_cast<char*>("MBXPORT")};
    // argv points into the strings of `a`, so `a` must stay alive and unchanged until mbxport_main
    // returns.
    for (auto& s : a) argv.push_back(s.data());
    int code = -1;
    std::string out = captured(t.root + "out", [&] { code = mbxport_main(5, argv.data()); });
    g_disk_free = saved;
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("Importing message...\b\b  Undeliverable message.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nDatabase translation failed.\n"), std::string::npos);
    // What the run made goes: the archive, the undeliverable log, the half-built post office.
    EXPECT_FALSE(std::filesystem::exists(t.work + "MBXPORT.EXP"));
    EXPECT_FALSE(std::filesystem::exists(t.work + "PELLORA.UND"));
    EXPECT_TRUE(std::filesystem::is_empty(t.new_dir));
}

// A write refused deep in the import unwinds to the exit routine: every file the run opened
// is closed, and what it made is taken away.
TEST(Import, DeepFailureClosesEveryFile) {
    Tree t;
    mbxtest::write_sample(t);
    ASSERT_EQ(chdir(t.work.c_str()), 0);
    podb::test::OpenFiles files(podb::sys_dos_backend());
    // The injector sits on top of the recorder, which sits on the real backend: calls that are not
    // refused go on to be recorded and carried out.
    podb::FaultInjector faults(&files);
    // The first two writes to MLANDATA pass, so the import is under way when the third is refused.
    // With times at -1 the refusals do not run out, and later writes fail as well.
    faults.add({.call = podb::FaultCall::Write, .path_suffix = "MLANDATA", .skip = 2, .times = -1});
    podb::SysBackend* old = podb::sys_set_backend(&faults);
    std::vector<std::string> a = t.args();
    std::vector<char*> argv{const_cast<char*>("MBXPORT")};
    for (auto& s : a) argv.push_back(s.data());
    int code = -1;
    std::string out = captured(t.root + "out", [&] { code = mbxport_main(5, argv.data()); });
    // The old backend must be back before the test returns, because the two stacked ones are local
    // objects.
    podb::sys_set_backend(old);
    EXPECT_NE(code, 0) << out;
    // The rule has to have fired, and MLANDATA has to have been opened; otherwise an empty list of
    // open files would prove nothing.
    EXPECT_GT(faults.rules()[0].hits, 0) << out;
    EXPECT_NE(out.find("\nDatabase translation failed.\n"), std::string::npos) << out;
    bool made = false;
    for (const std::string& p : files.opened) made |= p.find("MLANDATA") != std::string::npos;
    EXPECT_TRUE(made);
    for (const auto& [handle, path] : files.open) ADD_FAILURE() << "left open: " << path;
    EXPECT_TRUE(std::filesystem::is_empty(t.new_dir));
}

TEST(Import, CorruptedArchiveAndShortArchive) {
    // A record cut short is reported as a corrupted archive.
    Tree t;
    mbxtest::write_sample(t);
    OldMailbox mb;
    mb.msg_prefix = t.old_dir;
    ASSERT_EQ(mailbox_open(mb, t.old_dir, t.old_dir), OpenResult::Ok);
    uint32_t e, u;
    std::string path = t.work + "MBXPORT.EXP";
    captured(t.root + "out", [&] { archive_write(mb, path, e, u); });
    // The cut takes 10 bytes from the last record alone. The first page and the mailbox image are
    // untouched, so open() still succeeds and the first four records read well.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 10);
    ArchiveReader ar;
    bool missing;
    ASSERT_TRUE(ar.open(path, missing));
    uint32_t off = ar.first_record();
    int good = 0;
    for (int i = 0; i < 5; ++i) {
        Message m;
        if (!ar.read_record(off, m)) break;
        off += m.total();
        ++good;
    }
    EXPECT_EQ(good, 4);
}

TEST(Handlers, InstalledOnceRestoredOnce) {
    // Installing is not counted: after two calls a single restore takes the handlers out, and a
    // further restore does no harm.
    handlers_install();
    handlers_install();  // a later step asking again changes nothing
    EXPECT_TRUE(handlers_installed());
    handlers_restore();
    EXPECT_FALSE(handlers_installed());
    handlers_restore();
    EXPECT_FALSE(handlers_installed());
}

namespace {
// Random bytes of a fixed draw while on, so two runs make the same keys.
bool g_fixed_random = false;
// The generator's whole state; giving it the same start value before a run repeats the same bytes.
uint64_t g_random_state = 0;
}  // namespace

// A definition in the test program is taken before the C library's, so library code that calls
// getrandom by name comes here. C linkage is needed for the symbol to match.
extern "C" ssize_t getrandom(void* buf, size_t n, unsigned flags) {
    // The system call is made directly, since a call to getrandom would lead back into this
    // function.
    if (!g_fixed_random) return syscall(SYS_getrandom, buf, n, flags);
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i < n; ++i) {
        g_random_state = g_random_state * 6364136223846793005ull + 1442695040888963407ull;
        // The top byte is used because the low bits of a generator modulo 2^64 repeat after very
        // short periods.
        p[i] = static_cast<uint8_t>(g_random_state >> 56);
    }
    return static_cast<ssize_t>(n);
}

namespace {

// One whole run on a fresh copy of `mb` with the clock and the random draw fixed; every file
// of the new post office by name. `archive_reads`, when given, gets the number of reads of
// the export archive.
std::map<std::string, std::vector<uint8_t>> fixed_run(const mboxb::Mailbox& mb, bool hold, std::string& out,
                                                      int* archive_reads = nullptr) {
    Tree t;
    mboxb::write_mailbox(t.old_dir, mb);
    // Sizes and letters vary with the number: message 1 is 307 times 'b', and message 400 is 300 +
    // 2800 % 900 = 400 times 'k'.
    for (uint32_t m = 1; m <= 400; ++m) mboxb::write_message(t.old_dir, m, std::string(300 + m * 7 % 900, 'a' + m % 26));
    EXPECT_EQ(chdir(t.work.c_str()), 0);
    dos::set_clock([] { return timespec{1700000000, 0}; });
    g_fixed_random = true;
    // The state is set afresh for every run; carrying on from the run before would give other keys
    // and other bytes.
    g_random_state = 42;
    g_hold_files = hold;
    std::vector<std::string> a = t.args("Owner, Olga", "SECRET");
    std::vector<char*> argv{const_cast<char*>("MBXPORT")};
    for (auto& s : a) argv.push_back(s.data());
    int code = -1;
    // More reads than a run can make, so the rule never refuses one. Its skip value goes down by
    // one for each matching read, and the difference at the end is the count: 12 reads leave 2^30
    // - 12.
    constexpr int kUncounted = 1 << 30;
    podb::FaultInjector counter(podb::sys_dos_backend());
    counter.add({.call = podb::FaultCall::Read, .path_suffix = "MBXPORT.EXP", .skip = kUncounted, .times = 0});
    podb::SysBackend* old = archive_reads ? podb::sys_set_backend(&counter) : nullptr;
    out = captured(t.root + "out", [&] { code = mbxport_main(5, argv.data()); });
    if (archive_reads) {
        podb::sys_set_backend(old);
        *archive_reads = kUncounted - counter.rules()[0].skip;
    }
    // These settings are globals, so they are put back for the tests that follow.
    g_hold_files = true;
    g_fixed_random = false;
    dos::set_clock({});
    EXPECT_EQ(code, 0) << out;
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(t.new_dir))
        files[e.path().filename().string()] = slurp(e.path().string());
    return files;
}

}  // namespace

// The run holds its new post office alone, so its locks keep the cached pages and its reads
// and writes ask no other program's locks: what it makes is byte for byte what the road of
// a shared file makes.
namespace {

// 400 entries (one in ten with an address of its own) and 400 messages in five folders
// and the inbox.
mboxb::Mailbox mailbox_of_400() {
    mboxb::Mailbox mb;
    mb.owner = 1;
    mb.buckets = 2;
    mb.entries.push_back({"Owner", "Olga", 1, 0, "", 0, ""});
    mb.entries.push_back({"Hub", "", 2, 0x3, "", 0, ""});
    for (uint32_t i = 3; i <= 400; ++i) {
        // Numbers that divide by 10 get an address of their own, 40 entries from 10 to 400; the
        // others are reached through entry 2.
        bool at_hub = i % 10 != 0;
        mb.entries.push_back({"User" + std::to_string(i), "F" + std::to_string(i % 13), i, 0x1, at_hub ? "" : "X.400",
                              at_hub ? 2u : 0u, ""});
    }
    mb.folders.resize(5);
    for (int f = 0; f < 5; ++f) mb.folders[f].name = "Folder" + std::to_string(f);
    for (uint32_t m = 1; m <= 400; ++m) {
        // Multiples of 6 go to the inbox, 66 of them, and the remaining 334 go by m % 5: message 5
        // to Folder0, message 7 to Folder2, message 12 to the inbox.
        if (m % 6 == 0)
            mb.inbox.messages.push_back({m, 0});
        else
            mb.folders[m % 5].messages.push_back({m, 0});
    }
    mb.lists.push_back({"All", {}, {3, 4, 5, 6, 7}});
    return mb;
}

}  // namespace

TEST(Import, HeldFilesMakeTheSamePostOfficeAsSharedOnes) {
    mboxb::Mailbox mb = mailbox_of_400();
    std::string held_out, shared_out;
    auto held = fixed_run(mb, true, held_out);
    auto shared = fixed_run(mb, false, shared_out);
    EXPECT_EQ(held_out, shared_out);
    // Equal counts together with every shared name being found in `held` mean that the two sets of
    // files are the same. The name is checked before held[name] is used, as that operator would
    // add a missing one.
    ASSERT_EQ(held.size(), shared.size());
    for (const auto& [name, bytes] : shared) {
        ASSERT_TRUE(held.count(name)) << name;
        EXPECT_EQ(held[name].size(), bytes.size()) << name;
        EXPECT_TRUE(held[name] == bytes) << name << " differs";
    }
    for (const char* name : {"ZUNTDATA", "MLANDATA"}) EXPECT_TRUE(held.count(name)) << name;
    EXPECT_GT(held.size(), 30u);  // the user files of the entries with addresses of their own
}

// The import reads the archive's records, which come in order, many at a time: far fewer
// reads than messages, and the same post office.
TEST(Import, ArchiveRecordsAreReadManyAtATime) {
    mboxb::Mailbox mb = mailbox_of_400();
    std::string out, counted_out;
    int reads = 0;
    auto files = fixed_run(mb, true, out);
    auto counted = fixed_run(mb, true, counted_out, &reads);
    EXPECT_EQ(out, counted_out);
    EXPECT_TRUE(files == counted);
    // A count of 0 would mean that the rule matched no read, and the limit below would then hold
    // without showing anything.
    EXPECT_GT(reads, 0);
    EXPECT_LT(reads, 100) << "reads of the archive for 400 messages";
}
