/*
 * Builds a message header in one byte vector: the 32-byte fixed part is written in place by
 * offset, and items are appended behind it in call order. Setters return the object so that calls
 * chain, and the helpers for text, addresses, priority and attachments all end in Item.
 */
#include "msgheader.h"

namespace rulefix {

MessageHeader::MessageHeader() : b_(32, 0) {}

MessageHeader& MessageHeader::Size(uint32_t bytes) {
    put32(b_, 0, bytes);
    return *this;
}
MessageHeader& MessageHeader::Date(int day, int month, int year2) {
    // Day 5, month 3, year 94 give 0x005E0305, stored as bytes 05 03 5E 00.
    put32(b_, 18, static_cast<uint32_t>(day | month << 8 | year2 << 16));
    return *this;
}
MessageHeader& MessageHeader::Time(int hour, int minute) {
    put32(b_, 22, static_cast<uint32_t>(minute << 8 | hour << 16));
    return *this;
}
MessageHeader& MessageHeader::AttachmentCount(uint16_t n) {
    put16(b_, 26, n);
    return *this;
}
MessageHeader& MessageHeader::Item(uint8_t tag, const Bytes& data) {
    b_.push_back(tag);
    // The length is a single byte, so data must not exceed 255 bytes; for a text that includes its
    // zero.
    b_.push_back(static_cast<uint8_t>(data.size()));
    b_.insert(b_.end(), data.begin(), data.end());
    return *this;
}
MessageHeader& MessageHeader::Text(uint8_t tag, const std::string& text) {
    Bytes d(text.begin(), text.end());
    d.push_back(0);
    return Item(tag, d);
}
MessageHeader& MessageHeader::Sender(const std::string& name, const std::string& postOffice) {
    return Address(1, name, postOffice);
}
MessageHeader& MessageHeader::Address(uint8_t tag, const std::string& name, const std::string& postOffice) {
    Text(tag, name);
    // The post office item directly follows the name it belongs to.
    if (!postOffice.empty()) Text(15, postOffice);
    return *this;
}
MessageHeader& MessageHeader::Priority(int8_t p) { return Item(22, Bytes{static_cast<uint8_t>(p)}); }
MessageHeader& MessageHeader::Attachment(uint16_t number, uint16_t type, const std::string& fileName, uint16_t word8) {
    Bytes d;
    put16(d, 0, number);
    put16(d, 2, type);
    // Grows the data to 10 bytes and leaves bytes 4 to 7 zero.
    put16(d, 8, word8);
    Item(6, d);
    return Text(7, fileName);
}

}  // namespace rulefix
