// Numbered pages drawn into the host's own context: the series results, pages across
// sections, redrawing a page and pages in an empty section.
#include <cstring>

#include "viewhost.h"

namespace {

const std::string kTwoSections =
    "KQVSTEST\nbegin\ntype 0\nbody\ntext one ; para\nendsection\ntype 0 ; sname Second\nbody\ntext two ; para\neof\n";

struct Pages : Viewer {
    HWND v = nullptr;
    HDC mem = CreateCompatibleDC(nullptr);
    HDC format = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(GetDC(nullptr), 200, 260);
    HGDIOBJ old = SelectObject(mem, bm);
    Pages() {
        addEngine("KQDEFAKE.DLL");
        setenv("KQDEFAKE_PAGES", "3", 1);
        v = view();
    }
    ~Pages() {
        SelectObject(mem, old);
        DeleteObject(bm);
        DeleteDC(mem);
        DeleteDC(format);
        DestroyWindow(v);
    }
    LRESULT draw(DWORD page, VWDRAWPAGEREC* out = nullptr) {
        VWDRAWPAGEREC r{};
        r.page = page;
        r.dpi = 96;
        r.width = 816, r.height = 1056;
        r.destTop = 0, r.destLeft = 0, r.destBottom = 260, r.destRight = 200;
        r.target = mem;
        r.format = format;
        LRESULT res = SendMessage(v, VWM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&r));
        if (out) *out = r;
        return res;
    }
};

TEST(Pages, AMetafileTargetIsDrawnAsDeviceKind3) {
    Pages env;
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("two.dat", kTwoSections), kTestFormat), 0);
    ASSERT_EQ(SendMessage(env.v, VWM_BEGINDRAWPAGES, 0, 0), 0);
    auto kinds = [&] {
        std::vector<std::string> out;
        for (const std::string& l : env.log())
            if (std::stoi(l) == DEM_DRAWPAGE) out.push_back(l.substr(l.rfind(' ') + 1));
        return out;
    };
    EXPECT_EQ(env.draw(0), 0);
    HDC mf = CreateMetaFile(nullptr);
    VWDRAWPAGEREC r{};
    r.page = 1;
    r.dpi = 96;
    r.width = 816, r.height = 1056;
    r.destBottom = 260, r.destRight = 200;
    r.target = mf;
    r.format = env.format;
    EXPECT_EQ(SendMessage(env.v, VWM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&r)), 0);
    DeleteMetaFile(CloseMetaFile(mf));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"1", "3"}));  // a bitmap page, then a recording
}

TEST(Pages, SeriesAcrossSectionsAndTheLastPage) {
    Pages env;
    EXPECT_EQ(SendMessage(env.v, VWM_BEGINDRAWPAGES, 0, 0), VWR_NOFILE);
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("two.dat", kTwoSections), kTestFormat), 0);
    EXPECT_EQ(env.draw(0), VWR_NOSERIES);
    ASSERT_EQ(SendMessage(env.v, VWM_BEGINDRAWPAGES, 0, 0), 0);
    EXPECT_EQ(env.draw(1), VWR_NOTREACHED);
    setenv("KQDEFAKE_MAPPING", "3", 1);  // the engine's page stretched onto the destination
    VWDRAWPAGEREC r{};
    EXPECT_EQ(env.draw(0, &r), 0);
    EXPECT_EQ(r.drawnRight, 200);  // mapped onto the destination
    EXPECT_EQ(r.drawnBottom, 260);
    int begins = env.count(DEM_PASSBEGIN);
    EXPECT_EQ(env.draw(0), 0);  // again, from the saved block: no new pass
    EXPECT_EQ(env.count(DEM_PASSBEGIN), begins);
    EXPECT_EQ(env.draw(1), 0);
    EXPECT_EQ(env.draw(2), 0);  // the section's third and last page
    EXPECT_EQ(env.draw(3), 0);  // the first page of the second section
    EXPECT_EQ(env.count(DEM_PASSBEGIN), begins + 1);
    EXPECT_EQ(env.draw(4), 0);
    EXPECT_EQ(env.draw(5), VWR_LASTPAGE);
    EXPECT_EQ(env.draw(6), VWR_NOTREACHED);
    EXPECT_EQ(env.draw(1), 0);  // back in the first section
    EXPECT_EQ(SendMessage(env.v, VWM_ENDDRAWPAGES, 0, 0), 0);
    EXPECT_EQ(env.draw(0), VWR_NOSERIES);
}

// A page is laid out on the formatting context: a record without one, or without a target,
// is refused and draws nothing.
TEST(Pages, NullContextsAreRefused) {
    Pages env;
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("two.dat", kTwoSections), kTestFormat), 0);
    ASSERT_EQ(SendMessage(env.v, VWM_BEGINDRAWPAGES, 0, 0), 0);
    for (bool noFormat : {true, false}) {
        VWDRAWPAGEREC r{};
        r.dpi = 96;
        r.width = 816, r.height = 1056;
        r.destBottom = 260, r.destRight = 200;
        r.target = noFormat ? env.mem : nullptr;
        r.format = noFormat ? nullptr : env.format;
        EXPECT_EQ(SendMessage(env.v, VWM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&r)), VWR_BADRECORD);
    }
    EXPECT_EQ(env.count(DEM_PASSBEGIN), 0);
    EXPECT_EQ(env.draw(0), 0);
}

TEST(Pages, EngineWithoutPagesAndAnEmptySection) {
    Pages env;
    setenv("KQDEFAKE_PASSSIZE", "0", 1);
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("one.dat", kTwoSections), kTestFormat), 0);
    ASSERT_EQ(SendMessage(env.v, VWM_BEGINDRAWPAGES, 0, 0), 0);
    EXPECT_EQ(env.draw(0), VWR_NOPAGES);
    unsetenv("KQDEFAKE_PASSSIZE");
    // The second section has nothing in it: its page fails cleanly and the view stays usable.
    setenv("KQDEFAKE_PAGES", "1", 1);
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("empty.dat",
                                               "KQVSTEST\nbegin\ntype 0\nbody\ntext one ; para\nendsection\n"
                                               "type 0 ; sname Empty\nbody\nendsection\ntype 0 ; sname Third\nbody\ntext three ; para\neof\n"),
                               kTestFormat),
              0);
    ASSERT_EQ(SendMessage(env.v, VWM_BEGINDRAWPAGES, 0, 0), 0);
    EXPECT_EQ(env.draw(0), 0);
    LRESULT second = env.draw(1);
    EXPECT_TRUE(second == VWR_NOSECTION || second == 0) << second;
    SendMessage(env.v, VWM_SHOWSECTION, 0, 0);
    EXPECT_EQ(displayKind(env.v), VWDK_DOCUMENT);
}

}  // namespace
