// PRQBEN01: sessions, containers and their file, names, objects and values.
#include "core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace prqben {

// Keeps typed values on objects inside containers, and loads and stores each container as one
// file. A caller starts a session, opens or creates a container in it, registers property and type
// names, then reaches values through objects. Handles are plain pointers, looked up in the shared
// Live sets before use. A container owns its names, objects and value references, so freeing it
// ends all of those handles. Changes stay in memory until CMCloseContainer writes the whole file;
// aborting drops them.
struct Container;

struct Name {
    uint8_t kind;  // 1 property, 2 type
    std::string text;
    Container* container;
    // Handles given out and not yet released. It is only a count: reaching zero frees nothing, and
    // names loaded from a file start at zero.
    int refs = 0;
};

// The two names belong to the same container as the object, and an object holds at most one value
// for each pair of property and type.
struct Value {
    Name* property;
    Name* type;
    std::vector<uint8_t> data;
};

struct Object {
    uint32_t id;
    Container* container;
    std::vector<std::unique_ptr<Value>> values;
    // Raised when the object is created or returned by enumeration; like a name's count, it does
    // not control lifetime.
    int refs = 0;
};

// What a value handle points to. Each use of a value makes a new one, so several may share one
// Value, and each is released separately.
struct ValueRef {
    Container* container;
    Object* object;
    Value* value;
};

// Holds its containers without owning them by type: CMEndSession has to close or free them before
// the session is deleted.
struct Session {
    std::set<Container*> containers;
};

struct Container {
    Session* session;
    // Empty when the container has no file, in which case closing writes nothing.
    std::string path;
    CMContainerUseMode mode;
    std::vector<std::unique_ptr<Name>> names;
    std::vector<std::unique_ptr<Object>> objects;
    std::set<ValueRef*> refs;
    // The id for the next new object; loading moves it past the ids found in the file.
    uint32_t nextId = 1;
};

namespace {

// Every live handle, so that a stale or foreign one is refused.
struct Live {
    std::set<Session*> sessions;
    std::set<Container*> containers;
    std::set<Name*> names;
    std::set<Object*> objects;
    std::set<ValueRef*> values;
};
// Made at the first call and freed at unload (not by a static destructor, which may run
// before the library's exit routine).
Live*& liveStore() {
    static Live* l = nullptr;
    return l;
}
Live& live() {
    Live*& l = liveStore();
    if (!l) l = new Live;
    return *l;
}

// Compares only the pointer's value with the set, so a handle that was already freed is refused
// without being read.
template <typename T>
T* check(const std::set<T*>& set, void* handle) {
    auto* p = static_cast<T*>(handle);
    return p && set.count(p) ? p : nullptr;
}

// Takes the reference out of both sets before deleting it, so neither keeps a dangling pointer.
// The value itself stays.
void dropRef(ValueRef* r) {
    r->container->refs.erase(r);
    live().values.erase(r);
    delete r;
}

// Frees without writing. The loop walks a copy because dropRef erases from c->refs, and the
// handles leave the live sets while the objects they point to still exist. Names and objects that
// were never made live are simply not found.
void freeContainer(Container* c) {
    for (ValueRef* r : std::set<ValueRef*>(c->refs)) dropRef(r);
    for (auto& n : c->names) live().names.erase(n.get());
    for (auto& o : c->objects) live().objects.erase(o.get());
    c->session->containers.erase(c);
    live().containers.erase(c);
    delete c;
}

// ---- The file -----------------------------------------------------------------------------------
constexpr char kMagic[8] = {'P', 'R', 'Q', 'B', 'E', 'N', '0', '1'};
constexpr uint32_t kFileVersion = 1;

// Reads forward through a buffer it does not own. The position stays within the length, so the
// bytes left never wrap, and a read that does not fit fails without moving.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Bytes(void* out, size_t k) {
        if (k > n_ - at_) return false;
        if (k) memcpy(out, p_ + at_, k);  // an empty value has no buffer to copy to
        at_ += k;
        return true;
    }
    bool Dword(uint32_t* v) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    bool Word(uint16_t* v) {
        uint8_t b[2];
        if (!Bytes(b, 2)) return false;
        *v = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    size_t Left() const { return n_ - at_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

// Low byte first, matching Reader::Dword: 0x0102 is stored as 02 01 00 00.
void putDword(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Fills an empty container from file bytes, names first because values refer to them by index. On
// failure the container may be partly filled and the caller must discard it. Nothing is entered in
// the live sets here.
bool ParseContainer(const uint8_t* bytes, size_t size, Container* c) {
    Reader r(bytes, size);
    char magic[8];
    uint32_t version, nameCount, objectCount;
    if (!r.Bytes(magic, 8) || memcmp(magic, kMagic, 8) != 0 || !r.Dword(&version) || version != kFileVersion)
        return false;
    // A name takes at least 4 bytes (kind, two of length, one of text), so a larger count cannot
    // be true and is refused before looping.
    if (!r.Dword(&nameCount) || nameCount > r.Left() / 4) return false;
    for (uint32_t i = 0; i < nameCount; ++i) {
        uint8_t kind;
        uint16_t len;
        if (!r.Bytes(&kind, 1) || (kind != 1 && kind != 2) || !r.Word(&len) || len == 0 || len > kBentoMaxName)
            return false;
        std::string text(len, '\0');
        if (!r.Bytes(text.data(), len) || text.find('\0') != std::string::npos) return false;
        // Texts are unique across both kinds, as registerName also requires: a property and a type
        // cannot share one.
        for (auto& n : c->names)
            if (n->text == text) return false;
        c->names.push_back(std::make_unique<Name>(Name{kind, text, c}));
    }
    // An object takes at least 8 bytes, its id and its value count. The values below have 12 bytes
    // of fixed fields each, and get the same test.
    if (!r.Dword(&objectCount) || objectCount > r.Left() / 8) return false;
    for (uint32_t i = 0; i < objectCount; ++i) {
        auto o = std::make_unique<Object>();
        uint32_t valueCount;
        if (!r.Dword(&o->id) || !r.Dword(&valueCount) || valueCount > r.Left() / 12) return false;
        o->container = c;
        for (uint32_t k = 0; k < valueCount; ++k) {
            uint32_t prop, type, n;
            if (!r.Dword(&prop) || !r.Dword(&type) || !r.Dword(&n)) return false;
            // The kind is checked after the index, so an index beyond the table is never followed.
            // The size is checked before any memory is reserved for it.
            if (prop >= c->names.size() || type >= c->names.size() || c->names[prop]->kind != 1 ||
                c->names[type]->kind != 2 || n > kBentoMaxValue || n > r.Left())
                return false;
            auto v = std::make_unique<Value>(Value{c->names[prop].get(), c->names[type].get(), {}});
            for (auto& other : o->values)
                if (other->property == v->property && other->type == v->type) return false;
            v->data.resize(n);
            if (!r.Bytes(v->data.data(), n)) return false;
            o->values.push_back(std::move(v));
        }
        // Ids 3 and 7 in the file leave 8 for the next new object.
        if (o->id >= c->nextId) c->nextId = o->id + 1;
        c->objects.push_back(std::move(o));
    }
    // Bytes left over after the last object make the file invalid.
    return r.Left() == 0;
}

// Writes the layout ParseContainer reads. Names and objects keep their list order, so the order of
// enumeration survives a save and reload.
std::vector<uint8_t> SerializeContainer(const Container* c) {
    std::vector<uint8_t> out(kMagic, kMagic + 8);
    putDword(out, kFileVersion);
    putDword(out, static_cast<uint32_t>(c->names.size()));
    for (auto& n : c->names) {
        out.push_back(n->kind);
        out.push_back(static_cast<uint8_t>(n->text.size()));
        out.push_back(static_cast<uint8_t>(n->text.size() >> 8));
        out.insert(out.end(), n->text.begin(), n->text.end());
    }
    // Turns a name pointer into its position in the table just written, which is how the file
    // refers to it.
    auto indexOf = [&](const Name* n) {
        for (size_t i = 0; i < c->names.size(); ++i)
            if (c->names[i].get() == n) return static_cast<uint32_t>(i);
        return 0u;
    };
    putDword(out, static_cast<uint32_t>(c->objects.size()));
    for (auto& o : c->objects) {
        putDword(out, o->id);
        putDword(out, static_cast<uint32_t>(o->values.size()));
        for (auto& v : o->values) {
            putDword(out, indexOf(v->property));
            putDword(out, indexOf(v->type));
            putDword(out, static_cast<uint32_t>(v->data.size()));
            out.insert(out.end(), v->data.begin(), v->data.end());
        }
    }
    return out;
}

namespace {

// Appends the file to out and succeeds only at a true end of file, when read returns 0.
bool readFile(const std::string& path, std::vector<uint8_t>* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        // Going over the limit sets n to -1, so it is reported below like a failed read.
        if (out->size() + static_cast<size_t>(n) > 2 * static_cast<size_t>(kBentoMaxValue)) {
            n = -1;
            break;
        }
        out->insert(out->end(), buf, buf + n);
    }
    close(fd);
    return n == 0;
}

// Writes a neighbouring temporary file and renames it over the target, so a failed write leaves
// the old file as it was.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string temp = path + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    size_t at = 0;
    // write may accept fewer bytes than asked, so the rest is offered again from where it stopped.
    while (at < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    // The data is forced to disk before the rename can put it in the old file's place.
    bool ok = at == bytes.size() && fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

Container* newContainer(Session* s, const char* path, CMContainerUseMode mode) {
    auto* c = new Container;
    c->session = s;
    c->path = path ? path : "";
    c->mode = mode;
    s->containers.insert(c);
    live().containers.insert(c);
    return c;
}

// Returns the existing name when text and kind both match, so registering twice gives the same
// handle with a count of 2. Text already used for the other kind gives null.
Name* registerName(CMContainer container, CMGlobalName name, uint8_t kind) {
    Container* c = check(live().containers, container);
    if (!c || !name || !*name || strlen(name) > kBentoMaxName) return nullptr;
    for (auto& n : c->names)
        if (n->text == name) {
            if (n->kind != kind) return nullptr;
            ++n->refs;
            return n.get();
        }
    c->names.push_back(std::make_unique<Name>(Name{kind, name, c}));
    Name* n = c->names.back().get();
    n->refs = 1;
    // Only the pointer is shared: each Name is allocated separately, so handles stay valid when
    // the vector grows.
    live().names.insert(n);
    return n;
}

Value* findValue(Object* o, Name* property, Name* type) {
    for (auto& v : o->values)
        if (v->property == property && v->type == type) return v.get();
    return nullptr;
}

// The reference goes into two sets: the container's, so that it is freed with it, and the live
// one, so that check accepts it.
ValueRef* refTo(Object* o, Value* v) {
    auto* r = new ValueRef{o->container, o, v};
    o->container->refs.insert(r);
    live().values.insert(r);
    return r;
}

// The object, property and type of one container.
bool sameContainer(Object* o, Name* p, Name* t) {
    // Null handles, which check returns for unknown ones, fail here, so callers need no tests of
    // their own.
    return o && p && t && p->kind == 1 && t->kind == 2 && p->container == o->container && t->container == o->container;
}

}  // namespace

// ---- Routines -----------------------------------------------------------------------------------
CMSession CMStartSession(void*, CMRefCon) {
    auto* s = new Session;
    live().sessions.insert(s);
    return s;
}

// With closeOpen set, containers are written as they close, and a failed write is not reported;
// otherwise they are dropped unsaved.
void CMEndSession(CMSession session, CMBoolean closeOpen) {
    Session* s = check(live().sessions, session);
    if (!s) return;
    // A copy is walked because closing or freeing a container removes it from the session's set.
    for (Container* c : std::set<Container*>(s->containers)) {
        if (closeOpen) CMCloseContainer(c);
        else freeContainer(c);
    }
    live().sessions.erase(s);
    delete s;
}

void EndLibrary() {
    // Tested through liveStore, since live() would create the sets just to free them again.
    if (!liveStore()) return;
    // sessions a host never ended go with their containers, unwritten
    for (Session* s : std::set<Session*>(live().sessions)) CMEndSession(s, 0);
    delete liveStore();
    liveStore() = nullptr;
}

// Gives null when the file cannot be read or parsed. Parsing comes before names and objects are
// made live, so a rejected file never leaves handles behind.
CMContainer CMOpenContainer(CMSession session, const char* path, const char*, CMContainerUseMode useFlags) {
    Session* s = check(live().sessions, session);
    if (!s || !path) return nullptr;
    std::vector<uint8_t> bytes;
    if (!readFile(path, &bytes)) return nullptr;
    // Without the update flag the container counts as read-only and closing will not write it,
    // though changes in memory are still accepted.
    Container* c = newContainer(s, path, (useFlags & kCMUpdate) ? kCMUpdate : kCMReading);
    if (!ParseContainer(bytes.data(), bytes.size(), c)) {
        freeContainer(c);
        return nullptr;
    }
    for (auto& n : c->names) live().names.insert(n.get());
    for (auto& o : c->objects) live().objects.insert(o.get());
    return c;
}

CMContainer CMOpenNewContainer(CMSession session, const char* path, const char*, CMContainerUseMode, uint16_t,
                               uint32_t) {
    Session* s = check(live().sessions, session);
    if (!s) return nullptr;
    // The file is not touched until the container is closed, and a null path is kept as an empty
    // one.
    return newContainer(s, path, kCMWriting);
}

// The container is freed even when writing fails, so a result of 0 does not leave a handle to try
// again with.
CMBoolean CMCloseContainer(CMContainer container) {
    Container* c = check(live().containers, container);
    if (!c) return 0;
    bool ok = true;
    if ((c->mode & (kCMWriting | kCMUpdate)) && !c->path.empty()) ok = writeFile(c->path, SerializeContainer(c));
    freeContainer(c);
    return ok ? 1 : 0;
}

// Frees the container whatever its mode, leaving any file on disk unchanged.
void CMAbortContainer(CMContainer container) {
    if (Container* c = check(live().containers, container)) freeContainer(c);
}

CMType CMRegisterType(CMContainer container, CMGlobalName name) { return registerName(container, name, 2); }
CMProperty CMRegisterProperty(CMContainer container, CMGlobalName name) { return registerName(container, name, 1); }

CMObject CMNewObject(CMContainer container) {
    Container* c = check(live().containers, container);
    if (!c) return nullptr;
    auto o = std::make_unique<Object>();
    o->id = c->nextId++;
    o->container = c;
    o->refs = 1;
    Object* p = o.get();
    c->objects.push_back(std::move(o));
    live().objects.insert(p);
    return p;
}

// Walks objects in list order: null starts, and the last object or one not in this container gives
// null. Each object returned gains a count, and the previous one is not released here.
CMObject CMGetNextObject(CMContainer container, CMObject previous) {
    Container* c = check(live().containers, container);
    if (!c) return nullptr;
    size_t i = 0;
    if (previous) {
        while (i < c->objects.size() && c->objects[i].get() != previous) ++i;
        if (i == c->objects.size()) return nullptr;
        ++i;
    }
    if (i >= c->objects.size()) return nullptr;
    ++c->objects[i]->refs;
    return c->objects[i].get();
}

// Serves names and objects, whose pointers stay usable until their container is freed. Value
// handles are not found here; they go through CMReleaseValue.
void CMReleaseObject(void* handle) {
    if (Name* n = check(live().names, handle)) {
        if (n->refs > 0) --n->refs;
    } else if (Object* o = check(live().objects, handle)) {
        if (o->refs > 0) --o->refs;
    }
}

// A null property or type matches any, so with both null the result is the number of values on the
// object.
CMCount CMCountValues(CMObject object, CMProperty property, CMType type) {
    Object* o = check(live().objects, object);
    if (!o) return 0;
    Name* p = check(live().names, property);
    Name* t = check(live().names, type);
    CMCount n = 0;
    for (auto& v : o->values)
        if ((!p || v->property == p) && (!t || v->type == t)) ++n;
    return n;
}

// Creates an empty value and refuses a pair the object already has; CMUseValue is the way to reach
// that one.
CMValue CMNewValue(CMObject object, CMProperty property, CMType type) {
    Object* o = check(live().objects, object);
    Name* p = check(live().names, property);
    Name* t = check(live().names, type);
    if (!sameContainer(o, p, t) || findValue(o, p, t)) return nullptr;
    o->values.push_back(std::make_unique<Value>(Value{p, t, {}}));
    return refTo(o, o->values.back().get());
}

// Creates nothing: a missing pair gives null. Each success returns a separate handle to release.
CMValue CMUseValue(CMObject object, CMProperty property, CMType type) {
    Object* o = check(live().objects, object);
    Name* p = check(live().names, property);
    Name* t = check(live().names, type);
    if (!sameContainer(o, p, t)) return nullptr;
    Value* v = findValue(o, p, t);
    return v ? refTo(o, v) : nullptr;
}

CMSize CMGetValueSize(CMValue value) {
    ValueRef* r = check(live().values, value);
    return r ? static_cast<CMSize>(r->value->data.size()) : 0;
}

CMSize CMReadValueData(CMValue value, void* buffer, CMSize offset, CMSize count) {
    ValueRef* r = check(live().values, value);
    if (!r || !buffer) return 0;
    const std::vector<uint8_t>& d = r->value->data;
    if (offset >= d.size()) return 0;
    // Short reads are normal at the end: from 10 bytes, offset 8 and count 5 give 2.
    CMSize n = static_cast<CMSize>(std::min<size_t>(count, d.size() - offset));
    memcpy(buffer, d.data() + offset, n);
    return n;
}

void CMWriteValueData(CMValue value, const void* buffer, CMSize offset, CMSize count) {
    ValueRef* r = check(live().values, value);
    if (!r || !buffer || !count) return;
    std::vector<uint8_t>& d = r->value->data;
    // Writing may extend a value but not leave a gap: at size 10, offset 10 is accepted and 11 is
    // not. The count is tested before it is subtracted, so the limit cannot wrap.
    if (offset > d.size() || count > kBentoMaxValue || offset > kBentoMaxValue - count) return;
    // The value only grows; overwriting its start keeps the bytes beyond.
    if (offset + count > d.size()) d.resize(offset + count);
    memcpy(d.data() + offset, buffer, count);
}

// Ends this handle alone; the value and other handles to it remain.
void CMReleaseValue(CMValue value) {
    if (ValueRef* r = check(live().values, value)) dropRef(r);
}

// Removes the value from its object and ends every handle to it, not just the one passed in.
void CMDeleteValue(CMValue value) {
    ValueRef* r = check(live().values, value);
    if (!r) return;
    // Both pointers are saved first, because the loop below deletes r as well.
    Object* o = r->object;
    Value* v = r->value;
    for (ValueRef* other : std::set<ValueRef*>(o->container->refs))
        if (other->value == v) dropRef(other);
    for (size_t i = 0; i < o->values.size(); ++i)
        if (o->values[i].get() == v) {
            o->values.erase(o->values.begin() + static_cast<long>(i));
            break;
        }
}

// Parses and serializes again without a file or live handles; the session and container are
// locals, so nothing outlives the call. rewritten is untouched when parsing fails.
bool ReadContainerBytes(const uint8_t* bytes, size_t size, std::vector<uint8_t>* rewritten) {
    Session session;
    Container c;
    c.session = &session;
    c.mode = kCMReading;
    if (!ParseContainer(bytes, size, &c)) return false;
    *rewritten = SerializeContainer(&c);
    return true;
}

long CMFailed() { return 0; }

// Adds up value references and the counts on names and objects, so one new object plus one value
// handle on it give 2 before names are counted. An unknown container gives -1, distinct from none
// held.
long PrqBenHeldHandles(CMContainer container) {
    Container* c = check(live().containers, container);
    if (!c) return -1;
    long n = static_cast<long>(c->refs.size());
    for (auto& name : c->names) n += name->refs;
    for (auto& o : c->objects) n += o->refs;
    return n;
}

}  // namespace prqben
