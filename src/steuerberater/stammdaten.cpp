// DATEV master data: debtors and creditors of the business (category 16)
// and the labels of its individual general-ledger accounts (category 20).
#include <algorithm>
#include <cmath>

#include "common/error.h"
#include "common/strings.h"
#include "steuerberater/intern.h"
#include "steuerberater/steuerberater.h"

namespace kh::steuerberater {

namespace {

// Column positions of category 16, looked up by name once.
size_t spalte(const std::string& name) {
  // Built on the first call and kept for the life of the program. If a column name occurs twice,
  // emplace keeps its first position, so a later duplicate can't be reached by name.
  static const std::map<std::string, size_t> pos = [] {
    std::map<std::string, size_t> m;
    const auto& s = spaltenDebKred();
    for (size_t i = 0; i < s.size(); ++i) m.emplace(s[i], i);
    return m;
  }();
  auto it = pos.find(name);
  // A name missing from the column list stops the export instead of dropping the value unnoticed,
  // so a renamed column must be changed in the calls below as well.
  if (it == pos.end()) throw Error("DATEV-Spalte unbekannt: " + name);
  return it->second;
}

// One row, filled by column name in any order; a column that is never set keeps the field's
// default. The 254 fields must cover every position spalte can return, because the index isn't
// checked here. text and zahl differ only in the flag they store with the value.
struct debKredZeile {
  datevZeileT f = datevZeileT(254);
  void text(const std::string& name, std::string wert) { f[spalte(name)] = datevFeld{std::move(wert), true}; }
  void zahl(const std::string& name, std::string wert) { f[spalte(name)] = datevFeld{std::move(wert), false}; }
};

// Shared by debtors and creditors. A street or a town is enough to set the address type; a
// postcode alone is not.
void anschrift(debKredZeile& z, const std::string& strasse, const std::string& plz, const std::string& ort,
               const std::string& land) {
  if (!strasse.empty() || !ort.empty()) z.text("Adressart", "STR");
  z.text("Straße", datevText(strasse, 36));
  z.text("Postleitzahl", datevText(plz, 10));
  z.text("Ort", datevText(ort, 30));
  // Trimmed before cutting, so " de " gives "DE"; a blank country leaves the column unset.
  std::string l = toUpper(trim(land));
  if (!l.empty()) z.text("Land", ersteZeichen(l, 2));
}

// Sets both columns or neither: when ustIDTeilen can't split the value it returns an empty
// country, and the row goes out without a VAT ID.
void ustID(debKredZeile& z, const std::string& wert) {
  auto [land, nummer] = ustIDTeilen(wert);
  if (land.empty()) return;
  z.text("EU-Land", land);
  z.text("EU-USt-IdNr.", datevText(nummer, 13));
}

}  // namespace

// Splits a VAT ID into country and number, ignoring case and spaces: "de 123 456 789" gives "DE"
// and "123456789". An empty pair means the value is unusable.
std::pair<std::string, std::string> ustIDTeilen(const std::string& s) {
  std::string t = toUpper(ohneLeerzeichen(s));
  std::string ohne;
  for (char c : t)
    if (c != ' ') ohne += c;
  // Two characters of country and at least two of number; shorter input ends here, before the
  // substr calls.
  if (ohne.size() < 4) return {};
  std::string land = ohne.substr(0, 2);
  if (land < "AA" || land > "ZZ") return {};
  // Greek VAT IDs carry the prefix EL, not the ISO country code GR: "GR123456789" becomes "EL" and
  // "123456789".
  if (land == "GR") land = "EL";
  return {land, ohne.substr(2)};
}

void Exporter::stammdaten(const betriebe::Betrieb&, const kontenIndex& k, const std::string& betriebTeil, Ergebnis& e,
                          const Auswahl& a) const {
  datevDatei dk;
  dk.kopf = kopf(16, "Debitoren/Kreditoren", 5, "Kunden und Lieferanten", a);
  dk.spalten = &spaltenDebKred();
  db::Rows rows;
  try {
    // A customer is exported once it has a debtor number and at least one document in this
    // business. The subquery picks a single billing address, the default first and then the lowest
    // id, so several addresses don't multiply the row; the LEFT JOIN keeps customers without one.
    // The loop reads columns by position, so a change to the SELECT list must be carried into its
    // indices.
    rows = DB.query(
        "SELECT c.`id`, COALESCE(c.`customer_number`, ''), COALESCE(c.`type`, ''), COALESCE(c.`salutation`, ''), "
        "COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, ''), COALESCE(c.`company_name`, ''), "
        "COALESCE(c.`email`, ''), COALESCE(c.`phone`, ''), COALESCE(c.`fax`, ''), COALESCE(c.`website`, ''), "
        "COALESCE(c.`vat_id`, ''), COALESCE(c.`tax_number`, ''), COALESCE(c.`default_payment_terms_days`, 0), "
        "COALESCE(c.`default_skonto_pct`, 0), COALESCE(c.`credit_limit`, 0), c.`debitor_number`, "
        "COALESCE(ad.`street`, ''), COALESCE(ad.`house_number`, ''), COALESCE(ad.`zip_code`, ''), "
        "COALESCE(ad.`city`, ''), COALESCE(ad.`country`, ''), ad.`id` FROM `customers` c "
        "LEFT JOIN `customer_addresses` ad ON ad.`id` = (SELECT a2.`id` FROM `customer_addresses` a2 WHERE "
        "a2.`customer_id` = c.`id` AND a2.`address_type` IN ('billing', 'both') ORDER BY a2.`is_default` DESC, "
        "a2.`id` LIMIT 1) "
        "WHERE c.`debitor_number` IS NOT NULL AND c.`debitor_number` <> '' AND c.`id` IN (SELECT d.`customer_id` "
        "FROM `documents` d WHERE d.`betrieb_id` = ?) ORDER BY c.`debitor_number`",
        {a.BetriebID});
  } catch (const std::exception&) {
    rethrowWrapped("Debitoren laden");
  }
  int64_t debitoren = 0;
  for (const auto& r : rows) {
    // A fresh row per customer, so nothing set for the previous one carries over.
    debKredZeile z;
    std::string vor = r.get<std::string>(4), nach = r.get<std::string>(5), firma = trim(r.get<std::string>(6));
    z.zahl("Konto", trim(r.get<std::string>(16)));
    // A company name outweighs the stored type: only a customer without one, and not typed as
    // company, goes out as a person.
    if (firma.empty() && r.get<std::string>(2) != "company") {
      z.text("Name (Adressatentyp natürl. Person)", datevText(nach, 30));
      z.text("Vorname (Adressatentyp natürl. Person)", datevText(vor, 30));
      z.zahl("Adressatentyp", "1");
      z.text("Kurzbezeichnung", datevText(nach, 15));
      z.text("Anrede", datevText(r.get<std::string>(3), 30));
    } else {
      // A customer typed as company but lacking a company name falls back to first and last name;
      // the trim removes the space left when one of them is missing.
      std::string name = !firma.empty() ? firma : trim(vor + " " + nach);
      z.text("Name (Adressatentyp Unternehmen)", datevText(name, 50));
      z.zahl("Adressatentyp", "2");
      z.text("Kurzbezeichnung", datevText(name, 15));
    }
    ustID(z, r.get<std::string>(11));
    // Column 22 is the address id, null when the join found no address.
    if (!r.at(22).isNull())
      anschrift(z, trim(r.get<std::string>(17) + " " + r.get<std::string>(18)), r.get<std::string>(19),
                r.get<std::string>(20), r.get<std::string>(21));
    z.text("Telefon", datevText(r.get<std::string>(8), 60));
    z.text("E-Mail", datevText(r.get<std::string>(7), 60));
    z.text("Internet", datevText(r.get<std::string>(10), 60));
    z.text("Fax", datevText(r.get<std::string>(9), 60));
    z.text("Kundennummer", datevText(r.get<std::string>(1), 15));
    z.text("Nummer Fremdsystem", datevText(r.get<std::string>(1), 15));
    z.text("Steuernummer", datevText(r.get<std::string>(12), 20));
    double limit = r.get<double>(15);
    // Cents are cut off, not rounded: 1500.99 is written as 1500. Zero also stands for a missing
    // limit here, and the column then stays unset.
    if (limit > 0) z.zahl("Kreditlimit (Debitor)", std::to_string(static_cast<int64_t>(std::trunc(limit))));
    int64_t tage = r.get<int64_t>(13);
    if (tage > 0) z.zahl("Fälligkeit in Tagen (Debitor)", std::to_string(tage));
    double skonto = r.get<double>(14);
    if (skonto > 0) z.zahl("Skonto in Prozent (Debitor)", prozent(skonto));
    dk.anfuegen(z.f);
    ++debitoren;
  }
  e.Zaehler["Debitoren"] = debitoren;

  try {
    // The contact needs a creditor number and an incoming invoice or a document in this business;
    // one with both still gives one row. Positions differ from the debtor query: 4 is the company
    // here, the first name there.
    rows = DB.query(
        "SELECT COALESCE(k.`contact_number`, ''), COALESCE(k.`salutation`, ''), COALESCE(k.`first_name`, ''), "
        "COALESCE(k.`last_name`, ''), COALESCE(k.`company`, ''), COALESCE(k.`email`, ''), COALESCE(k.`phone`, ''), "
        "COALESCE(k.`street`, ''), COALESCE(k.`house_number`, ''), COALESCE(k.`zip_code`, ''), "
        "COALESCE(k.`city`, ''), COALESCE(k.`country`, ''), COALESCE(k.`vat_id`, ''), COALESCE(k.`tax_id`, ''), "
        "COALESCE(k.`bank_name`, ''), COALESCE(k.`iban`, ''), COALESCE(k.`bic`, ''), k.`creditor_number` "
        "FROM `contacts` k WHERE k.`creditor_number` IS NOT NULL AND k.`creditor_number` <> '' AND ("
        "k.`id` IN (SELECT i.`contact_id` FROM `incoming_invoices` i WHERE i.`betrieb_id` = ?) OR "
        "k.`id` IN (SELECT d.`contact_id` FROM `documents` d WHERE d.`betrieb_id` = ?)) "
        "ORDER BY k.`creditor_number`",
        {a.BetriebID, a.BetriebID});
  } catch (const std::exception&) {
    rethrowWrapped("Kreditoren laden");
  }
  int64_t kreditoren = 0;
  for (const auto& r : rows) {
    debKredZeile z;
    z.zahl("Konto", trim(r.get<std::string>(17)));
    std::string firma = trim(r.get<std::string>(4));
    // No type is read for contacts, so the company name alone decides between company and person.
    if (!firma.empty()) {
      z.text("Name (Adressatentyp Unternehmen)", datevText(firma, 50));
      z.zahl("Adressatentyp", "2");
      z.text("Kurzbezeichnung", datevText(firma, 15));
    } else {
      z.text("Name (Adressatentyp natürl. Person)", datevText(r.get<std::string>(3), 30));
      z.text("Vorname (Adressatentyp natürl. Person)", datevText(r.get<std::string>(2), 30));
      z.zahl("Adressatentyp", "1");
      z.text("Kurzbezeichnung", datevText(r.get<std::string>(3), 15));
      z.text("Anrede", datevText(r.get<std::string>(1), 30));
    }
    ustID(z, r.get<std::string>(12));
    anschrift(z, trim(r.get<std::string>(7) + " " + r.get<std::string>(8)), r.get<std::string>(9),
              r.get<std::string>(10), r.get<std::string>(11));
    z.text("Telefon", datevText(r.get<std::string>(6), 60));
    z.text("E-Mail", datevText(r.get<std::string>(5), 60));
    z.text("Kundennummer", datevText(r.get<std::string>(0), 15));
    z.text("Nummer Fremdsystem", datevText(r.get<std::string>(0), 15));
    z.text("Steuernummer", datevText(r.get<std::string>(13), 20));
    std::string iban = ohneLeerzeichen(r.get<std::string>(15));
    // The bank columns hang on the IBAN: without one, a stored BIC or bank name is not exported.
    if (!iban.empty()) {
      z.text("IBAN 1", datevText(iban, 34));
      z.text("SWIFT-Code 1", datevText(trim(r.get<std::string>(16)), 11));
      std::string bank = trim(r.get<std::string>(14));
      z.text("Bankbezeichnung 1", datevText(bank.empty() ? "Bank" : bank, 30));
      // An IBAN begins with its country code.
      if (iban.size() >= 2) z.text("Länderkennzeichen 1", toUpper(iban.substr(0, 2)));
      z.zahl("Kennz. Haupt-Bankverb. 1", "1");
    }
    dk.anfuegen(z.f);
    ++kreditoren;
  }
  e.Zaehler["Kreditoren"] = kreditoren;
  // Debtors and creditors share one file, which is added even when both loops found nothing.
  e.Dateien.push_back({"EXTF_DebitorenKreditoren_" + betriebTeil + ".csv", dk.bytes()});

  datevDatei kb;
  kb.kopf = kopf(20, "Kontenbeschriftungen", 2, "Individuelle Sachkonten", a);
  kb.spalten = &spaltenKontenbeschriftung();
  int64_t n = 0;
  for (const auto& [nummer, kk] : k.nachNummer) {
    // Only accounts marked as individual get a label, and personal accounts are left out.
    if (!kk->Individuell || k.personenkonto(nummer)) continue;
    std::string t = trim(nummer);
    // The test for empty is needed because all_of is true for an empty string. A number such as
    // "4400a" is skipped and not counted.
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // These fields are placed by position, not by name, so their order must match
    // spaltenKontenbeschriftung.
    kb.anfuegen({datevFeld{kontoNr(nummer, k.laenge), false}, datevFeld{datevText(kk->Name, 40), true},
                 datevFeld{"de-DE", true}});
    ++n;
  }
  e.Zaehler["Kontenbeschriftungen"] = n;
  e.Dateien.push_back({"EXTF_Kontenbeschriftungen_" + betriebTeil + ".csv", kb.bytes()});
}

}  // namespace kh::steuerberater
