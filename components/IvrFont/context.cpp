// Start-up and exit, contexts and their three parts, the DC routines, the kerning query and
// the unit conversions.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs.h"
#include "ivrfont/fsinfo.h"

namespace ivrfont {

// Built on the first call, so users in other files don't depend on the order of static
// initialisation.
Library& lib() {
    static Library l;
    return l;
}

// Computes a*b/c in 64 bits, rounding halves away from zero: (7, 3, 2) gives (21 + 1) / 2 = 11,
// and (-7, 3, 2) gives -11. Working on magnitudes and putting the sign back keeps both directions
// symmetric. A zero divisor yields 0, and a result beyond int range is clamped.
int scaled(int a, int b, int c) {
    if (c == 0) return 0;
    long long p = (long long)a * b;
    long long q = (std::llabs(p) + std::llabs((long long)c) / 2) / std::llabs((long long)c);
    bool negative = (p < 0) != (c < 0);
    long long r = negative ? -q : q;
    return int(std::clamp<long long>(r, INT32_MIN, INT32_MAX));
}

int sat16(long long v) { return int(std::clamp<long long>(v, -32768, 32767)); }

// GDI packs X in the low word and Y in the high word. The SHORT cast restores the sign, so a
// flipped axis stays negative.
int winExtXOf(HDC dc) { return SHORT(GetWindowExt(dc) & 0xFFFF); }
int vpExtXOf(HDC dc) { return SHORT(GetViewportExt(dc) & 0xFFFF); }
int winExtY(HDC dc) { return SHORT(GetWindowExt(dc) >> 16); }
int vpExtY(HDC dc) { return SHORT(GetViewportExt(dc) >> 16); }

// ---------------------------------------------------------------- start-up and exit
namespace {
// The font files as added, for their removal at exit. Plain arrays: the exit procedure may
// run after the library's objects are destroyed.
char g_fontFiles[2][260];
int g_fontFileCount = 0;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The screen font file's letter, from the height of the display's system font.
char displayLetter() {
    HDC ic = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    if (!ic) return 'A';
    HGDIOBJ old = SelectObject(ic, GetStockObject(SYSTEM_FONT));
    TEXTMETRIC tm{};
    GetTextMetrics(ic, &tm);
    // The stock font must be swapped back out before the information context is deleted.
    SelectObject(ic, old);
    DeleteDC(ic);
    // Height 9 gives 'A', 12 gives 'B' and 13 gives 'E'. startUp takes 'A' to mean that no extra
    // screen font file is added.
    return tm.tmHeight <= 9 ? 'A' : tm.tmHeight <= 12 ? 'B' : 'E';
}
}  // namespace

void startUp(HINSTANCE self) {
    Library& l = lib();
    l.flags = 0;
    if (GetWinFlags() & WF_PMODE) l.flags |= kProtected;
    // The low byte is the major version and the high byte the minor one, so 3.0 reads as 0x0003
    // and fails the test while 3.10 reads as 0x0A03 and passes.
    if ((GetVersion() & 0xFFFF) > 3) l.flags |= kWin31;
    l.atmVersion = 0;
    char path[260] = {};
    std::string dir;
    if (self && GetModuleFileName(self, path, sizeof path) > 0) {
        dir = path;
        size_t cut = dir.find_last_of("/\\");
        dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    }
    std::vector<std::string> files{"IVRPREV.FON"};
    char letter = displayLetter();
    if (letter != 'A') files.push_back(std::string("IVRSCR") + letter + ".FON");
    g_fontFileCount = 0;
    for (const std::string& name : files) {
        std::string full = dir + name;
        // The full path is used only if the file exists there and the path fits a g_fontFiles slot
        // with its terminator. Otherwise the bare name is passed and Windows does the searching.
        std::string use = !dir.empty() && exists(full) && full.size() < sizeof g_fontFiles[0] ? full : name;
        AddFontResource(use.c_str());
        // Keeps the very string given to AddFontResource, because removal must name the font file
        // the same way. There are two slots and files holds at most two names; a third would need
        // a larger array.
        snprintf(g_fontFiles[g_fontFileCount++], sizeof g_fontFiles[0], "%s", use.c_str());
    }
    l.defaultFont = GetStockObject(DEVICE_DEFAULT_FONT);
}

void shutDown(HINSTANCE) {
    for (int i = 0; i < g_fontFileCount; ++i) RemoveFontResource(g_fontFiles[i]);
    g_fontFileCount = 0;
}

// ---------------------------------------------------------------- contexts
Fsc* fscOf(HFSC h) {
    if (!h) return nullptr;
    auto& live = lib().live;
    auto it = live.find(h);
    return it == live.end() ? nullptr : it->second.get();
}

// Null is refused first because a part may itself hold a null DC and would match. A DC held by
// several parts resolves in the order printer, screen, temporary.
FsPart* partOf(Fsc& f, HDC dc) {
    if (!dc) return nullptr;
    if (dc == f.prn.dc || dc == f.prn.second) return &f.prn;
    if (dc == f.scr.dc || dc == f.scr.second) return &f.scr;
    if (dc == f.tmp.dc) return &f.tmp;
    return nullptr;
}

Fsc* fscOfDC(HDC dc) {
    if (!dc) return nullptr;
    Library& l = lib();
    // The last hit is checked again with partOf, since its DC may have been released or replaced
    // since. FSRELEASEFSC clears lastFound so that this never reads a destroyed context.
    if (l.lastFound && partOf(*l.lastFound, dc)) return l.lastFound;
    for (Fsc* f : l.contexts)
        if (partOf(*f, dc)) return l.lastFound = f;
    return nullptr;
}

// Calls the error procedure only if the flag is set now and was not before, then puts the flag
// back to its earlier state. The procedure therefore runs while kOutOfMemory is still set.
OomScope::~OomScope() {
    if ((f.flags & kOutOfMemory) && !was && f.errorProc) f.errorProc();
    f.flags = BYTE((f.flags & ~kOutOfMemory) | (was ? kOutOfMemory : 0));
}

// A font may be shared between the parts and the cache, so it is deleted only when none of them
// holds it. A caller giving up a font must clear its own slot first, or the font counts as still
// in use.
void deleteFont(Fsc& f, HFONT font) {
    if (!font || font == lib().defaultFont) return;
    if (font == f.prn.font || font == f.scr.font || font == f.tmp.font) return;
    if (f.cache)
        for (auto& it : f.cache->items)
            if (it->scrFont == font) return;
    DeleteObject(font);
}

// The order matters: the font is selected out of both DCs, the slot is cleared, and only then can
// deleteFont destroy it. The DCs are merely forgotten, not deleted. Everything but technology
// returns to its default, scalePercent included.
void releasePart(Fsc& f, FsPart& p) {
    if ((p.flags & kInUse) && p.font) {
        HFONT font = p.font;
        if (p.second) SelectObject(p.second, lib().defaultFont);
        if (p.dc) SelectObject(p.dc, lib().defaultFont);
        p.font = nullptr;
        deleteFont(f, font);
    }
    BYTE tech = p.technology;
    p = FsPart{};
    p.technology = tech;
}

void readPrinterExtents(FsPart& p) {
    if (!p.dc) return;
    p.winExtX = winExtXOf(p.dc);
    p.vpExtX = vpExtXOf(p.dc);
    int vy = vpExtY(p.dc);
    // Three times the window-to-viewport height ratio, in whole numbers: window 200 over viewport
    // 100 gives 6. A zero viewport gives 0 instead of dividing.
    p.extentRatio = vy ? std::abs(winExtY(p.dc) * 3 / vy) : 0;
}

namespace {
// Whether the reference DC kerns pairs, and whether its kerning can be switched.
void queryKerning(FsPart& p) {
    SHORT esc = ENABLEPAIRKERNING;
    if (Escape(p.dc, QUERYESCSUPPORT, 2, &esc, nullptr) <= 0) return;
    SHORT on = 1, kept = 0, off = 0, was = 0;
    // The escape hands back the previous setting. Switching on saves the original in kept;
    // switching off then returns 1 in was only if the first switch took effect.
    Escape(p.dc, ENABLEPAIRKERNING, 2, &on, &kept);
    Escape(p.dc, ENABLEPAIRKERNING, 2, &off, &was);
    if (was == 1) p.flags |= kKernPairs;
    // Restores the original setting and tests the off switch too: the previous value should now be
    // 0. A failure or any other answer marks the kerning as fixed.
    SHORT back = kept, answer = 0;
    if (Escape(p.dc, ENABLEPAIRKERNING, 2, &back, &answer) <= 0 || answer != 0) p.flags |= kKernFixed;
}
}  // namespace

}  // namespace ivrfont

using namespace ivrfont;

WORD FSOPENFONTSYSTEM() {
    // Opens are counted: the first loads the subfamilies and the matching last close frees them.
    // Surplus closes are ignored.
    if (lib().openCount++ == 0) readSubfamilies();
    return 1;
}

void FSCLOSEFONTSYSTEM() {
    Library& l = lib();
    if (l.openCount <= 0) return;
    if (--l.openCount == 0) {
        freeScreenList();
        freeSubfamilies();
    }
}

HFSC FSGETFSC() {
    Library& l = lib();
    // This cap guarantees that the search below finds a free handle. Zero is skipped because it
    // means failure here and no context in fscOf.
    if (l.live.size() >= 0xFFFF) return 0;
    while (l.nextHandle == 0 || l.live.count(l.nextHandle)) ++l.nextHandle;
    auto f = std::make_unique<Fsc>();
    f->handle = l.nextHandle++;
    Fsc* raw = f.get();
    l.live.emplace(raw->handle, std::move(f));
    // live owns the context; this list holds plain pointers, newest first, which is the order
    // fscOfDC searches.
    l.contexts.insert(l.contexts.begin(), raw);
    return raw->handle;
}

void FSRELEASEFSC(HFSC h) {
    Fsc* f = fscOf(h);
    if (!f) return;
    freeCache(*f);
    Library& l = lib();
    l.contexts.erase(std::remove(l.contexts.begin(), l.contexts.end(), f), l.contexts.end());
    if (l.lastFound == f) l.lastFound = nullptr;
    releasePart(*f, f->scr);
    releasePart(*f, f->prn);
    releasePart(*f, f->tmp);
    releasePrinterList(*f);
    // Erasing destroys the context, so it comes last, after the plain pointers to it are gone and
    // its parts and lists are released.
    l.live.erase(h);
}

WORD FSSETICDC(HFSC h, HDC reference, HDC target, WORD targetTechnology, WORD flush) {
    Fsc* f = fscOf(h);
    if (!f) return 0;
    int newTech = reference ? GetDeviceCaps(reference, TECHNOLOGY) : 0;
    if (f->prn.flags & kInUse) {
        // The whole cache goes if the old or new reference is a raster display, or on request.
        // Otherwise only the screen fonts go, and only if a screen part was in use.
        if (f->prn.technology == DT_RASDISPLAY || newTech == DT_RASDISPLAY || flush) freeCache(*f);
        else if (f->scr.flags & kInUse) freeScreenFonts(*f);
        releasePart(*f, f->prn);
    }
    if (f->scr.flags & kInUse) releasePart(*f, f->scr);
    FsPart& p = f->prn;
    p.dc = reference;
    p.flags |= kInUse;
    p.technology = BYTE(newTech);
    if (reference) {
        queryKerning(p);
        // Starts with kerning off where it can be switched. It must follow queryKerning, whose
        // flags it reads; a device with fixed kerning is recorded as on regardless.
        FSENABLEKERNING(h, 0);
        readPrinterExtents(p);
    }
    if (target && target != reference) {
        // A metafile target joins the printer part as its second DC, while any other target
        // becomes the screen part. With no target, or one equal to the reference, the screen part
        // stays unused.
        if (targetTechnology == DT_METAFILE) p.second = target;
        else {
            f->scr.dc = target;
            f->scr.flags |= kInUse;
            f->scr.technology = BYTE(targetTechnology);
        }
    }
    return 1;
}

WORD FSSETTMPDC(HFSC h, HDC dc, WORD flag) {
    Fsc* f = fscOf(h);
    if (!f) return 0;
    FsPart& t = f->tmp;
    // Setting the same DC again keeps its selected font; a different one releases the old part
    // first.
    if ((t.flags & kInUse) && t.dc != dc) releasePart(*f, t);
    t.dc = dc;
    t.flags |= kInUse;
    t.technology = BYTE(dc ? GetDeviceCaps(dc, TECHNOLOGY) : 0);
    // The sense is inverted: a zero flag turns temporary mode on.
    if (flag == 0) t.flags2 |= kTempMode;
    else t.flags2 &= ~kTempMode;
    return t.technology;
}

void FSRELEASEDC(HFSC h, HDC dc) {
    Fsc* f = fscOf(h);
    if (!f) return;
    if (FsPart* p = partOf(*f, dc)) releasePart(*f, *p);
}

void FSSAVEDC(HFSC h, HDC dc) {
    Fsc* f = fscOf(h);
    FsPart* p = f ? partOf(*f, dc) : nullptr;
    if (!p) {
        SaveDC(dc);
        return;
    }
    for (HDC d : {p->second, p->dc}) {
        if (!d) continue;
        // The default font is selected before saving so that the saved state doesn't refer to the
        // part's font, which may be deleted before the restore.
        SelectObject(d, lib().defaultFont);
        SaveDC(d);
        if (p->font) SelectObject(d, p->font);
    }
}

void FSRESTOREDC(HFSC h, HDC dc) {
    Fsc* f = fscOf(h);
    FsPart* p = f ? partOf(*f, dc) : nullptr;
    if (!p) {
        RestoreDC(dc, -1);
        return;
    }
    for (HDC d : {p->second, p->dc}) {
        if (!d) continue;
        RestoreDC(d, -1);
        // The restored state carries the default font from FSSAVEDC, so the part's current font
        // and character spacing are applied again.
        if (p->font) SelectObject(d, p->font);
        SetTextCharacterExtra(d, p->charExtra);
    }
    // Restoring may bring back another mapping, so the stored extents are read afresh.
    if (p == &f->prn) readPrinterExtents(*p);
}

void FSFORCESELECTION(HFSC h, WORD flag) {
    Fsc* f = fscOf(h);
    if (!f) return;
    if (flag) {
        // Pending is raised only on the change from unforced to forced; repeated calls don't raise
        // it again, and clearing the force leaves it as it is.
        if (!(f->prn.flags & kForced)) f->prn.flags |= kPending | kForced;
    } else {
        f->prn.flags &= ~kForced;
    }
}

WORD FSENABLEKERNING(HFSC h, WORD flag) {
    Fsc* f = fscOf(h);
    if (!f) return 0;
    FsPart& p = f->prn;
    WORD previous = (p.flags & kKernOn) ? 1 : 0;
    // Fixed kerning counts as on whatever the flag says, switchable kerning is set on both DCs,
    // and a device without pair kerning stays off. The return value is the state before the call.
    if (p.flags & kKernFixed) {
        p.flags |= kKernOn;
    } else if (p.flags & kKernPairs) {
        SHORT v = flag ? 1 : 0, was = 0;
        for (HDC d : {p.dc, p.second})
            if (d) Escape(d, ENABLEPAIRKERNING, 2, &v, &was);
        if (flag) p.flags |= kKernOn;
        else p.flags &= ~kKernOn;
    } else {
        p.flags &= ~kKernOn;
    }
    return previous;
}

void FSRESETPRINTER(HFSC h) {
    if (Fsc* f = fscOf(h)) f->prn.flags |= kReselect;
}

void FSINVALIDATESCREENFONTCACHE(HFSC h) {
    if (Fsc* f = fscOf(h)) freeScreenFonts(*f);
}

SHORT FSINVALIDATEFONTCACHE(HFSC h) {
    Fsc* f = fscOf(h);
    if (!f) return 0;
    freeCache(*f);
    readPrinterExtents(f->prn);
    return SHORT(f->prn.extentRatio);
}

LONG FSATMFORCESELECT(HFSC h, WORD flag) {
    Fsc* f = fscOf(h);
    if (!f) return 0;
    // The previous setting is reported as kOutline in both the high and the low word, or 0 if it
    // was off.
    LONG previous = (f->flags & kOutline) ? LONG((kOutline << 16) | kOutline) : 0;
    if (flag) f->flags |= kOutline;
    else f->flags &= ~kOutline;
    return previous;
}

FSERRORPROC FSREGISTERERRORPROC(HFSC h, FSERRORPROC proc) {
    Fsc* f = fscOf(h);
    if (!f) return nullptr;
    FSERRORPROC previous = f->errorProc;
    f->errorProc = proc;
    return previous;
}

void FSSETFONTSCALE(HFSC h, WORD percent) {
    if (Fsc* f = fscOf(h)) f->scr.scalePercent = BYTE(std::clamp<int>(percent, 25, 100));
}

void FSMAKEDISCARDABLE(WORD) {}
void FSENABLEMICROJUSTIFICATION(WORD, WORD) {}

HDC FSSETTHIRDDC(HDC dc, HDC third) {
    Fsc* f = fscOfDC(dc);
    if (!f) return nullptr;
    if (third == f->scr.dc || third == f->prn.second) return third;
    // The third DC goes with the screen part if that has a DC, otherwise with the printer part.
    // From then on partOf finds the context through it as well.
    FsPart& p = f->scr.dc ? f->scr : f->prn;
    p.second = third;
    p.flags |= kReselect;
    return third;
}

void FSRELEASETHIRDDC(HDC dc) {
    Fsc* f = fscOfDC(dc);
    if (!f) return;
    FsPart& p = f->scr.dc ? f->scr : f->prn;
    if (!p.second) return;
    // The part's font must leave this DC before the DC is forgotten, since releasePart could no
    // longer deselect it there.
    SelectObject(p.second, lib().defaultFont);
    p.second = nullptr;
}

HFSC FSHDCTOHFSC(HDC dc) {
    Fsc* f = fscOfDC(dc);
    return f ? f->handle : 0;
}

HDC FSGETPRINTERDC(HDC dc) {
    Fsc* f = fscOfDC(dc);
    return f ? f->prn.dc : nullptr;
}

WORD FSGETTEXTMETRICS(HFSC h, HDC dc, TEXTMETRIC* out) {
    Fsc* f = fscOf(h);
    FsPart* p = f ? partOf(*f, dc) : nullptr;
    if (!p || !out) return 0;
    *out = p->tm;
    return 1;
}

void FSGETTEXTFACE(HFSC h, HDC dc, LPSTR face) {
    if (!face) return;
    Fsc* f = fscOf(h);
    FsPart* p = f ? partOf(*f, dc) : nullptr;
    if (!p) {
        GetTextFace(dc, LF_FACESIZE, face);
        return;
    }
    memcpy(face, p->face, LF_FACESIZE);
    face[LF_FACESIZE - 1] = 0;
}

void FSSETTEXTJUSTIFICATION(HFSC h, HDC dc, int extra, int count) {
    // No break characters means nothing to spread, so the call becomes a reset.
    if (count == 0) extra = 0;
    Fsc* f = fscOf(h);
    FsPart* p = f ? partOf(*f, dc) : nullptr;
    if (!p) {
        SetTextJustification(dc, extra, count);
        return;
    }
    if (extra && count) p->flags2 |= kJustified;
    else p->flags2 &= ~kJustified;
    if (p->second) SetTextJustification(p->second, extra, count);
    if (p->dc) SetTextJustification(p->dc, extra, count);
}

// Converts by window over viewport width: with a window of 1440 and a viewport of 300, 100 becomes
// 480, and FSLUTOFU turns 480 back into 100. Other font types, or a zero divisor, pass the value
// through, limited to 16 bits.
SHORT FSFUTOLU(HFSC h, int value) {
    Fsc* f = fscOf(h);
    if (!f || !(f->prn.fontType & kScaledTypes)) return SHORT(sat16(value));
    if (f->prn.vpExtX == 0) return SHORT(sat16(value));
    return SHORT(sat16(scaled(value, f->prn.winExtX, f->prn.vpExtX)));
}

SHORT FSLUTOFU(HFSC h, int value) {
    Fsc* f = fscOf(h);
    if (!f || !(f->prn.fontType & kScaledTypes)) return SHORT(sat16(value));
    if (f->prn.winExtX == 0) return SHORT(sat16(value));
    return SHORT(sat16(scaled(value, f->prn.vpExtX, f->prn.winExtX)));
}

WORD FSGETSELECTIONINFO(HFSC h, FSSELECTIONINFO* out) {
    Fsc* f = fscOf(h);
    if (!f || !out) return 0;
    auto fill = [](const FsPart& p, FSPARTINFO& o) {
        memcpy(o.face, p.face, LF_FACESIZE);
        o.face[LF_FACESIZE - 1] = 0;
        o.fontType = p.fontType;
        o.noFont = (p.flags & kNoScreen) ? 1 : 0;
        o.charExtra = SHORT(sat16(p.charExtra));
        o.tm = p.tm;
    };
    *out = FSSELECTIONINFO{};
    fill(f->prn, out->printer);
    fill(f->scr, out->screen);
    // The score is kept for the whole library, not per context, so a selection in another context
    // can replace it.
    out->screenScore = lib().lastScore;
    return 1;
}
