// The spreadsheets behind one EÜR line: the receipts and bookings of an
// expense category, and the documents and bookings of an income bucket.
#include <cstdio>

#include "finance/berichte/berichte.h"
#include "finance/berichte/ods_blatt.h"
#include "money/money.h"

namespace kh::finance {

namespace {

using berichtdetail::Blatt;

// Fills the first sheet that both workbooks share: a head and five rows, 2 to 6. It renames the
// sheet a new file starts with, so it has to run on a fresh file, before anything else needs that
// sheet. The creation time is handed in by the caller rather than read from the clock here.
void euerDetailUebersicht(odswriter::File& f, int fett, const std::string& businessName, const std::string& positionKopf,
                          const std::string& position, const std::string& from, const std::string& to,
                          const std::string& basis, const std::string& createdAt) {
  f.SetSheetName("Sheet1", "Übersicht");
  Blatt u{f, "Übersicht", fett};
  u.kopf({"Angabe", "Wert"});
  const std::pair<std::string, std::string> paare[] = {{"Betrieb", businessName},
                                                       {positionKopf, position},
                                                       {"Zeitraum", euerODSDate(from) + " bis " + euerODSDate(to)},
                                                       {"Besteuerungsart", basis}};
  int z = 2;
  // The value call advances the row, so after the four pairs z is 6, the row of the creation time.
  for (const auto& [a, b] : paare) u.text(1, z, a), u.text(2, z++, b);
  u.text(1, z, "Erstellt am"), u.zeitpunkt(2, z, createdAt);
  u.breiten({20, 60});
}

}  // namespace

// Builds the workbook for one expense category from rows the caller has already loaded: an
// overview, the receipts, and the bookings entered without one. Nothing is filtered or compared
// here; each sheet closes with the sum of exactly the rows it lists.
std::string EuerCategoryDetailODSExact(const std::string& businessName, const std::string& label, int64_t line,
                                       const std::string& from, const std::string& to, const std::string& basis,
                                       const std::string& createdAt,
                                       const std::vector<vat::EuerExpenseInvoiceRow>& invoices,
                                       const std::vector<vat::ExpenseBookingRow>& bookings) {
  odswriter::File f = odswriter::NewFile();
  const int fett = f.NewStyle({odswriter::Font{true}});
  std::string position = label;
  if (line > 0) position = "Zeile " + std::to_string(line) + " – " + label;
  euerDetailUebersicht(f, fett, businessName, "EÜR-Position", position, from, to, basis, createdAt);

  f.NewSheet("Belege");
  Blatt b{f, "Belege", fett};
  b.kopf({"Beleg-Nr.", "Lieferant", "Rechnungsdatum", "Zahldatum", "Netto", "USt-Satz", "Vorsteuer", "Brutto"});
  int z = 2;
  // The sums are collected unrounded and rounded once in the sum row.
  double n = 0, t = 0, g = 0;
  for (const auto& i : invoices) {
    // A receipt without a number of its own is shown by its database id, for instance "#17", so
    // that it can still be found.
    b.text(1, z, i.InvoiceNumber.empty() ? "#" + std::to_string(i.ID) : i.InvoiceNumber);
    b.text(2, z, i.VendorName), b.datum(3, z, i.InvoiceDate), b.datum(4, z, i.PaymentDate);
    b.betrag(5, z, i.Net), b.satz(6, z, i.Rates), b.betrag(7, z, i.Tax), b.betrag(8, z, i.Gross);
    n += i.Net, t += i.Tax, g += i.Gross;
    ++z;
  }
  // Column 6 stays empty in the sum row, because tax rates cannot be added up.
  b.text(4, z, "Summe"), b.betrag(5, z, money::RoundN(n, 2)), b.betrag(7, z, money::RoundN(t, 2));
  b.betrag(8, z, money::RoundN(g, 2));
  b.fettVon(4, 8, z);
  b.breiten({18, 30, 14, 14, 14, 12, 14, 14});

  f.NewSheet("Buchungen");
  Blatt k{f, "Buchungen", fett};
  k.kopf({"Buchungs-Nr.", "Datum", "Beschreibung", "Netto", "USt-Satz", "Vorsteuer"});
  // Row and sums are reused for the second sheet and must start afresh, or the receipts would be
  // counted into the bookings. The gross sum is left alone, as bookings have no gross column.
  z = 2, n = 0, t = 0;
  for (const auto& x : bookings) {
    k.text(1, z, x.BookingNumber), k.datum(2, z, x.BookingDate), k.text(3, z, x.Description);
    k.betrag(4, z, x.Net);
    // A booking without a rate leaves the cell empty, which keeps it apart from one with a rate of
    // 0.
    if (x.VatRate) k.steuersatz(5, z, *x.VatRate);
    k.betrag(6, z, x.VatAmount);
    n += x.Net, t += x.VatAmount;
    ++z;
  }
  k.text(3, z, "Summe"), k.betrag(4, z, money::RoundN(n, 2)), k.betrag(6, z, money::RoundN(t, 2));
  k.fettVon(3, 6, z);
  k.breiten({18, 14, 40, 14, 12, 14});
  return berichtdetail::fertig(f);
}

// The counterpart for an income bucket. It has no form line to put before the label, and its
// documents show their type and the customer instead of a vendor and a tax rate.
std::string EuerIncomeDetailODSExact(const std::string& businessName, const std::string& label,
                                     const std::string& from, const std::string& to, const std::string& basis,
                                     const std::string& createdAt,
                                     const std::vector<vat::EuerIncomeDocumentRow>& documents,
                                     const std::vector<vat::EuerIncomeBookingRow>& bookings) {
  odswriter::File f = odswriter::NewFile();
  const int fett = f.NewStyle({odswriter::Font{true}});
  euerDetailUebersicht(f, fett, businessName, "EÜR-Position", label, from, to, basis, createdAt);

  f.NewSheet("Belege");
  Blatt b{f, "Belege", fett};
  b.kopf({"Beleg-Nr.", "Typ", "Kunde", "Belegdatum", "Zahldatum", "Netto", "USt", "Brutto"});
  int z = 2;
  double n = 0, t = 0, g = 0;
  for (const auto& d : documents) {
    // Only "credit_note" is told apart; every other type is shown as an invoice.
    b.text(1, z, d.DocumentNumber), b.text(2, z, d.DocumentType == "credit_note" ? "Gutschrift" : "Rechnung");
    b.text(3, z, d.CustomerName), b.datum(4, z, d.DocumentDate), b.datum(5, z, d.PaymentDate);
    b.betrag(6, z, d.Net), b.betrag(7, z, d.Tax), b.betrag(8, z, d.Gross);
    // Amounts are added with the sign they arrive with. A credit note lowers the sums only if its
    // row is already negative.
    n += d.Net, t += d.Tax, g += d.Gross;
    ++z;
  }
  b.text(5, z, "Summe"), b.betrag(6, z, money::RoundN(n, 2)), b.betrag(7, z, money::RoundN(t, 2));
  b.betrag(8, z, money::RoundN(g, 2));
  b.fettVon(5, 8, z);
  b.breiten({18, 12, 30, 14, 14, 14, 14, 14});

  f.NewSheet("Buchungen");
  Blatt k{f, "Buchungen", fett};
  k.kopf({"Buchungs-Nr.", "Datum", "Beschreibung", "Netto", "USt"});
  // A fresh start for the second sheet, as in the expense workbook.
  z = 2, n = 0, t = 0;
  for (const auto& x : bookings) {
    k.text(1, z, x.BookingNumber), k.datum(2, z, x.BookingDate), k.text(3, z, x.Description);
    k.betrag(4, z, x.Net), k.betrag(5, z, x.Tax);
    n += x.Net, t += x.Tax;
    ++z;
  }
  k.text(3, z, "Summe"), k.betrag(4, z, money::RoundN(n, 2)), k.betrag(5, z, money::RoundN(t, 2));
  // Bold runs from the label to the last amount column, here 3 to 5 and not 6, since income
  // bookings show no tax rate.
  k.fettVon(3, 5, z);
  k.breiten({18, 14, 40, 14, 14});
  return berichtdetail::fertig(f);
}

}  // namespace kh::finance
