// Large documents for the filter benchmarks, from the fixture writers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FulText/ftdwriter.h"
#include "Sprint/sptwriter.h"
#include "SmartDataBase/smdwriter.h"
#include "SmartSpreadSheet/smswriter.h"
#include "SmartWare/smtwriter.h"

namespace benchdocs {

// Generates synthetic documents for five formats by feeding repeated text, numbers and format
// changes to the fixture writers. Three of the generators append paragraphs until the writer's
// buffer reaches the requested size; the database one works out its record count beforehand, and
// the spreadsheet one keeps a running total of record sizes. Nothing random goes in, so equal
// sizes ask for equal content.
inline std::vector<uint8_t> fulText(size_t size) {
    ftd::Writer w;
    int i = 0;
    while (w.bytes.size() < size) {
        w.seq(i % 2 ? "1" : "0", "m").text("The quick brown fox jumps over the lazy dog, paragraph ");
        w.text(std::to_string(i)).byte(9).text("and a tab stop.").para();
        if (++i % 50 == 0) w.seq("720", "$@").seq("0:1:46", "N");
    }
    return w.data();
}

inline std::vector<uint8_t> sprint(size_t size) {
    spt::Writer w;
    int i = 0;
    while (w.bytes.size() < size) {
        // Tested before i is raised, so a format line comes ahead of paragraphs 0, 40, 80 and so
        // on.
        if (i % 40 == 0) w.format("L10,R70,I5 T5 10 Spacing 1.5 li");
        w.byte(spt::kBold).text("The quick brown fox").byte(spt::kEnd).text(" jumps over the lazy dog, paragraph ");
        w.text(std::to_string(i++)).byte(spt::kTab).text("and a tab stop.").para();
    }
    return w.data();
}

inline std::vector<uint8_t> smartDataBase(size_t size) {
    smd::Writer w;
    w.fields = {{1, 40, "Name"}, {3, 8, "Amount"}, {2, 400, "Notes"}};
    const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    smd::Record r;
    std::string note;
    while (note.size() < 390) note += "A note of some length about the record. ";
    // Order and widths (40, 8, 400) repeat w.fields and must change with it. The note grows by 40
    // characters at a time, so it stops at 400, exactly the width of its field.
    r.body = smd::Writer::text("Someone~Else", 40) + smd::Writer::value(one) + smd::Writer::text(note, 400);
    size_t per = 4 + 3 + r.body.size();
    // The added 1 covers the remainder: with a body of 448 bytes, per is 455 and 10 MB gives
    // 23,046 records. The cap is the largest 16-bit count.
    w.records.assign(std::min<size_t>(size / per + 1, 65535), r);
    return w.data();
}

inline std::vector<uint8_t> smartSpreadSheet(size_t size) {
    using namespace sms;
    Writer w;
    w.records = {header(), widths({10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}), Record(7, 6),
                 style(1, 0, 2)};
    // A running estimate, which saves summing the list for each row: 400 to start with, 8 per row
    // and the actual size of each cell record.
    size_t bytes = 400;
    for (unsigned r = 1; bytes < size; ++r) {
        w.records.push_back(row(r & 0x7FFF, 16));
        bytes += 8;
        for (unsigned c = 1; c <= 16; ++c) {
            if (c % 2) w.records.push_back(text(c, attrs(0, 1), "Some cell text of a row, and a little more of it"));
            else w.records.push_back(number(2, c, 0, format(1, 2), r * 1.25));
            bytes += w.records.back().bytes.size();
        }
        // Ends the sheet after row 32,767, before the masked row number would wrap to 0.
        if ((r & 0x7FFF) == 0x7FFF) break;
    }
    w.records.push_back(end());
    return w.data();
}

inline std::vector<uint8_t> smartWare(size_t size) {
    smt::Writer w;
    w.font(1, 100, 0, 0, "Roman").font(2, 120, 0x0800, 0, "Bold");
    w.format(0, 1440, 9360, 1, 2).ruler({{0, 2160}, {2, 4320}});
    int i = 0;
    while (w.text.size() < size) {
        w.byte(0xF1).byte(i % 2 ? 0x01 : 0x02).add("The quick brown fox jumps over the lazy dog, paragraph ");
        // Must read i before the next line raises it: paragraphs 0, 3, 6 and so on end in 0xEF,
        // the others in 0x00.
        w.add(std::to_string(i)).byte(0xFA).add("and a tab stop.").byte(i % 3 ? 0x00 : 0xEF);
        if (++i % 50 == 0) w.format(144, 1440, 9360, 3, 2);
    }
    return w.data();
}

}  // namespace benchdocs
