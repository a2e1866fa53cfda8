// The service procedure, the stream services and the default memory and dispatch services.
#include "services.h"

#include "stream.h"
#include "win/kernel.h"
#include "win/user.h"

namespace {

// The context handed through the service interface is a pointer to an AServiceContext carried as a
// number; 0 becomes a null pointer, which the callers test.
AServiceContext* contextOf(VLONG context) { return reinterpret_cast<AServiceContext*>(context); }

// Runs a stream service on the context's stream `handle` in a frame of its own; a missing
// context or stream gives `failure` without a raise.
template <typename F>
LONG streamService(VLONG context, WORD handle, LONG failure, F&& work) {
    AServiceContext* c = contextOf(context);
    ASession* session = c ? c->ContextSession() : nullptr;
    AStream* stream = session ? c->DataStream(handle) : nullptr;
    if (!stream) return failure;
    // A raise inside `work` ends here and becomes `failure`, so no session error passes through
    // the service's caller.
    return InFrame<LONG>(session, failure, [&] { return work(stream); });
}

// The answer is the handle itself, which the read, seek and close services then expect.
LONG openInput(VLONG context) {
    return streamService(context, VSH_INPUT, -1, [](AStream* s) {
        s->Open(0);
        return LONG{VSH_INPUT};
    });
}

LONG openOutput(VLONG context) {
    return streamService(context, VSH_OUTPUT, -1, [](AStream* s) {
        s->Open(1);
        return LONG{VSH_OUTPUT};
    });
}

// A null buffer is accepted only with a count of 0. The answer is the count ReadBuffer reports,
// which may be less than asked for.
LONG readService(VLONG context, WORD handle, void* buffer, LONG count) {
    if (handle != VSH_INPUT || count < 0 || (!buffer && count)) return -1;
    return streamService(context, handle, -1, [&](AStream* s) {
        LONG done = 0;
        s->ReadBuffer(buffer, count, &done);
        return done;
    });
}

// Unlike a read there is no partial result: the answer is the full count, or -1 when the write
// raises.
LONG writeService(VLONG context, WORD handle, const void* buffer, LONG count) {
    if (handle != VSH_OUTPUT || count < 0 || (!buffer && count)) return -1;
    return streamService(context, handle, -1, [&](AStream* s) {
        s->WriteBuffer(buffer, count);
        return count;
    });
}

// Answers the position after the move as Tell reports it, not the offset passed in.
LONG seekService(VLONG context, WORD handle, LONG offset, WORD origin) {
    if ((handle != VSH_INPUT && handle != VSH_OUTPUT) || origin > 2) return -1;
    return streamService(context, handle, -1, [&](AStream* s) {
        s->Seek(offset, origin);
        return s->Tell(nullptr);
    });
}

// Failure is 0 here, not -1 as in the other stream services, and success is 1.
LONG closeService(VLONG context, WORD handle) {
    if (handle != VSH_INPUT && handle != VSH_OUTPUT) return 0;
    return streamService(context, handle, 0, [](AStream* s) {
        s->Close();
        return LONG{1};
    });
}

// Default memory services: moveable, zero-initialised global memory.
VLONG defaultAlloc(VLONG, LONG size) {
    // A negative size must be refused before the cast: -1 would become a request for 4294967295
    // bytes.
    if (size < 0) return 0;
    return reinterpret_cast<VLONG>(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(size)));
}
// On failure the answer is 0 and the old block stays valid and still belongs to the caller, so the
// old handle must not be overwritten before the answer is checked.
VLONG defaultRealloc(VLONG, VLONG handle, LONG size) {
    if (size < 0) return 0;
    return reinterpret_cast<VLONG>(
        GlobalReAlloc(reinterpret_cast<HGLOBAL>(handle), static_cast<DWORD>(size), GMEM_MOVEABLE | GMEM_ZEROINIT));
}
void* defaultLock(VLONG, VLONG handle) { return GlobalLock(reinterpret_cast<HGLOBAL>(handle)); }
LONG defaultUnlock(VLONG, VLONG handle, WORD) {
    // GlobalUnlock also returns zero when the last lock is released, so its result cannot serve as
    // a success value and is dropped.
    GlobalUnlock(reinterpret_cast<HGLOBAL>(handle));
    return 1;
}
LONG defaultSize(VLONG, VLONG handle) { return static_cast<LONG>(GlobalSize(reinterpret_cast<HGLOBAL>(handle))); }
// GlobalFree returns NULL on success, hence the inverted test.
LONG defaultFree(VLONG, VLONG handle) { return GlobalFree(reinterpret_cast<HGLOBAL>(handle)) == nullptr ? 1 : 0; }

// GetMessage takes the quit message off the queue, so its code is kept here for whoever has to
// post it again through LastQuitCode.
WPARAM g_lastQuitCode = 0;

// One pass of the message loop; 0 on the quit message.
LONG defaultDispatch(VLONG) {
    MSG msg{};
    // Waits until a message arrives, so one call handles exactly one message.
    BOOL r = GetMessage(&msg, nullptr, 0, 0);
    if (r == 0) {
        g_lastQuitCode = msg.wParam;
        return 0;
    }
    if (r < 0) return 1;  // nothing will ever come: nothing to dispatch
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    return 1;
}

// Erases the signature. A caller must cast the FARPROC back to the exact type of that service
// before calling it.
template <typename F>
FARPROC asProc(F f) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

WPARAM LastQuitCode() { return g_lastQuitCode; }

FARPROC FrameworkService(WORD id) {
    switch (id) {
    case VSV_OPENINPUT: return asProc(&openInput);
    case VSV_OPENOUTPUT: return asProc(&openOutput);
    case VSV_READ: return asProc(&readService);
    case VSV_WRITE: return asProc(&writeService);
    case VSV_SEEK: return asProc(&seekService);
    case VSV_CLOSESTREAM: return asProc(&closeService);
    case VSV_ALLOC: return asProc(&defaultAlloc);
    case VSV_REALLOC: return asProc(&defaultRealloc);
    case VSV_LOCK: return asProc(&defaultLock);
    case VSV_UNLOCK: return asProc(&defaultUnlock);
    case VSV_SIZE: return asProc(&defaultSize);
    case VSV_FREE: return asProc(&defaultFree);
    case VSV_DISPATCH: return asProc(&defaultDispatch);
    default: return nullptr;
    }
}

// Slot i belongs to service id i + 1, in the local array as in session->services. The request
// lists ids 1 to VSV_COUNT - 1 and ends with 0. A host that answers 0 leaves the session's table
// untouched.
bool FillSessionServices(ASession* session) {
    WORD ids[VSV_COUNT];
    for (WORD i = 0; i < VSV_COUNT - 1; ++i) ids[i] = static_cast<WORD>(i + 1);
    ids[VSV_COUNT - 1] = 0;
    FARPROC slots[VSV_COUNT] = {};
    if (!CallOut<VLONG>(0, [&] {
            return session->hostProc(0, VHC_GETSERVICES, reinterpret_cast<VLONG>(ids), reinterpret_cast<VLONG>(slots));
        }))
        return false;
    // The memory services are taken all or none, because a handle from one allocator means nothing
    // to another. If the host leaves out just VSV_REALLOC, its VSV_ALLOC and VSV_FREE are replaced
    // too.
    bool memoryComplete = true;
    for (WORD id = VSV_ALLOC; id <= VSV_FREE; ++id) memoryComplete = memoryComplete && slots[id - 1];
    if (!memoryComplete)
        for (WORD id = VSV_ALLOC; id <= VSV_FREE; ++id) slots[id - 1] = FrameworkService(id);
    if (!slots[VSV_DISPATCH - 1]) slots[VSV_DISPATCH - 1] = FrameworkService(VSV_DISPATCH);
    // Set from the session in any case, over whatever the host stored in this slot.
    slots[VSV_HOSTPROC - 1] = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(session->hostProc));
    for (WORD i = 0; i < VSV_COUNT; ++i) session->services[i] = slots[i];
    return true;
}

// The host is asked first for every code, and its answer is final except for VHC_GETSERVICES.
// There the stream and memory slots are overwritten, other ids keep what the host stored, and the
// result is 1 even if the host answered 0.
VLONG VelkServiceProc(VLONG context, SHORT code, VLONG p1, VLONG p2) {
    AServiceContext* c = contextOf(context);
    ASession* session = c ? c->ContextSession() : nullptr;
    if (!session) return 0;
    VLONG r = CallOut<VLONG>(0, [&] { return session->hostProc(context, code, p1, p2); });
    if (code != VHC_GETSERVICES) return r;
    const WORD* ids = reinterpret_cast<const WORD*>(p1);
    FARPROC* slots = reinterpret_cast<FARPROC*>(p2);
    if (!ids || !slots) return 1;
    for (int i = 0; ids[i]; ++i) {
        WORD id = ids[i];
        if (id >= VSV_OPENINPUT && id <= VSV_CLOSESTREAM) slots[i] = FrameworkService(id);
        else if (id >= VSV_ALLOC && id <= VSV_FREE) slots[i] = session->services[id - 1];
    }
    return 1;
}
