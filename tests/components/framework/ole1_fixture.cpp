/*
 * Adds scripted OLE 1 servers to the instance sandbox. The constructor fills the registration
 * database, installs a host that records codes and supplies a dispatch service, and then replaces
 * the session of the base class with one that reads those servers. Tests look at the recorded
 * codes and dispatches, and the destructor releases objects they left alive.
 */
#include "ole1_fixture.h"

#include <cstring>

#include "win/windows.h"

namespace fwtest {

namespace {
// The dispatch service is a plain function without a context argument, so it finds its box here.
// One box can be in use at a time.
Ole1Box* g_box = nullptr;

LONG dispatchService(VLONG) {
    ++g_box->dispatches;
    return g_box->dispatch ? g_box->dispatch() : 1;
}

void setKey(const char* path, const char* value) {
    RegSetValue(HKEY_CLASSES_ROOT, path, REG_SZ, value, static_cast<DWORD>(strlen(value)));
}
}  // namespace

Ole1Box::Ole1Box() {
    g_box = this;
    Ole1ResetServers();
    setKey("Paint", "Paint Picture");
    setKey("Paint\\protocol\\StdFileEditing\\server", "pbrush.exe");
    setKey("Sound", "Sound Recording");  // no server for editing
    setKey(".jpeg", "Paint");            // five characters: passed over
    setKey(".pnt", "Paint");
    setKey(".snd", "Sound");
    setKey("Sketch", "Sketch Drawing");
    setKey("Sketch\\protocol\\StdFileEditing\\server", "sketch.exe");
    // The value differs in case from the key "Sketch" and must still find it.
    setKey(".skt", "sketch");
    SetHostScript([this](VLONG, SHORT code, VLONG p1, VLONG p2) -> VLONG {
        if (code == VHC_GETSERVICES) {
            const WORD* ids = reinterpret_cast<const WORD*>(p1);
            auto* slots = reinterpret_cast<FARPROC*>(p2);
            for (int k = 0; ids && ids[k]; ++k)
                if (ids[k] == VSV_DISPATCH) slots[k] = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&dispatchService));
            return 1;
        }
        codes.push_back(code);
        return 1;
    });
    // The base class opened its session before the keys and the host script existed.
    VELKREALDESTROYSESSION(s);
    s = VELKREALCREATESESSION(&HostProc, "QVVelk", cachePath.c_str(), VSF_REGISTRY | VSF_OLE1SERVERS);
}

Ole1Box::~Ole1Box() {
    VELKREALDESTROYSESSION(s);
    // The base destructor destroys s too, so it must not find this session there again.
    s = nullptr;
    for (LPOLEOBJECT o : Ole1LiveObjects()) OleRelease(o);
    Ole1ResetServers();
    g_box = nullptr;
}

LPOLEOBJECT Ole1Box::OnlyObject() {
    std::vector<LPOLEOBJECT> all = Ole1LiveObjects();
    return all.size() == 1 ? all[0] : nullptr;
}

std::vector<uint8_t> SolidDib(uint8_t b, uint8_t g, uint8_t r) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = 2;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 24;
    // DIB rows are padded to 4 bytes: two pixels take 6 bytes, so a row takes 8 and both rows 16.
    std::vector<uint8_t> out(sizeof h + 16, 0);
    memcpy(out.data(), &h, sizeof h);
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 2; ++x) {
            out[sizeof h + row * 8 + x * 3] = b;
            out[sizeof h + row * 8 + x * 3 + 1] = g;
            out[sizeof h + row * 8 + x * 3 + 2] = r;
        }
    return out;
}

}  // namespace fwtest
