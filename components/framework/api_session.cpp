// The VELK session routines: creation, destruction, session properties and the error query.
#include <cstring>

#include "ole1.h"
#include "registry_hooks.h"
#include "services.h"
#include "session.h"
#include "astring.h"
#include "velk/velk.h"

namespace {

// The two services the host is asked for first; the session record does not come from them.
bool hostAnswersFirstRequest(VelkHostProc host) {
    // The id list ends with 0, so it has one element more than the slots.
    WORD ids[3] = {VSV_ALLOC, VSV_LOCK, 0};
    FARPROC slots[2] = {};
    // Just the host's result counts: the two addresses it stores are dropped with this function,
    // and a 0 makes the creation fail before anything is allocated.
    return CallOut<VLONG>(0, [&] {
               return host(0, VHC_GETSERVICES, reinterpret_cast<VLONG>(ids), reinterpret_cast<VLONG>(slots));
           }) != 0;
}

// Builds what the session owns; a raise makes it fail (VERR_FAILED unless a code is set).
void construct(ASession* s, LPCSTR section, LPCSTR cacheFile, WORD flags) {
    bool ok = InFrame<bool>(s, false, [&] {
        s->menuChoices = New<AString>(s);
        if (!s->menuChoices) return false;
        s->instances = New<AListItem>(s);
        if (!s->instances) return false;
        s->registry = New<AListItem>(s);
        if (!s->registry) return false;
        // The hooks receive the session, so they run after its strings and lists exist. A hook
        // that is not set makes its flag do nothing, and the session is still created.
        const RegistryHooks& hooks = CurrentRegistryHooks();
        if ((flags & VSF_REGISTRY) && hooks.load) hooks.load(s, section, cacheFile);
        if ((flags & VSF_OLE1SERVERS) && hooks.addOle1Servers) hooks.addOle1Servers(s);
        return true;
    });
    // Reaching the end counts as success, so a code recorded on the way without a raise is
    // cleared. On failure a code already set is kept as the more exact one.
    if (ok) ClearError(s);
    else if (s->error == VERR_NONE) s->error = VERR_FAILED;
}

}  // namespace

ASession* VELKREALCREATESESSION(VelkHostProc host, LPCSTR section, LPCSTR cacheFile, WORD flags) {
    if (!host || !hostAnswersFirstRequest(host)) return nullptr;
    // There is no session yet to raise an error on, so the memory is fetched with TryAllocate and
    // the session is then constructed in place.
    void* record = TryAllocate(sizeof(ASession));
    if (!record) return nullptr;
    ASession* s = ::new (record) ASession(host);
    // The services must be filled in before construct, which creates objects in the session. If
    // that fails, construct is skipped and the error code leads to the delete below.
    if (!FillSessionServices(s)) s->error = VERR_FAILED;
    else construct(s, section, cacheFile, flags);
    if (s->error == VERR_NONE) return s;
    delete s;  // what was made is released with the record
    return nullptr;
}

LONG VELKREALDESTROYSESSION(ASession* session) {
    // Deleting null does nothing, so a null session gives 1 as well.
    delete session;
    return 1;
}

LONG VELKSESSIONPROPERTYSET(ASession* session, VelkProperty* properties) {
    if (!session) return 0;
    return InExportFrame<LONG>(session, 0, [&]() -> LONG {
        // An id of 0 ends the list, and a null list is taken as empty. Unknown ids do not stop the
        // loop or change the result of 1; the host has to read each status.
        for (VelkProperty* p = properties; p && p->id; ++p) {
            p->status = VPS_ANSWERED;
            switch (p->id) {
            // These ids are reported as answered, but their values are not stored.
            case VSP_ACCEPTED1:
            case VSP_ACCEPTED3: break;
            // The low 16 bits are kept: 0x12345 is stored as 0x2345.
            case VSP_EXTRABYTES: session->extraBytes = LOWORD(static_cast<uintptr_t>(p->value)); break;
            case VSP_HOSTSTREAMS: {
                // No table clears the session's: every host stream then fails to open.
                const auto* table = reinterpret_cast<const VelkHostStreamTable*>(p->value);
                // The table is copied into the session, so the host's own copy need not outlive
                // the call.
                session->hostStreams = table ? *table : VelkHostStreamTable{};
                break;
            }
            default: p->status = VPS_UNKNOWN; break;
            }
        }
        return 1;
    });
}

LONG VELKSETSESSIONLONGPROPERTY(ASession* session, WORD id, VLONG value) {
    // The status is lost with this local list, so an unknown id also returns 1 here.
    VelkProperty p[2] = {{id, 0, 0, value}, {0, 0, 0, 0}};
    return VELKSESSIONPROPERTYSET(session, p);
}

// Reading the code does not clear it. A null session reports VERR_FAILED.
WORD VELKERROR(ASession* session) { return session ? session->error : VERR_FAILED; }

// ---- OLE 1 client documents -----------------------------------------------------------------
VLONG VELKDOCOPEN(ASession* session, LPCSTR className, LPCSTR docName) {
    if (!session) return 0;
    return InExportFrame<VLONG>(session, 0, [&] { return static_cast<VLONG>(OleDocOpen(session, className, docName)); });
}

namespace {
template <typename F>
LONG docCall(ASession* session, F&& call) {
    if (!session) return 0;
    // The result 1 means that the call ended without a raise; anything the call itself returns is
    // ignored.
    return InExportFrame<LONG>(session, 0, [&]() -> LONG {
        call();
        return 1;
    });
}
}  // namespace

LONG VELKDOCREVERT(ASession* s, VLONG doc) { return docCall(s, [&] { OleDocRevert(s, static_cast<LHCLIENTDOC>(doc)); }); }
LONG VELKDOCSAVE(ASession* s, VLONG doc) { return docCall(s, [&] { OleDocSaved(s, static_cast<LHCLIENTDOC>(doc)); }); }
LONG VELKDOCRENAME(ASession* s, VLONG doc, LPCSTR newName) {
    return docCall(s, [&] { OleDocRename(s, static_cast<LHCLIENTDOC>(doc), newName); });
}
LONG VELKDOCCLOSE(ASession* s, VLONG doc) { return docCall(s, [&] { OleDocClose(s, static_cast<LHCLIENTDOC>(doc)); }); }
