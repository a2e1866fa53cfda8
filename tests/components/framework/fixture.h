// Test hosts for the component framework: a scripted host procedure, an in-memory host
// stream table and container value with failures on demand, and a service context.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "services.h"
#include "session.h"
#include "stream.h"

namespace fwtest {

// The host procedure of every test session calls this; by default it fills every slot it
// is asked for with NULL and answers 1.
using HostScript = std::function<VLONG(VLONG object, SHORT code, VLONG p1, VLONG p2)>;
void SetHostScript(HostScript script);
VLONG HostProc(VLONG object, SHORT code, VLONG p1, VLONG p2);

// A session from the static core with the default host; destroyed with the holder.
struct SessionHolder {
    SessionHolder();
    ~SessionHolder();
    ASession* s;
};

// The host's streams: one byte store shared by every selector, with failures on demand.
// Made with a session, it is the session's host stream table (and the current store) for
// its life.
struct HostStreams {
    explicit HostStreams(ASession* session = nullptr);
    ~HostStreams();
    HostStreams(const HostStreams&) = delete;
    std::vector<unsigned char> data;  // what a read returns and a write appends to
    size_t readPos = 0;
    VLONG openHandle = 0x51;          // what the openers answer (0 = failure)
    bool failRead = false, failSeek = false;
    LONG shortWrite = -1;             // answer of write when >= 0
    LONG overRead = 0;                // extra bytes claimed by a read
    std::vector<std::string> calls;   // "openRead 1", "read 100", "close 2", ...
    VelkHostStreamTable Table() const;
    static HostStreams* current;
    VelkHostStreamTable table{};
};

// A container value in memory.
struct FakeValue {
    std::vector<unsigned char> bytes;
    LONG shortAt = -1;  // a read covering this offset stops there
    bool released = false;
    std::vector<LONG> readCounts;
    static FakeValue* current;
    static BentoValueRoutines Routines();
};

// A context with an input and an output data stream (either may be NULL).
class TestContext : public AServiceContext {
public:
    TestContext(ASession* s, AStream* in, AStream* out) : s_(s), in_(in), out_(out) {}
    ASession* ContextSession() override { return s_; }
    AStream* DataStream(WORD handle) override { return handle == 1 ? in_ : handle == 2 ? out_ : nullptr; }
    VLONG Value() { return ContextValue(this); }

private:
    ASession* s_;
    AStream* in_;
    AStream* out_;
};

// A temporary directory, removed with its contents.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

}  // namespace fwtest
