// Extended addresses: file names, type words, phone numbers, counting with a primary
// address, countries and the address files written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvaddr/qvaddr.h"
#include "sandbox.h"
#include "tempdir.h"

namespace {

// Binds the library's exports by ordinal, so the tests also pin the ordinal numbers. lib must stay
// the first member: members are initialised in declaration order, and each pointer below is looked
// up through lib.h.
struct Addr {
    rulefix::Library lib{"QVADDR.DLL"};
    // Gives null when the library did not load, so building the fixture never fails by itself;
    // SetUp reports it.
    template <typename F>
    F P(WORD ordinal) const { return lib.h ? WinProcAs<F>(GetProcAddress(lib.h, MAKEINTRESOURCE(ordinal))) : nullptr; }
    ADDRMEOPENADDRESSPROC open = P<ADDRMEOPENADDRESSPROC>(QVADDR_OPENADDRESS);
    ADDRMEOPENADDRESSEXPROC openEx = P<ADDRMEOPENADDRESSEXPROC>(QVADDR_OPENADDRESSEX);
    ADDRMECLOSEADDRESSPROC close = P<ADDRMECLOSEADDRESSPROC>(QVADDR_CLOSEADDRESS);
    ADDRMEADDADDRESSPROC add = P<ADDRMEADDADDRESSPROC>(QVADDR_ADDADDRESS);
    ADDRMENTHADDRESSPROC nth = P<ADDRMENTHADDRESSPROC>(QVADDR_NTHADDRESS);
    ADDRMEADDRESSDESCPROC desc = P<ADDRMEADDRESSDESCPROC>(QVADDR_ADDRESSDESC);
    ADDRMEADDRESSCOUNTPROC count = P<ADDRMEADDRESSCOUNTPROC>(QVADDR_ADDRESSCOUNT);
    ADDRMEZAPADDRESSPROC zap = P<ADDRMEZAPADDRESSPROC>(QVADDR_ZAPADDRESS);
    ADDRMECHECKADDRESSTYPEPROC check = P<ADDRMECHECKADDRESSTYPEPROC>(QVADDR_CHECKADDRESSTYPE);
    ADDRMEISPHONENUMBERPROC isPhone = P<ADDRMEISPHONENUMBERPROC>(QVADDR_ISPHONENUMBER);
    ADDRMEZAPALLPROC zapAll = P<ADDRMEZAPALLPROC>(QVADDR_ZAPALL);
    ADDRMECOUNTRYCODEPROC country = P<ADDRMECOUNTRYCODEPROC>(QVADDR_COUNTRYCODE);
    ADDRMEHASEXTENDEDADDRESSPROC hasExtended = P<ADDRMEHASEXTENDEDADDRESSPROC>(QVADDR_HASEXTENDEDADDRESS);
    ADDRMEGETPHONESEPARATORPROC separator = P<ADDRMEGETPHONESEPARATORPROC>(QVADDR_GETPHONESEPARATOR);
    ADDRMEMULTIPLEADDRESSSTRINGPROC multiple = P<ADDRMEMULTIPLEADDRESSSTRINGPROC>(QVADDR_MULTIPLEADDRESSSTRING);
};

// Binary mode keeps the \r\n pairs for the byte comparisons. A file that cannot be opened reads as
// empty.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Read by primaryOf at the moment of each call, so a test can change the primary address while its
// object stays open.
const char* g_primary = "";
WORD primaryOf(ADDRMEOBJECT*, WORD, DWORD, LPSTR out) {
    strcpy(out, g_primary);
    return 1;
}

class AddrTest : public ::testing::Test {
protected:
    TempDir dir{"qvaddr"};
    Addr a;
    // A fatal failure here keeps gtest from running the test body, which would otherwise call
    // through null pointers.
    void SetUp() override { ASSERT_TRUE(a.open && a.multiple && a.country); }
};

TEST_F(AddrTest, FileNamesFromEntryIds) {
    // Up to 99999 the id is written as five digits. From 100000 the leading 10 becomes the letter
    // A, followed by four digits, so 100001 gives A0001 and the name stays eight characters long.
    struct Case { DWORD id; const char* file; };
    for (const Case& c : std::vector<Case>{{42, "adr00042"}, {99999, "adr99999"}, {100000, "adrA0000"}, {100001, "adrA0001"}}) {
        ADDRMEOBJECT* o = a.open(dir.path.c_str(), c.id);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(a.add(o, ADDR_PHONE, "555", ""), 1);
        EXPECT_TRUE(std::filesystem::exists(dir.file(c.file))) << c.file;
        EXPECT_EQ(a.zapAll(o), 1);
        EXPECT_FALSE(std::filesystem::exists(dir.file(c.file)));
        a.close(o);
    }
    // A null, empty or overlong directory is refused with a null object.
    EXPECT_EQ(a.open(nullptr, 1), nullptr);
    EXPECT_EQ(a.open("", 1), nullptr);
    EXPECT_EQ(a.open(std::string(300, 'd').c_str(), 1), nullptr);
}

TEST_F(AddrTest, TypeWordsAndPhoneNumbers) {
    // A null rest in the table means only the type is checked. Text without a type word that looks
    // like a phone number is type 1 and is returned whole, a type word with nothing after it is
    // refused, and PBX gives the word "Null" whatever follows.
    struct Case { const char* text; WORD type; const char* rest; };
    for (const Case& c : std::vector<Case>{
             {"Phone 555-1234", 1, "555-1234"}, {"phone 1", 1, "1"}, {"SPX 12345", 3, "12345"},
             {"IPX 1:2", 3, "1:2"}, {"TCP 10.0.0.1", 4, "10.0.0.1"}, {"TCP/IP host", 4, "host"},
             {"TCPIP/FTP host", 4, "host"}, {"555 1234", 1, "555 1234"}, {"Telex 1", 0, nullptr},
             {"PBX 1234", 8, "Null"}, {"PBX", 8, "Null"}, {"Directory Entry x", 12, "x"},
             {"X.25 1", 6, "1"}, {"Phone", 0, nullptr}, {"", 0, nullptr},
         }) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        LPCSTR rest = nullptr;
        EXPECT_EQ(a.check(text.c_str(), &rest), c.type);
        if (c.rest) {
            ASSERT_NE(rest, nullptr);
            EXPECT_STREQ(rest, c.rest);
        }
        EXPECT_EQ(text, c.text);  // the caller's text is never written, PBX included
    }
    // At least one digit is needed, so "+-" fails. Plus, dollar, comma, hyphen and space may stand
    // among the digits, but brackets and letters may not.
    struct Phone { const char* text; BOOL is; };
    for (const Phone& p : std::vector<Phone>{{"+1 (800) 555", FALSE}, {"$12,34", TRUE}, {"+-", FALSE},
                                             {"+44 20-7946,1", TRUE}, {"", FALSE}, {"12a", FALSE}})
        EXPECT_EQ(a.isPhone(p.text), p.is) << p.text;
    char sep = 0;
    EXPECT_EQ(a.separator(&sep), 1);
    EXPECT_EQ(sep, '$');
    EXPECT_EQ(a.separator(nullptr), 0);
    char name[128];
    struct Desc { WORD type; const char* name; };
    for (const Desc& d : std::vector<Desc>{{1, "Phone"}, {8, "PBX"}, {12, "Directory Entry"}, {16, "TCPIP/FTP"}}) {
        EXPECT_GT(a.desc(d.type, name, sizeof name), 0);
        EXPECT_STREQ(name, d.name);
    }
    // 0 and 17 lie just outside the described types, and the call answers with length 0.
    EXPECT_EQ(a.desc(0, name, sizeof name), 0);
    EXPECT_EQ(a.desc(17, name, sizeof name), 0);
}

TEST_F(AddrTest, AppendReadCountAndZapWithGoldenFile) {
    ADDRMEOBJECT* o = a.open(dir.path.c_str(), 42);
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(a.hasExtended(o));
    EXPECT_EQ(a.add(o, ADDR_PHONE, "555-1234", "United Kingdom +44"), 1);
    EXPECT_EQ(a.add(o, ADDR_PHONE, "555-9999", ""), 1);
    EXPECT_EQ(a.add(o, ADDR_TCPIP, "10.0.0.1", ""), 1);
    // The TCP/IP section shows the layout after one add: the entry, its country, then the count. A
    // second add changes the count in place and appends behind it, which is why Phone_LastCount=2
    // stands between entries 1 and 2. The country key is PhoneCountry_ in both sections.
    EXPECT_EQ(slurp(dir.file("adr00042")),
              "[Phone]\r\nPhone_1=555-1234\r\nPhoneCountry_1=United Kingdom +44\r\nPhone_LastCount=2\r\n"
              "Phone_2=555-9999\r\nPhoneCountry_2=\r\n\r\n"
              "[TCP/IP]\r\nTCP/IP_1=10.0.0.1\r\nPhoneCountry_1=\r\nTCP/IP_LastCount=1\r\n");
    EXPECT_EQ(a.count(o, ADDR_PHONE), 2);
    EXPECT_EQ(a.count(o, ADDR_ISDN), 0);
    // An invalid type gives -1 as a WORD, 65535, which callers must tell apart from 0, a valid
    // type with no entries.
    EXPECT_EQ(a.count(o, 13), static_cast<WORD>(-1));
    char address[128], country[128];
    EXPECT_EQ(a.nth(o, ADDR_PHONE, 1, address, country), 1);
    EXPECT_STREQ(address, "555-1234");
    EXPECT_STREQ(country, "United Kingdom +44");
    // Reading past the last entry returns 0 and also clears the buffer, which still held the text
    // of entry 1.
    EXPECT_EQ(a.nth(o, ADDR_PHONE, 3, address, country), 0);
    EXPECT_STREQ(address, "");
    EXPECT_TRUE(a.hasExtended(o));
    // Returns how many entries it removed.
    EXPECT_EQ(a.zap(o, ADDR_PHONE), 2);
    EXPECT_EQ(a.count(o, ADDR_PHONE), 0);
    EXPECT_EQ(a.zap(o, ADDR_TCPIP), 1);
    EXPECT_FALSE(a.hasExtended(o));  // and the empty file goes
    EXPECT_FALSE(std::filesystem::exists(dir.file("adr00042")));
    // refused: stored types only, no line breaks
    EXPECT_EQ(a.add(o, 13, "x", ""), 0);
    EXPECT_EQ(a.add(o, 0, "x", ""), 0);
    // The file is line based, so a line break in an address or country would begin a new section
    // or key. The second call would otherwise add its own Phone_LastCount=9.
    EXPECT_EQ(a.add(o, ADDR_PHONE, "555\r\n[Phone]", ""), 0);
    EXPECT_EQ(a.add(o, ADDR_PHONE, "555", "UK\nPhone_LastCount=9"), 0);
    // A refused add must not leave a file behind either.
    EXPECT_FALSE(std::filesystem::exists(dir.file("adr00042")));
    a.close(o);
    // o still holds the old pointer here. The library has to recognise it as closed and answer
    // with its error values.
    EXPECT_EQ(a.count(o, ADDR_PHONE), static_cast<WORD>(-1));  // closed objects are refused
    EXPECT_EQ(a.zapAll(o), 0);
}

TEST_F(AddrTest, ThePrimaryAddressCountsFirst) {
    g_primary = "Phone 555-0000";
    ADDRMEOBJECT* o = a.openEx(dir.path.c_str(), 7, primaryOf);
    ASSERT_NE(o, nullptr);
    // Nothing is stored yet: the one phone comes from the callback, and its type word decides
    // which type it counts for.
    EXPECT_EQ(a.count(o, ADDR_PHONE), 1);
    EXPECT_EQ(a.count(o, ADDR_TCPIP), 0);
    char address[128], country[128];
    EXPECT_EQ(a.nth(o, ADDR_PHONE, 1, address, country), ADDR_PHONE);
    EXPECT_STREQ(address, "555-0000");
    EXPECT_EQ(a.add(o, ADDR_PHONE, "555-1111", ""), 1);
    // The primary address takes number 1, so the first stored phone becomes Phone_2. Phone_1 is
    // never written to the file.
    EXPECT_NE(slurp(dir.file("adr00007")).find("Phone_2=555-1111\r\n"), std::string::npos);
    EXPECT_EQ(slurp(dir.file("adr00007")).find("Phone_1="), std::string::npos);
    // Replaces the primary address under the open object. Asking for entry 1 of type 0 then yields
    // -1 as a WORD, not an address.
    g_primary = "multiple address...";
    EXPECT_EQ(a.nth(o, 0, 1, address, country), static_cast<WORD>(-1));
    a.close(o);
}

TEST_F(AddrTest, CountriesAndStrings) {
    char name[128], code[128];
    // Both buffers are reused from row to row, so the empty texts expected for 1050, 1230 and 1000
    // prove that a failed lookup clears them. 1001 is a valid entry although its code is empty.
    struct Case { WORD id; WORD result; const char* name; const char* code; };
    for (const Case& c : std::vector<Case>{
             {1001, 1, "Unknown", ""}, {1002, 1, "Afghanistan", "+93"}, {1049, 1, "Colombia", "+57"},
             {1050, 0, "", ""}, {1051, 1, "Comoros", "+269"}, {1092, 1, "Guinea, People Rev. Rep.", "+224"},
             {1229, 1, "Slovenia", "+38"}, {1230, 0, "", ""}, {1000, 0, "", ""},
         }) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(a.country(c.id, name, code), c.result);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(code, c.code);
    }
    // Ids 1001 to 1229 are 229 numbers, and each call adds its result of 1 or 0. With 1050 as the
    // one gap the sum is 228.
    int present = 0;
    for (WORD id = 1001; id < 1230; ++id) present += a.country(id, name, code);
    EXPECT_EQ(present, 228);
    char buf[128];
    EXPECT_GT(a.multiple(buf), 0);
    EXPECT_STREQ(buf, "Multiple Address...");
    EXPECT_EQ(a.multiple(nullptr), 0);
}

}  // namespace
