// File formats, the registration database's OLE classes and the Viewing Options dialog.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "internal.h"
#include "qvcommon/guarded.h"

namespace qvvelk {

namespace {

const Framework& fw() { return framework(); }

// A class without an "OLE Method" entry yields "", which is not "TEXT", so it stays available to
// the dialog.
bool isTextMethod(const char* cls) { return lstrcmpi(OleSetting("OLE Method", cls, "").c_str(), "TEXT") == 0; }

// Compares at most n characters without regard to case. Strings that end together before n are
// equal, while a shorter one against a longer one is not: with n = 4, ".tif" equals ".tiff", but
// ".ps" differs from ".psd".
bool sameStart(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The casts keep characters above 127 from reaching tolower as negative values, for which
        // its behaviour is undefined.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
        if (!a[i]) return true;
    }
    return true;
}

// The rows of the running dialog: item data is the index here.
struct Row {
    // Borrowed from the framework's enumeration; nothing here frees it.
    ARegistryEntry* entry;
    // Tells which family of accessors fits the entry: the filter routines when true, the class
    // routines when false.
    bool filter;
};
// Rebuilt by each fillList. Entries are only appended while it runs, so the indexes stored as item
// data stay valid.
std::vector<Row> g_rows;

// Whether the format list (".tif.tiff") holds `format` at one of its dots: the first four
// characters compared without regard to case.
bool listHolds(const char* list, const char* format) {
    // An empty format must be refused here, as it stands for a file name without a dot.
    if (!list || !format || !*format) return false;
    for (const char* p = std::strchr(list, '.'); p; p = std::strchr(p + 1, '.'))
        if (sameStart(p, format, 4)) return true;
    return false;
}

// Shows the part of a row behind its tab in the information line. The buffer has the same 256
// bytes as the row built in fillList; the two sizes must stay in step, because LB_GETTEXT takes no
// length.
void showAfterTab(HWND dlg, int index) {
    char row[256] = {};
    if (index < 0 || SendDlgItemMessage(dlg, VELKID_LIST, LB_GETTEXT, index, reinterpret_cast<LPARAM>(row)) <= 0) {
        SetDlgItemText(dlg, VELKID_INFO, "");
        return;
    }
    const char* tab = std::strchr(row, '\t');
    SetDlgItemText(dlg, VELKID_INFO, tab ? tab + 1 : "");
}

// Brings the list and the information line in step with the check box. fillList calls it directly,
// because CheckDlgButton changes the box without sending a click notification.
void textViewerClicked(HWND dlg) {
    bool text = IsDlgButtonChecked(dlg, VELKID_TEXTVIEWER) != 0;
    EnableWindow(GetDlgItem(dlg, VELKID_LIST), !text);
    ShowWindow(GetDlgItem(dlg, VELKID_INFO), text ? SW_HIDE : SW_SHOW);
}

void fillList(HWND dlg, ViewerBlock* b) {
    SendDlgItemMessage(dlg, VELKID_LIST, LB_RESETCONTENT, 0, 0);
    char ole[81] = {}, viewer[81] = {};
    if (!LoadString(instance(), VELKSTR_OLE, ole, 80)) Report(1840);
    if (!LoadString(instance(), VELKSTR_VIEWER, viewer, 80)) Report(1842);
    std::string preselect;
    g_rows.clear();
    // Adds one row such as "OLE \tSome Class (.ABC)" and ties it to its entry through the index in
    // g_rows. When several entries match the file format, the last one added becomes the
    // preselection, so a matching filter wins over a matching class.
    auto add = [&](const char* label, const char* name, const char* list, ARegistryEntry* entry, bool filter, bool pre) {
        char row[256];
        std::snprintf(row, sizeof row, "%s \t%s (%s)", label, name ? name : "", list ? list : "");
        LRESULT at = SendDlgItemMessage(dlg, VELKID_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
        g_rows.push_back({entry, filter});
        if (at >= 0) SendDlgItemMessage(dlg, VELKID_LIST, LB_SETITEMDATA, at, LPARAM(g_rows.size() - 1));
        if (pre) preselect = row;
    };
    ASession* s = b->session;
    ARegistryEntry* it = nullptr;
    auto enumClasses = fw().get<VELKENUMPROC>(kEnumClasses);
    // The cursor starts at null and is advanced by the framework; a zero result or a null cursor
    // ends the walk.
    while (enumClasses(s, &it) && it) {
        char name[kVelkTextMax + 1] = {};
        fw().get<VELKENTRYTEXTPROC>(kClassName)(it, name);
        if (isTextMethod(name)) continue;
        // The format list is copied first because AnsiUpper changes its argument in place and the
        // original belongs to the framework.
        char list[kVelkTextMax + 1] = {};
        CopyText(list, sizeof list, fw().get<VELKENTRYSTRINGPROC>(kClassFormat)(it));
        AnsiUpper(list);
        const char* description = fw().get<VELKENTRYSTRINGPROC>(kClassDescription)(it);
        VelkProperty p[2] = {{VCP_ISOLE1, VPT_LONG, 0, 0}, {0, 0, 0, 0}};
        fw().get<VELKCLASSPROPERTYPROC>(kClassProperty)(it, p);
        if (p[0].status != VPS_ANSWERED) Report(1692);
        bool isOle = p[0].status == VPS_ANSWERED && p[0].value == 1;
        add(isOle ? ole : viewer, description, list, it, false, listHolds(list, b->fileFormat));
    }
    it = nullptr;
    auto enumFilters = fw().get<VELKENUMPROC>(kEnumFilters);
    while (enumFilters(s, &it) && it) {
        char name[kVelkTextMax + 1] = {};
        fw().get<VELKENTRYTEXTPROC>(kFilterName)(it, name);
        const char* list = fw().get<VELKENTRYSTRINGPROC>(kFilterFormat)(it);
        // A filter is preselected only when its list begins with the file format, unlike classes,
        // where listHolds tries every dot.
        add(viewer, name, list, it, true, list && b->fileFormat[0] && sameStart(list, b->fileFormat, 4));
    }
    // The preselected row is searched by its full text, since the position returned when it was
    // added may have shifted as later rows were sorted in.
    LRESULT sel = preselect.empty() ? LB_ERR
                                    : SendDlgItemMessage(dlg, VELKID_LIST, LB_FINDSTRINGEXACT, WPARAM(-1),
                                                         reinterpret_cast<LPARAM>(preselect.c_str()));
    // Nothing claims the format, so the dialog opens with Text Viewer checked and the list
    // disabled.
    if (sel < 0) {
        CheckDlgButton(dlg, VELKID_TEXTVIEWER, 1);
        textViewerClicked(dlg);
        return;
    }
    SendDlgItemMessage(dlg, VELKID_LIST, LB_SETCURSEL, sel, 0);
    showAfterTab(dlg, int(sel));
    CheckDlgButton(dlg, VELKID_TEXTVIEWER, 0);
}

ViewerBlock* g_dialogBlock = nullptr;

}  // namespace

// The result keeps its dot and runs to the end of the name: "C:\a.b\scan.tif" gives ".tif",
// "notes.1.txt" gives ".1.txt", and a name without a dot gives "". The cut at 80 characters fits
// the block's 81-byte fileFormat.
std::string FileFormatOf(const char* path) {
    if (!path) return "";
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    const char* dot = std::strchr(name, '.');
    return dot ? std::string(dot).substr(0, 80) : "";
}

bool FrameworkHasFormat(ASession* session, const char* format) {
    if (!session || !format || !*format) return false;
    auto next = fw().get<VELKENUMFILEFORMATSPROC>(kEnumFileFormats);
    char buf[kVelkTextMax + 1] = {};
    while (next(session, buf) && buf[0])
        if (lstrcmpi(buf, format) == 0) return true;
    return false;
}

// Stricter than listHolds: the whole format must match and be followed by the end of the list, a
// dot, a comma or a space. Thus ".tif" is not found in ".tiff", though listHolds would accept it.
bool ComponentHasFormat(ASession* session, const char* format) {
    if (!session || !format || !*format) return false;
    auto lists = [&](const char* list) {
        if (!list) return false;
        size_t n = std::strlen(format);
        for (const char* p = std::strchr(list, '.'); p; p = std::strchr(p + 1, '.'))
            if (sameStart(p, format, n) && (p[n] == 0 || p[n] == '.' || p[n] == ',' || p[n] == ' ')) return true;
        return false;
    };
    ARegistryEntry* it = nullptr;
    auto enumClasses = fw().get<VELKENUMPROC>(kEnumClasses);
    while (enumClasses(session, &it) && it) {
        VelkProperty p[2] = {{VCP_ISOLE1, VPT_LONG, 0, 0}, {0, 0, 0, 0}};
        fw().get<VELKCLASSPROPERTYPROC>(kClassProperty)(it, p);
        // A class that does not answer the property counts as not OLE, so its formats are
        // considered.
        bool ole = p[0].status == VPS_ANSWERED && p[0].value == 1;
        if (!ole && lists(fw().get<VELKENTRYSTRINGPROC>(kClassFormat)(it))) return true;
    }
    it = nullptr;
    auto enumFilters = fw().get<VELKENUMPROC>(kEnumFilters);
    while (enumFilters(session, &it) && it)
        if (lists(fw().get<VELKENTRYSTRINGPROC>(kFilterFormat)(it))) return true;
    return false;
}

// Walks the top-level keys for one equal to the file format, and accepts it only if the framework
// lists that format too. The key's default value becomes oleClass.
bool LookUpOleClass(ViewerBlock* b) {
    if (!b->fileFormat[0]) return false;
    HKEY root = nullptr;
    // A null subkey opens a handle to the root key itself, which RegCloseKey gives back below.
    if (RegOpenKey(HKEY_CLASSES_ROOT, nullptr, &root) != ERROR_SUCCESS) return false;
    char name[256];
    bool found = false;
    for (DWORD i = 0; RegEnumKey(root, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        if (lstrcmpi(name, b->fileFormat) != 0 || !FrameworkHasFormat(b->session, b->fileFormat)) continue;
        LONG size = sizeof b->oleClass;
        if (RegQueryValue(root, name, b->oleClass, &size) != ERROR_SUCCESS) Report(1670);
        // Guarantees termination even when the stored value fills the buffer.
        b->oleClass[sizeof b->oleClass - 1] = 0;
        found = true;
        break;
    }
    RegCloseKey(root);
    return found;
}

// The dialog procedure finds its block through g_dialogBlock, which WM_INITDIALOG overwrites. The
// former value is put back afterwards, so an outer dialog finds its own block again.
int RunViewingOptions(ViewerBlock* b) {
    ViewerBlock* outer = g_dialogBlock;
    int r = qvcommon::GuardedDialogBoxParam(instance(), VELK_FILTERLIST, b ? b->window : nullptr, FILTERLISTDLGPROC,
                                            reinterpret_cast<LPARAM>(b));
    g_dialogBlock = outer;
    return r;
}

}  // namespace qvvelk

using namespace qvvelk;

BOOL FILTERLISTDLGPROC(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        g_dialogBlock = reinterpret_cast<ViewerBlock*>(lParam);
        if (!g_dialogBlock) {
            EndDialog(dlg, 0);
            return TRUE;
        }
        fillList(dlg, g_dialogBlock);
        return TRUE;
    }
    case WM_INITMENUPOPUP:
        // A nonzero high word marks the system menu, the only popup whose Close item is removed.
        if (HIWORD(lParam)) DeleteMenu(reinterpret_cast<HMENU>(wParam), SC_CLOSE, MF_BYCOMMAND);
        return FALSE;
    case WM_COMMAND: {
        ViewerBlock* b = g_dialogBlock;
        switch (LOWORD(wParam)) {
        case VELKID_LIST:
            if (HIWORD(lParam) == LBN_SELCHANGE) {
                showAfterTab(dlg, int(SendDlgItemMessage(dlg, VELKID_LIST, LB_GETCURSEL, 0, 0)));
                EnableWindow(GetDlgItem(dlg, IDOK), TRUE);
            }
            return TRUE;
        case VELKID_TEXTVIEWER:
            textViewerClicked(dlg);
            return TRUE;
        case IDOK: {
            // Text Viewer ends with 0, the same result as Cancel, and leaves the block untouched.
            // VELKOPENFILE treats both as a refusal to open the file here.
            if (!b || IsDlgButtonChecked(dlg, VELKID_TEXTVIEWER)) {
                EndDialog(dlg, 0);
                return TRUE;
            }
            LRESULT sel = SendDlgItemMessage(dlg, VELKID_LIST, LB_GETCURSEL, 0, 0);
            // Without a selection the dialog still ends with 1, and the block keeps its earlier
            // choice.
            if (sel >= 0) {
                b->chosen = nullptr;
                b->ole = 0;
                // An error result of -1 turns into a huge unsigned value, which the range check
                // below catches.
                size_t at = size_t(SendDlgItemMessage(dlg, VELKID_LIST, LB_GETITEMDATA, sel, 0));
                if (at >= g_rows.size()) {
                    EndDialog(dlg, 0);
                    return TRUE;
                }
                ARegistryEntry* entry = g_rows[at].entry;
                char row[256] = {}, ole[81] = {};
                SendDlgItemMessage(dlg, VELKID_LIST, LB_GETTEXT, sel, reinterpret_cast<LPARAM>(row));
                LoadString(instance(), VELKSTR_OLE, ole, 80);
                b->chosen = entry;
                char name[kVelkTextMax + 1] = {};
                const char* list = nullptr;
                if (!g_rows[at].filter) {
                    fw().get<VELKENTRYTEXTPROC>(kClassName)(entry, name);
                    list = fw().get<VELKENTRYSTRINGPROC>(kClassFormat)(entry);
                } else {
                    fw().get<VELKENTRYTEXTPROC>(kFilterName)(entry, name);
                    list = fw().get<VELKENTRYSTRINGPROC>(kFilterFormat)(entry);
                }
                CopyText(b->oleClass, sizeof b->oleClass, name);
                CopyText(b->chosenFormat, sizeof b->chosenFormat, list ? list : "");
                // The test for an empty label matters: a comparison over zero characters would
                // succeed for every row and mark each choice as OLE.
                if (ole[0] && std::strncmp(row, ole, std::strlen(ole)) == 0) b->ole = 1;
            }
            EndDialog(dlg, 1);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dlg, 0);
            return TRUE;
        }
        return FALSE;
    }
    }
    return FALSE;
}
