// The entry into the GAEB area: the gate of the current business, the
// choice lists, the list of stored bills and the import of a GAEB file.
#include <re2/re2.h>

#include <filesystem>

#include "audit/audit.h"
#include "auth/crypto.h"
#include "auth/service.h"
#include "betriebe/gaeb/gaeb_abfragen.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kundenauswahl.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "flash/flash.h"
#include "gaeb/lesen.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "projects/projects.h"
#include "uploadpath/unfertig.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/gaeb/gaeb_seiten.h"
#include "web/gaeb/intern.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// One MiB more than the 64 MiB the file itself may have, which leaves room for the multipart
// boundaries and the other form fields.
constexpr int64_t kImportKoerper = 68157440;   // 65 MiB
constexpr int64_t kImportSpeicher = 16777216;  // 16 MiB of the form in memory
// 64 MiB plus one byte: content cut to this length is still over the limit, so the reader can
// refuse it instead of parsing a silently shortened file.
constexpr size_t kDateiLesen = 67108865;       // one byte past the reader's limit

// The characters a stored or downloaded file name keeps.
const RE2& fremdeZeichen() {
  // Compiled on first use and then shared; the initialisation of a local static is thread-safe.
  // The plus makes a whole run of foreign characters one match.
  static const RE2 re("[^A-Za-z0-9._-]+");
  return re;
}

// Transliteration comes first, so that letters it can express in ASCII survive and only the
// remainder becomes underscores. "LV  (neu).x83" turns into "LV_neu_.x83": the two blanks and the
// bracket are one run and give one underscore.
std::string bereinigt(const std::string& name) {
  std::string out = asciiUmschrift(name);
  RE2::GlobalReplace(&out, fremdeZeichen(), "_");
  return out;
}

}  // namespace

std::string gaebZiel(int64_t id) { return "/betriebe/gaeb/" + std::to_string(id); }

// Splits at the last blank, and only if a digit follows it. "Am Markt 12a" gives "Am Markt" and
// "12a"; "Hauptweg" and "Weg 12 a" stay whole with an empty number, the latter because its last
// word begins with a letter.
std::pair<std::string, std::string> strasseUndNummer(const std::string& text) {
  const std::string t = trim(text);
  const size_t blank = t.rfind(' ');
  if (blank != std::string::npos && blank > 0 && blank + 1 < t.size() && t[blank + 1] >= '0' && t[blank + 1] <= '9')
    return {trim(t.substr(0, blank)), t.substr(blank + 1)};
  return {t, ""};
}

// Puts the stamp, the optional random part and the cleaned name together. With stamp S, the upload
// "Bau 1.x83" becomes "S_Bau_1.x83", and with the random part ab12 "S_ab12_Bau_1.x83".
std::string gaebUploadName(const std::string& stempel, const std::string& zufall, const std::string& hochgeladen) {
  std::string basis = std::filesystem::path(hochgeladen).filename().string();
  // On POSIX systems the backslash is an ordinary character to std::filesystem, so a full Windows
  // path passes filename() uncut and is shortened to its last part here.
  if (const size_t p = basis.find_last_of('\\'); p != std::string::npos) basis = basis.substr(p + 1);
  std::string name = bereinigt(basis);
  if (name.empty() || name == ".") name = "lv.x83";
  if (zufall.empty()) return stempel + "_" + name;
  return stempel + "_" + zufall + "_" + name;
}

// The helper gets a database lookup by stored path, because a file can still be marked unfinished
// although its bill exists: handleGaebImport commits first and calls Fertigstellen afterwards. The
// minimum age is there for imports still running, whose file is written before their row.
void gaebOriginaleAufraeumen(Server& s, std::chrono::seconds mindestAlter) {
  uploadpath::UnfertigeAufraeumen(s.UploadsDir, "betriebe/gaeb", mindestAlter, [&](const std::string& gespeichert) {
    return betriebe::GaebDateiBekannt(s.DB, gespeichert);
  });
}

// Builds the download name from the bill's name and phase: " Rohbau (Los 2) " with phase 84 is
// cleaned to "Rohbau_Los_2_", loses the outer underscore and ends as "Rohbau_Los_2.X84".
std::string gaebDateiname(const std::string& name, const std::string& phase) {
  std::string out = bereinigt(trim(name));
  const size_t a = out.find_first_not_of("_.");
  // A name of nothing but underscores and dots has no first character to keep and becomes empty,
  // which the next step turns into "LV".
  out = a == std::string::npos ? "" : out.substr(a, out.find_last_not_of("_.") - a + 1);
  if (out.empty()) out = "LV";
  if (out.size() > 60) out.resize(60);  // only ASCII is left
  return out + ".X" + phase;
}

// The gate the GAEB handlers pass first. On nullopt the redirect and its message are already
// written, so the caller must return at once and leave the response alone.
std::optional<betriebe::Betrieb> gaebBetrieb(Server& s, httpd::Response& w, httpd::Request& r) {
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("GAEB: aktueller Betrieb: ") + e.what());
    flash::Set(w, r, "error", "Bitte zuerst einen Betrieb anlegen und aktivieren.");
    // Status 303 makes the browser fetch the target with GET even when the refused request was a
    // POST.
    httpd::redirect(w, r, "/betriebe", 303);
    return std::nullopt;
  }
  // A business without a positive ID counts as none and gets the same answer as a failed lookup,
  // just without a log line.
  if (b.ID <= 0) {
    flash::Set(w, r, "error", "Bitte zuerst einen Betrieb anlegen und aktivieren.");
    httpd::redirect(w, r, "/betriebe", 303);
    return std::nullopt;
  }
  if (!b.GaebEnabled) {
    flash::Set(w, r, "warning",
               "Die GAEB-Schnittstelle ist für diesen Betrieb nicht eingeschaltet (Betriebs-Einstellungen → GAEB).");
    httpd::redirect(w, r, "/betriebe/" + std::to_string(b.ID) + "/edit?tab=tab-gaeb", 303);
    return std::nullopt;
  }
  return b;
}

std::optional<std::pair<betriebe::GaebLV, betriebe::Betrieb>> gaebLV(Server& s, httpd::Response& w,
                                                                      httpd::Request& r) {
  auto b = gaebBetrieb(s, w, r);
  if (!b) return std::nullopt;
  // Without a usable number in the path the lookup runs with 0.
  const int64_t id = r.pathInt("id").value_or(0);
  try {
    // Without the position figures: the view works them out from the
    // items it reads anyway, the other routes need none.
    betriebe::GaebLV lv = betriebe::GaebRepository(s.DB).Kopf(id);
    // A bill of another business falls through to the 404 below, which does not tell the user that
    // such a bill exists.
    if (lv.BetriebID == b->ID) return std::make_pair(std::move(lv), std::move(*b));
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    fehlerAntwort(s, w, r, "GAEB-LV laden");
    return std::nullopt;
  }
  nichtGefunden(w);
  return std::nullopt;
}

// A database error is logged and the list returned as far as it got, so the pages offer fewer
// customers instead of failing.
std::vector<gaebKundenOption> gaebKunden(Server& s) {
  std::vector<gaebKundenOption> out;
  try {
    for (const auto& k : betriebe::AktiveKundenZurAuswahl(s.DB, 3000)) {
      gaebKundenOption o;
      o.ID = k.ID;
      o.Nummer = k.Nummer;
      o.Name = k.Firma;
      // A customer without a company appears under first and last name; trim drops the blank left
      // over when one of them is missing.
      if (o.Name.empty()) o.Name = trim(k.Vorname + " " + k.Nachname);
      out.push_back(std::move(o));
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("GAEB: Kundenliste unvollständig: ") + e.what());
  }
  return out;
}

tmpl::List gaebKundenListe(Server& s) {
  tmpl::List l;
  for (const auto& k : gaebKunden(s)) l.push_back(tmpl::Map{{"ID", k.ID}, {"Nummer", k.Nummer}, {"Name", k.Name}, {"Label", k.Label()}});
  return l;
}

tmpl::List gaebProjekte(Server& s, const betriebe::Betrieb& b) {
  tmpl::List l;
  std::vector<projects::Project> alle;
  try {
    alle = projects::Repository(s.DB).ListFiltered("", "");
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("GAEB: Projektliste: ") + e.what());
    return l;
  }
  for (const auto& p : alle) {
    // A project without a business is offered to every business; one tied to another business is
    // left out. handleGaebImport applies the same rule to the project it is sent.
    if (p.BetriebID && *p.BetriebID != b.ID) continue;
    if (p.Status == "archived") continue;
    l.push_back(tmpl::Map{{"ID", p.ID},
                          {"Label", trim(p.ProjectNumber + " " + p.Name)},
                          {"CustomerID", p.CustomerID.value_or(0)}});
  }
  return l;
}

// Resolves the customer field of the form to an ID, 0 for none. The first word is tried as a
// customer number, for "1001 Muster Bau" that is "1001"; without a match the whole text is looked
// up as a company name. The last argument of KundeMitFirma differs from the one in
// gaebKundeZumAuftraggeber, so the two lookups are not interchangeable.
int64_t gaebKundeAus(Server& s, const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return 0;
  const std::string erstesWort = t.substr(0, t.find_first_of(" \t"));
  if (int64_t id = betriebe::KundeMitNummer(s.DB, erstesWort)) return id;
  return betriebe::KundeMitFirma(s.DB, t, false);
}

int64_t gaebKundeZumAuftraggeber(Server& s, const std::string& name) {
  const std::string t = trim(name);
  if (t.empty()) return 0;
  return betriebe::KundeMitFirma(s.DB, t, true);
}

void handleGaebListe(Server& s, httpd::Request& r, httpd::Response& w) {
  auto b = gaebBetrieb(s, w, r);
  if (!b) return;
  tmpl::List lvs;
  try {
    for (const auto& lv : betriebe::GaebRepository(s.DB).Liste(b->ID, 0)) {
      // Missing optional IDs become 0, so the template deals with plain numbers. substr(0, 10)
      // keeps the date at the front of the timestamp and accepts an empty text without throwing.
      lvs.push_back(tmpl::Map{{"ID", lv.ID},
                              {"Name", lv.Name},
                              {"AwardNo", lv.AwardNo},
                              {"Phase", lv.Phase},
                              {"PhaseName", lv.PhaseName()},
                              {"CustomerID", lv.CustomerID.value_or(0)},
                              {"CustomerName", lv.CustomerName},
                              {"OwnerName", lv.OwnerName},
                              {"ProjectID", lv.ProjectID.value_or(0)},
                              {"ProjektLabel", trim(lv.ProjektNummer + " " + lv.ProjektName)},
                              {"Positionen", lv.Positionen},
                              {"Bepreist", lv.Bepreist},
                              {"Summe", lv.Summe},
                              {"OfferID", lv.OfferID.value_or(0)},
                              {"OfferNumber", lv.OfferNumber},
                              {"CreatedAt", lv.CreatedAt.substr(0, 10)}});
    }
  } catch (const std::exception& e) {
    // Rows copied before the error stay in the list, and the page with its import form is still
    // rendered.
    log::line(log::kHinweis, std::string("GAEB-Liste: ") + e.what());
  }
  // May be null, which is why the user is tested before the right is asked for below.
  const auth::User* u = userFromContext(r);
  PageData data{{"Betrieb", tmpl::Map{{"ID", b->ID}, {"Name", b->Name}}},
                {"LVs", lvs},
                {"Kunden", gaebKundenListe(s)},
                {"Projekte", gaebProjekte(s, *b)},
                {"Einstellungen", u && auth::Can(u, "betriebe.settings")}};
  render(s, w, r, "betriebe_gaeb_list", std::move(data));
}

// Reads the upload, settles project and customer, stores the original as unfinished, writes bill
// and new customer in one transaction and only then marks the file finished. Refusals before the
// file is written leave nothing to undo; a failed transaction removes the file again.
void handleGaebImport(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  auto b = gaebBetrieb(s, w, r);
  if (!b) return;
  try {
    // The limit has to wrap the body before parsing, because the parser is what reads it. Errors
    // from there end in the 400 below.
    if (r.hasBody()) r.setBody(httpd::begrenzterLeser(r.takeBody(), kImportKoerper));
    r.parseMultipartForm(kImportSpeicher);
  } catch (const std::exception&) {
    return httpd::httpError(w, "Datei zu groß oder ungültige Anfrage", 400);
  }
  // The token is a form field and can be checked only after parsing; nothing has been stored up to
  // here.
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);

  const int64_t projektID = std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "project_id")));
  std::string ziel = "/betriebe/gaeb";
  std::optional<projects::Project> projekt;
  if (projektID > 0) {
    try {
      projekt = projects::Repository(s.DB).Get(projektID);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Projekt " + std::to_string(projektID) + " des Leistungsverzeichnisses nicht lesbar: " + e.what());
      projekt.reset();
    }
    // An unreadable project, a missing one and one of another business get the same 404.
    if (!projekt || (projekt->BetriebID && *projekt->BetriebID != b->ID))
      return httpd::httpError(w, "Projekt nicht gefunden", 404);
    // The form can only choose between two fixed targets, not supply an address. The choice
    // applies to the refusals below; a successful import leads to the new bill.
    if (ersterWert(r.form, "zurueck") == "projekt") ziel = "/projects/" + std::to_string(projektID) + "/lv";
  }

  if (auto m = laengenFehler(r.form, "betriebe_gaeb_list"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, ziel, 303);
  }
  const httpd::FileHeader* f = r.formFile("datei");
  if (!f) {
    flash::Set(w, r, "error", "Bitte eine GAEB-Datei (.x81 bis .x86) auswählen.");
    return httpd::redirect(w, r, ziel, 303);
  }
  std::string bytes;
  try {
    bytes = f->read();
  } catch (const std::exception&) {
    return httpd::httpError(w, "Datei nicht lesbar", 400);
  }
  if (bytes.size() > kDateiLesen) bytes.resize(kDateiLesen);

  gaeb::Dokument doc;
  try {
    doc = gaeb::Lesen(bytes);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", "GAEB-Datei „" + f->filename + "“ nicht eingelesen: " + e.what());
    return httpd::redirect(w, r, ziel, 303);
  }

  // The first hit wins: the customer entered in the form, then the project's customer, then the
  // owner named in the file.
  int64_t kunde = gaebKundeAus(s, ersterWert(r.form, "kunde"));
  if (kunde == 0 && projekt) kunde = projekt->CustomerID.value_or(0);
  if (kunde == 0) kunde = gaebKundeZumAuftraggeber(s, doc.Auftraggeber.Name1);

  // The owner as a new customer, written in the same transaction as the
  // bill: a failed import leaves no customer behind. Only its number is
  // drawn before, as every customer creation does.
  std::optional<betriebe::CustomerInput> neuerKunde;
  std::string kundennummer;
  if (kunde == 0 && ersterWert(r.form, "kunde_anlegen") == "1" && !trim(doc.Auftraggeber.Name1).empty()) {
    betriebe::CustomerInput in;
    const gaeb::Adresse& a = doc.Auftraggeber;
    in.Type = "company";
    in.IsActive = true;
    in.CompanyName = a.Name1;
    in.Email = a.Email;
    in.Phone = a.Telefon;
    in.VatID = a.UStID;
    // The file carries street and house number in one field, the customer record in two.
    std::tie(in.Street, in.HouseNumber) = strasseUndNummer(a.Strasse);
    in.ZipCode = a.PLZ;
    in.City = a.Ort;
    in.AddrCountry = trim(a.Land).empty() ? "DE" : a.Land;
    in.Notes = "Aus GAEB-Ausschreibung " + doc.Projekt + " angelegt.";
    try {
      // Drawn outside the transaction, the number stays the same when the transaction is repeated.
      // neuerKunde is set only after that succeeded, so a failure here lets the import continue
      // without a new customer.
      kundennummer = s.Customers->NeueKundennummer(b->ID, b->CustomerPrefix, 5);
      neuerKunde = std::move(in);
    } catch (const std::exception& e) {
      flash::Set(w, r, "warning", std::string("Kunde konnte nicht angelegt werden: ") + e.what());
    }
  }

  // What interrupted imports left behind goes before this one writes.
  gaebOriginaleAufraeumen(s, std::chrono::minutes(10));
  // The original under the second's stamp and its cleaned name, created
  // exclusively; only when another upload holds that name already, with a
  // random part between the two.
  std::string gespeichert;
  // Any failure to write leads to the next attempt, not just a name already taken. After three
  // failures the path stays empty and the bill is imported without its original.
  for (int versuch = 0; versuch < 3 && gespeichert.empty(); ++versuch) {
    const std::string name = gaebUploadName(uhr::zeitText(uhr::jetzt(), "%Y%m%d_%H%M%S"),
                                            versuch == 0 ? "" : hexLower(auth::randomBytes(4)), f->filename);
    const std::string pfad = uploadpath::Dated("betriebe/gaeb", name, uhr::jetzt());
    try {
      uploadpath::UnfertigAnlegen(s.UploadsDir, pfad, bytes, 0640);
      gespeichert = pfad;
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "GAEB-Original " + pfad + " nicht gespeichert: " + e.what());
    }
  }

  const betriebe::GaebRepository repo(s.DB);
  int64_t id = 0, angelegt = 0;
  std::string kundeFehler;
  try {
    // The function may run more than once, so each run begins its own transaction and resets what
    // an earlier one left in the outer variables; otherwise a rolled-back customer could still be
    // reported as created.
    id = db::mitWiederholung([&] {
      db::Tx tx = s.DB.begin();
      int64_t k = kunde;
      angelegt = 0;
      kundeFehler.clear();
      if (neuerKunde) {
        // A customer that cannot be stored must not stop the import; a
        // savepoint keeps the rest of the transaction.
        tx.exec("SAVEPOINT gaeb_kunde");
        try {
          k = angelegt = s.Customers->CreateTx(tx, kundennummer, *neuerKunde);
          tx.exec("RELEASE SAVEPOINT gaeb_kunde");
        } catch (const std::exception& e) {
          // A transient error has to reach mitWiederholung. Swallowed here, it would store the
          // bill without its customer although a repeat might create both.
          if (db::isTransient(e)) throw;
          tx.exec("ROLLBACK TO SAVEPOINT gaeb_kunde");
          kundeFehler = e.what();
          k = 0;
        }
      }
      const int64_t neu = repo.ImportierenTx(tx, b->ID, &doc, trim(ersterWert(r.form, "name")), f->filename,
                                             gespeichert, k, projektID, u ? u->ID : 0);
      tx.commit();
      return neu;
    });
  } catch (const std::exception& e) {
    // The rollback left no bill that refers to the file, so it goes at once instead of waiting for
    // a later cleanup.
    if (!gespeichert.empty()) {
      try {
        uploadpath::UnfertigEntfernen(s.UploadsDir, gespeichert);
      } catch (const std::exception& x) {
        log::line(log::kFehler, "GAEB-Original: " + std::string(x.what()));
      }
    }
    flash::Set(w, r, "error", e.what());
    return httpd::redirect(w, r, ziel, 303);
  }
  // The bill is committed by now, so trouble with the file yields a warning and does not turn the
  // import into a failure.
  if (!gespeichert.empty()) {
    try {
      uploadpath::Fertigstellen(s.UploadsDir, gespeichert);
    } catch (const std::exception& x) {
      log::line(log::kFehler, "GAEB-Original: " + std::string(x.what()));
      flash::Set(w, r, "warning", "Die Originaldatei konnte nicht abgelegt werden.");
    }
  }
  if (!kundeFehler.empty()) flash::Set(w, r, "warning", "Kunde konnte nicht angelegt werden: " + kundeFehler);
  // Logged only after the commit, since a rolled-back attempt created nobody. Taking over the ID
  // also marks the customer as settled for the rest of the function.
  if (angelegt > 0) {
    protokollieren(s, r, "create", "customer", std::to_string(angelegt));
    kunde = angelegt;
  }
  protokollieren(s, r, "gaeb_import", "gaeb_lv", std::to_string(id));
  std::string text = "GAEB X" + doc.Phase + " (" + gaeb::PhaseName(doc.Phase) + ") eingelesen: " +
                     std::to_string(doc.Positionen().size()) + " Positionen.";
  if (angelegt > 0) text += " Der Auftraggeber wurde als Kunde angelegt.";
  else if (kunde == 0) text += " Bitte noch den Kunden zuordnen.";
  flash::Set(w, r, "success", text);
  httpd::redirect(w, r, gaebZiel(id), 303);
}

}  // namespace kh::web
