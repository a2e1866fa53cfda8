// The option grammar on any text, as CMD and as a command line split at blanks.
#include <cstdlib>

#include "options.h"

// Parses the text whole, then again as joined arguments into the same table, so the second pass
// starts from what the first stored. It aborts if the argument list has grown or a value exceeds
// OPT_VALUE_MAX.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const porepack::OptionTexts texts = {
        "HELP", "NAME=*", "PASSWORD=*", "SOURCE=*", "BATCH", "EXPERT/LEVEL/*", "DIAGNOSTICS/A",
        "DIRECTORY/SIZE/*", "EKEY=*", "MESSAGES", "FAULTOVERRIDE/SKIP", "RENAMEFIRST", "RENUMBER",
        "TARGET=*", "ALLUSERS", "USR/*"};
    const std::string text(reinterpret_cast<const char*>(data), size);
    porepack::OptionTable table{};
    porepack::opt_parse_text(text, table, texts, nullptr, false);

    std::vector<std::string> args = {"POREPACK"};
    size_t start = 0;
    // Going one step past the last character closes the final piece: "A\nB" gives A and B, and
    // empty text gives one empty argument.
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            args.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    const size_t before = args.size();
    porepack::opt_parse_text(porepack::opt_join_args(args), table, texts, &args, true);
    if (args.size() > before) std::abort();
    for (const auto& o : table)
        for (const auto& v : o.values)
            if (v.text.size() > porepack::OPT_VALUE_MAX) std::abort();
    return 0;
}
