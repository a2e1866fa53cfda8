// Instances: states, activation, painting, properties, saving, clones and destruction.
#include "instance.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "cache.h"
#include "container.h"
#include "entries.h"
#include "properties.h"
#include "registry.h"
#include "stream.h"

namespace {

// Restores a value when the scope ends, on every path.
template <typename T>
struct Keep {
    // The guard holds a reference, so the variable it restores must outlive it.
    T& slot;
    T saved;
    explicit Keep(T& s) : slot(s), saved(s) {}
    ~Keep() { slot = saved; }
};

// The one-record array {id}.
struct OneProperty {
    // A zeroed second record follows the real one, so a walk over the array meets id 0 after the
    // single property.
    VelkProperty p[2];
    OneProperty(WORD id, VLONG value = 0) : p{{id, 0, 0, value}, {0, 0, 0, 0}} {}
    bool Answered() const { return p[0].status == VPS_ANSWERED; }
};

// No length is passed, so the caller must supply room for the whole text and its terminating zero.
// A null text is written as an empty string, so the buffer gets a terminator either way.
void copyText(LPSTR buffer, LPCSTR text) {
    if (!buffer) return;
    strcpy(buffer, text ? text : "");
}

// Compares device and inode rather than spelling, so two paths or links to one file count as the
// same. A null name or a failed stat answers false, and SaveData then copies.
bool sameFile(LPCSTR a, LPCSTR b) {
    struct stat sa, sb;
    return a && b && stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// ---- Construction and destruction -----------------------------------------------------------
AInstance::AInstance(ASession* session, WORD m)
    : AKindItem(session), title(session, ""), mode(m), string1(session, ""), string2(session, ""),
      format(session, ""), clipName(session), clipName2(session), linkClass(session), linkFile(session),
      linkItem(session), linkFormat(session) {}

// The frame owns the instance until it is complete. A failed host block returns through it, and
// the destructor then finds state 0 and skips every shutdown step.
AInstance* NewInstance(ASession* s, WORD mode) {
    AInstance* i = New<AInstance>(s, mode);
    if (!i) return nullptr;
    AOwnerFrame frame(s, i);
    if (s->extraBytes) {
        i->hostBlock = Allocate(s, s->extraBytes);
        if (!i->hostBlock) return nullptr;
        memset(i->hostBlock, 0, s->extraBytes);  // the host finds its block zeroed
    }
    // Ownership passes from the frame to the session's list here; without this the frame would
    // delete the instance that is being returned.
    frame.Disown();
    i->InsertBefore(s->instances);
    return i;
}

// Walks the state down from 3 to 1 so that each component call finds the state it expects, then
// frees what the instance owns. The tool object goes late because Close, Terminate and Destroy all
// run through it.
AInstance::~AInstance() {
    // Shut the component down step by step; a failing step does not keep the next from
    // running, and what it raised stays out of the caller's error.
    WORD error = session_->error;
    auto step = [&](auto&& work) { InFrame<bool>(session_, false, [&] { work(); return true; }); };
    if (state == VIS_OPEN) {
        step([&] { Close(); });
        // Set by hand because a failed Close leaves the state at open, and Terminate returns at
        // once in that state.
        state = VIS_ACTIVE;
    }
    if (state == VIS_ACTIVE) {
        step([&] { Terminate(); });
        // Likewise after a failed Terminate: the Destroy step below runs only in the loaded state.
        state = VIS_LOADED;
    }
    if (state == VIS_LOADED && tool_) step([&] { tool_->Destroy(); });
    Free(hostBlock);
    delete cache;
    delete input;
    delete secondHost;
    // The record is released only after the component's Destroy step has run, and while this
    // object can still supply its context value.
    if (toolRecord) MemFree(session_, Context(), toolRecord);
    Free(filterContext);
    delete tool_;
    session_->error = error;
}

// After a true answer the object is gone, and the caller must not touch it again.
bool AInstance::LeaveCall() {
    // Calls nest: with calls_ at 2 the inner return leaves 1 and keeps even a doomed instance; the
    // outer return reaches 0 and deletes it.
    if (--calls_ > 0 || !doomed_) return false;
    delete this;
    return true;
}

void AInstance::Destroy() {
    doomed_ = true;
    if (calls_ == 0) delete this;
}

// The output handle yields a stream only while one is set, which SaveData does for the length of a
// save. Either stream may be null.
AStream* AInstance::DataStream(WORD handle) {
    if (handle == VSH_INPUT) return input;
    if (handle == VSH_OUTPUT) return output;
    return nullptr;
}

// ---- Resolution -----------------------------------------------------------------------------
namespace {

// The kind test is what makes the cast valid. A graphic filter also lives in the registry and
// gives null here.
AToolClass* asToolClass(ARegistryEntry* e) {
    return e && e->Kind() == kKindToolClass ? static_cast<AToolClass*>(e) : nullptr;
}

}  // namespace

// The result is kept in tool_ only after creation has succeeded, so a failed attempt is repeated
// in full by the next call. The creation mode decides how the class is found; graphic filters may
// replace input and format on the way.
ATool* AInstance::Resolve() {
    if (tool_) return tool_;
    AToolClass* found = nullptr;
    switch (mode) {
    case VCM_NEW: found = toolClass; break;
    case VCM_FILE:
    case VCM_HOSTSTREAM: {
        // Filters run until a tool class lists the format; a format met before means filters
        // convert into each other and no class will ever come.
        std::vector<std::string> seen;
        // Each round looks up the current format. If a filter turns A into B and a tool class
        // lists B, round one replaces input and format, and round two finds the class and leaves
        // the loop.
        for (;;) {
            LPCSTR f = format.Text() ? format.Text() : "";
            for (const std::string& s : seen)
                if (strcasecmp(s.c_str(), f) == 0) {
                    // A temporary stream is dropped when the search goes in a circle; a named
                    // input stays with the instance.
                    if (input && input->IsTemporary()) {
                        delete input;
                        input = nullptr;
                    }
                    Raise(session_, VERR_NOCLASS);
                    return nullptr;
                }
            seen.emplace_back(f);
            ARegistryEntry* e = nullptr;
            // The first entry that lists the format wins, whether it is a tool class or a filter,
            // so registry order matters.
            for (e = NextEntry(session_, nullptr); e && !e->HasFormat(f); e = NextEntry(session_, e)) {}
            if (!e) {
                Raise(session_, VERR_NOCLASS);
                return nullptr;
            }
            if ((found = asToolClass(e))) break;
            // A filter is given its source by name, so data without a file name cannot be
            // converted.
            LPCSTR name = input ? input->GetName() : nullptr;
            if (!name) {
                Raise(session_, VERR_NOCLASS);
                return nullptr;
            }
            char converted[kVelkFilterFormatSize];
            VelkFilterRecord record{};
            AFileStream* out =
                static_cast<ADllGraphicFilter*>(e)->Run(name, windowHandle, dcPaint, &record, converted);
            // On failure the old input and format are still in place, because both are replaced
            // only below.
            if (!out) return nullptr;
            // The old stream must last until the filter has run, since the filter was handed its
            // name.
            delete input;
            input = out;
            format.Assign(converted);
        }
        break;
    }
    case VCM_CLIPBOARD:
    case VCM_CLIPBOARDLINK:
        for (ARegistryEntry* e = NextEntry(session_, nullptr); e && !found; e = NextEntry(session_, e))
            if (e->Kind() == kKindToolClass && e->ClipboardTest(clipName.Text(), clipName2.Text(), mode))
                found = asToolClass(e);
        break;
    case VCM_NEWLINK:
        for (ARegistryEntry* e = NextEntry(session_, nullptr); e && !found; e = NextEntry(session_, e))
            if (strcasecmp(e->Name(), "OLE1") == 0) found = asToolClass(e);
        break;
    case VCM_CONTAINER:
        found = LoadFromContainer(this);
        // No error is raised at this point, unlike the other modes, whose missing class is
        // reported below.
        if (!found) return nullptr;
        break;
    default: return nullptr;
    }
    if (!found) {
        Raise(session_, VERR_NOCLASS);
        return nullptr;
    }
    toolClass = found;
    ATool* t = found->CreateTool(this);
    if (!t) return nullptr;
    // Until Create returns, the frame owns the tool object: if Create raises, the object is
    // deleted and tool_ stays null.
    AOwnerFrame frame(session_, t);
    t->Create(toolRecord);
    frame.Disown();
    tool_ = t;
    return t;
}

// ---- Framework properties -------------------------------------------------------------------
void AInstance::FrameworkProperty(VelkProperty* p, WORD op) {
    // A tool without ids of its own passes the record back to InstanceProperty through the base
    // class, so both branches usually meet there.
    if (tool_) tool_->FrameworkProperty(p, op);
    else InstanceProperty(p, op);
}

// The record's value is either the number itself or a pointer to the caller's data, depending on
// the id. Pointers are used as given, so they must match the type that the id implies.
void AInstance::InstanceProperty(VelkProperty* p, WORD op) {
    const bool get = op == VPO_GET;
    void* ptr = reinterpret_cast<void*>(p->value);
    auto word = [&](WORD& w) {
        // A set keeps the low 16 bits: 0x12345 is stored as 0x2345.
        if (get) p->value = w;
        else w = LOWORD(static_cast<uintptr_t>(p->value));
    };
    auto handle = [&](auto& h) {
        using H = std::remove_reference_t<decltype(h)>;
        if (get) p->value = reinterpret_cast<VLONG>(h);
        else h = reinterpret_cast<H>(p->value);
    };
    // Unknown is the starting answer, and only the end of the function changes it. A case that
    // must stay unanswered therefore returns instead of breaking.
    p->status = VPS_UNKNOWN;
    switch (p->id) {
    case VIP_WORD21: word(word21); break;
    case VIP_WORD22: word(word22); break;
    case VIP_FINGERPRINT:
    case VIP_STAMP:
        // Kept values while there is no running component; the component's otherwise.
        if (!get || state > VIS_LOADED) return;
        p->value = p->id == VIP_FINGERPRINT ? kept23 : kept30;
        break;
    case VIP_TITLE:
        if (get) copyText(static_cast<LPSTR>(ptr), title.Text());
        else title.Assign(static_cast<LPCSTR>(ptr));
        break;
    case VIP_RECT:
        // With a null pointer nothing is copied either way, yet the record still ends as answered.
        // Scaling and origin follow the same rule.
        if (ptr && get) *static_cast<RECT*>(ptr) = rect;
        else if (ptr) rect = *static_cast<RECT*>(ptr);
        break;
    case VIP_SCALING:
        if (ptr && get) *static_cast<RECT*>(ptr) = RECT{0, 0, scaleX, scaleY};
        else if (ptr) {
            const RECT& r = *static_cast<RECT*>(ptr);
            // Only the extent is kept: left 10 and right 110 give 100, and so do left 110 and
            // right 10. The direction is taken later from rect, in PictureRect and ViewInfo.
            // Extents must fit a SHORT, at most 32767.
            scaleX = static_cast<SHORT>(std::abs(r.right - r.left));
            scaleY = static_cast<SHORT>(std::abs(r.bottom - r.top));
        }
        break;
    case VIP_ORIGIN:
        if (ptr && get) *static_cast<POINT*>(ptr) = origin;
        else if (ptr) origin = *static_cast<POINT*>(ptr);
        break;
    case VIP_BACKGROUND:
        if (get) p->value = static_cast<VLONG>(background);
        else background = static_cast<COLORREF>(p->value);
        break;
    case VIP_DCINFO: handle(dcInfo); break;
    case VIP_DCPAINT: handle(dcPaint); break;
    case VIP_DCTHIRD: handle(dcThird); break;
    case VIP_WINDOWHANDLE: handle(windowHandle); break;
    case VIP_WINDOW: handle(window); break;
    // Nothing is stored or returned for this id; it is merely reported as answered.
    case VIP_ACCEPTED: break;
    case VIP_STRINGS: {
        auto* r = static_cast<VelkStringsProperty*>(ptr);
        if (!r) break;
        if (get) {
            r->value = stringsValue;
            copyText(r->first, string1.Text());
            copyText(r->second, string2.Text());
        } else {
            stringsValue = r->value;
            // On a set, a null pointer keeps the old string, so one string can be changed alone.
            // An empty string does replace it.
            if (r->first) string1.Assign(r->first);
            if (r->second) string2.Assign(r->second);
        }
        break;
    }
    case VIP_PRINTING: word(printing); break;
    case VIP_DIRECTPAINT: word(directPaint); break;
    default: return;
    }
    p->type = VPT_LONG;
    p->status = VPS_ANSWERED;
}

// The tool is resolved inside the second callback only, so records the instance can answer itself
// do not force a component to be created. Without a tool the record is left as it stands.
WORD AInstance::Properties(VelkProperty* properties, WORD op) {
    return RouteProperties(
        properties, [&](VelkProperty* p) { FrameworkProperty(p, op); },
        [&](VelkProperty* p) {
            ATool* t = Resolve();
            if (!t) return;
            if (op == VPO_GET) t->Property(p);
            else t->PropertySet(p);
        });
}

// Asks for the stamp first and for the fingerprint only when the stamp is unanswered. A new
// instance without a tool answers kept30, which is 1 and equals the initial dataStamp, so its
// input counts as unchanged.
VLONG AInstance::DataStamp() {
    OneProperty stamp(VIP_STAMP);
    Properties(stamp.p, VPO_GET);
    if (stamp.Answered()) return stamp.p[0].value;
    OneProperty fingerprint(VIP_FINGERPRINT);
    Properties(fingerprint.p, VPO_GET);
    // A component that keeps neither value never changes its data: the kept stamp holds.
    return fingerprint.Answered() ? fingerprint.p[0].value : kept30;
}

// ---- Life cycle -----------------------------------------------------------------------------
void AInstance::Activate() {
    if (state == VIS_ACTIVE || state == VIS_OPEN) return;
    if (busy) {
        Raise(session_, VERR_REENTERED);
        return;
    }
    busy = 1;
    try {
        // Modes above 6 become active without a tool, which is why callers test tool_ as well as
        // the state.
        if (mode <= VCM_NEWLINK) {
            ATool* t = Resolve();
            if (!t) {
                // This early return needs its own reset; otherwise the next attempt would be taken
                // for a re-entry.
                busy = 0;
                return;
            }
            t->Activate();
        }
    } catch (...) {
        busy = 0;  // a failed activation may be tried again
        throw;
    }
    state = VIS_ACTIVE;
    busy = 0;
}

// The state changes only after the tool's Open has returned. On an instance already open, Activate
// does nothing and the tool receives the new flag and verb.
void AInstance::Open(WORD flag, WORD verb) {
    Activate();
    if (!tool_ || state < VIS_ACTIVE) return;
    tool_->Open(flag, verb);
    state = VIS_OPEN;
}

void AInstance::Close() {
    if (state != VIS_OPEN) return;
    tool_->Close();
    state = VIS_ACTIVE;
}

// An open instance is left alone and must be closed first. From state 0 the call goes on: the tool
// is resolved, terminated and left as loaded.
void AInstance::Terminate() {
    if (state == VIS_LOADED || state == VIS_OPEN) return;
    ATool* t = Resolve();
    if (!t) return;
    // Both values must be read before the component stops. Afterwards the state is loaded, and
    // InstanceProperty answers from kept23 and kept30, which hold what is saved here.
    OneProperty fingerprint(VIP_FINGERPRINT);
    Properties(fingerprint.p, VPO_GET);
    VLONG stamp = DataStamp();
    t->Terminate();
    if (fingerprint.Answered()) kept23 = fingerprint.p[0].value;
    kept30 = stamp;
    state = VIS_LOADED;
}

// When there is no active tool, width and height are not written, so the caller should set them
// beforehand.
void AInstance::Size(int* width, int* height) {
    Activate();
    if (tool_ && state >= VIS_ACTIVE) tool_->Size(width, height);
}

void AInstance::Paint(const RECT* r, WORD phase, WORD cacheFlag) {
    // A paint that arrives during activation is dropped quietly; going on to Activate would raise
    // VERR_REENTERED.
    if (busy) return;
    if (cacheFlag || directPaint == 1 || !UseCacheFor(this)) {
        Activate();
        if (tool_ && state >= VIS_ACTIVE) tool_->Paint(r ? r : &rect, phase);
        return;
    }
    // The cache is drawn in phase 1 only, so a host that paints in several phases gets the picture
    // once.
    if (phase != 1 || !EnsureCache()) return;
    DrawCacheClipped();
}

bool AInstance::EnsureCache() {
    if (!cache) cache = New<APresentationCache>(session_, this);
    return cache != nullptr;
}

void AInstance::DrawCacheClipped() {
    // The save must come before the clipping, so that restoring this level also removes the clip
    // rectangle from the host's DC.
    int saved = GdiSaveDC(session_, dcPaint);
    try {
        GdiIntersectClip(session_, dcPaint, rect);
        cache->PaintFromCache();
    } catch (...) {
        RestoreDC(dcPaint, saved);
        throw;
    }
    RestoreDC(dcPaint, saved);
}

WORD AInstance::Message(const MSG* msg) {
    if (!msg) return 0;
    if (cropping) {
        // While cropping, the mouse handler sees the message first, and one it uses does not reach
        // the component.
        WORD used = CropMouse(msg, this);
        if (used) return used;
    }
    if (state != VIS_OPEN) return 0;
    return tool_->Message(msg);
}

// ---- Saving ---------------------------------------------------------------------------------
VLONG AInstance::SaveData(AStream* target) {
    VLONG stamp = DataStamp();
    // Equal stamps mean that input still holds the current data, so copying bytes is enough and
    // the component need not be activated. Otherwise the component writes the data itself.
    if (input && stamp == dataStamp) {
        // Saved onto its own file: the bytes are there already (a copy would truncate them).
        if (!sameFile(input->GetName(), target->GetName())) CopyStream(input, target);
        return stamp;
    }
    Activate();
    if (!tool_) {
        Raise(session_, VERR_FAILED);
        return stamp;
    }
    // Remembers the previous target, so a save started inside another one hands the outer stream
    // back.
    Keep<AStream*> keep(output);
    output = target;
    // No record is wanted, hence the null result pointer; the target is reachable through
    // DataStream under the output handle.
    tool_->Duplicate(nullptr, VDM_SAVEDATA);
    return stamp;
}

// Goes through the tool's virtual SaveData, so a tool may write a form of its own. The instance's
// input and dataStamp are not changed here.
void AInstance::SaveToFile(LPCSTR path) {
    AFileStream* file = New<AFileStream>(session_, path);
    if (!file) return;
    AOwnerFrame frame(session_, file);  // deleted at the end, also on failure
    ATool* t = Resolve();
    if (!t) return;
    t->SaveData(file);
}

void AInstance::RemoveDependencyOnHost() {
    if (!Resolve() || !input) return;
    WORD kind = input->GetKind();
    // Only container values and host streams are replaced by a temporary file; an input of another
    // kind is kept.
    if (kind != VSK_CONTAINERVALUE && kind != VSK_HOSTSTREAM) return;
    AFileStream* copy = New<AFileStream>(session_);
    if (!copy) return;
    AOwnerFrame frame(session_, copy);
    VLONG stamp = SaveData(copy);
    frame.Disown();
    // The old input can go only now, because SaveData may have copied from it. Storing the stamp
    // with the new file lets the next save copy its bytes directly.
    delete input;
    input = copy;
    dataStamp = stamp;
}

void AInstance::SaveDataToHostStream() {
    // Moves the data off the host's input stream first, so the save below does not read from one
    // host stream while writing to another.
    RemoveDependencyOnHost();
    AHostStream* host = New<AHostStream>(session_, WORD{2}, Context());
    if (!host) return;
    AOwnerFrame frame(session_, host);
    SaveData(host);
}

// Builds the copy around a tool object cloned from this one, so Resolve on the copy returns it
// without a search. Until the end the frame owns the copy, and any early return or raised error
// deletes it with all it holds so far.
AInstance* AInstance::Clone() {
    ATool* t = Resolve();
    if (!t) {
        Raise(session_, VERR_FAILED);
        return nullptr;
    }
    AInstance* copy = NewInstance(session_, VCM_HOSTSTREAM);
    if (!copy) return nullptr;
    AOwnerFrame frame(session_, copy);
    // What the host set travels with the copy.
    copy->title.Assign(title.Text());
    copy->toolClass = toolClass;
    copy->rect = rect;
    copy->scaleX = scaleX;
    copy->scaleY = scaleY;
    copy->origin = origin;
    copy->viewWord = viewWord;
    copy->word21 = word21;
    copy->word22 = word22;
    copy->dcInfo = dcInfo;
    copy->dcPaint = dcPaint;
    copy->dcThird = dcThird;
    copy->windowHandle = windowHandle;
    copy->window = window;
    copy->background = background;
    copy->directPaint = directPaint;
    copy->printing = printing;
    copy->stringsValue = stringsValue;
    copy->string1.Assign(string1.Text());
    copy->string2.Assign(string2.Text());
    copy->format.Assign(format.Text());
    copy->clipName.Assign(clipName.Text());
    copy->clipName2.Assign(clipName2.Text());
    // Stored data: an unchanged named file is opened again under its name; everything else
    // goes into the copy's own temporary file, so no stream object is ever shared.
    VLONG stamp = DataStamp();
    // Example: input is a named file, dataStamp is 4 and the stamp is still 4, so the copy opens
    // that file. With stamp 5, the current data is saved to a temporary file instead.
    if (input && !input->IsTemporary() && input->GetKind() == VSK_FILE && stamp == dataStamp) {
        copy->input = New<AFileStream>(session_, input->GetName());
        if (!copy->input) return nullptr;
    } else {
        AFileStream* temp = New<AFileStream>(session_);
        if (!temp) return nullptr;
        // Assigned before the save, so that a failing save frees the stream along with the copy.
        copy->input = temp;
        SaveData(temp);
    }
    if (filterContextSize) {
        copy->filterContext = Allocate(session_, filterContextSize);
        if (!copy->filterContext) return nullptr;
        memcpy(copy->filterContext, filterContext, filterContextSize);
        // The size is set only once the block exists, because a later Clone copies that many bytes
        // from it.
        copy->filterContextSize = filterContextSize;
    }
    // The component duplicates its own record. The copy needs a separate one, since each instance
    // frees its toolRecord when it is destroyed.
    VLONG record = 0;
    t->Duplicate(&record, VDM_COPYRECORD);
    copy->toolRecord = record;
    ATool* copyTool = t->Clone(copy);
    if (!copyTool) return nullptr;
    // Stored before Create runs, so the copy already owns the tool object if Create raises.
    copy->tool_ = copyTool;
    copyTool->Create(copy->toolRecord);
    frame.Disown();
    return copy;
}

// With bytes false the answer is the record's size; otherwise it is 1 for success and 0 for
// failure. The component makes a fresh duplicate on each call, and that is what gets measured or
// read.
LONG AInstance::CopyRecord(void* buffer, LONG size, bool bytes) {
    ATool* t = Resolve();
    if (!t) return 0;
    VLONG copy = 0;
    t->Duplicate(&copy, VDM_COPYRECORD);
    if (!copy) return 0;
    // Declared before the lock is taken, so the duplicate is freed on each return below and after
    // it has been unlocked.
    struct FreeCopy {
        AInstance* i;
        VLONG h;
        ~FreeCopy() { MemFree(i->Session(), i->Context(), h); }
    } freeCopy{this, copy};
    LONG total = MemSize(session_, Context(), copy);
    if (!bytes) return total;
    // Never more than the copy holds, whatever the caller asks.
    LONG n = size < 0 ? 0 : size > total ? total : size;
    if (n == 0) return 1;
    void* p = MemLock(session_, Context(), copy);
    if (!p) return 0;
    if (buffer) memcpy(buffer, p, static_cast<size_t>(n));
    MemUnlock(session_, Context(), copy, 0);
    return 1;
}

// ---- Data, undo, items ----------------------------------------------------------------------
namespace {
// Runs the work only on an active tool. If activation produced none, the operation is skipped
// without an error of its own.
template <typename F>
void activeTool(AInstance* i, F&& f) {
    i->Activate();
    if (i->Tool() && i->state >= VIS_ACTIVE) f(i->Tool());
}
}  // namespace

void AInstance::Data(WORD w, VLONG p) { activeTool(this, [&](ATool* t) { t->Data(w, p); }); }
void AInstance::Undo(WORD op, VLONG p) { activeTool(this, [&](ATool* t) { t->Undo(op, p); }); }
void AInstance::Item(WORD op, VLONG p, WORD w) { activeTool(this, [&](ATool* t) { t->Item(op, p, w); }); }
void AInstance::CopyToClipboard() { activeTool(this, [&](ATool* t) { t->CopyToClipboard(); }); }
void AInstance::Update() {
    // Updating and unlinking need the tool object but not an active component, so the instance is
    // only resolved.
    if (ATool* t = Resolve()) t->Update();
}
void AInstance::Unlink() {
    if (ATool* t = Resolve()) t->Unlink();
}

// ---- Cropping -------------------------------------------------------------------------------
RECT AInstance::PictureRect() const {
    RECT b;
    b.left = rect.left + origin.x;
    b.top = rect.top + origin.y;
    // Example: rect 100,50,300,150 with origin -20,10 and scaling 400 by 200 gives 80,60,480,260.
    // If rect ran from 300 to 100 instead, left would be 280 and right -120. Equal edges count as
    // reversed.
    b.right = b.left + (rect.left < rect.right ? scaleX : -scaleX);
    b.bottom = b.top + (rect.top < rect.bottom ? scaleY : -scaleY);
    return b;
}

WORD AInstance::CropPress(POINT at) {
    if (!PointInRect(rect, at)) return 0;
    dragging = 1;
    // The origin and the point at the press are both kept, because CropMove measures the whole
    // drag from them.
    dragStartOrigin = origin;
    dragStartPoint = at;
    // Capture keeps mouse messages coming to the window when the drag leaves it; CropRelease gives
    // it up.
    SetCapture(window);
    return 1;
}

WORD AInstance::CropMove(POINT at) {
    // A drag goes on outside the rectangle; without one, a move outside is unused and answers 0,
    // so Message can offer it to the component.
    if (!dragging && !PointInRect(rect, at)) return 0;
    SetCursor(LoadCursor(nullptr, IDC_CROSS));
    if (!dragging || !EnsureCache()) return 1;
    // Measured from the press, so rounding or skipped moves do not add up: start origin 5,5, press
    // at 100,100 and mouse at 110,95 give 15,0.
    POINT moved{dragStartOrigin.x + (at.x - dragStartPoint.x), dragStartOrigin.y + (at.y - dragStartPoint.y)};
    // The new origin is only reported to the host here; the origin field is not written by this
    // method. The pointer refers to a local and is valid only during the call.
    CallOut<VLONG>(0, [&] { return session_->hostProc(Context(), VHC_SETORIGIN, 0, reinterpret_cast<VLONG>(&moved)); });
    DrawCacheClipped();
    return 1;
}

WORD AInstance::CropRelease() {
    dragging = 0;
    ReleaseCapture();
    return 1;
}

// ---- Records --------------------------------------------------------------------------------
VelkDeviceInfo AInstance::DeviceInfo() const {
    // Zeroed first, so a field that is not set below reads as 0. The window and view records are
    // built the same way.
    VelkDeviceInfo d{};
    d.hdcInfo = dcInfo;
    d.hdcPaint = dcPaint;
    d.hdcThird = dcThird;
    d.printing = printing;
    return d;
}

VelkWindowInfo AInstance::WindowInfo() const {
    VelkWindowInfo w{};
    w.handle = windowHandle;
    w.hwnd = window;
    return w;
}

VelkViewInfo AInstance::ViewInfo() const {
    VelkViewInfo v{};
    v.instance = rect;
    // The sign carries the direction, as in PictureRect: a rectangle running right to left with
    // scaleX 400 gives a right edge of -400.
    v.scaled = RECT{0, 0, rect.left < rect.right ? scaleX : -scaleX, rect.top < rect.bottom ? scaleY : -scaleY};
    v.area = rect;
    v.zero = viewWord;
    // Packs x into the low word and y into the high word, keeping 16 bits of each: 3,-2 becomes
    // 0xFFFE0003. The reader must sign-extend both halves.
    v.origin = static_cast<LONG>(MAKELONG(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
    v.word0xF019 = directPaint;
    v.word21 = word21;
    v.word22 = word22;
    return v;
}

// ---- Mode 3 ---------------------------------------------------------------------------------
void SetUpHostStreamInstance(AInstance* i, LPCSTR format, const void* record, WORD recordSize,
                             const void* filterContext, WORD filterContextSize) {
    ASession* s = i->Session();
    if (recordSize) {
        VLONG h = MemAlloc(s, i->Context(), recordSize);
        if (!h) return;
        // Stored before the lock, so the destructor frees the record even if the set-up stops
        // here. The other early returns likewise leave a partly filled instance that owns what it
        // has.
        i->toolRecord = h;
        void* p = MemLock(s, i->Context(), h);
        if (!p) return;
        // A null source with a nonzero size still allocates the block but copies nothing into it;
        // the filter context below is handled alike.
        if (record) memcpy(p, record, recordSize);
        MemUnlock(s, i->Context(), h, 1);
    }
    if (filterContextSize) {
        i->filterContext = Allocate(s, filterContextSize);
        if (!i->filterContext) return;
        if (filterContext) memcpy(i->filterContext, filterContext, filterContextSize);
        i->filterContextSize = filterContextSize;
    }
    i->input = New<AHostStream>(s, WORD{1}, i->Context());
    if (!i->input) return;
    i->secondHost = New<AHostStream>(s, WORD{3}, i->Context());
    if (!i->secondHost) return;
    // Resolve searches the registry by this format when the instance first needs its tool, so it
    // must be set before then.
    i->format.Assign(format);
}
