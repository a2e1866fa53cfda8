// The clipboard, in-process: one open owner at a time, handles owned by the clipboard.
#include <strings.h>

#include <map>
#include <vector>

#include "user/internal.h"
#include "win/gdi.h"

namespace {

// The window that opened the clipboard and its owner differ: ownership passes only in
// EmptyClipboard and outlasts CloseClipboard.
struct Clipboard {
    bool open = false;
    HWND openedBy{};
    HWND owner{};
    std::vector<std::pair<UINT, HANDLE>> formats;  // in the order they were set
};

// Allocated once and never deleted, so it stays usable while static destructors run.
Clipboard& board() {
    static Clipboard* c = new Clipboard;
    return *c;
}

// A null handle stands for a format promised but not yet rendered, so there is nothing to free.
void release(UINT format, HANDLE h) {
    if (!h) return;
    if (format == CF_BITMAP || format == CF_PALETTE || (format >= CF_GDIOBJFIRST && format < CF_GDIOBJFIRST + 0x100)) {
        DeleteObject(h);
        return;
    }
    // The metafile handle lives inside the global block, so it must be deleted before the block is
    // freed.
    if (format == CF_METAFILEPICT) {
        if (auto* mfp = static_cast<METAFILEPICT*>(GlobalLock(h))) {
            DeleteMetaFile(mfp->hMF);
            GlobalUnlock(h);
        }
    }
    if (format >= CF_PRIVATEFIRST && format < CF_PRIVATEFIRST + 0x100) return;  // the owner frees these
    GlobalFree(h);
}

// The pointer points into the vector and holds only until formats is added to or cleared.
std::pair<UINT, HANDLE>* entry(UINT format) {
    for (auto& f : board().formats)
        if (f.first == format) return &f;
    return nullptr;
}

}  // namespace

BOOL OpenClipboard(HWND hwnd) {
    Clipboard& c = board();
    if (c.open) return FALSE;
    c.open = true;
    c.openedBy = hwnd;
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard& c = board();
    if (!c.open) return FALSE;
    c.open = false;
    c.openedBy = nullptr;
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard& c = board();
    if (!c.open) return FALSE;
    // The old owner hears of it before its handles are released.
    if (c.owner && IsWindow(c.owner)) SendMessage(c.owner, WM_DESTROYCLIPBOARD, 0, 0);
    for (auto& f : c.formats) release(f.first, f.second);
    c.formats.clear();
    c.owner = c.openedBy;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    Clipboard& c = board();
    if (!c.open || format == 0) return nullptr;
    if (auto* e = entry(format)) {
        // Setting the same handle again must not free it, since it stays in the entry.
        if (e->second != data) release(format, e->second);
        e->second = data;
    } else {
        c.formats.emplace_back(format, data);
    }
    return data;  // null for a format rendered on demand
}

HANDLE GetClipboardData(UINT format) {
    Clipboard& c = board();
    if (!c.open) return nullptr;
    auto* e = entry(format);
    if (!e) return nullptr;
    if (!e->second && c.owner && IsWindow(c.owner)) {
        // Delayed rendering: the owner calls SetClipboardData while we wait.
        SendMessage(c.owner, WM_RENDERFORMAT, format, 0);
        // The owner may have changed the vector meanwhile, so the earlier pointer can't be reused.
        e = entry(format);
    }
    return e ? e->second : nullptr;
}

BOOL IsClipboardFormatAvailable(UINT format) { return entry(format) != nullptr; }

// Start with 0, then pass each answer back. With formats 1 and 8 set, 0 gives 1, 1 gives 8 and 8
// gives 0, the end.
UINT EnumClipboardFormats(UINT format) {
    Clipboard& c = board();
    if (!c.open) return 0;
    if (format == 0) return c.formats.empty() ? 0 : c.formats.front().first;
    for (size_t i = 0; i + 1 < c.formats.size(); ++i)
        if (c.formats[i].first == format) return c.formats[i + 1].first;
    return 0;
}

int CountClipboardFormats() { return static_cast<int>(board().formats.size()); }

UINT RegisterClipboardFormat(LPCSTR name) {
    if (!name || !*name) return 0;
    return GlobalAddAtom(name);
}

int GetClipboardFormatName(UINT format, LPSTR out, int size) {
    // Registered formats are global atoms, whose values start at 0xC000; lower numbers have no
    // registered name.
    if (format < 0xC000) return 0;
    return static_cast<int>(GlobalGetAtomName(static_cast<ATOM>(format), out, size));
}

HWND GetClipboardOwner() { return IsWindow(board().owner) ? board().owner : nullptr; }
HWND GetOpenClipboardWindow() { return board().open ? board().openedBy : nullptr; }
