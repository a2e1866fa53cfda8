// Paths and the file functions: drive mapping, case-insensitive lookup, 8.3 names created
// upper-case, read/write/seek, access checks, rename and the atomic replace.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "dos_support.h"

namespace dostest {
namespace {

using namespace dos;

class Paths : public DriveTest {};

TEST_F(Paths, DriveLettersMapThroughTheEnvironment) {
    mkdir(linux_path("data").c_str(), 0755);
    write_file("data/ZuntData", "header");
    struct Case {
        const char* path;
        WORD error;  // of an open for reading
    } cases[] = {
        {"M:\\DATA\\ZUNTDATA", 0},      {"m:/data/zuntdata", 0},     {"M:\\Data/ZuntData", 0},
        {"M:\\DATA\\..\\DATA\\ZUNTDATA", 0},
        {"M:\\DATA\\NOFILE", ERROR_FILE_NOT_FOUND}, {"M:\\NODIR\\ZUNTDATA", ERROR_PATH_NOT_FOUND},
        {"M:\\..\\ZUNTDATA", ERROR_PATH_NOT_FOUND}, {"Q:\\DATA\\ZUNTDATA", ERROR_INVALID_DRIVE},
        {"1:\\X", ERROR_INVALID_DRIVE},            {"M:\\DATA\\ZUNT*", ERROR_FILE_NOT_FOUND},
        {"M:\\DATA", ERROR_ACCESS_DENIED},         {"M:\\DATA\\", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        Call r = open(c.path, OPEN_READ | SHARE_DENY_NONE);
        EXPECT_EQ(c.error, r.error()) << c.path;
        if (r.ok()) {
            char buf[16] = {};
            EXPECT_EQ(6, read(r.out.ax, buf, sizeof buf).out.ax);
            EXPECT_STREQ("header", buf);
            EXPECT_EQ(0, close(r.out.ax));
        }
    }
    // Free space and find on an unmapped drive fail as DOS fails them.
    Regs in;
    in.dx = 17;  // Q:
    EXPECT_EQ(0xFFFF, int21(0x3600, in).out.ax);
    in.dx = 13;  // M:
    Call m = int21(0x3600, in);
    EXPECT_EQ(64, m.out.ax);
    EXPECT_EQ(512, m.out.cx);
    in.dsdx = const_cast<char*>("Q:\\*.*");
    EXPECT_EQ(ERROR_INVALID_DRIVE, int21(0x4E00, in).error());
}

// Directories DOS cannot spell (a long Linux name above the post office) are followed when
// written exactly; files are never opened under such names, and new ones get cut 8.3 names.
TEST_F(Paths, LongDirectoryNamesAreFollowedAsWritten) {
    mkdir(linux_path("post-office.d").c_str(), 0755);
    write_file("post-office.d/ZUNTDATA", "header");
    write_file("long-file-name.txt", "x");
    struct Case {
        const char* path;
        WORD error;
    } cases[] = {
        {"M:\\post-office.d\\ZUNTDATA", 0},
        {"M:\\post-office.d\\zuntdata", 0},
        {"M:\\Post-Office.d\\ZUNTDATA", ERROR_PATH_NOT_FOUND},  // long names match exactly only
        {"M:\\long-file-name.txt", ERROR_FILE_NOT_FOUND},
        {"M:\\post-office.d", ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        Call r = open(c.path, OPEN_READ | SHARE_DENY_NONE);
        EXPECT_EQ(c.error, r.error()) << c.path;
        if (r.ok()) { EXPECT_EQ(0, close(r.out.ax)); }
    }
    Regs in;
    in.dsdx = const_cast<char*>("M:\\long-new-name.dat");  // a new file gets the cut 8.3 name
    Call cut = int21(0x3C00, in);
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(0, close(cut.out.ax));
    EXPECT_EQ(0, access(linux_path("LONG-NEW.DAT").c_str(), F_OK));
    in.dsdx = const_cast<char*>("M:\\post-office.d\\NEWFILE");
    Call c = int21(0x3C00, in);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(0, close(c.out.ax));
    EXPECT_EQ(0, access(linux_path("post-office.d/NEWFILE").c_str(), F_OK));
}

// A path's directories are resolved once and kept, yet every later change to what they
// passed shows at the next call, made by this program or by another: an upper-case twin
// beside a name found in its directory's listing, a directory renamed away, replaced by a
// file or made again, a directory a ".." passed through.
TEST_F(Paths, KeptDirectoriesFollowLaterChanges) {
    auto content = [&](const std::string& path) -> std::string {
        Call r = open(path.c_str(), OPEN_READ | SHARE_DENY_NONE);
        if (!r.ok()) return "error " + std::to_string(r.error());
        char buf[32] = {};
        read(r.out.ax, buf, sizeof buf - 1);
        close(r.out.ax);
        return buf;
    };
    auto dir = [&](const char* rel) { ASSERT_EQ(0, mkdir(linux_path(rel).c_str(), 0755)) << rel; };
    auto move = [&](const char* from, const char* to) {
        ASSERT_EQ(0, ::rename(linux_path(from).c_str(), linux_path(to).c_str())) << from;
    };
    dir("post");
    dir("post/Mail");
    write_file("post/Mail/FILE", "listed");
    const std::string on_drive = "M:\\POST\\MAIL\\FILE", as_linux = linux_path("POST/MAIL/FILE");
    const std::string passing = "M:\\POST\\OLD\\..\\MAIL\\FILE";
    for (const std::string& path : {on_drive, as_linux}) {
        SCOPED_TRACE(path);
        EXPECT_EQ("listed", content(path));
        EXPECT_EQ("listed", content(path));
    }
    EXPECT_EQ("error 3", content(passing));

    dir("POST");  // an upper-case twin is the answer from now on
    dir("POST/MAIL");
    dir("POST/OLD");
    write_file("POST/MAIL/FILE", "twin");
    EXPECT_EQ("twin", content(on_drive));
    EXPECT_EQ("twin", content(as_linux));
    EXPECT_EQ("twin", content(passing));
    move("POST/OLD", "POST/GONE");
    EXPECT_EQ("error 3", content(passing));
    move("POST", "TWIN");  // renamed away: the listed name again
    EXPECT_EQ("listed", content(on_drive));
    EXPECT_EQ("listed", content(as_linux));

    move("post/Mail", "post/Kept");  // a file where the directory was
    write_file("post/MAIL", "a file");
    EXPECT_EQ("error 3", content(on_drive));
    EXPECT_EQ("error 3", content(as_linux));
    ASSERT_EQ(0, unlink(linux_path("post/MAIL").c_str()));
    dir("post/MAIL");  // made again, in upper case
    write_file("post/MAIL/FILE", "again");
    EXPECT_EQ("again", content(on_drive));
    EXPECT_EQ("again", content(as_linux));

    // A file created through a kept directory lands in the directory the path names now.
    Call c = create("M:\\POST\\MAIL\\NEW");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(0, close(c.out.ax));
    EXPECT_TRUE(exists("post/MAIL/NEW"));
}

TEST_F(Paths, NewNamesAreUpperCase83AndWorkingDirectoryIsTheCurrentDrive) {
    mkdir(linux_path("QvData").c_str(), 0755);
    ASSERT_EQ(0, chdir(linux_path("QvData").c_str()));
    struct Case {
        const char* dos;
        const char* linux;
    } cases[] = {
        {"hxdcheck.tmp", "QvData/HXDCHECK.TMP"},
        {"M:\\qvdata\\longfilename.text", "QvData/LONGFILE.TEX"},
        {"\\root.dat", "ROOT.DAT"},
        {"M:rel", "QvData/REL"},
    };
    // A Linux path names the same file from inside the mapped drive as from outside it.
    const std::string linux_file = linux_path("QvData") + "/LINUX.DAT";
    Call lr = create(linux_file.c_str());
    ASSERT_TRUE(lr.ok()) << linux_file << " " << lr.error();
    EXPECT_EQ(0, close(lr.out.ax));
    EXPECT_TRUE(exists("QvData/LINUX.DAT"));
    for (const Case& c : cases) {
        Call r = create(c.dos);
        ASSERT_TRUE(r.ok()) << c.dos << " " << r.error();
        EXPECT_EQ(0, close(r.out.ax));
        EXPECT_TRUE(exists(c.linux)) << c.linux;
    }
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, create("BAD*NAME").error());
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, create("A+B").error());

    EXPECT_EQ('M' - 'A', int21(0x1900).out.al());
    char cur[64];
    Regs in;
    in.dssi = cur;
    ASSERT_TRUE(int21(0x4700, in).ok());
    EXPECT_STREQ("QVDATA", cur);
}

// 7303h measures the file system of any path form: drive, relative, rooted, Linux.
TEST_F(Paths, FreeSpaceOfEveryPathForm) {
    mkdir(linux_path("PO").c_str(), 0755);
    ASSERT_EQ(0, chdir(root.c_str()));
    const std::string linux_dir = linux_path("PO");
    for (const char* path : {"M:\\PO\\", "PO\\", "PO", "\\PO\\", "M:PO", linux_dir.c_str()}) {
        BYTE rec[EXT_FREE_SIZE] = {};
        Regs in;
        in.dsdx = const_cast<char*>(path);
        in.esdi = rec;
        in.cx = sizeof rec;
        Call r = int21(0x7303, in);
        ASSERT_TRUE(r.ok()) << path << " " << r.error();
        EXPECT_EQ(EXT_FREE_SIZE, rec[0]);
        EXPECT_GT(ext_free_bytes(rec), 0u) << path;
    }
    BYTE rec[EXT_FREE_SIZE] = {};
    Regs in;
    in.dsdx = const_cast<char*>("Q:\\PO\\");
    in.esdi = rec;
    in.cx = sizeof rec;
    EXPECT_EQ(ERROR_INVALID_DRIVE, int21(0x7303, in).error());
}

TEST_F(Paths, ReadWriteSeekAndAccessModes) {
    Call c = create("M:\\FILE");
    ASSERT_TRUE(c.ok());
    WORD h = c.out.ax;
    EXPECT_GE(h, 5);
    EXPECT_EQ(10, write(h, "0123456789").out.ax);
    Call s = seek(h, 2, 0);
    EXPECT_EQ(10, s.out.ax);
    EXPECT_EQ(0, s.out.dx);
    EXPECT_EQ(4, seek(h, 0, 4).out.ax);
    EXPECT_EQ(0, write(h, nullptr, 0).out.ax);  // a write of 0 bytes cuts the file here
    EXPECT_EQ(2, seek(h, 1, -2).out.ax);
    char buf[8] = {};
    EXPECT_EQ(2, read(h, buf, 8).out.ax);
    EXPECT_STREQ("23", buf);
    EXPECT_EQ(0, read(h, buf, 8).out.ax);  // at the end
    EXPECT_EQ(0, close(h));
    EXPECT_EQ("0123", read_file("FILE"));

    EXPECT_EQ(ERROR_INVALID_HANDLE, close(h));
    EXPECT_EQ(ERROR_INVALID_HANDLE, read(h, buf, 1).error());
    EXPECT_EQ(ERROR_INVALID_HANDLE, seek(77, 0, 0).error());
    EXPECT_EQ(ERROR_INVALID_ACCESS, open("M:\\FILE", 0x03).error());

    Call ro = open("M:\\FILE", OPEN_READ | SHARE_DENY_NONE);
    ASSERT_TRUE(ro.ok());
    EXPECT_EQ(ERROR_ACCESS_DENIED, write(ro.out.ax, "x").error());
    Call wo = open("M:\\FILE", OPEN_WRITE | SHARE_DENY_NONE);
    ASSERT_TRUE(wo.ok());
    EXPECT_EQ(ERROR_ACCESS_DENIED, read(wo.out.ax, buf, 1).error());
    close(ro.out.ax);
    close(wo.out.ax);

    chmod(linux_path("FILE").c_str(), 0444);
    if (geteuid() != 0) {
        EXPECT_EQ(ERROR_ACCESS_DENIED, open("M:\\FILE", OPEN_READWRITE).error());
    }
    Regs in;
    in.dsdx = const_cast<char*>("M:\\FILE");
    EXPECT_EQ(ERROR_ACCESS_DENIED, int21(0x4100, in).error());  // read-only attribute
    chmod(linux_path("FILE").c_str(), 0644);
    EXPECT_TRUE(int21(0x4100, in).ok());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, int21(0x4100, in).error());
}

TEST_F(Paths, HandlesRunOutWithErrorFour) {
    write_file("F", "x");
    std::vector<WORD> handles;
    Call c;
    while ((c = open("M:\\F", OPEN_READ | SHARE_DENY_NONE)).ok()) handles.push_back(c.out.ax);
    EXPECT_EQ(ERROR_TOO_MANY_OPEN_FILES, c.error());
    EXPECT_GE(handles.size(), 200u);
    for (WORD h : handles) close(h);
}

TEST_F(Paths, RenameKeepsDosSemanticsAndReplaceIsAtomic) {
    write_file("OLD", "old");
    write_file("TAKEN", "taken");
    EXPECT_EQ(ERROR_ACCESS_DENIED, rename("M:\\OLD", "M:\\taken").error());  // target exists
    EXPECT_EQ("taken", read_file("TAKEN"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, rename("M:\\MISSING", "M:\\NEW").error());
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, rename("M:\\OLD", "M:\\NODIR\\NEW").error());
    std::string other = root + "/other";
    mkdir(other.c_str(), 0755);
    setenv("DOSDRIVE_N", other.c_str(), 1);
    EXPECT_EQ(ERROR_NOT_SAME_DEVICE, rename("M:\\OLD", "N:\\OLD").error());
    ASSERT_TRUE(rename("M:\\old", "M:\\new.dat").ok());
    EXPECT_TRUE(exists("NEW.DAT"));
    EXPECT_FALSE(exists("OLD"));

    // 5601h and replace_file put the new file in place in one step: a reader that keeps
    // opening the target never finds it missing.
    write_file("ZUNTDATA", "v0");
    pid_t child = fork();
    if (child == 0) {
        std::string target = linux_path("ZUNTDATA");
        for (int i = 0; i < 20000; ++i) {
            int fd = ::open(target.c_str(), O_RDONLY);
            if (fd < 0) _exit(1);
            ::close(fd);
        }
        _exit(0);
    }
    for (int i = 0; i < 300; ++i) {
        write_file("ZUNTDATA.NEW", "v" + std::to_string(i + 1));
        if (i % 2) {
            ASSERT_TRUE(rename("M:\\ZUNTDATA.NEW", "M:\\ZUNTDATA", 1).ok());
        } else {
            ASSERT_EQ(0, dos::replace_file("M:\\ZUNTDATA.NEW", "M:\\ZUNTDATA"));
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "target was missing";
    EXPECT_EQ("v300", read_file("ZUNTDATA"));
    EXPECT_FALSE(exists("ZUNTDATA.NEW"));
}

TEST_F(Paths, CriticalErrorHandlerDecidesFailOrRetry) {
    static WORD seen_ax, seen_di;
    static int calls;
    static BYTE answer;
    CritHandler handler = [](WORD ax, WORD di) -> BYTE {
        seen_ax = ax;
        seen_di = di;
        ++calls;
        return answer;
    };
    Regs in;
    in.dsdx = reinterpret_cast<void*>(handler);
    ASSERT_TRUE(int21(0x2524, in).ok());
    EXPECT_EQ(reinterpret_cast<void*>(handler), int21(0x3524).out.esdi);

    write_file("F", "data");
    Call f = open("M:\\F", OPEN_READWRITE | SHARE_DENY_NONE);
    ASSERT_TRUE(f.ok());
    char buf[8];
    answer = 3;
    inject_io_error(EIO);
    Call r = read(f.out.ax, buf, 4);
    EXPECT_EQ(ERROR_FAIL_I24, r.error());
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(seen_ax & 0x0800) << "fail allowed";
    EXPECT_FALSE(seen_ax & 0x0100) << "a read";
    EXPECT_EQ('M' - 'A', seen_ax & 0xFF);
    EXPECT_EQ(0x0B, seen_di);  // read fault

    answer = 1;  // retry: the second try succeeds
    inject_io_error(EIO);
    r = write(f.out.ax, "ab");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(2, r.out.ax);
    EXPECT_EQ(2, calls);
    EXPECT_TRUE(seen_ax & 0x0100) << "a write";
    close(f.out.ax);
}

}  // namespace
}  // namespace dostest
