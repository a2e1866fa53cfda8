// Directory update text: the line reader, the state table and the record loop.
//
// An update text is lines ended by CR LF; each record is a Name line and field lines
// (Chng, Pswd, Locn, Addr, Cmts), and each complete record goes to the sink. Rejected
// records get a report line; they never stop the text. The password a record carries is
// wiped when the record is done and never reaches a report.
#pragma once

#include <cstddef>
#include <string>

#include "win/windows.h"

namespace qvdirsyn {

constexpr size_t kFieldSize = 300;      // each DIRSYNRECORD field, with its terminating zero
constexpr size_t kLineChars = 300;      // a line holds this many characters, then LF and 0
constexpr size_t kReadBufferSize = 1024;
constexpr size_t kReportBufferSize = 1024;

// Six zero-terminated fields, in this order.
struct DIRSYNRECORD {
    char Name[kFieldSize];
    char Chng[kFieldSize];   // new name
    char Locn[kFieldSize];   // first character: the location code
    char Pswd[kFieldSize];
    char Addr[kFieldSize];
    char Cmts[kFieldSize];
};

// Line classes.
enum LineClass {
    kLineName, kLineChng, kLinePswd, kLineLocn, kLineAddr, kLineCmts,
    kLineEnd,    // no more data, or a line without a CR
    kLineOther,  // a colon after another keyword, or no colon and not blank
    kLineBlank,  // only spaces, tabs, CR and LF
};

// Events of the state table.
enum Event {
    kEventComplete = 100,     // record complete, another follows
    kEventBadLine = 101,      // another line, or a field before Name
    kEventNameNoLocn = 102,   // Name before Locn
    kEventLocnTwice = 103,
    kEventCompleteAtEnd = 104,
    kEventEndIncomplete = 105,
};

// Report messages, by index.
enum ReportMessage { kDuplicateField, kLocationNotSpecified, kUnknownFormat, kMailEngineError };
extern const char* const kReportMessages[4];
extern const char kReportName[];  // "Directory Update Errors"

// Where an item's text comes from: bytes, 0 at the end.
struct TextSource {
    virtual ~TextSource() = default;
    virtual WORD Read(char* out, WORD size) = 0;
};

// What the loop hands records to.
struct RecordSink {
    virtual ~RecordSink() = default;
    virtual bool GoOn() = 0;                           // before each record; false stops the item
    virtual int Apply(const DIRSYNRECORD& record) = 0;  // 0 applied, -3 end the run, else failed
    virtual void AbortNotice() = 0;                    // the run ends after a -3
};

// The report stream: lines through a buffer, flushed into `kept` when full and when the
// stream is destroyed, so the host can read them.
class Report {
public:
    explicit Report(std::string& kept) : kept_(kept) {}
    ~Report() { Flush(); }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    // "<message> at Name: <name>\n"
    void Line(ReportMessage message, const char* name);
    // "Update refused at Sender: <sender>\n", control characters of the sender shown as '?'.
    void Refused(const char* sender);
    void Flush();

private:
    std::string& kept_;
    char buffer_[kReportBufferSize];
    size_t used_ = 0;
};

// One per update item.
class RecordReader {
public:
    RecordReader(TextSource& text, std::string& reportKept) : text_(text), report_(reportKept) {}
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // The record loop: 0 when every record taken was applied, -1 otherwise, -3 when the
    // sink asked to end the run.
    int Run(RecordSink& sink);

    // Exposed for tests: the next event, with `record` filled as far as it got.
    int NextEvent();
    const DIRSYNRECORD& Record() const { return record_; }
    DWORD Taken() const { return taken_; }
    DWORD Applied() const { return applied_; }

private:
    bool readLine();
    LineClass classify();
    void take(LineClass c);
    void clearRecord();
    bool duplicates() const;
    void applyRecord(RecordSink& sink, int& result);

    TextSource& text_;
    Report report_;
    char read_[kReadBufferSize];
    size_t readUsed_ = 0, readFill_ = 0;
    bool textEnded_ = false;
    char line_[kLineChars + 2];
    bool haveLine_ = false;  // a line was read (false: the data had ended)
    bool keepLine_ = false;  // the current Name line starts the next record
    const char* value_ = nullptr;
    DIRSYNRECORD record_{};
    int counts_[6] = {};
    DWORD taken_ = 0, applied_ = 0;
};

// Location codes a record may carry: A, D, L, P, R, a, p, r.
bool ValidLocation(const DIRSYNRECORD& record);

}  // namespace qvdirsyn
