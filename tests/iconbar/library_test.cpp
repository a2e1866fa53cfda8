// Icon libraries and user bitmap files.
#include <cstring>

#include "fixture.h"

namespace vimbo::test {
namespace {

// Reads a pixel through a memory device context. The old bitmap is selected back before the
// context goes, because a bitmap that is still selected cannot be deleted, and the icon that owns
// it has to be able to do so later.
COLORREF pixelOf(HBITMAP bm, int x, int y) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, bm);
    COLORREF c = GetPixel(mem, x, y);
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return c;
}

// A load needs the given table and the one after it. Both are checked before the catalogue
// changes, so a refusal leaves an empty catalogue empty and a filled one as it was, with its
// library handle and icons.
TEST_F(VimboTest, LibraryWithoutSecondTableIsRefused) {
    IconCatalogue& cat = *manager_->catalogue;
    EXPECT_FALSE(LoadSample(false, 5));  // table 5 is there, table 6 is not
    EXPECT_EQ(cat.library, nullptr);
    EXPECT_EQ(cat.first, nullptr);
    EXPECT_EQ(GetModuleHandle("VIMBOSMP"), nullptr);  // freed again
    // A library file that is not there is refused in the same way as one without the second table.
    EXPECT_FALSE(cat.LoadLibrary("c:\\nowhere.dll", 1));
    ASSERT_TRUE(LoadSample());
    HINSTANCE lib = cat.library;
    EXPECT_FALSE(LoadSample(false, 5));
    EXPECT_EQ(cat.library, lib);  // a refused library changes nothing
    EXPECT_TRUE(cat.FindBuiltin(nullptr, 101));
}

// Changing the library keeps the icon objects whose ids exist in both, so slots pointing to them
// stay valid, and deletes the others with their slots. Of 101, 103, 102 and 202 on the bar, 101
// and 102 remain, in their old order.
TEST_F(VimboTest, SecondLibraryKeepsAndDropsIcons) {
    ASSERT_TRUE(LoadSample());
    IconCatalogue& cat = *manager_->catalogue;
    IconBar* bar = MakeBar(ICBP_TOP, {101, 103, 102, 202});
    BuiltinIcon* open = cat.FindBuiltin(nullptr, 101);
    // The bitmap is loaded before the change on purpose: an icon that went on showing its loaded
    // bitmap would give the same colour afterwards.
    COLORREF before = pixelOf(open->Bitmap(), 0, 0);
    ASSERT_TRUE(LoadSample(true));
    EXPECT_EQ(cat.FindBuiltin(nullptr, 101), open);  // the same icon, now of the new library
    EXPECT_EQ(open->library, cat.library);
    EXPECT_NE(pixelOf(open->Bitmap(), 0, 0), before);  // with the new bitmap
    EXPECT_STREQ(open->description, "Open (second library)");
    EXPECT_EQ(cat.FindBuiltin(nullptr, 103), nullptr);
    EXPECT_EQ(cat.FindBuiltin(nullptr, 202), nullptr);
    EXPECT_TRUE(cat.FindBuiltin(nullptr, 107));
    std::vector<WORD> shown;
    for (BarSlot* s = bar->first; s; s = s->nextInBar) shown.push_back(static_cast<BuiltinIcon*>(s->icon)->commandId);
    EXPECT_EQ(shown, (std::vector<WORD>{101, 102}));
    // The first library can be unloaded because the icons that stayed now refer to the new one.
    EXPECT_EQ(GetModuleHandle("VIMBOSMP"), nullptr);
    // the second table's icons stay out of the palette
    EXPECT_TRUE(cat.FindBuiltin(nullptr, 201)->state & kIconHidden);
    EXPECT_FALSE(cat.FindBuiltin(nullptr, 107)->state & kIconHidden);
}

TEST(VimboBmp, DecodesSoundFiles) {
    std::vector<BYTE> packed;
    // Data and size come from two separate calls. The temporary lives to the end of the statement,
    // and equal arguments give equal bytes, so the size fits the data.
    ASSERT_TRUE(DecodeBmp(MakeBmp(8).data(), MakeBmp(8).size(), &packed));
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(packed.data());
    // 40 + 1024 + 576 = 1640 bytes. A row of 24 one-byte pixels is already a multiple of 4 and
    // needs no padding.
    EXPECT_EQ(packed.size(), 40 + 4 * 256 + 24 * 24u);  // biClrUsed 0: the whole 256-colour table
    EXPECT_EQ(h->biSizeImage, 24 * 24u);
    ASSERT_TRUE(DecodeBmp(MakeBmp(24).data(), MakeBmp(24).size(), &packed));
    EXPECT_EQ(packed.size(), 40 + 72 * 24u);  // no colour table
    ASSERT_TRUE(DecodeBmp(MakeBmp(4, 24, 24, 3).data(), MakeBmp(4, 24, 24, 3).size(), &packed));
    // Three colours are kept as three: 40 + 12 + 288 = 340 bytes, with rows of 12.
    EXPECT_EQ(packed.size(), 40 + 4 * 3 + 12 * 24u);
    for (int bits : {1, 4, 8, 24}) {
        std::vector<BYTE> core, info;
        // Decoding has to widen the three-byte colours to four and the 12-byte header to 40, or
        // the two results could not be equal.
        ASSERT_TRUE(DecodeBmp(MakeBmp(bits, 24, 24, 0, true).data(), MakeBmp(bits, 24, 24, 0, true).size(), &core));
        ASSERT_TRUE(DecodeBmp(MakeBmp(bits).data(), MakeBmp(bits).size(), &info));
        EXPECT_EQ(core, info) << bits;  // the core header loads like the 40-byte one
    }
}

TEST(VimboBmp, RefusesDamagedFiles) {
    // Overwrites bytes in a copy and keeps the length, so a case differs from the good file in one
    // field. Offsets count from the start of the file, 14 more than in the bitmap header: 18 is
    // the width, 22 the height, 28 the bit count, 30 the compression and 46 the colour count. The
    // bytes 0x2C, 1 make 300, more than 8 bits can address, and 0, 0, 1, 0 make a width of 65536.
    auto with = [](std::vector<BYTE> b, size_t at, std::vector<BYTE> bytes) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    std::vector<BYTE> good = MakeBmp(8);
    std::vector<BYTE> core = MakeBmp(8, 24, 24, 0, true);
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"empty", {}},
        {"magic", with(good, 0, {'B', 'A'})},
        {"header size 20", with(good, 14, {20, 0, 0, 0})},
        {"header size beyond the file", with(good, 14, {0xFF, 0xFF, 0, 0})},
        {"16 bits", with(good, 28, {16, 0})},
        {"compressed", with(good, 30, {1, 0, 0, 0})},
        {"width 0", with(good, 18, {0, 0, 0, 0})},
        {"negative height", with(good, 22, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"huge width", with(good, 18, {0, 0, 1, 0})},
        {"300 colours", with(good, 46, {0x2C, 1, 0, 0})},
        {"two planes", with(good, 26, {2, 0})},
        {"bits cut short", std::vector<BYTE>(good.begin(), good.end() - 1)},
        {"colour table cut short", std::vector<BYTE>(good.begin(), good.begin() + 14 + 40 + 100)},
        {"core cut short", std::vector<BYTE>(core.begin(), core.begin() + 20)},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> packed;
        EXPECT_FALSE(DecodeBmp(c.bytes.data(), c.bytes.size(), &packed)) << c.what;
    }
    // a header larger than 40 bytes is skipped to its colour table
    std::vector<BYTE> big = MakeBmp(24);
    // The header now claims 44 bytes, and the four extra ones go in at 14 + 40 = 54, right behind
    // the old header. The bits start at 58 then, while the offset in the file header still says
    // 54, so equal results show that the header size decides where the bits are read.
    big[14] = 44;
    big.insert(big.begin() + 54, 4, 0xEE);
    std::vector<BYTE> packed, plain;
    ASSERT_TRUE(DecodeBmp(big.data(), big.size(), &packed));
    ASSERT_TRUE(DecodeBmp(MakeBmp(24).data(), MakeBmp(24).size(), &plain));
    EXPECT_EQ(packed, plain);
}

TEST_F(VimboTest, UserBitmapRendersWithRaisedFrame) {
    IconCatalogue& cat = *manager_->catalogue;
    std::vector<BYTE> bmp = MakeBmp(8, 24, 24);
    // The pixels are the last 24 * 24 bytes, one byte each and without padding, so the fill leaves
    // the colour table alone.
    std::fill(bmp.end() - 24 * 24, bmp.end(), 1);  // every pixel colour 1: red
    WriteFile("icons/red.bmp", bmp);
    UserIcon* u = cat.AddUserForFile("c:\\icons\\red.bmp");
    ASSERT_TRUE(u);
    HBITMAP bm = u->Bitmap();
    ASSERT_TRUE(bm);
    EXPECT_EQ(u->width, 24);
    EXPECT_EQ(pixelOf(bm, 10, 10), RGB(255, 0, 0));
    EXPECT_EQ(pixelOf(bm, 0, 5), RGB(255, 255, 255));    // white left and top
    EXPECT_EQ(pixelOf(bm, 5, 0), RGB(255, 255, 255));
    EXPECT_EQ(pixelOf(bm, 23, 5), RGB(128, 128, 128));  // grey right and bottom
    // The grey edge at the right is two pixels wide, so column 22 is grey like column 23.
    EXPECT_EQ(pixelOf(bm, 22, 5), RGB(128, 128, 128));
    EXPECT_EQ(pixelOf(bm, 5, 23), RGB(128, 128, 128));
    // Adding an icon opens the file but does not decode it, so four bytes are enough here and the
    // damage shows at the first Bitmap() call.
    WriteFile("icons/bad.bmp", {'B', 'M', 0, 0});
    UserIcon* bad = cat.AddUserForFile("c:\\icons\\bad.bmp");
    ASSERT_TRUE(bad);  // the file opens
    EXPECT_EQ(bad->Bitmap(), nullptr);
}

TEST_F(VimboTest, WritesTheHostsDib) {
    IconCatalogue& cat = *manager_->catalogue;
    std::vector<BYTE> dib = MakeDib(4);
    ASSERT_TRUE(WriteUserBitmap("c:\\icons\\new.bmp", dib.data()));
    std::vector<BYTE> file = ReadFile("icons/new.bmp");
    ASSERT_EQ(file.size(), 118 + 12 * 24u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    // 118 + 288 = 406, stored low byte first as 0x96, 1.
    EXPECT_EQ(file[2] | file[3] << 8, 118 + 12 * 24);
    EXPECT_EQ(file[10] | file[11] << 8 | file[12] << 16, 118);  // bits offset 14 + 40 + 64
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    EXPECT_EQ(h->biSizeImage, 12 * 24u);  // completed in place
    EXPECT_EQ(h->biClrUsed, 16u);
    // Holds because the header in memory was completed before it was written, so the caller's
    // buffer and the file agree.
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), file.begin() + 14));
    std::vector<BYTE> packed;
    ASSERT_TRUE(DecodeBmp(file.data(), file.size(), &packed));

    // a DIB with fewer colours than its bit count gets the full table; its bits are its own
    std::vector<BYTE> few = MakeDib(8, 24, 24, 2);
    ASSERT_TRUE(WriteUserBitmap("c:\\icons\\few.bmp", few.data()));
    std::vector<BYTE> written = ReadFile("icons/few.bmp");
    ASSERT_EQ(written.size(), 14 + 40 + 1024 + 24 * 24u);
    EXPECT_TRUE(std::equal(few.end() - 24 * 24, few.end(), written.end() - 24 * 24));

    // a failed write leaves the old file
    UserIcon* u = cat.AddUserForFile("c:\\icons\\new.bmp");
    ASSERT_TRUE(u && u->Bitmap());
    std::vector<BYTE> broken = MakeDib(4);
    // Offset 14 is the bit count here, since a packed bitmap has no file header in front.
    broken[14] = 16;  // 16 bits per pixel
    EXPECT_FALSE(WriteUserBitmap("c:\\icons\\new.bmp", broken.data()));
    EXPECT_FALSE(WriteUserBitmap("c:\\nodir\\x.bmp", MakeDib(4).data()));
    EXPECT_EQ(ReadFile("icons/new.bmp"), file);
    EXPECT_FALSE(cat.SetUserBitmap(u, broken.data()));
    EXPECT_TRUE(u->bitmap);  // kept with its file
    // a written bitmap reaches every icon of the file
    UserIcon* twin = cat.AddUserForFile("c:\\icons\\new.bmp", "other");
    ASSERT_TRUE(twin && twin->Bitmap());
    std::vector<BYTE> red = MakeDib(24);
    std::fill(red.begin() + 40, red.end(), 0);
    // Pixels are stored blue, green, red, so red starts at offset 2. Rows are 72 bytes without
    // padding, so the step of three stays in line from row to row.
    for (size_t i = 40 + 2; i < red.size(); i += 3) red[i] = 0xFF;
    ASSERT_TRUE(cat.SetUserBitmap(u, red.data()));
    // The fields are read first because the Bitmap() call below loads the new file and sets them
    // again.
    EXPECT_EQ(u->bitmap, nullptr);
    EXPECT_EQ(twin->bitmap, nullptr);
    EXPECT_EQ(pixelOf(twin->Bitmap(), 10, 10), RGB(255, 0, 0));
}

}  // namespace
}  // namespace vimbo::test
