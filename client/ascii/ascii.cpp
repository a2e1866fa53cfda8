/*
 * Turns a plain text file into tokens, one buffer at a time. OpenImportFilter takes the options
 * from the token block, tests the file and sets up the single job in g_job. Each GetFilterToken
 * call then has fill overwrite that block, drawing source bytes through Job::peek, until a call
 * gives no tokens. CloseImportFilter ends the job. Position, line-end state and paragraph number
 * live in the job, so a call carries on where the last one stopped.
 */
#include "ascii.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core.h"
#include "bytes/le.h"

namespace {

constexpr size_t kReadSize = 64 * 1024;
constexpr size_t kTokens = QVFILTER_TOKENBUFFER;

struct Options {
    bool para = false;
    bool ansi = false;
};

// Reads the option texts of the block at the buffer's start (bounded by the buffer).
Options readOptions(const uint8_t* p, size_t n) {
    Options o;
    size_t i = 4;  // after the header
    while (i + 1 < n) {
        if (p[i] == 0x02 && p[i + 1] == 0x01) {  // mode X
            i += 2;
            continue;
        }
        if (p[i] != QVFILTER_OPTION_TEXT) break;
        // The length byte is not used; a text ends at its first byte below 0x20.
        i += 2;  // the marker and the length byte
        for (;;) {
            size_t start = i;
            while (i < n && p[i] >= 0x20) ++i;
            std::string_view part(reinterpret_cast<const char*>(p + start), i - start);
            if (part == "PARA") o.para = true;
            if (part == "ANSI") o.ansi = true;
            // The pair 0, 1 joins another part to the same text: "PARA" 0 1 "ANSI" 0 sets both
            // options. A 0 alone ends the text.
            if (i + 1 < n && p[i] == 0 && p[i + 1] == 1) {
                i += 2;
                continue;
            }
            if (i < n && p[i] == 0) ++i;
            break;
        }
    }
    return o;
}

// One open job.
struct Job {
    HFILE file = HFILE_ERROR;
    HGLOBAL tokens = nullptr;
    Options options;
    std::vector<uint8_t> data = std::vector<uint8_t>(kReadSize);
    // The unread bytes are data[at] up to data[have - 1].
    size_t have = 0, at = 0;
    bool eof = false, failed = false, afterCR = false;
    uint16_t paragraph = 0;

    // The next source byte, or -1 at the end (or after a read error).
    int peek() {
        if (at == have && !eof) {
            UINT n = _lread(file, data.data(), static_cast<UINT>(data.size()));
            if (n == static_cast<UINT>(-1)) {
                // A read error ends the text like the end of the file; GetFilterToken tells them
                // apart by this flag.
                failed = true;
                n = 0;
            }
            have = n;
            at = 0;
            if (n == 0) eof = true;
        }
        if (at == have) return -1;
        return data[at];
    }
};
std::unique_ptr<Job> g_job;

// Fills `out` (kTokens bytes) with tokens; the bytes used.
size_t fill(Job& j, uint8_t* out) {
    size_t pos = 0;
    for (;;) {
        int c = j.peek();
        if (c < 0 || c == 0x1A) {
            // Discards what is loaded after a 0x1A, so later calls also find the end.
            j.eof = true;
            j.at = j.have;
            break;
        }
        if (c >= 0x20) {
            // A run of text, as much as this buffer still holds.
            size_t room = kTokens - pos;
            // The run stops at the loaded data or the room left; the next turn or call goes on
            // with the rest.
            size_t start = j.at, end = start;
            while (end < j.have && end - start < room && j.data[end] >= 0x20) ++end;
            size_t n = end - start;
            if (!j.options.ansi) OemToAnsiBuff(reinterpret_cast<const char*>(&j.data[start]),
                                               reinterpret_cast<char*>(out + pos), static_cast<UINT>(n));
            else std::memcpy(out + pos, &j.data[start], n);
            pos += n;
            j.at = end;
            j.afterCR = false;
            if (pos == kTokens) break;
            continue;
        }
        // An LF right after a CR is swallowed, so CR LF is one line end while CR CR LF is two. The
        // flag lives in the job, so the pair may straddle two buffers.
        bool lineEnd = c == '\r' || (c == '\n' && !j.afterCR);
        size_t need = !lineEnd ? 1 : j.options.para ? 4 : 1;
        if (c == '\t' || lineEnd) {
            // Stops before the byte is consumed, so the next call meets it again. With 2046 bytes
            // used, a paragraph token of 4 does not fit and is left whole for the next buffer.
            if (pos + need > kTokens) break;
            if (c == '\t') {
                out[pos++] = QVTOK_TAB;
            } else if (j.options.para) {
                out[pos] = QVTOK_PARAGRAPH;
                le::put16(out + pos + 1, ++j.paragraph);
                out[pos + 3] = 0;
                pos += 4;
            } else {
                out[pos++] = QVTOK_LINEBREAK;
            }
        }
        j.afterCR = c == '\r';
        ++j.at;
    }
    // A completely full buffer has no end mark, and the mark is not in the count. Only the end of
    // the text gives 0.
    if (pos < kTokens) out[pos] = QVTOK_END;
    return pos;
}

}  // namespace

WORD OpenImportFilter(LPCSTR source, HWND*, HGLOBAL tokens) {
    g_job.reset();
    if (!source || !tokens || GlobalSize(tokens) < kTokens) return 1;
    auto j = std::make_unique<Job>();
    j->tokens = tokens;
    if (auto* p = static_cast<const uint8_t*>(GlobalLock(tokens))) {
        // Must be read now: the first GetFilterToken writes tokens over the same block.
        j->options = readOptions(p, kTokens);
        GlobalUnlock(tokens);
    }
    j->file = _lopen(source, OF_READ);
    if (j->file == HFILE_ERROR) return 1;
    uint8_t head[kTokens];
    UINT n = _lread(j->file, head, sizeof head);
    if (n == static_cast<UINT>(-1) || !qvfilter::PassesTextTest(head, n) ||
        _llseek(j->file, 0, 0) != 0) {
        _lclose(j->file);
        return 1;
    }
    // Set only when every check has passed, so GetFilterToken answers an error after a failed
    // open.
    g_job = std::move(j);
    return 0;
}

WORD GetFilterToken() {
    if (!g_job) return QVFILTER_ERROR;
    Job& j = *g_job;
    auto* out = static_cast<uint8_t*>(GlobalLock(j.tokens));
    if (!out) return QVFILTER_ERROR;
    size_t used = fill(j, out);
    GlobalUnlock(j.tokens);
    if (j.failed) return QVFILTER_ERROR;
    return used ? QVFILTER_TOKENS : QVFILTER_END;
}

WORD CloseImportFilter() {
    if (!g_job) return 0;
    // The job is dropped even when closing fails.
    WORD r = _lclose(g_job->file) == HFILE_ERROR ? 1 : 0;
    g_job.reset();
    return r;
}
