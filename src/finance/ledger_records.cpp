#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <set>

#include "db/inliste.h"
#include "db/kept.h"
#include "schema/datenarten.h"
#include "common/strings.h"
#include "finance/geschaeftsjahre.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "fmtde/fmtde.h"
#include "settings/settings.h"
#include "common/uhr.h"

namespace kh::finance {

namespace ledgerdetail {

std::string cutChars(const std::string& s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

std::string localNow(const char* fmt) {
  return uhr::zeitText(uhr::jetzt(), fmt);
}

std::string germanDate(const std::string& d) {
  if (d.size() < 10) return d;
  return d.substr(8, 2) + "." + d.substr(5, 2) + "." + d.substr(0, 4);
}

std::string euro(double v) { return fmtde::Money(v); }

}  // namespace ledgerdetail

using namespace ledgerdetail;

const char* const kBookingSelect =
    "SELECT b.`id`, b.`booking_number`, b.`booking_date`, b.`description`, b.`debit_account_id`, da.`account_number`, "
    "da.`name`, b.`credit_account_id`, ca.`account_number`, ca.`name`, b.`amount`, b.`gross_amount`, b.`vat_amount`, "
    "b.`vat_rate`, b.`cost_center_id`, cc.`name`, b.`reference`, b.`notes`, b.`is_cancelled`, COALESCE(b.`is_storno`,0), "
    "b.`cancel_booking_id`, b.`parent_booking_id`, b.`source_type`, b.`source_id`, b.`created_at`, "
    "COALESCE(b.`is_vat_booking`,0), ba.`name`, bt.`name`, u.`display_name` "
    "FROM `bookings` b LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
    "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` "
    "LEFT JOIN `cost_centers` cc ON cc.`id` = b.`cost_center_id` "
    "LEFT JOIN `bank_accounts` ba ON ba.`id` = b.`bank_account_id` "
    "LEFT JOIN `betriebe` bt ON bt.`id` = b.`betrieb_id` "
    "LEFT JOIN `users` u ON u.`id` = b.`created_by` ";

std::string normalizeDate(const db::Value& v) {
  if (v.isNull()) return "";
  const auto& s = v.storage();
  if (std::holds_alternative<std::string>(s)) return std::get<std::string>(s).substr(0, 10);
  if (std::holds_alternative<db::Blob>(s)) {
    const auto& b = std::get<db::Blob>(s);
    return std::string(b.begin(), b.begin() + std::min<size_t>(10, b.size()));
  }
  return "";
}

void scanBooking(const db::Row& r, Booking& b) {
  b.ID = r.get<int64_t>(0);
  b.BookingNumber = r.get<std::string>(1);
  b.BookingDate = normalizeDate(r.at(2));
  b.Description = r.get<std::string>(3);
  b.DebitAccountID = r.get<int64_t>(4);
  b.DebitNumber = r.get<std::string>(5);
  b.DebitName = r.get<std::string>(6);
  b.CreditAccountID = r.get<int64_t>(7);
  b.CreditNumber = r.get<std::string>(8);
  b.CreditName = r.get<std::string>(9);
  b.Amount = r.get<double>(10);
  b.GrossAmount = r.opt<double>(11);
  b.VatAmount = r.opt<double>(12);
  b.VatRate = r.opt<double>(13);
  b.CostCenterID = r.opt<int64_t>(14);
  b.CostCenterName = r.opt<std::string>(15);
  b.Reference = r.opt<std::string>(16);
  b.Notes = r.opt<std::string>(17);
  b.IsCancelled = r.get<int64_t>(18) != 0;
  b.IsStorno = r.get<int64_t>(19) != 0;
  b.CancelBookingID = r.opt<int64_t>(20);
  if (b.CancelBookingID && *b.CancelBookingID == 0) b.CancelBookingID.reset();
  b.ParentBookingID = r.opt<int64_t>(21);
  if (b.ParentBookingID && *b.ParentBookingID == 0) b.ParentBookingID.reset();
  b.SourceType = r.opt<std::string>(22);
  b.SourceID = r.opt<int64_t>(23);
  b.CreatedAt = r.get<std::string>(24);
  b.IsVatBooking = r.get<int64_t>(25) != 0;
  b.BankName = r.opt<std::string>(26);
  b.BetriebName = r.opt<std::string>(27);
  b.CreatedByName = r.opt<std::string>(28);
}

// --- fiscal years ----------------------------------------------------------

FiscalYear BookingRepository::FiscalYearFor(const std::string& date) const {
  auto r = DB.queryRow(
      "SELECT `id`, `name`, `start_date`, `end_date`, `is_closed` FROM `fiscal_years` WHERE ? BETWEEN `start_date` AND "
      "`end_date`",
      {date});
  return FiscalYear{r.get<int64_t>(0), r.get<std::string>(1), normalizeDate(r.at(2)), normalizeDate(r.at(3)),
                    r.get<int64_t>(4) != 0};
}

std::vector<FiscalYear> BookingRepository::FiscalYears() const {
  std::vector<FiscalYear> out;
  for (const auto& r :
       DB.query("SELECT `id`, `name`, `start_date`, `end_date`, `is_closed` FROM `fiscal_years` ORDER BY `start_date` DESC"))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), normalizeDate(r.at(2)), normalizeDate(r.at(3)),
                   r.get<int64_t>(4) != 0});
  return out;
}

void BookingRepository::CreateFiscalYear(const std::string& name, const std::string& startText,
                                         const std::string& endText) const {
  if (name.empty() || startText.empty() || endText.empty()) throw Error("bitte Name, Von- und Bis-Datum angeben");
  // Real days of the calendar: a number or "NaN" would stand in the date
  // column and make every later year overlap it.
  const std::string start = fmtde::formDatum(startText, "Von");
  const std::string end = fmtde::formDatum(endText, "Bis");
  if (start > end) throw Error("das Von-Datum muss vor dem Bis-Datum liegen");
  // Overlap check and insert in one transaction; on MariaDB the range of
  // rows read is locked so that two creations cannot both pass the check.
  auto tx = DB.begin();
  std::optional<db::Row> hit;
  try {
    if (tx.dialect() == db::kSQLite) tx.exec("UPDATE `fiscal_years` SET `id` = `id` WHERE 0");
    hit = tx.queryOpt(std::string("SELECT `name` FROM `fiscal_years` WHERE `start_date` <= ? AND `end_date` >= ? LIMIT 1") +
                          (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                      {end, start});
  } catch (const std::exception& e) {
    throw Error(std::string("Geschäftsjahre konnten nicht geprüft werden: ") + e.what(), std::current_exception());
  }
  if (hit)
    throw Error("der Zeitraum überschneidet sich mit dem bestehenden Geschäftsjahr „" + hit->get<std::string>(0) + "“");
  try {
    tx.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`, `is_closed`) VALUES (?, ?, ?, 0)",
            {name, start, end});
    tx.commit();
  } catch (const std::exception& e) {
    throw Error(std::string("Geschäftsjahr konnte nicht angelegt werden: ") + e.what(), std::current_exception());
  }
}

void BookingRepository::CloseFiscalYear(int64_t id, int64_t userID) const {
  auto tx = DB.begin();
  std::optional<db::Row> r;
  try {
    r = tx.queryOpt(std::string("SELECT `is_closed` FROM `fiscal_years` WHERE `id` = ?") +
                        (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                    {id});
  } catch (const std::exception& e) {
    throw Error(std::string("Geschäftsjahr nicht gefunden: ") + e.what(), std::current_exception());
  }
  if (!r) throw NotFound("Geschäftsjahr nicht gefunden: sql: no rows in result set");
  if (r->get<int64_t>(0) != 0) return;
  // Closing is final: the guard keeps a closed year closed.
  tx.exec("UPDATE `fiscal_years` SET `is_closed` = 1, `closed_at` = ?, `closed_by` = ? WHERE `id` = ? AND `is_closed` = 0",
          {localNow("%Y-%m-%d %H:%M:%S"), idOrNull(userID), id});
  // The year keeps the EÜR mapping of every business as it is closed with
  // it: a later change applies from the open years on, the filed EÜR stays.
  tx.exec("DELETE FROM `betrieb_euer_accounts_jahre` WHERE `fiscal_year_id` = ?", {id});
  tx.exec("INSERT INTO `betrieb_euer_accounts_jahre` (`fiscal_year_id`, `betrieb_id`, `chart_account_id`, `euer_key`) "
          "SELECT ?, `betrieb_id`, `chart_account_id`, `euer_key` FROM `betrieb_euer_accounts`",
          {id});
  tx.commit();
}

namespace {
std::pair<int64_t, bool> fiscalYearLesenTx(db::Tx& tx, const std::string& date) {
  // SQLite: the first write of the transaction takes the database's write
  // lock, so no closing can slip in before commit. MariaDB: a shared lock on
  // the year's row, which CloseFiscalYear's update waits for.
  if (tx.dialect() == db::kSQLite) tx.exec("UPDATE `fiscal_years` SET `id` = `id` WHERE 0");
  auto r = tx.queryOpt(std::string("SELECT `id`, `is_closed` FROM `fiscal_years` WHERE ? BETWEEN `start_date` AND `end_date`") +
                           (tx.dialect() == db::kMariaDB ? " LOCK IN SHARE MODE" : ""),
                       {date});
  // The first posting after the last year creates the next one when the
  // years follow each other without a gap; otherwise the refusal names the
  // missing year.
  if (!r) return {GeschaeftsjahrFuerErsteBuchungTx(tx, date), false};
  return {r->get<int64_t>(0), r->get<int64_t>(1) != 0};
}
}  // namespace

namespace {
// The year last found for a day within a transaction: its row stays locked
// (SQLite: the write lock) until the transaction ends, so the postings of one
// operation on one day ask once. A change of the years in the transaction
// asks again.
struct JahrDesTages {
  uint64_t tx = 0;
  daten::Arten konten = 0;
  std::string tag;
  std::pair<int64_t, bool> jahr;
};
thread_local JahrDesTages jahrDesTages;
}  // namespace

std::pair<int64_t, bool> fiscalYearForTx(db::Tx& tx, const std::string& date) {
  // The years are found by comparing texts: only a real day written
  // "YYYY-MM-DD" compares as the day it means ("2026-02-31" would fall into
  // 2026, "2026-2-3" after "2026-12-31").
  if (!fmtde::isoDatumGueltig(date))
    throw Invalid("das Buchungsdatum «" + date + "» ist kein gültiges Datum (JJJJ-MM-TT)");
  JahrDesTages& m = jahrDesTages;
  if (m.tx == tx.kennung() && m.tag == date && m.konten == (tx.geaendert() & daten::kKonten)) return m.jahr;
  const daten::Arten vorher = tx.geaendert() & daten::kKonten;
  const auto y = fiscalYearLesenTx(tx, date);
  // A year made just now for the day is asked again next time.
  if ((tx.geaendert() & daten::kKonten) == vorher) m = {tx.kennung(), vorher, date, y};
  return y;
}

BuchungsKonto bookingAccountTx(db::Session& s, int64_t accountID, int64_t betriebID) {
  // Kept with the chart and the businesses whose ties decide it.
  const std::string erlaubt =
      betriebID > 0 ? "COALESCE(" + schema::AuswahlBedingung("chart_of_accounts", "c", true, {betriebID}) + ", 0)"
                    : std::string("1");
  db::Rows r = db::behalteneZeilen(s, daten::kKonten | daten::kBetriebe | daten::kStammdaten,
                                   "SELECT c.`account_type`, c.`account_number`, c.`name`, " + erlaubt +
                                       " FROM `chart_of_accounts` c WHERE c.`id` = ?",
                                   {accountID});
  if (r.empty()) throw db::NoRows();
  BuchungsKonto k;
  k.Typ = r.front().get<std::string>(0);
  k.Bezeichnung = r.front().get<std::string>(1) + " " + r.front().get<std::string>(2);
  k.DesBetriebs = r.front().opt<int64_t>(3).value_or(0) != 0;
  return k;
}

std::string bookingAccountTypeTx(db::Tx& tx, int64_t accountID) {
  // Asked for both sides of every posting: kept with the chart.
  db::Rows r = db::behalteneZeilen(tx, daten::kKonten, "SELECT `account_type` FROM `chart_of_accounts` WHERE `id` = ?",
                                   {accountID});
  if (r.empty()) throw db::NoRows();
  return r.front().get<std::string>(0);
}

// --- booking numbers ---------------------------------------------------------

namespace {

struct NumberSettings {
  std::string prefix;
  int digits = 7;
};

// The prefix of the booking date's year: the placeholder {JAHR} stands for
// it, so that a prefix with the year need not be changed at new year.
NumberSettings ledgerNumberSettings(db::Session& s, const std::string& datum) {
  NumberSettings n;
  const std::string jahr = datum.size() >= 4 ? datum.substr(0, 4) : localNow("%Y");
  n.prefix = "BU-" + jahr + "-";
  if (auto r = s.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'booking_number_prefix'"))
    if (!r->at(0).isNull()) n.prefix = r->get<std::string>(0);
  n.prefix = BuchungsnummernPraefix(n.prefix, jahr);
  if (auto r = s.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'booking_number_digits'"))
    if (auto v = settings::parseInt(trim(r->get<std::string>(0)))) n.digits = int(*v);
  return n;
}

bool ledgerAllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Draws inside the open transaction under the counter lock. Instead of
// reading every number of the prefix, only the stored numbers that sort
// above the counter's own number are read: with zero-padded numbers these
// are exactly the ones that could be equal to or above it.
std::string ledgerDraw(db::Tx& tx, bool strict, const std::string& datum) {
  NumberSettings ns = ledgerNumberSettings(tx, datum);
  auto cur = settings::ZaehlerSperren(tx, "booking_number_next");
  int64_t counter = 1;
  if (cur)
    if (auto v = settings::parseInt(trim(*cur)); v && *v > 0) counter = *v;
  int64_t m = 0;
  try {
    std::string lower = ns.prefix + settings::padLeft(std::to_string(counter - 1), ns.digits);
    std::string upper = ns.prefix + ":";
    for (const auto& r : tx.query("SELECT `booking_number` FROM `bookings` WHERE `booking_number` > ? AND `booking_number` < ?",
                                  {lower, upper})) {
      std::string n = r.get<std::string>(0);
      if (n.size() <= ns.prefix.size() || n.compare(0, ns.prefix.size(), ns.prefix) != 0) continue;
      std::string_view rest(n.data() + ns.prefix.size(), n.size() - ns.prefix.size());
      if (!ledgerAllDigits(rest) || rest.size() > 18) continue;
      m = std::max<int64_t>(m, std::stoll(std::string(rest)));
    }
  } catch (const std::exception&) {
    if (strict) throw;
  }
  int64_t next = counter < m + 1 ? m + 1 : counter;
  // A stored number longer than the counter's predecessor (the counter
  // crossed a power of ten) sorts below the range read above; the unique
  // key finds it.
  while (tx.queryOpt("SELECT 1 FROM `bookings` WHERE `booking_number` = ?",
                     {ns.prefix + settings::padLeft(std::to_string(next), ns.digits)}))
    ++next;
  settings::SetWithCategoryTx(tx, "booking_number_next", std::to_string(next + 1), "finance");
  return ns.prefix + settings::padLeft(std::to_string(next), ns.digits);
}

}  // namespace

std::string BuchungsnummernPraefix(const std::string& praefix, const std::string& jahr) {
  std::string out = praefix;
  for (size_t pos = out.find(kJahrPlatzhalter); pos != std::string::npos; pos = out.find(kJahrPlatzhalter, pos + jahr.size()))
    out.replace(pos, std::string_view(kJahrPlatzhalter).size(), jahr);
  return out;
}

std::string BuchungsnummernPraefixHinweis(const std::string& praefix, const std::string& heute) {
  if (praefix.find(kJahrPlatzhalter) != std::string::npos || heute.size() < 4) return "";
  const std::string jahr = heute.substr(0, 4);
  // A year of the last decades written into the prefix by hand.
  for (size_t i = 0; i + 4 <= praefix.size(); ++i) {
    const std::string teil = praefix.substr(i, 4);
    const bool ziffern = std::all_of(teil.begin(), teil.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool allein = (i == 0 || !std::isdigit(static_cast<unsigned char>(praefix[i - 1]))) &&
                        (i + 4 == praefix.size() || !std::isdigit(static_cast<unsigned char>(praefix[i + 4])));
    if (!ziffern || !allein || teil < "1990" || teil > "2199" || teil == jahr) continue;
    return "Das Präfix der Buchungsnummern „" + praefix + "“ enthält das Jahr " + teil + ": Buchungen aus " + jahr +
           " werden so als „" + praefix + "…“ nummeriert. Mit dem Platzhalter " + kJahrPlatzhalter +
           " (z. B. „" + BuchungsnummernPraefix(praefix.substr(0, i) + kJahrPlatzhalter + praefix.substr(i + 4), jahr) +
           "…“) folgt es dem Jahr der Buchung.";
  }
  return "";
}

std::string generateBookingNumberTx(db::Tx& tx, const std::string& datum) { return ledgerDraw(tx, false, datum); }

std::string BookingRepository::generateBookingNumber(const std::string& datum) const {
  auto tx = DB.begin();
  std::string n;
  try {
    n = ledgerDraw(tx, true, datum);
  } catch (const std::exception& e) {
    throw Error(std::string("Buchungsnummernkreis konnte nicht gelesen werden: ") + e.what(), std::current_exception());
  }
  tx.commit();
  return n;
}

// --- cash check ----------------------------------------------------------------

namespace {
const char* const kKontoUndEltern =
    "SELECT `account_number`, `name`, COALESCE(`report_key`,''), `parent_id` FROM `chart_of_accounts` WHERE `id` = ?";

std::optional<KassenkontoHerkunft> kassenkontoVon(const std::function<std::optional<db::Row>(int64_t)>& lesen,
                                                  int64_t accountID) {
  // Up the parents; a loop in them (a chart edited by hand) ends the walk.
  std::set<int64_t> gesehen;
  for (int64_t id = accountID; id > 0 && gesehen.insert(id).second;) {
    auto r = lesen(id);
    if (!r) return std::nullopt;
    if (r->get<std::string>(2) == "cash") return KassenkontoHerkunft{id, r->get<std::string>(0), r->get<std::string>(1)};
    id = r->opt<int64_t>(3).value_or(0);
  }
  return std::nullopt;
}
}  // namespace

std::optional<KassenkontoHerkunft> KassenkontoVon(db::Session& s, int64_t accountID) {
  // Asked for every account a posting takes money from: kept with the chart.
  return kassenkontoVon(
      [&](int64_t id) -> std::optional<db::Row> {
        db::Rows r = db::behalteneZeilen(s, daten::kKonten, kKontoUndEltern, {id});
        if (r.empty()) return std::nullopt;
        return r.front();
      },
      accountID);
}

std::optional<KassenkontoHerkunft> KassenkontoVon(const db::DB& db, int64_t accountID) {
  return kassenkontoVon([&](int64_t id) { return db.queryOpt(kKontoUndEltern, {id}); }, accountID);
}

namespace {
// The outermost check of each transaction on this thread: the checks of the
// single rows an operation writes join it, so that an operation of several
// rows (a reversal with its VAT row, a reversal and its new booking) is
// judged by where it ends, not by a step in between.
thread_local KassenPruefung* kassenPruefungAktiv = nullptr;
}  // namespace

void PruefeKassenbestand(db::Tx& tx, int64_t accountID, const std::string& date, double amount) {
  if (amount <= 0) return;
  KassenPruefung k(tx, true);
  k.buchung(0, accountID, date, amount);
  k.pruefen();
}

KassenPruefung::KassenPruefung(db::Tx& tx, bool vorDemSchreiben)
    : tx_(tx), vorDemSchreiben_(vorDemSchreiben), aussen_(kassenPruefungAktiv) {
  if (!vorDemSchreiben)
    for (KassenPruefung* p = kassenPruefungAktiv; p; p = p->aussen_)
      if (&p->tx_ == &tx && !p->vorDemSchreiben_ && !p->ziel_) {
        ziel_ = p;
        break;
      }
  kassenPruefungAktiv = this;
}

KassenPruefung::~KassenPruefung() { kassenPruefungAktiv = aussen_; }

void KassenPruefung::buchung(int64_t soll, int64_t haben, const std::string& datum, double betrag) {
  if (ziel_) return ziel_->buchung(soll, haben, datum, betrag);
  bewegung(soll, datum, betrag);
  bewegung(haben, datum, -betrag);
}

void KassenPruefung::bewegung(int64_t konto, const std::string& datum, double betrag) {
  if (konto <= 0 || std::fabs(betrag) < 0.0005) return;
  bewegungen_[konto][datum] += betrag;
  // Money that only comes in cannot empty the cash: only an account that
  // loses money is locked and checked.
  if (betrag < 0) kontoSperren(konto);
}

const KassenPruefung::Konto& KassenPruefung::kontoLesen(int64_t konto) {
  if (auto it = konten_.find(konto); it != konten_.end()) return it->second;
  Konto k;
  try {
    // A till is every account marked as one and every sub-account of one:
    // each is guarded on its own balance.
    if (KassenkontoVon(tx_, konto)) {
      auto acc = tx_.queryRow("SELECT `account_number`, `name` FROM `chart_of_accounts` WHERE `id` = ?", {konto});
      k.Kasse = true;
      k.Nummer = acc.get<std::string>(0);
      k.Name = acc.get<std::string>(1);
      // The cash account's row is locked for the rest of the transaction:
      // two changes of one cash account run one after the other, and the
      // second sees what the first wrote. Other accounts are not locked, so
      // that postings to them never wait on each other.
      if (tx_.dialect() == db::kMariaDB) tx_.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `id` = ? FOR UPDATE", {konto});
    }
  } catch (const std::exception& e) {
    throw Error(std::string("Kassenbestand konnte nicht geprüft werden: ") + e.what(), std::current_exception());
  }
  return konten_.emplace(konto, std::move(k)).first->second;
}

void KassenPruefung::kontoSperren(int64_t konto) {
  if (konto <= 0) return;
  if (ziel_) return ziel_->kontoSperren(konto);
  kontoLesen(konto);
}

void KassenPruefung::pruefen() {
  if (ziel_) return;
  // The accounts were locked in the order the rows came; the check reads
  // them in id order.
  for (const auto& [konto, tage] : bewegungen_) {
    bool nimmt = false;
    for (const auto& [tag, betrag] : tage) nimmt = nimmt || betrag < -0.0005;
    if (!nimmt) continue;
    const Konto& k = kontoLesen(konto);
    if (k.Kasse) kontoPruefen(konto, k, tage);
  }
}

void KassenPruefung::kontoPruefen(int64_t konto, const Konto& k, const std::map<std::string, double>& aenderung) {
  const bool maria = tx_.dialect() == db::kMariaDB;
  const std::string& ab = aenderung.begin()->first;
  double vorher = 0;
  // The account's movements by day from the first changed day on.
  std::map<std::string, double> tage;
  try {
    // One statement per side, each on its (account, date) index. On MariaDB
    // a locking read: it sees the latest committed rows even when the
    // transaction's snapshot was taken before the account's lock was
    // granted. Both sides only touch this account's rows, which no one else
    // takes money from while its row is locked.
    for (const char* seite : {"debit_account_id", "credit_account_id"}) {
      const double vorzeichen = std::string_view(seite) == "debit_account_id" ? 1 : -1;
      for (const auto& r :
           tx_.query(std::string("SELECT CASE WHEN `booking_date` < ? THEN NULL ELSE `booking_date` END, SUM(`amount`) "
                                 "FROM `bookings` WHERE `") +
                         seite + "` = ? GROUP BY 1" + (maria ? " LOCK IN SHARE MODE" : ""),
                     {ab, konto})) {
        const double summe = vorzeichen * r.get<double>(1);
        if (r.at(0).isNull())
          vorher += summe;
        else
          tage[normalizeDate(r.at(0))] += summe;
      }
    }
  } catch (const std::exception& e) {
    throw Error(std::string("Kassenbestand konnte nicht geprüft werden: ") + e.what(), std::current_exception());
  }
  for (const auto& [tag, betrag] : aenderung) tage.try_emplace(tag, 0.0);
  // The balance only changes on days with movements: checking those days
  // checks every day from the first change on. Before the write the stored
  // rows are the balance without the change; after it they hold it.
  double gespeichert = vorher, geaendert = 0;
  for (const auto& [tag, delta] : tage) {
    gespeichert += delta;
    if (auto it = aenderung.find(tag); it != aenderung.end()) geaendert += it->second;
    const double ohne = vorDemSchreiben_ ? gespeichert : gespeichert - geaendert;
    const double mit = ohne + geaendert;
    if (mit < -0.005)
      throw KassenbestandsFehler("Die Buchung würde den Bestand des Kassenkontos " + k.Nummer + " (" + k.Name + ") auf " +
                                 euro(mit) +
                                 " bringen. Ein negativer Kassenbestand ist nicht möglich – bitte zuerst die fehlende "
                                 "Bareinlage oder Einnahme erfassen. Bestand zum " +
                                 germanDate(tag) + ": " + euro(ohne) + ".");
  }
}

KassenWerdung::KassenWerdung(db::Session& tx, int64_t accountID) : tx_(tx) {
  // The account and every account below it, level by level; a loop of
  // parents ends where an account comes again.
  std::set<int64_t> gesehen{accountID};
  std::vector<int64_t> ebene{accountID};
  while (!ebene.empty()) {
    konten_.insert(konten_.end(), ebene.begin(), ebene.end());
    db::Params p;
    const std::string liste = db::inListe(ebene, p);
    ebene.clear();
    for (const auto& r : tx_.query("SELECT `id` FROM `chart_of_accounts` WHERE `parent_id` IN (" + liste + ")", p))
      if (gesehen.insert(r.get<int64_t>(0)).second) ebene.push_back(r.get<int64_t>(0));
  }
  for (int64_t k : konten_)
    if (KassenkontoVon(tx_, k)) warKasse_.insert(k);
}

void KassenWerdung::pruefen() {
  std::vector<int64_t> neu;
  for (int64_t k : konten_)
    if (!warKasse_.count(k) && KassenkontoVon(tx_, k)) neu.push_back(k);
  if (neu.empty()) return;
  db::Params p;
  const std::string liste = db::inListe(neu, p);
  if (auto b = tx_.queryOpt("SELECT c.`account_number`, c.`name`, b.`name` FROM `bank_accounts` b JOIN "
                            "`chart_of_accounts` c ON c.`id` = b.`chart_account_id` WHERE b.`chart_account_id` IN (" +
                                liste + ") ORDER BY c.`account_number`, b.`id` LIMIT 1",
                            p))
    throw Error(ErrorKind::Invalid, "Das Konto " + b->get<std::string>(0) + " (" + b->get<std::string>(1) +
                                        ") ist das Sachkonto des Bankkontos „" + b->get<std::string>(2) +
                                        "“ und kann kein Kassenkonto sein: der Bestand eines Bankkontos darf unter "
                                        "null fallen, der einer Kasse nie.");
  // The movements of each new till by day, one grouped pass per side.
  std::map<int64_t, std::map<std::string, double>> tage;
  for (const char* seite : {"debit_account_id", "credit_account_id"}) {
    const double vorzeichen = std::string_view(seite) == "debit_account_id" ? 1 : -1;
    db::Params q;
    const std::string in = db::inListe(neu, q);
    for (const auto& r : tx_.query(std::string("SELECT `") + seite + "`, `booking_date`, SUM(`amount`) FROM `bookings` "
                                                                   "WHERE `" + seite + "` IN (" + in +
                                       ") GROUP BY 1, 2",
                                   q))
      tage[r.get<int64_t>(0)][normalizeDate(r.at(1))] += vorzeichen * r.get<double>(2);
  }
  for (int64_t k : neu) {
    double bestand = 0;
    for (const auto& [tag, betrag] : tage[k]) {
      bestand += betrag;
      if (bestand >= -0.005) continue;
      auto a = tx_.queryRow("SELECT `account_number`, `name` FROM `chart_of_accounts` WHERE `id` = ?", {k});
      throw KassenbestandsFehler("Das Konto " + a.get<std::string>(0) + " (" + a.get<std::string>(1) +
                                 ") kann kein Kassenkonto sein: sein Bestand lag am " + germanDate(tag) + " bei " +
                                 euro(bestand) +
                                 ". Ein negativer Kassenbestand ist nicht möglich – bitte zuerst die fehlende "
                                 "Bareinlage oder Einnahme erfassen.");
    }
  }
}

void BelegdateiAnBuchungen(const db::DB& db, const std::vector<int64_t>& bookingIDs, const std::string& pfad) {
  if (bookingIDs.empty()) return;
  db::Params p{pfad};
  const std::string platz = db::inListe(bookingIDs, p);
  db.exec("UPDATE `bookings` SET `document_path` = ? WHERE `id` IN (" + platz + ")", p);
}

void BuchungUnterordnen(db::Session& tx, int64_t bookingID, int64_t parentID) {
  tx.exec("UPDATE `bookings` SET `parent_booking_id` = ? WHERE `id` = ?", {parentID, bookingID});
}

}  // namespace kh::finance
