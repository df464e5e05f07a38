#include "web/belege/finalisieren.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/ausgabe/beleg_pdf.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "common/haltepunkt.h"
#include "common/log.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "finance/belege.h"
#include "finance/ledger.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "pdfsig/pdfsig.h"
#include "projects/projects.h"
#include "settings/settings.h"
#include "subscriptions/subscriptions.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/beleg_vorbereitung.h"
#include "web/belege/versandformat.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"

namespace kh::web {

namespace {

// An invoice whose customer receives an e-invoice (XRechnung, or ZUGFeRD
// with the XML embedded) is issued only with every seller field that XML
// needs: named in the check before the number is drawn, not left to a log
// line after a plain PDF was issued.
void eRechnungPruefen(Server& s, const betriebe::Document& d, betriebe::Belegpruefung& p) {
  if (d.DocumentType != "invoice") return;
  std::optional<betriebe::Customer> kunde;
  if (d.CustomerID > 0) {
    try {
      kunde = s.Customers->GetOhneZaehler(d.CustomerID, betriebe::BetriebFreigabe::Nur({d.BetriebID}));
    } catch (const NotFound&) {
      // a missing customer is a finding of the check already
    }
  }
  // What the buyer lacks leaves the invoice without its e-invoice (the page
  // then offers the PDF alone): said before the number is drawn, with the
  // field of the customer form that gives it. A plain PDF stays a valid
  // invoice, so this only warns.
  if (kunde) {
    std::vector<std::string> texte, felder;
    for (const auto& f : erechnung::FehlendeKaeuferangaben(d, *kunde)) {
      texte.push_back(f.Text);
      felder.push_back("„" + f.Feld + "“");
    }
    if (!texte.empty())
      p.add("warnung", "Keine E-Rechnung (ZUGFeRD, XRechnung): es fehlt: " + join(texte, ", "),
            "Im Kundendatensatz (Kunde bearbeiten → Stammdaten) " + join(felder, ", ") +
                " ausfüllen; sonst erhält der Kunde die Rechnung nur als PDF ohne E-Rechnung.");
  }
  const std::string format = versandformatFuer(s, d, kunde ? &*kunde : nullptr).Format;
  if (!versandformatMitXML(d.DocumentType, format)) return;
  const auto fehlt = erechnung::FehlendeVerkaeuferangaben(betriebForPdf(s, d));
  if (fehlt.empty()) {
    p.add("ok", "Angaben des Betriebs für die E-Rechnung vollständig");
    return;
  }
  p.add("fehler", "Für die E-Rechnung fehlt: " + join(fehlt, ", "),
        "Der Kunde erhält die Rechnung " + versandformatBeschreibung(format) +
            "; bitte die Angaben unter Betriebe → Betrieb bearbeiten ergänzen.");
}

}  // namespace

betriebe::Belegpruefung belegPruefen(Server& s, const betriebe::Document& d) {
  betriebe::Belegpruefung p = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).BelegPruefen(&d);
  eRechnungPruefen(s, d, p);
  return p;
}

namespace {

// The check of a checkable document, or none (not loadable, not checkable).
std::optional<std::pair<betriebe::Document, betriebe::Belegpruefung>> finPruefung(Server& s, int64_t id) {
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::Document d;
  try {
    d = repo.Get(id);
  } catch (const NotFound&) {
    // a document that is not there is refused by the finalisation itself
    return std::nullopt;
  }
  if (!belegPruefbar(&d)) return std::nullopt;
  betriebe::Belegpruefung p = belegPruefen(s, d);
  return std::make_pair(std::move(d), std::move(p));
}

}  // namespace

std::chrono::year_month_day belegTag(const std::string& datum) {
  int y = 0;
  unsigned m = 0, t = 0;
  if (std::sscanf(datum.c_str(), "%4d-%2u-%2u", &y, &m, &t) == 3) {
    std::chrono::year_month_day k{std::chrono::year(y), std::chrono::month(m), std::chrono::day(t)};
    if (k.ok()) return k;
  }
  return uhr::heute();
}

std::string belegDateiAblegen(Server& s, const std::string& pfad, const std::string& bytes) {
  const std::filesystem::path basis(pfad);
  const std::string stamm = (basis.parent_path() / basis.stem()).string(), endung = basis.extension().string();
  const auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  for (int n = 1; n < 10000; ++n) {
    const std::string kandidat = n == 1 ? pfad : stamm + "_" + std::to_string(n) + endung;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(uploadpath::Resolve(s.UploadsDir, kandidat), ec))) {
      if (betriebe::BelegDateiVergeben(repo, kandidat)) continue;
      // No document and no receipt records the file: what an output cut
      // off before its path was recorded left there. It is replaced, whole
      // or not, by the file it was meant to be.
      log::line(log::kHinweis, "Rest einer abgebrochenen Ausgabe ersetzt: " + kandidat);
      uploadpath::Schreiben(s.UploadsDir, kandidat, bytes);
      return kandidat;
    }
    try {
      // Written under a temporary name, brought to disk and only then given
      // its name: the name never stands for a part of the file.
      uploadpath::Anlegen(s.UploadsDir, kandidat, bytes, 0644);
      return kandidat;
    } catch (const uploadpath::Vorhanden&) {
      // taken in the meantime by another writer: the next name
    }
  }
  throw Error("Kein freier Dateiname für " + pfad);
}

bool belegPruefbar(const betriebe::Document* d) {
  if (!d || d->IsLocked) return false;
  if (d->DocumentType == "invoice" || d->DocumentType == "self_billing") return true;
  return d->DocumentType == "offer" && betriebe::IsDraftDocumentNumber(d->DocumentNumber);
}

namespace {

bool finGesperrtMelden(httpd::Response& w, httpd::Request& r, const betriebe::Document& d,
                       const betriebe::Belegpruefung& p, const std::string& prefix) {
  if (p.Fehler == 0) return false;
  flash::Set(w, r, "error",
             prefix + "Finalisieren nicht möglich – " + std::to_string(p.Fehler) +
                 " Angabe(n) fehlen oder sind fehlerhaft, siehe Prüfung.");
  httpd::redirect(w, r, documentViewPath(d) + "?pruefung=1#belegpruefung", 303);
  return true;
}

}  // namespace

bool finalisierenGesperrt(Server& s, httpd::Response& w, httpd::Request& r, int64_t id, const std::string& prefix) {
  auto p = finPruefung(s, id);
  return p && finGesperrtMelden(w, r, p->first, p->second, prefix);
}

bool finalisierenGesperrt(Server& s, httpd::Response& w, httpd::Request& r, const betriebe::Document& d,
                          const std::string& prefix) {
  if (!belegPruefbar(&d)) return false;
  return finGesperrtMelden(w, r, d, belegPruefen(s, d), prefix);
}

std::optional<betriebe::Belegpruefung> belegpruefungFuerAnsicht(Server& s, httpd::Request& r,
                                                                const betriebe::Document& d) {
  const auto& q = r.query();
  auto it = q.find("pruefung");
  if (it == q.end() || it->second.empty() || it->second.front() != "1") return std::nullopt;
  if (!belegPruefbar(&d)) return std::nullopt;
  betriebe::Belegpruefung p = belegPruefen(s, d);
  if (p.Fehler <= 0) return std::nullopt;
  return p;
}

BelegeOhneFehler belegeOhneFehler(Server& s, const std::vector<int64_t>& ids) {
  BelegeOhneFehler out;
  for (int64_t id : ids) {
    auto p = finPruefung(s, id);
    if (!p || p->second.Fehler == 0) {
      out.Frei.push_back(id);
      continue;
    }
    const betriebe::Document& d = p->first;
    out.Gesperrt.push_back(betriebe::BelegName(d.ID, d.DocumentNumber));
  }
  return out;
}

void handleBelegLivePruefung(Server& s, httpd::Request& r, httpd::Response& w) {
  const int64_t id = r.pathInt("id").value_or(0);
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::Document d;
  try {
    d = repo.Get(id);
  } catch (const NotFound&) {
    httpd::writeJSON(w, 404, boost::json::object{{"ok", false}});
    return;
  }
  if (!belegPruefbar(&d)) {
    httpd::writeJSON(w, 200, boost::json::object{{"ok", true}, {"pruefbar", false}});
    return;
  }
  const betriebe::Belegpruefung p = belegPruefen(s, d);
  boost::json::array punkte;
  for (const auto& pp : p.Punkte) {
    if (pp.Stufe == "ok") continue;
    punkte.push_back(boost::json::object{{"stufe", pp.Stufe}, {"text", pp.Text}, {"hilfe", pp.Hilfe}});
  }
  httpd::writeJSON(w, 200,
                   boost::json::object{{"ok", true},
                                       {"pruefbar", true},
                                       {"fehler", p.Fehler},
                                       {"warnungen", p.Warnungen},
                                       {"punkte", std::move(punkte)}});
}

void auditDocumentFinalize(Server& s, httpd::Request& r, const betriebe::Document& d, int64_t userID) {
  if (userID <= 0) return;
  const auth::User* u = userFromContext(r);
  auditDocumentFinalize(s, d, userID, u && u->ID == userID ? u->DisplayName : "", &r);
}

void auditDocumentFinalize(Server& s, const betriebe::Document& d, int64_t userID, const std::string& name,
                           const httpd::Request* r) {
  if (userID <= 0) return;
  const std::string eid = std::to_string(d.ID);
  // The finalisation and its postings: two entries, one statement.
  std::vector<audit::Schritt> schritte{{"finalize"}};
  const std::vector<int64_t> ids = documentMainBookingIDs(&d);
  boost::json::array liste;
  for (int64_t b : ids) liste.push_back(b);
  const boost::json::value neu =
      boost::json::object{{"booking_ids", std::move(liste)}, {"count", int64_t(ids.size())}};
  if (!ids.empty()) schritte.push_back({"book_receivable", nullptr, &neu});
  if (auto fehler = audit::LogSchritte(s.DB, userID, name, "document", eid, r, schritte))
    log::line(log::kFehler, "Protokoll der Finalisierung von Beleg " + eid + " nicht geschrieben: " + *fehler);
}

namespace {
betriebe::Document finAlsAusgestellt(betriebe::Document d);
// The document as issued with what its PDF and both e-invoices print beside
// it (the recipient, the deducted down payments, the payment link, the
// creditor id): read once for the files made from it, when the first of
// them is made.
struct finAusgabe {
  betriebe::Document d;
  std::optional<betriebe::DocumentRecipient> empf;
};
void finVorbereiten(Server& s, finAusgabe& a);
std::string finaleXRechnungAus(Server& s, betriebe::Document d, const std::string& syntax);
// gelesen: the checksum recorded for the syntax as the caller read it (none:
// read under the lock).
std::string finaleXRechnungAus(Server& s, finAusgabe& a, const std::string& syntax,
                               const std::optional<std::string>& gelesen = std::nullopt);
struct finPdf {
  std::string Pfad, Bytes;
};
finPdf dokumentPDFGespeichert(Server& s, int64_t id, finAusgabe* geladen);
std::shared_ptr<std::mutex> finPdfSperre(int64_t id);
finPdf dokumentPDFGesperrt(Server& s, int64_t id, finAusgabe* geladen, const betriebe::BelegPdfAblage& ablage,
                           betriebe::BelegDateienVermerk* vermerk);
// ablegen false: the kept file when it is whole, else the XML made in
// memory, with nothing written (neither the file nor its checksum).
std::string finaleXRechnungGesperrt(Server& s, finAusgabe& a, const std::string& syntax, const std::string& gelesen,
                                    betriebe::BelegDateienVermerk* vermerk, bool ablegen = true);
}  // namespace

namespace {

// A PDF made now whose path cannot be recorded (a full disk under the
// database) would lie in the folder as a file of no document: it goes, and
// is made again on its next read. The failure is passed on.
template <class F>
void pdfVermerkenOderEntfernen(Server& s, int64_t id, const std::optional<std::string>& neu, F&& vermerken) {
  try {
    vermerken();
  } catch (...) {
    if (neu && !neu->empty()) {
      std::error_code ec;
      std::filesystem::remove(uploadpath::Resolve(s.UploadsDir, *neu), ec);
      if (ec)
        log::line(log::kFehler, "Beleg " + std::to_string(id) + ": nicht vermerktes PDF " + *neu +
                                    " nicht entfernt: " + ec.message());
      else
        log::line(log::kWarnung, "Beleg " + std::to_string(id) + ": PDF " + *neu +
                                     " nicht vermerkt und wieder entfernt; es wird beim nächsten Abruf erstellt");
    }
    throw;
  }
}

}  // namespace

std::string Nacharbeit::Text() const {
  if (Info.empty()) return Warnung;
  return Warnung.empty() ? Info : Info + " " + Warnung;
}

Nacharbeit nachFinalisierung(Server& s, const betriebe::Document& beleg, int64_t userID) {
  const int64_t id = beleg.ID;
  haltepunkt("nach_finalisierung");
  // Project entries the document bills become billed; entries it no longer
  // holds are released and their material leaves stock if it has not yet.
  try {
    const std::vector<int64_t> frei =
        beleg.HatProjektbezug.value_or(true) ? betriebe::EintraegeAbrechnenFuerBeleg(s.DB, id) : std::vector<int64_t>{};
    const betriebe::StockRepository lager(s.DB);
    for (int64_t e : frei) {
      try {
        betriebe::ProjektMaterialAbgleichen(s.DB, &lager, e, userID, true);
      } catch (const std::exception& ex) {
        log::line(log::kWarnung, std::string("Projektmaterial nach der Finalisierung abgleichen: ") + ex.what());
      }
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Beleg " + std::to_string(id) + ": Projekt-Positionen nicht als abgerechnet vermerkt: " + e.what());
  }
  // The issued files are made now, from the final state and the business
  // as it is at finalisation; every later download, mail and print serves
  // these bytes.
  std::string warnung;
  try {
    // as the finalisation handed it on, for the PDF and both e-invoice syntaxes
    finAusgabe a{finAlsAusgestellt(beleg), std::nullopt};
    const betriebe::Document& d = a.d;
    if (d.IsLocked) {
      // All three under the document's lock, recorded in one write once
      // they stand (a request that asks for one meanwhile waits for it).
      const auto sperre = finPdfSperre(id);
      std::lock_guard lock(*sperre);
      const auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
      const auto ablage = betriebe::BelegPdfAblageLesen(repo, id);
      if (!ablage) throw NotFound("Beleg nicht gefunden");
      betriebe::BelegDateienVermerk vermerk;
      try {
        dokumentPDFGesperrt(s, id, &a, *ablage, &vermerk);
        // An e-invoice that cannot be made now is refused again on its
        // download, with the reason; the finalisation stands.
        if ((d.DocumentType == "invoice" || d.DocumentType == "credit_note") && d.CustomerID > 0) {
          try {
            for (const char* syntax : {"ubl", "cii"})
              finaleXRechnungGesperrt(s, a, syntax, std::string(syntax) == "cii" ? ablage->CiiSha256 : ablage->UblSha256,
                                      &vermerk);
          } catch (const std::exception& e) {
            log::line(log::kWarnung, "Beleg " + std::to_string(id) + ": XRechnung nicht gespeichert: " + e.what());
            // a full disk is said: the e-invoice is made on its next read
            if (speicherVoll(std::current_exception())) warnung = kDateienAusstehend;
          }
        }
      } catch (...) {
        // what was made before the failure is recorded all the same
        try {
          pdfVermerkenOderEntfernen(s, id, vermerk.PdfPfad, [&] { betriebe::BelegDateienVermerken(repo, id, vermerk); });
        } catch (const std::exception& e) {
          log::line(log::kFehler, "Beleg " + std::to_string(id) + ": abgelegte Dateien nicht vermerkt: " + e.what());
        }
        throw;
      }
      haltepunkt("beleg_dateien_abgelegt");
      pdfVermerkenOderEntfernen(s, id, vermerk.PdfPfad, [&] { betriebe::BelegDateienVermerken(repo, id, vermerk); });
    }
  } catch (const std::exception& e) {
    const std::exception_ptr err = std::current_exception();
    if (speicherVoll(err)) {
      // The document is final and stands: only its files wait for room.
      log::line(log::kFehler, "Beleg " + std::to_string(id) +
                                  ": ausgestellte Dateien nicht gespeichert: " + speicherVollProtokoll(err));
      warnung = kDateienAusstehend;
    } else {
      log::line(log::kFehler, "Beleg " + std::to_string(id) + ": ausgestellte Dateien nicht gespeichert: " + e.what());
      warnung = std::string("Das PDF des Belegs konnte nicht gespeichert werden: ") + anzeigeText(e);
    }
  }
  // A final offer or delivery note of a project becomes its lump-sum entry;
  // one already loaded stays as it is, so a refusal only goes to the log.
  if (beleg.ProjectID > 0 && (beleg.DocumentType == "offer" || beleg.DocumentType == "delivery_note")) {
    try {
      projects::Repository projekte(s.DB);
      if (beleg.DocumentType == "offer")
        projekte.LoadOfferAsEntry(beleg.ProjectID, id, userID);
      else
        projekte.LoadDeliveryNoteAsEntry(beleg.ProjectID, id, userID);
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "Beleg " + std::to_string(id) + " nicht als Projektposition übernommen: " + e.what());
    }
  }
  // The subscriptions the finalisation event made of the invoice's lines
  // were remembered for this document: taken once, here.
  Nacharbeit out;
  const auto [nummern, meldungen] = subscriptions::AnlageErgebnis(id);
  if (!nummern.empty()) out.Info = "Abonnement(s) angelegt: " + join(nummern, ", ") + ".";
  std::string abos;
  if (!meldungen.empty()) abos = "Abonnement nicht angelegt: " + join(meldungen, " ");
  // the kept files' warning first: it names what a download will lack
  out.Warnung = warnung.empty() ? abos : (abos.empty() ? warnung : warnung + " " + abos);
  return out;
}

std::vector<int64_t> documentMainBookingIDs(const betriebe::Document* d) {
  std::vector<int64_t> out;
  if (!d || !d->MainDBBookingIDs) return out;
  std::set<int64_t> gesehen;
  for (const std::string& teil : split(*d->MainDBBookingIDs, ',')) {
    const std::string t = trim(teil);
    if (t.empty()) continue;
    size_t pos = 0;
    int64_t v = 0;
    try {
      v = std::stoll(t, &pos, 10);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, std::string("Buchungsnummer „") + t + "“ am Beleg " + std::to_string(d->ID) +
                                   " nicht lesbar: " + ex.what());
      continue;
    }
    if (pos != t.size() || v < 1) continue;
    if (gesehen.insert(v).second) out.push_back(v);
  }
  return out;
}

namespace {

std::optional<std::string> finDateiLesen(Server& s, const std::string& pfad) {
  std::error_code ec;
  const std::filesystem::path datei = uploadpath::Resolve(s.UploadsDir, pfad);
  if (pfad.empty() || !std::filesystem::is_regular_file(datei, ec)) return std::nullopt;
  std::ifstream f(datei, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw Error("Datei konnte nicht gelesen werden: " + datei.string());
  return bytes;
}

// The document as it was issued: payments received later are no part of
// it (the page shows them).
betriebe::Document finAlsAusgestellt(betriebe::Document d) {
  d.PaidAmount = 0;
  d.Payments.clear();
  return d;
}

betriebe::Document finAusgestellt(Server& s, int64_t id) {
  return finAlsAusgestellt(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id));
}

bool finRechnungsart(const betriebe::Document& d) {
  return d.DocumentType == "invoice" || d.DocumentType == "credit_note" || d.DocumentType == "self_billing";
}

// Renders the document as PDF through the same steps as every download
// (with the CII invoice embedded where that applies), signs it when
// signing is on, stores it below "betriebe/invoices" and records path and
// hash on the document.
void finVorbereiten(Server& s, finAusgabe& a) {
  if (a.empf) return;
  betriebe::DocumentRecipient empf = documentRecipient(s, a.d);
  prepareXRechnungDocument(s, a.d, betriebFuerBeleg(s, a.d));
  a.empf = std::move(empf);
}

// vermerk: where the kept file is recorded for a later write; none: it is
// recorded at once.
finPdf dokumentPDFSpeichern(Server& s, int64_t id, finAusgabe& a, betriebe::BelegDateienVermerk* vermerk) {
  finVorbereiten(s, a);
  const betriebe::Document& d = a.d;
  const betriebe::Betrieb b = betriebForPdf(s, d);
  const betriebe::DocumentRecipient& empf = *a.empf;
  std::string xml;
  if (d.IsLocked && finRechnungsart(d) && embedXRechnungInPDF(s)) {
    try {
      auto p = belegEinvoiceParteien(s, d, b, empf.Recipient);
      xml = erechnung::GenerateXRechnungCII(d, p.Verkaeufer, p.Kaeufer, p.Strasse);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      // The invoice is issued as a plain PDF; its e-invoice download names
      // the reason.
      log::line(log::kFehler, "Beleg " + std::to_string(id) + ": XML für das PDF nicht erzeugt: " + e.what());
      xml.clear();
    }
  }
  finPdf out;
  out.Bytes = signPDF(s, belegPDF(s, d, b, &empf.Recipient, empf.AddressBlock, xml));
  out.Pfad = uploadpath::Dated("betriebe/invoices", belegPdfPrefix(d) + sanitizeDocumentNumber(d.DocumentNumber) + ".pdf",
                               belegTag(d.DocumentDate));
  out.Pfad = belegDateiAblegen(s, out.Pfad, out.Bytes);
  haltepunkt("beleg_pdf_abgelegt");
  if (vermerk) {
    vermerk->PdfPfad = out.Pfad;
    vermerk->PdfSha256 = sha256Hex(out.Bytes);
  } else {
    pdfVermerkenOderEntfernen(s, id, out.Pfad, [&] {
      betriebe::BelegPdfVermerken(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), id, out.Pfad,
                                  sha256Hex(out.Bytes));
    });
  }
  return out;
}

// The kept PDF of a document, rendered and kept first when there is none.
// A kept file that no longer matches its hash is refused, never replaced.
// One lock per document while its PDF is looked for and made: requests,
// the audit export and the receipt transfers that ask at once get the one
// file the first of them made, never several renders racing for the path
// and its recorded hash.
std::shared_ptr<std::mutex> finPdfSperre(int64_t id) {
  static std::mutex mu;
  static std::map<int64_t, std::weak_ptr<std::mutex>> sperren;
  std::lock_guard lock(mu);
  auto& w = sperren[id];
  auto p = w.lock();
  if (!p) {
    p = std::make_shared<std::mutex>();
    w = p;
  }
  for (auto it = sperren.begin(); it != sperren.end();)
    it = it->second.expired() && it->first != id ? sperren.erase(it) : std::next(it);
  return p;
}

finPdf dokumentPDFGespeichert(Server& s, int64_t id, finAusgabe* geladen) {
  const auto sperre = finPdfSperre(id);
  std::lock_guard lock(*sperre);
  const auto ablage = betriebe::BelegPdfAblageLesen(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), id);
  if (!ablage) throw NotFound("Beleg nicht gefunden");
  return dokumentPDFGesperrt(s, id, geladen, *ablage, nullptr);
}

// The same with the document's lock held and its kept files read.
finPdf dokumentPDFGesperrt(Server& s, int64_t id, finAusgabe* geladen, const betriebe::BelegPdfAblage& ablage,
                           betriebe::BelegDateienVermerk* vermerk) {
  finPdf out;
  out.Pfad = trim(ablage.Pfad);
  const std::string hash = trim(ablage.Sha256);
  auto bytes = finDateiLesen(s, out.Pfad);
  if (!bytes) {
    if (geladen) return dokumentPDFSpeichern(s, id, *geladen, vermerk);
    finAusgabe neu{finAusgestellt(s, id), std::nullopt};
    return dokumentPDFSpeichern(s, id, neu, vermerk);
  }
  const std::string ist = sha256Hex(*bytes);
  if (hash.empty()) {
    // the file is served as it stands; its checksum is a note beside it
    nebenbeiSchreiben("Prüfsumme des PDF von Beleg " + std::to_string(id), [&] {
      betriebe::BelegPdfPruefsummeNachtragen(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), id, ist);
    });
  } else if (ist != hash) {
    std::string was = "Das ausgestellte PDF";
    try {
      const betriebe::Document d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);
      const std::string& t = d.DocumentType;
      was += std::string(" von ") +
             (t == "invoice"                              ? "Rechnung "
              : t == "credit_note" || t == "self_billing" ? "Gutschrift "
              : t == "offer"                              ? "Angebot "
              : t == "delivery_note"                      ? "Lieferschein "
                                                          : "Beleg ") +
             d.DocumentNumber;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Beleg " + std::to_string(id) + " zum beschädigten PDF nicht lesbar: " + e.what());
      was += " des Belegs " + std::to_string(id);
    }
    throw DateiBeschaedigt(was, out.Pfad, hash);
  }
  out.Bytes = std::move(*bytes);
  return out;
}

// Where the XRechnung of a final document in one syntax is kept: nothing on
// the document records it, so the name carries the document's id, two
// businesses may issue one number in the same month.
std::string finXRechnungPfad(const betriebe::Document& d, const std::string& syntax) {
  return uploadpath::Dated("betriebe/invoices",
                           "xrechnung_" + sanitizeDocumentNumber(d.DocumentNumber) + "_" + syntax + "_" +
                               std::to_string(d.ID) + ".xml",
                           belegTag(d.DocumentDate));
}

// The name kept before the id was part of it. It is the document's own only
// while no other final document carries the number in that month.
// Without a file of that name (every document issued since) the database
// is not asked.
std::optional<std::string> finXRechnungPfadFrueher(Server& s, const betriebe::Document& d, const std::string& syntax) {
  if (d.DocumentDate.size() < 7) return std::nullopt;
  std::string pfad = uploadpath::Dated("betriebe/invoices",
                                       "xrechnung_" + sanitizeDocumentNumber(d.DocumentNumber) + "_" + syntax + ".xml",
                                       belegTag(d.DocumentDate));
  std::error_code ec;
  const bool da = std::filesystem::is_regular_file(uploadpath::Resolve(s.UploadsDir, pfad), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    log::line(log::kWarnung, "XRechnung unter dem früheren Namen " + pfad + " nicht prüfbar: " + ec.message());
  if (!da) return std::nullopt;
  if (betriebe::AndererFinalerBelegMitNummer(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), d.DocumentNumber,
                                             d.ID, d.DocumentDate.substr(0, 7)))
    return std::nullopt;
  return pfad;
}

}  // namespace

namespace {

// Whether kept bytes are the XRechnung as issued: not empty, and equal to
// the recorded checksum when there is one.
bool finXRechnungGanz(const std::optional<std::string>& bytes, const std::string& hash) {
  return bytes && !bytes->empty() && (hash.empty() || sha256Hex(*bytes) == hash);
}

// The XRechnung of a document loaded as issued, kept below the uploads
// folder when it is made the first time, with its checksum on the
// document. A kept file that is empty, unreadable or no longer the one
// issued is never served: it is made again from the final document, which
// gives the same invoice.
std::string finaleXRechnungAus(Server& s, betriebe::Document d, const std::string& syntax) {
  finAusgabe a{std::move(d), std::nullopt};
  return finaleXRechnungAus(s, a, syntax);
}

std::string finaleXRechnungAus(Server& s, finAusgabe& a, const std::string& syntax,
                               const std::optional<std::string>& gelesen) {
  const betriebe::Document& d = a.d;
  if (!d.IsLocked) throw Error("Rechnung muss finalisiert sein, bevor eine XRechnung erzeugt werden kann.");
  const std::string art = syntax == "cii" ? "cii" : "ubl";
  const auto sperre = finPdfSperre(d.ID);
  std::lock_guard lock(*sperre);
  if (gelesen) return finaleXRechnungGesperrt(s, a, art, *gelesen, nullptr);
  const auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  return finaleXRechnungGesperrt(s, a, art, betriebe::XRechnungPruefsummeLesen(repo, d.ID, art), nullptr);
}

// The same with the document's lock held and the recorded checksum read;
// vermerk: where a new checksum is recorded for a later write (none: at once).
std::string finaleXRechnungGesperrt(Server& s, finAusgabe& a, const std::string& syntax, const std::string& gelesen,
                                    betriebe::BelegDateienVermerk* vermerk, bool ablegen) {
  const betriebe::Document& d = a.d;
  if (!d.IsLocked) throw Error("Rechnung muss finalisiert sein, bevor eine XRechnung erzeugt werden kann.");
  const std::string art = syntax == "cii" ? "cii" : "ubl";
  const std::string pfad = finXRechnungPfad(d, art);
  const auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const std::string hash = trim(gelesen);
  // The checksum is a note beside the file, which is served either way: a
  // failed write of it goes to the log (the next read writes it).
  auto vermerken = [&](const std::string& sha) {
    if (!ablegen) return;
    if (!vermerk)
      return nebenbeiSchreiben("Prüfsumme der XRechnung (" + art + ") von Beleg " + std::to_string(d.ID),
                               [&] { betriebe::XRechnungPruefsummeVermerken(repo, d.ID, art, sha); });
    (art == "cii" ? vermerk->CiiSha256 : vermerk->UblSha256) = sha;
  };
  auto lesen = [&](const std::string& p) -> std::optional<std::string> {
    try {
      return finDateiLesen(s, p);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "XRechnung " + p + " nicht lesbar: " + e.what());
      return std::string();
    }
  };
  auto kept = lesen(pfad);
  if (finXRechnungGanz(kept, hash)) {
    if (hash.empty()) vermerken(sha256Hex(*kept));
    return *kept;
  }
  if (!kept) {
    if (auto frueher = finXRechnungPfadFrueher(s, d, art)) {
      auto alt = lesen(*frueher);
      if (finXRechnungGanz(alt, hash)) {
        if (hash.empty()) vermerken(sha256Hex(*alt));
        return *alt;
      }
    }
  } else {
    log::line(log::kWarnung, "XRechnung (" + art + ") des Belegs " + d.DocumentNumber + " war " +
                                 (kept->empty() ? "leer" : "nicht mehr die ausgestellte") + " und wird neu erstellt: " +
                                 pfad);
  }
  finVorbereiten(s, a);
  const betriebe::Betrieb b = betriebFuerBeleg(s, d);
  const std::string xml = xrechnungXML(s, d, b, a.empf->Recipient, art == "cii");
  if (!ablegen) return xml;
  // Whole or not at all under its name (temporary file, on disk, renamed);
  // the checksum follows once the file stands.
  uploadpath::Schreiben(s.UploadsDir, pfad, xml);
  vermerken(sha256Hex(xml));
  return xml;
}

}  // namespace

std::string ensureDocumentPDF(Server& s, int64_t id) { return dokumentPDFGespeichert(s, id, nullptr).Pfad; }

std::string finalesBelegPDF(Server& s, int64_t id) { return dokumentPDFGespeichert(s, id, nullptr).Bytes; }

std::string finaleXRechnung(Server& s, int64_t id, const std::string& syntax) {
  return finaleXRechnungAus(s, finAusgestellt(s, id), syntax);
}

std::string finalesBelegPDFMitXRechnung(Server& s, int64_t id, bool pflicht) {
  finAusgabe a{finAusgestellt(s, id), std::nullopt};
  const betriebe::Document& d = a.d;
  std::string pdf = dokumentPDFGespeichert(s, id, &a).Bytes;
  if (!d.IsLocked || !finRechnungsart(d) || d.Status == "draft") {
    if (pflicht) throw Invalid("ZUGFeRD-PDF konnte nicht erzeugt werden: der Beleg ist keine finalisierte Rechnung");
    return pdf;
  }
  try {
    if (pdfa::HatXRechnung(pdf)) return pdf;
    // The issued pages as they are, with the e-invoice kept for the document.
    const std::string xml = finaleXRechnungAus(s, a, "cii");
    return signPDF(s, betriebe::XRechnungNachtragen(pdf, d, betriebForPdf(s, d), xml));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    if (pflicht)
      throw Invalid(std::string("ZUGFeRD-PDF konnte nicht erzeugt werden: ") + anzeigeText(e), std::current_exception());
    log::line(log::kWarnung, "Beleg " + std::to_string(id) + ": PDF ohne eingebettete E-Rechnung: " + e.what());
    return pdf;
  }
}

std::string finalesBelegPDFOhneXRechnung(Server& s, int64_t id) {
  finAusgabe a{finAusgestellt(s, id), std::nullopt};
  std::string pdf = dokumentPDFGespeichert(s, id, &a).Bytes;
  if (!pdfa::HatXRechnung(pdf)) return pdf;
  finVorbereiten(s, a);
  const betriebe::Betrieb b = betriebFuerBeleg(s, a.d);
  return signPDF(s, belegPDF(s, a.d, b, &a.empf->Recipient, a.empf->AddressBlock, ""));
}

std::string keineERechnungGrund(Server& s, const betriebe::Document& d) {
  if (!d.IsLocked || !finRechnungsart(d) || d.Status == "draft") return "";
  try {
    // The checksum came with the document's read: the kept file is checked
    // against it without asking again; one not kept yet is made in memory
    // only.
    finAusgabe a{finAlsAusgestellt(d), std::nullopt};
    const auto sperre = finPdfSperre(d.ID);
    std::lock_guard lock(*sperre);
    finaleXRechnungGesperrt(s, a, "cii", d.CiiSha256.value_or(""), nullptr, false);
    return "";
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // the page shows the reason; every view would repeat it in the log
    return anzeigeText(e);
  }
}

BelegPdfAnBuchungen attachDocumentPDFToBookings(Server& s, int64_t id, const std::vector<int64_t>& bookingIDs,
                                                int64_t userID) {
  BelegPdfAnBuchungen out;
  if (bookingIDs.empty()) return out;
  out.Pfad = ensureDocumentPDF(s, id);
  const betriebe::Document d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);

  std::vector<int64_t> buchungen;
  std::set<int64_t> gesehen;
  for (int64_t b2 : bookingIDs)
    if (b2 > 0 && gesehen.insert(b2).second) buchungen.push_back(b2);
  finance::BelegdateiAnBuchungen(s.DB, buchungen, out.Pfad);
  if (buchungen.empty()) return out;
  const std::string beschreibung =
      (d.DocumentType == "credit_note" ? "Gutschrift " : "Rechnung ") + d.DocumentNumber;
  out.ReceiptID = finance::ReceiptRepository(s.DB, s.UploadsDir)
                      .AttachExistingFile(buchungen.front(), out.Pfad, "application/pdf", beschreibung, userID);
  return out;
}

void handleInvoiceFinalize(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  const int64_t id = beleg->ID;
  const auth::User* u = userFromContext(r);
  const int64_t uid = u ? u->ID : 0;
  const std::string seite = "/betriebe/invoices/" + std::to_string(id);

  // the check and the split group read the document this request loaded
  if (finalisierenGesperrt(s, w, r, *beleg, "")) return;
  TeilrechnungenVorab teile = teilrechnungenVorab(s, w, r, *beleg, "");
  if (teile.Beantwortet) return;
  if (teile.Teile.size() > 1) {
    teilrechnungenFinalisieren(s, w, r, id, teile.Teile);
    return;
  }

  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::FinalizeResult res;
  std::string fehler;
  try {
    res = repo.Finalize(id, uid);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    fehler = anzeigeText(e);
  }
  if (!fehler.empty()) {
    // A finalisation that failed after the lock stands: the invoice is
    // final, so its audit entries and follow-up work belong to it and the
    // failure is a warning beside them.
    bool jetztGesperrt = false;
    try {
      res.Beleg = repo.Get(id);
      jetztGesperrt = res.Beleg.IsLocked;
    } catch (const std::exception& ex) {
      log::line(log::kFehler, "Beleg " + std::to_string(id) + " nach der Finalisierung lesen: " + ex.what());
      jetztGesperrt = false;
    }
    if (beleg->IsLocked || !jetztGesperrt) {
      flash::Set(w, r, "error", fehler);
      httpd::redirect(w, r, seite, 303);
      return;
    }
    res.Posted = false;
    res.Note = fehler;
  }
  auditDocumentFinalize(s, r, res.Beleg, uid);
  const Nacharbeit nach = nachFinalisierung(s, res.Beleg, uid);
  const std::string& warnung = nach.Warnung;
  std::vector<std::string> teileText;
  if (!nach.Info.empty()) teileText.push_back(nach.Info);
  if (!warnung.empty()) teileText.push_back(warnung);
  const bool hinweis = !res.Posted && !res.Note.empty();
  if (hinweis) teileText.push_back(res.Note);
  if (!teileText.empty()) flash::Set(w, r, (!warnung.empty() || hinweis) ? "warning" : "success", join(teileText, " "));
  httpd::redirect(w, r, seite, 303);
}

void finalisierenMitNacharbeit(Server& s, httpd::Request& r, httpd::Response& w, int64_t id, int64_t userID,
                               const std::string& erfolg) {
  try {
    const betriebe::FinalizeResult f = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Finalize(id, userID);
    auditDocumentFinalize(s, r, f.Beleg, userID);
    // files that could not be kept turn the success into a warning naming them
    const Nacharbeit nach = nachFinalisierung(s, f.Beleg, userID);
    const std::string text = nach.Info.empty() ? erfolg : erfolg + " " + nach.Info;
    if (nach.Warnung.empty()) flash::Set(w, r, "success", text);
    else flash::Set(w, r, "warning", text + " " + nach.Warnung);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
}

}  // namespace kh::web
