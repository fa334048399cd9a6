#pragma once
// Heap failure injection for the out-of-memory paths. Linking failing_new.cpp
// into a test executable replaces the global operator new for that executable.
#include <cstddef>

namespace testsupport {

// Lets `allowed` more allocations succeed, then fails every one after them with
// std::bad_alloc until allowAllocations() is called.
void failAllocationsAfter(std::size_t allowed);
void allowAllocations();

// The number of allocations made since the last call of either function above.
std::size_t allocationsMade();

}  // namespace testsupport
