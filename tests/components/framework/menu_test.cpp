// Default menu handling on a real menu bar.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "win/user.h"

namespace {

// Each test starts with a bar that holds one popup, File, with one item, command 100. Positions
// and counts in the tests build on that: the first popup added to the bar is at index 1.
struct MenuBar : ::testing::Test {
    void SetUp() override {
        bar = CreateMenu();
        file = CreatePopupMenu();
        AppendMenu(file, MF_STRING, 100, "Open");
        AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(file), "File");
    }
    // Destroying the bar also destroys the popups attached to it. One that was never attached,
    // such as the stray ones in the tests, has to be destroyed separately.
    void TearDown() override { DestroyMenu(bar); }
    // Fills in the arguments the tests seldom vary. The request is taken by value, so a test can
    // write it in place and nothing the handler puts into it comes back.
    VLONG Call(WORD op, VelkMenuRequest r, HMENU before = nullptr, WORD mustBeZero = 0, FARPROC ins = nullptr,
               FARPROC rem = nullptr) {
        return VELKDEFAULTMENUMESSAGEHANDLER(nullptr, mustBeZero, op, &r, nullptr, bar, before, ins, rem, 0, 0);
    }
    std::string Title(HMENU m, int pos) {
        char b[64] = {};
        GetMenuString(m, static_cast<UINT>(pos), b, sizeof b, MF_BYPOSITION);
        return b;
    }
    HMENU bar{}, file{};
};

inline WORD g_lastKind;
inline uintptr_t g_lastId;
// The two procedures return different values, 0x55 and 0x66, so the result shows which of them was
// called.
WORD insertProc(WORD kind, LPSTR, uintptr_t id) {
    g_lastKind = kind;
    g_lastId = id;
    return 0x55;
}
WORD removeProc(WORD kind, uintptr_t id) {
    g_lastKind = kind;
    g_lastId = id;
    return 0x66;
}

TEST_F(MenuBar, InsertPopupsItemsAndSeparators) {
    char edit[] = "Edit", view[] = "View", undo[] = "Undo";
    VLONG e = Call(VMO_INSERT, {VMK_POPUP, 0, edit, nullptr});
    ASSERT_NE(e, 0);
    // For a popup the result is the handle of the new menu, which later requests use as their
    // target or as the place to insert before.
    HMENU editMenu = reinterpret_cast<HMENU>(e);
    EXPECT_EQ(GetSubMenu(bar, 1), editMenu);
    EXPECT_EQ(Title(bar, 1), "Edit");
    // Before a popup of the bar; before one that is not in the bar: nothing, 0.
    VLONG v = Call(VMO_INSERT, {VMK_POPUP, 0, view, nullptr}, editMenu);
    // View takes index 1 and pushes Edit to index 2.
    EXPECT_EQ(GetSubMenu(bar, 1), reinterpret_cast<HMENU>(v));
    HMENU stray = CreatePopupMenu();
    EXPECT_EQ(Call(VMO_INSERT, {VMK_POPUP, 0, view, nullptr}, stray), 0);
    // Here the request also brings a popup of the caller's own. A refused insertion must not
    // destroy it.
    EXPECT_EQ(Call(VMO_INSERT, {VMK_POPUP, reinterpret_cast<uintptr_t>(stray), view, nullptr}, stray), 0);
    EXPECT_TRUE(IsMenu(stray));  // the caller's popup is left alone
    DestroyMenu(stray);
    EXPECT_EQ(GetMenuItemCount(bar), 3);
    // Items, separators and inner popups go at the end of the request's menu.
    EXPECT_NE(Call(VMO_INSERT, {VMK_STRING, 200, undo, editMenu}), 0);
    EXPECT_NE(Call(VMO_INSERT, {VMK_SEPARATOR, 0, nullptr, editMenu}), 0);
    VLONG inner = Call(VMO_INSERT, {VMK_INNERPOPUP, 0, view, editMenu});
    ASSERT_NE(inner, 0);
    // One string, one separator and one inner popup, in the order of the calls.
    EXPECT_EQ(GetMenuItemCount(editMenu), 3);
    EXPECT_EQ(GetMenuItemID(editMenu, 0), 200u);
    EXPECT_EQ(GetMenuState(editMenu, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(GetSubMenu(editMenu, 2), reinterpret_cast<HMENU>(inner));
    // Item state by command reaches items in popups; a missing item gives 0.
    EXPECT_EQ(Call(VMO_DISABLE, {0, 200, nullptr, nullptr}), 1);
    // The item is two levels down, but a search by command starting at the bar finds it.
    EXPECT_EQ(GetMenuState(bar, 200, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(Call(VMO_ENABLE, {0, 200, nullptr, nullptr}), 1);
    EXPECT_EQ(GetMenuState(bar, 200, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_EQ(Call(VMO_CHECK, {0, 100, nullptr, nullptr}), 1);
    EXPECT_EQ(GetMenuState(bar, 100, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(Call(VMO_UNCHECK, {0, 100, nullptr, nullptr}), 1);
    EXPECT_EQ(Call(VMO_CHECK, {0, 999, nullptr, nullptr}), 0);
    char renamed[] = "Undo typing";
    EXPECT_NE(Call(VMO_SETTEXT, {0, 200, renamed, nullptr}), 0);
    char b[32] = {};
    GetMenuString(bar, 200, b, sizeof b, MF_BYCOMMAND);
    EXPECT_STREQ(b, "Undo typing");
}

// Covers removal, kinds that only the host can treat, and requests that must leave the menus as
// they are.
TEST_F(MenuBar, RemoveOtherKindsAndRefusals) {
    char edit[] = "Edit";
    HMENU editMenu = reinterpret_cast<HMENU>(Call(VMO_INSERT, {VMK_POPUP, 0, edit, nullptr}));
    HMENU stray = CreatePopupMenu();
    // A popup that is not in the bar is not removed, and the count stays at File and Edit.
    EXPECT_EQ(Call(VMO_REMOVE, {VMK_POPUP, reinterpret_cast<uintptr_t>(stray), nullptr, nullptr}), 0);
    EXPECT_EQ(GetMenuItemCount(bar), 2);
    DestroyMenu(stray);
    EXPECT_EQ(Call(VMO_REMOVE, {VMK_POPUP, reinterpret_cast<uintptr_t>(editMenu), nullptr, nullptr}), 1);
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_EQ(Title(bar, 0), "File");
    // Kinds the framework does not know go to the host's procedures; none given: 0.
    char t[] = "x";
    EXPECT_EQ(Call(VMO_INSERT, {0x200, 7, t, nullptr}), 0);
    EXPECT_EQ(Call(VMO_REMOVE, {0x200, 7, nullptr, nullptr}), 0);
    // With procedures given, their return value becomes the result, and they get the kind and id
    // of the request unchanged.
    EXPECT_EQ(Call(VMO_INSERT, {0x200, 7, t, nullptr}, nullptr, 0, WIN_PROC(insertProc), WIN_PROC(removeProc)), 0x55);
    EXPECT_EQ(g_lastKind, 0x200);
    EXPECT_EQ(g_lastId, 7u);
    EXPECT_EQ(Call(VMO_REMOVE, {0x201, 8, nullptr, nullptr}, nullptr, 0, WIN_PROC(insertProc), WIN_PROC(removeProc)),
              0x66);
    EXPECT_EQ(g_lastKind, 0x201);
    // Operation 8, operation 0 and a nonzero first word do nothing.
    EXPECT_EQ(Call(8, {VMK_STRING, 300, t, file}), 0);
    EXPECT_EQ(Call(0, {VMK_STRING, 300, t, file}), 0);
    EXPECT_EQ(Call(VMO_INSERT, {VMK_STRING, 300, t, file}, nullptr, 1), 0);
    // The three refused requests were otherwise valid insertions into File, so its single item
    // proves that none went through.
    EXPECT_EQ(GetMenuItemCount(file), 1);
}

}  // namespace
