// A small writer of compound documents for tests: storages and streams laid out the way
// the format describes (header, FAT with DIFAT beyond 109 sectors, mini stream and mini
// FAT for small streams, directory as a sibling tree per storage).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testcfb {

using Bytes = std::vector<uint8_t>;

struct Node {
    std::string name;
    int type;    // 1 storage, 2 stream
    int parent;  // index of the parent node; -1 for a child of the root
    Bytes data;  // streams only
    uint8_t classId[16] = {};
};

struct Options {
    int sectorShift = 9;
    int miniShift = 6;
    uint32_t miniCutoff = 4096;
    uint8_t rootClassId[16] = {};
};

struct Layout {
    Bytes bytes;
    uint32_t fatSectors = 0;
    uint32_t difatSectors = 0;
    uint32_t firstDirSector = 0;
    uint32_t firstMiniFatSector = 0;
    std::vector<uint32_t> entryOfNode;  // directory entry number of each node
};

Layout write(const std::vector<Node>& nodes, const Options& options = {});

// Little-endian patch helpers for damaging a written file.
void put32(Bytes& b, size_t offset, uint32_t v);
uint32_t get32(const Bytes& b, size_t offset);

}  // namespace testcfb
