/*
 * Turns option text into an OptionTable, first from the CMD key and then from the command line,
 * and leaves the positional arguments in args. opt_parse_all clears the table, parses CMD, then
 * joins the arguments into one string and runs the same tokenizer over it. opt_parse_text looks a
 * token up by exact name, then by attached-value prefix, and updates that record's source, submask
 * and values. The source field links the two runs: it tells the second that a record still holds
 * CMD's data. Joining and parsing must agree on quoting, because the parser steps through args in
 * parallel with the tokens.
 */
#include "options.h"

#include <algorithm>

#include "config.h"
#include "textutil.h"

namespace porepack {

const std::array<uint16_t, OPT_COUNT> kOptionIds = {48,   45,   46,   47,   2816, 2817,
                                                    2818, 2819, 2820, 2821, 2822, 2823,
                                                    2824, 2825, 2826, 2827};

// OPT_OK and unknown results give 0, meaning there is no message to show.
uint16_t opt_error_id(int result) {
    switch (result) {
    case OPT_ERR_CMD: return 52;
    case OPT_ERR_MIXED: return 53;
    case OPT_ERR_STORE: return 54;
    case OPT_ERR_COMMAND: return 56;
    default: return 0;
    }
}

namespace {

// Set by the first token of a text and kept to its end. CMD and the command line decide
// separately, as each call starts Undecided.
enum class Mode { Undecided, Options, Positional };

// One token of the text: what introduced it and its characters, quotes taken off.
struct Token {
    bool quoted = false;
    bool marked = false;  // began with - or /
    char mark = 0;
    std::string body;
};

std::string name_of(const std::string& text) { return text.substr(0, text.find('/')); }

// Returns at least one part and keeps empty ones: A//B gives A, an empty part and B.
std::vector<std::string> split_parts(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = s.find('/', start);
        parts.push_back(s.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// An option whose value is attached after `=` (NAME=*) also matches its bare name, so that
// the option given without its value is known and reported as such.
bool bare_name_of(const std::string& text, const std::string& name) {
    // For NAME=* and the name NAME the sizes are 6 and 4, and the two characters from position 4
    // must be =*.
    const std::string head = name_of(text);
    return head.size() == name.size() + 2 && head.compare(name.size(), 2, "=*") == 0 &&
           str_equal_nocase_n(head, name, name.size());
}

// Exact match of a name part: the option index, -1 when none, -2 when the option takes no
// sub-options but the token has some.
int find_exact(const OptionTexts& texts, const std::string& name, bool has_subs) {
    for (size_t i = 0; i < OPT_COUNT; ++i) {
        // An option without a text must not match an empty name.
        if (texts[i].empty()) continue;
        if (!str_equal_nocase(name_of(texts[i]), name) && !bare_name_of(texts[i], name)) continue;
        if (has_subs && texts[i].find('/') == std::string::npos) return -2;
        return static_cast<int>(i);
    }
    return -1;
}

// Attached-value match: the option with the longest text before its `*` that begins the
// token; `value_at` is where the value starts in the body.
int find_attached(const OptionTexts& texts, const std::string& name, size_t& value_at) {
    int best = -1;
    size_t best_len = 0;
    for (size_t i = 0; i < OPT_COUNT; ++i) {
        const std::string head = name_of(texts[i]);
        const size_t star = head.find('*');
        // A token shorter than the text before the star cannot hold that prefix. A token that ends
        // right at the star matches with an empty value.
        if (star == std::string::npos || star > name.size()) continue;
        if (!str_equal_nocase_n(name, head, star)) continue;
        // The longest prefix wins whatever the table order: with texts S* and SOURCE=*, the token
        // SOURCE=X takes the second, since 7 beats 1.
        if (best < 0 || star > best_len) {
            best = static_cast<int>(i);
            best_len = star;
        }
    }
    value_at = best_len;
    return best;
}

// Drops the backslash of each \" pair, cuts at OPT_VALUE_MAX and then trims trailing blanks. An
// empty value is still stored, so the count grows by one.
bool store_value(OptionRecord& option, const std::string& raw, uint32_t mask) {
    std::string v;
    for (size_t i = 0; i < raw.size() && v.size() < OPT_VALUE_MAX; ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '"') continue;
        v += raw[i];
    }
    while (!v.empty() && v.back() == ' ') v.pop_back();
    try {
        option.values.push_back(OptionValue{std::move(v), mask});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A command-line token that reads as a Linux path rather than an option.
bool is_linux_path(const Token& t, const OptionTexts& texts) {
    if (t.mark != '/') return false;
    const size_t slash = t.body.find('/');
    if (slash == std::string::npos) return false;
    const std::string first = t.body.substr(0, slash);
    size_t value_at = 0;
    // Only -1 means that no option has this name. A -2 keeps the token an option, so it is
    // reported as an error and not taken for a path.
    return find_exact(texts, first, true) == -1 && find_attached(texts, first, value_at) < 0;
}

}  // namespace

int opt_parse_text(const std::string& text, OptionTable& options, const OptionTexts& texts,
                   std::vector<std::string>* args, bool from_command_line) {
    const size_t n = text.size();
    size_t p = 0;
    // Index in args of the current token, from 1 because args[0] is the program path. Removing an
    // option leaves it unchanged, as the next argument slides into its place; a positional
    // argument moves it on by one.
    size_t arg_index = 1;
    int result = OPT_OK;
    Mode mode = Mode::Undecided;

    for (;;) {
        while (p < n && text[p] == ' ') ++p;
        if (p >= n) return result;

        Token tok;
        // The opening quote is taken before the mark, so "-NAME=A B" in quotes is still an option.
        if (text[p] == '"') {
            tok.quoted = true;
            ++p;
        }
        if (p < n && (text[p] == '-' || text[p] == '/')) {
            if (p + 1 >= n || text[p + 1] == ' ') return OPT_ERR_CMD;
            tok.marked = true;
            tok.mark = text[p++];
        }
        const size_t body_start = p;
        while (p < n) {
            const char c = text[p];
            // A quote after a backslash is text. Both characters stay in the body, and store_value
            // later removes the backslash.
            if (c == '"' && (p == body_start || text[p - 1] != '\\')) {
                ++p;
                if (!tok.quoted) {  // a quote inside the token quotes the rest of it
                    tok.quoted = true;
                    continue;
                }
                break;  // the closing quote ends the token
            }
            if (c == ' ' && !tok.quoted) break;
            tok.body += c;
            ++p;
        }

        bool positional_token = !tok.marked;
        if (tok.marked && from_command_line && is_linux_path(tok, texts)) positional_token = true;
        if (!positional_token) {
            if (mode == Mode::Positional) return OPT_ERR_MIXED;
            mode = Mode::Options;
        } else if (mode == Mode::Undecided) {
            mode = Mode::Positional;
        } else if (mode == Mode::Options && (tok.marked || tok.body.empty() || tok.body[0] != '@')) {
            // A bare word beginning with @ is let through among options and goes on to the lookup
            // below.
            return OPT_ERR_MIXED;
        }

        const std::string name = positional_token && tok.marked ? std::string() : name_of(tok.body);
        // An option whose name is empty, such as -/A, ends the parse with the result so far. Paths
        // and quoted empty tokens go on as positional arguments.
        if (name.empty() && !(positional_token && (tok.marked || tok.quoted))) return result;

        const bool has_subs = tok.body.size() > name.size();
        int index = positional_token && tok.marked ? -1 : find_exact(texts, name, has_subs);
        size_t value_at = 0;
        bool attached = false;
        // Only -1 leads to the prefix search; -2 stays an error. In a positional text a word like
        // NAME=X is not searched for, so it remains an argument.
        if (index == -1 && mode != Mode::Positional) {
            index = find_attached(texts, name, value_at);
            attached = index >= 0;
        }

        if (index < 0) {  // unknown: a positional argument, or an error
            // The error is remembered but parsing goes on, so later options still reach the table.
            if (!from_command_line || mode == Mode::Options) result = OPT_ERR_CMD;
            ++arg_index;
            continue;
        }

        OptionRecord& opt = options[static_cast<size_t>(index)];
        bool replaces_cmd = false;
        if (from_command_line) {
            if (args && arg_index < args->size())
                args->erase(args->begin() + static_cast<std::ptrdiff_t>(arg_index));
            // Read before source is overwritten, so only the first mention on the command line
            // discards CMD's data. CMD -USR/1 followed by -USR/2 -USR/3 leaves the values 2 and 3.
            replaces_cmd = opt.source == OPT_SOURCE_CMD;
            opt.source = OPT_SOURCE_LINE;
        } else {
            opt.source = OPT_SOURCE_CMD;
        }

        if (attached) {
            opt.values.clear();
            // The value is cut from the whole body, not from name, so its slashes survive:
            // SOURCE=/srv/po stores /srv/po. A repeated option keeps its last value.
            if (!store_value(opt, tok.body.substr(value_at), 0)) return OPT_ERR_STORE;
            continue;
        }
        if (!has_subs) continue;

        if (replaces_cmd) {
            opt.submask = 0;
            opt.values.clear();
        }
        // Part 0 is the name, so sub-option j owns bit j-1 of the submask. The search stops at 32,
        // the width of the mask.
        const std::vector<std::string> text_parts = split_parts(texts[static_cast<size_t>(index)]);
        int star_part = -1;
        for (size_t j = 1; j < text_parts.size(); ++j)
            if (text_parts[j] == "*") star_part = static_cast<int>(j);
        const std::vector<std::string> token_parts = split_parts(tok.body.substr(name.size() + 1));
        uint32_t last_bit = 0;
        for (const std::string& part : token_parts) {
            int matched = -1;
            for (size_t j = 1; j < text_parts.size() && j <= 32; ++j)
                if (text_parts[j] != "*" && str_equal_nocase(text_parts[j], part)) {
                    matched = static_cast<int>(j);
                    break;
                }
            if (matched > 0) {
                last_bit = 1u << (matched - 1);
                opt.submask |= last_bit;
            } else if (star_part > 0 && star_part <= 32) {
                const uint32_t bit = last_bit ? last_bit : 1u << (star_part - 1);
                if (!store_value(opt, part, bit)) return OPT_ERR_STORE;
            } else {
                result = OPT_ERR_CMD;
            }
        }
    }
}

std::string opt_join_args(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const size_t blank = a.find(' '), quote = a.find('"');
        // An empty argument becomes a pair of quotes, so that it still yields a token and the
        // parser's index stays in step with args.
        const bool wrap = a.empty() || (blank != std::string::npos && (quote == std::string::npos || blank < quote));
        std::string piece;
        for (size_t k = 0; k < a.size(); ++k) {
            if (a[k] == '"' && k > 0 && a[k - 1] != '\\') piece += '\\';
            piece += a[k];
        }
        if (wrap) piece = "\"" + piece + "\"";
        if (!out.empty()) out += ' ';
        out += piece;
        // What is cut off is not parsed. If the cut takes a closing quote, the last token simply
        // runs to the end of the text.
        if (out.size() >= OPT_JOIN_MAX) {
            out.resize(OPT_JOIN_MAX);
            break;
        }
    }
    return out;
}

int opt_parse_all(std::vector<std::string>& args, const std::string& section, OptionTable& out,
                  const OptionTexts& texts) {
    out = OptionTable{};
    const std::string cmd = cfg_get_expanded(section, "CMD", "", 256);
    const int cmd_result = opt_parse_text(cmd, out, texts, nullptr, false);
    // The joined text is a separate copy, so the parser can erase from args while reading it. This
    // runs even after a CMD error, but CMD's error is the one returned.
    int line_result = opt_parse_text(opt_join_args(args), out, texts, &args, true);
    if (cmd_result != OPT_OK) return cmd_result;
    return line_result == OPT_ERR_CMD ? OPT_ERR_COMMAND : line_result;
}

// The pointer leads into the vector and holds only until the values change.
const OptionValue* opt_first_value(const OptionRecord& option) {
    return option.values.empty() ? nullptr : &option.values.front();
}
size_t opt_value_count(const OptionRecord& option) { return option.values.size(); }
// Removes from the front, so opt_first_value then gives the first value left. A limit above the
// count empties the list.
void opt_free_values(OptionRecord& option, size_t limit) {
    const size_t k = std::min(limit, option.values.size());
    option.values.erase(option.values.begin(), option.values.begin() + static_cast<std::ptrdiff_t>(k));
}
int opt_find_id(const uint16_t* ids, size_t count, uint16_t id) {
    for (size_t i = 0; i < count; ++i)
        if (ids[i] == id) return static_cast<int>(i);
    return -1;
}

}  // namespace porepack
