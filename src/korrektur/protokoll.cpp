/*
 * Keeps the correction log as a hash chain: the SHA-256 of each row covers its content and the
 * hash of the row before. `Schreiben` appends rows inside the caller's transaction under a lock,
 * seals the newest row with a keyed MAC in `settings` and lets a copy in a file follow after the
 * commit. The check walks the rows from the first, then compares the end of the chain with seal
 * and copy; the query functions read the same rows and mostly group them by operation. Key and
 * path of the copy are process-wide and guarded by one mutex. Without a key nothing is sealed and
 * only the chain itself is checked.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include <mutex>

#include "auth/crypto.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "db/nach_commit.h"
#include "geheim/geheim.h"
#include "korrektur/korrektur.h"
#include "korrektur/umfang.h"
#include "settings/settings.h"

namespace kh::korrektur {

namespace {

std::string korrekturJetzt() {
  return uhr::jetztText();
}

// Empty text is stored as NULL and an id of 0 or less likewise. The SELECT below turns both back
// into '' and 0, so the hash sees the same values when writing and when checking.
db::Value korrekturNz(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
db::Value korrekturNzi(int64_t id) { return id <= 0 ? db::Value() : db::Value(id); }

// `korrekturLesen` takes these columns by position, so a change of order must be made in both
// places. The text ends in WHERE: a caller that wants every row passes "1 = 1".
const char* kKorrekturSpalten =
    "SELECT `id`, `seq`, `vorgang`, `beleg_typ`, `beleg_id`, `entity_type`, `entity_id`, `field`, "
    "COALESCE(`old_value`,''), COALESCE(`new_value`,''), COALESCE(`old_label`,''), COALESCE(`new_label`,''), "
    "`reason`, COALESCE(`user_id`,0), COALESCE(`user_name`,''), CAST(`created_at` AS CHAR), `prev_hash`, `hash` "
    "FROM `booking_corrections` WHERE ";

std::mutex siegelMutex;
std::string siegelKey;               // guarded by siegelMutex; empty when not loaded
std::filesystem::path siegelKopie;  // guarded by siegelMutex; empty: no copy kept

// Returns a copy, so no caller holds the mutex while it works with files or the database.
std::string siegelSchluessel() {
  std::lock_guard<std::mutex> lock(siegelMutex);
  return siegelKey;
}

std::filesystem::path siegelKopieDatei() {
  std::lock_guard<std::mutex> lock(siegelMutex);
  return siegelKopie;
}

// The sealed head: number and hash of the newest row, and the MAC over both. As each hash includes
// the one before, this one row stands for the whole chain.
struct Siegel {
  int64_t Seq = 0;
  std::string Hash;
  std::string Mac;
};

// "seq:hash:mac"; nullopt for anything else.
std::optional<Siegel> siegelLesen(const std::string& text) {
  // Tests the form only; callers compare the MAC themselves. "10:ab:cd" gives 10, "ab" and "cd",
  // and a further colon would end up in the MAC.
  auto a = text.find(':');
  if (a == std::string::npos) return std::nullopt;
  auto b = text.find(':', a + 1);
  if (b == std::string::npos) return std::nullopt;
  auto seq = settings::parseInt(text.substr(0, a));
  // Numbers start at 1. The check relies on this when it uses `Seq - 1` as an index.
  if (!seq || *seq <= 0) return std::nullopt;
  return Siegel{*seq, text.substr(a + 1, b - a - 1), text.substr(b + 1)};
}

std::string siegelMac(const std::string& key, int64_t seq, const std::string& hash) {
  // The separator keeps number and hash apart, so that digits cannot pass from one to the other
  // unnoticed.
  return hexLower(auth::HMACSHA256(key, std::to_string(seq) + '\x1f' + hash));
}

// The copy of the sealed head outside the database: its text, or nullopt
// when there is no file.
std::optional<std::string> kopieLesen(const std::filesystem::path& datei) {
  std::error_code ec;
  if (!std::filesystem::exists(datei, ec)) return std::nullopt;
  std::ifstream f(datei, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw Error("Kopie des Siegels nicht lesbar: " + datei.string());
  // Removes the newline that `kopieSchreiben` appends; otherwise it would count as part of the MAC
  // and the comparison would fail.
  return trim(text);
}

// Replaces the copy as a whole: a new file beside it, synced, then renamed
// over it, so that a crash leaves the old copy or the new one.
void kopieSchreiben(const std::filesystem::path& datei, const std::string& text) {
  std::filesystem::path neu = datei;
  // Appends to the file name and not as a new path component: "kopie.siegel" becomes
  // "kopie.siegel.neu" in the same directory, hence on the same file system, as the rename needs.
  neu += ".neu";
  const int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw Error("Kopie des Siegels konnte nicht geschrieben werden: " + neu.string());
  const std::string inhalt = text + "\n";
  // A short write counts as a failure. The sync comes before the rename, so that the new name
  // never points to content that has not reached the disk.
  bool ok = ::write(fd, inhalt.data(), inhalt.size()) == ssize_t(inhalt.size()) && ::fsync(fd) == 0;
  // `close` stands first so that it runs even when writing failed.
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(neu, datei, ec);
  if (!ok || ec) {
    std::filesystem::remove(neu, ec);
    throw Error("Kopie des Siegels konnte nicht geschrieben werden: " + datei.string());
  }
  // The rename is an entry in the directory and is made durable by syncing that directory. The new
  // copy is already in place here, so a failure is not reported. A bare file name has no parent
  // path, hence ".".
  const int dir = ::open(datei.parent_path().empty() ? "." : datei.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// `format` must contain exactly one %lld and nothing else to fill in.
std::string kettenMeldung(const char* format, int64_t nr) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, static_cast<long long>(nr));
  return buf;
}

// Declared here because `SiegelEinrichten` uses it before its definition below.
KettenStatus ketteMitSiegel(const db::DB& h, bool siegelPruefen);

// `bedingung` becomes part of the SQL text, so it must be fixed text of this file, with values
// passed through `args`. The ascending order matters: the chain check and `gruppieren` both depend
// on it.
std::vector<Eintrag> korrekturLesen(const db::DB& h, const std::string& bedingung, const db::Params& args) {
  std::vector<Eintrag> out;
  for (const auto& r : h.query(std::string(kKorrekturSpalten) + bedingung + " ORDER BY `seq`", args)) {
    Eintrag e;
    e.ID = r.get<int64_t>(0);
    e.Seq = r.get<int64_t>(1);
    e.Vorgang = r.get<std::string>(2);
    e.BelegTyp = r.get<std::string>(3);
    e.BelegID = r.get<int64_t>(4);
    e.EntityType = r.get<std::string>(5);
    e.EntityID = r.get<int64_t>(6);
    e.Feld = r.get<std::string>(7);
    e.Alt = r.get<std::string>(8);
    e.Neu = r.get<std::string>(9);
    e.AltLabel = r.get<std::string>(10);
    e.NeuLabel = r.get<std::string>(11);
    e.Grund = r.get<std::string>(12);
    e.UserID = r.get<int64_t>(13);
    e.UserName = r.get<std::string>(14);
    // "2026-05-03 12:00:00" has 19 characters. Fractions of a second that a database may append
    // are cut off, as they are not part of the hashed text.
    e.Zeitpunkt = r.get<std::string>(15).substr(0, 19);
    e.PrevHash = r.get<std::string>(16);
    e.Hash = r.get<std::string>(17);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// Counts UTF-8 characters by their first bytes; continuation bytes have the form 10xxxxxx. The cut
// falls just before the first byte of character n + 1 and so never splits one: "äöü" with n = 2
// stops at byte 4 and gives "äö".
std::string kuerzen(const std::string& s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// Returns the trimmed reason, cut to 1000 characters, and throws if it is too short. Surrounding
// spaces do not help to reach the minimum, and an umlaut counts once although it takes two bytes.
std::string GrundPruefen(const std::string& grund) {
  std::string g = trim(grund);
  size_t cps = 0;
  for (unsigned char c : g)
    if ((c & 0xC0) != 0x80) ++cps;
  if (cps < size_t(kMindestGrund))
    throw Error("Bitte die Korrektur begründen (mindestens " + std::to_string(kMindestGrund) +
                " Zeichen) – die Begründung steht im Korrekturprotokoll.");
  return kuerzen(g, 1000);
}

// Order, separator and number format are fixed: any change would make the hashes already stored
// fail the check. The separator keeps "ab" + "c" distinct from "a" + "bc". The database `id` is
// not covered; `seq` carries the position.
std::string hashVon(const Eintrag& e) {
  const char sep = '\x1f';
  std::string in;
  auto add = [&](const std::string& s, bool last = false) {
    in += s;
    if (!last) in += sep;
  };
  add(std::to_string(e.Seq));
  add(e.Vorgang);
  add(e.BelegTyp);
  add(std::to_string(e.BelegID));
  add(e.EntityType);
  add(std::to_string(e.EntityID));
  add(e.Feld);
  add(e.Alt);
  add(e.Neu);
  add(e.AltLabel);
  add(e.NeuLabel);
  add(e.Grund);
  add(std::to_string(e.UserID));
  add(e.UserName);
  add(e.Zeitpunkt);
  // The link comes last and without a separator after it.
  add(e.PrevHash, true);
  return sha256Hex(in);
}

// Names one operation; `gruppieren` joins rows by it, so two operations must not share one.
// Normally 32 hex digits from 16 random bytes. If the system delivers fewer, the time in
// nanoseconds is used, at most 16 hex digits.
std::string neueVorgangsKennung() {
  unsigned char buf[16];
  if (getrandom(buf, sizeof buf, 0) == ssize_t(sizeof buf))
    return hexLower(std::string_view(reinterpret_cast<const char*>(buf), sizeof buf));
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(uhr::jetzt().time_since_epoch()).count();
  char out[32];
  std::snprintf(out, sizeof out, "%llx", static_cast<unsigned long long>(ns));
  return out;
}

// Appends one row per change and returns the id of the operation. The caller owns the transaction:
// rows and seal take effect with its commit, and an `Error` leaves the decision about it to the
// caller.
std::string Schreiben(db::Tx& tx, const std::string& belegTyp, int64_t belegID, const std::string& grund,
                      int64_t userID, const std::string& userName, const std::vector<Aenderung>& aenderungen) {
  if (aenderungen.empty()) return "";
  // Checked before the lock, so a refused reason neither waits nor writes.
  std::string g = GrundPruefen(grund);
  try {
    // Must come before the head is read. Two writers that saw the same head would both give out
    // the same next number and link to the same row. `SiegelEinrichten` takes the same lock.
    settings::ZaehlerSperren(tx, "booking_corrections_kette");
  } catch (const std::exception& e) {
    throw Error(std::string("Korrekturprotokoll gesperrt: ") + e.what(), std::current_exception());
  }
  // Values for an empty log: the first row becomes number 1 and links to `kNullHash`.
  int64_t lastSeq = 0;
  std::string lastHash = kNullHash;
  try {
    // On MariaDB a locking read: it sees the latest committed head, not the
    // snapshot that the transaction's earlier reads may have fixed.
    std::string head = "SELECT `seq`, `hash` FROM `booking_corrections` ORDER BY `seq` DESC LIMIT 1";
    if (tx.dialect() == db::kMariaDB) head += " FOR UPDATE";
    if (auto r = tx.queryOpt(head)) {
      lastSeq = r->get<int64_t>(0);
      lastHash = r->get<std::string>(1);
    }
  } catch (const std::exception& e) {
    throw Error(std::string("Korrekturprotokoll nicht lesbar: ") + e.what(), std::current_exception());
  }
  // Id and time are taken once, so that all rows of this operation agree.
  std::string vorgang = neueVorgangsKennung();
  std::string zeit = korrekturJetzt();
  // The hash must cover what is read back later: -4 would be stored as NULL and come back as 0.
  if (userID < 0) userID = 0;
  std::string name = kuerzen(userName, 150);
  for (const auto& a : aenderungen) {
    Eintrag e;
    e.Seq = ++lastSeq;
    e.Vorgang = vorgang;
    e.BelegTyp = belegTyp;
    e.BelegID = belegID;
    e.EntityType = a.EntityType;
    e.EntityID = a.EntityID;
    e.Feld = a.Feld;
    // Cut before hashing, so that the hash covers the text as it is stored. The name above and the
    // labels below follow the same rule.
    e.Alt = kuerzen(a.Alt, 1000);
    e.Neu = kuerzen(a.Neu, 1000);
    e.AltLabel = kuerzen(a.AltLabel, 500);
    e.NeuLabel = kuerzen(a.NeuLabel, 500);
    e.Grund = g;
    e.UserID = userID;
    e.UserName = name;
    e.Zeitpunkt = zeit;
    e.PrevHash = lastHash;
    // Last, since it covers every field set above including the link.
    e.Hash = hashVon(e);
    try {
      tx.exec(
          "INSERT INTO `booking_corrections` (`seq`, `vorgang`, `beleg_typ`, `beleg_id`, `entity_type`, `entity_id`, "
          "`field`, `old_value`, `new_value`, `old_label`, `new_label`, `reason`, `user_id`, `user_name`, `created_at`, "
          "`prev_hash`, `hash`) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          {e.Seq, e.Vorgang, e.BelegTyp, e.BelegID, e.EntityType, e.EntityID, e.Feld, korrekturNz(e.Alt),
           korrekturNz(e.Neu), korrekturNz(e.AltLabel), korrekturNz(e.NeuLabel), e.Grund, korrekturNzi(e.UserID),
           korrekturNz(e.UserName), e.Zeitpunkt, e.PrevHash, e.Hash});
    } catch (const std::exception& ex) {
      throw Error(std::string("Korrekturprotokoll konnte nicht geschrieben werden: ") + ex.what(),
                  std::current_exception());
    }
    // The next change links to this row, so three changes after row 3 become 4, 5 and 6, each with
    // the hash of the one before.
    lastHash = e.Hash;
  }
  // Without a key the rows stay unsealed; `SiegelEinrichten` can seal them later.
  if (SiegelSchluesselGeladen()) {
    try {
      // the seal as committed before this write: the copy never runs ahead
      // of the database, whatever becomes of this transaction
      if (auto alt = tx.queryOpt("SELECT COALESCE(`value`, '') FROM `settings` WHERE `key` = ?", {kSiegelSchluessel})) {
        // A copy that cannot be written is only logged and does not hold up the correction,
        // whereas a failure to store the seal itself ends in an `Error`.
        try {
          kopieNachfuehren(alt->get<std::string>(0));
        } catch (const std::exception& ex) {
          log::line(log::kWarnung, std::string("Korrekturprotokoll: ") + ex.what());
        }
      }
      // Covers the last row of this operation; the earlier ones hang on it through the chain. The
      // callback gets its own copy of the text, because it runs after this function has returned.
      const std::string siegel = siegelVon(lastSeq, lastHash);
      settings::SetTx(tx, kSiegelSchluessel, siegel);
      // the copy follows as soon as this seal is committed, whoever owns
      // the transaction, and never if it is rolled back
      db::nachCommit(tx, [siegel] { kopieNachfuehren(siegel); });
    } catch (const std::exception& ex) {
      throw Error(std::string("Korrekturprotokoll konnte nicht versiegelt werden: ") + ex.what(),
                  std::current_exception());
    }
  }
  return vorgang;
}

// An empty path switches the copy off.
void SiegelKopieSetzen(const std::filesystem::path& datei) {
  std::lock_guard<std::mutex> lock(siegelMutex);
  siegelKopie = datei;
}

// Moves the copy forward to the given seal. Does nothing without a path or a key, or if the seal
// does not verify under the loaded key, so that no invalid text replaces a good copy.
void kopieNachfuehren(const std::string& siegelText) {
  const auto datei = siegelKopieDatei();
  const std::string key = siegelSchluessel();
  if (datei.empty() || key.empty()) return;
  auto neu = siegelLesen(siegelText);
  if (!neu || !auth::constantTimeEqual(neu->Mac, siegelMac(key, neu->Seq, neu->Hash))) return;
  if (auto text = kopieLesen(datei)) {
    auto alt = siegelLesen(*text);
    // The number only grows. With a copy at 10, a seal over 11 is written, while one over 10 or 8
    // leaves the file alone; a seal set back in the database therefore does not pull the copy with
    // it.
    if (alt && alt->Seq >= neu->Seq) return;
  }
  kopieSchreiben(datei, siegelText);
}

// Brings the copy up to the seal now stored. Errors of the file or the query reach the caller; the
// next function logs them instead.
void SiegelKopieNachfuehren(const db::DB& h) {
  if (siegelKopieDatei().empty() || !SiegelSchluesselGeladen()) return;
  auto r = h.queryOpt("SELECT COALESCE(`value`, '') FROM `settings` WHERE `key` = ?", {kSiegelSchluessel});
  if (r) kopieNachfuehren(r->get<std::string>(0));
}

void SiegelKopieNachfuehrenOderMelden(const db::DB& h) {
  try {
    SiegelKopieNachfuehren(h);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Korrekturprotokoll: Kopie des Siegels nicht nachgeführt: ") + e.what());
  }
}

// Derives the seal key from the application key, with a label of its own that separates it from
// keys derived for other uses. The same text always gives the same key, so stored seals stay valid
// after a restart, while another text makes them invalid. An empty text unloads the key.
void SiegelSchluesselSetzen(const std::string& appKey) {
  std::string key;
  if (!appKey.empty())
    key = geheim::hkdfSHA256(geheim::schluesselAusText(appKey), "kontorbuchhaus", "korrekturprotokoll-siegel", 32);
  // Only the assignment needs the lock; the derivation is done before it.
  std::lock_guard<std::mutex> lock(siegelMutex);
  siegelKey = std::move(key);
}

bool SiegelSchluesselGeladen() { return !siegelSchluessel().empty(); }

// Builds the text that `siegelLesen` takes apart, "10:hash:mac" for row 10. Throws when no key is
// loaded, so callers ask `SiegelSchluesselGeladen` first where that is a normal case.
std::string siegelVon(int64_t seq, const std::string& hash) {
  std::string key = siegelSchluessel();
  if (key.empty()) throw Error("Korrekturprotokoll: kein Schlüssel für das Siegel geladen");
  return std::to_string(seq) + ":" + hash + ":" + siegelMac(key, seq, hash);
}

// Seals a chain written before a key was in use. Returns the number of the sealed row, or 0 if no
// seal was made, which includes the case that one exists already.
int64_t SiegelEinrichten(const db::DB& h) {
  if (!SiegelSchluesselGeladen()) return 0;
  if (h.queryOpt("SELECT 1 FROM `settings` WHERE `key` = ?", {kSiegelSchluessel})) {
    SiegelKopieNachfuehren(h);
    return 0;
  }
  // A copy outside the database names a sealed head: the seal was removed,
  // and is not made anew over what is left.
  if (const auto datei = siegelKopieDatei(); !datei.empty()) {
    if (auto text = kopieLesen(datei); text && siegelLesen(*text)) {
      log::line(log::kFehler, "Korrekturprotokoll: das Siegel fehlt in der Datenbank, seine Kopie (" + datei.string() +
                                  ") nennt Eintrag Nr. " + std::to_string(siegelLesen(*text)->Seq) +
                                  "; es wird nicht neu angelegt.");
      return 0;
    }
  }
  // Checked without the seal, since its absence would otherwise be reported as the fault.
  auto st = ketteMitSiegel(h, false);
  // An empty log needs no seal; the first correction brings its own.
  if (st.Anzahl == 0) return 0;
  if (!st.OK) {
    log::line(log::kWarnung, "Korrekturprotokoll nicht versiegelt, die Kette ist nicht intakt: " + st.Meldung);
    return 0;
  }
  auto tx = h.begin();
  // The check above ran without this lock, so the seal is looked for once more and the head is
  // read only now. The early return ends the transaction without a commit.
  settings::ZaehlerSperren(tx, "booking_corrections_kette");
  // A correction written meanwhile has sealed the chain itself.
  if (tx.queryOpt("SELECT 1 FROM `settings` WHERE `key` = ?", {kSiegelSchluessel})) return 0;
  auto head = tx.queryRow("SELECT `seq`, `hash` FROM `booking_corrections` ORDER BY `seq` DESC LIMIT 1");
  int64_t seq = head.get<int64_t>(0);
  const std::string siegel = siegelVon(seq, head.get<std::string>(1));
  settings::SetTx(tx, kSiegelSchluessel, siegel);
  tx.commit();
  // After the commit, so that the copy never names a seal the database does not have.
  kopieNachfuehren(siegel);
  log::line(log::kHinweis, "Korrekturprotokoll: Siegel über Eintrag Nr. " + std::to_string(seq) +
                               " angelegt (Einträge aus der Zeit vor dem Siegel).");
  return seq;
}

// Expects rows in ascending order of seq. Operations come out newest first, the rows inside each
// stay ascending: A1, A2, B3 becomes B with 3, then A with 1 and 2.
std::vector<VorgangAnzeige> gruppieren(const std::vector<Eintrag>& rows) {
  std::vector<VorgangAnzeige> out;
  // Holds positions and not pointers, because `out` may move its elements as it grows. The
  // reversal has to wait until the end, as it makes these positions wrong.
  std::map<std::string, size_t> index;
  for (const auto& e : rows) {
    auto it = index.find(e.Vorgang);
    if (it == index.end()) {
      // The heading is taken from the operation's first row; `Schreiben` gives the same values to
      // all of its rows.
      VorgangAnzeige v;
      v.Kennung = e.Vorgang;
      v.Zeitpunkt = e.Zeitpunkt;
      v.UserName = e.UserName;
      v.Grund = e.Grund;
      v.BelegTyp = e.BelegTyp;
      v.BelegID = e.BelegID;
      it = index.emplace(e.Vorgang, out.size()).first;
      out.push_back(std::move(v));
    }
    out[it->second].Eintraege.push_back(e);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Selects by the changed record and not by the document, so it also finds a booking that was
// changed while correcting some other document.
std::vector<VorgangAnzeige> FuerBuchung(const db::DB& h, int64_t bookingID) {
  return gruppieren(korrekturLesen(h, "`entity_type` = 'booking' AND `entity_id` = ?", {bookingID}));
}

// Collects rows that were written for the invoice as document, that changed the invoice itself or
// that changed one of its items. The id is therefore bound three times. One row can meet several
// conditions and still appears once.
std::vector<VorgangAnzeige> FuerEingangsrechnung(const db::DB& h, int64_t invoiceID) {
  return gruppieren(korrekturLesen(
      h,
      "(`beleg_typ` = 'incoming_invoice' AND `beleg_id` = ?) OR (`entity_type` = 'incoming_invoice' AND `entity_id` = ?) "
      "OR (`entity_type` = 'incoming_invoice_item' AND `entity_id` IN (SELECT `id` FROM `incoming_invoice_items` WHERE "
      "`incoming_invoice_id` = ?))",
      {invoiceID, invoiceID, invoiceID}));
}

// `von` and `bis` are both included and refer to the date of the booking, not to the time of the
// correction. Rows whose booking does not exist are left out, and the result is not grouped.
std::vector<Eintrag> ImZeitraum(const db::DB& h, const std::string& von, const std::string& bis) {
  return korrekturLesen(h,
                        // Looked up per correction: the period may hold a million postings and
                        // only a few corrections.
                        "`entity_type` = 'booking' AND EXISTS (SELECT 1 FROM `bookings` b WHERE b.`id` = "
                        "`booking_corrections`.`entity_id` AND b.`booking_date` BETWEEN ? AND ?)",
                        {von, bis});
}

// Returns those of the given ids that have at least one correction.
std::set<int64_t> Korrigiert(const db::DB& h, const std::vector<int64_t>& ids) {
  std::set<int64_t> out;
  // An empty list would leave nothing to put between the brackets of IN.
  if (ids.empty()) return out;
  std::string sql = "SELECT DISTINCT `entity_id` FROM `booking_corrections` WHERE `entity_type` = 'booking' AND `entity_id` IN (";
  db::Params p;
  // Adds the text for the ids and fills `p` with their values, so it must run before the query.
  sql += db::inListe(ids, p) + ")";
  for (const auto& r : h.query(sql, p)) out.insert(r.get<int64_t>(0));
  return out;
}

namespace {

// Stops at the first finding, and `OK` is set only at the very end. The order is number, link and
// own hash of each row, then the seal, then the copy; later steps rely on the earlier ones, for
// instance on row n standing at index n - 1.
KettenStatus ketteMitSiegel(const db::DB& h, bool siegelPruefen) {
  KettenStatus st;
  std::vector<Eintrag> rows;
  try {
    rows = korrekturLesen(h, "1 = 1", {});
  } catch (const std::exception& e) {
    st.Meldung = std::string("Korrekturprotokoll nicht lesbar: ") + e.what();
    return st;
  }
  // Set before the walk, so the caller learns the number of rows even when the chain is broken.
  st.Anzahl = int64_t(rows.size());
  std::string erwartet = kNullHash;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& e = rows[i];
    int64_t pos = int64_t(i) + 1;
    char buf[160];
    // Rows 1, 2, 4 fail at position 3, which is then named as missing. A changed number is
    // reported the same way.
    if (e.Seq != pos) {
      std::snprintf(buf, sizeof buf, "Eintrag Nr. %lld fehlt oder wurde entfernt.", static_cast<long long>(pos));
      st.Meldung = buf;
      return st;
    }
    if (e.PrevHash != erwartet) {
      std::snprintf(buf, sizeof buf, "Eintrag Nr. %lld schließt nicht an seinen Vorgänger an.", static_cast<long long>(e.Seq));
      st.Meldung = buf;
      return st;
    }
    if (hashVon(e) != e.Hash) {
      std::snprintf(buf, sizeof buf, "Eintrag Nr. %lld wurde nachträglich verändert.", static_cast<long long>(e.Seq));
      st.Meldung = buf;
      return st;
    }
    erwartet = e.Hash;
  }
  // Read once, so that seal and copy are judged with the same key even if another one is loaded
  // meanwhile.
  std::string key = siegelPruefen ? siegelSchluessel() : std::string();
  if (!key.empty()) {
    std::optional<std::string> text;
    try {
      if (auto r = h.queryOpt("SELECT COALESCE(`value`, '') FROM `settings` WHERE `key` = ?", {kSiegelSchluessel}))
        text = r->get<std::string>(0);
    } catch (const std::exception& e) {
      st.Meldung = std::string("Korrekturprotokoll nicht lesbar: ") + e.what();
      return st;
    }
    const int64_t n = st.Anzahl;
    if (!text) {
      // No seal is normal for an empty log; with rows it is an error, also for those written
      // before a key was loaded.
      if (n > 0) {
        st.Meldung = "Das Siegel des Korrekturprotokolls fehlt.";
        return st;
      }
    } else {
      auto s = siegelLesen(*text);
      // The MAC comes first: number and hash of the seal mean nothing until it fits.
      if (!s || !auth::constantTimeEqual(s->Mac, siegelMac(key, s->Seq, s->Hash))) {
        st.Meldung = "Das Siegel des Korrekturprotokolls ist ungültig.";
        return st;
      }
      // A seal over 10 with 8 rows left: the first one missing is 9.
      if (s->Seq > n) {
        st.Meldung = kettenMeldung("Eintrag Nr. %lld fehlt oder wurde entfernt.", n + 1);
        return st;
      }
      // A seal over 10 with 11 rows: row 11 was added without a new seal.
      if (s->Seq < n) {
        st.Meldung = kettenMeldung("Eintrag Nr. %lld wurde ohne Siegel angefügt.", s->Seq + 1);
        return st;
      }
      // Numbers agree here. If the rows were rewritten with matching hashes, the chain is sound in
      // itself but ends in a different hash.
      if (n > 0 && rows[size_t(n - 1)].Hash != s->Hash) {
        st.Meldung = kettenMeldung("Eintrag Nr. %lld wurde nachträglich verändert.", n);
        return st;
      }
    }
    // The copy outside the database holds a head sealed earlier (or the
    // same): the chain must still reach it with the same hash.
    if (const auto datei = siegelKopieDatei(); !datei.empty()) {
      std::optional<std::string> kopie;
      try {
        kopie = kopieLesen(datei);
      } catch (const std::exception& e) {
        st.Meldung = e.what();
        return st;
      }
      if (kopie) {
        const char* kVorsatz = "Siegel in der Datenbank und seine Kopie außerhalb stimmen nicht überein: ";
        auto k = siegelLesen(*kopie);
        if (!k || !auth::constantTimeEqual(k->Mac, siegelMac(key, k->Seq, k->Hash))) {
          st.Meldung = std::string(kVorsatz) + "die Kopie ist ungültig.";
          return st;
        }
        // Must stay ahead of the next access, which needs a number between 1 and n. With an empty
        // log and a copy over 10 this reports row 1 as missing.
        if (k->Seq > n) {
          st.Meldung = kVorsatz + kettenMeldung("Eintrag Nr. %lld fehlt oder wurde entfernt.", n + 1);
          return st;
        }
        // The copy may lag behind: if it names 8 and there are 10 rows, row 8 must still have the
        // copied hash.
        if (rows[size_t(k->Seq - 1)].Hash != k->Hash) {
          st.Meldung = kVorsatz + kettenMeldung("Eintrag Nr. %lld wurde nachträglich verändert.", k->Seq);
          return st;
        }
      }
      // Only after the comparison is the copy brought up to the seal just verified; done earlier,
      // the older head would be lost before it was compared. A failure here is logged and does not
      // change the result.
      if (text) {
        try {
          kopieNachfuehren(*text);
        } catch (const std::exception& e) {
          log::line(log::kWarnung, e.what());
        }
      }
    }
  }
  st.OK = true;
  return st;
}

}  // namespace

KettenStatus KettePruefen(const db::DB& h) { return ketteMitSiegel(h, true); }

std::string Feldbezeichnung(const std::string& feld) {
  static const std::map<std::string, std::string> labels = {
      {"description", "Buchungstext"},
      {"booking_date", "Buchungsdatum"},
      {"value_date", "Wertstellung"},
      {"fiscal_year_id", "Geschäftsjahr"},
      {"bank_account_id", "Bankkonto"},
      {"cost_center_id", "Kostenstelle"},
      {"debit_account_id", "Soll-Konto"},
      {"credit_account_id", "Haben-Konto"},
      {"expense_account_id", "Aufwandskonto der Position"},
      {"main_db_cost_center_id", "Kostenstelle der Rechnung"},
      {"main_db_expense_account_id", "Aufwandskonto der Rechnung"},
  };
  // An unknown field is shown under its own name instead of being refused.
  auto it = labels.find(feld);
  return it == labels.end() ? feld : it->second;
}

// The label goes before the raw value, and a dash stands for neither. Text of blanks counts as
// absent, but what is returned is not trimmed.
std::string anzeige(const std::string& label, const std::string& wert) {
  if (!trim(label).empty()) return label;
  if (!trim(wert).empty()) return wert;
  return "–";
}

std::string Eintrag::Feldname() const { return Feldbezeichnung(Feld); }
std::string Eintrag::AltAnzeige() const { return anzeige(AltLabel, Alt); }
std::string Eintrag::NeuAnzeige() const { return anzeige(NeuLabel, Neu); }

ProtokollUmfang Umfang(const db::DB& db) {
  auto row = db.queryRow("SELECT COUNT(*), MIN(`created_at`) FROM `booking_corrections`");
  // MIN over an empty table is NULL, so an empty log gives 0 and an empty text.
  return {row.get<int64_t>(0), row.at(1).isNull() ? std::string() : row.get<std::string>(1)};
}

}  // namespace kh::korrektur
