// The one setting MBXPORT shares with POREPACK: the database library's default key record
// ("Default Key" in section "Common Parameters" of PELLORA.INI), so that a post office made
// here opens under the key POREPACK uses. PELLORA.INI is the file QVCONFIG names, else the
// one in the program's directory.
#pragma once

#include <string>

namespace mbx {

// The value of a key, "" when the file, the section or the key is missing.
std::string setting(const std::string& section, const std::string& key);
// Applies the default key setting; false when it is set but malformed.
bool default_key_apply();

}  // namespace mbx
