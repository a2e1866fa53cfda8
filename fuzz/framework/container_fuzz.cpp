// Hostile container values loaded as an instance. The input: a flag byte (bit 0 ClassName,
// 1 FormatDescription, 2 Context, 3 FilterContext, 4 Data present; bit 5 a Context of 65536
// bytes instead), then for each value present in that order a WORD length and its bytes; the
// rest goes to the last value. The session knows the pseudo-class "OLE1" (OLE 1 objects from
// stored data). The instance is loaded, sized, painted, saved into another object and
// destroyed; every value, name and object handle must be released again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core.h"
#include "ole1.h"
#include "session.h"
#include "velk/instance.h"
#include "velk/velk.h"
#include "win/windows.h"

namespace {

VLONG host(VLONG, SHORT code, VLONG, VLONG) { return code == VHC_GETSERVICES ? 1 : 0; }

const char* const kNames[5] = {"ClassName", "FormatDescription", "Context", "FilterContext", "Data"};

void put(CMContainer c, CMObject o, const char* property, const char* type, const std::string& bytes) {
    void* p = prqben::CMRegisterProperty(c, (std::string("Varrow:TAVLO:") + property).c_str());
    void* t = prqben::CMRegisterType(c, (std::string("Varrow:TAVLO:") + type).c_str());
    CMValue v = prqben::CMNewValue(o, p, t);
    if (v) prqben::CMWriteValueData(v, bytes.data(), 0, static_cast<CMSize>(bytes.size()));
    prqben::CMReleaseValue(v);
    prqben::CMReleaseObject(p);
    prqben::CMReleaseObject(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ASession* s = [] {
        setenv("WINDIR", "/nonexistent", 1);  // no registration database: only "OLE1"
        return VELKREALCREATESESSION(&host, "Fuzz", "", VSF_OLE1SERVERS);
    }();
    if (!s || size < 1) return 0;
    uint8_t flags = data[0];
    size_t at = 1;
    CMSession session = prqben::CMStartSession(nullptr, nullptr);
    CMContainer c = prqben::CMOpenNewContainer(session, nullptr, "", kCMWriting, 1, 0);
    CMObject o = prqben::CMNewObject(c);
    int last = -1;
    for (int k = 0; k < 5; ++k)
        if (flags & (1 << k)) last = k;
    for (int k = 0; k < 5; ++k) {
        if (!(flags & (1 << k))) continue;
        size_t n = size - at;
        if (k != last && n >= 2) {
            n = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
            at += 2;
        }
        std::string bytes(reinterpret_cast<const char*>(data) + at, n);
        at += n;
        if (k == 2 && (flags & 0x20)) bytes.assign(65536, 'c');
        put(c, o, kNames[k], k < 2 ? "OEMString" : "ByteStream", bytes);
    }
    AInstance* i = VELKCREATEFROMBENTO(s, reinterpret_cast<VLONG>(c), reinterpret_cast<VLONG>(o));
    if (i) {
        int w, h;
        VELKSIZE(i, &w, &h);
        HDC dc = CreateCompatibleDC(nullptr);
        RECT r{0, 0, 16, 16};
        VELKSETINSTANCELONGPROPERTY(i, 0xF001, reinterpret_cast<VLONG>(&r));
        VELKSETINSTANCELONGPROPERTY(i, 0xF00A, reinterpret_cast<VLONG>(dc));
        VELKSETINSTANCELONGPROPERTY(i, 0xF019, 1);
        VELKSETSCALING(i, 16, 16);
        VELKPAINT(i, 1, nullptr);
        CMObject copy = prqben::CMNewObject(c);
        VELKSAVETOBENTO(i, reinterpret_cast<VLONG>(c), reinterpret_cast<VLONG>(copy));
        prqben::CMReleaseObject(copy);
        VELKDESTROYINSTANCE(i);
        DeleteDC(dc);
    }
    prqben::CMReleaseObject(o);
    if (prqben::PrqBenHeldHandles(c) != 0) abort();
    prqben::CMAbortContainer(c);
    prqben::CMEndSession(session, 0);
    return 0;
}
