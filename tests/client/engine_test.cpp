// The mail engine stand-in over built post offices.
#include "engine_fixture.h"

using namespace pofix;

namespace {

// Builds small post offices on disk, opens them through the engine's exports and checks what comes
// back, both from the calls and from the files. Control runs from a session to a list cursor, and
// from there to entries, text streams or fax items, with 0 standing for a refused or exhausted
// handle. A cursor carries a current position that find, first and next move and that field reads,
// changes and deletes rely on, so the order of calls within a test matters. The temporary
// directory is declared before the path made from it.
class EngineTest : public ::testing::Test {
protected:
    TempDir dir{"qveng"};
    std::string po = dir.file("po");
    Engine e;
    // A sample of the pointers is checked before a test runs, because calling through a null one
    // would crash the program instead of failing the test.
    void SetUp() override { ASSERT_TRUE(e.openSession && e.add && e.readItem); }
};

TEST_F(EngineTest, DirectoryFindAddChangeDeleteAndWriteBack) {
    PostOfficeBuilder b;
    b.Add("Ann Lee", 'L', 0x0101, "ann@hq", "first").Add("Branch", 'r', 0, "HQ");
    b.Write(po);
    DWORD s = e.openSession(po.c_str(), "test", 0, 0);
    ASSERT_NE(s, 0u);
    char name[128];
    e.poName(s, name, 128);
    EXPECT_STREQ(name, "HQ");
    char path[254];
    ASSERT_EQ(e.poDirectory(s, path, 254), ME_OK);
    EXPECT_EQ(std::string(path), po);

    DWORD c = e.openList(s, 0, 0, ME_LIST_DIRECTORY);
    ASSERT_NE(c, 0u);
    // A successful find returns the cursor itself, now standing on the match, and a miss returns
    // 0. Names compare without regard to case, so "ANN LEE" lands on "Ann Lee" and the reads below
    // are of that entry.
    EXPECT_EQ(e.find(c, ME_CLASS_TEXT, ME_FIELD_NAME, "ANN LEE", 1), c);
    EXPECT_EQ(e.text(c, ME_FIELD_ADDRESS), "ann@hq");
    EXPECT_EQ(e.text(c, ME_FIELD_COMMENTS), "first");
    EXPECT_EQ(e.word(c, ME_FIELD_FLAGS), 0x0101);
    EXPECT_EQ(e.word(c, ME_FIELD_LOCATION), 'L');
    DWORD id = 0;
    ASSERT_EQ(e.getField(c, ME_CLASS_DWORD, ME_FIELD_ID, &id), ME_OK);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(e.find(c, ME_CLASS_TEXT, ME_FIELD_NAME, "Nobody", 1), 0u);

    // The comments come before the address here, the reverse of the builder's Add above.
    EXPECT_EQ(e.add(c, "Cy", 'R', "new", "cy@hq", 0, 0), ME_OK);
    EXPECT_EQ(e.add(c, "cy", 'R', "", "", 0, 0), ME_ERR_EXISTS);
    ASSERT_NE(e.find(c, ME_CLASS_TEXT, ME_FIELD_NAME, "branch", 1), 0u);
    // Renaming obeys the same uniqueness rule as adding. The refusal leaves the cursor on Branch,
    // so the next two changes still apply to it.
    EXPECT_EQ(e.setField(c, ME_CLASS_TEXT, ME_FIELD_NAME, "Cy"), ME_ERR_EXISTS);
    EXPECT_EQ(e.setField(c, ME_CLASS_TEXT, ME_FIELD_NAME, "Branch 2"), ME_OK);
    WORD code = 'A';
    EXPECT_EQ(e.setField(c, ME_CLASS_WORD, ME_FIELD_LOCATION, &code), ME_OK);
    // The whole name has to match: "branch" no longer finds an entry now called "Branch 2".
    EXPECT_EQ(e.find(c, ME_CLASS_TEXT, ME_FIELD_NAME, "branch", 1), 0u);
    ASSERT_NE(e.find(c, ME_CLASS_TEXT, ME_FIELD_NAME, "ann lee", 1), 0u);
    EXPECT_EQ(e.del(c), ME_OK);
    EXPECT_EQ(e.del(c), ME_ERR_FAILED);  // nothing found since
    e.closeHandle(c);

    EXPECT_EQ(ReadEntries(po).size(), 2u);  // nothing written before the session closes
    e.closeSession(s);
    std::vector<Entry> got = ReadEntries(po);
    // The fields run id, flags, location code, name, comments, address. Branch keeps id 2 through
    // its rename, and Cy gets 3 although Ann Lee's id 1 was given up.
    std::vector<Entry> want = {{2, 0, 'A', "Branch 2", "", "HQ"}, {3, 0, 'R', "Cy", "new", "cy@hq"}};
    EXPECT_EQ(got, want);
}

TEST_F(EngineTest, RefusesWhatTheDirectoryCannotHold) {
    PostOfficeBuilder b;
    // Ann takes one of the two places. The refusals below come while a place is still free, so
    // they are about the content and not about space.
    b.capacity = 2;
    b.Add("Ann").Write(po);
    DWORD s = e.openSession(po.c_str(), "test", 0, 0);
    DWORD c = e.openList(s, 0, 0, ME_LIST_DIRECTORY);
    // Tabs separate the fields and line ends separate the entries in DIRECTRY.TAB, so a name
    // holding either would break the table when written back.
    for (const char* bad : {"Two\r\nLines", "Tab\there", ""})
        EXPECT_EQ(e.add(c, bad, 'R', "", "", 0, 0), ME_ERR_FAILED) << bad;
    EXPECT_EQ(e.add(c, "Ok", 'R', "", "line\nbreak", 0, 0), ME_ERR_FAILED);
    EXPECT_EQ(e.add(c, std::string(128, 'n').c_str(), 'R', "", "", 0, 0), ME_ERR_FAILED);
    // This fits only if the refused entries used up no place. It fills the directory, and the next
    // add therefore gets the separate code for a full one.
    EXPECT_EQ(e.add(c, "Bo", 'R', "", "", 0, 0), ME_OK);
    EXPECT_EQ(e.add(c, "Cy", 'R', "", "", 0, 0), ME_ERR_FULL);
    ASSERT_NE(e.find(c, ME_CLASS_TEXT, ME_FIELD_NAME, "Ann", 1), 0u);
    EXPECT_EQ(e.setField(c, ME_CLASS_TEXT, ME_FIELD_ADDRESS, "a\r\nb"), ME_ERR_FAILED);
    // A refused change leaves the old value, here the empty address Ann was built with.
    EXPECT_EQ(e.text(c, ME_FIELD_ADDRESS), "");
    e.closeSession(s);
}

TEST_F(EngineTest, HandlesAreCheckedOnEveryCall) {
    PostOfficeBuilder b;
    b.Add("Ann").AddItem(1, 2, Item{3, "QVZUPDAT", "Ann", "Name: X\r\n", ""}).Write(po);
    DWORD s = e.openSession(po.c_str(), "test", 0, 0);
    DWORD dirCursor = e.openList(s, 0, 0, ME_LIST_DIRECTORY);
    DWORD folder = e.openList(s, 1, 2, ME_LIST_FOLDER);
    ASSERT_NE(folder, 0u);
    char buf[300];
    // wrong kinds and made-up values
    EXPECT_EQ(e.openList(dirCursor, 0, 0, ME_LIST_DIRECTORY), 0u);
    EXPECT_EQ(e.find(s, ME_CLASS_TEXT, ME_FIELD_NAME, "Ann", 1), 0u);
    EXPECT_EQ(e.find(folder, ME_CLASS_TEXT, ME_FIELD_NAME, "Ann", 1), 0u);
    EXPECT_EQ(e.add(folder, "Bo", 'R', "", "", 0, 0), ME_ERR_FAILED);
    EXPECT_EQ(e.getField(12345, ME_CLASS_TEXT, ME_FIELD_NAME, buf), ME_ERR_FAILED);
    EXPECT_EQ(e.readText(folder, buf, 10), 0);
    EXPECT_EQ(e.openText(dirCursor, 0, 8, 1), 0u);
    EXPECT_EQ(e.openList(s, 0, 0, 7), 0u);
    EXPECT_EQ(e.poDirectory(folder, buf, 254), ME_ERR_FAILED);
    // a closed handle stays closed
    e.closeHandle(dirCursor);
    // The session is still open here, so the refusal comes from the closed cursor alone.
    EXPECT_EQ(e.find(dirCursor, ME_CLASS_TEXT, ME_FIELD_NAME, "Ann", 1), 0u);
    e.closeSession(s);
    EXPECT_EQ(e.first(folder), 0u);  // its session is gone
    // Closing a handle that already went with its session has to be harmless.
    e.closeHandle(folder);
    EXPECT_EQ(e.openList(s, 0, 0, ME_LIST_DIRECTORY), 0u);
}

TEST_F(EngineTest, FolderItemsAndTheirText) {
    std::string longText;
    // The lines add up to 7390 bytes, so the 1024-byte buffer below needs at least eight reads and
    // the stream must keep its place between them.
    for (int i = 0; i < 500; ++i) longText += "Name: user" + std::to_string(i) + "\r\n";
    PostOfficeBuilder b;
    b.AddItem(1, 2, Item{3, "QVZUPDAT", "Ann", longText, ""});
    b.AddItem(1, 2, Item{2, "Hello", "Bo", "hi", ""});
    b.Write(po);
    DWORD s = e.openSession(po.c_str(), "test", 0, 0);
    EXPECT_EQ(e.first(e.openList(s, 9, 9, ME_LIST_FOLDER)), 0u);  // a missing folder is empty
    DWORD c = e.openList(s, 1, 2, ME_LIST_FOLDER);
    ASSERT_EQ(e.first(c), c);
    EXPECT_EQ(e.word(c, ME_FIELD_ITEMTYPE), 3);
    EXPECT_EQ(e.text(c, ME_FIELD_NAME, 128), "QVZUPDAT");
    EXPECT_EQ(e.text(c, ME_FIELD_SENDER, 128), "Ann");
    DWORD t = e.openText(c, 0, 8, 1);
    ASSERT_NE(t, 0u);
    std::string read;
    char buf[1024];
    while (WORD n = e.readText(t, buf, sizeof buf)) read.append(buf, n);
    EXPECT_EQ(read, longText);
    e.closeText(t);
    // The text stream was opened from this cursor, yet reading and closing it leaves the cursor on
    // the first item, so next reaches the second.
    ASSERT_EQ(e.next(c), c);
    EXPECT_EQ(e.word(c, ME_FIELD_ITEMTYPE), 2);
    EXPECT_EQ(e.text(c, ME_FIELD_NAME, 128), "Hello");
    EXPECT_EQ(e.next(c), 0u);
    e.closeSession(s);
}

TEST_F(EngineTest, FaxPagesByHeaderLineDoublingAndRows) {
    // The rows differ in length and one is empty, so a reader that assumed a fixed row size would
    // lose its place.
    FaxPage p1{{'P', '1'}, 1, {{0xFF, 0x00, 0x0F}, {}, {0xAA}}};
    FaxPage p2{{'P', '2'}, 0, {{1, 2, 3, 4}}};
    PostOfficeBuilder b;
    b.AddItem(5, 6, Item{4, "Fax", "Ann", "", FaxBytes({p1, p2})}).Write(po);
    DWORD s = e.openSession(po.c_str(), "test", 0, 0);
    DWORD c = e.openList(s, 5, 6, ME_LIST_FOLDER);
    ASSERT_EQ(e.first(c), c);
    DWORD ref = 0;
    ASSERT_EQ(e.getField(c, ME_CLASS_DWORD, ME_FIELD_ID, &ref), ME_OK);
    // The item opens from the reference in its ID field alone, with no session or cursor passed.
    DWORD item = e.openItem(ref);
    ASSERT_NE(item, 0u);
    uint8_t header[128];
    // Only two header bytes were given to the builder, but a page header takes up 128 bytes in the
    // item.
    ASSERT_EQ(e.readItem(item, ME_READ_PAGEHEADER, 128, header), 128u);
    EXPECT_EQ(header[0], 'P');
    EXPECT_EQ(header[1], '1');
    WORD doubling = 0;
    ASSERT_EQ(e.readItem(item, ME_READ_LINEDOUBLING, 2, &doubling), 2u);
    EXPECT_EQ(doubling, 1);
    uint8_t row[8];
    EXPECT_EQ(e.readItem(item, ME_READ_ROW, 8, row), 3u);
    EXPECT_EQ(row[2], 0x0F);
    DWORD second = e.tellItem(item);
    // The header takes 128 bytes, the line doubling word 2, and the first row 5: a 2-byte length
    // and 3 bytes of data. The empty row therefore starts at 135.
    EXPECT_EQ(second, 128u + 2 + 5);
    EXPECT_EQ(e.readItem(item, ME_READ_ROW, 8, row), 0u);  // an empty row
    EXPECT_EQ(e.readItem(item, ME_READ_ROW, 8, row), 1u);
    // Page two follows page one's last row directly: 135 + 2 for the empty row + 3 for the
    // one-byte row puts its header at 140.
    ASSERT_EQ(e.readItem(item, ME_READ_PAGEHEADER, 128, header), 128u);
    EXPECT_EQ(header[1], '2');
    e.seekItem(item, second);
    EXPECT_EQ(e.readItem(item, ME_READ_ROW, 8, row), 0u);
    // An empty row and the end of the item both read as 0. The position tells them apart, since an
    // empty row still moves it past its 2-byte length.
    EXPECT_EQ(e.tellItem(item), second + 2);
    e.seekItem(item, 1 << 30);  // past the end: nothing more to read
    EXPECT_EQ(e.readItem(item, ME_READ_ROW, 8, row), 0u);
    e.closeHandle(item);
    e.closeSession(s);
}

TEST_F(EngineTest, DamagedPostOfficesDoNotOpen) {
    PostOfficeBuilder b;
    b.Add("Ann").Add("Bo");
    b.Write(po);
    struct Case { const char* what; std::string tab; };
    // A row needs six tab-separated fields, and the first case has five. Flags must fit 16 bits,
    // so 70000 is over the limit of 65535. ANN counts as a duplicate of Ann because names ignore
    // case.
    for (const Case& c : std::vector<Case>{
             {"too few fields", "1\t0\tL\tAnn\t\n"},
             {"id not a number", "x\t0\tL\tAnn\t\t\n"},
             {"id zero", "0\t0\tL\tAnn\t\t\n"},
             {"flags too large", "1\t70000\tL\tAnn\t\t\n"},
             {"two-character code", "1\t0\tLL\tAnn\t\t\n"},
             {"empty name", "1\t0\tL\t\t\t\n"},
             {"duplicate name", "1\t0\tL\tAnn\t\t\n2\t0\tL\tANN\t\t\n"},
             {"duplicate id", "1\t0\tL\tAnn\t\t\n1\t0\tL\tBo\t\t\n"},
         }) {
        // The unnamed stream closes at the end of this statement, so the table is fully on disk
        // before the session tries to read it.
        std::ofstream(po + "/DIRECTRY.TAB", std::ios::binary) << c.tab;
        EXPECT_EQ(e.openSession(po.c_str(), "test", 0, 0), 0u) << c.what;
    }
    std::filesystem::remove(po + "/POSTOFF.INI");
    // Emptying the table removes the duplicate ids left by the last case, so they cannot be what
    // causes this refusal.
    std::ofstream(po + "/DIRECTRY.TAB", std::ios::binary) << "";
    EXPECT_EQ(e.openSession(po.c_str(), "test", 0, 0), 0u);
    EXPECT_EQ(e.openSession(dir.file("missing").c_str(), "test", 0, 0), 0u);
}

}  // namespace
