// The short business analysis (BWA), derived entirely from one EÜR result.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "betriebe/stamm/euer_zeilen.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

// Maps cost-type keys to the German labels printed in the analysis. The map is a function-local
// static, built once at the first call and handed out by reference, so callers may keep the
// reference. The keys "unmapped" and "" share one text, so an expense that carries no key still
// gets a readable label. For a key that is absent here, bwaKostenarten uses the label that comes
// with the expense.
const std::map<std::string, std::string>& bwaKostenartLabels() {
  static const std::map<std::string, std::string> labels = {
      {"wareneingang", "Wareneingang / Material"},
      {"fremdleistung", "Fremdleistungen"},
      {"skonto_erhalten", "Erhaltene Skonti"},
      {"skonto_gewaehrt", "Gewährte Skonti"},
      {"personal", "Löhne, Gehälter und Sozialabgaben"},
      {"raumkosten", "Miete und Pacht"},
      {"nebenkosten", "Nebenkosten des Grundstücks"},
      {"erhaltungsaufwand_gebaeude", "Instandhaltung betrieblicher Räume"},
      {"arbeitszimmer", "Häusliches Arbeitszimmer"},
      {"tagespauschale", "Tagespauschale Homeoffice"},
      {"doppelte_haushaltsfuehrung", "Doppelte Haushaltsführung"},
      {"kfz_steuer", "Kfz-Steuern"},
      {"versicherung", "Versicherungen und Beiträge"},
      {"bewirtung", "Bewirtungskosten"},
      {"geschenke_abziehbar", "Geschenke (abziehbar)"},
      {"beschraenkt_sonstige", "Sonstige beschränkt abziehbare Kosten"},
      {"verpflegung", "Verpflegungsmehraufwand"},
      {"kfz", "Laufende Kfz-Kosten"},
      {"kfz_leasing", "Kfz-Leasing und -Miete"},
      {"kfz_nutzungseinlage", "Kfz-Nutzungseinlage"},
      {"kfz_entfernungspauschale", "Entfernungspauschale"},
      {"kfz_wege_wohnung", "Fahrten Wohnung–Betrieb"},
      {"kfz_wege_wohnung_haben", "Fahrten Wohnung–Betrieb (Haben)"},
      {"werbung", "Werbekosten"},
      {"reisekosten", "Reisekosten"},
      {"verpackung_transport", "Verpackung und Transport"},
      {"afa", "Abschreibungen auf Sachanlagen"},
      {"afa_gebaeude", "Abschreibungen auf Gebäude"},
      {"afa_immateriell", "Abschreibungen auf immaterielle Werte"},
      {"gwg", "Sofortabschreibung geringwertiger Wirtschaftsgüter"},
      {"sammelposten", "Abschreibung Sammelposten"},
      {"sonderabschreibung", "Sonderabschreibungen § 7g EStG"},
      {"restbuchwert", "Restbuchwert abgegangener Anlagen"},
      {"ruecklagen", "Rücklagen und Ausgleichsposten"},
      {"instandhaltung", "Reparaturen und Instandhaltung"},
      {"buerobedarf", "Bürobedarf"},
      {"porto_telefon", "Telefon, Internet"},
      {"edv_kosten", "EDV-Kosten"},
      {"rechtsberatung", "Rechts- und Beratungskosten"},
      {"fortbildung", "Fortbildung und Fachliteratur"},
      {"geldverkehr", "Nebenkosten des Geldverkehrs"},
      {"abfallentsorgung", "Abfallentsorgung"},
      {"miete_bewegliche", "Miete beweglicher Wirtschaftsgüter"},
      {"sonstige", "Übrige betriebliche Aufwendungen"},
      {"zinsen", "Zinsaufwand"},
      {"zinsen_anlagevermoegen", "Zinsen zur Finanzierung des Anlagevermögens"},
      {"unmapped", "Nicht zugeordnete Aufwendungen"},
      {"", "Nicht zugeordnete Aufwendungen"},
  };
  return labels;
}

namespace {

// Received discounts sit in the material group, so they enter the gross profit and not the
// overhead. A key may stand in just one of the three lists: nimm does not look at benutzt, so a
// key named twice would be summed twice.
const std::vector<std::string> kMaterial = {"wareneingang", "fremdleistung", "skonto_erhalten"};
// Interest stays out of the cost blocks and is deducted after the operating result.
const std::vector<std::string> kZinsen = {"zinsen", "zinsen_anlagevermoegen"};
// The order of the blocks is the order of the cost rows in the finished analysis. The label
// "Personalkosten" is also compared literally in BuildBWA to fill the staff cost figure, so
// renaming it here alone would leave that figure and its ratio at 0.
const std::vector<std::pair<std::string, std::vector<std::string>>> kBloecke = {
    {"Personalkosten", {"personal"}},
    {"Raumkosten",
     {"raumkosten", "nebenkosten", "erhaltungsaufwand_gebaeude", "arbeitszimmer", "tagespauschale",
      "doppelte_haushaltsfuehrung"}},
    {"Betriebliche Steuern", {"kfz_steuer"}},
    {"Versicherungen und Beiträge", {"versicherung"}},
    {"Besondere Kosten", {"bewirtung", "geschenke_abziehbar", "beschraenkt_sonstige", "verpflegung"}},
    {"Fahrzeugkosten",
     {"kfz", "kfz_leasing", "kfz_nutzungseinlage", "kfz_entfernungspauschale", "kfz_wege_wohnung",
      "kfz_wege_wohnung_haben"}},
    {"Werbe- und Reisekosten", {"werbung", "reisekosten"}},
    {"Kosten der Warenabgabe", {"verpackung_transport"}},
    {"Abschreibungen",
     {"afa", "afa_gebaeude", "afa_immateriell", "gwg", "sammelposten", "sonderabschreibung", "restbuchwert",
      "ruecklagen"}},
    {"Reparatur und Instandhaltung", {"instandhaltung"}},
    {"Sonstige Kosten",
     {"buerobedarf", "porto_telefon", "edv_kosten", "rechtsberatung", "fortbildung", "geldverkehr",
      "abfallentsorgung", "miete_bewegliche", "sonstige", "skonto_gewaehrt"}},
};

// Largest amount first. The sort is stable, so parts of equal amount keep the order in which they
// were collected.
void nachBetrag(std::vector<BWAPart>& parts) {
  std::stable_sort(parts.begin(), parts.end(), [](const BWAPart& a, const BWAPart& b) { return a.Amount > b.Amount; });
}

}  // namespace

// Sums the deductible expenses per cost-type key. With gross set, the gross amounts are added
// instead of the net ones; the count is the same in both cases. Lines and parts with the same key
// merge into one entry, and non-deductible ones are left out.
std::map<std::string, BWAPart> bwaKostenarten(const EuerResult& euer, bool gross) {
  std::map<std::string, BWAPart> map;
  const auto& labels = bwaKostenartLabels();
  const auto& zeilen = betriebe::EuerZeilen();
  auto add = [&](const std::string& key, const std::string& eigenes, double amount, double brutto, int64_t count) {
    BWAPart& p = map[key];
    // The label is settled by the first amount booked under a key; later lines with another label
    // of their own do not change it.
    if (p.Label.empty()) {
      auto it = labels.find(key);
      p.Label = it != labels.end() ? it->second : eigenes;
    }
    p.Key = key;
    p.Amount += gross ? brutto : amount;
    p.Count += count;
  };
  for (const auto& l : euer.Expenses) {
    // A line with DavonZeile above 0 is skipped together with its parts, before either branch
    // below can add it.
    if (l.DavonZeile > 0) continue;
    // A line with parts is counted through them alone; adding its own amount too would count the
    // money twice. A line of 100 with a deductible part of 60 and a non-deductible part of 40
    // contributes 60.
    if (!l.Parts.empty()) {
      for (const auto& p : l.Parts)
        if (!p.NichtAbziehbar) add(p.Key, p.Label, p.Amount, p.Gross, p.Count);
      continue;
    }
    // Without parts, the line table decides by key whether the line is deductible. A key the table
    // does not know counts as deductible.
    auto it = zeilen.find(l.Key);
    if (it != zeilen.end() && it->second.NichtAbziehbar) continue;
    add(l.Key, l.Label, l.Amount, l.Gross, l.Count);
  }
  return map;
}

// Builds the figures first and the printed rows last, because the percentages need the finished
// revenue and the cost rows need the finished sums. A small business is shown with gross revenue
// and gross costs, others with net. Example: revenue 10000, material 3000, overhead 4000 and
// interest 500 give a gross profit of 7000, an operating result of 3000 and a preliminary result
// of 2500, a return of 25 percent.
BWAResult BuildBWA(const EuerResult& euer, bool smallBusiness) {
  BWAResult r;
  auto map = bwaKostenarten(euer, smallBusiness);
  r.PeriodFrom = euer.PeriodFrom;
  r.PeriodTo = euer.PeriodTo;
  r.TaxationType = euer.TaxationType;
  r.SmallBusiness = smallBusiness;
  r.NichtAbziehbar = euer.NonDeductible;
  r.PrivatEntnahmen = euer.PrivateWithdrawal;
  r.PrivatEinlagen = euer.PrivateDeposit;
  r.UStZahllast = euer.VatPayable;
  r.BelegeEinnahmen = euer.InvoiceCount;
  r.BelegeAusgaben = euer.ExpenseCount;
  r.UnassignedCount = euer.UnassignedCount;
  r.UnassignedNet = euer.UnassignedNet;

  r.Umsatzerloese = smallBusiness ? euer.IncomeGross : euer.IncomeNet;
  // Shown for information only. The amount is not added to Gesamtleistung, since the row's note
  // says revenue already contains it.
  r.Wertabgaben = euer.UWA.VehicleNet + euer.UWA.OtherNet;
  r.Gesamtleistung = r.Umsatzerloese;
  // Share of revenue in percent, or 0 when there is no revenue to divide by. It reads r at the
  // moment of the call, so Gesamtleistung must be set before the first use.
  auto p = [&](double x) { return r.Gesamtleistung != 0 ? x / r.Gesamtleistung * 100 : 0.0; };

  std::set<std::string> benutzt;
  // Takes the given keys out of the cost map: appends their non-zero entries to parts, sorts them
  // by amount and returns the sum. Keys found are recorded in benutzt, which is how the leftover
  // loop below knows what has been placed.
  auto nimm = [&](const std::vector<std::string>& keys, std::vector<BWAPart>& parts) {
    double summe = 0;
    for (const auto& k : keys) {
      auto it = map.find(k);
      if (it == map.end()) continue;
      benutzt.insert(k);
      if (it->second.Amount == 0) continue;
      parts.push_back(it->second);
      summe += it->second.Amount;
    }
    nachBetrag(parts);
    return summe;
  };

  std::vector<BWAPart> material;
  r.Wareneinsatz = nimm(kMaterial, material);
  r.Rohertrag = r.Gesamtleistung - r.Wareneinsatz;
  std::vector<BWARow> kosten;
  for (const auto& [label, keys] : kBloecke) {
    std::vector<BWAPart> parts;
    const double summe = nimm(keys, parts);
    if (label == "Personalkosten") r.Personalkosten = summe;
    // A block whose parts cancel out, such as 50 and -50, is still listed, because its parts are
    // worth showing. The percentage is entered as 0 here and filled in when the rows are put
    // together.
    if (summe != 0 || !parts.empty()) {
      kosten.push_back({label, summe, 0, "detail", std::move(parts), ""});
      r.Gesamtkosten += summe;
    }
  }
  std::vector<BWAPart> weitere;
  double weitereSumme = 0;
  // Collects what no list names, so that costs under a new or empty key still reach the total.
  // Interest has to be excluded by name, because nimm takes it only after this loop and benutzt
  // does not hold it yet.
  for (const auto& [key, part] : map) {
    if (benutzt.count(key) || std::find(kZinsen.begin(), kZinsen.end(), key) != kZinsen.end()) continue;
    if (part.Amount == 0) continue;
    weitere.push_back(part);
    weitereSumme += part.Amount;
  }
  nachBetrag(weitere);
  if (weitereSumme != 0) {
    kosten.push_back({"Weitere betriebliche Aufwendungen", weitereSumme, 0, "detail", std::move(weitere),
                      "Konten ohne Zuordnung zu einem Standard-Kostenblock"});
    r.Gesamtkosten += weitereSumme;
  }
  r.Betriebsergebnis = r.Rohertrag - r.Gesamtkosten;
  std::vector<BWAPart> zinsen;
  r.Zinsaufwand = nimm(kZinsen, zinsen);
  // Interest is held as a positive expense, so its sign turns here and the next line can simply
  // add.
  r.NeutralesErg = -r.Zinsaufwand;
  r.VorlaeufigesErg = r.Betriebsergebnis + r.NeutralesErg;
  r.Rohertragsquote = p(r.Rohertrag);
  r.Materialquote = p(r.Wareneinsatz);
  r.Personalquote = p(r.Personalkosten);
  r.Kostenquote = p(r.Gesamtkosten);
  r.Umsatzrentabilita = p(r.VorlaeufigesErg);

  r.Rows.push_back({"Umsatzerlöse", r.Umsatzerloese, p(r.Umsatzerloese), "detail", {}, ""});
  if (r.Wertabgaben != 0)
    r.Rows.push_back({"davon unentgeltliche Wertabgaben", r.Wertabgaben, p(r.Wertabgaben), "detail", {},
                      "nachrichtlich, in den Umsatzerlösen enthalten"});
  r.Rows.push_back({"Gesamtleistung", r.Gesamtleistung, 100, "subtotal", {}, ""});
  r.Rows.push_back({"Material- und Wareneinsatz", r.Wareneinsatz, p(r.Wareneinsatz), "detail", material, ""});
  r.Rows.push_back({"Rohertrag", r.Rohertrag, p(r.Rohertrag), "subtotal", {}, ""});
  // The rows are moved out, parts included, so kosten must not be read after this loop.
  for (auto& k : kosten) {
    k.Percent = p(k.Amount);
    r.Rows.push_back(std::move(k));
  }
  r.Rows.push_back({"Gesamtkosten", r.Gesamtkosten, p(r.Gesamtkosten), "subtotal", {}, ""});
  r.Rows.push_back({"Betriebsergebnis", r.Betriebsergebnis, p(r.Betriebsergebnis), "result", {}, ""});
  if (r.Zinsaufwand != 0) {
    r.Rows.push_back({"Zinsaufwand", r.Zinsaufwand, p(r.Zinsaufwand), "detail", zinsen, ""});
    r.Rows.push_back({"Neutrales Ergebnis", r.NeutralesErg, p(r.NeutralesErg), "subtotal", {}, ""});
  }
  r.Rows.push_back({"Vorläufiges Ergebnis", r.VorlaeufigesErg, p(r.VorlaeufigesErg), "result", {},
                    "entspricht dem Gewinn der Einnahmen-Überschuss-Rechnung"});
  return r;
}

// The values are positional and must follow the field order of BWAMonth. MonateAufPeriodeRunden
// pairs the same fields with the same period figures.
BWAMonth BWAMonatAus(const std::string& label, const std::string& from, const std::string& to, const BWAResult& m) {
  return BWAMonth{label, from, to, m.Gesamtleistung, m.Gesamtkosten, m.VorlaeufigesErg, m.Rohertrag};
}

// Rounds the monthly figures to cents and spreads the remaining cents so that the months add up to
// the rounded period figure. Three months of 33.333 against a period of 100.00 become 33.33 each,
// one cent short, and the last month is raised to 33.34. Each of the four fields is fitted on its
// own.
void MonateAufPeriodeRunden(std::vector<BWAMonth>& monate, const BWAResult& periode) {
  if (monate.empty()) return;
  auto angleichen = [&](double BWAMonth::*feld, double ziel) {
    int64_t summe = 0;
    for (auto& m : monate) {
      m.*feld = r2(m.*feld);
      summe += std::llround(m.*feld * 100);
    }
    // Counted in whole cents, so the comparison with 0 is exact. With twelve months a gap of up to
    // 6 cents is spread; a larger one cannot come from rounding alone and is left as it is, with
    // the months already rounded.
    int64_t luecke = std::llround(r2(ziel) * 100) - summe;
    // Only rounding: at most half a cent per month.
    if (luecke == 0 || std::abs(double(luecke)) > 0.5 * double(monate.size()) + 1e-9) return;
    const int64_t schritt = luecke > 0 ? 1 : -1;
    // |luecke| is below the number of months: one cent each from the last.
    for (size_t k = 0; k < monate.size() && luecke != 0; ++k) {
      auto& m = monate[monate.size() - 1 - k];
      // Rounded again, because adding 0.01 to a binary fraction can leave a tiny remainder.
      m.*feld = r2(m.*feld + double(schritt) / 100);
      luecke -= schritt;
    }
  };
  angleichen(&BWAMonth::Erloese, periode.Gesamtleistung);
  angleichen(&BWAMonth::Kosten, periode.Gesamtkosten);
  angleichen(&BWAMonth::Ergebnis, periode.VorlaeufigesErg);
  angleichen(&BWAMonth::Rohertrag, periode.Rohertrag);
}

}  // namespace kh::vat
