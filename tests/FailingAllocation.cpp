// The test program's operator new: a thread's allocations counted, one of them failing on demand.
#include "tests/FailingAllocation.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
thread_local bool armed = false;
thread_local int failingAllocation = 0;
thread_local int allocations = 0;
}  // namespace

namespace testmemory {

void ArmAllocations(int failing) {
  failingAllocation = failing;
  allocations = 0;
  armed = true;
}

int DisarmAllocations() {
  armed = false;
  return allocations;
}

}  // namespace testmemory

void* operator new(std::size_t size) {
  if (armed && ++allocations == failingAllocation) {
    armed = false;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
// The replacement pair allocates with malloc, so free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
#pragma GCC diagnostic pop
