// Check notes of customer addresses and the delivery addresses of customers.
#include <chrono>
#include <cstdio>

#include "anschrift/zeichen.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/kunden/kunden_intern.h"
#include "common/log.h"
#include "common/strings.h"
#include "schema/spalten.h"
#include "db/inliste.h"
#include "db/kept.h"

namespace kh::betriebe {

using namespace kunden_intern;

namespace kunden_intern {
// The limit of 500 counts characters through zeichenAnzahl, and the ellipsis is part of it: a text
// of 501 characters becomes its first 499 plus "…", 500 in all. A text of exactly 500 stays whole.
std::string vermerkKuerzen(const std::string& s) {
  if (anschrift::zeichenAnzahl(s) <= 500) return s;
  return anschrift::zeichenAnfang(s, 499) + "…";
}
}  // namespace kunden_intern

// An empty or unknown status gives an empty label, so an address without a check note shows none.
std::string PruefvermerkLabel(const std::string& status) {
  if (status == "bestaetigt") return "von Hand bestätigt";
  if (status == "nicht_leitcodierbar") return "nicht leitcodierbar";
  if (status == "pruefen") return "bitte prüfen";
  return "";
}

std::string AnschriftZurPruefung::StatusLabel() const { return PruefvermerkLabel(CheckStatus); }

// Whatever is neither 'billing' nor 'shipping' gets the combined label; in the table that is the
// type 'both'.
std::string AnschriftZurPruefung::TypLabel() const {
  if (AddressType == "billing") return "Rechnungsanschrift";
  if (AddressType == "shipping") return "Lieferanschrift";
  return "Rechnungs- und Lieferanschrift";
}

// Fills Vorschlag and leaves the address fields as they are. The cleaned values reach the fields
// through bereinigtUebernehmen.
void AnschriftZurPruefung::pruefen() {
  Vorschlag = anschrift::Pruefen(
      {kundenName(Company, FirstName, LastName), "", Addition, Street, HouseNumber, ZipCode, City, Country});
}

// The company wins outright; the person's name counts only when the company is blank. The outer
// trim removes the joining space if one part is missing: "" and "Meier" give "Meier", two blanks
// give an empty name.
std::string kundenName(const std::string& company, const std::string& first, const std::string& last) {
  std::string f = anschrift::trimLeer(company);
  if (!f.empty()) return f;
  return anschrift::trimLeer(anschrift::trimLeer(first) + " " + anschrift::trimLeer(last));
}

// The key by which vermerkFuer tells whether a note still belongs to the address. Street and
// number are joined before normalising, so moving the number from one field to the other does not
// count as a change: "Ring" + "12" and "Ring12" + "" give the same key. The name is not part of
// it, so a new name alone leaves an earlier note valid.
std::string anschriftSchluessel(const std::string& addition, const std::string& street, const std::string& house,
                                const std::string& zip, const std::string& city, const std::string& country) {
  return normalisiereAnschrift(addition) + "|" + normalisiereAnschrift(street + house) + "|" +
         normalisiereAnschrift(zip) + "|" + normalisiereAnschrift(city) + "|" +
         normalisiereAnschrift(landOderLeer(country));
}

// Chooses between the earlier note and a new one. The order of the cases matters: a confirmation
// by hand comes first, then the earlier statuses that outlast a check, then the result of the
// check itself. Returning the earlier note keeps its time as well, so saving an unchanged address
// does not make the note look new.
Pruefvermerk vermerkFuer(bool bestaetigt, const std::string& schluessel, const std::optional<bisherigerVermerk>& alt,
                         const anschrift::Ergebnis& e) {
  // Without an earlier note or without its key nothing counts as equal, and each case below that
  // would keep the old note is skipped.
  const bool gleich = alt && alt->schluessel && *alt->schluessel == schluessel;
  const std::string status = alt ? oderLeer(alt->status) : "";
  const std::string probleme = e.ProblemText();
  // Reads alt without testing it, so it may be called only where gleich is true, which implies
  // that alt holds a value.
  auto bisher = [&] { return Pruefvermerk{alt->status, alt->note, alt->zeit}; };
  if (bestaetigt) {
    if (gleich && status == "bestaetigt") return bisher();
    std::string note = "von Hand bestätigt";
    if (!e.Probleme.empty()) note += ": " + probleme;
    return {"bestaetigt", vermerkKuerzen(note), jetzt()};
  }
  // These two statuses stay while the key is the same, even if the check now finds no problem.
  // Once the address text changes, they lapse and the new check decides.
  if (gleich && (status == "nicht_leitcodierbar" || status == "bestaetigt")) return bisher();
  // A note without values: stored, it clears status, text and time, and so also ends an earlier
  // 'pruefen'.
  if (e.Probleme.empty()) return {};
  // The same problem on the same address keeps its first time; a different problem text gets a new
  // note and the current time.
  if (gleich && status == "pruefen" && oderLeer(alt->note) == probleme) return bisher();
  return {"pruefen", vermerkKuerzen(probleme), jetzt()};
}

namespace {

// Tests the end of the text first, so callers may ask for positions beyond it and get false.
// DatenbankZeit relies on this by testing digits before the length.
bool zifferFolge(const std::string& s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

// Brings a time from the database to the form "YYYY-MM-DD HH:MM:SS". Text and blob are both read,
// since the value can arrive as either; another type, a blank or a malformed text gives an empty
// string instead of an exception.
std::string DatenbankZeit(const db::Value& v) {
  const auto* text = std::get_if<std::string>(&v.storage());
  std::string s;
  if (text) s = *text;
  else if (const auto* b = std::get_if<db::Blob>(&v.storage())) s.assign(b->begin(), b->end());
  else return "";
  s = trim(s);
  if (s.empty()) return "";
  // Date part.
  if (!(zifferFolge(s, 0, 4) && s.size() >= 10 && s[4] == '-' && zifferFolge(s, 5, 2) && s[7] == '-' &&
        zifferFolge(s, 8, 2)))
    return "";
  // zifferFolge has already found digits at these places, so stoi cannot throw here.
  int y = std::stoi(s.substr(0, 4)), mo = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  // The pattern alone would let through days that do not exist, such as 2023-02-30; the calendar
  // test refuses them.
  if (!std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(unsigned(mo)), std::chrono::day(unsigned(d))}.ok())
    return "";
  const std::string datum = s.substr(0, 10);
  // A bare date counts as midnight: "2024-05-01" becomes "2024-05-01 00:00:00".
  if (s.size() == 10) return datum + " 00:00:00";
  if (s[10] != 'T' && s[10] != ' ') return "";
  if (!(zifferFolge(s, 11, 2) && s.size() >= 19 && s[13] == ':' && zifferFolge(s, 14, 2) && s[16] == ':' &&
        zifferFolge(s, 17, 2)))
    return "";
  int h = std::stoi(s.substr(11, 2)), mi = std::stoi(s.substr(14, 2)), se = std::stoi(s.substr(17, 2));
  // Two digits can reach 99, so the ranges are tested separately. A leap second written as 60 is
  // refused too.
  if (h > 23 || mi > 59 || se > 59) return "";
  std::string rest = s.substr(19);
  size_t i = 0;
  if (i < rest.size() && rest[i] == '.') {
    size_t n = 0;
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++n;
    // A point must be followed by one to nine digits. The fraction is only checked for its form
    // and does not appear in the result.
    if (n == 0 || n > 9) return "";
    // With a blank between date and time at most six digits of fraction are accepted; nine are
    // possible only with the letter T.
    if (s[10] == ' ' && n > 6) return "";
  }
  // What follows the fraction has to be a complete zone or nothing at all, so trailing text makes
  // the whole value unreadable.
  std::string zone = rest.substr(i);
  if (!zone.empty()) {
    // A zone only with the letter T (RFC 3339).
    bool ok = s[10] == 'T' && (zone == "Z" || (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                                                 zifferFolge(zone, 1, 2) && zone[3] == ':' && zifferFolge(zone, 4, 2)));
    if (!ok) return "";
  }
  // The clock time is taken as written, without converting the zone: "2024-05-01T10:20:30.5+02:00"
  // gives "2024-05-01 10:20:30".
  return datum + " " + s.substr(11, 8);
}

namespace {

// One body for a plain connection and a session, so that a caller inside a transaction reads
// through that same session. A missing row and a failed read both give nullopt, the latter with a
// warning in the log; the callers then go on as if there were no earlier note.
template <class Q>
std::optional<bisherigerVermerk> leseVermerkAuf(Q& q, int64_t id) {
  try {
    std::optional<db::Row> r = q.queryOpt(
        "SELECT `address_addition`, `street`, `house_number`, `zip_code`, `city`, `country`, `check_status`, "
        "`check_note`, `checked_at` FROM `customer_addresses` WHERE `id` = ?",
        {id});
    if (!r) return std::nullopt;
    bisherigerVermerk v;
    // The key is built from the stored columns, so vermerkFuer compares the new address with what
    // stands in the table, not with what the caller believes to be there.
    v.schluessel = anschriftSchluessel(r->get<std::string>(0), r->get<std::string>(1), r->get<std::string>(2),
                                       r->get<std::string>(3), r->get<std::string>(4), r->get<std::string>(5));
    v.status = r->opt<std::string>(6);
    v.note = r->opt<std::string>(7);
    // An unreadable or missing time leaves zeit unset, while status and note are still used.
    std::string zeit = DatenbankZeit(r->at(8));
    if (!zeit.empty()) v.zeit = zeit;
    return v;
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Anschriftenprüfung nicht lesbar: ") + ex.what());
    return std::nullopt;
  }
}

}  // namespace

std::optional<bisherigerVermerk> leseVermerk(const db::DB& db, int64_t id) { return leseVermerkAuf(db, id); }
std::optional<bisherigerVermerk> leseVermerk(db::Session& s, int64_t id) { return leseVermerkAuf(s, id); }

namespace {
// Puts the prefix before a note that comes from a takeover. The stored text then reads "prefix:
// problem", whereas vermerkFuer compares the bare problem, so the prefix is taken off for the
// comparison. Otherwise each repeated takeover would find a different text and set a new time.
Pruefvermerk uebernahmeVermerk(std::optional<bisherigerVermerk> alt, const std::string& prefix,
                               const anschrift::Ergebnis& e) {
  const anschrift::Anschrift& a = e.Anschrift;
  const std::string schluessel = anschriftSchluessel(a.Zusatz, a.Strasse, a.Hausnr, a.PLZ, a.Ort, a.Land);
  if (alt && !prefix.empty() && oderLeer(alt->status) == "pruefen") {
    bisherigerVermerk kopie = *alt;
    std::string note = oderLeer(kopie.note);
    // With the prefix "Import" and the note "Import: Ort fehlt" the first 6 + 2 characters go and
    // "Ort fehlt" is compared. A note without the prefix is compared as it stands.
    if (startsWith(note, prefix + ": ")) kopie.note = note.substr(prefix.size() + 2);
    Pruefvermerk v = vermerkFuer(false, schluessel, kopie, e);
    // Status, text and time all as before means that vermerkFuer kept the note, so the original
    // goes back with its prefix. An earlier note without a time does not count as unchanged and is
    // decided anew below.
    if (oderLeer(v.status) == "pruefen" && v.note == kopie.note && v.zeit == alt->zeit && alt->zeit)
      return {alt->status, alt->note, alt->zeit};
  }
  // Decided again with the original note, not the copy, so a result that keeps the earlier note
  // carries its stored text.
  Pruefvermerk v = vermerkFuer(false, schluessel, alt, e);
  // Only 'pruefen' notes carry the prefix, and one that already begins with it gets no second. The
  // text is cut after the prefix is added, so both together stay within the 500 characters.
  if (oderLeer(v.status) == "pruefen" && !prefix.empty() && !startsWith(oderLeer(v.note), prefix))
    v.note = vermerkKuerzen(prefix + ": " + oderLeer(v.note));
  return v;
}
}  // namespace

// An id of 0 or less stands for an address that is not stored yet: nothing is read and the check
// alone decides.
Pruefvermerk PruefvermerkFuerUebernahme(const db::DB& db, int64_t adresseID, const std::string& prefix,
                                        const anschrift::Ergebnis& e) {
  return uebernahmeVermerk(adresseID > 0 ? leseVermerk(db, adresseID) : std::nullopt, prefix, e);
}

// The same through a session, so that changes made earlier in its transaction are seen when the
// old note is read.
Pruefvermerk PruefvermerkFuerUebernahme(db::Session& s, int64_t adresseID, const std::string& prefix,
                                        const anschrift::Ergebnis& e) {
  return uebernahmeVermerk(adresseID > 0 ? leseVermerk(s, adresseID) : std::nullopt, prefix, e);
}

// Writes the cleaned values back into the input and returns both check results, billing address
// first, delivery address second. A result stays at its default when its address was blank or, for
// the second, when delivery is switched off.
std::pair<anschrift::Ergebnis, anschrift::Ergebnis> NormalisiereKundenanschriften(CustomerInput& in) {
  std::pair<anschrift::Ergebnis, anschrift::Ergebnis> out;
  const std::string name = kundenName(in.CompanyName, in.FirstName, in.LastName);
  auto pruefe = [](const std::string& n, std::string& zusatz, std::string& strasse, std::string& nr, std::string& plz,
                   std::string& ort, std::string& land) {
    anschrift::Ergebnis e = anschrift::Pruefen({n, "", zusatz, strasse, nr, plz, ort, land});
    zusatz = e.Anschrift.Zusatz;
    strasse = e.Anschrift.Strasse;
    nr = e.Anschrift.Hausnr;
    plz = e.Anschrift.PLZ;
    ort = e.Anschrift.Ort;
    // The country is replaced only by a two-letter code; otherwise the entry stays as typed, so
    // that a later check can still refuse it.
    if (e.Anschrift.Land.size() == 2) land = e.Anschrift.Land;
    return e;
  };
  // Name and country alone do not start a check, because there would be no address to clean.
  if (!in.Street.empty() || !in.HouseNumber.empty() || !in.ZipCode.empty() || !in.City.empty() ||
      !trim(in.AddrAddition).empty())
    out.first = pruefe(name, in.AddrAddition, in.Street, in.HouseNumber, in.ZipCode, in.City, in.AddrCountry);
  if (in.ShippingEnabled &&
      (!in.ShipStreet.empty() || !in.ShipHouseNumber.empty() || !in.ShipZipCode.empty() || !in.ShipCity.empty() ||
       !trim(in.ShipAddrAddition).empty())) {
    // The customer's name stands in only when the delivery address has neither a company nor a
    // person of its own.
    std::string n = kundenName(in.ShipCompany, in.ShipFirstName, in.ShipLastName);
    if (n.empty()) n = name;
    out.second = pruefe(n, in.ShipAddrAddition, in.ShipStreet, in.ShipHouseNumber, in.ShipZipCode, in.ShipCity,
                        in.ShipAddrCountry);
  }
  return out;
}

// --- the address-check list --------------------------------------------------

namespace {

// scanAnschriftZurPruefung reads these columns by position, 0 to 18, so a new column means
// changing both. The text ends with a blank because callers append their WHERE or ORDER BY
// directly. COALESCE lets the reader fetch plain strings; checked_at may stay NULL and is read as
// optional.
const char* const kPruefSelect =
    "SELECT ca.`id`, ca.`customer_id`, COALESCE(c.`customer_number`, ''), COALESCE(c.`company_name`, ''), "
    "COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, ''), ca.`address_type`, COALESCE(ca.`company`, ''), "
    "COALESCE(ca.`first_name`, ''), COALESCE(ca.`last_name`, ''), COALESCE(ca.`address_addition`, ''), "
    "COALESCE(ca.`street`, ''), COALESCE(ca.`house_number`, ''), COALESCE(ca.`zip_code`, ''), "
    "COALESCE(ca.`city`, ''), COALESCE(ca.`country`, 'DE'), COALESCE(ca.`check_status`, ''), "
    "COALESCE(ca.`check_note`, ''), ca.`checked_at` "
    "FROM `customer_addresses` ca JOIN `customers` c ON c.`id` = ca.`customer_id` ";

AnschriftZurPruefung scanAnschriftZurPruefung(const db::Row& r) {
  AnschriftZurPruefung a;
  a.ID = r.get<int64_t>(0);
  a.CustomerID = r.get<int64_t>(1);
  a.CustomerNumber = r.get<std::string>(2);
  // The name from the customer record, columns 3 to 5; the name in the address itself follows in
  // columns 7 to 9 and can differ.
  a.CustomerName = kundenName(r.get<std::string>(3), r.get<std::string>(4), r.get<std::string>(5));
  a.AddressType = r.get<std::string>(6);
  // The list below has to follow the order of the SELECT: eleven fields take columns 7 to 17,
  // which leaves i at 18 for checked_at.
  size_t i = 7;
  for (auto* f : {&a.Company, &a.FirstName, &a.LastName, &a.Addition, &a.Street, &a.HouseNumber, &a.ZipCode, &a.City,
                  &a.Country, &a.CheckStatus, &a.CheckNote})
    *f = r.get<std::string>(i++);
  a.CheckedAt = r.opt<std::string>(i);
  return a;
}

// Stores a note without touching the address. An empty status clears all three columns together,
// so no text or time remains without a status; an id of 0 or less does nothing.
template <class Q>
void vermerkenAuf(Q& q, int64_t id, const std::string& status, const std::string& note) {
  if (id <= 0) return;
  if (status.empty()) {
    q.exec("UPDATE `customer_addresses` SET `check_status` = NULL, `check_note` = NULL, `checked_at` = NULL "
           "WHERE `id` = ?",
           {id});
    return;
  }
  // Trimmed first and cut afterwards, so blanks at the edges do not use up the length; a blank
  // note is stored as NULL.
  q.exec("UPDATE `customer_addresses` SET `check_status` = ?, `check_note` = ?, `checked_at` = ? WHERE `id` = ?",
         {status, textOderNull(vermerkKuerzen(trim(note))), jetzt(), id});
}

// a takes the values of the cleaned address; the note to store with them.
Pruefvermerk bereinigtUebernehmen(AnschriftZurPruefung& a, const anschrift::Ergebnis& e) {
  const anschrift::Anschrift& n = e.Anschrift;
  // The cleaned country counts only as a two-letter code; otherwise the address keeps its own, in
  // capitals in both cases.
  a.Country = anschrift::gross(n.Land.size() == 2 ? n.Land : a.Country);
  a.Addition = n.Zusatz;
  a.Street = n.Strasse;
  a.HouseNumber = n.Hausnr;
  a.ZipCode = n.PLZ;
  a.City = n.Ort;
  // Cleaning does not have to solve everything: what remains is noted as 'pruefen' with the
  // address already improved. Without remaining problems the empty note clears the old one.
  if (!e.Probleme.empty()) return {"pruefen", vermerkKuerzen(e.ProblemText()), jetzt()};
  return {};
}

// Takes the address as a copy, because bereinigtUebernehmen overwrites its fields and the caller
// still needs the old values.
template <class Q>
void bereinigtSpeichernAuf(Q& q, AnschriftZurPruefung a, const anschrift::Ergebnis& e) {
  // Has to run before the UPDATE, which takes its address values from a after the cleaning.
  const Pruefvermerk v = bereinigtUebernehmen(a, e);
  try {
    // Address and note go into one statement, so a note cannot end up beside an address text it
    // was not made for.
    q.exec("UPDATE `customer_addresses` SET `address_addition` = ?, `street` = ?, `house_number` = ?, "
           "`zip_code` = ?, `city` = ?, `country` = ?, `check_status` = ?, `check_note` = ?, `checked_at` = ? "
           "WHERE `id` = ?",
           {textOderNull(a.Addition), textOderNull(a.Street), textOderNull(a.HouseNumber), textOderNull(a.ZipCode),
            textOderNull(a.City), a.Country, v.status, v.note, v.zeit, a.ID});
  } catch (const std::exception&) {
    rethrowWrapped("Anschrift konnte nicht gespeichert werden");
  }
}

// An address without street, number, postcode, town and addition is not checked.
bool ohnePruefbareAnschrift(const AnschriftZurPruefung& a) {
  // Fields of blanks count as empty. The country is left out, since kPruefSelect fills it with
  // 'DE' even where none is stored.
  return trim(a.Street).empty() && trim(a.HouseNumber).empty() && trim(a.ZipCode).empty() && trim(a.City).empty() &&
         trim(a.Addition).empty();
}

// Checks one stored address, writes only where something changes and counts the outcome in z. One
// row can raise several counters: a 'pruefen' address that becomes valid through cleaning counts
// in Geprueft, Bereinigt and Erledigt.
template <class Q>
void pruefeAnschriftZeile(Q& q, BestandErgebnis& z, AnschriftZurPruefung a) {
  if (ohnePruefbareAnschrift(a)) return;
  ++z.Geprueft;
  // A confirmation by hand and 'nicht_leitcodierbar' are not overwritten by a bulk check. The row
  // still counts as checked.
  if (a.CheckStatus == "bestaetigt" || a.CheckStatus == "nicht_leitcodierbar") {
    ++z.Unberuehrt;
    return;
  }
  a.pruefen();
  const anschrift::Ergebnis& e = a.Vorschlag;
  // Separates new marks from old ones: Markiert counts addresses that were not on 'pruefen'
  // before, Erledigt those that leave it.
  const bool warPruefen = a.CheckStatus == "pruefen";
  if (e.Geaendert()) {
    bereinigtSpeichernAuf(q, a, e);
    ++z.Bereinigt;
    if (!e.OK() && !warPruefen) ++z.Markiert;
    if (e.OK() && warPruefen) ++z.Erledigt;
  } else if (!e.OK()) {
    // An unchanged problem is not written again, so checked_at keeps the time at which it was
    // first noted.
    if (!(warPruefen && a.CheckNote == e.ProblemText())) vermerkenAuf(q, a.ID, "pruefen", e.ProblemText());
    if (!warPruefen) ++z.Markiert;
  } else if (warPruefen) {
    vermerkenAuf(q, a.ID, "", "");
    ++z.Erledigt;
  }
}

}  // namespace

namespace kunden_intern {
// The re-check of one customer's addresses inside a running transaction.
BestandErgebnis anschriftenDesKundenPruefen(db::Session& tx, int64_t customerID) {
  return anschriftenDerKundenPruefen(tx, {customerID});
}

// The ids go in blocks to bound the placeholders of a statement: 1201 customers make queries with
// 500, 500 and 201 ids. An empty list runs no query and returns the counters at their start
// values.
BestandErgebnis anschriftenDerKundenPruefen(db::Session& tx, const std::vector<int64_t>& kunden) {
  BestandErgebnis z;
  constexpr size_t kBlock = 500;
  for (size_t i = 0; i < kunden.size(); i += kBlock) {
    const db::Params ids(kunden.begin() + i, kunden.begin() + std::min(kunden.size(), i + kBlock));
    const std::string fragen = db::platzhalter(ids.size());
    // The rows of a block are collected before the first one is checked, because the check writes
    // to the same table through the same transaction.
    std::vector<AnschriftZurPruefung> zeilen;
    for (const auto& r :
         tx.query(std::string(kPruefSelect) + "WHERE ca.`customer_id` IN (" + fragen + ") ORDER BY ca.`id`", ids))
      zeilen.push_back(scanAnschriftZurPruefung(r));
    for (auto& a : zeilen) pruefeAnschriftZeile(tx, z, a);
  }
  return z;
}

// For an address that is not in the table yet: a takes the cleaned values in place, and the caller
// receives the note to insert with it. The outcome is that of pruefeAnschriftZeile for a row
// without a status, but nothing is written here.
Pruefvermerk neueAnschriftPruefen(AnschriftZurPruefung& a) {
  if (ohnePruefbareAnschrift(a)) return {};
  a.pruefen();
  // A reference into a itself; it stays valid because bereinigtUebernehmen changes the address
  // fields and not Vorschlag.
  const anschrift::Ergebnis& e = a.Vorschlag;
  if (e.Geaendert()) return bereinigtUebernehmen(a, e);
  if (e.OK()) return {};
  // as vermerkenAuf stores a note
  Pruefvermerk v{"pruefen", std::nullopt, jetzt()};
  if (std::string n = vermerkKuerzen(trim(e.ProblemText())); !n.empty()) v.note = n;
  return v;
}
}  // namespace kunden_intern

// The statuses must be the same as in AnschriftenZurPruefung, whose total comes from here.
int64_t KundenanschriftenZurPruefungAnzahl(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `customer_addresses` WHERE `check_status` IN ('pruefen','nicht_leitcodierbar')")
      .get<int64_t>(0);
}

// The second value is the number of all open addresses, not of the returned ones: with 350 open
// and a max of 200 the caller gets 200 rows and 350. The 'nicht_leitcodierbar' rows come first,
// then the latest checked.
std::pair<std::vector<AnschriftZurPruefung>, int64_t> CustomerRepository::AnschriftenZurPruefung(int64_t max) const {
  if (max <= 0) max = 200;
  const int64_t anzahl = KundenanschriftenZurPruefungAnzahl(DB);
  std::vector<AnschriftZurPruefung> out;
  for (const auto& r : DB.query(std::string(kPruefSelect) +
                                    "WHERE ca.`check_status` IN ('pruefen','nicht_leitcodierbar') ORDER BY "
                                    "CASE WHEN ca.`check_status` = 'nicht_leitcodierbar' THEN 0 ELSE 1 END, "
                                    "ca.`checked_at` DESC, ca.`id` DESC LIMIT ?",
                                {max})) {
    out.push_back(scanAnschriftZurPruefung(r));
    // The proposal is not stored but worked out at each load, so it fits the address as it stands
    // now.
    out.back().pruefen();
  }
  return {out, anzahl};
}

// Loads one address together with a fresh proposal; AnschriftBestaetigen and
// AnschriftVorschlagUebernehmen both start from it.
AnschriftZurPruefung CustomerRepository::AnschriftZurPruefungLaden(int64_t adresseID) const {
  AnschriftZurPruefung a = scanAnschriftZurPruefung(DB.queryRow(std::string(kPruefSelect) + "WHERE ca.`id` = ?", {adresseID}));
  a.pruefen();
  return a;
}

void CustomerRepository::AnschriftVermerken(int64_t adresseID, const std::string& status, const std::string& note) const {
  vermerkenAuf(DB, adresseID, status, note);
}

// A pure delivery address goes before one of type 'both', then the default, then the lowest id. 0
// means that there is none or that reading failed; only the failure leaves a line in the log.
int64_t CustomerRepository::LieferanschriftID(int64_t customerID) const {
  try {
    auto r = DB.queryOpt(
        "SELECT `id` FROM `customer_addresses` WHERE `customer_id` = ? AND `address_type` IN ('shipping','both') "
        "ORDER BY CASE WHEN `address_type` = 'shipping' THEN 0 ELSE 1 END, `is_default` DESC, `id` ASC LIMIT 1",
        {customerID});
    return r ? r->get<int64_t>(0) : 0;
  } catch (const std::exception& e) {
    log::line(log::kWarnung,
              "Lieferanschrift des Kunden " + std::to_string(customerID) + " nicht lesbar: " + e.what());
    return 0;
  }
}

// Keeps the earlier note in the new text, for example "von Hand bestätigt (zuvor: Ort fehlt)".
// From then on the bulk checks leave the address alone.
void CustomerRepository::AnschriftBestaetigen(int64_t adresseID) const {
  AnschriftZurPruefung a = AnschriftZurPruefungLaden(adresseID);
  std::string note = "von Hand bestätigt";
  if (!a.CheckNote.empty()) note += " (zuvor: " + a.CheckNote + ")";
  AnschriftVermerken(adresseID, "bestaetigt", note);
}

// The proposal comes from the check made while loading, so it rests on the stored row and not on
// what a list showed earlier. A confirmed status is replaced as well: by 'pruefen' if problems
// remain, otherwise by none.
anschrift::Ergebnis CustomerRepository::AnschriftVorschlagUebernehmen(int64_t adresseID) const {
  AnschriftZurPruefung a = AnschriftZurPruefungLaden(adresseID);
  bereinigtSpeichernAuf(DB, a, a.Vorschlag);
  return a.Vorschlag;
}

// Reads the whole stock before the first write, so the updates do not run into the open query. No
// transaction is opened here: if one row fails, the exception ends the run and the remaining rows
// stay unchecked.
BestandErgebnis CustomerRepository::AnschriftenBestandPruefen() const {
  std::vector<AnschriftZurPruefung> zeilen;
  for (const auto& r : DB.query(std::string(kPruefSelect) + "ORDER BY ca.`id`")) zeilen.push_back(scanAnschriftZurPruefung(r));
  BestandErgebnis z;
  for (auto& a : zeilen) pruefeAnschriftZeile(DB, z, a);
  return z;
}

// The same for one customer on the plain connection; inside a running transaction
// anschriftenDesKundenPruefen is the counterpart.
BestandErgebnis CustomerRepository::AnschriftenDesKundenPruefen(int64_t customerID) const {
  std::vector<AnschriftZurPruefung> zeilen;
  for (const auto& r : DB.query(std::string(kPruefSelect) + "WHERE ca.`customer_id` = ? ORDER BY ca.`id`", {customerID}))
    zeilen.push_back(scanAnschriftZurPruefung(r));
  BestandErgebnis z;
  for (auto& a : zeilen) pruefeAnschriftZeile(DB, z, a);
  return z;
}

// --- delivery addresses ------------------------------------------------------------

namespace {

// The columns before label are read by scanAdresse and have to keep their places; label stands
// last, at position 12, for scanLieferadresse.
const char* const kLieferSpalten =
    "SELECT `id`, `company`, `first_name`, `last_name`, `street`, `house_number`, `zip_code`, `city`, `country`, "
    "`address_addition`, `check_status`, `check_note`, `label` FROM `customer_addresses` ";

KundenLieferanschriftEintrag scanLieferadresse(const db::Row& r) {
  KundenLieferanschriftEintrag e;
  // Assigns only the base part of the entry, so the address fields are read in one place for both
  // types.
  static_cast<CustomerAddress&>(e) = scanAdresse(r);
  e.Bezeichnung = r.get<std::string>(12);
  return e;
}

}  // namespace

// One line for choosing an address. Missing values are treated as empty, and the country appears
// only when it is not Germany: "at" adds "AT" at the end, "de" adds nothing.
std::string KundenLieferanschriftEintrag::Text() const {
  auto t = [](const std::optional<std::string>& v) { return anschrift::trimLeer(oderLeer(v)); };
  std::string name = join(nichtLeereTexte({t(Company), anschrift::trimLeer(t(FirstName) + " " + t(LastName))}), ", ");
  std::vector<std::string> teile = {name, t(Addition), t(Street) + " " + t(HouseNumber), t(ZipCode) + " " + t(City)};
  std::string land = anschrift::gross(anschrift::trimLeer(Country));
  if (!land.empty() && land != "DE") teile.push_back(land);
  return join(nichtLeereTexte(teile), ", ");
}

// Name parts are compared joined together, as are street and number, so text moved between those
// fields is no change. AdresseID is not compared; it says which row is meant, not what it
// contains.
bool gleicheLieferadresse(const KundenLieferadresse& a, const KundenLieferadresse& b) {
  return gleicheZeichen(a.Company + a.FirstName + a.LastName, b.Company + b.FirstName + b.LastName) &&
         gleicheZeichen(a.Street + a.HouseNo, b.Street + b.HouseNo) && gleicheZeichen(a.Addition, b.Addition) &&
         gleicheZeichen(a.Zip, b.Zip) && gleicheZeichen(a.City, b.City) &&
         gleicheZeichen(landOderLeer(a.Country), landOderLeer(b.Country));
}

std::vector<KundenLieferanschriftEintrag> CustomerRepository::Lieferadressen(int64_t customerID) const {
  std::vector<KundenLieferanschriftEintrag> out;
  // Kept while no customer data changed: every view of a draft offers them.
  for (const auto& r : db::behalteneZeilen(DB, daten::kStammdaten,
                                           std::string(kLieferSpalten) +
                                               "WHERE `customer_id` = ? AND `address_type` = 'shipping' "
                                               "ORDER BY `is_default` DESC, `id` ASC",
                                           {customerID}))
    out.push_back(scanLieferadresse(r));
  // The query puts a row with is_default first, otherwise the lowest id. The first entry is thus
  // the standard even when no address is marked, as after SpeichereLieferadresse, which inserts
  // with is_default 0.
  if (!out.empty()) out.front().Standard = true;
  return out;
}

// Id, customer and type must all match, so an address of another customer or a billing address is
// not found. The methods that change a delivery address call this first for that reason.
KundenLieferanschriftEintrag CustomerRepository::Lieferadresse(int64_t customerID, int64_t adresseID) const {
  return scanLieferadresse(DB.queryRow(std::string(kLieferSpalten) +
                                           "WHERE `id` = ? AND `customer_id` = ? AND `address_type` = 'shipping'",
                                       {adresseID, customerID}));
}

// Trims and completes the entry in place, so the caller stores exactly the values that were
// checked. The first violation ends the check with LieferanschriftUngueltig.
void lieferadressePruefen(LieferadresseEingabe& e) {
  // The limits are the columns', counted in characters; the refusal names the field.
  const std::tuple<std::string*, const char*, const char*> felder[] = {
      {&e.Bezeichnung, "label", "Bezeichnung"}, {&e.Firma, "company", "Firma"},
      {&e.Vorname, "first_name", "Vorname"},     {&e.Nachname, "last_name", "Nachname"},
      {&e.Zusatz, "address_addition", "Zusatz"}, {&e.Strasse, "street", "Straße"},
      {&e.Hausnummer, "house_number", "Hausnummer"}, {&e.PLZ, "zip_code", "PLZ"},
      {&e.Ort, "city", "Ort"},
  };
  for (const auto& [feld, spalte, label] : felder) {
    *feld = trim(*feld);
    // Measured after trimming, so blanks at the edges do not lead to a refusal.
    if (std::string m = schema::ZuLang("customer_addresses", spalte, *feld); !m.empty())
      throw LieferanschriftUngueltig(std::string(label) + ": " + m);
  }
  // " at " becomes "AT" and a blank becomes "DE", while "AUT" is refused for its three characters.
  e.Land = toUpper(trim(e.Land));
  if (e.Land.empty()) e.Land = "DE";
  if (e.Land.size() != 2) throw LieferanschriftUngueltig("bitte das Land als zweistelligen Code angeben (z. B. DE)");
  // The fields are already trimmed here, so a street of blanks is refused as well. The postcode is
  // not required.
  if (e.Strasse.empty() || e.Ort.empty()) throw LieferanschriftUngueltig("Straße und Ort sind Pflichtangaben");
}

// An adresseID of 0 creates an address, any other value changes that one; the id of the stored row
// comes back. The entry is taken as a copy because lieferadressePruefen rewrites it.
int64_t CustomerRepository::SpeichereLieferadresse(int64_t customerID, int64_t adresseID, LieferadresseEingabe e) const {
  lieferadressePruefen(e);
  if (DB.queryRow("SELECT COUNT(*) FROM `customers` WHERE `id` = ?", {customerID}).get<int64_t>(0) == 0)
    throw db::NoRows();
  // Serves both statements, so the order from label to country must be the same in the UPDATE and
  // the INSERT. Street and town need no NULL, since they have been checked as not empty.
  db::Params werte = {textOderNull(e.Bezeichnung), textOderNull(e.Firma), textOderNull(e.Vorname),
                      textOderNull(e.Nachname),    textOderNull(e.Zusatz), e.Strasse,
                      textOderNull(e.Hausnummer),  textOderNull(e.PLZ),    e.Ort,
                      e.Land};
  if (adresseID != 0) {
    // Called for its check alone: the address has to be a delivery address of this customer.
    Lieferadresse(customerID, adresseID);
    db::Params p = werte;
    p.push_back(adresseID);
    p.push_back(customerID);
    // The check columns are cleared because their note was about the old address text.
    DB.exec("UPDATE `customer_addresses` SET `label` = ?, `company` = ?, `first_name` = ?, `last_name` = ?, "
            "`address_addition` = ?, `street` = ?, `house_number` = ?, `zip_code` = ?, `city` = ?, `country` = ?, "
            "`check_status` = NULL, `check_note` = NULL, `checked_at` = NULL "
            "WHERE `id` = ? AND `customer_id` = ? AND `address_type` = 'shipping'",
            p);
    return adresseID;
  }
  // Counted before the INSERT, so 0 means that the new address is the customer's first of its own.
  // If the count fails, 0 is assumed and the address is saved all the same.
  int64_t vorher = 0;
  try {
    vorher = DB.queryRow("SELECT COUNT(*) FROM `customer_addresses` WHERE `customer_id` = ? AND `address_type` = 'shipping'",
                         {customerID})
                 .get<int64_t>(0);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "Anzahl der Lieferanschriften des Kunden " + std::to_string(customerID) + " nicht lesbar: " + ex.what());
    vorher = 0;
  }
  // The INSERT names customer_id first, ahead of the shared values; type and default are fixed in
  // the statement.
  db::Params p = {customerID};
  for (auto& w : werte) p.push_back(w);
  int64_t id = DB.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `label`, "
                       "`company`, `first_name`, `last_name`, `address_addition`, `street`, `house_number`, "
                       "`zip_code`, `city`, `country`) VALUES (?, 'shipping', 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       p)
                   .lastInsertId;
  // With a delivery address of its own, the default address of type 'both' serves for billing
  // only. A failure here is just logged, because the new address is already stored and its id must
  // still reach the caller.
  if (vorher == 0) {
    try {
      DB.exec("UPDATE `customer_addresses` SET `address_type` = 'billing' WHERE `customer_id` = ? "
              "AND `is_default` = 1 AND `address_type` = 'both'",
              {customerID});
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Anschriftart nach neuer Lieferadresse: ") + e.what());
    }
  }
  return id;
}

// Detaches the documents, deletes the address and adjusts the type of the default address in one
// transaction, so that no step takes effect without the others.
void CustomerRepository::LoescheLieferadresse(int64_t customerID, int64_t adresseID) const {
  Lieferadresse(customerID, adresseID);
  DB.transaction([&](db::Tx& tx) {
    // Comes before the DELETE so that no document points to a row that is gone.
    tx.exec("UPDATE `documents` SET `shipping_address_id` = NULL WHERE `shipping_address_id` = ?", {adresseID});
    tx.exec("DELETE FROM `customer_addresses` WHERE `id` = ? AND `customer_id` = ?", {adresseID, customerID});
    // Counted after the DELETE in the same transaction, so the removed address is no longer
    // included.
    int64_t rest = tx.queryRow("SELECT COUNT(*) FROM `customer_addresses` WHERE `customer_id` = ? "
                               "AND `address_type` = 'shipping'",
                               {customerID})
                       .get<int64_t>(0);
    // The reverse of the step in SpeichereLieferadresse: without any delivery address left, the
    // default billing address serves for both again.
    if (rest == 0)
      tx.exec("UPDATE `customer_addresses` SET `address_type` = 'both' WHERE `customer_id` = ? AND `is_default` = 1 "
              "AND `address_type` = 'billing'",
              {customerID});
  });
}

// First takes the mark from all delivery addresses of the customer, then sets it on one, so there
// are never two. The transaction keeps others from seeing the moment without a default.
void CustomerRepository::SetzeStandardLieferadresse(int64_t customerID, int64_t adresseID) const {
  Lieferadresse(customerID, adresseID);
  DB.transaction([&](db::Tx& tx) {
    tx.exec("UPDATE `customer_addresses` SET `is_default` = 0 WHERE `customer_id` = ? AND `address_type` = 'shipping'",
            {customerID});
    tx.exec("UPDATE `customer_addresses` SET `is_default` = 1 WHERE `id` = ? AND `customer_id` = ?",
            {adresseID, customerID});
  });
}

// Takes over a delivery address and returns true only if something was written. Without a
// customer, town or street, or if the address is already stored alike, it returns false and
// changes nothing.
bool CustomerRepository::UebernehmeLieferadresse(int64_t customerID, const KundenLieferadresse& neuIn) const {
  if (!DB || customerID <= 0 || trim(neuIn.City).empty() || trim(neuIn.Street).empty()) return false;
  KundenLieferadresse neu = neuIn;
  if (trim(neu.Country).empty()) neu.Country = "DE";
  std::string name = trim(neu.Company);
  if (name.empty()) name = trim(trim(neu.FirstName) + " " + trim(neu.LastName));
  // Serves the note alone: the address is stored as entered, not with the cleaned values.
  anschrift::Ergebnis e =
      anschrift::Pruefen({name, "", neu.Addition, neu.Street, neu.HouseNo, neu.Zip, neu.City, neu.Country});
  // Without an earlier note the result is either empty or a new 'pruefen'; a former confirmation
  // does not carry over to the new text.
  Pruefvermerk v = vermerkFuer(false, "", std::nullopt, e);

  const std::string spalten =
      "SELECT `id`, COALESCE(`company`, ''), COALESCE(`first_name`, ''), COALESCE(`last_name`, ''), "
      "COALESCE(`street`, ''), COALESCE(`house_number`, ''), COALESCE(`zip_code`, ''), COALESCE(`city`, ''), "
      "COALESCE(`country`, ''), COALESCE(`address_addition`, '') FROM `customer_addresses` ";
  std::optional<db::Row> r;
  // The given id counts only for a delivery address of this customer. If it finds nothing, the
  // next query takes the default or else the oldest one, so an outdated id leads to a change of
  // that row and not to a second address.
  if (neu.AdresseID > 0)
    r = DB.queryOpt(spalten + "WHERE `id` = ? AND `customer_id` = ? AND `address_type` = 'shipping'",
                    {neu.AdresseID, customerID});
  if (!r)
    r = DB.queryOpt(spalten + "WHERE `customer_id` = ? AND `address_type` = 'shipping' "
                              "ORDER BY `is_default` DESC, `id` ASC LIMIT 1",
                    {customerID});
  if (!r) {
    try {
      DB.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `is_default`, `company`, `first_name`, "
              "`last_name`, `street`, `house_number`, `zip_code`, `city`, `country`, `address_addition`, "
              "`check_status`, `check_note`, `checked_at`) VALUES (?, 'shipping', 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {customerID, neu.Company, neu.FirstName, neu.LastName, neu.Street, neu.HouseNo, neu.Zip, neu.City,
               neu.Country, textOderNull(neu.Addition), v.status, v.note, v.zeit});
    } catch (const std::exception&) {
      rethrowWrapped("Lieferadresse konnte nicht angelegt werden");
    }
    try {
      // Affects all addresses of type 'both' of this customer, whereas SpeichereLieferadresse
      // changes only the default one. The new address stays stored even if this fails.
      DB.exec("UPDATE `customer_addresses` SET `address_type` = 'billing' WHERE `customer_id` = ? "
              "AND `address_type` = 'both'",
              {customerID});
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Anschriftart nach neuer Lieferadresse: ") + e.what());
    }
    return true;
  }
  // Filled by position: columns 1 to 9 of the SELECT match the order of the fields, and the
  // closing 0 is the AdresseID, which the comparison ignores.
  KundenLieferadresse alt{r->get<std::string>(1), r->get<std::string>(2), r->get<std::string>(3),
                          r->get<std::string>(4), r->get<std::string>(5), r->get<std::string>(6),
                          r->get<std::string>(7), r->get<std::string>(8), r->get<std::string>(9), 0};
  // An equal address is not written, so its existing check note remains, including a confirmation
  // by hand.
  if (gleicheLieferadresse(alt, neu)) return false;
  try {
    // Label and default mark are not part of the takeover and keep their values.
    DB.exec("UPDATE `customer_addresses` SET `company` = ?, `first_name` = ?, `last_name` = ?, `street` = ?, "
            "`house_number` = ?, `zip_code` = ?, `city` = ?, `country` = ?, `address_addition` = ?, "
            "`check_status` = ?, `check_note` = ?, `checked_at` = ? WHERE `id` = ?",
            {neu.Company, neu.FirstName, neu.LastName, neu.Street, neu.HouseNo, neu.Zip, neu.City, neu.Country,
             textOderNull(neu.Addition), v.status, v.note, v.zeit, r->get<int64_t>(0)});
  } catch (const std::exception&) {
    rethrowWrapped("Lieferadresse konnte nicht aktualisiert werden");
  }
  return true;
}

namespace {

// A value of a packed entry: the separators of the cell do not occur in it.
std::string packFeld(const std::string& v) {
  // Each separator is replaced by a single character, so "Lager; Tor 2" becomes "Lager, Tor 2" and
  // cannot break into two fields when read. The replacement is not undone on reading.
  std::string out = trim(v);
  for (char& c : out) {
    if (c == ';') c = ',';
    if (c == '|') c = '/';
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// Empty fields in the middle stay, because a field is known by its position: "Meier", "", "0123",
// "", "" gives "Meier; ; 0123". An entry with nothing but empty fields gives an empty text.
std::string packEintrag(const std::vector<std::string>& felder) {
  std::string out;
  for (size_t i = 0; i < felder.size(); ++i) out += (i ? "; " : "") + packFeld(felder[i]);
  // trailing empty fields need not stand
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, "; ") == 0) out.resize(out.size() - 2);
  while (!out.empty() && out.back() == ';') out.pop_back();
  return trim(out);
}

// The counterpart of packEintrag: dropped trailing fields come back as empty ones, so callers may
// index up to n - 1. An empty result means too many fields and is the sign for the callers to
// refuse the entry.
std::vector<std::string> packFelder(const std::string& eintrag, size_t n) {
  std::vector<std::string> out;
  for (const auto& t : split(eintrag, ';')) out.push_back(trim(t));
  if (out.size() > n) return {};
  out.resize(n);
  return out;
}

}  // namespace

// The order of the fields is the one kontakteAusZelle reads back by index; change both together.
std::string kontaktEintrag(const KundenKontakt& k) {
  return packEintrag({k.Name, k.Funktion, k.Telefon, k.Email, k.Notiz});
}

// Street and number share one field, so ten values make nine fields; lieferadressenAusZelle splits
// them again.
std::string lieferadresseEintrag(const LieferadresseEingabe& e) {
  return packEintrag({e.Bezeichnung, e.Firma, e.Vorname, e.Nachname, e.Zusatz,
                      trim(e.Strasse + " " + e.Hausnummer), e.PLZ, e.Ort, e.Land});
}

// All or nothing: the first unusable entry throws Invalid and no contact of the cell is returned.
// The message quotes column and entry so that the place can be found in the table.
std::vector<KundenKontakt> kontakteAusZelle(const std::string& spalte, const std::string& zelle) {
  std::vector<KundenKontakt> out;
  for (const auto& eintrag : splitImportList(zelle)) {
    const std::string vorne = "Spalte „" + spalte + "“: «" + eintrag + "» ";
    const auto f = packFelder(eintrag, 5);
    if (f.empty()) throw Invalid(vorne + "ist kein Eintrag der Form „Name; Funktion; Telefon; E-Mail; Notiz“.");
    KundenKontakt k{0, 0, f[0], f[1], f[2], f[3], f[4]};
    try {
      kontaktPruefen(k);
    } catch (const KontaktUngueltig& e) {
      // Turns the refusal of a single contact into the import's error type and keeps its reason in
      // the text.
      throw Invalid(vorne + "– " + e.what() + ".");
    }
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<LieferadresseEingabe> lieferadressenAusZelle(const std::string& spalte, const std::string& zelle) {
  std::vector<LieferadresseEingabe> out;
  for (const auto& eintrag : splitImportList(zelle)) {
    const std::string vorne = "Spalte „" + spalte + "“: «" + eintrag + "» ";
    const auto f = packFelder(eintrag, 9);
    if (f.empty())
      throw Invalid(vorne + "ist kein Eintrag der Form „Bezeichnung; Firma; Vorname; Nachname; Zusatz; Straße Nr.; "
                            "PLZ; Ort; Land“.");
    // Undoes the joining in lieferadresseEintrag, so that street and number are checked against
    // their own column limits.
    auto [strasse, nr] = splitStreetHouseNumber(f[5]);
    LieferadresseEingabe e{f[0], f[1], f[2], f[3], f[4], strasse, nr, f[6], f[7], f[8]};
    try {
      // Also completes the entry: if the ninth field was left out, f[8] is empty and the country
      // becomes "DE".
      lieferadressePruefen(e);
    } catch (const LieferanschriftUngueltig& x) {
      throw Invalid(vorne + "– " + x.what() + ".");
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kh::betriebe
