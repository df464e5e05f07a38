// The check of DATEV's incoming batch against the journal, month by month:
// the input tax DATEV books from each receipt's rows (its keys form it out
// of the gross amount, a self-assessment's out of the net, the ledger's own
// tax rows go as they stand) against what the receipt's postings of the
// month moved on the input-VAT accounts. The batch is made from those
// postings, so the two agree; a difference names a receipt whose rows DATEV
// would book otherwise (a tax that no key of its rate forms, a receipt
// taken over as booked without postings).
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "common/uhr.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "steuerberater/intern.h"
#include "steuerberater/steuerberater.h"

namespace kh::steuerberater {

namespace {

// The last day of the month "YYYY-MM".
std::string monatsende(const std::string& ym) {
  using namespace std::chrono;
  return uhr::isoDatum(year_month_day{year(std::stoi(ym.substr(0, 4))) / month(unsigned(std::stoi(ym.substr(5, 2)))) / last});
}

// The input tax DATEV books from the receipt's rows; `vorsteuerkonten` the
// numbers of the input-VAT accounts as the rows write them.
double datevVorsteuer(const eingangsBeleg& r, const std::set<std::string>& vorsteuerkonten) {
  double s = 0;
  for (const auto& z : r.Zeilen) {
    if (z.SteuerEigen || z.BU.Schluessel == kAufhebungAutomatik) continue;
    if (selbstveranlagung(z.Fall)) {
      // The recipient's keys deduct the tax of the net as they owe it.
      if (!z.BU.Schluessel.empty()) s += round2(z.Netto * z.BUSatz / 100);
      continue;
    }
    if (!datevBildetSteuer(z.BU.Schluessel, z.Aufwand.get())) continue;
    const double satz = z.BU.Schluessel.empty() && z.Aufwand ? z.Aufwand->Satz : z.BUSatz;
    if (satz > 0) s += round2(z.Brutto * satz / (100 + satz));
  }
  for (const auto& p : r.Selbstveranlagung) {
    if (vorsteuerkonten.count(p.Soll)) s += p.Betrag;
    if (vorsteuerkonten.count(p.Haben)) s -= p.Betrag;
  }
  return round2(s);
}

}  // namespace

std::string EingangsAbweichung::Text() const {
  return "Betrieb " + std::to_string(BetriebID) + ", " + Monat + ": Eingangsrechnung " + Beleg +
         " – Vorsteuer im DATEV-Rechnungseingangsstapel " + fmtde::Money(Datev) + ", im Journal " +
         fmtde::Money(Journal);
}

std::vector<EingangsAbweichung> EingangsstapelGegenJournal(
    const db::DB& db, const std::vector<std::pair<int64_t, std::vector<std::string>>>& monate, size_t grenze,
    size_t* anzahl) {
  std::vector<EingangsAbweichung> out;
  size_t n = 0;
  Exporter ex{db, ""};
  for (const auto& [betriebID, liste] : monate) {
    betriebe::Betrieb b;
    try {
      b = betriebe::Repository(db).Get(betriebID);
    } catch (const NotFound&) {
      continue;  // postings of a business that is gone: no batch is made for it
    }
    Auswahl a;
    a.BetriebID = betriebID;
    a.Kontenlaenge = b.DatevAccountLength >= 4 ? b.DatevAccountLength : 0;
    a.Kontenrahmen = kontenrahmenKennung(db);
    const kontenIndex k = ladeKonten(db, a.Kontenlaenge, betriebID);
    std::set<std::string> vorsteuerkonten;
    for (const auto& r : db.query("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'input_vat'"))
      vorsteuerkonten.insert(k.nummer(r.get<int64_t>(0)));
    for (const std::string& monat : liste) {
      a.Von = monat + "-01";
      a.Bis = monatsende(monat);
      Ergebnis e;
      try {
        ex.rechnungseingang(b, k, e, a);
      } catch (const std::exception&) {
        rethrowWrapped("Rechnungseingangsstapel " + monat + " des Betriebs " + std::to_string(betriebID));
      }
      std::vector<int64_t> ids;
      for (const auto& r : ex.eingangsBelege)
        if (!r.Anzahlung && !r.Abrechnung) ids.push_back(r.II.ID);
      // The ledger's input tax of these receipts in the month, by account:
      // their postings and the reversals of them dated in it.
      std::map<int64_t, double> journal;
      for (size_t i = 0; i < ids.size(); i += kInListe) {
        const size_t j = std::min(ids.size(), i + kInListe);
        db::Params p;
        const std::string liste = inListe(ids, i, j, p);
        db::Params q = p;
        // By the index of source; the days of the month are kept here.
        auto lesen = [&](const db::Rows& rows) {
          for (const auto& r : rows) {
            const std::string tag = ersteZeichen(r.get<std::string>(1), 10);
            if (tag >= a.Von && tag <= a.Bis) journal[r.get<int64_t>(0)] += r.get<double>(2);
          }
        };
        const std::string betrag = "CASE WHEN da.`report_key` = 'input_vat' THEN b.`amount` ELSE 0 END - CASE WHEN "
                                   "ca.`report_key` = 'input_vat' THEN b.`amount` ELSE 0 END";
        const std::string konten = " LEFT JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` LEFT JOIN "
                                   "`chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` ";
        const std::string quellen = "('incoming_invoice', 'incoming_invoice_expense', 'incoming_invoice_input_vat', "
                                    "'incoming_invoice_reverse_charge')";
        lesen(db.query("SELECT b.`source_id`, b.`booking_date`, " + betrag + " FROM `bookings` b" + konten +
                           "WHERE b.`source_id` IN (" + liste + ") AND b.`source_type` IN " + quellen +
                           " AND COALESCE(b.`is_cancelled`, 0) = 0",
                       p));
        lesen(db.query("SELECT o.`source_id`, b.`booking_date`, " + betrag +
                           " FROM `bookings` o JOIN `bookings` b ON b.`source_type` = 'booking_storno' AND "
                           "b.`source_id` = o.`id`" +
                           konten + "WHERE o.`source_id` IN (" + liste + ") AND o.`source_type` IN " + quellen +
                           " AND COALESCE(b.`is_cancelled`, 0) = 0",
                       q));
      }
      for (const auto& r : ex.eingangsBelege) {
        if (r.Anzahlung || r.Abrechnung) continue;
        const double datev = datevVorsteuer(r, vorsteuerkonten), gebucht = round2(journal[r.II.ID]);
        if (std::fabs(datev - gebucht) < 0.005) continue;
        ++n;
        if (out.size() < grenze)
          out.push_back({betriebID, monat, r.II.InvoiceNumber.empty() ? "#" + std::to_string(r.II.ID) : r.II.InvoiceNumber,
                         datev, gebucht});
      }
    }
  }
  if (anzahl) *anzahl = n;
  return out;
}

}  // namespace kh::steuerberater
