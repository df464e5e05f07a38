/*
 * Builds two VAT spreadsheets, one that audits a whole return and one that lists the documents
 * behind a single position of it. The audit reads its invoices and bookings from the repository
 * and takes the totals from the finished result, while the detail export works only on what it is
 * given. Both fill one sheet after another through Blatt, with a running row number that starts at
 * 2 below the headings, and end in fertig, which yields the bytes. Sums are gathered unrounded and
 * rounded once in the sum row.
 */
#include <cmath>
#include <cstdio>
#include <vector>

#include "finance/kontenfindung.h"
#include "common/error.h"
#include "finance/berichte/berichte.h"
#include "fmtde/fmtde.h"
#include "i18n/i18n.h"
#include "money/money.h"
#include "finance/berichte/ods_blatt.h"

namespace kh::finance {

// Accepts a day with or without a time after it: "2026-03-05 10:15:00" gives "05.03.2026". Text
// that does not start with an ISO day is returned unchanged and in full.
std::string euerODSDate(const std::string& s) {
  if (s.size() < 10) return s;
  const std::string tag = s.substr(0, 10);
  const std::string de = fmtde::formatDateDE(tag);
  // An unchanged result means that the ten characters were not converted, so the whole input goes
  // back and not just its start: "2026-02-30 x" keeps the " x".
  return de == tag ? s : de;
}

namespace {

using berichtdetail::Blatt;
using berichtdetail::fertig;

}  // namespace

// The sheets of invoices and the sheet of key figures have separate sources: rows from the
// repository, figures from r. Nothing here reconciles the two, so r has to belong to the same
// business and period as the arguments.
std::string VatReturnAuditODS(const vat::Repository& repo, int64_t betrieb, const std::string& businessName,
                              const std::string& from, const std::string& to, const std::string& taxation,
                              const std::string& createdAt, const vat::Result& r) {
  // the rows as the return took them: every invoice by the type of its own
  // date, whatever type the period ends under
  const vat::Versteuerungen verlauf = Versteuerungsverlauf(repo.DB, betrieb);
  // The reads stand before the try block, so an error of theirs keeps its own text and is not
  // reported as a failure to make the spreadsheet.
  const auto aus = repo.OutgoingRows(betrieb, from, to, verlauf);
  const auto ein = repo.IncomingRowsForTaxation(betrieb, from, to, verlauf);
  const auto buch = repo.DoppikDetailRows(betrieb, from, to);
  try {
    odswriter::File f = odswriter::NewFile();
    const int fett = f.NewStyle({odswriter::Font{true}});
    f.SetSheetName("Sheet1", "Übersicht");
    // Blatt keeps a reference to f and addresses the sheet by name, so f must outlive it and the
    // name must match the one just set.
    Blatt u{f, "Übersicht", fett};
    u.text(1, 1, "USt-Prüfung"), u.text(2, 1, businessName);
    u.text(1, 2, "Zeitraum"), u.text(2, 2, euerODSDate(from) + " bis " + euerODSDate(to));
    u.text(1, 3, "Besteuerungsart");
    // Compares with exactly "ist"; every other value, "SOLL" included, is shown as Soll.
    std::string art = taxation == "ist" ? "Ist-Besteuerung (nach Zahlung)" : "Soll-Besteuerung (nach Rechnungsdatum)";
    // Each change within the period is added to the same cell, for example "; ab 01.07.2026
    // Ist-Besteuerung".
    for (const auto& w : r.TaxationChanges)
      art += "; ab " + euerODSDate(w.Ab) + (w.Art == "ist" ? " Ist-Besteuerung" : " Soll-Besteuerung");
    u.text(2, 3, art);
    u.text(1, 4, "Erstellt am"), u.zeitpunkt(2, 4, createdAt);
    u.text(1, 6, "Umsatzsteuer gesamt"), u.betrag(2, 6, r.OutputTaxTotal);
    u.text(1, 7, "Vorsteuer"), u.betrag(2, 7, r.InputTax);
    u.text(1, 8, "Verbleibende USt-Vorauszahlung"), u.betrag(2, 8, r.Payable);
    u.breiten({32, 24});

    f.NewSheet("Ausgangsrechnungen");
    Blatt a{f, "Ausgangsrechnungen", fett};
    a.kopf({"Grundlage", "Rechnungsnr.", "Belegdatum", "maßg. Datum", "Kunde", "Steuerschema", "Netto", "Steuer",
            "Brutto"});
    // z counts on through the entries and ends on the row for the sums, which is row 2 when there
    // are no invoices.
    int z = 2;
    double netto = 0, steuer = 0;
    for (const auto& o : aus) {
      a.text(1, z, o.Basis), a.text(2, z, o.DocumentNumber), a.datum(3, z, o.DocumentDate);
      a.datum(4, z, o.RelevantDate), a.text(5, z, o.Party), a.text(6, z, i18n::Label("document.tax_scheme", o.Scheme));
      a.betrag(7, z, o.Net), a.betrag(8, z, o.Tax), a.betrag(9, z, o.Gross);
      netto += o.Net, steuer += o.Tax;
      ++z;
    }
    // Net and tax get a sum, gross does not, which is why the bold range ends at column 8.
    a.text(6, z, "Summe"), a.betrag(7, z, money::RoundN(netto, 2)), a.betrag(8, z, money::RoundN(steuer, 2));
    a.fettVon(6, 8, z);
    a.breiten({16, 16, 16, 16, 24, 16, 16, 16, 16});

    f.NewSheet("Eingangsrechnungen");
    Blatt e{f, "Eingangsrechnungen", fett};
    e.kopf({"Grundlage", "Rechnungsnr.", "Belegdatum", "maßg. Datum", "Lieferant", "Status", "Netto", "Vorsteuer",
            "Brutto"});
    // The counters are shared with the sheet before. Without this reset the rows would start too
    // far down and the sums would include the outgoing invoices.
    z = 2, netto = 0, steuer = 0;
    for (const auto& i : ein) {
      e.text(1, z, i.Basis), e.text(2, z, i.InvoiceNumber), e.datum(3, z, i.InvoiceDate);
      e.datum(4, z, i.RelevantDate), e.text(5, z, i.Vendor), e.text(6, z, i18n::Label("incoming_invoice.status", i.Status));
      e.betrag(7, z, i.Net), e.betrag(8, z, i.Tax), e.betrag(9, z, i.Gross);
      netto += i.Net, steuer += i.Tax;
      ++z;
    }
    e.text(6, z, "Summe"), e.betrag(7, z, money::RoundN(netto, 2)), e.betrag(8, z, money::RoundN(steuer, 2));
    e.fettVon(6, 8, z);
    e.breiten({16, 16, 16, 16, 24, 16, 16, 16, 16});

    // The sheet is left out when there is nothing to list, so the position of the key figures
    // sheet varies: fourth without bookings, fifth with them.
    if (!buch.empty()) {
      f.NewSheet("Sonstige Buchungen");
      Blatt b{f, "Sonstige Buchungen", fett};
      b.kopf({"Buchungsnr.", "Datum", "Beschreibung", "Konten", "Art", "Netto", "Satz %", "Steuer"});
      z = 2;
      for (const auto& x : buch) {
        b.text(1, z, x.BookingNumber), b.datum(2, z, x.BookingDate), b.text(3, z, x.Description);
        b.text(4, z, x.DebitAccount + " an " + x.CreditAccount), b.text(5, z, x.Kind);
        // The rate is written as a plain number because the heading already carries the percent
        // sign; 19 stays 19 here and is not stored as 0.19.
        b.betrag(6, z, x.Net), b.betrag(7, z, x.Rate), b.betrag(8, z, x.Tax);
        ++z;
      }
      b.breiten({16, 16, 30, 16, 16, 16, 16, 16});
    }

    f.NewSheet("UStVA-Kennzahlen");
    Blatt k{f, "UStVA-Kennzahlen", fett};
    k.kopf({"KZ", "Bezeichnung", "Bemessung (netto)", "Steuer"});
    // An empty basis marks a line that has only a tax amount, which is different from a basis of
    // zero.
    struct Zeile {
      const char* kz;
      const char* label;
      std::optional<double> basis;
      double steuer;
    };
    // The order here is the order of the rows. The insertion below counts nine lines, from 81 to
    // 45, so a line added or removed among them means changing that offset too.
    std::vector<Zeile> zeilen = {
        {"81", "Steuerpflichtige Umsätze 19 %", r.NetStandard, r.TaxStandard},
        {"86", "Steuerpflichtige Umsätze 7 %", r.NetReduced, r.TaxReduced},
        {"35/36", "Steuerpflichtige Umsätze zu anderen Steuersätzen", r.NetOther, r.TaxOther},
        {"–", "Steuerfreie Umsätze (§19 / 0 %)", r.NetZero, 0},
        {"41", "Innergem. Lieferungen", r.IntraEuNet, 0},
        {"21", "Sonstige Leistungen an EU-Unternehmer (§ 18b)", r.ReverseChargeNet, 0},
        {"60", "Umsätze § 13b Abs. 5 (Empfänger schuldet)", r.ReverseChargeDomesticNet, 0},
        {"43", "Ausfuhrlieferungen (§ 4 Nr. 1a)", r.ExportNet, 0},
        {"45", "Nicht steuerbare Umsätze (Leistungsort Ausland)", r.NonTaxableNet, 0},
        {"89", "Innergem. Erwerbe zu 19 % (Steuerschuld Erwerber)", r.IntraEuAcquisitionNet, r.IntraEuAcquisitionTax},
        {"93", "Innergem. Erwerbe zu 7 % (Steuerschuld Erwerber)", r.IntraEuAcquisition7Net,
         r.IntraEuAcquisition7Tax},
        {"46", "Leistungen § 13b Abs. 1 (EU-Unternehmer)", r.ReverseCharge13bNet, r.ReverseCharge13bTax},
        {"84", "Andere Leistungen § 13b Abs. 2", r.ReverseCharge13bInlandNet, r.ReverseCharge13bInlandTax},
        {"", "Umsatzsteuer gesamt", std::nullopt, r.OutputTaxTotal},
        {"66", "Vorsteuer aus Rechnungen anderer Unternehmer", std::nullopt, r.InputTaxInvoices},
        {"61", "Vorsteuer aus innergem. Erwerben", std::nullopt, r.InputTaxIntraEu},
        {"67", "Vorsteuer aus Leistungen § 13b", std::nullopt, r.InputTax13b},
        {"", "Abziehbare Vorsteuer gesamt", std::nullopt, r.InputTax},
        {"83", "Verbleibende USt-Vorauszahlung", std::nullopt, r.Payable},
    };
    // The exempt sales without input-tax deduction follow KZ 45 where there are any.
    if (r.ExemptNet != 0)
      zeilen.insert(zeilen.begin() + 9, Zeile{"48", "Steuerfreie Umsätze ohne Vorsteuerabzug (§ 4 Nr. 8 ff.)",
                                             r.ExemptNet, 0});
    z = 2;
    // A missing basis becomes an empty cell, whereas a basis of 0 is written as a number. The tax
    // is written in every line, so the exempt sales show a 0 in column 4.
    for (const auto& x : zeilen) {
      k.text(1, z, x.kz), k.text(2, z, x.label);
      if (x.basis) k.betrag(3, z, *x.basis);
      else k.text(3, z, "");
      k.betrag(4, z, x.steuer);
      ++z;
    }
    k.breiten({8, 32, 20, 20});
    return fertig(f);
  } catch (...) {
    // The function has no value to return here and depends on rethrowWrapped to throw.
    rethrowWrapped("ODS konnte nicht erzeugt werden");
  }
}

// Reads nothing itself: the caller picks the rows that belong to the position and hands over the
// texts for period and taxation ready to print. An empty list still gets its sheet, with headings
// and a sum row of zeros.
std::string VatReturnDetailODS(const std::string& businessName, const std::string& positionLabel,
                               const std::string& from, const std::string& to, const std::string& periodText,
                               const std::string& taxationText, const std::string& createdAt,
                               const std::vector<vat::EuerIncomeDocumentRow>& outgoing,
                               const std::vector<vat::IncomingRow>& incoming,
                               const std::vector<vat::BookingRow>& bookings) {
  try {
    odswriter::File f = odswriter::NewFile();
    const int fett = f.NewStyle({odswriter::Font{true}});
    f.SetSheetName("Sheet1", "Übersicht");
    Blatt u{f, "Übersicht", fett};
    u.kopf({"Angabe", "Wert"});
    const std::pair<const char*, std::string> paare[] = {
        {"Betrieb", businessName},        {"UStVA-Position", positionLabel},
        {"Zeitraum", euerODSDate(from) + " bis " + euerODSDate(to)},
        {"Voranmeldung", periodText},     {"Besteuerungsart", taxationText}};
    int z = 2;
    // The comma operator finishes the left call before the right one starts, so both cells land in
    // the same row and z moves on only afterwards.
    for (const auto& [a, b] : paare) u.text(1, z, a), u.text(2, z++, b);
    u.text(1, z, "Erstellt am"), u.zeitpunkt(2, z++, createdAt);
    u.breiten({20, 48});

    f.NewSheet("Ausgangsrechnungen");
    Blatt a{f, "Ausgangsrechnungen", fett};
    a.kopf({"Beleg-Nr.", "Kunde", "Netto", "USt", "Brutto"});
    // From here on z, n, t and g are reused by each sheet and have to be set back before its loop.
    z = 2;
    double n = 0, t = 0, g = 0;
    for (const auto& o : outgoing) {
      a.text(1, z, o.DocumentNumber), a.text(2, z, o.CustomerName);
      a.betrag(3, z, o.Net), a.betrag(4, z, o.Tax), a.betrag(5, z, o.Gross);
      n += o.Net, t += o.Tax, g += o.Gross;
      ++z;
    }
    a.text(2, z, "Summe"), a.betrag(3, z, money::RoundN(n, 2)), a.betrag(4, z, money::RoundN(t, 2));
    a.betrag(5, z, money::RoundN(g, 2));
    a.fettVon(2, 5, z);
    a.breiten({18, 30, 14, 14, 14});

    f.NewSheet("Eingangsrechnungen");
    Blatt e{f, "Eingangsrechnungen", fett};
    e.kopf({"Beleg-Nr.", "Rechnungsdatum", "Maßgebliches Datum", "Grundlage", "Lieferant", "Netto", "USt-Satz",
            "Vorsteuer", "Brutto"});
    z = 2, n = 0, t = 0, g = 0;
    for (const auto& i : incoming) {
      e.text(1, z, i.InvoiceNumber), e.datum(2, z, i.InvoiceDate), e.datum(3, z, i.RelevantDate);
      // A single rate such as "5,5 %" becomes a percentage cell, while a label with several rates
      // stays text. The cells are addressed by column, so writing 7 before 6 makes no difference.
      e.text(4, z, i.Basis), e.text(5, z, i.Vendor), e.satz(7, z, i.Rates);
      e.betrag(6, z, i.Net), e.betrag(8, z, i.Tax), e.betrag(9, z, i.Gross);
      n += i.Net, t += i.Tax, g += i.Gross;
      ++z;
    }
    e.text(5, z, "Summe"), e.betrag(6, z, money::RoundN(n, 2)), e.betrag(8, z, money::RoundN(t, 2));
    e.betrag(9, z, money::RoundN(g, 2));
    e.fettVon(5, 9, z);
    e.breiten({18, 18, 18, 18, 30, 14, 14, 14, 14});

    f.NewSheet("Buchungen");
    Blatt b{f, "Buchungen", fett};
    b.kopf({"Buchungs-Nr.", "Datum", "Beschreibung", "Konten", "Netto", "USt-Satz", "Steuer"});
    // g is not reset because bookings have no gross column and it is not used again.
    z = 2, n = 0, t = 0;
    for (const auto& x : bookings) {
      b.text(1, z, x.BookingNumber), b.datum(2, z, x.BookingDate), b.text(3, z, x.Description);
      b.text(4, z, x.DebitAccount + " an " + x.CreditAccount);
      b.betrag(5, z, x.Net), b.betrag(7, z, x.Tax);
      // The rate is shown as a whole percentage. In the default rounding mode nearbyint takes ties
      // to the even number, so 5.5 and 6.5 both give 6, and 10.7 gives 11. A rate of zero or less
      // is shown as a dash in a text cell.
      if (x.Rate > 0) b.prozent(6, z, std::nearbyint(x.Rate), 0);
      else b.text(6, z, "–");
      n += x.Net, t += x.Tax;
      ++z;
    }
    // Rounding happens only here: five bookings of 10.005 give 50.025 and so 50.03, where rounding
    // each row first would lead to another total.
    b.text(4, z, "Summe"), b.betrag(5, z, money::RoundN(n, 2)), b.betrag(7, z, money::RoundN(t, 2));
    b.fettVon(4, 7, z);
    b.breiten({18, 14, 36, 22, 14, 14, 14});
    return fertig(f);
  } catch (...) {
    rethrowWrapped("ODS konnte nicht erzeugt werden");
  }
}

}  // namespace kh::finance
