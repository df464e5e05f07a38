// The PDF sections at the top and the line table: letterhead, address row
// with the information block, subject, references, notes and the lines with
// their carry-over rows.
#include "common/strings.h"
#include "xrviewer/render/pdf.h"

namespace kh::xrviewer::render {

// Stacks name, sender lines and legal lines from 10 mm downwards, each on one line of at most 165
// mm. A text is first shrunk by fitSize and, if the smallest size is still too wide, cut by
// ellipsis. fitSize leaves the generator at its last trial size, so font has to be set again
// before ellipsis measures.
void pdfDoc::letterhead() {
  double s = fitSize(v.Seller.Name, "b", 24, 9, 165);
  font("b", rolle::accent, s);
  double h = lh(s, 1.12);
  cell(ellipsis(v.Seller.Name, 165), "R", 25, 10, 165, h);
  double y1 = 10 + h;
  for (size_t i = 0; i < v.SenderLines.size(); ++i) {
    y1 += i == 0 ? 1 : 0.6;
    double size = fitSize(v.SenderLines[i], "r", 8.5, 6, 165);
    font("r", rolle::muted, size);
    double zh = lh(size, 1.35);
    cell(ellipsis(v.SenderLines[i], 165), "R", 25, y1, 165, zh);
    y1 += zh;
  }
  if (!v.LegalLines.empty()) {
    y1 += 1.2;
    for (const auto& z : v.LegalLines) {
      double size = fitSize(z, "r", 6.8, 6, 165);
      font("r", rolle::muted, size);
      double zh = lh(size, 1.3);
      cell(ellipsis(z, 165), "R", 25, y1, 165, zh);
      y1 += zh;
    }
  }
  // A short letterhead still ends at 35 mm; a longer one pushes the address row down.
  y = std::max(35.0, y1 + 2);
}

// Draws two independent columns from the same top y0: return line and buyer on the left,
// information block on the right. c and d run down each side, and nothing here asks for a page
// break.
void pdfDoc::addressRow() {
  double y0 = y;
  font("r", rolle::muted, 7);
  cell(ellipsis(v.ReturnLine, 80), "L", 25, y0, 80, 3.33396);
  double b = y0 + 3.33396 + 0.6;
  line(rolle::rule, 25, b, 105, b, 0.2);
  double c = b + 2.5;
  const double zh = 4.889808;
  font("sb", rolle::ink, 10.5);
  for (const auto& z : split(v.Buyer.Name, 80)) {
    cell(z, "L", 25, c, 80, zh);
    c += zh;
  }
  font("r", rolle::ink, 10.5);
  for (const auto& zeile : v.Buyer.Lines)
    for (const auto& z : split(zeile, 80)) {
      cell(z, "L", 25, c, 80, zh);
      c += zh;
    }
  double d = y0 + 4;
  if (!v.Info.empty()) {
    font("r", rolle::ink, 8.8);
    double K = 0, V = 0;
    for (const auto& r : v.Info) {
      K = std::max(K, w(clean(r.K)));
      V = std::max(V, w(clean(r.V)));
    }
    // fw is the label column with its 3 mm gap. With K = 30 and V = 40 the block is 73 wide and
    // starts at 117, flush with the right edge at 190. A sum of 50 is widened to 62, and beyond 78
    // the values wrap inside B - fw.
    double fw = K + 3;
    double B = std::clamp(fw + V, 62.0, 78.0);
    double m = 190 - B;
    for (const auto& r : v.Info) {
      font("r", rolle::muted, 8.8);
      cell(r.K, "L", m, d + 0.25, fw, 4.191264);
      double vh = para(r.V, "r", rolle::ink, true, m + fw, d + 0.25, B - fw, 8.8, 1.35, "L");
      d += 0.25 + std::max(vh, 4.191264) + 0.25;
    }
  }
  // The next section starts below the longer column, but at least 45 mm below the start of the
  // row.
  y = std::max({y0 + 45, c, d});
}

void pdfDoc::subject() {
  y += 6;
  double h = para(v.Subject, "b", rolle::ink, true, 25, y, 165, 13, 1.35, "L");
  y += h + 3;
}

// A value of more than 34 characters takes the full width, two short neighbours share a row, and a
// short one without a short successor stays in the left half. Lengths 10, 12, 50, 8 thus give
// three rows. Each row is measured with draw = false first, so that ensure can move it to the next
// page as a whole.
void pdfDoc::refs() {
  if (v.Refs.empty()) return;
  for (size_t i = 0; i < v.Refs.size(); ++i) {
    const kv& r = v.Refs[i];
    if (zeichen(r.V) > 34) {
      double h = pair(r.K, r.V, false, 25, y, 165, 8.6);
      ensure(h);
      pair(r.K, r.V, true, 25, y, 165, 8.6);
      y += h + 0.4;
    } else if (i + 1 < v.Refs.size() && zeichen(v.Refs[i + 1].V) <= 34) {
      const kv& n = v.Refs[i + 1];
      double h = std::max(pair(r.K, r.V, false, 25, y, 78.5, 8.6), pair(n.K, n.V, false, 111.5, y, 78.5, 8.6));
      ensure(h);
      pair(r.K, r.V, true, 25, y, 78.5, 8.6);
      pair(n.K, n.V, true, 111.5, y, 78.5, 8.6);
      y += h + 0.4;
      // The right-hand neighbour is already drawn; the loop must not visit it again.
      ++i;
    } else {
      double h = pair(r.K, r.V, false, 25, y, 78.5, 8.6);
      ensure(h);
      pair(r.K, r.V, true, 25, y, 78.5, 8.6);
      y += h + 0.4;
    }
  }
  y += 3;
}

void pdfDoc::notes() {
  for (const auto& n : v.Notes) {
    fliesstext(n, "r", rolle::ink, 25, 165, 9.5, 1.35, 0);
    y += 2;
  }
}

// The order of the columns is fixed: layoutItem and drawItem take position, item number and name
// from indexes 0 to 2, and drawItem maps the following ones to its own list of values. A new
// column has to be entered in all three places.
std::vector<col> pdfDoc::columns() {
  font("r", rolle::ink, 9.5);
  double pw = 0;
  for (const auto& r : v.Lines) pw = std::max(pw, w(clean(r.Pos)));
  // The 2.9 covers the 1.2 mm padding on both sides, which drawItem subtracts again, with 0.5 to
  // spare.
  pw = std::clamp(pw + 2.9, 9.0, 18.0);
  std::vector<col> c;
  const labels& L = v.Lbl;
  if (v.HasPrices) {
    std::string total = L.Total;
    if (!v.Currency.empty()) total += " (" + v.Currency + ")";
    c = {{L.Pos, pw, "L"},   {L.ItemID, 19, "L"}, {L.Name, 0, "L"}, {L.Qty, 14, "R"},
         {L.Unit, 13, "L"},  {L.Price, 21, "R"},  {L.Tax, 11, "R"}, {total, 24, "R"}};
  } else {
    c = {{L.Pos, pw, "L"}, {L.ItemID, 21, "L"}, {L.Name, 0, "L"}, {L.Qty, 16, "R"}, {L.Unit, 15, "L"}};
  }
  // Width 0 marks the name column, which takes what the fixed ones leave. With prices and pw = 9
  // the others add up to 111, so the name gets 54; without prices it gets 104.
  double rest = 165;
  for (const auto& x : c) rest -= x.w;
  for (auto& x : c)
    if (x.w == 0) x.w = rest;
  return c;
}

// Draws at y and moves it down by 6.200752. The fill comes first because the titles are printed
// over it.
void pdfDoc::tableHead(const std::vector<col>& cols) {
  if (color) fillRect(rolle::soft, 25, y, 165, 6.200752);
  font("sb", rolle::ink, 8.4);
  double x = 25;
  for (const auto& c : cols) {
    cell(c.title, c.align.c_str(), x + 1.2, y + 1.2, c.w - 2.4, 4.000752);
    x += c.w;
  }
  y += 6.200752;
  line(rolle::ink, 25, y, 190, y, 0.4);
}

// Measures a row without drawing. Fonts and widths must be those drawItem uses, since split wraps
// with the font currently set and drawItem prints these lines unchanged.
itemLayout pdfDoc::layoutItem(const std::vector<col>& cols, const lineView& row) {
  itemLayout it;
  double c0 = cols[0].w, c1 = cols[1].w, c2 = cols[2].w;
  std::string name = row.Name;
  if (row.Optional) name += " " + v.Lbl.Optional;
  font(row.Depth == 0 ? "sb" : "r", rolle::ink, 9.5);
  it.name = split(name, c2 - 2.4 - 4 * row.Depth);
  double dh = 0;
  font("r", rolle::muted, 8.2);
  for (const auto& d : row.Details) {
    it.details.push_back(split(d, 165 - c0 - c1 - 2.4));
    dh += 0.3 + double(it.details.back().size()) * 3.905496;
  }
  if (!row.Attach.empty()) {
    it.attach = true;
    dh += 4.205496;
  }
  // The 2 is the space of 1 mm above and below. Two name lines and one single-line detail give 2 +
  // 9.04932 + 4.205496 = 15.254816.
  it.h = 2 + double(it.name.size()) * 4.52466 + dh;
  return it;
}

void pdfDoc::drawItem(const itemLayout& it, const lineView& row, const std::vector<col>& cols, bool) {
  double c0 = cols[0].w, c1 = cols[1].w, c2 = cols[2].w;
  double d = y + 1;
  // An item taller than the page goes on on the next one between its lines:
  // the part drawn is closed with its rule, the next page gets the table
  // head and the carry rows.
  double teilAnfang = d;  // nothing breaks before the first line of a part
  // Room for the closing space of the row and the outgoing carry row.
  double grenze = bottom - 1 - (v.Carry ? 6.92466 : 0);
  auto platz = [&](double& pos, double h) {
    // The second condition lets the first line of a part stand even where it does not fit; without
    // it, a line that is too tall would cause one break after another.
    if (pos + h <= grenze || pos <= teilAnfang) return;
    // tabelleUmbrechen draws the carry row at y, so y has to be brought up to the running position
    // first. Afterwards pos, a reference to the caller's position, points into the new page.
    y = pos + 1;
    line(rolle::rule, 25, y, 190, y, 0.2);
    tabelleUmbrechen();
    grenze = bottom - 1 - (v.Carry ? 6.92466 : 0);
    pos = teilAnfang = y + 1;
  };
  // Position, item number and figures are printed before the name, because a break in the name or
  // details would move them to the next page.
  font("r", rolle::ink, 9.5);
  cell(ellipsis(row.Pos, c0 - 1.2), "L", 26.2, d, c0 - 2.4, 4.52466);
  font("r", rolle::ink, 8.4);
  auto nr = split(row.ItemID, c1 - 2.4);
  for (size_t i = 0; i < nr.size() && i < 2; ++i)
    cell(nr[i], "L", 25 + c0 + 1.2, d + 0.3 + double(i) * 3.852576, c1 - 2.4, 3.852576);
  // Column k shows werte[k - 3]. Without prices the table ends after the unit, so the last three
  // entries stay unused.
  const std::string* werte[] = {&row.Qty, &row.Unit, &row.Price, &row.Tax, &row.Net};
  double x = 25 + c0 + c1 + c2;
  for (size_t k = 3; k < cols.size(); ++k) {
    const col& c = cols[k];
    const std::string& t = *werte[k - 3];
    // Index 7 is the line total, present only in the table with prices. For an optional item it is
    // printed muted and struck through.
    if (k == 7 && row.Optional) {
      font("r", rolle::muted, 9.5);
      std::string s = ellipsis(t, c.w - 1.2);
      cell(s, c.align.c_str(), x + 1.2, d, c.w - 2.4, 4.52466);
      if (!s.empty()) {
        double ende = x + c.w - 1.2;
        // The amount is right-aligned, so the stroke runs back from the right edge by the width of
        // the text. w measures with the font set above, which must not change in between.
        line(rolle::muted, ende - w(s), d + 2.488563, ende, d + 2.488563, 0.2);
      }
    } else {
      font("r", rolle::ink, 9.5);
      cell(ellipsis(t, c.w - 1.2), c.align.c_str(), x + 1.2, d, c.w - 2.4, 4.52466);
    }
    x += c.w;
  }
  double c = d;
  for (const auto& z : it.name) {
    platz(c, 4.52466);
    // Set again for each line, since a break in platz leaves the font of the table head or the
    // carry row behind.
    font(row.Depth == 0 ? "sb" : "r", rolle::ink, 9.5);
    cell(z, "L", 25 + c0 + c1 + 1.2 + 4 * row.Depth, c, c2 - 2.4 - 4 * row.Depth, 4.52466);
    c += 4.52466;
  }
  double x0 = 25 + c0 + c1 + 1.2;
  for (const auto& block : it.details) {
    for (const auto& z : block) {
      platz(c, 3.905496);
      font("r", rolle::muted, 8.2);
      cell(z, "L", x0, c, 165 - (x0 - 25) - 1.2, 3.905496);
      c += 3.905496;
    }
    c += 0.3;
  }
  if (it.attach) {
    platz(c, 3.905496);
    font("r", rolle::accent, 8.2);
    double ax = x0;
    for (const auto& key : row.Attach) {
      std::string t = clean(v.Lbl.Attachment + " " + key);
      double tw = w(t);
      cell(t, "L", ax, c, tw, 3.905496);
      // The link targets were created in layout before any drawing; attachments gives them their
      // position later.
      if (auto l = attLinks.find(key); l != attLinks.end()) tu([&] { f.LinkTo(ax, c, tw, 3.905496, l->second); });
      line(rolle::accent, ax, c + 3.905496 - 0.6, ax + tw, c + 3.905496 - 0.6, 0.15);
      ax += tw + 3;
    }
    c += 4.205496;
  }
  y = c + 1;
  line(rolle::rule, 25, y, 190, y, 0.2);
}

void pdfDoc::tabelleUmbrechen() {
  if (v.Carry) carryRow(v.Lbl.Carry, tabSumme_, false);
  // newPage raises the counter, so the number of the page being left is saved for the incoming
  // carry row.
  int p = page;
  newPage();
  tableHead(tabSpalten_);
  if (v.Carry) carryRow(v.L->T("Übertrag von Seite %s", std::to_string(p)), tabSumme_, true);
}

// The columns and the running sum are members because a break inside drawItem needs them as well.
void pdfDoc::lineTable() {
  if (v.Lines.empty()) return;
  tabSpalten_ = columns();
  const auto& cols = tabSpalten_;
  double carryH = v.Carry ? 6.92466 : 0;
  itemLayout r0 = layoutItem(cols, v.Lines[0]);
  y += 1;
  // The table starts only where head, first row and a carry row fit together, which keeps the head
  // from standing alone at the foot of a page.
  ensure(6.200752 + r0.h + carryH);
  tableHead(cols);
  tabSumme_ = 0;
  int n = 0;
  for (size_t i = 0; i < v.Lines.size(); ++i) {
    itemLayout it = i == 0 ? std::move(r0) : layoutItem(cols, v.Lines[i]);
    // The last row needs no carry row after it. With bottom at 265, a row ending at 260 breaks if
    // others follow (limit 258.07) and stays if it is the last.
    double limit = bottom - (i + 1 < v.Lines.size() ? carryH : 0);
    // n counts the rows since the last table head; with n = 0 a break would leave a head without
    // rows. A row too tall for the page is divided by drawItem.
    if (y + it.h > limit && n > 0) {
      // The carry printed here does not yet contain row i, whose amount is added afterwards.
      tabelleUmbrechen();
      n = 0;
    }
    // The row's amount counts for the page its main line stands on.
    tabSumme_ += v.Lines[i].NetCents;
    drawItem(it, v.Lines[i], cols, n == 0);
    ++n;
  }
  y += 2;
}

// Takes 1.2 + 4.52466 + 1.2 = 6.92466 mm, the amount lineTable and drawItem reserve; the three
// must change together. The rule lies on the side facing the rows: above an outgoing carry, below
// an incoming one.
void pdfDoc::carryRow(const std::string& label, int64_t cents, bool incoming) {
  if (!incoming) line(rolle::rule, 25, y, 190, y, 0.3);
  font("i", rolle::muted, 9.5);
  cell(label, "L", 26.2, y + 1.2, 135, 4.52466);
  font("sb", rolle::ink, 9.5);
  cell(v.L->Num(formatCents(cents)), "R", 25, y + 1.2, 163.8, 4.52466);
  y += 6.92466;
  if (incoming) line(rolle::rule, 25, y, 190, y, 0.3);
}

std::string pdfDoc::formatCents(int64_t c) {
  // Negated in unsigned arithmetic, because the smallest int64_t has no positive counterpart.
  uint64_t a = c < 0 ? uint64_t(0) - uint64_t(c) : uint64_t(c);
  std::string euro = std::to_string(a / 100);
  std::string g;
  for (size_t i = 0; i < euro.size(); ++i) {
    // A dot goes where the number of digits left is a multiple of three: -1234567 cents become
    // "12345", then "12.345", and the result is "−12.345,67".
    if (i > 0 && (euro.size() - i) % 3 == 0) g.push_back('.');
    g.push_back(euro[i]);
  }
  char cent[4];
  std::snprintf(cent, sizeof cent, "%02u", unsigned(a % 100));
  return (c < 0 ? "−" : "") + g + "," + cent;
}

}  // namespace kh::xrviewer::render
