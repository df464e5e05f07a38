#include "common/error.h"

namespace kh {

std::string errorText(const std::exception_ptr& err) {
  if (!err) return {};
  try {
    std::rethrow_exception(err);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unbekannter Fehler";
  }
}

void rethrowWrapped(const std::string& prefix) {
  auto cur = std::current_exception();
  throw Error(prefix + ": " + errorText(cur), cur);
}

}  // namespace kh
