// The on-screen display under Xvfb: a host window shown through SDL2, a click and keys sent
// to the real window with xdotool arriving as messages, and a screenshot of the real window
// equal to WinSaveScreenPNG. Skipped only where SDL2, Xvfb, xdotool or ImageMagick's import
// are not installed (scripts/deps.sh installs them).
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include <gtest/gtest.h>

#include "win/windows.h"

namespace {

// Checks the on-screen display from outside: a private Xvfb server is started, the WIN16 screen is
// shown on it as an SDL window, and xdotool and import act as the person's hands and eyes. Input
// travels from xdotool through the real window into the message queue, which pumpFor empties into
// HostProc; HostProc records what it sees in the globals here, and the tests poll them. A test
// must set DISPLAY before it shows the display, and hide the display before its Xvfb object goes
// away.
std::vector<MSG> g_seen;
bool g_popupShown = false;
bool g_boxShown = false;

LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // WM_INITMENUPOPUP comes before the pop-up is shown, so the look at the screen is put off with
    // a posted message, which is handled once the menu is up and being tracked.
    if (m == WM_INITMENUPOPUP) PostMessage(h, WM_USER, 0, 0);
    // The flag is set before the picture is taken, so later WM_ENTERIDLE messages do not overwrite
    // it.
    if (m == WM_ENTERIDLE && !g_boxShown) {  // a modal box waits for the person
        g_boxShown = true;
        WinSaveScreenPNG("pictures/display_message_box.png");
    }
    if (m == WM_USER) {  // the pop-up is on the screen now
        // #32768 is the system's window class for menus. If there is no such window, FindWindow
        // gives null and the flag stays false.
        g_popupShown = IsWindowVisible(FindWindow("#32768", nullptr));
        WinSaveScreenPNG("pictures/display_menu_open.png");
    }
    if (m == WM_LBUTTONDOWN || m == WM_CHAR || m == WM_KEYDOWN || m == WM_COMMAND) g_seen.push_back(MSG{h, m, w, l, 0, {}});
    return DefWindowProc(h, m, w, l);
}

bool have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Returns what the command printed, without trailing newlines and spaces, so that a window id can
// be pasted into the next command. Reading lasts until the last holder of the pipe closes it; a
// background command must therefore send its output elsewhere, or this call waits for it.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Handles messages for about ms milliseconds, emptying the queue and then sleeping 5 ms in turn.
// TranslateMessage is what makes WM_CHAR out of key presses; without it no typed text would be
// seen. A handler that runs a modal loop can make the call last longer.
void pumpFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Xvfb on a free display number: one is tried after another until a server takes it (its
// socket appears while the server still runs).
struct Xvfb {
    // -1 means there is no child to stop. It must be put back whenever the child has been reaped,
    // since the number may then belong to another process.
    pid_t pid = -1;
    std::string display;
    Xvfb() {
        for (int attempt = 0; attempt < 20 && display.empty(); ++attempt) {
            // Gives 200 to 899, starting from the process id so that test runs side by side tend
            // to start apart. Process 1234 tries 438 first (8638 % 700 = 238), then 451.
            int n = 200 + (getpid() * 7 + attempt * 13) % 700;
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n), name = ":" + std::to_string(n);
            if (access(socket.c_str(), F_OK) == 0) continue;
            pid = fork();
            if (pid == 0) {
                int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
                // Reached only if Xvfb could not be run. _exit ends the child at once, without
                // flushing buffers or running exit handlers copied from the test process.
                _exit(127);
            }
            for (int i = 0; i < 100; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Asked before the socket is looked for: if another server took the number first,
                // its socket exists too, and only our child's exit tells the two cases apart.
                if (waitpid(pid, nullptr, WNOHANG) == pid) {  // that number was taken
                    pid = -1;
                    break;
                }
                if (access(socket.c_str(), F_OK) == 0) {
                    display = name;
                    break;
                }
            }
            // The child still runs but showed no socket within 100 * 50 ms, 5 seconds. It is
            // stopped and reaped before the next number is tried.
            if (display.empty() && pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
    }
    ~Xvfb() {
        // The guard matters: kill with -1 would signal every process the user is allowed to
        // signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Compares two PNG files by colour. differing is left at -1 when a file cannot be read or the
// sizes differ, so that a failed comparison can be told from a count of unequal pixels.
bool samePixels(const char* a, const char* b, int* differing) {
    cairo_surface_t* x = cairo_image_surface_create_from_png(a);
    cairo_surface_t* y = cairo_image_surface_create_from_png(b);
    bool ok = cairo_surface_status(x) == CAIRO_STATUS_SUCCESS && cairo_surface_status(y) == CAIRO_STATUS_SUCCESS &&
              cairo_image_surface_get_width(x) == cairo_image_surface_get_width(y) &&
              cairo_image_surface_get_height(x) == cairo_image_surface_get_height(y);
    *differing = -1;
    if (ok) {
        *differing = 0;
        int w = cairo_image_surface_get_width(x), h = cairo_image_surface_get_height(x);
        for (int r = 0; r < h; ++r) {
            // Rows are found by the stride, which is in bytes and may be larger than four times
            // the width.
            auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(x) + r * cairo_image_surface_get_stride(x));
            auto* py = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(y) + r * cairo_image_surface_get_stride(y));
            // The mask drops the top byte, which holds alpha or nothing in cairo's 32-bit formats,
            // so only red, green and blue count.
            for (int c = 0; c < w; ++c) *differing += (px[c] & 0xFFFFFF) != (py[c] & 0xFFFFFF);
        }
    }
    cairo_surface_destroy(x);
    cairo_surface_destroy(y);
    return ok && *differing == 0;
}

TEST(Display, HostWindowThroughSdlUnderXvfb) {
#ifndef WIN16_HAVE_SDL
    GTEST_SKIP() << "WIN16.DLL was built without SDL2 (scripts/deps.sh installs libsdl2-dev)";
#endif
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
    std::filesystem::create_directories("pictures");
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", x.display.c_str(), 1);
    // Xvfb may take a moment before it takes connections.
    bool shown = false;
    for (int i = 0; i < 30 && !(shown = WinShowDisplay(TRUE)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(WinDisplayShown());

    WNDCLASS wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = HostProc;
    wc.hInstance = GetModuleHandle(nullptr);
    // A class may give a system colour in place of a brush, as its index plus one, so that index 0
    // is not mistaken for no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "DisplayTestHost";
    ASSERT_TRUE(RegisterClass(&wc));
    HMENU bar = CreateMenu(), file = CreatePopupMenu();
    AppendMenu(file, MF_STRING, 501, "&Open...");
    AppendMenu(file, MF_SEPARATOR, 0, nullptr);
    AppendMenu(file, MF_STRING, 502, "E&xit");
    AppendMenu(bar, MF_POPUP, reinterpret_cast<uintptr_t>(file), "&File");
    AppendMenu(bar, MF_STRING, 503, "&Help");
    HWND host = CreateWindow("DisplayTestHost", "Display Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 50, 500, 360, nullptr,
                             bar, GetModuleHandle(nullptr), nullptr);
    CreateWindow("BUTTON", "Push Me", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 20, 100, 28, host, nullptr, nullptr, nullptr);
    HWND list = CreateWindow("LISTBOX", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 20, 60, 140, 80, host, nullptr, nullptr, nullptr);
    for (const char* s : {"Alpha", "Beta", "Gamma"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    // The host itself takes the focus, not the button or the list box, so that typed characters
    // reach HostProc.
    SetFocus(host);
    pumpFor(300);

    std::string id = run("xdotool search --sync --name 'WIN16 Screen' 2>/dev/null | head -1");
    ASSERT_FALSE(id.empty()) << "no SDL window on " << x.display;
    run("xdotool windowmove " + id + " 0 0; xdotool windowfocus --sync " + id + " 2>/dev/null");
    pumpFor(200);
    // A client point clear of both children: the button ends at 120, 48 and the list box at 160,
    // 140. The click therefore goes to the host and not to a control.
    POINT at{300, 250};
    ClientToScreen(host, &at);
    run("xdotool mousemove --window " + id + " " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
    run("xdotool type --delay 30 'Hi'");
    bool click = false;
    std::string typed;
    // Waits up to 100 rounds of 50 ms and stops as soon as both have arrived. Both results are
    // rebuilt from all of g_seen in each round, so no character is counted twice.
    for (int i = 0; i < 100 && !(click && typed == "Hi"); ++i) {
        pumpFor(50);
        click = false;
        typed.clear();
        for (const MSG& m : g_seen) {
            if (m.message == WM_LBUTTONDOWN && m.hwnd == host && LOWORD(m.lParam) == 300 && HIWORD(m.lParam) == 250) click = true;
            if (m.message == WM_CHAR) typed += static_cast<char>(m.wParam);
        }
    }
    EXPECT_TRUE(click) << "the click arrives at its client point";
    EXPECT_EQ(typed, "Hi") << "keys arrive as characters of the layout";

    // The menu bar: a click on "File" opens its pop-up on the screen, a click on its second
    // item chooses it.
    RECT fileItem;
    {
        RECT wr;
        GetWindowRect(host, &wr);
        POINT c{0, 0};
        ClientToScreen(host, &c);
        // The menu bar lies directly above the client area, so its top is one menu height above
        // the client origin. With the host's left edge at 60 the item spans 68 to 90, and the
        // click goes to 79.
        fileItem = RECT{wr.left + 8, c.y - GetSystemMetrics(SM_CYMENU), wr.left + 30, c.y};
    }
    int bx = (fileItem.left + fileItem.right) / 2, by = (fileItem.top + fileItem.bottom) / 2;
    // The second click goes below the bar, past the first item and the separator, to the middle of
    // the next item. With a menu height of 20 and the bar ending at 100, that is 100 + 1 + 20 + 8
    // + 10 = 139.
    std::string clicks = "(sleep 0.4; xdotool mousemove --window " + id + " " + std::to_string(bx) + " " + std::to_string(by) +
                         " click 1; sleep 0.4; xdotool mousemove --window " + id + " " + std::to_string(bx) + " " +
                         std::to_string(fileItem.bottom + 1 + GetSystemMetrics(SM_CYMENU) + 8 + GetSystemMetrics(SM_CYMENU) / 2) +
                         " click 1) >/dev/null 2>&1 &";  // in the background, while the menu is tracked
    // Must be started before pumping: the click on File begins menu tracking inside a dispatched
    // message, and the test gets control back only when the menu is done.
    run(clicks);
    bool chosen = false;
    for (int i = 0; i < 100 && !chosen; ++i) {
        pumpFor(50);
        for (const MSG& m : g_seen) chosen |= m.message == WM_COMMAND && m.wParam == 502;
    }
    EXPECT_TRUE(chosen) << "the pop-up's second command (after a separator) is chosen";
    EXPECT_TRUE(g_popupShown);

    // A message box is a real dialog on the screen: the key N answers No.
    run("(sleep 0.5; xdotool key n) >/dev/null 2>&1 &");
    // MessageBox does not return until it is answered, so the key press was started beforehand
    // with a delay that lets the box open first.
    EXPECT_EQ(MessageBox(host, "Save the changes to the notes?", "Display Host", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_TRUE(g_boxShown);

    // Gives the display time to show the screen without the box, so that the two pictures below
    // are of the same state.
    pumpFor(300);
    std::string stem = testing::TempDir() + "display_" + std::to_string(getpid());
    std::string shot = stem + "_shot.png", saved = stem + "_saved.png";
    EXPECT_TRUE(WinSaveScreenPNG(saved.c_str()));
    run("import -window " + id + " " + shot);
    int differing = -1;
    EXPECT_TRUE(samePixels(shot.c_str(), saved.c_str(), &differing)) << differing << " pixels differ";
    unlink(shot.c_str());
    unlink(saved.c_str());
    // Done while the server still runs, as x is destroyed only at the end of the test.
    WinShowDisplay(FALSE);
    EXPECT_FALSE(WinDisplayShown());
    DestroyWindow(host);
}

// Drawing on a DC of the whole screen reaches the display while the DC is still held, as drag
// feedback must: a block filled and inverted on GetDC(NULL) shows in the real window before
// ReleaseDC.
TEST(Display, ScreenDCDrawingShowsWhileHeld) {
#ifndef WIN16_HAVE_SDL
    GTEST_SKIP() << "WIN16.DLL was built without SDL2 (scripts/deps.sh installs libsdl2-dev)";
#endif
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert"})
        if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", x.display.c_str(), 1);
    bool shown = false;
    for (int i = 0; i < 30 && !(shown = WinShowDisplay(TRUE)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(shown);
    pumpFor(300);
    std::string id = run("xdotool search --sync --name 'WIN16 Screen' 2>/dev/null | head -1");
    ASSERT_FALSE(id.empty()) << "no SDL window on " << x.display;
    run("xdotool windowmove " + id + " 0 0 2>/dev/null");
    pumpFor(200);
    std::string shot = testing::TempDir() + "display_dc_" + std::to_string(getpid()) + ".png";
    // Photographs the real window and returns one pixel as "r,g,b", each from 0 to 255. Error
    // output is included, so a failing convert shows its message in the failed comparison.
    auto pixel = [&](int px, int py) {
        run("import -window " + id + " " + shot);
        return run("convert " + shot + " -crop 1x1+" + std::to_string(px) + "+" + std::to_string(py) +
                   " -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info: 2>&1");
    };
    // Used only in the failure message, to show what was there before the fill; the point 620, 420
    // lies inside the block filled below.
    std::string before = pixel(620, 420);
    HDC dc = GetDC(nullptr);
    ASSERT_TRUE(dc);
    RECT block{600, 400, 680, 460};
    FillRect(dc, &block, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The DC is deliberately not released yet: pumping alone must be enough to bring the drawing
    // to the real window.
    pumpFor(300);
    EXPECT_EQ(pixel(620, 420), "0,0,0") << "before: " << before;
    // Inverting flips every colour bit, so the black just drawn turns from 0,0,0 into 255,255,255.
    InvertRect(dc, &block);  // the tracker's XOR feedback
    pumpFor(300);
    EXPECT_EQ(pixel(620, 420), "255,255,255");
    ReleaseDC(nullptr, dc);
    unlink(shot.c_str());
    WinShowDisplay(FALSE);
}

}  // namespace
