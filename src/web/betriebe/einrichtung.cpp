// The setup wizard: the step pages, the savers of steps 1 to 3, finishing,
// and the sample page.
#include "web/betriebe/einrichtung.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "auth/service.h"
#include "betriebe/ausgabe/beleg_pdf.h"
#include "betriebe/stamm/einrichtung.h"
#include "betriebe/stamm/euer.h"
#include "betriebe/stamm/kennungen.h"
#include "betriebe/stamm/konten.h"
#include "betriebe/stamm/unternehmensdaten.h"
#include "common/error.h"
#include "finance/kontenfindung.h"
#include "finance/bankimport/bankkonto_stamm.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/ledger.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "finance/kontenrahmen.h"
#include "finance/pop3_accounts.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "pdfsig/pdfsig.h"
#include "schema/spalten.h"
#include "settings/settings.h"
#include "settings/vat.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betriebe/betriebe.h"
#include "web/betriebe/dateiablage.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

// Entry i is the title of step i + 1. The number of entries has to agree with the range in
// einrichtungSchrittAus, the title loop in einrichtungSeite and the cases in
// handleEinrichtungSpeichern.
const char* const kSchritte[5] = {"Stammdaten", "Steuer, Bank & Nummern", "PDF-Briefvorlage", "E-Mail",
                                  "Abschluss"};

std::string formTrim(httpd::Request& r, std::string_view name) { return trim(ersterWert(r.form, name)); }

// Also turns letters into capitals, so "de12 3456" becomes "DE123456" before the check digits are
// tested. The cast matters: toupper is undefined for negative char values, which bytes of UTF-8
// text can be.
std::string ohneLeerzeichen(std::string s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out += char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}


std::string schrittZiel(int n) { return "/einrichtung?schritt=" + std::to_string(n); }

// Accepts a real calendar day written as YYYY-MM-DD and nothing else.
bool istDatum(const std::string& s) {
  int y = 0;
  unsigned m = 0, d = 0;
  char rest = 0;
  // A result of 3 means that the last %c found nothing after the day. The length check refuses
  // short forms such as 2024-1-5.
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &rest) != 3) return false;
  // The scan takes any numbers; ok() is what refuses 2024-02-30.
  return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}.ok();
}

// The keys are the names the template reads under "U". The values come from u as it stands, so
// entries that einrichtungSeite has put into u after a refused save show up here.
tmpl::Map firmaAlsSeite(const betriebe::Unternehmensdaten& u) {
  return tmpl::Map{{"Name", u.Name},         {"Kurzname", u.Kurzname},
                   {"Strasse", u.Strasse},   {"Hausnummer", u.Hausnummer},
                   {"PLZ", u.PLZ},           {"Ort", u.Ort},
                   {"Land", u.Land},         {"Telefon", u.Telefon},
                   {"Email", u.Email},       {"Website", u.Website},
                   {"Inhaber", u.Inhaber},   {"Registergericht", u.Registergericht},
                   {"Registernummer", u.Registernummer}, {"Steuernummer", u.Steuernummer},
                   {"UStIdNr", u.UStIdNr},   {"Bankname", u.Bankname},
                   {"Kontoinhaber", u.Kontoinhaber}, {"IBAN", u.IBAN},
                   {"BIC", u.BIC}};
}

// Writes through s.DB and not through a caller's transaction: settings stored before a later error
// in the same step stay stored, and a repeated step writes them again.
void setzen(Server& s, const std::string& key, const std::string& value, const std::string& kategorie) {
  settings::SetWithCategory(s.DB, key, value, kategorie);
}

}  // namespace

// The business the wizard works on: the one named by the setting, else the one ErsterBetriebNachID
// finds, else none. A read error is logged and also gives an empty result, so callers can't tell
// it from "no business yet".
std::optional<betriebe::Betrieb> einrichtungBetrieb(Server& s) {
  try {
    int64_t id = settings::GetInt(s.DB, "einrichtung_betrieb_id", 0);
    if (id > 0) {
      // Only a missing row leads on to the first business. Any other error goes to the outer
      // catch, so a failed read does not make the wizard switch to a different business.
      try {
        return s.Betriebe->Get(id);
      } catch (const db::NoRows&) {
        // the business of the setting is gone: the first one follows
      }
    }
    if (auto erster = betriebe::ErsterBetriebNachID(s.DB)) return s.Betriebe->Get(*erster);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Einrichtung: Betrieb lesen: ") + ex.what());
  }
  return std::nullopt;
}

int einrichtungSchrittAus(httpd::Request& r) {
  auto n = settings::parseInt(ersterWert(r, "schritt"));
  // The range is tested before the cast to int, so a huge number becomes step 1 instead of being
  // cut down to some other value. Missing or unreadable input gives step 1 as well.
  return n && *n >= 1 && *n <= 5 ? int(*n) : 1;
}

// Step 1. All checks come before the first setzen, so refused input changes no setting. The
// settings are written next, and last the business, if it is the wizard's own.
void einrichtungStammdaten(Server& s, httpd::Request& r) {
  if (formTrim(r, "org_name").empty()) throw Error("Bitte den Firmennamen angeben.");
  static const char* const felder[] = {"org_name",  "org_short_name", "org_street", "org_house_number",
                                       "org_zip_code", "org_city",    "org_phone",  "org_email",
                                       "org_website",  "org_managing_director"};
  // Tests the raw values: a line break at the end is refused here too, although trimming might
  // have removed it.
  for (const char* f : felder) {
    std::string v = ersterWert(r.form, f);
    if (v.find_first_of("\r\n") != std::string::npos)
      throw Error("Zeilenumbrüche sind in diesen Feldern nicht erlaubt.");
  }
  // Made upper case before the check, so "de" is accepted and stored as DE.
  std::string land = toUpper(formTrim(r, "org_country"));
  // The country goes into the business and from there into e-invoices: two
  // letters, as ISO 3166 writes it, or none (then Germany).
  if (!land.empty() && (land.size() != 2 || !std::isupper(static_cast<unsigned char>(land[0])) ||
                        !std::isupper(static_cast<unsigned char>(land[1]))))
    throw Invalid("Land: zwei Buchstaben nach ISO 3166 (z. B. DE)");
  // Street and number become one address line of the business.
  if (std::string m = schema::ZuLang("betriebe", "address_line1",
                                     trim(formTrim(r, "org_street") + " " + formTrim(r, "org_house_number")));
      !m.empty())
    throw Invalid("Straße und Hausnummer: zusammen " + m);
  std::string mail = formTrim(r, "org_email");
  if (!mail.empty() && mail.find('@') == std::string::npos) throw Error("Die E-Mail-Adresse ist ungültig.");
  for (const char* f : felder) {
    try {
      setzen(s, f, formTrim(r, f), "organization");
    } catch (const std::exception& e) {
      throw Error(std::string("Speichern fehlgeschlagen: ") + e.what(), std::current_exception());
    }
  }
  // Filled in only after the checks, which let an empty country pass.
  if (land.empty()) land = "DE";
  setzen(s, "org_country", land, "organization");
  int64_t id = settings::GetInt(s.DB, "einrichtung_betrieb_id", 0);
  auto b = einrichtungBetrieb(s);
  // einrichtungBetrieb may have fallen back to another business, which step 1 must not overwrite.
  // If the setting says 7, business 7 is gone and the first one is 3, then b->ID is 3 and only the
  // settings are saved.
  if (!b || id <= 0 || b->ID != id) return;
  // Read back after the saves, so the business gets the trimmed values just stored and not the raw
  // form.
  auto u = betriebe::UnternehmensdatenLesen(s.DB);
  try {
    // An empty short name is replaced by the full name. Street and number are joined with a blank,
    // as in the length check above.
    betriebe::EinrichtungStammdatenSpeichern(
        s.DB, id,
        {trim(u.Kurzname).empty() ? u.Name : u.Kurzname, u.Name, u.Strasse + " " + u.Hausnummer, u.PLZ, u.Ort, land,
         u.Telefon, u.Email, u.Website, u.Inhaber});
  } catch (const std::exception& e) {
    throw Error(std::string("Betrieb konnte nicht angepasst werden: ") + e.what(), std::current_exception());
  }
}

namespace {

// Builds the account from the saved company data and the balance fields of the form. It runs
// before the business is created or changed, so a refused date leaves both business and account as
// they were.
finance::BankAccountInput bankkontoEingabe(httpd::Request& r, const betriebe::Unternehmensdaten& u) {
  std::string saldo = formTrim(r, "opening_balance");
  const double betrag = schema::FormBetrag(saldo, "bank_accounts", "opening_balance", "Anfangssaldo");
  std::string stichtag = formTrim(r, "opening_balance_date");
  if (!stichtag.empty() && !istDatum(stichtag))
    throw Error("Der Stichtag des Anfangssaldos ist kein gültiges Datum.");
  finance::BankAccountInput in;
  // The fallbacks give the account a name and a holder even when step 2 left those fields empty:
  // "Geschäftskonto" and the company name.
  in.Name = u.Bankname.empty() ? "Geschäftskonto" : u.Bankname;
  in.IBAN = u.IBAN;
  in.BIC = u.BIC;
  in.BankName = u.Bankname;
  in.AccountHolder = u.Kontoinhaber.empty() ? u.Name : u.Kontoinhaber;
  in.IsDefault = true;
  in.OpeningBalance = betrag;
  in.OpeningBalanceDate = stichtag;
  return in;
}

// The bank account of the business, inside the caller's transaction: the
// main account is updated, or a new one is created and linked; its opening
// balance is booked as the opening entry in the same transaction (once: a
// repeated step finds the entry).
void einrichtungBankkonto(const db::DB& dbh, db::Tx& tx, int64_t betriebID, finance::BankAccountInput in,
                          bool saldoGesendet, int64_t userID) {
  // The result decides between updating and creating; 0 or less means that the business has no
  // main account yet.
  const int64_t haupt = betriebe::HauptbankkontoDesBetriebs(tx, betriebID);
  finance::BankAccountRepository konten(dbh);
  if (haupt > 0) {
    // The account keeps its short code and ledger account, and its opening
    // balance when the step (which shows those fields only for a new
    // account) did not send one: a repeated step must not wipe it.
    if (auto alt = finance::BankkontoStammLesen(tx, haupt)) {
      in.ShortCode = alt->ShortCode;
      in.ChartAccountID = alt->ChartAccountID.value_or(0);
      if (!saldoGesendet) {
        in.OpeningBalance = alt->OpeningBalance;
        in.OpeningBalanceDate = alt->OpeningBalanceDate;
      }
      konten.UpdateTx(tx, haupt, in);
      konten.BookOpeningBalanceTx(tx, haupt, betriebID, userID, true);
      return;
    }
  }
  // Also reached when the business names a main account whose row is not found: a new account is
  // created and the link then points to that one.
  int64_t neu = konten.CreateTx(tx, in);
  // Read back within the same transaction, because the ledger account for the link was not part of
  // the input. The exception keeps the caller from reaching its commit.
  const auto angelegt = finance::BankkontoStammLesen(tx, neu);
  if (!angelegt) throw db::NoRows();
  betriebe::HauptbankkontoSetzen(tx, betriebID, neu, angelegt->ChartAccountID);
  konten.BookOpeningBalanceTx(tx, neu, betriebID, userID, true);
}

}  // namespace

// Step 2, in an order that matters: check the fields, import the chart of accounts, store the
// settings, read them back, update or create the business, then its bank account. Accounts and the
// EÜR mapping follow last and only log their errors, because by then the business is stored.
void einrichtungSteuerBank(Server& s, httpd::Request& r) {
  std::string iban = ohneLeerzeichen(formTrim(r, "org_bank_iban"));
  if (!iban.empty() && !betriebe::IsValidIBAN(iban)) throw Error("Die IBAN ist ungültig (Prüfziffer stimmt nicht).");
  std::string ustid = ohneLeerzeichen(formTrim(r, "org_vat_id"));
  // Only numbers starting with DE are checked; a foreign VAT number is stored as entered, without
  // blanks and in capitals.
  if (startsWith(ustid, "DE") && !betriebe::IsValidGermanVatID(ustid))
    throw Error("Die USt-IdNr. ist ungültig (Aufbau DE + 9 Ziffern, Prüfziffer).");
  std::string steuernummer = formTrim(r, "org_tax_id");
  if (steuernummer.empty() && ustid.empty())
    throw Error("Bitte die Steuernummer oder die USt-IdNr. angeben – eine davon ist Pflichtangabe auf jeder "
                "Rechnung (§ 14 Abs. 4 Nr. 2 UStG).");
  bool klein = ersterWert(r.form, "tax_scheme") == "small_business";
  std::string praefix[3];
  const std::pair<const char*, const char*> praefixFelder[3] = {
      {"invoice_prefix", "R"}, {"offer_prefix", "A"}, {"customer_prefix", "K"}};
  // An empty prefix becomes R, A or K. The length is counted in characters and not bytes, so an
  // umlaut counts once.
  for (int i = 0; i < 3; ++i) {
    std::string v = formTrim(r, praefixFelder[i].first);
    if (v.empty()) v = praefixFelder[i].second;
    if (runeCount(v) > 10 || v.find_first_of(" /\\\r\n") != std::string::npos)
      throw Error("Präfix \"" + v + "\": höchstens 10 Zeichen, ohne Leer- und Schrägstriche.");
    praefix[i] = v;
  }
  auto stellen = settings::parseInt(formTrim(r, "invoice_digits"));
  // Unlike a bad prefix, a number of digits outside 3 to 8 is not refused: "2", "9" and "abc" all
  // become 5.
  int64_t ziffern = stellen && *stellen >= 3 && *stellen <= 8 ? *stellen : 5;

  // Imported only into an empty chart of accounts. Once accounts exist, the step neither needs nor
  // reads the chosen frame.
  if (betriebe::AnzahlKontenImKontenplan(s.DB) == 0) {
    std::string rahmen = ersterWert(r.form, "chart_frame");
    if (rahmen != "skr03" && rahmen != "skr04") throw Error("Bitte einen Kontenrahmen wählen (SKR03 oder SKR04).");
    try {
      finance::ImportChartOfAccounts(s.DB, s.DB.dialect(), rahmen);
    } catch (const std::exception& e) {
      throw Error(std::string("Kontenrahmen konnte nicht eingespielt werden: ") + e.what(), std::current_exception());
    }
    // Stored after the import has succeeded, so a failed import does not leave the name of a chart
    // that is not there. ProvisionAccounts below reads this setting.
    setzen(s, "chart_frame", rahmen, "finance");
  }
  setzen(s, "org_tax_id", steuernummer, "organization");
  setzen(s, "org_vat_id", ustid, "organization");
  for (const char* f : {"org_register_court", "org_register_number", "org_bank_name", "org_bank_account_holder"})
    setzen(s, f, formTrim(r, f), "organization");
  setzen(s, "org_bank_iban", iban, "organization");
  setzen(s, "org_bank_bic", toUpper(formTrim(r, "org_bank_bic")), "organization");
  setzen(s, "small_business_scheme", klein ? "1" : "0", "finance");
  // the type of the installation's new businesses and of the wizard's own
  const std::string art = ersterWert(r.form, "vat_taxation_type");
  // With any other value, or none, the stored setting stays as it is.
  if (art == "ist" || art == "soll") setzen(s, "vat_taxation_type", art, "finance");
  // Has to follow the saves above: the business and the bank account both take their data from
  // this reading.
  auto u = betriebe::UnternehmensdatenLesen(s.DB);
  // Without an IBAN no account is created or updated, even if the box is ticked.
  bool bank = !iban.empty() && postFormTruthy(r, "bankkonto_anlegen");
  std::optional<finance::BankAccountInput> bankIn;
  if (bank) bankIn = bankkontoEingabe(r, u);

  // Here the first business is updated too if einrichtungBetrieb fell back to it; step 1 is
  // stricter and compares the ID with the setting.
  auto b = einrichtungBetrieb(s);
  int64_t id = 0;
  if (b) {
    id = b->ID;
    try {
      betriebe::EinrichtungSteuerdatenSpeichern(
          s.DB, id,
          {u.Steuernummer, u.UStIdNr, u.Bankname, trim(u.Kontoinhaber).empty() ? u.Name : u.Kontoinhaber, u.IBAN,
           u.BIC, klein ? "small_business" : "standard", praefix[0], praefix[1], praefix[2], ziffern, art});
    } catch (const std::exception& e) {
      throw Error(std::string("Betrieb konnte nicht angepasst werden: ") + e.what(), std::current_exception());
    }
  } else {
    // Once created, the business is the wizard's (by its setting, else as
    // the only one), so a retry after a later failure updates it.
    auto v = betriebWerteAusUnternehmen(betriebStartwerte(), u);
    // v starts from the defaults for a new business with the company data laid over them; the
    // choices of this step replace what is set from here on.
    v.TaxScheme = klein ? "small_business" : "standard";
    v.InvoicePrefix = praefix[0];
    v.OfferPrefix = praefix[1];
    v.CustomerPrefix = praefix[2];
    v.InvoiceDigits = ziffern;
    if (art == "ist" || art == "soll") v.TaxationType = art;
    id = s.Betriebe->Create(toBetriebInput(v));
    // From now on the ID matches the setting, so a repeated step 1 also updates this business.
    setzen(s, "einrichtung_betrieb_id", std::to_string(id), "system");
  }
  // The bank account and its link to the business in one transaction: a
  // retry finds both or neither, never an unlinked second account.
  if (bankIn) {
    db::Tx tx = s.DB.begin();
    const auth::User* nutzer = userFromContext(r);
    // The count tells whether the balance field was sent at all, even if empty. Only when it was
    // missing does an existing account keep its opening balance. Without a user in the request the
    // entry is booked with user ID 0.
    einrichtungBankkonto(s.DB, tx, id, *bankIn, r.form.count("opening_balance") > 0, nutzer ? nutzer->ID : 0);
    tx.commit();
  }

  // An error here does not fail the step. The mapping below has its own try block, so it is still
  // attempted.
  try {
    s.Betriebe->ProvisionAccounts(id, settings::Get(s.DB, "chart_frame", ""),
                                  settings::VatRateRepository(s.DB).RatePercentList(settings::heute()));
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Einrichtung: Kontenprovisionierung für Betrieb " + std::to_string(id) + ": " + e.what());
  }
  try {
    s.EuerMapping->ApplyDefault(id);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Einrichtung: EÜR-Zuordnung vorbelegen: ") + ex.what());
  }
}

// Step 3. Refusals are thrown; the returned text is a warning about footers that are too long but
// already stored, and is empty if there is none.
std::string einrichtungBriefvorlage(Server& s, httpd::Request& r) {
  auto b = einrichtungBetrieb(s);
  if (!b) throw Error("Bitte zuerst Schritt 2 abschließen – dort wird der Betrieb angelegt.");
  // Read before anything is stored: what is no number is refused, not taken as 0.
  const std::string tageText = formTrim(r, "default_due_days");
  const auto tageWert = settings::parseInt(tageText);
  if (!tageText.empty() && !tageWert)
    throw Invalid("„Zahlungsziel (Tage)“: «" + tageText + "» ist keine gültige Zahl.");
  // An empty field means 0 days; only text that is no number was refused above.
  int64_t tage = tageWert.value_or(0);
  if (tage < 0 || tage > 365) throw Error("Das Zahlungsziel muss zwischen 0 und 365 Tagen liegen.");
  double breite = betriebMillimeter(formTrim(r, "pdf_logo_width_mm"), "pdf_logo_width_mm");
  // A width outside the range is set to 40 and not to the nearer limit: 5 and 95 both give 40.
  if (breite < 10 || breite > 80) breite = 40;
  std::string bedingungen = formTrim(r, "terms_of_payment");
  // With 14 days and no text of one's own this gives "Zahlbar innerhalb von 14 Tagen netto."
  if (bedingungen.empty()) bedingungen = "Zahlbar innerhalb von " + std::to_string(tage) + " Tagen netto.";

  // The step edits only the three footer columns and the sender block. Everything else is copied
  // from the business, since t would otherwise hand on empty texts and default sizes. A field
  // added to PdfLayoutTextInput has to be copied here as well.
  betriebe::PdfLayoutTextInput t;
  t.HeaderText = b->PdfHeaderText.value_or("");
  t.HeaderLeft = b->PdfHeaderLeft.value_or("");
  t.HeaderRight = b->PdfHeaderRight.value_or("");
  t.HeaderTextSize = b->PdfHeaderTextSize;
  t.HeaderLeftSize = b->PdfHeaderLeftSize;
  t.HeaderRightSize = b->PdfHeaderRightSize;
  t.FooterSize = b->PdfFooterSize;
  t.ShowRecipientAddress = b->PdfShowRecipientAddress;
  t.InvoiceText = b->PdfInvoiceText.value_or("");
  t.OfferText = b->PdfOfferText.value_or("");
  t.DeliveryNoteText = b->PdfDeliveryNoteText.value_or("");
  t.ClosingOffer = b->PdfClosingOffer.value_or("");
  t.ClosingDeliveryNote = b->PdfClosingDeliveryNote.value_or("");
  t.ClosingCreditNote = b->PdfClosingCreditNote.value_or("");
  t.SelfBillingText = b->PdfSelfBillingText.value_or("");
  t.FooterLeft = ersterWert(r.form, "pdf_footer_left");
  t.FooterCenter = ersterWert(r.form, "pdf_footer_center");
  t.FooterRight = ersterWert(r.form, "pdf_footer_right");
  t.SenderBlock = ersterWert(r.form, "pdf_sender_block");
  s.Betriebe->UpdatePdfLayoutTexts(b->ID, t);
  // Remembers that the footer was saved once, so that the page no longer proposes one when the
  // user has emptied all three columns.
  setzen(s, "einrichtung_fusszeile_gespeichert", "1", "system");
  auto warnungen = betriebe::FusszeilenZuLang(t.FooterLeft, t.FooterCenter, t.FooterRight);
  betriebe::ZahlungsbedingungenSpeichern(s.DB, b->ID, bedingungen, tage);
  // A new file is stored with the chosen width and height 0. Without one, the existing logo gets
  // the new width and keeps its height. An upload field left empty has size 0 and counts as no
  // file.
  if (const auto* f = r.formFile("logo"); f && f->size > 0)
    storeBetriebLogoUpload(s, b->ID, *f, breite, 0);
  else if (b->LogoPath && !b->LogoPath->empty())
    s.Betriebe->UpdateLogo(b->ID, *b->LogoPath, breite, b->LogoHeightMM);
  if (warnungen.empty()) return "";
  std::string text = "Gespeichert.";
  for (const auto& w : warnungen) text += " " + w;
  return text + " Bitte kürzen.";
}

namespace {

// The page of a step; after a refused save the fields show what was
// entered (eingabe) with the reason, so that nothing has to be typed again.
void einrichtungSeite(Server& s, httpd::Request& r, httpd::Response& w, int schritt, const httpd::Values* eingabe,
                      const std::string& fehler) {
  auto u = betriebe::UnternehmensdatenLesen(s.DB);
  auto b = einrichtungBetrieb(s);
  // Dereferences eingabe, which is null when the page is simply opened: call it only where eingabe
  // has been tested.
  const auto feld = [&](const char* name) { return ersterWert(*eingabe, name); };
  // Changes only the copy in memory; the refused values reach the page but not the settings.
  if (eingabe && schritt == 2) {
    u.Steuernummer = feld("org_tax_id");
    u.UStIdNr = feld("org_vat_id");
    u.Registergericht = feld("org_register_court");
    u.Registernummer = feld("org_register_number");
    u.Bankname = feld("org_bank_name");
    u.Kontoinhaber = feld("org_bank_account_holder");
    u.IBAN = feld("org_bank_iban");
    u.BIC = feld("org_bank_bic");
  }
  // The branch for step 3 below dereferences b, so a missing business has to leave the function
  // here.
  if (schritt == 3 && !b) {
    flash::Set(w, r, "warning", "Bitte zuerst Schritt 2 abschließen – dort wird der Betrieb angelegt.");
    return httpd::redirect(w, r, schrittZiel(2), 303);
  }
  PageData data;
  data["Schritt"] = int64_t(schritt);
  tmpl::List titel;
  for (int i = 0; i < 5; ++i)
    titel.push_back(tmpl::Map{{"Nr", int64_t(i + 1)}, {"Titel", std::string(kSchritte[i])}});
  data["Schritte"] = titel;
  data["U"] = firmaAlsSeite(u);
  data["Bt"] = b ? tmpl::toValue(*b) : tmpl::Value();
  data["Fertig"] = settings::Get(s.DB, "einrichtung_status", "") == "abgeschlossen";
  data["Zurueck"] = schrittZiel(schritt);
  bool mitKonten = betriebe::AnzahlKontenImKontenplan(s.DB) > 0;
  if (schritt == 2) {
    data["OhneKontenrahmen"] = !mitKonten;
    data["Kontenrahmen"] = toUpper(settings::Get(s.DB, "chart_frame", ""));
    // The business decides once it exists; until then the setting does. The same holds for the
    // taxation type below.
    data["Kleinunternehmer"] =
        b ? b->TaxScheme == "small_business" : settings::Get(s.DB, "small_business_scheme", "0") == "1";
    data["Versteuerung"] = b ? finance::VersteuerungAm(s.DB, b->ID, settings::heute())
                             : settings::Get(s.DB, "vat_taxation_type", "soll");
    auto n = betriebStartwerte();
    tmpl::Map nummern{{"InvoicePrefix", b ? b->InvoicePrefix : n.InvoicePrefix},
                      {"OfferPrefix", b ? b->OfferPrefix : n.OfferPrefix},
                      {"CustomerPrefix", b ? b->CustomerPrefix : n.CustomerPrefix},
                      {"InvoiceDigits", b ? b->InvoiceDigits : n.InvoiceDigits}};
    std::string jahr = settings::heute().substr(0, 4);
    data["Jahr"] = jahr;
    data["HatBankkonto"] = b && b->MainDBBankAccountID.value_or(0) > 0;
    // The first of January of the current year: from 2025-06-30 the first four characters give
    // 2025-01-01.
    data["Stichtag"] = jahr + "-01-01";
    // SKR03 is what most trade and craft businesses keep their books on:
    // proposed, and the page says when the other one is the choice.
    data["ChartWahl"] = std::string("skr03");
    data["BankkontoAnlegen"] = true;
    data["Anfangssaldo"] = std::string();
    // Replaces the proposals by what was sent. This matters for the tick box, which is proposed as
    // ticked: if the user cleared it, it has to stay cleared. An empty date keeps the first of
    // January.
    if (eingabe) {
      nummern["InvoicePrefix"] = feld("invoice_prefix");
      nummern["OfferPrefix"] = feld("offer_prefix");
      nummern["CustomerPrefix"] = feld("customer_prefix");
      nummern["InvoiceDigits"] = settings::parseInt(trim(feld("invoice_digits"))).value_or(n.InvoiceDigits);
      data["ChartWahl"] = feld("chart_frame");
      data["Kleinunternehmer"] = feld("tax_scheme") == "small_business";
      data["Versteuerung"] = feld("vat_taxation_type") == "ist" ? "ist" : "soll";
      data["BankkontoAnlegen"] = postFormTruthy(r, "bankkonto_anlegen");
      data["Anfangssaldo"] = feld("opening_balance");
      if (!feld("opening_balance_date").empty()) data["Stichtag"] = feld("opening_balance_date");
    }
    data["Nummern"] = std::move(nummern);
  } else if (schritt == 3) {
    auto vorschlag = betriebe::FusszeilenVorschlag(&*b, u);
    data["FussVorschlag"] = tmpl::List{vorschlag[0], vorschlag[1], vorschlag[2]};
    std::array<std::string, 3> fuss{b->PdfFooterLeft.value_or(""), b->PdfFooterCenter.value_or(""),
                                    b->PdfFooterRight.value_or("")};
    // The proposal is filled in only if all three columns are blank and the step was never saved.
    // A footer emptied on purpose therefore stays empty.
    if (trim(fuss[0] + fuss[1] + fuss[2]).empty() && settings::Get(s.DB, "einrichtung_fusszeile_gespeichert", "").empty())
      fuss = vorschlag;
    data["Fuss"] = tmpl::List{fuss[0], fuss[1], fuss[2]};
    data["AutoAbsender"] = betriebe::AbsenderzeileAuto(&*b);
  } else if (schritt == 4) {
    mail::Config c = mail::LoadConfig(s.DB);
    // Only whether a password is stored reaches the page, never the password.
    c.Password.clear();
    // Sender address and name are proposed from the company data for display; nothing is stored
    // here.
    if (trim(c.FromEmail).empty()) c.FromEmail = u.Email;
    if (trim(c.FromName).empty()) c.FromName = u.Name;
    // Has to come before the next line, which moves c away.
    data["SmtpProbleme"] = tmpl::toValue(c.Pruefen());
    data["Smtp"] = tmpl::toValue(std::move(c));
    tmpl::List konten;
    // If the accounts can't be read, the list stays empty or short and the page is still shown.
    try {
      for (const auto& a : finance::ListPop3Accounts(s.DB, 0))
        konten.push_back(tmpl::Map{{"ID", a.ID}, {"Name", a.Name}, {"Host", a.Host}, {"Username", a.Username},
                                   {"IsActive", a.IsActive}});
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("POP3-Konten für die Einrichtung: ") + e.what());
    }
    data["Pop3Accounts"] = konten;
    data["SchedulerAktiv"] = settings::Get(s.DB, "scheduler_enabled", "0") == "1";
    data["Pop3BetriebID"] = b ? b->ID : int64_t(0);
  } else if (schritt == 5) {
    mail::Config c = mail::LoadConfig(s.DB);
    // Counts as active only when mail is switched on and the check finds no problem.
    data["MailAktiv"] = c.Enabled && c.Pruefen().empty();
    data["Pop3Anzahl"] = betriebe::AnzahlPop3Konten(s.DB);
    data["Bankkonten"] = betriebe::AnzahlAktiverBankkonten(s.DB);
    if (mitKonten)
      data["Kontenrahmen"] = toUpper(betriebe::ErkenneKontenrahmen(s.DB, settings::Get(s.DB, "chart_frame", "")));
    if (b) data["Pflichtangaben"] = betriebe::PflichtangabenImPDF(&*b);
  }
  if (!fehler.empty()) {
    data["Fehler"] = fehler;
    data["HTTPStatus"] = int64_t(422);
  }
  render(s, w, r, "einrichtung", std::move(data));
}

}  // namespace

void handleEinrichtung(Server& s, httpd::Request& r, httpd::Response& w) {
  einrichtungSeite(s, r, w, einrichtungSchrittAus(r), nullptr, "");
}

// Runs the saver of the sent step and then redirects, so that reloading the next page does not
// send the form again. Savers report a refusal by throwing, which the catch below turns into a
// message.
void handleEinrichtungSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, 20971520)) return;
  // Unreadable input becomes 0, which no case matches, so the default branch leads back to step 1.
  auto schritt = settings::parseInt(trim(ersterWert(r.form, "schritt"))).value_or(0);
  std::string warnung;
  try {
    // Runs before any saver, so a field that is too long stops the step with nothing stored.
    if (auto m = laengenFehler(r.form, "einrichtung"); !m.empty()) throw Invalid(m);
    switch (schritt) {
      case 1: einrichtungStammdaten(s, r); break;
      case 2: einrichtungSteuerBank(s, r); break;
      case 3: warnung = einrichtungBriefvorlage(s, r); break;
      // Nothing is saved for this step here; it only moves the wizard on.
      case 4: break;
      case 5:
        setzen(s, "einrichtung_status", "abgeschlossen", "system");
        protokollieren(s, r, "update", "settings", "einrichtung_abgeschlossen");
        flash::Set(w, r, "success",
                   "Einrichtung abgeschlossen. Der Assistent ist aus dem Menü verschwunden – alle Angaben lassen "
                   "sich unter System → Einstellungen und in den Betriebs-Einstellungen ändern.");
        return httpd::redirect(w, r, "/dashboard", 303);
      default: return httpd::redirect(w, r, schrittZiel(1), 303);
    }
  } catch (const std::exception& e) {
    // current_exception is valid only inside this handler. Raw errors get the general error
    // answer, the others show their own text to the user.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    // a refused step 2 shows again what was entered
    if (schritt == 2) return einrichtungSeite(s, r, w, 2, &r.form, anzeigeText(e));
    flash::Set(w, r, "error", anzeigeText(e));
    // The number may be out of range here, as the length check comes before the switch;
    // einrichtungSchrittAus then shows step 1.
    return httpd::redirect(w, r, schrittZiel(int(schritt)), 303);
  }
  // Set only while the status is empty, so saving a step again after finishing does not reopen the
  // setup.
  if (settings::Get(s.DB, "einrichtung_status", "").empty()) setzen(s, "einrichtung_status", "laufend", "system");
  protokollieren(s, r, "update", "settings", "einrichtung_schritt_" + std::to_string(schritt));
  // Too long footer columns are stored; the step stays open with the hint.
  if (!warnung.empty()) {
    flash::Set(w, r, "warning", warnung);
    return httpd::redirect(w, r, schrittZiel(int(schritt)), 303);
  }
  if (ersterWert(r.form, "aktion") == "speichern") {
    flash::Set(w, r, "success", "Gespeichert.");
    return httpd::redirect(w, r, schrittZiel(int(schritt)), 303);
  }
  // Only steps 1 to 4 get this far, as step 5 and unknown numbers have already returned, so the
  // target is at most step 5.
  httpd::redirect(w, r, schrittZiel(int(schritt) + 1), 303);
}

void handleEinrichtungProbeseite(Server& s, httpd::Request& r, httpd::Response& w) {
  auto b = einrichtungBetrieb(s);
  if (!b) return httpd::httpError(w, "Noch kein Betrieb angelegt.", 404);
  std::string pdf;
  // The PDF is complete before any header is written, so an error can still be answered with an
  // error page.
  try {
    pdf = betriebe::Probeseite(&*b, s.UploadsDir);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Probeseite erzeugen");
  }
  // signed as the documents are, but a look at the sample records nothing
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf, false);
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", httpd::dispositionKopf("inline", "Probeseite.pdf"));
  // Keeps the browser from storing the sample, so that it shows the current layout each time it is
  // opened.
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(pdf);
}

}  // namespace kh::web
