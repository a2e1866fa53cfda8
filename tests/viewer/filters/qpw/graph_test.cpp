// Graph sections: the graph group, labels, the decoded description and the drawing.
#include <gtest/gtest.h>

#include <algorithm>

#include "qpwhost.h"

using namespace qpwtest;

namespace {

// Sheet 0: x labels in column A, two series in B and C (legends in row 0 above them).
Notebook Book(const std::vector<Graph>& graphs, int rows = 3) {
    Notebook nb;
    nb.style(0x41);  // style 1: percent
    nb.style(0x05);  // style 2: date
    for (const Graph& g : graphs) nb.graph(g);
    Sheet& s = nb.sheet(0);
    s.label(1, 0, "'North").label(2, 0, "'South");
    for (int r = 1; r <= rows; ++r) {
        s.label(0, uint16_t(r), "'Q" + std::to_string(r));
        s.integer(1, uint16_t(r), int16_t(10 * r));
        s.real(2, uint16_t(r), 5.5 * r);
    }
    return nb;
}

Graph Chart(const std::string& name, uint16_t type, int rows = 3) {
    Graph g;
    g.name = name;
    g.series = {{1, 0, 1, 1, uint16_t(rows)}, {2, 0, 2, 1, uint16_t(rows)}};
    g.xLabels = Range{0, 0, 0, 1, uint16_t(rows)};
    Bytes d = DefaultDescription();
    Put16(d, 2, type);
    g.description = d;
    return g;
}

size_t Count(const std::vector<std::string>& log, const std::string& prefix) {
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The lines of section k (from its section type to its ending break).
std::vector<std::string> SectionLines(const Driver& d, int k) {
    std::vector<std::string> out;
    int n = -1;
    for (const auto& l : d.log) {
        if (l.rfind("section ", 0) == 0) ++n;
        if (n == k) out.push_back(l);
    }
    return out;
}

TEST(Graph, SectionsAfterTheSheets) {
    Notebook nb = Book({Chart("Sales", 1), Chart("Trend", 5)});
    nb.prelude(601, Bytes{'<', 'A', 'c', 't', 'i', 'v', 'e', ' ', 'G', 'r', 'a', 'p', 'h', '>', 0});
    Driver d;
    ASSERT_EQ(d.open(nb.build()), 0);
    EXPECT_EQ(d.readAll(), 3);
    EXPECT_EQ(d.lines("section"), (std::vector<std::string>{"section 1", "section 6", "section 6"}));
    EXPECT_EQ(d.lines("name"), (std::vector<std::string>{"name A", "name Sales", "name Trend"}));
    std::vector<std::string> g = SectionLines(d, 1);
    ASSERT_GT(g.size(), 20u);
    EXPECT_EQ(g[1], "palette");
    EXPECT_EQ(g[2], "rgb 0 0 0");
    EXPECT_EQ(g[17], "rgb 192 192 192");
    EXPECT_EQ(g[18], "endpalette");
    EXPECT_EQ(g[19], "vheader 20 -500 -500 3000 2000 144 144 2 -1 255");
    EXPECT_EQ(g[20], "name Sales");
    EXPECT_EQ(g[21], "v 256 h=300 esc=0 w=400 [Arial]");
    EXPECT_EQ(Count(g, "break 10"), 1u);
    EXPECT_EQ(g.back(), "break 3");
    EXPECT_EQ(d.log.back(), "break 2");
}

TEST(Graph, BarsGroupedAndStacked) {
    Driver d;
    ASSERT_EQ(d.open(Book({Chart("Bars", 1), Chart("Stack", 6), Chart("Bars3D", 18)}).build()), 0);
    d.readAll();
    std::vector<std::string> bars = SectionLines(d, 1), stack = SectionLines(d, 2), deep = SectionLines(d, 3);
    // frame rectangle, legend frame, 3 points x 2 series bars, legend boxes are squares too
    // frame, legend frame, 3 points x 2 series; the legend samples are the crosses of marker 10
    EXPECT_EQ(Count(bars, "v 777"), 1u + 1u + 6u);
    // x labels under the categories, legend texts from the row above the ranges
    EXPECT_NE(std::find(bars.begin(), bars.end(), "v 786 " + std::to_string(100 + 766 / 2) + " 1400 6 [Q1]"), bars.end());
    EXPECT_EQ(Count(bars, "v 786") >= 2 && std::count(bars.begin(), bars.end(), "v 786 0 0 24 [North]") == 0, true);
    bool north = std::any_of(bars.begin(), bars.end(), [](const std::string& l) { return l.find("[North]") != std::string::npos; });
    EXPECT_TRUE(north);
    // the value axis: 0 to 30 by 5 (3 units of 10, doubled to 6 steps)
    EXPECT_EQ(Count(bars, "v 786 "), 7u + 3u + 2u);
    EXPECT_NE(std::find_if(bars.begin(), bars.end(), [](const std::string& l) { return l.find(" 26 [30]") != std::string::npos; }),
              bars.end());
    EXPECT_EQ(Count(stack, "v 777"), 1u + 1u + 6u);
    // 3-D bars: faces as polygons of 4 points
    EXPECT_EQ(Count(deep, "v 775 2 4"), 12u);
    EXPECT_EQ(Count(deep, "v 776"), Count(deep, "v 775"));
}

// A legend below the plot puts each text beside its sample box: left at the box's right plus
// H / 3, its top (alignment 0) at the box's top.
TEST(Graph, LegendTextsBesideTheirBoxes) {
    Driver d;
    ASSERT_EQ(d.open(Book({Chart("Bars", 1)}).build()), 0);
    d.readAll();
    std::vector<std::string> bars = SectionLines(d, 1);
    const LONG H = 40;  // five times the default legend font size
    for (const char* name : {"[North]", "[South]"}) {
        auto text = std::find_if(bars.begin(), bars.end(), [&](const std::string& l) { return l.find(name) != std::string::npos; });
        ASSERT_NE(text, bars.end()) << name;
        long x = 0, y = 0, align = -1;
        ASSERT_EQ(std::sscanf(text->c_str(), "v 786 %ld %ld %ld", &x, &y, &align), 3) << *text;
        EXPECT_EQ(align, 0) << *text;
        // The box of marker 10, a cross: its first stroke runs from the box's top left corner.
        std::string stroke = "v 773 " + std::to_string(x - H / 2 - H / 3) + " " + std::to_string(y) + " ";
        EXPECT_NE(std::find_if(bars.begin(), text, [&](const std::string& l) { return l.rfind(stroke, 0) == 0; }), text) << stroke;
    }
}

TEST(Graph, LinesAreasAndPies) {
    Driver d;
    ASSERT_EQ(d.open(Book({Chart("Lines", 5), Chart("Dots", 0), Chart("Area", 3), Chart("Pie", 2), Chart("Pies", 20),
                           Chart("None", 10)})
                         .build()),
              0);
    EXPECT_EQ(d.readAll(), 7);
    std::vector<std::string> lines = SectionLines(d, 1), dots = SectionLines(d, 2), area = SectionLines(d, 3),
                             pie = SectionLines(d, 4), pies = SectionLines(d, 5), none = SectionLines(d, 6);
    // pen of width 2 and a line between neighbours; markers (code 10: a cross of two lines) on every point
    EXPECT_EQ(Count(lines, "v 257 0 2"), 4u);
    EXPECT_EQ(Count(lines, "v 773"), Count(dots, "v 773") + 4u);
    // every point gets a marker in both
    EXPECT_GE(Count(dots, "v 773"), 12u);
    // areas: one polygon per series, 3 points on top and 3 below
    EXPECT_EQ(Count(area, "v 775 2 6"), 2u);
    // one pie of 3 slices; labels by percent: 10, 20, 30 of 60
    EXPECT_EQ(Count(pie, "v 790"), 3u);
    EXPECT_TRUE(std::any_of(pie.begin(), pie.end(), [](const std::string& l) { return l.find("[(16.7%)Q1]") != std::string::npos; }));
    EXPECT_TRUE(std::any_of(pie.begin(), pie.end(), [](const std::string& l) { return l.find("[(33.3%)Q2]") != std::string::npos; }));
    EXPECT_TRUE(std::any_of(pie.begin(), pie.end(), [](const std::string& l) { return l.find("[(50.0%)Q3]") != std::string::npos; }));
    EXPECT_EQ(Count(pies, "v 790"), 6u);  // one pie per series
    // type 10: the font and the section's end only
    EXPECT_EQ(Count(none, "v "), 1u);
    EXPECT_EQ(Count(none, "break 10"), 0u);
    EXPECT_EQ(none.back(), "break 2");
}

TEST(Graph, PieOfEqualSlices) {
    Notebook nb;
    Graph g;
    g.name = "Thirds";
    g.series = {{0, 0, 0, 0, 2}};
    Bytes desc = DefaultDescription();
    Put16(desc, 2, 2);
    g.description = desc;
    nb.graph(g);
    nb.sheet(0).integer(0, 0, 1).integer(0, 1, 1).integer(0, 2, 1);
    Driver d;
    ASSERT_EQ(d.open(nb.build()), 0);
    d.readAll();
    std::vector<std::string> labels = d.lines("v 801");
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_NE(labels[0].find("[(33.3%)]"), std::string::npos);
    EXPECT_NE(labels[1].find("[(33.4%)]"), std::string::npos);
    EXPECT_NE(labels[2].find("[(33.3%)]"), std::string::npos);
}

TEST(Graph, DescriptionFieldsAndLabels) {
    Notebook nb;
    nb.style(0x41);  // percent
    nb.style(0x05);  // date
    Graph g;
    g.name = "Explicit";
    g.series = {{1, 0, 1, 0, 1}};
    g.legends = {"A legend of 20 bytes"};
    g.xLabels = Range{0, 0, 0, 0, 1};
    Bytes d = DefaultDescription();
    Put16(d, 2, 5);
    Put16(d, 8 + 2, 1);  // explicit scale: 0 to 50 by 25
    Put16(d, 8 + 4, 0);
    PutDouble(d, 8 + 6, 50);
    PutDouble(d, 8 + 14, 0);
    PutDouble(d, 8 + 22, 25);
    PutText(d, 1054 + 16, "Main title");
    Put16(d, 1054 + 94, 20);
    Put16(d, 1994 + 62, 1);  // legend right of the plot
    g.description = d;
    nb.graph(g);
    Sheet& s = nb.sheet(0);
    s.integer(0, 0, 1, 1);      // percent: 100%
    s.real(0, 1, 36527.0, 2);   // a date in 2000
    s.integer(1, 0, 10).integer(1, 1, 20);
    Driver dr;
    ASSERT_EQ(dr.open(nb.build()), 0);
    dr.readAll();
    std::vector<std::string> t = dr.lines("v 786");
    if (getenv("QPW_DUMP")) for (auto& l : dr.log) printf("%s\n", l.c_str());
    auto has = [&](const std::string& s) {
        return std::any_of(t.begin(), t.end(), [&](const std::string& l) { return l.find(s) != std::string::npos; });
    };
    EXPECT_TRUE(has("[100%]"));
    EXPECT_TRUE(has("[01/02/00]"));
    EXPECT_TRUE(has("[A legend of 20 ]"));  // its first 15 bytes
    EXPECT_TRUE(has("[Main title]"));
    EXPECT_TRUE(has(" 26 [25]"));
    EXPECT_TRUE(has(" 26 [50]"));
    EXPECT_FALSE(has(" 26 [75]"));
    // the legend strip right of the plot widens the box: 2400 + 0 + 3 x 40
    EXPECT_EQ(dr.lines("vheader"), (std::vector<std::string>{"vheader 20 -500 -500 3000 2000 144 144 2 -1 255"}));
}

TEST(Graph, GroupRecords) {
    Notebook nb;
    Graph big;
    big.name = "Cut";
    big.series = {{0, 0, 2, 0, 29}};  // 3 columns by 30 rows: cut to 6 rows
    big.typeOverride = 0;             // keeps the description's type
    Bytes desc = DefaultDescription();
    Put16(desc, 2, 2);                // pie
    big.description = desc;
    nb.graph(big);
    Graph over = big;
    over.name = "Override";
    over.typeOverride = 10;  // nothing drawn
    nb.graph(over);
    Sheet& s = nb.sheet(0);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 30; ++r) s.integer(uint8_t(c), uint16_t(r), 1);
    Driver d;
    ASSERT_EQ(d.open(nb.build()), 0);
    EXPECT_EQ(d.readAll(), 3);
    EXPECT_EQ(Count(SectionLines(d, 1), "v 790"), 18u);
    EXPECT_EQ(Count(SectionLines(d, 2), "v "), 1u);
}

TEST(Graph, RealNotebookFields) {
    // The 715/732 type keeps bit 7 in real notebooks: 0x008A is type 10, 0x0085 lines.
    Graph ten = Chart("Ten", 2);
    ten.typeOverride = 0x008A;
    Graph lines = Chart("Lines", 2);
    lines.typeOverride = 0x0085;
    // A dashed first series; a pie with both titles.
    Put16(*lines.description, 2839, 1);
    Graph pie = Chart("Pie", 2);
    PutText(*pie.description, 1054 + 16, "Main");
    Put16(*pie.description, 1054 + 94, 20);
    PutText(*pie.description, 1196 + 16, "Sub");
    Put16(*pie.description, 1196 + 94, 12);
    Driver d;
    ASSERT_EQ(d.open(Book({ten, lines, pie}).build()), 0);
    EXPECT_EQ(d.readAll(), 4);
    EXPECT_EQ(Count(SectionLines(d, 1), "v "), 1u);
    std::vector<std::string> l = SectionLines(d, 2);
    EXPECT_GE(Count(l, "v 773"), 4u);
    EXPECT_EQ(Count(l, "v 257 1 2"), 2u);  // the dashed series' two segments
    EXPECT_EQ(Count(l, "v 257 0 2"), 2u);  // the solid one's
    std::vector<std::string> p = SectionLines(d, 3);
    auto has = [&](const std::string& s) {
        return std::any_of(p.begin(), p.end(), [&](const std::string& x) { return x.find(s) != std::string::npos; });
    };
    EXPECT_TRUE(has("[Main]"));
    EXPECT_TRUE(has("[Sub]"));
}

TEST(Graph, HostileGraphs) {
    Notebook nb;
    Graph zero = Chart("ZeroLegend", 1);
    Put16(*zero.description, 1994 + 14, 0);  // a legend font of size 0
    nb.graph(zero);
    Graph empty;
    empty.name = "NoDescription";  // no 717/730, no series
    nb.graph(empty);
    Graph pie = Chart("ZeroPie", 2);
    pie.series = {{3, 0, 3, 1, 3}};  // a column of zeros
    nb.graph(pie);
    Graph step = Chart("Step", 1);
    Put16(*step.description, 8 + 2, 1);
    Put16(*step.description, 8 + 4, 0);
    PutDouble(*step.description, 8 + 6, 1e-300);
    PutDouble(*step.description, 8 + 22, 1e-310);
    nb.graph(step);
    Notebook::record(nb.sheet(0).extraHeader, 1, {});
    Bytes b = [&] {
        Notebook copy = nb;
        Sheet& s = copy.sheet(1);
        for (int r = 1; r <= 3; ++r) s.integer(3, uint16_t(r), 0).integer(1, uint16_t(r), int16_t(r));
        return copy.build();
    }();
    // a record 730 of noise
    Bytes noise;
    Notebook::record(noise, 601, {'N', 0});
    Notebook::record(noise, 706, {1, 0});
    Notebook::record(noise, 717, {});
    Notebook::record(noise, 730, Bytes(300, 0xA5));
    Notebook::record(noise, 799, {'$', 3, 0, 0});
    Bytes head(b.begin(), b.begin() + 6);
    Bytes rest(b.begin() + 6, b.end());
    Bytes book = head;
    book.insert(book.end(), noise.begin(), noise.end());
    book.insert(book.end(), rest.begin(), rest.end());
    Driver d;
    ASSERT_EQ(d.open(book), 0);
    EXPECT_EQ(d.readAll(), 2 + 5);
    EXPECT_EQ(d.log.back(), "break 2");
}

TEST(Graph, RestartsDrawTheSameGraph) {
    Driver d;
    ASSERT_EQ(d.open(Book({Chart("One", 1), Chart("Two", 24), Chart("Three", 22)}).build()), 0);
    d.readAll();
    std::vector<std::string> first = d.log;
    for (size_t k = 1; k < d.sectionStarts(); ++k) {
        std::vector<std::string> again = d.replaySection(k, 2);
        size_t from = d.sectionStartLog(k);
        ASSERT_LE(from + again.size(), first.size());
        EXPECT_TRUE(std::equal(again.begin(), again.end(), first.begin() + long(from))) << k;
        EXPECT_GT(again.size(), 20u);
    }
}

}  // namespace

namespace {

TEST(Graph, LabelsFromFormulasAndLongRecords) {
    Notebook nb;
    // a graph group written by hand: a record 715 longer than the record buffer
    nb.prelude(601, {'L', 0});
    nb.prelude(706, {1, 0});
    nb.prelude(710, {0, 0, 1, 0, 0, 0, 1, 0, 3, 0});  // B1:B4
    nb.prelude(703, {0, 0, 0, 0, 0, 0, 0, 0, 3, 0});  // A1:A4
    Bytes big(3000, 0);
    big[10] = 732 & 0xFF, big[11] = 732 >> 8, big[12] = 12, big[14] = 5;  // lines
    nb.prelude(715, big);
    nb.prelude(799, {'$', 3, 0, 0});
    Sheet& s = nb.sheet(0);
    s.formula(0, 0, 12.0).formulaText(0, 1, "'text").formulaCode(0, 2, 77).label(0, 3, "'plain");
    for (int r = 0; r < 4; ++r) s.integer(1, uint16_t(r), int16_t(r + 1));
    Driver d;
    ASSERT_EQ(d.open(nb.build()), 0);
    EXPECT_EQ(d.readAll(), 2);
    std::vector<std::string> t = d.lines("v 786");
    auto has = [&](const std::string& x) {
        return std::any_of(t.begin(), t.end(), [&](const std::string& l) { return l.find(x) != std::string::npos; });
    };
    EXPECT_FALSE(has("[12]"));  // a formula's own value gives no label
    EXPECT_TRUE(has("[text]"));
    EXPECT_TRUE(has("[77]"));
    EXPECT_TRUE(has("[plain]"));
    EXPECT_EQ(Count(d.lines("v 257 0 2"), "v 257"), 3u);  // type 5 from the long 715: lines
}

}  // namespace

namespace {

// A description that decodes short keeps the defaults beyond its end: the computed legend
// below the plot and the series colours.
TEST(Graph, ShortDescriptionTakesDefaults) {
    Graph g = Chart("Short", 1);
    Bytes zero(kDescriptionSize, 0);
    Put16(zero, 0, 20);
    Put16(zero, 2, 1);
    g.description = zero;
    g.encodedLength = 10;
    Driver d;
    ASSERT_EQ(d.open(Book({g}).build()), 0);
    d.readAll();
    std::vector<std::string> v = SectionLines(d, 1);
    EXPECT_NE(std::find(v.begin(), v.end(), "v 777 100 1460 2400 1600"), v.end());  // the legend frame
    EXPECT_NE(std::find(v.begin(), v.end(), "v 258 0 0xFF 0"), v.end());            // series 0 in red
    EXPECT_NE(std::find(v.begin(), v.end(), "v 258 0 0xFF00 0"), v.end());          // series 1 in green
}

// A line graph of one point spaces its points as if there were two: the marker stands at
// the plot's left edge and no line joins it.
TEST(Graph, LineOfOnePoint) {
    Graph g = Chart("One", 12, 1);
    Driver d;
    ASSERT_EQ(d.open(Book({g}, 1).build()), 0);
    d.readAll();
    std::vector<std::string> v = SectionLines(d, 1);
    EXPECT_EQ(Count(v, "v 257 0 2"), 0u);
    // marker 10 is a cross of two lines in a square of side 25 at (100 - 12, y - 12)
    EXPECT_TRUE(std::any_of(v.begin(), v.end(), [](const std::string& l) { return l.rfind("v 773 88 ", 0) == 0; }));
}

}  // namespace
