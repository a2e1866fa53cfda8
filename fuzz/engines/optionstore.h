// A view's options for an engine driven directly: values kept by option id, every write
// reported back to the engine as DEM_OPTIONCHANGE before it returns, as the view window does;
// and the read-ahead routine over the display's chunked file.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "kq/kqchunk.h"
#include "kq/kqde.h"
#include "kq/vwopt.h"

namespace optionstore {

inline std::map<WORD, std::vector<BYTE>>& options() {
    static std::map<WORD, std::vector<BYTE>> o;
    return o;
}
// Bytes of an option's value, as the view's option record holds it.
inline size_t width(WORD id) {
    switch (id) {
        case VWOPT_BMPSCALE: case VWOPT_VECSCALE: return 16;
        case VWOPT_BMPDITHER: case VWOPT_BMPCANDITHER: case VWOPT_BMPFULLSCREEN: case VWOPT_BMPPRINTBORDER: return 2;
        default: return 4;
    }
}
inline void set(WORD id, const void* value) {
    auto& v = options()[id];
    v.assign(16, 0);
    std::memcpy(v.data(), value, width(id));
}
inline void setDword(WORD id, DWORD value) { set(id, &value); }
inline WORD getOption(DEDISPLAY*, DWORD option, DWORD, LPVOID value) {
    auto& v = options()[LOWORD(option)];
    v.resize(16, 0);
    std::memcpy(value, v.data(), width(LOWORD(option)));
    return 1;
}
inline WORD setOption(DEDISPLAY* de, DWORD option, DWORD, LPVOID value) {
    set(LOWORD(option), value);
    de->proc(DEM_OPTIONCHANGE, 0, LPARAM(MAKELONG(LOWORD(option), VWOPT_CLASS)), de);
    return 1;
}
inline void readMeAhead(DEDISPLAY* de) {
    WORD s = 0, first = 0;
    if (!_CHREADAHEAD(de->fa, &s, &first)) de->stopReading = 1;
    else if (s == de->section) de->proc(DEM_MOREDATA, 0, 0, de);
}
// Options of a bitmap view at its defaults: actual size at 1:1; dithering as given.
inline void bitmapDefaults(DWORD sizeMode, DWORD dither) {
    options().clear();
    DWORD one[4] = {1, 1, 1, 1};
    set(VWOPT_BMPSCALE, one);
    setDword(VWOPT_BMPSIZEMODE, sizeMode);
    setDword(VWOPT_BMPCANDITHER, 1);
    setDword(VWOPT_BMPDITHER, dither);
}

}  // namespace optionstore
