#include "parser.h"

#include <cstring>
#include <strings.h>

namespace qvdirsyn {

const char* const kReportMessages[4] = {"Duplicate field", "Location not specified", "Unknown update line format",
                                        "Mail Engine Error"};
const char kReportName[] = "Directory Update Errors";

namespace {

const char* const kKeywords[6] = {"Name", "Chng", "Pswd", "Locn", "Addr", "Cmts"};

// State by line class: below 99 the next state, 100-105 an event.
const int kStates[6][9] = {
    //  Name Chng Pswd Locn Addr Cmts  end other blank
    {1, 4, 4, 4, 4, 4, 105, 4, 0},         // 0 before a record
    {102, 2, 2, 3, 2, 2, 105, 4, 1},       // 1 after Name
    {102, 2, 2, 3, 2, 2, 105, 4, 2},       // 2 fields, no Locn yet
    {100, 3, 3, 5, 3, 3, 104, 4, 3},       // 3 Locn seen
    {101, 4, 4, 4, 4, 4, 105, 4, 4},       // 4 bad line
    {103, 5, 5, 5, 5, 5, 105, 5, 5},       // 5 second Locn
};

char* fieldOf(DIRSYNRECORD& r, LineClass c) {
    switch (c) {
    case kLineName: return r.Name;
    case kLineChng: return r.Chng;
    case kLinePswd: return r.Pswd;
    case kLineLocn: return r.Locn;
    case kLineAddr: return r.Addr;
    case kLineCmts: return r.Cmts;
    default: return nullptr;
    }
}

void wipe(void* p, size_t n) {
    volatile char* v = static_cast<volatile char*>(p);
    while (n--) *v++ = 0;
}

}  // namespace

void Report::Line(ReportMessage message, const char* name) {
    std::string line = std::string(kReportMessages[message]) + " at Name: " + name + "\n";
    for (char c : line) {
        if (used_ == sizeof buffer_) Flush();
        buffer_[used_++] = c;
    }
}

void Report::Refused(const char* sender) {
    std::string line = "Update refused at Sender: ";
    // The sender is the mail's: it may not start report lines of its own.
    for (const char* p = sender; *p; ++p) line += static_cast<unsigned char>(*p) < 0x20 ? '?' : *p;
    line += '\n';
    for (char c : line) {
        if (used_ == sizeof buffer_) Flush();
        buffer_[used_++] = c;
    }
}

void Report::Flush() {
    kept_.append(buffer_, used_);
    used_ = 0;
}

RecordReader::~RecordReader() {
    wipe(&record_, sizeof record_);
    wipe(line_, sizeof line_);
    wipe(read_, sizeof read_);
}

// Up to kLineChars characters and the LF ending them; after kLineChars the next character
// is dropped and an LF stands in its place. The line is then cut at its first CR.
bool RecordReader::readLine() {
    size_t n = 0;
    for (;;) {
        if (readUsed_ == readFill_) {
            readUsed_ = readFill_ = 0;
            if (!textEnded_) {
                readFill_ = text_.Read(read_, kReadBufferSize);
                if (readFill_ > kReadBufferSize) readFill_ = 0;
                if (readFill_ == 0) textEnded_ = true;
            }
            if (readFill_ == 0) {
                if (n == 0) return haveLine_ = false;
                line_[n++] = '\n';
                break;
            }
        }
        // taken characters leave the buffer, so no password outlives its line
        char c = read_[readUsed_];
        read_[readUsed_++] = 0;
        if (n == kLineChars) {
            line_[n++] = '\n';
            break;
        }
        line_[n++] = c;
        if (c == '\n') break;
    }
    line_[n] = 0;
    return haveLine_ = true;
}

LineClass RecordReader::classify() {
    if (!haveLine_) return kLineEnd;
    char* cr = static_cast<char*>(memchr(line_, '\r', strlen(line_)));
    if (!cr) return kLineEnd;
    *cr = 0;
    if (char* colon = strchr(line_, ':')) {
        size_t length = static_cast<size_t>(colon - line_);
        for (int k = 0; k < 6; ++k) {
            if (strlen(kKeywords[k]) == length && strncasecmp(line_, kKeywords[k], length) == 0) {
                value_ = colon + 1;
                while (*value_ == ' ') ++value_;
                return static_cast<LineClass>(k);
            }
        }
        return kLineOther;
    }
    return line_[strspn(line_, " \t\r\n")] == 0 ? kLineBlank : kLineOther;
}

void RecordReader::take(LineClass c) {
    char* field = fieldOf(record_, c);
    if (!field) return;
    if (c != kLineName || !record_.Name[0]) {
        strncpy(field, value_, kFieldSize - 1);
        field[kFieldSize - 1] = 0;
    }
    if (c != kLineName) ++counts_[c];
    if (c == kLinePswd) wipe(line_, sizeof line_);
}

int RecordReader::NextEvent() {
    int state = 0;
    for (;;) {
        if (!keepLine_) readLine();
        keepLine_ = false;
        LineClass c = classify();
        int next = kStates[state][c];
        if (next >= 99) {
            // Every event but the two at the end comes from a Name line: it starts the next record.
            if (c == kLineName) {
                keepLine_ = true;
                line_[strlen(line_)] = '\r';  // classify cut it there; it will cut it again
            }
            return next;
        }
        take(c);
        state = next;
    }
}

void RecordReader::clearRecord() {
    wipe(&record_, sizeof record_);
    memset(counts_, 0, sizeof counts_);
}

bool RecordReader::duplicates() const {
    for (int k = kLineChng; k <= kLineCmts; ++k)
        if (counts_[k] > 1) return true;
    return false;
}

bool ValidLocation(const DIRSYNRECORD& record) {
    return record.Locn[0] && strchr("ADLPRapr", record.Locn[0]);
}

// Applies a record that reached its end; `result` becomes -3 when the sink ended the run.
void RecordReader::applyRecord(RecordSink& sink, int& result) {
    if (duplicates()) {
        report_.Line(kDuplicateField, record_.Name);
        return;
    }
    ++taken_;
    int r = -1;
    if (!ValidLocation(record_)) report_.Line(kLocationNotSpecified, record_.Name);
    else r = sink.Apply(record_);
    if (r == 0) ++applied_;
    else report_.Line(kMailEngineError, record_.Name);
    if (r == -3) result = -3;
}

int RecordReader::Run(RecordSink& sink) {
    for (;;) {
        if (!sink.GoOn()) {
            clearRecord();
            return -1;
        }
        clearRecord();
        int event = NextEvent();
        int result = 0;
        switch (event) {
        case kEventComplete:
            applyRecord(sink, result);
            if (result == -3) {
                sink.AbortNotice();
                clearRecord();
                return -3;
            }
            break;
        case kEventBadLine: report_.Line(kUnknownFormat, record_.Name); break;
        case kEventNameNoLocn: report_.Line(kLocationNotSpecified, record_.Name); break;
        case kEventLocnTwice: report_.Line(kDuplicateField, record_.Name); break;
        case kEventCompleteAtEnd:
        case kEventEndIncomplete:
            if (event == kEventCompleteAtEnd) applyRecord(sink, result);
            else report_.Line(kUnknownFormat, record_.Name);
            clearRecord();
            return taken_ == applied_ ? 0 : -1;
        }
        wipe(record_.Pswd, sizeof record_.Pswd);
    }
}

}  // namespace qvdirsyn
