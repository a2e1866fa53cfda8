// Object memory of the icon bar.
//
// Every object of the library comes from ObjAlloc and goes back through ObjFree. A block
// prefers the local heap and falls back to a shareable global block; a tag byte just in
// front of the object says which heap it came from (0 local, 1 global), so release needs
// nothing but the pointer. Objects stay aligned: the tag sits at the end of a 16-byte
// head. Allocation failure answers null, and every constructor of the library then fails.
#pragma once

#include <cstddef>

#include "win/windows.h"

namespace vimbo {

// n bytes (0 counts as 1); null when neither heap has room.
void* ObjAlloc(size_t n);
void ObjFree(void* p);
// The heap tag of a block from ObjAlloc: 0 local, 1 global.
BYTE ObjHeapTag(const void* p);

// Test hook: the next `count` allocations succeed, the one after fails (-1: none fails).
void ObjFailAfter(long count);

// Base of every library object: new answers null instead of throwing.
struct Object {
    static void* operator new(size_t n) noexcept { return ObjAlloc(n); }
    static void operator delete(void* p) noexcept { ObjFree(p); }
};

// Copies at most size - 1 characters of `src` (null as empty) and terminates the field.
void CopyField(char* field, size_t size, const char* src);

}  // namespace vimbo
