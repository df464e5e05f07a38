#pragma once
// The one error type of the system: a German message, optionally wrapping a
// cause. A caller adding context rethrows with its own text in front,
// separated by ": " (see wrap()).
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace kh {

class Error : public std::runtime_error {
 public:
  explicit Error(std::string msg) : std::runtime_error(std::move(msg)) {}
  Error(std::string msg, std::exception_ptr cause)
      : std::runtime_error(std::move(msg)), cause_(std::move(cause)) {}
  // The wrapped cause, if any, so that callers can still recognise it.
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// Returns true when err or any cause it wraps is of type E.
template <class E>
bool errorIs(const std::exception_ptr& err) {
  std::exception_ptr cur = err;
  while (cur) {
    try {
      std::rethrow_exception(cur);
    } catch (const E&) {
      return true;
    } catch (const Error& e) {
      cur = e.cause();
    } catch (...) {
      return false;
    }
  }
  return false;
}

// Message of the currently handled exception (inside a catch block) or of
// the given exception pointer.
std::string errorText(const std::exception_ptr& err);

// Throws Error(prefix + ": " + message of the current exception) with the
// current exception attached as cause. Only valid inside a catch block.
[[noreturn]] void rethrowWrapped(const std::string& prefix);

}  // namespace kh
