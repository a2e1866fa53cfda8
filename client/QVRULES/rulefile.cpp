// Rule files: loading, checking, the older layout, summaries; paths and the rule section.
#include <strings.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core.h"
#include "bytes/le.h"
#include "qvcommon/qvcrc32.h"

namespace qvrules {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

namespace {

// Turns rule files into checked memory images and reads the rule section of the ini file.
// LoadRuleFile reads a whole file and passes it to CheckRuleImage, which proves that the offsets
// and counts inside it stay within the used length; ConvertOldImage and SummaryOf rely on that and
// must get checked images. Conversion moves an older image to the current layout in a new buffer.
// UserPath builds the paths to load, and RuleSection is a snapshot of the section taken when it is
// constructed.
bool isTextCondition(WORD type) {
    switch (type) {
    case 6: case 8: case 9: case 10: case 11: case 12: case 19: return true;
    default: return false;
    }
}

// An array of `count` records of `size` bytes at `at` lies inside `used`.
bool fits(DWORD at, DWORD count, DWORD size, DWORD used) {
    // Testing at first keeps used - at from wrapping below zero, and the 64-bit product cannot
    // overflow for a large count.
    return at <= used && static_cast<uint64_t>(count) * size <= used - at;
}

// Where a checked image's rule block starts, or 0 when it does not fit.
DWORD blockOf(const BYTE* p, DWORD used) {
    // The offset stored at kSB counts from the header record at a, not from the start of the file,
    // so the record must be known to fit before it is read.
    DWORD a = get16(p + kFA);
    if (!fits(a, 1, kSB + 2, used)) return 0;
    DWORD block = a + get16(p + a + kSB);
    return fits(block, 1, kBlockHead, used) ? block : 0;
}

// The block's arrays and text operands lie inside the used length.
bool checkBlock(const BYTE* p, DWORD used, DWORD block, size_t itemSize) {
    // The array offsets count from the block's start. The caller has already made sure that the
    // block head itself fits, which makes these reads valid.
    const BYTE* b = p + block;
    if (!fits(block + get16(b + kBItemsAt), get16(b + kBItems), static_cast<DWORD>(itemSize), used) ||
        !fits(block + get16(b + kBCondsAt), get16(b + kBConds), kCondSize, used) ||
        !fits(block + get16(b + kBActionsAt), get16(b + kBActions), kActionSize, used))
        return false;
    // A text operand must have its ending zero within its own field, or reading it as a string
    // would run on into the next record.
    const BYTE* cond = b + get16(b + kBCondsAt);
    for (WORD i = 0; i < get16(b + kBConds); ++i, cond += kCondSize)
        if (isTextCondition(get16(cond + kCType)) && !memchr(cond + kCOperand, 0, kCOperandSize)) return false;
    return true;
}

}  // namespace

bool RuleImage::Allocate(DWORD length) {
    Free();
    // An empty request still gets a one-byte block, so a null pointer means failure only; length_
    // keeps the true 0.
    handle_ = GlobalAlloc(GHND, length ? length : 1);
    data_ = handle_ ? static_cast<BYTE*>(GlobalLock(handle_)) : nullptr;
    if (!data_) {
        Free();
        return false;
    }
    length_ = length;
    return true;
}

// Clearing the members makes a second call harmless, which Allocate and LoadRuleFile rely on when
// they free before refilling.
void RuleImage::Free() {
    if (handle_) {
        GlobalUnlock(handle_);
        GlobalFree(handle_);
    }
    handle_ = nullptr;
    data_ = nullptr;
    length_ = 0;
}

// length is what was read and used is what the image claims. Bytes after used are allowed and
// ignored, but used may not exceed length.
bool CheckRuleImage(const BYTE* p, DWORD length, bool allowOld) {
    if (length < kFileMinimum) return false;
    DWORD used = get32(p + kFUsed);
    WORD version = get16(p + kFVersion);
    if (used < kFileMinimum || used > length) return false;
    if (version != kVersionCurrent && !(allowOld && version == kVersionOld)) return false;
    // A stored CRC of 0 means that none was recorded, and the comparison is skipped.
    if (DWORD stored = get32(p + kFCrc)) {
        // The CRC covers the first (used & 0xFFFF) bytes with its own field read as 0.
        size_t n = used & 0xFFFF;
        static const BYTE zero[4] = {};
        uint32_t crc = qvcommon::QvCrc32(p, std::min<size_t>(n, kFCrc));
        // The third argument carries the running CRC on, so the pieces count as one stretch. If n
        // ends inside the field, only the bytes before n are fed as zeros: n = kFCrc + 2 feeds
        // two.
        if (n > kFCrc) crc = qvcommon::QvCrc32(zero, std::min<size_t>(n - kFCrc, 4), crc);
        if (n > kFCrc + 4) crc = qvcommon::QvCrc32(p + kFCrc + 4, n - kFCrc - 4, crc);
        if (crc != stored) return false;
    }
    if (version == kVersionOld) {
        // The header record that locates the block lies before it: conversion rewrites the block.
        if (get16(p + kFA) + kSB + 2 > kOldBlockAt || blockOf(p, used) != kOldBlockAt) return false;
        return checkBlock(p, used, kOldBlockAt, kOldItemSize);
    }
    DWORD block = blockOf(p, used);
    return block != 0 && checkBlock(p, used, block, kItemSize);
}

// out ends up either holding a checked image or empty; whatever it held before is gone in both
// cases.
bool LoadRuleFile(const std::string& path, RuleImage& out, bool allowOld) {
    out.Free();
    if (path.empty()) return false;
    HFILE f = _lopen(path.c_str(), READ);
    if (f == HFILE_ERROR) return false;
    // Seeking to the end yields the size, and the second seek goes back for the read. A short read
    // counts as failure.
    LONG length = _llseek(f, 0, 2);
    bool ok = length >= 0 && _llseek(f, 0, 0) == 0 && out.Allocate(static_cast<DWORD>(length)) &&
              _hread(f, out.data(), length) == length;
    _lclose(f);
    if (ok) ok = CheckRuleImage(out.data(), out.length(), allowOld);
    if (!ok) out.Free();
    return ok;
}

// Expects an image that CheckRuleImage accepted as the old version, since offsets and counts are
// used unchecked here. An empty result means that the rule does not fit the current layout.
std::vector<BYTE> ConvertOldImage(const BYTE* p, DWORD length) {
    DWORD used = std::min(get32(p + kFUsed), length);
    const BYTE* oldBlock = p + kOldBlockAt;
    WORD items = get16(oldBlock + kBItems), conds = get16(oldBlock + kBConds), actions = get16(oldBlock + kBActions);
    // The new block is packed as head, items, conditions, actions, each array starting where the
    // one before it ends, whatever order the old block used.
    size_t itemsAt = kBlockHead, condsAt = itemsAt + items * kItemSize, actionsAt = condsAt + conds * kCondSize;
    size_t blockLength = actionsAt + actions * kActionSize;
    if (actionsAt > 0xFFFF || blockLength > 0xFFFF) return {};  // the offsets are WORDs
    std::vector<BYTE> img(kOldBlockAt + blockLength, 0);
    memcpy(img.data(), p, kOldBlockAt);
    put16(img.data() + kFVersion, kVersionCurrent);
    put32(img.data() + kFUsed, static_cast<DWORD>(img.size()));
    BYTE* b = img.data() + kOldBlockAt;
    memcpy(b, oldBlock, kBlockHead);
    put16(b + kBLength, static_cast<WORD>(blockLength));
    put16(b + kBItemsAt, static_cast<WORD>(itemsAt));
    put16(b + kBCondsAt, static_cast<WORD>(condsAt));
    put16(b + kBActionsAt, static_cast<WORD>(actionsAt));
    const BYTE* src = oldBlock + get16(oldBlock + kBItemsAt);
    for (WORD i = 0; i < items; ++i, src += kOldItemSize) {
        BYTE* slot = b + itemsAt + i * kItemSize;
        memcpy(slot, src, kOldItemSize);
        // An item's first WORD holds its record size, so the copied old value has to be replaced.
        // Bytes of the slot beyond the old record stay zero.
        put16(slot, static_cast<WORD>(kItemSize));
    }
    memcpy(b + condsAt, oldBlock + get16(oldBlock + kBCondsAt), conds * kCondSize);
    src = oldBlock + get16(oldBlock + kBActionsAt);
    for (WORD i = 0; i < actions; ++i, src += kActionSize) {
        BYTE* a = b + actionsAt + i * kActionSize;
        memcpy(a, src, kActionSize);
        WORD type = get16(src + kAType);
        // The second text moved to its place in the current layout.
        size_t from = 0, to = 0;
        // For type 6, a five-character text at 37 is written to 133 with its zero at 138, and
        // bytes 37 to 42 are cleared.
        if (type == 6 || type == 8) from = 37, to = 133;
        else if ((type == 7 || type == 14) && get16(src + 4) != 1) from = 39, to = 135;
        if (!from) continue;
        const BYTE* text = src + from;
        // The limit leaves room for the ending zero inside the action record.
        size_t n = strnlen(reinterpret_cast<const char*>(text), kActionSize - to - 1);
        // At most the 96 bytes between the two places are cleared. The text is then copied from
        // src, not from a, so this clearing cannot damage it.
        memset(a + from, 0, std::min(n + 1, to - from));
        memcpy(a + to, text, n);
        a[to + n] = 0;
    }
    (void)used;
    return img;
}

// Needs at least the file head to be present. On false, out has been reset and holds nothing of
// the image.
bool SummaryOf(const BYTE* p, DWORD length, RuleSummaryInfo& out) {
    out = RuleSummaryInfo{};
    DWORD used = std::min(get32(p + kFUsed), length);
    DWORD a = get16(p + kFA), block = blockOf(p, used);
    if (!block || !fits(a, 1, kSKind + 2, used)) return false;
    out.kind = get16(p + a + kSKind);
    out.enable = get16(p + a + kSEnable);
    const char* name = reinterpret_cast<const char*>(p + block + kBName);
    // The name stops at the end of the block head or one short of out.name, whichever comes first.
    size_t n = strnlen(name, std::min<size_t>(kBlockHead - kBName, sizeof out.name - 1));
    memcpy(out.name, name, n);
    return true;
}

std::string UserPath(const char* userDirectory, const std::string& name) {
    // Twelve characters is the length of a full 8.3 name. Together with the next test this keeps
    // the result directly inside the user's directory; an empty result means there is no usable
    // path.
    if (!userDirectory || !*userDirectory || name.empty() || name.size() > 12) return {};
    if (name == "." || name == ".." || name.find_first_of("\\/:") != std::string::npos) return {};
    std::string p = userDirectory;
    if (p.back() != '\\' && p.back() != '/') p += '\\';
    return p + name;
}

// ---- The rule section -------------------------------------------------------------------------

namespace {
// The carriage return counts as a blank because the ini file is read in binary mode, which leaves
// it at the end of each line.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}
std::string unquote(const std::string& v) {
    // The size test keeps a lone quote from serving as both opening and closing mark.
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
    return v;
}
}  // namespace

RuleSection::RuleSection(const char* iniFile) {
    // Without a file the section stays empty, and lookups give their fallbacks.
    if (!iniFile || !*iniFile) return;
    OFSTRUCT ofs{};
    std::string name = iniFile;
    if (name.find_first_of("\\/:") == std::string::npos) {  // a bare name lies in the Windows directory
        char dir[260];
        GetWindowsDirectory(dir, sizeof dir);
        name = std::string(dir) + "\\" + name;
    }
    // OF_PARSE only fills in the full path in ofs; the file itself is opened by the stream below.
    if (OpenFile(name.c_str(), &ofs, OF_PARSE) == HFILE_ERROR) return;
    std::ifstream in(ofs.szPathName, std::ios::binary);
    std::string line;
    bool inSection = false, seen = false;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // For "[qv:Rule]" the bracket is at 8, so 7 characters from position 1 are taken.
            // Without a closing bracket the rest of the line is the name.
            std::string s = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            if (inSection) seen = true;  // only the first section of the name counts
            inSection = !seen && strcasecmp(s.c_str(), kRuleSection) == 0;
            continue;
        }
        size_t eq = t.find('=');
        if (!inSection || eq == std::string::npos) continue;
        std::string key = lower(trim(t.substr(0, eq)));
        // try_emplace keeps the first value when a key is repeated.
        if (!key.empty()) values_.try_emplace(key, Value{unquote(trim(t.substr(eq + 1)))});
    }
}

bool RuleSection::Has(const char* key) const { return values_.count(lower(key)) != 0; }

std::string RuleSection::String(const char* key, const char* fallback) const {
    auto it = values_.find(lower(key));
    return it == values_.end() ? std::string(fallback) : it->second.text;
}

// The fallback is for a missing key only: a present key without leading digits gives 0, and
// "12abc" gives 12. A negative number wraps, so "-5" becomes 4294967291.
UINT RuleSection::Int(const char* key, int fallback) const {
    if (!Has(key)) return static_cast<UINT>(fallback);
    std::string v = String(key);
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        if (n < 0x100000000ll) n = n * 10 + (v[i] - '0');
    return static_cast<UINT>(negative ? -n : n);
}

}  // namespace qvrules
