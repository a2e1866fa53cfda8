// The OLE 1 object stream form: golden bytes, round trips and damaged data.
#include <gtest/gtest.h>

#include <cstring>

#include "ole/ole1stream.h"

namespace {

// Builds OLE 1 object streams by hand and holds them against EncodeObject and DecodeObject. The
// helpers append to one byte vector: le turns each number into four bytes, low byte first (0x501
// becomes 01 05 00 00), and addText adds a counted string. Golden tests compare the encoder's
// output with such vectors, the round trip feeds that output back to the decoder, and the damage
// test cuts or alters it and expects a particular status.
std::vector<uint8_t> le(std::initializer_list<uint32_t> dwords) {
    std::vector<uint8_t> out;
    for (uint32_t v : dwords)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}
void add(std::vector<uint8_t>& v, const std::vector<uint8_t>& more) { v.insert(v.end(), more.begin(), more.end()); }
void addText(std::vector<uint8_t>& v, const char* s) {
    // The length counts the terminating zero: "Paint" gives 6 and then six bytes. An empty string
    // can't go through here, since it would become a 1 and a zero byte, while the form has a bare
    // length of 0.
    add(v, le({static_cast<uint32_t>(strlen(s) + 1)}));
    v.insert(v.end(), s, s + strlen(s) + 1);
}

TEST(Ole1Form, EmbeddedGoldenBytes) {
    ole1::ObjectForm o;
    o.type = ole1::kTypeEmbedded;
    o.className = "Paint";
    o.native = {1, 2, 3};
    o.presentation = ole1::DibPresentation({9, 8}, 100, 200);
    std::vector<uint8_t> want = le({0x501, 2});
    addText(want, "Paint");
    add(want, le({0, 0, 3}));  // empty document and item, native size
    add(want, {1, 2, 3});
    add(want, le({0x501, 5}));
    addText(want, "DIB");
    add(want, le({100, 200, 2}));
    add(want, {9, 8});
    EXPECT_EQ(ole1::EncodeObject(o), want);
}

TEST(Ole1Form, LinkAndStaticGoldenBytes) {
    ole1::ObjectForm l;
    l.type = ole1::kTypeLink;
    l.className = "C";
    l.topic = "d.doc";
    l.item = "i";
    l.updateOption = 2;
    std::vector<uint8_t> want = le({0x501, 1});
    addText(want, "C");
    addText(want, "d.doc");
    addText(want, "i");
    add(want, le({0, 0, 2, 0x501, 0}));  // network name, reserved, option, no presentation
    EXPECT_EQ(ole1::EncodeObject(l), want);

    ole1::ObjectForm s;
    s.type = ole1::kTypeStatic;
    s.presentation = ole1::MetafilePresentation({0xAA}, 3, 4);
    want = le({0x501, 3});
    addText(want, "METAFILEPICT");
    add(want, le({3, 4, 9}));
    // Four 16-bit words (8, the extents 3 and 4, then 0) stand before the metafile bits and count
    // in the size: 8 + 1 = 9, the last number above.
    add(want, {8, 0, 3, 0, 4, 0, 0, 0, 0xAA});
    EXPECT_EQ(ole1::EncodeObject(s), want);
}

TEST(Ole1Form, RoundTripsEveryType) {
    for (uint32_t type : {ole1::kTypeLink, ole1::kTypeEmbedded, ole1::kTypeStatic}) {
        ole1::ObjectForm o;
        o.type = type;
        if (type != ole1::kTypeStatic) {
            o.className = "Cls";
            o.topic = "doc";
            o.item = "item";
        }
        if (type == ole1::kTypeLink) o.network = "net", o.updateOption = 1;
        // 70000 doesn't fit in 16 bits, so a size or count cut to a word on either side would show
        // up here.
        if (type == ole1::kTypeEmbedded) o.native.assign(70000, 7);
        o.presentation = ole1::DibPresentation(std::vector<uint8_t>(100, 5), 10, 20);
        std::vector<uint8_t> bytes = ole1::EncodeObject(o);
        ole1::ObjectForm back;
        size_t used = 0;
        ASSERT_EQ(ole1::DecodeObject(bytes.data(), bytes.size(), &back, &used), ole1::FormStatus::Ok) << type;
        EXPECT_EQ(used, bytes.size());
        // Encoding the decoded object again compares whatever the form stores without naming the
        // members; a field lost in decoding changes the bytes.
        EXPECT_EQ(ole1::EncodeObject(back), bytes);
    }
}

TEST(Ole1Form, DamagedDataIsRefusedAndLeavesTheObject) {
    ole1::ObjectForm o;
    o.className = "Cls";
    o.native = {1, 2, 3, 4};
    std::vector<uint8_t> bytes = ole1::EncodeObject(o);
    ole1::ObjectForm keep;
    keep.className = "kept";
    // Cuts the stream at each length from 0 to one byte less than the whole, so the end falls
    // inside every field once.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(ole1::DecodeObject(bytes.data(), n, &keep, nullptr), ole1::FormStatus::Short) << n;
    EXPECT_EQ(keep.className, "kept");

    // These streams end early too, yet a wrong value that was read in full has its own status:
    // 0x10001 as a string length is BadString, not Short.
    struct Case {
        std::vector<uint8_t> bytes;
        ole1::FormStatus status;
    };
    // A string of length 2 whose last byte is 'b' and not the zero that the length must include.
    std::vector<uint8_t> noZero = le({0x501, 2, 2});
    add(noZero, {'a', 'b'});
    // Three empty strings bring the decoder to the native size. Both sizes exceed the data
    // present, but 0xFFFFFFFF is refused as a number, while 0x3FFFFFFF is taken as a size and then
    // found missing.
    std::vector<uint8_t> huge = le({0x501, 2, 0, 0, 0, 0xFFFFFFFF});
    std::vector<uint8_t> bigSize = le({0x501, 2, 0, 0, 0, 0x3FFFFFFF});  // declared, never there
    const Case cases[] = {
        {le({0x501, 4}), ole1::FormStatus::BadType},
        {le({0x501, 2, 0x10001}), ole1::FormStatus::BadString},
        {noZero, ole1::FormStatus::BadString},
        {huge, ole1::FormStatus::TooLarge},
        {bigSize, ole1::FormStatus::Short},
        {le({0x501, 2, 0, 0, 0, 0, 0x501, 7}), ole1::FormStatus::BadPresentation},
        {le({0x501, 3, 0}), ole1::FormStatus::BadPresentation},
    };
    for (const Case& c : cases) EXPECT_EQ(ole1::DecodeObject(c.bytes.data(), c.bytes.size(), &keep), c.status);
}

}  // namespace
