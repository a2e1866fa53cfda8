// AStream, the file, host and container value streams, and CopyStream.
#include "stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "win/kernel.h"

// ---- AStream --------------------------------------------------------------------------------
void AStream::Read(void* buffer, LONG count, LONG* done, LONG chunkLimit) {
    // Splits the request and keeps *done current after each piece, so the count survives a raise
    // in a later one. With the 32768-byte limit, 70000 bytes go as 32768, 32768 and 4464.
    LONG total = 0;
    if (done) *done = 0;
    if (chunkLimit <= 0) chunkLimit = kStreamChunk;
    while (total < count) {
        LONG piece = std::min(count - total, chunkLimit);
        LONG got = 0;
        ReadChunk(static_cast<char*>(buffer) + total, piece, &got);
        // Keeps a wrong count from a ReadChunk override from moving `total` backwards or past the
        // buffer.
        got = std::clamp<LONG>(got, 0, piece);
        total += got;
        if (done) *done = total;
        if (got < piece) break;  // end of data
    }
}

void AStream::ReadChunk(void*, LONG, LONG* done) {
    if (done) *done = 0;
}

void AStream::Write(const void* buffer, LONG count, LONG chunkLimit) {
    if (chunkLimit <= 0) chunkLimit = kStreamChunk;
    for (LONG total = 0; total < count;) {
        LONG piece = std::min(count - total, chunkLimit);
        WriteChunk(static_cast<const char*>(buffer) + total, piece);
        // WriteChunk has no result, so a piece counts as written unless it raised. A count of 0
        // never reaches WriteChunk from here.
        total += piece;
    }
}

void AStream::WriteChunk(const void*, LONG) {}

// ---- AFileStream ----------------------------------------------------------------------------
AFileStream::AFileStream(ASession* session, LPCSTR name) : AStream(session), name_(name ? name : "") {}

AFileStream::AFileStream(ASession* session) : AStream(session) {
    char name[256] = {0};
    // The 0 before the buffer makes the platform pick a unique name and create the file. On
    // failure name_ stays empty and temporary_ 0, so the destructor removes nothing.
    if (!GetTempFileName(0, "tvq", 0, name)) {
        Raise(session_, VERR_CREATE);
        return;
    }
    name_ = name;
    temporary_ = 1;
}

AFileStream::~AFileStream() {
    Close();
    if (temporary_) Remove();
}

namespace {
// Reopens a temporary file made by the platform: never through a link, only a regular file.
int reopenTemporary(const std::string& name, bool truncate) {
    // There is no O_CREAT, so the file must still exist; after Remove, a temporary stream can't be
    // opened again.
    int fd = open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (fd < 0) return HFILE_ERROR;
    struct stat st;
    // Checks the open descriptor, not the name, so the answer is about the file really opened.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return HFILE_ERROR;
    }
    return fd;
}
}  // namespace

void AFileStream::Open(WORD mode) {
    // A stream holds one handle, so opening it again gives up the previous one first.
    Close();
    if (temporary_) {
        // The descriptor goes on to _lread, _lwrite and _lclose, which therefore have to accept a
        // plain POSIX descriptor.
        handle_ = reopenTemporary(name_, mode == VSM_CREATE);
        if (handle_ == HFILE_ERROR) Raise(session_, mode == VSM_CREATE ? VERR_CREATE : VERR_OPEN);
        return;
    }
    if (mode == VSM_CREATE) {
        HFILE made = _lcreat(name_.c_str(), 0);
        if (made == HFILE_ERROR) {
            Raise(session_, VERR_CREATE);
            return;
        }
        // _lcreat takes attributes but no sharing mode, so the new, empty file is closed and
        // opened again to deny other writers.
        _lclose(made);
        handle_ = _lopen(name_.c_str(), OF_WRITE | OF_SHARE_DENY_WRITE);
    } else {
        handle_ = _lopen(name_.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    }
    if (handle_ == HFILE_ERROR) Raise(session_, VERR_OPEN);
}

void AFileStream::Close() {
    if (handle_ != HFILE_ERROR) _lclose(handle_);
    handle_ = HFILE_ERROR;
}

void AFileStream::ReadChunk(void* buffer, LONG count, LONG* done) {
    *done = 0;
    UINT n = _lread(handle_, buffer, static_cast<UINT>(count));
    // _lread answers unsigned, so its error value has to be compared as UINT before the count
    // becomes a LONG. A short count is no error here; Read takes it as the end of data.
    if (n == static_cast<UINT>(HFILE_ERROR)) {
        Raise(session_, VERR_READ);
        return;
    }
    *done = static_cast<LONG>(n);
}

void AFileStream::WriteChunk(const void* buffer, LONG count) {
    UINT n = _lwrite(handle_, buffer, static_cast<UINT>(count));
    // A partial write, as on a full disk, counts as a failure.
    if (n != static_cast<UINT>(count)) Raise(session_, VERR_WRITE);
}

LONG AFileStream::Seek(LONG offset, WORD origin) {
    LONG r = _llseek(handle_, offset, origin);
    if (r == HFILE_ERROR) Raise(session_, VERR_SEEK);
    return r;
}

LONG AFileStream::Tell(LONG* position) {
    LONG r = _llseek(handle_, 0, 1);
    if (r == HFILE_ERROR) Raise(session_, VERR_SEEK);
    if (position) *position = r;
    return r;
}

void AFileStream::GetSize(LONG* size) {
    // Measures by moving to the end, so the old position is saved first and restored last. At
    // position 100 of a 5000-byte file this gives 5000 and returns to 100.
    LONG here = Tell(nullptr);
    Seek(0, 2);
    Tell(size);
    Seek(here, 0);
}

void AFileStream::Truncate(LONG size) {
    // The zero-length write cuts or extends the file at the current position, so the seek must
    // come first. WriteChunk is called directly because Write skips an empty count. The position
    // is left at `size`.
    Seek(size, 0);
    WriteChunk(nullptr, 0);  // a zero-length write sets the file's length
}

void AFileStream::Remove() {
    // The handle is closed before the file is deleted; name_ is kept.
    Close();
    if (name_.empty()) return;
    if (temporary_) {
        unlink(name_.c_str());  // the exact name the platform made
    } else {
        // The file Open would open: a bare name is in the working directory, never one of
        // the other directories OpenFile searches.
        bool bare = name_.find_first_of("/\\:") == std::string::npos;
        OFSTRUCT ofs{};
        // "a.dat" becomes "./a.dat", while "sub/a.dat" and "C:a.dat" go through unchanged. The
        // result is ignored, so a file that is already gone raises nothing.
        OpenFile(((bare ? "./" : "") + name_).c_str(), &ofs, OF_DELETE);
    }
}

// ---- AHostStream ----------------------------------------------------------------------------
AHostStream::~AHostStream() {
    if (handle_) Close();
}

void AHostStream::Open(WORD mode) {
    const VelkHostStreamTable& t = session_->hostStreams;
    auto opener = mode == VSM_CREATE ? t.openWrite : t.openRead;
    // A missing procedure, one that throws and one that answers 0 all end as handle 0, and so as
    // VERR_OPEN.
    handle_ = opener ? CallOut<VLONG>(0, [&] { return opener(owner_, selector_); }) : 0;
    if (!handle_) Raise(session_, VERR_OPEN);
}

void AHostStream::Close() {
    auto close = session_->hostStreams.close;
    if (handle_ && close) CallOut<int>(0, [&] { close(owner_, handle_, selector_); return 0; });
    // Cleared even when the host has no close procedure, so the destructor does not close a second
    // time.
    handle_ = 0;
}

void AHostStream::ReadBuffer(void* buffer, LONG count, LONG* done) {
    if (done) *done = 0;
    auto read = session_->hostStreams.read;
    // The whole count goes to the host in one call, without the pieces that Read makes for file
    // and container streams.
    LONG n = read ? CallOut<LONG>(-1, [&] { return read(owner_, handle_, buffer, count); }) : -1;
    // More than was asked would run past the caller's buffer: as bad as a failed read.
    if (n < 0 || n > count) {
        Raise(session_, VERR_READ);
        return;
    }
    if (done) *done = n;
}

void AHostStream::WriteBuffer(const void* buffer, LONG count) {
    auto write = session_->hostStreams.write;
    LONG n = write ? CallOut<LONG>(-1, [&] { return write(owner_, handle_, buffer, count); }) : -1;
    if (n != count) Raise(session_, VERR_WRITE);
}

LONG AHostStream::Seek(LONG offset, WORD origin) {
    auto seek = session_->hostStreams.seek;
    // Any origin other than 0 or 1 is passed on as 2, the end.
    WORD o = origin == 0 ? 0 : origin == 1 ? 1 : 2;
    LONG r = seek ? CallOut<LONG>(-1, [&] { return seek(owner_, handle_, offset, o); }) : -1;
    if (r < 0) {
        Raise(session_, VERR_SEEK);
        return -1;
    }
    return r;
}

LONG AHostStream::Tell(LONG* position) {
    LONG r = Seek(0, 1);
    if (position) *position = r;
    return r;
}

// ---- ABentoValueStream ----------------------------------------------------------------------
ABentoValueStream::ABentoValueStream(ASession* session, const BentoValueRoutines& routines, VLONG value)
    : AStream(session), routines_(routines), value_(value) {
    if (!value_) {
        Raise(session_, VERR_READ);
        return;
    }
    // The size is taken once, here. If the routine throws, it is 0, and ReadChunk then takes every
    // short read for the end of data.
    size_ = CallOut<LONG>(0, [&] { return routines_.getValueSize(value_); });
}

ABentoValueStream::~ABentoValueStream() {
    if (value_) CallOut<int>(0, [&] { routines_.releaseValue(value_); return 0; });
}

void ABentoValueStream::ReadChunk(void* buffer, LONG count, LONG* done) {
    *done = 0;
    LONG n = CallOut<LONG>(-1, [&] { return routines_.readValueData(value_, buffer, position_, count); });
    if (n < 0 || n > count) {
        Raise(session_, VERR_READ);
        return;
    }
    // The position moves first, so the check below sees where the data stopped. In a 50000-byte
    // value at 32768, a request for 32768 that gets 17232 ends at 50000, the normal end; getting
    // only 10000 stops at 42768 and raises.
    position_ += n;
    *done = n;
    // Short before the value's end is damage; at or past it, the end of data.
    if (n < count && position_ < size_) Raise(session_, VERR_READ);
}

void ABentoValueStream::WriteChunk(const void* buffer, LONG count) {
    CallOut<int>(0, [&] { routines_.writeValueData(value_, buffer, position_, count); return 0; });
    position_ += count;
}

LONG ABentoValueStream::Seek(LONG offset, WORD origin) {
    // Only sets the position: the container is not called and no range is checked. From the end,
    // offset -100 in a 500-byte value gives 400.
    if (origin == 0) position_ = offset;
    else if (origin == 1) position_ += offset;
    else position_ = size_ + offset;
    return position_;
}

LONG ABentoValueStream::Tell(LONG* position) {
    if (position) *position = position_;
    return position_;
}

// ---- CopyStream -----------------------------------------------------------------------------
void CopyStream(AStream* source, AStream* destination) {
    // Both streams should belong to this session: the frame below catches only what is raised
    // through its frame chain.
    ASession* session = source->Session();
    destination->Open(VSM_CREATE);
    source->Open(VSM_READ);
    void* buffer = nullptr;
    LONG size = 0;
    for (LONG n : kCopyBufferSizes) {
        // TryAllocate does not raise, so a refused size just leads to the next smaller one.
        if ((buffer = TryAllocate(static_cast<size_t>(n)))) {
            size = n;
            break;
        }
    }
    if (!buffer) {
        Raise(session, VERR_NOMEMORY);
        return;
    }
    // No owner frame holds the buffer, so a failure has to stop here for the buffer to be freed
    // and both streams closed.
    bool copied = InFrame<bool>(session, false, [&] {
        LONG done = 0;
        // A full buffer means more may follow. 70000 bytes go as 30000, 30000 and 10000; exactly
        // 60000 need a third read, which gets 0 and writes nothing.
        do {
            source->ReadBuffer(buffer, size, &done);
            if (done > 0) destination->WriteBuffer(buffer, done);
        } while (done == size);
        return true;
    });
    Free(buffer);
    source->Close();
    destination->Close();
    // The pending error outlives the frame above, so the caller gets the original code once the
    // cleanup is done.
    if (!copied) Rethrow(session);
}
