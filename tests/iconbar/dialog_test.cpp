// The configuration dialogs, answered by scripts as a person would.
#include <cstring>

#include "dialogs.h"
#include "fixture.h"
#include "resources.h"
#include "win/screen.h"

namespace vimbo::test {
namespace {

// Runs the modal configuration dialogs with no user present. A hook set before the dialog opens
// receives the dialog window and its template name, and a script or a lambda then types, clicks
// and drags in it. One dialog can open another, so hooks for nested dialogs first look at the
// name; it is compared as a pointer, not as text. The hook has to end the dialog with OK or
// Cancel, or the modal call would not return. Afterwards the tests check what reached the bar, its
// set and the set files.
bool isTemplate(LPCSTR name, LPCSTR which) { return name == which; }

// The dialog manager of an open DLG_VIMBO.
DialogBarManager* dialogManager(HWND dialog) {
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32] = {};
        GetClassName(c, cls, sizeof cls);
        // The class is checked before IconBar::Of is asked, since a button or a list has no bar
        // record. Any bar will do, as the preview and the palette belong to the same manager. The
        // cast holds only for bars inside this dialog, not for those of the host.
        if (strcmp(cls, "qvVimboBar") == 0)
            if (IconBar* b = IconBar::Of(c)) return static_cast<DialogBarManager*>(b->manager);
    }
    // A dialog without bars gives null, so callers have to be sure they were handed DLG_VIMBO.
    return nullptr;
}

std::vector<std::string> comboItems(HWND dialog, int id) {
    std::vector<std::string> out;
    LRESULT n = SendDlgItemMessage(dialog, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        // CB_GETLBTEXT takes no buffer size, so an entry must fit in 63 characters and the closing
        // zero.
        char text[64] = {};
        SendDlgItemMessage(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        out.push_back(text);
    }
    return out;
}

// Adds to the base fixture an empty sets directory, the sample icons and a hook that answers each
// message box with Yes and keeps its text in boxes_.
class VimboDialogs : public VimboTest {
protected:
    void SetUp() override {
        VimboTest::SetUp();
        mkdir(OnC("sets").c_str(), 0755);
        ASSERT_TRUE(LoadSample());
        WinSetMessageBoxHook([this](HWND, LPCSTR text, LPCSTR, UINT) {
            boxes_.push_back(text);
            return IDYES;
        });
    }
    void TearDown() override {
        // The message box hook holds this fixture and dialog hooks may hold a test's locals, so
        // neither may outlive the test.
        WinSetDialogHook(nullptr);
        WinSetMessageBoxHook(nullptr);
        VimboTest::TearDown();
    }
    // The list is made on the first call and given its directory just then. Tests write the set
    // files they need before that call.
    SetList* Sets() {
        if (!manager_->setList) {
            manager_->setList = SetList::Make(manager_, 0);
            manager_->setList->SetDirectory("c:\\sets");
        }
        return manager_->setList;
    }
    // A configurable bar showing the set (none: no set) of the list.
    IconBar* Target(const char* description, std::vector<WORD> commands = {101, 102}) {
        IconBar* bar = MakeBar(ICBP_TOP, commands);
        if (description) GiveSet(bar, Sets()->FindDescription(description));
        // RunConfigure is given only the manager, so this is how it learns which bar to work on.
        manager_->currentBar = bar;
        return bar;
    }
    // Drags the palette's first icon to the end of the preview.
    static void DragToPreview(DialogBarManager* dm) {
        BarSlot* s = dm->palette->first;
        RECT r = s->Rect();
        RECT c;
        GetClientRect(dm->preview->hwnd, &c);
        // Four pixels above the preview's lower edge is below its last icon, so the dragged one is
        // appended.
        POINT drop{c.right / 2, c.bottom - 4};
        // All three mouse messages go to the palette, where the drag begins, so the drop point is
        // expressed in the palette's coordinates even though it lies outside that window.
        MapWindowPoints(dm->preview->hwnd, dm->palette->hwnd, &drop, 1);
        // The messages are only posted; nothing is dragged until the caller pumps the dialog.
        WinPostMouse(dm->palette->hwnd, WM_LBUTTONDOWN, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        WinPostMouse(dm->palette->hwnd, WM_MOUSEMOVE, drop.x, drop.y);
        WinPostMouse(dm->palette->hwnd, WM_LBUTTONUP, drop.x, drop.y);
    }
    using VimboTest::Pump;
    static void Repaint(HWND dialog) {
        InvalidateRect(dialog, nullptr, TRUE);
        // The controls are invalidated one by one as well, so that they too are drawn afresh
        // before a picture is taken.
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) InvalidateRect(c, nullptr, TRUE);
        Pump(dialog);
    }
    static void Pump(HWND dialog) {
        MSG msg;
        // The limit of 1000 keeps a dialog that goes on posting from hanging the test.
        // IsDialogMessage sees each message first, and one it has handled must not be dispatched
        // again.
        for (int i = 0; i < 1000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
            if (!IsDialogMessage(dialog, &msg)) DispatchMessage(&msg);
        UpdateWindow(dialog);
    }

    std::vector<std::string> boxes_;
};

TEST(VimboSaveSetNames, FileNames) {
    struct Case {
        const char *set, *file, *expect;
    } cases[] = {
        {"Work Icons 2", "", "workicon.vmb"},
        {"Abc", "", "abc.vmb"},
        {"x", "A.B.C", "a.vmb"},
        {"x", "c:\\dir\\My File.txt", "myfile.vmb"},
        {"x", "d:NEW", "new.vmb"},
        {"x", "*", ""},
        {"x", "a?.vmb", ""},
        {"", "", ""},
        {"!!", "", ""},
    };
    // Without a file name the set's name is used: lower case, no spaces, cut to eight characters,
    // so "Work Icons 2" becomes workicons2 and then workicon. A given name first loses its drive,
    // directory and everything from the first dot, so A.B.C leaves a. A wildcard, or nothing
    // usable, gives an empty string.
    for (const Case& c : cases) EXPECT_EQ(SaveSetFileName(c.set, c.file), c.expect) << c.set << " / " << c.file;
}

TEST_F(VimboDialogs, SaveSetNamesAFileAndRefusesAWildcard) {
    SetList* list = Sets();
    IconBar* bar = Target(nullptr);
    // Each inner list serves one dialog, in the order they open, so the three RunSaveSet calls
    // below use one apiece.
    WinSetDialogHook(WinDialogScript({
        {{WDA_SETTEXT, kIdSetName, "Work Icons 2", 0}, {WDA_CLICK, IDOK, nullptr, 0}},
        {{WDA_SETTEXT, kIdSetName, "Other", 0}, {WDA_SETTEXT, kIdFileName, "*", 0}, {WDA_CLICK, IDOK, nullptr, 0},
         {WDA_CLICK, IDCANCEL, nullptr, 0}},
        {{WDA_SETTEXT, kIdSetName, "Dotted", 0}, {WDA_SETTEXT, kIdFileName, "A.B.C", 0}, {WDA_CLICK, IDOK, nullptr, 0}},
    }));
    EXPECT_EQ(RunSaveSet(bar, host_), 1);
    EXPECT_EQ(ReadFile("sets/workicon.vmb"), SetFile("Work Icons 2", {101, 102}));
    ASSERT_TRUE(list->current);
    EXPECT_STREQ(list->current->description, "Work Icons 2");
    // A modal dialog disables its owner, which must be usable again once the dialog has closed.
    EXPECT_TRUE(IsWindowEnabled(host_));
    EXPECT_EQ(RunSaveSet(bar, host_), 0);  // stays open on the refused name, then Cancel
    // The refused name left no half-made set in the list.
    EXPECT_EQ(Descriptions(list).size(), 1u);
    EXPECT_EQ(RunSaveSet(bar, host_), 1);
    EXPECT_EQ(ReadFile("sets/a.vmb"), SetFile("Dotted", {101, 102}));
    bar->options |= kOptNoAutosave;
}

TEST_F(VimboDialogs, LeavingABarWithoutSetSavesItAsANewSet) {
    SetList* list = Sets();
    IconBar* bar = Target(nullptr, {103, 104});
    WinSetDialogHook(WinDialogScript({{{WDA_SETTEXT, kIdSetName, "Leaving", 0}, {WDA_CLICK, IDOK, nullptr, 0}}}));
    // The bar has no set, so a message box asks whether to save. Yes opens the save dialog, where
    // the script gives only a description; the file name leaving.vmb is derived from it.
    SaveBeforeLeaving(bar);  // the question is answered Yes
    ASSERT_EQ(boxes_.size(), 1u);
    ASSERT_TRUE(bar->set);
    EXPECT_EQ(bar->set, list->FindDescription("Leaving"));
    EXPECT_EQ(SlotIds(bar), (std::vector<WORD>{103, 104}));
    EXPECT_EQ(ReadFile("sets/leaving.vmb"), SetFile("Leaving", {103, 104}));
    EXPECT_FALSE(bar->options & kOptNoAutosave);
}

TEST_F(VimboDialogs, SaveSetStaysOpenOnADescriptionInUse) {
    WriteFile("sets/alpha.vmb", SetFile("Alpha", {103}));
    Sets();
    IconBar* bar = Target(nullptr);
    // OK is refused and the dialog stays open, so the script needs the Cancel to end it.
    WinSetDialogHook(WinDialogScript({{{WDA_SETTEXT, kIdSetName, "Alpha", 0}, {WDA_SETTEXT, kIdFileName, "b.vmb", 0},
                                       {WDA_CLICK, IDOK, nullptr, 0}, {WDA_CLICK, IDCANCEL, nullptr, 0}}}));
    EXPECT_EQ(RunSaveSet(bar, host_), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "'Alpha' is already used as a description. Please use a different description.");
    // The description is checked before the file is written, so nothing is left on disk even
    // though the file name was free.
    EXPECT_TRUE(ReadFile("sets/b.vmb").empty());
    bar->options |= kOptNoAutosave;
}

TEST_F(VimboDialogs, DraggedIconReachesTheBarOnlyOnOk) {
    WriteFile("sets/work.vmb", SetFile("Work", {101, 102}));
    Sets();
    IconBar* bar = Target("Work");
    // Cancel comes first on the same bar. The second pass would start from three icons if the
    // cancelled drag had leaked through.
    for (int answer : {IDCANCEL, IDOK}) {
        WinSetDialogHook([answer](HWND dialog, LPCSTR name) {
            if (!isTemplate(name, DLG_VIMBO)) return;
            DialogBarManager* dm = dialogManager(dialog);
            ASSERT_TRUE(dm);
            DragToPreview(dm);
            Pump(dialog);
            // The drag edits the preview, a separate bar, and an icon may appear in it twice.
            EXPECT_EQ(SlotIds(dm->preview), (std::vector<WORD>{101, 102, 101}));
            EXPECT_TRUE(dm->flags & kDlgChanged);
            WinDlgClick(dialog, answer);
        });
        EXPECT_EQ(RunConfigure(manager_), answer == IDOK ? 1 : 0);
        EXPECT_EQ(SlotIds(bar), answer == IDOK ? (std::vector<WORD>{101, 102, 101}) : (std::vector<WORD>{101, 102}));
    }
    // OK changes the bar and marks its set as modified, but writing the file is left to a later
    // Save.
    EXPECT_TRUE(bar->set->Modified());
    EXPECT_EQ(ReadFile("sets/work.vmb"), SetFile("Work", {101, 102}));  // saved only when the set is
    EXPECT_EQ(bar->set->Save(bar, false), kSaveDone);
    EXPECT_EQ(ReadFile("sets/work.vmb"), SetFile("Work", {101, 102, 101}));
}

TEST_F(VimboDialogs, FloatingIsOfferedOnlyToABarThatMayFloat) {
    Sets();
    IconBar* bar = Target(nullptr);
    bar->options |= kOptNoAutosave;
    std::vector<std::string> offered;
    WinSetDialogHook([&](HWND dialog, LPCSTR name) {
        if (!isTemplate(name, DLG_VIMBO)) return;
        offered = comboItems(dialog, kIdPosition);
        // Counts the configuration dialogs open at this moment; it must be back at 0 once
        // RunConfigure returns.
        EXPECT_EQ(OpenIconDialogs(), 1);
        // The index counts from 0, so Top is entry 2 when Floating is listed and entry 1 when it
        // is not. An index alone therefore does not tell the position.
        EXPECT_EQ(SendDlgItemMessage(dialog, kIdPosition, CB_GETCURSEL, 0, 0),
                  offered.size() == 5 ? 2 : 1);  // Top
        WinDlgClick(dialog, IDCANCEL);
    });
    RunConfigure(manager_);
    EXPECT_EQ(offered, (std::vector<std::string>{"Floating", "Left", "Top", "Right", "Bottom"}));
    EXPECT_EQ(OpenIconDialogs(), 0);
    bar->options &= static_cast<WORD>(~kOptCanFloat);
    RunConfigure(manager_);
    EXPECT_EQ(offered, (std::vector<std::string>{"Left", "Top", "Right", "Bottom"}));
    // Floating chosen and OK: the bar floats at its stored rectangle
    bar->options |= kOptCanFloat;
    bar->stored[0] = 50, bar->stored[1] = 60, bar->stored[2] = 150, bar->stored[3] = 100;
    WinSetDialogHook(WinDialogScript({{{WDA_SELECT, kIdPosition, "Floating", 0}, {WDA_CLICK, IDOK, nullptr, 0}}}));
    EXPECT_EQ(RunConfigure(manager_), 1);
    EXPECT_TRUE(bar->Floating());
    RECT w;
    GetWindowRect(bar->hwnd, &w);
    EXPECT_EQ(w.left, 50);
    EXPECT_EQ(w.top, 60);
}

TEST_F(VimboDialogs, DeletingTheShownSetSelectsTheEntryAtItsPlace) {
    WriteFile("sets/a.vmb", SetFile("A", {101}));
    WriteFile("sets/b.vmb", SetFile("B", {102}));
    WriteFile("sets/c.vmb", SetFile("C", {103}));
    Sets();
    IconBar* bar = Target("B");
    std::string selected;
    WinSetDialogHook([&](HWND dialog, LPCSTR name) {
        if (isTemplate(name, DLG_VIMBO)) {
            // The click opens the delete dialog, and this same hook is entered again for it while
            // the outer call is still running. The deletion is done by the time Pump returns.
            WinDlgClick(dialog, kIdDeleteSet);
            Pump(dialog);
            char text[32] = {};
            GetDlgItemText(dialog, kIdSets, text, sizeof text);
            selected = text;
            DialogBarManager* dm = dialogManager(dialog);
            EXPECT_EQ(SlotIds(dm->preview), (std::vector<WORD>{103}));
            EXPECT_EQ(comboItems(dialog, kIdSets), (std::vector<std::string>{"A", "C"}));
            WinDlgClick(dialog, IDOK);
        } else if (isTemplate(name, DLG_DELETESET)) {
            // A start of -1 searches the whole list. LB_SETSEL then takes the found index in its
            // last argument, with TRUE before it to select.
            LRESULT i = SendDlgItemMessage(dialog, kIdSets, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>("B"));
            SendDlgItemMessage(dialog, kIdSets, LB_SETSEL, TRUE, i);
            WinDlgClick(dialog, IDOK);
        }
    });
    EXPECT_EQ(RunConfigure(manager_), 1);
    // B stood at index 1 of A, B, C. With B gone that index holds C, and OK gives the bar C's set
    // and icons.
    EXPECT_EQ(selected, "C");
    EXPECT_TRUE(ReadFile("sets/b.vmb").empty());
    ASSERT_TRUE(bar->set);
    EXPECT_STREQ(bar->set->description, "C");
    EXPECT_EQ(SlotIds(bar), (std::vector<WORD>{103}));
}

TEST_F(VimboDialogs, IconSizeChoices) {
    Sets();
    IconBar* bar = Target(nullptr);
    bar->options |= kOptNoAutosave;
    // The manager is made directly, without a configuration dialog around it. The test owns it,
    // and deletes it before RunConfigure is called.
    DialogBarManager* dm = DialogBarManager::Make(host_, manager_);
    struct Case {
        WORD hostCode;
        int checked;
        BYTE preview;
    } cases[] = {{1, kIdSmall, 1}, {2, kIdSmall, 2}, {3, kIdLarge, 3}, {4, kIdLargeText, 4},
                 {5, kIdLargeText, 5}, {6, kIdLargeText, 5}, {0, kIdSmall, 2}};
    // Up to a height of 420 pixels the small and large-text choices give codes 1 and 4 instead of
    // 2 and 5; Large gives 3 on both.
    bool low = GetSystemMetrics(SM_CYFULLSCREEN) <= 420;
    for (const Case& c : cases) {
        iconSize_ = c.hostCode;
        int checked = 0;
        BYTE preview = 0;
        WinSetDialogHook([&](HWND dialog, LPCSTR) {
            for (int id : {kIdSmall, kIdLarge, kIdLargeText})
                if (IsDlgButtonChecked(dialog, id)) checked = id;
            preview = dm->previewCode;
            WinDlgClick(dialog, IDOK);
        });
        int result = DialogBoxParam(GetModuleHandle(nullptr), DLG_ICONSIZE, host_, IconSizeProc,
                                    reinterpret_cast<LPARAM>(dm));
        EXPECT_EQ(checked, c.checked) << c.hostCode;
        EXPECT_EQ(preview, c.preview) << c.hostCode;
        // OK returns the code of the checked button on this screen, not the host's own code: on a
        // high screen a host code of 1 comes back as 2.
        EXPECT_EQ(result, IconSizeCode(static_cast<UINT>(c.checked))) << c.hostCode;
    }
    EXPECT_EQ(IconSizeCode(kIdLarge), 3);
    EXPECT_EQ(IconSizeCode(kIdSmall), low ? 1 : 2);
    EXPECT_EQ(IconSizeCode(kIdLargeText), low ? 4 : 5);
    // Cancel gives 0; a click on Large previews 3
    BYTE previewed = 0;
    WinSetDialogHook(WinDialogScript({{{WDA_CLICK, kIdLarge, nullptr, 0}, {WDA_CLICK, IDCANCEL, nullptr, 0}}}));
    EXPECT_EQ(DialogBoxParam(GetModuleHandle(nullptr), DLG_ICONSIZE, host_, IconSizeProc, reinterpret_cast<LPARAM>(dm)),
              0);
    // The click alone sets the preview code, and Cancel does not undo it; only the returned 0
    // tells the caller to drop the choice.
    previewed = dm->previewCode;
    EXPECT_EQ(previewed, 3);
    delete dm;

    // from the configuration dialog: a new code goes to the host and the cells change
    iconSize_ = 2;
    WinSetDialogHook([](HWND dialog, LPCSTR name) {
        if (isTemplate(name, DLG_VIMBO)) {
            WinDlgClick(dialog, kIdIconSize);
            Pump(dialog);
            EXPECT_TRUE(dialogManager(dialog)->flags & kDlgSizeChanged);
            WinDlgClick(dialog, IDOK);
        } else if (isTemplate(name, DLG_ICONSIZE)) {
            WinRunDialogSteps(dialog, {{WDA_CLICK, kIdLarge, nullptr, 0}, {WDA_CLICK, IDOK, nullptr, 0}});
        }
    });
    EXPECT_EQ(RunConfigure(manager_), 1);
    EXPECT_EQ(sizesSet_, (std::vector<int>{3}));
    EXPECT_EQ(manager_->catalogue->CellWidth(), 40);
}

TEST_F(VimboDialogs, Pictures) {
    std::string dir = PictureDir();
    WriteFile("icons/tool.bmp", MakeBmp(24));
    // The directory is set before the user's icon is added from a file in it.
    CopyField(manager_->catalogue->bitmapDir, kPathField, "c:\\icons");
    manager_->catalogue->AddUserForFile("c:\\icons\\tool.bmp", "tool", "A tool of the user");
    WriteFile("sets/work.vmb", SetFile("Work", {101, 102, 0, 103}));
    WriteFile("sets/mail.vmb", SetFile("Mail", {104, 105}));
    Sets();
    IconBar* bar = Target("Work");
    Pump();
    EXPECT_TRUE(WinSaveWindowPNG(host_, (dir + "/configure_before.png").c_str()));
    WinSetDialogHook([&](HWND dialog, LPCSTR name) {
        if (isTemplate(name, DLG_VIMBO)) {
            DialogBarManager* dm = dialogManager(dialog);
            DragToPreview(dm);
            Pump(dialog);
            Repaint(dialog);
            EXPECT_TRUE(WinSaveWindowPNG(dialog, (dir + "/dlg_vimbo.png").c_str()));
            EXPECT_TRUE(WinSaveScreenPNG((dir + "/dlg_vimbo_screen.png").c_str()));
            WinDlgClick(dialog, kIdIconSize);
            Pump(dialog);
            WinDlgClick(dialog, IDOK);
        } else if (isTemplate(name, DLG_ICONSIZE)) {
            WinDlgClick(dialog, kIdLargeText);
            Pump(dialog);
            Repaint(dialog);
            EXPECT_TRUE(WinSaveWindowPNG(dialog, (dir + "/dlg_iconsize.png").c_str()));
            // Cancelling the size leaves the dragged icon as the only change that the outer OK
            // carries to the bar.
            WinDlgClick(dialog, IDCANCEL);
        }
    });
    EXPECT_EQ(RunConfigure(manager_), 1);
    Pump();
    EXPECT_TRUE(WinSaveWindowPNG(host_, (dir + "/configure_after.png").c_str()));
    bar->options |= kOptNoAutosave;
}

}  // namespace
}  // namespace vimbo::test
