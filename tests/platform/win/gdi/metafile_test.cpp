// Metafiles: golden record bytes, record -> play -> identical bytes, playing onto a bitmap
// against drawing directly, files with and without the placeable header, damaged input.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "canvas.h"
#include "win/print.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// Asks for the size with a null buffer, then copies the bits out. The metafile stays valid and
// still belongs to the caller.
std::vector<BYTE> bytesOf(HMETAFILE mf) {
    UINT n = GetMetaFileBitsEx(mf, 0, nullptr);
    std::vector<BYTE> b(n);
    GetMetaFileBitsEx(mf, n, b.data());
    return b;
}

// Two digits and a space for each byte, so a failed comparison prints readable records. `buf`
// holds exactly these three characters and the terminator.
std::string hex(const std::vector<BYTE>& b) {
    std::string s;
    char buf[4];
    for (BYTE x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    // Drops the last space; an empty string has none, and pop_back on it would be undefined.
    if (!s.empty()) s.pop_back();
    return s;
}

// Each record is its length in words as a 32-bit value, the function number, then the parameters,
// mostly in reverse order of the call. The header's 41 words are 9 + 5 + 5 + 7 + 8 + 4 + 3.
TEST(MetaFile, GoldenHeaderAndRecords) {
    HDC mdc = CreateMetaFile(nullptr);
    ASSERT_NE(mdc, nullptr);
    MoveTo(mdc, 10, 20);
    LineTo(mdc, 30, 40);
    Rectangle(mdc, 1, 2, 3, 4);
    HPEN pen = CreatePen(PS_DASH, 2, RGB(1, 2, 3));
    // The pen enters the metafile here, not at CreatePen, which knows no DC: selecting it writes a
    // create record and then a select of slot 0.
    SelectObject(mdc, pen);
    HMETAFILE mf = CloseMetaFile(mdc);
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(hex(bytesOf(mf)),
              "01 00 09 00 00 03 29 00 00 00 01 00 08 00 00 00 00 00 "  // header: 41 words, 1 object, max 8
              "05 00 00 00 14 02 14 00 0A 00 "                          // META_MOVETO y x
              "05 00 00 00 13 02 28 00 1E 00 "                          // META_LINETO y x
              "07 00 00 00 1B 04 04 00 03 00 02 00 01 00 "              // META_RECTANGLE b r t l
              "08 00 00 00 FA 02 01 00 02 00 00 00 01 02 03 00 "        // META_CREATEPENINDIRECT
              "04 00 00 00 2D 01 00 00 "                                // META_SELECTOBJECT 0
              "03 00 00 00 00 00");                                     // end
    DeleteMetaFile(mf);
    EXPECT_TRUE(DeleteObject(pen));
}

TEST(MetaFile, GoldenTextColourBrushAndDelete) {
    HDC mdc = CreateMetaFile(nullptr);
    SetTextColor(mdc, RGB(0x11, 0x22, 0x33));
    SetBkMode(mdc, TRANSPARENT);
    TextOut(mdc, 5, 6, "Hi!", 3);
    HBRUSH br = CreateHatchBrush(HS_CROSS, RGB(0xAA, 0xBB, 0xCC));
    HGDIOBJ old = SelectObject(mdc, br);
    // A metafile cannot refer to a stock object, so the old brush is written out as a new object.
    // Slot 0 is still taken, so it gets slot 1.
    SelectObject(mdc, old);
    // Deleting a brush that the open metafile has used writes a delete record for its slot, though
    // the call names no DC.
    DeleteObject(br);
    PatBlt(mdc, 1, 2, 3, 4, PATCOPY);
    HMETAFILE mf = CloseMetaFile(mdc);
    std::vector<BYTE> b = bytesOf(mf);
    // Skips the 18-byte header, so only the records are compared.
    std::vector<BYTE> records(b.begin() + 18, b.end());
    EXPECT_EQ(hex(records),
              "05 00 00 00 09 02 11 22 33 00 "                    // META_SETTEXTCOLOR
              "04 00 00 00 02 01 01 00 "                          // META_SETBKMODE TRANSPARENT
              "08 00 00 00 21 05 03 00 48 69 21 00 06 00 05 00 "  // META_TEXTOUT count, "Hi!" padded, y, x
              "07 00 00 00 FC 02 02 00 AA BB CC 00 04 00 "        // META_CREATEBRUSHINDIRECT hatched
              "04 00 00 00 2D 01 00 00 "                          // select 0
              "07 00 00 00 FC 02 00 00 FF FF FF 00 00 00 "        // the white stock brush goes back
              "04 00 00 00 2D 01 01 00 "                          // select 1
              "04 00 00 00 F0 01 00 00 "                          // META_DELETEOBJECT 0
              "09 00 00 00 1D 06 21 00 F0 00 04 00 03 00 02 00 01 00 "  // META_PATBLT rop, h, w, y, x
              "03 00 00 00 00 00");
    // Byte 10 is the low byte of the header's object count: slot 1 was filled before slot 0 was
    // freed.
    EXPECT_EQ(b[10], 2) << "two table slots were in use at once";
    DeleteMetaFile(mf);
}

TEST(MetaFile, GoldenFontRecordHoldsThe16BitLogFont) {
    HDC mdc = CreateMetaFile(nullptr);
    HFONT f = CreateFont(-16, 0, 0, 0, FW_BOLD, 1, 0, 0, ANSI_CHARSET, 0, 0, 0, VARIABLE_PITCH | FF_SWISS, "Arial");
    SelectObject(mdc, f);
    HMETAFILE mf = CloseMetaFile(mdc);
    std::vector<BYTE> b = bytesOf(mf);
    // The font record is the first one after the header: 6 bytes of length and function plus a
    // 50-byte LOGFONT make 56 bytes, or 28 words.
    std::vector<BYTE> rec(b.begin() + 18, b.begin() + 18 + 56);
    EXPECT_EQ(hex(rec),
              "1C 00 00 00 FB 02 "                    // 28 words, META_CREATEFONTINDIRECT
              "F0 FF 00 00 00 00 00 00 BC 02 "        // height -16, width, escapement, orientation, weight 700
              "01 00 00 00 00 00 00 22 "              // italic, underline, strikeout, charset, precisions, quality, pitch
              "41 72 69 61 6C 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");  // "Arial", 32 bytes
    // Byte 12 is the low byte of the header's largest record size, counted in words.
    EXPECT_EQ(b[12], 28) << "the largest record";
    DeleteMetaFile(mf);
    DeleteObject(f);
}

// A drawing that touches most record kinds.
void drawing(HDC dc) {
    // Pairs with the RestoreDC at the end, so the clip, colours and modes set below do not stay in
    // the caller's DC.
    SaveDC(dc);
    SetBkColor(dc, RGB(230, 230, 250));
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(200, 0, 0));
    HPEN dots = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 120, 0));
    HBRUSH solid = CreateSolidBrush(RGB(250, 200, 0));
    HFONT font = CreateFont(-18, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, hatch);
    Rectangle(dc, 10, 10, 110, 70);
    SelectObject(dc, solid);
    Ellipse(dc, 120, 10, 200, 70);
    SelectObject(dc, dots);
    Pie(dc, 10, 80, 90, 160, 90, 120, 50, 80);
    Chord(dc, 100, 80, 180, 160, 100, 120, 180, 120);
    Arc(dc, 190, 80, 250, 140, 250, 110, 190, 110);
    RoundRect(dc, 190, 10, 250, 70, 20, 20);
    POINT tri[] = {{260, 10}, {310, 70}, {260, 70}};
    Polygon(dc, tri, 3);
    POINT zig[] = {{260, 90}, {280, 140}, {300, 90}, {315, 140}};
    Polyline(dc, zig, 4);
    MoveTo(dc, 10, 170);
    LineTo(dc, 300, 175);
    SetROP2(dc, R2_XORPEN);
    // This pen was selected before, so the drawing also covers returning to an object already in
    // the table. The line starts at (300, 175), where the last LineTo ended.
    SelectObject(dc, pen);
    LineTo(dc, 10, 190);
    SetROP2(dc, R2_COPYPEN);
    SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 0, 160));
    SetBkMode(dc, TRANSPARENT);
    TextOut(dc, 20, 200, "Metafile", 8);
    SetBkMode(dc, OPAQUE);
    SetTextAlign(dc, TA_RIGHT | TA_BASELINE);
    const int dx[] = {14, 14, 14, 14};
    // With TA_RIGHT and TA_BASELINE the point is the right end of the baseline. Four advances of
    // 14 make 56, so the text starts at x = 254.
    ExtTextOut(dc, 310, 230, 0, nullptr, "WMF!", 4, dx);
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    SetPixel(dc, 5, 5, RGB(255, 0, 255));
    PatBlt(dc, 200, 180, 40, 10, DSTINVERT);
    // The PatBlt below asks for 320 by 20 pixels but may fill only the 160 by 10 inside this clip,
    // so a lost clip record would show in the picture.
    IntersectClipRect(dc, 0, 240, 160, 250);
    SelectObject(dc, hatch);
    PatBlt(dc, 0, 235, 320, 20, PATCOPY);
    // The drawing's own objects leave the DC here, since a selected object cannot be deleted.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    RestoreDC(dc, -1);
    // Runs after RestoreDC, so the delete records are the last ones in the metafile; the
    // enumeration test relies on this.
    for (HGDIOBJ o : {HGDIOBJ(pen), HGDIOBJ(dots), HGDIOBJ(hatch), HGDIOBJ(solid), HGDIOBJ(font)}) DeleteObject(o);
}

// The caller owns the returned metafile and has to delete it.
HMETAFILE recordDrawing() {
    HDC mdc = CreateMetaFile(nullptr);
    drawing(mdc);
    return CloseMetaFile(mdc);
}

TEST(MetaFile, PlayedOntoARecordingDCGivesIdenticalBytes) {
    HMETAFILE first = recordDrawing();
    ASSERT_NE(first, nullptr);
    HDC again = CreateMetaFile(nullptr);
    // Playing onto a recording DC issues the calls again and records them anew. Equal bytes need
    // the same object slots, record order and parameter packing.
    EXPECT_TRUE(PlayMetaFile(again, first));
    HMETAFILE second = CloseMetaFile(again);
    std::vector<BYTE> a = bytesOf(first), b = bytesOf(second);
    // Guards the comparison below, which two nearly empty metafiles would also pass.
    EXPECT_GT(a.size(), 400u);
    EXPECT_EQ(hex(a), hex(b));
    // A third generation too: the object tables line up.
    HDC third = CreateMetaFile(nullptr);
    PlayMetaFile(third, second);
    HMETAFILE third_mf = CloseMetaFile(third);
    EXPECT_EQ(bytesOf(third_mf), a);
    for (HMETAFILE m : {first, second, third_mf}) DeleteMetaFile(m);
}

TEST(MetaFile, PlayedOntoABitmapGivesThePicture) {
    Canvas direct(320, 260), played(320, 260);
    drawing(direct.dc);
    HMETAFILE mf = recordDrawing();
    EXPECT_TRUE(PlayMetaFile(played.dc, mf));
    EXPECT_TRUE(direct.same(played));
    // Two blank bitmaps would be the same as well, so the red of the wide pen must be present.
    EXPECT_GT(direct.count(RGB(200, 0, 0)), 300) << "the drawing is there";
    // The DC's own objects are back after playing.
    EXPECT_EQ(SelectObject(played.dc, GetStockObject(BLACK_PEN)), GetStockObject(BLACK_PEN));
    DeleteMetaFile(mf);
    // For eyes: the played picture.
    std::string png = tempDir() + "/metafile-picture.png";
    EXPECT_TRUE(WinSaveDCPNG(played.dc, png.c_str()));
    std::ifstream f(png, std::ios::binary);
    char sig[8] = {};
    f.read(sig, 8);
    // The PNG signature has its three letters in bytes 1 to 3, after one byte that is not text.
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
    // When the variable is set it names a file in which the picture is kept for viewing.
    if (const char* keep = std::getenv("GDI_TEST_PICTURE")) WinSaveBitmapPNG(played.bm, keep);
}

TEST(MetaFile, DiskFilesPlaceableHeaderAndCopies) {
    std::string dir = tempDir();
    std::string path = dir + "/drawing.wmf";
    // A path makes this a disk metafile; null, as in recordDrawing, keeps it in memory.
    HDC mdc = CreateMetaFile(path.c_str());
    drawing(mdc);
    HMETAFILE disk = CloseMetaFile(mdc);
    ASSERT_NE(disk, nullptr);
    HMETAFILE mem = recordDrawing();
    std::vector<BYTE> d = bytesOf(disk), m = bytesOf(mem);
    EXPECT_EQ(d[0], 2) << "disk metafile type";
    EXPECT_EQ(m[0], 1);
    // The type word in the first two bytes is the only difference between the disk and the memory
    // form.
    EXPECT_EQ(std::vector<BYTE>(d.begin() + 2, d.end()), std::vector<BYTE>(m.begin() + 2, m.end()));
    HMETAFILE read = GetMetaFile(path.c_str());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(bytesOf(read), d);

    // The same bytes behind a 22-byte placeable header.
    std::string placed = dir + "/placed.wmf";
    {
        // The inner block closes the stream, so the whole file is on disk before GetMetaFile opens
        // it.
        std::ofstream f(placed, std::ios::binary);
        const BYTE head[22] = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0x40, 1, 0x04, 1, 0x60, 0, 0, 0, 0, 0, 0, 0};
        f.write(reinterpret_cast<const char*>(head), 22);
        f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
    }
    HMETAFILE p = GetMetaFile(placed.c_str());
    ASSERT_NE(p, nullptr);
    // The extra header is skipped on reading and does not come back with the bits.
    EXPECT_EQ(bytesOf(p), d);
    Canvas a(320, 260), b(320, 260);
    PlayMetaFile(a.dc, p);
    PlayMetaFile(b.dc, mem);
    EXPECT_TRUE(a.same(b));

    std::string copyPath = dir + "/copy.wmf";
    // Copying to a path turns the memory metafile into a disk one, so its type byte becomes 2.
    HMETAFILE c = CopyMetaFile(mem, copyPath.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(bytesOf(c)[0], 2);
    HMETAFILE back = SetMetaFileBitsEx(UINT(m.size()), m.data());
    EXPECT_EQ(bytesOf(back), m);
    // Each of the six handles is separate, even where the bytes are equal, so each needs its own
    // delete.
    for (HMETAFILE x : {disk, mem, read, p, c, back}) EXPECT_TRUE(DeleteMetaFile(x));
    EXPECT_EQ(GetMetaFile((dir + "/missing.wmf").c_str()), nullptr);
}

TEST(MetaFile, EnumAndPlayRecordWalkEveryRecord) {
    HMETAFILE mf = recordDrawing();
    // Passed to the callback through LPARAM, as the callback is a plain function pointer and can
    // capture nothing.
    struct Walk {
        int records = 0;
        std::vector<WORD> fns;
    } walk;
    Canvas c(320, 260), direct(320, 260);
    EXPECT_TRUE(EnumMetaFile(c.dc, mf,
                             [](HDC hdc, HANDLETABLE* t, METARECORD* r, int n, LPARAM data) {
                                 auto* w = reinterpret_cast<Walk*>(data);
                                 ++w->records;
                                 w->fns.push_back(r->rdFunction);
                                 // The callback does the playing itself. Select and delete records
                                 // find their objects through the shared handle table, so leaving
                                 // one record out could upset those after it.
                                 PlayMetaFileRecord(hdc, t, r, UINT(n));
                                 // Nonzero asks for the next record; 0 would stop the walk.
                                 return 1;
                             },
                             reinterpret_cast<LPARAM>(&walk)));
    PlayMetaFile(direct.dc, mf);
    EXPECT_TRUE(c.same(direct));
    EXPECT_GT(walk.records, 40);
    // The drawing starts with SaveDC and ends by deleting its objects. The closing end record is
    // not handed to the callback, or it would be the last one here.
    EXPECT_EQ(walk.fns.front(), META_SAVEDC);
    EXPECT_EQ(walk.fns.back(), META_DELETEOBJECT);
    DeleteMetaFile(mf);
}

TEST(MetaFile, DamagedInputIsRefusedOrCutShort) {
    HMETAFILE mf = recordDrawing();
    std::vector<BYTE> good = bytesOf(mf);
    DeleteMetaFile(mf);
    // A header takes 18 bytes, so 10 are refused without a handle.
    EXPECT_EQ(SetMetaFileBitsEx(10, good.data()), nullptr) << "shorter than a header";
    std::vector<BYTE> badType = good;
    badType[0] = 7;
    EXPECT_EQ(SetMetaFileBitsEx(UINT(badType.size()), badType.data()), nullptr);
    // A record claiming more words than there are: playing stops there.
    std::vector<BYTE> cut = good;
    // Bytes 18 to 21 hold the first record's length in words. Setting the low two makes it claim
    // 65535 words; the bits still load, and only playing fails.
    cut[18] = 0xFF;
    cut[19] = 0xFF;
    HMETAFILE m = SetMetaFileBitsEx(UINT(cut.size()), cut.data());
    ASSERT_NE(m, nullptr);
    Canvas c(50, 50);
    EXPECT_FALSE(PlayMetaFile(c.dc, m));
    DeleteMetaFile(m);
    // A zero-size record must not loop.
    std::vector<BYTE> zero = good;
    // With a length of zero, stepping by the record's length would stay on the same record for
    // ever.
    zero[18] = zero[19] = zero[20] = zero[21] = 0;
    m = SetMetaFileBitsEx(UINT(zero.size()), zero.data());
    EXPECT_FALSE(PlayMetaFile(c.dc, m));
    DeleteMetaFile(m);
    // Truncated anywhere: never more than the bytes given are read.
    for (size_t n = 18; n < good.size(); n += 7) {
        HMETAFILE t = SetMetaFileBitsEx(UINT(n), good.data());
        if (t) {
            PlayMetaFile(c.dc, t);
            DeleteMetaFile(t);
        }
    }
    // Object indices beyond the table are ignored.
    HDC mdc = CreateMetaFile(nullptr);
    Rectangle(mdc, 0, 0, 5, 5);
    HMETAFILE small = CloseMetaFile(mdc);
    std::vector<BYTE> s = bytesOf(small);
    DeleteMetaFile(small);
    // A whole record of 4 words: select the object in slot 0x63, which is 99, in a metafile that
    // created none.
    const BYTE sel[] = {4, 0, 0, 0, 0x2D, 0x01, 0x63, 0x00};
    s.insert(s.begin() + 18, sel, sel + 8);
    // The header's length field starts at byte 6 and counts words. It was 9 + 7 + 3 = 19 and
    // becomes 23, so the low byte has room.
    s[6] = BYTE(s[6] + 4);
    HMETAFILE withSel = SetMetaFileBitsEx(UINT(s.size()), s.data());
    Canvas fresh(10, 10);  // the cut plays above left their SaveDC and clipping behind
    EXPECT_TRUE(PlayMetaFile(fresh.dc, withSel));
    // The rectangle's border is still drawn, so the player went on after the select it ignored.
    EXPECT_EQ(fresh.at(0, 0), RGB(0, 0, 0));
    DeleteMetaFile(withSel);
}

TEST(MetaFile, DrawTextRecordsItsTextCalls) {
    // The same calls go to a recording DC and to a bitmap, so the two pictures can be compared.
    auto draw = [](HDC dc) {
        HFONT f = CreateFont(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Times New Roman");
        HGDIOBJ old = SelectObject(dc, f);
        RECT rc{5, 5, 120, 80};
        // DrawText measures the text to choose its line breaks and centring. For the pictures to
        // match, the recording DC has to measure like the bitmap's DC. The string also covers a
        // mnemonic underline and a tab.
        DrawText(dc, "A &paragraph of words that wraps\tinside its box", -1, &rc, DT_WORDBREAK | DT_CENTER | DT_EXPANDTABS);
        SelectObject(dc, old);
        DeleteObject(f);
    };
    HDC mdc = CreateMetaFile(nullptr);
    draw(mdc);
    HMETAFILE mf = CloseMetaFile(mdc);
    Canvas direct(130, 90), played(130, 90);
    draw(direct.dc);
    PlayMetaFile(played.dc, mf);
    EXPECT_TRUE(direct.same(played));
    EXPECT_GT(direct.count(RGB(0, 0, 0)), 50);
    DeleteMetaFile(mf);
}

TEST(MetaFile, BlitsRegionsAndPalettesRoundTrip) {
    Canvas src(6, 4, RGB(10, 20, 30));
    SetPixel(src.dc, 1, 1, RGB(255, 0, 0));
    auto draw = [&](HDC dc) {
        BitBlt(dc, 2, 3, 6, 4, src.dc, 0, 0, SRCCOPY);
        StretchBlt(dc, 10, 3, 12, 8, src.dc, 0, 0, 6, 4, SRCINVERT);
        HRGN r = CreateRectRgn(0, 0, 30, 20);
        SelectClipRgn(dc, r);
        // The clip keeps its own copy of the region, so the handle can go at once.
        DeleteObject(r);
        HRGN spots = CreateRectRgn(1, 12, 4, 15);
        HRGN more = CreateRectRgn(6, 12, 9, 19);
        // The destination is also a source here, which CombineRgn allows; `spots` then covers both
        // rectangles while `more` stays one.
        CombineRgn(spots, spots, more, RGN_OR);
        FillRgn(dc, spots, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        InvertRgn(dc, more);
        FrameRgn(dc, spots, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), 1, 1);
        DeleteObject(spots);
        DeleteObject(more);
        // LOGPALETTE declares room for one entry. The array right behind it holds the second, so
        // the two must stay adjacent.
        struct {
            LOGPALETTE lp;
            PALETTEENTRY more[1];
        } pal{{0x300, 2, {{1, 2, 3, 0}}}, {{4, 5, 6, 0}}};
        HPALETTE hp = CreatePalette(&pal.lp);
        HPALETTE old = SelectPalette(dc, hp, FALSE);
        RealizePalette(dc);
        SetPixel(dc, 25, 15, PALETTEINDEX(1));
        // The old palette goes back first, as a selected palette should not be deleted.
        SelectPalette(dc, old, FALSE);
        DeleteObject(hp);
    };
    HDC mdc = CreateMetaFile(nullptr);
    draw(mdc);
    HMETAFILE mf = CloseMetaFile(mdc);
    HDC again = CreateMetaFile(nullptr);
    PlayMetaFile(again, mf);
    HMETAFILE mf2 = CloseMetaFile(again);
    // Replaying onto a recording DC must also give back bitmaps, regions and palettes byte for
    // byte.
    EXPECT_EQ(hex(bytesOf(mf)), hex(bytesOf(mf2)));
    Canvas direct(30, 20), played(30, 20);
    draw(direct.dc);
    PlayMetaFile(played.dc, mf);
    EXPECT_TRUE(direct.same(played));
    // The red pixel sits at (1, 1) in the source and the blit starts at (2, 3), so it lands on (3,
    // 4).
    EXPECT_EQ(played.at(3, 4), RGB(255, 0, 0));
    // Index 1 is the second palette entry; the colour must be looked up while the recorded palette
    // is selected.
    EXPECT_EQ(played.at(25, 15), RGB(4, 5, 6));
    // The left spot covers x 1 to 3 and y 12 to 14. A one-pixel frame leaves only its centre, (2,
    // 13), in the brush's grey.
    EXPECT_EQ(played.at(2, 13), RGB(0x80, 0x80, 0x80));
    EXPECT_EQ(played.at(1, 12), RGB(0, 0, 0)) << "framed";
    DeleteMetaFile(mf);
    DeleteMetaFile(mf2);
}

}  // namespace

#include "win/kernel.h"

namespace {

// With KERNEL in the library the Win16 forms hand the bytes over in global memory.
TEST(MetaFile, BitsInGlobalMemory) {
    HMETAFILE mf = recordDrawing();
    std::vector<BYTE> want = bytesOf(mf);
    HGLOBAL h = GetMetaFileBits(mf);  // the metafile handle is gone now
    ASSERT_NE(h, nullptr);
    // The handle no longer names an object, so this test must not delete `mf` itself.
    EXPECT_EQ(GetObjectType(mf), 0);
    // Global memory may be rounded up to a larger block, so only the first want.size() bytes are
    // compared.
    EXPECT_GE(GlobalSize(h), want.size());
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
    EXPECT_EQ(std::vector<BYTE>(p, p + want.size()), want);
    GlobalUnlock(h);
    // The new metafile takes the block over, so the test does not use `h` after this.
    HMETAFILE back = SetMetaFileBits(h);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(bytesOf(back), want);
    DeleteMetaFile(back);
}

}  // namespace

namespace {

// Escape, flood fill and palette records play back; job-control escapes and SETABORTPROC
// (a routine address taken from the file's bytes) never do.
TEST(Metafile, EscapeFloodFillAndPaletteRecordsPlay) {
    HDC mdc = CreateMetaFile(nullptr);
    DRAWPATRECT rule{{2, 2}, {6, 1}, 0, 0};
    Escape(mdc, DRAWPATTERNRECT, sizeof rule, &rule, nullptr);
    // This value is not the address of a routine here; a player that passed the escape on would
    // set up a call to it.
    const uintptr_t bogus = 0x41414141;
    Escape(mdc, SETABORTPROC, sizeof bogus, &bogus, nullptr);
    Escape(mdc, NEWFRAME, 0, nullptr, nullptr);
    SelectObject(mdc, GetStockObject(GRAY_BRUSH));
    // FloodFill spreads from (3, 6) until it meets black, so it needs the frame that is drawn on
    // the printer before playing.
    FloodFill(mdc, 3, 6, RGB(0, 0, 0));
    HMETAFILE mf = CloseMetaFile(mdc);
    // The rule went in as the 12-byte 16-bit record.
    std::vector<uint8_t> bytes(GetMetaFileBitsEx(mf, 0, nullptr));
    GetMetaFileBitsEx(mf, UINT(bytes.size()), bytes.data());
    // Starts at the function word, leaving out the record length: escape number, byte count 12,
    // then position (2, 2), size 6 by 1 and two zero words, all 16 bits wide.
    const uint8_t want[] = {0x26, 0x06, DRAWPATTERNRECT, 0, 12, 0, 2, 0, 2, 0, 6, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(want), std::end(want)), bytes.end());

    setenv("WINDIR", tempDir().c_str(), 1);
    HDC printer = CreateDC("PSCRIPT", "PostScript Printer", nullptr, nullptr);
    ASSERT_NE(printer, nullptr);
    // The null brush leaves the inside of the rectangle untouched, so only its black border stands
    // in the way of the fill.
    HGDIOBJ old = SelectObject(printer, GetStockObject(NULL_BRUSH));
    Rectangle(printer, 0, 4, 12, 12);  // a border for the fill
    EXPECT_TRUE(PlayMetaFile(printer, mf));
    EXPECT_EQ(GetPixel(printer, 2, 2), RGB(0, 0, 0)) << "the rule";
    // The rule is 6 pixels wide from x = 2, so 7 is its last column and 8 is paper again.
    EXPECT_EQ(GetPixel(printer, 7, 2), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(printer, 8, 2), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(printer, 3, 6), RGB(128, 128, 128)) << "flood filled inside the frame";
    // The frame starts at y = 4, so a pixel in row 1 would turn grey only if the fill had leaked.
    EXPECT_EQ(GetPixel(printer, 3, 1), RGB(255, 255, 255)) << "not outside it";
    SelectObject(printer, old);
    DeleteDC(printer);
    unsetenv("WINDIR");
    DeleteMetaFile(mf);

    // META_SETPALENTRIES and META_ANIMATEPALETTE act on the palette the player selected.
    struct {
        LOGPALETTE lp;
        PALETTEENTRY more[1];
    } pal{{0x300, 2, {{1, 2, 3, PC_RESERVED}}}, {{4, 5, 6, 0}}};
    HPALETTE hp = CreatePalette(&pal.lp);
    // A header of 9 words built by hand; the total length in w[3] is filled in once the records
    // are there.
    std::vector<uint16_t> w{1, 9, 0x300, 0, 0, 0, 0, 0, 0};
    // Adds one record: 3 words for length and function plus the parameters, so four parameters
    // give a length of 7.
    auto record = [&](WORD fn, std::vector<uint16_t> params) {
        uint32_t size = uint32_t(3 + params.size());
        w.push_back(uint16_t(size)), w.push_back(uint16_t(size >> 16)), w.push_back(fn);
        w.insert(w.end(), params.begin(), params.end());
    };
    // First index 1, count 1, then the entry packed into two words: red 70 and green 80 in the
    // first, blue 90 and no flags in the second.
    record(META_SETPALENTRIES, {1, 1, uint16_t(70 | 80 << 8), uint16_t(90)});
    record(META_ANIMATEPALETTE, {0, 1, uint16_t(200 | 201 << 8), uint16_t(202)});
    w.insert(w.end(), {3, 0, 0});
    // 9 for the header, 7 for each of the two records and 3 for the end make 26 words; the high
    // half stays 0.
    w[3] = uint16_t(w.size());
    HMETAFILE pm = SetMetaFileBitsEx(UINT(w.size() * 2), w.data());
    ASSERT_NE(pm, nullptr);
    Canvas c(2, 2);
    // Neither record names a palette, so it has to be selected before playing.
    SelectPalette(c.dc, hp, FALSE);
    PlayMetaFile(c.dc, pm);
    PALETTEENTRY e[2];
    GetPaletteEntries(hp, 0, 2, e);
    // AnimatePalette changes only entries marked PC_RESERVED, so entry 0 takes the new colour.
    EXPECT_EQ(e[0].peRed, 200) << "animated: the entry is PC_RESERVED";
    EXPECT_EQ(e[1].peRed, 70);
    EXPECT_EQ(e[1].peBlue, 90);
    // The default palette takes its place so that `hp` is free to be deleted.
    SelectPalette(c.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    DeleteObject(hp);
    DeleteMetaFile(pm);
}

}  // namespace
