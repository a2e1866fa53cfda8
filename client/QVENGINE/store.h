// The post office on disk: reading it when a session opens, writing the directory back.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvengine/qvengine.h"

namespace qvengine {

struct Entry {
    DWORD id = 0;
    WORD flags = 0;
    WORD location = 0;
    std::string name, comments, address;
};

struct Item {
    WORD type = 0;
    std::string name, sender;
    std::string textPath, faxPath;  // empty when the item has none
};

struct PostOffice {
    std::string directory;  // without a trailing '/'
    std::string name;
    size_t capacity = 65000;
    std::map<DWORD, Entry> entries;                  // by id
    std::unordered_map<std::string, DWORD> byName;   // lower-case name -> id
    DWORD nextId = 1;
    bool dirty = false;
};

std::string LowerName(const std::string& s);
// A text value the directory file can hold: no TAB, CR or LF, shorter than `size`.
bool StorableText(LPCSTR s, size_t size);

// Reads POSTOFF.INI and DIRECTRY.TAB; false (and `po` unusable) when either is missing or
// a line of the directory is damaged.
bool LoadPostOffice(const std::string& directory, PostOffice& po);
// Writes DIRECTRY.TAB through a temporary file and one rename; false when it failed (the
// old file stays).
bool SavePostOffice(PostOffice& po);
// The items of folder (a, b) in order; empty when the folder is missing.
std::vector<Item> LoadFolder(const PostOffice& po, WORD a, WORD b);
// The whole file, false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);

}  // namespace qvengine
