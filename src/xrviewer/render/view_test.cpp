/*
 * Checks the formatting helpers, the view model and the stamp functions against exact German and
 * English texts. The view tests take a fresh sample invoice, change a few model fields, run
 * newView and compare the resulting rows. The tests share no mutable state, so they can run in any
 * order. Expected strings carry wording, separators and typographic signs literally, so a change
 * to a translation or number format shows up here.
 */
#include <gtest/gtest.h>

#include "common/strings.h"
#include "xrviewer/render/testbeleg.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {
namespace {

using testbeleg::datum;
using testbeleg::dec;

const Lang& de() { return i18n::Get("de"); }
const Lang& en() { return i18n::Get("en"); }

TEST(Format, ZahlenBetraegeGroessen) {
  EXPECT_EQ(num(de(), dec("1234567.891"), 2), "1.234.567,89");
  EXPECT_EQ(num(en(), dec("1234567.891"), 2), "1,234,567.89");
  // Negative numbers use the minus sign U+2212, not the ASCII hyphen, and the missing second
  // decimal is filled with a zero.
  EXPECT_EQ(num(de(), dec("-0.5"), 2), "\u22120,50");
  // A precision of -1 means as many decimals as needed, so trailing zeros are dropped: 19.00
  // becomes 19.
  EXPECT_EQ(num(de(), dec("19.00"), -1), "19");
  EXPECT_EQ(moneyCur(de(), dec("12.5"), "EUR"), "12,50 EUR");
  // An unset amount gives an empty text, without a lone currency code.
  EXPECT_EQ(moneyCur(de(), model::Dec(), "EUR"), "");
  // Halves round away from zero on both sides: 12.345 becomes 1235 cents and -12.345 becomes
  // -1235.
  EXPECT_EQ(cents(dec("12.345")), 1235);
  EXPECT_EQ(cents(dec("-12.345")), -1235);
  EXPECT_EQ(pct(de(), dec("19")), "19 %");
  EXPECT_EQ(pct(en(), dec("19")), "19%");
  EXPECT_EQ(pct(de(), dec("7.50")), "7,5 %");
  // An unset start makes an open period, written with "bis" and the end date only.
  EXPECT_EQ(period(de(), {model::Date(), datum("2025-03-31")}), "bis 31.03.2025");
  EXPECT_EQ(period(en(), {datum("2025-03-01"), datum("2025-03-31")}), "1 Mar 2025 – 31 Mar 2025");
  struct {
    int64_t n;
    const char *de, *en;
  } groessen[] = {{1023, "1023 Byte", "1023 bytes"},
                  {1024, "1 KB", "1 KB"},
                  {2047, "1 KB", "1 KB"},
                  {1048576, "1,0 MB", "1.0 MB"}};
  // The sizes sit on the unit limits: 1023 is still bytes and 1024 is the first KB. 2047 is still
  // 1 KB because whole KB are cut off, not rounded, while MB carry one decimal.
  for (const auto& g : groessen) {
    EXPECT_EQ(size(de(), g.n), g.de);
    EXPECT_EQ(size(en(), g.n), g.en);
  }
}

TEST(Format, TexteKennungenAdressen) {
  // A text of blanks counts as empty, so the second candidate wins.
  EXPECT_EQ(firstNonEmpty({" ", "b"}), "b");
  EXPECT_EQ(first({}), "");
  EXPECT_EQ(prefix("IBAN ", " "), "");
  // Blankness only decides whether anything is returned; the value itself is appended untrimmed,
  // hence the trailing space.
  EXPECT_EQ(prefix("x", " a "), "x a ");
  // Spaces are removed before grouping by four, so the input's uneven groups do not matter. The
  // shorter text in the next case comes back without spaces, but ungrouped.
  EXPECT_EQ(formatIBAN("DE02 12030000 0000 2020 51"), "DE02 1203 0000 0000 2020 51");
  EXPECT_EQ(formatIBAN("DE02 1203 0000 00"), "DE021203000000");
  EXPECT_FALSE(looksLikeLeitweg("991-"));
  EXPECT_FALSE(looksLikeLeitweg("A1234-5"));
  EXPECT_TRUE(looksLikeLeitweg("991-12"));
  EXPECT_EQ(friendlyPath("a/b/c/d/e"), "c › d › e");
  EXPECT_EQ(friendlyPath("a/b"), "a › b");
  model::Attachment a;
  // This declared type is not usable as a media type, so the file extension decides, whatever its
  // case.
  a.MimeType = "url";
  a.Filename = "x/FOTO.JPG";
  EXPECT_EQ(guessMime(a), "image/jpeg");
  model::Attachment p;
  // The signature needs all five bytes; without the hyphen the data falls back to the generic
  // type.
  p.Data = std::string("%PDF-");
  EXPECT_EQ(guessMime(p), "application/pdf");
  p.Data = std::string("%PDF");
  EXPECT_EQ(guessMime(p), "application/octet-stream");
  EXPECT_EQ(registerText(de(), " 12345 "), "Register-Nr. 12345");
  EXPECT_EQ(registerText(de(), "HRB 12345"), "HRB 12345");
  EXPECT_EQ(legalParts("Amtsgericht Freiburg | HRB 12345 // GF:  Anna   Span"),
            (std::vector<std::string>{"Amtsgericht Freiburg", "HRB 12345", "GF: Anna Span"}));
  // The lengths probe the 140-character limit. 60 + 77 plus a three-character separator is exactly
  // 140 and fits on one line; 70 + 70 plus the separator is 143 and needs two.
  std::string a70(70, 'a'), b70(70, 'b'), c60(60, 'c'), d77(77, 'd');
  EXPECT_EQ(packLines({a70, b70}).size(), 2u);
  auto eine = packLines({c60, d77});
  ASSERT_EQ(eine.size(), 1u);
  EXPECT_EQ(zeichen(eine[0]), 140u);
  model::Address at;
  at.Lines = {"Ring 1"};
  at.Zip = "1010";
  at.City = "Wien";
  at.Country = "AT";
  EXPECT_EQ(addressLines(de(), at), (std::vector<std::string>{"Ring 1", "1010 Wien", "ÖSTERREICH"}));
  // The home country is left out of the address; a foreign one is added as a last line in
  // capitals.
  at.Country = "DE";
  EXPECT_EQ(addressLines(de(), at).size(), 2u);
}

TEST(Format, WerteAusDerDatei) {
  EXPECT_EQ(locValue(de(), "Zahlbar innerhalb von 30 Tagen netto."), "Zahlbar innerhalb von 30 Tagen netto.");
  EXPECT_EQ(locValue(en(), "Zahlbar innerhalb von 30 Tagen netto."), "Payable within 30 days net.");
  // 31 February is no calendar date, so the digits stay as they are although the phrase around
  // them is translated.
  EXPECT_EQ(locValue(en(), "Zahlbar bis 31.02.2025."), "Payable by 31.02.2025.");
  EXPECT_EQ(locValue(en(), "Milch, MHD 01.04.2025, Käse, MHD 02.04.2025"),
            "Milch, best before 1 Apr 2025, Käse, best before 2 Apr 2025");
  EXPECT_EQ(locValue(en(), "Lieferschein 4711 vom 03.04.2025"), "Lieferschein 4711 of 3 Apr 2025");
  // A date must not touch further digits: the first number stays unchanged, the second is
  // converted.
  EXPECT_EQ(locValue(en(), "103.04.20251 und 03.04.2025"), "103.04.20251 und 3 Apr 2025");
  EXPECT_EQ(locLabel(en(), "Beteiligte Partei (Spediteur)"), "Involved party (Spediteur)");
  EXPECT_EQ(locLabel(de(), "Beteiligte Partei (Spediteur)"), "Beteiligte Partei (Spediteur)");
}

// Returns a new document by value, so each test may alter its own.
model::Document beleg() { return testbeleg::rechnung(2); }

const kv* zeile(const std::vector<kv>& rows, const std::string& k) {
  for (const auto& r : rows)
    if (r.K == k) return &r;
  return nullptr;
}

TEST(View, BetraegeSkontoNachlaesse) {
  auto d = beleg();
  // Clearing the sample's totals leaves just the three amounts set below, so exactly three total
  // rows are expected.
  d.Totals = {};
  d.Taxes.clear();
  d.Totals.TaxInclusive = dec("100.00");
  d.Totals.Prepaid = dec("20.00");
  d.Totals.Payable = dec("80.00");
  model::AllowanceCharge a;
  a.Amount = dec("10");
  a.BaseAmount = dec("200");
  a.Percent = dec("5");
  a.Reason = "Rabatt";
  d.DocAllowances.push_back(a);
  // Days, percent and base amount: 2 % of 119.00 is 2.38, leaving 116.62. The expected deadline,
  // 15 March, is 14 days after 1 March.
  d.Payment.Skonto.push_back({14, dec("2"), dec("119.00")});
  d.Payment.TermsText = "erste\n\ndritte";
  view v = newView(d, DefaultOptions());
  ASSERT_EQ(v.Allowances.size(), 1u);
  EXPECT_EQ(v.Allowances[0].K, "Rabatt (5 % von 200,00)");
  EXPECT_EQ(v.Allowances[0].V, "\u221210,00");
  ASSERT_EQ(v.Totals.size(), 3u);
  EXPECT_EQ(v.Totals[1].Label, "Bereits gezahlt");
  // The document holds the prepaid amount as a positive 20.00; the view shows it as a deduction.
  EXPECT_EQ(v.Totals[1].Value, "\u221220,00 EUR");
  EXPECT_TRUE(v.Totals[2].Strong);
  EXPECT_EQ(v.Totals[2].Label, "Zahlbetrag");
  ASSERT_EQ(v.Skonto.size(), 1u);
  EXPECT_EQ(v.Skonto[0],
            "2 % Skonto bei Zahlung innerhalb von 14 Tagen (bis 15.03.2025): Abzug 2,38 EUR, Zahlbetrag 116,62 EUR");
  // The blank line between paragraphs is kept as an empty entry.
  EXPECT_EQ(v.Terms, (std::vector<std::string>{"erste", "", "dritte"}));
  // A delivery note: no totals and taxes, no carry-over.
  d.Kind = model::KindDeliveryNote;
  d.TypeCode = "return";
  // The lines still carry prices in the document, so the empty price column follows from the
  // document kind alone.
  view l = newView(d, DefaultOptions());
  EXPECT_TRUE(l.Totals.empty());
  EXPECT_FALSE(l.Carry);
  EXPECT_EQ(l.Subject, "Rücksendung Nr. RE-2025-0042");
  EXPECT_TRUE(l.Lines[0].Price.empty());
}

TEST(View, ZeilenPositionenDetails) {
  auto d = beleg();
  // This reference points into d.Lines; the test may add sub-lines below, but growing d.Lines
  // itself would invalidate it.
  model::Line& l = d.Lines[0];
  l.BackorderQty = dec("5");
  l.BackorderReason = "Lieferengpass";
  model::AllowanceCharge m;
  m.Amount = dec("5");
  m.Percent = dec("10");
  m.Reason = "Mengenrabatt";
  l.Allowances.push_back(m);
  model::Line s;
  s.ID = "2.1";
  s.Name = "Teil";
  s.NetAmount = dec("3");
  d.Lines[1].Sub.push_back(s);
  view v = newView(d, DefaultOptions());
  ASSERT_EQ(v.Lines.size(), 3u);
  EXPECT_EQ(v.Lines[2].Pos, "2.1");
  // The sub-line has a net amount of 3, yet its cents stay 0: only top-level rows carry them.
  EXPECT_EQ(v.Lines[2].NetCents, 0);
  EXPECT_EQ(v.Lines[0].NetCents, 1000);
  const auto& det = v.Lines[0].Details;
  EXPECT_NE(std::find(det.begin(), det.end(), "Rückstand: 5 Stück – Lieferengpass"), det.end());
  EXPECT_NE(std::find(det.begin(), det.end(), "Mengenrabatt 10 %: \u22125,00"), det.end());
  // A seven-character identifier switches the table to generated numbers.
  d.Lines[1].Sub[0].ID = "ABCDEFG";
  view g = newView(d, DefaultOptions());
  EXPECT_EQ(g.Lines[0].Pos, "1");
  EXPECT_EQ(g.Lines[1].Pos, "2");
  EXPECT_EQ(g.Lines[2].Pos, "2.1");
  EXPECT_EQ(g.Lines[2].Details.front(), "Positions-ID: ABCDEFG");
}

TEST(View, AnhaengeStempelSprache) {
  auto d = beleg();
  model::Attachment gross;
  gross.Key = "A1";
  gross.Filename = "foto.png";
  // Exactly 4 MiB is already too large for a displayed picture; the second attachment, one byte
  // smaller, is shown. The bytes are no real PNG, so Image does not depend on decoding them.
  gross.Data = std::string(4194304, 'x');
  gross.LineIDs = {"2", "99"};
  model::Attachment klein = gross;
  klein.Key = "A2";
  klein.Data = std::string(4194303, 'x');
  d.Attachments = {gross, klein};
  RenderOptions o = DefaultOptions();
  // Noon UTC keeps the calendar day at 5 March in nearly every local time zone; midnight would
  // already be 4 March west of Greenwich.
  o.Now = std::chrono::sys_days(std::chrono::year(2025) / 3 / 5) + std::chrono::hours(12);
  view v = newView(d, o);
  ASSERT_EQ(v.Attach.size(), 2u);
  EXPECT_FALSE(v.Attach[0].Image);
  EXPECT_EQ(v.Attach[0].Size, "4,0 MB");
  EXPECT_EQ(v.Attach[0].Lines, "Pos. 2, 99");
  EXPECT_TRUE(v.Attach[1].Image);
  EXPECT_TRUE(startsWith(v.Attach[1].DataURI.text, "data:image/png;base64,"));
  ASSERT_FALSE(v.Stamp.Fields.empty());
  EXPECT_EQ(v.Stamp.Title, "Rechnungsprüfung");
  EXPECT_EQ(v.Stamp.Fields[0].Label, "Eingegangen am");
  EXPECT_EQ(v.Stamp.Fields[0].Value, "05.03.2025");
  EXPECT_EQ(v.Stamp.Fields.size(), 6u);
  // A hostile declared type never becomes part of a data URI.
  d.Attachments[1].MimeType = "image/png\" onerror=\"x";
  EXPECT_FALSE(newView(d, o).Attach[1].Image);
  // English: labels, stamp date and numbers; any other language is German.
  o.Lang = "en-GB";
  view e = newView(d, o);
  EXPECT_EQ(e.Lang, "en");
  EXPECT_EQ(e.Subject, "Invoice no. RE-2025-0042");
  EXPECT_EQ(e.Stamp.Fields[0].Label, "Received on");
  EXPECT_EQ(e.Stamp.Fields[0].Value, "5 Mar 2025");
  EXPECT_EQ(e.Lbl.PageOf, "Page {0} of {1}");
  o.Lang = "fr";
  EXPECT_EQ(newView(d, o).Lang, "de");
}

TEST(Stempel, VorlagenQuellenLogo) {
  auto t = std::chrono::sys_days(std::chrono::year(2025) / 3 / 5) + std::chrono::hours(12);
  Stamp s = DefaultStamp(model::KindInvoice, t);
  EXPECT_EQ(s.Fields[0].Value, "05.03.2025");
  EXPECT_EQ(DefaultStamp(model::KindQuotation, t).Title, "Angebotsprüfung");
  EXPECT_EQ(DefaultStamp(model::KindDeliveryNote, t).Title, "Wareneingang");
  // A kind without its own template gets the invoice stamp.
  EXPECT_EQ(DefaultStamp(model::Kind(7), t).Title, "Rechnungsprüfung");
  Stamp x;
  x.Fields = {{"a", "{heute}/{heute} {x}", "", {}, "", false}};
  // Every occurrence of {heute} is replaced, while an unknown placeholder stays in the text.
  EXPECT_EQ(x.Expand(t).Fields[0].Value, "05.03.2025/05.03.2025 {x}");
  EXPECT_TRUE(s.Prefill(beleg()).empty());
  auto d = beleg();
  // The reference is set on the second line only, so the cost centre has to be found among the
  // lines. Prefill returns its values keyed by field label.
  d.Lines[1].AccountingRef = "KST-7";
  Stamp q;
  q.Fields = {{"Kostenstelle", "", "", {}, "costcenter", false}, {"Fällig", "", "", {}, "due", false}};
  auto m = q.Prefill(d);
  EXPECT_EQ(m["Kostenstelle"], "KST-7");
  EXPECT_EQ(m["Fällig"], "31.03.2025");
  EXPECT_FALSE(ValidLogo("data:image/jpeg;base64,AAAA"));
  EXPECT_FALSE(ValidLogo("data:image/png;base64," + std::string(399978, 'A') + "A"));
  // The 22-character prefix plus 399976 makes 399998 characters. 399976 is divisible by four, so
  // the payload is complete base64 without padding.
  EXPECT_TRUE(ValidLogo("data:image/png;base64," + std::string(399976, 'A')));
  EXPECT_FALSE(ValidLogo("data:image/png;base64,!!!!"));
  EXPECT_TRUE(ValidLogo("data:image/png;base64,"));
  EXPECT_EQ(logoPNG("data:image/png;base64,"), std::string());
  // The stored form keeps what it was given.
  q.Columns = 2;
  q.Fields[0].Required = true;
  Stamp r = StampFromJSON(StampJSON(q));
  EXPECT_EQ(StampJSON(r), StampJSON(q));
  // Comparing two JSON texts cannot reveal a member that StampJSON leaves out, so Columns is also
  // checked on the struct.
  EXPECT_EQ(r.Columns, 2);
  EXPECT_THROW(StampFromJSON("[]"), Error);
}

}  // namespace
}  // namespace kh::xrviewer::render
