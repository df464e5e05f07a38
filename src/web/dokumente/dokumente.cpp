// The document archive's pages: paged list with filters, search, upload,
// the document page with preview and versions, edit with a new version,
// download of any version, delete and the categories.
#include "web/dokumente/dokumente.h"

#include <fstream>
#include <sstream>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "documents/documents.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The file may fill the limit; the form's other fields and the multipart
// framing come on top.
constexpr int64_t kKoerper = documents::kMaxUpload + (1 << 20);

documents::Repository archiv(Server& s) { return documents::Repository(s.DB, s.UploadsDir); }

int64_t ganzzahl(const std::string& s) { return formGanzzahl(s); }

tmpl::Value kategorien(Server& s) {
  try {
    return tmpl::toValue(archiv(s).Categories());
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Kategorien laden: ") + e.what());
    return tmpl::List{};
  }
}

bool mitGrenze(httpd::Request& r) {
  try {
    if (r.hasBody()) r.setBody(httpd::begrenzterLeser(r.takeBody(), kKoerper));
    httpd::parseAnyFormMax(&r, documents::kMaxUpload);
    return true;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Formular des Dokuments nicht lesbar: ") + e.what());
    return false;
  }
}

// The businesses whose documents the user sees besides those of every
// business.
documents::Repository::Betriebe sichtbareBetriebe(Server& s, const httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return std::nullopt;
  return f.IDs;
}

// The business choice of the forms: "alle Betriebe" only for users who see
// every business, or to keep it on a document that has it already.
void betriebAuswahl(Server& s, httpd::Request& r, tmpl::Map& d, std::optional<int64_t> gewaehlt, bool neu) {
  const bool alle = !allowedBetriebIDsForRequest(s, r).Restricted;
  tmpl::List l;
  try {
    for (const auto& b : betriebeListe(s, r, true)) l.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Archiv: Betriebe laden: ") + e.what());
  }
  if (neu && !alle) {
    try {
      gewaehlt = currentBetrieb(s, r).ID;
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("Archiv: aktueller Betrieb: ") + e.what());
    }
  }
  d["Betriebe"] = std::move(l);
  d["AlleBetriebe"] = alle || (!neu && !gewaehlt);
  d["BetriebID"] = gewaehlt.value_or(0);
}

void documentUploadError(Server& s, httpd::Response& w, httpd::Request& r, const std::string& fehler,
                         int64_t status = 200) {
  tmpl::Map d{{"Categories", kategorien(s)}, {"Error", fehler}};
  if (status != 200) d["HTTPStatus"] = status;
  betriebAuswahl(s, r, d, std::nullopt, true);
  render(s, w, r, "documents_upload", std::move(d));
}

// The business of a new or saved document from the form: 0 gives it to
// every business, which only users who see every business may choose; for
// the others 0 keeps the stored business (keep) or, for a new document,
// takes the current one. A foreign business never reaches here: the
// request's business ids are checked before any handler. nullopt with the
// answer written when none is left.
std::optional<int64_t> formularBetrieb(Server& s, httpd::Request& r, httpd::Response& w, bool neu) {
  // a new document of a business that is not there is stored for none (the
  // edit form refuses it naming the field)
  if (neu && !betriebDesFormularsVorhanden(s, w, r)) return std::nullopt;
  const int64_t gesendet = std::max<int64_t>(0, ganzzahl(ersterWert(r.form, "betrieb_id")));
  if (gesendet > 0 || !allowedBetriebIDsForRequest(s, r).Restricted) return gesendet;
  if (!neu) return -1;
  try {
    return currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  } catch (...) {
    fehlerAntwort(s, w, r, "Archiv: Betrieb bestimmen");
  }
  return std::nullopt;
}

// Stores the file part of the field; nullopt without one. Throws the
// storage error.
std::optional<documents::UploadedFile> dateiSpeichern(Server& s, httpd::Request& r, const std::string& feld) {
  const httpd::FileHeader* f = r.formFile(feld);
  if (!f || (f->filename.empty() && f->size == 0)) return std::nullopt;
  const std::unique_ptr<std::istream> in = f->open();
  return documents::SaveUploadedFile(s.UploadsDir, f->filename, f->size, *in);
}

}  // namespace

std::string tagsToRaw(const std::string& stored) {
  std::string t = trim(stored);
  if (!t.empty() && t.front() == '[') t.erase(0, 1);
  if (!t.empty() && t.back() == ']') t.pop_back();
  if (trim(t).empty()) return {};
  std::vector<std::string> teile;
  for (const auto& p : split(t, ',')) {
    std::string x = trim(p);
    if (!x.empty() && x.front() == '"') x.erase(0, 1);
    if (!x.empty() && x.back() == '"') x.pop_back();
    teile.push_back(x);
  }
  return join(teile, ", ");
}

void handleDocumentsList(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string search = ersterWert(r, "search"), kategorie = ersterWert(r, "category_id");
  const int64_t page = std::max<int64_t>(1, ganzzahl(ersterWert(r, "page")));
  documents::ListResult res;
  try {
    res = archiv(s).List(search, kategorie, page, sichtbareBetriebe(s, r));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Dokumente laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  const std::string basis =
      "/documents?search=" + httpd::queryEscape(search) + "&category_id=" + httpd::queryEscape(kategorie) + "&";
  auto pag = paginationVM(res.Page, res.TotalPages, res.Total, basis);
  render(s, w, r, "documents_list",
         tmpl::Map{{"Result", tmpl::toValue(std::move(res))},
                   {"Categories", kategorien(s)},
                   {"Search", search},
                   {"CategoryFilter", kategorie},
                   {"Pagination", pag}});
}

void handleDocumentSearch(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string q = trim(ersterWert(r, "q"));
  std::vector<documents::Document> treffer;
  try {
    treffer = archiv(s).Search(q, sichtbareBetriebe(s, r));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Dokumentsuche: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  render(s, w, r, "documents_search", tmpl::Map{{"Query", q}, {"Results", tmpl::toValue(treffer)}});
}

void handleDocumentUploadForm(Server& s, httpd::Request& r, httpd::Response& w) {
  tmpl::Map d{{"Categories", kategorien(s)}};
  betriebAuswahl(s, r, d, std::nullopt, true);
  render(s, w, r, "documents_upload", std::move(d));
}

void handleDocumentUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!mitGrenze(r)) return documentUploadError(s, w, r, "Datei zu groß oder ungültige Anfrage (max. 50 MB).", 400);
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  const auto betrieb = formularBetrieb(s, r, w, true);
  if (!betrieb) return;
  if (auto m = laengenFehler(r.form, "documents_upload"); !m.empty()) return documentUploadError(s, w, r, m);
  std::optional<documents::UploadedFile> f;
  try {
    f = dateiSpeichern(s, r, "document");
  } catch (const std::exception& e) {
    return documentUploadError(s, w, r, e.what());
  }
  if (!f) return documentUploadError(s, w, r, "Bitte eine Datei auswählen.");
  documents::NewDocument n;
  n.Title = ersterWert(r.form, "title");
  n.Description = ersterWert(r.form, "description");
  n.CategoryID = ganzzahl(ersterWert(r.form, "category_id"));
  n.Tags = ersterWert(r.form, "tags");
  n.File = *f;
  n.UserID = nutzerID(r);
  n.BetriebID = *betrieb;
  int64_t id = 0;
  try {
    id = archiv(s).Create(n);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Dokument anlegen: ") + e.what());
    return documentUploadError(s, w, r, "Dokument konnte nicht gespeichert werden.");
  }
  protokollieren(s, r, "upload", "document", std::to_string(id));
  httpd::redirect(w, r, "/documents/" + std::to_string(id), 303);
}

void handleDocumentView(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  documents::Document d;
  try {
    d = archiv(s).Get(*id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Dokument laden");
  }
  std::vector<documents::Version> versionen;
  try {
    versionen = archiv(s).Versions(*id);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Versionen laden: ") + e.what());
  }
  render(s, w, r, "documents_view", tmpl::Map{{"Document", tmpl::toValue(d)}, {"Versions", tmpl::toValue(versionen)}});
}

namespace {

// The edit form of the document; with an error, the form again (its fields
// keep what was posted).
void dokumentFormular(Server& s, httpd::Request& r, httpd::Response& w, int64_t id, const std::string& fehler) {
  documents::Document d;
  try {
    d = archiv(s).Get(id);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Dokument laden");
  }
  const std::string raw = tagsToRaw(d.Tags.value_or(""));
  tmpl::Map daten{{"Document", tmpl::toValue(d)}, {"Categories", kategorien(s)}, {"TagsRaw", raw}};
  betriebAuswahl(s, r, daten, d.BetriebID, false);
  if (!fehler.empty()) {
    daten["Error"] = fehler;
    daten["HTTPStatus"] = int64_t(422);
  }
  render(s, w, r, "documents_edit", std::move(daten));
}

}  // namespace

void handleDocumentEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  dokumentFormular(s, r, w, *id, "");
}

void handleDocumentUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!mitGrenze(r)) return httpd::httpError(w, "Datei zu groß oder ungültige Anfrage.", 400);
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
  const auto betrieb = formularBetrieb(s, r, w, false);
  if (!betrieb) return;
  if (auto m = laengenFehler(r.form, "documents_edit"); !m.empty()) return dokumentFormular(s, r, w, *id, m);
  // the category and the business by their columns' rules
  try {
    regelnPruefen(r, "dms_documents", "documents_edit", {}, &s);
  } catch (const Invalid& e) {
    return dokumentFormular(s, r, w, *id, e.what());
  }
  std::optional<documents::UploadedFile> f;
  try {
    f = dateiSpeichern(s, r, "new_version");
  } catch (const std::exception& e) {
    return dokumentFormular(s, r, w, *id, e.what());
  }
  try {
    archiv(s).Update(*id, ersterWert(r.form, "title"), ersterWert(r.form, "description"),
                     ganzzahl(ersterWert(r.form, "category_id")), ersterWert(r.form, "tags"), f,
                     ersterWert(r.form, "change_notes"), nutzerID(r), *betrieb);
  } catch (const NotFound&) {
    // A new version of a document that is gone: nothing written, its file removed.
    return nichtGefunden(w);
  } catch (const std::exception& e) {
    // a refusal of the store comes back with the form, a failure is one
    if (!errorIsRaw(std::current_exception())) return dokumentFormular(s, r, w, *id, anzeigeText(e));
    log::line(log::kWarnung, std::string("Dokument aktualisieren: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  protokollieren(s, r, "update", "document", std::to_string(*id));
  httpd::redirect(w, r, "/documents/" + std::to_string(*id), 303);
}

void handleDocumentDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    archiv(s).Delete(*id);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Dokument löschen: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  protokollieren(s, r, "delete", "document", std::to_string(*id));
  httpd::redirect(w, r, "/documents", 303);
}

void handleDocumentDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  const int64_t version = std::max<int64_t>(0, ganzzahl(ersterWert(r, "version")));
  documents::Repository::Datei d;
  try {
    d = archiv(s).VersionFile(*id, version);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Dokumentdatei laden");
  }
  const std::string ziel = "/documents/" + std::to_string(*id);
  std::unique_ptr<httpd::DateiInhalt> inhalt;
  if (!trim(d.FilePath).empty()) {
    try {
      inhalt = httpd::dateiOeffnen(uploadpath::Resolve(s.UploadsDir, d.FilePath));
    } catch (const std::exception&) {
      // no readable file: the document page says so below
    }
  }
  if (!inhalt) {
    flash::Set(w, r, "error",
               "Zu diesem Dokument ist keine Datei vorhanden – bitte über „Bearbeiten“ eine Datei als neue Version "
               "hochladen.");
    return httpd::redirect(w, r, ziel, 303);
  }
  // Only PDFs, raster images and plain text may show in the page; every
  // other type, HTML and SVG included, goes out as attachment under the
  // sandboxing policy of the delivery.
  documents::Document typ;
  typ.FileType = d.FileType;
  const bool zeigen =
      ersterWert(r, "force_download").empty() && (typ.IsPDF() || typ.IsPreviewableImage() || typ.IsPreviewableText());
  std::string name = replaceAll(d.FileName, "\"", "");
  // The delivery takes the type from the name's extension: the stored type
  // decides, so that an older version keeps its own.
  if (documents::Extension(name) != toLower(d.FileType) && !d.FileType.empty()) name += "." + toLower(d.FileType);
  httpd::gespeicherteDateiAusliefernAus(w, r, *inhalt, name, zeigen, inhalt->mtime());
}

void handleDocumentCategories(Server& s, httpd::Request& r, httpd::Response& w) {
  if (r.method == "POST") {
    if (!formularPruefen(s, w, r)) return;
    auto repo = archiv(s);
    const std::string loeschen = ersterWert(r.form, "delete_id");
    if (!loeschen.empty()) {
      try {
        repo.DeleteCategory(ganzzahl(loeschen));
      } catch (const std::exception& e) {
        if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Kategorie löschen");
        flash::Set(w, r, "error", "Kategorie nicht gelöscht: " + anzeigeText(e));
      }
    } else {
      // the category the form names, or a new one: an id of none creates none
      const auto kategorie = formularDatensatz(s, w, r, "dms_category");
      if (!kategorie) return;
      const std::string name = trim(ersterWert(r.form, "name"));
      if (auto m = laengenFehler(r.form, "documents_categories"); !m.empty()) {
        flash::Set(w, r, "error", m);
      } else if (!name.empty()) {
        try {
          // the parent and the order by their columns' rules
          regelnPruefen(r, "dms_document_categories", "documents_categories", {}, &s);
          repo.SaveCategory(*kategorie, name, ganzzahl(ersterWert(r.form, "parent_id")),
                            ganzzahl(ersterWert(r.form, "sort_order")));
        } catch (const std::exception& e) {
          if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Kategorie speichern");
          flash::Set(w, r, "error", "Kategorie nicht gespeichert: " + anzeigeText(e));
        }
      }
    }
    return httpd::redirect(w, r, "/documents/categories", 303);
  }
  std::vector<documents::Category> cs;
  try {
    cs = archiv(s).Categories();
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Kategorien laden: ") + e.what());
  }
  tmpl::Value bearbeiten;
  const int64_t edit = ganzzahl(ersterWert(r, "edit"));
  for (const auto& c : cs)
    if (edit > 0 && c.ID == edit) bearbeiten = tmpl::toValue(c);
  render(s, w, r, "documents_categories", tmpl::Map{{"Categories", tmpl::toValue(cs)}, {"EditCategory", bearbeiten}});
}

}  // namespace kh::web
