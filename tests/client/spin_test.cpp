// QVSPIN through its export table: the spin control's messages, steps and repeat on the
// manual clock, its painting in each state (pixels and pictures), the custom-control
// interface and the style dialog, and the date and time controls in a dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qvspin/qvspin.h"
#include "sandbox.h"
#include "win/windows.h"

namespace fs = std::filesystem;
using rulefix::Library;

namespace {

// The sandbox is allocated once and not deleted, so it still exists while other statics are
// destroyed at process exit.
rulefix::ClientSandbox& sandbox() {
    static auto* s = new rulefix::ClientSandbox("qvspin");
    return *s;
}

// sandbox() runs before the static Library is constructed, so the library is loaded with the
// sandbox already in place. The library then stays loaded for the tests that follow.
const Library& spinLib() {
    sandbox();
    static Library lib("QVSPIN.DLL");
    return lib;
}

struct Heard {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
// Filled by ownerProc and later by dialogProc. Tests clear it just before an action, so its size
// is the number of messages that action caused.
std::vector<Heard> g_heard;

LRESULT ownerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_VSCROLL || msg == WM_HSCROLL || msg == WM_COMMAND) {
        g_heard.push_back({msg, wParam, lParam});
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Empties the queue and returns without waiting, since PeekMessage gives 0 once nothing is left.
// Timer and posted messages take effect here, so a check on them has to come after a pump;
// messages sent with SendMessage have arrived already.
void pump() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

class SpinTest : public ::testing::Test {
protected:
    const Library& lib = spinLib();
    HWND owner = nullptr;
    void SetUp() override {
        ASSERT_NE(lib.h, nullptr);
        auto reg = lib.Proc<FREGISTERCONTROLPROC>("FREGISTERCONTROL");
        ASSERT_NE(reg, nullptr);
        ATOM a = reg(lib.h);
        ASSERT_NE(a, 0);
        EXPECT_EQ(reg(lib.h), a);  // registered once
        g_heard.clear();
        // Set before the controls are created, so both the repeat timers and the date shown as
        // today come from the test and not from the machine.
        WinUseManualClock(0, 1000036800);  // 9 September 2001, noon
        WNDCLASS wc{};
        wc.lpfnWndProc = ownerProc;
        wc.lpszClassName = "SpinOwner";
        // SetUp runs once per test, so later tests register the same class name again. The result
        // is not looked at; what has to succeed is the CreateWindow that follows.
        RegisterClass(&wc);
        owner = CreateWindow("SpinOwner", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 120, nullptr, nullptr, nullptr,
                             nullptr);
        ASSERT_NE(owner, nullptr);
    }
    // Destroying the owner destroys its child windows too, which is why tests leave the spin
    // controls they create to this call. The real clock comes back only after they are gone.
    void TearDown() override {
        DestroyWindow(owner);
        WinUseRealClock();
    }
    // Makes the control a child of owner with id 77, so its notifications reach ownerProc. At the
    // default height of 20 the halves meet at y = 10: clicks at y = 2 hit the upper half, clicks
    // at y = 15 or 18 the lower one.
    HWND spin(const char* text, DWORD style, int w = 12, int h = 20, int x = 0) {
        return CreateWindow(QVSPIN_CLASS, text, WS_CHILD | WS_VISIBLE | style, x, 0, w, h, owner,
                            reinterpret_cast<HMENU>(uintptr_t(77)), nullptr, nullptr);
    }
    template <typename F>
    F proc(const char* name) {
        F f = lib.Proc<F>(name);
        // An ASSERT would need a function returning void, so a missing export is recorded as a
        // failure here and the null pointer is still returned.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
};

TEST_F(SpinTest, RangeTextAndMessageRoutines) {
    auto rangeGet = proc<MSHWNDPROC>("MSDWRANGEGET");
    auto posGet = proc<MSHWNDPROC>("MSWCURRENTPOSGET");
    auto rangeSet = proc<MSDWRANGESETPROC>("MSDWRANGESET");
    auto posSet = proc<MSWORDSETPROC>("MSWCURRENTPOSSET");
    HWND s = spin("1,12,1", MSS_VERTICAL | MSS_TEXTHASRANGE);
    // A range travels as one long with the lower bound in the low word and the upper bound in the
    // high word.
    EXPECT_EQ(rangeGet(s), MAKELONG(1, 12));
    EXPECT_EQ(posGet(s), 1);
    // Text is taken whole or not at all: two numbers, a trailing comma or a letter leave the
    // default range 0 to 9 at position 5. In "4,10,20" the range is good but 20 lies outside it,
    // so the position becomes (4 + 10) / 2 = 7. The last case shows that a bound may use the full
    // 16 bits.
    struct {
        const char* text;
        LONG_PTR range, pos;
    } texts[] = {{"1,12", MAKELONG(0, 9), 5}, {"1,12,1,", MAKELONG(0, 9), 5}, {"a,2,3", MAKELONG(0, 9), 5},
                 {"4,10,20", MAKELONG(4, 10), 7}, {"0,65535,9", MAKELONG(0, 65535), 9}};
    for (const auto& t : texts) {
        HWND o = spin(t.text, MSS_VERTICAL | MSS_TEXTHASRANGE);
        EXPECT_EQ(rangeGet(o), t.range) << t.text;
        EXPECT_EQ(posGet(o), t.pos) << t.text;
        DestroyWindow(o);
    }
    HWND plain = spin("1,12,1", MSS_VERTICAL);  // no range in the text without the style
    EXPECT_EQ(rangeGet(plain), MAKELONG(0, 9));

    g_heard.clear();
    // An empty or a reversed range is refused with -1 and sends nothing. That the old range
    // survived shows in the next successful call, which returns the previous range, still 1 to 12.
    EXPECT_EQ(rangeSet(s, 3, 3), -1);
    EXPECT_EQ(rangeSet(s, 9, 2), -1);
    EXPECT_TRUE(g_heard.empty());
    // A new range that does not hold the position strictly inside moves it to the middle.
    EXPECT_EQ(rangeSet(s, 1, 31), MAKELONG(1, 12));
    // The position was 1, which is the new lower bound and so not strictly inside 1 to 31. It
    // moves to (1 + 31) / 2 = 16, and the owner hears of the range before it hears of the
    // position.
    EXPECT_EQ(posGet(s), 16);
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].msg, UINT(WM_COMMAND));
    EXPECT_EQ(HIWORD(g_heard[0].lParam), SPN_RANGECHANGE);
    // The second argument is 0 for WM_COMMAND, whose high word holds the notification code, and 1
    // for the scroll messages in the next test, whose low word holds the position. The sender's
    // handle is in the other word.
    EXPECT_EQ(WinLParamHandle(g_heard[0].lParam, 0), s);
    EXPECT_EQ(g_heard[1].msg, UINT(WM_VSCROLL));
    EXPECT_EQ(g_heard[1].wParam, WPARAM(SB_THUMBTRACK));
    // The high word is 0 here, so unlike a step message this one does not carry the control's
    // handle.
    EXPECT_EQ(g_heard[1].lParam, MAKELONG(16, 0));
    // 40 is above the upper bound 31 and is refused without a change: the next call still returns
    // 16 as the previous position.
    EXPECT_EQ(posSet(s, 40), -1);
    EXPECT_EQ(posSet(s, 20), 16);

    auto colorSet = proc<MSCRCOLORSETPROC>("MSCRCOLORSET");
    auto colorGet = lib.Proc<LONG_PTR (*)(HWND, WORD)>("MSCRCOLORGET");
    // Two results must be kept apart: 0 answers an index that is not a colour of the control, such
    // as 5 or 7, while 0xFFFFFFFF means a valid colour that has not been set.
    EXPECT_EQ(colorGet(s, 5), 0);
    EXPECT_EQ(colorGet(s, 2), LONG_PTR(0xFFFFFFFFu));
    EXPECT_EQ(colorSet(s, 0, RGB(0x10, 0x20, 0xF0)), LONG_PTR(0xFFFFFFFFu));
    EXPECT_EQ(colorSet(s, 0, RGB(1, 2, 3)), LONG_PTR(RGB(0x10, 0x20, 0xF0)));  // blue kept
    EXPECT_EQ(colorSet(s, 7, RGB(1, 2, 3)), 0);

    auto pegSet = proc<MSBOOLSETPROC>("MSFNOPEGSCROLLSET");
    auto pegGet = proc<MSHWNDPROC>("MSFNOPEGSCROLLGET");
    auto invSet = proc<MSBOOLSETPROC>("MSFINVERTRANGESET");
    auto invGet = proc<MSHWNDPROC>("MSFINVERTRANGEGET");
    // The setters return the former state as 0 or 1, whereas the getters return the style bit
    // itself. A caller comparing a getter's result with TRUE would go wrong unless the bit
    // happened to be 1.
    EXPECT_EQ(pegSet(s, TRUE), 0);
    EXPECT_EQ(pegGet(s), MSS_NOPEGSCROLL);
    EXPECT_EQ(pegSet(s, FALSE), 1);
    EXPECT_EQ(invSet(s, TRUE), 0);
    EXPECT_EQ(invGet(s), MSS_INVERTRANGE);

    auto assocSet = proc<MSHWNDASSOCIATESETPROC>("MSHWNDASSOCIATESET");
    auto assocGet = proc<MSHWNDPROC>("MSHWNDASSOCIATEGET");
    EXPECT_EQ(assocGet(s), reinterpret_cast<LONG_PTR>(owner));
    // A handle that is no window is refused with -1 and the associate stays. Setting the current
    // owner again is not skipped: it gets the loss as the old associate and then the gain as the
    // new one, with the control's id 77 in wParam.
    EXPECT_EQ(assocSet(s, reinterpret_cast<HWND>(uintptr_t(0x7777))), -1);
    g_heard.clear();
    EXPECT_EQ(assocSet(s, owner), reinterpret_cast<LONG_PTR>(owner));
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(HIWORD(g_heard[0].lParam), SPN_ASSOCIATELOSS);
    EXPECT_EQ(HIWORD(g_heard[1].lParam), SPN_ASSOCIATEGAIN);
    EXPECT_EQ(g_heard[1].wParam, WPARAM(77));
    EXPECT_EQ(SendMessage(s, WM_USER + 40, 0, 0), 0);
    // Both direction bits: the horizontal one is dropped.
    HWND both = spin("", MSS_VERTICAL | MSS_HORIZONTAL);
    g_heard.clear();
    SendMessage(both, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 2));
    SendMessage(both, WM_LBUTTONUP, 0, MAKELPARAM(5, 2));
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].msg, UINT(WM_VSCROLL));
}

TEST_F(SpinTest, StepsCarryThePositionAndTheWholeHandleAndRepeat) {
    HWND s = spin("1,12,1", MSS_VERTICAL | MSS_TEXTHASRANGE);
    // Up at the range's bottom: the position stays, the message is still sent.
    SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 2));
    // The release comes before any time has passed on the manual clock, so the repeat does not
    // start and one press gives one message.
    SendMessage(s, WM_LBUTTONUP, 0, MAKELPARAM(5, 2));
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].wParam, WPARAM(SB_LINEUP));
    EXPECT_EQ(LOWORD(g_heard[0].lParam), 1);
    EXPECT_EQ(WinLParamHandle(g_heard[0].lParam, 1), s);
    // Held down: one step at once, the next after 400 ms, then every 50 ms; out of the half
    // the steps pause.
    g_heard.clear();
    // y = 18 is in the lower half, which raises: the position goes from 1 to 2 at once, before the
    // clock moves.
    SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 18));
    EXPECT_EQ(g_heard.size(), 1u);
    // Stopping one millisecond short and then adding it pins the first delay to exactly 400 ms.
    WinAdvanceClock(399), pump();
    EXPECT_EQ(g_heard.size(), 1u);
    WinAdvanceClock(1), pump();
    EXPECT_EQ(g_heard.size(), 2u);
    // The clock moves in two steps with a pump after each. Windows merges waiting WM_TIMER
    // messages, so a single jump of 100 ms need not give two steps.
    WinAdvanceClock(50), pump();
    WinAdvanceClock(50), pump();
    EXPECT_EQ(g_heard.size(), 4u);
    SendMessage(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, 2));
    // 200 ms would be enough for four repeats. None comes while the mouse is over the other half,
    // although the button is still held.
    WinAdvanceClock(200), pump();
    EXPECT_EQ(g_heard.size(), 4u);
    SendMessage(s, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, 15));
    // Back in the pressed half the repeat goes on after 50 ms; the 400 ms delay is not served a
    // second time.
    WinAdvanceClock(50), pump();
    EXPECT_EQ(g_heard.size(), 5u);
    SendMessage(s, WM_LBUTTONUP, 0, MAKELPARAM(5, 15));
    WinAdvanceClock(500), pump();
    EXPECT_EQ(g_heard.size(), 5u);
    EXPECT_EQ(SendMessage(s, SPM_WCURRENTPOSGET, 0, 0), 6);
    // A message carries the position after its step: starting from 1, the five messages hold 2, 3,
    // 4, 5 and 6, which matches the final position read above.
    for (size_t i = 0; i < g_heard.size(); ++i) EXPECT_EQ(LOWORD(g_heard[i].lParam), WORD(2 + i));
    // Inverted: the lower half lowers; pegged: nothing at the end of the range.
    SendMessage(s, SPM_FINVERTRANGESET, 1, 0);
    SendMessage(s, SPM_FNOPEGSCROLLSET, 1, 0);
    SendMessage(s, SPM_WCURRENTPOSSET, 1, 0);
    // Cleared after the three setters, so nothing they send is counted with the clicks below.
    g_heard.clear();
    SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 18));
    // WM_CANCELMODE ends the press without a button release. The 500 ms that follow would bring
    // out a repeat timer left running.
    SendMessage(s, WM_CANCELMODE, 0, 0);
    WinAdvanceClock(500), pump();
    EXPECT_TRUE(g_heard.empty());
    SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 2));
    SendMessage(s, WM_LBUTTONUP, 0, MAKELPARAM(5, 2));
    ASSERT_EQ(g_heard.size(), 1u);
    // The code names the half that was pressed, not the direction of the change: inverted, the
    // upper half still sends SB_LINEUP while the position rises from 1 to 2.
    EXPECT_EQ(g_heard[0].wParam, WPARAM(SB_LINEUP));
    EXPECT_EQ(LOWORD(g_heard[0].lParam), 2);
    // Horizontal controls step with WM_HSCROLL, the right half raising.
    HWND h = spin("0,9,5", MSS_HORIZONTAL | MSS_TEXTHASRANGE, 21, 12);
    g_heard.clear();
    // The control is 21 wide, so x = 18 is in the right half. The position goes from 5 to 6.
    SendMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(18, 5));
    SendMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(18, 5));
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].msg, UINT(WM_HSCROLL));
    EXPECT_EQ(g_heard[0].wParam, WPARAM(SB_LINEDOWN));
    EXPECT_EQ(LOWORD(g_heard[0].lParam), 6);
}

TEST_F(SpinTest, PaintsEachState) {
    const std::string dir = getenv("QVSPIN_PICTURES") ? getenv("QVSPIN_PICTURES") : sandbox().root.path;
    HWND v = spin("0,9,5", MSS_VERTICAL | MSS_TEXTHASRANGE, 22, 40, 10);
    HWND h = spin("0,9,5", MSS_HORIZONTAL | MSS_TEXTHASRANGE, 42, 24, 50);
    // A red arrow cannot be mistaken for the frame, highlight and shadow colours checked at the
    // other points.
    SendMessage(v, SPM_CRCOLORSET, MSCOLOR_ARROW, LPARAM(RGB(200, 0, 0)));
    // The owner is painted first. It has no WS_CLIPCHILDREN style, so painting it later could
    // cover the controls.
    UpdateWindow(owner);
    UpdateWindow(v);
    UpdateWindow(h);
    auto pixel = [](HWND w, int x, int y) {
        HDC dc = GetDC(w);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(w, dc);
        return c;
    };
    // Released: frame, middle line, highlight edge, arrow at (cx, qy).
    EXPECT_EQ(pixel(v, 0, 0), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(pixel(v, 5, 20), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(pixel(v, 1, 5), RGB(255, 255, 255));
    // In a control of 22 by 40 the centre column is 22 / 2 = 11 and the upper arrow lies around 40
    // / 4 = 10. The lower arrow is sampled at y = 31, in the half below the middle line at 20.
    EXPECT_EQ(pixel(v, 11, 10), RGB(200, 0, 0));
    EXPECT_EQ(pixel(v, 11, 31), RGB(200, 0, 0));
    WinSaveWindowPNG(owner, (dir + "/spin-released.png").c_str());
    // Pressed up half: the arrow moves by one, only a shadow edge.
    SendMessage(v, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(35, 5));
    UpdateWindow(v);
    EXPECT_EQ(pixel(v, 1, 5), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(pixel(v, 12, 11), RGB(200, 0, 0));
    WinSaveWindowPNG(owner, (dir + "/spin-pressed.png").c_str());
    SendMessage(v, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, 35));  // dragged out: shown released
    UpdateWindow(v);
    EXPECT_EQ(pixel(v, 1, 5), RGB(255, 255, 255));
    SendMessage(v, WM_LBUTTONUP, 0, 0);
    SendMessage(h, WM_LBUTTONUP, 0, 0);
    // Disabled: etched arrows, no filled triangle.
    EnableWindow(v, FALSE);
    EnableWindow(h, FALSE);
    UpdateWindow(v);
    UpdateWindow(h);
    EXPECT_NE(pixel(v, 11, 11), RGB(200, 0, 0));
    EXPECT_EQ(pixel(v, 11, 8), RGB(200, 0, 0));  // the etched line from (cx, qy-2)
    WinSaveWindowPNG(owner, (dir + "/spin-disabled.png").c_str());
}

TEST_F(SpinTest, ControlInformationAndStyleNames) {
    auto info = proc<HCTLINFOPROC>("HCTLINFO");
    // The caller owns the returned block: it is locked to read the record, and unlocked and freed
    // when the checks are done.
    HGLOBAL h = info();
    ASSERT_NE(h, nullptr);
    EXPECT_GE(GlobalSize(h), 512u);
    auto* ci = static_cast<CTLINFO*>(GlobalLock(h));
    EXPECT_EQ(ci->wVersion, 64);
    EXPECT_EQ(ci->wCtlTypes, 2);
    EXPECT_STREQ(ci->szClass, QVSPIN_CLASS);
    EXPECT_STREQ(ci->szTitle, "MicroScroll Custom Control");
    EXPECT_EQ(ci->Type[0].wWidth, 11);
    EXPECT_EQ(ci->Type[0].wHeight, 20);
    EXPECT_EQ(ci->Type[0].dwStyle, DWORD(WS_CHILD | WS_VISIBLE | MSS_VERTICAL));
    EXPECT_STREQ(ci->Type[0].szDescr, "Vertical");
    EXPECT_EQ(ci->Type[1].wWidth, 21);
    EXPECT_EQ(ci->Type[1].dwStyle, DWORD(WS_CHILD | WS_VISIBLE | MSS_HORIZONTAL));
    EXPECT_STREQ(ci->Type[1].szDescr, "Horizontal");
    GlobalUnlock(h);
    GlobalFree(h);

    auto names = proc<WTRANSLATECTLFLAGSPROC>("WTRANSLATECTLFLAGS");
    // A style of 0 reads as vertical, and the text ends in a space that counts towards the length.
    // With room for 20 the result is cut to 17 characters: 12 for the first name, 3 for the
    // separator and 2 of the next name. With room for 2 or 1 just the terminator is written.
    struct {
        DWORD style;
        WORD size;
        const char* text;
    } cases[] = {
        {MSS_VERTICAL, 64, "MSS_VERTICAL "},
        {0, 64, "MSS_VERTICAL "},
        {MSS_HORIZONTAL | MSS_TEXTHASRANGE | MSS_NOPEGSCROLL | MSS_INVERTRANGE, 128,
         "MSS_HORIZONTAL | MSS_TEXTHASRANGE | MSS_NOPEGSCROLL | MSS_INVERTRANGE "},
        {MSS_VERTICAL | MSS_INVERTRANGE, 20, "MSS_VERTICAL | MS"},  // cut at the room, two off
        {MSS_VERTICAL, 2, ""},
        {MSS_VERTICAL, 1, ""},
    };
    for (const auto& c : cases) {
        char buf[160];
        // The buffer is larger than the biggest room passed, 128, and filled with x, so a write
        // past the given room shows at buf[c.size].
        std::memset(buf, 'x', sizeof buf);
        WORD n = names(c.style, buf, c.size);
        EXPECT_STREQ(buf, c.text) << c.style << " " << c.size;
        EXPECT_EQ(n, std::strlen(c.text));
        EXPECT_EQ(buf[c.size], 'x');  // nothing beyond the given room
    }
    char one = 'x';
    // With no room at all not even a terminator may be written, so the one byte must keep its
    // value.
    EXPECT_EQ(names(MSS_VERTICAL, &one, 0), 0);
    EXPECT_EQ(one, 'x');
}

// Gives the id in the low word and a success flag in the high word. "7" becomes MAKELONG(7, 1),
// but "0" gives 0 with the flag clear, and the dialog takes that as no valid id.
DWORD strToId(LPCSTR text) {
    int v = atoi(text);
    return MAKELONG(WORD(v), v ? 1 : 0);
}
WORD idToStr(WORD id, LPSTR text, WORD size) { return WORD(snprintf(text, size, "%u", id)); }

TEST_F(SpinTest, StyleDialogReadsAndWritesTheStyleRecord) {
    auto show = proc<FSHOWCTLSTYLEDLGPROC>("FSHOWCTLSTYLEDLG");
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(CTLSTYLE));
    auto* s = static_cast<CTLSTYLE*>(GlobalLock(block));
    s->wId = 42;
    s->dwStyle = WS_CHILD | MSS_VERTICAL | MSS_NOPEGSCROLL;
    std::strcpy(s->szTitle, "1,12,1");
    GlobalUnlock(block);
    std::vector<std::string> seen;
    int boxes = 0;
    // Answers message boxes with IDOK at once, so that the warning does not wait for a user, and
    // keeps caption and text for the check below.
    WinSetMessageBoxHook([&](HWND, LPCSTR text, LPCSTR caption, UINT) {
        ++boxes;
        seen.push_back(std::string(caption) + ": " + text);
        return IDOK;
    });
    // Runs while the style dialog is up. It first records what the dialog shows, because the steps
    // after that change the fields; the order of these entries is what seen[0] to seen[2] rely on.
    WinSetDialogHook([&](HWND dlg, LPCSTR) {
        char buf[64];
        GetDlgItemText(dlg, MSID_IDVALUE, buf, sizeof buf);
        seen.push_back(std::string("id ") + buf);
        GetDlgItemText(dlg, MSID_TEXT, buf, sizeof buf);
        seen.push_back(std::string("text ") + buf);
        seen.push_back(std::string("checks ") + char('0' + IsDlgButtonChecked(dlg, MSID_VERTICAL)) +
                       char('0' + IsDlgButtonChecked(dlg, MSID_HORIZONTAL)) +
                       char('0' + IsDlgButtonChecked(dlg, MSID_TEXTHASRANGE)) +
                       char('0' + IsDlgButtonChecked(dlg, MSID_NOPEGSCROLL)) +
                       char('0' + IsDlgButtonChecked(dlg, MSID_INVERTRANGE)));
        // A position out of the range warns but is kept; a zero id keeps the dialog open.
        WinRunDialogSteps(dlg, {{WDA_SETTEXT, MSID_TEXT, "1,12,40", 0},
                                {WDA_CHECK, MSID_TEXTHASRANGE, nullptr, 1},
                                {WDA_SETTEXT, MSID_IDVALUE, "0", 0},
                                {WDA_CLICK, IDOK, nullptr, 0}});
        pump();
        seen.push_back(IsWindow(dlg) ? "open" : "closed");
        WinRunDialogSteps(dlg, {{WDA_SETTEXT, MSID_IDVALUE, "7", 0},
                                {WDA_CLICK, MSID_HORIZONTAL, nullptr, 0},
                                {WDA_CHECK, MSID_INVERTRANGE, nullptr, 1},
                                {WDA_CLICK, IDOK, nullptr, 0}});
    });
    EXPECT_TRUE(show(owner, block, strToId, idToStr));
    // Both hooks capture locals by reference, so they are taken out before those locals go.
    WinSetDialogHook(nullptr);
    WinSetMessageBoxHook(nullptr);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], "id 42");
    EXPECT_EQ(seen[1], "text 1,12,1");
    // One digit per button in the order read above: vertical and no-peg are set, the other three
    // are clear, just as in the style put into the record.
    EXPECT_EQ(seen[2], "checks 10010");
    EXPECT_GE(boxes, 1);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "MicroScroll: Specified position is out of the range."), seen.end());
    // The block is moveable, so the earlier pointer is not used again after the unlock; a new lock
    // gives the address that holds now.
    s = static_cast<CTLSTYLE*>(GlobalLock(block));
    EXPECT_EQ(s->wId, 7);
    // WS_CHILD is no matter of the dialog and survives. Choosing horizontal removed vertical, and
    // no-peg is still there from the original style although no step touched it.
    EXPECT_EQ(s->dwStyle, DWORD(WS_CHILD | MSS_HORIZONTAL | MSS_TEXTHASRANGE | MSS_NOPEGSCROLL | MSS_INVERTRANGE));
    EXPECT_STREQ(s->szTitle, "1,12,40");
    GlobalUnlock(block);
    // Text that does not parse keeps the dialog open; Cancel ends it with 0.
    WinSetDialogHook([&](HWND dlg, LPCSTR) {
        WinRunDialogSteps(dlg, {{WDA_SETTEXT, MSID_TEXT, "1,12", 0}, {WDA_CLICK, IDOK, nullptr, 0}});
        pump();
        EXPECT_TRUE(IsWindow(dlg));
        WinRunDialogSteps(dlg, {{WDA_CLICK, IDCANCEL, nullptr, 0}});
    });
    EXPECT_FALSE(show(owner, block, strToId, idToStr));
    WinSetDialogHook(nullptr);
    GlobalFree(block);
}

}  // namespace

// ---- Date and time controls in a dialog --------------------------------------------------

BOOL dialogProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The notification code is in the high word of lParam. TRUE is returned just for
    // WM_INITDIALOG, which lets the dialog manager set the initial focus; FALSE leaves other
    // messages to it.
    if (msg == WM_COMMAND && HIWORD(lParam) == DTN_CHANGE) g_heard.push_back({msg, wParam, lParam});
    return msg == WM_INITDIALOG;
}

class DateTimeTest : public SpinTest {
protected:
    HWND dlg = nullptr, date = nullptr, time = nullptr;
    void SetUp() override {
        // The base comes first: it loads the library, sets the manual clock the date control reads
        // today from, and creates the owner the dialog needs.
        SpinTest::SetUp();
        ASSERT_TRUE(proc<REGISTERCTLPROC>("REGISTERDATE")(lib.h));
        ASSERT_TRUE(proc<REGISTERCTLPROC>("REGISTERTIME")(lib.h));
        // The array's order is the tab order. The edit field 10 stands before the date control so
        // that tabbing backwards out of it has somewhere to go.
        static const WinDialogItem items[] = {
            {"EDIT", "", 10, WS_TABSTOP | WS_VISIBLE | WS_BORDER, 4, 4, 40, 12},
            {QVSPIN_DATECLASS, "", 20, WS_TABSTOP | WS_VISIBLE, 4, 20, 80, 14},
            {QVSPIN_TIMECLASS, "", 30, WS_TABSTOP | WS_VISIBLE, 4, 40, 80, 14},
            {"BUTTON", "OK", IDOK, WS_TABSTOP | WS_VISIBLE | BS_DEFPUSHBUTTON, 4, 60, 40, 14},
        };
        static const WinDialogTemplate t = {WS_POPUP | WS_VISIBLE | DS_SETFONT, 0, 0, 120, 80, nullptr, nullptr, "",
                                            8, "Helv", items, std::size(items)};
        dlg = CreateDialogIndirect(lib.h, &t, owner, dialogProc);  // the classes are the library's own
        ASSERT_NE(dlg, nullptr);
        date = GetDlgItem(dlg, 20);
        time = GetDlgItem(dlg, 30);
        ASSERT_NE(date, nullptr);
        ASSERT_NE(time, nullptr);
        // Drops what the controls sent while they were created and filled, so a test starts
        // counting from nothing.
        g_heard.clear();
    }
    void TearDown() override {
        DestroyWindow(dlg);
        SpinTest::TearDown();
    }
    static std::string text(HWND ctl, int id) {
        char buf[16] = {};
        GetDlgItemText(ctl, id, buf, sizeof buf);
        return buf;
    }
    static void set(HWND ctl, int id, const char* t) { SetDlgItemText(ctl, id, t); }
    // A press and release of the spinner's upper or lower arrow.
    static void arrow(HWND ctl, int spinId, bool upper) {
        HWND s = GetDlgItem(ctl, spinId);
        RECT r;
        GetClientRect(s, &r);
        // One pixel from the top or the bottom edge is in the right half whatever height the
        // layout gave the spinner.
        LPARAM at = MAKELPARAM(2, upper ? 1 : r.bottom - 1);
        SendMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessage(s, WM_LBUTTONUP, 0, at);
        pump();
    }
    // Sends characters to the field's own window procedure, so its filtering applies, unlike
    // set(), which replaces the text directly. The BYTE cast keeps characters above 127 from being
    // sign-extended.
    static void type(HWND field, const char* chars) {
        for (const char* c = chars; *c; ++c) SendMessage(field, WM_CHAR, WPARAM(BYTE(*c)), 1);
        pump();
    }
};

TEST_F(DateTimeTest, FieldsLayoutAndToday) {
    for (int id : {DTID_MONTH, DTID_DAY, DTID_YEAR, DTID_SPIN, 504, 505}) EXPECT_NE(GetDlgItem(date, id), nullptr) << id;
    for (int id : {TMID_HOUR, TMID_MINUTE, TMID_AMPM, TMID_SPIN, 604}) EXPECT_NE(GetDlgItem(time, id), nullptr) << id;
    // The manual clock stands at noon, yet the control shows 12:00 AM: it starts at midnight and
    // does not read the current time.
    EXPECT_EQ(text(time, TMID_HOUR), "12");
    EXPECT_EQ(text(time, TMID_MINUTE), "00");
    EXPECT_EQ(text(time, TMID_AMPM), "AM");
    EXPECT_EQ(text(date, 504), "/");
    // Fields sit where the character width puts them: day at (cw + 1) x 4.
    RECT m, d;
    GetWindowRect(GetDlgItem(date, DTID_MONTH), &m);
    GetWindowRect(GetDlgItem(date, DTID_DAY), &d);
    // The month field is three characters wide, which gives the character width back. With a width
    // of 8 the day would be (8 + 1) * 4 - 4 = 32 pixels right of the month.
    int cw = (m.right - m.left) / 3;
    EXPECT_EQ(d.left - m.left, (cw + 1) * 4 - 4);
    // Today, from the client's date routine: the year without padding.
    EXPECT_EQ(text(date, DTID_DAY), "09");
    EXPECT_EQ(text(date, DTID_MONTH), "09");
    // The year 2001 shows as "1" here, while DTC_SETDATE in the next test shows year 5 as "05".
    EXPECT_EQ(text(date, DTID_YEAR), "1");
}

TEST_F(DateTimeTest, DateValidation) {
    // 0 means valid, 1 a bad month and 2 a bad day. Day 0 with month 13 gives 2, so a day that is
    // wrong by itself is reported before the month. 29 February passes for years 00 and 96 but not
    // for 97.
    struct {
        const char *day, *month, *year;
        LRESULT valid;
    } cases[] = {
        {"29", "2", "00", 0}, {"29", "2", "96", 0}, {"29", "2", "97", 2}, {"28", "2", "97", 0},
        {"31", "4", "95", 2}, {"30", "4", "95", 0}, {"31", "12", "99", 0}, {"1", "13", "95", 1},
        {"0", "13", "95", 2}, {"1", "0", "95", 1},  {"x", "1", "95", 2},  {"32", "1", "95", 2},
    };
    for (const auto& c : cases) {
        set(date, DTID_DAY, c.day);
        set(date, DTID_MONTH, c.month);
        set(date, DTID_YEAR, c.year);
        EXPECT_EQ(SendMessage(date, WM_COMMAND, DTC_VALIDATE, 0), c.valid) << c.day << "/" << c.month << "/" << c.year;
        // A date is packed with the day in the low byte, the month in the next and the year from
        // bit 16: 28/2/97 is 28 + 512 + 97 * 65536 = 6357532. An invalid date gives 0, which no
        // valid date can equal because its day is at least 1.
        LRESULT v = SendMessage(date, WM_COMMAND, DTC_GETDATE, 0);
        if (c.valid) EXPECT_EQ(v, 0);
        else EXPECT_EQ(v, LRESULT(atoi(c.day) | atoi(c.month) << 8 | atoi(c.year) << 16));
    }
    QVDATE d = 9 | 7 << 8 | 5 << 16;
    SendMessage(date, WM_COMMAND, DTC_SETDATE, reinterpret_cast<LPARAM>(&d));
    EXPECT_EQ(text(date, DTID_DAY), "09");
    EXPECT_EQ(text(date, DTID_MONTH), "07");
    EXPECT_EQ(text(date, DTID_YEAR), "05");
    SendMessage(date, WM_COMMAND, DTC_ENABLE, 0);
    for (int id : {DTID_MONTH, DTID_DAY, DTID_YEAR, DTID_SPIN}) EXPECT_FALSE(IsWindowEnabled(GetDlgItem(date, id)));
    SendMessage(date, WM_COMMAND, DTC_ENABLE, 1);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(date, DTID_SPIN)));
    SendMessage(date, WM_COMMAND, DTC_NOTIFYPARENT, 0);
    // Exactly one message since SetUp cleared the list, so setting the texts, validating,
    // DTC_SETDATE and DTC_ENABLE above did not notify the parent.
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].wParam, WPARAM(20));
    EXPECT_EQ(g_heard[0].lParam, MAKELONG(0, DTN_CHANGE));
}

TEST_F(DateTimeTest, SteppingFromTypedValuesAndFocusRanges) {
    HWND month = GetDlgItem(date, DTID_MONTH), spin = GetDlgItem(date, DTID_SPIN);
    SetFocus(month);
    pump();
    // Focusing the month sets the range 1-12, which moves the position 1 to the middle.
    EXPECT_EQ(SendMessage(spin, SPM_DWRANGEGET, 0, 0), MAKELONG(1, 12));
    // The middle of 1 and 12 is 6.5, cut to 6.
    EXPECT_EQ(SendMessage(spin, SPM_WCURRENTPOSGET, 0, 0), 6);
    set(date, DTID_MONTH, "");
    type(month, "7");
    EXPECT_EQ(text(date, DTID_MONTH), "7");
    g_heard.clear();
    // The step starts from the typed 7 and not from the spinner's own position 6, which would have
    // given 7. The upper arrow raises here, whereas in a plain vertical spin control it lowers.
    arrow(date, DTID_SPIN, true);
    EXPECT_EQ(text(date, DTID_MONTH), " 8");
    EXPECT_FALSE(g_heard.empty());  // the parent hears of the change
    arrow(date, DTID_SPIN, false);
    EXPECT_EQ(text(date, DTID_MONTH), " 7");
    // The day range 1-31 and the year 0-99, padded with a zero.
    SetFocus(GetDlgItem(date, DTID_DAY));
    pump();
    EXPECT_EQ(SendMessage(spin, SPM_DWRANGEGET, 0, 0), MAKELONG(1, 31));
    SetFocus(GetDlgItem(date, DTID_YEAR));
    pump();
    EXPECT_EQ(SendMessage(spin, SPM_DWRANGEGET, 0, 0), MAKELONG(0, 99));
    set(date, DTID_YEAR, "5");
    arrow(date, DTID_SPIN, true);
    EXPECT_EQ(text(date, DTID_YEAR), "06");
    // Letters are swallowed, digits pass.
    set(date, DTID_DAY, "");
    type(GetDlgItem(date, DTID_DAY), "x1");
    EXPECT_EQ(text(date, DTID_DAY), "1");
    // Time: minute padded with zero, AM/PM toggled by the spinner and typed.
    HWND minute = GetDlgItem(time, TMID_MINUTE), ampm = GetDlgItem(time, TMID_AMPM);
    SetFocus(minute);
    pump();
    EXPECT_EQ(SendMessage(GetDlgItem(time, TMID_SPIN), SPM_DWRANGEGET, 0, 0), MAKELONG(0, 59));
    set(time, TMID_MINUTE, "8");
    arrow(time, TMID_SPIN, true);
    EXPECT_EQ(text(time, TMID_MINUTE), "09");
    SetFocus(ampm);
    pump();
    EXPECT_EQ(SendMessage(GetDlgItem(time, TMID_SPIN), SPM_DWRANGEGET, 0, 0), MAKELONG(1, 2));
    arrow(time, TMID_SPIN, true);
    EXPECT_EQ(text(time, TMID_AMPM), "PM");
    // The x is dropped, and the a replaces the whole text with AM; a single letter is enough to
    // switch.
    type(ampm, "xa");
    EXPECT_EQ(text(time, TMID_AMPM), "AM");
    type(ampm, "p");
    EXPECT_EQ(text(time, TMID_AMPM), "PM");
    // A message from another window is ignored.
    SendMessage(time, WM_VSCROLL, SB_LINEUP, WinHandleLParam(owner, 3, 1));
    EXPECT_EQ(text(time, TMID_AMPM), "PM");
}

TEST_F(DateTimeTest, TimeReadingAndWriting) {
    // Minutes sit from bit 8 and the 24-hour value from bit 16: 1:05 PM is 5 * 256 + 13 * 65536 =
    // 853248. Hour 12 counts as 0 in the morning and stays 12 in the afternoon. Errors give -1 and
    // not 0, because 0 is midnight.
    struct {
        const char *hour, *minute, *half;
        LRESULT value;
    } reads[] = {
        {"12", "30", "AM", 30 << 8 | 0 << 16}, {"12", "30", "PM", 30 << 8 | 12 << 16}, {"1", "05", "PM", 5 << 8 | 13 << 16},
        {"11", "59", "AM", 59 << 8 | 11 << 16}, {"13", "00", "AM", -1}, {"1", "60", "AM", -1},
    };
    for (const auto& r : reads) {
        set(time, TMID_HOUR, r.hour);
        set(time, TMID_MINUTE, r.minute);
        set(time, TMID_AMPM, r.half);
        EXPECT_EQ(SendMessage(time, WM_COMMAND, TMC_GETTIME, 0), r.value) << r.hour << ":" << r.minute << r.half;
    }
    struct {
        int hour, minute;
        const char *h, *m, *half;
    } writes[] = {{0, 5, "12", "05", "AM"}, {23, 59, "11", "59", "PM"}, {12, 0, "12", "00", "PM"}, {9, 7, "09", "07", "AM"}};
    for (const auto& w : writes) {
        QVTIME t = QVTIME(w.minute) << 8 | QVTIME(w.hour) << 16;
        SendMessage(time, WM_COMMAND, TMC_SETTIME, reinterpret_cast<LPARAM>(&t));
        EXPECT_EQ(text(time, TMID_HOUR), w.h) << w.hour;
        EXPECT_EQ(text(time, TMID_MINUTE), w.m);
        EXPECT_EQ(text(time, TMID_AMPM), w.half);
    }
}

TEST_F(DateTimeTest, TabOrder) {
    auto focusId = [] { return GetDlgCtrlID(GetFocus()); };
    SetFocus(GetDlgItem(date, DTID_MONTH));
    pump();
    struct {
        HWND ctl;
        int from;
        bool back;
        HWND parentOfNext;
        int next;
    } steps[] = {
        {date, DTID_MONTH, false, date, DTID_DAY}, {date, DTID_DAY, false, date, DTID_YEAR},
        {date, DTID_DAY, true, date, DTID_MONTH},  {date, DTID_YEAR, true, date, DTID_DAY},
        {time, TMID_HOUR, false, time, TMID_MINUTE}, {time, TMID_MINUTE, false, time, TMID_AMPM},
        {time, TMID_AMPM, true, time, TMID_MINUTE}, {time, TMID_MINUTE, true, time, TMID_HOUR},
    };
    for (const auto& s : steps) {
        SetFocus(GetDlgItem(s.ctl, s.from));
        pump();
        // The low word of lParam names the field being left and the high word is 1 for going
        // backwards.
        SendMessage(s.ctl, WM_COMMAND, s.ctl == date ? DTC_TAB : TMC_TAB, MAKELONG(s.from, s.back ? 1 : 0));
        EXPECT_EQ(GetFocus(), GetDlgItem(s.parentOfNext, s.next)) << s.from << (s.back ? " back" : "");
    }
    // Out of the control: year forward to the next dialog control, month back to the one before.
    SendMessage(date, WM_COMMAND, DTC_TAB, MAKELONG(DTID_YEAR, 0));
    pump();
    EXPECT_TRUE(GetFocus() == time || IsChild(time, GetFocus())) << focusId();
    // The focus is in the time control by now, yet it lands on the edit field before the date
    // control: the command goes by the field named in lParam, not by where the focus is.
    SendMessage(date, WM_COMMAND, DTC_TAB, MAKELONG(DTID_MONTH, 1));
    pump();
    EXPECT_EQ(focusId(), 10);
    // The Tab key in a field is posted as the command.
    SetFocus(GetDlgItem(date, DTID_MONTH));
    pump();
    SendMessage(GetDlgItem(date, DTID_MONTH), WM_KEYDOWN, VK_TAB, 0);
    // The focus moves only when the posted command is dispatched, so the check needs this pump.
    pump();
    EXPECT_EQ(GetFocus(), GetDlgItem(date, DTID_DAY));
    // With this answer the dialog manager passes Tab on to the field and does not move the focus
    // itself.
    EXPECT_EQ(SendMessage(GetDlgItem(date, DTID_DAY), WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
}

TEST_F(DateTimeTest, Pictures) {
    const std::string dir = getenv("QVSPIN_PICTURES") ? getenv("QVSPIN_PICTURES") : sandbox().root.path;
    UpdateWindow(dlg);
    pump();
    // Checks just that the picture could be saved; what it shows is left to a person to look at.
    EXPECT_TRUE(WinSaveWindowPNG(dlg, (dir + "/datetime.png").c_str()));
}
