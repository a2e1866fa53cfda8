// Character tables: the image of each byte of a file's character set in the Windows set.
#include <cstring>

#include "chartable.h"
#include "kq/sortn.h"
#include "win/keyboard.h"

namespace {

// Images of Macintosh bytes 128-255 (1 = unprintable).
const BYTE kMac[128] = {
    196, 197, 199, 201, 209, 214, 220, 225, 224, 226, 228, 227, 229, 231, 233, 232,
    234, 235, 237, 236, 238, 239, 241, 243, 242, 244, 246, 245, 250, 249, 251, 252,
    134, 176, 162, 163, 167, 149, 182, 223, 174, 169, 153, 180, 168, 1,   198, 216,
    1,   177, 1,   1,   165, 181, 1,   1,   1,   1,   1,   170, 186, 1,   230, 248,
    191, 161, 172, 1,   131, 1,   1,   171, 187, 133, 1,   192, 195, 213, 140, 156,
    150, 151, 34,  34,  39,  39,  247, 1,   255, 159, 47,  164, 139, 155, 1,   1,
    135, 149, 130, 132, 137, 194, 202, 193, 203, 200, 205, 206, 207, 204, 211, 212,
    1,   210, 218, 219, 217, 185, 136, 152, 175, 1,   1,   176, 184, 1,   1,   1,
};

// Images of EBCDIC bytes 64-255 (bytes 0-63 are unprintable).
const BYTE kEbcdic[192] = {
    32,  32,  226, 228, 224, 225, 227, 229, 231, 241, 91,  46,  60,  40,  43,  33,
    38,  233, 234, 235, 232, 237, 238, 239, 236, 223, 93,  36,  42,  41,  59,  94,
    45,  47,  194, 196, 192, 193, 195, 197, 199, 209, 124, 44,  37,  95,  62,  63,
    248, 201, 202, 203, 200, 205, 206, 207, 204, 96,  58,  35,  64,  39,  61,  34,
    216, 97,  98,  99,  100, 101, 102, 103, 104, 105, 171, 187, 240, 253, 254, 177,
    176, 106, 107, 108, 109, 110, 111, 112, 113, 114, 170, 186, 230, 184, 198, 164,
    181, 126, 115, 116, 117, 118, 119, 120, 121, 122, 161, 191, 208, 221, 254, 174,
    162, 163, 165, 1,   1,   167, 182, 188, 189, 190, 172, 124, 175, 168, 180, 61,
    123, 65,  66,  67,  68,  69,  70,  71,  72,  73,  45,  244, 246, 242, 243, 245,
    125, 74,  75,  76,  77,  78,  79,  80,  81,  82,  1,   251, 252, 249, 250, 255,
    92,  32,  83,  84,  85,  86,  87,  88,  89,  90,  178, 212, 214, 210, 211, 213,
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  179, 219, 220, 217, 218, 1,
};

}  // namespace

// The table must have room for 256 bytes, whichever set is asked for.
void CHBaseCharTable(WORD charSet, BYTE* table) {
    // Starting from identity means each case writes only what differs, and the ANSI and identity
    // sets need nothing more.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<BYTE>(i);
    switch (charSet) {
        case SOCHARSET_MAC:
            // Control bytes, tab and line ends included, become 1, while 32 to 126 keep their
            // identity; byte 128 takes kMac[0], which is 196.
            for (int i = 0; i < 32; ++i) table[i] = 1;
            table[127] = 1;
            std::memcpy(table + 128, kMac, 128);
            break;
        case SOCHARSET_ANSI:
        case SOCHARSET_IDENTITY:
            break;
        case SOCHARSET_EBCDIC:
            // The two steps cover all 256 entries, so nothing of the identity remains; byte 193
            // takes kEbcdic[129], which is 65, the letter A.
            std::memset(table, 1, 64);
            std::memcpy(table + 64, kEbcdic, 192);
            break;
        // Any other value is treated as the system's OEM set. The length is passed explicitly, so
        // the zero at the front of the input does not end the conversion.
        default: {
            char oem[256];
            for (int i = 0; i < 256; ++i) oem[i] = static_cast<char>(i);
            OemToAnsiBuff(oem, reinterpret_cast<char*>(table), 256);
            break;
        }
    }
}

void CHBuildCharTable(WORD charSet, BYTE* table) {
    CHBaseCharTable(charSet, table);
    // Both replacements must happen in one pass with else-if: in two passes, an entry changed from
    // 0xFF to 0 could then become 1. For the ANSI set, byte 0 ends as 1 and byte 255 as 0; for the
    // Macintosh set, byte 216 has the image 255 and so also ends as 0.
    for (int i = 0; i < 256; ++i) {
        if (table[i] == 0)
            table[i] = 1;
        else if (table[i] == 0xFF)
            table[i] = 0;
    }
}
