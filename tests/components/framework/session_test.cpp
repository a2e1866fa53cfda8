// Session creation, destruction, properties and the error query.
#include <gtest/gtest.h>

#include "fixture.h"
#include "registry_hooks.h"
#include "win/kernel.h"

using namespace fwtest;

namespace {

// Creates sessions against a scripted host and checks what creation asks for, what it keeps and
// how it fails. Creation first probes for two memory services, then requests ids 1 to 14, and the
// session fills gaps with the framework's own procedures. Host script, heap failure and registry
// hooks are shared by the whole program, so tests that change them hold a ScriptReset. Later tests
// use a finished session for memory, properties, the error query and the order of destruction.
FARPROC marker(int n) { return reinterpret_cast<FARPROC>(static_cast<uintptr_t>(0x1000 + n)); }

// Undoes the shared settings in its destructor, so they are restored even when an ASSERT leaves
// the test early.
struct ScriptReset {
    ~ScriptReset() {
        SetHostScript(nullptr);
        SetHeapFailure(0);
        SetRegistryHooks(hooks);
    }
    // Read when the object is constructed, so it must be declared before the test installs its own
    // hooks.
    RegistryHooks hooks = CurrentRegistryHooks();
};

// Fills the slots of the ids in `fill` with marker procedures; answers 1.
HostScript filling(std::vector<WORD> fill, std::vector<std::vector<WORD>>* asked = nullptr) {
    // Captures `fill` by value because the script outlives this call. `asked` is only a pointer,
    // so its vector must live as long as the script is installed.
    return [fill, asked](VLONG, SHORT code, VLONG p1, VLONG p2) -> VLONG {
        if (code != VHC_GETSERVICES) return 0;
        auto ids = reinterpret_cast<const WORD*>(p1);
        auto slots = reinterpret_cast<FARPROC*>(p2);
        std::vector<WORD> list;
        // Writes by position in the list, not by id: in a list of 7 and 8, id 8 goes to slots[1].
        // Ids not in `fill` are left untouched.
        for (int i = 0; ids[i]; ++i) {
            list.push_back(ids[i]);
            for (WORD f : fill)
                if (f == ids[i]) slots[i] = marker(ids[i]);
        }
        if (asked) asked->push_back(list);
        return 1;
    };
}

TEST(Session, HostAnsweringZeroFailsCreationAtTheFirstRequest) {
    ScriptReset reset;
    std::vector<std::vector<WORD>> asked;
    SetHostScript([&](VLONG object, SHORT code, VLONG p1, VLONG) -> VLONG {
        EXPECT_EQ(object, 0);
        EXPECT_EQ(code, VHC_GETSERVICES);
        std::vector<WORD> list;
        for (auto ids = reinterpret_cast<const WORD*>(p1); *ids; ++ids) list.push_back(*ids);
        asked.push_back(list);
        return 0;
    });
    SetHeapFailure(1);  // would fail the first allocation, were one made
    EXPECT_EQ(VELKREALCREATESESSION(&HostProc, "App", "app.tbl", 0), nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::vector<WORD>{VSV_ALLOC, VSV_LOCK}));
    // The armed failure hits the first allocation after it was set. If creation had allocated
    // anything, the failure would be used up and this call would succeed.
    EXPECT_EQ(TryAllocate(8), nullptr) << "creation took memory before failing";
    EXPECT_EQ(VELKREALCREATESESSION(nullptr, "App", "app.tbl", 0), nullptr);
}

TEST(Session, ServiceSlotsAsTheHostFillsThem) {
    ScriptReset reset;
    struct Case {
        const char* what;
        std::vector<WORD> hostFills;
        bool memoryFromHost;
        bool dispatchFromHost;
    } cases[] = {
        {"only 7 and 8", {7, 8}, false, false},
        {"every slot", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, true, true},
        {"memory but no dispatch", {7, 8, 9, 10, 11, 12}, true, false},
        {"nothing", {}, false, false},
    };
    // The six memory services are taken together or not at all: a host that fills only 7 and 8
    // loses both, and ids 7 to 12 all become the framework's. Dispatch, id 14, falls back on its
    // own. The other ids have no fallback.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<WORD>> asked;
        SetHostScript(filling(c.hostFills, &asked));
        ASession* s = VELKREALCREATESESSION(&HostProc, "App", "app.tbl", 0);
        ASSERT_NE(s, nullptr);
        // The probe for two memory services, then the full list.
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[1], (std::vector<WORD>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
        auto filled = [&](WORD id) {
            for (WORD f : c.hostFills)
                if (f == id) return true;
            return false;
        };
        for (WORD id = 1; id <= 14; ++id) {
            FARPROC got = s->services[id - 1];
            bool memory = id >= 7 && id <= 12;
            if (memory && !c.memoryFromHost) EXPECT_EQ(got, FrameworkService(id)) << id;
            else if (id == 14 && !c.dispatchFromHost) EXPECT_EQ(got, FrameworkService(id));
            else EXPECT_EQ(got, filled(id) ? marker(id) : nullptr) << id;  // untouched slots read NULL
        }
        // The last slot holds the host procedure itself rather than a service it supplied.
        EXPECT_EQ(s->services[14], reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&HostProc)));
        EXPECT_EQ(VELKERROR(s), VERR_NONE);
        // In the "every slot" case the memory services are markers, so neither creation nor
        // destruction may call them.
        EXPECT_EQ(VELKREALDESTROYSESSION(s), 1);
    }
}

TEST(Session, DefaultMemoryServicesAreMoveableZeroedGlobalMemory) {
    SessionHolder h;
    ASession* s = h.s;
    // Taken before the allocation, to compare with the count after the free.
    size_t before = WinLiveMemoryBlocks();
    VLONG m = MemAlloc(s, 0, 100);
    ASSERT_NE(m, 0);
    auto p = static_cast<unsigned char*>(MemLock(s, 0, m));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0] | p[99], 0);
    EXPECT_EQ(MemUnlock(s, 0, m, 1), 1);
    // The answer replaces the handle, because resizing may move the block to another one.
    m = MemRealloc(s, 0, m, 300);
    EXPECT_EQ(MemSize(s, 0, m), 300);
    EXPECT_EQ(MemFree(s, 0, m), 1);
    EXPECT_EQ(WinLiveMemoryBlocks(), before);
    // A service answering 0 raises VERR_NOMEMORY.
    EXPECT_EQ(InFrame<int>(s, 0, [&] {
                  // The raise leaves the lambda before its return, so InFrame answers the 0 it was
                  // given as the failure value.
                  MemLock(s, 0, 0);
                  return 1;
              }),
              0);
    EXPECT_EQ(s->error, VERR_NOMEMORY);
}

TEST(Session, EachFailingHeapAllocationFailsCreationCleanly) {
    ScriptReset reset;
    int n = 1;
    // Fails the first allocation, then the second, and so on until creation succeeds. With three
    // allocations, n = 1, 2 and 3 answer null and n = 4 gives a session, so n ends one above the
    // number of allocations.
    for (;; ++n) {
        SetHeapFailure(n);
        ASession* s = VELKREALCREATESESSION(&HostProc, "App", "app.tbl", 0);
        // Disarmed before destruction, so that a failure not yet reached cannot hit a later
        // allocation.
        SetHeapFailure(0);
        if (s) {
            VELKREALDESTROYSESSION(s);
            break;
        }
        // Keeps the loop from running forever if creation never succeeds.
        ASSERT_LT(n, 20);
    }
    EXPECT_GT(n, 2) << "the record, the sentinels and the menu choices come from the heap";
}

// The hooks are plain function pointers without a place for user data, so the log and the code to
// raise are static.
struct HookLog {
    static inline std::vector<std::string> calls;
    static inline WORD raise = 0;
    static void load(ASession* s, LPCSTR section, LPCSTR cache) {
        calls.push_back(std::string("load ") + section + " " + cache);
        // Raises after logging, so the failing call still appears in the list.
        if (raise) Raise(s, raise);
    }
    static void ole1(ASession*) { calls.push_back("ole1"); }
};

TEST(Session, FlagsCallTheRegistryHooksAndTheirFailureFailsCreation) {
    ScriptReset reset;
    SetRegistryHooks({&HookLog::load, &HookLog::ole1});
    struct Case {
        WORD flags;
        WORD raise;
        std::vector<std::string> calls;
        bool made;
    } cases[] = {
        {0, 0, {}, true},
        {VSF_REGISTRY, 0, {"load QVVelk qvvelk.tbl"}, true},
        {VSF_OLE1SERVERS, 0, {"ole1"}, true},
        {VSF_REGISTRY | VSF_OLE1SERVERS, 0, {"load QVVelk qvvelk.tbl", "ole1"}, true},
        {VSF_REGISTRY | VSF_OLE1SERVERS, VERR_BADDATA, {"load QVVelk qvvelk.tbl"}, false},
    };
    // In the last case the load hook raises, so the second hook is not reached and no session
    // comes back.
    for (const Case& c : cases) {
        HookLog::calls.clear();
        HookLog::raise = c.raise;
        ASession* s = VELKREALCREATESESSION(&HostProc, "QVVelk", "qvvelk.tbl", c.flags);
        EXPECT_EQ(s != nullptr, c.made) << c.flags;
        EXPECT_EQ(HookLog::calls, c.calls) << c.flags;
        // Gets null in the failing case, which destruction accepts.
        VELKREALDESTROYSESSION(s);
    }
}

TEST(Session, PropertiesOneToFour) {
    SessionHolder h;
    ASession* s = h.s;
    HostStreams streams;
    VelkHostStreamTable table = streams.Table();
    // The third field receives the status and the entry with id 0 ends the list. Its preset 9
    // shows that the terminator is not written to.
    VelkProperty props[] = {
        {1, 0, 0, 99}, {2, 0, 0, 0x10020}, {3, 0, 0, 5}, {4, 0, 0, reinterpret_cast<VLONG>(&table)}, {77, 0, 0, 1},
        {0, 0, 9, 0},
    };
    // Answers 1 although id 77 is unknown; only that entry's status, 1 instead of 2, tells the
    // caller.
    EXPECT_EQ(VELKSESSIONPROPERTYSET(s, props), 1);
    WORD statuses[] = {2, 2, 2, 2, 1, 9};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(props[i].status, statuses[i]) << i;
    EXPECT_EQ(s->extraBytes, 0x20);  // the low word
    EXPECT_EQ(s->hostStreams.read, table.read);
    EXPECT_EQ(s->hostStreams.close, table.close);
    EXPECT_EQ(VELKSETSESSIONLONGPROPERTY(s, 2, 8), 1);
    EXPECT_EQ(s->extraBytes, 8);
    EXPECT_EQ(VELKSETSESSIONLONGPROPERTY(s, 4, 0), 1);  // no table: host streams fail to open
    EXPECT_EQ(s->hostStreams.openRead, nullptr);
}

TEST(Session, ErrorQueryAfterAFailureAndASuccess) {
    SessionHolder h;
    ASession* s = h.s;
    InExportFrame<int>(s, 0, [&] {
        Raise(s, VERR_OPEN);
        return 1;
    });
    EXPECT_EQ(VELKERROR(s), VERR_OPEN);
    EXPECT_EQ(VELKERROR(s), VERR_OPEN);  // asking changes nothing
    // A successful call that is not a query clears the old code.
    EXPECT_EQ(VELKSETSESSIONLONGPROPERTY(s, 1, 0), 1);
    EXPECT_EQ(VELKERROR(s), VERR_NONE);
    EXPECT_EQ(VELKREALDESTROYSESSION(nullptr), 1);
}

TEST(Session, DestructionDeletesInstancesThenRegistryEntries) {
    std::vector<std::string> order;
    struct Item : AKindItem {
        Item(ASession* s, std::vector<std::string>* o, std::string n, WORD k)
            : AKindItem(s), order(o), name(std::move(n)), kind(k) {}
        // Writes to the test's vector, which therefore has to outlive the session.
        ~Item() override { order->push_back(name); }
        WORD Kind() const override { return kind; }
        std::vector<std::string>* order;
        std::string name;
        WORD kind;
    };
    ASession* s = VELKREALCREATESESSION(&HostProc, "App", "app.tbl", 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->instances->Next(), s->instances);  // empty lists are self-linked sentinels
    (New<Item>(s, &order, "class", 0))->InsertBefore(s->registry);
    (New<Item>(s, &order, "filter", 1))->InsertBefore(s->registry);
    (New<Item>(s, &order, "first", 1))->InsertBefore(s->instances);
    (New<Item>(s, &order, "second", 1))->InsertBefore(s->instances);
    // Inserting before a sentinel appends to its circular list. The registry entries went in first
    // yet must be deleted last, while each list keeps its own insertion order.
    VELKREALDESTROYSESSION(s);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "class", "filter"}));
}

}  // namespace
