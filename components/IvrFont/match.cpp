// The screen font list and font matching: every screen font size the display offers,
// chosen among with a cost score over height, width, pitch, face, family, weight and slant,
// raster faces scaled by whole factors.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fs.h"

namespace ivrfont {

namespace {
constexpr size_t kMaxFonts = 0xFFFF;  // the list's entry count is 16-bit
// Screen faces of this character set enter the list only when ownFace names them. The general
// search offers them only to requests for the same set.
constexpr BYTE kOwnCharset = 36;
constexpr BYTE kSkippedCharset = 37;
constexpr BYTE kProof = 2, kDraft = 1;

bool ownFace(const char* face) {
    return strcasecmp(face, "IvrGreek") == 0 || strcasecmp(face, "IvrHelv") == 0 || strcasecmp(face, "Ivr Tms Rmn") == 0;
}

// Finding the atom is not enough, because printer lists and subfamilies put face names in the same
// global table. The face counts as installed only when the list has an entry for it.
ATOM installed(const ScreenList& l, const char* face) {
    ATOM a = GlobalFindAtom(face);
    if (!a) return 0;
    for (const ScreenFont& s : l.fonts)
        if (s.atom == a) return a;
    return 0;
}

// Names are collected first, then each face is enumerated for its sizes. Without a display context
// an empty list is still installed, so screenList() does not try again until the list is freed.
void buildScreenList() {
    Library& lb = lib();
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    auto made = std::make_unique<ScreenList>();
    if (ic) {
        HGDIOBJ old = SelectObject(ic, GetStockObject(SYSTEM_FIXED_FONT));
        GetTextFace(ic, LF_FACESIZE, made->draftFace);
        TEXTMETRIC tm{};
        GetTextMetrics(ic, &tm);
        // Seven twelfths of the character height, rounded to nearest: a character height of 13
        // gives (91 + 6) / 12 = 8.
        made->draftHeight = ((tm.tmHeight - tm.tmInternalLeading) * 7 + 6) / 12;
        SelectObject(ic, old);
    }
    // Replacing the pointer alone would leave the old entries' atom references behind.
    freeScreenList();
    lb.screen = std::move(made);
    if (!ic) return;
    std::vector<std::string> faces;
    EnumFonts(ic, nullptr, FSSCREENFONTNAMEFUNC, reinterpret_cast<LPARAM>(&faces));
    for (const std::string& face : faces)
        EnumFonts(ic, face.c_str(), FSSCREENFONTSIZEFUNC, reinterpret_cast<LPARAM>(lb.screen.get()));
    DeleteDC(ic);
    ScreenList& l = *lb.screen;
    l.helv = installed(l, "IvrHelv");
    l.tmsRmn = installed(l, "Ivr Tms Rmn");
    l.greek = installed(l, "IvrGreek");
}

// ---------------------------------------------------------------- the score
struct Best {
    // Real costs are capped one below this value, so the first candidate within the limits
    // replaces it.
    uint32_t score = 0xFFFFFFFF;
    int ny = 1, nx = 1;
    int scaledHeight = 0;
    // Points into the list's vector, so it holds only while the list is neither extended nor
    // freed.
    const ScreenFont* font = nullptr;
};

// The whole factor by which a raster size a best reaches b (at most m, within limit d).
int scaleChoice(int a, int b, int m, int d, int k, int p, int q) {
    int n = 1;
    // Rounds to the nearest factor: a = 10 and b = 24 give (24 + 5) / 10 = 2. A size already at or
    // above b stays at 1.
    if (a > 0 && a < b) n = std::min((b + a / 2) / a, m);
    if (n == 1) return n;
    if (a * n > d) {
        while (n > 1 && a * n > d) --n;
    } else if (k + p * (a * n - b) >= q * (b - (n - 1) * a)) {
        // The next lower factor wins when falling short costs no more than overshooting. With a =
        // 4, b = 15, d = 16 and the height costs, n = 4 costs 600 + 150 = 750 and n = 3 costs 3 *
        // 150 = 450, so 3 is taken.
        --n;
    }
    return n;
}

struct Want {
    LOGFONT lf;       // device height and width
    ATOM atom;
    WORD subfamily;
    int weight;       // the weight the search counts with
    int hl, wl;       // height and width limits, device pixels
};

// Adds up the cost of one candidate, lower being better, and records it in keep only when strictly
// cheaper, so the earlier entry wins a tie. A raster size beyond the limits returns 0xFFFFFFFF and
// leaves keep alone.
uint32_t scoreOf(const Want& r, const ScreenFont& c, Best& keep) {
    uint64_t s = 0;
    int e = std::abs(r.lf.lfHeight);
    // A positive requested height means the cell height, a negative one the character height, so
    // each is compared with the matching measure of the candidate.
    int f = r.lf.lfHeight > 0 ? c.lf.lfHeight : c.charHeight;
    int g = c.lf.lfWidth, h = r.lf.lfWidth;
    int ny = 1, nx = 1;
    if (c.fontType & RASTER_FONTTYPE) {
        bool proof = r.lf.lfQuality == kProof;
        ny = proof ? 1 : scaleChoice(f, e, 8, r.hl, 600, 150, 150);
        if (h != 0) {
            // Emboldening a lighter raster face widens it, so the search aims one pixel narrower.
            if (c.lf.lfWeight < r.weight && h > 1) --h;
            nx = proof ? 1 : scaleChoice(g, h, 5, r.wl, 200, 50, 50);
        } else {
            // With no width asked for, the same factor both ways keeps the face's proportions.
            nx = ny;
        }
        if (f * ny > r.hl) return 0xFFFFFFFF;
        // Too tall is worse than too short: one pixel over costs 750, as much as five pixels
        // under.
        s = f * ny > e ? uint64_t(f * ny - e) * 150 + 600 : uint64_t(e - f * ny) * 150;
        if (h != 0) {
            if (g * nx > r.wl) return 0xFFFFFFFF;
            s += g * nx > h ? uint64_t(g * nx - h) * 50 + 200 : uint64_t(h - g * nx) * 50;
        }
        // Uneven scaling costs far more than even scaling: factors 2 and 2 add 50 + 400 = 450,
        // while 2 and 1 add 50 + 800 + 300 = 1150.
        if (ny != 1 || nx != 1) {
            s += 50;
            if (ny != nx) s += 4 * (std::max(ny, nx) * 100 / std::min(ny, nx));
            s += uint64_t(ny + nx) * 100;
        }
    } else {
        s = f < e ? uint64_t(e - f) * 2 : uint64_t(f - e);
        if (h != 0) {
            // The listed width belongs to the listed height, so it is brought to the wanted height
            // first: width 8 at height 16 counts as 20 at height 40.
            int g2 = f ? int((long long)e * g / f) : g;
            s += g2 > h ? uint64_t(g2 - h) * 50 + 200 : uint64_t(h - g2) * 50;
        }
    }
    int rp = r.lf.lfPitchAndFamily & 3, cp = c.lf.lfPitchAndFamily & 3;
    // Proportional text tolerates a fixed face, but a fixed request given another pitch costs
    // 15000. That exceeds the 10000 at which matchScreenFont widens its search, even for the right
    // face.
    if (rp && cp != rp) s += rp == VARIABLE_PITCH ? 350 : 15000;
    if (c.atom != r.atom) {
        s += c.lf.lfCharSet == r.lf.lfCharSet ? 10000 : 75000;
        int rf = r.lf.lfPitchAndFamily & 0xF0, cf = c.lf.lfPitchAndFamily & 0xF0;
        if (c.subfamily == 0) {
            if (r.lf.lfPitchAndFamily > 15 && rf != cf) s += c.lf.lfPitchAndFamily > 15 ? 9000 : 8000;
            else if (!lib().subfamilies.empty()) s += 5000;
        } else if (c.subfamily != r.subfamily) {
            s += 9000;
        }
    }
    int rw = r.weight ? r.weight : FW_NORMAL;
    s += uint64_t(std::abs(rw - c.lf.lfWeight)) * 3 / 10;
    if (r.lf.lfItalic && !c.lf.lfItalic) s += 4;
    // GDI can slant an upright face but cannot straighten an italic one, hence 4 above and 9000
    // here.
    if (!r.lf.lfItalic && c.lf.lfItalic) s += 9000;
    if (bool(r.lf.lfUnderline) != bool(c.lf.lfUnderline)) s += 3;
    if (bool(r.lf.lfStrikeOut) != bool(c.lf.lfStrikeOut)) s += 3;
    uint32_t score = uint32_t(std::min<uint64_t>(s, 0xFFFFFFFE));
    if (score < keep.score) {
        keep.score = score;
        keep.ny = ny, keep.nx = nx;
        keep.scaledHeight = c.charHeight * ny;
        keep.font = &c;
    }
    return score;
}

template <typename Pick>
void search(const ScreenList& l, const Want& r, bool rotated, Best& best, Pick pick) {
    // The loop must bind by reference, since scoreOf keeps the candidate's address.
    for (const ScreenFont& c : l.fonts) {
        if (rotated && (c.fontType & RASTER_FONTTYPE)) continue;
        if (pick(c)) scoreOf(r, c, best);
    }
}
}  // namespace

ScreenList* screenList() {
    if (!lib().screen) buildScreenList();
    return lib().screen.get();
}

void freeScreenList() {
    Library& l = lib();
    if (!l.screen) return;
    // Each size entry took its own atom reference, so a face is released once per entry, not once
    // per name.
    for (ScreenFont& s : l.screen->fonts) GlobalDeleteAtom(s.atom);
    l.screen.reset();
}

// Runs the searches in stages that share one Best, so a later stage replaces an earlier winner
// only by costing less. The winner is then turned back into a logical font for the DC. The new
// font is handed to the caller and not remembered here.
HFONT matchScreenFont(Fsc& f, FsPart& part, const LOGFONT& request, WORD* fontType) {
    HDC dc = part.dc;
    if (!dc) return nullptr;
    int vx = vpExtXOf(dc), vy = vpExtY(dc), wx = winExtXOf(dc), wy = winExtY(dc);
    // The limits below divide by the window extents directly, without the guard in scaled().
    if (!vx || !vy || !wx || !wy) return nullptr;
    Library& lb = lib();
    // Scalable outline fonts of the outside type manager (absent here: version 0).
    if (lb.atmVersion > 256 && (f.flags & kOutline) && request.lfWidth) {
        LOGFONT lf = request;
        int a = std::abs(scaled(lf.lfHeight, vy, wy));
        int h = scaled(a, wy, vy);
        if (request.lfHeight) lf.lfWidth = scaled(a * request.lfWidth / std::abs(request.lfHeight), wx, vx);
        lf.lfHeight = request.lfHeight < 0 ? -h : h;
        if (fontType) *fontType = TRUETYPE_FONTTYPE;
        return CreateFontIndirect(&lf);
    }
    ScreenList* list = screenList();
    if (!list) return nullptr;
    Want r{};
    r.lf = request;
    r.lf.lfFaceName[LF_FACESIZE - 1] = 0;
    r.atom = r.lf.lfFaceName[0] ? GlobalFindAtom(r.lf.lfFaceName) : 0;
    r.subfamily = subfamilyOf(r.atom);
    // A face in no subfamily takes its family bits as the number: FF_SWISS, 0x20, becomes 2, the
    // number readSubfamilies gives the Swiss section.
    if (!r.subfamily) r.subfamily = WORD(request.lfPitchAndFamily >> 4);
    int h = r.lf.lfHeight, w = r.lf.lfWidth;
    if (part.scalePercent && part.scalePercent != 100) {
        h = h * part.scalePercent / 100;
        w = w * part.scalePercent / 100;
    }
    // Allows a fourteenth more height and a fifth more width than asked. With equal extents,
    // height 28 gives a limit of 30 and width 10 a limit of 12.
    int hl = std::abs(int((long long)(h + h / 14) * vy / wy));
    int wl = int((long long)(w + w / 5) * vx / wx);
    int devH = std::min(std::abs(scaled(h, vy, wy)), hl);
    int devW = std::min(scaled(w, vx, wx), wl);
    // Reset before the height test, so a request refused as too small does not report the previous
    // match's score.
    lb.lastScore = 0xFFFFFFFF;
    if (devH < 3) return nullptr;
    r.hl = hl, r.wl = wl;
    r.lf.lfHeight = h < 0 ? -devH : devH;
    // Zero means any width, so a small width that rounds to zero pixels is raised to 1 to remain a
    // constraint.
    if (w != 0) r.lf.lfWidth = std::max(devW, 1);
    else r.lf.lfWidth = 0;
    // This weight affects only the scoring; the font created below still gets the requested one.
    r.weight = r.lf.lfWidth <= 1 && r.lf.lfWeight > FW_NORMAL ? FW_NORMAL : r.lf.lfWeight;
    bool rotated = request.lfEscapement || request.lfOrientation;
    bool outline = lb.atmVersion > 256 && (f.flags & kOutline);
    Best best;
    if (r.atom) search(*list, r, rotated, best, [&](const ScreenFont& c) { return c.atom == r.atom; });
    auto tryOwn = [&](ATOM own) {
        if (!own) return;
        Want a = r;
        // Taking on the own character set spares these faces the 75000 charge. They still pay
        // 10000 for being another face, and proof quality keeps them unscaled.
        a.lf.lfCharSet = kOwnCharset;
        a.lf.lfQuality = kProof;
        search(*list, a, rotated, best, [&](const ScreenFont& c) { return c.atom == own; });
    };
    if (!outline) {
        if (strcasecmp(request.lfFaceName, "Helv") == 0) tryOwn(list->helv);
        if (strcasecmp(request.lfFaceName, "Tms Rmn") == 0) tryOwn(list->tmsRmn);
    }
    // Another face costs at least 10000 and a tie keeps the earlier font, so at or below that
    // score the wider search could not change the result.
    if (!best.font || best.score > 10000) {
        bool own36 = request.lfCharSet == kOwnCharset;
        search(*list, r, rotated, best, [&](const ScreenFont& c) {
            if (c.atom == r.atom || (list->greek && c.atom == list->greek)) return false;
            if ((c.lf.lfCharSet == kOwnCharset) != own36) return false;
            // A symbol face answers only for symbols: never for text of another character set.
            if (c.lf.lfCharSet == SYMBOL_CHARSET && r.lf.lfCharSet != SYMBOL_CHARSET) return false;
            // Vector faces are left out of upright text. Rotated text needs them, because search()
            // skips raster faces there.
            if (!rotated && !(c.fontType & kScaledTypes)) return false;
            return true;
        });
        if (!outline) {
            int family = request.lfPitchAndFamily & 0xF0;
            if (family == FF_SWISS) tryOwn(list->helv);
            if (family == FF_ROMAN) tryOwn(list->tmsRmn);
        }
    }
    // The last resort, reached only when no earlier stage found a candidate within the limits.
    if (!best.font && list->greek) {
        Want g = r;
        if ((g.lf.lfPitchAndFamily & 3) == VARIABLE_PITCH && g.lf.lfWidth > 1) --g.lf.lfWidth;
        g.atom = list->greek;
        g.lf.lfPitchAndFamily = 49;
        g.lf.lfCharSet = kOwnCharset;
        if (g.lf.lfWidth == 1 && g.lf.lfWeight > FW_NORMAL) g.lf.lfWeight = FW_NORMAL;
        g.weight = g.lf.lfWidth <= 1 && g.lf.lfWeight > FW_NORMAL ? FW_NORMAL : g.lf.lfWeight;
        g.lf.lfQuality = kProof;
        search(*list, g, rotated, best, [&](const ScreenFont& c) { return c.atom == list->greek; });
    }
    lb.lastScore = best.score;
    if (!best.font) return nullptr;
    const ScreenFont& win = *best.font;
    LOGFONT out = win.lf;
    memset(out.lfFaceName, 0, sizeof out.lfFaceName);
    // List entries carry a blank face name, so it has to come from the atom.
    GlobalGetAtomName(win.atom, out.lfFaceName, LF_FACESIZE);
    if (fontType) *fontType = win.fontType;
    if (win.fontType & RASTER_FONTTYPE) {
        out.lfWidth = (f.flags & kOutline) ? 0 : std::abs(scaled(win.lf.lfWidth * best.nx, wx, vx));
        // Negative because scaledHeight is a character height: a size of 10 pixels at factor 2
        // asks for 20 pixels, converted to logical units.
        out.lfHeight = -std::abs(scaled(best.scaledHeight, wy, vy));
        // Proof quality stops GDI from scaling a raster face, so a winner that relies on a factor
        // must ask for draft.
        out.lfQuality = best.nx == 1 && best.ny == 1 ? kProof : kDraft;
    } else {
        // A scalable face gets the requested height itself, with its sign and the part's
        // percentage applied, and its natural width.
        out.lfHeight = h;
        out.lfWidth = 0;
    }
    // Style and rotation come from the request, so GDI synthesises what the chosen face lacks.
    out.lfWeight = request.lfWeight;
    out.lfItalic = request.lfItalic;
    out.lfUnderline = request.lfUnderline;
    out.lfStrikeOut = request.lfStrikeOut;
    out.lfEscapement = request.lfEscapement;
    out.lfOrientation = request.lfOrientation;
    if ((lb.flags & kWin31) && (f.flags & kOutline)) out.lfOutPrecision = 7;
    return CreateFontIndirect(&out);
}

}  // namespace ivrfont

using namespace ivrfont;

int FSSCREENFONTNAMEFUNC(const LOGFONT* lf, const TEXTMETRIC*, int, LPARAM data) {
    auto* faces = reinterpret_cast<std::vector<std::string>*>(data);
    if (!lf || !faces) return 0;
    if (strcasecmp(lf->lfFaceName, "DIGITAL") != 0) faces->push_back(lf->lfFaceName);
    return 1;
}

// Skipped fonts return 1 as well, because 0 would end the enumeration for the sizes still to come.
int FSSCREENFONTSIZEFUNC(const LOGFONT* lf, const TEXTMETRIC* tm, int fontType, LPARAM data) {
    auto* l = reinterpret_cast<ScreenList*>(data);
    if (!lf || !tm || !l) return 0;
    if (lf->lfCharSet == kSkippedCharset) return 1;
    if (lf->lfCharSet == kOwnCharset && !ownFace(lf->lfFaceName)) return 1;
    if (l->fonts.size() >= kMaxFonts) return 1;
    ScreenFont s{};
    s.fontType = WORD(fontType);
    s.lf = *lf;
    memset(s.lf.lfFaceName, 0, sizeof s.lf.lfFaceName);
    s.atom = GlobalAddAtom(lf->lfFaceName);
    if (!s.atom) return 1;
    // The number is stored once here, so subfamilies must be read before the list is built for it
    // to count in scoring.
    s.subfamily = subfamilyOf(s.atom);
    s.charHeight = WORD(std::max(0, tm->tmHeight - tm->tmInternalLeading));
    l->fonts.push_back(s);
    return 1;
}

// The DC must belong to one of the context's parts, which supplies the scaling. fontType may be
// null when the caller does not need it.
HFONT FSCREATEFONT(HFSC h, HDC dc, const LOGFONT* request, WORD* fontType) {
    Fsc* f = fscOf(h);
    FsPart* p = f ? partOf(*f, dc) : nullptr;
    if (!p || !request) return nullptr;
    return matchScreenFont(*f, *p, *request, fontType);
}
