#pragma once
// Shared between the files of the generator only. Deliberately free of the
// cairo, pango, qpdf and libvips headers: each of them stays in the one
// file that needs it.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh::pdfgen::intern {

// An image decoded to premultiplied ARGB, 32 bits per pixel in native byte
// order, rows without padding (cairo's ARGB32 layout).
struct Bild {
  int Breite = 0;
  int Hoehe = 0;
  std::vector<unsigned char> ARGB;
};
// Decodes a JPEG, PNG, GIF or WEBP image, shrunk so that neither side
// exceeds maxKante pixels. Throws kh::Error.
Bild BildDekodieren(std::string_view bytes, int maxKante);
// Width and height from the image header, checked against MaxBildPixel.
std::pair<int, int> BildKopf(std::string_view bytes);
// The image kind by the first bytes of the content.
enum class Bildart { Keine, JPEG, PNG, GIF, WEBP };
Bildart bildart(std::string_view b);

// A parsed PDF whose page is placed on our pages.
struct Quelle;
// Opens the PDF and checks that the page exists and its content can be read
// within the limits. Throws kh::Error.
std::shared_ptr<Quelle> QuelleOeffnen(std::string_view pdf, int seite);
// The same check for another page of an opened PDF (once per page).
void SeitePruefen(Quelle& q, int seite);

struct Einbettung {
  std::shared_ptr<Quelle> Pdf;
  int Seite = 1;       // page of the source, from 1
  int ZielSeite = 0;   // our page, from 0
  double X = 0, Y = 0, B = 0, H = 0;  // millimetres from the top left corner
  double SeitenHoehe = 297;           // of our page, millimetres
};
// Places the pages beneath the content of the drawn document.
std::string SeitenEinsetzen(const std::string& pdf, const std::vector<Einbettung>& liste);
// The PDF read and written again by qpdf: cairo 1.16 refers to an object it
// never writes once a page carries a link, which the rewrite resolves.
std::string Neuschreiben(const std::string& pdf);

// What the drawing library cannot write itself, put in by qpdf (which also
// does what Neuschreiben does): entries of the information dictionary,
// the language of the catalogue, link areas that jump inside the document.
struct Abschluss {
  std::vector<std::pair<std::string, std::string>> Info;  // "/Title" → UTF-8 text
  std::string Sprache;
  struct Verweis {
    int Seite = 0;                      // from 0
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;  // points, origin bottom left
    int ZielSeite = 0;                  // from 0
    double ZielOben = 0;                // points from the bottom
  };
  std::vector<Verweis> Verweise;
};
std::string Abschliessen(const std::string& pdf, const Abschluss& a);
// The same from file to file, without holding either PDF in memory; also
// does what Neuschreiben does when the Abschluss is empty. The input is our
// own drawing, so no size cap applies.
void AbschliessenDatei(const std::string& ein, const std::string& aus, const Abschluss& a);

}  // namespace kh::pdfgen::intern
