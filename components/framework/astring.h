// Framework strings: AString, a text copied into the session heap, and counted strings, the
// form texts take in streams: WORD length n (little-endian), then n bytes without a
// terminator; NULL and empty texts are written with length 0.
#pragma once

#include "session.h"

class AStream;

class AString : public ASessionObject {
public:
    explicit AString(ASession* session) : ASessionObject(session) {}
    AString(ASession* session, LPCSTR text);              // NULL gives NULL
    AString(const AString& other);
    AString(ASession* session, LPCSTR a, LPCSTR b);        // concatenation (NULL counts as empty)
    AString(ASession* session, LPCSTR a, LPCSTR b, LPCSTR c);
    AString(ASession* session, size_t bytes);              // an uninitialised buffer of n bytes
    ~AString() override { Release(); }
    AString& operator=(const AString&) = delete;

    void Assign(LPCSTR text);  // frees the old copy, then copies (NULL gives NULL)
    void Release();
    LPSTR Text() const { return text_; }

    // Counted strings. A text longer than a WORD can count raises VERR_WRITE; a stream that
    // ends inside the string raises VERR_READ.
    void WriteCounted(AStream* stream) const;
    void ReadCounted(AStream* stream);

private:
    void Copy(LPCSTR a, LPCSTR b, LPCSTR c);
    LPSTR text_ = nullptr;
};

// Reads count bytes; fewer raise VERR_READ.
void ReadExactly(AStream* stream, void* buffer, LONG count);
