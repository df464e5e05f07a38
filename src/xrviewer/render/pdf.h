#pragma once
// The PDF renderer's state and drawing primitives (millimetres from the top
// left corner, font sizes in points). Internal to the renderers.
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "pdfgen/pdfgen.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {

struct rgb {
  int r = 0, g = 0, b = 0;
};

// The palette roles, each with its colour-print and its monochrome value.
enum class rolle { ink, muted, rule, soft, accent, stampInk, lineInk, warnInk };

// Height of a text line of size s (pt) with factor f, in mm.
inline double lh(double s, double f) { return s * 0.3528 * f; }

struct footCol {
  std::vector<std::string> lines;
  double w = 0;
};

struct col {
  std::string title;
  double w = 0;
  std::string align;
};

// One wrapped row of the line table.
struct itemLayout {
  std::vector<std::string> name;
  std::vector<std::vector<std::string>> details;
  bool attach = false;
  double h = 0;
};

struct attPrep {
  const attView* a = nullptr;
  std::string head, img;
  double iw = 0, ih = 0, h = 0;
};

// The TrueType bytes of an embedded face ("SourceSans3-400.ttf" …),
// decompressed once per process under one lock. Throws kh::Error.
const std::string& ttfDatei(const std::string& name);

class pdfDoc {
 public:
  pdfgen::Dokument f;
  render::view v;
  bool color = false;
  double y = 0, bottom = 0;
  int page = 0;
  double footH = 0;
  std::vector<footCol> footCols;
  std::map<std::string, int> attLinks;
  int imgSeq = 0;

  // The generator with the four faces, margins and properties; no page yet.
  // opts.Now must be filled.
  pdfDoc(render::view view, const RenderOptions& opts, bool eigenschaften);
  // The first error of the generator, or null.
  std::exception_ptr fehler() const { return fehler_; }

  rgb farbe(rolle r) const;
  void font(const std::string& style, rolle r, double size);
  void fontRGB(const std::string& style, rgb c, double size);
  double w(const std::string& text);
  static std::string clean(std::string_view text);
  std::vector<std::string> split(const std::string& text, double width);
  double fitSize(const std::string& text, const std::string& style, double max, double min, double width);
  std::string ellipsis(const std::string& text, double width);
  void cell(const std::string& text, const char* align, double x, double y, double width, double height);
  double para(const std::string& text, const std::string& style, rolle r, bool draw, double x, double y, double width,
              double size, double factor, const char* align);
  double paraRGB(const std::string& text, const std::string& style, rgb c, bool draw, double x, double y,
                 double width, double size, double factor, const char* align);
  double pair(const std::string& label, const std::string& value, bool draw, double x, double y, double width,
              double size);
  void line(rolle r, double x1, double y1, double x2, double y2, double lw);
  void fillRect(rolle r, double x, double y, double w, double h);
  void strokeRect(rolle r, double x, double y, double w, double h, double lw);
  void registerImage(const std::string& name, const std::string& png);
  bool hasImage(const std::string& name) const { return bilder_.count(name) > 0; }
  void image(const std::string& name, double x, double y, double w, double h);
  void ensure(double height);
  void newPage();
  void layoutFooter();
  void drawFooter();
  // Runs a generator call unless an error is kept; keeps the first error.
  template <class F>
  void tu(F fn) {
    if (fehler_) return;
    try {
      fn();
    } catch (...) {
      fehler_ = std::current_exception();
    }
  }

  // sections (letterhead to line table)
  void letterhead();
  void addressRow();
  void subject();
  void refs();
  void notes();
  std::vector<col> columns();
  void tableHead(const std::vector<col>& cols);
  itemLayout layoutItem(const std::vector<col>& cols, const lineView& row);
  void drawItem(const itemLayout& it, const lineView& row, const std::vector<col>& cols, bool ersteAufSeite);
  void lineTable();
  // A page break inside the table: outgoing carry row, new page, head,
  // incoming carry row.
  void tabelleUmbrechen();
  void carryRow(const std::string& label, int64_t cents, bool incoming);
  static std::string formatCents(int64_t c);

  // sections (allowances to the closing note)
  void allowances();
  double totalsHeight();
  void bottomBlock();
  void drawTotals(double top);
  void heading(const std::string& text, double following);
  void taxes();
  void gridW(const std::vector<kv>& rows, double size, double width);
  double gridHoehe(const std::vector<kv>& rows, double size, double width);
  void textBlock(const std::string& text, const std::string& style, rolle r, double size);
  void payment();
  void delivery();
  attPrep prepareAtt(const attView& a);
  void attachments();
  void extras();
  void source();

  // the receipt stamp
  std::pair<double, double> stampLogoSize();
  double stampHeight(const render::Stamp& s);
  double drawStamp(const render::Stamp& s, double x, double y);
  void drawStampField(rgb c, double x, double base, double width, const StampField& fld);

  // A paragraph that may not fit on one page: drawn line by line, going on
  // to the next page between lines when the rest does not fit.
  void fliesstext(const std::string& text, const std::string& style, rolle r, double x, double width, double size,
                  double factor, double abstandOben);

 private:
  std::exception_ptr fehler_;
  std::vector<col> tabSpalten_;
  int64_t tabSumme_ = 0;
  std::map<std::string, std::string> bilder_;
  std::string fam_, stil_;
  double size_ = 0;
};

// The set-up, the sections and the first page: the finished layout.
std::unique_ptr<pdfDoc> layout(const model::Document& doc, RenderOptions opts);

}  // namespace kh::xrviewer::render
