// The common dialogs through their defaults, a script and the caller's hooks.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "win/windows.h"

namespace {

// Calls PrintDlg, ChooseFont and the file dialogs without a person and checks what they write back
// into the caller's record. Where no dialog hook is set, a dialog answers by default; otherwise a
// test installs a script of steps or a lambda that inspects the open dialog window. The hook is
// shared by the whole process, so it must be set before the call it is meant for, and the fixture
// removes it after each test. Failed calls are told apart from cancelled ones by
// CommDlgExtendedError.
class CommonDialogs : public ::testing::Test {
protected:
    void SetUp() override { WinUseManualClock(10000, 0); }
    void TearDown() override {
        // Some hooks capture a test's locals by reference, so a hook left installed would reach
        // into a finished test when the next dialog opens.
        WinSetDialogHook(nullptr);
        WinUseRealClock();
    }
    // Returns one string of a DEVNAMES block: which 0 is the driver, 1 the device, anything else
    // the output port. The offsets count characters from the start of the block, and the string is
    // copied out before the block is unlocked.
    static std::string devNamesField(HGLOBAL g, int which) {
        auto* base = static_cast<const char*>(GlobalLock(g));
        DEVNAMES dn;
        memcpy(&dn, base, sizeof dn);
        WORD off = which == 0 ? dn.wDriverOffset : which == 1 ? dn.wDeviceOffset : dn.wOutputOffset;
        std::string s = base + off;
        GlobalUnlock(g);
        return s;
    }
};

TEST_F(CommonDialogs, PrintDefaultsScriptAndErrors) {
    PRINTDLG pd{};
    pd.lStructSize = sizeof pd;
    pd.Flags = PD_RETURNDEFAULT;
    ASSERT_TRUE(PrintDlg(&pd));
    ASSERT_TRUE(pd.hDevNames);
    EXPECT_EQ(devNamesField(pd.hDevNames, 0), "PSCRIPT");
    EXPECT_EQ(devNamesField(pd.hDevNames, 1), "PostScript Printer");
    EXPECT_EQ(devNamesField(pd.hDevNames, 2), "LPT1:");
    // The first call filled hDevNames, so the same record is now refused; that is why the handle
    // is freed only afterwards.
    EXPECT_FALSE(PrintDlg(&pd)) << "PD_RETURNDEFAULT wants empty handles";
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(PDERR_SETUPFAILURE));
    GlobalFree(pd.hDevNames);

    // Headless: the default answer is OK with what the record holds.
    PRINTDLG p2{};
    p2.lStructSize = sizeof p2;
    p2.nCopies = 2;
    p2.nFromPage = 1;
    p2.nToPage = 9;
    ASSERT_TRUE(PrintDlg(&p2));
    EXPECT_EQ(p2.nCopies, 2);
    // Page numbers in the record do not choose a page range by themselves; the flag appears
    // further down, once the script clicks rad3.
    EXPECT_FALSE(p2.Flags & PD_PAGENUMS);

    // The outer list holds one list of steps per dialog. Typing 4 into edt3 replaces the 2 already
    // there, giving 4 copies and not 24, and Enter closes the dialog as OK.
    WinSetDialogHook(WinDialogScript({{
        {WDA_CLICK, rad3, nullptr, 0},
        {WDA_SETTEXT, edt1, "3", 0},
        {WDA_SETTEXT, edt2, "5", 0},
        {WDA_TYPE, edt3, "4", 0},
        {WDA_KEY, 0, nullptr, VK_RETURN},
    }}));
    ASSERT_TRUE(PrintDlg(&p2));
    EXPECT_TRUE(p2.Flags & PD_PAGENUMS);
    EXPECT_EQ(p2.nFromPage, 3);
    EXPECT_EQ(p2.nToPage, 5);
    EXPECT_EQ(p2.nCopies, 4);

    WinSetDialogHook(WinDialogScript({{{WDA_KEY, 0, nullptr, VK_ESCAPE}}}));
    EXPECT_FALSE(PrintDlg(&p2));
    // Cancelling and failing both return FALSE; an extended error of 0 is what marks a cancel.
    EXPECT_EQ(CommDlgExtendedError(), 0u) << "cancelled, no error";
    p2.lStructSize = 10;
    EXPECT_FALSE(PrintDlg(&p2));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
    GlobalFree(p2.hDevNames);
}

UINT g_hookInits = 0;
// Holds the lParam of the latest WM_INITDIALOG. In the test below that is Setup's, so the
// comparison shows that the nested dialog also gets the caller's own PRINTDLG.
LPARAM g_hookRecord = 0;
// Serves as both the print and the setup hook. It acts on WM_INITDIALOG alone and returns FALSE
// for other messages, which leaves them to the dialog's own handling.
UINT CALLBACK PrintHook(HWND dlg, UINT msg, WPARAM, LPARAM l) {
    if (msg == WM_INITDIALOG) {
        ++g_hookInits;
        g_hookRecord = l;
        ShowWindow(GetDlgItem(dlg, psh15), SW_HIDE);
        return TRUE;
    }
    return FALSE;
}

TEST_F(CommonDialogs, PrintAndSetupHooksSeeTheRecord) {
    PRINTDLG pd{};
    pd.lStructSize = sizeof pd;
    pd.Flags = PD_ENABLEPRINTHOOK | PD_ENABLESETUPHOOK | PD_SHOWHELP;
    pd.lpfnPrintHook = PrintHook;
    pd.lpfnSetupHook = PrintHook;
    // Two lists for two dialogs: the click on psh1 opens Setup from within Print, the second list
    // closes Setup with Enter, and the first list's Enter then closes Print.
    WinSetDialogHook(WinDialogScript({{{WDA_CLICK, psh1, nullptr, 0}, {WDA_KEY, 0, nullptr, VK_RETURN}},
                                      {{WDA_KEY, 0, nullptr, VK_RETURN}}}));
    ASSERT_TRUE(PrintDlg(&pd));
    EXPECT_EQ(g_hookInits, 2u);  // Print, then Setup from its button
    EXPECT_EQ(g_hookRecord, reinterpret_cast<LPARAM>(&pd));
    GlobalFree(pd.hDevNames);
    pd.hInstance = nullptr;
    // A template has to be loaded from some instance, so asking for one with a null hInstance
    // fails before any dialog is of use.
    pd.Flags = PD_PRINTSETUP | PD_ENABLESETUPTEMPLATE;
    EXPECT_FALSE(PrintDlg(&pd));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_NOHINSTANCE));
}

TEST_F(CommonDialogs, FontFromLogFontDefaultAndScript) {
    LOGFONT lf{};
    lf.lfHeight = -16;  // 12 points at 96 pixels an inch
    lf.lfWeight = FW_BOLD;
    strcpy(lf.lfFaceName, "Arial");
    CHOOSEFONT cf{};
    cf.lStructSize = sizeof cf;
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
    ASSERT_TRUE(ChooseFont(&cf));
    // iPointSize counts tenths of a point: 16 pixels * 72 / 96 = 12 points, so 120.
    EXPECT_EQ(cf.iPointSize, 120);
    EXPECT_STREQ(lf.lfFaceName, "Arial");
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_EQ(lf.lfHeight, -16);
    // Nine points are 9 * 96 / 72 = 12 pixels, hence the height of -12 below. The Italic style is
    // not bold, so choosing it also takes the weight from FW_BOLD back to FW_NORMAL.
    WinSetDialogHook(WinDialogScript({{{WDA_SETTEXT, cmb3, "9", 0}, {WDA_SELECT, cmb2, "Italic", 0}, {WDA_CLICK, IDOK, nullptr, 0}}}));
    ASSERT_TRUE(ChooseFont(&cf));
    EXPECT_EQ(cf.iPointSize, 90);
    EXPECT_EQ(lf.lfWeight, FW_NORMAL);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(lf.lfHeight, -12);
    // CF_INITTOLOGFONTSTRUCT is still set, so there must be a LOGFONT to start from.
    cf.lpLogFont = nullptr;
    EXPECT_FALSE(ChooseFont(&cf));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
}

TEST_F(CommonDialogs, SaveAsAsADirectoryChooserAndBounds) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(testing::TempDir()) / "cdlgdir";
    fs::create_directories(dir);
    char file[256] = "";
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    // The filter list ends with two zero bytes: the one written here and the one the compiler adds
    // to the literal.
    ofn.lpstrFilter = "Original Format\0*.*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    std::string initial = dir.string();
    ofn.lpstrInitialDir = initial.c_str();
    ofn.lpstrTitle = "Choose Directory";
    ofn.Flags = OFN_HIDEREADONLY | OFN_NOVALIDATE | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
    WinSetDialogHook(WinDialogScript({{{WDA_TYPE, edt1, "out.txt", 0}, {WDA_KEY, 0, nullptr, VK_RETURN}}}));
    ASSERT_TRUE(GetSaveFileName(&ofn));
    EXPECT_EQ(std::string(file), (dir / "out.txt").string());
    // Both offsets index into the returned path. For /tmp/cdlgdir/out.txt the name starts at 13
    // and the extension, past its dot, at 17.
    EXPECT_STREQ(file + ofn.nFileOffset, "out.txt");
    EXPECT_STREQ(file + ofn.nFileExtension, "txt");
    // Headless default: the initial directory itself.
    file[0] = 0;
    ASSERT_TRUE(GetOpenFileName(&ofn));
    EXPECT_EQ(std::string(file), initial);
    // A buffer too small is refused, with the size needed in its first word.
    char tiny[8] = "";
    ofn.lpstrFile = tiny;
    ofn.nMaxFile = sizeof tiny;
    EXPECT_FALSE(GetOpenFileName(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
    WORD need;
    memcpy(&need, tiny, sizeof need);
    // The count includes the terminating zero: a directory of 12 characters needs 13. The word is
    // copied out with memcpy because a char array need not be aligned for a WORD.
    EXPECT_EQ(need, initial.size() + 1);
    fs::remove_all(dir);
}

// The Open dialog shows the directory as Linux spells it, and a path too long for its static
// with its root, "..." and the last directories that fit.
TEST_F(CommonDialogs, OpenShowsTheDirectorysRealCaseAndCutsALongPathWithAnEllipsis) {
    namespace fs = std::filesystem;
    fs::path base = fs::path(testing::TempDir()) / "CdlgCase";
    fs::path shortDir = base / "Mixed";
    fs::path longDir = base / "A_Rather_Long_Directory_Name" / "Another_Long_Level" / "Reports";
    fs::create_directories(shortDir);
    fs::create_directories(longDir);
    char file[256] = "";
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    std::string shown, picture = "pictures/commdlg_open_long.png";
    fs::create_directories("pictures");
    // Runs while the dialog is open and keeps the text of its directory static in shown. It
    // captures ofn by reference, so it sees the directory of the current call and saves a picture
    // for the long one only.
    WinSetDialogHook([&](HWND dlg, LPCSTR) {
        char text[300] = {};
        GetDlgItemText(dlg, stc1, text, sizeof text);
        shown = text;
        if (ofn.lpstrInitialDir == std::string(longDir.string())) {
            UpdateWindow(dlg);
            WinSaveWindowPNG(dlg, picture.c_str());
        }
    });
    std::string initial = shortDir.string();
    ofn.lpstrInitialDir = initial.c_str();
    GetOpenFileName(&ofn);
    // The expected path is resolved through symbolic links first, since the temporary directory
    // may itself be reached through one.
    std::string real = fs::weakly_canonical(shortDir).string();
    // Short enough to fit: the whole path, in its case (the Mixed and CdlgCase of the disk).
    EXPECT_TRUE(shown == real || shown.rfind("/...", 0) == 0) << shown;
    EXPECT_NE(shown.find("CdlgCase/Mixed"), std::string::npos) << shown;
    std::string longer = longDir.string();
    ofn.lpstrInitialDir = longer.c_str();
    GetOpenFileName(&ofn);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the root and the ellipsis.
    EXPECT_EQ(shown.rfind("/...", 0), 0u) << shown;
    EXPECT_NE(shown.find("/Reports"), std::string::npos) << "the last directory stays: " << shown;
    EXPECT_LT(shown.size(), fs::weakly_canonical(longDir).string().size());
    fs::remove_all(base);
}

// ChooseFont's Sample box shows its text in the font chosen so far.
TEST_F(CommonDialogs, ChooseFontShowsASampleInTheChosenFont) {
    LOGFONT lf{};
    lf.lfHeight = -MulDiv(12, 96, 72);
    strcpy(lf.lfFaceName, "Arial");
    CHOOSEFONT cf{};
    cf.lStructSize = sizeof cf;
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
    LOGFONT first{}, later{};
    bool inside = false;
    std::string text;
    std::filesystem::create_directories("pictures");
    // The lambda returns nothing, as ASSERT_TRUE requires, and a failed assertion leaves the hook
    // but not the test. Results therefore go into captured locals, which are checked after
    // ChooseFont returns.
    WinSetDialogHook([&](HWND dlg, LPCSTR) {
        HWND sample = GetDlgItem(dlg, stc5), group = GetDlgItem(dlg, grp2);
        ASSERT_TRUE(sample && group);
        ASSERT_TRUE(IsWindowVisible(sample));
        RECT s, g, both;
        GetWindowRect(sample, &s);
        GetWindowRect(group, &g);
        // The overlap of the two rectangles equals the sample's own rectangle only when the sample
        // lies wholly inside the group box.
        inside = IntersectRect(&both, &s, &g) && EqualRect(&both, &s);
        char t[32] = {};
        GetWindowText(sample, t, sizeof t);
        text = t;
        GetObject(reinterpret_cast<HFONT>(SendMessage(sample, WM_GETFONT, 0, 0)), sizeof first, &first);
        UpdateWindow(dlg);
        WinSaveWindowPNG(dlg, "pictures/commdlg_font_sample.png");
        // As the combo boxes tell a choice: the selection, then CBN_SELCHANGE.
        HWND size = GetDlgItem(dlg, cmb3), style = GetDlgItem(dlg, cmb2);
        // CB_SELECTSTRING searches from the top when given -1. A selection made by message does
        // not notify the dialog, so without the WM_COMMAND that follows the sample would keep its
        // old font.
        SendMessage(size, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("24"));
        SendMessage(dlg, WM_COMMAND, cmb3, WinHandleLParam(size, CBN_SELCHANGE));
        SendMessage(style, CB_SETCURSEL, 2, 0);
        SendMessage(dlg, WM_COMMAND, cmb2, WinHandleLParam(style, CBN_SELCHANGE));
        // The font is asked for again, not reused from above, because the sample may have been
        // given a new handle.
        GetObject(reinterpret_cast<HFONT>(SendMessage(sample, WM_GETFONT, 0, 0)), sizeof later, &later);
        WinRunDialogSteps(dlg, {{WDA_CLICK, IDOK, nullptr, 0}});
    });
    ASSERT_TRUE(ChooseFont(&cf));
    EXPECT_TRUE(inside) << "the sample text lies in the Sample group box";
    EXPECT_EQ(text, "AaBbYyZz");
    EXPECT_STREQ(first.lfFaceName, "Arial");
    EXPECT_EQ(first.lfHeight, -MulDiv(12, 96, 72));
    // 24 points at 96 pixels an inch are 32 pixels, so the height goes from -16 to -32.
    EXPECT_EQ(later.lfHeight, -MulDiv(24, 96, 72)) << "the sample follows the size";
    EXPECT_EQ(later.lfWeight, FW_BOLD) << "and the style";
    EXPECT_EQ(lf.lfHeight, later.lfHeight);
}

// Pictures of the three dialogs as they open, for eyes.
TEST_F(CommonDialogs, Pictures) {
    std::filesystem::create_directories("pictures");
    // Makes a hook that saves two pictures, the dialog window alone and the whole screen under the
    // same name with .screen.png added. The inner lambda keeps just the pointer, so file must
    // outlive the dialog, as the literals passed here do.
    auto snap = [](const char* file) {
        return [file](HWND dlg, LPCSTR) {
            UpdateWindow(dlg);
            WinSaveWindowPNG(dlg, file);
            WinSaveScreenPNG((std::string(file) + ".screen.png").c_str());
        };
    };
    PRINTDLG pd{};
    pd.lStructSize = sizeof pd;
    pd.Flags = PD_SHOWHELP;
    pd.nCopies = 1;
    WinSetDialogHook(snap("pictures/commdlg_print.png"));
    PrintDlg(&pd);
    GlobalFree(pd.hDevNames);
    LOGFONT lf{};
    lf.lfHeight = -13;
    strcpy(lf.lfFaceName, "Arial");
    CHOOSEFONT cf{};
    cf.lStructSize = sizeof cf;
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
    WinSetDialogHook(snap("pictures/commdlg_font.png"));
    ChooseFont(&cf);
    char file[256] = "";
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = "All Files (*.*)\0*.*\0Text Files (*.txt)\0*.txt\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    WinSetDialogHook(snap("pictures/commdlg_open.png"));
    GetOpenFileName(&ofn);
}

}  // namespace
