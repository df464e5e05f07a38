/*
 * Loads asset rows, checks and numbers new assets, and stores them together with their acquisition
 * posting. Reading goes through one shared SELECT and one row scanner. Creating validates the
 * input first, then works in one repeatable transaction: duplicate check, choice of the contra
 * account or of the posting a linked invoice already has, the assets row, its first valuation, and
 * the ledger booking with its receipt. The booking id is written back to the asset before the
 * commit. Helpers that write take the caller's transaction and leave the commit to it.
 */
#include "finance/anlagen/anlagen.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "afa/afa.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/anlagen/anlagen_intern.h"
#include "finance/belege.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "money/money.h"
#include "schema/spalten.h"
#include "settings/settings.h"
#include "uploadpath/uploadpath.h"

namespace kh::finance {

using ledgerdetail::idOrNull;
using ledgerdetail::textOrNull;

namespace anlagendetail {

// scanAsset reads these columns by position, so a new column belongs at the end or both places
// must change. The LEFT JOINs keep assets that have no account, business or linked invoice.
const char* const kAssetSelect =
    "SELECT a.`id`, a.`inventory_number`, a.`name`, a.`description`, a.`acquisition_date`, a.`acquisition_cost`, "
    "a.`useful_life_years`, a.`depreciation_method`, a.`residual_value`, a.`current_book_value`, a.`location`, "
    "a.`cost_center_id`, a.`account_id`, c.`account_number`, c.`name`, a.`expense_account_id`, a.`status`, "
    "a.`disposed_date`, a.`disposed_value`, a.`acquisition_booking_id`, a.`report_key`, a.`supplier`, "
    "a.`supplier_contact_id`, a.`betrieb_id`, b.`name`, a.`invoice_path`, a.`invoice_name`, "
    "a.`linked_incoming_invoice_id`, ii.`invoice_number`, ii.`vendor_name` FROM `assets` a "
    "LEFT JOIN `chart_of_accounts` c ON c.`id` = a.`account_id` LEFT JOIN `betriebe` b ON b.`id` = a.`betrieb_id` "
    "LEFT JOIN `incoming_invoices` ii ON ii.`id` = a.`linked_incoming_invoice_id`";

// Expects a row of kAssetSelect. Columns read with opt may be NULL and stay empty in the Asset,
// the others are expected to hold a value.
Asset scanAsset(const db::Row& r) {
  Asset a;
  a.ID = r.get<int64_t>(0);
  a.InventoryNumber = r.get<std::string>(1);
  a.Name = r.get<std::string>(2);
  a.Description = r.opt<std::string>(3);
  a.AcquisitionDate = normalizeDate(r.at(4));
  a.AcquisitionCost = r.get<double>(5);
  a.UsefulLifeYears = int(r.get<int64_t>(6));
  a.DepreciationMethod = r.get<std::string>(7);
  a.ResidualValue = r.get<double>(8);
  a.CurrentBookValue = r.get<double>(9);
  a.Location = r.opt<std::string>(10);
  a.CostCenterID = r.opt<int64_t>(11);
  a.AccountID = r.opt<int64_t>(12);
  a.AccountNumber = r.opt<std::string>(13);
  a.AccountName = r.opt<std::string>(14);
  a.ExpenseAccountID = r.opt<int64_t>(15);
  a.Status = r.get<std::string>(16);
  // DisposedDate is set when a date is really there. Other code takes its mere presence as
  // "disposed", so an empty text must not end up in it.
  if (std::string d = normalizeDate(r.at(17)); !d.empty()) a.DisposedDate = d;
  a.DisposedValue = r.opt<double>(18);
  a.AcquisitionBookingID = r.opt<int64_t>(19);
  a.ReportKey = r.opt<std::string>(20);
  a.Supplier = r.opt<std::string>(21);
  a.SupplierContactID = r.opt<int64_t>(22);
  a.BetriebID = r.opt<int64_t>(23);
  a.BetriebName = r.opt<std::string>(24);
  a.InvoicePath = r.opt<std::string>(25);
  a.InvoiceName = r.opt<std::string>(26);
  a.LinkedIncomingInvoiceID = r.opt<int64_t>(27);
  a.LinkedInvoiceNumber = r.opt<std::string>(28);
  a.LinkedInvoiceVendor = r.opt<std::string>(29);
  return a;
}

// Three cases: no selection at all allows everything, an empty list allows nothing, and a list of
// 3 and 7 gives "column IN (3,7)". The empty list needs its own branch because "IN ()" is not
// valid SQL in MariaDB. The column goes into the text as it is and has to be a literal from the
// code.
std::string betriebBedingung(const char* column, const Betriebsauswahl& erlaubt) {
  if (!erlaubt) return "1=1";
  if (erlaubt->empty()) return "1=0";
  std::string s = std::string(column) + " IN (";
  for (size_t i = 0; i < erlaubt->size(); ++i) s += (i ? "," : "") + std::to_string((*erlaubt)[i]);
  return s + ")";
}

// The row lock clause exists for MariaDB; other dialects get an empty suffix. The result is
// appended to the end of a SELECT and has effect as long as the surrounding transaction is open.
std::string sperre(db::Session& q) { return q.dialect() == db::kMariaDB ? " FOR UPDATE" : ""; }

// Adds one entry to the asset's value history and leaves the asset row itself alone;
// current_book_value has to be updated by the caller.
void wertansatzTx(db::Tx& tx, int64_t assetID, const std::string& datum, double wert, const char* methode,
                  const std::string& notiz, int64_t userID) {
  tx.exec("INSERT INTO `asset_valuations` (`asset_id`, `valuation_date`, `value`, `method`, `note`, `created_by`) "
          "VALUES (?,?,?,?,?,?)",
          {assetID, datum, money::Round2(wert), methode, textOrNull(notiz), idOrNull(userID)});
}

}  // namespace anlagendetail

using namespace anlagendetail;

// --- small texts ---------------------------------------------------------------------

std::string formatMoneyDE(double v) {
  // Rounds first, then works on the printed text: -1234567.891 becomes "1234567.89" with the sign
  // set aside, and then "-1.234.567,89".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", money::Round2(v));
  std::string s = buf;
  std::string sign;
  if (!s.empty() && s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  auto dot = s.find('.');
  std::string ganz = s.substr(0, dot), dez = s.substr(dot + 1);
  std::string g;
  for (size_t i = 0; i < ganz.size(); ++i) {
    // A point is set where the digits still to come are a multiple of three. For 1234567 that is
    // before the 2 (six left) and before the 5 (three left).
    if (i > 0 && (ganz.size() - i) % 3 == 0) g += '.';
    g += ganz[i];
  }
  // An amount that rounds to zero loses its sign, so -0.001 is shown as "0,00".
  if (g == "0" && dez == "00") sign.clear();
  return sign + g + "," + dez;
}

// Accepts digits alone; a sign, a space or a letter throws Invalid. Empty text counts as 0, so
// callers who must tell the two apart have to test for it first.
int64_t parseIntSafe(const std::string& s) {
  if (s.empty()) return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') throw Invalid("keine Zahl");
    // Tested before the multiplication: up to this limit v * 10 + 9 still fits into int64_t. The
    // limit is slightly stricter than needed and refuses a few values right below INT64_MAX.
    if (v > (INT64_MAX - 9) / 10) throw Invalid("keine Zahl");
    v = v * 10 + (c - '0');
  }
  return v;
}

// --- input check ---------------------------------------------------------------------

void validateAsset(const AssetInput& in) {
  // each required field named, as the form labels it
  if (trim(in.InventoryNumber).empty())
    throw schema::SpaltenFehler("assets", "inventory_number", "„Inventarnummer“: bitte angeben.");
  if (trim(in.Name).empty()) throw schema::SpaltenFehler("assets", "name", "„Bezeichnung“: bitte angeben.");
  if (in.AcquisitionDate.empty())
    throw schema::SpaltenFehler("assets", "acquisition_date", "„Anschaffungsdatum“: bitte angeben.");
  // NaN is not less than 0 and would pass the first comparison, which is why isfinite is tested as
  // well. A cost of exactly 0 is allowed.
  if (in.AcquisitionCost < 0 || !std::isfinite(in.AcquisitionCost))
    throw schema::SpaltenFehler("assets", "acquisition_cost",
                                "„Anschaffungskosten (netto)“: bitte einen Betrag von 0 oder mehr angeben.");
  if (in.BetriebID <= 0)
    throw Invalid("bitte einen Betrieb auswählen - die Abschreibung dieser Anlage wird der EÜR dieses Betriebs zugeordnet");
  // From here on the method decides which other fields are required, so its name is checked before
  // the rules that depend on it.
  const std::string& m = in.DepreciationMethod;
  if (!afa::Gueltig(m) || m.empty()) throw Invalid("unbekanntes Abschreibungsverfahren \"" + m + "\"");
  // The small surplus over 800 lets a value through that is 800.00 apart from floating point
  // noise, while 800.01 is refused.
  if (m == "gwg" && in.AcquisitionCost > 800.004)
    throw Invalid("Sofortabschreibung als GWG nur bis " + formatMoneyDE(800) +
                  " € netto (§ 6 Abs. 2 EStG) - bitte linear oder als Sammelposten abschreiben");
  if (m == "linear" && in.UsefulLifeYears <= 0) throw Invalid("bitte die Nutzungsdauer in Jahren angeben (AfA-Tabelle)");
  // The dates are compared as text, which gives calendar order for the ten-character
  // year-month-day form. The length test keeps a shortened date from slipping through the
  // comparison.
  if (m == "e_sonder" && !(in.AcquisitionDate.size() == 10 && in.AcquisitionDate >= "2025-07-01" &&
                           in.AcquisitionDate <= "2027-12-31"))
    throw Invalid("die AfA für Elektrofahrzeuge nach § 7 Abs. 2a EStG gilt nur bei Anschaffung vom 01.07.2025 bis "
                  "31.12.2027");
  if (m == "degressive") {
    if (in.UsefulLifeYears <= 0)
      throw Invalid("bitte die Nutzungsdauer in Jahren angeben - der degressive Satz hängt von ihr ab (höchstens das 2- "
                    "bis 3-Fache des linearen Satzes)");
    // The acquisition date alone decides whether a degressive rate exists; outside the periods
    // named in the message there is none.
    if (!afa::DegressivSatz(in.AcquisitionDate))
      throw Invalid("degressive AfA ist nur bei Anschaffung 01/2020–12/2022 (25 %), 04/2024–12/2024 (20 %) oder "
                    "07/2025–12/2027 (30 %) zulässig (§ 7 Abs. 2 EStG)");
  }
}

// Fixes the years that are stored. A pool asset entered with 8 years is stored with 5 and a gwg
// asset with 1, whatever the form said. For e_sonder a missing value becomes 6, for the remaining
// methods 1, so the stored life comes out positive.
int normalisierteNutzungsdauer(const std::string& methode, int jahre) {
  if (methode == "gwg") return 1;
  if (methode == "pool") return 5;
  if (methode == "e_sonder") return jahre <= 0 ? 6 : jahre;
  return jahre <= 0 ? 1 : jahre;
}

// --- reading -------------------------------------------------------------------------

std::vector<Asset> AssetRepository::List(const Betriebsauswahl& erlaubt) const {
  db::Rows rows;
  try {
    // The filter is part of the query, so assets of other businesses are never loaded. Within a
    // status the newest acquisitions come first.
    rows = DB.query(std::string(kAssetSelect) + " WHERE " + betriebBedingung("a.`betrieb_id`", erlaubt) +
                    " ORDER BY a.`status` ASC, a.`acquisition_date` DESC, a.`inventory_number` ASC");
  } catch (const std::exception& e) {
    throw Error(std::string("Anlagen konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<Asset> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scanAsset(r));
  return out;
}

// Reads without a lock and without a filter by business; a caller that works for a limited
// selection has to check BetriebID itself.
Asset AssetRepository::Get(int64_t id) const {
  return scanAsset(DB.queryRow(std::string(kAssetSelect) + " WHERE a.`id` = ?", {id}));
}

// For changes to an asset: the data is read after the lock is held, so it cannot be outdated by
// another writer on MariaDB. The lock belongs to tx, so the asset has to be changed in that same
// transaction.
Asset AssetRepository::GetTx(db::Tx& tx, int64_t id) const {
  // The row lock comes first (MariaDB cannot lock the outer side of a join).
  tx.queryRow("SELECT `id` FROM `assets` WHERE `id` = ?" + sperre(tx), {id});
  return scanAsset(tx.queryRow(std::string(kAssetSelect) + " WHERE a.`id` = ?", {id}));
}

// Proposes the next number and reserves nothing. Two callers can get the same one, and the
// duplicate check in Create decides which of them may keep it.
std::string AssetRepository::NextInventoryNumber(const std::string& anschaffung) const {
  // An asset bought on 1 October 2026 is numbered in 2026, also when it is
  // entered in January.
  std::string year = anschaffung.size() >= 10 && anschaffung[4] == '-' && anschaffung.find_first_not_of("0123456789") == 4
                         ? anschaffung.substr(0, 4)
                         : std::to_string(uhr::lokal(uhr::jetzt()).tm_year + 1900);
  // A setting that cannot be read is logged and treated as absent, so the proposal goes on with
  // the defaults.
  auto setting = [&](const char* key) -> std::optional<std::string> {
    try {
      auto r = DB.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {key});
      if (r && !r->at(0).isNull()) return r->get<std::string>(0);
    } catch (const std::exception& e) {
      log::line(log::Stufe::Warnung, std::string("Einstellung ") + key + " nicht lesbar: " + e.what());
    }
    return std::nullopt;
  };
  std::string prefix = trim(setting("asset_number_prefix").value_or(""));
  if (prefix.empty()) prefix = "INV-";
  int width = 4;
  if (auto d = setting("asset_number_digits")) {
    try {
      int64_t v = parseIntSafe(trim(*d));
      // Widths outside 1 to 10 fall back to 4. The width is a minimum: with 4 digits, 7 becomes
      // "0007" and 12345 stays whole.
      width = (v >= 1 && v <= 10) ? int(v) : 4;
    } catch (const Invalid&) {
      width = 4;  // not a number: the default width
    }
  }
  int64_t next = 1;
  if (auto n = setting("asset_number_next")) {
    try {
      // The setting is a lower bound for the series, not a counter, and is not written back here.
      // 0 and an empty text are raised to 1.
      next = std::max<int64_t>(1, parseIntSafe(trim(*n)));
    } catch (const Invalid&) {
      next = 1;  // not a number: the default start
    }
  }
  // The year is part of the stem, so the series starts over with each year, though never below the
  // configured start.
  std::string stem = prefix + year + "-";
  int64_t highest = 0;
  try {
    for (const auto& r : DB.query("SELECT `inventory_number` FROM `assets` WHERE `inventory_number` LIKE ?", {stem + "%"})) {
      std::string v = r.get<std::string>(0);
      // LIKE treats "_" and "%" in the prefix as wildcards and may ignore case, so the rows are
      // compared again with the exact stem.
      if (v.compare(0, stem.size(), stem) != 0) continue;
      try {
        highest = std::max(highest, parseIntSafe(v.substr(stem.size())));
      } catch (const Invalid&) {
        continue;  // a number with letters in its rest is no step of the series
      }
    }
  } catch (const std::exception& e) {
    log::line(log::Stufe::Warnung, std::string("Inventarnummern nicht lesbar: ") + e.what());
  }
  // With 42 as the highest number and a start of 100 the result is 100; with 120 as the highest it
  // is 121. Gaps in the series are not filled.
  int64_t n = std::max(highest + 1, next);
  std::string digits = std::to_string(n);
  if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
  return stem + digits;
}

// --- creating ------------------------------------------------------------------------

namespace {

// "0420 Technische Anlagen" of an account, "#id" when it is gone.
std::string kontoText(db::Session& q, int64_t konto) {
  // NULL columns are read as empty text, and trim takes away the space left over when number or
  // name is missing.
  auto r = q.queryOpt("SELECT COALESCE(`account_number`, ''), COALESCE(`name`, '') FROM `chart_of_accounts` WHERE "
                      "`id` = ?",
                      {konto});
  return r ? trim(r->get<std::string>(0) + " " + r->get<std::string>(1)) : "#" + std::to_string(konto);
}

// Where the acquisition of a new asset goes: a posting against `haben`, or
// the posting an incoming invoice already made (`rechnungsBuchung`).
struct Anschaffungsweg {
  // At most one of the two ids is set on return: a contra account to post against, or a posting
  // that already exists. Both stay 0 when no posting is wanted.
  int64_t haben = 0;
  int64_t rechnungsBuchung = 0;
  std::string rechnung;  // the linked invoice's number as shown
};

// The contra account the form names. A linked incoming invoice decides
// first, under its row lock: booked, its own posting of the asset account
// is the acquisition and nothing is posted a second time; not booked yet,
// the acquisition goes against the payable its booking will carry (and
// that booking takes it over, AnschaffungenDerRechnungUebernehmenTx).
// Otherwise the chosen money account, or the business's bank for
// "Standard-Bank".
Anschaffungsweg anschaffungswegTx(db::Tx& tx, const AssetInput& in) {
  Anschaffungsweg w;
  if (in.LinkedIncomingInvoiceID > 0) {
    auto r = tx.queryOpt("SELECT COALESCE(`status`, ''), COALESCE(`betrieb_id`, 0), COALESCE(`contact_id`, 0), "
                         "COALESCE(`invoice_number`, '') FROM `incoming_invoices` WHERE "
                         "`id` = ?" + sperre(tx),
                         {in.LinkedIncomingInvoiceID});
    if (!r) throw NotFound("„Rechnung des Lieferanten übernehmen“: die Eingangsrechnung gibt es nicht mehr.");
    const std::string status = r->get<std::string>(0);
    std::string nummer = trim(r->get<std::string>(3));
    if (nummer.empty()) nummer = "#" + std::to_string(in.LinkedIncomingInvoiceID);
    w.rechnung = nummer;
    // An invoice without a business reads as 0 and is refused here too, because validateAsset has
    // already required a BetriebID above 0.
    if (r->get<int64_t>(1) != in.BetriebID)
      throw Invalid("„Rechnung des Lieferanten übernehmen“: die Eingangsrechnung " + nummer +
                    " gehört zu einem anderen Betrieb als die Anlage.");
    if (status == "cancelled")
      throw Invalid("„Rechnung des Lieferanten übernehmen“: die Eingangsrechnung " + nummer +
                    " ist storniert – bitte eine andere wählen.");
    if (status == "booked" || status == "paid") {
      // Cancelled postings and reversals do not count as the acquisition. If the invoice has
      // several postings on the asset account, the largest amount is taken, and among equal ones
      // the lowest id.
      auto b = tx.queryOpt("SELECT `id` FROM `bookings` WHERE `source_id` = ? AND `source_type` IN "
                           "('incoming_invoice', 'incoming_invoice_expense') AND `debit_account_id` = ? AND "
                           "COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 AND "
                           "`cancel_booking_id` IS NULL ORDER BY `amount` DESC, `id` LIMIT 1",
                           {in.LinkedIncomingInvoiceID, in.AccountID});
      if (!b)
        throw Invalid("„Anschaffung buchen“: die Eingangsrechnung " + nummer +
                      " ist bereits gebucht, aber nicht auf dem Anlagekonto " + kontoText(tx, in.AccountID) +
                      " – eine zweite Buchung erfasste die Anschaffung doppelt. Bitte „Nur erfassen“ wählen oder die "
                      "Buchung der Rechnung berichtigen.");
      // haben stays 0 on this path; Create looks at rechnungsBuchung first and then needs no
      // contra account.
      w.rechnungsBuchung = b->get<int64_t>(0);
      return w;
    }
    w.haben = VerbindlichkeitskontoFuer(tx, r->get<int64_t>(2), in.BetriebID);
    // Without a payable the invoice is booked against the money account.
    if (w.haben < 1) w.haben = BankSachkontoDesBetriebs(tx, in.BetriebID);
    if (w.haben < 1)
      throw Invalid("„Anschaffung buchen“: der Betrieb hat weder ein Verbindlichkeitenkonto noch ein Bankkonto für "
                    "die Eingangsrechnung " + nummer + ".");
    return w;
  }
  // A value of 0 or less in CreditAccountID stands for the business's default bank.
  w.haben = in.CreditAccountID > 0 ? in.CreditAccountID : BankSachkontoDesBetriebs(tx, in.BetriebID);
  if (w.haben < 1)
    throw Invalid("„Bezahlt über“: der Betrieb hat kein Standard-Bankkonto – bitte das Geldkonto wählen, über das die "
                  "Anschaffung bezahlt wurde.");
  return w;
}

// The acquisition booking with the invoice as receipt, on the creating
// transaction. 0 when there is nothing to post (no cost, no account, no
// fiscal year for the date).
int64_t bookAcquisitionTx(db::Tx& tx, const AssetRepository& repo, int64_t assetID, int64_t userID,
                          const AssetInput& in, int64_t credit) {
  if (!(in.AcquisitionCost > 0) || in.AccountID <= 0) return 0;
  try {
    // Called for its exception alone: a date without a fiscal year ends in NoRows, and the asset
    // is then stored without a posting. The test has to come before the booking, which would
    // otherwise already be started.
    fiscalYearForTx(tx, in.AcquisitionDate);
  } catch (const db::NoRows&) {
    return 0;  // no fiscal year for the date: the asset stays unbooked
  }
  BookingRepository ledger(repo.DB);
  ExactBookingInput b;
  b.BookingDate = in.AcquisitionDate;
  b.ValueDate = in.AcquisitionDate;
  b.Description = "Anschaffung Inventar: " + trim(in.Name);
  b.DebitAccountID = in.AccountID;
  b.CreditAccountID = credit;
  // All three amounts get the net cost; no tax is split off in this posting.
  b.Amount = b.GrossAmount = b.NetAmount = money::Round2(in.AcquisitionCost);
  b.SourceType = "asset_acquisition";
  b.SourceID = assetID;
  b.CreatedBy = userID;
  b.BetriebID = in.BetriebID;
  int64_t bookingID = ledger.CreateExactBookingTx(tx, b);

  std::string pfad = trim(in.InvoicePath);
  if (!pfad.empty()) {
    std::string nummer = ReceiptRepository::generateReceiptNumberTx(tx);
    std::string name = trim(in.InvoiceName);
    if (name.empty()) {
      // Without a stored name the last part of the path is used. Both kinds of slash are searched,
      // so "a/b\\c.pdf" gives "c.pdf".
      auto slash = pfad.find_last_of("/\\");
      name = slash == std::string::npos ? pfad : pfad.substr(slash + 1);
    }
    // Size, hash and type from the stored file's content; a vanished file
    // still gives its receipt row, without size and hash.
    std::string inhalt;
    bool gelesen = false;
    std::ifstream f(uploadpath::Resolve(repo.UploadsDir, pfad), std::ios::binary);
    if (f) {
      inhalt.assign(std::istreambuf_iterator<char>(f), {});
      // The flag and not the size says whether the file could be read, so an empty file still gets
      // its hash.
      gelesen = !f.bad();
    }
    std::string typ = "application/octet-stream";
    if (gelesen)
      if (auto t = BelegInhaltstyp(std::string_view(inhalt).substr(0, 512))) typ = *t;
    tx.exec("INSERT INTO `receipts` (`booking_id`, `receipt_number`, `file_name`, `file_path`, `file_type`, "
            "`file_size`, `file_hash`, `description`, `uploaded_by`) VALUES (?,?,?,?,?,?,?,?,?)",
            {bookingID, nummer, name, pfad, typ, gelesen ? int64_t(inhalt.size()) : int64_t(0),
             gelesen ? db::Value(sha256Hex(inhalt)) : db::Value(), "Anschaffungsrechnung " + trim(in.Name),
             idOrNull(userID)});
    // The path is kept on the booking as well as in the receipt row, so a change to one has to
    // reach the other.
    tx.exec("UPDATE `bookings` SET `document_path` = ? WHERE `id` = ?", {pfad, bookingID});
  }
  return bookingID;
}

}  // namespace

// The leading space lets the text be appended to another sentence. A filled Rechnung means that
// the invoice's own posting was taken over; otherwise a new one was made and its amount is shown.
std::string CreateResult::Hinweis() const {
  if (!Booked) return "";
  if (!Rechnung.empty())
    return " Die Anschaffung steht in der Buchung der Eingangsrechnung " + Rechnung + " (" + Soll + " an " + Haben +
           "), sie wird nicht ein zweites Mal gebucht.";
  return " Anschaffung gebucht. " + Soll + " an " + Haben + ", " + formatMoneyDE(Betrag) + " €.";
}

CreateResult AssetRepository::Create(int64_t userID, const AssetInput& in) const {
  validateAsset(in);
  // A posting asked for is made or the asset is refused: never stored
  // unbooked for want of its account.
  if (in.BookAcquisition && in.AcquisitionCost > 0 && in.AccountID <= 0)
    throw Invalid("„Anlagekonto“: Für „Anschaffung buchen“ bitte ein Anlagekonto wählen.");
  // Worked out after validation, which still has to see the years as entered: a linear asset with
  // 0 years must be refused there, not quietly turned into 1.
  const int jahre = normalisierteNutzungsdauer(in.DepreciationMethod, in.UsefulLifeYears);
  std::string reportKey = trim(in.ReportKey).empty() ? "fixed_equipment" : in.ReportKey;
  // The whole block may run again after a transient error. Everything it changes is therefore
  // created inside it, and the input is just read.
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    // Looked up beforehand so that a duplicate gives a clear Conflict instead of a general
    // database error from the insert.
    if (tx.queryOpt("SELECT 1 FROM `assets` WHERE `inventory_number` = ?", {in.InventoryNumber}))
      throw Conflict("die Inventarnummer ist bereits vergeben");
    const bool buchen = in.BookAcquisition && in.AccountID > 0 && in.AcquisitionCost > 0;
    // Settled before the insert, so an unsuitable invoice or a missing bank account refuses the
    // asset first. The lock on the invoice row stays until the end of the transaction, so on
    // MariaDB the invoice cannot be booked in between.
    const Anschaffungsweg weg = buchen ? anschaffungswegTx(tx, in) : Anschaffungsweg{};
    int64_t id = 0;
    try {
      // The book value starts at the acquisition cost, and jahre takes the place of the years
      // entered. The order of the values must follow the column list, in which the status is a
      // fixed text between the placeholders.
      id = tx.exec("INSERT INTO `assets` (`inventory_number`, `name`, `description`, `acquisition_date`, "
                   "`acquisition_cost`, `useful_life_years`, `depreciation_method`, `residual_value`, "
                   "`current_book_value`, `location`, `cost_center_id`, `betrieb_id`, `expense_account_id`, "
                   "`account_id`, `status`, `invoice_path`, `invoice_name`, `linked_incoming_invoice_id`, "
                   "`report_key`, `supplier`, `supplier_contact_id`) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,'active',?,?,?,?,?,?)",
                   {in.InventoryNumber, in.Name, textOrNull(in.Description), in.AcquisitionDate,
                    money::Round2(in.AcquisitionCost), jahre, in.DepreciationMethod, money::Round2(in.ResidualValue),
                    money::Round2(in.AcquisitionCost), textOrNull(in.Location), idOrNull(in.CostCenterID),
                    in.BetriebID, idOrNull(in.ExpenseAccountID), idOrNull(in.AccountID), textOrNull(in.InvoicePath),
                    textOrNull(in.InvoiceName), idOrNull(in.LinkedIncomingInvoiceID), reportKey,
                    textOrNull(in.Supplier), idOrNull(in.SupplierContactID)})
               .lastInsertId;
    } catch (const std::exception& e) {
      throw Error(std::string("Anlage konnte nicht angelegt werden: ") + e.what(), std::current_exception());
    }
    try {
      // The first entry of the value history, dated with the acquisition and written even when no
      // posting is made.
      wertansatzTx(tx, id, in.AcquisitionDate, in.AcquisitionCost, "acquisition", "Anschaffung", userID);
    } catch (const std::exception& e) {
      throw Error(std::string("Anschaffungs-Wertansatz konnte nicht gespeichert werden: ") + e.what(),
                  std::current_exception());
    }
    CreateResult res;
    res.ID = id;
    if (buchen) {
      const int64_t bookingID =
          weg.rechnungsBuchung > 0 ? weg.rechnungsBuchung : bookAcquisitionTx(tx, *this, id, userID, in, weg.haben);
      // 0 means that the date has no fiscal year. The asset is then still created, with Booked
      // left unset, so Hinweis returns an empty text.
      if (bookingID > 0) {
        tx.exec("UPDATE `assets` SET `acquisition_booking_id` = ? WHERE `id` = ?", {bookingID, id});
        // Accounts and amount are read back from the booking, because a posting taken over from an
        // invoice may differ from the input in its contra account and amount.
        auto b = tx.queryRow("SELECT `debit_account_id`, `credit_account_id`, `amount` FROM `bookings` WHERE `id` = ?",
                             {bookingID});
        res.Booked = true;
        res.BookingID = bookingID;
        res.Soll = kontoText(tx, b.get<int64_t>(0));
        res.Haben = kontoText(tx, b.get<int64_t>(1));
        res.Betrag = b.get<double>(2);
        if (weg.rechnungsBuchung > 0) res.Rechnung = weg.rechnung;
      }
    }
    // Asset, valuation, booking and receipt become visible together here; an exception on the way
    // skips this line.
    tx.commit();
    return res;
  });
}

}  // namespace kh::finance
