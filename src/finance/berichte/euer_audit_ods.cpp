/*
 * Builds the audit workbook for an income-surplus statement, which shows for a business and period
 * which bookings the figures rest on and which were left out. All queries run first; then six
 * sheets are filled one after the other and the file is serialised at the end. The totals of the
 * statement come from the result handed in, while the listings come from the repository and carry
 * sums of their own. One row counter and three running sums are shared by the sheets, so each
 * sheet has to set the ones it uses before it starts.
 */
#include "betriebe/stamm/euer_zeilen.h"
#include "common/error.h"
#include "common/strings.h"
#include "finance/berichte/berichte.h"
#include "finance/berichte/ods_blatt.h"
#include "money/money.h"

namespace kh::finance {

using berichtdetail::Blatt;

// The result has to belong to the same business and period as the other arguments, since nothing
// here compares them. Its taxation type steers two of the queries as well as the column layout:
// "ist" adds a payment date to the income sheet, any other value is treated as "soll".
std::string EuerAuditODS(const vat::Repository& repo, int64_t betrieb, const std::string& businessName,
                         const std::string& from, const std::string& to, const vat::EuerResult& r) {
  // Every source is read before the file is built: a workbook meant to
  // prove completeness leaves only complete, or not at all.
  const bool ist = r.TaxationType == "ist";
  const auto einnahmen = repo.EuerAuditIncomeRows(betrieb, from, to);
  const auto unbenutzt = repo.EuerUnusedBookings(betrieb, from, to, r.TaxationType);
  const auto vordruck = betriebe::EuerVordruck();
  std::vector<vat::EuerManualBookingRow> manuell;
  // The list is declared outside the try so that it outlives it. These reads also stand outside
  // the large try below, so a failed query reports its own message and is not wrapped a second
  // time as a failed ODS.
  try {
    manuell = repo.EuerManualBookings(betrieb, from, to);
  } catch (...) {
    rethrowWrapped("Manuelle und Bankimport-Buchungen konnten nicht gelesen werden");
  }
  // Maps the key of an expense line to its single bookings; the key "unmapped" collects those
  // without a line.
  std::map<std::string, std::vector<vat::EuerDetailRow>> einzeln;
  try {
    einzeln = repo.EuerDetailRows(betrieb, from, to, r.TaxationType);
  } catch (...) {
    rethrowWrapped("Einzelbuchungen der EÜR-Zeilen konnten nicht gelesen werden");
  }

  try {
    odswriter::File f = odswriter::NewFile();
    const int fett = f.NewStyle({odswriter::Font{true}});
    // A new file already has one sheet, "Sheet1". It is renamed to become the first sheet; the
    // others are added in the order in which they appear.
    f.SetSheetName("Sheet1", "Übersicht");
    Blatt u{f, "Übersicht", fett};
    // Next free row of the current sheet. The three helpers below write a label and a value and
    // then move on; the comma operator guarantees that the label is placed before z++ takes
    // effect.
    int z = 1;
    auto paar = [&](const std::string& a, const std::string& b) { u.text(1, z, a), u.text(2, z++, b); };
    auto betrag = [&](const std::string& a, double v) { u.text(1, z, a), u.betrag(2, z++, v); };
    auto anzahl = [&](const std::string& a, long long v) { u.text(1, z, a), u.anzahl(2, z++, v); };
    paar("EÜR-Prüfung – Berechnungsgrundlage", "");
    paar("Betrieb", businessName);
    paar("Zeitraum", euerODSDate(from) + " bis " + euerODSDate(to));
    paar("Besteuerungsart", ist ? "Zufluss/Abfluss nach Zahlung (§ 11 EStG); USt: Ist-Versteuerung"
                                : "Zufluss/Abfluss nach Zahlung (§ 11 EStG); USt: Soll-Versteuerung");
    u.text(1, z, "Erstellt am"), u.zeitpunkt(2, z++, ReportTimestamp());
    // A bare increment leaves an empty row between two groups. With the five rows above, row 6
    // stays empty and the net figures begin in row 7.
    ++z;
    betrag("Betriebseinnahmen (netto)", r.IncomeNet);
    betrag("Betriebsausgaben (netto)", r.ExpenseNet);
    betrag("= Gewinn / Verlust (netto)", r.Profit);
    ++z;
    betrag("Umsatzsteuer (vereinnahmt)", r.OutputTax);
    betrag("Vorsteuer (abziehbar)", r.InputTax);
    betrag("USt-Zahllast", r.VatPayable);
    ++z;
    // The line numbers 23 and 76 are fixed text here, whereas the category sheet takes the line of
    // its expense sum from the form data. Both places matter when the form changes.
    betrag("Summe Betriebseinnahmen (Zeile 23, Bruttoprinzip)", r.IncomeOfficial);
    betrag("Summe Betriebsausgaben (Zeile 76, Bruttoprinzip)", r.ExpenseOfficial);
    betrag("Steuerlicher Gewinn (Anlage EÜR)", r.TaxableProfit);
    ++z;
    paar("Nachrichtlich (erfolgsneutral, nicht im Gewinn enthalten):", "");
    betrag("   Privatentnahmen", r.PrivateWithdrawal);
    betrag("   Privateinlagen", r.PrivateDeposit);
    betrag("   Nicht abziehbare Ausgaben", r.NonDeductible);
    ++z;
    anzahl("Zugrunde liegende Ausgangsbelege", r.InvoiceCount);
    anzahl("Zugrunde liegende Eingangsbelege", r.ExpenseCount);
    // This block appears only when there are such bookings and takes three rows with its spacer,
    // so the counts below it move from rows 27-29 to 30-32.
    if (r.UnassignedCount > 0) {
      ++z;
      anzahl("HINWEIS: Buchungen ohne Betriebszuordnung", r.UnassignedCount);
      betrag("   … Nettobetrag (fehlt in jeder Betriebs-EÜR)", r.UnassignedNet);
    }
    ++z;
    // The same three counts are repeated at the head of the last sheet, from the same query
    // result, so the two places agree.
    anzahl("Doppik-Buchungen des Betriebs im Zeitraum (gesamt)", unbenutzt.Total);
    anzahl("   … davon in der EÜR verwertet", unbenutzt.Used);
    anzahl("   … davon NICHT verwertet (siehe Tab „Nicht verwertete Buchungen“)", unbenutzt.Unused);
    // The arguments are first column, last column and row.
    u.fettVon(1, 2, 1);
    u.breiten({32, 24});

    f.NewSheet("Einnahmen");
    Blatt e{f, "Einnahmen", fett};
    // The head decides the width of the sheet: eight columns with the payment date, seven without.
    // The data loop tests the same flag, and both must change together or the values slip under
    // the wrong heads.
    std::vector<std::string> kopf = ist ? std::vector<std::string>{"Rechnungsnr.", "Belegdatum", "Zahldatum",
                                                                   "Kunde / Buchungstext", "EÜR-Zeile", "Netto",
                                                                   "Steuer", "Brutto (Zahlbetrag)"}
                                        : std::vector<std::string>{"Rechnungsnr.", "Belegdatum",
                                                                   "Kunde / Buchungstext", "EÜR-Zeile", "Netto",
                                                                   "USt", "Brutto"};
    e.kopf(kopf);
    const int n = int(kopf.size());
    z = 2;
    double sn = 0, st = 0, sg = 0;
    for (const auto& x : einnahmen) {
      // The column counter moves right with each cell, so leaving out the payment date pulls all
      // later columns one to the left.
      int c = 1;
      e.text(c++, z, x.DocumentNumber), e.datum(c++, z, x.DocumentDate);
      if (ist) e.datum(c++, z, x.PaymentDate);
      e.text(c++, z, x.CustomerName), e.text(c++, z, x.TaxScheme);
      e.betrag(c++, z, x.Net), e.betrag(c++, z, x.Tax), e.betrag(c++, z, x.Gross);
      // Sums run over the unrounded values and are rounded once at the end, which removes the
      // residue of binary fractions without adding up rounding differences.
      sn += x.Net, st += x.Tax, sg += x.Gross;
      ++z;
    }
    // The sum row is placed from the right edge, so it fits both layouts. With n = 8 the label is
    // in column 5 and the amounts in 6 to 8, with n = 7 it is 4 and 5 to 7. Without income rows it
    // stands in row 2 with zeros.
    e.text(n - 3, z, "Summe");
    e.betrag(n - 2, z, money::RoundN(sn, 2)), e.betrag(n - 1, z, money::RoundN(st, 2)), e.betrag(n, z, money::RoundN(sg, 2));
    e.fettVon(n - 3, n, z);
    e.breiten(std::vector<double>(std::size_t(n), 16));

    f.NewSheet("Ausgaben nach Kategorie");
    Blatt k{f, "Ausgaben nach Kategorie", fett};
    k.kopf({"EÜR-Zeile", "Kennzahl", "Kategorie", "Netto", "Steuer/Vorsteuer", "Brutto", "Belege",
            "nicht abziehbar (netto)", "KZ nicht abziehbar"});
    z = 2;
    for (const auto& l : r.Expenses) {
      if (l.Line > 0) k.anzahl(1, z, l.Line);
      else k.text(1, z, "—");
      k.text(2, z, l.Kennzahl);
      std::string label = l.Label;
      // Such a line merely details an amount that another line already contains; the label says
      // so, because the printed rows otherwise seem to add up to more than the sum.
      if (l.DavonZeile > 0)
        label += " (davon-Angabe, in Zeile " + std::to_string(l.DavonZeile) + " enthalten – nicht in der Summe)";
      k.text(3, z, label);
      // The tax is derived as gross minus net: 119 - 100 gives 19. Rounding cleans up the
      // subtraction.
      k.betrag(4, z, l.Amount), k.betrag(5, z, money::RoundN(l.Gross - l.Amount, 2)), k.betrag(6, z, l.Gross);
      k.anzahl(7, z, l.Count);
      // The code appears only together with an amount; a category that has a code but neither a
      // net nor a gross non-deductible amount leaves both cells empty.
      if (l.NichtAbziehbar != 0 || l.NichtAbziehbarGross != 0) k.betrag(8, z, l.NichtAbziehbar), k.text(9, z, l.NichtAbziehbarKZ);
      ++z;
    }
    k.anzahl(1, z, vordruck.SummeAusgaben.Line), k.text(2, z, vordruck.SummeAusgaben.Kennzahl);
    k.text(3, z, "Summe Betriebsausgaben (netto)");
    // The totals are taken from the result, not added up from the rows above, since the detail
    // lines would otherwise count twice.
    k.betrag(4, z, r.ExpenseNet), k.betrag(5, z, r.InputTax), k.betrag(6, z, r.ExpenseGross);
    k.betrag(8, z, r.NonDeductible);
    k.fettVon(3, 6, z);
    k.breiten({12, 12, 38, 18, 18, 18, 18, 18, 18});

    f.NewSheet("Manuelle & Bankimport");
    Blatt m{f, "Manuelle & Bankimport", fett};
    m.kopf({"Buchungsnr.", "Datum", "Beschreibung", "Aufwandskonto", "Gegenkonto", "Herkunft", "Netto", "Vorsteuer",
            "Betrag"});
    // Row and sums still hold the values of earlier sheets. The gross sum is not reset, as this
    // sheet prints no total for the last column.
    z = 2, sn = 0, st = 0;
    for (const auto& b : manuell) {
      m.text(1, z, b.BookingNumber), m.datum(2, z, b.BookingDate), m.text(3, z, b.Description.value_or(""));
      m.text(4, z, b.Account()), m.text(5, z, b.CreditAccount()), m.text(6, z, b.SourceLabel());
      // Either amount can stand in for the other when it is 0. With net 0 and amount 50 the net
      // column shows 50; with net 100, tax 19 and amount 0 the last column shows 119. The sum uses
      // the net after this substitution.
      const double netto = b.NetAmount != 0 ? b.NetAmount : b.Amount;
      m.betrag(7, z, netto), m.betrag(8, z, b.VatAmount), m.betrag(9, z, b.Amount != 0 ? b.Amount : netto + b.VatAmount);
      sn += netto, st += b.VatAmount;
      ++z;
    }
    m.text(6, z, "Summe"), m.betrag(7, z, money::RoundN(sn, 2)), m.betrag(8, z, money::RoundN(st, 2));
    z += 2;
    m.text(1, z, "Erläuterung:"), m.text(2, z++, "Dies sind Betriebsausgaben, die direkt in der Buchhaltung erfasst wurden");
    m.text(2, z++, "(z. B. Kontoführungsgebühren, Versicherungen, PayPal-Gebühren, direkt im Bankimport");
    m.text(2, z++, "verbuchte Ausgaben). Sie sind keiner spezifischen EÜR-Kategorie zugeordnet und");
    m.text(2, z++, "fließen als Sammelposition in die Betriebsausgaben der EÜR ein.");
    m.breiten({16, 16, 40, 16, 16, 16, 16, 16, 16});

    // The same name creates the sheet and addresses it, so it is kept in one place.
    const std::string ebName = "Ausgaben – Einzelbuchungen";
    f.NewSheet(ebName);
    Blatt eb{f, ebName, fett};
    eb.text(1, 1, "Ausgaben – Einzelbuchungen je EÜR-Zeile");
    eb.fettVon(1, 1, 1);
    z = 3;
    // Writes one section at the shared row and leaves the row ready for the next, with one empty
    // row between. Starting at 3 with two bookings, the title is in 3, the head in 4, the bookings
    // in 5 and 6, the sum in 7, and the next section starts in 9.
    auto block = [&](const std::string& titel, const std::vector<vat::EuerDetailRow>& rows) {
      eb.text(1, z++, "EÜR-Zeile: " + titel);
      const char* koepfe[8] = {"Beleg-/Buchungsnr.", ist ? "Datum (Zahlung/Buchung)" : "Datum",
                               "Lieferant / Beschreibung", "Herkunft", "Aufwandskonto", "Netto", "Steuer/VSt",
                               "Brutto"};
      for (int c = 0; c < 8; ++c) eb.text(c + 1, z, koepfe[c]);
      eb.fettVon(1, 8, z++);
      double bn = 0, bt = 0, bg = 0;
      for (const auto& x : rows) {
        eb.text(1, z, x.Number), eb.datum(2, z, x.Date), eb.text(3, z, x.Name), eb.text(4, z, x.Source);
        eb.text(5, z, x.Account), eb.betrag(6, z, x.Net), eb.betrag(7, z, x.Tax), eb.betrag(8, z, x.Gross);
        bn += x.Net, bt += x.Tax, bg += x.Gross;
        ++z;
      }
      eb.text(5, z, "Summe der Zeile"), eb.betrag(6, z, money::RoundN(bn, 2)), eb.betrag(7, z, money::RoundN(bt, 2));
      eb.betrag(8, z, money::RoundN(bg, 2));
      z += 2;
    };
    for (const auto& l : r.Expenses) {
      // A line with parts gets one section per part, under the part's label and key; a line
      // without parts is its own single part.
      std::vector<std::pair<std::string, std::string>> teile;
      if (l.Parts.empty()) teile.emplace_back(l.Label, l.Key);
      for (const auto& p : l.Parts) teile.emplace_back(p.Label, p.Key);
      for (const auto& [label, key] : teile) {
        // Unmapped bookings are held back here and printed once after the loop, so they come last
        // wherever their line stands among the expenses.
        if (key.empty() || key == "unmapped") continue;
        auto it = einzeln.find(key);
        // Lines without single bookings get no section rather than an empty table.
        if (it == einzeln.end() || it->second.empty()) continue;
        block(l.Line >= 1 ? "Zeile " + std::to_string(l.Line) + " – " + label : label, it->second);
      }
    }
    if (auto it = einzeln.find("unmapped"); it != einzeln.end() && !it->second.empty()) block("Nicht zugeordnet", it->second);
    eb.text(1, z, "Hinweis:");
    eb.text(2, z++, "Manuelle & Bankimport-Buchungen sind zusätzlich im gleichnamigen Tabellenblatt gesammelt aufgeführt.");
    eb.text(2, z, "Die AfA-Berechnungsgrundlage findet sich in der Anlagenverwaltung (Anlagen & Inventar / AfA).");
    eb.breiten({16, 16, 34, 16, 28, 16, 16, 16});

    f.NewSheet("Nicht verwertete Buchungen");
    Blatt nv{f, "Nicht verwertete Buchungen", fett};
    const char* kopfzeilen[5] = {
        "Nicht verwertete Buchungen – Vollständigkeits-Kontrolle",
        "Alle Doppik-Buchungen des Betriebs im gewählten Zeitraum, die in keine der EÜR-Berechnungen",
        "dieser Datei eingeflossen sind (weder in Einnahmen/Ausgaben noch in Privatanteile, nicht",
        "abziehbare Ausgaben oder durchlaufende Umsatzsteuer). Zusammen mit den übrigen Tabellenblättern",
        "sind damit alle Buchungen des Zeitraums nachgewiesen – entweder dort (verwertet) oder hier (nicht verwertet)."};
    // This sheet has a fixed top: the explanation in rows 1 to 5, the counts in 7 to 9, the column
    // heads in 11. The bookings therefore start in row 12, and one more line of text would need
    // all of these moved.
    for (int i = 0; i < 5; ++i) nv.text(1, i + 1, kopfzeilen[i]);
    nv.fettVon(1, 10, 1);
    nv.text(1, 7, "Buchungen im Zeitraum gesamt"), nv.anzahl(2, 7, unbenutzt.Total);
    nv.text(1, 8, "davon in der EÜR verwertet"), nv.anzahl(2, 8, unbenutzt.Used);
    nv.text(1, 9, "davon nicht verwertet (unten aufgeführt)"), nv.anzahl(2, 9, unbenutzt.Unused);
    const char* spalten[10] = {"Buchungsnr.", "Datum", "Beschreibung", "Sollkonto", "Habenkonto",
                               "Netto", "Steuer", "Betrag", "Herkunft", "Grund (nicht verwertet)"};
    for (int c = 0; c < 10; ++c) nv.text(c + 1, 11, spalten[c]);
    z = 12, sn = 0, st = 0, sg = 0;
    // Trimming removes the dangling space when an account has only a number or only a name.
    auto konto = [](const std::string& nr, const std::string& name) { return trim(nr + " " + name); };
    for (const auto& b : unbenutzt.Bookings) {
      nv.text(1, z, b.BookingNumber), nv.datum(2, z, b.BookingDate), nv.text(3, z, b.Description);
      nv.text(4, z, konto(b.DebitNumber, b.DebitName)), nv.text(5, z, konto(b.CreditNumber, b.CreditName));
      nv.betrag(6, z, b.NetAmount), nv.betrag(7, z, b.VatAmount), nv.betrag(8, z, b.Amount);
      nv.text(9, z, b.SourceLabel), nv.text(10, z, b.Reason);
      sn += b.NetAmount, st += b.VatAmount, sg += b.Amount;
      ++z;
    }
    nv.text(5, z, "Summe"), nv.betrag(6, z, money::RoundN(sn, 2)), nv.betrag(7, z, money::RoundN(st, 2));
    nv.betrag(8, z, money::RoundN(sg, 2));
    nv.fettVon(5, 8, z);
    // The note goes below the sum row, which itself is written even for an empty list.
    if (unbenutzt.Bookings.empty()) nv.text(1, z + 1, "Alle Doppik-Buchungen des Zeitraums wurden in der EÜR verwertet.");
    nv.breiten({16, 16, 32, 28, 28, 16, 16, 16, 16, 60});
    // Serialising inside the try gives a failure at this last step the same message as one while
    // filling the sheets.
    return berichtdetail::fertig(f);
  } catch (...) {
    rethrowWrapped("ODS konnte nicht erzeugt werden");
  }
}

}  // namespace kh::finance
