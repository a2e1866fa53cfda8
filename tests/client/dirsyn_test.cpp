// Directory update processing over built post offices.
#include "dirsyn_fixture.h"

using namespace pofix;

namespace {

// Each test fills the builder with entries and items, and run() writes it out, processes folder
// 1-1 in a fresh session and returns the directory read back from disk. The codes seen by the
// notify and yield routines collect in calls, and the error text of the latest run is in report.
class Processing : public ::testing::Test {
protected:
    TempDir dir{"qvdsyn"};
    // Initialised from dir, so dir has to stay declared before it.
    std::string po = dir.file("po");
    Engine e;
    DirSyn d;
    Calls calls;
    PostOfficeBuilder b;
    HWND window = nullptr;

    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so no test calls a null entry
        // point.
        ASSERT_TRUE(e.openSession && d.init && d.process && d.close && d.report);
        g_calls = &calls;
        // These get ids 1, 2 and 3, and entries added by a test start at 4. Admin and Agent may
        // send updates; Joe is an ordinary user whose updates are refused.
        b.Add("Admin", 'L', ME_ENTRY_ADMINISTRATOR).Add("Agent", 'L', ME_ENTRY_DIRECTORY_AGENT).Add("Joe", 'L');
        // A real window, because processing looks at whether it still exists and one test destroys
        // it in the middle of a run.
        window = CreateWindow("STATIC", "client", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        calls.window = window;
    }
    void TearDown() override {
        // The window may already be gone when a test had the yield routine destroy it.
        if (IsWindow(window)) DestroyWindow(window);
        g_calls = nullptr;
    }
    static Item update(const std::string& text, const std::string& sender = "Admin") {
        return Item{3, "QVZUPDAT", sender, text, ""};
    }
    // Processes folder 1-1 of the built post office; the entries afterwards.
    std::vector<Entry> run(DIRSYNPROC notify = recordNotify, DIRSYNPROC yield = recordYield) {
        // The directory is written anew from b on every run, so changes made by an earlier run are
        // lost unless a test copies them back into b.entries. Address files already in the post
        // office stay.
        b.Write(po);
        DWORD s = e.openSession(po.c_str(), "test", 0, 0);
        EXPECT_NE(s, 0u);
        // The block takes yield before notify, the reverse of this function's parameters; both
        // have the same type, so a swap would compile.
        DIRSYNBLOCK block{window, s, 7, yield, notify};
        DIRSYNUPDATER* u = d.init(&block);
        EXPECT_NE(u, nullptr);
        // The result is 1 for stopped, refused and full runs too, since they all come through
        // here. What happened has to be read from the codes and the report.
        EXPECT_EQ(d.process(u, 1, 1), 1);
        // The report belongs to the updater and is copied before close ends it. The updater in
        // turn is closed before the session it was created on.
        report = d.report(u);
        d.close(u);
        e.closeSession(s);
        // Read back from the files once the session is closed, so the tests see what was stored
        // and not the engine's own view.
        return ReadEntries(po);
    }
    std::string report;
};

TEST_F(Processing, ItemsChosenByTypeNameAndSender) {
    // The item name is matched as a prefix and without regard to case: a trailing 1 is accepted,
    // while QVZUPDA is one letter short. The third item has the right name but type 2 and is
    // passed over.
    b.AddItem(1, 1, Item{3, "qvzupdat1", "Admin", "Name: A\r\nLocn: R\r\n", ""});
    b.AddItem(1, 1, Item{3, "QVZUPDA", "Admin", "Name: B\r\nLocn: R\r\n", ""});
    b.AddItem(1, 1, Item{2, "QVZUPDAT", "Admin", "Name: C\r\nLocn: R\r\n", ""});
    // The three refused items each ask for a delete, so the entries still being there shows that
    // their records were not applied.
    b.AddItem(1, 1, Item{3, "QVZUPDAT", "Joe", "Name: Joe\r\nLocn: D\r\n", ""});       // an ordinary user
    b.AddItem(1, 1, Item{3, "QVZUPDAT", "Nobody", "Name: Admin\r\nLocn: D\r\n", ""});  // not in the directory
    b.AddItem(1, 1, Item{3, "QVZUPDAT", "", "Name: Agent\r\nLocn: D\r\n", ""});
    b.AddItem(1, 1, Item{3, "QVZUPDATE", "agent", "Name: E\r\nLocn: R\r\n", ""});      // the directory agent
    std::vector<Entry> got = run();
    EXPECT_NE(FindEntry(got, "A"), nullptr);
    EXPECT_EQ(FindEntry(got, "B"), nullptr);
    EXPECT_EQ(FindEntry(got, "C"), nullptr);
    EXPECT_NE(FindEntry(got, "Joe"), nullptr);
    EXPECT_NE(FindEntry(got, "Admin"), nullptr);
    EXPECT_NE(FindEntry(got, "Agent"), nullptr);
    EXPECT_NE(FindEntry(got, "E"), nullptr);
    // Each refused item is reported with its sender and notified (code 4); no record of it runs.
    EXPECT_EQ(report, "Update refused at Sender: Joe\nUpdate refused at Sender: Nobody\nUpdate refused at Sender: \n");
    // Item A gives 2, 1, 0, 16, the three refusals give 4 each, item E repeats the first group,
    // and 8 ends the run. The items with the wrong name or type leave no code at all, not even a
    // 4.
    EXPECT_EQ(calls.codes, (std::vector<int>{2, 1, 0, 16, 4, 4, 4, 2, 1, 0, 16, 8}));
}

TEST_F(Processing, RefusedSenderCannotWriteReportLines) {
    // The control character in the sender's name comes out as a question mark, so the refusal
    // stays a single report line and the text after it cannot pass for an engine error.
    b.AddItem(1, 1, update("Name: Joe\r\nLocn: D\r\n", "Mallory\x01Mail Engine Error at Name: Admin"));
    std::vector<Entry> got = run();
    EXPECT_NE(FindEntry(got, "Joe"), nullptr);
    EXPECT_EQ(report, "Update refused at Sender: Mallory?Mail Engine Error at Name: Admin\n");
}

// A deleted entry's address file goes with it, and an added entry never takes over an
// address file that an earlier holder of its id left: the engine gives the highest remaining
// id plus one, so the next session's new user gets the deleted user's id.
TEST_F(Processing, DeletedAndAddedEntriesKeepNoOldAddresses) {
    b.Add("Leaver", 'R', 0, "Multiple Address...");  // id 4
    // Written once ahead of run() so that the directory exists and the address files can be placed
    // in it.
    b.Write(po);
    const std::string phone = "[Phone]\r\nPhone_1=555-0100\r\nPhoneCountry_1=\r\nPhone_LastCount=1\r\n";
    std::ofstream(po + "/adr00004") << phone;
    std::ofstream(po + "/adr00005") << phone;  // left by an entry deleted elsewhere
    b.AddItem(1, 1, update("Name: Leaver\r\nLocn: D\r\n"));
    std::vector<Entry> got = run();
    EXPECT_EQ(FindEntry(got, "Leaver"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(po + "/adr00004"));

    std::ofstream(po + "/adr00004") << phone;  // as if the delete had left it
    // Starts the second run from the directory the first one left. Without this, Write would bring
    // Leaver back and id 4 would be taken.
    b.entries = got;
    // Drops the delete item of the first run, which would otherwise be processed again and report
    // a missing Leaver.
    b.folders.clear();
    b.AddItem(1, 1, update("Name: Newcomer\r\nLocn: R\r\nName: Second\r\nLocn: R\r\n"));
    got = run();
    ASSERT_NE(FindEntry(got, "Newcomer"), nullptr);
    // Joe's 3 is the highest id left, so the newcomers get 4 and 5, exactly the ids whose old
    // address files are lying there. Both files must be gone, and removing them must not add a
    // report line.
    EXPECT_EQ(FindEntry(got, "Newcomer")->id, 4u);
    EXPECT_EQ(FindEntry(got, "Second")->id, 5u);
    EXPECT_FALSE(std::filesystem::exists(po + "/adr00004"));
    EXPECT_FALSE(std::filesystem::exists(po + "/adr00005"));
    EXPECT_EQ(report, "");
}

TEST_F(Processing, LocationsAddChangeAndDelete) {
    b.Add("Local", 'L', 0, "old", "c").Add("Remote", 'R', 0, "old").Add("Gone", 'R');
    // One item with six records. A Name line begins the next record, with or without a blank line
    // before it. The records cover an add, an add through another post office, a delete, a failing
    // delete and two renames.
    b.AddItem(1, 1, update("Name: New L\r\nLocn: L\r\nAddr: a1\r\nCmts: c1\r\n\r\n"
                           "Name: Far\r\nLocn: A\r\nAddr: Branch\r\nCmts: branch user\r\n"
                           "Name: Gone\r\nLocn: D\r\n"
                           "Name: Missing\r\nLocn: D\r\n"
                           "Name: local\r\nChng: Local 2\r\nLocn: R\r\nAddr: new\r\nPswd: secret\r\n"
                           "Name: Remote\r\nChng: Remote 2\r\nLocn: P\r\nCmts: now p\r\n"));
    std::vector<Entry> got = run();
    const Entry* l = FindEntry(got, "New L");
    ASSERT_NE(l, nullptr);
    // A new entry asked for with location L is stored as R.
    EXPECT_EQ(l->location, 'R');
    EXPECT_EQ(l->address, "a1");
    EXPECT_EQ(l->comments, "c1");
    const Entry* branch = FindEntry(got, "Branch");  // the post office entry, made first
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->location, 'r');
    EXPECT_EQ(branch->address, "HQ");
    EXPECT_EQ(branch->comments, "branch user");
    const Entry* far = FindEntry(got, "Far");
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->location, 'r');
    EXPECT_EQ(far->address, "Branch");
    // Far refers to Branch by its address, and the lower id shows that Branch was created before
    // it.
    EXPECT_LT(branch->id, far->id);
    EXPECT_EQ(FindEntry(got, "Gone"), nullptr);
    const Entry* renamed = FindEntry(got, "Local 2");  // renamed, its L kept
    ASSERT_NE(renamed, nullptr);
    // The record names the entry in lower case and gives location R, yet the entry is found and
    // keeps its L. It has no Cmts line, so the old comment c stays, while the address is replaced.
    EXPECT_EQ(renamed->location, 'L');
    EXPECT_EQ(renamed->address, "new");
    EXPECT_EQ(renamed->comments, "c");
    const Entry* remote = FindEntry(got, "Remote 2");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->location, 'P');
    EXPECT_EQ(remote->comments, "now p");
    // Only the failing delete is reported. The records after it were still applied, so an engine
    // error ends neither the item nor the run.
    EXPECT_EQ(report, "Mail Engine Error at Name: Missing\n");
    // Searches the raw table file, because the password must not be stored anywhere in it, not
    // only be absent from the fields that ReadEntries returns.
    std::ifstream tab(po + "/DIRECTRY.TAB");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(tab), {}).find("secret"), std::string::npos);
}

TEST_F(Processing, NotifyCodesInOrder) {
    b.AddItem(1, 1, update("Name: A\r\nLocn: R\r\nName: B\r\nLocn: R\r\n"));
    b.AddItem(1, 1, update("Name: C\r\nLocn: R\r\n"));
    run();
    // Each item opens with 2, each record gives 1, then 0 for the yield, then 16, and a single 8
    // closes the run after the last item.
    std::vector<int> want = {2, 1, 0, 16, 1, 0, 16, 2, 1, 0, 16, 8};
    EXPECT_EQ(calls.codes, want);
}

TEST_F(Processing, StoppedByNotifyOneOrByADestroyedWindow) {
    b.AddItem(1, 1, update("Name: A\r\nLocn: R\r\nName: B\r\nLocn: R\r\n"));
    b.AddItem(1, 1, update("Name: C\r\nLocn: R\r\n"));
    // Record notifications are counted from 0 across items: A is 0, B is 1 and C is 2. Only B's
    // call answers nonzero, and that ends its item but not the run.
    calls.stopAtRecord = 1;  // stops the first item before B; the second item still runs
    std::vector<Entry> got = run();
    EXPECT_NE(FindEntry(got, "A"), nullptr);
    EXPECT_EQ(FindEntry(got, "B"), nullptr);
    EXPECT_NE(FindEntry(got, "C"), nullptr);

    // The counters in calls have already advanced, so the second run gets fresh ones. The pointer
    // must be switched before run() starts.
    Calls again;
    g_calls = &again;
    again.window = window;
    again.destroyAtYield = 0;  // the window goes during the first yield: nothing more runs
    got = run();
    // run() wrote the original entries again, so A is absent because its record was not applied
    // this time, although its notification was sent before the yield.
    EXPECT_EQ(FindEntry(got, "A"), nullptr);
    EXPECT_EQ(FindEntry(got, "C"), nullptr);
    // the scan goes on, but every record check stops at once: no 16, and no 8 without a window
    EXPECT_EQ(again.codes, (std::vector<int>{2, 1, 0, 2}));
}

TEST_F(Processing, FullDirectoryEndsTheRunAfterCode32) {
    // Three entries are there from SetUp, which leaves one free place. A takes it and B fails.
    b.capacity = 4;
    b.AddItem(1, 1, update("Name: A\r\nLocn: R\r\nName: B\r\nLocn: R\r\nName: C\r\nLocn: R\r\n"));
    b.AddItem(1, 1, update("Name: Joe\r\nLocn: D\r\n"));
    std::vector<Entry> got = run();
    EXPECT_NE(FindEntry(got, "A"), nullptr);
    EXPECT_EQ(FindEntry(got, "B"), nullptr);
    EXPECT_NE(FindEntry(got, "Joe"), nullptr);  // the second item was never read
    // B still gets its 16 before the 32 that announces the full directory. C has no codes, and
    // there is no second 2 because the next item is not opened; 8 is sent all the same.
    EXPECT_EQ(calls.codes, (std::vector<int>{2, 1, 0, 16, 1, 0, 16, 32, 8}));
    EXPECT_EQ(report, "Mail Engine Error at Name: B\n");
}

TEST_F(Processing, NoYieldWithoutANotifyRoutine) {
    b.AddItem(1, 1, update("Name: A\r\nLocn: R\r\nName: B\r\nLocn: R\r\n"));
    // recordYield would have added a 0 had it been called, so the empty list shows that no yield
    // happens without a notify routine. Both records are applied regardless.
    std::vector<Entry> got = run(nullptr, recordYield);
    EXPECT_TRUE(calls.codes.empty());
    EXPECT_NE(FindEntry(got, "B"), nullptr);
}

TEST_F(Processing, BuiltInPumpTakesWaitingMessagesAndStopsAtQuit) {
    b.AddItem(1, 1, update("Name: A\r\nLocn: R\r\nName: B\r\nLocn: R\r\n"));
    // nothing waiting: the pump returns at once and the run goes on
    std::vector<Entry> got = run(recordNotify, nullptr);
    EXPECT_NE(FindEntry(got, "B"), nullptr);
    // No 0 appears, because the built-in pump runs in place of recordYield; the other codes keep
    // their order.
    EXPECT_EQ(calls.codes, (std::vector<int>{2, 1, 16, 1, 16, 8}));

    b.entries.resize(3);
    calls.codes.clear();
    // Queued before the run, so the first pump meets the quit message and processing stops before
    // A is added.
    PostQuitMessage(3);
    got = run(recordNotify, nullptr);
    EXPECT_EQ(FindEntry(got, "A"), nullptr);
    MSG msg;
    // The pump takes WM_QUIT off the queue and must post it again with the same exit code, 3, or
    // the client's own message loop would not end. Removing it here also keeps it from the
    // following tests.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));  // posted again for the client
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Processing, ExtendedAddressStep) {
    // ids 4-7: with an address file; 8: without; 9: flags that leave the step out
    b.Add("Ext", 'R', 0, "old").Add("Pbx", 'R').Add("Plain", 'R', 0, "x").Add("Untyped", 'R')
        .Add("NoFile", 'R', 0, "keep").Add("Skipped", 'R', 1 | 8, "keep");
    // Creates the post office so that address files can be added. The second write inside run()
    // leaves them in place.
    b.Write(po);
    for (const char* file : {"adr00004", "adr00005", "adr00006", "adr00007", "adr00009"})
        std::ofstream(po + "/" + file) << "[Phone]\r\nPhone_1=555-0000\r\nPhoneCountry_1=\r\nPhone_LastCount=1\r\n";
    // The six records keep their location and differ in what they find: a typed address, an
    // untyped one or none, each with an address file, then an entry without a file and one whose
    // flags exclude it.
    b.AddItem(1, 1, update("Name: Ext\r\nLocn: R\r\nAddr: TCP 10.0.0.9\r\n"
                           "Name: Pbx\r\nLocn: R\r\nAddr: PBX 77\r\n"
                           "Name: Plain\r\nLocn: R\r\nCmts: c\r\n"
                           "Name: Untyped\r\nLocn: R\r\nAddr: Telex 5\r\n"
                           "Name: NoFile\r\nLocn: R\r\nCmts: c\r\n"
                           "Name: Skipped\r\nLocn: R\r\nCmts: c\r\n"));
    std::vector<Entry> got = run();
    // A file that cannot be opened reads as an empty string, so finding a section in the result
    // also proves that the file exists.
    auto file = [&](const char* f) {
        std::ifstream in(po + "/" + f);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(FindEntry(got, "Ext")->address, "Multiple Address...");
    EXPECT_NE(file("adr00004").find("[TCP/IP]\r\nTCP/IP_1=10.0.0.9\r\nPhoneCountry_1=\r\nTCP/IP_LastCount=1\r\n"),
              std::string::npos);
    EXPECT_EQ(FindEntry(got, "Pbx")->address, "Multiple Address...");
    EXPECT_NE(file("adr00005").find("PBX_1=Null\r\n"), std::string::npos);
    // Having an address file is enough to switch the entry to the multiple address text, even when
    // the update has no Addr line.
    EXPECT_EQ(FindEntry(got, "Plain")->address, "Multiple Address...");  // the x is not typed
    EXPECT_EQ(FindEntry(got, "Untyped")->address, "Multiple Address...");
    // Telex is not a known address type, so it is not written to the file, although the entry
    // itself is switched.
    EXPECT_EQ(file("adr00007").find("Telex"), std::string::npos);
    // Without an address file the step does nothing: the address stays and no file is created.
    // Skipped has a file, but its flags 1 and 8 leave its address alone as well.
    EXPECT_EQ(FindEntry(got, "NoFile")->address, "keep");
    EXPECT_FALSE(std::filesystem::exists(po + "/adr00008"));
    EXPECT_EQ(FindEntry(got, "Skipped")->address, "keep");
    EXPECT_EQ(report, "");
}

TEST_F(Processing, NullBlocksAndUpdaters) {
    EXPECT_EQ(d.init(nullptr), nullptr);
    // Session 0 is what makes init refuse this block; null notify and yield routines are accepted
    // in other tests.
    DIRSYNBLOCK block{window, 0, 0, nullptr, nullptr};
    EXPECT_EQ(d.init(&block), nullptr);
    // Closing null must simply return, and processing with null still answers 1.
    d.close(nullptr);
    EXPECT_EQ(d.process(nullptr, 1, 1), 1);
}

}  // namespace

namespace {

using rulefix::RunCommand;

TEST(HostTool, AppliesAFolderAndPrintsWhatHappened) {
    TempDir dir("qvdstool");
    std::string po = dir.file("po");
    PostOfficeBuilder b;
    b.Add("Admin", 'L', ME_ENTRY_ADMINISTRATOR).Add("Ext", 'R', 0, "old");
    b.AddItem(1, 1, Item{3, "QVZUPDAT", "Admin",
                         "Name: Bob\r\nLocn: L\r\nName: Ext\r\nLocn: R\r\nAddr: Phone 777\r\nName: X\r\nLocn: Q\r\n", ""});
    b.Write(po);
    // Named after id 2, which Ext gets as the second entry. It is written after b.Write has
    // created the directory.
    std::ofstream(po + "/adr00002") << "[Phone]\r\nPhone_LastCount=1\r\nPhone_1=555\r\n";
    // The tool's directory comes from the environment, else from a path relative to the working
    // directory. The variable is tested first because a std::string must not be built from null.
    std::string bin = getenv("PELLORA_BIN") ? getenv("PELLORA_BIN") : "../bin";
    // The third record has an unknown location, which gives two report lines but still exit 0. The
    // phone number joins Ext's file as the second one, so the count goes from 1 to 2, and Bob's L
    // is stored as R.
    EXPECT_EQ(RunCommand(bin + "/qvdirsyn '" + po + "' 1-1"),
              "notify 2 item\n"
              "notify 1 record\nnotify 16 yielded\nnotify 1 record\nnotify 16 yielded\nnotify 1 record\nnotify 16 yielded\n"
              "notify 8 close\n"
              "Directory Update Errors:\n"
              "Location not specified at Name: X\nMail Engine Error at Name: X\n"
              "Entries:\n  1\t256\tL\tAdmin\t\t\n  2\t0\tR\tExt\t\tMultiple Address...\n  3\t0\tR\tBob\t\t\n"
              "Address file adr00002:\n  [Phone]\n  Phone_LastCount=2\n  Phone_1=555\n  Phone_2=777\n  PhoneCountry_2=\n"
              "exit 0");
    // A folder without its second number is a usage error, 2, and a post office that does not
    // exist gives 1. Error output is dropped so that only the exit line is compared.
    EXPECT_EQ(RunCommand(bin + "/qvdirsyn '" + po + "' 1 2>/dev/null"), "exit 2");
    EXPECT_EQ(RunCommand(bin + "/qvdirsyn '" + dir.file("none") + "' 1-1 2>/dev/null"), "exit 1");
}

// The host applies a delete, whose address file goes, and refuses an ordinary user's update
// with a notification and a report line naming him.
TEST(HostTool, DeletesAddressFilesAndReportsRefusedItems) {
    TempDir dir("qvdstool");
    std::string po = dir.file("po");
    PostOfficeBuilder b;
    b.Add("Admin", 'L', ME_ENTRY_ADMINISTRATOR).Add("Joe", 'L').Add("Leaver", 'R', 0, "Multiple Address...");
    b.AddItem(1, 1, Item{3, "QVZUPDAT", "Admin", "Name: Leaver\r\nLocn: D\r\n", ""});
    // Joe asks for Admin to be deleted. The item gives only the refused line, with no item or
    // record line before it, and Admin is still among the entries printed.
    b.AddItem(1, 1, Item{3, "QVZUPDAT", "Joe", "Name: Admin\r\nLocn: D\r\n", ""});
    b.Write(po);
    std::ofstream(po + "/adr00003") << "[Phone]\r\nPhone_LastCount=1\r\nPhone_1=555\r\n";
    std::string bin = getenv("PELLORA_BIN") ? getenv("PELLORA_BIN") : "../bin";
    EXPECT_EQ(RunCommand(bin + "/qvdirsyn '" + po + "' 1-1"),
              "notify 2 item\nnotify 1 record\nnotify 16 yielded\nnotify 4 refused\nnotify 8 close\n"
              "Directory Update Errors:\nUpdate refused at Sender: Joe\n"
              "Entries:\n  1\t256\tL\tAdmin\t\t\n  2\t0\tL\tJoe\t\t\n"
              "exit 0");
    // Leaver was the third entry, so its delete has to take adr00003 along.
    EXPECT_FALSE(std::filesystem::exists(po + "/adr00003"));
}

}  // namespace
