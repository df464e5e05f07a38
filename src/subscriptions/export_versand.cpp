// The customer and shipping sheets of the subscription export: people and
// addresses rather than subscriptions, for mail merges, packing lists and
// labels.
#include <algorithm>
#include <cmath>
#include <map>

#include "anschrift/zeichen.h"
#include "common/strings.h"
#include "subscriptions/export.h"

namespace kh::subscriptions {

namespace zeichen = ::kh::anschrift;

namespace {

using AboListe = std::vector<std::shared_ptr<exportAbo>>;

// Trimming the joined text means a missing number or name leaves no stray space at either end.
std::string produktText(const exportAbo& a) { return trim(a.PNr + " " + a.PName); }

// The subscriptions split by product: products in order of their first
// subscription, then sorted by product text (stable, so equal texts keep
// that order).
std::vector<std::pair<std::string, AboListe>> jeProdukt(const AboListe& abos) {
  // Groups by ProduktID, not by text, so two products with the same number and name stay separate
  // entries. index holds positions in out, because references into it would break when push_back
  // reallocates.
  std::vector<std::pair<std::string, AboListe>> out;
  std::map<int64_t, size_t> index;
  for (const auto& a : abos) {
    // out.size() is read before the push, so a new product is mapped to the slot it is about to
    // get. Products 7, 3, 7 give slots 0 and 1, and the third subscription joins slot 0.
    auto [it, neu] = index.try_emplace(a->ProduktID, out.size());
    if (neu) out.push_back({produktText(*a), {}});
    out[it->second].second.push_back(a);
  }
  // Sorting moves the entries, so the positions in index are no longer valid from here on.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return out;
}

// Builds a multi-line address block and drops blank lines, so a missing company leaves no gap. The
// country is appended unless it is empty or exactly "DE"; callers therefore pass it trimmed and in
// upper case.
std::string anschriftenfeld(const std::vector<std::string>& zeilen, const std::string& land) {
  std::vector<std::string> teile;
  for (const auto& z : zeilen)
    if (!trim(z).empty()) teile.push_back(z);
  if (!land.empty() && land != "DE") teile.push_back(land);
  return join(teile, "\n");
}

// Appends titles and widths in step, so Kopf and Breiten stay the same length. It can be called
// repeatedly to build a header in sections; the row code must push its values in the same order.
void versandKopf(ExportBlatt& b, const std::vector<std::pair<std::string, double>>& spalten) {
  for (const auto& [t, w] : spalten) {
    b.Kopf.push_back(t);
    b.Breiten.push_back(w);
  }
}

}  // namespace

// --- customer sheets ----------------------------------------------------------------

std::vector<ExportBlatt> exportDaten::blaetterKunden() {
  ladeAnschriften();
  // Any unknown option value falls back: the address kind to "rechnung", the grouping below to
  // "produkt".
  const std::string art = opt.Anschrift == "lieferung" ? "lieferung" : "rechnung";
  const std::string gruppierung =
      opt.Gruppierung == "kunde" || opt.Gruppierung == "abo" ? opt.Gruppierung : std::string("produkt");

  auto baue = [&](const std::string& name, const AboListe& liste) {
    // One output row, possibly merged from several subscriptions. a points to the first of them
    // without owning it and supplies the customer and product columns; the other fields are
    // accumulated.
    struct kundenZeile {
      const exportAbo* a = nullptr;
      std::vector<std::string> produkte, abos, status;
      double menge = 0, monat = 0;
      std::string beginn;
    };
    std::vector<kundenZeile> zeilen;
    std::map<std::string, size_t> index;
    for (const auto& ap : liste) {
      const exportAbo& a = *ap;
      // One non-blank address of the two is enough to keep the subscription.
      if (opt.NurMitEmail && trim(a.KEmail).empty() && trim(a.KRechnungsEmail).empty()) continue;
      // The key decides what is merged: one row per subscription, per customer, or per product and
      // customer. The slash keeps the two IDs apart: product 5 with customer 12 gives "5/12",
      // product 51 with customer 2 gives "51/2".
      const std::string key = gruppierung == "abo"     ? "a" + std::to_string(a.ID)
                              : gruppierung == "kunde" ? std::to_string(a.KundeID)
                                                       : std::to_string(a.ProduktID) + "/" + std::to_string(a.KundeID);
      auto [it, neu] = index.try_emplace(key, zeilen.size());
      if (neu) {
        zeilen.emplace_back();
        zeilen.back().a = &a;
      }
      // Taken after the possible emplace_back, which may move the rows in memory; it is valid for
      // this pass only.
      kundenZeile& z = zeilen[it->second];
      const std::string pt = a.PNr + " " + a.PName;
      // Products and statuses are listed once each in order of first appearance, while
      // subscription numbers are all kept.
      if (std::find(z.produkte.begin(), z.produkte.end(), pt) == z.produkte.end()) z.produkte.push_back(pt);
      z.abos.push_back(a.Nummer);
      const std::string st = statusText(a.Status);
      if (std::find(z.status.begin(), z.status.end(), st) == z.status.end()) z.status.push_back(st);
      z.menge += a.Menge;
      // Quantity counts every merged subscription, but the monthly value only those that affect
      // revenue. A row can thus show a quantity of 3 with a value covering 2.
      if (a.umsatzwirksam()) z.monat += a.monatswert;
      // Keeps the earliest non-empty start. The comparison is textual, so it is chronological only
      // for year-first dates such as 2024-03-01.
      if (z.beginn.empty()) {
        z.beginn = a.Beginn;
      } else if (!a.Beginn.empty() && a.Beginn < z.beginn) {
        z.beginn = a.Beginn;
      }
    }
    // The product number leads only when grouping by product; then the lower-cased customer name
    // and the subscription number decide. Numbers compare as text, so "10" sorts before "9".
    std::stable_sort(zeilen.begin(), zeilen.end(), [&](const kundenZeile& x, const kundenZeile& y) {
      if (gruppierung == "produkt" && x.a->PNr != y.a->PNr) return x.a->PNr < y.a->PNr;
      const std::string nx = zeichen::klein(x.a->kundenname()), ny = zeichen::klein(y.a->kundenname());
      if (nx != ny) return nx < ny;
      return x.a->Nummer < y.a->Nummer;
    });
    ExportBlatt b;
    b.Name = name;
    // Rows per customer can span products and get one joined column instead of two. The same
    // condition below must choose the matching cells.
    if (gruppierung == "kunde") versandKopf(b, {{"Abo-Produkte", 34}});
    else versandKopf(b, {{"Abo-Produkt-Nr.", 15}, {"Abo-Produkt", 26}});
    versandKopf(b, {{"Kunden-Nr.", 12},       {"Kunde", 28},        {"Firma", 22},           {"Anrede", 9},
             {"Titel", 8},             {"Vorname", 14},      {"Nachname", 16},        {"Briefanrede", 32},
             {"Anschrift: Firma", 22}, {"Anschrift: Name", 22}, {"Straße", 22},       {"Hausnr.", 8},
             {"PLZ", 8},               {"Ort", 18},          {"Bundesland", 12},      {"Land", 6},
             {"Anschriftenfeld", 40},  {"E-Mail", 26},       {"Rechnungs-E-Mail", 26}, {"Telefon", 16},
             {"Mobil", 16},            {"Abo-Nr.", 22},      {"Status", 16},          {"Menge", 8},
             {"Kunde seit", 12},       {"Monatswert netto", 13}});
    for (const auto& z : zeilen) {
      const exportAbo& a = *z.a;
      const anschrift an = anschriftVon(a.KundeID, art);
      std::string firma = an.Firma, person = trim(an.Vorname + " " + an.Nachname);
      // The customer record steps in only when the address has neither company nor person, so the
      // two sources are not mixed within one recipient.
      if (firma.empty() && person.empty()) {
        firma = trim(a.KFirma);
        person = trim(trim(a.KTitel + " " + a.KVorname) + " " + a.KNachname);
      }
      // Normalising the country here makes " de " count as domestic, so it adds no line. The
      // separate country column keeps the stored spelling.
      const std::string feld = anschriftenfeld(
          {firma, person, trim(an.Strasse + " " + an.Hausnummer), trim(an.PLZ + " " + an.Ort)},
          zeichen::gross(trim(an.Land)));
      std::vector<ExportWert> zeile;
      if (gruppierung == "kunde") {
        zeile.push_back(join(z.produkte, "; "));
      } else {
        zeile.push_back(a.PNr);
        zeile.push_back(a.PName);
      }
      // The order must follow the header above exactly, since cells and titles are matched by
      // position alone.
      for (ExportWert w : std::vector<ExportWert>{a.KNr, a.kundenname(), a.KFirma, a.KAnrede, a.KTitel, a.KVorname,
                                                  a.KNachname, briefanrede(a.KTyp, a.KAnrede, a.KTitel, a.KNachname),
                                                  firma, person, an.Strasse, an.Hausnummer, an.PLZ, an.Ort,
                                                  an.Bundesland, an.Land, feld, a.KEmail, a.KRechnungsEmail,
                                                  a.KTelefon, a.KMobil, join(z.abos, ", "), join(z.status, ", "),
                                                  menge(z.menge), datum(z.beginn), betrag(z.monat)})
        zeile.push_back(std::move(w));
      b.Zeilen.push_back(std::move(zeile));
    }
    return b;
  };

  std::vector<ExportBlatt> out;
  // A customer row may combine several products and so belongs to no single product sheet; the
  // split option is ignored for that grouping.
  if (!opt.BlattJeProdukt || gruppierung == "kunde") {
    out.push_back(baue("Kundenliste", abos));
    return out;
  }
  // A product whose subscriptions are all dropped by the e-mail filter still gets a sheet with
  // just its header. Without any subscriptions, one header-only sheet is returned.
  for (const auto& [name, liste] : jeProdukt(abos)) out.push_back(baue(name, liste));
  if (out.empty()) out.push_back(baue("Kundenliste", {}));
  return out;
}

// --- shipping sheets --------------------------------------------------------------------

std::pair<std::string, std::string> versandEmpfaenger(const exportAbo& a, const anschrift& an) {
  // The customer record replaces the address names only if both are blank after trimming.
  std::string firma = trim(an.Firma);
  std::string name = trim(trim(an.Vorname) + " " + trim(an.Nachname));
  if (firma.empty() && name.empty()) {
    firma = trim(a.KFirma);
    name = trim(trim(trim(a.KTitel) + " " + trim(a.KVorname)) + " " + trim(a.KNachname));
  }
  // The first line is filled whenever any name is known: the company if there is one, otherwise
  // the person. Callers can therefore detect a missing recipient by the first line alone.
  if (!firma.empty()) return {firma, name};
  return {name, ""};
}

std::vector<ExportBlatt> exportDaten::blaetterVersand() {
  ladeAnschriften();
  // Unknown values mean one row per subscription.
  const std::string modus =
      opt.VersandZeile == "anschrift" || opt.VersandZeile == "exemplar" ? opt.VersandZeile : std::string("abo");

  // One package, address or label row, depending on the mode. nr and von stay 0 except for labels.
  // land(), plz() and name() return normalised values for sorting, leaving the stored address
  // untouched.
  struct versandZeile {
    const exportAbo* a = nullptr;
    anschrift an;
    std::string zeile1, zeile2;
    double exemplare = 0;
    std::vector<std::string> abos, notizen;
    int64_t nr = 0, von = 0;
    std::string land() const { return zeichen::gross(trim(an.Land)); }
    std::string plz() const { return trim(an.PLZ); }
    std::string name() const { return zeichen::klein(zeile1 + " " + zeile2); }
  };

  auto baue = [&](const std::string& name, const AboListe& liste) {
    std::vector<versandZeile> zeilen;
    std::map<std::string, size_t> index;
    for (const auto& ap : liste) {
      const exportAbo& a = *ap;
      if (opt.VersandLaufend && !a.laufendAm(stichtag)) continue;
      // Written as a negation so that NaN is dropped along with zero and negative quantities.
      if (!(a.Menge > 0)) continue;
      versandZeile z;
      z.a = &a;
      // Shipping asks for the delivery address whatever opt.Anschrift says.
      z.an = anschriftVon(a.KundeID, "lieferung");
      std::tie(z.zeile1, z.zeile2) = versandEmpfaenger(a, z.an);
      z.exemplare = a.Menge;
      z.abos = {a.Nummer};
      if (const std::string n = trim(a.Notiz); !n.empty()) z.notizen = {n};
      if (modus == "anschrift") {
        // A control character separates the key parts so neighbours cannot run together: house
        // number "1" with postcode "12345" would otherwise equal "11" with "2345".
        const std::string us(1, char(31));
        // Same product, recipient and address share a row, ignoring case. The customer ID is not
        // part of the key, so two customers can merge; the customer columns then come from the
        // first.
        const std::string key = zeichen::klein(std::to_string(a.ProduktID) + us + z.zeile1 + us + z.zeile2 + us +
                                                 z.an.Strasse + us + z.an.Hausnummer + us + z.an.PLZ + us + z.an.Ort +
                                                 us + z.an.Land);
        auto [it, neu] = index.try_emplace(key, zeilen.size());
        if (neu) {
          zeilen.push_back(std::move(z));
        } else {
          versandZeile& alt = zeilen[it->second];
          alt.exemplare += a.Menge;
          alt.abos.push_back(a.Nummer);
          alt.notizen.insert(alt.notizen.end(), z.notizen.begin(), z.notizen.end());
        }
      } else if (modus == "exemplar") {
        // Part quantities round up, 2.5 to 3 labels, while the small deduction keeps 3.0000000002
        // at 3. Capping at 500 before the cast also keeps huge values within integer range.
        const auto n = int64_t(std::min(500.0, std::ceil(a.Menge - 0.000000001)));
        for (int64_t i = 1; i <= n; ++i) {
          // Each label is a full copy counting one copy, so the sheet's total matches the number
          // of labels.
          versandZeile e = z;
          e.exemplare = 1;
          e.nr = i;
          e.von = n;
          zeilen.push_back(std::move(e));
        }
      } else {
        zeilen.push_back(std::move(z));
      }
    }
    // Shared tie-breaker for all sort modes. The final comparison by nr keeps the labels of one
    // subscription in the order 1/3, 2/3, 3/3.
    auto nachName = [](const versandZeile& x, const versandZeile& y) {
      const std::string nx = x.name(), ny = y.name();
      if (nx != ny) return nx < ny;
      if (x.a->Nummer != y.a->Nummer) return x.a->Nummer < y.a->Nummer;
      return x.nr < y.nr;
    };
    const std::string& sort = opt.VersandSortierung;
    std::stable_sort(zeilen.begin(), zeilen.end(), [&](const versandZeile& x, const versandZeile& y) {
      if (sort == "name") return nachName(x, y);
      if (sort == "produkt") {
        if (x.a->PNr != y.a->PNr) return x.a->PNr < y.a->PNr;
        return nachName(x, y);
      }
      // Equal countries fall through to the postcode, which is also the default for unknown sort
      // values. Postcodes compare as text, so "01067" comes before "10115".
      if (sort == "land" && x.land() != y.land()) return x.land() < y.land();
      if (x.plz() != y.plz()) return x.plz() < y.plz();
      return nachName(x, y);
    });
    ExportBlatt b;
    b.Name = name;
    versandKopf(b, {{"Lfd. Nr.", 7},
             {"Empfänger", 28},
             {"Empfänger Zeile 2", 24},
             {"Straße", 22},
             {"Hausnr.", 8},
             {"Straße und Hausnr.", 26},
             {"PLZ", 8},
             {"Ort", 18},
             {"Land", 6},
             {"Anschriftenfeld", 40},
             {"Abo-Produkt-Nr.", 15},
             {"Abo-Produkt", 26},
             {"Exemplare", 10}});
    // The label column sits between the copies and the subscription number; the row code inserts
    // its cell at the same point.
    if (modus == "exemplar") versandKopf(b, {{"Etikett", 9}});
    versandKopf(b, {{"Abo-Nr.", 20},
             {"Kunden-Nr.", 12},
             {"Kunde", 26},
             {"E-Mail", 26},
             {"Telefon", 16},
             {"Hinweis (Abo-Notiz)", 30},
             {"Prüfen", 22}});
    // Numbering follows the sorted order and restarts at 1 on each sheet.
    int64_t lfd = 0;
    for (const auto& z : zeilen) {
      const exportAbo& a = *z.a;
      const std::string strasse = trim(z.an.Strasse + " " + z.an.Hausnummer);
      std::string mail = trim(a.KEmail);
      if (mail.empty()) mail = trim(a.KRechnungsEmail);
      // The phone number of the delivery address comes first, then the customer's landline field,
      // then the mobile one.
      std::string telefon = trim(z.an.Telefon);
      if (telefon.empty()) telefon = trim(a.KTelefon);
      if (telefon.empty()) telefon = trim(a.KMobil);
      // Gaps are reported in the last column and the row is kept. An address with a street but no
      // postcode yields "PLZ/Ort fehlt".
      std::vector<std::string> fehlt;
      if (trim(z.zeile1).empty()) fehlt.push_back("Empfänger fehlt");
      if (trim(z.an.Strasse).empty()) fehlt.push_back("Straße fehlt");
      if (trim(z.an.PLZ).empty() || trim(z.an.Ort).empty()) fehlt.push_back("PLZ/Ort fehlt");
      std::vector<ExportWert> zeile = {++lfd,
                                       z.zeile1,
                                       z.zeile2,
                                       z.an.Strasse,
                                       z.an.Hausnummer,
                                       strasse,
                                       z.an.PLZ,
                                       z.an.Ort,
                                       z.land(),
                                       anschriftenfeld({z.zeile1, z.zeile2, strasse, trim(z.an.PLZ + " " + z.an.Ort)},
                                                       z.land()),
                                       a.PNr,
                                       a.PName,
                                       menge(z.exemplare)};
      if (modus == "exemplar") zeile.push_back(std::to_string(z.nr) + "/" + std::to_string(z.von));
      for (ExportWert w : std::vector<ExportWert>{join(z.abos, ", "), a.KNr, a.kundenname(), mail, telefon,
                                                  join(z.notizen, " | "), join(fehlt, ", ")})
        zeile.push_back(std::move(w));
      b.Zeilen.push_back(std::move(zeile));
    }
    return b;
  };

  std::vector<ExportBlatt> out;
  if (!opt.VersandJeProdukt) {
    out.push_back(baue("Versandliste", abos));
    return out;
  }
  for (const auto& [name, liste] : jeProdukt(abos)) {
    // Whether a product has anything to ship is known only after baue has applied its filters, so
    // emptiness is tested on the finished sheet.
    ExportBlatt b = baue("Versand " + name, liste);
    if (!b.Zeilen.empty()) out.push_back(std::move(b));
  }
  // If every product sheet was dropped, one sheet with just the header remains, so the result is
  // not empty.
  if (out.empty()) out.push_back(baue("Versandliste", {}));
  return out;
}

}  // namespace kh::subscriptions
