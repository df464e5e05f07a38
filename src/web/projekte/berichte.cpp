// The reports tab of a project: daily and Regie reports with photos and the
// client's signature, their PDFs, the construction diary, and the images of
// every project document.
#include <algorithm>

#include "auth/service.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/projekte/abrechnung.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// An id of 0 or less gives the tab's list and a positive one that report's page: 0 ends in
// "/berichte", 12 in "/berichte/12". The handlers below take their redirect targets from here.
std::string berichtPfad(int64_t projekt, int64_t bericht) {
  return projektPfad(projekt, "/berichte" + (bericht > 0 ? "/" + std::to_string(bericht) : std::string()));
}

// Both callers run formularPruefen before this reads r.form. Nothing is judged here: kind and day
// are taken exactly as posted and the other fields only trimmed, so berichtRegelFehler has to run
// on the result before it is saved.
projects::BerichtEingabe berichtAusFormular(httpd::Request& r) {
  projects::BerichtEingabe in;
  in.Typ = ersterWert(r.form, "report_type");
  in.Datum = ersterWert(r.form, "report_date");
  in.Wetter = trim(ersterWert(r.form, "weather"));
  in.Temperatur = trim(ersterWert(r.form, "temperature"));
  in.Anwesende = trim(ersterWert(r.form, "present_persons"));
  in.Arbeiten = trim(ersterWert(r.form, "work_done"));
  in.Behinderungen = trim(ersterWert(r.form, "obstacles"));
  in.Notizen = trim(ersterWert(r.form, "notes"));
  return in;
}

// The widths of the page, then the kind and the day by their columns'
// rules: a kind that is none of the two is named, not saved as a daily
// report; the day goes on as the rule reads it.
std::string berichtRegelFehler(Server& s, const httpd::Request& r, projects::BerichtEingabe& in) {
  // The first refusal ends the check, so the column rules run only on a form whose widths fit.
  if (auto m = laengenFehler(r.form, "_bericht_formular"); !m.empty()) return m;
  try {
    // werte holds the values as the rules read them. Only the day is copied back, which is why in
    // is a changeable reference and why saving has to use it after this call.
    const auto werte = regelnPruefen(r, "project_reports", "_bericht_formular", {}, &s);
    if (auto it = werte.find("report_date"); it != werte.end()) in.Datum = it->second;
  } catch (const Invalid& e) {
    // Only a refusal turns into a message for the user; any other exception passes on to the
    // caller.
    return e.what();
  }
  // An empty text means accepted; the callers test for exactly that.
  return "";
}

// The keys are the names the templates read, shared by the list and the single report page. The
// list adds its photo count itself, from a separate query.
tmpl::Map berichtWerte(const projects::Bericht& b) {
  return tmpl::Map{{"ID", b.ID},
                   {"Typ", b.Typ},
                   {"TypLabel", b.TypLabel()},
                   {"Datum", b.Datum},
                   {"Wetter", b.Wetter},
                   {"Temperatur", b.Temperatur},
                   {"Anwesende", b.Anwesende},
                   {"Arbeiten", b.Arbeiten},
                   {"Behinderungen", b.Behinderungen},
                   {"Notizen", b.Notizen},
                   {"Unterzeichner", b.Unterzeichner},
                   {"UnterschriebenAm", b.UnterschriebenAm},
                   {"Unterschrieben", b.Unterschrieben()},
                   {"ErstelltVon", b.ErstelltVon},
                   {"Fotos", dokumentListe(b.Fotos)},
                   {"Dateien", dokumentListe(b.Dateien)}};
}

// A failed read is logged and gives an empty list, so the page or PDF is still built. Callers
// cannot tell it from a day without entries; only the log shows the difference.
std::vector<projects::Entry> positionenAmTag(Server& s, int64_t projekt, const std::string& datum) {
  try {
    return projects::Repository(s.DB).PositionenAmTag(projekt, datum);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Positionen des Tages: ") + e.what());
    return {};
  }
}

// The report of the path, with photos and files, when it is the project's.
bool berichtLaden(Server& s, httpd::Request& r, httpd::Response& w, const projects::Project& p,
                  projects::Bericht& b) {
  try {
    b = projects::Repository(s.DB).BerichtLaden(urlID(r, "rid"));
  } catch (...) {
    // fehlerAntwort is not handed the exception and can only look at the one being handled, so
    // this call has to stay inside the catch block.
    fehlerAntwort(s, w, r, "Bericht laden");
    return false;
  }
  // The report is loaded by its own id alone, so one of another project would load just as well.
  // It is answered like a missing one. On false the response is already written and the caller
  // only returns.
  if (b.ProjectID != p.ID) {
    nichtGefunden(w);
    return false;
  }
  return true;
}

}  // namespace

// The names of the employees of the entries, each once, in order.
std::string anwesendeVorschlag(const std::vector<projects::Entry>& eintraege) {
  // A vector searched linearly keeps the order of first appearance, which a set would lose.
  std::vector<std::string> namen;
  for (const auto& e : eintraege) {
    // Both fields are optional, and the name is dereferenced on the next line, so this test has to
    // come first.
    if (!e.EmployeeID || !e.EmployeeName) continue;
    const std::string n = trim(*e.EmployeeName);
    // Names are compared after trimming: "A", " B " and "A " give "A, B". Since the name counts
    // and not the id, two employees of the same name appear once.
    if (!n.empty() && std::find(namen.begin(), namen.end(), n) == namen.end()) namen.push_back(n);
  }
  return join(namen, ", ");
}

void handleProjektBerichte(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  std::string typ = ersterWert(r, "typ");
  // An unknown kind counts as no filter: the template and the query then get the empty kind, the
  // same one the construction diary passes.
  if (typ != "daily" && typ != "regie") typ.clear();
  auto d = projektSeite(s, r, p, "berichte");
  d["Typ"] = typ;
  tmpl::List l;
  try {
    // The photo counts of all reports come with one query.
    const auto dateien = projektDateienNach(s, p.ID, "report");
    for (const auto& b : projects::Repository(s.DB).Berichte(p.ID, typ)) {
      auto m = berichtWerte(b);
      int64_t fotos = 0;
      // A report missing from the map has no files and keeps the count 0. Only images count, so
      // two photos and a PDF give 2.
      if (auto it = dateien.find(b.ID); it != dateien.end())
        for (const auto& x : it->second) fotos += x.IstBild() ? 1 : 0;
      m["FotoAnzahl"] = fotos;
      m["ArbeitenKurz"] = projects::kuerzen(b.Arbeiten, 120);
      l.push_back(std::move(m));
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Berichte laden: ") + e.what());
  }
  // Set outside the try block, so the template finds a list even after a failed read; it then
  // holds the reports gathered up to the failure.
  d["Berichte"] = std::move(l);
  d["Heute"] = uhr::heuteISO();
  // The suggestion is built from today's entries, matching the day passed as "Heute".
  d["AnwesendeVorschlag"] = anwesendeVorschlag(positionenAmTag(s, p.ID, uhr::heuteISO()));
  render(s, w, r, "project_berichte", std::move(d));
}

void handleProjektBerichtNeu(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  projects::BerichtEingabe in = berichtAusFormular(r);
  if (auto m = berichtRegelFehler(s, r, in); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, berichtPfad(p.ID, 0), 303);
  }
  try {
    // The id 0 asks for a new report, and the id returned leads to its page, where photos and
    // signature are added. After a failure there is no such id, so the way back is the list.
    const int64_t id = projects::Repository(s.DB).BerichtSpeichern(p.ID, 0, nutzerID(r), in);
    flash::Set(w, r, "success", "Bericht angelegt. Fotos und Unterschrift können jetzt ergänzt werden.");
    httpd::redirect(w, r, berichtPfad(p.ID, id), 303);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
    httpd::redirect(w, r, berichtPfad(p.ID, 0), 303);
  }
}

void handleProjektBericht(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  projects::Bericht b;
  if (!berichtLaden(s, r, w, p, b)) return;
  auto d = projektSeite(s, r, p, "berichte");
  d["Bericht"] = berichtWerte(b);
  tmpl::List pl;
  // Only a Regie report shows entries; for a daily report the list stays empty. They are looked up
  // by the report's day at each view, so an entry later added for that day appears too.
  if (b.Typ == "regie")
    for (const auto& e : positionenAmTag(s, p.ID, b.Datum)) {
      auto m = eintragWerte(e);
      // Material taken from a measurement is told apart by AusAufmass; any type other than time
      // and material falls through to "Kosten".
      m["Art"] = e.EntryType == "time" ? "Zeit" : e.EntryType == "material" ? (e.AusAufmass ? "Aufmaß" : "Material") : "Kosten";
      m["Zeitspanne"] = e.Zeitspanne();
      m["Einheit"] = projects::einheitKurz(e.UnitCode);
      pl.push_back(std::move(m));
    }
  d["Positionen"] = std::move(pl);
  render(s, w, r, "project_bericht", std::move(d));
}

void handleProjektBerichtSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  const int64_t rid = urlID(r, "rid");
  projects::BerichtEingabe in = berichtAusFormular(r);
  if (auto m = berichtRegelFehler(s, r, in); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, berichtPfad(p.ID, rid), 303);
  }
  try {
    // The same call as for a new report, but with the id from the path. Success and failure both
    // lead back to that report, with the flash message telling them apart.
    projects::Repository(s.DB).BerichtSpeichern(p.ID, rid, nutzerID(r), in);
    flash::Set(w, r, "success", "Bericht gespeichert.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, berichtPfad(p.ID, rid), 303);
}

void handleProjektBerichtFoto(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!projektDateiFormular(s, w, r)) return;
  const int64_t rid = urlID(r, "rid");
  if (auto m = laengenFehler(r.form, "project_bericht"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, berichtPfad(p.ID, rid), 303);
  }
  // The pair "report" and rid ties the files to this report; the list page counts its photos under
  // the same "report" key.
  auto e = projektDateienSpeichern(s, r, p.ID, "report", rid, trim(r.formValue("title")));
  // Nothing stored and no problem named means that no file was chosen. It is added as a problem so
  // that dateienMelden has something to tell the user.
  if (e.Anzahl == 0 && e.Probleme.empty()) e.Probleme.push_back("keine Datei ausgewählt");
  dateienMelden(w, r, e, "");
  httpd::redirect(w, r, berichtPfad(p.ID, rid), 303);
}

void handleProjektBerichtUnterschrift(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  const int64_t rid = urlID(r, "rid");
  if (auto m = laengenFehler(r.form, "_bericht_formular"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, berichtPfad(p.ID, rid), 303);
  }
  try {
    projects::Repository(s.DB).BerichtUnterschreiben(s.UploadsDir, rid, ersterWert(r.form, "signer_name"),
                                                     ersterWert(r.form, "signature"));
    // Comes after the signing, so a refused signature, which throws, leaves no "sign" record.
    protokollieren(s, r, "sign", "project_report", std::to_string(rid));
    flash::Set(w, r, "success", "Unterschrift gespeichert. Der Bericht ist jetzt gegen Änderungen gesperrt.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, berichtPfad(p.ID, rid), 303);
}

void handleProjektBerichtLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  const int64_t rid = urlID(r, "rid");
  try {
    projects::Repository(s.DB).BerichtLoeschen(s.UploadsDir, rid);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
    // A failed deletion returns to the report; after a successful one its page would find nothing,
    // so the redirect below goes to the list.
    return httpd::redirect(w, r, berichtPfad(p.ID, rid), 303);
  }
  flash::Set(w, r, "success", "Bericht gelöscht.");
  httpd::redirect(w, r, berichtPfad(p.ID, 0), 303);
}

void handleProjektBerichtPDF(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  projects::Bericht b;
  if (!berichtLaden(s, r, w, p, b)) return;
  std::vector<projects::Entry> eintraege;
  // The same choice as on the report page, so the PDF of a Regie report lists the entries of its
  // day.
  if (b.Typ == "regie") eintraege = positionenAmTag(s, p.ID, b.Datum);
  const auto k = projektKopf(p, "");
  // The lambda holds b, eintraege and k by reference, so it may run only while this handler's
  // locals live, that is, within pdfSenden.
  pdfSenden(s, r, w, dateiName(b.TypLabel() + "_" + p.ProjectNumber + "_" + b.Datum) + ".pdf",
            [&] { return projects::BerichtPDF(s.UploadsDir, b, eintraege, k); });
}

void handleProjektBautagebuch(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  std::vector<projects::Bericht> berichte;
  try {
    berichte = projects::Repository(s.DB).Berichte(p.ID, "");
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Bautagebuch: ") + e.what());
    // Unlike the list page, a failed read ends the request here, so no diary is built from an
    // empty list that would look like a project without reports.
    return httpd::httpError(w, "interner Fehler", 500);
  }
  const auto k = projektKopf(p, "");
  pdfSenden(s, r, w, "Bautagebuch_" + dateiName(p.ProjectNumber) + ".pdf", [&] {
    return projects::BautagebuchPDF(s.UploadsDir, berichte, k.Betrieb, k.Projekt, k.Kunde, k.Ort, k.Zusatz);
  });
}

void handleProjektBild(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::ProjectDocument d;
  try {
    d = projects::Repository(s.DB).GetDocument(urlID(r, "docId"));
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Projektdokument laden");
  }
  // Only the part after the last separator of either style is searched for a dot. Otherwise
  // "a.b/scan" would get the extension ".b/scan"; this way it has none and is answered as not
  // found.
  const size_t seg = d.FileName.find_last_of("/\\");
  const std::string name = seg == std::string::npos ? d.FileName : d.FileName.substr(seg + 1);
  const size_t punkt = name.rfind('.');
  // The extension keeps its dot and is lowered, so "Foto.JPG" passes as ".jpg".
  const std::string ext = punkt == std::string::npos ? "" : toLower(name.substr(punkt));
  if (ext != ".jpg" && ext != ".jpeg" && ext != ".png" && ext != ".gif" && ext != ".webp") return nichtGefunden(w);
  std::filesystem::path pfad;
  try {
    pfad = uploadpath::Resolve(s.UploadsDir, d.FilePath);
  } catch (const std::exception&) {
    // A stored path that cannot be resolved is answered like a missing image, not as a server
    // error.
    return nichtGefunden(w);
  }
  httpd::gespeicherteDateiAusliefern(w, r, pfad, d.FileName, true);
}

}  // namespace kh::web
