/*
 * Checks, stores and matches the SEPA mandates of contacts. Input passes sepaMandatPruefen, which
 * normalises and validates it; Repository then looks for another contact holding the same mandate
 * and writes the rows, replacing a contact's whole list or adding one mandate. For the bank
 * import, LadeLastschriftZuordnung copies the mandates of active contacts into a snapshot that
 * Kontakt searches in memory. References keep their letter case in storage but are compared
 * upper-cased, so both sides of a comparison have to be raised.
 */
#include <re2/re2.h>

#include <set>

#include "contacts/repository.h"
#include "contacts/db_werte.h"
#include "contacts/text.h"

namespace kh::contacts {
namespace {

// A match has at least eight characters, which keeps the substr calls in GlaeubigerIDPruefen in
// range. Only capitals match, so the text must be normalised first.
const RE2& glaeubigerMuster() {
  static const RE2 re("^[A-Z]{2}[0-9]{2}[A-Z0-9]{3}[A-Z0-9]{1,28}$");
  return re;
}

const RE2& referenzMuster() {
  // Without the escape, /-: would be a range of slash, digits and colon, and a reference such as
  // POL-1 would be refused for its hyphen.
  static const RE2 re("^[A-Za-z0-9+?/\\-:().,']{1,35}$");
  return re;
}

// Prepared when the package is loaded, not on the first request.
[[maybe_unused]] const bool kSepaMusterBereit = (glaeubigerMuster(), referenzMuster(), true);

// The trimmed company, else first and last name.
std::string kontaktName(const std::optional<std::string>& company, const std::string& first, const std::string& last) {
  // A company of blanks counts as absent. The trim of the joined name drops the space left over
  // when first or last name is empty.
  std::string c = text::trim(company.value_or(""));
  if (!c.empty()) return c;
  return text::trim(first + " " + last);
}

}  // namespace

std::string NormalizeGlaeubigerID(std::string_view s) { return text::upper(text::removeSpace(s)); }

std::string NormalizeMandatsreferenz(std::string_view s) { return text::removeSpace(s); }

void GlaeubigerIDPruefen(const std::string& s) {
  const std::string id = NormalizeGlaeubigerID(s);
  if (!RE2::FullMatch(id, glaeubigerMuster()))
    throw Error("„" + s + "“ ist keine gültige Gläubiger-ID (Aufbau z. B. DE98ZZZ09999999999)");
  // ISO 7064 MOD 97-10 over the national identifier, the country letters and
  // "00"; the creditor business code (characters 5 to 7) takes no part.
  const std::string pruef = id.substr(7) + id.substr(0, 2) + "00";
  int rest = 0;
  // Appends one decimal digit and keeps just the remainder, so an identifier of any permitted
  // length cannot overflow the int.
  auto add = [&rest](int digit) { rest = (rest * 10 + digit) % 97; };
  for (char c : pruef) {
    if (c >= '0' && c <= '9') {
      add(c - '0');
    } else if (c >= 'A' && c <= 'Z') {
      // A letter counts as two digits, A = 10 to Z = 35: D is 13 and feeds 1, then 3.
      int v = c - 'A' + 10;
      add(v / 10);
      add(v % 10);
    } else {
      throw Error("„" + s + "“ ist keine gültige Gläubiger-ID");
    }
  }
  // rest is 0 to 96, so the result is 2 to 98 and fits two digits, with a leading zero below 10.
  // DE98ZZZ09999999999 gives the number 09999999999131400, rest 0 and therefore 98.
  const int erwartet = 98 - rest;
  const std::string ziffern = std::string(1, char('0' + erwartet / 10)) + char('0' + erwartet % 10);
  if (ziffern != id.substr(2, 2))
    throw Error("Die Prüfziffer der Gläubiger-ID „" + s + "“ stimmt nicht – bitte auf Tippfehler prüfen");
}

void sepaMandatPruefen(SepaMandat& m) {
  // Normalising precedes the emptiness test, so a field of blanks counts as absent. The caller's
  // mandate is already changed when a later check throws.
  m.GlaeubigerID = NormalizeGlaeubigerID(m.GlaeubigerID);
  m.Mandatsreferenz = NormalizeMandatsreferenz(m.Mandatsreferenz);
  // Trimming first keeps leading blanks from using up the 150 characters.
  m.Bezeichnung = text::cut(text::trim(m.Bezeichnung), 150);
  if (m.GlaeubigerID.empty() && m.Mandatsreferenz.empty())
    throw Error("Bitte Gläubiger-ID oder Mandatsreferenz angeben");
  if (!m.GlaeubigerID.empty()) GlaeubigerIDPruefen(m.GlaeubigerID);
  if (!m.Mandatsreferenz.empty() && !RE2::FullMatch(m.Mandatsreferenz, referenzMuster()))
    throw Error("Die Mandatsreferenz „" + m.Mandatsreferenz +
                "“ ist ungültig (höchstens 35 Zeichen: Buchstaben, Ziffern und + ? / - : ( ) . , ')");
}

std::string mandatText(const SepaMandat& m) {
  std::string out;
  if (!m.GlaeubigerID.empty()) out = "Gläubiger-ID " + m.GlaeubigerID;
  if (!m.Mandatsreferenz.empty()) {
    if (!out.empty()) out += " / ";
    out += "Mandat " + m.Mandatsreferenz;
  }
  return out;
}

std::vector<SepaMandat> Repository::SepaMandate(int64_t contactID) const {
  std::vector<SepaMandat> out;
  // NULL columns are read as empty strings, the mark of an absent part in SepaMandat.
  for (const auto& r :
       DB.query("SELECT `id`, `contact_id`, COALESCE(`sepa_creditor_id`, ''), COALESCE(`mandate_reference`, ''), "
                "COALESCE(`description`, '') FROM `contact_sepa_mandates` WHERE `contact_id` = ? ORDER BY `id`",
                {contactID})) {
    out.push_back(
        {r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3), r.get<std::string>(4)});
  }
  return out;
}

std::pair<int64_t, std::string> Repository::sepaMandatAndererKontakt(int64_t contactID, const SepaMandat& m) const {
  try {
    // Expects a normalised mandate. Both parts must agree, with NULL equal to empty, so reference
    // R alone does not collide with X and R. There is no filter on is_active: an inactive holder
    // still blocks the mandate.
    auto row = DB.queryOpt(
        "SELECT c.`id`, c.`company`, c.`first_name`, c.`last_name` FROM `contact_sepa_mandates` m "
        "JOIN `contacts` c ON c.`id` = m.`contact_id` "
        "WHERE m.`contact_id` <> ? AND COALESCE(m.`sepa_creditor_id`, '') = ? "
        "AND UPPER(COALESCE(m.`mandate_reference`, '')) = ? ORDER BY c.`id` LIMIT 1",
        {contactID, m.GlaeubigerID, text::upper(m.Mandatsreferenz)});
    // Id 0 means no other holder; callers test the id, since a name may be empty.
    if (!row) return {0, ""};
    return {row->get<int64_t>(0),
            kontaktName(row->opt<std::string>(1), row->get<std::string>(2), row->get<std::string>(3))};
  } catch (const std::exception&) {
    // A failed lookup is a database fault, not a mandate no one else holds.
    rethrowWrapped("Lastschriftmandat konnte nicht geprüft werden");
  }
}

std::vector<SepaMandat> Repository::SepaMandatePruefen(int64_t contactID, std::vector<SepaMandat> mandate) const {
  std::vector<SepaMandat> out;
  std::set<std::string> gesehen;
  for (auto& m : mandate) {
    if (text::trim(m.GlaeubigerID).empty() && text::trim(m.Mandatsreferenz).empty() &&
        text::trim(m.Bezeichnung).empty())
      continue;  // an empty form row
    sepaMandatPruefen(m);
    // The key needs the normalised parts, so it is built after the check. Neither part can contain
    // | by then, so different pairs never share a key. The first of two equal rows stays; the
    // later one is dropped with its description.
    if (!gesehen.insert(m.GlaeubigerID + "|" + text::upper(m.Mandatsreferenz)).second) continue;
    auto [anderer, name] = sepaMandatAndererKontakt(contactID, m);
    if (anderer != 0)
      throw Error("Das Mandat " + mandatText(m) + " ist bereits beim Kontakt „" + name + "“ hinterlegt");
    out.push_back(std::move(m));
  }
  return out;
}

void Repository::SepaMandateSpeichern(int64_t contactID, const std::vector<SepaMandat>& mandate) const {
  // Runs before the transaction, so a refused list leaves the stored rows untouched.
  auto sauber = SepaMandatePruefen(contactID, mandate);
  DB.transaction([&](db::Tx& tx) {
    // Rows are replaced, not updated: the ids passed in are ignored, and an empty list removes the
    // contact's mandates.
    tx.exec("DELETE FROM `contact_sepa_mandates` WHERE `contact_id` = ?", {contactID});
    for (const auto& m : sauber) {
      try {
        tx.exec(
            "INSERT INTO `contact_sepa_mandates` (`contact_id`, `sepa_creditor_id`, `mandate_reference`, "
            "`description`) VALUES (?, ?, ?, ?)",
            {contactID, nullIfEmpty(m.GlaeubigerID), nullIfEmpty(m.Mandatsreferenz), nullIfEmpty(m.Bezeichnung)});
      } catch (const std::exception&) {
        rethrowWrapped("Lastschriftmandat konnte nicht gespeichert werden");
      }
    }
  });
}

bool Repository::SepaMandatErgaenzen(int64_t contactID, const std::string& glaeubigerID,
                                     const std::string& mandatsreferenz, const std::string& bezeichnung) const {
  SepaMandat n{0, contactID, glaeubigerID, mandatsreferenz, bezeichnung};
  sepaMandatPruefen(n);
  // Looks for a stored mandate that already covers the new one; false then means nothing was
  // written, not even a new description.
  for (const auto& s : SepaMandate(contactID)) {
    const bool gleicheReferenz =
        !n.Mandatsreferenz.empty() && text::upper(s.Mandatsreferenz) == text::upper(n.Mandatsreferenz);
    // An absent creditor identifier on either side is compatible with any other.
    const bool keinWiderspruch = s.GlaeubigerID.empty() || n.GlaeubigerID.empty() || s.GlaeubigerID == n.GlaeubigerID;
    if (gleicheReferenz && keinWiderspruch) return false;
    // A stored mandate without reference covers every reference of its creditor.
    if (!n.GlaeubigerID.empty() && s.GlaeubigerID == n.GlaeubigerID && s.Mandatsreferenz.empty()) return false;
    // Without a reference the new mandate has a creditor identifier, as sepaMandatPruefen demands
    // one of the two; any stored mandate of that creditor covers it.
    if (n.Mandatsreferenz.empty() && s.GlaeubigerID == n.GlaeubigerID) return false;
  }
  auto [anderer, name] = sepaMandatAndererKontakt(contactID, n);
  if (anderer != 0) throw Error("das Mandat " + mandatText(n) + " ist bereits beim Kontakt „" + name + "“ hinterlegt");
  DB.exec(
      "INSERT INTO `contact_sepa_mandates` (`contact_id`, `sepa_creditor_id`, `mandate_reference`, `description`) "
      "VALUES (?, ?, ?, ?)",
      {contactID, nullIfEmpty(n.GlaeubigerID), nullIfEmpty(n.Mandatsreferenz), nullIfEmpty(n.Bezeichnung)});
  return true;
}

LastschriftZuordnung LadeLastschriftZuordnung(const db::DB& db) {
  LastschriftZuordnung z;
  for (const auto& r :
       db.query("SELECT m.`contact_id`, m.`sepa_creditor_id`, m.`mandate_reference`, c.`company`, c.`first_name`, "
                "c.`last_name` FROM `contact_sepa_mandates` m JOIN `contacts` c ON c.`id` = m.`contact_id` "
                "WHERE c.`is_active` = 1")) {
    SepaMandat m;
    m.ContactID = r.get<int64_t>(0);
    m.GlaeubigerID = NormalizeGlaeubigerID(r.get<std::string>(1));
    // Upper-cased here because Kontakt raises only the reference it is asked for.
    m.Mandatsreferenz = text::upper(NormalizeMandatsreferenz(r.get<std::string>(2)));
    z.namen[m.ContactID] = kontaktName(r.opt<std::string>(3), r.get<std::string>(4), r.get<std::string>(5));
    z.mandate.push_back(std::move(m));
  }
  return z;
}

std::optional<LastschriftTreffer> LastschriftZuordnung::Kontakt(std::string_view glaeubigerID,
                                                                std::string_view mandatsreferenz) const {
  const std::string gid = NormalizeGlaeubigerID(glaeubigerID);
  const std::string ref = text::upper(NormalizeMandatsreferenz(mandatsreferenz));
  // A stage decides when every matching mandate belongs to one contact.
  auto stufe = [&](auto passt, const char* merkmal) -> std::optional<LastschriftTreffer> {
    // A set of contacts, not of mandates: two matching mandates of one contact still decide.
    std::set<int64_t> kontakte;
    for (const auto& m : mandate)
      if (passt(m)) kontakte.insert(m.ContactID);
    // No match and several contacts are treated alike, and the search goes on to the next stage.
    if (kontakte.size() != 1) return std::nullopt;
    int64_t id = *kontakte.begin();
    auto it = namen.find(id);
    return LastschriftTreffer{id, it == namen.end() ? std::string() : it->second, merkmal};
  };
  if (!ref.empty()) {
    auto t = stufe(
        [&](const SepaMandat& m) {
          return m.Mandatsreferenz == ref && (m.GlaeubigerID.empty() || gid.empty() || m.GlaeubigerID == gid);
        },
        "Mandatsreferenz");
    if (t) return t;
  }
  if (!gid.empty()) {
    auto t =
        stufe([&](const SepaMandat& m) { return m.GlaeubigerID == gid && m.Mandatsreferenz.empty(); }, "Gläubiger-ID");
    if (t) return t;
    // Includes the mandates of the stage before, so it can decide only where that one found no
    // contact.
    t = stufe([&](const SepaMandat& m) { return m.GlaeubigerID == gid; }, "Gläubiger-ID");
    if (t) return t;
  }
  return std::nullopt;
}

}  // namespace kh::contacts
