// The VELK routines over the registry: enumeration, names and texts, lookups, class
// properties, command tables, file formats and the clipboard queries.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "entries.h"
#include "properties.h"
#include "registry.h"
#include "session.h"
#include "velk/velk.h"

namespace {

// Answers a host's questions about a session's registry by walking its entries with NextEntry,
// where a null argument starts the walk and a null result ends it. Null sessions, entries and
// output pointers are turned away first, because the session is needed to open the InExportFrame
// in which the lookups run. No position is kept here between calls of an enumeration: the host's
// iterator or text buffer carries it, so the host must pass back what the previous call left
// there. The first matching entry in registry order wins each lookup.
constexpr char kOle1ClassName[] = "OLE1";
constexpr char kOleFormat[] = ".ole";

bool isOle1Pseudo(const ARegistryEntry* e) { return strcasecmp(e->Name(), kOle1ClassName) == 0; }

// The entry's tool class; anything else fails with VERR_FAILED.
AToolClass* toolClass(ARegistryEntry* e) {
    // The kind is tested before the static_cast, which checks nothing itself; using a graphic
    // filter as an AToolClass would be undefined behaviour. Callers still test the result for
    // null.
    if (e->Kind() != kKindToolClass) {
        Raise(e->Session(), VERR_FAILED);
        return nullptr;
    }
    return static_cast<AToolClass*>(e);
}

LONG enumerate(ASession* session, ARegistryEntry** iterator, WORD kind) {
    if (!session || !iterator) return 0;
    return InExportFrame<LONG>(session, 0, [&]() -> LONG {
        ARegistryEntry* e = *iterator;
        // Resumes after the entry the host holds, so a null iterator starts at the first one. The
        // "OLE1" entry is passed over in any letter case, but just for the tool class kind; a
        // filter of that name would be reported. At the end the iterator becomes null, so one more
        // call starts the walk again.
        for (e = NextEntry(session, e); e; e = NextEntry(session, e))
            if (e->Kind() == kind && !(kind == kKindToolClass && isOle1Pseudo(e))) break;
        *iterator = e;
        return e ? 1 : 0;
    });
}

ARegistryEntry* findByName(ASession* session, LPCSTR name) {
    if (!name) return nullptr;
    // Neither the entry's kind nor the "OLE1" name matters here, unlike in enumerate. If two
    // entries share a name, the earlier one hides the later.
    for (ARegistryEntry* e = NextEntry(session, nullptr); e; e = NextEntry(session, e))
        if (strcasecmp(e->Name(), name) == 0) return e;
    return nullptr;
}

ARegistryEntry* firstListing(ASession* session, LPCSTR format) {
    for (ARegistryEntry* e = NextEntry(session, nullptr); e; e = NextEntry(session, e))
        if (e->HasFormat(format)) return e;
    return nullptr;
}

// The same for a format as the host's buffer holds it.
ARegistryEntry* firstShowing(ASession* session, LPCSTR shown) {
    // The entry found here counts as the owner of the format. nextFileFormat relies on that twice:
    // to find where a walk stands, and to drop a format that an earlier entry has already given.
    for (ARegistryEntry* e = NextEntry(session, nullptr); e; e = NextEntry(session, e))
        if (ListHasShownToken(e->Formats(), shown)) return e;
    return nullptr;
}

LONG copyText(ARegistryEntry* e, LPSTR buffer, LPCSTR (*text)(ARegistryEntry*)) {
    if (!e || !buffer) return 0;
    return InExportFrame<LONG>(e->Session(), 0, [&]() -> LONG {
        // The getter runs inside the frame too, so a raise while fetching the text is handled like
        // one while copying it.
        CopyVelkText(buffer, text(e));
        return 1;
    });
}

LPCSTR entryString(ARegistryEntry* e, LPCSTR (*text)(ARegistryEntry*)) {
    // No copy is made: the host gets the getter's own pointer, so the text lasts no longer than
    // the entry keeps it.
    if (!e) return nullptr;
    return InExportFrame<LPCSTR>(e->Session(), nullptr, [&] { return text(e); });
}

// One step of the file format walk (buffer: the previous format, empty to start).
LONG nextFileFormat(ASession* session, LPSTR b) {
    ARegistryEntry* e = nullptr;
    // The buffer is the whole state of the walk. A previous format that no entry shows any more
    // gives no place to resume from, so the walk ends with an empty buffer.
    if (b[0]) {
        e = firstShowing(session, b);
        if (!e) {
            b[0] = 0;
            return 0;
        }
    } else {
        e = NextEntry(session, nullptr);
    }
    // Each entry reports just the formats it owns. If entry A lists .a and .b, and entry B lists
    // .b and .c, the calls give .a, .b and .c: at B, firstShowing answers A for .b, so the inner
    // loop moves on to .c.
    for (; e; e = NextEntry(session, e)) {
        while (NextDistinctToken(e->Formats(), b, true))
            if (firstShowing(session, b) == e) return 1;
        // An empty buffer makes the next entry's list start at its first token, and is also what
        // the host finds once the walk is over.
        b[0] = 0;
    }
    return 0;
}

}  // namespace

// ---- Enumeration ----------------------------------------------------------------------------
LONG VELKENUMCLASSES(ASession* session, ARegistryEntry** iterator) {
    return enumerate(session, iterator, kKindToolClass);
}

LONG VELKENUMFILTERS(ASession* session, ARegistryEntry** iterator) {
    return enumerate(session, iterator, kKindGraphicFilter);
}

LONG VELKENUMMENUCHOICES(ASession* session, ARegistryEntry** iterator) {
    if (!session || !iterator) return 0;
    return InExportFrame<LONG>(session, 0, [&]() -> LONG {
        LPCSTR list = session->menuChoices ? session->menuChoices->Text() : nullptr;
        std::vector<std::string> tokens = ListTokens(list);
        size_t at = 0;
        if (*iterator) {  // after the token that names the previous answer; none: the end
            while (at < tokens.size() && strcasecmp(tokens[at].c_str(), (*iterator)->Name()) != 0) ++at;
            // If the previous name is not in the list, this leaves the index one past the size;
            // the loop below then does not run and the answer is null.
            ++at;
        }
        ARegistryEntry* found = nullptr;
        // Names without an entry are passed over. With the list A, X, B and no entry called X, the
        // call after A returns B.
        for (; !found && at < tokens.size(); ++at) found = findByName(session, tokens[at].c_str());
        *iterator = found;
        return found ? 1 : 0;
    });
}

// ---- Names and texts ------------------------------------------------------------------------
LONG VELKCLASSNAME(ARegistryEntry* e, LPSTR buffer) {
    return copyText(e, buffer, [](ARegistryEntry* x) { return x->Name(); });
}
LONG VELKFILTERNAME(ARegistryEntry* e, LPSTR buffer) {
    return copyText(e, buffer, [](ARegistryEntry* x) { return x->Name(); });
}
LPCSTR VELKCLASSDESCRIPTION(ARegistryEntry* e) {
    return entryString(e, [](ARegistryEntry* x) { return x->Description(); });
}
LPCSTR VELKFILTERDESCRIPTION(ARegistryEntry* e) {
    return entryString(e, [](ARegistryEntry* x) { return x->Description(); });
}
LPCSTR VELKCLASSFORMAT(ARegistryEntry* e) {
    return entryString(e, [](ARegistryEntry* x) { return x->Formats(); });
}
LPCSTR VELKFILTERFORMAT(ARegistryEntry* e) {
    return entryString(e, [](ARegistryEntry* x) { return x->Formats(); });
}
LONG VELKCLASSMENUTEXT(ARegistryEntry* e, LPSTR buffer) {
    return copyText(e, buffer, [](ARegistryEntry* x) -> LPCSTR {
        // Filters and OLE 1 classes give an empty text with result 1 and raise nothing, unlike
        // toolClass. IsOle1 must be asked before the cast, since menuText is a member of
        // ADllToolClass.
        AToolClass* c = x->Kind() == kKindToolClass ? static_cast<AToolClass*>(x) : nullptr;
        if (!c || c->IsOle1()) return "";
        return static_cast<ADllToolClass*>(c)->menuText.Text();
    });
}

ARegistryEntry* VELKGETCLASSWITHNAME(ASession* session, LPCSTR name) {
    if (!session) return nullptr;
    return InExportFrame<ARegistryEntry*>(session, nullptr, [&] { return findByName(session, name); });
}
// Both lookups search the same names without looking at the kind, so a caller that needs a class
// or a filter in particular has to check the entry it gets.
ARegistryEntry* VELKGETFILTERWITHNAME(ASession* session, LPCSTR name) { return VELKGETCLASSWITHNAME(session, name); }

// ---- Class properties and command tables ----------------------------------------------------
WORD VELKCLASSPROPERTY(ARegistryEntry* e, VelkProperty* properties) {
    if (!e) return 0;
    return InExportFrame<WORD>(e->Session(), 0, [&]() -> WORD {
        AToolClass* c = toolClass(e);
        return c ? RouteClassProperties(c, properties, VPO_GET) : 0;
    });
}

WORD VELKCLASSPROPERTYSET(ARegistryEntry* e, VelkProperty* properties) {
    if (!e) return 0;
    return InExportFrame<WORD>(e->Session(), 0, [&]() -> WORD {
        AToolClass* c = toolClass(e);
        return c ? RouteClassProperties(c, properties, VPO_SET) : 0;
    });
}

VLONG VELKGETCLASSLONGPROPERTY(ARegistryEntry* e, WORD id) {
    // The second record, with id 0, ends the property list; a list passed without it would be read
    // past its end.
    VelkProperty p[2] = {{id, 0, 0, 0}, {0, 0, 0, 0}};
    VELKCLASSPROPERTY(e, p);
    // A property whose value is really -1 looks the same as one that was not answered. Use
    // VELKCLASSPROPERTY and read the status where the difference matters.
    return p[0].status == VPS_ANSWERED ? p[0].value : -1;
}

WORD VELKSETCLASSLONGPROPERTY(ARegistryEntry* e, WORD id, VLONG value) {
    VelkProperty p[2] = {{id, 0, 0, value}, {0, 0, 0, 0}};
    return VELKCLASSPROPERTYSET(e, p);
}

namespace {
LONG commandTable(ARegistryEntry* e, VelkCommandTableRecord* record, WORD op) {
    if (!e) return 0;
    return InExportFrame<LONG>(e->Session(), 0, [&]() -> LONG {
        AToolClass* c = toolClass(e);
        if (!c) return 0;
        // The 1 below tells that the class was called without a raise; it says nothing about what
        // the class put in the record.
        c->CommandTable(op, record);
        return 1;
    });
}
}  // namespace

LONG VELKCOMMANDTABLE(ARegistryEntry* e, VelkCommandTableRecord* record) { return commandTable(e, record, 0); }
LONG VELKCOMMANDTABLERELEASE(ARegistryEntry* e, VelkCommandTableRecord* record) {
    return commandTable(e, record, 1);
}

// ---- File formats ---------------------------------------------------------------------------
LONG VELKENUMFILEFORMATS(ASession* session, LPSTR buffer) {
    if (!session || !buffer) return 0;
    return InExportFrame<LONG>(session, 0, [&]() -> LONG {
        buffer[kVelkTextMax] = 0;  // a host's previous format is read from its 81 bytes only
        LONG r = nextFileFormat(session, buffer);
        // The .ole format is hidden from hosts. Since the buffer is the walk's position, a second
        // step with .ole still in it carries on to the format after it.
        if (r && strcasecmp(buffer, kOleFormat) == 0) r = nextFileFormat(session, buffer);
        return r;
    });
}

LONG VELKFILEFORMATDESCRIPTION(ASession* session, LPCSTR format, LPSTR buffer) {
    if (!session || !buffer) return 0;
    LONG r = InExportFrame<LONG>(session, 0, [&]() -> LONG {
        ARegistryEntry* e = format ? firstListing(session, format) : nullptr;
        // A null format, a format no entry lists and an owner with an empty description all fail
        // alike with VERR_FAILED.
        if (!e || !*e->Description()) {
            Raise(session, VERR_FAILED);
            return 0;
        }
        CopyVelkText(buffer, e->Description());
        return 1;
    });
    // Done outside the frame so that the buffer is also emptied when a raise cut the routine
    // short.
    if (!r) buffer[0] = 0;
    return r;
}

LONG VELKFILEFORMATFILEEXTENSION(ASession*, LPCSTR format, LPSTR buffer) {
    if (!buffer) return 0;
    // The extension is the format's own text, so ".bmp" gives ".bmp"; neither the session nor the
    // registry is consulted.
    CopyVelkText(buffer, format);
    return 1;
}

// ---- Clipboard ------------------------------------------------------------------------------
LONG VELKISCLIPFORMAT(ASession* session, LPCSTR name) {
    if (!session) return 0;
    return InExportFrame<LONG>(session, 0, [&]() -> LONG {
        for (ARegistryEntry* e = NextEntry(session, nullptr); e; e = NextEntry(session, e))
            if (ListHasToken(e->ClipboardReadFormats(), name)) return 1;
        return 0;
    });
}

namespace {
LONG anyAccepts(ASession* session, WORD mode) {
    if (!session) return 0;
    return InExportFrame<LONG>(session, 0, [&]() -> LONG {
        // One accepting entry is enough, and the rest are then not asked. The mode is all that
        // separates the clipboard query from the link query.
        for (ARegistryEntry* e = NextEntry(session, nullptr); e; e = NextEntry(session, e))
            if (e->ClipboardTest(nullptr, nullptr, mode)) return 1;
        return 0;
    });
}
}  // namespace

LONG VELKISCLIPAVAILABLE(ASession* session) { return anyAccepts(session, VCT_CLIPBOARD); }
LONG VELKISLINKAVAILABLE(ASession* session) { return anyAccepts(session, VCT_LINK); }
