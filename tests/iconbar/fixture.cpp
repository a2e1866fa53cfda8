/*
 * Sets up one throwaway world per test: a host window, a manager, and a temporary directory that
 * stands for drive C:. SetUp builds these and puts the fixture in current_, through which the
 * static Notify callback finds the answers a test has set and the list it records into. Tests
 * change position_, cellSize_ or dock_ before the call that makes the manager ask. TearDown
 * deletes the manager first and compares memory block counts, so an object left behind shows up in
 * the test that left it. The free functions build bitmap and set files byte by byte and flatten
 * linked lists for comparison.
 */
#include "fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "dialogs.h"
#include "resources.h"
#include "texts.h"

// The test program carries the library's string table and resources, so the dialogs and
// bitmaps load from it as from the DLL.
namespace {
// Variables of one source file are initialised from top to bottom, so the table has to stand above
// the module record that copies its items and count, and the registrar below both.
const vimbo::ResourceTable kTestResources = vimbo::Resources();
const WinModuleDef kTestModule = {"VIMBOTST", nullptr, 0, vimbo::kStrings, std::size(vimbo::kStrings),
                                  kTestResources.items, kTestResources.count, nullptr, nullptr};
::win::detail::ModuleRegistrar kTestRegistrar(&kTestModule, &kTestModule);
}  // namespace

namespace vimbo::test {

// The notify callback is static and gets no object pointer, so the running fixture is found here.
// That allows one live fixture at a time.
VimboTest* VimboTest::current_ = nullptr;

namespace {
LRESULT hostProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// SetUp runs for each test but window classes last for the whole process, so later calls return at
// once.
void registerOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    WNDCLASS wc{};
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    wc.lpszClassName = "VimboTestHost";
    RegisterClass(&wc);
    RegisterBarClass(GetModuleHandle(nullptr));
    RegisterManagerClass(GetModuleHandle(nullptr));
    RegisterDialogClass(GetModuleHandle(nullptr));
}
}  // namespace

// The note is taken before the answer is given, so codes without an answer of their own are
// recorded too and then get 0.
LRESULT VimboTest::Notify(HWND, HWND, LPARAM bar, WORD code, LPARAM p1, LPARAM p2) {
    VimboTest* t = current_;
    t->notes_.push_back({ICONBAR_BARID(bar), code, t->manager_ ? t->manager_->catalogue->current : nullptr});
    switch (code) {
    case ICBN_GETBARPOS: return t->position_;
    case ICBN_GETCELLSIZE: return t->cellSize_;
    case ICBN_GETICONSIZE: return t->iconSize_;
    case ICBN_SETICONSIZE: t->sizesSet_.push_back(static_cast<int>(p1)); return 1;
    case ICBN_GETDOCKRECT: {
        RECT* r = reinterpret_cast<RECT*>(p2);
        // An empty dock_ stands for the whole client area, so a test sets a rectangle just when it
        // wants a smaller docking space.
        if (IsRectEmpty(&t->dock_)) GetClientRect(t->host_, r);
        else *r = t->dock_;
        return 0;
    }
    case ICBN_HITTEST: return p1;
    default: return 0;
    }
}

// The order matters: the directory and its drive mapping exist before the manager does, and the
// notes are cleared last, because SetCellSize already asks the host for a size.
void VimboTest::SetUp() {
    registerOnce();
    current_ = this;
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vimbo-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    mkdir((dir_ + "/icons").c_str(), 0755);
    setenv("DOSDRIVE_C", dir_.c_str(), 1);
    host_ = CreateWindow("VimboTestHost", "host", WS_OVERLAPPED | WS_VISIBLE, 20, 20, 400, 300, nullptr, nullptr,
                         GetModuleHandle(nullptr), nullptr);
    ASSERT_TRUE(host_);
    // Counted after the host window exists and before the manager does, so the difference in
    // TearDown belongs to the manager.
    blocks_ = WinLiveMemoryBlocks();
    manager_ = WindowBarManager::Make(nullptr, host_);
    ASSERT_TRUE(manager_);
    manager_->host.notify = Notify;
    // With cellSize_ at 0, code 2 gives cells of 24 x 24 and separators of 8, the sizes the slot
    // tests count on.
    manager_->catalogue->SetCellSize(2);
    notes_.clear();
}

void VimboTest::TearDown() {
    delete manager_;
    manager_ = nullptr;
    EXPECT_EQ(WinLiveMemoryBlocks(), blocks_);  // the manager took every object with it
    if (host_) DestroyWindow(host_);
    Pump();
    // Cleared after the pump, since a message still in the queue may lead to Notify, which reads
    // current_ without a null check.
    current_ = nullptr;
    std::string cmd = "rm -rf '" + dir_ + "'";
    // dir_ is still empty when SetUp stopped at mkdtemp, and then there is nothing to remove.
    if (!dir_.empty()) (void)system(cmd.c_str());
}

std::vector<WORD> VimboTest::Codes() const {
    std::vector<WORD> out;
    for (const Note& n : notes_) out.push_back(n.code);
    return out;
}

int VimboTest::Count(WORD code) const {
    int n = 0;
    for (const Note& note : notes_) n += note.code == code;
    return n;
}

std::string VimboTest::Library(bool second) {
    const char* bin = getenv("PELLORA_BIN");
    return std::string(bin ? bin : ".") + (second ? "/VIMBOSM2.DLL" : "/VIMBOSMP.DLL");
}

bool VimboTest::LoadSample(bool second, WORD table) {
    return manager_->catalogue->LoadLibrary(Library(second).c_str(), table);
}

// position_ is set first because CreateBar asks for it through Notify. An id missing from the
// catalogue is skipped, so the bar can end up with fewer slots than ids.
IconBar* VimboTest::MakeBar(int position, const std::vector<WORD>& commands) {
    position_ = position;
    IconBar* bar = manager_->CreateBar(host_);
    if (!bar) return nullptr;
    for (WORD c : commands) {
        IconItem* icon = manager_->catalogue->FindBuiltin(nullptr, c);
        if (icon) bar->Append(BarSlot::Make(bar, icon));
    }
    bar->Place();
    bar->Show();
    Pump();
    return bar;
}

void VimboTest::Pump() {
    MSG msg;
    // The limit ends the loop even if a window keeps producing messages, for example by not
    // validating its paint area.
    for (int i = 0; i < 10000 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&msg);
}

void VimboTest::WriteFile(const std::string& rest, const std::vector<BYTE>& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file when
    // the caller goes on.
    std::ofstream(OnC(rest), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
}

std::vector<BYTE> VimboTest::ReadFile(const std::string& rest) const {
    // A file that does not open reads as an empty vector, so a missing file shows as size 0.
    std::ifstream in(OnC(rest), std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

std::string VimboTest::PictureDir() const {
    std::string d = "vimbo_pictures";
    mkdir(d.c_str(), 0755);
    return d;
}

std::vector<BYTE> MakeDib(int bits, int width, int height, DWORD clrUsed) {
    // An explicit clrUsed wins, 24 bits has no table, and the rest get the full one: 4 bits gives
    // 16.
    DWORD colours = clrUsed ? clrUsed : bits == 24 ? 0 : 1u << bits;
    // Rows are padded to 4 bytes: 24 pixels of 4 bits are 96 bits, (96 + 31) / 32 = 3 words, 12
    // bytes.
    DWORD row = (static_cast<DWORD>(width) * bits + 31) / 32 * 4;
    std::vector<BYTE> dib(40 + 4 * colours + row * height);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biClrUsed = clrUsed;
    memcpy(dib.data(), &h, 40);
    for (DWORD i = 0; i < colours; ++i) {  // a ramp of greys, colour 1 red
        BYTE v = static_cast<BYTE>(i * 255 / (colours > 1 ? colours - 1 : 1));
        BYTE* e = &dib[40 + 4 * i];
        e[0] = e[1] = e[2] = v;
        if (i == 1) e[0] = e[1] = 0, e[2] = 0xFF;
    }
    for (DWORD i = 40 + 4 * colours; i < dib.size(); ++i) dib[i] = static_cast<BYTE>(bits == 24 ? 0x40 : 0x11 * (i & 1));
    return dib;
}

std::vector<BYTE> MakeBmp(int bits, int width, int height, DWORD clrUsed, bool core) {
    std::vector<BYTE> dib = MakeDib(bits, width, height, clrUsed);
    // Must stay the same formula as in MakeDib, because it is used to find where the table ends
    // and the bits start.
    DWORD colours = clrUsed ? clrUsed : bits == 24 ? 0 : 1u << bits;
    std::vector<BYTE> info;
    if (core) {
        BYTE c[12] = {12, 0, 0, 0, static_cast<BYTE>(width), static_cast<BYTE>(width >> 8), static_cast<BYTE>(height),
                      static_cast<BYTE>(height >> 8), 1, 0, static_cast<BYTE>(bits), 0};
        info.assign(c, c + 12);
        // Core colour entries have three bytes, so the fourth byte of each is dropped.
        for (DWORD i = 0; i < colours; ++i) info.insert(info.end(), &dib[40 + 4 * i], &dib[40 + 4 * i] + 3);
    } else {
        info.assign(dib.begin(), dib.begin() + 40 + 4 * colours);
    }
    info.insert(info.end(), dib.begin() + 40 + 4 * colours, dib.end());
    std::vector<BYTE> out = {'B', 'M'};
    // The offset is the file size without the bits. For 4 bits: 14 + 40 + 64 + 288 = 406, less
    // 288, gives 118.
    DWORD size = static_cast<DWORD>(14 + info.size()), offset = static_cast<DWORD>(14 + info.size() - (dib.size() - 40 - 4 * colours));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(size >> (8 * i)));
    out.insert(out.end(), 4, 0);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(offset >> (8 * i)));
    out.insert(out.end(), info.begin(), info.end());
    return out;
}

std::vector<BYTE> SetFile(const char* description, std::initializer_list<WORD> commands, WORD owner) {
    // "IC2", the owner word, a 16-byte description field, then three bytes a command.
    std::vector<BYTE> out(5 + 16 + 3 * commands.size(), 0);
    out[0] = 'I', out[1] = 'C', out[2] = '2';
    out[3] = static_cast<BYTE>(owner), out[4] = static_cast<BYTE>(owner >> 8);
    // A description of 16 characters fills the field and leaves no terminating zero.
    memcpy(out.data() + 5, description, strnlen(description, 16));
    size_t at = 5 + 16;
    for (WORD c : commands) {
        // The first byte of the record stays 0, so 101 becomes 0, 0x65, 0.
        out[at + 1] = static_cast<BYTE>(c), out[at + 2] = static_cast<BYTE>(c >> 8);
        at += 3;
    }
    return out;
}

std::vector<WORD> SlotIds(const IconBar* bar) {
    std::vector<WORD> out;
    for (BarSlot* s = bar->first; s; s = s->nextInBar)
        out.push_back(s->icon->IsUser() ? 0xFFFF : static_cast<BuiltinIcon*>(s->icon)->commandId);
    return out;
}

std::vector<std::string> Descriptions(const SetList* list) {
    std::vector<std::string> out;
    for (IconSet* s = list->first; s; s = s->next) out.push_back(s->description);
    return out;
}

}  // namespace vimbo::test
