/*
 * Builds a compound document in memory from a flat list of nodes. Streams are first split by size
 * between the mini stream and regular sectors; the mini FAT and directory follow, and the FAT and
 * DIFAT are sized last because they must also account for their own sectors. While chains are
 * being added, the sector list and the FAT grow together, so a sector's number is also its FAT
 * index. The header is filled once all positions are known, and the result carries the sector
 * numbers along with the bytes.
 */
#include "cfbwriter.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace testcfb {

namespace {
constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
}

// `b` must already hold four bytes from `o`; nothing here grows it.
void put32(Bytes& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
}
// Each byte is widened before its shift, so a top byte of 0x80 or more never lands in the sign bit
// of an int.
uint32_t get32(const Bytes& b, size_t o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
static void put16(Bytes& b, size_t o, uint16_t v) {
    b[o] = uint8_t(v);
    b[o + 1] = uint8_t(v >> 8);
}

Layout write(const std::vector<Node>& nodes, const Options& opt) {
    // E is the number of four-byte FAT entries in a sector: 128 for 512-byte sectors.
    const uint32_t S = 1u << opt.sectorShift, M = 1u << opt.miniShift, E = S / 4;
    const size_t n = nodes.size();
    // Mini stream: small streams, each padded to whole mini sectors.
    Bytes mini;
    // An empty stream is never given a sector, so it keeps kEnd as its start.
    std::vector<uint32_t> start(n, kEnd);
    std::vector<uint32_t> miniFat;
    for (size_t i = 0; i < n; ++i) {
        const Node& nd = nodes[i];
        if (nd.type != 2 || nd.data.empty() || nd.data.size() >= opt.miniCutoff) continue;
        // With 64-byte mini sectors, a 100-byte stream gets count 2: the mini stream grows by 128
        // bytes, and if first is 0 the mini FAT gains 1, then kEnd.
        uint32_t first = uint32_t(mini.size() / M), count = uint32_t((nd.data.size() + M - 1) / M);
        start[i] = first;
        mini.insert(mini.end(), nd.data.begin(), nd.data.end());
        mini.resize(size_t(first + count) * M, 0);
        for (uint32_t k = 0; k < count; ++k) miniFat.push_back(k + 1 < count ? first + k + 1 : kEnd);
    }
    // Regular sectors: big streams first, then the mini stream, mini FAT and directory.
    std::vector<uint32_t> fat;
    std::vector<Bytes> sectors;
    // Appends the data as consecutive sectors, the last one zero-padded, and links them in the
    // FAT. Empty data adds nothing and answers kEnd.
    auto chain = [&](const uint8_t* data, size_t size) -> uint32_t {
        if (size == 0) return kEnd;
        uint32_t first = uint32_t(sectors.size()), count = uint32_t((size + S - 1) / S);
        for (uint32_t k = 0; k < count; ++k) {
            Bytes s(S, 0);
            size_t take = std::min<size_t>(S, size - size_t(k) * S);
            std::memcpy(s.data(), data + size_t(k) * S, take);
            sectors.push_back(std::move(s));
            fat.push_back(k + 1 < count ? first + k + 1 : kEnd);
        }
        return first;
    };
    for (size_t i = 0; i < n; ++i)
        if (nodes[i].type == 2 && nodes[i].data.size() >= opt.miniCutoff)
            start[i] = chain(nodes[i].data.data(), nodes[i].data.size());
    uint32_t miniStart = chain(mini.data(), mini.size());
    Bytes miniFatBytes(miniFat.size() * 4);
    for (size_t k = 0; k < miniFat.size(); ++k) put32(miniFatBytes, 4 * k, miniFat[k]);
    // Padding with 0xFF makes the unused entries read as kFree; zeros would look like links to
    // mini sector 0.
    if (!miniFatBytes.empty()) miniFatBytes.resize((miniFatBytes.size() + S - 1) / S * S, 0xFF);
    uint32_t miniFatStart = chain(miniFatBytes.data(), miniFatBytes.size());
    uint32_t miniFatCount = uint32_t(miniFatBytes.size() / S);

    // Directory: entry 0 the root, then the nodes in order; siblings as a balanced tree.
    Layout out;
    out.entryOfNode.resize(n);
    for (size_t i = 0; i < n; ++i) out.entryOfNode[i] = uint32_t(i + 1);
    const size_t entries = n + 1;
    Bytes dir((entries * 128 + S - 1) / S * S, 0);
    std::vector<uint32_t> left(entries, kFree), right(entries, kFree), child(entries, kFree);
    auto key = [&](size_t node) { return nodes[node].name; };
    // The middle of the sorted range becomes the subtree's root, which keeps the tree balanced; an
    // empty range gives kFree. Three children put the second on top, with the first and third
    // beside it.
    std::function<uint32_t(std::vector<size_t>&, size_t, size_t)> tree = [&](std::vector<size_t>& v, size_t lo,
                                                                            size_t hi) -> uint32_t {
        if (lo >= hi) return kFree;
        size_t mid = (lo + hi) / 2;
        uint32_t e = uint32_t(v[mid] + 1);
        left[e] = tree(v, lo, mid);
        right[e] = tree(v, mid + 1, hi);
        return e;
    };
    // Parent -1 is the root, so `parent + 1` is the directory entry whose child link is set.
    for (int parent = -1; parent < int(n); ++parent) {
        std::vector<size_t> kids;
        for (size_t i = 0; i < n; ++i)
            if (nodes[i].parent == parent) kids.push_back(i);
        // Shorter names sort first and equal lengths compare by bytes, so "Z" comes before "AA".
        std::sort(kids.begin(), kids.end(), [&](size_t a, size_t b) {
            const std::string &x = key(a), &y = key(b);
            if (x.size() != y.size()) return x.size() < y.size();
            return x < y;
        });
        child[parent + 1] = tree(kids, 0, kids.size());
    }
    auto entry = [&](size_t e, const std::string& name, int type, const uint8_t* cls, uint32_t st, uint32_t size) {
        size_t o = e * 128;
        for (size_t k = 0; k < name.size() && k < 31; ++k) dir[o + 2 * k] = uint8_t(name[k]);
        // The length is in bytes and counts the two-byte terminator: "Root Entry" gives 2 * (10 +
        // 1) = 22. Names are cut to 31 characters to leave room for it.
        put16(dir, o + 64, uint16_t(2 * (std::min<size_t>(name.size(), 31) + 1)));
        dir[o + 66] = uint8_t(type);
        dir[o + 67] = 1;
        put32(dir, o + 68, left[e]);
        put32(dir, o + 72, right[e]);
        put32(dir, o + 76, child[e]);
        std::memcpy(&dir[o + 80], cls, 16);
        put32(dir, o + 116, st);
        put32(dir, o + 120, size);
    };
    // The root entry's start and size locate the mini stream.
    entry(0, "Root Entry", 5, opt.rootClassId, miniStart, uint32_t(mini.size()));
    for (size_t i = 0; i < n; ++i)
        entry(i + 1, nodes[i].name, nodes[i].type, nodes[i].classId, nodes[i].type == 2 ? start[i] : 0,
              nodes[i].type == 2 ? uint32_t(nodes[i].data.size()) : 0);
    // Spare entries filling the last directory sector need explicit kFree links, as zero would
    // point at the root entry.
    for (size_t e = entries; e < dir.size() / 128; ++e) {
        put32(dir, e * 128 + 68, kFree);
        put32(dir, e * 128 + 72, kFree);
        put32(dir, e * 128 + 76, kFree);
    }
    uint32_t dirStart = chain(dir.data(), dir.size());

    // FAT and DIFAT sectors follow; their count depends on themselves.
    uint32_t data = uint32_t(sectors.size()), fatCount = 0, difCount = 0;
    // Repeats until the counts cover their own sectors. With E = 128 and 128 data sectors, the
    // first pass asks for one FAT sector, the second sees 129 sectors and asks for two, and the
    // third confirms two.
    for (;;) {
        uint32_t total = data + fatCount + difCount;
        uint32_t needFat = (total + E - 1) / E;
        // The header lists 109 FAT sectors; each DIFAT sector lists E - 1 more, its last slot
        // being the link to the next.
        uint32_t needDif = needFat > 109 ? (needFat - 109 + E - 2) / (E - 1) : 0;
        if (needFat == fatCount && needDif == difCount) break;
        fatCount = needFat;
        difCount = needDif;
    }
    // These entries must follow the order in which the sectors are written below: data, FAT,
    // DIFAT.
    for (uint32_t k = 0; k < fatCount; ++k) fat.push_back(kFatSect);
    for (uint32_t k = 0; k < difCount; ++k) fat.push_back(kDifSect);
    fat.resize(size_t(fatCount) * E, kFree);

    // The header fills one whole sector, so sector k starts at byte (k + 1) * S.
    Bytes file(S, 0);
    static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(file.data(), sig, 8);
    put16(file, 24, 0x3E);
    put16(file, 26, opt.sectorShift == 12 ? 4 : 3);
    file[28] = 0xFE;
    file[29] = 0xFF;
    put16(file, 30, uint16_t(opt.sectorShift));
    put16(file, 32, uint16_t(opt.miniShift));
    put32(file, 44, fatCount);
    put32(file, 48, dirStart);
    put32(file, 56, opt.miniCutoff);
    put32(file, 60, miniFatCount ? miniFatStart : kEnd);
    put32(file, 64, miniFatCount);
    put32(file, 68, difCount ? data + fatCount : kEnd);
    put32(file, 72, difCount);
    for (uint32_t k = 0; k < 109; ++k) put32(file, 76 + 4 * k, k < fatCount ? data + k : kFree);
    if (S > 512) file.resize(S, 0);
    for (auto& s : sectors) file.insert(file.end(), s.begin(), s.end());
    for (uint32_t k = 0; k < fatCount; ++k) {
        Bytes s(S);
        for (uint32_t j = 0; j < E; ++j) put32(s, 4 * j, fat[size_t(k) * E + j]);
        file.insert(file.end(), s.begin(), s.end());
    }
    for (uint32_t d = 0; d < difCount; ++d) {
        Bytes s(S, 0xFF);
        for (uint32_t j = 0; j < E - 1; ++j) {
            // With E = 128, DIFAT sector 0 covers FAT sectors 109 to 235 and sector 1 starts at
            // 236. Slots past the last FAT sector stay 0xFF, that is kFree.
            uint32_t k = 109 + d * (E - 1) + j;
            if (k < fatCount) put32(s, 4 * j, data + k);
        }
        put32(s, S - 4, d + 1 < difCount ? data + fatCount + d + 1 : kEnd);
        file.insert(file.end(), s.begin(), s.end());
    }
    out.bytes = std::move(file);
    out.fatSectors = fatCount;
    out.difatSectors = difCount;
    out.firstDirSector = dirStart;
    out.firstMiniFatSector = miniFatStart;
    return out;
}

}  // namespace testcfb
