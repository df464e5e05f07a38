// The master fields of the business form: reading them from a request,
// the start values of a new business, the values of a stored one.
#include <array>
#include <charconv>
#include <cmath>
#include <tuple>

#include "betriebe/stamm/pdf_schriften.h"
#include "betriebe/stamm/unternehmensdaten.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/server.h"
#include "web/betriebe/betriebe.h"
#include "web/betriebe/extras.h"

namespace kh::web {
namespace {

// The tab names a request may choose. The size must match the number of entries: with 14 and
// thirteen names the last pointer would be null, and comparing it in betriebTab would be
// undefined.
constexpr std::array<const char*, 13> kBetriebTabs{"tab-stamm",     "tab-steuer",    "tab-nums",    "tab-buch",
                                                   "tab-mahn",      "tab-kunden",    "tab-pdf",     "tab-fahrzeuge",
                                                   "tab-raeume",    "tab-vertraege", "tab-euer-map", "tab-gaeb",
                                                   "tab-menue"};

// Form fields know no null, so a missing value becomes "". textOderNull leads back the other way.
std::string ohneLeer(const std::optional<std::string>& s) { return s.value_or(""); }

// Blank text counts as not given: "  " becomes null, " Ost " becomes "Ost".
std::optional<std::string> textOderNull(const std::string& s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// Returns the entry of the table, not the text received. An empty or unknown name falls back to
// the master data, so callers can use the result in an address or as a page value without a
// further check.
std::string betriebTab(std::string_view wert) {
  for (const char* t : kBetriebTabs)
    if (wert == t) return t;
  return "tab-stamm";
}

// Only the two other sub-tabs are compared; whatever else arrives, the empty text included, means
// the default one.
std::string betriebPdfTab(std::string_view wert) {
  if (wert == "texte" || wert == "kopffuss") return std::string(wert);
  return "darstellung";
}

// Values proposed on the empty form of a new business, not defaults for a save:
// formValuesFromRequest starts from a fresh struct, so a prefix the user clears stays empty.
// Fields not set here keep the default of the struct. The reminder levels rise in step, 14, 28 and
// 42 days, with no fee at the first.
betriebFormValues betriebStartwerte() {
  betriebFormValues v;
  v.Country = "DE";
  v.TaxScheme = "standard";
  v.InvoicePrefix = "R";
  v.InvoiceDigits = 5;
  v.OfferPrefix = "A";
  v.CreditNotePrefix = "G";
  v.SelfBillingPrefix = "AG";
  v.DeliveryNotePrefix = "L";
  v.OrderConfirmPrefix = "AB";
  v.CustomerPrefix = "K";
  v.TermsOfPayment = "Zahlbar innerhalb von 14 Tagen netto.";
  v.DefaultDueDays = 14;
  v.IsActive = true;
  v.DunningDaysLevel1 = 14;
  v.DunningDaysLevel2 = 28;
  v.DunningDaysLevel3 = 42;
  v.DunningFeeLevel1 = 0;
  v.DunningFeeLevel2 = 5.00;
  v.DunningFeeLevel3 = 15.00;
  v.DunningInterestPct = 8.12;
  v.DunningInterestPctB2B = 12.12;
  v.DunningInterestStatutory = true;
  v.DunningNumberPrefix = "M";
  return v;
}

// The account from the field "main_db_expense_account_id" if it holds a whole number, else
// `fallback`. "12" gives 12 and "0" gives 0, which overrides the fallback as a deliberate "none";
// an empty text, "12a" or a number too large for 64 bits gives the fallback.
int64_t mainDbExpenseID(httpd::Request& r, int64_t fallback) {
  std::string t = trim(ersterWert(r.form, "main_db_expense_account_id"));
  if (t.empty()) return fallback;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // from_chars stops at the first character that is no digit without reporting an error, so "12a"
  // is only noticed by comparing the end of the parse with the end of the text.
  if (ec != std::errc() || end != t.data() + t.size()) return fallback;
  return n;
}

// Collects the fields without refusing any, so that a rejected form can be drawn again from the
// result. Days, fees, percentages and the number of invoice digits are not read here;
// betriebFormPruefen fills them in, so it has to run before the values are stored.
betriebFormValues formValuesFromRequest(httpd::Request& r) {
  const auto& f = r.form;
  auto text = [&](const char* n) { return ersterWert(f, n); };
  auto ganz = [&](const char* n) { return formGanzzahl(ersterWert(f, n)); };
  betriebFormValues v;
  v.DisplayCode = trim(text("display_code"));
  v.DisplayColor = trim(text("display_color"));
  // Tells a form that lacks the field from one where it was cleared; the text is empty in both
  // cases.
  v.HasAnzeige = f.count("display_code") > 0;
  v.Slug = text("slug");
  v.Name = text("name");
  v.LegalName = text("legal_name");
  v.AddressLine1 = text("address_line1");
  v.AddressLine2 = text("address_line2");
  v.PostalCode = text("postal_code");
  v.City = text("city");
  v.Country = text("country");
  v.Email = text("email");
  v.Phone = text("phone");
  v.ContactName = text("contact_name");
  v.Website = text("website");
  v.TaxNumber = text("tax_number");
  // as the contact form stores it: without blanks, in capitals
  {
    std::string ust;
    // "de 123 456 789" becomes "DE123456789": the blanks go here, the capitals follow below.
    for (char c : text("vat_id"))
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') ust += c;
    v.VatID = toUpper(ust);
  }
  v.TaxScheme = text("tax_scheme");
  v.TaxationType = trim(text("taxation_type"));
  v.TaxValidFrom = trim(text("tax_valid_from"));
  v.BankName = text("bank_name");
  v.BankAccountHolder = text("bank_account_holder");
  v.BankIBAN = text("bank_iban");
  v.BankBIC = text("bank_bic");
  v.InvoicePrefix = text("invoice_prefix");
  v.OfferPrefix = text("offer_prefix");
  v.CreditNotePrefix = text("credit_note_prefix");
  v.SelfBillingPrefix = text("self_billing_prefix");
  v.DeliveryNotePrefix = text("delivery_note_prefix");
  v.OrderConfirmPrefix = text("order_confirm_prefix");
  v.CustomerPrefix = text("customer_prefix");
  v.InvoiceFooter = text("invoice_footer");
  v.TermsOfPayment = text("terms_of_payment");
  v.RevenueAccountID = ganz("revenue_account_id");
  v.BankAccountID = ganz("bank_account_id");
  v.BankChartAccountID = ganz("main_db_bank_chart_account_id");
  v.ReceivableAccountID = ganz("receivable_account_id");
  // The field of the main database comes first; the older-style "expense_account_id" counts only
  // when that one is empty or not a number.
  v.ExpenseAccountID = mainDbExpenseID(r, ganz("expense_account_id"));
  v.PayableAccountID = ganz("payable_account_id");
  v.InputVatAccountID = ganz("input_vat_account_id");
  v.OutputVatAccountID = ganz("output_vat_account_id");
  v.CostCenterID = ganz("cost_center_id");
  // A browser does not send an unticked box, so the missing field is the "no". Any text counts as
  // ticked.
  v.IsActive = !text("is_active").empty();
  v.DunningInterestStatutory = !text("dunning_interest_statutory").empty();
  v.DunningNumberPrefix = text("dunning_number_prefix");
  v.LeitwegID = text("leitweg_id");
  v.ElectronicAddress = trim(text("electronic_address"));
  v.ElectronicAddressScheme = trim(text("electronic_address_scheme"));
  return v;
}

// An empty result of spaltenZahl becomes 0, so the caller gets a plain width and cannot tell "not
// given" from zero.
double betriebMillimeter(std::string_view text, std::string_view spalte) {
  // by the rule of the business's column, named by its label: "abc", "1e20"
  // or a negative width is refused, never read as none
  return spaltenZahl(text, "betriebe", spalte).value_or(0);
}

// Holds the request to the rules and completes `v` with the checked figures. It throws at the
// first violation, so one message is shown at a time; both save handlers call it before they write
// and turn the exception into the message of the form.
void betriebFormPruefen(Server& s, httpd::Request& r, betriebFormValues& v) {
  const auto& f = r.form;
  // The lengths come first; a text that is too long is reported before its content is judged.
  if (auto m = laengenFehler(f, "betriebe_form"); !m.empty()) throw Invalid(m);
  // Every field of the business held to its column's rule (numbers, days,
  // percentages, fees, choices, e-mail, BIC, web address, the bank account
  // and cost centre chosen), named as the page names it; the figures are
  // taken as the rule read them ("5,00 €", "2 %").
  const auto werte = regelnPruefen(r, "betriebe", "betriebe_form",
                {{"bank_account_id", "main_db_bank_account_id"},
                 {"cost_center_id", "main_db_cost_center_id"},
                 {"revenue_account_id", "main_db_revenue_account_id"},
                 {"receivable_account_id", "main_db_receivable_account_id"},
                 {"payable_account_id", "main_db_payable_account_id"},
                 {"output_vat_account_id", "main_db_output_vat_account_id"},
                 {"input_vat_account_id", "main_db_input_vat_account_id"}},
                &s, std::nullopt);
  // The DATEV numbers are digits by their rule: a text of other characters
  // is refused before anything is stored, never stripped to none.
  const Feldlabels label("betriebe_form", r.path);
  // Checked only when sent: a form without the DATEV fields is not refused for lacking them.
  for (const char* feld : {"datev_consultant_number", "datev_client_number"})
    if (f.count(feld))
      schema::WertPruefen("betriebe", feld, trim(ersterWert(f, feld)), fmtde::Zahlquelle::Formular, label(feld));
  // the day a change of the scheme or the type holds from: a day, named
  // as the form names it (whether it may hold is the business's rule)
  if (!v.TaxValidFrom.empty()) v.TaxValidFrom = fmtde::formDatum(v.TaxValidFrom, label("tax_valid_from"));
  // The figures come from `werte`, as the column rules read them, and not from the raw text again;
  // a second parse could read "5,00 €" differently. The cast drops a fraction, which suits the day
  // counts and the digits only.
  auto ganz = [&](const char* n) { return int64_t(gepruefteZahl(werte, n)); };
  v.InvoiceDigits = ganz("invoice_digits");
  v.DefaultDueDays = ganz("default_due_days");
  v.DefaultSkontoDays = ganz("default_skonto_days");
  v.DefaultSkontoPct = gepruefteZahl(werte, "default_skonto_pct");
  v.DunningDaysLevel1 = ganz("dunning_days_level1");
  v.DunningDaysLevel2 = ganz("dunning_days_level2");
  v.DunningDaysLevel3 = ganz("dunning_days_level3");
  v.DunningFeeLevel1 = gepruefteZahl(werte, "dunning_fee_level1");
  v.DunningFeeLevel2 = gepruefteZahl(werte, "dunning_fee_level2");
  v.DunningFeeLevel3 = gepruefteZahl(werte, "dunning_fee_level3");
  v.DunningInterestPct = gepruefteZahl(werte, "dunning_interest_pct");
  v.DunningInterestPctB2B = gepruefteZahl(werte, "dunning_interest_pct_b2b");
  // The raw text of a field, for the checks below that judge characters and not figures.
  auto feld = [&](const char* n) { return ersterWert(f, n); };
  // the VAT id by its column's rule, in the contact form's words and marked
  if (const std::string ust = feld("vat_id"); !trim(ust).empty())
    schema::WertPruefen("betriebe", "vat_id", ust, fmtde::Zahlquelle::Formular,
                        Feldlabels("betriebe_form", r.path)("vat_id", "USt-IdNr."));
  // An empty address is allowed; only a given one has to be valid.
  if (const std::string mail = trim(feld("email")); !mail.empty() && !mailAdresseGueltig(mail))
    throw Invalid("„E-Mail“: Die E-Mail-Adresse „" + mail + "“ ist ungültig.");
  // the rules of the columns, the same the settings transfer holds a file to
  schema::ZeilePruefen("betriebe", {{"bank_bic", trim(feld("bank_bic"))},
                                    {"website", trim(feld("website"))},
                                    {"country", trim(feld("country"))}});
  // The rows of payment methods are numbered fields; each is checked as it
  // is stored, trimmed.
  for (const auto& [name, werte] : f)
    for (const auto& [praefix, spalte, label] :
         {std::tuple{"payment_method_label[", "label", "Zahlungsart, Bezeichnung"},
          std::tuple{"payment_method_key[", "method_key", "Zahlungsart, Schlüssel"},
          std::tuple{"payment_method_payment_note[", "payment_note", "Zahlungsart, Hinweis auf dem Beleg"}})
      if (startsWith(name, praefix))
        for (const auto& w : werte)
          if (auto zuLang = schema::ZuLang("betrieb_payment_methods", spalte, trim(w)); !zuLang.empty())
            throw Invalid(std::string(label) + ": " + zuLang);
  // The standard face of each font role is one of those offered.
  for (const auto& [name, werte] : f)
    if (startsWith(name, "pdf_font_") && name.ends_with("_standard"))
      for (const auto& w : werte) {
        // Compared with the built-in fonts alone. The list of ListPdfFonts below serves only to
        // name the role in the message.
        bool bekannt = false;
        for (const auto& o : betriebe::PdfCoreFonts) bekannt = bekannt || o.Key == w;
        if (!bekannt) {
          // Cuts the role out of the field name: "pdf_font_" and "_standard" have nine characters
          // each, so "pdf_font_x_standard" with its 19 leaves one character from position 9, "x".
          std::string rolle = name.substr(9, name.size() - 9 - 9);
          // Swaps the key of the role for its label; a role not in the list is named by its key.
          // The fonts are listed only here, when the form is refused anyway.
          for (const auto& o : betriebe::ListPdfFonts(s.UploadsDir, 0))
            if (o.Role == rolle) rolle = o.Label;
          throw Invalid("„Standard-Schrift " + rolle + "“: «" + w + "» ist keine der angebotenen Schriften.");
        }
      }
  // The standard rates and travel costs name their row.
  stundensaetzeAusFormular(r, "std_rate");
  // As with the rates above, the rows read are dropped: the call is made for the exception it
  // throws on a row it cannot read. renderBetriebBearbeiten reads the rows again to show them.
  anfahrtAusFormular(r, "std_travel");
}

// Copies only the base part of the form values; members that belong to the form alone are left
// behind. `v` itself stays whole for a redraw.
betriebe::BetriebInput toBetriebInput(const betriebFormValues& v) { return static_cast<const betriebe::BetriebInput&>(v); }

// Turns the stored record into form values for the first view of the edit page; after a refused
// save the typed values are used in its place. Nullable texts become "".
betriebFormValues werteAusBetrieb(const betriebe::Betrieb& b) {
  betriebFormValues v;
  v.DisplayCode = ohneLeer(b.DisplayCode);
  v.DisplayColor = ohneLeer(b.DisplayColor);
  v.Slug = b.Slug;
  v.Name = b.Name;
  v.LegalName = ohneLeer(b.LegalName);
  v.AddressLine1 = ohneLeer(b.AddressLine1);
  v.AddressLine2 = ohneLeer(b.AddressLine2);
  v.PostalCode = ohneLeer(b.PostalCode);
  v.City = ohneLeer(b.City);
  v.Country = b.Country;
  v.Email = ohneLeer(b.Email);
  v.Phone = ohneLeer(b.Phone);
  v.ContactName = ohneLeer(b.ContactName);
  v.Website = ohneLeer(b.Website);
  v.TaxNumber = ohneLeer(b.TaxNumber);
  v.VatID = ohneLeer(b.VatID);
  v.TaxScheme = b.TaxScheme;
  v.BankName = ohneLeer(b.BankName);
  v.BankAccountHolder = ohneLeer(b.BankAccountHolder);
  v.BankIBAN = ohneLeer(b.BankIBAN);
  v.BankBIC = ohneLeer(b.BankBIC);
  v.InvoicePrefix = b.InvoicePrefix;
  v.InvoiceDigits = b.InvoiceDigits;
  v.OfferPrefix = b.OfferPrefix;
  v.CreditNotePrefix = b.CreditNotePrefix;
  v.SelfBillingPrefix = b.SelfBillingPrefix;
  v.DeliveryNotePrefix = b.DeliveryNotePrefix;
  v.OrderConfirmPrefix = b.OrderConfirmPrefix;
  v.CustomerPrefix = b.CustomerPrefix;
  v.InvoiceFooter = ohneLeer(b.InvoiceFooter);
  v.TermsOfPayment = b.TermsOfPayment;
  v.DefaultDueDays = b.DefaultDueDays;
  v.DefaultSkontoDays = b.DefaultSkontoDays;
  v.DefaultSkontoPct = b.DefaultSkontoPct;
  // The form has no null for a choice, so 0 stands for "no account" in these ids, as in the cost
  // centre below.
  v.RevenueAccountID = b.MainDBRevenueAccountID.value_or(0);
  v.BankAccountID = b.MainDBBankAccountID.value_or(0);
  v.BankChartAccountID = b.MainDBBankChartAccountID.value_or(0);
  v.ReceivableAccountID = b.MainDBReceivableAccountID.value_or(0);
  v.ExpenseAccountID = b.MainDBExpenseAccountID.value_or(0);
  v.PayableAccountID = b.MainDBPayableAccountID.value_or(0);
  v.InputVatAccountID = b.MainDBInputVatAccountID.value_or(0);
  v.OutputVatAccountID = b.MainDBOutputVatAccountID.value_or(0);
  v.CostCenterID = b.MainDBCostCenterID.value_or(0);
  v.IsActive = b.IsActive;
  v.DunningDaysLevel1 = b.DunningDaysLevel1;
  v.DunningDaysLevel2 = b.DunningDaysLevel2;
  v.DunningDaysLevel3 = b.DunningDaysLevel3;
  v.DunningFeeLevel1 = b.DunningFeeLevel1;
  v.DunningFeeLevel2 = b.DunningFeeLevel2;
  v.DunningFeeLevel3 = b.DunningFeeLevel3;
  v.DunningInterestPct = b.DunningInterestPct;
  v.DunningInterestPctB2B = b.DunningInterestPctB2B;
  v.DunningInterestStatutory = b.DunningInterestStatutory;
  v.DunningNumberPrefix = b.DunningNumberPrefix;
  v.LeitwegID = ohneLeer(b.LeitwegID);
  v.ElectronicAddress = ohneLeer(b.ElectronicAddress);
  v.ElectronicAddressScheme = ohneLeer(b.ElectronicAddressScheme);
  return v;
}

// The reverse direction for a business that is not stored: it has no id and carries just the name,
// address, contact, bank and tax fields set here. It serves the letterhead suggestions and the
// merge with the company data, not a save. Blank texts become null, so they count as missing.
betriebe::Betrieb betriebAusWerten(const betriebFormValues& v) {
  betriebe::Betrieb b;
  b.Name = trim(v.Name);
  b.LegalName = textOderNull(v.LegalName);
  b.AddressLine1 = textOderNull(v.AddressLine1);
  b.AddressLine2 = textOderNull(v.AddressLine2);
  b.PostalCode = textOderNull(v.PostalCode);
  b.City = textOderNull(v.City);
  b.Phone = textOderNull(v.Phone);
  b.Email = textOderNull(v.Email);
  b.Website = textOderNull(v.Website);
  b.TaxNumber = textOderNull(v.TaxNumber);
  b.VatID = textOderNull(v.VatID);
  b.BankName = textOderNull(v.BankName);
  b.BankAccountHolder = textOderNull(v.BankAccountHolder);
  b.BankIBAN = textOderNull(v.BankIBAN);
  b.BankBIC = textOderNull(v.BankBIC);
  b.Country = v.Country;
  b.TaxScheme = v.TaxScheme;
  return b;
}

// Lays the company data over the start values by a detour: the values become a business,
// AlsBetriebVorschlag works on that, and the result is copied back. `v` is a copy, so the caller's
// values stay as they are. A field the proposal should fill must appear both in betriebAusWerten
// and in the list below, or it is lost on the way.
betriebFormValues betriebWerteAusUnternehmen(betriebFormValues v, const betriebe::Unternehmensdaten& u) {
  betriebe::Betrieb b = betriebAusWerten(v);
  u.AlsBetriebVorschlag(b);
  v.Name = b.Name;
  v.LegalName = ohneLeer(b.LegalName);
  v.AddressLine1 = ohneLeer(b.AddressLine1);
  v.PostalCode = ohneLeer(b.PostalCode);
  v.City = ohneLeer(b.City);
  v.Country = b.Country;
  v.Phone = ohneLeer(b.Phone);
  v.Email = ohneLeer(b.Email);
  v.Website = ohneLeer(b.Website);
  v.TaxNumber = ohneLeer(b.TaxNumber);
  v.VatID = ohneLeer(b.VatID);
  v.BankName = ohneLeer(b.BankName);
  v.BankAccountHolder = ohneLeer(b.BankAccountHolder);
  v.BankIBAN = ohneLeer(b.BankIBAN);
  v.BankBIC = ohneLeer(b.BankBIC);
  // Taken straight from the company data, since the temporary business gets no contact name; one
  // already present is kept.
  if (v.ContactName.empty()) v.ContactName = u.Inhaber;
  return v;
}

}  // namespace kh::web
