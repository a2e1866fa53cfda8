// Choosing, opening and running an import filter over a source file.
#include "filter.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core.h"
#include "qvcommon/guarded.h"
#include "qvcommon/qvutil_import.h"
#include "qvcommon/startup.h"

namespace {

using namespace qvfilter;
using qvcommon::QvReportError;
using qvcommon::QvUtil;

// Module names for QvReportError. Loading and running a filter report as kImporter even when the
// chooser started them.
constexpr const char* kChooser = "filter";
constexpr const char* kImporter = "filqimp";
constexpr const char* kTextFilter = "ascii.flt";
// A filter that keeps answering neither tokens, end nor error is taken to have failed.
constexpr int kIdleAnswers = 10000;

// A missing string comes back empty, and longer ones are cut to fit the buffer.
std::string libString(WORD id) {
    char buf[256];
    int n = LoadString(qvcommon::QvLibInstance(), id, buf, sizeof buf);
    return std::string(buf, n > 0 ? n : 0);
}

// Empty when the utility routine can't be bound or gives nothing. Trailing slashes go so that
// callers can add their own: "C:\QV\" becomes "C:\QV".
std::string programDir() {
    auto get = QvUtil<UTILGETDIRPROC>(QVUTIL_GETPROGRAMDIR);
    LPCSTR d = get ? get() : nullptr;
    std::string s = d ? d : "";
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

// An empty result means there is no INI file to consult; choose then keeps the quick check on and
// skips the entry list.
std::string iniPath() {
    std::string d = programDir();
    return d.empty() ? std::string() : d + "\\qvfilter.ini";
}

// The first bytes of the source, or nothing when it cannot be read.
std::optional<std::vector<uint8_t>> readHead(LPCSTR source) {
    HFILE f = _lopen(source, OF_READ);
    if (f == HFILE_ERROR) return std::nullopt;
    std::vector<uint8_t> head(QVFILTER_TOKENBUFFER);
    UINT n = _lread(f, head.data(), static_cast<UINT>(head.size()));
    _lclose(f);
    if (n == static_cast<UINT>(-1)) return std::nullopt;
    // A short file gives a short head and an empty file an empty one, which is not the same as the
    // null for an unreadable file.
    head.resize(n);
    return head;
}

// A loaded filter with its three entries.
struct Filter {
    HINSTANCE lib = nullptr;
    OPENIMPORTFILTERPROC open = nullptr;
    GETFILTERTOKENPROC get = nullptr;
    CLOSEIMPORTFILTERPROC close = nullptr;
};

// All three entries or nothing. The library is not freed on failure; that stays with the caller.
std::optional<Filter> bind(HINSTANCE lib) {
    Filter f;
    f.lib = lib;
    f.open = WinProcAs<OPENIMPORTFILTERPROC>(GetProcAddress(lib, "OpenImportFilter"));
    f.get = WinProcAs<GETFILTERTOKENPROC>(GetProcAddress(lib, "GetFilterToken"));
    f.close = WinProcAs<CLOSEIMPORTFILTERPROC>(GetProcAddress(lib, "CloseImportFilter"));
    if (!f.open || !f.get || !f.close) return std::nullopt;
    return f;
}

// The job's token buffer, source and owner.
struct Job {
    HWND owner;
    LPCSTR source;
    // Used in both directions: openFilter puts the options in it, and the filter then returns its
    // tokens through it. convert allocates and frees it.
    HGLOBAL tokens;
};

// Loads the filter, writes the options and asks it to open the source; null when it refuses.
std::optional<Filter> openFilter(const Job& job, const std::string& file, const std::vector<uint8_t>& options) {
    HINSTANCE lib = LOADFILTERLIBRARY(file.c_str());
    if (!lib) return std::nullopt;
    // Not tested for null, because LOADFILTERLIBRARY returns only libraries that bind has already
    // accepted.
    auto f = bind(lib);
    auto* buf = static_cast<uint8_t*>(GlobalLock(job.tokens));
    if (!buf) {
        FreeLibrary(lib);
        return std::nullopt;
    }
    // Clears the whole allocation, since a filter tried earlier may have left data there. The
    // options are at most QVFILTER_TOKENBUFFER bytes, so at least one zero follows them.
    std::memset(buf, 0, QVFILTER_TOKENBUFFER + 1);
    std::memcpy(buf, options.data(), options.size());
    // The filter is given the handle, not this pointer, so the lock must end before the call.
    GlobalUnlock(job.tokens);
    HWND owner = job.owner;
    if (f->open(job.source, &owner, job.tokens) != 0) {
        // A refused open is still followed by close, and only then is the library freed, as close
        // lives inside it.
        f->close();
        FreeLibrary(lib);
        return std::nullopt;
    }
    return f;
}

// What was chosen: the open filter, the name to show and the format.
struct Choice {
    // Copying or dropping a Choice releases nothing; convert has to close the filter and free its
    // library.
    Filter filter;
    std::string name;
    bool toOem = false;   // ANSI text written as OEM
    bool toAnsi = false;  // OEM text written as ANSI
};

WORD askTextKind(HWND owner) {
    int r = qvcommon::GuardedDialogBoxParam(qvcommon::QvLibInstance(), MAKEINTRESOURCE(QVFILTER_DLG_FILTERFILE), owner,
                                            PROCDLGFILTEXT, 0);
    // Any result but DOS text, including a dialog that could not be shown, counts as plain text.
    return r == QVFILTER_FMT_DOSTEXT ? QVFILTER_FMT_DOSTEXT : QVFILTER_FMT_TEXT;
}

// Tries three ways in turn: the signature's filter, the INI entries in number order, then the text
// filter after asking the user. The first filter that opens the source wins. openFilter cleans up
// after each refusal, so the next attempt starts fresh, and a matching signature whose filter
// refuses still falls through to the list.
std::optional<Choice> choose(const Job& job, WORD charSet) {
    std::string ini = iniPath();
    std::string section = libString(1027);
    auto head = readHead(job.source);
    // The check is on unless the INI sets QuickCheck to 0.
    bool quick = ini.empty() || GetPrivateProfileInt(section.c_str(), "QuickCheck", 1, ini.c_str()) != 0;
    if (quick && head) {
        if (const Signature* s = MatchSignature(head->data(), head->size())) {
            if (auto f = openFilter(job, s->filter, *FormatOptions(s->format, kModeT)))
                return Choice{*f, libString(s->format)};
        }
    }
    if (!ini.empty()) {
        // Numbering runs from 1 to this maximum, 50 by default. Gaps are skipped and don't end the
        // list.
        int max = static_cast<int>(GetPrivateProfileInt(section.c_str(), libString(1029).c_str(), 50, ini.c_str()));
        std::string keyForm = libString(1028);
        for (int i = 1; i <= max; ++i) {
            char key[64], value[512];
            wsprintf(key, keyForm.c_str(), i);
            if (!GetPrivateProfileString(section.c_str(), key, "", value, sizeof value, ini.c_str())) continue;
            auto entry = ParseEntry(value);
            if (!entry) continue;
            auto options = TextOptions(entry->options, entry->mode);
            // Options that don't fit are reported, and the search goes on with the next entry.
            if (!options) {
                QvReportError(kChooser, __LINE__, QVERR_FAILURE);
                continue;
            }
            if (auto f = openFilter(job, entry->filter, *options)) return Choice{*f, entry->description};
        }
    }
    // An empty source passes this test, so it too leads to the question.
    if (head && PassesTextTest(head->data(), head->size())) {
        WORD format = askTextKind(job.owner);
        // Only this route sets the conversion flags, and only when the answer differs from the
        // character set asked for: plain text with QVFILTER_OEM is converted to OEM, while DOS
        // text with QVFILTER_OEM is written unchanged.
        if (auto f = openFilter(job, kTextFilter, *FormatOptions(format, kModeT)))
            return Choice{*f, libString(format), charSet == QVFILTER_OEM && format == QVFILTER_FMT_TEXT,
                          charSet == QVFILTER_ANSI && format == QVFILTER_FMT_DOSTEXT};
    }
    return std::nullopt;
}

// The modeless "Filtering ..." dialog, or null when it cannot be made.
HWND showProgress(HWND owner, const std::string& name) {
    HWND d = qvcommon::GuardedCreateDialogParam(qvcommon::QvLibInstance(), MAKEINTRESOURCE(QVFILTER_DLG_PROGRESS), owner,
                                                PROCDLGFILTERING, 0);
    if (!d) return nullptr;
    if (auto place = QvUtil<UTILPLACEDIALOGPROC>(QVUTIL_PLACEDIALOG)) place(d, owner);
    std::string text = libString(1281) + name + libString(1282);
    SetDlgItemText(d, QVFILTER_ID_MESSAGE, text.c_str());
    ShowWindow(d, SW_SHOWNORMAL);
    // Paints at once, because the loop in writeText fetches no messages itself.
    UpdateWindow(d);
    return d;
}

// Runs the filter to its end into the target; the result code.
WORD writeText(Filter& f, HGLOBAL tokens, HFILE target, bool toOem, bool toAnsi) {
    // _lwrite returns the bytes written, so a full disk shows up as a smaller count and stops the
    // run.
    TextWriter writer([target](const char* p, size_t n) { return _lwrite(target, p, static_cast<UINT>(n)) == n; },
                      toOem, toAnsi);
    bool filterError = false;
    int idle = 0;
    for (;;) {
        WORD r = f.get();
        if (r == QVFILTER_END) break;
        // Only consecutive idle answers count, as each token buffer resets idle. The 10001st in a
        // row is treated as an error.
        if (r == QVFILTER_ERROR || (r != QVFILTER_TOKENS && ++idle > kIdleAnswers)) {
            filterError = true;
            break;
        }
        if (r != QVFILTER_TOKENS) continue;
        idle = 0;
        auto* buf = static_cast<const uint8_t*>(GlobalLock(tokens));
        // Walk may read up to QVFILTER_TOKENBUFFER bytes, and the filter holds the handle and
        // could have resized the block, so its size is checked for every buffer.
        if (!buf || GlobalSize(tokens) < QVFILTER_TOKENBUFFER) {
            if (buf) GlobalUnlock(tokens);
            filterError = true;
            break;
        }
        bool ok = writer.Walk(buf);
        GlobalUnlock(tokens);
        if (!ok) break;
    }
    // Runs after a filter error as well, so text converted up to then still reaches the target. A
    // write failure takes precedence over a filter error in the result.
    if (!writer.Flush()) {
        QvReportError(kImporter, __LINE__, QVERR_FAILURE);
        return QVFILTER_IOERROR;
    }
    if (filterError) {
        QvReportError(kImporter, __LINE__, QVERR_FAILURE);
        return QVFILTER_FAILED;
    }
    return QVFILTER_OK;
}

// The conversion around a way of choosing the filter.
template <typename Chooser>
WORD convert(const char* module, HWND owner, LPCSTR source, LPCSTR target, Chooser chooseFilter) {
    // Both exported imports run through here and differ only in chooseFilter. The cleanup at the
    // end is reached on every path and tests what was actually obtained.
    HCURSOR cursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    WORD result = QVFILTER_OK;
    // The extra byte leaves room for a zero after a full buffer of options.
    HGLOBAL tokens = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, QVFILTER_TOKENBUFFER + 1);
    HFILE out = HFILE_ERROR;
    if (!tokens) {
        result = QVFILTER_NOMEMORY;
    } else if ((out = _lcreat(target, 0)) == HFILE_ERROR) {
        result = QVFILTER_IOERROR;
    } else {
        Job job{owner, source, tokens};
        std::optional<Choice> c = chooseFilter(job);
        if (!c) {
            // The target was created before the search, so in this case it is left behind empty.
            result = QVFILTER_NOFILTER;
        } else {
            HWND progress = showProgress(owner, c->name);
            result = writeText(c->filter, tokens, out, c->toOem, c->toAnsi);
            // Must come before FreeLibrary. A failed close is reported only if nothing went wrong
            // earlier, so it can't hide the first cause.
            if (c->filter.close() != 0 && result == QVFILTER_OK) result = QVFILTER_CLOSEFAILED;
            FreeLibrary(c->filter.lib);
            if (progress) DestroyWindow(progress);
        }
    }
    if (result != QVFILTER_OK) QvReportError(module, __LINE__, QVERR_FAILURE);
    if (out != HFILE_ERROR) _lclose(out);
    if (tokens) GlobalFree(tokens);
    SetCursor(cursor);
    return result;
}

}  // namespace

// ---- Exported routines ----------------------------------------------------------------------
HINSTANCE LOADFILTERLIBRARY(LPCSTR filterFile) {
    if (!filterFile || !*filterFile) {
        QvReportError(kImporter, __LINE__, QVERR_FAILURE);
        return nullptr;
    }
    // A plain name is the program directory's file; a caller's path is taken as given.
    std::string path = filterFile;
    if (IsPlainFileName(path)) {
        std::string dir = programDir();
        // From here on failures return null without a report, since choose may try many filters
        // before one fits.
        if (dir.empty()) return nullptr;
        path = dir + "\\" + path;
    }
    // The changed mode applies to this one load; the caller's mode is put back whatever the
    // outcome.
    UINT mode = SetErrorMode(0x8000);
    HINSTANCE lib = LoadLibrary(path.c_str());
    SetErrorMode(mode);
    if (WinLoadFailed(lib)) return nullptr;
    // Checking the entries here lets openFilter bind again without a test.
    if (!bind(lib)) {
        FreeLibrary(lib);
        return nullptr;
    }
    return lib;
}

WORD IMPORTTEXTFILE(HWND owner, LPCSTR source, LPCSTR target, WORD charSet) {
    if (!source || !target) {
        QvReportError(kChooser, __LINE__, QVERR_FAILURE);
        return 1;
    }
    // A missing path returns 1 above; otherwise the result is one of convert's codes. The lambda
    // carries charSet along because convert knows nothing of character sets.
    return convert(kChooser, owner, source, target, [charSet](const Job& job) { return choose(job, charSet); });
}

WORD IMPORTTEXTFILELIB(HWND owner, LPCSTR source, LPCSTR target, LPCSTR filterFile) {
    if (!source || !target || !filterFile) {
        QvReportError(kImporter, __LINE__, QVERR_FAILURE);
        return 1;
    }
    // No search here: the named filter opens the source or the result is QVFILTER_NOFILTER. An
    // empty option text always yields a block, so it is used untested, and the text is written
    // without character conversion.
    return convert(kImporter, owner, source, target, [filterFile](const Job& job) -> std::optional<Choice> {
        auto f = openFilter(job, filterFile, *TextOptions("", kModeNone));
        if (!f) return std::nullopt;
        return Choice{*f, filterFile};
    });
}

namespace {

// Dialog 101's time-out: the time it started and how long it waits.
struct Timeout {
    DWORD start, wait;
};
constexpr UINT kTimerId = 1;
constexpr DWORD kOneTimer = 65536;  // waits from this long on are counted by a 1-second timer

// Shared by the buttons and the time-out. The timer is stopped first so that a later tick can't
// end the dialog again, and the value passed to EndDialog is what askTextKind receives.
void endWithChoice(HWND d) {
    KillTimer(d, kTimerId);
    EndDialog(d, IsDlgButtonChecked(d, QVFILTER_ID_TEXTONLY) ? QVFILTER_FMT_TEXT : QVFILTER_FMT_DOSTEXT);
}

}  // namespace

BOOL PROCDLGFILTEXT(HWND d, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG: {
        // Text only is preselected, so a time-out without any input gives QVFILTER_FMT_TEXT.
        CheckRadioButton(d, QVFILTER_ID_TEXTONLY, QVFILTER_ID_DOSTEXT, QVFILTER_ID_TEXTONLY);
        DeleteMenu(GetSystemMenu(d, FALSE), SC_CLOSE, MF_BYCOMMAND);
        if (auto place = QvUtil<UTILPLACEDIALOGPROC>(QVUTIL_PLACEDIALOG)) place(d, GetParent(d));
        auto getTimeout = QvUtil<UTILGETDIALOGTIMEOUTPROC>(QVUTIL_GETDIALOGTIMEOUT);
        DWORD wait = getTimeout ? getTimeout() : 0;
        // A wait of 0, or no utility routine, means the dialog stays until it is answered.
        if (wait) {
            // The dialog owns this record through DWL_USER, and WM_DESTROY deletes it.
            auto* t = new Timeout{GetTickCount(), wait};
            SetWindowLongPtr(d, DWL_USER, reinterpret_cast<LONG_PTR>(t));
            // 30000 ms is one timer that ends the dialog on its first tick; 120000 ms ticks every
            // second until that much time has passed.
            SetTimer(d, kTimerId, wait < kOneTimer ? static_cast<UINT>(wait) : 1000, nullptr);
        }
        return TRUE;
    }
    case WM_TIMER: {
        auto* t = reinterpret_cast<Timeout*>(GetWindowLongPtr(d, DWL_USER));
        // The unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFF00
        // and a count of 0x100 give 512 ms.
        if (t && (t->wait < kOneTimer || GetTickCount() - t->start >= t->wait)) endWithChoice(d);
        return TRUE;
    }
    case WM_COMMAND:
        // Cancel ends the dialog just as OK does, with whichever button is checked.
        if (wParam == IDOK || wParam == IDCANCEL) {
            endWithChoice(d);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        KillTimer(d, kTimerId);
        // Without a time-out the pointer is null and the delete does nothing. Clearing the slot
        // keeps later messages from finding a freed record.
        delete reinterpret_cast<Timeout*>(GetWindowLongPtr(d, DWL_USER));
        SetWindowLongPtr(d, DWL_USER, 0);
        return FALSE;
    default: return FALSE;
    }
}

// Everything after WM_INITDIALOG is left to default handling; convert destroys the dialog when the
// filter is done.
BOOL PROCDLGFILTERING(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }
