// The booking batch (DATEV category 21): rows, their 125 columns, the sort,
// the DATEV tax key of a row and the account side (index of the chart of
// accounts, padded numbers, personal accounts, individual accounts, chart
// in use).
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "betriebe/stamm/konten.h"
#include "common/error.h"
#include "common/strings.h"
#include "schema/archive.h"
#include "schema/datenarten.h"
#include "steuerberater/steuerberater.h"

namespace kh::steuerberater {

// The order is the contract: stapelZeile::felderIn addresses these columns by their 1-based place,
// so "Umsatz" is 1, "Konto" 7, "Auftragsnummer" 95 and "Abw. Skontokonto" 125. A name added,
// dropped or moved shifts every later heading away from its value. Even "Leerfeld" (103) has to
// stay, since "Festschreibung" would otherwise slip from 114 to 113. The list is built once and
// lives as long as the program, which lets buchungsstapel store its address in the file instead of
// a copy.
const std::vector<std::string>& spaltenBuchungsstapel() {
  static const std::vector<std::string> k = {
      "Umsatz (ohne Soll/Haben-Kz)", "Soll/Haben-Kennzeichen", "WKZ Umsatz", "Kurs", "Basisumsatz",
      "WKZ Basisumsatz", "Konto", "Gegenkonto (ohne BU-Schlüssel)", "BU-Schlüssel", "Belegdatum", "Belegfeld 1",
      "Belegfeld 2", "Skonto", "Buchungstext", "Postensperre", "Diverse Adressnummer", "Geschäftspartnerbank",
      "Sachverhalt", "Zinssperre", "Beleglink", "Beleginfo – Art 1", "Beleginfo – Inhalt 1", "Beleginfo – Art 2",
      "Beleginfo – Inhalt 2", "Beleginfo – Art 3", "Beleginfo – Inhalt 3", "Beleginfo – Art 4",
      "Beleginfo – Inhalt 4", "Beleginfo – Art 5", "Beleginfo – Inhalt 5", "Beleginfo – Art 6",
      "Beleginfo – Inhalt 6", "Beleginfo – Art 7", "Beleginfo – Inhalt 7", "Beleginfo – Art 8",
      "Beleginfo – Inhalt 8", "KOST1 – Kostenstelle", "KOST2 – Kostenstelle", "Kost Menge", "EU-Land u. USt-IdNr.",
      "EU-Steuersatz", "Abw. Versteuerungsart", "Sachverhalt L+L", "Funktionsergänzung L+L",
      "BU 49 Hauptfunktionstyp", "BU 49 Hauptfunktionsnummer", "BU 49 Funktionsergänzung",
      "Zusatzinformation – Art 1", "Zusatzinformation – Inhalt 1", "Zusatzinformation – Art 2",
      "Zusatzinformation – Inhalt 2", "Zusatzinformation – Art 3", "Zusatzinformation – Inhalt 3",
      "Zusatzinformation – Art 4", "Zusatzinformation – Inhalt 4", "Zusatzinformation – Art 5",
      "Zusatzinformation – Inhalt 5", "Zusatzinformation – Art 6", "Zusatzinformation – Inhalt 6",
      "Zusatzinformation – Art 7", "Zusatzinformation – Inhalt 7", "Zusatzinformation – Art 8",
      "Zusatzinformation – Inhalt 8", "Zusatzinformation – Art 9", "Zusatzinformation – Inhalt 9",
      "Zusatzinformation – Art 10", "Zusatzinformation – Inhalt 10", "Zusatzinformation – Art 11",
      "Zusatzinformation – Inhalt 11", "Zusatzinformation – Art 12", "Zusatzinformation – Inhalt 12",
      "Zusatzinformation – Art 13", "Zusatzinformation – Inhalt 13", "Zusatzinformation – Art 14",
      "Zusatzinformation – Inhalt 14", "Zusatzinformation – Art 15", "Zusatzinformation – Inhalt 15",
      "Zusatzinformation – Art 16", "Zusatzinformation – Inhalt 16", "Zusatzinformation – Art 17",
      "Zusatzinformation – Inhalt 17", "Zusatzinformation – Art 18", "Zusatzinformation – Inhalt 18",
      "Zusatzinformation – Art 19", "Zusatzinformation – Inhalt 19", "Zusatzinformation – Art 20",
      "Zusatzinformation – Inhalt 20", "Stück", "Gewicht", "Zahlweise", "Forderungsart", "Veranlagungsjahr",
      "Zugeordnete Fälligkeit", "Skontotyp", "Auftragsnummer", "Buchungstyp", "USt-Schlüssel (Anzahlungen)",
      "EU-Mitgliedstaat (Anzahlungen)", "Sachverhalt L+L (Anzahlungen)", "EU-Steuersatz (Anzahlungen)",
      "Erlöskonto (Anzahlungen)", "Herkunft-Kz", "Leerfeld", "KOST-Datum", "SEPA-Mandatsreferenz", "Skontosperre",
      "Gesellschaftername", "Beteiligtennummer", "Identifikationsnummer", "Zeichnernummer", "Postensperre bis",
      "Bezeichnung", "Kennzeichen", "Festschreibung", "Leistungsdatum", "Datum Zuord.", "Fälligkeit",
      "Generalumkehr", "Steuersatz", "Land", "Abrechnungsreferent", "BVV-Position",
      "EU-Mitgliedstaat u. UStID (Ursprung)", "EU-Steuersatz (Ursprung)", "Abw. Skontokonto",
  };
  return k;
}

// Headings are matched to values by place here as well. The "Leerfeld" entries hold a position
// each, so removing one as unused would move all columns behind it. The reference stays valid for
// the whole program run and may be kept as a pointer.
const std::vector<std::string>& spaltenDebKred() {
  static const std::vector<std::string> k = {
      "Konto", "Name (Adressatentyp Unternehmen)", "Unternehmensgegenstand", "Name (Adressatentyp natürl. Person)",
      "Vorname (Adressatentyp natürl. Person)", "Name (Adressatentyp keine Angabe)", "Adressatentyp",
      "Kurzbezeichnung", "EU-Land", "EU-USt-IdNr.", "Anrede", "Titel/Akad. Grad", "Adelstitel", "Namensvorsatz",
      "Adressart", "Straße", "Postfach", "Postleitzahl", "Ort", "Land", "Versandzusatz", "Adresszusatz",
      "Abweichende Anrede", "Abw. Zustellbezeichnung 1", "Abw. Zustellbezeichnung 2",
      "Kennz. Korrespondenzadresse", "Adresse Gültig von", "Adresse Gültig bis", "Telefon", "Bemerkung (Telefon)",
      "Telefon Geschäftsleitung", "Bemerkung (Telefon GL)", "E-Mail", "Bemerkung (E-Mail)", "Internet",
      "Bemerkung (Internet)", "Fax", "Bemerkung (Fax)", "Sonstige", "Bemerkung (Sonstige)", "Bankleitzahl 1",
      "Bankbezeichnung 1", "Bankkonto-Nummer 1", "Länderkennzeichen 1", "IBAN 1", "Leerfeld 1", "SWIFT-Code 1",
      "Abw. Kontoinhaber 1", "Kennz. Haupt-Bankverb. 1", "Bankverb. 1 Gültig von", "Bankverb. 1 Gültig bis",
      "Bankleitzahl 2", "Bankbezeichnung 2", "Bankkonto-Nummer 2", "Länderkennzeichen 2", "IBAN 2", "Leerfeld 2",
      "SWIFT-Code 2", "Abw. Kontoinhaber 2", "Kennz. Haupt-Bankverb. 2", "Bankverb. 2 Gültig von",
      "Bankverb. 2 Gültig bis", "Bankleitzahl 3", "Bankbezeichnung 3", "Bankkonto-Nummer 3", "Länderkennzeichen 3",
      "IBAN 3", "Leerfeld 3", "SWIFT-Code 3", "Abw. Kontoinhaber 3", "Kennz. Haupt-Bankverb. 3",
      "Bankverb. 3 Gültig von", "Bankverb. 3 Gültig bis", "Bankleitzahl 4", "Bankbezeichnung 4",
      "Bankkonto-Nummer 4", "Länderkennzeichen 4", "IBAN 4", "Leerfeld 4", "SWIFT-Code 4", "Abw. Kontoinhaber 4",
      "Kennz. Haupt-Bankverb. 4", "Bankverb. 4 Gültig von", "Bankverb. 4 Gültig bis", "Bankleitzahl 5",
      "Bankbezeichnung 5", "Bankkonto-Nummer 5", "Länderkennzeichen 5", "IBAN 5", "Leerfeld 5", "SWIFT-Code 5",
      "Abw. Kontoinhaber 5", "Kennz. Haupt-Bankverb. 5", "Bankverb. 5 Gültig von", "Bankverb. 5 Gültig bis",
      "Leerfeld 11", "Briefanrede", "Grußformel", "Kundennummer", "Steuernummer", "Sprache", "Ansprechpartner",
      "Vertreter", "Sachbearbeiter", "Diverse-Konto", "Ausgabeziel", "Währungssteuerung", "Kreditlimit (Debitor)",
      "Zahlungsbedingung", "Fälligkeit in Tagen (Debitor)", "Skonto in Prozent (Debitor)",
      "Kreditoren-Ziel 1 (Tage)", "Kreditoren-Skonto 1 (%)", "Kreditoren-Ziel 2 (Tage)", "Kreditoren-Skonto 2 (%)",
      "Kreditoren-Ziel 3 Brutto (Tage)", "Kreditoren-Ziel 4 (Tage)", "Kreditoren-Skonto 4 (%)",
      "Kreditoren-Ziel 5 (Tage)", "Kreditoren-Skonto 5 (%)", "Mahnung", "Kontoauszug", "Mahntext", "Mahntext 2",
      "Mahntext 3", "Kontoauszugstext", "Mahnlimit Betrag", "Mahnlimit %", "Zinsberechnung", "Mahnzinssatz 1",
      "Mahnzinssatz 2", "Mahnzinssatz 3", "Lastschrift", "Verfahren", "Mandantenbank", "Zahlungsträger",
      "Indiv. Feld 1", "Indiv. Feld 2", "Indiv. Feld 3", "Indiv. Feld 4", "Indiv. Feld 5", "Indiv. Feld 6",
      "Indiv. Feld 7", "Indiv. Feld 8", "Indiv. Feld 9", "Indiv. Feld 10", "Indiv. Feld 11", "Indiv. Feld 12",
      "Indiv. Feld 13", "Indiv. Feld 14", "Indiv. Feld 15", "Abweichende Anrede (Rechnungsadresse)",
      "Adressart (Rechnungsadresse)", "Straße (Rechnungsadresse)", "Postfach (Rechnungsadresse)",
      "Postleitzahl (Rechnungsadresse)", "Ort (Rechnungsadresse)", "Land (Rechnungsadresse)",
      "Versandzusatz (Rechnungsadresse)", "Adresszusatz (Rechnungsadresse)",
      "Abw. Zustellbezeichnung 1 (Rechnungsadresse)", "Abw. Zustellbezeichnung 2 (Rechnungsadresse)",
      "Adresse Gültig von (Rechnungsadresse)", "Adresse Gültig bis (Rechnungsadresse)", "Bankleitzahl 6",
      "Bankbezeichnung 6", "Bankkonto-Nummer 6", "Länderkennzeichen 6", "IBAN 6", "Leerfeld 6", "SWIFT-Code 6",
      "Abw. Kontoinhaber 6", "Kennz. Haupt-Bankverb. 6", "Bankverb. 6 Gültig von", "Bankverb. 6 Gültig bis",
      "Bankleitzahl 7", "Bankbezeichnung 7", "Bankkonto-Nummer 7", "Länderkennzeichen 7", "IBAN 7", "Leerfeld 7",
      "SWIFT-Code 7", "Abw. Kontoinhaber 7", "Kennz. Haupt-Bankverb. 7", "Bankverb. 7 Gültig von",
      "Bankverb. 7 Gültig bis", "Bankleitzahl 8", "Bankbezeichnung 8", "Bankkonto-Nummer 8", "Länderkennzeichen 8",
      "IBAN 8", "Leerfeld 8", "SWIFT-Code 8", "Abw. Kontoinhaber 8", "Kennz. Haupt-Bankverb. 8",
      "Bankverb. 8 Gültig von", "Bankverb. 8 Gültig bis", "Bankleitzahl 9", "Bankbezeichnung 9",
      "Bankkonto-Nummer 9", "Länderkennzeichen 9", "IBAN 9", "Leerfeld 9", "SWIFT-Code 9", "Abw. Kontoinhaber 9",
      "Kennz. Haupt-Bankverb. 9", "Bankverb. 9 Gültig von", "Bankverb. 9 Gültig bis", "Bankleitzahl 10",
      "Bankbezeichnung 10", "Bankkonto-Nummer 10", "Länderkennzeichen 10", "IBAN 10", "Leerfeld 10",
      "SWIFT-Code 10", "Abw. Kontoinhaber 10", "Kennz. Haupt-Bankverb. 10", "Bankverb. 10 Gültig von",
      "Bankverb. 10 Gültig bis", "Nummer Fremdsystem", "Insolvent", "SEPA-Mandatsreferenz 1",
      "SEPA-Mandatsreferenz 2", "SEPA-Mandatsreferenz 3", "SEPA-Mandatsreferenz 4", "SEPA-Mandatsreferenz 5",
      "SEPA-Mandatsreferenz 6", "SEPA-Mandatsreferenz 7", "SEPA-Mandatsreferenz 8", "SEPA-Mandatsreferenz 9",
      "SEPA-Mandatsreferenz 10", "Verknüpftes OPOS-Konto", "Mahnsperre bis", "Lastschriftsperre bis",
      "Zahlungssperre bis", "Gebührenberechnung", "Mahngebühr 1", "Mahngebühr 2", "Mahngebühr 3",
      "Pauschalberechnung", "Verzugspauschale 1", "Verzugspauschale 2", "Verzugspauschale 3",
      "Alternativer Suchname", "Status", "Anschrift manuell geändert (Korrespondenzadresse)",
      "Anschrift individuell (Korrespondenzadresse)", "Anschrift manuell geändert (Rechnungsadresse)",
      "Anschrift individuell (Rechnungsadresse)", "Fristberechnung bei Debitor", "Mahnfrist 1", "Mahnfrist 2",
      "Mahnfrist 3", "Letzte Frist",
  };
  return k;
}

// Three columns in fixed order: the account number, its label, the language id. Like the other two
// lists it is a static, so its address can be kept.
const std::vector<std::string>& spaltenKontenbeschriftung() {
  static const std::vector<std::string> k = {"Konto", "Kontenbeschriftung", "Sprach-ID"};
  return k;
}

namespace {

// Fills a message template from left to right: each %s takes the next value, %% gives one percent
// sign. "%s %% netto" with {"7"} becomes "7 % netto". A %s without a value left gives nothing,
// surplus values are ignored, and any other percent sign is copied as it stands. Inserted values
// are not scanned again, so a percent sign inside a receipt number does no harm.
std::string ersetze(std::string fmt, const std::vector<std::string>& werte) {
  std::string out;
  size_t w = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      if (fmt[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (fmt[i + 1] == 's') {
        if (w < werte.size()) out += werte[w++];
        ++i;
        continue;
      }
    }
    out += fmt[i];
  }
  return out;
}

}  // namespace

// Convenience form that allocates a new line per call; buchungsstapel uses felderIn with one
// reused line instead.
datevZeileT stapelZeile::felder() const {
  datevZeileT f;
  felderIn(f);
  return f;
}

// Translates the row into the 125 columns. Whatever the line held before is wiped first, so the
// caller may pass the line of the previous row. Columns not mentioned here stay empty.
void stapelZeile::felderIn(datevZeileT& f) const {
  f.resize(125);
  // Needed because several columns below are set under a condition: without the reset a row
  // without a tax key would inherit the key of the row before it. Clearing the strings usually
  // keeps their memory, which is the gain of reusing the line.
  for (auto& x : f) {
    x.Wert.clear();
    x.Text = false;
  }
  // Takes the column number as counted in the heading list, from 1, and turns it into the index,
  // from 0. A position of 0 or above 125 would write outside the vector.
  auto setze = [&](int pos, std::string wert, bool text) {
    f[pos - 1].Wert = std::move(wert);
    f[pos - 1].Text = text;
  };
  // Marks the text columns before any value is set, so that those skipped below when they have
  // none (9, 21, 22, 40, 120) still count as text while empty. A new text column has to be added
  // here too if its value is conditional.
  for (int p : {2, 3, 9, 11, 12, 14, 21, 22, 37, 38, 40, 95, 96, 118, 120}) f[p - 1].Text = true;
  setze(1, betrag(Umsatz), false);
  setze(2, SollHaben, true);
  setze(3, "EUR", true);
  setze(7, Konto, false);
  setze(8, Gegenkonto, false);
  if (!BU.empty()) setze(9, BU, true);
  setze(10, datumTTMM(Belegdatum), false);
  setze(11, belegfeld(Belegfeld1, 36), true);
  setze(12, belegfeld(Belegfeld2, 12), true);
  // Less than half a cent would show as a zero amount, so the column stays empty: 0.004 is left
  // out, 0.01 is written. The absolute value lets a negative discount through.
  if (std::fabs(Skonto) >= 0.005) setze(13, betrag(Skonto), false);
  // The text is made a single line before datevText limits it to 60 characters, so the limit
  // applies to what is really written.
  setze(14, datevText(einzeilig(Buchungstext), 60), true);
  // Kind and content belong together: if either is missing, both columns stay empty.
  if (!Beleginfo1Art.empty() && !Beleginfo1.empty()) {
    setze(21, datevText(Beleginfo1Art, 20), true);
    setze(22, datevText(Beleginfo1, 210), true);
  }
  setze(37, datevText(Kost1, 36), true);
  setze(38, datevText(Kost2, 36), true);
  if (!EUUStID.empty()) setze(40, datevText(EUUStID, 15), true);
  if (EUSteuersatz > 0) setze(41, prozent(EUSteuersatz), false);
  setze(95, datevText(Auftragsnr, 30), true);
  std::string typ = Buchungstyp;
  // A booking type set on the row wins. The default is filled in when the row carries an order
  // number but no type; without an order number the column stays empty.
  if (typ.empty() && !Auftragsnr.empty()) typ = "SO";
  setze(96, typ, true);
  // Written as "0" or "1" in every row, whereas the general reversal in column 118 is left empty
  // when it does not apply.
  setze(114, Festschreiben ? "1" : "0", false);
  setze(115, datumTTMMJJJJ(Leistungsdatum), false);
  setze(117, datumTTMMJJJJ(Faelligkeit), false);
  setze(118, Generalumkehr ? "1" : "", true);
  if (!Land.empty()) setze(120, datevText(Land, 2), true);
}

// Orders by date, then by id. The dates are compared as text, which is chronological for
// YYYY-MM-DD. Rows equal in both keep the order in which they were added, because the sort is
// stable; rows of one receipt with the same date and id therefore stay in sequence.
void sortiereZeilen(std::vector<stapelZeile>& zeilen) {
  // Must stay a strict "comes before" that gives false for equal rows, as both is_sorted and
  // stable_sort require.
  auto vor = [](const stapelZeile& a, const stapelZeile& b) {
    if (a.sortDatum != b.sortDatum) return a.sortDatum < b.sortDatum;
    return a.sortID < b.sortID;
  };
  // The rows mostly come in ledger order already.
  if (!std::is_sorted(zeilen.begin(), zeilen.end(), vor)) std::stable_sort(zeilen.begin(), zeilen.end(), vor);
}

// Sorts the caller's rows in place, so the vector passed in comes back reordered. The finished
// file holds the rows as text and does not refer to them afterwards. An empty vector gives a file
// with header and headings but no data lines.
datevDatei Exporter::buchungsstapel(const std::string& bezeichnung, std::vector<stapelZeile>& zeilen,
                                    const Auswahl& a) const {
  sortiereZeilen(zeilen);
  datevDatei d;
  d.kopf = kopf(21, "Buchungsstapel", 13, bezeichnung, a);
  d.spalten = &spaltenBuchungsstapel();
  // 220 bytes per row is an estimate that spares repeated growing of the text; longer rows are
  // still taken.
  d.zeilenText.reserve(zeilen.size() * 220);
  // One line of fields serves all rows; this relies on felderIn resetting every field.
  datevZeileT felder;
  for (const auto& z : zeilen) {
    z.felderIn(felder);
    d.anfuegen(felder);
  }
  return d;
}

// Whole rates are shown without decimals, others with two: 19.004 gives "19", 5.5 gives "5.50". It
// is used for messages here, not for the columns of the batch, which go through prozent.
std::string prozentKurz(double satz) {
  double r = std::round(satz);
  char buf[64];
  if (std::fabs(satz - r) <= 0.005) std::snprintf(buf, sizeof buf, "%.0f", r);
  else std::snprintf(buf, sizeof buf, "%.2f", satz);
  return buf;
}

// Chooses the key in a fixed order of precedence: unknown account, key fixed at the account,
// automatic account, tax case, and last the plain rate. An empty key with an empty note means that
// no key is needed; an empty key with a note means that the user has to complete the row in DATEV.
// The caller must look at both.
buErgebnis steuerschluessel(const konto* k, int fall, bool vorsteuer, const std::string& beleg, double satz) {
  if (!k) return {"", beleg + ": Erlös-/Aufwandskonto unbekannt – ohne Steuerschlüssel übergeben."};
  // A key stored at the account overrides everything below, including the automatic and the tax
  // case, and gives no note.
  if (!k->FesterBU.empty()) return {k->FesterBU, ""};
  if (k->Automatik) {
    // DATEV books the account's own tax out of the gross amount. Where that
    // is not the ledger's tax (another rate, a tax-free or self-assessed
    // case on a domestic automatic account), the row goes with the key that
    // lifts the automatic and its net amount, and the ledger's tax postings
    // go as rows of their own: DATEV books exactly what the ledger holds.
    if (k->Satz <= 0) return {};
    // A normal case without a rate counts as tax-free, since an automatic account would otherwise
    // take tax out of an amount that has none. The flag decides below which explanation the note
    // carries.
    const bool steuerfrei = fall == steuerfallSteuerfrei || fall == steuerfallIGLieferung ||
                            (fall == steuerfallNormal && satz <= 0.005);
    // The account's own rate is the ledger's rate, so DATEV's automatic gives the right tax and a
    // key would be superfluous. A normal 19 % line on a 19 % account ends here; a 7 % line on the
    // same account goes on and gets 40.
    if (fall == steuerfallNormal && !steuerfrei && nahe(satz, k->Satz)) return {};
    std::string was;
    if (fall == steuerfallNormal && !steuerfrei)
      was = ersetze("Steuersatz %s %% auf dem Automatikkonto %s (%s %%)", {prozentKurz(satz), k->Nummer, prozentKurz(k->Satz)});
    else
      was = std::string(steuerfallName(fall)) + " auf dem Automatikkonto " + k->Nummer + " (" + prozentKurz(k->Satz) +
            " %)";
    // The two endings of the note tell what else to expect: nothing more for a tax-free row, a
    // separate tax row for all others. The caller has to hand the row over net and add that tax
    // row; this function merely returns the key and the note.
    return {kAufhebungAutomatik,
            beleg + ": " + was + " – mit BU 40 (Aufhebung der Automatik) netto übergeben" +
                (steuerfrei ? ", damit DATEV keine Steuer herausrechnet."
                            : "; die Steuer des Hauptbuchs folgt als eigene Buchung ohne Steuerschlüssel.")};
  }
  // Reached by accounts without a fixed key and without an automatic. Special cases return from
  // within the switch, so that their rate is never mistaken for a domestic one further down.
  switch (fall) {
    case steuerfallSteuerfrei: return {};
    case steuerfall13b:
    case steuerfall13bInland:
      // The recipient's keys, under which DATEV books input and output tax
      // from the net amount: 46 for an EU service (19 %), 94 and 91 for the
      // other § 13b services (19 % and 7 %).
      if (vorsteuer && fall == steuerfall13b && nahe(satz, 19)) return {"46", ""};
      // A combination without a key here, such as an EU service at 7 % or any case without input
      // tax, falls through to the note below.
      if (vorsteuer && fall == steuerfall13bInland && nahe(satz, 19)) return {"94", ""};
      if (vorsteuer && fall == steuerfall13bInland && nahe(satz, 7)) return {"91", ""};
      return {"", ersetze("%s: Leistung nach § 13b UStG auf dem Konto %s ohne Automatik – Steuerschlüssel in DATEV "
                          "ergänzen oder am Konto hinterlegen.",
                          {beleg, k->Nummer})};
    // Tax-free by its nature, so neither the rate nor the input tax flag is looked at.
    case steuerfallIGLieferung: return {"11", ""};
    // The key depends on the rate alone; the input tax flag plays no part.
    case steuerfallIGErwerb:
      if (nahe(satz, 19)) return {"19", ""};
      if (nahe(satz, 7)) return {"18", ""};
      return {"", ersetze("%s: innergemeinschaftlicher Erwerb mit %s %% – kein Standardschlüssel, bitte in DATEV "
                          "ergänzen.",
                          {beleg, prozentKurz(satz)})};
    // The rate belongs to another country. Without this branch a foreign rate of 19 % would get
    // the domestic key 3.
    case steuerfallOSS:
      return {"", ersetze("%s: OSS-Umsatz (%s %%) – Steuer des Bestimmungslands, bitte in DATEV über den "
                          "OSS-Sachverhalt erfassen.",
                          {beleg, prozentKurz(satz)})};
    case steuerfallDifferenz:
      return {"", ersetze("%s: Differenzbesteuerung § 25a UStG auf dem Konto %s – in DATEV über das "
                          "Differenzbesteuerungskonto buchen.",
                          {beleg, k->Nummer})};
    // The normal case, and any number not listed, is decided by the rate below.
    default: break;
  }
  // A rate of zero or below needs neither key nor note.
  if (satz <= 0.005) return {};
  // Each rate has one key for input and one for output tax: 19 % on a purchase gives 9, on a sale
  // 3. The rates are compared with nahe, so 18.995 still counts as 19.
  if (nahe(satz, 19)) return {vorsteuer ? "9" : "3", ""};
  if (nahe(satz, 7)) return {vorsteuer ? "8" : "2", ""};
  if (nahe(satz, 16)) return {vorsteuer ? "7" : "5", ""};
  if (nahe(satz, 5)) return {vorsteuer ? "6" : "4", ""};
  return {"", ersetze("%s: Steuersatz %s %% ohne DATEV-Standardschlüssel – bitte in DATEV ergänzen.",
                      {beleg, prozentKurz(satz)})};
}

// Knows the two rates 19 and 7 in both charts. Chart "04" with input tax at 7 % gives 1401, with
// output tax at 19 % 3806, each then brought to the account length. The rates 16 and 5 have a key
// in steuerschluessel but no account here, so the caller must expect an empty result even for a
// row with a key.
std::string datevSteuerkonto(const std::string& rahmen, bool vorsteuer, double satz, int64_t laenge) {
  const bool neunzehn = nahe(satz, 19), sieben = nahe(satz, 7);
  if (!neunzehn && !sieben) return "";
  const char* nr = nullptr;
  if (rahmen == "03") nr = vorsteuer ? (neunzehn ? "1576" : "1571") : (neunzehn ? "1776" : "1771");
  else if (rahmen == "04") nr = vorsteuer ? (neunzehn ? "1406" : "1401") : (neunzehn ? "3806" : "3801");
  return nr ? kontoNr(nr, laenge) : "";
}

// The first of the pair is the input tax account, the second the output tax account. Key 19 in
// chart "03" gives 1574 and 1774. An unknown chart or key gives two empty strings.
std::pair<std::string, std::string> datevSelbstveranlagungskonten(const std::string& rahmen, const std::string& bu,
                                                                  int64_t laenge) {
  const bool sk03 = rahmen == "03", sk04 = rahmen == "04";
  if (!sk03 && !sk04) return {};
  const char *vst = nullptr, *ust = nullptr;
  if (bu == "46" || bu == "94") {
    vst = sk03 ? "1577" : "1407";
    ust = sk03 ? "1787" : "3837";
  } else if (bu == "19") {
    vst = sk03 ? "1574" : "1404";
    ust = sk03 ? "1774" : "3804";
  } else if (bu == "18") {
    vst = sk03 ? "1572" : "1402";
    ust = sk03 ? "1772" : "3802";
  }
  // Both numbers are set together in every branch, so testing one covers the other.
  if (!vst) return {};
  return {kontoNr(vst, laenge), kontoNr(ust, laenge)};
}

// Single-digit keys from 2 to 9 are those steuerschluessel gives for plain rates. A two-digit key
// gives false, even on an automatic account: with 40 the automatic is lifted. The account matters
// only when the key is empty, and it may be null.
bool datevBildetSteuer(const std::string& bu, const konto* k) {
  if (bu.size() == 1 && bu[0] >= '2' && bu[0] <= '9') return true;
  return bu.empty() && k && k->Automatik && k->Satz > 0;
}

// Collects the account numbers of both standard charts from their SQL, once on first use; later
// calls return the same list. It comes out of a set and is therefore sorted and free of
// duplicates, which the binary search in ladeKonten depends on.
const std::vector<std::string>& standardKontonummern() {
  static const std::vector<std::string> nummern = [] {
    std::set<std::string> menge;
    // Matches an opening bracket followed by a quoted number of three to eight digits and a comma,
    // that is, a number standing first in a group of values: ('1576', gives 1576. Were the number
    // moved to another place in those statements, nothing would be found.
    static const RE2 muster(R"(\(\s*'(\d{3,8})'\s*,)");
    for (const char* rahmen : {"skr03", "skr04"}) {
      std::string sql;
      try {
        sql = schema::KontenrahmenSQL(db::kSQLite, rahmen);
      } catch (const std::exception&) {
        continue;  // a chart the archive lacks adds no numbers
      }
      // Just a view into sql, which therefore has to outlive the loop. Each match moves its start
      // forward, so the search ends after the last account.
      re2::StringPiece rest(sql);
      std::string nr;
      while (RE2::FindAndConsume(&rest, muster, &nr)) menge.insert(nr);
    }
    return std::vector<std::string>(menge.begin(), menge.end());
  }();
  return nummern;
}

// An unknown id gives a null pointer, not an error; steuerschluessel and datevBildetSteuer accept
// null.
std::shared_ptr<const konto> kontenIndex::get(int64_t id) const {
  auto it = nachID.find(id);
  return it == nachID.end() ? nullptr : it->second;
}

// The number as the batch needs it, brought to the account length; the index itself keeps numbers
// as stored. Empty for an unknown id.
std::string kontenIndex::nummer(int64_t id) const {
  auto k = get(id);
  return k ? kontoNr(k->Nummer, laenge) : std::string();
}

// Personal accounts are recognised by length alone: digits only, and exactly one more than a
// ledger account has. With a length of 4, "10000" is one and "8400" is not. Surrounding blanks are
// ignored.
bool kontenIndex::personenkonto(std::string_view nr) const {
  std::string t = trim(nr);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return static_cast<int64_t>(t.size()) == laenge + 1;
}

// Works on the row in place. With the flag set, account 8400, contra account 1200, key 3 and side
// "H" become account 1200, contra account 8400 and side "S", which is the same booking seen from
// the other account. Call it once per row: a second call with the same flag would turn the row
// back.
void schluesselAufsGegenkonto(stapelZeile& s, bool steuerAufKonto, int64_t laenge) {
  if (!steuerAufKonto || s.BU.empty() || s.BU == kAufhebungAutomatik) return;
  // An index without accounts, made for the length test in personenkonto, which needs nothing but
  // laenge.
  kontenIndex k;
  k.laenge = laenge;
  // beside a personal account DATEV takes the ledger account anyway
  if (k.personenkonto(s.Gegenkonto)) return;
  std::swap(s.Konto, s.Gegenkonto);
  s.SollHaben = s.SollHaben == "H" ? "S" : "H";
}

// Reads the whole chart in one query and fills two maps with different scope: nachID gets every
// account, nachNummer those the business may use. Both share the same konto objects. Any failure
// of the query is passed on as an error, so no half-filled index is returned.
kontenIndex ladeKonten(const db::DB& db, int64_t laenge, int64_t betrieb) {
  const auto& standard = standardKontonummern();
  db::Rows rows;
  try {
    // 1: the business may use the account; 2: it keeps it for itself
    const std::string sichtbar =
        betrieb > 0 ? "COALESCE(" + schema::AuswahlBedingung("chart_of_accounts", "c", true, {betrieb}) +
                          ", 0), CASE WHEN EXISTS (SELECT 1 FROM `betrieb_chart_accounts` y WHERE "
                          "y.`chart_account_id` = c.`id` AND y.`betrieb_id` = " +
                          std::to_string(betrieb) + ") THEN 1 ELSE 0 END"
                    : "1, 0";
    // Both forms of sichtbar supply exactly two columns, 7 and 8, so vat_rate is column 9 either
    // way. A column added before it would shift the numbers read in the loop.
    rows = db.query(
        "SELECT c.`id`, c.`account_number`, c.`name`, c.`account_type`, COALESCE(c.`datev_automatic`, 0), "
        "COALESCE(c.`datev_tax_key`, ''), COALESCE(c.`chart_frame`, ''), " +
        sichtbar + ", c.`vat_rate` FROM `chart_of_accounts` c");
  } catch (const std::exception&) {
    // Has to leave the function by throwing; otherwise an unreadable chart would look like an
    // empty one.
    rethrowWrapped("Konten laden");
  }
  kontenIndex idx;
  idx.laenge = laenge;
  for (const auto& r : rows) {
    auto k = std::make_shared<konto>();
    k->ID = r.get<int64_t>(0);
    k->Nummer = r.get<std::string>(1);
    k->Name = r.get<std::string>(2);
    k->Typ = r.get<std::string>(3);
    // Satz is filled further down for automatic accounts and stays 0 for all others. An automatic
    // account without a stored rate also keeps 0, which steuerschluessel and datevBildetSteuer
    // treat as forming no tax.
    k->Automatik = r.get<int64_t>(4) != 0;
    k->FesterBU = r.get<std::string>(5);
    k->Kontenrahmen = r.get<std::string>(6);
    // Individual means that the account names no chart and its number occurs in neither standard
    // chart. The stored number is compared, before any padding.
    k->Individuell =
        trim(k->Kontenrahmen).empty() && !std::binary_search(standard.begin(), standard.end(), k->Nummer);
    // The rate DATEV splits off an automatic account is the account's
    // stored one; its name may have been changed.
    if (k->Automatik)
      if (auto satz = r.opt<double>(9)) k->Satz = *satz;
    // Entered before the visibility test below, so that a posting on an account the business
    // cannot choose still finds its number.
    idx.nachID[k->ID] = k;
    if (r.get<int64_t>(7) == 0) continue;
    // The first account of a number takes the place; a later one replaces it only if the business
    // keeps it for itself. A shared 4400 and an own 4400 thus give the own one, in whichever order
    // the rows arrive, which matters because the query sets no order.
    auto [it, neu] = idx.nachNummer.emplace(k->Nummer, k);
    if (!neu && r.get<int64_t>(8) != 0) it->second = k;
  }
  return idx;
}

// The stored setting is handed to the detection as a hint, and the detection's answer decides;
// without a setting it gets an empty text. Any answer other than the two standard charts gives an
// empty code, for which datevSteuerkonto and datevSelbstveranlagungskonten return no accounts.
std::string kontenrahmenKennung(const db::DB& db) {
  std::string wert;
  auto row = db.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {"chart_frame"});
  if (row) wert = row->get<std::string>(0);
  std::string erkannt = betriebe::ErkenneKontenrahmen(db, wert);
  if (erkannt == "skr03") return "03";
  if (erkannt == "skr04") return "04";
  return "";
}

}  // namespace kh::steuerberater
