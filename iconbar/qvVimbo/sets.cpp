/*
 * Reads, writes and lists icon set files and moves their contents in and out of bars. A bar
 * changes sets through GiveSet, which saves the set being left and then has LoadInto read the file
 * and pass its records to one of two decoders that append slots. Save goes the other way, turning
 * slots into bytes and replacing the file. SetList owns the listed IconSet objects while bars hold
 * plain pointers to them, so a single set has to go through Destroy, which clears those pointers.
 * The modified flag decides whether leaving a set writes anything.
 */
#include "sets.h"

#include <cstdio>
#include <cstring>

#include "dialogs.h"
#include "manager.h"
#include "texts.h"

namespace vimbo {

namespace {

constexpr LONG kLargestSetFile = 1 << 20;

// Low byte first, the order in which DecodeVmbRecords puts the word together again.
void putWord(std::vector<BYTE>& out, WORD w) {
    out.push_back(static_cast<BYTE>(w));
    out.push_back(static_cast<BYTE>(w >> 8));
}

// Appends exactly `field` bytes: the text is cut to leave room for at least one NUL. A 7 character
// description in a 16 byte field is followed by 9 zeros.
void putField(std::vector<BYTE>& out, const char* text, size_t field) {
    size_t n = strnlen(text, field - 1);
    out.insert(out.end(), text, text + n);
    out.insert(out.end(), field - n, 0);
}

// Takes off every backslash at the end, so "c:\" becomes "c:" and a directory compares equal
// however it was written.
std::string withoutTrailingSlash(const char* dir) {
    std::string d = dir;
    while (!d.empty() && d.back() == '\\') d.pop_back();
    return d;
}

// The user icon a set record names. A set file only arranges icons: a record that matches
// no icon of the catalogue makes one without command, and only for a bitmap file of the
// bitmap directory.
IconItem* userIconFor(IconBar& bar, const char* fileName, const char* command, const char* text) {
    IconCatalogue& cat = bar.Catalogue();
    char file[kPathField];
    LowerCopy(file, sizeof file, fileName);
    cat.InBitmapDirectory(file, sizeof file);
    char cmd[kPathField];
    LowerCopy(cmd, sizeof cmd, command);
    // An icon with the record's own command is preferred, then one for the same file without a
    // command. The command read from the set file serves this search alone; an icon added below
    // gets an empty one.
    if (UserIcon* u = cat.FindUser(file, cmd)) return u;
    if (UserIcon* u = cat.FindUser(file, "")) return u;
    if (!cat.bitmapDir[0] || lstrcmpi(DirectoryPart(file).c_str(), withoutTrailingSlash(cat.bitmapDir).c_str()) != 0)
        return nullptr;
    UserIcon* u = cat.AddUserForFile(file, "", text);
    if (!u) return nullptr;
    if (!u->Bitmap()) {
        delete u;
        return nullptr;
    }
    // The catalogue has gained an icon, so it no longer counts as clean.
    if (bar.manager) bar.manager->catalogueClean = false;
    return u;
}

// Appends to a bar emptied for loading, keeping its last slot so that no append walks it.
struct Appender {
    IconBar& bar;
    BarSlot* last = bar.Last();
    void icon(IconItem* icon) {
        // A record whose icon isn't found gives no slot, and loading goes on with the next record.
        if (!icon) return;
        if (BarSlot* s = BarSlot::Make(&bar, icon)) {
            bar.AppendAfter(s, last);
            last = s;
        }
    }
    void builtin(WORD id) { icon(bar.Catalogue().FindBuiltin(nullptr, id)); }
    ~Appender() { bar.RenewScrollRange(); }
};

// A NUL-terminated string of at most `field` - 1 characters at p[*at]; false when the
// terminator is missing before the end.
bool takeString(const BYTE* p, size_t n, size_t* at, char* out, size_t field) {
    const void* end = memchr(p + *at, 0, n - *at);
    if (!end) return false;
    size_t len = static_cast<size_t>(static_cast<const BYTE*>(end) - (p + *at));
    char buf[kPathField];
    CopyField(buf, sizeof buf, std::string(reinterpret_cast<const char*>(p + *at), len).c_str());
    LowerCopy(out, field, buf);
    *at += len + 1;
    return true;
}

// The table string is itself the format: 9 and 19 contain one %s for arg, while 16 contains none
// and ignores it.
int message(HWND owner, UINT id, const char* arg, UINT style) {
    char text[400];
    snprintf(text, sizeof text, Str(id), arg);
    return MessageBox(owner, text, Str(10), style);
}

}  // namespace

// ---- Set files ---------------------------------------------------------------------------------

std::vector<BYTE> SetFileBytes(WORD owner, const char* description, const IconBar& bar) {
    std::vector<BYTE> out(Str(5), Str(5) + 3);
    putWord(out, owner);
    putField(out, description, kSetDescription);
    for (BarSlot* s = bar.first; s; s = s->nextInBar) {
        // A slot without an icon is left out of the file, so it does not come back on loading.
        if (!s->icon) continue;
        if (s->icon->IsUser()) {
            auto* u = static_cast<UserIcon*>(s->icon);
            out.push_back(1);
            putField(out, u->file, kPathField);
            putField(out, u->command, kPathField);
            putField(out, u->description, kDescriptionField);
        } else {
            out.push_back(0);
            putWord(out, static_cast<BuiltinIcon*>(s->icon)->commandId);
        }
    }
    return out;
}

// Kind 1 is a user icon; any other value is read as a built-in one. Slots made before a truncated
// record stay in the bar.
bool DecodeVmbRecords(IconBar& bar, const BYTE* p, size_t n) {
    Appender add{bar};
    size_t at = 0;
    while (at < n) {
        BYTE kind = p[at++];
        if (kind == 1) {
            // at never passes n, so the unsigned difference cannot wrap, and testing it before the
            // copies keeps them inside the buffer.
            if (n - at < kUserRecord) return false;
            char file[kPathField], command[kPathField], text[kDescriptionField];
            // The std::string of fixed length supplies a terminator even when the field in the
            // file has none.
            CopyField(file, sizeof file, std::string(reinterpret_cast<const char*>(p + at), 82).c_str());
            CopyField(command, sizeof command, std::string(reinterpret_cast<const char*>(p + at + 82), 82).c_str());
            CopyField(text, sizeof text, std::string(reinterpret_cast<const char*>(p + at + 164), 121).c_str());
            at += kUserRecord;
            add.icon(userIconFor(bar, file, command, text));
        } else {
            if (n - at < 2) return false;
            // Bytes 34 12 give command id 0x1234.
            add.builtin(static_cast<WORD>(p[at] | p[at + 1] << 8));
            at += 2;
        }
    }
    return true;
}

// A record has two halves. The first is either a command string or a zero byte and a two-byte id;
// the second is either a bitmap file name or a single zero byte for a built-in icon. The bytes 00
// 05 01 00 therefore make the built-in icon with id 0x0105.
bool DecodeIcnRecords(IconBar& bar, const BYTE* p, size_t n) {
    Appender add{bar};
    size_t at = 0;
    char command[kPathField] = {};
    WORD id = 0;
    while (at < n) {
        if (p[at] != 0) {
            if (!takeString(p, n, &at, command, sizeof command)) return false;
        } else {
            if (n - at < 3) return false;
            id = static_cast<WORD>(p[at + 1] | p[at + 2] << 8);
            at += 3;
        }
        // Data that stops between the two halves counts as truncated.
        if (at >= n) return false;
        if (p[at] != 0) {
            char file[kPathField];
            if (!takeString(p, n, &at, file, sizeof file)) return false;
            add.icon(userIconFor(bar, file, command, ""));
        } else {
            ++at;
            add.builtin(id);
        }
    }
    return true;
}

// ---- Sets --------------------------------------------------------------------------------------

IconSet* IconSet::Make(SetList* list, const char* path) {
    IconSet* s = new IconSet;
    if (!s) return nullptr;
    s->list = list;
    s->owner = list ? list->owner : 0;
    LowerCopy(s->path, sizeof s->path, path);
    s->ReadHeader();
    return s;
}

void IconSet::ReadHeader() {
    // Cleared first, so that each early return below leaves the set not valid.
    flags &= static_cast<BYTE>(~(kSetValid | kSetOld));
    VimboFile f(path);
    if (!f.OpenRead()) return;
    char sig[3];
    if (!f.Read(sig, 3)) return;
    if (memcmp(sig, Str(5), 3) == 0) {
        WORD tag = 0;
        char text[kSetDescription];
        // Both parts are read into locals before owner and description change, so a short header
        // leaves them as they were.
        if (!f.ReadWords(&tag, 1) || !f.Read(text, sizeof text)) return;
        owner = tag;
        text[kSetDescription - 1] = 0;  // 15 characters at most
        SetDescription(text);
        flags |= kSetValid;
    } else if (memcmp(sig, Str(6), 3) == 0) {
        // Three words after the signature make up the 9 bytes of kIcnHeader. Only the first is
        // used, and since this form brings no description the file's base name serves as one.
        WORD rest[3];
        if (!f.ReadWords(rest, 3)) return;
        owner = rest[0];
        SetDescription(BaseName(path).c_str());
        flags |= kSetValid | kSetOld;
    }
}

bool IconSet::LoadInto(IconBar* bar) {
    VimboFile f(path);
    if (!f.OpenRead()) return false;
    LONG size = f.Size();
    LONG header = Old() ? kIcnHeader : kVmbHeader;
    // The size is checked before the bar is touched. A file shorter than its header or larger than
    // 1 MiB is refused and the bar keeps its slots.
    if (size < header || size > kLargestSetFile || !f.Seek(header)) return false;
    size_t n = static_cast<size_t>(size - header);
    if (!Old()) {
        std::vector<BYTE> body(n);
        if (n && !f.Read(body.data(), n)) return false;
        f.Close();
        // The slots go only after the body has been read, so a read error leaves the bar as it
        // was.
        bar->RemoveAll();
        bool whole = DecodeVmbRecords(*bar, body.data(), n);
        bar->Relayout();
        return whole;
    }
    // the old form is read through a block of the host
    const ICONBAR_HOST& host = bar->manager->host;
    if (!host.alloc || !host.lock) return false;
    HANDLE block = host.alloc(static_cast<LONG>(n));
    if (!block) return false;
    BYTE* p = static_cast<BYTE*>(host.lock(block));
    bool read = p && (n == 0 || f.Read(p, n));
    f.Close();
    bool whole = false;
    if (read) {
        bar->RemoveAll();
        whole = DecodeIcnRecords(*bar, p, n);
    }
    // Reached after a failed lock or read as well, so the block goes back to the host on each path
    // from here.
    if (p && host.unlock) host.unlock(block);
    if (host.free) host.free(block);
    if (!read) return false;
    bar->Relayout();
    // A truncated old file keeps its path and its old flag, so it is neither renamed nor lined up
    // for removal.
    if (!whole) return false;
    // converted: the next save writes the new form under the new name, then removes this file
    MarkModified();
    // The old name must be copied before the extension changes: "work.ini" stays in oldPath while
    // path becomes "work.vmb".
    CopyField(oldPath, sizeof oldPath, path);
    ChangeExtension(path, sizeof path, Str(2));
    flags &= static_cast<BYTE>(~kSetOld);
    return true;
}

int IconSet::Save(IconBar* bar, bool ask) {
    if (!Modified()) return kSaveDone;
    // An old set that was modified without being loaded is converted here in the same way as in
    // LoadInto.
    if (Old()) {
        CopyField(oldPath, sizeof oldPath, path);
        flags &= static_cast<BYTE>(~kSetOld);
    }
    ChangeExtension(path, sizeof path, Str(2));
    HWND owner = list && list->manager ? list->manager->hostWindow : nullptr;
    bool insertedHere = false;
    if (list && list->Listed(this)) {
        list->current = this;
        // Saving without asking skips both the duplicate description test and the overwrite
        // question for a set already in the list.
        if (ask) {
            if (list->OtherWithDescription(description, this)) {
                message(owner, 19, description, MB_OK);
                return kSaveNameInUse;
            }
            if (message(owner, 9, path, MB_YESNO) == IDNO) return kSaveDeclined;
        }
    } else if (list) {
        // A set not yet listed must bring a description no listed set has, whatever ask says. It
        // is inserted before the write and unlinked again if the write fails.
        if (list->FindDescription(description)) {
            message(owner, 19, description, MB_OK);
            return kSaveNameInUse;
        }
        list->Insert(this);
        insertedHere = true;
    }
    // this-> is needed because the local owner is the window for the messages.
    std::vector<BYTE> bytes = SetFileBytes(this->owner, description, *bar);
    if (!ReplaceFile(path, bytes.data(), bytes.size())) {
        if (insertedHere) list->Unlink(this);
        return kSaveWriteError;
    }
    // Cleared only after a successful write, so a failed save is tried again the next time.
    flags &= static_cast<BYTE>(~kSetModified);
    // The old file goes only once its replacement exists. An old-form file already named .vmb has
    // the same path, and removing it would delete the file just written.
    if (oldPath[0] && strcmp(oldPath, path) != 0) RemoveFile(oldPath);
    oldPath[0] = 0;
    return kSaveDone;
}

// ---- The set list ------------------------------------------------------------------------------

SetList* SetList::Make(BarManager* manager, WORD owner) {
    SetList* l = new SetList;
    if (!l) return nullptr;
    l->manager = manager;
    l->owner = owner;
    return l;
}

// Unlike Destroy, this clears no bar's set pointer, so no bar may use its set afterwards.
SetList::~SetList() {
    while (first) {
        IconSet* s = first;
        first = s->next;
        delete s;
    }
}

void SetList::FullPath(char* out, size_t size, const char* name) const {
    if (name[0] && name[1] == ':') LowerCopy(out, size, name);
    else JoinPath(out, size, directory, name);
}

void SetList::SetDirectory(const char* dir) {
    char lowered[kPathField];
    LowerCopy(lowered, sizeof lowered, dir);
    // Compared before the member is overwritten; Scan needs to know whether the listed sets come
    // from this same directory.
    bool unchanged = strcmp(lowered, directory) == 0;
    CopyField(directory, sizeof directory, lowered);
    Scan(unchanged);
}

// The pointer is compared and not followed.
bool SetList::Listed(const IconSet* set) const {
    for (IconSet* s = first; s; s = s->next)
        if (s == set) return true;
    return false;
}

IconSet* SetList::FindPath(const char* name) const {
    char full[kPathField];
    FullPath(full, sizeof full, name);
    for (IconSet* s = first; s; s = s->next)
        if (strcmp(s->path, full) == 0) return s;
    return nullptr;
}

IconSet* SetList::FindDescription(const char* text) const {
    for (IconSet* s = first; s; s = s->next)
        if (strcmp(s->description, text) == 0) return s;
    return nullptr;
}

// An entry with the same path is the same file, so it is no conflict.
IconSet* SetList::OtherWithDescription(const char* text, const IconSet* besides) const {
    for (IconSet* s = first; s; s = s->next)
        if (s != besides && strcmp(s->path, besides->path) != 0 && strcmp(s->description, text) == 0) return s;
    return nullptr;
}

std::string SetList::DefaultPath() const {
    if (!manager || !manager->cataloguePath) return {};
    std::string dir = DirectoryPart(manager->cataloguePath);
    char out[kPathField];
    if (dir.empty()) LowerCopy(out, sizeof out, Str(18));
    else JoinPath(out, sizeof out, dir.c_str(), Str(18));
    return out;
}

IconSet* SetList::DefaultSet() const {
    std::string path = DefaultPath();
    return path.empty() ? nullptr : FindPath(path.c_str());
}

// Walks the links rather than the nodes, so the head needs no special case. Equal descriptions go
// behind those already there.
void SetList::Insert(IconSet* set) {
    set->list = this;
    IconSet** at = &first;
    while (*at && lstrcmp((*at)->description, set->description) <= 0) at = &(*at)->next;
    set->next = *at;
    *at = set;
}

// Does no harm to the list when the set isn't in it, and does not free the set.
void SetList::Unlink(IconSet* set) {
    for (IconSet** at = &first; *at; at = &(*at)->next) {
        if (*at == set) {
            *at = set->next;
            break;
        }
    }
    set->next = nullptr;
    if (current == set) current = nullptr;
}

bool SetList::Add(const char* path) {
    if (FindPath(path)) return false;
    IconSet* s = IconSet::Make(this, path);
    if (!s) return false;
    // Owner 0 on either side matches anything: a set of owner 3 enters a list of owner 0 but not
    // one of owner 5.
    if (!s->Valid() || (s->owner != 0 && owner != 0 && s->owner != owner)) {
        delete s;
        return false;
    }
    Insert(s);
    return true;
}

void SetList::Destroy(IconSet* set) {
    Unlink(set);
    for (BarManager* m : {manager, dialog})
        if (m)
            for (IconBar* b = m->firstBar; b; b = b->nextBar)
                if (b->set == set) b->set = nullptr;
    delete set;
}

// With an unchanged directory, sets whose files still exist are kept; with a new one, all but the
// default set go. Files found afterwards are added if not yet listed.
void SetList::Scan(bool unchanged) {
    IconSet* def = DefaultSet();
    if (first && manager) {
        // Bars move to the default set while their old sets still exist, because GiveSet saves the
        // set being left. Where that switch fails, Destroy below clears the bar's pointer.
        for (IconBar* b = manager->firstBar; b; b = b->nextBar)
            if (b->set && b->set != def && (!unchanged || !Exists(b->set->path))) GiveSet(b, def);
    }
    for (IconSet* s = first, *after = nullptr; s; s = after) {
        after = s->next;
        if (s != def && (!unchanged || !Exists(s->path))) Destroy(s);
    }
    std::string defPath = DefaultPath();
    // The default set is added on its own because it lies beside the catalogue file, which need
    // not be in the set directory.
    if (!def && !defPath.empty()) Add(defPath.c_str());
    char name[kPathField];
    for (UINT ext : {2u, 3u}) {
        CopyField(scanExt, sizeof scanExt, Str(ext));
        for (bool more = scan.First(directory, scanExt, name, sizeof name); more; more = scan.Next(name, sizeof name))
            if (defPath != name) Add(name);
    }
}

void SetList::Delete(IconSet* set) {
    // Without this, moving a bar away would save the set through GiveSet and write the file that
    // is about to be deleted.
    set->flags &= static_cast<BYTE>(~kSetModified);
    // The last set is followed by the first: of A, B and C, deleting C moves its bars to A. If the
    // set is the only one, the result is the set itself, and its bars keep their slots without a
    // set.
    IconSet* after = set->next ? set->next : first;
    for (BarManager* m : {manager, dialog}) {
        if (!m) continue;
        for (IconBar* b = m->firstBar; b; b = b->nextBar) {
            if (b->set != set) continue;
            if (after == set) b->set = nullptr;
            else GiveSet(b, after);
        }
    }
    char path[kPathField];
    // Destroy frees the set, so its path is copied first.
    CopyField(path, sizeof path, set->path);
    Destroy(set);
    RemoveFile(path);
}

// ---- Bars and sets -----------------------------------------------------------------------------

void SaveBeforeLeaving(IconBar* bar) {
    if (bar->options & kOptNoAutosave) return;
    if (bar->set) {
        bar->set->Save(bar, false);
        return;
    }
    BarManager* m = bar->manager;
    if (!bar->first || !m || !m->setList) return;
    if (message(m->hostWindow, 16, "", MB_YESNO) != IDYES) return;
    if (RunSaveSet(bar, m->hostWindow) != 1) return;
    WORD held = bar->options & kOptNoAutosave;
    // GiveSet calls this function again while bar->set is still null, which would repeat the
    // question; the option holds it off and is then put back.
    bar->options |= kOptNoAutosave;
    GiveSet(bar, m->setList->current);
    bar->options = static_cast<WORD>((bar->options & ~kOptNoAutosave) | held);
}

bool GiveSet(IconBar* bar, IconSet* set) {
    // Must come before loading, which replaces the slots that the save writes.
    SaveBeforeLeaving(bar);
    if (set) {
        if (!set->LoadInto(bar)) return false;
    } else {
        bar->RemoveAll();
        bar->Relayout();
    }
    bar->set = set;
    bar->Repaint();
    if (bar->Floating()) bar->Place();
    return true;
}

void DestroyBar(IconBar* bar) {
    if (bar->hostBlock && bar->manager && bar->manager->host.free) bar->manager->host.free(bar->hostBlock);
    bar->hostBlock = nullptr;
    // Saving needs the bar's slots, so it comes before the delete.
    SaveBeforeLeaving(bar);
    delete bar;
}

}  // namespace vimbo
