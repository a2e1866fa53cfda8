// OLE objects embedded in documents, shown from the presentation stored with them: an OLE 1
// object stream in a byte range of the document, or a named storage (in the document's own
// compound file or another beside it) whose presentation stream is read. No object server
// runs here, so objects are drawn, never run, and nothing is written anywhere.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kq/kqutil.h"
#include "ole/presentation.h"
#include "vwin.h"

namespace vw {
namespace {

constexpr int kMaxStorages = 9;              // below the root; further names are ignored
constexpr DWORD kMaxObject = 64u << 20;      // bytes of one stored object read at most


// The whole of `f` from its start, when it is at most kMaxObject bytes.
bool readAll(IOFILE f, std::vector<BYTE>& out) {
    if (f->Seek(f, 0, 0) != 0) return false;
    out.clear();
    constexpr DWORD kPiece = 32768;
    for (;;) {
        size_t at = out.size();
        if (at >= kMaxObject) return false;
        out.resize(at + kPiece);
        DWORD got = 0;
        IORESULT r = f->Read(f, out.data() + at, kPiece, &got);
        out.resize(at + std::min(got, kPiece));
        if (r == IOERR_EOF || (r == 0 && got < kPiece)) return true;
        if (r != 0) return false;
    }
}

bool fromStream(View& v, const BYTE* rec, ole1::Presentation* out) {
    DWORD first = get32(rec + GR_STREAMOFFSET), length = get32(rec + GR_STREAMLENGTH);
    if (!v.file || length == 0 || length > kMaxObject || first + length < first) return false;
    IORANGESPEC r{v.file, first, first + length - 1};
    IOFILE f = nullptr;
    if (IOOPEN(&f, IOTYPE_RANGE, &r, IOF_READ) != 0) return false;
    Opened c;
    c.objects.push_back(f);
    std::vector<BYTE> bytes(length);
    DWORD got = 0;
    IORESULT res = f->Read(f, bytes.data(), length, &got);
    if ((res != 0 && res != IOERR_EOF) || got == 0) return false;
    ole1::ObjectForm object;
    if (ole1::DecodeObject(bytes.data(), got, &object) != ole1::FormStatus::Ok) return false;
    *out = object.presentation;
    return out->Present();
}

bool fromStorage(View& v, const BYTE* rec, ole1::Presentation* out) {
    const BYTE* loc = rec + GR_OLELOCATION;
    WORD flags = get16(loc + LOC_FLAGS);
    if (!(flags & 2)) return false;
    Opened c;
    IOFILE root = v.file;
    if (flags & 1) {
        IOFILE f = openDocumentFile(v, reinterpret_cast<const char*>(loc + 4));
        if (!f) return false;
        // the file read as a compound document; the storage takes the file with it
        root = nullptr;
        if (IOOPEN(&root, IOTYPE_REDIRECT, f, IOF_READ) != 0) {
            f->Close(f);
            return false;
        }
        c.objects.push_back(root);
    }
    if (!root) return false;
    std::string names(reinterpret_cast<const char*>(loc + LOC_STORAGE), strnlen(reinterpret_cast<const char*>(loc + LOC_STORAGE), 256));
    IOFILE at = root;
    int depth = 0;
    for (size_t from = 0; from < names.size() && depth < kMaxStorages;) {
        size_t end = names.find('\\', from);
        if (end == std::string::npos) end = names.size();
        if (end > from) {
            IOFILE s = openSub(at, IOTYPE_STORAGE, names.substr(from, end - from));
            if (!s) return false;
            c.objects.push_back(s);
            at = s;
            ++depth;
        }
        from = end + 1;
    }
    if (depth == 0) return false;
    IOFILE stream = openSub(at, IOTYPE_STREAM, olepres::kPresentationStream);
    if (!stream) return false;
    c.objects.push_back(stream);
    std::vector<BYTE> bytes;
    return readAll(stream, bytes) && olepres::ReadStream(bytes.data(), bytes.size(), out);
}

}  // namespace

void oleBounds(const RECT& frame, LONG fullW, LONG fullH, const LONG crop[4], BYTE placement, RECT* out) {
    RECT b = frame;
    LONG dx = frame.right - frame.left, dy = frame.bottom - frame.top;
    LONG visW = fullW - crop[1] - crop[3], visH = fullH - crop[0] - crop[2];
    if (visW != 0 && visH != 0) {
        b.left -= static_cast<LONG>(static_cast<long long>(crop[1]) * dx / visW);
        b.top -= static_cast<LONG>(static_cast<long long>(crop[0]) * dy / visH);
        b.right += static_cast<LONG>(static_cast<long long>(crop[3]) * dx / visW);
        b.bottom += static_cast<LONG>(static_cast<long long>(crop[2]) * dy / visH);
    }
    RECT ref = b;
    if ((placement & 1) && fullW > 0 && fullH > 0) {
        if (static_cast<long long>(fullH) * std::abs(dx) < static_cast<long long>(fullW) * std::abs(dy)) {
            LONG h = static_cast<LONG>(static_cast<long long>(b.right - b.left) * fullH / fullW);
            b.bottom = b.top < b.bottom ? b.top + h : b.top - h;
        } else {
            LONG w = static_cast<LONG>(static_cast<long long>(b.bottom - b.top) * fullW / fullH);
            b.right = b.right > b.left ? b.left + w : b.left - w;
        }
        if (placement & 2) {
            LONG mx = (ref.right - b.right) / 2, my = (ref.bottom - b.bottom) / 2;
            b.left += mx, b.right += mx, b.top += my, b.bottom += my;
        }
    }
    *out = b;
}

bool loadOleObject(View& v, const BYTE* rec, ole1::Presentation* out) {
    WORD kind = get16(rec + GR_KIND);
    if (kind & 2) return fromStream(v, rec, out);
    if (kind & 4) return fromStorage(v, rec, out);
    return false;
}

bool drawOleObject(HDC dc, const BYTE* rec, const ole1::Presentation& p) {
    SHORT f[4];
    std::memcpy(f, rec + GR_FRAME, sizeof f);
    RECT frame{f[0], f[1], f[2], f[3]};
    LONG crop[4];
    for (int i = 0; i < 4; ++i) crop[i] = static_cast<LONG>(get32(rec + GR_CROP + 4 * i));
    RECT bounds;
    oleBounds(frame, static_cast<LONG>(get32(rec + GR_FULL + 4)), static_cast<LONG>(get32(rec + GR_FULL)), crop,
              rec[GR_PLACEMENT], &bounds);
    int saved = SaveDC(dc);
    SetTextAlign(dc, 0);
    POINT corners[2] = {{frame.left, frame.top}, {frame.right, frame.bottom}};
    LPtoDP(dc, corners, 2);
    HRGN clip = CreateRectRgn(0, 0, corners[1].x - corners[0].x, corners[1].y - corners[0].y);
    if (clip) {
        OffsetRgn(clip, corners[0].x, corners[0].y);
        SelectClipRgn(dc, clip);
    }
    bool ok = olepres::Draw(dc, p, bounds);
    RestoreDC(dc, saved);
    if (clip) DeleteObject(clip);
    return ok;
}

}  // namespace vw
