// The check of the return's input side against the journal, month by month:
// what the return deducts (KZ 66, 61, 67) and owes as recipient (KZ 89, 93,
// 47, 85) against what the month moved on the input-VAT accounts and on the
// accounts of the self-assessments. The return reads the postings, so the
// two agree by construction; a difference names a posting the return does
// not read as the ledger holds it (a writer without its tax facts, a
// manual posting the rules of the direct bookings leave out), by document.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "common/uhr.h"
#include "db/inliste.h"
#include "finance/kontenfindung.h"
#include "fmtde/fmtde.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

namespace {

// The last day of the month "YYYY-MM".
std::string monatsende(const std::string& ym) {
  using namespace std::chrono;
  return uhr::isoDatum(year_month_day{year(std::stoi(ym.substr(0, 4))) / month(unsigned(std::stoi(ym.substr(5, 2)))) / last});
}

// The document a posting on a tax account counts for: its receipt, else
// the posting itself (a reversal: the posting it takes back, as the readers
// take it).
struct belegSchluessel {
  std::string art;  // "Eingangsrechnung", "Abrechnungsgutschrift", "Buchung"
  int64_t id = 0;
  bool operator<(const belegSchluessel& o) const { return art != o.art ? art < o.art : id < o.id; }
};
belegSchluessel schluesselDerQuelle(const std::string& quelle, int64_t quelleID, int64_t buchung) {
  if (quelle.rfind("incoming_invoice", 0) == 0 && quelleID > 0) return {"Eingangsrechnung", quelleID};
  if (quelle.rfind("self_billing", 0) == 0 && quelleID > 0) return {"Abrechnungsgutschrift", quelleID};
  return {"Buchung", buchung};
}

struct bewegung {
  double abzug = 0, geschuldet = 0;
};

// What the ledger moved, per business, month and document: debited less
// credited on the input-VAT accounts, credited less debited on the output
// accounts of the self-assessments; every posting of the business that is
// not marked cancelled, reversals on their own days.
std::map<int64_t, std::map<std::string, std::map<belegSchluessel, bewegung>>> journal(const db::DB& db,
                                                                                      std::map<int64_t, std::string>& nummern) {
  const auto vorsteuer = kontenMitSchluessel(db, "('input_vat')");
  std::vector<int64_t> umkehr;
  for (const auto& r : db.query("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'vat' AND `account_kind` IN "
                                "('eu_acquisition', 'reverse_charge') ORDER BY `id`"))
    umkehr.push_back(r.get<int64_t>(0));
  const std::set<int64_t> vst(vorsteuer.begin(), vorsteuer.end()), ust(umkehr.begin(), umkehr.end());
  std::vector<int64_t> konten = vorsteuer;
  konten.insert(konten.end(), umkehr.begin(), umkehr.end());
  const db::Rows rows = aufKontenLesen(
      db,
      "SELECT b.`id`, COALESCE(NULLIF(b.`betrieb_id`, 0), pb.`betrieb_id`, 0), b.`booking_date`, "
      "COALESCE(o.`source_type`, b.`source_type`, ''), COALESCE(o.`source_id`, b.`source_id`, 0), "
      "b.`debit_account_id`, b.`credit_account_id`, b.`amount`, COALESCE(b.`booking_number`, ''), "
      "CASE WHEN b.`source_type` = 'booking_storno' THEN b.`source_id` ELSE b.`id` END FROM `bookings` b LEFT JOIN "
      "`bookings` o ON b.`source_type` = 'booking_storno' AND o.`id` = b.`source_id` LEFT JOIN `bookings` pb ON "
      "pb.`id` = b.`parent_booking_id` WHERE COALESCE(b.`is_cancelled`, 0) = 0",
      {}, konten, std::nullopt);
  std::map<int64_t, std::map<std::string, std::map<belegSchluessel, bewegung>>> out;
  for (const auto& r : rows) {
    const int64_t betrieb = ganz(r, 1);
    if (betrieb <= 0) continue;
    const int64_t soll = ganz(r, 5), haben = ganz(r, 6);
    const double betrag = num(r, 7);
    bewegung m;
    m.abzug = (vst.count(soll) ? betrag : 0) - (vst.count(haben) ? betrag : 0);
    m.geschuldet = (ust.count(haben) ? betrag : 0) - (ust.count(soll) ? betrag : 0);
    // A direct booking is read by its own row, a reversal of one not at all.
    const belegSchluessel k = schluesselDerQuelle(txt(r, 3), ganz(r, 4), ganz(r, 0));
    if (k.art == "Buchung") nummern[k.id] = txt(r, 8);
    bewegung& z = out[betrieb][normalizeDate(r.at(2)).substr(0, 7)][k];
    z.abzug += m.abzug;
    z.geschuldet += m.geschuldet;
  }
  return out;
}

std::string betragText(double x) { return fmtde::Money(r2(x)); }

}  // namespace

std::string VorsteuerAbweichung::Text() const {
  std::string t = "Betrieb " + std::to_string(BetriebID) + ", " + Monat + ": " + Feld + " in der Voranmeldung " +
                  betragText(Voranmeldung) + ", im Journal " + betragText(Journal);
  if (!Belege.empty()) {
    t += " (";
    for (size_t i = 0; i < Belege.size(); ++i) t += (i ? "; " : "") + Belege[i];
    t += ")";
  }
  return t;
}

std::vector<std::pair<int64_t, std::vector<std::string>>> VorsteuerMonate(const db::DB& db) {
  std::map<int64_t, std::string> nummern;
  std::vector<std::pair<int64_t, std::vector<std::string>>> out;
  for (const auto& [betrieb, monate] : journal(db, nummern)) {
    std::vector<std::string> m;
    for (const auto& [monat, belege] : monate) m.push_back(monat);
    out.push_back({betrieb, std::move(m)});
  }
  return out;
}

std::vector<VorsteuerAbweichung> VorsteuerGegenJournal(const db::DB& db, size_t grenze, size_t* anzahl,
                                                       std::vector<std::pair<int64_t, std::vector<std::string>>>* monateAus) {
  std::map<int64_t, std::string> nummern;
  const auto buch = mitKontext("Buchungen auf den Vorsteuerkonten konnten nicht gelesen werden",
                               [&] { return journal(db, nummern); });
  if (monateAus) {
    monateAus->clear();
    for (const auto& [betrieb, monate] : buch) {
      std::vector<std::string> m;
      for (const auto& [monat, belege] : monate) m.push_back(monat);
      monateAus->push_back({betrieb, std::move(m)});
    }
  }
  const Repository repo(db);
  std::vector<VorsteuerAbweichung> out;
  size_t n = 0;
  for (const auto& [betrieb, monate] : buch) {
    const Steuerarten verlauf = mitKontext("Steuerart des Betriebs konnte nicht ermittelt werden",
                                           [&] { return finance::Steuerartverlauf(db, betrieb); });
    // The return's input side of every month of the business's journal,
    // read once for all of them (by the postings' days, as the return of a
    // month reads them) and cut into months: each month's return is then
    // made of its own postings, as Calculate files it.
    std::map<std::string, std::vector<VorsteuerBuchung>> steuerJeMonat;
    std::map<std::string, std::vector<doppikRow>> doppikJeMonat;
    {
      const std::string von = monate.begin()->first + "-01", bis = monatsende(monate.rbegin()->first);
      for (auto& v : repo.VorsteuerBuchungen(betrieb, von, bis, false))
        steuerJeMonat[v.BookingDate.substr(0, 7)].push_back(std::move(v));
      for (auto& d : repo.doppikVatRows(betrieb, von, bis)) doppikJeMonat[d.BookingDate.substr(0, 7)].push_back(std::move(d));
    }
    for (const auto& [monat, imJournal] : monate) {
      const std::string von = monat + "-01", bis = monatsende(monat);
      const auto& steuerbuchungen = steuerJeMonat[monat];
      const auto& doppik = doppikJeMonat[monat];
      Result r;
      const umkehrAbzug umkehr = repo.fillReverseChargeAcquisitions(r, steuerbuchungen);
      const double abzug = r2(repo.inputTaxForPeriod(betrieb, von, bis, einheitlich("soll"), verlauf, steuerbuchungen) +
                              doppikInputTax(doppik, verlauf) + r2(umkehr.Erwerb) + r2(umkehr.P13b));
      const double geschuldet =
          r2(r.IntraEuAcquisitionTax + r.IntraEuAcquisition7Tax + r.ReverseCharge13bTax + r.ReverseCharge13bInlandTax);
      std::map<belegSchluessel, bewegung> inDerErklaerung;
      std::map<belegSchluessel, std::string> namen;
      for (const auto& v : steuerbuchungen) {
        const belegSchluessel k{v.Beleg == "abrechnung" ? "Abrechnungsgutschrift" : "Eingangsrechnung", v.BelegID};
        inDerErklaerung[k].abzug += v.Abzug;
        if (!v.Fall.empty()) inDerErklaerung[k].geschuldet += v.Steuer;
        namen[k] = v.BelegNr;
      }
      for (const auto& d : doppik) {
        const auto klasse = doppikEinordnung(d);
        if (klasse.Kind == "Vorsteuer" && abzugAm(verlauf, d.BookingDate)) inDerErklaerung[{"Buchung", d.ID}].abzug += klasse.Tax;
      }
      double abzugJournal = 0, geschuldetJournal = 0;
      for (const auto& [k, m] : imJournal) {
        abzugJournal += m.abzug;
        geschuldetJournal += m.geschuldet;
      }
      abzugJournal = r2(abzugJournal);
      geschuldetJournal = r2(geschuldetJournal);
      for (const bool steuer : {false, true}) {
        const double erklaert = steuer ? geschuldet : abzug, gebucht = steuer ? geschuldetJournal : abzugJournal;
        if (std::abs(erklaert - gebucht) < 0.005) continue;
        ++n;
        if (out.size() >= grenze) continue;
        VorsteuerAbweichung a;
        a.BetriebID = betrieb;
        a.Monat = monat;
        a.Feld = steuer ? "KZ 89/93/47/85 (Steuer als Leistungsempfänger)" : "KZ 66/61/67 (Vorsteuer)";
        a.Voranmeldung = erklaert;
        a.Journal = gebucht;
        // The documents whose share differs, each named by its number.
        std::set<belegSchluessel> alle;
        for (const auto& [k, m] : inDerErklaerung) alle.insert(k);
        for (const auto& [k, m] : imJournal) alle.insert(k);
        std::vector<std::pair<belegSchluessel, std::pair<double, double>>> belege;
        for (const auto& k : alle) {
          const auto e = inDerErklaerung.find(k);
          const auto j = imJournal.find(k);
          const double x = e == inDerErklaerung.end() ? 0 : steuer ? e->second.geschuldet : e->second.abzug;
          const double y = j == imJournal.end() ? 0 : steuer ? j->second.geschuldet : j->second.abzug;
          if (std::abs(x - y) >= 0.005) belege.push_back({k, {x, y}});
        }
        std::vector<int64_t> eingang, abrechnung;
        for (const auto& [k, xy] : belege)
          if (!namen.count(k)) (k.art == "Eingangsrechnung" ? eingang : abrechnung).push_back(k.id);
        mitKontext("Belege der Abweichung konnten nicht gelesen werden", [&] {
          jeIdBlock(db, "SELECT `id`, COALESCE(`invoice_number`, '') FROM `incoming_invoices` WHERE `id` IN (%s)", {},
                    einmalig(eingang), [&](const db::Row& row) { namen[belegSchluessel{"Eingangsrechnung", row.get<int64_t>(0)}] = txt(row, 1); });
          jeIdBlock(db, "SELECT `id`, COALESCE(`document_number`, '') FROM `documents` WHERE `id` IN (%s)", {},
                    einmalig(abrechnung), [&](const db::Row& row) {
                      namen[belegSchluessel{"Abrechnungsgutschrift", row.get<int64_t>(0)}] = txt(row, 1);
                    });
        });
        for (const auto& [k, xy] : belege) {
          std::string name = k.art + " ";
          if (k.art == "Buchung") name += nummern.count(k.id) ? nummern[k.id] : std::to_string(k.id);
          else name += namen.count(k) && !namen[k].empty() ? namen[k] : "#" + std::to_string(k.id);
          a.Belege.push_back(name + ": Voranmeldung " + betragText(xy.first) + ", Journal " + betragText(xy.second));
          if (a.Belege.size() == 5 && belege.size() > 5) {
            a.Belege.push_back("… und " + std::to_string(belege.size() - 5) + " weitere");
            break;
          }
        }
        out.push_back(std::move(a));
      }
    }
  }
  if (anzahl) *anzahl = n;
  return out;
}

}  // namespace kh::vat
