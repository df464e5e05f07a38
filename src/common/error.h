#pragma once
// The one error type of the system: a German message of a kind, optionally
// wrapping a cause. A caller adding context rethrows with its own text in
// front, separated by ": " (see rethrowWrapped()); the wrapped error keeps
// the kind of its cause, so that "not found" stays "not found" however many
// callers add their words.
//
// The kinds tell a caller what to do without knowing every subclass:
//   NotFound   the record asked for does not exist (db::NoRows sits here)
//   Invalid    the input cannot be taken as it is; the user corrects it
//   Refused    the user may not do this
//   Conflict   a lock or a state changed meanwhile stands in the way
//   Internal   everything else: the system failed (database, files, peers)
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kh {

enum class ErrorKind { Internal, NotFound, Invalid, Refused, Conflict };

class Error : public std::runtime_error {
 public:
  // An internal failure.
  explicit Error(std::string msg) : Error(ErrorKind::Internal, std::move(msg)) {}
  // A failure with its cause: of the cause's kind when the cause is an Error.
  Error(std::string msg, std::exception_ptr cause);
  Error(ErrorKind kind, std::string msg, std::exception_ptr cause = nullptr)
      : std::runtime_error(std::move(msg)), kind_(kind), cause_(std::move(cause)) {}
  ErrorKind kind() const { return kind_; }
  // The wrapped cause, if any, so that callers can still recognise it.
  const std::exception_ptr& cause() const { return cause_; }

 private:
  ErrorKind kind_;
  std::exception_ptr cause_;
};

// The kinds as types, so that a caller can catch exactly one of them; the
// subclasses that callers tell apart derive from these.
class NotFound : public Error {
 public:
  explicit NotFound(std::string msg, std::exception_ptr cause = nullptr)
      : Error(ErrorKind::NotFound, std::move(msg), std::move(cause)) {}
};
class Invalid : public Error {
 public:
  explicit Invalid(std::string msg, std::exception_ptr cause = nullptr)
      : Error(ErrorKind::Invalid, std::move(msg), std::move(cause)) {}
};
class Refused : public Error {
 public:
  explicit Refused(std::string msg, std::exception_ptr cause = nullptr)
      : Error(ErrorKind::Refused, std::move(msg), std::move(cause)) {}
};
class Conflict : public Error {
 public:
  explicit Conflict(std::string msg, std::exception_ptr cause = nullptr)
      : Error(ErrorKind::Conflict, std::move(msg), std::move(cause)) {}
};

// Another run holds the work this run would do (its lease in the database
// every server shares): nothing was done. Whoever runs jobs tells it as a
// skip, not as a failure: the other run does the work.
class LaeuftBereits : public Conflict {
 public:
  using Conflict::Conflict;
};

// A failure whose message is an engine's or a library's own text (the
// database's, for one): written to the log, never shown to a user as it
// stands. Of kind Internal.
class RawError : public Error {
 public:
  using Error::Error;
};

// Marks a failure of the engine whose message is nonetheless ours, written
// for the user (a value a unique key holds already): it stays of its type
// for the code that catches that type, and is shown as it stands rather
// than as an internal error.
class Zeigbar {
 public:
  virtual ~Zeigbar() = default;
};

// The one answer to a full disk, whatever ran full (the database file, the
// uploads folder, the database server's data folder).
inline constexpr const char* kSpeicherVollText =
    "Der Speicherplatz des Servers ist voll – nichts wurde gespeichert. Bitte den Administrator verständigen.";

// A write that failed for want of space (SQLite's SQLITE_FULL, MariaDB's
// disk-full errors, ENOSPC and EDQUOT): our own message, shown as it is;
// the words of the engine or the system are kept for the log. Of kind
// Internal.
class SpeicherVoll : public Error {
 public:
  explicit SpeicherVoll(std::string detail) : Error(kSpeicherVollText), detail_(std::move(detail)) {}
  // A write into the temporary folder whose disk is full: the message says
  // so (kTempOrdnerVollText after the one answer), since the database and
  // the uploads may well have room.
  SpeicherVoll(std::string detail, bool tempOrdner)
      : Error(tempOrdner ? std::string(kSpeicherVollText) + " " + kTempOrdnerVollText : std::string(kSpeicherVollText)),
        detail_(std::move(detail)),
        tempOrdner_(tempOrdner) {}
  const std::string& detail() const { return detail_; }
  bool tempOrdner() const { return tempOrdner_; }

  static constexpr const char* kTempOrdnerVollText = "(Voll ist der Ordner für temporäre Dateien des Servers.)";

 private:
  std::string detail_;
  bool tempOrdner_ = false;
};

// The one answer to a database that cannot be reached (its server gone,
// the connection lost): nothing of the request was saved.
inline constexpr const char* kDatenbankWegText =
    "Die Datenbank ist nicht erreichbar – nichts wurde gespeichert. Bitte in einigen Minuten erneut versuchen oder "
    "den Administrator verständigen.";

// Marks a failure because the database could not be reached (MariaDB's
// client errors of a connection that failed or was lost), so that the
// layers above tell it from a fault of the request.
class DatenbankWeg {
 public:
  virtual ~DatenbankWeg() = default;
};

// Whether err or a cause it wraps is a DatenbankWeg.
bool datenbankWeg(const std::exception_ptr& err);

// The one answer to a database that is busy: a statement waited for rows or
// the file another connection held, past its time, or was chosen to give
// way in a deadlock; its work was not stored and may be tried again.
inline constexpr const char* kDatenbankBelegtText =
    "Die Datenbank ist gerade belegt – nichts wurde gespeichert. Bitte in einigen Sekunden erneut versuchen.";

// Marks a failure because the database was busy (MariaDB's lock wait
// timeout and deadlock, SQLite's locked file), so that the layers above
// answer it as such rather than as a fault.
class DatenbankBelegt {
 public:
  virtual ~DatenbankBelegt() = default;
};

// Whether err or a cause it wraps is a DatenbankBelegt.
bool datenbankBelegt(const std::exception_ptr& err);

// A kept file that no longer matches the checksum recorded when it was
// issued (an issued PDF): it is neither served nor made again, since a new
// rendering would not be the document issued. The message names the
// document; Pfad is the stored path below the uploads folder, Sha256 the
// checksum recorded, so that the answer can say which copy to restore from
// a backup. Of kind Internal.
class DateiBeschaedigt : public Error {
 public:
  DateiBeschaedigt(std::string was, std::string pfad, std::string sha256)
      : Error(was + " ist beschädigt: die gespeicherte Datei stimmt nicht mehr mit der bei der Ausstellung "
                    "vermerkten Prüfsumme überein und wird nicht ausgegeben."),
        Was(std::move(was)),
        Pfad(std::move(pfad)),
        Sha256(std::move(sha256)) {}
  std::string Was, Pfad, Sha256;
};

// Whether the text is one a full disk gives: SQLite's "database or disk
// is full", the system's texts of ENOSPC and EDQUOT, MariaDB's errors 1021
// (disk full) and 1114 (table full) and its "errno 28" forms.
bool speicherVollText(std::string_view text);
// Whether err or a cause it wraps is a SpeicherVoll, or has a message of
// speicherVollText.
bool speicherVoll(const std::exception_ptr& err);
// The user's text of a full disk for err: kSpeicherVollText, with the
// temporary folder named when it is what ran full.
std::string speicherVollMeldung(const std::exception_ptr& err);

// The text of err for the log, with the engine's or the system's words of a
// SpeicherVoll in the chain.
std::string speicherVollProtokoll(const std::exception_ptr& err);

// The kind of an exception: an Error's own, Internal for anything else.
ErrorKind errorKind(const std::exception_ptr& err);
ErrorKind errorKind(const std::exception& e);

// Returns true when err or any cause it wraps is of type E.
template <class E>
bool errorIs(const std::exception_ptr& err) {
  std::exception_ptr cur = err;
  while (cur) {
    try {
      std::rethrow_exception(cur);
    } catch (const E&) {  // the type asked for
      return true;
    } catch (const Error& e) {
      cur = e.cause();
    } catch (...) {  // a cause of no standard type is not of the type asked for
      return false;
    }
  }
  return false;
}

// Message of the currently handled exception (inside a catch block) or of
// the given exception pointer.
std::string errorText(const std::exception_ptr& err);

// Whether err or a cause it wraps is a raw failure: a RawError, or an
// exception that is no kh::Error at all (a library's or the standard
// library's). A full disk (speicherVoll) counts as one: callers pass it on
// to the one answer that says it and keeps the input.
bool errorIsRaw(const std::exception_ptr& err);

// The message of a failure as a user may read it: a full disk and a
// database that cannot be reached in their one way each. Our own German
// texts come whole. A raw failure is written to the log ("[FEHLER] " and the
// whole message) and shown by the words our callers put in front of it
// ("Lagerzeile konnte nicht angelegt werden"), or as "interner Fehler
// (Einzelheiten im Protokoll)" when there are none.
std::string anzeigeText(const std::exception_ptr& err);
std::string anzeigeText(const std::exception& e);

// A message that names what failed before its reason ("Buchen
// fehlgeschlagen: " and the reason): a reason that itself begins by naming
// a failure ("Buchung fehlgeschlagen: …") gives only what follows that,
// so that no message says twice that something failed.
std::string fehlgeschlagenMit(const std::string& vorsatz, const std::string& grund);

// Throws Error(prefix + ": " + message of the current exception) with the
// current exception attached as cause, of the cause's kind. Only valid
// inside a catch block.
[[noreturn]] void rethrowWrapped(const std::string& prefix);

}  // namespace kh
