// QVADDR.DLL: extended addresses of post office directory entries.
//
// An entry's further typed addresses (each with a country) live in an INI-format file of
// its own in the post office directory, "adr%05ld" of the entry id (ids of 100000 and
// above: "adr%05lX" of id + 555360), one section per address type with the keys
// "<type>_<n>", "PhoneCountry_<n>" and "<type>_LastCount". Routines are bound by ordinal
// (QVADDR_* below) or name. Addresses and countries holding a line break are refused.
#pragma once

#include "win/windows.h"

enum : WORD {
    QVADDR_WEP = 1,
    QVADDR_OPENADDRESS = 2,
    QVADDR_OPENADDRESSEX = 3,
    QVADDR_CLOSEADDRESS = 4,
    QVADDR_ADDADDRESS = 5,
    QVADDR_NTHADDRESS = 6,
    QVADDR_ADDRESSDESC = 7,
    QVADDR_ADDRESSCOUNT = 8,
    QVADDR_ZAPADDRESS = 9,
    QVADDR_CHECKADDRESSTYPE = 10,
    QVADDR_ISPHONENUMBER = 11,
    QVADDR_ZAPALL = 12,
    QVADDR_COUNTRYCODE = 13,
    QVADDR_HASEXTENDEDADDRESS = 14,
    QVADDR_GETPHONESEPARATOR = 15,
    QVADDR_MULTIPLEADDRESSSTRING = 16,
    QVADDR_LIBMAIN = 17,
};

// Address types; 1-12 are stored, 13-16 are only recognised as leading words.
enum : WORD {
    ADDR_PHONE = 1, ADDR_WIRELESS, ADDR_NETWARE, ADDR_TCPIP, ADDR_BANYAN, ADDR_X25, ADDR_ISDN, ADDR_PBX,
    ADDR_INT14, ADDR_INT6B, ADDR_DIRECT, ADDR_DIRECTORYENTRY, ADDR_SPX, ADDR_IPX, ADDR_TCP, ADDR_TCPIPFTP,
};
#define ADDR_LAST_STORED 12
#define ADDR_LAST_TYPE 16
#define ADDR_TEXT_SIZE 128  // address, country and primary-address buffers

struct ADDRMEOBJECT;
// Fills `out` (ADDR_TEXT_SIZE bytes) with the entry's primary address; above 0 when it did.
using ADDRPRIMARYPROC = WORD (*)(ADDRMEOBJECT* object, WORD reserved, DWORD entryId, LPSTR out);

using ADDRMEOPENADDRESSPROC = ADDRMEOBJECT* (*)(LPCSTR directory, DWORD entryId);
using ADDRMEOPENADDRESSEXPROC = ADDRMEOBJECT* (*)(LPCSTR directory, DWORD entryId, ADDRPRIMARYPROC primary);
using ADDRMECLOSEADDRESSPROC = void (*)(ADDRMEOBJECT* object);
using ADDRMEADDADDRESSPROC = WORD (*)(ADDRMEOBJECT* object, WORD type, LPCSTR address, LPCSTR country);
using ADDRMENTHADDRESSPROC = WORD (*)(ADDRMEOBJECT* object, WORD type, WORD n, LPSTR address, LPSTR country);
using ADDRMEADDRESSDESCPROC = WORD (*)(WORD type, LPSTR out, WORD length);
using ADDRMEADDRESSCOUNTPROC = WORD (*)(ADDRMEOBJECT* object, WORD type);
using ADDRMEZAPADDRESSPROC = WORD (*)(ADDRMEOBJECT* object, WORD type);
// The type word `text` starts with (or 1 for a bare phone number), 0 for none; `rest`
// points after it. For PBX it points at the library's own "Null".
using ADDRMECHECKADDRESSTYPEPROC = WORD (*)(LPCSTR text, LPCSTR* rest);
using ADDRMEISPHONENUMBERPROC = BOOL (*)(LPCSTR text);
using ADDRMEZAPALLPROC = WORD (*)(ADDRMEOBJECT* object);
using ADDRMECOUNTRYCODEPROC = WORD (*)(WORD id, LPSTR name, LPSTR code);
using ADDRMEHASEXTENDEDADDRESSPROC = BOOL (*)(ADDRMEOBJECT* object);
using ADDRMEGETPHONESEPARATORPROC = WORD (*)(LPSTR out);
using ADDRMEMULTIPLEADDRESSSTRINGPROC = WORD (*)(LPSTR out);
