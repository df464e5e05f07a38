/*
 * Draws quotations, invoices, delivery notes and related documents as PDF letters in German or
 * English, and embeds the invoice XML in them. BelegBrief owns the PDF writer and draws letter
 * head, positions, totals and closing texts from top to bottom, while page header and footer run
 * as callbacks whenever a page starts or ends. The public functions build on that rendering: one
 * adds XML and attachments, one adds the XML to a finished PDF later, one joins several documents
 * into a print run. The samples fill an invented invoice and send it down the same path, so they
 * look like real documents.
 */
#include "betriebe/ausgabe/beleg_pdf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "betriebe/belege/beleg.h"
#include "betriebe/belege/belegsummen.h"
#include "betriebe/belege/zahlungen.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/pdf_brief.h"
#include "betriebe/stamm/pdf_schriften.h"
#include "betriebe/belege/steuerkategorien.h"
#include "betriebe/stamm/unternehmensdaten.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "pdfgen/pdfgen.h"
#include "common/uhr.h"

namespace kh::betriebe {

namespace {

// An absent text and a blank one both come out as "", so callers need only test empty().
std::string bpOpt(const std::optional<std::string>& s) { return s ? trim(*s) : std::string(); }

// German and English texts of the printed document.
struct bpSprache {
  // Set once in the constructor of BelegBrief; from then on each call of the object picks one of
  // the two texts given side by side.
  bool en = false;
  const char* operator()(const char* de, const char* english) const { return en ? english : de; }
};

// Takes an ISO date with or without a time behind it: "2024-03-05 10:00" gives 05.03.2024, or
// 05/03/2024 in English, where the day stays in front. Text shorter than ten characters comes back
// unchanged.
std::string bpDatum(const std::string& s, bool en) {
  if (s.size() < 10) return s;
  std::string d = fmtde::formatDateDE(s.substr(0, 10));
  if (d == s.substr(0, 10)) return s;  // no calendar date
  if (!en) return d;
  return d.substr(0, 2) + "/" + d.substr(3, 2) + "/" + d.substr(6, 4);
}

// "1.234,50 €" in German; "EUR 1,234.50" in English.
std::string bpBetrag(const std::string& currency, double amount, bool en) {
  if (!en) return formatMoneyCurrency(currency, amount);
  std::string c = toUpper(trim(currency));
  // A document without a currency counts as one in euros, as it does in EpcQrDaten.
  if (c.empty()) c = "EUR";
  std::string de = fmtde::Num(amount, 2);
  // Dot and comma change places in a single pass. Two replacements in a row would turn the first
  // result back: "1.234,50" would end with only one kind of separator.
  for (char& ch : de) ch = ch == '.' ? ',' : (ch == ',' ? '.' : ch);
  return c + " " + de;
}

// Swaps the separators like bpBetrag, but adds no currency or unit.
std::string bpMenge(double q, bool en) {
  std::string s = fmtde::Qty(q);
  if (!en) return s;
  for (char& ch : s) ch = ch == '.' ? ',' : (ch == ',' ? '.' : ch);
  return s;
}

// Only the decimal comma changes in English: "7,5 %" becomes "7.5 %".
std::string bpSatz(double rate, bool en) {
  std::string s = fmtde::InputPctDE(rate);
  if (en)
    for (char& ch : s)
      if (ch == ',') ch = '.';
  return s + " %";
}

// Goes through the same cases as DocumentTitle and has to be kept in step with it. A credit note
// is a cancellation when the parent invoice names this very document as the one that cancelled it;
// otherwise it only corrects. A type not listed here is titled as an invoice.
std::string bpTitelEN(const Document& d) {
  const std::string& t = d.DocumentType;
  if (t == "offer") return "Quotation";
  if (t == "credit_note")
    return d.ParentCancelledByDocumentID && *d.ParentCancelledByDocumentID == d.ID ? "Cancellation Invoice"
                                                                                   : "Corrective Invoice";
  if (t == "self_billing") return "Self-Billing Credit Note";
  if (t == "delivery_note") return "Delivery Note";
  if (t == "order_confirmation") return "Order Confirmation";
  return d.InvoiceKind == "down_payment" ? "Down Payment Invoice" : "Invoice";
}

// Works by exclusion, so a new document type counts as invoice-like until it is named here.
bool bpRechnungsart(const std::string& t) { return t != "offer" && t != "delivery_note"; }

// What was paid on the invoice itself: its paid amount holds the deducted
// down payments too.
double bpZahlungen(const Document& d) {
  // With 500 paid in total and 300 of it down payments, 200 was paid on the invoice. Less than
  // half a cent, and a negative result too, reads as 0.
  const double z = money::RoundN(d.PaidAmount - d.PrepaidAmount, 2);
  return z < 0.005 ? 0 : z;
}

// The open amount: gross less deducted down payments and payments.
double bpOffen(const Document& d) {
  // A gross of 1190 less 300 down payments and 200 payments leaves 690. An overpaid document gives
  // 0, not a negative amount.
  double o = money::RoundN(d.TotalGross - d.PrepaidAmount - bpZahlungen(d), 2);
  return o < 0.005 ? 0 : o;
}

// Drops blanks and line breaks first, so an IBAN that was typed in groups is not grouped twice:
// "de12 345678" becomes "DE12 3456 78".
std::string bpIBAN(const std::string& iban) {
  std::string roh, out;
  for (char c : iban)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') roh += char(std::toupper(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < roh.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += roh[i];
  }
  return out;
}

// At most n Unicode code points of a UTF-8 text.
std::string bpKappen(const std::string& s, size_t n) { return ersteZeichen(s, n); }

// "Lieferschein: LS-7 vom 05.03.2024" (or "Lieferscheine: …, …").
std::string bpLieferscheinVermerk(const std::vector<BelegVerweis>& v, bool en) {
  if (v.empty()) return "";
  std::vector<std::string> t;
  for (const auto& r : v) {
    std::string s = r.Nummer;
    // A delivery note without a date is listed by its number alone.
    if (!r.Datum.empty()) s += std::string(en ? " of " : " vom ") + bpDatum(r.Datum, en);
    t.push_back(s);
  }
  if (en) return std::string(v.size() == 1 ? "Delivery note: " : "Delivery notes: ") + join(t, ", ");
  return std::string(v.size() == 1 ? "Lieferschein: " : "Lieferscheine: ") + join(t, ", ");
}

// Origin texts of the lines of an invoice made from several delivery notes
// (an invoice from one delivery note needs no label per line).
std::map<size_t, std::string> bpHerkunft(const Document& d, bool en) {
  // The key is the index in d.Items, and a line without an entry gets no label. The first loop
  // finds out whether labels are needed at all, the second writes them.
  std::map<size_t, std::string> out;
  if (d.Lieferscheine.empty()) return out;
  // The pointers lead into d.Lieferscheine, which does not change during this call.
  std::map<int64_t, const BelegVerweis*> refs;
  for (const auto& r : d.Lieferscheine) refs[r.ID] = &r;
  std::set<int64_t> benutzt;
  bool fremd = false;
  for (const auto& it : d.Items) {
    // A discount line comes from no delivery note; counted as foreign, it would force labels onto
    // an invoice made from a single note.
    if (it.ItemType && *it.ItemType == "discount") continue;
    if (it.SourceDocumentID && refs.count(*it.SourceDocumentID))
      benutzt.insert(*it.SourceDocumentID);
    else
      fremd = true;
  }
  // One note and nothing else needs no labels. One note plus a line added by hand does, since the
  // reader could not tell which goods came with the note.
  if (benutzt.empty() || (benutzt.size() == 1 && !fremd)) return out;
  for (size_t i = 0; i < d.Items.size(); ++i) {
    const auto& it = d.Items[i];
    if (!it.SourceDocumentID || !refs.count(*it.SourceDocumentID)) continue;
    const BelegVerweis& r = *refs[*it.SourceDocumentID];
    std::string t = std::string(en ? "From delivery note " : "Aus Lieferschein ") + r.Nummer;
    if (!r.Datum.empty()) t += std::string(en ? " of " : " vom ") + bpDatum(r.Datum, en);
    out[i] = t;
  }
  return out;
}

// The tax notice of an English document, sentence by sentence as the German
// one.
std::string bpSteuerhinweisEN(const Document& d) {
  // The first three schemes have one fixed sentence. Under export and intra_eu the sentences
  // depend on the tax categories of the lines, so a mixed document can carry several; other
  // schemes get none.
  const std::string& s = d.TaxScheme;
  if (s == "margin_scheme")
    return "Second-hand goods / special arrangements – margin scheme under section 25a UStG. VAT is not shown "
           "separately.";
  if (s == "reverse_charge")
    return "Reverse charge: the recipient is liable for the VAT (section 13b (2) and (5) UStG).";
  if (s == "small_business") return "No VAT is charged under section 19 UStG (small business).";
  if (s != "export" && s != "intra_eu") return "";
  std::vector<std::string> saetze;
  for (const std::string& k : positionsKategorien(d)) {
    if (k == "K")
      saetze.push_back("Tax-exempt intra-Community supply (section 4 no. 1b in conjunction with section 6a UStG).");
    else if (k == "AE" && s == "intra_eu")
      saetze.push_back(
          "Reverse charge: the recipient is liable for the VAT (Art. 196 VAT Directive, place of supply "
          "under section 3a (2) UStG).");
    else if (k == "G")
      saetze.push_back("Tax-exempt export delivery (section 4 no. 1a in conjunction with section 6 UStG).");
    else if (k == "O")
      saetze.push_back("Not taxable in Germany (place of supply in a third country under section 3a (2) UStG).");
  }
  return join(saetze, " ");
}

// Footer prefixes the business pages write, for English documents.
std::string bpFusszeileEN(const std::string& text) {
  // A prefix counts only at the start of a line and exactly as written. The rest of the line is
  // kept, so "Inhaber: Muster" becomes "Owner: Muster".
  static const std::pair<const char*, const char*> t[] = {{"Tel. ", "Phone "},
                                                          {"Geschäftsführung: ", "Managing director: "},
                                                          {"Inhaber: ", "Owner: "},
                                                          {"Steuernummer: ", "Tax number: "},
                                                          {"USt-IdNr.: ", "VAT ID: "}};
  std::vector<std::string> zeilen = split(normalizeNewlines(text), '\n');
  for (std::string& z : zeilen)
    for (const auto& [de, en] : t)
      if (startsWith(z, de)) {
        // size() counts bytes, and an umlaut in the prefix takes two bytes in the line as well, so
        // the cut falls right behind the prefix.
        z = en + z.substr(std::string(de).size());
        break;
      }
  return join(zeilen, "\n");
}

// Whether the document carries the EPC payment code: the document's own
// switch, else its payment method's (declined by the customer: 0); a
// direct debit without a switch of its own gets none, since the amount is
// collected.
bool bpEpcGewuenscht(const Document& d) {
  if (d.EpcQrEnabled) return *d.EpcQrEnabled == 1;
  if (d.PaymentMethodEpcQREnabled) return *d.PaymentMethodEpcQREnabled == 1;
  // With neither switch set, a document without a payment method still gets the code.
  return bpOpt(d.PaymentMethod) != "direct_debit";
}

// --- the letter -------------------------------------------------------------------

struct bpSpalte {
  // Width in millimetres. The widths of either table layout add up to 170, the space from x = 20
  // to 190 between the side margins.
  double w;
  const char* de;
  const char* en;
  const char* align;
};

// Draws one document once: render opens the first page and ends with the finished bytes. The
// header and footer callbacks hold a pointer to the object, so it must stay where it is while
// drawing.
class BelegBrief {
 public:
  BelegBrief(const Document& d, const Betrieb& b, const std::string& address, const std::string& uploadsDir)
      : d_(d), b_(b), address_(address), uploads_(uploadsDir), fonts_(newPdfFonts(pdf_, &b, uploadsDir)) {
    // Any language other than "en" is printed in German.
    t_.en = d.Belegsprache == "en";
    // A delivery note shows no money: this flag picks its column layout and also leaves out the
    // totals and the tax notice.
    preise_ = d.DocumentType != "delivery_note";
    if (preise_)
      spalten_ = {{9, "Pos.", "Pos.", "L"},     {73, "Bezeichnung", "Description", "L"}, {17, "Menge", "Qty", "R"},
                  {15, "Einheit", "Unit", "L"}, {22, "Einzelpreis", "Unit price", "R"},  {12, "USt", "VAT", "R"},
                  {22, "Gesamt", "Amount", "R"}};
    else
      spalten_ = {{9, "Pos.", "Pos.", "L"},
                  {28, "Art.-Nr.", "Item no.", "L"},
                  {98, "Bezeichnung", "Description", "L"},
                  {20, "Menge", "Qty", "R"},
                  {15, "Einheit", "Unit", "L"}};
  }

  // The parts run in this order because each one goes on where the one before left the cursor.
  std::string render() {
    aufsetzen();
    kopf();
    positionen();
    if (preise_) summen();
    texte();
    // The text is complete here, so nothing drawn while the document is closed may start another
    // page.
    pdf_.SetAutoPageBreak(false, 0);
    return pdf_.Output();
  }

 private:
  // Basis for the bottom margin, handed to randUnten for the first page and again for each later
  // one. Both calls need the same value, or the pages would break at different heights.
  static constexpr double kBasis = 25;

  // Margins and callbacks have to be in place before AddPage, because the first page already draws
  // its header through them.
  void aufsetzen() {
    pdf_.SetMargins(20, 20, 20);
    fonts_.BasisRandUnten = kBasis;
    pdf_.SetAutoPageBreak(true, randUnten(&b_, false, kBasis));
    pdf_.SetFooterFunc([this] { fusszeile(); });
    pdf_.SetHeaderFunc([this] { seitenkopf(); });
    // {nb} stands for the total number of pages, known only once the last page is drawn; it is
    // replaced at output.
    pdf_.AliasNbPages("{nb}");
    pdf_.AddPage();
  }

  // Runs for each new page, also when a page breaks in the middle of the table. The first page
  // gets only background and watermark here, since kopf draws its letter head.
  void seitenkopf() {
    pdf_.SetTextColor(0, 0, 0);  // the body's colours come back after the header
    int seite = pdf_.PageNo();
    bool folge = seite > 1;
    fonts_.Folgeseite[seite] = folge;
    // The first page and the later ones can need different bottom margins, so the break is set
    // anew on each page.
    pdf_.SetAutoPageBreak(true, randUnten(&b_, folge, kBasis));
    // Noted only when a background was really drawn; kopf relies on that when it decides about the
    // sender line.
    if (renderLetterheadPdfBackground(pdf_, b_, uploads_, fonts_, folge)) fonts_.Briefpapier[seite] = true;
    // Drawn after the letterhead and before any text: what comes later in a PDF covers what came
    // earlier, so the word lies above the background and below the text.
    if (entwurf()) wasserzeichen();
    if (!folge) return;
    bool kopfNeu = !b_.PdfHeaderFirstPageOnly && b_.PdfLayoutMode != "background_only";
    // Logo and company block are repeated unless the business wants them on the first page only or
    // prints on a background alone.
    if (kopfNeu) {
      renderLogo(pdf_, b_, uploads_, fonts_);
      renderCompanyContactBlock(pdf_, b_, fonts_);
    }
    // Below the repeated company block; the follow-page reduction pulls the
    // text up into a letterhead's free area.
    double y = kopfNeu ? 40 : pdf_.TopMargin();
    double red = PdfRandWert(b_.PdfFollowupTopReduceMM, 40);
    // With the block repeated and a reduction of 15, the text starts at 40 - 15 = 25 mm. Without
    // the block, a margin of 20 less 30 would be above the page, so 5 mm is the least.
    pdf_.SetXY(pdf_.LeftMargin(), std::max(5.0, y - red));
    fonts_.Set(pdf_, "body", "", 8);
    pdf_.Cell(0, 4, std::string(t_("Fortsetzung ", "Continued: ")) + titel() + " " + d_.DocumentNumber, "", 1, "L");
    pdf_.Ln(1);
    // Inside the table the column heads are repeated, so the rows on the new page can still be
    // read.
    if (inTabelle_) tabellenkopf();
  }

  void fusszeile() {
    pdf_.SetTextColor(0, 0, 0);
    if (!t_.en) {
      renderPageFooterPlain(pdf_, b_, fonts_);
      return;
    }
    // The English prefixes go into a copy, as b_ belongs to the caller and keeps its German
    // footer.
    Betrieb en = b_;
    if (en.PdfFooterLeft) en.PdfFooterLeft = bpFusszeileEN(*en.PdfFooterLeft);
    if (en.PdfFooterCenter) en.PdfFooterCenter = bpFusszeileEN(*en.PdfFooterCenter);
    if (en.PdfFooterRight) en.PdfFooterRight = bpFusszeileEN(*en.PdfFooterRight);
    renderPageFooterPlain(pdf_, en, fonts_, "en");
  }

  // A draft says so in its title and across every page, and carries no
  // means of paying it.
  bool entwurf() const { return IsDraftDocumentNumber(d_.DocumentNumber); }
  std::string titel() const {
    std::string t = t_.en ? bpTitelEN(d_) : DocumentTitle(d_);
    return entwurf() ? t + t_(" (Entwurf)", " (Draft)") : t;
  }
  void wasserzeichen() {
    // The watermark is drawn from the header callback, so the cursor is put back for the code that
    // goes on writing there.
    const double x = pdf_.GetX(), y = pdf_.GetY();
    fonts_.Set(pdf_, "body", "B", 90);
    pdf_.SetTextColor(225, 225, 225);
    pdf_.SetXY(pdf_.LeftMargin(), 135);
    pdf_.Cell(pdf_.PageWidth() - pdf_.LeftMargin() - pdf_.RightMargin(), 30, t_("ENTWURF", "DRAFT"), "", 0, "C");
    pdf_.SetTextColor(0, 0, 0);
    pdf_.SetXY(x, y);
  }

  // The height at which the current page breaks. seitenkopf can change it with each page, so ask
  // again after AddPage instead of keeping the value.
  double unten() const { return pdf_.PageHeight() - pdf_.BreakMargin(); }
  // A new page when h millimetres do not fit any more.
  void platz(double h) {
    // Used before blocks that should not be torn apart. It turns one page at most, so a block
    // taller than a page still runs over.
    if (pdf_.GetY() + h > unten()) pdf_.AddPage();
  }
  // Moves down without looking at the end of the page; the next platz or the automatic break takes
  // care of that.
  void abstand(double n) {
    pdf_.SetX(pdf_.LeftMargin());
    pdf_.SetY(pdf_.GetY() + n);
  }

  // Fills the first page from fixed positions in millimetres down to the title; from there the
  // text flows and its length decides where the table starts.
  void kopf() {
    fonts_.warmDigits(pdf_, "footer");
    fonts_.Set(pdf_, "body", "", 9);
    renderLogo(pdf_, b_, uploads_, fonts_);

    std::string absender = absenderzeilePDF(b_);
    // The sender line is dropped only when the setting asks for it and page 1 really has a
    // letterhead. If the background could not be drawn, the letter still says who sent it.
    if (!absender.empty() && !(b_.PdfLetterheadHideSenderLine && fonts_.Briefpapier[1])) {
      fonts_.Set(pdf_, "address", "", 6.5);
      absenderzeileSetzen(pdf_, absender, 20, 44, 85);
      pdf_.Line(20, 47.2, 105, 47.2);
    }
    pdf_.SetXY(20, 52);
    fonts_.Set(pdf_, "address", "", 11);
    std::string empfaenger = trim(normalizeNewlines(address_));
    // The address block names persons only: a company goes on top, else a
    // delivery note or invoice to a firm would not say to whom it goes.
    const std::string firma = trim(d_.CustomerCompany.value_or(""));
    // Without an address the customer's name has to do. Otherwise the company is put on top unless
    // the first line is already exactly that name, so it does not appear twice.
    if (empfaenger.empty())
      empfaenger = d_.CustomerName;
    else if (!firma.empty() && empfaenger.substr(0, empfaenger.find('\n')) != firma)
      empfaenger = firma + "\n" + empfaenger;
    pdf_.MultiCell(80, 5.2, empfaenger, "", "L");

    renderCompanyContactBlock(pdf_, b_, fonts_);

    pdf_.SetXY(120, 62);
    fonts_.Set(pdf_, "body", "", 10);
    std::string ort = b_.City ? trim(*b_.City) : "";
    std::string datum = bpDatum(d_.DocumentDate, t_.en);
    // German gives "Musterstadt, den 05.03.2024", English "Musterstadt, 05/03/2024". Without a
    // city the date stands alone, in German still with "den".
    pdf_.Cell(70, 5, t_.en ? (ort.empty() ? "" : ort + ", ") + datum : (ort.empty() ? "" : ort + ", ") + "den " + datum,
              "", 1, "R");

    // An absolute position: the title stands at 92 mm however many lines the address took.
    pdf_.SetXY(20, 92);
    fonts_.Set(pdf_, "body", "B", 12);
    pdf_.Cell(0, 8, titel() + " " + d_.DocumentNumber, "", 1, "L");
    fonts_.Set(pdf_, "body", "", 9);
    for (const std::string& z : angaben()) pdf_.Cell(0, 4.5, z, "", 1, "L");

    // Stays null for credit notes and order confirmations, which therefore get neither salutation
    // nor introduction.
    const std::optional<std::string>* einleitung = nullptr;
    if (d_.DocumentType == "offer")
      einleitung = &b_.PdfOfferText;
    else if (d_.DocumentType == "delivery_note")
      einleitung = &b_.PdfDeliveryNoteText;
    else if (d_.DocumentType == "invoice")
      einleitung = &b_.PdfInvoiceText;
    else if (d_.DocumentType == "self_billing")
      einleitung = &b_.PdfSelfBillingText;
    // The business's introduction is written in German.
    if (einleitung && !t_.en && !bpOpt(*einleitung).empty()) {
      abstand(4);
      fonts_.Set(pdf_, "body", "", 10);
      // The salutation is printed only together with an introduction, so a letter without one goes
      // straight on to the table.
      pdf_.MultiCell(0, 5.2, BuildSalutation(d_), "", "L");
      abstand(1);
      pdf_.MultiCell(0, 5.2, bpOpt(*einleitung), "", "L");
    }
    // The additional text stands where its form puts it: between the
    // introduction and the positions.
    if (d_.AdditionalTextEnabled && !trim(bpOpt(d_.AdditionalText)).empty()) {
      abstand(3);
      absatz(bpOpt(d_.AdditionalText));
    }
    abstand(5);
  }

  // The reference lines under the title.
  std::vector<std::string> angaben() const {
    // The lines are printed in the order they are added here.
    std::vector<std::string> z;
    // Blank values are dropped here, label and all, so the calls below can pass optional fields
    // without testing them.
    auto add = [&](const char* de, const char* en, const std::string& wert) {
      if (!trim(wert).empty()) z.push_back(std::string(t_(de, en)) + trim(wert));
    };
    add("Datum: ", "Date: ", bpDatum(d_.DocumentDate, t_.en));
    add("Kundennr.: ", "Customer no.: ", d_.CustomerNumber);
    // Other kinds of document take the first that fits: a period with two different days, the
    // start day alone, then the delivery date. From 2024-03-01 to 2024-03-01 is thus printed as
    // one service date.
    if (d_.InvoiceKind == "down_payment") {
      // The work is not done yet: no date of supply is claimed. What is
      // known instead is the day the money came in, or the planned period.
      if (!d_.Payments.empty())
        add("Zahlung vereinnahmt am: ", "Payment received on: ", bpDatum(d_.Payments.front().Date, t_.en));
      else if (d_.ServiceDateFrom && !d_.ServiceDateFrom->empty())
        add("Geplanter Leistungszeitraum: ", "Planned service period: ",
            bpDatum(*d_.ServiceDateFrom, t_.en) +
                (d_.ServiceDateTo && !d_.ServiceDateTo->empty() && *d_.ServiceDateTo != *d_.ServiceDateFrom
                     ? " – " + bpDatum(*d_.ServiceDateTo, t_.en)
                     : std::string()));
    } else if (d_.ServiceDateFrom && d_.ServiceDateTo && !d_.ServiceDateFrom->empty() && !d_.ServiceDateTo->empty() &&
        *d_.ServiceDateFrom != *d_.ServiceDateTo)
      add("Leistungszeitraum: ", "Service period: ",
          bpDatum(*d_.ServiceDateFrom, t_.en) + " – " + bpDatum(*d_.ServiceDateTo, t_.en));
    else if (d_.ServiceDateFrom && !d_.ServiceDateFrom->empty())
      add("Leistungsdatum: ", "Service date: ", bpDatum(*d_.ServiceDateFrom, t_.en));
    else if (d_.DeliveryDate && !d_.DeliveryDate->empty())
      add("Lieferdatum: ", "Delivery date: ", bpDatum(*d_.DeliveryDate, t_.en));
    add("Ihre Bestellnr.: ", "Your order no.: ", bpOpt(d_.OrderNumber));
    add("Vertragsnr.: ", "Contract no.: ", bpOpt(d_.ContractNumber));
    add("Referenz: ", "Reference: ", bpOpt(d_.Reference));
    // The outer trim removes the blank that is left when only the number or only the name is
    // known.
    if (d_.ProjectNumber || d_.ProjectName)
      add("Projekt: ", "Project: ", trim(bpOpt(d_.ProjectNumber) + " " + bpOpt(d_.ProjectName)));
    add("Leitweg-ID: ", "Buyer reference: ", bpOpt(d_.LeitwegID));
    if ((d_.DocumentType == "credit_note" || d_.DocumentType == "self_billing") && d_.ParentDocumentNumber) {
      std::string bezug = *d_.ParentDocumentNumber;
      if (d_.ParentDocumentDate && !d_.ParentDocumentDate->empty())
        bezug += std::string(t_(" vom ", " of ")) + bpDatum(*d_.ParentDocumentDate, t_.en);
      add("Zu Rechnung: ", "Relating to invoice: ", bezug);
    }
    // For an offer the due date is the day until which it is valid.
    if (d_.DocumentType == "offer" && d_.DueDate) add("Gültig bis: ", "Valid until: ", bpDatum(*d_.DueDate, t_.en));
    add("USt-IdNr. des Kunden: ", "Customer VAT ID: ", d_.RecipientVatID);
    // The note brings its own label, singular or plural, so both labels passed here are empty.
    if (d_.DocumentType == "invoice") add("", "", bpLieferscheinVermerk(d_.Lieferscheine, t_.en));
    return z;
  }

  void tabellenkopf() {
    fonts_.Set(pdf_, "body", "B", 9);
    // Only the last cell ends the line; the others leave the cursor to their right for the next
    // column.
    for (size_t i = 0; i < spalten_.size(); ++i)
      pdf_.Cell(spalten_[i].w, 6, t_(spalten_[i].de, spalten_[i].en), "B", i + 1 == spalten_.size() ? 1 : 0,
                spalten_[i].align);
    pdf_.Ln(1);
  }

  void positionen() {
    auto herkunft = bpHerkunft(d_, t_.en);
    // Index of the description column: 1 with prices, 2 on a delivery note, where the item number
    // has a column of its own before it.
    const size_t textSpalte = preise_ ? 1 : 2;
    // One millimetre less than the column, so a wrapped line does not touch the next one.
    const double textBreite = spalten_[textSpalte].w - 1;
    // Makes sure that the column heads do not stand alone at the foot of a page. It must come
    // before inTabelle_ is set: otherwise a page turned here would draw the heads in seitenkopf
    // and tabellenkopf would draw them again.
    platz(20);
    inTabelle_ = true;
    tabellenkopf();
    // The line amounts in cents that add up to each rate's net, as the
    // e-invoice states them.
    std::vector<DocumentItem> gedruckt = d_.Items;
    // Works on a copy, since d_ is const. The copy keeps the order of the lines, and the amount
    // column reads it by the same index.
    zeilenbetraegeSetzen(gedruckt);
    for (size_t i = 0; i < d_.Items.size(); ++i) {
      const DocumentItem& it = d_.Items[i];
      fonts_.Set(pdf_, "body", "", 9);
      // Text is wrapped by the width of the current font, so the name is split while size 9 is set
      // and the additions after the switch to 8. Both are drawn in those same sizes below.
      std::vector<std::string> name = pdf_.SplitLines(it.Name, textBreite);
      std::vector<std::string> zusatz;
      fonts_.Set(pdf_, "body", "", 8);
      // Collects the small lines below the name. They are gathered before anything is drawn,
      // because the height of the row decides whether it still fits.
      auto zusatzText = [&](const std::string& s) {
        if (trim(s).empty()) return;
        for (auto& z : pdf_.SplitLines(trim(normalizeNewlines(s)), textBreite)) zusatz.push_back(z);
      };
      // Only with prices: the delivery note already shows the number in its own column.
      if (preise_ && it.SKU && !trim(*it.SKU).empty())
        zusatzText(std::string(t_("Art.-Nr. ", "Item no. ")) + trim(*it.SKU));
      zusatzText(bpOpt(it.ShortDescription));
      zusatzText(bpOpt(it.Description));
      if (preise_ && it.DiscountPct > 0)
        zusatzText(std::string(t_("abzüglich ", "less ")) + bpSatz(it.DiscountPct, t_.en) + t_(" Rabatt", " discount"));
      if (auto h = herkunft.find(i); h != herkunft.end()) zusatzText(h->second);
      // A name of one line with two small lines needs 4.5 + 7.6 + 1.5 = 13.6 mm. An empty name
      // counts as one line, because the figures beside it need that height.
      double h = double(std::max<size_t>(name.size(), 1)) * 4.5 + double(zusatz.size()) * 3.8 + 1.5;
      // The height asked for is capped at a page less 20 mm for the column heads. Without the cap,
      // an item longer than a page would turn even a fresh page and leave it blank; its small
      // lines break by themselves further down.
      platz(std::min(h, unten() - pdf_.TopMargin() - 20));

      double y0 = pdf_.GetY();
      double x = pdf_.LeftMargin();
      fonts_.Set(pdf_, "body", "", 9);
      // Writes one cell on the row's first line and moves x on by the column's width, so the cells
      // have to be called from left to right.
      auto zelle = [&](size_t s, const std::string& text) {
        pdf_.SetXY(x, y0);
        pdf_.Cell(spalten_[s].w, 4.5, text, "", 0, spalten_[s].align);
        x += spalten_[s].w;
      };
      // A line without a position number is numbered by its place in the list, so index 0 prints
      // as 1.
      std::string pos = it.Position > 0 ? std::to_string(it.Position) : std::to_string(i + 1);
      std::string einheit = t_.en ? it.UnitDisplayEN() : it.UnitDisplay();
      if (preise_) {
        zelle(0, pos);
        // Leaves room for the description, which can take several lines and is drawn after the
        // figures.
        x += spalten_[1].w;
        zelle(2, bpMenge(it.Quantity, t_.en));
        zelle(3, einheit);
        zelle(4, bpBetrag(d_.Currency, it.UnitPriceNet, t_.en));
        zelle(5, bpSatz(it.TaxRate, t_.en));
        // The amount comes from the copy with the adjusted cents, not from the line's own net.
        zelle(6, bpBetrag(d_.Currency, gedruckt[i].Betrag, t_.en));
      } else {
        zelle(0, pos);
        zelle(1, it.SKU ? trim(*it.SKU) : "");
        x += spalten_[2].w;
        zelle(3, bpMenge(it.Quantity, t_.en));
        zelle(4, einheit);
      }
      double textX = pdf_.LeftMargin();
      // Left edge of the description: 20 + 9 = 29 mm with prices, 20 + 9 + 28 = 57 mm on a
      // delivery note.
      for (size_t s = 0; s < textSpalte; ++s) textX += spalten_[s].w;
      double y = y0;
      for (const std::string& z : name) {
        pdf_.SetXY(textX, y);
        pdf_.Cell(spalten_[textSpalte].w, 4.5, z);
        y += 4.5;
      }
      // Without a name the small lines would otherwise start on the line that holds the figures.
      if (name.empty()) y += 4.5;
      fonts_.Set(pdf_, "body", "", 8);
      pdf_.SetTextColor(70, 70, 70);
      for (const std::string& z : zusatz) {
        // The height is tracked in y, so the page is turned by hand before a line would cross the
        // break. y then continues below the column heads that seitenkopf has repeated.
        if (y + 3.8 > unten()) {
          pdf_.AddPage();
          y = pdf_.GetY();
        }
        pdf_.SetXY(textX, y);
        pdf_.Cell(spalten_[textSpalte].w, 3.8, z);
        y += 3.8;
      }
      pdf_.SetTextColor(0, 0, 0);
      pdf_.SetXY(pdf_.LeftMargin(), y + 1.5);
    }
    // Switched off before the totals, so a page turned among them does not get column heads.
    inTabelle_ = false;
    pdf_.Line(20, pdf_.GetY(), 190, pdf_.GetY());
    abstand(2);
  }

  void summenZeile(const std::string& label, const std::string& betrag, bool fett = false,
                   const std::string& rand = "") {
    // The label runs from 80 to 165 mm and the amount ends at 190, the right edge of the table. A
    // rand of "T" draws a line above the row.
    fonts_.Set(pdf_, "body", fett ? "B" : "", fett ? 10 : 9);
    double h = fett ? 6 : 5;
    platz(h);
    pdf_.SetX(80);
    pdf_.Cell(85, h, label, rand, 0, "L");
    pdf_.Cell(25, h, betrag, rand, 1, "R");
  }

  void summen() {
    const std::string& c = d_.Currency;
    const bool en = t_.en;
    auto buckets = d_.TaxBreakdown();
    // A rough height that keeps the totals together: two tax rates ask for 60 mm, and 80 is the
    // most however many there are.
    platz(std::min(40.0 + 10.0 * double(buckets.size()), 80.0));
    double zeilenNetto = 0;
    for (const auto& it : d_.Items) zeilenNetto += it.LineNet;
    // Sum of the line nets, needed only to see whether the subtotal holds a discount that no line
    // shows.
    zeilenNetto = money::RoundN(zeilenNetto, 2);
    summenZeile(t_("Summe netto", "Net total"), bpBetrag(c, d_.SubtotalNet, en));
    // Lines of 100 with a subtotal of 90 and a discount of 10 get the extra row. If the discount
    // is already within the lines, both sums agree and the row would only confuse.
    if (std::fabs(zeilenNetto - d_.SubtotalNet) >= 0.005 && d_.DiscountTotal > 0)
      summenZeile(t_("davon Rabatt", "of which discount"), bpBetrag(c, -d_.DiscountTotal, en));
    bool mehrere = buckets.size() > 1;
    // A small business (§ 19 UStG) charges no VAT and the margin scheme
    // (§ 25a UStG) shows none: no VAT line, not even one of 0 %.
    const bool ohneUStZeile = d_.TaxScheme == "small_business" || d_.TaxScheme == "margin_scheme";
    for (const auto& bk : buckets) {
      // Only a group without tax is skipped; if a line does carry VAT under these schemes, it is
      // still printed.
      if (ohneUStZeile && std::fabs(bk.Tax) < 0.005) continue;
      // The net per rate is needed only with several rates; with one it would repeat the net
      // total.
      if (mehrere) summenZeile(std::string(t_("Netto ", "Net ")) + bpSatz(bk.Rate, en), bpBetrag(c, bk.Net, en));
      summenZeile(std::string(t_("zzgl. USt ", "plus VAT ")) + bpSatz(bk.Rate, en), bpBetrag(c, bk.Tax, en));
    }
    summenZeile(t_("Gesamtbetrag", "Total amount"), bpBetrag(c, d_.TotalGross, en), true, "T");

    double abgezogen = 0;
    for (const auto& a : d_.Anzahlungen) {
      double brutto = money::RoundN(a.Netto + a.USt, 2);
      // Adds up what was listed one by one, so that the collective row further down holds only
      // what is still missing.
      abgezogen += brutto;
      std::string label = std::string(t_("abzüglich Anzahlung ", "less down payment ")) + a.Nummer;
      if (!a.Datum.empty()) label += std::string(t_(" vom ", " of ")) + bpDatum(a.Datum, en);
      summenZeile(label, bpBetrag(c, -brutto, en));
      fonts_.Set(pdf_, "body", "", 7.5);
      // Net and VAT per rate (§ 14 Abs. 5 UStG): one line each.
      std::vector<betriebe::AnzahlungsTeil> teile = a.Teile;
      // A down payment without parts of its own is shown as one part made from its totals.
      if (teile.empty()) teile.push_back({a.Satz, a.Netto, a.USt});
      for (const auto& t : teile) {
        platz(3.6);
        pdf_.SetX(84);
        pdf_.Cell(106, 3.6,
                  std::string(t_("netto ", "net ")) + bpBetrag(c, t.Netto, en) + t_(", USt ", ", VAT ") +
                      bpSatz(t.Satz, en) + ": " + bpBetrag(c, t.USt, en),
                  "", 1, "L");
      }
      // The rest the customer never paid is part of this invoice's amount
      // due; the down-payment invoice asks nothing any more.
      if (a.OffenerRest() >= 0.005) {
        platz(3.6);
        pdf_.SetX(84);
        pdf_.MultiCell(106, 3.6,
                       std::string(t_("nicht gezahlter Rest ", "unpaid rest ")) + bpBetrag(c, a.OffenerRest(), en) +
                           t_(" – in dieser Schlussrechnung enthalten, auf die Abschlagsrechnung ist nichts mehr zu "
                              "zahlen",
                              " – included in this final invoice, nothing more is due on the down-payment invoice"),
                       "", "L");
      }
    }
    // The cancellation of a final invoice takes its deduction back with it:
    // of its total, the down payments' part is set off, the rest is the
    // amount it asks back.
    if (d_.DocumentType == "credit_note" && d_.PrepaidAmount <= -0.005) {
      summenZeile(t_("davon mit Anzahlungen verrechnet", "of which set off against down payments"),
                  bpBetrag(c, d_.PrepaidAmount, en));
      summenZeile(t_("Betrag", "Amount"), bpBetrag(c, money::RoundN(d_.TotalGross - d_.PrepaidAmount, 2), en), true,
                  "T");
      abstand(3);
      return;
    }
    // Down payments of 500 with 300 listed above leave 200 for one collective row. If the list
    // covers them, no row is printed.
    double rest = d_.PrepaidAmount - money::RoundN(abgezogen, 2);
    if (rest >= 0.005)
      summenZeile(t_("abzüglich geleisteter Anzahlungen", "less down payments"), bpBetrag(c, -rest, en));
    if (bpZahlungen(d_) >= 0.005)
      summenZeile(t_("abzüglich erhaltener Zahlungen", "less payments received"), bpBetrag(c, -bpZahlungen(d_), en));
    // Printed once anything was paid or deducted, also when 0 is left. With no payment at all the
    // total already is the amount due.
    if (d_.PrepaidAmount >= 0.005 || d_.PaidAmount >= 0.005)
      summenZeile(t_("Offener Betrag", "Amount due"), bpBetrag(c, bpOffen(d_), en), true, "T");
    abstand(3);
  }

  // A blank text prints nothing and takes no space, so optional texts can be handed in without a
  // test.
  void absatz(const std::string& text, double size = 9, const std::string& style = "") {
    std::string t = trim(normalizeNewlines(text));
    if (t.empty()) return;
    fonts_.Set(pdf_, "body", style, size);
    // Keeps only the first line from hanging at the foot of the page, 5.5 mm at size 9; a long
    // paragraph goes on to the next page by the automatic break.
    platz(size * 0.5 + 1);
    pdf_.MultiCell(0, size * 0.5, t, "", "L");
    abstand(2);
  }

  void texte() {
    const bool en = t_.en;
    const std::string& typ = d_.DocumentType;
    // Invoices are left out because angaben already names their delivery notes under the title.
    if (bpRechnungsart(typ) && !en && !d_.Lieferscheine.empty() && typ != "invoice")
      absatz(bpLieferscheinVermerk(d_.Lieferscheine, en));
    if (preise_) absatz(en ? bpSteuerhinweisEN(d_) : TaxNoticeText(d_));
    if (!bpOpt(d_.VatExemptReason).empty()) absatz(bpOpt(d_.VatExemptReason));
    if (d_.NotesCustomerEnabled) absatz(bpOpt(d_.NotesCustomer));

    // Only an invoice with a positive total asks for payment; credit notes, offers and the other
    // types get no bank details.
    if (typ == "invoice" && d_.TotalGross > 0) zahlung();
    if (typ == "offer") absatz(bpOpt(b_.PdfClosingOffer));
    if (typ == "delivery_note") absatz(bpOpt(b_.PdfClosingDeliveryNote));
    if (typ == "credit_note") absatz(bpOpt(b_.PdfClosingCreditNote));
    // The invoice footer is set smaller than the closing texts and also follows credit notes and
    // self-billing documents.
    if (bpRechnungsart(typ)) absatz(bpOpt(b_.InvoiceFooter), 8);
  }

  // Payment terms, cash discount, direct debit, bank transfer with the EPC
  // code and the online payment link of an invoice.
  void zahlung() {
    const bool en = t_.en;
    const std::string& c = d_.Currency;
    const double offen = bpOffen(d_);
    std::string methode = bpOpt(d_.PaymentMethod);
    // Nothing is open, so terms, bank details and payment code are left out; they could lead to a
    // second payment.
    if (offen <= 0) {
      absatz(t_("Der Rechnungsbetrag ist bereits beglichen.", "This invoice has already been paid."));
      return;
    }
    std::string bedingungen = bpOpt(d_.PaymentTerms);
    // The business's general terms name its own term; beside a due date
    // from another term (the customer's) they would contradict it.
    const bool eigenesZiel = !d_.DueDate || d_.DueDate->empty() || b_.DefaultDueDays < 1 ||
                             FaelligAm(d_.DocumentDate, b_.DefaultDueDays) == d_.DueDate->substr(0, 10);
    // Beside the due date the general terms only repeat it in other words:
    // one payment sentence, the one with the date.
    const bool mitDatum = d_.DueDate && !d_.DueDate->empty();
    // Terms written on the document itself win and are printed even beside a due date. The
    // business's general terms step in only on a German document that has neither terms nor a due
    // date.
    if (bedingungen.empty() && !en && eigenesZiel && !mitDatum) bedingungen = trim(b_.TermsOfPayment);
    if (methode == "direct_debit") {
      // The sentence is put together from what is known. Mandate, account and creditor ID each
      // bring their own connecting words, so it still reads correctly when one of them is missing.
      std::string s = t_("Der Betrag von ", "The amount of ") + bpBetrag(c, offen, en) +
                      t_(" wird per SEPA-Lastschrift", " will be collected by SEPA direct debit");
      if (d_.SepaMandateReference && !d_.SepaMandateReference->empty())
        s += std::string(t_(" zum Mandat ", " under mandate ")) + *d_.SepaMandateReference;
      if (d_.SepaMandateIBAN && !d_.SepaMandateIBAN->empty())
        s += std::string(t_(" von Ihrem Konto ", " from your account ")) + bpIBAN(*d_.SepaMandateIBAN);
      if (d_.SepaCreditorID && !d_.SepaCreditorID->empty())
        s += std::string(t_(" (Gläubiger-ID ", " (creditor ID ")) + *d_.SepaCreditorID + ")";
      s += t_(" eingezogen.", ".");
      if (d_.DueDate && !d_.DueDate->empty())
        s += std::string(t_(" Fälligkeit: ", " Due date: ")) + bpDatum(*d_.DueDate, en);
      absatz(s);
    } else if (d_.DueDate && !d_.DueDate->empty()) {
      absatz(std::string(t_("Zahlbar ohne Abzug bis zum ", "Payable without deduction by ")) +
             bpDatum(*d_.DueDate, en) + ".");
    }
    if (!bedingungen.empty()) absatz(bedingungen);
    DocumentSkontoInfo sk = d_.SkontoInfo();
    // No cash discount is offered with a direct debit: the business collects the amount and the
    // customer has no payment date to choose.
    if (sk.Applicable && methode != "direct_debit")
      absatz(std::string(t_("Bei Zahlung bis zum ", "If paid by ")) + bpDatum(sk.Deadline, en) +
             t_(" gewähren wir ", " we grant ") + bpSatz(sk.Pct, en) + t_(" Skonto (", " cash discount (") +
             bpBetrag(c, sk.SkontoAmount, en) + t_("); Zahlbetrag ", "); amount payable ") +
             bpBetrag(c, sk.PayAmount, en) + ".");
    absatz(bpOpt(d_.PaymentMethodNote));

    std::string iban = b_.BankIBAN ? bpIBAN(*b_.BankIBAN) : "";
    // With a direct debit or cash, bank details would invite a transfer on top.
    if (!iban.empty() && methode != "direct_debit" && methode != "cash") {
      std::vector<std::string> bank;
      bank.push_back(t_("Bitte überweisen Sie den Betrag auf folgendes Konto:",
                        "Please transfer the amount to the following account:"));
      std::string inhaber = bpOpt(b_.BankAccountHolder);
      // Account holder, then legal name, then name: the same order as in EpcQrDaten, so the
      // printed recipient and the one in the code agree.
      if (inhaber.empty()) inhaber = !bpOpt(b_.LegalName).empty() ? bpOpt(b_.LegalName) : trim(b_.Name);
      bank.push_back(std::string(t_("Kontoinhaber: ", "Account holder: ")) + inhaber);
      if (!bpOpt(b_.BankName).empty()) bank.push_back(std::string(t_("Bank: ", "Bank: ")) + bpOpt(b_.BankName));
      bank.push_back("IBAN: " + iban);
      if (!bpOpt(b_.BankBIC).empty()) bank.push_back("BIC: " + bpOpt(b_.BankBIC));
      bank.push_back(std::string(t_("Verwendungszweck: ", "Payment reference: ")) + d_.DocumentNumber);
      bank.push_back(std::string(t_("Betrag: ", "Amount: ")) + bpBetrag(c, offen, en));
      // A draft gets no code even when the data would allow one; an empty text means no code from
      // here on.
      std::string qr = entwurf() ? "" : EpcQrDaten(d_, b_);
      const double qrGroesse = 32;
      // The block is as high as its taller side: seven lines take 31.5 mm, the code with its
      // caption 32 + 5 = 37, so 37 is reserved.
      double h = std::max(double(bank.size()) * 4.5, qr.empty() ? 0.0 : qrGroesse + 5);
      abstand(1);
      platz(h);
      // Read after platz, which may have turned the page; the code is drawn at this height beside
      // the first line.
      double y0 = pdf_.GetY();
      fonts_.Set(pdf_, "body", "", 9);
      for (const std::string& z : bank) {
        pdf_.SetX(20);
        pdf_.Cell(120, 4.5, z, "", 1, "L");
      }
      if (!qr.empty()) {
        // The code takes the space from 158 to 190 mm, to the right of the text cells, which end
        // at 140.
        pdf_.QRCode(qr, 190 - qrGroesse, y0, qrGroesse);
        fonts_.Set(pdf_, "body", "", 7);
        pdf_.SetXY(190 - qrGroesse - 8, y0 + qrGroesse + 0.5);
        pdf_.Cell(qrGroesse + 8, 3.5, t_("Zahlen mit Code (GiroCode)", "Pay by code (EPC QR)"), "", 0, "R");
      }
      // Drawing the code and its caption moved the cursor, so it is set below the taller side
      // before the text goes on.
      pdf_.SetXY(20, y0 + h);
      abstand(2);
    }
    if (!d_.Zahlungslink.empty() && !entwurf()) {
      fonts_.Set(pdf_, "body", "", 9);
      // Keeps the heading and the link, two lines of 4.5 mm, on the same page.
      platz(10);
      pdf_.Cell(0, 4.5, t_("Bequem online bezahlen:", "Pay conveniently online:"), "", 1, "L");
      pdf_.SetTextColor(0, 70, 160);
      // Only the visible text is cut, to 87 characters and three dots; the clickable target stays
      // the full link.
      std::string anzeige = d_.Zahlungslink.size() > 90 ? d_.Zahlungslink.substr(0, 87) + "..." : d_.Zahlungslink;
      pdf_.Cell(0, 4.5, anzeige, "", 1, "L", false, d_.Zahlungslink);
      pdf_.SetTextColor(0, 0, 0);
      abstand(2);
    }
  }

  // Document and business are held by reference, so both must outlive the letter; bpRender creates
  // and finishes it within a single call.
  const Document& d_;
  const Betrieb& b_;
  std::string address_;
  std::string uploads_;
  // Has to stay declared before fonts_: members are built in the order of their declaration, and
  // newPdfFonts already works on this writer.
  pdfgen::Dokument pdf_;
  pdfFonts fonts_;
  bpSprache t_;
  bool preise_ = true;
  // True only while positionen draws rows; seitenkopf reads it to decide whether a new page starts
  // with column heads.
  bool inTabelle_ = false;
  std::vector<bpSpalte> spalten_;
};

// Whatever goes wrong while drawing leaves here as an Error with one common text and the first
// exception as its cause.
std::string bpRender(const Document& d, const Betrieb& b, const std::string& address, const std::string& uploadsDir) {
  try {
    BelegBrief brief(d, b, address, uploadsDir);
    return brief.render();
  } catch (const std::exception& e) {
    throw Error(std::string("PDF konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
  }
}

// The invoice XML must be a well-formed document before it is embedded
// (read without DTD or entities).
void bpXMLPruefen(const std::string& xml) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype);
  // Parsing can succeed and still leave no root element; that case has no parser message and gets
  // its own wording.
  if (!r || !doc.document_element())
    throw Error(std::string("die Rechnungs-XML ist kein wohlgeformtes XML: ") +
                (r ? "kein Wurzelelement" : r.description()));
}

}  // namespace

// Keep the cases in step with bpTitelEN. The title also goes into the properties of the PDF.
std::string DocumentTitle(const Document& d) {
  const std::string& t = d.DocumentType;
  if (t == "offer") return "Angebot";
  if (t == "credit_note")
    return d.ParentCancelledByDocumentID && *d.ParentCancelledByDocumentID == d.ID ? "Stornorechnung"
                                                                                   : "Korrekturrechnung";
  if (t == "self_billing") return "Gutschrift";
  if (t == "delivery_note") return "Lieferschein";
  // Never "Rechnung": a document titled as an invoice makes its VAT payable.
  if (t == "order_confirmation") return "Auftragsbestätigung";
  return d.InvoiceKind == "down_payment" ? "Anzahlungsrechnung" : "Rechnung";
}

// A person is addressed by name only when no company is set and the last name is known. The search
// ignores case and finds the word inside a longer form, so "Herrn" and "Frau Dr." work too;
// anything else gets the neutral greeting.
std::string BuildSalutation(const Document& d) {
  std::string firma = bpOpt(d.CustomerCompany);
  std::string anrede = toLower(bpOpt(d.CustomerSalutation));
  std::string name = bpOpt(d.CustomerLastName);
  if (firma.empty() && !name.empty()) {
    if (anrede.find("frau") != std::string::npos) return "Sehr geehrte Frau " + name + ",";
    if (anrede.find("herr") != std::string::npos) return "Sehr geehrter Herr " + name + ",";
  }
  return "Sehr geehrte Damen und Herren,";
}

// Returns "" as soon as one condition for the code is not met, and the letter is then printed
// without it.
std::string EpcQrDaten(const Document& d, const Betrieb& b) {
  if (d.DocumentType != "invoice" || !bpEpcGewuenscht(d)) return "";
  std::string c = toUpper(trim(d.Currency));
  // The code is defined for euros only; an empty currency counts as euro.
  if (!c.empty() && c != "EUR") return "";
  std::string iban;
  for (char ch : b.BankIBAN ? *b.BankIBAN : "")
    if (!std::isspace(static_cast<unsigned char>(ch))) iban += char(std::toupper(static_cast<unsigned char>(ch)));
  // An IBAN has 15 to 34 characters, so another length gives no code instead of one a banking app
  // would reject.
  if (iban.size() < 15 || iban.size() > 34) return "";
  double offen = bpOffen(d);
  // The range that the amount field of the code can hold. A settled invoice falls out here as
  // well.
  if (offen < 0.01 || offen > 999999999.99) return "";
  std::string name = bpOpt(b.BankAccountHolder);
  if (name.empty()) name = bpOpt(b.LegalName);
  if (name.empty()) name = trim(b.Name);
  // Each field is one line of the code.
  for (char& ch : name)
    if (ch == '\n' || ch == '\r') ch = ' ';
  if (name.empty()) return "";
  std::string bic;
  for (char ch : b.BankBIC ? *b.BankBIC : "")
    if (!std::isspace(static_cast<unsigned char>(ch))) bic += char(std::toupper(static_cast<unsigned char>(ch)));
  // A BIC has 8 or 11 characters. One of another length is left out and not the whole code, as the
  // IBAN alone is enough.
  if (bic.size() != 8 && bic.size() != 11) bic.clear();
  char betrag[32];
  // Two decimals and no thousands separator: 1234.5 becomes EUR1234.50. The largest amount allowed
  // above takes 15 characters, well within the buffer.
  std::snprintf(betrag, sizeof betrag, "EUR%.2f", offen);
  std::string zweck;
  // A line break in the document number would start a new field, so it becomes a blank, as in the
  // name.
  for (char ch : d.DocumentNumber) zweck += (ch == '\n' || ch == '\r') ? ' ' : ch;
  // Service tag, version 002, character set 1 (UTF-8), SEPA credit transfer,
  // BIC (optional in version 002), name (70), IBAN, amount, purpose code,
  // structured reference (empty), unstructured remittance (140).
  return std::string("BCD\n002\n1\nSCT\n") + bic + "\n" + bpKappen(name, 70) + "\n" + iban + "\n" + betrag + "\n\n\n" +
         bpKappen(trim(zweck), 140);
}

std::string GeneratePDF(const Document& d, const Betrieb& b, const std::string& address, const std::string& uploadsDir,
                        const std::string& xrechnungXML) {
  return GeneratePDFMitAnhaengen(d, b, address, uploadsDir, xrechnungXML, {});
}

// Draws the letter and turns it into a PDF/A-3 only when there is something to embed. What a
// failure means depends on the content: with invoice XML it ends the call, with mere attachments
// the plain PDF is returned.
std::string GeneratePDFMitAnhaengen(const Document& d, const Betrieb& b, const std::string& address,
                                    const std::string& uploadsDir, const std::string& xrechnungXML,
                                    const std::vector<pdfa::Anhang>& anhaenge) {
  std::string pdf = bpRender(d, b, address, uploadsDir);
  if (xrechnungXML.empty() && anhaenge.empty()) return pdf;
  pdfa::Angaben angaben;
  angaben.Titel = DocumentTitle(d) + " " + d.DocumentNumber;
  angaben.Autor = !bpOpt(b.LegalName).empty() ? bpOpt(b.LegalName) : trim(b.Name);
  if (!xrechnungXML.empty()) {
    // A ZUGFeRD invoice without its XML would be taken for one: fail instead.
    try {
      // Checked before embedding, so broken XML is reported as such. Its message is wrapped by the
      // same handler as a failed conversion.
      bpXMLPruefen(xrechnungXML);
      return pdfa::PDFA3(pdf, xrechnungXML, anhaenge, angaben);
    } catch (const std::exception& e) {
      throw Error(std::string("E-Rechnung konnte nicht in das PDF eingebettet werden: ") + e.what(),
                  std::current_exception());
    }
  }
  try {
    return pdfa::PDFA3(pdf, "", anhaenge, angaben);
  } catch (const std::exception& e) {
    // Without XML the letter itself is complete, so it goes out without its attachments and the
    // log says why.
    log::line(log::kWarnung, std::string("PDF/A für Beleg ") + d.DocumentNumber + " nicht erzeugt: " + e.what());
    return pdf;
  }
}

// Adds the XML to a PDF that already exists without drawing it again, so the pages stay as they
// were.
std::string XRechnungNachtragen(const std::string& pdf, const Document& d, const Betrieb& b,
                                const std::string& xrechnungXML) {
  try {
    // Comes first, so a second call returns the same bytes and a PDF that already has its XML
    // needs none passed in.
    if (pdfa::HatXRechnung(pdf)) return pdf;
    // Thrown inside the try, so the caller sees it with the same introduction as the other
    // failures.
    if (trim(xrechnungXML).empty()) throw Error("kein XML");
    bpXMLPruefen(xrechnungXML);
    pdfa::Angaben angaben;
    angaben.Titel = DocumentTitle(d) + " " + d.DocumentNumber;
    angaben.Autor = !bpOpt(b.LegalName).empty() ? bpOpt(b.LegalName) : trim(b.Name);
    return pdfa::PDFA3(pdf, xrechnungXML, {}, angaben);
  } catch (const std::exception& e) {
    throw Error(std::string("E-Rechnung konnte nicht in das PDF eingebettet werden: ") + e.what(),
                std::current_exception());
  }
}

// Joins the documents in their order and counts the pages before and after. addresses and issued
// go by the index of docs and may be shorter: a missing address is empty, a missing issued PDF is
// drawn anew.
std::string GenerateCombinedPDF(const std::vector<Document>& docs, const Betrieb& b,
                                const std::vector<std::string>& addresses, const std::string& uploadsDir,
                                const std::vector<std::string>& issued) {
  if (docs.empty()) throw Error("keine Belege zum Drucken ausgewählt");
  std::vector<std::string> pdfs;
  std::vector<int> seiten;
  int erwartet = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    // A PDF that was already issued is used as it is, so the print shows what the customer
    // received even if the master data has changed since.
    if (i < issued.size() && !issued[i].empty())
      pdfs.push_back(issued[i]);
    else
      pdfs.push_back(bpRender(docs[i], b, i < addresses.size() ? addresses[i] : "", uploadsDir));
    seiten.push_back(pdfgen::Seitenzahl(pdfs.back()));
    erwartet += seiten.back();
    // In duplex printing an odd document gets a blank back page so that the next one starts on a
    // new sheet; the last needs none. Documents of 3, 2 and 1 pages make 3 + 1 + 2 + 1 = 7.
    if (b.PdfDuplexPrint && i + 1 < docs.size() && seiten.back() % 2 == 1) ++erwartet;
  }
  std::string gesamt;
  int erhalten = 0;
  try {
    gesamt = pdfgen::Zusammenfuegen(pdfs, b.PdfDuplexPrint);
    erhalten = pdfgen::Seitenzahl(gesamt);
  } catch (const std::exception& e) {
    throw Error(std::string("PDF konnte nicht erzeugt werden: ") + e.what(), std::current_exception());
  }
  // A lost or extra page would shift fronts and backs of the documents that follow, so a wrong
  // count fails instead of going to the printer.
  if (erhalten != erwartet) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "Seitenzahl des Belegs änderte sich zwischen Vorberechnung und Sammeldruck: erwartet %d, erhalten %d",
                  erwartet, erhalten);
    throw Error(buf);
  }
  return gesamt;
}

// Builds an invoice in memory only; it takes no number from a sequence and stores nothing.
// Business settings such as prefix, tax scheme and payment term are real, so the sample shows
// their effect.
Document musterRechnung(const Betrieb& b, const std::vector<musterPosition>& lines) {
  const bool klein = b.TaxScheme == "small_business";
  // A small business charges no VAT, so its sample uses 0 and the matching tax category on each
  // line.
  const double satz = klein ? 0 : 19;
  Document d;
  d.BetriebID = b.ID;
  d.DocumentType = "invoice";
  std::tm lt = uhr::lokal(uhr::jetzt());
  char jahr[8], heute[16];
  std::strftime(jahr, sizeof jahr, "%Y", &lt);
  std::strftime(heute, sizeof heute, "%Y-%m-%d", &lt);
  d.DocumentNumber = b.InvoicePrefix + jahr + "-MUSTER";
  d.CustomerName = "Musterkunde GmbH";
  d.CustomerCompany = "Musterkunde GmbH";
  d.Status = "open";
  d.DocumentDate = heute;
  d.Currency = "EUR";
  d.TaxScheme = klein ? "small_business" : "standard";
  d.DueDate = uhr::heuteISO(int(b.DefaultDueDays));
  int64_t pos = 0;
  for (const auto& l : lines) {
    DocumentItem it;
    it.Position = ++pos;
    it.Name = l.name;
    it.Quantity = l.menge;
    it.UnitPriceNet = l.preis;
    it.TaxRate = satz;
    it.TaxCategory = satz == 0 ? "E" : "S";
    // Tax is worked out from the rounded net: 3.5 × 62.50 = 218.75, 19 % of it is 41.5625 and
    // becomes 41.56, so the line's gross is 260.31.
    it.LineNet = money::RoundN(l.menge * l.preis, 2);
    it.LineTax = money::RoundN(it.LineNet * satz / 100, 2);
    it.UnitPriceGross = money::RoundN((1 + satz / 100) * l.preis, 2);
    it.LineGross = it.LineTax + it.LineNet;
    if (!l.sku.empty()) it.SKU = l.sku;
    if (!l.kurz.empty()) it.ShortDescription = l.kurz;
    if (!l.einheit.empty()) it.UnitCode = l.einheit;
    // Rounded after each addition, so the small errors of double arithmetic do not pile up over
    // many lines.
    d.SubtotalNet = money::RoundN(d.SubtotalNet + it.LineNet, 2);
    d.TaxTotal = money::RoundN(d.TaxTotal + it.LineTax, 2);
    d.Items.push_back(std::move(it));
  }
  d.TotalGross = money::RoundN(d.SubtotalNet + d.TaxTotal, 2);
  return d;
}

namespace {
// The first line is a person, so kopf puts the sample customer's company above it, as it would on
// a real letter.
const char* const kBpMusterAdresse = "Frau Erika Musterfrau\nMusterstraße 12\n12345 Musterstadt";
}

// A short sample with two lines, drawn without XML or attachments and so returned as a plain PDF.
std::string Probeseite(const Betrieb* b, const std::string& uploadsDir) {
  if (!b) throw Error("kein Betrieb");
  Document d = musterRechnung(*b, {{"Beratung (Musterposition)", "", "", "HUR", 2, 85.00},
                                   {"Material (Musterposition)", "", "", "", 1, 49.90}});
  return GeneratePDF(d, *b, kBpMusterAdresse, uploadsDir);
}

// Returns a sample of at most two pages with as many lines as fit, which shows first and follow-up
// page alike. How many fit depends on the business's margins and texts, so the count is found by
// drawing.
std::string Mustervorschau(const Betrieb* b, const std::string& uploadsDir) {
  if (!b) throw Error("kein Betrieb");
  static const musterPosition muster[6] = {
      {"Beratung und Planung (Muster)", "Vor-Ort-Termin mit Aufmaß", "SRV-100", "HUR", 2, 85.00},
      {"Montagearbeiten (Muster)", "", "SRV-200", "HUR", 3.5, 62.50},
      {"Material Kleinteile (Muster)", "Schrauben, Dübel, Beschläge", "MAT-010", "C62", 12, 1.95},
      {"Holzplatte Eiche 19 mm (Muster)", "zugeschnitten nach Maß", "MAT-220", "C62", 4, 48.90},
      {"Anfahrt (Muster)", "", "FAH-001", "KMT", 38, 0.65},
      {"Entsorgung Verpackung (Muster)", "", "", "LS", 1, 25.00}};
  auto mit = [&](int n) {
    std::vector<musterPosition> l;
    for (int i = 0; i < n; ++i) l.push_back(muster[i % 6]);
    Document d = musterRechnung(*b, l);
    return GeneratePDF(d, *b, kBpMusterAdresse, uploadsDir);
  };
  // If even 80 lines stay within two pages, this one is used and the search is spared.
  std::string pdf = mit(80);
  if (pdfgen::Seitenzahl(pdf) < 3) return pdf;
  // The largest count that still gives at most two pages.
  int lo = 1, hi = 80;
  std::string best;
  // Binary search, which works because more lines do not take fewer pages. Counts below lo are
  // known to fit, counts above hi are known not to, and best holds the largest that fitted. It
  // starts at 40 and needs about seven drawings instead of up to 80.
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    std::string p = mit(mid);
    if (pdfgen::Seitenzahl(p) <= 2) {
      best = std::move(p);
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // best is empty only when a single line already takes more than two pages; the preview then
  // shows that one.
  return best.empty() ? mit(1) : best;
}

std::string DocumentTitleEN(const Document& d) { return bpTitelEN(d); }
std::string BelegBetrag(const std::string& currency, double amount, bool en) { return bpBetrag(currency, amount, en); }
std::string BelegDatum(const std::string& date, bool en) { return bpDatum(date, en); }

}  // namespace kh::betriebe
