// Sessions, the base classes of every framework object, error objects and error frames.
//
// Every framework object belongs to one session and comes from the session heap. Failures
// are raised as coded errors: Raise stores the code in the session at once and unwinds to
// the newest catch frame of the session's frame chain, deleting what owner frames hold on the
// way. The unwinding is a C++ exception (FrameThrow) that only the routine owning the target
// frame catches; a frame chain with no catch frame left makes Raise return to its caller,
// which carries on with what it has.
//
// Guarantees:
// - frames nest strictly with the calls; the chain is empty between exported calls;
// - the session's error changes only when a coded error is made (its code) and at the end of
//   a successful exported call (0);
// - the pending error stays after the call that raised it until the next raise replaces it;
// - no FrameThrow leaves an exported routine, a service or a call out of the framework.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "velk/toolclass.h"
#include "velk/velk.h"

class ASession;
class AString;

// ---- Base classes ---------------------------------------------------------------------------
// Objects come from the session heap through New<T>(session, more constructor arguments),
// which raises VERR_NOMEMORY
// (and answers NULL when no frame catches) when the heap fails; `delete` goes through the
// virtual destructor and gives the memory back to the heap.
class ASessionObject {
public:
    explicit ASessionObject(ASession* session) : session_(session) {}
    virtual ~ASessionObject() = default;
    ASession* Session() const { return session_; }

    static void* operator new(size_t) = delete;
    static void operator delete(void* p) noexcept;

protected:
    ASession* session_;
};

// An item of a circular list that starts at a sentinel item; new items go before the sentinel.
class AListItem : public ASessionObject {
public:
    explicit AListItem(ASession* session) : ASessionObject(session), next_(this), prev_(this) {}
    ~AListItem() override { Unlink(); }
    void InsertBefore(AListItem* at);
    void Unlink();
    AListItem* Next() const { return next_; }
    AListItem* Prev() const { return prev_; }

private:
    AListItem* next_;
    AListItem* prev_;
};

// Registry entries and instances: kind 0 tool class (and the presentation cache), 1 graphic
// filter and instance.
class AKindItem : public AListItem {
public:
    using AListItem::AListItem;
    virtual WORD Kind() const = 0;
};

// ---- Error objects --------------------------------------------------------------------------
class AError {
public:
    AError() = default;
    AError(const AError&) = default;
    virtual ~AError() = default;
    // Copies the error into the session's pending error storage and answers the copy.
    virtual AError* Clone(void* storage) const = 0;
    virtual bool IsOfKind(WORD kind) const { return kind == 0; }
    WORD rethrown = 0;  // set while the session's own pending copy is thrown again
};

class ACodedError : public AError {
public:
    // Stores the code in the session's error at once.
    ACodedError(ASession* session, WORD code);
    ACodedError(const ACodedError&) = default;
    AError* Clone(void* storage) const override { return new (storage) ACodedError(*this); }
    bool IsOfKind(WORD kind) const override { return kind == 4 || kind == 0; }
    WORD code;
};

// ---- Frames ---------------------------------------------------------------------------------
// A frame is registered in its session's chain while it lives on a routine's stack.
class AFrame {
public:
    AFrame(const AFrame&) = delete;
    AFrame& operator=(const AFrame&) = delete;
    virtual bool IsCatchFrame() const = 0;
    // Unregisters the frame (owner frames also delete their object); harmless when done.
    virtual void Destroy();
    AFrame* Older() const { return older_; }
    bool Linked() const { return linked_; }

protected:
    explicit AFrame(ASession* session);
    virtual ~AFrame() = default;
    ASession* session_;

private:
    AFrame* older_;
    bool linked_;
};

// A catching routine's frame. The routine runs its work in a try block and catches the
// FrameThrow whose target is this frame.
class AErrorFrame : public AFrame {
public:
    explicit AErrorFrame(ASession* session) : AFrame(session) {}
    ~AErrorFrame() override { Destroy(); }
    bool IsCatchFrame() const override { return true; }
    WORD used = 0;  // set when a throw has come to this frame
};

// Deletes a temporary object when a failure unwinds past it, or when the routine ends, unless
// the routine handed the object on (Disown).
class AOwnerFrame : public AFrame {
public:
    AOwnerFrame(ASession* session, ASessionObject* owned) : AFrame(session), owned_(owned) {}
    ~AOwnerFrame() override { Destroy(); }
    bool IsCatchFrame() const override { return false; }
    void Destroy() override;
    void Disown() { disowned_ = 1; }
    ASessionObject* Owned() const { return owned_; }

private:
    ASessionObject* owned_;
    WORD disowned_ = 0;
};

// The framework's exception: thrown only by Throw, caught only by the routine that owns
// `frame`.
struct FrameThrow {
    AErrorFrame* frame;
};

// ---- The session ----------------------------------------------------------------------------
class ASession : public ASessionObject {
public:
    ASession(VelkHostProc hostProc);
    ~ASession() override;

    WORD error = VERR_NONE;
    AListItem* registry = nullptr;   // sentinel of the registry entries
    AListItem* instances = nullptr;  // sentinel of the live instances
    alignas(ACodedError) unsigned char pendingStorage[sizeof(ACodedError)];
    AError* pending = nullptr;       // copy of the last thrown error, in pendingStorage
    AFrame* frames = nullptr;        // newest registered frame
    VelkHostProc hostProc;
    VelkHostStreamTable hostStreams{};
    AString* menuChoices = nullptr;
    HINSTANCE containerLibrary = nullptr;  // 0 until first needed
    FARPROC ole1Client[3]{};               // client callback, stream get, stream put
    void* ole1Tables = nullptr;            // their tables for OLECLI, from the session heap
    FARPROC services[VSV_COUNT]{};         // services[k - 1] answers id k; slot 15 the host procedure
    WORD extraBytes = 0;

    // The session's service slot for `id` (1-15) as the procedure type it has.
    template <typename F>
    F Service(WORD id) const { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(services[id - 1])); }

};

// ---- Raising --------------------------------------------------------------------------------
// Makes a coded error (session error := code) and throws it; returns only when no catch frame
// is registered.
void Raise(ASession* session, WORD code);
void Throw(ASession* session, const AError& error);
// Throws the pending error again; raises VERR_FAILED when none is pending.
void Rethrow(ASession* session);
inline void ClearError(ASession* session) { session->error = VERR_NONE; }
// The code of the pending error (VERR_NONE when none is pending or it carries no code).
WORD PendingCode(const ASession* session);

// ---- Session heap ---------------------------------------------------------------------------
// The run-time heap; NULL raises VERR_NOMEMORY.
void* Allocate(ASession* session, size_t size);
// The same without raising (callers that try several sizes).
void* TryAllocate(size_t size);
void Free(void* p);

// Test hook: `count` heap allocations fail, from the n-th from now on (n >= 1; 0 turns the
// hook off).
void SetHeapFailure(int n, int count = 1);

template <typename T, typename... Args>
T* New(ASession* session, Args&&... args) {
    void* m = Allocate(session, sizeof(T));
    if (!m) return nullptr;
    try {
        return ::new (m) T(session, std::forward<Args>(args)...);
    } catch (...) {
        Free(m);  // a constructor that raises leaves nothing behind
        throw;
    }
}

// ---- Memory services ------------------------------------------------------------------------
// Through the session's slots 7-12 for `context`; a 0 or NULL answer of 7, 8 or 9 raises
// VERR_NOMEMORY.
VLONG MemAlloc(ASession* session, VLONG context, LONG size);
VLONG MemRealloc(ASession* session, VLONG context, VLONG handle, LONG size);
void* MemLock(ASession* session, VLONG context, VLONG handle);
LONG MemUnlock(ASession* session, VLONG context, VLONG handle, WORD flag);
LONG MemSize(ASession* session, VLONG context, VLONG handle);
LONG MemFree(ASession* session, VLONG context, VLONG handle);

// ---- Running work in a frame ----------------------------------------------------------------
// The export frame: runs `work` in a catch frame of the session; on success clears the error
// and answers the work's result, on a failure answers `failure` (the code stays).
template <typename R, typename F>
R InExportFrame(ASession* session, R failure, F&& work);
// The same without clearing the error on success (services, nested cleanup).
template <typename R, typename F>
R InFrame(ASession* session, R failure, F&& work);

namespace framework::detail {
// Keeps failures that are not FrameThrows (out of memory in the language's own allocations)
// from leaving the frame: VERR_NOMEMORY or VERR_FAILED.
void ForeignFailure(ASession* session, bool outOfMemory);
}  // namespace framework::detail

template <typename R, typename F>
R InFrame(ASession* session, R failure, F&& work) {
    AErrorFrame frame(session);
    try {
        return std::forward<F>(work)();
    } catch (const FrameThrow&) {
        // The newest unused catch frame is always ours while the work runs.
        return failure;
    } catch (const std::bad_alloc&) {
        framework::detail::ForeignFailure(session, true);
        return failure;
    } catch (...) {
        framework::detail::ForeignFailure(session, false);
        return failure;
    }
}

template <typename R, typename F>
R InExportFrame(ASession* session, R failure, F&& work) {
    bool ok = false;
    R r = InFrame<R>(session, failure, [&]() -> R {
        R v = std::forward<F>(work)();
        ok = true;
        return v;
    });
    if (ok) ClearError(session);
    return r;
}

// Calls a procedure outside the framework (host, component); anything it throws ends here
// and gives `failure`.
template <typename R, typename F>
R CallOut(R failure, F&& call) noexcept {
    try {
        return std::forward<F>(call)();
    } catch (...) {
        return failure;
    }
}
