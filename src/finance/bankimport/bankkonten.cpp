#include <algorithm>
#include <cctype>
#include "finance/bankimport/bankkonten.h"

#include <cmath>
#include <map>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "db/summentabelle.h"
#include "finance/accounts.h"
#include "finance/bankimport/aktive_bankkonten.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "schema/datenarten.h"
#include "schema/regel.h"
#include "schema/spalten.h"

namespace kh::finance {

namespace {

db::Value leerNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

std::string digitsOnly(std::string_view s) {
  std::string o;
  for (char c : s)
    if (c >= '0' && c <= '9') o += c;
  return o;
}

// Bookings of bank account ba that touch the bank without its ledger
// account: no other live booking on the ledger account explains them (same
// statement key, parent or child), and no planned transfer of theirs.
const char* const kOhneSachkonto =
    "o.`bank_account_id` = ba.`id` AND COALESCE(o.`is_cancelled`, 0) = 0 AND COALESCE(o.`is_storno`, 0) = 0 AND "
    "COALESCE(o.`cancel_booking_id`, 0) = 0 AND (ba.`chart_account_id` IS NULL OR ("
    "o.`debit_account_id` <> ba.`chart_account_id` AND o.`credit_account_id` <> ba.`chart_account_id` AND NOT EXISTS ("
    "SELECT 1 FROM `bookings` x WHERE x.`id` <> o.`id` AND (x.`debit_account_id` = ba.`chart_account_id` OR "
    "x.`credit_account_id` = ba.`chart_account_id`) AND COALESCE(x.`is_cancelled`, 0) = 0 AND "
    "COALESCE(x.`is_storno`, 0) = 0 AND COALESCE(x.`cancel_booking_id`, 0) = 0 AND ((COALESCE(o.`bank_import_match_key`, "
    "'') <> '' AND x.`bank_import_match_key` = o.`bank_import_match_key`) OR x.`id` = o.`parent_booking_id` OR "
    "x.`parent_booking_id` = o.`id`)) AND NOT EXISTS (SELECT 1 FROM `booking_transfers` t WHERE t.`booking_id` = o.`id` "
    "AND t.`status` <> 'cancelled')))";

// The accounts' own columns; the sums over their ledger accounts and the
// bookings without ledger account come from the kept totals (below).
std::string listenAbfrage(const std::string& where) {
  return "SELECT ba.`id`, ba.`name`, ba.`short_code`, ba.`iban`, ba.`bic`, ba.`bank_name`, ba.`account_holder`, "
         "ba.`currency`, ba.`is_default`, ba.`is_active`, ba.`opening_balance`, ba.`opening_balance_date`, 0, 0, "
         "0, 0, 0, "
         "ba.`chart_account_id`, c.`account_number`, c.`name`, ba.`sepa_creditor_id`, ba.`default_import_format`, "
         "COALESCE(ba.`account_type`, 'bank'), 0, 0, CASE WHEN " + anfangssaldoGebuchtSQL("ba") +
         " THEN 1 ELSE 0 END "
         "FROM `bank_accounts` ba LEFT JOIN `chart_of_accounts` c ON c.`id` = ba.`chart_account_id` " +
         where;
}

// The first day of the month after the one of a "YYYY-MM-DD" day.
std::string naechsterMonat(const std::string& tag) {
  int j = std::stoi(tag.substr(0, 4)), m = std::stoi(tag.substr(5, 2)) + 1;
  if (m > 12) m = 1, ++j;
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-01", j, m);
  return b;
}

// What the live postings on each account's ledger account come to (from
// its opening date on, when it has one, and how many lie before it): the
// whole months from the kept totals of the postings, which triggers hold
// in step with every posting, and only the month of the opening date from
// the postings themselves, by the index of account and date. So a view
// costs the months and accounts, not the postings of ten years.
void kontenSummen(const db::DB& db, std::vector<BankAccount>& konten) {
  std::set<int64_t> ids;
  for (const auto& a : konten)
    if (a.ChartAccountID && *a.ChartAccountID > 0) ids.insert(*a.ChartAccountID);
  if (ids.empty()) return;
  db::Params p;
  const std::vector<int64_t> liste(ids.begin(), ids.end());
  const std::string marken = db::inListe(liste, p);
  for (int64_t k : liste) p.push_back(k);
  struct Monat {
    int64_t soll = 0, haben = 0, saldo = 0, anzahl = 0;  // cents, postings
  };
  std::map<int64_t, std::map<std::string, Monat>> jeKonto;
  for (const auto& r : db.query("SELECT `month`, `debit_account_id`, `credit_account_id`, SUM(`amount_cents`), "
                                "SUM(`postings`) FROM `booking_totals` WHERE `debit_account_id` IN (" + marken +
                                    ") OR `credit_account_id` IN (" + db::platzhalter(liste.size()) +
                                    ") GROUP BY `month`, `debit_account_id`, `credit_account_id`",
                                p)) {
    const std::string monat = r.get<std::string>(0);
    const int64_t soll = r.get<int64_t>(1), haben = r.get<int64_t>(2), cent = r.get<int64_t>(3),
                  anzahl = r.get<int64_t>(4);
    if (ids.count(soll)) {
      Monat& m = jeKonto[soll][monat];
      m.soll += cent;
      m.saldo += cent;
      m.anzahl += anzahl;
    }
    if (ids.count(haben)) {
      Monat& m = jeKonto[haben][monat];
      m.haben += cent;
      if (haben != soll) {
        m.saldo -= cent;
        m.anzahl += anzahl;
      }
    }
  }
  for (auto& a : konten) {
    if (!a.ChartAccountID || *a.ChartAccountID <= 0) continue;
    const int64_t k = *a.ChartAccountID;
    const std::string ab = a.OpeningBalanceDate.value_or("");
    const std::string abMonat = ab.size() >= 7 ? ab.substr(0, 7) : "";
    Monat summe;
    int64_t davor = 0;
    for (const auto& [monat, m] : jeKonto[k]) {
      if (!abMonat.empty() && monat == abMonat) continue;
      if (!abMonat.empty() && monat < abMonat) {
        davor += m.anzahl;
        continue;
      }
      summe.soll += m.soll;
      summe.haben += m.haben;
      summe.saldo += m.saldo;
      summe.anzahl += m.anzahl;
    }
    double soll = summe.soll / 100.0, haben = summe.haben / 100.0, saldo = summe.saldo / 100.0;
    if (!abMonat.empty() && jeKonto[k].count(abMonat)) {
      // The month of the opening date, split at its day.
      const auto r = db.queryRow(
          "SELECT COALESCE(SUM(CASE WHEN b.`booking_date` >= ? AND b.`debit_account_id` = ? THEN b.`amount` ELSE 0 "
          "END), 0), COALESCE(SUM(CASE WHEN b.`booking_date` >= ? AND b.`credit_account_id` = ? THEN b.`amount` ELSE 0 "
          "END), 0), COALESCE(SUM(CASE WHEN b.`booking_date` >= ? THEN CASE WHEN b.`debit_account_id` = ? THEN "
          "b.`amount` ELSE -b.`amount` END ELSE 0 END), 0), COALESCE(SUM(CASE WHEN b.`booking_date` >= ? THEN 1 ELSE "
          "0 END), 0), COALESCE(SUM(CASE WHEN b.`booking_date` < ? THEN 1 ELSE 0 END), 0) FROM `bookings` b WHERE "
          "(b.`debit_account_id` = ? OR b.`credit_account_id` = ?) AND b.`booking_date` >= ? AND b.`booking_date` < ? "
          "AND COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND "
          "COALESCE(b.`cancel_booking_id`, 0) = 0",
          {ab, k, ab, k, ab, k, ab, ab, k, k, abMonat + "-01", naechsterMonat(ab)});
      soll += r.get<double>(0);
      haben += r.get<double>(1);
      saldo += r.get<double>(2);
      summe.anzahl += r.get<int64_t>(3);
      davor += r.get<int64_t>(4);
    }
    a.SumDebit = money::RoundN(soll, 2);
    a.SumCredit = money::RoundN(haben, 2);
    a.BeforeOpeningCount = abMonat.empty() ? 0 : davor;
    a.BookingCount = summe.anzahl;
    // A booked opening balance is among the counted postings already.
    a.Balance = money::RoundN(saldo + (a.OpeningBalanceBooked ? 0 : a.OpeningBalance), 2);
  }
}

// The bookings of each account that miss its ledger account: the account
// pairs of its live postings are kept per bank account (`bank_account_totals`,
// moved by triggers with every write of a posting), so that only the pairs
// that touch neither side of the ledger account are read from the
// postings, by the index of account and pair; an account without ledger
// account has every live posting counted, from the totals alone. The
// postings read are then tested as the list names them (no other live
// posting on the ledger account explains them, no planned transfer).
void ohneSachkontoZaehlen(const db::DB& db, std::vector<BankAccount>& konten) {
  std::vector<int64_t> ids;
  for (const auto& a : konten) ids.push_back(a.ID);
  if (ids.empty()) return;
  db::Params p;
  const std::string liste = db::inListe(ids, p);
  struct Paar {
    int64_t soll, haben, anzahl, cent;
  };
  std::map<int64_t, std::vector<Paar>> paare;
  for (const auto& r : db.query("SELECT `bank_account_id`, `debit_account_id`, `credit_account_id`, `postings`, "
                                "`amount_cents` FROM `bank_account_totals` WHERE `bank_account_id` IN (" + liste +
                                    ") AND `postings` <> 0",
                                p))
    paare[r.get<int64_t>(0)].push_back(
        {r.get<int64_t>(1), r.get<int64_t>(2), r.get<int64_t>(3), r.get<int64_t>(4)});
  for (auto& a : konten) {
    a.OrphanCount = 0;
    a.OrphanSum = 0;
    const auto it = paare.find(a.ID);
    if (it == paare.end()) continue;
    const int64_t sachkonto = a.ChartAccountID.value_or(0);
    if (sachkonto <= 0) {
      int64_t cent = 0;
      for (const auto& q : it->second) {
        a.OrphanCount += q.anzahl;
        cent += q.cent;
      }
      a.OrphanSum = money::RoundN(cent / 100.0, 2);
      continue;
    }
    // One pair at a time, each a point of the index (such pairs are rare).
    int64_t cent = 0;
    for (const auto& x : it->second) {
      if (x.soll == sachkonto || x.haben == sachkonto) continue;
      const auto r = db.queryRow(
          "SELECT COUNT(*), COALESCE(SUM(o.`amount`), 0) * 100 FROM `bank_accounts` ba JOIN "
          "`bookings` o" + std::string(db.isMariaDB() ? " FORCE INDEX (`idx_booking_bank_paar`)"
                                                      : " INDEXED BY `idx_booking_bank_paar`") +
              " ON o.`bank_account_id` = ba.`id` WHERE ba.`id` = ? AND o.`bank_account_id` = ? AND "
              "o.`debit_account_id` = ? AND o.`credit_account_id` = ? AND " + kOhneSachkonto,
          {a.ID, a.ID, x.soll, x.haben});
      a.OrphanCount += r.get<int64_t>(0);
      cent += std::llround(r.get<double>(1));
    }
    a.OrphanSum = money::RoundN(cent / 100.0, 2);
  }
}

BankAccount scanBankAccount(const db::Row& r) {
  BankAccount a;
  a.ID = r.get<int64_t>(0);
  a.Name = r.get<std::string>(1);
  a.ShortCode = r.opt<std::string>(2);
  a.IBAN = r.get<std::string>(3);
  a.BIC = r.opt<std::string>(4);
  a.BankName = r.opt<std::string>(5);
  a.AccountHolder = r.get<std::string>(6);
  a.Currency = r.get<std::string>(7);
  a.IsDefault = r.opt<int64_t>(8).value_or(0) != 0;
  a.IsActive = r.opt<int64_t>(9).value_or(0) != 0;
  a.OpeningBalance = r.opt<double>(10).value_or(0);
  if (!r.at(11).isNull() && !normalizeDate(r.at(11)).empty()) a.OpeningBalanceDate = normalizeDate(r.at(11));
  a.SumDebit = r.opt<double>(12).value_or(0);
  a.SumCredit = r.opt<double>(13).value_or(0);
  a.OrphanCount = r.opt<int64_t>(14).value_or(0);
  a.OrphanSum = r.opt<double>(15).value_or(0);
  a.BeforeOpeningCount = r.opt<int64_t>(16).value_or(0);
  a.ChartAccountID = r.opt<int64_t>(17);
  a.ChartAccountNumber = r.opt<std::string>(18);
  a.ChartAccountName = r.opt<std::string>(19);
  a.SepaCreditorID = r.opt<std::string>(20);
  a.DefaultImportFormat = r.opt<std::string>(21);
  a.AccountType = r.get<std::string>(22);
  a.OpeningBalanceBooked = r.opt<int64_t>(25).value_or(0) != 0;
  a.Balance = money::RoundN(a.OpeningBalanceBooked ? 0 : a.OpeningBalance, 2);
  return a;
}

// The ledger account's name: the bank account's with a prefix, cut to the
// ledger's column, which is no longer than the bank account's own.
std::string sachkontoName(const std::string& name) {
  return schema::AufSpalte("chart_of_accounts", "name", "Bankkonto " + name);
}

int64_t kontoAnlegen(db::Tx& tx, const std::string& nummer, const std::string& name, const std::string& beschreibung,
                     bool aktiv) {
  return tx.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, "
                 "`tax_relevant`, `description`, `is_active`, `account_group`, `report_section`, `report_key`, "
                 "`is_cash_effective`) VALUES (?, ?, 'asset', 0, 0, ?, ?, 'liquide_mittel', 'asset', 'bank', 1)",
                 {nummer, sachkontoName(name), beschreibung, aktiv ? 1 : 0})
      .lastInsertId;
}

// A bank account's balance may go below zero, a till's never: a bank
// account is not tied to a cash account (nor one of its sub-accounts).
void keinKassenkonto(db::Tx& tx, int64_t konto) {
  if (konto <= 0) return;
  auto k = KassenkontoVon(tx, konto);
  if (!k) return;
  auto a = tx.queryRow("SELECT `account_number`, `name` FROM `chart_of_accounts` WHERE `id` = ?", {konto});
  throw Error(ErrorKind::Invalid,
              "Das Sachkonto " + a.get<std::string>(0) + " (" + a.get<std::string>(1) +
                  ") ist ein Kassenkonto – ein Bankkonto kann nicht mit ihm verknüpft werden. Bitte ein Sachkonto "
                  "für Bankguthaben angeben oder das Feld leer lassen; dann wird eines angelegt.");
}

void kuerzelFrei(db::Tx& tx, const std::string& kuerzel, int64_t ausser) {
  if (kuerzel.empty()) return;
  if (tx.queryOpt("SELECT `id` FROM `bank_accounts` WHERE `short_code` = ? AND `id` <> ? LIMIT 1", {kuerzel, ausser}))
    throw Error("Das Kürzel ist bereits einem anderen Bankkonto zugeordnet.");
}

db::Params spalten(const BankAccountInput& in) {
  return {in.Name,
          leerNull(in.ShortCode),
          in.IBAN,
          leerNull(in.BIC),
          leerNull(in.BankName),
          in.AccountHolder,
          in.Currency,
          in.IsDefault ? 1 : 0,
          in.IsActive ? 1 : 0,
          in.OpeningBalance,
          leerNull(in.OpeningBalanceDate),
          in.ChartAccountID > 0 ? db::Value(in.ChartAccountID) : db::Value(),
          leerNull(in.SepaCreditorID),
          leerNull(in.DefaultImportFormat)};
}

}  // namespace

void normalizeBankAccountInput(BankAccountInput& in) {
  in.Name = trim(in.Name);
  std::string iban;
  for (char c : trim(in.IBAN))
    if (c != ' ') iban += c;
  in.IBAN = iban;
  for (auto* f : {&in.BIC, &in.BankName, &in.AccountHolder, &in.SepaCreditorID, &in.OpeningBalanceDate}) *f = trim(*f);
  in.ChartAccountNumber = digitsOnly(in.ChartAccountNumber);
  std::string kuerzel;
  for (char c : toUpper(trim(in.ShortCode)))
    if (c >= 'A' && c <= 'Z' && kuerzel.size() < 2) kuerzel += c;
  in.ShortCode = kuerzel;
  const std::string fmt = trim(in.DefaultImportFormat);
  in.DefaultImportFormat =
      std::find(ImportFormate().begin(), ImportFormate().end(), fmt) != ImportFormate().end() ? fmt : "";
  if (trim(in.Currency).empty()) in.Currency = "EUR";
}

const std::vector<std::string>& ImportFormate() {
  static const std::vector<std::string> f = {"camt053", "camt052", "mt940", "consors_csv", "consors_xlsx"};
  return f;
}

namespace {
std::vector<std::string> importFormatSchluessel() { return ImportFormate(); }
// the formats are the choices of the account's default
const schema::AuswahlAusCode kImportFormat{"bank_accounts", "default_import_format", &importFormatSchluessel};
}  // namespace

void validateBankAccount(const BankAccountInput& in) {
  if (in.Name.empty()) throw Error("bitte einen Namen für das Bankkonto angeben");
  if (in.IBAN.empty()) throw Error("bitte eine IBAN angeben");
  if (in.AccountHolder.empty()) throw Error("bitte einen Kontoinhaber angeben");
  // The IBAN and BIC by the rules of their columns. The accounts of payment
  // services carry an identifier of their own in the IBAN's place
  // ("PAYPAL1"): what begins as an IBAN does (two letters, two digits) is
  // held to its check digits.
  const bool ibanForm = in.IBAN.size() >= 4 && std::isalpha(static_cast<unsigned char>(in.IBAN[0])) &&
                        std::isalpha(static_cast<unsigned char>(in.IBAN[1])) &&
                        std::isdigit(static_cast<unsigned char>(in.IBAN[2])) &&
                        std::isdigit(static_cast<unsigned char>(in.IBAN[3]));
  if (ibanForm) schema::WertPruefen("bank_accounts", "iban", in.IBAN);
  schema::WertPruefen("bank_accounts", "bic", in.BIC);
  // The opening balance is booked and shown on the account's page: an
  // amount its column holds and a day of the calendar, whoever saves it.
  schema::BetragPruefen("bank_accounts", "opening_balance", in.OpeningBalance, "Eröffnungssaldo");
  if (!in.OpeningBalanceDate.empty() && !fmtde::isoDatumGueltig(in.OpeningBalanceDate))
    throw schema::SpaltenFehler("bank_accounts", "opening_balance_date",
                                "„Saldo-Datum“: «" + in.OpeningBalanceDate + "» ist kein gültiges Datum (TT.MM.JJJJ).");
}

std::string NextBankChartAccountNumber(db::Session& q) {
  auto rahmen = q.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'");
  std::string fr = rahmen ? rahmen->opt<std::string>(0).value_or("") : "";
  int start = 0;
  std::string praefix;
  if (fr == "skr03") {
    start = 1200;
    praefix = "12";
  } else if (fr == "skr04") {
    start = 1800;
    praefix = "18";
  } else {
    start = 1700;
    praefix = "17";
    for (const auto& r : q.query("SELECT `account_number`, `name` FROM `chart_of_accounts` WHERE `account_type` = "
                                 "'asset' ORDER BY `account_number`")) {
      std::string nr = r.opt<std::string>(0).value_or(""), name = toLower(r.opt<std::string>(1).value_or(""));
      if (nr.size() != 4 || nr[0] != '1' ||
          (name.find("bank") == std::string::npos && name.find("giro") == std::string::npos))
        continue;
      if (startsWith(nr, "18")) start = 1800, praefix = "18";
      else if (startsWith(nr, "12")) start = 1200, praefix = "12";
      break;
    }
  }
  // The range is read with a lock on MariaDB (the index gap included), so
  // that a second creation waits for the first to commit its number.
  std::string sql = "SELECT `account_number` FROM `chart_of_accounts` WHERE `account_number` LIKE ?";
  if (q.dialect() == db::kMariaDB) sql += " FOR UPDATE";
  std::set<int> belegt;
  int hoechste = 0;
  for (const auto& r : q.query(sql, {praefix + "%"})) {
    std::string nr = r.opt<std::string>(0).value_or("");
    if (nr.size() != 4 || !startsWith(nr, praefix) || digitsOnly(nr) != nr) continue;
    int n = std::stoi(nr);
    belegt.insert(n);
    hoechste = std::max(hoechste, n);
  }
  for (int n = start; n <= start + 99; ++n)
    if (!belegt.count(n)) return std::to_string(n);
  // The range is full: the next number above it that no account has (one
  // past the range's highest may be an account of the next range).
  std::set<int> weiter;
  for (const auto& r : q.query(sql, {praefix.substr(0, 1) + "%"})) {
    const std::string nr = r.opt<std::string>(0).value_or("");
    if (nr.size() == 4 && digitsOnly(nr) == nr) weiter.insert(std::stoi(nr));
  }
  for (int n = hoechste + 1; n <= 9999; ++n)
    if (!weiter.count(n)) return std::to_string(n);
  throw Conflict("Kein freies Sachkonto für ein weiteres Bankkonto – bitte ein Sachkonto angeben.");
}

std::vector<BankAccount> BankAccountRepository::List() const {
  db::Rows rows;
  try {
    rows = DB.query(listenAbfrage("ORDER BY ba.`name`"));
  } catch (const std::exception&) {
    rethrowWrapped("Bankkonten konnten nicht geladen werden");
  }
  std::vector<BankAccount> out;
  for (const auto& r : rows) out.push_back(scanBankAccount(r));
  try {
    kontenSummen(DB, out);
    ohneSachkontoZaehlen(DB, out);
  } catch (const std::exception&) {
    rethrowWrapped("Bankkonten konnten nicht geladen werden");
  }
  return out;
}

namespace {

const std::vector<std::string> kBankSummenSchluessel = {"bank_account_id", "debit_account_id", "credit_account_id"};
const std::vector<std::string> kBankSummenWerte = {"amount_cents", "postings"};

// The totals the live postings give, in the columns of `bank_account_totals`.
std::string bankSummenAusBuchungen(const db::DB& db) {
  return "SELECT `bank_account_id`, `debit_account_id`, `credit_account_id`, SUM(" + db::centSQL(db, "amount") +
         ") AS `amount_cents`, COUNT(*) AS `postings` FROM `bookings` WHERE `bank_account_id` IS NOT NULL AND "
         "`is_cancelled` = 0 AND COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0 GROUP BY "
         "`bank_account_id`, `debit_account_id`, `credit_account_id`";
}

}  // namespace

int64_t BankkontosummenAbweichungen(const db::DB& db) {
  try {
    return db::summenAbweichungen(db, "bank_account_totals", kBankSummenSchluessel, kBankSummenWerte,
                                  bankSummenAusBuchungen(db));
  } catch (...) {
    rethrowWrapped("Summen der Bankkonten prüfen fehlgeschlagen");
  }
}

void BankkontosummenNeuAufbauen(const db::DB& db) {
  try {
    db::summenNeuAufbauen(db, "bank_account_totals", kBankSummenSchluessel, kBankSummenWerte,
                          bankSummenAusBuchungen(db));
  } catch (...) {
    rethrowWrapped("Summen der Bankkonten neu aufbauen fehlgeschlagen");
  }
}

std::vector<BankAccount> BankAccountRepository::Stammdaten() const {
  std::vector<BankAccount> out;
  try {
    for (const auto& r : DB.query(listenAbfrage("ORDER BY ba.`name`"))) out.push_back(scanBankAccount(r));
  } catch (const std::exception&) {
    rethrowWrapped("Bankkonten konnten nicht geladen werden");
  }
  return out;
}

BankAccount BankAccountRepository::Get(int64_t id) const {
  std::vector<BankAccount> eins{scanBankAccount(DB.queryRow(listenAbfrage("WHERE ba.`id` = ?"), {id}))};
  kontenSummen(DB, eins);
  ohneSachkontoZaehlen(DB, eins);
  return eins.front();
}

std::vector<BankBuchungOhneSachkonto> BankAccountRepository::BuchungenOhneSachkonto(int64_t bankAccountID,
                                                                                      int limit) const {
  std::vector<BankBuchungOhneSachkonto> out;
  for (const auto& r : DB.query(
           std::string("SELECT o.`id`, o.`booking_number`, o.`booking_date`, o.`description`, d.`account_number`, "
                       "d.`name`, k.`account_number`, k.`name`, o.`amount` FROM `bookings` o JOIN `bank_accounts` ba ON ba.`id` = ? "
                       "LEFT JOIN `chart_of_accounts` d ON d.`id` = o.`debit_account_id` "
                       "LEFT JOIN `chart_of_accounts` k ON k.`id` = o.`credit_account_id` WHERE ") +
               kOhneSachkonto + " ORDER BY o.`booking_date` DESC, o.`id` DESC LIMIT ?",
           {bankAccountID, int64_t(std::max(limit, 0))})) {
    BankBuchungOhneSachkonto b;
    b.ID = r.get<int64_t>(0);
    b.Nummer = r.opt<std::string>(1).value_or("");
    b.Datum = normalizeDate(r.at(2));
    b.Text = r.opt<std::string>(3).value_or("");
    auto konto = [&](int i) {
      if (r.at(i).isNull()) return std::string();
      return trim(r.opt<std::string>(i).value_or("") + " " + r.opt<std::string>(i + 1).value_or(""));
    };
    b.Soll = konto(4);
    b.Haben = konto(6);
    b.Betrag = r.get<double>(8);
    out.push_back(std::move(b));
  }
  return out;
}

int64_t BankAccountRepository::EnsureChartAccountTx(db::Tx& tx, int64_t bankAccountID, const std::string& number) const {
  db::Row b = tx.queryRow("SELECT `name`, `iban`, `chart_account_id`, `is_active` FROM `bank_accounts` WHERE `id` = ?",
                          {bankAccountID});
  std::string name = b.get<std::string>(0), iban = b.get<std::string>(1);
  int64_t verknuepft = b.opt<int64_t>(2).value_or(0);
  bool aktiv = b.opt<int64_t>(3).value_or(0) != 0;
  auto verknuepfen = [&](int64_t konto) {
    tx.exec("UPDATE `bank_accounts` SET `chart_account_id` = ? WHERE `id` = ?", {konto, bankAccountID});
    return konto;
  };
  std::string nr = digitsOnly(number);
  if (!nr.empty()) {
    // The number means the account of the bank account's business (when it
    // is tied to one), else the shared one; a number another business keeps
    // for itself is no new shared account.
    const auto betriebe = tx.query("SELECT bt.`id` FROM `betriebe` bt JOIN `bank_accounts` y ON " +
                                       schema::BindungAn("bank_accounts", "y", "bt.`id`") + " WHERE y.`id` = ?",
                                   {bankAccountID});
    const int64_t betrieb = betriebe.size() == 1 ? betriebe.front().get<int64_t>(0) : 0;
    auto k = KontoIDNachNummer(tx, betrieb, nr, false);
    if (!k) {
      if (tx.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ? LIMIT 1", {nr}))
        throw Error(ErrorKind::Invalid, "die Kontonummer " + nr + " ist bereits vergeben");
      return verknuepfen(kontoAnlegen(tx, nr, name, "Bankkonto " + iban, aktiv));
    }
    int64_t id = *k;
    keinKassenkonto(tx, id);
    if (!tx.queryOpt("SELECT `id` FROM `bank_accounts` WHERE `chart_account_id` = ? AND `id` <> ? LIMIT 1",
                     {id, bankAccountID}))
      return verknuepfen(id);
  }
  if (verknuepft > 0 && tx.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `id` = ?", {verknuepft})) {
    // Renamed after the bank account below: never a till that an earlier
    // version let it be tied to.
    keinKassenkonto(tx, verknuepft);
    tx.exec("UPDATE `chart_of_accounts` SET `name` = ?, `description` = ?, `is_active` = ? WHERE `id` = ?",
            {sachkontoName(name), "Verknüpftes Bankkonto " + iban, aktiv ? 1 : 0, verknuepft});
    return verknuepft;
  }
  return verknuepfen(kontoAnlegen(tx, NextBankChartAccountNumber(tx), name, "Verknüpftes Bankkonto " + iban, aktiv));
}

void BankAccountRepository::NormalizeDefaultsTx(db::Tx& tx, int64_t preferredID, int64_t kontoID) const {
  // The default is kept per business: the accounts tied to one business
  // (group 0: those tied to none) have one default among them, and saving
  // the account of one business leaves the other businesses' accounts
  // untouched. One statement reads every account with its businesses.
  const std::string spalten = "y.`id`, y.`is_default`, CASE WHEN y.`is_active` = 1 AND COALESCE(y.`account_type`, "
                              "'bank') = 'bank' THEN 1 ELSE 0 END";
  const auto rows = tx.query(
      "SELECT bt.`id`, " + spalten + " FROM `betriebe` bt JOIN `bank_accounts` y ON " +
      schema::BindungAn("bank_accounts", "y", "bt.`id`") + " UNION ALL SELECT 0, " + spalten +
      " FROM `bank_accounts` y WHERE NOT " + schema::BindungAn("bank_accounts", "y", "SELECT `id` FROM `betriebe`") +
      " ORDER BY 1, 3 DESC, 2");
  struct Zeile {
    int64_t id;
    bool standard, waehlbar;
  };
  std::map<int64_t, std::vector<Zeile>> gruppen;
  for (const auto& r : rows)
    gruppen[r.get<int64_t>(0)].push_back(
        {r.get<int64_t>(1), r.opt<int64_t>(2).value_or(0) != 0, r.opt<int64_t>(3).value_or(0) != 0});
  std::set<int64_t> gewaehlt, geloescht;
  for (const auto& [betrieb, konten] : gruppen) {
    if (kontoID > 0 && std::none_of(konten.begin(), konten.end(), [&](const Zeile& z) { return z.id == kontoID; }))
      continue;
    int64_t wahl = 0;
    for (const auto& z : konten)
      if (z.waehlbar && preferredID > 0 && z.id == preferredID) wahl = z.id;
    // an account another business keeps as its default stays one
    for (const auto& z : konten)
      if (!wahl && z.waehlbar && gewaehlt.count(z.id)) wahl = z.id;
    for (const auto& z : konten)
      if (!wahl && z.waehlbar && z.standard && !geloescht.count(z.id)) wahl = z.id;
    for (const auto& z : konten)
      if (!wahl && z.waehlbar) wahl = z.id;
    if (!wahl) continue;
    gewaehlt.insert(wahl);
    for (const auto& z : konten)
      if (z.id != wahl && z.standard && !gewaehlt.count(z.id)) geloescht.insert(z.id);
  }
  for (int64_t id : gewaehlt) geloescht.erase(id);
  // only the rows whose flag changes: a save touches no other account
  const auto setzen = [&](const std::set<int64_t>& ids, int wert) {
    if (ids.empty()) return;
    std::string liste;
    for (int64_t id : ids) liste += (liste.empty() ? "" : ", ") + std::to_string(id);
    tx.exec("UPDATE `bank_accounts` SET `is_default` = " + std::to_string(wert) + " WHERE `id` IN (" + liste +
            ") AND `is_default` " + (wert ? "= 0" : "<> 0"));
  };
  setzen(geloescht, 0);
  setzen(gewaehlt, 1);
}

void BankAccountRepository::NormalizeDefaults(int64_t preferredID, int64_t kontoID) const {
  db::mitWiederholung([&] { DB.transaction([&](db::Tx& tx) { NormalizeDefaultsTx(tx, preferredID, kontoID); }); });
}

namespace {
// Writes of bank accounts come one after the other on MariaDB: each reads and
// rewrites the default flags of all accounts and draws a ledger account
// number, which concurrent writes would otherwise deadlock on again and
// again. The row of the committed-state mark always exists and every commit
// touches it, so its lock orders the writers.
void bankkontenSchreibenSperren(db::Tx& tx) {
  if (tx.dialect() == db::kMariaDB) tx.query("SELECT `stand` FROM `datenstand` WHERE `id` = 1 FOR UPDATE");
}
}  // namespace

int64_t BankAccountRepository::CreateTx(db::Tx& tx, BankAccountInput in) const {
  normalizeBankAccountInput(in);
  validateBankAccount(in);
  bankkontenSchreibenSperren(tx);
  kuerzelFrei(tx, in.ShortCode, 0);
  keinKassenkonto(tx, in.ChartAccountID);
  int64_t id = 0;
  try {
    id = tx.exec("INSERT INTO `bank_accounts` (`name`, `short_code`, `iban`, `bic`, `bank_name`, `account_holder`, "
                 "`currency`, `is_default`, `is_active`, `opening_balance`, `opening_balance_date`, `chart_account_id`, "
                 "`sepa_creditor_id`, `default_import_format`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 spalten(in))
             .lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Bankkonto konnte nicht angelegt werden");
  }
  EnsureChartAccountTx(tx, id, in.ChartAccountNumber);
  NormalizeDefaultsTx(tx, in.IsDefault ? id : 0, id);
  return id;
}

void BankAccountRepository::UpdateTx(db::Tx& tx, int64_t id, BankAccountInput in) const {
  normalizeBankAccountInput(in);
  validateBankAccount(in);
  bankkontenSchreibenSperren(tx);
  kuerzelFrei(tx, in.ShortCode, id);
  // A booked opening balance is part of the ledger: it changes only by
  // reversing its opening entry, never behind the ledger's back.
  if (auto alt = tx.queryOpt("SELECT ba.`opening_balance`, ba.`opening_balance_date`, CASE WHEN " +
                                 anfangssaldoGebuchtSQL("ba") + " THEN 1 ELSE 0 END FROM `bank_accounts` ba WHERE "
                                 "ba.`id` = ?",
                             {id});
      alt && alt->get<int64_t>(2) != 0) {
    const std::string altDatum = alt->at(1).isNull() ? "" : normalizeDate(alt->at(1));
    if (std::fabs(money::RoundN(alt->opt<double>(0).value_or(0), 2) - money::RoundN(in.OpeningBalance, 2)) >= 0.005 ||
        altDatum != in.OpeningBalanceDate)
      throw Error(ErrorKind::Invalid,
                  "Der Anfangssaldo ist bereits gebucht und kann nicht mehr geändert werden – bitte zuerst die "
                  "Eröffnungsbuchung stornieren.");
  }
  db::Params p = spalten(in);
  p.push_back(id);
  try {
    tx.exec("UPDATE `bank_accounts` SET `name` = ?, `short_code` = ?, `iban` = ?, `bic` = ?, `bank_name` = ?, "
            "`account_holder` = ?, `currency` = ?, `is_default` = ?, `is_active` = ?, `opening_balance` = ?, "
            "`opening_balance_date` = ?, `chart_account_id` = ?, `sepa_creditor_id` = ?, `default_import_format` = ? "
            "WHERE `id` = ?",
            p);
  } catch (const std::exception&) {
    rethrowWrapped("Bankkonto konnte nicht aktualisiert werden");
  }
  EnsureChartAccountTx(tx, id, in.ChartAccountNumber);
  NormalizeDefaultsTx(tx, in.IsDefault ? id : 0, id);
}

namespace {

// The chart's opening-balance account (9000 in both standard charts),
// created when the chart lacks it.
int64_t eroeffnungskontoTx(db::Tx& tx) {
  if (auto r = tx.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '9000' ORDER BY `id` LIMIT 1"))
    return r->get<int64_t>(0);
  return tx.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `is_system`, "
                 "`tax_relevant`, `description`, `is_active`, `account_group`, `report_section`, `is_cash_effective`) "
                 "VALUES ('9000', 'Saldenvorträge Sachkonten', 'equity', 1, 0, 'Gegenkonto der Eröffnungsbuchungen', 1, "
                 "'eigenkapital', 'equity', 0)")
      .lastInsertId;
}

}  // namespace

int64_t BankAccountRepository::BookOpeningBalanceTx(db::Tx& tx, int64_t id, int64_t betriebID, int64_t userID,
                                                    bool schonGebuchtOk) const {
  // The account row is the lock of its opening entry: a second request
  // waits here and then finds the entry.
  auto r = tx.queryOpt("SELECT ba.`name`, ba.`opening_balance`, ba.`opening_balance_date`, ba.`chart_account_id`, "
                       "CASE WHEN " +
                           anfangssaldoGebuchtSQL("ba") + " THEN 1 ELSE 0 END FROM `bank_accounts` ba WHERE ba.`id` = ?" +
                           (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                       {id});
  if (!r) throw Error(ErrorKind::NotFound, "Bankkonto nicht gefunden");
  const std::string name = r->get<std::string>(0);
  const double betrag = money::RoundN(r->opt<double>(1).value_or(0), 2);
  if (std::fabs(betrag) < 0.005) return 0;
  if (r->get<int64_t>(4) != 0) {
    if (schonGebuchtOk) return 0;
    throw Error(ErrorKind::Conflict, "Der Anfangssaldo des Bankkontos „" + name + "“ ist bereits gebucht.");
  }
  const int64_t konto = r->opt<int64_t>(3).value_or(0);
  if (konto <= 0)
    throw Error(ErrorKind::Invalid,
                "Das Bankkonto „" + name + "“ hat kein Sachkonto – der Anfangssaldo kann nicht gebucht werden.");
  // Without a business given, the business whose main account it is.
  if (betriebID <= 0)
    if (auto b = tx.queryOpt("SELECT MIN(`id`) FROM `betriebe` WHERE `main_db_bank_account_id` = ?", {id});
        b && !b->at(0).isNull())
      betriebID = b->get<int64_t>(0);
  std::string datum = r->at(2).isNull() ? "" : normalizeDate(r->at(2));
  if (datum.empty()) datum = uhr::heuteISO();
  try {
    const int64_t gegen = eroeffnungskontoTx(tx);
    CreateInput in;
    in.BookingDate = in.ValueDate = datum;
    in.Description = "Anfangssaldo Bankkonto " + name;
    in.DebitAccountID = betrag > 0 ? konto : gegen;
    in.CreditAccountID = betrag > 0 ? gegen : konto;
    in.Amount = std::fabs(betrag);
    in.BetriebID = betriebID;
    in.BankAccountID = id;
    in.SourceType = kAnfangssaldoQuelle;
    in.SourceID = id;
    in.CreatedBy = userID;
    in.IsAutoGenerated = true;
    return BookingRepository(DB).CreateTx(tx, in);
  } catch (const std::exception&) {
    rethrowWrapped("Anfangssaldo konnte nicht gebucht werden");
  }
}

int64_t BankAccountRepository::BookOpeningBalance(int64_t id, int64_t betriebID, int64_t userID) const {
  return db::mitWiederholung(
      [&] { return DB.transaction([&](db::Tx& tx) { return BookOpeningBalanceTx(tx, id, betriebID, userID); }); });
}

int64_t BankAccountRepository::Create(const BankAccountInput& in) const {
  return db::mitWiederholung([&] { return DB.transaction([&](db::Tx& tx) { return CreateTx(tx, in); }); });
}

void BankAccountRepository::Update(int64_t id, const BankAccountInput& in) const {
  db::mitWiederholung([&] { DB.transaction([&](db::Tx& tx) { UpdateTx(tx, id, in); }); });
}

void BankAccountRepository::EnsureAllChartAccounts() const {
  std::vector<int64_t> ids;
  for (const auto& r : DB.query("SELECT `id` FROM `bank_accounts` WHERE COALESCE(`account_type`, 'bank') = 'bank'"))
    ids.push_back(r.get<int64_t>(0));
  for (int64_t id : ids)
    db::mitWiederholung([&] { DB.transaction([&](db::Tx& tx) { EnsureChartAccountTx(tx, id, ""); }); });
}

void BankAccountRepository::DeactivateOrphanBankPlaceholders() const {
  std::vector<int64_t> ids;
  for (const auto& r : DB.query("SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `account_number` IN "
                                "('1200', '1210', '1800', '1810') AND `name` IN ('Bank', 'Bank 2')"))
    ids.push_back(r.get<int64_t>(0));
  for (int64_t id : ids) {
    db::mitWiederholung([&] {
      DB.transaction([&](db::Tx& tx) {
        int64_t b = tx.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `debit_account_id` = ? OR `credit_account_id` = ?",
                                {id, id})
                        .get<int64_t>(0);
        int64_t k = tx.queryRow("SELECT COUNT(*) FROM `bank_accounts` WHERE `chart_account_id` = ?", {id}).get<int64_t>(0);
        if (b == 0 && k == 0) tx.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `id` = ?", {id});
      });
    });
  }
}

std::vector<AktivesBankkonto> AktiveBankkonten(const db::DB& db) {
  std::vector<AktivesBankkonto> out;
  for (const auto& row : db.query("SELECT `name`, `account_type` FROM `bank_accounts` WHERE `is_active` = 1 ORDER BY `id`"))
    out.push_back({row.get<std::string>(0), row.get<std::string>(1)});
  return out;
}

}  // namespace kh::finance
