// Subfamilies from ivrfont.ini, and the printer font lists shared by the contexts that use
// the same printer (device, driver and port).
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fs.h"

namespace ivrfont {

namespace {
constexpr const char* kIni = "ivrfont.ini";
// The order is significant: positions 1 to 5 equal the family bits of a LOGFONT shifted right by
// four, which matchScreenFont uses for faces listed nowhere.
constexpr const char* kFamilies[] = {"Roman", "Swiss", "Modern", "Script", "Decorative"};
constexpr size_t kMaxCount = 0xFFFF;  // the lists' counters are 16-bit

// Reads Font1, Font2, ... of a section until the first missing key; false when Font1 is missing.
bool readSection(const char* section, WORD number) {
    bool any = false;
    for (int i = 1;; ++i) {
        char key[16], value[32] = {};
        snprintf(key, sizeof key, "Font%d", i);
        // The first missing or empty key ends the section, so with Font1 and Font3 but no Font2
        // only Font1 is read.
        if (GetPrivateProfileString(section, key, "", value, sizeof value, kIni) <= 0 || !value[0]) break;
        if (ATOM a = GlobalAddAtom(value)) lib().subfamilies.emplace_back(a, number);
        any = true;
    }
    return any;
}
}  // namespace

void readSubfamilies() {
    WORD n = 1;
    for (const char* s : kFamilies) readSection(s, n++);
    // Groups are numbered after the five families, Group1 being 6, and reading stops at the first
    // group without a Font1. The bound keeps 5 + g within a WORD.
    for (int g = 1; g < 0xFFFF - 5; ++g) {
        char section[16];
        snprintf(section, sizeof section, "Group%d", g);
        if (!readSection(section, WORD(5 + g))) break;
    }
}

void freeSubfamilies() {
    for (auto& [atom, n] : lib().subfamilies) GlobalDeleteAtom(atom);
    lib().subfamilies.clear();
}

// The first entry wins, so a face listed under both Roman and a group keeps Roman's number. 0
// means no subfamily.
WORD subfamilyOf(ATOM atom) {
    if (!atom) return 0;
    for (auto& [a, n] : lib().subfamilies)
        if (a == atom) return n;
    return 0;
}

// The result points into faces, so callers can subtract faces.data() to get the index, but adding
// a face may invalidate it.
const PrinterFace* PrinterList::find(ATOM atom) const {
    if (!atom) return nullptr;
    for (const PrinterFace& f : faces)
        if (f.atom == atom) return &f;
    return nullptr;
}

// Detaches the context first, so a second call does nothing. The last user also returns the faces'
// atoms, which must happen before the erase destroys the list.
void releasePrinterList(Fsc& f) {
    PrinterList* l = f.list;
    f.list = nullptr;
    if (!l || --l->useCount > 0) return;
    for (PrinterFace& face : l->faces) GlobalDeleteAtom(face.atom);
    auto& all = lib().printerLists;
    all.erase(std::remove_if(all.begin(), all.end(), [l](auto& p) { return p.get() == l; }), all.end());
}

namespace {
// What the size callback needs through its single LPARAM: the list, and the index of the face
// being enumerated.
struct SizeWalk {
    PrinterList* list;
    size_t face;
};

void fillEntry(const PrinterList& l, size_t index, FSFONTLISTENTRY* e) {
    const PrinterFace& f = l.faces[index];
    memset(e->faceName, 0, sizeof e->faceName);
    GlobalGetAtomName(f.atom, e->faceName, LF_FACESIZE);
    e->fontType = f.fontType;
    e->charSet = f.charSet;
    e->pitchAndFamily = f.pitchAndFamily;
    e->index = WORD(index);
}

// Flags only what the printer cannot add itself: a weight of 700 sets FSSIZE_BOLD unless the
// capabilities include TC_EA_DOUBLE.
WORD flagsOf(const TEXTMETRIC& tm, WORD caps) {
    WORD flags = 0;
    if (tm.tmWeight > 550 && !(caps & TC_EA_DOUBLE)) flags |= FSSIZE_BOLD;
    if (tm.tmItalic && !(caps & TC_IA_ABLE)) flags |= FSSIZE_ITALIC;
    if (tm.tmUnderlined && !(caps & TC_UA_ABLE)) flags |= FSSIZE_UNDERLINE;
    if (tm.tmStruckOut && !(caps & TC_SO_ABLE)) flags |= FSSIZE_STRIKEOUT;
    return flags;
}
}  // namespace

}  // namespace ivrfont

using namespace ivrfont;

int FSPRINTERFONTNAMEFUNC(const LOGFONT* lf, const TEXTMETRIC*, int fontType, LPARAM data) {
    auto* l = reinterpret_cast<PrinterList*>(data);
    if (!lf || !l) return 0;
    if (lf->lfCharSet == 36 || lf->lfCharSet == 37 || strcasecmp(lf->lfFaceName, "DIGITAL") == 0) return 1;
    if (l->faces.size() >= kMaxCount) return 1;
    // A face reported again keeps its first entry. Looking it up before adding avoids an atom
    // reference that nothing would release.
    if (ATOM found = GlobalFindAtom(lf->lfFaceName); found && l->find(found)) return 1;
    ATOM a = GlobalAddAtom(lf->lfFaceName);
    if (!a) return 1;
    PrinterFace f;
    f.atom = a;
    f.fontType = BYTE(fontType);
    f.charSet = lf->lfCharSet;
    f.pitchAndFamily = lf->lfPitchAndFamily;
    l->faces.push_back(f);
    return 1;
}

int FSPRINTERFONTSIZEFUNC(const LOGFONT*, const TEXTMETRIC* tm, int fontType, LPARAM data) {
    auto* w = reinterpret_cast<SizeWalk*>(data);
    if (!tm || !w) return 0;
    PrinterList& l = *w->list;
    PrinterFace& face = l.faces[w->face];
    // A printer that can double sizes but not scale them further offers each non-raster size
    // twice: a height of 12 is listed as 12 and 24.
    bool doubles = (l.textCaps & TC_SA_DOUBLE) && !(l.textCaps & (TC_SA_INTEGER | TC_SA_CONTIN)) &&
                   !(fontType & RASTER_FONTTYPE);
    WORD height = WORD(std::max(0, tm->tmHeight - tm->tmInternalLeading));
    WORD flags = flagsOf(*tm, l.textCaps);
    for (int i = 0; i < (doubles ? 2 : 1); ++i) {
        if (l.sizes.size() >= kMaxCount || face.sizeCount >= kMaxCount) return 1;
        // A face's sizes are found by first index and count, so they must lie together. They do
        // because the faces are enumerated one after another.
        if (face.sizeCount == 0) face.firstSize = WORD(l.sizes.size());
        l.sizes.push_back({WORD(i ? height * 2 : height), flags});
        ++face.sizeCount;
    }
    return 1;
}

WORD FSCREATEPRINTERFONTLIST(HFSC h, HDC dc, LPCSTR device, LPCSTR driver, LPCSTR port) {
    Fsc* f = fscOf(h);
    if (!f) return 0;
    // Released before the search for a shared list, so a sole user asking again for the same
    // printer has it read afresh. With a null DC the call only detaches.
    releasePrinterList(*f);
    if (!dc) return 1;
    std::string dev = device ? device : "", drv = driver ? driver : "", prt = port ? port : "";
    auto& all = lib().printerLists;
    // A list without a device name cannot be told apart from others, so it is not shared.
    if (!dev.empty())
        for (auto& l : all)
            if (l->device == dev && l->driver == drv && l->port == prt) {
                ++l->useCount;
                f->list = l.get();
                return 1;
            }
    auto made = std::make_unique<PrinterList>();
    PrinterList* l = made.get();
    // Must be set before the sizes are enumerated, since the callback derives flags and doubling
    // from it.
    l->textCaps = WORD(GetDeviceCaps(dc, TEXTCAPS));
    l->device = dev, l->driver = drv, l->port = prt;
    // Moving the pointer leaves the list object in place, so l stays valid.
    all.insert(all.begin(), std::move(made));
    f->list = l;
    bool ok = EnumFonts(dc, nullptr, FSPRINTERFONTNAMEFUNC, reinterpret_cast<LPARAM>(l)) != 0;
    for (size_t i = 0; ok && i < l->faces.size(); ++i) {
        char name[LF_FACESIZE] = {};
        GlobalGetAtomName(l->faces[i].atom, name, LF_FACESIZE);
        SizeWalk w{l, i};
        ok = EnumFonts(dc, name, FSPRINTERFONTSIZEFUNC, reinterpret_cast<LPARAM>(&w)) != 0;
    }
    return ok ? 1 : 0;
}

// Call first with restart set, then with 0 until the result is 0. Between calls the entry's index
// holds the next face to return.
WORD FSGETFONTLISTENTRY(HFSC h, FSFONTLISTENTRY* entry, WORD restart) {
    Fsc* f = fscOf(h);
    if (!f || !f->list || !entry) return 0;
    if (restart) entry->index = 0;
    if (entry->index >= f->list->faces.size()) return 0;
    // Saved because fillEntry overwrites the index in the same structure.
    size_t i = entry->index;
    fillEntry(*f->list, i, entry);
    entry->index = WORD(i + 1);
    return 1;
}

// The index returned is the face's own, so continuing from it with FSGETFONTLISTENTRY gives this
// face again first.
WORD FSGETFONTLISTNAMEENTRY(HFSC h, LPCSTR face, FSFONTLISTENTRY* out) {
    Fsc* f = fscOf(h);
    if (!f || !f->list || !face || !out) return 0;
    const PrinterFace* p = f->list->find(GlobalFindAtom(face));
    if (!p) return 0;
    fillEntry(*f->list, size_t(p - f->list->faces.data()), out);
    return 1;
}

WORD FSGETFONTLISTSIZEENTRY(HFSC h, LPCSTR face, FSSIZECURSOR* cursor, WORD start) {
    Fsc* f = fscOf(h);
    if (!f || !cursor) return 0;
    if (!f->list) return 1;
    PrinterList& l = *f->list;
    // The name is used only when starting; later calls go on from the face and size kept in the
    // cursor.
    if (start) {
        const PrinterFace* p = face ? l.find(GlobalFindAtom(face)) : nullptr;
        if (!p) return 0;
        cursor->face = WORD(p - l.faces.data());
        cursor->size = 0;
    }
    if (cursor->face >= l.faces.size()) return 0;
    const PrinterFace& p = l.faces[cursor->face];
    // Also ends at once for a face that had no sizes, whose firstSize was never set.
    if (cursor->size >= p.sizeCount || size_t(p.firstSize) + cursor->size >= l.sizes.size()) return 0;
    const PrinterSize& s = l.sizes[p.firstSize + cursor->size];
    cursor->height = s.height;
    cursor->flags = s.flags;
    ++cursor->size;
    return 1;
}

// 0 stands for no context or no list as well as for a printer without text capabilities.
WORD FSGETPRINTERTEXTCAPS(HFSC h) {
    Fsc* f = fscOf(h);
    return f && f->list ? f->list->textCaps : 0;
}
