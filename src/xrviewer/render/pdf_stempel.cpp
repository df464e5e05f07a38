// The receipt stamp in the PDF: a dashed, rounded box with the title in
// upper case, the optional logo and the fields in one or two columns.
#include "bilder/bilder.h"
#include "xrviewer/render/pdf.h"

namespace kh::xrviewer::render {

// Fits the logo into 24 × 8 mm at its own ratio, from the picture header alone. A size of {0, 0}
// means no logo, and drawStamp then skips the picture.
std::pair<double, double> pdfDoc::stampLogoSize() {
  if (v.stampLogo.empty()) return {0, 0};
  bilder::Kopf k;
  try {
    k = bilder::KopfLesen(v.stampLogo);
  } catch (const bilder::BildFehler&) {
    return {0, 0};  // a logo whose header cannot be read is not drawn
  }
  double W = k.groesse.Breite, H = k.groesse.Hoehe;
  if (W <= 0 || H <= 0) return {0, 0};
  double h = 24 * H / W;
  // 300 × 100 pixels give h = 8 and keep the width of 24; 100 × 100 give h = 24, so the height is
  // capped and the result is 8 × 8.
  if (h > 8) return {8 * W / H, 8};
  return {24, h};
}

namespace {
// A row is as tall as its tallest field: one signature field lifts it to 9. The second bound
// covers an odd last row in two columns.
double zeilenHoehe(const render::Stamp& s, size_t i, size_t n) {
  for (size_t k = i; k < i + n && k < s.Fields.size(); ++k)
    if (s.Fields[k].Kind == "sign") return 9;
  return 5.6;
}
}  // namespace

// Must add up the same gaps and row heights as drawStamp, or the fields no longer fit the box.
double pdfDoc::stampHeight(const render::Stamp& s) {
  double kopf = std::max(stampLogoSize().second, 3.714984);
  size_t n = s.Columns == 2 ? 2 : 1;
  double zeilen = 0;
  for (size_t i = 0; i < s.Fields.size(); i += n) zeilen += zeilenHoehe(s, i, n);
  return 2 + kopf + 1.2 + zeilen + 2.5;
}

double pdfDoc::drawStamp(const render::Stamp& s, double x, double yy) {
  double S = s.Columns == 2 ? 92 : 70;
  double T = stampHeight(s);
  rgb a = farbe(rolle::accent);
  tu([&] {
    f.SetDrawColor(a.r, a.g, a.b);
    f.SetLineWidth(0.4);
    f.SetDashPattern({1.4, 0.9}, 0);
    f.RoundedRect(x, yy, S, T, 1.5, "D");
    f.SetDashPattern({});
  });
  auto [lw, lg] = stampLogoSize();
  font("b", rolle::accent, 7.8);
  cell(gross(s.Title), "L", x + 3, yy + 2, S - 6 - lw - 2, 3.714984);
  if (lw > 0) {
    if (!hasImage("stamplogo")) registerImage("stamplogo", v.stampLogo);
    image("stamplogo", x + S - 3 - lw, yy + 2, lw, lg);
  }
  double kopf = std::max(lg, 3.714984);
  double r = yy + 2 + kopf + 1.2;
  size_t n = s.Columns == 2 ? 2 : 1;
  // Two columns get (92 − 6 − 4) / 2 = 41 each, a single one 70 − 6 = 64.
  double m = (S - 6 - (n == 2 ? 4 : 0)) / double(n);
  for (size_t i = 0; i < s.Fields.size(); i += n) {
    // Advanced before drawing, so r is the lower edge of the row, and a text field beside a
    // signature field shares its base line.
    r += zeilenHoehe(s, i, n);
    for (size_t k = 0; k < n && i + k < s.Fields.size(); ++k)
      drawStampField(farbe(rolle::stampInk), x + 3 + double(k) * (m + 4), r - 1, m, s.Fields[i + k]);
  }
  return T;
}

void pdfDoc::drawStampField(rgb c, double x, double base, double width, const StampField& fld) {
  const double zh = 3.852576;
  double t = base - zh + 0.2;
  fontRGB("r", c, 8.4);
  if (fld.Kind == "check") {
    strokeRect(rolle::lineInk, x, base - 3.4, 3.4, 3.4, 0.3);
    if (!fld.Value.empty()) {
      line(rolle::lineInk, x + 0.7, base - 1.8, x + 1.5, base - 0.9, 0.35);
      line(rolle::lineInk, x + 1.5, base - 0.9, x + 2.9, base - 2.9, 0.35);
    }
    fontRGB("r", c, 8.4);
    cell(ellipsis(fld.Label, width - 5.4), "L", x + 5.4, t, width - 5.4, zh);
  } else if (fld.Kind == "fixed") {
    fontRGB("i", c, 8.4);
    cell(ellipsis(fld.Label, width), "L", x, t, width, zh);
  } else {
    // The label gets at most three quarters of the width: at 41 a long one is cut at 30.75, which
    // leaves 7.25 for the value.
    double lw = std::min(w(clean(fld.Label)), 0.75 * width);
    cell(ellipsis(fld.Label, lw), "L", x, t, lw, zh);
    line(rolle::lineInk, x + lw + 2, base + 0.4, x + width, base + 0.4, 0.2);
    if (!fld.Value.empty()) {
      fontRGB("r", c, 8.4);
      cell(ellipsis(fld.Value, width - lw - 3), "L", x + lw + 3, t, width - lw - 3, zh);
    }
  }
}

}  // namespace kh::xrviewer::render
