// Pages of other PDFs (letterheads, logos) beneath our pages, page counts
// and merging, through qpdf. Outside PDFs are read with limits: a size cap
// before parsing, qpdf's loop checks of page trees and cross-reference
// chains, and page contents decoded through a byte cap before anything is
// copied. Streams are copied as they are, never inflated on the way.
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <map>

#include "common/error.h"
#include "pdfgen/intern.h"
#include "pdfgen/pdfgen.h"

namespace kh::pdfgen::intern {

namespace {

constexpr std::size_t kMaxInhalt = 64u << 20;  // decoded content of one page

// Counts what passes and stops at the cap.
class ZaehlPipeline : public Pipeline {
 public:
  // Without a next pipeline this is the end of the chain: the decoded bytes are counted and
  // dropped, so the check needs no memory for them.
  explicit ZaehlPipeline(std::size_t cap) : Pipeline("zaehler", nullptr), cap_(cap) {}
  void write(unsigned char const*, size_t len) override {
    n_ += len;
    // Tested on each chunk as it arrives, so decoding is interrupted soon after the cap and not
    // after the whole stream.
    if (n_ > cap_) throw Error("Seiteninhalt ist zu groß");
  }
  // Leaves the count alone, so one object adds up several streams of a page.
  void finish() override {}

 private:
  std::size_t cap_, n_ = 0;
};

// qpdf keeps reading from the buffer after this call and does not copy it. The caller must keep
// bytes alive and unchanged for as long as q is used.
void oeffnenPdfgen(QPDF& q, const std::string& bytes, const char* name) {
  if (bytes.empty() || bytes.size() > MaxEingabeBytes) throw Error("PDF ist leer oder zu groß");
  q.setSuppressWarnings(true);
  q.processMemoryFile(name, bytes.data(), bytes.size());
}

std::string schreibenPdfgen(QPDF& q) {
  QPDFWriter w(q);
  w.setOutputMemory();
  // Streams keep the filters they came with, which saves inflating and repacking them.
  w.setDecodeLevel(qpdf_dl_none);
  w.write();
  auto buf = w.getBufferSharedPointer();
  // Built with an explicit length, since PDF data contains zero bytes.
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

}  // namespace

// An opened outside PDF together with the bytes it reads from. bytes stands before pdf so that it
// is destroyed after it, and the page handles in seiten belong to pdf. The object is held by
// shared_ptr and stays in place, because moving the string could invalidate the buffer. geprueft
// lists the page numbers, counted from 1, that have passed SeitePruefen.
struct Quelle {
  std::string bytes;
  QPDF pdf;
  std::vector<QPDFPageObjectHelper> seiten;
  std::vector<int> geprueft;
};

void SeitePruefen(Quelle& q, int seite) {
  // A letterhead is asked for again on each page of a document, and its content needs decoding
  // only once.
  if (std::find(q.geprueft.begin(), q.geprueft.end(), seite) != q.geprueft.end()) return;
  try {
    if (seite < 1 || std::size_t(seite) > q.seiten.size()) throw Error("PDF hat keine Seite " + std::to_string(seite));
    // One counter for the whole page: 40 MiB in each of two content streams exceed the cap
    // together although neither does alone.
    ZaehlPipeline z(kMaxInhalt);
    for (QPDFObjectHandle s : q.seiten[std::size_t(seite - 1)].getPageContents()) {
      if (!s.isStream()) continue;
      // Without decoding, the real size of the content would stay unknown, so such a page is
      // refused.
      if (!s.pipeStreamData(&z, 0, qpdf_dl_generalized)) throw Error("Seiteninhalt ist nicht lesbar");
    }
  } catch (const Error&) {
    // Errors raised here keep their own message. Anything else, mainly qpdf's exceptions, is
    // wrapped below so that callers deal with one type.
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("PDF konnte nicht gelesen werden: ") + e.what(), std::current_exception());
  }
  // Reached only after success, so a page that failed is examined again at the next request.
  q.geprueft.push_back(seite);
}

// Copies the data first, because qpdf will read from it for the lifetime of the source, then
// parses it and checks the requested page. The returned source has only that page checked; another
// page of it needs its own SeitePruefen.
std::shared_ptr<Quelle> QuelleOeffnen(std::string_view pdf, int seite) {
  auto q = std::make_shared<Quelle>();
  try {
    q->bytes.assign(pdf);
    oeffnenPdfgen(q->pdf, q->bytes, "quelle");
    q->seiten = QPDFPageDocumentHelper(q->pdf).getAllPages();
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("PDF konnte nicht gelesen werden: ") + e.what(), std::current_exception());
  }
  SeitePruefen(*q, seite);
  return q;
}

// Parses and writes without changing anything in between. Exceptions of qpdf pass through
// unwrapped, unlike in Abschliessen.
std::string Neuschreiben(const std::string& pdf) {
  QPDF q;
  oeffnenPdfgen(q, pdf, "dokument");
  return schreibenPdfgen(q);
}

namespace {

// Changes the open document in place, for both the memory and the file variant. Empty parts of the
// Abschluss leave what the document already has.
void abschlussEinsetzen(QPDF& q, const Abschluss& a) {
    if (!a.Info.empty()) {
      QPDFObjectHandle trailer = q.getTrailer();
      QPDFObjectHandle info = trailer.getKey("/Info");
      // Also true when the key is absent, as qpdf then returns a null object. An existing
      // dictionary is kept and only the given keys are replaced.
      if (!info.isDictionary()) {
        info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
      }
      for (const auto& [k, v] : a.Info) info.replaceKey(k, QPDFObjectHandle::newUnicodeString(v));
    }
    if (!a.Sprache.empty()) q.getRoot().replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(a.Sprache));
    if (!a.Verweise.empty()) {
      std::vector<QPDFPageObjectHelper> seiten = QPDFPageDocumentHelper(q).getAllPages();
      for (const auto& v : a.Verweise) {
        // Page numbers count from 0 here. A link whose source or target page does not exist is
        // dropped without an error.
        if (v.Seite < 0 || std::size_t(v.Seite) >= seiten.size() || v.ZielSeite < 0 ||
            std::size_t(v.ZielSeite) >= seiten.size())
          continue;
        QPDFObjectHandle seite = seiten[std::size_t(v.Seite)].getObjectHandle();
        // Existing annotations, such as web links, stay; the jump is appended behind them.
        QPDFObjectHandle annots = seite.getKey("/Annots");
        if (!annots.isArray()) {
          annots = QPDFObjectHandle::newArray();
          seite.replaceKey("/Annots", annots);
        }
        // A destination of the form [page /XYZ left top zoom]. The nulls keep the viewer's
        // horizontal position and zoom, so only the height is set. ZielOben is in points from the
        // bottom: 100 mm below the top of an A4 page is (297 - 100) × 72 / 25.4 = 558.43.
        QPDFObjectHandle ziel = QPDFObjectHandle::newArray();
        ziel.appendItem(seiten[std::size_t(v.ZielSeite)].getObjectHandle());
        ziel.appendItem(QPDFObjectHandle::newName("/XYZ"));
        ziel.appendItem(QPDFObjectHandle::newNull());
        ziel.appendItem(QPDFObjectHandle::newReal(v.ZielOben, 2));
        ziel.appendItem(QPDFObjectHandle::newNull());
        QPDFObjectHandle aktion = QPDFObjectHandle::newDictionary();
        aktion.replaceKey("/S", QPDFObjectHandle::newName("/GoTo"));
        aktion.replaceKey("/D", ziel);
        QPDFObjectHandle an = QPDFObjectHandle::newDictionary();
        an.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        an.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
        an.replaceKey("/Rect", QPDFObjectHandle::newFromRectangle(QPDFObjectHandle::Rectangle(v.X1, v.Y1, v.X2, v.Y2)));
        // Three zeros give a border of width 0; viewers may otherwise draw a frame around the
        // link.
        QPDFObjectHandle rand = QPDFObjectHandle::newArray();
        for (int i = 0; i < 3; ++i) rand.appendItem(QPDFObjectHandle::newInteger(0));
        an.replaceKey("/Border", rand);
        an.replaceKey("/A", aktion);
        annots.appendItem(q.makeIndirectObject(an));
      }
    }
}

}  // namespace

std::string Abschliessen(const std::string& pdf, const Abschluss& a) {
  try {
    QPDF q;
    oeffnenPdfgen(q, pdf, "dokument");
    abschlussEinsetzen(q, a);
    return schreibenPdfgen(q);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("PDF konnte nicht abgeschlossen werden: ") + e.what());
  }
}

// The same completion from file to file, without holding the document in one string. qpdf fetches
// objects from ein while it writes, so the two paths must differ and ein must stay until the call
// returns.
void AbschliessenDatei(const std::string& ein, const std::string& aus, const Abschluss& a) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(ein.c_str());
    abschlussEinsetzen(q, a);
    QPDFWriter w(q, aus.c_str());
    w.setDecodeLevel(qpdf_dl_none);
    w.write();
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("PDF konnte nicht abgeschlossen werden: ") + e.what());
  }
}

// Places pages of other PDFs beneath the pages of a finished document. Each source page becomes a
// form object, is registered in the target page's resources and drawn by a small stream put before
// the page's own content. The list holds the sources by shared pointer, which keeps them alive
// until the result is written.
std::string SeitenEinsetzen(const std::string& pdf, const std::vector<Einbettung>& liste) {
  try {
    QPDF out;
    oeffnenPdfgen(out, pdf, "dokument");
    std::vector<QPDFPageObjectHelper> seiten = QPDFPageDocumentHelper(out).getAllPages();
    // Keyed by source and page, so a letterhead used on 30 pages is copied once and referred to 30
    // times.
    std::map<std::pair<Quelle*, int>, QPDFObjectHandle> kopien;
    // Collects the drawing commands for each target page, so that several embedded pages keep
    // their order in the list.
    std::map<int, std::string> inhalt;
    int n = 0;
    constexpr double k = 72.0 / 25.4;
    for (const Einbettung& e : liste) {
      if (e.ZielSeite < 0 || std::size_t(e.ZielSeite) >= seiten.size()) continue;
      auto key = std::make_pair(e.Pdf.get(), e.Seite);
      auto it = kopien.find(key);
      if (it == kopien.end()) {
        // Seite counts from 1 and is not tested here; it must have passed SeitePruefen on this
        // source.
        QPDFObjectHandle fo = e.Pdf->seiten[std::size_t(e.Seite - 1)].getFormXObjectForPage();
        it = kopien.emplace(key, out.copyForeignObject(fo)).first;
      }
      QPDFObjectHandle fo = it->second;
      QPDFPageObjectHelper& seite = seiten[std::size_t(e.ZielSeite)];
      QPDFObjectHandle seitenObj = seite.getObjectHandle();
      QPDFObjectHandle res = seitenObj.getKey("/Resources");
      if (!res.isDictionary()) {
        res = QPDFObjectHandle::newDictionary();
        seitenObj.replaceKey("/Resources", res);
      }
      QPDFObjectHandle xo = res.getKey("/XObject");
      if (!xo.isDictionary()) {
        xo = QPDFObjectHandle::newDictionary();
        res.replaceKey("/XObject", xo);
      }
      // The number runs through the whole document, so names do not collide even where pages share
      // one resource dictionary.
      std::string name = "/KhSeite" + std::to_string(n++);
      xo.replaceKey(name, fo);
      double h = e.H;
      // Without a height the proportions of the source decide: 210 mm wide with a box of 595 × 842
      // points gives 210 × 842 / 595 = 297.2 mm. A box without width falls back to a square.
      if (h <= 0) {
        QPDFObjectHandle::Rectangle bb = fo.getKey("/BBox").getArrayAsRectangle();
        double bw = bb.urx - bb.llx, bh = bb.ury - bb.lly;
        h = bw > 0 ? e.B * bh / bw : e.B;
      }
      // Converts millimetres from the top left into points from the bottom left. With SeitenHoehe
      // 297, X and Y 0, B 210 and H 297 this is (0, 0, 595.28, 841.89).
      QPDFObjectHandle::Rectangle r(e.X * k, (e.SeitenHoehe - e.Y - h) * k, (e.X + e.B) * k, (e.SeitenHoehe - e.Y) * k);
      // The flags undo the target page's own rotation and scaling and let the form shrink or grow
      // to fit the rectangle.
      inhalt[e.ZielSeite] += seite.placeFormXObject(fo, name, r, true, true, true);
    }
    // The final true puts the stream before the existing content, so the embedded page lies
    // underneath.
    for (auto& [i, text] : inhalt) seiten[std::size_t(i)].addPageContents(out.newStream(text), true);
    return schreibenPdfgen(out);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("Seiten konnten nicht eingesetzt werden: ") + e.what(), std::current_exception());
  }
}

}  // namespace kh::pdfgen::intern

namespace kh::pdfgen {

int Seitenzahl(std::string_view pdf) {
  try {
    QPDF q;
    std::string b(pdf);
    intern::oeffnenPdfgen(q, b, "pdf");
    return int(QPDFPageDocumentHelper(q).getAllPages().size());
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("PDF konnte nicht gelesen werden: ") + e.what(), std::current_exception());
  }
}

// Appends the pages of all parts in order. A part that cannot be read ends the whole merge with an
// Error, in contrast to SeitenSammeln.
std::string Zusammenfuegen(const std::vector<std::string>& pdfs, bool duplex) {
  try {
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper ziel(out);
    std::vector<std::unique_ptr<QPDF>> quellen;  // alive until written
    for (std::size_t i = 0; i < pdfs.size(); ++i) {
      auto q = std::make_unique<QPDF>();
      intern::oeffnenPdfgen(*q, pdfs[i], "teil");
      std::vector<QPDFPageObjectHelper> seiten = QPDFPageDocumentHelper(*q).getAllPages();
      for (auto& s : seiten) ziel.addPage(s, false);
      // A part without pages has an even count, so back() is not reached on an empty list. The
      // last part gets no blank page because nothing follows it.
      if (duplex && seiten.size() % 2 == 1 && i + 1 < pdfs.size()) {
        // A blank page of the same size, so that the next document starts
        // on a front side.
        QPDFObjectHandle::Rectangle box = seiten.back().getMediaBox(false).getArrayAsRectangle();
        QPDFObjectHandle leer = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
        leer.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        leer.replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle(box));
        leer.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        leer.replaceKey("/Contents", out.newStream(""));
        ziel.addPage(QPDFPageObjectHelper(leer), false);
      }
      quellen.push_back(std::move(q));
    }
    return intern::schreibenPdfgen(out);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("PDFs konnten nicht zusammengefügt werden: ") + e.what(), std::current_exception());
  }
}

// Collects up to hoechstens pages from each file and goes on when one fails. Fehler and Seiten get
// one entry per input in the same order, an empty message meaning success. Only a failure outside
// the loop's try, such as in the final writing, reaches the caller as an exception.
SeitenSammlung SeitenSammeln(const std::vector<std::string>& pdfs, int hoechstens) {
  SeitenSammlung out;
  QPDF ziel;
  ziel.emptyPDF();
  QPDFPageDocumentHelper zielSeiten(ziel);
  std::vector<std::unique_ptr<QPDF>> quellen;  // alive until written
  for (const auto& pdf : pdfs) {
    // Declared outside the try so that the number of pages already added is still known after a
    // failure.
    int genommen = 0;
    try {
      // Stored before it is opened: pages added before a failure still refer to this source when
      // the result is written.
      quellen.push_back(std::make_unique<QPDF>());
      QPDF& q = *quellen.back();
      intern::oeffnenPdfgen(q, pdf, "etikett");
      for (auto& seite : QPDFPageDocumentHelper(q).getAllPages()) {
        if (genommen >= hoechstens) break;
        // a page without media box (it may be inherited) gets A4
        if (seite.getMediaBox(false).isNull())
          seite.getObjectHandle().replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle({0, 0, 595.2756, 841.8898}));
        zielSeiten.addPage(seite, false);
        ++genommen;
      }
      out.Fehler.emplace_back();
    } catch (const std::exception& e) {
      // the caller names the file; pages added before the failure stay
      out.Fehler.emplace_back(e.what());
    }
    out.Seiten.push_back(genommen);
  }
  out.Pdf = intern::schreibenPdfgen(ziel);
  return out;
}

}  // namespace kh::pdfgen
