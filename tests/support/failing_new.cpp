#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
enum class Mode { allowAll, failOne, failFrom };
// Atomic: the calls under test allocate on their worker threads too.
std::atomic<Mode> mode{Mode::allowAll};
std::atomic<std::size_t> failingIndex{0};
std::atomic<std::size_t> made{0};
}  // namespace

namespace testsupport {

void failAllocationAt(std::size_t index) {
  mode = Mode::failOne;
  failingIndex = index;
  made = 0;
}

void failAllocationsAfter(std::size_t allowed) {
  mode = Mode::failFrom;
  failingIndex = allowed;
  made = 0;
}

void allowAllocations() {
  mode = Mode::allowAll;
  made = 0;
}

std::size_t allocationsMade() { return made; }

}  // namespace testsupport

void* operator new(std::size_t size) {
  const std::size_t index = made++;
  if ((mode == Mode::failOne && index == failingIndex) || (mode == Mode::failFrom && index >= failingIndex)) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

// The array and non-throwing forms too (std::stable_sort's buffer comes from
// the non-throwing one): a sanitizer runtime supplies its own, which would
// not come through the replacement above and would not match its delete.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
