// The manager window as a host drives it: messages in, notifications out.
#include <cstring>

#include "fixture.h"
#include "win/screen.h"

namespace vimbo::test {
namespace {

// Adds a second manager that lives in a window and is driven by messages. The manager_ of the base
// fixture exists beside it, so these tests reach theirs through mgr_ and M().
class VimboManager : public VimboTest {
protected:
    // The base runs first, since it registers the manager's window class and makes host_ and the
    // directory used here.
    void SetUp() override {
        VimboTest::SetUp();
        mkdir(OnC("sets").c_str(), 0755);
        mgr_ = CreateWindow(kManagerClass, "", WS_CHILD, 0, 0, 0, 0, host_, nullptr, GetModuleHandle(nullptr), nullptr);
        ASSERT_TRUE(mgr_);
        hostRecord_.notify = WindowNotify;
        // Message boxes are answered from answer_ and their text is kept, so no test waits for a
        // user. The hook holds this object and must be taken out before the object goes.
        WinSetMessageBoxHook([this](HWND, LPCSTR text, LPCSTR, UINT) {
            boxes_.push_back(text);
            return answer_;
        });
    }
    void TearDown() override {
        // Some tests destroy the window themselves and leave the handle set, hence the IsWindow
        // check. The window goes before the base teardown, while current_ is still set for its
        // last notifications and before the memory blocks are counted.
        if (mgr_ && IsWindow(mgr_)) DestroyWindow(mgr_);
        WinSetMessageBoxHook(nullptr);
        VimboTest::TearDown();
    }
    // Notes the window manager's current icon.
    static LRESULT WindowNotify(HWND host, HWND mgr, LPARAM bar, WORD code, LPARAM p1, LPARAM p2) {
        // Notify fills in the current icon of manager_, the wrong manager for these tests, so the
        // note just added is corrected. If the window has no manager, the note stays as it was.
        LRESULT r = Notify(host, mgr, bar, code, p1, p2);
        if (WindowBarManager* m = ManagerOf(mgr)) static_cast<VimboManager*>(current_)->notes_.back().current = m->catalogue->current;
        return r;
    }
    LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessage(mgr_, msg, w, l); }
    // With this overload a plain 0 as third argument would be ambiguous between number and
    // pointer, so callers write LPARAM(0).
    LRESULT Send(UINT msg, WPARAM w, const char* s) { return Send(msg, w, reinterpret_cast<LPARAM>(s)); }
    WindowBarManager* M() { return ManagerOf(mgr_); }
    // The host's order up to the library and the catalogue.
    void Start() {
        // The host record comes first so that later steps have someone to ask, and the directories
        // and the library come before the catalogue that builds on them. The result of the
        // catalogue load is not checked, because many tests have no such file.
        Send(ICB_SETHOST, 0, reinterpret_cast<LPARAM>(&hostRecord_));
        Send(ICB_SETSETDIR, 0, "c:\\sets");
        Send(ICB_SETBITMAPDIR, 0, "c:\\icons");
        ASSERT_EQ(Send(ICB_LOADLIBRARY, 1, Library().c_str()), 1);
        Send(ICB_LOADCATALOGUE, 0, "c:\\prqmgr.dat");
    }
    WORD Create(int position = ICBP_TOP) {
        // Set before the message, since the manager asks for the position while it creates the
        // bar.
        position_ = position;
        LPARAM h = Send(ICB_CREATEBAR, 0, reinterpret_cast<LPARAM>(host_));
        EXPECT_EQ(ICONBAR_BARWINDOW(h), mgr_);
        return ICONBAR_BARID(h);
    }

    HWND mgr_ = nullptr;
    ICONBAR_HOST hostRecord_{};
    std::vector<std::string> boxes_;
    int answer_ = IDYES;
};

// A new bar takes the lowest free id. With 1, 2 and 3 in use and 2 destroyed, the next is 2 again,
// and when the gap is filled the one after is 4. A host must therefore not keep an id past the
// bar's end.
TEST_F(VimboManager, BarIdsAreReused) {
    Start();
    EXPECT_EQ(Create(), 1);
    EXPECT_EQ(Create(), 2);
    EXPECT_EQ(Create(), 3);
    EXPECT_EQ(Send(ICB_DESTROYBAR, 2), 1);
    EXPECT_EQ(Create(), 2);  // bars 1 and 3 exist
    EXPECT_EQ(Send(ICB_DESTROYBAR, 2), 1);
    EXPECT_EQ(Create(), 2);
    EXPECT_EQ(Create(), 4);
}

TEST_F(VimboManager, PositionZeroDocksAtTheTop) {
    Start();
    struct Case {
        int answer;
        LRESULT position;
    } cases[] = {{0, ICBP_TOP}, {ICBP_LEFT, ICBP_LEFT}, {ICBP_BOTTOM, ICBP_BOTTOM}, {ICBP_FLOATING, ICBP_FLOATING}};
    for (const Case& c : cases) {
        WORD id = Create(c.answer);
        EXPECT_EQ(Send(ICB_GETPOSITION, id), c.position) << c.answer;
        // Docked is the state for the three edge positions, including the 0 that was turned into
        // the top. The floating bar lacks the flag.
        EXPECT_EQ((Send(ICB_GETBARSTATE, id) & kStateDocked) != 0, c.position != ICBP_FLOATING);
    }
}

TEST_F(VimboManager, IconEnumerationStopsAtTheLast) {
    Start();
    // Puts the enumeration in front of the first icon, so the first ICB_NEXTICON gives the first
    // one and the count below equals the length of the list.
    EXPECT_EQ(Send(ICB_FIRSTICON), 1);
    int n = 0;
    while (Send(ICB_NEXTICON)) ++n;
    int expected = 0;
    for (IconItem* i = M()->catalogue->first; i; i = i->next) ++expected;
    EXPECT_EQ(n, expected);
    IconItem* last = M()->catalogue->first;
    while (last->next) last = last->next;
    EXPECT_EQ(M()->catalogue->current, last);
    // The cast holds because no bitmap file or catalogue was written, so the last icon is a
    // built-in one.
    EXPECT_EQ(Send(ICB_GETICONID), static_cast<BuiltinIcon*>(last)->commandId);
    // A further step gives 0 and leaves the last icon current, unlike the sets, where running off
    // the end leaves no set selected.
    EXPECT_EQ(Send(ICB_NEXTICON), 0);
    EXPECT_EQ(M()->catalogue->current, last);
}

TEST_F(VimboManager, MessagesWithoutTheirIconSetOrBar) {
    // nothing current, no set directory, bar 9 unknown: every one does nothing and gives 0
    ASSERT_EQ(Send(ICB_SETHOST, 0, reinterpret_cast<LPARAM>(&hostRecord_)), 1);
    // The messages for user icons take a file name and a command as two 82-byte fields in a row,
    // so the second string starts at offset 82.
    char strings[2][82] = {"a.bmp", "cmd"};
    LPARAM pair = reinterpret_cast<LPARAM>(strings);
    WORD size[2];
    RECT r;
    ICONBAR_ICONREF ref{101, nullptr};
    const struct {
        UINT msg;
        WPARAM w;
        LPARAM l;
    } none[] = {
        {ICB_GETICONSTATE, 0, 0}, {ICB_GETICONID, 0, 0}, {ICB_FINDICON, 101, 0}, {ICB_FINDUSERICON, 0, pair},
        {ICB_REPLACEICON, 101, 0}, {ICB_REPLACEUSERICON, 0, pair}, {ICB_SETLATCHING, 0, 0},
        {ICB_CLEARLATCHING, 0, 0}, {ICB_GETCOMMAND, 0, 0}, {ICB_GETICONTEXT, 0, 0},
        {ICB_SETCOMMAND, 0, reinterpret_cast<LPARAM>("x")}, {ICB_SETICONTEXT, 0, reinterpret_cast<LPARAM>("x")},
        {ICB_GETBITMAPFILE, 0, 0}, {ICB_ISICONVALID, 0, 0}, {ICB_SETBITMAPFILE, 0, reinterpret_cast<LPARAM>("x")},
        {ICB_DELETEICON, 0, 0}, {ICB_GETICONSIZE, 0, reinterpret_cast<LPARAM>(size)},
        {ICB_SELECTSETFILE, 0, reinterpret_cast<LPARAM>("a.vmb")}, {ICB_FIRSTSET, 0, 0}, {ICB_NEXTSET, 0, 0},
        {ICB_GETSETNAME, 0, 0}, {ICB_SELECTSETNAME, 0, reinterpret_cast<LPARAM>("A")}, {ICB_LOADSET, 9, 0},
        {ICB_SHOWBAR, 9, 0}, {ICB_GETBARRECT, 9, reinterpret_cast<LPARAM>(&r)}, {ICB_DESTROYBAR, 9, 0},
        {ICB_SELECTBARICON, 9, reinterpret_cast<LPARAM>(&ref)}, {ICB_GETPOSITION, 9, 0}, {ICB_CONFIGURE, 9, 0},
        {ICB_SETBITMAP, 0, 0},
    };
    // The number printed is the offset from WM_USER, which tells the table rows apart when one of
    // them gives something other than 0.
    for (const auto& c : none) EXPECT_EQ(Send(c.msg, c.w, c.l), 0) << "message " << c.msg - WM_USER;
    EXPECT_EQ(Send(ICB_FIRSTICON), 1);
    EXPECT_EQ(Send(WM_USER + 54), 0);  // not used

    // with them
    Start();
    WriteFile("sets/a.vmb", SetFile("Alpha", {101, 102}));
    // Sent again because a.vmb was written after Start had already named the directory.
    Send(ICB_SETSETDIR, 0, "c:\\sets");
    WORD bar = Create();
    EXPECT_EQ(Send(ICB_FINDICON, 101), 1);
    EXPECT_EQ(Send(ICB_GETICONID), 101);
    EXPECT_EQ(Send(ICB_GETICONSTATE), 0);
    EXPECT_EQ(Send(ICB_SETLATCHING), 1);
    EXPECT_TRUE(M()->catalogue->current->IsLatching());
    EXPECT_EQ(Send(ICB_CLEARLATCHING), 1);
    EXPECT_EQ(Send(ICB_GETCOMMAND), 0);  // a built-in icon
    EXPECT_STREQ(reinterpret_cast<const char*>(Send(ICB_GETICONTEXT)), "Open the selected item");
    EXPECT_EQ(Send(ICB_SETCOMMAND, 0, "x"), 0);
    EXPECT_NE(Send(ICB_ISICONVALID), 0);
    EXPECT_EQ(Send(ICB_GETICONSIZE, 0, reinterpret_cast<LPARAM>(size)), 1);
    EXPECT_EQ(size[0], 24);
    EXPECT_EQ(Send(ICB_REPLACEICON, 999), 0);  // no such icon to replace with
    // Inserts the current icon, still 101 since the failed replacement changed nothing. That is
    // why the next message can select 101 on the bar.
    EXPECT_EQ(Send(ICB_INSERTICON, bar, LPARAM(0)), 1);
    EXPECT_EQ(Send(ICB_SELECTBARICON, bar, reinterpret_cast<LPARAM>(&ref)), 1);
    EXPECT_EQ(Send(ICB_GETSELECTED, bar), 1);
    EXPECT_EQ(Send(ICB_SELECTBARSET, bar), 0);  // no set yet
    // File names are found whatever their case, while the set names further down have to match
    // exactly.
    EXPECT_EQ(Send(ICB_SELECTSETFILE, 0, "A.VMB"), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(Send(ICB_GETSETNAME)), "Alpha");
    EXPECT_EQ(Send(ICB_LOADSET, bar), 1);
    // The set takes the place of what was on the bar: one slot was inserted above, and two are
    // left, not three.
    EXPECT_EQ(M()->FindBar(bar)->SlotCount(), 2);
    EXPECT_EQ(Send(ICB_SELECTBARSET, bar), 1);
    // As with icons, this goes in front of the first set, so one set gives one successful step and
    // then 0.
    EXPECT_EQ(Send(ICB_FIRSTSET), 1);
    EXPECT_EQ(Send(ICB_NEXTSET), 1);
    EXPECT_EQ(Send(ICB_NEXTSET), 0);
    EXPECT_EQ(Send(ICB_GETSETNAME), 0);
    EXPECT_EQ(Send(ICB_SELECTSETNAME, 0, "alpha"), 0);  // exact
    EXPECT_EQ(Send(ICB_SELECTSETNAME, 0, "Alpha"), 1);
    EXPECT_EQ(Send(ICB_NEWUSERICON), 1);
    EXPECT_EQ(Send(ICB_GETICONSTATE), kIconUser);
    // Works now because the new user icon became the current one. The same message gave 0 for the
    // built-in icon.
    EXPECT_EQ(Send(ICB_SETCOMMAND, 0, "Run It"), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(Send(ICB_GETCOMMAND)), "run it");
    EXPECT_EQ(Send(ICB_SETICONTEXT, 0, std::string(200, 'D').c_str()), 1);
    // 200 characters are cut to 120, the most the 121-byte description field of the catalogue file
    // can hold with its zero.
    EXPECT_EQ(strlen(reinterpret_cast<const char*>(Send(ICB_GETICONTEXT))), 120u);
    EXPECT_EQ(Send(ICB_DELETEICON), 1);
    EXPECT_EQ(Send(ICB_GETICONSTATE), 0);
    ICONBAR_ICONREF made{555, nullptr};
    EXPECT_EQ(Send(ICB_NEWICON, 1, reinterpret_cast<LPARAM>(&made)), 1);
    EXPECT_EQ(Send(ICB_GETICONID), 555);
    EXPECT_EQ(Send(ICB_GETLIBRARY), reinterpret_cast<LRESULT>(M()->catalogue->library));
}

// A nonzero wParam asks before a name of an existing file is taken, and 0 takes it without a
// question. The name is kept in lower case in both cases. Answering no gives 0.
TEST_F(VimboManager, BitmapFileNamesAndTheOverwriteQuestion) {
    Start();
    WriteFile("icons/taken.bmp", MakeBmp(24));
    ASSERT_EQ(Send(ICB_NEWUSERICON), 1);
    EXPECT_EQ(Send(ICB_SETBITMAPFILE, 0, "C:\\ICONS\\TAKEN.BMP"), 1);  // wParam 0: no question
    EXPECT_TRUE(boxes_.empty());
    EXPECT_STREQ(reinterpret_cast<const char*>(Send(ICB_GETBITMAPFILE)), "c:\\icons\\taken.bmp");
    answer_ = IDNO;
    EXPECT_EQ(Send(ICB_SETBITMAPFILE, 1, "c:\\icons\\taken.bmp"), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "c:\\icons\\taken.bmp already exists. Do you want to overwrite it?");
    EXPECT_EQ(Send(ICB_SETBITMAPFILE, 1, "c:\\icons\\free.bmp"), 1);  // no such file: no question
    EXPECT_EQ(boxes_.size(), 1u);
    // the host's DIB becomes the file
    std::vector<BYTE> dib = MakeDib(4);
    // Writes to the icon's present file name, which is free.bmp since the last accepted change.
    EXPECT_EQ(Send(ICB_SETBITMAP, 0, reinterpret_cast<LPARAM>(dib.data())), 1);
    EXPECT_FALSE(ReadFile("icons/free.bmp").empty());
}

// A file with the wrong first six letters may belong to something else, so it is neither read nor
// overwritten when the manager goes. The second half shows that the same path is written once the
// catalogue counts as changed.
TEST_F(VimboManager, AWrongMagicCatalogueIsLeftInPlace) {
    std::vector<BYTE> junk = {'N', 'O', 'T', 'C', 'A', 'T', 1, 0};
    WriteFile("prqmgr.dat", junk);
    Start();
    EXPECT_EQ(ReadFile("prqmgr.dat"), junk);
    EXPECT_EQ(M()->catalogue->Next(nullptr, IconFilter::User), nullptr);
    // destroyed clean: not written, still there
    DestroyWindow(mgr_);
    EXPECT_EQ(ReadFile("prqmgr.dat"), junk);
    // a good save replaces it
    mgr_ = CreateWindow(kManagerClass, "", WS_CHILD, 0, 0, 0, 0, host_, nullptr, GetModuleHandle(nullptr), nullptr);
    WriteFile("icons/tool.bmp", MakeBmp(24));
    Start();
    char strings[2][82] = {"c:\\icons\\tool.bmp", ""};
    // Makes the icon of tool.bmp current, and the text set next goes to that icon. An icon without
    // texts would not be written at all.
    ASSERT_EQ(Send(ICB_FINDUSERICON, 0, reinterpret_cast<LPARAM>(strings)), 1);
    Send(ICB_SETICONTEXT, 0, "Tool");
    // With the flag false, destroying the window writes the catalogue.
    M()->catalogueClean = false;
    DestroyWindow(mgr_);
    std::vector<BYTE> good = ReadFile("prqmgr.dat");
    ASSERT_EQ(good.size(), 8u + kCatalogueRecord);
    EXPECT_EQ(std::string(good.begin(), good.begin() + 6), "PRQMGR");
}

TEST_F(VimboManager, TheHostOrderEndToEnd) {
    // Both files are written before Start, so they are there when the directories are named.
    WriteFile("icons/tool.bmp", MakeBmp(24));
    WriteFile("sets/work.vmb", SetFile("Work", {101, 0, 102, 103}));
    Start();
    std::vector<WORD> start = Codes();
    // The order in which sizes are asked and then reported is part of what a host relies on, so
    // the whole list is compared and not just its members.
    EXPECT_EQ(start, (std::vector<WORD>{ICBN_GETICONSIZE, ICBN_GETCELLSIZE, ICBN_GETSTOREDSIZE, ICBN_SETICONSIZE}));
    ClearNotes();
    WORD bar = Create(ICBP_TOP);
    // The position is asked before the rectangle.
    ASSERT_EQ(Codes().front(), ICBN_GETBARPOS);
    EXPECT_EQ(Codes()[1], ICBN_GETBARRECT);
    ASSERT_EQ(Send(ICB_SELECTSETNAME, 0, "Work"), 1);
    ASSERT_EQ(Send(ICB_LOADSET, bar), 1);
    EXPECT_EQ(Send(ICB_SHOWBAR, bar), 1);
    Pump();
    IconBar* b = M()->FindBar(bar);
    ASSERT_TRUE(b && b->hwnd);
    // The separator, id 0 in the file, is a slot too, so four ids give four slots.
    EXPECT_EQ(b->SlotCount(), 4);
    // a click on the third slot
    ClearNotes();
    // The second slot is the separator, so the third is 102, the id expected from the click.
    BarSlot* third = b->first->nextInBar->nextInBar;
    RECT r = third->Rect();
    // Posted messages wait in the queue, so the click takes effect in the Pump below. The centre
    // of the slot keeps the point clear of its edges.
    WinPostMouse(b->hwnd, WM_LBUTTONDOWN, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    WinPostMouse(b->hwnd, WM_LBUTTONUP, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Pump();
    std::vector<WORD> clickedIds;
    for (const Note& n : notes_)
        if (n.code == ICBN_CLICK) clickedIds.push_back(static_cast<BuiltinIcon*>(n.current)->commandId);
    EXPECT_EQ(clickedIds, (std::vector<WORD>{102}));
    // the user icon gets a command: the catalogue is written when the manager goes
    ICONBAR_ICONREF ref{103, nullptr};
    ASSERT_EQ(Send(ICB_SELECTBARICON, bar, reinterpret_cast<LPARAM>(&ref)), 1);
    char strings[2][82] = {"c:\\icons\\tool.bmp", ""};
    // Moves the current icon from 103 on the bar to the user icon, so the command goes to
    // tool.bmp.
    ASSERT_EQ(Send(ICB_FINDUSERICON, 0, reinterpret_cast<LPARAM>(strings)), 1);
    Send(ICB_SETCOMMAND, 0, "tool");
    M()->catalogueClean = false;
    // the set changed: Control-drag the first slot to the end, then leave
    b->Unlink(b->first->nextInBar);
    // Marks the set as changed, so that it is saved when the window is destroyed.
    b->MarkSetModified();
    // Cleared so that the first note is the first thing sent during destruction.
    ClearNotes();
    DestroyWindow(mgr_);
    ASSERT_FALSE(notes_.empty());
    EXPECT_EQ(notes_.front().code, ICBN_DESTROY);
    // Bar id 0 means the message is about the manager as a whole, since bar ids start at 1.
    EXPECT_EQ(notes_.front().bar, 0);
    // Compares the whole file, so the description and the owner word must come through the save
    // unchanged as well.
    EXPECT_EQ(ReadFile("sets/work.vmb"), SetFile("Work", {101, 102, 103}));
    std::vector<BYTE> catFile = ReadFile("prqmgr.dat");
    ASSERT_EQ(catFile.size(), 8u + kCatalogueRecord);
    EXPECT_EQ(std::string(catFile.begin(), catFile.begin() + 6), "PRQMGR");
    // The command is the second field, 82 bytes into the record, which starts behind the 8-byte
    // head.
    EXPECT_STREQ(reinterpret_cast<const char*>(&catFile[8 + 82]), "tool");
}

}  // namespace
}  // namespace vimbo::test
