// DISPLAY.DRV, the on-screen display: the composed screen in a real window through SDL2,
// and the real mouse, keyboard, wheel, resize and close handed to WIN16.DLL as screen input.
// WIN16.DLL loads it the first time a window is to be shown on the screen, so programs that
// never show one never map SDL2.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "display.h"
#include "win/screen.h"
#include "win/windows.h"

namespace {

struct Display {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;  // of the texture
    UINT cursorShown = 1;
    SDL_Cursor* cursors[SDL_NUM_SYSTEM_CURSORS] = {};
};

Display& display() {
    static auto* d = new Display;
    return *d;
}

// SDL key codes to virtual keys. Letters and digits are their upper-case characters.
UINT virtualKey(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<UINT>('A' + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<UINT>('0' + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<UINT>(VK_F1 + (k - SDLK_F1));
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return static_cast<UINT>(VK_NUMPAD0 + 1 + (k - SDLK_KP_1));
    struct Pair {
        SDL_Keycode sdl;
        UINT vk;
    };
    static const Pair kKeys[] = {
        {SDLK_BACKSPACE, VK_BACK}, {SDLK_TAB, VK_TAB}, {SDLK_RETURN, VK_RETURN}, {SDLK_KP_ENTER, VK_RETURN},
        {SDLK_ESCAPE, VK_ESCAPE}, {SDLK_SPACE, VK_SPACE}, {SDLK_PAGEUP, VK_PRIOR}, {SDLK_PAGEDOWN, VK_NEXT},
        {SDLK_END, VK_END}, {SDLK_HOME, VK_HOME}, {SDLK_LEFT, VK_LEFT}, {SDLK_UP, VK_UP}, {SDLK_RIGHT, VK_RIGHT},
        {SDLK_DOWN, VK_DOWN}, {SDLK_INSERT, VK_INSERT}, {SDLK_DELETE, VK_DELETE}, {SDLK_LSHIFT, VK_SHIFT},
        {SDLK_RSHIFT, VK_SHIFT}, {SDLK_LCTRL, VK_CONTROL}, {SDLK_RCTRL, VK_CONTROL}, {SDLK_LALT, VK_MENU},
        {SDLK_RALT, VK_MENU}, {SDLK_CAPSLOCK, VK_CAPITAL}, {SDLK_NUMLOCKCLEAR, VK_NUMLOCK},
        {SDLK_SCROLLLOCK, VK_SCROLL}, {SDLK_PAUSE, VK_PAUSE}, {SDLK_PRINTSCREEN, VK_SNAPSHOT}, {SDLK_KP_0, VK_NUMPAD0},
        {SDLK_KP_MULTIPLY, VK_MULTIPLY}, {SDLK_KP_PLUS, VK_ADD}, {SDLK_KP_MINUS, VK_SUBTRACT},
        {SDLK_KP_PERIOD, VK_DECIMAL}, {SDLK_KP_DIVIDE, VK_DIVIDE},
        // The punctuation keys of a US board (the OEM keys); their characters come from the layout.
        {SDLK_SEMICOLON, 0xBA}, {SDLK_EQUALS, 0xBB}, {SDLK_COMMA, 0xBC}, {SDLK_MINUS, 0xBD}, {SDLK_PERIOD, 0xBE},
        {SDLK_SLASH, 0xBF}, {SDLK_BACKQUOTE, 0xC0}, {SDLK_LEFTBRACKET, 0xDB}, {SDLK_BACKSLASH, 0xDC},
        {SDLK_RIGHTBRACKET, 0xDD}, {SDLK_QUOTE, 0xDE},
    };
    for (const Pair& p : kKeys)
        if (p.sdl == k) return p.vk;
    return 0;
}

// The virtual key of a physical key whose code the layout made a character outside the
// table (é, ß, ...): by its place on the board.
UINT virtualKeyOf(const SDL_Keysym& ks) {
    if (UINT vk = virtualKey(ks.sym)) return vk;
    SDL_Scancode sc = ks.scancode;
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return static_cast<UINT>('A' + (sc - SDL_SCANCODE_A));
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return static_cast<UINT>('1' + (sc - SDL_SCANCODE_1));
    if (sc == SDL_SCANCODE_0) return '0';
    return sc == SDL_SCANCODE_UNKNOWN ? 0 : 0xDF;  // another OEM key
}

// UTF-8 text to one Windows-1252 character, or -1.
int ansiOf(const char* utf8) {
    auto* p = reinterpret_cast<const unsigned char*>(utf8);
    uint32_t cp;
    if (p[0] < 0x80) cp = p[0];
    else if ((p[0] & 0xE0) == 0xC0 && p[1]) cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    else if ((p[0] & 0xF0) == 0xE0 && p[1] && p[2]) cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    else return -1;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    static const uint16_t k80[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                     0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
                                     0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    for (int i = 0; i < 32; ++i)
        if (k80[i] == cp) return 0x80 + i;
    return -1;
}

UINT buttonMessage(Uint8 button, bool down) {
    UINT msg = button == SDL_BUTTON_RIGHT ? WM_RBUTTONDOWN : button == SDL_BUTTON_MIDDLE ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
    return down ? msg : msg + 1;
}

// The pointer takes the shape of the cursor in force (the system cursors; a module's own
// cursor shows as the arrow).
void showCursor() {
    Display& d = display();
    UINT c = WinCursorShape();
    if (c == d.cursorShown) return;
    d.cursorShown = c;
    SDL_SystemCursor shape = SDL_SYSTEM_CURSOR_ARROW;
    switch (c) {
    case 32513: shape = SDL_SYSTEM_CURSOR_IBEAM; break;
    case 32514: shape = SDL_SYSTEM_CURSOR_WAIT; break;
    case 32515: shape = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
    case 32640: shape = SDL_SYSTEM_CURSOR_SIZEALL; break;
    case 32642: shape = SDL_SYSTEM_CURSOR_SIZENWSE; break;
    case 32643: shape = SDL_SYSTEM_CURSOR_SIZENESW; break;
    case 32644: shape = SDL_SYSTEM_CURSOR_SIZEWE; break;
    case 32645: shape = SDL_SYSTEM_CURSOR_SIZENS; break;
    }
    if (!d.cursors[shape]) d.cursors[shape] = SDL_CreateSystemCursor(shape);
    if (d.cursors[shape]) SDL_SetCursor(d.cursors[shape]);
    SDL_ShowCursor(SDL_ENABLE);
}

// The texture always has the screen's size: the screen follows the window's size, one
// screen pixel to one window pixel.
bool fitTexture(int w, int h) {
    Display& d = display();
    if (d.texture && d.width == w && d.height == h) return true;
    if (d.texture) SDL_DestroyTexture(d.texture);
    d.texture = SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    d.width = w;
    d.height = h;
    return d.texture != nullptr;
}

void present(bool force) {
    Display& d = display();
    showCursor();
    if (!WinScreenTakeChanged() && !force) return;
    WinScreenPixels px = WinScreenPixelData();
    if (!px.data || !fitTexture(px.width, px.height)) return;
    SDL_UpdateTexture(d.texture, nullptr, px.data, px.stride);
    SDL_RenderClear(d.renderer);
    SDL_RenderCopy(d.renderer, d.texture, nullptr, nullptr);
    SDL_RenderPresent(d.renderer);
}

}  // namespace

void drv::DisplayClose() {
    Display& d = display();
    if (!d.window) return;
    if (d.texture) SDL_DestroyTexture(d.texture);
    SDL_DestroyRenderer(d.renderer);
    SDL_DestroyWindow(d.window);
    for (SDL_Cursor*& c : d.cursors)
        if (c) SDL_FreeCursor(c), c = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    d = Display{};
}

BOOL drv::DisplayOpen(int w, int h) {
    Display& d = display();
    if (d.window) return TRUE;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return FALSE;
    d.window = SDL_CreateWindow("WIN16 Screen", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_RESIZABLE);
    if (d.window) d.renderer = SDL_CreateRenderer(d.window, -1, SDL_RENDERER_SOFTWARE);
    if (!d.renderer || !fitTexture(w, h)) {
        if (d.renderer) SDL_DestroyRenderer(d.renderer);
        if (d.window) SDL_DestroyWindow(d.window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        d = Display{};
        return FALSE;
    }
    SDL_StartTextInput();
    present(true);
    return TRUE;
}

void drv::DisplayPump() {
    Display& d = display();
    if (!d.window) return;
    bool exposed = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: WinScreenClose(); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) WinScreenResize(e.window.data1, e.window.data2);
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) exposed = true;
            break;
        case SDL_MOUSEMOTION: WinScreenMouse(WM_MOUSEMOVE, e.motion.x, e.motion.y); break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: WinScreenMouse(buttonMessage(e.button.button, e.type == SDL_MOUSEBUTTONDOWN), e.button.x, e.button.y); break;
        case SDL_MOUSEWHEEL: {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            WinScreenWheel(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y, x, y);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            UINT vk = virtualKeyOf(e.key.keysym);
            if (!vk) break;
            if (e.type == SDL_KEYUP) {
                WinScreenKey(vk, FALSE, -1);
                break;
            }
            // The character this key gives in the real layout is the SDL_TEXTINPUT right after
            // it: it goes with the key, for TranslateMessage. A printing key without one gives
            // its character later (a dead key's composition) or none; Ctrl and Alt combinations
            // and the editing keys keep Windows' own translation.
            SDL_Event next;
            if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT) {
                SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
                WinScreenKey(vk, TRUE, ansiOf(next.text.text));
                break;
            }
            bool printing = (vk >= '0' && vk <= 'Z') || vk == VK_SPACE || vk >= 0xBA || (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE);
            bool combined = (SDL_GetModState() & (KMOD_CTRL | KMOD_ALT)) != 0;
            WinScreenKey(vk, TRUE, printing && !combined ? WIN_NO_CHARACTER : -1);
            break;
        }
        case SDL_TEXTINPUT: {
            // Text without a key press of its own (a composed character): straight to the focus.
            int ch = ansiOf(e.text.text);
            HWND f = GetFocus() ? GetFocus() : GetActiveWindow();
            if (ch >= 0 && f) PostMessage(f, WM_CHAR, static_cast<WPARAM>(ch), 1);
            break;
        }
        }
    }
    present(exposed);
}
