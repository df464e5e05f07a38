#include "shipping/empfaenger.h"

#include <map>

#include "anschrift/anschrift.h"
#include "betriebe/kunden/kunden.h"
#include "common/strings.h"
#include "contacts/contact.h"
#include "contacts/text.h"

namespace kh::shipping {

namespace {

std::string empfText(const std::optional<std::string>& v) { return v ? trim(*v) : std::string(); }

// Company on the first line and the person on the second; without a
// company the person alone.
void empfNamen(Address& a, const std::string& firma, const std::string& vor, const std::string& nach) {
  const std::string f = trim(firma), person = trim(trim(vor) + " " + trim(nach));
  if (!f.empty()) {
    a.Name1 = f;
    a.Name2 = person;
  } else {
    a.Name1 = person;
    a.Name2.clear();
  }
}

void empfStrasse(Address& a, const std::string& strasse, const std::string& nummer) {
  a.Street = trim(strasse);
  a.HouseNo = trim(nummer);
  if (a.HouseNo.empty()) std::tie(a.Street, a.HouseNo) = anschrift::SplitStreet(a.Street);
}

}  // namespace

std::string normCountry(const std::string& text) {
  static const std::map<std::string, std::string> namen = {
      {"deutschland", "DE"}, {"germany", "DE"},     {"österreich", "AT"},    {"austria", "AT"},
      {"schweiz", "CH"},     {"switzerland", "CH"}, {"niederlande", "NL"},   {"netherlands", "NL"},
      {"belgien", "BE"},     {"belgium", "BE"},     {"frankreich", "FR"},    {"france", "FR"},
      {"luxemburg", "LU"},   {"luxembourg", "LU"},  {"polen", "PL"},         {"poland", "PL"},
      {"tschechien", "CZ"},  {"dänemark", "DK"},    {"italien", "IT"},       {"italy", "IT"},
      {"spanien", "ES"},     {"spain", "ES"},       {"großbritannien", "GB"}, {"united kingdom", "GB"}};
  const std::string t = trim(text);
  const std::string gross = contacts::text::upper(t);
  if (gross.size() == 2) return gross;
  auto it = namen.find(contacts::text::lower(t));
  return it == namen.end() ? "DE" : it->second;
}

Address RecipientFromCustomerAddress(const betriebe::Customer* c, const betriebe::CustomerAddress* a) {
  Address r;
  if (!c) return r;
  r.Email = empfText(c->Email);
  r.Phone = empfText(c->Phone);
  std::string land;
  if (a) {
    std::string firma = empfText(a->Company), vor = empfText(a->FirstName), nach = empfText(a->LastName);
    if (vor.empty() && nach.empty()) {
      vor = empfText(c->FirstName);
      nach = empfText(c->LastName);
    }
    if (firma.empty() && vor.empty() && nach.empty()) firma = empfText(c->CompanyName);
    empfNamen(r, firma, vor, nach);
    empfStrasse(r, empfText(a->Street), empfText(a->HouseNumber));
    r.Zip = empfText(a->ZipCode);
    r.City = empfText(a->City);
    r.Addition = empfText(a->Addition);
    land = a->Country;
  } else {
    empfNamen(r, empfText(c->CompanyName), empfText(c->FirstName), empfText(c->LastName));
    empfStrasse(r, empfText(c->Street), empfText(c->HouseNumber));
    r.Zip = empfText(c->ZipCode);
    r.City = empfText(c->City);
    r.Addition = empfText(c->AddrAddition);
    land = c->AddrCountry.value_or("");
  }
  r.Country = normCountry(land);
  return r;
}

Address RecipientFromContact(const contacts::Contact* c) {
  Address r;
  if (!c) return r;
  r.Email = empfText(c->Email);
  r.Phone = empfText(c->Phone);
  empfNamen(r, empfText(c->Company), c->FirstName, c->LastName);
  empfStrasse(r, empfText(c->Street), empfText(c->HouseNumber));
  r.Zip = empfText(c->ZipCode);
  r.City = empfText(c->City);
  r.Country = normCountry(c->Country);
  return r;
}

}  // namespace kh::shipping
