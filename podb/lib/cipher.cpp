#include "podb/cipher.h"

#include "podb/crc.h"

#include <algorithm>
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

namespace {

// Tables of the keys scheduled last: a file opened again (a grown file is reopened at every
// unlock) finds its table here instead of running the schedule's 7,921 steps.
struct ScheduledKey {
    bool valid = false;
    KeyRecord rec;
    BYTE T[KEY_TABLE] = {};
};
constexpr int kScheduledKeys = 8;
ScheduledKey g_scheduled[kScheduledKeys];
int g_scheduled_next = 0;

}  // namespace

void crypt_key_schedule(KeySlot& slot, const KeyRecord& rec) {
    slot.type = rec.bytes[0];
    slot.length = rec.bytes[1];
    for (const ScheduledKey& k : g_scheduled)
        if (k.valid && std::memcmp(k.rec.bytes, rec.bytes, KEY_RECORD_SIZE) == 0) {
            std::memcpy(slot.T, k.T, KEY_TABLE);
            return;
        }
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
    ScheduledKey& k = g_scheduled[g_scheduled_next];
    g_scheduled_next = (g_scheduled_next + 1) % kScheduledKeys;
    k.valid = true;
    k.rec = rec;
    std::memcpy(k.T, T, KEY_TABLE);
}

namespace {

// The key stream generator of the page that holds `offset`, from its start: `skip` bytes
// discarded, then n bytes xored into data.
void keystream_run(const BYTE* T, DWORD offset, size_t skip, BYTE* data, size_t n);

// Key streams of whole pages by key table and page, so that a page read again (every lock
// reads its pages afresh) costs no new stream. Direct-mapped; the tag is the whole table.
// 65536 slots: no two pages of the first 32 MB of a file share one, so a pass over a large
// file finds again what it read before. Each file's pages begin at a slot its table picks, so
// files worked on together (a directory, its message store, user files) do not take each
// other's slots page for page. Zero-initialised storage: only slots used take memory.
struct PageStream {
    bool valid = false;
    WORD p = 0, h = 0;
    BYTE T[KEY_TABLE] = {};
    BYTE S[512] = {};
};
constexpr size_t kPageStreams = 65536;
PageStream g_streams[kPageStreams];

}  // namespace

void crypt_keystream_xor(const KeySlot& slot, DWORD offset, BYTE* data, size_t n) {
    size_t in_page = offset % 512;
    if (in_page + n > 512) {  // the stream runs on past the page's 512 bytes
        keystream_run(slot.T, offset, in_page, data, n);
        return;
    }
    WORD p = static_cast<WORD>(offset / 512), h = static_cast<WORD>(offset >> 16);
    uint64_t t8;
    std::memcpy(&t8, slot.T, sizeof t8);
    const size_t file = static_cast<size_t>((t8 * 0x9E3779B97F4A7C15ull) >> 48);
    PageStream& e = g_streams[(static_cast<size_t>(p) * 31u + h + file) % kPageStreams];
    if (!e.valid || e.p != p || e.h != h || std::memcmp(e.T, slot.T, KEY_TABLE) != 0) {
        std::memset(e.S, 0, sizeof e.S);
        keystream_run(slot.T, offset - static_cast<DWORD>(in_page), 0, e.S, 512);
        e.valid = true;
        e.p = p;
        e.h = h;
        std::memcpy(e.T, slot.T, KEY_TABLE);
    }
    for (size_t q = 0; q < n; ++q) data[q] ^= e.S[in_page + q];
}

namespace {

void keystream_run(const BYTE* T, DWORD offset, size_t skip, BYTE* data, size_t n) {
    WORD p = static_cast<WORD>(offset / 512);
    WORD h = static_cast<WORD>(offset >> 16);
    WORD c = static_cast<WORD>(1 - p * PAGE_MULTIPLIER);
    BYTE W[KEY_TABLE];
    BYTE lo = static_cast<BYTE>(c), hi = static_cast<BYTE>(c >> 8);
    for (int k = 0; k < KEY_TABLE; k += 2) {
        W[k] = T[k] ^ lo;
        W[k + 1] = T[k + 1] ^ hi;
    }
    int i = (static_cast<WORD>(c ^ h) % 89) + 1;
    int j = i + 38;
    if (j > 89) j -= 89;
    BYTE S[256];
    // i and j walk down together and wrap from 1 to 89.
    for (int k = 0; k < 256; ++k) {
        W[i] = static_cast<BYTE>(W[i] + W[j]);
        S[k] = W[i];
        if (--i == 0) i = 89;
        if (--j == 0) j = 89;
    }
    BYTE v = S[255];
    // One keystream byte per step; the bytes before `offset` within the page are discarded.
    auto step = [&]() {
        BYTE b = S[v];
        W[i] = static_cast<BYTE>(W[i] + W[j]);
        S[v] = W[i];
        v = b;
        if (--i == 0) i = 89;
        if (--j == 0) j = 89;
        return b;
    };
    for (size_t k = skip; k > 0; --k) step();
    for (size_t q = 0; q < n; ++q) data[q] ^= step();
}

}  // namespace

namespace {

inline uint32_t load32(const BYTE* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store32(BYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The f-function on a half held with its byte 0 in the low bits (the layout of a
// little-endian load), subkey bytes y0, y1.
inline uint32_t feal_fw(uint32_t a, BYTE y0, BYTE y1) {
    auto a0 = static_cast<BYTE>(a), a1 = static_cast<BYTE>(a >> 8), a2 = static_cast<BYTE>(a >> 16),
         a3 = static_cast<BYTE>(a >> 24);
    BYTE u1 = s1(static_cast<BYTE>(a0 ^ a1 ^ y0), static_cast<BYTE>(a2 ^ a3 ^ y1));
    BYTE u2 = s0(static_cast<BYTE>(a2 ^ a3 ^ y1), u1);
    BYTE u0 = s0(a0, u1);
    BYTE u3 = s1(a3, u2);
    return static_cast<uint32_t>(u0) | (static_cast<uint32_t>(u1) << 8) | (static_cast<uint32_t>(u2) << 16) |
           (static_cast<uint32_t>(u3) << 24);
}

// Deciphering runs the same network with the subkeys in reverse: the rounds from K7 down to
// K0, whitening in with K12..K15 and out with K8..K11.
template <bool Encipher>
struct FealKeys {
    static constexpr int in_a = Encipher ? 16 : 24, in_b = Encipher ? 20 : 28;
    static constexpr int out_a = Encipher ? 24 : 16, out_b = Encipher ? 28 : 20;
    static constexpr int round(int r) { return Encipher ? r : 7 - r; }
};

template <bool Encipher>
void feal8_block(BYTE* block, const BYTE* K) {
    using F = FealKeys<Encipher>;
    uint32_t X = load32(block) ^ load32(K + F::in_a);
    uint32_t Y = load32(block + 4) ^ load32(K + F::in_b);
    Y ^= X;
    for (int r = 0; r < 8; ++r) {
        int n = F::round(r);
        uint32_t t = X ^ feal_fw(Y, K[2 * n], K[2 * n + 1]);
        X = Y;
        Y = t;
    }
    // The halves leave swapped, the left one folded into the right.
    X ^= Y;
    store32(block, Y ^ load32(K + F::out_a));
    store32(block + 4, X ^ load32(K + F::out_b));
}

}  // namespace

void feal8_encipher(BYTE* block, const BYTE* K) { feal8_block<true>(block, K); }
void feal8_decipher(BYTE* block, const BYTE* K) { feal8_block<false>(block, K); }

namespace {

// Sixteen blocks at a time in byte-sliced form: vector lane b holds byte k of block b, so
// every step of the rounds runs on sixteen blocks at once.
using V16 = BYTE __attribute__((vector_size(16)));

inline V16 rot2v(V16 x) { return static_cast<V16>((x << 2) | (x >> 6)); }

inline void feal_fv(const V16* a, BYTE y0, BYTE y1, V16* u) {
    V16 t1 = a[0] ^ a[1] ^ y0;
    V16 t2 = a[2] ^ a[3] ^ y1;
    u[1] = rot2v(t1 + t2 + 1);
    u[2] = rot2v(t2 + u[1]);
    u[0] = rot2v(a[0] + u[1]);
    u[3] = rot2v(a[3] + u[2] + 1);
}

template <bool Encipher>
void feal8_group16(BYTE* p, const BYTE* K) {
    using F = FealKeys<Encipher>;
    V16 X[4], Y[4], u[4];
    for (int b = 0; b < 16; ++b)
        for (int k = 0; k < 4; ++k) {
            X[k][b] = p[8 * b + k];
            Y[k][b] = p[8 * b + 4 + k];
        }
    for (int k = 0; k < 4; ++k) {
        X[k] ^= K[F::in_a + k];
        Y[k] ^= K[F::in_b + k];
        Y[k] ^= X[k];
    }
    for (int r = 0; r < 8; ++r) {
        int n = F::round(r);
        feal_fv(Y, K[2 * n], K[2 * n + 1], u);
        for (int k = 0; k < 4; ++k) {
            V16 t = X[k] ^ u[k];
            X[k] = Y[k];
            Y[k] = t;
        }
    }
    for (int k = 0; k < 4; ++k) X[k] ^= Y[k];
    for (int b = 0; b < 16; ++b)
        for (int k = 0; k < 4; ++k) {
            p[8 * b + k] = static_cast<BYTE>(Y[k][b] ^ K[F::out_a + k]);
            p[8 * b + 4 + k] = static_cast<BYTE>(X[k][b] ^ K[F::out_b + k]);
        }
}

template <bool Encipher>
void feal8_blocks(BYTE* data, size_t blocks, const BYTE* K) {
    size_t b = 0;
    for (; b + 16 <= blocks; b += 16) feal8_group16<Encipher>(data + 8 * b, K);
    for (; b < blocks; ++b) feal8_block<Encipher>(data + 8 * b, K);
}

}  // namespace

void crypt_transform(KeySlot& slot, BYTE* data, size_t n, bool writing) {
    if (n > 512) n = 512;
    DWORD pos = slot.position;
    slot.position += static_cast<DWORD>(n);
    if (slot.type == KEY_STREAM) {
        crypt_keystream_xor(slot, pos, data, n);
    } else if (slot.type == KEY_BLOCK) {
        if (writing) {
            crypt_keystream_xor(slot, pos, data, n);
            feal8_blocks<true>(data, n / 8, slot.T);
        } else {
            feal8_blocks<false>(data, n / 8, slot.T);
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
