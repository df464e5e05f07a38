#include "web/belege/stapel.h"

#include <zip.h>

#include <boost/json.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/ausgabe/beleg_pdf.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/ausgang_offen.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/belegmail.h"
#include "web/belege/finalisieren.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "web/shop_rueckmeldung.h"
#include "ziplimit/dos_zeit.h"

namespace kh::web {

namespace {

std::string stapelZurueck(const std::string& listAction) {
  if (listAction == "offers") return "/betriebe/offers";
  if (listAction == "delivery_notes") return "/betriebe/delivery-notes";
  if (listAction == "self_billing") return "/betriebe/self-billing";
  return "/betriebe/invoices";
}

// Local time as YYYYMMDD_HHMMSS for the names of the collective files.
std::string stapelZeitstempel() {
  return uhr::zeitText(uhr::jetzt(), "%Y%m%d_%H%M%S");
}

// Type and business of each selected id, read in one query; ids that do not
// exist are missing from the map.
struct stapelKopf {
  std::string Typ;
  int64_t BetriebID = 0;
  bool Entwurf = false;  // unlocked and in status "draft"
  std::string Nummer;    // as the pages name it (a draft as "Entwurf" and its id)
};
std::map<int64_t, stapelKopf> stapelKoepfe(Server& s, const std::vector<int64_t>& ids) {
  std::map<int64_t, stapelKopf> out;
  if (ids.empty()) return out;
  // named as the pages name them, never by a draft's provisional number
  for (const auto& k : betriebe::BelegKoepfe(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), ids))
    out[k.ID] = {k.Art, k.BetriebID, k.Entwurf, betriebe::BelegName(k.ID, k.Nummer)};
  return out;
}

// The documents of the selection in the business whose kind the user may
// not open (the right of belegArtRecht), by number or id; a bulk output must
// not hand out what the document's own page refuses. (Documents of other
// businesses are skipped by every bulk action and never named.)
std::vector<std::string> stapelOhneArtRecht(Server& s, httpd::Request& r, const std::vector<int64_t>& ids,
                                            int64_t betrieb) {
  std::vector<std::string> out;
  if (ids.empty()) return out;
  const auth::User* u = userFromContext(r);
  for (const auto& k : betriebe::BelegKoepfe(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), ids, betrieb)) {
    if (u && u->Can(belegArtRecht(k.Art))) continue;
    out.push_back(betriebe::BelegName(k.ID, k.Nummer));
  }
  return out;
}

// Answers 403 naming the refused documents; true when the request may go on.
bool stapelArtRechtPruefen(Server& s, httpd::Request& r, httpd::Response& w, const std::vector<int64_t>& ids,
                           int64_t betrieb) {
  std::vector<std::string> verweigert;
  try {
    verweigert = stapelOhneArtRecht(s, r, ids, betrieb);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Sammelausgabe: Berechtigungen prüfen");
    return false;
  }
  if (verweigert.empty()) return true;
  std::string liste;
  for (const auto& v : verweigert) liste += (liste.empty() ? "" : ", ") + v;
  httpd::httpError(w, "Keine Berechtigung für diese Belege: " + liste, 403);
  return false;
}

int64_t stapelBenutzer(const httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

void stapelProtokoll(Server& s, httpd::Request& r, const std::string& aktion, const std::string& id,
                     const boost::json::value* alt, const boost::json::value* neu) {
  const auth::User* u = userFromContext(r);
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", aktion, "document", id, &r, alt, neu);
}

// The first five names, and how many more.
std::string stapelNamen(const std::vector<std::string>& belege) {
  std::vector<std::string> erste(belege.begin(), belege.begin() + std::min<size_t>(5, belege.size()));
  std::string out = join(erste, ", ");
  if (belege.size() > 5) out += " und " + std::to_string(belege.size() - 5) + " weitere";
  return out;
}

// What a bulk action could not do, apart from what it passed over on
// purpose: each failed document by reason (a full disk in its one text),
// said in the flash with the first five documents of each reason.
struct stapelFehlschlaege {
  std::map<std::string, std::vector<std::string>> jeGrund;
  int64_t anzahl = 0;

  // Inside the catch block of the document's failure.
  void vermerken(const std::string& was, int64_t id, const std::string& nummer) {
    const std::exception_ptr err = std::current_exception();
    log::line(log::kFehler, was + " Beleg " + std::to_string(id) + ": " + errorText(err));
    jeGrund[anzeigeText(err)].push_back(nummer);
    ++anzahl;
  }
  bool leer() const { return anzahl == 0; }
  // " Nicht finalisiert (47): Entwurf 4, Entwurf 5, … und 42 weitere – <reason>" per reason.
  std::string text(const std::string& nicht) const {
    std::string out;
    for (const auto& [grund, belege] : jeGrund) {
      out += " " + nicht + " (" + std::to_string(belege.size()) + "): " + stapelNamen(belege) + " – " + grund;
      if (!grund.empty() && grund.back() != '.') out += ".";
    }
    return out;
  }
};

// What the follow-up of the finalised documents said, each sentence once
// with the documents it concerns, in the order they came.
struct stapelHinweise {
  std::vector<std::pair<std::string, std::vector<std::string>>> jeText;
  void vermerken(const std::string& text, const std::string& beleg) {
    if (text.empty()) return;
    for (auto& [t, belege] : jeText)
      if (t == text) return belege.push_back(beleg);
    jeText.push_back({text, {beleg}});
  }
  bool leer() const { return jeText.empty(); }
  // " RE-1, RE-2: <text>" per text; the files waiting for room in the
  // plural when several documents wait.
  std::string text() const {
    std::string out;
    for (const auto& [t, belege] : jeText)
      out += " " + stapelNamen(belege) + ": " + (t == kDateienAusstehend && belege.size() > 1 ? kDateienAusstehendMehrere : t);
    return out;
  }
};

// A refusal in the service's own words (the document's state stands in
// the way) is a document passed over; a full disk, a database gone or an
// engine's failure is a document that failed.
bool stapelAbgelehnt(const std::exception_ptr& err) {
  return !speicherVoll(err) && !datenbankWeg(err) && !errorIsRaw(err);
}

std::string stapelIDListe(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

// "finalize_drafts": the split-invoice check, then the drafts of the
// business and of the route's kind, finalised one by one, each followed by
// its audit entries and follow-up work.
// Sends the selection as the one-click mail does; failures are listed,
// the first five of them.
flash::Message stapelMailen(Server& s, httpd::Request& r, const std::vector<int64_t>& auswahl,
                            const std::string& art, int64_t betrieb) {
  const auth::User* u = userFromContext(r);
  const std::string typ = art == "self_billing" ? "self_billing" : "invoice";
  const BulkMailErgebnis e =
      bulkSendInvoiceEmails(s, auswahl, betrieb, u ? u->ID : 0, u ? u->DisplayName : "", &r, typ);
  std::string text = std::to_string(e.Gesendet) + (typ == "self_billing" ? " Gutschrift(en)" : " Rechnung(en)") +
                     " per E-Mail versendet, " + std::to_string(e.NichtGesendet) + " übersprungen.";
  if (!e.Fehler.empty()) {
    std::vector<std::string> erste(e.Fehler.begin(), e.Fehler.begin() + std::min<size_t>(5, e.Fehler.size()));
    text += " Hinweise: " + join(erste, "; ");
    if (e.Fehler.size() > 5) text += " …";
  }
  return {e.Fehler.empty() ? "success" : "warning", text};
}

flash::Message stapelFinalisieren(Server& s, httpd::Request& r, const std::vector<int64_t>& auswahl,
                                  const std::string& art, int64_t betrieb) {
  const TeilrechnungenStapel teile = teilrechnungenImStapel(s, auswahl);
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const auto koepfe = stapelKoepfe(s, teile.Finalisieren);
  const int64_t benutzer = stapelBenutzer(r);
  int64_t fertig = 0, uebersprungen = static_cast<int64_t>(teile.Zurueckgehalten.size());
  stapelFehlschlaege fehlschlaege;
  stapelHinweise warnungen, infos;
  for (int64_t id : teile.Finalisieren) {
    auto k = koepfe.find(id);
    // Documents of another business are skipped before anything of them is read.
    if (k == koepfe.end() || k->second.BetriebID != betrieb || k->second.Typ != art) {
      ++uebersprungen;
      continue;
    }
    if (!k->second.Entwurf) {
      ++uebersprungen;
      continue;
    }
    betriebe::FinalizeResult f;
    try {
      f = repo.Finalize(id, benutzer);
    } catch (const std::exception& e) {
      // A failure (a full disk) is named with its reason, never counted
      // with what was final already; a refusal of the draft is passed over.
      if (!stapelAbgelehnt(std::current_exception())) {
        fehlschlaege.vermerken("Sammelfinalisierung", id, k->second.Nummer);
        continue;
      }
      log::line(log::kFehler, "Sammelfinalisierung Beleg " + std::to_string(id) + ": " + e.what());
      ++uebersprungen;
      continue;
    }
    ++fertig;
    auditDocumentFinalize(s, r, f.Beleg, benutzer);
    const Nacharbeit nach = nachFinalisierung(s, f.Beleg, benutzer);
    const std::string name = betriebe::BelegName(f.Beleg.ID, f.Beleg.DocumentNumber);
    infos.vermerken(nach.Info, name);
    warnungen.vermerken(nach.Warnung, name);
  }
  std::string text = std::to_string(fertig) + " finalisiert, " + std::to_string(uebersprungen) + " übersprungen.";
  if (!teile.Zurueckgehalten.empty()) {
    std::string labels;
    for (const auto& l : teile.Zurueckgehalten) labels += (labels.empty() ? "" : ", ") + l;
    text += " Wegen fehlender Pflichtangaben nicht finalisiert: " + labels + " – Details beim einzelnen Finalisieren.";
  }
  text += fehlschlaege.text("Nicht finalisiert") + infos.text() + warnungen.text();
  if (!fehlschlaege.leer()) return {"error", text};
  return {(!teile.Zurueckgehalten.empty() || !warnungen.leer()) ? "warning" : "success", text};
}

// "delete_drafts": the deletion service decides what is a deletable draft.
flash::Message stapelLoeschen(Server& s, httpd::Request& r, const std::vector<int64_t>& auswahl, int64_t betrieb) {
  betriebe::BulkResult e;
  try {
    e = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).BulkDeleteDrafts(auswahl, betrieb);
  } catch (const std::exception& ex) {
    // nothing was deleted, and not for want of deletable drafts
    log::line(log::kFehler, std::string("Sammellöschung: ") + ex.what());
    return {"error", "Kein Entwurf gelöscht: " + anzeigeText(ex)};
  }
  for (int64_t id : e.ProcessedIDs) stapelProtokoll(s, r, "delete", std::to_string(id), nullptr, nullptr);
  if (e.Processed == 0)
    return {"warning", "Kein Entwurf gelöscht: Die Auswahl enthielt keine löschbaren Entwürfe."};
  std::string text = std::to_string(e.Processed) + " Entwurf/Entwürfe gelöscht.";
  if (e.Skipped > 0) text += " " + std::to_string(e.Skipped) + " übersprungen (bereits finalisiert oder nicht löschbar).";
  return {"success", text};
}

std::string stapelHeute() {
  return uhr::heuteISO();
}

// "mark_paid": the open rest of each final document of the business and of
// the route's kind is recorded as paid today.
flash::Message stapelBezahlt(Server& s, httpd::Request& r, const std::vector<int64_t>& auswahl, const std::string& art,
                             const betriebe::Betrieb& b) {
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const betriebe::PaymentMethodRepository methoden(s.DB);
  const auto koepfe = stapelKoepfe(s, auswahl);
  const int64_t benutzer = stapelBenutzer(r);
  int64_t verarbeitet = 0, mitBuchung = 0, ohneBuchung = 0, uebersprungen = 0;
  stapelFehlschlaege fehlschlaege;
  for (int64_t id : auswahl) {
    auto k = koepfe.find(id);
    if (k == koepfe.end() || k->second.BetriebID != b.ID || k->second.Typ != art) {
      ++uebersprungen;
      continue;
    }
    try {
      const betriebe::Document d = repo.Get(id);
      // An invoice is paid for what the ledger keeps open for it (its credit
      // notes included); a credit note for what it still owes back.
      const double offen = d.DocumentType == "invoice" && d.IsLocked
                               ? finance::AusgangOffen(s.DB, id)
                               : std::round((std::abs(d.TotalGross) - d.PaidAmount) * 100) / 100;
      if (!d.IsLocked || d.Status == "cancelled" || d.Status == "paid" || d.Status == "refunded" || offen <= 0.004) {
        ++uebersprungen;
        continue;
      }
      std::string methode = trim(d.PaymentMethod.value_or(""));
      if (methode.empty()) methode = "manual";
      const int64_t konto =
          methoden.ResolveChartAccountID(d.BetriebID, methode, b.MainDBBankChartAccountID.value_or(0));
      betriebe::PaymentResult ergebnis;
      betriebe::PaymentMeta meta;
      meta.Method = methode;
      meta.Reference = "Sammelzahlung";
      meta.Notes = "Per Sammelaktion als bezahlt markiert (Methode: " + methode + ")";
      meta.BookingBestEffort = true;
      meta.DescriptionSuffix = " (Sammelaktion, " + methode + ")";
      meta.Result = &ergebnis;
      repo.RecordPayment(id, stapelHeute(), offen, konto, benutzer, meta);
      ++verarbeitet;
      ++(ergebnis.BookingID > 0 ? mitBuchung : ohneBuchung);
      boost::json::value neu = boost::json::object{
          {"payment_id", ergebnis.PaymentID}, {"amount", offen}, {"method", methode}, {"reference", "Sammelzahlung"}};
      stapelProtokoll(s, r, "payment_add", std::to_string(id), nullptr, &neu);
    } catch (const std::exception& e) {
      if (!stapelAbgelehnt(std::current_exception())) {
        fehlschlaege.vermerken("Sammelbezahlung", id, k->second.Nummer);
        continue;
      }
      // Refused by the payment (another write came first): skipped, as the
      // answer says, and no failure of the program.
      log::line(log::kHinweis, "Sammelbezahlung Beleg " + std::to_string(id) + " übersprungen: " + e.what());
      ++uebersprungen;
    }
  }
  std::string text = std::to_string(verarbeitet) + " Beleg(e) als bezahlt verarbeitet";
  if (mitBuchung > 0) text += ", davon " + std::to_string(mitBuchung) + " mit Zahlungsbuchung";
  if (ohneBuchung > 0)
    text += " (" + std::to_string(ohneBuchung) +
            " ohne Buchung – Gegenkonto der Zahlungsmethode bzw. Forderungskonto fehlt)";
  text += ".";
  if (uebersprungen > 0) text += " " + std::to_string(uebersprungen) + " übersprungen.";
  text += fehlschlaege.text("Nicht als bezahlt verbucht");
  return {fehlschlaege.leer() ? "success" : "error", text};
}

// "cancel": a final document gets its cancellation invoice, a draft is
// deleted; refusals of the service count as skipped.
flash::Message stapelStornieren(Server& s, httpd::Request& r, const std::vector<int64_t>& auswahl, int64_t betrieb) {
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const auto koepfe = stapelKoepfe(s, auswahl);
  const int64_t benutzer = stapelBenutzer(r);
  int64_t erledigt = 0, uebersprungen = 0;
  stapelFehlschlaege fehlschlaege;
  for (int64_t id : auswahl) {
    auto k = koepfe.find(id);
    if (k == koepfe.end() || k->second.BetriebID != betrieb) {
      ++uebersprungen;
      continue;
    }
    try {
      const betriebe::Document d = repo.Get(id);
      if (d.Status == "cancelled") {
        ++uebersprungen;
        continue;
      }
      const int64_t storno = repo.Cancel(id, benutzer);
      ++erledigt;
      if (storno > 0) {
        stapelProtokoll(s, r, "cancel", std::to_string(id), nullptr, nullptr);
        stapelProtokoll(s, r, "create_storno", std::to_string(storno), nullptr, nullptr);
      } else {
        boost::json::value alt = boost::json::object{{"document_type", d.DocumentType},
                                                     {"document_number", d.DocumentNumber},
                                                     {"customer_id", d.CustomerID},
                                                     {"total_gross", d.TotalGross}};
        stapelProtokoll(s, r, "delete_draft", std::to_string(id), &alt, nullptr);
      }
    } catch (const std::exception& e) {
      if (!stapelAbgelehnt(std::current_exception())) {
        fehlschlaege.vermerken("Sammelstorno", id, k->second.Nummer);
        continue;
      }
      log::line(log::kFehler, "Sammelstorno Beleg " + std::to_string(id) + ": " + e.what());
      ++uebersprungen;
    }
  }
  // The cancellations just made go to the shops now, before the list is shown.
  if (erledigt > 0) s.shopRueckmeldungAnstossen();
  std::string text = std::to_string(erledigt) + " Beleg(e) storniert bzw. als Entwurf gelöscht.";
  if (uebersprungen > 0) text += " " + std::to_string(uebersprungen) + " übersprungen.";
  text += fehlschlaege.text("Nicht storniert");
  return {fehlschlaege.leer() ? "success" : "error", text};
}

// The archive of one request, built in memory and handed out only whole.
class stapelZip {
 public:
  stapelZip() {
    zip_error_init(&fehler_);
    quelle_ = zip_source_buffer_create(nullptr, 0, 0, &fehler_);
    if (!quelle_) throw Error("ZIP-Archiv konnte nicht angelegt werden");
    za_ = zip_open_from_source(quelle_, ZIP_TRUNCATE, &fehler_);
    if (!za_) {
      zip_source_free(quelle_);
      throw Error("ZIP-Archiv konnte nicht angelegt werden");
    }
    zip_source_keep(quelle_);
  }
  ~stapelZip() {
    if (za_) zip_discard(za_);
    if (quelle_) zip_source_free(quelle_);
    zip_error_fini(&fehler_);
  }
  stapelZip(const stapelZip&) = delete;
  stapelZip& operator=(const stapelZip&) = delete;

  bool hat(const std::string& name) const { return namen_.count(name) > 0; }
  bool hinzufuegen(const std::string& name, std::string inhalt) {
    daten_.push_back(std::move(inhalt));
    zip_source_t* s = zip_source_buffer(za_, daten_.back().data(), daten_.back().size(), 0);
    if (!s) return false;
    zip_int64_t idx = zip_file_add(za_, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      return false;
    }
    if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) < 0 ||
        ziplimit::eintragszeitSetzen(za_, static_cast<zip_uint64_t>(idx), uhr::jetztSekunden()) < 0)
      return false;
    namen_.insert(name);
    return true;
  }
  std::string fertig() {
    if (zip_close(za_) < 0) throw Error("ZIP-Archiv konnte nicht geschrieben werden");
    za_ = nullptr;
    std::string out;
    if (zip_source_open(quelle_) < 0) throw Error("ZIP-Archiv konnte nicht gelesen werden");
    zip_source_seek(quelle_, 0, SEEK_END);
    const zip_int64_t groesse = zip_source_tell(quelle_);
    zip_source_seek(quelle_, 0, SEEK_SET);
    out.resize(groesse > 0 ? static_cast<size_t>(groesse) : 0);
    const zip_int64_t gelesen = out.empty() ? 0 : zip_source_read(quelle_, out.data(), out.size());
    zip_source_close(quelle_);
    if (gelesen != static_cast<zip_int64_t>(out.size())) throw Error("ZIP-Archiv konnte nicht gelesen werden");
    return out;
  }

 private:
  zip_error_t fehler_;
  zip_source_t* quelle_ = nullptr;
  zip_t* za_ = nullptr;
  std::deque<std::string> daten_;
  std::set<std::string> namen_;
};

}  // namespace

std::vector<int64_t> stapelAuswahl(const httpd::Request& r) {
  std::vector<int64_t> out;
  std::set<int64_t> gesehen;
  auto it = r.postForm.find("document_ids");
  if (it == r.postForm.end()) return out;
  for (const auto& v : it->second) {
    int64_t id = 0;
    auto [ende, fehler] = std::from_chars(v.data(), v.data() + v.size(), id);
    if (v.empty() || fehler != std::errc() || ende != v.data() + v.size()) continue;
    if (gesehen.insert(id).second) out.push_back(id);
  }
  return out;
}

void belegeSammelaktion(Server& s, httpd::Request& r, httpd::Response& w, const std::string& art) {
  const ShopRueckmeldungAmEnde anstoss{s};
  if (!formularPruefen(s, w, r)) return;
  std::string listAction = ersterWert(r.postForm, "list_action");
  if (art == "self_billing") listAction = "self_billing";
  else if (listAction == "self_billing") listAction.clear();
  const std::string zurueck = stapelZurueck(listAction);
  betriebe::Betrieb aktuell;
  try {
    aktuell = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    // no business chosen: back to the list, which asks for one
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  const int64_t betrieb = aktuell.ID;
  // The route's family: self-billing credit notes, or everything else.
  std::vector<int64_t> auswahl;
  try {
    const auto koepfe = stapelKoepfe(s, stapelAuswahl(r));
    for (int64_t id : stapelAuswahl(r)) {
      auto k = koepfe.find(id);
      if (k != koepfe.end() && (k->second.Typ == "self_billing") == (art == "self_billing")) auswahl.push_back(id);
    }
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Sammelaktion: Auswahl lesen");
  }
  if (auswahl.empty()) {
    flash::Set(w, r, "warning", "Bitte mindestens einen Beleg auswählen.");
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  // self-billing credit notes have the right of their own route
  if (art != "self_billing" && !stapelArtRechtPruefen(s, r, w, auswahl, betrieb)) return;
  const std::string aktion = ersterWert(r.postForm, "bulk_action");
  flash::Message m;
  if (aktion == "finalize_drafts") m = stapelFinalisieren(s, r, auswahl, art, betrieb);
  else if (aktion == "delete_drafts") m = stapelLoeschen(s, r, auswahl, betrieb);
  else if (aktion == "mark_paid") m = stapelBezahlt(s, r, auswahl, art, aktuell);
  else if (aktion == "cancel") m = stapelStornieren(s, r, auswahl, betrieb);
  else if (aktion == "send_email") m = stapelMailen(s, r, auswahl, art, betrieb);
  else m = {"error", "Unbekannte Sammelaktion."};
  flash::Set(w, r, m.Type, m.Message);
  httpd::redirect(w, r, zurueck, 303);
}

void handleInvoicesBulk(Server& s, httpd::Request& r, httpd::Response& w) { belegeSammelaktion(s, r, w, "invoice"); }

void handleSelfBillingBulk(Server& s, httpd::Request& r, httpd::Response& w) {
  belegeSammelaktion(s, r, w, "self_billing");
}

void handleInvoicesBulkPrint(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const std::string zurueck = stapelZurueck(ersterWert(r.postForm, "list_action"));
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    // no business chosen: back to the list, which asks for one
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  const std::vector<int64_t> auswahl = stapelAuswahl(r);
  if (auswahl.empty()) {
    flash::Set(w, r, "warning", "Bitte mindestens einen Beleg zum Drucken auswählen.");
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  if (!stapelArtRechtPruefen(s, r, w, auswahl, b.ID)) return;
  std::vector<betriebe::Document> belege;
  try {
    // Documents of other businesses drop out in the query itself.
    belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).GetManyOrderedByNumber(auswahl, b.ID);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Belege für Sammeldruck laden");
  }
  if (belege.empty()) {
    flash::Set(w, r, "error", "Keine druckbaren Belege ausgewählt.");
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  std::vector<std::string> adressen, ausgestellt;
  // Printed as downloaded: a locked document as it was issued, a draft with
  // the payment link, the deducted down payments and the direct-debit data
  // its own PDF shows.
  std::string pdf;
  try {
    for (auto& d : belege) {
      adressen.push_back(documentRecipient(s, d).AddressBlock);
      prepareXRechnungDocument(s, d, b);
      ausgestellt.push_back(d.IsLocked ? finalesBelegPDF(s, d.ID) : std::string());
    }
    pdf = betriebe::GenerateCombinedPDF(belege, b, adressen, s.UploadsDir, ausgestellt);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    log::line(log::kFehler, std::string("Sammeldruck fehlgeschlagen: ") + e.what());
    flash::Set(w, r, "error", std::string("Sammeldruck fehlgeschlagen: ") + anzeigeText(e));
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  std::vector<int64_t> gedruckt;
  for (const auto& d : belege) gedruckt.push_back(d.ID);
  stapelProtokoll(s, r, "documents_print_combined", stapelIDListe(gedruckt), nullptr, nullptr);
  for (const auto& d : belege) {
    if (!belegFinal(d)) {
      // Drafts print without the mark of a printed document; a shop order's
      // draft counts as worked on.
      entwurfAusgegeben(s, d.ID);
      continue;
    }
    try {
      betriebe::AlsGedrucktVermerken(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), d.ID);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + " als gedruckt markieren: " + e.what());
    }
  }
  auto& h = w.header();
  h.set("Content-Type", "application/pdf");
  h.set("Content-Disposition", httpd::dispositionKopf("inline", "belege_druck_" + stapelZeitstempel() + ".pdf"));
  h.set("Content-Length", std::to_string(pdf.size()));
  h.set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(pdf);
}

void handleInvoicesBulkPdfZip(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const std::string listAction = ersterWert(r.postForm, "list_action");
  const std::string zurueck = stapelZurueck(listAction);
  int64_t betrieb = 0;
  try {
    betrieb = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // no business chosen: back to the list, which asks for one
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  const std::vector<int64_t> auswahl = stapelAuswahl(r);
  if (auswahl.empty()) {
    flash::Set(w, r, "warning", "Bitte mindestens einen Beleg auswählen.");
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  if (!stapelArtRechtPruefen(s, r, w, auswahl, betrieb)) return;
  const std::string feld = ersterWert(r.postForm, "xrechnung_syntax");
  const std::string syntax = feld == "cii" ? "cii" : "ubl";
  std::map<int64_t, stapelKopf> koepfe;
  try {
    koepfe = stapelKoepfe(s, auswahl);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "XRechnung-ZIP: Auswahl lesen");
  }
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  std::optional<betriebe::Betrieb> b;
  int64_t uebersprungen = 0, eintraege = 0;
  std::vector<std::string> fehler;
  std::optional<stapelZip> zip;
  try {
    zip.emplace();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "XRechnung-ZIP");
  }
  for (int64_t id : auswahl) {
    // Documents of another business are skipped before anything of them is read.
    auto k = koepfe.find(id);
    if (k == koepfe.end() || k->second.BetriebID != betrieb ||
        (k->second.Typ != "invoice" && k->second.Typ != "credit_note" && k->second.Typ != "self_billing")) {
      ++uebersprungen;
      continue;
    }
    betriebe::Document d;
    std::string xml;
    try {
      d = repo.Get(id);
      if (!d.IsLocked) {
        ++uebersprungen;
        continue;
      }
      if (!b) b = betriebe::Repository(s.DB).Get(betrieb);
      betriebe::DocumentRecipient empf = documentRecipient(s, d);
      prepareXRechnungDocument(s, d, *b);
      xml = xrechnungXML(s, d, *b, empf.Recipient, syntax == "cii");
    } catch (const std::exception& e) {
      log::line(log::kFehler, "XRechnung für Sammel-ZIP (Beleg " + std::to_string(id) + ") fehlgeschlagen: " + e.what());
      fehler.push_back((d.DocumentNumber.empty() ? std::to_string(id) : d.DocumentNumber) + ": " + anzeigeText(e));
      ++uebersprungen;
      continue;
    }
    const std::string nummer = sanitizeDocumentNumber(d.DocumentNumber);
    std::string name = "xrechnung_" + nummer + "_" + syntax + ".xml";
    for (int zaehler = 2; zip->hat(name); ++zaehler)
      name = "xrechnung_" + nummer + "_" + std::to_string(zaehler) + "_" + syntax + ".xml";
    if (!zip->hinzufuegen(name, xml)) {
      ++uebersprungen;
      continue;
    }
    ++eintraege;
    // The stored copy is best effort; the entry is delivered either way.
    try {
      xrechnungAblegen(s, d, xml);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "XRechnung für Sammel-ZIP (Beleg " + std::to_string(id) + ") speichern: " + e.what());
    }
    try {
      betriebe::AlsHeruntergeladenVermerken(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), d.ID);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + " als heruntergeladen markieren: " + e.what());
    }
  }
  if (eintraege == 0) {
    std::string text = "Keine herunterladbaren Belege ausgewählt – die XRechnung gibt es erst nach dem Finalisieren.";
    if (uebersprungen > 0) text += " " + std::to_string(uebersprungen) + " übersprungen.";
    if (!fehler.empty()) {
      std::string f;
      for (const auto& t : fehler) f += (f.empty() ? "" : "; ") + t;
      text += " " + f;
    }
    flash::Set(w, r, "warning", text);
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  std::string archiv;
  try {
    archiv = zip->fertig();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "XRechnung-ZIP");
  }
  boost::json::value neu = boost::json::object{{"count", static_cast<int64_t>(auswahl.size())},
                                               {"files", eintraege},
                                               {"format", "xrechnung_" + syntax}};
  stapelProtokoll(s, r, "documents_download_zip", stapelIDListe(auswahl), nullptr, &neu);
  auto& h = w.header();
  h.set("Content-Type", "application/zip");
  h.set("Content-Disposition",
        httpd::dispositionKopf("attachment", std::string(listAction == "self_billing" ? "gutschriften" : "rechnungen") +
                                                 "_xrechnung_" + stapelZeitstempel() + ".zip"));
  h.set("Content-Length", std::to_string(archiv.size()));
  h.set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(archiv);
}

}  // namespace kh::web
