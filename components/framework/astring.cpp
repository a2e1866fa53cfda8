// AString and counted strings.
#include "astring.h"

#include <cstring>

#include "bytes/le.h"
#include "stream.h"

// Keeps a private copy of a text in the session heap and moves it to and from streams as a counted
// string. Constructors and Assign build the text through Copy, which joins up to three parts. A
// null text pointer is a valid state, and it is also what a failed allocation in Copy leaves
// behind.
AString::AString(ASession* session, LPCSTR text) : ASessionObject(session) { Assign(text); }

AString::AString(const AString& other) : ASessionObject(other.session_) { Assign(other.text_); }

AString::AString(ASession* session, LPCSTR a, LPCSTR b) : ASessionObject(session) { Copy(a, b, nullptr); }

AString::AString(ASession* session, LPCSTR a, LPCSTR b, LPCSTR c) : ASessionObject(session) { Copy(a, b, c); }

AString::AString(ASession* session, size_t bytes) : ASessionObject(session) {
    text_ = static_cast<LPSTR>(Allocate(session_, bytes));
}

void AString::Release() {
    Free(text_);
    text_ = nullptr;
}

void AString::Assign(LPCSTR text) {
    // The old text is freed before the new one is read, so the argument must not point into this
    // string's own text.
    Release();
    if (text) Copy(text, nullptr, nullptr);
}

void AString::Copy(LPCSTR a, LPCSTR b, LPCSTR c) {
    size_t la = a ? strlen(a) : 0, lb = b ? strlen(b) : 0, lc = c ? strlen(c) : 0;
    LPSTR t = static_cast<LPSTR>(Allocate(session_, la + lb + lc + 1));
    if (!t) return;
    if (la) memcpy(t, a, la);
    if (lb) memcpy(t + la, b, lb);
    if (lc) memcpy(t + la + lb, c, lc);
    t[la + lb + lc] = 0;
    // Overwrites the pointer without freeing it, so callers must hold no text at this point;
    // Assign releases first and the constructors start from null.
    text_ = t;
}

void AString::WriteCounted(AStream* stream) const {
    size_t n = text_ ? strlen(text_) : 0;
    // Tested before the first write, so a text of 65536 bytes or more leaves nothing in the
    // stream.
    if (n > 0xFFFF) {
        Raise(session_, VERR_WRITE);
        return;
    }
    BYTE length[2];
    le::put16(length, static_cast<WORD>(n));
    stream->WriteBuffer(length, 2);
    if (n) stream->WriteBuffer(text_, static_cast<LONG>(n));
}

void AString::ReadCounted(AStream* stream) {
    BYTE length[2] = {0, 0};
    ReadExactly(stream, length, 2);
    // The low byte comes first: 05 01 means 0x0105, or 261 bytes of text.
    size_t n = le::get16(length);
    LPSTR t = static_cast<LPSTR>(Allocate(session_, n + 1));
    if (!t) return;
    struct Guard {
        LPSTR p;
        ~Guard() { Free(p); }
    } guard{t};  // a failing read unwinds past this
    t[0] = 0;
    ReadExactly(stream, t, static_cast<LONG>(n));
    t[n] = 0;
    // The old text goes only after the whole new one has been read, so a short stream leaves the
    // string as it was.
    Release();
    text_ = t;
    // Ownership has passed to text_; without this the guard would free the text just stored.
    guard.p = nullptr;
}

void ReadExactly(AStream* stream, void* buffer, LONG count) {
    LONG done = 0;
    stream->ReadBuffer(buffer, count, &done);
    if (done != count) Raise(stream->Session(), VERR_READ);
}
