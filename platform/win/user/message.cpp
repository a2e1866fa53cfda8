// The message queue, timers, and input state (keys, focus, capture, cursor position).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "user/internal.h"
#include "win/screen.h"

namespace win::user {
namespace {

// Holds the one message queue and input state of the program and hands messages out by priority:
// posted messages, then mouse input, quit, painting and timers. GetMessage, PeekMessage and
// WaitMessage all draw on take; the two that wait read the post counter first, so waitForInput
// notices anything posted in between. Key and mouse input updates the Input state when it is
// posted, not when it is retrieved. The queue's lock covers its lists, quit flag and timers, and
// is not held while window procedures run.
struct Timer {
    HWND hwnd;
    UINT id;
    UINT elapse;
    DWORD due;
    TIMERPROC proc;
};

struct Queue {
    std::mutex lock;
    std::condition_variable posted;
    std::deque<MSG> messages;
    std::deque<MSG> mouse;  // screen input not yet routed: message and screen point
    uint64_t posts = 0;  // counts every post, so a waiter sees that something arrived
    // A flag rather than a queued message, so the quit comes out after the posted messages that
    // match the caller's filter.
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    UINT nextTimerId = 0x7F00;
    DWORD lastTime = 0;
    POINT lastPos{};
    int sendDepth = 0;
};

// Allocated once and not freed, so the queue stays usable while other static objects are being
// destroyed.
Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

struct Input {
    // Bit 0x80 is set while the key is down; bit 1 flips on each new press and serves as the
    // toggle for keys such as Caps Lock.
    BYTE keys[256] = {};
    HWND focus{};
    HWND capture{};
    POINT cursor{};
};

Input& input() {
    static Input* i = new Input;
    return *i;
}

// A null hwnd accepts messages of any window, and a range of 0 to 0 accepts any message; otherwise
// both ends are included.
bool matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
    if (hwnd && m.hwnd != hwnd) return false;
    if (first == 0 && last == 0) return true;
    return m.message >= first && m.message <= last;
}

bool inRange(UINT msg, UINT first, UINT last) { return (first == 0 && last == 0) || (msg >= first && msg <= last); }

// The signed difference survives the wrap of the tick count: due at 0xFFFFFFF0 and now 0x10 gives
// 0x20, so the timer is due. This holds while the two are less than 2^31 ms apart.
bool due(const Timer& t, DWORD now) { return static_cast<int32_t>(now - t.due) >= 0; }

DWORD packPos(POINT p) { return static_cast<DWORD>(MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y))); }

// One pass over the sources in priority order; false when nothing is there.
bool take(MSG* out, HWND hwnd, UINT first, UINT last, bool remove) {
    WinDisplayPump();  // the real display's input becomes posted messages
    Queue& q = queue();
    DWORD now = GetTickCount();
    // Routing can post messages, so the posted list is searched again after each mouse event until
    // one matches or no raw input is left.
    for (;;) {
        std::unique_lock g(q.lock);
        for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
            if (!matches(*it, hwnd, first, last)) continue;
            *out = *it;
            if (remove) q.messages.erase(it);
            return true;
        }
        // The mouse is routed when it is taken, so the capture and windows of that moment decide.
        if (q.mouse.empty()) break;
        MSG raw = q.mouse.front();
        q.mouse.pop_front();
        // The lock isn't recursive: a PostMessage made during routing would deadlock if it were
        // still held.
        g.unlock();
        RouteScreenMouse(raw.message, raw.pt);
    }
    {
        std::lock_guard g(q.lock);
        // Quit belongs to no window, so a caller that filters by window doesn't get it. Taking it
        // clears the flag, so one PostQuitMessage ends one loop.
        if (q.quit && !hwnd && inRange(WM_QUIT, first, last)) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, now, q.lastPos};
            if (remove) q.quit = false;
            return true;
        }
    }
    HWND painted;
    if (inRange(WM_PAINT, first, last) && AnyPaintPending(hwnd, &painted)) {
        *out = MSG{painted, WM_PAINT, 0, 0, now, q.lastPos};
        return true;  // stays until the window is validated
    }
    if (inRange(WM_TIMER, first, last)) {
        std::lock_guard g(q.lock);
        // The first due timer in the list wins, not the most overdue one.
        for (Timer& t : q.timers) {
            if ((hwnd && t.hwnd != hwnd) || !due(t, now)) continue;
            *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), now, q.lastPos};
            // Counted from now, not from the old due time: with a period of 100, due at 1000 and
            // taken at 1350, the next is due at 1450.
            if (remove) t.due = now + t.elapse;  // missed periods collapse into one message
            return true;
        }
    }
    return false;
}

// Milliseconds to the next timer of `hwnd` (any window when null), or -1 without one.
long long untilNextTimer(HWND hwnd) {
    Queue& q = queue();
    std::lock_guard g(q.lock);
    DWORD now = GetTickCount();
    long long best = -1;
    for (const Timer& t : q.timers) {
        if (hwnd && t.hwnd != hwnd) continue;
        // An overdue timer gives a negative difference, which becomes 0, since -1 is kept for
        // having no timer.
        long long d = std::max<int32_t>(static_cast<int32_t>(t.due - now), 0);
        if (best < 0 || d < best) best = d;
    }
    return best;
}

uint64_t postsSoFar() {
    Queue& q = queue();
    std::lock_guard g(q.lock);
    return q.posts;
}

// Waits until something is posted after `seen` or a timer the caller can take is due; false
// when nothing ever can arrive (manual clock only).
bool waitForInput(HWND hwnd, UINT first, UINT last, uint64_t seen) {
    Queue& q = queue();
    long long next = inRange(WM_TIMER, first, last) ? untilNextTimer(hwnd) : -1;
    // A manual clock doesn't pass by itself, so instead of sleeping this moves it straight to the
    // next timer.
    if (WinClockIsManual()) {
        {
            std::lock_guard g(q.lock);
            if (q.posts != seen) return true;
        }
        if (next <= 0) return false;  // a due timer would have been taken already
        WinAdvanceClock(static_cast<DWORD>(next));
        return true;
    }
    std::unique_lock g(q.lock);
    auto arrived = [&] { return q.posts != seen; };
    if (WinDisplayShown()) {
        // The display's events are polled: wake often enough to see them.
        long long slice = next < 0 ? 10 : std::min<long long>(next, 10);
        q.posted.wait_for(g, std::chrono::milliseconds(slice), arrived);
        return true;
    }
    // The predicate is tested before sleeping, so a post made since `seen` was read returns at
    // once, and a spurious wake-up goes back to waiting.
    if (next < 0) q.posted.wait(g, arrived);
    else q.posted.wait_for(g, std::chrono::milliseconds(next), arrived);
    return true;
}

}  // namespace

// Stores the event with a null window; take has it routed later. The counter changes under the
// lock, so a waiter can't miss it between its test and its sleep.
void QueueScreenMouse(UINT msg, POINT pt) {
    Queue& q = queue();
    {
        std::lock_guard g(q.lock);
        if (q.mouse.size() >= 4096) return;  // as a full queue drops input
        q.mouse.push_back(MSG{nullptr, msg, 0, 0, GetTickCount(), pt});
        ++q.posts;
    }
    q.posted.notify_all();
}

// Removes what this module still holds for a window: messages, timers, focus, capture and caret.
// Focus and capture are cleared directly, without telling any window.
void ForgetWindow(HWND hwnd) {
    Queue& q = queue();
    {
        std::lock_guard g(q.lock);
        q.messages.erase(std::remove_if(q.messages.begin(), q.messages.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                         q.messages.end());
        q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                       q.timers.end());
    }
    Input& in = input();
    if (in.focus == hwnd) in.focus = nullptr;
    if (in.capture == hwnd) in.capture = nullptr;
    HWND caretWindow;
    if (WinGetCaret(&caretWindow, nullptr, nullptr) && caretWindow == hwnd) DestroyCaret();
}

}  // namespace win::user

using namespace win::user;

// Calls the window procedure directly and returns its result, or 0 without a window or procedure.
// The procedure may destroy the window, so `w` must not be used after the call.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w || !w->proc) return 0;
    Queue& q = queue();
    ++q.sendDepth;
    LRESULT r = w->proc(hwnd, msg, wParam, lParam);
    --q.sendDepth;
    return r;
}

BOOL InSendMessage() { return FALSE; }  // one task: no inter-task sends

// The window isn't checked here; null makes a message that just an unfiltered read returns. Time
// and cursor position are stamped now, not on retrieval.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Queue& q = queue();
    {
        std::lock_guard g(q.lock);
        if (q.messages.size() >= 4096) return FALSE;  // a full queue refuses, as Windows does
        q.messages.push_back(MSG{hwnd, msg, wParam, lParam, GetTickCount(), input().cursor});
        ++q.posts;
    }
    q.posted.notify_all();
    return TRUE;
}

BOOL PostAppMessage(HTASK task, UINT msg, WPARAM wParam, LPARAM lParam) {
    return IsTask(task) ? PostMessage(nullptr, msg, wParam, lParam) : FALSE;
}

void PostQuitMessage(int exitCode) {
    Queue& q = queue();
    {
        std::lock_guard g(q.lock);
        q.quit = true;
        q.quitCode = exitCode;
        ++q.posts;
    }
    q.posted.notify_all();
}

// Doesn't wait. Time and position are recorded for GetMessageTime and GetMessagePos even when the
// message is left in the queue.
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    MSG m;
    if (!take(&m, hwnd, first, last, remove & PM_REMOVE)) return FALSE;
    queue().lastTime = m.time;
    queue().lastPos = m.pt;
    if (msg) *msg = m;
    return TRUE;
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT first, UINT last) {
    MSG m;
    for (;;) {
        // Must be read before take: something posted after take found nothing then differs from
        // `seen`, and the wait ends at once.
        uint64_t seen = postsSoFar();
        if (take(&m, hwnd, first, last, true)) break;
        // -1 means that nothing can arrive any more; WM_QUIT gives 0 and other messages 1.
        if (!waitForInput(hwnd, first, last, seen)) return -1;
    }
    queue().lastTime = m.time;
    queue().lastPos = m.pt;
    if (msg) *msg = m;
    return m.message != WM_QUIT;
}

BOOL WaitMessage() {
    MSG m;
    uint64_t seen = postsSoFar();
    if (take(&m, nullptr, 0, 0, false)) return TRUE;
    return waitForInput(nullptr, 0, 0, seen);
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    // A timer with a callback carries it in lParam and bypasses the window procedure; one without
    // goes to its window.
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, static_cast<UINT>(msg->wParam), GetTickCount());
        return 0;
    }
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    UINT vk = static_cast<UINT>(msg->wParam);
    bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    bool caps = GetKeyState(VK_CAPITAL) & 1;
    int ch = -1;
    // PostKey stores the character plus one in the upper 32 bits, so 0 means none was given: 'A'
    // arrives as 66 and becomes 65. A given character takes precedence over the table below.
    if (auto given = static_cast<uint64_t>(msg->lParam) >> 32) {
        ch = static_cast<int>(given - 1);  // the character the real keyboard layout gave
        if (ch == kNoCharacter) return FALSE;
    } else if (vk >= 'A' && vk <= 'Z') {
        // Shift and Caps Lock cancel each other out. Ctrl then replaces the letter with its
        // control code: Ctrl+C gives 67 - 65 + 1 = 3.
        ch = (shift != caps) ? static_cast<int>(vk) : static_cast<int>(vk) + 32;
        if (ctrl) ch = static_cast<int>(vk) - 'A' + 1;
    } else if (vk >= '0' && vk <= '9') {
        // The string is indexed by digit, so Shift+1 takes position 1, '!', and Shift+0 takes
        // position 0, ')'.
        ch = shift ? ")!@#$%^&*("[vk - '0'] : static_cast<int>(vk);
    } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
        ch = '0' + static_cast<int>(vk - VK_NUMPAD0);
    } else {
        switch (vk) {
        case VK_SPACE: ch = ' '; break;
        case VK_RETURN: ch = '\r'; break;
        case VK_BACK: ch = '\b'; break;
        case VK_TAB: ch = '\t'; break;
        case VK_ESCAPE: ch = 0x1B; break;
        case VK_MULTIPLY: ch = '*'; break;
        case VK_ADD: ch = '+'; break;
        case VK_SUBTRACT: ch = '-'; break;
        case VK_DECIMAL: ch = '.'; break;
        case VK_DIVIDE: ch = '/'; break;
        }
    }
    if (ch < 0) return FALSE;
    PostMessage(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(ch), msg->lParam);
    return TRUE;
}

DWORD GetMessageTime() { return queue().lastTime; }
DWORD GetMessagePos() { return packPos(queue().lastPos); }

UINT SetTimer(HWND hwnd, UINT id, UINT elapse, TIMERPROC proc) {
    if (hwnd && !IsWindow(hwnd)) return 0;
    Queue& q = queue();
    std::lock_guard g(q.lock);
    // With a period of 0, take would find the timer due again on every call.
    if (elapse == 0) elapse = 1;
    DWORD now = GetTickCount();
    if (hwnd) {
        for (Timer& t : q.timers)
            if (t.hwnd == hwnd && t.id == id) {  // resetting an existing timer
                t = Timer{hwnd, id, elapse, now + elapse, proc};
                return id;
            }
    } else {
        // Without a window the caller's id is ignored and a fresh one is returned, which KillTimer
        // needs together with a null hwnd.
        id = ++q.nextTimerId;
    }
    if (q.timers.size() >= 256) return 0;
    q.timers.push_back(Timer{hwnd, id, elapse, now + elapse, proc});
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    Queue& q = queue();
    std::lock_guard g(q.lock);
    auto it = std::find_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q.timers.end()) return FALSE;
    q.timers.erase(it);
    // A WM_TIMER already taken from the queue is not undone; none is pending otherwise.
    return TRUE;
}

SHORT GetKeyState(int vk) {
    BYTE s = input().keys[vk & 0xFF];
    // A pressed key gives a negative value, which is what callers test: 0x81 becomes 0x8001, down
    // and toggled on.
    return static_cast<SHORT>(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

SHORT GetAsyncKeyState(int vk) { return GetKeyState(vk); }

void GetKeyboardState(BYTE* state) {
    if (state) std::copy(std::begin(input().keys), std::end(input().keys), state);
}

void SetKeyboardState(const BYTE* state) {
    if (state) std::copy(state, state + 256, input().keys);
}

// An invalid or disabled window leaves the focus unchanged; null takes it away from all windows.
HWND SetFocus(HWND hwnd) {
    Input& in = input();
    HWND old = in.focus;
    if (hwnd && (!IsWindow(hwnd) || !IsWindowEnabled(hwnd))) return old;
    if (old == hwnd) return old;
    // Set before the messages go out, so handlers already see the new focus. The check before
    // WM_SETFOCUS covers a WM_KILLFOCUS handler that moves the focus again.
    in.focus = hwnd;
    if (IsWindow(old)) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd && in.focus == hwnd) SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() { return input().focus; }

HWND SetCapture(HWND hwnd) {
    Input& in = input();
    HWND old = in.capture;
    // An invalid or null handle leaves the capture as it was; ReleaseCapture is the way to clear
    // it.
    if (IsWindow(hwnd)) in.capture = hwnd;
    return old;
}

void ReleaseCapture() { input().capture = nullptr; }
HWND GetCapture() { return input().capture; }

BOOL GetCursorPos(LPPOINT pt) {
    if (!pt) return FALSE;
    *pt = input().cursor;
    return TRUE;
}

void SetCursorPos(int x, int y) { input().cursor = POINT{x, y}; }

void WinPostKey(UINT vk, BOOL down) { win::user::PostKey(vk, down, -1); }

void win::user::PostKey(UINT vk, BOOL down, int character) {
    Input& in = input();
    BYTE& s = in.keys[vk & 0xFF];
    if (down) {
        // Auto-repeat must not flip the toggle: a first press gives 0x81, repeats keep it, the
        // release leaves 0x01, and the next press gives 0x80.
        if (!(s & 0x80)) s ^= 1;  // toggled on each press
        s |= 0x80;
    } else {
        s &= ~0x80;
    }
    bool alt = (in.keys[VK_MENU] & 0x80) && vk != VK_MENU;
    bool sys = alt || vk == VK_F10;
    UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // Bit 0 is a repeat count of 1, bit 29 says Alt is down, and bits 30 and 31 mark a release. 3u
    // makes the value unsigned, so bit 31 doesn't spread into the upper half, where
    // TranslateMessage looks for a character.
    LPARAM lp = 1 | (alt ? (1 << 29) : 0) | (down ? 0 : (3u << 30));
    if (down && character >= 0) lp |= static_cast<LPARAM>(static_cast<uint64_t>(character + 1) << 32);
    // Without a focus window the active window gets the key, so menu keys still reach it.
    HWND target = in.focus ? in.focus : GetActiveWindow();
    PostMessage(target, msg, vk, lp);
}

void WinPostMouse(HWND hwnd, UINT msg, int x, int y) {
    Input& in = input();
    POINT p{x, y};
    ClientToScreen(hwnd, &p);
    in.cursor = p;
    auto press = [&](int vk, bool down) { in.keys[vk] = down ? (in.keys[vk] | 0x80) : (in.keys[vk] & ~0x80); };
    switch (msg) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: press(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: press(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: press(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: press(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: press(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: press(VK_MBUTTON, false); break;
    }
    // Captured input goes to the capture window in its own client coordinates: a point at screen x
    // 105 becomes -95 for a window whose client area starts at 200.
    HWND target = in.capture ? in.capture : hwnd;
    if (!in.capture && IsWindow(target))  // the window under the pointer picks the cursor
        SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, static_cast<WORD>(msg)));
    POINT c = p;
    ScreenToClient(target, &c);
    // Built after the button state was updated, so WM_LBUTTONDOWN carries MK_LBUTTON and
    // WM_LBUTTONUP doesn't.
    WPARAM keys = 0;
    if (in.keys[VK_LBUTTON] & 0x80) keys |= MK_LBUTTON;
    if (in.keys[VK_RBUTTON] & 0x80) keys |= MK_RBUTTON;
    if (in.keys[VK_MBUTTON] & 0x80) keys |= MK_MBUTTON;
    if (in.keys[VK_SHIFT] & 0x80) keys |= MK_SHIFT;
    if (in.keys[VK_CONTROL] & 0x80) keys |= MK_CONTROL;
    PostMessage(target, msg, keys, MAKELPARAM(static_cast<WORD>(c.x), static_cast<WORD>(c.y)));
}
