// Plays a metafile onto a small compatible bitmap, as the harnesses of GDI's readers do.
#pragma once

#include "win/gdi.h"

inline void playOnSmallBitmap(HMETAFILE mf, int w, int h) {
    static HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bm);
    PlayMetaFile(mem, mf);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bm);
}
