// The OLE 1 object stream form: how an embedded, linked or static object is stored in a
// client's document (and read back), byte for byte. Little-endian throughout:
//
//   string   DWORD length with the terminating 0 (0: empty, no bytes), the bytes, the 0
//   object   DWORD version (written 0x00000501, any value read), DWORD type:
//              1 link:      string class, string document, string item, string network
//                           name, DWORD 0, DWORD update option, presentation
//              2 embedded:  string class, string document, string item, DWORD size, the
//                           Native data, presentation
//              3 static:    the picture: string kind, then as a presentation's body
//   presentation  DWORD version, DWORD 0 (none) or 5, and for 5: string kind ("METAFILEPICT",
//              "DIB" or "BITMAP"), LONG width, LONG height (HIMETRIC), DWORD size, the bytes
//
// The picture bytes are kept as stored: a packed DIB for "DIB"; for "METAFILEPICT" four
// WORDs (mapping mode, width, height, 0) and then the metafile's bits.
//
// Reading is bounded: strings of at most kMaxString bytes, data of at most kMaxData bytes,
// taken in pieces as they arrive, so a damaged size only ever reads short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ole1 {

constexpr uint32_t kVersion = 0x00000501;
constexpr uint32_t kTypeLink = 1;
constexpr uint32_t kTypeEmbedded = 2;
constexpr uint32_t kTypeStatic = 3;
constexpr uint32_t kPresentationNone = 0;
constexpr uint32_t kPresentationStandard = 5;
constexpr uint32_t kMaxString = 0x10000;
constexpr uint32_t kMaxData = 0x40000000;

struct Presentation {
    std::string kind;  // "METAFILEPICT", "DIB", "BITMAP"; empty: none
    int32_t width = 0, height = 0;
    std::vector<uint8_t> data;
    bool Present() const { return !kind.empty(); }
};

struct ObjectForm {
    uint32_t type = kTypeEmbedded;
    std::string className, topic, item, network;  // network name: links only
    uint32_t updateOption = 0;                    // links only
    std::vector<uint8_t> native;                  // embedded only
    Presentation presentation;                    // a static object's picture
};

enum class FormStatus { Ok, Short, BadType, BadString, BadPresentation, TooLarge, WriteFailed };

// Byte moves: true when the whole count moved.
using GetBytes = std::function<bool(void* buffer, size_t count)>;
using PutBytes = std::function<bool(const void* buffer, size_t count)>;

FormStatus ReadObject(const GetBytes& get, ObjectForm* object);
FormStatus WriteObject(const PutBytes& put, const ObjectForm& object);

// In memory.
std::vector<uint8_t> EncodeObject(const ObjectForm& object);
// `used` (when given) gets the bytes the object took.
FormStatus DecodeObject(const uint8_t* bytes, size_t size, ObjectForm* object, size_t* used = nullptr);

// A presentation "METAFILEPICT" of metafile bits (mapping mode MM_ANISOTROPIC) and "DIB" of a
// packed DIB, sized in HIMETRIC.
Presentation MetafilePresentation(const std::vector<uint8_t>& metafileBits, int32_t width, int32_t height);
Presentation DibPresentation(const std::vector<uint8_t>& packedDib, int32_t width, int32_t height);

}  // namespace ole1
