// Hand-over points between the directory pass and the message store compaction.
#pragma once

#include "porepack_passes.h"

#include <string>

namespace porepack {

// The target directory file's context: the one of the main flow, or the passes' own.
podb::DbContext& target_of(PassRun& run);
// Message store compaction on the locked target directory file; finishes both passes.
void compact_messages(PassRun& run, podb::DbContext& target);
// Closes source and target and puts ZUNTTEMP (and `store_temp`, the new MLANDATA, closed) in
// place; a stop request seen once they are closed deletes them instead.
void finish_directory(PassRun& run, podb::DbContext& target, const char* store_temp);
// A stop request during the directory pass (or the compaction, with the new store's handle
// `store`): closes and deletes ZUNTTEMP (and MLANTEMP) and ends the run with code 2.
[[noreturn]] void abandon_directory(PassRun& run, podb::DbContext& target, podb::WORD store);

}  // namespace porepack

namespace porepack {

// The source store MLANDATA of `dir`, opened (read only) and bound at its first use.
podb::WORD source_store(const char* dir);
void close_source_store();

namespace detail {
char type_letter(podb::WORD flags);
std::string user_file_name(podb::DWORD number);  // "USR" and five characters
std::string entry_name(podb::DbContext& dir, podb::DWORD entry);  // the name record
}  // namespace detail

}  // namespace porepack
