// The library's string table: the DLL carries it, the library code reads it here.
#pragma once

#include "win/windows.h"

namespace vimbo {

inline const WinStringEntry kStrings[] = {
    {1, "qvVimboBar"},
    {2, "vmb"},
    {3, "ini"},
    {4, "bmp"},
    {5, "IC2"},
    {6, "ICN"},
    {8, "prqicn.tbl"},
    {9, "%s already exists. Do you want to overwrite it?"},
    {10, "WARNING"},
    {11, "Floating"},
    {12, "Left"},
    {13, "Top"},
    {14, "Right"},
    {15, "Bottom"},
    {16, "You have not saved the current Vimbo Configuration. Do you want to save it?"},
    {17, "qvManager01"},
    {18, "default.vmb"},
    {19, "'%s' is already used as a description. Please use a different description."},
};

// The text of string `id` ("" when the table has none).
inline const char* Str(UINT id) {
    for (const WinStringEntry& e : kStrings)
        if (e.id == id) return e.text;
    return "";
}

}  // namespace vimbo
