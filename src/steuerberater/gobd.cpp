// The GoBD data export: ten semicolon-separated tables of the business's
// books of the period, their description "index.xml" after the GDPdU
// description standard and its document type definition, in one ZIP.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "korrektur/korrektur.h"
#include "schema/datenarten.h"
#include "steuerberater/intern.h"
#include "steuerberater/steuerberater.h"
#include "ziplimit/schreiben.h"

namespace kh::steuerberater {

// Builds one ZIP for a tax audit from ten CSV tables, an index.xml describing them and the DTD for
// that index. Each table's column list drives its header line, the cell quoting in its rows and
// its entry in the index, so oeffnen() must run after the columns are set and before the first
// row. The posting and receipt tables may already be filled when Exporter::gobd starts. It then
// takes over their state, and otherwise fills them itself through the same row functions. After
// that it marks the key columns, writes the index, finishes and packs the table files and deletes
// them.
struct gobdSpalte {
  std::string Name, Beschreibung, Typ;
  // Goes only into the index, where 0 leaves the accuracy out. It formats nothing: callers hand
  // zeile() number cells that are already text with the right decimals.
  int Nachkommastellen = 0;
  // Stays false in the column builders. gobd() sets it on the first column of each table shortly
  // before the index is written.
  bool Primaerschluessel = false;
};

// One table; its rows are written into a file of the run's work folder as
// they come.
struct gobdTabelle {
  // Datei is the entry name in the ZIP and the URL in the index, and the file in the work folder
  // has "gobd-" in front of it. Name is what the foreign keys of other tables point to.
  std::string Datei, Name, Beschreibung;
  std::vector<gobdSpalte> Spalten;
  // Pairs of a column of this table and the Name, not the file name, of the table it refers to.
  std::vector<std::pair<std::string, std::string>> Fremdschluessel;
  // Data rows only. The header line written by oeffnen() isn't counted, so the value can serve as
  // the number of records in the result.
  size_t anzahl = 0;
  // Shared, so a table can be handed from the prefilled state into the export's list while its
  // file and buffer stay the same object.
  std::shared_ptr<auslagerDatei> datei;

  // Opens the table's file and writes the column line.
  void oeffnen(const Arbeitsordner& ordner) {
    datei = std::make_shared<auslagerDatei>(ordner.datei("gobd-" + Datei), false);
    std::string& out = datei->puffer();
    for (size_t i = 0; i < Spalten.size(); ++i) out += (i ? ";" : "") + Spalten[i].Name;
    out += "\r\n";
  }

  // Appends one record, with the values in the order of Spalten. Only text columns go through the
  // CSV quoting. Number and date cells are appended as they come, so the caller must format them
  // and keep semicolons out of them.
  void zeile(const std::vector<std::string>& werte) {
    // Checked before the buffer is touched, so a row with too few or too many values stops the
    // export and leaves no half-written or shifted record behind.
    if (werte.size() != Spalten.size())
      throw Error("GoBD-Tabelle " + Name + ": " + std::to_string(werte.size()) + " statt " +
                  std::to_string(Spalten.size()) + " Werte");
    std::string& zeilenText = datei->puffer();
    for (size_t i = 0; i < werte.size(); ++i) {
      if (i) zeilenText += ';';
      if (Spalten[i].Typ == "text") {
        // auditors open the tables in spreadsheets as well: no text cell
        // begins a formula
        zeilenText += csvZelle(einzeilig(werte[i]), ';', true);
      } else {
        zeilenText += werte[i];
      }
    }
    // Must stay the same as the RecordDelimiter named in the index.
    zeilenText += "\r\n";
    ++anzahl;
    datei->weiter();
  }
};

namespace {

// Short builders for the column lists. The second argument differs: T takes the description there,
// Z the number of decimals. Z("Menge", 4) is a number with four decimals, while a whole number
// with a description needs the 0 spelled out, as in Z("Nr", 0, "...").
gobdSpalte T(std::string n, std::string b = "") { return {std::move(n), std::move(b), "text", 0, false}; }
gobdSpalte Z(std::string n, int dec = 0, std::string b = "") { return {std::move(n), std::move(b), "zahl", dec, false}; }
gobdSpalte D(std::string n) { return {std::move(n), "", "datum", 0, false}; }

std::string n(int64_t x) { return std::to_string(x); }
std::string zahl4(double x) { return fmtde::InputNumDE(x, 4); }
// A rate of zero or below counts as no rate and gives an empty cell rather than a 0.
std::string kursText(double x) { return x <= 0 ? "" : fmtde::InputNumDE(x, 6); }
// Ten characters are the length of a date such as 2024-03-05, so a time behind it is dropped and
// the cell fits the date format given in the index.
std::string datum(const std::string& s) { return datumDE(ersteZeichen(s, 10)); }
std::string datumOpt(const std::optional<std::string>& s) { return s ? datum(*s) : ""; }
// Needs 19 characters for date and time: "2024-03-05 14:07:09" gives the date from positions 0 to
// 9 and "14:07:09" from position 11, whatever separator stands at 10. Shorter values are treated
// as a plain date. The column that uses it is declared as text, because the date format in the
// index has no time.
std::string datumZeitText(const std::string& s) {
  if (s.size() >= 19) return datumDE(s.substr(0, 10)) + " " + s.substr(11, 8);
  return datumDE(s);
}

// Writes the index as text, element by element. The DTD from gdpduDTD() fixes the order of the
// child elements, so moving, adding or renaming one here needs the matching change there. The key
// flags of the columns must be set before the call.
std::string gobdIndex(const betriebe::Betrieb& b, const std::vector<gobdTabelle>& tabellen, const Auswahl& a) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE DataSet SYSTEM \"gdpdu-01-09-2004.dtd\">\n";
  // Indents by two blanks per level and appends the text unchanged. Neither this helper nor el()
  // escapes anything, so values that come from data or tables are passed through xe() by the
  // caller.
  auto z = [&](int ebene, const std::string& t) { x += std::string(static_cast<size_t>(ebene) * 2, ' ') + t + "\n"; };
  auto el = [&](int ebene, const std::string& name, const std::string& inhalt) {
    z(ebene, "<" + name + ">" + inhalt + "</" + name + ">");
  };
  z(0, "<DataSet>");
  el(1, "Version", "1.0");
  z(1, "<DataSupplier>");
  el(2, "Name", xe(b.Name));
  // The trim covers a missing half: with only a city the leading blank goes away. With both
  // missing, the single blank becomes empty and the index shows "-", because the DTD requires a
  // Location element.
  std::string ort = trim(b.PostalCode.value_or("") + " " + b.City.value_or(""));
  el(2, "Location", xe(ort.empty() ? "-" : ort));
  el(2, "Comment", xe("Datenträgerüberlassung KontorBuchhaus, Zeitraum " + datumDE(a.Von) + " bis " + datumDE(a.Bis)));
  z(1, "</DataSupplier>");
  z(1, "<Media>");
  el(2, "Name", "Datenträger 1");
  for (const auto& t : tabellen) {
    z(2, "<Table>");
    el(3, "URL", xe(t.Datei));
    el(3, "Name", xe(t.Name));
    el(3, "Description", xe(t.Beschreibung));
    // The chosen period is stated for every table alike, also for master data such as accounts and
    // cost centres, whose queries don't filter by date.
    z(3, "<Validity>");
    z(4, "<Range>");
    el(5, "From", xe(datumDE(a.Von)));
    el(5, "To", xe(datumDE(a.Bis)));
    z(4, "</Range>");
    el(4, "Format", "DD.MM.YYYY");
    z(3, "</Validity>");
    z(3, "<UTF8/>");
    el(3, "DecimalSymbol", ",");
    el(3, "DigitGroupingSymbol", ".");
    z(3, "<Range>");
    el(4, "From", "2");
    z(3, "</Range>");
    z(3, "<VariableLength>");
    el(4, "ColumnDelimiter", ";");
    // Passed without xe() on purpose. The XML reader has to resolve the two character references
    // to CR and LF, the line end that zeile() writes; escaping the ampersands would turn them into
    // literal text.
    el(4, "RecordDelimiter", "&#13;&#10;");
    el(4, "TextEncapsulator", "\"");
    // Columns are listed in file order. The DTD wants the primary key before the ordinary columns,
    // which holds because the key is the first column of each table.
    for (const auto& s : t.Spalten) {
      std::string tag = s.Primaerschluessel ? "VariablePrimaryKey" : "VariableColumn";
      z(4, "<" + tag + ">");
      el(5, "Name", xe(s.Name));
      if (!s.Beschreibung.empty()) el(5, "Description", xe(s.Beschreibung));
      if (s.Typ == "zahl") {
        z(5, "<Numeric>");
        if (s.Nachkommastellen > 0) el(6, "Accuracy", std::to_string(s.Nachkommastellen));
        z(5, "</Numeric>");
      } else if (s.Typ == "datum") {
        z(5, "<Date>");
        el(6, "Format", "DD.MM.YYYY");
        z(5, "</Date>");
      } else {
        z(5, "<AlphaNumeric/>");
      }
      z(4, "</" + tag + ">");
    }
    // Foreign keys come after all columns, as the DTD demands. For the invoice items this yields
    // Rechnung_ID with a reference to Ausgangsrechnungen.
    for (const auto& [spalte, ziel] : t.Fremdschluessel) {
      z(4, "<ForeignKey>");
      el(5, "Name", xe(spalte));
      el(5, "References", xe(ziel));
      z(4, "</ForeignKey>");
    }
    z(3, "</VariableLength>");
    z(2, "</Table>");
  }
  z(1, "</Media>");
  z(0, "</DataSet>");
  return x;
}


}  // namespace

// The four receipt tables travel together, since one receipt writes its head row and its item rows
// in the same call of gobdZeilen().
struct gobdBelegTabellen {
  gobdTabelle aus, ausPos, ein, einPos;
};

// Sets up and opens all four tables, so that even a period without receipts yields files with a
// header line. The order of the columns here must match the order of the values in the two
// gobdZeilen() functions; zeile() notices a wrong count but not two swapped values.
std::shared_ptr<gobdBelegTabellen> gobdBelegTabellenOeffnen(const Arbeitsordner& ordner) {
  auto tp = std::make_shared<gobdBelegTabellen>();
  auto& t = *tp;
  t.aus = {"ausgangsrechnungen.csv",
          "Ausgangsrechnungen",
          "Finalisierte Rechnungen und Gutschriften (Rechnungsausgangsbuch)",
          {Z("ID"), T("Belegnummer"), T("Belegart"), D("Belegdatum"), D("Faelligkeit"), D("Leistungsdatum"),
           T("Debitor"), T("Kundennummer"), T("Kunde"), Z("Netto", 2), Z("Steuer", 2), Z("Brutto", 2), T("Waehrung"),
           T("Steuerregelung"), T("Status"), T("Bezugsbeleg")},
          {{"Debitor", "Debitoren"}}};
  t.aus.oeffnen(ordner);
  t.ausPos = {"ausgangsrechnungen_positionen.csv",
          "Ausgangsrechnungen_Positionen",
          "Positionen der Ausgangsrechnungen",
          {Z("ID"), Z("Rechnung_ID"), Z("Position"), T("Artikelnummer"), T("Bezeichnung"), Z("Menge", 4), T("Einheit"),
           Z("Einzelpreis_netto", 4), Z("Steuersatz", 2), Z("Netto", 2), Z("Steuer", 2), Z("Brutto", 2),
           T("Erloeskonto")},
          {{"Rechnung_ID", "Ausgangsrechnungen"}, {"Erloeskonto", "Konten"}}};
  t.ausPos.oeffnen(ordner);
  t.ein = {"eingangsrechnungen.csv",
          "Eingangsrechnungen",
          "Gebuchte Eingangsrechnungen (Rechnungseingangsbuch)",
          {Z("ID"), T("Rechnungsnummer"), T("Belegart"), D("Belegdatum"), D("Faelligkeit"), D("Leistungsdatum"),
           T("Kreditor"), T("Lieferant"), T("UStIdNr"), Z("Netto", 2), Z("Steuer", 2), Z("Brutto", 2), T("Waehrung"),
           Z("Kurs", 6), T("Steuerfall"), T("Status"), D("Zahlungsdatum")},
          {{"Kreditor", "Kreditoren"}}};
  t.ein.oeffnen(ordner);
  t.einPos = {"eingangsrechnungen_positionen.csv",
          "Eingangsrechnungen_Positionen",
          "Positionen der Eingangsrechnungen",
          {Z("ID"), Z("Rechnung_ID"), Z("Position"), T("Bezeichnung"), Z("Menge", 4), Z("Einzelpreis_netto", 4),
           Z("Steuersatz", 2), Z("Netto", 2), Z("Steuer", 2), T("Aufwandskonto")},
          {{"Rechnung_ID", "Eingangsrechnungen"}, {"Aufwandskonto", "Konten"}}};
  t.einPos.oeffnen(ordner);
  return tp;
}

// Writes one outgoing receipt. The totals of the head row are summed from r.Zeilen, while the item
// rows come from the document's own items, so the two tables draw on different lists.
void gobdZeilen(gobdBelegTabellen& t, const ausgangsBeleg& r) {
  const auto& d = r.Doc;
  double netto = 0, steuer = 0;
  // Revenue account by tax rate, used to give each item its account. If several lines share a
  // rate, the account of the last one stays. The key is a double and is compared exactly, so an
  // item finds its account only if its rounded rate equals the line's rate; otherwise the cell
  // stays empty.
  std::map<double, std::string> erloes;
  for (const auto& z : r.Zeilen) {
    netto += z.Netto;
    steuer += z.Steuer;
    if (z.Erloes) erloes[z.Satz] = z.Erloes->Nummer;
  }
  // Gross is the sum of the already rounded net and tax, so the three columns always add up for a
  // reader. With net 10.004 and tax 1.904 the row shows 10.00, 1.90 and 11.90, whereas rounding
  // the raw sum would give 11.91.
  t.aus.zeile({n(d.ID), d.DocumentNumber, r.Gutschrift ? "Gutschrift" : "Rechnung", datum(d.DocumentDate),
              datumOpt(d.DueDate),
              datum(leistungsdatum({&d.ServiceDateTo, &d.DeliveryDate, &d.ServiceDateFrom}, d.DocumentDate)),
              r.DebitorNr, r.KundeNr, r.KundeName, betragSigniert(round2(netto)), betragSigniert(round2(steuer)),
              betragSigniert(round2(round2(netto) + round2(steuer))), d.Currency, d.TaxScheme, d.Status,
              d.ParentDocumentNumber.value_or("")});
  for (const auto& it : d.Items) {
    double pn = round2(it.LineNet), ps = round2(it.LineTax);
    // Items of a credit note are made negative whatever sign they are stored with: 100 and -100
    // both become -100. The gross of the item is formed afterwards and so carries the sign too.
    if (r.Gutschrift) {
      pn = -std::fabs(pn);
      ps = -std::fabs(ps);
    }
    auto ek = erloes.find(round2(it.TaxRate));
    t.ausPos.zeile({n(it.ID), n(d.ID), n(it.Position), it.SKU.value_or(""), it.Name, zahl4(it.Quantity),
                it.UnitLabel.value_or(""), zahl4(it.UnitPriceNet), betragSigniert(round2(it.TaxRate)),
                betragSigniert(pn), betragSigniert(ps), betragSigniert(round2(pn + ps)),
                ek == erloes.end() ? "" : ek->second});
  }
}

// Counterpart for incoming invoices. It needs the account index because the items hold only
// account IDs, while the table shows account numbers.
void gobdZeilen(gobdBelegTabellen& t, const eingangsBeleg& r, const kontenIndex& k) {
  const auto& ii = r.II;
  double netto = 0, steuer = 0;
  for (const auto& z : r.Zeilen) {
    netto += z.Netto;
    steuer += z.Steuer;
  }
  // Abrechnung is tested first, so a receipt with both flags is listed as Abrechnungsgutschrift
  // and not as Gutschrift.
  t.ein.zeile({n(ii.ID), ii.InvoiceNumber, r.Abrechnung ? "Abrechnungsgutschrift" : r.Gutschrift ? "Gutschrift" : "Rechnung",
              datum(ii.InvoiceDate), datumOpt(ii.DueDate),
              datum(leistungsdatum({&ii.ServiceDate, &ii.DeliveryDate, &ii.ServicePeriodEnd}, ii.InvoiceDate)),
              r.KreditorNr, r.LiefName, r.LiefUStID, betragSigniert(round2(netto)), betragSigniert(round2(steuer)),
              betragSigniert(round2(round2(netto) + round2(steuer))), ii.Currency, kursText(r.Kurs),
              ii.ReverseChargeMode, ii.Status, datumOpt(ii.PaymentDate)});
  for (const auto& it : r.Items) {
    // The account of the item wins; without one (0 or less) the account of the whole invoice
    // applies. An ID that the index doesn't know leaves the cell empty.
    int64_t kontoID = it.ExpenseAccountID > 0 ? it.ExpenseAccountID : ii.ExpenseAccountID;
    auto kk = k.get(kontoID);
    t.einPos.zeile({n(it.ID), n(ii.ID), n(it.Position), it.Description, zahl4(it.Quantity), zahl4(it.UnitPriceNet),
                betragSigniert(round2(it.TaxRate)), betragSigniert(round2(it.LineNet)),
                betragSigniert(round2(it.LineTax)), kk ? kk->Nummer : ""});
  }
}

// The postings table with the IDs of the rows written to it. The IDs later decide which
// corrections belong in the export, so both must grow together.
struct gobdBuchungen {
  gobdTabelle tabelle;
  std::vector<int64_t> ids;
};

std::shared_ptr<gobdBuchungen> gobdBuchungenOeffnen(const Arbeitsordner& ordner) {
  auto g = std::make_shared<gobdBuchungen>();
  g->tabelle = {"buchungen.csv",
                "Buchungen",
                "Buchungsjournal des Betriebs im Zeitraum (Doppik: Soll an Haben, Steuer als eigene Teilbuchung)",
                {Z("ID"), T("Buchungsnummer"), D("Buchungsdatum"), D("Wertstellung"), T("Buchungstext"),
                 T("Sollkonto"), T("Habenkonto"), Z("Betrag", 2), Z("Steuersatz", 2), Z("Steuerbetrag", 2),
                 Z("Steuerteilbuchung"), T("Kostenstelle"), T("Belegnummer"), T("Quelle"), Z("Quelle_ID"),
                 Z("Teilbuchung_von"), Z("Storno"), Z("Storniert_durch"), Z("Geloescht"), T("Angelegt_am"),
                 T("Angelegt_von")},
                {{"Sollkonto", "Konten"}, {"Habenkonto", "Konten"}, {"Kostenstelle", "Kostenstellen"}}};
  g->tabelle.oeffnen(ordner);
  return g;
}

// Writes one posting of the journal; called for each row while the period is read. A missing
// account ID is looked up as 0.
void gobdBuchung(gobdBuchungen& g, const kontenIndex& k, const db::Row& r) {
  // The account numbers come from the chart already read, not from two
  // joins per posting.
  auto soll = k.get(r.opt<int64_t>(bsp::Soll).value_or(0)), haben = k.get(r.opt<int64_t>(bsp::Haben).value_or(0));
  // Leaves before anything is stored: a posting for which the index lacks either account appears
  // neither in the table nor in the IDs, and its corrections are left out with it.
  if (!soll || !haben) return;
  g.ids.push_back(r.get<int64_t>(bsp::ID));
  // The value date may be NULL and then becomes an empty cell. The flags and the links to other
  // postings are written as plain whole numbers.
  g.tabelle.zeile({n(r.get<int64_t>(bsp::ID)), r.get<std::string>(bsp::Nummer), datum(r.get<std::string>(bsp::Datum)),
                   r.at(bsp::Wertstellung).isNull() ? "" : datum(r.get<std::string>(bsp::Wertstellung)),
                   r.get<std::string>(bsp::Text), soll->Nummer, haben->Nummer, betragSigniert(r.get<double>(bsp::Betrag)),
                   betragSigniert(r.get<double>(bsp::Satz)), betragSigniert(r.get<double>(bsp::Steuer)),
                   n(r.get<int64_t>(bsp::Steuerzeile)), r.get<std::string>(bsp::Kostenstelle),
                   r.get<std::string>(bsp::Referenz), r.get<std::string>(bsp::Quelle), n(r.get<int64_t>(bsp::QuelleID)),
                   n(r.get<int64_t>(bsp::Parent)), n(r.get<int64_t>(bsp::Storno)),
                   n(r.get<int64_t>(bsp::StorniertDurch)), n(r.get<int64_t>(bsp::Geloescht)),
                   datumZeitText(r.get<std::string>(bsp::Angelegt)), r.get<std::string>(bsp::Von)});
}

// Runs the whole export and adds the ZIP and three record counts to the result. Although const, it
// uses up gobdJournal and gobdBelege: tables filled beforehand are moved out and the pointers
// cleared, so a later call starts afresh.
void Exporter::gobd(const betriebe::Betrieb& b, const kontenIndex& k, const std::string& betriebTeil,
                    const std::string& zeitraumTeil, Ergebnis& e, const Auswahl& a) const {
  // An already existing folder is kept, since tables filled earlier have their files there. The
  // result holds the folder, in which the finished ZIP also lies.
  if (!e.Ordner) e.Ordner = std::make_shared<Arbeitsordner>(Arbeitsverzeichnis);
  // The positions are fixed: 2 takes the postings, 6 to 9 the receipts, and the counters at the
  // end read 2, 6 and 8. The order is also that of the index and the ZIP, so inserting a table
  // means adjusting all of these.
  std::vector<gobdTabelle> t(10);

  t[0] = {"konten.csv", "Konten", "Kontenplan (Sach- und Personenkonten)",
          {T("Konto", "Kontonummer"), T("Bezeichnung"), T("Kontoart", "asset/liability/equity/revenue/expense"),
           Z("Aktiv"), Z("DATEV_Automatikkonto")}};
  t[0].oeffnen(*e.Ordner);
  // the business's own accounts and the shared ones, not another's
  const std::string kontenFilter =
      b.ID > 0 ? " WHERE COALESCE(" + schema::AuswahlBedingung("chart_of_accounts", "c", true, {b.ID}) + ", 0)" : "";
  // Inactive accounts are included with Aktiv 0, so that older postings still find their account.
  // The ID as second sort key keeps the order fixed where an account number occurs twice.
  for (const auto& r : DB.query("SELECT c.`account_number`, c.`name`, c.`account_type`, COALESCE(c.`is_active`, 0), "
                                "COALESCE(c.`datev_automatic`, 0) FROM `chart_of_accounts` c" +
                                kontenFilter + " ORDER BY c.`account_number`, c.`id`"))
    t[0].zeile({r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2), n(r.get<int64_t>(3)),
                n(r.get<int64_t>(4))});

  t[1] = {"kostenstellen.csv", "Kostenstellen", "Kostenstellen", {T("Kostenstelle"), T("Bezeichnung"), Z("Aktiv")}};
  t[1].oeffnen(*e.Ordner);
  // Read without a filter on business or activity, so that a posting to a closed cost centre still
  // finds its entry.
  for (const auto& r : DB.query("SELECT `number`, `name`, COALESCE(`is_active`, 0) FROM `cost_centers` ORDER BY "
                                "`number`"))
    t[1].zeile({r.get<std::string>(0), r.get<std::string>(1), n(r.get<int64_t>(2))});

  // The postings table is written while the journal reads the period; on
  // its own, the step reads the period itself.
  if (!gobdJournal) {
    gobdJournal = gobdBuchungenOeffnen(*e.Ordner);
    try {
      buchungenDesZeitraums(DB, a, seitenGroesse(), [&](const db::Row& r) {
        // Postings that belong to no business are written only if the selection asks for them; all
        // others pass.
        if (r.get<int64_t>(bsp::OhneBetrieb) == 0 || a.JournalOhneBetrieb) gobdBuchung(*gobdJournal, k, r);
      });
    } catch (const std::exception&) {
      rethrowWrapped("Buchungen laden");
    }
  }
  // The moved table brings its open file and its row count along. The IDs have to be taken as well
  // before the state is released.
  t[2] = std::move(gobdJournal->tabelle);
  std::vector<int64_t> buchungIDs = std::move(gobdJournal->ids);  // a million postings, no tree of nodes
  gobdJournal.reset();
  // The binary search over the corrections needs ascending IDs, while they arrive in the order in
  // which the journal was read. Unsorted, the search could miss postings that are there.
  std::sort(buchungIDs.begin(), buchungIDs.end());

  t[3] = {"buchungskorrekturen.csv",
          "Buchungskorrekturen",
          "Direkte Korrekturen an Kontierung, Kostenstelle und Buchungstext (bisheriger und neuer Inhalt, "
          "Hash-Kette)",
          {Z("Nr", 0, "Laufende Nummer der Hash-Kette"), Z("Buchung_ID"), T("Feld"), T("Bisher"), T("Neu"),
           T("Bisher_Bezeichnung"), T("Neu_Bezeichnung"), T("Begruendung"), T("Benutzer"), T("Zeitpunkt"),
           T("Vorgang"), T("Hash"), T("Vorgaenger_Hash")},
          {{"Buchung_ID", "Buchungen"}}};
  t[3].oeffnen(*e.Ordner);
  std::vector<korrektur::Eintrag> korrekturen;
  try {
    // The query gets only the period and no business, so the selection by exported postings
    // follows in the loop.
    korrekturen = korrektur::ImZeitraum(DB, a.Von, a.Bis);
  } catch (const std::exception&) {
    rethrowWrapped("Buchungskorrekturen laden");
  }
  for (const auto& kz : korrekturen) {
    // Keeps only corrections whose posting is in the postings table, so that each Buchung_ID can
    // be resolved there. Number and hashes are passed on unchanged, so an entry skipped here can
    // leave a gap in the numbering and a previous hash that no row shows.
    if (!std::binary_search(buchungIDs.begin(), buchungIDs.end(), kz.EntityID)) continue;
    t[3].zeile({n(kz.Seq), n(kz.EntityID), korrektur::Feldbezeichnung(kz.Feld), kz.Alt, kz.Neu, kz.AltLabel, kz.NeuLabel, kz.Grund,
                kz.UserName, kz.Zeitpunkt, kz.Vorgang, kz.Hash, kz.PrevHash});
  }

  t[4] = {"debitoren.csv",
          "Debitoren",
          "Kunden mit Debitorenkonto",
          {T("Debitor"), T("Kundennummer"), T("Name"), T("Strasse"), T("PLZ"), T("Ort"), T("Land"), T("UStIdNr")}};
  t[4].oeffnen(*e.Ordner);
  // Takes customers with a debtor number that have at least one document of this business,
  // whatever its date. The subquery picks a single billing address, the default one first and then
  // the lowest ID, so a customer with several addresses still gives one row; without an address
  // the cells stay empty.
  for (const auto& r : DB.query(
           "SELECT c.`debitor_number`, COALESCE(c.`customer_number`, ''), COALESCE(c.`company_name`, ''), "
           "COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, ''), COALESCE(ad.`street`, ''), "
           "COALESCE(ad.`house_number`, ''), COALESCE(ad.`zip_code`, ''), COALESCE(ad.`city`, ''), "
           "COALESCE(ad.`country`, ''), COALESCE(c.`vat_id`, '') FROM `customers` c "
           "LEFT JOIN `customer_addresses` ad ON ad.`id` = (SELECT a2.`id` FROM `customer_addresses` a2 WHERE "
           "a2.`customer_id` = c.`id` AND a2.`address_type` IN ('billing', 'both') ORDER BY a2.`is_default` DESC, "
           "a2.`id` LIMIT 1) WHERE c.`debitor_number` IS NOT NULL AND c.`debitor_number` <> '' AND c.`id` IN (SELECT "
           "d.`customer_id` FROM `documents` d WHERE d.`betrieb_id` = ?) ORDER BY c.`debitor_number`",
           {a.BetriebID})) {
    // A company name of blanks counts as missing, and first and last name take its place. The trim
    // also removes the joining blank when only one of the two is set.
    std::string firma = trim(r.get<std::string>(2));
    t[4].zeile({r.get<std::string>(0), r.get<std::string>(1),
                firma.empty() ? trim(r.get<std::string>(3) + " " + r.get<std::string>(4)) : firma,
                trim(r.get<std::string>(5) + " " + r.get<std::string>(6)), r.get<std::string>(7),
                r.get<std::string>(8), toUpper(r.get<std::string>(9)), r.get<std::string>(10)});
  }

  t[5] = {"kreditoren.csv",
          "Kreditoren",
          "Lieferanten mit Kreditorenkonto",
          {T("Kreditor"), T("Kontaktnummer"), T("Name"), T("Strasse"), T("PLZ"), T("Ort"), T("Land"), T("UStIdNr"),
           T("IBAN")}};
  t[5].oeffnen(*e.Ordner);
  // A contact qualifies through an incoming invoice or through a document of the business, hence
  // the same business ID is bound twice, once for each placeholder.
  for (const auto& r : DB.query(
           "SELECT k.`creditor_number`, COALESCE(k.`contact_number`, ''), COALESCE(k.`company`, ''), "
           "COALESCE(k.`first_name`, ''), COALESCE(k.`last_name`, ''), COALESCE(k.`street`, ''), "
           "COALESCE(k.`house_number`, ''), COALESCE(k.`zip_code`, ''), COALESCE(k.`city`, ''), "
           "COALESCE(k.`country`, ''), COALESCE(k.`vat_id`, ''), COALESCE(k.`iban`, '') FROM `contacts` k WHERE "
           "k.`creditor_number` IS NOT NULL AND k.`creditor_number` <> '' AND (k.`id` IN (SELECT "
           "i.`contact_id` FROM `incoming_invoices` i WHERE i.`betrieb_id` = ?) OR k.`id` IN (SELECT d.`contact_id` "
           "FROM `documents` d WHERE d.`betrieb_id` = ?)) ORDER BY k.`creditor_number`",
           {a.BetriebID, a.BetriebID})) {
    std::string firma = trim(r.get<std::string>(2));
    t[5].zeile({r.get<std::string>(0), r.get<std::string>(1),
                firma.empty() ? trim(r.get<std::string>(3) + " " + r.get<std::string>(4)) : firma,
                trim(r.get<std::string>(5) + " " + r.get<std::string>(6)), r.get<std::string>(7),
                r.get<std::string>(8), toUpper(r.get<std::string>(9)), r.get<std::string>(10),
                r.get<std::string>(11)});
  }

  // The receipt tables are written while the receipts are read; called on
  // its own, the step writes them from the receipt lists.
  if (!gobdBelege) {
    gobdBelege = gobdBelegTabellenOeffnen(*e.Ordner);
    // Uses the same row functions as the prefilled path, so both ways give the same columns. The
    // incoming receipts additionally need the account index for their expense accounts.
    for (const auto& r : ausgangsBelege) gobdZeilen(*gobdBelege, r);
    for (const auto& r : eingangsBelege) gobdZeilen(*gobdBelege, r, k);
  }
  t[6] = std::move(gobdBelege->aus);
  t[7] = std::move(gobdBelege->ausPos);
  t[8] = std::move(gobdBelege->ein);
  t[9] = std::move(gobdBelege->einPos);
  gobdBelege.reset();
  // Done once all ten tables are in place, because the moved ones replace whole entries of the
  // list, and before gobdIndex() reads the flag. Each column list must therefore begin with its
  // key.
  for (auto& tab : t) tab.Spalten[0].Primaerschluessel = true;

  std::string name = "GoBD_Datentraegerueberlassung_" + betriebTeil + "_" + zeitraumTeil + ".zip";
  std::string pfad = e.Ordner->datei(name);
  ziplimit::Dateizip z(pfad);
  // One time for all entries, so the files in the archive carry the same timestamp.
  std::time_t zeit = std::chrono::system_clock::to_time_t(jetzt());
  z.hinzufuegen("index.xml", gobdIndex(b, t, a), zeit);
  // The entry name must equal the system identifier in the DOCTYPE line of index.xml, so that a
  // reader finds the DTD beside it.
  z.hinzufuegen("gdpdu-01-09-2004.dtd", gdpduDTD(), zeit);
  for (auto& tab : t) {
    // Rows pass through the file's buffer, so the file is finished before the ZIP reads it by its
    // path. The entry gets the name without the "gobd-" prefix, the same one the index gives as
    // URL.
    tab.datei->fertig();
    z.dateiHinzufuegen(tab.Datei, tab.datei->pfad(), zeit);
  }
  z.schliessen();
  // The table files are deleted only after the archive is closed. The error_code form doesn't
  // throw, so a file that can't be removed costs a warning and not the finished export.
  for (auto& tab : t) {
    std::error_code ec;
    std::filesystem::remove(tab.datei->pfad(), ec);
    if (ec) log::line(log::kWarnung, "Datei " + tab.datei->pfad() + " nicht entfernt: " + ec.message());
  }
  // Entered last, so an exception in an earlier step leaves no file in the result that isn't
  // complete.
  e.Dateien.push_back({name, "", pfad});
  e.Zaehler["GoBD Buchungen"] = static_cast<int64_t>(t[2].anzahl);
  e.Zaehler["GoBD Ausgangsrechnungen"] = static_cast<int64_t>(t[6].anzahl);
  e.Zaehler["GoBD Eingangsrechnungen"] = static_cast<int64_t>(t[8].anzahl);
}

// Returns the text of the DTD, built once on the first call; the reference stays valid until the
// program ends. Its content models are ordered sequences, and gobdIndex() has to write its
// elements in just this order.
const std::string& gdpduDTD() {
  // The XML declaration follows directly on the opening of the raw string, as nothing, not even a
  // line break, may stand before it. The text itself must not contain a closing parenthesis
  // followed by a double quote, which would end the string.
  static const std::string dtd = R"(<?xml version="1.0" encoding="UTF-8"?>
<!--
  gdpdu-01-09-2004.dtd
  Description of data sets handed over for a tax audit (data-carrier handover),
  after the element names and nesting of the GDPdU description standard.
  Covers the elements that KontorBuchhaus writes into its index.xml.
-->
<!ELEMENT DataSet (Version, DataSupplier?, Media+)>
<!ELEMENT Version (#PCDATA)>
<!ELEMENT DataSupplier (Name, Location, Comment)>
<!ELEMENT Location (#PCDATA)>
<!ELEMENT Comment (#PCDATA)>
<!ELEMENT Media (Name, Table+)>
<!ELEMENT Name (#PCDATA)>
<!ELEMENT Table (URL, Name?, Description?, Validity?, UTF8?, DecimalSymbol?, DigitGroupingSymbol?, Range?,
                 VariableLength)>
<!ELEMENT URL (#PCDATA)>
<!ELEMENT Description (#PCDATA)>
<!ELEMENT Validity (Range, Format?)>
<!ELEMENT Range (From, To?)>
<!ELEMENT From (#PCDATA)>
<!ELEMENT To (#PCDATA)>
<!ELEMENT Format (#PCDATA)>
<!ELEMENT UTF8 EMPTY>
<!ELEMENT DecimalSymbol (#PCDATA)>
<!ELEMENT DigitGroupingSymbol (#PCDATA)>
<!ELEMENT VariableLength (ColumnDelimiter?, RecordDelimiter?, TextEncapsulator?, VariablePrimaryKey+,
                          VariableColumn*, ForeignKey*)>
<!ELEMENT ColumnDelimiter (#PCDATA)>
<!ELEMENT RecordDelimiter (#PCDATA)>
<!ELEMENT TextEncapsulator (#PCDATA)>
<!ELEMENT VariablePrimaryKey (Name, Description?, (AlphaNumeric | Numeric | Date))>
<!ELEMENT VariableColumn (Name, Description?, (AlphaNumeric | Numeric | Date))>
<!ELEMENT AlphaNumeric (MaxLength?)>
<!ELEMENT MaxLength (#PCDATA)>
<!ELEMENT Numeric (Accuracy?)>
<!ELEMENT Accuracy (#PCDATA)>
<!ELEMENT Date (Format)>
<!ELEMENT ForeignKey (Name+, References)>
<!ELEMENT References (#PCDATA)>
)";
  return dtd;
}

}  // namespace kh::steuerberater
