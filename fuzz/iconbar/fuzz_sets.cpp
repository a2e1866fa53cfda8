// Any bytes as a set file: its header is read, its records are loaded into a bar of a
// catalogue with the sample icons' ids unknown, and the bar's slots written back; the same
// bytes are decoded as the body of both forms. Every step must end in a result, never a
// fault, a hang or a leak.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "manager.h"
#include "sets.h"

namespace {
HANDLE hostAlloc(LONG n) { return GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(n ? n : 1)); }
void* hostLock(HANDLE h) { return GlobalLock(h); }
void hostUnlock(HANDLE h) { GlobalUnlock(h); }
void hostFree(HANDLE h) { GlobalFree(h); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/vimbosets.XXXXXX";
        std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
        setenv("DOSDRIVE_C", d.c_str(), 1);
        return d;
    }();
    FILE* f = fopen((dir + "/s.vmb").c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    vimbo::WindowBarManager* m = vimbo::WindowBarManager::Make(nullptr, nullptr);
    if (!m) return 0;
    m->host.alloc = hostAlloc;
    m->host.lock = hostLock;
    m->host.unlock = hostUnlock;
    m->host.free = hostFree;
    vimbo::CopyField(m->catalogue->bitmapDir, vimbo::kPathField, "c:");
    for (WORD id : {0, 1, 2, 101})
        if (auto* b = vimbo::BuiltinIcon::Make(m->catalogue, nullptr, 1, id)) m->catalogue->InsertBuiltin(b);
    m->setList = vimbo::SetList::Make(m, 0);
    vimbo::IconBar* bar = vimbo::IconBar::Make(m, nullptr, 0);
    if (bar && m->setList) {
        bar->options |= vimbo::kOptNoAutosave;
        m->setList->SetDirectory("c:");
        if (vimbo::IconSet* s = m->setList->first) {
            vimbo::GiveSet(bar, s);
            s->MarkModified();
            s->Save(bar, false);
        }
        bar->RemoveAll();
        vimbo::DecodeVmbRecords(*bar, data, size);
        (void)vimbo::SetFileBytes(0, "x", *bar);
        bar->RemoveAll();
        vimbo::DecodeIcnRecords(*bar, data, size);
    }
    delete bar;
    delete m;
    unlink((dir + "/s.vmb").c_str());
    return 0;
}
