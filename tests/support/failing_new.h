#pragma once
// Heap failure injection for the out-of-memory paths. Linking failing_new.cpp
// into a test executable replaces the global operator new for that executable.
#include <cstddef>

namespace testsupport {

// Makes the allocation with this index (0 = the next one) throw std::bad_alloc;
// every other allocation succeeds, so the code that reports the failure can
// still allocate.
void failAllocationAt(std::size_t index);

// Lets `allowed` more allocations succeed, then fails every one after them with
// std::bad_alloc until allowAllocations() is called.
void failAllocationsAfter(std::size_t allowed);
void allowAllocations();

// The number of allocations made since the last call of any function above.
std::size_t allocationsMade();

}  // namespace testsupport
