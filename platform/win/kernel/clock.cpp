// The one clock behind GetTickCount, USER's timers and WinTime; tasks and versions.
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <mutex>

#include "win/kernel.h"

namespace {

// Supplies tick counts and wall time from one shared state, which is either real, counted from
// realStart, or manual, moved only by calls. A manual run starts with WinUseManualClock, then
// moves through WinAdvanceClock or the per-read step, and WinTime derives its seconds from the
// same ticks. The mutex covers each access to the state.
struct Clock {
    std::mutex lock;
    bool manual = false;
    DWORD ticks = 0;          // manual clock
    std::time_t seconds = 0;  // manual clock: wall time at ticks == startTicks
    DWORD startTicks = 0;
    DWORD step = 0;  // manual clock: added after every GetTickCount read
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
};

Clock& theClock() {
    static Clock* c = new Clock;
    return *c;
}

}  // namespace

DWORD GetTickCount() {
    Clock& c = theClock();
    std::lock_guard g(c.lock);
    if (c.manual) {
        DWORD now = c.ticks;
        // The step is added after the value is taken: from 100 with step 10, reads give 100, 110,
        // 120. It lets a loop that waits on the tick count finish.
        c.ticks += c.step;
        return now;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - c.realStart);
    return static_cast<DWORD>(ms.count());  // wraps after 49.7 days, as on Windows
}

DWORD GetCurrentTime() { return GetTickCount(); }

void WinUseManualClock(DWORD startTicks, std::time_t startTime) {
    Clock& c = theClock();
    std::lock_guard g(c.lock);
    c.manual = true;
    c.ticks = c.startTicks = startTicks;
    c.seconds = startTime;
    // Starting the manual clock clears the step, so WinSetManualClockStep has to come after it.
    c.step = 0;
}

void WinSetManualClockStep(DWORD milliseconds) {
    Clock& c = theClock();
    std::lock_guard g(c.lock);
    c.step = milliseconds;
}

// The real tick count resumes from realStart, unaffected by manual time.
void WinUseRealClock() {
    Clock& c = theClock();
    std::lock_guard g(c.lock);
    c.manual = false;
}

bool WinClockIsManual() {
    Clock& c = theClock();
    std::lock_guard g(c.lock);
    return c.manual;
}

void WinAdvanceClock(DWORD milliseconds) {
    Clock& c = theClock();
    std::lock_guard g(c.lock);
    if (c.manual) c.ticks += milliseconds;
}

std::time_t WinTime() {
    Clock& c = theClock();
    std::lock_guard g(c.lock);
    if (!c.manual) return std::time(nullptr);
    // The unsigned difference survives a tick wrap: from 0xFFFFFF00 to 0x2E8 it is 1000 ms, hence
    // one second.
    return c.seconds + static_cast<std::time_t>(static_cast<DWORD>(c.ticks - c.startTicks) / 1000);
}

DWORD GetVersion() {
    const char* v = getenv("WIN_VERSION");
    return v && (strcmp(v, "3.0") == 0 || strcmp(v, "3.00") == 0) ? 0x05000003 : 0x05000A03;
}

// One task: the process.
HTASK GetCurrentTask() { return reinterpret_cast<HTASK>(static_cast<uintptr_t>(1)); }
BOOL IsTask(HTASK task) { return task == GetCurrentTask(); }

void MessageBeep(UINT) {}
