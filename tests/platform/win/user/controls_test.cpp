// The standard controls on their own: list box sorting, owner-draw and selection tables,
// combo boxes, edit limits and selection, whole handles in notifications.
#include <cairo.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classes.h"
#include "win/windows.h"

namespace {

// Drives list boxes, combo boxes, edits and a button as children of one parent window, by messages
// and by posted mouse and key input. What the controls tell their parent lands in g_parent through
// ParentProc, and the tests compare that record and the controls' own answers with expected
// values. The record is global because a window procedure has no access to the fixture, and SetUp
// clears it before the parent is made. Posted input does nothing until pump() dispatches it, so a
// test posts, pumps and then checks. The last test stands outside the fixture and inspects the
// pixels of a saved picture.
struct Parent {
    std::vector<std::pair<UINT, WORD>> commands;
    std::vector<HWND> from;
    std::vector<UINT> drawn;     // item ids of WM_DRAWITEM
    std::vector<UINT> deleted;   // item ids of WM_DELETEITEM
    int measured = 0, compared = 0;
    // The parent's reply to WM_VKEYTOITEM: an index of 0 or more selects that item, -2 means the
    // key is dealt with, -1 asks for the list's usual action. A test sets it before pumping the
    // key.
    LRESULT vkeyAnswer = -1;
    std::vector<UINT> vkeys;
};
Parent g_parent;

// Messages not recorded here go on to DefWindowProc. The WM_COMMAND code is in the high word of l,
// and the sender has to be fetched with WinLParamHandle, because a handle may be wider than the
// word left for it.
LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_COMMAND:
        g_parent.commands.push_back({static_cast<UINT>(w), HIWORD(l)});
        g_parent.from.push_back(WinLParamHandle(l));
        return 0;
    case WM_MEASUREITEM:
        ++g_parent.measured;
        // Heights depend on the data so that a mixed-up item shows: data 30 gives 20, 10 gives 21,
        // and 11 and 20 both give 22.
        reinterpret_cast<MEASUREITEMSTRUCT*>(l)->itemHeight = 20 + reinterpret_cast<MEASUREITEMSTRUCT*>(l)->itemData % 3;
        return TRUE;
    case WM_DRAWITEM: g_parent.drawn.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(l)->itemID); return TRUE;
    case WM_DELETEITEM: g_parent.deleted.push_back(reinterpret_cast<DELETEITEMSTRUCT*>(l)->itemID); return TRUE;
    case WM_COMPAREITEM: {
        ++g_parent.compared;
        auto* c = reinterpret_cast<COMPAREITEMSTRUCT*>(l);
        // A three-way answer by item data, smaller first; an LBS_SORT list without strings takes
        // its order from this.
        return c->itemData1 < c->itemData2 ? -1 : c->itemData1 > c->itemData2 ? 1 : 0;
    }
    case WM_VKEYTOITEM: g_parent.vkeys.push_back(static_cast<UINT>(w)); return g_parent.vkeyAnswer;
    }
    return DefWindowProc(h, m, w, l);
}

class Controls : public ::testing::Test {
protected:
    // Registering on each run is fine, since registerClass also succeeds when the class is already
    // there. The manual clock stays in force until TearDown.
    void SetUp() override {
        WinUseManualClock(10000, 0);
        ASSERT_TRUE(usertest::registerClass("CtlTestParent", ParentProc));
        g_parent = Parent{};
        parent_ = CreateWindow("CtlTestParent", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                               GetModuleHandle(nullptr), nullptr);
    }
    // Destroying the parent takes its children along. The pump then empties the queue, so that no
    // message left by this test reaches the next one in the same process.
    void TearDown() override {
        DestroyWindow(parent_);
        pump();
        WinUseRealClock();
    }
    // For a child window the menu argument of CreateWindow carries the control id, the same id
    // that WM_COMMAND later brings in w.
    HWND make(LPCSTR cls, DWORD style, int id, int cx = 120, int cy = 100) {
        return CreateWindow(cls, "", WS_CHILD | WS_VISIBLE | style, 10, 10, cx, cy, parent_,
                            reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), GetModuleHandle(nullptr), nullptr);
    }
    // Returns as soon as the queue is empty, unlike a GetMessage loop, which would wait.
    // TranslateMessage is needed for keys that act through WM_CHAR, such as the Backspace of the
    // edit test.
    static void pump() {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    static std::string text(HWND lb, int i) {
        char buf[64] = {};
        SendMessage(lb, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        return buf;
    }
    // Looks through everything recorded since SetUp and removes nothing, so a notification from an
    // earlier step of the same test also counts.
    bool notified(int id, WORD code) const {
        for (auto& c : g_parent.commands)
            if (c.first == static_cast<UINT>(id) && c.second == code) return true;
        return false;
    }
    HWND parent_{};
};

TEST_F(Controls, ListBoxSortingTable) {
    struct Case {
        DWORD style;
        std::vector<const char*> add;
        std::vector<const char*> want;
    };
    // Sorting ignores case and compares character by character, not by number: "item 10" comes
    // before "item 9" because '1' is below '9', and "item 1" comes first as the shorter prefix.
    const Case cases[] = {
        {0, {"b", "a", "c"}, {"b", "a", "c"}},
        {LBS_SORT, {"pear", "Apple", "apple", "Banana"}, {"Apple", "apple", "Banana", "pear"}},  // equal strings keep their order
        {LBS_SORT, {"item 10", "item 9", "item 1"}, {"item 1", "item 10", "item 9"}},
        {LBS_SORT, {}, {}},
    };
    for (const Case& c : cases) {
        HWND lb = make("LISTBOX", c.style, 1);
        for (const char* s : c.add) SendMessage(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        ASSERT_EQ(SendMessage(lb, LB_GETCOUNT, 0, 0), static_cast<LRESULT>(c.want.size()));
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(text(lb, static_cast<int>(i)), c.want[i]);
        DestroyWindow(lb);
    }
    // Sorting gives one, three, two, and the insertion makes it zero, one, three, two. The indexes
    // below follow from that: the first "t" after the start is three at 2, and searching after 2
    // finds two at 3. Both searches ignore case, and LB_DELETESTRING answers with the number of
    // items left.
    HWND lb = make("LISTBOX", LBS_SORT, 1);
    for (const char* s : {"one", "two", "three"}) SendMessage(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_EQ(SendMessage(lb, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("zero")), 0);  // inserting does not sort
    EXPECT_EQ(SendMessage(lb, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("T")), 2);
    EXPECT_EQ(SendMessage(lb, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("TWO")), 3);
    EXPECT_EQ(SendMessage(lb, LB_FINDSTRING, 2, reinterpret_cast<LPARAM>("t")), 3);  // searching after an index
    EXPECT_EQ(SendMessage(lb, LB_GETTEXTLEN, 9, 0), LB_ERR);
    EXPECT_EQ(SendMessage(lb, LB_DELETESTRING, 0, 0), 3);
    EXPECT_EQ(SendMessage(lb, LB_SETITEMDATA, 1, 0x123456789), LB_OKAY);
    EXPECT_EQ(SendMessage(lb, LB_GETITEMDATA, 1, 0), 0x123456789);  // item data is pointer-sized
}

TEST_F(Controls, OwnerDrawnVariableSortedByCompareItem) {
    HWND lb = make("LISTBOX", LBS_OWNERDRAWVARIABLE | LBS_SORT | LBS_NOTIFY, 7, 120, 200);
    // Without LBS_HASSTRINGS the list keeps no text: the number passed in place of a string
    // pointer becomes the item's data. Each item is measured once as it is added. How many
    // comparisons the sort takes is left open.
    for (uintptr_t d : {30u, 10u, 20u, 11u}) SendMessage(lb, LB_ADDSTRING, 0, static_cast<LPARAM>(d));
    EXPECT_EQ(g_parent.measured, 4);
    EXPECT_GT(g_parent.compared, 0);
    std::vector<uintptr_t> order;
    for (int i = 0; i < 4; ++i) order.push_back(static_cast<uintptr_t>(SendMessage(lb, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
    EXPECT_EQ(order, (std::vector<uintptr_t>{10, 11, 20, 30}));
    // Heights from WM_MEASUREITEM: 20 + data % 3.
    RECT r;
    ASSERT_EQ(SendMessage(lb, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)), LB_OKAY);
    // In sorted order the data are 10, 11, 20, 30, so two items of 21 and 22 pixels lie above item
    // 2, whose top is therefore 43.
    EXPECT_EQ(r.top, (20 + 1) + (20 + 2));
    EXPECT_EQ(r.bottom - r.top, 20 + 2);
    // Painting happens here at once, without the queue. The four items take 85 pixels of a list
    // made 200 high, so each is drawn, once and from the top.
    UpdateWindow(lb);
    EXPECT_EQ(g_parent.drawn, (std::vector<UINT>{0, 1, 2, 3}));
    SendMessage(lb, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(g_parent.deleted, (std::vector<UINT>{0, 1, 2, 3}));
    HWND fixed = make("LISTBOX", LBS_OWNERDRAWFIXED, 8);
    EXPECT_EQ(SendMessage(fixed, LB_GETITEMHEIGHT, 0, 0), 20);  // measured once, at creation
}

TEST_F(Controls, ExtendedSelectionByMouseAndKeys) {
    HWND lb = make("LISTBOX", LBS_EXTENDEDSEL | LBS_NOTIFY, 3, 120, 400);
    for (const char* s : {"a", "b", "c", "d", "e", "f"}) SendMessage(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    int ih = static_cast<int>(SendMessage(lb, LB_GETITEMHEIGHT, 0, 0));
    // The modifier is released only after a pump. Key state changes when a key is posted, so
    // releasing it together with the click would let the list see the click with the key already
    // up. The y position assumes an unscrolled list, which its height of 400 is meant to ensure.
    auto click = [&](int item, UINT keys) {
        if (keys & MK_SHIFT) WinPostKey(VK_SHIFT, TRUE);
        if (keys & MK_CONTROL) WinPostKey(VK_CONTROL, TRUE);
        WinPostMouse(lb, WM_LBUTTONDOWN, 5, item * ih + 1);
        WinPostMouse(lb, WM_LBUTTONUP, 5, item * ih + 1);
        pump();
        if (keys & MK_SHIFT) WinPostKey(VK_SHIFT, FALSE);
        if (keys & MK_CONTROL) WinPostKey(VK_CONTROL, FALSE);
        pump();
    };
    auto selected = [&] {
        WORD items[16];
        int n = static_cast<int>(SendMessage(lb, LB_GETSELITEMS, 16, reinterpret_cast<LPARAM>(items)));
        // LB_ERR is negative, so the count is raised to 0 and a refused message reads as an empty
        // selection.
        return std::vector<int>(items, items + std::max(n, 0));
    };
    struct Step {
        int item;
        UINT keys;
        std::vector<int> want;
    };
    // The steps build on each other. The plain click on 1 sets the anchor, Shift takes the range
    // from it to 3, Control adds 5 and then takes 2 out again, and the last plain click drops the
    // rest.
    const Step steps[] = {
        {1, 0, {1}},
        {3, MK_SHIFT, {1, 2, 3}},
        {5, MK_CONTROL, {1, 2, 3, 5}},
        {2, MK_CONTROL, {1, 3, 5}},
        {0, 0, {0}},
    };
    for (const Step& s : steps) {
        click(s.item, s.keys);
        EXPECT_EQ(selected(), s.want) << "click on " << s.item;
    }
    EXPECT_TRUE(notified(3, LBN_SELCHANGE));
    // The range includes both ends and is added to what is selected: item 0, left from the last
    // step, stays.
    EXPECT_EQ(SendMessage(lb, LB_SELITEMRANGE, TRUE, MAKELONG(2, 4)), LB_OKAY);
    EXPECT_EQ(selected(), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(SendMessage(lb, LB_GETSELCOUNT, 0, 0), 4);
    WORD two[2];
    EXPECT_EQ(SendMessage(lb, LB_GETSELITEMS, 2, reinterpret_cast<LPARAM>(two)), 2);  // bounded by the room given
    // Keys: Shift+Down extends from the anchor.
    SendMessage(lb, LB_SETSEL, FALSE, -1);
    SetFocus(lb);
    SendMessage(lb, LB_SETCARETINDEX, 1, 0);
    click(1, 0);
    WinPostKey(VK_SHIFT, TRUE);
    WinDlgKey(VK_DOWN);
    WinDlgKey(VK_DOWN);
    pump();
    WinPostKey(VK_SHIFT, FALSE);
    pump();
    EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(SendMessage(lb, LB_GETCARETINDEX, 0, 0), 3);
    // Single selection refuses the multiple-selection messages.
    HWND single = make("LISTBOX", 0, 4);
    EXPECT_EQ(SendMessage(single, LB_GETSELCOUNT, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessage(single, LB_SELITEMRANGE, TRUE, MAKELONG(0, 1)), LB_ERR);
}

TEST_F(Controls, TopIndexAndKeyboardInputToParent) {
    HWND lb = make("LISTBOX", LBS_WANTKEYBOARDINPUT | LBS_NOTIFY | WS_VSCROLL, 5, 120, 60);
    for (int i = 0; i < 20; ++i) {
        std::string s = "item " + std::to_string(i);
        SendMessage(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    }
    EXPECT_EQ(SendMessage(lb, LB_SETTOPINDEX, 5, 0), LB_OKAY);
    EXPECT_EQ(SendMessage(lb, LB_GETTOPINDEX, 0, 0), 5);
    EXPECT_EQ(SendMessage(lb, LB_SETTOPINDEX, 99, 0), LB_ERR);
    RECT r;
    SendMessage(lb, LB_GETITEMRECT, 6, reinterpret_cast<LPARAM>(&r));
    // Item rectangles are relative to the visible area: with item 5 at the top, item 6 starts
    // exactly one item height down.
    EXPECT_EQ(r.top, static_cast<int>(SendMessage(lb, LB_GETITEMHEIGHT, 0, 0)));
    SetFocus(lb);
    g_parent.vkeyAnswer = 12;  // the parent moves the caret itself
    WinDlgKey(VK_DOWN);
    pump();
    EXPECT_EQ(g_parent.vkeys, std::vector<UINT>{VK_DOWN});
    EXPECT_EQ(SendMessage(lb, LB_GETCURSEL, 0, 0), 12);
    g_parent.vkeyAnswer = -2;  // handled: nothing moves
    WinDlgKey(VK_HOME);
    pump();
    EXPECT_EQ(SendMessage(lb, LB_GETCURSEL, 0, 0), 12);
    g_parent.vkeyAnswer = -1;  // the default action
    WinDlgKey(VK_HOME);
    pump();
    EXPECT_EQ(SendMessage(lb, LB_GETCURSEL, 0, 0), 0);
}

TEST_F(Controls, ComboBoxes) {
    // CBS_SORT puts the items as Left, Right, Top, so the first Down selects Left and the second
    // Right. The height of 120 includes the list, which is why the closed window must measure far
    // less.
    HWND list = make("COMBOBOX", CBS_DROPDOWNLIST | CBS_SORT, 20, 120, 120);
    for (const char* s : {"Right", "Left", "Top"}) SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    RECT wr;
    GetWindowRect(list, &wr);
    EXPECT_LT(wr.bottom - wr.top, 40) << "the field only; the list drops below it";
    EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), CB_ERR);
    SetFocus(list);
    WinDlgKey(VK_DOWN);
    pump();
    EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), 0);
    WinDlgKey(VK_DOWN);
    pump();
    char t[16];
    GetWindowText(list, t, sizeof t);
    EXPECT_STREQ(t, "Right");
    EXPECT_TRUE(notified(20, CBN_SELCHANGE));
    EXPECT_EQ(g_parent.from.back(), list);
    // The search matches the start of an item and ignores case, so "t" finds Top at index 2 and
    // not the end of Right.
    EXPECT_EQ(SendMessage(list, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("t")), 2);
    EXPECT_EQ(SendMessage(list, CB_GETLBTEXTLEN, 2, 0), 3);
    SendMessage(list, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_TRUE(SendMessage(list, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_TRUE(notified(20, CBN_DROPDOWN));
    WinDlgKey(VK_ESCAPE);
    pump();
    EXPECT_FALSE(SendMessage(list, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_TRUE(notified(20, CBN_CLOSEUP));

    HWND edit = make("COMBOBOX", CBS_DROPDOWN, 21, 120, 120);
    SendMessage(edit, CB_LIMITTEXT, 3, 0);
    SetFocus(edit);
    EXPECT_TRUE(notified(21, CBN_SETFOCUS));
    // The characters go to whichever window has the focus, since in a combo box with an edit that
    // is the inner edit and not the combo itself. The limit of 3 drops "def".
    for (char c : std::string("abcdef")) PostMessage(GetFocus(), WM_CHAR, static_cast<unsigned char>(c), 1);
    pump();
    GetWindowText(edit, t, sizeof t);
    EXPECT_STREQ(t, "abc");
    EXPECT_TRUE(notified(21, CBN_EDITCHANGE));
    SetFocus(parent_);
    EXPECT_TRUE(notified(21, CBN_KILLFOCUS));

    HWND simple = make("COMBOBOX", CBS_SIMPLE, 22, 120, 120);
    SendMessage(simple, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("only"));
    SendMessage(simple, CB_SETCURSEL, 0, 0);
    GetWindowText(simple, t, sizeof t);
    EXPECT_STREQ(t, "only");
}

// A click on a drop-down list's field opens its list at the first items, scrolled only as far
// as the selection needs: the list was filled and selected while it was one pixel high.
TEST_F(Controls, DropDownOpensAtTheFirstItemsWithTheSelectionShown) {
    // A top of -1 marks the case where the items do not fit and the exact first row is left open;
    // a selected of -1 means no selection. Item 4 of 5 must still open at 0, because the whole
    // list fits.
    struct Case {
        int items, selected, top;
    } cases[] = {{5, 2, 0}, {5, 4, 0}, {5, -1, 0}, {30, 25, -1}};
    int id = 40;
    for (const Case& k : cases) {
        HWND combo = make("COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL, ++id, 120, 140);
        for (int i = 0; i < k.items; ++i)
            SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("item " + std::to_string(i)).c_str()));
        SendMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(k.selected), 0);
        RECT field;
        GetClientRect(combo, &field);
        WinPostMouse(combo, WM_LBUTTONDOWN, field.right / 2, field.bottom / 2);
        WinPostMouse(combo, WM_LBUTTONUP, field.right / 2, field.bottom / 2);
        pump();
        ASSERT_TRUE(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0)) << k.items;
        // The list is its own window, found by looking four pixels below the field. This needs the
        // list of the previous round to be closed, as the combos share one position; the Escape at
        // the end of the loop does that.
        POINT below{field.right / 2, field.bottom + 4};
        ClientToScreen(combo, &below);
        HWND list = WindowFromPoint(below);
        ASSERT_TRUE(list && list != combo) << k.items;
        int top = static_cast<int>(SendMessage(list, LB_GETTOPINDEX, 0, 0));
        RECT rc, item;
        GetClientRect(list, &rc);
        if (k.top >= 0) {
            EXPECT_EQ(top, k.top) << k.items << " items, " << k.selected << " selected";
        } else {  // more than fit: the selection is the last row shown
            SendMessage(list, LB_GETITEMRECT, static_cast<WPARAM>(k.selected), reinterpret_cast<LPARAM>(&item));
            EXPECT_GT(top, 0);
            EXPECT_GE(item.top, 0);
            EXPECT_LE(item.bottom, rc.bottom);
        }
        // no empty room below the last item while items are above the top
        SendMessage(list, LB_GETITEMRECT, static_cast<WPARAM>(k.items - 1), reinterpret_cast<LPARAM>(&item));
        if (top > 0) {
            // The last item's bottom plus one item height must reach the bottom of the list, so
            // less than a whole spare row is tolerated. With rows of 16 in a client height of 100,
            // a last item ending at 84 passes and one ending at 83 fails.
            EXPECT_GE(item.bottom + item.bottom - item.top, rc.bottom) << k.items;
        }
        WinDlgKey(VK_ESCAPE);
        pump();
    }
}

TEST_F(Controls, EditLimitSelectionAndLines) {
    HWND e = make("EDIT", ES_AUTOHSCROLL, 30);
    SendMessage(e, EM_LIMITTEXT, 5, 0);
    SetFocus(e);
    for (char c : std::string("hello world")) PostMessage(e, WM_CHAR, static_cast<unsigned char>(c), 1);
    pump();
    char t[32];
    GetWindowText(e, t, sizeof t);
    EXPECT_STREQ(t, "hello");
    EXPECT_TRUE(notified(30, EN_MAXTEXT));
    EXPECT_TRUE(notified(30, EN_CHANGE));
    // The selection is packed into the second parameter, start in the low word and end in the high
    // word, with the end not included. Positions 1 to 3 of "hello" are "el", so typing X gives
    // "hXlo".
    SendMessage(e, EM_SETSEL, 0, MAKELONG(1, 3));
    EXPECT_EQ(SendMessage(e, EM_GETSEL, 0, 0), MAKELONG(1, 3));
    PostMessage(e, WM_CHAR, 'X', 1);
    pump();
    GetWindowText(e, t, sizeof t);
    EXPECT_STREQ(t, "hXlo");
    EXPECT_TRUE(SendMessage(e, EM_CANUNDO, 0, 0));
    SendMessage(e, EM_UNDO, 0, 0);
    GetWindowText(e, t, sizeof t);
    EXPECT_STREQ(t, "hello");
    // An end beyond the text is cut to its length, here 5. With everything selected, one Backspace
    // empties the edit.
    SendMessage(e, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
    EXPECT_EQ(SendMessage(e, EM_GETSEL, 0, 0), MAKELONG(0, 5));
    WinDlgKey(VK_BACK);
    pump();
    EXPECT_EQ(GetWindowTextLength(e), 0);
    EXPECT_TRUE(SendMessage(e, EM_GETMODIFY, 0, 0));
    SetFocus(parent_);
    EXPECT_TRUE(notified(30, EN_KILLFOCUS));

    HWND m = make("EDIT", ES_MULTILINE, 31);
    SetWindowText(m, "one\r\ntwo\r\nthree");
    // Each line break counts as two characters, so the lines start at 0, 5 and 10. EM_LINELENGTH
    // takes a character position, not a line number: 10 lies in "three", hence 5.
    EXPECT_EQ(SendMessage(m, EM_GETLINECOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessage(m, EM_LINEINDEX, 2, 0), 10);
    EXPECT_EQ(SendMessage(m, EM_LINEFROMCHAR, 6, 0), 1);
    EXPECT_EQ(SendMessage(m, EM_LINELENGTH, 10, 0), 5);
    char line[8] = {};
    *reinterpret_cast<WORD*>(line) = 3;  // room for three characters
    // The first word of the buffer tells the edit how much room there is and is overwritten by the
    // text. No terminator is relied on, so the string is built from exactly three characters.
    EXPECT_EQ(SendMessage(m, EM_GETLINE, 2, reinterpret_cast<LPARAM>(line)), 3);
    EXPECT_EQ(std::string(line, 3), "thr");
    // Text into a caller's buffer stops at the count given.
    char small[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(GetWindowText(m, small, 3), 2);
    EXPECT_EQ(small[3], '#');
}

TEST_F(Controls, NotificationsCarryTheWholeHandle) {
    // Push handles beyond 16 bits: window handles are never reused.
    for (int i = 0; i < 17000; ++i) DestroyWindow(CreateWindow("STATIC", "", WS_CHILD, 0, 0, 1, 1, parent_, nullptr, nullptr, nullptr));
    HWND b = make("BUTTON", BS_PUSHBUTTON, 40, 60, 20);
    // Proves that the loop went far enough; with a smaller handle the checks below would pass even
    // if the upper bits were lost.
    ASSERT_GT(reinterpret_cast<uintptr_t>(b), 0xFFFFu);
    WinPostMouse(b, WM_LBUTTONDOWN, 5, 5);
    WinPostMouse(b, WM_LBUTTONUP, 5, 5);
    pump();
    ASSERT_TRUE(notified(40, BN_CLICKED));
    EXPECT_EQ(g_parent.from.back(), b);
    // With 1 as the last argument the plain number sits in the low word, the reverse of
    // WM_COMMAND, whose code is in the high word. The same 1 must be given when the handle is read
    // back.
    LPARAM lp = WinHandleLParam(b, 0x1234, 1);
    EXPECT_EQ(LOWORD(lp), 0x1234);
    EXPECT_EQ(WinLParamHandle(lp, 1), b);
}

}  // namespace

namespace {

// A bordered single-line edit keeps its text off the border as Windows does: its
// formatting rectangle is inset, and no ink of the text touches the rows and columns next
// to the border.
TEST(Edit, SingleLineTextIsInsetFromTheBorder) {
    ASSERT_TRUE(usertest::registerClass("EditInsetParent", DefWindowProc, 0, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)));
    HWND parent = CreateWindow("EditInsetParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr,
                               GetModuleHandle(nullptr), nullptr);
    HWND edit = CreateWindow("EDIT", "WWWW gjpq", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 200, 24, parent,
                             nullptr, GetModuleHandle(nullptr), nullptr);
    // The edit was given no font of its own, so the expected inset is worked out from the system
    // font. The old font goes back into the context before it is released.
    HDC dc = GetDC(edit);
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(edit, dc);
    RECT fr{};
    SendMessage(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&fr));
    RECT client;
    GetClientRect(edit, &client);
    // An average width of 8 would give a left inset of 3, and a height of 16 a top inset of 3. The
    // right inset has to equal the left one.
    EXPECT_EQ(fr.left, tm.tmAveCharWidth / 2 - 1);
    EXPECT_EQ(fr.top, tm.tmHeight / 4 - 1);
    EXPECT_EQ(fr.right, client.right - fr.left);
    UpdateWindow(parent);
    ASSERT_TRUE(WinSaveWindowPNG(edit, "pictures/edit_inset.png"));
    cairo_surface_t* s = cairo_image_surface_create_from_png("pictures/edit_inset.png");
    // Counts pixels that are not pure white in the two leftmost columns and two top rows. The mask
    // drops the top byte of the 32-bit pixel, which holds no colour. A border inside the picture
    // would count as ink as well.
    int ink = 0;
    for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
        for (int x = 0; x < cairo_image_surface_get_width(s); ++x)
            if ((row[x] & 0xFFFFFF) != 0xFFFFFF && (x < 2 || y < 2)) ++ink;
    }
    cairo_surface_destroy(s);
    EXPECT_EQ(ink, 0) << "glyphs touch the border";
    DestroyWindow(parent);
}

}  // namespace
