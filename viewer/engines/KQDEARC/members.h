// KQDEARC internals: members read from archive chunks, their field texts, the sort orders,
// the clipboard line, and extraction paths kept inside the chosen directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kq/kqde.h"
#include "kq/kqdearc.h"
#include "kq/vwopt.h"

namespace arc {

// One member as the list, the clipboard, printing and extraction see it.
struct Member {
    DWORD number = 0;  // archive order
    std::string name, path, text, status;
    WORD method = 0, date = 0, time = 0;
    DWORD size = 0;
};

// Reads the members of one archive chunk (4096 bytes; `count` members from slot 0), each
// field bounded by its member's record and the slot table. Members whose record lies
// outside the chunk come out empty.
void readChunk(const BYTE* chunk, size_t chunkSize, WORD count, DWORD firstNumber, std::vector<Member>& out);

// Field texts.
std::string dateText(WORD date, const VWINTL& intl);
std::string timeText(WORD time, const VWINTL& intl);
std::string sizeText(DWORD size);
std::string methodText(WORD method);
std::string backslashed(const std::string& path);
std::string loString(WORD id);

// Sort orders (VWOPT_ARCSORT): 1 archive order, 2 name, 3 size, 4 date and time.
int compare(const Member& a, const Member& b, DWORD order);
// Member numbers in display order: `order` sorted, equal members in archive order.
void sortMembers(const std::vector<Member>& members, DWORD order, std::vector<DWORD>& numbers);

// The member's clipboard line with its CR LF.
std::string clipLine(const Member& m, const VWINTL& intl);
// The lines of the members in turn, each with its further text (cut to 768 characters when
// it is too long for the block); `blockSize` receives the size of the block they fill.
std::string clipText(const std::vector<const Member*>& members, const VWINTL& intl, DWORD* blockSize);

// Extraction targets. A member's path components and name are accepted only when each is
// a plain name: not empty, not "." or "..", no separator, drive colon or control
// character, not a device name, at most 255 bytes.
bool plainName(const std::string& part);
// Splits a '/' (or '\') separated archive path into components; false when any is not plain
// or the path is absolute.
bool splitPath(const std::string& path, std::vector<std::string>& parts);

// Opens (creating as needed, never following a link) the directory `parts` below `root`;
// answers its descriptor or -1 with `failed` naming the part that could not be made.
int openBelow(int root, const std::vector<std::string>& parts, std::string& failed);

// Sets a file's times from a DOS date and time (local time).
void stampFile(int fd, WORD date, WORD time);

}  // namespace arc
