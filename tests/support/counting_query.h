#pragma once
// An interrupt query for the tests: answers true on its `stopAt`-th question
// (from 1), for either kernel's InterruptQuery {requested, state}.

namespace testsupport {

struct CountingQuery {
  int asked = 0;
  int stopAt;
  static bool requested(void* state) {
    CountingQuery& self = *static_cast<CountingQuery*>(state);
    return ++self.asked >= self.stopAt;
  }
};

}  // namespace testsupport
