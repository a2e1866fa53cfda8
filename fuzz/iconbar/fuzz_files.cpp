// Any bytes as a user bitmap file and as a catalogue file: the bitmap is decoded, read from
// its file and rendered into a cell; the catalogue's records are read into a catalogue
// whose bitmap directory holds the bitmap. Every step must end in a result, never a fault,
// a hang or a leak.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bmp.h"
#include "icons.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/vimbofuzz.XXXXXX";
        std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
        setenv("DOSDRIVE_C", d.c_str(), 1);
        return d;
    }();
    auto put = [&](const std::string& name) {
        FILE* f = fopen((dir + "/" + name).c_str(), "wb");
        if (!f) return false;
        fwrite(data, 1, size, f);
        fclose(f);
        return true;
    };
    std::vector<BYTE> packed;
    if (vimbo::DecodeBmp(data, size, &packed)) {
        if (HBITMAP bm = vimbo::RenderCell(packed, 24, 24)) DeleteObject(bm);
    }
    if (!put("f.bmp") || !put("cat.dat")) return 0;
    if (HBITMAP bm = vimbo::ReadUserBitmap("c:\\f.bmp", 40, 40)) DeleteObject(bm);

    vimbo::IconCatalogue* cat = vimbo::IconCatalogue::Make(nullptr);
    vimbo::CopyField(cat->bitmapDir, sizeof cat->bitmapDir, "c:");
    vimbo::VimboFile file("c:\\cat.dat");
    if (file.OpenRead() && file.Seek(6)) cat->ReadCatalogue(file);
    file.Close();
    for (vimbo::IconItem* i = cat->first; i; i = i->next)
        if (i->Bitmap()) i->DropBitmap();
    cat->WriteCatalogue("c:\\out.dat");
    delete cat;
    unlink((dir + "/f.bmp").c_str());
    unlink((dir + "/cat.dat").c_str());
    unlink((dir + "/out.dat").c_str());
    return 0;
}
