// The crafted notebooks inside the view window, in this process: the copy of everything and
// the pages drawn into a host's own context are those of the notebook of the same cells.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "notebooks.h"
#include "viewhost.h"

namespace {

constexpr WORD kQpw = 1420;

struct Host : ViewHost {
    Host() : ViewHost("kqdessview", (bin() + "/KQDESS.DLL").c_str(), "KQDESS.DLL") {}
    static std::string bin() {
        const char* b = std::getenv("PELLORA_BIN");
        return b ? b : ".";
    }
    std::string write(const std::string& name, const qpwtest::Bytes& bytes) const {
        std::string path = file(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
};

// Everything selected and copied: the bytes of the text on the clipboard.
size_t copiedText(HWND v) {
    SendMessage(v, VWM_SELECTALL, 0, 0);
    if (!SendMessage(v, VWM_COPY, 0, 0) || !OpenClipboard(nullptr)) return 0;
    HANDLE h = GetClipboardData(CF_TEXT);
    size_t n = h ? GlobalSize(h) : 0;
    CloseClipboard();
    return n;
}

// Pages drawn into a context of the host's until the view has no more (at most `cap`).
int drawnPages(HWND v, int cap) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 425, 550);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(mem, bm);
    int n = 0;
    if (SendMessage(v, VWM_BEGINDRAWPAGES, 0, 0) == 0) {
        for (; n < cap; ++n) {
            VWDRAWPAGEREC p{};
            p.size = sizeof p;
            p.page = DWORD(n);
            p.dpi = 50, p.width = 425, p.height = 550;
            p.destBottom = 550, p.destRight = 425;
            p.target = mem;
            p.format = mem;  // laid out on the context it is drawn on
            LRESULT r = SendMessage(v, VWM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&p));
            if (r == VWR_LASTPAGE) ++n;  // drawn, and no page follows
            if (r != 0) break;
        }
        SendMessage(v, VWM_ENDDRAWPAGES, 0, 0);
    }
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    return n;
}

}  // namespace

TEST(View, CraftedNotebooksCopyAndDrawOnlyTheirCells) {
    Host h;
    qpwtest::Bytes good = kqdesstest::Sales();
    HWND v = h.view();
    ASSERT_EQ(ViewHost::viewFile(v, h.write("SALES.WB1", good), kQpw), 0);
    ViewHost::readAll(v);
    size_t text = copiedText(v);
    int pages = drawnPages(v, 50);
    DestroyWindow(v);
    ASSERT_GT(text, 0u);
    ASSERT_EQ(pages, 1);
    for (const auto& c : kqdesstest::kCrafted) {
        SCOPED_TRACE(c.name);
        v = h.view();
        ASSERT_EQ(ViewHost::viewFile(v, h.write(c.name, kqdesstest::Crafted(good, c)), kQpw), 0);
        ViewHost::readAll(v);
        EXPECT_EQ(copiedText(v), text);
        EXPECT_EQ(drawnPages(v, 50), pages);
        DestroyWindow(v);
    }
}
