#pragma once
// The PDF generator of the letters and sales documents: an A4 page in
// millimetres with margins, automatic page breaks, header and footer
// procedures, the page-count alias, text cells, lines, images, pages of
// other PDFs and QR codes. Text is laid out by pango and drawn by cairo,
// which embeds subsets of the TrueType fonts given to it; pages of other
// PDFs are placed and documents merged with qpdf; images are decoded by
// libvips. None of those libraries shows in this header.
//
// Failures throw kh::Error with a German message.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kh::pdfgen {

// Inputs larger than this are refused before any parsing.
inline constexpr std::size_t MaxEingabeBytes = 32u << 20;
// Images with more pixels than this are refused before their pixels are decoded.
inline constexpr long long MaxBildPixel = 40'000'000;
// An image above MaxBildPixel, told apart from one that cannot be read.
class BildZuGross : public Invalid {
 public:
  BildZuGross() : Invalid("Bild zu groß, höchstens 40.000.000 Bildpunkte") {}
};

// The page format of a document: A4 portrait (210 × 297 mm) or landscape
// (297 × 210 mm). Every page of a document has the same format.
enum class Format { A4Hoch, A4Quer };

// The text as the core fonts of the classic PDF generators print it: every
// character outside Windows code page 1252 becomes a full stop (invalid
// UTF-8 bytes too); the result is UTF-8 again.
std::string Cp1252Filter(std::string_view utf8);

// A document is built and written by one thread at a time; fonts are
// cached per thread.
class Dokument {
 public:
  // A new document: millimetres, A4 in the given format, margins 10 mm,
  // automatic page break 20 mm above the bottom, no page yet.
  explicit Dokument(Format format = Format::A4Hoch);
  ~Dokument();
  Dokument(const Dokument&) = delete;
  Dokument& operator=(const Dokument&) = delete;

  // --- fonts --------------------------------------------------------------
  // Registers the TrueType bytes as family (compared ignoring case) and style
  // ("", "B", "I" or "BI"). Throws when the bytes are no usable font.
  void AddFont(const std::string& family, const std::string& style, std::string_view ttf);
  // Registers the built-in Liberation Sans under the names of the core
  // sans-serif face, "Arial" and "Helvetica", in all four styles.
  void AddCoreSansFonts();
  // From now on every text is passed through Cp1252Filter before it is
  // measured, split or printed.
  void SetCp1252(bool on);
  // Whether that family and style are registered.
  bool HasFont(const std::string& family, const std::string& style) const;
  // Selects family, style ("", "B", "I", "BI"; "U" is ignored) and size in
  // points. Throws for a family or style that was not registered.
  void SetFont(const std::string& family, const std::string& style, double sizePt);
  void SetFontSize(double sizePt);
  double FontSizePt() const;

  // --- document properties ----------------------------------------------
  // Written into the file's information dictionary (title, author,
  // subject, creator, producer, creation and modification date) and, for
  // the language (a tag such as "de-DE"), into its catalogue. Empty texts
  // and unset dates are left out; the producer defaults to the drawing
  // library's name (GeneratorName()).
  void SetTitle(const std::string& s);
  void SetAuthor(const std::string& s);
  void SetSubject(const std::string& s);
  void SetCreator(const std::string& s);
  void SetProducer(const std::string& s);
  void SetLang(const std::string& tag);
  void SetCreationDate(std::chrono::system_clock::time_point t);
  void SetModificationDate(std::chrono::system_clock::time_point t);

  // --- page set-up --------------------------------------------------------
  void SetMargins(double left, double top, double right);
  void SetLeftMargin(double m);
  void SetRightMargin(double m);
  void SetTopMargin(double m);
  double LeftMargin() const;
  double RightMargin() const;
  double TopMargin() const;
  // Automatic page break when a cell would end below page height − margin.
  void SetAutoPageBreak(bool on, double margin);
  bool AutoPageBreak() const;
  double BreakMargin() const;
  // Run at the start of every page (after it was added) and at its end.
  void SetHeaderFunc(std::function<void()> f);
  void SetFooterFunc(std::function<void()> f);
  // Every occurrence of the alias in a text is replaced by the number of pages
  // when the document is written.
  void AliasNbPages(const std::string& alias = "{nb}");
  void AddPage();
  int PageNo() const;
  double PageWidth() const;
  double PageHeight() const;

  // --- position -----------------------------------------------------------
  double GetX() const;
  double GetY() const;
  // A negative value counts from the right or bottom edge. SetY also moves x
  // back to the left margin.
  void SetX(double x);
  void SetY(double y);
  void SetXY(double x, double y);
  // x to the left margin, y down by h (the height of the last cell when h < 0).
  void Ln(double h = -1);

  // --- drawing state ------------------------------------------------------
  void SetDrawColor(int r, int g, int b);
  void SetFillColor(int r, int g, int b);
  void SetTextColor(int r, int g, int b);
  void SetLineWidth(double mm);
  // Dashes of lines and frames drawn from now on: alternating lengths drawn
  // and left out in millimetres, starting with a dash, offset by phase; an
  // empty list draws solid lines again.
  void SetDashPattern(const std::vector<double>& lengths, double phase = 0);
  // The inner margin between a cell's edge and its text (1 mm at first).
  void SetCellMargin(double mm);
  double CellMargin() const;

  // --- text ---------------------------------------------------------------
  // Width of the text in the current font, in millimetres.
  double StringWidth(const std::string& text) const;
  // One line of text in a box of w × h (w = 0: up to the right margin).
  // border: "" none, "1" frame, or any of "L", "T", "R", "B"; ln: 0 to the
  // right, 1 to the start of the next line, 2 below; align "L", "C" or "R";
  // align may add "T": the baseline then lies 0.8 × the font size below
  // the cell's top instead of the text being centred vertically;
  // link: a URL the box points to.
  void Cell(double w, double h, const std::string& text, const std::string& border = "", int ln = 0,
            const std::string& align = "L", bool fill = false, const std::string& link = "");
  // Text broken into lines of width w (0: up to the right margin) at word
  // boundaries and line feeds, each line a cell of height h; afterwards x is
  // the left margin and y below the last line.
  void MultiCell(double w, double h, const std::string& text, const std::string& border = "",
                 const std::string& align = "L", bool fill = false);
  // The lines MultiCell would print (for callers that measure first).
  std::vector<std::string> SplitLines(const std::string& text, double w) const;

  // --- graphics -----------------------------------------------------------
  void Line(double x1, double y1, double x2, double y2);
  // style "D" outline, "F" filled, "DF"/"FD" both.
  void Rect(double x, double y, double w, double h, const std::string& style = "D");
  // The same with all four corners rounded by radius r.
  void RoundedRect(double x, double y, double w, double h, double r, const std::string& style = "D");
  // A link area pointing to the URL.
  void Link(double x, double y, double w, double h, const std::string& url);

  // --- internal links -----------------------------------------------------
  // A new link target inside the document, by its number; it points to
  // nowhere until SetLink gives it a place.
  int AddLink();
  // The target: the page (from 1; 0 for the current one) at height y mm.
  void SetLink(int link, double y, int page = 0);
  // A link area on the current page that jumps to the link's target (a
  // GoTo action). Areas of links that never got a target are left out.
  void LinkTo(double x, double y, double w, double h, int link);

  // A JPEG, PNG, GIF or WEBP image (recognised by its content) at (x, y) with
  // width w and height h; one of them 0 keeps the aspect ratio. Pictures
  // with a side above maxEdge pixels are shrunk to it first. Throws for any
  // other content, a damaged image or one above MaxBildPixel pixels.
  void Image(std::string_view bytes, double x, double y, double w, double h, int maxEdge = 2000);
  // Page pageNo (from 1) of another PDF at (x, y), scaled to fit w × h with
  // its aspect ratio (h = 0: from the width), drawn beneath the page's own
  // content. Throws when the PDF cannot be read or has no such page.
  void PdfPage(std::string_view pdf, int pageNo, double x, double y, double w, double h);
  // A QR code of the bytes (error correction level M, byte mode), its
  // modules as filled squares, size × size millimetres at (x, y), no quiet
  // zone. Throws when the data do not fit.
  void QRCode(std::string_view data, double x, double y, double size);

  // Runs the last footer, draws all pages and returns the PDF bytes.
  // The document cannot be changed afterwards.
  std::string Output();
  // The same into a file, for documents too large to hold twice in memory:
  // the drawing goes to disk as it is made and is finished from there.
  void OutputToFile(const std::string& path);

  struct Impl;

 private:
  void schliessen();  // the last footer; no change afterwards
  std::unique_ptr<Impl> d_;
};

// The name and version of the drawing library, as a producer names it.
std::string GeneratorName();

// Width and height in pixels of a JPEG, PNG, GIF or WEBP image, read from its
// header. Throws like Dokument::Image.
std::pair<int, int> BildGroesse(std::string_view bytes);
// The largest width and height in pixels an uploaded image may have.
inline constexpr int MaxUploadKante = 10'000;
// The kind of an uploaded image by its content: "png", "jpg", "gif" or
// "webp"; empty for anything else. Looks only at the first bytes.
std::string UploadBildart(std::string_view bytes);
// The check of every uploaded image (logos, product pictures): the kind is
// sniffed first, then only the loader of that kind reads the header, and
// neither side may exceed MaxUploadKante. Returns the kind; throws the
// German reason.
std::string UploadBildPruefen(std::string_view bytes);
// The number of pages of a PDF. Throws when it cannot be read.
int Seitenzahl(std::string_view pdf);
// The documents one after the other; with duplex, a blank page follows every
// document with an odd number of pages except the last. Throws when one
// cannot be read.
std::string Zusammenfuegen(const std::vector<std::string>& pdfs, bool duplex);
// One document of the pages of several files, each page at its own size
// (never scaled or combined with another), at most `hoechstens` pages of
// each file. Seiten holds per file the number of pages taken: 0 for a file
// that cannot be read, which the others do not suffer from, and Fehler
// the reason ("" for a file read to its end). Throws only when the
// document cannot be written.
struct SeitenSammlung {
  std::string Pdf;
  std::vector<int> Seiten;
  std::vector<std::string> Fehler;
};
SeitenSammlung SeitenSammeln(const std::vector<std::string>& pdfs, int hoechstens);
// Whether the TrueType bytes load and draw a sample line; throws kh::Error
// with the reason otherwise.
void SchriftPruefen(std::string_view ttf);

}  // namespace kh::pdfgen
