// Mapping modes: LPtoDP/DPtoLP with GDI's rounding, extents, origins, Win16 packed results,
// and SaveDC/RestoreDC.
#include "canvas.h"

namespace {

// One logical point and its device point. Each table feeds one of the two directions: LPtoDP
// starts from `lp`, DPtoLP from `dp`.
struct MapCase {
    int mode;
    POINT lp;
    POINT dp;
};

// 96 pixels per inch; metric modes have y growing upwards.
TEST(Mapping, LPtoDPAcrossModes) {
    // A coordinate is scaled by pixels per inch over units per inch and then rounded. MM_LOENGLISH
    // has 100 units to the inch, so 13 gives 13 * 96 / 100 = 12.48 and becomes 12; MM_LOMETRIC has
    // 254, so 10 gives 3.78 and becomes 4.
    const MapCase cases[] = {
        {MM_TEXT, {17, -4}, {17, -4}},
        {MM_LOENGLISH, {100, 100}, {96, -96}},
        {MM_LOENGLISH, {13, -13}, {12, 12}},      // 12.48 rounds down
        {MM_LOENGLISH, {1, 1}, {1, -1}},          // 0.96 rounds up, sign kept
        {MM_HIENGLISH, {1000, -500}, {96, 48}},
        {MM_LOMETRIC, {254, -127}, {96, 48}},
        {MM_LOMETRIC, {10, 10}, {4, -4}},         // 3.78
        {MM_HIMETRIC, {2540, -2540}, {96, 96}},
        {MM_HIMETRIC, {-100, 100}, {-4, -4}},     // 3.78, away from zero both ways
        {MM_TWIPS, {1440, -720}, {96, 48}},
        {MM_TWIPS, {7, 7}, {0, 0}},               // 0.47
        {MM_TWIPS, {8, 8}, {1, -1}},              // 0.53
    };
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    for (const auto& k : cases) {
        SetMapMode(ic, k.mode);
        // The conversion works in place, so the table entry is copied first.
        POINT p = k.lp;
        EXPECT_TRUE(LPtoDP(ic, &p, 1));
        EXPECT_EQ(p.x, k.dp.x) << "mode " << k.mode << " x " << k.lp.x;
        EXPECT_EQ(p.y, k.dp.y) << "mode " << k.mode << " y " << k.lp.y;
    }
    DeleteDC(ic);
}

TEST(Mapping, DPtoLPAcrossModes) {
    // The way back multiplies by units over pixels: one pixel is 1440 / 96 = 15 twips, or 254 / 96
    // = 2.65 tenths of a millimetre, which becomes 3.
    const MapCase cases[] = {
        {MM_LOENGLISH, {100, 100}, {96, -96}},
        {MM_LOENGLISH, {1, -1}, {1, 1}},      // 1.04
        {MM_TWIPS, {15, -15}, {1, 1}},
        {MM_TWIPS, {1440, -1440}, {96, 96}},
        {MM_LOMETRIC, {3, -3}, {1, 1}},       // 2.65 rounds up
        {MM_HIMETRIC, {26, -26}, {1, 1}},     // 26.46 rounds down
    };
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    for (const auto& k : cases) {
        SetMapMode(ic, k.mode);
        POINT p = k.dp;
        EXPECT_TRUE(DPtoLP(ic, &p, 1));
        EXPECT_EQ(p.x, k.lp.x) << "mode " << k.mode;
        EXPECT_EQ(p.y, k.lp.y) << "mode " << k.mode;
    }
    DeleteDC(ic);
}

// Halves round away from zero (MulDiv's rule), with origins on both sides.
TEST(Mapping, AnisotropicHalvesAndOrigins) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    SetMapMode(ic, MM_ANISOTROPIC);
    // Two logical units make one pixel and y is flipped, so every odd distance from the origin
    // lands on a half.
    SetWindowExt(ic, 2, 2);
    SetViewportExt(ic, 1, -1);
    SetWindowOrg(ic, 10, 10);
    SetViewportOrg(ic, 100, 200);
    // The distance from the window origin is rounded before the viewport origin is added. For 9
    // that is -0.5, then -1, then 99; rounding the sum 99.5 away from zero would give 100.
    const std::pair<POINT, POINT> table[] = {
        {{11, 11}, {101, 199}},   // 0.5 -> 1, -0.5 -> -1
        {{9, 9}, {99, 201}},      // -0.5 -> -1, 0.5 -> 1
        {{13, 13}, {102, 198}},   // 1.5 -> 2
        {{10, 10}, {100, 200}},
    };
    for (auto& [lp, dp] : table) {
        POINT p = lp;
        LPtoDP(ic, &p, 1);
        EXPECT_EQ(p.x, dp.x) << lp.x;
        EXPECT_EQ(p.y, dp.y) << lp.y;
    }
    // Rounding is not undone on the way back: 11 went to 101, but 101 returns as (101 - 100) * 2 +
    // 10 = 12.
    POINT back{101, 199};
    DPtoLP(ic, &back, 1);
    EXPECT_EQ(back.x, 12);
    EXPECT_EQ(back.y, 12);
    // The packed result holds the extents before the call, 1 and -1. The new ones are 1 * 3 / 1
    // and -1 * 1 / 2.
    EXPECT_EQ(ScaleViewportExt(ic, 3, 1, 1, 2), DWORD(MAKELONG(1, WORD(-1))));
    SIZE vp{};
    GetViewportExtEx(ic, &vp);
    EXPECT_EQ(vp.cx, 3);
    EXPECT_EQ(vp.cy, -1);  // -0.5 rounds away from zero
    // Returns the old origin (10, 10) and moves it to (-10, 15).
    EXPECT_EQ(OffsetWindowOrg(ic, -20, 5), DWORD(MAKELONG(10, 10)));
    EXPECT_EQ(GetWindowOrg(ic), DWORD(MAKELONG(WORD(-10), 15)));
    DeleteDC(ic);
}

TEST(Mapping, IsotropicKeepsSquareUnits) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    SetMapMode(ic, MM_ISOTROPIC);
    // The window extents come first, because the viewport extents are fitted against them when
    // they are set.
    SetWindowExt(ic, 1000, 1000);
    SetViewportExt(ic, 200, -100);
    SIZE vp{};
    GetViewportExtEx(ic, &vp);
    // 200 pixels for 1000 units against 100 for 1000: x drops to the smaller scale, and y keeps
    // its sign.
    EXPECT_EQ(vp.cx, 100) << "the wider axis shrinks";
    EXPECT_EQ(vp.cy, -100);
    POINT p{500, 500};
    LPtoDP(ic, &p, 1);
    EXPECT_EQ(p.x, 50);
    EXPECT_EQ(p.y, -50);
    // The same extents in MM_ANISOTROPIC stay as given, so the shrinking belongs to MM_ISOTROPIC
    // alone.
    SetMapMode(ic, MM_ANISOTROPIC);
    SetWindowExt(ic, 1000, 1000);
    SetViewportExt(ic, 200, -100);
    GetViewportExtEx(ic, &vp);
    EXPECT_EQ(vp.cx, 200);
    DeleteDC(ic);
}

TEST(Mapping, FixedModesIgnoreExtentsAndPackResults) {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    EXPECT_EQ(GetMapMode(ic), MM_TEXT);
    // Zero reports the refusal: MM_TEXT keeps its extents of 1 by 1.
    EXPECT_EQ(SetWindowExt(ic, 5, 5), 0u);
    EXPECT_EQ(GetWindowExt(ic), DWORD(MAKELONG(1, 1)));
    SetMapMode(ic, MM_TWIPS);
    EXPECT_EQ(GetWindowExt(ic), DWORD(MAKELONG(1440, 1440)));
    EXPECT_EQ(GetViewportExt(ic), DWORD(MAKELONG(96, WORD(-96))));
    SetWindowOrg(ic, -5, -7);
    // The previous origin comes back with y in the high word: -7 is 0xFFF9 and -5 is 0xFFFB.
    EXPECT_EQ(SetWindowOrg(ic, 0, 0), 0xFFF9FFFBu);
    EXPECT_EQ(MoveTo(ic, 3, 4), 0u);
    EXPECT_EQ(MoveTo(ic, 0, 0), DWORD(MAKELONG(3, 4)));
    // An unknown mode returns 0, which is no valid mode number.
    EXPECT_EQ(SetMapMode(ic, 99), 0);
    DeleteDC(ic);
}

TEST(SaveRestore, StateAndLevels) {
    Canvas c(4, 4);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    int l1 = SaveDC(c.dc);
    EXPECT_EQ(l1, 1);
    SetMapMode(c.dc, MM_LOENGLISH);
    SetTextColor(c.dc, RGB(9, 9, 9));
    SelectObject(c.dc, pen);
    // In MM_LOENGLISH one unit is 0.96 pixel, rounded to 1, and y points up, so this clips to the
    // single top-left pixel.
    IntersectClipRect(c.dc, 0, 0, 1, -1);
    int l2 = SaveDC(c.dc);
    EXPECT_EQ(l2, 2);
    SetBkMode(c.dc, TRANSPARENT);
    // -1 drops the newest level only. The background mode was changed after that save, so it
    // returns to OPAQUE, while the mapping mode from before it stays.
    EXPECT_TRUE(RestoreDC(c.dc, -1));
    EXPECT_EQ(GetBkMode(c.dc), OPAQUE);
    EXPECT_EQ(GetMapMode(c.dc), MM_LOENGLISH);
    SaveDC(c.dc);
    SaveDC(c.dc);
    // Levels 1, 2 and 3 exist at this point; restoring 1 discards all three and brings back the
    // state from before the first change.
    EXPECT_TRUE(RestoreDC(c.dc, 1)) << "a level pops everything above it";
    EXPECT_EQ(GetMapMode(c.dc), MM_TEXT);
    EXPECT_EQ(GetTextColor(c.dc), RGB(0, 0, 0));
    RECT box{};
    GetClipBox(c.dc, &box);
    EXPECT_EQ(box.right, 4) << "the clip comes back too";
    EXPECT_FALSE(RestoreDC(c.dc, -1)) << "nothing left to restore";
    EXPECT_FALSE(RestoreDC(c.dc, 5));
    // The pen was selected after the first SaveDC, so restoring that level took it out of the DC.
    EXPECT_TRUE(DeleteObject(pen)) << "no longer selected anywhere";
}

}  // namespace
