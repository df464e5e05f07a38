// Page layout, text measurement (pango) and drawing (cairo's PDF surface).
// Layout records what each page shows; drawing happens in Output, when the
// page count for the alias is known.
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <qrencode.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "common/error.h"
#include "common/tempdatei.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "pdfgen/intern.h"
#include "pdfgen/pdfgen.h"
#include "schriften/schriften.h"

namespace kh::pdfgen {

namespace {

// Layout is kept in millimetres and multiplied by this only for measuring and drawing: 210 mm
// become about 595.3 points.
constexpr double kPt = 72.0 / 25.4;  // points per millimetre

// The cast matters: tolower with a negative char, as in a UTF-8 byte, is undefined.
std::string kleinPdfgen(std::string s) {
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}

std::string stilNormal(const std::string& style) {
  bool b = false, i = false;
  for (char c : style) {
    if (c == 'B' || c == 'b') b = true;
    if (c == 'I' || c == 'i') i = true;
  }
  return std::string(b ? "B" : "") + (i ? "I" : "");
}

// --- font files -------------------------------------------------------------
// fontconfig and harfbuzz read fonts from files, so font bytes are written
// once per process into a private folder, named by their SHA-256.
struct SchriftOrdner {
  // Guards the creation of the folder as well as the check and write of each file in it.
  std::mutex mu;
  std::filesystem::path dir;
  // The error_code form keeps a failed removal from throwing out of a destructor.
  ~SchriftOrdner() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};
SchriftOrdner& schriftOrdner() {
  static SchriftOrdner o;
  return o;
}

// sha has to be the hash of ttf, since an existing file of that name is used without comparing its
// content. The bytes go to a .tmp name first and are renamed when complete, so a failed write
// never leaves a partial file under the final name.
std::string schriftDatei(std::string_view ttf, const std::string& sha) {
  SchriftOrdner& o = schriftOrdner();
  std::lock_guard lk(o.mu);
  if (o.dir.empty()) o.dir = tempdatei::verzeichnis("kh-schriften-");
  std::filesystem::path p = o.dir / (sha + ".ttf");
  if (!std::filesystem::exists(p)) {
    std::filesystem::path t = o.dir / (sha + ".tmp");
    tempdatei::dateiSchreiben(t, ttf, "Schriftdatei konnte nicht geschrieben werden");
    std::filesystem::rename(t, p);
  }
  return p.string();
}

// One font face with its own font map, so that matching never sees another
// font (and never the machine's fonts).
struct Schnitt {
  PangoFontMap* map = nullptr;
  PangoContext* ctx = nullptr;
  // The size in it is whatever the last user set. Faces are shared by the documents of a thread,
  // so each use has to set its size first.
  PangoFontDescription* desc = nullptr;
  PangoLayout* mess = nullptr;  // for measuring
  // Null members are skipped because schnittLaden can throw with only some of them filled.
  ~Schnitt() {
    if (mess) g_object_unref(mess);
    if (desc) pango_font_description_free(desc);
    if (ctx) g_object_unref(ctx);
    if (map) g_object_unref(map);
  }
};

// Loads the file into a fontconfig configuration of its own and takes the description from the
// first font found, so the face is later matched by the names it carries itself. Of a file with
// several faces only that first one is used. Until the font map has taken the configuration over,
// each early exit must destroy it.
std::shared_ptr<Schnitt> schnittLaden(const std::string& pfad) {
  FcConfig* cfg = FcConfigCreate();
  if (!cfg) throw Error("Schriftkonfiguration konnte nicht angelegt werden");
  if (!FcConfigAppFontAddFile(cfg, reinterpret_cast<const FcChar8*>(pfad.c_str()))) {
    FcConfigDestroy(cfg);
    throw Error("keine lesbare Schrift");
  }
  FcFontSet* set = FcConfigGetFonts(cfg, FcSetApplication);
  if (!set || set->nfont < 1) {
    FcConfigDestroy(cfg);
    throw Error("keine lesbare Schrift");
  }
  auto s = std::make_shared<Schnitt>();
  // FALSE leaves the size out of the description; measuring and drawing put in their own.
  s->desc = pango_fc_font_description_from_pattern(set->fonts[0], FALSE);
  s->map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!s->map) {
    FcConfigDestroy(cfg);
    throw Error("Schrift konnte nicht geladen werden");
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(s->map), cfg);
  FcConfigDestroy(cfg);  // the font map holds its own reference
  s->ctx = pango_font_map_create_context(s->map);
  // Hinting and rounding would fit glyph widths to whole device units. With both off, widths grow
  // evenly with the font size, and a line measured here takes the same room in the PDF.
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(s->ctx, fo);
  cairo_font_options_destroy(fo);
  pango_context_set_round_glyph_positions(s->ctx, FALSE);
  s->mess = pango_layout_new(s->ctx);
  return s;
}

// Faces by content, per thread (pango's font maps are not shared between
// threads); a face in use by a document stays alive through its reference.
std::shared_ptr<Schnitt> schnitt(std::string_view ttf) {
  thread_local std::unordered_map<std::string, std::shared_ptr<Schnitt>> cache;
  std::string sha = sha256Hex(ttf);
  auto it = cache.find(sha);
  if (it != cache.end()) return it->second;
  // Checked before adding, so up to 65 faces can be held; the next new one then empties the cache.
  // Documents keep the faces they use through their own shared_ptr.
  if (cache.size() > 64) cache.clear();
  auto s = schnittLaden(schriftDatei(ttf, sha));
  cache.emplace(sha, s);
  return s;
}

// Valid text is returned unchanged; otherwise GLib puts U+FFFD in place of the invalid bytes. The
// copy it allocates has to be released with g_free.
std::string gueltigesUtf8(const std::string& s) {
  if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return s;
  gchar* v = g_utf8_make_valid(s.data(), gssize(s.size()));
  std::string r(v);
  g_free(v);
  return r;
}

}  // namespace

// The result is still UTF-8, only limited to the characters of CP1252: "5 € ✓" becomes "5 € .".
// The loop header has no increment because nextRune moves i past the character it reads.
std::string Cp1252Filter(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = nextRune(utf8, i);
    if (inCP1252(c))
      appendUTF8(out, c);
    else
      out.push_back('.');
  }
  return out;
}

namespace {

// Width of text in points at the size, through the face's measuring layout.
double breitePt(Schnitt& s, double sizePt, const std::string& text) {
  // An absolute size is in device units, free of any resolution factor, so one unit equals one
  // point here. Width -1 turns wrapping off, which matters because SplitLines uses the same layout
  // with a limit.
  pango_font_description_set_absolute_size(s.desc, sizePt * PANGO_SCALE);
  pango_layout_set_font_description(s.mess, s.desc);
  pango_layout_set_width(s.mess, -1);
  pango_layout_set_text(s.mess, text.data(), int(text.size()));
  PangoRectangle log;
  pango_layout_get_extents(s.mess, nullptr, &log);
  return double(log.width) / PANGO_SCALE;
}

// The search goes on behind the inserted text, so a replacement containing the searched word
// cannot loop forever. An empty search text would match at every position and is refused first.
void ersetzeAlle(std::string& s, const std::string& von, const std::string& zu) {
  if (von.empty()) return;
  for (std::size_t p = s.find(von); p != std::string::npos; p = s.find(von, p + zu.size())) s.replace(p, von.size(), zu);
}

struct Farbe {
  double r = 0, g = 0, b = 0;
};
// Values outside 0 to 255 are clamped before scaling to cairo's range of 0 to 1: 300 gives 1.0 and
// -5 gives 0.
Farbe farbe(int r, int g, int b) {
  auto c = [](int v) { return std::clamp(v, 0, 255) / 255.0; };
  return {c(r), c(g), c(b)};
}

// What a page shows, in the order it was drawn.
struct Op {
  // One flat record serves all kinds, each using only some of the fields. A new field must also be
  // added to SeitenAblage::schreiben and lesen at the same place, or it is lost on pages that were
  // moved to the file.
  enum Art { Text, Linie, Rechteck, Bild, Verweis } art = Text;
  double x = 0, y = 0, w = 0, h = 0;  // mm; for Linie x,y → w,h are the end point
  Farbe farbe;
  Farbe fuellung;
  double linie = 0.2;
  std::vector<double> strich;  // dash pattern in mm; empty: solid
  double strichPhase = 0;
  double radius = 0;  // rounded corners of a rectangle
  bool zeichnen = false, fuellen = false;
  bool qr = false;  // a module run of a QR code, filled together with its neighbours
  // text
  std::shared_ptr<Schnitt> schnitt;
  double sizePt = 0;
  std::string text;
  char align = 'L';
  bool oben = false;  // baseline 0.8 × size below the top instead of centred
  // Distance in mm between the text and the cell's edge; it counts for left and right alignment,
  // not for centred text.
  double rand = 0;
  // image
  std::shared_ptr<cairo_surface_t> bild;
  // link
  std::string url;
};

// Finished pages of a long document, kept in an unnamed temporary file
// until Output draws them: a journal of thousands of pages would otherwise
// hold every one of its drawing operations in memory. Faces and images
// stay in memory and are written as their place in a table.
class SeitenAblage {
 public:
  SeitenAblage() {
    // After a successful fdopen the FILE owns the descriptor. If it fails the descriptor has to be
    // closed by hand, as the destructor does not run for a constructor that throws.
    const int fd = tempdatei::namenlos();
    datei_ = ::fdopen(fd, "w+b");
    if (!datei_) {
      ::close(fd);
      throw Error("PDF: Zwischendatei der Seiten konnte nicht geöffnet werden");
    }
  }
  ~SeitenAblage() {
    if (datei_) std::fclose(datei_);
  }
  SeitenAblage(const SeitenAblage&) = delete;
  SeitenAblage& operator=(const SeitenAblage&) = delete;

  // Packs a page into one buffer: the number of operations, then the fields of each in a fixed
  // order that lesen repeats. Numbers are stored as they lie in memory, which suffices because the
  // same process reads them back.
  void schreiben(const std::vector<Op>& seite) {
    std::string b;
    zahl(b, std::uint64_t(seite.size()));
    for (const Op& o : seite) {
      zahl(b, std::uint8_t(o.art));
      for (double v : {o.x, o.y, o.w, o.h, o.farbe.r, o.farbe.g, o.farbe.b, o.fuellung.r, o.fuellung.g,
                       o.fuellung.b, o.linie, o.strichPhase, o.radius, o.sizePt, o.rand})
        zahl(b, v);
      zahl(b, std::uint64_t(o.strich.size()));
      for (double v : o.strich) zahl(b, v);
      // Four flags in one byte: a rectangle both framed and filled gives 1 + 2 = 3.
      zahl(b, std::uint8_t((o.zeichnen ? 1 : 0) | (o.fuellen ? 2 : 0) | (o.qr ? 4 : 0) | (o.oben ? 8 : 0)));
      zahl(b, o.align);
      zahl(b, platz(schnitte_, o.schnitt));
      zahl(b, platz(bilder_, o.bild));
      text(b, o.text);
      text(b, o.url);
    }
    // Writing always goes to the end, wherever an earlier read left the position; C also requires
    // a reposition between reading and writing the same stream.
    if (std::fseek(datei_, 0, SEEK_END) != 0) throw Error("PDF: Zwischenseite konnte nicht geschrieben werden");
    long ab = std::ftell(datei_);
    if (ab < 0 || std::fwrite(b.data(), 1, b.size(), datei_) != b.size())
      tempdatei::fehler("PDF: Zwischenseite konnte nicht geschrieben werden", errno);
    // Reached only after a complete write. Pages are handed over in order from 0, so the index in
    // orte_ is the page index.
    orte_.emplace_back(ab, b.size());
  }

  // Rebuilds page n from its record. An n that was never written makes at() throw; faces and
  // images are taken from the tables, so the restored operations share the same objects as before.
  std::vector<Op> lesen(std::size_t n) {
    const auto [ab, groesse] = orte_.at(n);
    std::string b(groesse, '\0');
    // the buffered rest reaches the disk here: a full disk is said as one
    if (std::fflush(datei_) != 0) tempdatei::fehler("PDF: Zwischenseite konnte nicht geschrieben werden", errno);
    if (std::fseek(datei_, ab, SEEK_SET) != 0 || std::fread(b.data(), 1, b.size(), datei_) != b.size())
      throw Error("PDF: Zwischenseite konnte nicht gelesen werden");
    std::size_t i = 0;
    std::vector<Op> seite(std::size_t(lies<std::uint64_t>(b, i)));
    for (Op& o : seite) {
      o.art = Op::Art(lies<std::uint8_t>(b, i));
      // The same order as the list in schreiben; swapping two entries on one side only would
      // exchange their values without any error.
      for (double* v : {&o.x, &o.y, &o.w, &o.h, &o.farbe.r, &o.farbe.g, &o.farbe.b, &o.fuellung.r, &o.fuellung.g,
                        &o.fuellung.b, &o.linie, &o.strichPhase, &o.radius, &o.sizePt, &o.rand})
        *v = lies<double>(b, i);
      o.strich.resize(std::size_t(lies<std::uint64_t>(b, i)));
      for (double& v : o.strich) v = lies<double>(b, i);
      const auto schalter = lies<std::uint8_t>(b, i);
      o.zeichnen = schalter & 1, o.fuellen = schalter & 2, o.qr = schalter & 4, o.oben = schalter & 8;
      o.align = lies<char>(b, i);
      const auto s = lies<std::int32_t>(b, i), bild = lies<std::int32_t>(b, i);
      if (s >= 0) o.schnitt = schnitte_.at(std::size_t(s));
      if (bild >= 0) o.bild = bilder_.at(std::size_t(bild));
      o.text = lesText(b, i);
      o.url = lesText(b, i);
    }
    return seite;
  }

 private:
  template <class T>
  static void zahl(std::string& b, T v) {
    // The width written is that of the argument's type. Callers therefore convert to a fixed-width
    // type that matches the lies call on the other side.
    b.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  static void text(std::string& b, const std::string& s) {
    zahl(b, std::uint64_t(s.size()));
    b += s;
  }
  template <class T>
  static T lies(const std::string& b, std::size_t& i) {
    // The bounds are checked before each read, and memcpy is used because the position need not be
    // aligned for T.
    if (i + sizeof(T) > b.size()) throw Error("PDF: Zwischenseite ist beschädigt");
    T v;
    std::memcpy(&v, b.data() + i, sizeof v);
    i += sizeof v;
    return v;
  }
  static std::string lesText(const std::string& b, std::size_t& i) {
    const auto n = std::size_t(lies<std::uint64_t>(b, i));
    // Compared with the remaining bytes instead of adding n to i, as a huge damaged length could
    // overflow the sum. i is at most b.size() here, so the subtraction cannot wrap.
    if (n > b.size() - i) throw Error("PDF: Zwischenseite ist beschädigt");
    std::string s = b.substr(i, n);
    i += n;
    return s;
  }
  // The place of the object in the table, added when new; -1 for none.
  template <class T>
  static std::int32_t platz(std::vector<std::shared_ptr<T>>& tabelle, const std::shared_ptr<T>& p) {
    // Objects are compared by pointer, not by content. The table holds a reference of its own,
    // which keeps a face or image alive after the operations using it have been dropped from
    // memory.
    if (!p) return -1;
    for (std::size_t k = 0; k < tabelle.size(); ++k)
      if (tabelle[k] == p) return std::int32_t(k);
    tabelle.push_back(p);
    return std::int32_t(tabelle.size() - 1);
  }

  std::FILE* datei_ = nullptr;
  std::vector<std::pair<long, std::size_t>> orte_;  // offset and length of each page
  std::vector<std::shared_ptr<Schnitt>> schnitte_;
  std::vector<std::shared_ptr<cairo_surface_t>> bilder_;
};

// Pages held in memory before finished ones move to the temporary file:
// letters and invoices never touch the disk.
constexpr std::size_t kSeitenImSpeicher = 8;

}  // namespace

struct Dokument::Impl {
  // AddFont, HasFont and SetFont build the key alike, with lower-case family and normalised style:
  // "Arial" with "ib" becomes "arial|BI".
  std::map<std::string, std::shared_ptr<Schnitt>> schriften;  // "family|style"
  std::shared_ptr<Schnitt> aktuell;
  std::string familie, stil;
  double sizePt = 12;
  double lMargin = 10, tMargin = 10, rMargin = 10, bMargin = 20;
  bool autoBreak = true;
  double cMargin = 1;  // inner margin of a cell
  // lasth is the height of the last Cell, which Ln uses for a negative argument.
  double x = 10, y = 10, lasth = 0;
  double linie = 0.2;
  std::vector<double> strich;
  double strichPhase = 0;
  Farbe draw, fill, text;
  // document properties
  std::string titel, autor, thema, ersteller, erzeuger, sprache;
  std::optional<std::chrono::system_clock::time_point> erstellt, geaendert;
  // internal links: target per link (page from 0, -1 unset; y in mm) and areas
  std::vector<std::pair<int, double>> ziele;
  // seite counts from 0, while link is the number given out by AddLink and counts from 1. Areas
  // are not drawing operations: abschlussVon turns them into annotations after drawing.
  struct Bereich {
    int seite = 0;
    double x = 0, y = 0, w = 0, h = 0;
    int link = 0;
  };
  std::vector<Bereich> bereiche;
  std::function<void()> header, footer;
  // The first two keep Cell from breaking the page inside a header or footer. fertig is set by
  // schliessen and blocks any further content.
  bool inHeader = false, inFooter = false, fertig = false;
  std::string alias;
  std::vector<std::vector<Op>> seiten;  // pages before `ausgelagert` are empty here and lie in `ablage`
  std::unique_ptr<SeitenAblage> ablage;
  std::size_t ausgelagert = 0;
  std::vector<intern::Einbettung> einbettungen;
  // Keyed by the whole PDF, so one that supplies several pages is opened once.
  std::vector<std::pair<std::string, std::shared_ptr<intern::Quelle>>> quellen;
  std::vector<std::pair<std::string, std::shared_ptr<cairo_surface_t>>> bilder;

  bool quer = false;
  bool cp1252 = false;
  double breiteSeite() const { return quer ? 297 : 210; }
  double hoeheSeite() const { return quer ? 210 : 297; }
  // StringWidth, SplitLines and Cell all pass text through here, so what is measured is what gets
  // drawn.
  std::string textOf(const std::string& s) const { return cp1252 ? Cp1252Filter(s) : gueltigesUtf8(s); }
  void brauchtSeite() const {
    if (seiten.empty()) throw Error("PDF: keine Seite angelegt");
    if (fertig) throw Error("PDF: Dokument ist bereits abgeschlossen");
  }
  // Moves the finished pages of a long document to the temporary file.
  void auslagern() {
    // Nothing moves up to 8 pages. The ninth sends pages 0 to 7 to the file at once, and from then
    // on each new page sends the one before it. The last page stays in memory because it is still
    // being filled.
    if (seiten.size() <= kSeitenImSpeicher) return;
    if (!ablage) ablage = std::make_unique<SeitenAblage>();
    for (; ausgelagert + 1 < seiten.size(); ++ausgelagert) {
      ablage->schreiben(seiten[ausgelagert]);
      // Swapping with an empty vector gives the memory back, which clear() would not do.
      std::vector<Op>().swap(seiten[ausgelagert]);
    }
  }
  void add(Op op) {
    brauchtSeite();
    seiten.back().push_back(std::move(op));
  }
  // The current line style for a line or frame.
  void linienStil(Op& o) const {
    o.farbe = draw;
    o.linie = linie;
    o.strich = strich;
    o.strichPhase = strichPhase;
  }
  Schnitt& schnitt() const {
    if (!aktuell) throw Error("PDF: keine Schrift gewählt");
    return *aktuell;
  }
};

Dokument::Dokument(Format format) : d_(std::make_unique<Impl>()) { d_->quer = format == Format::A4Quer; }
double Dokument::PageWidth() const { return d_->breiteSeite(); }
double Dokument::PageHeight() const { return d_->hoeheSeite(); }
// Affects only text added from now on, since Cell stores its text already filtered.
void Dokument::SetCp1252(bool on) { d_->cp1252 = on; }

// Registers both family names with the same font bytes; faces are cached by content, so each style
// is loaded once and shared by the two names.
void Dokument::AddCoreSansFonts() {
  static const std::pair<const char*, const char*> kStile[] = {
      {"", "Regular"}, {"B", "Bold"}, {"I", "Italic"}, {"BI", "BoldItalic"}};
  for (const auto& [stil, datei] : kStile) {
    std::string_view ttf = schriften::Datei("LiberationSans", datei);
    for (const char* familie : {"Arial", "Helvetica"}) AddFont(familie, stil, ttf);
  }
}
Dokument::~Dokument() = default;

void Dokument::SetTitle(const std::string& s) { d_->titel = s; }
void Dokument::SetAuthor(const std::string& s) { d_->autor = s; }
void Dokument::SetSubject(const std::string& s) { d_->thema = s; }
void Dokument::SetCreator(const std::string& s) { d_->ersteller = s; }
void Dokument::SetProducer(const std::string& s) { d_->erzeuger = s; }
void Dokument::SetLang(const std::string& tag) { d_->sprache = tag; }
void Dokument::SetCreationDate(std::chrono::system_clock::time_point t) { d_->erstellt = t; }
void Dokument::SetModificationDate(std::chrono::system_clock::time_point t) { d_->geaendert = t; }

std::string GeneratorName() { return std::string("cairo ") + cairo_version_string(); }

// Adding the same family and style again replaces the entry. Text already recorded keeps its old
// face, and the current font changes only with the next SetFont.
void Dokument::AddFont(const std::string& family, const std::string& style, std::string_view ttf) {
  if (ttf.empty() || ttf.size() > MaxEingabeBytes) throw Error("Schriftdatei ist leer oder zu groß");
  d_->schriften[kleinPdfgen(family) + "|" + stilNormal(style)] = schnitt(ttf);
}

bool Dokument::HasFont(const std::string& family, const std::string& style) const {
  return d_->schriften.count(kleinPdfgen(family) + "|" + stilNormal(style)) > 0;
}

// An unknown face is an error; there is no fallback to another style or family. A size of 0 or
// less keeps the current one.
void Dokument::SetFont(const std::string& family, const std::string& style, double sizePt) {
  auto it = d_->schriften.find(kleinPdfgen(family) + "|" + stilNormal(style));
  if (it == d_->schriften.end())
    throw Error("PDF: Schrift „" + family + "“ im Schnitt „" + stilNormal(style) + "“ ist nicht geladen");
  d_->aktuell = it->second;
  d_->familie = family;
  d_->stil = stilNormal(style);
  if (sizePt > 0) d_->sizePt = sizePt;
}
void Dokument::SetFontSize(double sizePt) {
  if (sizePt > 0) d_->sizePt = sizePt;
}
double Dokument::FontSizePt() const { return d_->sizePt; }

// A negative right margin means the same as the left. The cursor stays where it is.
void Dokument::SetMargins(double left, double top, double right) {
  d_->lMargin = left;
  d_->tMargin = top;
  d_->rMargin = right < 0 ? left : right;
}
void Dokument::SetLeftMargin(double m) {
  d_->lMargin = m;
  // Once a page exists, a cursor left of the new margin is moved onto it; one further right stays.
  if (!d_->seiten.empty() && d_->x < m) d_->x = m;
}
void Dokument::SetRightMargin(double m) { d_->rMargin = m; }
void Dokument::SetTopMargin(double m) { d_->tMargin = m; }
double Dokument::LeftMargin() const { return d_->lMargin; }
double Dokument::RightMargin() const { return d_->rMargin; }
double Dokument::TopMargin() const { return d_->tMargin; }
void Dokument::SetAutoPageBreak(bool on, double margin) {
  d_->autoBreak = on;
  d_->bMargin = margin;
}
bool Dokument::AutoPageBreak() const { return d_->autoBreak; }
double Dokument::BreakMargin() const { return d_->bMargin; }
void Dokument::SetHeaderFunc(std::function<void()> f) { d_->header = std::move(f); }
void Dokument::SetFooterFunc(std::function<void()> f) { d_->footer = std::move(f); }
// Replacement happens while drawing, in all recorded text, so the alias may be set at any time
// before Output. An empty alias turns it off.
void Dokument::AliasNbPages(const std::string& alias) { d_->alias = alias; }

void Dokument::AddPage() {
  Impl& d = *d_;
  if (d.fertig) throw Error("PDF: Dokument ist bereits abgeschlossen");
  // The header and footer may change font and colours; the body continues
  // with what it had.
  auto schnittAlt = d.aktuell;
  std::string fam = d.familie, st = d.stil;
  double size = d.sizePt, lw = d.linie;
  Farbe dc = d.draw, fc = d.fill, tc = d.text;
  // The footer has to run before the new page is appended, because operations always go to the
  // last page. On the first page there is none to finish yet, and the final page gets its footer
  // in schliessen.
  if (!d.seiten.empty() && d.footer) {
    d.inFooter = true;
    d.footer();
    d.inFooter = false;
  }
  d.seiten.emplace_back();
  // The previous page is complete now that its footer is recorded, so it may go to the file.
  d.auslagern();
  d.x = d.lMargin;
  d.y = d.tMargin;
  d.lasth = 0;
  if (d.header) {
    d.inHeader = true;
    d.header();
    d.inHeader = false;
  }
  // x and y are deliberately absent from this list: the body starts where the header left the
  // cursor, or at the margins when there is no header.
  d.aktuell = schnittAlt;
  d.familie = fam;
  d.stil = st;
  d.sizePt = size;
  d.linie = lw;
  d.draw = dc;
  d.fill = fc;
  d.text = tc;
}

int Dokument::PageNo() const { return int(d_->seiten.size()); }

double Dokument::GetX() const { return d_->x; }
double Dokument::GetY() const { return d_->y; }
// A negative value counts from the right edge: -15 on a portrait page gives 195.
void Dokument::SetX(double x) { d_->x = x >= 0 ? x : d_->breiteSeite() + x; }
void Dokument::SetY(double y) {
  d_->x = d_->lMargin;
  d_->y = y >= 0 ? y : d_->hoeheSeite() + y;
}
// SetY has to come first, as it puts x back to the left margin.
void Dokument::SetXY(double x, double y) {
  SetY(y);
  SetX(x);
}
void Dokument::Ln(double h) {
  d_->x = d_->lMargin;
  // A negative h means the height of the last cell.
  d_->y += h < 0 ? d_->lasth : h;
}

void Dokument::SetDrawColor(int r, int g, int b) { d_->draw = farbe(r, g, b); }
void Dokument::SetFillColor(int r, int g, int b) { d_->fill = farbe(r, g, b); }
void Dokument::SetTextColor(int r, int g, int b) { d_->text = farbe(r, g, b); }
void Dokument::SetLineWidth(double mm) { d_->linie = mm > 0 ? mm : 0; }
void Dokument::SetDashPattern(const std::vector<double>& lengths, double phase) {
  // Cleared before the checks, so each early return leaves a solid line instead of the previous
  // pattern.
  d_->strich.clear();
  double summe = 0;
  for (double l : lengths) {
    if (!(l >= 0)) return;  // a negative or NaN length: solid, as cairo would refuse it
    summe += l;
  }
  // An empty list or one of zeros only ends here; cairo would go into an error state on a pattern
  // whose lengths are all zero.
  if (summe <= 0) return;
  d_->strich = lengths;
  d_->strichPhase = phase;
}
void Dokument::SetCellMargin(double mm) { d_->cMargin = mm > 0 ? mm : 0; }
double Dokument::CellMargin() const { return d_->cMargin; }

// The width in mm at the current font and size, without the inner margins a cell adds.
double Dokument::StringWidth(const std::string& text) const {
  return breitePt(d_->schnitt(), d_->sizePt, d_->textOf(text)) / kPt;
}

// Records, in this order, background or frame, single border lines, text and link area, then moves
// the cursor. Later operations are painted over earlier ones, so the fill must come before the
// text.
void Dokument::Cell(double w, double h, const std::string& text, const std::string& border, int ln,
                    const std::string& align, bool fill, const std::string& link) {
  Impl& d = *d_;
  d.brauchtSeite();
  // With a bottom margin of 20 mm a portrait page ends at 277: y 270 and h 10 reach 280 and break,
  // while y 267 just fits. Headers and footers are exempt, since a footer below that limit would
  // otherwise call AddPage, which calls the footer again.
  if (d.y + h > d.hoeheSeite() - d.bMargin && !d.inHeader && !d.inFooter && d.autoBreak) {
    double x = d.x;
    AddPage();
    // AddPage leaves x at the left margin or where the header put it; a cell in the middle of a
    // row must keep its column.
    d.x = x;
  }
  // Width 0 means up to the right margin.
  if (w == 0) w = d.breiteSeite() - d.rMargin - d.x;
  Op base;
  d.linienStil(base);
  base.fuellung = d.fill;
  // Border "1" and the fill share one rectangle. With single sides such as "LB" only the fill is a
  // rectangle, and the sides follow as lines on top of it.
  if (fill || border == "1") {
    Op r = base;
    r.art = Op::Rechteck;
    r.x = d.x, r.y = d.y, r.w = w, r.h = h;
    r.fuellen = fill;
    r.zeichnen = border == "1";
    d.add(r);
  }
  if (border != "1" && !border.empty()) {
    auto linie = [&](double x1, double y1, double x2, double y2) {
      Op l = base;
      l.art = Op::Linie;
      l.x = x1, l.y = y1, l.w = x2, l.h = y2;
      d.add(l);
    };
    if (border.find('L') != std::string::npos) linie(d.x, d.y, d.x, d.y + h);
    if (border.find('T') != std::string::npos) linie(d.x, d.y, d.x + w, d.y);
    if (border.find('R') != std::string::npos) linie(d.x + w, d.y, d.x + w, d.y + h);
    if (border.find('B') != std::string::npos) linie(d.x, d.y + h, d.x + w, d.y + h);
  }
  if (!text.empty()) {
    Op t;
    t.art = Op::Text;
    // Called for its check alone: without a chosen font it throws here, whereas drawing uses the
    // pointer without asking.
    d.schnitt();
    t.schnitt = d.aktuell;
    t.sizePt = d.sizePt;
    t.farbe = d.text;
    t.text = d.textOf(text);
    t.x = d.x, t.y = d.y, t.w = w, t.h = h;
    // R wins over C, and anything else is left-aligned; T may be combined with each of them.
    t.align = align.find('R') != std::string::npos ? 'R' : align.find('C') != std::string::npos ? 'C' : 'L';
    t.oben = align.find('T') != std::string::npos;
    t.rand = d.cMargin;
    d.add(std::move(t));
  }
  if (!link.empty()) Link(d.x, d.y, w, h, link);
  d.lasth = h;
  // ln 0 goes on to the right of the cell, 1 to the start of the next line, and 2 directly below
  // with x unchanged.
  if (ln > 0) {
    d.y += h;
    if (ln == 1) d.x = d.lMargin;
  } else {
    d.x += w;
  }
}

// Breaks text into the lines that fit a cell of width w, at its newlines and where pango wraps. It
// works on the face's shared measuring layout, so it changes that layout although the method is
// const.
std::vector<std::string> Dokument::SplitLines(const std::string& text, double w) const {
  Impl& d = *d_;
  Schnitt& s = d.schnitt();
  if (w == 0) w = d.breiteSeite() - d.rMargin - d.x;
  // w includes the inner margin on both sides: with a margin of 1 a cell of 100 mm leaves 98 for
  // text. A cell narrower than its margins gives 0 rather than a negative width.
  double breite = std::max(0.0, (w - 2 * d.cMargin) * kPt);
  std::string t = d.textOf(text);
  std::vector<std::string> out;
  pango_font_description_set_absolute_size(s.desc, d.sizePt * PANGO_SCALE);
  pango_layout_set_font_description(s.mess, s.desc);
  pango_layout_set_width(s.mess, int(breite * PANGO_SCALE));
  pango_layout_set_wrap(s.mess, PANGO_WRAP_WORD_CHAR);
  std::size_t start = 0;
  while (true) {
    std::size_t nl = t.find('\n', start);
    std::string absatz = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!absatz.empty() && absatz.back() == '\r') absatz.pop_back();
    // An empty paragraph still counts as a line: "a\n" gives "a" and "", and empty text gives one
    // empty line.
    if (absatz.empty()) {
      out.emplace_back();
    } else {
      pango_layout_set_text(s.mess, absatz.data(), int(absatz.size()));
      int n = pango_layout_get_line_count(s.mess);
      for (int i = 0; i < n; ++i) {
        PangoLayoutLine* line = pango_layout_get_line_readonly(s.mess, i);
        // start_index and length count bytes, so they fit substr directly. Blanks at the end of a
        // wrapped line are cut off, as they would shift right-aligned and centred text.
        std::string z = absatz.substr(std::size_t(line->start_index), std::size_t(line->length));
        while (!z.empty() && (z.back() == ' ' || z.back() == '\t')) z.pop_back();
        out.push_back(std::move(z));
      }
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Turns the limit off again, leaving the shared layout without wrapping.
  pango_layout_set_width(s.mess, -1);
  return out;
}

void Dokument::MultiCell(double w, double h, const std::string& text, const std::string& border,
                         const std::string& align, bool fill) {
  Impl& d = *d_;
  d.brauchtSeite();
  // Fixed before the loop, so the split and all the cells use the same width.
  if (w == 0) w = d.breiteSeite() - d.rMargin - d.x;
  std::vector<std::string> zeilen = SplitLines(text, w);
  std::string seiten, oben, unten;
  if (border == "1") {
    seiten = "LR", oben = "T", unten = "B";
  } else {
    for (char c : border) {
      if (c == 'L' || c == 'R') seiten.push_back(c);
      if (c == 'T') oben = "T";
      if (c == 'B') unten = "B";
    }
  }
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    // Border "1" over three lines becomes "LRT", "LR" and "LRB"; a single line gets "LRTB". The
    // frame thus closes around the whole block instead of around each line.
    std::string b = seiten + (i == 0 ? oben : "") + (i + 1 == zeilen.size() ? unten : "");
    // ln 2 keeps x for the next line. Each line is a Cell of its own, so a long text can break
    // across pages between any two lines.
    Cell(w, h, zeilen[i], b, 2, align, fill);
  }
  d.x = d.lMargin;
}

void Dokument::Line(double x1, double y1, double x2, double y2) {
  Op l;
  l.art = Op::Linie;
  d_->linienStil(l);
  l.x = x1, l.y = y1, l.w = x2, l.h = y2;
  d_->add(l);
}

void Dokument::Rect(double x, double y, double w, double h, const std::string& style) {
  Op r;
  r.art = Op::Rechteck;
  d_->linienStil(r);
  r.fuellung = d_->fill;
  r.x = x, r.y = y, r.w = w, r.h = h;
  r.fuellen = style.find('F') != std::string::npos;
  // "F" only fills, "DF" does both, and a style without F always draws the frame, even when it is
  // empty.
  r.zeichnen = style.find('D') != std::string::npos || !r.fuellen;
  d_->add(r);
}

void Dokument::RoundedRect(double x, double y, double w, double h, double r, const std::string& style) {
  Rect(x, y, w, h, style);
  // Rect has just appended its operation, so the last one on the page is the rectangle to change.
  // The radius is limited to half the shorter side to keep the arcs from overlapping: 5 on a box
  // of 20 by 6 becomes 3.
  d_->seiten.back().back().radius = std::clamp(r, 0.0, std::min(std::abs(w), std::abs(h)) / 2);
}

// Returns the number of the link, counted from 1. Until SetLink gives it a target the page stays
// -1, and areas pointing to it are left out of the finished file.
int Dokument::AddLink() {
  d_->ziele.emplace_back(-1, 0);
  return int(d_->ziele.size());
}

void Dokument::SetLink(int link, double y, int page) {
  if (link < 1 || std::size_t(link) > d_->ziele.size()) throw Error("PDF: unbekannter Verweis");
  // Pages count from 1 for callers and from 0 inside: page 3 is stored as 2, and 0 or less means
  // the current page. A page that does not exist yet is accepted; abschlussVon drops the link if
  // it never comes.
  int p = page > 0 ? page - 1 : int(d_->seiten.size()) - 1;
  if (p < 0) throw Error("PDF: keine Seite angelegt");
  d_->ziele[std::size_t(link - 1)] = {p, y};
}

void Dokument::LinkTo(double x, double y, double w, double h, int link) {
  d_->brauchtSeite();
  if (link < 1 || std::size_t(link) > d_->ziele.size()) throw Error("PDF: unbekannter Verweis");
  // Kept outside the page's operations because the target may still be unknown and is looked up
  // only when the document is finished.
  d_->bereiche.push_back({int(d_->seiten.size()) - 1, x, y, w, h, link});
}

void Dokument::Link(double x, double y, double w, double h, const std::string& url) {
  Op l;
  l.art = Op::Verweis;
  l.x = x, l.y = y, l.w = w, l.h = h;
  l.url = url;
  d_->add(l);
}

void Dokument::Image(std::string_view bytes, double x, double y, double w, double h, int maxEdge) {
  Impl& d = *d_;
  d.brauchtSeite();
  std::shared_ptr<cairo_surface_t> surf;
  // The same bytes share one surface, so a logo on every page is decoded once. A surface found
  // again keeps the resolution of its first use.
  for (auto& [b, s] : d.bilder)
    if (b == bytes) surf = s;
  if (!surf) {
    intern::Bild bild = intern::BildDekodieren(bytes, std::clamp(maxEdge, 1, 10'000));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bild.Breite, bild.Hoehe);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      throw Error("Bild konnte nicht übernommen werden");
    }
    // cairo requires a flush before its pixels are touched directly and mark_dirty afterwards.
    // Rows are copied one at a time because the stride may be larger than width times 4.
    cairo_surface_flush(s);
    unsigned char* ziel = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int r = 0; r < bild.Hoehe; ++r)
      std::copy_n(bild.ARGB.data() + std::size_t(r) * bild.Breite * 4, std::size_t(bild.Breite) * 4,
                  ziel + std::size_t(r) * stride);
    cairo_surface_mark_dirty(s);
    surf = std::shared_ptr<cairo_surface_t>(s, cairo_surface_destroy);
    d.bilder.emplace_back(std::string(bytes), surf);
  }
  double pw = cairo_image_surface_get_width(surf.get()), ph = cairo_image_surface_get_height(surf.get());
  // Without any size the image is placed at 96 pixels per inch, so 960 pixels become 254 mm. With
  // one side given, the other follows from the proportions.
  if (w <= 0 && h <= 0) {
    w = pw * 25.4 / 96, h = ph * 25.4 / 96;
  } else if (w <= 0) {
    w = h * pw / ph;
  } else if (h <= 0) {
    h = w * ph / pw;
  }
  Op o;
  o.art = Op::Bild;
  o.x = x, o.y = y, o.w = w, o.h = h;
  o.bild = surf;
  d.add(std::move(o));
}

// Draws nothing itself: the page to embed is noted here, and SeitenEinsetzen puts it in once cairo
// has finished. A PDF used before is not opened again, but the requested page still has to be
// checked.
void Dokument::PdfPage(std::string_view pdf, int pageNo, double x, double y, double w, double h) {
  Impl& d = *d_;
  d.brauchtSeite();
  std::shared_ptr<intern::Quelle> q;
  for (auto& [b, s] : d.quellen)
    if (b == pdf) q = s;
  if (!q) {
    q = intern::QuelleOeffnen(pdf, pageNo);
    d.quellen.emplace_back(std::string(pdf), q);
  } else {
    intern::SeitePruefen(*q, pageNo);
  }
  intern::Einbettung e;
  e.Pdf = q;
  e.Seite = pageNo;
  e.ZielSeite = int(d.seiten.size()) - 1;
  e.X = x, e.Y = y, e.B = w, e.H = h;
  e.SeitenHoehe = d.hoeheSeite();
  d.einbettungen.push_back(std::move(e));
}

void Dokument::QRCode(std::string_view data, double x, double y, double size) {
  d_->brauchtSeite();
  // Version 0 lets the library choose the smallest code that holds the data, at the medium error
  // correction level. The deleter frees the code even when adding an operation throws.
  std::unique_ptr<QRcode, void (*)(QRcode*)> qr(
      QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M),
      QRcode_free);
  if (!qr) throw Error("QR-Code konnte nicht erzeugt werden (Daten zu lang?)");
  int n = qr->width;
  // 25 modules on 50 mm are 2 mm each. The modules fill the given size completely, so the caller
  // has to leave the quiet zone around the code.
  double m = size / n;
  // Runs of dark modules per row, one rectangle each; drawn as one path.
  for (int r = 0; r < n; ++r) {
    int c = 0;
    while (c < n) {
      // The lowest bit of a module says whether it is dark; the other bits carry details of the
      // encoding.
      if (!(qr->data[r * n + c] & 1)) {
        ++c;
        continue;
      }
      // A row of dark, dark, light, dark gives two rectangles: one of two modules at column 0 and
      // one of a single module at column 3.
      int s = c;
      while (c < n && (qr->data[r * n + c] & 1)) ++c;
      Op o;
      o.art = Op::Rechteck;
      o.fuellen = true;
      o.fuellung = {0, 0, 0};
      o.x = x + s * m, o.y = y + r * m, o.w = (c - s) * m, o.h = m;
      o.qr = true;
      d_->add(std::move(o));
    }
  }
}

namespace {

cairo_status_t schreibePdfgen(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The dash pattern of the line or frame (solid when it has none).
void strichSetzen(cairo_t* cr, const Op& o) {
  // cairo keeps the dash setting from one stroke to the next, so a solid line has to reset it
  // explicitly.
  if (o.strich.empty()) {
    cairo_set_dash(cr, nullptr, 0, 0);
    return;
  }
  std::vector<double> pt;
  for (double l : o.strich) pt.push_back(l * kPt);
  cairo_set_dash(cr, pt.data(), int(pt.size()), o.strichPhase * kPt);
}

// A rectangle path with all four corners rounded by r (points).
void abgerundet(cairo_t* cr, double x, double y, double w, double h, double r) {
  constexpr double pi = 3.14159265358979323846;
  // Without a new sub-path cairo would join the current point to the first arc. The arcs run
  // clockwise from the top right corner, and cairo adds the straight sides between them.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// The time is written in UTC, which the closing Z states.
std::string pdfDatum(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%SZ", &tm);
  return buf;
}

// The address stands between single quotes in cairo's tag attributes, so quotes and backslashes
// need a backslash before them: a'b becomes a\'b.
std::string linkAttribut(const std::string& url) {
  std::string u;
  for (char c : url) {
    if (c == '\'' || c == '\\') u.push_back('\\');
    u.push_back(c);
  }
  return u;
}

}  // namespace

namespace {

// Draws every page through the write function; whether a page carries a
// web link.
bool zeichnen(Dokument::Impl& d, cairo_write_func_t schreiben, void* ziel) {
  std::string nb = std::to_string(d.seiten.size());
  cairo_surface_t* surf = cairo_pdf_surface_create_for_stream(schreiben, ziel, d.breiteSeite() * kPt, d.hoeheSeite() * kPt);
  cairo_pdf_surface_set_metadata(surf, CAIRO_PDF_METADATA_CREATOR, "KontorBuchhaus");
  cairo_t* cr = cairo_create(surf);
  // One layout is reused as long as the face stays the same; it belongs to the face's context, so
  // a different face needs a new one.
  PangoLayout* layout = nullptr;
  PangoContext* layoutCtx = nullptr;
  bool verweise = false;
  for (std::size_t n = 0; n < d.seiten.size(); ++n) {
    std::vector<Op> geladen;
    // A page from the file is held only for its own pass of the loop, so at most one of them is in
    // memory at a time.
    if (n < d.ausgelagert) geladen = d.ablage->lesen(n);
    std::vector<Op>& seite = n < d.ausgelagert ? geladen : d.seiten[n];
    for (std::size_t i = 0; i < seite.size(); ++i) {
      Op& o = seite[i];
      switch (o.art) {
        case Op::Text: {
          std::string t = o.text;
          if (!d.alias.empty()) ersetzeAlle(t, d.alias, nb);
          Schnitt& s = *o.schnitt;
          if (layoutCtx != s.ctx) {
            if (layout) g_object_unref(layout);
            layout = pango_layout_new(s.ctx);
            layoutCtx = s.ctx;
          }
          pango_font_description_set_absolute_size(s.desc, o.sizePt * PANGO_SCALE);
          pango_layout_set_font_description(layout, s.desc);
          pango_layout_set_text(layout, t.data(), int(t.size()));
          pango_cairo_update_layout(cr, layout);
          PangoRectangle log;
          pango_layout_get_extents(layout, nullptr, &log);
          double breite = double(log.width) / PANGO_SCALE / kPt;
          // In a cell at x 10 with width 50, margin 1 and a text 20 wide, the text starts at 39
          // when right-aligned, at 25 when centred and at 11 when left-aligned. The width is
          // measured after the alias was replaced, so page counts are aligned too.
          double tx = o.align == 'R'   ? o.x + o.w - o.rand - breite
                      : o.align == 'C' ? o.x + (o.w - breite) / 2
                                       : o.x + o.rand;
          // Baseline as the classic generators place it: middle of the cell
          // plus 0.3 of the font size.
          double base = o.oben ? o.y + 0.8 * o.sizePt / kPt : o.y + 0.5 * o.h + 0.3 * o.sizePt / kPt;
          cairo_set_source_rgb(cr, o.farbe.r, o.farbe.g, o.farbe.b);
          cairo_move_to(cr, tx * kPt, base * kPt);
          // Places the line with its baseline at the current point, where showing a whole layout
          // would place its top. Only the first line is shown; longer text is expected to come
          // through SplitLines.
          pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout, 0));
          cairo_new_path(cr);
          break;
        }
        case Op::Linie:
          cairo_set_source_rgb(cr, o.farbe.r, o.farbe.g, o.farbe.b);
          // A width of 0 is raised to 0.01 mm.
          cairo_set_line_width(cr, std::max(o.linie, 0.01) * kPt);
          strichSetzen(cr, o);
          cairo_move_to(cr, o.x * kPt, o.y * kPt);
          cairo_line_to(cr, o.w * kPt, o.h * kPt);
          cairo_stroke(cr);
          break;
        case Op::Rechteck:
          if (o.qr) {
            // One fill for all runs of the code, so that no seams show.
            cairo_set_source_rgb(cr, 0, 0, 0);
            std::size_t j = i;
            for (; j < seite.size() && seite[j].qr; ++j)
              cairo_rectangle(cr, seite[j].x * kPt, seite[j].y * kPt, seite[j].w * kPt, seite[j].h * kPt);
            cairo_fill(cr);
            // The loop adds one itself: with runs at 5 to 8, j stops at 9 and i becomes 8, so the
            // next operation looked at is 9.
            i = j - 1;
            break;
          }
          if (o.radius > 0)
            abgerundet(cr, o.x * kPt, o.y * kPt, o.w * kPt, o.h * kPt, o.radius * kPt);
          else
            cairo_rectangle(cr, o.x * kPt, o.y * kPt, o.w * kPt, o.h * kPt);
          if (o.fuellen) {
            cairo_set_source_rgb(cr, o.fuellung.r, o.fuellung.g, o.fuellung.b);
            // The path must survive the fill when the frame is to be stroked along it.
            if (o.zeichnen)
              cairo_fill_preserve(cr);
            else
              cairo_fill(cr);
          }
          if (o.zeichnen) {
            cairo_set_source_rgb(cr, o.farbe.r, o.farbe.g, o.farbe.b);
            cairo_set_line_width(cr, std::max(o.linie, 0.01) * kPt);
            strichSetzen(cr, o);
            cairo_stroke(cr);
          }
          cairo_new_path(cr);
          break;
        case Op::Bild: {
          double pw = cairo_image_surface_get_width(o.bild.get()), ph = cairo_image_surface_get_height(o.bild.get());
          cairo_save(cr);
          cairo_translate(cr, o.x * kPt, o.y * kPt);
          // Maps pixels to points, so that the surface drawn at its own size covers exactly w by
          // h: 200 pixels on 50 mm give a factor of about 0.71.
          cairo_scale(cr, o.w * kPt / pw, o.h * kPt / ph);
          cairo_set_source_surface(cr, o.bild.get(), 0, 0);
          // The filter belongs to the source pattern and therefore has to be set after the source.
          cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
          cairo_paint(cr);
          cairo_restore(cr);
          break;
        }
        case Op::Verweis: {
          verweise = true;
          char rect[160];
          // The tag encloses no drawing from which cairo could take an area, so the rectangle is
          // given explicitly, in points from the top left corner.
          std::snprintf(rect, sizeof rect, " rect=[%.3f %.3f %.3f %.3f]", o.x * kPt, o.y * kPt, o.w * kPt, o.h * kPt);
          std::string attr = "uri='" + linkAttribut(o.url) + "'" + rect;
          cairo_tag_begin(cr, CAIRO_TAG_LINK, attr.c_str());
          cairo_tag_end(cr, CAIRO_TAG_LINK);
          break;
        }
      }
    }
    cairo_show_page(cr);
  }
  // The moved pages are gone after this, so a document can be drawn only once; schliessen enforces
  // that.
  d.ablage.reset();
  if (layout) g_object_unref(layout);
  // The context's error has to be read before it is destroyed. Finishing the surface writes the
  // rest of the PDF, so its own status counts only after that, and the exception waits until
  // everything is released.
  cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surf);
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surf);
  cairo_surface_destroy(surf);
  if (st != CAIRO_STATUS_SUCCESS) throw Error(std::string("PDF konnte nicht gezeichnet werden: ") + cairo_status_to_string(st));
  return verweise;
}

// What qpdf puts in afterwards.
intern::Abschluss abschlussVon(const Dokument::Impl& d) {
  intern::Abschluss a;
  for (auto& [k, v] : {std::pair{"/Title", &d.titel}, {"/Author", &d.autor}, {"/Subject", &d.thema},
                       {"/Creator", &d.ersteller}, {"/Producer", &d.erzeuger}})
    if (!v->empty()) a.Info.emplace_back(k, *v);
  // The default producer is added only beside other entries. A document without properties thus
  // keeps an empty list and does not need the additional pass for it.
  if (!a.Info.empty() && d.erzeuger.empty()) a.Info.emplace_back("/Producer", GeneratorName());
  if (d.erstellt) a.Info.emplace_back("/CreationDate", pdfDatum(*d.erstellt));
  if (d.geaendert) a.Info.emplace_back("/ModDate", pdfDatum(*d.geaendert));
  a.Sprache = d.sprache;
  for (const auto& b : d.bereiche) {
    auto [zs, zy] = d.ziele[std::size_t(b.link - 1)];
    // Links whose target was never set, or lies beyond the last page, are left out.
    if (zs < 0 || std::size_t(zs) >= d.seiten.size()) continue;
    const double hs = d.hoeheSeite();
    // PDF counts y from the bottom of the page: an area at y 20 with height 10 on a portrait page
    // reaches from 267 to 277 mm. The target's height is turned round the same way.
    a.Verweise.push_back({b.seite, b.x * kPt, (hs - b.y - b.h) * kPt, (b.x + b.w) * kPt, (hs - b.y) * kPt, zs,
                          (hs - zy) * kPt});
  }
  return a;
}

bool mitAbschluss(const intern::Abschluss& a) { return !a.Info.empty() || !a.Sprache.empty() || !a.Verweise.empty(); }

// A short write is reported to cairo, whose error state zeichnen turns into an exception at the
// end.
cairo_status_t schreibeDatei(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

void Dokument::schliessen() {
  Impl& d = *d_;
  if (d.fertig) throw Error("PDF: Dokument ist bereits abgeschlossen");
  // A document without pages gets an empty one, with its header and footer.
  if (d.seiten.empty()) AddPage();
  if (d.footer) {
    d.inFooter = true;
    d.footer();
    d.inFooter = false;
  }
  // Set only after the last footer, because add() refuses operations once it is true.
  d.fertig = true;
}

std::string Dokument::Output() {
  schliessen();
  Impl& d = *d_;
  std::string out;
  const bool verweise = zeichnen(d, schreibePdfgen, &out);
  const intern::Abschluss a = abschlussVon(d);
  const bool abschluss = mitAbschluss(a);
  // The embedded pages go in before the closing pass. A rewrite of its own is needed only for web
  // links, and only when neither of the other two passes runs.
  if (!d.einbettungen.empty())
    out = intern::SeitenEinsetzen(out, d.einbettungen);
  else if (verweise && !abschluss)
    out = intern::Neuschreiben(out);
  if (abschluss) out = intern::Abschliessen(out, a);
  return out;
}

void Dokument::OutputToFile(const std::string& pfad) {
  schliessen();
  Impl& d = *d_;
  // cairo's drawing goes beside the target first; qpdf reads it from there
  // as it needs it and writes the target.
  struct Roh {
    // Removes the intermediate file on every way out, exceptions included. After a successful
    // rename the name no longer exists and unlink has nothing to do.
    std::string pfad;
    ~Roh() { ::unlink(pfad.c_str()); }
  } roh{pfad + ".roh"};
  std::FILE* f = std::fopen(roh.pfad.c_str(), "wb");
  if (!f) throw Error("PDF kann nicht geschrieben werden: " + pfad);
  bool verweise = false;
  try {
    verweise = zeichnen(d, schreibeDatei, f);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  // Buffered bytes may reach the disk only now, so a full disk can show up here for the first
  // time.
  if (std::fclose(f) != 0) throw Error("PDF kann nicht geschrieben werden: " + pfad);
  const intern::Abschluss a = abschlussVon(d);
  if (!d.einbettungen.empty()) {
    // Pages of other PDFs come with letters and forms of a few pages: in memory.
    std::ifstream in(roh.pfad, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) throw Error("PDF kann nicht gelesen werden: " + roh.pfad);
    out = intern::SeitenEinsetzen(out, d.einbettungen);
    if (mitAbschluss(a)) out = intern::Abschliessen(out, a);
    std::ofstream o(pfad, std::ios::binary | std::ios::trunc);
    o.write(out.data(), std::streamsize(out.size()));
    // The flush brings write errors to light before the method reports success by returning.
    if (!o.flush()) throw Error("PDF kann nicht geschrieben werden: " + pfad);
    return;
  }
  if (verweise || mitAbschluss(a)) {
    intern::AbschliessenDatei(roh.pfad, pfad, a);
    return;
  }
  std::error_code ec;
  // Both names lie in the same folder, so the finished drawing is moved into place without being
  // copied.
  std::filesystem::rename(roh.pfad, pfad, ec);
  if (ec) throw Error("PDF kann nicht geschrieben werden: " + pfad + ": " + ec.message());
}

void SchriftPruefen(std::string_view ttf) {
  if (ttf.size() < 12) throw Error("keine Schriftdatei");
  std::string_view tag = ttf.substr(0, 4);
  // The length is given because the first tag contains zero bytes, which would end a plain string
  // literal early.
  if (tag != std::string_view("\0\1\0\0", 4) && tag != "true" && tag != "OTTO" && tag != "ttcf")
    throw Error("keine TrueType-Kennung");
  std::shared_ptr<Schnitt> s;
  try {
    s = schnitt(ttf);
  } catch (const Error& e) {
    throw Error(e.what());
  }
  // A sample line: every glyph must come from this font.
  static const char* probe = "Probe 0123456789 ÄÖÜäöüß €";
  // A layout of its own leaves the shared measuring layout of the cached face alone.
  PangoLayout* l = pango_layout_new(s->ctx);
  pango_font_description_set_absolute_size(s->desc, 10 * PANGO_SCALE);
  pango_layout_set_font_description(l, s->desc);
  pango_layout_set_text(l, probe, -1);
  // The font map knows only this one file, so a character missing from it cannot be supplied by
  // another font and is counted here.
  int unbekannt = pango_layout_get_unknown_glyphs_count(l);
  PangoRectangle log;
  pango_layout_get_extents(l, nullptr, &log);
  // The recording surface takes the drawing without producing any output; it is there to make the
  // glyphs load, so that faulty ones show up in the status.
  cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t* cr = cairo_create(rec);
  pango_cairo_show_layout(cr, l);
  cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(rec);
  g_object_unref(l);
  if (st != CAIRO_STATUS_SUCCESS) throw Error(cairo_status_to_string(st));
  if (log.width <= 0) throw Error("die Schrift zeichnet keine Zeichen");
  // Up to five missing characters are accepted: a font that lacks only the € sign passes, one
  // without the ten digits does not.
  if (unbekannt > 5) throw Error("die Schrift enthält die Ziffern und Buchstaben nicht");
}

}  // namespace kh::pdfgen
