// The tool-class contract's tables: result map, capability bits, entry point names.
#include <gtest/gtest.h>

#include <cstring>

#include "velk/toolclass.h"

namespace {

// Compares three lookup tables of the tool-class contract with literal values: result codes to
// session errors, capability ids to bits, and the ordered entry point names.
TEST(ToolClass, ComponentResultsMapToSessionErrors) {
    const WORD expected[][2] = {
        {0, VERR_NONE},    {1, VERR_FAILED}, {2, VERR_STATE},   {3, VERR_TOOL3},   {4, VERR_NOMEMORY},
        {5, VERR_READ},    {6, VERR_WRITE},  {7, VERR_SEEK},    {8, VERR_OPEN},    {9, VERR_CREATE},
        {10, VERR_TOOL10}, {11, VERR_BADDATA}, {12, VERR_FAILED}, {13, VERR_FAILED}, {0xFFFF, VERR_FAILED},
    };
    for (const auto& e : expected) EXPECT_EQ(VelkErrorOfResult(e[0]), e[1]) << e[0];
}

TEST(ToolClass, CapabilityBitsAndEntryNames) {
    // The bit number is the id less two: id 5 must give 1u << 3, which is 8.
    for (WORD id = VCP_FIRST; id <= VCP_LAST; ++id) EXPECT_EQ(VelkCapabilityBit(id), 1u << (id - 2));
    EXPECT_EQ(VelkCapabilityBit(VCP_ITEMS), VCAP_ITEMS);
    EXPECT_EQ(VelkCapabilityBit(VCP_UNDO), VCAP_UNDO);
    EXPECT_EQ(VelkCapabilityBit(VCP_PRINTNOCACHE), VCAP_PRINTNOCACHE);
    EXPECT_STREQ(kLibEntryNames[0], "LibCreate");
    // Required names fill the front of the array, so their count is also the index of the first
    // name after them.
    EXPECT_STREQ(kLibEntryNames[kLibRequiredEntries - 1], "LibClose");
    EXPECT_STREQ(kLibEntryNames[kLibRequiredEntries], "LibData");
    EXPECT_STREQ(kLibEntryNames[kLibEntryCount - 1], "LibCommandTableRelease");
    for (LPCSTR name : kLibEntryNames) EXPECT_EQ(strncmp(name, "Lib", 3), 0);
}

}  // namespace
