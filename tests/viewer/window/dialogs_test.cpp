// The option dialogs run from the view window on the stand-in's real dialogs, answered by
// scripts through the dialog hook; each is also written as a picture.
#include <cstring>

#include "kq/kqfilta.h"
#include "kq/kqlocal.h"
#include "kq/vwfont.h"
#include "viewhost.h"

namespace {

// Drives each option dialog without a user: a test installs a hook, opens a dialog from the view
// window, and the hook saves a picture and clicks through it before the call returns. The results
// are then read back from the view's options and from the notifications gathered in g_notes. A
// hook has to be installed before its dialog opens, and it stays until another replaces it or the
// fixture is destroyed.
std::string pictureDir() {
    std::string dir = (std::filesystem::current_path() / "dialog-pictures").string();
    std::filesystem::create_directories(dir);
    return dir;
}

// Answers the first dialog with `steps` after saving its picture as `name`.png; `extra`
// runs before the steps.
void answer(const std::string& name, std::vector<WinDialogStep> steps, std::function<void(HWND)> extra = nullptr) {
    // The count is shared because the hook captures by value: a plain int could not be incremented
    // there, and copies of the hook would each count alone.
    auto count = std::make_shared<int>(0);
    WinSetDialogHook([=](HWND dlg, LPCSTR) {
        if ((*count)++ > 0) return;
        WinSaveWindowPNG(dlg, (pictureDir() + "/" + name + ".png").c_str());
        if (extra) extra(dlg);
        WinRunDialogSteps(dlg, steps);
    });
}

// The low word carries the dialog's id and the high word its kind. In these tests a dialog ended
// by OK answers 0 and one ended by Cancel answers 20.
LRESULT dialog(HWND v, WORD id) { return SendMessage(v, VWM_OPTIONSDIALOG, 0, MAKELONG(id, LOID_DIALOG)); }

struct Dialogs : Viewer {
    HWND v = view();
    ~Dialogs() {
        // The hook goes first: it can hold references to a test's locals, which are declared after
        // the fixture and so are already destroyed here.
        WinSetDialogHook(nullptr);
        DestroyWindow(v);
    }
    DWORD dword(WORD id) const {
        // Starting from 0 keeps the remaining bytes zero when an option fills fewer than four.
        DWORD value = 0;
        getOption(v, id, VWOR_VIEW, &value);
        return value;
    }
    // Looks through everything in g_notes, so a test that expects no change has to clear the list
    // before opening the dialog.
    bool changed(WORD id) const {
        for (auto& n : g_notes)
            if (n.first == VWN_OPTIONCHANGE && LOWORD(n.second) == id) return true;
        return false;
    }
    // Keeps the order of arrival, which lets a test check the sequence as well as the values.
    std::vector<LPARAM> modal() const {
        std::vector<LPARAM> out;
        for (auto& n : g_notes)
            if (n.first == VWN_MODAL) out.push_back(n.second);
        return out;
    }
};

TEST(Dialogs, DisplayOptionsOkAndCancel) {
    Dialogs env;
    answer("display-options", {{WDA_CLICK, 306, nullptr, 0}, {WDA_CLICK, IDOK, nullptr, 0}});
    EXPECT_EQ(dialog(env.v, LODLG_DISPLAYOPTIONS), 0);
    EXPECT_EQ(env.dword(VWOPT_UNKNOWNVIEWAS), 4001u);
    EXPECT_TRUE(env.changed(VWOPT_UNKNOWNVIEWAS));
    EXPECT_EQ(env.modal(), (std::vector<LPARAM>{0, 1}));
    // Without this the change noted by the first run would make the EXPECT_FALSE below fail.
    g_notes.clear();
    answer("display-options-cancel", {{WDA_CLICK, 307, nullptr, 0}, {WDA_CLICK, IDCANCEL, nullptr, 0}});
    EXPECT_EQ(dialog(env.v, LODLG_DISPLAYOPTIONS), 20);
    EXPECT_EQ(env.dword(VWOPT_UNKNOWNVIEWAS), 4001u);
    EXPECT_FALSE(env.changed(VWOPT_UNKNOWNVIEWAS));
    // Not a dialog of kind 8, or not one of the option dialogs.
    EXPECT_EQ(SendMessage(env.v, VWM_OPTIONSDIALOG, 0, MAKELONG(LODLG_DISPLAYOPTIONS, 9)), VWR_BADRECORD);
    // The kind is right here and the id is wrong; the check above has it the other way round.
    EXPECT_EQ(dialog(env.v, 15013), VWR_BADRECORD);
    EXPECT_EQ(LODODIALOG(MAKELOID(LODLG_DISPLAYOPTIONS, 9), env.v, nullptr), LORET_NOTMINE);
    // A non-null start value shows that the refused call itself sets the handle to null.
    HWND out = reinterpret_cast<HWND>(1);
    EXPECT_EQ(LOCREATEDIALOG(MAKELOID(LODLG_FIND, LOID_DIALOG), env.v, nullptr, &out), LORET_NOTMINE);
    EXPECT_EQ(out, nullptr);
}

TEST(Dialogs, DisplayMoreThroughMore) {
    Dialogs env;
    // Display Options opens More; More is the second dialog.
    auto n = std::make_shared<int>(0);
    WinSetDialogHook([=](HWND dlg, LPCSTR) {
        // The number is taken before the steps run, because the click on 103 opens More, whose own
        // hook call must see 1.
        int i = (*n)++;
        if (i == 0) {
            WinRunDialogSteps(dlg, {{WDA_CLICK, 103, nullptr, 0}, {WDA_CLICK, IDOK, nullptr, 0}});
        } else if (i == 1) {
            WinSaveWindowPNG(dlg, (pictureDir() + "/display-more.png").c_str());
            WinRunDialogSteps(dlg, {{WDA_CLICK, 407, nullptr, 0}, {WDA_CLICK, 322, nullptr, 0}, {WDA_CLICK, IDOK, nullptr, 0}});
        }
    });
    EXPECT_EQ(dialog(env.v, LODLG_DISPLAYOPTIONS), 0);
    EXPECT_EQ(env.dword(VWOPT_SSGRIDLINES) & 0xFFFF, 0u);  // was 1, clicked off
    EXPECT_EQ(env.dword(VWOPT_ARCSORT), 3u);
}

TEST(Dialogs, ClipboardOptionsAndMore) {
    Dialogs env;
    auto n = std::make_shared<int>(0);
    WinSetDialogHook([=](HWND dlg, LPCSTR) {
        int i = (*n)++;
        if (i == 0) {
            WinSaveWindowPNG(dlg, (pictureDir() + "/clipboard-options.png").c_str());
            WinRunDialogSteps(dlg, {{WDA_CLICK, 421, nullptr, 0}, {WDA_CLICK, 416, nullptr, 0}, {WDA_CLICK, 103, nullptr, 0},
                                    {WDA_CLICK, IDOK, nullptr, 0}});
        } else if (i == 1) {
            WinSaveWindowPNG(dlg, (pictureDir() + "/clipboard-more.png").c_str());
            WinRunDialogSteps(dlg, {{WDA_CLICK, 316, nullptr, 0}, {WDA_CLICK, 425, nullptr, 0}, {WDA_CLICK, IDOK, nullptr, 0}});
        }
    });
    EXPECT_EQ(dialog(env.v, LODLG_CLIPBOARDOPTIONS), 0);
    // One format is switched off and another on: 0x783 without 0x80 is 0x703, and with 0x4 it is
    // 0x707.
    EXPECT_EQ(env.dword(VWOPT_CLIPFORMATS), (0x783u & ~0x80u) | 0x4u);
    EXPECT_EQ(env.dword(VWOPT_SSCOPYMODE), 2u);
    EXPECT_EQ(env.dword(VWOPT_DBCOPYFIELDNAMES) & 0xFFFF, 0u);
    EXPECT_TRUE(env.changed(VWOPT_CLIPFORMATS));
}

TEST(Dialogs, FindRunsTheSearchAndEmptyTextCancels) {
    Dialogs env;
    answer("find", {{WDA_SETTEXT, 506, "needle", 0}, {WDA_CLICK, 413, nullptr, 0}, {WDA_CLICK, 313, nullptr, 0},
                    {WDA_CLICK, IDOK, nullptr, 0}});
    VWSEARCHREC rec{};
    rec.size = sizeof rec;
    // Both values differ from those expected afterwards (1 and 2), so the checks prove that the
    // dialog wrote them back.
    rec.matchCase = 2, rec.direction = 1;
    // No engine: the search answers 0 (nothing bound answers 0 here), so the result is 0.
    LRESULT r = SendMessage(env.v, VWM_SEARCHDIALOG, 0, reinterpret_cast<LPARAM>(&rec));
    EXPECT_NE(r, -1);
    EXPECT_STREQ(rec.text, "needle");
    EXPECT_EQ(rec.length, 6);
    EXPECT_EQ(rec.matchCase, 1);
    EXPECT_EQ(rec.direction, 2);
    EXPECT_EQ(rec.start, 4);
    answer("find-empty", {{WDA_SETTEXT, 506, "", 0}, {WDA_CLICK, IDOK, nullptr, 0}});
    // OK with empty text gives -1, and the message also accepts a null record.
    EXPECT_EQ(SendMessage(env.v, VWM_SEARCHDIALOG, 0, 0), -1);
}

TEST(Dialogs, PrintOptionsSpinsMarginsByUnit) {
    Dialogs env;
    DWORD margins[4] = {5700, 400, 360, 1440};
    // Set before the dialog opens, since the dialog works on its own copy of the options.
    setOption(env.v, VWOPT_PRINTMARGINS, VWOR_VIEW, margins);
    // Imitates an arrow click: the parent receives WM_VSCROLL with the control's handle in lParam.
    auto spin = [](HWND dlg, int id, int code) {
        SendMessage(dlg, WM_VSCROLL, code, WinHandleLParam(GetDlgItem(dlg, id), 0, 1));
    };
    answer("print-options",
           {{WDA_CLICK, 401, nullptr, 0}, {WDA_SETTEXT, 505, "%F - draft", 0}, {WDA_CLICK, IDOK, nullptr, 0}},
           [&](HWND dlg) {
               spin(dlg, 601, SB_LINEUP);
               spin(dlg, 602, SB_LINEDOWN);
               spin(dlg, 603, SB_LINEDOWN);
               WinSaveWindowPNG(dlg, (pictureDir() + "/print-options-stepped.png").c_str());
           });
    EXPECT_EQ(dialog(env.v, LODLG_PRINTOPTIONS), 0);
    getOption(env.v, VWOPT_PRINTMARGINS, VWOR_VIEW, margins);
    // One step is 360, and line up adds it: 5700 + 360 = 6060.
    EXPECT_EQ(margins[0], 6060u);
    // Line down subtracts the same step: 400 - 360 = 40.
    EXPECT_EQ(margins[1], 40u);
    // A step down from 360 would reach 0, and the margin stays where it was.
    EXPECT_EQ(margins[2], 360u);
    EXPECT_EQ(env.dword(VWOPT_PRINTHEADER) & 0xFFFF, 0u);
    char job[128] = {};
    getOption(env.v, VWOPT_PRINTJOBNAME, VWOR_VIEW, job);
    // The job name is stored as typed, with %F left unexpanded.
    EXPECT_STREQ(job, "%F - draft");
    EXPECT_TRUE(env.changed(VWOPT_PRINTERCHANGE));
    // More Print Options from Print Options.
    auto n = std::make_shared<int>(0);
    // A new hook with its own count, as the dialog numbering has to start again at 0 for this run.
    WinSetDialogHook([=](HWND dlg, LPCSTR) {
        int i = (*n)++;
        if (i == 0) {
            WinRunDialogSteps(dlg, {{WDA_CLICK, 103, nullptr, 0}, {WDA_CLICK, IDOK, nullptr, 0}});
        } else if (i == 1) {
            WinSaveWindowPNG(dlg, (pictureDir() + "/print-more.png").c_str());
            WinRunDialogSteps(dlg, {{WDA_CLICK, 406, nullptr, 0}, {WDA_CLICK, 309, nullptr, 0}, {WDA_CLICK, IDOK, nullptr, 0}});
        }
    });
    EXPECT_EQ(dialog(env.v, LODLG_PRINTOPTIONS), 0);
    EXPECT_EQ(env.dword(VWOPT_BMPPRINTBORDER) & 0xFFFF, 1u);
    EXPECT_EQ(env.dword(VWOPT_BMPPRINTASPECT), 2u);
    // Cancel: nothing of the dialog's copy comes back.
    answer("print-options-cancel", {{WDA_CLICK, 401, nullptr, 0}, {WDA_CLICK, IDCANCEL, nullptr, 0}});
    EXPECT_EQ(dialog(env.v, LODLG_PRINTOPTIONS), 20);
    EXPECT_EQ(env.dword(VWOPT_PRINTHEADER) & 0xFFFF, 0u);
}

TEST(Dialogs, HelpButtonsAndHiddenMore) {
    Dialogs env;
    // The Help button leaves the dialog open, so the script still needs Cancel to end it.
    answer("display-options-help", {{WDA_CLICK, 102, nullptr, 0}, {WDA_CLICK, IDCANCEL, nullptr, 0}});
    dialog(env.v, LODLG_DISPLAYOPTIONS);
    bool help = false;
    for (auto& n : g_notes)
        if (n.first == VWN_HELP && n.second == MAKELONG(LODLG_DISPLAYOPTIONS, LOID_DIALOG)) help = true;
    EXPECT_TRUE(help);
    DWORD ui = 0x3;  // no Help, no More
    setOption(env.v, VWOPT_UIFLAGS, VWOR_VIEW, &ui);
    bool helpHidden = false, moreHidden = false;
    // Visibility is read inside the hook because the two controls exist only while the dialog is
    // open.
    answer("display-options-plain", {{WDA_CLICK, IDCANCEL, nullptr, 0}}, [&](HWND dlg) {
        helpHidden = !IsWindowVisible(GetDlgItem(dlg, 102));
        moreHidden = !IsWindowVisible(GetDlgItem(dlg, 103));
    });
    dialog(env.v, LODLG_DISPLAYOPTIONS);
    EXPECT_TRUE(helpHidden);
    EXPECT_TRUE(moreHidden);
}

TEST(Dialogs, FilterListShowsWritesAndRebuilds) {
    Dialogs env;
    std::string listFile = env.file("filters.txt");
    // The stream is a temporary, flushed and closed at the end of this statement, so the settings
    // are complete on disk before the dialog opens.
    std::ofstream(env.file("KQV.INI")) << "[KQVVIEWER90]\nUSERDIR=" << env.user << "\nFILTERLIST=" << listFile << "\n";
    std::string info, after;
    // The step list is empty because text has to be read between the clicks; the callback does all
    // the work and ends the dialog itself.
    answer("filter-list", {}, [&](HWND dlg) {
        HWND box = GetDlgItem(dlg, 700);
        SendMessage(box, LB_SETCURSEL, 0, 0);
        // LB_SETCURSEL sends no notification of its own, so LBN_SELCHANGE is sent by hand to make
        // the dialog fill in field 230.
        SendMessage(dlg, WM_COMMAND, 700, WinHandleLParam(box, LBN_SELCHANGE, 0));
        char buf[400] = {};
        GetDlgItemText(dlg, 230, buf, sizeof buf);
        info = buf;
        // Each child is repainted at once so that the picture shows the text just filled in.
        for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            InvalidateRect(c, nullptr, TRUE);
            UpdateWindow(c);
        }
        WinSaveWindowPNG(dlg, (pictureDir() + "/filter-list.png").c_str());
        SendMessage(dlg, WM_COMMAND, 107, 0);
        // Field 230 is read a second time: after command 107 it names the list file instead of
        // describing the selected filter.
        GetDlgItemText(dlg, 230, buf, sizeof buf);
        after = buf;
        WinRunDialogSteps(dlg, {{WDA_CLICK, 106, nullptr, 0}, {WDA_CLICK, IDOK, nullptr, 0}});
    });
    // This dialog is started by a direct call with the host window, not by a message to the view.
    EXPECT_EQ(_FADOFILTERLISTDIALOG(env.host), LORET_OK);
    EXPECT_NE(info.find("Spec Level"), std::string::npos) << "[" << info << "]";
    EXPECT_NE(after.find(listFile), std::string::npos) << after;
    std::ifstream in(listFile);
    // The file is read only after the dialog has ended, and it has to hold both the heading and
    // the test filter's entry.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Stream filter list"), std::string::npos);
    EXPECT_NE(text.find("KQVSTEST"), std::string::npos) << text;
}

}  // namespace
