// Customer import: reading the cells of one row, the preview and the commit.
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

#include "anschrift/zeichen.h"
#include "betriebe/stamm/kennungen.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/sepa/sepa_mandates.h"
#include "betriebe/kunden/kunden_intern.h"
#include "common/strings.h"
#include "common/log.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "fmtde/fmtde.h"
#include "schema/regel.h"
#include "schema/zelle.h"

namespace kh::betriebe {

using namespace kunden_intern;

namespace {

// Marks a cell that chose the system's default format; never stored.
const std::string kSystemvorgabe = "\x01systemvorgabe";
// Stands in the number field of a row's result, and in the error text of a failed write, when the
// row has no customer number, so that neither is ever shown blank.
const char* const kOhneNummer = "(ohne Nummer)";
const char* const kKeinBetriebMeldung = "Kein aktiver Betrieb – Kundennummer kann nicht automatisch vergeben werden.";

// The patterns of the dates and list entries a cell may hold. The order of the groups is what the
// callers' argument lists depend on, so a new group shifts each later argument. In RE2 \d takes
// ASCII digits only, and the date patterns want two-digit days and months, so "1.2." with a year
// is not read. Whether the day exists in the calendar is left to datumText.
struct Muster {
  RE2 datumISO{R"(^(\d{4})-(\d{2})-(\d{2})$)"};
  RE2 datumDE{R"(^(\d{2})\.(\d{2})\.(\d{4})$)"};
  RE2 rfc3339{R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:[Zz]|[+-]\d{2}:\d{2})$)"};
  RE2 isoZeit{R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$)"};
  RE2 deZeit{R"(^(\d{2})\.(\d{2})\.(\d{4}) (\d{2}):(\d{2}):(\d{2})$)"};
  RE2 schraeg{R"(^(\d{2})/(\d{2})/(\d{4})$)"};
  // Serves article prices and both kinds of discount. The target is matched as short as possible
  // but grows until a number follows the equals sign: "A-100 = 12,50 (Messe)" gives "A-100",
  // "12,50" and "Messe", and "A=B = 5" gives the target "A=B", since "B" after the first sign is
  // no number. The number group only limits the characters; "1,2,3" passes here and is left to the
  // number reader.
  RE2 preis{R"(^(.+?)\s*=\s*([-\d.,]+)\s*(?:\((.*)\))?$)"};
  // Groups in order: name, amount, star, from, to, note. "Meister = 65 * (Notdienst)" gives
  // "Meister", "65", "*", two empty days and "Notdienst". The days are taken as any run of
  // non-blanks, so that prepareImportRow can name a day that does not read instead of refusing the
  // whole form. Here "ab" and "bis" must be in lower case.
  RE2 satz{R"(^(.+?)\s*=\s*([-\d.,]+)\s*(\*?)(?:\s*ab\s+(\S+))?(?:\s*bis\s+(\S+))?\s*(?:\((.*)\))?$)"};
  // Unlike an hourly rate, a travel cost has no name and must have its "ab" day, because
  // valid_from is written with every entry. The amount therefore comes first in the groups, then
  // from, to and note. Upper and lower case of "ab" and "bis" do not matter here.
  RE2 anfahrt{R"((?i)^([-\d.,]+)\s*ab\s*(\S+)(?:\s*bis\s*(\S+))?\s*(?:\((.*)\))?$)"};
};
const Muster& muster() {
  // Built on the first call and then shared: compiling these expressions for each cell of a large
  // file would cost far more than matching them. The language makes this initialisation happen
  // once even with several threads, and matching leaves the RE2 objects unchanged.
  static const Muster m;
  return m;
}

// Turns three numbers into the stored form, or "" for a day that does not exist, such as 31
// February or month 13. The callers rely on "" to try their next pattern. The patterns give at
// most four digits for the year, so the text is ten characters long and fits the buffer.
std::string datumText(int y, int m, int d) {
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
  if (!ymd.ok()) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Checks upper bounds only, as the patterns hand over two digits without a sign. Hour 24 and
// second 60 are refused. The time itself is not kept; it only decides whether the cell is a valid
// timestamp.
bool uhrzeitOK(int h, int mi, int s) { return h < 24 && mi < 60 && s < 60; }

// The test for "the file says something here". A cell of blanks counts as empty, and for most
// columns an empty cell means the default on a new customer and no change on a stored one.
bool gegeben(const std::string& zelle) { return !trim(zelle).empty(); }

// The number of the other customer whose mandate carries the reference
// (a reference is unique across all mandates), "" when none does.
template <class Leser>
std::string mandatsreferenzBei(Leser& q, const std::string& referenz, int64_t kunde) {
  // Without this, an empty reference would be looked up like any other. The preview passes the
  // cell as it stands, so empty is a normal case here.
  if (referenz.empty()) return "";
  // The join is a left one so that a mandate still counts as taken when its customer row is not
  // found. For a new customer `kunde` is 0 in the preview, which excludes no holder; for an
  // existing one its own mandates are left out, so importing the same reference again is no
  // conflict.
  auto r = q.queryOpt("SELECT COALESCE(c.`customer_number`, '') FROM `customer_sepa_mandates` m LEFT JOIN `customers` c "
                      "ON c.`id` = m.`customer_id` WHERE m.`mandate_reference` = ? AND m.`customer_id` <> ? ORDER BY "
                      "m.`id` LIMIT 1",
                      {referenz, kunde});
  if (!r) return "";
  const std::string nummer = r->template get<std::string>(0);
  // The callers read an empty answer as "free". A holder without a number must therefore give some
  // text, or its reference would be handed out a second time.
  return nummer.empty() ? "?" : nummer;
}

// The entries of a list cell (articles by their number, categories by their
// name, before "=") that name no record here: the import creates none, so
// what the entry was for is not taken over, and the row says so.
template <class Leser>
std::vector<std::string> unbekannteZiele(Leser& q, const std::string& zelle, bool kategorien) {
  // Works in two steps: the names of the entries that fit the form are gathered, then one query
  // fetches those that exist. An entry that does not fit is passed over, since prepareImportRow
  // has refused such a row before. No names means no query, which also avoids an empty IN list.
  std::vector<std::string> namen, unbekannt;
  for (const auto& eintrag : splitImportList(zelle)) {
    std::string ziel, satz, notiz;
    if (RE2::FullMatch(eintrag, muster().preis, &ziel, &satz, &notiz) && !trim(ziel).empty())
      namen.push_back(trim(ziel));
  }
  if (namen.empty()) return unbekannt;
  db::Params p;
  std::string liste;
  for (const auto& n : namen) {
    liste += liste.empty() ? "?" : ", ?";
    p.push_back(n);
  }
  std::set<std::string> da;
  for (const auto& r : q.query(std::string(kategorien ? "SELECT `name` FROM `product_categories` WHERE `name` IN ("
                                                      : "SELECT `sku` FROM `products` WHERE `sku` IN (") +
                                   liste + ")",
                               p))
    da.insert(r.template get<std::string>(0));
  // Goes through the names in the order of the cell, so the note reads like the file, and takes
  // each unknown name once even when several entries use it.
  for (const auto& n : namen)
    if (!da.count(n) && std::find(unbekannt.begin(), unbekannt.end(), n) == unbekannt.end()) unbekannt.push_back(n);
  return unbekannt;
}

// The note of list entries not taken over, as the preview and the commit
// give it: the column, the unknown names (three at most) and what to import
// first.
std::string nichtUebernommenHinweis(const char* spalte, bool kategorien, std::vector<std::string> namen) {
  // The text opens with a blank because it is appended to a finished message, and it is empty when
  // there is nothing to report, so callers can append it without asking.
  if (namen.empty()) return "";
  // The count is taken before the list is cut to three. Five unknown names thus give three in
  // quotes and "und 2 weitere", and the plural is chosen by five, not by what is left in the list.
  const size_t n = namen.size();
  if (namen.size() > 3) namen.resize(3);
  std::string liste;
  for (const auto& x : namen) liste += (liste.empty() ? "„" : ", „") + x + "“";
  if (n > 3) liste += " und " + std::to_string(n - 3) + " weitere";
  const std::string was = kategorien ? (n == 1 ? "unbekannte Kategorie " : "unbekannte Kategorien ")
                                     : (n == 1 ? "unbekannter Artikel " : "unbekannte Artikel ");
  return std::string(" (") + spalte + " " + kNichtUebernommen + ": " + was + liste + " – " +
         (kategorien ? "zuerst die Artikel-Kategorien importieren" : "zuerst die Artikel importieren") + ".)";
}

// The note of a mandate left out because its reference is taken: the
// customer is imported without it, the mandate stays with its holder.
std::string mandatsreferenzHinweis(const std::string& referenz, const std::string& inhaber) {
  return " (SEPA-Mandat nicht übernommen: Spalte „Mandatsreferenz“: «" + referenz +
         "» ist bereits einem Mandat von Kunde " + inhaber + " vergeben.)";
}

// Changes an ASCII letter only. A text that starts with an umlaut is returned as it is, because
// its first byte is just part of a character and altering it would break the UTF-8.
std::string grossAnfang(const std::string& s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') return char(s[0] - 'a' + 'A') + s.substr(1);
  return s;
}

}  // namespace

// The number cells with the column each is written to, so that the limits come from that column.
// Each name here must also be a heading in customerImportSpalten, as prepareImportRow finds the
// cell through it and throws when it is missing.
const std::vector<std::pair<std::string, schema::Zellregel>>& customerImportZahlen() {
  using schema::Zahlart;
  static const std::vector<std::pair<std::string, schema::Zellregel>> z = {
      {"Zahlungsziel (Tage)", {"customers", "default_payment_terms_days", Zahlart::Ganzzahl, false, false, 3650}},
      {"Skonto-Tage", {"customers", "default_skonto_days", Zahlart::Ganzzahl, false, false, 3650}},
      {"Skonto %", {"customers", "default_skonto_pct", Zahlart::Prozent}},
      {"Kreditlimit", {"customers", "credit_limit", Zahlart::Betrag}},
      {"Pauschalrabatt %", {"customers", "discount_pct", Zahlart::Prozent}},
  };
  return z;
}

// Ties each heading of the file to the field of the row that holds its cell. prepareImportRow
// walks this table to clean and check the text of the cells, so a field added to the row without
// an entry here would skip that check. The headings also appear in messages and are the key by
// which customerImportZahlen finds its cells.
const std::vector<std::pair<std::string, std::string CustomerImportRow::*>>& customerImportSpalten() {
  using R = CustomerImportRow;
  static const std::vector<std::pair<std::string, std::string R::*>> s = {
      {"Kundennr.", &R::Number},
      {"Firma", &R::Company},
      {"Nachname", &R::LastName},
      {"Vorname", &R::FirstName},
      {"E-Mail", &R::Email},
      {"Rechnungs-E-Mail", &R::BillingEmail},
      {"Telefon", &R::Phone},
      {"Straße", &R::StreetLine},
      {"PLZ", &R::Zip},
      {"Ort", &R::City},
      {"Land", &R::Country},
      {"USt-IdNr.", &R::VatID},
      {"Aktiv", &R::ActiveRaw},
      {"Lieferfirma", &R::ShipCompany},
      {"Liefer-Nachname", &R::ShipLastName},
      {"Liefer-Vorname", &R::ShipFirstName},
      {"Lieferstraße", &R::ShipStreetLine},
      {"Liefer-PLZ", &R::ShipZip},
      {"Liefer-Ort", &R::ShipCity},
      {"Lieferland", &R::ShipCountry},
      {"Anrede", &R::Salutation},
      {"Titel", &R::Title},
      {"Mobil", &R::Mobile},
      {"Steuernummer", &R::TaxNumber},
      {"Leitweg-ID", &R::LeitwegID},
      {"§13b Bauleistungen", &R::ReverseChargeRaw},
      {"Debitorennr.", &R::DebitorNumber},
      {"Kundengruppe", &R::GroupName},
      {"Preisliste", &R::PriceListName},
      {"Zahlungsziel (Tage)", &R::PaymentTermsRaw},
      {"Skonto-Tage", &R::SkontoDaysRaw},
      {"Skonto %", &R::SkontoPctRaw},
      {"Kreditlimit", &R::CreditLimitRaw},
      {"Währung", &R::Currency},
      {"Sprache", &R::Language},
      {"Gesperrt", &R::BlockedRaw},
      {"Notizen", &R::Notes},
      {"IBAN", &R::SepaIBAN},
      {"BIC", &R::SepaBIC},
      {"Kontoinhaber", &R::SepaHolder},
      {"Mandatsreferenz", &R::SepaReference},
      {"Mandatsdatum", &R::SepaSignDate},
      {"SEPA-Betrieb", &R::SepaBetriebName},
      {"Artikelpreise", &R::ProductPrices},
      {"Stundensätze", &R::HourlyRates},
      {"Anfahrtskosten", &R::TravelCosts},
      {"Adresszusatz", &R::AddrAddition},
      {"Liefer-Adresszusatz", &R::ShipAddrAddition},
      {"Fax", &R::Fax},
      {"Website", &R::Website},
      {"Pauschalrabatt %", &R::DiscountPctRaw},
      {"Umsatzsteuer", &R::TaxTreatment},
      {"E-Rechnungsadresse", &R::EAddress},
      {"E-Rechnungsadresse Schema", &R::EAddressScheme},
      {"Versandformat Rechnung", &R::InvoiceFormat},
      {"Versandformat Angebot", &R::OfferFormat},
      {"Versandformat Lieferschein", &R::DeliveryNoteFormat},
      {"Widerspricht Newslettern", &R::NewsletterOptoutRaw},
      {"EPC-QR-Code drucken", &R::EpcQrRaw},
      {"Artikelrabatte", &R::ProductDiscounts},
      {"Kategorierabatte", &R::CategoryDiscounts},
      {"Liefer-Bezeichnung", &R::ShipLabel},
      {"Ansprechpartner", &R::ContactPersons},
      {"Weitere Lieferanschriften", &R::MoreShipping},
  };
  return s;
}

// --- cell readers ------------------------------------------------------------

// The one reader of yes and no; a cell it does not read is refused with the
// row before (the data import's check of every cell), an empty one keeps
// the default.
bool parseBoolInput(const std::string& s, bool vorgabe) { return fmtde::JaNeinLesen(s).value_or(vorgabe); }

// The cells were checked with the row (prepareImportRow) by the one reader
// of imported cells; what passed is read by it again.
std::pair<double, bool> parseFloatInput(const std::string& s) {
  // The second value tells whether the cell held anything, which 0 alone could not: {0, false} is
  // an empty cell and {0, true} a typed zero. customerImportFields uses this to keep a stored
  // value on an update while still letting a file set it to 0.
  std::string t = trim(s);
  if (t.empty()) return {0, false};
  try {
    return {schema::ZellzahlLesen(t).value_or(0), true};
  } catch (const Invalid&) {
    return {0, true};  // refused with the row before it is written
  }
}

// Splits at the last blank, and only if what follows starts with a digit and goes on with ASCII
// letters, digits, "/" or "-". "Hauptstraße 12a" gives "Hauptstraße" and "12a"; "Am Markt" stays
// whole. So does "Hauptstraße 12 a", because its last word "a" starts with no digit. Nothing of
// the cell is lost in any case: what is not split off stays in the street.
std::pair<std::string, std::string> splitStreetHouseNumber(const std::string& s) {
  const std::string t = trim(s);
  if (t.empty()) return {"", ""};
  size_t pos = t.find_last_of(" \t");
  if (pos != std::string::npos) {
    const std::string nr = trim(t.substr(pos + 1));
    const std::string vor = trim(t.substr(0, pos));
    bool ok = !nr.empty() && nr[0] >= '0' && nr[0] <= '9' && !vor.empty();
    for (size_t i = 1; ok && i < nr.size(); ++i) {
      char c = nr[i];
      ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '-';
    }
    if (ok) return {vor, nr};
  }
  return {t, ""};
}

// Tries the accepted forms in turn and returns the first that both matches and names a real day,
// as year-month-day, or "" if none does. Callers use "" both for an empty cell and for an
// unreadable one, so those who must tell them apart look at the cell first.
std::string parseCustomerImportDate(const std::string& s) {
  const std::string t = trim(s);
  if (t.empty()) return "";
  const Muster& m = muster();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  std::string r;
  if (RE2::FullMatch(t, m.datumISO, &y, &mo, &d) && !(r = datumText(y, mo, d)).empty()) return r;
  if (RE2::FullMatch(t, m.datumDE, &d, &mo, &y) && !(r = datumText(y, mo, d)).empty()) return r;
  // Fraction and zone offset are accepted but not used: the day is the one written in the cell,
  // with no conversion to another zone.
  if (RE2::FullMatch(t, m.rfc3339, &y, &mo, &d, &h, &mi, &se) && uhrzeitOK(h, mi, se) &&
      !(r = datumText(y, mo, d)).empty())
    return r;
  if (RE2::FullMatch(t, m.isoZeit, &y, &mo, &d, &h, &mi, &se) && uhrzeitOK(h, mi, se) &&
      !(r = datumText(y, mo, d)).empty())
    return r;
  if (RE2::FullMatch(t, m.deZeit, &d, &mo, &y, &h, &mi, &se) && uhrzeitOK(h, mi, se) &&
      !(r = datumText(y, mo, d)).empty())
    return r;
  int a = 0, b = 0;
  // The form with slashes is ambiguous, so the order of the two attempts decides. 03/04 is read as
  // 3 April. 04/13 fails as day 4 of month 13 and is then read as 13 April. A cell meant as month
  // first is thus only recognised when its second number is above 12.
  if (RE2::FullMatch(t, m.schraeg, &a, &b, &y)) {
    if (!(r = datumText(y, b, a)).empty()) return r;  // day/month/year first
    if (!(r = datumText(y, a, b)).empty()) return r;
  }
  return "";
}

// Empty parts are dropped, so a doubled or trailing bar does no harm: "A = 1 || B = 2 |" gives two
// entries. There is no way to escape a bar, so one inside a note ends the entry there.
std::vector<std::string> splitImportList(const std::string& s) {
  std::vector<std::string> out;
  for (const auto& teil : split(s, '|')) {
    std::string t = trim(teil);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

// Accepts the stored word as well as the label, without regard to case, and two short words for
// the domestic case. The flag says whether the text was known; callers must look at it, as the
// value is "" otherwise.
std::pair<std::string, bool> importSteuerregime(const std::string& s) {
  static const std::pair<const char*, const char*> regime[] = {
      {"standard", "Regelbesteuerung (Inland)"},
      {"reverse_charge", "§ 13b UStG – Leistungsempfänger im Inland schuldet die Steuer"},
      {"intra_eu", "EU-Unternehmer: innergemeinschaftliche Lieferung / sonstige Leistung"},
      {"export", "Drittland: Ausfuhrlieferung / nicht steuerbare Leistung"},
  };
  const std::string t = anschrift::klein(trim(s));
  for (const auto& [wert, label] : regime)
    if (t == anschrift::klein(wert) || t == anschrift::klein(label)) return {wert, true};
  if (t == "inland" || t == "regelbesteuerung") return {"standard", true};
  return {"", false};
}

// Only the start of the word for the system default is compared, so a longer text beginning with
// it is taken too. The marker is returned instead of "", because an empty format in the prepared
// row means that the cell was not given, and the stored format would then stay. The other names
// are those of the document kind in `art`.
std::pair<std::string, bool> importVersandformat(const std::string& art, const std::string& s) {
  const std::string t = anschrift::klein(trim(s));
  if (startsWith(t, "systemvorgabe")) return {kSystemvorgabe, true};
  for (const auto& f : VersandformateFuer(art))
    if (t == anschrift::klein(f.Wert) || t == anschrift::klein(f.Name)) return {f.Wert, true};
  return {"", false};
}

// --- preparation and preview ----------------------------------------------------

std::pair<customerImportPrepared, ImportRowResult> CustomerRepository::prepareImportRow(
    const CustomerImportRow& roh, const std::map<std::string, int64_t>* nummern, db::Session* leser) const {
  // Reads and checks a whole row without writing to the database, and stops at the first fault
  // with the status "error". Preview and commit both go through here, so they refuse the same
  // cells. The cheap checks of the row itself come before the lookups in the database. With
  // `leser` those lookups run in the caller's transaction and see what it has written so far;
  // without it they run on the plain handle.
  customerImportPrepared p;
  // Works on a copy, since the cells are cleaned in place. The row as it came is still needed
  // below to tell whether cleaning has changed the customer number.
  p.row = roh;
  // Every cell as form text is checked: a cell that is no UTF-8 refuses the
  // row, noncharacters and control characters go.
  for (const auto& [spalte, feld] : customerImportSpalten()) {
    try {
      importTextPruefen(p.row.*feld, "Spalte „" + spalte + "“");
    } catch (const Invalid& e) {
      // The number goes into the result to name the row, but it may be the very cell that is not
      // valid UTF-8. In that case the row is reported without a number rather than passing the
      // broken bytes on.
      const std::string nummer = validUTF8(roh.Number) ? trim(roh.Number) : "";
      return {p, ImportRowResult{"error", nummer.empty() ? kOhneNummer : nummer, e.what()}};
    }
  }
  // A reference, not a copy: the language and currency replaced in p.row further down are seen
  // through it, and the callers get them with the prepared row.
  const CustomerImportRow& row = p.row;
  p.number = trim(row.Number);
  p.company = trim(row.Company);
  p.lastName = trim(row.LastName);
  p.firstName = trim(row.FirstName);
  p.leitwegID = toUpper(trim(row.LeitwegID));
  std::tie(p.street, p.houseNumber) = splitStreetHouseNumber(row.StreetLine);
  std::tie(p.shipStreet, p.shipHouseNumber) = splitStreetHouseNumber(row.ShipStreetLine);
  // Decides whether the row has a delivery address at all. Names, street, postcode, place or
  // country are each enough; an address addition or a label alone is not. The answer also changes
  // the billing address, which is stored as "billing" instead of "both" when this is true.
  p.hasShipping = gegeben(row.ShipCompany) || gegeben(row.ShipLastName) || gegeben(row.ShipFirstName) ||
                  gegeben(row.ShipZip) || gegeben(row.ShipCity) || gegeben(row.ShipCountry) ||
                  !p.shipStreet.empty() || !p.shipHouseNumber.empty();
  // Goes by code points rather than bytes, so that blanks outside ASCII are found as well, and
  // drops them inside the IBAN as well as at its ends. The length and check digits are tested on
  // the result, and the result is what is stored.
  for (char32_t c : anschrift::codepoints(row.SepaIBAN))
    if (!anschrift::istLeer(c)) anschrift::appendUTF8(p.sepaIBAN, c);
  // A mandate needs IBAN, holder and signature date; BIC and reference may be missing. Some of
  // these five cells without the three required ones make the data partial: the row is still
  // imported, no mandate is written and the preview says so. The name of a business alone counts
  // as neither.
  p.hasCompleteSepa = !p.sepaIBAN.empty() && gegeben(row.SepaHolder) && gegeben(row.SepaSignDate);
  p.hasPartialSepa = !p.hasCompleteSepa && (!p.sepaIBAN.empty() || gegeben(row.SepaHolder) ||
                                            gegeben(row.SepaSignDate) || gegeben(row.SepaBIC) ||
                                            gegeben(row.SepaReference));
  // A company name makes the customer a company even if the row also names a person; those names
  // are still stored. The display name is what the messages show for the row.
  if (!p.company.empty()) {
    p.typeName = "company";
    p.displayName = p.company;
  } else {
    p.typeName = "person";
    p.displayName = trim(p.firstName + " " + p.lastName);
  }
  // Reads p at the moment of the call, so the number trimmed above is what the result names. It is
  // created before the first check that uses it.
  auto fehler = [&](const std::string& msg) {
    return std::make_pair(p, ImportRowResult{"error", p.number.empty() ? kOhneNummer : p.number, msg});
  };
  // Either a company, a first name or a last name is enough. Without this the customer would have
  // no name to show and none for its debitor account.
  if (p.company.empty() && p.firstName.empty() && p.lastName.empty()) return fehler("Weder Name noch Firma angegeben.");
  // Every number cell through the one reader of imported cells, held to
  // the column it is written to and to the ranges of the customer form. A
  // cell that holds no number, or one beyond what may be entered, refuses
  // the row rather than being stored as 0.
  using schema::Zahlart;
  for (const auto& [spalte, regel] : customerImportZahlen()) {
    // Looks the cell up by its heading. A heading missing from the column table is a mismatch of
    // the two tables in the program, not a fault of the row, and is therefore thrown instead of
    // returned as a row error.
    const auto feld = std::find_if(customerImportSpalten().begin(), customerImportSpalten().end(),
                                   [&name = spalte](const auto& s) { return s.first == name; });
    if (feld == customerImportSpalten().end()) throw Error("Spalte „" + spalte + "“ fehlt im Kundenimport");
    try {
      // Called for its refusal only; the number it returns is not kept. customerImportFields reads
      // the cell again when the row is written.
      schema::ZahlDerZelle(row.*(feld->second), spalte, regel);
    } catch (const Invalid& e) {
      return fehler(e.what());
    }
  }
  // The entries of the list cells are read as strictly as the amounts in
  // them: an entry not of its list's form, a day of it that does not read,
  // and an amount that is no number, negative or too large refuse the row
  // with the entry, instead of the entry being dropped or stored as whatever
  // its first digits give.
  const Muster& m = muster();
  // Each list cell with the pattern of its entries (0 for target and amount, 1 for hourly rates, 2
  // for travel costs), the column whose limits the amount must keep, and the form that the message
  // quotes. The commit later skips entries that do not fit; since a misfit already refuses the row
  // here, no entry is lost silently there.
  const std::tuple<const char*, const std::string*, int, schema::Zellregel, const char*> listen[] = {
      {"Artikelpreise", &row.ProductPrices, 0, {"customer_product_prices", "price_net", Zahlart::Betrag},
       "Artikelnummer = Preis (Notiz)"},
      {"Stundensätze", &row.HourlyRates, 1, {"customer_hourly_rates", "hourly_rate", Zahlart::Betrag},
       "Bezeichnung = Satz, * für den Standardsatz, ab Datum bis Datum (Notiz)"},
      {"Anfahrtskosten", &row.TravelCosts, 2, {"customer_travel_costs", "cost_net", Zahlart::Betrag},
       "Betrag ab Datum bis Datum (Notiz)"},
      {"Artikelrabatte", &row.ProductDiscounts, 0, {"customer_discounts", "discount_pct", Zahlart::Prozent},
       "Artikelnummer = Rabatt % (Notiz)"},
      {"Kategorierabatte", &row.CategoryDiscounts, 0, {"customer_discounts", "discount_pct", Zahlart::Prozent},
       "Kategorie = Rabatt % (Notiz)"}};
  for (const auto& [spalte, zelle, art, regel, form] : listen) {
    if (!gegeben(*zelle)) continue;
    for (const auto& eintrag : splitImportList(*zelle)) {
      const std::string vorne = std::string("Spalte „") + spalte + "“: «" + trim(eintrag) + "» ";
      std::string a, betrag, b, c, von, bis;
      bool passt = false;
      // The groups of the three patterns stand in different order, so the variables are bound
      // differently: the amount is the second group for prices and rates but the first for travel
      // costs. Only rates and travel costs fill the two days; for the others they stay empty and
      // the date checks pass.
      if (art == 0) passt = RE2::FullMatch(eintrag, m.preis, &a, &betrag, &b);
      else if (art == 1) passt = RE2::FullMatch(eintrag, m.satz, &a, &betrag, &b, &von, &bis) && !trim(a).empty();
      else passt = RE2::FullMatch(eintrag, m.anfahrt, &betrag, &von, &bis, &c);
      if (!passt) return fehler(vorne + "ist kein Eintrag der Form „" + form + "“.");
      // An empty day means that the entry states none, which is allowed. One that is there must
      // read as a real date.
      for (const std::string* tag : {&von, &bis})
        if (!tag->empty() && parseCustomerImportDate(*tag).empty())
          return fehler(vorne + "– «" + *tag + "» ist kein gültiges Datum.");
      // Both days are in year-month-day form with leading zeros, so comparing the texts compares
      // the days. The same day for start and end is accepted, and an open end is not checked.
      if (const std::string v = parseCustomerImportDate(von), e = parseCustomerImportDate(bis);
          !v.empty() && !e.empty() && e < v)
        return fehler(vorne + "– „bis“ liegt vor „ab“.");
      try {
        schema::ZahlDerZelle(trim(betrag), spalte, regel);
      } catch (const Invalid& e) {
        return fehler(e.what());
      }
    }
  }
  // The contact persons and further delivery addresses by the rules of the
  // customer page.
  try {
    // The results are thrown away: this run is only for the refusal. The same two functions read
    // the cells again when the row is written, under the same column names.
    kontakteAusZelle("Ansprechpartner", row.ContactPersons);
    lieferadressenAusZelle("Weitere Lieferanschriften", row.MoreShipping);
  } catch (const Invalid& e) {
    return fehler(e.what());
  }
  // The text cells written to the customer's own columns, by the rule of
  // their column as the form holds them (e-mail, VAT id, web address,
  // language, currency, widths): a cell the column cannot take refuses the
  // row naming the column of the file and the value, never cut or dropped.
  const std::tuple<const char*, const char*, std::string CustomerImportRow::*> texte[] = {
      {"Firma", "company_name", &CustomerImportRow::Company},
      {"Nachname", "last_name", &CustomerImportRow::LastName},
      {"Vorname", "first_name", &CustomerImportRow::FirstName},
      {"E-Mail", "email", &CustomerImportRow::Email},
      {"Rechnungs-E-Mail", "billing_email", &CustomerImportRow::BillingEmail},
      {"Telefon", "phone", &CustomerImportRow::Phone},
      {"USt-IdNr.", "vat_id", &CustomerImportRow::VatID},
      {"Anrede", "salutation", &CustomerImportRow::Salutation},
      {"Titel", "title", &CustomerImportRow::Title},
      {"Mobil", "mobile", &CustomerImportRow::Mobile},
      {"Steuernummer", "tax_number", &CustomerImportRow::TaxNumber},
      {"Fax", "fax", &CustomerImportRow::Fax},
      {"Website", "website", &CustomerImportRow::Website},
      {"Währung", "currency", &CustomerImportRow::Currency},
      {"Sprache", "language", &CustomerImportRow::Language},
      {"Notizen", "notes", &CustomerImportRow::Notes},
  };
  for (const auto& [spalte, feld, zelle] : texte) {
    const std::string wert = trim(row.*zelle);
    // An empty cell is not checked here, since it states no value; what it means for the column is
    // settled in customerImportFields.
    if (wert.empty()) continue;
    try {
      // Only language and currency take over the checked form, since a file may write them
      // differently from how they are stored. The other cells are only tested and are written
      // later as the file has them, trimmed.
      std::string gespeichert = schema::WertPruefen("customers", feld, wert, fmtde::Zahlquelle::Datei, spalte);
      if (std::string_view(feld) == "language" || std::string_view(feld) == "currency") p.row.*zelle = gespeichert;
    } catch (const Invalid& e) {
      return fehler(e.what());
    }
  }
  // The number was trimmed and put in upper case before, so a lower-case letter in the file is no
  // reason to refuse it. An empty cell is fine.
  if (!p.leitwegID.empty() && !IsValidLeitwegID(p.leitwegID))
    return fehler("Leitweg-ID „" + p.leitwegID + "“ ist ungültig (Prüfziffer/Format stimmen nicht).");
  if (gegeben(row.TaxTreatment)) {
    auto [wert, ok] = importSteuerregime(row.TaxTreatment);
    if (!ok) return fehler("Umsatzsteuer „" + trim(row.TaxTreatment) + "“ ist unbekannt.");
    p.taxTreatment = wert;
  }
  const std::tuple<const char*, const char*, const std::string*, std::string*> formate[] = {
      {"Versandformat Rechnung", "invoice", &row.InvoiceFormat, &p.invoiceFormat},
      {"Versandformat Angebot", "offer", &row.OfferFormat, &p.offerFormat},
      {"Versandformat Lieferschein", "delivery_note", &row.DeliveryNoteFormat, &p.deliveryFormat},
  };
  // The last member of each entry points into the prepared row, so an accepted format lands in its
  // own field. A field left empty tells customerImportFields that the file said nothing about it.
  for (const auto& [spalte, art, zelle, ziel] : formate) {
    if (!gegeben(*zelle)) continue;
    auto [wert, ok] = importVersandformat(art, *zelle);
    if (!ok) return fehler(std::string(spalte) + " „" + trim(*zelle) + "“ ist unbekannt.");
    *ziel = wert;
  }
  // One filled cell of the pair is enough to run the check, so a scheme without an address is also
  // put to it instead of being overlooked.
  if (gegeben(row.EAddress) || gegeben(row.EAddressScheme)) {
    try {
      PruefeElektronischeAdresse(row.EAddressScheme, row.EAddress);
    } catch (const Error& e) {
      // both cells as the file has them: the check reads them together
      return fehler("Spalten „E-Rechnungsadresse“ «" + trim(row.EAddress) + "» und „E-Rechnungsadresse Schema“ «" +
                    trim(row.EAddressScheme) + "»: " + grossAnfang(e.what()) + ".");
    }
  }
  // Tested only for a complete mandate. With partial data no mandate is written, so a wrong IBAN
  // there does not cost the customer its import.
  if (p.hasCompleteSepa && !IsValidIBAN(p.sepaIBAN))
    return fehler("IBAN „" + p.sepaIBAN + "“ ist ungültig (Prüfziffer stimmt nicht).");
  // A group or price list the row names must be there: the import creates
  // none, and a name it does not find is no reason to drop the cell.
  const std::tuple<const char*, const char*, const std::string*> verweise[] = {
      {"Kundengruppe", "customer_groups", &row.GroupName}, {"Preisliste", "price_lists", &row.PriceListName}};
  for (const auto& [spalte, tabelle, zelle] : verweise) {
    if (!gegeben(*zelle)) continue;
    const std::string sql = std::string("SELECT 1 FROM `") + tabelle + "` WHERE `name` = ? LIMIT 1";
    const std::string name = trim(*zelle);
    // Asked through the transaction when there is one, so a group or price list created earlier in
    // it is found as well.
    if (!(leser ? leser->queryOpt(sql, {name}) : DB.queryOpt(sql, {name})))
      return fehler(std::string(spalte) + " „" + name + "“ ist nicht angelegt.");
  }
  if (!p.number.empty()) {
    // The keys read before were those of the cells as the file has them; a
    // number the check above cleaned of stray characters is asked afresh.
    if (nummern && p.number == trim(roh.Number)) {
      // With the map no query is needed per row: a number missing from it is a new customer. The
      // map must therefore hold the numbers of the file that exist already and learn those written
      // during the run, which CommitCustomerRowTx and sammlungSchreiben see to.
      auto it = nummern->find(p.number);
      if (it != nummern->end()) p.existingCustomerID = it->second;
    } else {
      // Used when the caller gave no map, as CommitCustomerRow does, or when cleaning changed the
      // number. No hit leaves existingCustomerID at its start value, which the callers read as a
      // new customer.
      const std::string sql = "SELECT `id` FROM `customers` WHERE `customer_number` = ? ORDER BY `id` LIMIT 1";
      if (auto r = leser ? leser->queryOpt(sql, {p.number}) : DB.queryOpt(sql, {p.number}))
        p.existingCustomerID = r->get<int64_t>(0);
    }
  }
  // An empty result means that the row was accepted. Callers test the status for "error" and build
  // the real result themselves.
  return {p, {}};
}

ImportRowResult CustomerRepository::ClassifyForPreview(int64_t betriebID, const std::string& prefix, int digits,
                                                       const CustomerImportRow& row,
                                                       const std::map<std::string, int64_t>* nummern) const {
  // No session is passed, so the checks read through the repository's own handle. A refusal is
  // returned as it is; from here on the row is known to be importable, apart from a missing
  // number.
  auto [p, res] = prepareImportRow(row, nummern);
  if (res.Status == "error") return res;
  if (p.existingCustomerID > 0) {
    // Status and number follow the same order of questions as the commit: a known customer is
    // updated, an unknown number creates one, and only a row without a number needs a business to
    // draw one from. An update hence never fails for want of a business.
    res = {"update", p.number, ""};
  } else if (!p.number.empty()) {
    res = {"create", p.number, ""};
  } else if (betriebID <= 0 || !numbering_) {
    return {"error", kOhneNummer, kKeinBetriebMeldung};
  } else {
    // Names where the numbers start instead of a fixed number for the row, since the number is
    // only drawn at the commit.
    res = {"create", "neue Nummer ab " + kundennummerVorschau(numbering_, betriebID, prefix, digits), ""};
  }
  // The mandate as the commit writes it: for a business unknown here it is
  // left out, and the preview says so as the commit will.
  std::string sepaNote;
  if (const std::string name = trim(row.SepaBetriebName);
      p.hasCompleteSepa && !name.empty() && !DB.queryOpt("SELECT 1 FROM `betriebe` WHERE `name` = ?", {name}))
    sepaNote = " (SEPA-Mandat nicht übernommen: Unbekannter Betrieb „" + name + "“.)";
  // Asked only when the business raised no note, so the row gives one reason for a missing
  // mandate. An empty reference passes: the commit then keeps the stored one or forms one from the
  // customer's id.
  if (const std::string referenz = trim(row.SepaReference); p.hasCompleteSepa && sepaNote.empty())
    if (const std::string inhaber = mandatsreferenzBei(DB, referenz, p.existingCustomerID); !inhaber.empty())
      sepaNote = mandatsreferenzHinweis(referenz, inhaber);
  // What will be written goes into brackets behind the name, while reasons for something left out
  // follow after them. A company "Muster" with a delivery address and a usable mandate reads
  // "Muster (+ abw. Lieferanschrift, SEPA-Mandat)".
  std::vector<std::string> hinweise;
  if (p.hasShipping) hinweise.push_back("abw. Lieferanschrift");
  if (p.hasCompleteSepa && sepaNote.empty()) hinweise.push_back("SEPA-Mandat");
  if (p.hasPartialSepa) hinweise.push_back("SEPA-Daten unvollständig, wird ignoriert");
  res.Message = p.displayName;
  if (!hinweise.empty()) res.Message += " (+ " + join(hinweise, ", ") + ")";
  res.Message += sepaNote;
  // what the commit will not find to attach the entries of the list cells to
  const std::tuple<const char*, const std::string*, bool> listen[] = {
      {"Artikelpreise", &row.ProductPrices, false},
      {"Artikelrabatte", &row.ProductDiscounts, false},
      {"Kategorierabatte", &row.CategoryDiscounts, true}};
  for (const auto& [spalte, zelle, kategorien] : listen)
    if (gegeben(*zelle)) res.Message += nichtUebernommenHinweis(spalte, kategorien, unbekannteZiele(DB, *zelle, kategorien));
  return res;
}

// --- commit ------------------------------------------------------------------

namespace {

using Feld = std::pair<std::string, db::Value>;

// Gives 0 both for an empty name and for one not found, and callers then leave the column out. It
// works on the plain handle as well as on a transaction. The table name becomes part of the
// statement, where no parameter can stand, so it has to be a fixed name from the code; the name
// searched for is bound.
template <class Leser>
int64_t resolveID(Leser& db, const std::string& tabelle, const std::string& name) {
  const std::string n = trim(name);
  if (n.empty()) return 0;
  auto r = db.queryOpt("SELECT `id` FROM `" + tabelle + "` WHERE `name` = ? LIMIT 1", {n});
  return r ? r->template get<int64_t>(0) : 0;
}

// Builds the columns and values of the customer row for both cases. For a new customer, empty
// cells mostly get a default or NULL; for a stored one they are mostly left out, so a file with
// few columns does not wipe the rest. The list is never empty, because type and names are always
// in it, which the UPDATE built from it depends on. The number and the debitor data are added by
// the callers.
template <class Leser>
std::vector<Feld> customerImportFields(Leser& db, bool update, const customerImportPrepared& p) {
  const CustomerImportRow& r = p.row;
  std::vector<Feld> f;
  auto text = [](const std::string& s) { return textOderNull(trim(s)); };
  // For the columns a new customer gets in any case, as NULL if the cell is empty. On an update an
  // empty cell leaves the column out.
  auto immerOderGegeben = [&](const char* spalte, const std::string& zelle) {
    if (!update || gegeben(zelle)) f.emplace_back(spalte, text(zelle));
  };
  // Leaves an empty cell out even for a new customer, so that the column's own default holds.
  auto wennGegeben = [&](const char* spalte, const std::string& zelle) {
    if (gegeben(zelle)) f.emplace_back(spalte, text(zelle));
  };
  // These four are written on updates too, empty names as NULL. They belong together: a row
  // without a company becomes a person, and an old company name left standing would contradict the
  // type.
  f.emplace_back("type", p.typeName);
  f.emplace_back("company_name", textOderNull(p.company));
  f.emplace_back("last_name", textOderNull(p.lastName));
  f.emplace_back("first_name", textOderNull(p.firstName));
  immerOderGegeben("email", r.Email);
  immerOderGegeben("billing_email", r.BillingEmail);
  immerOderGegeben("phone", r.Phone);
  immerOderGegeben("vat_id", r.VatID);
  if (!update || gegeben(r.ActiveRaw)) f.emplace_back("is_active", parseBoolInput(r.ActiveRaw, true) ? 1 : 0);
  wennGegeben("salutation", r.Salutation);
  wennGegeben("title", r.Title);
  wennGegeben("mobile", r.Mobile);
  wennGegeben("tax_number", r.TaxNumber);
  if (!p.leitwegID.empty()) f.emplace_back("leitweg_id", p.leitwegID);
  const bool steuerGegeben = gegeben(r.TaxTreatment);
  // The standard treatment is stored as no value, not as a word. A stated "standard" on an update
  // thus removes a special treatment stored before.
  if (steuerGegeben) f.emplace_back("tax_treatment", p.taxTreatment == "standard" ? db::Value() : db::Value(p.taxTreatment));
  if (!update || gegeben(r.ReverseChargeRaw) || steuerGegeben) {
    // A stated tax treatment decides alone, and the cell for §13b counts only without one.
    // "export" together with "ja" in the §13b cell stores 0, so the flag cannot disagree with the
    // treatment. An update giving neither cell leaves the flag untouched.
    bool rc = steuerGegeben ? p.taxTreatment == "reverse_charge" : parseBoolInput(r.ReverseChargeRaw, false);
    f.emplace_back("reverse_charge_13b", rc ? 1 : 0);
  }
  wennGegeben("fax", r.Fax);
  wennGegeben("website", r.Website);
  if (auto [v, ok] = parseFloatInput(r.DiscountPctRaw); ok) f.emplace_back("discount_pct", std::clamp(v, 0.0, 100.0));
  // The scheme is written only along with an address, so an update cannot put a new scheme on the
  // address already stored.
  if (gegeben(r.EAddress)) {
    f.emplace_back("electronic_address", trim(r.EAddress));
    f.emplace_back("electronic_address_scheme", textOderNull(normEAS(r.EAddressScheme)));
  }
  const std::pair<const char*, const std::string*> formate[] = {
      {"invoice_format", &p.invoiceFormat}, {"offer_format", &p.offerFormat}, {"delivery_note_format", &p.deliveryFormat}};
  // Three cases meet here: an empty text means the file said nothing and the stored format stays;
  // the marker clears the column so that the system default applies; any other text is stored as
  // the format.
  for (const auto& [spalte, wert] : formate)
    if (!wert->empty()) f.emplace_back(spalte, *wert == kSystemvorgabe ? db::Value() : db::Value(*wert));
  // Stored as whole days. The default reaches new customers only; on an update an empty cell
  // changes nothing, while a typed 0 is written as 0.
  auto tage = [&](const char* spalte, const std::string& zelle, int64_t vorgabe) {
    auto [v, ok] = parseFloatInput(zelle);
    if (ok) f.emplace_back(spalte, std::max<int64_t>(0, int64_t(v)));
    else if (!update) f.emplace_back(spalte, vorgabe);
  };
  tage("default_payment_terms_days", r.PaymentTermsRaw, 14);
  tage("default_skonto_days", r.SkontoDaysRaw, 0);
  if (auto [v, ok] = parseFloatInput(r.SkontoPctRaw); ok) f.emplace_back("default_skonto_pct", std::max(0.0, v));
  else if (!update) f.emplace_back("default_skonto_pct", 0.0);
  // Has no default branch: without a cell, a new customer gets whatever the column itself
  // provides.
  if (auto [v, ok] = parseFloatInput(r.CreditLimitRaw); ok) f.emplace_back("credit_limit", v);
  // currency and language held to their columns when the row was read
  if (gegeben(r.Currency)) f.emplace_back("currency", anschrift::gross(trim(r.Currency)));
  else if (!update) f.emplace_back("currency", "EUR");
  if (gegeben(r.Language)) f.emplace_back("language", anschrift::klein(trim(r.Language)));
  else if (!update) f.emplace_back("language", "de");
  if (!update || gegeben(r.BlockedRaw)) f.emplace_back("is_blocked", parseBoolInput(r.BlockedRaw, false) ? 1 : 0);
  // The objection to newsletters and the payment code, as the form sets
  // them; a cell the file leaves empty keeps what is stored.
  if (!update || gegeben(r.NewsletterOptoutRaw))
    f.emplace_back("newsletter_optout", parseBoolInput(r.NewsletterOptoutRaw, false) ? 1 : 0);
  // The cell asks whether to print, the column says that printing is off, so the value is turned
  // round: "nein" stores 1. An empty cell counts as yes and gives a new customer 0.
  if (!update || gegeben(r.EpcQrRaw)) f.emplace_back("epc_qr_disabled", parseBoolInput(r.EpcQrRaw, true) ? 0 : 1);
  wennGegeben("notes", r.Notes);
  // The names were looked up when the row was checked, so 0 here normally means an empty cell. The
  // customer then keeps its group and price list.
  if (int64_t g = resolveID(db, "customer_groups", r.GroupName); g > 0) f.emplace_back("customer_group_id", g);
  if (int64_t l = resolveID(db, "price_lists", r.PriceListName); l > 0) f.emplace_back("price_list_id", l);
  return f;
}

// The reasons thrown by the debitor checks may begin in lower case; in the note they follow a
// colon and are shown to the user as a sentence.
std::string customerImportDebitorError(const std::exception& e) { return grossAnfang(e.what()); }

// The name the debitor account of the row's customer is given, as read
// from the stored customer.
std::string anzeigeName(const customerImportPrepared& p) {
  // Follows the same rule as debitorZuweisen does for a stored customer: the company first,
  // otherwise first and last name. Both must stay alike, or accounts would be named differently
  // depending on the way the number was assigned.
  const std::string firma = trim(p.company);
  return !firma.empty() ? firma : trim(trim(p.firstName) + " " + trim(p.lastName));
}

// Gives the customer its debitor number; a failure is a note, never an error.
std::string importCustomerDebitor(db::Session& tx, int64_t kunde, bool update, const std::string& zelle,
                                  ImportVorrat* vorrat, const std::string& anzeige) {
  const std::string nummer = trim(zelle);
  // A customer created just now has no number yet and the name of the row.
  const std::string* anzeigeNeu = update ? nullptr : &anzeige;
  // The empty number asks debitorZuweisen for the next free one. If that fails too, the customer
  // stays without a debitor number and only the log says so; the import of the row goes on.
  auto automatisch = [&] {
    try {
      debitorZuweisen(tx, kunde, "", vorrat, anzeigeNeu);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, std::string("Import: Debitorennummer automatisch vergeben: ") + ex.what());
    }
  };
  if (!update) {
    if (nummer.empty()) {
      automatisch();
      return "";
    }
    // A number from the file that is refused, either by the check or by the assignment after it,
    // is replaced by an automatic one, and the note gives the reason. A new customer should not
    // lack an account because of a wrong cell.
    try {
      debitorPruefen(tx, nummer, kunde);
    } catch (const std::exception& e) {
      automatisch();
      return " (automatische Debitorennr. vergeben: " + customerImportDebitorError(e) + ")";
    }
    try {
      debitorZuweisen(tx, kunde, nummer, vorrat, anzeigeNeu);
    } catch (const std::exception& e) {
      automatisch();
      return " (automatische Debitorennr. vergeben: " + customerImportDebitorError(e) + ")";
    }
    return "";
  }
  // On an update an empty cell neither removes nor draws a number. A refused one is reported, and
  // no automatic number takes its place, since the customer may already have one that is in use.
  if (nummer.empty()) return "";
  try {
    debitorPruefen(tx, nummer, kunde);
    debitorZuweisen(tx, kunde, nummer, vorrat);
  } catch (const std::exception& e) {
    return " (Debitorennr. nicht übernommen: " + customerImportDebitorError(e) + ")";
  }
  return "";
}

// The values of an address a row writes; empty texts are stored as NULL,
// the country never is.
struct AnschriftWerte {
  std::string typ, company, first, last, street, house, zip, city, country, addition;
  bool standard = false;
  // Gives eight values in the order company, first name, last name, street, house number,
  // postcode, city, country. The INSERT text and both UPDATE texts name their columns in this same
  // order, so all of them must change together. Type, default flag and addition are left out
  // because the statements treat them differently.
  db::Params werte() const {
    return {textOderNull(company), textOderNull(first), textOderNull(last), textOderNull(street),
            textOderNull(house),   textOderNull(zip),   textOderNull(city), country};
  }
};

// The country column takes no NULL, so an empty cell becomes "DE", on an update as well as for a
// new address.
std::string landDerZelle(const std::string& s) { return gegeben(s) ? trim(s) : std::string("DE"); }

// A name or a country alone makes no billing address, since each row has names and the country has
// a default. Without this test a row with just names would overwrite the stored address with empty
// fields.
bool hatRechnungsanschrift(const customerImportPrepared& p) {
  return !p.street.empty() || !p.houseNumber.empty() || gegeben(p.row.Zip) || gegeben(p.row.City);
}

AnschriftWerte rechnungsanschrift(const customerImportPrepared& p) {
  const CustomerImportRow& r = p.row;
  // The values stand in the order of the struct's members, so a member added in the middle shifts
  // them. Without a delivery address in the row this address serves for both purposes; with one it
  // is for billing only. It is the customer's default address.
  return {p.hasShipping ? "billing" : "both", p.company, p.firstName, p.lastName, p.street, p.houseNumber,
          trim(r.Zip), trim(r.City), landDerZelle(r.Country), trim(r.AddrAddition), true};
}

// The delivery address as the file states it: names it leaves empty stay
// empty (a label then names the customer, as for an address typed so), so
// that exporting it again gives the same cells.
AnschriftWerte lieferanschrift(const customerImportPrepared& p) {
  const CustomerImportRow& r = p.row;
  return {"shipping", trim(r.ShipCompany), trim(r.ShipFirstName), trim(r.ShipLastName), p.shipStreet,
          p.shipHouseNumber, trim(r.ShipZip), trim(r.ShipCity), landDerZelle(r.ShipCountry),
          trim(r.ShipAddrAddition), false};
}

// Ends without the closing bracket on purpose: anschriftEinfuegen closes it directly, while
// sammlungSchreiben first adds the three columns of the check result.
const char* const kAnschriftEinfuegen =
    "INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `company`, `first_name`, "
    "`last_name`, `street`, `house_number`, `zip_code`, `city`, `country`, `address_addition`";

void anschriftEinfuegen(db::Session& tx, int64_t kunde, const AnschriftWerte& a) {
  // Customer, type and default flag, then the eight values of werte(), then the addition make up
  // the twelve placeholders.
  db::Params q = {kunde, a.typ, a.standard ? 1 : 0};
  for (auto& w : a.werte()) q.push_back(w);
  q.push_back(textOderNull(a.addition));
  tx.exec(std::string(kAnschriftEinfuegen) + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", q);
}

// neu: the customer was created just now and has no address yet.
void importCustomerAddressesRoh(db::Session& tx, int64_t kunde, const customerImportPrepared& p, bool neu) {
  // Writes the addresses as the row has them; checking them comes later, in importZeileSchreiben
  // or at the end of the chunk. A row without a billing address leaves the stored one alone. For a
  // customer just created the search is skipped, and the empty result leads straight to the
  // INSERT.
  if (hatRechnungsanschrift(p)) {
    const AnschriftWerte b = rechnungsanschrift(p);
    std::optional<db::Row> a;
    if (!neu)
      a = tx.queryOpt("SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `is_default` = 1 "
                      "AND `address_type` IN ('billing','both') ORDER BY `id` ASC LIMIT 1",
                      {kunde});
    if (!a) {
      anschriftEinfuegen(tx, kunde, b);
    } else {
      // An empty name, house number or postcode of the file does overwrite the stored one here,
      // because the cells describe one address together and mixing old and new parts would give a
      // place that does not exist.
      std::string set = "`company` = ?, `first_name` = ?, `last_name` = ?, `street` = ?, `house_number` = ?, "
                        "`zip_code` = ?, `city` = ?, `country` = ?, `is_default` = 1";
      db::Params q = b.werte();
      // The addition is the exception: an empty cell keeps what is stored, so a file without that
      // column does not remove it.
      if (!b.addition.empty()) {
        set += ", `address_addition` = ?";
        q.push_back(b.addition);
      }
      // Only narrows the type. A row without delivery cells leaves "both" or "billing" as it is,
      // since the customer may have a delivery address from elsewhere.
      if (p.hasShipping) set += ", `address_type` = 'billing'";
      // The id belongs to the WHERE clause and must come after all optional values.
      q.push_back(a->get<int64_t>(0));
      tx.exec("UPDATE `customer_addresses` SET " + set + " WHERE `id` = ?", q);
    }
  }
  if (!p.hasShipping) return;
  const AnschriftWerte l = lieferanschrift(p);
  std::optional<db::Row> a;
  if (!neu)
    a = tx.queryOpt("SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `address_type` = 'shipping' "
                    "ORDER BY `is_default` DESC, `id` ASC LIMIT 1",
                    {kunde});
  if (!a) {
    anschriftEinfuegen(tx, kunde, l);
    return;
  }
  // Updates the first delivery address instead of adding one, so importing the same file again
  // does not pile up copies. It is set to non-default, which keeps the default flag with the
  // billing address.
  std::string set = "`customer_id` = ?, `address_type` = 'shipping', `is_default` = 0, `company` = ?, "
                    "`first_name` = ?, `last_name` = ?, `street` = ?, `house_number` = ?, `zip_code` = ?, `city` = ?, "
                    "`country` = ?";
  db::Params q = {kunde};
  for (auto& w : l.werte()) q.push_back(w);
  if (!l.addition.empty()) {
    set += ", `address_addition` = ?";
    q.push_back(l.addition);
  }
  q.push_back(a->get<int64_t>(0));
  tx.exec("UPDATE `customer_addresses` SET " + set + " WHERE `id` = ?", q);
}

// The label of the delivery address of the Liefer- columns, the contact
// persons (a cell given replaces them, in its order) and the further
// delivery addresses (each one the customer has with the same label, street
// and place is updated, the others added; none is removed, as documents
// may name them).
void importKontakteUndLieferanschriften(db::Session& tx, int64_t kunde, const customerImportPrepared& p) {
  // Must run after importCustomerAddressesRoh: the label goes to the delivery address written
  // there, which is found again by the same type and sort order.
  const CustomerImportRow& r = p.row;
  if (p.hasShipping && gegeben(r.ShipLabel))
    if (auto a = tx.queryOpt("SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `address_type` = "
                             "'shipping' ORDER BY `is_default` DESC, `id` ASC LIMIT 1",
                             {kunde}))
      tx.exec("UPDATE `customer_addresses` SET `label` = ? WHERE `id` = ?", {trim(r.ShipLabel), a->get<int64_t>(0)});
  if (gegeben(r.ContactPersons)) {
    const auto kontakte = kontakteAusZelle("Ansprechpartner", r.ContactPersons);  // checked with the row
    // The cell is read completely before the old contacts go. An empty cell does not come here and
    // leaves them in place.
    tx.exec("DELETE FROM `customers_contacts` WHERE `customer_id` = ?", {kunde});
    // Counted up before use, so the first contact of the cell gets place 1.
    int64_t platz = 0;
    for (const auto& k : kontakte)
      tx.exec("INSERT INTO `customers_contacts` (`customer_id`, `name`, `contact_function`, `phone`, `email`, `notes`, "
              "`sort_order`) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {kunde, k.Name, textOderNull(k.Funktion), textOderNull(k.Telefon), textOderNull(k.Email),
               textOderNull(k.Notiz), ++platz});
  }
  if (!gegeben(r.MoreShipping)) return;
  // The first delivery address is the Liefer- columns' one: the further
  // ones come after it.
  int64_t erste = 0;
  if (auto a = tx.queryOpt("SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `address_type` = "
                           "'shipping' ORDER BY `is_default` DESC, `id` ASC LIMIT 1",
                           {kunde}))
    erste = a->get<int64_t>(0);
  for (const auto& e : lieferadressenAusZelle("Weitere Lieferanschriften", r.MoreShipping)) {
    // One list for both statements, from label to country. The UPDATE adds the address id at the
    // end, the INSERT puts the customer in front, so the columns of both must keep this order.
    db::Params werte = {textOderNull(e.Bezeichnung), textOderNull(e.Firma), textOderNull(e.Vorname),
                        textOderNull(e.Nachname),    textOderNull(e.Zusatz), e.Strasse,
                        textOderNull(e.Hausnummer),  textOderNull(e.PLZ),    e.Ort,
                        e.Land};
    // Empty labels and house numbers are stored as NULL, which equals nothing in SQL; COALESCE
    // turns them back into "" for the comparison. Postcode and names are not part of the match, so
    // a corrected postcode updates the address instead of adding a second one.
    auto da = tx.queryOpt("SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `address_type` = "
                          "'shipping' AND `id` <> ? AND COALESCE(`label`, '') = ? AND `street` = ? AND "
                          "COALESCE(`house_number`, '') = ? AND `city` = ? ORDER BY `id` LIMIT 1",
                          {kunde, erste, e.Bezeichnung, e.Strasse, e.Hausnummer, e.Ort});
    if (da) {
      werte.push_back(da->get<int64_t>(0));
      tx.exec("UPDATE `customer_addresses` SET `label` = ?, `company` = ?, `first_name` = ?, `last_name` = ?, "
              "`address_addition` = ?, `street` = ?, `house_number` = ?, `zip_code` = ?, `city` = ?, `country` = ? "
              "WHERE `id` = ?",
              werte);
    } else {
      werte.insert(werte.begin(), kunde);
      const int64_t neu =
          tx.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `label`, `company`, "
                  "`first_name`, `last_name`, `address_addition`, `street`, `house_number`, `zip_code`, `city`, "
                  "`country`) VALUES (?, 'shipping', 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  werte)
              .lastInsertId;
      // as the customer page does: with a delivery address of its own, the
      // default address is the billing address only
      if (erste == 0) {
        tx.exec("UPDATE `customer_addresses` SET `address_type` = 'billing' WHERE `customer_id` = ? AND `is_default` "
                "= 1 AND `address_type` = 'both'",
                {kunde});
        // Remembers the new address as the first one, so the change of the default address above
        // runs at most once for a row.
        erste = neu;
      }
    }
  }
}

std::string importCustomerSepa(db::Session& tx, int64_t kunde, const customerImportPrepared& p,
                               const BetriebFilter& erlaubt) {
  // The empty return stands for two things, no complete mandate in the row and a mandate written.
  // Callers tell them apart by hasCompleteSepa. A text means that the mandate was left out and
  // why; the rest of the customer is imported all the same.
  if (!p.hasCompleteSepa) return "";
  const CustomerImportRow& r = p.row;
  // The business comes from the cell, else from the customer's first active mandate, else it stays
  // 0. A file without that column thus updates the mandate where it already is.
  int64_t betrieb = 0;
  if (gegeben(r.SepaBetriebName)) {
    auto b = tx.queryOpt("SELECT `id` FROM `betriebe` WHERE `name` = ?", {trim(r.SepaBetriebName)});
    // a business the importing user may not see is treated as unknown
    if (!b || !erlaubt.erlaubt(b->get<int64_t>(0)))
      return " (SEPA-Mandat nicht übernommen: Unbekannter Betrieb „" + trim(r.SepaBetriebName) + "“.)";
    betrieb = b->get<int64_t>(0);
  } else if (auto m = tx.queryOpt("SELECT `betrieb_id` FROM `customer_sepa_mandates` WHERE `customer_id` = ? "
                                  "AND `status` = 'active' ORDER BY `id` ASC LIMIT 1",
                                  {kunde})) {
    betrieb = m->get<int64_t>(0);
    // 0 stands for no particular business and is not put to the filter; any other one must be open
    // to the importing user, even though the file did not name it.
    if (betrieb != 0 && !erlaubt.erlaubt(betrieb))
      return " (SEPA-Mandat nicht übernommen: Das Mandat gehört zu einem Betrieb, der nicht freigegeben ist.)";
  }
  // An active mandate for the same customer and business is updated; without one a new one is
  // added. Mandates of other businesses stay as they are.
  auto gefunden = tx.queryOpt("SELECT `id`, `mandate_reference` FROM `customer_sepa_mandates` WHERE `customer_id` = ? "
                              "AND `betrieb_id` = ? AND `status` = 'active' ORDER BY `id` ASC LIMIT 1",
                              {kunde, betrieb});
  // The reference is taken from the file, else from the mandate being updated, else formed from
  // the customer's id. Keeping the stored one matters, because an empty cell would otherwise
  // change the reference of a running mandate.
  std::string referenz = trim(r.SepaReference);
  if (referenz.empty() && gefunden) referenz = gefunden->get<std::string>(1);
  if (referenz.empty()) referenz = customerMandateReference(kunde);
  // Asked for the final reference, also a stored or formed one, and before anything is written, so
  // a conflict leaves the customer's mandates untouched.
  if (const std::string inhaber = mandatsreferenzBei(tx, referenz, kunde); !inhaber.empty())
    return mandatsreferenzHinweis(referenz, inhaber);
  // The check of the row only asks that the cell is filled. One that does not read as a date gets
  // today's date, so the column is never written empty.
  std::string datum = parseCustomerImportDate(r.SepaSignDate);
  if (datum.empty()) datum = heute();
  // Seven values in the order of both statements; the UPDATE only needs the id behind them.
  db::Params werte = {kunde, betrieb, referenz, p.sepaIBAN, textOderNull(trim(r.SepaBIC)), trim(r.SepaHolder), datum};
  if (!gefunden) {
    tx.exec("INSERT INTO `customer_sepa_mandates` (`customer_id`, `betrieb_id`, `mandate_reference`, `iban`, `bic`, "
            "`account_holder`, `sign_date`, `status`) VALUES (?, ?, ?, ?, ?, ?, ?, 'active')",
            werte);
  } else {
    werte.push_back(gefunden->get<int64_t>(0));
    tx.exec("UPDATE `customer_sepa_mandates` SET `customer_id` = ?, `betrieb_id` = ?, `mandate_reference` = ?, "
            "`iban` = ?, `bic` = ?, `account_holder` = ?, `sign_date` = ?, `status` = 'active' WHERE `id` = ?",
            werte);
  }
  return "";
}

// Writes the entries whose article exists and returns a hint with their number. Unknown article
// numbers go to `fehlend`, which importZeileSchreiben appends behind the hints, so that they do
// not appear among the things taken over.
std::vector<std::string> importCustomerProductPrices(db::Session& tx, int64_t kunde, const std::string& zelle,
                                                     std::string& fehlend) {
  std::vector<std::string> notes;
  if (!gegeben(zelle)) return notes;
  std::vector<int64_t> geschrieben;
  std::vector<std::string> unbekannt;
  for (const auto& eintrag : splitImportList(zelle)) {
    std::string artikel, preis, notiz;
    if (!RE2::FullMatch(eintrag, muster().preis, &artikel, &preis, &notiz)) continue;
    auto prod = tx.queryOpt("SELECT `id` FROM `products` WHERE `sku` = ?", {trim(artikel)});
    if (!prod) {
      unbekannt.push_back(trim(artikel));
      continue;
    }
    const int64_t produkt = prod->get<int64_t>(0);
    const double netto = parseFloatInput(preis).first;  // checked with the row
    const db::Value note = textOderNull(trim(notiz));
    if (auto vorhanden = tx.queryOpt("SELECT `id` FROM `customer_product_prices` WHERE `customer_id` = ? "
                                     "AND `product_id` = ?",
                                     {kunde, produkt})) {
      tx.exec("UPDATE `customer_product_prices` SET `customer_id` = ?, `product_id` = ?, `price_net` = ?, `note` = ? "
              "WHERE `id` = ?",
              {kunde, produkt, netto, note, vorhanden->get<int64_t>(0)});
    } else {
      tx.exec("INSERT INTO `customer_product_prices` (`customer_id`, `product_id`, `price_net`, `note`) "
              "VALUES (?, ?, ?, ?)",
              {kunde, produkt, netto, note});
    }
    geschrieben.push_back(produkt);
  }
  // The cell is the full list of the customer's prices, so those it does not name are removed, but
  // only once at least one entry was written. With A, B and C stored and a cell naming A and an
  // unknown X, A is updated, B and C go and X is reported. A cell of unknown articles alone
  // removes nothing.
  if (!geschrieben.empty()) {
    std::string liste;
    // These are integers read from the database, so they can stand in the statement as text.
    for (int64_t id : geschrieben) liste += (liste.empty() ? "" : ", ") + std::to_string(id);
    tx.exec("DELETE FROM `customer_product_prices` WHERE `customer_id` = ? AND `product_id` NOT IN (" + liste + ")",
            {kunde});
    notes.push_back(std::to_string(geschrieben.size()) + " Artikelpreis(e)");
  }
  fehlend += nichtUebernommenHinweis("Artikelpreise", false, unbekannt);
  return notes;
}

// A cell none of whose entries is valid leaves the stored rates alone: the
// old rates are replaced only by at least one new one. A rate without "ab"
// holds from the start (the column's default day); the entries of one name
// keep the order of the file.
std::vector<std::string> importCustomerHourlyRates(db::Session& tx, int64_t kunde, const std::string& zelle,
                                                   std::string&) {
  if (!gegeben(zelle)) return {};
  // The entries are read into this form first and written afterwards, so the old rates are deleted
  // only when the whole cell has been gone through.
  struct Satz {
    std::string name;
    double betrag;
    bool standard;
    std::string von;
    db::Value bis, note;
  };
  std::vector<Satz> saetze;
  for (const auto& eintrag : splitImportList(zelle)) {
    std::string name, betrag, stern, von, bis, notiz;
    if (!RE2::FullMatch(eintrag, muster().satz, &name, &betrag, &stern, &von, &bis, &notiz)) continue;
    name = trim(name);
    if (name.empty()) continue;
    // The name is cut before it is used as a key below, so two long names with the same beginning
    // share one sort place.
    saetze.push_back({anschrift::zeichenAnfang(name, 120), parseFloatInput(betrag).first, stern == "*",
                      parseCustomerImportDate(von), textOderNull(parseCustomerImportDate(bis)),
                      textOderNull(trim(notiz))});
  }
  if (saetze.empty()) return {};
  tx.exec("DELETE FROM `customer_hourly_rates` WHERE `customer_id` = ?", {kunde});
  int64_t n = 0;
  std::map<std::string, int64_t> reihe;  // the sort place of each name: that of its first entry
  for (const auto& s : saetze) {
    // emplace leaves an existing entry as it is and returns it. For the names Meister, Geselle,
    // Meister the counter runs 0, 1, 2 and the places become 0, 1, 0, which keeps the periods of
    // one rate together.
    const int64_t platz = reihe.emplace(s.name, n).first->second;
    db::Params werte = {kunde, s.name, s.betrag, s.standard ? 1 : 0, platz, s.bis, s.note};
    std::string spalten = "`customer_id`, `name`, `hourly_rate`, `is_default`, `sort_order`, `valid_to`, `note`";
    // The column is left out instead of being set to NULL, as only then does its default day
    // apply. The placeholders are counted from the values, so both forms of the statement fit.
    if (!s.von.empty()) {
      spalten += ", `valid_from`";
      werte.push_back(s.von);
    }
    tx.exec("INSERT INTO `customer_hourly_rates` (" + spalten + ") VALUES (" + db::platzhalter(werte.size()) + ")",
            werte);
    ++n;
  }
  return {std::to_string(n) + " Stundensatz/-sätze"};
}

// The discounts of one kind (on articles by their number, on categories by
// their name) as the cell lists them; the stored ones of that kind the cell
// does not name go, as with the article prices. Unknown targets are named.
std::vector<std::string> importCustomerDiscounts(db::Session& tx, int64_t kunde, const std::string& zelle,
                                                 bool kategorien, std::string& fehlend) {
  std::vector<std::string> notes;
  if (!gegeben(zelle)) return notes;
  // Both kinds share one table and differ in the column that is filled. Everything below uses this
  // name, so articles and categories go through the same steps.
  const char* spalte = kategorien ? "category_id" : "product_id";
  std::vector<int64_t> geschrieben;
  std::vector<std::string> unbekannt;
  for (const auto& eintrag : splitImportList(zelle)) {
    std::string ziel, satz, notiz;
    if (!RE2::FullMatch(eintrag, muster().preis, &ziel, &satz, &notiz)) continue;
    auto gefunden = kategorien
                        ? tx.queryOpt("SELECT `id` FROM `product_categories` WHERE `name` = ? ORDER BY `id` LIMIT 1",
                                      {trim(ziel)})
                        : tx.queryOpt("SELECT `id` FROM `products` WHERE `sku` = ?", {trim(ziel)});
    if (!gefunden) {
      unbekannt.push_back(trim(ziel));
      continue;
    }
    const int64_t id = gefunden->get<int64_t>(0);
    const double prozent = parseFloatInput(satz).first;  // checked with the row
    const db::Value note = textOderNull(trim(notiz));
    // An existing discount for the same target is changed in place. A target named twice in the
    // cell therefore ends with the value of its last entry.
    if (auto vorhanden = tx.queryOpt(std::string("SELECT `id` FROM `customer_discounts` WHERE `customer_id` = ? AND `") +
                                         spalte + "` = ?",
                                     {kunde, id}))
      tx.exec("UPDATE `customer_discounts` SET `discount_pct` = ?, `note` = ? WHERE `id` = ?",
              {prozent, note, vorhanden->get<int64_t>(0)});
    else
      tx.exec(std::string("INSERT INTO `customer_discounts` (`customer_id`, `") + spalte +
                  "`, `discount_pct`, `note`) VALUES (?, ?, ?, ?)",
              {kunde, id, prozent, note});
    geschrieben.push_back(id);
  }
  if (!geschrieben.empty()) {
    // The customer goes in first, because its placeholder stands before the list in the statement.
    // The test for NOT NULL confines the deletion to this kind, so importing article discounts
    // leaves category discounts alone. As with the prices, nothing is deleted unless an entry was
    // written.
    db::Params p{kunde};
    const std::string liste = db::inListe(geschrieben, p);
    tx.exec(std::string("DELETE FROM `customer_discounts` WHERE `customer_id` = ? AND `") + spalte +
                "` IS NOT NULL AND `" + spalte + "` NOT IN (" + liste + ")",
            p);
    notes.push_back(std::to_string(geschrieben.size()) + (kategorien ? " Kategorierabatt(e)" : " Artikelrabatt(e)"));
  }
  fehlend += nichtUebernommenHinweis(kategorien ? "Kategorierabatte" : "Artikelrabatte", kategorien, unbekannt);
  return notes;
}

std::vector<std::string> importCustomerTravelCosts(db::Session& tx, int64_t kunde, const std::string& zelle,
                                                   std::string&) {
  // Same course as the hourly rates: read all entries, stop if none is usable, then replace the
  // stored ones as a whole. The unnamed last parameter is there so that importZeileSchreiben can
  // call the three list functions through one pointer type.
  if (!gegeben(zelle)) return {};
  struct Eintrag {
    double kosten;
    std::string von;
    db::Value bis, note;
  };
  std::vector<Eintrag> eintraege;
  for (const auto& e : splitImportList(zelle)) {
    std::string betrag, von, bis, notiz;
    if (!RE2::FullMatch(e, muster().anfahrt, &betrag, &von, &bis, &notiz)) continue;
    const std::string start = parseCustomerImportDate(von);
    // valid_from is always written here, so an entry without a start cannot be stored.
    if (start.empty()) continue;
    const std::string ende = parseCustomerImportDate(bis);
    eintraege.push_back(
        {parseFloatInput(betrag).first, start, textOderNull(ende), textOderNull(trim(notiz))});
  }
  if (eintraege.empty()) return {};
  tx.exec("DELETE FROM `customer_travel_costs` WHERE `customer_id` = ?", {kunde});
  for (const auto& e : eintraege)
    tx.exec("INSERT INTO `customer_travel_costs` (`customer_id`, `cost_net`, `valid_from`, `valid_to`, `note`) "
            "VALUES (?, ?, ?, ?, ?)",
            {kunde, e.kosten, e.von, e.bis, e.note});
  return {std::to_string(eintraege.size()) + " Anfahrtskosten-Eintrag/-Einträge"};
}

}  // namespace

namespace {

// Used by the single write and by the collected one, so both report in the same wording. The hints
// go into the brackets, while `anhang` holds complete notes that bring their own leading blank.
ImportRowResult zeilenErgebnis(bool update, const std::string& nummer, const customerImportPrepared& p,
                               const std::vector<std::string>& hinweise, const std::string& anhang) {
  ImportRowResult out{update ? "update" : "create", nummer, p.displayName};
  if (!hinweise.empty()) out.Message += " (+ " + join(hinweise, ", ") + ")";
  out.Message += anhang;
  return out;
}

// The customer and everything of it, inside tx; the customer's id and the
// row's result.
std::pair<int64_t, ImportRowResult> importZeileSchreiben(db::Session& tx, const customerImportPrepared& p,
                                                         const std::vector<Feld>& felder, const std::string& nummer,
                                                         const BetriebFilter& erlaubt,
                                                         ImportVorrat* vorrat = nullptr) {
  // The order is fixed by what each step needs: the customer first, as all else hangs on its id;
  // then the debitor number, the addresses, and the contacts and further addresses, which look up
  // the addresses just written. Errors of the customer row are thrown with its number and end the
  // caller's transaction, whereas a refused debitor number or mandate only becomes a note.
  const bool update = p.existingCustomerID > 0;
  // A new customer of a run without a number of the file gets its account
  // first and is written with it in one statement; a failure is a note of
  // the log, as with every automatic number.
  const bool debitorVorher = !update && vorrat && trim(p.row.DebitorNumber).empty();
  std::optional<std::pair<std::string, int64_t>> debitor;
  if (debitorVorher) {
    try {
      debitor = debitorVorab(tx, anzeigeName(p), *vorrat);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, std::string("Import: Debitorennummer automatisch vergeben: ") + ex.what());
    }
  }
  int64_t kunde = 0;
  try {
    db::Params werte;
    if (update) {
      std::string set;
      for (const auto& [spalte, wert] : felder) {
        set += (set.empty() ? "`" : ", `") + spalte + "` = ?";
        werte.push_back(wert);
      }
      // Last, since it belongs to the WHERE clause behind all the assignments.
      werte.push_back(p.existingCustomerID);
      tx.exec("UPDATE `customers` SET " + set + " WHERE `id` = ?", werte);
      kunde = p.existingCustomerID;
    } else {
      std::string spalten = "`customer_number`";
      werte.push_back(nummer);
      for (const auto& [spalte, wert] : felder) {
        spalten += ", `" + spalte + "`";
        werte.push_back(wert);
      }
      // If the account could not be created, the customer is written without the two columns.
      if (debitor) {
        spalten += ", `debitor_number`, `debitor_account_id`";
        werte.push_back(debitor->first);
        werte.push_back(debitor->second);
      }
      kunde = tx.exec("INSERT INTO `customers` (" + spalten + ") VALUES (" + db::platzhalter(werte.size()) + ")", werte)
                  .lastInsertId;
    }
  } catch (const std::exception&) {
    rethrowWrapped("Zeile " + (nummer.empty() ? std::string(kOhneNummer) : nummer));
  }
  // Skipped when the number was drawn beforehand, even if that failed: the failure is in the log
  // already, and no second attempt is made.
  const std::string debitorNote =
      debitorVorher ? std::string() : importCustomerDebitor(tx, kunde, update, p.row.DebitorNumber, vorrat, anzeigeName(p));
  importCustomerAddressesRoh(tx, kunde, p, !update);
  importKontakteUndLieferanschriften(tx, kunde, p);
  // Rows of a chunk have their addresses checked together at its end.
  if (vorrat) vorrat->zuPruefen.push_back(kunde);
  else anschriftenDesKundenPruefen(tx, kunde);
  const std::string sepaNote = importCustomerSepa(tx, kunde, p, erlaubt);
  std::vector<std::string> hinweise;
  if (p.hasShipping) hinweise.push_back("abw. Lieferanschrift");
  if (p.hasCompleteSepa && sepaNote.empty()) hinweise.push_back("SEPA-Mandat");
  std::string fehlend;  // entries whose article or category is not here
  for (auto* schritt : {&importCustomerProductPrices, &importCustomerHourlyRates, &importCustomerTravelCosts}) {
    // The three functions have the same signature, and comparing the pointer picks the cell that
    // belongs to each. A further list function added to the loop needs its own case here, or it
    // would be given the travel costs.
    const std::string& zelle = schritt == &importCustomerProductPrices ? p.row.ProductPrices
                               : schritt == &importCustomerHourlyRates ? p.row.HourlyRates
                                                                       : p.row.TravelCosts;
    for (auto& n : (*schritt)(tx, kunde, zelle, fehlend)) hinweise.push_back(n);
  }
  for (const bool kategorien : {false, true})
    for (auto& n : importCustomerDiscounts(tx, kunde, kategorien ? p.row.CategoryDiscounts : p.row.ProductDiscounts,
                                           kategorien, fehlend))
      hinweise.push_back(n);
  // The notes follow in a fixed order: debitor number, mandate, then unknown articles and
  // categories.
  return {kunde, zeilenErgebnis(update, nummer, p, hinweise, debitorNote + sepaNote + fehlend)};
}

}  // namespace

ImportRowResult CustomerRepository::CommitCustomerRow(int64_t betriebID, const std::string& prefix, int digits,
                                                      const CustomerImportRow& row, const BetriebFilter& erlaubt,
                                                      const std::function<void(db::Tx&)>& imZug) const {
  // Commits one row by itself. Reading and checking happen before the transaction is opened, so a
  // refused row neither starts one nor uses up a number.
  auto [p, res] = prepareImportRow(row);
  if (res.Status == "error") return res;
  const bool update = p.existingCustomerID > 0;
  // Asked before a number is drawn. An update or a row with its own number does not need a
  // business.
  if (!update && p.number.empty() && (betriebID <= 0 || !numbering_)) return {"error", kOhneNummer, kKeinBetriebMeldung};
  const std::vector<Feld> felder = customerImportFields(DB, update, p);
  std::string nummer = p.number;
  // A drawn number is committed in its own transaction and stays used even
  // when the row fails afterwards.
  if (!update && nummer.empty()) nummer = kundennummerZiehen(numbering_, betriebID, prefix, digits);

  // Everything of the row is written in one transaction: a failure leaves
  // neither the customer nor any of its addresses, mandate or prices behind.
  db::Tx tx = DB.begin();
  // No stock is passed, so the debitor number is assigned after the INSERT and the addresses are
  // checked at once instead of at the end of a chunk.
  ImportRowResult out = importZeileSchreiben(tx, p, felder, nummer, erlaubt).second;
  // Lets the caller write something of its own together with the row. If it throws, the commit
  // below is not reached and the row is not kept either.
  if (imZug) imZug(tx);
  tx.commit();
  return out;
}

// A new customer of a row that needs nothing but its debitor account and
// its addresses: collected, and written with the others of the transaction
// in one statement per table.
struct ImportSammlung {
  // Holds all that is needed to write the customer later without the prepared row.
  struct Kunde {
    std::string nummer, anzeige;
    std::string spalten;  // of its customer row; rows giving the same cells share one statement
    db::Params werte;
    std::optional<std::string> debitor;  // its account's id follows the values
    std::vector<std::pair<AnschriftWerte, Pruefvermerk>> anschriften;
  };
  std::vector<Kunde> kunden;
  // The numbers collected but not yet written. The database does not know them, so a second row
  // with the same number is recognised only through this set.
  std::set<std::string> nummern;
  std::map<std::string, int64_t>* bekannt = nullptr;  // learns the ids of the customers written
};

namespace {

// Bounds the statements of a collection (SQLite's limit of values per
// statement lies far above).
constexpr size_t kSammelGrenze = 250;

// Rows that may wait. The number is needed to find the id after the shared INSERT. A mandate, list
// cells, contacts, a delivery label or further addresses are all written against the id of the
// customer or of its address, which does not exist yet, and a stated debitor number has to be
// checked on its own.
bool sammelbar(const customerImportPrepared& p) {
  const CustomerImportRow& r = p.row;
  return p.existingCustomerID <= 0 && !p.number.empty() && trim(r.DebitorNumber).empty() && !p.hasCompleteSepa &&
         !gegeben(r.ProductPrices) && !gegeben(r.HourlyRates) && !gegeben(r.TravelCosts) &&
         !gegeben(r.ProductDiscounts) && !gegeben(r.CategoryDiscounts) && !gegeben(r.ShipLabel) &&
         !gegeben(r.ContactPersons) && !gegeben(r.MoreShipping);
}

void sammlungSchreiben(db::Session& tx, ImportVorrat& vorrat) {
  // Writes the collected customers in dependent steps: the accounts first, as the customers store
  // their ids, then the customers, then their ids read back by number, and the addresses with
  // those ids. With nothing collected it does nothing, so it can be called at any point.
  if (!vorrat.sammlung || vorrat.sammlung->kunden.empty()) return;
  ImportSammlung& s = *vorrat.sammlung;
  std::vector<std::pair<std::string, std::string>> konten;
  for (const auto& k : s.kunden)
    if (k.debitor) konten.emplace_back(*k.debitor, k.anzeige);
  const std::vector<int64_t> kontoIDs = debitorKontenAnlegen(tx, konten, vorrat);
  // One INSERT needs the same columns in each of its rows, so the customers are grouped by their
  // column text. Those with the same filled cells share a statement.
  std::map<std::string, std::pair<std::string, db::Params>> gruppen;
  // The account ids come back in the order of the accounts asked for, and customers without a
  // debitor number have none, so this counts separately. With numbers for the first and third
  // customer only, the third takes kontoIDs[1]. Both loops must therefore run in the same order.
  size_t konto = 0;
  db::Params nummern;
  for (const auto& k : s.kunden) {
    auto& [zeilen, werte] = gruppen[k.spalten];
    zeilen += zeilen.empty() ? "(" : ", (";
    // One placeholder more than the values held, for the account id, which is known only now and
    // is added as the last value to match the last column.
    zeilen += db::platzhalter(k.werte.size() + (k.debitor ? 1 : 0)) + ")";
    werte.insert(werte.end(), k.werte.begin(), k.werte.end());
    if (k.debitor) werte.emplace_back(kontoIDs[konto++]);
    nummern.emplace_back(k.nummer);
  }
  const std::string bereich = "Kunden " + s.kunden.front().nummer + " bis " + s.kunden.back().nummer;
  try {
    for (const auto& [spalten, g] : gruppen)
      tx.exec("INSERT INTO `customers` (" + spalten + ") VALUES " + g.first, g.second);
  } catch (const std::exception&) {
    rethrowWrapped(bereich);
  }
  // The ids by the unique numbers: whether one statement's ids are
  // consecutive depends on the server's settings.
  std::map<std::string, int64_t> ids;
  for (const auto& r : tx.query("SELECT `customer_number`, `id` FROM `customers` WHERE `customer_number` IN (" +
                                    db::platzhalter(nummern.size()) + ")",
                                nummern))
    ids[r.get<std::string>(0)] = r.get<int64_t>(1);
  std::string zeilen;
  db::Params werte;
  for (const auto& k : s.kunden) {
    auto it = ids.find(k.nummer);
    if (it == ids.end()) throw Error(bereich + ": Kunde " + k.nummer + " nach dem Anlegen nicht gefunden");
    for (const auto& [a, v] : k.anschriften) {
      zeilen += zeilen.empty() ? "(" : ", (";
      // Customer, type and default flag (3), the address values (8), the addition (1) and the
      // result of the check (3). A column added to the address INSERT changes this count.
      zeilen += db::platzhalter(15) + ")";
      werte.insert(werte.end(), {it->second, a.typ, a.standard ? 1 : 0});
      for (auto& w : a.werte()) werte.push_back(w);
      werte.insert(werte.end(), {textOderNull(a.addition), v.status, v.note, v.zeit});
    }
  }
  if (!zeilen.empty()) {
    try {
      tx.exec(std::string(kAnschriftEinfuegen) + ", `check_status`, `check_note`, `checked_at`) VALUES " + zeilen,
              werte);
    } catch (const std::exception&) {
      rethrowWrapped(bereich + ": Anschriften");
    }
  }
  // Only now do later rows of the run learn these customers, when their ids exist. From then on a
  // row with one of the numbers is an update.
  if (s.bekannt)
    for (const auto& k : s.kunden) s.bekannt->emplace(k.nummer, ids[k.nummer]);
  // The collection itself stays for the next rows. Emptying both parts prevents the same customers
  // from being written again at the next call.
  s.kunden.clear();
  s.nummern.clear();
}

// The address as the check will find it once written, checked now.
std::pair<AnschriftWerte, Pruefvermerk> geprueft(AnschriftWerte w) {
  AnschriftZurPruefung a;
  a.Company = w.company;
  a.FirstName = w.first;
  a.LastName = w.last;
  a.Addition = w.addition;
  a.Street = w.street;
  a.HouseNumber = w.house;
  a.ZipCode = w.zip;
  a.City = w.city;
  a.Country = w.country;
  // The address fields are copied back from `a` afterwards, so what is stored is the address as
  // the check left it, along with its verdict. Company and names are handed in for the check but
  // stay as the row has them.
  const Pruefvermerk v = neueAnschriftPruefen(a);
  w.addition = a.Addition;
  w.street = a.Street;
  w.house = a.HouseNumber;
  w.zip = a.ZipCode;
  w.city = a.City;
  w.country = a.Country;
  return {std::move(w), v};
}

// Puts a new customer aside and reports it as created before anything of it is in the database. A
// failure shows later in sammlungSchreiben, which can name only the range of customers and ends
// the whole transaction, not this row alone.
ImportRowResult sammeln(db::Session& tx, ImportVorrat& vorrat, const customerImportPrepared& p,
                        std::map<std::string, int64_t>* nummern) {
  if (!vorrat.sammlung) vorrat.sammlung = std::make_shared<ImportSammlung>();
  // Written before the new customer is added, so a collection never holds more than the limit and
  // always has room for this one.
  if (vorrat.sammlung->kunden.size() >= kSammelGrenze) sammlungSchreiben(tx, vorrat);
  ImportSammlung& s = *vorrat.sammlung;
  ImportSammlung::Kunde k;
  k.nummer = p.number;
  k.anzeige = anzeigeName(p);
  // Columns and values must grow in step, beginning with the number. The column text is also the
  // key for the grouping, so it is put together the same way for each customer.
  k.spalten = "`customer_number`";
  k.werte.push_back(p.number);
  for (const auto& [spalte, wert] : customerImportFields(tx, false, p)) {
    k.spalten += ", `" + spalte + "`";
    k.werte.push_back(wert);
  }
  // A failure is a note of the log, as with every automatic number.
  try {
    // Only takes the number from the stock. The account is created with those of the other
    // customers when the collection is written.
    k.debitor = debitorNummerVorab(tx, vorrat);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Import: Debitorennummer automatisch vergeben: ") + ex.what());
  }
  // Two columns but one value: the id of the account is still unknown and is supplied by
  // sammlungSchreiben. That is why these columns have to come last.
  if (k.debitor) {
    k.spalten += ", `debitor_number`, `debitor_account_id`";
    k.werte.push_back(*k.debitor);
  }
  if (hatRechnungsanschrift(p)) k.anschriften.push_back(geprueft(rechnungsanschrift(p)));
  if (p.hasShipping) k.anschriften.push_back(geprueft(lieferanschrift(p)));
  s.kunden.push_back(std::move(k));
  s.nummern.insert(p.number);
  // Only the pointer is kept, so the caller's map must outlive the writing of the collection.
  s.bekannt = nummern;
  std::vector<std::string> hinweise;
  if (p.hasShipping) hinweise.push_back("abw. Lieferanschrift");
  return zeilenErgebnis(false, p.number, p, hinweise, "");
}

}  // namespace

void CustomerRepository::ImportStueckAbschliessen(db::Tx& tx, ImportVorrat& vorrat) const {
  // To be called before the transaction is committed: up to then customers may still be waiting in
  // memory, and addresses written one by one are still unchecked. The collected addresses were
  // checked while being collected and are not in zuPruefen. Afterwards the stock can be used for
  // the next chunk.
  sammlungSchreiben(tx, vorrat);
  anschriftenDerKundenPruefen(tx, vorrat.zuPruefen);
  vorrat.zuPruefen.clear();
}

ImportRowResult CustomerRepository::CommitCustomerRowTx(db::Tx& tx, const CustomerImportRow& row,
                                                        const BetriebFilter& erlaubt,
                                                        std::map<std::string, int64_t>* nummern,
                                                        ImportVorrat* vorrat) const {
  // Writes one row of a run inside the caller's transaction and leaves the commit to the caller.
  // The lookups go through the transaction, so the row sees what earlier ones have written.
  auto [p, res] = prepareImportRow(row, nummern, &tx);
  if (res.Status == "error") return res;
  if (vorrat && vorrat->sammlung && !vorrat->sammlung->kunden.empty()) {
    // A number that is waiting must not be collected a second time: both rows would try to create
    // the same customer. Such a row takes the way through the database instead.
    const bool gesammelt = vorrat->sammlung->nummern.count(p.number) > 0;
    if (vorrat->sammeln && sammelbar(p) && !gesammelt) return sammeln(tx, *vorrat, p, nummern);
    // Whatever else the row reads or writes sees the customers collected
    // before it; a row of a number collected now finds its customer.
    sammlungSchreiben(tx, *vorrat);
    // The first preparation took the customer for new. After the collection is written, its number
    // is known through the map or the table, so preparing the row again finds the id and makes it
    // an update. For example, two rows with number 500 give one customer, created by the first and
    // updated by the second.
    if (gesammelt) {
      auto neu = prepareImportRow(row, nummern, &tx);
      p = std::move(neu.first);
    }
  } else if (vorrat && vorrat->sammeln && sammelbar(p)) {
    return sammeln(tx, *vorrat, p, nummern);
  }
  const bool update = p.existingCustomerID > 0;
  // In a run the caller draws the number before the row arrives here, so a missing one is a
  // mistake of the caller and is thrown instead of being reported as a fault of the file.
  if (!update && p.number.empty()) throw Error("Zeile ohne Kundennummer: die Nummer wird vor der Zeile vergeben");
  const std::vector<Feld> felder = customerImportFields(tx, update, p);
  auto [kunde, out] = importZeileSchreiben(tx, p, felder, p.number, erlaubt, vorrat);
  // Lets later rows with the same number find the customer without a query.
  if (nummern && !update) nummern->emplace(p.number, kunde);
  return out;
}

}  // namespace kh::betriebe
