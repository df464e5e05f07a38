/*
 * Builds the placeholder maps that fill document and dunning mails, and shapes the text around
 * them. mailWerteAllgemein lays down the shared values; belegMailWerte and mahnungMailWerte start
 * from that map and add their own keys. belegMailTexte then picks the template, or a fixed English
 * wording, and hands the map to the mailtexte filler. Lookups for a contact, a salutation or the
 * open ledger amount are wrapped in a catch that logs the failure and keeps a fallback, so the
 * mail can still be written.
 */
#include "web/belege/mailtexte_werte.h"

#include <cmath>
#include <optional>

#include "auth/service.h"
#include "betriebe/stamm/basiszins.h"
#include "betriebe/ausgabe/beleg_pdf.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/mahnwesen/dunning.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "common/strings.h"
#include "finance/ausgang_offen.h"
#include "fmtde/fmtde.h"
#include "web/belege/versandformat.h"
#include "web/server.h"
#include "web/verwaltung/verfahrensdoku.h"
#include "common/log.h"

namespace kh::web {

namespace {

std::string mailwerteOpt(const std::optional<std::string>& v) { return v.value_or(""); }

// Falls back in steps: a range, a single day, the delivery date, and last the document date, which
// the caller passes in already formatted. An end date without a start date is passed over.
std::string mailwerteLeistungszeitraum(const betriebe::Document& d, const std::string& belegdatum) {
  const std::string von = d.ServiceDateFrom.value_or("");
  const std::string bis = d.ServiceDateTo.value_or("");
  // Only the first ten characters, the date part, are compared: 2026-03-01 to 2026-03-01 18:00:00
  // counts as one day and gives 01.03.2026 instead of a range.
  if (!von.empty() && !bis.empty() && von.substr(0, 10) != bis.substr(0, 10))
    return mailDatum(von) + " – " + mailDatum(bis);
  if (!von.empty()) return mailDatum(von);
  if (!d.DeliveryDate.value_or("").empty()) return mailDatum(*d.DeliveryDate);
  return belegdatum;
}

}  // namespace

std::string formatMoneyDE(double v) {
  double r = std::round(v * 100.0) / 100.0;
  // -0.001 rounds to negative zero, which compares equal to 0, so the assignment replaces it with
  // plain zero before the sign can reach the text.
  if (r == 0) r = 0;  // no "-0,00"
  return fmtde::Num(r, 2);
}

std::string waehrungsZeichen(std::string_view code) {
  const std::string c = toUpper(trim(code));
  return c.empty() || c == "EUR" ? "€" : c;
}

std::string betragDE(std::string_view waehrung, double v) { return formatMoneyDE(v) + " " + waehrungsZeichen(waehrung); }

std::string htmlEscapeDoc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Each input character is looked at once, so the "&" of an entity just written is not escaped
    // again. As quotes stay, the result suits text between tags, not attribute values.
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string belegVorlage(std::string_view art) {
  if (art == "offer") return "offer_email";
  if (art == "credit_note") return "credit_note_email";
  if (art == "self_billing") return "self_billing_email";
  if (art == "delivery_note") return "delivery_note_email";
  // Types without a branch of their own end here as well; "order_confirmation", for example, uses
  // the invoice template.
  return "invoice_email";
}

std::string mahnungVorlage(int64_t stufe) {
  // Levels outside 1 to 3 go to the nearest end: 0 gives the first reminder, 7 the third.
  if (stufe <= 1) return "payment_reminder_1";
  if (stufe == 2) return "payment_reminder_2";
  return "payment_reminder_3";
}

mailtexte::Werte mailWerteAllgemein(const betriebe::Betrieb* b, const auth::User* u, std::string_view anrede,
                                    std::string_view name) {
  mailtexte::Werte w;
  const std::string a = trim(anrede);
  // The trimmed copy only decides whether there is a salutation; one that is not blank goes into
  // the map as it was passed.
  w["anrede"] = a.empty() ? "Sehr geehrte Damen und Herren," : std::string(anrede);
  w["name"] = trim(name);
  w["datum"] = mailDatum(betriebe::heuteText());
  // Without a business these keys are absent from the map, whereas "bearbeiter" is set in either
  // case and is empty without a user.
  if (b) {
    w["betrieb"] = b->Name;
    w["betrieb_email"] = trim(mailwerteOpt(b->Email));
    w["betrieb_telefon"] = trim(mailwerteOpt(b->Phone));
    w["betrieb_website"] = trim(mailwerteOpt(b->Website));
    w["iban"] = trim(mailwerteOpt(b->BankIBAN));
  }
  w["bearbeiter"] = u ? trim(u->DisplayName) : "";
  return w;
}

mailtexte::Werte belegMailWerte(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                                const auth::User* u, const std::string& format) {
  std::string anrede = betriebe::BuildSalutation(d);
  std::string name = trim(d.CustomerName);
  // For a self-billing document the neutral salutation replaces the one built from the document,
  // and the contact's name replaces the customer's. If no contact is found or reading fails, the
  // customer name stays.
  if (d.DocumentType == "self_billing") {
    anrede = "Sehr geehrte Damen und Herren,";
    try {
      if (auto c = betriebe::ContactFor(betriebe::NeuesDocumentRepository(s.DB), d.ID)) name = c->DisplayName();
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Ansprechpartner der Abrechnungsgutschrift lesen: ") + ex.what());
    }
  }
  mailtexte::Werte w = mailWerteAllgemein(&b, u, anrede, name);
  const bool angebot = d.DocumentType == "offer";
  const std::string faellig = d.DueDate && !d.DueDate->empty() ? mailDatum(*d.DueDate) : "";
  w["belegart"] = betriebe::DocumentTitle(d);
  w["belegnummer"] = d.DocumentNumber;
  w["belegdatum"] = mailDatum(d.DocumentDate);
  w["betrag"] = betragDE(d.Currency, d.TotalGross);
  // What the invoice stands open for in the ledger (its payments, the
  // down payments set off and its credit notes): the figure its page shows.
  // A document that is no invoice yet (an offer, a draft) states its total.
  double offen = std::max(0.0, d.TotalGross - std::max(d.PaidAmount, d.PrepaidAmount));
  // The starting figure subtracts the larger of the paid and prepaid amounts, not their sum: 119
  // gross with 50 paid and 30 prepaid leaves 69. A locked invoice takes the ledger figure instead,
  // and if that lookup throws, the starting figure stands. Both are held at 0, so an overpaid
  // invoice never shows a negative amount.
  if (d.IsLocked && d.DocumentType == "invoice") {
    try {
      offen = std::max(0.0, finance::AusgangOffen(s.DB, d.ID));
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Offener Betrag von Beleg " + std::to_string(d.ID) + " für den Mailtext: " + ex.what());
    }
  }
  w["offener_betrag"] = betragDE(d.Currency, offen);
  // DueDate has two meanings: the end of validity for an offer, the payment date otherwise. Both
  // keys are set, and at most one of them has text.
  w["faellig_am"] = angebot ? "" : faellig;
  w["gueltig_bis"] = angebot ? faellig : "";
  std::string skonto;
  // The sentence brings its own leading blank and is empty without a running discount, so a
  // template can put the placeholder straight after a full stop without leaving a gap.
  if (auto info = d.SkontoInfo(betriebe::heuteText()); info.Applicable && info.Active) {
    skonto = " Bei Zahlung bis zum " + mailDatum(info.Deadline) + " gewähren wir " + fmtde::InputPctDE(info.Pct) +
             " % Skonto (Zahlbetrag " + betragDE(d.Currency, info.PayAmount) + ").";
  }
  w["skonto"] = skonto;
  // Reads "belegdatum" back from the map, so it must run after that key is set; earlier,
  // operator[] would insert an empty string and the last fallback would be blank.
  w["leistungszeitraum"] = mailwerteLeistungszeitraum(d, w["belegdatum"]);
  w["zahlungslink"] = d.Zahlungslink.empty() ? "" : "\n\nBequem online bezahlen: " + d.Zahlungslink;
  w["kundennummer"] = trim(d.CustomerNumber);
  std::string referenz = trim(mailwerteOpt(d.Reference));
  // A reference made of blanks only counts as missing and gives way to the order number.
  if (referenz.empty()) referenz = trim(mailwerteOpt(d.OrderNumber));
  w["referenz"] = referenz;
  // The outer trim removes the joining blank when the number or the name is missing: "" and
  // "Umbau" give "Umbau".
  w["projekt"] = trim(trim(mailwerteOpt(d.ProjectNumber)) + " " + trim(mailwerteOpt(d.ProjectName)));
  w["versandformat"] = format.empty() ? "" : versandformatBeschreibung(format);
  return w;
}

std::pair<std::string, std::string> belegMailTexte(Server& s, const betriebe::Document& d,
                                                   const betriebe::Betrieb& b, const auth::User* u,
                                                   const std::string& format) {
  if (d.Belegsprache != "en")
    return mailtexte::Fuellen(s.DB, belegVorlage(d.DocumentType), belegMailWerte(s, d, b, u, format));
  // An English document goes out with an English mail: the own templates
  // are German, so the wording is fixed here, the signature as configured.
  mailtexte::Werte w = belegMailWerte(s, d, b, u, format);
  const bool angebot = d.DocumentType == "offer";
  // The German forms of these keys are overwritten. Other values, such as "skonto" and
  // "offener_betrag", stay German in the map, and the wording below does not use them.
  w["belegart"] = betriebe::DocumentTitleEN(d);
  w["belegdatum"] = betriebe::BelegDatum(d.DocumentDate, true);
  w["betrag"] = betriebe::BelegBetrag(d.Currency, d.TotalGross, true);
  const std::string faellig = d.DueDate && !d.DueDate->empty() ? betriebe::BelegDatum(*d.DueDate, true) : "";
  std::string satz;
  // Each sentence starts with a blank because it is appended after the full stop of the opening
  // sentence; without a due date nothing is added.
  if (!faellig.empty())
    satz = angebot ? " This quotation is valid until " + faellig + "." : " Payment is due by " + faellig + ".";
  if (!angebot && d.DocumentType != "delivery_note" && !d.Zahlungslink.empty())
    satz += "\n\nPay online: " + d.Zahlungslink;
  // The placeholders stay in the text for FuellenText to replace from w; only the due date
  // sentence and the payment link are joined in already formatted.
  std::string text = "Dear Sir or Madam,\n\nplease find attached our {{belegart}} {{belegnummer}} of {{belegdatum}}";
  if (d.DocumentType != "delivery_note") text += " for {{betrag}}";
  text += "." + satz + "\n\nKind regards\n{{bearbeiter}}\n{{betrieb}}";
  return mailtexte::FuellenText(s.DB, "{{belegart}} {{belegnummer}}", text, w, "");
}

mailtexte::Werte mahnungMailWerte(Server& s, const betriebe::Dunning& m, const betriebe::Betrieb& b,
                                  const auth::User* u) {
  std::string anrede = "Sehr geehrte Damen und Herren,";
  try {
    // The neutral salutation is replaced only if the dunned document can be read; an exception
    // leaves it as it is.
    anrede = betriebe::BuildSalutation(betriebe::NeuesDocumentRepository(s.DB).Get(m.DocumentID));
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Anrede der Mahnung lesen: ") + ex.what());
  }
  mailtexte::Werte w = mailWerteAllgemein(&b, u, anrede, m.CustomerDisplay);
  const double offen = m.Offen;
  // Uses the same level bands as mahnungVorlage, so the name of the level and the chosen template
  // agree; change both together.
  w["mahnstufe"] = m.Level <= 1 ? "Zahlungserinnerung" : m.Level == 2 ? "2. Mahnung" : "3. und letzte Mahnung";
  w["rechnungsnummer"] = m.DocumentNumber;
  w["rechnungsdatum"] = mailDatum(m.DocumentDate);
  w["rechnungsbetrag"] = betragDE(m.Currency, m.TotalGross);
  w["offener_betrag"] = betragDE(m.Currency, offen);
  w["mahngebuehr"] = betragDE(m.Currency, m.Fee);
  w["zinsen"] = betragDE(m.Currency, m.Interest);
  // Open amount, fee and interest are added before formatting: 100 open, 5 fee and 1.20 interest
  // give 106,20.
  w["gesamtforderung"] = betragDE(m.Currency, m.Fee + offen + m.Interest);
  // An empty new due date counts like a missing one and leaves the original due date as the
  // deadline.
  w["zahlungsfrist"] = mailDatum(m.NewDueDate && !m.NewDueDate->empty() ? *m.NewDueDate : m.DueDate);
  return w;
}

std::string textAlsHTML(std::string_view text) {
  std::string body;
  // Escaping has to come before the line breaks are turned into tags, otherwise the "<br>" itself
  // would be escaped.
  for (char c : htmlEscapeDoc(text)) {
    if (c == '\n') body += "<br>";
    else body += c;
  }
  return "<html><body><p>" + body + "</p></body></html>";
}

std::string mitAnlagenliste(std::string_view text, const std::vector<std::string>& zeilen) {
  if (zeilen.empty()) return std::string(text);
  std::string block = "Anlagen:\n";
  for (size_t i = 0; i < zeilen.size(); ++i) block += (i ? "\n" : "") + zeilen[i];
  std::string t;
  t.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the carriage return of each CRLF pair, so that the separator search below also finds
    // "\r\n-- \r\n". A lone carriage return is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    t += text[i];
  }
  // Trailing line breaks are removed before "\n\n" is added, so exactly one empty line stands
  // above the block however many the text ended with.
  auto ohneUmbrueche = [](std::string v) {
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  };
  const auto pos = t.find("\n-- \n");
  if (pos == std::string::npos) return ohneUmbrueche(t) + "\n\n" + block;
  // The part from pos on begins with the separator's own line break, which ends the last
  // attachment line; that is why the block carries none itself.
  return ohneUmbrueche(t.substr(0, pos)) + "\n\n" + block + t.substr(pos);
}

void versandmailVorgabeSetzen() {
  for (auto& v : mailtexte::VersandVorgaben()) {
    // The entry is changed in place through the reference. If no entry has this key nothing
    // happens, and a second call writes the same texts again.
    if (v.Key != "shipping_notify") continue;
    v.Betreff = "Ihre Sendung ist unterwegs – {{sendungsnummer}}";
    v.Text =
        "{{anrede}}\n\nIhre Sendung zu {{beleg}} ist heute auf den Weg gebracht worden.\n\n"
        "Sendungsnummer: {{sendungsnummer}}\nPaketdienst:    {{paketdienst}}\n"
        "Sendungsverfolgung: {{tracking_link}}\n\nDie Lieferung geht an:\n{{lieferadresse}}\n\n"
        "Bitte beachten Sie, dass die Sendungsverfolgung erst einige Stunden nach der\n"
        "Übergabe an den Paketdienst Auskunft gibt.\n\nMit freundlichen Grüßen\n{{betrieb}}";
  }
}

}  // namespace kh::web
