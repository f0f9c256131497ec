// What a fill costs besides time: the heap allocations it makes and the
// stack it uses. Measured, for each source, in this process.
#pragma once

#include "sources.h"

#include <cstddef>

namespace bench {

// Heap allocations (malloc, calloc, realloc, aligned allocations, operator
// new) made by one call of fill(b, n) on the calling thread.
unsigned long allocations_in_call(Fill fill, unsigned char *b, std::size_t n);

// The bytes of stack one call of fill(b, n) uses below its caller's frame
// (to within 64 bytes), measured on a thread of its own after a first call
// has done any one-time work: the stack is painted, the call made, and the
// lowest byte it changed found.
std::size_t stack_of_call(Fill fill, std::size_t n);

} // namespace bench
