#pragma once
// The interpreter's per-thread state. Each thread that interprets content
// has one; a new interpretation context resets it.
namespace sarnitex::maldrin_interpret {

struct InterpreterThreadState {
  // A colour could not be computed and was painted in a fallback colour.
  bool fallback_color = false;
};

inline InterpreterThreadState& interpreter_thread_state() {
  static thread_local InterpreterThreadState state;
  return state;
}

}  // namespace sarnitex::maldrin_interpret
