#include "podb/cipher.h"

#include "podb/crc.h"

#include <array>
#include <cstring>

namespace podb {

// ---- Fixed values of the format ----------------------------------------------------------
const BYTE SCRAMBLE_COLUMNS[17] = {6, 3, 7, 8, 15, 11, 1, 14, 9, 10, 13, 0, 16, 12, 4, 5, 2};
const WORD PAGE_MULTIPLIER = 0x6F4B;

namespace {

constexpr int SEED_POS_A = 11;  // key bytes whose product seeds the schedule's generator
constexpr int SEED_POS_B = 42;

constexpr BYTE BUILTIN_KEY[KEY_BYTES] = {
    246, 230, 150, 217, 191, 80,  11,  169, 158, 130, 174, 156, 19,  173, 6,   13,
    40,  199, 83,  254, 249, 87,  90,  227, 151, 194, 203, 86,  139, 20,  80,  241,
    98,  99,  40,  70,  31,  181, 159, 198, 10,  169, 23,  31,  54,  208, 25,  110,
    183, 57,  22,  185, 179, 69,  191, 42,  127, 189, 95,  241, 10,  91,  221, 223};

constexpr BYTE DERIVATION_MASK[KEY_BYTES] = {
    151, 234, 195, 152, 20,  35,  184, 69,  254, 31,  3,   117, 249, 92,  144, 185,
    151, 54,  125, 96,  5,   249, 54,  237, 243, 199, 166, 121, 33,  251, 73,  152,
    33,  154, 100, 240, 128, 27,  10,  72,  144, 203, 115, 176, 37,  184, 251, 241,
    68,  33,  6,   9,   245, 201, 66,  75,  144, 108, 63,  9,   165, 163, 175, 201};

KeyRecord builtin_record() {
    KeyRecord r;
    r.bytes[0] = KEY_STREAM;
    r.bytes[1] = KEY_BYTES;
    std::memcpy(r.bytes + 2, BUILTIN_KEY, KEY_BYTES);
    return r;
}
KeyRecord g_default = builtin_record();

// Offsets of a full page in scrambled order.
struct ScrambleTable {
    std::array<uint16_t, 512> order{};
    ScrambleTable() {
        int k = 0;
        for (int c : SCRAMBLE_COLUMNS)
            for (int off = c; off < 512; off += 17) order[k++] = static_cast<uint16_t>(off);
    }
};
const ScrambleTable g_scramble;

inline int down(int i) { return i == 1 ? 89 : i - 1; }

inline BYTE rot2(BYTE x) { return static_cast<BYTE>((x << 2) | (x >> 6)); }
inline BYTE s0(BYTE x, BYTE y) { return rot2(static_cast<BYTE>(x + y)); }
inline BYTE s1(BYTE x, BYTE y) { return rot2(static_cast<BYTE>(x + y + 1)); }

// FEAL f-function on a 4-byte half with a 2-byte subkey.
inline void feal_f(const BYTE* a, const BYTE* y, BYTE* u) {
    BYTE t1 = static_cast<BYTE>(a[0] ^ a[1] ^ y[0]);
    BYTE t2 = static_cast<BYTE>(a[2] ^ a[3] ^ y[1]);
    u[1] = s1(t1, t2);
    u[2] = s0(t2, u[1]);
    u[0] = s0(a[0], u[1]);
    u[3] = s1(a[3], u[2]);
}

inline void xor4(BYTE* d, const BYTE* s) {
    d[0] ^= s[0];
    d[1] ^= s[1];
    d[2] ^= s[2];
    d[3] ^= s[3];
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

KeyRecord KeySlot::as_record() const {
    KeyRecord r;
    r.bytes[0] = type;
    r.bytes[1] = length;
    std::memcpy(r.bytes + 2, T, KEY_BYTES);
    return r;
}

void page_scramble(const void* src, void* dst, size_t count) {
    if (count > 512) count = 512;
    BYTE tmp[512];
    auto* s = static_cast<const BYTE*>(src);
    if (count == 512) {
        for (int k = 0; k < 512; ++k) tmp[k] = s[g_scramble.order[k]];
    } else {
        size_t k = 0;
        for (int c : SCRAMBLE_COLUMNS)
            for (size_t off = static_cast<size_t>(c); off < count; off += 17) tmp[k++] = s[off];
    }
    std::memcpy(dst, tmp, count);
}

void page_unscramble(const void* src, void* dst, size_t count) {
    if (count > 512) count = 512;
    BYTE tmp[512];
    auto* s = static_cast<const BYTE*>(src);
    if (count == 512) {
        for (int k = 0; k < 512; ++k) tmp[g_scramble.order[k]] = s[k];
    } else {
        size_t k = 0;
        for (int c : SCRAMBLE_COLUMNS)
            for (size_t off = static_cast<size_t>(c); off < count; off += 17) tmp[off] = s[k++];
    }
    std::memcpy(dst, tmp, count);
}

void crypt_key_schedule(KeySlot& slot, const KeyRecord& rec) {
    slot.type = rec.bytes[0];
    slot.length = rec.bytes[1];
    const BYTE* key = rec.key();
    BYTE* T = slot.T;
    T[0] = 0;
    uint32_t state = static_cast<uint32_t>(key[SEED_POS_A]) * key[SEED_POS_B];
    for (int i = 89; i >= 1; --i) {
        state = state * 1103515245u + 12345u;
        T[i] = static_cast<BYTE>(state >> 24);
    }
    for (int i = 1; i <= 64; ++i) T[i] ^= key[i - 1];
    for (int i = 1; i <= 64; ++i) T[i + 25] ^= key[i - 1];
    int i = 89, j = 38;
    for (int n = 0; n < 7921; ++n) {
        T[i] = static_cast<BYTE>(T[i] + T[j] + 1);
        i = down(i);
        j = down(j);
    }
}

void crypt_keystream_xor(const KeySlot& slot, DWORD offset, BYTE* data, size_t n) {
    WORD p = static_cast<WORD>(offset / 512);
    WORD h = static_cast<WORD>(offset >> 16);
    WORD c = static_cast<WORD>(1 - p * PAGE_MULTIPLIER);
    BYTE W[KEY_TABLE];
    BYTE lo = static_cast<BYTE>(c), hi = static_cast<BYTE>(c >> 8);
    for (int k = 0; k < KEY_TABLE; k += 2) {
        W[k] = slot.T[k] ^ lo;
        W[k + 1] = slot.T[k + 1] ^ hi;
    }
    int i = (static_cast<WORD>(c ^ h) % 89) + 1;
    int j = i + 38;
    if (j > 89) j -= 89;
    BYTE S[256];
    BYTE v = 0;
    for (int k = 0; k < 256; ++k) {
        W[i] = static_cast<BYTE>(W[i] + W[j]);
        S[k] = v = W[i];
        i = down(i);
        j = down(j);
    }
    size_t skip = offset % 512;
    for (size_t k = 0; k < skip + n; ++k) {
        BYTE b = S[v];
        W[i] = static_cast<BYTE>(W[i] + W[j]);
        S[v] = W[i];
        if (k >= skip) data[k - skip] ^= b;
        v = b;
        i = down(i);
        j = down(j);
    }
}

void feal8_encipher(BYTE* block, const BYTE* K) {
    BYTE L[4], R[4], u[4];
    std::memcpy(L, block, 4);
    std::memcpy(R, block + 4, 4);
    xor4(L, K + 16);  // K8, K9
    xor4(R, K + 20);  // K10, K11
    xor4(R, L);
    for (int r = 0; r < 8; ++r) {
        feal_f(R, K + 2 * r, u);
        xor4(L, u);
        BYTE t[4];
        std::memcpy(t, L, 4);
        std::memcpy(L, R, 4);
        std::memcpy(R, t, 4);
    }
    // After the rounds the halves are output swapped: (R8, L8).
    xor4(L, R);
    xor4(R, K + 24);  // K12, K13
    xor4(L, K + 28);  // K14, K15
    std::memcpy(block, R, 4);
    std::memcpy(block + 4, L, 4);
}

void feal8_decipher(BYTE* block, const BYTE* K) {
    BYTE L[4], R[4], u[4];
    std::memcpy(R, block, 4);
    std::memcpy(L, block + 4, 4);
    xor4(R, K + 24);
    xor4(L, K + 28);
    xor4(L, R);
    for (int r = 7; r >= 0; --r) {
        // Undo one round: (L, R) came from (R ^ f(L), L).
        BYTE t[4];
        std::memcpy(t, R, 4);
        std::memcpy(R, L, 4);
        std::memcpy(L, t, 4);
        feal_f(R, K + 2 * r, u);
        xor4(L, u);
    }
    xor4(R, L);
    xor4(L, K + 16);
    xor4(R, K + 20);
    std::memcpy(block, L, 4);
    std::memcpy(block + 4, R, 4);
}

void crypt_transform(KeySlot& slot, BYTE* data, size_t n, bool writing) {
    if (n > 512) n = 512;
    DWORD pos = slot.position;
    slot.position += static_cast<DWORD>(n);
    if (slot.type == KEY_STREAM) {
        crypt_keystream_xor(slot, pos, data, n);
    } else if (slot.type == KEY_BLOCK) {
        if (writing) {
            crypt_keystream_xor(slot, pos, data, n);
            for (size_t b = 0; b + 8 <= n; b += 8) feal8_encipher(data + b, slot.T);
        } else {
            for (size_t b = 0; b + 8 <= n; b += 8) feal8_decipher(data + b, slot.T);
            crypt_keystream_xor(slot, pos, data, n);
        }
    }
}

int crypt_password_key(const char* text, BYTE out[KEY_BYTES]) {
    std::string t(text ? text : "");
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (t.empty()) return 1;
    uint32_t r = crc32(t.data(), t.size());
    size_t L = t.size() > 64 ? 64 : t.size();
    std::memcpy(out, DERIVATION_MASK, KEY_BYTES);
    for (size_t k = 0; k < L; ++k) out[k] ^= static_cast<BYTE>(t[k]);
    auto first = static_cast<uint8_t>(t[0]);
    for (int g = 0; g < 64; g += 4)
        for (int k = 0; k < 4; ++k) {
            r = crc32_step(r + static_cast<uint32_t>(g), first);
            out[g + k] ^= static_cast<BYTE>(r >> (8 * k));
        }
    return 0;
}

const KeyRecord& crypt_default_key() { return g_default; }
void crypt_default_key_set(const KeyRecord& rec) { g_default = rec; }
void crypt_default_key_reset() { g_default = builtin_record(); }

bool crypt_default_key_parse(const char* text, KeyRecord& rec) {
    KeyRecord r;
    int n = 0, hiNib = -1;
    for (const char* p = text; p && *p; ++p) {
        if (*p == ' ' || *p == '\t') continue;
        int v = hexval(*p);
        if (v < 0 || n >= KEY_RECORD_SIZE) return false;
        if (hiNib < 0) {
            hiNib = v;
        } else {
            r.bytes[n++] = static_cast<BYTE>(hiNib << 4 | v);
            hiNib = -1;
        }
    }
    if (n != KEY_RECORD_SIZE || hiNib >= 0) return false;
    if ((r.bytes[0] != KEY_STREAM && r.bytes[0] != KEY_BLOCK) || r.bytes[1] != KEY_BYTES) return false;
    rec = r;
    return true;
}

std::string crypt_default_key_text(const KeyRecord& rec) {
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    for (BYTE b : rec.bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

}  // namespace podb
