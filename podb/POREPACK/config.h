// Reader of the configuration file PELLORA.INI.
//
// One file is loaded per run and held whole in memory; lookups never fail (a missing file,
// section or key gives the default) and never write to the file. The text ends at the end of
// the file or at its first NUL or 0xFF byte; files above 65,535 bytes are refused.
#pragma once

#include <string>

namespace porepack {

// Results of cfg_open.
constexpr int CFG_LOADED = 1;
constexpr int CFG_NOT_FOUND = -6;   // no file, or it cannot be opened
constexpr int CFG_NO_MEMORY = -7;
constexpr int CFG_SHORT_READ = -9;
constexpr int CFG_ALREADY_OPEN = -11;

// Values and keys are cut at this many characters.
constexpr size_t CFG_MAX_TEXT = 256;

// Loads QVCONFIG's file, else PELLORA.INI in the program directory (which ends in a
// separator). `found` receives the path used, or "" on every failure.
int cfg_open(const std::string& program_dir, std::string& found);
void cfg_close();
bool cfg_loaded();

// The value of `key` in `section`, cut to `size` characters.
std::string cfg_get(const std::string& section, const std::string& key, const std::string& def,
                    size_t size);
// cfg_get with %VAR% references expanded; the result never exceeds `size` characters.
std::string cfg_get_expanded(const std::string& section, const std::string& key,
                             const std::string& def, size_t size);
// Expansion alone: %% gives %, a set variable replaces its reference, an unset one stays.
std::string cfg_expand(const std::string& text, size_t size);

// Walk of one section's entries as "key=value"; "" when there is no further entry.
std::string cfg_first_entry(const std::string& section, size_t size);
std::string cfg_next_entry(size_t size);

}  // namespace porepack
