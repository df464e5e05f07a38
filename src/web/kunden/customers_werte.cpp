// Reading the customer master form: the form values, their conversion into
// the repository's input, the tax treatment, the address-check message and
// the small shared helpers.
#include <charconv>

#include "betriebe/kunden/suchtreffer.h"
#include "common/log.h"
#include "anschrift/anschrift.h"
#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "web/anfrage.h"
#include "schema/spalten.h"
#include "web/betrieb_zugriff.h"
#include "web/kunden/customers.h"
#include "web/server.h"

namespace kh::web {

namespace {

// A decimal integer with an optional sign and nothing else around it
// (blanks too make it unreadable); 0 for anything else.
int64_t kundenGanzzahlStreng(std::string_view s) {
  // std::from_chars accepts a leading minus but no plus, so one plus is dropped by hand: "+14"
  // reads as 14. A lone "+" is empty afterwards and gives 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both tests are needed: a number too big for int64_t sets ec, while "12a" parses as 12 without
  // an error and shows only in p stopping before the end. Either way the result is 0, so a caller
  // can't tell bad input from a typed zero.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// A missing value and an empty string look the same afterwards, which suits form fields.
std::string kundenText(const std::optional<std::string>& s) { return s ? *s : std::string(); }

}  // namespace

// The forgiving counterpart of kundenGanzzahlStreng: blanks around the number are cut off first,
// so " 42 " gives 42 here and 0 there. Anything else unreadable is 0 in both.
int64_t atoiOrZero(std::string_view s) {
  std::string t = trim(std::string(s));
  // v only points into t, so t has to live until the number is read.
  std::string_view v = t;
  if (v.empty()) return 0;
  // a lone sign or a sign followed by another sign is no number
  if ((v.front() == '+' || v.front() == '-') && (v.size() == 1 || v[1] == '+' || v[1] == '-')) return 0;
  // The strict reader drops one plus itself, so without the check above "+-5" would arrive there
  // as "-5" and count as a number.
  return kundenGanzzahlStreng(v);
}

// Every std::exception from currentBetrieb ends here as a default Betrieb, so callers see neither
// the error nor its reason.
betriebe::Betrieb aktuellerBetriebOderLeer(Server& s, const httpd::Request& r) {
  try {
    return currentBetrieb(s, r);
  } catch (const std::exception&) {
    // no business chosen: the form shows the values of none
    return {};
  }
}

// Starting values for a customer not yet stored; fields not set here keep the defaults of
// customerFormValues.
customerFormValues neueKundenWerte() {
  customerFormValues v;
  v.Type = "person";
  v.DefaultPaymentTermsDays = 14;
  v.Currency = "EUR";
  v.Language = "de";
  v.IsActive = true;
  v.AddrCountry = "DE";
  return v;
}

// Where tax_treatment was sent it decides alone, even when empty; the older-style checkbox
// reverse_charge_13b counts only if the field is missing altogether. The standard treatment is
// expressed as an empty string, so "standard" and "" come out alike.
std::string kundenSteuerregimeAusFormular(httpd::Request& r) {
  if (r.form.count("tax_treatment")) {
    std::string t = trim(ersterWert(r.form, "tax_treatment"));
    return t == "standard" ? std::string() : t;
  }
  if (!ersterWert(r.form, "reverse_charge_13b").empty()) return "reverse_charge";
  return "";
}

// Bad numbers don't stop the reading: an Invalid from the number fields is kept as text in
// Zahlfehler, so the form can be shown again with the entries. toCustomerInput throws that text
// later, before an input can reach the repository.
customerFormValues customerValuesFromRequest(httpd::Request& r) {
  auto f = [&](std::string_view name) { return ersterWert(r.form, name); };
  // A box counts as ticked as soon as its first value is not empty; the value itself doesn't
  // matter, so even "0" means on.
  auto an = [&](std::string_view name) { return !f(name).empty(); };
  customerFormValues v;
  v.Type = f("type");
  v.Salutation = f("salutation");
  v.Title = f("title");
  v.FirstName = f("first_name");
  v.LastName = f("last_name");
  v.CompanyName = f("company_name");
  v.Email = f("email");
  v.BillingEmail = f("billing_email");
  v.Phone = f("phone");
  v.Mobile = f("mobile");
  v.Website = f("website");
  v.VatID = f("vat_id");
  v.TaxNumber = f("tax_number");
  v.LeitwegID = f("leitweg_id");
  // Lenient first pass: what can't be read becomes 0, and a negative discount percentage is raised
  // to 0 below.
  v.DefaultPaymentTermsDays = kundenGanzzahlStreng(f("default_payment_terms_days"));
  v.DefaultSkontoDays = kundenGanzzahlStreng(f("default_skonto_days"));
  v.DefaultSkontoPct = fmtde::ParseFormDecimalOK(f("default_skonto_pct")).value_or(0);
  if (v.DefaultSkontoPct < 0) v.DefaultSkontoPct = 0;
  v.CreditLimitStr = f("credit_limit");
  // The numbers read strictly; the values above only fill the form again.
  try {
    // When a strict read throws, its assignment doesn't take place and the following ones are
    // skipped, so those fields keep the lenient values. An entry of 5000 days, over the limit of
    // 3650, thus still stands in the form as 5000.
    v.DefaultPaymentTermsDays =
        fmtde::formGanzzahlImBereich(f("default_payment_terms_days"), "Zahlungsziel (Tage)", 0, 3650);
    v.DefaultSkontoDays = fmtde::formGanzzahlImBereich(f("default_skonto_days"), "Skonto (Tage)", 0, 3650);
    v.DefaultSkontoPct = fmtde::formProzent(f("default_skonto_pct"), "Skonto (%)");
    // Called only for its check, the result is dropped. The field keeps the text as typed, and
    // toCustomerInput converts it again.
    schema::FormBetrag(v.CreditLimitStr, "customers", "credit_limit", "Kreditlimit");
  } catch (const Invalid& e) {
    // Holds one message at most, that of the first field to fail in the order above.
    v.Zahlfehler = e.what();
  }
  v.Currency = f("currency");
  v.Language = f("language");
  v.Notes = f("notes");
  v.IsBlocked = an("is_blocked");
  v.IsActive = an("is_active");
  v.Street = f("street");
  v.HouseNumber = f("house_number");
  v.ZipCode = f("zip_code");
  v.City = f("city");
  v.AddrCountry = f("addr_country");
  v.ShippingEnabled = an("shipping_enabled");
  // An unticked box sends nothing, just like a form without the box. The marker tells them apart:
  // marker without epc_qr_shown means switched off, no marker at all leaves this false.
  v.EpcQrAus = an("epc_qr_marker") && !an("epc_qr_shown");
  v.NewsletterAus = an("newsletter_optout");
  v.ShipCompany = f("ship_company");
  v.ShipFirstName = f("ship_first_name");
  v.ShipLastName = f("ship_last_name");
  v.ShipStreet = f("ship_street");
  v.ShipHouseNumber = f("ship_house_number");
  v.ShipZipCode = f("ship_zip_code");
  v.ShipCity = f("ship_city");
  v.ShipAddrCountry = f("ship_country");
  v.CustomerGroupID = kundenGanzzahlStreng(f("customer_group_id"));
  v.PriceListID = atoiOrZero(f("price_list_id"));
  v.ElectronicAddress = trim(f("electronic_address"));
  v.ElectronicAddressScheme = trim(f("electronic_address_scheme"));
  v.InvoiceFormat = trim(f("invoice_format"));
  v.OfferFormat = trim(f("offer_format"));
  v.DeliveryNoteFormat = trim(f("delivery_note_format"));
  v.TaxTreatment = kundenSteuerregimeAusFormular(r);
  // Derived from the treatment and not from the checkbox, so the two fields can't contradict each
  // other after a form was read.
  v.ReverseCharge13b = v.TaxTreatment == "reverse_charge";
  v.AddrAddition = f("addr_addition");
  v.ShipAddrAddition = f("ship_addr_addition");
  v.AnschriftBestaetigt = an("addr_confirmed");
  v.ShipAnschriftBestaetigt = an("ship_addr_confirmed");
  return v;
}

// Fills the form from a stored customer. The newsletter setting comes in separately, and the two
// address confirmations stay at their defaults, since only a submitted form sets them.
customerFormValues customerValuesFromCustomer(const betriebe::Customer& c, bool newsletterAus) {
  customerFormValues v;
  v.Type = c.Type;
  v.Salutation = kundenText(c.Salutation);
  v.Title = kundenText(c.Title);
  v.FirstName = kundenText(c.FirstName);
  v.LastName = kundenText(c.LastName);
  v.CompanyName = kundenText(c.CompanyName);
  v.Email = kundenText(c.Email);
  v.BillingEmail = kundenText(c.BillingEmail);
  v.Phone = kundenText(c.Phone);
  v.Mobile = kundenText(c.Mobile);
  v.Website = kundenText(c.Website);
  v.VatID = kundenText(c.VatID);
  v.ReverseCharge13b = c.ReverseCharge13b;
  v.TaxNumber = kundenText(c.TaxNumber);
  v.LeitwegID = kundenText(c.LeitwegID);
  v.DefaultPaymentTermsDays = c.DefaultPaymentTermsDays;
  v.DefaultSkontoDays = c.DefaultSkontoDays;
  v.DefaultSkontoPct = c.DefaultSkontoPct;
  // Without a credit limit the text stays as it was, so the form doesn't show a limit of zero.
  if (c.CreditLimit) v.CreditLimitStr = fmtde::InputNumDE(*c.CreditLimit, 2);
  v.Currency = c.Currency;
  v.Language = c.Language;
  v.Notes = kundenText(c.Notes);
  v.IsBlocked = c.IsBlocked;
  v.IsActive = c.IsActive;
  // A customer whose only address is its delivery address has no billing
  // address: showing it in the billing fields would store it twice.
  bool nurLiefer = c.AddressID && c.ShippingAddress && *c.AddressID == c.ShippingAddress->ID;
  if (!nurLiefer) {
    v.Street = kundenText(c.Street);
    v.HouseNumber = kundenText(c.HouseNumber);
    v.ZipCode = kundenText(c.ZipCode);
    v.City = kundenText(c.City);
    v.AddrCountry = kundenText(c.AddrCountry);
    v.AddrAddition = kundenText(c.AddrAddition);
  }
  v.ElectronicAddress = kundenText(c.ElectronicAddress);
  v.ElectronicAddressScheme = kundenText(c.ElectronicAddressScheme);
  v.InvoiceFormat = kundenText(c.InvoiceFormat);
  v.OfferFormat = kundenText(c.OfferFormat);
  v.DeliveryNoteFormat = kundenText(c.DeliveryNoteFormat);
  // A stored treatment other than "standard" wins. If it is missing, empty or "standard", the flag
  // ReverseCharge13b decides, and without the flag the field stays unset, matching what
  // kundenSteuerregimeAusFormular returns for the standard case.
  if (c.TaxTreatment && !c.TaxTreatment->empty() && *c.TaxTreatment != "standard")
    v.TaxTreatment = *c.TaxTreatment;
  else if (c.ReverseCharge13b)
    v.TaxTreatment = "reverse_charge";
  v.EpcQrAus = c.EpcQrDisabled;
  v.NewsletterAus = newsletterAus;
  // The mere presence of a delivery address switches the delivery part of the form on; there is no
  // separate flag on the customer.
  if (c.ShippingAddress) {
    const auto& a = *c.ShippingAddress;
    v.ShippingEnabled = true;
    v.ShipCompany = kundenText(a.Company);
    v.ShipFirstName = kundenText(a.FirstName);
    v.ShipLastName = kundenText(a.LastName);
    v.ShipStreet = kundenText(a.Street);
    v.ShipHouseNumber = kundenText(a.HouseNumber);
    v.ShipZipCode = kundenText(a.ZipCode);
    v.ShipCity = kundenText(a.City);
    v.ShipAddrCountry = a.Country;
    v.ShipAddrAddition = kundenText(a.Addition);
  }
  // 0 stands for "none chosen" in both ids, the same value the form reading gives for an empty
  // field.
  v.CustomerGroupID = c.CustomerGroupID.value_or(0);
  v.PriceListID = c.PriceListID.value_or(0);
  return v;
}

// Turns form values into the repository's input and throws Invalid if a number was unreadable, so
// callers must be ready for that. A new form field has to be added here as well, or it is silently
// lost on saving.
betriebe::CustomerInput toCustomerInput(const customerFormValues& v) {
  betriebe::CustomerInput in;
  in.Type = v.Type;
  in.Salutation = v.Salutation;
  in.Title = v.Title;
  in.FirstName = v.FirstName;
  in.LastName = v.LastName;
  in.CompanyName = v.CompanyName;
  in.Email = v.Email;
  in.BillingEmail = v.BillingEmail;
  in.Phone = v.Phone;
  in.Mobile = v.Mobile;
  in.Website = v.Website;
  in.VatID = v.VatID;
  in.ReverseCharge13b = v.ReverseCharge13b;
  in.TaxNumber = v.TaxNumber;
  in.LeitwegID = v.LeitwegID;
  in.DefaultPaymentTermsDays = v.DefaultPaymentTermsDays;
  in.DefaultSkontoDays = v.DefaultSkontoDays;
  in.DefaultSkontoPct = v.DefaultSkontoPct;
  // The numbers copied above may be the lenient ones, for example 0 for "abc". Without this throw
  // they would be passed on as if they had been entered.
  if (!v.Zahlfehler.empty()) throw Invalid(v.Zahlfehler);
  in.CreditLimit = schema::FormBetrag(v.CreditLimitStr, "customers", "credit_limit", "Kreditlimit");
  in.Currency = v.Currency;
  in.Language = v.Language;
  in.Notes = v.Notes;
  in.IsBlocked = v.IsBlocked;
  in.IsActive = v.IsActive;
  in.CustomerGroupID = v.CustomerGroupID;
  in.PriceListID = v.PriceListID;
  in.ElectronicAddress = v.ElectronicAddress;
  in.ElectronicAddressScheme = v.ElectronicAddressScheme;
  in.InvoiceFormat = v.InvoiceFormat;
  in.OfferFormat = v.OfferFormat;
  in.DeliveryNoteFormat = v.DeliveryNoteFormat;
  in.TaxTreatment = v.TaxTreatment;
  in.Street = v.Street;
  in.HouseNumber = v.HouseNumber;
  in.ZipCode = v.ZipCode;
  in.City = v.City;
  in.AddrCountry = v.AddrCountry;
  in.AddrAddition = v.AddrAddition;
  in.AnschriftBestaetigt = v.AnschriftBestaetigt;
  in.ShippingEnabled = v.ShippingEnabled;
  in.ShipCompany = v.ShipCompany;
  in.ShipFirstName = v.ShipFirstName;
  in.ShipLastName = v.ShipLastName;
  in.ShipStreet = v.ShipStreet;
  in.ShipHouseNumber = v.ShipHouseNumber;
  in.ShipZipCode = v.ShipZipCode;
  in.ShipCity = v.ShipCity;
  in.ShipAddrCountry = v.ShipAddrCountry;
  in.ShipAddrAddition = v.ShipAddrAddition;
  in.ShipAnschriftBestaetigt = v.ShipAnschriftBestaetigt;
  return in;
}

// Returns the message for the user and whether an address still has to be looked at. The input is
// taken by value, so whatever normalising changes in it stays in this copy.
std::pair<std::string, bool> kundenAnschriftMeldung(betriebe::CustomerInput in) {
  auto [rechnung, liefer] = betriebe::NormalisiereKundenanschriften(in);
  std::vector<std::string> teile;
  bool pruefen = false;
  auto teil = [&](const char* label, const anschrift::Ergebnis& e, bool bestaetigt) {
    // Corrections are reported even for a confirmed address but don't set the flag. Two
    // corrections A and B read "Rechnungsanschrift automatisch berichtigt: A; B."
    if (!e.Korrekturen.empty()) teile.push_back(std::string(label) + " automatisch berichtigt: " + join(e.Korrekturen, "; ") + ".");
    // A confirmation silences the problems of its own address only; the other one can still ask
    // for a check.
    if (!e.Probleme.empty() && !bestaetigt) {
      teile.push_back(std::string(label) + " bitte prüfen: " + join(e.Probleme, "; ") + ".");
      pruefen = true;
    }
  };
  teil("Rechnungsanschrift", rechnung, in.AnschriftBestaetigt);
  if (in.ShippingEnabled) teil("Lieferanschrift", liefer, in.ShipAnschriftBestaetigt);
  // With nothing to report this is an empty text and false.
  return {join(teile, " "), pruefen};
}

// The company name wins unless it is blank. The outer trim removes the joining blank when one name
// part is missing: "" and "Muster" give "Muster", and with everything empty the result is empty.
std::string kundenAnzeigename(const std::string& company, const std::string& first, const std::string& last) {
  std::string c = trim(company);
  if (!c.empty()) return c;
  return trim(first + " " + last);
}

namespace {

// Hands out a reference without copying. The static empty list keeps that reference valid for a
// name that wasn't sent; otherwise it points into r.postForm, which must not change while it is in
// use.
const std::vector<std::string>& kundenListe(httpd::Request& r, const std::string& name) {
  static const std::vector<std::string> leer;
  auto it = r.postForm.find(name);
  return it == r.postForm.end() ? leer : it->second;
}

}  // namespace

// The rows arrive as parallel lists joined by their index, and the names decide how many rows
// there are. Surplus entries in the other lists are ignored, and where one is shorter the field
// keeps its default. An exception from one row gives up the whole list.
std::vector<betriebe::BetriebHourlyRate> sammleStundensaetze(httpd::Request& r, const std::string& prefix,
                                                             const std::string& tabelle) {
  const auto& namen = kundenListe(r, prefix + "_name[]");
  const auto& werte = kundenListe(r, prefix + "_value[]");
  const auto& von = kundenListe(r, prefix + "_from[]");
  const auto& bis = kundenListe(r, prefix + "_to[]");
  // The default row is sent as an index counted from 0, so "2" marks the third row. A missing or
  // unreadable value becomes 0 and marks the first.
  int64_t standard = kundenGanzzahlStreng(ersterWert(r.form, prefix + "_default"));
  std::vector<betriebe::BetriebHourlyRate> out;
  for (size_t i = 0; i < namen.size(); ++i) {
    // Goes into the field labels so that a message names the row, counted from 1 as a user would.
    const std::string zeile = " in Zeile " + std::to_string(i + 1);
    betriebe::BetriebHourlyRate h;
    h.Name = namen[i];
    h.IsDefault = int64_t(i) == standard;
    // the rate by the rule of the list's own column, the days as days
    if (i < werte.size()) h.HourlyRate = schema::FormBetrag(werte[i], tabelle, "hourly_rate", "Stundensatz" + zeile);
    if (i < von.size()) h.ValidFrom = fmtde::formDatum(von[i], "ab" + zeile);
    // A blank end date is left unset and not parsed, whereas the start date goes to formDatum even
    // when blank.
    if (i < bis.size() && !trim(bis[i]).empty()) h.ValidTo = fmtde::formDatum(bis[i], "bis" + zeile);
    out.push_back(std::move(h));
  }
  return out;
}

// Built like sammleStundensaetze, but here the prices set the number of rows, so a note or date
// without a price entry is dropped. There is no default row.
std::vector<betriebe::BetriebTravelCost> sammleAnfahrt(httpd::Request& r, const std::string& prefix,
                                                       const std::string& tabelle) {
  const auto& werte = kundenListe(r, prefix + "_value[]");
  const auto& von = kundenListe(r, prefix + "_from[]");
  const auto& bis = kundenListe(r, prefix + "_to[]");
  const auto& notiz = kundenListe(r, prefix + "_note[]");
  std::vector<betriebe::BetriebTravelCost> out;
  for (size_t i = 0; i < werte.size(); ++i) {
    const std::string zeile = " in Zeile " + std::to_string(i + 1);
    betriebe::BetriebTravelCost t;
    t.CostNet = schema::FormBetrag(werte[i], tabelle, "cost_net", "Anfahrtspreis" + zeile);
    if (i < von.size()) t.ValidFrom = fmtde::formDatum(von[i], "ab" + zeile);
    if (i < bis.size() && !trim(bis[i]).empty()) t.ValidTo = fmtde::formDatum(bis[i], "bis" + zeile);
    // A note of blanks only counts as none; any other is stored untrimmed.
    if (i < notiz.size() && !trim(notiz[i]).empty()) t.Note = notiz[i];
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<PriceListOption> priceListOptions(Server& s) {
  std::vector<PriceListOption> out;
  try {
    for (const auto& l : betriebe::Preislisten(s.DB)) out.push_back({l.ID, l.Name});
  } catch (const std::exception& e) {
    // The form still works without the choice of a price list.
    log::line(log::kWarnung, std::string("Preislisten lesen: ") + e.what());
    // If reading breaks off midway, the options gathered so far go too: the form offers the full
    // choice or none.
    out.clear();
  }
  return out;
}

}  // namespace kh::web
