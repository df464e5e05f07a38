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
  // A full disk goes the way of the raw failures, to the one answer of the
  // web core, which says it in its own words and keeps the user's input.
  if (speicherVoll(err)) return true;
  std::exception_ptr cur = err;
  while (cur) {
    try {
      std::rethrow_exception(cur);
    } catch (const Zeigbar&) {  // our own words, although of a raw type
      return false;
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
    } catch (const Zeigbar&) {  // our own words: no raw text below
      return std::nullopt;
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
  if (auto* v = dynamic_cast<const SpeicherVoll*>(&e)) {
    log::line(log::kFehler, std::string(e.what()) + " (" + v->detail() + ")");
    return kSpeicherVollText;
  }
  if (speicherVollText(e.what())) {
    log::line(log::kFehler, e.what());
    return kSpeicherVollText;
  }
  if (dynamic_cast<const Zeigbar*>(&e)) return e.what();
  if (auto* k = dynamic_cast<const Error*>(&e))
    if (dynamic_cast<const RawError*>(k) == nullptr && !errorIsRaw(k->cause())) return k->what();
  log::line(log::kFehler, e.what());
  return std::string(kInternerFehler);
}

}  // namespace

bool speicherVollText(std::string_view t) {
  for (std::string_view m : {"database or disk is full", "No space left on device", "Disk quota exceeded",
                             "Fehler 1021 (", "Fehler 1114 (", "Errcode: 28", "errno: 28", "error 28 from", "Disk full"})
    if (t.find(m) != std::string_view::npos) return true;
  return false;
}

bool datenbankWeg(const std::exception_ptr& err) { return errorIs<DatenbankWeg>(err); }

bool datenbankBelegt(const std::exception_ptr& err) { return errorIs<DatenbankBelegt>(err); }

bool speicherVoll(const std::exception_ptr& err) {
  std::exception_ptr cur = err;
  while (cur) {
    try {
      std::rethrow_exception(cur);
    } catch (const SpeicherVoll&) {
      // the answer asked for: a full disk
      return true;
    } catch (const Error& e) {
      if (speicherVollText(e.what())) return true;
      cur = e.cause();
    } catch (const std::exception& e) {
      // a cause of a library tells it by its text alone
      return speicherVollText(e.what());
    } catch (...) {
      // a cause of no standard type tells nothing of the disk
      return false;
    }
  }
  return false;
}

std::string speicherVollMeldung(const std::exception_ptr& err) {
  for (std::exception_ptr cur = err; cur;) {
    try {
      std::rethrow_exception(cur);
    } catch (const SpeicherVoll& e) {
      return e.what();
    } catch (const Error& e) {
      cur = e.cause();
    } catch (...) {
      // no SpeicherVoll in the chain: the one answer
      break;
    }
  }
  return kSpeicherVollText;
}

std::string speicherVollProtokoll(const std::exception_ptr& err) {
  std::string text = errorText(err);
  std::exception_ptr cur = err;
  while (cur) {
    try {
      std::rethrow_exception(cur);
    } catch (const SpeicherVoll& e) {
      return text + " (" + e.detail() + ")";
    } catch (const Error& e) {
      cur = e.cause();
    } catch (...) {
      // no SpeicherVoll in the chain: the texts say it
      break;
    }
  }
  return text;
}

namespace {

// The text shown without the words of a query that gave no row (those of
// db::NoRows, kept for the log): what was not found is said by our own words
// before them ("Kunde nicht gefunden").
std::string ohneKeineZeile(std::string t) {
  constexpr std::string_view k = "SQL: die Abfrage ergab keine Zeile";
  for (size_t p; (p = t.find(k)) != std::string::npos;) {
    size_t von = p, bis = p + k.size();
    while (von > 0 && (t[von - 1] == ' ' || t[von - 1] == ':')) --von;
    t.erase(von, bis - von);
  }
  return t.empty() ? std::string("Der Datensatz wurde nicht gefunden.") : t;
}

std::string anzeigeTextRoh(const std::exception_ptr& err);

}  // namespace

std::string anzeigeText(const std::exception_ptr& err) {
  if (!err) return {};
  return ohneKeineZeile(anzeigeTextRoh(err));
}

namespace {

std::string anzeigeTextRoh(const std::exception_ptr& err) {
  // A full disk is said in one way, whatever the words of the writer that met it.
  if (speicherVoll(err)) {
    log::line(log::kFehler, speicherVollProtokoll(err));
    return speicherVollMeldung(err);
  }
  // So is a database that cannot be reached.
  if (datenbankWeg(err)) {
    log::line(log::kFehler, errorText(err));
    return kDatenbankWegText;
  }
  // And one that was busy: no fault of the system, to be tried again.
  if (datenbankBelegt(err)) {
    log::line(log::kWarnung, errorText(err));
    return kDatenbankBelegtText;
  }
  if (!errorIsRaw(err)) return errorText(err);
  log::line(log::kFehler, errorText(err));
  std::string eigen = eigenerTeil(err);
  if (eigen.empty()) return std::string(kInternerFehler);
  return eigen + ": " + std::string(kInternerFehler);
}

}  // namespace

std::string anzeigeText(const std::exception& e) {
  // Inside the catch block of e the whole chain of causes is at hand.
  if (auto cur = std::current_exception()) {
    try {
      std::rethrow_exception(cur);
    } catch (const std::exception& c) {
      if (&c == &e) return anzeigeText(cur);
      return ohneKeineZeile(nachTyp(e));
    } catch (...) {
      // a cause of no standard type: the outer error's own text
      return ohneKeineZeile(nachTyp(e));
    }
  }
  return ohneKeineZeile(nachTyp(e));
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

std::string fehlgeschlagenMit(const std::string& vorsatz, const std::string& grund) {
  static constexpr std::string_view kMarke = " fehlgeschlagen: ";
  std::string_view rest = grund;
  // Leads one after the other, each a few words before its colon.
  for (size_t p; (p = rest.find(kMarke)) != std::string_view::npos && p <= 60 &&
                 rest.substr(0, p).find(':') == std::string_view::npos;)
    rest.remove_prefix(p + kMarke.size());
  return vorsatz + std::string(rest);
}

void rethrowWrapped(const std::string& prefix) {
  auto cur = std::current_exception();
  throw Error(prefix + ": " + errorText(cur), cur);
}

}  // namespace kh
