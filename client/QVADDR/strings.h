// QVADDR's string ids and its string table.
#pragma once

#include "win/windows.h"

namespace qvaddr {

enum : UINT {
    kStrLastCount = 102,        // "_LastCount"
    kStrNull = 103,             // what stands for a PBX address
    kStrPhoneSeparator = 104,   // "$"
    kStrPhoneCountry = 105,     // "PhoneCountry"
    kStrMultipleAddress = 119,  // an entry's primary address while it has extended addresses
    kStrTypeBase = 120,         // + type: the type's name
    kStrCountryFirst = 1001,
    kStrCountryEnd = 1230,
};

extern const WinStringEntry kStrings[];
extern const size_t kStringCount;

}  // namespace qvaddr
