// Display font slots: point and height conversions, the stored record's bytes, defaults made
// when the record is wrong, slots out of range, fonts with flags and heights per mode.
#include <gtest/gtest.h>

#include <cstring>

#include "qvfont/qvfont.h"
#include "qvutil/qvutil.h"
#include "sandbox.h"
#include "utilreports.h"

using namespace rulefix;

namespace {

ClientSandbox& sandbox() {
    static auto* s = new ClientSandbox("qvfont");
    return *s;
}

// Members are initialised in the order they are declared, so the two libraries must stay above the
// procedure pointers, whose initialisers already look up entries in `lib`.
struct Font {
    Library lib{"QVFONT.DLL"};
    Library util{"QVUTIL.DLL"};
    // Gives null when the library did not load, so a missing QVFONT.DLL shows up as a failed
    // assertion in SetUp rather than a lookup on a bad handle.
    template <typename F>
    F at(WORD ordinal) const { return lib.h ? WinProcAs<F>(GetProcAddress(lib.h, MAKEINTRESOURCE(ordinal))) : nullptr; }
    template <typename F>
    F utilAt(WORD ordinal) const { return WinProcAs<F>(GetProcAddress(util.h, MAKEINTRESOURCE(ordinal))); }
    LISTGETLOGFONTPROC getLogFont = at<LISTGETLOGFONTPROC>(QVFONT_LISTGETLOGFONT);
    LISTGETFONTPROC getFont = at<LISTGETFONTPROC>(QVFONT_LISTGETFONT);
    LISTSETFONTPROC setFont = at<LISTSETFONTPROC>(QVFONT_LISTSETFONT);
    LISTSAVEFONTSPROC save = at<LISTSAVEFONTSPROC>(QVFONT_LISTSAVEFONTS);
    LISTFONTSIZEPROC size = at<LISTFONTSIZEPROC>(QVFONT_LISTFONTSIZE);
    HEIGHTTOPOINTPROC toPoint = at<HEIGHTTOPOINTPROC>(QVFONT_HEIGHTTOPOINT);
    POINTTOHEIGHTPROC toHeight = at<POINTTOHEIGHTPROC>(QVFONT_POINTTOHEIGHT);

    // Reads the stored font record back through QVUTIL. The setting arrives in a global block that
    // this code has to unlock and free. The length is passed on explicitly because the record
    // contains zero bytes, and a failed read gives an empty string.
    std::string record() const {
        HGLOBAL h = nullptr;
        WORD n = 0;
        if (!utilAt<UTILREADSETTINGPROC>(QVUTIL_READSETTING)(0, 0, &h, &n)) return {};
        std::string s(static_cast<char*>(GlobalLock(h)), n);
        GlobalUnlock(h);
        GlobalFree(h);
        return s;
    }
    // The length travels as a WORD, so a record has to stay below 65536 bytes.
    void writeRecord(const std::string& bytes) const {
        utilAt<UTILWRITESETTINGPROC>(QVUTIL_WRITESETTING)(0, 0, bytes.data(), static_cast<WORD>(bytes.size()));
    }
    UtilReports kept;
    WORD reports() const { return kept.count(); }
    QVUTILREPORT lastReport() const { return kept.last(); }
};

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox();
        ASSERT_TRUE(f.getLogFont && f.getFont && f.setFont && f.save && f.size && f.toPoint && f.toHeight);
    }
    Font f;
};

// Starts from an all-zero structure, so fields not set here, and the bytes behind a short name,
// are equal in two fonts that are compared with memcmp. lstrcpyn cuts a long name to LF_FACESIZE -
// 1 characters and ends it with a zero.
LOGFONT face(const char* name, int height) {
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWeight = 400;
    lstrcpyn(lf.lfFaceName, name, LF_FACESIZE);
    return lf;
}

TEST_F(FontTest, PointsAndHeightsOnTheScreen) {
    HDC dc = GetDC(nullptr);
    // The expected values below hold for 96 dots per inch only, so the test stops at once on
    // another resolution.
    ASSERT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    struct Case { SHORT in; SHORT points; };
    // 10 points are 10 * 96 / 72 = 13.33 pixels, rounded to 13; 8 points are 10.67, rounded to 11.
    // The result is negative because a negative lfHeight means character height. The function
    // returns a WORD, so the cast brings the sign back.
    EXPECT_EQ(static_cast<SHORT>(f.toHeight(dc, 10)), -13);
    EXPECT_EQ(static_cast<SHORT>(f.toHeight(dc, 8)), -11);
    // A negative height is turned into points: -13 gives 9.75, rounded to 10, and -11 gives 8.25,
    // rounded to 8. A positive height counts as points already, so 12 stays 12, where a conversion
    // would have given 9.
    for (Case c : {Case{-13, 10}, Case{12, 12}, Case{0, 0}, Case{-11, 8}, Case{-16, 12}})
        EXPECT_EQ(static_cast<SHORT>(f.toPoint(dc, static_cast<WORD>(c.in))), c.points) << c.in;
    ReleaseDC(nullptr, dc);
}

// Checks the encoder and decoder directly, without the fixture. Numbers are stored as 16-bit
// values with the low byte first: -13 is 0xFFF3 and is stored as F3 FF, and 900 is 0x0384 and is
// stored as 84 03.
TEST(FontRecord, GoldenBytesAndRoundTrip) {
    LOGFONT lf = face("Arial", -13);
    lf.lfWidth = 7;
    lf.lfEscapement = 900;
    lf.lfOrientation = -900;
    lf.lfWeight = 700;
    lf.lfItalic = 1;
    lf.lfUnderline = 1;
    lf.lfStrikeOut = 0;
    lf.lfCharSet = 0xFF;
    lf.lfOutPrecision = 3;
    lf.lfClipPrecision = 2;
    lf.lfQuality = 2;
    lf.lfPitchAndFamily = 0x22;
    uint8_t out[QVFONT_LOGFONT_SIZE];
    qvfont::QvFontEncode(lf, out);
    const uint8_t golden[QVFONT_LOGFONT_SIZE] = {
        0xF3, 0xFF, 0x07, 0x00, 0x84, 0x03, 0x7C, 0xFC, 0xBC, 0x02,  // height, width, esc, orient, weight
        0x01, 0x01, 0x00, 0xFF, 0x03, 0x02, 0x02, 0x22,              // the eight bytes
        'A', 'r', 'i', 'a', 'l'};                                    // face, zero-padded
    // Compares the full record. The initialiser of `golden` leaves its remaining bytes zero, so
    // stale bytes behind the face name would show up here.
    EXPECT_EQ(std::memcmp(out, golden, sizeof out), 0);
    LOGFONT back = qvfont::QvFontDecode(out);
    EXPECT_EQ(back.lfHeight, -13);
    EXPECT_EQ(back.lfOrientation, -900);
    EXPECT_EQ(back.lfWeight, 700);
    EXPECT_EQ(back.lfCharSet, 0xFF);
    EXPECT_STREQ(back.lfFaceName, "Arial");
    // A face that fills the field keeps its last byte zero.
    LOGFONT longFace = face(std::string(40, 'x').c_str(), 1);
    qvfont::QvFontEncode(longFace, out);
    EXPECT_EQ(out[QVFONT_LOGFONT_SIZE - 1], 0);
    uint8_t damaged[QVFONT_LOGFONT_SIZE];
    // No zero byte anywhere, so the decoder has to end the name itself. Without that, strlen would
    // run past the field.
    std::memset(damaged, 'y', sizeof damaged);
    EXPECT_EQ(strlen(qvfont::QvFontDecode(damaged).lfFaceName), LF_FACESIZE - 1u);
}

// Each in a fresh process: the slots are read once per process.
TEST_F(FontTest, ARecordOfAnotherSizeIsIgnoredAndTheDefaultsSaved) {
    // 300 bytes are exactly six slots of 50, so a check for whole slots would let this record
    // through; only the full record size may be accepted. It has to be written before the first
    // getLogFont, which is what makes the library read its slots. Each exit code names the check
    // that failed.
    EXPECT_EXIT(
        {
            Font g;
            g.writeRecord(std::string(300, 'x'));
            LOGFONT lf{};
            if (g.getLogFont(nullptr, 1, MM_TEXT, &lf) != 1) exit(1);
            if (lf.lfHeight != -13 || strcmp(lf.lfFaceName, "Arial") != 0 || lf.lfQuality != 2) exit(2);
            g.getLogFont(nullptr, 6, MM_TEXT, &lf);
            if (lf.lfHeight != -11 || strcmp(lf.lfFaceName, "Small Fonts") != 0) exit(3);
            g.getLogFont(nullptr, 0, MM_TEXT, &lf);
            if (strcmp(lf.lfFaceName, "MS Sans Serif") != 0) exit(4);
            std::string saved = g.record();
            if (saved.size() != QVFONT_RECORD_SIZE) exit(5);
            // slot 1 at bytes 50..99: height -13, face "Arial" at 18
            auto* p = reinterpret_cast<const uint8_t*>(saved.data()) + QVFONT_LOGFONT_SIZE;
            if (p[0] != 0xF3 || p[1] != 0xFF || memcmp(p + 18, "Arial", 6) != 0 || p[16] != 2) exit(6);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The opposite case: a record of the right size is used as it stands. Slot i gets height 9 +
    // i, so slot 4 must give 13, which also shows that slots are found at the right offset.
    EXPECT_EXIT(
        {
            Font g;
            std::string rec(QVFONT_RECORD_SIZE, 0);
            for (int i = 0; i < QVFONT_SLOTS; ++i) {
                uint8_t one[QVFONT_LOGFONT_SIZE];
                qvfont::QvFontEncode(face("Courier New", 9 + i), one);
                memcpy(&rec[i * QVFONT_LOGFONT_SIZE], one, sizeof one);
            }
            g.writeRecord(rec);
            LOGFONT lf{};
            g.getLogFont(nullptr, 4, MM_TEXT, &lf);
            exit(lf.lfHeight == 13 && strcmp(lf.lfFaceName, "Courier New") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FontTest, SlotsAboveSixAreRefusedOrReplacedBySlotZero) {
    LOGFONT before{}, zero{};
    f.getLogFont(nullptr, 3, MM_TEXT, &before);
    LOGFONT other = face("Times New Roman", -20);
    // Setting a slot out of range is refused, and so is a null font. Reading slot 7 is more
    // lenient: it warns and hands out slot 0.
    EXPECT_EQ(f.setFont(7, &other), nullptr);
    EXPECT_EQ(f.setFont(2, nullptr), nullptr);
    // Counted after the two refused calls, so whatever they report does not enter into the
    // comparison.
    WORD n = f.reports();
    LOGFONT seven{};
    EXPECT_EQ(f.getLogFont(nullptr, 7, MM_TEXT, &seven), 1);
    EXPECT_EQ(f.reports(), n + 1);
    EXPECT_STREQ(f.lastReport().module, "kxfont");
    EXPECT_EQ(f.lastReport().code, QVERR_WARNING);
    f.getLogFont(nullptr, 0, MM_TEXT, &zero);
    // Compares whole structures, which shows that slot 7 gave all of slot 0 and not just its face
    // name.
    EXPECT_EQ(memcmp(&seven, &zero, sizeof zero), 0);
    // A null output is reported and receives nothing.
    n = f.reports();
    EXPECT_EQ(f.getLogFont(nullptr, 0, MM_TEXT, nullptr), 1);
    EXPECT_EQ(f.reports(), n + 1);
    EXPECT_EQ(f.lastReport().code, QVERR_FAILURE);
}

TEST_F(FontTest, SetGivesTheFormerSlotAndSaveWritesTheRecord) {
    LOGFONT old{};
    f.getLogFont(nullptr, 5, MM_TEXT, &old);
    LOGFONT mine = face("Courier New", -16);
    const LOGFONT* former = f.setFont(5, &mine);
    ASSERT_NE(former, nullptr);
    // The returned pointer must show the slot as it was before the call, not the font just stored.
    EXPECT_EQ(memcmp(former, &old, sizeof old), 0);
    EXPECT_NE(f.save(), 0);
    std::string rec = f.record();
    ASSERT_EQ(rec.size(), QVFONT_RECORD_SIZE);
    uint8_t golden[QVFONT_LOGFONT_SIZE];
    qvfont::QvFontEncode(mine, golden);
    // Slot 5 starts at byte 5 * 50 = 250 of the saved record.
    EXPECT_EQ(memcmp(rec.data() + 5 * QVFONT_LOGFONT_SIZE, golden, sizeof golden), 0);
}

TEST_F(FontTest, FlagsMakeStyledFonts) {
    LOGFONT mine = face("Arial", -16);
    f.setFont(2, &mine);
    // Slot 0 differs from slot 2 in both face and height, so each result shows which slot it was
    // taken from.
    LOGFONT base = face("Courier New", -11);
    f.setFont(0, &base);
    struct Case { WORD flags; int weight; BYTE italic, underline; const char* face; int height; };
    // Flags 3 give bold and italic together, and 4 gives underline. Flag 8 gives bold with the
    // face of slot 0 but keeps the height of the slot asked for, hence Courier New at -16 and not
    // -11.
    for (Case c : {Case{3, 700, 1, 0, "Arial", -16}, Case{4, 400, 0, 1, "Arial", -16}, Case{0, 400, 0, 0, "Arial", -16},
                   Case{8, 700, 0, 0, "Courier New", -16}}) {
        HFONT h = f.getFont(nullptr, 2, MM_TEXT, c.flags);
        ASSERT_TRUE(h) << c.flags;
        LOGFONT got{};
        ASSERT_EQ(GetObject(h, sizeof got, &got), static_cast<int>(sizeof got));
        EXPECT_EQ(got.lfWeight, c.weight) << c.flags;
        EXPECT_EQ(got.lfItalic, c.italic) << c.flags;
        EXPECT_EQ(got.lfUnderline, c.underline) << c.flags;
        EXPECT_STREQ(got.lfFaceName, c.face) << c.flags;
        EXPECT_EQ(got.lfHeight, c.height) << c.flags;
        // Each call makes a font that the caller owns and has to delete.
        DeleteObject(h);
    }
}

TEST_F(FontTest, HeightsPerMappingMode) {
    LOGFONT pts = face("Arial", 10);
    f.setFont(1, &pts);
    LOGFONT lf{};
    struct Case { WORD mode; int height; };
    // 10 points = 200 twips; on a 96 dpi screen 13 pixels (13.33); back to each mode's units.
    for (Case c : {Case{MM_TEXT, 10}, Case{MM_TWIPS, 195}, Case{MM_LOMETRIC, 34}, Case{MM_HIENGLISH, 135}}) {
        f.getLogFont(nullptr, 1, c.mode, &lf);
        EXPECT_EQ(lf.lfHeight, c.height) << c.mode;
    }
}

// Stands in for a window that displays text in slot 2. The size function is given a window and no
// slot number, so it learns the slot from this reply.
LRESULT slotWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == QVM_GETFONTSLOT) return 2;
    return DefWindowProc(h, msg, w, l);
}

TEST_F(FontTest, FontSizeOfTheWindowsSlot) {
    WNDCLASS wc{};
    wc.lpfnWndProc = slotWindowProc;
    wc.lpszClassName = "FontSlotWindow";
    RegisterClass(&wc);
    HWND w = CreateWindow("FontSlotWindow", "", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    LOGFONT mine = face("Courier New", -16);
    f.setFont(2, &mine);
    HFONT h = f.getFont(w, 2, MM_TEXT, 0);
    HDC dc = GetDC(w);
    HGDIOBJ old = SelectObject(dc, h);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    // The old font goes back first, because a font must not be deleted while it is selected into a
    // device context.
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    DeleteObject(h);
    WORD line = 0, width = 0;
    f.size(w, &line, &width);
    EXPECT_EQ(line, tm.tmHeight + tm.tmExternalLeading);
    EXPECT_EQ(width, tm.tmAveCharWidth);
    // Keeps the comparisons above from passing on zeros: a font with a character height of 16
    // needs a line of at least 16.
    EXPECT_GT(line, 15);
    WORD n = f.reports();
    // Not a window handle, so the call has to add exactly one report.
    f.size(reinterpret_cast<HWND>(0x1234), &line, &width);
    EXPECT_EQ(f.reports(), n + 1);
    DestroyWindow(w);
}

}  // namespace
