// KQDEARC: writing members to files (saving into a chosen directory, or a temporary file
// for viewing) through the filter's special routine, under the progress dialog.
//
// A saved member lands only below the chosen directory: its path and name must be plain
// names, each directory is opened without following links, and the data goes to an
// exclusive temporary file in the final directory that is renamed into place when it is
// complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "kq/iofile.h"
#include "arc.h"
#include "kq/kqdearc.h"
#include "win/commdlg.h"

namespace arc {
namespace {

// These ids tie the dialog template to the code that fills it. The bar is a plain static control
// with no text of its own, and ZRARCHPRCENTDLGFUNC paints the percentage over it.
constexpr UINT ID_BAR = 105, ID_NAME = 106;
constexpr UINT ICON_ERROR = MB_ICONHAND, ICON_WARNING = MB_ICONEXCLAMATION;

const WinDialogItem kProgressItems[] = {
    {"BUTTON", "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 70, 68, 52, 14},
    {"STATIC", "", ID_BAR, WS_VISIBLE | SS_LEFT, 16, 39, 166, 16},
    {"STATIC", "", ID_NAME, WS_VISIBLE | SS_CENTER, 6, 14, 186, 14},
};
// The closing 3 is the number of entries in kProgressItems and has to change together with that
// array.
const WinDialogTemplate kProgressTemplate = {
    WS_POPUP | WS_VISIBLE | DS_SETFONT | DS_MODALFRAME, 0, 0, 196, 90, nullptr, nullptr, nullptr, 8, "Helv",
    kProgressItems, 3};

// Only the loaded string is cut to 79 characters. The extra part, such as a member path, is
// appended whole. The return value is the button pressed, which openTarget uses for its overwrite
// question.
int box(Arc& a, WORD id, const std::string& extra, UINT type) {
    std::string text = loString(id).substr(0, 79) + extra;
    return MessageBox(a.de->display, text.c_str(), loString(5).c_str(), type);
}

// Borrows the save-file dialog to pick a directory: whatever file name comes back is dropped and
// only the part before nFileOffset is kept. With "/data/out/name" and offset 10 the result is
// "/data/out/", trimmed below to "/data/out". Returns false, leaving a.directory as it was, when
// the dialog is not confirmed.
bool chooseDirectory(Arc& a) {
    char initial[256] = {};
    if (!getcwd(initial, sizeof initial)) initial[0] = 0;
    char file[256] = {};
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = a.de->display;
    ofn.lpstrFilter = "Original Format\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = initial;
    ofn.lpstrTitle = "Choose Directory";
    ofn.Flags = OFN_HIDEREADONLY | OFN_ENABLEHOOK | OFN_NOVALIDATE | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
    ofn.lpfnHook = ZRAHOOKCOMMONDLG;
    if (!GetSaveFileName(&ofn)) return false;
    file[sizeof file - 1] = 0;
    // An offset of 0 or one beyond the buffer gives an empty string, which falls back to the
    // current directory and then to ".".
    std::string dir = ofn.nFileOffset > 0 && ofn.nFileOffset < sizeof file ? std::string(file, ofn.nFileOffset) : std::string();
    if (dir.empty()) {
        char cwd[256] = {};
        dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    a.directory = dir;
    return true;
}

// Clears a cancel left from before and puts up the dialog. The other code tests a.dialog before
// using it, so extraction also runs without one. Pair each call with endProgress.
void startProgress(Arc& a) {
    a.cancel = false;
    a.dialog = CreateDialogIndirectParam(nullptr, &kProgressTemplate, a.de->display, ZRARCHPRCENTDLGFUNC,
                                         WinHandleLParam(a.de->display, 36));
}

// An exclusive file of our own name in `dir`: "KQVT" + random + `suffix`.
int exclusiveFile(int dir, const std::string& suffix, std::string& name) {
    // The generator is seeded once, on the first call, and then shared by later calls.
    static std::mt19937_64 rng{std::random_device{}()};
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        name = "KQVT";
        for (int i = 0; i < 8; ++i) name += kChars[rng() % 36];
        name += suffix;
        int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name collision is worth another try. Any other error, such as a directory without
        // write permission, goes back at once with errno intact.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The member name's extension, kept to letters and digits.
std::string extensionOf(const std::string& name) {
    // Takes what follows the last dot, drops other characters and stops at the dot plus eight:
    // "a.t-x_t" gives ".txt", while "a." and "a" give an empty string.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    std::string ext = ".";
    for (size_t i = dot + 1; i < name.size() && ext.size() < 9; ++i)
        if (std::isalnum(static_cast<unsigned char>(name[i]))) ext += name[i];
    return ext.size() > 1 ? ext : "";
}

// Owns both descriptors and closes them on every return path. It does not remove the temporary
// file by itself, so a path that gives up after creating it has to call discard().
struct Target {
    int dir = -1;         // directory holding the file
    std::string temp;     // the file being written, in `dir`
    std::string final;    // its name when done (saving); empty when viewing
    int fd = -1;
    ~Target() {
        if (fd >= 0) close(fd);
        if (dir >= 0) close(dir);
    }
    void discard() {
        if (fd >= 0) close(fd);
        // Marks the descriptor as closed so that the destructor does not close it a second time.
        fd = -1;
        if (!temp.empty()) unlinkat(dir, temp.c_str(), 0);
    }
};

void setPath(Arc& a, const std::string& path) {
    // a.rec.file.spec points at this buffer, so filling it also gives the record its path. The
    // buffer is zeroed first and at most its size less one is copied, which keeps the terminator.
    std::memset(a.outPath, 0, sizeof a.outPath);
    std::memcpy(a.outPath, path.data(), std::min(path.size(), sizeof a.outPath - 1));
}

// 0 ready, -1 failed or cancelled, -2 the user chose not to overwrite, -3 skipped.
int openTarget(Arc& a, const Member& m, bool viewing, Target& t) {
    // For viewing, the member goes to TMPDIR, or /tmp when that is unset or empty. t.final stays
    // empty, which tells extractOne to leave the file under its temporary name.
    if (viewing) {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = tmp && *tmp ? tmp : "/tmp";
        t.dir = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (t.dir >= 0) t.fd = exclusiveFile(t.dir, extensionOf(m.name), t.temp);
        std::string path = dir + "/" + t.temp;
        if (t.fd < 0 || path.size() >= sizeof a.outPath) {
            t.discard();
            box(a, 267, "", ICON_WARNING);
            return -1;
        }
        setPath(a, path);
        IOADOPTTEMPFILE(a.outPath);  // the view removes it after the host's answer
        return 0;
    }
    std::vector<std::string> parts;
    // Name and path are checked before anything is opened or created. The -3 result skips this
    // member only, so a save of several goes on with the next one.
    if (!plainName(m.name)) {
        box(a, 267, "  " + m.path + (m.path.empty() ? "" : "/") + m.name, ICON_WARNING);
        return -3;
    }
    if (!splitPath(m.path, parts)) {
        box(a, 265, m.path, MB_SYSTEMMODAL | ICON_ERROR);
        return -3;
    }
    std::string shown = a.directory;
    for (const auto& p : parts) shown += "/" + p;
    shown += "/" + m.name;
    if (shown.size() >= sizeof a.outPath) {
        box(a, 267, "", ICON_WARNING);
        return -1;
    }
    // The chosen directory itself may be reached through a link, since O_NOFOLLOW is not given
    // here. Links are refused only for the components openBelow walks beneath it.
    int root = open(a.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string failed;
    t.dir = root >= 0 ? openBelow(root, parts, failed) : -1;
    if (root >= 0) close(root);
    if (t.dir < 0) {
        box(a, 265, m.path, MB_SYSTEMMODAL | ICON_ERROR);
        return -1;
    }
    struct stat st{};
    // Looks at the entry itself, so a link of this name counts as existing even if its target is
    // gone. Yes goes on, No skips this member, and Cancel ends the whole run.
    if (fstatat(t.dir, m.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        int answer = box(a, 266, m.name, MB_ICONQUESTION | MB_YESNOCANCEL);
        if (answer == IDCANCEL) return -1;
        if (answer == IDNO) return -2;
    }
    // The temporary file sits in the final directory because a rename cannot cross file systems.
    // An existing file of the member's name stays untouched until that rename.
    t.fd = exclusiveFile(t.dir, ".TMP", t.temp);
    if (t.fd < 0) {
        box(a, 267, "", ICON_WARNING);
        return -1;
    }
    t.final = m.name;
    setPath(a, shown);
    return 0;
}

// 0 done or skipped, -1 failed or cancelled, -2 stop after an error.
int extractOne(Arc& a, DWORD number, bool viewing) {
    a.running = true;
    if (number >= a.members.size()) return -1;
    const Member& m = a.members[number];
    // The first character flags the member as one that cannot be extracted, and the later ones
    // choose the message, with position 3 tested first, then 1, then 2. A status of "TFTF"
    // therefore shows string 270, and "T" alone shows 271.
    if (!m.status.empty() && m.status[0] == 'T') {
        auto at = [&](size_t i) { return m.status.size() > i && m.status[i] == 'T'; };
        box(a, at(3) ? 268 : at(1) ? 269 : at(2) ? 270 : 271, "", ICON_ERROR);
        return -1;
    }
    a.current = m.name;
    std::memset(&a.rec, 0, sizeof a.rec);
    a.rec.size = sizeof a.rec;
    a.rec.file.size = sizeof a.rec.file;
    a.rec.file.specType = 2;
    a.rec.file.spec = a.outPath;
    a.rec.file.nameGiven = 1;
    std::memcpy(a.rec.file.displayName, m.name.data(), std::min<size_t>(m.name.size(), 39));
    Target t;
    int opened = openTarget(a, m, viewing, t);
    // A declined overwrite and a refused name both count as handled, so the callers' loops carry
    // on.
    if (opened == -2 || opened == -3) return 0;
    if (opened < 0) return -1;
    a.rec.file.deleteOnClose = viewing ? 1 : 0;
    a.rec.dosTime = m.time;
    a.rec.dosDate = m.date;
    a.rec.memberSize = m.size;
    if (a.dialog) {
        SetDlgItemText(a.dialog, ID_NAME, m.name.c_str());
        PostMessage(a.dialog, KQARC_SETPERCENT, 0, 0);
    }
    // The request lives on the stack and the filter reports back through x.result, which is read
    // as soon as the call returns. ZRARCHPERCENTFUNC is passed along to report progress and to
    // pick up a cancel.
    KQARCEXTRACT x{sizeof(KQARCEXTRACT), HFILE(t.fd), number, ZRARCHPERCENTFUNC, a.de, 0xFFFF};
    DWORD low = 0, high = 0;
    // The filter call takes DWORD arguments, so the address of x travels as two halves.
    KQARCSplit(&x, &low, &high);
    _CHDOFILTERSPECIAL(low, high, 0, 0, 0, a.de->fa);
    // The times are set while the descriptor is still open. They belong to the file, so the rename
    // below keeps them.
    stampFile(t.fd, m.date, m.time);
    // Tested before the result, so a cancel that arrives with the last progress call still
    // discards a file that was completely written.
    if (a.cancel) {
        t.discard();
        return -1;
    }
    if (x.result == KQARC_DONE) {
        close(t.fd);
        t.fd = -1;
        if (!t.final.empty()) {
            // Both names are relative to the same open directory, so the file lands where
            // openBelow arrived even if the path has since changed. An existing file is replaced
            // in one step.
            if (renameat(t.dir, t.temp.c_str(), t.dir, t.final.c_str()) != 0) {
                t.discard();
                box(a, 267, "", ICON_WARNING);
                return -1;
            }
        }
        return 0;
    }
    t.discard();
    if (x.result == KQARC_DATAERROR) box(a, 272, "", ICON_ERROR);
    else if (x.result == KQARC_WRITEFAILED) box(a, viewing ? 273 : 274, "", ICON_ERROR);
    else box(a, 271, "", ICON_ERROR);
    return -2;
}

}  // namespace

// Also clears running, which extractOne sets. Until this is called the save and view commands
// return at once and do nothing.
void endProgress(Arc& a) {
    if (a.dialog) DestroyWindow(a.dialog);
    a.dialog = nullptr;
    a.running = false;
    a.cancel = false;
}

void cancelExtraction(Arc& a) {
    // Only raises a flag. ZRARCHPERCENTFUNC returns it to the filter, and extractOne tests it
    // after the filter call.
    if (a.running) a.cancel = true;
}

void saveSelected(Arc& a) {
    // Extraction dispatches window messages while it runs, so a command could arrive in the middle
    // of one. This test keeps a second from starting.
    if (a.running) return;
    std::vector<int> items;
    if (selectedItems(a, items) == 0) return;
    if (!chooseDirectory(a)) return;
    startProgress(a);
    for (int i : items) {
        // Selected items are list positions. a.shown turns a position into a member number, and
        // positions outside it are passed over.
        if (i < 0 || size_t(i) >= a.shown.size()) continue;
        if (extractOne(a, a.shown[size_t(i)], false) < 0) break;
    }
    endProgress(a);
}

void saveAll(Arc& a) {
    if (a.running) return;
    if (!chooseDirectory(a)) return;
    startProgress(a);
    // Works from a copy, so the loop does not depend on a.shown staying the same while messages
    // are dispatched.
    std::vector<DWORD> all = a.shown;
    for (DWORD n : all)
        if (extractOne(a, n, false) < 0) break;
    endProgress(a);
}

void viewCaret(Arc& a) {
    if (a.running || a.shown.empty()) return;
    int caret = int(SendMessage(a.list, LB_GETCARETINDEX, 0, 0));
    if (caret < 0 || size_t(caret) >= a.shown.size()) return;
    startProgress(a);
    // SendMessage returns only after the host has handled the request, so the progress dialog
    // stays up and running stays set until then.
    if (extractOne(a, a.shown[size_t(caret)], true) >= 0 && a.outPath[0])
        SendMessage(GetParent(a.de->display), VWN_VIEWMEMBER, 0, reinterpret_cast<LPARAM>(&a.rec));
    endProgress(a);
}

}  // namespace arc

using namespace arc;

extern "C" BOOL ZRARCHPRCENTDLGFUNC(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowLongPtr(dialog, DWL_USER, LONG_PTR(WinLParamHandle(lParam)));
        RECT rc{};
        GetWindowRect(dialog, &rc);
        int w = rc.right - rc.left, h = rc.bottom - rc.top;
        // Adding 4 and clearing the low three bits rounds x to the nearest multiple of 8. A screen
        // 1024 wide and a dialog 300 wide give 362, then 366, then 360.
        int x = ((GetSystemMetrics(SM_CXSCREEN) - w) / 2 + 4) & ~7, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
        SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            SendMessage(reinterpret_cast<HWND>(GetWindowLongPtr(dialog, DWL_USER)), KQARC_CANCEL, 0, 0);
            return TRUE;
        }
        return FALSE;
    case KQARC_SETPERCENT: {
        HWND bar = GetDlgItem(dialog, ID_BAR);
        if (!bar) return TRUE;
        // The cast reads the low word as signed, so 0xFFFF becomes -1 and is clamped to 0 instead
        // of showing as full.
        int p = std::clamp(int(static_cast<SHORT>(wParam)), 0, 100);
        char text[16];
        int n = wsprintf(text, "%d%%", p);
        HDC dc = GetDC(bar);
        RECT rc{};
        GetClientRect(bar, &rc);
        InflateRect(&rc, -1, -1);
        SIZE s{};
        GetTextExtentPoint(dc, text, n, &s);
        int tx = rc.left + (rc.right - rc.left - s.cx) / 2, ty = rc.top + (rc.bottom - rc.top - s.cy) / 2;
        // The pixel where the finished part ends: with left 1, right 201 and 25 percent it is 1 +
        // 200 * 25 / 100 = 51. The same text is drawn at the same place on both sides, each time
        // clipped to its own side, so a digit crossing the edge changes colour there.
        int split = rc.left + (rc.right - rc.left) * p / 100;
        if (p > 0) {
            RECT done{rc.left, rc.top, split, rc.bottom};
            SetBkColor(dc, RGB(255, 0, 0));
            SetTextColor(dc, RGB(255, 255, 255));
            ExtTextOut(dc, tx, ty, ETO_OPAQUE | ETO_CLIPPED, &done, text, UINT(n), nullptr);
        }
        if (p < 100) {
            RECT left{split, rc.top, rc.right, rc.bottom};
            SetBkColor(dc, RGB(255, 255, 255));
            SetTextColor(dc, RGB(255, 0, 0));
            ExtTextOut(dc, tx, ty, ETO_OPAQUE | ETO_CLIPPED, &left, text, UINT(n), nullptr);
        }
        ReleaseDC(bar, dc);
        return TRUE;
    }
    default: return FALSE;
    }
}

// Called by the filter during extraction. It keeps the dialog alive, shows the percentage and
// returns 1 once a cancel is pending or when the display has no Arc.
extern "C" LONG ZRARCHPERCENTFUNC(DEDISPLAY* display, WORD, WORD percent) {
    arc::Arc* a = arcOf(display);
    if (!a) return 1;
    MSG m{};
    // Peeks without removing first, so that WM_QUIT can be recognised while it is still in the
    // queue.
    while (PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE)) {
        if (m.message == WM_QUIT) {
            // Left in the queue for the program's own loop; the extraction stops.
            a->cancel = true;
            break;
        }
        if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) break;
        bool forDialog = a->dialog && (m.hwnd == a->dialog || IsChild(a->dialog, m.hwnd));
        if (forDialog) {
            if (!IsDialogMessage(a->dialog, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        } else if (m.message == WM_PAINT || m.message == WM_ERASEBKGND) {
            DispatchMessage(&m);
        }
    }
    if (a->dialog) SendMessage(a->dialog, KQARC_SETPERCENT, percent, 0);
    return a->cancel ? 1 : 0;
}

extern "C" UINT ZRAHOOKCOMMONDLG(HWND dialog, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        EnableWindow(GetDlgItem(dialog, 1120), FALSE);
        EnableWindow(GetDlgItem(dialog, 1152), FALSE);
    }
    return 0;
}
