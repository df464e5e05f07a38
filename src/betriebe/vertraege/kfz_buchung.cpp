// The monthly private-use booking of a vehicle and its annual
// reconciliation.
#include <cmath>
#include <cstdio>
#include <exception>

#include "betriebe/vertraege/kfz_privatnutzung.h"
#include "common/error.h"
#include "common/uhr.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {
namespace {

// Ends the SELECT on the vehicle row that opens each booking transaction. On MariaDB the row stays
// locked until that transaction ends. For another dialect the text is empty, so the SELECT stays
// plain.
std::string kfzSperre(db::Session& q) { return q.dialect() == db::kMariaDB ? " FOR UPDATE" : ""; }

// Accepts ten characters that read as year, month and day. The comparison with the month's last
// day rejects days the month lacks: "2025-02-30" sorts after "2025-02-28". The range checks on
// month and day come first, so monthEndDate is not asked about a month such as 13.
bool kfzIstDatum(const std::string& s) {
  int y = 0, m = 0, d = 0;
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return false;
  return m >= 1 && m <= 12 && d >= 1 && d <= 31 && monthEndDate(s) >= s;
}

// Turns "2025-03" into "03/2025". The text must have the full "YYYY-MM" form, since substr throws
// when it is shorter than its start position.
std::string monatsLabel(const std::string& monat) { return monat.substr(5, 2) + "/" + monat.substr(0, 4); }

// Whether the vehicle is in use in the month "YYYY-MM".
bool imBetrieb(const Vehicle& v, const std::string& monat) {
  // "YYYY-MM" texts sort in calendar order, so comparing strings is enough. The month of first use
  // counts in full: first use on 2025-03-20 admits "2025-03" and rejects "2025-02". A missing or
  // shorter date sets no limit.
  if (v.FirstUseDate && v.FirstUseDate->size() >= 7 && monat < v.FirstUseDate->substr(0, 7)) return false;
  if (v.UseEndDate && v.UseEndDate->size() >= 7 && monat > v.UseEndDate->substr(0, 7)) return false;
  return true;
}

// Only the missing row becomes NotFound; other database errors pass through unchanged.
Vehicle fahrzeugLaden(const db::DB& db, int64_t id) {
  try {
    return VehicleRepository(db).Get(id);
  } catch (const db::NoRows&) {
    throw NotFound("Fahrzeug nicht gefunden.");
  }
}

// The fiscal year containing the date, locked against closing.
int64_t kfzGeschaeftsjahrTx(db::Tx& tx, const std::string& date) {
  std::pair<int64_t, bool> jahr;
  try {
    jahr = finance::fiscalYearForTx(tx, date);
  } catch (const db::NoRows&) {
    throw Invalid("Kein Geschäftsjahr für " + date + ".");
  }
  // The second value of the pair tells whether the year is closed. Bookings are dated at a month's
  // end, so this date decides the year, not the day on which the user books.
  if (jahr.second) throw Invalid("Das Geschäftsjahr für " + date + " ist bereits abgeschlossen.");
  return jahr.first;
}

// The business's output VAT account for the rate; refused when there is
// none, since the owed VAT would silently go missing.
int64_t umsatzsteuerkontoTx(db::Tx& tx, int64_t betriebID, double satz) {
  // The rate is rounded to two decimals because the query compares it for equality; a rate with a
  // binary remainder would otherwise miss its row.
  auto r = tx.queryOpt("SELECT `output_account_id` FROM `betrieb_vat_accounts` WHERE `betrieb_id` = ? AND `vat_rate` = ? "
                       "LIMIT 1",
                       {betriebID, money::Round2(satz)});
  // A row whose account is NULL or not positive counts as no account and leads to the same refusal
  // as a missing row.
  if (r && !r->at(0).isNull() && r->get<int64_t>(0) > 0) return r->get<int64_t>(0);
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", satz);
  throw Invalid(std::string("Kein Umsatzsteuerkonto für ") + b + " % im Betrieb hinterlegt.");
}

// Finds the active account with this report key. If several carry it, the shortest number wins and
// then the lowest, so "4680" comes before "46800". Returns 0 when there is none; callers must
// check for that before booking.
int64_t kontoOderNull(db::Tx& tx, const std::string& key) {
  auto r = tx.queryOpt(
      "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND `is_active` = 1 ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
      {key});
  return r ? r->get<int64_t>(0) : 0;
}

// Writes one row; its failure is reported under the row's message.
int64_t kfzZeileTx(db::Tx& tx, const finance::ExactBookingInput& in, const char* fehler) {
  try {
    // The repository gets an empty DB because the row is written through the caller's transaction.
    // It becomes permanent only with the caller's commit, together with the other rows.
    return finance::BookingRepository(db::DB{}).CreateExactBookingTx(tx, in);
  } catch (const std::exception& e) {
    // The original exception travels along as the cause, so the prefix loses nothing of it.
    throw Error(std::string(fehler) + e.what(), std::current_exception());
  }
}

// Fills what all rows of this file share. soll is the debit and haben the credit account; callers
// express direction by swapping the two and pass the amount without a sign. The VAT fields stay at
// their defaults, and VAT rows also replace the source type afterwards.
finance::ExactBookingInput kfzZeile(const Vehicle& v, const std::string& ref, const std::string& datum,
                                    const std::string& text, int64_t soll, int64_t haben, double betrag,
                                    int64_t userID) {
  finance::ExactBookingInput in;
  in.BookingDate = datum;
  in.Description = text;
  in.DebitAccountID = soll;
  in.CreditAccountID = haben;
  in.Amount = betrag;
  in.BetriebID = v.BetriebID;
  in.Reference = ref;
  in.SourceType = "manual";
  in.CreatedBy = userID;
  return in;
}

// Links a VAT row to its main row. A parent of 0 means there is no main row, as when a
// reconciliation changes only the VAT; the link then stays unset.
void alsKindVon(db::Tx& tx, int64_t kind, int64_t eltern) {
  if (eltern > 0) tx.exec("UPDATE `bookings` SET `parent_booking_id` = ? WHERE `id` = ?", {eltern, kind});
}

// The booked values of the year: monthly and reconciliation rows.
template <class Q>
void kfzIstLaden(Q& q, int64_t vehicleID, int year, KfzJahresabgleich& a) {
  char von[16], bis[16];
  std::snprintf(von, sizeof von, "%04d-01-01", year);
  std::snprintf(bis, sizeof bis, "%04d-12-31", year);
  db::Rows rows;
  try {
    // Both references are read: "KFZ-" for the months and "KFZA-" for earlier reconciliations.
    // Because the latter count as booked, a second run finds no difference left. Cancelled rows
    // and reversals are left out, and the LEFT JOINs with COALESCE turn a missing account into an
    // empty key that matches no branch below.
    rows = q.query(
        "SELECT COALESCE(d.`report_key`, ''), COALESCE(c.`report_key`, ''), b.`amount`, COALESCE(b.`net_amount`, 0), "
        "COALESCE(b.`vat_amount`, 0), COALESCE(b.`is_vat_booking`, 0) FROM `bookings` b LEFT JOIN `chart_of_accounts` d "
        "ON d.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE "
        "b.`reference` IN (?, ?) AND b.`booking_date` BETWEEN ? AND ? AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
        "COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0",
        {"KFZ-" + std::to_string(vehicleID), "KFZA-" + std::to_string(vehicleID), std::string(von), std::string(bis)});
  } catch (const std::exception& e) {
    throw Error(std::string("Buchungen des Fahrzeugs konnten nicht geladen werden: ") + e.what(),
                std::current_exception());
  }
  // The sums start at 0 on each call, since KfzJahresabgleichBuchen loads the same object a second
  // time under the lock.
  a.IstEntnahme = a.IstUStBasis = a.IstUSt = a.IstWegeNA = a.IstWegeAbz = 0;
  for (const auto& r : rows) {
    const std::string soll = r.get<std::string>(0), haben = r.get<std::string>(1);
    const double betrag = r.get<double>(2), netto = r.get<double>(3), ust = r.get<double>(4);
    const bool ustZeile = r.get<int64_t>(5) != 0;
    // VAT rows are told apart first, by their flag and the side on which the "vat" account stands.
    // In all branches the usual side adds and the opposite side subtracts, so a correcting row
    // lowers the booked value.
    if (ustZeile && haben == "vat") {
      a.IstUStBasis += netto;
      a.IstUSt += ust;
    } else if (ustZeile && soll == "vat") {
      a.IstUStBasis -= netto;
      a.IstUSt -= ust;
    } else if (haben == "own_use") {
      a.IstEntnahme += betrag;
    } else if (soll == "own_use") {
      a.IstEntnahme -= betrag;
    } else if (soll == "kfz_wege_wohnung") {
      a.IstWegeNA += betrag;
    } else if (haben == "kfz_wege_wohnung") {
      a.IstWegeNA -= betrag;
    } else if (soll == "kfz_entfernungspauschale") {
      a.IstWegeAbz += betrag;
    } else if (haben == "kfz_entfernungspauschale") {
      a.IstWegeAbz -= betrag;
    }
  }
  // Rounding removes the binary remainders of the summation before the values are compared with
  // the targets.
  a.IstEntnahme = money::Round2(a.IstEntnahme);
  a.IstUStBasis = money::Round2(a.IstUStBasis);
  a.IstUSt = money::Round2(a.IstUSt);
  a.IstWegeNA = money::Round2(a.IstWegeNA);
  a.IstWegeAbz = money::Round2(a.IstWegeAbz);
}

const char* const kHinweisDeckelung =
    "Kostendeckelung: Nutzungswert und nicht abziehbare Wegekosten übersteigen die Gesamtkosten des Fahrzeugs – sie "
    "werden auf die Gesamtkosten begrenzt (BMF 18.11.2009, Rz. 18).";

// The targets from the year's costs and the booked values.
void kfzSollBerechnen(const Vehicle& v, KfzJahresabgleich& a) {
  // Targets start as the booked values. A vehicle that is neither on the logbook method nor capped
  // therefore shows no difference and gets no reconciliation row.
  a.SollEntnahme = a.IstEntnahme;
  a.SollUStBasis = a.IstUStBasis;
  a.SollWegeNA = a.IstWegeNA;
  a.Gedeckelt = false;
  if (v.PrivateUseMethod == "logbook") {
    a.AnteilPct = v.LogbookPrivateSharePct.value_or(0);
    // The private share applies to all costs: 25 % of 12,000.00 gives 3,000.00.
    a.SollEntnahme = money::Round2(a.AnteilPct * a.Gesamtkosten / 100);
    // Only the costs that carried input VAT enter the VAT base: 25 % of 9,000.00 gives 2,250.00.
    a.SollUStBasis = v.PrivateUseVat ? money::Round2(a.Vorsteuerbelastet * a.AnteilPct / 100) : 0;
  } else if (a.IstEntnahme + a.IstWegeNA > a.Gesamtkosten + 0.004) {
    // The cap applies when use value and non-deductible commuting costs together exceed the costs;
    // the 0.004 keeps binary remainders from triggering it. With 6,000.00 and 2,000.00 booked
    // against costs of 5,000.00, commuting keeps its 2,000.00 and the use value falls to 3,000.00.
    a.Gedeckelt = true;
    if (a.IstWegeNA > a.Gesamtkosten) a.SollWegeNA = a.Gesamtkosten;
    a.SollEntnahme = money::Round2(std::max(0.0, a.Gesamtkosten - a.SollWegeNA));
    // The base is 80 % of the capped use value but never more than what is booked: the smaller of
    // 4,800.00 and 2,400.00 is 2,400.00.
    if (v.PrivateUseVat) a.SollUStBasis = std::min(a.IstUStBasis, money::Round2(a.SollEntnahme * 0.8));
  }
  // Only the change of the base is taxed at the current rate; VAT already booked keeps its amount.
  // With 342.00 booked and a base rising from 1,800.00 to 2,250.00 at 19 %, the target is 342.00 +
  // 85.50 = 427.50.
  a.SollUSt = money::Round2(a.IstUSt + money::Round2((a.SollUStBasis - a.IstUStBasis) * a.Satz / 100));
  // Without VAT on private use, or without a rate, the VAT targets return to the booked values, so
  // no VAT row can arise. This must come last because it overrides the results above.
  if (!v.PrivateUseVat || a.Satz <= 0) {
    a.SollUSt = a.IstUSt;
    a.SollUStBasis = a.IstUStBasis;
  }
}

}  // namespace

// Any day of the month may be passed; the query spans the first to the last day. It takes a
// session, so a booking can ask inside its own transaction. An invalid date yields false, hence
// callers check the date themselves.
bool PrivateUseAlreadyBooked(db::Session& q, int64_t vehicleID, const std::string& date) {
  if (!kfzIstDatum(date)) return false;
  // Commuting rows match as well, since they share the reference and the source type "manual".
  // Cancelled rows do not count, which opens the month again after a cancellation.
  return q.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `reference` = ? AND `source_type` = 'manual' AND "
                    "COALESCE(`is_vat_booking`, 0) = 0 AND COALESCE(`is_cancelled`, 0) = 0 AND "
                    "COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0 AND `booking_date` "
                    "BETWEEN ? AND ?",
                    {"KFZ-" + std::to_string(vehicleID), date.substr(0, 8) + "01", monthEndDate(date)})
             .get<int64_t>(0) > 0;
}

// Books one month in a single transaction with up to four rows: the use value, its VAT, and the
// deductible and non-deductible parts of commuting. Accounts, fiscal year and VAT account are all
// checked before the first row is written.
BookVehiclePrivateUseResult BookVehiclePrivateUseKosten(const db::DB& db, int64_t vehicleID, const std::string& date,
                                                        int64_t userID, double kosten, double kostenUSt, double rate) {
  const Vehicle v = fahrzeugLaden(db, vehicleID);
  if (!kfzIstDatum(date)) throw Invalid("Ungültiger Monat.");
  // The day within the month does not matter: "2025-03-01" and "2025-03-15" are both booked on
  // 2025-03-31.
  const std::string tag = monthEndDate(date), monat = date.substr(0, 7);
  if (!imBetrieb(v, monat))
    throw Invalid("Das Fahrzeug war in diesem Monat nicht im Betrieb (Erstnutzung bzw. Ende der Nutzung).");
  const auto wert = VehiclePrivateUseMonthKosten(v, std::stoi(monat.substr(0, 4)), kosten, kostenUSt, rate);
  if (!wert) throw Invalid("Für dieses Fahrzeug ist keine Privatnutzung zu erfassen (Methode/Listenpreis prüfen).");

  auto tx = db.begin();
  // The vehicle row holds a second booking of the month until this ends.
  tx.queryOpt("SELECT `id` FROM `betrieb_vehicles` WHERE `id` = ?" + kfzSperre(tx), {vehicleID});
  // The check has to follow the lock. Made earlier, two parallel calls could both find the month
  // free and book it twice.
  if (PrivateUseAlreadyBooked(tx, vehicleID, tag))
    throw Invalid("Für diesen Monat ist die Privatnutzung bereits gebucht.");
  const int64_t privat = finance::AccountByReportKey(tx, "private_withdrawal");
  const int64_t erloes =
      v.RevenueAccountID.value_or(0) > 0 ? *v.RevenueAccountID : finance::AccountByReportKey(tx, "own_use");
  if (privat <= 0 || erloes <= 0)
    throw Invalid("Konten für Privatentnahme bzw. Eigenverbrauch fehlen im Kontenrahmen.");
  // The account must carry the key "own_use" even when the vehicle names its own. kfzIstLaden
  // recognises the use value by that key, so a row on another account would be missing from the
  // annual comparison.
  auto key = tx.queryOpt("SELECT COALESCE(`report_key`, '') FROM `chart_of_accounts` WHERE `id` = ?", {erloes});
  if (!key || key->get<std::string>(0) != "own_use")
    throw Invalid("Das Ertragskonto des Fahrzeugs ist kein Konto für unentgeltliche Wertabgaben (SKR03 8955, SKR04 "
                  "4686) - bitte in den Fahrzeugdaten ändern.");
  int64_t wegeHaben = 0, wegeAbz = 0, wegeNA = 0;
  // The commuting accounts are required only when there is a commuting value, so a chart without
  // them still serves other vehicles.
  if (wert->WegePauschal > 0.004) {
    wegeHaben = kontoOderNull(tx, "kfz_wege_wohnung_haben");
    wegeAbz = kontoOderNull(tx, "kfz_entfernungspauschale");
    wegeNA = kontoOderNull(tx, "kfz_wege_wohnung");
    if (wegeHaben <= 0 || wegeAbz <= 0 || wegeNA <= 0)
      throw Invalid("Für die Wege Wohnung–Betriebsstätte fehlen Konten im Kontenrahmen (SKR03 4678/4679/4680, SKR04 "
                    "6688/6689/6690).");
  }
  // Called for its refusal of a missing or closed year; the returned id is not needed here.
  kfzGeschaeftsjahrTx(tx, tag);
  // 0 also serves as the sign further down that no VAT row is written.
  const int64_t ustKonto = wert->Vat > 0.004 ? umsatzsteuerkontoTx(tx, v.BetriebID, wert->Rate) : 0;

  const std::string ref = "KFZ-" + std::to_string(v.ID), label = monatsLabel(monat);
  const std::string text = "Private Kfz-Nutzung " + label + " – " + v.Name + " (" + wert->Basis + ")";
  BookVehiclePrivateUseResult res{0, wert->Net, wert->Vat, wert->Gross, wert->WegeNichtAbzug};
  auto haupt = kfzZeile(v, ref, tag, text, privat, erloes, wert->Net, userID);
  haupt.GrossAmount = wert->Gross;
  haupt.NetAmount = wert->Net;
  haupt.VatAmount = wert->Vat;
  haupt.VatRate = wert->Rate;
  res.BookingID = kfzZeileTx(tx, haupt, "Buchung fehlgeschlagen: ");
  if (ustKonto > 0) {
    auto u = kfzZeile(v, ref, tag, text + " (Umsatzsteuer)", privat, ustKonto, wert->Vat, userID);
    // Gross here is the VAT base plus VAT, not the gross of the main row: 364.80 + 69.31 = 434.11,
    // while the use value itself is 456.00.
    u.GrossAmount = money::Round2(wert->Vat + wert->VatBase);
    u.NetAmount = wert->VatBase;
    u.VatAmount = wert->Vat;
    u.VatRate = wert->Rate;
    // The separate source type and the flag keep this row out of PrivateUseAlreadyBooked and let
    // kfzIstLaden count it as VAT.
    u.SourceType = "manual_vat";
    u.IsVatBooking = true;
    alsKindVon(tx, kfzZeileTx(tx, u, "USt-Teilbuchung konnte nicht gespeichert werden: "), res.BookingID);
  }
  if (wert->WegePauschal > 0.004) {
    const std::string w = "Wege Wohnung–Betriebsstätte " + label + " – " + v.Name + " (" + wert->WegeBasis + ")";
    // Both parts credit the same account, so together they undo the flat commuting value: 144.83 +
    // 197.17 = 342.00. A part that is zero gets no row.
    if (wert->WegeAbziehbar > 0.004)
      kfzZeileTx(tx, kfzZeile(v, ref, tag, w + " – Entfernungspauschale", wegeAbz, wegeHaben, wert->WegeAbziehbar, userID),
                 "Buchung der Entfernungspauschale fehlgeschlagen: ");
    if (wert->WegeNichtAbzug > 0.004)
      kfzZeileTx(tx, kfzZeile(v, ref, tag, w + " – nicht abziehbar", wegeNA, wegeHaben, wert->WegeNichtAbzug, userID),
                 "Buchung des nicht abziehbaren Anteils fehlgeschlagen: ");
  }
  tx.commit();
  return res;
}

// Each month is booked by its own call and transaction. A month that fails, for example in a
// closed year, leaves the months already booked and those still to come untouched.
BookVehiclePrivateUseDueResult BookVehiclePrivateUseDue(const db::DB& db, int64_t vehicleID, const std::string& due,
                                                        const MonatsSatz& rate, int64_t userID) {
  const Vehicle v = fahrzeugLaden(db, vehicleID);
  const auto offen = VehicleOpenPrivateUseMonths(db, v, due, rate);
  if (offen.empty()) throw Invalid("Es sind keine offenen Monate vorhanden.");
  BookVehiclePrivateUseDueResult res;
  for (const auto& m : offen) {
    try {
      double kosten = 0, ust = 0;
      // Only the logbook method needs the month's actual costs; for other methods they stay 0.
      // Reading them inside the try makes a failed read count against this month alone.
      if (v.PrivateUseMethod == "logbook") std::tie(kosten, ust) = VehicleKostenMonat(db, v, m.Month);
      auto r = BookVehiclePrivateUseKosten(db, vehicleID, m.Month + "-01", userID, kosten, ust, rate ? rate(m.Month) : 0);
      ++res.Done;
      res.SumGross += r.Gross;
    } catch (const std::exception& e) {
      // All failures are counted, but only the first one's text is kept, with the month in front.
      if (res.Failed++ == 0) res.FirstError = m.Label + ": " + e.what();
    }
  }
  return res;
}

// Positive means too little is booked, negative too much; the sign later decides which account is
// debited.
double KfzJahresabgleich::DiffEntnahme() const { return money::Round2(SollEntnahme - IstEntnahme); }
double KfzJahresabgleich::DiffUStBasis() const { return money::Round2(SollUStBasis - IstUStBasis); }
double KfzJahresabgleich::DiffUSt() const { return money::Round2(SollUSt - IstUSt); }
double KfzJahresabgleich::DiffWegeNA() const { return money::Round2(SollWegeNA - IstWegeNA); }
// The differences are rounded to cents, so 0.005 separates zero from one cent. The VAT base is not
// tested because no row is written for it alone; it only accompanies the VAT row.
bool KfzJahresabgleich::Ausgeglichen() const {
  return std::fabs(DiffEntnahme()) < 0.005 && std::fabs(DiffUSt()) < 0.005 && std::fabs(DiffWegeNA()) < 0.005;
}

// Computes the year without writing. The list of months in use sets the period, the costs and the
// booking day; then the booked values are loaded and the targets derived from them, in that order.
KfzJahresabgleich KfzJahresabgleichBerechnen(const db::DB& db, const Vehicle& v, int year, const MonatsSatz& rate) {
  if (v.PrivateUseMethod != "one_percent" && v.PrivateUseMethod != "logbook")
    throw Invalid("Für dieses Fahrzeug ist keine Privatnutzung erfasst.");
  if (year < 2000 || year > 2100) throw Invalid("Ungültiges Jahr.");
  std::vector<std::string> monate;
  for (int m = 1; m <= 12; ++m) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d", year, m);
    if (imBetrieb(v, b)) monate.push_back(b);
  }
  // After this check the list has a first and a last element, on which the period below relies.
  if (monate.empty()) throw Invalid("Das Fahrzeug war " + std::to_string(year) + " nicht im Betrieb.");
  KfzJahresabgleich a;
  a.FahrzeugID = v.ID;
  a.Jahr = year;
  a.Von = monate.front();
  a.Bis = monate.back();
  // The reconciliation is dated at the end of the last month in use. Use ending on 2026-10-15
  // gives 2026-10-31, not the end of the year. The VAT rate is that of the same month.
  a.Buchungstag = monthEndDate(a.Bis + "-01");
  a.Methode = v.PrivateUseMethod;
  a.Satz = rate ? rate(a.Bis) : 0;
  a.UStPflichtig = v.PrivateUseVat;
  // A cost read that fails ends the reconciliation: it must not book on
  // costs read as 0.
  for (const auto& m : monate) {
    auto [kosten, ust] = VehicleKostenMonat(db, v, m);
    a.Gesamtkosten += kosten;
    a.Vorsteuerbelastet += ust;
  }
  a.Gesamtkosten = money::Round2(a.Gesamtkosten);
  a.Vorsteuerbelastet = money::Round2(a.Vorsteuerbelastet);
  // The open months can include earlier years; only those of the year being reconciled are kept.
  for (const auto& o : VehicleOpenPrivateUseMonths(db, v, a.Buchungstag, rate))
    if (o.Month.substr(0, 4) == a.Bis.substr(0, 4)) a.OffeneMonate.push_back(o.Label);
  kfzIstLaden(db, v.ID, year, a);
  kfzSollBerechnen(v, a);
  if (a.Gedeckelt) a.Hinweise.push_back(kHinweisDeckelung);
  if (!a.OffeneMonate.empty()) {
    std::string liste;
    for (const auto& l : a.OffeneMonate) liste += (liste.empty() ? "" : ", ") + l;
    a.Hinweise.push_back("Noch nicht gebuchte Monate: " + liste + " – bitte zuerst nachbuchen.");
  }
  const double frei = KfzKostenUnzugeordnet(db, v.BetriebID, year);
  if (frei > 0.004) {
    a.Unzugeordnet = frei;
    a.Hinweise.push_back("Im Betrieb sind " + std::to_string(year) + " Kfz-Kosten von " + fmtde::Money(frei) +
                         " keinem Fahrzeug zugeordnet. Zuordnung über ein eigenes Aufwandskonto je Fahrzeug, das "
                         "Kennzeichen im Buchungstext oder die Vertragsreferenz (Leasing, Versicherung).");
  }
  if (a.Gesamtkosten <= 0)
    a.Hinweise.push_back(
        "Für das Fahrzeug sind in diesem Jahr keine Kosten gebucht (Kfz-Konten, AfA des verknüpften Anlageguts).");
  return a;
}

// Computes the year, refuses it while months are open, and books only the differences, at most one
// row each for use value, VAT and commuting.
KfzJahresabgleich KfzJahresabgleichBuchen(const db::DB& db, int64_t vehicleID, int year, const MonatsSatz& rate,
                                          int64_t userID) {
  const Vehicle v = fahrzeugLaden(db, vehicleID);
  KfzJahresabgleich a = KfzJahresabgleichBerechnen(db, v, year, rate);
  if (!a.OffeneMonate.empty()) {
    std::string liste;
    for (const auto& l : a.OffeneMonate) liste += (liste.empty() ? "" : " ") + l;
    throw Invalid("Für " + std::to_string(year) + " sind noch Monate offen ([" + liste +
                  "]) – bitte zuerst die Privatnutzung dieser Monate buchen.");
  }
  // A balanced year returns before a transaction or lock is taken.
  if (a.Ausgeglichen()) return a;

  auto tx = db.begin();
  // Under the vehicle's lock the booked values are read again: a run that
  // booked meanwhile leaves nothing (or only its own rest) to book.
  tx.queryOpt("SELECT `id` FROM `betrieb_vehicles` WHERE `id` = ?" + kfzSperre(tx), {vehicleID});
  // Only the booked values are refreshed; the costs stay as computed above. The targets must then
  // be derived again because they start from the booked values.
  kfzIstLaden(tx, v.ID, year, a);
  kfzSollBerechnen(v, a);
  if (a.Ausgeglichen()) {
    tx.commit();
    return a;
  }
  const int64_t privat = finance::AccountByReportKey(tx, "private_withdrawal");
  const int64_t erloes =
      v.RevenueAccountID.value_or(0) > 0 ? *v.RevenueAccountID : finance::AccountByReportKey(tx, "own_use");
  kfzGeschaeftsjahrTx(tx, a.Buchungstag);
  const double dE = a.DiffEntnahme(), dU = a.DiffUSt(), dB = a.DiffUStBasis(), dW = a.DiffWegeNA();
  const int64_t ustKonto = std::fabs(dU) >= 0.005 ? umsatzsteuerkontoTx(tx, v.BetriebID, a.Satz) : 0;
  int64_t wegeHaben = 0, wegeNA = 0;
  if (std::fabs(dW) >= 0.005) {
    wegeHaben = kontoOderNull(tx, "kfz_wege_wohnung_haben");
    wegeNA = kontoOderNull(tx, "kfz_wege_wohnung");
    if (wegeHaben <= 0 || wegeNA <= 0) throw Invalid("Für die Wege Wohnung–Betriebsstätte fehlen Konten im Kontenrahmen.");
  }
  // The separate prefix keeps these rows from marking December, or another last month, as booked
  // in PrivateUseAlreadyBooked.
  const std::string ref = "KFZA-" + std::to_string(v.ID);
  std::string t = "Jahresabgleich Kfz-Privatnutzung " + std::to_string(year) + " – " + v.Name;
  if (a.Gedeckelt) t += " (Kostendeckelung)";
  int64_t erste = 0;
  // A negative difference swaps the accounts instead of the sign: -3,000.00 debits the revenue
  // account and credits the private withdrawal with 3,000.00.
  if (std::fabs(dE) >= 0.005)
    erste = kfzZeileTx(tx,
                       kfzZeile(v, ref, a.Buchungstag, t, dE > 0 ? privat : erloes, dE > 0 ? erloes : privat,
                                std::fabs(dE), userID),
                       "Buchung fehlgeschlagen: ");
  if (std::fabs(dU) >= 0.005) {
    auto u = kfzZeile(v, ref, a.Buchungstag, t + " (Umsatzsteuer)", dU > 0 ? privat : ustKonto,
                      dU > 0 ? ustKonto : privat, std::fabs(dU), userID);
    // Base and VAT are stored without sign, the direction lying in the accounts: 450.00 + 85.50 =
    // 535.50.
    u.GrossAmount = money::Round2(std::fabs(dB) + std::fabs(dU));
    u.NetAmount = std::fabs(dB);
    u.VatAmount = std::fabs(dU);
    u.VatRate = a.Satz;
    u.SourceType = "manual_vat";
    u.IsVatBooking = true;
    alsKindVon(tx, kfzZeileTx(tx, u, "USt-Teilbuchung fehlgeschlagen: "), erste);
  }
  if (std::fabs(dW) >= 0.005)
    kfzZeileTx(tx,
               kfzZeile(v, ref, a.Buchungstag, t + " – Wege Wohnung–Betriebsstätte", dW > 0 ? wegeNA : wegeHaben,
                        dW > 0 ? wegeHaben : wegeNA, std::fabs(dW), userID),
               "Buchung der Wegekosten fehlgeschlagen: ");
  tx.commit();
  // The result still holds the differences as found before these rows, so the caller can show what
  // was booked. A new calculation would find them settled.
  return a;
}

}  // namespace kh::betriebe
