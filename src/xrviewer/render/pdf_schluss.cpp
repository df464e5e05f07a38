// The PDF sections below the line table and the assembly: allowances, the
// stamp beside the totals, the VAT table, payment with the payment code,
// delivery, attachments with previews and link targets, further values
// and the closing note.
#include "common/error.h"
#include "xrviewer/render/pdf.h"

namespace kh::xrviewer::render {

// Sets a block of labels and values flush right. The widest value decides how much the labels may
// take, and longer labels are cut. Rows are placed one by one, so the list may run over a page
// break.
void pdfDoc::allowances() {
  if (v.Allowances.empty()) return;
  font("r", rolle::ink, 9);
  double V = 0, K = 0;
  for (const auto& r : v.Allowances) {
    V = std::max(V, w(clean(r.V)));
    K = std::max(K, w(clean(r.K)));
  }
  double c = std::min(K, 165 - V - 10);
  // With K = 60 and V = 20 the block starts at 105.6, the labels at 106.8, and the values end at
  // 188.8.
  double d = 190 - c - V - 4.4;
  for (const auto& r : v.Allowances) {
    ensure(5.08652);
    font("r", rolle::ink, 9);
    cell(ellipsis(r.K, c), "L", d + 1.2, y + 0.4, c, 5.08652);
    cell(r.V, "R", d, y + 0.4, c + V + 3.2, 5.08652);
    y += 5.08652;
  }
}

// Must follow the row heights in drawTotals. A strong row counts 1.2 + 5.00094 + 0.5; directly
// after another strong row it takes 0.7 less, so the result may be slightly too large but not too
// small.
double pdfDoc::totalsHeight() {
  double h = 0;
  for (const auto& t : v.Totals) h += t.Strong ? 6.70094 : 5.52466;
  return h;
}

// Stamp and totals stand side by side from the same top. The larger height is requested once,
// which keeps both on one page, and y then moves past the taller of the two.
void pdfDoc::bottomBlock() {
  if (!v.ShowStamp && v.Totals.empty()) return;
  double h = totalsHeight();
  if (v.ShowStamp) h = std::max(h, stampHeight(v.Stamp));
  y += 2;
  ensure(h);
  if (v.ShowStamp) drawStamp(v.Stamp, 25, y);
  if (!v.Totals.empty()) drawTotals(y);
  y += h + 4;
}

void pdfDoc::drawTotals(double top) {
  double L = 0, V = 0;
  for (const auto& r : v.Totals) {
    // Each row is measured in the font it is printed in, since strong rows are larger and bolder.
    font(r.Strong ? "b" : "r", rolle::ink, r.Strong ? 10.5 : 9.5);
    L = std::max(L, w(clean(r.Label)));
    V = std::max(V, w(clean(r.Value)));
  }
  // Label and value share one cell width, left and right aligned; the 4 keeps the widest two
  // apart. Short totals still get 72 mm.
  double D = std::max(4 + L + V, 72.0);
  double e = 190 - D;
  double t = top;
  bool vorherStark = false;
  for (const auto& r : v.Totals) {
    if (r.Strong) {
      double g = 0.5;
      // The first strong row after a normal one gets a rule and more space above it; further
      // strong rows directly below do without.
      if (!vorherStark) {
        line(rolle::ink, e, t, 190, t, 0.3);
        g = 1.2;
      }
      font("b", rolle::ink, 10.5);
      cell(r.Label, "L", e, t + g, D, 5.00094);
      cell(r.Value, "R", e, t + g, D, 5.00094);
      t += g + 5.00094 + 0.5;
    } else {
      font("r", rolle::ink, 9.5);
      cell(r.Label, "L", e, t + 0.5, D, 4.52466);
      cell(r.Value, "R", e, t + 0.5, D, 4.52466);
      t += 5.52466;
    }
    vorherStark = r.Strong;
  }
}

void pdfDoc::heading(const std::string& text, double following) {
  ensure(8.572288 + following);
  y += 3;
  font("b", rolle::accent, 9.6);
  cell(text, "L", 25, y, 165, 4.572288);
  y += 5.572288;
}

void pdfDoc::taxes() {
  if (v.Taxes.empty() && v.TaxNotes.empty()) return;
  if (!v.Taxes.empty()) {
    const labels& L = v.Lbl;
    std::string kopf[4] = {L.TaxRate, L.TaxCategory, L.TaxBase, L.TaxAmount};
    double breite[4];
    double S = 0;
    // Each column is as wide as its widest text plus 4 mm. Titles are measured semi-bold and
    // values regular, as they are printed, so the font changes twice per column.
    for (int k = 0; k < 4; ++k) {
      font("sb", rolle::ink, 8.6);
      double m = w(clean(kopf[k]));
      font("r", rolle::ink, 8.6);
      for (const auto& r : v.Taxes) {
        // The order must match kopf and the list used for drawing below, otherwise widths and
        // titles belong to other values.
        const std::string* t[4] = {&r.Rate, &r.Category, &r.Base, &r.Tax};
        m = std::max(m, w(clean(*t[k])));
      }
      breite[k] = m + 4;
      S += breite[k];
    }
    ensure(10.392016);
    y += 1;
    font("sb", rolle::ink, 8.6);
    double x = 25;
    for (int k = 0; k < 4; ++k) {
      if (k < 2)
        cell(kopf[k], "L", x, y + 0.5, breite[k] - 4, 4.096008);
      else
        cell(kopf[k], "R", x, y + 0.5, breite[k], 4.096008);
      x += breite[k];
    }
    y += 5.096008;
    line(rolle::rule, 25, y, 25 + S - 4, y, 0.2);
    for (const auto& r : v.Taxes) {
      ensure(4.896008);
      font("r", rolle::ink, 8.6);
      const std::string* t[4] = {&r.Rate, &r.Category, &r.Base, &r.Tax};
      x = 25;
      for (int k = 0; k < 4; ++k) {
        if (k < 2)
          cell(*t[k], "L", x, y + 0.4, breite[k] - 4, 4.896008);
        else
          cell(*t[k], "R", x, y + 0.4, breite[k], 4.896008);
        x += breite[k];
      }
      y += 4.896008;
    }
    y += 1;
  }
  for (const auto& n : v.TaxNotes) {
    double h = para(n, "r", rolle::ink, false, 25, y, 165, 8.6, 1.35, "L");
    ensure(h);
    para(n, "r", rolle::ink, true, 25, y + 1, 165, 8.6, 1.35, "L");
    y += h + 2;
  }
}

void pdfDoc::gridW(const std::vector<kv>& rows, double size, double width) {
  double c = (width - 8) / 2;
  for (size_t i = 0; i < rows.size(); i += 2) {
    double h = pair(rows[i].K, rows[i].V, false, 25, y, c, size);
    if (i + 1 < rows.size()) h = std::max(h, pair(rows[i + 1].K, rows[i + 1].V, false, 25 + c + 8, y, c, size));
    ensure(h);
    pair(rows[i].K, rows[i].V, true, 25, y, c, size);
    if (i + 1 < rows.size()) pair(rows[i + 1].K, rows[i + 1].V, true, 25 + c + 8, y, c, size);
    y += h;
  }
}

// Repeats the measuring of gridW without drawing, so changes to the row layout belong in both.
// Page breaks are not taken into account.
double pdfDoc::gridHoehe(const std::vector<kv>& rows, double size, double width) {
  double c = (width - 8) / 2, summe = 0;
  for (size_t i = 0; i < rows.size(); i += 2) {
    double h = pair(rows[i].K, rows[i].V, false, 25, y, c, size);
    if (i + 1 < rows.size()) h = std::max(h, pair(rows[i + 1].K, rows[i + 1].V, false, 25 + c + 8, y, c, size));
    summe += h;
  }
  return summe;
}

void pdfDoc::textBlock(const std::string& text, const std::string& style, rolle r, double size) {
  // Drawn 1 mm below the current position, 1 mm before the next block.
  fliesstext(text, style, r, 25, 165, size, 1.35, 1);
  y += 1;
}

// With a payment code the grid narrows to 133 mm and the picture stands to its right. Without one,
// or after an error, the grid takes the full width. Terms and discount texts follow below in
// either case.
void pdfDoc::payment() {
  if (v.Payment.empty() && v.Skonto.empty() && v.Terms.empty()) return;
  if (!v.giroPNG.empty()) registerImage("giro", v.giroPNG);
  if (v.giroPNG.empty() || fehler_) {
    heading(v.Lbl.Payment, 4.191264);
    gridW(v.Payment, 8.8, 165);
  } else {
    double cap = para(v.Lbl.GiroCaption, "r", rolle::ink, false, 160, y, 36, 6.5, 1.2, "C");
    // The caption starts 25.5 mm below the top of the box, and 2 mm remain below it.
    double box = cap + 27.5;
    double grid = gridHoehe(v.Payment, 8.8, 133);
    double a = std::max(grid, box);
    // If heading and content exceed the text area of a whole page, only one row is kept with the
    // heading and the grid may break.
    if (8.572288 + a > bottom - 22) a = 4.191264;
    heading(v.Lbl.Payment, a);
    ensure(std::min(box, a));
    int p = page;
    double b = y;
    image("giro", 166, b + 1, 24, 24);
    // The caption is wider than the picture and centred on it: 160 to 196 and 166 to 190 share the
    // middle 178.
    para(v.Lbl.GiroCaption, "r", rolle::ink, true, 160, b + 25.5, 36, 6.5, 1.2, "C");
    gridW(v.Payment, 8.8, 133);
    // If the grid stays on the page, y must also clear the picture. After a break y belongs to the
    // new page, where the picture's lower edge means nothing.
    if (page == p) y = std::max(y, b + box);
  }
  for (const auto& t : v.Terms) textBlock(t, "r", rolle::ink, 9.5);
  for (const auto& s : v.Skonto) textBlock(s, "sb", rolle::ink, 9.5);
}

void pdfDoc::delivery() {
  if (v.Delivery.empty()) return;
  heading(v.Lbl.Delivery, 4.191264);
  gridW(v.Delivery, 8.8, 165);
}

// Collects the heading text, the preview and the height of one entry before anything is drawn.
// Texts are measured at the width of 157 that attachments prints with, and both must add up the
// same parts. The result points to a, which has to outlive it.
attPrep pdfDoc::prepareAtt(const attView& a) {
  attPrep p;
  p.a = &a;
  p.head = a.Name;
  if (!a.Size.empty()) p.head += " · " + a.Size;
  if (!a.Ref.empty()) p.head += " · " + a.Ref;
  if (a.Image && !a.Data.empty() && !fehler_) {
    if (auto b = encodeImage(a.Data, 1200)) {
      ++imgSeq;
      // The running number keeps names apart, as registerImage would ignore a repeated one.
      p.img = "att" + std::to_string(imgSeq);
      registerImage(p.img, b->png);
      double r = double(b->breite) / double(b->hoehe);
      p.iw = 60;
      p.ih = 60 / r;
      // The preview fits into 60 by 40 mm with its proportions kept. 1200 by 600 pixels give 60 by
      // 30; 600 by 800 would be 80 high and become 30 by 40.
      if (p.ih > 40) {
        p.ih = 40;
        p.iw = 40 * r;
      }
    }
  }
  p.h = 1.5 + para(p.head, "r", rolle::ink, false, 25, y, 157, 8.6, 1.35, "L");
  if (!a.Desc.empty()) p.h += para(a.Desc, "r", rolle::ink, false, 25, y, 157, 8.6, 1.35, "L");
  if (!a.URI.empty()) p.h += para(a.URIText, "r", rolle::ink, false, 25, y, 157, 8.6, 1.35, "L");
  if (!p.img.empty()) p.h += p.ih + 1;
  p.h += 1.5;
  return p;
}

void pdfDoc::attachments() {
  if (v.Attach.empty()) return;
  std::vector<attPrep> liste;
  // All entries are prepared first, because the heading needs the height of the first one to stay
  // with it.
  for (const auto& a : v.Attach) liste.push_back(prepareAtt(a));
  heading(v.Lbl.Attachments, liste.front().h);
  for (const auto& p : liste) {
    ensure(p.h);
    // Set after ensure, so that the link from the line table leads to the page and height where
    // the entry really stands.
    if (auto l = attLinks.find(p.a->Key); l != attLinks.end()) tu([&] { f.SetLink(l->second, y); });
    font("b", rolle::ink, 8.6);
    cell(p.a->Key, "L", 25, y + 1.5, 8, 4.096008);
    double c = y + 1.5;
    c += para(p.head, "r", rolle::ink, true, 33, c, 157, 8.6, 1.35, "L");
    if (!p.a->Desc.empty()) c += para(p.a->Desc, "r", rolle::muted, true, 33, c, 157, 8.6, 1.35, "L");
    if (!p.a->URI.empty()) c += para(p.a->URIText, "r", rolle::muted, true, 33, c, 157, 8.6, 1.35, "L");
    if (!p.img.empty()) {
      c += 1;
      image(p.img, 33, c, p.iw, p.ih);
      strokeRect(rolle::rule, 33, c, p.iw, p.ih, 0.2);
    }
    y += p.h;
  }
}

void pdfDoc::extras() {
  if (v.Extras.empty()) return;
  heading(v.Lbl.Extras, 3.81024);
  for (const auto& r : v.Extras) {
    // Both columns are measured and the taller one counts; the 0.6 is 0.3 above and below. The
    // columns are 71.25 and 90.75 wide with 3 mm between them, ending at 190.
    double h = std::max(para(r.K, "r", rolle::muted, false, 25, y, 71.25, 8, 1.35, "L"),
                        para(r.V, "r", rolle::ink, false, 99.25, y, 90.75, 8, 1.35, "L")) +
               0.6;
    ensure(h);
    para(r.K, "r", rolle::muted, true, 25, y + 0.3, 71.25, 8, 1.35, "L");
    para(r.V, "r", rolle::ink, true, 99.25, y + 0.3, 90.75, 8, 1.35, "L");
    y += h;
  }
}

// Tries three places for the closing note: in the flow at size 7.4, then smaller and directly
// above the footer, then on a new page. This avoids an extra page for a few lines where possible.
void pdfDoc::source() {
  struct eintrag {
    std::string text;
    rolle r;
  };
  std::vector<eintrag> e;
  if (v.Findings.Any) e.push_back({v.Findings.Note, rolle::warnInk});
  e.push_back({v.SourceNote, rolle::muted});
  auto summe = [&](double size) {
    double t = 0;
    for (const auto& x : e) t += para(x.text, "r", x.r, false, 25, y, 165, size, 1.35, "L") + 0.5;
    return t;
  };
  auto zeichnen = [&](double ab, double size) {
    for (const auto& x : e) ab += para(x.text, "r", x.r, true, 25, ab, 165, size, 1.35, "L") + 0.5;
  };
  double T = summe(7.4);
  if (y + 2.5 + T <= bottom) {
    zeichnen(y + 2.5, 7.4);
    y += T + 2.5;
    return;
  }
  double T2 = summe(6.8);
  // The smaller version may use 2 mm of the distance otherwise kept to the footer. With footH =
  // 10, y = 262 and T2 = 12.9 it ends at 275.9, within 279, and is drawn from 265.9. y is not
  // advanced here, as layout draws no section afterwards.
  if (y + T2 + 1 <= 290 - footH - 1) {
    zeichnen(290 - footH - 1.2 - T2, 6.8);
    return;
  }
  newPage();
  zeichnen(y, 7.4);
  y += T;
}

std::unique_ptr<pdfDoc> layout(const model::Document& doc, RenderOptions opts) {
  // The time is fixed once, so the view and both dates in the document properties use the same
  // value.
  opts.Now = jetzt(opts);
  view v = newView(doc, opts);
  auto d = std::make_unique<pdfDoc>(std::move(v), opts, true);
  pdfDoc& p = *d;
  // Links must exist before the line table, which refers to entries drawn further down.
  for (const auto& a : p.v.Attach) p.tu([&] { p.attLinks[a.Key] = p.f.AddLink(); });
  // The order counts: the first page needs the footer height, and the callback has to be in place
  // before pages are added. The reference it captures stays valid when the pointer is returned,
  // because the object itself does not move.
  p.layoutFooter();
  p.f.SetFooterFunc([&p] { p.drawFooter(); });
  p.newPage();
  p.letterhead();
  p.addressRow();
  p.subject();
  p.refs();
  p.notes();
  p.lineTable();
  p.allowances();
  p.bottomBlock();
  p.taxes();
  p.payment();
  p.delivery();
  p.attachments();
  p.extras();
  p.source();
  // Errors recorded during drawing do not stop the sections; they surface here, before the
  // document is handed out.
  if (p.fehler()) std::rethrow_exception(p.fehler());
  return d;
}

std::string PDF(const model::Document& doc, RenderOptions opts) {
  auto d = layout(doc, std::move(opts));
  std::string out;
  d->tu([&] { out = d->f.Output(); });
  // Output can fail as well, so the error is checked again before the bytes are returned.
  if (d->fehler()) std::rethrow_exception(d->fehler());
  return out;
}

}  // namespace kh::xrviewer::render
