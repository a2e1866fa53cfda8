// Identification: the table's shape, one fixture per entry and near misses, the checkers,
// the edge cases of identification, and files made by outside tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "../../viewer/foundation/KQFILEID/checkers.h"
#include "../../viewer/foundation/KQFILEID/signatures.h"
#include "cfbwriter.h"
#include "fixtures.h"
#include "kq/fiformat.h"
#include "tempdir.h"

namespace {

using kqfileid::FISIGNATURES;
using kqfileid::FISIGNATURESSIZE;

// The call must return 0 even when nothing matches, in which case the id is 1999, so near misses
// can go through here too. Files that cannot be opened or read return other codes and are tested
// with _FIIDFILE directly. A failed expectation does not stop the test; the id is returned as it
// stands.
WORD idOf(const std::string& path) {
    WORD id = 0;
    EXPECT_EQ(_FIIDFILE(IOTYPE_ANSIPATH, const_cast<char*>(path.c_str()), IOF_READ, &id), 0) << path;
    return id;
}

// The shell's exit status is that of the last command, so a probe such as "convert -version | grep
// -q ..." succeeds when grep finds its text. The redirection also applies to that last command.
// The string goes to the shell unquoted, so paths built into it must not need quoting.
bool have(const char* probe) { return std::system((std::string(probe) + " >/dev/null 2>&1").c_str()) == 0; }
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Every fixture file is named after the id it must yield.
std::string fixtureName(unsigned id, const std::string& what, const std::string& ext) {
    // An entry without an extension gets BIN, which brings no id of its own: images that match
    // nothing still yield 1999 under that name.
    return std::to_string(id) + "_" + what + "." + (ext.empty() ? "BIN" : ext);
}

TEST(Table, EntriesAreWellFormed) {
    auto entries = entryFixtures(FISIGNATURES, FISIGNATURESSIZE, 0);
    ASSERT_EQ(entries.size(), kqfileid::FISIGNATURECOUNT);
    // The end an identification finds by scanning is the end the program parses to.
    size_t scanned = 0, i = 0;
    // Entries end in FF E0 and the table in FF E1. The loop stops when FF E1 stands right where
    // the next entry would begin, so nothing may lie between the last entry's end and the table's.
    while (!(FISIGNATURES[i] == 0xFF && FISIGNATURES[i + 1] == 0xE1)) {
        size_t p = i;
        while (!(FISIGNATURES[p] == 0xFF && (FISIGNATURES[p + 1] == 0xE0 || FISIGNATURES[p + 1] == 0xE1))) ++p;
        // Stopping at FF E1 here would mean an entry without an end of its own. This check and the
        // next are assertions because the lines below index backwards from p: with p at least i +
        // 4, the four bytes before the end belong to this entry.
        ASSERT_EQ(FISIGNATURES[p + 1], 0xE0) << "entry " << scanned + 1;
        ASSERT_GE(p, i + 4);
        uint8_t op = FISIGNATURES[p - 3];
        EXPECT_TRUE(FISIGNATURES[p - 4] == 0xFF && (op == 0x08 || op == 0x0C)) << "entry " << scanned + 1;
        // The id is stored low byte first, just before the end mark. An entry closing with FF 08
        // DC 05 FF E0 has op 0x08 and id 0x05DC, which is 1500.
        unsigned id = FISIGNATURES[p - 2] | FISIGNATURES[p - 1] << 8;
        EXPECT_EQ(id, entries[scanned].id) << "entry " << scanned + 1;
        // An entry that closes with 0x0C leaves the decision to code, so a checker must be
        // registered under the same id.
        if (op == 0x0C) {
            EXPECT_TRUE(kqfileid::hasChecker(WORD(id))) << id;
        }
        ++scanned;
        i = p + 2;
    }
    EXPECT_EQ(scanned, kqfileid::FISIGNATURECOUNT);
    // i now stands on the closing FF E1, so those two bytes must be the last of the table.
    EXPECT_EQ(i + 2, FISIGNATURESSIZE);
}

// Bytes a program does not test are filled with blanks, or, where blanks let an earlier
// entry claim the file (the encrypted WordPerfect entries test bytes 12 and 13 for
// nonzero), with zeros.
TEST(Table, EveryEntryMatchesItsFixture) {
    TempDir t;
    int generated = 0;
    auto zeroFilled = entryFixtures(FISIGNATURES, FISIGNATURESSIZE, 0x00);
    for (auto& f : entryFixtures(FISIGNATURES, FISIGNATURESSIZE, 0x20)) {
        // Indexes count from 1, hence the subtraction when the zero-filled twin is fetched. The
        // ranges cover entries 24 to 31 and 96 to 98 and depend on table order: inserting an entry
        // before them means shifting these numbers.
        if (f.id == 1078 || (f.index > 23 && f.index <= 31) || (f.index >= 96 && f.index <= 98))
            f.bytes = zeroFilled[size_t(f.index - 1)].bytes;
        if (!f.generated && !f.usesClassId) continue;
        ++generated;
        std::string name = fixtureName(f.id, "entry" + std::to_string(f.index), f.extension);
        std::string path;
        // A class id is tested inside a compound file, so plain bytes will not do. A real one is
        // written with the id in its root and a single stream whose name has no meaning to the
        // identification of these entries.
        if (f.usesClassId) {
            testcfb::Options opt;
            std::memcpy(opt.rootClassId, f.classId, 16);
            path = t.write(name, testcfb::write({{"Contents", 2, -1, testcfb::Bytes(100, 1)}}, opt).bytes);
        } else {
            path = t.write(name, f.bytes);
        }
        EXPECT_EQ(idOf(path), f.id) << name;
    }
    // Entries that can be given neither bytes nor a class id are skipped above. This floor keeps
    // the test from passing with most of the table skipped.
    EXPECT_GT(generated, 170);
}

TEST(Table, NearMissesDoNotMatchTheirEntry) {
    TempDir t;
    auto entries = entryFixtures(FISIGNATURES, FISIGNATURESSIZE, 0x20);
    // Counts how many entries share an id. Where several do, a broken image for one may rightly
    // match another, so the result is compared only for ids that occur once.
    std::multiset<unsigned> ids;
    for (auto& f : entries) ids.insert(f.id);
    for (auto& f : entries) {
        // A negative position means that the program tests no byte that could be broken.
        if (!f.generated || f.lastConstrained < 0) continue;
        auto bytes = f.bytes;
        // Break the last byte the program tests: a literal or either-byte gets a value
        // that no test of it accepts, a range its value below the range.
        uint8_t& b = bytes[size_t(f.lastConstrained)];
        // Kind 5 is a two-byte test, so both bytes are replaced, low byte first; the comma keeps
        // the two assignments in one branch. The other kinds change one byte, with wraparound at
        // 256: a literal 0x20 becomes 0xA1, and 0xFF becomes 0x80.
        if (f.lastKind == 5) b = uint8_t(f.wordLow), bytes[size_t(f.lastConstrained) + 1] = uint8_t(f.wordLow >> 8);
        else if (f.lastKind == 4) b = uint8_t(b ^ 0x5A);
        else if (f.lastKind == 3) b = uint8_t(b - 1);
        else b = uint8_t(b + 0x81);
        std::string name = "miss_entry" + std::to_string(f.index) + "." + (f.extension.empty() ? "BIN" : f.extension);
        WORD got = idOf(t.write(name, bytes));
        if (ids.count(f.id) == 1) {
            EXPECT_NE(got, f.id) << name;
        }
    }
}

// ---- Checkers, one fixture each (and a near miss) from their layouts ---------------

struct Case {
    // Not owned: the list outlives the function that builds it, so this has to point at a string
    // literal.
    const char* what;
    unsigned want;  // expected id; the file is named after it
    Image image;
    std::string ext = "BIN";
};

// The setters of Image change the object they are called on. Variants are therefore made from a
// copy, Image(img), so that each differs from its base by the one change shown and the base stays
// usable for the next variant. A wanted id of 1999 marks a near miss.
std::vector<Case> checkerCases() {
    std::vector<Case> c;
    {  // 1003 WordStar 4.0
        Image img(0, 0x1A);
        // The text takes 45 bytes and the rest is filler, so the 1000-byte variant loses nothing
        // but filler. The file size alone separates the two cases.
        std::string text = "x";
        for (int i = 0; i < 4; ++i) text += "\xE1 a\xE1 b\xE1 c\r\n";
        img.text(0, text).size(1024);
        c.push_back({"wordstar4", 1003, img});
        c.push_back({"wordstar4_badsize", 1999, Image(img).size(1000)});
    }
    {  // 1007 MultiMate
        Image base(1100, 0);
        base.at(508, {1}).at(512, {2}).at(1026, {0xFF, 0x03, 0xB3});
        c.push_back({"multimate36", 1006, base});
        c.push_back({"multimate_adv2", 1007, Image(base).at(467, {'A'})});
        c.push_back({"multimate_no512", 1999, Image(base).at(512, {0})});
        Image v4(1100, 0);
        // Compared with the base, the bytes at 420, 468 and 511 are set as well, and that moves
        // the result from 1006 to 1039. The word at 512 leaves a nonzero byte there, as in the
        // base.
        v4.at(420, {1}).at(468, {1}).at(508, {1}).at(511, {4}).le16(512, 2).at(1026, {0xFF, 0x03, 0xB3});
        c.push_back({"multimate40", 1039, v4});
    }
    {  // 1010 SmartWare II: words 32..48 sum, check makes the total 0
        Image img(64, 0);
        img.at(0, {0x53, 0x04, 0x02, 0x01}).le16(4, 16).le16(6, 0);
        unsigned sum = 0;
        // The eight words are 0x1111 times 0 to 7 and add up to 0x1DDDC, or 0xDDDC in 16 bits. The
        // check word is then 0x10000 - 0xDDDC = 0x2224, and the near miss stores 0x2225, which
        // leaves a total of 1.
        for (int k = 0; k < 8; ++k) img.le16(32 + 2 * k, 0x1111u * k), sum += 0x1111u * k;
        img.le16(8, (0x10000 - (sum & 0xFFFF)) & 0xFFFF);
        c.push_back({"smartware2", 1010, img});
        c.push_back({"smartware2_badsum", 1999, Image(img).le16(8, (0x10001 - (sum & 0xFFFF)) & 0xFFFF)});
    }
    {  // 1018 WordMarc: four framed blocks
        Image img(100, 0);
        // Each 16-byte block carries its length in its first and last word. The fourth block's
        // closing word is at 16 * 3 + 14 = 62, which is the one the near miss spoils.
        for (int k = 0; k < 4; ++k) img.be16(16 * k, 16).be16(16 * k + 14, 16);
        c.push_back({"wordmarc", 1018, img});
        c.push_back({"wordmarc_three", 1999, Image(img).be16(62, 17)});
    }
    c.push_back({"navydif", 1019, Image().text(0, "\x1B[0001$K text")});
    c.push_back({"navydif_miss", 1999, Image().text(0, "\x1B[0002$K text")});
    {  // 1020 Volkswriter / 1024 Total Word
        Image img(1024, 'a');
        // The two 0x1A bytes and the twelve bytes of the layout line fill 200 to 213, so the
        // padding starts at 214 and runs to the 256 boundary. One other byte in that padding, at
        // 240, is enough to lose the match. The bytes at 256 then choose between 1020 and 1024.
        img.at(127, {0x1A}).text(200, std::string("\x1A\x1A") + "LAYOUT 000\r\n");
        for (int o = 214; o < 256; ++o) img.at(o, {0x1A});
        c.push_back({"volkswriter", 1020, Image(img).at(256, {1, 1, 1})});
        c.push_back({"totalword", 1024, Image(img).at(256, {1, 1, 5})});
        c.push_back({"volkswriter_nopad", 1999, Image(img).at(240, {'b'})});
    }
    {  // 1021 / 1077 DEC DX
        Image dx(300, 0x20);
        dx.at(0, {0x74, 0x00}).at(118, {0x40, 0x00}).text(130, "|N..@..|O");
        c.push_back({"decdx30", 1021, dx});
        // The marker begins at 130, so its closing "|O" lies at 137 and 138 and is what this
        // overwrites.
        c.push_back({"decdx30_noO", 1999, Image(dx).text(137, "|P")});
        Image dx31(300, 0x20);
        dx31.text(118, "|N abc @ def |O");
        c.push_back({"decdx31", 1077, dx31});
    }
    {  // 1023 WordPerfect 4.2 / 1035 Mac WordPerfect 1.x
        std::string dos = "Text ", mac = "Text ";
        // Four bytes between a pair of 0xC0 mark one format and three bytes the other; a text that
        // mixes both lengths is neither. The literals are split because a hex escape takes in all
        // the hex digits that follow, and "\xC0abcd" would be read as one oversized number.
        for (int k = 0; k < 3; ++k) dos += "\xC0" "abcd" "\xC0" "x ", mac += "\xC0" "abc" "\xC0" "x ";
        c.push_back({"wp42", 1023, Image().text(0, dos)});
        c.push_back({"macwp1", 1035, Image().text(0, mac)});
        std::string both = "Text \xC0" "abcd" "\xC0" "x \xC0" "abc" "\xC0" "x \xC0" "abcd" "\xC0" "x ";
        c.push_back({"wp42_dos_and_mac", 1999, Image().text(0, both)});
    }
    {  // 1025 Wang IWP
        Image img(1100, 0);
        img.le16(256, 1).le16(266, 1).at(1024, {0x86});
        c.push_back({"wangiwp", 1025, img});
        c.push_back({"wangiwp_miss", 1999, Image(img).at(1024, {0x85})});
    }
    {  // 1034 DCA/FFT, 1022 Sprint, 1033 XyWrite
        c.push_back({"dcafft", 1034, Image().text(0, "+abc+\xD1 def +\xD2 ghi")});
        c.push_back({"sprint", 1022, Image().text(0, "a\x0E\r\nb\x0E\r\nc\x0E\r\nd")});
        c.push_back({"xywrite", 1033, Image().text(0, "Hi \xAELM5 \xAEPG \xAEUL done")});
        // One known command is left in the text, to show that a single one among unknown ones is
        // not enough.
        c.push_back({"xywrite_unknown_cmds", 1999, Image().text(0, "Hi \xAEZZ5 \xAEQQ \xAEUL done")});
    }
    {  // 1041 MultiMate Note
        Image img(1900, 0);
        img.le16(0, 130).le16(4, 7).le16(18, 99).le16(20, 456).at(26, {10, 0, 0}).at(1834, {0xB3});
        c.push_back({"mmnote", 1041, img});
        c.push_back({"mmnote_miss", 1999, Image(img).at(1834, {0xB2})});
    }
    {  // 1201 dBASE III / 1202 dBASE IV
        Image img(100, 0x20);
        // The header length at offset 8 is 65, so its last byte is at 64, where the carriage
        // return has to be. That makes 32 bytes of header, 32 for one field and the terminator.
        img.at(0, {3, 94, 1, 1, 0, 0, 0, 0}).le16(8, 65).at(64, {0x0D});
        c.push_back({"dbase3", 1201, img});
        c.push_back({"dbase4", 1202, Image(img).at(0, {4})});
        c.push_back({"dbase_nocr", 1999, Image(img).at(64, {0x20})});
    }
    {  // 1206 / 1207 / 1217 Paradox
        Image img(200, 0);
        img.at(0, {0x40}).le16(2, 1024).at(32, {0, 2}).at(62, {0x1F, 0x0F}).at(88, {1, 10, 3, 4});
        c.push_back({"paradox3", 1206, img});
        c.push_back({"paradox35", 1207, Image(img).le16(2, 2048)});
        Image v4(img);
        // Here byte 57 and the field list at 120 instead of 88 lead to 1217. The word at offset 2,
        // which separates 1206 from 1207, then no longer matters, as the next case but one shows.
        v4.at(57, {9}).at(120, {1, 10, 16, 4});
        c.push_back({"paradox4", 1217, v4});
        c.push_back({"paradox4_any_h", 1217, Image(v4).le16(2, 2048)});
        c.push_back({"paradox_badtype", 1999, Image(img).at(90, {7})});
    }
    {  // 1210 R:Base System V
        Image img(300, 0);
        // The values chain when positions count from 1: 100 at offset 0 leads to offset 99, where
        // 200 leads to offset 199. Four bytes further, at 203, stands 100 again, the position it
        // was reached from. The near miss breaks this way back.
        img.le32(0, 100).le32(99, 200).le32(203, 100);
        c.push_back({"rbase5", 1210, img});
        c.push_back({"rbase5_miss", 1999, Image(img).le32(203, 101)});
    }
    {  // 1212 R:Base File 1
        Image img(1100, 0);
        img.le16(0, 0xFF37).le16(14, 1009).text(34, "RBKEY123").text(1024, "RBKEY123");
        c.push_back({"rbasefile1", 1212, img});
        c.push_back({"rbasefile1_miss", 1999, Image(img).text(1024, "RBKEY124")});
    }
    {  // 1213 R:Base File 3
        Image img(1024, 0);
        img.at(24, {0xFF, 0xFF, 0xFF, 0x7F});
        c.push_back({"rbasefile3", 1213, img});
        c.push_back({"rbasefile3_badsize", 1999, Image(img).size(1000)});
    }
    {  // 1416 generic worksheet
        Image img(0, 0);
        img.at(0, {0, 0, 2, 0, 0x33, 0x33});
        // Each record is a type word, a length word and that many data bytes, so the offsets must
        // follow from the lengths: 6 + 4 + 8 = 18, then 23, 28 and 33. Setting the length at
        // offset 20 to 2 would put the next record at 24 instead of 23, and the walk loses step.
        img.at(6, {6, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8});
        img.at(18, {2, 0, 1, 0, 9}).at(23, {3, 0, 1, 0, 9}).at(28, {47, 0, 1, 0, 9}).at(33, {75, 0, 0, 0});
        img.size(60);
        c.push_back({"genericwks", 1416, img});
        c.push_back({"genericwks_badlen", 1999, Image(img).at(20, {2})});
    }
    {  // 1505 fax: the end-of-line + white-line code twice, bits reversed per byte
        // The leading one bits shift the first code within its byte; 11 filler bits separate it
        // from the second, which therefore starts 35 bits later. With the default lead of 5 the
        // codes begin at bits 5 and 40.
        auto fax = [](int patterns, int lead = 5) {
            std::vector<int> bits;
            auto code = [&] {
                for (int k = 23; k >= 0; --k) bits.push_back((0x0014D9 >> k) & 1);
            };
            for (int k = 0; k < lead; ++k) bits.push_back(1);
            code();
            for (int k = 0; k < 11; ++k) bits.push_back(k & 1);
            if (patterns > 1) code();
            while (bits.size() % 8) bits.push_back(0);
            Image img(0, 0);
            for (size_t k = 0; k < bits.size(); k += 8) {
                int v = 0;
                // With five leading ones and the code's first three zeros, the first stored byte
                // is 0x1F rather than 0xF8.
                for (int j = 0; j < 8; ++j) v |= bits[k + j] << j;  // stored least significant bit first
                img.at(k / 8, {v});
            }
            return img.size(1000);
        };
        c.push_back({"fax", 1505, fax(2)});
        // the codes at every bit position of a byte
        static const char* const kLeads[] = {"fax_lead8",  "fax_lead9",  "fax_lead10", "fax_lead11",
                                             "fax_lead12", "fax_lead14", "fax_lead15"};
        // The number is read from the name, after the eight characters of "fax_lead". Taken modulo
        // 8, the leads give bit positions 0 to 4, 6 and 7; the default lead of 5 above supplies
        // the remaining one, which is why 13 is absent.
        for (const char* name : kLeads) c.push_back({name, 1505, fax(2, std::atoi(name + 8))});
        c.push_back({"fax_one_line", 1999, fax(1)});
    }
    {  // 1515 icon / 1516 cursor
        Image img(100, 0);
        // The image offset is the last field of the 16-byte entry that starts at 6, hence 18, and
        // its value 22 is the first byte after that entry. The 40 written there is the size of the
        // bitmap header; the near miss has 12.
        img.at(0, {0, 0, 1, 0, 1, 0}).le32(18, 22).le32(22, 40);
        c.push_back({"icon", 1515, img});
        c.push_back({"cursor", 1516, Image(img).at(2, {2})});
        c.push_back({"icon_badheader", 1999, Image(img).le32(22, 12)});
    }
    {  // 1518 MacPaint: eleven lines of one 72-byte run each
        Image img(512, 0);
        // A run byte above 128 repeats the next byte 257 minus its value times, so 0xB9 gives 72
        // bytes, a full line. 0xB8 gives 73, one too many, and the near miss puts it in the second
        // line.
        for (int k = 0; k < 11; ++k) img.at(512 + 2 * k, {0xB9, 0x00});
        c.push_back({"macpaint", 1518, img});
        c.push_back({"macpaint_longline", 1999, Image(img).at(514, {0xB8})});
    }
    {  // 1528 CGM
        Image img(0, 0);
        // In each command word, high byte first, the low five bits give the length of the data:
        // 0x0022 is followed by two bytes, 0x1022 by the two-byte version, and 0x0040 by none.
        // Offset 7 is the version's low byte.
        img.at(0, {0x00, 0x22, 0x01, 'A', 0x10, 0x22, 0x00, 0x01, 0x00, 0x40});
        c.push_back({"cgm", 1528, img});
        c.push_back({"cgm_version2", 1999, Image(img).at(7, {2})});
    }
    return c;
}

TEST(Checkers, FixturesAndNearMisses) {
    TempDir t;
    std::set<unsigned> covered;
    for (auto& c : checkerCases()) {
        std::string name = fixtureName(c.want, c.what, c.ext);
        EXPECT_EQ(idOf(t.write(name, c.image.bytes)), c.want) << name;
        covered.insert(c.want);
    }
    // Removing a fixture would otherwise go unnoticed. The set holds the ids asked for, not those
    // returned, and one id stands for a checker that serves several.
    for (unsigned id : {1003u, 1007u, 1010u, 1018u, 1019u, 1020u, 1021u, 1023u, 1025u, 1034u, 1041u, 1077u,
                        1201u, 1206u, 1210u, 1212u, 1213u, 1416u, 1505u, 1515u, 1518u, 1528u})
        EXPECT_TRUE(covered.count(id)) << "no fixture for checker " << id;
}

// ---- Identification's own edge cases -------------------------------------------------

TEST(Identify, EdgeCases) {
    TempDir t;
    EXPECT_EQ(idOf(t.write("1999_empty.BIN", {})), 1999);
    testcfb::Options other;
    other.rootClassId[0] = 0x77;
    EXPECT_EQ(idOf(t.write("1999_oleother.BIN", testcfb::write({{"S", 2, -1, {1, 2}}}, other).bytes)), 1999);
    EXPECT_EQ(idOf(t.write("1538_olezero.BIN", testcfb::write({{"S", 2, -1, {1, 2}}}).bytes)), 1538);
    EXPECT_EQ(idOf(t.write("1512_pic.tga", {1, 2, 3})), 1512);
    EXPECT_EQ(idOf(t.write("1512_pic.TgA", {1, 2, 3})), 1512);
    // The content decides before the extension does: this name alone would give 1512.
    EXPECT_EQ(idOf(t.write("1500_bmp.tga", Image().at(0, {'B', 'M'}).at(14, {40, 0, 0, 0}).bytes)), 1500);
    EXPECT_EQ(idOf(t.write("README", {1, 2, 3})), 1999);
    EXPECT_EQ(idOf(t.write("1999_tga.", {1, 2, 3})), 1999);
    Image wp(32, 0);
    wp.at(0, {0xFF, 'W', 'P', 'C'}).at(8, {0x01, 0x0A, 0x00, 0x01});
    EXPECT_EQ(idOf(t.write("1038_wp51.BIN", wp.bytes)), 1038);
    // The two images differ in byte 12 alone, and a nonzero value there turns 1038 into 1078.
    EXPECT_EQ(idOf(t.write("1078_wpenc.BIN", Image(wp).at(12, {1}).bytes)), 1078);
    // 521 bytes: nothing to read at 522, so the PICT2 entry fails and later ones run.
    Image pict(521, 0);
    pict.at(507, {0, 0, 0, 0, 0});
    EXPECT_EQ(idOf(t.write("1999_short_pict.BIN", pict.bytes)), 1999);
    // Writing at 522 extends the copy to 528 bytes, so the entry that ran out of file above can
    // now be tested to its end.
    EXPECT_EQ(idOf(t.write("1506_pict2.BIN", Image(pict).at(522, {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00}).bytes)),
              1506);
    Image exe(100, 0);
    exe.at(0, {'M', 'Z'});
    EXPECT_EQ(idOf(t.write("1800_exe.BIN", exe.bytes)), 1800);
    EXPECT_EQ(idOf(t.write("1803_sfx.BIN", Image(exe).text(50, "PKWARE").bytes)), 1803);
    EXPECT_EQ(idOf(t.write("1091_rtfj.BIN", Image().text(0, "{\\RtF1\\jis").bytes)), 1091);
    EXPECT_EQ(idOf(t.write("1028_rtf.BIN", Image().text(0, "{\\rtf1\\ansi").bytes)), 1028);
}

// Files that the table once named wrongly or not at all.
TEST(Identify, RealFilesOfListedFamilies) {
    TempDir t;
    // Class id bytes not listed keep their default, so an empty list leaves the id untouched and
    // the stream name is what varies. At most 16 may be given, as the loop does not check.
    auto cfb = [&](const std::string& name, const char* stream, std::initializer_list<int> classId) {
        testcfb::Options o;
        size_t i = 0;
        for (int b : classId) o.rootClassId[i++] = uint8_t(b);
        return idOf(t.write(name, testcfb::write({{stream, 2, -1, testcfb::Bytes(600, 7)}}, o).bytes));
    };
    // An all-zero class id names PowerPoint 4.0 only when no workbook or Word document is inside.
    EXPECT_EQ(cfb("1999_zero_workbook.xls", "Workbook", {}), 1999);
    EXPECT_EQ(cfb("1999_zero_worddoc.doc", "WordDocument", {}), 1999);
    EXPECT_EQ(cfb("1538_zero_pp.ppt", "PP40", {}), 1538);
    // PowerPoint 4.0's own class id, 00044851-0000-0000-C000-000000000046.
    EXPECT_EQ(cfb("1538_pp40.ppt", "PP40", {0x51, 0x48, 0x04, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}), 1538);

    // An extension longer than three characters is no extension of the table's.
    EXPECT_EQ(idOf(t.write("notes.comments", {1, 2, 3})), 1999);
    EXPECT_EQ(idOf(t.write("picture.tgax", {1, 2, 3})), 1999);
    // Shows why "notes.comments" is a useful case: cut to three letters it would be "com" and
    // yield 1801.
    EXPECT_EQ(idOf(t.write("prog.com", {1, 2, 3})), 1801);

    // JPEG with an Exif header whose length puts a large byte after the marker.
    Image exif;
    // The length 0x1234 is 4660, far more than the 200 bytes of the file, and the file is still
    // accepted on its Exif mark; changing one letter of the mark loses it. The explicit count of 6
    // is needed to keep the two NULs, where a plain C string would end.
    exif.at(0, {0xFF, 0xD8, 0xFF, 0xE1, 0x12, 0x34}).text(6, std::string("Exif\0\0", 6)).size(200);
    EXPECT_EQ(idOf(t.write("photo.jpg", exif.bytes)), 1535);
    EXPECT_EQ(idOf(t.write("notexif.bin", Image(exif).text(6, "Exit").bytes)), 1999);
    // Windows bitmaps with the 52-, 56-, 108- and 124-byte headers, OS/2 2.x with its 16- and
    // 64-byte headers.
    for (auto [header, id] : {std::pair{108, 1500}, {124, 1500}, {64, 1514}, {40, 1500}, {12, 1514}, {16, 1514},
                              {52, 1500}, {56, 1500}, {20, 1999}}) {
        Image bmp(200, 0);
        bmp.at(0, {'B', 'M'}).le32(14, uint32_t(header));
        EXPECT_EQ(idOf(t.write("b" + std::to_string(header) + ".bmp", bmp.bytes)), id) << header;
    }
}

// WordPerfect 4.2 text with codes, as the checker fixture has it.
std::string wp42Text() {
    std::string dos = "Text ";
    for (int k = 0; k < 3; ++k) dos += "\xC0" "abcd" "\xC0" "x ";
    return dos;
}

// Binary files whose later bytes look like a text format's codes are no text document.
TEST(Identify, BinaryHeadsAreNoText) {
    TempDir t;
    const std::string wp = wp42Text();
    EXPECT_EQ(idOf(t.write("1023_plain.BIN", std::vector<uint8_t>(wp.begin(), wp.end()))), 1023);
    // A real PNG (ImageMagick reads it) whose pixels begin with the same text, and whose
    // bytes before them are all below the codes' range (as in the PNG files once named
    // WordPerfect 4.2): the height is chosen so that the header's CRC is.
    std::vector<uint8_t> png;
    for (uint32_t h = 90; h < 320; ++h) {
        // The codes take 29 bytes and a row has 160, so they lie unbroken in the first row, with
        // no row filter byte between them.
        std::vector<uint8_t> pixels(160 * h, 'a');
        std::copy(wp.begin(), wp.end(), pixels.begin());
        png = pngGray(160, h, pixels);
        if (std::all_of(png.begin() + 8, png.begin() + 49, [](uint8_t b) { return b < 188; })) break;
    }
    // The loop may also run out of heights without a hit, so the condition is checked again. The
    // next line confirms that the pixels are stored uncompressed and begin at offset 49, right
    // after the range just tested.
    ASSERT_TRUE(std::all_of(png.begin() + 8, png.begin() + 49, [](uint8_t b) { return b < 188; }));
    ASSERT_EQ(png[49], 'T');
    const std::string pngPath = t.write("codes.png", png);
    if (have("/usr/bin/identify -version")) {
        EXPECT_TRUE(run("/usr/bin/identify " + pngPath));
    }
    // Its first bytes as a PNG, then the text without any NUL: the signature alone decides.
    std::vector<uint8_t> signatureThenText(png.begin(), png.begin() + 8);
    for (char ch : wp) signatureThenText.push_back(uint8_t(ch));
    // A NUL among the text bytes, where no text of WordPerfect 4.2 has one.
    std::string nul = std::string("\x01\x00\x02", 3) + wp;
    std::vector<uint8_t> gzipThenText = {0x1F, 0x8B, 0x08};
    for (char ch : wp) gzipThenText.push_back(uint8_t(ch));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"codes.png", png},
        {"signature_then_text.bin", signatureThenText},
        {"nul_in_text.bin", std::vector<uint8_t>(nul.begin(), nul.end())},
        {"gzip_then_text.bin", gzipThenText},
    };
    for (const Case& c : cases) EXPECT_EQ(idOf(t.write(c.name, c.bytes)), 1999) << c.name;
    // The text checkers of WordStar 4.0 and of DCA/FFT, Sprint and XyWrite keep off too.
    std::string xy = "Hi \xAELM5 \xAEPG \xAEUL done";
    std::vector<uint8_t> pngXy(png.begin(), png.begin() + 8);
    for (char ch : xy) pngXy.push_back(uint8_t(ch));
    // The plain text must still be recognized; otherwise the 1999 for the same text behind a PNG
    // signature would prove nothing.
    EXPECT_EQ(idOf(t.write("1033_xywrite.BIN", std::vector<uint8_t>(xy.begin(), xy.end()))), 1033);
    EXPECT_EQ(idOf(t.write("png_xywrite.bin", pngXy)), 1999);
}

// A JPEG: the start marker, the segments (marker, data; the length is filled in) and the end.
std::vector<uint8_t> jpeg(const std::vector<std::pair<int, std::vector<uint8_t>>>& segments) {
    std::vector<uint8_t> b = {0xFF, 0xD8};
    for (const auto& [marker, data] : segments) {
        // The length field counts its own two bytes but not the marker, so 65 bytes of data are
        // stored as 67, or 00 43. Data beyond 65533 bytes would not fit.
        const size_t len = data.size() + 2;
        b.insert(b.end(), {0xFF, uint8_t(marker), uint8_t(len >> 8), uint8_t(len)});
        b.insert(b.end(), data.begin(), data.end());
    }
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

TEST(Identify, JpegsOfAnyFirstSegment) {
    TempDir t;
    auto text = [](const std::string& s, size_t size) {
        std::vector<uint8_t> v(s.begin(), s.end());
        v.resize(size, 0x11);
        return v;
    };
    const std::vector<uint8_t> dqt(65, 1), sof = {8, 0, 16, 0, 16, 1, 1, 0x11, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        unsigned want;
    } cases[] = {
        {"photoshop_app13.jpg", jpeg({{0xED, text(std::string("Photoshop 3.0\0008BIM", 18), 900)}, {0xDB, dqt}}), 1535},
        {"icc_app2.jpg", jpeg({{0xE2, text(std::string("ICC_PROFILE\0\1\1", 14), 3144)}, {0xDB, dqt}}), 1535},
        {"xmp_app1.jpg", jpeg({{0xE1, text("http://ns.adobe.com/xap/1.0/", 5000)}, {0xDB, dqt}}), 1535},
        {"adobe_app14.jpg", jpeg({{0xEE, text("Adobe", 12)}, {0xDB, dqt}}), 1535},
        {"comment_first.jpg", jpeg({{0xFE, text("made by hand", 20)}, {0xDB, dqt}}), 1535},
        {"sof_first.jpg", jpeg({{0xC0, sof}, {0xDB, dqt}}), 1535},
        {"dht_first.jpg", jpeg({{0xC4, text("", 29)}, {0xDB, dqt}}), 1535},
        // Near misses: a segment that runs past the file, a standalone marker, a length below 2.
        {"past_the_end.bin", std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xED, 0x40, 0x00, 1, 2, 3}, 1999},
        {"restart_marker.bin", jpeg({{0xD0, dqt}}), 1999},
        {"length_one.bin", std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x01, 0xFF, 0xD9}, 1999},
        {"no_marker_after.bin", [] { auto b = jpeg({{0xED, std::vector<uint8_t>(700, 3)}}); b[4 + 702] = 0x00; return b; }(), 1999},
    };
    // In the last case the length field at offset 4 holds 702, so the next marker is due at 4 +
    // 702 = 706. Its 0xFF is overwritten there, which shows that the segment's length is followed
    // and not just read.
    for (const Case& c : cases) EXPECT_EQ(idOf(t.write(c.name, c.bytes)), c.want) << c.name;
}

// An icon file: the directory (reserved 0, type, count), 16-byte entries, then the images.
std::vector<uint8_t> iconFile(int type, const std::vector<std::vector<uint8_t>>& images) {
    std::vector<uint8_t> b = {0, 0, uint8_t(type), 0, uint8_t(images.size()), 0};
    auto le = [&](uint32_t v, int n) {
        for (int k = 0; k < n; ++k) b.push_back(uint8_t(v >> (8 * k)));
    };
    // Images follow the whole directory, so the first offset depends on the count: 22 for one
    // image, 38 for two. Each entry stores the current offset before it is advanced by that
    // image's size.
    uint32_t at = uint32_t(6 + 16 * images.size());
    for (const auto& img : images) {
        b.insert(b.end(), {0, 0, 0, 0});  // 256 x 256, no palette
        le(1, 2), le(32, 2), le(uint32_t(img.size()), 4), le(at, 4);
        at += uint32_t(img.size());
    }
    for (const auto& img : images) b.insert(b.end(), img.begin(), img.end());
    return b;
}

TEST(Identify, IconsOfPngImages) {
    TempDir t;
    const std::vector<uint8_t> png = pngGray(16, 16, std::vector<uint8_t>(256, 90));
    // Header, 16 x 16 pixels of four bytes, and a one-bit mask of 16 rows padded to four bytes
    // each: 40 + 1024 + 64 = 1128 bytes.
    std::vector<uint8_t> dib(40 + 16 * 16 * 4 + 64, 0);
    dib[0] = 40;
    std::vector<uint8_t> insideDirectory = iconFile(1, {png});
    insideDirectory[18] = 10;  // the image offset points into the directory
    std::vector<uint8_t> brokenSignature = iconFile(1, {png});
    // The single image starts at 22, so this replaces the G of the PNG signature.
    brokenSignature[22 + 3] = 'X';
    std::vector<uint8_t> emptySecond = iconFile(1, {png, png});
    // The second entry starts at 22 and its size field is eight bytes in, at 30 to 33. The first
    // image stays valid, so the result shows that later entries are examined too.
    for (int k = 0; k < 4; ++k) emptySecond[6 + 16 + 8 + k] = 0;  // the second image's size
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        unsigned want;
    } cases[] = {
        {"png.ico", iconFile(1, {png}), 1515},
        {"png_then_dib.ico", iconFile(1, {png, dib}), 1515},
        {"dib_then_png.ico", iconFile(1, {dib, png}), 1515},
        {"png.cur", iconFile(2, {png}), 1516},
        {"inside_directory.bin", insideDirectory, 1999},
        {"broken_signature.bin", brokenSignature, 1999},
        {"empty_second.bin", emptySecond, 1999},
    };
    for (const Case& c : cases) EXPECT_EQ(idOf(t.write(c.name, c.bytes)), c.want) << c.name;
    // ImageMagick stores an icon of 256 x 256 as PNG.
    if (have("/usr/bin/convert -version | grep -q 'Version: ImageMagick'")) {
        const std::string out = t.file("1515_magick256.ico");
        ASSERT_TRUE(run("/usr/bin/convert -size 256x256 xc:red ico:" + out));
        EXPECT_EQ(idOf(out), 1515);
    }
}

TEST(Identify, UnreadableFileIsAnError) {
    WORD id = 0;
    // On Linux this file opens, but reading at offset 0 fails because nothing is mapped there. The
    // result is -2 with the id set to 1999, unlike a missing file, which gives -1 and id 0.
    EXPECT_EQ(_FIIDFILE(IOTYPE_ANSIPATH, const_cast<char*>("/proc/self/mem"), IOF_READ, &id), WORD(-2));
    EXPECT_EQ(id, 1999);
}

TEST(Identify, LeavesTheFileAtOffsetZero) {
    TempDir t;
    std::string p = t.write("x.BIN", Image(3000, 'A').bytes);
    IOFILE f = nullptr;
    ASSERT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, p.data(), IOF_READ), 0);
    // Moves away from the start first, so that the final position of 0 has to come from the
    // identification. In the same way pos starts at 99, to expose a Tell that stores nothing.
    f->Seek(f, 0, 1234);
    WORD id = 0;
    EXPECT_EQ(_FIIDHANDLE(f, &id), 0);
    EXPECT_EQ(id, 1999);
    DWORD pos = 99;
    f->Tell(f, &pos);
    EXPECT_EQ(pos, 0u);
    f->Close(f);
    // id still holds 1999 from the call above, so the 0 expected below proves that a failed open
    // resets it.
    EXPECT_EQ(_FIIDFILE(IOTYPE_ANSIPATH, t.file("missing").data(), IOF_READ, &id), WORD(-1));
    EXPECT_EQ(id, 0);
}

// ---- Files made by outside tools -------------------------------------------------------


TEST(OutsideTools, ImageMagick) {
    if (!have("/usr/bin/convert -version | grep -q 'Version: ImageMagick'")) GTEST_SKIP() << "imagemagick not installed";
    TempDir t;
    struct {
        const char* spec;
        const char* name;
        unsigned id;
    } cases[] = {
        {"bmp3:", "1500_bmp3.bmp", 1500},     {"gif:", "1503_gif.gif", 1503},
        {"tiff:", "1501_tiff.tif", 1501},     {"jpeg:", "1535_jpeg.jpg", 1535},
        {"pcx:", "1502_pcx.pcx", 1502},       {"ico:", "1515_ico.ico", 1515},
    };
    for (auto& c : cases) {
        std::string out = t.file(c.name);
        // The prefix before the path fixes the output format, so the file's content does not
        // depend on its extension.
        ASSERT_TRUE(run("/usr/bin/convert -size 16x16 xc:red " + std::string(c.spec) + out)) << c.name;
        EXPECT_EQ(idOf(out), c.id) << c.name;
    }
    for (const char* order : {"LSB", "MSB"}) {
        std::string out = t.file(std::string("1501_tiff_") + order + ".tif");
        ASSERT_TRUE(run("/usr/bin/convert -size 8x8 xc:blue -endian " + std::string(order) + " tiff:" + out));
        EXPECT_EQ(idOf(out), 1501) << order;
    }
}

TEST(OutsideTools, Zip) {
    if (!have("zip -v")) GTEST_SKIP() << "zip not installed";
    TempDir t;
    t.write("member.txt", {'h', 'i'});
    std::string out = t.file("1802_zip.zip");
    // Changing the directory first stores the member under its bare name. It happens in the child
    // shell, so the test's own directory stays the same, and zip does not run if the change fails.
    ASSERT_TRUE(run("cd " + t.path + " && zip -q " + out + " member.txt"));
    EXPECT_EQ(idOf(out), 1802);
}

TEST(OutsideTools, Wave) {
    TempDir t;
    std::string out = t.file("1700_wave.wav");
    if (have("sox --version")) {
        ASSERT_TRUE(run("sox -n -r 8000 -c 1 " + out + " trim 0 0.1"));
    } else if (have("python3 -c 'import wave'")) {
        // 800 one-byte frames at 8000 per second last 0.1 seconds, the same as the other tool's
        // output. The script is in double quotes for the shell, so its own strings use single
        // ones.
        ASSERT_TRUE(run("python3 -c \"import wave; w=wave.open('" + out +
                        "','wb'); w.setnchannels(1); w.setsampwidth(1); w.setframerate(8000); "
                        "w.writeframes(bytes(800)); w.close()\""));
    } else {
        GTEST_SKIP() << "neither sox nor python3 installed";
    }
    EXPECT_EQ(idOf(out), 1700);
}

}  // namespace
