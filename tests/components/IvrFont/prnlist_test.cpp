// Subfamilies from ivrfont.ini and the printer font lists.
#include <cstring>

#include "fixture.h"

using namespace ivrfont;

namespace {
// GlobalFindAtom looks a name up without adding it. A face that was not read from the settings may
// have no atom, and the resulting 0 must then give subfamily 0.
WORD subfamily(const char* face) { return subfamilyOf(GlobalFindAtom(face)); }

std::vector<std::string> faces(HFSC fsc) {
    std::vector<std::string> out;
    FSFONTLISTENTRY e{};
    // The first call passes 1 to start at the top; later calls pass 0 and continue from the
    // position kept in the entry itself, so the same entry must go into every call.
    for (WORD restart = 1; FSGETFONTLISTENTRY(fsc, &e, restart); restart = 0) out.push_back(e.faceName);
    return out;
}

// Walks the list as faces() does, with the position kept in the cursor. The context needs a
// printer list: without one the call answers 1 and leaves the cursor alone, which this loop would
// take for a size.
std::vector<FSSIZECURSOR> sizes(HFSC fsc, const char* face) {
    std::vector<FSSIZECURSOR> out;
    FSSIZECURSOR c{};
    for (WORD start = 1; FSGETFONTLISTSIZEENTRY(fsc, face, &c, start); start = 0) out.push_back(c);
    return out;
}

std::string printers(const std::string& textCaps, const std::string& fonts) {
    return "[Printers]\r\nTest PS=PSCRIPT,LPT1:\r\n[Test PS]\r\nResolution=300\r\nTechnology=PostScript\r\nTextCaps=" +
           textCaps + "\r\nFonts=" + fonts + "\r\n";
}
}  // namespace

TEST_F(FontSystem, SubfamiliesFromTheSettingsFile) {
    // Numbering ends at the first gap: Swiss has no Font2, so Font3 is not reached, and with no
    // Group2 the section Group3 is not reached either. Arial stands in two sections and keeps the
    // first, so it answers 2 for Swiss and not 6 for Group1.
    win.write("ivrfont.ini",
              "[Swiss]\r\nFont1=Arial\r\nFont3=Never Read\r\n"
              "[Roman]\r\nFont1=Times New Roman\r\nFont2=Tms Rmn\r\n"
              "[Group1]\r\nFont1=Xfont\r\nFont2=Arial\r\n"
              "[Group3]\r\nFont1=After A Gap\r\n");
    open();
    struct Case {
        const char* face;
        WORD want;
    } cases[] = {{"Arial", 2}, {"Never Read", 0}, {"Times New Roman", 1}, {"Tms Rmn", 1},
                 {"Xfont", 6}, {"After A Gap", 0}, {"Courier", 0}};
    for (const Case& k : cases) EXPECT_EQ(subfamily(k.face), k.want) << k.face;
    // A second open reads nothing again.
    win.write("ivrfont.ini", "[Modern]\r\nFont1=Courier\r\n");
    // An open while the system is already open. The close below pairs with it and leaves the
    // system open for TearDown.
    FSOPENFONTSYSTEM();
    EXPECT_EQ(subfamily("Courier"), 0);
    FSCLOSEFONTSYSTEM();
    EXPECT_EQ(lib().subfamilies.size(), 5u) << "Arial twice: Swiss and Group1";
}

TEST_F(FontSystem, TwoContextsShareOnePrinterList) {
    open();
    PrinterList* list = ctx().list;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->useCount, 1);
    EXPECT_EQ(list->device, "Test PS");
    HFSC other = FSGETFSC();
    EXPECT_EQ(FSCREATEPRINTERFONTLIST(other, printer, "Test PS", "PSCRIPT", "LPT1:"), 1);
    EXPECT_EQ(fscOf(other)->list, list);
    EXPECT_EQ(list->useCount, 2);
    HFSC third = FSGETFSC();
    // The list is shared only when device, driver and port are spelled alike; "pscript" in small
    // letters gets a list of its own.
    EXPECT_EQ(FSCREATEPRINTERFONTLIST(third, printer, "Test PS", "pscript", "LPT1:"), 1);
    EXPECT_NE(fscOf(third)->list, list) << "names compare with case";
    FSRELEASEFSC(third);
    FSRELEASEFSC(other);
    EXPECT_EQ(list->useCount, 1) << "kept for the remaining context";
    EXPECT_EQ(faces(fsc).front(), "Courier");
    // A call without names gives the context's list up and still answers 1.
    EXPECT_EQ(FSCREATEPRINTERFONTLIST(fsc, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ctx().list, nullptr);
    EXPECT_TRUE(lib().printerLists.empty()) << "the last release frees it";
    FSSIZECURSOR c{7, 7, 7, 7};
    EXPECT_EQ(FSGETFONTLISTSIZEENTRY(fsc, "Courier", &c, 1), 1) << "no list: 1, the cursor untouched";
    EXPECT_EQ(c.height, 7);
    FSFONTLISTENTRY e{};
    EXPECT_EQ(FSGETFONTLISTENTRY(fsc, &e, 1), 0);
}

TEST_F(FontSystem, FacesOnceWithoutOwnAndDigitalFaces) {
    // The two DIGITAL spellings and the second Courier take no place in the list, which is why
    // Helvetica has index 1 below. The lookup by name ignores case and returns the spelling that
    // was stored.
    open(printers("0", "Courier,DIGITAL,Helvetica,Courier,digital"));
    auto all = faces(fsc);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "Courier");
    EXPECT_EQ(all[1], "Helvetica");
    EXPECT_EQ(std::count(all.begin(), all.end(), "Courier"), 1) << "a face listed twice is entered once";
    EXPECT_EQ(std::count(all.begin(), all.end(), "DIGITAL"), 0);
    FSFONTLISTENTRY e{};
    ASSERT_EQ(FSGETFONTLISTNAMEENTRY(fsc, "helvetica", &e), 1);
    EXPECT_STREQ(e.faceName, "Helvetica");
    EXPECT_EQ(e.fontType, DEVICE_FONTTYPE);
    EXPECT_EQ(e.index, 1);
    EXPECT_EQ(FSGETFONTLISTNAMEENTRY(fsc, "No Such Face", &e), 0);
    // With restart 0 the call trusts the caller's index as the place to go on from, so a stale or
    // wild one has to be refused.
    e.index = 0xFFF0;
    EXPECT_EQ(FSGETFONTLISTENTRY(fsc, &e, 0), 0) << "an index beyond the list";
    FSSIZECURSOR c{};
    EXPECT_EQ(FSGETFONTLISTSIZEENTRY(fsc, "No Such Face", &c, 1), 0);
    c.face = 0xFFF0, c.size = 0;
    EXPECT_EQ(FSGETFONTLISTSIZEENTRY(fsc, nullptr, &c, 0), 0) << "a cursor beyond the list";
    EXPECT_EQ(FSGETPRINTERTEXTCAPS(fsc), 0);
}

TEST_F(FontSystem, SizesWithFlagsTheyCannotSynthesiseAndDoubledSizes) {
    struct Case {
        const char* caps;
        size_t courierSizes;
        long boldSizes;  // Arial's sizes stored with the bold flag (bold, bold italic)
    } cases[] = {
        {"0", 1, 2},
        {"512", 1, 0},   // TC_EA_DOUBLE: the printer emboldens itself
        {"64", 2, 4},    // TC_SA_DOUBLE alone: sizes of non-raster fonts doubled
        {"192", 1, 2},   // with TC_SA_INTEGER: as they are
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.caps);
        open(printers(k.caps, "Courier"));
        EXPECT_EQ(FSGETPRINTERTEXTCAPS(fsc), WORD(atoi(k.caps)));
        auto courier = sizes(fsc, "Courier");
        ASSERT_EQ(courier.size(), k.courierSizes);
        EXPECT_EQ(courier[0].height, 50) << "12 points at 300 dpi, less internal leading";
        if (k.courierSizes == 2) {
            // 12 points at 300 dots per inch are 12 * 300 / 72 = 50, and the doubled size is 100.
            // Arial's two bold entries become four in the same way.
            EXPECT_EQ(courier[1].height, 100);
        }
        auto arial = sizes(fsc, "Arial");
        EXPECT_EQ(std::count_if(arial.begin(), arial.end(), [](auto& s) { return s.flags & FSSIZE_BOLD; }), k.boldSizes);
        TearDown();
        // Each round opens a font system of its own. With the handles cleared, the fixture's
        // TearDown after the last round finds nothing to release a second time.
        fsc = 0, printer = nullptr;
    }
}
