// The print settings of one business outside the main form: logo,
// letterhead PDF, PDF output switches, layout texts and DATEV numbers.
// Every answer but the preview is a redirect to the edit page; a problem
// travels as a percent-encoded query parameter.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "auth/session.h"
#include "betriebe/stamm/pdf_brief.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "pdfgen/pdfgen.h"
#include "uploadpath/uploadpath.h"
#include "flash/flash.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/betriebe.h"
#include "web/betriebe/dateiablage.h"
#include "web/server.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {
namespace {

std::string bearbeitenZiel(int64_t id) { return "/betriebe/" + std::to_string(id) + "/edit"; }

// Ends most handlers here, on success without param and text, on a problem with both. Status 303
// makes the browser fetch the edit page with GET, so a reload does not send the form again.
void zurueck(httpd::Response& w, httpd::Request& r, int64_t id, const std::string& param = "",
             const std::string& text = "") {
  // The problem goes as a one-shot flash of the form's own kind.
  if (!param.empty() && !text.empty()) flash::Set(w, r, param, text);
  httpd::redirect(w, r, bearbeitenZiel(id), 303);
}

// Local time as 14 digits.
std::string zeitstempel14() {
  return uhr::zeitText(uhr::jetzt(), "%Y%m%d%H%M%S");
}

// Path id, access and (where asked) the business; answers and gives false.
bool druckZugang(Server& s, httpd::Request& r, httpd::Response& w, int64_t* id) {
  // On false the answer has already been written, 404 for an unreadable id or 403 without access,
  // so callers must return at once. The id is set only on success.
  auto p = r.pathInt("id");
  if (!p) {
    nichtGefunden(w);
    return false;
  }
  if (!requireBetriebAccess(s, r, *p)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return false;
  }
  *id = *p;
  return true;
}

}  // namespace

// An empty field reads as 0 and so becomes 28. Text that is no number or a negative value throws,
// so callers need this inside their error handling.
double logoWidthFromForm(httpd::Request& r) {
  const double v = betriebMillimeter(ersterWert(r.form, "logo_width_mm"), "pdf_logo_width_mm");
  return v > 0 ? v : 28;
}

// Unlike the width, a height of 0 is kept as 0.
double logoHeightFromForm(httpd::Request& r) {
  const double v = betriebMillimeter(ersterWert(r.form, "logo_height_mm"), "pdf_logo_height_mm");
  return v >= 0 ? v : 0;
}

// Stored logos are named after their checked content, so the extension is enough to tell the type.
// Anything not listed, PDF included, goes out as application/octet-stream.
std::string logoContentType(std::string_view path) {
  std::string ext = uploadEndung(path);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

// Checks run from access to business to form to file, and nothing is written until all have
// passed. After that the order is write, record, remove the old file, so the record keeps naming a
// file that exists.
void handleBetriebLogoUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = 0;
  if (!druckZugang(s, r, w, &id)) return;
  betriebe::Betrieb b;
  try {
    b = s.Betriebe->Get(id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  // On false the answer is already written. The logo limit is passed along because this form
  // carries a file.
  if (!formularPruefen(s, w, r, kLogoGrenze)) return;
  const auto* f = r.formFile("logo_file");
  // A form sent without a chosen file may still carry the field with an empty name, so both cases
  // are tested.
  if (!f || f->filename.empty()) return zurueck(w, r, id, "logo_error", "Bitte eine Datei auswählen.");
  std::string ext = uploadEndung(f->filename);
  // A cheap check by name before the bytes are read; the content is checked separately below and
  // decides the stored extension.
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "gif" && ext != "webp" && ext != "pdf")
    return zurueck(w, r, id, "logo_error", "Nur PDF, PNG, JPEG, GIF oder WEBP erlaubt.");
  std::string bytes, art;
  try {
    bytes = readMultipartFile(*f, kLogoGrenze);
    if (!betriebe::IstPDFDatei(bytes) && pdfgen::UploadBildart(bytes).empty())
      return zurueck(w, r, id, "logo_error", "Nur PDF, PNG, JPEG, GIF oder WEBP erlaubt.");
    art = logoArtPruefen(bytes);
  } catch (const std::exception& e) {
    // This pattern recurs in the handlers: raw errors are passed on to the caller, the others are
    // shown to the user as text on the edit page.
    if (errorIsRaw(std::current_exception())) throw;
    return zurueck(w, r, id, "logo_error", anzeigeText(e));
  }
  // For business 7 and a PNG the name is "bt7_", 14 digits and ".png". It repeats only for the
  // same type within one second.
  std::string neu = uploadpath::Static("betriebe/logos", "bt" + std::to_string(id) + "_" + zeitstempel14() + "." + art);
  try {
    uploadSchreiben(s, neu, bytes);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueck(w, r, id, "logo_error", anzeigeText(e));
  }
  // The old path comes from the business loaded before the update, since the record will name the
  // new file afterwards.
  const std::string alt = b.LogoPath.value_or("");
  try {
    // The sizes are read inside the try, so a faulty millimetre field is reported like a failed
    // update and the file just written is taken away again.
    s.Betriebe->UpdateLogo(id, neu, logoWidthFromForm(r), logoHeightFromForm(r));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // With equal paths the record still points to this file, so it has to stay.
    if (neu != alt) uploadEntfernen(s, neu);
    return zurueck(w, r, id, "logo_error", anzeigeText(e));
  }
  // Only now does the record name the new file, so the previous one can go.
  if (!alt.empty() && alt != neu) uploadEntfernen(s, alt);
  protokollieren(s, r, "upload_logo", "betrieb", std::to_string(id));
  zurueck(w, r, id);
}

// Sends the stored logo itself instead of redirecting. A bad id, an unknown business, an empty
// path and a file that is gone all give the same 404.
void handleBetriebLogoPreview(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  betriebe::Betrieb b;
  try {
    b = s.Betriebe->Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  const std::string pfad = b.LogoPath.value_or("");
  if (pfad.empty()) return nichtGefunden(w);
  auto datei = uploadpath::Resolve(s.UploadsDir, pfad);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(datei, ec)) return nichtGefunden(w);
  std::ifstream in(datei, std::ios::binary);
  if (!in) return nichtGefunden(w);
  // The whole file is read into memory first, so that the length is known for the header.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  w.header().set("Content-Type", logoContentType(pfad));
  w.header().set("Content-Length", std::to_string(bytes.size()));
  // Stops the browser from guessing another type than the one sent.
  w.header().set("X-Content-Type-Options", "nosniff");
  // The headers have to be complete before this call, and the body follows it.
  w.writeHeader(200);
  w.write(bytes);
}

void handleBetriebLogoDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = 0;
  if (!druckZugang(s, r, w, &id)) return;
  betriebe::Betrieb b;
  try {
    // Loaded before the update because the old path is needed to remove the file afterwards.
    b = s.Betriebe->Get(id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  if (!formularPruefen(s, w, r)) return;
  try {
    // An empty path clears the logo, and 28 and 0 are the sizes an upload with empty fields would
    // record.
    s.Betriebe->UpdateLogo(id, "", 28, 0);
    uploadEntfernen(s, b.LogoPath.value_or(""));
  } catch (const std::exception&) {
    // Failures here get the general error answer rather than a message on the edit page.
    return fehlerAntwort(s, w, r, "Logo entfernen");
  }
  protokollieren(s, r, "delete_logo", "betrieb", std::to_string(id));
  zurueck(w, r, id);
}

void handleBetriebPdfOutputSave(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = 0;
  if (!druckZugang(s, r, w, &id)) return;
  if (!formularPruefen(s, w, r)) return;
  try {
    // Browsers leave an unticked checkbox out of the form, so an empty value means off. Any text
    // counts as on, even "0".
    s.Betriebe->UpdatePdfOutputOptions(id, !ersterWert(r.form, "pdf_duplex_print").empty(),
                                       !ersterWert(r.form, "pdf_header_first_page_only").empty());
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueck(w, r, id, "pdf_output_error", anzeigeText(e));
  }
  protokollieren(s, r, "update_pdf_output", "betrieb", std::to_string(id));
  zurueck(w, r, id);
}

// Reads the fields without storing anything. A bad font size throws, so a caller gets either the
// complete set of texts or none.
betriebe::PdfLayoutTextInput pdfLayoutTexteAusFormular(const httpd::Values& v) {
  auto f = [&](const char* n) { return ersterWert(v, n); };
  betriebe::PdfLayoutTextInput t;
  t.HeaderText = f("pdf_header_text");
  t.HeaderLeft = f("pdf_header_left");
  t.HeaderRight = f("pdf_header_right");
  t.FooterLeft = f("pdf_footer_left");
  t.FooterCenter = f("pdf_footer_center");
  t.FooterRight = f("pdf_footer_right");
  // Font sizes in points; 0 or an empty field is the standard size. What is
  // no whole number of that range is refused rather than read as 0.
  auto groesse = [&](const char* n, const char* feld) { return fmtde::formGanzzahlImBereich(f(n), feld, 0, 72); };
  t.HeaderTextSize = groesse("pdf_header_text_size", "Schriftgröße Kopfzeile");
  t.HeaderLeftSize = groesse("pdf_header_left_size", "Schriftgröße Kopfzeile links");
  t.HeaderRightSize = groesse("pdf_header_right_size", "Schriftgröße Kopfzeile rechts");
  t.FooterSize = groesse("pdf_footer_size", "Schriftgröße Fußzeile");
  t.SenderBlock = f("pdf_sender_block");
  // Only an explicit "0" switches the address off; a form without this field leaves it on.
  t.ShowRecipientAddress = f("pdf_show_recipient_address") != "0";
  t.InvoiceText = f("pdf_invoice_text");
  t.OfferText = f("pdf_offer_text");
  t.DeliveryNoteText = f("pdf_delivery_note_text");
  t.ClosingOffer = f("pdf_closing_offer");
  t.ClosingDeliveryNote = f("pdf_closing_delivery_note");
  t.ClosingCreditNote = f("pdf_closing_credit_note");
  return t;
}

// The texts are read in full before the update, so one bad size leaves all stored texts unchanged.
void handleBetriebPdfLayoutTextsSave(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = 0;
  if (!druckZugang(s, r, w, &id)) return;
  if (!formularPruefen(s, w, r)) return;
  betriebe::PdfLayoutTextInput t;
  try {
    t = pdfLayoutTexteAusFormular(r.form);
  } catch (const Invalid& e) {
    return zurueck(w, r, id, "pdf_layout_error", e.what());
  }
  // Presence is tested, not content: a field sent empty clears the text, while a form without the
  // field keeps the stored one. Without this distinction, a form lacking the field would wipe the
  // text.
  if (r.postForm.count("pdf_self_billing_text")) {
    t.SelfBillingText = ersterWert(r.postForm, "pdf_self_billing_text");
  } else {
    t.SelfBillingText = s.Betriebe->Get(id).PdfSelfBillingText.value_or("");
  }
  try {
    s.Betriebe->UpdatePdfLayoutTexts(id, t);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueck(w, r, id, "pdf_layout_error", anzeigeText(e));
  }
  protokollieren(s, r, "update_pdf_layout", "betrieb", std::to_string(id));
  zurueck(w, r, id);
}

// The three numbers are read as arguments of one update, so an error while reading any of them
// comes before anything is stored and lands in the same handler.
void handleBetriebDatevSave(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = 0;
  if (!druckZugang(s, r, w, &id)) return;
  if (!formularPruefen(s, w, r)) return;
  try {
    s.Betriebe->UpdateDatevSettings(id, formGanzzahl(ersterWert(r.form, "datev_consultant_number")),
                                    formGanzzahl(ersterWert(r.form, "datev_client_number")),
                                    formGanzzahl(ersterWert(r.form, "datev_account_length")));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueck(w, r, id, "datev_error", anzeigeText(e));
  }
  protokollieren(s, r, "update_datev", "betrieb", std::to_string(id));
  zurueck(w, r, id);
}

// Serves two cases, a new file together with the layout mode, or the mode alone when no file was
// chosen.
void handleBetriebLetterheadPdfUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = 0;
  if (!druckZugang(s, r, w, &id)) return;
  try {
    // The form is parsed here with its own limit, so a body that is too large leads back to the
    // edit page with a message. The token can be checked only afterwards, because it is part of
    // that form.
    httpd::parseAnyFormMax(&r, kBriefpapierGrenze);
  } catch (const std::exception&) {
    return zurueck(w, r, id, "letterhead_pdf_error", "Datei zu gross oder ungueltig.");
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  const std::string modus = ersterWert(r.form, "pdf_layout_mode");
  betriebe::Betrieb b;
  try {
    b = s.Betriebe->Get(id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  // Needed twice: to keep the path when only the mode changes, and to remove the replaced file
  // after an upload.
  const std::string alt = b.PdfLetterheadPdfPath.value_or("");
  const auto* f = r.formFile("pdf_letterhead_pdf");
  if (!f || f->filename.empty()) {
    try {
      // Passing the old path back leaves the letterhead in place while the mode is updated.
      s.Betriebe->UpdateLetterheadPdf(id, alt, modus);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      return zurueck(w, r, id, "letterhead_pdf_error", anzeigeText(e));
    }
    return zurueck(w, r, id);
  }
  if (uploadEndung(f->filename) != "pdf") return zurueck(w, r, id, "letterhead_pdf_error", "Nur PDF-Dateien erlaubt.");
  std::string bytes;
  try {
    bytes = readMultipartFile(*f, kBriefpapierGrenze);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueck(w, r, id, "letterhead_pdf_error", anzeigeText(e));
  }
  // The extension alone proves nothing, so the content must look like a PDF before anything is
  // written.
  if (!betriebe::IstPDFDatei(bytes)) return zurueck(w, r, id, "letterhead_pdf_error", "Die Datei ist kein PDF.");
  std::string neu = uploadpath::Static("betriebe/letterhead",
                                       "bt" + std::to_string(id) + "_letterhead_" + zeitstempel14() + ".pdf");
  try {
    uploadSchreiben(s, neu, bytes);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueck(w, r, id, "letterhead_pdf_error", anzeigeText(e));
  }
  try {
    // Path and mode are recorded in one call, so the new file never stands with the old mode.
    s.Betriebe->UpdateLetterheadPdf(id, neu, modus);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // The update failed, so the record still names the old file and the new one is removed, unless
    // both have the same path.
    if (neu != alt) uploadEntfernen(s, neu);
    return zurueck(w, r, id, "letterhead_pdf_error", anzeigeText(e));
  }
  // The guard keeps the file when an upload within the same second reused the name.
  if (!alt.empty() && alt != neu) uploadEntfernen(s, alt);
  protokollieren(s, r, "upload_letterhead_pdf", "betrieb", std::to_string(id));
  zurueck(w, r, id);
}

void handleBetriebLetterheadPdfDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t id = 0;
  if (!druckZugang(s, r, w, &id)) return;
  bool gelesen = true;
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    // an unreadable form is answered like a stale one just below
    gelesen = false;
  }
  // The order matters: after a failed parse the token is not looked at any more.
  if (!gelesen || !auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  std::string alt;
  // Remembered before the update below clears it.
  alt = s.Betriebe->Get(id).PdfLetterheadPdfPath.value_or("");
  try {
    // Clearing the path also sets the mode back to "letterhead", whatever was chosen before.
    s.Betriebe->UpdateLetterheadPdf(id, "", "letterhead");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueck(w, r, id, "letterhead_pdf_error", anzeigeText(e));
  }
  // Runs only after the path has been cleared, so a failed update keeps the file that the record
  // still names.
  uploadEntfernen(s, alt);
  protokollieren(s, r, "delete_letterhead_pdf", "betrieb", std::to_string(id));
  zurueck(w, r, id);
}

}  // namespace kh::web
