#pragma once
// The hooks that every kernel and solver takes from its caller, under one
// thread rule: a hook is only ever called from the thread that called the
// kernel or solver, so that a host may stand behind it with its own state
// (Octave's interrupt flag, a console that is not thread-safe). Work on other
// threads reaches the caller through state that the calling thread reads.
// Only the interrupt query stops a call: progress and report sinks receive,
// and answer nothing.

namespace hooks {

// Asked by every long loop, at bounded intervals, whether to stop: true ends
// the call by throwing the kernel's or solver's Interrupted. No function (the
// default) means never.
struct InterruptQuery {
  bool (*requested)(void* state) = nullptr;
  void* state = nullptr;
  bool operator()() const { return requested != nullptr && requested(state); }
};

}  // namespace hooks
