// The VELK instance routines: creation, life cycle, drawing, properties, data, undo and items.
#include <cstdlib>
#include <cstring>

#include "cache.h"
#include "container.h"
#include "entries.h"
#include "instance.h"
#include "properties.h"
#include "stream.h"
#include "velk/instance.h"

namespace {

// Creation: the instance, set up by `setUp` in the export frame; NULL on failure.
template <typename F>
AInstance* create(ASession* s, WORD mode, F&& setUp) {
    // Tested before the export frame is entered, because the frame is set up on the session
    // itself.
    if (!s) return nullptr;
    return InExportFrame<AInstance*>(s, nullptr, [&]() -> AInstance* {
        AInstance* i = NewInstance(s, mode);
        if (!i) return nullptr;
        // The frame holds the new instance while setUp runs. Disown comes only after setUp has
        // returned, so a setUp that is left early never hands out a half-prepared instance.
        AOwnerFrame frame(s, i);
        setUp(i);
        frame.Disown();
        return i;
    });
}

// Turns a routine without a result into a success flag: 1 once the work has run to its end,
// otherwise the 0 given to OnInstance as its failure value.
template <typename F>
LONG one(AInstance* i, F&& work) {
    return OnInstance<LONG>(i, 0, [&]() -> LONG {
        work();
        return 1;
    });
}

}  // namespace

// ---- Creation -------------------------------------------------------------------------------
AInstance* VELKCREATENEW(ASession* s, ARegistryEntry* toolClass) {
    return create(s, VCM_NEW, [&](AInstance* i) {
        // The cast is valid only for this kind of entry. Another kind, or null, is passed over and
        // the instance is still created, without a tool class.
        if (toolClass && toolClass->Kind() == kKindToolClass) i->toolClass = static_cast<AToolClass*>(toolClass);
    });
}

AInstance* VELKCREATEFROMFILE(ASession* s, LPCSTR format, LPCSTR path) {
    return create(s, VCM_FILE, [&](AInstance* i) {
        // A null path becomes an empty one, so the stream gets a string in either case.
        i->input = New<AFileStream>(s, path ? path : "");
        i->format.Assign(format);
    });
}

AInstance* VELKCREATEFROMKESTRINE30STREAM(ASession* s, LPCSTR format, const void* record, LONG recordSize,
                                          const void* filterContext, LONG filterContextSize) {
    // Needed here although create tests it too, because the size check below writes to the
    // session.
    if (!s) return nullptr;
    // Sizes beyond a WORD are refused rather than cut.
    auto bad = [](LONG n) { return n < 0 || n > 0xFFFF; };
    // Both sizes travel on as WORDs, where 65536 would turn into 0. The check runs before create,
    // so a refusal leaves no instance behind.
    if (bad(recordSize) || bad(filterContextSize)) {
        s->error = VERR_BADDATA;
        return nullptr;
    }
    return create(s, VCM_HOSTSTREAM, [&](AInstance* i) {
        SetUpHostStreamInstance(i, format, record, static_cast<WORD>(recordSize), filterContext,
                                static_cast<WORD>(filterContextSize));
    });
}

AInstance* VELKCREATEFROMCLIPBOARD(ASession* s, LPCSTR name) {
    // Only the name is stored here; the mode passed to create is what sets this apart from the
    // link variant below.
    return create(s, VCM_CLIPBOARD, [&](AInstance* i) { i->clipName.Assign(name); });
}

AInstance* VELKCREATELINKFROMCLIPBOARD(ASession* s, LPCSTR name) {
    return create(s, VCM_CLIPBOARDLINK, [&](AInstance* i) { i->clipName.Assign(name); });
}

AInstance* VELKCREATEFROMBENTO(ASession* s, VLONG container, VLONG object) {
    return create(s, VCM_CONTAINER, [&](AInstance* i) {
        // The two numbers are only recorded on the instance at this point; nothing is read from
        // the container in this routine.
        i->container = container;
        i->containerObject = object;
    });
}

AInstance* VELKCREATENEWLINK(ASession* s, LPCSTR className, LPCSTR file, LPCSTR item, LPCSTR format) {
    return create(s, VCM_NEWLINK, [&](AInstance* i) {
        // Class, item and format are optional and keep the value of a fresh instance when null.
        // The file name is assigned without such a test.
        if (className) i->linkClass.Assign(className);
        i->linkFile.Assign(file);
        if (item) i->linkItem.Assign(item);
        if (format) i->linkFormat.Assign(format);
    });
}

// Returns null when the call fails, like the creation routines, but starts from an instance and
// not from a session.
AInstance* VELKCLONE(AInstance* i) {
    return OnInstance<AInstance*>(i, nullptr, [&] { return i->Clone(); });
}

// ---- Life cycle and drawing -----------------------------------------------------------------
LONG VELKDESTROYINSTANCE(AInstance* i) { return one(i, [&] { i->Destroy(); }); }
// The 1 returned by this and the following one-line wrappers says only that the call ran to its
// end; what the method achieved is not reported.
LONG VELKACTIVATE(AInstance* i) { return one(i, [&] { i->Activate(); }); }
LONG VELKOPEN(AInstance* i, WORD flag, WORD verb) { return one(i, [&] { i->Open(flag, verb); }); }
LONG VELKCLOSE(AInstance* i) { return one(i, [&] { i->Close(); }); }
LONG VELKTERMINATE(AInstance* i) { return one(i, [&] { i->Terminate(); }); }
// Rectangle and phase change places between this interface and Paint.
LONG VELKPAINT(AInstance* i, WORD phase, const RECT* rect) { return one(i, [&] { i->Paint(rect, phase, 0); }); }

LONG VELKSIZE(AInstance* i, int* width, int* height) {
    // Size fills local values first, so the caller's variables are written once, after the outcome
    // is known.
    int w = 0, h = 0;
    LONG r = one(i, [&] { i->Size(&w, &h); });
    // A failed call reports kVelkFailedSize for both sides, so a caller that ignores the result
    // does not pick up a half-written size.
    if (!r) w = h = kVelkFailedSize;
    if (width) *width = w;
    if (height) *height = h;
    return r;
}

WORD VELKSETSCALING(AInstance* i, int width, int height) {
    RECT r{0, 0, width, height};
    // The list carries the address of the local rectangle, which is valid only during this call.
    // The zero entry ends the list.
    VelkProperty p[2] = {{VIP_SCALING, 0, 0, reinterpret_cast<VLONG>(&r)}, {0, 0, 0, 0}};
    return VELKINSTANCEPROPERTYSET(i, p);
}

// Hands back the value of Message unchanged. A 0 can therefore be the method's own answer or a
// failed call.
VLONG VELKMESSAGE(AInstance* i, const MSG* msg) {
    return OnInstance<VLONG>(i, 0, [&]() -> VLONG { return i->Message(msg); });
}

// Start and stop only set the flag, so calls do not nest: one stop ends cropping however many
// starts came before.
LONG VELKSTARTCROPPING(AInstance* i) { return one(i, [&] { i->cropping = 1; }); }
LONG VELKSTOPCROPPING(AInstance* i) { return one(i, [&] { i->cropping = 0; }); }

// The meaning of p1 and p2 depends on the code: a property value, a pointer to a rectangle or
// point, or a plain flag. Codes not handled here return 0.
VLONG VELKDEFAULTMESSAGEHANDLER(AInstance* i, SHORT code, VLONG p1, VLONG p2) {
    return OnInstance<VLONG>(i, 0, [&]() -> VLONG {
        switch (code) {
        case VHC_PROPERTY28: {
            // p1 is passed on as the property value in a list of one entry, closed by a zero entry
            // as in VELKSETSCALING.
            VelkProperty p[2] = {{VIP_PROPERTY28, 0, 0, p1}, {0, 0, 0, 0}};
            i->Properties(p, VPO_SET);
            return 1;
        }
        // p2 may point to the rectangle to invalidate; without it the whole instance rectangle is
        // used.
        case VHC_INVALIDATE: return InvalidateInstanceRect(p2 ? reinterpret_cast<const RECT*>(p2) : &i->rect, i);
        case VHC_QUERY: return 257;
        case VHC_SETORIGIN:
            // The new origin is stored before the painting below, so all three phases already see
            // it. A null p2 keeps the old origin, and a zero p1 moves it without painting.
            if (p2) i->origin = *reinterpret_cast<const POINT*>(p2);
            if (p1)
                for (WORD phase = 0; phase <= 2; ++phase) i->Paint(&i->rect, phase, 0);
            return 1;
        case VHC_STARTCROP: i->cropping = 1; return 1;
        case VHC_STOPCROP: i->cropping = 0; return 1;
        default: return 0;
        }
    });
}

// ---- Properties and state -------------------------------------------------------------------
WORD VELKINSTANCEPROPERTY(AInstance* i, VelkProperty* properties) {
    // Reading and setting share one method; the operation code alone decides the direction, and
    // answers are written into the caller's list.
    return OnInstance<WORD>(i, 0, [&] { return i->Properties(properties, VPO_GET); });
}

WORD VELKINSTANCEPROPERTYSET(AInstance* i, VelkProperty* properties) {
    return OnInstance<WORD>(i, 0, [&] { return i->Properties(properties, VPO_SET); });
}

VLONG VELKGETINSTANCELONGPROPERTY(AInstance* i, WORD id) {
    VelkProperty p[2] = {{id, 0, 0, 0}, {0, 0, 0, 0}};
    // Both tests are needed: the call can succeed as a whole while this one property stays
    // unanswered. Since -1 also reports failure, a property whose value is -1 cannot be told apart
    // from it.
    if (!VELKINSTANCEPROPERTY(i, p) || p[0].status != VPS_ANSWERED) return -1;
    return p[0].value;
}

WORD VELKSETINSTANCELONGPROPERTY(AInstance* i, WORD id, VLONG value) {
    VelkProperty p[2] = {{id, 0, 0, value}, {0, 0, 0, 0}};
    // The result is that of the whole list; the status of the single entry is not looked at.
    return VELKINSTANCEPROPERTYSET(i, p);
}

WORD VELKGETCAPABILITIES(AInstance* i) {
    // The answer is the low 16 bits of dataStamp, so a stamp of 0x00030005 gives 5. A failed call
    // gives 0 as well.
    return OnInstance<WORD>(i, 0, [&] { return LOWORD(static_cast<uintptr_t>(i->dataStamp)); });
}

ARegistryEntry* VELKINSTANCEGETCLASS(AInstance* i) {
    return OnInstance<ARegistryEntry*>(i, nullptr, [&]() -> ARegistryEntry* {
        // Resolve runs first, so the class is read as it stands after resolving. It can still be
        // null.
        i->Resolve();
        return i->toolClass;
    });
}

void* VELKEXTRALOCK(AInstance* i) {
    // Returns the block pointer itself without counting locks, so it stays good only as long as
    // the instance keeps that block.
    return OnInstance<void*>(i, nullptr, [&] { return i->hostBlock; });
}

// There is nothing to undo. The empty work still goes through OnInstance, so the result tells
// whether the instance was accepted.
LONG VELKEXTRAUNLOCK(AInstance* i) { return one(i, [] {}); }

LONG VELKGETRECTANGLE(const RECT* r, int* left, int* top, int* right, int* bottom) {
    // Only the rectangle is required. Each output may be null, so a caller can ask for single
    // sides.
    if (!r) return 0;
    if (left) *left = r->left;
    if (top) *top = r->top;
    if (right) *right = r->right;
    if (bottom) *bottom = r->bottom;
    return 1;
}

LONG VELKSETRECTANGLE(RECT* r, int left, int top, int right, int bottom) {
    if (!r) return 0;
    *r = RECT{left, top, right, bottom};
    return 1;
}

LONG VELKGETPOINT(const POINT* p, int* x, int* y) {
    if (!p) return 0;
    // As with rectangles, either coordinate may be left out by passing null.
    if (x) *x = p->x;
    if (y) *y = p->y;
    return 1;
}

LONG VELKSETPOINT(POINT* p, int x, int y) {
    if (!p) return 0;
    *p = POINT{x, y};
    return 1;
}

// ---- Data, contexts and clipboard -----------------------------------------------------------
LONG VELKGETCONTEXTSIZE(AInstance* i) {
    // Without a buffer and with the last argument false, CopyRecord serves to find the size. Call
    // this first to dimension the buffer for VELKGETCONTEXT.
    return OnInstance<LONG>(i, 0, [&] { return i->CopyRecord(nullptr, 0, false); });
}

LONG VELKGETCONTEXT(AInstance* i, void* buffer, LONG size) {
    return OnInstance<LONG>(i, 0, [&] { return i->CopyRecord(buffer, size, true); });
}

WORD VELKGETFILTERCONTEXTSIZE(AInstance* i) {
    return OnInstance<WORD>(i, 0, [&] { return i->filterContextSize; });
}

LONG VELKGETFILTERCONTEXT(AInstance* i, void* buffer, LONG size) {
    return one(i, [&] {
        // Clips the size to the range from 0 to the stored length: for a context of 40 bytes, 100
        // copies 40 and -1 copies none.
        LONG n = size < 0 ? 0 : size > i->filterContextSize ? i->filterContextSize : size;
        // A null buffer or a zero length skips the copy, yet the call still returns 1. The result
        // is a success flag and not a byte count, which comes from VELKGETFILTERCONTEXTSIZE.
        if (n && buffer) memcpy(buffer, i->filterContext, static_cast<size_t>(n));
    });
}

LONG VELKSAVETOFILE(AInstance* i, LPCSTR path) { return one(i, [&] { i->SaveToFile(path); }); }
LONG VELKSAVEDATATOKESTRINE30STREAM(AInstance* i) { return one(i, [&] { i->SaveDataToHostStream(); }); }
LONG VELKREMOVEDEPENDENCYONHOST(AInstance* i) { return one(i, [&] { i->RemoveDependencyOnHost(); }); }
LONG VELKSAVETOBENTO(AInstance* i, VLONG container, VLONG object) {
    // Goes to the free function SaveToContainer with the target passed in, so the container and
    // object recorded on the instance are not touched by this routine itself.
    return one(i, [&] { SaveToContainer(i, container, object); });
}
LONG VELKCOPYTOCLIPBOARD(AInstance* i) { return one(i, [&] { i->CopyToClipboard(); }); }
LONG VELKUPDATE(AInstance* i) { return one(i, [&] { i->Update(); }); }
LONG VELKUNLINK(AInstance* i) { return one(i, [&] { i->Unlink(); }); }
LONG VELKDATA(AInstance* i, WORD w, VLONG p) { return one(i, [&] { i->Data(w, p); }); }

// ---- Undo and items -------------------------------------------------------------------------
LONG VelkUndo(AInstance* i, WORD op, void* p) { return one(i, [&] { i->Undo(op, reinterpret_cast<VLONG>(p)); }); }
// Undo and free share VelkUndo and differ only in the operation, 0 here and 1 for freeing.
LONG VELKUNDO(AInstance* i, VLONG p) { return VelkUndo(i, 0, reinterpret_cast<void*>(p)); }
LONG VELKFREEUNDO(AInstance* i, VLONG p) { return VelkUndo(i, 1, reinterpret_cast<void*>(p)); }
// This and the following routines share Item, told apart by its first argument, which runs from 0
// to 6. The numbers must agree with those Item expects.
LONG VELKEXECUTE(AInstance* i, VLONG p) { return one(i, [&] { i->Item(0, p, 0); }); }
// The only one of the group that passes a third value on; the others send 0.
LONG VELKIMPLEMENTS(AInstance* i, VLONG p, WORD w) { return one(i, [&] { i->Item(1, p, w); }); }
LONG VELKITEM(AInstance* i, VLONG p) { return one(i, [&] { i->Item(2, p, 0); }); }
LONG VELKITEMINFO(AInstance* i, VLONG p) { return one(i, [&] { i->Item(3, p, 0); }); }
LONG VELKITEMEVENTS(AInstance* i, VLONG p) { return one(i, [&] { i->Item(4, p, 0); }); }
LONG VELKITEMRELEASE(AInstance* i, VLONG p) { return one(i, [&] { i->Item(5, p, 0); }); }
LONG VELKITEMENUM(AInstance* i, VLONG p) { return one(i, [&] { i->Item(6, p, 0); }); }
