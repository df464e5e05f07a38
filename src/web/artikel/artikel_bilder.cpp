/*
 * Answers three requests about article pictures: storing an upload, removing a picture and sending
 * its file. Each handler first takes the id from the path and answers not found without one. The
 * two that change data then stop if the form check fails, before the repository is touched. They
 * tell their outcome by a flash message and a 303 redirect, while raw errors leave the handler as
 * exceptions.
 */
#include "web/artikel/artikel_bilder.h"

#include <fstream>
#include <sstream>
#include <string>

#include "betriebe/artikel/artikelbilder.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {
namespace {

// An id of 5 gives /betriebe/products/5/edit; 0 or less gives the product list, which a failed
// delete relies on.
std::string bilderArtikelSeite(int64_t productID) {
  return productID > 0 ? "/betriebe/products/" + std::to_string(productID) + "/edit" : "/betriebe/products";
}

// Pictures up to 20 MiB stay in memory while the form is read.
constexpr int64_t kBildFormularSpeicher = 20 << 20;

}  // namespace

void handleProductImageUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r, kBildFormularSpeicher)) return;
  const std::string ziel = bilderArtikelSeite(*id);
  const httpd::FileHeader* f = r.formFile("image");
  if (!f) {
    flash::Set(w, r, "error", "Keine Datei hochgeladen.");
    return httpd::redirect(w, r, ziel, 303);
  }
  // Checked before the repository is called, so an over-long alt text stores neither file nor row.
  if (auto m = laengenMeldung(zuLangeFelder(r.form, "product_images"), {{"alt_text", "Alt-Text"}}); !m.empty()) {
    flash::Set(w, r, "error", "Upload fehlgeschlagen: " + m);
    return httpd::redirect(w, r, ziel, 303);
  }
  try {
    betriebe::ImageRepository repo(s.DB, s.UploadsDir);
    int64_t bild = 0;
    int64_t variante = formGanzzahl(r.formValue("variant_id"));
    bild = repo.Store(*f->open(), *id, variante, r.formValue("alt_text"));
    protokollieren(s, r, "upload", "product_image", std::to_string(bild));
    flash::Set(w, r, "success", "Bild hochgeladen.");
  } catch (const std::exception& e) {
    // A raw error is passed on instead of having its text shown to the user.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", std::string("Upload fehlgeschlagen: ") + anzeigeText(e));
  }
  httpd::redirect(w, r, ziel, 303);
}

void handleProductImageDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // Stays 0 if Delete throws, and the redirect then leads to the product list.
  int64_t artikel = 0;
  try {
    artikel = betriebe::ImageRepository(s.DB, s.UploadsDir).Delete(*id);
    protokollieren(s, r, "delete", "product_image", std::to_string(*id));
    flash::Set(w, r, "success", "Bild entfernt.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", std::string("Löschen fehlgeschlagen: ") + anzeigeText(e));
  }
  httpd::redirect(w, r, bilderArtikelSeite(artikel), 303);
}

void handleProductImageFile(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  std::string pfad;
  auto pfade = betriebe::ImageRepository(s.DB, s.UploadsDir).PfadeZu(*id);
  if (!pfade) return nichtGefunden(w);
  pfad = pfade->Datei;
  std::string thumb = pfade->Vorschau;
  // Only the exact value 1 selects the preview; without a stored preview the large file is sent.
  if (ersterWert(r, "thumb") == "1" && !thumb.empty()) pfad = thumb;
  std::string name = pfad;
  if (auto p = name.find_last_of('/'); p != std::string::npos) name = name.substr(p + 1);
  httpd::gespeicherteDateiAusliefern(w, r, uploadpath::Resolve(s.UploadsDir, pfad), name, true);
}

}  // namespace kh::web
