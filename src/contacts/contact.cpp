/*
 * Reads contact rows into records, derives the names shown for them, checks form and import data,
 * and puts into words what still refers to a contact. A row selected with kContactColumns becomes
 * a Contact through scanContact, AlsInput turns that record back into editable input, and Pruefen
 * checks such input by throwing on the first rule it breaks. Pruefen depends on the salutation
 * table through IstOrganisation. The column list and scanContact are tied together by position
 * alone, so they have to change together.
 */
#include "contacts/contact.h"

#include "schema/regel.h"

#include "common/error.h"
#include "common/strings.h"
#include "contacts/text.h"
#include "db/db.h"

namespace kh::contacts {

std::string Contact::DisplayName() const {
  // Names are trimmed before the test, so a name of blanks counts as missing and the next fallback
  // applies. The company is returned as stored, without trimming.
  std::string last = text::trim(LastName), first = text::trim(FirstName);
  if (!last.empty() && !first.empty()) return last + ", " + first;
  if (!last.empty()) return last;
  if (!first.empty()) return first;
  return Company.value_or("");
}

std::string Contact::FullName() const {
  std::string last = text::trim(LastName), first = text::trim(FirstName);
  // Only the ends of the joined text are trimmed, which also removes the joining space when one
  // name is empty. Blanks inside stay: "  Anna " and " Berg  " give "Anna   Berg" with three
  // spaces.
  if (!last.empty() || !first.empty()) return text::trim(FirstName + " " + LastName);
  return Company.value_or("");
}

Input AlsInput(const Contact& c) {
  auto v = [](const std::optional<std::string>& o) { return o.value_or(""); };
  // Input has no place for the id, the contact number, the active flag or the creditor data, so
  // these are lost on the way and must be taken from the Contact itself.
  Input in;
  in.Salutation = v(c.Salutation);
  in.Title = v(c.Title);
  in.FirstName = c.FirstName;
  in.LastName = c.LastName;
  in.Company = v(c.Company);
  in.Position = v(c.Position);
  in.Email = v(c.Email);
  in.Phone = v(c.Phone);
  in.Mobile = v(c.Mobile);
  in.Street = v(c.Street);
  in.HouseNumber = v(c.HouseNumber);
  in.ZipCode = v(c.ZipCode);
  in.City = v(c.City);
  in.Country = c.Country;
  in.TaxID = v(c.TaxID);
  in.VatID = v(c.VatID);
  in.TradeName = v(c.TradeName);
  in.PartyIdentifier = v(c.PartyIdentifier);
  in.RegisterNumber = v(c.RegisterNumber);
  in.ElectronicAddress = v(c.ElectronicAddress);
  in.ElectronicAddressScheme = v(c.ElectronicAddressScheme);
  in.Region = v(c.Region);
  in.ContactPreference = c.ContactPreference;
  in.ContactType = v(c.ContactType);
  in.BankName = v(c.BankName);
  in.AccountHolder = v(c.AccountHolder);
  in.IBAN = v(c.IBAN);
  in.BIC = v(c.BIC);
  in.Notes = v(c.Notes);
  in.ReverseCharge13b = c.ReverseCharge13b;
  return in;
}

const std::vector<Anrede>& Anreden() {
  // Built once on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<Anrede> table = {
      {"Herr", false},  {"Frau", false},   {"Divers", false},     {"Familie", false}, {"Firma", true},
      {"Verein", true}, {"Behörde", true}, {"Institution", true}, {"Stiftung", true},
  };
  return table;
}

bool IstOrganisation(const std::string& salutation) {
  // Both sides are folded and then compared whole: " firma" matches "Firma", but "Firmen" does
  // not. An empty salutation matches no entry and counts as a person.
  std::string s = text::fold(text::trim(salutation));
  for (const auto& a : Anreden())
    if (a.Organisation && text::fold(a.Wert) == s) return true;
  return false;
}

void Input::Pruefen() const {
  // The address is optional, so an empty or blank one passes. The trimmed copy is what gets
  // checked; the field itself keeps its blanks because the method is const.
  if (const std::string mail = text::trim(Email); !mail.empty() && !mailAdresseGueltig(mail))
    throw Invalid("Die E-Mail-Adresse „" + mail + "“ ist ungültig.");
  // the rules of the columns, the same for the form and every importer
  schema::ZeilePruefen("contacts", {{"salutation", text::trim(Salutation)},
                                    {"vat_id", text::trim(VatID)},
                                    {"iban", text::trim(IBAN)},
                                    {"bic", text::trim(BIC)},
                                    {"country", text::trim(Country)},
                                    {"contact_preference", text::trim(ContactPreference)}});
  // A company name is enough under any salutation, so the person's names are not looked at after
  // this.
  if (!text::trim(Company).empty()) return;
  // This must come before the name check: "Firma" with Anna Berg but no company is refused here,
  // although the full name alone would pass below.
  if (IstOrganisation(Salutation)) throw Error("Bitte den Namen der Firma bzw. Organisation angeben.");
  if (!text::trim(FirstName).empty() && !text::trim(LastName).empty()) return;
  throw Error("Bitte Vor- und Nachname oder einen Firmennamen angeben.");
}

int64_t Verwendung::Gesamt() const {
  // Loeschbar compares this sum with zero, so a new kind of reference has to be added here as well
  // as in Beschreibung.
  return Eingangsrechnungen + Anlagegueter + Lieferantenartikel + Wareneingaenge + Sendungen;
}

std::string Verwendung::Beschreibung() const {
  struct Teil {
    int64_t n;
    const char* einzahl;
    const char* mehrzahl;
  } teile[] = {
      {Eingangsrechnungen, "Eingangsrechnung", "Eingangsrechnungen"},
      {Anlagegueter, "Anlagegut", "Anlagegüter"},
      {Lieferantenartikel, "Artikelzuordnung", "Artikelzuordnungen"},
      {Wareneingaenge, "Wareneingang", "Wareneingänge"},
      {Sendungen, "Sendung", "Sendungen"},
  };
  std::string out;
  for (const auto& t : teile) {
    // Kinds without references are left out, so the separator below depends on what was already
    // written and not on the position in the table.
    if (t.n < 1) continue;
    if (!out.empty()) out += ", ";
    out += t.n == 1 ? std::string("1 ") + t.einzahl : std::to_string(t.n) + " " + t.mehrzahl;
  }
  return out;
}

// scanContact reads these columns by position. The two COALESCE calls supply a value for columns
// that it reads as non-optional.
const char* const kContactColumns =
    "`id`, `contact_number`, `salutation`, `title`, `first_name`, `last_name`, `company`, `position`, `email`, "
    "`phone`, `mobile`, `street`, `house_number`, `zip_code`, `city`, `country`, `tax_id`, COALESCE(`vat_id`, ''), "
    "`trade_name`, `party_identifier`, `register_number`, `electronic_address`, `electronic_address_scheme`, "
    "`region`, `contact_preference`, `contact_type`, `bank_name`, `account_holder`, `iban`, `bic`, `notes`, "
    "`is_active`, `creditor_number`, `creditor_account_id`, COALESCE(`reverse_charge_13b`, 0)";

Contact scanContact(const db::Row& r) {
  Contact c;
  // The lambdas share this index and move it on by one per read, so the order of the assignments
  // below is the order of the columns. Note that tax_id comes before vat_id here, while Contact
  // declares them the other way round.
  size_t i = 0;
  auto opt = [&] { return r.opt<std::string>(i++); };
  auto str = [&] { return r.get<std::string>(i++); };
  c.ID = r.get<int64_t>(i++);
  c.ContactNumber = str();
  c.Salutation = opt();
  c.Title = opt();
  c.FirstName = str();
  c.LastName = str();
  c.Company = opt();
  c.Position = opt();
  c.Email = opt();
  c.Phone = opt();
  c.Mobile = opt();
  c.Street = opt();
  c.HouseNumber = opt();
  c.ZipCode = opt();
  c.City = opt();
  c.Country = str();
  c.TaxID = opt();
  c.VatID = str();
  c.TradeName = opt();
  c.PartyIdentifier = opt();
  c.RegisterNumber = opt();
  c.ElectronicAddress = opt();
  c.ElectronicAddressScheme = opt();
  c.Region = opt();
  c.ContactPreference = str();
  c.ContactType = opt();
  c.BankName = opt();
  c.AccountHolder = opt();
  c.IBAN = opt();
  c.BIC = opt();
  c.Notes = opt();
  c.IsActive = r.get<int64_t>(i++) != 0;
  c.CreditorNumber = opt();
  c.CreditorAccountID = r.opt<int64_t>(i++);
  c.ReverseCharge13b = r.get<int64_t>(i++) != 0;
  return c;
}

}  // namespace kh::contacts
