// Icons, slots, the catalogue and its file.
#include <cstring>

#include "fixture.h"

namespace vimbo::test {
namespace {

// A bare file name matches a path that ends in it, whichever side it is on, while two full paths
// are compared whole, so equal file names in different directories differ. A relative name with a
// directory, such as x\tool.bmp, does not count as a path to the bare name.
TEST(VimboNames, Matching) {
    struct Case {
        const char *a, *b;
        bool match;
    } cases[] = {
        {"tool.bmp", "c:\\icons\\tool.bmp", true},
        {"c:\\icons\\tool.bmp", "tool.bmp", true},
        {"a:\\x\\tool.bmp", "c:\\y\\tool.bmp", false},
        {"c:\\y\\tool.bmp", "c:\\y\\tool.bmp", true},
        {"tool.bmp", "other.bmp", false},
        {"x\\tool.bmp", "tool.bmp", false},
        {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(NamesMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST_F(VimboTest, CatalogueOrderAndLookups) {
    ASSERT_TRUE(LoadSample());
    IconCatalogue& cat = *manager_->catalogue;
    // The file has to be there before the icon is asked for: AddUserForFile opens it and gives
    // null when that fails, as the none.bmp call shows.
    WriteFile("icons/tool.bmp", MakeBmp(24));
    UserIcon* user = cat.AddUserForFile("c:\\icons\\tool.bmp", "Run Tool", "Tool");
    ASSERT_TRUE(user);
    // Commands are kept in lower case, so lookups have to use the lower-case form, as FindUser
    // does below.
    EXPECT_STREQ(user->command, "run tool");
    EXPECT_EQ(cat.AddUserForFile("c:\\icons\\none.bmp"), nullptr);  // its file does not open
    BuiltinIcon* extra = BuiltinIcon::Make(&cat, cat.library, 1, 999);
    // InsertBuiltin keeps the two groups of the list apart. The icon 999 comes after the user icon
    // in time but must land in front of it, and the walk and the Next call below check this from
    // both sides.
    cat.InsertBuiltin(extra);
    // built-in icons first, the new one after the last of them, then the user icons
    IconItem* last = nullptr;
    for (IconItem* i = cat.first; i; i = i->next) last = i;
    EXPECT_EQ(last, user);
    EXPECT_EQ(cat.Next(extra, IconFilter::All), user);
    EXPECT_EQ(cat.FindBuiltin(nullptr, 999), extra);
    EXPECT_EQ(cat.FindBuiltin(nullptr, 12345), nullptr);
    EXPECT_EQ(cat.FindUser("tool.bmp", "run tool"), user);
    EXPECT_EQ(cat.FindUser("tool.bmp", "other"), nullptr);
    EXPECT_EQ(cat.FindUserByFile("C:\\ICONS\\tool.bmp"), nullptr);  // names are compared as kept
    EXPECT_EQ(cat.FindUserByFile("tool.bmp"), user);
    int palette = 0, all = 0;
    // Next with null starts at the head of the list and returns null past the end, so the same
    // call begins and ends the walk. The filter skips icons on the way, and the two counts differ
    // by what it skipped.
    for (IconItem* i = cat.Next(nullptr, IconFilter::Palette); i; i = cat.Next(i, IconFilter::Palette)) ++palette;
    for (IconItem* i = cat.Next(nullptr, IconFilter::All); i; i = cat.Next(i, IconFilter::All)) ++all;
    EXPECT_EQ(all - palette, 2);  // the second table's two icons
    EXPECT_STREQ(cat.FindBuiltin(nullptr, 103)->description, "Print the document");
}

// A host answer of 0 leaves the size to the code. Code 5 has no size of its own and comes out like
// code 2, at 24 x 24 with a separator of 8. In the last case code 3 would give 40 x 40 and 13, but
// the answer turns it into 32 x 16 and 5, so the separator follows the host's size as well.
TEST_F(VimboTest, CellSizes) {
    IconCatalogue& cat = *manager_->catalogue;
    struct Case {
        LONG host;
        WORD code, w, h, sep;
    } cases[] = {
        {0, 1, 24, 18, 5}, {0, 2, 24, 24, 8}, {0, 3, 40, 40, 13}, {0, 5, 24, 24, 8},
        {MAKELONG(16, 32), 3, 32, 16, 5},  // the host's answer wins: width high, height low
    };
    for (const Case& c : cases) {
        // Set before the call, because SetCellSize asks for it through Notify while it runs.
        cellSize_ = c.host;
        cat.SetCellSize(c.code);
        EXPECT_EQ(cat.cellWidth, c.w) << c.code;
        EXPECT_EQ(cat.cellHeight, c.h) << c.code;
        EXPECT_EQ(cat.separatorWidth, c.sep) << c.code;
        EXPECT_EQ(cat.separatorHeight, c.sep) << c.code;
    }
}

// Both slots show one icon and share its bitmap. Deleting a slot takes it out of the bar's list
// and the icon's list, so bar->first is the other slot the second time. The checks read the bitmap
// field, since calling Bitmap() would load it again and hide that it was dropped.
TEST_F(VimboTest, SlotRemovalDropsTheBitmapWithTheLastSlot) {
    ASSERT_TRUE(LoadSample());
    IconBar* bar = MakeBar(ICBP_TOP, {101, 101});
    ASSERT_TRUE(bar);
    BuiltinIcon* icon = manager_->catalogue->FindBuiltin(nullptr, 101);
    ASSERT_TRUE(icon->Bitmap());
    EXPECT_EQ(icon->Width(), 24);
    delete bar->first;
    EXPECT_TRUE(icon->bitmap);  // one slot still shows it
    delete bar->first;
    EXPECT_EQ(icon->bitmap, nullptr);
    EXPECT_EQ(icon->firstSlot, nullptr);
}

// Separators measure 8 here, from the cell size code 2 in SetUp. A bar at the top uses that as the
// width and one at the left as the height, with the full cell of 24 across.
TEST_F(VimboTest, SeparatorRectangles) {
    ASSERT_TRUE(LoadSample());
    IconBar* top = MakeBar(ICBP_TOP, {0});
    IconBar* left = MakeBar(ICBP_LEFT, {0});
    IconBar* floating = MakeBar(ICBP_FLOATING, {0});
    auto size = [](IconBar* b) {
        RECT r = b->first->Rect();
        return std::pair<int, int>(r.right - r.left, r.bottom - r.top);
    };
    EXPECT_EQ(size(top), (std::pair<int, int>(8, 24)));
    EXPECT_EQ(size(left), (std::pair<int, int>(24, 8)));
    EXPECT_EQ(size(floating), (std::pair<int, int>(0, 0)));  // no room on a floating bar
    // The option takes effect with no new placing, since Rect works out the size when it is
    // called.
    floating->options |= kOptSeparatorIcons;
    EXPECT_EQ(size(floating), (std::pair<int, int>(24, 24)));  // drawn like an icon on a palette
}

TEST_F(VimboTest, ReplaceMovesSlotsAndMarksSets) {
    ASSERT_TRUE(LoadSample());
    // Icon 101 stands in the first and third slot, so a replacement that stopped after one slot
    // would be noticed.
    IconBar* bar = MakeBar(ICBP_TOP, {101, 102, 101});
    IconSet set;
    bar->set = &set;
    IconCatalogue& cat = *manager_->catalogue;
    cat.Replace(cat.FindBuiltin(nullptr, 101), cat.FindBuiltin(nullptr, 103));
    EXPECT_EQ(bar->first->icon, cat.FindBuiltin(nullptr, 103));
    EXPECT_EQ(bar->first->nextInBar->nextInBar->icon, cat.FindBuiltin(nullptr, 103));
    EXPECT_EQ(cat.FindBuiltin(nullptr, 101)->firstSlot, nullptr);
    // The bar now differs from the set it shows, and Replace records that in the set's flags.
    EXPECT_TRUE(set.flags & 0x2);
    // The set is a local object and the bar outlives it until TearDown, so the bar must let go of
    // it here.
    bar->set = nullptr;
}

// Builds a catalogue file: six letters, a two-byte count, then records of 82 + 82 + 121 = 285
// bytes for file, command and description. The high count byte is fixed at 0, so 255 records is
// the limit. Without terminate the unused part of a field holds x instead of zeros, and the field
// has no end mark.
std::vector<BYTE> catalogueFile(const std::vector<std::array<std::string, 3>>& records, bool terminate = true) {
    std::vector<BYTE> out = {'P', 'R', 'Q', 'M', 'G', 'R', static_cast<BYTE>(records.size()), 0};
    for (const auto& r : records) {
        size_t sizes[3] = {82, 82, 121};
        for (int f = 0; f < 3; ++f) {
            std::vector<BYTE> field(sizes[f], terminate ? 0 : 'x');
            memcpy(field.data(), r[f].data(), std::min(r[f].size(), sizes[f]));
            out.insert(out.end(), field.begin(), field.end());
        }
    }
    return out;
}

TEST_F(VimboTest, CatalogueFileRoundTripAndGoldenBytes) {
    ASSERT_TRUE(LoadSample());
    IconCatalogue& cat = *manager_->catalogue;
    // Set before the scan and the read, since both work from this directory: the bare name a.bmp
    // in the first record has to meet the icon kept as c:\icons\a.bmp.
    strcpy(cat.bitmapDir, "c:\\icons");
    WriteFile("icons/a.bmp", MakeBmp(24));
    WriteFile("icons/b.bmp", MakeBmp(24));
    WriteFile("icons/c.bmp", MakeBmp(24));
    cat.ScanBitmapDirectory();
    ASSERT_EQ(cat.FindUserByFile("c:\\icons\\a.bmp") != nullptr, true);
    // a record for a known icon without texts gives it the texts; a new file becomes an icon
    WriteFile("prqmgr.dat", catalogueFile({{"a.bmp", "Cmd A", "Text A"}, {"c:\\icons\\c.bmp", "", "C only"},
                                           {"missing.bmp", "x", "y"}}));
    VimboFile in("c:\\prqmgr.dat");
    ASSERT_TRUE(in.OpenRead());
    BYTE magic[6];
    // ReadCatalogue starts at the count, so the caller has to move past the six letters first, by
    // reading them here or by Seek(6) further down.
    ASSERT_TRUE(in.Read(magic, 6));
    cat.ReadCatalogue(in);
    in.Close();
    int users = 0;
    for (IconItem* i = cat.Next(nullptr, IconFilter::User); i; i = cat.Next(i, IconFilter::User)) ++users;
    EXPECT_EQ(users, 3);  // a, b, c: no second a, no icon for the missing file
    UserIcon* a = cat.FindUserByFile("c:\\icons\\a.bmp");
    EXPECT_STREQ(a->command, "cmd a");
    EXPECT_STREQ(a->description, "Text A");

    ASSERT_TRUE(cat.WriteCatalogue("c:\\out.dat"));
    std::vector<BYTE> bytes = ReadFile("out.dat");
    ASSERT_EQ(bytes.size(), 8 + 2 * kCatalogueRecord);  // b has no texts: not written
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "PRQMGR");
    EXPECT_EQ(bytes[6], 2);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[8]), "c:\\icons\\a.bmp");
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[8 + 82]), "cmd a");
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[8 + 164]), "Text A");
    // Last byte of the 82-byte name field, which must be zero for the name to be terminated.
    EXPECT_EQ(bytes[8 + 81], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[8 + kCatalogueRecord + 164]), "C only");

    // read back into a fresh catalogue
    IconCatalogue* again = IconCatalogue::Make(manager_);
    VimboFile back("c:\\out.dat");
    ASSERT_TRUE(back.OpenRead() && back.Seek(6));
    again->ReadCatalogue(back);
    back.Close();
    EXPECT_STREQ(again->FindUserByFile("c:\\icons\\c.bmp")->description, "C only");
    // This catalogue was made by the test and is not the manager's own, so it is deleted here.
    // Otherwise the block count in TearDown would not match.
    delete again;
}

TEST_F(VimboTest, DamagedCatalogueFiles) {
    IconCatalogue& cat = *manager_->catalogue;
    strcpy(cat.bitmapDir, "c:\\icons");
    std::string longName(100, 'n');
    // 81 characters are the most an 82-byte field holds with its zero. In the last case the field
    // is 72 n and 10 x, and with the directory in front and a cut at 81 it names exactly this
    // file, which is why one icon is expected.
    WriteFile("icons/" + longName.substr(0, 81 - 9), MakeBmp(24));  // "c:\icons\" + 72 characters = 81
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        int users;
    } cases[] = {
        {"count beyond the records", [] {
             auto b = catalogueFile({{"x.bmp", "c", "d"}});
             // Low byte of the count: 200 records announced, one present.
             b[6] = 200;
             return b;
         }(), 0},
        {"half a record", [] {
             auto b = catalogueFile({{"x.bmp", "c", "d"}});
             // Leaves 235 of the 285 bytes, so the file ends inside the description field.
             b.resize(b.size() - 50);
             return b;
         }(), 0},
        {"no count", {'P', 'R', 'Q', 'M', 'G', 'R', 1}, 0},
        {"fields without terminators", catalogueFile({{longName.substr(0, 72), "", ""}}, false), 1},
    };
    // User icons of the case before are deleted first. A deleted icon leaves the list, so asking
    // for the first one again reaches the end.
    for (const Case& c : cases) {
        while (IconItem* u = cat.Next(nullptr, IconFilter::User)) delete u;
        WriteFile("bad.dat", c.bytes);
        VimboFile in("c:\\bad.dat");
        ASSERT_TRUE(in.OpenRead() && in.Seek(6));
        cat.ReadCatalogue(in);
        in.Close();
        int users = 0;
        for (IconItem* i = cat.Next(nullptr, IconFilter::User); i; i = cat.Next(i, IconFilter::User)) {
            ++users;
            auto* u = static_cast<UserIcon*>(i);
            // One less than the field sizes 82, 82 and 121, which leaves room for the zero even
            // when the file had none.
            EXPECT_LE(strlen(u->file), 81u);
            EXPECT_LE(strlen(u->command), 81u);
            EXPECT_LE(strlen(u->description), 120u);
        }
        EXPECT_EQ(users, c.users) << c.what;
    }
}

}  // namespace
}  // namespace vimbo::test
