// The registration database: nested keys made and opened, values, enumeration, deletion,
// the file's exact bytes, atomic rewrites, and damaged files refused whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "win/windows.h"

namespace {

// Runs the registration calls against a database file in a fresh temporary directory and checks
// both their answers and the bytes they leave on disk. Db picks the directory and points WIN_REGDB
// at the file in it, so it must exist before a test's first Reg call. The variable belongs to the
// whole process, so two Db objects must not be alive at once. Tests then go through the API, or
// read and replace the raw file with bytes() and write().
struct Db {
    std::string dir, file;
    Db() {
        const char* base = getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/regdb_test.XXXXXX";
        dir = mkdtemp(t.data());
        file = dir + "/REG.DAT";
        setenv("WIN_REGDB", file.c_str(), 1);
    }
    ~Db() { unsetenv("WIN_REGDB"); }
    std::string bytes() const {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void write(const std::string& b) const { std::ofstream(file, std::ios::binary) << b; }
};

// "<error>" keeps a failed read apart from the empty string that a key without a value gives. The
// status is stored on success too, so a caller may reuse one variable. A null or empty sub reads
// the key k itself.
std::string query(HKEY k, LPCSTR sub, LONG* status = nullptr) {
    char buf[256];
    LONG size = sizeof buf;
    LONG r = RegQueryValue(k, sub, buf, &size);
    if (status) *status = r;
    return r == ERROR_SUCCESS ? std::string(buf) : std::string("<error>");
}

TEST(RegDb, NestedKeysValuesAndEnumeration) {
    Db db;
    HKEY txt = nullptr, server = nullptr;
    // Db makes the directory but no file, so a missing file counts as an empty database. A file of
    // zero bytes does not: it is the first of the damaged cases below.
    EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, ".txt", &txt), ERROR_BADKEY) << "an empty database";
    EXPECT_EQ(RegSetValue(HKEY_CLASSES_ROOT, ".txt", REG_SZ, "txtfile", 7), ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "Paint\\protocol\\StdFileEditing\\server", &server), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValue(server, nullptr, REG_SZ, "PBRUSH.EXE", 10), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValue(HKEY_CLASSES_ROOT, "Paint", REG_SZ, "Paintbrush Picture", 18), ERROR_SUCCESS);
    EXPECT_EQ(query(HKEY_CLASSES_ROOT, "paint\\PROTOCOL\\StdFileEditing\\Server"), "PBRUSH.EXE") << "names ignore case";
    EXPECT_EQ(query(server, ""), "PBRUSH.EXE");
    EXPECT_EQ(query(HKEY_CLASSES_ROOT, "Paint\\protocol"), "") << "a key never set has an empty value";
    LONG st;
    query(HKEY_CLASSES_ROOT, "Paint\\nothing", &st);
    EXPECT_EQ(st, ERROR_BADKEY);
    EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, ".txt", &txt), ERROR_SUCCESS);
    EXPECT_EQ(query(txt, nullptr), "txtfile");
    // Enumeration in the order the keys were made; names cut to the buffer.
    char name[256];
    std::vector<std::string> names;
    for (DWORD i = 0; RegEnumKey(HKEY_CLASSES_ROOT, i, name, sizeof name) == ERROR_SUCCESS; ++i) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{".txt", "Paint"}));
    char small[5];
    EXPECT_EQ(RegEnumKey(HKEY_CLASSES_ROOT, 1, small, sizeof small), ERROR_SUCCESS);
    EXPECT_STREQ(small, "Pain");
    // The value cut to the buffer, and the size asked for.
    char cut[4];
    LONG size = sizeof cut;
    EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, "Paint", cut, &size), ERROR_SUCCESS);
    EXPECT_STREQ(cut, "Pai");
    size = 0;
    EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, "Paint", nullptr, &size), ERROR_SUCCESS);
    // "Paintbrush Picture" has 18 characters; the 19 counts the terminator, which the length given
    // to RegSetValue left out.
    EXPECT_EQ(size, 19);
    // Deleting a key takes its subkeys; a handle into it then answers ERROR_BADKEY.
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "Paint"), ERROR_SUCCESS);
    EXPECT_EQ(query(server, nullptr, &st), "<error>");
    EXPECT_EQ(st, ERROR_BADKEY);
    EXPECT_EQ(RegEnumKey(HKEY_CLASSES_ROOT, 1, name, sizeof name), ERROR_BADKEY);
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, nullptr), ERROR_ACCESS_DENIED);
    // The handle outlives its key: it can still be closed once after the deletion, and it is the
    // second close that fails.
    EXPECT_EQ(RegCloseKey(server), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(server), ERROR_BADKEY);
    EXPECT_EQ(RegCloseKey(txt), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValue(HKEY_CLASSES_ROOT, "a\\\\b", REG_SZ, "x", 1), ERROR_BADKEY) << "an empty name inside";
    EXPECT_EQ(RegSetValue(HKEY_CLASSES_ROOT, "a", 2, "x", 1), ERROR_INVALID_PARAMETER);
}

TEST(RegDb, GoldenBytesAndRoundTrip) {
    Db db;
    ASSERT_EQ(RegSetValue(HKEY_CLASSES_ROOT, ".wri", REG_SZ, "wrifile", 7), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValue(HKEY_CLASSES_ROOT, "wrifile\\shell", REG_SZ, "", 0), ERROR_SUCCESS);
    // After the 8-byte mark and the key count, a key is a 16-bit depth, a 16-bit name length, the
    // name, a 32-bit value length and the value, low byte first. A parent comes before its
    // subkeys: ".wri" and "wrifile" at depth 0, then "shell" at depth 1 under the key before it.
    // "wrifile" was never given a value, so its value length is 0.
    const std::string golden = std::string("SHCC3.10") + std::string("\x03\x00\x00\x00", 4) +  // three keys
                               std::string("\x00\x00\x04\x00", 4) + ".wri" + std::string("\x07\x00\x00\x00", 4) +
                               "wrifile" + std::string("\x00\x00\x07\x00", 4) + "wrifile" +
                               std::string("\x00\x00\x00\x00", 4) + std::string("\x01\x00\x05\x00", 4) + "shell" +
                               std::string("\x00\x00\x00\x00", 4);
    EXPECT_EQ(db.bytes(), golden);
    // Read back from the same bytes.
    db.write(golden);
    EXPECT_EQ(query(HKEY_CLASSES_ROOT, ".wri"), "wrifile");
    HKEY k;
    EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "wrifile\\shell", &k), ERROR_SUCCESS);
    RegCloseKey(k);
    // Rewritten through a temporary file: nothing but the database is left beside it.
    std::string cmd = "test $(ls -A '" + db.dir + "' | wc -l) -eq 1";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(RegDb, DamagedFilesAreRefusedAndKept) {
    Db db;
    ASSERT_EQ(RegSetValue(HKEY_CLASSES_ROOT, "Key\\Sub", REG_SZ, "value", 5), ERROR_SUCCESS);
    const std::string good = db.bytes();
    std::vector<std::string> damaged = {
        "", "SHCC3.1", "XHCC3.10" + good.substr(8), good.substr(0, good.size() - 1), good + "x",
        good.substr(0, 8) + std::string("\x05\x00\x00\x00", 4) + good.substr(12),  // count too high
    };
    // The header takes 12 bytes, then Key takes 2 for depth, 2 for name length, 3 letters and 4
    // for the length of its empty value. That is 11, so byte 23 is the low byte of Sub's depth. A
    // key may lie at most one level below the one before it.
    std::string jump = good;
    jump[12 + 11] = 2;  // the second key's depth jumps from 1 to 2
    damaged.push_back(jump);
    std::string slash = good;
    slash[8 + 4 + 4] = '\\';  // a backslash in a name
    damaged.push_back(slash);
    for (size_t i = 0; i < damaged.size(); ++i) {
        db.write(damaged[i]);
        LONG st;
        query(HKEY_CLASSES_ROOT, "Key\\Sub", &st);
        EXPECT_EQ(st, ERROR_BADDB) << "case " << i;
        EXPECT_EQ(RegSetValue(HKEY_CLASSES_ROOT, "Other", REG_SZ, "x", 1), ERROR_BADDB) << "case " << i;
        EXPECT_EQ(db.bytes(), damaged[i]) << "a damaged file is left as it is, case " << i;
    }
    // The same path works again once good bytes are back, so a refusal is not remembered.
    db.write(good);
    EXPECT_EQ(query(HKEY_CLASSES_ROOT, "Key\\Sub"), "value");
}

}  // namespace
