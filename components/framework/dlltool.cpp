// The tool object of a component library: each operation binds its entry point, locks the
// tool record, calls, unlocks, and only then raises the mapped result.
#include <cstdlib>

#include "entries.h"
#include "instance.h"
#include "services.h"

namespace {

// Forwards each operation on an instance to the matching entry point of its component library. An
// operation finds its entry through the library kept by the instance's ADllToolClass, gathers
// device, view or window data where the entry takes it, and usually calls through WithRecord.
// Create has to come first, because it gives the instance the record that later calls lock. Create
// and Message call out directly, as their results are a handle and an answer rather than error
// codes. The cast here holds just for instances whose class is an ADllToolClass.
AToolLibrary* libraryOf(AInstance* i) {
    return static_cast<ADllToolClass*>(i->toolClass)->Library();
}

template <typename P>
P entry(AInstance* i, int index) {
    // Library() makes the library object on first use. Callers take a null entry as the end of the
    // operation, before the record is locked.
    AToolLibrary* lib = libraryOf(i);
    return lib ? lib->Need<P>(index) : nullptr;
}

// The component receives an untyped FARPROC and must convert it back to the real signature before
// calling. The step through void (*)() is the usual generic form for casts between function
// pointer types.
FARPROC serviceProc() { return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&VelkServiceProc)); }

}  // namespace

ATool* ADllToolClass::CreateTool(AInstance* instance) {
    if (!instance) return nullptr;
    return New<ADllTool>(session_, instance);
}

// An instance without a class has no capabilities, so Undo and Item refuse it at their first test.
WORD ADllTool::Capabilities() const { return instance_->toolClass ? instance_->toolClass->Capabilities() : 0; }

template <typename F>
void ADllTool::WithRecord(F&& call) {
    AInstance* i = instance_;
    void* record = MemLock(session_, i->Context(), i->toolRecord);
    if (!record) return;
    // The result is kept rather than raised at once, because raising here would leave the record
    // locked. Zero means success.
    WORD r = CallOut<WORD>(1, [&] { return call(record); });
    MemUnlock(session_, i->Context(), i->toolRecord, 1);
    if (r) Raise(session_, VelkErrorOfResult(r));
}

// Passes the component a start record, or 0 for none, and stores the handle it answers. On a zero
// answer the instance's record and state stay unchanged and the start record is not freed here.
void ADllTool::Create(VLONG startRecord) {
    auto proc = entry<LibCreateProc>(instance_, kLibCreate);
    if (!proc) return;
    VLONG h = CallOut<VLONG>(0, [&] { return proc(startRecord, instance_->Context(), serviceProc()); });
    if (!h) {
        Raise(session_, VERR_FAILED);
        return;
    }
    // The component made its own record from the one it was given.
    if (startRecord && h != startRecord) MemFree(session_, instance_->Context(), startRecord);
    instance_->toolRecord = h;
    instance_->state = VIS_LOADED;
}

void ADllTool::Activate() {
    auto proc = entry<LibActivateProc>(instance_, kLibActivate);
    if (!proc) return;
    WORD m = instance_->mode;
    // The three modes that bring stored data activate for reading, the clipboard has its own way,
    // and other modes start empty.
    WORD how = (m == VCM_FILE || m == VCM_CONTAINER || m == VCM_HOSTSTREAM) ? VAM_READ
               : m == VCM_CLIPBOARD                                         ? VAM_CLIPBOARD
                                                                            : VAM_EMPTY;
    WithRecord([&](void* r) { return proc(r, how); });
}

void ADllTool::Size(int* width, int* height) {
    auto proc = entry<LibSizeProc>(instance_, kLibSize);
    if (!proc) return;
    VelkDeviceInfo device = instance_->DeviceInfo();
    // Zeroed so that width and height come out as 0 when the record cannot be locked and the entry
    // is never called.
    RECT extent{0, 0, 0, 0};
    LONG scroll = 0;
    WithRecord([&](void* r) { return proc(r, &device, &extent, &scroll); });
    // The component may answer an extent that runs upwards or leftwards: top 0 and bottom -300
    // still give a height of 300.
    if (width) *width = std::abs(extent.right - extent.left);
    if (height) *height = std::abs(extent.bottom - extent.top);
}

void ADllTool::Paint(const RECT* rect, WORD phase) {
    auto proc = entry<LibPaintProc>(instance_, kLibPaint);
    if (!proc) return;
    VelkDeviceInfo device = instance_->DeviceInfo();
    VelkViewInfo view = instance_->ViewInfo();
    // The caller's rectangle replaces the area from ViewInfo, so rect must not be null.
    view.area = *rect;
    WithRecord([&](void* r) { return proc(r, &device, &view, phase); });
}

void ADllTool::Duplicate(VLONG* out, WORD mode) {
    auto proc = entry<LibDuplicateProc>(instance_, kLibDuplicate);
    if (!proc) return;
    WithRecord([&](void* r) { return proc(r, out, mode); });
}

void ADllTool::Property(VelkProperty* properties) {
    auto proc = entry<LibPropertyProc>(instance_, kLibProperty);
    if (!proc) return;
    WithRecord([&](void* r) { return proc(r, properties); });
}

void ADllTool::PropertySet(VelkProperty* properties) {
    auto proc = entry<LibPropertySetProc>(instance_, kLibPropertySet);
    if (!proc) return;
    WithRecord([&](void* r) { return proc(r, properties); });
}

void ADllTool::Open(WORD flag, WORD) {
    // Opening an open instance does nothing. The state is only tested here, not set, so the caller
    // has to record the change.
    if (instance_->state == VIS_OPEN) return;
    auto proc = entry<LibOpenProc>(instance_, kLibOpen);
    if (!proc) return;
    VelkWindowInfo window = instance_->WindowInfo();
    VelkDeviceInfo device = instance_->DeviceInfo();
    VelkViewInfo view = instance_->ViewInfo();
    WithRecord([&](void* r) { return proc(r, &window, &device, &view, flag); });
}

// Does its own locking because WithRecord would turn a non-zero answer into an error. Without an
// entry point or a locked record the answer is 0.
WORD ADllTool::Message(const MSG* msg) {
    auto proc = entry<LibMessageProc>(instance_, kLibMessage);
    if (!proc) return 0;
    VelkMessageInfo info{};
    info.window = instance_->WindowInfo();
    info.message = static_cast<WORD>(msg->message);
    info.wParam = msg->wParam;
    info.lParam = msg->lParam;
    VelkDeviceInfo device = instance_->DeviceInfo();
    VelkViewInfo view = instance_->ViewInfo();
    AInstance* i = instance_;
    void* record = MemLock(session_, i->Context(), i->toolRecord);
    if (!record) return 0;
    // The answer is a value, never an error.
    WORD answer = CallOut<WORD>(0, [&] { return proc(record, &info, &device, &view); });
    MemUnlock(session_, i->Context(), i->toolRecord, 1);
    return answer;
}

void ADllTool::Close() {
    auto proc = entry<LibCloseProc>(instance_, kLibClose);
    if (!proc) return;
    VelkWindowInfo window = instance_->WindowInfo();
    VelkDeviceInfo device = instance_->DeviceInfo();
    VelkViewInfo view = instance_->ViewInfo();
    WithRecord([&](void* r) { return proc(r, &window, &device, &view); });
}

void ADllTool::Terminate() {
    auto proc = entry<LibTerminateProc>(instance_, kLibTerminate);
    if (!proc) return;
    WithRecord([&](void* r) { return proc(r); });
}

void ADllTool::Destroy() {
    auto proc = entry<LibDestroyProc>(instance_, kLibDestroy);
    if (!proc) return;
    WithRecord([&](void* r) { return proc(r); });
}

// The new tool gets nothing from this one: it works on the record and class of the instance passed
// in.
ATool* ADllTool::Clone(AInstance* copy) { return New<ADllTool>(session_, copy); }

void ADllTool::Data(WORD w, VLONG p) {
    auto proc = entry<LibDataProc>(instance_, kLibData);
    if (!proc) return;
    // The entry takes the handle before the word, the reverse of this method's own order.
    WithRecord([&](void* r) { return proc(r, p, w); });
}

void ADllTool::Undo(WORD op, VLONG p) {
    if (!(Capabilities() & VCAP_UNDO) || op > 1) {
        Raise(session_, VERR_FAILED);
        return;
    }
    // Operation 0 undoes and 1 frees the undo data. Both entries share one signature, so a single
    // call serves them.
    auto proc = entry<LibUndoProc>(instance_, op == 0 ? kLibUndo : kLibFreeUndo);
    if (!proc) return;
    WithRecord([&](void* r) { return proc(r, p); });
}

void ADllTool::Item(WORD op, VLONG p, WORD w) {
    // The gate comes before the library and the record are touched.
    if (!(Capabilities() & VCAP_ITEMS) || op > 6) {
        Raise(session_, VERR_FAILED);
        return;
    }
    // Operation 1 is split off because its entry takes the extra word w.
    if (op == 1) {
        auto proc = entry<LibImplementsProc>(instance_, kLibImplements);
        if (!proc) return;
        WithRecord([&](void* r) { return proc(r, p, w); });
        return;
    }
    // The operation number is an offset from kLibExecute: 0 gives that entry and 6 the sixth after
    // it. The entry indexes must therefore keep the order of the operations.
    auto proc = entry<LibExecuteProc>(instance_, kLibExecute + op);
    if (!proc) return;
    WithRecord([&](void* r) { return proc(r, p); });
}
