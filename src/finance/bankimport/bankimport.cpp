#include "finance/bankimport/bankimport.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <optional>
#include <mutex>
#include <system_error>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <re2/re2.h>

#include "common/log.h"
#include "common/haltepunkt.h"
#include "common/prozess.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "db/lauf.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/leser.h"
#include "finance/bankimport/status.h"
#include "finance/ledger.h"
#include "money/money.h"
#include "fmtde/fmtde.h"
#include "schema/regel.h"

namespace kh::finance {

namespace {

std::string opt(const std::optional<std::string>& s) { return s.value_or(""); }

bool leer(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string betrag2(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2f", money::RoundN(v, 2));
  return buf;
}

std::optional<std::string> optText(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}

// First n characters (code points).
std::string cut(const std::string& s, size_t n) { return ersteZeichen(s, n); }

db::Value leerAlsNull(std::string&& s) { return s.empty() ? db::Value() : db::Value(std::move(s)); }

// At most n characters, NULL when empty; the text is taken over, not
// copied (most texts are shorter than n and need no count).
db::Value gekuerzt(std::string&& s, size_t n) {
  if (s.empty()) return db::Value();
  if (s.size() <= n) return db::Value(std::move(s));
  return db::Value(ersteZeichen(s, n));
}

}  // namespace

const std::vector<Zeilenfeld>& Zeilenfelder() {
  using T = BankImportTx;
  static const std::vector<Zeilenfeld> f = {
      {&T::Date, nullptr, "transaction_date", "Buchungstag", "BookgDt", ":61:"},
      {&T::ValueDate, nullptr, "value_date", "Valuta", "ValDt", ":61:"},
      {nullptr, &T::Amount, "amount", "Betrag", "Amt", ":61:"},
      {&T::DebtorName, nullptr, "debtor_name", "Zahlungspflichtiger", "RltdPties/Dbtr/Nm", ":86: ?32/?33"},
      {&T::DebtorIBAN, nullptr, "debtor_iban", "IBAN des Zahlungspflichtigen", "RltdPties/DbtrAcct/Id/IBAN", ":86: ?31"},
      {&T::CreditorName, nullptr, "creditor_name", "Zahlungsempfänger", "RltdPties/Cdtr/Nm", ":86: ?32/?33"},
      {&T::CreditorIBAN, nullptr, "creditor_iban", "IBAN des Zahlungsempfängers", "RltdPties/CdtrAcct/Id/IBAN",
       ":86: ?31"},
      {&T::Reference, nullptr, "reference", "Verwendungszweck", "RmtInf/Ustrd", ":86: ?20–?29"},
      {&T::EndToEndID, nullptr, "end_to_end_id", "End-to-End-Referenz", "Refs/EndToEndId", ":86: EREF+"},
      {&T::MandateID, nullptr, "mandate_id", "Mandatsreferenz", "Refs/MndtId", ":86: MREF+"},
      {&T::SepaCreditorID, nullptr, "sepa_creditor_id", "Gläubiger-ID", "Cdtr/Id/PrvtId/Othr/Id", ":86: CRED+"},
      {&T::AcctSvcrRef, nullptr, "acct_svcr_ref", "Bankreferenz", "AcctSvcrRef", ":61: //"},
      {&T::ReturnReason, nullptr, "return_reason", "Rückgabegrund", "RtrInf/Rsn", ":86: SVWZ+"},
  };
  return f;
}

void zeileNachRegeln(const BankImportTx& t, size_t nr, std::string_view importTyp) {
  static constexpr std::string_view kTabelle = "bank_import_transactions";
  // the rules once: a statement of many lines costs no look-up per field
  struct Geprueft {
    const Zeilenfeld* f;
    const schema::Regel* r;
    size_t grenze;  // bytes a value may have that fits for certain (0: always check)
  };
  static const std::vector<Geprueft> felder = [] {
    std::vector<Geprueft> out;
    for (const auto& f : Zeilenfelder()) {
      const schema::Regel* r = schema::SpaltenRegel(kTabelle, f.spalte);
      if (!r) throw Error("keine Regel für die Spalte " + std::string(kTabelle) + "." + std::string(f.spalte));
      const bool text = r->art == schema::Wertart::Text;
      out.push_back({&f, r, text ? size_t(r->zeichen > 0 ? r->zeichen : r->bytes) : 0});
    }
    return out;
  }();
  const bool camt = startsWith(importTyp, "camt"), mt940 = importTyp == "mt940";
  const Geprueft* bei = nullptr;
  try {
    for (const auto& g : felder) {
      bei = &g;
      if (g.f->zahl) {
        const double v = t.*(g.f->zahl);
        if (!std::isfinite(v) || std::fabs(v) > 1e11) schema::ZahlPruefen(kTabelle, g.f->spalte, v, g.f->label);
        continue;
      }
      const std::string& roh = t.*(g.f->text);
      if (g.r->art == schema::Wertart::Datum) {
        // stored as the reader gives it: a real day, written YYYY-MM-DD
        if (roh.empty() ? g.r->leer : fmtde::isoDatumGueltig(roh)) continue;
        throw schema::WertFehler(std::string(kTabelle), std::string(g.f->spalte), std::string(g.f->label), roh,
                                 roh.empty() ? "fehlt" : "ist kein gültiges Datum (JJJJ-MM-TT)");
      }
      if (roh.empty() || (g.grenze > 0 && roh.size() <= g.grenze)) continue;
      if (g.r->art == schema::Wertart::Iban && schema::IbanGueltig(roh)) continue;
      const std::string wert = g.f->text == &BankImportTx::Reference ? ersteZeichen(roh, 20000) : roh;
      schema::WertPruefen(kTabelle, g.f->spalte, wert, fmtde::Zahlquelle::Austausch, g.f->label);
    }
  } catch (const schema::WertFehler& e) {
    std::string text = e.what();
    const std::string_view element = camt ? bei->f->camt : mt940 ? bei->f->mt940 : std::string_view();
    if (!element.empty()) {
      // the element behind the label: „Verwendungszweck“ (RmtInf/Ustrd): …
      const std::string label = "„" + std::string(bei->f->label) + "“";
      if (startsWith(text, label)) text = label + " (" + std::string(element) + ")" + text.substr(label.size());
    }
    const std::string betrag = std::isfinite(t.Amount) && std::fabs(t.Amount) < 1e15 ? betrag2(t.Amount) : "";
    throw Invalid("Zeile " + std::to_string(nr) + " (" + (t.Date.empty() ? std::string("ohne Datum") : t.Date) +
                  (betrag.empty() ? "" : ", " + betrag) + "): " + text);
  }
}

namespace {

// Mandate reference and creditor identifier taken from the purpose where
// the statement gave no field of its own.
void sepaKennungenErgaenzen(BankImportTx& t) {
  if (!t.MandateID.empty() && !t.SepaCreditorID.empty()) return;
  SepaKennungen k = SepaKennungenAusText(t.Reference);
  if (t.MandateID.empty() && !k.Mandat.empty()) {
    t.MandateID = k.Mandat;
    t.MandatAusText = true;
  }
  if (t.SepaCreditorID.empty()) t.SepaCreditorID = k.Glaeubiger;
}

}  // namespace

void importThreadZurueckstellen() {
  constexpr int kNachrang = 10;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNachrang) != 0)
    log::line(log::kWarnung, std::string("Bankimport: Vorrang des Lesers nicht gesenkt: ") + std::strerror(errno));
}

std::string sha1Hex(std::string_view bytes) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return hexLower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::string normalizeMatchPart(std::string_view s) {
  // Blanks at either end are dropped as they come (none before the first
  // character, none written after the last), without a trimmed copy.
  // At most as long as s: written through a pointer into room made once.
  std::string o(s.size(), '\0');
  char* const anfang = o.data();
  char* w = anfang;
  bool blank = false;
  for (unsigned char c : s) {
    if (leer(c)) {
      blank = true;
      continue;
    }
    if (blank && w != anfang) *w++ = ' ';
    blank = false;
    *w++ = (c >= 'a' && c <= 'z') ? char(c - 32) : char(c);
  }
  o.resize(size_t(w - anfang));
  // 120 bytes are 120 characters at most: such a text is whole.
  return o.size() <= 120 ? o : ersteZeichen(o, 120);
}

std::string bankImportMatchKey(int64_t bankAccountID, const BankImportTx& t) {
  std::string name, iban;
  if (t.Amount >= 0) {
    name = !t.DebtorName.empty() ? t.DebtorName : t.CreditorName;
    iban = !t.DebtorIBAN.empty() ? t.DebtorIBAN : t.CreditorIBAN;
  } else {
    name = !t.CreditorName.empty() ? t.CreditorName : t.DebtorName;
    iban = !t.CreditorIBAN.empty() ? t.CreditorIBAN : t.DebtorIBAN;
  }
  std::string kind = "fallback", value;
  const std::pair<const char*, const std::string*> arten[] = {{"acct_svcr_ref", &t.AcctSvcrRef},
                                                              {"e2e", &t.EndToEndID},
                                                              {"mandate", &t.MandateID},
                                                              {"counterparty_iban", &iban},
                                                              {"counterparty", &name}};
  for (const auto& [k, v] : arten) {
    std::string n = normalizeMatchPart(*v);
    if (!n.empty()) {
      kind = k;
      value = n;
      break;
    }
  }
  std::string datum = t.Date.substr(0, 10);
  return sha1Hex("bank|" + std::to_string(bankAccountID) + "|" + datum + "|" + betrag2(t.Amount) + "|" + kind + "|" +
                 value);
}

std::string BuildBankImportMatchKey(int64_t bankAccountID, const BankImportTransaction& s) {
  BankImportTx t;
  t.Date = s.TransactionDate;
  t.Amount = s.Amount;
  t.DebtorName = opt(s.DebtorName);
  t.DebtorIBAN = opt(s.DebtorIBAN);
  t.CreditorName = opt(s.CreditorName);
  t.CreditorIBAN = opt(s.CreditorIBAN);
  t.EndToEndID = opt(s.EndToEndID);
  t.MandateID = opt(s.MandateID);
  t.AcctSvcrRef = opt(s.AcctSvcrRef);
  return bankImportMatchKey(bankAccountID, t);
}

std::string BankImportTransaction::ReferenceValue() const {
  for (const auto* v : {&EndToEndID, &MandateID}) {
    std::string t = trim(opt(*v));
    if (!t.empty() && toUpper(t) != "NOTPROVIDED") return t;
  }
  return "";
}

std::string BankImportTransaction::CounterpartyName() const {
  const auto& erst = Amount >= 0 ? DebtorName : CreditorName;
  const auto& zweit = Amount >= 0 ? CreditorName : DebtorName;
  return trim(opt(erst)).empty() ? opt(zweit) : opt(erst);
}

std::optional<std::string> BankImportTransaction::CounterpartyIban() const {
  if (Amount >= 0) return DebtorIBAN ? DebtorIBAN : CreditorIBAN;
  return CreditorIBAN ? CreditorIBAN : DebtorIBAN;
}

namespace {

// Printable ASCII (and tab and line ends) passes the check of form text
// unchanged: most statement texts are, and they need no copy.
bool schlichtesAscii(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x7F) return false;
  return true;
}

// Every text of the lines from `von` to `bis` through the check of form
// text: a line with bytes that are no UTF-8 refuses the whole file (naming
// line and field); noncharacters and control characters go. A line in
// another currency than the euro refuses it too. The lines are checked part
// by part as they are stored: a refusal drops the unpublished run, so that
// nothing of the file becomes visible.
void zeilenPruefen(std::vector<BankImportTx>& lines, size_t von, size_t bis, size_t basis) {
  for (size_t i = von; i < bis; ++i) {
    BankImportTx& t = lines[i];
    const size_t nr = basis + i + 1;
    // The place is only written into a refusal, which leaves the text as
    // it was: checked again with it then.
    for (const auto& f : Zeilenfelder()) {
      if (!f.text) continue;
      std::string* text = &(t.*(f.text));
      if (schlichtesAscii(*text)) continue;
      try {
        importTextPruefen(*text, {});
      } catch (const Invalid&) {
        // checked again with the place named, so that the message says which line and field
        importTextPruefen(*text, importOrt(nr, f.label));
      }
    }
    if (!t.Currency.empty()) {
      const std::string w = toUpper(trim(t.Currency));
      if (!w.empty() && w != "EUR")
        throw Invalid("Zeile " + std::to_string(nr) + " (" + t.Date.substr(0, 10) + ", " + betrag2(t.Amount) + " " + w +
                      ") ist nicht in Euro gebucht; Buchungen in Fremdwährung werden nicht übernommen.");
    }
  }
}

}  // namespace

namespace {

// A run that has not reported for this long is taken as dead.
constexpr int64_t kLaufVerwaistNach = 60;
// The state of a run whose work failed or whose process died: its lines
// are removed, the row stays until the next upload of the account, so that
// the page can say so.
constexpr std::string_view kLaufAbgebrochen = "failed";
// The state of a run whose lines are published: the row only waits to go
// (its removal after publishing may have failed).
constexpr std::string_view kLaufFertig = "done";
// Waiting lines are removed in parts of this many.
constexpr int64_t kLoeschTeil = 5000;
// How long an upload waits for a living run of the same account before it
// is told that one runs: two uploads of one statement at once take their
// turns, a second file is not kept waiting for minutes.
constexpr auto kHoechstensWarten = std::chrono::seconds(20);

// Whether the run of a row (owner_pid, owner_start, owner_host, owner_token,
// heartbeat) still works, by the rule of every run.
bool laufLebtNoch(const db::DB& db, int64_t pid, int64_t start, const std::string& rechner, const std::string& marke,
                  int64_t puls) {
  return db::laufLebt(db, db::Laufhalter{pid, start, rechner, marke}, puls + kLaufVerwaistNach);
}

// Removes what an unpublished run stored, in bounded parts: its lines, its
// hidden import. A published import is never touched (its mark is gone),
// and neither is a line with a booking.
void laufZeilenEntfernen(const db::DB& db, int64_t laufID) {
  for (const auto& imp : db.query("SELECT `id` FROM `bank_imports` WHERE `lauf_id` = ?", {laufID})) {
    const int64_t importID = imp.get<int64_t>(0);
    auto r = db.queryRow("SELECT COALESCE(MIN(`id`), 0), COALESCE(MAX(`id`), -1) FROM `bank_import_transactions` WHERE "
                         "`import_id` = ?",
                         {importID});
    for (int64_t von = r.get<int64_t>(0); von <= r.get<int64_t>(1); von += kLoeschTeil)
      db::mitWiederholung([&] {
        db.exec("DELETE FROM `bank_import_transactions` WHERE `import_id` = ? AND `id` >= ? AND `id` < ? AND "
                "`import_id` IN (SELECT `id` FROM `bank_imports` WHERE `lauf_id` = ?) AND COALESCE(`booking_id`, 0) = 0",
                {importID, von, von + kLoeschTeil, laufID});
      });
    db::mitWiederholung([&] {
      db.exec("DELETE FROM `bank_imports` WHERE `id` = ? AND `lauf_id` = ? AND NOT EXISTS (SELECT 1 FROM "
              "`bank_import_transactions` t WHERE t.`import_id` = ?)",
              {importID, laufID, importID});
    });
  }
  // Lines an earlier version of the import kept apart until publishing.
  auto r = db.queryRow("SELECT COALESCE(MAX(`seq`), -1) FROM `bank_import_laufzeilen` WHERE `lauf_id` = ?", {laufID});
  for (int64_t von = 0; von <= r.get<int64_t>(0); von += kLoeschTeil)
    db::mitWiederholung([&] {
      db.exec("DELETE FROM `bank_import_laufzeilen` WHERE `lauf_id` = ? AND `seq` >= ? AND `seq` < ?",
              {laufID, von, von + kLoeschTeil});
    });
}

// The counters of an import counted afresh from its lines, in the
// caller's transaction.
void laufZaehlen(db::Tx& tx, int64_t importID) {
  tx.exec("DELETE FROM `bank_import_zaehler` WHERE `import_id` = ?", {importID});
  tx.exec("INSERT INTO `bank_import_zaehler` (`import_id`, `teil`, `incoming`, `outgoing`, `booked`, `ignored`, "
          "`offen`, `gesamt`, `letzte_buchung`) SELECT bit.`import_id`, 0, "
          "SUM(CASE WHEN bit.`bank_reiter` = 'incoming' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN bit.`bank_reiter` = 'outgoing' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN bit.`bank_reiter` = 'booked' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN bit.`bank_reiter` = 'ignored' THEN 1 ELSE 0 END), "
          "SUM(CASE WHEN bit.`status` IN ('new', 'matched') THEN 1 ELSE 0 END), COUNT(*), MAX(b.`created_at`) "
          "FROM `bank_import_transactions` bit LEFT JOIN `bookings` b ON b.`id` = bit.`booking_id` "
          "WHERE bit.`import_id` = ? GROUP BY bit.`import_id`",
          {importID});
}

// The lines of the run, then the run.
void laufVerwerfen(const db::DB& db, int64_t laufID) {
  laufZeilenEntfernen(db, laufID);
  db::mitWiederholung([&] { db.exec("DELETE FROM `bank_import_laeufe` WHERE `id` = ?", {laufID}); });
}

// A run of this process whose work failed: broken off, so that the page
// says so, and its lines removed. Its mark keeps a run taken over by
// another import out of reach.
void laufAbbrechen(const db::DB& db, int64_t laufID, const std::string& marke) {
  db::mitWiederholung([&] {
    db.exec("UPDATE `bank_import_laeufe` SET `status` = ? WHERE `id` = ? AND `owner_token` = ? AND `status` = "
            "'running'",
            {std::string(kLaufAbgebrochen), laufID, marke});
  });
  laufZeilenEntfernen(db, laufID);
}

// The end of a run of this process that could not clean up after itself (a
// full disk, a lost connection): its work counts as ended from now on, so
// that the next upload of the account takes its place at once, and the
// clean-up is tried again until the database takes it.
void laufAufraeumenNachholen(const db::DB& db, int64_t laufID, const std::string& marke, bool gescheitert,
                             const std::exception& e) {
  log::line(log::kWarnung, "Importlauf " + std::to_string(laufID) + " nicht aufgeräumt: " + e.what());
  try {
    db::nachholenVormerken("Importlauf " + std::to_string(laufID), [db, laufID, marke, gescheitert] {
      if (gescheitert)
        laufAbbrechen(db, laufID, marke);
      else
        laufVerwerfen(db, laufID);
    });
  } catch (const std::exception& e2) {
    // The page's clean-up finds it all the same, by its ended work.
    log::line(log::kWarnung, "Importlauf " + std::to_string(laufID) + ": Aufräumen nicht vorgemerkt: " + e2.what());
  }
}

void laufVerwerfenGeloggt(const db::DB& db, int64_t laufID) {
  try {
    laufVerwerfen(db, laufID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Importlauf " + std::to_string(laufID) + " nicht aufgeräumt: " + e.what());
  }
}

// Takes the bank account's one import slot for the run with this mark:
// waits a little while another import of the account runs, takes the place
// of one whose work ended or that ended broken off.
int64_t laufBeginnen(const db::DB& db, int64_t konto, const std::string& datei, int64_t userID, size_t gesamt,
                     const std::string& marke) {
  db::nachholen();
  if (!db.queryOpt("SELECT `id` FROM `bank_accounts` WHERE `id` = ?", {konto}))
    throw Error("Bankkonto " + std::to_string(konto) + " nicht gefunden");
  // Lines of runs whose slot went without them (a crash while cleaning up).
  if (auto rest = db.queryOpt("SELECT z.`lauf_id` FROM `bank_import_laufzeilen` z LEFT JOIN `bank_import_laeufe` l ON "
                              "l.`id` = z.`lauf_id` WHERE l.`id` IS NULL LIMIT 1"))
    laufVerwerfenGeloggt(db, rest->get<int64_t>(0));
  if (auto rest = db.queryOpt("SELECT i.`lauf_id` FROM `bank_imports` i LEFT JOIN `bank_import_laeufe` l ON l.`id` = "
                              "i.`lauf_id` WHERE i.`lauf_id` IS NOT NULL AND l.`id` IS NULL LIMIT 1"))
    laufVerwerfenGeloggt(db, rest->get<int64_t>(0));
  const auto bis = std::chrono::steady_clock::now() + kHoechstensWarten;
  int fehlversuche = 0;
  const prozess::Kennung& ich = prozess::eigene();
  for (;;) {
    auto anderer = db.queryOpt("SELECT `id`, `owner_pid`, `owner_token`, `heartbeat`, `file_name`, `owner_host`, "
                               "`owner_start`, `status` FROM `bank_import_laeufe` WHERE `bank_account_id` = ?",
                               {konto});
    if (!anderer) {
      try {
        return db::mitWiederholung([&] {
          return db
              .exec("INSERT INTO `bank_import_laeufe` (`bank_account_id`, `file_name`, `started_by`, `owner_pid`, "
                    "`owner_host`, `owner_token`, `heartbeat`, `lines_total`, `lines_done`, `owner_start`, `status`) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 'running')",
                    {konto, cut(datei, 255), userID > 0 ? db::Value(userID) : db::Value(), ich.Pid,
                     cut(ich.Rechner, 255), marke, db::laufJetzt(), int64_t(gesamt), ich.Start})
              .lastInsertId;
        });
      } catch (const std::exception&) {
        // Another import took the slot in between (and may have ended by
        // now): try again; a failure of another kind repeats and ends it.
        if (++fehlversuche > 50) rethrowWrapped("Import konnte nicht gespeichert werden");
        continue;
      }
    }
    // A run marked as broken off gives way to the new upload, which is what
    // its message asks for; so does a published one that only waits to go.
    const std::string status = anderer->get<std::string>(7);
    if (status == kLaufAbgebrochen || status == kLaufFertig) {
      laufVerwerfen(db, anderer->get<int64_t>(0));
      continue;
    }
    if (!laufLebtNoch(db, anderer->get<int64_t>(1), anderer->get<int64_t>(6), anderer->get<std::string>(5),
                      anderer->get<std::string>(2), anderer->get<int64_t>(3))) {
      log::line(log::kWarnung, "Abgebrochener Importlauf " + std::to_string(anderer->get<int64_t>(0)) + " („" +
                                   anderer->get<std::string>(4) + "“) verworfen");
      laufVerwerfen(db, anderer->get<int64_t>(0));
      continue;
    }
    if (std::chrono::steady_clock::now() > bis)
      throw Conflict("Für dieses Bankkonto läuft bereits ein Import („" + anderer->get<std::string>(4) +
                     "“); bitte warten, bis er fertig ist.");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Without white space, ASCII letters upper-cased, and the German umlauts
// and ß written out as banks write MT940 ("Kontoführung" and
// "Kontofuehrung" give the same). Written through a pointer into room made
// once: a push per character is a call, and every line's purpose passes
// here. Each umlaut is two bytes in UTF-8 and two letters written out, so
// the text never grows.
std::string verdichtet(std::string_view s) {
  std::string o(s.size(), '\0');
  char* w = o.data();
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0xC3 && i + 1 < s.size()) {
      const char* aus = nullptr;
      switch (static_cast<unsigned char>(s[i + 1])) {
        case 0xA4: case 0x84: aus = "AE"; break;  // ä Ä
        case 0xB6: case 0x96: aus = "OE"; break;  // ö Ö
        case 0xBC: case 0x9C: aus = "UE"; break;  // ü Ü
        case 0x9F: aus = "SS"; break;             // ß
        default: break;
      }
      if (aus) {
        *w++ = aus[0];
        *w++ = aus[1];
        ++i;
        continue;
      }
    }
    if (!leer(c)) *w++ = (c >= 'a' && c <= 'z') ? char(c - 32) : char(c);
  }
  o.resize(size_t(w - o.data()));
  return o;
}

// The purpose without white space, SEPA tags, "NOTPROVIDED" and the " | "
// by which camt joins its purpose lines (MT940 joins its subfields
// without one).
std::string zweckVerdichtet(std::string_view reference) {
  // White space first: a tag cut by a line end ("SV" "WZ+") is found too,
  // and so is one written right after the value before it. The tags go;
  // the values of the reference tags are the line's own references,
  // removed by the caller.
  std::string o = verdichtet(reference);
  static constexpr std::string_view kTags[] = {"SVWZ+", "EREF+", "KREF+", "MREF+", "CRED+", "DEBT+", "ABWA+",
                                               "ABWE+", "IBAN+", "BIC+",  "COAM+", "OAMT+", "SQTP+", "PURP+"};
  // Every tag ends in a plus sign: a purpose without one (camt's, mostly)
  // has none to look for.
  if (o.find('+') != std::string::npos)
    for (std::string_view t : kTags)
      for (size_t p = o.find(t); p != std::string::npos; p = o.find(t, p)) o.erase(p, t.size());
  for (size_t p = o.find("NOTPROVIDED"); p != std::string::npos; p = o.find("NOTPROVIDED", p)) o.erase(p, 11);
  if (o.find('|') != std::string::npos) o.erase(std::remove(o.begin(), o.end(), '|'), o.end());
  return o;
}

// The SEPA references of a line as they would stand in a purpose. Short
// ones would cut pieces out of ordinary words.
std::vector<std::string> kennungenVerdichtet(std::string_view endToEnd, std::string_view mandate,
                                             std::string_view creditorID) {
  std::vector<std::string> out;
  for (std::string_view id : {endToEnd, mandate, creditorID}) {
    std::string v = verdichtet(id);
    if (v.size() >= 4 && v != "NOTPROVIDED") out.push_back(std::move(v));
  }
  return out;
}

// A stored line or one waiting in this run that a parsed line may repeat.
struct Vorhanden {
  int64_t id = 0;  // waiting lines of this run: minus (position + 1)
  // The purpose as both formats give it (`zweckVerdichtet`), with and
  // without the line's own SEPA references, and those references.
  std::string zweck, roh, svc, iban;
  std::vector<std::string> kennungen;
  // The references of the line by kind, each `verdichtet` (empty when the
  // line has none): end-to-end id, mandate and the reason of a return.
  std::string e2e, mandat, grund;
  bool gebucht = false;
  // For the batch comparison: the run, the amount in cents, and whether the
  // purpose names a batch (and of how many transactions, 0 unknown).
  int64_t importID = 0, cent = 0;
  bool sammler = false;
  int posten = 0;
};

// The IBAN of the party that is not the account itself: a statement may
// name the account holder on either side (a returned direct debit of ours
// goes out with us as its creditor), so the side by the amount's sign is
// only the choice when the account's own IBAN is on neither or both.
std::string gegenIban(double betrag, const std::string& debtor, const std::string& creditor, const std::string& eigene) {
  const std::string d = IBANVergleichbar(debtor), c = IBANVergleichbar(creditor);
  if (!eigene.empty()) {
    if (d == eigene && c != eigene) return c;
    if (c == eigene && d != eigene) return d;
  }
  const std::string& erst = betrag >= 0 ? d : c;
  return erst.empty() ? (betrag >= 0 ? c : d) : erst;
}

void kennungenEntfernen(std::string& o, const std::vector<std::string>& weg) {
  for (const auto& w : weg)
    for (size_t p = o.find(w); p != std::string::npos; p = o.find(w, p)) o.erase(p, w.size());
}

// The same movement: the purpose as both formats give it, and neither the
// bank references nor the counterparty IBANs differ where both have one.
// One format may carry in its purpose the references the other keeps in
// fields of their own (MT940 often without their tags): the references of
// both lines are taken out of both purposes before they are compared.
// The references both lines carry are the same, and they carry one at
// least: the same end-to-end id, mandate or reason of a return on the same
// account, day, amount and sign is the same movement, whatever each
// format made of its purpose (a return's reason and its text in one, the
// original purpose in the other).
bool gleicheReferenzen(const Vorhanden& a, const Vorhanden& b) {
  int gemeinsam = 0;
  for (auto [x, y] : {std::pair{&a.e2e, &b.e2e}, std::pair{&a.mandat, &b.mandat}, std::pair{&a.grund, &b.grund}}) {
    if (x->empty() || y->empty()) continue;
    if (*x != *y) return false;
    ++gemeinsam;
  }
  return gemeinsam > 0;
}

bool gleicheBewegung(const Vorhanden& a, const Vorhanden& b) {
  if (!a.svc.empty() && !b.svc.empty() && a.svc != b.svc) return false;
  if (!a.iban.empty() && !b.iban.empty() && a.iban != b.iban) return false;
  if (a.zweck == b.zweck) return true;
  if (gleicheReferenzen(a, b)) return true;
  if (a.kennungen.empty() && b.kennungen.empty()) return false;
  std::vector<std::string> alle = a.kennungen;
  alle.insert(alle.end(), b.kennungen.begin(), b.kennungen.end());
  // Longer first: a reference that contains another is taken out whole.
  std::sort(alle.begin(), alle.end(), [](const std::string& x, const std::string& y) { return x.size() > y.size(); });
  std::string x = a.roh, y = b.roh;
  kennungenEntfernen(x, alle);
  kennungenEntfernen(y, alle);
  return x == y;
}

// Not the same movement by the test above, but not told apart either: no
// bank reference or counterparty IBAN differs, and one purpose is the other
// one cut short (one format keeps fewer characters), or is missing where
// both name the same counterparty IBAN.
bool aehnlicheBewegung(const Vorhanden& a, const Vorhanden& b) {
  if (!a.svc.empty() && !b.svc.empty() && a.svc != b.svc) return false;
  if (!a.iban.empty() && !b.iban.empty() && a.iban != b.iban) return false;
  std::vector<std::string> alle = a.kennungen;
  alle.insert(alle.end(), b.kennungen.begin(), b.kennungen.end());
  std::sort(alle.begin(), alle.end(), [](const std::string& x, const std::string& y) { return x.size() > y.size(); });
  std::string x = a.roh, y = b.roh;
  kennungenEntfernen(x, alle);
  kennungenEntfernen(y, alle);
  if (x.size() > y.size()) std::swap(x, y);
  if (x.empty()) return !a.iban.empty() && a.iban == b.iban;
  return y.compare(0, x.size(), x) == 0;
}

// Lines of a run by day and amount in cents: looked up once per line, never
// walked in order.
struct TagUndBetragHash {
  size_t operator()(const std::pair<std::string, int64_t>& k) const {
    return std::hash<std::string>()(k.first) ^ (std::hash<int64_t>()(k.second) * 0x9E3779B97F4A7C15ULL);
  }
};

// Parsed lines per look-up statement.
constexpr size_t kAbfrageZeilen = 200;
// Connections that store the parts of one import side by side on MariaDB,
// and that look up the stored copies of one part. The writers wait mostly
// for the index pages they share; a fourth still shortens a large import
// at about the same server time per line.
constexpr size_t kSchreiberMariaDB = 4;
constexpr size_t kLeserMariaDB = 3;

// A purpose that names a batch booking ("SAMMLER-REF 30 2 POSTEN",
// "Sammelüberweisung"), and the number of its transactions when given.
// Every line and candidate passes here: the word is looked for in place.
bool sammlerImZweck(std::string_view zweck, int& posten) {
  posten = 0;
  static constexpr std::string_view kWort = "SAMM";
  auto gleich = [](char a, char b) { return (a >= 'a' && a <= 'z' ? char(a - 32) : a) == b; };
  bool gefunden = false;
  for (auto it = zweck.begin(); !gefunden; ++it) {
    it = std::search(it, zweck.end(), kWort.begin(), kWort.end(), gleich);
    if (it == zweck.end()) break;
    const std::string_view rest(&*it, size_t(zweck.end() - it));
    const std::string n = normalizeMatchPart(rest.substr(0, 8));
    gefunden = n.rfind("SAMMEL", 0) == 0 || n.rfind("SAMMLER", 0) == 0;
  }
  if (!gefunden) return false;
  static const RE2 anzahl("(?i)(?:^|\\s)(\\d{1,4})\\s+POSTEN\\b");
  if (!RE2::PartialMatch(re2::StringPiece(zweck.data(), zweck.size()), anzahl, &posten)) posten = 0;
  return true;
}

Vorhanden vorhanden(int64_t id, const std::string& reference, const std::string& e2e, const std::string& mandat,
                    const std::string& glaeubiger, const std::string& svc, double betrag, const std::string& debtor,
                    const std::string& creditor, const std::string& eigene, bool gebucht, int64_t importID,
                    const std::string& grund) {
  Vorhanden v;
  v.id = id;
  v.roh = zweckVerdichtet(reference);
  v.kennungen = kennungenVerdichtet(e2e, mandat, glaeubiger);
  // Short values would tie lines by chance; "NOTPROVIDED" is no value.
  auto referenz = [](const std::string& x, size_t mindestens) {
    std::string r = verdichtet(x);
    return r.size() >= mindestens && r != "NOTPROVIDED" ? r : std::string();
  };
  v.e2e = referenz(e2e, 4);
  v.mandat = referenz(mandat, 4);
  v.grund = referenz(grund, 4);
  v.zweck = v.roh;
  kennungenEntfernen(v.zweck, v.kennungen);
  v.svc = normalizeMatchPart(svc);
  v.iban = gegenIban(betrag, debtor, creditor, eigene);
  v.gebucht = gebucht;
  v.importID = importID;
  v.cent = std::llround(money::RoundN(betrag, 2) * 100);
  v.sammler = sammlerImZweck(reference, v.posten);
  return v;
}

Vorhanden alsVorhanden(const BankImportTx& t, const std::string& eigene) {
  return vorhanden(0, t.Reference, t.EndToEndID, t.MandateID, t.SepaCreditorID, t.AcctSvcrRef, t.Amount, t.DebtorIBAN,
                   t.CreditorIBAN, eigene, false, 0, t.ReturnReason);
}

// `ab`: the first of the columns `spalten` below; the run's id stands
// right before them where the statement reads it.
Vorhanden alsVorhanden(const db::Row& row, size_t ab, const std::string& eigene, int64_t importID = 0) {
  auto text = [&](size_t i) { return row.opt<std::string>(ab + i).value_or(""); };
  return vorhanden(row.get<int64_t>(ab), text(1), text(4), text(5), text(6), text(3), row.get<double>(ab + 7), text(8),
                   text(9), eigene, row.opt<int64_t>(ab + 2).value_or(0) > 0, importID, text(10));
}

const std::string& vergleichsSpalten() {
  static const std::string spalten =
      "t.`id`, t.`reference`, t.`booking_id`, t.`acct_svcr_ref`, t.`end_to_end_id`, t.`mandate_id`, "
      "t.`sepa_creditor_id`, t.`amount`, t.`debtor_iban`, t.`creditor_iban`, t.`return_reason`";
  return spalten;
}

// An IN list of n values padded to the next of a few sizes by repeating
// its last value: the statements of an import keep a handful of texts, so
// that a connection's prepared statements are not pushed out by one-off
// lengths.
size_t gepolsterteLaenge(size_t n) {
  size_t m = 16;
  while (m < n) m *= 2;
  return m;
}

// Index entries of the chunk's days read per line of the chunk at most
// before the look-up gives up the index alone for the ranges of each day
// and amount (a day on which the whole install has far more lines than
// the chunk).
constexpr size_t kTageseintraegeJeZeile = 20;
constexpr size_t kZeilenJeAbruf = 512;

// MariaDB: the stored lines of the chunk's days and amounts found in the
// index of day and amount alone, then the lines found there read by their
// ids. A range per day and amount costs the server index dives for its
// estimate and its read, a few per line of the chunk; the days of a chunk
// are few, their entries lie side by side in the index, and only the ids
// whose day and amount a parsed line has are read in full. Each day has a
// statement of its own that reads amount and id alone: on a filled account
// a chunk's days hold some ten thousand entries, and sending each entry's
// day and taking it apart again cost more than the server's reading. False
// when the days hold too many entries: the caller then reads the ranges.
bool ueberTagesindexLesen(const db::DB& db, const std::string& eigene, const std::vector<BankImportTx>& lines,
                          size_t von, const std::vector<size_t>& tage, const std::set<int64_t>& laeufe,
                          std::vector<std::vector<Vorhanden>>& out) {
  std::unordered_map<std::pair<std::string, int64_t>, std::vector<size_t>, TagUndBetragHash> gesucht;
  // Per day the amounts in cents its lines have.
  std::map<std::string, std::unordered_set<int64_t>> betraegeJeTag;
  for (size_t i : tage) {
    const BankImportTx& z = lines[i];
    std::string tag = z.Date.substr(0, 10);
    const int64_t cent = std::llround(money::RoundN(z.Amount, 2) * 100);
    gesucht[{tag, cent}].push_back(i - von);
    betraegeJeTag[std::move(tag)].insert(cent);
  }
  const size_t grenze = kTageseintraegeJeZeile * tage.size() + 1000;
  size_t gelesen = 0;
  std::vector<int64_t> ids;
  for (const auto& [tag, betraege] : betraegeJeTag) {
    const db::Rows rows = db.query("SELECT t.`amount`, t.`id` FROM `bank_import_transactions` t FORCE INDEX "
                                   "(`idx_import_tx_tag_betrag`) WHERE t.`transaction_date` = ? LIMIT ?",
                                   {tag, int64_t(grenze + 1 - gelesen)});
    gelesen += rows.size();
    if (gelesen > grenze) return false;
    for (const auto& row : rows)
      if (betraege.count(std::llround(money::RoundN(row.get<double>(0), 2) * 100))) ids.push_back(row.get<int64_t>(1));
  }
  // In id order, as the ranges give them.
  std::sort(ids.begin(), ids.end());
  const std::string& spalten = vergleichsSpalten();
  for (size_t j = 0; j < ids.size(); j += kZeilenJeAbruf) {
    const size_t n = std::min(ids.size(), j + kZeilenJeAbruf) - j;
    const size_t m = gepolsterteLaenge(n);
    db::Params p;
    for (size_t k = 0; k < m; ++k) p.push_back(ids[j + std::min(k, n - 1)]);
    for (const auto& row : db.query("SELECT t.`transaction_date`, t.`import_id`, " + spalten +
                                        " FROM `bank_import_transactions` t WHERE t.`id` IN (" + db::platzhalter(m) +
                                        ") ORDER BY t.`id`",
                                    p)) {
      if (!laeufe.count(row.get<int64_t>(1))) continue;
      auto it = gesucht.find(
          {normalizeDate(row.at(0)).substr(0, 10), std::llround(money::RoundN(row.get<double>(9), 2) * 100)});
      if (it == gesucht.end()) continue;
      const Vorhanden v = alsVorhanden(row, 2, eigene, row.get<int64_t>(1));
      for (size_t k : it->second) out[k].push_back(v);
    }
  }
  return true;
}

// The stored lines of the account on the day and with the amount of each
// parsed line from `von` to `bis`, in id order. Equal day and an amount
// range: both columns of the index `idx_import_tx_tag_betrag` narrow the
// search; the lines of one statement share a query. Only a date with a
// time of day (PayPal) needs the day as a range. The unary plus keeps the
// run column off the index: reached through the run, every line would walk
// the whole account.
void kandidatenLesen(const db::DB& db, int64_t konto, const std::string& eigene, const std::vector<BankImportTx>& lines,
                     size_t von, size_t bis, std::vector<std::vector<Vorhanden>>& out) {
  const std::string& spalten = vergleichsSpalten();
  static const std::string desKontos =
      "+t.`import_id` IN (SELECT `id` FROM `bank_imports` WHERE `bank_account_id` = ? AND `lauf_id` IS NULL)";
  // MariaDB is told the index: while the table is still small (a first
  // large import into an empty install) it reads the whole table in id
  // order instead of the ranges, and does so again for every statement of
  // the run, each time over all lines stored so far.
  const std::string zeilen = db.isMariaDB()
                                 ? "`bank_import_transactions` t FORCE INDEX (`idx_import_tx_tag_betrag`)"
                                 : "`bank_import_transactions` t";
  std::vector<size_t> tage;
  for (size_t i = von; i < bis; ++i) {
    const std::string& d = lines[i].Date;
    if (d.empty()) continue;
    if (d.size() <= 10) {
      tage.push_back(i);
      continue;
    }
    const std::string datum = d.substr(0, 10);
    const double betrag = money::RoundN(lines[i].Amount, 2);
    for (const auto& row : db.query("SELECT " + spalten + " FROM " + zeilen + " WHERE " + desKontos +
                                        " AND t.`transaction_date` BETWEEN ? AND ? AND SUBSTR(t.`transaction_date`, 1, "
                                        "10) = ? AND t.`amount` BETWEEN ? AND ? AND ROUND(t.`amount`, 2) = ROUND(?, 2) "
                                        "ORDER BY t.`id`",
                                    {konto, datum, datum + " 23:59:59", datum, betrag - 0.005, betrag + 0.005, betrag}))
      out[i - von].push_back(alsVorhanden(row, 0, eigene));
  }
  // Each day and amount once per statement, as a range of the index: a
  // list of ranges both engines walk in the index (a joined list of values
  // of their own kind, MariaDB reads through the whole account). The
  // account's runs are checked here, not in the statement: offered a way
  // through the run's lines, MariaDB takes it once the ranges are many.
  std::set<int64_t> laeufe;
  if (!tage.empty())
    for (const auto& row :
         db.query("SELECT `id` FROM `bank_imports` WHERE `bank_account_id` = ? AND `lauf_id` IS NULL", {konto}))
      laeufe.insert(row.get<int64_t>(0));
  constexpr size_t kBereiche = 100;
  // One statement of ranges; each line is in one of them, so that the
  // statements fill disjoint candidate lists.
  auto bereicheLesen = [&](size_t j) {
    std::map<std::pair<std::string, int64_t>, std::vector<size_t>> gesucht;
    for (size_t k = j; k < std::min(tage.size(), j + kBereiche); ++k) {
      const BankImportTx& t = lines[tage[k]];
      gesucht[{t.Date.substr(0, 10), std::llround(money::RoundN(t.Amount, 2) * 100)}].push_back(tage[k] - von);
    }
    std::string bereiche;
    db::Params p;
    for (const auto& [schluessel, _] : gesucht) {
      bereiche += bereiche.empty() ? "(t.`transaction_date` = ? AND t.`amount` BETWEEN ? AND ?)"
                                   : " OR (t.`transaction_date` = ? AND t.`amount` BETWEEN ? AND ?)";
      const double betrag = double(schluessel.second) / 100.0;
      p.push_back(schluessel.first);
      p.push_back(betrag - 0.005);
      p.push_back(betrag + 0.005);
    }
    for (const auto& row : db.query("SELECT t.`transaction_date`, t.`import_id`, " + spalten + " FROM " + zeilen +
                                        " WHERE " + bereiche + " ORDER BY t.`id`",
                                    p)) {
      if (!laeufe.count(row.get<int64_t>(1))) continue;
      const double betrag = row.get<double>(9);
      auto it = gesucht.find({normalizeDate(row.at(0)).substr(0, 10), std::llround(money::RoundN(betrag, 2) * 100)});
      if (it == gesucht.end()) continue;
      const Vorhanden v = alsVorhanden(row, 2, eigene, row.get<int64_t>(1));
      for (size_t n : it->second) out[n].push_back(v);
    }
  };
  if (laeufe.empty()) return;
  if (db.isMariaDB() && ueberTagesindexLesen(db, eigene, lines, von, tage, laeufe, out)) return;
  // On MariaDB the statements of a part go over several connections at
  // once: each waits mostly for the server's index dives, which it makes
  // for several statements side by side. SQLite reads on its one writer.
  const size_t leser = db.isMariaDB() ? kLeserMariaDB : 1;
  std::vector<std::thread> weitere;
  std::mutex fehlerMu;
  std::exception_ptr fehler;
  auto lesen = [&](size_t erster) {
    try {
      for (size_t j = erster * kBereiche; j < tage.size(); j += leser * kBereiche) {
        {
          std::lock_guard l(fehlerMu);
          if (fehler) return;
        }
        bereicheLesen(j);
      }
    } catch (...) {
      std::lock_guard l(fehlerMu);
      if (!fehler) fehler = std::current_exception();
    }
  };
  for (size_t k = 1; k < leser && k * kBereiche < tage.size(); ++k) {
    try {
      weitere.emplace_back(lesen, k);
    } catch (const std::system_error& e) {
      // The statements of the missing thread are read by this one below.
      log::line(log::kWarnung, std::string("Bankimport: Abgleich mit weniger Verbindungen: ") + e.what());
      break;
    }
  }
  const size_t gestartet = weitere.size() + 1;
  if (gestartet == leser || gestartet * kBereiche >= tage.size()) {
    lesen(0);
  } else {
    // Fewer threads than planned: this one takes the statements of the
    // missing ones too.
    for (size_t k = 0; k < leser; ++k)
      if (k == 0 || k >= gestartet) lesen(k);
  }
  for (auto& t : weitere) t.join();
  if (fehler) std::rethrow_exception(fehler);
}

// The stored lines of the account on one day, in id order, with their run:
// a line of a batch's sum is compared with the transactions of a batch
// that another format of the statement gave one by one.
std::vector<Vorhanden> tagesZeilen(const db::DB& db, int64_t konto, const std::string& kontoIban,
                                   const std::string& datum) {
  const std::string zeilen = db.isMariaDB()
                                 ? "`bank_import_transactions` t FORCE INDEX (`idx_import_tx_tag_betrag`)"
                                 : "`bank_import_transactions` t";
  std::vector<Vorhanden> out;
  for (const auto& row : db.query("SELECT t.`import_id`, " + vergleichsSpalten() + " FROM " + zeilen +
                                      " WHERE t.`transaction_date` = ? AND +t.`import_id` IN (SELECT `id` FROM "
                                      "`bank_imports` WHERE `bank_account_id` = ? AND `lauf_id` IS NULL) ORDER BY t.`id`",
                                  {datum, konto}))
    out.push_back(alsVorhanden(row, 1, kontoIban, row.get<int64_t>(0)));
  return out;
}

// The stored transactions of one batch whose sum a parsed line is: those of
// one run that share their bank reference, else a run of lines stored one
// after the other in one run (a batch's transactions are stored in a row),
// of the number the purpose names when it names one. None of them may be
// taken already, nor be the sum of a batch itself.
std::vector<const Vorhanden*> batchTeile(const std::vector<Vorhanden>& tag, const Vorhanden& summe,
                                         const std::unordered_set<int64_t>& vergeben) {
  auto frei = [&](const Vorhanden& v) { return !v.sammler && !vergeben.count(v.id); };
  // A batch is two transactions at least, unless its line names one: the
  // other format then gives that one transaction as a line of its own.
  const size_t mindestens = summe.posten == 1 ? 1 : 2;
  std::map<std::pair<int64_t, std::string>, std::vector<const Vorhanden*>> nachReferenz;
  for (const auto& v : tag)
    if (frei(v) && !v.svc.empty() && (summe.svc.empty() || summe.svc == v.svc))
      nachReferenz[{v.importID, v.svc}].push_back(&v);
  for (const auto& [_, teile] : nachReferenz) {
    if (teile.size() < mindestens || (summe.posten > 0 && int(teile.size()) != summe.posten)) continue;
    int64_t cent = 0;
    for (const Vorhanden* v : teile) cent += v->cent;
    if (cent == summe.cent) return teile;
  }
  if (!summe.svc.empty()) return {};
  for (size_t a = 0; a < tag.size(); ++a) {
    int64_t cent = 0;
    std::vector<const Vorhanden*> teile;
    for (size_t b = a; b < tag.size(); ++b) {
      const Vorhanden& v = tag[b];
      if (v.importID != tag[a].importID || !frei(v) || (v.cent < 0) != (summe.cent < 0)) break;
      cent += v.cent;
      teile.push_back(&v);
      if (summe.posten > 0 && int(teile.size()) > summe.posten) break;
      if (teile.size() >= mindestens && cent == summe.cent && (summe.posten == 0 || int(teile.size()) == summe.posten))
        return teile;
      if ((summe.cent < 0 && cent < summe.cent) || (summe.cent > 0 && cent > summe.cent)) break;
    }
  }
  return {};
}

// The stored line of a batch's whole sum that another format kept as one
// line with its first transaction's details (camt without the
// transactions' amounts): of the same day, amount and sign, not taken yet,
// no batch line itself, and no bank reference other than the batch line's.
// Only for a batch line that names no counterparty, as a bank's batch line
// does: a single transfer whose purpose says "Sammelzahlung" is compared as
// any other line.
const Vorhanden* batchGanz(const std::vector<Vorhanden>& tag, const Vorhanden& summe,
                           const std::unordered_set<int64_t>& vergeben) {
  if (!summe.iban.empty()) return nullptr;
  for (const auto& v : tag)
    if (v.cent == summe.cent && !v.sammler && !vergeben.count(v.id) &&
        (v.svc.empty() || summe.svc.empty() || v.svc == summe.svc))
      return &v;
  return nullptr;
}

// One part of the lines, compared with the stored ones and ready for its
// transaction: the insert statements of its new lines.
struct FertigerTeil {
  size_t von = 0;     // the part's first line
  size_t bis = 0;     // lines handled up to here
  size_t gesamt = 0;  // lines known by then
  size_t neu = 0;
  std::vector<std::pair<std::string, db::Params>> anweisungen;
  // The statement of one row and the values of each of the part's rows,
  // run as one (MariaDB).
  std::string zeilenSql;
  std::vector<db::Params> zeilen;
};


// Parts handed from the comparing thread to the storing one. At most
// `grenze` wait: a comparing side that runs ahead holds a few parts, not
// the file's statements twice.
class TeilSchlange {
 public:
  explicit TeilSchlange(size_t grenze) : grenze_(grenze) {}
  void ohneGrenze() { grenze_ = SIZE_MAX; }
  // False once the storing side gave up.
  bool rein(FertigerTeil t) {
    std::unique_lock l(mu_);
    platz_.wait(l, [&] { return warten_.size() < grenze_ || abgebrochen_; });
    if (abgebrochen_) return false;
    warten_.push_back(std::move(t));
    da_.notify_one();
    return true;
  }
  // The next part; false at the end, and at a failure of the comparing
  // side (then in fehler()).
  bool raus(FertigerTeil& t) {
    std::unique_lock l(mu_);
    da_.wait(l, [&] { return !warten_.empty() || ende_; });
    if (fehler_ || warten_.empty()) return false;
    t = std::move(warten_.front());
    warten_.pop_front();
    platz_.notify_one();
    return true;
  }
  void beenden(std::exception_ptr fehler) {
    std::lock_guard l(mu_);
    ende_ = true;
    fehler_ = std::move(fehler);
    da_.notify_all();
  }
  void abbrechen() {
    std::lock_guard l(mu_);
    abgebrochen_ = true;
    platz_.notify_all();
  }
  std::exception_ptr fehler() {
    std::lock_guard l(mu_);
    return fehler_;
  }

 private:
  size_t grenze_;
  std::mutex mu_;
  std::condition_variable da_, platz_;
  std::deque<FertigerTeil> warten_;
  bool ende_ = false, abgebrochen_ = false;
  std::exception_ptr fehler_;
};

const char* const kLaufzeilenSpalten =
    "`transaction_date`, `value_date`, `amount`, `currency`, `debtor_name`, `debtor_iban`, `creditor_name`, "
    "`creditor_iban`, `reference`, `end_to_end_id`, `mandate_id`, `sepa_creditor_id`, `acct_svcr_ref`, `is_return`, "
    "`return_reason`";

}  // namespace

std::string purposeComparable(std::string_view reference, std::string_view endToEnd, std::string_view mandate,
                              std::string_view creditorID) {
  std::string o = zweckVerdichtet(reference);
  kennungenEntfernen(o, kennungenVerdichtet(endToEnd, mandate, creditorID));
  return o;
}

SaveResult BankImportRepository::SaveDetailed(int64_t bankAccountID, const std::string& importType,
                                              const std::string& fileName, const std::vector<BankImportTx>& gelesen,
                                              int64_t userID) const {
  return SaveDetailed(bankAccountID, importType, fileName, gelesen, userID, SaveOptions{});
}

SaveResult BankImportRepository::SaveDetailed(int64_t bankAccountID, const std::string& importType,
                                              const std::string& fileName, std::vector<BankImportTx> lines,
                                              int64_t userID, const SaveOptions& optionen) const {
  if (lines.empty()) return SaveResult{};
  const size_t gesamt = lines.size();
  bool gegeben = false;
  return speichern(bankAccountID, importType, fileName, gesamt,
                   [&](std::vector<BankImportTx>& teil, bool&) {
                     if (gegeben) return false;
                     teil = std::move(lines);
                     gegeben = true;
                     return true;
                   },
                   userID, optionen);
}

SaveResult BankImportRepository::SaveDetailed(int64_t bankAccountID, const std::string& importType,
                                              const std::string& fileName, const ZeilenQuelle& quelle, int64_t userID,
                                              const SaveOptions& optionen) const {
  return speichern(bankAccountID, importType, fileName, 0, quelle, userID, optionen);
}

SaveResult BankImportRepository::speichern(int64_t bankAccountID, const std::string& importType,
                                           const std::string& fileName, size_t gesamt, const ZeilenQuelle& quelle,
                                           int64_t userID, const SaveOptions& optionen) const {
  SaveResult r;
  const size_t teil = std::max<size_t>(1, optionen.ChunkLines);
  schema::WertPruefen("bank_imports", "file_name", fileName, fmtde::Zahlquelle::Austausch, "Dateiname");
  // The run at work in this process from before its row names it until
  // this returns.
  db::LaufHier hier;
  const std::string& marke = hier.marke();
  const int64_t lauf = laufBeginnen(DB, bankAccountID, fileName, userID, gesamt, marke);
  // The run's row and hidden lines go when it ends. When that fails too
  // (the full disk or the lost connection that ended a run), the run ends
  // here all the same and the clean-up is tried again later; a failed run
  // is then shown as broken off.
  auto aufraeumen = [&](bool gescheitert) {
    try {
      laufVerwerfen(DB, lauf);
    } catch (const std::exception& e) {
      hier.beenden();
      laufAufraeumenNachholen(DB, lauf, marke, gescheitert, e);
    }
  };
  // The account's own IBAN: the counterparty of a line is the other party.
  std::string kontoIban;
  try {
    kontoIban = IBANVergleichbar(
        DB.queryRow("SELECT COALESCE(`iban`, '') FROM `bank_accounts` WHERE `id` = ?", {bankAccountID}).get<std::string>(0));
  } catch (...) {
    aufraeumen(true);
    rethrowWrapped("Abgleich mit vorhandenen Positionen fehlgeschlagen");
  }
  try {
    // The run's import, hidden by its mark until it is published.
    try {
      r.ImportID = db::mitWiederholung([&] {
        return DB
            .exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_by`, "
                  "`transaction_count`, `lauf_id`) VALUES (?, ?, ?, ?, 0, ?)",
                  {bankAccountID, importType, fileName, userID > 0 ? db::Value(userID) : db::Value(), lauf})
            .lastInsertId;
      });
    } catch (...) {
      rethrowWrapped("Import konnte nicht gespeichert werden");
    }
    // Lines set aside by hand are remembered by their match key: without
    // any of the account, neither keys nor look-ups are needed.
    bool mitVerworfenen = false;
    try {
      mitVerworfenen =
          DB.queryOpt("SELECT 1 FROM `bank_import_dismissed` WHERE `bank_account_id` = ? LIMIT 1", {bankAccountID})
              .has_value();
    } catch (...) {
      rethrowWrapped("Dismissed-Abgleich fehlgeschlagen");
    }
    // Checking, comparing and writing the statements of a part runs in a
    // thread of its own, one part ahead of the transactions that store the
    // parts before it: the look-ups only read, and the lines of this run
    // are compared in memory, never through their rows, so neither side
    // waits for the other's database work.
    TeilSchlange schlange(DB.isMariaDB() ? kSchreiberMariaDB + 1 : 2);
    auto vergleichen = [&] {
      // Lines of this run by day and amount in cents, and by day: a batch
      // of a later file of the archive is compared with them as with the
      // lines stored before (they are not in the table for other readers
      // until the run is done).
      std::unordered_map<std::pair<std::string, int64_t>, std::vector<Vorhanden>, TagUndBetragHash> eigene;
      std::unordered_map<std::string, std::vector<std::pair<int64_t, size_t>>> eigeneTage;  // cents, place
      std::unordered_set<int64_t> vergeben;
      // Per batch of the file (`Sammler`): the stored line of its sum, when
      // one was found.
      std::unordered_map<int64_t, std::optional<Vorhanden>> sammlerEntscheid;
      std::set<size_t> dateiAnfaenge(optionen.FileStarts.begin(), optionen.FileStarts.end());
      int64_t seq = 0;
      // The lines of a part checked, and what the database holds of them:
      // the keys of lines set aside, those set aside, and per line the
      // stored lines of its day and amount. The look-ups run beside other
      // requests' writes, a few hundred lines per statement.
      struct Nachschlag {
        std::vector<std::array<std::string, 2>> schluessel;
        std::set<std::string> verworfen;
        std::vector<std::vector<Vorhanden>> gespeichert;
      };
      auto nachschlagen = [&](std::vector<BankImportTx>& lines, size_t von, size_t bis, size_t basis) {
        zeilenPruefen(lines, von, bis, basis);
        // The completed line by the rules of its columns before any line
        // is stored: a file that breaks one is refused as a whole, naming
        // the line, the field and the value, alike on both engines.
        for (size_t i = von; i < bis; ++i) {
          sepaKennungenErgaenzen(lines[i]);
          zeileNachRegeln(lines[i], basis + i + 1, importType);
        }
        Nachschlag n;
        auto& schluessel = n.schluessel;
        n.gespeichert.resize(bis - von);
        if (mitVerworfenen) {
          schluessel.resize(bis - von);
          for (size_t i = von; i < bis; ++i) {
            const BankImportTx& t = lines[i];
            schluessel[i - von][0] = schluessel[i - von][1] = bankImportMatchKey(bankAccountID, t);
            if (t.MandatAusText) {
              BankImportTx ohne = t;
              ohne.MandateID.clear();
              schluessel[i - von][1] = bankImportMatchKey(bankAccountID, ohne);
            }
          }
          try {
            for (size_t j = 0; j < schluessel.size(); j += kAbfrageZeilen) {
              std::string sql = "SELECT `match_key` FROM `bank_import_dismissed` WHERE `match_key` IN (";
              db::Params p;
              for (size_t k = j; k < std::min(schluessel.size(), j + kAbfrageZeilen); ++k) {
                sql += p.empty() ? "?, ?" : ", ?, ?";
                p.push_back(schluessel[k][0]);
                p.push_back(schluessel[k][1]);
              }
              for (const auto& row : DB.query(sql + ")", p)) n.verworfen.insert(row.get<std::string>(0));
            }
          } catch (...) {
            rethrowWrapped("Dismissed-Abgleich fehlgeschlagen");
          }
        }
        try {
          kandidatenLesen(DB, bankAccountID, kontoIban, lines, von, bis, n.gespeichert);
        } catch (...) {
          rethrowWrapped("Abgleich mit vorhandenen Positionen fehlgeschlagen");
        }
        return n;
      };
      // A piece of lines as the source gives it. A piece of one part comes
      // with its look-ups done: they are made while the part before it is
      // compared, which on a filled account takes about as long. The lines
      // of a larger piece are looked up part by part as they are compared,
      // as a batch's lines may reach into the next part.
      struct Stueck {
        bool da = false;
        bool neueDatei = false;
        std::vector<BankImportTx> lines;
        std::optional<Nachschlag> vorab;
      };
      auto holen = [&](size_t basis) {
        Stueck st;
        st.da = quelle(st.lines, st.neueDatei);
        if (st.da && !st.lines.empty() && st.lines.size() <= teil)
          st.vorab = nachschlagen(st.lines, 0, st.lines.size(), basis);
        return st;
      };
      auto holenLassen = [&](size_t basis) {
        try {
          return std::async(std::launch::async, [&holen, basis] {
            importThreadZurueckstellen();
            return holen(basis);
          });
        } catch (const std::system_error& e) {
          // Fetched by this thread when it is needed.
          log::line(log::kWarnung, std::string("Bankimport: Nachschlagen ohne eigenen Thread: ") + e.what());
          return std::async(std::launch::deferred, [&holen, basis] { return holen(basis); });
        }
      };
      // Lines received, and the part of them in hand: `basis` is the number
      // of the first of them in the run.
      std::vector<BankImportTx> lines;
      size_t basis = 0;
      std::future<Stueck> naechstes = holenLassen(0);
      for (;;) {
        Stueck stueck = naechstes.get();
        basis += lines.size();
        lines = std::move(stueck.lines);
        const bool neueDatei = stueck.neueDatei;
        if (!stueck.da) break;
        naechstes = holenLassen(basis + lines.size());
        if (neueDatei && basis > 0) dateiAnfaenge.insert(basis);
        gesamt = std::max(gesamt, basis + lines.size());
      for (size_t von = 0; von < lines.size(); von += teil) {
        const size_t bis = std::min(lines.size(), von + teil);
        // The look-ups made ahead serve the one part they were made for.
        std::optional<Nachschlag> vorab;
        vorab.swap(stueck.vorab);
        Nachschlag nachschlag = vorab ? std::move(*vorab) : nachschlagen(lines, von, bis, basis);
        const auto& schluessel = nachschlag.schluessel;
        const auto& verworfen = nachschlag.verworfen;
        auto& gespeichert = nachschlag.gespeichert;
        std::vector<size_t> neu;
        // Per new line: the stored line it may repeat, 0 for none.
        std::vector<int64_t> doppelt;
        for (size_t i = von; i < bis; ++i) {
          const BankImportTx& t = lines[i];
          // A new file of the archive: every line before it may be repeated
          // by one of its lines again.
          if (basis + i > 0 && dateiAnfaenge.count(basis + i)) {
            vergeben.clear();
            sammlerEntscheid.clear();
          }
          if (mitVerworfenen && (verworfen.count(schluessel[i - von][0]) || verworfen.count(schluessel[i - von][1]))) {
            ++r.Dismissed;
            continue;
          }
          const std::string datum = t.Date.substr(0, 10);
          const double betrag = money::RoundN(t.Amount, 2);
          Vorhanden selbst = alsVorhanden(t, kontoIban);
          std::vector<Vorhanden> kandidaten;
          std::vector<Vorhanden>* desTages = nullptr;
          if (!datum.empty()) {
            for (auto& v : gespeichert[i - von])
              if (gleicheBewegung(selbst, v)) kandidaten.push_back(std::move(v));
            desTages = &eigene[{datum, std::llround(betrag * 100)}];
            for (const auto& v : *desTages)
              if (gleicheBewegung(selbst, v)) kandidaten.push_back(v);
          }
          // A stored line is repeated by at most one line of a file: a
          // candidate taken by an earlier line of this call (as its copy, or
          // stored by it) is no longer free. Identical lines of one
          // statement thus store all of them once and skip all of them
          // later, and a line with its own bank reference never counts twice.
          const Vorhanden* frei = nullptr;
          for (const auto& k : kandidaten)
            if (!vergeben.count(k.id)) {
              frei = &k;
              break;
            }
          if (frei) {
            vergeben.insert(frei->id);
            (frei->gebucht ? r.BookedCopies : r.OpenCopies)++;
            continue;
          }
          // A batch booking: camt with the batch's details gives a line per
          // transaction (or, without their amounts, one line of the sum with
          // the first transaction's details), MT940 one line of the sum.
          // Either is the same movement as the other once stored.
          if (!datum.empty() && t.Sammler != 0) {
            auto it = sammlerEntscheid.find(t.Sammler);
            if (it == sammlerEntscheid.end()) {
              // The batch's lines stand together in the file.
              size_t a = i, b = i + 1;
              while (a > 0 && lines[a - 1].Sammler == t.Sammler) --a;
              while (b < lines.size() && lines[b].Sammler == t.Sammler) ++b;
              BankImportTx summe;
              summe.Date = datum;
              for (size_t k = a; k < b; ++k) summe.Amount += lines[k].Amount;
              summe.Amount = money::RoundN(summe.Amount, 2);
              std::vector<std::vector<Vorhanden>> gefunden(1);
              try {
                kandidatenLesen(DB, bankAccountID, kontoIban, {summe}, 0, 1, gefunden);
              } catch (...) {
                rethrowWrapped("Abgleich mit vorhandenen Positionen fehlgeschlagen");
              }
              if (auto e = eigene.find({datum, std::llround(summe.Amount * 100)}); e != eigene.end())
                gefunden[0].insert(gefunden[0].end(), e->second.begin(), e->second.end());
              // Its transactions: as many as its lines, or as the one line
              // of its sum names.
              const int64_t posten = lines[a].SammlerPosten > 0 ? lines[a].SammlerPosten : int64_t(b - a);
              std::optional<Vorhanden> treffer;
              for (auto& v : gefunden[0])
                if (!vergeben.count(v.id) && (v.sammler || (!selbst.svc.empty() && v.svc == selbst.svc)) &&
                    (v.svc.empty() || selbst.svc.empty() || v.svc == selbst.svc) &&
                    (v.posten == 0 || v.posten == posten)) {
                  vergeben.insert(v.id);
                  treffer = std::move(v);
                  break;
                }
              it = sammlerEntscheid.emplace(t.Sammler, std::move(treffer)).first;
            }
            if (it->second) {
              (it->second->gebucht ? r.BookedCopies : r.OpenCopies)++;
              continue;
            }
          } else if (!datum.empty() && selbst.sammler) {
            std::vector<Vorhanden> tag;
            try {
              tag = tagesZeilen(DB, bankAccountID, kontoIban, datum);
            } catch (...) {
              rethrowWrapped("Abgleich mit vorhandenen Positionen fehlgeschlagen");
            }
            if (auto e = eigeneTage.find(datum); e != eigeneTage.end())
              for (const auto& [cent, platz] : e->second) tag.push_back(eigene[{datum, cent}][platz]);
            const auto teile = batchTeile(tag, selbst, vergeben);
            if (!teile.empty()) {
              bool gebucht = false;
              for (const Vorhanden* v : teile) {
                vergeben.insert(v->id);
                gebucht = gebucht || v->gebucht;
              }
              (gebucht ? r.BookedCopies : r.OpenCopies)++;
              continue;
            }
            if (const Vorhanden* ganz = batchGanz(tag, selbst, vergeben)) {
              vergeben.insert(ganz->id);
              (ganz->gebucht ? r.BookedCopies : r.OpenCopies)++;
              continue;
            }
          }
          // Stored all the same, but not silently: a line of an earlier run
          // that this one repeats but which another line of this file took
          // already, or that nothing here tells apart from it, is named
          // beside it as its possible duplicate.
          int64_t aehnlich = 0;
          for (const auto& k : kandidaten)
            if (k.id > 0) {
              aehnlich = k.id;
              break;
            }
          if (aehnlich == 0)
            for (const auto& v : gespeichert[i - von])
              if (v.id > 0 && aehnlicheBewegung(selbst, v)) {
                aehnlich = v.id;
                break;
              }
          selbst.id = -(seq + int64_t(neu.size()) + 1);
          vergeben.insert(selbst.id);
          if (desTages) {
            eigeneTage[datum].emplace_back(std::llround(betrag * 100), desTages->size());
            desTages->push_back(std::move(selbst));
          }
          neu.push_back(i);
          doppelt.push_back(aehnlich);
          if (aehnlich > 0) ++r.PossibleDuplicates;
        }
        // This part's new lines, for their table under the hidden import.
        // The local time of the business is given here: on SQLite no
        // trigger turns the column's UTC default into it (a row trigger
        // would copy each statement's rows into a temporary table first).
        FertigerTeil fertig;
        fertig.von = basis + von;
        fertig.bis = basis + bis;
        fertig.gesamt = gesamt;
        fertig.neu = neu.size();
        const db::Value angelegt(uhr::jetztText());
        // The insert of new rows and the values of one of them.
        static const std::string kEinfuegen = std::string("INSERT INTO `bank_import_transactions` (`import_id`, ") +
                                              kLaufzeilenSpalten +
                                              ", `status`, `created_at`, `match_type`, `duplicate_of_id`) VALUES ";
        static constexpr std::string_view kZeile = "(?, ?, ?, ?, 'EUR', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'new', ?, ?, ?)";
        auto werteAnhaengen = [&](db::Params& p, size_t k) {
          // The line is not needed once its row is written: its texts move
          // into the statement's values.
          BankImportTx& t = lines[neu[k]];
          p.emplace_back(r.ImportID);
          p.emplace_back(std::move(t.Date));
          p.push_back(leerAlsNull(std::move(t.ValueDate)));
          p.emplace_back(money::RoundN(t.Amount, 2));
          p.push_back(gekuerzt(std::move(t.DebtorName), 200));
          p.push_back(gekuerzt(std::move(t.DebtorIBAN), 34));
          p.push_back(gekuerzt(std::move(t.CreditorName), 200));
          p.push_back(gekuerzt(std::move(t.CreditorIBAN), 34));
          p.push_back(gekuerzt(std::move(t.Reference), 20000));
          p.push_back(gekuerzt(std::move(t.EndToEndID), 35));
          p.push_back(gekuerzt(std::move(t.MandateID), 35));
          p.push_back(gekuerzt(std::move(t.SepaCreditorID), 35));
          p.push_back(gekuerzt(std::move(t.AcctSvcrRef), 80));
          p.emplace_back(int64_t(t.IsReturn ? 1 : 0));
          p.push_back(gekuerzt(std::move(t.ReturnReason), 10));
          p.push_back(angelegt);
          if (doppelt[k] > 0) {
            p.emplace_back(std::string("possible_duplicate"));
            p.emplace_back(doppelt[k]);
          } else {
            p.emplace_back();
            p.emplace_back();
          }
        };
        if (DB.isMariaDB()) {
          // The part's rows as one array of values for the statement of one
          // row: the server runs it once for all of them, without a
          // placeholder of its own per value.
          fertig.zeilenSql = kEinfuegen + std::string(kZeile);
          fertig.zeilen.resize(neu.size());
          for (size_t k = 0; k < neu.size(); ++k) {
            fertig.zeilen[k].reserve(18);
            werteAnhaengen(fertig.zeilen[k], k);
          }
        } else {
          // Rows per statement: fewer statements to step; the same few
          // texts stay prepared.
          constexpr size_t kProAnweisung = 100;
          for (size_t j = 0; j < neu.size(); j += kProAnweisung) {
            const size_t n = std::min(neu.size(), j + kProAnweisung) - j;
            std::string sql = kEinfuegen;
            sql.reserve(sql.size() + n * (kZeile.size() + 2));
            db::Params p;
            p.reserve(n * 18);
            for (size_t k = j; k < j + n; ++k) {
              if (k > j) sql += ", ";
              sql += kZeile;
              werteAnhaengen(p, k);
            }
            fertig.anweisungen.emplace_back(std::move(sql), std::move(p));
          }
        }
        seq += int64_t(neu.size());
        if (!schlange.rein(std::move(fertig))) return;
      }
      }
    };
    auto vergleichenGemeldet = [&] {
      try {
        vergleichen();
        schlange.beenden(nullptr);
      } catch (...) {
        schlange.beenden(std::current_exception());
      }
    };
    std::thread vorne;
    try {
      vorne = std::thread([&] {
        importThreadZurueckstellen();
        vergleichenGemeldet();
      });
    } catch (const std::system_error& e) {
      // Without a thread of its own the comparing runs first, all parts
      // waiting; the transactions stay as they are.
      log::line(log::kWarnung, std::string("Bankimport: Abgleich ohne eigenen Thread: ") + e.what());
      schlange.ohneGrenze();
      vergleichenGemeldet();
    }
    // The parts are stored by one transaction each; on MariaDB by several
    // connections side by side: the server spends most of an import in
    // writing the rows and their index entries, which it does for several
    // transactions at once, and the lines stay hidden under the run's mark
    // until it is published, so the order in which the parts commit is of
    // no account. SQLite has one writer.
    const size_t schreiber = DB.isMariaDB() ? kSchreiberMariaDB : 1;
    std::mutex standMu;
    size_t erledigt = 0;  // lines of the parts committed
    std::exception_ptr schreibfehler;
    auto teileSpeichern = [&] {
      try {
        FertigerTeil fertig;
        while (schlange.raus(fertig)) {
          {
            std::lock_guard l(standMu);
            if (schreibfehler) return;
          }
          // A part refused because its run was taken as dead meanwhile (by
          // another import, after a minute of silence: the run's rows are
          // gone and its lines fail on their keys) says that, not the key.
          // Asked within the part's own transaction: on SQLite this thread
          // holds the one writer, and a second session would wait for it.
          auto teilFehler = [&](db::Tx& t) {
            bool verworfen = false;
            try {
              verworfen = !t.queryOpt("SELECT 1 FROM `bank_import_laeufe` WHERE `id` = ? AND `owner_token` = ? AND "
                                       "`status` = 'running'",
                                       {lauf, marke});
            } catch (const std::exception& e) {
              log::line(log::kWarnung, std::string("Bankimport: Lauf nicht prüfbar: ") + e.what());
            }
            if (verworfen) throw Error("Import abgebrochen: der Lauf wurde als verwaist verworfen");
            rethrowWrapped("Transaktion konnte nicht gespeichert werden");
          };
          db::mitWiederholung([&] {
            db::Tx tx = DB.begin();
            for (const auto& [sql, p] : fertig.anweisungen) {
              try {
                tx.exec(sql, p);
              } catch (...) {
                // passed on, as the abandoned run where that is the cause
                teilFehler(tx);
              }
            }
            if (!fertig.zeilen.empty()) {
              // MariaDB's counter trigger passes by the run's own lines,
              // counted once as the run is published (SQLite's triggers
              // count its parts as they go, at no cost worth saving). Only
              // for this statement, so that the connection goes back to the
              // pool without it; left behind by a failure, it names only
              // this run's hidden import.
              tx.exec("SET @kh_bankzaehler_lauf = ?", {r.ImportID});
              try {
                tx.execRows(fertig.zeilenSql, fertig.zeilen);
              } catch (...) {
                try {
                  tx.exec("SET @kh_bankzaehler_lauf = NULL");
                } catch (const std::exception& e) {
                  log::line(log::kWarnung, std::string("Bankimport: Zählervariable nicht zurückgesetzt: ") + e.what());
                }
                // passed on, as the abandoned run where that is the cause
                teilFehler(tx);
              }
              tx.exec("SET @kh_bankzaehler_lauf = NULL");
            }
            // The run is still this import's: a run taken as dead by another
            // import (silent too long) is not continued.
            if (tx.exec("UPDATE `bank_import_laeufe` SET `lines_done` = `lines_done` + ?, `lines_total` = CASE WHEN "
                        "`lines_total` > ? THEN `lines_total` ELSE ? END, `heartbeat` = ? WHERE `id` = ? AND "
                        "`owner_token` = ? AND `status` = 'running'",
                        {int64_t(fertig.bis - fertig.von), int64_t(fertig.gesamt), int64_t(fertig.gesamt),
                         db::laufJetzt(), lauf, marke})
                    .rowsAffected == 0)
              throw Error("Import abgebrochen: der Lauf wurde als verwaist verworfen");
            tx.commit();
          });
          haltepunkt("bankimport_teil_gespeichert");
          std::lock_guard l(standMu);
          r.Stored += int(fertig.neu);
          erledigt += fertig.bis - fertig.von;
          if (optionen.Progress) optionen.Progress(erledigt, std::max(erledigt, fertig.gesamt));
        }
      } catch (...) {
        {
          std::lock_guard l(standMu);
          if (!schreibfehler) schreibfehler = std::current_exception();
        }
        schlange.abbrechen();
      }
    };
    std::vector<std::thread> weitere;
    for (size_t k = 1; k < schreiber; ++k) {
      try {
        weitere.emplace_back([&] {
          importThreadZurueckstellen();
          teileSpeichern();
        });
      } catch (const std::system_error& e) {
        log::line(log::kWarnung, std::string("Bankimport: weniger Schreiber als vorgesehen: ") + e.what());
        break;
      }
    }
    teileSpeichern();
    for (auto& t : weitere) t.join();
    if (vorne.joinable()) vorne.join();
    if (schreibfehler) std::rethrow_exception(schreibfehler);
    if (auto f = schlange.fehler()) std::rethrow_exception(f);
    // Publishing: one small update shows the run with all its lines.
    if (r.Stored > 0) {
      db::mitWiederholung([&] {
        db::Tx tx = DB.begin();
        // Published and done in one: a row left behind after this is never
        // taken for a broken-off run.
        if (tx.exec("UPDATE `bank_import_laeufe` SET `status` = ? WHERE `id` = ? AND `owner_token` = ? AND `status` = "
                    "'running'",
                    {std::string(kLaufFertig), lauf, marke})
                .rowsAffected == 0)
          throw Error("Import abgebrochen: der Lauf wurde als verwaist verworfen");
        try {
          if (tx.exec("UPDATE `bank_imports` SET `lauf_id` = NULL, `transaction_count` = ? WHERE `id` = ? AND "
                      "`lauf_id` = ?",
                      {int64_t(r.Stored), r.ImportID, lauf})
                  .rowsAffected != 1)
            throw Error("Import abgebrochen: der Lauf wurde als verwaist verworfen");
        } catch (const Error&) {
          throw;
        } catch (...) {
          rethrowWrapped("Import konnte nicht gespeichert werden");
        }
        // MariaDB's parts went past the counter trigger: the run counted
        // from its lines as it becomes visible, in place of whatever the
        // triggers of other writes of its hidden lines left.
        if (DB.isMariaDB()) {
          try {
            laufZaehlen(tx, r.ImportID);
          } catch (...) {
            rethrowWrapped("Zähler des Imports nicht geschrieben");
          }
        }
        tx.commit();
      });
    } else {
      r.ImportID = 0;
      db::mitWiederholung([&] {
        DB.exec("UPDATE `bank_import_laeufe` SET `status` = ? WHERE `id` = ? AND `owner_token` = ?",
                {std::string(kLaufFertig), lauf, marke});
      });
    }
  } catch (...) {
    aufraeumen(true);
    throw;
  }
  aufraeumen(false);
  return r;
}

std::vector<RunningImport> BankImportRepository::RunningImports(const std::vector<int64_t>& konten) const {
  std::string sql = "SELECT `id`, `bank_account_id`, `file_name`, `lines_done`, `lines_total`, `status`, `owner_pid`, "
                    "`owner_start`, `owner_host`, `owner_token`, `heartbeat` FROM `bank_import_laeufe` WHERE `status` "
                    "<> ?";
  db::Params p{std::string(kLaufFertig)};
  if (!konten.empty()) {
    sql += " AND `bank_account_id` IN (" + db::inListe(konten, p) + ")";
  }
  sql += " ORDER BY `id` LIMIT 50";
  std::vector<RunningImport> out;
  for (const auto& row : DB.query(sql, p)) {
    // A run whose work ended is broken off, also before its mark could be
    // written.
    const bool abgebrochen =
        row.get<std::string>(5) == kLaufAbgebrochen ||
        !laufLebtNoch(DB, row.get<int64_t>(6), row.get<int64_t>(7), row.get<std::string>(8), row.get<std::string>(9),
                      row.get<int64_t>(10));
    out.push_back({row.get<int64_t>(0), row.get<int64_t>(1), row.get<std::string>(2), row.get<int64_t>(3),
                   row.get<int64_t>(4), abgebrochen});
  }
  return out;
}

int BankImportRepository::AbgebrocheneLaeufeAufraeumen() const {
  db::nachholen();
  int abgebrochen = 0;
  for (const auto& r : DB.query("SELECT `id`, `owner_pid`, `owner_token`, `heartbeat`, `file_name`, `owner_host`, "
                                "`owner_start`, `status` FROM `bank_import_laeufe` ORDER BY `id` LIMIT 200")) {
    const int64_t id = r.get<int64_t>(0);
    const std::string status = r.get<std::string>(7);
    if (status == kLaufFertig) {
      // published; only its row was left
      if (!laufLebtNoch(DB, r.get<int64_t>(1), r.get<int64_t>(6), r.get<std::string>(5), r.get<std::string>(2),
                        r.get<int64_t>(3)))
        db::mitWiederholung([&] {
          DB.exec("DELETE FROM `bank_import_laeufe` WHERE `id` = ? AND `status` = ?", {id, std::string(kLaufFertig)});
        });
      continue;
    }
    if (status != kLaufAbgebrochen) {
      if (laufLebtNoch(DB, r.get<int64_t>(1), r.get<int64_t>(6), r.get<std::string>(5), r.get<std::string>(2),
                       r.get<int64_t>(3)))
        continue;
      // Marked first, in one short update that a living run (one that
      // reported meanwhile) escapes: from now on no part of it is taken.
      if (db::mitWiederholung([&] {
            return DB.exec("UPDATE `bank_import_laeufe` SET `status` = ? WHERE `id` = ? AND `status` = 'running' AND "
                           "`heartbeat` = ?",
                           {std::string(kLaufAbgebrochen), id, r.get<int64_t>(3)});
          }).rowsAffected == 0)
        continue;
      log::line(log::kWarnung, "Importlauf " + std::to_string(id) + " („" + r.get<std::string>(4) +
                                   "“) abgebrochen: seine Arbeit endete ohne Abschluss");
      ++abgebrochen;
    } else if (!DB.queryOpt("SELECT 1 FROM `bank_imports` WHERE `lauf_id` = ? LIMIT 1", {id}) &&
               !DB.queryOpt("SELECT 1 FROM `bank_import_laufzeilen` WHERE `lauf_id` = ? LIMIT 1", {id})) {
      continue;  // cleaned up already
    }
    // Its hidden lines go (again, after a clean-up that was cut off).
    laufZeilenEntfernen(DB, id);
  }
  return abgebrochen;
}

namespace {

const char* const kZeilenSpalten =
    "SELECT `id`, `import_id`, `transaction_date`, `value_date`, `amount`, `debtor_name`, `debtor_iban`, "
    "`creditor_name`, `creditor_iban`, `reference`, `end_to_end_id`, `mandate_id`, `sepa_creditor_id`, "
    "`acct_svcr_ref`, `is_return`, `return_reason`, `status`, `booking_id`, `match_type` FROM "
    "`bank_import_transactions` ";

BankImportTransaction zeileLesen(const db::Row& r) {
  BankImportTransaction t;
  t.ID = r.get<int64_t>(0);
  t.ImportID = r.get<int64_t>(1);
  t.TransactionDate = normalizeDate(r.at(2));
  if (!r.at(3).isNull() && !normalizeDate(r.at(3)).empty()) t.ValueDate = normalizeDate(r.at(3));
  t.Amount = r.get<double>(4);
  t.DebtorName = optText(r.at(5));
  t.DebtorIBAN = optText(r.at(6));
  t.CreditorName = optText(r.at(7));
  t.CreditorIBAN = optText(r.at(8));
  t.Reference = optText(r.at(9));
  t.EndToEndID = optText(r.at(10));
  t.MandateID = optText(r.at(11));
  t.SepaCreditorID = optText(r.at(12));
  t.AcctSvcrRef = optText(r.at(13));
  t.IsReturn = r.opt<int64_t>(14).value_or(0) != 0;
  t.ReturnReason = optText(r.at(15));
  t.Status = r.get<std::string>(16);
  t.BookingID = r.opt<int64_t>(17);
  t.MatchType = optText(r.at(18));
  return t;
}

}  // namespace

BankImportTransaction BankImportRepository::GetTransaction(int64_t id) const {
  return zeileLesen(DB.queryRow(std::string(kZeilenSpalten) + "WHERE `id` = ?", {id}));
}

std::vector<BankImportTransaction> BankImportRepository::Transactions(int64_t importID) const {
  db::Rows rows;
  try {
    rows = DB.query(std::string(kZeilenSpalten) + "WHERE `import_id` = ? ORDER BY `transaction_date` DESC, `id` DESC",
                    {importID});
  } catch (const std::exception&) {
    rethrowWrapped("Transaktionen konnten nicht geladen werden");
  }
  std::vector<BankImportTransaction> out;
  for (const auto& r : rows) {
    out.push_back(zeileLesen(r));
    out.back().MatchType.reset();
  }
  return out;
}

std::vector<BankImportTransaction> BankImportRepository::ListPendingForAutoBook() const {
  return listPendingForAutoBookFilter(0, 0);
}

std::vector<BankImportTransaction> BankImportRepository::listPendingForAutoBookFilter(int64_t importID,
                                                                                      int64_t bankAccountID) const {
  // The open lines by the index of their state, named: in the order of
  // their days the planner read every line, booked ones included.
  std::string sql = std::string(kZeilenSpalten) +
                    (DB.isSQLite() ? "INDEXED BY `idx_import_tx_status` " : "FORCE INDEX (`idx_import_tx_status`) ") +
                    "WHERE `status` IN ('new', 'matched') AND COALESCE(`booking_id`, 0) = 0 AND COALESCE(`is_return`, 0) "
                    "= 0 AND `import_id` IN (SELECT `id` FROM `bank_imports` WHERE `lauf_id` IS NULL)";
  db::Params p;
  if (importID > 0) {
    sql += " AND `import_id` = ?";
    p.push_back(importID);
  }
  if (bankAccountID > 0) {
    sql += " AND `import_id` IN (SELECT `id` FROM `bank_imports` WHERE `bank_account_id` = ? AND `lauf_id` IS NULL)";
    p.push_back(bankAccountID);
  }
  sql += " ORDER BY `transaction_date`, `id`";
  db::Rows rows;
  try {
    rows = DB.query(sql, p);
  } catch (const std::exception&) {
    rethrowWrapped("Kontobewegungen konnten nicht geladen werden");
  }
  std::vector<BankImportTransaction> out;
  for (const auto& r : rows) out.push_back(zeileLesen(r));
  return out;
}

void BankImportRepository::MarkTransactionMatchedTx(db::Tx& tx, int64_t id, const std::string& matchType,
                                                    int64_t bookingID) const {
  MarkiereBewegungGebucht(tx, id, matchType, bookingID);
}

void BankImportRepository::MarkTransactionIgnored(int64_t id) const {
  auto n = DB.exec(
      "UPDATE `bank_import_transactions` SET `status` = 'ignored' WHERE `id` = ? AND `status` <> 'booked' AND "
      "(COALESCE(`booking_id`, 0) = 0 OR `match_type` = 'possible_duplicate')",
      {id});
  if (n.rowsAffected == 0) {
    if (!DB.queryOpt("SELECT `id` FROM `bank_import_transactions` WHERE `id` = ?", {id}))
      throw Error("Position nicht gefunden");
    if (!DB.queryOpt("SELECT `id` FROM `bank_import_transactions` WHERE `id` = ? AND `status` = 'ignored'", {id}))
      throw Error("Gebuchte Positionen können nicht ignoriert werden.");
  }
}

void BankImportRepository::MarkTransactionNew(int64_t id) const {
  DB.exec("UPDATE `bank_import_transactions` SET `status` = 'new', `match_type` = NULL WHERE `id` = ? AND `status` = "
          "'ignored'",
          {id});
}

void BankImportRepository::DeleteIgnored(int64_t id, int64_t userID) const {
  BankImportTransaction t;
  try {
    t = GetTransaction(id);
  } catch (const db::NoRows&) {
    throw Error("Position nicht gefunden");
  }
  if (t.Status != "ignored") throw Error("nur ignorierte Positionen können hier gelöscht werden");
  if (t.BookingID.value_or(0) > 0 && t.MatchType.value_or("") != "possible_duplicate")
    throw Error("Die Position ist mit einer Buchung verknüpft und kann nicht gelöscht werden.");
  BankImport run;
  try {
    run = GetImport(t.ImportID);
  } catch (const std::exception&) {
    rethrowWrapped("interner Fehler");
  }
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      RememberBankImportDismissed(tx, run.BankAccountID, userID, t);
      // Only the line as it was checked: a booking linked meanwhile keeps it.
      auto n = tx.exec("DELETE FROM `bank_import_transactions` WHERE `id` = ? AND `status` = 'ignored' AND "
                       "(COALESCE(`booking_id`, 0) = 0 OR `match_type` = 'possible_duplicate')",
                       {id});
      if (n.rowsAffected == 0) throw Error("nur ignorierte Positionen können hier gelöscht werden");
    });
  });
}

int64_t BankImportRepository::DeletePending(int64_t importID) const {
  if (!DB.queryOpt("SELECT `id` FROM `bank_imports` WHERE `id` = ? AND `lauf_id` IS NULL", {importID}))
    throw Error("Importdatensatz nicht gefunden");
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) -> int64_t {
      int64_t n = 0;
      try {
        n = tx.exec("DELETE FROM `bank_import_transactions` WHERE `import_id` = ? AND `status` IN ('new', 'ignored', "
                    "'matched') AND COALESCE(`booking_id`, 0) = 0",
                    {importID})
                .rowsAffected;
      } catch (const std::exception&) {
        rethrowWrapped("Bereinigung fehlgeschlagen");
      }
      if (n == 0) return 0;
      if (tx.queryRow("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `import_id` = ?", {importID}).get<int64_t>(0) ==
          0) {
        try {
          tx.exec("DELETE FROM `bank_imports` WHERE `id` = ?", {importID});
        } catch (const std::exception&) {
          rethrowWrapped("Import konnte nicht gelöscht werden");
        }
      }
      return n;
    });
  });
}

void BankImportRepository::SetImportArchived(int64_t importID, bool archived) const {
  if (!DB.queryOpt("SELECT `id` FROM `bank_imports` WHERE `id` = ? AND `lauf_id` IS NULL", {importID}))
    throw Error("Importdatensatz nicht gefunden");
  try {
    DB.exec("UPDATE `bank_imports` SET `is_archived` = ? WHERE `id` = ?", {archived ? 1 : 0, importID});
  } catch (const std::exception&) {
    rethrowWrapped("Importlauf konnte nicht geändert werden");
  }
}

std::vector<BankImportTransaction> FilterBankImportTransactions(const std::vector<BankImportTransaction>& lines,
                                                                const std::string& search, const std::string& from,
                                                                const std::string& to, double minAmount, bool hasMin,
                                                                double maxAmount, bool hasMax) {
  std::string such = toLower(trim(search));
  std::vector<BankImportTransaction> out;
  for (const auto& t : lines) {
    if (!such.empty() && toLower(t.CounterpartyName() + " " + t.Reference.value_or("")).find(such) == std::string::npos)
      continue;
    if (!from.empty() && t.TransactionDate < from) continue;
    if (!to.empty() && t.TransactionDate > to) continue;
    double a = std::abs(t.Amount);
    if (hasMin && a < minAmount) continue;
    if (hasMax && a > maxAmount) continue;
    out.push_back(t);
  }
  return out;
}

BankImport BankImportRepository::GetImport(int64_t id) const {
  db::Row r = DB.queryRow(
      "SELECT i.`id`, i.`bank_account_id`, b.`name`, i.`import_type`, i.`file_name`, i.`imported_at`, "
      "i.`transaction_count` FROM `bank_imports` i JOIN `bank_accounts` b ON b.`id` = i.`bank_account_id` WHERE "
      "i.`id` = ? AND i.`lauf_id` IS NULL",
      {id});
  BankImport b;
  b.ID = r.get<int64_t>(0);
  b.BankAccountID = r.get<int64_t>(1);
  b.BankAccountName = r.get<std::string>(2);
  b.ImportType = r.get<std::string>(3);
  b.FileName = r.get<std::string>(4);
  b.ImportedAtFull = r.get<std::string>(5).substr(0, 19);
  b.ImportedAt = b.ImportedAtFull.substr(0, 10);
  b.TransactionCount = r.get<int64_t>(6);
  return b;
}

int64_t BankImportRepository::ChartAccountForBankAccount(int64_t bankAccountID) const {
  db::Row r = DB.queryRow("SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {bankAccountID});
  if (r.at(0).isNull()) throw Error("kein Hauptbuch-Konto für dieses Bankkonto hinterlegt");
  return r.get<int64_t>(0);
}

std::string IBANVergleichbar(std::string_view iban) {
  std::string o;
  for (char c : trim(iban))
    if (c != ' ') o += char(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

bool SepaMandatHinfaellig(std::string_view code) {
  std::string c = toUpper(trim(code));
  return c == "AC01" || c == "AC04" || c == "AC13" || c == "AG01" || c == "MD01" || c == "MD07";
}

std::string customerDisplayName(const std::optional<std::string>& company, const std::optional<std::string>& first,
                                const std::optional<std::string>& last) {
  std::string c = trim(company.value_or(""));
  if (!c.empty()) return c;
  return trim(trim(first.value_or("")) + " " + trim(last.value_or("")));
}

std::string customerDisplayName(const std::optional<std::string>& company, const std::optional<std::string>& first,
                                const std::optional<std::string>& last, int64_t number) {
  std::string n = customerDisplayName(company, first, last);
  return n.empty() ? "Kunde #" + std::to_string(number) : n;
}

std::optional<std::chrono::sys_days> bankTag(std::string_view s) {
  std::string t = trim(s.substr(0, std::min<size_t>(10, s.size())));
  int y = 0;
  unsigned m = 0, d = 0;
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  if (std::sscanf(t.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

// The balance has one home, the bank account as the repository reads it;
// this is its short form for callers that need nothing else.
BankAccountSaldo BankAccountBalance(const db::DB& db, int64_t bankAccountID) {
  BankAccount a = BankAccountRepository(db).Get(bankAccountID);
  return {a.OpeningBalance, a.OpeningBalanceDate, a.Balance};
}

}  // namespace kh::finance
