// Checksums, scramble, cipher and key derivation: golden values and round trips.
#include "podb/cipher.h"
#include "podb/crc.h"
#include "podb/index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace podb;

// Runs the checksum, scramble, cipher, key and file name functions on memory alone, without files
// or contexts. Known answers fix an algorithm where they exist. Round trips are backed by byte
// positions or a separate calculation, because an encoder and a decoder that are wrong in the same
// way would still agree. The transform tests prepare a KeySlot first and set its position before
// each call, since the transform works from that position and moves it on.
TEST(Crc, Goldens) {
    EXPECT_EQ(crc16("123456789", 9), 0x29B1);
    // The common CRC-32 gives 0xCBF43926 for these digits, so a library routine cannot simply
    // replace crc32.
    EXPECT_EQ(crc32("123456789", 9), 0x2DFD2D88u);
    BYTE page[512];
    std::mt19937 rng(7);
    for (auto& b : page) b = static_cast<BYTE>(rng());
    // The stamp makes the CRC over all 512 bytes, stamp included, come out at one constant. The
    // loop then flips one bit at a time, also in the last bytes, and restores it before the next
    // round.
    db_page_stamp(page);
    EXPECT_EQ(crc16(page, 512), PAGE_RESIDUE);
    EXPECT_TRUE(db_page_check(page));
    for (int k : {0, 100, 509, 510, 511}) {
        page[k] ^= 1;
        EXPECT_FALSE(db_page_check(page)) << k;
        page[k] ^= 1;
    }
}

TEST(Crc, NameHashFoldsOnlyAsciiLetters) {
    EXPECT_EQ(db_name_hash("john smith"), db_name_hash("JOHN SMITH"));
    EXPECT_EQ(db_name_hash("JOHN SMITH"), crc16("JOHN SMITH", 10));
    // Accented OEM letters, digits and blanks are hashed as they are.
    EXPECT_NE(db_name_hash("\x81"), db_name_hash("\x9A"));
    EXPECT_EQ(db_name_hash("a1 \x81"), crc16("A1 \x81", 4));
}

TEST(Scramble, RoundTripsAndColumnLayout) {
    BYTE page[512], s[512], back[512];
    for (int k = 0; k < 512; ++k) page[k] = static_cast<BYTE>(k * 7 + 3);
    // With 17 columns these lengths give a single full row (17), a partly filled last row (300 is
    // 17 * 17 + 11) and a lone byte (1).
    for (size_t n : {512u, 511u, 300u, 32u, 17u, 1u}) {
        page_scramble(page, s, n);
        page_unscramble(s, back, n);
        EXPECT_EQ(0, std::memcmp(page, back, n)) << n;
    }
    // In place.
    std::memcpy(s, page, 512);
    page_scramble(s, s, 512);
    page_unscramble(s, s, 512);
    EXPECT_EQ(0, std::memcmp(page, s, 512));
    // The scrambled form starts with the first column of the table, top to bottom.
    page_scramble(page, s, 512);
    EXPECT_EQ(s[0], page[SCRAMBLE_COLUMNS[0]]);
    EXPECT_EQ(s[1], page[SCRAMBLE_COLUMNS[0] + 17]);
    int first = SCRAMBLE_COLUMNS[0];
    // This is (512 - first) / 17 rounded up. As 512 is 30 * 17 + 2, columns 0 and 1 hold 31 bytes
    // and the others 30; the next column in the table starts right behind.
    int len0 = (512 - first + 16) / 17;
    EXPECT_EQ(s[len0], page[SCRAMBLE_COLUMNS[1]]);
    bool seen[17] = {};
    // The table has to name each column from 0 to 16; a missing one would leave its bytes out of
    // the scrambled page.
    for (int c : SCRAMBLE_COLUMNS) seen[c] = true;
    for (bool b : seen) EXPECT_TRUE(b);
}

namespace {
// FEAL's own key schedule, to check the block cipher against the published vector.
BYTE rot2(BYTE x) { return static_cast<BYTE>((x << 2) | (x >> 6)); }
// The cast drops the carry before the rotation: 0xFF + 2 becomes 1, which rotates to 4.
BYTE S0(BYTE a, BYTE b) { return rot2(static_cast<BYTE>(a + b)); }
BYTE S1(BYTE a, BYTE b) { return rot2(static_cast<BYTE>(a + b + 1)); }
// The order of the steps is fixed, as u[1] and u[2] feed later ones. u must not overlap b, whose
// bytes are still read after u[1] is written.
void fk(const BYTE* a, const BYTE* b, BYTE* u) {
    BYTE t1 = a[0] ^ a[1], t2 = a[2] ^ a[3];
    u[1] = S1(t1, t2 ^ b[0]);
    u[2] = S0(t2, u[1] ^ b[1]);
    u[0] = S0(a[0], u[1] ^ b[2]);
    u[3] = S1(a[3], u[2] ^ b[3]);
}
void feal_schedule(const BYTE key[8], BYTE K[32]) {
    BYTE A[4], B[4], D[4] = {};
    std::memcpy(A, key, 4);
    std::memcpy(B, key + 4, 4);
    for (int i = 0; i < 8; ++i) {
        BYTE x[4], u[4];
        for (int k = 0; k < 4; ++k) x[k] = B[k] ^ D[k];
        fk(A, x, u);
        // D must take A before A takes B, and A must take B before u replaces it. Each of the 8
        // rounds adds 4 bytes to K, which fills its 32.
        std::memcpy(D, A, 4);
        std::memcpy(A, B, 4);
        std::memcpy(B, u, 4);
        std::memcpy(K + 4 * i, u, 4);
    }
}
}  // namespace

TEST(Feal8, PublishedVector) {
    const BYTE key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    BYTE K[32];
    feal_schedule(key, K);
    // Checking both ends of the schedule first keeps a mistake in the helper above from being
    // blamed on feal8_encipher.
    EXPECT_EQ(K[0], 0xDF);
    EXPECT_EQ(K[1], 0x3B);
    EXPECT_EQ(K[30], 0x0C);
    EXPECT_EQ(K[31], 0xB5);
    BYTE block[8] = {};
    feal8_encipher(block, K);
    const BYTE want[8] = {0xCE, 0xEF, 0x2C, 0x86, 0xF2, 0x49, 0x07, 0x52};
    EXPECT_EQ(0, std::memcmp(block, want, 8));
    feal8_decipher(block, K);
    const BYTE zero[8] = {};
    EXPECT_EQ(0, std::memcmp(block, zero, 8));
}

TEST(Keystream, RestartsPerPageAndDependsOnOffset) {
    KeySlot slot;
    crypt_key_schedule(slot, crypt_default_key());
    EXPECT_EQ(slot.T[0], 0);
    EXPECT_EQ(slot.type, KEY_STREAM);
    BYTE a[512] = {}, b[512] = {}, c[512] = {};
    // XOR onto zeros leaves the bare keystream, so the buffers can be compared directly.
    crypt_keystream_xor(slot, 1024, a, 512);
    crypt_keystream_xor(slot, 1536, b, 512);
    crypt_keystream_xor(slot, 1024, c, 512);
    EXPECT_NE(0, std::memcmp(a, b, 512));
    EXPECT_EQ(0, std::memcmp(a, c, 512));
    // A piece starting inside the page continues the same stream.
    BYTE d[100] = {};
    crypt_keystream_xor(slot, 1024 + 200, d, 100);
    EXPECT_EQ(0, std::memcmp(a + 200, d, 100));
    // Both types round-trip.
    for (BYTE type : {KEY_STREAM, KEY_BLOCK}) {
        slot.type = type;
        BYTE page[512], orig[512];
        for (int k = 0; k < 512; ++k) orig[k] = page[k] = static_cast<BYTE>(k);
        slot.position = 4096;
        crypt_transform(slot, page, 512, true);
        EXPECT_NE(0, std::memcmp(page, orig, 512));
        EXPECT_EQ(slot.position, 4608u);
        // The first call moved the position on to 4608; without this reset the second would
        // decipher with the wrong part of the stream.
        slot.position = 4096;
        crypt_transform(slot, page, 512, false);
        EXPECT_EQ(0, std::memcmp(page, orig, 512));
    }
}

TEST(PasswordKey, EmptyLongAndCase) {
    BYTE out[64], ref[64];
    std::memset(out, 0xAA, 64);
    // An empty password gives 1 and leaves the buffer untouched, so a caller has to look at the
    // result before using it. 0 means that a key was made.
    EXPECT_EQ(crypt_password_key("", out), 1);
    for (BYTE b : out) EXPECT_EQ(b, 0xAA);
    EXPECT_EQ(crypt_password_key("secret", out), 0);
    EXPECT_EQ(crypt_password_key("SECRET", ref), 0);
    EXPECT_EQ(0, std::memcmp(out, ref, 64));
    // Beyond 64 characters only the CRC still sees the rest.
    std::string l1(70, 'A'), l2 = l1;
    l2[69] = 'B';
    BYTE k1[64], k2[64];
    crypt_password_key(l1.c_str(), k1);
    crypt_password_key(l2.c_str(), k2);
    EXPECT_NE(0, std::memcmp(k1, k2, 64));
}

TEST(DefaultKey, TextFormRoundTripsAndRejectsBadText) {
    std::string t = crypt_default_key_text(crypt_default_key());
    EXPECT_EQ(t.size(), 132u);
    EXPECT_EQ(t.substr(0, 4), "0140");
    KeyRecord r;
    ASSERT_TRUE(crypt_default_key_parse(t.c_str(), r));
    EXPECT_EQ(0, std::memcmp(r.bytes, crypt_default_key().bytes, 66));
    // 132 digits stand for 66 bytes. Refused in turn are 65 bytes, a first byte of 3 instead of 1,
    // 67 bytes, and a character that is no hexadecimal digit.
    EXPECT_FALSE(crypt_default_key_parse(t.substr(0, 130).c_str(), r));
    EXPECT_FALSE(crypt_default_key_parse(("0340" + t.substr(4)).c_str(), r));
    EXPECT_FALSE(crypt_default_key_parse((t + "00").c_str(), r));
    EXPECT_FALSE(crypt_default_key_parse(("01x0" + t.substr(4)).c_str(), r));
}

TEST(UserFileName, DecimalThenHexadecimal) {
    EXPECT_EQ(db_user_file_name("", "USR", 42), "USR00042");
    EXPECT_EQ(db_user_file_name("M:\\PO\\", "USR", 99999), "M:\\PO\\USR99999");
    // From 100000 on, the number plus 555360 is written in hexadecimal: 655360 is A0000, and
    // 493214 gives 1048574, FFFFE. The leading letter keeps these names apart from the decimal
    // ones, and the length stays at eight.
    EXPECT_EQ(db_user_file_name("", "USR", 100000), "USRA0000");
    EXPECT_EQ(db_user_file_name("", "USR", 493214), "USRFFFFE");
}

TEST(Feal8, PageTransformEqualsBlockByBlock) {
    KeySlot slot;
    crypt_key_schedule(slot, crypt_default_key());
    slot.type = KEY_BLOCK;
    for (size_t n : {512u, 136u, 20u}) {
        BYTE page[512], ref[512];
        for (int k = 0; k < 512; ++k) page[k] = ref[k] = static_cast<BYTE>(k * 31 + 7);
        slot.position = 2048;
        crypt_transform(slot, page, n, true);
        crypt_keystream_xor(slot, 2048, ref, n);
        // The block type is the keystream followed by FEAL on each whole 8-byte block. Of 20
        // bytes, 16 pass through both and the last 4 through the keystream alone. Deciphering has
        // to undo the two steps in reverse order.
        for (size_t b = 0; b + 8 <= n; b += 8) feal8_encipher(ref + b, slot.T);
        EXPECT_EQ(0, std::memcmp(page, ref, n)) << n;
        slot.position = 2048;
        crypt_transform(slot, page, n, false);
        for (int k = 0; k < static_cast<int>(n); ++k) ASSERT_EQ(page[k], static_cast<BYTE>(k * 31 + 7));
    }
}
