// The built-in catalogue: ten templates with their default texts, the 38
// placeholders and the alias names of older texts.
#include <algorithm>

#include "mailtexte/mailtexte.h"

namespace kh::mailtexte {
namespace {

// Closing shared by the default texts, appended with + as the last part. It brings its own blank
// line, so the text before it must end without a newline. {{bearbeiter}} and {{betrieb}} are both
// in the group "allgemein", which PlatzhalterFuer offers for every template, so the closing fits
// any group.
const std::string kGruss = "\n\nMit freundlichen Grüßen\n{{bearbeiter}}\n{{betrieb}}";

// Builds the list in the order of the blocks below, and Vorlagen() hands it out in that order. It
// reads kGruss, a namespace-level string, so it must not run before this file's own constants are
// initialised; the function-local static in VersandVorgaben() delays it to the first call.
std::vector<Vorlage> bauen() {
  std::vector<Vorlage> v;
  // Appends a template with its four fixed fields and returns a reference to it inside v, so the
  // block can fill in the rest. The next push_back may move the elements and leave that reference
  // dangling, which is why each block keeps its x in a scope of its own and never uses it after
  // another neu().
  auto neu = [&](std::string key, std::string titel, std::string bereich, std::string gruppe) -> Vorlage& {
    Vorlage x;
    x.Key = std::move(key);
    x.Titel = std::move(titel);
    x.Bereich = std::move(bereich);
    // The single group becomes a list of one. PlatzhalterFuer compares it with
    // Platzhalter::Gruppe, so it must be spelled exactly like a group there; a misspelt one raises
    // no error and leaves just the general placeholders and those in Zusatz.
    x.Gruppen = {std::move(gruppe)};
    v.push_back(std::move(x));
    return v.back();
  };
  {
    auto& x = neu("invoice_email", "Rechnung", "Belege", "beleg");
    x.Hinweis =
        "Auch für Anzahlungs- und Schlussrechnungen, beim Versand aus der Rechnung, aus der Übersicht und bei der "
        "Abo-Automatik.";
    x.Betreff = "{{belegart}} {{belegnummer}}";
    // No blank stands between the full stop, {{skonto}} and {{zahlungslink}} on purpose: by their
    // descriptions in kPlatzhalter, the first value starts with a blank and the second with two
    // line breaks, and both may be empty. An empty value thus leaves no stray blank or empty
    // paragraph; adding a separator here would double it.
    x.Text =
        "{{anrede}}\n\nanbei erhalten Sie unsere {{belegart}} {{belegnummer}} vom {{belegdatum}} {{versandformat}}."
        "\n\nDer Betrag von {{betrag}} ist fällig am {{faellig_am}}.{{skonto}}{{zahlungslink}}\n\nFür Rückfragen "
        "stehen wir Ihnen gerne zur Verfügung." +
        kGruss;
  }
  {
    auto& x = neu("credit_note_email", "Korrektur- und Stornorechnung", "Belege", "beleg");
    x.Betreff = "{{belegart}} {{belegnummer}}";
    // Leaves out the due date, discount and payment link of the invoice text, since this document
    // changes an earlier invoice and does not ask for a payment of its own.
    x.Text =
        "{{anrede}}\n\nanbei erhalten Sie unsere {{belegart}} {{belegnummer}} vom {{belegdatum}} {{versandformat}}."
        "\n\nSie ändert die zugrunde liegende Rechnung; bitte berücksichtigen Sie den Betrag von {{betrag}} "
        "entsprechend." +
        kGruss;
  }
  {
    auto& x = neu("offer_email", "Angebot", "Belege", "beleg");
    x.Betreff = "Angebot {{belegnummer}}";
    // Uses {{gueltig_bis}} where the invoice has {{faellig_am}}; both belong to the group "beleg",
    // so the choice between them lies in the text alone and is not checked here.
    x.Text =
        "{{anrede}}\n\nvielen Dank für Ihre Anfrage. Anbei erhalten Sie unser Angebot {{belegnummer}} vom "
        "{{belegdatum}} über {{betrag}}.\n\nDas Angebot ist gültig bis {{gueltig_bis}}. Für Rückfragen stehen wir "
        "Ihnen gerne zur Verfügung." +
        kGruss;
  }
  {
    auto& x = neu("delivery_note_email", "Lieferschein", "Belege", "beleg");
    x.Betreff = "Lieferschein {{belegnummer}}";
    x.Text =
        "{{anrede}}\n\nanbei erhalten Sie unseren Lieferschein {{belegnummer}} vom {{belegdatum}}.\n\nFür "
        "Rückfragen stehen wir Ihnen gerne zur Verfügung." +
        kGruss;
  }
  {
    auto& x = neu("self_billing_email", "Abrechnungsgutschrift (§ 14 Abs. 2 UStG)", "Belege", "beleg");
    x.Hinweis = "Hier rechnen Sie selbst ab und zahlen aus – keine Zahlungsaufforderung.";
    x.Betreff = "Gutschrift {{belegnummer}}";
    x.Text =
        "{{anrede}}\n\nanbei erhalten Sie unsere Gutschrift {{belegnummer}} vom {{belegdatum}} über {{betrag}}."
        "\n\nSie tritt nach § 14 Abs. 2 UStG an die Stelle einer Rechnung – eine eigene Rechnung ist daher nicht "
        "erforderlich. Bitte prüfen Sie die Angaben und melden sich, falls etwas nicht zutrifft.\n\nDer Betrag wird "
        "auf das uns bekannte Konto überwiesen." +
        kGruss;
    // This template has default texts as well as the names of two settings; shipping_notify below
    // names settings too but gets no default subject or text here.
    x.SettingsBetreff = "self_billing_email_subject";
    x.SettingsText = "self_billing_email_body";
  }
  {
    // The three reminder levels use the group "mahnung", which has no {{belegnummer}} or
    // {{betrag}}. Their texts must say {{rechnungsnummer}} and {{gesamtforderung}} instead.
    auto& x = neu("payment_reminder_1", "Zahlungserinnerung (1. Mahnstufe)", "Mahnwesen", "mahnung");
    x.Betreff = "Zahlungserinnerung zu Rechnung {{rechnungsnummer}}";
    x.Text =
        "{{anrede}}\n\nsicher ist es Ihrer Aufmerksamkeit entgangen: Die Rechnung {{rechnungsnummer}} vom "
        "{{rechnungsdatum}} über {{rechnungsbetrag}} ist noch offen.\n\nSollten Sie inzwischen gezahlt haben, "
        "betrachten Sie diese Nachricht bitte als gegenstandslos. Andernfalls bitten wir um Ausgleich von "
        "{{gesamtforderung}} bis zum {{zahlungsfrist}}.\n\nDie Rechnung fügen wir zu Ihrer Information nochmals "
        "bei." +
        kGruss;
  }
  {
    auto& x = neu("payment_reminder_2", "Mahnung (2. Mahnstufe)", "Mahnwesen", "mahnung");
    // The level comes from the placeholder, so with the sample values the subject reads "2.
    // Mahnung zu Rechnung RE-2026-00042". The first level has its wording written out.
    x.Betreff = "{{mahnstufe}} zu Rechnung {{rechnungsnummer}}";
    x.Text =
        "{{anrede}}\n\ntrotz unserer Zahlungserinnerung konnten wir für die Rechnung {{rechnungsnummer}} vom "
        "{{rechnungsdatum}} noch keinen Zahlungseingang feststellen.\n\nBitte überweisen Sie den offenen Betrag "
        "von {{gesamtforderung}} (inkl. Mahngebühr und Zinsen) bis spätestens {{zahlungsfrist}}.\n\nRechnung und "
        "Mahnung fügen wir bei." +
        kGruss;
  }
  {
    auto& x = neu("payment_reminder_3", "Letzte Mahnung (3. Mahnstufe)", "Mahnwesen", "mahnung");
    x.Betreff = "{{mahnstufe}} zu Rechnung {{rechnungsnummer}}";
    x.Text =
        "{{anrede}}\n\ntrotz zweier Mahnungen ist die Rechnung {{rechnungsnummer}} vom {{rechnungsdatum}} weiterhin "
        "unbezahlt.\n\nWir fordern Sie letztmalig auf, den offenen Betrag von {{gesamtforderung}} (inkl. Mahngebühr "
        "und Zinsen) bis spätestens {{zahlungsfrist}} zu überweisen. Nach Ablauf der Frist behalten wir uns weitere "
        "Schritte ohne erneute Ankündigung vor.\n\nRechnung und Mahnung fügen wir bei." +
        kGruss;
  }
  {
    // Betreff and Text are not set in this block, so code that goes through all templates must
    // expect an entry without a default set here.
    auto& x = neu("shipping_notify", "Versandbenachrichtigung", "Versand & Weiterleitung", "versand");
    x.Hinweis = "Einschalten, Anhänge und Vorschau unter Versand → Einstellungen.";
    x.SettingsBetreff = "shipping_notify_subject";
    x.SettingsText = "shipping_notify_body";
    // Label and link describe the same page, and Hinweis above names it again; if the page moves,
    // all three need the change.
    x.Extern = "Versand → Einstellungen";
    x.ExternLink = "/betriebe/shipping?tab=settings";
  }
  {
    auto& x = neu("incoming_forward_email", "Eingangsrechnung weiterleiten", "Versand & Weiterleitung", "eingang");
    x.Hinweis = "Weiterleitung einer Eingangsrechnung aus der E-Rechnungs-Ansicht, z. B. an die Steuerkanzlei.";
    // Adds single placeholders from other groups: the first two belong to "mahnung", betrag to
    // "beleg". Listing the whole groups would also offer fields such as {{mahngebuehr}}. Together
    // with the 9 general ones and {{lieferant}} this template gets 13.
    x.Zusatz = {"rechnungsnummer", "rechnungsdatum", "betrag"};
    x.Betreff = "Eingangsrechnung {{rechnungsnummer}} von {{lieferant}}";
    x.Text =
        "Guten Tag,\n\nanbei erhalten Sie die Eingangsrechnung {{rechnungsnummer}} von {{lieferant}} vom "
        "{{rechnungsdatum}} über {{betrag}}." +
        kGruss;
  }
  return v;
}

// Fields in order: name, description, sample value, group. The order here is the order
// PlatzhalterFuer returns. The sample values fit together and should be changed together: 1.190,00
// € less 2 % gives 1.166,20 € in skonto, and 1.190,00 + 5,00 + 3,42 gives the 1.198,42 € of
// gesamtforderung.
const std::vector<Platzhalter> kPlatzhalter = {
    {"anrede", "Briefanrede, z. B. „Sehr geehrte Frau Muster,“ – ohne bekannte Person „Sehr geehrte Damen und Herren,“",
     "Sehr geehrte Frau Muster,", "allgemein"},
    {"name", "Name des Empfängers (Firma bzw. Vor- und Nachname)", "Muster Bau GmbH", "allgemein"},
    {"betrieb", "Name des eigenen Betriebs", "Schreinerei Holzwurm", "allgemein"},
    {"betrieb_email", "E-Mail-Adresse des Betriebs", "info@schreinerei-holzwurm.de", "allgemein"},
    {"betrieb_telefon", "Telefonnummer des Betriebs", "030 1234567", "allgemein"},
    {"betrieb_website", "Internetadresse des Betriebs", "www.schreinerei-holzwurm.de", "allgemein"},
    {"bearbeiter", "Angemeldeter Benutzer, der die E-Mail verschickt (bei automatischem Versand leer)",
     "Max Mustermann", "allgemein"},
    {"datum", "Heutiges Datum", "11.11.2026", "allgemein"},
    {"signatur", "E-Mail-Signatur aus „Signatur & Pflichtangaben“", "(Signatur)", "allgemein"},
    {"belegart",
     "Bezeichnung wie auf dem PDF: Rechnung, Anzahlungsrechnung, Korrekturrechnung, Stornorechnung, Angebot, "
     "Lieferschein, Gutschrift",
     "Rechnung", "beleg"},
    {"belegnummer", "Belegnummer", "RE-2026-00042", "beleg"},
    {"belegdatum", "Belegdatum", "10.11.2026", "beleg"},
    {"betrag", "Gesamtbetrag brutto mit Währung", "1.190,00 €", "beleg"},
    {"offener_betrag", "Noch offener Betrag mit Währung", "1.190,00 €", "beleg"},
    {"faellig_am", "Fälligkeitsdatum (Rechnung)", "24.11.2026", "beleg"},
    {"gueltig_bis", "Gültigkeit (Angebot)", "10.12.2026", "beleg"},
    {"skonto",
     "Skontohinweis mit führendem Leerzeichen, z. B. „ Bei Zahlung bis zum 17.11.2026 gewähren wir 2 % Skonto "
     "(Zahlbetrag 1.166,20 €).“ – leer ohne Skonto",
     " Bei Zahlung bis zum 17.11.2026 gewähren wir 2 % Skonto (Zahlbetrag 1.166,20 €).", "beleg"},
    {"leistungszeitraum", "Leistungszeitraum bzw. Lieferdatum", "01.10.2026 – 31.10.2026", "beleg"},
    {"kundennummer", "Kundennummer", "K-10023", "beleg"},
    {"referenz", "Ihre Referenz / Bestellnummer des Kunden", "Bestellung 4711", "beleg"},
    {"projekt", "Projekt (Nummer und Name)", "P0012 Neubau Lagerhalle", "beleg"},
    {"versandformat", "Form des Anhangs, z. B. „als ZUGFeRD-PDF (mit eingebetteter XRechnung)“",
     "als ZUGFeRD-PDF (mit eingebetteter XRechnung)", "beleg"},
    {"iban", "IBAN des Betriebs", "DE89 3704 0044 0532 0130 00", "beleg"},
    {"zahlungslink",
     "Absatz mit dem PayPal-Zahlungslink der Rechnung („Bequem online bezahlen: …“) mit zwei führenden "
     "Zeilenumbrüchen – leer ohne freigeschaltetes PayPal-Konto oder ohne offenen Betrag",
     "\n\nBequem online bezahlen: https://www.paypal.com/invoice/p/#…", "beleg"},
    {"mahnstufe", "Mahnstufe wie auf dem Schreiben: Zahlungserinnerung, 2. Mahnung, 3. und letzte Mahnung",
     "2. Mahnung", "mahnung"},
    {"rechnungsnummer", "Nummer der gemahnten bzw. weitergeleiteten Rechnung", "RE-2026-00042", "mahnung"},
    {"rechnungsdatum", "Datum der Rechnung", "10.10.2026", "mahnung"},
    {"rechnungsbetrag", "Rechnungsbetrag brutto", "1.190,00 €", "mahnung"},
    {"mahngebuehr", "Mahngebühr", "5,00 €", "mahnung"},
    {"zinsen", "Verzugszinsen", "3,42 €", "mahnung"},
    {"gesamtforderung", "Offener Betrag zuzüglich Mahngebühr und Zinsen", "1.198,42 €", "mahnung"},
    {"zahlungsfrist", "Neue Zahlungsfrist", "25.11.2026", "mahnung"},
    {"sendungsnummer", "Sendungsnummer des Paketdienstes", "00340434161094042557", "versand"},
    {"paketdienst", "DHL, DPD, GLS, Hermes", "DHL", "versand"},
    {"tracking_link", "Adresse der Sendungsverfolgung", "https://www.dhl.de/…?piececode=00340434161094042557",
     "versand"},
    {"beleg", "Lieferschein- oder Rechnungsnummer, sofern zugeordnet", "Lieferschein LS-2026-00042", "versand"},
    {"lieferadresse", "Vollständige Lieferanschrift, mehrzeilig", "Muster Bau GmbH\nBaustraße 12\n12345 Musterstadt",
     "versand"},
    {"lieferant", "Rechnungssteller der Eingangsrechnung", "Baustoffe Nord GmbH", "eingang"},
};

// Keyed by group, then from alias to placeholder name, because one alias can mean different
// things: "amount" is betrag under "beleg" but gesamtforderung under "mahnung". The targets must
// be names from kPlatzhalter. std::less<> lets Aliase search the outer map with a string_view
// without building a string; the inner maps lack it.
const std::map<std::string, std::map<std::string, std::string>, std::less<>> kAliase = {
    {"beleg",
     {{"invoice_number", "belegnummer"},
      {"number", "belegnummer"},
      {"amount", "betrag"},
      {"due_date", "faellig_am"},
      {"date", "belegdatum"},
      {"period", "belegdatum"},
      {"org_name", "betrieb"},
      {"recipient", "name"}}},
    {"mahnung",
     {{"invoice_number", "rechnungsnummer"},
      {"number", "rechnungsnummer"},
      {"amount", "gesamtforderung"},
      {"due_date", "zahlungsfrist"},
      {"date", "rechnungsdatum"},
      {"period", "rechnungsdatum"},
      {"org_name", "betrieb"},
      {"recipient", "name"}}},
    {"versand", {{"org_name", "betrieb"}}},
    {"eingang",
     {{"invoice_number", "rechnungsnummer"}, {"amount", "betrag"}, {"date", "rechnungsdatum"}, {"org_name", "betrieb"}}},
};

}  // namespace

// Gives write access to the one shared list, so a change made through it shows up in Vorlagen()
// and VorlageFuer(). The language guarantees a single build even when first calls coincide, but
// nothing here locks later changes; they must not overlap with reads.
std::vector<Vorlage>& VersandVorgaben() {
  static std::vector<Vorlage> v = bauen();
  return v;
}

const std::vector<Vorlage>& Vorlagen() { return VersandVorgaben(); }

// Exact, case-sensitive search from the front; an unknown key gives nullptr, which callers must
// check. The pointer leads into the shared list and stays valid only as long as no one adds or
// removes entries through VersandVorgaben().
const Vorlage* VorlageFuer(std::string_view key) {
  for (const auto& v : Vorlagen())
    if (v.Key == key) return &v;
  return nullptr;
}

const std::vector<Platzhalter>& AllePlatzhalter() { return kPlatzhalter; }

// Returns copies, so the caller may change the result without touching the catalogue.
std::vector<Platzhalter> PlatzhalterFuer(const Vorlage& v) {
  auto enthalten = [](const std::vector<std::string>& l, const std::string& x) {
    return std::find(l.begin(), l.end(), x) != l.end();
  };
  std::vector<Platzhalter> out;
  // One pass over the catalogue with the three conditions joined by "or": an entry that matches
  // through both its group and Zusatz still appears once. A name in Zusatz that the catalogue
  // lacks is skipped silently.
  for (const auto& p : kPlatzhalter)
    if (p.Gruppe == "allgemein" || enthalten(v.Gruppen, p.Gruppe) || enthalten(v.Zusatz, p.Name)) out.push_back(p);
  return out;
}

// Despite the parameter's name, it expects a group such as "beleg", not the Bereich title
// "Belege", which would find nothing.
const std::map<std::string, std::string>& Aliase(std::string_view bereich) {
  // Static, so that the reference returned for a group without aliases, "allgemein" for example,
  // outlives the call.
  static const std::map<std::string, std::string> leer;
  auto it = kAliase.find(bereich);
  return it == kAliase.end() ? leer : it->second;
}

}  // namespace kh::mailtexte
