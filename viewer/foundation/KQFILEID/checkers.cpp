// The format checkers. Every read goes through the buffered reader; a byte beyond the end
// of the file, or a failed positioning, makes a checker answer 0. Scans are bounded.
#include "checkers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace kqfileid {
namespace {

// Reading helpers over the reader; each answers false at the end of the file.
struct In {
    // The reader is used through a pointer, so the copies of this struct that the checkers take by
    // value all move the same position.
    FIREADER r;
    int getc() { return FIRDGETC(r); }
    // Takes 64 bits so that callers can pass sums built from file values without wrapping. A
    // negative offset, or one above 0x7FFFFFFF that would not survive the cast to LONG, is refused
    // before the seek.
    bool at(int64_t n) { return n >= 0 && n <= 0x7FFFFFFF && FIRDSEEK(r, static_cast<LONG>(n), 0) == 0; }
    DWORD tell() { return FIRDTELL(r); }
    bool byte(int& b) { return (b = getc()) >= 0; }
    // Reads the bytes instead of seeking over them, so running out of data is reported here rather
    // than at a later read.
    bool skip(DWORD n) {
        for (DWORD i = 0; i < n; ++i)
            if (getc() < 0) return false;
        return true;
    }
    // The first byte read is the low one: 34 12 gives 0x1234. Both bytes are read before the test,
    // and v is left untouched on failure.
    bool le16(DWORD& v) {
        int a = getc(), b = getc();
        if (a < 0 || b < 0) return false;
        v = DWORD(a | b << 8);
        return true;
    }
    bool be16(DWORD& v) {
        int a = getc(), b = getc();
        if (a < 0 || b < 0) return false;
        v = DWORD(a << 8 | b);
        return true;
    }
    bool le32(DWORD& v) {
        DWORD lo, hi;
        if (!le16(lo) || !le16(hi)) return false;
        v = lo | hi << 16;
        return true;
    }
    bool be32(DWORD& v) {
        DWORD hi, lo;
        if (!be16(hi) || !be16(lo)) return false;
        v = hi << 16 | lo;
        return true;
    }
    // The file's size, found by seeking to the end.
    bool size(DWORD& s) {
        // The reader is left at the end of the file, so a caller has to position it again before
        // reading on.
        if (FIRDSEEK(r, 0, 2) != 0) return false;
        s = tell();
        return true;
    }
    // Stops at the first byte that differs, with that byte already consumed; a caller that wants
    // to try something else must seek back. The end of the file counts as a difference, because
    // getc is then negative.
    bool bytesAre(std::initializer_list<int> bytes) {
        for (int b : bytes)
            if (getc() != b) return false;
        return true;
    }
};

// Signatures of binary formats the table does not name, at offset 0: a file that begins
// with one is never a text document, whatever its later bytes look like.
struct BinarySignature {
    // How many of the eight bytes are compared. It has to be stated, since a signature may itself
    // end in a zero, as the one for xz does.
    BYTE length;
    BYTE bytes[8];
};
constexpr BinarySignature kBinarySignatures[] = {
    {8, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},  // PNG
    {3, {0x1F, 0x8B, 0x08}},                             // gzip
    {4, {0x7F, 'E', 'L', 'F'}},                          // ELF
    {6, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}},             // 7-Zip
    {6, {'R', 'a', 'r', '!', 0x1A, 0x07}},               // RAR
    {6, {0xFD, '7', 'z', 'X', 'Z', 0x00}},               // xz
    {4, {0x28, 0xB5, 0x2F, 0xFD}},                       // Zstandard
};

// For the checkers that read a file as text with codes: false when its head holds a binary
// signature. Leaves the reader at 0.
bool mayBeText(In& in) {
    if (!in.at(0)) return false;
    BYTE head[8];
    int n = 0;
    // A file shorter than eight bytes is allowed. n then keeps longer signatures from being
    // compared with the unfilled part of head.
    for (; n < 8; ++n) {
        int b = in.getc();
        if (b < 0) break;
        head[n] = BYTE(b);
    }
    for (const BinarySignature& sig : kBinarySignatures)
        if (n >= sig.length && std::memcmp(head, sig.bytes, sig.length) == 0) return false;
    return in.at(0);
}

// t collects points for the current line and s for the finished ones. A point comes from a byte
// above 160 followed by 0F, 1E or a space; the line scores 2 if the byte after that is in 65-122,
// else 1. A line below 5 points is dropped, and more than 20 points in all gives 1003. Three lines
// of 8 points each, for example, pass at the third line end with 24.
WORD check1003(In in) {  // WordStar 4.0: a text statistic
    if (!mayBeText(in)) return 0;
    DWORD size;
    // The length must be a multiple of 128 or one more: 384 and 385 pass, 400 is refused. If the
    // size can't be found, the test is left out and the statistic alone decides.
    if (in.size(size) && size % 128 > 1) return 0;
    if (!in.at(1)) return 0;
    int prev = -1;
    long t = 0, s = 0;
    const DWORD limit = 1 + 3072;
    while (in.tell() < limit) {
        int b = in.getc();
        // The last line may lack its CR LF, so it is judged here by the same two limits that apply
        // at a line end.
        if (b < 0) return t >= 5 && s + t > 20 ? 1003 : 0;
        if (b == 0x0A && prev == 0x0D) {
            if (t >= 5) {
                s += t;
                if (s > 20) return 1003;
            }
            // The three bytes ".RR" are looked for right after the line end. The position is kept
            // so that an ordinary line can be read again from its first byte.
            DWORD mark = in.tell();
            if (in.bytesAre({0x2E, 0x52, 0x52})) {
                s += 5;
                for (int i = 0; i < 512; ++i) {
                    int c = in.getc();
                    if (c < 0 || c == 0x0D) {
                        // The CR is given back so that the main loop sees the whole CR LF.
                        // Otherwise it would meet a lone LF and miss the start of the next line.
                        if (c == 0x0D) FIRDSEEK(in.r, -1, 1);
                        break;
                    }
                    if (c == '-' && ++s >= 20) return 1003;
                }
                if (s >= 20) return 1003;
            } else {
                in.at(mark);
            }
            t = 0;
            prev = 0x0A;
            continue;
        }
        if ((b == 0x0F || b == 0x1E || b == 0x20) && prev > 160) {
            int c = in.getc();
            if (c < 0) return t >= 5 && s + t > 20 ? 1003 : 0;
            t += c >= 65 && c <= 122 ? 2 : 1;
            // The byte after the pair becomes the history, so it can open the next pair, or be the
            // CR of a line end.
            prev = c;
            continue;
        }
        prev = b;
    }
    return 0;
}

// FF 03 B3 at (n × 512 + 2) mod 65536; -1 when that offset is 32768 or beyond.
int mmMark(In& in, DWORD n) {
    // The multiplication wraps at 65536: n = 63 gives 32258, n = 64 gives 32770 and so -1, and n =
    // 128 comes back to 2.
    DWORD off = (n * 512 + 2) & 0xFFFF;
    if (off >= 32768) return -1;
    return in.at(off) && in.bytesAre({0xFF, 0x03, 0xB3}) ? 1 : 0;
}

// The answer is found by elimination: y rules out 1007, x rules out 1006, and not40 rules out
// 1039. With y clear the result is 1007, with y alone it is 1006, and with both set only 1039 is
// left, which must then pass its own test.
WORD check1007(In in) {  // MultiMate Advantage 2, 3.6 or 4.0
    bool x = false, y = false, not40 = false;
    int b, b420;
    if (!in.at(420) || !in.byte(b420)) return 0;
    if (b420) x = true;
    if (!in.at(440)) return 0;
    b = in.getc();
    // The comparison is signed, so 10 to 127 are refused while 128 to 255 pass as negative values.
    // A read failure also passes here, but the read at 441 then rejects the file.
    if (b >= 0 && static_cast<signed char>(b) > 9) return 0;
    if (!in.at(441) || in.getc() != 0) return 0;
    // Byte 467 must be a capital letter, which rules out 1006, or zero. A zero here together with
    // a zero at 420 rules out 1007.
    if (!in.at(467) || !in.byte(b)) return 0;
    if (b >= 'A' && b <= 'Z') x = true;
    else if (b == 0) y = y || b420 == 0;
    else return 0;
    for (int i = 0; i < 4; ++i) {
        if (!in.byte(b)) return 0;
        if (b) x = y = true;
    }
    if (!in.at(499) || in.getc() != 0 || in.getc() != 0) return 0;
    if (!in.at(508) || !in.byte(b)) return 0;
    if (b == 0 || b == 255) x = y = true;
    // A nonzero byte at 511 rules out both 1006 and 1007, and any value but 4 rules out 1039. A
    // file can therefore end as 1039 only with a 4 here.
    if (!in.at(511) || !in.byte(b)) return 0;
    if (b) x = y = true;
    if (b != 4) not40 = true;
    // Reached while 1006 or 1007 is still possible. The byte at 512 must then lead to the FF 03 B3
    // mark; a value below 2 or a missing mark leaves 1039 as the sole candidate, and an offset out
    // of range ends the check.
    if (!(x && y)) {
        if (!in.at(512) || !in.byte(b)) return 0;
        if (b < 2) x = y = true;
        int m = mmMark(in, DWORD(b));
        if (m < 0) return 0;
        if (m == 0) x = y = true;
    }
    if (!y) return 1007;
    if (!x) return 1006;
    if (not40) return 0;
    DWORD w;
    // For 1039 the number at 512 is read as a whole word, not a byte, and the mark it leads to
    // must be present.
    if (!in.at(512) || !in.le16(w) || w < 2) return 0;
    return mmMark(in, w) == 1 ? 1039 : 0;
}

// Offsets 4, 6 and 8 hold the end, the start and the check value, both positions being relative to
// offset 32. The little-endian words between them plus the check value must come to 0 modulo
// 65536: a sum of 0x1234 needs a check value of 0xEDCC. An empty range needs a check value of 0.
WORD check1010(In in) {  // SmartWare II: a word checksum
    DWORD end, start, check;
    if (!in.at(4) || !in.le16(end) || !in.le16(start) || !in.le16(check)) return 0;
    // Keeps the sum within the first 2048 bytes, which also bounds the loop whatever the file
    // says.
    if (end + 32 > 2048) return 0;
    DWORD sum = 0;
    if (!in.at(start + 32)) return 0;
    for (DWORD p = start + 32; p < end + 32; p += 2) {
        DWORD w;
        if (!in.le16(w)) return 0;
        sum += w;
    }
    return ((check + sum) & 0xFFFF) == 0 ? 1010 : 0;
}

// Each block begins with a big-endian length that counts the whole block and repeats it in its
// last two bytes. A block of 100 at offset 0 has its copy at 98, and the next block starts at 100.
WORD check1018(In in) {  // WordMarc: four length-framed blocks
    DWORD p = 0;
    for (int i = 0; i < 4; ++i) {
        DWORD len, again;
        if (p >= 2048 || !in.at(p) || !in.be16(len)) return 0;
        // A length below 2 would put the copy before the block itself, and a length of 0 would
        // keep p from moving on.
        if (len < 2 || p + len - 2 >= 2048) return 0;
        if (!in.at(p + len - 2) || !in.be16(again) || again != len) return 0;
        p += len;
    }
    return 1018;
}

WORD check1019(In in) {  // Navy DIF: ESC [ 0* 1 $ K
    if (!in.at(0) || !in.bytesAre({0x1B, '['})) return 0;
    int b = in.getc();
    // Any number of zeros up to the bound may stand before the 1, none included: ESC [ 1 $ K and
    // ESC [ 0 0 1 $ K both match.
    for (int i = 0; b == '0' && i < 4096; ++i) b = in.getc();
    return b == '1' && in.bytesAre({'$', 'K'}) ? 1019 : 0;
}

// Works in two steps: find a 1A near the end of the file to place the search, then look for the
// LAYOUT line from a little before it. The third byte after that line's padded block tells 1020
// from 1024. When the size is unknown, the search starts at offset 0 instead.
WORD check1020(In in) {  // Volkswriter or Total Word
    DWORD size, start = 0;
    bool sized = in.size(size);
    if (sized) {
        if (size % 128 > 1) return 0;
        // In a long file the first step covers roughly the last 5 KB: a size of 6400 starts it at
        // 1279.
        if (size > 5120) start = size % 128 == 1 ? size - 5120 : size - 5121;
        if (!in.at(start)) return 0;
        // Looks at one byte in every 128 and stops at the first 1A. Running off the end without
        // one means the format is not this.
        for (;;) {
            if (!in.skip(127)) return 0;
            int b = in.getc();
            if (b < 0) return 0;
            if (b == 0x1A) break;
        }
        // Steps back 256 bytes from the 1A, or to the start of the file when there are fewer,
        // since the line may begin before the place where the 1A was seen.
        DWORD here = in.tell();
        if (!(here >= 256 && in.at(here - 256)) && !in.at(0)) return 0;
    } else if (!in.at(0)) {
        return 0;
    }
    static const BYTE kLayout[14] = {0x1A, 0x1A, 'L', 'A', 'Y', 'O', 'U', 'T', ' ', '0', '0', '0', 0x0D, 0x0A};
    const DWORD limit = in.tell() + 8192;
    for (;;) {
        DWORD begin = in.tell();
        if (begin > limit) return 0;
        size_t i = 0;
        for (; i < sizeof kLayout; ++i) {
            int b = in.getc();
            if (b < 0) return 0;
            if (b != kLayout[i]) break;
        }
        if (i < sizeof kLayout) {
            // After a mismatch the next try begins one byte further on, not where the comparison
            // stopped. With three 1A bytes before LAYOUT, the first try fails at the third byte
            // and the second one matches.
            if (!in.at(begin + 1)) return 0;
            continue;
        }
        // The line counts only if the rest of its 128-byte block is filled with 1A; a line that
        // ends exactly on the boundary needs no filler. If another byte turns up, the search goes
        // on from there.
        bool padded = true;
        while (in.tell() % 128 != 0) {
            int b = in.getc();
            if (b < 0) return 0;
            if (b != 0x1A) {
                padded = false;
                break;
            }
        }
        if (padded) break;
    }
    int b;
    if (!in.skip(2) || !in.byte(b)) return 0;
    return b > 2 ? 1024 : 1020;
}

// The stages must come in this order, with anything allowed between them. prev is needed because
// the bar and its letter are tested as a pair. The 100 bytes are counted from the given offset,
// and reaching the end of the file before the last pair gives 0.
WORD checkDecDx(In in, DWORD from, WORD id) {  // |N ... @ ... |O within 100 bytes
    if (!in.at(from)) return 0;
    int stage = 0, prev = -1;
    for (int i = 0; i < 100; ++i) {
        int b = in.getc();
        if (b < 0) return 0;
        if (stage == 0 && prev == '|' && b == 'N') stage = 1;
        else if (stage == 1 && b == 0x40) stage = 2;
        else if (stage == 2 && prev == '|' && b == 'O') return id;
        prev = b;
    }
    return 0;
}

// ---- 1023: WordPerfect 4.2 text with function codes, DOS or Mac form ------------------

struct Wp42 {
    In& in;
    // Bytes accounted for so far; the caller stops at 3072. For many codes a fixed amount is
    // added, whichever form matched, so this is a budget and not a file position.
    long count = 0;
    // Points for well-formed functions. The caller stops reading above 5 and needs at least 6 for
    // a positive answer.
    long score = 0;
    // Which form the functions seen so far belong to. Some codes are refused once the other form
    // has been seen, and a file that ends with both set is answered with 0.
    bool dos = false, mac = false;
    // Set while a function whose start and end are separate codes is open, with its text handled
    // in between by the main loop. The matching end clears the flag and earns 10 points.
    bool pending209 = false, pending210 = false, pending226 = false, pending242 = false;
    // The data ended inside a function. That is no refusal: the caller leaves its loop and judges
    // the score reached.
    bool stop = false;

    bool closing(int c) { return in.getc() == c; }
    // A BE dword L, 0 < L < 3072, L bytes, the same dword again; else back to the start.
    bool macLength() {
        DWORD mark = in.tell(), len, again;
        if (in.be32(len) && len > 0 && len < 3072 && in.skip(len) && in.be32(again) && again == len) return true;
        in.at(mark);
        return false;
    }
    // n bytes then the code again (DOS), else m bytes then the code (Mac); 0 when neither.
    int either(int c, DWORD n, DWORD m) {
        // The DOS length is tried first and wins if both would fit. The position is not restored
        // when neither fits, which is enough because each caller then rejects the file.
        DWORD mark = in.tell();
        if (in.skip(n) && closing(c)) return 1;
        if (!in.at(mark)) return 0;
        if (in.skip(m) && closing(c)) return 2;
        return 0;
    }
    void evidence(int form) {
        if (form == 1) dos = true;
        if (form == 2) mac = true;
    }
    // Bytes up to the next c, each counted; past 3072 each costs 2. False: give up.
    bool runTo(int c) {
        // The extra 16 rounds bound the search when the closing code is missing. Reaching the end
        // of the file returns true with stop set, so it is not treated as a refusal.
        for (int i = 0; i < 3072 + 16; ++i) {
            int b = in.getc();
            if (b < 0) {
                stop = true;
                return true;
            }
            if (b == c) return true;
            if (++count > 3072) score -= 2;
        }
        return false;
    }
    // A missing closing code earns no points but does not reject the file, and the bytes are
    // counted either way. The constant true lets the cases return this call directly.
    bool skipClose(int c, DWORD n, long points, long bytes) {
        if (in.skip(n) && closing(c)) score += points;
        count += bytes;
        return true;
    }

    // One function code; false answers 0 at once.
    bool code(int c) {
        switch (c) {
        case 188: case 189: {
            if (in.getc() < 0) { stop = true; return true; }
            int b = in.getc();
            if (b < 0) { stop = true; return true; }
            if (b == c) score += 1;
            return true;
        }
        case 190: case 191:
            return true;
        case 192: case 197: {
            int f = either(c, 4, 3);
            if (!f) return false;
            evidence(f), score += 2, count += 6;
            return true;
        }
        case 194: case 202: {
            int f = either(c, 1, 2);
            if (!f) return false;
            evidence(f), score += 1, count += 3;
            return true;
        }
        // A first byte above 127 after 196 marks a variant that is passed over without points.
        // Otherwise the code must close after three bytes (DOS) or five (Mac), and 195 with a
        // first byte below 4 earns two points more.
        case 195: case 196: {
            int first;
            if (!in.byte(first)) return false;
            if (c == 196 && first > 127) {
                in.skip(3);
                count += 7;
                return true;
            }
            if (!in.skip(2)) return false;
            int f = either(c, 0, 2);
            if (!f) return false;
            evidence(f), score += 2 + (c == 195 && first < 4 ? 2 : 0), count += 7;
            return true;
        }
        case 199: case 203: case 208: case 214: case 240: return skipClose(c, 4, 1, 6);
        case 200: return skipClose(c, 6, 1, 8);
        // The length-framed Mac form is tried first, since macLength goes back to the start when
        // it fails and leaves the 40-byte DOS form to be tried. If neither fits, the file is still
        // not rejected.
        case 201:
            if (macLength()) {
                score += 10, mac = true;
            } else if (in.skip(40) && closing(c)) {
                score += 5, dos = true;
            }
            count += 42;
            return true;
        case 204: case 206: case 222: {
            int f = either(c, 2, 2);
            if (!f) return false;
            evidence(f), score += 2, count += 4;
            return true;
        }
        case 205: case 207: case 225: case 231: case 232: {
            int x;
            if (!in.byte(x)) return false;
            // closing comes first in the condition so that the third byte is consumed in every
            // case. A run of one repeated value, such as 205 205 205, earns nothing.
            if (closing(c) && x != c) score += 1;
            count += 3;
            return true;
        }
        case 209: {
            if (macLength()) {
                score += 10, mac = true, pending209 = false;
                return true;
            }
            int w;
            if (!in.skip(2) || in.getc() != 0xFF || in.getc() != 0xFF || !in.byte(w) || !in.skip(1)) return false;
            // Unless this byte is FF, the function stays open until code 255 brings its end, where
            // the points are given. With FF the closing 209 must follow at once, and no points are
            // added.
            if (w != 0xFF) {
                pending209 = true;
                return true;
            }
            int second;
            if (!in.skip(1) || !in.byte(second) || second != 209) return false;
            pending209 = false;
            return true;
        }
        case 210:
            if (mac) return false;
            // The same code opens and closes the function, so the flag tells the two apart: the
            // first one must carry its FF after two bytes, the second earns the points.
            if (pending210) {
                pending210 = false, score += 10, dos = true;
                return true;
            }
            if (!in.skip(2) || in.getc() != 0xFF || !in.skip(2)) return false;
            pending210 = true;
            return true;
        case 215: case 220: case 237: {
            if (mac) return false;
            if (!runTo(c)) return false;
            score += 2, dos = true;
            if (c == 220 && !stop) {
                // Code 220 may be followed by one more byte. Four values are taken as part of the
                // function for extra points, a byte above 187 is given back so that it is handled
                // as a code itself, and any other is counted as text.
                int b = in.getc();
                if (b == 11 || b == 12 || b == 175 || b == 176) score += 2;
                else if (b > 187) FIRDSEEK(in.r, -1, 1);
                else if (b >= 0) ++count;
            }
            return true;
        }
        case 216:
            if (mac) return false;
            if (in.skip(2) && closing(c)) score += 1, dos = true;
            count += 4;
            return true;
        case 218: {
            int x, y;
            if (!in.byte(x) || !in.byte(y)) return false;
            if (closing(c) && y < 4) score += 1;
            count += 4;
            return true;
        }
        case 221: return skipClose(c, 22, 1, 24);
        case 223:
            if (macLength()) {
                score += 10, mac = true;
                return true;
            }
            if (mac) return false;
            if (!runTo(c)) return false;
            score += 2, dos = true;
            return true;
        case 226: {
            count += 3;
            if (pending226) {
                pending226 = false, score += 10, dos = true;
                return true;
            }
            // Set before the Mac form is tried, so the next 226 is taken as the closing one. The
            // DOS start must have an FF within 16 bytes after its first six, followed by two bytes
            // in ascending or equal order.
            pending226 = true;
            if (macLength()) {
                score += 10, mac = true;
                return true;
            }
            if (!in.skip(1 + 5)) return false;
            int b = -1;
            for (int i = 0; i < 16 && b != 0xFF; ++i)
                if (!in.byte(b)) return false;
            if (b != 0xFF) return false;
            int x, y;
            return in.byte(x) && in.byte(y) && x <= y;
        }
        case 227: return skipClose(c, 148, 1, 150);
        case 228: {
            int f = either(c, 4, 1);
            if (!f) return false;
            evidence(f), score += 1, count += 6;
            return true;
        }
        case 229: return skipClose(c, 21, 1, 23);
        case 230: return skipClose(c, 9, 1, 11);
        case 233: {
            // The code normally closes after six bytes, for two points. If it doesn't, the bytes
            // up to the next 233 are passed over without points.
            if (!in.skip(6)) return false;
            count += 8;
            int b = in.getc();
            if (b == 233) {
                score += 2;
                return true;
            }
            return b < 0 ? (stop = true) : runTo(c);
        }
        case 234: {
            // The first 00 or FF inside the function settles the form, 00 for DOS and FF for Mac;
            // later ones are ignored. The two points are given even when neither occurs.
            bool decided = false;
            for (int i = 0; i < 3072 + 16; ++i) {
                int b = in.getc();
                if (b < 0) {
                    stop = true;
                    break;
                }
                if (b == c) break;
                ++count;
                if (!decided && b == 0) decided = true, dos = true;
                else if (!decided && b == 0xFF) decided = true, mac = true;
            }
            score += 2;
            return true;
        }
        case 235: return skipClose(c, 30, 1, 32);
        case 236: {
            int f = either(c, 2, 1);
            if (!f) return false;
            evidence(f), score += 1, count += 4;
            return true;
        }
        case 238: return skipClose(c, 42, 1, 44);
        case 239: return skipClose(c, 16, 1, 18);
        case 241: return skipClose(c, 104, 1, 106);
        case 242:
            if (mac) return false;
            // Works as code 210 does: the first 242 needs a zero after three bytes and opens the
            // function, the second closes it.
            if (pending242) {
                pending242 = false, score += 10, dos = true;
                return true;
            }
            if (!in.skip(3) || in.getc() != 0) return false;
            pending242 = true;
            return true;
        case 243: {
            int f = either(c, 98, 95);
            if (!f) return false;
            evidence(f), score += 1, count += 100;
            return true;
        }
        case 244: case 247: case 248: case 251:
            if (dos) return false;
            if (in.skip(2) && closing(c)) score += 1, mac = true;
            count += 4;
            return true;
        case 245: case 250: case 254:
            if (!macLength()) return false;
            score += 10, mac = true;
            return true;
        case 246: case 252: case 253:
            return false;
        case 249:
            if (in.skip(6) && closing(c)) score += 1, mac = true;
            count += 8;
            return true;
        case 255:
            // Valid only as the end of an open 209 function, which closes with two bytes and then
            // 209 again.
            if (!pending209) return false;
            if (!in.skip(2) || !closing(209)) return false;
            pending209 = false, score += 10, dos = true;
            return true;
        default:  // 193, 198, 211-213, 217, 219, 224
            if (!in.skip(2) || !closing(c)) return false;
            score += 1, count += 4;
            return true;
        }
    }
};

// Plain text adds to the count and bytes from 188 up go to Wp42::code, until 3072 bytes are
// counted, the score passes 5 or the data ends. Text alone earns no points, so a file without
// function codes gives 0.
WORD check1023(In in) {
    if (!mayBeText(in)) return 0;
    Wp42 wp{in};
    FIREADER r = in.r;
    while (wp.count < 3072 && !wp.stop) {
        // Plain ASCII text eight bytes at a time, inside the reader's buffer.
        while (r->bytesLeft >= 8 && wp.count + 8 <= 3072) {
            // Both conditions of this loop matter: the load must not run past the buffered bytes,
            // and the count must not pass the limit that the byte-by-byte path keeps.
            uint64_t w;
            std::memcpy(&w, r->next, 8);
            // This has a high bit set if the word holds a zero byte, and the next line adds the
            // high bits of w itself. A group with a NUL or a byte of 128 or more thus goes to the
            // slower path, which tells text up to 187 from function codes.
            const uint64_t nul = (w - 0x0101010101010101ull) & ~w;
            if ((w | nul) & 0x8080808080808080ull) break;
            // The pointer and the remaining count must move together, or the next getc would read
            // from the wrong place.
            r->next += 8;
            r->bytesLeft -= 8;
            wp.count += 8;
        }
        int c = in.getc();
        if (c < 0) break;
        if (c < 188) {
            // A NUL is no character of either form's text.
            if (c == 0) return 0;
            ++wp.count;
            continue;
        }
        if (!wp.code(c)) return 0;
        if (wp.score > 5) break;
    }
    if (wp.score < 6) return 0;
    // Mac evidence alone gives 1035. Without it the answer is 1023, even if no function settled
    // the form; evidence for both is a contradiction and gives 0.
    if (wp.mac && !wp.dos) return 1035;
    if (!wp.mac) return 1023;
    return 0;
}

WORD check1025(In in) {  // Wang IWP
    if (!in.at(0) || !in.bytesAre({0, 0, 0})) return 0;
    DWORD n, z1, a, b, z2;
    if (!in.at(256) || !in.le16(n) || !in.le16(z1) || !in.le16(a) || !in.le16(b) || !in.le16(z2)) return 0;
    if (n == 0 || z1 != 0 || z2 != 0) return 0;
    // Nonzero values in a and b each take one off the number of entries, and three at most are
    // checked. With n = 5 and both nonzero, k is 3; with k at 0 or below, neither loop runs and
    // the file passes on its header.
    long k = long(n) - (a != 0) - (b != 0);
    if (k > 3) k = 3;
    DWORD words[3];
    for (long i = 0; i < k; ++i)
        if (!in.le16(words[i]) || words[i] == 0) return 0;
    // A separate loop, because these seeks leave the table. An entry of 5 must find 86 at offset
    // 5120.
    for (long i = 0; i < k; ++i)
        if (!in.at(int64_t(words[i]) * 1024) || in.getc() != 0x86) return 0;
    return 1025;
}

// XyWrite's two-letter commands, as big-endian words.
constexpr char kXyCommands[][3] = {"BB", "BT", "CO", "CT", "DA", "EC", "EL", "FC", "FD", "FL", "FM", "FN",
                                   "FR", "FS", "IP", "JU", "LB", "LD", "LL", "LM", "LS", "MD", "NB", "NJ",
                                   "NS", "OF", "PA", "PG", "PL", "PN", "PS", "PT", "RF", "RH", "RM", "RT",
                                   "SF", "SN", "SP", "SS", "TM", "TP", "TR", "TS", "US", "NF", "DF", "UL"};

// Where the first of 16 bytes that check1034 counts (its kCounts) lies, 16 when none: the
// bytes compared all at once.
int firstCounted16(const BYTE* p) {
    using V16 = BYTE __attribute__((vector_size(16)));
    // Copied in because the buffer position need not be aligned. The values compared below must
    // match those of kCounts in check1034, or bytes that count would be skipped.
    V16 v;
    std::memcpy(&v, p, 16);
    // Each comparison turns a matching byte into FF and the others into 00. If the first match is
    // at index 3, the low 24 bits of the first half are zero, and 24 / 8 gives 3 below.
    auto m = (v == 0x0A) | (v == 0x0F) | (v == 'R') | (v == 0xD1) | (v == 0xD2) | (v == 0xD4) | (v == 0xAE) | (v == '+');
    uint64_t half[2];
    std::memcpy(half, &m, 16);
    // The search counts from the lowest bit, so on a big-endian machine the halves are swapped to
    // bring the first byte there.
    if constexpr (std::endian::native == std::endian::big) half[0] = __builtin_bswap64(half[0]), half[1] = __builtin_bswap64(half[1]);
    if (half[0]) return __builtin_ctzll(half[0]) / 8;
    if (half[1]) return 8 + __builtin_ctzll(half[1]) / 8;
    return 16;
}

// f, s and x count evidence for 1034, 1022 and 1033 in the first 4096 bytes. The patterns are
// recognised at their last byte from the two before it, so p2 and p1 must be right however the
// bytes were passed over.
WORD check1034(In in) {  // IBM DCA/FFT, Sprint or XyWrite by evidence
    if (!mayBeText(in)) return 0;
    long f = 0, s = 0, x = 0;
    int p2 = -1, p1 = -1;
    // Bytes that can count for one of the three: every other byte only moves the history.
    static const auto kCounts = [] {
        std::array<bool, 256> t{};
        for (int b : {0x0A, 0x0F, int('R'), 0xD1, 0xD2, 0xD4, 0xAE, int('+')}) t[size_t(b)] = true;
        return t;
    }();
    FIREADER r = in.r;
    while (in.tell() < 4096) {
        // Bytes that count for nothing are passed over inside the reader's buffer, keeping
        // only the last two as the history.
        LONG most = LONG(4096 - in.tell());
        LONG run = 0;
        while (run + 16 <= r->bytesLeft && run + 16 <= most) {
            const int k = firstCounted16(r->next + run);
            run += k;
            if (k < 16) break;
        }
        while (run < r->bytesLeft && run < most && !kCounts[r->next[run]]) ++run;
        if (run > 0) {
            // p2 has to be set first: after a run of a single byte it takes the old p1, which the
            // next line overwrites.
            p2 = run > 1 ? r->next[run - 2] : p1;
            p1 = r->next[run - 1];
            r->next += run;
            r->bytesLeft -= run;
            continue;
        }
        int b = in.getc();
        if (b < 0) break;
        // Reached when the buffer was empty and getc had to fetch the byte, so a byte that counts
        // for nothing can still turn up here.
        if (!kCounts[size_t(b)]) {
            p2 = p1, p1 = b;
            continue;
        }
        // A plus sign as the very first byte is strong evidence: two more pairs of plus and D1, D2
        // or D4 then pass the limit of 31, where 32 would be needed without it.
        if (in.tell() == 1 && b == '+') f = 30;
        if ((p2 == 0x0E && p1 == 0x0D && b == 0x0A) || (p2 == 0x0D && p1 == 0x0A && b == 0x0F) ||
            (p2 == 0x0A && p1 == 0x0B && b == 'R'))
            ++s;
        if ((b == 0xD1 || b == 0xD2 || b == 0xD4) && p1 == '+') ++f;
        if (b == 0xAE) {
            int c1 = in.getc(), c2 = in.getc();
            if (c1 < 0 || c2 < 0) break;
            bool found = false;
            for (auto& cmd : kXyCommands)
                if (cmd[0] == c1 && cmd[1] == c2) found = true;
            if (found) {
                // The two letters have been consumed, so they become the history.
                ++x;
                p2 = c1, p1 = c2;
                continue;
            }
            // No known command: the two bytes are given back, since either may be part of another
            // pattern.
            if (FIRDSEEK(in.r, -2, 1) != 0) break;
        }
        p2 = p1, p1 = b;
    }
    // Each format needs both its own minimum and the highest count. On a tie the order of these
    // tests decides: 1034, then 1022, then 1033.
    if (f > 31 && f >= s && f >= x) return 1034;
    if (s > 2 && s >= f && s >= x) return 1022;
    if (x > 2 && x >= f && x >= s) return 1033;
    return 0;
}

WORD check1041(In in) {  // MultiMate Note
    DWORD n;
    if (!in.at(0) || !in.le16(n) || (n != 130 && n != 256)) return 0;
    // The first byte after the table: 4 + 130 × 14 = 1824 and 4 + 256 × 14 = 3588, each entry
    // being a two-byte type and twelve bytes more.
    const DWORD base = n == 130 ? 1824 : 3588;
    if (!in.at(4)) return 0;
    for (DWORD i = 0; i < n; ++i) {
        DWORD type;
        if (!in.le16(type)) return 0;
        if (type != 99) {
            if (!in.skip(12)) return 0;
            continue;
        }
        // The first entry of type 99 decides alone. Its 24-bit little-endian offset counts from
        // the end of the table and must lead to a B3 byte.
        DWORD w, d;
        int b0, b1, b2;
        if (!in.le16(w) || w != 456 || !in.skip(4) || !in.byte(b0) || !in.byte(b1) || !in.byte(b2)) return 0;
        d = DWORD(b0 | b1 << 8 | b2 << 16);
        return in.at(int64_t(base) + d) && in.getc() == 0xB3 ? 1041 : 0;
    }
    return 0;
}

WORD check1201(In in) {  // dBASE III or IV
    int first, b2, b3;
    DWORD h;
    if (!in.at(0) || !in.byte(first) || !in.at(2) || !in.byte(b2) || !in.byte(b3)) return 0;
    // In a dBASE header these are the month and day of the last update. Zeros are let through.
    if (b2 >= 13 || b3 >= 32) return 0;
    if (!in.at(8) || !in.le16(h) || h < 2) return 0;
    // h is the header's length, and one of its last two bytes must be the 0D that ends the field
    // list. The check for h below 2 keeps this offset from wrapping.
    if (!in.at(h - 2)) return 0;
    int c1 = in.getc(), c2 = in.getc();
    if (c1 != 0x0D && c2 != 0x0D) return 0;
    return first == 3 || first == 0x83 ? 1201 : 1202;
}

WORD check1206(In in) {  // Paradox 2/3, 3.5 or 4/Windows
    DWORD h;
    int b32, n, b57;
    if (!in.at(2) || !in.le16(h)) return 0;
    if (!in.at(32) || !in.byte(b32) || !in.byte(n) || b32 != 0 || n == 0) return 0;
    if (!in.at(57) || !in.byte(b57)) return 0;
    // This byte sets where the type and size pairs begin, 120 or 88, and which id is answered. For
    // the older layout the word at offset 2 tells 1207 from 1206.
    const bool v4 = b57 == 9;
    if (!in.at(62) || !in.bytesAre({0x1F, 0x0F})) return 0;
    if (!in.at(v4 ? 120 : 88)) return 0;
    for (int i = 0; i < n; ++i) {
        int type, size;
        if (!in.byte(type) || !in.byte(size)) return 0;
        // All n types must lie in 1-6 or 12-16; a single other value rejects the file. The sizes
        // are read but not judged.
        if (!((type >= 1 && type <= 6) || (type >= 12 && type <= 16))) return 0;
    }
    return v4 ? 1217 : h == 2048 ? 1207 : 1206;
}

// Pointers are stored as the offset plus one, so zero can mean that there is none. In that case a
// signed word eight bytes in says how far ahead to look, its sign being ignored. The chain is
// followed to a second record, which must point back to where it was reached from.
WORD check1210(In in) {  // R:Base System V: a pointer chain
    DWORD p, q, r, w;
    if (!in.at(0) || !in.le32(p)) return 0;
    if (p == 0) {
        if (!in.at(8) || !in.le16(w)) return 0;
        int delta = static_cast<SHORT>(w);
        if (!in.at(10 + (delta < 0 ? -delta : delta)) || !in.le32(p)) return 0;
    }
    // Held in 64 bits so that a large pointer stays a large positive offset, which at() then
    // refuses.
    int64_t P = int64_t(p) - 1;
    if (!in.at(P) || !in.le32(q)) return 0;
    if (q == 0) {
        if (!in.at(P + 8) || !in.le16(w)) return 0;
        int delta = static_cast<SHORT>(w);
        P = P + 10 + (delta < 0 ? -delta : delta);
        if (!in.at(P) || !in.le32(q)) return 0;
    }
    // The second record starts at q - 1, and its back pointer lies four bytes in, hence q + 3.
    if (!in.at(int64_t(q) + 3) || !in.le32(r)) return 0;
    return int64_t(r) - 1 == P && static_cast<LONG>(P) > 0 ? 1210 : 0;
}

WORD check1212(In in) {  // R:Base File 1
    DWORD magic, w;
    BYTE key[8];
    if (!in.at(0) || !in.le16(magic) || magic != 0xFF37) return 0;
    if (!in.at(14) || !in.le16(w)) return 0;
    w += 15;
    if (w < 1024 || !in.at(34)) return 0;
    // The eight bytes at offset 34 are read before any seek, then looked for again at two places.
    // One match is enough, and a failed seek to the first still lets the second be tried.
    for (BYTE& k : key) {
        int b;
        if (!in.byte(b)) return 0;
        k = BYTE(b);
    }
    for (DWORD off : {w, w + 42}) {
        if (!in.at(off)) continue;
        bool same = true;
        for (BYTE k : key)
            if (in.getc() != k) same = false;
        if (same) return 1212;
    }
    return 0;
}

WORD check1213(In in) {  // R:Base File 3
    DWORD size;
    if (in.size(size) && size % 512 != 0) return 0;
    // Tries 42 places, twelve bytes apart, in the first 512 bytes; one match is enough.
    for (DWORD off = 0; off <= 492; off += 12)
        if (in.at(off) && in.bytesAre({0xFF, 0xFF, 0xFF, 0x7F})) return 1213;
    return 0;
}

// Reads from wherever the caller left the reader and does not seek, so the answer depends on that
// position. Five records are examined: a wrong length for a known type rejects the file, while
// unknown types of up to 128 bytes are passed over.
WORD check1416(In in) {  // generic worksheet after its beginning-of-file record
    if (!in.skip(2)) return 0;
    bool type6 = false;
    // One bit for each kind, so repeats count once: types 6, 2, 2, 3 and 75 give three kinds, and
    // 6, 2, 2, 2, 2 give one and fail.
    unsigned kinds = 0;
    for (int i = 0; i < 5; ++i) {
        DWORD type, len;
        if (!in.le16(type) || !in.le16(len) || len > 128) return 0;
        if ((type == 2 || type == 3 || type == 47) && len != 1) return 0;
        if (type == 6 && len != 8) return 0;
        if (type == 6) type6 = true;
        if (type == 2) kinds |= 1;
        if (type == 3) kinds |= 2;
        if (type == 47) kinds |= 4;
        if (type == 75) kinds |= 8;
        if (type == 150) kinds |= 16;
        if (!in.skip(len)) return 0;
    }
    return type6 && __builtin_popcount(kinds) >= 2 ? 1416 : 0;
}

WORD check1505(In in) {  // CCITT Group 3: two end-of-line + white-line codes
    BYTE data[2048 + 8] = {};  // zeros after the bytes read, for the eight-byte loads
    WORD done = 0;
    // Goes to the file beneath the buffered reader and takes the first 2048 bytes in one read. A
    // shorter file is accepted, with done giving the number of bytes.
    if (FIRDSEEKFILE(in.r->file, 0, 0) != 0 || FIRDREADFILE(in.r->file, data, 2048, &done) != 0) return 0;
    // Bits are read least significant first: each byte enters the window reversed.
    static const auto kReversed = [] {
        std::array<BYTE, 256> t{};
        // Moves the lowest bit to the top: 01 becomes 80.
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k) t[size_t(b)] = BYTE(t[size_t(b)] << 1 | ((b >> k) & 1));
        return t;
    }();
    // The code begins with eleven zero bits. Read least significant bit first, the bytes
    // are the bits of little-endian words in order: the first byte from `from` on in which
    // eleven zero bits in a row begin, or `done`.
    auto nextRun = [&](WORD from) -> WORD {
        // Each load of eight bytes settles runs beginning in its first six (bit 47 + 10 < 64).
        for (WORD j = from; j < done; j = WORD(j + 6)) {
            uint64_t w;
            std::memcpy(&w, data + j, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            // x has a 1 for each zero bit of the data. Then a marks the starts of two zeros in a
            // row, b of four and c of eight; the next line adds two more and one more, which makes
            // eleven.
            const uint64_t x = ~w, a = x & (x >> 1), b = a & (a >> 2), c = b & (b >> 4);
            const uint64_t starts = c & (a >> 8) & (x >> 10) & 0xFFFFFFFFFFFFull;
            // The zeros after the data can complete a run too, so the result is held to done.
            if (starts) return WORD(std::min<int>(done, j + __builtin_ctzll(starts) / 8));
        }
        return done;
    };
    DWORD window = 0;  // the last 32 bits, the newest lowest
    int found = 0;
    DWORD bits = 0;
    // Only the bytes from where a run begins to three after it can end a code; the others
    // only count their bits.
    WORD search = 0, exactUntil = 0;
    for (WORD i = 0; i < done; ++i) {
        // Decides whether this byte needs the bit-by-bit test. If no run of zeros is left, no
        // further code can begin and the answer is 0.
        while (i >= exactUntil) {
            const WORD c = nextRun(search);
            if (c >= done) return 0;
            search = WORD(c + 1);
            if (c > i) {
                // Skipped bytes still add their bits, since the test for 24 bits below depends on
                // the count. The window is rebuilt from the four bytes before the new position,
                // with zeros where there are none.
                bits += 8u * DWORD(c - i);
                i = c;
                window = 0;
                for (int k = 4; k >= 1; --k) window = window << 8 | (i >= k ? kReversed[data[i - k]] : 0);
            }
            // A 24-bit code that begins in byte c ends at the latest in byte c + 3, even from its
            // last bit, so four bytes are tested closely.
            exactUntil = std::max<WORD>(exactUntil, WORD(c + 4));
        }
        window = window << 8 | kReversed[data[i]];
        // A code ending in this byte k bits from its end has window bits 17-23 clear (k <= 4)
        // or bits 20-28 clear (k >= 5): with neither, the byte only counts its bits.
        if ((window & 0x00FE0000) && (window & 0x1FF00000)) {
            bits += 8;
            continue;
        }
        for (int k = 7; k >= 0; --k) {
            // k runs from the first bit of the byte to its last, so each possible end of a code is
            // tried. At least 24 bits must have passed, or the window would still hold bits from
            // before the start or from the code already found.
            if (++bits >= 24 && ((window >> k) & 0xFFFFFF) == 0x0014D9) {
                if (++found == 2) return 1505;
                bits = 0;  // the second must follow the first
            }
        }
    }
    return 0;
}

WORD check1535(In in) {  // JPEG: the start marker, then a marker segment that ends at a marker
    int m;
    DWORD len;
    if (!in.at(0) || !in.bytesAre({0xFF, 0xD8, 0xFF}) || !in.byte(m)) return 0;
    // Segments: SOFn, DHT, DAC (C0-CF); SOS, DQT, DNL, DRI, DHP, EXP (DA-DF); APPn, JPGn, COM
    // (E0-FE). RSTn, SOI and EOI stand alone.
    if (m < 0xC0 || (m >= 0xD0 && m <= 0xD9) || m == 0xFF) return 0;
    if (!in.be16(len) || len < 2) return 0;
    if (m == 0xDA) return 1535;  // the scan's data follows, not a marker
    // The length counts its own two bytes and starts at offset 4. A length of 16 puts the next
    // marker at 20.
    if (!in.at(4 + int64_t(len)) || in.getc() != 0xFF) return 0;
    return 1535;
}

WORD check1515(In in) {  // Windows icon or cursor
    int kind;
    DWORD off, header, count;
    if (!in.at(0) || !in.bytesAre({0, 0}) || !in.byte(kind) || (kind != 1 && kind != 2) || in.getc() != 0) return 0;
    const WORD id = kind == 1 ? 1515 : 1516;
    // Offset 18 lies in the first directory entry and holds the position of its image. An image
    // that starts with 40, the size of a bitmap header, settles the matter at once.
    if (!in.at(18) || !in.le32(off) || !in.at(off) || !in.le32(header)) return 0;
    if (header == 40) return id;
    // The form current programs write: images stored as PNG. The directory must hold
    // together (every image after it, none empty) and the first image must be a PNG.
    if (header != 0x474E5089 || !in.bytesAre({0x0D, 0x0A, 0x1A, 0x0A})) return 0;
    if (!in.at(4) || !in.le16(count) || count == 0) return 0;
    const DWORD table = 6 + 16 * count;
    // At most 64 entries are examined, which bounds the work whatever count the file gives. The
    // size is eight bytes into each entry, with the offset right after it.
    for (DWORD i = 0; i < count && i < 64; ++i) {
        DWORD size, at;
        if (!in.at(6 + 16 * i + 8) || !in.le32(size) || !in.le32(at)) return 0;
        if (size < 8 || at < table) return 0;
    }
    return id;
}

// Each packed line must unpack to exactly 72 bytes, with no run crossing into the next. Every code
// adds at least one byte to the line, so the loop ends after eleven lines or at the first misfit.
WORD check1518(In in) {  // MacPaint: eleven PackBits lines of 72 bytes
    if (!in.at(512)) return 0;
    long line = 0, lines = 0, singles = 0;
    for (;;) {
        int n = in.getc();
        if (n < 0) return 0;
        if (n & 0x80) {
            if (in.getc() < 0) return 0;
            // A repeat code stands for 257 - n copies of the next byte: FF gives 2 and B9 gives
            // 72. Codes below B9 overrun the line and fail the test further down.
            line += 257 - n;
            singles = 0;
        } else if (n >= 1 && n <= 72) {
            if (!in.skip(DWORD(n) + 1)) return 0;
            line += n + 1;
            singles = 0;
        } else if (n == 0) {
            int b = in.getc();
            if (b < 0) return 0;
            // Guards against data that is mostly small values: eight pairs of zeros in a row, or
            // sixteen single-byte literals that are not zero, reject the file. Any longer run or
            // literal starts the count again.
            singles += b == 0 ? 2 : 1;
            if (singles >= 16) return 0;
            line += 1;
        } else {
            return 0;
        }
        if (line > 72) return 0;
        if (line == 72) {
            line = 0;
            if (++lines == 11) return 1518;
        }
    }
}

WORD check1528(In in) {  // CGM, binary encoding
    int b0, b1;
    if (!in.at(0) || !in.byte(b0) || !in.byte(b1) || b0 != 0 || b1 < 0x20 || b1 > 0x3F) return 0;
    // The low five bits are the parameter length, and elements are padded to an even size: 5 bytes
    // take up 6. The first parameter byte is a string length, and the skip is widened if that
    // string would need more. One byte less is then skipped, as the string length has been read.
    DWORD len = DWORD(b1 & 0x1F), skip = (len + 1) & ~1u;
    if (len) {
        int name;
        if (!in.byte(name)) return 0;
        if (DWORD(name) + 1 > skip) skip = (DWORD(name) + 2) & ~1u;
        if (!in.skip(skip - 1)) return 0;
    }
    for (int i = 0; i < 6; ++i) {
        int c0, c1;
        if (!in.byte(c0) || !in.byte(c1)) return 0;
        // The metafile version element must turn up among the first six after the opening one and
        // hold version 1. The last two bytes of the file must then be the end-of-metafile element.
        if (c0 == 0x10 && c1 == 0x22) {
            if (!in.bytesAre({0x00, 0x01})) return 0;
            if (FIRDSEEK(in.r, -2, 2) != 0) return 0;
            return in.bytesAre({0x00, 0x40}) ? 1528 : 0;
        }
        if (!in.skip((DWORD(c1 & 0x1F) + 1) & ~1u)) return 0;
    }
    return 0;
}

struct Checker {
    WORD id;
    // Returns the id recognised or 0. It may differ from the id the checker is registered under:
    // the one for 1007 can also answer 1006 or 1039.
    WORD (*run)(In);
};

// This form and the next share one test and differ in the offset where the 100 bytes begin.
WORD check1021(In in) { return checkDecDx(in, 120, 1021); }
WORD check1077(In in) { return checkDecDx(in, 118, 1077); }

// PowerPoint 4.0 under an all-zero class id: other programs leave the class id zero too,
// and a workbook or a Word document among the root's streams says the file is theirs.
WORD check1538(In in) {
    IOFILE root = in.r->file;
    for (const char* name : {"Workbook", "WordDocument"}) {
        IOSUBSPEC spec{};
        spec.other = root;
        std::strcpy(spec.name, name);
        IOFILE stream = nullptr;
        // A stream that opens means the file belongs to the other program, and it is closed again
        // before answering. A failed open is taken to mean that there is no such stream.
        if (IOOPEN(&stream, IOTYPE_STREAM, &spec, IOF_READ) == 0 && stream) {
            stream->Close(stream);
            return 0;
        }
    }
    return 1538;
}

// Registered checkers, by the id FIOP_CHECK names.
constexpr Checker kCheckers[] = {
    {1003, check1003}, {1007, check1007}, {1010, check1010}, {1018, check1018}, {1019, check1019},
    {1020, check1020}, {1021, check1021}, {1023, check1023}, {1025, check1025}, {1034, check1034},
    {1041, check1041}, {1077, check1077}, {1201, check1201}, {1206, check1206}, {1210, check1210},
    {1212, check1212}, {1213, check1213}, {1416, check1416}, {1505, check1505}, {1515, check1515},
    {1518, check1518}, {1528, check1528}, {1535, check1535}, {1538, check1538},
};

}  // namespace

// An id with no checker gives 0, the same answer as a checker that found no match; hasChecker
// tells the two cases apart.
WORD runChecker(WORD id, FIREADER reader) {
    for (const Checker& c : kCheckers)
        if (c.id == id) return c.run(In{reader});
    return 0;
}

bool hasChecker(WORD id) {
    for (const Checker& c : kCheckers)
        if (c.id == id) return true;
    return false;
}

}  // namespace kqfileid
