/*
 * Fills an empty database with sample data and puts a sample logo and sample files into the upload
 * folder. Resources are looked for beside the program first and then among the data built into it.
 * ImportDump checks the whole dump before it writes, then runs the statements and belegeBuchen in
 * one transaction, so a failure in either leaves nothing behind. InstallLogo and InstallDateien
 * work outside that transaction and do nothing when no upload folder is given. InstallLogo updates
 * existing rows of betriebe, so it has an effect only once such rows are there.
 */
#include "demo/demo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "betriebe/belege/belege.h"
#include "common/embed.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "schema/migrate.h"
#include "uploadpath/uploadpath.h"
#include "finance/ausgang_offen.h"

KH_EMBEDDED_DECLARE(demo_sqlite)
KH_EMBEDDED_DECLARE(demo_mariadb)
KH_EMBEDDED_DECLARE(demo_logo)

namespace kh::demo {
namespace fs = std::filesystem;

namespace {

const char* const kSkipHinweis = "Es existieren bereits Kunden oder Belege - Demo-Daten werden nicht erneut importiert.";

// The names must match those that ImportDump and InstallLogo ask for. An unknown name gives
// nullopt, which ladeDemoDatei turns into NotFound.
std::optional<std::string_view> eingebettet(const std::string& name) {
  if (name == "demo-sqlite.sql") return KH_EMBEDDED(demo_sqlite);
  if (name == "demo-mariadb.sql") return KH_EMBEDDED(demo_mariadb);
  if (name == "muster-handwerk-logo.png") return KH_EMBEDDED(demo_logo);
  return std::nullopt;
}

// Missing, irregular and unreadable files all give nullopt, so that a caller can try the next
// place. An empty file is a success with empty text: copying nothing sets a failure flag on ss,
// not the bad state of in that is tested here.
std::optional<std::string> lesen(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// Writes a new file (rw-r--r--); with ersetzen an existing one is replaced.
void schreiben(const fs::path& p, std::string_view inhalt, bool ersetzen) {
  // O_EXCL lets open fail if the file already exists, so without ersetzen nothing is overwritten
  // even if it appeared just after the caller looked.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (ersetzen ? O_TRUNC : O_EXCL);
  int fd = ::open(p.c_str(), flags, 0644);
  if (fd < 0) throw Error("open " + p.string() + ": " + std::strerror(errno));
  size_t done = 0;
  // write may take fewer bytes than offered; done moves on by what was taken and the loop offers
  // the rest.
  while (done < inhalt.size()) {
    ssize_t n = ::write(fd, inhalt.data() + done, inhalt.size() - done);
    // A signal came before a byte was written, so the same call is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the cause is saved before it.
      int err = errno;
      ::close(fd);
      throw Error("write " + p.string() + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (::close(fd) != 0) throw Error("close " + p.string() + ": " + std::strerror(errno));
}

void ordnerAnlegen(const fs::path& p) {
  std::error_code ec;
  // A folder that already exists is not an error.
  fs::create_directories(p, ec);
  if (ec) throw Error("mkdir " + p.string() + ": " + ec.message());
}

// A placeholder cannot stand for a table name, so it goes into the text unescaped; the callers
// here pass fixed names.
int64_t zaehlen(const db::DB& db, const std::string& tabelle) {
  return db.queryRow("SELECT COUNT(*) FROM `" + tabelle + "`").get<int64_t>(0);
}

// The first folder "dateien" beside the program, if any.
std::optional<fs::path> demoDateienOrdner(const fs::path& programm) {
  for (const auto& p : demoSuchpfade("dateien", programm)) {
    // An error during the test counts as "not a folder", and the search goes on.
    std::error_code ec;
    if (fs::is_directory(p, ec)) return p;
  }
  return std::nullopt;
}

// Visits the files below dir in lexical order, depth first; rel is the
// "/"-separated path below the sample folder. Links to folders are not
// followed.
void durchlaufen(const fs::path& dir, const std::string& rel,
                 const std::function<void(const fs::path&, const std::string&)>& datei) {
  // A directory iterator has no defined order, so the entries are collected first and sorted
  // below.
  std::vector<fs::directory_entry> eintraege;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) eintraege.push_back(*it);
  // A failed open and a failed step both end the loop above with ec set, so this one test covers
  // both.
  if (ec) throw Error(dir.string() + ": " + ec.message());
  std::sort(eintraege.begin(), eintraege.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : eintraege) {
    std::string name = e.path().filename().string();
    // At the top rel is empty and the name stands alone: "uploads", then "uploads/x" one level
    // down.
    std::string r = rel.empty() ? name : rel + "/" + name;
    // is_directory follows links, so both tests together single out a link to a folder. Following
    // it could lead back to a parent and never end.
    if (e.is_symlink(ec) && e.is_directory(ec)) continue;
    if (e.is_directory(ec)) {
      durchlaufen(e.path(), r, datei);
    } else {
      datei(e.path(), r);
    }
  }
}

// The sample's documents posted the way the pages post them, on the
// import's transaction: every finalised invoice gets its receivable,
// revenue and VAT postings as finalisation books them, and every payment
// of the sample is entered as the payment form enters it (with its posting
// against the receivable and the document's paid amount and status). A
// dump that wrote bookings of its own would fall out of step with the
// program: open items against the receivable account, the VAT return
// against the VAT accounts.
void belegeBuchen(const db::DB& db, db::Tx& tx) {
  // The bookings run under the active user with the lowest id, or under 0 if there is no active
  // user.
  const auto benutzer = tx.queryRow("SELECT COALESCE(MIN(`id`), 0) FROM `users` WHERE `is_active` = 1");
  const int64_t user = benutzer.get<int64_t>(0);
  // Bound to tx, the repository works on the dump's rows before they are committed, and its
  // bookings are rolled back with them.
  const betriebe::DocumentRepository docs = betriebe::NeuesDocumentRepository(db).mitTx(tx);
  // NULL and empty booking ids both mean "not booked yet"; invoices already carrying ids are left
  // alone.
  for (const auto& r : tx.query("SELECT `id`, `document_number` FROM `documents` WHERE `document_type` = 'invoice' "
                                "AND `is_locked` = 1 AND COALESCE(`main_db_booking_ids`, '') = '' ORDER BY `id`")) {
    const betriebe::BookingResult b = docs.bookReceivable(r.get<int64_t>(0), user);
    // An invoice that could not be posted stops the whole import; the note, if there is one, gives
    // the reason.
    if (!b.Posted)
      throw Error("Rechnung " + r.get<std::string>(1) + " wurde nicht gebucht" + (b.Note.empty() ? "" : ": " + b.Note));
  }
  // Keeps a copy of each payment, because its row is deleted before it is entered again.
  struct zahlung {
    int64_t id = 0, beleg = 0, konto = 0;
    std::string datum, methode, referenz;
    double betrag = 0;
  };
  // The query is read to its end before the first change. The loop below deletes from and writes
  // to the same table and must not meet payments it has just entered.
  std::vector<zahlung> zahlungen;
  // The bank account comes from the business that owns the document, with 0 if none is set. The
  // date is cut to ten characters, so "2000-01-31 00:00:00" becomes "2000-01-31".
  for (const auto& r : tx.query(
           "SELECT p.`id`, p.`document_id`, COALESCE(b.`main_db_bank_chart_account_id`, 0), p.`payment_date`, "
           "COALESCE(p.`method`, ''), COALESCE(p.`reference`, ''), p.`amount` FROM `payments` p JOIN `documents` d "
           "ON d.`id` = p.`document_id` JOIN `betriebe` b ON b.`id` = d.`betrieb_id` WHERE p.`main_db_source_id` IS "
           "NULL ORDER BY p.`id`"))
    zahlungen.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<int64_t>(2), r.at(3).asString().substr(0, 10),
                         r.get<std::string>(4), r.get<std::string>(5), r.get<double>(6)});
  for (const auto& z : zahlungen) {
    // Tested before the row is deleted. The exception leaves the import without a commit, so
    // payments handled earlier in the loop are undone too.
    if (z.konto <= 0) throw Error("Zahlung " + std::to_string(z.id) + ": der Betrieb hat kein Bank-Sachkonto");
    // The dump names the payment; the payment door writes it anew with
    // everything that belongs to it.
    tx.exec("DELETE FROM `payments` WHERE `id` = ?", {z.id});
    finance::AusgangOffenVormerken(tx, z.beleg);
    betriebe::PaymentMeta m;
    m.Method = z.methode;
    m.Reference = z.referenz;
    docs.RecordPaymentTx(tx, z.beleg, z.datum, z.betrag, z.konto, user, m);
  }
}

}  // namespace

// On Linux this link names the running program, whatever the working directory is. If it cannot be
// read, the empty path makes demoSuchpfade return no places, and the built-in data is used.
fs::path programmOrdner() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// The order is the precedence: for /opt/kh the file in /opt/kh/deploy/demo wins over the one in
// /opt/kh/demo. An empty programm gives no places, since the paths would otherwise depend on the
// working directory.
std::vector<fs::path> demoSuchpfade(const std::string& name, const fs::path& programm) {
  if (programm.empty()) return {};
  return {(programm / "deploy" / "demo" / name).lexically_normal(), (programm / "demo" / name).lexically_normal()};
}

// A file on disk takes precedence over the built-in one, so sample data can be replaced without a
// new build. pfad records which source was used.
DemoDatei ladeDemoDatei(const std::string& name, const fs::path& programm) {
  auto pfade = demoSuchpfade(name, programm);
  for (const auto& p : pfade)
    if (auto inhalt = lesen(p)) return {std::move(*inhalt), p.string()};
  // The prefix marks a source that is not a path on disk.
  if (auto e = eingebettet(name)) return {std::string(*e), "eingebettet:" + name};
  std::vector<std::string> liste;
  for (const auto& p : pfade) liste.push_back(p.string());
  throw NotFound("Demo-Datei " + quote(name) + " wurde nicht gefunden. Sie gehört in den Ordner " + quote("deploy/demo") +
              " neben das Programm. Gesucht wurde in:\n  " + join(liste, "\n  "));
}

// Removes blank and comment lines ahead of the statement, so that parseDemoDML sees its first
// word: "-- Kunden\n\nINSERT ...;" gives "INSERT ...". Comments further inside stay.
std::string ohneKommentarzeilen(std::string_view s) {
  for (;;) {
    size_t i = s.find_first_not_of(" \t\r\n");
    // With nothing but white space left, substr would throw on npos, hence the separate case.
    s = i == std::string_view::npos ? std::string_view() : s.substr(i);
    if (!startsWith(s, "--")) break;
    size_t nl = s.find('\n');
    // A comment without a line end reaches to the end of the text, so nothing remains.
    s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
  }
  std::string out = trim(s);
  // One closing semicolon goes; the second trim takes a blank that stood before it.
  if (!out.empty() && out.back() == ';') out.pop_back();
  return trim(out);
}

// Checks every statement before returning, so a forbidden one near the end stops the import before
// the first is run.
std::vector<std::string> parseDemoDML(std::string_view text) {
  std::vector<std::string> out;
  auto stuecke = schema::SplitStatements(text);
  for (size_t i = 0; i < stuecke.size(); ++i) {
    std::string stmt = ohneKommentarzeilen(stuecke[i]);
    // Skipped pieces still count in the number of the error message, which is the position among
    // the split pieces.
    if (stmt.empty()) continue;
    std::string gross = toUpper(stmt);
    // The blank after the word is part of the test, so a longer word that merely begins with
    // INSERT or UPDATE does not pass.
    if (!startsWith(gross, "INSERT ") && !startsWith(gross, "UPDATE ")) {
      std::string kurz = stmt;
      // More than 60 bytes also means that kurz[60], the first byte examined, exists.
      if (kurz.size() > 60) {
        // Cut at a character boundary, so that the message stays valid text.
        size_t n = 60;
        while (n > 0 && (static_cast<unsigned char>(kurz[n]) & 0xC0) == 0x80) --n;
        // Continuation bytes in UTF-8 have the form 10xxxxxx. If byte 60 is the second byte of an
        // "ä", n drops to 59 and the letter is left out whole.
        kurz = kurz.substr(0, n) + " …";
      }
      throw Error("Anweisung " + std::to_string(i + 1) + " ist nicht erlaubt (nur INSERT/UPDATE): " + kurz);
    }
    out.push_back(std::move(stmt));
  }
  if (out.empty()) throw Error("Dump enthält keine DML-Anweisungen");
  return out;
}

// The order of steps matters: count, choose and check the dump, open the transaction, run the
// statements, book, commit. Errors up to the commit are thrown with the failing step named.
ImportErgebnis ImportDump(const db::DB& db, const std::string& driver, const fs::path& programm) {
  if (!db) throw Error("Datenbank fehlt");
  int64_t kunden = 0, belege = 0;
  try {
    kunden = zaehlen(db, "customers");
  } catch (const std::exception&) {
    rethrowWrapped("Demo-Vorprüfung customers fehlgeschlagen");
  }
  try {
    belege = zaehlen(db, "documents");
  } catch (const std::exception&) {
    rethrowWrapped("Demo-Vorprüfung documents fehlgeschlagen");
  }
  ImportErgebnis r;
  // One row in either table is enough to skip, so a repeated call changes nothing. This is
  // reported as a result, not as an error, and comes before the driver name is looked at.
  if (kunden > 0 || belege > 0) {
    r.uebersprungen = true;
    r.hinweis = kSkipHinweis;
    return r;
  }

  // The name is compared without regard to case or outer blanks; "mysql" and "mariadb" share one
  // dump.
  std::string d = toLower(trim(driver));
  std::string name;
  if (d == "sqlite") name = "demo-sqlite.sql";
  else if (d == "mariadb" || d == "mysql") name = "demo-mariadb.sql";
  else throw Error("unbekannter Datenbanktreiber " + quote(driver));

  // Loaded and parsed before the transaction begins, so an unusable dump fails without touching
  // the database.
  DemoDatei dump = ladeDemoDatei(name, programm);
  std::vector<std::string> stmts;
  try {
    stmts = parseDemoDML(dump.inhalt);
  } catch (const std::exception&) {
    rethrowWrapped("Demo-Dump " + quote(name) + " ist ungültig");
  }

  // The optional lets the transaction be opened inside the try block and still live until the
  // function ends.
  std::optional<db::Tx> tx;
  try {
    tx.emplace(db.begin());
  } catch (const std::exception&) {
    rethrowWrapped("Demo-Transaktion konnte nicht gestartet werden");
  }
  // Leaving without commit rolls the transaction back with the session.
  const size_t n = stmts.size();
  for (size_t i = 0; i < n; ++i) {
    try {
      tx->exec(stmts[i]);
    } catch (const std::exception&) {
      rethrowWrapped("Demo-DML " + std::to_string(i + 1) + "/" + std::to_string(n) + " fehlgeschlagen");
    }
  }
  try {
    // Runs after the last statement, because it reads the invoices and payments the dump has just
    // inserted, and before the commit, so that sample documents are not stored without their
    // bookings.
    belegeBuchen(db, *tx);
  } catch (const std::exception&) {
    rethrowWrapped("Demo-Belege konnten nicht gebucht werden");
  }
  try {
    tx->commit();
  } catch (const std::exception&) {
    rethrowWrapped("Demo-Transaktion konnte nicht gespeichert werden");
  }
  // Many rows at once: the planner's statistics are out of date now. The
  // data is stored; stale statistics only cost speed.
  try {
    db.optimize();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Statistik nach den Demodaten: ") + e.what());
  }
  // Counts the statements of the dump; the bookings made afterwards are not included.
  r.anweisungen = static_cast<int64_t>(n);
  r.pfad = dump.pfad;
  return r;
}

// Writes the file first and the database afterwards, so logo_path is not set to a logo that could
// not be stored. Returns the stored path, or empty text without an upload folder.
std::string InstallLogo(const db::DB& db, const std::string& uploads, const fs::path& programm) {
  if (uploads.empty()) return "";
  // gespeichert is the form kept in the database; ziel is the matching place on disk below
  // uploads.
  const std::string gespeichert = uploadpath::Static("betriebe/logos", "muster-handwerk-logo.png");
  const fs::path ziel = uploadpath::Resolve(uploads, gespeichert);
  try {
    ordnerAnlegen(ziel.parent_path());
  } catch (const std::exception&) {
    rethrowWrapped("Ordner für das Demo-Logo konnte nicht angelegt werden");
  }
  DemoDatei logo = ladeDemoDatei("muster-handwerk-logo.png", programm);
  try {
    // An existing logo is replaced, so the call can be repeated.
    schreiben(ziel, logo.inhalt, true);
  } catch (const std::exception&) {
    rethrowWrapped("Demo-Logo konnte nicht geschrieben werden");
  }
  try {
    // There is no WHERE, so every row of betriebe gets this logo and these sizes.
    db.exec("UPDATE `betriebe` SET `logo_path` = ?, `pdf_logo_width_mm` = 75, `pdf_logo_height_mm` = 0",
            {gespeichert});
  } catch (const std::exception&) {
    rethrowWrapped("Demo-Logo konnte nicht am Betrieb hinterlegt werden");
  }
  return gespeichert;
}

// Adds the sample files that are not there yet and returns how many were written; a second run
// over a full folder returns 0.
int InstallDateien(const std::string& uploads, const fs::path& programm) {
  if (uploads.empty()) return 0;
  // Captured by reference and declared outside the try block, so the count is still at hand when a
  // copy fails.
  int kopiert = 0;
  // Copies one sample file unless the target exists; rel is its path below
  // the sample folder.
  auto kopieren = [&](const std::string& rel, const std::function<std::string()>& inhalt) {
    // Other files in the sample folder are passed over silently, and so is a path with two dots in
    // a row anywhere, even inside a name such as "uploads/a..b".
    if (!startsWith(rel, "uploads/") || rel.find("..") != std::string::npos) return;
    fs::path ziel = uploadpath::Resolve(uploads, rel);
    std::error_code ec;
    // symlink_status looks at the link itself, so a link with a missing target counts as existing
    // and is left alone.
    if (fs::exists(fs::symlink_status(ziel, ec))) return;
    // The content is fetched only now, so files already in place cost no reading.
    std::string daten = inhalt();
    ordnerAnlegen(ziel.parent_path());
    schreiben(ziel, daten, false);
    ++kopiert;
  };

  try {
    // A folder on disk replaces the built-in files as a whole; the two sets are not mixed.
    if (auto ordner = demoDateienOrdner(programm)) {
      durchlaufen(*ordner, "", [&](const fs::path& quelle, const std::string& rel) {
        kopieren(rel, [&] {
          auto d = lesen(quelle);
          // In contrast to ladeDemoDatei there is no next place to try, so an unreadable file ends
          // the copying.
          if (!d) throw Error("read " + quelle.string() + ": nicht lesbar");
          return *d;
        });
      });
    } else {
      // The sample files built into the program.
      for (const auto& [rel, daten] : eingebetteteDateien())
        kopieren(std::string(rel), [&] { return std::string(daten); });
    }
  } catch (const std::exception& e) {
    // Files copied before the failure stay, and the exception carries their number. A later run
    // finds them in place and goes on with the rest.
    throw DateienFehler(e.what(), kopiert);
  }
  return kopiert;
}

}  // namespace kh::demo
