// KQVSZIPT: a test filter that shows a zip file's central directory as one archive
// section and writes a member (stored or deflated) when the engine asks through the
// special routine. Names are split at their last '/' into the path and the name.
//
// The flag byte of a member's status text: 'T' at 0 and 3 for an encrypted member, at 0
// and 2 for a method other than stored and deflated. A member whose name begins with
// "FULL" answers the write-failure result; one whose name begins with "ODD" answers 7; one
// whose name begins with "CANCEL" presses the progress dialog's Cancel button after its
// first kilobyte.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kq/kqdearc.h"
#include "kq/sortn.h"
#include "vwshell.h"

namespace {

struct State {
    DWORD index;        // save data: the next member
    DWORD entry;        // save data: offset of its central directory entry
    DWORD cdOffset;     // from the end record
    DWORD cdCount;
};

const VWFILETYPE kFormats[] = {{9991, 'x', "Test Zip"}};

DWORD le(const BYTE* p, int n) {
    DWORD v = 0;
    for (int i = 0; i < n; ++i) v |= DWORD(p[i]) << (8 * i);
    return v;
}

bool readAt(FIREADER r, DWORD at, BYTE* out, size_t n) {
    if (FIRDSEEK(r, LONG(at), 0) != 0) return false;
    for (size_t i = 0; i < n; ++i) {
        int c = FIRDGETC(r);
        if (c < 0) return false;
        out[i] = BYTE(c);
    }
    return true;
}

struct Entry {
    WORD flags = 0, method = 0, time = 0, date = 0;
    DWORD crc = 0, csize = 0, usize = 0, local = 0;
    std::string name, comment;
    DWORD next = 0;
};

bool readEntry(FIREADER r, DWORD at, Entry& e) {
    BYTE h[46];
    if (!readAt(r, at, h, sizeof h) || le(h, 4) != 0x02014b50) return false;
    e.flags = WORD(le(h + 8, 2));
    e.method = WORD(le(h + 10, 2));
    e.time = WORD(le(h + 12, 2));
    e.date = WORD(le(h + 14, 2));
    e.crc = le(h + 16, 4);
    e.csize = le(h + 20, 4);
    e.usize = le(h + 24, 4);
    DWORD n = le(h + 28, 2), x = le(h + 30, 2), c = le(h + 32, 2);
    e.local = le(h + 42, 4);
    std::vector<BYTE> name(n), comment(c);
    if (!readAt(r, at + 46, name.data(), n) || !readAt(r, at + 46 + n + x, comment.data(), c)) return false;
    e.name.assign(name.begin(), name.end());
    e.comment.assign(comment.begin(), comment.end());
    e.next = at + 46 + n + x + c;
    return true;
}

WORD shownMethod(WORD zip) {
    switch (zip) {
    case 0: return 0;
    case 1: return 1;
    case 2: case 3: case 4: case 5: return 2;
    case 6: return 3;
    case 7: return 4;
    case 8: return 5;
    default: return 9;
    }
}

// The progress dialog: the top-level window with the member name's static.
void pressCancel() {
    EnumWindows(
        [](HWND w, LPARAM) -> BOOL {
            if (!GetDlgItem(w, 106) || !GetDlgItem(w, IDCANCEL)) return TRUE;
            HWND button = GetDlgItem(w, IDCANCEL);
            PostMessage(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(2, 2));
            PostMessage(button, WM_LBUTTONUP, 0, MAKELONG(2, 2));
            return FALSE;
        },
        0);
}

void field(VWBLOCK b, WORD id, const void* data, size_t n) {
    VWOut<SORTN_PUTARCHIVEFIELD>(b, id, WORD(n), data);
}

extern "C" {

SHORT open(FIREADER r, WORD, LPCSTR, VWOPENINFO* info, VWBLOCK block) {
    auto* s = static_cast<State*>(block);
    std::memset(s, 0, sizeof *s);
    info->charSet = SOCHARSET_ANSI;
    if (FIRDSEEK(r, 0, 2) != 0) return VWERR_BADFILE;
    DWORD size = FIRDTELL(r);
    if (size < 22) return VWERR_BADFILE;
    // The end record, allowing for an archive comment.
    DWORD from = size > 22 + 65535 ? size - 22 - 65535 : 0;
    std::vector<BYTE> tail(size - from);
    if (!readAt(r, from, tail.data(), tail.size())) return VWERR_BADFILE;
    for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (le(&tail[i], 4) == 0x06054b50) {
            s->cdCount = le(&tail[i + 10], 2);
            s->cdOffset = le(&tail[i + 16], 4);
            s->entry = s->cdOffset;
            return 0;
        }
    }
    return VWERR_BADFILE;
}

SHORT section(FIREADER, VWBLOCK block) {
    VWOut<SORTN_PUTSECTIONTYPE>(block, WORD(SOSECTION_ARCHIVE));
    return 0;
}

SHORT readEntries(FIREADER r, VWBLOCK block) {
    auto* s = static_cast<State*>(block);
    while (s->index < s->cdCount) {
        Entry e;
        if (!readEntry(r, s->entry, e)) break;
        s->entry = e.next;
        ++s->index;
        if (!e.name.empty() && e.name.back() == '/') continue;  // directories
        size_t slash = e.name.rfind('/');
        std::string path = slash == std::string::npos ? "" : e.name.substr(0, slash);
        std::string name = slash == std::string::npos ? e.name : e.name.substr(slash + 1);
        char status[5] = "FFFF";
        if (e.flags & 1) status[0] = status[3] = 'T';
        else if (e.method != 0 && e.method != 8) status[0] = status[2] = 'T';
        WORD method = shownMethod(e.method);
        field(block, KQAF_NAME, name.data(), name.size());
        field(block, KQAF_PATH, path.data(), path.size());
        field(block, KQAF_METHOD, &method, 2);
        field(block, KQAF_TEXT, e.comment.data(), e.comment.size());
        field(block, KQAF_DATE, &e.date, 2);
        field(block, KQAF_TIME, &e.time, 2);
        field(block, KQAF_SIZE, &e.usize, 4);
        field(block, KQAF_STATUS, status, 4);
        // The save data already names the next member when the break captures it.
        if (VWOut<SORTN_PUTBREAK>(block, SOBREAK_ARCHIVEITEM, DWORD(0))) return 0;
    }
    VWOut<SORTN_PUTBREAK>(block, SOBREAK_EOF, DWORD(0));
    return 0;
}

SHORT tell(FIREADER, VWBLOCK) { return 0; }
SHORT seek(FIREADER, VWBLOCK) { return 0; }

// Writes member x->member (counting only file entries) to x->file.
SHORT special(FIREADER r, DWORD a, DWORD b, DWORD, DWORD, DWORD, VWBLOCK block) {
    auto* s = static_cast<State*>(block);
    KQARCEXTRACT* x = KQARCJoin(a, b);
    if (!x || x->size != sizeof(KQARCEXTRACT)) return 0;
    Entry e;
    DWORD at = s->cdOffset, files = 0;
    bool found = false;
    for (DWORD i = 0; i < s->cdCount && readEntry(r, at, e); ++i, at = e.next) {
        if (!e.name.empty() && e.name.back() == '/') continue;
        if (files++ == x->member) {
            found = true;
            break;
        }
    }
    x->result = KQARC_DATAERROR;
    if (!found) return 0;
    std::string base = e.name.substr(e.name.rfind('/') == std::string::npos ? 0 : e.name.rfind('/') + 1);
    if (base.rfind("FULL", 0) == 0) {
        x->result = KQARC_WRITEFAILED;
        return 0;
    }
    if (base.rfind("ODD", 0) == 0) {
        x->result = 7;
        return 0;
    }
    BYTE lh[30];
    if (!readAt(r, e.local, lh, sizeof lh) || le(lh, 4) != 0x04034b50) return 0;
    DWORD data = e.local + 30 + le(lh + 26, 2) + le(lh + 28, 2);
    std::vector<BYTE> packed(e.csize);
    if (!readAt(r, data, packed.data(), packed.size())) return 0;
    std::vector<BYTE> out;
    if (e.method == 0) {
        out = packed;
    } else if (e.method == 8) {
        out.resize(e.usize);
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) return 0;
        z.next_in = packed.data();
        z.avail_in = uInt(packed.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        int rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return 0;
    } else {
        return 0;
    }
    if (crc32(0, out.data(), uInt(out.size())) != e.crc) return 0;
    size_t done = 0;
    x->result = KQARC_DONE;
    do {
        size_t n = std::min<size_t>(1024, out.size() - done);
        if (n && _lwrite(x->file, out.data() + done, UINT(n)) != n) {
            x->result = KQARC_WRITEFAILED;
            return 0;
        }
        done += n;
        if (base.rfind("CANCEL", 0) == 0 && done == n) pressCancel();
        WORD percent = WORD(out.empty() ? 100 : done * 100 / out.size());
        if (x->progress && x->progress(x->display, 0, percent)) return 0;
    } while (done < out.size());
    return 0;
}

}  // extern "C"

}  // namespace

const VWREADER g_vwReader = {
    8, static_cast<WORD>(sizeof(State)), 0, 0, 8, 1, "Dec 27 2026", "12:00:00",
    kFormats, 1, open, section, readEntries, tell, seek, nullptr, nullptr, special,
};

VW_FILTER_MODULE("KQVSZIPT");
