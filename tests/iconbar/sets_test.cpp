// Sets and set files: the set list, loading, saving, converting and deleting.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "fixture.h"

namespace vimbo::test {
namespace {

// Builds a set file as raw bytes: the header from SetFile, then the records exactly as given.
// Nothing checks or completes the records, so a test can also append one that breaks off in the
// middle.
std::vector<BYTE> vmb(WORD owner, const char* description, const std::vector<BYTE>& records = {}) {
    std::vector<BYTE> out = SetFile(description, {}, owner);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

// A built-in record is a 0 tag and the id as two bytes, low byte first: 101 gives {0, 101, 0} and
// 999 gives {0, 0xE7, 3}. Id 0 stands for a separator.
std::vector<BYTE> builtinRecord(WORD id) { return {0, static_cast<BYTE>(id), static_cast<BYTE>(id >> 8)}; }

// A user record is a 1 tag followed by fixed fields for file, command and text at offsets 0, 82
// and 164. The buffer starts out zeroed, so each string gets its terminator and padding for free.
// That holds only while a string is shorter than its field, because no length is checked here.
std::vector<BYTE> userRecord(const char* file, const char* command, const char* text) {
    std::vector<BYTE> out(1 + kUserRecord, 0);
    out[0] = 1;
    memcpy(&out[1], file, strlen(file));
    memcpy(&out[1 + 82], command, strlen(command));
    memcpy(&out[1 + 164], text, strlen(text));
    return out;
}

std::vector<BYTE> cat(std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Asks for at least 1 byte: under the Win32 rules a movable block of size 0 comes back discarded,
// and locking it gives no usable address.
HANDLE hostAlloc(LONG n) { return GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(n ? n : 1)); }
void* hostLock(HANDLE h) { return GlobalLock(h); }
void hostUnlock(HANDLE h) { GlobalUnlock(h); }
void hostFree(HANDLE h) { GlobalFree(h); }

// Adds what set files need to the common fixture: a sets directory, memory callbacks for the host,
// and message boxes that are recorded and answered by the test instead of by a user.
class VimboSets : public VimboTest {
protected:
    void SetUp() override {
        VimboTest::SetUp();
        mkdir(OnC("sets").c_str(), 0755);
        manager_->host.alloc = hostAlloc;
        manager_->host.lock = hostLock;
        manager_->host.unlock = hostUnlock;
        manager_->host.free = hostFree;
        // The hook holds this fixture's address, and every call reads answer_ afresh, so a test
        // can change its answer between two saves.
        WinSetMessageBoxHook([this](HWND, LPCSTR text, LPCSTR caption, UINT) {
            boxes_.push_back(std::string(caption) + ": " + text);
            return answer_;
        });
    }
    void TearDown() override {
        // Taken out before the base class cleans up, because the hook is global and would
        // otherwise outlive the fixture it points to.
        WinSetMessageBoxHook(nullptr);
        VimboTest::TearDown();
    }
    // The list is made on the first call and kept in the manager. The owner counts only then;
    // later calls return the same list whatever they pass.
    SetList* List(WORD owner = 0) {
        if (!manager_->setList) manager_->setList = SetList::Make(manager_, owner);
        return manager_->setList;
    }
    void BitmapDir() { CopyField(manager_->catalogue->bitmapDir, kPathField, "c:\\icons"); }

    std::vector<std::string> boxes_;
    // The button reported for each box; tests that want a refusal set IDNO before the call.
    int answer_ = IDYES;
};

TEST_F(VimboSets, GoldenBytesAndRoundTrip) {
    ASSERT_TRUE(LoadSample());
    BitmapDir();
    WriteFile("icons/tool.bmp", MakeBmp(24));
    UserIcon* u = manager_->catalogue->AddUserForFile("c:\\icons\\tool.bmp", "run tool", "Tool");
    IconBar* bar = MakeBar(ICBP_TOP, {101, 0});
    bar->Append(BarSlot::Make(bar, u));
    std::vector<BYTE> bytes = SetFileBytes(7, "Work", *bar);
    std::vector<BYTE> expect = cat({vmb(7, "Work"), builtinRecord(101), builtinRecord(0),
                                    userRecord("c:\\icons\\tool.bmp", "run tool", "Tool")});
    EXPECT_EQ(bytes, expect);
    // 21 header bytes (3 signature, 2 owner, 16 description), 3 for each of the two built-in
    // records, and 286 for the user record, which is its tag plus kUserRecord.
    ASSERT_EQ(bytes.size(), 21u + 3 + 3 + 286);

    SetList* list = List(7);
    IconSet* set = IconSet::Make(list, "c:\\sets\\work.vmb");
    set->SetDescription("Work");
    // Needed for the check below to mean anything: Save returns kSaveDone for an unmodified set
    // too.
    set->MarkModified();
    EXPECT_EQ(set->Save(bar, false), kSaveDone);
    EXPECT_EQ(ReadFile("sets/work.vmb"), expect);
    EXPECT_FALSE(set->Modified());
    EXPECT_TRUE(list->Listed(set));

    // Starts with a different icon, so the slots compared below can only have come from the set.
    IconBar* other = MakeBar(ICBP_BOTTOM, {103});
    ASSERT_TRUE(GiveSet(other, set));
    // SlotIds reports a user icon as 0xFFFF, since it has no built-in id.
    EXPECT_EQ(SlotIds(other), (std::vector<WORD>{101, 0, 0xFFFF}));
    EXPECT_EQ(other->Last()->icon, u);  // the catalogue's icon, not a new one
    EXPECT_EQ(other->set, set);
}

// A file with owner 0 is listed for everyone, and a list with owner 0 takes files of any owner.
// Otherwise the two must match, so owner 5 sees "Any" but not "Seven".
TEST_F(VimboSets, OwnerTags) {
    WriteFile("sets/seven.vmb", vmb(7, "Seven"));
    WriteFile("sets/any.vmb", vmb(0, "Any"));
    WriteFile("sets/junk.vmb", {'X', 'Y', 'Z', 0, 0});
    // The signature is right, but 4 bytes cannot hold the 21-byte header, so no list may show it.
    WriteFile("sets/short.vmb", {'I', 'C', '2', 7});
    struct Case {
        WORD owner;
        std::vector<std::string> listed;
    } cases[] = {{7, {"Any", "Seven"}}, {0, {"Any", "Seven"}}, {5, {"Any"}}};
    for (const Case& c : cases) {
        // Made directly, because List() would hand back the first owner's list in every round.
        SetList* list = SetList::Make(manager_, c.owner);
        // Given in upper case to show that the directory is stored in lower case.
        list->SetDirectory("C:\\SETS");
        EXPECT_EQ(Descriptions(list), c.listed) << "owner " << c.owner;
        EXPECT_STREQ(list->directory, "c:\\sets");
        delete list;
    }
}

TEST_F(VimboSets, SortedByDescriptionInOrderOfArrival) {
    WriteFile("sets/b.vmb", vmb(0, "Beta"));
    WriteFile("sets/a1.vmb", vmb(0, "Alpha"));
    WriteFile("sets/a2.vmb", vmb(0, "Alpha"));
    SetList* list = List();
    EXPECT_TRUE(list->Add("c:\\sets\\b.vmb"));
    EXPECT_TRUE(list->Add("c:\\sets\\a1.vmb"));
    EXPECT_TRUE(list->Add("c:\\sets\\a2.vmb"));
    EXPECT_FALSE(list->Add("c:\\sets\\a2.vmb"));  // listed already
    EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"Alpha", "Alpha", "Beta"}));
    EXPECT_STREQ(list->first->path, "c:\\sets\\a1.vmb");
    EXPECT_STREQ(list->first->next->path, "c:\\sets\\a2.vmb");
    // Written straight into the field: SetDirectory would also read the directory in and disturb
    // the order built above.
    CopyField(list->directory, kPathField, "c:\\sets");
    // A bare name is looked up in the set directory, and paths compare without regard to case.
    EXPECT_EQ(list->FindPath("A2.VMB"), list->first->next);  // in the set directory
    EXPECT_EQ(list->FindPath("c:\\sets\\b.vmb"), list->first->next->next);
    // Descriptions, unlike paths, are case-sensitive.
    EXPECT_EQ(list->FindDescription("alpha"), nullptr);
}

TEST_F(VimboSets, DescriptionWithoutTerminatorIsCut) {
    std::vector<BYTE> bytes = {'I', 'C', '2', 0, 0};
    // Fills the whole 16-byte description field, leaving no room for a terminator. The loaded text
    // must stop at 15 characters so that it can have one.
    bytes.insert(bytes.end(), 16, 'x');
    WriteFile("sets/long.vmb", bytes);
    // A set can be made without a list; it then belongs to the test, which deletes it.
    IconSet* set = IconSet::Make(nullptr, "c:\\sets\\long.vmb");
    EXPECT_TRUE(set->Valid());
    EXPECT_EQ(std::string(set->description), std::string(15, 'x'));
    delete set;
}

TEST_F(VimboSets, OldFormatIsConverted) {
    ASSERT_TRUE(LoadSample());
    BitmapDir();
    WriteFile("icons/tool.bmp", MakeBmp(24));
    UserIcon* u = manager_->catalogue->AddUserForFile("c:\\icons\\tool.bmp", "run tool", "Tool");
    // header, then: id 101 built-in; id 0 separator; "RUN TOOL" with TOOL.BMP
    std::vector<BYTE> icn = {'I', 'C', 'N', 0, 0, 0, 0, 3, 0, 0, 101, 0, 0, 0, 0, 0, 0};
    for (char c : std::string("RUN TOOL")) icn.push_back(static_cast<BYTE>(c));
    icn.push_back(0);
    // A bare upper-case name. It still has to match the catalogue's c:\icons\tool.bmp, so the name
    // is resolved against the bitmap directory and case is ignored.
    for (char c : std::string("TOOL.BMP")) icn.push_back(static_cast<BYTE>(c));
    icn.push_back(0);
    WriteFile("sets/old.ini", icn);
    SetList* list = List();
    list->SetDirectory("c:\\sets");
    ASSERT_TRUE(list->first);
    IconSet* set = list->first;
    EXPECT_TRUE(set->Old());
    // The file carries no description here; the name comes from old.ini without its extension.
    EXPECT_STREQ(set->description, "old");
    IconBar* bar = MakeBar(ICBP_TOP, {});
    ASSERT_TRUE(GiveSet(bar, set));
    EXPECT_EQ(SlotIds(bar), (std::vector<WORD>{101, 0, 0xFFFF}));
    EXPECT_EQ(bar->Last()->icon, u);
    EXPECT_FALSE(set->Old());
    EXPECT_TRUE(set->Modified());
    EXPECT_STREQ(set->path, "c:\\sets\\old.vmb");
    // the old file stays until its replacement is written
    EXPECT_FALSE(ReadFile("sets/old.ini").empty());
    EXPECT_EQ(set->Save(bar, false), kSaveDone);
    EXPECT_TRUE(ReadFile("sets/old.ini").empty());
    std::vector<BYTE> written = ReadFile("sets/old.vmb");
    // Stops the test before begin() + 3 could run past a short or empty vector.
    ASSERT_GE(written.size(), 21u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 3), "IC2");
    EXPECT_EQ(written, SetFileBytes(0, "old", *bar));
}

TEST_F(VimboSets, RecordsStayWithinTheirFile) {
    ASSERT_TRUE(LoadSample());
    SetList* list = List();
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        bool whole;
        std::vector<WORD> slots;
    } cases[] = {
        {"end.vmb", cat({vmb(0, "End"), builtinRecord(101), builtinRecord(102), {0, 103}}), false, {101, 102}},
        {"user.vmb", cat({vmb(0, "User"), builtinRecord(104), {1, 'x', 0}}), false, {104}},
        {"unknown.vmb", cat({vmb(0, "Unknown"), builtinRecord(999), builtinRecord(105)}), true, {105}},
        {"icnstr.ini", {'I', 'C', 'N', 0, 0, 0, 0, 1, 0, 0, 101, 0, 0, 'a', 'b'}, false, {101}},
        {"icnid.ini", {'I', 'C', 'N', 0, 0, 0, 0, 1, 0, 0, 101, 0, 0, 0, 102}, false, {101}},
    };
    for (const Case& c : cases) {
        WriteFile(std::string("sets/") + c.name, c.bytes);
        IconSet* set = IconSet::Make(list, (std::string("c:\\sets\\") + c.name).c_str());
        ASSERT_TRUE(set->Valid()) << c.name;
        // The 106 must be gone in every case, so even a file that breaks off replaces the old
        // slots.
        IconBar* bar = MakeBar(ICBP_TOP, {106});
        EXPECT_EQ(GiveSet(bar, set), c.whole) << c.name;
        EXPECT_EQ(SlotIds(bar), c.slots) << c.name;
        EXPECT_EQ(bar->set, c.whole ? set : nullptr) << c.name;
        // With this option SaveBeforeLeaving asks nothing. The bar is deleted before the set
        // because, after a whole file, it still points to it.
        bar->options |= kOptNoAutosave;
        delete bar;
        delete set;
    }
}

// Five user records go in and two slots come out. A bitmap the catalogue knows gives its existing
// icon, and an unknown one in the bitmap directory gives a new icon without the file's command.
// Bitmaps outside that directory or not found are left out.
TEST_F(VimboSets, ASetFileBringsNoCommand) {
    ASSERT_TRUE(LoadSample());
    BitmapDir();
    mkdir(OnC("elsewhere").c_str(), 0755);
    WriteFile("icons/known.bmp", MakeBmp(24));
    WriteFile("icons/new.bmp", MakeBmp(24));
    // The file really exists, so it is its place and not its absence that keeps it out, both by
    // full path and by way of "..".
    WriteFile("elsewhere/far.bmp", MakeBmp(24));
    UserIcon* known = manager_->catalogue->AddUserForFile("c:\\icons\\known.bmp", "known", "Known");
    WriteFile("sets/s.vmb", cat({vmb(0, "S"), userRecord("known.bmp", "known", "x"),
                                 userRecord("new.bmp", "format c:", "New"),
                                 userRecord("c:\\elsewhere\\far.bmp", "far", "Far"),
                                 userRecord("..\\elsewhere\\far.bmp", "far", "Far"),
                                 userRecord("missing.bmp", "", "Missing")}));
    IconSet* set = IconSet::Make(List(), "c:\\sets\\s.vmb");
    IconBar* bar = MakeBar(ICBP_TOP, {});
    // Set by hand so that the later check shows the new icon marking the catalogue as changed.
    manager_->catalogueClean = true;
    ASSERT_TRUE(GiveSet(bar, set));
    // An assertion rather than an expectation, since the lines below follow first and nextInBar
    // without checking for null.
    ASSERT_EQ(bar->SlotCount(), 2);
    EXPECT_EQ(bar->first->icon, known);
    auto* made = static_cast<UserIcon*>(bar->first->nextInBar->icon);
    EXPECT_STREQ(made->file, "c:\\icons\\new.bmp");
    EXPECT_STREQ(made->command, "");
    EXPECT_STREQ(made->description, "New");
    EXPECT_FALSE(manager_->catalogueClean);
    EXPECT_EQ(manager_->catalogue->FindUserByFile("c:\\elsewhere\\far.bmp"), nullptr);
    bar->options |= kOptNoAutosave;
    delete set;
}

TEST_F(VimboSets, SaveResults) {
    ASSERT_TRUE(LoadSample());
    WriteFile("sets/a.vmb", vmb(0, "Alpha"));
    WriteFile("sets/b.vmb", vmb(0, "Beta"));
    SetList* list = List();
    list->SetDirectory("c:\\sets");
    IconBar* bar = MakeBar(ICBP_TOP, {101, 102});
    IconSet* beta = list->FindDescription("Beta");

    // not modified: nothing to do
    EXPECT_EQ(beta->Save(bar, true), kSaveDone);
    EXPECT_TRUE(boxes_.empty());
    // a listed set under another set's description
    beta->SetDescription("Alpha");
    beta->MarkModified();
    EXPECT_EQ(beta->Save(bar, true), kSaveNameInUse);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "WARNING: 'Alpha' is already used as a description. Please use a different description.");
    // overwriting declined
    beta->SetDescription("Beta");
    answer_ = IDNO;
    // There is no new MarkModified here: the refused save left the mark in place, and so does this
    // declined one, or the next call would have nothing to write.
    EXPECT_EQ(beta->Save(bar, true), kSaveDeclined);
    EXPECT_EQ(boxes_.back(), "WARNING: c:\\sets\\b.vmb already exists. Do you want to overwrite it?");
    EXPECT_EQ(ReadFile("sets/b.vmb"), vmb(0, "Beta"));
    answer_ = IDYES;
    EXPECT_EQ(beta->Save(bar, true), kSaveDone);
    // A completed save also makes the set the list's current one.
    EXPECT_EQ(list->current, beta);
    EXPECT_EQ(ReadFile("sets/b.vmb"), cat({vmb(0, "Beta"), builtinRecord(101), builtinRecord(102)}));
    // a new set under a description in use is not listed
    IconSet* fresh = IconSet::Make(list, "c:\\sets\\c.vmb");
    fresh->SetDescription("Alpha");
    fresh->MarkModified();
    EXPECT_EQ(fresh->Save(bar, false), kSaveNameInUse);
    EXPECT_FALSE(list->Listed(fresh));
    // A set that was not listed stays with the caller, who has to delete it.
    delete fresh;
    // a file that cannot be written leaves the old one and the list as they were
    IconSet* lost = IconSet::Make(list, "c:\\nodir\\d.vmb");
    lost->SetDescription("Delta");
    lost->MarkModified();
    EXPECT_EQ(lost->Save(bar, false), kSaveWriteError);
    EXPECT_FALSE(list->Listed(lost));
    delete lost;
    bar->options |= kOptNoAutosave;
}

TEST_F(VimboSets, ANewSetDirectoryGivesTheDefaultSet) {
    ASSERT_TRUE(LoadSample());
    mkdir(OnC("cat").c_str(), 0755);
    mkdir(OnC("sets2").c_str(), 0755);
    manager_->cataloguePath = static_cast<char*>(ObjAlloc(kPathField));
    // Only the directory part matters here: prqmgr.dat itself is never written, but default.vmb
    // beside it is listed along with the sets of whatever directory is chosen.
    CopyField(manager_->cataloguePath, kPathField, "c:\\cat\\prqmgr.dat");
    WriteFile("cat/default.vmb", cat({vmb(0, "Default"), builtinRecord(105)}));
    WriteFile("sets/a.vmb", cat({vmb(0, "A"), builtinRecord(101)}));
    WriteFile("sets2/b.vmb", cat({vmb(0, "B"), builtinRecord(102)}));
    SetList* list = List();
    list->SetDirectory("c:\\sets");
    EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"A", "Default"}));
    IconBar* bar = MakeBar(ICBP_TOP, {});
    ASSERT_TRUE(GiveSet(bar, list->FindDescription("A")));
    IconBar* other = MakeBar(ICBP_LEFT, {});
    // This bar already has the default set and must still have it after the directory changes.
    ASSERT_TRUE(GiveSet(other, list->DefaultSet()));
    // the same directory again keeps everything
    list->SetDirectory("c:\\sets");
    EXPECT_EQ(bar->set, list->FindDescription("A"));
    list->SetDirectory("c:\\sets2");
    EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"B", "Default"}));
    // Set A is no longer listed, so its bar falls back to the default set and takes over that
    // set's icon, 105.
    EXPECT_EQ(bar->set, list->DefaultSet());
    EXPECT_EQ(SlotIds(bar), (std::vector<WORD>{105}));
    EXPECT_EQ(other->set, list->DefaultSet());
}

TEST_F(VimboSets, DeletingASetMovesItsBarsOn) {
    ASSERT_TRUE(LoadSample());
    WriteFile("sets/a.vmb", cat({vmb(0, "A"), builtinRecord(101)}));
    WriteFile("sets/b.vmb", cat({vmb(0, "B"), builtinRecord(102)}));
    SetList* list = List();
    list->SetDirectory("c:\\sets");
    IconBar* bar = MakeBar(ICBP_TOP, {});
    ASSERT_TRUE(GiveSet(bar, list->FindDescription("B")));
    // Makes B current first, so that the null below shows Delete clearing the pointer.
    list->current = list->FindDescription("B");
    list->Delete(list->FindDescription("B"));  // the last one: the bar gets the first
    EXPECT_TRUE(ReadFile("sets/b.vmb").empty());
    EXPECT_EQ(list->current, nullptr);
    EXPECT_EQ(bar->set, list->first);
    EXPECT_EQ(SlotIds(bar), (std::vector<WORD>{101}));
    list->Delete(list->first);  // the only one: the bar keeps its icons
    EXPECT_EQ(bar->set, nullptr);
    EXPECT_EQ(SlotIds(bar), (std::vector<WORD>{101}));
    EXPECT_EQ(list->first, nullptr);
}

TEST_F(VimboSets, SaveBeforeLeavingAsksForABarWithoutSet) {
    ASSERT_TRUE(LoadSample());
    List()->SetDirectory("c:\\sets");
    IconBar* bar = MakeBar(ICBP_TOP, {101});
    // Declining keeps the test to the question itself, without going on to save.
    answer_ = IDNO;
    SaveBeforeLeaving(bar);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0],
              "WARNING: You have not saved the current Vimbo Configuration. Do you want to save it?");
    bar->options |= kOptNoAutosave;
    SaveBeforeLeaving(bar);
    EXPECT_EQ(boxes_.size(), 1u);
}

// A child process saves two contents in turn until it is killed at some arbitrary moment. Whatever
// it was doing, the file must then hold one of the two complete contents, never a mixture or a
// part.
TEST_F(VimboSets, AKilledSaveLeavesTheOldOrTheNewSet) {
    ASSERT_TRUE(LoadSample());
    SetList* list = List();
    IconBar* bar = MakeBar(ICBP_TOP, {101, 102, 103, 104, 105, 106});
    IconSet* set = IconSet::Make(list, "c:\\sets\\k.vmb");
    set->SetDescription("Kill");
    set->MarkModified();
    ASSERT_EQ(set->Save(bar, false), kSaveDone);
    std::vector<BYTE> first = ReadFile("sets/k.vmb");
    // The icons are reversed and two separators added, so the files differ in bytes and in length:
    // 21 + 6 * 3 = 39 against 21 + 8 * 3 = 45.
    IconBar* other = MakeBar(ICBP_LEFT, {106, 105, 104, 103, 102, 101, 0, 0});
    std::vector<BYTE> second = SetFileBytes(0, "Kill", *other);
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no exit, so the child never returns into the test framework or runs the
            // parent's cleanup. It works on its own copy of the set and bars; only the file is
            // shared.
            for (int i = 0;; ++i) {
                set->MarkModified();
                set->Save(i % 2 ? bar : other, false);
            }
        }
        // Waits 2, 5, 8, 11 and 14 ms in the five rounds, so that the kill lands at different
        // stages of a save.
        usleep(2000 + 3000 * round);
        kill(child, SIGKILL);
        // Besides reaping the child, this makes sure it is gone before the file is read.
        waitpid(child, nullptr, 0);
        std::vector<BYTE> now = ReadFile("sets/k.vmb");
        EXPECT_TRUE(now == first || now == second) << "round " << round << ": " << now.size() << " bytes";
    }
    set->flags &= static_cast<BYTE>(~kSetModified);
}

}  // namespace
}  // namespace vimbo::test
