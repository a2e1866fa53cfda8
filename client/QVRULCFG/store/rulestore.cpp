/*
 * Keeps records in one file: a header, an index block per class and a chain of records, with CRCs
 * over the header, the index blocks and the record data. Read, Write, Delete and Reclaim open the
 * file, load the header, then the index blocks they need, and close it again unless a read batch
 * is active. Header and index blocks stay cached between calls, and open drops them when the file
 * no longer matches. Deleting only flags a record; Reclaim copies the live ones to a new file that
 * replaces the old.
 */
#include "rulestore.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bytes/le.h"
#include "qvcommon/qvcrc32.h"
#include "qvrulcfg/qvrulcfg.h"
#include "qvutil/qvutil.h"

namespace rulestore {

namespace {

using le::get16;
using le::get32;
using le::put16;
using le::put32;
using qvcommon::QvCrc32;

// Header fields.
constexpr size_t kHMagic = 0, kHVersion = 2, kHCount = 4, kHDeleted = 8, kHFirst = 12, kHLast = 16,
                 kHFirstDeleted = 20, kHIndex = 24, kHCrc = 112;
// Record header fields.
constexpr size_t kRId = 0, kRVersion = 4, kRFlag = 6, kRNext = 8, kRPrev = 12, kRCrc = 16;
// The CRC of an index block covers the bytes in front of it. Entry idx starts at 6 * idx, so the
// last, 255, ends at byte 1535.
constexpr size_t kICrc = 3076;

DWORD indexOffset(const BYTE* header, int cls) { return get32(header + kHIndex + 4 * cls); }

// Sealing must follow the last change to the block, or the next load rejects it.
void sealHeader(BYTE* h) { put32(h + kHCrc, QvCrc32(h, kHCrc)); }
void sealIndex(BYTE* b) { put32(b + kICrc, QvCrc32(b, kICrc)); }

// Host path of a Windows path, empty when it has none.
std::string hostPath(const std::string& path) {
    // OF_PARSE only resolves the name into szPathName; no file is opened, so there is none to
    // close.
    OFSTRUCT ofs{};
    if (path.empty() || OpenFile(path.c_str(), &ofs, OF_PARSE) == HFILE_ERROR) return {};
    return ofs.szPathName;
}

}  // namespace

std::string FallbackPath() {
    char dir[260];
    UINT n = GetWindowsDirectory(dir, sizeof dir);
    std::string p = n ? std::string(dir, n) : std::string();
    if (p.empty() || (p.back() != '\\' && p.back() != '/')) p += '\\';
    return p + "pellora\\qvrule.cfg";
}

Store::~Store() { dropCache(); }

// The cached blocks describe the file at the old path, so a real change drops them.
void Store::SetPath(const std::string& path) {
    if (path == path_) return;
    path_ = path;
    dropCache();
}

bool Store::Exists() const { return !hostPath(path_).empty() && access(hostPath(path_).c_str(), F_OK) == 0; }

// ---- File access -----------------------------------------------------------------------------

bool Store::seek(DWORD offset, int line) {
    // _llseek takes a signed LONG, so larger offsets are refused. A negative line means the caller
    // reports the failure itself.
    if (offset > 0x7FFFFFFFu || _llseek(file_, static_cast<LONG>(offset), 0) != static_cast<LONG>(offset)) {
        if (line >= 0) fail(line, QVERR_CFGSEEK);
        return false;
    }
    return true;
}

bool Store::seekEnd(DWORD* offset, int line) {
    LONG end = _llseek(file_, 0, 2);
    if (end < 0) {
        if (line >= 0) fail(line, QVERR_CFGSEEK);
        return false;
    }
    *offset = static_cast<DWORD>(end);
    return true;
}

bool Store::readAt(DWORD offset, void* buf, UINT n, int line) {
    if (!seek(offset, line)) return false;
    if (_lread(file_, buf, n) != n) {
        if (line >= 0) fail(line, QVERR_CFGREAD);
        return false;
    }
    return true;
}

bool Store::writeAt(DWORD offset, const void* buf, UINT n, int line) {
    if (!seek(offset, line)) return false;
    if (_lwrite(file_, buf, n) != n) {
        fail(line, QVERR_CFGWRITE);
        return false;
    }
    return true;
}

// ---- Open and close ------------------------------------------------------------------------

bool Store::open(Mode mode, int line) {
    if (file_ != HFILE_ERROR) return true;  // inside a batch
    if (path_.empty()) {
        fail(line, QVERR_CFGARG);
        return false;
    }
    file_ = _lopen(path_.c_str(), mode == Mode::Read ? READ : READ_WRITE);
    if (file_ != HFILE_ERROR) {
        BYTE head[kHeaderSize] = {};
        UINT n = _lread(file_, head, kHeaderSize);
        // Only magic and version decide here whether the file is a store; the header's CRC is left
        // to header().
        bool ours = n != static_cast<UINT>(HFILE_ERROR) && n >= 4 && get16(head + kHMagic) == kMagic &&
                    get16(head + kHVersion) == kVersion;
        if (ours) {
            // Another library or program may have written since: trust the cache only while
            // the file's header and length are what this object last left there.
            LONG length = _llseek(file_, 0, 2);
            if (headerValid_ && (n != kHeaderSize || memcmp(head, header_, kHeaderSize) != 0 || length != lengthSeen_))
                dropCache();
            return true;
        }
        _lclose(file_);
        file_ = HFILE_ERROR;
        // Read and Delete refuse a file that is no store. Write goes on to create an empty one in
        // its place, which discards the old content. A missing file makes Read and Delete fail
        // without a report.
        if (mode != Mode::Write) {
            fail(line, QVERR_CFGHEADER);
            return false;
        }
    } else if (mode != Mode::Write) {
        return false;
    }
    dropCache();
    file_ = _lcreat(path_.c_str(), 0);
    if (file_ == HFILE_ERROR) {
        fail(line, QVERR_CFGCREATE);
        return false;
    }
    if (!initialise()) {
        close();
        return false;
    }
    return true;
}

void Store::close() {
    if (file_ == HFILE_ERROR || batch_) return;
    // Remembered for the next open, which compares it to notice a file changed elsewhere.
    lengthSeen_ = headerValid_ ? _llseek(file_, 0, 2) : -1;
    _lclose(file_);
    file_ = HFILE_ERROR;
}

// Lays out a new store: the header, then kClasses zeroed index blocks back to back, where an
// offset of 0 marks an unused entry. The header is sealed last because its CRC covers the block
// offsets.
bool Store::initialise() {
    std::vector<BYTE> image(kNewStoreSize, 0);
    put16(image.data() + kHMagic, kMagic);
    put16(image.data() + kHVersion, kVersion);
    for (int c = 0; c < kClasses; ++c) {
        BYTE* block = image.data() + kHeaderSize + c * kIndexSize;
        sealIndex(block);
        put32(image.data() + kHIndex + 4 * c, static_cast<DWORD>(kHeaderSize + c * kIndexSize));
    }
    sealHeader(image.data());
    if (!writeAt(0, image.data(), kNewStoreSize, __LINE__)) return false;
    memcpy(header_, image.data(), kHeaderSize);
    headerValid_ = true;
    return true;
}

void Store::dropCache() {
    headerValid_ = false;
    memset(header_, 0, sizeof header_);
    Cleanup();
}

// Frees the index blocks, which index() loads again when needed; the header stays cached, unlike
// in dropCache.
void Store::Cleanup() {
    for (int c = 0; c < kClasses; ++c) {
        if (!index_[c]) continue;
        GlobalUnlock(index_[c]);
        GlobalFree(index_[c]);
        index_[c] = nullptr;
        indexData_[c] = nullptr;
    }
}

// Keeps the file open over several reads. Inside the batch open returns at once, so the cache is
// not compared with the file again, and the handle is for reading only.
bool Store::BeginReadBatch() {
    if (batch_ || !open(Mode::Read, __LINE__)) return false;
    batch_ = true;
    return true;
}

void Store::EndBatch() {
    // Cleared first, because close does nothing while it is set.
    batch_ = false;
    close();
}

// ---- Header and index blocks -----------------------------------------------------------------

bool Store::header(int line) {
    if (headerValid_ && get16(header_ + kHMagic) == kMagic && get16(header_ + kHVersion) >= kVersion) return true;
    headerValid_ = false;
    BYTE h[kHeaderSize];
    // The line -1 keeps readAt quiet, so a bad header gives a single report whatever the cause.
    if (!readAt(0, h, kHeaderSize, -1) || get16(h + kHMagic) != kMagic || get16(h + kHVersion) < kVersion ||
        get32(h + kHCrc) != QvCrc32(h, kHCrc)) {
        fail(line, QVERR_CFGHEADER);
        return false;
    }
    memcpy(header_, h, kHeaderSize);
    headerValid_ = true;
    return true;
}

bool Store::writeHeader(int line) {
    sealHeader(header_);
    return writeAt(0, header_, kHeaderSize, line);
}

// Returns the class's index block, cached after the first use; the header must be loaded. An
// offset of 0 means the class has no block yet: an error when reading, while a write gets a zeroed
// one that writeIndex later places at the end of the file.
BYTE* Store::index(int cls, bool forWrite, int line) {
    if (indexData_[cls]) return indexData_[cls];
    DWORD offset = indexOffset(header_, cls);
    if (offset == 0 && !forWrite) {
        fail(line, QVERR_CFGINDEX);
        return nullptr;
    }
    HGLOBAL h = GlobalAlloc(GHND, kIndexSize);
    BYTE* b = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
    if (!b) {
        if (h) GlobalFree(h);
        fail(line, QVERR_CFGMEMORY);
        return nullptr;
    }
    if (offset != 0 && (!readAt(offset, b, kIndexSize, line) || get32(b + kICrc) != QvCrc32(b, kICrc))) {
        if (get32(b + kICrc) != QvCrc32(b, kICrc)) fail(line, QVERR_CFGCRC);
        GlobalUnlock(h);
        GlobalFree(h);
        return nullptr;
    }
    index_[cls] = h;  // stays locked until the cache is dropped
    indexData_[cls] = b;
    return b;
}

// Needs the block cached by index(). The block is written before the header, so a new offset
// reaches the disk only after the block it points at.
bool Store::writeIndex(int cls, int line) {
    BYTE* b = indexData_[cls];
    sealIndex(b);
    DWORD offset = indexOffset(header_, cls);
    bool ok = offset != 0 || seekEnd(&offset, line);
    ok = ok && writeAt(offset, b, kIndexSize, line);
    if (!ok) {
        fail(line, QVERR_CFGINDEX);
        return false;
    }
    put32(header_ + kHIndex + 4 * cls, offset);
    return writeHeader(line);
}

// For idx 3 the offset is the four bytes at 18 and the size the two at 22; index() must have
// loaded the class.
Store::Entry Store::entry(int cls, int idx) const {
    const BYTE* b = indexData_[cls];
    return Entry{get32(b + 6 * idx), get16(b + 6 * idx + 4)};
}

bool Store::readRecordHeader(DWORD offset, BYTE* out, int line) { return readAt(offset, out, kRecordHeaderSize, line); }

// ---- Records ---------------------------------------------------------------------------------

WORD Store::Read(DWORD key, HGLOBAL* handleOut, WORD* sizeOut) {
    // Cleared first, so every failure leaves a null handle and size 0.
    if (handleOut) *handleOut = nullptr;
    if (sizeOut) *sizeOut = 0;
    if (!handleOut) {
        fail(__LINE__, QVERR_CFGARG);
        return 0;
    }
    DWORD id = RecordIdOfKey(key);
    int cls = static_cast<int>(id >> 12), idx = static_cast<int>(id & 0xFF);
    if (!open(Mode::Read, __LINE__)) return 0;
    WORD result = 0;
    BYTE rh[kRecordHeaderSize];
    // Declared ahead of the first goto, since C++ does not let a jump pass an initialisation; the
    // braces further down serve the same end.
    Entry e{};
    if (!header(__LINE__) || !index(cls, false, __LINE__)) goto done;
    e = entry(cls, idx);
    // An empty slot is a plain miss and is not reported.
    if (e.offset == 0 || e.size == 0) goto done;
    if (!readRecordHeader(e.offset, rh, __LINE__)) goto done;
    if (get32(rh + kRId) != id) {
        fail(__LINE__, QVERR_CFGID);
        goto done;
    }
    // Delete leaves the index entry in place, so the flag in the record is what marks it as gone.
    if (get16(rh + kRFlag) == kDeletedFlag) goto done;
    {
        HGLOBAL h = GlobalAlloc(GHND, e.size);
        BYTE* data = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
        if (!data) {
            if (h) GlobalFree(h);
            fail(__LINE__, QVERR_CFGMEMORY);
            goto done;
        }
        bool ok = readAt(e.offset + kRecordHeaderSize, data, e.size, __LINE__);
        if (ok && QvCrc32(data, e.size) != get32(rh + kRCrc)) {
            fail(__LINE__, QVERR_CFGCRC);
            ok = false;
        }
        // The block goes out unlocked, and on success the caller owns it.
        GlobalUnlock(h);
        if (!ok) {
            GlobalFree(h);
            goto done;
        }
        *handleOut = h;
        if (sizeOut) *sizeOut = e.size;
        result = 1;
    }
done:
    close();
    return result;
}

WORD Store::Write(DWORD key, const void* data, WORD size) {
    if (!data || size == 0) {
        fail(__LINE__, QVERR_CFGARG);
        return 0;
    }
    DWORD id = RecordIdOfKey(key);
    int cls = static_cast<int>(id >> 12), idx = static_cast<int>(id & 0xFF);
    if (!open(Mode::Write, __LINE__)) return 0;
    WORD result = 0;
    if (header(__LINE__) && index(cls, true, __LINE__)) {
            // A live record is overwritten in place when the size is the same: 40 bytes over 40
            // stay where they are. With 50 over 40 the old one is flagged deleted and the new one
            // goes to the end of the file. A deleted or unreadable record is left alone, and its
            // index entry moves to the appended one.
            Entry e = entry(cls, idx);
        bool appendNew = true;
        if (e.offset != 0) {
            BYTE rh[kRecordHeaderSize];
            bool readable = readRecordHeader(e.offset, rh, -1) && get32(rh + kRId) == id &&
                            get16(rh + kRVersion) == kVersion;
            bool live = readable && get16(rh + kRFlag) == 0;
            if (live && e.size == size) {
                // Data goes first, the header with its new CRC second: if the second write fails,
                // the CRC no longer matches and Read refuses the mix.
                put32(rh + kRCrc, QvCrc32(data, size));
                result = writeAt(e.offset + kRecordHeaderSize, data, size, __LINE__) &&
                         writeAt(e.offset, rh, kRecordHeaderSize, __LINE__);
                appendNew = false;
            } else if (live) {
                // A failed delete also stops the append, which could otherwise leave two live
                // records with one id.
                appendNew = deleteRecord(id, __LINE__) == 0;
            } else if (!readable && e.size == size) {
                fail(__LINE__, QVERR_FAILURE);
            }
        }
        if (appendNew) result = appendRecord(id, data, size, __LINE__);
    }
    close();
    return result;
}

// Adds a record at the end of the file; header and class index must be loaded. The order is
// record, index entry, next link of the former last record, header totals, so that pointers are
// written only after what they point at.
bool Store::appendRecord(DWORD id, const void* data, WORD size, int line) {
    int cls = static_cast<int>(id >> 12), idx = static_cast<int>(id & 0xFF);
    DWORD offset;
    if (!seekEnd(&offset, line)) return false;
    std::vector<BYTE> rec(kRecordHeaderSize + size);
    put32(rec.data() + kRId, id);
    put16(rec.data() + kRVersion, kVersion);
    put32(rec.data() + kRPrev, get32(header_ + kHLast));
    put32(rec.data() + kRCrc, QvCrc32(data, size));
    memcpy(rec.data() + kRecordHeaderSize, data, size);
    if (!writeAt(offset, rec.data(), static_cast<UINT>(rec.size()), line)) return false;
    BYTE* b = indexData_[cls];
    put32(b + 6 * idx, offset);
    put16(b + 6 * idx + 4, size);
    if (!writeIndex(cls, line)) return false;
    if (DWORD last = get32(header_ + kHLast)) {
        BYTE rh[kRecordHeaderSize];
        if (!readRecordHeader(last, rh, line)) return false;
        put32(rh + kRNext, offset);
        if (!writeAt(last, rh, kRecordHeaderSize, line)) return false;
    }
    if (get32(header_ + kHFirst) == 0) put32(header_ + kHFirst, offset);
    put32(header_ + kHLast, offset);
    // Delete does not lower this count; Reclaim sets it to the records it copied.
    put32(header_ + kHCount, get32(header_ + kHCount) + 1);
    return writeHeader(line);
}

// Takes a record id, class << 12 | index, not the key that Read and Write take.
int Store::Delete(DWORD recordId) {
    if (!open(Mode::Delete, __LINE__)) return -1;
    int r = header(__LINE__) ? deleteRecord(recordId, __LINE__) : -1;
    close();
    return r;
}

// Flags the record and adds its bytes to the reclaimable total; data and index entry stay. Returns
// -1 when the record or its index block cannot be found, and -2 when the file access fails or the
// id does not match.
int Store::deleteRecord(DWORD id, int line) {
    // Twelve bits are kept so that an id such as 0x3100, index 0x100, is refused instead of
    // hitting entry 0.
    int cls = static_cast<int>(id >> 12), idx = static_cast<int>(id & 0xFFF);
    if (cls >= kClasses || idx > 0xFF) {
        fail(line, QVERR_CFGLOOKUP);
        return -1;
    }
    if (!index(cls, false, line)) return -1;
    Entry e = entry(cls, idx);
    if (e.offset == 0) {
        fail(line, QVERR_CFGLOOKUP);
        return -1;
    }
    BYTE rh[kRecordHeaderSize];
    if (!readRecordHeader(e.offset, rh, -1)) {
        fail(line, QVERR_CFGLOOKUP);
        return -2;
    }
    if (get32(rh + kRId) != id) {
        fail(line, QVERR_CFGID);
        return -2;
    }
    if (get16(rh + kRFlag) == kDeletedFlag) {  // already gone: counted once only
        fail(line, QVERR_CFGLOOKUP);
        return -1;
    }
    put16(rh + kRFlag, kDeletedFlag);
    if (!writeAt(e.offset, rh, kRecordHeaderSize, line)) return -2;
    if (get32(header_ + kHFirstDeleted) == 0) put32(header_ + kHFirstDeleted, e.offset);
    // A record of 40 bytes adds 40 plus its header; Reclaim rewrites the file only when this total
    // is not 0.
    put32(header_ + kHDeleted, get32(header_ + kHDeleted) + e.size + kRecordHeaderSize);
    return writeHeader(line) ? 0 : -2;
}

// Opens the file by itself, past cache and batch, and checks just the first four bytes; failures
// are not reported.
WORD Store::IsCorrectVersion() {
    HFILE f = path_.empty() ? HFILE_ERROR : _lopen(path_.c_str(), READ);
    if (f == HFILE_ERROR) return 0;
    BYTE head[4];
    bool ok = _lread(f, head, 4) == 4 && get16(head) == kMagic && get16(head + 2) == kVersion;
    _lclose(f);
    return ok ? 1 : 0;
}

// ---- Compaction ------------------------------------------------------------------------------

WORD Store::Reclaim() {
    WORD result = 0;
    std::string host = hostPath(path_), temp;
    if (open(Mode::Read, __LINE__) && header(__LINE__)) {
        if (get32(header_ + kHDeleted) == 0) {
            result = 1;
        } else {
            // The temporary file sits in the store's directory, because rename cannot cross file
            // systems. The 4 passed to mkstemps is the length of .cfg, and the call writes the
            // real name into pattern.
            size_t slash = host.find_last_of('/');
            std::string pattern = (slash == std::string::npos ? std::string(".") : host.substr(0, slash)) +
                                  "/~cfgXXXXXX.cfg";
            int fd = host.empty() ? -1 : mkstemps(pattern.data(), 4);
            HFILE out = HFILE_ERROR;
            if (fd >= 0) {
                ::close(fd);
                temp = pattern;
                out = _lopen(temp.c_str(), READ_WRITE);
            }
            if (out == HFILE_ERROR) {
                fail(__LINE__, QVERR_CFGCREATE);
            } else {
                DWORD written = 0;
                bool ok = reclaimInto(out, &written, __LINE__);
                _lclose(out);
                // rename replaces the old store in one step; a failure before it leaves the old
                // file in place.
                if (ok && rename(temp.c_str(), host.c_str()) != 0) {
                    fail(__LINE__, QVERR_CFGWRITE);
                    ok = false;
                }
                if (ok) temp.clear();
                result = ok ? 1 : 0;
            }
        }
    }
    // The cache describes the old file. It is dropped before close, so that close does not record
    // a length for it.
    dropCache();
    close();
    if (!temp.empty()) unlink(temp.c_str());
    return result;
}

// Writes a compacted copy to out: a bare header, blank index blocks to reserve their places, the
// live records, then the filled index blocks and the sealed header. The header comes last, so a
// copy broken off earlier is not sealed.
bool Store::reclaimInto(HFILE out, DWORD* written, int line) {
    BYTE* old[kClasses] = {};
    for (int c = 0; c < kClasses; ++c) {
        if (indexOffset(header_, c) == 0) continue;
        if (!(old[c] = index(c, false, line))) return false;
    }
    auto put = [&](DWORD offset, const void* buf, UINT n) {
        if (_llseek(out, static_cast<LONG>(offset), 0) != static_cast<LONG>(offset)) {
            fail(line, QVERR_CFGSEEK);
            return false;
        }
        if (_lwrite(out, buf, n) != n) {
            fail(line, QVERR_CFGWRITE);
            return false;
        }
        return true;
    };
    BYTE h[kHeaderSize] = {};
    put16(h + kHMagic, kMagic);
    put16(h + kHVersion, kVersion);
    if (!put(0, h, kHeaderSize)) return false;
    DWORD pos = kHeaderSize;
    std::vector<BYTE> blocks[kClasses];
    for (int c = 0; c < kClasses; ++c) {
        if (!old[c]) continue;
        blocks[c].assign(kIndexSize, 0);
        put32(h + kHIndex + 4 * c, pos);
        if (!put(pos, blocks[c].data(), kIndexSize)) return false;
        pos += kIndexSize;
    }
    DWORD first = 0, last = 0, count = 0;
    std::vector<BYTE> data;
    // The chain runs in the order written, so offsets only grow; anything else is damage.
    for (DWORD at = get32(header_ + kHFirst), prevAt = 0; at != 0;) {
        // This also ends the walk on a chain that loops.
        if (at <= prevAt) {
            fail(line, QVERR_CFGREAD);
            return false;
        }
        BYTE rh[kRecordHeaderSize];
        if (!readRecordHeader(at, rh, line)) return false;
        DWORD id = get32(rh + kRId), next = get32(rh + kRNext);
        int c = static_cast<int>(id >> 12), idx = static_cast<int>(id & 0xFFF);
        if (c >= kClasses) {
            fail(line, QVERR_CFGREAD);
            return false;
        }
        prevAt = at;
        if (get16(rh + kRFlag) != kDeletedFlag) {
            const BYTE* b = old[c];
            // A live record the index does not point at cannot be reached by Read, so it is
            // reported and left out, and the walk goes on.
            if (idx > 0xFF || !b || get32(b + 6 * idx) != at) {
                fail(line, QVERR_CFGSIZE);
            } else {
                WORD size = get16(b + 6 * idx + 4);
                data.resize(kRecordHeaderSize + size);
                if (!readAt(at + kRecordHeaderSize, data.data() + kRecordHeaderSize, size, line)) return false;
                // A record whose data fails its CRC is left out of the copy and gets no index
                // entry.
                if (QvCrc32(data.data() + kRecordHeaderSize, size) == get32(rh + kRCrc)) {
                    memcpy(data.data(), rh, kRecordHeaderSize);
                    put16(data.data() + kRFlag, 0);
                    // Points to where the next live record will land, whether or not one follows;
                    // the last one is put right after the loop.
                    put32(data.data() + kRNext, pos + kRecordHeaderSize + size);
                    put32(data.data() + kRPrev, last);
                    if (!put(pos, data.data(), static_cast<UINT>(data.size()))) return false;
                    put32(blocks[c].data() + 6 * idx, pos);
                    put16(blocks[c].data() + 6 * idx + 4, size);
                    if (!first) first = pos;
                    last = pos;
                    ++count;
                    pos += kRecordHeaderSize + size;
                }
            }
        }
        at = next;
    }
    // The last record's next field still points past itself, so it is set to 0 to end the chain.
    if (last) {
        BYTE zero[4] = {};
        if (!put(last + kRNext, zero, 4)) return false;
    }
    for (int c = 0; c < kClasses; ++c) {
        if (blocks[c].empty()) continue;
        sealIndex(blocks[c].data());
        if (!put(get32(h + kHIndex + 4 * c), blocks[c].data(), kIndexSize)) return false;
    }
    // The deleted total and the first deleted offset stay 0 from the initialiser.
    put32(h + kHCount, count);
    put32(h + kHFirst, first);
    put32(h + kHLast, last);
    sealHeader(h);
    *written = count;
    return put(0, h, kHeaderSize);
}

}  // namespace rulestore
