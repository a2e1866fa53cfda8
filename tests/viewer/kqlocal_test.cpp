// KQLOCAL: strings, menus, menu commands, units and the spin control.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "../../viewer/foundation/KQLOCAL/spin/microscroll.h"
#include "kq/kqlocal.h"
#include "win/windows.h"

namespace {

// The buffer starts full of '#', so a text that was not written can't pass for an empty one.
// Returning buf.data() as a string relies on LOGETSTRING putting its terminator within size bytes.
std::string str(DWORD loid, DWORD size = 256, WORD* result = nullptr) {
    std::vector<char> buf(size + 1, '#');
    WORD r = LOGETSTRING(loid, buf.data(), size, 0);
    if (result) *result = r;
    return buf.data();
}

// A failed lookup still fills the buffer with the fallback text, so the return code is what tells
// the cases apart. 1029 has the right kind but no entry and gives LORET_MISSING, while 1999 with
// the dialog kind gives LORET_NOTMINE although the same number exists as a string.
TEST(Strings, TableAndFallback) {
    WORD r;
    EXPECT_EQ(str(MAKELOID(1999, LOID_STRING), 256, &r), "Unknown format");
    EXPECT_EQ(r, LORET_OK);
    EXPECT_EQ(str(MAKELOID(1029, LOID_STRING), 256, &r), "xxxTQMxxx");
    EXPECT_EQ(r, LORET_MISSING);
    EXPECT_EQ(str(MAKELOID(1999, LOID_DIALOG), 256, &r), "xxxTQMxxx");
    EXPECT_EQ(r, LORET_NOTMINE);
    EXPECT_EQ(str(MAKELOID(1500, LOID_STRING), 10), "Windows B");  // at most size - 1
    struct {
        WORD id;
        const char* text;
    } cases[] = {
        {0, "xxxTQMxxx"},      {3, "Document"},        {32, "View window has run out of memory"},
        {110, "KQV.INI"},      {111, "KQVVIEWER90"},   {112, "USERDIR"},
        {115, "KQSCPRF.BIN"},  {145, "KQVS*.DLL"},     {146, "KQDE*.DLL"},
        {206, "Sunday"},       {251, "Dec"},           {275, " Bytes"},
        {10000, "KQSCFLT.BIN"}, {10001, "KQSCENG.BIN"}, {16083, "90\xB0"},
        {1054, "Word for Windows 1.x"}, {1055, "Word for Windows 1.x"}, {4002, "Unknown (ANSI)"},
        {5006, "Windows Metafile [5006]"}, {1420, "Quattro Pro for Windows"},
    };
    // The kind carries LOID_LISTFILE as well, so this also shows that the extra flag does not keep
    // a string from being found.
    for (auto& c : cases) EXPECT_EQ(str(MAKELOID(c.id, LOID_STRING | LOID_LISTFILE)), c.text) << c.id;
    // Every format id the identification can answer has a name, except the three without.
    for (WORD id : {1011, 1044, 1045, 1056, 1057, 1070, 1400, 1401, 1402, 1403, 1421, 1430, 1431, 1509, 1511,
                    1526, 1651, 1652, 5002, 63, 72, 73, 100, 101, 102}) {
        str(MAKELOID(id, LOID_STRING), 256, &r);
        EXPECT_EQ(r, LORET_OK) << id;
    }
    for (WORD id : {1029, 1037, 1095}) {
        str(MAKELOID(id, LOID_STRING), 256, &r);
        EXPECT_EQ(r, LORET_MISSING) << id;
    }
    std::string info = str(MAKELOID(124, LOID_STRING));
    EXPECT_EQ(info, "[Spec Level %1.1i.%.2i]  [Filter Level %1.1i.%.2i]\r\n[%s] [%s]\r\n"
                    "[Dynamic %i]  [Save %i]  [Static %i]");
    std::string banner = str(MAKELOID(126, LOID_STRING));
    // 49 dashes and one newline make the first 50 characters. The closing line has two newlines,
    // which is why the last 51 are compared.
    EXPECT_EQ(banner.substr(0, 50), std::string(49, '-') + "\n");
    EXPECT_EQ(banner.substr(banner.size() - 51), std::string(49, '-') + "\n\n");
}

// A nonzero second argument selects inches with two decimals, zero selects centimetres with one.
// Inches are cut: 100 / 1440 is 0.069 and prints as 0.06. Centimetres are rounded: 566 twips are
// 0.998 cm and print as 1.0.
TEST(Units, TwipsInInchesAndCentimetres) {
    struct {
        DWORD twips;
        WORD inches;
        const char* text;
    } cases[] = {{1440, 1, "1.00in"}, {720, 1, "0.50in"}, {567, 0, "1.0cm"},
                 {566, 0, "1.0cm"},   {0, 0, "0.0cm"},    {1418, 0, "2.5cm"}, {100, 1, "0.06in"}};
    for (auto& c : cases) {
        char out[32];
        LOFORMATTWIPS(c.twips, c.inches, out);
        EXPECT_STREQ(out, c.text) << c.twips;
    }
}

// Options behind the callbacks: a map of option id to DWORD.
std::map<WORD, DWORD> g_options;
// Keeps the option writes in order, so a test can show that a refused command wrote nothing, even
// where the stored value would look the same.
std::vector<std::pair<WORD, DWORD>> g_sets;
// The option number sits in the low word of the id. An option that no test has set reads as 0,
// because operator[] creates the entry, and the menu tests build on that default.
WORD getOpt(LPVOID, DWORD option, DWORD, LPVOID value) {
    *static_cast<DWORD*>(value) = g_options[LOWORD(option)];
    return 0;
}
// The five options named here arrive as a pointer to a WORD, the rest as a pointer to a DWORD.
// Reading a DWORD for one of the five would take in two bytes beyond the value. A new WORD option
// must be added to this list.
WORD setOpt(LPVOID, DWORD option, DWORD, LPVOID value) {
    EXPECT_EQ(HIWORD(option), LOID_OPTION);
    WORD id = LOWORD(option);
    bool word = id == VWOPT_VECFULLSCREEN || id == VWOPT_BMPFULLSCREEN || id == VWOPT_BMPDITHER ||
                id == VWOPT_SSGRIDLINES || id == VWOPT_DBGRIDLINES;
    DWORD v = word ? *static_cast<WORD*>(value) : *static_cast<DWORD*>(value);
    g_options[id] = v;
    g_sets.push_back({id, v});
    return 0;
}

// The option map and the write log are globals that outlive a test, so they are emptied before
// LOINIT receives the callbacks that use them.
class Local : public ::testing::Test {
protected:
    void SetUp() override {
        g_options.clear();
        g_sets.clear();
        LOCALLBACKS cb{getOpt, setOpt};
        LOINIT(&cb);
    }
    void TearDown() override { LODEINIT(); }
    // Turns a menu into comparable text by position: a submenu gets a leading ">", and an item
    // without text, such as a separator, becomes "-".
    static std::vector<std::string> items(HMENU m) {
        std::vector<std::string> out;
        for (int i = 0; i < GetMenuItemCount(m); ++i) {
            char t[64] = {};
            GetMenuString(m, UINT(i), t, sizeof t, MF_BYPOSITION);
            out.push_back(GetSubMenu(m, i) ? std::string(">") + t : t[0] ? t : "-");
        }
        return out;
    }
};

// Menu ids are this base plus a command number, so kBase + 72 below is command 72. The same base
// has to go to the calls that build, fix up and carry out a menu.
constexpr WORD kBase = 1000;

// The low word of the id picks the menu. Options are read while the menu is built, so they must be
// set before LOGETMENU, and a menu built earlier does not show them.
TEST_F(Local, MenusByDisplayClass) {
    HMENU m = nullptr;
    ASSERT_EQ(LOGETMENU(MAKELOID(3, LOID_STRING), &m, 0, 0, kBase), LORET_OK);
    EXPECT_EQ(items(m), (std::vector<std::string>{"Copy", "Print...", "-", "Draft", "Normal", "Preview", "-",
                                                  ">Options"}));
    EXPECT_EQ(items(GetSubMenu(m, 7)), (std::vector<std::string>{"Display...", "Print...", "Clipboard..."}));
    // Position and command number are independent: Draft is at position 3 but is command 1.
    EXPECT_EQ(GetMenuItemID(m, 3), kBase + 1u);
    DestroyMenu(m);

    // With these flags Copy, Print..., the separators and Options are gone, and Draft moves from
    // position 3 to 0. That is why the checks below look items up by command and not by position.
    g_options[VWOPT_UIFLAGS] = 0x1F8;
    g_options[VWOPT_DOCDISPLAYMODE] = 2;
    ASSERT_EQ(LOGETMENU(MAKELOID(3, LOID_STRING), &m, 0, 0, kBase), LORET_OK);
    EXPECT_EQ(items(m), (std::vector<std::string>{"Draft", "Normal", "Preview"}));
    EXPECT_TRUE(GetMenuState(m, kBase + 2, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_FALSE(GetMenuState(m, kBase + 1, MF_BYCOMMAND) & MF_CHECKED);
    DestroyMenu(m);

    g_options[VWOPT_UIFLAGS] = 0x1F8;
    ASSERT_EQ(LOGETMENU(MAKELOID(4, LOID_STRING), &m, 0, 0, kBase), LORET_OK);
    EXPECT_EQ(items(m), (std::vector<std::string>{"Show Full Screen", ">Size", ">Rotation", ">Zoom", "Dither"}));
    EXPECT_EQ(items(GetSubMenu(m, 1)), (std::vector<std::string>{"Original Size", "Fit to Window",
                                                                 "Fit to Window Height", "Fit to Window Width"}));
    // No option is set for the greyed items or the rotation: unset options read as 0, which means
    // no dithering, no selection and rotation 0.
    EXPECT_TRUE(GetMenuState(m, kBase + 86, MF_BYCOMMAND) & MF_GRAYED);  // cannot dither
    EXPECT_TRUE(GetMenuState(m, kBase + 72, MF_BYCOMMAND) & MF_GRAYED);  // no selection
    EXPECT_TRUE(GetMenuState(m, kBase + 82, MF_BYCOMMAND) & MF_CHECKED);  // rotation 0
    DestroyMenu(m);

    g_options[VWOPT_UIFLAGS] = 0x1F8;
    ASSERT_EQ(LOGETMENU(MAKELOID(7, LOID_STRING), &m, 0, 0, kBase), LORET_OK);
    EXPECT_EQ(items(GetSubMenu(m, 1)), (std::vector<std::string>{"Original Size", "Fit to Window",
                                                                 "Fit to Window Height", "Fit to Window Width",
                                                                 "Stretch to Window"}));
    DestroyMenu(m);
    ASSERT_EQ(LOGETMENU(MAKELOID(9, LOID_STRING), &m, 0, 0, kBase), LORET_OK);
    EXPECT_TRUE(GetMenuState(m, kBase + 144, MF_BYCOMMAND) & MF_GRAYED);
    DestroyMenu(m);

    // The handle starts as a value other than null, so the check after the call proves that a
    // refused request clears it.
    m = reinterpret_cast<HMENU>(1);
    EXPECT_EQ(LOGETMENU(MAKELOID(6, LOID_STRING), &m, 0, 0, kBase), LORET_NOTMINE);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(LOGETMENU(MAKELOID(3, LOID_DIALOG), &m, 0, 0, kBase), LORET_NOTMINE);
}

// A built menu does not follow its options by itself. After an option changes, LOFIXUPMENU must be
// called with that option's id to bring the dependent items up to date.
TEST_F(Local, FixupFollowsOptions) {
    HMENU m = nullptr;
    ASSERT_EQ(LOGETMENU(MAKELOID(5, LOID_STRING), &m, 0, 0, kBase), LORET_OK);
    EXPECT_TRUE(GetMenuState(m, kBase + 96, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(m, kBase + 145, MF_BYCOMMAND) & MF_GRAYED);
    g_options[VWOPT_HASSELECTION] = 1;
    LOFIXUPMENU(MAKELOID(VWOPT_HASSELECTION, LOID_OPTION), m, 0, kBase);
    EXPECT_FALSE(GetMenuState(m, kBase + 96, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_FALSE(GetMenuState(m, kBase + 145, MF_BYCOMMAND) & MF_GRAYED);
    // An id that is not of the option kind, or a null menu, gives 0.
    EXPECT_EQ(LOFIXUPMENU(MAKELOID(VWOPT_HASSELECTION, LOID_STRING), m, 0, kBase), 0);
    EXPECT_EQ(LOFIXUPMENU(MAKELOID(VWOPT_HASSELECTION, LOID_OPTION), nullptr, 0, kBase), 0);
    DestroyMenu(m);
}

// A command ends in one of two ways. Either the option is written through setOpt and the result is
// LORET_OK, or the result names a dialog or command and out holds its id for the caller to carry
// out.
TEST_F(Local, MenuCommands) {
    DWORD out = 0;
    // The size commands do not run in the order of their values: 36 sets mode 4 and 37 sets mode
    // 3, so a value can't be had by subtracting a fixed number.
    EXPECT_EQ(LODOMENUITEM(kBase + 36, 0, &out, kBase), LORET_OK);
    EXPECT_EQ(g_options[VWOPT_VECSIZEMODE], 4u);
    EXPECT_EQ(LODOMENUITEM(kBase + 37, 0, &out, kBase), LORET_OK);
    EXPECT_EQ(g_options[VWOPT_VECSIZEMODE], 3u);
    EXPECT_EQ(LODOMENUITEM(kBase + 84, 0, &out, kBase), LORET_OK);
    EXPECT_EQ(g_options[VWOPT_BMPROTATION], 180u);
    // Zoom shares its DWORD with other data in the high word. The command has to read the old
    // value and replace the low word, 2 by 3, leaving the 7 as it is.
    g_options[VWOPT_BMPZOOM] = 0x00070002;
    EXPECT_EQ(LODOMENUITEM(kBase + 72, 0, &out, kBase), LORET_OK);
    EXPECT_EQ(g_options[VWOPT_BMPZOOM], 0x00070003u);  // high word kept
    // Grid lines are a toggle: the command reads the present value and writes its opposite, 0 to 1
    // and then 1 to 0.
    EXPECT_EQ(LODOMENUITEM(kBase + 112, 0, &out, kBase), LORET_OK);
    EXPECT_EQ(g_options[VWOPT_SSGRIDLINES], 1u);
    EXPECT_EQ(LODOMENUITEM(kBase + 112, 0, &out, kBase), LORET_OK);
    EXPECT_EQ(g_options[VWOPT_SSGRIDLINES], 0u);
    EXPECT_EQ(LODOMENUITEM(kBase + 64, 0, &out, kBase), LORET_OK);
    EXPECT_EQ(g_options[VWOPT_BMPFULLSCREEN], 1u);
    EXPECT_EQ(LODOMENUITEM(kBase + 130, 0, &out, kBase), LORET_DIALOG);
    EXPECT_EQ(out, MAKELOID(LODLG_PRINTOPTIONS, LOID_DIALOG));
    EXPECT_EQ(LODOMENUITEM(kBase + 145, 0, &out, kBase), LORET_COMMAND);
    EXPECT_EQ(out, MAKELOID(LOCMD_COPY, LOID_COMMAND));
    // Refused ids must not reach setOpt. 33 stands for no command, kBase - 1 lies below the base
    // and would wrap around in an unsigned subtraction, and kBase + 0x10001 would look like
    // command 1 if it were cut to 16 bits.
    size_t sets = g_sets.size();
    EXPECT_EQ(LODOMENUITEM(kBase + 33, 0, &out, kBase), LORET_NOTMINE);
    EXPECT_EQ(LODOMENUITEM(kBase - 1, 0, &out, kBase), LORET_NOTMINE);
    EXPECT_EQ(LODOMENUITEM(kBase + 0x10000 + 1, 0, &out, kBase), LORET_NOTMINE);
    EXPECT_EQ(g_sets.size(), sets);
}

// ---- The spin control as the option dialogs use it ------------------------------------

std::vector<std::pair<UINT, LPARAM>> g_scrolls;
// Filled together with g_scrolls, so the same index in both describes one scroll message.
std::vector<WPARAM> g_codes;
LRESULT parentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_VSCROLL || msg == WM_HSCROLL) {
        g_scrolls.push_back({msg, lParam});
        g_codes.push_back(wParam);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The clock is set to manual before a window exists, so the repeat timing depends on
// WinAdvanceClock and not on the speed of the machine. TearDown goes in reverse: destroying the
// parent takes its spin controls with it before LODEINIT runs.
class Spin : public Local {
protected:
    HWND parent = nullptr;
    void SetUp() override {
        Local::SetUp();
        g_scrolls.clear();
        g_codes.clear();
        WinUseManualClock(0, 0);
        WNDCLASS wc{};
        wc.lpfnWndProc = parentProc;
        wc.lpszClassName = "SpinParent";
        RegisterClass(&wc);
        parent = CreateWindow("SpinParent", "", WS_OVERLAPPED, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override {
        DestroyWindow(parent);
        WinUseRealClock();
        Local::TearDown();
    }
    // The control is 20 high, so a press at y = 2 falls in the upper half and one at y = 18 in the
    // lower. For a child window the menu argument carries the control id, here 77.
    HWND spin(const char* text, DWORD style) {
        return CreateWindow("KQVMUS", text, WS_CHILD | WS_VISIBLE | style, 0, 0, 12, 20, parent,
                            reinterpret_cast<HMENU>(uintptr_t(77)), nullptr, nullptr);
    }
    // Empties the queue without waiting. After the clock is advanced this must run before the
    // counts are checked, since it hands the due timer messages to the control.
    static void pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
};

// The text reads lowest, highest, position. With fewer than three numbers the whole text is
// dropped, so "1,12" gives the range 0 to 9 at 5 and not a range of 1 to 12.
TEST_F(Spin, RangeFromTextAndMessages) {
    HWND s = spin("1,12,1", MSS_VERTICAL | MSS_TEXTHASRANGE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SendMessage(s, SPM_DWRANGEGET, 0, 0), MAKELONG(1, 12));
    EXPECT_EQ(SendMessage(s, SPM_WCURRENTPOSGET, 0, 0), 1);
    HWND bad = spin("1,12", MSS_VERTICAL | MSS_TEXTHASRANGE);
    EXPECT_EQ(SendMessage(bad, SPM_DWRANGEGET, 0, 0), MAKELONG(0, 9));
    EXPECT_EQ(SendMessage(bad, SPM_WCURRENTPOSGET, 0, 0), 5);
    // A range needs its two ends to differ; 3 to 3 is refused with -1.
    EXPECT_EQ(SendMessage(s, SPM_DWRANGESET, 0, MAKELONG(3, 3)), -1);
    EXPECT_EQ(SendMessage(s, SPM_CRCOLORGET, 5, 0), 0);
    // Setting a colour returns the one it replaces, so the first call supplies the value that the
    // second is checked against.
    SendMessage(s, SPM_CRCOLORSET, 1, LPARAM(RGB(1, 2, 3)));
    EXPECT_EQ(SendMessage(s, SPM_CRCOLORSET, 1, LPARAM(RGB(4, 5, 6))), LRESULT(RGB(1, 2, 3)));
    EXPECT_EQ(SendMessage(s, SPM_WCURRENTPOSSET, 13, 0), -1);
    EXPECT_EQ(SendMessage(s, SPM_HWNDASSOCIATEGET, 0, 0), reinterpret_cast<LRESULT>(parent));
    WORD lo, hi, pos;
    // 65535 is the largest number a WORD holds and is accepted. A trailing comma or a space after
    // a comma makes the parse fail.
    EXPECT_TRUE(microscroll::parseRange("0,65535,7", &lo, &hi, &pos));
    EXPECT_FALSE(microscroll::parseRange("1,2,3,", &lo, &hi, &pos));
    EXPECT_FALSE(microscroll::parseRange("1, 2,3", &lo, &hi, &pos));
}

TEST_F(Spin, PressSendsStepsAndRepeats) {
    HWND s = spin("1,12,1", MSS_VERTICAL | MSS_TEXTHASRANGE);
    // The upper half at the range's bottom: the position stays but the message is sent.
    SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 2));
    ASSERT_EQ(g_scrolls.size(), 1u);
    EXPECT_EQ(g_scrolls[0].first, UINT(WM_VSCROLL));
    EXPECT_EQ(g_codes[0], WPARAM(SB_LINEUP));
    // The low word carries the position and the high word just the lower 16 bits of the handle, so
    // the receiver needs WinLParamHandle to get the full handle back.
    EXPECT_EQ(LOWORD(g_scrolls[0].second), 1);
    EXPECT_EQ(HIWORD(g_scrolls[0].second), WORD(reinterpret_cast<uintptr_t>(s)));
    EXPECT_EQ(WinLParamHandle(g_scrolls[0].second, 1), s);  // the whole handle comes back
    SendMessage(s, WM_LBUTTONUP, 0, MAKELPARAM(5, 2));

    g_scrolls.clear();
    g_codes.clear();
    // The lower half counts up. The press sends one step at once, the first repeat comes at 400
    // and not at 399, and the next one follows after 50.
    SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 18));
    EXPECT_EQ(g_scrolls.size(), 1u);
    WinAdvanceClock(399);
    pump();
    EXPECT_EQ(g_scrolls.size(), 1u);
    WinAdvanceClock(1);
    pump();
    EXPECT_EQ(g_scrolls.size(), 2u);
    WinAdvanceClock(50);
    pump();
    EXPECT_EQ(g_scrolls.size(), 3u);
    // Out of the pressed half the steps pause.
    SendMessage(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, 2));
    // 100 is enough for two repeats of 50, so an unchanged count shows that the steps really
    // paused.
    WinAdvanceClock(100);
    pump();
    EXPECT_EQ(g_scrolls.size(), 3u);
    SendMessage(s, WM_LBUTTONUP, 0, MAKELPARAM(5, 18));
    // One step from the press and two repeats take the position from 1 to 4; the release adds
    // none.
    EXPECT_EQ(SendMessage(s, SPM_WCURRENTPOSGET, 0, 0), 4);
    for (WPARAM c : g_codes) EXPECT_EQ(c, WPARAM(SB_LINEDOWN));

    g_scrolls.clear();
    SendMessage(s, SPM_FNOPEGSCROLLSET, 1, 0);
    SendMessage(s, SPM_WCURRENTPOSSET, 12, 0);
    // Cleared after the position is set, so that the check below sees messages from the press
    // alone. Unlike the first press of this test, a press at the end of the range now sends
    // nothing.
    g_scrolls.clear();
    SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 18));
    SendMessage(s, WM_LBUTTONUP, 0, MAKELPARAM(5, 18));
    EXPECT_TRUE(g_scrolls.empty());  // pegged at the top, no message
}

TEST_F(Spin, PaintsFrameFaceAndArrows) {
    // The parent has to be visible for the child to be painted, and UpdateWindow makes the paint
    // happen before the pixels are read.
    ShowWindow(parent, SW_SHOW);
    HWND s = spin("0,9,5", MSS_VERTICAL | MSS_TEXTHASRANGE);
    SendMessage(s, SPM_CRCOLORSET, 1, LPARAM(RGB(255, 0, 0)));  // arrows in red
    UpdateWindow(s);
    HDC dc = GetDC(s);
    EXPECT_EQ(GetPixel(dc, 0, 0), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(GetPixel(dc, 6, 10), GetSysColor(COLOR_WINDOWFRAME));  // the middle line
    EXPECT_EQ(GetPixel(dc, 6, 4), RGB(255, 0, 0));                   // inside the up arrow
    ReleaseDC(s, dc);
}

}  // namespace
