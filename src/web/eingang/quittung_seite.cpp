// The page of one receipt: the file beside the entry form, saving and
// booking, reading the file again, deleting an unbooked receipt, and the
// read-only summary with its bookings once it is booked.
#include <boost/describe/class.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_bezuege.h"
#include "betriebe/vertraege/fahrzeuge.h"
#include "betriebe/eingang/vorschlaege.h"
#include "betriebe/erkennung/ocr.h"
#include "betriebe/erkennung/quittungen.h"
#include "bilder/bilder.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/eingang_offen.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "tmpl/describe.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/zahlfelder.h"
#include "web/betrieb_zugriff.h"
#include "web/betriebe/konten_auswahl.h"
#include "web/eingang/incoming.h"
#include "web/server.h"

namespace kh::betriebe {
// Boost.Describe sees just the members named in these lists. QuittungEingabe also has Betraege,
// Buchen, ProjektID and KontaktID, which are left out here; the page gets the amounts separately
// as Brutto19, Brutto7, Brutto0 and WeitereSaetze.
BOOST_DESCRIBE_STRUCT(QuittungsKategorie, (), (Key, Label, Icon, Konten, Kfz, Bewirtung))
BOOST_DESCRIBE_STRUCT(QuittungZahlart, (), (Key, Label, Hinweis, Icon))
BOOST_DESCRIBE_STRUCT(QuittungEingabe, (),
                      (Datum, Haendler, Belegnummer, Kategorie, AufwandKontoID, Zahlart, ZahlungskontoID, Kennzeichen,
                       Anlass, Teilnehmer, Trinkgeld, Liter, Notiz))
}  // namespace kh::betriebe

namespace kh::web {

namespace {

namespace ein = betriebe::eingang;
namespace fs = std::filesystem;

// Deleting and reading the file again are refused when this is false, and the page receives it as
// "Bearbeitbar". Any status other than these two counts as closed.
bool quittungBearbeitbar(const ein::IncomingInvoice& inv) { return inv.Status == "new" || inv.Status == "checked"; }



std::string quittungSeite(int64_t id) { return "/betriebe/quittungen/" + std::to_string(id); }

}  // namespace

// Goes by the ending of the path alone, without opening the file, and ignores case: "foto.JPG" is
// a picture, "foto.heic" and "beleg.pdf" are not.
bool betriebeBildEndung(std::string_view pfad) {
  std::string p = toLower(std::string(pfad));
  for (const char* e : {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp"})
    if (p.ends_with(e)) return true;
  return false;
}

// Builds a line such as "JPG · 3024 × 4032 Pixel · 2,5 MB". Without a readable picture header the
// pixel part is dropped, giving "PDF · 340 KB"; if the size cannot be read the result is empty.
std::string quittungDateiInfo(const std::string& pfad) {
  std::error_code ec;
  // The overload with an error code does not throw on a missing file, so a receipt whose file is
  // gone still gets its page.
  const auto groesse = fs::file_size(pfad, ec);
  if (ec) return "";
  std::string text;
  if (groesse >= 1048576) {
    // One decimal with a German comma: 2621440 bytes / 1048576 = 2.5, shown as "2,5 MB".
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", double(groesse) / 1048576.0);
    text = b;
    for (char& c : text)
      if (c == '.') c = ',';
    text += " MB";
  } else {
    // The division rounds down, so 1048575 bytes give "1023 KB"; the lower bound of 1 keeps a file
    // under 1024 bytes from showing as "0 KB".
    text = std::to_string(std::max<uintmax_t>(1, groesse / 1024)) + " KB";
  }
  std::string endung;
  // Taking the file name first keeps a dot in a folder name from being read as the start of the
  // ending.
  const std::string name = fs::path(pfad).filename().string();
  if (size_t p = name.rfind('.'); p != std::string::npos) endung = toUpper(name.substr(p + 1));
  // The picture's header may sit behind metadata: the first 512 KiB.
  std::string kopf(std::min<uintmax_t>(groesse, 512 * 1024), '\0');
  if (std::FILE* f = std::fopen(pfad.c_str(), "rb")) {
    // Cut to the bytes really read, so that a short read does not hand the zero filling to the
    // header parser.
    kopf.resize(std::fread(kopf.data(), 1, kopf.size(), f));
    std::fclose(f);
  } else {
    kopf.clear();
  }
  try {
    const auto k = bilder::KopfLesen(kopf);
    return endung + " · " + std::to_string(k.groesse.Breite) + " × " + std::to_string(k.groesse.Hoehe) +
           " Pixel · " + text;
  } catch (const std::exception&) {
    // no picture, or one whose header cannot be read: the plain description
  }
  return endung + " · " + text;
}

// The receipt's figures read as the booking form reads them; the first
// refusal goes to `zahlFehler`.
betriebe::QuittungEingabe quittungEingabeAusFormular(Server& s, httpd::Request& r, int64_t betriebID,
                                                      std::string* zahlFehler) {
  betriebe::QuittungEingabe e;
  Zahlleser z;
  e.Datum = z.datum(ersterWert(r.form, "datum"), "Datum");
  e.Haendler = trim(ersterWert(r.form, "haendler"));
  e.Belegnummer = trim(ersterWert(r.form, "belegnummer"));
  e.Kennzeichen = trim(ersterWert(r.form, "kennzeichen"));
  e.Anlass = trim(ersterWert(r.form, "anlass"));
  e.Teilnehmer = trim(ersterWert(r.form, "teilnehmer"));
  e.Notiz = trim(ersterWert(r.form, "notiz"));
  e.Kategorie = ersterWert(r.form, "kategorie");
  e.Zahlart = ersterWert(r.form, "zahlart");
  // The rate is the key of Betraege, so "11,90" in brutto_19 becomes Betraege[19] = 11.90. Amounts
  // within 0.004 of zero get no entry; the test uses the absolute value, so a negative amount is
  // kept.
  for (auto [satz, feld] : {std::pair<double, const char*>{19, "brutto_19"}, {7, "brutto_7"}, {0, "brutto_0"}}) {
    // in cents, as the receipt's invoice keeps its gross
    const double b = z.betrag(ersterWert(r.form, feld), "incoming_invoices", "total_gross",
                              std::string("Brutto ") + (satz == 19 ? "19 %" : satz == 7 ? "7 %" : "0 %"));
    if (std::fabs(b) > 0.004) e.Betraege[satz] = money::RoundN(b, 2);
  }
  e.Trinkgeld = money::RoundN(z.betrag(ersterWert(r.form, "trinkgeld"), "incoming_invoices", "total_gross", "Trinkgeld"), 2);
  e.Liter = z.menge(ersterWert(r.form, "liter"), "Liter");
  // Must stay behind the last figure read through z: a refusal in Trinkgeld or Liter would
  // otherwise be missed.
  if (zahlFehler) *zahlFehler = z.fehler();
  e.AufwandKontoID = formGanzzahl(ersterWert(r.form, "aufwand_konto"));
  // An account chosen in the form wins; the category's account fills in when none was posted.
  if (e.AufwandKontoID < 1 && !e.Kategorie.empty()) e.AufwandKontoID = betriebe::QuittungKategorieKonto(s.DB, e.Kategorie);
  // Not taken from the form but derived from the way of payment, so the two cannot contradict each
  // other. For a card it is 0.
  e.ZahlungskontoID = quittungZahlungskonto(s, betriebID, e.Zahlart);
  return e;
}

namespace {

// Renders both the stored receipt and a refused form. With `gepostet` set, the page shows what the
// user typed together with `fehler`; with nullptr it shows the entry loaded from the repository.
void quittungAnzeigen(Server& s, httpd::Request& r, httpd::Response& w, const ein::IncomingInvoice& inv,
                      const betriebe::QuittungEingabe* gepostet, const std::string& fehler) {
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  const betriebe::QuittungEingabe e = gepostet ? *gepostet : repo.QuittungEingabeLaden(inv);
  PageData d{{"Fehler", fehler}, {"Bearbeitbar", quittungBearbeitbar(inv)}, {"Kleinbetrag", 250.0}};
  // Looks up with find because e is const and a missing rate must read as 0. Comparing doubles as
  // keys works here since 19, 7 and 0 are represented exactly.
  auto betrag = [&](double satz) {
    auto it = e.Betraege.find(satz);
    return it == e.Betraege.end() ? 0.0 : it->second;
  };
  d["Brutto19"] = betrag(19);
  d["Brutto7"] = betrag(7);
  d["Brutto0"] = betrag(0);
  tmpl::List weitere;
  // The form has fields for 19, 7 and 0 % alone; amounts at further rates are listed as text, and
  // handleQuittungSpeichern carries them over from the stored entry.
  for (const auto& [satz, b] : e.Betraege) {
    if (satz == 19 || satz == 7 || satz == 0 || std::fabs(b) <= 0.004) continue;
    // German figures, as everywhere on the page: "5,5 %: 12,34 €".
    char buf[32];
    // %g drops trailing zeros, so 16 prints as "16" and 5.5 as "5.5" before the comma is put in.
    std::snprintf(buf, sizeof buf, "%g", satz);
    std::string s = buf;
    for (char& c : s)
      if (c == '.') c = ',';
    weitere.push_back(s + " %: " + fmtde::Money(b));
  }
  d["WeitereSaetze"] = std::move(weitere);
  d["Gesamt"] = e.Brutto();
  d["Eingabe"] = tmpl::toValue(e);
  d["Kategorien"] = tmpl::toValue(betriebe::QuittungsKategorien());
  // Maps each category's key to its account, found by the same function that
  // quittungEingabeAusFormular falls back on, so the page and a save without a chosen account
  // agree.
  tmpl::Map katKonten;
  for (const auto& k : betriebe::QuittungsKategorien())
    katKonten[k.Key] = betriebe::QuittungKategorieKonto(s.DB, k.Key);
  d["KategorieKonten"] = std::move(katKonten);
  d["Zahlarten"] = tmpl::toValue(betriebe::QuittungZahlarten());
  d["Konten"] = tmpl::toValue(eingangAufwandskonten(s.DB));
  // The vehicle by its plate, as the vehicle evaluation assigns the costs; a
  // stored plate of no vehicle stays a choice, so a save keeps it.
  {
    tmpl::List fahrzeuge;
    // A receipt without a plate starts as found; otherwise an empty choice would be appended
    // below.
    bool gefunden = e.Kennzeichen.empty();
    // If the vehicles cannot be read, the failure is logged and the page still appears; the stored
    // plate is then added by the step after the loop.
    try {
      for (const auto& v : betriebe::VehicleRepository(s.DB).List(inv.BetriebID)) {
        // Trimmed like the plate from the form, so stray blanks in the vehicle record do not
        // prevent a match. Vehicles without a plate cannot be chosen.
        const std::string kz = trim(v.LicensePlate.value_or(""));
        if (kz.empty()) continue;
        const bool gewaehlt = kz == e.Kennzeichen;
        gefunden = gefunden || gewaehlt;
        fahrzeuge.push_back(tmpl::Map{{"Wert", kz},
                                      {"Label", trim(v.Name).empty() ? kz : trim(v.Name) + " (" + kz + ")"},
                                      {"Gewaehlt", gewaehlt},
                                      {"Aktiv", v.IsActive}});
      }
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "Quittung " + std::to_string(inv.ID) + ", Fahrzeuge: " + ex.what());
    }
    if (!gefunden)
      fahrzeuge.push_back(tmpl::Map{{"Wert", e.Kennzeichen}, {"Label", e.Kennzeichen}, {"Gewaehlt", true}, {"Aktiv", true}});
    d["Fahrzeuge"] = std::move(fahrzeuge);
  }
  // The path may be unset or consist of blanks; both mean there is no file, and the flags and the
  // description below depend on this.
  const bool hatDatei = inv.PdfPath && !trim(*inv.PdfPath).empty();
  d["HatDatei"] = hatDatei;
  d["Bild"] = hatDatei && betriebeBildEndung(*inv.PdfPath);
  d["IstPDF"] = hatDatei && toLower(*inv.PdfPath).ends_with(".pdf");
  d["DateiInfo"] = hatDatei ? quittungDateiInfo(uploadpath::Resolve(s.UploadsDir, *inv.PdfPath).string()) : "";
  d["OCRText"] = ein::OcrTextDerEingangsrechnung(s.DB, inv.ID);
  // An empty program name means that no Tesseract was found.
  d["OCR"] = !betriebe::tesseractFinden().first.empty();
  d["KasseKonto"] = quittungZahlungskonto(s, inv.BetriebID, "cash");
  d["PrivatKonto"] = quittungZahlungskonto(s, inv.BetriebID, "private");
  // What the ledger keeps open for it (a credit note: what is due back).
  double offen = money::RoundN(std::fabs(inv.TotalGross) - inv.PaidAmount, 2);
  try {
    const auto o = finance::EingangOffen(s.DB, inv.ID);
    offen = inv.TotalGross < 0 ? o.Zurueck : o.Offen;
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Quittung " + std::to_string(inv.ID) + ": offenen Betrag lesen: " + e.what());
  }
  d["Offen"] = offen;
  tmpl::List buchungen;
  for (const auto& b : ein::BuchungenDerEingangsrechnung(s.DB, inv.ID)) {
    tmpl::Map z;
    z["Nummer"] = b.Nummer;
    z["Soll"] = b.Soll;
    z["Haben"] = b.Haben;
    z["Betrag"] = b.Betrag;
    // A booking counts as a payment when its source contains "payment" anywhere.
    z["Zahlung"] = b.Quelle.find("payment") != std::string::npos;
    buchungen.push_back(std::move(z));
  }
  d["Buchungen"] = std::move(buchungen);
  d["BankTreffer"] = eingangBankTrefferWert(s, r, inv);
  d["Invoice"] = tmpl::toValue(inv);
  render(s, w, r, "betriebe_quittung", std::move(d));
}

// The receipt of the path, loaded; answers 404 and gives none otherwise.
std::optional<ein::IncomingInvoice> quittungLaden(Server& s, httpd::Request& r, httpd::Response& w) {
  // On an empty result the response has already been written, so callers must return without
  // writing to w again.
  auto id = r.pathInt("id");
  if (!id) {
    httpd::httpError(w, "404 page not found", 404);
    return std::nullopt;
  }
  try {
    return ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const std::exception& ex) {
    // Other failures get the same 404 as a missing record; the log entry is what tells them apart.
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung, std::string("Quittung ") + std::to_string(*id) + " laden: " + ex.what());
    httpd::httpError(w, "404 page not found", 404);
    return std::nullopt;
  }
}

}  // namespace

void handleQuittung(Server& s, httpd::Request& r, httpd::Response& w) {
  auto inv = quittungLaden(s, r, w);
  if (!inv) return;
  // The path also accepts the ID of an ordinary incoming invoice, which is sent on to its own
  // page.
  if (!ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).IstQuittung(inv->ID).first)
    return httpd::redirect(w, r, "/betriebe/incoming/" + std::to_string(inv->ID), 303);
  quittungAnzeigen(s, r, w, *inv, nullptr, "");
}

// Runs in stages: read the form, merge in what it does not show, save, remember the merchant's
// account, and then book if asked. A failure in a later stage does not undo the save.
void handleQuittungSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!r.pathInt("id")) return httpd::httpError(w, "404 page not found", 404);
  // Writes its own answer when the form is refused, hence the bare return.
  if (!eingangFormularPruefen(s, w, r)) return;
  auto inv = quittungLaden(s, r, w);
  if (!inv) return;
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  if (!repo.IstQuittung(inv->ID).first) return httpd::httpError(w, "404 page not found", 404);
  std::string zahlFehler;
  betriebe::QuittungEingabe e = quittungEingabeAusFormular(s, r, inv->BetriebID, &zahlFehler);
  // Set before saving, so QuittungSpeichern already knows whether a booking is meant to follow.
  e.Buchen = ersterWert(r.form, "aktion") == "buchen";
  // What the form does not show stays as stored: amounts at other rates,
  // the project and the contact.
  const betriebe::QuittungEingabe alt = repo.QuittungEingabeLaden(*inv);
  // With 12.34 stored at 5.5 %, that amount is put back. The three shown rates are not copied, so
  // emptying the 19 % field really removes its amount.
  for (const auto& [satz, b] : alt.Betraege)
    if (satz != 19 && satz != 7 && satz != 0) e.Betraege[satz] = b;
  e.ProjektID = alt.ProjektID;
  e.KontaktID = alt.KontaktID;
  // Checked after the merge so that the page shown again also lists the amounts at other rates.
  // Nothing has been written up to here.
  if (!zahlFehler.empty()) return quittungAnzeigen(s, r, w, *inv, &e, zahlFehler);
  // Half a cent is the practical limit for zero; a negative total is refused as well.
  if (e.Brutto() <= 0.004) return quittungAnzeigen(s, r, w, *inv, &e, "Bitte den Betrag der Quittung angeben.");
  try {
    repo.QuittungSpeichern(inv->ID, e);
  } catch (const std::exception& ex) {
    // std::current_exception holds the error just inside the catch block, so this test cannot move
    // out of it. Raw errors go to the log too; the user gets the text from anzeigeText in either
    // case.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, "Quittung speichern: " + std::string(ex.what()));
    return quittungAnzeigen(s, r, w, *inv, &e, anzeigeText(ex));
  }
  protokollieren(s, r, "receipt_save", "incoming_invoice", std::to_string(inv->ID));
  // Needs the ticked option, an account and a merchant. The receipt is already saved, so a failure
  // in here is logged and does not stop the booking.
  if (ersterWert(r.form, "vorschlag_merken") == "1" && e.AufwandKontoID > 0 && !trim(e.Haendler).empty()) {
    try {
      ein::BuchungsVorschlagRepository vr(s.DB);
      // An existing suggestion is loaded, given the new account and saved under its ID, which
      // keeps its other fields; a new one is passed with ID 0.
      if (auto v = ein::FindeBuchungsVorschlag(s.DB, inv->BetriebID, 0, "", e.Haendler)) {
        v->ExpenseAccountID = e.AufwandKontoID;
        vr.Save(v->ID, *v);
      } else {
        ein::BuchungsVorschlag neu;
        neu.BetriebID = inv->BetriebID;
        neu.VendorName = e.Haendler;
        neu.ExpenseAccountID = e.AufwandKontoID;
        vr.Save(0, neu);
      }
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, "Konto für Händler merken: " + std::string(ex.what()));
    }
  }
  if (e.Buchen) {
    const auth::User* u = userFromContext(r);
    try {
      // Without a user in the request the booking is made with user ID 0.
      repo.Book(inv->ID, u ? u->ID : 0);
    } catch (const std::exception& ex) {
      if (errorIsRaw(std::current_exception())) log::line(log::kFehler, "Quittung buchen: " + std::string(ex.what()));
      std::string grund = anzeigeText(ex);
      // Compares the complete message text; if the wording thrown by the booking changes, this
      // replacement silently stops applying.
      if (grund == "bitte zuerst ein Aufwandskonto wählen") grund = "Bitte eine Kategorie bzw. ein Aufwandskonto wählen.";
      // Redirects rather than showing the form again, since the entry has been saved and the page
      // can load it.
      flash::Set(w, r, "error", fehlgeschlagenMit("Buchen fehlgeschlagen: ", grund));
      return httpd::redirect(w, r, quittungSeite(inv->ID), 303);
    }
    protokollieren(s, r, "book", "incoming_invoice", std::to_string(inv->ID));
    // The photo is the voucher of the booking, as with an invoice's file.
    if (!eingangBelegAnhaengen(s, inv->ID, u ? u->ID : 0, "Quittung")) {
      flash::Set(w, r, "warning", "Quittung gebucht. Nicht erledigt: Beleg an die Buchung anhängen – bitte von Hand nachholen.");
      return httpd::redirect(w, r, quittungSeite(inv->ID), 303);
    }
    const std::string text = e.Zahlart == "card"      ? "Quittung gebucht. Die Kartenzahlung wird mit der Abbuchung im "
                                                        "Bank-Import abgeglichen."
                             : e.Zahlart == "cash"    ? "Quittung gebucht und aus der Kasse bezahlt."
                             : e.Zahlart == "private" ? "Quittung gebucht – als Privateinlage bezahlt."
                                                      : "Quittung gebucht.";
    flash::Set(w, r, "success", text);
    if (ersterWert(r.form, "weiter") == "1") return httpd::redirect(w, r, "/betriebe/quittungen", 303);
    return httpd::redirect(w, r, quittungSeite(inv->ID), 303);
  }
  flash::Set(w, r, "success", "Quittung gespeichert.");
  httpd::redirect(w, r, quittungSeite(inv->ID), 303);
}

void handleQuittungErkennen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!r.pathInt("id")) return httpd::httpError(w, "404 page not found", 404);
  if (!eingangFormularPruefen(s, w, r)) return;
  auto inv = quittungLaden(s, r, w);
  if (!inv) return;
  // quittungAuslesen writes what it recognises into the record, so a receipt that is no longer
  // editable must be turned away first.
  if (!quittungBearbeitbar(*inv)) {
    flash::Set(w, r, "error", "Die Quittung ist bereits gebucht.");
    return httpd::redirect(w, r, quittungSeite(inv->ID), 303);
  }
  try {
    const auto v = quittungAuslesen(s, inv->ID, inv->BetriebID);
    // Three outcomes: a total was found, text without a total, or no text at all. The last two ask
    // the user to fill in the rest by hand.
    if (v.Erkannt && v.Brutto != 0) flash::Set(w, r, "success", "Beleg neu ausgelesen.");
    else if (v.Erkannt) flash::Set(w, r, "warning", "Text erkannt, aber keine Summe gefunden – bitte den Betrag eintragen.");
    else flash::Set(w, r, "warning", "Auf dem Beleg wurde kein Text erkannt – bitte die Angaben von Hand eintragen.");
  } catch (const std::exception& ex) {
    flash::Set(w, r, "error", "Texterkennung: " + anzeigeText(ex));
  }
  httpd::redirect(w, r, quittungSeite(inv->ID), 303);
}

void handleQuittungLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!r.pathInt("id")) return httpd::httpError(w, "404 page not found", 404);
  if (!eingangFormularPruefen(s, w, r)) return;
  auto inv = quittungLaden(s, r, w);
  if (!inv) return;
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  // The record must be a receipt and still editable; an ordinary invoice's ID is refused here with
  // the same message.
  if (!repo.IstQuittung(inv->ID).first || !quittungBearbeitbar(*inv)) {
    flash::Set(w, r, "error", "Nur noch nicht gebuchte Quittungen können gelöscht werden.");
    return httpd::redirect(w, r, quittungSeite(inv->ID), 303);
  }
  try {
    // The record goes before the file: if this fails the file is still there, and the check for
    // other users of the file no longer meets this record. The path survives in inv, which was
    // loaded earlier.
    repo.Delete(inv->ID);
  } catch (const std::exception& ex) {
    flash::Set(w, r, "error", "Löschen fehlgeschlagen: " + anzeigeText(ex));
    return httpd::redirect(w, r, quittungSeite(inv->ID), 303);
  }
  // The confirmation promises the file goes too: unless another record
  // still names it (an invoice of the same file, a booking's receipt).
  if (inv->PdfPath && !trim(*inv->PdfPath).empty()) {
    const std::string p = *inv->PdfPath;
    const bool benannt = ein::DateiNochVerwendet(s.DB, p);
    if (!benannt) {
      // The receipt is already deleted, so a file that cannot be removed is logged and the request
      // still succeeds. A file that is already gone sets no error.
      std::error_code ec;
      fs::remove(uploadpath::Resolve(s.UploadsDir, p), ec);
      if (ec) log::line(log::kWarnung, "Quittungsdatei " + p + " nicht entfernt: " + ec.message());
    }
  }
  protokollieren(s, r, "delete", "incoming_invoice", std::to_string(inv->ID));
  flash::Set(w, r, "success", "Quittung gelöscht.");
  httpd::redirect(w, r, "/betriebe/quittungen", 303);
}

}  // namespace kh::web
