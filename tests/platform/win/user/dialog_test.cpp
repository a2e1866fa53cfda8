// Dialogs from templates driven as a person would: every control kind, tab order,
// mnemonics, the default button, cancel, a custom control class and a dialog class of the
// module's own; the default answer; WM_QUIT inside a modal loop; pictures for eyes.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classes.h"
#include "win/windows.h"

namespace {

// Runs one template that holds many kinds of control, first as a modal dialog steered by a hook,
// later as a modeless one that the tests handle directly. TestDlgProc fills the controls at
// WM_INITDIALOG, records each WM_COMMAND in g_seen and, on OK, Cancel or Apply, copies the
// controls' state there, because the windows are gone once the modal call returns. A hook must be
// set before DialogBoxParam, which does not come back until the dialog ends. g_seen and
// g_customChars are global and are reset in SetUp.
enum : UINT {
    kName = 101, kNameLabel = 100, kLimited = 102, kNotes = 103, kBold = 110, kThree = 111,
    kSmall = 120, kLarge = 121, kHuge = 122, kGroup = 123, kList = 130, kCombo = 140, kComboEdit = 141,
    kScroll = 150, kCustom = 160, kApply = 170, kIcon = 180, kFrame = 181, kDisabled = 190,
};

// A custom control class of the module: counts the characters it is sent.
int g_customChars = 0;
// Without DLGC_WANTCHARS the dialog would look at typed characters for mnemonics before the
// control saw them.
LRESULT CALLBACK CustomProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_GETDLGCODE) return DLGC_WANTCHARS;
    if (m == WM_CHAR) {
        ++g_customChars;
        return 0;
    }
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT rc;
        GetClientRect(h, &rc);
        FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

// The order of the entries is the tab order, and a label stands right before its edit so that its
// mnemonic passes the focus on. A WS_GROUP entry opens a group that lasts until the next one: the
// arrow keys stay among Small, Large and Huge because the list box begins a new group. Only Small
// of those three is a tab stop. Positions and sizes are in dialog units, not pixels.
const WinDialogItem kItems[] = {
    {"STATIC", "&Name:", kNameLabel, SS_LEFT | WS_VISIBLE, 6, 8, 40, 8},
    {"EDIT", "", kName, WS_BORDER | WS_TABSTOP | WS_GROUP | WS_VISIBLE | ES_AUTOHSCROLL, 50, 6, 100, 12},
    {"EDIT", "", kLimited, WS_BORDER | WS_TABSTOP | WS_VISIBLE, 50, 22, 40, 12},
    {"EDIT", "line one\r\nline two", kNotes, WS_BORDER | WS_TABSTOP | WS_VISIBLE | ES_MULTILINE, 100, 22, 50, 24},
    {"BUTTON", "&Bold", kBold, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 6, 50, 50, 10},
    {"BUTTON", "&Three", kThree, BS_AUTO3STATE | WS_TABSTOP | WS_VISIBLE, 60, 50, 50, 10},
    {"BUTTON", "Size", kGroup, BS_GROUPBOX | WS_GROUP | WS_VISIBLE, 4, 62, 80, 48},
    {"BUTTON", "&Small", kSmall, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 10, 72, 60, 10},
    {"BUTTON", "&Large", kLarge, BS_AUTORADIOBUTTON | WS_VISIBLE, 10, 84, 60, 10},
    {"BUTTON", "&Huge", kHuge, BS_AUTORADIOBUTTON | WS_VISIBLE, 10, 96, 60, 10},
    {"LISTBOX", "", kList, LBS_STANDARD | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 90, 62, 60, 48},
    {"COMBOBOX", "", kCombo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 160, 6, 70, 60},
    {"COMBOBOX", "", kComboEdit, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 160, 24, 70, 60},
    {"SCROLLBAR", "", kScroll, SBS_HORZ | WS_TABSTOP | WS_VISIBLE, 160, 44, 70, 10},
    {"DlgTestCustom", "", kCustom, WS_TABSTOP | WS_VISIBLE, 160, 60, 30, 14},
    {"STATIC", MAKEINTRESOURCE(1), kIcon, SS_ICON | WS_VISIBLE, 200, 60, 20, 20},
    {"STATIC", "", kFrame, SS_BLACKFRAME | WS_VISIBLE, 160, 80, 70, 10},
    {"EDIT", "disabled", kDisabled, WS_BORDER | WS_DISABLED | WS_VISIBLE, 160, 94, 70, 12},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 30, 116, 44, 14},
    {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 80, 116, 44, 14},
    {"BUTTON", "&Apply", kApply, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 130, 116, 44, 14},
};
const WinDialogTemplate kDialog = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 20, 20, 236, 136,
                                   nullptr, nullptr, "Every Control", 8, "MS Sans Serif", kItems, std::size(kItems)};
// The same controls in a dialog class of the module's own.
const WinDialogTemplate kOwnClass = {WS_POPUP | WS_CAPTION | DS_SETFONT, 20, 20, 236, 136, nullptr, "DlgTestClass",
                                     "Own Class", 8, "Helv", kItems, std::size(kItems)};

// One dialog is found by number and the other by name, so both ways of naming a resource are used.
// The tests look them up through self().
const WinResource kResources[] = {
    {RT_DIALOG, MAKEINTRESOURCE(1), &kDialog, sizeof kDialog},
    {RT_DIALOG, "OWNCLASS", &kOwnClass, sizeof kOwnClass},
};
WIN_MODULE(kDialogModule, "WINDTEST", WIN_NONE, WIN_NONE, kResources, nullptr, nullptr);

HINSTANCE self() { return GetModuleHandle(nullptr); }

// What the dialog procedure saw, and what OK read back from the controls.
struct Seen {
    std::vector<std::pair<UINT, WORD>> commands;  // id, notification
    std::string name, limited, comboText, comboEditText;
    // The starting values are ones the controls do not answer with: a button state is 0 to 2, an
    // empty list selection is -1 and the scroll range starts at 0. A field that was never read
    // therefore fails its check.
    UINT bold = 9, three = 9, small = 9, large = 9, huge = 9;
    int list = -2, combo = -2;
    int scroll = -1;
    HWND initFocus{};
    int ownClassCreates = 0;
};
Seen g_seen;

// Returning TRUE from WM_INITDIALOG leaves the focus to the dialog manager, which gives it to the
// control named in w. FALSE for messages not handled here lets the dialog do its default work.
BOOL CALLBACK TestDlgProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_INITDIALOG:
        g_seen.initFocus = reinterpret_cast<HWND>(w);
        SendDlgItemMessage(h, kLimited, EM_LIMITTEXT, 4, 0);
        for (const char* s : {"pear", "Apple", "fig", "banana"}) SendDlgItemMessage(h, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        for (const char* s : {"Left", "Top", "Right", "Bottom"}) SendDlgItemMessage(h, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        for (const char* s : {"10", "12", "8"}) SendDlgItemMessage(h, kComboEdit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        // This combo box is not sorted, so index 1 is Top, the second string added. The list box
        // sorts, and its indexes differ from the order of adding.
        SendDlgItemMessage(h, kCombo, CB_SETCURSEL, 1, 0);
        SetScrollRange(GetDlgItem(h, kScroll), SB_CTL, 0, 10, FALSE);
        CheckRadioButton(h, kSmall, kHuge, kSmall);
        return TRUE;
    case WM_HSCROLL:
        if (WinLParamHandle(l, 1) == GetDlgItem(h, kScroll)) {
            // A scroll bar control does not move its own thumb; the owner has to set the new
            // position. Only the line steps are answered, so a page step leaves the position as it
            // was.
            int pos = GetScrollPos(GetDlgItem(h, kScroll), SB_CTL);
            if (w == SB_LINEDOWN) SetScrollPos(GetDlgItem(h, kScroll), SB_CTL, pos + 1, TRUE);
            if (w == SB_LINEUP) SetScrollPos(GetDlgItem(h, kScroll), SB_CTL, pos - 1, TRUE);
        }
        return TRUE;
    case WM_COMMAND: {
        g_seen.commands.push_back({static_cast<UINT>(w), HIWORD(l)});
        // Checks for each notification that the handle and the id name the same control.
        EXPECT_EQ(WinLParamHandle(l), GetDlgItem(h, static_cast<int>(w))) << "id " << w;
        // Apply takes the same snapshot but leaves the dialog open, so a later OK or Cancel
        // overwrites it.
        if (w == IDOK || w == IDCANCEL || w == kApply) {
            char text[64];
            GetDlgItemText(h, kName, text, sizeof text);
            g_seen.name = text;
            GetDlgItemText(h, kLimited, text, sizeof text);
            g_seen.limited = text;
            GetDlgItemText(h, kCombo, text, sizeof text);
            g_seen.comboText = text;
            GetDlgItemText(h, kComboEdit, text, sizeof text);
            g_seen.comboEditText = text;
            g_seen.bold = IsDlgButtonChecked(h, kBold);
            g_seen.three = IsDlgButtonChecked(h, kThree);
            g_seen.small = IsDlgButtonChecked(h, kSmall);
            g_seen.large = IsDlgButtonChecked(h, kLarge);
            g_seen.huge = IsDlgButtonChecked(h, kHuge);
            g_seen.list = static_cast<int>(SendDlgItemMessage(h, kList, LB_GETCURSEL, 0, 0));
            g_seen.combo = static_cast<int>(SendDlgItemMessage(h, kCombo, CB_GETCURSEL, 0, 0));
            g_seen.scroll = GetScrollPos(GetDlgItem(h, kScroll), SB_CTL);
            // The added 1000 shows that this procedure ended the dialog: OK gives 1001 and Cancel
            // 1002, while a plain IDCANCEL, 0 or -1 comes from the dialog manager itself.
            if (w != kApply) EndDialog(h, static_cast<int>(w) + 1000);
        }
        return TRUE;
    }
    }
    return FALSE;
}

// A dialog class of one's own must end in DefDlgProc, not DefWindowProc, or it would lose the
// dialog's keyboard and default button handling.
LRESULT CALLBACK OwnClassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CREATE) ++g_seen.ownClassCreates;
    return DefDlgProc(h, m, w, l);
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        WinUseManualClock(10000, 0);
        static bool registered = false;
        if (!registered) {
            registered = true;
            ASSERT_TRUE(usertest::registerClass("DlgTestCustom", CustomProc));
            WNDCLASS dc{};
            // Starting from the system class keeps its other settings, such as the extra window
            // bytes that DefDlgProc needs; just the procedure, module and name are replaced.
            ASSERT_TRUE(GetClassInfo(nullptr, "#32770", &dc));  // built on the system class
            dc.lpfnWndProc = OwnClassProc;
            dc.hInstance = self();
            dc.lpszClassName = "DlgTestClass";
            ASSERT_TRUE(RegisterClass(&dc));
            ASSERT_TRUE(usertest::registerClass("DlgTestOwner", DefWindowProc));
        }
        g_seen = Seen{};
        g_customChars = 0;
        owner_ = CreateWindow("DlgTestOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr, self(), nullptr);
    }
    void TearDown() override {
        // The hook goes first, since the tests' hooks capture local variables by reference and
        // must not be called once the test body has returned. The loop then throws away leftover
        // messages without dispatching them, a WM_QUIT included.
        WinSetDialogHook(nullptr);
        if (IsWindow(owner_)) DestroyWindow(owner_);
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        WinUseRealClock();
    }
    // Sets the script as the hook, shows the dialog and returns what EndDialog was given.
    int run(std::vector<WinDialogStep> steps, LPCSTR name = MAKEINTRESOURCE(1)) {
        WinSetDialogHook(WinDialogScript({std::move(steps)}));
        return DialogBoxParam(self(), name, owner_, TestDlgProc, 0);
    }
    HWND owner_{};
};

TEST_F(Dialogs, ScriptedEndToEndThroughEveryControl) {
    // A step names an action, a control, a text and a key. The key step names no control and goes
    // to the focus, so the click on Small has to come right before it: Down then moves from Small
    // to Large and checks it.
    int r = run({
        {WDA_TYPE, kName, "Jo Bloggs", 0},
        {WDA_TYPE, kLimited, "123456", 0},       // four characters fit
        {WDA_CLICK, kBold, nullptr, 0},          // auto check box on
        {WDA_CLICK, kThree, nullptr, 0},         // three-state: checked
        {WDA_CLICK, kThree, nullptr, 0},         // then indeterminate
        {WDA_CLICK, kSmall, nullptr, 0},         // focus into the radio group...
        {WDA_KEY, 0, nullptr, VK_DOWN},          // ...and the arrow moves and checks
        {WDA_SELECT, kList, "fig", 0},
        {WDA_SELECT, kCombo, "Bottom", 0},
        {WDA_TYPE, kComboEdit, "14", 0},
        {WDA_CLICK, kScroll, nullptr, 0},        // the middle of a horizontal bar: page right, ignored
        {WDA_TYPE, kCustom, "xyz", 0},
        {WDA_CLICK, IDOK, nullptr, 0},
    });
    EXPECT_EQ(r, IDOK + 1000);
    EXPECT_EQ(g_seen.name, "Jo Bloggs");
    EXPECT_EQ(g_seen.limited, "1234");
    EXPECT_EQ(g_seen.bold, 1u);
    // Two clicks take the three-state box from 0 through 1 to 2.
    EXPECT_EQ(g_seen.three, 2u);
    EXPECT_EQ(g_seen.small, 0u);
    EXPECT_EQ(g_seen.large, 1u);
    EXPECT_EQ(g_seen.huge, 0u);
    EXPECT_EQ(g_seen.list, 2);  // sorted: Apple banana fig pear
    EXPECT_EQ(g_seen.comboText, "Bottom");
    EXPECT_EQ(g_seen.comboEditText, "14");
    EXPECT_EQ(g_customChars, 3);
    // Searches the recorded commands for a pair of id and code, wherever it comes in the order.
    auto has = [](UINT id, WORD code) {
        for (auto& c : g_seen.commands)
            if (c.first == id && c.second == code) return true;
        return false;
    };
    EXPECT_TRUE(has(kName, EN_CHANGE));
    EXPECT_TRUE(has(kName, EN_KILLFOCUS));
    EXPECT_TRUE(has(kLimited, EN_MAXTEXT));
    EXPECT_TRUE(has(kBold, BN_CLICKED));
    EXPECT_TRUE(has(kLarge, BN_CLICKED));
    EXPECT_TRUE(has(kList, LBN_SELCHANGE));
    EXPECT_TRUE(has(kCombo, CBN_SELCHANGE));
    EXPECT_TRUE(has(kComboEdit, CBN_EDITCHANGE));
    // A modal dialog disables its owner while it runs, and must enable it again before the call
    // returns.
    EXPECT_TRUE(IsWindowEnabled(owner_));  // given back after the dialog
}

TEST_F(Dialogs, TabOrderMnemonicsDefaultButtonAndCancel) {
    std::vector<int> focusIds;
    // The hook plays the part of the message loop itself, so that it can look at the focus after
    // each key. The final Escape is left unsettled and is taken by the dialog's own loop after the
    // hook returns.
    WinSetDialogHook([&](HWND dlg, LPCSTR) {
        MSG m;
        // IsDialogMessage must see each message first: it turns Tab, arrows and mnemonics into
        // focus changes. Only what it declines is dispatched.
        auto settle = [&] {
            while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
                if (!IsDialogMessage(dlg, &m)) DispatchMessage(&m);
        };
        // The dialog's control that holds the focus (a combo box's edit is inside its combo).
        auto focusId = [&] {
            HWND f = GetFocus();
            while (f && GetParent(f) != dlg) f = GetParent(f);
            return GetDlgCtrlID(f);
        };
        focusIds.push_back(focusId());
        // Thirteen tabs lead from the name edit to Apply. Large and Huge are passed over as they
        // are no tab stops, and so is the disabled edit. Shift+Tab then goes back one, to Cancel.
        for (int i = 0; i < 13; ++i) {
            WinDlgKey(VK_TAB);
            settle();
            focusIds.push_back(focusId());
        }
        WinPostKey(VK_SHIFT, TRUE);  // the key state changes as keys are posted
        WinDlgKey(VK_TAB);
        settle();
        WinPostKey(VK_SHIFT, FALSE);
        settle();
        focusIds.push_back(focusId());
        WinDlgAltKey('n');  // the label hands on to its edit
        settle();
        focusIds.push_back(focusId());
        WinDlgAltKey('l');  // a radio button: focus and check
        settle();
        focusIds.push_back(focusId());
        WinDlgAltKey('a');  // a push button: pressed
        settle();
        WinDlgKey(VK_ESCAPE);
    });
    int r = DialogBoxParam(self(), MAKEINTRESOURCE(1), owner_, TestDlgProc, 0);
    EXPECT_EQ(r, IDCANCEL + 1000);
    // Fourteen entries come from the start and the tabs, then one each from Shift+Tab, Alt+N and
    // Alt+L. Alt+A adds none: its effect shows in the recorded commands.
    std::vector<int> want = {kName, kLimited, kNotes, kBold, kThree, kSmall, kList, kCombo, kComboEdit, kScroll,
                             kCustom, IDOK, IDCANCEL, kApply, IDCANCEL, kName, kLarge};
    EXPECT_EQ(focusIds, want);
    EXPECT_EQ(g_seen.large, 1u);
    ASSERT_FALSE(g_seen.commands.empty());
    bool applied = false;
    for (auto& c : g_seen.commands) applied |= c.first == kApply && c.second == BN_CLICKED;
    EXPECT_TRUE(applied);
}

TEST_F(Dialogs, EnterPressesTheDefaultOrTheFocusedButton) {
    EXPECT_EQ(run({{WDA_TYPE, kName, "x", 0}, {WDA_KEY, 0, nullptr, VK_RETURN}}), IDOK + 1000);
    // On Cancel, Enter presses Cancel; the default look moves with the focus.
    HWND cancelLook{};
    UINT okLook = 0;
    WinSetDialogHook([&](HWND dlg, LPCSTR) {
        // With TRUE as the last parameter, the first one is the handle of the control to focus.
        // SetFocus alone would not be the dialog's own way of moving the default look along.
        SendMessage(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, IDCANCEL)), TRUE);
        cancelLook = GetDlgItem(dlg, IDCANCEL);
        // The styles are read inside the hook, while the buttons still exist. OK must have become
        // a plain push button although the template made it the default.
        okLook = static_cast<UINT>(GetWindowLong(GetDlgItem(dlg, IDOK), GWL_STYLE) & BS_TYPEMASK);
        EXPECT_EQ(GetWindowLong(cancelLook, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        WinDlgKey(VK_RETURN);
    });
    EXPECT_EQ(DialogBoxParam(self(), MAKEINTRESOURCE(1), owner_, TestDlgProc, 0), IDCANCEL + 1000);
    EXPECT_EQ(okLook, static_cast<UINT>(BS_PUSHBUTTON));
}

TEST_F(Dialogs, HeadlessDefaultAnswerAndOwnDialogClass) {
    // No hook: the dialog gets Enter (its default button).
    EXPECT_EQ(DialogBoxParam(self(), MAKEINTRESOURCE(1), owner_, TestDlgProc, 0), IDOK + 1000);
    EXPECT_NE(g_seen.initFocus, nullptr) << "WM_INITDIALOG names the first tab stop";
    // Clears the record so that the creation counted below belongs to the second dialog alone.
    g_seen = Seen{};
    EXPECT_EQ(DialogBoxParam(self(), "OWNCLASS", owner_, TestDlgProc, 0), IDOK + 1000);
    EXPECT_EQ(g_seen.ownClassCreates, 1);
    // A procedure that ends nothing still ends: Enter, Esc, then the stand-in's IDCANCEL.
    auto deaf = [](HWND, UINT m, WPARAM, LPARAM) -> BOOL { return m == WM_INITDIALOG; };
    // The result is a bare IDCANCEL, 2 and not 1002, because the procedure never calls EndDialog.
    // A template that cannot be found gives -1 without showing anything.
    EXPECT_EQ(DialogBox(self(), MAKEINTRESOURCE(1), owner_, deaf), IDCANCEL);
    EXPECT_EQ(DialogBox(self(), "MISSING", owner_, deaf), -1);
}

TEST_F(Dialogs, QuitEndsTheModalLoopAndIsPostedAgain) {
    WinSetDialogHook([](HWND, LPCSTR) { PostQuitMessage(7); });
    // The modal loop stops with 0 when it meets WM_QUIT. It has to put the message back with its
    // exit code, or the program's outer loop would never learn that it should end.
    EXPECT_EQ(DialogBoxParam(self(), MAKEINTRESOURCE(1), owner_, TestDlgProc, 0), 0);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 7u);
}

TEST_F(Dialogs, ItemHelpersAndMapDialogRect) {
    HWND dlg = CreateDialog(self(), MAKEINTRESOURCE(1), owner_, TestDlgProc);
    ASSERT_TRUE(dlg);
    // The helper takes an unsigned number, so -123 is cast on the way in and back out, and TRUE
    // tells both calls to treat it as signed.
    SetDlgItemInt(dlg, kName, static_cast<UINT>(-123), TRUE);
    BOOL ok = FALSE;
    EXPECT_EQ(static_cast<int>(GetDlgItemInt(dlg, kName, &ok, TRUE)), -123);
    EXPECT_TRUE(ok);
    SetDlgItemText(dlg, kName, "12x");
    // Trailing letters make the whole text invalid, so the answer is 0 and not 12. Zero can also
    // be a true value, hence the separate flag. 70000 fails because it is above 65535, the largest
    // 16-bit number.
    EXPECT_EQ(GetDlgItemInt(dlg, kName, &ok, FALSE), 0u);
    EXPECT_FALSE(ok);
    SetDlgItemText(dlg, kName, "70000");
    GetDlgItemInt(dlg, kName, &ok, FALSE);
    EXPECT_FALSE(ok);
    // Copies are bounded by the count given.
    SetDlgItemText(dlg, kName, "abcdefgh");
    char small[4] = {'!', '!', '!', '!'};
    EXPECT_EQ(GetDlgItemText(dlg, kName, small, 3), 2);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(small[3], '!');
    // Four by eight dialog units is one average character of the dialog's font, so the result is
    // the base size in pixels. It varies with the font and is only bounded from below.
    RECT rc{0, 0, 4, 8};
    MapDialogRect(dlg, &rc);
    EXPECT_GT(rc.right, 3);
    EXPECT_GT(rc.bottom, 7);
    HWND ok1 = GetDlgItem(dlg, IDOK);
    RECT wr;
    GetWindowRect(ok1, &wr);
    // The OK button is 44 by 14 in the template, so the created window must be as wide as the same
    // conversion gives.
    RECT want{0, 0, 44, 14};
    MapDialogRect(dlg, &want);
    EXPECT_EQ(wr.right - wr.left, want.right);
    EXPECT_EQ(SendMessage(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    DestroyWindow(dlg);
}

TEST_F(Dialogs, DirectoryListAndSelect) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(testing::TempDir()) / "dlgdir";
    // Removes what an interrupted earlier run may have left, so that the count below is exact.
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    for (const char* n : {"b.txt", "a.txt", "c.dat"}) fclose(fopen((dir / n).c_str(), "w"));
    HWND dlg = CreateDialog(self(), MAKEINTRESOURCE(1), owner_, TestDlgProc);
    // WM_INITDIALOG has already put four fruits into the list.
    SendDlgItemMessage(dlg, kList, LB_RESETCONTENT, 0, 0);
    char spec[260];
    // The pattern is in capitals and the files are in small letters, so the match has to ignore
    // case. The call also shortens spec to the bare pattern, which is why it needs a writable
    // buffer.
    snprintf(spec, sizeof spec, "%s/*.TXT", dir.c_str());
    ASSERT_TRUE(DlgDirList(dlg, spec, kList, kNameLabel, DDL_DIRECTORY));
    EXPECT_STREQ(spec, "*.TXT");
    ASSERT_EQ(SendDlgItemMessage(dlg, kList, LB_GETCOUNT, 0, 0), 4);  // A.TXT B.TXT [..] [SUB]
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        char t[64];
        SendDlgItemMessage(dlg, kList, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
        names.push_back(t);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"[..]", "[SUB]", "A.TXT", "B.TXT"}));  // sorted by lstrcmpi
    SendDlgItemMessage(dlg, kList, LB_SETCURSEL, 1, 0);
    char out[32];
    // The answer is TRUE for a directory, whose brackets are replaced by a trailing backslash. For
    // a file it is FALSE even though the name is copied, and a count of 4 leaves room for three
    // characters of B.TXT.
    EXPECT_TRUE(DlgDirSelect(dlg, out, kList));
    EXPECT_STREQ(out, "SUB\\");
    SendDlgItemMessage(dlg, kList, LB_SETCURSEL, 3, 0);
    EXPECT_FALSE(DlgDirSelectEx(dlg, out, 4, kList));
    EXPECT_STREQ(out, "B.T");
    strcpy(spec, "/no/such/dir/*.*");
    EXPECT_FALSE(DlgDirList(dlg, spec, kList, 0, 0));
    DestroyWindow(dlg);
    fs::remove_all(dir);
}

// Pictures of every control in its states, for eyes.
TEST_F(Dialogs, PicturesOfEveryControlInEachState) {
    namespace fs = std::filesystem;
    fs::create_directories("pictures");
    HWND dlg = CreateDialog(self(), MAKEINTRESOURCE(1), owner_, TestDlgProc);
    ASSERT_TRUE(dlg);
    // The template has no WS_VISIBLE, so the dialog must be shown by hand. UpdateWindow then
    // paints at once, and is repeated before each picture so that the last change is in it.
    ShowWindow(dlg, SW_SHOW);
    UpdateWindow(dlg);
    EXPECT_TRUE(WinSaveWindowPNG(dlg, "pictures/dialog_initial.png"));
    // Checked, indeterminate, selected, focused, typed, disabled.
    SetDlgItemText(dlg, kName, "Selected text");
    // Positions 0 to 8 cover the word "Selected".
    SendDlgItemMessage(dlg, kName, EM_SETSEL, 0, MAKELONG(0, 8));
    CheckDlgButton(dlg, kBold, 1);
    CheckDlgButton(dlg, kThree, 2);
    CheckRadioButton(dlg, kSmall, kHuge, kHuge);
    SendDlgItemMessage(dlg, kList, LB_SETCURSEL, 2, 0);
    SetScrollPos(GetDlgItem(dlg, kScroll), SB_CTL, 7, TRUE);
    EnableWindow(GetDlgItem(dlg, kApply), FALSE);
    EnableWindow(GetDlgItem(dlg, kLarge), FALSE);
    SetFocus(GetDlgItem(dlg, kName));
    UpdateWindow(dlg);
    EXPECT_TRUE(WinSaveWindowPNG(dlg, "pictures/dialog_checked_focus_edit.png"));
    // WM_NEXTDLGCTL is used from here on instead of SetFocus, so that the default button's look
    // follows the focus in the pictures.
    SendMessage(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, kList)), TRUE);
    UpdateWindow(dlg);
    EXPECT_TRUE(WinSaveWindowPNG(dlg, "pictures/dialog_focus_list.png"));
    SendMessage(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, kBold)), TRUE);
    UpdateWindow(dlg);
    EXPECT_TRUE(WinSaveWindowPNG(dlg, "pictures/dialog_focus_check.png"));
    SendMessage(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, IDCANCEL)), TRUE);
    // Makes the button look pressed without a click, so no command is sent and the dialog stays
    // open. It is set back before the focus moves on.
    SendDlgItemMessage(dlg, IDCANCEL, BM_SETSTATE, 1, 0);
    UpdateWindow(dlg);
    EXPECT_TRUE(WinSaveWindowPNG(dlg, "pictures/dialog_pressed_cancel.png"));
    SendDlgItemMessage(dlg, IDCANCEL, BM_SETSTATE, 0, 0);
    SendMessage(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, kCombo)), TRUE);
    UpdateWindow(dlg);
    EXPECT_TRUE(WinSaveWindowPNG(dlg, "pictures/dialog_focus_combo.png"));
    DestroyWindow(dlg);
}

}  // namespace
