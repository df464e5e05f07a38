/*
 * Stores contracts, works out which of their instalments are still unbooked and posts them to the
 * ledger. Contracts are read through one shared SELECT and written through one shared value list.
 * A posting run lists the open dates from the contract's start and books each in a transaction of
 * its own: fiscal year and month are checked, the deductible share of the premise is derived, then
 * the business part with VAT and the private rest are posted. BookContractInstalmentTx leaves the
 * year and month checks to its caller, while BookContractInstalment makes them first.
 */
#include "betriebe/vertraege/vertraege.h"

#include "schema/regel.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "common/error.h"
#include "db/inliste.h"
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/dauerbuchungen.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::betriebe {
namespace {

namespace chr = std::chrono;

// scanContract reads these columns by position, so a column added or moved here shifts the indexes
// there. The LEFT JOINs keep contracts that have no vehicle or premise; callers append their own
// WHERE.
const char* const kVertragSelect =
    "SELECT c.`id`, c.`betrieb_id`, c.`contract_type`, c.`title`, c.`partner_name`, c.`partner_iban`, "
    "c.`contract_number`, c.`vehicle_id`, v.`name`, c.`premise_id`, p.`name`, c.`start_date`, c.`end_date`, "
    "c.`interval_months`, c.`amount_net`, c.`vat_rate`, c.`vat_rate_key`, c.`expense_account_id`, "
    "c.`document_path`, c.`document_name`, c.`notes`, c.`is_active` FROM `betrieb_contracts` c "
    "LEFT JOIN `betrieb_vehicles` v ON v.`id` = c.`vehicle_id` LEFT JOIN `betrieb_premises` p ON p.`id` = c.`premise_id`";

// A column whose text normalizes to nothing counts as no date, so later code only has to test the
// optional.
std::optional<std::string> vertragDatum(const db::Row& r, int i) {
  std::string d = finance::normalizeDate(r.at(i));
  if (d.empty()) return std::nullopt;
  return d;
}

Contract scanContract(const db::Row& r) {
  Contract c;
  c.ID = r.get<int64_t>(0);
  c.BetriebID = r.get<int64_t>(1);
  c.ContractType = r.get<std::string>(2);
  c.Title = r.get<std::string>(3);
  c.PartnerName = r.opt<std::string>(4);
  c.PartnerIBAN = r.opt<std::string>(5);
  c.ContractNumber = r.opt<std::string>(6);
  c.VehicleID = r.opt<int64_t>(7);
  c.VehicleName = r.opt<std::string>(8);
  c.PremiseID = r.opt<int64_t>(9);
  c.PremiseName = r.opt<std::string>(10);
  c.StartDate = vertragDatum(r, 11);
  c.EndDate = vertragDatum(r, 12);
  c.IntervalMonths = r.get<int64_t>(13);
  c.AmountNet = r.get<double>(14);
  c.VatRate = r.get<double>(15);
  c.VatRateKey = r.get<std::string>(16);
  c.ExpenseAccountID = r.opt<int64_t>(17);
  c.DocumentPath = r.opt<std::string>(18);
  c.DocumentName = r.opt<std::string>(19);
  c.Notes = r.opt<std::string>(20);
  c.IsActive = r.get<int64_t>(21) != 0;
  return c;
}

// Runs before both insert and update and throws on the first broken rule, so nothing has been
// written by then.
void validateContract(const ContractInput& in) {
  // The same five keys appear in contractTypeLabel; a type added only here would be stored but get
  // an empty label.
  static const std::set<std::string> typen = {"vehicle_leasing", "vehicle_insurance", "rent", "property_insurance",
                                              "other"};
  if (in.Title.empty()) throw Error("bitte einen Titel für den Vertrag angeben");
  if (!typen.count(in.ContractType)) throw Error("ungültiger Vertragstyp");
  if (in.IntervalMonths <= 0) throw Error("bitte ein gültiges Zahlungsintervall in Monaten angeben");
  // the rules of the columns, whatever the door
  schema::ZeilePruefen("betrieb_contracts", {{"vat_rate_key", in.VatRateKey},
                                             {"start_date", in.StartDate},
                                             {"end_date", in.EndDate},
                                             {"interval_months", std::to_string(in.IntervalMonths)}});
  schema::BetragPruefen("betrieb_contracts", "amount_net", in.AmountNet, "Betrag netto");
  if (in.VatRate < 0 || in.VatRate > 100) throw Invalid("„USt.-Satz“: Der Prozentsatz muss zwischen 0 und 100 liegen.");
}

// Empty text and ids of 0 or below become NULL, which scanContract reads back as an absent
// optional rather than as "" or 0.
db::Value textOderNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
db::Value idOderNull(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }

// Sixteen values in the column order shared by the INSERT (after `betrieb_id`) and the SET list of
// the UPDATE; all three must change together. The document columns are left out, so editing a
// contract keeps its document.
db::Params vertragWerte(const ContractInput& in) {
  return {in.ContractType, in.Title, textOderNull(in.PartnerName), textOderNull(normalizeContractIban(in.PartnerIBAN)),
          textOderNull(in.ContractNumber), idOderNull(in.VehicleID), idOderNull(in.PremiseID),
          textOderNull(in.StartDate), textOderNull(in.EndDate), in.IntervalMonths, in.AmountNet, in.VatRate,
          in.VatRateKey, idOderNull(in.ExpenseAccountID), textOderNull(in.Notes), in.IsActive ? 1 : 0};
}

// Call it only inside a catch block: current_exception() attaches the exception being handled as
// the cause. Being noreturn, it lets functions with a result end in their catch without a return.
[[noreturn]] void weiterMit(const std::string& prefix, const std::exception& e) { throw Error(prefix + e.what(), std::current_exception()); }

// Accepts text that begins with a year-month-day date and ignores what follows, such as a time.
// ok() rejects days the calendar lacks: 2025-02-30 gives nullopt.
std::optional<chr::year_month_day> alsDatum(const std::string& s) {
  if (s.size() < 10) return std::nullopt;
  int y = 0, m = 0, d = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return std::nullopt;
  chr::year_month_day ymd{chr::year{y}, chr::month{unsigned(m)}, chr::day{unsigned(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string isoDatum(chr::year_month_day d) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return b;
}

// Months added keeping the day; a day the target month lacks runs over
// into the next month (31 January + 1 month = 3 March).
chr::year_month_day plusMonate(chr::year_month_day d, int n) {
  auto ym = chr::year_month{d.year(), d.month()} + chr::months{n};
  chr::year_month_day z{ym.year(), ym.month(), d.day()};
  if (z.ok()) return z;
  auto letzter = chr::year_month_day_last{ym.year(), chr::month_day_last{ym.month()}};
  // The surplus days are counted on from the month's last day: for 31 January 2025 plus one month,
  // 31 - 28 = 3 days after 28 February. In a leap year it is 31 - 29 = 2, giving 2 March.
  return chr::year_month_day{chr::sys_days{letzter} + chr::days{unsigned(d.day()) - unsigned(letzter.day())}};
}

std::string heute() { return isoDatum(uhr::heute()); }

// Live instalment bookings: no VAT row, not cancelled or reversed.
const char* const kLebendeRate =
    "COALESCE(`is_vat_booking`, 0) = 0 AND COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 AND "
    "COALESCE(`cancel_booking_id`, 0) = 0";

// Returns 0 when no active account carries the key; callers must test for that. With several
// matches the shortest number wins, then the lowest, so 980 comes before 4210. As a template it
// runs on a plain connection as well as inside a transaction.
template <class Q>
int64_t kontoMitSchluessel(Q& q, const std::string& key) {
  std::optional<db::Row> r = q.queryOpt(
      "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND `is_active` = 1 ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
      {key});
  return r ? r->get<int64_t>(0) : 0;
}

// 2025-03-15 becomes 03/2025. Text shorter than five characters makes substr throw, so callers
// pass only dates they have checked or generated.
std::string monatLabel(const std::string& date) { return date.substr(5, 2) + "/" + date.substr(0, 4); }

// An unknown premise gives nullopt, which the booking then treats like a contract without premise,
// that is with a share of 1.
template <class Q>
std::optional<PremiseShare> vertragRaumAnteil(Q& q, int64_t premiseID) {
  std::optional<db::Row> r = q.queryOpt(
      "SELECT `premise_type`, `deduction_method`, `private_use_pct`, COALESCE(`total_sqm`, 0), "
      "COALESCE(`business_sqm`, 0), `activity_center`, COALESCE(`expense_account_id`, 0) FROM `betrieb_premises` "
      "WHERE `id` = ?",
      {premiseID});
  if (!r) return std::nullopt;
  PremiseShare p;
  std::string typ = r->get<std::string>(0), methode = r->get<std::string>(1);
  p.IstHomeOffice = typ == "home_office" || typ == "home_office_owned";
  p.Mittelpunkt = r->get<int64_t>(5) != 0;
  p.ExpenseAccountID = r->get<int64_t>(6);
  p.Share = DeductibleShare(methode, p.IstHomeOffice, p.Mittelpunkt, r->get<double>(2), r->get<double>(3),
                            r->get<double>(4));
  return p;
}

// The most specific account wins: the one set on the contract, then the one of its premise, and
// last the account found by the expected key.
template <class Q>
int64_t vertragAufwandskonto(Q& q, const Contract& c, const std::optional<PremiseShare>& p, bool homeOffice) {
  if (c.ExpenseAccountID.value_or(0) > 0) return *c.ExpenseAccountID;
  if (p && p->ExpenseAccountID > 0) return p->ExpenseAccountID;
  const std::string key = contractExpectedEuerKey(c, homeOffice);
  int64_t id = 0;
  id = kontoMitSchluessel(q, key);
  if (id <= 0) throw Error("Kein Aufwandskonto für diesen Vertrag hinterlegt.");
  return id;
}

}  // namespace

std::string contractTypeLabel(const std::string& type) {
  static const std::map<std::string, std::string> m = {{"vehicle_leasing", "Kfz-Leasing"},
                                                       {"vehicle_insurance", "Kfz-Versicherung"},
                                                       {"rent", "Miete"},
                                                       {"property_insurance", "Gebäude-/Inhaltsversicherung"},
                                                       {"other", "Sonstiger Vertrag"}};
  auto it = m.find(type);
  return it == m.end() ? "" : it->second;
}

// Decides whether an instalment carries VAT: BookContractInstalmentTx sets the rate to 0 for these
// types, whatever rate it was given.
bool istVersicherung(const std::string& type) { return type == "vehicle_insurance" || type == "property_insurance"; }

std::string normalizeContractIban(const std::string& iban) {
  std::string out;
  // toupper is undefined for negative values, which a plain char can hold for bytes beyond ASCII;
  // hence the cast to unsigned char.
  for (char ch : iban)
    if (ch != ' ' && ch != '\t') out += char(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

std::vector<Contract> ContractRepository::List(int64_t betriebID) const {
  db::Rows rows;
  try {
    rows = DB.query(std::string(kVertragSelect) +
                        " WHERE c.`betrieb_id` = ? ORDER BY c.`is_active` DESC, c.`contract_type`, c.`title`",
                    {betriebID});
  } catch (const std::exception& e) {
    weiterMit("Verträge konnten nicht geladen werden: ", e);
  }
  std::vector<Contract> out;
  for (const auto& r : rows) out.push_back(scanContract(r));
  return out;
}

std::vector<Contract> ContractRepository::ListActive(const std::vector<int64_t>& betriebIDs, size_t hoechstens) const {
  std::vector<Contract> out;
  // Without ids the list would be an empty IN (), which MariaDB rejects as a syntax error, so no
  // query is sent.
  if (betriebIDs.empty() || hoechstens == 0) return out;
  db::Params p;
  // inListe puts the ids into the parameters first; the limit has to follow them because its
  // placeholder stands last.
  const std::string liste = db::inListe(betriebIDs, p);
  p.emplace_back(static_cast<int64_t>(hoechstens));
  db::Rows rows;
  try {
    rows = DB.query(std::string(kVertragSelect) + " WHERE c.`is_active` = 1 AND c.`betrieb_id` IN (" + liste +
                        ") ORDER BY c.`betrieb_id`, c.`contract_type`, c.`title`, c.`id` LIMIT ?",
                    p);
  } catch (const std::exception& e) {
    weiterMit("Verträge konnten nicht geladen werden: ", e);
  }
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scanContract(r));
  return out;
}

// Lets the database's exception pass without a prefix; the booking functions turn it into their
// own NotFound.
Contract ContractRepository::Get(int64_t id) const {
  return scanContract(DB.queryRow(std::string(kVertragSelect) + " WHERE c.`id` = ?", {id}));
}

int64_t ContractRepository::Create(int64_t betriebID, const ContractInput& in) const {
  // Stands outside the try block so that a validation message reaches the user as it is, without
  // the prefix for database failures.
  validateContract(in);
  db::Params p{betriebID};
  for (auto& v : vertragWerte(in)) p.push_back(std::move(v));
  try {
    return DB.exec("INSERT INTO `betrieb_contracts` (`betrieb_id`, `contract_type`, `title`, `partner_name`, "
                   "`partner_iban`, `contract_number`, `vehicle_id`, `premise_id`, `start_date`, `end_date`, "
                   "`interval_months`, `amount_net`, `vat_rate`, `vat_rate_key`, `expense_account_id`, `notes`, "
                   "`is_active`) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   p)
        .lastInsertId;
  } catch (const std::exception& e) {
    weiterMit("Vertrag konnte nicht angelegt werden: ", e);
  }
}

void ContractRepository::Update(int64_t id, const ContractInput& in) const {
  validateContract(in);
  auto p = vertragWerte(in);
  // The id comes last, for the WHERE. The owning business is not among the values, so an update
  // cannot move a contract to another one.
  p.push_back(id);
  try {
    DB.exec("UPDATE `betrieb_contracts` SET `contract_type` = ?, `title` = ?, `partner_name` = ?, `partner_iban` = ?, "
            "`contract_number` = ?, `vehicle_id` = ?, `premise_id` = ?, `start_date` = ?, `end_date` = ?, "
            "`interval_months` = ?, `amount_net` = ?, `vat_rate` = ?, `vat_rate_key` = ?, `expense_account_id` = ?, "
            "`notes` = ?, `is_active` = ? WHERE `id` = ?",
            p);
  } catch (const std::exception& e) {
    weiterMit("Vertrag konnte nicht aktualisiert werden: ", e);
  }
}

// The number of affected rows is not looked at, so an unknown id passes without an error.
void ContractRepository::Delete(int64_t id) const {
  try {
    DB.exec("DELETE FROM `betrieb_contracts` WHERE `id` = ?", {id});
  } catch (const std::exception& e) {
    weiterMit("Vertrag konnte nicht gelöscht werden: ", e);
  }
}

void ContractRepository::SetDocument(int64_t id, const std::string& path, const std::string& name) const {
  DB.exec("UPDATE `betrieb_contracts` SET `document_path` = ?, `document_name` = ? WHERE `id` = ?", {path, name, id});
}

std::optional<PremiseShare> premiseShareOf(db::Session& q, int64_t premiseID) { return vertragRaumAnteil(q, premiseID); }
std::optional<PremiseShare> premiseShareOf(const db::DB& q, int64_t premiseID) { return vertragRaumAnteil(q, premiseID); }

// The first match wins, so the order matters. Vehicle types come before the home office and keep
// their key even when a premise is linked; rent for a home office gives "arbeitszimmer", not
// "raumkosten". A contract of type "other" depends on whether it has a vehicle.
std::string contractExpectedEuerKey(const Contract& c, bool homeOffice) {
  return c.ContractType == "vehicle_leasing"      ? "kfz_leasing"
         : c.ContractType == "vehicle_insurance"  ? "kfz_steuer"
         : homeOffice                             ? "arbeitszimmer"
         : c.ContractType == "rent"               ? "raumkosten"
         : c.ContractType == "property_insurance" ? "nebenkosten"
         : c.VehicleID.value_or(0) > 0            ? "kfz"
                                                  : "sonstige";
}

double DeductibleShare(const std::string& method, bool homeOffice, bool activityCenter, double privateUsePct,
                       double totalSqm, double businessSqm) {
  // "full" is settled before areas and private use are looked at, so it needs neither; for a home
  // office it yields nothing.
  if (method == "full") return homeOffice ? 0 : 1;
  // Private use of exactly 10 percent still passes, anything above gives 0. The negated
  // comparisons also catch NaN, and the test of the total area prevents a division by zero.
  if (method == "flat_rate" || method == "day_flat_rate" || privateUsePct > 10 || (homeOffice && !activityCenter) ||
      !(totalSqm > 0) || !(businessSqm > 0))
    return 0;
  // 20 of 120 square metres give 0.1667. The cap keeps the share at 1 if the business area is
  // entered larger than the total.
  return std::min(1.0, money::RoundN(businessSqm / totalSqm, 4));
}

int64_t ContractExpenseAccount(db::Session& q, const Contract& c, const std::optional<PremiseShare>& p,
                               bool homeOffice) {
  return vertragAufwandskonto(q, c, p, homeOffice);
}
int64_t ContractExpenseAccount(const db::DB& q, const Contract& c, const std::optional<PremiseShare>& p,
                               bool homeOffice) {
  return vertragAufwandskonto(q, c, p, homeOffice);
}

// Without a start date there is nothing to count from and the list stays empty. The amounts are
// the full contract amounts; the deductible share of a premise is applied only when an instalment
// is booked.
std::vector<OpenContractDueDate> ContractOpenDueDates(const db::DB& db, const Contract& c, const std::string& cutoff,
                                                      const RateFn& rate) {
  std::vector<OpenContractDueDate> out;
  if (!c.StartDate) return out;
  std::string bis = cutoff.empty() ? heute() : cutoff;
  // The earlier of cut-off and contract end limits the series. ISO dates sort as text in calendar
  // order, so a plain string comparison is enough.
  if (c.EndDate && *c.EndDate < bis) bis = *c.EndDate;
  // Holds months as "YYYY-MM": one live booking with the contract's reference settles its whole
  // month, whatever its day or amount.
  std::set<std::string> gebucht;
  for (const auto& r : db.query(std::string("SELECT `booking_date` FROM `bookings` WHERE `reference` = ? AND ") +
                                    kLebendeRate,
                                {"VTR-" + std::to_string(c.ID)})) {
    std::string d = finance::normalizeDate(r.at(0));
    if (d.size() >= 7) gebucht.insert(d.substr(0, 7));
  }
  // Dates before the first fiscal year are left out, since BookContractInstalment refuses a date
  // that has no year. Without fiscal years the text stays empty and there is no lower bound.
  std::string erster;
  auto r = db.queryOpt("SELECT MIN(`start_date`) FROM `fiscal_years`");
  if (r && !r->at(0).isNull()) erster = finance::normalizeDate(r->at(0));
  if (erster.size() < 10) erster.clear();
  auto d = alsDatum(*c.StartDate), ende = alsDatum(bis);
  if (!d || !ende) return out;
  // An interval of 0 or less would never move past the start date, so it counts as monthly.
  int schritt = c.IntervalMonths > 0 ? int(c.IntervalMonths) : 1;
  // Every instalment is counted from the start and clamped to its month's
  // end: a series from 31 January falls on 28 February and 31 March.
  const std::string startText = isoDatum(*d);
  // The limit counts steps from the start, including months that are booked or too early, not
  // entries returned. It ends the loop for contracts with a distant cut-off: at a monthly interval
  // the last step lies 599 months after the start.
  for (int i = 0; i < 600; ++i) {
    std::string iso = finance::monatsTag(startText, schritt * i);
    // The end date itself still counts. An empty result means no date could be formed and also
    // ends the series.
    if (iso.empty() || iso > isoDatum(*ende)) break;
    if (!gebucht.count(iso.substr(0, 7)) && (erster.empty() || iso >= erster)) {
      // A missing rate function means a rate of 0 and so no VAT; 1000 net at 19 gives 190.
      OpenContractDueDate o{iso, monatLabel(iso), money::RoundN(c.AmountNet, 2), rate ? rate(iso) : 0, 0};
      if (o.Rate > 0) o.Vat = money::RoundN(o.Rate * o.Net / 100, 2);
      out.push_back(o);
    }
  }
  return out;
}

double bookPrivatAnteilTx(db::Tx& tx, int64_t betriebID, const std::string& date, const std::string& text,
                          const std::string& ref, int64_t paymentAccountID, double amount, bool refund, int64_t userID) {
  // Rounding comes first, so the smallest amount that passes is one cent; negative amounts are
  // dropped as well.
  amount = money::RoundN(amount, 2);
  if (amount <= 0.004) return 0;
  // If the payment came from a private account, debit and credit would both be private, so there
  // is nothing to post.
  auto r = tx.queryOpt("SELECT COALESCE(`report_key`, '') FROM `chart_of_accounts` WHERE `id` = ?", {paymentAccountID});
  const std::string zahlKey = r ? r->get<std::string>(0) : "";
  if (zahlKey == "private_withdrawal" || zahlKey == "private_deposit") return 0;
  const std::string key = refund ? "private_deposit" : "private_withdrawal";
  const int64_t privat = kontoMitSchluessel(tx, key);
  // Thrown rather than skipped, because the business part may already be posted on this
  // transaction and the payment account would then show only part of the payment.
  if (privat <= 0) throw Invalid("Kein Privatkonto (report_key " + key + ") für den privaten Anteil vorhanden.");
  finance::splitBookingInput in;
  in.Date = date;
  in.Description = text + " – privater Anteil";
  in.Net = amount;
  in.BetriebID = betriebID;
  in.Reference = ref;
  in.CreatedBy = userID;
  // A payment debits the private account and credits the payment account; a refund swaps the two
  // sides.
  in.DebitAccountID = refund ? paymentAccountID : privat;
  in.CreditAccountID = refund ? privat : paymentAccountID;
  finance::insertAssetSplitBookingTx(tx, in);
  return amount;
}

std::optional<VorhandeneRate> VorhandeneVertragsrate(db::Session& q, int64_t contractID, const std::string& date) {
  if (date.size() < 7) return std::nullopt;
  const std::string monat = date.substr(0, 7) + "-01";
  // The month is a half-open range: for 2025-12-10 it runs from 2025-12-01 to before 2026-01-01.
  // An empty result means the text was no date.
  const std::string naechster = finance::monatsTag(monat, 1);
  if (naechster.empty()) return std::nullopt;
  // A split instalment leaves two bookings under one reference, so the private part is excluded by
  // its debit account. The LEFT JOIN and COALESCE keep bookings whose account or key is missing,
  // which NOT IN would drop on NULL. Of several matches the lowest id is returned.
  auto r = q.queryOpt(std::string("SELECT b.`id`, COALESCE(b.`credit_account_id`, 0) FROM `bookings` b LEFT JOIN "
                                  "`chart_of_accounts` a ON a.`id` = b.`debit_account_id` WHERE b.`reference` = ? AND "
                                  "b.`booking_date` >= ? AND b.`booking_date` < ? AND COALESCE(a.`report_key`, '') NOT "
                                  "IN ('private_withdrawal', 'private_deposit') AND NOT EXISTS (SELECT 1 FROM "
                                  "`bank_import_transactions` t WHERE t.`booking_id` = b.`id`) AND "
                                  "COALESCE(b.`is_vat_booking`, 0) = 0 AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
                                  "COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0 ORDER BY "
                                  "b.`id` LIMIT 1"),
                      {"VTR-" + std::to_string(contractID), monat, naechster.substr(0, 8) + "01"});
  if (!r) return std::nullopt;
  return VorhandeneRate{r->get<int64_t>(0), r->get<int64_t>(1)};
}

BookContractInstalmentResult BookContractInstalmentTx(db::Tx& tx, const Contract& c, const std::string& date,
                                                      int64_t paymentAccountID, int64_t userID, double rate) {
  if (!alsDatum(date)) throw Invalid("Bitte ein gültiges Buchungsdatum angeben.");
  std::optional<PremiseShare> p;
  if (c.PremiseID.value_or(0) > 0) p = premiseShareOf(tx, *c.PremiseID);
  BookContractInstalmentResult res;
  res.Share = p ? p->Share : 1;
  // Only a premise can bring the share down to 0, as it is 1 without one; p can therefore be
  // dereferenced here.
  if (res.Share <= 0) {
    if (p->IstHomeOffice && !p->Mittelpunkt)
      throw Invalid("Tatsächliche Kosten eines häuslichen Arbeitszimmers sind nur absetzbar, wenn es den Mittelpunkt der "
                    "gesamten Betätigung bildet - sonst gilt die Tagespauschale.");
    throw Invalid("Für diesen Raum ist kein anteiliger Kostenabzug vorgesehen (Jahrespauschale oder keine betriebliche "
                  "Fläche hinterlegt).");
  }
  // Must come before the amounts are worked out: VAT, the input-VAT account and the private rest
  // all depend on this rate.
  if (istVersicherung(c.ContractType)) rate = 0;
  // With 1000 net, a share of 0.25 and 19 percent, Net is 250 and Vat 47.50. VAT is taken from the
  // rounded net amount, not from the full one.
  res.Net = money::RoundN(c.AmountNet * res.Share, 2);
  res.Vat = rate > 0 ? money::RoundN(res.Net * rate / 100, 2) : 0;
  if (res.Net <= 0.004) throw Invalid("Der zu buchende Betrag ist 0.");
  const int64_t aufwand = ContractExpenseAccount(tx, c, p, p && p->IstHomeOffice);
  const std::string text = c.Title + " " + monatLabel(date);
  // The share is named only in the business booking; the private one starts from the plain text
  // and adds a suffix of its own.
  std::string textAnteil = text;
  if (res.Share < 1) textAnteil += " (betrieblicher Anteil " + fmtde::Num(100 * res.Share, 1) + " %)";
  const std::string ref = "VTR-" + std::to_string(c.ID);
  // Without an input-VAT account the bank would be credited the net
  // amount only: refused, naming the rate.
  const int64_t vorsteuer = finance::vorsteuerkontoPflichtTx(tx, c.BetriebID, rate, res.Vat, date);
  finance::splitBookingInput in;
  in.Date = date;
  in.Description = textAnteil;
  in.DebitAccountID = aufwand;
  in.CreditAccountID = paymentAccountID;
  in.Net = res.Net;
  in.Vat = res.Vat;
  in.VatRate = rate;
  in.BetriebID = c.BetriebID;
  in.Reference = ref;
  in.CreatedBy = userID;
  in.InputVatAccountID = in.VatDebitAccountID = vorsteuer;
  in.VatCreditAccountID = paymentAccountID;
  res.BookingID = finance::insertAssetSplitBookingTx(tx, in);
  if (res.Share < 1) {
    // The rest is a difference, not a percentage of its own, so the parts add up to the payment to
    // the cent. For 100 net at 19 percent and a share of 0.3333: 119.00 - 33.33 - 6.33 = 79.34.
    const double privat = money::RoundN(money::RoundN((1 + rate / 100) * c.AmountNet, 2) - res.Net - res.Vat, 2);
    res.Private = bookPrivatAnteilTx(tx, c.BetriebID, date, text, ref, paymentAccountID, privat, false, userID);
  }
  return res;
}

BookContractInstalmentResult BookContractInstalment(const db::DB& db, int64_t contractID, const std::string& date,
                                                    int64_t paymentAccountID, int64_t userID, double rate) {
  // Checked before anything is loaded, because the month's range and label below are cut out of
  // this text.
  if (!alsDatum(date)) throw Invalid("Bitte ein gültiges Buchungsdatum angeben.");
  Contract c;
  try {
    c = ContractRepository(db).Get(contractID);
  } catch (const std::exception&) {
    throw NotFound("Vertrag nicht gefunden.");
  }
  auto tx = db.begin();
  // Holds the contract against a second booking of the same month until
  // this transaction ends (SQLite: the writer is already held).
  if (db.isMariaDB()) tx.query("SELECT `id` FROM `betrieb_contracts` WHERE `id` = ? FOR UPDATE", {contractID});
  std::pair<int64_t, bool> jahr;
  try {
    jahr = finance::fiscalYearForTx(tx, date);
  } catch (const db::NoRows&) {
    throw Invalid("Kein Geschäftsjahr für " + date + ".");
  }
  // The second value of the pair marks a closed year, which takes no more bookings.
  if (jahr.second) throw Invalid("Das Geschäftsjahr für " + date + " ist bereits abgeschlossen.");
  const std::string ref = "VTR-" + std::to_string(c.ID);
  const std::string monat = date.substr(0, 7);
  // Has to run after the lock, or two requests could both find the month free. Unlike
  // VorhandeneVertragsrate, it also counts a private part, so any live booking with this reference
  // blocks the month. Starting from the first, plusMonate cannot run over.
  if (tx.queryOpt(std::string("SELECT `id` FROM `bookings` WHERE `reference` = ? AND `booking_date` >= ? AND "
                              "`booking_date` < ? AND ") +
                      kLebendeRate,
                  {ref, monat + "-01", isoDatum(plusMonate(*alsDatum(monat + "-01"), 1))}))
    throw Invalid("Die Rate " + monatLabel(date) + " ist bereits gebucht.");
  auto res = BookContractInstalmentTx(tx, c, date, paymentAccountID, userID, rate);
  // Reached only when the business part and the private rest are both posted; an exception on the
  // way leaves without a commit.
  tx.commit();
  return res;
}

// Instalments are independent: a failed one is counted and the loop goes on, while those already
// committed stay booked. The call itself throws only for an unknown contract, a failure while
// listing, or when nothing is open; otherwise callers must look at Failed.
BookContractInstalmentDueResult BookContractInstalmentDue(const db::DB& db, int64_t contractID,
                                                          int64_t paymentAccountID, const std::string& cutoff,
                                                          const RateFn& rate, int64_t userID) {
  Contract c;
  try {
    c = ContractRepository(db).Get(contractID);
  } catch (const std::exception&) {
    throw NotFound("Vertrag nicht gefunden.");
  }
  auto offen = ContractOpenDueDates(db, c, cutoff, rate);
  if (offen.empty()) throw Error("Es sind keine offenen Raten vorhanden.");
  BookContractInstalmentDueResult res;
  for (const auto& o : offen) {
    try {
      auto r = BookContractInstalment(db, contractID, o.Date, paymentAccountID, userID, rate ? rate(o.Date) : 0);
      ++res.Done;
      // Adds up the deductible net amounts as booked, which are lower than the contract's amount
      // when a premise share applies.
      res.SumNet += r.Net;
    } catch (const std::exception& e) {
      // The increment returns the old value, so the text is stored for the first failure only;
      // later ones raise the count.
      if (res.Failed++ == 0) res.FirstError = o.Label + ": " + e.what();
    }
  }
  return res;
}

}  // namespace kh::betriebe
