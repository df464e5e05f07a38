/*
 * Stores, replaces and removes the logo and letterhead files of a business. An upload passes the
 * extension check, the size-limited read and the content check before it is written under a new
 * name and its path recorded. If recording fails, the new file is removed again; if it succeeds,
 * the old one goes. Deletions read the path first, clear the record and then remove the file.
 */
#include "web/betriebe/dateiablage.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/pdf_brief.h"
#include "common/error.h"
#include "common/strings.h"
#include "pdfgen/pdfgen.h"
#include "uploadpath/uploadpath.h"
#include "web/server.h"
#include "common/uhr.h"

namespace kh::web {

// "C:\Bilder\Logo.PNG" gives "png", while "v1.2/logo" gives "" because the dot lies in the folder
// part. A trailing dot also gives "".
std::string uploadEndung(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return toLower(std::string(last.substr(dot + 1)));
}

std::string readMultipartFile(const httpd::FileHeader& f, int64_t limit) {
  // The announced size is checked first, so a file too large is refused before it is read. The
  // message divides by 1048576: the logo limit of 10485760 bytes reads as 10 MB.
  if (f.size > limit) throw Error("Datei ist größer als " + std::to_string(limit / 1048576) + " MB");
  std::string bytes;
  try {
    bytes = f.read();
  } catch (const std::exception& e) {
    throw Error(std::string("Datei konnte nicht gelesen werden: ") + e.what(), std::current_exception());
  }
  // The length actually read is checked again, because it need not match the announced size.
  if (int64_t(bytes.size()) > limit) throw Error("Datei ist größer als " + std::to_string(limit / 1048576) + " MB");
  return bytes;
}

std::string logoArtPruefen(std::string_view bytes) {
  // PDFs are sorted out first, since the check below is for images.
  if (betriebe::IstPDFDatei(bytes)) return "pdf";
  return pdfgen::UploadBildPruefen(bytes);
}

void uploadSchreiben(Server& s, const std::string& stored, std::string_view bytes) {
  namespace fs = std::filesystem;
  fs::path ziel = uploadpath::Resolve(s.UploadsDir, stored);
  std::error_code ec;
  fs::create_directories(ziel.parent_path(), ec);
  if (ec) throw Error("Verzeichnis konnte nicht angelegt werden.");
  {
    std::ofstream out(ziel, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Datei konnte nicht gespeichert werden.");
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    // Closing flushes the buffer, so a full disk may show only here. The partial file is then
    // removed before the error goes out.
    if (!out) {
      fs::remove(ziel, ec);
      throw Error("Datei konnte nicht geschrieben werden.");
    }
  }
  // A failure to set the mode lands in ec and is ignored; the file itself is already complete.
  fs::permissions(ziel,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);
}

void uploadEntfernen(Server& s, const std::string& stored) {
  if (stored.empty()) return;
  std::error_code ec;
  auto p = uploadpath::Resolve(s.UploadsDir, stored);
  // filesystem::remove would also delete an empty folder, so only regular files get that far.
  if (std::filesystem::is_regular_file(p, ec)) std::filesystem::remove(p, ec);
}

namespace {

int64_t jetztSekunden() {
  return std::chrono::duration_cast<std::chrono::seconds>(uhr::jetzt().time_since_epoch()).count();
}
int64_t jetztNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(uhr::jetzt().time_since_epoch())
      .count();
}

}  // namespace

void storeBetriebLogoUpload(Server& s, int64_t betriebID, const httpd::FileHeader& f, double widthMM,
                            double heightMM) {
  static const char* kFalsch = "Für das Logo sind nur PDF, PNG, JPG, GIF oder WEBP erlaubt – Logo wurde nicht geändert.";
  std::string ext = uploadEndung(f.filename);
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "gif" && ext != "webp" && ext != "pdf")
    throw Error(kFalsch);
  std::string bytes = readMultipartFile(f, kLogoGrenze);
  // Unknown content gets the same message as a wrong extension; the stricter check after it gives
  // its own reason for a recognised but unusable image.
  if (!betriebe::IstPDFDatei(bytes) && pdfgen::UploadBildart(bytes).empty()) throw Error(kFalsch);
  std::string art = logoArtPruefen(bytes);
  auto b = s.Betriebe->Get(betriebID);
  std::string alt = b.LogoPath.value_or("");
  // The extension comes from the content, not from the uploaded name: a PNG named logo.jpg is
  // stored as .png.
  std::string neu = uploadpath::Static("betriebe/logos", "betrieb" + std::to_string(betriebID) + "_logo_" +
                                                               std::to_string(jetztSekunden()) + "." + art);
  uploadSchreiben(s, neu, bytes);
  try {
    // A width of 0 or less is recorded as 28, the height is passed on unchanged.
    s.Betriebe->UpdateLogo(betriebID, neu, widthMM > 0 ? widthMM : 28, heightMM);
  } catch (...) {
    // The name has a resolution of one second, so a second upload of the same type within it gets
    // the old path. Removing it would then delete the file the record still names.
    if (neu != alt) uploadEntfernen(s, neu);
    throw;
  }
  if (!alt.empty() && alt != neu) uploadEntfernen(s, alt);
}

void deleteBetriebLogoFile(Server& s, int64_t betriebID) {
  // The path has to be fetched before the record is cleared, as it is needed for the removal.
  auto b = s.Betriebe->Get(betriebID);
  s.Betriebe->LogoEntfernen(betriebID);
  uploadEntfernen(s, b.LogoPath.value_or(""));
}

std::string briefpapierDateiSpeichern(Server& s, int64_t betriebID, const httpd::FileHeader& f,
                                      const std::string& kind) {
  if (uploadEndung(f.filename) != "pdf")
    throw Error("Für das Briefpapier sind nur PDF-Dateien erlaubt – Briefpapier wurde nicht geändert.");
  std::string bytes = readMultipartFile(f, kBriefpapierGrenze);
  if (!betriebe::IstPDFDatei(bytes)) throw Error("Die Datei ist kein PDF – Briefpapier wurde nicht geändert.");
  // The kind is part of the name, which keeps first-page and follow-page files of a business apart
  // in the shared folder.
  std::string neu = uploadpath::Static("betriebe/letterheads", "betrieb" + std::to_string(betriebID) + "_" + kind +
                                                                   "_" + std::to_string(jetztNanos()) + ".pdf");
  uploadSchreiben(s, neu, bytes);
  return neu;
}

void storeBetriebLetterheadPdfUpload(Server& s, int64_t betriebID, const httpd::FileHeader& f, bool backgroundOnly) {
  std::string alt;
  alt = s.Betriebe->Get(betriebID).PdfLetterheadPdfPath.value_or("");
  // A refused file throws here, before the record or the old file is touched.
  std::string neu = briefpapierDateiSpeichern(s, betriebID, f, "letterhead");
  try {
    s.Betriebe->UpdateLetterheadPdf(betriebID, neu, backgroundOnly ? "background_only" : "letterhead");
  } catch (...) {
    uploadEntfernen(s, neu);
    throw;
  }
  if (!alt.empty() && alt != neu) uploadEntfernen(s, alt);
}

// Same sequence as the letterhead above, with the path kept in its own field and no mode to
// record.
void storeFolgeseitenBriefpapier(Server& s, int64_t betriebID, const httpd::FileHeader& f) {
  std::string alt;
  alt = s.Betriebe->Get(betriebID).PdfLetterheadFollowupPdfPath.value_or("");
  std::string neu = briefpapierDateiSpeichern(s, betriebID, f, "letterhead_followup");
  try {
    s.Betriebe->UpdateFolgeseitenBriefpapier(betriebID, neu);
  } catch (...) {
    uploadEntfernen(s, neu);
    throw;
  }
  if (!alt.empty() && alt != neu) uploadEntfernen(s, alt);
}

void deleteFolgeseitenBriefpapier(Server& s, int64_t betriebID) {
  std::string alt;
  alt = s.Betriebe->Get(betriebID).PdfLetterheadFollowupPdfPath.value_or("");
  // An empty path clears the field; only then is the file removed, so a failed update leaves both
  // in place.
  s.Betriebe->UpdateFolgeseitenBriefpapier(betriebID, "");
  uploadEntfernen(s, alt);
}

}  // namespace kh::web
