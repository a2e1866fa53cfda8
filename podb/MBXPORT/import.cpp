/*
 * Reads the export archive and rebuilds its directory, lists, folders and messages in the new post
 * office. imp_run checks and opens the files, then archive_import stores the directory entries,
 * makes the mailbox's owner the post office's owner and walks the inbox, the lists and the
 * folders. Walk carries the archive offset from one list to the next, because message records are
 * read strictly in sequence. Damage found on the way is thrown as Damaged and ends the import; the
 * archive is deleted only after full success.
 */
#include "import.h"

#include <map>

#include "archive.h"
#include "console.h"
#include "handlers.h"
#include "newpo.h"
#include "oldmbox.h"
#include "pagefile.h"
#include "podb/crypt.h"
#include "podb/fault.h"
#include "podb/sys.h"
#include "runmark.h"
#include "store.h"

namespace mbx {

namespace {

// Stored lengths may count closing NULs; those inside the text are kept.
std::string strip_nuls(std::string s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// State shared by the successive archive_read_list calls; it must not be reset between lists, or
// the next list would read the wrong message records.
struct Walk {
    PostOffice& po;
    ArchiveReader& ar;
    UserFile user;
    uint32_t offset = 0;      // archive offset of the next message record
    uint32_t remaining = 0;   // messages still to import
};

// One list or folder of the archive (kind 1 inbox, 2 list, 3 folder): 0, -2 Esc, 2 damaged, 4 undeliverable.
int archive_read_list(Walk& w, int kind, uint32_t record) {
    const Image& img = w.ar.image();
    OldList l = OldList::decode(img, record);
    uint32_t target;
    if (kind == 1) {
        // The inbox must already be in the user file; lists and folders are found by name or
        // created.
        target = list_find(w.user, 1, std::string());
        if (!target) return 2;
    } else {
        std::string name = strip_nuls(img.text(l.name_ptr, l.name_len));
        target = list_find(w.user, kind, name);
        if (!target) target = list_create(w.user, kind, name);
    }
    // No valid chain has more records than fit in the image, so a higher count means the links
    // loop.
    uint32_t limit = img.max_chain(OLD_MEMBER_SIZE), n = 0;
    for (uint32_t m = l.first_member; m; m = img.d(m)) {
        if (++n > limit) throw Damaged{};
        std::string name = name_current(img.text(img.d(m + 16), img.w(m + 14)));
        // Members are matched by name, since user numbers differ in the new post office; a name
        // not in the new directory is left out.
        uint32_t e = dir_find_by_name(w.po, name);
        if (e) member_add(w.user, target, w.po.zunt.get32(e + dirent::NUMBER), entry_name(w.po.zunt, e));
    }
    limit = img.max_chain(OLD_MSGENTRY_SIZE);
    n = 0;
    for (uint32_t e = l.first_message; e; e = img.d(e)) {
        if (++n > limit) throw Damaged{};
        uint32_t number = img.d(e + 4);
        // An entry with number 0 has no message record, so it is passed over without moving the
        // archive offset.
        if (!number) continue;
        if (con_escape_pressed()) return -2;
        Message m;
        if (!w.ar.read_record(w.offset, m)) {
            con_print("\nThe export archive file has been corrupted.\nProcessing aborted.\n");
            return 2;
        }
        // Moved on by the record's full length, so that the next entry with a number reads the
        // record that follows.
        w.offset += m.total();
        con_erase_line();
        con_print("%d more message(s).  Importing message...", w.remaining);
        uint32_t stored_number, id;
        if (!msg_store(w.po, m, stored_number, id)) {
            con_print("\b\b  Undeliverable message.\n");
            return 4;
        }
        // The reference is added after the message is stored, because it needs the stored number
        // and id that msg_store returns.
        msgref_add(w.user, target, stored_number, id, img.w(e + 8));
        // Counted down only after the reference is in place, so on a stop remaining still includes
        // the message that failed.
        if (w.remaining) --w.remaining;
    }
    return 0;
}

// 1 done, 0 failed, -2 Esc.
int archive_import(PostOffice& po, const std::string& path, uint32_t entry_count, uint32_t& imported) {
    ArchiveReader ar;
    bool missing = false;
    if (!ar.open(path, missing)) {
        if (missing) con_print("Import file %s cannot be found.\n", path.c_str());
        return 0;
    }
    const Image& img = ar.image();
    try {
        con_print("Importing directory.\n");
        uint32_t remaining = entry_count, stored = 0;
        uint32_t owner_name = img.d(archdr::OWNER_NAME);
        // User number -> entry, for the post office links.
        std::map<uint32_t, uint32_t> by_number;
        // This first walk also proves that the directory chain ends, which is why the two passes
        // below follow the same links without a counter.
        uint32_t limit = img.max_chain(OldEntry::SIZE), n = 0;
        for (uint32_t e = img.d(archdr::FIRST_ENTRY); e; e = OldEntry::decode(img, e).next) {
            if (++n > limit) throw Damaged{};
            // emplace keeps the first entry when a user number occurs twice.
            by_number.emplace(OldEntry::decode(img, e).user, e);
        }
        bool have_po = false, owner_stored = false;
        // Pass 1 stores the post offices and pass 2 everyone else, whatever their order in the
        // archive.
        for (int pass = 1; pass <= 2; ++pass) {
            for (uint32_t at = img.d(archdr::FIRST_ENTRY); at;) {
                OldEntry e = OldEntry::decode(img, at);
                at = e.next;
                bool is_po = e.flags & 0x2;
                if ((pass == 1) != is_po) continue;
                if (con_escape_pressed()) return -2;
                // Without 0x40, an entry is remote at once when bit 1 is set and bits 2 and 8 are
                // clear: flags 1 gives Remote. Flags 9 starts as Local and turns Remote below if
                // its post office is found or it has an address.
                Kind kind = is_po ? Kind::PostOffice
                                  : ((e.flags & 0x40) || (e.flags & 11) == 1) ? Kind::Remote : Kind::Local;
                std::string location;
                if (e.po_user) {
                    auto it = by_number.find(e.po_user);
                    if (it != by_number.end()) {
                        OldEntry p = OldEntry::decode(img, it->second);
                        location = name_show(img.text(p.name_ptr, p.name_len));
                        if (kind == Kind::Local && (e.flags & 1)) kind = Kind::Remote;
                    }
                }
                if (e.addr_len) {
                    std::string addr = strip_nuls(img.text(e.addr_ptr, e.addr_len));
                    if (!location.empty()) {
                        // Quoted so that the space before the address stays the separator: North
                        // Hub with address 12 becomes "North Hub" 12. A location without an
                        // address is not quoted.
                        if (location.find(' ') != std::string::npos) location = "\"" + location + "\"";
                        location += " ";
                    }
                    location += addr;
                    if (kind == Kind::Local && (e.flags & 1)) kind = Kind::Remote;
                }
                std::string comment = strip_nuls(img.text(e.comment_ptr, e.comment_len));
                if (is_po) have_po = true;
                // The new post office takes one local user: the mailbox's owner.
                if (kind == Kind::Local) {
                    // The owner is recognised by sharing the header's name pointer, not by
                    // comparing text; other local users, and a second match, are skipped.
                    if (e.name_ptr != owner_name || owner_stored) continue;
                    owner_stored = true;
                }
                con_erase_line();
                con_print("%d more directory entries(s).  Importing entry...", remaining);
                if (remaining) --remaining;
                entry_store(po, name_current(img.text(e.name_ptr, e.name_len)), kind, location, comment);
                ++stored;
            }
        }
        con_erase_line();
        con_print("%d directory entries(s) imported.\n", stored);
        if (have_po) dir_check(po);

        std::string owner = img.text(owner_name, img.w(archdr::OWNER_NAME_LEN));
        con_print("Importing mailbox \"%s\" from file %s\n", name_show(owner).c_str(), path.c_str());
        // The owner's number in the new directory comes from the entry just stored; without an
        // entry or a number there is no mailbox to fill, and the import fails.
        uint32_t oe = dir_find_by_name(po, name_current(owner));
        if (!oe) return 0;
        uint32_t number = po.zunt.get32(oe + dirent::NUMBER);
        if (!number) return 0;
        po.zunt.lock();
        // Replaces the provisional owner number 1 that po_header_write left; the record hung at
        // ext + 86 gets the same number.
        po.zunt.put32(podb::hdr::OWNER_USER, number);
        uint32_t ext = po.zunt.get32(podb::hdr::EXTENSION);
        uint32_t ext2 = po.zunt.get32(ext + 86);
        if (ext2) po.zunt.put32(ext2 + 20, number);
        po.zunt.unlock();

        Walk w{po, ar, {}, ar.first_record(), img.d(archdr::MESSAGES)};
        if (w.user.file.open(po.user_file_name(number), PageFile::OpenOnly, static_cast<int32_t>(number)) != 1)
            return 0;
        // Starts at the full count and is reduced only if the walk stops early.
        imported = img.d(archdr::MESSAGES);
        int r = 0;
        // Inbox, lists, folders: this order must match the order of the message records in the
        // archive, as nothing but the running offset ties a record to its entry.
        if (img.d(archdr::INBOX)) r = archive_read_list(w, 1, img.d(archdr::INBOX));
        uint32_t rlimit = img.max_chain(OldList::SIZE);
        for (int kind = 2; kind <= 3 && r == 0; ++kind) {
            n = 0;
            for (uint32_t rec = img.d(kind == 2 ? archdr::LISTS : archdr::FOLDERS); rec && r == 0;
                 rec = img.d(rec)) {
                if (++n > rlimit) throw Damaged{};
                r = archive_read_list(w, kind, rec);
            }
        }
        w.user.file.close();
        if (r != 0) {
            // With 10 messages and 4 remaining this leaves 6; the comparison keeps the unsigned
            // result from going below 0.
            imported -= imported >= w.remaining ? w.remaining : imported;
            // Esc keeps its own code; damage (2) and an undeliverable message (4) both become
            // plain failure.
            return r == -2 ? -2 : 0;
        }
        return 1;
    } catch (const Damaged&) {
        con_print("\nThe export archive file has been corrupted.\nProcessing aborted.\n");
        return 0;
    }
}

// Keeps the separator, so a file name can be appended: C:\MAIL\X.IMP gives C:\MAIL\, A:X.IMP gives
// A:, and a bare name gives an empty text, the current directory.
std::string dir_of(const std::string& path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

void imp_run(const std::string& new_path, const std::string& import_name, uint32_t entry_count, const uint8_t comm[8]) {
    handlers_install();
    PostOffice po;
    po.dir = with_separator(new_path);
    std::copy(comm, comm + 8, po.comm);
    if (same_directory(po.dir)) fatal(5, "Program cannot be run from database directory.\n");
    if (po.zunt.open(po.dir + "ZUNTDATA", PageFile::OpenOnly) != 1) fatal(5, "Post office cannot be accessed.\n");
    po.store = file_open(po.dir + "MLANDATA", 0x42);
    if (!po.store) {
        po.zunt.close();
        fatal(5, "Post office cannot be accessed.\n");
    }
    if (g_hold_files && run_marker_holds(po.dir + "MLANDATA")) podb::db_file_hold(po.store);
    podb::crypt_msg_attach(po.store, 0);
    // The version that po_header_write puts into a new ZUNTDATA.
    if (po.zunt.get16(podb::hdr::VERSION) != 7) fatal(1, "Incompatible database.\n");
    podb::db_fault_set_name("LocalPO");
    if (!net_check(po.dir)) fatal(1, "");

    std::string file = import_name;
    if (!file_exists(file)) {
        // The name may also be a directory, in which PELLORA.IMP is then looked for.
        file = with_separator(import_name) + "PELLORA.IMP";
        if (!file_exists(file)) fatal(1, "Import file " + import_name + " cannot be found.\n");
    }
    std::string file_dir = dir_of(file);
    if (dir_write_test("", "SEG99999") != 0 || dir_write_test(file_dir, "SEG99999") != 0)
        fatal(1, "File creation/write access not enabled.");

    std::string log = file_dir + "PELLORA.UND";
    // An existing log is opened and added to; only a log made here is noted as created, and the
    // note is withdrawn if creation fails.
    uint16_t log_fd = file_open(log, 0x42);
    if (!log_fd) {
        created_note(log);
        if (!(log_fd = file_create(log))) created_forget(log);
    }
    if (!log_fd) fatal(1, "Undeliverable log file " + log + " cannot be created.\n");
    podb::db_file_size(log_fd);  // appending: the position is left at the end
    uint32_t imported = 0;
    int r;
    try {
        r = archive_import(po, file, entry_count, imported);
    } catch (...) {
        // A fatal error passes through here as an exception, so the log is closed before it
        // travels on.
        file_close(log_fd);
        throw;
    }
    if (r == 1 && podb::db_file_close(log_fd) == 1) {
        // Zeroed so that the close below does not get the same handle again.
        log_fd = 0;
        con_erase_line();
        con_print("%l message(s) imported.\n", static_cast<unsigned long>(imported));
        // The count can be a fixed 0, because one undeliverable message already makes the import
        // fail.
        con_print("%l undelivered message(s) written to file %s\n", 0ul, log.c_str());
        file_delete(file);
    }
    file_close(log_fd);
    uint16_t probe = file_open(log, 0x40);
    if (probe) {
        bool empty = file_size(probe) == 0;
        file_close(probe);
        // An empty log is removed on success and failure alike; one with earlier content stays.
        if (empty) file_delete(log);
    }
    if (r == -2) throw Fatal{2};
    if (r != 1) throw Fatal{1};
}

}  // namespace mbx
