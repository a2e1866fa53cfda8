// The picture component of IVRIMAGE: the Lib entry points over the image engine.
//
// The tool record is the stored 280-byte block; what is live (service procedures, context,
// cached bitmap, band file, menu) is kept beside it, keyed by the locked record.
#include "ivrcomp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "component.h"
#include "ivrimage/ipengine.h"
#include "win/windows.h"

namespace ivr::comp {

// Connects a host's picture records to the image engine. LibCreate fetches the host's service
// procedures, makes or upgrades the record, reads the picture's facts into it and registers the
// live state under the record's locked address; later calls find that state through LiveOf.
// LibActivate has to precede LibSize and LibTerminate, which answer 2 for an inactive record.
// LibDestroy releases the live state, while StartLibrary and EndLibrary manage what all pictures
// share in g.
Globals g;

namespace {

// Map nodes do not move when others come or go, so a Live pointer holds until its own entry is
// erased. The key is an address, so a record locked elsewhere is not found.
std::map<const void*, Live> g_live;

}  // namespace

Live* LiveOf(void* record) {
    auto it = g_live.find(record);
    return it == g_live.end() ? nullptr : &it->second;
}

BYTE* R(void* record) { return static_cast<BYTE*>(record); }

// Answers 0 when there is no live state or no service, so callers need not test first.
VLONG Send(Live* l, SHORT code, VLONG p1, VLONG p2) {
    return l && l->service ? l->service(l->context, code, p1, p2) : 0;
}

// ---- Engine runs ----------------------------------------------------------------------------
const IPRESULT* Prepare(Live* l, const std::string& program) {
    // The previous source is closed before the stream procedures are replaced.
    IpCloseSource();
    IPSTREAMPROCS procs{};
    if (l) {
        // Slots are indexed by service number less one. Without live state the table stays zeroed
        // and the engine gets no stream procedures.
        procs.openInput = WinProcAs<VsvOpenInputProc>(l->slots[VSV_OPENINPUT - 1]);
        procs.openOutput = WinProcAs<VsvOpenOutputProc>(l->slots[VSV_OPENOUTPUT - 1]);
        procs.read = WinProcAs<VsvReadProc>(l->slots[VSV_READ - 1]);
        procs.write = WinProcAs<VsvWriteProc>(l->slots[VSV_WRITE - 1]);
        procs.seek = WinProcAs<VsvSeekProc>(l->slots[VSV_SEEK - 1]);
        procs.close = WinProcAs<VsvCloseStreamProc>(l->slots[VSV_CLOSESTREAM - 1]);
    }
    IpSetStreamProcs(&procs, l ? l->context : 0);
    return IpPrepare(program.c_str());
}

std::string IniString(const char* section, const char* key, const char* dflt, int max) {
    // One byte more than max leaves room for the terminator.
    std::vector<char> buffer(static_cast<size_t>(max) + 1, 0);
    GetPrivateProfileString(section, key, dflt, buffer.data(), max + 1, g.iniPath.c_str());
    return buffer.data();
}

std::string Calibration() {
    std::string text = IniString("PRINTERCALIBRATIONS", "", "", 159);
    if (text.empty()) text = IniString("PRINTERCALIBRATIONS", "DEFAULT", kDefaultCalibration, 159);
    // A calibration from the file is used only if CalibrationAllowed accepts it; otherwise the
    // built-in one stands in.
    return CalibrationAllowed(text) ? text : std::string(kDefaultCalibration);
}

// ---- Opening the picture --------------------------------------------------------------------
namespace {

// Reads size, depth and resolution into the record each time. Only a fresh record also gets its
// natural size and settings, so a reopened one keeps those it was stored with.
bool openPicture(Live* l, BYTE* r, bool fresh) {
    const IPRESULT* res = Prepare(l, " tiffprocs source ");
    if (!res || res->error) return false;
    const IPIMAGEINFO* info = IpGetImageInfo(0);
    // Zero dimensions count as a failed open.
    if (!info || !info->width || !info->height) return false;
    Put16(r, kWidth, info->width);
    Put16(r, kHeight, info->height);
    Put16(r, kBits, info->bitsPerSample);
    Put32(r, kXResNum, info->xResNumerator);
    Put32(r, kXResDen, info->xResDenominator);
    Put32(r, kYResNum, info->yResNumerator);
    Put32(r, kYResDen, info->yResDenominator);
    if (!fresh) return true;
    int tw = 0, th = 0;
    NaturalSize(info->width, info->height, info->xResNumerator, info->xResDenominator, info->yResNumerator,
                info->yResDenominator, &tw, &th);
    Put16(r, kNaturalW, static_cast<WORD>(tw));
    Put16(r, kNaturalH, static_cast<WORD>(th));
    Settings s;
    // Only the exact text YES turns this on, and a missing key counts as YES.
    if (IniString("LOADOPTIONS", "AUTOCONTRAST", "YES", 255) == "YES") {
        DWORD bins[256] = {0};
        // Zero from the histogram call means success; otherwise the default brightness and
        // contrast stay.
        if (IpGetHistogram(bins) == 0) Autocontrast(bins, &s.brightness, &s.contrast);
    }
    // Saved and current settings start out equal.
    PutSettings(r, kSaved, s);
    PutSettings(r, kCurrent, s);
    return true;
}

// Goes through a plain function pointer type to reach the real signature. Null stays null, so
// results can be tested before use.
template <typename F>
F slotAs(FARPROC p) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p)); }

}  // namespace

// ---- Entry points ---------------------------------------------------------------------------
VLONG LibCreate(VLONG start, VLONG context, FARPROC serviceProc) {
    auto service = slotAs<ServiceProc>(serviceProc);
    if (!service) return 0;
    // A zero-terminated request list, with the answers arriving in got in the same order. The loop
    // below files each by its number: the first answer, for service 7, lands in slot 6.
    WORD ids[] = {7, 8, 9, 10, 11, 1, 2, 3, 4, 5, 6, 0};
    FARPROC got[11] = {};
    service(context, VHC_GETSERVICES, reinterpret_cast<VLONG>(ids), reinterpret_cast<VLONG>(got));
    Live l;
    l.context = context;
    l.service = service;
    for (int i = 0; i < 11; ++i) l.slots[ids[i] - 1] = got[i];
    auto alloc = slotAs<VsvAllocProc>(l.slots[VSV_ALLOC - 1]);
    auto realloc = slotAs<VsvReallocProc>(l.slots[VSV_REALLOC - 1]);
    auto lock = slotAs<VsvLockProc>(l.slots[VSV_LOCK - 1]);
    auto unlock = slotAs<VsvUnlockProc>(l.slots[VSV_UNLOCK - 1]);
    auto size = slotAs<VsvSizeProc>(l.slots[VSV_SIZE - 1]);
    // The five memory services are required here; the stream services are not checked.
    if (!alloc || !realloc || !lock || !unlock || !size) return 0;
    VLONG h = 0;
    BYTE* r = nullptr;
    if (start) {
        LONG old = size(context, start);
        if (old <= 0) return 0;
        // Grown first, so the old bytes are read from a block of the whole size.
        h = old == static_cast<LONG>(kRecordSize) ? start : realloc(context, start, kRecordSize);
        if (!h) return 0;
        r = static_cast<BYTE*>(lock(context, h));
        if (!r) {
            unlock(context, h, 1);
            return 0;
        }
        // Source and target are the same block, and the length is limited to the bytes that
        // existed before growing.
        if (UpgradeRecord(r, static_cast<size_t>(std::min<LONG>(old, kRecordSize)), r) != 0) {
            unlock(context, h, 1);
            return 0;
        }
    } else {
        h = alloc(context, kRecordSize);
        if (!h) return 0;
        r = static_cast<BYTE*>(lock(context, h));
        if (!r) {
            unlock(context, h, 1);
            return 0;
        }
        NewRecord(r);
    }
    Put16(r, kZero62, 0);
    // A host can hand out an address again, so an entry left from an earlier record there is
    // dropped first.
    g_live.erase(r);
    Live& live = g_live[r];
    live = l;
    // A zero start means a new picture, which gets natural size and settings as well.
    if (!openPicture(&live, r, start == 0)) {
        g_live.erase(r);
        unlock(context, h, 1);
        return 0;
    }
    // Set only once the picture has opened; LibSize answers 1 without it.
    Put16(r, kOpened, 1);
    unlock(context, h, 1);
    return h;
}

WORD LibDestroy(void* record) {
    if (Live* l = LiveOf(record)) {
        // a menu the host never took into its own is the picture's to free
        if (l->menu && !Get16(R(record), kMenu)) DestroyMenu(l->menu);
        // Both helpers find their bitmap and file through the live entry, so erasing it has to
        // come last.
        DropCache(record);
        DeleteBandFile(record);
        g_live.erase(record);
    }
    // Runs even when the record has no live entry.
    IpShutdown();
    return 0;
}

WORD LibActivate(void* record, WORD) {
    BYTE* r = R(record);
    Put16(r, kActive, 1);
    // A band file from an earlier activation is removed, so each activation begins without one.
    DeleteBandFile(record);
    Put16(r, kBandPresent, 0);
    return 0;
}

WORD LibTerminate(void* record) {
    BYTE* r = R(record);
    if (!Get16(r, kActive)) return 2;
    Put16(r, kActive, 0);
    DeleteBandFile(record);
    // The live entry survives, so the record can be activated again without another LibCreate.
    if (Get16(r, kOpened)) {
        DropCache(record);
        IpShutdown();
    }
    return 0;
}

WORD LibSize(void* record, VelkDeviceInfo*, RECT* extent, LONG* scroll) {
    BYTE* r = R(record);
    if (!Get16(r, kActive)) return 2;
    if (!Get16(r, kOpened)) return 1;
    // The height is negated so the extent runs downwards from the origin: a natural height of 300
    // gives a bottom of -300.
    if (extent) *extent = RECT{0, 0, static_cast<SHORT>(Get16(r, kNaturalW)), -static_cast<SHORT>(Get16(r, kNaturalH))};
    // Horizontal offset in the low word, vertical in the high word.
    if (scroll) *scroll = static_cast<LONG>(MAKELONG(Get16(r, kOffsetX), Get16(r, kOffsetY)));
    return 0;
}

WORD LibDuplicate(void* record, VLONG* out, WORD mode) {
    // Whatever the mode, a copy of the record is made when there is somewhere to put it:
    // the framework saves (mode 1) with no handle, and keeps the picture by copying the
    // input stream.
    (void)mode;
    if (!record || !out) return 0;
    Live* l = LiveOf(record);
    // 4 is returned both for a record without live state and for a failed allocation.
    if (!l) return 4;
    auto alloc = slotAs<VsvAllocProc>(l->slots[VSV_ALLOC - 1]);
    auto lock = slotAs<VsvLockProc>(l->slots[VSV_LOCK - 1]);
    auto unlock = slotAs<VsvUnlockProc>(l->slots[VSV_UNLOCK - 1]);
    VLONG h = alloc(l->context, kRecordSize);
    if (!h) return 4;
    void* p = lock(l->context, h);
    // Only the stored bytes are copied. The cached bitmap, band file and menu belong to the live
    // entry, and the copy gets none here.
    if (p) std::memcpy(p, record, kRecordSize);
    unlock(l->context, h, 1);
    *out = h;
    return 0;
}

WORD LibProperty(void*, VelkProperty* p) {
    // The list ends at the first zero id. Ids 1 to 11 are answered: 300 for id 1, 1 for ids 2, 4
    // and 10, and 0 for the others.
    for (; p && p->id; ++p) {
        p->type = VPT_LONG;
        if (p->id >= 1 && p->id <= 11) {
            p->status = VPS_ANSWERED;
            p->value = p->id == 1 ? 300 : (p->id == 2 || p->id == 4 || p->id == 10) ? 1 : 0;
        } else {
            p->status = 1;
        }
    }
    return 0;
}

WORD LibPropertySet(void*, VelkProperty* p) {
    for (; p && p->id; ++p) {
        p->type = VPT_LONG;
        // No property can be set, so each entry gets status 1 and a zero value.
        p->status = 1;
        p->value = 0;
    }
    return 0;
}

// ---- Band file and cache --------------------------------------------------------------------
void DeleteBandFile(void* record) {
    Live* l = LiveOf(record);
    if (l && !l->bandFile.empty()) {
        unlink(l->bandFile.c_str());
        // Clearing the name keeps a second call from unlinking the path again.
        l->bandFile.clear();
    }
    // Cleared even without live state, so the record does not claim a band file.
    Put16(R(record), kBandPresent, 0);
}

void DropCache(void* record) {
    Live* l = LiveOf(record);
    if (l && l->cache) {
        DeleteObject(l->cache);
        // Nulling the handle makes repeated calls harmless, since several entry points drop the
        // cache.
        l->cache = nullptr;
    }
    Put16(R(record), kCacheBitmap, 0);
}

// ---- Library start --------------------------------------------------------------------------
int StartLibrary(HINSTANCE instance) {
    g.instance = instance;
    char buffer[260] = {0};
    LoadString(instance, 100, buffer, 31);
    g.caption = buffer;
    char path[1024] = {0};
    GetModuleFileName(instance, path, sizeof path);
    std::string p = path;
    g.dir = p.substr(0, p.find_last_of("/\\"));
    // Suppresses the system's missing-file box, because the dialog library is optional; the old
    // mode returns right after the load.
    UINT mode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    HINSTANCE dlg = LoadLibrary((g.dir + "/ivrdlg.dll").c_str());
    SetErrorMode(mode);
    // A failed load is stored as null, which is what EndLibrary tests before freeing.
    g.ivrdlg = WinLoadFailed(dlg) ? nullptr : dlg;
    g.iniPath = g.dir + "/ivrimage.ini";
    g.levels = 2;
    return 1;
}

// What the library holds is freed at unload: a host that loads it again gets a new palette.
void EndLibrary() {
    if (g.palette) DeleteObject(g.palette);
    // Both handles are nulled after release, so a second call frees nothing twice.
    g.palette = nullptr;
    if (g.ivrdlg) FreeLibrary(g.ivrdlg);
    g.ivrdlg = nullptr;
}

}  // namespace ivr::comp
