// kqsamples DIR: writes the viewer's bundled samples into DIR with the project's fixture
// writers: SALES.WB1, a Quattro Pro for Windows notebook of two sheets, and LETTER.FTD, a
// FulText document of a few paragraphs.
#include <cstdio>
#include <fstream>
#include <string>

#include "ftdwriter.h"
#include "qpwwriter.h"

namespace {

bool save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<uint8_t> notebook() {
    using namespace qpwtest;
    Notebook nb;
    Sheet& a = nb.sheet(0);
    a.name = "Sales";
    a.label(0, 0, "'Region").label(1, 0, "^Q1").label(2, 0, "^Q2").label(3, 0, "^Total");
    const char* regions[] = {"'North", "'South", "'East", "'West"};
    for (uint16_t r = 0; r < 4; ++r) {
        a.label(0, r + 1, regions[r]);
        a.integer(1, r + 1, static_cast<int16_t>(120 + 35 * r));
        a.real(2, r + 1, 98.5 + 12.25 * r);
        a.formula(3, r + 1, 120 + 35 * r + 98.5 + 12.25 * r);
    }
    Sheet& b = nb.sheet(1);
    b.name = "Notes";
    b.label(0, 0, "'Figures are in thousands.");
    return nb.build();
}

std::vector<uint8_t> document() {
    ftd::Writer w;
    w.text("Dear reader,").para().para();
    w.text("This letter was written by the project's FulText fixture writer. It has a few ");
    w.text("paragraphs of plain text so that the view window has something to show.").para().para();
    for (int i = 1; i <= 12; ++i) w.text("Line " + std::to_string(i) + " of the sample letter.").para();
    w.para().text("Yours faithfully,").para().text("The viewer").para();
    return w.data();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kqsamples DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    if (!save(dir + "/SALES.WB1", notebook()) || !save(dir + "/LETTER.FTD", document())) {
        std::fprintf(stderr, "kqsamples: %s cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}
