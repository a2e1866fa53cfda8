// Streams: the one byte-stream class through which the framework moves stored data, with
// three implementations: a file (named, or a temporary file of its own), the host's own
// document streams (session property 4), and one value of a Bento container.
//
// Streams never report failure by result: a failing operation raises its code in the
// stream's session (VERR_OPEN, VERR_CREATE, VERR_READ, VERR_WRITE, VERR_SEEK). Transfers are
// cut into pieces of at most kStreamChunk bytes, so no single file or container call gets a
// larger count. A short read is the end of data, not an error; callers that need an exact
// count use ReadExactly.
#pragma once

#include <string>

#include "session.h"

constexpr LONG kStreamChunk = 0x8000;  // largest piece of one read or write call

// Stream kinds (GetKind).
constexpr WORD VSK_CONTAINERVALUE = 0;
constexpr WORD VSK_HOSTSTREAM = 1;
constexpr WORD VSK_FILE = 2;

// Open modes.
constexpr WORD VSM_READ = 0;
constexpr WORD VSM_CREATE = 1;

class AStream : public ASessionObject {
public:
    using ASessionObject::ASessionObject;

    // Loops over ReadChunk in pieces of at most `chunkLimit`; stops at the first short piece.
    virtual void Read(void* buffer, LONG count, LONG* done, LONG chunkLimit);
    virtual void ReadChunk(void* buffer, LONG count, LONG* done);
    virtual void Write(const void* buffer, LONG count, LONG chunkLimit);
    virtual void WriteChunk(const void* buffer, LONG count);
    virtual void Open(WORD mode) = 0;
    virtual void Close() = 0;
    virtual LONG Seek(LONG offset, WORD origin) = 0;  // origin 0 start, 1 current, 2 end
    virtual LONG Tell(LONG* position) = 0;
    virtual void Remove() = 0;  // deletes the backing store
    virtual void GetSize(LONG* size) = 0;
    virtual void Truncate(LONG size) = 0;
    virtual void ReadBuffer(void* buffer, LONG count, LONG* done) = 0;
    virtual void WriteBuffer(const void* buffer, LONG count) = 0;
    virtual void Flush() = 0;
    virtual LPCSTR GetName() { return nullptr; }
    virtual WORD GetKind() = 0;
    virtual WORD IsTemporary() { return 0; }
};

// A file. The temporary form takes a fresh name from the platform's exclusive creation
// (prefix "tvq"), reopens it only without following links, and deletes it with the stream.
class AFileStream : public AStream {
public:
    AFileStream(ASession* session, LPCSTR name);
    explicit AFileStream(ASession* session);  // temporary
    ~AFileStream() override;

    void ReadChunk(void* buffer, LONG count, LONG* done) override;
    void WriteChunk(const void* buffer, LONG count) override;
    void Open(WORD mode) override;
    void Close() override;
    LONG Seek(LONG offset, WORD origin) override;
    LONG Tell(LONG* position) override;
    void Remove() override;
    void GetSize(LONG* size) override;
    void Truncate(LONG size) override;
    void ReadBuffer(void* buffer, LONG count, LONG* done) override { Read(buffer, count, done, kStreamChunk); }
    void WriteBuffer(const void* buffer, LONG count) override { Write(buffer, count, kStreamChunk); }
    void Flush() override {}
    LPCSTR GetName() override { return name_.c_str(); }
    WORD GetKind() override { return VSK_FILE; }
    WORD IsTemporary() override { return temporary_; }

private:
    std::string name_;  // the whole host path
    int handle_ = -1;   // HFILE, -1 while closed
    WORD temporary_ = 0;
};

// One of the host's document streams, through the session's host stream table. `selector`
// goes to the host's open and close procedures, `owner` to every procedure.
class AHostStream : public AStream {
public:
    AHostStream(ASession* session, WORD selector, VLONG owner)
        : AStream(session), selector_(selector), owner_(owner) {}
    ~AHostStream() override;

    void Open(WORD mode) override;
    void Close() override;
    LONG Seek(LONG offset, WORD origin) override;
    LONG Tell(LONG* position) override;
    void Remove() override {}
    void GetSize(LONG*) override {}
    void Truncate(LONG) override {}
    void ReadBuffer(void* buffer, LONG count, LONG* done) override;
    void WriteBuffer(const void* buffer, LONG count) override;
    void Flush() override {}
    WORD GetKind() override { return VSK_HOSTSTREAM; }

private:
    WORD selector_;
    VLONG owner_;
    VLONG handle_ = 0;  // 0 while closed
};

// The container library's value routines, bound by the caller.
struct BentoValueRoutines {
    LONG (*getValueSize)(VLONG value);
    LONG (*readValueData)(VLONG value, void* buffer, LONG offset, LONG count);
    void (*writeValueData)(VLONG value, const void* buffer, LONG offset, LONG count);
    void (*releaseValue)(VLONG value);
};

// One value of a container object; the stream owns the value and releases it.
class ABentoValueStream : public AStream {
public:
    // A NULL value raises VERR_READ.
    ABentoValueStream(ASession* session, const BentoValueRoutines& routines, VLONG value);
    ~ABentoValueStream() override;

    void ReadChunk(void* buffer, LONG count, LONG* done) override;
    void WriteChunk(const void* buffer, LONG count) override;
    void Open(WORD) override { Seek(0, 0); }
    void Close() override {}
    LONG Seek(LONG offset, WORD origin) override;
    LONG Tell(LONG* position) override;
    void Remove() override {}
    void GetSize(LONG*) override {}
    void Truncate(LONG) override {}
    void ReadBuffer(void* buffer, LONG count, LONG* done) override { Read(buffer, count, done, kStreamChunk); }
    void WriteBuffer(const void* buffer, LONG count) override { Write(buffer, count, kStreamChunk); }
    void Flush() override {}
    WORD GetKind() override { return VSK_CONTAINERVALUE; }

private:
    BentoValueRoutines routines_;
    LONG position_ = 0;
    LONG size_ = 0;
    VLONG value_;
};

// Copies the whole source into the destination: opens the destination for writing and the
// source for reading, copies through one buffer of 30000 bytes (20000 or 10000 when memory is
// short), and closes both, also when the copy fails (the failure is raised again).
void CopyStream(AStream* source, AStream* destination);
constexpr LONG kCopyBufferSizes[] = {30000, 20000, 10000};
