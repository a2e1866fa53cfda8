// Persistent lists, list files byte for byte, and the user directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "kq/kqlocal.h"
#include "kq/kqutil.h"
#include "tempdir.h"
#include "win/windows.h"

namespace {

// Both kind bits are needed: without LOID_LISTFILE, LSOPENLIST refuses the id with
// LSERR_NOTLISTFILE.
constexpr DWORD kFilterList = MAKELOID(LOSTR_FILTERLIST, LOID_STRING | LOID_LISTFILE);

// WINDIR leads to the temporary directory, whose KQV.INI names the user directory. Both must be in
// place before a list is opened or written. The section and key are in lower case here and in
// upper case in a later test, so the lookup must ignore case.
class Lists : public ::testing::Test {
protected:
    TempDir t;
    std::string user;
    void SetUp() override {
        user = t.file("user");
        mkdir(user.c_str(), 0700);
        setenv("WINDIR", t.path.c_str(), 1);
        std::ofstream(t.file("KQV.INI")) << "[kqvviewer90]\nuserdir=" << user << "\n";
    }
    std::string listFile() const { return user + "/KQSCFLT.BIN"; }
};

// An array of bytes has no padding, so the size is exactly the 50 passed to LSCREATELIST and
// memcmp can compare whole elements.
struct Elem {
    BYTE b[50];
};
// Byte i holds n + i, so elements with different n differ in every byte, and one read from a wrong
// offset would show.
Elem elem(int n) {
    Elem e{};
    for (int i = 0; i < 50; ++i) e.b[i] = BYTE(n + i);
    return e;
}

// The list is passed to LSADDELEMENT by address so that growing can give back another handle.
// Callers must go on with the handle they get and not with a saved copy.
TEST_F(Lists, GrowsByTenAndChecksIndexes) {
    HGLOBAL list = nullptr;
    ASSERT_EQ(LSCREATELIST(kFilterList, 0, 50, &list), 0);
    for (int i = 0; i < 10; ++i) {
        Elem e = elem(i);
        HGLOBAL before = list;
        ASSERT_EQ(LSADDELEMENT(&list, &e), 0);
        EXPECT_EQ(list, before);  // room for ten without growing
    }
    // The eleventh element doesn't fit into the first ten places, and capacity rises by ten to 20.
    Elem e11 = elem(10);
    ASSERT_EQ(LSADDELEMENT(&list, &e11), 0);
    DWORD count = 0, size = 0;
    LSGETLISTCOUNT(list, &count);
    LSGETLISTELEMENTSIZE(list, &size);
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(size, 50u);
    EXPECT_EQ(static_cast<LSLISTHEADER*>(GlobalLock(list))->capacity, 20u);
    GlobalUnlock(list);
    Elem got{};
    ASSERT_EQ(LSGETELEMENTBYINDEX(list, 10, &got), 0);
    EXPECT_EQ(0, std::memcmp(&got, &e11, 50));
    // The limit is the count and not the capacity: index 11 is refused with 11 elements, although
    // there is room for 20. Locking and unlocking follow the same limit.
    EXPECT_EQ(LSGETELEMENTBYINDEX(list, 11, &got), LSERR_RANGE);
    LPVOID p = nullptr;
    ASSERT_EQ(LSLOCKELEMENTBYINDEX(list, 3, &p), 0);
    EXPECT_EQ(static_cast<BYTE*>(p)[0], 3);
    EXPECT_EQ(LSUNLOCKELEMENTBYINDEX(list, 3), 0);
    EXPECT_EQ(LSLOCKELEMENTBYINDEX(list, 11, &p), LSERR_RANGE);
    EXPECT_EQ(LSUNLOCKELEMENTBYINDEX(list, 11), LSERR_RANGE);
    LSCLEARLIST(list);
    LSGETLISTCOUNT(list, &count);
    EXPECT_EQ(count, 0u);
    LSCLOSELIST(list, 0);
}

TEST_F(Lists, RoundTripIsByteExact) {
    HGLOBAL list = nullptr;
    ASSERT_EQ(LSCREATELIST(kFilterList, 0, 50, &list), 0);
    ASSERT_EQ(LSWRITELIST(list), 0);  // unchanged: nothing written
    EXPECT_FALSE(std::filesystem::exists(listFile()));
    Elem a = elem(1), b = elem(2);
    LSADDELEMENT(&list, &a);
    LSADDELEMENT(&list, &b);
    ASSERT_EQ(LSCLOSELIST(list, 1), 0);
    auto bytes = readAll(listFile());
    // 28 bytes of file header and 18 of list header make 46, followed by two elements of 50.
    ASSERT_EQ(bytes.size(), 46u + 100u);
    // Numbers are stored low byte first: list id 10000 is 0x2710 and appears as 10 27. The list
    // header has no padding, so the element size follows the two-byte changed field directly, at
    // offset 42.
    std::vector<uint8_t> head = {0xFF, 'K', 'Q', 'V', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 1, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0,
                                 0x10, 0x27, 0x03, 0x00,  // list id 10000, kind 3
                                 2, 0, 0, 0,              // count
                                 10, 0, 0, 0,             // capacity
                                 1, 0,                    // changed
                                 50, 0, 0, 0};            // element size
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 46), head);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 46, &a, 50));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 96, &b, 50));

    HGLOBAL back = nullptr;
    ASSERT_EQ(LSOPENLIST(kFilterList, 0, &back), 0);
    auto* h = static_cast<LSLISTHEADER*>(GlobalLock(back));
    EXPECT_EQ(h->count, 2u);
    // Capacity is set from the count on reading, so the 10 in the file comes back as 2. The
    // changed field keeps its stored 1, which lets the close below write the list although nothing
    // was added.
    EXPECT_EQ(h->capacity, 2u);
    EXPECT_NE(h->changed, 0);
    GlobalUnlock(back);
    Elem got{};
    ASSERT_EQ(LSGETELEMENTBYINDEX(back, 1, &got), 0);
    EXPECT_EQ(0, std::memcmp(&got, &b, 50));
    ASSERT_EQ(LSCLOSELIST(back, 1), 0);
    auto again = readAll(listFile());
    // Offset 36 is the low byte of the capacity. With the 2 put back to 10, the rest of the file
    // must match the first version exactly.
    again[36] = 10;  // the capacity written is the capacity held (2 after reading)
    EXPECT_EQ(again, bytes);
}

// A list written again with the bytes its file holds leaves the file alone (the same inode);
// other bytes replace it.
TEST_F(Lists, WritingTheBytesAFileHoldsLeavesIt) {
    HGLOBAL list = nullptr;
    ASSERT_EQ(LSCREATELIST(kFilterList, 0, 50, &list), 0);
    Elem a = elem(1);
    LSADDELEMENT(&list, &a);
    ASSERT_EQ(LSCLOSELIST(list, 1), 0);
    // The inode number tells a file left alone from one replaced by a new file, even when the
    // bytes are equal.
    auto inode = [&] {
        struct stat st {};
        stat(listFile().c_str(), &st);
        return st.st_ino;
    };
    for (int round = 0; round < 2; ++round) {  // the first read brings the capacity to the count
        ASSERT_EQ(LSOPENLIST(kFilterList, 0, &list), 0);
        ASSERT_EQ(LSCLOSELIST(list, 1), 0);
    }
    // With one element, the first round changed the stored capacity from 10 to 1. From here on,
    // reading and writing give the same bytes, so the inode can be expected to stay.
    auto bytes = readAll(listFile());
    ino_t before = inode();
    ASSERT_EQ(LSOPENLIST(kFilterList, 0, &list), 0);
    ASSERT_EQ(LSCLOSELIST(list, 1), 0);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(readAll(listFile()), bytes);
    ASSERT_EQ(LSOPENLIST(kFilterList, 0, &list), 0);
    Elem b = elem(2);
    LSADDELEMENT(&list, &b);
    ASSERT_EQ(LSCLOSELIST(list, 1), 0);
    EXPECT_NE(inode(), before);
    EXPECT_EQ(readAll(listFile()).size(), bytes.size() + 50);
}

TEST_F(Lists, EmptyListFileReadsWithCapacityZero) {
    HGLOBAL list = nullptr;
    LSCREATELIST(kFilterList, 0, 50, &list);
    // Clearing counts as a change even on an empty list. Without it the close would write nothing,
    // and the open below would find no file.
    LSCLEARLIST(list);
    LSCLOSELIST(list, 1);
    ASSERT_EQ(LSOPENLIST(kFilterList, 0, &list), 0);
    EXPECT_EQ(static_cast<LSLISTHEADER*>(GlobalLock(list))->capacity, 0u);
    GlobalUnlock(list);
    Elem e = elem(5);
    // Growth adds ten places, so it also works from a capacity of 0, where doubling would stay at
    // 0.
    ASSERT_EQ(LSADDELEMENT(&list, &e), 0);
    EXPECT_EQ(static_cast<LSLISTHEADER*>(GlobalLock(list))->capacity, 10u);
    GlobalUnlock(list);
    LSCLOSELIST(list, 0);
}

// Each row puts one byte into a good file of 146 bytes and, where cut is not 0, shortens it to
// that length. The rows that cut write 0xFF at offset 0, the value already there, so the length is
// their one difference.
TEST_F(Lists, BadFilesAreRefused) {
    HGLOBAL list = nullptr;
    EXPECT_EQ(LSOPENLIST(MAKELOID(LOSTR_FILTERLIST, LOID_STRING), 0, &list), LSERR_NOTLISTFILE);
    EXPECT_EQ(LSOPENLIST(kFilterList, 0, &list), LSERR_NOFILE);
    LSCREATELIST(kFilterList, 0, 50, &list);
    Elem a = elem(1), b = elem(2);
    LSADDELEMENT(&list, &a);
    LSADDELEMENT(&list, &b);
    LSCLOSELIST(list, 1);
    const auto good = readAll(listFile());
    struct {
        const char* what;
        size_t offset;
        uint8_t value;
        size_t cut;
        SHORT result;
    } cases[] = {
        {"first byte", 0, 0xFE, 0, LSERR_BADHEADER},
        {"word at 16", 16, 2, 0, LSERR_BADHEADER},
        {"word at 18", 18, 1, 0, LSERR_BADHEADER},
        {"reserved bytes are not checked", 5, 9, 0, 0},
        {"word at 20 is not checked", 20, 9, 0, 0},
        {"cut inside the elements", 0, 0xFF, 100, LSERR_READ},
        {"cut inside the header", 0, 0xFF, 20, LSERR_READ},
        {"element size that cannot be", 44, 0xFF, 0, LSERR_BADHEADER},
        {"count that does not fit", 35, 0xFF, 0, LSERR_BADHEADER},
        {"element size 0", 42, 0x00, 0, LSERR_BADHEADER},
    };
    // The bad sizes are large because a high byte is changed: 0xFF at 35 makes the count
    // 0xFF000002, and 0xFF at 44 makes the element size 16711730. A cut at 100 leaves one whole
    // element and 4 bytes of the second.
    for (auto& c : cases) {
        auto bytes = good;
        bytes[c.offset] = c.value;
        if (c.offset == 42 && c.value == 0) bytes[43] = 0;
        if (c.cut) bytes.resize(c.cut);
        t.write("user/KQSCFLT.BIN", bytes);
        // Reset for each row, so a list is closed just when the open produced one.
        HGLOBAL l = nullptr;
        EXPECT_EQ(LSOPENLIST(kFilterList, 0, &l), c.result) << c.what;
        if (l) LSCLOSELIST(l, 0);
    }
}

TEST_F(Lists, LinksPlantedInTheUserDirectoryAreNotFollowed) {
    std::string victim = t.write("victim.txt", {'k', 'e', 'e', 'p'});
    // Both links lead to victim.txt: one has the name used to probe the directory for writing, the
    // other the name of the list file itself.
    ASSERT_EQ(symlink(victim.c_str(), (user + "/KQVTEST.TMP").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), listFile().c_str()), 0);
    char dir[256];
    UTGetUserDirectory(dir, sizeof dir);
    EXPECT_EQ(user + "/", dir);  // the probe made its own file, not the link's target
    HGLOBAL l = nullptr;
    ASSERT_EQ(LSCREATELIST(kFilterList, 0, 50, &l), 0);
    Elem e = elem(1);
    ASSERT_EQ(LSADDELEMENT(&l, &e), 0);
    ASSERT_EQ(LSWRITELIST(l), 0);
    LSCLOSELIST(l, 0);
    EXPECT_EQ(readAll(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // Checked separately because file_size and is_regular_file follow links and would accept one.
    // A regular file here means that the write replaced the link and did not go through it.
    EXPECT_FALSE(std::filesystem::is_symlink(listFile()));
    EXPECT_EQ(std::filesystem::file_size(listFile()), 46u + 50u);  // file and list headers, one element
    EXPECT_FALSE(std::filesystem::exists(user + "/KQVTEST.TMP"));
    size_t entries = 0;
    for (auto& d : std::filesystem::directory_iterator(user)) entries += d.is_regular_file();
    EXPECT_EQ(entries, 1u);  // no temporary file left beside the list
}

TEST_F(Lists, UserDirectoryFallsBackWhenNotWritable) {
    char dir[256];
    UTGetUserDirectory(dir, sizeof dir);
    EXPECT_EQ(user + "/", dir);
    EXPECT_FALSE(std::filesystem::exists(user + "/KQVTEST.TMP"));
    // Root may write whatever the permission bits say, so taking the write bit away proves
    // something for other users alone.
    if (geteuid() != 0) {
        chmod(user.c_str(), 0500);
        UTGetUserDirectory(dir, sizeof dir);
        EXPECT_NE(user + "/", dir);  // KQUTIL's own directory, which is writable
        // The permission must come back, since the option file is created in this directory
        // further down.
        chmod(user.c_str(), 0700);
    }
    // The stream is a temporary that closes at the end of the statement, so the new text is on
    // disk before the next call. The changed path takes effect at once, which means that the INI
    // file is consulted again on each of these calls.
    std::ofstream(t.file("KQV.INI")) << "[KQVVIEWER90]\nUSERDIR=" << t.file("missing") << "\n";
    UTGetUserDirectory(dir, sizeof dir);
    EXPECT_NE(t.file("missing") + "/", dir);
    IOFILE f = nullptr;
    std::ofstream(t.file("KQV.INI")) << "[KQVVIEWER90]\nUSERDIR=" << user << "\n";
    // Opening does not create: a file that does not exist gives -2. UTCREATESTORAGE has to make it
    // first, in the user directory under the name that the string id stands for.
    EXPECT_EQ(UTOPENSTORAGE(&f, MAKELOID(LOSTR_OPTIONFILE, LOID_STRING)), -2);
    ASSERT_EQ(UTCREATESTORAGE(&f, MAKELOID(LOSTR_OPTIONFILE, LOID_STRING)), 0);
    f->Close(f);
    EXPECT_TRUE(std::filesystem::exists(user + "/KQSCPRF.BIN"));
    ASSERT_EQ(UTOPENSTORAGE(&f, MAKELOID(LOSTR_OPTIONFILE, LOID_STRING)), 0);
    f->Close(f);
}

}  // namespace
