// Live allocations of the whole process, counted by replacing the global operator new and
// delete in the test program (the libraries it loads allocate through the same operators):
// a library unloaded and loaded again must leave the count where it was.
#pragma once

#include <cstddef>

size_t LiveAllocations();
