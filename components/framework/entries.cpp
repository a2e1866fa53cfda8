// Registry entries: format lists, clipboard tests, component library classes and graphic
// filters.
#include "entries.h"

#include <strings.h>

#include <cstring>

#include "bytes/le.h"
#include "stream.h"
#include "win/kernel.h"
#include "win/user.h"

// ---- Format lists ---------------------------------------------------------------------------
namespace {

// Calls `f(token, length)` for each token of the comma-separated list until it answers true.
template <typename F>
bool forEachToken(LPCSTR list, F&& f) {
    // A null list counts as having no tokens.
    if (!list) return false;
    for (const char* p = list;;) {
        const char* end = strchr(p, ',');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        // Empty tokens are skipped: "a,,b" yields a and b, and a trailing comma adds nothing.
        // Spaces are kept as part of a token.
        if (n && f(p, n)) return true;
        if (!end) return false;
        p = end + 1;
    }
}

// The token points into the list and has no terminator of its own, so the lengths are compared
// first. Without that, "tif" would match the start of "tiff".
bool tokenEquals(const char* token, size_t n, LPCSTR text, bool ignoreCase) {
    return strlen(text) == n && (ignoreCase ? strncasecmp(token, text, n) : strncmp(token, text, n)) == 0;
}

// The buffer must hold kVelkTextMax + 1 bytes: longer tokens are cut and the 0 follows the last
// character copied.
void copyToken(LPSTR buffer, const char* token, size_t n) {
    if (n > static_cast<size_t>(kVelkTextMax)) n = kVelkTextMax;
    memcpy(buffer, token, n);
    buffer[n] = 0;
}

}  // namespace

bool ListHasToken(LPCSTR list, LPCSTR token) {
    if (!token || !*token) return false;
    return forEachToken(list, [&](const char* t, size_t n) { return tokenEquals(t, n, token, true); });
}

// Finds a token from text that was once shown in a buffer. A list token longer than kVelkTextMax
// is compared by its first kVelkTextMax characters, so the cut text still matches, where
// ListHasToken would fail on the length.
bool ListHasShownToken(LPCSTR list, LPCSTR shown) {
    if (!shown || !*shown) return false;
    return forEachToken(list, [&](const char* t, size_t n) {
        return tokenEquals(t, n > static_cast<size_t>(kVelkTextMax) ? kVelkTextMax : n, shown, true);
    });
}

std::vector<std::string> ListTokens(LPCSTR list) {
    std::vector<std::string> tokens;
    forEachToken(list, [&](const char* t, size_t n) {
        tokens.emplace_back(t, n);
        // Answering false keeps the walk going to the end of the list. Order and repeats are
        // preserved, which NextDistinctToken relies on.
        return false;
    });
    return tokens;
}

// Steps through the list with the buffer as its only cursor: an empty buffer starts, and each call
// replaces the text with the next token. For "a,b,a,c" the calls give a, b and c, then 0 with an
// empty buffer, so a further call starts over. The buffer must not be null.
WORD NextDistinctToken(LPCSTR list, LPSTR buffer, bool ignoreCase) {
    std::vector<std::string> tokens = ListTokens(list);
    // A token as a buffer shows it: cut after kVelkTextMax characters.
    auto shown = [](const std::string& t) { return t.substr(0, static_cast<size_t>(kVelkTextMax)); };
    auto same = [&](const std::string& a, const std::string& b) {
        return ignoreCase ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
    };
    size_t from = 0;
    if (buffer[0]) {
        while (from < tokens.size() && !same(shown(tokens[from]), buffer)) ++from;
        ++from;  // past the buffer's token; past the end when it is not there
    }
    for (size_t j = from; j < tokens.size(); ++j) {
        bool repeated = false;
        // Checks all earlier tokens, including those before the cursor. The cursor search finds
        // the first occurrence of a text, so giving out the second a of "a,b,a,c" would send the
        // next call back to b, and the walk would never reach c.
        for (size_t k = 0; k < j && !repeated; ++k) repeated = same(shown(tokens[k]), shown(tokens[j]));
        if (repeated) continue;
        CopyVelkText(buffer, tokens[j].c_str());
        return 1;
    }
    buffer[0] = 0;
    return 0;
}

// Case counts here, so CF_TEXT and cf_text are listed as two formats.
WORD NextFormat(LPCSTR list, LPSTR buffer) { return NextDistinctToken(list, buffer, false); }

void CopyVelkText(LPSTR buffer, LPCSTR text) {
    if (!buffer) return;
    // A null text is copied as an empty one, so the buffer always ends up terminated.
    copyToken(buffer, text ? text : "", text ? strlen(text) : 0);
}

// ---- Clipboard formats by name --------------------------------------------------------------
namespace {
struct PredefinedFormat {
    LPCSTR name;
    UINT number;
};
// These formats have fixed numbers in Windows. Registering a name such as CF_TEXT would yield a
// different, private number, so the table has to be searched first.
const PredefinedFormat kPredefinedFormats[] = {
    {"CF_TEXT", 1},         {"CF_DIB", 8},      {"CF_OEMTEXT", 7}, {"CF_TIFF", 6},
    {"CF_BITMAP", 2},       {"CF_PALETTE", 9},  {"CF_METAFILEPICT", 3}, {"CF_PENDATA", 10},
    {"CF_SYLK", 4},         {"CF_RIFF", 11},    {"CF_DIF", 5},     {"CF_WAVE", 12},
};
}  // namespace

bool IsClipboardFormatAvailableByName(ASession* session, LPCSTR name) {
    for (const PredefinedFormat& f : kPredefinedFormats)
        if (strcasecmp(f.name, name) == 0) return IsClipboardFormatAvailable(f.number) != 0;
    // Registering a known name answers its existing number, so this serves as the lookup for
    // formats that other programs have put on the clipboard.
    UINT number = RegisterClipboardFormat(name);
    if (!number) {
        Raise(session, VERR_NOMEMORY);
        return false;
    }
    return IsClipboardFormatAvailable(number) != 0;
}

// ---- ARegistryEntry -------------------------------------------------------------------------
ARegistryEntry::ARegistryEntry(ASession* session)
    : AKindItem(session), name(session, ""), description(session, ""), formats(session, "") {}

bool ARegistryEntry::HasFormat(LPCSTR format) const { return ListHasToken(Formats(), format); }

// Keeps the list free of repeats, ignoring case: adding tif to "bmp" gives "bmp,tif", and adding
// TIF afterwards changes nothing. Null and empty formats are ignored.
void ARegistryEntry::AddFormat(LPCSTR format) {
    if (!format || !*format || HasFormat(format)) return;
    if (!*Formats()) formats.Assign(format);
    else {
        // The joined text is built completely before Assign replaces the old list that it is made
        // from.
        AString joined(session_, Formats(), ",", format);
        formats.Assign(joined.Text());
    }
}

WORD ARegistryEntry::ClipboardTest(LPCSTR name, LPCSTR, WORD) {
    LPCSTR list = ClipboardReadFormats();
    // A named format must be both in this entry's list and on the clipboard. Without a name, one
    // available format from the list is enough.
    if (name) return ListHasToken(list, name) && IsClipboardFormatAvailableByName(session_, name) ? 1 : 0;
    return forEachToken(list, [&](const char* t, size_t n) {
               // The token is copied because the lookup needs a terminated string.
               std::string one(t, n);
               return IsClipboardFormatAvailableByName(session_, one.c_str());
           })
               ? 1
               : 0;
}

// ---- ADllToolClass --------------------------------------------------------------------------
ADllToolClass::ADllToolClass(ASession* session, LPCSTR library)
    : AToolClass(session), libraryName(session, library ? library : ""), menuText(session, ""),
      menuLongPrompt(session, ""), clipboardFormats(session, "") {}

ADllToolClass::ADllToolClass(ASession* session, AStream* cache)
    : AToolClass(session), libraryName(session, ""), menuText(session, ""), menuLongPrompt(session, ""),
      clipboardFormats(session, "") {
    // The fields carry no tags, so this order must match WriteCache exactly; a field added to one
    // has to be added at the same place in the other.
    name.ReadCounted(cache);
    libraryName.ReadCounted(cache);
    description.ReadCounted(cache);
    formats.ReadCounted(cache);
    menuText.ReadCounted(cache);
    menuLongPrompt.ReadCounted(cache);
    clipboardFormats.ReadCounted(cache);
    BYTE word[2] = {0, 0};
    ReadExactly(cache, word, 2);
    // The low byte comes first: bytes 0x34 and 0x12 give 0x1234, matching how WriteCache splits
    // the word.
    capabilities = le::get16(word);
}

ADllToolClass::~ADllToolClass() { DropLibrary(); }

void ADllToolClass::WriteCache(AStream* cache) const {
    for (const AString* s : {&name, &libraryName, &description, &formats, &menuText, &menuLongPrompt, &clipboardFormats})
        s->WriteCounted(cache);
    const BYTE word[2] = {static_cast<BYTE>(capabilities & 0xFF), static_cast<BYTE>(capabilities >> 8)};
    cache->WriteBuffer(word, 2);
}

void ADllToolClass::DropLibrary() {
    delete library_;
    // Cleared so that Library() makes a new object on the next use instead of answering a deleted
    // one.
    library_ = nullptr;
}

AToolLibrary* ADllToolClass::Library() {
    // The library is made when first needed, so an entry can be listed or cached without it.
    if (!library_) library_ = New<AToolLibrary>(session_, libraryName.Text());
    return library_;
}

WORD ADllToolClass::ClipboardTest(LPCSTR name, LPCSTR second, WORD mode) {
    // Linking is refused before the clipboard is looked at; other modes use the general test.
    if (mode == VCT_LINK) return 0;
    return ARegistryEntry::ClipboardTest(name, second, mode);
}

// Asks the component about the class rather than an instance, so it passes a null record where
// ADllTool passes a locked one. The component must accept null for both property entries.
void ADllToolClass::CallProperty(int entry, VelkProperty* properties) {
    AToolLibrary* lib = Library();
    if (!lib) return;
    auto proc = lib->Need<LibPropertyProc>(entry);
    if (!proc) return;
    WORD r = CallOut<WORD>(1, [&] { return proc(nullptr, properties); });
    if (r) Raise(session_, VelkErrorOfResult(r));
}

void ADllToolClass::PropertyGet(VelkProperty* properties) { CallProperty(kLibProperty, properties); }
void ADllToolClass::PropertySet(VelkProperty* properties) { CallProperty(kLibPropertySet, properties); }

bool ADllToolClass::ProbeCapabilities() {
    capabilities = 0;
    // Holds one element for each id and one more that stays zero after the last. PropertyGet
    // passes no count, so that zero element is the only mark of the end.
    VelkProperty probe[VCP_LAST - VCP_FIRST + 2] = {};
    for (WORD id = VCP_FIRST; id <= VCP_LAST; ++id) probe[id - VCP_FIRST] = {id, 0, 0, 0};
    // Runs in a frame of its own, with false as the answer for a probe that does not complete. The
    // capabilities then stay 0.
    bool answered = InFrame<bool>(session_, false, [&] {
        PropertyGet(probe);
        return true;
    });
    if (answered)
        for (WORD id = VCP_FIRST; id <= VCP_LAST; ++id) {
            const VelkProperty& p = probe[id - VCP_FIRST];
            // Both tests matter: a property answered with 0 leaves its bit clear, just like one
            // not answered.
            if (p.status == VPS_ANSWERED && p.value) capabilities |= VelkCapabilityBit(id);
        }
    // The library object is dropped whatever the outcome, so probing a class does not keep it.
    // Later calls make it again through Library().
    DropLibrary();
    return answered;
}

// Operation 0 fetches a command table into the record and 1 releases the one stored there. The
// capability is tested before the library is made.
void ADllToolClass::CommandTable(WORD op, VelkCommandTableRecord* record) {
    if (!(capabilities & VCAP_ITEMS) || op > 1 || !record) {
        Raise(session_, VERR_FAILED);
        return;
    }
    AToolLibrary* lib = Library();
    if (!lib) return;
    WORD r = 0;
    if (op == 0) {
        auto proc = lib->Need<LibCommandTableProc>(kLibCommandTable);
        if (!proc) return;
        // Cleared first, so a component that sets nothing leaves 0 rather than an old handle.
        record->table = 0;
        r = CallOut<WORD>(1, [&] { return proc(&record->table); });
    } else {
        auto proc = lib->Need<LibCommandTableReleaseProc>(kLibCommandTableRelease);
        if (!proc) return;
        r = CallOut<WORD>(1, [&] { return proc(record->table); });
    }
    if (r) Raise(session_, VelkErrorOfResult(r));
}

// ---- ADllGraphicFilter ----------------------------------------------------------------------
ADllGraphicFilter::ADllGraphicFilter(ASession* session, LPCSTR library)
    : ARegistryEntry(session), libraryName(session, library ? library : "") {}

ADllGraphicFilter::ADllGraphicFilter(ASession* session, AStream* cache)
    : ARegistryEntry(session), libraryName(session, "") {
    // Reads the four texts in the order WriteCache stores them.
    name.ReadCounted(cache);
    libraryName.ReadCounted(cache);
    description.ReadCounted(cache);
    formats.ReadCounted(cache);
}

void ADllGraphicFilter::WriteCache(AStream* cache) const {
    for (const AString* s : {&name, &libraryName, &description, &formats}) s->WriteCounted(cache);
}

// Runs the filter on the input file and answers a stream on the file it wrote, which the caller
// then owns. The format buffer must hold kVelkFilterFormatSize bytes and receives the filter's
// text.
AFileStream* ADllGraphicFilter::Run(LPCSTR input, HANDLE word0xF00C, HDC word0xF00A,
                                    const VelkFilterRecord* record, LPSTR format) {
    auto* lib = New<AGraphicFilterLibrary>(session_, libraryName.Text());
    if (!lib) return nullptr;
    // The library lives for this one run, unlike that of a tool class, and its frame deletes it on
    // every return.
    AOwnerFrame libFrame(session_, lib);
    auto main = WinProcAs<VelkMainRoutineProc>(lib->MainRoutine());
    if (!main) {  // nothing to run: fail before any file is made
        Raise(session_, VERR_FAILED);
        return nullptr;
    }
    auto* out = New<AFileStream>(session_);
    if (!out) return nullptr;
    AOwnerFrame outFrame(session_, out);
    // A movable block of 0 bytes still has a handle, which the filter can use to resize it.
    HGLOBAL scratch = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!scratch) {
        Raise(session_, VERR_NOMEMORY);
        return nullptr;
    }
    HANDLE f00c = word0xF00C;
    HDC f00a = word0xF00A;
    // The record goes to the filter by value, so the caller's stays unchanged. A null record is
    // passed as zeros.
    VelkFilterRecord passed = record ? *record : VelkFilterRecord{};
    memset(format, 0, kVelkFilterFormatSize);
    WORD r = CallOut<WORD>(8, [&] { return main(input, out->GetName(), &f00c, &f00a, passed, format, scratch); });
    format[kVelkFilterFormatSize - 1] = 0;  // whatever the filter wrote, the text ends here
    GlobalFree(scratch);
    if (r) {
        // Filter results have their own mapping, apart from the one for tool results. Leaving here
        // lets outFrame delete the output stream.
        Raise(session_, VelkErrorOfFilterResult(r));
        return nullptr;
    }
    // The frame gives up the stream only after success, just before it is handed to the caller.
    outFrame.Disown();
    return out;
}
