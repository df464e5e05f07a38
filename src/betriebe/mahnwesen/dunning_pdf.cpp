/*
 * Draws the German dunning letter as a PDF and keeps it on disk for later calls.
 * DunningRepository::EnsureDunningPDF is the entry with storage: it returns the kept file when
 * that is whole, and otherwise completes the interest lines, has GenerateDunningPDF draw the
 * letter, writes the bytes and then records their path in the dunning's row. GenerateDunningPDF
 * itself touches no database, so what it prints must already stand in the Dunning and the Betrieb.
 * A failure to draw reaches the caller as an exception, while a failure to store or record is only
 * logged and the letter is still returned.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/mahnwesen/dunning.h"
#include "betriebe/stamm/pdf_brief.h"
#include "betriebe/stamm/pdf_schriften.h"
#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "pdfgen/pdfgen.h"
#include "uploadpath/uploadpath.h"
#include "common/log.h"

namespace kh::betriebe {

namespace {

// Both pointers refer to string literals, which live as long as the program, so the struct can be
// returned by value and owns nothing.
struct MahnbriefStufe {
  const char* Titel;
  const char* Text;
};

// A level outside 1 to 3 gets a neutral title and text instead of an error, so a letter is drawn
// for it too.
MahnbriefStufe mahnbriefStufe(int64_t level) {
  switch (level) {
    case 1:
      return {"Zahlungserinnerung",
              "die in der obigen Rechnung ausgewiesene Forderung ist inzwischen fällig, ein Zahlungseingang konnte bei "
              "uns bislang nicht festgestellt werden. Möglicherweise ist unsere Rechnung Ihrer Aufmerksamkeit "
              "entgangen – wir bitten Sie höflich, den offenen Betrag innerhalb der unten genannten Frist zu "
              "begleichen."};
    case 2:
      return {"2. Mahnung",
              "trotz unserer Zahlungserinnerung konnten wir bislang keinen Zahlungseingang zu der obigen Rechnung "
              "feststellen. Wir fordern Sie hiermit auf, den offenen Betrag inklusive Mahngebühren und Verzugszinsen "
              "innerhalb der unten genannten Frist auf unser Konto zu überweisen."};
    case 3:
      return {"3. und letzte Mahnung",
              "auch auf unsere 2. Mahnung ist keine Zahlung eingegangen. Wir fordern Sie letztmalig auf, den offenen "
              "Betrag zuzüglich Mahngebühren und Verzugszinsen bis zum unten genannten Termin zu begleichen. Nach "
              "fruchtlosem Verstreichen dieser Frist behalten wir uns rechtliche Schritte (gerichtliches "
              "Mahnverfahren bzw. Übergabe an ein Inkasso-Unternehmen) vor."};
    default:
      return {"Mahnung", "bitte begleichen Sie den offenen Betrag."};
  }
}

// DD.MM.YYYY, or the text unchanged when it is no date.
std::string mahnbriefDatum(const std::string& s) {
  auto d = datumLesen(s);
  return d ? datumTextDE(*d) : s;
}

// Whitespace is removed first, so an IBAN stored with or without blanks prints alike: "DE1234
// 5678" becomes "DE12 3456 78". The blank is put before characters 4, 8 and so on, never at the
// start or the end. Nothing is checked for validity.
std::string mahnbriefIBAN(const std::string& iban) {
  std::string roh, out;
  for (char c : iban)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') roh += c;
  for (size_t i = 0; i < roh.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += roh[i];
  }
  return out;
}

}  // namespace

// The span ends at the dunning's own date, not today, so a letter drawn again later covers the
// same days. An unreadable date gives no lines at all.
std::vector<std::string> mahnbriefZinsZeilen(const db::DB& db, const Dunning& d, const Betrieb& b) {
  auto bis = datumLesen(d.DunningDate);
  if (!bis) return {};
  auto v = VerzugAb(d.Firma, d.DueDate, d.ErsteMahnung, d.VerzugHinweis);
  // The base rates are read on the first request from mahnZinsRechnen and kept for further ones,
  // so a calculation that doesn't ask for them costs no query. The callback returns a reference
  // into this local, which therefore has to outlive the call.
  std::optional<std::vector<Basiszinsperiode>> basis;
  auto z = mahnZinsRechnen(b, d.Firma, v, *bis, d.Offen,
                           [&]() -> const std::vector<Basiszinsperiode>& {
                             if (!basis) basis = LadeBasiszinssaetze(db);
                             return *basis;
                           });
  // An amount the user set differently keeps the periods and rates it
  // stands on, not the computed section amounts.
  const bool vonHand = std::abs(z.Betrag - d.Interest) >= 0.005;
  // Half a cent separates rounding noise from a real change. With 12.34 computed and 12.34 stored,
  // the sections keep their amounts; with 10.00 stored, the difference is 2.34 and 10.00 is passed
  // on as the amount set.
  return mahnZinsZeilen(z, d.Currency, vonHand ? std::optional<double>(d.Interest) : std::nullopt);
}

// Every line of the address is compared with the name, not just the first, so a name below a
// department line also counts as present and the address comes back unchanged. An empty name
// leaves the address as it is; an empty address yields the name alone.
std::string mahnbriefEmpfaenger(const std::string& name, const std::string& address) {
  // The invoice's address block mostly starts with the name already.
  const std::string n = trim(name);
  std::string zeile;
  // The loop runs one step past the last character so that a final line without a newline is
  // compared too.
  for (size_t i = 0; i <= address.size(); ++i) {
    if (i == address.size() || address[i] == '\n') {
      if (!n.empty() && equalFold(trim(zeile), n)) return address;
      zeile.clear();
    } else {
      zeile += address[i];
    }
  }
  if (n.empty()) return address;
  return address.empty() ? n : n + "\n" + address;
}

// The personal form needs an empty company, a last name and a salutation containing "Frau" or
// "Herr"; a search within the text also accepts "Herrn". Everything else falls through to the
// neutral form.
std::string dunningSalutation(const std::string& company, const std::string& salutation, const std::string& lastName) {
  if (company.empty() && !salutation.empty() && !lastName.empty()) {
    if (salutation.find("Frau") != std::string::npos) return "Sehr geehrte Frau " + lastName + ",";
    if (salutation.find("Herr") != std::string::npos) return "Sehr geehrter Herr " + lastName + ",";
  }
  return "Sehr geehrte Damen und Herren,";
}

// A run of other characters becomes a single underscore, so "M-2024/ 001" gives
// "mahnung_M-2024_001.pdf". Slashes and dots in the number can't reach the path this way. A blank
// number is replaced by the id.
std::string dunningDateiname(const std::string& number, int64_t id) {
  std::string n = trim(number);
  if (n.empty()) n = std::to_string(id);
  std::string out;
  bool lauf = false;
  for (char c : n) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (ok) {
      out += c;
      lauf = false;
    } else if (!lauf) {
      out += '_';
      lauf = true;
    }
  }
  return "mahnung_" + out + ".pdf";
}

// The top of page 1 uses fixed coordinates and the text below follows the current position. The
// header and footer callbacks capture locals by reference, which holds because the document is
// finished by Output before they go out of scope.
std::string GenerateDunningPDF(const Dunning& d, const Betrieb& b, const std::string& address,
                               const std::string& company, const std::string& salutation,
                               const std::string& lastName, const std::string& customerNumber,
                               const std::string& uploadsDir) {
  try {
    pdfgen::Dokument pdf;
    pdfFonts fonts = newPdfFonts(pdf, &b, uploadsDir);
    pdf.SetMargins(20, 20, 20);
    const double basis = 25;
    fonts.BasisRandUnten = basis;
    pdf.SetAutoPageBreak(true, randUnten(&b, false, basis));
    pdf.SetFooterFunc([&] { renderPageFooterPlain(pdf, b, fonts); });
    // Set before AddPage so that page 1 gets it as well. The bottom margin is chosen anew for each
    // page, since following pages may reserve a different height. Page 1 gets its logo and contact
    // block from the body below, hence they are drawn here only on following pages.
    pdf.SetHeaderFunc([&] {
      int seite = pdf.PageNo();
      bool folge = seite > 1;
      fonts.Folgeseite[seite] = folge;
      pdf.SetAutoPageBreak(true, randUnten(&b, folge, basis));
      if (renderLetterheadPdfBackground(pdf, b, uploadsDir, fonts, folge)) fonts.Briefpapier[seite] = true;
      if (folge && !b.PdfHeaderFirstPageOnly && b.PdfLayoutMode != "background_only") {
        renderLogo(pdf, b, uploadsDir, fonts);
        renderCompanyContactBlock(pdf, b, fonts);
      }
      if (folge) {
        double red = PdfRandWert(b.PdfFollowupTopReduceMM, 40);
        // Moves the text start of a following page up, but not above 5: from 50 with a reduction
        // of 40 it becomes 10, from 30 it would be -10 and becomes 5.
        if (red > 0) pdf.SetXY(pdf.LeftMargin(), std::max(5.0, pdf.GetY() - red));
      }
    });
    pdf.AliasNbPages("{nb}");
    pdf.AddPage();

    fonts.warmDigits(pdf, "footer");
    fonts.Set(pdf, "body", "", 9);
    renderLogo(pdf, b, uploadsDir, fonts);

    std::string absender = absenderzeilePDF(b);
    // Briefpapier[1] is set by the header callback, so this test has to come after AddPage. The
    // sender line is left out only when the letterhead was really drawn on page 1; without it the
    // line is printed despite the setting.
    if (!absender.empty() && !(b.PdfLetterheadHideSenderLine && fonts.Briefpapier[1])) {
      fonts.Set(pdf, "address", "", 6.5);
      absenderzeileSetzen(pdf, absender, 20, 44, 85);
      pdf.Line(20, 47.2, 105, 47.2);
    }
    pdf.SetXY(20, 52);
    fonts.Set(pdf, "address", "", 11);
    std::string empfaenger = mahnbriefEmpfaenger(d.CustomerDisplay, address);
    pdf.MultiCell(80, 5.2, empfaenger, "", "L");

    renderCompanyContactBlock(pdf, b, fonts);

    pdf.SetXY(120, 62);
    fonts.Set(pdf, "body", "", 10);
    std::string ort = b.City ? trim(*b.City) : "";
    pdf.Cell(70, 5, (ort.empty() ? "" : ort + ", ") + "den " + mahnbriefDatum(d.DunningDate), "", 1, "R");

    MahnbriefStufe stufe = mahnbriefStufe(d.Level);
    pdf.SetXY(20, 92);
    fonts.Set(pdf, "body", "B", 12);
    pdf.Cell(0, 8, std::string(stufe.Titel) + " zu Rechnung " + d.DocumentNumber, "", 1, "L");
    fonts.Set(pdf, "body", "", 9);
    std::vector<std::string> zeilen = {"Mahn-Nr.: " + d.DunningNumber.value_or(""),
                                       "Datum: " + mahnbriefDatum(d.DunningDate),
                                       "Rechnungsnr.: " + d.DocumentNumber,
                                       "Rechnungsdatum: " + mahnbriefDatum(d.DocumentDate),
                                       "ursprüngl. fällig: " + mahnbriefDatum(d.DueDate)};
    if (!customerNumber.empty()) zeilen.push_back("Kundennr.: " + customerNumber);
    for (const auto& z : zeilen) pdf.Cell(0, 4.5, z, "", 1, "L");

    auto abstand = [&](double n) {
      pdf.SetX(pdf.LeftMargin());
      pdf.SetY(pdf.GetY() + n);
    };
    abstand(4);
    fonts.Set(pdf, "body", "", 10);
    pdf.MultiCell(0, 5.2, dunningSalutation(company, salutation, lastName), "", "L");
    abstand(2);
    pdf.MultiCell(0, 5.2, stufe.Text, "", "L");

    abstand(4);
    fonts.Set(pdf, "body", "B", 10);
    pdf.Cell(0, 6, "Aufschlüsselung:", "", 1);
    fonts.Set(pdf, "body", "", 10);
    // What the invoice received and was credited is what the ledger holds
    // off its total, so that the lines add up to the open amount it claims.
    double offen = d.Offen;
    // With a total of 119.00 and 69.00 open, 50.00 counts as received; a fee of 5.00 and interest
    // of 1.23 then make 75.23 in all. Rounding keeps a tiny floating-point remainder from passing
    // the test for a payments line below. PaidAmount is not used here.
    const double erhalten = money::RoundN(d.TotalGross - offen, 2);
    double gesamt = money::RoundN(offen + d.Fee + d.Interest, 2);
    // The two cells form one table row: the first stays on the line, the second ends it. "T" as
    // `rand` draws the rule above a sum.
    auto zeile = [&](const std::string& label, const std::string& betrag, const std::string& rand, double h) {
      pdf.Cell(120, h, label, rand, 0, "L");
      pdf.Cell(40, h, betrag, rand, 1, "R");
    };
    zeile("Ursprünglicher Rechnungsbetrag", formatMoneyCurrency(d.Currency, d.TotalGross), "", 5);
    if (erhalten > 0)
      zeile("abzüglich erhaltener Zahlungen", "-" + formatMoneyCurrency(d.Currency, erhalten), "", 5);
    zeile("offener Rechnungsbetrag", formatMoneyCurrency(d.Currency, offen), "T", 5);
    if (d.Fee > 0)
      zeile("Mahngebühr (Stufe " + std::to_string(d.Level) + ")", "+" + formatMoneyCurrency(d.Currency, d.Fee), "", 5);
    if (d.Interest > 0) zeile("Verzugszinsen", "+" + formatMoneyCurrency(d.Currency, d.Interest), "", 5);
    fonts.Set(pdf, "body", "B", 11);
    zeile("Gesamtbetrag", formatMoneyCurrency(d.Currency, gesamt), "T", 7);
    // The lines are not computed here; a caller that leaves InterestLines empty gets the interest
    // amount without its explanation.
    if (d.Interest > 0 && !d.InterestLines.empty()) {
      abstand(2);
      fonts.Set(pdf, "body", "", 8);
      for (const auto& z : d.InterestLines) pdf.MultiCell(0, 4, z, "", "L");
    }

    abstand(4);
    fonts.Set(pdf, "body", "B", 10);
    pdf.Cell(0, 5, "Zahlungsfrist: " + (d.NewDueDate ? mahnbriefDatum(*d.NewDueDate) : ""), "", 1);

    // The whole payment block hangs on the IBAN: without one, bank name, BIC and payment reference
    // are left out too.
    if (b.BankIBAN && !trim(*b.BankIBAN).empty()) {
      abstand(1);
      fonts.Set(pdf, "body", "", 9);
      if (b.BankName) pdf.MultiCell(0, 4.5, "Bank: " + *b.BankName, "", "L");
      pdf.MultiCell(0, 4.5, "IBAN: " + mahnbriefIBAN(*b.BankIBAN), "", "L");
      if (b.BankBIC) pdf.MultiCell(0, 4.5, "BIC: " + *b.BankBIC, "", "L");
      std::string nr = d.DunningNumber.value_or("");
      pdf.MultiCell(0, 4.5, "Verwendungszweck: " + (d.DocumentNumber.empty() ? nr : d.DocumentNumber + " / " + nr),
                    "", "L");
    }
    if (d.Notes && !d.Notes->empty()) {
      abstand(4);
      fonts.Set(pdf, "body", "I", 9);
      pdf.MultiCell(0, 4.5, *d.Notes, "", "L");
    }
    abstand(6);
    fonts.Set(pdf, "body", "I", 8);
    pdf.MultiCell(0, 4,
                  "Sollte Ihre Zahlung zwischenzeitlich erfolgt sein, betrachten Sie dieses Schreiben bitte als "
                  "gegenstandslos.",
                  "", "L");
    pdf.SetAutoPageBreak(false, 0);
    return pdf.Output();
  } catch (const std::exception& e) {
    // The original exception travels along as the cause.
    throw Error(std::string("PDF konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
  }
}

std::pair<std::string, std::string> DunningRepository::EnsureDunningPDF(
    const Dunning* d, const Betrieb& b, const std::string& address, const std::string& company,
    const std::string& salutation, const std::string& lastName, const std::string& customerNumber,
    const std::string& uploadsDir, bool regenerate, const std::function<std::string(std::string)>& transform) const {
  if (!d) throw Error("Mahnung nicht angegeben");
  std::string gespeichert;
  if (auto r = DB.queryOpt("SELECT `pdf_path` FROM `dunnings` WHERE `id` = ?", {d->ID}); r && !r->at(0).isNull())
    gespeichert = r->get<std::string>(0);
  // `regenerate` skips the kept file altogether. A file that can't be opened leads to a new letter
  // without a warning, an incomplete one with a warning.
  if (!regenerate && !trim(gespeichert).empty()) {
    std::ifstream in(uploadpath::Resolve(uploadsDir, gespeichert), std::ios::binary);
    std::stringstream buf;
    if (in) buf << in.rdbuf();
    // A kept letter is served only whole: a file cut off by an older
    // version's write ends without the PDF trailer and is made again.
    std::string_view kept = buf.view();
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r' || kept.back() == ' ')) kept.remove_suffix(1);
    if (in && kept.ends_with("%%EOF")) return {buf.str(), gespeichert};
    if (in) log::line(log::kWarnung, "Mahnungs-PDF " + gespeichert + " ist unvollständig und wird neu erstellt");
  }
  Dunning brief = *d;
  // Works on a copy, so the caller's dunning stays unchanged. Lines the caller already filled in
  // are kept.
  if (brief.Interest > 0 && brief.InterestLines.empty()) brief.InterestLines = mahnbriefZinsZeilen(DB, brief, b);
  std::string bytes = GenerateDunningPDF(brief, b, address, company, salutation, lastName, customerNumber, uploadsDir);
  // Applied to fresh letters only, and its result is what gets stored; a kept letter is returned
  // without another pass. The result must still end in "%%EOF", or the next call discards the file
  // and draws it again.
  if (transform) bytes = transform(std::move(bytes));
  std::string jahr = "0000", monat = "00";
  // Seven characters are enough for both parts: "2024-03-15" gives "2024" and "03". A shorter date
  // files the letter under 0000/00.
  if (d->DunningDate.size() >= 7) {
    jahr = d->DunningDate.substr(0, 4);
    monat = d->DunningDate.substr(5, 2);
  }
  std::string rel = "uploads/betriebe/dunnings/" + jahr + "/" + monat + "/" + dunningDateiname(
                        d->DunningNumber.value_or(""), d->ID);
  try {
    // Under a temporary name, on disk, then renamed: the letter's name never
    // stands for part of it.
    uploadpath::Schreiben(uploadsDir, rel, bytes);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Mahnungs-PDF nicht abgelegt: ") + ex.what());
    // The empty path tells the caller that nothing was stored; `pdf_path` keeps its former value.
    return {bytes, ""};
  }
  try {
    // Runs after the file is written, so the row never names a letter whose writing failed. If the
    // update itself fails, the new path is still returned, though the row does not hold it.
    DB.exec("UPDATE `dunnings` SET `pdf_path` = ? WHERE `id` = ?", {rel, d->ID});
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Pfad des Mahn-PDFs speichern: ") + ex.what());
  }
  return {bytes, rel};
}

}  // namespace kh::betriebe
