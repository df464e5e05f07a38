// A picture attachment as a PDF page of its own, headed with key, name,
// line references and the document's subject.
#include "xrviewer/render/pdf.h"

namespace kh::xrviewer::render {

// Returns nullopt when the key is unknown, the data is missing or empty, or encodeImage rejects
// it; errors while building the PDF are thrown instead.
std::optional<std::string> ImagePage(const model::Document& doc, std::string_view key, RenderOptions opts) {
  opts.Now = jetzt(opts);
  view v = newView(doc, opts);
  const attView* eintrag = nullptr;
  // The loop does not stop at a hit, so with duplicate keys the last match counts.
  for (const auto& a : v.Attach)
    if (a.Key == key) eintrag = &a;
  const std::string* daten = nullptr;
  for (const auto& a : doc.Attachments)
    if (a.Key == key && a.Data) daten = &*a.Data;
  if (!eintrag || !daten || daten->empty()) return std::nullopt;
  auto bild = encodeImage(*daten, 2400);
  if (!bild) return std::nullopt;

  // Copied because eintrag points into v, which is moved into the PDF object next.
  attView e = *eintrag;
  pdfDoc p(std::move(v), opts, false);
  p.newPage();
  std::string kopf = p.v.Lbl.Attachment + " " + e.Key + " · " + e.Name;
  if (!e.Lines.empty()) kopf += " · " + p.v.L->T("zu %s", e.Lines);
  // para's result is added to the start position, so d, and later ee, mark where the text above
  // ends.
  double d = 12 + p.para(kopf, "b", rolle::ink, true, 25, 12, 165, 11, 1.3, "L");
  if (!e.Desc.empty()) d += 0.5 + p.para(e.Desc, "r", rolle::ink, true, 25, d + 0.5, 165, 9, 1.35, "L");
  std::string betreff = p.v.Subject;
  if (!p.v.Seller.Name.empty()) betreff += " – " + p.v.Seller.Name;
  double ee = d + 0.5 + p.para(betreff, "r", rolle::muted, true, 25, d + 0.5, 165, 8.5, 1.35, "L");
  p.line(rolle::rule, 25, ee + 1.5, 190, ee + 1.5, 0.25);
  p.registerImage("img", bild->png);
  double wmm = std::min(25.4 * bild->breite / 72, 165.0);
  // Pixels count as 1/72 inch, capped at 165 mm wide and at the height left above a 15 mm bottom
  // margin. With ee = 30 that is 247 mm: a 1200 × 2400 picture would be 330 mm high at full width,
  // so it becomes 123.5 × 247 mm.
  double hmax = std::min(25.4 * bild->hoehe / 72, 297 - (ee + 5) - 15);
  double r = double(bild->breite) / double(bild->hoehe);
  double bw = wmm, bh = wmm / r;
  if (wmm / r > hmax) {
    bw = r * hmax;
    bh = hmax;
  }
  p.image("img", 25 + (165 - bw) / 2, ee + 5, bw, bh);
  std::string name = doc.FileName;
  if (auto s = name.find_last_of("/\\"); s != std::string::npos) name = name.substr(s + 1);
  p.font("r", rolle::muted, 7);
  p.cell(p.v.L->T("Anhang aus der elektronischen Originaldatei %s", name), "L", 25, 288, 165, 3.21048);
  // Checked before output and again after it, since errors are held in p until rethrown here.
  if (p.fehler()) std::rethrow_exception(p.fehler());
  std::string out;
  p.tu([&] { out = p.f.Output(); });
  if (p.fehler()) std::rethrow_exception(p.fehler());
  return out;
}

}  // namespace kh::xrviewer::render
