/*
 * Normalises VAT identifiers, checks their shape and stores the further ones a contact has beside
 * its main one. A whole list goes through WeitereUStIDsPruefen, which throws on the first bad
 * entry, before WeitereUStIDsSpeichern replaces the stored rows. UStIDErgaenzen takes a single
 * identifier and answers a bad shape with false instead. Comparisons rest on the normalised form,
 * so text has to pass NormalizeUStID before it is compared or stored.
 */
#include <re2/re2.h>

#include <set>

#include "contacts/repository.h"
#include "contacts/db_werte.h"
#include "contacts/text.h"

namespace kh::contacts {
namespace {

// The whole identifier has 4 to 15 characters: "FR+*" passes, "DE1" is too short. The local static
// builds the pattern at the first call, so it is ready even for code that runs during static
// initialisation.
const RE2& ustIDMuster() {
  static const RE2 re("^[A-Z]{2}[0-9A-Z+*]{2,13}$");
  return re;
}

// Prepared when the package is loaded, not on the first request.
[[maybe_unused]] const bool kUstIDMusterBereit = (ustIDMuster(), true);

}  // namespace

std::string NormalizeUStID(std::string_view s) {
  // Upper-casing comes first because the pattern knows capitals only. The loop then works on bytes
  // and drops just the listed separators; anything else, such as the underscore in "DE12_34",
  // stays in so that the shape check can refuse it.
  std::string u = text::upper(text::trim(s));
  std::string out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    char c = u[i];
    if (c == ' ' || c == '.' || c == '-') continue;
    // In UTF-8 this character is the byte pair C2 A0. Both bytes have to go together, since one
    // left behind would be invalid text.
    if (c == '\xC2' && i + 1 < u.size() && u[i + 1] == '\xA0') {  // no-break space
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

void UStIDPruefen(const std::string& s) {
  if (!RE2::FullMatch(NormalizeUStID(s), ustIDMuster()))
    throw Error("„" + s + "“ ist keine gültige USt-IdNr. (Länderkennung und Nummer, z. B. CZ12345678)");
}

std::vector<WeitereUStID> Repository::WeitereUStIDs(int64_t contactID) const {
  std::vector<WeitereUStID> out;
  // COALESCE turns a source stored as NULL into "", the counterpart of nullIfEmpty on writing.
  for (const auto& r :
       DB.query("SELECT `id`, `contact_id`, `country_code`, `vat_id`, COALESCE(`source`, '') FROM `contact_vat_ids` "
                "WHERE `contact_id` = ? ORDER BY `country_code`, `vat_id`",
                {contactID}))
    out.push_back(
        {r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<std::string>(3), r.get<std::string>(4)});
  return out;
}

// Gives the name of another contact that holds the identifier, or nullopt if there is none. ustID
// must already be normalised, as it is compared directly with the stored values.
std::optional<std::string> Repository::ustIDBeiAnderemKontakt(int64_t contactID, const std::string& ustID) const {
  try {
    // Main identifiers may be stored with blanks or in small letters, so the statement evens them
    // out: "fr 12 345678901" matches "FR12345678901". There is no is_active test, so inactive
    // contacts keep their claim to a number.
    auto row = DB.queryOpt(
        "SELECT c.`id`, c.`company`, c.`first_name`, c.`last_name` FROM `contacts` c WHERE c.`id` <> ? AND "
        "(REPLACE(UPPER(COALESCE(c.`vat_id`, '')), ' ', '') = ? OR EXISTS (SELECT 1 FROM `contact_vat_ids` v "
        "WHERE v.`contact_id` = c.`id` AND v.`vat_id` = ?)) ORDER BY c.`id` LIMIT 1",
        {contactID, ustID, ustID});
    if (!row) return std::nullopt;
    std::string company = text::trim(row->get<std::string>(1));
    if (!company.empty()) return company;
    // The outer trim removes the joining blank when the first or last name is empty.
    return text::trim(row->get<std::string>(2) + " " + row->get<std::string>(3));
  } catch (const std::exception&) {
    // A failed lookup is a database fault, not a number no one else holds.
    rethrowWrapped("USt-IdNr. konnte nicht geprüft werden");
  }
}

std::vector<WeitereUStID> Repository::WeitereUStIDsPruefen(int64_t contactID, const std::string& hauptUStID,
                                                           std::vector<WeitereUStID> liste) const {
  const std::string haupt = NormalizeUStID(hauptUStID);
  std::vector<WeitereUStID> out;
  std::set<std::string> genommen;
  for (auto& e : liste) {
    e.UStID = NormalizeUStID(e.UStID);
    e.Herkunft = text::cut(text::trim(e.Herkunft), 150);
    // Blank lines, the main identifier and repeats are dropped silently, and this must come before
    // the shape check, which would throw on a blank entry. Of two equal entries the first one and
    // its Herkunft are kept.
    if (e.UStID.empty() || e.UStID == haupt || genommen.count(e.UStID)) continue;
    UStIDPruefen(e.UStID);
    if (auto name = ustIDBeiAnderemKontakt(contactID, e.UStID))
      throw Error("Die USt-IdNr. " + e.UStID + " steht bereits beim Kontakt „" + *name + "“");
    // The shape check above guarantees at least four characters, so the two-letter prefix exists.
    e.Land = e.UStID.substr(0, 2);
    genommen.insert(e.UStID);
    out.push_back(std::move(e));
  }
  return out;
}

void Repository::WeitereUStIDsSpeichern(int64_t contactID, const std::string& hauptUStID,
                                        const std::vector<WeitereUStID>& liste) const {
  // Checking before the transaction means that a refused list leaves the stored rows untouched.
  auto sauber = WeitereUStIDsPruefen(contactID, hauptUStID, liste);
  DB.transaction([&](db::Tx& tx) {
    // The list replaces everything stored for the contact, so an empty list removes all its
    // further identifiers.
    tx.exec("DELETE FROM `contact_vat_ids` WHERE `contact_id` = ?", {contactID});
    for (const auto& e : sauber) {
      try {
        tx.exec("INSERT INTO `contact_vat_ids` (`contact_id`, `country_code`, `vat_id`, `source`) VALUES (?, ?, ?, ?)",
                {contactID, e.Land, e.UStID, nullIfEmpty(e.Herkunft)});
      } catch (const std::exception&) {
        rethrowWrapped("USt-IdNr. " + e.UStID + " konnte nicht gespeichert werden");
      }
    }
  });
}

// Returns true only when a row was added to contact_vat_ids. Filling in an empty main identifier
// also writes, yet gives false.
bool Repository::UStIDErgaenzen(int64_t contactID, const std::string& ustID, const std::string& herkunft) const {
  const std::string id = NormalizeUStID(ustID);
  if (contactID <= 0 || id.empty() || !RE2::FullMatch(id, ustIDMuster())) return false;
  auto row = DB.queryRow("SELECT `vat_id` FROM `contacts` WHERE `id` = ?", {contactID});
  const std::string haupt = NormalizeUStID(row.get<std::string>(0));
  // A stored "..." also normalises to empty, but the WHERE clause does not match it, so nothing is
  // changed then. The same clause keeps a main identifier that was entered after the read above.
  if (haupt.empty()) {
    // Only a main identifier that is absent or blank is filled in.
    DB.exec("UPDATE `contacts` SET `vat_id` = ? WHERE `id` = ? AND (`vat_id` IS NULL OR TRIM(`vat_id`) = '')",
            {id, contactID});
    return false;
  }
  if (haupt == id) return false;
  // Makes repeated calls harmless: a second invoice with the same number adds no row and keeps the
  // first source.
  if (DB.queryRow("SELECT COUNT(*) FROM `contact_vat_ids` WHERE `contact_id` = ? AND `vat_id` = ?", {contactID, id})
          .get<int64_t>(0) > 0)
    return false;
  DB.exec("INSERT INTO `contact_vat_ids` (`contact_id`, `country_code`, `vat_id`, `source`) VALUES (?, ?, ?, ?)",
          {contactID, id.substr(0, 2), id, nullIfEmpty(text::cut(text::trim(herkunft), 150))});
  return true;
}

}  // namespace kh::contacts
