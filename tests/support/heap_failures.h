#pragma once
// Drives an entry through every heap failure it can meet: for each heap request
// of one call, a call in which just that request fails.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "failing_new.h"
#include "standin.h"

namespace testsupport {

// Calls mexFunction with `inputs` once per heap request until a call completes.
// Each failed call must raise `outOfMemoryIdentifier`, or be the host's own
// failure to create the output (before the module owns anything). Returns the
// number of out-of-memory errors raised.
inline int countOutOfMemoryErrors(const std::vector<const mxArray*>& inputs,
                                  const std::string& outOfMemoryIdentifier) {
  std::vector<mxArray*> plhs(1, nullptr);
  const auto callEntry = [&] {
    mexFunction(1, plhs.data(), static_cast<int>(inputs.size()),
                const_cast<const mxArray**>(inputs.data()));
  };
  // The stand-in's record of created arrays grows on first use; one whole call
  // first keeps that growth out of the requests counted below.
  callEntry();
  mxDestroyArray(plhs[0]);
  plhs[0] = nullptr;

  int outOfMemoryErrors = 0;
  for (std::size_t index = 0;; ++index) {
    SCOPED_TRACE(index);
    failAllocationAt(index);
    bool completed = false;
    try {
      callEntry();
      completed = true;
    } catch (const standin::HostError& error) {
      EXPECT_EQ(error.identifier(), outOfMemoryIdentifier);
      ++outOfMemoryErrors;
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(plhs[0], nullptr);
    }
    allowAllocations();
    if (plhs[0] != nullptr) mxDestroyArray(plhs[0]);
    plhs[0] = nullptr;
    if (completed) return outOfMemoryErrors;
  }
}

}  // namespace testsupport
