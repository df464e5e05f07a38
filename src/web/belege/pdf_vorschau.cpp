/*
 * Answers the preview request of the business form with a PDF built from unsaved input. The
 * handler checks access, parses the form, checks the CSRF token and only then loads the business
 * into a local object, over which it lays the form values. Accepted uploads go into a temporary
 * folder of the request, and the path fields of the local object point there. The folder must
 * therefore outlive the rendering, and its guard removes it when the handler returns. The finished
 * PDF passes through the signing step before its length is sent.
 */
#include "web/belege/pdf_vorschau.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "auth/session.h"
#include "betriebe/ausgabe/beleg_pdf.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/pdf_brief.h"
#include "bilder/bilder.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "web/anfrage.h"
#include "web/betriebe/betriebe.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {

namespace {

namespace fs = std::filesystem;

// 40 << 20 is 41,943,040 bytes, or 40 MiB, the limit handed to the form parser; an exception from
// the parser is answered with 413.
constexpr int64_t kVorschauFormSpeicher = 40 << 20;
constexpr const char* kVorschauFehler = "Die Vorschau konnte nicht erzeugt werden.";

// Removes the request's folder on every way out.
struct vorschauOrdner {
  fs::path pfad;
  ~vorschauOrdner() {
    // The path stays empty until the folder has been created, so a failure before that leaves
    // nothing to delete.
    if (pfad.empty()) return;
    // With the error code overload a failed removal is reported in ec and ignored, instead of
    // raising an exception inside a destructor.
    std::error_code ec;
    fs::remove_all(pfad, ec);
  }
};

// A German decimal of the form; text that is no number counts as 0.
double vorschauZahl(const std::string& text) {
  const auto v = fmtde::ParseFormDecimalOK(text);
  // Infinity and NaN count as 0 too. NaN in particular would fail both comparisons in
  // pdfVorschauMass and come out unclamped.
  return v && std::isfinite(*v) ? *v : 0;
}

std::string vorschauEndung(const std::string& name) {
  // Takes everything from the last dot on, dot included and in lower case: "Briefpapier.PDF" gives
  // ".pdf", a name without a dot gives an empty text.
  const auto punkt = name.rfind('.');
  return punkt == std::string::npos ? std::string() : toLower(name.substr(punkt));
}

// The extension a logo is stored with, decided by its content: one of the
// image kinds the renderer draws, or a PDF. Empty when the bytes are none
// of them, whatever the name says.
std::string vorschauLogoArt(const std::string& bytes) {
  switch (bilder::FormatErkennen(bytes)) {
    case bilder::Format::PNG: return ".png";
    case bilder::Format::JPEG: return ".jpg";
    case bilder::Format::GIF: return ".gif";
    case bilder::Format::WebP: return ".webp";
    default: break;
  }
  return betriebe::IstPDFDatei(bytes) ? ".pdf" : "";
}

// One row per upload: the file field, the field that asks for deletion, the base name on disk,
// whether images are allowed, and the path field of the business to set. The pointer to member
// lets one loop serve all rows.
struct vorschauDatei {
  const char* feld;
  const char* loeschen;
  const char* praefix;
  bool logo;
  std::optional<std::string> betriebe::Betrieb::*ziel;
};

}  // namespace

double pdfVorschauMass(const std::string& text, double min, double max) {
  const double v = vorschauZahl(text);
  // With limits 10 and 80, "120" gives 80, and "abc" counts as 0 and is raised to 10.
  return v < min ? min : (v > max ? max : v);
}

void handleBetriebPdfVorschau(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return;
  }
  // Runs before the body is parsed, so a request without access is refused before its uploads are
  // processed.
  if (!requireBetriebAccess(s, r, *id)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return;
  }
  try {
    httpd::parseAnyFormMax(&r, kVorschauFormSpeicher);
  } catch (const std::exception&) {
    httpd::httpError(w, "Die Dateien sind zu groß für die Vorschau.", 413);
    return;
  }
  // The token is a form field, so this check can only follow the parsing.
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    csrfUngueltig(s, w, r);
    return;
  }
  betriebe::Betrieb b;
  try {
    b = betriebe::Repository(s.DB).Get(*id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return;
  }
  auto f = [&](const char* n) { return ersterWert(r.postForm, n); };
  // A field counts as set when its first value is not empty; a checkbox that was not sent is
  // therefore off.
  auto gesetzt = [&](const char* n) { return !f(n).empty(); };

  betriebe::PdfLayoutTextInput t = pdfLayoutTexteAusFormular(r.postForm);
  // Presence is tested rather than content: a form without this field keeps the stored text, while
  // a field sent empty clears it for the preview.
  t.SelfBillingText = r.postForm.count("pdf_self_billing_text") ? f("pdf_self_billing_text")
                                                                  : b.PdfSelfBillingText.value_or("");
  b.AnwendenPdfLayoutTexte(t);
  b.AnwendenPdfBriefpapierOptionen(gesetzt("pdf_letterhead_hide_sender_line"), gesetzt("pdf_letterhead_hide_footer"),
                                   gesetzt("pdf_followup_hide_footer"), vorschauZahl(f("pdf_margin_bottom_extra_mm")),
                                   vorschauZahl(f("pdf_followup_top_reduce_mm")),
                                   vorschauZahl(f("pdf_followup_bottom_reduce_mm")));
  b.LetterheadAllPages = gesetzt("pdf_letterhead_all_pages");
  b.PdfHeaderFirstPageOnly = gesetzt("pdf_header_first_page_only");
  b.PdfLayoutMode = gesetzt("pdf_use_letterhead_only") ? "background_only" : "letterhead";
  // An empty size keeps the stored one; a typed size is clamped, so 120 becomes 80 instead of
  // being rejected.
  if (gesetzt("pdf_logo_width_mm")) b.LogoWidthMM = pdfVorschauMass(f("pdf_logo_width_mm"), 10, 80);
  if (gesetzt("pdf_logo_height_mm")) b.LogoHeightMM = pdfVorschauMass(f("pdf_logo_height_mm"), 0, 60);

  // Declared outside the block below, so the folder exists until the handler ends and is removed
  // on each later return, errors included.
  vorschauOrdner ordner;
  std::string ordnerName;
  {
    std::error_code ec;
    const fs::path tmp = fs::path(s.UploadsDir) / "tmp";
    fs::create_directories(tmp, ec);
    if (!ec) ::chmod(tmp.c_str(), 0755);
    // mkdtemp replaces the six X in place, so the pattern must be a writable string; afterwards it
    // holds the real folder path.
    std::string muster = (tmp / "pdfvorschau-XXXXXX").string();
    // ec is tested first, so mkdtemp is not tried when the parent folder could not be created.
    if (ec || ::mkdtemp(muster.data()) == nullptr) {
      log::line(log::kFehler, "PDF-Vorschau: " + (ec ? ec.message() : std::string("Ordner nicht anlegbar")));
      httpd::httpError(w, kVorschauFehler, 500);
      return;
    }
    ordner.pfad = muster;
    ordnerName = ordner.pfad.filename().string();
  }

  const vorschauDatei dateien[] = {
      {"pdf_letterhead_pdf", "pdf_letterhead_delete", "briefpapier", false, &betriebe::Betrieb::PdfLetterheadPdfPath},
      {"pdf_letterhead_followup_pdf", "pdf_letterhead_followup_delete", "folgeseiten", false,
       &betriebe::Betrieb::PdfLetterheadFollowupPdfPath},
      {"logo", "logo_delete", "logo", true, &betriebe::Betrieb::LogoPath},
  };
  std::vector<std::string> fehler;
  for (const auto& d : dateien) {
    // Deletion wins over a file chosen at the same time, which is then neither read nor checked.
    if (gesetzt(d.loeschen)) {
      b.*d.ziel = std::nullopt;
      continue;
    }
    const httpd::FileHeader* datei = r.formFile(d.feld);
    // Without an upload the stored path stays, so the preview shows the file already in use.
    if (!datei) continue;
    const std::string name = datei->filename;
    std::string bytes;
    try {
      bytes = datei->read();
    } catch (const std::exception&) {
      fehler.push_back("Die Datei „" + name + "“ konnte nicht gelesen werden.");
      continue;
    }
    const std::string endung = vorschauEndung(name);
    std::string art;
    // A logo needs a listed extension and matching content, and the content decides the stored
    // one: a JPEG named "logo.png" is written as "logo.jpg". A letterhead has to be a PDF by both
    // name and content.
    if (d.logo) {
      static const std::vector<std::string> erlaubt = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".pdf"};
      if (std::find(erlaubt.begin(), erlaubt.end(), endung) != erlaubt.end()) art = vorschauLogoArt(bytes);
    } else if (endung == ".pdf" && betriebe::IstPDFDatei(bytes)) {
      art = ".pdf";
    }
    if (art.empty()) {
      fehler.push_back("Die Datei „" + name + "“ hat ein ungeeignetes Format und fehlt in der Vorschau.");
      continue;
    }
    // Built from the fixed prefix and the detected kind, so the uploaded name appears only in
    // messages and never in a path.
    const std::string dateiName = std::string(d.praefix) + art;
    const fs::path ziel = ordner.pfad / dateiName;
    {
      std::ofstream out(ziel, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), std::streamsize(bytes.size()));
      // Closing before the test flushes the buffer, so a write that fails only then, for example
      // on a full disk, is noticed too.
      out.close();
      if (!out) {
        fehler.push_back("Die Datei „" + name + "“ konnte nicht abgelegt werden.");
        continue;
      }
    }
    std::error_code ec;
    fs::permissions(ziel, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    // The field gets a path starting with "uploads/", not the place on disk; the renderer receives
    // the uploads directory separately.
    b.*d.ziel = "uploads/tmp/" + ordnerName + "/" + dateiName;
  }
  // Messages are collected over all files, so one answer names every rejected one. A single
  // rejection stops the preview.
  if (!fehler.empty()) {
    httpd::httpError(w, join(fehler, " "), 422);
    return;
  }
  betriebe::ApplyGlobalPdfLayout(s.DB, &b);
  std::string pdf;
  try {
    pdf = betriebe::Mustervorschau(&b, s.UploadsDir);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "PDF-Vorschau Betrieb " + std::to_string(*id) + ": " + e.what());
    httpd::httpError(w, kVorschauFehler, 500);
    return;
  }
  // Last step that may change the bytes: Content-Length below is taken from the result.
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  auto& h = w.header();
  h.set("Content-Type", "application/pdf");
  h.set("Content-Disposition", httpd::dispositionKopf("inline", "PDF-Vorschau.pdf"));
  h.set("Cache-Control", "no-store");
  h.set("Content-Length", std::to_string(pdf.size()));
  w.writeHeader(200);
  w.write(pdf);
}

}  // namespace kh::web
