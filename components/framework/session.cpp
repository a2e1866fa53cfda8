// Sessions, error objects, frames and the session heap.
#include "session.h"

#include <cstdlib>

#include "astring.h"

// ---- Session heap ---------------------------------------------------------------------------
namespace {
// Test hook: allocations left before the first failing one (0 = off), and how many fail.
int g_failAfter = 0;
int g_failCount = 0;

// Counts down to the first failing allocation, then fails g_failCount in a row and turns itself
// off. After SetHeapFailure(3, 2) the first two calls pass and bring g_failAfter to 1, the third
// and fourth fail, and the fifth passes again.
bool heapFails() {
    if (g_failAfter <= 0) return false;
    if (g_failAfter > 1) {
        --g_failAfter;
        return false;
    }
    if (--g_failCount <= 0) g_failAfter = 0;
    return true;
}
}  // namespace

void SetHeapFailure(int n, int count) {
    g_failAfter = n > 0 ? n : 0;
    g_failCount = count;
}

void* TryAllocate(size_t size) {
    if (heapFails()) return nullptr;
    // malloc(0) may answer NULL, which callers would take for a full heap, so an empty request
    // asks for one byte.
    return std::malloc(size ? size : 1);
}

void* Allocate(ASession* session, size_t size) {
    void* p = TryAllocate(size);
    // Without a session there is nowhere to store the code, so the caller just gets NULL. It gets
    // NULL too when Raise finds no catch frame and returns.
    if (!p && session) Raise(session, VERR_NOMEMORY);
    return p;
}

void Free(void* p) { std::free(p); }

void ASessionObject::operator delete(void* p) noexcept { Free(p); }

// ---- Lists ----------------------------------------------------------------------------------
void AListItem::InsertBefore(AListItem* at) {
    // Leaving the old list first lets a linked item be moved. When `at` is the sentinel, the item
    // becomes the last of the list.
    Unlink();
    next_ = at;
    prev_ = at->prev_;
    at->prev_->next_ = this;
    at->prev_ = this;
}

void AListItem::Unlink() {
    prev_->next_ = next_;
    next_->prev_ = prev_;
    // Pointing back at itself makes a second Unlink harmless, so the destructor may run on an item
    // that was already taken out.
    next_ = prev_ = this;
}

// ---- Errors ---------------------------------------------------------------------------------
ACodedError::ACodedError(ASession* session, WORD c) : code(c) { session->error = c; }

WORD PendingCode(const ASession* session) {
    // The kind test guards the cast below: only an error that answers to kind 4 is read as an
    // ACodedError.
    if (!session->pending || !session->pending->IsOfKind(4)) return VERR_NONE;
    return static_cast<const ACodedError*>(session->pending)->code;
}

// ---- Frames ---------------------------------------------------------------------------------
AFrame::AFrame(ASession* session) : session_(session), older_(session->frames), linked_(true) {
    session->frames = this;
}

void AFrame::Destroy() {
    if (!linked_) return;
    linked_ = false;
    // Frames nest with the calls, so this is the head; the walk keeps an odd order sound.
    for (AFrame** link = &session_->frames; *link; link = &(*link)->older_) {
        if (*link == this) {
            *link = older_;
            break;
        }
    }
}

void AOwnerFrame::Destroy() {
    // Throw runs this while the routine's stack is still alive, and the frame's destructor runs it
    // again later. The link state has to be read before the base call clears it; it lets only the
    // first run delete the object.
    bool wasLinked = Linked();
    AFrame::Destroy();
    if (wasLinked && !disowned_ && owned_) {
        ASessionObject* o = owned_;
        owned_ = nullptr;
        delete o;
    }
}

namespace {
// The pending copy lives in storage inside the session, so the old one is destroyed in place,
// never deleted. `error` must not be the pending error itself, since that is gone before Clone
// reads it.
void keepPending(ASession* session, const AError& error) {
    if (session->pending) session->pending->~AError();
    session->pending = nullptr;
    session->pending = error.Clone(session->pendingStorage);
}
}  // namespace

void Throw(ASession* session, const AError& error) {
    // A rethrown error is the session's own pending copy, which keepPending would destroy before
    // copying.
    if (!error.rethrown) keepPending(session, error);
    // With no catch frame left nothing is unwound: the raise returns and its caller carries on
    // with the objects the owner frames hold.
    AErrorFrame* target = nullptr;
    for (AFrame* f = session->frames; f; f = f->Older()) {
        // A used frame has already received a throw. If something raises while its routine is
        // still handling that, the search passes on to an older catch frame.
        if (f->IsCatchFrame() && !static_cast<AErrorFrame*>(f)->used) {
            target = static_cast<AErrorFrame*>(f);
            break;
        }
    }
    if (!target) return;
    while (session->frames != target) session->frames->Destroy();
    // Every frame newer than the target is unregistered by now, with the owned objects deleted,
    // before the C++ unwinding starts. The destructors that run during it find their frames
    // unlinked and do nothing.
    target->used = 1;
    session->pending->rethrown = 0;
    throw FrameThrow{target};
}

void Raise(ASession* session, WORD code) { Throw(session, ACodedError(session, code)); }

void Rethrow(ASession* session) {
    if (!session->pending) {
        Raise(session, VERR_FAILED);
        return;
    }
    session->pending->rethrown = 1;
    Throw(session, *session->pending);
}

namespace framework::detail {
void ForeignFailure(ASession* session, bool outOfMemory) {
    // Stores the error without throwing: InFrame calls this from its catch handlers and then
    // answers its failure value itself.
    keepPending(session, ACodedError(session, outOfMemory ? VERR_NOMEMORY : VERR_FAILED));
}
}  // namespace framework::detail

// ---- The session ----------------------------------------------------------------------------
ASession::ASession(VelkHostProc host) : ASessionObject(this), hostProc(host) {}

ASession::~ASession() {
    auto clear = [](AListItem* sentinel) {
        if (!sentinel) return;
        while (sentinel->Next() != sentinel) delete sentinel->Next();
        delete sentinel;
    };
    // Instances first, each with its own presentation cache (caches sit in the same list).
    if (instances) {
        // Deleting an instance can take its cache out of this same list, so a saved next pointer
        // might dangle. The walk therefore starts over from the head after each deletion.
        for (AListItem* it = instances->Next(); it != instances;) {
            auto* item = static_cast<AKindItem*>(it);
            if (item->Kind() != 1) {
                it = it->Next();
                continue;
            }
            delete item;
            it = instances->Next();
        }
    }
    clear(instances);
    clear(registry);
    instances = registry = nullptr;
    delete menuChoices;
    menuChoices = nullptr;
    if (pending) pending->~AError();
    pending = nullptr;
    Free(ole1Tables);
    ole1Tables = nullptr;
}

// ---- Memory services ------------------------------------------------------------------------
VLONG MemAlloc(ASession* session, VLONG context, LONG size) {
    // An exception from the service becomes 0 here and is then raised like a plain refusal. With
    // no catch frame left the caller receives the 0, so it still has to check the handle.
    VLONG h = CallOut<VLONG>(0, [&] { return session->Service<VsvAllocProc>(VSV_ALLOC)(context, size); });
    if (!h) Raise(session, VERR_NOMEMORY);
    return h;
}

VLONG MemRealloc(ASession* session, VLONG context, VLONG handle, LONG size) {
    VLONG h = CallOut<VLONG>(0, [&] { return session->Service<VsvReallocProc>(VSV_REALLOC)(context, handle, size); });
    if (!h) Raise(session, VERR_NOMEMORY);
    return h;
}

void* MemLock(ASession* session, VLONG context, VLONG handle) {
    void* p = CallOut<void*>(nullptr, [&] { return session->Service<VsvLockProc>(VSV_LOCK)(context, handle); });
    if (!p) Raise(session, VERR_NOMEMORY);
    return p;
}

LONG MemUnlock(ASession* session, VLONG context, VLONG handle, WORD flag) {
    return CallOut<LONG>(0, [&] { return session->Service<VsvUnlockProc>(VSV_UNLOCK)(context, handle, flag); });
}

LONG MemSize(ASession* session, VLONG context, VLONG handle) {
    return CallOut<LONG>(0, [&] { return session->Service<VsvSizeProc>(VSV_SIZE)(context, handle); });
}

LONG MemFree(ASession* session, VLONG context, VLONG handle) {
    return CallOut<LONG>(0, [&] { return session->Service<VsvFreeProc>(VSV_FREE)(context, handle); });
}
