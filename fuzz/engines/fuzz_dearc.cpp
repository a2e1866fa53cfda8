// Outside bytes that reach the archive engine: an archive chunk as the filter's fields make
// it. The first two bytes give the member count, the rest is the chunk (zero-padded to
// 4096 bytes). Every member's fields are read, shown as text, compared in each order, made
// into clipboard lines and checked as extraction targets.
#include <cstdint>
#include <cstring>
#include <vector>

#include "members.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    WORD count = WORD(data[0] | data[1] << 8);
    std::vector<BYTE> chunk(4096, 0);
    std::memcpy(chunk.data(), data + 2, std::min<size_t>(size - 2, chunk.size()));
    std::vector<arc::Member> members;
    arc::readChunk(chunk.data(), chunk.size(), count, 0, members);
    VWINTL intl{'.', ',', '/', ':', "$", "AM", "PM", 0, WORD(count % 3)};
    std::vector<const arc::Member*> all;
    for (const auto& m : members) {
        all.push_back(&m);
        arc::dateText(m.date, intl);
        arc::timeText(m.time, intl);
        arc::methodText(m.method);
        std::vector<std::string> parts;
        arc::splitPath(m.path, parts);
        arc::plainName(m.name);
    }
    for (DWORD order = 1; order <= 4; ++order) {
        std::vector<DWORD> numbers;
        arc::sortMembers(members, order, numbers);
    }
    DWORD block = 0;
    arc::clipText(all, intl, &block);
    return 0;
}
