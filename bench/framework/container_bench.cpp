// An instance with 10 MB of data through a container value: loading it (the OLE 1 object read
// from the value) and saving it (the stored data written into a new value). Target: at least
// 100 MB/s each way.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core.h"
#include "ole/ole1stream.h"
#include "session.h"
#include "velk/instance.h"
#include "velk/velk.h"

namespace {

// Times loading an instance from a container object and saving it into another, with 10 MB of
// native data. Fixture opens a framework session and a container and stores an encoded OLE 1
// object there as values of one object. The load benchmark creates, activates and destroys an
// instance in each pass; the save benchmark loads once and then writes repeatedly to a second
// object. Both throughput figures count kData alone, without the bytes the encoding adds.
constexpr size_t kData = 10 << 20;

VLONG host(VLONG, SHORT code, VLONG, VLONG) { return code == VHC_GETSERVICES ? 1 : 0; }

struct Fixture {
    Fixture() {
        setenv("WINDIR", "/nonexistent", 1);  // no registration database: only "OLE1"
        s = VELKREALCREATESESSION(&host, "Bench", "", VSF_OLE1SERVERS);
        session = prqben::CMStartSession(nullptr, nullptr);
        c = prqben::CMOpenNewContainer(session, nullptr, "", kCMWriting, 1, 0);
        object = prqben::CMNewObject(c);
        ole1::ObjectForm form;
        form.className = "Paint";
        form.native.assign(kData, 0x5A);
        std::vector<uint8_t> bytes = ole1::EncodeObject(form);
        // The length 4 leaves out the terminating zero of ".ole".
        Put(object, "FormatDescription", "OEMString", ".ole", 4);
        Put(object, "Data", "ByteStream", bytes.data(), bytes.size());
    }
    ~Fixture() {
        // The container goes before the session it was opened in. Instances made from it are
        // destroyed earlier, in the benchmark bodies.
        prqben::CMAbortContainer(c);
        prqben::CMEndSession(session, 0);
        VELKREALDESTROYSESSION(s);
    }
    // Names get a common prefix, so "Data" is registered as "Varrow:TAVLO:Data"; Empty must build
    // them the same way to find the values. The references to value, property and type are
    // released once the data is written.
    void Put(CMObject o, const char* property, const char* type, const void* bytes, size_t n) {
        void* p = prqben::CMRegisterProperty(c, (std::string("Varrow:TAVLO:") + property).c_str());
        void* t = prqben::CMRegisterType(c, (std::string("Varrow:TAVLO:") + type).c_str());
        CMValue v = prqben::CMNewValue(o, p, t);
        prqben::CMWriteValueData(v, bytes, 0, static_cast<CMSize>(n));
        prqben::CMReleaseValue(v);
        prqben::CMReleaseObject(p);
        prqben::CMReleaseObject(t);
    }
    // Deletes every value of the object.
    void Empty(CMObject o) {
        // Tries five properties with two types, ten pairs in all, so it need not know which of
        // them a save has written. A pair without a value gives null and is passed over.
        for (const char* property : {"FormatDescription", "ClassName", "Context", "FilterContext", "Data"})
            for (const char* type : {"OEMString", "ByteStream"}) {
                void* p = prqben::CMRegisterProperty(c, (std::string("Varrow:TAVLO:") + property).c_str());
                void* t = prqben::CMRegisterType(c, (std::string("Varrow:TAVLO:") + type).c_str());
                if (CMValue v = prqben::CMUseValue(o, p, t)) prqben::CMDeleteValue(v);
                prqben::CMReleaseObject(p);
                prqben::CMReleaseObject(t);
            }
    }
    ASession* s;
    CMSession session;
    CMContainer c;
    CMObject object;
};

void BM_LoadFromContainer(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        AInstance* i = VELKCREATEFROMBENTO(f.s, reinterpret_cast<VLONG>(f.c), reinterpret_cast<VLONG>(f.object));
        if (!VELKACTIVATE(i)) state.SkipWithError("load failed");
        // Part of the timed pass; it also keeps the 10 MB instances from piling up over the
        // iterations.
        VELKDESTROYINSTANCE(i);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kData));
}

void BM_SaveToContainer(benchmark::State& state) {
    Fixture f;
    // Loaded once outside the loop, so that only saving is timed.
    AInstance* i = VELKCREATEFROMBENTO(f.s, reinterpret_cast<VLONG>(f.c), reinterpret_cast<VLONG>(f.object));
    if (!VELKACTIVATE(i)) state.SkipWithError("load failed");
    CMObject target = prqben::CMNewObject(f.c);
    for (auto _ : state) {
        if (!VELKSAVETOBENTO(i, reinterpret_cast<VLONG>(f.c), reinterpret_cast<VLONG>(target)))
            state.SkipWithError("save failed");
        state.PauseTiming();
        // Each save has to start from an object without values, or it would meet those of the pass
        // before. The clock is stopped because the deletion is not part of saving.
        f.Empty(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kData));
    VELKDESTROYINSTANCE(i);
}

BENCHMARK(BM_LoadFromContainer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveToContainer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
