// The amounts the Anlage EÜR asks for beside income and expenses:
// withdrawals of goods, services and vehicle use, private transfers,
// non-deductible amounts and the VAT transfers with the tax office.
#include <map>

#include "betriebe/stamm/euer_zeilen.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

namespace {
// Fills the parts of an EuerResult that are read from postings by the key of their accounts: own
// use, private transfers, non-deductible expenses and VAT payments. fillEuerOfficialExtras runs
// the four steps, which share nothing but the result, the business and the period. Three of them
// build their query on kKonten, which joins both accounts of a posting and ends in AND, so a
// condition must follow it directly; its placeholder is the business and comes first in the
// parameters. The VAT step reads past the end of the period, because a payment in early January
// may count for the year before.
constexpr const char* kKonten =
    "FROM `bookings` b LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
    "LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` WHERE b.`betrieb_id` = ? AND ";
}  // namespace

// The setting is read without a business filter, so it holds for the whole database. A missing row
// or a value other than "1" counts as no extension.
bool UStDauerfristverlaengerung(const db::DB& db) {
  auto row = db.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'vat_dauerfristverlaengerung'");
  return row && row->get<std::string>(0) == "1";
}

// Gives the day on which a VAT payment counts. Without the extension, a payment from 1 to 10
// January moves to 31 December of the year before: 2025-01-08 becomes 2024-12-31, while 2025-01-11
// stays. The date check has to come before the substr and stoi calls, which rely on the fixed
// yyyy-mm-dd layout.
std::string ustZahlungsDatumEuer(const std::string& datum, bool verlaengerung) {
  if (verlaengerung || !istDatum(datum)) return datum;
  if (datum.substr(5, 2) != "01" || datum.substr(8, 2) > "10") return datum;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-12-31", std::stoi(datum.substr(0, 4)) - 1);
  return buf;
}

// Widens the end far enough to catch payments that ustZahlungsDatumEuer moves back: a period
// ending 2024-12-31 is read up to 2025-01-11. The start needs no change, since dates are moved
// backwards and not forwards. Whoever uses this range must check the effective date against the
// real period again.
std::pair<std::string, std::string> zeitraumErweitern(const std::string& von, const std::string& bis) {
  return {von, plusTage(bis, 11)};
}

// The steps write to different fields of r, so their order does not matter. The own-use step
// replaces its field, while the others add to what r already holds; a second call on the same r
// would double those sums.
void Repository::fillEuerOfficialExtras(EuerResult& r, int64_t betrieb, const std::string& von,
                                        const std::string& bis) const {
  fillEuerUWA(r, betrieb, von, bis);
  fillEuerPrivateShare(r, betrieb, von, bis);
  fillEuerNonDeductible(r, betrieb, von, bis);
  fillEuerVatTransitory(r, betrieb, von, bis);
}

void Repository::fillEuerUWA(EuerResult& r, int64_t betrieb, const std::string& von, const std::string& bis) const {
  db::Rows rows;
  try {
    // The rows are read below by column position, and the last argument points at the date and id
    // columns in the same way, so a change to the select list must be carried through to both.
    rows = aufKontenLesen(
        DB,
        std::string("SELECT b.`id`, COALESCE(b.`parent_booking_id`, 0), b.`booking_date`, "
                    "COALESCE(b.`description`, ''), COALESCE(b.`reference`, ''), COALESCE(b.`net_amount`, b.`amount`), "
                    "b.`amount`, COALESCE(b.`is_vat_booking`, 0), COALESCE(da.`report_key`, ''), "
                    "COALESCE(ca.`report_key`, '') ") +
            kKonten + kGueltig +
            " AND (da.`report_key` = 'private_withdrawal' OR ca.`report_key` IN ('own_use', 'vat') OR "
            "(da.`report_key` IN ('own_use', 'vat') AND ca.`report_key` = 'private_withdrawal')) AND "
            "b.`booking_date` BETWEEN ? AND ?",
        {betrieb, von, bis}, kontenMitSchluessel(DB, "('private_withdrawal', 'own_use', 'vat')"), std::pair<size_t, size_t>{2, 0});
  } catch (const std::exception&) {
    rethrowWrapped("Unentgeltliche Wertabgaben konnten nicht ermittelt werden");
  }
  EuerUWA u;
  struct gezaehlt {
    bool kfz;
    long item;
  };
  // Main postings by id, with their kind and their place in u.Items (-1 for none), so that the VAT
  // postings can find their parent in the second pass.
  std::map<int64_t, gezaehlt> zeilen;
  for (const auto& row : rows) {
    // VAT postings wait for the second loop: a VAT row may come before its parent in the result,
    // and zeilen must be complete by then.
    if (ganz(row, 7) != 0) continue;
    const std::string dKey = txt(row, 8), cKey = txt(row, 9);
    double betrag;
    // A credit on the own-use account is a withdrawal; a debit against the private account takes
    // one back and counts negative. Other rows, such as a plain cash withdrawal, match the query
    // through the private account and are dropped here.
    if (cKey == "own_use")
      betrag = num(row, 5);
    else if (dKey == "own_use" && cKey == "private_withdrawal")
      betrag = -num(row, 5);
    else
      continue;
    // Rounded before adding, so the total agrees with the sum of the listed items.
    betrag = r2(betrag);
    const std::string ref = txt(row, 4);
    const bool kfz = startsWith(ref, "KFZ-") || startsWith(ref, "KFZA-");
    long item = -1;
    if (kfz) {
      u.VehicleNet += betrag;
      item = long(u.Items.size());
      u.Items.push_back({normalizeDate(row.at(2)), txt(row, 3), betrag, 0});
    } else {
      u.OtherNet += betrag;
    }
    zeilen[row.get<int64_t>(0)] = {kfz, item};
  }
  for (const auto& row : rows) {
    if (ganz(row, 7) == 0) continue;
    const int64_t parent = ganz(row, 1);
    bool kfz = false;
    long item = -1;
    // A VAT posting follows its parent into the vehicle or the other sum. If the parent was not
    // counted above, for example because it lies outside the period, its VAT is left out too. A
    // KFZA- posting without a parent adds to the vehicle VAT but to no item.
    auto it = zeilen.find(parent);
    if (parent != 0 && it != zeilen.end()) {
      kfz = it->second.kfz;
      item = it->second.item;
    } else if (parent == 0 && startsWith(txt(row, 4), "KFZA-")) {
      kfz = true;
    } else {
      continue;
    }
    double betrag = r2(num(row, 6));
    // VAT on the debit side reverses earlier output VAT: 19.00 credited and 19.00 debited later
    // add up to 0.
    if (txt(row, 8) == "vat") betrag = -betrag;
    if (kfz) {
      u.VehicleVAT += betrag;
      if (item >= 0) u.Items[size_t(item)].VAT = r2(u.Items[size_t(item)].VAT + betrag);
    } else {
      u.OtherVAT += betrag;
    }
  }
  u.VehicleNet = r2(u.VehicleNet);
  u.VehicleVAT = r2(u.VehicleVAT);
  u.OtherNet = r2(u.OtherNet);
  u.OtherVAT = r2(u.OtherVAT);
  r.UWA = std::move(u);
}

void Repository::fillEuerPrivateShare(EuerResult& r, int64_t betrieb, const std::string& von,
                                      const std::string& bis) const {
  db::Rows rows;
  try {
    rows = aufKontenLesen(
        DB,
        std::string("SELECT b.`booking_date`, COALESCE(b.`description`, ''), CASE WHEN b.`source_type` IN "
                    "('invoice_payment', 'self_billing_payment', 'incoming_invoice_payment', "
                    "'invoice_payment_reverse') THEN b.`amount` ELSE COALESCE(b.`net_amount`, b.`amount`) END, "
                    "COALESCE(da.`report_key`, ''), COALESCE(ca.`report_key`, ''), b.`id` ") +
            kKonten + kGueltig +
            " AND (da.`report_key` IN ('private_withdrawal', 'private_deposit') OR ca.`report_key` IN "
            "('private_withdrawal', 'private_deposit')) AND b.`booking_date` BETWEEN ? AND ?",
        {betrieb, von, bis}, kontenMitSchluessel(DB, "('private_withdrawal', 'private_deposit')"), std::pair<size_t, size_t>{0, 5});
  } catch (const std::exception&) {
    rethrowWrapped("Privatentnahmen und -einlagen konnten nicht ermittelt werden");
  }
  double entnahme = 0, einlage = 0;
  std::vector<EuerPrivateItem> items;
  for (const auto& row : rows) {
    // Payment postings enter with their full amount, as chosen by the CASE in the query; the
    // others use the net amount where there is one.
    const double betrag = r2(num(row, 2));
    // Withdrawal is tested on both sides first, so a posting between a withdrawal and a deposit
    // account counts once, as a withdrawal.
    const bool entnahmeSeite = txt(row, 3) == "private_withdrawal" || txt(row, 4) == "private_withdrawal";
    if (entnahmeSeite) entnahme += betrag;
    else einlage += betrag;
    items.push_back({entnahmeSeite ? "withdrawal" : "deposit", normalizeDate(row.at(0)), txt(row, 1), betrag});
  }
  r.PrivateWithdrawal = r2(r.PrivateWithdrawal + entnahme);
  r.PrivateDeposit = r2(r.PrivateDeposit + einlage);
  for (auto& i : items) r.PrivateItems.push_back(std::move(i));
}

void Repository::fillEuerNonDeductible(EuerResult& r, int64_t betrieb, const std::string& von,
                                       const std::string& bis) const {
  const std::string liste = betriebe::euerNichtAbziehbarListe();
  db::Rows rows;
  try {
    // The accounts of the non-deductible lines first, passed as values:
    // behind a subquery MariaDB cannot tell how few postings they have and
    // read all the business's postings of the period.
    db::Params p{betrieb, von, bis};
    // The same mapping table is used in both queries. A key set there for an account wins over the
    // account's own report_key; if it is empty, the report_key decides.
    const std::string zuordnung = betriebe::euerZuordnungTabelle(DB, von, bis);
    for (const auto& k : DB.query("SELECT k.`id` FROM `chart_of_accounts` k LEFT JOIN " + zuordnung + " ke ON "
                                  "ke.`betrieb_id` = ? AND ke.`chart_account_id` = k.`id` WHERE (CASE WHEN "
                                  "COALESCE(ke.`euer_key`, '') <> '' THEN ke.`euer_key` ELSE COALESCE(k.`report_key`, "
                                  "'') END) IN " +
                                      liste,
                                  {betrieb}))
      p.push_back(k.get<int64_t>(0));
    // The first three parameters are business, start and end; the account ids follow, in the order
    // of the placeholders in the query. Without any account the query is skipped, as an empty IN
    // list is not valid SQL, and nothing is added.
    const std::string konten = db::platzhalter(p.size() - 3);
    if (!konten.empty())
      rows = DB.query(
          std::string("SELECT da.`account_number`, da.`name`, SUM(COALESCE(b.`net_amount`, b.`amount`)), COUNT(*) "
                      "FROM `bookings` b JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` "
                      "LEFT JOIN ") + zuordnung +
              " ea ON ea.`betrieb_id` = b.`betrieb_id` AND ea.`chart_account_id` = da.`id` WHERE b.`betrieb_id` = ? "
              "AND " +
              kGueltig +
              " AND COALESCE(b.`is_vat_booking`, 0) = 0 AND (CASE WHEN COALESCE(ea.`euer_key`, '') <> '' THEN "
              "ea.`euer_key` ELSE COALESCE(da.`report_key`, '') END) IN " +
              liste + " AND b.`booking_date` BETWEEN ? AND ? AND b.`debit_account_id` IN (" + konten +
              ") GROUP BY da.`id`, da.`account_number`, da.`name` ORDER BY da.`account_number`",
          p);
  } catch (const std::exception&) {
    rethrowWrapped("Nicht abziehbare Betriebsausgaben konnten nicht ermittelt werden");
  }
  for (const auto& row : rows) {
    const double summe = r2(num(row, 2));
    r.NonDeductible += summe;
    r.NonDeductibleItems.push_back({trim(txt(row, 0) + " " + txt(row, 1)), summe, ganz(row, 3)});
  }
  r.NonDeductible = r2(r.NonDeductible);
}

void Repository::fillEuerVatTransitory(EuerResult& r, int64_t betrieb, const std::string& von,
                                       const std::string& bis) const {
  bool verlaengerung = false;
  try {
    verlaengerung = UStDauerfristverlaengerung(DB);
  } catch (const std::exception&) {
    rethrowWrapped("Einstellung zur Dauerfristverlängerung konnte nicht gelesen werden");
  }
  // Both branches below compare with von and bis again, since this query also returns postings
  // from the days after the period.
  const auto [wVon, wBis] = zeitraumErweitern(von, bis);
  db::Rows rows;
  try {
    rows = aufKontenLesen(DB,
                          std::string("SELECT COALESCE(b.`net_amount`, b.`amount`), COALESCE(da.`report_key`, ''), "
                                      "COALESCE(ca.`report_key`, ''), b.`booking_date`, b.`id` ") +
                              kKonten + kGueltig +
                              " AND (da.`report_key` IN ('vat_payment', 'vat_prepayment') OR ca.`report_key` IN "
                              "('vat_payment', 'vat_prepayment')) AND b.`booking_date` BETWEEN ? AND ?",
                          {betrieb, wVon, wBis}, kontenMitSchluessel(DB, "('vat_payment', 'vat_prepayment')"), std::pair<size_t, size_t>{3, 4});
  } catch (const std::exception&) {
    rethrowWrapped("Umsatzsteuerzahlungen konnten nicht ermittelt werden");
  }
  auto istZahlung = [](const std::string& k) { return k == "vat_payment" || k == "vat_prepayment"; };
  for (const auto& row : rows) {
    const double betrag = r2(num(row, 0));
    const std::string datum = normalizeDate(row.at(3));
    if (istZahlung(txt(row, 1))) {
      const std::string wirksam = ustZahlungsDatumEuer(datum, verlaengerung);
      // For the year 2024, a payment of 2025-01-08 counts as 2024-12-31 and is kept, while one of
      // 2024-01-08 counts as 2023-12-31 and is dropped. Comparing the texts works because the
      // dates are in yyyy-mm-dd form.
      if (wirksam < von || wirksam > bis) continue;
      r.VatRemitted = r2(r.VatRemitted + betrag);
      // This is a part of VatRemitted, not an amount on top of it: 500 paid on 2025-01-08 adds 500
      // to both fields for 2024.
      if (wirksam != datum) r.VatRemittedVorjahr = r2(r.VatRemittedVorjahr + betrag);
    } else if (istZahlung(txt(row, 2))) {
      if (datum >= von && datum <= bis) r.VatRefunded += betrag;
    }
  }
  r.VatRemitted = r2(r.VatRemitted);
  r.VatRefunded = r2(r.VatRefunded);
}

}  // namespace kh::vat
