/*
 * Plays the host for the framework tests. HostProc passes each request to a replaceable script,
 * while the stream and value routines are plain functions that find their store through a static
 * current pointer, so one store of each kind is active at a time. HostStreams sets its pointer
 * when made with a session, but FakeValue leaves that to the test, which must do it before the
 * routines run. Stream calls are logged before any scripted failure, so failed calls show up too.
 */
#include "fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fwtest {

namespace {
HostScript g_script;
}

// The script outlives sessions and stays until it is replaced; passing an empty one restores the
// plain answer of 1.
void SetHostScript(HostScript script) { g_script = std::move(script); }

VLONG HostProc(VLONG object, SHORT code, VLONG p1, VLONG p2) {
    if (g_script) return g_script(object, code, p1, p2);
    return 1;
}

SessionHolder::SessionHolder() : s(VELKREALCREATESESSION(&HostProc, "Test", "test.tbl", 0)) {}
SessionHolder::~SessionHolder() { VELKREALDESTROYSESSION(s); }

HostStreams* HostStreams::current = nullptr;

namespace {
HostStreams& hs() { return *HostStreams::current; }
VLONG openRead(VLONG, WORD sel) {
    hs().calls.push_back("openRead " + std::to_string(sel));
    hs().readPos = 0;
    return hs().openHandle;
}
// Opening for writing empties the store but leaves readPos alone; opening for reading does the
// opposite.
VLONG openWrite(VLONG, WORD sel) {
    hs().calls.push_back("openWrite " + std::to_string(sel));
    hs().data.clear();
    return hs().openHandle;
}
LONG readProc(VLONG, VLONG, void* buffer, LONG count) {
    hs().calls.push_back("read " + std::to_string(count));
    if (hs().failRead) return -1;
    // Clips the read to what is left: with 10 bytes, readPos 8 and count 100, n is 2. An overRead
    // of 5 then makes the answer 7 although 2 bytes were copied. readPos must not lie past the
    // end, because the subtraction is unsigned.
    size_t n = std::min<size_t>(static_cast<size_t>(count), hs().data.size() - hs().readPos);
    memcpy(buffer, hs().data.data() + hs().readPos, n);
    hs().readPos += n;
    return static_cast<LONG>(n) + hs().overRead;
}
LONG writeProc(VLONG, VLONG, const void* buffer, LONG count) {
    hs().calls.push_back("write " + std::to_string(count));
    // A forced answer stores nothing, whatever number it claims.
    if (hs().shortWrite >= 0) return hs().shortWrite;
    auto p = static_cast<const unsigned char*>(buffer);
    hs().data.insert(hs().data.end(), p, p + count);
    return count;
}
LONG seekProc(VLONG, VLONG, LONG offset, WORD origin) {
    hs().calls.push_back("seek " + std::to_string(offset) + " " + std::to_string(origin));
    if (hs().failSeek) return -1;
    // Origin 0 counts from the start, 1 from readPos and others from the end: offset -4 from the
    // end of 10 bytes gives 6.
    LONG base = origin == 0 ? 0 : origin == 1 ? static_cast<LONG>(hs().readPos) : static_cast<LONG>(hs().data.size());
    hs().readPos = static_cast<size_t>(base + offset);
    return base + offset;
}
void closeProc(VLONG, VLONG, WORD sel) { hs().calls.push_back("close " + std::to_string(sel)); }

FakeValue& fv() { return *FakeValue::current; }
LONG valueSize(VLONG) { return static_cast<LONG>(fv().bytes.size()); }
LONG valueRead(VLONG, void* buffer, LONG offset, LONG count) {
    fv().readCounts.push_back(count);
    LONG size = static_cast<LONG>(fv().bytes.size());
    LONG end = std::min(size, offset + count);
    // With 100 bytes, shortAt 60 and a read of 100 at offset 40, end drops to 60 and 20 bytes are
    // returned. A read starting beyond shortAt is not cut.
    if (fv().shortAt >= offset && fv().shortAt < end) end = fv().shortAt;
    if (end <= offset) return 0;
    memcpy(buffer, fv().bytes.data() + offset, static_cast<size_t>(end - offset));
    return end - offset;
}
void valueWrite(VLONG, const void* buffer, LONG offset, LONG count) {
    // Writing past the end fills the gap with zeros.
    if (fv().bytes.size() < static_cast<size_t>(offset + count)) fv().bytes.resize(static_cast<size_t>(offset + count));
    memcpy(fv().bytes.data() + offset, buffer, static_cast<size_t>(count));
}
void valueRelease(VLONG) { fv().released = true; }
}  // namespace

HostStreams::HostStreams(ASession* session) {
    if (!session) return;
    current = this;
    table = Table();
    // The session gets the address of the member, so this object must outlive the session's use of
    // its streams.
    VELKSETSESSIONLONGPROPERTY(session, VSP_HOSTSTREAMS, reinterpret_cast<VLONG>(&table));
}

HostStreams::~HostStreams() {
    // A newer store may have taken over, and must stay current.
    if (current == this) current = nullptr;
}

VelkHostStreamTable HostStreams::Table() const {
    return {&openRead, &openWrite, &readProc, &writeProc, &seekProc, &closeProc};
}

FakeValue* FakeValue::current = nullptr;
BentoValueRoutines FakeValue::Routines() { return {&valueSize, &valueRead, &valueWrite, &valueRelease}; }

TempDir::TempDir() {
    char tmpl[] = "/tmp/qvtavlo.XXXXXX";
    path = mkdtemp(tmpl);
}
TempDir::~TempDir() { std::filesystem::remove_all(path); }

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}
bool FileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace fwtest
