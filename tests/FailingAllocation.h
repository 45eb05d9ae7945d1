// The test program's operator new: a thread's allocations counted from the moment a test arms
// them, one of them failing on demand, for code that must hold together however little memory is
// left. A test program that includes this header links FailingAllocation.cpp.
#pragma once

namespace testmemory {

// Counts this thread's allocations from now on; the one numbered `failing` (from 1) throws
// std::bad_alloc, once, and counting stops there. 0 or less: counted, none fails.
void ArmAllocations(int failing);

// Stops counting and failing on this thread; answers how many allocations were counted.
int DisarmAllocations();

}  // namespace testmemory
