// The font cache through the display header's routines, called by the logging engine.
#include <cstring>

#include "kq/vwfont.h"
#include "viewhost.h"

namespace {

// A character as an index into a 256-entry table.
constexpr int code(char c) { return static_cast<unsigned char>(c); }

const std::string kDoc = "KQVSTEST\nbegin\ntype 0\nbody\ntext hello ; para\neof\n";

VWFONTSPEC spec(const char* face, WORD halfPoints, WORD style = 0) {
    VWFONTSPEC s{};
    std::strncpy(s.face, face, sizeof s.face);
    s.size = halfPoints;
    s.style = style;
    return s;
}

struct Fonts : Viewer {
    HWND v = nullptr, d = nullptr;
    Fonts() {
        addEngine("KQDEFAKE.DLL");
        v = view();
        EXPECT_EQ(viewFile(v, write("doc.dat", kDoc), kTestFormat), 0);
        d = displayChild(v);
    }
    ~Fonts() { DestroyWindow(v); }
    VWFONTINFO* get(const VWFONTSPEC& s, WORD device = VWFD_SCREEN) const {
        return reinterpret_cast<VWFONTINFO*>(SendMessage(d, 1500, device, reinterpret_cast<LPARAM>(&s)));
    }
    void release(VWFONTINFO* f) const { SendMessage(d, 1501, 0, reinterpret_cast<LPARAM>(f)); }
};

TEST(FontCache, LayoutOfTheRecords) {
    VWFONTSPEC s = spec("Times New Roman", 20, VWFS_BOLD | VWFS_ITALIC);
    s.code = 0x13;
    s.flags = 0;
    const BYTE* b = reinterpret_cast<const BYTE*>(&s);
    EXPECT_EQ(std::memcmp(b, "Times New Roman\0", 16), 0);
    EXPECT_EQ(b[40], 20);
    EXPECT_EQ(b[41], 0);
    EXPECT_EQ(b[42], 6);
    EXPECT_EQ(b[44], 0x13);
    EXPECT_EQ(b[45], 0);
}

TEST(FontCache, SharedEntriesHeightRuleAndMetrics) {
    Fonts env;
    ASSERT_TRUE(env.d);
    EXPECT_EQ(env.get(spec("", 0)) != nullptr, true);
    EXPECT_EQ(SendMessage(env.d, 1500, VWFD_SCREEN, 0), 0);  // a null spec
    VWFONTINFO* a = env.get(spec("Arial", 24));
    VWFONTINFO* b = env.get(spec("Arial", 24));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refs, 2);
    EXPECT_EQ(a->self, a);
    EXPECT_EQ(a->height, -MulDiv(24, 96, 144));  // 12 points at 96 dpi: 16 pixels
    EXPECT_EQ(a->filled, 1);
    EXPECT_TRUE(a->font);
    EXPECT_GT(a->lineHeight, 14);
    EXPECT_GE(a->ascent, 11);
    EXPECT_GT(a->widths[code('W')], a->widths[code('i')]);
    EXPECT_EQ(a->device, VWFD_SCREEN);
    // The formatting device is a device of its own.
    VWFONTINFO* f = env.get(spec("Arial", 24), VWFD_FORMAT);
    EXPECT_NE(f, a);
    EXPECT_EQ(f->device, VWFD_FORMAT);
    // An empty face is Arial, stored as asked.
    VWFONTINFO* e = env.get(spec("", 24));
    EXPECT_NE(e, a);
    EXPECT_STREQ(e->spec.face, "");
    EXPECT_EQ(SendMessage(env.d, 1502, 0, reinterpret_cast<LPARAM>(a)), 1);
    env.release(a);
    env.release(b);
    env.release(b);  // not below 0
    EXPECT_EQ(a->refs, 0);
    EXPECT_TRUE(a->font);  // the entry keeps its font
}

TEST(FontCache, FarOffFaceFallsBackToSmallFontsAndStillHits) {
    Fonts env;
    VWFONTINFO* f = env.get(spec("Fixedsys", 96));  // a 16-pixel raster face asked at 64 pixels
    ASSERT_TRUE(f && f->font);
    LOGFONT lf{};
    GetObject(f->font, sizeof lf, &lf);
    EXPECT_STREQ(lf.lfFaceName, "Small Fonts");
    EXPECT_STREQ(f->spec.face, "Fixedsys");
    EXPECT_EQ(env.get(spec("Fixedsys", 96)), f);
    EXPECT_EQ(f->refs, 2);
}

TEST(FontCache, HighStyleBitsNeverHitAndLeastRecentlyUsedIsReused) {
    Fonts env;
    VWFONTINFO* hi1 = env.get(spec("Arial", 20, 0x14));
    EXPECT_EQ(hi1->spec.style, 4);
    env.release(hi1);
    VWFONTINFO* hi2 = env.get(spec("Arial", 20, 0x14));
    EXPECT_NE(hi1, hi2);
    env.release(hi2);
    // Fill the cache; hold every entry but the two high-style ones.
    std::vector<VWFONTINFO*> held;
    for (WORD size = 10; held.size() < VWFONTCACHESIZE - 2; size += 2) held.push_back(env.get(spec("Arial", size)));
    // Full: the least recently used unreferenced entry (the first high-style one) is reused.
    VWFONTINFO* next = env.get(spec("Courier New", 20));
    EXPECT_EQ(next, hi1);
    EXPECT_STREQ(next->spec.face, "Courier New");
    VWFONTINFO* last = env.get(spec("Courier New", 22));
    EXPECT_EQ(last, hi2);
    // Everything referenced: the request fails.
    EXPECT_EQ(env.get(spec("Courier New", 30)), nullptr);
    env.release(held[3]);
    EXPECT_EQ(env.get(spec("Courier New", 30)), held[3]);
}

}  // namespace
