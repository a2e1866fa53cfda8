// Copying through the view window: the enabled formats, warnings shown once each, refusals,
// and the clipboard closed again when a bail-out ends a copy; the selection state.
#include <cstring>

#include "viewhost.h"

namespace {

const std::string kDoc = "KQVSTEST\nbegin\ntype 0\nbody\ntext hello ; para\neof\n";

struct Clip : Viewer {
    HWND v = nullptr;
    std::vector<std::string> boxes;
    Clip() {
        addEngine("KQDEFAKE.DLL");
        v = view();
        WinSetMessageBoxHook([this](HWND, LPCSTR text, LPCSTR caption, UINT) {
            boxes.push_back(std::string(caption) + ": " + text);
            return IDOK;
        });
    }
    ~Clip() {
        WinSetMessageBoxHook(nullptr);
        DestroyWindow(v);
    }
    std::string clipText(UINT format) const {
        if (!OpenClipboard(nullptr)) return "<closed>";
        HANDLE h = GetClipboardData(format);
        std::string s = h ? static_cast<const char*>(GlobalLock(h)) : "";
        if (h) GlobalUnlock(h);
        CloseClipboard();
        return s;
    }
};

TEST(Clipboard, FormatsWarningsAndRefusals) {
    Clip env;
    EXPECT_EQ(SendMessage(env.v, VWM_COPY, 0, 0), 0);  // nothing bound
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("doc.dat", kDoc), kTestFormat), 0);
    DWORD formats = VWCF_TEXT | VWCF_RTF | 0x800;  // and a bit that names no format
    setOption(env.v, VWOPT_CLIPFORMATS, VWOR_VIEW, &formats);
    setenv("KQDEFAKE_WARNING", "63", 1);
    EXPECT_EQ(SendMessage(env.v, VWM_COPY, 0, 0), 1);
    EXPECT_EQ(env.count(DEM_RENDERFORMAT), 3);
    EXPECT_EQ(env.clipText(CF_TEXT), "fake 1");
    EXPECT_EQ(env.clipText(RegisterClipboardFormat("Rich Text Format")), "fake 2");
    ASSERT_EQ(env.boxes.size(), 1u);  // the same warning of three formats, once
    EXPECT_NE(env.boxes[0].find("Copy to Clipboard Warning"), std::string::npos);
    EXPECT_EQ(GetOpenClipboardWindow(), nullptr);
    formats = 0;
    setOption(env.v, VWOPT_CLIPFORMATS, VWOR_VIEW, &formats);
    EXPECT_EQ(SendMessage(env.v, VWM_COPY, 0, 0), 0);
    // Copy is offered once the engine reports a selection.
    SendMessage(env.v, VWN_SELECTIONCHANGE, 1, 0);
    EXPECT_EQ(SendMessage(env.v, VWM_CANCOPY, 0, 0), 1);
    WORD has = 0;
    getOption(env.v, VWOPT_HASSELECTION, VWOR_VIEW, &has);
    EXPECT_EQ(has, 1);
    SendMessage(env.v, VWN_SELECTIONCHANGE, 0, 0);
    EXPECT_EQ(SendMessage(env.v, VWM_CANCOPY, 0, 0), 0);
}

TEST(Clipboard, BailOutDuringACopyClosesTheClipboard) {
    Clip env;
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("doc.dat", kDoc), kTestFormat), 0);
    setenv("KQDEFAKE_BAIL", std::to_string(DEM_RENDERFORMAT).c_str(), 1);
    SendMessage(env.v, VWM_COPY, 0, 0);
    unsetenv("KQDEFAKE_BAIL");
    EXPECT_EQ(GetOpenClipboardWindow(), nullptr);
    EXPECT_EQ(status(env.v).first, LOSTR_UHOH);  // the view recovered
    EXPECT_TRUE(OpenClipboard(nullptr));
    CloseClipboard();
}

}  // namespace
