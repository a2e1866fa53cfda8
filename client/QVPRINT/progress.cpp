// Jobs under the progress dialog: the dialog, its meter and message pump, the abort
// procedure and the page and document wrappers.
#include <string>

#include "internal.h"
#include "qvcommon/guarded.h"
#include "qvcommon/qvutil_import.h"
#include "qvcommon/startup.h"

namespace qvprint {
const char kMeterClass[] = "QvPrintMeter";
}

namespace {

using qvcommon::QvReportError;
using qvcommon::QvUtil;

constexpr const char* kModule = "qvprog";
constexpr WORD kPrintingPage = 2001, kPageSent = 2002, kDocumentLabel = 2401, kLine2Label = 2402, kPleaseWait = 2420;

// The running dialog's block, the current job's stop flag and the copied texts.
struct Progress {
    PRNPROGRESS* current = nullptr;
    // Outlives the dialog so that PRNISPRINTABORTED still answers after the job; the next
    // initDialog resets it.
    WORD stop = 0;
    char document[QVPRINT_TEXTSIZE] = "";
    char line2[QVPRINT_TEXTSIZE] = "";
    int drawnPercent = -1;  // the meter's last drawn percent
};
Progress& progress() {
    static Progress p;
    return p;
}

std::string clientString(WORD id) {
    if (!id) return {};
    auto get = QvUtil<UTILGETSTRINGPROC>(QVUTIL_GETSTRING);
    LPCSTR s = get ? get(id) : nullptr;
    return s ? s : "";
}

// The confirm flag shares wCaption with the caption's text id, hence the 0x7FFF masks where the id
// is used.
bool confirming(const PRNPROGRESS* b) { return (b->wCaption & PRN_CONFIRM) != 0; }

// A block whose wNumber is 1 runs without a dialog, unless its caption is kPrintingPage, it needs
// confirming or PRN_DIALOG asks for one.
bool isQuiet(const PRNPROGRESS* b) {
    return b->wNumber == 1 && (b->wCaption & 0x7FFF) != kPrintingPage && !confirming(b) && !(b->wFlags & PRN_DIALOG);
}

// The dialog of the block when it is the running one.
HWND dialogOf(const PRNPROGRESS* b) {
    Progress& p = progress();
    return b && p.current == b && IsWindow(b->hDlg) ? b->hDlg : nullptr;
}

// Line 100: a caption text, the number when above 0, the appended string.
void setLine(HWND d, const PRNPROGRESS* b, WORD captionId) {
    std::string s = clientString(captionId & 0x7FFF);
    // With 3 in wNumber, "3 " follows the caption text; 0 or less adds nothing.
    if (b->wNumber > 0) {
        char n[16];
        wsprintf(n, "%d ", b->wNumber);
        s += n;
    }
    s += clientString(b->wAppendString);
    SetDlgItemText(d, PRN_ID_LINE, s.c_str());
}

// Copies a caller's text into the kept buffer and points the field at it, so the caller's string
// need not outlive the call. A field already pointing at the buffer is not copied onto itself.
void copyText(char* buffer, LPCSTR* field) {
    if (*field && *field != buffer) lstrcpyn(buffer, *field, QVPRINT_TEXTSIZE);
    if (*field) *field = buffer;
}

std::string line2Text(const PRNPROGRESS* b) {
    std::string s;
    if (b->wLine2String) s = clientString(b->wLine2String) + " ";
    return s + (b->lpszLine2 ? b->lpszLine2 : "");
}

std::string documentText(const PRNPROGRESS* b) {
    return b->wDocumentString ? clientString(b->wDocumentString) : (b->lpszDocument ? b->lpszDocument : "");
}

void show(HWND d, int id, bool shown) {
    if (HWND c = GetDlgItem(d, id)) ShowWindow(c, shown ? SW_SHOWNA : SW_HIDE);
}

// The count and the wait text take the place of the percentage bar, and a job not yet confirmed
// shows no meter.
bool meterShown(const PRNPROGRESS* b) {
    return (b->wFlags & PRN_METER) && !(b->wFlags & (PRN_COUNT | PRN_WAIT)) && !confirming(b);
}

// Runs the callback; ends the dialog when the work is done.
void runCallback(HWND d, PRNPROGRESS* b) {
    // The messages a callback pumps may destroy the dialog, hence the IsWindow test. A result
    // other than 1 leaves the dialog up for a later PRNPROGRESSEND.
    b->wResult = b->lpfnCallback(b->lArgument);
    if (b->wResult == 1 && IsWindow(d)) EndDialog(d, 0);
}

// Paints the meter of `percent` over `rc` of the meter control.
void paintMeter(HDC dc, RECT rc, int percent, HFONT font) {
    int width = rc.right - rc.left;
    // For the bar the percent is held within 0 to 100; 25 percent of a 200 pixel control fills 25
    // * 200 / 100 = 50 pixels.
    int pct = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    int done = pct * width / 100;
    RECT rest{rc.left + done, rc.top, rc.right, rc.bottom};
    HBRUSH window = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    FillRect(dc, &rest, window);
    DeleteObject(window);
    if (done > 0) {
        auto white = QvUtil<UTILUSEWHITEBACKGROUNDPROC>(QVUTIL_USEWHITEBACKGROUND);
        RECT part{rc.left, rc.top, rc.left + done, rc.bottom};
        FillRect(dc, &part, static_cast<HBRUSH>(GetStockObject(white && white() ? WHITE_BRUSH : LTGRAY_BRUSH)));
        HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
        MoveToEx(dc, part.left, part.bottom - 1, nullptr);
        LineTo(dc, part.left, part.top);
        LineTo(dc, part.right, part.top);
        SelectObject(dc, GetStockObject(WHITE_PEN));
        MoveToEx(dc, part.right - 1, part.top + 1, nullptr);
        LineTo(dc, part.right - 1, part.bottom - 1);
        LineTo(dc, part.left, part.bottom - 1);
        SelectObject(dc, old);
    }
    char text[16];
    wsprintf(text, "%d %%", percent);
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    int mode = SetBkMode(dc, TRANSPARENT);
    DrawText(dc, text, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SetBkMode(dc, mode);
    if (oldFont) SelectObject(dc, oldFont);
}

// Draws straight to the control's DC. Unless force is set, an unchanged percent is skipped; a
// repaint must force, since the pixels are lost though the percent is the same.
void drawMeter(PRNPROGRESS* b, bool force) {
    Progress& p = progress();
    HWND d = dialogOf(b);
    if (!d || !(b->wFlags & PRN_METER)) return;
    if (!force && p.drawnPercent == b->wPercent) return;
    HWND meter = GetDlgItem(d, PRN_ID_METER);
    HDC dc = meter ? GetDC(meter) : nullptr;
    if (!dc) {
        QvReportError(kModule, __LINE__, QVERR_WARNING);
        return;
    }
    RECT rc;
    GetClientRect(meter, &rc);
    paintMeter(dc, rc, b->wPercent, reinterpret_cast<HFONT>(SendMessage(d, WM_GETFONT, 0, 0)));
    ReleaseDC(meter, dc);
    p.drawnPercent = b->wPercent;
}

LRESULT meterProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        // The empty BeginPaint and EndPaint pair validates the window; without it WM_PAINT would
        // keep coming. drawMeter then paints the whole client area through its own DC.
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        Progress& p = progress();
        if (p.current && p.current->hDlg == GetParent(h) && meterShown(p.current)) drawMeter(p.current, true);
        return 0;
    }
    if (msg == WM_ERASEBKGND) return 1;
    return DefWindowProc(h, msg, w, l);
}

void registerMeter() {
    WNDCLASS wc{};
    // Registering a name twice would fail, so an existing class is kept. CS_GLOBALCLASS lets other
    // modules of the process create the control too.
    if (GetClassInfo(qvcommon::QvLibInstance(), qvprint::kMeterClass, &wc)) return;
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = meterProc;
    wc.hInstance = qvcommon::QvLibInstance();
    wc.lpszClassName = qvprint::kMeterClass;
    RegisterClass(&wc);
}

// Makes b the running block, fills the controls and, unless the user must confirm first, runs the
// callback from inside WM_INITDIALOG. The block is set first because PRNPROGRESSUPDATE, the abort
// procedure and the page wrappers find the dialog through it.
void initDialog(HWND d, PRNPROGRESS* b) {
    Progress& p = progress();
    p.current = b;
    b->hDlg = d;
    b->wStop = 0;
    p.stop = 0;
    // -1 matches no normal percent, so the first update draws even 0.
    p.drawnPercent = -1;
    copyText(p.document, &b->lpszDocument);
    copyText(p.line2, &b->lpszLine2);
    SetWindowText(d, clientString(b->wCaption & 0x7FFF).c_str());
    if (b->wDocumentString || b->lpszDocument) {
        SetDlgItemText(d, PRN_ID_DOCLABEL, clientString(kDocumentLabel).c_str());
        SetDlgItemText(d, PRN_ID_DOCUMENT, documentText(b).c_str());
    }
    if (b->wLine2String || b->lpszLine2) {
        SetDlgItemText(d, PRN_ID_LINE2LABEL, clientString(kLine2Label).c_str());
        SetDlgItemText(d, PRN_ID_LINE2, line2Text(b).c_str());
    }
    setLine(d, b, (b->wFlags & PRN_WAIT) ? kPleaseWait : b->wCaption);
    bool meter = meterShown(b);
    show(d, PRN_ID_METERFRAME, meter);
    show(d, PRN_ID_METER, meter);
    show(d, IDCANCEL, !(b->wFlags & (PRN_NOCANCEL | PRN_WAIT)));
    show(d, IDOK, confirming(b));
    bool counting = (b->wFlags & PRN_COUNT) && (b->wFlags & PRN_METER);
    show(d, PRN_ID_COUNTLABEL, counting);
    show(d, PRN_ID_COUNT, counting);
    if ((b->wFlags & PRN_PLACE) && b->hwndOwner)
        if (auto place = QvUtil<UTILPLACEDIALOGPROC>(QVUTIL_PLACEDIALOG)) place(d, b->hwndOwner);
    if (confirming(b)) return;
    // A disabled OK button also marks the job as running: WM_COMMAND reads it to tell a stop
    // request from a refusal.
    EnableWindow(GetDlgItem(d, IDOK), FALSE);
    if (!b->lpfnCallback) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        EndDialog(d, 0);
        return;
    }
    // The callback runs before WM_INITDIALOG returns, so the dialog has to be shown and painted
    // here to be seen during the job. PRN_NOSHOW leaves that to a later PRNPROGRESSUPDATE, but
    // PRN_WAIT overrides it.
    if (!(b->wFlags & PRN_NOSHOW) || (b->wFlags & PRN_WAIT)) {
        ShowWindow(d, SW_SHOWNORMAL);
        UpdateWindow(d);
    }
    runCallback(d, b);
}

// Ends the confirm phase. The flag is cleared first, since meterShown hides the meter while it is
// set. Without a callback the dialog was only a question and ends with 1; otherwise the job starts
// here.
void pressOk(HWND d, PRNPROGRESS* b) {
    b->wCaption &= 0x7FFF;
    bool meter = meterShown(b);
    show(d, PRN_ID_METERFRAME, meter);
    show(d, PRN_ID_METER, meter);
    InvalidateRect(d, nullptr, TRUE);
    if (!b->lpfnCallback) {
        EndDialog(d, 1);
        return;
    }
    setLine(d, b, b->wCaption);
    EnableWindow(GetDlgItem(d, IDOK), FALSE);
    runCallback(d, b);
}

void paintDialog(HWND d, PRNPROGRESS* b) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(d, &ps);
    if (b && confirming(b)) {
        RECT at{4, 4, 0, 0};
        MapDialogRect(d, &at);
        DrawIcon(dc, at.left, at.top, LoadIcon(nullptr, IDI_QUESTION));
    }
    EndPaint(d, &ps);
    if (!b) return;
    if (meterShown(b)) drawMeter(b, true);
    if (b->wDocumentString || b->lpszDocument) SetDlgItemText(d, PRN_ID_DOCUMENT, documentText(b).c_str());
    if (b->wLine2String || b->lpszLine2) SetDlgItemText(d, PRN_ID_LINE2, line2Text(b).c_str());
}

// Rewrites a line when its text changed.
void refreshText(HWND d, int id, const std::string& text) {
    char now[QVPRINT_TEXTSIZE * 2];
    GetDlgItemText(d, id, now, sizeof now);
    if (text != now) SetDlgItemText(d, id, text.c_str());
}

}  // namespace

BOOL PRNPROGRESSDLGPROC(HWND d, UINT msg, WPARAM wParam, LPARAM lParam) {
    Progress& p = progress();
    // Null until WM_INITDIALOG has run and for a dialog other than the running one, so the
    // handlers below do not touch a foreign block.
    PRNPROGRESS* b = p.current && p.current->hDlg == d ? p.current : nullptr;
    switch (msg) {
    case WM_INITDIALOG:
        initDialog(d, reinterpret_cast<PRNPROGRESS*>(lParam));
        return TRUE;
    case WM_COMMAND:
        if (!b) return FALSE;
        if (wParam == IDOK) {
            pressOk(d, b);
            return TRUE;
        }
        if (wParam == IDCANCEL) {
            // While OK is enabled the question is still open, and cancelling ends the dialog with
            // 0. During a job only the stop flags are set, and the dialog stays until the callback
            // has noticed and returned.
            if (IsWindowEnabled(GetDlgItem(d, IDOK))) {
                EndDialog(d, 0);
            } else {
                b->wStop = 1;
                p.stop = 1;
            }
            return TRUE;
        }
        return FALSE;
    case WM_PAINT:
        paintDialog(d, b);
        return TRUE;
    case WM_DESTROY:
        if (b) {
            b->hDlg = nullptr;
            p.current = nullptr;
        }
        // Text fields of the block that copyText redirected still point here and read as empty
        // from now on.
        p.document[0] = p.line2[0] = 0;
        return FALSE;
    default: return FALSE;
    }
}

// Returns once the job is over. The dialog ends with 1 for a confirmed block without a callback
// and with 0 for a finished or cancelled job; a quiet block and a dialog already running give 1.
// The callback's own result is left in wResult.
WORD PRNPROGRESSBEGIN(LPPRNPROGRESS b) {
    if (!b) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 0;
    }
    if (PRNISPROGRESSRUNNING()) return 1;
    if (isQuiet(b)) {
        if (b->lpfnCallback) b->wResult = b->lpfnCallback(b->lArgument);
        return 1;
    }
    registerMeter();
    int r = qvcommon::GuardedDialogBoxParam(qvcommon::QvLibInstance(), QVPRINT_DLG_PROGRESS, b->hwndOwner,
                                            PRNPROGRESSDLGPROC, reinterpret_cast<LPARAM>(b));
    return static_cast<WORD>(r);
}

void PRNPROGRESSEND(LPPRNPROGRESS b) {
    HWND d = dialogOf(b);
    if (!d) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return;
    }
    EndDialog(d, 0);
}

// Draws only when wPercent differs from the last drawn value and, unlike PRNPROGRESSUPDATE, pumps
// no messages.
void PRNUPDATESTATUSMETER(LPPRNPROGRESS b) {
    if (!dialogOf(b)) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return;
    }
    drawMeter(b, false);
}

// Refreshes the dialog, then drains the message queue so that painting and the Cancel button work
// while the callback holds the thread. Returns wStop. A block without a dialog, or with neither
// the meter nor the count flag, gives 0 and nothing is pumped.
WORD PRNPROGRESSUPDATE(LPPRNPROGRESS b) {
    if (!b) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 0;
    }
    HWND d = dialogOf(b);
    if (!d) return 0;
    if (isQuiet(b) || !(b->wFlags & (PRN_METER | PRN_COUNT))) return 0;
    Progress& p = progress();
    if (!IsWindowVisible(d)) ShowWindow(d, SW_SHOWNORMAL);
    // An update ends the waiting phase: the caption replaces the please-wait text, and Cancel
    // returns unless PRN_NOCANCEL forbids it.
    if (b->wFlags & PRN_WAIT) {
        show(d, IDCANCEL, !(b->wFlags & PRN_NOCANCEL));
        show(d, PRN_ID_METERFRAME, true);
        setLine(d, b, b->wCaption);
    }
    if (b->wFlags & PRN_COUNT) {
        SetDlgItemText(d, PRN_ID_DOCUMENT, b->lpszDocument ? b->lpszDocument : "");
        SetDlgItemInt(d, PRN_ID_COUNT, b->wPercent, FALSE);
    } else {
        if (b->wDocumentString || b->lpszDocument) refreshText(d, PRN_ID_DOCUMENT, documentText(b));
        if (b->wLine2String || b->lpszLine2) refreshText(d, PRN_ID_LINE2, line2Text(b));
        if (b->wFlags & PRN_METER) drawMeter(b, false);
    }
    MSG m;
    // The window filter is null, so messages for the thread's other windows are dispatched too.
    // The conditions are tested before each message, as a dispatched one can set wStop or destroy
    // the dialog.
    while (!b->wStop && IsWindow(d) && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {  // the job stops; the loop that ends the task sees it again
            b->wStop = 1;
            p.stop = 1;
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (!IsDialogMessage(d, &m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    return b->wStop;
}

// GDI calls this while printing, and TRUE lets it go on. Without a running block there is no
// dialog to cancel from. Copying wStop to p.stop covers a block stopped by other means than the
// Cancel button.
BOOL PRNABORTPROC(HDC, WORD) {
    Progress& p = progress();
    PRNPROGRESS* b = p.current;
    if (!b) return TRUE;
    PRNPROGRESSUPDATE(b);
    if (b->wStop) {
        p.stop = 1;
        return FALSE;
    }
    return TRUE;
}

// Works as PRNPROGRESSBEGIN, with the abort procedure installed first so that the job's GDI calls
// can be cancelled from the dialog.
WORD PRNPRINTPROC(LPPRNPROGRESS b) {
    if (!b) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return 0;
    }
    if (PRNISPROGRESSRUNNING()) return 1;
    // GDI calls abort procedures with an int code.
    static const ABORTPROC abort = [](HDC hdc, int code) { return PRNABORTPROC(hdc, static_cast<WORD>(code)); };
    if (b->hPrinterDC) SetAbortProc(b->hPrinterDC, abort);
    return PRNPROGRESSBEGIN(b);
}

WORD PRNISPRINTABORTED() { return progress().stop; }

BOOL PRNISPROGRESSRUNNING() {
    Progress& p = progress();
    return p.current && IsWindow(p.current->hDlg);
}

// Only updates the dialog; the DC is unused, because with the NEWFRAME escape a page needs no
// start call.
WORD QVSTARTPAGE(HDC, LPCSTR text) {
    PRNPROGRESS* b = progress().current;
    if (HWND d = dialogOf(b)) {
        setLine(d, b, kPrintingPage);
        if (text) {
            SetDlgItemText(d, PRN_ID_DOCLABEL, clientString(kDocumentLabel).c_str());
            SetDlgItemText(d, PRN_ID_DOCUMENT, text);
        }
    }
    return 1;
}

// NEWFRAME ends the page and may call the abort procedure, so the dialog text changes first. The
// escape's result goes to the caller.
int QVENDPAGE(HDC hdc) {
    PRNPROGRESS* b = progress().current;
    if (HWND d = dialogOf(b)) {
        std::string s = clientString(kPageSent) + clientString(b->wAppendString);
        SetDlgItemText(d, PRN_ID_LINE, s.c_str());
    }
    return Escape(hdc, NEWFRAME, 0, nullptr, nullptr);
}

// The name is both shown and sent to the spooler with its length. A null one fails with SP_ERROR
// before the escape is made.
int QVSTARTDOC(HDC hdc, LPCSTR name) {
    if (!name) {
        QvReportError(kModule, __LINE__, QVERR_FAILURE);
        return SP_ERROR;
    }
    PRNPROGRESS* b = progress().current;
    if (HWND d = dialogOf(b)) {
        SetDlgItemText(d, PRN_ID_DOCLABEL, clientString(kDocumentLabel).c_str());
        SetDlgItemText(d, PRN_ID_DOCUMENT, name);
    }
    return Escape(hdc, STARTDOC, lstrlen(name), name, nullptr);
}

int QVENDDOC(HDC hdc) { return Escape(hdc, ENDDOC, 0, nullptr, nullptr); }
