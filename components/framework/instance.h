// Instances: one embedded component each, held by the host through its handle.
//
// An instance starts as a proxy that remembers how it was made (its creation mode) and what
// from; the first operation that needs the component resolves it: the class is found (by
// format through graphic filters, by clipboard test, or as given) and its tool object is made
// and kept by the instance, which forwards every operation to it from then on. The handle the
// host holds never changes.
//
// States: 0 no component object, 1 loaded (LibCreate done), 2 active, 3 open for editing.
//
// Guarantees:
// - a failed operation leaves the state as it was; a failed activation also clears the busy
//   flag, so only a real re-entry of a running activation fails with VERR_REENTERED;
// - the output stream swapped in for a save and the painting device context's state are
//   restored on every path;
// - an instance that the host destroys while one of its own calls runs (from a message the
//   component pumps) is deleted when the outermost exported call on it returns;
// - an instance owns its input stream alone: clones get a stream of their own.
#pragma once

#include "astring.h"
#include "services.h"
#include "session.h"
#include "velk/toolclass.h"
#include "win/user.h"

class AStream;
class AToolClass;
class ATool;
class APresentationCache;

// Creation modes.
constexpr WORD VCM_NEW = 0;
constexpr WORD VCM_FILE = 1;
constexpr WORD VCM_CONTAINER = 2;
constexpr WORD VCM_HOSTSTREAM = 3;
constexpr WORD VCM_CLIPBOARD = 4;
constexpr WORD VCM_CLIPBOARDLINK = 5;
constexpr WORD VCM_NEWLINK = 6;

// States.
constexpr WORD VIS_NONE = 0;
constexpr WORD VIS_LOADED = 1;
constexpr WORD VIS_ACTIVE = 2;
constexpr WORD VIS_OPEN = 3;

// Instance property ids the framework answers.
constexpr WORD VIP_WORD21 = 21;
constexpr WORD VIP_WORD22 = 22;
constexpr WORD VIP_FINGERPRINT = 23;
constexpr WORD VIP_PROPERTY28 = 28;  // the component's alone
constexpr WORD VIP_STAMP = 30;
constexpr WORD VIP_TITLE = 0xF000;
constexpr WORD VIP_RECT = 0xF001;
constexpr WORD VIP_SCALING = 0xF005;
constexpr WORD VIP_ORIGIN = 0xF007;
constexpr WORD VIP_BACKGROUND = 0xF008;
constexpr WORD VIP_DCINFO = 0xF009;
constexpr WORD VIP_DCPAINT = 0xF00A;
constexpr WORD VIP_DCTHIRD = 0xF00B;
constexpr WORD VIP_WINDOWHANDLE = 0xF00C;
constexpr WORD VIP_WINDOW = 0xF00D;
constexpr WORD VIP_ACCEPTED = 0xF00E;
constexpr WORD VIP_STRINGS = 0xF011;
constexpr WORD VIP_PRINTING = 0xF018;
constexpr WORD VIP_DIRECTPAINT = 0xF019;

// The record property 0xF011 points to.
struct VelkStringsProperty {
    VLONG value;
    LPSTR first;
    LPSTR second;
};

class AInstance : public AServiceContext, public AKindItem {
public:
    AInstance(ASession* session, WORD mode);
    ~AInstance() override;
    WORD Kind() const override { return 1; }

    // The tool object, made first when there is none (the proxy's resolution).
    ATool* Resolve();
    ATool* Tool() const { return tool_; }
    // The framework's handler of one record: the tool's when there is one (it may know ids
    // of its own), else InstanceProperty.
    void FrameworkProperty(VelkProperty* p, WORD op);
    // Answers the ids the instance keeps (status 2) and marks every other id unknown.
    void InstanceProperty(VelkProperty* p, WORD op);

    ASession* ContextSession() override { return session_; }
    AStream* DataStream(WORD handle) override;
    VLONG Context() { return ContextValue(this); }

    // ---- Operations of the exported routines ----
    void Activate();
    void Open(WORD flag, WORD verb);
    void Close();
    void Terminate();
    void Size(int* width, int* height);
    // cacheFlag 1: a paint of the presentation cache itself (never served from it).
    void Paint(const RECT* rect, WORD phase, WORD cacheFlag);
    WORD Message(const MSG* msg);
    WORD Properties(VelkProperty* properties, WORD op);
    VLONG DataStamp();
    VLONG SaveData(AStream* target);
    void SaveToFile(LPCSTR path);
    void RemoveDependencyOnHost();
    void SaveDataToHostStream();
    AInstance* Clone();
    // A copy of the tool record: its size, or its first `size` bytes into `buffer`.
    LONG CopyRecord(void* buffer, LONG size, bool bytes);
    void Data(WORD w, VLONG p);
    void Undo(WORD op, VLONG p);
    void Item(WORD op, VLONG p, WORD w);
    void CopyToClipboard();
    void Update();
    void Unlink();

    // ---- Cropping ----
    WORD CropPress(POINT at);
    WORD CropMove(POINT at);
    WORD CropRelease();
    // The picture rectangle: the instance rectangle's corner moved by the origin, extended
    // by the scaling (negated where the rectangle runs the other way).
    RECT PictureRect() const;

    // ---- Records for entry points ----
    VelkDeviceInfo DeviceInfo() const;
    VelkWindowInfo WindowInfo() const;
    VelkViewInfo ViewInfo() const;

    // ---- Deferred deletion ----
    void EnterCall() { ++calls_; }
    // Answers true when the instance was deleted.
    bool LeaveCall();
    // Deletes now, or when the running calls on it return.
    void Destroy();

    // ---- Fields ----
    APresentationCache* cache = nullptr;
    VLONG kept23 = 1, kept30 = 1;
    POINT dragStartOrigin{0, 0}, dragStartPoint{0, 0};
    AString title;
    AToolClass* toolClass = nullptr;
    VLONG dataStamp = 1;
    AStream* input = nullptr;
    AStream* output = nullptr;
    AStream* secondHost = nullptr;
    VLONG toolRecord = 0;
    void* filterContext = nullptr;
    WORD filterContextSize = 0;
    WORD busy = 0;
    RECT rect{0, 0, 0, 0};
    SHORT scaleX = 0, scaleY = 0;
    POINT origin{0, 0};
    WORD viewWord = 0;
    WORD word21 = 0, word22 = 0;
    HDC dcInfo = nullptr, dcPaint = nullptr, dcThird = nullptr;
    HANDLE windowHandle = nullptr;
    HWND window = nullptr;
    COLORREF background = 0x00FFFFFF;
    WORD directPaint = 0;
    WORD printing = 0;
    void* hostBlock = nullptr;
    WORD state = VIS_NONE;
    WORD cropping = 0;
    WORD dragging = 0;
    WORD mode;
    VLONG stringsValue = 0;
    AString string1, string2;
    AString format;
    AString clipName, clipName2;
    AString linkClass, linkFile, linkItem, linkFormat;  // a new link's strings
    VLONG container = 0, containerObject = 0;            // mode 2: where the instance is stored

private:
    friend class ATool;
    // The presentation cache, made on first use; false when it cannot be made.
    bool EnsureCache();
    // Draws the cache on the painting DC clipped to the rectangle; the DC's state is restored.
    void DrawCacheClipped();
    ATool* tool_ = nullptr;
    int calls_ = 0;
    bool doomed_ = false;
};

// The component behind an instance. Operations take the instance's fields and records;
// failures raise.
class ATool : public ASessionObject {
public:
    ATool(ASession* session, AInstance* instance) : ASessionObject(session), instance_(instance) {}
    AInstance* Instance() const { return instance_; }

    virtual void Create(VLONG startRecord) = 0;
    virtual void Activate() = 0;
    virtual void Size(int* width, int* height) = 0;
    virtual void Paint(const RECT* rect, WORD phase) = 0;
    virtual void Duplicate(VLONG* out, WORD mode) = 0;
    virtual void Property(VelkProperty* properties) = 0;
    virtual void PropertySet(VelkProperty* properties) = 0;
    // The framework's handler of one record (ids the framework answers for this kind of tool).
    virtual void FrameworkProperty(VelkProperty* p, WORD op) { instance_->InstanceProperty(p, op); }
    virtual void Open(WORD flag, WORD verb) = 0;
    virtual WORD Message(const MSG* msg) = 0;
    virtual void Close() = 0;
    virtual void Terminate() = 0;
    virtual void Destroy() = 0;
    virtual void Update() {}
    virtual void Unlink() {}
    virtual void CopyToClipboard() {}
    // A tool object of the same kind for `copy` (the instance's fields are copied there).
    virtual ATool* Clone(AInstance* copy) = 0;
    // The instance's data as the tool keeps it (VELKSAVETOFILE); answers the data stamp.
    virtual VLONG SaveData(AStream* stream) { return instance_->SaveData(stream); }
    virtual void Data(WORD w, VLONG p) = 0;
    virtual void Undo(WORD op, VLONG p) = 0;
    virtual void Item(WORD op, VLONG p, WORD w) = 0;

protected:
    AInstance* instance_;
};

// The tool object of a component library class.
class ADllTool : public ATool {
public:
    using ATool::ATool;
    void Create(VLONG startRecord) override;
    void Activate() override;
    void Size(int* width, int* height) override;
    void Paint(const RECT* rect, WORD phase) override;
    void Duplicate(VLONG* out, WORD mode) override;
    void Property(VelkProperty* properties) override;
    void PropertySet(VelkProperty* properties) override;
    void Open(WORD flag, WORD verb) override;
    WORD Message(const MSG* msg) override;
    void Close() override;
    void Terminate() override;
    void Destroy() override;
    ATool* Clone(AInstance* copy) override;
    void Data(WORD w, VLONG p) override;
    void Undo(WORD op, VLONG p) override;
    void Item(WORD op, VLONG p, WORD w) override;

private:
    // Locks the tool record, runs `call` with it, unlocks (flag 1) and raises the mapped
    // result.
    template <typename F>
    void WithRecord(F&& call);
    WORD Capabilities() const;
};

// ---- Making instances ----
// A new instance in the session's list; NULL (VERR_NOMEMORY) when it cannot be made.
AInstance* NewInstance(ASession* session, WORD mode);
// The instance as it was made from the word-processor stream: copies of the tool record and
// of the filter context, the host's input stream and the second host stream.
void SetUpHostStreamInstance(AInstance* instance, LPCSTR format, const void* record, WORD recordSize,
                             const void* filterContext, WORD filterContextSize);

// Runs `work` for an exported routine on `instance`: in the export frame of its session, with
// the instance kept alive until the work ends.
template <typename R, typename F>
R OnInstance(AInstance* instance, R failure, F&& work) {
    if (!instance) return failure;
    ASession* s = instance->Session();
    instance->EnterCall();
    R r = InExportFrame<R>(s, failure, std::forward<F>(work));
    instance->LeaveCall();
    return r;
}
