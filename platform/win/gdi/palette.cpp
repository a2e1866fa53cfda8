// Palettes on the emulated 256-colour display: a system palette of 256 slots (10 static
// colours at each end, 236 free), logical palettes realized into it in the foreground (the
// free slots are theirs) or in the background (what is left), PC_EXPLICIT, PC_RESERVED and
// PC_NOCOLLAPSE entries, and AnimatePalette changing reserved slots and recolouring what
// was drawn through them. Without the emulation every entry shows its own colour.
#include <algorithm>
#include <cstring>

#include "gdi/internal.h"
#include "win/seam.h"

namespace win::gdi {

namespace {

enum class Slot : uint8_t { Static, Free, Foreground, Background };

struct SystemPalette {
    PALETTEENTRY e[256];
    Slot use[256];
    const PaletteObj* foreground = nullptr;
    SystemPalette() {
        const PALETTEENTRY* st = staticColors();
        const uint32_t* t = default256();
        for (int i = 0; i < 256; ++i) {
            e[i] = PALETTEENTRY{BYTE(t[i] >> 16), BYTE(t[i] >> 8), BYTE(t[i]), 0};
            use[i] = Slot::Free;
        }
        for (int i = 0; i < 10; ++i) {
            e[i] = st[i], use[i] = Slot::Static;
            e[246 + i] = st[10 + i], use[246 + i] = Slot::Static;
        }
    }
};

SystemPalette& sys() {
    static SystemPalette s;
    return s;
}

bool emulated() { return displayColors() == 256; }

uint8_t nearestSlot(uint32_t rgb) {
    const SystemPalette& s = sys();
    int best = 0;
    long bestD = -1;
    for (int i = 0; i < 256; ++i) {
        if (s.use[i] == Slot::Free || (s.e[i].peFlags & PC_RESERVED)) continue;
        long dr = long(s.e[i].peRed) - long((rgb >> 16) & 0xFF), dg = long(s.e[i].peGreen) - long((rgb >> 8) & 0xFF),
             db = long(s.e[i].peBlue) - long(rgb & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) bestD = d, best = i;
    }
    return uint8_t(best);
}

// Maps every entry of a palette to a slot; returns the slots newly given to it.
UINT realize(PaletteObj* p, bool background) {
    SystemPalette& s = sys();
    Slot mine = background ? Slot::Background : Slot::Foreground;
    if (!background) {
        // The foreground palette gets every slot that is not static.
        for (int i = 0; i < 256; ++i)
            if (s.use[i] != Slot::Static) s.use[i] = Slot::Free, s.e[i].peFlags = 0;
        s.foreground = p;
    }
    p->slots.assign(p->entries.size(), 0);
    UINT changed = 0;
    for (size_t k = 0; k < p->entries.size(); ++k) {
        const PALETTEENTRY& e = p->entries[k];
        if (e.peFlags & PC_EXPLICIT) {  // the low word names a system slot
            p->slots[k] = uint8_t(e.peRed | e.peGreen << 8);
            continue;
        }
        bool own = e.peFlags & (PC_RESERVED | PC_NOCOLLAPSE);
        int found = -1;
        if (!own)
            for (int i = 0; i < 256 && found < 0; ++i)
                if (s.use[i] != Slot::Free && !(s.e[i].peFlags & PC_RESERVED) && s.e[i].peRed == e.peRed &&
                    s.e[i].peGreen == e.peGreen && s.e[i].peBlue == e.peBlue)
                    found = i;
        if (found < 0)
            for (int i = 10; i < 246 && found < 0; ++i)
                if (s.use[i] == Slot::Free) {
                    s.e[i] = PALETTEENTRY{e.peRed, e.peGreen, e.peBlue, BYTE(e.peFlags & PC_RESERVED)};
                    s.use[i] = mine;
                    found = i;
                    ++changed;
                }
        p->slots[k] = found >= 0 ? uint8_t(found) : nearestSlot(entryRGB(e));
    }
    return changed;
}

void forgetSurface(PaletteObj* p, cairo_surface_t* surface) {
    for (auto it = p->shownOn.begin(); it != p->shownOn.end(); ++it)
        if (*it == surface) {
            cairo_surface_destroy(*it);
            p->shownOn.erase(it);
            return;
        }
}

}  // namespace

PaletteObj::~PaletteObj() {
    for (cairo_surface_t* s : shownOn) cairo_surface_destroy(s);
    if (sys().foreground == this) sys().foreground = nullptr;
}

uint32_t shownColor(const PaletteObj* pal, UINT i) {
    if (emulated() && i < pal->slots.size()) return entryRGB(sys().e[pal->slots[i]]);
    return entryRGB(pal->entries[i]);
}

}  // namespace win::gdi

using namespace win::gdi;

HPALETTE SelectPalette(HDC hdc, HPALETTE hpal, BOOL forceBackground) {
    DC* dc = dcOf(hdc);
    auto* p = as<PaletteObj>(hpal);
    if (!dc || !p) return nullptr;
    PaletteObj* old = dc->st.palette;
    dc->st.palette = p;
    dc->paletteBackground = forceBackground != 0;
    if (dc->meta) metaSelect(dc->meta.get(), p);
    return handle<HPALETTE>(old);
}

UINT RealizePalette(HDC hdc) {
    DC* dc = dcOf(hdc);
    if (!dc) return 0;
    if (dc->meta) {
        metaRecord(dc->meta.get(), META_REALIZEPALETTE, {});
        return 0;
    }
    PaletteObj* p = dc->st.palette;
    if (!p || p->stock) return 0;
    if (!emulated()) return UINT(p->entries.size());  // every entry maps to itself: the surfaces hold RGB
    UINT changed = realize(p, dc->paletteBackground);
    if (cairo_surface_t* s = targetOf(dc)) {
        forgetSurface(p, s);
        p->shownOn.push_back(cairo_surface_reference(s));
    }
    if (changed && !dc->paletteBackground) win::seam::PaletteChanged(hdc);
    return changed;
}

void AnimatePalette(HPALETTE hpal, UINT start, UINT count, const PALETTEENTRY* in) {
    auto* p = as<PaletteObj>(hpal);
    if (!p || !in) return;
    for (UINT i = 0; i < count && start + i < p->entries.size(); ++i) {
        UINT k = start + i;
        if (!(p->entries[k].peFlags & PC_RESERVED)) continue;
        uint32_t was = shownColor(p, k);
        p->entries[k] = PALETTEENTRY{in[i].peRed, in[i].peGreen, in[i].peBlue, p->entries[k].peFlags};
        if (!emulated() || k >= p->slots.size()) continue;
        // The slot takes the new colour at once; pixels drawn through it show it.
        SystemPalette& s = sys();
        PALETTEENTRY& slot = s.e[p->slots[k]];
        if (!(slot.peFlags & PC_RESERVED)) continue;
        slot = PALETTEENTRY{in[i].peRed, in[i].peGreen, in[i].peBlue, PC_RESERVED};
        uint32_t now = entryRGB(slot);
        for (cairo_surface_t* surf : p->shownOn) {
            cairo_surface_flush(surf);
            uint8_t* data = cairo_image_surface_get_data(surf);
            int stride = cairo_image_surface_get_stride(surf), w = cairo_image_surface_get_width(surf),
                h = cairo_image_surface_get_height(surf);
            for (int y = 0; y < h; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
                for (int x = 0; x < w; ++x)
                    if ((row[x] & 0xFFFFFF) == was) row[x] = 0xFF000000u | now;
            }
            cairo_surface_mark_dirty(surf);
        }
    }
}

UINT GetSystemPaletteEntries(HDC, UINT start, UINT count, PALETTEENTRY* out) {
    if (start >= 256) return 0;
    UINT n = std::min<UINT>(count, 256 - start);
    if (out)
        for (UINT i = 0; i < n; ++i) out[i] = sys().e[start + i];
    return n;
}
