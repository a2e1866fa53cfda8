// The view window's Print dialog is the system one from KQLOCAL's template 1001: its
// "&Options..." button is there and opens Print Options on the printer chosen so far.
#include <cstring>

#include "kq/kqlocal.h"
#include "viewhost.h"

namespace {

TEST(PrintDialog, OptionsButtonOfTheCallersTemplateOpensPrintOptions) {
    Viewer env;
    std::ofstream(env.file("PRINTERS.INI")) << "[Printers]\nDefault=Test Printer\nTest Printer=PSCRIPT,LPT1:\n"
                                            << "[Test Printer]\nResolution=100\nPageWidth=850\nPageHeight=1100\n"
                                            << "Output=PDF\nFile=" << env.file("job.pdf") << "\n";
    env.addEngine("KQDEFAKE.DLL");
    HWND v = env.view();
    ASSERT_EQ(Viewer::viewFile(v, env.write("doc.dat", "KQVSTEST\nbegin\ntype 0\nbody\ntext hello ; para\neof\n"), kTestFormat), 0);
    std::vector<std::string> seen;  // the dialogs, in the order they opened
    bool optionsShown = false;
    std::string options;
    auto n = std::make_shared<int>(0);
    std::filesystem::create_directories("dialog-pictures");
    WinSetDialogHook([&, n](HWND dlg, LPCSTR name) {
        char caption[64] = {};
        GetWindowText(dlg, caption, sizeof caption);
        seen.push_back(caption);
        int i = (*n)++;
        if (i == 0) {
            HWND button = GetDlgItem(dlg, 1025);
            optionsShown = button && IsWindowVisible(button);
            if (button) GetWindowText(button, caption, sizeof caption), options = caption;
            UpdateWindow(dlg);
            WinSaveWindowPNG(dlg, "dialog-pictures/system-print.png");
            WinSaveScreenPNG("dialog-pictures/system-print-screen.png");
            // The dialog holds the printer's DEVNAMES and DEVMODE from the start, as Options needs.
            WinRunDialogSteps(dlg, {{WDA_CLICK, 1025, nullptr, 0}, {WDA_CLICK, IDCANCEL, nullptr, 0}});
        } else {
            (void)name;
            WinRunDialogSteps(dlg, {{WDA_CLICK, IDCANCEL, nullptr, 0}});
        }
    });
    EXPECT_EQ(SendMessage(v, VWM_PRINT, 0, 0), 4) << "cancelled in the end";
    WinSetDialogHook(nullptr);
    EXPECT_TRUE(optionsShown) << "the Print dialog shows the Options button";
    EXPECT_EQ(options, "&Options...");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "Print");
    EXPECT_EQ(seen[1], "Print Options") << "Options opens Print Options";
    DestroyWindow(v);
}

}  // namespace
