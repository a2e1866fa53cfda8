// Converting documents to text and printing text files.
#include <cstring>
#include <string>
#include <vector>

#include "qvcommon/qvutil_import.h"
#include "view.h"

using qvcommon::QvReportError;
using qvcommon::QvUtil;

namespace {

constexpr const char* kModule = "qvvprint";
constexpr const char* kViewModule = "qvview";
constexpr UINT kBlock = 4096;

// State shared by QVVPRINTFILE, which fills in the owner, file, size, title and device context,
// and QVVPRINTTEXT, which works out the layout fields. It lives on the stack of QVVPRINTFILE and
// travels as an LPARAM, so the pointer is valid only until that function returns.
struct PrintContext {
    HWND owner = nullptr;
    HDC dc = nullptr;
    int margin = 0;
    HFONT font = nullptr;
    int lineHeight = 1, charWidth = 1, charsPerLine = 1;
    char title[QVVIEW_TITLESIZE] = "";
    HFILE file = HFILE_ERROR;
    DWORD size = 0;
    PRNPROGRESS* block = nullptr;
    WORD result = 0;
};

void message(WORD id, WORD kind) {
    if (auto box = QvUtil<UTILMESSAGEBOXPROC>(QVUTIL_MESSAGEBOX)) box(nullptr, 400, id, 0, kind, 0, 0, 0, 0);
}

// The printing font: display font slot 1 at its size in printer units, else the system font.
HFONT printFont(const PrintContext& c) {
    // A missing routine or an unreadable font slot gives null, and the caller then uses the stock
    // system font.
    const qvview::Bound& b = qvview::Libraries();
    LOGFONT lf{};
    if (!b.getLogFont || !b.heightToPoint || !b.pointToHeight || !b.getLogFont(c.owner, 1, MM_TEXT, &lf)) return nullptr;
    HDC screen = GetDC(nullptr);
    // The height goes from screen units to points and from points to printer units, because the
    // same pixel count would come out at another size on the printer.
    WORD points = b.heightToPoint(screen, static_cast<WORD>(lf.lfHeight));
    ReleaseDC(nullptr, screen);
    lf.lfHeight = static_cast<SHORT>(b.pointToHeight(c.dc, points));
    // Width 0 lets GDI pick the width that suits the new height.
    lf.lfWidth = 0;
    return CreateFontIndirect(&lf);
}

// Cuts the text into printed lines and prints them, page by page.
struct Printer {
    PrintContext& c;
    const qvview::Bound& b;
    int linesPerPage;
    bool oem;
    std::string title;
    // Counts lines over the whole document and is not reset per page; the row on the page is
    // derived from it.
    int n = 0;
    // Keeps the first line from ending the page that QVVPRINTTEXT has just started.
    bool pageStarted = false;
    HGDIOBJ font;

    bool line(const std::string& text) {
        int row = (c.margin / c.lineHeight + n) % linesPerPage;
        if (row == 0 && pageStarted) {
            b.endPage(c.dc);
            b.startPage(c.dc, title.c_str());
            // Starting a page can reset the device context, so the font is selected again.
            SelectObject(c.dc, font);
        }
        pageStarted = true;
        std::string out = text;
        // Converts the copy, leaving the caller's text as it was. An empty line draws nothing but
        // still uses up a row.
        if (oem && !out.empty()) AnsiToOemBuff(out.data(), out.data(), static_cast<UINT>(out.size()));
        if (!out.empty()) TextOut(c.dc, c.margin, row * c.lineHeight, out.data(), static_cast<int>(out.size()));
        ++n;
        return true;
    }
};

}  // namespace

WORD FILTERFILE(HWND owner, LPSTR path) {
    if (!path) {
        QvReportError(kViewModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    // The temporary name is made first, so if that fails the source file and `path` are untouched.
    char temp[QVUTIL_MAXPATH] = "";
    auto make = QvUtil<UTILMAKETEMPNAMEPROC>(QVUTIL_MAKETEMPNAME);
    if (make) make(temp, "QVV", "TXT");
    if (!temp[0]) {
        QvReportError(kViewModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    const qvview::Bound& b = qvview::Libraries();
    WORD r = b.importText ? b.importText(owner, path, temp, QVFILTER_ANSI) : QVFILTER_FAILED;
    // A failed conversion still leaves a readable file: client string 2901 is written in place of
    // the text, while the return value stays 1.
    if (r != QVFILTER_OK) {
        HFILE f = _lcreat(temp, 0);
        if (f != HFILE_ERROR) {
            std::string text = qvview::ClientString(2901);
            _lwrite(f, text.data(), static_cast<UINT>(text.size()));
            _lclose(f);
        }
    }
    // Has to come before the copy below, while `path` still names the source document.
    qvview::DeleteIfTemporary(path);
    strcpy(path, temp);
    return r == QVFILTER_OK ? 0 : 1;
}

WORD QVVPRINTTEXT(LPARAM context) {
    auto* c = reinterpret_cast<PrintContext*>(context);
    if (!c || !c->dc) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    const qvview::Bound& b = qvview::Libraries();
    PRNPROGRESS* block = c->block;
    // Every return from here on goes through this, so the result reaches QVVPRINTFILE and an open
    // progress dialog is ended.
    auto finish = [&](WORD result) {
        c->result = result;
        if (block && block->hDlg && b.end) b.end(block);
        return result;
    };
    // An empty file counts as printed, without starting a document.
    if (c->size == 0) {
        if (block) block->wPercent = 100;
        return finish(0);
    }
    if (!b.startPage || !b.endPage || !b.startDoc || !b.endDoc) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return finish(1);
    }
    // A quarter of an inch: 75 pixels at 300 per inch.
    c->margin = GetDeviceCaps(c->dc, LOGPIXELSX) / 4;
    HFONT created = printFont(*c);
    c->font = created;
    HGDIOBJ font = created ? static_cast<HGDIOBJ>(created) : GetStockObject(SYSTEM_FONT);
    HGDIOBJ old = SelectObject(c->dc, font);
    TEXTMETRIC tm{};
    GetTextMetrics(c->dc, &tm);
    c->lineHeight = std::max(1, static_cast<int>(tm.tmHeight + tm.tmExternalLeading));
    c->charWidth = std::max(1, static_cast<int>(tm.tmAveCharWidth));
    // Margins come off both sides: 2400 pixels wide with margin 75 and average width 25 gives 2250
    // / 25 = 90 characters. The lower bounds of 1 here and around keep the later divisions from
    // dividing by zero.
    c->charsPerLine = std::max(1, (GetDeviceCaps(c->dc, HORZRES) - 2 * c->margin) / c->charWidth);
    int linesPerPage = std::max(1, (GetDeviceCaps(c->dc, VERTRES) - c->lineHeight) / c->lineHeight);
    std::string title = c->title[0] ? c->title : qvview::ClientString(2004);
    Printer p{*c, b, linesPerPage, tm.tmCharSet == OEM_CHARSET, title, 0, false, font};

    // A result of zero or less skips the reading loop and ends in the stopped branch below.
    bool stopped = b.startDoc(c->dc, title.c_str()) <= 0;
    if (!stopped) b.startPage(c->dc, title.c_str());
    std::vector<char> buf(std::min<DWORD>(kBlock, c->size));
    std::string line;
    bool afterCR = false;
    DWORD consumed = 0;
    // QVVPRINTFILE measured the file by seeking to its end, so reading has to start over.
    _llseek(c->file, 0, 0);
    auto emit = [&](const std::string& text) {
        p.line(text);
        if (block) {
            // Progress follows the bytes read, not the lines. The product is taken in 64 bits
            // because 100 times the count overflows 32 bits beyond about 42 MB.
            block->wPercent = static_cast<WORD>(static_cast<uint64_t>(consumed) * 100 / c->size);
            if (b.update && b.update(block)) stopped = true;
        }
    };
    while (!stopped && consumed < c->size) {
        UINT got = _lread(c->file, buf.data(), static_cast<UINT>(buf.size()));
        if (got == 0 || got == static_cast<UINT>(-1)) break;
        for (UINT i = 0; i < got && !stopped; ++i) {
            char ch = buf[i];
            ++consumed;
            // CR LF is one line break, so the LF is skipped. The flag outlives the block, which
            // covers a pair split between two reads.
            if (ch == '\n' && afterCR) {
                afterCR = false;
                continue;
            }
            afterCR = ch == '\r';
            if (ch == '\r' || ch == '\n') {
                emit(line);
                line.clear();
                continue;
            }
            line.push_back(ch);
            // A full line is cut at its last blank, which is dropped, and the rest opens the next
            // line. At 10 characters, "hello worl" prints "hello" and keeps "worl"; without a
            // blank all 10 are printed.
            if (static_cast<int>(line.size()) >= c->charsPerLine) {
                size_t blank = line.find_last_of(' ');
                if (blank != std::string::npos) {
                    std::string rest = line.substr(blank + 1);
                    line.resize(blank);
                    emit(line);
                    line = rest;
                } else {
                    emit(line);
                    line.clear();
                }
            }
        }
    }
    // The last line may lack a line break.
    if (!stopped && !line.empty()) emit(line);
    if (!stopped && b.aborted && b.aborted()) stopped = true;
    WORD result;
    if (stopped) {
        message(2003, 1);
        AbortDoc(c->dc);
        result = 1;
    } else {
        b.endPage(c->dc);
        b.endDoc(c->dc);
        if (block) {
            block->wPercent = 100;
            if (b.update) b.update(block);
        }
        result = 0;
    }
    // The old font goes back first, since a font must not be deleted while selected. A stock font
    // is not deleted, as `created` is then null.
    SelectObject(c->dc, old);
    if (created) DeleteObject(created);
    c->font = nullptr;
    return finish(result);
}

WORD QVVPRINTFILE(HWND owner, LPCSTR path, LPCSTR title) {
    if (!owner || !IsWindow(owner) || !path) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    const qvview::Bound& b = qvview::Libraries();
    if (!b.printerDC || !b.printProc) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    HFILE f = _lopen(path, OF_READ);
    if (f == HFILE_ERROR) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 1;
    }
    PrintContext c;
    c.owner = owner;
    c.file = f;
    LONG size = _llseek(f, 0, 2);
    c.size = size > 0 ? static_cast<DWORD>(size) : 0;
    if (title) lstrcpyn(c.title, title, sizeof c.title);
    c.dc = b.printerDC(owner);
    if (!c.dc) {
        _lclose(f);
        return 1;
    }
    PRNPROGRESS block{};
    block.hwndOwner = owner;
    block.wCaption = 2001;
    block.wFlags = PRN_METER;
    // The callback gets the context through lArgument, which is how it finds the open file and
    // this block.
    block.lpfnCallback = QVVPRINTTEXT;
    block.lArgument = reinterpret_cast<LPARAM>(&c);
    block.hPrinterDC = c.dc;
    c.block = &block;
    // Preset to failure, so a callback that does not run is not taken for a success.
    c.result = 1;
    // With a progress dialog already running, the text is printed directly and without a block, so
    // this job neither updates nor ends that dialog.
    if (b.running && b.running()) {
        c.block = nullptr;
        QVVPRINTTEXT(reinterpret_cast<LPARAM>(&c));
    } else {
        b.printProc(&block);
    }
    WORD result = c.result || (b.aborted && b.aborted()) ? 1 : 0;
    _lclose(f);
    // The device context is left alone if the print library names it as the one it holds open;
    // otherwise it is deleted here.
    if (!b.dcOpen || b.dcOpen() != c.dc) DeleteDC(c.dc);
    return result;
}
