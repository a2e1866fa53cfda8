// Little-endian byte access for the on-disk records. Every record of the post office files is
// read and written through these, never by casting a buffer to a struct.
#pragma once

#include "bytes/le.h"

namespace podb {
namespace le = ::le;
}  // namespace podb
