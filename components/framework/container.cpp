// Saving instances into container values and loading them back.
#include "container.h"

#include <cstring>
#include <strings.h>

#include "entries.h"
#include "prqben/bento.h"
#include "registry.h"
#include "stream.h"
#include "win/module.h"

namespace {

// Stores an instance as values on an object of a Bento container and rebuilds it from them.
// Library calls go through one shared table of routine pointers, which BindContainerLibrary must
// fill first, since even the clean-up in Names and HeldValue calls through it. Saving registers
// the names, writes the class texts and the optional contexts, then streams the instance's data.
// Loading registers the same names, finds the tool class from the texts, restores the contexts and
// leaves an open input stream on the instance.
constexpr int kRoutineCount = 65;

// Compares character by character in plain constexpr code. The scan stops at the first difference
// or at the end of the table's name, so *a == *b holds afterwards just when both strings ended
// together: a table name CMGetValue would not match CMGetValueSize, as 0 meets 'S'.
constexpr int routineIndex(const char* name) {
    for (int i = 0; i < kRoutineCount; ++i) {
        const char* a = kBentoRoutineNames[i];
        const char* b = name;
        while (*a && *a == *b) ++a, ++b;
        if (*a == *b) return i;
    }
    return -1;
}

// The one table of the container library's routines.
FARPROC g_routines[kRoutineCount];

template <typename P>
P routine(const char* name) {
    // The index is used unchecked, so the name must be spelled exactly as in the table, including
    // the underscore of _CMNewValue. P must be the routine's true signature, since nothing
    // verifies the cast.
    return WinProcAs<P>(g_routines[routineIndex(name)]);
}

// Names in registration order: the five properties, then the two types.
constexpr const char* kNames[7] = {"Varrow:TAVLO:FormatDescription", "Varrow:TAVLO:ClassName",
                                   "Varrow:TAVLO:Context",           "Varrow:TAVLO:FilterContext",
                                   "Varrow:TAVLO:Data",              "Varrow:TAVLO:OEMString",
                                   "Varrow:TAVLO:ByteStream"};
// These values index both kNames and Names::handle, so the orders must change together. kOemString
// (5) also marks where the properties end and the types begin.
enum { kFormatDescription, kClassName, kContext, kFilterContext, kData, kOemString, kByteStream };

// The registered names of one save or load, released (properties first) on every path.
struct Names {
    // Zeroed so the destructor can tell registered names from those never reached: if the fourth
    // registration fails, handles 0 to 2 are released and the rest skipped.
    void* handle[7] = {};
    ~Names() {
        auto release = routine<CMReleaseObjectProc>("CMReleaseObject");
        for (void* h : handle)
            if (h) release(h);
    }
    // The caller picks the error a failed registration raises: VERR_WRITE when saving, VERR_READ
    // when loading.
    void Register(ASession* s, VLONG container, WORD error) {
        auto property = routine<CMRegisterNameProc>("CMRegisterProperty");
        auto type = routine<CMRegisterNameProc>("CMRegisterType");
        auto c = reinterpret_cast<CMContainer>(container);
        for (int i = 0; i < 7; ++i) {
            handle[i] = i < kOemString ? property(c, kNames[i]) : type(c, kNames[i]);
            if (!handle[i]) {
                Raise(s, error);
                return;
            }
        }
    }
    VLONG operator[](int i) const { return reinterpret_cast<VLONG>(handle[i]); }
};

// A value handle released when the scope ends.
struct HeldValue {
    // Null means nothing is held. Clearing the field is how a value passes to a stream without
    // being released twice.
    CMValue value = nullptr;
    ~HeldValue() {
        if (value) routine<CMReleaseValueProc>("CMReleaseValue")(value);
    }
};

CMValue newValue(VLONG object, VLONG property, VLONG type) {
    return routine<CMNewValueProc>("_CMNewValue")(reinterpret_cast<CMObject>(object),
                                                   reinterpret_cast<CMProperty>(property),
                                                   reinterpret_cast<CMType>(type));
}

// Looks up an existing value, where newValue adds one. LoadFromContainer takes null as absent,
// which is fine for the two contexts but an error for the data.
CMValue useValue(VLONG object, VLONG property, VLONG type) {
    return routine<CMUseValueProc>("CMUseValue")(reinterpret_cast<CMObject>(object),
                                                  reinterpret_cast<CMProperty>(property),
                                                  reinterpret_cast<CMType>(type));
}

LONG valueSize(VLONG v) {
    return static_cast<LONG>(routine<CMGetValueSizeProc>("CMGetValueSize")(reinterpret_cast<CMValue>(v)));
}
LONG readValue(VLONG v, void* buffer, LONG offset, LONG count) {
    return static_cast<LONG>(routine<CMReadValueDataProc>("CMReadValueData")(
        reinterpret_cast<CMValue>(v), buffer, static_cast<CMSize>(offset), static_cast<CMSize>(count)));
}
void writeValue(VLONG v, const void* buffer, LONG offset, LONG count) {
    routine<CMWriteValueDataProc>("CMWriteValueData")(reinterpret_cast<CMValue>(v), buffer,
                                                      static_cast<CMSize>(offset), static_cast<CMSize>(count));
}
void releaseValue(VLONG v) { routine<CMReleaseValueProc>("CMReleaseValue")(reinterpret_cast<CMValue>(v)); }


// Gives ABentoValueStream the wrappers rather than the library's own pointers, so the stream needs
// neither the routine names nor the table.
constexpr BentoValueRoutines kValueRoutines{&valueSize, &readValue, &writeValue, &releaseValue};

// Writes `size` bytes as a new value of `property`.
void writeNewValue(ASession* s, VLONG object, VLONG property, VLONG type, const void* bytes, LONG size) {
    HeldValue v;
    v.value = newValue(object, property, type);
    if (!v.value) {
        Raise(s, VERR_WRITE);
        return;
    }
    writeValue(reinterpret_cast<VLONG>(v.value), bytes, 0, size);
}

// Reads a whole value below the context limit into `out` (at least `size` bytes long).
LONG checkedSize(ASession* s, CMValue v) {
    LONG size = valueSize(reinterpret_cast<VLONG>(v));
    // The limit is exclusive: 65535 passes and 65536 raises. The negative test is needed because
    // valueSize converts the library's size to a signed LONG.
    if (size < 0 || size >= kContainerContextLimit) Raise(s, VERR_READ);
    return size;
}

void readWhole(ASession* s, CMValue v, void* out, LONG size) {
    // An empty value needs no read. Otherwise a short count is an error, so a partly filled buffer
    // is not taken for a whole value.
    if (size && readValue(reinterpret_cast<VLONG>(v), out, 0, size) != size) Raise(s, VERR_READ);
}

}  // namespace

void BindContainerLibrary(ASession* s) {
    // The handle belongs to the session but g_routines is shared, so each new session binds once
    // more and rewrites the same table.
    if (s->containerLibrary) return;
    // GetModuleHandle takes no reference of its own, so the host must keep the library loaded for
    // as long as the pointers are used.
    HINSTANCE module = GetModuleHandle(kContainerModule);
    if (!module) {
        Raise(s, VERR_FAILED);
        return;
    }
    // Collected locally first, so a missing routine leaves g_routines as it was.
    FARPROC bound[kRoutineCount];
    for (int i = 0; i < kRoutineCount; ++i) {
        bound[i] = GetProcAddress(module, kBentoRoutineNames[i]);
        if (!bound[i]) {
            Raise(s, VERR_FAILED);
            return;
        }
    }
    memcpy(g_routines, bound, sizeof bound);
    // Set after the copy, because a non-null handle tells later calls that the table is complete.
    s->containerLibrary = module;
}

WORD ReadTextValue(ASession*, VLONG object, VLONG property, VLONG type, LPSTR buffer, LONG size) {
    HeldValue v;
    v.value = useValue(object, property, type);
    if (!v.value || !buffer || size < 1) return 0;
    LONG n = valueSize(reinterpret_cast<VLONG>(v.value));
    if (n < 0) return 0;
    // Leaves room for the final 0: with size 80, a value of 100 bytes is cut to 79 and the 0 goes
    // to buffer[79]. An empty value skips the read and still answers 1, with an empty text.
    if (n > size - 1) n = size - 1;
    if (n && readValue(reinterpret_cast<VLONG>(v.value), buffer, 0, n) != n) return 0;
    buffer[n] = 0;
    return 1;
}

void SaveToContainer(AInstance* i, VLONG container, VLONG object) {
    ASession* s = i->Session();
    i->RemoveDependencyOnHost();
    ATool* tool = i->Resolve();
    if (!tool || !i->toolClass) {
        Raise(s, VERR_FAILED);
        return;
    }
    BindContainerLibrary(s);
    // Must follow the binding, as both registering and releasing call through the table. Being
    // declared before the value holders, it is destroyed after them.
    Names names;
    names.Register(s, container, VERR_WRITE);
    LPCSTR formats = i->toolClass->Formats();
    LPCSTR className = i->toolClass->Name();
    writeNewValue(s, object, names[kFormatDescription], names[kOemString], formats, static_cast<LONG>(strlen(formats)));
    writeNewValue(s, object, names[kClassName], names[kOemString], className, static_cast<LONG>(strlen(className)));

    VLONG copy = 0;
    // If copy stays 0, no Context value is written, which LoadFromContainer accepts as a tool
    // without a stored record.
    tool->Duplicate(&copy, VDM_COPYRECORD);
    if (copy) {
        // Unlocks before freeing, however the block is left. The locked pointer stays null until
        // MemLock succeeds, so an empty copy is freed without an unlock.
        struct FreeCopy {
            AInstance* i;
            VLONG h;
            void* locked = nullptr;
            ~FreeCopy() {
                if (locked) MemUnlock(i->Session(), i->Context(), h, 0);
                MemFree(i->Session(), i->Context(), h);
            }
        } held{i, copy};
        LONG size = MemSize(s, i->Context(), copy);
        if (size > 0) {
            held.locked = MemLock(s, i->Context(), copy);
            if (!held.locked) return;
            writeNewValue(s, object, names[kContext], names[kByteStream], held.locked, size);
        }
    }
    if (i->filterContext && i->filterContextSize)
        writeNewValue(s, object, names[kFilterContext], names[kByteStream], i->filterContext, i->filterContextSize);

    HeldValue data;
    data.value = newValue(object, names[kData], names[kByteStream]);
    if (!data.value) {
        Raise(s, VERR_WRITE);
        return;
    }
    // The holder keeps the value until the stream exists, so it is still released when no stream
    // can be made.
    ABentoValueStream* stream = New<ABentoValueStream>(s, kValueRoutines, reinterpret_cast<VLONG>(data.value));
    if (!stream) return;
    data.value = nullptr;          // the stream's now
    AOwnerFrame frame(s, stream);  // deleting the stream releases the value
    i->SaveData(stream);
}

AToolClass* LoadFromContainer(AInstance* i) {
    ASession* s = i->Session();
    BindContainerLibrary(s);
    Names names;
    names.Register(s, i->container, VERR_READ);
    const VLONG object = i->containerObject;
    char text[kContainerTextSize];
    ARegistryEntry* found = nullptr;
    // A readable class name decides alone, compared without regard to case. The format text is
    // tried just when that name cannot be read. In each search the first matching entry wins.
    if (ReadTextValue(s, object, names[kClassName], names[kOemString], text, sizeof text)) {
        for (ARegistryEntry* e = NextEntry(s, nullptr); e && !found; e = NextEntry(s, e))
            if (strcasecmp(e->Name(), text) == 0) found = e;
    } else {
        if (!ReadTextValue(s, object, names[kFormatDescription], names[kOemString], text, sizeof text)) {
            Raise(s, VERR_READ);
            return nullptr;
        }
        for (ARegistryEntry* e = NextEntry(s, nullptr); e && !found; e = NextEntry(s, e))
            if (e->HasFormat(text)) found = e;
        for (ARegistryEntry* e = NextEntry(s, nullptr); e && !found; e = NextEntry(s, e))
            if (e->HasFormat(".ole")) found = e;
    }
    // The searches do not look at an entry's kind, so a match may be something other than a tool
    // class. This test is what makes the static_cast below valid.
    if (!found || found->Kind() != kKindToolClass) {
        Raise(s, VERR_NOCLASS);
        return nullptr;
    }
    auto* toolClass = static_cast<AToolClass*>(found);
    // Set before the values are read, so the catch block has to clear it again.
    i->toolClass = toolClass;

    try {
        HeldValue context;
        context.value = useValue(object, names[kContext], names[kByteStream]);
        if (context.value) {
            LONG size = checkedSize(s, context.value);
            if (size > 0) {
                i->toolRecord = MemAlloc(s, i->Context(), size);
                void* p = MemLock(s, i->Context(), i->toolRecord);
                // Destroyed when this block ends, also when readWhole throws, so the record is
                // unlocked before the catch block frees it.
                struct Unlock {
                    AInstance* i;
                    void* p;
                    ~Unlock() {
                        if (p) MemUnlock(i->Session(), i->Context(), i->toolRecord, 1);
                    }
                } unlock{i, p};
                readWhole(s, context.value, p, size);
            }
        }
        HeldValue filter;
        filter.value = useValue(object, names[kFilterContext], names[kByteStream]);
        if (filter.value) {
            LONG size = checkedSize(s, filter.value);
            if (size > 0) {
                i->filterContext = Allocate(s, static_cast<size_t>(size));
                // The cast loses nothing, as checkedSize lets through at most 65535, the largest
                // WORD.
                i->filterContextSize = static_cast<WORD>(size);
                readWhole(s, filter.value, i->filterContext, size);
            }
        }
        HeldValue data;
        data.value = useValue(object, names[kData], names[kByteStream]);
        if (!data.value) {
            Raise(s, VERR_READ);
            return nullptr;
        }
        i->input = New<ABentoValueStream>(s, kValueRoutines, reinterpret_cast<VLONG>(data.value));
        if (i->input) data.value = nullptr;  // the stream's now
    } catch (...) {
        // Nothing of a failed load stays with the instance.
        if (i->toolRecord) MemFree(s, i->Context(), i->toolRecord);
        i->toolRecord = 0;
        Free(i->filterContext);
        i->filterContext = nullptr;
        i->filterContextSize = 0;
        i->toolClass = nullptr;
        throw;
    }
    return toolClass;
}
