// The PDF renderer's frame: generator set-up with the embedded faces and
// document properties, palette, text and drawing primitives, page breaks
// with the running head of follow-up pages, and the footer.
#include <zlib.h>

#include <mutex>

#include "common/error.h"
#include "common/strings.h"
#include "xrviewer/render/dateien.h"
#include "xrviewer/render/pdf.h"

namespace kh::xrviewer::render {

namespace {

// A font file is well below this once unpacked; a larger stream is refused.
constexpr size_t kMaxTTF = 16u << 20;

// Unpacks in steps of 64 KiB and checks the limit after each, so that a huge stream is stopped
// early. Each error raised here releases the zlib state first. Bytes after the end of the stream
// are ignored.
std::string gunzip(std::string_view gz) {
  z_stream s{};
  // Adding 16 to the window bits makes zlib accept the gzip format with its header and checksum,
  // and no bare zlib stream.
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) throw Error("gzip: Entpacker konnte nicht gestartet werden");
  std::string out;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  s.avail_in = uInt(gz.size());
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&s);
      throw Error("gzip: beschädigte Daten");
    }
    out.append(buf, sizeof buf - s.avail_out);
    if (out.size() > kMaxTTF) {
      inflateEnd(&s);
      throw Error("gzip: entpackt zu groß");
    }
    // Input used up, room left in the buffer and still no end of stream means truncated data. With
    // a full buffer more output may be pending, so the loop goes round again.
    if (rc == Z_OK && s.avail_in == 0 && s.avail_out != 0) {
      inflateEnd(&s);
      throw Error("gzip: unvollständige Daten");
    }
  }
  inflateEnd(&s);
  return out;
}

// The mutex guards the map, which is shared by all documents of the process.
struct FontCache {
  std::mutex mu;
  std::map<std::string, std::string> bytes;
};
FontCache& fontCache() {
  static FontCache c;
  return c;
}

// The faces of the renderers: family, generator style, file.
struct Schnitt {
  const char* familie;
  const char* stil;
  const char* datei;
};
// fontRGB chooses among exactly these four pairs of family and style. The semi-bold face is a
// family of its own, as it has no style letter here.
constexpr Schnitt kSchnitte[] = {{"src", "", "SourceSans3-400.ttf"},
                                 {"src", "B", "SourceSans3-700.ttf"},
                                 {"src", "I", "SourceSans3-400i.ttf"},
                                 {"srcsb", "", "SourceSans3-600.ttf"}};

}  // namespace

// Returns the unpacked font, reading it on first use. The lock is held while unpacking, so two
// threads do not unpack the same file twice. After a failure nothing is stored, and the next call
// tries again.
const std::string& ttfDatei(const std::string& name) {
  FontCache& c = fontCache();
  std::lock_guard lock(c.mu);
  if (auto it = c.bytes.find(name); it != c.bytes.end()) return it->second;
  auto gz = eingebettet("assets/fonts/ttf/" + name + ".gz");
  if (!gz) throw Error("Schrift " + name + " fehlt");
  std::string ttf;
  try {
    ttf = gunzip(*gz);
  } catch (const Error&) {
    rethrowWrapped("Schrift " + name);
  }
  // Cached bytes never change afterwards; references stay valid.
  return c.bytes.emplace(name, std::move(ttf)).first->second;
}

// The fonts are added outside tu, so a missing or damaged one throws straight from the
// constructor.
pdfDoc::pdfDoc(render::view view, const RenderOptions& opts, bool eigenschaften) : v(std::move(view)) {
  color = opts.ColorPrint;
  for (const auto& s : kSchnitte) f.AddFont(s.familie, s.stil, ttfDatei(s.datei));
  f.SetMargins(25, 10, 20);
  // Page breaks are decided by ensure and newPage alone; an automatic break would leave y and page
  // behind.
  f.SetAutoPageBreak(false, 0);
  f.SetCellMargin(0);
  // The placeholder drawFooter prints for the total number of pages, which is not known while
  // pages are being drawn.
  f.AliasNbPages("{nb}");
  std::string sprache = locale(*v.L);
  if (eigenschaften) {
    f.SetTitle(v.Title);
    f.SetAuthor(v.Seller.Name);
    f.SetSubject(v.Subject);
    f.SetProducer("Lesepult (" + pdfgen::GeneratorName() + ")");
  }
  f.SetCreator("Lesepult");
  f.SetLang(sprache);
  f.SetCreationDate(opts.Now);
  f.SetModificationDate(opts.Now);
}

// Without colour, text and rules become black and muted text a dark grey. The soft fill has no
// such variant; tableHead omits it instead.
rgb pdfDoc::farbe(rolle r) const {
  switch (r) {
    case rolle::ink: return color ? rgb{29, 31, 35} : rgb{0, 0, 0};
    case rolle::muted: return color ? rgb{91, 97, 107} : rgb{26, 26, 26};
    case rolle::rule: return color ? rgb{201, 204, 209} : rgb{0, 0, 0};
    case rolle::soft: return {238, 240, 242};
    case rolle::accent: return color ? rgb{31, 78, 140} : rgb{0, 0, 0};
    case rolle::stampInk: return color ? rgb{36, 50, 74} : rgb{0, 0, 0};
    case rolle::lineInk: return color ? rgb{139, 150, 168} : rgb{0, 0, 0};
    case rolle::warnInk: return color ? rgb{138, 75, 0} : rgb{0, 0, 0};
  }
  return {};
}

void pdfDoc::fontRGB(const std::string& style, rgb c, double size) {
  std::string fam = "src", st;
  if (style == "b")
    st = "B";
  else if (style == "i")
    st = "I";
  else if (style == "sb")
    fam = "srcsb";
  tu([&] {
    // The last font is remembered to save repeated SetFont calls. The members are updated after
    // the call within the same step, so an exception in SetFont leaves them at the old value. The
    // text colour is set each time.
    if (fam != fam_ || st != stil_ || size != size_) f.SetFont(fam, st, size);
    fam_ = fam, stil_ = st, size_ = size;
    f.SetTextColor(c.r, c.g, c.b);
  });
}

void pdfDoc::font(const std::string& style, rolle r, double size) { fontRGB(style, farbe(r), size); }

// Measures with the font currently set, so callers choose the font first, and pass cleaned text
// because cell prints cleaned text. After an error the width is 0, which makes ellipsis and
// fitSize accept a text at once for any width from 0 up.
double pdfDoc::w(const std::string& text) {
  if (fehler_ || text.empty()) return 0;
  double out = 0;
  tu([&] { out = f.StringWidth(text); });
  return out;
}

// Tabs become spaces, other control characters except the line feed vanish, so "\r\n" ends up as
// "\n".
std::string pdfDoc::clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out.push_back(' ');
    } else if (c < 32 && c != '\n') {
      continue;
    } else if (c >= 0xF0) {  // four-byte sequences: characters above U+FFFF
      // Skips the continuation bytes, then steps back one because the loop advances again. The
      // bytes 61 F0 9F 98 80 62 become 61 62.
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      --i;
    } else if (c == 0x7F) {
      continue;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

// Wraps to the width in the font currently set and yields at least one line, so para and
// layoutItem count a height even for empty text. Blank lines inside the text are kept as empty
// entries.
std::vector<std::string> pdfDoc::split(const std::string& text, double width) {
  std::vector<std::string> out;
  std::string t = clean(text);
  for (const auto& stueck : kh::split(t, '\n')) {
    if (blank(stueck)) {
      out.emplace_back();
      continue;
    }
    std::vector<std::string> z;
    if (!fehler_) tu([&] { z = f.SplitLines(stueck, std::max(width, 0.1)); });
    // After an error, or when wrapping yields nothing, the piece stays as one unwrapped line.
    if (z.empty()) z.push_back(trim(stueck));
    for (auto& s : z) out.push_back(trim(s));
  }
  if (out.empty()) out.emplace_back();
  return out;
}

// Tries sizes in steps of 0.25. A text 170 mm wide at size 24 fits into 165 at 23.25, where it
// measures about 164.7. The minimum is returned unmeasured and without being set, so the text may
// still be too wide.
double pdfDoc::fitSize(const std::string& text, const std::string& style, double max, double min, double width) {
  std::string t = clean(text);
  for (double s = max; s > min; s -= 0.25) {
    font(style, rolle::ink, s);
    if (w(t) <= width) return s;
  }
  return min;
}

std::string pdfDoc::ellipsis(const std::string& text, double width) {
  std::string t = clean(text);
  if (w(t) <= width) return t;
  // Character boundaries; the longest prefix that fits with "…" is found by
  // halving, so that a long text costs few measurements.
  std::vector<size_t> grenzen;
  for (size_t i = 0; i < t.size(); ++i)
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) grenzen.push_back(i);
  grenzen.push_back(t.size());
  // One character is kept even if it does not fit with the ellipsis.
  size_t lo = 1, hi = grenzen.size() - 1;  // number of characters kept
  while (lo < hi) {
    // Rounded up, since with lo = hi - 1 rounding down would give mid = lo and never end. Of ten
    // characters with room for six, the trials are 6, 8 and 7.
    size_t mid = (lo + hi + 1) / 2;
    if (w(t.substr(0, grenzen[mid]) + "…") <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return trim(t.substr(0, grenzen[lo])) + "…";
}

// Prints one line at an absolute position, aligned to the top of the cell. It does not move y;
// callers advance it themselves.
void pdfDoc::cell(const std::string& text, const char* align, double x, double yy, double width, double height) {
  std::string t = clean(text);
  if (t.empty()) return;
  tu([&] {
    f.SetXY(x, yy);
    f.Cell(std::max(width, 0.001), height, t, "", 0, std::string(align) + "T");
  });
}

// With draw = false it returns the same height as when drawing, which callers use to call ensure
// before they print. It neither breaks pages nor moves y.
double pdfDoc::paraRGB(const std::string& text, const std::string& style, rgb c, bool draw, double x, double yy,
                       double width, double size, double factor, const char* align) {
  fontRGB(style, c, size);
  auto zeilen = split(text, width);
  double h = lh(size, factor);
  if (draw)
    for (size_t i = 0; i < zeilen.size(); ++i) cell(zeilen[i], align, x, yy + double(i) * h, width, h);
  return h * double(zeilen.size());
}

double pdfDoc::para(const std::string& text, const std::string& style, rolle r, bool draw, double x, double yy,
                    double width, double size, double factor, const char* align) {
  return paraRGB(text, style, farbe(r), draw, x, yy, width, size, factor, align);
}

double pdfDoc::pair(const std::string& label, const std::string& value, bool draw, double x, double yy, double width,
                    double size) {
  font("r", rolle::muted, size);
  std::string l = clean(label) + ":";
  // The label gets at most 60 % of the width and is cut, not wrapped. At 78.5 that is 47.1, which
  // leaves the value at least 29.4 after the 2 mm gap.
  double g = std::min(w(l), 0.6 * width);
  double h = lh(size, 1.35);
  if (draw) cell(ellipsis(l, g), "L", x, yy, g, h);
  double vh = para(value, "r", rolle::ink, draw, x + g + 2, yy, width - g - 2, size, 1.35, "L");
  return std::max(h, vh);
}

void pdfDoc::line(rolle r, double x1, double y1, double x2, double y2, double lw) {
  rgb c = farbe(r);
  tu([&] {
    f.SetDrawColor(c.r, c.g, c.b);
    f.SetLineWidth(lw);
    f.Line(x1, y1, x2, y2);
  });
}

void pdfDoc::fillRect(rolle r, double x, double yy, double ww, double hh) {
  rgb c = farbe(r);
  tu([&] {
    f.SetFillColor(c.r, c.g, c.b);
    f.Rect(x, yy, ww, hh, "F");
  });
}

void pdfDoc::strokeRect(rolle r, double x, double yy, double ww, double hh, double lw) {
  rgb c = farbe(r);
  tu([&] {
    f.SetDrawColor(c.r, c.g, c.b);
    f.SetLineWidth(lw);
    f.Rect(x, yy, ww, hh, "D");
  });
}

// The first picture registered under a name stays; a second one with the same name is ignored.
void pdfDoc::registerImage(const std::string& name, const std::string& png) {
  if (!bilder_.count(name)) bilder_.emplace(name, png);
}

void pdfDoc::image(const std::string& name, double x, double yy, double ww, double hh) {
  auto it = bilder_.find(name);
  if (it == bilder_.end()) return;
  // Registered pictures are already scaled for the page; none is shrunk again.
  tu([&] { f.Image(it->second, x, yy, ww, hh, 10'000); });
}

// Starts at most one new page. A block taller than a whole page has to be divided by the caller,
// as fliesstext does.
void pdfDoc::ensure(double height) {
  if (y + height > bottom) newPage();
}

// Sets y to the start of the text area and bottom to its end. On follow-up pages the running head
// leaves its own font set, so callers have to choose theirs again.
void pdfDoc::newPage() {
  if (!fehler_) tu([&] { f.AddPage(); });
  page += 1;
  // Needs footH from layoutFooter. Three footer lines give 10.711, so the text ends at 276.289.
  bottom = 290 - footH - 3;
  if (page == 1) {
    y = 10;
    return;
  }
  font("r", rolle::muted, 8.5);
  double x = w(clean(v.ShortHead));
  // The seller's name is cut so that it stops short of the right-aligned short head on the same
  // line.
  cell(ellipsis(v.Seller.Name, 165 - x - 6), "L", 25, 10, 165 - x - 4, 4.04838);
  cell(v.ShortHead, "R", 25, 10, 165, 4.04838);
  line(rolle::rule, 25, 15.54838, 190, 15.54838, 0.3);
  y = 22;
}

// Sets the column widths, wraps the texts and derives footH. It must run before the first page,
// since newPage takes the end of the text area from it.
void pdfDoc::layoutFooter() {
  font("r", rolle::muted, 7);
  footCols.clear();
  double summe = 0;
  for (const auto& spalte : v.Footer) {
    footCol c;
    for (const auto& z : spalte) c.w = std::max(c.w, w(clean(z)));
    c.lines = spalte;
    summe += c.w;
    footCols.push_back(std::move(c));
  }
  size_t n = footCols.size();
  size_t meiste = 0;
  if (n > 0) {
    double a = 165 - 5 * double(n - 1);
    // Three columns share 155 mm. Natural widths of 100, 60 and 40 shrink in proportion to 77.5,
    // 46.5 and 31; widths of 30, 40 and 25 each receive a third of the spare 60.
    for (auto& c : footCols) c.w = summe > a ? c.w * a / summe : c.w + (a - summe) / double(n);
    for (auto& c : footCols) {
      std::vector<std::string> gewickelt;
      for (const auto& z : c.lines)
        for (auto& s : split(z, c.w)) gewickelt.push_back(s);
      c.lines = std::move(gewickelt);
      meiste = std::max(meiste, c.lines.size());
    }
  }
  footH = 1.45 + double(meiste) * 3.087;
}

// Runs as the generator's footer callback, so it works from absolute positions and leaves y, page
// and bottom alone. The wrapped lines fit only in the font layoutFooter measured with.
void pdfDoc::drawFooter() {
  double top = 290 - footH;
  line(rolle::rule, 25, top, 190, top, 0.25);
  font("r", rolle::muted, 7);
  double x = 25;
  for (size_t i = 0; i < footCols.size(); ++i) {
    // The last of several columns is right-aligned to end at the margin; a single one stays on the
    // left.
    const char* a = footCols.size() > 1 && i + 1 == footCols.size() ? "R" : "L";
    for (size_t j = 0; j < footCols[i].lines.size(); ++j)
      cell(footCols[i].lines[j], a, x, top + 1.45 + double(j) * 3.087, footCols[i].w, 3.087);
    x += footCols[i].w + 5;
  }
  int nr = 0;
  tu([&] { nr = f.PageNo(); });
  cell(v.L->T("Seite %s von %s", std::to_string(nr), "{nb}"), "R", 25, 291.28952, 165, 3.21048);
}

void pdfDoc::fliesstext(const std::string& text, const std::string& style, rolle r, double x, double width,
                        double size, double factor, double abstandOben) {
  font(style, r, size);
  auto zeilen = split(text, width);
  double h = lh(size, factor);
  double gesamt = h * double(zeilen.size());
  double platz = 290 - footH - 3 - 22;  // the text area of a follow-up page
  if (gesamt <= platz) {
    // A block that fits on a page is never split.
    ensure(gesamt + abstandOben);
  } else {
    // A longer block starts here if two of its lines fit, so that no single line is left at the
    // foot of the page.
    ensure(std::min(gesamt, 2 * h) + abstandOben);
  }
  double yy = y + abstandOben;
  for (const auto& z : zeilen) {
    // On a new page the text continues at the top without abstandOben, and the running head has
    // changed the font.
    if (yy + h > bottom) {
      newPage();
      yy = y;
      font(style, r, size);
    }
    cell(z, "L", x, yy, width, h);
    yy += h;
  }
  y = yy;
}

}  // namespace kh::xrviewer::render
