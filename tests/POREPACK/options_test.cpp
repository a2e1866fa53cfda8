/*
 * Feeds command lines, sometimes with a CMD value from a configuration file, to the option parser
 * and checks the result code, the option table and the arguments left over. The option texts come
 * from the repository's resource source, so a change to that source can change what these tests
 * accept. They are read once and shared, while each parse gets its own option table and temporary
 * directory. The open configuration is state outside the table, so the parse helper closes it
 * before returning. The last tests call the joining, lookup and value-freeing helpers directly.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config.h"
#include "riformat.h"
#include "tempdir.h"

using namespace porepack;
using porepack_test::EnvVar;
using porepack_test::TempDir;

namespace {

// The option texts of the resource source kept in the repository.
OptionTexts repository_texts() {
    const std::string path = std::string(PORE_SOURCE_DIR) + "/podb/POREPACK/ADMIN.ri.txt";
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    ricomp::Strings strings;
    std::string error;
    // EXPECT, not ASSERT, because ASSERT returns without a value and would not compile in this
    // function. After a failed parse the error is reported and the texts are still built from
    // whatever was read.
    EXPECT_TRUE(ricomp::parse_source(ss.str(), strings, error)) << error;
    OptionTexts texts;
    // Slot i takes the string whose id is kOptionIds[i], so the id table has to stay in the order
    // of the OPT_ indices.
    for (size_t i = 0; i < OPT_COUNT; ++i) texts[i] = strings[kOptionIds[i]];
    // This has to follow the loop, which also writes this slot and would otherwise overwrite the
    // constant.
    texts[OPT_DIAGNOSTICS] = kDiagnosticsText;
    return texts;
}

const OptionTexts& texts() {
    // Built at the first call and kept, so a parse error in the resource source is reported only
    // in the test that happens to run first.
    static const OptionTexts t = repository_texts();
    return t;
}

struct Parsed {
    int result;
    OptionTable options;
    // What the parser left in the argument list, without the program name.
    std::vector<std::string> positional;
};

// Parses a command line (after an optional CMD value) the way the program does.
Parsed parse(std::vector<std::string> argv, const std::string& cmd = "") {
    TempDir d;
    // QVCONFIG can name a configuration file, so a value from the surrounding environment must not
    // reach this parse. The guard is a named local because a temporary would end at once.
    EnvVar no_qv("QVCONFIG", nullptr);
    // The CMD text is not passed to the parser but reaches it through the open configuration, so
    // the file must be written and opened before opt_parse_all. With an empty cmd no configuration
    // is opened at all.
    if (!cmd.empty()) {
        d.write("PELLORA.INI", "[POREPACK]\nCMD=" + cmd + "\n");
        std::string found;
        EXPECT_EQ(cfg_open(d.dir(), found), CFG_LOADED);
    }
    argv.insert(argv.begin(), "POREPACK");
    Parsed p;
    p.result = opt_parse_all(argv, "POREPACK", p.options, texts());
    cfg_close();
    // opt_parse_all edits argv in place, taking out the options it recognises. The program name at
    // index 0 stays, so the leftovers start one past it.
    p.positional.assign(argv.begin() + 1, argv.end());
    return p;
}

// The marker keeps an option without values distinct from one whose value is an empty text.
std::string first(const OptionRecord& r) {
    const OptionValue* v = opt_first_value(r);
    return v ? v->text : "<none>";
}

}  // namespace

TEST(Options, EachOptionAndItsValues) {
    struct Case {
        std::vector<std::string> argv;
        size_t index;
        // Bits of the sub-options matched: -DIRECTORY/SIZE/40 gives 1 and the value 40, while
        // -DIRECTORY/40 gives 0 with the same value.
        uint32_t submask;
        std::string value;
    } cases[] = {
        {{"-HELP"}, OPT_HELP, 0, "<none>"},
        {{"/help"}, OPT_HELP, 0, "<none>"},
        {{"-NAME=Admin"}, OPT_NAME, 0, "Admin"},
        {{"-name=John Smith"}, OPT_NAME, 0, "John Smith"},  // one argument holding a blank
        {{"-PASSWORD=s3cret"}, OPT_PASSWORD, 0, "s3cret"},
        {{"-SOURCE=M:\\QVDATA"}, OPT_SOURCE, 0, "M:\\QVDATA"},
        {{"-SOURCE=/srv/po/"}, OPT_SOURCE, 0, "/srv/po/"},  // a / belongs to the value
        {{"-BATCH"}, OPT_BATCH, 0, "<none>"},
        {{"-EXPERT/LEVEL/2"}, OPT_EXPERT, 1, "2"},
        {{"-DIAGNOSTICS"}, OPT_DIAGNOSTICS, 0, "<none>"},
        {{"-DIAGNOSTICS/A"}, OPT_DIAGNOSTICS, 1, "<none>"},
        {{"-DIRECTORY/SIZE/40"}, OPT_DIRECTORY, 1, "40"},
        {{"-DIRECTORY/40"}, OPT_DIRECTORY, 0, "40"},  // a value without its sub-option
        {{"-EKEY=new key"}, OPT_EKEY, 0, "new key"},
        {{"-MESSAGES"}, OPT_MESSAGES, 0, "<none>"},
        {{"-FAULTOVERRIDE/SKIP"}, OPT_FAULTOVERRIDE, 1, "<none>"},
        {{"-RENAMEFIRST"}, OPT_RENAMEFIRST, 0, "<none>"},
        {{"-RENUMBER"}, OPT_RENUMBER, 0, "<none>"},
        {{"-TARGET=/tmp/new"}, OPT_TARGET, 0, "/tmp/new"},
        {{"-ALLUSERS"}, OPT_ALLUSERS, 0, "<none>"},
        {{"-USR/00042"}, OPT_USR, 0, "00042"},
        {{"-USR/a0001"}, OPT_USR, 0, "a0001"},
        {{"BATCH"}, OPT_BATCH, 0, "<none>"},  // a bare option name in a positional line
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.argv);
        const std::string what = c.argv[0];
        EXPECT_EQ(p.result, OPT_OK) << what;
        EXPECT_TRUE(p.positional.empty()) << what;
        // Checks the whole table, so an argument that also marks a second option fails here.
        for (size_t i = 0; i < OPT_COUNT; ++i)
            EXPECT_EQ(p.options[i].source, i == c.index ? OPT_SOURCE_LINE : OPT_SOURCE_NONE)
                << what << " option " << i;
        EXPECT_EQ(p.options[c.index].submask, c.submask) << what;
        EXPECT_EQ(first(p.options[c.index]), c.value) << what;
    }
}

TEST(Options, ValueMasksAndLimits) {
    Parsed p = parse({"-DIRECTORY/SIZE/40/77"});
    // ASSERT stops the test here, because the next lines index both elements.
    ASSERT_EQ(p.options[OPT_DIRECTORY].values.size(), 2u);
    EXPECT_EQ(p.options[OPT_DIRECTORY].values[0].mask, 1u);  // the part matched before it
    EXPECT_EQ(p.options[OPT_DIRECTORY].values[1].mask, 1u);
    p = parse({"-USR/00042"});
    EXPECT_EQ(p.options[OPT_USR].values[0].mask, 1u);  // bit of the * part itself

    // 200 characters go in and 127 are kept: a long value is cut, not rejected.
    p = parse({"-NAME=" + std::string(200, 'n')});
    EXPECT_EQ(first(p.options[OPT_NAME]).size(), 127u);
    p = parse({"-NAME=trail   "});
    EXPECT_EQ(first(p.options[OPT_NAME]), "trail");
    p = parse({"-NAME=say\"hi\""});
    EXPECT_EQ(first(p.options[OPT_NAME]), "say\"hi\"");  // quotes survive the join and store
    p = parse({"-NAME=a", "-NAME=b"});
    EXPECT_EQ(p.options[OPT_NAME].values.size(), 1u);  // an attached value replaces the list
    EXPECT_EQ(first(p.options[OPT_NAME]), "b");
}

TEST(Options, PositionalArguments) {
    // The left column also pins what an error leaves behind: in -BATCH ADMIN the option is already
    // taken out and ADMIN remains, while in ADMIN -BATCH both stay. A leading / is read as a path
    // only with more than one part and a first part that names no option.
    struct Case { std::vector<std::string> argv; int result; std::vector<std::string> left; } cases[] = {
        {{"ADMIN", "secret", "M:\\PO"}, OPT_OK, {"ADMIN", "secret", "M:\\PO"}},
        {{"ADMIN", "secret", "BATCH", "M:\\PO"}, OPT_OK, {"ADMIN", "secret", "M:\\PO"}},
        {{"John Smith", "pw"}, OPT_OK, {"John Smith", "pw"}},
        {{"ADMIN", "/srv/po"}, OPT_OK, {"ADMIN", "/srv/po"}},        // a Linux path
        {{"/srv/po", "/srv/new/"}, OPT_OK, {"/srv/po", "/srv/new/"}},
        {{"ADMIN", "NAME=x"}, OPT_OK, {"ADMIN", "NAME=x"}},          // no attached values here
        {{"ADMIN", "-BATCH"}, OPT_ERR_MIXED, {"ADMIN", "-BATCH"}},   // option after a name
        {{"-BATCH", "ADMIN"}, OPT_ERR_MIXED, {"ADMIN"}},             // name after an option
        {{"-BATCH", "/srv/po"}, OPT_ERR_MIXED, {"/srv/po"}},
        {{"-BATCH", "@HELP"}, OPT_ERR_COMMAND, {"@HELP"}},           // @ names are options
        {{"-BATCH", "/DIRECTORY/SIZE/3"}, OPT_OK, {}},               // names an option: not a path
        {{"/srv"}, OPT_ERR_COMMAND, {"/srv"}},                       // one part: read as option
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.argv);
        EXPECT_EQ(p.result, c.result) << c.argv[0] << " " << c.argv.back();
        EXPECT_EQ(p.positional, c.left) << c.argv[0] << " " << c.argv.back();
    }
}

TEST(Options, Errors) {
    // CMD has its own error code, which hides a bad command line, but mixing options and names
    // inside CMD still reports OPT_ERR_MIXED.
    struct Case { std::vector<std::string> argv; std::string cmd; int result; } cases[] = {
        {{"-NOSUCH"}, "", OPT_ERR_COMMAND},
        {{"-HELP", "-NOSUCH"}, "", OPT_ERR_COMMAND},
        {{"-DIAGNOSTICS/B"}, "", OPT_ERR_COMMAND},
        {{"-BATCH/X"}, "", OPT_ERR_COMMAND},      // no sub-options at all
        {{"-"}, "", OPT_ERR_COMMAND},
        {{"-BATCH", "/"}, "", OPT_ERR_COMMAND},
        {{"-BATCH"}, "-NOSUCH", OPT_ERR_CMD},     // CMD's error wins
        {{"-NOSUCH"}, "-NOSUCH", OPT_ERR_CMD},
        {{}, "ADMIN", OPT_ERR_CMD},               // positional text in CMD
        {{}, "-BATCH ADMIN", OPT_ERR_MIXED},
        {{"-BATCH"}, "-BATCH", OPT_OK},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.argv, c.cmd);
        // argv is empty in the rows that test CMD alone, and indexing it then would be undefined.
        EXPECT_EQ(p.result, c.result) << (c.argv.empty() ? "" : c.argv[0]) << " / " << c.cmd;
    }
    // The ids skip 55, so they do not form an unbroken run.
    EXPECT_EQ(opt_error_id(OPT_ERR_CMD), 52);
    EXPECT_EQ(opt_error_id(OPT_ERR_MIXED), 53);
    EXPECT_EQ(opt_error_id(OPT_ERR_STORE), 54);
    EXPECT_EQ(opt_error_id(OPT_ERR_COMMAND), 56);
}

TEST(Options, CommandLineReplacesCmd) {
    // BATCH stands in both places and ends up marked as coming from the line; NAME and EXPERT,
    // given only in CMD, survive.
    Parsed p = parse({"-BATCH"}, "-BATCH -NAME=fromcmd -EXPERT/LEVEL/1");
    EXPECT_EQ(p.result, OPT_OK);
    EXPECT_EQ(p.options[OPT_BATCH].source, OPT_SOURCE_LINE);
    EXPECT_EQ(p.options[OPT_NAME].source, OPT_SOURCE_CMD);
    EXPECT_EQ(first(p.options[OPT_NAME]), "fromcmd");
    EXPECT_EQ(first(p.options[OPT_EXPERT]), "1");

    // The line's 9 replaces CMD's 40 instead of joining it, which would have left two values.
    p = parse({"-DIRECTORY/SIZE/9", "-NAME=line"}, "-DIRECTORY/SIZE/40 -NAME=fromcmd");
    EXPECT_EQ(p.options[OPT_DIRECTORY].values.size(), 1u);  // only the command line's values
    EXPECT_EQ(first(p.options[OPT_DIRECTORY]), "9");
    EXPECT_EQ(first(p.options[OPT_NAME]), "line");

    p = parse({"-DIAGNOSTICS"}, "-DIAGNOSTICS/A");  // no sub-options: CMD's mask stays
    EXPECT_EQ(p.options[OPT_DIAGNOSTICS].submask, 1u);
    // The same sub-option in both places still gives mask 1, and naming one option on the line
    // leaves CMD's other option alone.
    p = parse({"-FAULTOVERRIDE/SKIP"}, "-FAULTOVERRIDE/SKIP -DIAGNOSTICS/A");
    EXPECT_EQ(p.options[OPT_FAULTOVERRIDE].submask, 1u);
    EXPECT_EQ(p.options[OPT_DIAGNOSTICS].source, OPT_SOURCE_CMD);

    // Set before the parse, since %PP_PONAME% is replaced during it.
    EnvVar v("PP_PONAME", std::string("expanded"));
    p = parse({}, "-NAME=%PP_PONAME%");
    EXPECT_EQ(first(p.options[OPT_NAME]), "expanded");
}

TEST(Options, JoiningArguments) {
    // The program name P is dropped, and an argument holding a blank is wrapped in quotes so that
    // it stays one argument when the line is split again.
    EXPECT_EQ(opt_join_args({"P", "a", "C:\\MY DIR", "x"}), "a \"C:\\MY DIR\" x");
    EXPECT_EQ(opt_join_args({"P", "say\"hi\""}), "say\\\"hi\\\"");
    // A quote that opens the argument is kept as it is; the closing one gets a backslash.
    EXPECT_EQ(opt_join_args({"P", "\"quoted\""}), "\"quoted\\\"");
    EXPECT_EQ(opt_join_args({"P", "a\"b c"}), "a\\\"b c");  // the quote comes before the blank
    EXPECT_EQ(opt_join_args({"P", std::string(300, 'x')}).size(), OPT_JOIN_MAX);
}

TEST(Options, TableLookups) {
    // The result is the position in the id table, not the id, and -1 when the id is absent, hence
    // the casts to a signed type.
    EXPECT_EQ(opt_find_id(kOptionIds.data(), OPT_COUNT, 45), static_cast<int>(OPT_NAME));
    EXPECT_EQ(opt_find_id(kOptionIds.data(), OPT_COUNT, 46), static_cast<int>(OPT_PASSWORD));
    EXPECT_EQ(opt_find_id(kOptionIds.data(), OPT_COUNT, 47), static_cast<int>(OPT_SOURCE));
    EXPECT_EQ(opt_find_id(kOptionIds.data(), OPT_COUNT, 999), -1);
    OptionRecord r;
    r.values = {{"a", 0}, {"b", 0}, {"c", 0}};
    // Drops two values from the front of the three, so c becomes the first and the count falls to
    // 1.
    opt_free_values(r, 2);
    EXPECT_EQ(first(r), "c");
    EXPECT_EQ(opt_value_count(r), 1u);
}
