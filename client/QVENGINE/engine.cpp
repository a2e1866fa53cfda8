// The routines over one table of handles.
#include "engine.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <variant>

#include "store.h"

namespace {

using namespace qvengine;

struct Session {
    PostOffice po;
};
// Holds the session's handle rather than a pointer, so a cursor left over from a closed session
// can be recognised. One type serves both kinds of list, and the directory flag tells which fields
// count.
struct Cursor {
    Cursor(DWORD s, bool d) : session(s), directory(d) {}
    DWORD session;
    bool directory;
    DWORD current = 0;        // directory: id of the entry under the cursor, 0 = none
    // Set by finding or adding, cleared by deleting, and untouched by walking the list.
    // MEDELETEENTRY acts on this id, not on current.
    DWORD found = 0;          // directory: id of the entry found last
    std::vector<Item> items;  // folder
    size_t index = 0;         // folder: item under the cursor (items.size() = none)
};
// The position never passes the end of bytes, which keeps the subtraction in MEREADTEXT from
// wrapping.
struct Text {
    std::string bytes;
    size_t position = 0;
};
// A type apart from Text, so that a text handle given to a fax routine is turned away by
// Handles::get.
struct FaxItem {
    std::string bytes;
    size_t position = 0;
};
// What reading an item's id field hands out: it carries the fax path to MEOPENITEM.
struct ItemReference {
    std::string faxPath;
};

using Object = std::variant<Session, Cursor, Text, FaxItem, ItemReference>;

// Handles are never reused, so a stale one stays stale.
struct Handles {
    std::unordered_map<DWORD, std::unique_ptr<Object>> objects;
    // Starting here means that no value that fits in a WORD is a handle.
    DWORD next = 0x10000;
    DWORD add(Object o) {
        // After 0xFFFFFFFF is given out, next wraps to 0 and every later add returns 0, so numbers
        // do not start over.
        if (next == 0) return 0;
        DWORD h = next++;
        objects[h] = std::make_unique<Object>(std::move(o));
        return h;
    }
    // Null both for an unknown handle and for one of another kind, so one test in the caller
    // covers both.
    template <typename T>
    T* get(DWORD h) {
        auto it = objects.find(h);
        return it == objects.end() ? nullptr : std::get_if<T>(it->second.get());
    }
};
Handles& handles() {
    static Handles h;
    return h;
}

// A cursor whose session is still open.
Cursor* liveCursor(DWORD h) {
    // Closing a session leaves its cursors in the table; this second lookup is what makes them
    // fail from then on.
    Cursor* c = handles().get<Cursor>(h);
    return c && handles().get<Session>(c->session) ? c : nullptr;
}

// Takes null and passes it on, so callers can chain the lookups and test only the last result.
PostOffice* postOfficeOf(const Cursor* c) {
    Session* s = c ? handles().get<Session>(c->session) : nullptr;
    return s ? &s->po : nullptr;
}

// Looks the entry up by id on each call, so one deleted through another cursor of the session
// gives null instead of a dangling pointer.
Entry* entryUnder(Cursor* c) {
    PostOffice* po = postOfficeOf(c);
    if (!po || !c->directory) return nullptr;
    auto it = po->entries.find(c->current);
    return it == po->entries.end() ? nullptr : &it->second;
}

Item* itemUnder(Cursor* c) {
    if (!c || c->directory || c->index >= c->items.size()) return nullptr;
    return &c->items[c->index];
}

// Cuts the text to size - 1 bytes and adds a zero: 200 characters into 128 bytes leave 127. The
// size must be at least 1, or size - 1 wraps.
void copyText(const std::string& s, void* out, size_t size) {
    size_t n = std::min(s.size(), size - 1);
    memcpy(out, s.data(), n);
    static_cast<char*>(out)[n] = 0;
}

// 0 means that the number is not a text field; MESETFIELD relies on that to refuse it.
size_t textSize(WORD number) {
    switch (number) {
    case ME_FIELD_NAME:
    case ME_FIELD_SENDER: return ME_NAME_SIZE;
    case ME_FIELD_COMMENTS: return ME_COMMENTS_SIZE;
    case ME_FIELD_ADDRESS: return ME_ADDRESS_SIZE;
    }
    return 0;
}

}  // namespace

// ---- Sessions ---------------------------------------------------------------------------

DWORD MEOPENSESSION(LPCSTR postOffice, LPCSTR, WORD, DWORD) {
    // Each session loads a post office of its own, and changes stay in that copy until they are
    // saved.
    if (!postOffice || !*postOffice) return 0;
    Session s;
    if (!LoadPostOffice(postOffice, s.po)) return 0;
    return handles().add(std::move(s));
}

WORD MESESSIONCALL(DWORD session, WORD, WORD, WORD, WORD) {
    return handles().get<Session>(session) ? ME_OK : ME_ERR_FAILED;
}

// The handle stays open afterwards. An unchanged post office is not written.
void MEENDSESSION(DWORD session) {
    if (Session* s = handles().get<Session>(session); s && s->po.dirty) SavePostOffice(s->po);
}

void MECLOSESESSION(DWORD session) {
    if (!handles().get<Session>(session)) return;
    // Must come before the erase, which destroys the post office with its unsaved changes.
    MEENDSESSION(session);
    handles().objects.erase(session);
}

void MEGETPONAME(DWORD session, LPSTR out, WORD size) {
    Session* s = handles().get<Session>(session);
    if (!out || size == 0) return;
    // An unknown session yields an empty string, as there is no result to report failure with.
    copyText(s ? s->po.name : std::string(), out, size);
}

WORD MEGETPODIRECTORY(DWORD session, LPSTR out, WORD size) {
    Session* s = handles().get<Session>(session);
    // A path that does not fit is refused, not cut, because a shortened path would name another
    // place.
    if (!s || !out || size == 0 || s->po.directory.size() >= size) return ME_ERR_FAILED;
    copyText(s->po.directory, out, size);
    return ME_OK;
}

// ---- Lists ------------------------------------------------------------------------------

DWORD MEOPENLIST(DWORD session, WORD a, WORD b, WORD flags) {
    Session* s = handles().get<Session>(session);
    if (!s) return 0;
    if (flags == ME_LIST_DIRECTORY && a == 0 && b == 0) return handles().add(Cursor(session, true));
    if (flags != ME_LIST_FOLDER) return 0;
    Cursor c(session, false);
    c.items = LoadFolder(s->po, a, b);
    // The cursor starts past the last item, so MEFIRSTITEM must be called before any field or text
    // can be read. The items are loaded once, here.
    c.index = c.items.size();
    return handles().add(std::move(c));
}

DWORD MEFIRSTITEM(DWORD cursor) {
    Cursor* c = liveCursor(cursor);
    if (!c) return 0;
    if (c->directory) {
        PostOffice* po = postOfficeOf(c);
        if (!po || po->entries.empty()) return c->current = 0;
        c->current = po->entries.begin()->first;
        // Success returns the cursor handle itself, not an id; callers use it only as a yes or no.
        return cursor;
    }
    c->index = 0;
    return c->items.empty() ? 0 : cursor;
}

DWORD MENEXTITEM(DWORD cursor) {
    Cursor* c = liveCursor(cursor);
    if (!c) return 0;
    if (c->directory) {
        PostOffice* po = postOfficeOf(c);
        if (!po) return 0;
        // Searches for the next higher id, so the walk survives deletion of the current entry:
        // with ids 3, 5 and 9, removing 5 while standing on it still leads to 9.
        auto it = po->entries.upper_bound(c->current);
        c->current = it == po->entries.end() ? 0 : it->first;
        return c->current ? cursor : 0;
    }
    // The index stops at items.size(), so repeated calls at the end keep returning 0.
    if (c->index < c->items.size()) ++c->index;
    return c->index < c->items.size() ? cursor : 0;
}

void MECLOSEHANDLE(DWORD handle) {
    auto& objects = handles().objects;
    auto it = objects.find(handle);
    if (it == objects.end() || std::holds_alternative<Session>(*it->second)) return;  // sessions close by ordinal 4
    objects.erase(it);
}

// ---- Fields -----------------------------------------------------------------------------

WORD MEGETFIELD(DWORD cursor, WORD cls, WORD number, void* out) {
    Cursor* c = liveCursor(cursor);
    if (!c || !out) return ME_ERR_FAILED;
    if (Entry* e = entryUnder(c)) {
        // Class and number are matched as one key: the name as text is 0x1000 << 8 | 3 = 0x100003.
        // Asking for a field under the wrong class therefore fails. No size is passed, so out must
        // be large enough for the field.
        switch (cls << 8 | number) {
        case ME_CLASS_TEXT << 8 | ME_FIELD_NAME: copyText(e->name, out, ME_NAME_SIZE); return ME_OK;
        case ME_CLASS_TEXT << 8 | ME_FIELD_COMMENTS: copyText(e->comments, out, ME_COMMENTS_SIZE); return ME_OK;
        case ME_CLASS_TEXT << 8 | ME_FIELD_ADDRESS: copyText(e->address, out, ME_ADDRESS_SIZE); return ME_OK;
        case ME_CLASS_WORD << 8 | ME_FIELD_FLAGS: memcpy(out, &e->flags, 2); return ME_OK;
        case ME_CLASS_WORD << 8 | ME_FIELD_LOCATION: memcpy(out, &e->location, 2); return ME_OK;
        case ME_CLASS_DWORD << 8 | ME_FIELD_ID: memcpy(out, &e->id, 4); return ME_OK;
        }
        return ME_ERR_FAILED;
    }
    if (Item* item = itemUnder(c)) {
        switch (cls << 8 | number) {
        case ME_CLASS_TEXT << 8 | ME_FIELD_NAME: copyText(item->name, out, ME_NAME_SIZE); return ME_OK;
        case ME_CLASS_TEXT << 8 | ME_FIELD_SENDER: copyText(item->sender, out, ME_NAME_SIZE); return ME_OK;
        case ME_CLASS_WORD << 8 | ME_FIELD_ITEMTYPE: memcpy(out, &item->type, 2); return ME_OK;
        case ME_CLASS_DWORD << 8 | ME_FIELD_ID: {
            if (item->faxPath.empty()) return ME_ERR_FAILED;
            // Each read makes a new handle, which stays in the table until the caller passes it to
            // MECLOSEHANDLE.
            DWORD ref = handles().add(ItemReference{item->faxPath});
            if (!ref) return ME_ERR_FAILED;
            memcpy(out, &ref, 4);
            return ME_OK;
        }
        }
    }
    return ME_ERR_FAILED;
}

WORD MESETFIELD(DWORD cursor, WORD cls, WORD number, const void* value) {
    Cursor* c = liveCursor(cursor);
    Entry* e = entryUnder(c);
    PostOffice* po = postOfficeOf(c);
    // Folder cursors always end here, since entryUnder gives null for them.
    if (!e || !value) return ME_ERR_FAILED;
    if (cls == ME_CLASS_TEXT) {
        size_t size = textSize(number);
        auto text = static_cast<LPCSTR>(value);
        if (size == 0 || number == ME_FIELD_SENDER || !StorableText(text, size)) return ME_ERR_FAILED;
        if (number == ME_FIELD_NAME) {
            if (!*text) return ME_ERR_FAILED;
            std::string oldKey = LowerName(e->name), newKey = LowerName(text);
            // A change of case alone, "ann" to "Ann", keeps its key and leaves the index as it is.
            // Otherwise the new name is checked before the old key goes, so a refused rename
            // alters nothing.
            if (newKey != oldKey) {
                if (po->byName.count(newKey)) return ME_ERR_EXISTS;
                po->byName.erase(oldKey);
                po->byName[newKey] = e->id;
            }
            e->name = text;
        } else {
            (number == ME_FIELD_COMMENTS ? e->comments : e->address) = text;
        }
    } else if (cls == ME_CLASS_WORD && (number == ME_FIELD_FLAGS || number == ME_FIELD_LOCATION)) {
        WORD w;
        memcpy(&w, value, 2);
        // The location is kept as one character in a line of tab-separated fields, so separators
        // and values beyond one byte are refused. Flags may take any value.
        if (number == ME_FIELD_LOCATION && (w == 0 || w > 0xFF || w == '\t' || w == '\r' || w == '\n'))
            return ME_ERR_FAILED;
        (number == ME_FIELD_FLAGS ? e->flags : e->location) = w;
    } else {
        return ME_ERR_FAILED;
    }
    po->dirty = true;
    return ME_OK;
}

// ---- Directory entries ------------------------------------------------------------------

DWORD MEFINDENTRY(DWORD cursor, WORD cls, WORD number, LPCSTR name, WORD) {
    Cursor* c = liveCursor(cursor);
    PostOffice* po = postOfficeOf(c);
    if (!po || !c->directory || cls != ME_CLASS_TEXT || number != ME_FIELD_NAME || !name) return 0;
    // Reads at most ME_NAME_SIZE bytes of the name, even if no terminating zero comes before that.
    auto it = po->byName.find(LowerName(std::string(name, strnlen(name, ME_NAME_SIZE))));
    if (it == po->byName.end()) return 0;
    // Setting both ids lets the caller read the entry's fields and delete it without a further
    // step.
    c->current = c->found = it->second;
    return cursor;
}

WORD MEADDENTRY(DWORD cursor, LPCSTR name, WORD location, LPCSTR comments, LPCSTR address, WORD, WORD) {
    Cursor* c = liveCursor(cursor);
    PostOffice* po = postOfficeOf(c);
    if (!po || !c->directory) return ME_ERR_FAILED;
    if (!comments) comments = "";
    if (!address) address = "";
    if (!StorableText(name, ME_NAME_SIZE) || !*name || !StorableText(comments, ME_COMMENTS_SIZE) ||
        !StorableText(address, ME_ADDRESS_SIZE) || location == 0 || location > 0xFF || location == '\t' ||
        location == '\r' || location == '\n')
        return ME_ERR_FAILED;
    std::string key = LowerName(name);
    // Tested before capacity, so a name already present answers ME_ERR_EXISTS even in a full
    // directory.
    if (po->byName.count(key)) return ME_ERR_EXISTS;
    // Refusing the last id keeps nextId from wrapping to 0, which stands for no entry.
    if (po->entries.size() >= po->capacity || po->nextId == 0xFFFFFFFFu) return ME_ERR_FULL;
    Entry e{po->nextId++, 0, location, name, comments, address};
    // The name index and the entry map must change together; the cursor moves to the new entry, so
    // the caller can read its id at once.
    po->byName[key] = e.id;
    c->current = c->found = e.id;
    po->entries[e.id] = std::move(e);
    po->dirty = true;
    return ME_OK;
}

WORD MEDELETEENTRY(DWORD cursor) {
    Cursor* c = liveCursor(cursor);
    PostOffice* po = postOfficeOf(c);
    if (!po || !c->directory) return ME_ERR_FAILED;
    auto it = po->entries.find(c->found);
    if (it == po->entries.end()) return ME_ERR_FAILED;
    // The key is taken from the entry, so it has to be removed before the entry itself.
    po->byName.erase(LowerName(it->second.name));
    po->entries.erase(it);
    // A second deletion then fails until another entry is found or added with this cursor.
    c->found = 0;
    po->dirty = true;
    return ME_OK;
}

// ---- Item text --------------------------------------------------------------------------

DWORD MEOPENTEXT(DWORD cursor, WORD, WORD, WORD) {
    Item* item = itemUnder(liveCursor(cursor));
    if (!item) return 0;
    Text t;
    // An item without a text file opens as an empty text; one whose file cannot be read gives 0.
    if (!item->textPath.empty() && !ReadWholeFile(item->textPath, t.bytes)) return 0;
    return handles().add(std::move(t));
}

WORD MEREADTEXT(DWORD text, LPSTR out, WORD size) {
    Text* t = handles().get<Text>(text);
    if (!t || !out) return 0;
    // No terminating zero is added, and 0 marks the end: 1000 bytes read with size 400 come as
    // 400, 400, 200, 0.
    size_t n = std::min<size_t>(size, t->bytes.size() - t->position);
    memcpy(out, t->bytes.data() + t->position, n);
    t->position += n;
    return static_cast<WORD>(n);
}

void MECLOSETEXT(DWORD text) {
    if (handles().get<Text>(text)) handles().objects.erase(text);
}

WORD MEWRITETEXT(DWORD text, WORD, LPCSTR) { return handles().get<Text>(text) ? ME_OK : ME_ERR_FAILED; }
WORD MECOMMITTEXT(DWORD text) { return handles().get<Text>(text) ? ME_OK : ME_ERR_FAILED; }

// ---- Fax pages --------------------------------------------------------------------------

DWORD MEOPENITEM(DWORD reference) {
    ItemReference* r = handles().get<ItemReference>(reference);
    if (!r) return 0;
    FaxItem f;
    if (!ReadWholeFile(r->faxPath, f.bytes)) return 0;
    return handles().add(std::move(f));
}

namespace {
std::atomic<DWORD> rowReads{0};
}

DWORD QVENGINEHOSTROWREADS() { return rowReads.load(); }

DWORD MEREADITEM(DWORD item, DWORD selector, DWORD count, void* out) {
    FaxItem* f = handles().get<FaxItem>(item);
    // Counted before the handle is checked, so row calls that fail are included.
    if (selector == ME_READ_ROW) ++rowReads;
    if (!f || !out) return 0;
    size_t left = f->bytes.size() - f->position;
    const char* at = f->bytes.data() + f->position;
    // take is what the caller receives, limited by count; advance is the full stored length. A
    // short buffer loses the rest of that unit but leaves the position at the next one.
    size_t take, advance;
    if (selector == ME_READ_PAGEHEADER || selector == ME_READ_LINEDOUBLING) {
        size_t want = selector == ME_READ_PAGEHEADER ? 128 : 2;
        if (left < want) return 0;
        take = std::min<size_t>(want, count);
        memcpy(out, at, take);
        advance = want;
    } else if (selector == ME_READ_ROW) {
        if (left < 2) return 0;
        // Low byte first: 0x05 0x00 is a row of 5. With count 3, three bytes are copied, 3 is
        // returned and the position moves by 7. The unsigned casts stop bytes above 0x7F from
        // turning negative.
        size_t n = static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8;
        // A row cut short by the end of the file is refused, and the position does not move.
        if (left - 2 < n) return 0;
        take = std::min<size_t>(n, count);
        memcpy(out, at + 2, take);
        advance = 2 + n;
    } else {
        return 0;
    }
    f->position += advance;
    return static_cast<DWORD>(take);
}

DWORD METELLITEM(DWORD item) {
    FaxItem* f = handles().get<FaxItem>(item);
    return f ? static_cast<DWORD>(f->position) : 0;
}

void MESEEKITEM(DWORD item, DWORD position) {
    // Clamping to the file's length keeps the count of bytes left in MEREADITEM from wrapping.
    if (FaxItem* f = handles().get<FaxItem>(item)) f->position = std::min<size_t>(position, f->bytes.size());
}
