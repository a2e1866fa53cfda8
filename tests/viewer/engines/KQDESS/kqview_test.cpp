// kqview run as a process on notebooks written by the fixture writer: a notebook whose column
// index declares a far larger sheet than its cells fill prints and copies what a notebook of
// the same cells does, and a page range prints only those pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "notebooks.h"

namespace fs = std::filesystem;

namespace {

std::string bin() {
    const char* b = std::getenv("PELLORA_BIN");
    return b ? b : ".";
}

std::string run(const std::string& cmd, int* status) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    *status = pclose(p);
    return out;
}

int pdfPages(const fs::path& pdf) {
    int status = 0;
    std::string info = run("pdfinfo '" + pdf.string() + "'", &status);
    size_t at = info.find("Pages:");
    return status == 0 && at != std::string::npos ? std::atoi(info.c_str() + at + 6) : -1;
}

uintmax_t bytesIn(const fs::path& dir) {
    uintmax_t n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) n += fs::file_size(e.path(), ec);
    return n;
}

struct Sandbox {
    fs::path dir;
    Sandbox() {
        char tmpl[] = "/tmp/kqdessview.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path write(const std::string& name, const qpwtest::Bytes& b) const {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return p;
    }
    // kqview --print of `file` (with --pages when given); the PDF's page count.
    int print(const fs::path& file, const std::string& pages = "") const {
        fs::path pdf = dir / (file.filename().string() + ".pdf");
        int status = 0;
        std::string out = run("timeout 120 " + bin() + "/kqview --wait " + (pages.empty() ? "" : "--pages " + pages + " ") +
                                  "--print '" + pdf.string() + "' '" + file.string() + "'",
                              &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("VWM_PRINTEX 0"), std::string::npos) << out;
        return pdfPages(pdf);
    }
    // kqview --copy of `file`; the bytes of every clipboard format written.
    uintmax_t copy(const fs::path& file) const {
        fs::path out = dir / (file.filename().string() + ".copy");
        int status = 0;
        std::string said = run("timeout 120 " + bin() + "/kqview --wait --copy '" + out.string() + "' '" + file.string() + "'",
                               &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_NE(said.find("copied "), std::string::npos) << said;
        return bytesIn(out);
    }
};

}  // namespace

// One byte of the column index changed: column 0 ending at row 29,700, the last column
// numbered 225. The cells are the sample's, and so are the print and the copy.
TEST(Kqview, CraftedNotebooksPrintAndCopyOnlyTheirCells) {
    Sandbox s;
    qpwtest::Bytes good = kqdesstest::Sales();
    ASSERT_NE(kqdesstest::ColumnIndex(good), 0u);
    fs::path original = s.write("SALES.WB1", good);
    int pages = s.print(original);
    uintmax_t copied = s.copy(original);
    ASSERT_EQ(pages, 1);
    ASSERT_GT(copied, 0u);
    for (const auto& c : kqdesstest::kCrafted) {
        SCOPED_TRACE(c.name);
        fs::path file = s.write(c.name, kqdesstest::Crafted(good, c));
        EXPECT_EQ(s.print(file), pages);
        EXPECT_EQ(s.copy(file), copied);
    }
}

// --pages A-B prints pages A to B of the sheet's pages (a range running past the last page
// stops there), and the next run without --pages prints every page again.
TEST(Kqview, PageRangePrintsThosePagesOfASheet) {
    Sandbox s;
    fs::path file = s.write("WIDE.WB1", kqdesstest::Wide());
    const struct {
        const char* pages;
        int count;
    } cases[] = {{"", 15}, {"2-3", 2}, {"1-1", 1}, {"15-15", 1}, {"14-20", 2}, {"", 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        EXPECT_EQ(s.print(file, c.pages), c.count);
    }
}
