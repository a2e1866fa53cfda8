// File objects: kinds, spec rules, errors, ranges, siblings, DOS times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstring>
#include <filesystem>
#include <ctime>
#include <numeric>

#include "kq/iofile.h"
#include "memfile.h"
#include "tempdir.h"

namespace {

// A test pattern that does not repeat every 256 bytes: offset 0 holds 0, while offset 256 holds 1
// because of the i / 251 term. Data read from a wrong offset thus shows up in a comparison.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

// Opens by ANSI path and gives null on failure, so a test can assert on the pointer; the error
// code is passed on only if the caller asks for it.
IOFILE openPath(const std::string& p, DWORD flags = IOF_READ, IORESULT* result = nullptr) {
    IOFILE f = nullptr;
    IORESULT r = IOOPEN(&f, IOTYPE_ANSIPATH, const_cast<char*>(p.c_str()), flags);
    if (result) *result = r;
    return r == 0 ? f : nullptr;
}

TEST(IoFile, SpecTypesAndFlagsAreChecked) {
    TempDir t;
    std::string p = t.write("A.DOC", counting(100));
    IOFILE f = nullptr;
    // Delete-on-close is no access mode: without reading or writing the flags are refused, and f
    // must stay null.
    EXPECT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, p.data(), IOF_DELETEONCLOSE), IOERR_BADFLAGS);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(IOOPEN(&f, 0, p.data(), IOF_READ), IOERR_BADSPEC);
    EXPECT_EQ(IOOPEN(&f, 15, p.data(), IOF_READ), IOERR_BADSPEC);
    // A type with bits above the low word must be refused as it stands, not cut down to 2.
    EXPECT_EQ(IOOPEN(&f, 0x10002, p.data(), IOF_READ), IOERR_BADSPEC);
    EXPECT_EQ(IOOPEN(&f, 5, p.data(), IOF_READ), IOERR_BADSPEC);
    EXPECT_EQ(IOOPEN(&f, 10, p.data(), IOF_READ), IOERR_BADSPEC);
    EXPECT_EQ(IOOPEN(&f, IOTYPE_COLONPATH, const_cast<char*>("HD:A:B"), IOF_READ), IOERR_BADSPEC);
    IONAMEDRECORD rec{};
    std::strcpy(reinterpret_cast<char*>(rec.bytes + 6), "A.DOC");
    EXPECT_EQ(IOOPEN(&f, IOTYPE_NAMEDRECORD, &rec, IOF_READ), IOERR_BADSPEC);
    // Here the spec is in order and the file is absent, so the error is about opening. The
    // refusals above come from the spec or the flags.
    EXPECT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, t.file("missing").data(), IOF_READ), IOERR_OPEN);
    // A range can be opened on an existing object, as RangeObject below does, but not created.
    EXPECT_EQ(IOCREATE(&f, IOTYPE_RANGE, p.data(), IOF_READ), IOERR_BADSPEC);
    EXPECT_EQ(IOCREATE(&f, IOTYPE_ANSIPATH, t.file("x").data(), 0), IOERR_BADFLAGS);
}

TEST(IoFile, PathLengthLimit) {
    TempDir t;
    std::string dir = t.path + "/";
    std::string name255 = dir + std::string(255 - dir.size(), 'a');
    ASSERT_EQ(name255.size(), 255u);
    IOFILE f = nullptr;
    // 255 bytes are accepted (the name itself is too long for the file system only
    // when its last part exceeds 255, so shorten by directories).
    std::string nested = dir;
    // Each round adds eleven bytes, so the loop stops with a directory path of 240 to 250 bytes.
    // That leaves 5 to 15 bytes for the file name, well within a file system's limit for one part.
    while (nested.size() < 240) {
        nested += "dddddddddd/";
        mkdir(nested.c_str(), 0700);
    }
    std::string p255 = nested + std::string(255 - nested.size(), 'b');
    ASSERT_EQ(p255.size(), 255u);
    ASSERT_EQ(IOCREATE(&f, IOTYPE_ANSIPATH, p255.data(), IOF_WRITE), 0);
    f->Close(f);
    ASSERT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, p255.data(), IOF_READ), 0);
    f->Close(f);
    // One byte more breaks the rule of the spec itself, so opening and creating both report
    // IOERR_BADSPEC and not a file system error.
    std::string p256 = p255 + "c";
    EXPECT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, p256.data(), IOF_READ), IOERR_BADSPEC);
    EXPECT_EQ(IOCREATE(&f, IOTYPE_ANSIPATH, p256.data(), IOF_WRITE), IOERR_BADSPEC);
}

TEST(IoFile, ReadsAcrossPieceBoundariesAndPastTheEnd) {
    TempDir t;
    auto data = counting(200000);
    std::string p = t.write("big.bin", data);
    IOFILE f = openPath(p);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> buf(250000);
    DWORD done = 0;
    // Start 5 bytes before a 32 KB boundary so the read runs in several pieces.
    uint8_t* base = buf.data() + (0x8000 - (reinterpret_cast<uintptr_t>(buf.data()) & 0x7FFF)) - 5;
    // Moving the start skips at most 32763 bytes of the buffer, which leaves more than 217000 for
    // the 150000 read here.
    ASSERT_EQ(f->Read(f, base, 150000, &done), 0);
    EXPECT_EQ(done, 150000u);
    EXPECT_EQ(0, std::memcmp(base, data.data(), 150000));
    // Only 50000 bytes remain, and asking for more is no error: the call succeeds and the count
    // tells how much arrived.
    ASSERT_EQ(f->Read(f, base, 100000, &done), 0);
    EXPECT_EQ(done, 50000u);
    DWORD pos = 0;
    ASSERT_EQ(f->Tell(f, &pos), 0);
    EXPECT_EQ(pos, 200000u);
    EXPECT_EQ(f->Seek(f, 0, -1), IOERR_FAILED);
    EXPECT_EQ(f->Close(f), 0);
}


// A read-only probe holds the head it read at open: reads inside it, across its end and
// beyond it, and the end of the file, answer as a plain open does.
TEST(IoFile, ProbeAnswersAsAPlainOpen) {
    TempDir t;
    // An empty file, one shorter than the head, one exactly as long, and one that goes on beyond
    // it.
    for (size_t size : {size_t(0), size_t(100), size_t(IOPROBEHEAD), size_t(20000)}) {
        std::string p = t.write(std::to_string(size) + ".bin", counting(size));
        IOFILE plain = openPath(p), probe = openPath(p, IOF_READ | IOF_NOSHARE);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(probe, nullptr);
        struct Read { LONG at; DWORD count; };
        // The read at 8190 spans offset 8192 and the next starts exactly there. At 19995 the
        // largest file has just 5 of the 50 bytes left, and in the smaller files several of these
        // offsets lie past the end.
        for (Read r : {Read{0, 8}, Read{50, 100}, Read{8190, 10}, Read{0, 20000}, Read{8192, 5}, Read{19995, 50}}) {
            // Both buffers start with the same filler and are compared whole, so bytes beyond the
            // count must be left alike too. The two counts start out different, so that one never
            // set would show.
            std::vector<uint8_t> a(r.count, 0xEE), b(r.count, 0xEE);
            DWORD da = 1, db = 2;
            ASSERT_EQ(plain->Seek(plain, 0, r.at), 0);
            ASSERT_EQ(probe->Seek(probe, 0, r.at), 0);
            EXPECT_EQ(plain->Read(plain, a.data(), r.count, &da), probe->Read(probe, b.data(), r.count, &db));
            EXPECT_EQ(da, db) << size << " at " << r.at;
            EXPECT_EQ(a, b) << size << " at " << r.at;
        }
        DWORD ea = 1, eb = 2;
        // Seeking to three bytes before the end is impossible in the empty file. What matters is
        // that both objects give the same result and then stand at the same position.
        ASSERT_EQ(plain->Seek(plain, 2, -3), probe->Seek(probe, 2, -3));
        plain->Tell(plain, &ea), probe->Tell(probe, &eb);
        EXPECT_EQ(ea, eb);
        plain->Close(plain), probe->Close(probe);
    }
}
TEST(IoFile, WriteCreateAndInformation) {
    TempDir t;
    std::string p = t.file("OUT.DAT");
    IOFILE f = nullptr;
    ASSERT_EQ(IOCREATE(&f, IOTYPE_ANSIPATH, p.data(), IOF_READ | IOF_WRITE), 0);
    auto data = counting(40000);
    DWORD done = 0;
    ASSERT_EQ(f->Write(f, data.data(), DWORD(data.size()), &done), 0);
    EXPECT_EQ(done, 40000u);
    char name[256];
    ASSERT_EQ(f->GetInfo(f, IOINFO_FILENAME, name), 0);
    EXPECT_STREQ(name, "OUT.DAT");
    ASSERT_EQ(f->GetInfo(f, IOINFO_PATH, name), 0);
    EXPECT_EQ(p, name);
    // Yes-or-no items answer through the result: 0 for yes and IOERR_UNSUPPORTED for no, as
    // IOINFO_READONLY shows further down. IOERR_BADINFO means that the item cannot be asked of
    // this object.
    EXPECT_EQ(f->GetInfo(f, IOINFO_ISSTORAGE, nullptr), IOERR_UNSUPPORTED);
    EXPECT_EQ(f->GetInfo(f, IOINFO_CLASSID, name), IOERR_BADINFO);
    EXPECT_EQ(f->GetInfo(f, IOINFO_ISSTREAM, nullptr), IOERR_BADINFO);
    EXPECT_EQ(f->GetInfo(f, 0x10003, name), IOERR_BADINFO);
    f->Close(f);
    EXPECT_EQ(readAll(p), data);

    f = openPath(p);
    DWORD size = 0;
    ASSERT_EQ(f->GetInfo(f, IOINFO_SIZE, &size), 0);
    EXPECT_EQ(size, 40000u);
    EXPECT_EQ(f->GetInfo(f, IOINFO_READONLY, nullptr), IOERR_UNSUPPORTED);
    f->Close(f);
    // Taking away write permission turns the answer to IOINFO_READONLY into yes, although both
    // opens asked for reading alone.
    chmod(p.c_str(), 0444);
    f = openPath(p);
    EXPECT_EQ(f->GetInfo(f, IOINFO_READONLY, nullptr), 0);
    f->Close(f);
}

TEST(IoFile, DosTimeIsLocalTimeCountedWithoutZone) {
    // 2 February 1994 13:45:58: date (14 << 9) | (2 << 5) | 2, time (13 << 11) | (45 << 5) | 29.
    EXPECT_EQ(IODosTimeToSeconds((14 << 9) | (2 << 5) | 2, (13 << 11) | (45 << 5) | 29), 760196758u);
    // 1 January 1980, the first day a DOS date can express: year 0, month 1, day 1.
    EXPECT_EQ(IODosTimeToSeconds((0 << 9) | (1 << 5) | 1, 0), 315532800u);
    TempDir t;
    std::string p = t.write("T.DAT", counting(10));
    struct tm tmv{};
    // Months count from 0 and years from 1900, so this is February 1994. The 59th second is odd on
    // purpose, as DOS time holds seconds in twos and must give 58.
    tmv.tm_year = 94, tmv.tm_mon = 1, tmv.tm_mday = 2, tmv.tm_hour = 13, tmv.tm_min = 45, tmv.tm_sec = 59;
    // Lets mktime work out whether daylight saving applies, so the test holds in whatever zone it
    // runs.
    tmv.tm_isdst = -1;
    time_t local = mktime(&tmv);
    struct timeval tv[2] = {{local, 0}, {local, 0}};
    ASSERT_EQ(utimes(p.c_str(), tv), 0);
    IOFILE f = openPath(p);
    DWORD secs = 0;
    ASSERT_EQ(f->GetInfo(f, IOINFO_TIME, &secs), 0);
    EXPECT_EQ(secs, 760196758u);  // two-second steps, as the local clock shows it
    f->Close(f);
}

TEST(IoFile, RangeObject) {
    TempDir t;
    auto data = counting(1000);
    IOFILE base = openPath(t.write("R.DAT", data));
    // Gives the base a position of its own, which has to be unchanged once the range has been used
    // and closed.
    ASSERT_EQ(base->Seek(base, 0, 7), 0);
    // Both ends are included: 100 to 199 is 100 bytes, and position 0 of the range is byte 100 of
    // the base.
    IORANGESPEC rs{base, 100, 199};
    IOFILE r = nullptr;
    ASSERT_EQ(IOOPEN(&r, IOTYPE_RANGE, &rs, IOF_READ), 0);
    DWORD pos = 99;
    ASSERT_EQ(r->Tell(r, &pos), 0);
    EXPECT_EQ(pos, 0u);
    ASSERT_EQ(r->Seek(r, 2, 0), 0);
    r->Tell(r, &pos);
    EXPECT_EQ(pos, 100u);
    // Position 100, just behind the last byte, is allowed and was reached above by seeking from
    // the end. One further is refused, as is anything before the start.
    EXPECT_EQ(r->Seek(r, 0, 101), IOERR_RANGE);
    EXPECT_EQ(r->Seek(r, 0, -1), IOERR_RANGE);
    EXPECT_EQ(r->Seek(r, 2, 101), IOERR_RANGE);
    ASSERT_EQ(r->Seek(r, 0, 50), 0);
    std::vector<uint8_t> buf(500);
    DWORD done = 0;
    ASSERT_EQ(r->Read(r, buf.data(), 500, &done), 0);
    // The request for 500 stops at the range's end, although the base has 800 bytes after that.
    // The 50 bytes come from offset 100 + 50 of the base.
    EXPECT_EQ(done, 50u);
    EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 150, 50));
    // A range is read-only: a write fails and writes nothing.
    ASSERT_EQ(r->Seek(r, 0, 0), 0);
    EXPECT_EQ(r->Write(r, buf.data(), 10, &done), IOERR_FAILED);
    // The count still held 50 from the read, so a failed write has to set it to zero.
    EXPECT_EQ(done, 0u);
    char name[256];
    ASSERT_EQ(r->GetInfo(r, IOINFO_FILENAME, name), 0);
    EXPECT_STREQ(name, "R.DAT");
    EXPECT_EQ(r->Close(r), 0);
    // The range borrows its base: closing the range leaves the base open and usable, and its owner
    // closes it separately.
    base->Tell(base, &pos);
    EXPECT_EQ(pos, 7u);
    base->Close(base);
    EXPECT_EQ(readAll(t.file("R.DAT")), data);
}

TEST(IoFile, SiblingsStayInTheDocumentsDirectory) {
    TempDir t;
    t.write("A.DOC", counting(10));
    t.write("X.DAT", counting(20));
    mkdir(t.file("sub").c_str(), 0700);
    // The file exists, so the refusal of "sub/Y.DAT" below is due to the separator in the name and
    // not to a missing file.
    t.write("sub/Y.DAT", counting(5));
    symlink("/etc/hostname", t.file("LINK.DAT").c_str());
    // Opening a FIFO for reading normally waits until a writer appears, so the refusal must come
    // without such a wait or the test would hang.
    mkfifo(t.file("FIFO.DAT").c_str(), 0600);
    IOFILE doc = openPath(t.file("A.DOC"));
    ASSERT_NE(doc, nullptr);
    IOSUBSPEC s{doc, "X.DAT"};
    IOFILE sib = nullptr;
    ASSERT_EQ(IOOPEN(&sib, IOTYPE_SIBLING, &s, IOF_READ), 0);
    char path[256];
    sib->GetInfo(sib, IOINFO_PATH, path);
    EXPECT_EQ(t.file("X.DAT"), path);
    sib->Close(sib);
    // These break the rule for sibling names, which allows a bare file name only, and so fail as
    // bad specs.
    for (const char* bad : {"sub/Y.DAT", "..", "../A.DOC", "sub\\Y.DAT", "C:X.DAT", ""}) {
        std::strcpy(s.name, bad);
        EXPECT_EQ(IOOPEN(&sib, IOTYPE_SIBLING, &s, IOF_READ), IOERR_BADSPEC) << bad;
    }
    // These are proper names, but they lead to a link, a FIFO, a directory or nothing. The error
    // is therefore IOERR_OPEN.
    for (const char* refused : {"LINK.DAT", "FIFO.DAT", "sub", "NOPE.DAT"}) {
        std::strcpy(s.name, refused);
        EXPECT_EQ(IOOPEN(&sib, IOTYPE_SIBLING, &s, IOF_READ), IOERR_OPEN) << refused;
    }
    doc->Close(doc);

    // A bare name without a directory part: the sibling is the bare name.
    IOFILE rel = nullptr;
    std::string cwd = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back at the end for the
    // tests that follow.
    std::filesystem::current_path(t.path);
    ASSERT_EQ(IOOPEN(&rel, IOTYPE_ANSIPATH, const_cast<char*>("A.DOC"), IOF_READ), 0);
    IOSUBSPEC s2{rel, "X.DAT"};
    ASSERT_EQ(IOOPEN(&sib, IOTYPE_SIBLING, &s2, IOF_READ), 0);
    sib->GetInfo(sib, IOINFO_PATH, path);
    EXPECT_STREQ(path, "X.DAT");
    sib->Close(sib);
    rel->Close(rel);
    std::filesystem::current_path(cwd);
}

TEST(IoFile, DeleteOnCloseOnlyForOwnTemporaryFiles) {
    TempDir t;
    // Sends temporary files into the test's own directory, which makes the start of the name
    // predictable: that directory, then "~" and the prefix from the spec.
    setenv("TMPDIR", t.path.c_str(), 1);
    IOFILE tmp = nullptr;
    IOTEMPSPEC pre{"SSS"};
    ASSERT_EQ(IOCREATE(&tmp, IOTYPE_TEMPFILE, &pre, IOF_READ | IOF_WRITE | IOF_DELETEONCLOSE), 0);
    char path[256];
    ASSERT_EQ(tmp->GetInfo(tmp, IOINFO_PATH, path), 0);
    std::string tp = path;
    EXPECT_EQ(tp.rfind(t.path + "/~SSS", 0), 0u) << tp;
    EXPECT_TRUE(std::filesystem::exists(tp));
    tmp->Close(tmp);
    EXPECT_FALSE(std::filesystem::exists(tp));

    // A user's file opened or created with the flag is left alone.
    std::string keep = t.write("KEEP.DAT", counting(3));
    IOFILE f = openPath(keep, IOF_READ | IOF_DELETEONCLOSE);
    ASSERT_NE(f, nullptr);
    f->Close(f);
    EXPECT_TRUE(std::filesystem::exists(keep));
    // Creating over an existing file does not turn it into a temporary one. The flag is accepted
    // here, yet the file must outlive the close.
    ASSERT_EQ(IOCREATE(&f, IOTYPE_ANSIPATH, keep.data(), IOF_WRITE | IOF_DELETEONCLOSE), 0);
    f->Close(f);
    EXPECT_TRUE(std::filesystem::exists(keep));
    unsetenv("TMPDIR");
}

TEST(IoFile, RedirectedObjectPassesCallsThrough) {
    auto data = counting(100000);
    MemFile m(data.data(), data.size(), "MEM.BIN");
    IOFILE f = nullptr;
    ASSERT_EQ(IOOPEN(&f, IOTYPE_REDIRECT, &m.h, IOF_READ), 0);
    // The result is a wrapper of its own around the caller's object, not the same pointer handed
    // back.
    ASSERT_NE(f, &m.h);
    std::vector<uint8_t> buf(100000);
    DWORD done = 0;
    ASSERT_EQ(f->Read(f, buf.data(), 100000, &done), 0);
    EXPECT_EQ(done, 100000u);
    EXPECT_EQ(buf, data);
    char name[256];
    ASSERT_EQ(f->GetInfo(f, IOINFO_FILENAME, name), 0);
    EXPECT_STREQ(name, "MEM.BIN");
    EXPECT_EQ(f->Write(f, buf.data(), 10, &done), IOERR_FAILED);
    EXPECT_EQ(f->Open, IOOPEN);
    EXPECT_EQ(f->Close(f), 0);
    // Closing the wrapper closes the object inside, exactly once, so the caller must not close it
    // again.
    EXPECT_EQ(m.closes, 1);
}

TEST(IoFile, ShortOrForeignFilesOpenPlain) {
    TempDir t;
    // The first seven of the eight bytes that begin a compound document. One byte short, the file
    // must be taken as plain, and so must the nine unrelated bytes in the loop.
    std::vector<uint8_t> sig = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A};
    for (auto bytes : {sig, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        IOFILE f = openPath(t.write("S.BIN", bytes));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetInfo(f, IOINFO_ISSTORAGE, nullptr), IOERR_UNSUPPORTED);
        f->Close(f);
    }
}

}  // namespace

namespace {

TEST(IoFile, OemPathsAreConvertedToAnsi) {
    TempDir t;
    t.write("\xC3\x84RGER.DAT", {1, 2, 3});  // "ÄRGER.DAT" as the host names it
    // On disk the letter is the two bytes C3 84, in this path the single byte 8E. The open
    // succeeds only if the name is converted on the way to the file system.
    std::string oem = t.path + "/\x8ERGER.DAT";  // Ä in code page 437
    IOFILE f = nullptr;
    ASSERT_EQ(IOOPEN(&f, IOTYPE_OEMPATH, oem.data(), IOF_READ), 0);
    char name[256];
    ASSERT_EQ(f->GetInfo(f, IOINFO_FILENAME, name), 0);
    EXPECT_STREQ(name, "\x8ERGER.DAT");  // the IOSPEC keeps the text it was given
    DWORD size = 0;
    ASSERT_EQ(f->GetInfo(f, IOINFO_SIZE, &size), 0);
    EXPECT_EQ(size, 3u);
    f->Close(f);
    // The same letter is C4 in ANSI, and this path must lead to the same file.
    std::string ansi = t.path + "/\xC4RGER.DAT";
    ASSERT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, ansi.data(), IOF_READ), 0);
    f->Close(f);
}

}  // namespace

namespace {

TEST(IoFile, HostNamesReachTheFileSystemByteForByte) {
    TempDir t;
    t.write("caf\xC3\xA9.gif", {1});     // "café.gif" as a Linux program names it
    // A decoy: a conversion that put "_" in place of a character it cannot handle would open this
    // file by mistake.
    t.write("caf_.gif", {2});
    std::string utf8 = t.path + "/caf\xC3\xA9.gif", latin = t.path + "/caf\xE9.gif";
    IOFILE f = nullptr;
    ASSERT_EQ(IOOPEN(&f, IOTYPE_HOSTPATH, utf8.data(), IOF_READ), 0);
    char name[256];
    ASSERT_EQ(f->GetInfo(f, IOINFO_FILENAME, name), 0);
    EXPECT_STREQ(name, "caf\xC3\xA9.gif");
    // a sibling named by a document is ANSI text beside a host-named file
    IOSUBSPEC sib{};
    sib.other = f;
    // C9 is the ANSI form of the letter stored on disk as C3 89, so the sibling's name is
    // converted even though the file beside it was opened by host name.
    std::strcpy(sib.name, "CAF\xC9.TXT");
    t.write("CAF\xC3\x89.TXT", {3});
    IOFILE s = nullptr;
    ASSERT_EQ(IOOPEN(&s, IOTYPE_SIBLING, &sib, IOF_READ), 0);
    s->Close(s);
    f->Close(f);
    // another byte string is another name: it opens nothing rather than café.gif
    EXPECT_EQ(IOOPEN(&f, IOTYPE_HOSTPATH, latin.data(), IOF_READ), IOERR_OPEN);
    // an ANSI caller's é is converted and finds café.gif
    ASSERT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, latin.data(), IOF_READ), 0);
    f->Close(f);
    // an ANSI character without a host form is not found, never caf_.gif
    std::string undefined = t.path + "/caf\x81.gif";
    EXPECT_EQ(IOOPEN(&f, IOTYPE_ANSIPATH, undefined.data(), IOF_READ), IOERR_OPEN);
    // Creating must fail as well. Had the name been changed to caf_.gif, the decoy would have been
    // truncated, which the size check after this rules out.
    EXPECT_EQ(IOCREATE(&f, IOTYPE_ANSIPATH, undefined.data(), IOF_WRITE), IOERR_CREATE);
    EXPECT_EQ(readAll(t.file("caf_.gif")).size(), 1u);
}

TEST(IoFile, CreateForReadingAlone) {
    TempDir t;
    std::string p = t.write("OLD.DAT", {1, 2, 3});
    IOFILE f = nullptr, w = nullptr;
    // Creation empties an existing file even when only reading is asked for.
    ASSERT_EQ(IOCREATE(&f, IOTYPE_ANSIPATH, p.data(), IOF_READ), 0);
    EXPECT_EQ(readAll(p).size(), 0u);  // truncated
    EXPECT_EQ(IOOPEN(&w, IOTYPE_ANSIPATH, p.data(), IOF_WRITE), IOERR_OPEN);  // and denies writing
    f->Close(f);
    std::string fresh = t.file("NEW.DAT");
    ASSERT_EQ(IOCREATE(&f, IOTYPE_ANSIPATH, fresh.data(), IOF_READ), 0);
    f->Close(f);
    EXPECT_TRUE(std::filesystem::exists(fresh));
    // a refused creation of a new name leaves no file behind
    ASSERT_EQ(IOOPEN(&w, IOTYPE_ANSIPATH, p.data(), IOF_READ | IOF_WRITE), 0);
    // An object open for reading alone denies writers, and that cannot be granted while w holds
    // the file for writing, so the creation is refused.
    EXPECT_EQ(IOCREATE(&f, IOTYPE_ANSIPATH, p.data(), IOF_READ), IOERR_CREATE);
    w->Close(w);
}

TEST(IoFile, ReadersDenyWriting) {
    TempDir t;
    std::string p = t.write("S.DAT", {1, 2, 3});
    IOFILE reader = nullptr, writer = nullptr, second = nullptr;
    ASSERT_EQ(IOOPEN(&reader, IOTYPE_ANSIPATH, p.data(), IOF_READ), 0);
    EXPECT_EQ(IOOPEN(&writer, IOTYPE_ANSIPATH, p.data(), IOF_READ | IOF_WRITE), IOERR_OPEN);
    // The sharing check has to come before truncation, otherwise a refused creation would already
    // have destroyed the reader's data.
    EXPECT_EQ(IOCREATE(&writer, IOTYPE_ANSIPATH, p.data(), IOF_WRITE), IOERR_CREATE);
    EXPECT_EQ(readAll(p).size(), 3u);  // the refused creation truncated nothing
    ASSERT_EQ(IOOPEN(&second, IOTYPE_ANSIPATH, p.data(), IOF_READ), 0);  // readers share
    second->Close(second);
    reader->Close(reader);
    // The denial lasts as long as the readers do: with both closed, the open that failed above now
    // succeeds.
    ASSERT_EQ(IOOPEN(&writer, IOTYPE_ANSIPATH, p.data(), IOF_READ | IOF_WRITE), 0);
    EXPECT_EQ(IOOPEN(&reader, IOTYPE_ANSIPATH, p.data(), IOF_READ), IOERR_OPEN);  // cannot deny now
    writer->Close(writer);
}

}  // namespace
