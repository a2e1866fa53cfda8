// Object memory, drawing objects, paths, files and directory scans.
#include <sys/stat.h>

#include "fixture.h"

namespace vimbo::test {
namespace {

// The live block count taken first is compared once each block is freed, so a leak from either
// kind of heap shows up. The second half sets how many allocations may still succeed.
TEST(VimboAlloc, HeapsTagsAndFailure) {
    size_t before = WinLiveMemoryBlocks();
    struct Case {
        size_t bytes;
        BYTE tag;
    } cases[] = {{0, 0}, {1, 0}, {1000, 0}, {70000, 1}};  // a local block holds at most 64 KB
    for (const Case& c : cases) {
        void* p = ObjAlloc(c.bytes);
        ASSERT_TRUE(p) << c.bytes;
        EXPECT_EQ(ObjHeapTag(p), c.tag) << c.bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        // A request for zero bytes is written at index 0, so even an empty object must own one
        // usable byte.
        static_cast<BYTE*>(p)[c.bytes ? c.bytes - 1 : 0] = 0xAA;  // the object's bytes are its own
        ObjFree(p);
    }
    EXPECT_EQ(WinLiveMemoryBlocks(), before);
    // One allocation succeeds and the next returns null. Zero makes the very next one fail, and -1
    // lifts the limit, which must happen before other code allocates.
    ObjFailAfter(1);
    void* ok = ObjAlloc(8);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ObjAlloc(8), nullptr);
    ObjFailAfter(-1);
    ObjFree(ok);
    ObjFailAfter(0);
    EXPECT_EQ(IconCatalogue::Make(nullptr), nullptr);  // a constructor then fails as well
    ObjFailAfter(-1);
}

TEST_F(VimboTest, DrawObjectMakesOneBrushPerColour) {
    DrawObject* d = DrawObject::Make(host_);
    ASSERT_TRUE(d);
    d->Brush(0x123456);
    HBRUSH made = d->CreatedBrush();
    ASSERT_TRUE(made);
    d->Brush(0x123456);
    EXPECT_EQ(d->CreatedBrush(), made);
    for (COLORREF stock : {0x000000u, 0x808080u, 0xC0C0C0u, 0xFFFFFFu}) {
        d->Brush(stock);
        EXPECT_EQ(d->CreatedBrush(), nullptr) << stock;  // a stock brush, the made one deleted
    }
    // GetObjectType gives 0 for a handle that is no longer valid, so the brush was really deleted
    // and not just forgotten.
    EXPECT_EQ(GetObjectType(made), 0);
    d->Pen(0x00FF00);
    HPEN pen = d->CreatedPen();
    d->Pen(0x00FF00);
    EXPECT_EQ(d->CreatedPen(), pen);
    // The colour is unchanged but the style differs, so a pen can be reused only when both match.
    d->Pen(0x00FF00, PS_DOT);
    EXPECT_NE(d->CreatedPen(), pen);
    d->Pen(0);
    EXPECT_EQ(d->CreatedPen(), nullptr);
    delete d;
}

TEST(VimboText, BreaksAtSpaces) {
    auto fives = [](const char*, int n) { return 5 * n; };  // five pixels a character
    using Lines = std::vector<std::pair<int, int>>;
    // Each pair is a start and a length. "aaa bbb" needs 35 pixels against 25, so the line ends at
    // 3 and the next starts at 4, with the space in neither.
    EXPECT_EQ(BreakText("aaa bbb ccc", 25, fives), (Lines{{0, 3}, {4, 3}, {8, 3}}));
    EXPECT_EQ(BreakText("aa bb", 100, fives), (Lines{{0, 5}}));
    EXPECT_EQ(BreakText("toolongword x", 20, fives), (Lines{{0, 11}, {12, 1}}));  // the first word stays
    // "a b" takes 15 pixels and "a b c" would take 25, over the limit of 20.
    EXPECT_EQ(BreakText("a b c d", 20, fives), (Lines{{0, 3}, {4, 3}}));
}

TEST(VimboPaths, Table) {
    char p[kPathField] = "c:\\sets\\a.ini";
    ChangeExtension(p, sizeof p, "vmb");
    EXPECT_STREQ(p, "c:\\sets\\a.vmb");
    char q[kPathField] = "c:\\sets\\noext";
    ChangeExtension(q, sizeof q, "vmb");
    EXPECT_STREQ(q, "c:\\sets\\noext");
    EXPECT_EQ(BaseName("c:\\sets\\old.icn"), "old");
    EXPECT_EQ(BaseName("plain"), "plain");
    EXPECT_EQ(DirectoryPart("c:\\sets\\old.icn"), "c:\\sets");
    EXPECT_STREQ(NamePart("c:\\sets\\old.icn"), "old.icn");
    EXPECT_STREQ(NamePart("old.icn"), "old.icn");
    char j[kPathField];
    JoinPath(j, sizeof j, "C:\\Icons", "Tool.BMP");
    EXPECT_STREQ(j, "c:\\icons\\tool.bmp");
    // Eight bytes hold seven characters and the terminator, so the copy is cut but still
    // terminated.
    char cut[8];
    LowerCopy(cut, sizeof cut, "ABCDEFGHIJ");
    EXPECT_STREQ(cut, "abcdefg");
}

TEST_F(VimboTest, FileObjectAndScan) {
    WriteFile("icons/b.bmp", {1, 2, 3, 4, 5, 6});
    WriteFile("icons/A.BMP", {1});
    WriteFile("icons/c.txt", {1});
    VimboFile f("c:\\icons\\b.bmp");
    BYTE buf[4];
    EXPECT_FALSE(f.Read(buf, 1));  // closed
    EXPECT_FALSE(f.Close());
    ASSERT_TRUE(f.OpenRead());
    EXPECT_TRUE(f.Read(buf, 2));
    // Two bytes are already read here. Size must put the position back, or the next read would not
    // return the third byte.
    EXPECT_EQ(f.Size(), 6);
    EXPECT_TRUE(f.Read(buf, 1));
    EXPECT_EQ(buf[0], 3);  // the position survived Size
    EXPECT_FALSE(f.Read(buf, 4));  // short
    EXPECT_TRUE(f.Seek(5));
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(VimboFile("c:\\icons\\none.bmp").Size(), -1);
    EXPECT_TRUE(Exists("c:\\icons\\b.bmp"));
    EXPECT_TRUE(CanWrite("c:\\icons\\b.bmp"));
    // A file that does not exist yet counts as writable.
    EXPECT_TRUE(CanWrite("c:\\icons\\none.bmp"));
    chmod(OnC("icons/b.bmp").c_str(), 0444);
    // Root ignores permission bits, so the read-only check would fail for that user.
    if (geteuid() != 0) {
        EXPECT_FALSE(CanWrite("c:\\icons\\b.bmp"));
    }
    chmod(OnC("icons/b.bmp").c_str(), 0644);

    DirScan scan;
    char name[kPathField];
    std::vector<std::string> found;
    // First already delivers a name, so the body runs before Next is called.
    for (bool more = scan.First("c:\\icons", "bmp", name, sizeof name); more; more = scan.Next(name, sizeof name))
        found.push_back(name);
    EXPECT_EQ(found, (std::vector<std::string>{"c:\\icons\\a.bmp", "c:\\icons\\b.bmp"}));
    EXPECT_FALSE(scan.First("c:\\missing", "bmp", name, sizeof name));

    VimboFile w("c:\\icons\\new.dat");
    ASSERT_TRUE(w.Create());
    WORD words[2] = {0x1234, 0xABCD};
    EXPECT_TRUE(w.WriteWords(words, 2));
    w.Close();
    // Words are stored low byte first: 0x1234 becomes 34 12.
    EXPECT_EQ(ReadFile("icons/new.dat"), (std::vector<BYTE>{0x34, 0x12, 0xCD, 0xAB}));
    w.Delete();
    EXPECT_FALSE(Exists("c:\\icons\\new.dat"));
}

}  // namespace
}  // namespace vimbo::test
