// The update text parser: the state table's cases as texts with their records, report
// lines and results.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "parser.h"

using namespace qvdirsyn;

namespace {

// Gives the text in pieces of `step` bytes, so lines cross buffer refills.
struct StringSource : TextSource {
    // Holds its own copy of the text, so a source built from a temporary string stays valid for
    // the whole run.
    std::string text;
    size_t at = 0, step;
    explicit StringSource(std::string t, size_t s = 1024) : text(std::move(t)), step(s) {}
    // Gives the smallest of three amounts: what is left, what the caller has room for, and step.
    // At the end of the text the first is 0, so the return value 0 marks the end. Since at never
    // passes text.size(), the subtraction can't wrap.
    WORD Read(char* out, WORD size) override {
        size_t n = std::min({text.size() - at, static_cast<size_t>(size), step});
        memcpy(out, text.data() + at, n);
        at += n;
        return static_cast<WORD>(n);
    }
};

// Records what the reader hands over and steers it: answer is returned for each record, and
// stopAfter limits the calls of GoOn.
struct Sink : RecordSink {
    std::vector<std::string> applied;  // "Name|Chng|Locn|Addr|Cmts"
    std::vector<std::string> passwords;
    int answer = 0;
    int stopAfter = -1;  // GoOn false after this many calls
    int goOns = 0, aborts = 0;
    // A negative stopAfter short-circuits, so goOns isn't counted then. With stopAfter = 1 the
    // first call compares 0 < 1 and goes on, the second compares 1 < 1 and stops.
    bool GoOn() override { return stopAfter < 0 || goOns++ < stopAfter; }
    int Apply(const DIRSYNRECORD& r) override {
        // Starting with a std::string makes each + append text. The password is left out here and
        // kept in its own list, so the expected strings of the cases don't need it.
        applied.push_back(std::string(r.Name) + "|" + r.Chng + "|" + r.Locn + "|" + r.Addr + "|" + r.Cmts);
        passwords.push_back(r.Pswd);
        return answer;
    }
    void AbortNotice() override { ++aborts; }
};

struct Outcome {
    int result;
    std::vector<std::string> applied;
    std::string report;
};

// Parses one text with a fresh source and sink. The inner block destroys the reader before report
// is returned, so lines it hands over as late as its destruction are counted too.
Outcome run(const std::string& text, int answer = 0, size_t step = 1024) {
    StringSource src(text, step);
    Sink sink;
    sink.answer = answer;
    std::string report;
    int r;
    {
        RecordReader reader(src, report);
        r = reader.Run(sink);
    }
    return {r, sink.applied, report};
}

struct Case {
    const char* what;
    std::string text;
    int result;
    std::vector<std::string> applied;
    std::string report;
};

TEST(Parser, EdgeCases) {
    // This line of 310 characters stands between two good records. The case expects only A, an
    // empty report and result 0: the over-long line ends the reading without a message, and B
    // behind it is not applied.
    std::string longLine(310, 'x');
    // Expected records read Name|Chng|Locn|Addr|Cmts with empty fields kept, so name A, location R
    // and address x give "A||R|x|". Result and report are separate: most faulty records leave a
    // report line but result 0, while a bad last location gives -1 and two lines.
    const std::vector<Case> cases = {
        {"two records", "Name: A\r\nLocn: R\r\n\r\nName: B\r\nLocn: R\r\n", 0, {"A||R||", "B||R||"}, ""},
        {"no final CR LF", "Name: A\r\nLocn: R", -0, {}, "Unknown update line format at Name: A\n"},
        {"line over 300 characters", "Name: A\r\nLocn: R\r\n" + longLine + "\r\nName: B\r\nLocn: R\r\n", 0,
         {"A||R||"}, ""},
        {"keyword case", "NAME: A\r\nlocn: R\r\naDDr: x\r\n", 0, {"A||R|x|"}, ""},
        {"blank before the colon", "Name : A\r\nLocn: R\r\nName: B\r\nLocn: R\r\n", 0, {"B||R||"},
         "Unknown update line format at Name: \n"},
        {"Name after Name", "Name: A\r\nName: B\r\nLocn: R\r\n", 0, {"B||R||"},
         "Location not specified at Name: A\n"},
        {"duplicate Addr", "Name: A\r\nLocn: R\r\nAddr: 1\r\nAddr: 2\r\nName: B\r\nLocn: R\r\n", 0, {"B||R||"},
         "Duplicate field at Name: A\n"},
        {"duplicate at the end", "Name: A\r\nLocn: R\r\nCmts: 1\r\nCmts: 2\r\n", 0, {},
         "Duplicate field at Name: A\n"},
        {"Locn twice", "Name: A\r\nLocn: R\r\nLocn: L\r\nName: B\r\nLocn: R\r\n", 0, {"B||R||"},
         "Duplicate field at Name: A\n"},
        {"empty text", "", 0, {}, "Unknown update line format at Name: \n"},
        {"Locn X", "Name: A\r\nLocn: X\r\n", -1, {},
         "Location not specified at Name: A\nMail Engine Error at Name: A\n"},
        {"empty Locn", "Name: A\r\nLocn:\r\n", -1, {},
         "Location not specified at Name: A\nMail Engine Error at Name: A\n"},
        {"field before Name", "Addr: x\r\nName: A\r\nLocn: R\r\n", 0, {"A||R||"},
         "Unknown update line format at Name: \n"},
        {"other line inside a record", "Name: A\r\nLocn: R\r\nfoo\r\nName: B\r\nLocn: D\r\n", 0, {"B||D||"},
         "Unknown update line format at Name: A\n"},
        {"all fields, blanks and tabs skipped", "  \t\r\nName:   A B\r\nChng: C\r\nLocn: L\r\nAddr: 1 2\r\nCmts: hi\r\nPswd: s\r\n",
         0, {"A B|C|L|1 2|hi"}, ""},
        {"value keeps a colon and later blanks", "Name: A\r\nLocn: R\r\nAddr: x:y  \r\n", 0, {"A||R|x:y  |"}, ""},
    };
    for (const Case& c : cases) {
        // Pieces of 7 bytes break lines at awkward places. "Name: A" is exactly 7 bytes, so its CR
        // LF comes only with the next piece, together with "Locn:". The outcome must be the same
        // as with one large piece.
        for (size_t step : {size_t(1024), size_t(7)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(step));
            Outcome o = run(c.text, 0, step);
            EXPECT_EQ(o.result, c.result);
            EXPECT_EQ(o.applied, c.applied);
            EXPECT_EQ(o.report, c.report);
        }
    }
}

// Checks the codes below the records. A complete record gives 100 when another follows and 104 at
// the end of the text; 101, 102 and 103 are an unknown line, a missing location and a duplicate
// field; 105 is an end without a usable record.
TEST(Parser, EventsOfTheStateTable) {
    struct EventCase { const char* text; std::vector<int> events; };
    for (const EventCase& c : std::vector<EventCase>{
             {"Name: A\r\nLocn: R\r\nName: B\r\nLocn: R\r\n", {100, 104}},
             {"Name: A\r\nLocn: R", {105}},
             {"Name: A\r\nName: B\r\nLocn: R\r\n", {102, 104}},
             {"x\r\nName: B\r\nLocn: R\r\n", {101, 104}},
             {"Name: A\r\nLocn: R\r\nLocn: R\r\nName: B\r\n", {103, 105}},
             {"\r\n\r\n", {105}},
         }) {
        SCOPED_TRACE(c.text);
        StringSource src(c.text);
        std::string report;
        RecordReader reader(src, report);
        std::vector<int> got;
        for (;;) {
            int e = reader.NextEvent();
            got.push_back(e);
            // Both 104 and 105 are end events, so the loop must stop at either and not ask for
            // more.
            if (e >= 104) break;
        }
        EXPECT_EQ(got, c.events);
    }
}

TEST(Parser, ResultsAndStopping) {
    std::string two = "Name: A\r\nLocn: R\r\nName: B\r\nLocn: R\r\n";
    // an engine failure counts against the item; -3 ends it after the abort notice
    EXPECT_EQ(run(two, -1).result, -1);
    {
        StringSource src(two);
        Sink sink;
        sink.answer = -3;
        // The report is checked after the full expression, when the temporary reader is already
        // destroyed.
        std::string report;
        EXPECT_EQ(RecordReader(src, report).Run(sink), -3);
        EXPECT_EQ(sink.applied.size(), 1u);
        EXPECT_EQ(sink.aborts, 1);
        EXPECT_EQ(report, "Mail Engine Error at Name: A\n");
    }
    // at the end of the text -3 is a failure like any other
    {
        StringSource src("Name: A\r\nLocn: R\r\n");
        Sink sink;
        sink.answer = -3;
        std::string report;
        EXPECT_EQ(RecordReader(src, report).Run(sink), -1);
        EXPECT_EQ(sink.aborts, 0);
    }
    // the sink stopping before the second record
    {
        StringSource src(two);
        Sink sink;
        // GoOn agrees once, for A, and refuses before B, so one record is applied and the run
        // counts as failed.
        sink.stopAfter = 1;
        std::string report;
        EXPECT_EQ(RecordReader(src, report).Run(sink), -1);
        EXPECT_EQ(sink.applied.size(), 1u);
    }
}

TEST(Parser, PasswordsGoNoFurtherThanTheirRecord) {
    StringSource src("Name: A\r\nPswd: secret1\r\nLocn: R\r\nName: B\r\nLocn: R\r\n");
    Sink sink;
    std::string report;
    RecordReader reader(src, report);
    // A has a password and B has none, so a value left over from A would show up in B's entry.
    EXPECT_EQ(reader.Run(sink), 0);
    // the sink sees it (and leaves it alone); nothing of it stays in the reader
    EXPECT_EQ(sink.passwords, (std::vector<std::string>{"secret1", ""}));
    EXPECT_EQ(reader.Record().Pswd[0], 0);
    const char* p = reinterpret_cast<const char*>(&reader);
    const char* secret = "secret1";
    // Searches the raw bytes of the reader object, not just the record's field, so a copy left in
    // a line buffer inside the object would be found as well. std::search returns the end of the
    // range when there is no match.
    EXPECT_EQ(std::search(p, p + sizeof reader, secret, secret + 7), p + sizeof reader);
}

TEST(Parser, ReportLinesCrossTheBufferAndAreKept) {
    std::string text;
    // Each record has Chng twice, so each one yields a report line and none is applied.
    for (int i = 0; i < 100; ++i) text += "Name: user" + std::to_string(i) + "\r\nChng: x\r\nChng: y\r\nLocn: R\r\n";
    Outcome o = run(text);
    size_t lines = std::count(o.report.begin(), o.report.end(), '\n');
    EXPECT_EQ(lines, 100u);  // 99 duplicates reported on the next Name, the last at the end
    EXPECT_EQ(o.report.substr(0, 30), "Duplicate field at Name: user0");
    // The lines add up to 3190 bytes: ten of 31 and ninety of 32, line feeds included. If the
    // buffer constant grows past that, this check fails, because the test would no longer cross
    // the buffer.
    EXPECT_GT(o.report.size(), kReportBufferSize);
}

}  // namespace
