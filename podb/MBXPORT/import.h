// The import of the export archive into the new post office: the driver with its checks,
// the undeliverable log beside the import file, and the walk over the archive.
#pragma once

#include <cstdint>
#include <string>

namespace mbx {

// The whole import; returns only on success, otherwise ends the run (codes 1, 2, 5).
void imp_run(const std::string& new_path, const std::string& import_name, uint32_t entry_count, const uint8_t comm[8]);

}  // namespace mbx
