// QVHINTS through its string table: every id against its text, ids without a string.
#include <gtest/gtest.h>

#include <iterator>

#include "win/windows.h"

namespace {

// The table is compared in full, so wording, case and punctuation all count. Each row is looked up
// by itself, so the order does not matter. Ids missing from the sequence are covered by the other
// tests: 1600 and 1610 are checked for presence only, while 1002, 1605 and 1910 must have no text.
// A string added to the library needs a row here, and its id must leave that list of empty ones.
const struct {
    // The values from 61440 up are the Windows system menu commands, SC_SIZE being 0xF000. Most of
    // them lie at multiples of 16, because Windows uses the low four bits of such a command
    // itself. They exceed 32767, so they would turn negative in a signed 16-bit type.
    UINT id;
    const char* text;
} kExpected[] = {
    {1000, "Store Save, Print or exit Pellora"},
    {1001, "Opens an item"},
    {1003, "Renames a folder or mailing list"},
    {1004, "Stores a message"},
    {1005, "Saves an item to a disk file"},
    {1006, "Saves an item to a disk file with a new name"},
    {1007, "Prints a list, item, or message"},
    {1008, "Chooses and configures a printer"},
    {1009, "Exits Pellora for Windows"},
    {1010, "Shows details on messages and addresses"},
    {1011, "Adds a new item"},
    {1012, "Imports a text file into the editor"},
    {1013, "Exports text from the editor to a file"},
    {1100, "Cut, copy or paste; Find and replace text"},
    {1101, "Reverses typing"},
    {1102, "Cuts the selected item to the Clipboard"},
    {1103, "Copies the selected item to the Clipboard"},
    {1104, "Pastes an item from the Clipboard"},
    {1105, "Deletes an item or selection"},
    {1106, "Searches for specified text"},
    {1107, "Repeats the last search for specified text"},
    {1108, "Pastes an item in a specific format from the Clipboard"},
    {1200, "Change the view of the current display"},
    {1201, "Expands the selected list"},
    {1202, "Collapses the selected list"},
    {1203, "Expand all lists"},
    {1204, "Collapse all lists"},
    {1205, "View all details"},
    {1206, "View partial details"},
    {1207, "View only the selected items"},
    {1208, "View only the unread messages"},
    {1209, "Default view with no criteria"},
    {1210, "View messages sorted by Sender"},
    {1211, "View messages sorted by Subject"},
    {1212, "View messages sorted by Date"},
    {1213, "View messages sorted by Priority"},
    {1214, "View messages sorted by specified criteria"},
    {1300, "Change margins, tabs, ruler, and highlighting"},
    {1301, "Chooses the font used for display"},
    {1302, "Configures message highlighting"},
    {1303, "Configures margins and tab width"},
    {1304, "Uses your default margin setting"},
    {1305, "Shows or hides the ruler"},
    {1306, "Enables or disables automatic paragraph detection"},
    {1307, "Plain"},
    {1308, "Bold"},
    {1309, "Italic"},
    {1310, "Underline"},
    {1400, "Message actions"},
    {1401, "Prepares a new message"},
    {1402, "Addresses a message"},
    {1403, "Sends a message"},
    {1404, "Replies to a message"},
    {1405, "Forwards a message"},
    {1406, "Deletes a message"},
    {1407, "View the next message"},
    {1408, "Views the previous message"},
    {1409, "Views an attached item"},
    {1410, "Runs the program associated with item"},
    {1411, "Changes the name of an attached item (new message only)"},
    {1412, "Saves the message to Drafts folder"},
    {1413, "Resends a message"},
    {1414, "Deletes this message, views the next one"},
    {1415, "Deletes this message, views the previous one"},
    {1416, "Copies messages to the docked post office"},
    {1417, "Moves messages to the docked post office"},
    {1500, "Attach items to a message"},
    {1501, "Attaches another Pellora text item"},
    {1502, "Attaches a file to the message"},
    {1503, "Attaches a filtered file"},
    {1504, "Attaches the contents of the Clipboard"},
    {1505, "Attaches a new file created by an application"},
    {1601, "Checks the text for spelling mistakes"},
    {1602, "Configures Pellora for Windows"},
    {1603, "Configures the Vimbo palette"},
    {1604, "Searches messages for specific text"},
    {1606, "Deletes all messages in the Trash folder"},
    {1607, "Connects to send and receive messages"},
    {1608, "Processes system updates (such as directory updates)"},
    {1609, "Docks to another post office to copy or move messages"},
    {1611, "Configures quick rules for filtering messages"},
    {1612, "Configures location profiles"},
    {1613, "Connects to send messages"},
    {1614, "Connects to receive messages"},
    {1615, "Enters information about an Address Book item"},
    {1700, "Define, edit or execute rules"},
    {1701, "Shows rules for managing mail messages"},
    {1702, "Creates a new rule"},
    {1703, "Runs a specific rule"},
    {1704, "Enables a rule"},
    {1705, "Disables a rule"},
    {1706, "Moves a selected rule to a new position in the list"},
    {1707, "Enables or disables all rules"},
    {1800, "Tile, cascade and close all windows, or select one"},
    {1801, "Goes to the Inbox"},
    {1802, "Opens a new Mailbox window"},
    {1803, "Opens a new Address Book window"},
    {1804, "Tiles the windows horizontally"},
    {1805, "Tiles the windows vertically"},
    {1806, "Cascades all windows on the screen"},
    {1807, "Arranges icons on the Pellora desktop"},
    {1808, "Closes all windows"},
    {1900, "Help on using Pellora for Windows"},
    {1901, "Shows index of Help topics"},
    {1902, "Shows an expanded index of Help topics"},
    {1903, "Shows Q&A Help for general Pellora tasks"},
    {1904, "Shows Help on Vimbo"},
    {1905, "Shows Help on frequently used terms in Pellora"},
    {1906, "Shows key combinations for choosing menu commands"},
    {1907, "Shows Help on using Help"},
    {1908, "Shows information about Pellora for Windows"},
    {1909, "?"},
    {1911, "Shows Q&A Help for Vandry tasks"},
    {1921, "Gives a guided tutorial on Vandry features"},
    {2200, "Connection mechanisms and configurations for Vandry users"},
    {61437, "Displays the Control Panel"},
    {61438, "Displays the Clipboard"},
    {61439, "Move, resize or close the application window"},
    {61440, "Changes the window size"},
    {61456, "Changes the window position"},
    {61472, "Reduces the window to an icon"},
    {61488, "Enlarges the window to full size"},
    {61536, "Exits Pellora for Windows"},
    {61728, "Restores the window to normal size"},
    {61744, "Displays the Task Manager"},
};

// Loads the library on first use and keeps the handle for the rest of the process, so the tests
// share one load and none of them may free it. A failed load is kept as well, and its value can be
// an error number instead of null, so callers test it with WinLoadFailed and not against null.
HINSTANCE hints() {
    static HINSTANCE h = LoadLibrary("QVHINTS.DLL");
    return h;
}

TEST(Strings, EveryCommandIdGivesItsText) {
    ASSERT_FALSE(WinLoadFailed(hints()));
    // Much larger than any text in the table, the longest being under 60 characters. LoadString
    // cuts a text that does not fit, and a cut text would show up as a mismatch.
    char buf[256];
    for (const auto& e : kExpected) {
        // Stops at the first missing string, since `buf` would not hold the text for this id and
        // the comparison would mean nothing. A wrong text only marks the test as failed and lets
        // the loop go on, so one run lists all the differences. The length excludes the closing
        // zero, so the single "?" of 1909 passes with 1.
        ASSERT_GT(LoadString(hints(), e.id, buf, sizeof buf), 0) << e.id;
        EXPECT_STREQ(buf, e.text) << e.id;
    }
    // The two texts of our own wording are there and one line each.
    for (UINT id : {1600u, 1610u}) {
        // The exact wording is left open for these two. More than 10 characters rules out an empty
        // string or a mere placeholder such as "?".
        EXPECT_GT(LoadString(hints(), id, buf, sizeof buf), 10) << id;
        EXPECT_EQ(strchr(buf, '\n'), nullptr);
    }
}

TEST(Strings, CommandsWithoutAStringGiveNoText) {
    char buf[64] = "x";
    // The ids lie right beside used ones: 999 below the first, 1014 and 2201 just after a group,
    // 1002, 1605 and 1910 in gaps within one. String resources are stored in blocks of 16, and
    // each of these ids shares its block with a used string: 1002 lies in 992 to 1007 together
    // with 1000. The block is therefore found, and its empty entry has to give length 0. 61441
    // also shows that the low bits of a system command are not masked off before the lookup.
    for (UINT id : {1002u, 1605u, 999u, 1014u, 1910u, 2201u, 61441u}) {
        EXPECT_EQ(LoadString(hints(), id, buf, sizeof buf), 0) << id;
    }
}

// WEP is the exit procedure of a 16-bit Windows library. It must be found both by name and as
// ordinal 1.
TEST(Module, ExportsOnlyItsExitProcedure) {
    ASSERT_FALSE(WinLoadFailed(hints()));
    EXPECT_NE(GetProcAddress(hints(), "WEP"), nullptr);
    EXPECT_NE(GetProcAddress(hints(), MAKEINTRESOURCE(1)), nullptr);
    // Ordinal 2 is the next one after the exit procedure, so a second export numbered in sequence
    // would be noticed here.
    EXPECT_EQ(GetProcAddress(hints(), MAKEINTRESOURCE(2)), nullptr);
}

}  // namespace
