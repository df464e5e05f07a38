/*
 * Builds a German process documentation of the running installation as a settings page and stores
 * the free texts that users add to it. Eight section builders combine fixed paragraphs with rows
 * read live from settings and database, and verfahrensdokuAbschnitte puts them in page order. The
 * display handler adds the stored free texts and renders; the save handler checks the submitted
 * texts, writes them in one transaction, then records the day and an audit entry. Both handlers
 * walk the same list, vdFreitexte, whose keys name the form fields as well as the settings. Failed
 * list and figure reads are logged and cost only their rows, so the page still appears.
 */
#include "web/verwaltung/verfahrensdoku.h"

#include <cstdio>
#include <ctime>
#include <functional>

#include "audit/audit.h"
#include "backup/sicherungszahlen.h"
#include "betriebe/stamm/praefixe.h"
#include "finance/bankimport/aktive_bankkonten.h"
#include "korrektur/umfang.h"
#include "audit/umfang.h"
#include "newsletter/versandzahlen.h"
#include "shipping/internetmarke.h"
#include "shop/anbindungszahlen.h"
#include "tasks/aufgabendateien.h"
#include "users/benutzerlisten.h"
#include "auth/service.h"
#include "auth/session.h"
#include "belegexport/profil.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/markup.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {
namespace {

// Limit for a single free text, compared with runeCount and not with the byte size. The display
// handler passes the same constant to the template data, so page and check work from one number.
constexpr size_t kFreitextMax = 10000;
// Target of the redirects after a save. The path is written out again where the routes are
// registered, so both places have to change together.
const char* const kSeite = "/settings/verfahrensdokumentation";
// Settings category under which the free texts and vd_stand are stored.
const char* const kKategorie = "verfahrensdoku";

// Takes a strftime-style pattern. The page uses day.month.year, while the stored edit date uses
// year-month-day, the form that mailDatum expects in its first ten characters.
std::string heuteAls(const char* format) {
  return uhr::zeitText(uhr::jetzt(), format);
}

// Reads a setting and trims it, so a value of blanks counts as empty in the fallbacks below. It
// catches nothing: an exception from settings::Get leaves the section builder and the handler,
// unlike the reads made through vdZahl and vdWert.
std::string einstellung(Server& s, const std::string& key, const std::string& def = "") {
  return trim(settings::Get(s.DB, key, def));
}

// Blanks and commas removed at both ends: whether a row has anything to say.
bool hatInhalt(std::string_view v) {
  // One character outside the set already decides the answer, so the end of the text needs no
  // search. An empty string gives npos and therefore false.
  size_t a = v.find_first_not_of(" \t\r\n,");
  return a != std::string_view::npos;
}

// One figure of a section: a failed read leaves its row out (0 or ""),
// with the cause in the log.
int64_t vdZahl(const char* was, const std::function<int64_t()>& lesen) {
  // The read is passed in as a function so that it runs inside this try; a value computed by the
  // caller would throw before vdZahl is entered. Callers test for > 0, which treats a failed read
  // like a true zero.
  try {
    return lesen();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Verfahrensdokumentation: ") + was + " nicht lesbar: " + e.what());
    return 0;
  }
}

// Counterpart of vdZahl for text. The result is trimmed, so the caller can test for a missing
// value with empty() alone.
std::string vdWert(const char* was, const std::function<std::string()>& lesen) {
  try {
    return trim(lesen());
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Verfahrensdokumentation: ") + was + " nicht lesbar: " + e.what());
    return "";
  }
}

// Adds a row only if the value holds more than blanks and commas. Commas are ignored for this test
// only; the stored value merely goes through trim.
void zeileWennGefuellt(vdAbschnitt& a, const char* label, const std::string& wert) {
  if (hatInhalt(wert)) a.Zeilen.push_back({label, trim(wert)});
}

// The rows appear in the order in which they are pushed. Most depend on a filled setting, so a new
// installation gets a short list instead of empty lines.
vdAbschnitt unternehmen(Server& s) {
  vdAbschnitt a;
  a.Titel = "Unternehmen und eingesetzte Software";
  a.Text = {
      "Die Belege, die Buchführung und die Umsatzsteuer-Voranmeldung werden mit dem Programm KontorBuchhaus geführt. "
      "Es ist eine Webanwendung: Alle Daten liegen in einer Datenbank und im Dokumentenordner des Servers, die "
      "Benutzer arbeiten im Browser."};
  zeileWennGefuellt(a, "Unternehmen", einstellung(s, "org_name"));
  zeileWennGefuellt(a, "Rechtsform", einstellung(s, "org_legal_form"));
  // The separators are added whether or not the parts are filled. With all four settings empty the
  // joined text is a lone comma after trimming, which hatInhalt rejects, so no address row
  // appears.
  zeileWennGefuellt(a, "Anschrift",
                    trim(einstellung(s, "org_street") + " " + einstellung(s, "org_house_number") + ", " +
                         einstellung(s, "org_zip_code") + " " + einstellung(s, "org_city")));
  // The second key is read only when the first is empty after trimming; if both are filled,
  // org_managing_director wins.
  std::string gf = einstellung(s, "org_managing_director");
  if (gf.empty()) gf = einstellung(s, "org_ceo_name");
  zeileWennGefuellt(a, "Geschäftsführung / Inhaber", gf);
  // Same order of preference for the tax number: org_tax_id first, org_tax_number as the fallback.
  std::string stnr = einstellung(s, "org_tax_id");
  if (stnr.empty()) stnr = einstellung(s, "org_tax_number");
  zeileWennGefuellt(a, "Steuernummer", stnr);
  zeileWennGefuellt(a, "USt-IdNr.", einstellung(s, "org_vat_id"));
  zeileWennGefuellt(a, "Programmversion", einstellung(s, "app_version"));
  // Pushed without a test because the database kind is known in any case. Every dialect other than
  // "mariadb" is shown as SQLite, so a further dialect needs its own case here.
  a.Zeilen.push_back({"Datenbank", s.Dialect == "mariadb" ? "MariaDB" : "SQLite (Datei auf dem Server)"});
  // "euer" is handed to settings::Get as the default. A value other than the two known ones adds
  // no row, so the document makes no statement about it.
  std::string methode = einstellung(s, "profit_method", "euer");
  if (methode == "euer") a.Zeilen.push_back({"Gewinnermittlung", "Einnahmenüberschussrechnung (§ 4 Abs. 3 EStG)"});
  if (methode == "bilanz") a.Zeilen.push_back({"Gewinnermittlung", "Bilanzierung"});
  // Upper case turns a stored "skr03" into the usual spelling "SKR03".
  zeileWennGefuellt(a, "Kontenrahmen", toUpper(einstellung(s, "chart_frame")));
  // each business keeps its own type with the day it holds from; the
  // setting is the type a new business starts with
  std::string ust = einstellung(s, "vat_taxation_type");
  // No default is passed here, so without "soll" or "ist" in the setting the row is missing.
  if (ust == "soll") a.Zeilen.push_back({"Umsatzsteuer neuer Betriebe", "Soll-Versteuerung (vereinbarte Entgelte)"});
  if (ust == "ist")
    a.Zeilen.push_back({"Umsatzsteuer neuer Betriebe", "Ist-Versteuerung (vereinnahmte Entgelte, § 20 UStG)"});
  return a;
}

// Translates the stored tax scheme for display. An unknown key is returned as it is, so a new
// scheme shows up in the row under its raw name instead of vanishing.
std::string steuerartText(const std::string& schema) {
  if (schema == "standard") return "Regelbesteuerung";
  if (schema == "small_business") return "Kleinunternehmer (§ 19 UStG)";
  if (schema == "reverse_charge") return "§ 13b UStG";
  return schema;
}

// One row per business with its tax type and number prefixes. The introductory text is set before
// the query and remains if the query fails.
vdAbschnitt betriebe(Server& s) {
  vdAbschnitt a;
  a.Titel = "Betriebe und Nummernkreise";
  a.Text = {
      "Jeder Betrieb hat eigene, fortlaufende Nummernkreise. Die Belegnummer wird erst beim Finalisieren vergeben, "
      "lückenlos und innerhalb einer Datenbanktransaktion; Entwürfe tragen bis dahin eine vorläufige Kennung."};
  try {
    for (const auto& b : betriebe::PraefixeAllerBetriebe(s.DB)) {
      // Any TaxationType other than "ist" is shown as Soll-Versteuerung. The parentheses around
      // the conditional are needed because + binds tighter than ?:. A business with
      // "small_business" and "ist" starts its row with "Kleinunternehmer (§ 19 UStG) ·
      // Ist-Versteuerung".
      std::string wert = steuerartText(b.TaxScheme) +
                         (b.TaxationType == "ist" ? " · Ist-Versteuerung" : " · Soll-Versteuerung") + " · Präfixe: Rechnung „" + b.InvoicePrefix + "“, Korrektur „" +
                         b.CreditNotePrefix + "“, Angebot „" + b.OfferPrefix + "“, Lieferschein „" +
                         b.DeliveryNotePrefix + "“, Abrechnungsgutschrift „" + b.SelfBillingPrefix + "“";
      a.Zeilen.push_back({b.Name, wert});
    }
  } catch (const std::exception& e) {
    // A lost list is logged as an error, while a single figure lost in vdZahl or vdWert is logged
    // as a warning.
    log::line(log::kFehler, std::string("Verfahrensdokumentation: ") + e.what());
  }
  return a;
}

// Needs no Server because it holds fixed text only and adds no rows. The paragraphs state table
// names, account numbers and procedures as plain words that nothing here compares with the
// program, so a change to invoicing, rentals, deposits or subscriptions has to be carried over by
// hand.
vdAbschnitt ausgangsbelege() {
  vdAbschnitt a;
  a.Titel = "Ausgangsbelege (Rechnungen, Gutschriften)";
  // A comma ends a paragraph; literals without a comma between them are joined by the language. A
  // forgotten comma therefore compiles and silently merges two paragraphs, and a missing blank at
  // the end of a piece joins two words.
  a.Text = {
      "Rechnungen werden als Entwurf erfasst und durch „Finalisieren“ ausgestellt. Beim Finalisieren prüft das "
      "Programm die Pflichtangaben nach § 14 Abs. 4 UStG, vergibt die Rechnungsnummer, speichert Kunden- und "
      "Anschriftsdaten als unveränderlichen Stand und bucht die Forderung.",
      "Ein finalisierter Beleg ist gesperrt und kann weder geändert noch gelöscht werden. Korrekturen erfolgen "
      "ausschließlich durch eine Storno- oder Korrekturrechnung mit eigener Nummer und Gegenbuchung.",
      "Das PDF wird als PDF/A-3 erzeugt; elektronische Rechnungen enthalten die Daten als XRechnung oder ZUGFeRD. "
      "Versand, Mahnungen und Zahlungen werden am Beleg festgehalten.",
      "Eine Leistung für mehrere Empfänger kann nach Prozentanteilen in Teilrechnungen aufgeteilt werden, jede mit "
      "eigener Nummer und Buchung. Ein Vermerk im Zusatztext und in der E-Rechnung verbindet sie; sie werden "
      "gemeinsam finalisiert, und die Entwurfsnummern im Vermerk werden durch die endgültigen Nummern ersetzt, bevor "
      "eine von ihnen ausgestellt wird.",
      "Abonnements werden je Abrechnungszeitraum als Rechnungsentwurf abgerechnet (einzeln, gesammelt oder "
      "automatisch), mit dem Leistungszeitraum an Position und Beleg. Ein Zeitraum auf einer nicht stornierten "
      "Rechnung wird nicht erneut abgerechnet und ist nach einem Storno wieder offen. Menge und Preis stammen aus "
      "dem Abonnement, das Zahlungsziel von Kunde oder Betrieb. Ein eigenes Erlöskonto des Abo-Produkts erhält die "
      "Erlöse seiner Positionen und der Gutschriften dazu. Kündigungen werden mit Datum, Art (ordentlich nach "
      "Kündigungsfrist und Mindestlaufzeit oder außerordentlich) und Grund festgehalten; über das Laufzeitende "
      "hinaus entsteht keine Rechnung.",
      "Vermietungen werden als Mietvorgänge mit Positionen geführt (Mietartikel, Exemplar oder Menge, Tarif als "
      "festgehaltener Stand, Ausgabe- und Rückgabedatum). Sie werden während der Miete bis zu einem Stichtag "
      "(höchstens heute) und nach der Rückgabe (Schlussrechnung mit Mindestmietdauer) abgerechnet, jeweils als "
      "Rechnungsentwurf. Ausgabe- und Rückgabetag zählen als Miettage, angefangene Wochen und Monate zählen voll. "
      "Je Position wird festgehalten, welche Mieteinheiten mit welcher Rechnungsposition abgerechnet wurden; "
      "Einheiten auf nicht stornierten Rechnungen werden nicht erneut abgerechnet, ein Storno gibt sie wieder frei. "
      "Mietrechnungen bewegen keinen Bestand; ein am Mietartikel hinterlegtes Erlöskonto wird über die eigene "
      "Mietartikelnummer der Position gebucht.",
      "Kautionen werden je Mietvorgang gebucht (Tabelle rental_deposit_bookings, Buchungen mit der Quellart "
      "„rental_deposit“): Eingang als Geldkonto an das Kautionskonto „Erhaltene Kautionen“ (SKR03 1734, SKR04 3550, "
      "eine sonstige Verbindlichkeit), Rückzahlung umgekehrt, Verrechnung mit einer Rechnung des Mieters als Zahlung "
      "mit dem Kautionskonto als Gegenkonto (für die Ist-Versteuerung und die EÜR eine Zahlung am Tag der "
      "Verrechnung) und Einbehalt als Schadensersatz auf ein Ertragskonto ohne Umsatzsteuer (SKR03 2700, SKR04 4830; "
      "Ertrag am Tag des Einbehalts). Die Kaution selbst ist kein Umsatz; ihr Stand ergibt sich aus dem Saldo der "
      "Kautionsbuchungen. Storniert wird sie über den Mietvorgang, nicht im Journal. Bank- und PayPal-Import schlagen "
      "eine erfasste Kaution zur Verknüpfung vor, damit sie nicht doppelt gebucht wird. Ein Mietvorgang gilt erst als "
      "abgeschlossen, wenn alles abgerechnet und die Kaution erledigt ist.",
      "Zu jedem Mietvorgang gibt es ein Übergabe- und ein Rückgabeprotokoll als PDF (Positionen mit Inventar- und "
      "Seriennummer, Kaution, Unterschriften; signiert, wenn die PDF-Signatur eingeschaltet ist) sowie einen "
      "Lieferschein ohne Preise, der keinen Bestand bucht und nicht in eine Rechnung umgewandelt werden kann, sodass "
      "Miete nur über den Mietvorgang abgerechnet wird.",
      "Abrechnungsarten je Mietvorgang: mit der Sammelabrechnung (Voreinstellung), automatisch monatlich (am "
      "Monatsersten bis zum Ende des Vormonats, nach der Rückgabe die Schlussrechnung), automatisch nach der "
      "Rückgabe oder nur von Hand. Die geplante Sammelabrechnung wird je Betrieb eingestellt (aus, täglich, "
      "wöchentlich oder monatlich; abgerechnet bis zum Vortag; ein versäumter Termin wird nachgeholt). Der "
      "eingebaute Zeitplaner führt beides täglich zur eingestellten Uhrzeit als Auftrag „rental_auto“ aus. Je Betrieb "
      "bleiben die Rechnungen Entwürfe oder werden, wie bei der Abo-Automatik nach bestandener Belegprüfung, "
      "finalisiert und per E-Mail versandt. Abgerechnet wird nur der Unterschied zu bereits abgerechneten Einheiten, "
      "sodass ein wiederholter Lauf nichts doppelt erzeugt.",
      "Beim Anlegen einer Rechnung zeigt der Entwurf die abrechenbaren Abo-Zeiträume des gewählten Kunden und die "
      "ausgegebenen oder zurückgegebenen Mietvorgänge mit noch nicht abgerechneter Miete. Bis zum gewählten Stichtag "
      "(höchstens heute) übernommene Mieten werden Positionen mit der Mietartikelnummer und je Position in "
      "rental_settlements festgehalten; der Leistungszeitraum des Belegs wird erweitert. Übernommen werden kann nur "
      "in einen nicht finalisierten Rechnungsentwurf desselben Betriebs und Kunden, nie in eine Anzahlungsrechnung, "
      "und ein Entwurf mit Abo-Zeiträumen, Mieten oder Projektpositionen kann keine Anzahlungsrechnung mehr werden. "
      "Das Entfernen der Position oder das Löschen des Entwurfs gibt die Einheiten wieder frei. Die Mietseite "
      "„Abrechnung“ rechnet ausgewählte Vorgänge unabhängig von ihrer Abrechnungsart ab, je Vorgang ein Entwurf.",
      "Versandanhänge (zum Beispiel Werbung) werden nach festen Regeln (Belegart, Zeitraum, Kundengruppe, Kundenart, "
      "Sprache, einmal je Kunde) als eigene Dateien mit der E-Mail des Belegs versandt. Sie sind nicht Teil des "
      "gesperrten Belegs, werden nicht in die E-Rechnung eingebettet und nicht an öffentliche Auftraggeber mit reiner "
      "XRechnung gesandt. Jeder Versand wird mit Regel, Dateiname, SHA-256-Prüfwert, Beleg, Kunde, Empfänger und "
      "Zeitpunkt festgehalten; der Nachweis bleibt erhalten, wenn eine Regel gelöscht wird.",
      "Lieferanschrift: Hat ein Kunde mehrere, fragt der Beleg, welche gilt. Die gewählte Anschrift wird als "
      "festgehaltener Stand (shipping_snapshot) am Beleg gespeichert und in PDF, E-Rechnung und Versand verwendet; "
      "spätere Änderungen am Kunden ändern einen ausgestellten Beleg nicht. Beim Umwandeln (Angebot zu Lieferschein "
      "oder Rechnung, Storno) wird sie übernommen. Der EPC-QR-Code (Giro-Code) kann je Kunde für dessen Rechnungen "
      "abgeschaltet werden; der Schalter am Beleg hat Vorrang.",
      "Sammelrechnung: Gleiche Artikel aus mehreren Lieferscheinen können im Rechnungsentwurf zu einer Position "
      "zusammengefasst werden (gleiche Variante, Bezeichnung, Einheit, Einzelpreis, Rabatt und Steuer). Die Menge je "
      "Lieferschein wird in document_items_sources festgehalten und von Warenausgang, Verknüpfung zwischen "
      "Lieferschein und Rechnung, Löschen des Entwurfs und Aufteilen der Rechnung verwendet. Positionen aus "
      "Abonnements, Mieten, Projekten und GAEB werden nie zusammengefasst.",
  };
  return a;
}

// Fixed paragraphs followed by one that depends on whether payment approval is switched on.
vdAbschnitt eingang(Server& s) {
  vdAbschnitt a;
  a.Titel = "Eingangsrechnungen";
  a.Text = {
      "Eingangsrechnungen gelangen per Upload oder über den E-Mail-Abruf in den Rechnungseingang. E-Rechnungen "
      "(XRechnung, ZUGFeRD) werden im Original aufbewahrt und zur Prüfung lesbar angezeigt, mit einem "
      "SHA-256-Prüfwert je Datei und einer Erkennung doppelter Eingänge.",
      "Nach der Prüfung wird die Rechnung auf Aufwands- oder Anlagenkonten gebucht (Verbindlichkeit, Vorsteuer); "
      "Zahlungen werden aus dem Bankimport zugeordnet.",
      "PDF-Rechnungen ohne E-Rechnungsdaten werden mit dem PDF daneben erfasst. Erkannte Angaben werden nur "
      "vorgeschlagen und vom Benutzer übernommen; gescannte PDFs werden per Texterkennung gelesen, das PDF bleibt "
      "das unveränderte Original.",
  };
  // Only the exact value "1" counts as switched on, and a missing setting falls back to "0". Both
  // branches add a paragraph, so the document also says so when no approval step is set up.
  if (settings::Get(s.DB, "eingang_freigabe", "0") == "1") {
    // The threshold is inserted as stored, without number formatting: "500" gives "ab 500 €
    // brutto".
    a.Text.push_back("Zahlungsfreigabe nach dem Vier-Augen-Prinzip: Eingangsrechnungen ab " +
                     einstellung(s, "eingang_freigabe_ab", "0") +
                     " € brutto müssen vor der Zahlung von einer zweiten Person freigegeben werden, die die Rechnung "
                     "nicht erfasst hat. Freigabe und Rücknahme werden mit Person und Zeitpunkt festgehalten.");
  } else {
    a.Text.push_back("Eine gesonderte Zahlungsfreigabe (Vier-Augen-Prinzip) ist nicht eingerichtet.");
  }
  return a;
}

// Returns a display text for a target type, or nullptr for an unknown one. The caller has to test
// the pointer before using it in a string.
const char* zielartText(const std::string& art) {
  // The table is static and points to string literals, so a returned pointer stays valid after the
  // call.
  static const std::pair<const char*, const char*> kArten[] = {
      {"smb", "SMB-Freigabe (Windows, NAS)"}, {"webdav", "WebDAV / Nextcloud"},
      {"sftp", "SFTP"},                       {"ftps", "FTPS"},
      {"ftp", "FTP (unverschlüsselt)"},       {"folder", "Ordner auf dem Server"},
      {"email", "E-Mail (z. B. DATEV Upload Mail)"},
  };
  // art is a std::string, so == compares the characters and not the pointers.
  for (const auto& [k, t] : kArten)
    if (art == k) return t;
  return nullptr;
}

// The rows come from independent sources, each with its own error handling. If the bank accounts
// cannot be read, the shop, postage and export rows are still added.
vdAbschnitt buchfuehrung(Server& s) {
  vdAbschnitt a;
  a.Titel = "Buchführung und Zahlungsverkehr";
  a.Text = {
      "Ausgangs- und Eingangsbelege, Zahlungen, Skonto und Anzahlungen werden automatisch doppelt gebucht; manuelle "
      "Buchungen sind im Journal möglich. Jede Buchung trägt eine fortlaufende Nummer und verweist auf ihren Beleg.",
      "Bankumsätze kommen über den Bankimport (Datei oder PayPal-Abruf) ins Programm, werden offenen Posten "
      "zugeordnet und gebucht; bereits zugeordnete Umsätze werden bei einem erneuten Import erkannt.",
      "Ein Umsatz gilt erst dann als gebucht, wenn seine Buchungen das Bankkonto centgenau um seinen Betrag verändern; "
      "andernfalls wird nichts gebucht. Der Kontoabgleich stellt einen Auszug den Buchungen gegenüber und prüft "
      "gebuchte Umsätze auf Abweichungen.",
      "Umsatzsteuer und Vorsteuer werden mit der Rechnung gebucht. Der Datensatz einer Zahlungsbuchung vermerkt "
      "Netto- und Steueranteil der Zahlung nach dem Beleg (im Verhältnis des gezahlten Betrags); die Zahlungsbuchung "
      "selbst ist steuerfrei und wird so an DATEV übergeben.",
      "Raten langfristiger Verträge (Leasing, Miete, Versicherung) werden je Fälligkeit mit dem Verweis „VTR-“ und dem "
      "Vertrag gebucht, die Privatnutzung von Fahrzeugen monatlich nach Monatsende mit dem Verweis „KFZ-“ und dem "
      "Fahrzeug. Das Aufwandskonto folgt aus Vertrag, Räumlichkeit oder Vertragsart; Versicherungsbeiträge tragen "
      "keine Vorsteuer (§ 4 Nr. 10 UStG). Für ein häusliches Arbeitszimmer wird nur der betriebliche Flächenanteil als "
      "Aufwand gebucht und, wenn die Miete vom Geschäftskonto gezahlt wird, der Rest als Privatentnahme. Der "
      "Bankimport verknüpft einen Umsatz mit einer bereits gebuchten Rate, statt erneut zu buchen; Fälligkeiten vor "
      "dem ersten Geschäftsjahr im Programm werden nicht als offen geführt.",
  };
  // The names are collected first and the row is added after the loop, so an exception on the way
  // leaves no row with half a list.
  try {
    std::vector<std::string> namen;
    for (const auto& k : finance::AktiveBankkonten(s.DB)) {
      std::string name = k.Name;
      // Marks PayPal accounts, since the row otherwise shows nothing but names: an account "Shop"
      // of type "paypal" becomes "Shop (PayPal)".
      if (k.AccountType == "paypal") name += " (PayPal)";
      namen.push_back(std::move(name));
    }
    if (!namen.empty()) a.Zeilen.push_back({"Konten im Bankimport", join(namen, ", ")});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Verfahrensdokumentation: ") + e.what());
  }
  // n exists only within this if statement. Zero shops and a failed count both leave the row out.
  if (int64_t n = vdZahl("Shop-Anbindungen", [&] { return shop::ShopAnbindungenAnzahl(s.DB); }); n > 0)
    a.Zeilen.push_back({"Shop-Anbindungen", std::to_string(n) + " (Bestellungen werden als Belege übernommen)"});
  // The yes/no answer is turned into 1 or 0 so that vdZahl can guard this read too. If it fails,
  // the feature counts as switched off and the document does not claim a transmission to Amazon.
  if (vdZahl("Amazon-Rechnungsübermittlung", [&] { return shop::AmazonRechnungsuploadAktiv(s.DB) ? 1 : 0; }) > 0) {
    a.Zeilen.push_back(
        {"Rechnungsübermittlung an Amazon",
         "Finalisierte Rechnungen und Gutschriften zu Amazon-Bestellungen werden nach dem Versand als PDF an Amazon "
         "übermittelt (Feed „UPLOAD_VAT_INVOICE“ mit Rechnungsnummer, Gesamt- und Steuerbetrag); Übermittlung, "
         "Feed-Nummer und Prüfergebnis von Amazon werden je Beleg festgehalten. Maßgeblich bleibt der im Programm "
         "gesperrte Beleg."});
  }
  // Same conversion as for Amazon. The row describes a procedure, not a figure, and so depends
  // only on whether the function is active.
  if (vdZahl("INTERNETMARKE", [&] { return shipping::InternetmarkeAktiv(s.DB) ? 1 : 0; }) > 0) {
    a.Zeilen.push_back(
        {"Porto (Deutsche Post INTERNETMARKE)",
         "Frankiermarken werden aus dem vorausbezahlten Portokonto bezahlt und je Sendung mit Auftrags- und "
         "Markennummer gespeichert; erstattete Marken werden als storniert gekennzeichnet. Das Porto wird über die "
         "Belege der Deutschen Post zum Portokonto (Eingangsbelege) gebucht, nicht je Sendung."});
  }
  // Describes each active export profile by name, target and schedule, and joins them into one row
  // once all have been read.
  try {
    std::vector<std::string> profile;
    for (const auto& p : belegexport::AlleProfile(s.DB)) {
      // The query returns inactive profiles as well; they are left out because the row describes
      // the transfers in use.
      if (!p.Aktiv) continue;
      const char* art = zielartText(p.Zielart);
      // An unknown target type is shown with its stored key. An active profile "Kanzlei" with
      // target "sftp", run automatically each month on day 5, becomes "Kanzlei: SFTP, monatlich am
      // 5."
      std::string t = p.Name + ": " + (art ? art : p.Zielart);
      // Without automation no schedule is added, and the entry ends after the target.
      if (p.Automatik) {
        // Only "woche" is told apart; any other interval is described as monthly with the day from
        // Tag. A further interval needs its own branch.
        if (p.Intervall == "woche") t += ", wöchentlich " + p.WochentagText() + ".";
        else t += ", monatlich am " + std::to_string(p.Tag) + ".";
      }
      profile.push_back(std::move(t));
    }
    // The entries contain commas themselves, so they are separated by semicolons.
    if (!profile.empty()) {
      a.Zeilen.push_back(
          {"Belegübergabe an den Steuerberater",
           join(profile, "; ") +
               " – Ausgangs- und Eingangsrechnungen als Originaldateien (PDF/E-Rechnung), Monat für Monat nach Soll- "
               "oder Ist-Versteuerung; ein Übergabeprotokoll hält fest, welcher Beleg wann übergeben wurde."});
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Verfahrensdokumentation, Exportprofile: ") + e.what());
  }
  return a;
}

// One row for each user the query returns. Deactivated accounts are marked and not filtered out,
// so the list shows them next to the active ones.
vdAbschnitt zugriff(Server& s) {
  vdAbschnitt a;
  a.Titel = "Zugriffsschutz und Berechtigungen";
  a.Text = {
      "Der Zugang erfolgt mit persönlichem Benutzerkonto und Passwort (Argon2id), optional mit zweitem Faktor. Rollen "
      "legen fest, welche Bereiche ein Benutzer sehen und ändern darf; einzelne Betriebe können einem Benutzer "
      "gezielt freigegeben werden. Wiederholte Fehlversuche sperren das Konto für eine gewisse Zeit."};
  try {
    for (const auto& u : users::BenutzerMitRollen(s.DB)) {
      // The additions have a fixed order: a deactivated user with role "Buchhaltung" and a second
      // factor reads "Rolle Buchhaltung, zweiter Faktor aktiv (deaktiviert)".
      std::string wert = "Rolle " + u.Rolle;
      if (u.ZweiterFaktor) wert += ", zweiter Faktor aktiv";
      if (!u.Aktiv) wert += " (deaktiviert)";
      a.Zeilen.push_back({u.DisplayName, wert});
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Verfahrensdokumentation: ") + e.what());
  }
  return a;
}

// Adds one row with the size and oldest entry of a log. The template parameter is the type of the
// callable; its result may be any type with Anzahl and Aeltester, which lets the audit log and the
// correction log share this code.
template <class Umfang>
void protokollZeile(vdAbschnitt& a, const char* label, Umfang lesen) {
  // Declared outside the try because u ends with that block, while both values are needed after
  // it.
  int64_t n = 0;
  std::string aeltester;
  try {
    auto u = lesen();
    n = u.Anzahl;
    aeltester = u.Aeltester;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Verfahrensdokumentation: ") + label + " nicht lesbar: " + e.what());
    return;
  }
  // An empty log has no oldest entry to name, so it gets no row.
  if (n <= 0) return;
  // A count of 42 whose oldest entry is dated 5 March 2024 gives "42, ältester vom 05.03.2024";
  // mailDatum drops the time of day.
  a.Zeilen.push_back({label, std::to_string(n) + ", ältester vom " + mailDatum(aeltester)});
}

// Fixed text on the change log and the correction log, followed by one row for each of them.
vdAbschnitt protokollierung(Server& s) {
  vdAbschnitt a;
  a.Titel = "Protokollierung";
  a.Text = {
      "Anlage, Änderung, Finalisierung, Versand, Löschung und Anmeldungen werden mit Benutzer, Zeitpunkt und Objekt "
      "im Änderungsprotokoll festgehalten. Das Beleg-Audit zeigt die gesamte Geschichte eines Belegs einschließlich "
      "aller Buchungen.",
      "Kontierung, Kostenstelle und Buchungstext gebuchter Einträge und Eingangsrechnungen können mit Begründung "
      "direkt berichtigt werden. Jede Berichtigung wird mit altem und neuem Inhalt, Begründung, Benutzer und "
      "Zeitpunkt im Korrekturprotokoll festgehalten und an der Buchung angezeigt. Die Einträge sind über "
      "SHA-256-Prüfwerte verkettet; das Programm ändert und löscht sie nicht und zeigt Änderungen an, die außerhalb "
      "des Programms vorgenommen wurden. Betrag, Datum, Geld-, Personen-, Anlage- und Steuerkonten sowie Buchungen "
      "abgeschlossener Geschäftsjahre werden nur durch Storno und neue Buchung berichtigt. Das Korrekturprotokoll ist "
      "Teil des GoBD-Datenexports.",
  };
  // The lambdas delay both queries until protokollZeile runs them inside its try, so a failure in
  // one log does not cost the row of the other.
  protokollZeile(a, "Einträge im Protokoll", [&] { return audit::Umfang(s.DB); });
  protokollZeile(a, "Einträge im Korrekturprotokoll", [&] { return korrektur::Umfang(s.DB); });
  return a;
}

// Retention periods and backup rules are fixed text; the rows below show the state of this
// installation.
vdAbschnitt aufbewahrung(Server& s) {
  vdAbschnitt a;
  a.Titel = "Aufbewahrung und Datensicherung";
  a.Text = {
      "Belege, Buchungen und E-Rechnungen werden im Programm unveränderbar und maschinell auswertbar aufbewahrt: "
      "Buchungsbelege, Rechnungen und Buchungen 8 Jahre, Bücher und Jahresabschlüsse 10 Jahre (§ 147 AO, § 257 HGB). "
      "Für eine Außenprüfung stehen der GoBD-Datenexport und der DATEV-Export bereit.",
      "Sicherungsprofile können außer auf externe Ziele (FTP/FTPS, SFTP, Netzwerkfreigabe, WebDAV, Nextcloud) auch in "
      "einen Unterordner des Sicherungsverzeichnisses auf dem Rechner schreiben, auf dem das Programm läuft. Ein "
      "lokaler Ordner schützt nicht vor dem Verlust des Datenträgers; mindestens ein Profil muss deshalb an einen "
      "anderen Ort sichern.",
      "Lager: Für Artikel mit Chargen, Mindesthaltbarkeitsdaten oder Seriennummern ist die Angabe beim Wareneingang "
      "Pflicht. Jede Lagerbewegung trägt ihre Charge (stock_batches) oder Seriennummer (stock_serials). Abgänge ohne "
      "Angabe nehmen die Charge mit dem frühesten Mindesthaltbarkeitsdatum (FEFO) oder die am längsten gelagerte "
      "Seriennummer; Rücknahmen und Stornos buchen dieselben Chargen und Seriennummern zurück, Umlagerungen nehmen "
      "sie mit. Bestand aus der Zeit vor der Chargenführung wird als „ohne Charge“ geführt.",
      "Newsletter: Je Newsletter werden Betreff, Text, Bilder, Anhänge, Kundenfilter, Versandkonto, Beginn und Ende, "
      "je Empfänger Adresse, Ergebnis, Fehler und Zeitpunkt aufbewahrt. Ein versandter Newsletter kann nicht mehr "
      "geändert oder gelöscht werden. Angeschrieben werden nur Kunden mit E-Mail-Adresse und ohne Widerspruch "
      "(§ 7 Abs. 3 UWG, Art. 21 DSGVO), jede Adresse einmal. Bilder und Anhänge liegen unter uploads/newsletter und "
      "sind Teil der Sicherung; das Kennwort eines eigenen Newsletter-Postfachs wird verschlüsselt gespeichert.",
      "Zu Aufgaben hochgeladene Dateien liegen unter uploads/tasks und sind Teil der Sicherung. Sie sind keine "
      "Buchungsbelege (Unterlagen, die Buchungen betreffen, werden als Ein- oder Ausgangsrechnung oder an der Buchung "
      "erfasst und dort aufbewahrt); Hochladen und Löschen werden im Änderungsprotokoll festgehalten.",
  };
  zeileWennGefuellt(a, "Sicherungsziele", einstellung(s, "backup_destinations"));
  std::string letzte = vdWert("Letzte Sicherung", [&] { return backup::LetzteErfolgreicheSicherung(s.DB); });
  // Unlike the counts below, this row is always added: without a recorded backup it tells the
  // reader to set one up.
  a.Zeilen.push_back({"Letzte erfolgreiche Sicherung",
                      letzte.empty() ? "keine im Protokoll – bitte Datensicherung einrichten" : mailDatum(letzte)});
  if (int64_t n = vdZahl("Verschlüsselte Sicherungen", [&] { return backup::VerschluesselteSicherungen(s.DB); }); n > 0)
    a.Zeilen.push_back({"Verschlüsselte Sicherungen", std::to_string(n)});
  // The recipients are counted only if at least one newsletter was sent. Three newsletters with
  // 250 mails give "3 (250 Empfänger)".
  if (int64_t n = vdZahl("Newsletter", [&] { return newsletter::VersendeteNewsletter(s.DB); }); n > 0) {
    int64_t empfaenger = vdZahl("Newsletter-Empfänger", [&] { return newsletter::VersendeteNewsletterMails(s.DB); });
    a.Zeilen.push_back(
        {"Versendete Newsletter", std::to_string(n) + " (" + std::to_string(empfaenger) + " Empfänger)"});
  }
  if (int64_t n = vdZahl("Dokumente zu Aufgaben", [&] { return tasks::AufgabenDateienAnzahl(s.DB); }); n > 0)
    a.Zeilen.push_back({"Dokumente zu Aufgaben", std::to_string(n)});
  return a;
}

}  // namespace

// The single list of free texts. An entry added here is loaded, handed to the page and saved
// without further changes to the handlers. Its key is also the settings key, so renaming one
// leaves the text stored so far under the old name.
const std::vector<vdFreitext>& vdFreitexte() {
  // Built once on the first call and shared by all requests, hence const. Each entry holds key,
  // title, help text and value; the value stays empty here and is filled in a copy by the display
  // handler.
  static const std::vector<vdFreitext> k = {
      {"vd_verantwortlich", "Verantwortlichkeiten",
       "Wer erfasst Belege, wer bucht, wer gibt Zahlungen frei, wer ist für die Datensicherung zuständig? Mit "
       "Vertretung.",
       ""},
      {"vd_papierbelege", "Papierbelege und Belegeingang",
       "Wo gehen Belege ein (Post, E-Mail, Kasse)? Wie werden Papierbelege geordnet und abgelegt (Ordner, Ort)?", ""},
      {"vd_scanverfahren", "Ersetzendes Scannen",
       "Werden Papierbelege gescannt und danach vernichtet? Wer scannt, mit welchem Gerät, wie wird die "
       "Vollständigkeit und Lesbarkeit geprüft? Ohne ersetzendes Scannen: „Papierbelege werden im Original "
       "aufbewahrt.“",
       ""},
      {"vd_kontrollen", "Internes Kontrollsystem",
       "Regelmäßige Kontrollen, z. B. monatlicher Abgleich der Bankkonten, Prüfung offener Posten, "
       "Vier-Augen-Prinzip bei Zahlungen, Kontrolle der Nummernkreise.",
       ""},
      {"vd_sonstiges", "Weitere Systeme und Besonderheiten",
       "Andere Programme (Kassensystem, Lohnbuchhaltung, Steuerberater), Schnittstellen und Abweichungen vom "
       "Standard.",
       ""},
  };
  return k;
}

// Turns a text that begins with a year-month-day date into the German form, for example
// "2024-03-05 08:15:00" into "05.03.2024". Text that cannot be converted comes back trimmed but
// otherwise unchanged, so nothing is lost from the display.
std::string mailDatum(std::string_view text) {
  std::string t = trim(text);
  // Too short for a full date. This also covers the empty string, such as vd_stand before the
  // first save.
  if (t.size() < 10) return t;
  std::string datum = fmtde::formatDateDE(std::string_view(t).substr(0, 10));
  // If formatDateDE returns the ten characters unchanged, they were not converted, and the whole
  // text is returned instead of a piece cut off after ten characters.
  return datum == t.substr(0, 10) ? t : datum;
}

// The order in the braces is the order on the page, and the language also evaluates it from left
// to right. Each call reads everything again, without a common transaction, so figures in
// different sections can stem from slightly different moments.
std::vector<vdAbschnitt> verfahrensdokuAbschnitte(Server& s) {
  return {unternehmen(s), betriebe(s), ausgangsbelege(), eingang(s), buchfuehrung(s), zugriff(s),
          protokollierung(s), aufbewahrung(s)};
}

// Shows the generated sections together with the editable texts. The names put into data are the
// ones the template has to use.
void handleVerfahrensdoku(Server& s, httpd::Request& r, httpd::Response& w) {
  // A copy on purpose: the list in vdFreitexte is shared between requests, and the stored values
  // belong to this one only.
  std::vector<vdFreitext> freitexte = vdFreitexte();
  for (auto& f : freitexte) f.Wert = settings::Get(s.DB, f.Key, "");
  PageData data;
  data["Abschnitte"] = tmpl::toValue(verfahrensdokuAbschnitte(s));
  data["Freitexte"] = tmpl::toValue(std::move(freitexte));
  // Today's date, because the sections are generated at this moment. The day of the last save is
  // separate and follows as Bearbeitet.
  data["Stand"] = heuteAls("%d.%m.%Y");
  data["FreitextHoechstens"] = int64_t(kFreitextMax);
  // Empty until the free texts have been saved for the first time.
  data["Bearbeitet"] = mailDatum(settings::Get(s.DB, "vd_stand", ""));
  render(s, w, r, "settings_verfahrensdoku", std::move(data));
}

// Runs in a fixed order: check the form, check all lengths, store all texts together, then record
// the day and the audit entry. The outcomes decided here end in a message and a redirect, except
// for raw errors, which get an error response.
void handleVerfahrensdokuSave(Server& s, httpd::Request& r, httpd::Response& w) {
  // Has to come first, since the route leaves the form and token check to this handler. On failure
  // nothing more is written to the response here.
  if (!formularPruefen(s, w, r)) return;
  // Every text checked before any is stored, and refused when too long:
  // a documentation cut without a word would be wrong without anyone noticing.
  std::vector<std::pair<std::string, std::string>> werte;
  // Collects every text that is too long, so that one message names them all and the user need not
  // submit again for each.
  std::vector<std::string> zuLang;
  for (const auto& f : vdFreitexte()) {
    // Browsers send line breaks in form texts as CR LF. Reducing them before counting makes a
    // break count once: "a", a break and "b" are 3 characters, not 4.
    std::string wert = trim(replaceAll(r.formValue(f.Key), "\r\n", "\n"));
    // Exactly 10000 characters are accepted; 10001 are refused.
    if (runeCount(wert) > kFreitextMax)
      zuLang.push_back(f.Titel + ": höchstens " + std::to_string(kFreitextMax) + " Zeichen");
    // Has to follow the length check, because the move leaves wert without its text. Entries that
    // are too long are collected as well, but the return below discards the whole list.
    werte.emplace_back(f.Key, std::move(wert));
  }
  if (!zuLang.empty()) {
    flash::Set(w, r, "error", "Nicht gespeichert: " + join(zuLang, "; "));
    // Status 303 makes the browser fetch the page with GET, so a reload does not send the form
    // again. The page then reads the settings and shows the stored texts, not the refused input.
    httpd::redirect(w, r, kSeite, 303);
    return;
  }
  try {
    // All texts are stored or none, so a failure halfway cannot leave a mix of old and new
    // statements.
    s.DB.transaction([&](db::Tx& tx) {
      // Writes through tx and not through s.DB, which ties the writes to the transaction. Empty
      // texts are written too; that is how a user clears a field.
      for (const auto& [key, wert] : werte) settings::SetWithCategoryTx(tx, key, wert, kKategorie);
    });
  } catch (const std::exception& e) {
    // std::current_exception refers to the caught error only inside this handler. Raw errors get a
    // general answer without their text, while others are shown to the user through anzeigeText.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Speichern fehlgeschlagen");
    flash::Set(w, r, "error", std::string("Speichern fehlgeschlagen: ") + anzeigeText(e));
    httpd::redirect(w, r, kSeite, 303);
    return;
  }
  try {
    // Kept outside the transaction so that a failure here does not undo the texts; the save still
    // counts as successful. The year-month-day form is what mailDatum converts for display.
    settings::SetWithCategory(s.DB, "vd_stand", heuteAls("%Y-%m-%d"), kKategorie);
  } catch (const std::exception& e) {
    // the texts are stored; only the date of the last edit is missing
    log::line(log::kFehler, std::string("Verfahrensdokumentation, Stand speichern: ") + e.what());
  }
  const auth::User* u = userFromContext(r);
  // Reached only after the texts are committed, so a refused or failed save leaves no entry here.
  // Without a user in the request, ID 0 and an empty name are logged. The entry does not say which
  // texts changed, and saving unchanged texts is logged as well.
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "update", "verfahrensdokumentation", "", &r);
  flash::Set(w, r, "success", "Verfahrensdokumentation gespeichert.");
  httpd::redirect(w, r, kSeite, 303);
}

}  // namespace kh::web
