#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {
bool failing = false;
std::size_t remaining = 0;
std::size_t made = 0;
}  // namespace

namespace testsupport {

void failAllocationsAfter(std::size_t allowed) {
  failing = true;
  remaining = allowed;
  made = 0;
}

void allowAllocations() {
  failing = false;
  made = 0;
}

std::size_t allocationsMade() { return made; }

}  // namespace testsupport

void* operator new(std::size_t size) {
  if (failing) {
    if (remaining == 0) throw std::bad_alloc();
    --remaining;
  }
  ++made;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
