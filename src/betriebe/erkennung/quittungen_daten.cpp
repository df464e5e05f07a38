// The receipt categories, payment kinds and accounts, and the receipt
// input's sums: the data the receipt recognition and its pages share.
#include <cmath>
#include <cstring>

#include "betriebe/erkennung/quittungen.h"
#include "common/log.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"

namespace kh::betriebe {

using money::RoundN;

// Konten lists account names in order of preference for QuittungKategorieKonto and must match the
// chart of accounts exactly. Labels are also matched against stored notes by
// quittungKategorieAusNotiz, so a reworded label no longer recognises notes that carry the old
// wording.
const std::vector<QuittungsKategorie>& QuittungsKategorien() {
  static const std::vector<QuittungsKategorie> k = {
      {"kraftstoff", "Kraftstoff / Laden", "bi-fuel-pump", {"Laufende Kfz-Betriebskosten", "Kfz-Kosten"}, true, false},
      {"kfz", "Kfz – Parken, Wäsche, Pflege, Kleinteile", "bi-car-front", {"Laufende Kfz-Betriebskosten", "Kfz-Kosten"}, true, false},
      {"material", "Material (Roh-, Hilfs- und Betriebsstoffe)", "bi-bricks",
       {"Roh-, Hilfs- und Betriebsstoffe", "Betriebsbedarf", "Sonstige betriebliche Aufwendungen"}, false, false},
      {"werkzeug", "Werkzeug / Kleingeräte", "bi-tools",
       {"Werkzeuge und Kleingeräte", "Betriebsbedarf", "Sonstige betriebliche Aufwendungen"}, false, false},
      {"betriebsbedarf", "Betriebsbedarf (Reinigung, Verbrauch)", "bi-basket",
       {"Betriebsbedarf", "Sonstige betriebliche Aufwendungen"}, false, false},
      {"buero", "Bürobedarf", "bi-paperclip", {"Bürobedarf"}, false, false},
      {"porto", "Porto / Versand", "bi-envelope", {"Porto"}, false, false},
      {"literatur", "Fachliteratur / Zeitschriften", "bi-book", {"Zeitschriften, Bücher"}, false, false},
      {"reise", "Reise – Fahrkarte, Taxi, Übernachtung", "bi-train-front", {"Reisekosten Unternehmer"}, false, false},
      {"bewirtung", "Bewirtung (Geschäftsessen)", "bi-cup-hot", {"Bewirtungskosten"}, false, true},
      {"sonstiges", "Sonstiges", "bi-three-dots", {"Sonstige betriebliche Aufwendungen", "Betriebsbedarf"}, false, false},
  };
  return k;
}

// The pointer leads into the static table and stays valid for the rest of the program; callers
// must handle nullptr for an unknown key.
const QuittungsKategorie* QuittungsKategorieZu(const std::string& key) {
  for (const auto& k : QuittungsKategorien())
    if (k.Key == key) return &k;
  return nullptr;
}

const std::vector<QuittungZahlart>& QuittungZahlarten() {
  static const std::vector<QuittungZahlart> z = {
      {"cash", "Bar", "aus der Kasse – sofort bezahlt gebucht", "bi-cash-coin"},
      {"card", "Karte (EC/Kredit)", "vom Bankkonto – Abgleich über den Bank-Import", "bi-credit-card"},
      {"private", "Privat bezahlt", "aus privaten Mitteln – als Privateinlage gebucht", "bi-person"},
  };
  return z;
}

std::string QuittungZahlartLabel(const std::string& key) {
  if (key.empty()) return "";
  for (const auto& z : QuittungZahlarten())
    if (z.Key == key) return z.Label;
  // A value outside the table, such as a free-text payment method, is left to the general label
  // rules.
  return NormalizePaymentMethodLabel(key);
}

// Sorting by length first puts account numbers held as text in numeric order: "4650" comes before
// "10000", which plain text order would reverse. An account whose is_active is NULL counts as
// active. The result 0 stands both for no match and for a failed query, so callers cannot tell
// them apart.
int64_t kontoNachSchluessel(const db::DB& db, const std::string& reportKey) {
  try {
    auto r = db.queryOpt(
        "SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND (`is_active` IS NULL OR `is_active` = 1) "
        "ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
        {reportKey});
    return r ? r->get<int64_t>(0) : 0;
  } catch (const std::exception&) {
    return 0;  // no such account is as good as a failed lookup here
  }
}

int64_t QuittungKasseKonto(const db::DB& db) { return kontoNachSchluessel(db, "cash"); }
int64_t QuittungPrivatKonto(const db::DB& db) { return kontoNachSchluessel(db, "private_deposit"); }

// Tries the category's account names in turn and takes the first that exists as an active expense
// account. For "werkzeug" without an account "Werkzeuge und Kleingeräte" the search moves on to
// "Betriebsbedarf", then to "Sonstige betriebliche Aufwendungen".
int64_t QuittungKategorieKonto(const db::DB& db, const std::string& key) {
  const QuittungsKategorie* k = QuittungsKategorieZu(key);
  if (!k) return 0;
  for (const auto& name : k->Konten) {
    try {
      auto r = db.queryOpt(
          "SELECT `id` FROM `chart_of_accounts` WHERE `name` = ? AND `account_type` = 'expense' AND "
          "(`is_active` IS NULL OR `is_active` = 1) ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
          {name});
      if (r && r->get<int64_t>(0) > 0) return r->get<int64_t>(0);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, std::string("Aufwandskonto für die Quittung nicht lesbar: ") + ex.what());
      // A database error ends the search, so that a failed lookup does not lead to a less fitting
      // account further down the list.
      return 0;
    }
  }
  return 0;
}

// The dot itself is left out: "scan.old.JPG" gives "jpg", and a name that ends in a dot gives "".
std::string dateiEndung(const std::string& name) {
  size_t p = name.rfind('.');
  return p == std::string::npos ? "" : toLower(name.substr(p + 1));
}

// Accepts the label as well as the key after the prefix, so "Quittung/Kategorie: Kraftstoff /
// Laden" gives "kraftstoff". A marked line with an unknown category is skipped and later lines are
// still tried.
std::string quittungKategorieAusNotiz(const std::string& notes) {
  for (const auto& z : split(notes, '\n')) {
    if (!startsWith(z, PrefixKategorie)) continue;
    std::string rest = trim(z.substr(std::strlen(PrefixKategorie)));
    for (const auto& k : QuittungsKategorien())
      if (k.Label == rest || k.Key == rest) return k.Key;
  }
  return "";
}

// The tip belongs to the total: 119.00 at 19 % with a tip of 5 gives 124.00. Rounding once at the
// end removes the binary residue of the additions.
double QuittungEingabe::Brutto() const {
  double s = Trinkgeld;
  for (const auto& [_, b] : Betraege) s += b;
  return RoundN(s, 2);
}

// Account ids, tip, vehicle, notes and Buchen keep their defaults, so an input made from a
// proposal does not ask for booking.
QuittungEingabe QuittungEingabeAusVorschlag(const Quittungsvorschlag& v) {
  QuittungEingabe e;
  e.Datum = v.Datum.empty() ? uhr::zeitText(uhr::jetzt(), "%Y-%m-%d") : v.Datum;
  e.Haendler = v.Haendler;
  e.Belegnummer = v.Belegnummer;
  e.Kategorie = v.Kategorie;
  e.Liter = v.Liter;
  // The recognition has its own words for payment kinds; they are mapped to the keys of
  // QuittungZahlarten. Anything else becomes empty, which leaves the choice open.
  e.Zahlart = v.Zahlart == "bar" ? "cash" : v.Zahlart == "karte" ? "card" : "";
  // Rows with the same rate are added together, since the map holds one amount per rate: 10.00 and
  // 5.50 at 19 % become 15.50. A missing rate starts at 0.
  for (const auto& s : v.Saetze) e.Betraege[s.Satz] = RoundN(e.Betraege[s.Satz] + s.Brutto, 2);
  return e;
}

}  // namespace kh::betriebe
