// Message headers as the client hands them to FILTERWITHRULES (QVMSGHEADER).
//
// DWORD size at 0, DWORD date at 18 (day, month, two-digit year), DWORD time at 22 (byte 1
// minute, byte 2 hour), WORD attachment count at 26, items {tag, length, data} from 32.
#pragma once

#include <string>

#include "bytes.h"

namespace rulefix {

class MessageHeader {
public:
    MessageHeader();
    MessageHeader& Size(uint32_t bytes);
    MessageHeader& Date(int day, int month, int year2);
    MessageHeader& Time(int hour, int minute);
    MessageHeader& AttachmentCount(uint16_t n);
    // An item with `data` as given.
    MessageHeader& Item(uint8_t tag, const Bytes& data);
    // A text item (zero-terminated).
    MessageHeader& Text(uint8_t tag, const std::string& text);
    MessageHeader& Sender(const std::string& name, const std::string& postOffice = "");
    MessageHeader& Subject(const std::string& s) { return Text(5, s); }
    // An address of group tag `tag` (3, 4, 10; 11, 12, 13; 17, 18).
    MessageHeader& Address(uint8_t tag, const std::string& name, const std::string& postOffice = "");
    MessageHeader& Priority(int8_t p);
    // Attachment item (tag 6: number, type, word at 8) and its file name (tag 7).
    MessageHeader& Attachment(uint16_t number, uint16_t type, const std::string& fileName, uint16_t word8 = 0);
    // Sets one byte of the fixed part (offsets 0-31).
    MessageHeader& Poke(size_t offset, uint8_t value) {
        b_[offset] = value;
        return *this;
    }
    const Bytes& bytes() const { return b_; }
    uint16_t length() const { return static_cast<uint16_t>(b_.size()); }

private:
    Bytes b_;
};

}  // namespace rulefix
