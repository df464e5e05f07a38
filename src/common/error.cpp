#include "common/error.h"

#include <optional>

#include "common/log.h"

namespace kh {

Error::Error(std::string msg, std::exception_ptr cause)
    : Error(errorKind(cause), std::move(msg), cause) {}

ErrorKind errorKind(const std::exception& e) {
  if (auto* k = dynamic_cast<const Error*>(&e)) return k->kind();
  return ErrorKind::Internal;
}

ErrorKind errorKind(const std::exception_ptr& err) {
  if (!err) return ErrorKind::Internal;
  try {
    std::rethrow_exception(err);
  } catch (const std::exception& e) {
    return errorKind(e);
  } catch (...) {
    // an exception of no standard type is an internal failure
    return ErrorKind::Internal;
  }
}

bool errorIsRaw(const std::exception_ptr& err) {
  std::exception_ptr cur = err;
  while (cur) {
    try {
      std::rethrow_exception(cur);
    } catch (const RawError&) {  // the raw error itself
      return true;
    } catch (const Error& e) {
      cur = e.cause();
    } catch (...) {
      // a cause of no standard type is shown as it is
      return true;
    }
  }
  return false;
}

namespace {

constexpr std::string_view kInternerFehler = "interner Fehler (Einzelheiten im Protokoll)";

// The text of the first raw failure in the chain (nullopt when err itself
// is the raw one, or none is found).
std::optional<std::string> rohTextInnen(const std::exception_ptr& err) {
  std::exception_ptr cur = err;
  while (cur) {
    try {
      std::rethrow_exception(cur);
    } catch (const RawError& e) {
      if (cur == err) return std::nullopt;
      return std::string(e.what());
    } catch (const Error& e) {
      cur = e.cause();
    } catch (const std::exception& e) {
      if (cur == err) return std::nullopt;
      return std::string(e.what());
    } catch (...) {
      // a cause of no standard type carries no text
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The words of ours in front of the first raw cause: each wrapper wrote
// its text, ": " and the text of its cause.
std::string eigenerTeil(const std::exception_ptr& err) {
  auto roh = rohTextInnen(err);
  if (!roh) return {};
  std::string text = errorText(err);
  if (text.size() > roh->size() + 2 && text.compare(text.size() - roh->size(), roh->size(), *roh) == 0 &&
      text.compare(text.size() - roh->size() - 2, 2, ": ") == 0)
    return text.substr(0, text.size() - roh->size() - 2);
  return {};
}

std::string nachTyp(const std::exception& e) {
  if (auto* k = dynamic_cast<const Error*>(&e))
    if (dynamic_cast<const RawError*>(k) == nullptr && !errorIsRaw(k->cause())) return k->what();
  log::line(log::kFehler, e.what());
  return std::string(kInternerFehler);
}

}  // namespace

std::string anzeigeText(const std::exception_ptr& err) {
  if (!err) return {};
  if (!errorIsRaw(err)) return errorText(err);
  log::line(log::kFehler, errorText(err));
  std::string eigen = eigenerTeil(err);
  if (eigen.empty()) return std::string(kInternerFehler);
  return eigen + ": " + std::string(kInternerFehler);
}

std::string anzeigeText(const std::exception& e) {
  // Inside the catch block of e the whole chain of causes is at hand.
  if (auto cur = std::current_exception()) {
    try {
      std::rethrow_exception(cur);
    } catch (const std::exception& c) {
      if (&c == &e) return anzeigeText(cur);
      return nachTyp(e);
    } catch (...) {
      // a cause of no standard type: the outer error's own text
      return nachTyp(e);
    }
  }
  return nachTyp(e);
}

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
