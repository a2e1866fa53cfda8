// Font selection on the three parts of a context and the per-context font cache: on the
// reference DC the font is made as asked, on the screen DC a screen font is derived from the
// printer font actually obtained. Printer fonts that come from the cache are made only when
// their glyphs are needed.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fs.h"

namespace ivrfont {

// Routes a font request to one of the three parts of a context and selects a font there. The
// reference part goes straight to printerSelect; the screen part has printerSelect settle the
// printer font first and then matches a screen font to its metrics. Results live in a cache
// ordered by last use and keyed by the whole request, face names compared without case, and the
// two width table pointers follow the item last found or stored. A printer font hit on a
// non-raster DC only becomes pending, so ensurePrinterFont must run before that DC is measured.
bool requestsEqual(const FSREQUEST& a, const FSREQUEST& b) {
    const LOGFONT &x = a.lf, &y = b.lf;
    return a.widthPercent == b.widthPercent && x.lfHeight == y.lfHeight && x.lfWidth == y.lfWidth &&
           x.lfEscapement == y.lfEscapement && x.lfOrientation == y.lfOrientation && x.lfWeight == y.lfWeight &&
           x.lfItalic == y.lfItalic && x.lfUnderline == y.lfUnderline && x.lfStrikeOut == y.lfStrikeOut &&
           x.lfCharSet == y.lfCharSet && x.lfOutPrecision == y.lfOutPrecision &&
           x.lfClipPrecision == y.lfClipPrecision && x.lfQuality == y.lfQuality &&
           x.lfPitchAndFamily == y.lfPitchAndFamily &&
           strncasecmp(x.lfFaceName, y.lfFaceName, LF_FACESIZE) == 0;
}

// ---------------------------------------------------------------- the cache
void lockCache(Fsc& f) { ++f.cacheLocks; }
// The count stops at zero, so a surplus unlock cannot drive it negative and swallow a later lock.
void unlockCache(Fsc& f) {
    if (f.cacheLocks > 0) --f.cacheLocks;
}

namespace {
CacheItem* lookup(Fsc& f, const FSREQUEST& r) {
    if (!f.cache) return nullptr;
    auto& order = f.cache->order;
    for (size_t i = 0; i < order.size(); ++i) {
        CacheItem* it = order[i];
        if (!requestsEqual(it->req, r)) continue;
        // Moves the hit to the front and keeps the order of the rest: with A B C and a hit on C (i
        // = 2) the order becomes C A B. The back is therefore the item unused for longest, which
        // store reuses.
        std::rotate(order.begin(), order.begin() + long(i), order.begin() + long(i) + 1);
        // Both width pointers must follow the item, or text would be measured with the tables of
        // the previous font.
        f.prnWidths = it->prnWidths.data();
        f.scrWidths = &it->scrWidths;
        return it;
    }
    return nullptr;
}

// The item's screen font goes before the item is reused.
void freeItem(Fsc& f, CacheItem& it) {
    // The item lets go of the font before deleteFont runs, so the cache no longer names the handle
    // at that point.
    HFONT font = it.scrFont;
    it.scrFont = nullptr;
    deleteFont(f, font);
}

// Call this after the font has been selected and measured, because the item copies its metrics,
// face and type from the part as they stand.
CacheItem* store(Fsc& f, const FsPart& p, const FSREQUEST& r) {
    if (!f.cache) f.cache = std::make_unique<FontCache>();
    FontCache& c = *f.cache;
    CacheItem* it;
    if (c.items.size() < kCacheItems) {
        c.items.push_back(std::make_unique<CacheItem>());
        it = c.items.back().get();
    } else {
        it = c.order.back();
        c.order.pop_back();
        freeItem(f, *it);
    }
    *it = CacheItem{};
    c.order.insert(c.order.begin(), it);
    it->req = r;
    it->prnTm = p.tm;
    it->prnExtra = p.charExtra;
    it->prnType = p.fontType;
    memcpy(it->prnFace, p.face, LF_FACESIZE);
    // On a raster reference DC the font just made is itself a screen font, so the item keeps it
    // and a later hit can select it again without a new match.
    if (p.technology == DT_RASDISPLAY) it->scrFont = p.font;
    f.prnWidths = it->prnWidths.data();
    f.scrWidths = &it->scrWidths;
    return it;
}

void setExtra(FsPart& p) {
    if (p.second) SetTextCharacterExtra(p.second, p.charExtra);
    if (p.dc) SetTextCharacterExtra(p.dc, p.charExtra);
}

void selectDefault(FsPart& p) {
    if (p.second) SelectObject(p.second, lib().defaultFont);
    if (p.dc) SelectObject(p.dc, lib().defaultFont);
}

// Selects `font` (0: the default font) into the part's DCs, replacing `old`.
bool selectWithRetry(Fsc& f, FsPart& p, HFONT font, HFONT old) {
    HGDIOBJ sel = font ? HGDIOBJ(font) : lib().defaultFont;
    // Both DCs are tried even if the first one refuses. A part without a main DC counts as a
    // failure.
    auto attempt = [&] {
        bool ok = true;
        if (p.second && !SelectObject(p.second, sel)) ok = false;
        if (p.dc && !SelectObject(p.dc, sel)) ok = false;
        return ok && p.dc;
    };
    if (attempt()) {
        p.font = font;
        if (old != font) deleteFont(f, old);
        return true;
    }
    // A font cannot be deleted while it is selected in a DC, so the default font takes its place
    // before the old one is given up to make room for a second attempt.
    selectDefault(p);
    p.font = nullptr;
    if (old && old != font) {
        // The part's own font field is already cleared, so a match here means that another part
        // uses the same handle. The second attempt is then skipped.
        bool held = old == f.prn.font || old == f.scr.font || old == f.tmp.font;
        deleteFont(f, old);
        if (held) {
            f.flags |= kOutOfMemory;
            return false;
        }
    }
    if (attempt()) {
        p.font = font;
        return true;
    }
    f.flags |= kOutOfMemory;
    selectDefault(p);
    return false;
}

void computeMetrics(FsPart& p, WORD percent) {
    TEXTMETRIC tm{};
    GetTextMetrics(p.dc, &tm);
    // Later code uses these widths as real sizes, so a zero average is replaced by the maximum, or
    // by 120 if that is zero too.
    if (tm.tmAveCharWidth == 0) tm.tmAveCharWidth = tm.tmMaxCharWidth ? tm.tmMaxCharWidth : 120;
    if (tm.tmMaxCharWidth == 0) tm.tmMaxCharWidth = tm.tmAveCharWidth;
    int extra = 0;
    if (percent != 100) {
        int wx = winExtXOf(p.dc), vx = vpExtXOf(p.dc);
        extra = int((long long)tm.tmAveCharWidth * (int(percent) - 100) / 100);
        // Going to device units and back leaves an extra of whole pixels. With an average of 155
        // at 120 percent the extra is 31; at 15 logical units to the pixel that is 2 pixels, so 30
        // is kept.
        if (wx && vx) extra = scaled(scaled(extra, vx, wx), wx, vx);
    }
    tm.tmAveCharWidth += extra;
    tm.tmMaxCharWidth += extra;
    p.tm = tm;
    p.charExtra = extra;
}

// Reads back the face GDI really supplied, which can differ from the one asked for.
void readFace(FsPart& p) {
    memset(p.face, 0, sizeof p.face);
    GetTextFace(p.dc, LF_FACESIZE, p.face);
}

// Returns 0 both when there is no printer list and when the face is not in it.
BYTE listedType(const Fsc& f, const char* face) {
    if (!f.list) return 0;
    const PrinterFace* pf = f.list->find(GlobalFindAtom(face));
    return pf ? pf->fontType : 0;
}

// One device pixel of the part's DC in logical units (x).
int pixelWidth(HDC dc) {
    int wx = winExtXOf(dc), vx = vpExtXOf(dc);
    return vx ? std::abs(scaled(1, wx, vx)) : 0;
}

void fixedPitchMatch(FsPart& s, const FsPart& p) {
    // TMPF_FIXED_PITCH is set for variable pitch fonts, despite its name, so only a pair of fixed
    // pitch fonts gets past this test.
    if ((s.tm.tmPitchAndFamily & TMPF_FIXED_PITCH) || (p.tm.tmPitchAndFamily & TMPF_FIXED_PITCH)) return;
    int d = p.tm.tmAveCharWidth - s.tm.tmAveCharWidth;
    // Only a screen font too narrow by more than a pixel is widened. With averages of 120 and 100
    // and a pixel of 15 the extra grows by 20; a screen font that is too wide stays as it is.
    if (d > pixelWidth(s.dc)) {
        s.charExtra += d;
        s.tm.tmAveCharWidth += d;
        s.tm.tmMaxCharWidth += d;
    }
}

// The printer font described as a request for the screen (or temporary) part s.
LOGFONT printerDescription(const Fsc& f, FsPart& s, const FsPart& p) {
    LOGFONT lf{};
    int ch = p.tm.tmHeight - p.tm.tmInternalLeading;
    // A negative height asks GDI for a character height, which is why the internal leading was
    // taken off first.
    lf.lfHeight = -ch;
    // computeMetrics added the extra to the average width; it comes off again so that the request
    // describes the bare font.
    lf.lfWidth = p.tm.tmAveCharWidth - p.charExtra;
    lf.lfEscapement = p.last.lf.lfEscapement;
    lf.lfOrientation = p.last.lf.lfOrientation;
    lf.lfWeight = p.tm.tmWeight;
    lf.lfItalic = p.tm.tmItalic;
    lf.lfUnderline = p.tm.tmUnderlined;
    lf.lfStrikeOut = p.tm.tmStruckOut;
    // The family bits are kept and the pitch is translated, since the metrics bit has the opposite
    // sense of the LOGFONT value.
    lf.lfPitchAndFamily =
        BYTE((p.tm.tmPitchAndFamily & 0xF0) | ((p.tm.tmPitchAndFamily & TMPF_FIXED_PITCH) ? VARIABLE_PITCH : FIXED_PITCH));
    memcpy(lf.lfFaceName, p.face, LF_FACESIZE);
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    const PrinterFace* pf = f.list ? f.list->find(GlobalFindAtom(p.face)) : nullptr;
    lf.lfCharSet = pf ? pf->charSet : p.tm.tmCharSet;
    // Worked out once per part and then kept: 31/72 inch in logical units. With 1440 units over 96
    // pixels at 96 pixels per inch it is 1440 * 31 / 72 = 620.
    if (s.draftAbove == 0 && s.dc) {
        int vy = vpExtY(s.dc);
        int lpy = GetDeviceCaps(s.dc, LOGPIXELSY);
        s.draftAbove = vy ? std::abs(scaled(scaled(winExtY(s.dc), lpy, vy), 31, 72)) : 0;
    }
    lf.lfQuality = ch < s.draftAbove && pf && (pf->fontType & DEVICE_FONTTYPE) ? 2 : 1;
    return lf;
}
}  // namespace

// ---------------------------------------------------------------- making a font
bool makeAndSelect(Fsc& f, FsPart& p, const FSREQUEST& r, HFONT cached) {
    // A font passed in as cached is only selected: its metrics are not read, so the caller must
    // have filled them in. Without one the font is made, selected and measured here.
    if (!p.dc) return false;
    bool display = p.technology == DT_RASDISPLAY;
    HFONT font = cached;
    WORD type = 0;
    bool draft = false;
    if (!font) {
        LOGFONT lf = r.lf;
        lf.lfFaceName[LF_FACESIZE - 1] = 0;
        if (lf.lfFaceName[0]) {
            // Heights below extentRatio are raised to it with their sign kept: with a ratio of 15,
            // -10 becomes -15. A zero height stays zero and leaves the choice to GDI.
            if (lf.lfHeight && std::abs(lf.lfHeight) < p.extentRatio) lf.lfHeight = lf.lfHeight < 0 ? -p.extentRatio : p.extentRatio;
            font = display ? matchScreenFont(f, p, lf, &type) : CreateFontIndirect(&lf);
        } else {
            ScreenList* sl = screenList();
            draft = true;
            memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
            if (lf.lfHeight && sl) {
                int vy = vpExtY(p.dc);
                // The draft height replaces the requested one. It is converted to logical units
                // through the vertical extents and made negative to ask for a character height.
                lf.lfHeight = -std::abs(vy ? scaled(sl->draftHeight, winExtY(p.dc), vy) : sl->draftHeight);
                strcpy(lf.lfFaceName, "IvrGreek");
                lf.lfCharSet = 36;
            } else if (sl) {
                memcpy(lf.lfFaceName, sl->draftFace, LF_FACESIZE);
            }
            font = CreateFontIndirect(&lf);
        }
        if (!font) return false;
    }
    if (!selectWithRetry(f, p, font, p.font)) {
        // Only a font made in this call is deleted; a cached one still belongs to its cache item.
        if (!cached) DeleteObject(font);
        return false;
    }
    if (!cached) {
        readFace(p);
        computeMetrics(p, r.widthPercent);
        p.fontType = draft ? BYTE(RASTER_FONTTYPE) : display ? BYTE(type) : listedType(f, p.face);
    }
    setExtra(p);
    // Cleared only after success, so a font that could not be made stays pending and the next
    // ensurePrinterFont tries again.
    p.flags &= ~(kPending | kReselect);
    return true;
}

// The pending printer font is made now (its widths or an extent are needed).
void ensurePrinterFont(Fsc& f) {
    // Builds from prn.last, which printerSelect has set by the time a cache hit leaves the font
    // pending.
    if (f.prn.flags & kPending) makeAndSelect(f, f.prn, f.prn.last, nullptr);
}

// Returns 0 when the request is in effect, even if its font is still pending, and 2 when no font
// could be made or selected.
WORD printerSelect(Fsc& f, FsPart& p, const FSREQUEST& r) {
    bool forced = (p.flags & kPending) && (p.flags & kForced);
    bool display = p.technology == DT_RASDISPLAY;
    // The short way for a repeated request. A raster part marked for reselection may not take it,
    // because freeScreenFonts has taken the fonts away from the cache.
    if (requestsEqual(r, p.last) && !forced && !(display && (p.flags & kReselect))) {
        WORD result = 0;
        if (p.flags & kReselect) {
            if (selectWithRetry(f, p, p.font, p.font)) {
                setExtra(p);
                p.flags &= ~kReselect;
            } else {
                result = 2;
            }
        }
        // Tells screenSelect that the printer part was set on its own, so that a repeated screen
        // request still brings the printer part back in line.
        f.scr.flags2 |= kPrinterReselect;
        return result;
    }
    p.flags |= kPending;
    CacheItem* hit = lookup(f, r);
    if (hit) {
        // The stored metrics stand in for the font, so callers can use them before the printer
        // font exists.
        p.tm = hit->prnTm;
        memcpy(p.face, hit->prnFace, LF_FACESIZE);
        p.charExtra = hit->prnExtra;
        p.fontType = hit->prnType;
    }
    if (!hit || forced || display) {
        HFONT cached = hit && display ? hit->scrFont : nullptr;
        if (!makeAndSelect(f, p, r, cached)) return 2;
        // Stored only after makeAndSelect, when the part holds the values of the new font.
        if (!hit) store(f, p, r);
    }
    // Reached only on success; after a failure the part keeps its previous request.
    p.last = r;
    f.scr.flags2 |= kPrinterReselect;
    p.flags &= ~kReselect;
    return 0;
}

namespace {
// Matches a screen font for the request on part s and selects it: 0 done (old is then
// replaced), 1 no font could be made, 2 one was made but not selected; without a font, s
// shows the printer part's metrics.
WORD matchAndSelect(Fsc& f, FsPart& s, const FsPart& p, const LOGFONT& req, WORD percent, HFONT& old, bool fixedMatch) {
    WORD type = 0;
    HFONT font = matchScreenFont(f, s, req, &type);
    // The type is recorded even when no font results, since the cache item copies it in that case
    // too.
    s.fontType = BYTE(type);
    if (font && selectWithRetry(f, s, font, old)) {
        old = nullptr;
        computeMetrics(s, percent);
        readFace(s);
        // Must come before setExtra, which passes the widened extra on to the DCs.
        if (fixedMatch) fixedPitchMatch(s, p);
        setExtra(s);
        s.flags &= ~kNoScreen;
        return 0;
    }
    if (font) DeleteObject(font);
    s.tm = p.tm;
    s.flags |= kNoScreen;
    return font ? 2 : 1;
}

WORD screenSelect(Fsc& f, FsPart& s, FsPart& p, const FSREQUEST& r) {
    WORD prnResult = 0, scrResult = 0;
    if (!requestsEqual(r, s.last) || (s.flags & kReselect)) {
        // The printer part goes first: the screen request is built from its metrics, and its store
        // creates the cache item looked up below.
        prnResult = printerSelect(f, p, r);
        HFONT old = s.font;
        s.font = nullptr;
        CacheItem* item = lookup(f, r);
        // noScreen records that an earlier match found nothing, which spares a repeated search for
        // the same request.
        if (item && (item->scrFont || item->noScreen)) {
            s.fontType = item->scrType;
            if (item->noScreen) {
                s.flags |= kNoScreen;
            } else if (selectWithRetry(f, s, item->scrFont, old)) {
                old = nullptr;
                s.charExtra = item->scrExtra;
                setExtra(s);
                readFace(s);
                s.flags &= ~kNoScreen;
            } else {
                s.flags |= kNoScreen;
                scrResult = 2;
            }
            if (s.flags & kNoScreen) {
                s.tm = p.tm;
                if (!scrResult) scrResult = 1;
            } else {
                s.tm = item->scrTm;
            }
        } else {
            // If the printer part failed, its metrics do not describe this request, so the
            // caller's own LOGFONT is matched instead.
            LOGFONT req = prnResult ? r.lf : printerDescription(f, s, p);
            scrResult = matchAndSelect(f, s, p, req, r.widthPercent, old, true);
            // Result 2 is not remembered, because a font did exist and may be selectable next
            // time. Result 1 is stored as noScreen.
            if (item && prnResult == 0 && scrResult != 2) {
                item->scrTm = s.tm;
                item->scrFont = s.font;
                item->scrType = s.fontType;
                item->scrExtra = s.charExtra;
                item->noScreen = (s.flags & kNoScreen) ? 1 : 0;
            }
        }
        if (!s.font) {
            selectDefault(s);
            if (old) deleteFont(f, old);
        }
        // Set after a failure as well, so repeating the request goes to the kNoScreen branch and
        // returns 1 without another match.
        s.last = r;
        s.flags &= ~kReselect;
    } else if (s.flags & kNoScreen) {
        scrResult = 1;
        prnResult = printerSelect(f, p, r);
    } else if (s.flags2 & kPrinterReselect) {
        prnResult = printerSelect(f, p, r);
    }
    // Cleared last, because the printerSelect calls above set it themselves.
    s.flags2 &= ~kPrinterReselect;
    return prnResult ? prnResult : scrResult;
}

// Matches afresh on each call and keeps nothing in the cache. On a raster reference DC the request
// is used as given, with neither a printer description nor a fixed pitch match.
WORD temporarySelect(Fsc& f, FsPart& t, FsPart& p, const FSREQUEST& r) {
    HFONT old = t.font;
    t.font = nullptr;
    bool refDisplay = p.technology == DT_RASDISPLAY;
    WORD prnResult = refDisplay ? 0 : printerSelect(f, p, r);
    LOGFONT req = refDisplay || prnResult ? r.lf : printerDescription(f, t, p);
    WORD result = matchAndSelect(f, t, p, req, r.widthPercent, old, !refDisplay);
    if (result) {
        selectDefault(t);
        deleteFont(f, old);
    }
    t.last = r;
    return prnResult ? prnResult : result;
}
}  // namespace

// Printer metrics and printer width tables stay valid; only what depends on screen fonts is
// dropped. The parts are marked so that their next selection does not rely on the old fonts.
void freeScreenFonts(Fsc& f) {
    f.prn.flags |= kReselect;
    if (f.scr.flags & kInUse) f.scr.flags |= kReselect;
    f.scrWidths = nullptr;
    if (!f.cache) return;
    for (auto& it : f.cache->items) {
        HFONT font = it->scrFont;
        it->scrFont = nullptr;
        // Gives requests that found no screen font another chance.
        it->noScreen = 0;
        it->scrWidths.built = 0;
        deleteFont(f, font);
    }
}

void freeCache(Fsc& f) {
    // With the old request still in place, repeating it would take the short way in printerSelect
    // and never set the width pointers again.
    f.prn.last = FSREQUEST{};
    freeScreenFonts(f);
    f.cache.reset();
    f.prnWidths = nullptr;
    // Both pointers lead into cache items and would dangle once the cache is gone.
    f.scrWidths = nullptr;
}

}  // namespace ivrfont

using namespace ivrfont;

WORD FSSELECTFONT(HFSC h, HDC dc, const LOGFONT* lf, WORD widthPercent) {
    Fsc* f = h ? fscOf(h) : fscOfDC(dc);
    FsPart* part = f ? partOf(*f, dc) : nullptr;
    if (!part) return FS_NOCONTEXT;
    if (!lf) return FS_NOTSELECTED;
    OomScope oom(*f);
    // Works on a copy, so the face name can be terminated without touching the caller's LOGFONT.
    FSREQUEST r{widthPercent, *lf};
    r.lf.lfFaceName[LF_FACESIZE - 1] = 0;
    if (part == &f->prn) return printerSelect(*f, f->prn, r);
    if (part == &f->scr) return screenSelect(*f, f->scr, f->prn, r);
    // The temporary part has three behaviours: matched without caching in temp mode, treated like
    // the reference part when the reference is a raster device, and otherwise like the screen
    // part.
    if (f->tmp.flags2 & kTempMode) return temporarySelect(*f, f->tmp, f->prn, r);
    if (f->prn.technology == DT_RASDISPLAY) return printerSelect(*f, f->tmp, r);
    return screenSelect(*f, f->tmp, f->prn, r);
}
