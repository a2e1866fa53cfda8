// What a stopped POREPACK run left in a post office directory, told by file name.
//
// The passes write their work files under temporary names and put them in place by rename, so a
// run stopped part way leaves files a later run recognises: either a change in progress, which
// only the next POREPACK run completes, or copies never put in place beside whole files. This
// is all a program that only reads a post office (the post office checker) needs of POREPACK.
//
// Guarantees:
// - pass_stopped_run only looks: it opens files read only and changes nothing;
// - a name is told under `unfinished` exactly when the post office's files disagree with each
//   other until that change is completed; every name under `leftovers` is a copy whose files
//   in place are whole.
#pragma once

#include <string>
#include <vector>

namespace porepack {

struct StoppedRun {
    // The post office is in the middle of a change that pass_recover completes: RENUMBER.JNL
    // (an exchange of two user numbers), or MLANTEMP without ZUNTTEMP (the new directory file
    // is in place, its message store not yet). Until then its files disagree with each other.
    std::vector<std::string> unfinished;
    // Copies never put in place, which pass_recover removes; the files in place are whole.
    std::vector<std::string> leftovers;
};
// `dir` ends in a separator.
StoppedRun pass_stopped_run(const char* dir);

}  // namespace porepack
