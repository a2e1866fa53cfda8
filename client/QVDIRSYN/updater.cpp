/*
 * Scans a mail folder for directory updates and applies their records to the post office
 * directory. The folder walk skips other items, refuses senders lacking the right flags, and gives
 * each accepted text to a RecordReader with the updater itself as its sink. For each record, Apply
 * opens its own directory cursor and deletes, adds or changes an entry. The updater must be
 * created first, since it carries the client's session, callbacks, report and quit flag through
 * the run, and closed last.
 */
#include "updater.h"

#include <cstring>
#include <new>
#include <strings.h>

using namespace qvdirsyn;

namespace {

// Matched as a prefix without regard to case: "qvzupdat1" passes, "QVZUPDA" does not.
constexpr char kUpdateItemName[] = "QVZUPDAT";
// Engine results are unsigned words, so -3 arrives as 65533 and -37 as 65499. They are cast to
// SHORT before being compared with an int result.
constexpr WORD kResultFull = static_cast<WORD>(-3);
constexpr WORD kResultExists = static_cast<WORD>(-37);

// The built-in yield: every waiting message is dispatched, none is waited for. A WM_QUIT
// ends the run and goes back on the queue for the client's own loop.
DWORD builtInPump(DIRSYNUPDATER& u) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            // GoOn ignores the return value, so this flag is what stops the run, including the
            // folder loop.
            u.quit = true;
            return 0;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return 1;
}

// An item's text through the engine; closed when the object goes.
class ItemText : public TextSource {
public:
    // Takes over the text handle, so processFolder checks it for 0 before building one.
    explicit ItemText(DWORD text) : text_(text) {}
    ~ItemText() override { Engine().closeText(text_); }
    WORD Read(char* out, WORD size) override { return Engine().readText(text_, out, size); }

private:
    DWORD text_;
};

}  // namespace

namespace qvdirsyn {

DirectoryCursor::DirectoryCursor(const DIRSYNENGINE& engine)
    : cursor_(Engine().openList(engine.session, 0, 0, ME_LIST_DIRECTORY)) {}

DirectoryCursor::~DirectoryCursor() {
    if (cursor_) Engine().closeHandle(cursor_);
}

// A hit also moves the cursor onto the entry, which later field calls and deletions rely on; a
// miss leaves it where it was.
bool DirectoryCursor::find(const char* name) const {
    return cursor_ && Engine().findEntry(cursor_, ME_CLASS_TEXT, ME_FIELD_NAME, name, 1) != 0;
}

}  // namespace qvdirsyn

DWORD DIRSYNUPDATER::notify(WORD code) {
    return block.notify ? block.notify(block.window, code, 0, block.user) : 0;
}

bool DIRSYNUPDATER::GoOn() {
    // The window is tested here and again after yielding, because messages dispatched in between
    // may destroy it or set quit.
    if (quit || !IsWindow(block.window)) return false;
    if (!block.notify) return true;
    // A non-zero answer from the client stops the run. Without a callback there is neither a
    // question nor a yield.
    if (notify(DIRSYN_NOTIFY_RECORD)) return false;
    if (block.yield) block.yield(block.window, 0, 0, block.user);
    else builtInPump(*this);
    if (quit || !IsWindow(block.window)) return false;
    notify(DIRSYN_NOTIFY_YIELDED);
    return true;
}

void DIRSYNUPDATER::AbortNotice() { notify(DIRSYN_NOTIFY_ABORT); }

// The item's sender must be a directory entry flagged as an administrator or the
// directory agent: anyone else could rewrite the directory by mail.
bool DIRSYNUPDATER::senderMayUpdate(DWORD folderCursor, char* sender) {
    // The name stays in the caller's buffer, which must hold ME_NAME_SIZE bytes, because
    // processFolder reports it on refusal.
    if (Engine().getField(folderCursor, ME_CLASS_TEXT, ME_FIELD_SENDER, sender) != ME_OK || !sender[0]) return false;
    // A separate cursor looks the sender up, so the folder cursor stays on its item.
    DirectoryCursor cursor(*engine);
    WORD flags = 0;
    return cursor.find(sender) && Engine().getField(cursor.handle(), ME_CLASS_WORD, ME_FIELD_FLAGS, &flags) == ME_OK &&
           (flags & (ME_ENTRY_ADMINISTRATOR | ME_ENTRY_DIRECTORY_AGENT)) != 0;
}

void DIRSYNUPDATER::processFolder(WORD a, WORD b) {
    const EngineRoutines& me = Engine();
    DWORD cursor = me.openList(engine->session, a, b, ME_LIST_FOLDER);
    if (!cursor) return;
    for (DWORD at = me.firstItem(cursor); at && !quit; at = me.nextItem(cursor)) {
        WORD type = 0;
        // Failing to read the type ends the whole scan, while an item of another type or name is
        // merely skipped. Every way out of the loop reaches closeHandle.
        if (me.getField(cursor, ME_CLASS_WORD, ME_FIELD_ITEMTYPE, &type) != ME_OK) break;
        char name[ME_NAME_SIZE] = {};
        if (type != ME_ITEM_DIRUPDATE || me.getField(cursor, ME_CLASS_TEXT, ME_FIELD_NAME, name) != ME_OK ||
            strncasecmp(name, kUpdateItemName, 8) != 0 || strlen(name) < 8)
            continue;
        char sender[ME_NAME_SIZE] = {};
        if (!senderMayUpdate(cursor, sender)) {
            // Dropped, but not unseen: the administrator learns whose update it was.
            sender[ME_NAME_SIZE - 1] = 0;
            Report(report).Refused(sender);
            notify(DIRSYN_NOTIFY_REFUSED);
            continue;
        }
        DWORD text = me.openText(cursor, 0, 8, 1);
        if (!text) break;
        notify(DIRSYN_NOTIFY_ITEM);
        int result;
        {
            // The inner scope closes the text before the loop moves to the next item.
            ItemText source(text);
            RecordReader reader(source, report);
            result = reader.Run(*this);
        }
        // This is the value Apply returns for a full directory; after any other result the scan
        // goes on unless quit is set.
        if (result == -3) break;
    }
    me.closeHandle(cursor);
}

// Returns 0 when the record was added or handed to change, -3 when the directory is full and -1
// for other add failures. A deletion returns the engine's own result.
int DIRSYNUPDATER::Apply(const DIRSYNRECORD& r) {
    DirectoryCursor cursor(*engine);
    if (!cursor.handle()) return -1;
    char location = r.Locn[0];
    if (location == 'D') {
        if (!cursor.find(r.Name)) return -1;
        // Read before the deletion: afterwards the cursor stands on no entry, currentId would give
        // 0 and the address file would be left behind.
        DWORD id = currentId(cursor.handle());
        WORD result = Engine().deleteEntry(cursor.handle());
        // The entry's addresses go with it: a later entry given its id must not find them.
        if (result == ME_OK) dropAddressFile(id);
        return static_cast<SHORT>(result);
    }
    // Updates never create an 'L' entry: such a record is added with 'R'. An empty Locn passes 0
    // on, which the engine refuses for a new name, so that record can only change an existing
    // entry.
    if (location == 'L') location = 'R';
    int result = add(cursor, r, location);
    if (result == 0) return 0;
    if (result == static_cast<SHORT>(kResultFull)) return -3;
    if (result == static_cast<SHORT>(kResultExists)) {
        change(cursor, r, location);
        return 0;
    }
    return -1;
}

int DIRSYNUPDATER::add(DirectoryCursor& cursor, const DIRSYNRECORD& r, char location) {
    const EngineRoutines& me = Engine();
    // For 'A', Addr names another entry, which is created first if absent. With Name "Ann" and
    // Addr "Gate", "Gate" gets the local post office name as its address, then "Ann" gets "Gate",
    // both with code 'r'. If the first fails, the second is not tried.
    if (location == 'A' && !cursor.find(r.Addr)) {
        char poName[ME_NAME_SIZE] = {};
        me.getPoName(engine->session, poName, sizeof poName);
        if (WORD w = me.addEntry(cursor.handle(), r.Addr, 'r', r.Cmts, poName, 0, 0)) return static_cast<SHORT>(w);
        dropAddressFile(currentId(cursor.handle()));
    }
    if (cursor.find(r.Name)) return static_cast<SHORT>(kResultExists);
    WORD code = static_cast<unsigned char>(location == 'A' ? 'r' : location);
    WORD result = me.addEntry(cursor.handle(), r.Name, code, r.Cmts, r.Addr, 0, 0);
    // A new entry starts without extended addresses, whatever an earlier holder of its id left.
    if (result == ME_OK) dropAddressFile(currentId(cursor.handle()));
    return static_cast<SHORT>(result);
}

// Gives 0 when no id can be read, which dropAddressFile takes as nothing to do.
DWORD DIRSYNUPDATER::currentId(DWORD cursor) {
    DWORD id = 0;
    return Engine().getField(cursor, ME_CLASS_DWORD, ME_FIELD_ID, &id) == ME_OK ? id : 0;
}

void DIRSYNUPDATER::dropAddressFile(DWORD entryId) {
    const AddressRoutines& ad = Addresses();
    char directory[254];
    // The path must fit with its terminating zero, so 253 characters is the limit; a longer one
    // leaves the address file alone.
    if (!entryId || !ad.complete() || Engine().getPoDirectory(engine->session, directory, sizeof directory) != ME_OK) return;
    if (ADDRMEOBJECT* object = ad.open(directory, entryId)) {
        ad.zapAll(object);
        ad.close(object);
    }
}

// Pswd is never applied.
void DIRSYNUPDATER::change(DirectoryCursor& cursor, const DIRSYNRECORD& r, char location) {
    const EngineRoutines& me = Engine();
    if (!cursor.find(r.Name)) return;
    DWORD c = cursor.handle();
    // The cursor holds the entry's id, not its name, so the steps below still reach the entry
    // after a rename. Empty record fields leave their values as they are.
    if (r.Chng[0]) me.setField(c, ME_CLASS_TEXT, ME_FIELD_NAME, r.Chng);
    if (r.Locn[0]) {
        WORD code = 0;
        // An entry that is already 'L' keeps its location whatever the record says.
        if (me.getField(c, ME_CLASS_WORD, ME_FIELD_LOCATION, &code) == ME_OK && code != 'L') {
            code = static_cast<unsigned char>(location);
            me.setField(c, ME_CLASS_WORD, ME_FIELD_LOCATION, &code);
        }
    }
    if (r.Addr[0]) me.setField(c, ME_CLASS_TEXT, ME_FIELD_ADDRESS, r.Addr);
    if (r.Cmts[0]) me.setField(c, ME_CLASS_TEXT, ME_FIELD_COMMENTS, r.Cmts);
    // Comes last because it reads back the address written above.
    extendedAddressStep(c);
}

// Where the entry already has extended addresses, adds its plain address to them and puts the text
// from multipleString in the address field.
void DIRSYNUPDATER::extendedAddressStep(DWORD cursor) {
    const EngineRoutines& me = Engine();
    const AddressRoutines& ad = Addresses();
    if (!ad.complete()) return;
    DWORD id = 0;
    WORD flags = 0;
    char address[ME_ADDRESS_SIZE] = {};
    me.getField(cursor, ME_CLASS_DWORD, ME_FIELD_ID, &id);
    me.getField(cursor, ME_CLASS_WORD, ME_FIELD_FLAGS, &flags);
    me.getField(cursor, ME_CLASS_TEXT, ME_FIELD_ADDRESS, address);
    bool b1 = flags & 2, b3 = flags & 8, b6 = flags & 64;
    // Flags 9 (1+8), 11 (1+2+8) and 65 (1+64) stop here; 3 (1+2) and 67 (1+2+64) go on, as does
    // any value without bit 1.
    if ((flags & 1) && ((b1 && b3) || (!b1 && (b3 || b6)))) return;
    char directory[254];
    if (id == 0 || me.getPoDirectory(engine->session, directory, sizeof directory) != ME_OK) return;
    ADDRMEOBJECT* object = ad.open(directory, id);
    if (!object) return;
    if (!ad.hasExtended(object)) {
        ad.close(object);
        return;
    }
    LPCSTR rest = nullptr;
    WORD type = address[0] ? ad.checkType(address, &rest) : 0;
    // If adding fails, the plain address stays in the entry, since the field is overwritten only
    // further down.
    if (type && !ad.add(object, type, rest, "")) {
        ad.close(object);
        return;
    }
    char multiple[ADDR_TEXT_SIZE] = {};
    ad.multipleString(multiple);
    me.setField(cursor, ME_CLASS_TEXT, ME_FIELD_ADDRESS, multiple);
    ad.close(object);
}

DIRSYNUPDATER* DIRINITQVDIRSYNE(const DIRSYNBLOCK* block) {
    if (!block || !block->session) return nullptr;
    auto* u = new (std::nothrow) DIRSYNUPDATER;
    if (!u) return nullptr;
    // The block is copied, so the caller's structure need not outlive this call.
    u->block = *block;
    u->self = new (std::nothrow) DIRSYNUPDATER*(u);
    u->engine = new (std::nothrow) DIRSYNENGINE{0, block->session};
    // All three allocations succeed or none is kept; deleting a null pointer does nothing.
    if (!u->self || !u->engine) {
        delete u->self;
        delete u->engine;
        delete u;
        return nullptr;
    }
    return u;
}

// The answer is 1 whatever happened, even for a null updater; the outcome shows in the
// notifications and the report.
WORD DIRPROCESSQVDIRSYNE(DIRSYNUPDATER* updater, WORD a, WORD b) {
    if (updater && Engine().complete()) updater->processFolder(a, b);
    return 1;
}

void DIRCLOSEQVDIRSYNE(DIRSYNUPDATER* updater) {
    if (!updater) return;
    if (IsWindow(updater->block.window) && updater->block.notify)
        updater->block.notify(updater->block.window, DIRSYN_NOTIFY_CLOSE, 0, updater->block.user);
    // the session is the client's: it is neither ended nor closed here
    delete updater->engine;
    delete updater->self;
    delete updater;
}

// The pointer belongs to the updater's string: it is good only until the report changes or the
// updater is closed.
LPCSTR DIRSYNHOSTGETREPORT(DIRSYNUPDATER* updater) { return updater ? updater->report.c_str() : ""; }
