// The billing lines of a rental contract: due minus billed units per line up
// to a cut-off date, with period, amount, unit code and the invoice texts;
// and the payment term of rental invoices.
#include <cmath>

#include "common/strings.h"
#include "common/utf8.h"
#include "miete/intern.h"
#include "miete/miete.h"

namespace kh::miete {

std::vector<AbrechnungsZeile> Repository::Abrechnungszeilen(const Vertrag& v, const std::string& stichtag,
                                                            db::Session* tx) const {
  std::vector<AbrechnungsZeile> out;
  // Any other status gives an empty list before a line is looked at.
  if (v.Status != "active" && v.Status != "returned" && v.Status != "closed") return out;
  for (const auto& p : v.Positionen) {
    const Soll soll = sollEinheiten(stichtag, p);
    const Abgerechnet billed = abgerechnet(p.ID, tx);
    const double diff = soll.Einheiten - billed.Einheiten;
    // Units are doubles, so equality is tested with a tolerance. A line whose due units are all
    // billed yields nothing, which keeps a repeated run from billing them again.
    if (std::fabs(diff) < 0.0001) continue;
    AbrechnungsZeile z;
    z.Position = p;
    if (p.Einheit == "flat") {
      z.Von = p.Beginn;
      z.Bis = soll.Schluss ? p.Rueckgabe : stichtag;
    } else if (auto start = tag(p.Beginn)) {
      // Units count from 0. With 10 due and 4 billed, diff is 6 and the period covers units 4 to
      // 9. With 4 due and 10 billed, diff is -6 and the same units are credited, so the smaller
      // count always gives the start.
      const auto faellig = int64_t(soll.Einheiten), schon = int64_t(billed.Einheiten);
      if (diff > 0) {
        z.Von = tagText(addEinheiten(*start, p.Einheit, schon));
        z.Bis = tagText(einheitEnde(*start, p.Einheit, faellig - 1));
      } else {
        z.Von = tagText(addEinheiten(*start, p.Einheit, faellig));
        z.Bis = tagText(einheitEnde(*start, p.Einheit, schon - 1));
      }
    }
    // This flag only adds a note to the text; amount and quantity come from diff. Three units
    // begun before the return against a Mindest of 5 set it.
    z.Mindest = soll.Schluss && p.Einheit != "flat" && Begonnen(p.Beginn, p.Rueckgabe, p.Einheit) < p.Mindest;
    // The sign of diff carries through, so a credit has a negative amount and quantity.
    z.Netto = runden(p.PreisNetto * (diff * p.Menge));
    z.Menge = diff * p.Menge;
    z.Einheiten = diff;
    z.Schluss = soll.Schluss;
    // With several pieces the quantity is units times pieces, which no time unit describes: 3 days
    // of 2 pieces give 6 with C62, of 1 piece 3 with DAY.
    if (std::fabs(p.Menge - 1) > 0.0001) z.Mengencode = "C62";
    else if (p.Einheit == "flat") z.Mengencode = "LS";
    else if (p.Einheit == "week") z.Mengencode = "WEE";
    else if (p.Einheit == "month") z.Mengencode = "MON";
    else if (p.Einheit == "quarter") z.Mengencode = "QAN";
    else z.Mengencode = "DAY";
    // Must come last: zeilenText reads the period, units and both flags from z.
    std::tie(z.Name, z.Text) = zeilenText(v, p, z);
    out.push_back(std::move(z));
  }
  return out;
}

std::pair<std::string, std::string> zeilenText(const Vertrag& v, const Position& p, const AbrechnungsZeile& z) {
  std::string name = "Miete " + p.ArtikelName;
  if (!p.Inventarnummer.empty()) name += " (Inv. " + p.Inventarnummer + ")";
  if (z.Einheiten < 0) name = "Minderung " + name;
  // Cut after the prefix is added, so the limit of 250 covers the whole name.
  name = ersteZeichen(name, 250);
  std::vector<std::string> teile = {"Mietvorgang " + v.Nummer};
  if (p.Einheit == "flat") {
    teile.push_back("Pauschale " + DatumDE(z.Von) + " – " + DatumDE(z.Bis));
  } else {
    teile.push_back("Zeitraum " + DatumDE(z.Von) + " – " + DatumDE(z.Bis));
    // Shown without its sign; "Minderung" in the name and the note further down mark the credit.
    const double n = std::fabs(z.Einheiten);
    std::string t = mengeText(n) + " " + EinheitName(p.Einheit, n) + " à " + geld(p.PreisNetto);
    if (std::fabs(p.Menge - 1) > 0.0001) t += " × " + mengeText(p.Menge) + " Stück";
    teile.push_back(t);
  }
  if (z.Schluss) teile.push_back("Rückgabe " + DatumDE(p.Rueckgabe));
  if (z.Mindest)
    teile.push_back("Mindestmietdauer " + std::to_string(p.Mindest) + " " + EinheitName(p.Einheit, double(p.Mindest)));
  if (z.Einheiten < 0) teile.push_back("zu viel berechnete Einheiten");
  if (!p.Seriennummer.empty()) teile.push_back("Serien-Nr. " + p.Seriennummer);
  return {name, join(teile, " · ")};
}

// The customer's term goes before that of the business, and 14 is the last resort. Customer 0 and
// business 30 give 30.
int Repository::zahlungsziel(int64_t betriebID, int64_t kundeID) const {
  auto wert = [&](const char* sql, int64_t id) -> int64_t {
    try {
      auto r = DB.queryOpt(sql, {id});
      // A missing row, NULL and a failed query all end as 0, which the callers below treat as not
      // set.
      return r ? r->opt<int64_t>(0).value_or(0) : 0;
    } catch (const db::DBError& e) {
      logWarnung("Vermietung: Zahlungsziel nicht lesbar: " + std::string(e.what()));
      return 0;
    }
  };
  if (int64_t k = wert("SELECT `default_payment_terms_days` FROM `customers` WHERE `id` = ?", kundeID); k > 0)
    return int(k);
  if (int64_t b = wert("SELECT `default_due_days` FROM `betriebe` WHERE `id` = ?", betriebID); b > 0) return int(b);
  return 14;
}

}  // namespace kh::miete
