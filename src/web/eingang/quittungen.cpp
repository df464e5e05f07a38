/*
 * Lists the receipts of the current business and takes in new ones from uploaded photos and PDF
 * files. The upload handles the files one after another: check, prepare, store, create the record,
 * then read it; a refused file becomes a message while the rest go on. Reading comes last because
 * quittungAuslesen finds the file through the record. It is shared with the receipt page and saves
 * what it recognises, with accounts added by quittungKontierungErgaenzen. Results reach the next
 * page as flash messages after a redirect.
 */
#include <boost/describe/class.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/vorschlaege.h"
#include "betriebe/erkennung/ocr.h"
#include "betriebe/erkennung/quittungen.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "tmpl/describe.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/eingang/incoming.h"
#include "web/render.h"
#include "web/server.h"
#include "web/uploads.h"
#include "web/zugriff.h"

namespace kh::betriebe {
BOOST_DESCRIBE_STRUCT(QuittungsZeile, (),
                      (ID, Datum, Haendler, Nummer, Brutto, Bezahlt, Status, Zahlart, Datei, Bild, Kategorie,
                       OhneBetrag, Kleinbetrag, ErstelltAm, BankOffen, ZahlartLabel, KategorieText))
}  // namespace kh::betriebe

namespace kh::web {

namespace {

namespace ein = betriebe::eingang;
// Kept without a trailing slash, because "/" plus an ID or "?status=offen" is appended to it.
constexpr const char* kQuittungListe = "/betriebe/quittungen";
// In bytes, 402 MiB for a whole request body; it bounds both the upload and the discarded share.
constexpr int64_t kQuittungKoerperMax = 421527552;

}  // namespace

// For cash, the account set for the business's payment method comes first and the general cash
// account second. Any way of payment other than "cash" and "private", such as "card", yields 0,
// meaning no payment account.
int64_t quittungZahlungskonto(Server& s, int64_t betriebID, const std::string& zahlart) {
  if (zahlart == "cash") {
    const int64_t k = betriebe::PaymentMethodRepository(s.DB).ResolveChartAccountID(betriebID, "cash", 0);
    return k > 0 ? k : betriebe::QuittungKasseKonto(s.DB);
  }
  if (zahlart == "private") return betriebe::QuittungPrivatKonto(s.DB);
  return 0;
}

// Fills the expense account in a fixed order: one already set, then the merchant's suggestion,
// then the category's account. With none set, a suggestion of 17 and a category account of 23, the
// result is 17. The payment account is always set anew from the way of payment.
void quittungKontierungErgaenzen(Server& s, int64_t betriebID, betriebe::QuittungEingabe& e) {
  if (e.AufwandKontoID <= 0 && !trim(e.Haendler).empty())
    if (auto v = ein::FindeBuchungsVorschlag(s.DB, betriebID, e.KontaktID, "", e.Haendler); v && v->ExpenseAccountID > 0)
      e.AufwandKontoID = v->ExpenseAccountID;
  if (e.AufwandKontoID <= 0 && !e.Kategorie.empty()) e.AufwandKontoID = betriebe::QuittungKategorieKonto(s.DB, e.Kategorie);
  e.ZahlungskontoID = quittungZahlungskonto(s, betriebID, e.Zahlart);
}

// Overwrites the stored entry when a total or a merchant was recognised. Errors from loading or
// reading pass to the caller, while a failed save is logged and the proposal is still returned.
betriebe::Quittungsvorschlag quittungAuslesen(Server& s, int64_t id, int64_t betriebID) {
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  const ein::IncomingInvoice inv = repo.Get(id);
  // A receipt without a file gives an empty proposal and leaves the stored text and entry
  // untouched.
  if (!inv.PdfPath || inv.PdfPath->empty()) return {};
  auto [v, text] = repo.QuittungAuslesen(uploadpath::Resolve(s.UploadsDir, *inv.PdfPath).string());
  // Stored before the proposal is judged, so the text is kept even if nothing usable was found in
  // it or the save below fails.
  repo.QuittungTextSpeichern(id, trim(text));
  // Without a total or a merchant, saving would replace the existing entry with next to nothing.
  if (v.Erkannt && (v.Brutto != 0 || !v.Haendler.empty())) {
    betriebe::QuittungEingabe e = betriebe::QuittungEingabeAusVorschlag(v);
    quittungKontierungErgaenzen(s, betriebID, e);
    try {
      repo.QuittungSpeichern(id, e);
    } catch (const std::exception& ex) {
      // A category whose account this chart lacks: saved without it.
      log::line(log::kHinweis, "Quittung " + std::to_string(id) + " ohne Kategorie gespeichert: " + ex.what());
      // The account is cleared along with the category because it may have been derived from it.
      // Date, merchant and amounts get a second chance this way; v itself is unchanged, so the
      // caller still sees the recognised category.
      e.Kategorie.clear();
      e.AufwandKontoID = 0;
      try {
        repo.QuittungSpeichern(id, e);
      } catch (const std::exception& ex2) {
        log::line(log::kWarnung, "Quittung " + std::to_string(id) + " speichern: " + ex2.what());
      }
    }
  }
  return v;
}

void handleQuittungen(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betriebID = 0;
  std::string betriebName;
  try {
    const auto b = currentBetrieb(s, r);
    betriebID = b.ID;
    betriebName = b.Name;
  } catch (const KeinAktuellerBetrieb&) {
    // no business chosen yet: no receipts are listed
    betriebID = 0;
  }
  const std::string filter = ersterWert(r, "status");
  std::vector<betriebe::QuittungsZeile> liste;
  ein::IncomingInvoiceRepository::QuittungsKennzahlen zahlen;
  // Without a business no query runs, and the page is rendered with an empty list and the initial
  // figures.
  if (betriebID > 0) {
    auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
    try {
      liste = repo.Quittungen(betriebID, filter, 300);
      // The first seven characters of the ISO date are the month: "2031-04-17" becomes "2031-04".
      zahlen = repo.QuittungenKennzahlen(betriebID, uhr::heuteISO().substr(0, 7));
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Quittungen laden");
    }
  }
  // An empty program name tells the page that text recognition is not available.
  const auto [programm, sprache] = betriebe::tesseractFinden();
  render(s, w, r, "betriebe_quittungen",
         PageData{{"BetriebID", betriebID},
                  {"BetriebName", betriebName},
                  {"Quittungen", tmpl::toValue(std::move(liste))},
                  {"Filter", filter},
                  {"AnzahlOffen", zahlen.Offen},
                  {"SummeOffen", money::RoundN(zahlen.SummeOffen, 2)},
                  {"AnzahlBank", zahlen.BankOffen},
                  {"SummeMonat", money::RoundN(zahlen.SummeMonat, 2)},
                  {"OCR", !programm.empty()},
                  {"OCRSprache", sprache}});
}

void handleQuittungenUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  // With an empty text it sets no message, so the calls at the end redirect without touching the
  // messages set before them.
  auto zurueck = [&](const std::string& art, const std::string& text, const std::string& ziel) {
    if (!text.empty()) flash::Set(w, r, art, text);
    httpd::redirect(w, r, ziel, 303);
  };
  // Refuses by the declared length before anything is read.
  if (r.contentLength > kQuittungKoerperMax)
    return zurueck("error", "Die Dateien sind zu groß – bitte weniger Fotos auf einmal hochladen.", kQuittungListe);
  try {
    // The declared length may be missing, so the limit is also enforced while reading; the reader
    // has to be in place before the form is parsed.
    if (r.hasBody()) r.setBody(httpd::begrenzterLeser(r.takeBody(), kQuittungKoerperMax));
    httpd::parseAnyFormMax(&r, 33554432);
  } catch (const std::exception& e) {
    // files that found no room on the way in: the full disk's answer
    if (speicherVoll(std::current_exception())) return fehlerAntwort(s, w, r, "Belege hochladen");
    // The size limit is recognised by the words "zu groß" in the message; other parse failures get
    // the general answer.
    if (std::string_view(e.what()).find("zu groß") != std::string_view::npos)
      return zurueck("error", "Die Dateien sind zu groß – bitte weniger Fotos auf einmal hochladen.", kQuittungListe);
    return zurueck("error", "Ungültige Anfrage – die Übertragung wurde abgebrochen.", kQuittungListe);
  }
  std::string token = ersterWert(r.form, "csrf_token");
  // The token travels in the body, so it can be checked no earlier than after parsing. If the form
  // values lack it, the multipart values are tried.
  if (token.empty() && r.multipartForm) token = ersterWert(r.multipartForm->value, "csrf_token");
  if (!auth::CSRFValid(r, token)) return csrfUngueltig(s, w, r);
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    return zurueck("error", "Bitte zuerst einen Betrieb wählen.", kQuittungListe);
  }
  if (!requireBetriebAccess(s, r, b.ID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return;
  }
  // Holds pointers into r.multipartForm, which must stay unchanged until the loop is done.
  std::vector<const httpd::FileHeader*> dateien;
  if (r.multipartForm)
    if (auto it = r.multipartForm->file.find("dateien"); it != r.multipartForm->file.end())
      for (const auto& f : it->second) dateien.push_back(&f);
  if (dateien.empty()) return zurueck("error", "Bitte ein Foto aufnehmen oder eine Datei auswählen.", kQuittungListe);
  if (dateien.size() > 20) return zurueck("error", "Höchstens 20 Dateien auf einmal.", kQuittungListe);
  const auth::User* u = userFromContext(r);
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  std::vector<std::string> meldungen;
  std::vector<int64_t> neu;
  bool eRechnung = false;
  for (const httpd::FileHeader* f : dateien) {
    const std::string name = httpd::uploadDateiname(f->filename);
    std::string endung;
    // The ending keeps its dot and is lowered: "Foto.JPG" gives ".jpg". A separator after the last
    // dot means the dot belongs to a folder, and the ending stays empty.
    if (const size_t p = name.rfind('.'); p != std::string::npos && name.find_first_of("/\\", p) == std::string::npos)
      endung = toLower(name.substr(p));
    if (!betriebe::QuittungErlaubteEndung(endung)) {
      meldungen.push_back(name + ": nur Fotos (JPG, PNG, HEIC …) und PDF");
      continue;
    }
    // Checked before read(), so an oversized file is not loaded into memory.
    if (f->size > kUploadEingang) {
      meldungen.push_back(name + ": zu groß");
      continue;
    }
    std::string daten;
    try {
      daten = f->read();
    } catch (const std::exception& e) {
      meldungen.push_back(name + ": " + anzeigeText(e));
      continue;
    }
    // Only what is a picture or a PDF by its content is prepared and stored.
    if (ein::ErkannterDateityp(std::string_view(daten).substr(0, 64)).empty() ||
        ein::ErkannterDateityp(std::string_view(daten).substr(0, 64)) == "xml") {
      meldungen.push_back(name + ": nur Fotos (JPG, PNG, HEIC …) und PDF");
      continue;
    }
    std::string ablage = name;
    // Generic camera names are replaced: "image.jpg" and "IMG_2041.jpg" are both stored as
    // "quittung.jpg". Messages go on using the uploaded name, which the user recognises.
    const std::string stamm = endung.empty() ? name : name.substr(0, name.size() - endung.size());
    if (stamm == "image" || toLower(name).starts_with("img")) ablage = "quittung" + endung;
    betriebe::QuittungBild bild;
    try {
      bild = betriebe::QuittungBildKomprimieren(ablage, daten);
    } catch (const Invalid& e) {
      meldungen.push_back(name + ": " + e.what());
      continue;
    }
    // Content and name change together, so that the stored ending fits the converted picture;
    // otherwise the uploaded bytes are stored as they came.
    if (bild.umgewandelt) {
      daten = std::move(bild.daten);
      ablage = bild.name;
    }
    std::pair<std::string, std::string> gespeichert;
    try {
      // The kind is taken from the content: a page or program named .jpg is refused here.
      std::istringstream in(daten);
      gespeichert = repo.SaveInvoiceFile(ablage, in);
    } catch (const std::exception& e) {
      meldungen.push_back(name + ": " + anzeigeText(e));
      continue;
    }
    std::pair<int64_t, int64_t> angelegt;
    try {
      angelegt = repo.QuittungAnlegen(b.ID, gespeichert.first, gespeichert.second, u ? u->ID : 0);
    } catch (const std::exception& e) {
      meldungen.push_back(name + ": " + anzeigeText(e));
      continue;
    }
    // A second value above 0 is the number of a receipt that already holds this document. The file
    // just stored is then removed again, and a failure to do so is ignored.
    if (angelegt.second > 0) {
      std::error_code ec;
      std::filesystem::remove(uploadpath::Resolve(s.UploadsDir, gespeichert.first), ec);
      meldungen.push_back(name + ": bereits erfasst (Beleg " + std::to_string(angelegt.second) + ")");
      continue;
    }
    // The record exists by now, so a failed reading is just logged and the receipt counts as
    // uploaded, to be filled in by hand.
    try {
      if (quittungAuslesen(s, angelegt.first, b.ID).Quelle == "e-rechnung") eRechnung = true;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Quittung " + std::to_string(angelegt.first) + " auslesen: " + e.what());
    }
    protokollieren(s, r, "receipt_upload", "incoming_invoice", std::to_string(angelegt.first));
    neu.push_back(angelegt.first);
  }
  // An error if no file got through, a warning if some did: with three files and one too large,
  // two are created and the message is a warning.
  if (!meldungen.empty()) flash::Set(w, r, neu.empty() ? "error" : "warning", join(meldungen, " · "));
  if (neu.size() == 1) {
    // The success text is held back when there are messages, so it does not compete with the
    // warning.
    if (meldungen.empty())
      flash::Set(w, r, "success",
                 eRechnung ? "Beleg hochgeladen – die Angaben stammen aus der eingebetteten E-Rechnung. Bitte Kategorie "
                             "und Zahlart prüfen und buchen."
                           : "Quittung hochgeladen – bitte die erkannten Angaben prüfen und buchen.");
    return zurueck("", "", std::string(kQuittungListe) + "/" + std::to_string(neu[0]));
  }
  if (neu.size() > 1) {
    if (meldungen.empty())
      flash::Set(w, r, "success",
                 std::to_string(neu.size()) + " Quittungen hochgeladen und ausgelesen – bitte prüfen und buchen.");
    return zurueck("", "", std::string(kQuittungListe) + "?status=offen");
  }
  zurueck("", "", kQuittungListe);
}

void handleQuittungGeteiltOhneSW(Server&, httpd::Request& r, httpd::Response& w) {
  // Read and dropped: a share that did not pass the app is never stored.
  try {
    // The result is thrown away. A body over the limit or a broken transfer is logged, and the
    // user still gets the explanation and the redirect.
    r.readAll(kQuittungKoerperMax);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Geteilte Datei verworfen: ") + e.what());
  }
  flash::Set(w, r, "warning",
             "Das geteilte Foto konnte nicht übernommen werden, weil die App noch nicht vollständig eingerichtet war. "
             "Bitte den KontorBuchhaus einmal öffnen und das Foto erneut teilen – oder es hier über „Datei wählen“ "
             "hochladen.");
  httpd::redirect(w, r, kQuittungListe, 303);
}

}  // namespace kh::web
