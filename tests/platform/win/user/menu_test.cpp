/*
 * Builds menus by call and from a resource template, answers popups through a hook, and passes
 * data through the clipboard, all in windows whose procedure logs what they receive. Tests that
 * check messages clear the shared log just before the call of interest, so messages() lists
 * exactly what that call caused, in order. A call that may post is followed by pump() before the
 * log is read.
 */
#include <cstring>

#include "fixture.h"

namespace {
using namespace usertest;
using Menus = UserTest;

// A flat list read depth first: the items after an MF_POPUP entry belong to it until one carries
// MF_END. "Out" ends Zoom, "Normal" ends View and "Help" ends the bar, which gives View four
// entries and the bar two.
const WinMenuItem kTemplate[] = {
    {MF_POPUP, 0, "&View"},
    {MF_STRING, 16001, "Draft"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_POPUP, 0, "&Zoom"},
    {MF_STRING, 16039, "In"},
    {MF_STRING | MF_END, 16040, "Out"},
    {MF_STRING | MF_CHECKED | MF_END, 16002, "Normal"},
    {MF_STRING | MF_END, 100, "&Help"},
};
const WinResource kResources[] = {{RT_MENU, MAKEINTRESOURCE(1), kTemplate, sizeof kTemplate}};
// The name given here is the one GetModuleHandle is asked for in LoadedFromTemplate.
WIN_MODULE(kMenuModule, "WINUTEST", WIN_NONE, WIN_NONE, kResources, nullptr, nullptr);

TEST_F(Menus, BuildCheckEnableAndState) {
    HMENU popup = CreatePopupMenu();
    EXPECT_TRUE(AppendMenu(popup, MF_STRING, 16129, "Display..."));
    EXPECT_TRUE(AppendMenu(popup, MF_STRING, 16131, "Clipboard..."));
    // By command, the new item goes in front of the one named. With the separator then put at
    // position 0, the order is separator, 16129, 16130, 16131.
    EXPECT_TRUE(InsertMenu(popup, 16131, MF_BYCOMMAND | MF_STRING, 16130, "Print..."));
    EXPECT_TRUE(InsertMenu(popup, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));
    ASSERT_EQ(GetMenuItemCount(popup), 4);
    EXPECT_EQ(GetMenuItemID(popup, 2), 16130u);
    char text[32];
    // The result is the text length without its terminating null.
    EXPECT_EQ(GetMenuString(popup, 16130, text, sizeof text, MF_BYCOMMAND), 8);
    EXPECT_STREQ(text, "Print...");
    EXPECT_EQ(GetMenuState(popup, 0, MF_BYPOSITION), static_cast<UINT>(MF_SEPARATOR));

    // CheckMenuItem and EnableMenuItem return the state before the change, so each expectation
    // names the previous setting, not the one just asked for.
    EXPECT_EQ(CheckMenuItem(popup, 16129, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(CheckMenuItem(popup, 16129, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(EnableMenuItem(popup, 2, MF_BYPOSITION | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(GetMenuState(popup, 16130, MF_BYCOMMAND), static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(CheckMenuItem(popup, 9999, MF_BYCOMMAND), -1);
    EXPECT_EQ(GetMenuState(popup, 9999, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_TRUE(ModifyMenu(popup, 16131, MF_BYCOMMAND | MF_STRING, 16132, "Copy"));
    EXPECT_EQ(GetMenuItemID(popup, 3), 16132u);
    EXPECT_TRUE(DeleteMenu(popup, 0, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(popup), 3);

    HMENU bar = CreateMenu();
    AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(popup), "&Options");
    // For a popup entry the high byte holds the number of items below it and the low byte its
    // flags: three items give 0x300.
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION), (3u << 8) | MF_POPUP);
    // 0 means found and previously unchecked; an id found nowhere would give -1.
    EXPECT_EQ(CheckMenuItem(bar, 16132, MF_BYCOMMAND | MF_CHECKED), 0);  // found in the sub-menu
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(popup));  // destroyed with its parent
}

TEST_F(Menus, LoadedFromTemplate) {
    HMENU m = LoadMenu(GetModuleHandle("WINUTEST"), MAKEINTRESOURCE(1));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(GetMenuItemCount(m), 2);
    HMENU view = GetSubMenu(m, 0);
    ASSERT_EQ(GetMenuItemCount(view), 4);
    EXPECT_EQ(GetMenuItemID(view, 0), 16001u);
    EXPECT_EQ(GetMenuState(view, 1, MF_BYPOSITION), static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(view, 2)), 2);
    EXPECT_EQ(GetMenuState(m, 16002, MF_BYCOMMAND), static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(GetMenuItemID(m, 1), 100u);
    EXPECT_EQ(LoadMenu(GetModuleHandle("WINUTEST"), MAKEINTRESOURCE(2)), nullptr);
    DestroyMenu(m);
}

TEST_F(Menus, TrackPopupMenuAnsweredByHook) {
    HWND h = make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    HMENU popup = CreatePopupMenu();
    AppendMenu(popup, MF_STRING, 10, "One");
    AppendMenu(popup, MF_STRING | MF_GRAYED, 11, "Two");
    UINT answer = 10;
    POINT at{};
    // Captures by reference, so it must be removed before the test returns; the UserTest fixture
    // does not do that.
    WinSetTrackPopupMenuHook([&](HMENU, UINT, int x, int y, HWND) {
        at = POINT{x, y};
        return answer;
    });
    // Lets messages left from creating and showing the window pass, so they cannot mix with those
    // of the menu.
    pump();
    log().clear();
    EXPECT_TRUE(TrackPopupMenu(popup, TPM_RIGHTBUTTON, 30, 40, 0, h, nullptr));
    pump();
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_INITMENUPOPUP, WM_COMMAND}));
    EXPECT_EQ(log().back().wParam, 10u);
    EXPECT_EQ(at.x, 30);
    answer = 11;  // grayed: nothing happens
    log().clear();
    TrackPopupMenu(popup, 0, 0, 0, 0, h, nullptr);
    pump();
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_INITMENUPOPUP}));
    WinSetTrackPopupMenuHook(nullptr);
    log().clear();
    TrackPopupMenu(popup, 0, 0, 0, 0, h, nullptr);  // no hook: dismissed
    pump();
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_INITMENUPOPUP}));
    DestroyMenu(popup);
}

TEST_F(Menus, ClipboardOwnsHandlesAndRendersOnDemand) {
    HWND h = make(WS_POPUP, 0, 0, 10, 10);
    UINT rtf = RegisterClipboardFormat("Rich Text Format");
    EXPECT_GE(rtf, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat("rich text format"), rtf);
    char name[32];
    EXPECT_GT(GetClipboardFormatName(rtf, name, sizeof name), 0);
    EXPECT_STREQ(name, "Rich Text Format");

    // Without an open clipboard the call is refused and stores nothing.
    EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);  // not open
    ASSERT_TRUE(OpenClipboard(h));
    EXPECT_FALSE(OpenClipboard(h));
    ASSERT_TRUE(EmptyClipboard());
    // Counted after EmptyClipboard, so blocks left by earlier contents are already gone and the
    // comparison at the end covers just this test's own.
    size_t blocks = WinLiveMemoryBlocks();
    // Five letters and the terminating null.
    HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 6);
    strcpy(static_cast<char*>(GlobalLock(text)), "hello");
    GlobalUnlock(text);
    // On success the block belongs to the clipboard, so the test never frees it.
    EXPECT_EQ(SetClipboardData(CF_TEXT, text), text);
    SetClipboardData(rtf, nullptr);  // rendered when asked
    EXPECT_TRUE(CloseClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(rtf));
    EXPECT_EQ(GetClipboardOwner(), h);

    // Opened without a window this time, yet h stays the owner until the clipboard is emptied, so
    // requests for data still go to it.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Enumeration starts from 0 and follows the order in which the formats were set.
    EXPECT_EQ(EnumClipboardFormats(0), static_cast<UINT>(CF_TEXT));
    EXPECT_EQ(EnumClipboardFormats(CF_TEXT), rtf);
    EXPECT_STREQ(static_cast<char*>(GlobalLock(GetClipboardData(CF_TEXT))), "hello");
    GlobalUnlock(text);
    // Asking for rtf sends WM_RENDERFORMAT to h. RecordingProc just logs it and sets no data, so
    // the result is null.
    log().clear();
    // The owner answers WM_RENDERFORMAT by setting the data; here the test does it for it.
    EXPECT_EQ(GetClipboardData(rtf), nullptr);
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_RENDERFORMAT}));
    EmptyClipboard();  // frees the text block and tells the old owner
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_RENDERFORMAT, WM_DESTROYCLIPBOARD}));
    EXPECT_EQ(WinLiveMemoryBlocks(), blocks);
    EXPECT_EQ(CountClipboardFormats(), 0);
    CloseClipboard();
}

}  // namespace
