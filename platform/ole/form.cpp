// The OLE 1 object stream form.
#include <algorithm>
#include <cstring>

#include "ole/ole1stream.h"

namespace ole1 {
namespace {

// Converts an OLE 1 object between an ObjectForm and its byte stream, with Reader and Writer
// holding matching pairs of steps so that what one puts the other takes in the same order. Numbers
// are little-endian 32-bit words, and strings and data blocks carry their length in front.
// ReadObject and WriteObject choose the layout by the type word and do their I/O through caller
// callbacks, which DecodeObject and EncodeObject bind to memory. The two presentation builders at
// the end make pictures that can be stored in an object.
class Reader {
public:
    explicit Reader(const GetBytes& get) : get_(get) {}
    bool Dword(uint32_t* v) {
        uint8_t b[4];
        if (!get_(b, 4)) return false;
        *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    // Reads `size` bytes in pieces, so a size the data does not hold reads short before it
    // takes much memory.
    bool Bytes(std::vector<uint8_t>* out, uint32_t size) {
        out->clear();
        constexpr uint32_t kPiece = 0x10000;
        while (out->size() < size) {
            // A size of 0x18000 is read as 0x10000 and then 0x8000; if the second read fails, no
            // more than that was allocated.
            size_t n = std::min<size_t>(kPiece, size - out->size());
            size_t at = out->size();
            out->resize(at + n);
            if (!get_(out->data() + at, n)) return false;
        }
        return true;
    }
    // The stored length counts the closing zero, so "DIB" is the word 4 and then four bytes.
    // Length 0 is an empty string with no bytes after it.
    FormStatus String(std::string* s) {
        uint32_t n;
        if (!Dword(&n)) return FormStatus::Short;
        s->clear();
        if (n == 0) return FormStatus::Ok;
        if (n > kMaxString) return FormStatus::BadString;
        std::vector<uint8_t> b;
        if (!Bytes(&b, n)) return FormStatus::Short;
        // n is at least 1 here, so back() has a byte to look at.
        if (b.back() != 0) return FormStatus::BadString;
        // The text ends at the first zero, though all n bytes have been consumed and the stream
        // stays aligned for the next field.
        s->assign(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), n));
        return FormStatus::Ok;
    }
    // The body of a picture: kind, width, height, size, bytes.
    FormStatus Picture(Presentation* p) {
        FormStatus st = String(&p->kind);
        if (st != FormStatus::Ok) return st;
        if (p->kind.empty()) return FormStatus::BadPresentation;
        uint32_t w, h, size;
        if (!Dword(&w) || !Dword(&h) || !Dword(&size)) return FormStatus::Short;
        // The limit is checked before any data is read, so an oversized claim costs no memory.
        if (size > kMaxData) return FormStatus::TooLarge;
        p->width = static_cast<int32_t>(w);
        p->height = static_cast<int32_t>(h);
        return Bytes(&p->data, size) ? FormStatus::Ok : FormStatus::Short;
    }
    FormStatus PresentationPart(Presentation* p) {
        uint32_t version, id;
        if (!Dword(&version) || !Dword(&id)) return FormStatus::Short;
        *p = Presentation{};
        // Without a picture the part ends after its two words, and the cleared presentation is the
        // result.
        if (id == kPresentationNone) return FormStatus::Ok;
        if (id != kPresentationStandard) return FormStatus::BadPresentation;
        return Picture(p);
    }

private:
    // Held by reference, so the callback must outlive the Reader.
    const GetBytes& get_;
};

class Writer {
public:
    explicit Writer(const PutBytes& put) : put_(put) {}
    bool Dword(uint32_t v) {
        uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
        return put_(b, 4);
    }
    // An empty block never reaches the callback.
    bool Bytes(const void* p, size_t n) { return n == 0 || put_(p, n); }
    bool String(const std::string& s) {
        if (s.empty()) return Dword(0);
        // c_str() supplies the closing zero that the length includes.
        return Dword(static_cast<uint32_t>(s.size() + 1)) && Bytes(s.c_str(), s.size() + 1);
    }
    bool Picture(const Presentation& p) {
        return String(p.kind) && Dword(static_cast<uint32_t>(p.width)) && Dword(static_cast<uint32_t>(p.height)) &&
               Dword(static_cast<uint32_t>(p.data.size())) && Bytes(p.data.data(), p.data.size());
    }
    bool PresentationPart(const Presentation& p) {
        if (!Dword(kVersion)) return false;
        if (!p.Present()) return Dword(kPresentationNone);
        return Dword(kPresentationStandard) && Picture(p);
    }

private:
    const PutBytes& put_;
};

// Counts the closing zero as Reader::String does, so the longest text is kMaxString - 1
// characters.
bool tooLong(const std::string& s) { return s.size() + 1 > kMaxString; }

}  // namespace

FormStatus ReadObject(const GetBytes& get, ObjectForm* object) {
    Reader r(get);
    // Filled locally, so a failed read leaves the caller's object untouched even though stream
    // bytes have been consumed.
    ObjectForm o;
    uint32_t version;
    if (!r.Dword(&version) || !r.Dword(&o.type)) return FormStatus::Short;
    FormStatus st = FormStatus::Ok;
    switch (o.type) {
    case kTypeStatic:
        st = r.Picture(&o.presentation);
        break;
    case kTypeLink:
    case kTypeEmbedded: {
        for (std::string* s : {&o.className, &o.topic, &o.item})
            if ((st = r.String(s)) != FormStatus::Ok) return st;
        if (o.type == kTypeLink) {
            uint32_t reserved;
            if ((st = r.String(&o.network)) != FormStatus::Ok) return st;
            // The reserved word is read only to step over it; WriteObject puts 0 there.
            if (!r.Dword(&reserved) || !r.Dword(&o.updateOption)) return FormStatus::Short;
        } else {
            uint32_t size;
            if (!r.Dword(&size)) return FormStatus::Short;
            if (size > kMaxData) return FormStatus::TooLarge;
            if (!r.Bytes(&o.native, size)) return FormStatus::Short;
        }
        st = r.PresentationPart(&o.presentation);
        break;
    }
    default: return FormStatus::BadType;
    }
    if (st == FormStatus::Ok) *object = std::move(o);
    return st;
}

FormStatus WriteObject(const PutBytes& put, const ObjectForm& o) {
    // Lengths are checked before the first put, including fields this type does not store, such as
    // the network name of an embedded object.
    for (const std::string* s : {&o.className, &o.topic, &o.item, &o.network, &o.presentation.kind})
        if (tooLong(*s)) return FormStatus::BadString;
    if (o.native.size() > kMaxData || o.presentation.data.size() > kMaxData) return FormStatus::TooLarge;
    Writer w(put);
    // Once a put fails, ok stays false and the && chains below make no further calls.
    bool ok = w.Dword(kVersion) && w.Dword(o.type);
    switch (o.type) {
    case kTypeStatic:
        if (!o.presentation.Present()) return FormStatus::BadPresentation;
        ok = ok && w.Picture(o.presentation);
        break;
    case kTypeLink:
        ok = ok && w.String(o.className) && w.String(o.topic) && w.String(o.item) && w.String(o.network) &&
             w.Dword(0) && w.Dword(o.updateOption) && w.PresentationPart(o.presentation);
        break;
    case kTypeEmbedded:
        ok = ok && w.String(o.className) && w.String(o.topic) && w.String(o.item) &&
             w.Dword(static_cast<uint32_t>(o.native.size())) && w.Bytes(o.native.data(), o.native.size()) &&
             w.PresentationPart(o.presentation);
        break;
    default: return FormStatus::BadType;
    }
    return ok ? FormStatus::Ok : FormStatus::WriteFailed;
}

std::vector<uint8_t> EncodeObject(const ObjectForm& object) {
    std::vector<uint8_t> out;
    WriteObject(
        [&](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            out.insert(out.end(), b, b + n);
            return true;
        },
        object);
    return out;
}

FormStatus DecodeObject(const uint8_t* bytes, size_t size, ObjectForm* object, size_t* used) {
    size_t at = 0;
    FormStatus st = ReadObject(
        [&](void* p, size_t n) {
            // at never exceeds size, so the subtraction cannot wrap, whereas at + n could.
            if (n > size - at) return false;
            memcpy(p, bytes + at, n);
            at += n;
            return true;
        },
        object);
    // Set on failure too, and bytes after the object are not an error, so a caller can continue
    // from this offset.
    if (used) *used = at;
    return st;
}

Presentation MetafilePresentation(const std::vector<uint8_t>& bits, int32_t width, int32_t height) {
    Presentation p;
    p.kind = "METAFILEPICT";
    p.width = width;
    p.height = height;
    // Eight header bytes go before the metafile bits: width 1000 and height 500 give 08 00 E8 03
    // F4 01 00 00.
    const uint16_t head[4] = {8 /* MM_ANISOTROPIC */, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0};
    for (uint16_t v : head) {
        p.data.push_back(static_cast<uint8_t>(v));
        p.data.push_back(static_cast<uint8_t>(v >> 8));
    }
    p.data.insert(p.data.end(), bits.begin(), bits.end());
    return p;
}

Presentation DibPresentation(const std::vector<uint8_t>& packedDib, int32_t width, int32_t height) {
    Presentation p;
    p.kind = "DIB";
    p.width = width;
    p.height = height;
    p.data = packedDib;
    return p;
}

}  // namespace ole1
