// POREPACK's option grammar.
//
// Sixteen options in a fixed order. An option text is a name, optionally followed by
// `/`-separated sub-option names; a `*` inside the name marks where an attached value begins
// (NAME=* takes -NAME=ADMIN), and a sub-option part that is exactly `*` takes any text as a
// value (USR/* takes -USR/00042). Options are introduced by `-` or `/`; the default options of
// the configuration key CMD are parsed first, and an option given on the command line replaces
// what CMD set for it.
//
// A text is either all options or all positional arguments: once the first token has decided,
// a token of the other kind is an error (result 2). In a positional text a bare word that names
// an option exactly is still that option.
//
// Linux paths: a command-line token that starts with `/`, holds a further `/`, and whose first
// part does not name an option is a positional argument (so /srv/po is a directory while
// /DIRECTORY/SIZE/40 is an option). A one-part path such as /srv reads as an option; write it
// /srv/ or give it through SOURCE= or TARGET=.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace porepack {

constexpr size_t OPT_COUNT = 16;
constexpr size_t OPT_VALUE_MAX = 127;  // characters kept of one value
constexpr size_t OPT_JOIN_MAX = 255;   // characters of the joined command line

// Option indexes, in table order.
enum OptionIndex : size_t {
    OPT_HELP, OPT_NAME, OPT_PASSWORD, OPT_SOURCE, OPT_BATCH, OPT_EXPERT, OPT_DIAGNOSTICS,
    OPT_DIRECTORY, OPT_EKEY, OPT_MESSAGES, OPT_FAULTOVERRIDE, OPT_RENAMEFIRST, OPT_RENUMBER,
    OPT_TARGET, OPT_ALLUSERS, OPT_USR,
};

// Resource ids of the option texts, in table order; entry 6 is replaced by the built-in text.
extern const std::array<uint16_t, OPT_COUNT> kOptionIds;
constexpr const char* kDiagnosticsText = "DIAGNOSTICS/A";

// Parse results.
constexpr int OPT_OK = 0;
constexpr int OPT_ERR_CMD = 1;         // unknown option or sub-option, or a lone - or /
constexpr int OPT_ERR_MIXED = 2;       // options and positional arguments mixed
constexpr int OPT_ERR_STORE = 3;       // a value could not be stored
constexpr int OPT_ERR_COMMAND = 4;     // result 1 on the command line
// Resource id of the message for a parse result.
uint16_t opt_error_id(int result);

// Where an option was given.
constexpr int OPT_SOURCE_NONE = 0, OPT_SOURCE_CMD = 1, OPT_SOURCE_LINE = 2;

struct OptionValue {
    std::string text;   // at most 127 characters
    uint32_t mask = 0;  // bit of the sub-option the value belongs to; 0 for an attached value
};

struct OptionRecord {
    std::vector<OptionValue> values;
    uint32_t submask = 0;  // bit n-1 set when sub-option n was given
    int source = OPT_SOURCE_NONE;
};

using OptionTable = std::array<OptionRecord, OPT_COUNT>;
using OptionTexts = std::array<std::string, OPT_COUNT>;

// Parses the configuration's CMD value of `section` and then the command line. `args` holds
// the program path and the arguments; on return only the positional arguments are left after
// the path.
int opt_parse_all(std::vector<std::string>& args, const std::string& section, OptionTable& out,
                  const OptionTexts& texts);
// Parses one text; `args` is null for CMD, else tokens taken as options are removed from it.
int opt_parse_text(const std::string& text, OptionTable& options, const OptionTexts& texts,
                   std::vector<std::string>* args, bool from_command_line);
// Joins args[1..] with blanks (quoting as the parser reads them), at most 255 characters.
std::string opt_join_args(const std::vector<std::string>& args);

const OptionValue* opt_first_value(const OptionRecord& option);
size_t opt_value_count(const OptionRecord& option);
void opt_free_values(OptionRecord& option, size_t limit = 32);
int opt_find_id(const uint16_t* ids, size_t count, uint16_t id);

}  // namespace porepack
