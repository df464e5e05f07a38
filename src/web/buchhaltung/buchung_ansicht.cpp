/*
 * Builds the detail page of one ledger booking and carries out the two changes it offers,
 * cancelling and correcting. The view handler loads the booking, gathers its document links,
 * receipts, sub-bookings, tax split and correction choices into one PageData and renders it last,
 * so a failed read gives an error page and not half a page. Both form handlers change the books
 * first, then write the audit entry, set a flash message and redirect with 303. A booking that
 * posts a payment is not cancelled directly: its payment is taken back. The helpers that fill the
 * correction log and the choices for incoming invoices are for other pages too.
 */
#include "web/buchhaltung/buchung_ansicht.h"

#include <cmath>
#include <cstdio>
#include <set>

#include <boost/json.hpp>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/eingang/eingang.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "finance/accounts.h"
#include "finance/belege.h"
#include "finance/belegverweise.h"
#include "finance/kostenstellen.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "korrektur/korrektur.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/belege/zahlungen.h"
#include "web/buchhaltung/buchung_werte.h"
#include "web/buchhaltung/journal.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {
// The reason of a storno, kept in the notes of both bookings: the form's limit.
constexpr int64_t kStornoGrundHoechstens = 1000;

// The payment whose posting the booking is: an invoice payment's by its
// source, any other (a down payment's receipt, a refund, a cash discount)
// by the payment's link to its posting.
std::optional<int64_t> zahlungDerBuchung(Server& s, const finance::Booking& b) {
  // The source id counts as a payment only if a document is found for it. If not, the search goes
  // on below with the booking's own id, so an invoice_payment row with a stale source can still be
  // matched through the payment's link.
  if (b.SourceType.value_or("") == "invoice_payment" && b.SourceID && finance::BelegDerZahlung(s.DB, *b.SourceID))
    return *b.SourceID;
  return finance::ZahlungDerBuchung(s.DB, b.ID);
}
}  // namespace


// Tells a field that was not sent from one that was: nullopt means the form had no such field, a
// number means it had one. Negative numbers become 0, so a caller has to handle only nullopt, 0
// and positive ids.
std::optional<int64_t> kostenstelleAusFormular(httpd::Request& r, const std::string& feld) {
  if (!r.postForm.count(feld)) return std::nullopt;
  const std::string t = trim(ersterWert(r.postForm, feld));
  const int64_t v = formGanzzahl(t);
  return v < 0 ? 0 : v;
}

// Shows a rate with at most two decimals and a comma: 19 gives "19.00" and then "19", 7.5 gives
// "7.50" and then "7,5".
std::string satzAnzeige(double satz) {
  const double gerundet = std::round(satz * 100) / 100;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", gerundet);
  // The two fixed decimals guarantee a point, and the loop below stops there. That is why 100 ends
  // as "100" and 0 as "0" and neither loses zeros before the point.
  std::string t = buf;
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  const auto p = t.find('.');
  if (p != std::string::npos) t[p] = ',';
  return t;
}

// A status without an entry in the table comes back unchanged, so a new status shows up in
// messages under its raw name until a text is added here.
std::string belegStatusDE(const std::string& status) {
  static const std::pair<const char*, const char*> kTexte[] = {
      {"open", "offen"},         {"paid", "bezahlt"},       {"sent", "versendet"},
      {"overdue", "überfällig"}, {"cancelled", "storniert"}, {"partially_paid", "teilbezahlt"}};
  for (const auto& [k, v] : kTexte)
    if (status == k) return v;
  return status;
}

// Looks for the extension in the last path segment only, so the dot in "a.b/scan" is not taken for
// one. The comparison ignores case, ".JPG" counts as an image. Everything else, a name without a
// dot included, gets the PDF icon.
std::string dateiSymbolFuer(std::string_view datei) {
  const auto teil = datei.substr(datei.find_last_of('/') == std::string_view::npos ? 0 : datei.find_last_of('/') + 1);
  const auto punkt = teil.find_last_of('.');
  if (punkt == std::string_view::npos) return "bi-file-earmark-pdf";
  const std::string endung = toLower(teil.substr(punkt));
  for (const char* bild : {".gif", ".jpg", ".png", ".heic", ".jpeg", ".webp"})
    if (endung == bild) return "bi-file-earmark-image";
  return "bi-file-earmark-pdf";
}

namespace {

// The return address is escaped because it may carry its own "?" or "&", which would otherwise end
// the back parameter early. Callers append a fragment such as "#korrektur" to the result, so the
// query must stay the last part here.
std::string buchungsSeite(int64_t id, const std::string& zurueck) {
  return "/finance/bookings/" + std::to_string(id) + "?back=" + httpd::queryEscape(zurueck);
}

// One link row for the template. Vorschau stays empty for a link that simply opens; the callers
// pass "datei", "eansicht" or "beleg" where the page is to offer a preview, and Name only along
// with a file.
tmpl::Map verweis(const std::string& label, const std::string& url, const std::string& icon,
                  const std::string& vorschau = "", const std::string& name = "") {
  return tmpl::Map{{"Label", label}, {"URL", url}, {"Icon", icon}, {"Vorschau", vorschau}, {"Name", name}};
}

// Adds to both lists or to neither: an id of 0 or less and an invoice whose head cannot be found
// leave them as they are, so callers need not check first.
void eingangsrechnungsVerweis(Server& s, int64_t id, tmpl::List& links, tmpl::List& dateien) {
  if (id <= 0) return;
  const auto kopf = finance::EingangsrechnungKopfLesen(s.DB, id);
  if (!kopf) return;
  const std::string nummer = trim(kopf->Nummer);
  const std::string lieferant = trim(kopf->Lieferant);
  std::string text = nummer.empty() ? "Eingangsrechnung #" + std::to_string(id) : "Eingangsrechnung " + nummer;
  if (!lieferant.empty()) text += " (" + lieferant + ")";
  const std::string basis = "/betriebe/incoming/" + std::to_string(id);
  links.push_back(verweis(text + " öffnen", basis, "bi-file-earmark-arrow-down"));
  const std::string& pfad = kopf->PdfPfad;
  if (!pfad.empty()) {
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is
    // taken as the file name. "scans/re7.pdf" gives "re7.pdf" and, below, the label part "PDF".
    const std::string datei = pfad.substr(pfad.find_last_of('/') + 1);
    const auto punkt = datei.find_last_of('.');
    const std::string endung = punkt == std::string::npos ? "" : toUpper(datei.substr(punkt + 1));
    dateien.push_back(verweis(text + " (" + endung + ")", basis + "/file",
                              dateiSymbolFuer(pfad), "datei", datei));
  }
  // Independent of the file above: an invoice can have a PDF, an XML, both or neither, and each
  // stored path adds its own row.
  if (!kopf->XmlPfad.empty())
    dateien.push_back(verweis(text + " – E-Rechnung ansehen (XRechnung/ZUGFeRD)", basis + "/ansicht",
                              "bi-file-earmark-richtext", "eansicht"));
}

void belegVerweis(Server& s, int64_t id, tmpl::List& links, tmpl::List& dateien) {
  const auto kopf = finance::BelegKopfLesen(s.DB, id);
  if (!kopf) return;
  const std::string art = kopf->Typ == "credit_note" ? "Gutschrift" : "Rechnung";
  std::string nummer = trim(kopf->Nummer);
  // A document without a number is named by its id, for instance "#12", so that the link text and
  // the PDF's name are never empty.
  if (nummer.empty()) nummer = "#" + std::to_string(id);
  const std::string basis = "/betriebe/invoices/" + std::to_string(id);
  links.push_back(verweis(art + " " + nummer + " öffnen", basis, "bi-file-earmark-text"));
  links.push_back(verweis(art + " " + nummer + " ansehen (Vorschau)",
                          "/betriebe/documents/" + std::to_string(id) + "/vorschau", "bi-eye", "beleg"));
  // The preview above is offered for every document found, while these two downloads appear only
  // once a path is stored for them.
  if (!kopf->PdfPfad.empty())
    dateien.push_back(verweis(art + " (ZUGFeRD-PDF) " + nummer, basis + "/pdf", "bi-file-earmark-pdf", "datei",
                              nummer + ".pdf"));
  if (!kopf->XRechnungPfad.empty())
    dateien.push_back(verweis(art + " " + nummer + " (XRechnung XML herunterladen)", basis + "/xrechnung",
                              "bi-filetype-xml"));
}

// Collects the links for a booking from its source type. The page calls it with depth 0; a storno
// calls it once more with depth 1 for the booking it reversed, so the storno page also shows the
// documents of the original.
void buchungsVerweiseTiefe(Server& s, const finance::Booking& b, int tiefe, tmpl::List& links, tmpl::List& dateien) {
  const std::string typ = b.SourceType.value_or("");
  const int64_t quelle = b.SourceID.value_or(0);
  if (typ == "booking_storno") {
    // Ends the recursion after one step. If the reversed booking is itself a storno, it is linked
    // but not followed, so even two rows that point at each other cannot loop.
    if (tiefe > 0 || quelle <= 0) return;
    try {
      const auto alt = finance::BookingRepository(s.DB).Get(quelle);
      links.push_back(verweis("Stornierte Buchung " + alt.BookingNumber + " öffnen",
                              "/finance/bookings/" + std::to_string(alt.ID), "bi-arrow-counterclockwise"));
      buchungsVerweiseTiefe(s, alt, 1, links, dateien);
    } catch (const NotFound&) {
      // A reversed booking that cannot be read gives no link.
    }
    return;
  }
  int64_t beleg = 0;
  // This case has to come before the test for the prefix "invoice", which would match it too. Its
  // source id is a payment's, not a document's, and must be translated first.
  if (typ == "invoice_payment") {
    beleg = finance::BelegDerZahlung(s.DB, quelle).value_or(0);
  } else if (typ.starts_with("incoming_invoice")) {
    eingangsrechnungsVerweis(s, quelle, links, dateien);
    return;
  } else if (typ.starts_with("invoice") || typ == "credit_note" || typ == "offer" || typ == "delivery_note" ||
             typ == "document") {
    beleg = quelle;
  }
  if (beleg > 0) return belegVerweis(s, beleg, links, dateien);
  // Reached when the source type names no document or the payment above led to none. The incoming
  // invoice is then looked up from the other side, by the booking's id.
  if (auto eingang = finance::EingangsrechnungDerBuchung(s.DB, b.ID)) eingangsrechnungsVerweis(s, *eingang, links, dateien);
}

// Splits the amount into net and tax for display. Without a stored split, or without a net value
// in it, the full amount stands as net; a split without a tax value counts as tax 0.
tmpl::Map aufteilung(Server& s, const finance::Booking& b) {
  double netto = b.Amount, ust = 0;
  std::optional<double> satz;
  try {
    if (auto a = finance::GespeicherteSteueraufteilung(s.DB, b.ID)) {
      if (a->Net) netto = *a->Net;
      ust = a->Vat.value_or(0);
      satz = a->Rate;
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Buchung: Steueraufteilung lesen: ") + e.what());
    // A failed read does not stop the page: the booking's own tax amount steps in, and the rate
    // stays empty.
    ust = b.VatAmount.value_or(0);
  }
  std::string satzText;
  // The rate is shown only beside a tax of at least half a cent, the smallest amount that rounds
  // to 0.01. The absolute value lets negative tax pass as well.
  if (satz && *satz > 0 && std::abs(ust) >= 0.005) satzText = satzAnzeige(*satz);
  std::string typ = b.SourceType.value_or("");
  // A storno's source is the booking it reversed. Whether the row counts as a payment is therefore
  // judged by the type of that booking, as "booking_storno" alone does not tell.
  if (b.IsStorno && b.SourceID) {
    try {
      const auto alt = finance::BookingRepository(s.DB).Get(*b.SourceID);
      if (alt.SourceType && !alt.SourceType->empty()) typ = *alt.SourceType;
    } catch (const NotFound&) {
      // The storno row's own type stands.
    }
  }
  return tmpl::Map{{"Netto", netto}, {"USt", ust}, {"Satz", satzText}, {"Zahlung", finance::ZahlungsQuelle(typ)}};
}

void korrekturDaten(Server& s, const httpd::Request& r, finance::Booking& b, PageData& d) {
  // the accounts offered are those the user may book on (read before the
  // connection below is taken)
  const auto fremd = fremdeSachkonten(s, r);
  // The frame and the rate are read on one connection; nothing is written.
  db::Tx h = s.DB.begin();
  const finance::KorrekturRahmen k = finance::KorrekturRahmenFuer(h, b);
  d["Korrektur"] = tmpl::Map{{"Moeglich", k.Moeglich}, {"Grund", k.Grund},
                             {"Soll", k.Soll},         {"Haben", k.Haben},
                             {"Kostenstelle", k.Kostenstelle}, {"KontenHinweis", k.KontenHinweis},
                             {"EingangsrechnungID", k.EingangsrechnungID}};
  // The rate serves only to pick compatible accounts. If neither side may be changed, both lists
  // below are skipped and the 0 is never used.
  const double satz = (k.Soll || k.Haben) ? korrektur::SteuersatzDerBuchung(h, b.ID) : 0;
  auto kontenListe = [&](int64_t konto) {
    tmpl::List out;
    for (const auto& kk : korrektur::KompatibleKonten(s.DB, konto, satz))
      if (!fremd.count(kk.ID)) out.push_back(tmpl::Map{{"ID", kk.ID}, {"Nummer", kk.Nummer}, {"Name", kk.Name}});
    return out;
  };
  // The lambda above reads through s.DB, so it is called only after this point. Moving the calls
  // before the rollback would make the request ask for a second connection while it still holds
  // the first.
  h.rollback();
  if (k.Soll) d["KorrekturSollKonten"] = kontenListe(b.DebitAccountID);
  if (k.Haben) d["KorrekturHabenKonten"] = kontenListe(b.CreditAccountID);
  if (k.Kostenstelle) {
    tmpl::List kst;
    // This k is a cost centre and hides the correction frame k of the outer scope; inside the loop
    // the frame cannot be reached.
    for (const auto& k : finance::KostenstellenZurWahl(s.DB, true))
      kst.push_back(tmpl::Map{{"ID", k.ID}, {"Number", k.Number}, {"Name", k.Name}});
    d["KorrekturKostenstellen"] = std::move(kst);
  }
  korrekturprotokollDaten(s, korrektur::FuerBuchung(s.DB, b.ID), d, "Korrekturen");
}

}  // namespace

// Puts a list of corrections under the key the caller chooses, as the booking and the incoming
// invoice use different ones. The key is set even for an empty list.
void korrekturprotokollDaten(Server& s, const std::vector<korrektur::VorgangAnzeige>& liste, PageData& d,
                             const std::string& schluessel) {
  tmpl::List vorgaenge;
  for (const auto& v : liste) {
    tmpl::List eintraege;
    for (const auto& e : v.Eintraege)
      eintraege.push_back(tmpl::Map{{"Feldname", e.Feldname()}, {"AltAnzeige", e.AltAnzeige()},
                                    {"NeuAnzeige", e.NeuAnzeige()}, {"EntityType", e.EntityType},
                                    {"EntityID", e.EntityID}});
    vorgaenge.push_back(tmpl::Map{{"Kennung", v.Kennung}, {"Zeitpunkt", v.Zeitpunkt}, {"UserName", v.UserName},
                                  {"Grund", v.Grund}, {"BelegTyp", v.BelegTyp}, {"BelegID", v.BelegID},
                                  {"Eintraege", std::move(eintraege)}});
  }
  d[schluessel] = std::move(vorgaenge);
  if (!liste.empty()) {
    // The check takes no entry of the list, so its result does not speak for the shown corrections
    // alone. It is skipped when there is nothing to show, and KorrekturKette is then not set.
    const auto kette = korrektur::KettePruefen(s.DB);
    d["KorrekturKette"] = tmpl::Map{{"Anzahl", kette.Anzahl}, {"OK", kette.OK}, {"Meldung", kette.Meldung}};
  }
}

void eingangKorrekturDaten(Server& s, const betriebe::eingang::IncomingInvoice& inv, PageData& d) {
  const auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  if (inv.Status == "booked" || inv.Status == "paid") {
    // An empty reason means the accounts may be corrected. Both values go to the page, and the
    // choices below are loaded only in that case.
    const std::string grund = repo.KontierungKorrigierbar(inv);
    d["KontierungKorrigierbar"] = grund.empty();
    d["KontierungNichtKorrigierbar"] = grund;
    if (grund.empty()) {
      tmpl::List alt;
      const auto konten = repo.KorrigierbareAufwandskonten(inv.ID);
      for (const auto& k : konten) alt.push_back(tmpl::Map{{"ID", k.ID}, {"Label", k.Label}});
      d["KorrekturAltKonten"] = std::move(alt);
      // The compatible accounts are worked out from the first entry, and front() on an empty
      // vector is undefined behaviour, so this test must stay.
      if (!konten.empty()) {
        double satz = 0;
        {
          // The inner block ends the read transaction before the compatible accounts are fetched
          // through s.DB.
          auto h = s.DB.beginRead();
          satz = repo.korrekturSteuersatz(h, inv.ID);
          h.rollback();
        }
        tmpl::List neu;
        for (const auto& kk : korrektur::KompatibleKonten(s.DB, konten.front().ID, satz))
          neu.push_back(tmpl::Map{{"ID", kk.ID}, {"Nummer", kk.Nummer}, {"Name", kk.Name}});
        d["KorrekturNeuKonten"] = std::move(neu);
      }
      tmpl::List kst;
      for (const auto& k : finance::KostenstellenZurWahl(s.DB, true))
        kst.push_back(tmpl::Map{{"ID", k.ID}, {"Number", k.Number}, {"Name", k.Name}});
      d["KorrekturKostenstellen"] = std::move(kst);
    }
  }
  // Stands outside the status test on purpose of display: past corrections are shown whatever
  // status the invoice has now.
  korrekturprotokollDaten(s, korrektur::FuerEingangsrechnung(s.DB, inv.ID), d, "Kontierungskorrekturen");
}

void handleBookingView(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::BookingRepository repo(s.DB);
  finance::Booking b;
  try {
    b = repo.Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Buchung laden");
  }
  PageData d;
  try {
    auto [kann, grund] = b.CanCancel();
    bool zahlung = false;
    // A payment's posting can be cancelled even where CanCancel refuses, because the cancel
    // handler then takes back the payment. The three conditions match the ones that handler checks
    // again before it acts.
    if (!b.IsStorno && !b.IsCancelled && !b.IsReversed() && zahlungDerBuchung(s, b)) {
      kann = true;
      grund.clear();
      zahlung = true;
    }
    d["CanCancel"] = kann;
    d["CancelBlockedReason"] = grund;
    d["ZahlungZuruecknehmen"] = zahlung;

    tmpl::List links, dateien;
    buchungsVerweiseTiefe(s, b, 0, links, dateien);
    d["ReferenceLinks"] = std::move(links);
    d["AutoReceipts"] = std::move(dateien);

    finance::ReceiptRepository belege(s.DB, s.UploadsDir);
    tmpl::List receipts;
    for (const auto& rc : belege.ForBooking(b.ID))
      receipts.push_back(tmpl::Map{{"ID", rc.ID}, {"ReceiptNumber", rc.ReceiptNumber.value_or("")},
                                   {"PaperReceiptNumber", rc.PaperReceiptNumber.value_or("")},
                                   {"FileName", rc.FileName}, {"Description", rc.Description.value_or("")},
                                   {"CreatedAt", rc.CreatedAt}});
    d["Receipts"] = std::move(receipts);
    // The number is only a suggestion for the form. If it cannot be worked out, the warning is
    // logged and the page appears without it.
    try {
      d["PaperPreview"] = belege.PreviewPaperReceiptNumber(b.ID);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Buchung: Papier-Belegnummer: ") + e.what());
    }
    tmpl::List protokoll;
    for (const auto& e : audit::ForEntity(s.DB, "booking", std::to_string(b.ID), 20))
      protokoll.push_back(tmpl::Map{{"Action", e.Action}, {"UserName", e.UserName.value_or("")}, {"CreatedAt", e.CreatedAt}});
    d["AuditLog"] = std::move(protokoll);
    if (b.ParentBookingID && *b.ParentBookingID > 0) {
      try {
        d["Hauptbuchung"] = buchungWert(repo.Get(*b.ParentBookingID));
      } catch (const NotFound&) {
        // A parent that cannot be read is not shown.
      }
    }
    tmpl::List kinder;
    const auto unter = repo.Unterbuchungen(b.ID);
    // A tax row on an input-VAT account is the input VAT of the booking,
    // else its output VAT.
    std::vector<int64_t> steuerkonten;
    // Both sides are collected because the tax account may stand in debit or in credit. One query
    // then settles all rows, instead of one for each sub-booking.
    for (const auto& k : unter)
      if (k.IsVatBooking) steuerkonten.insert(steuerkonten.end(), {k.DebitAccountID, k.CreditAccountID});
    const std::set<int64_t> vorsteuer = finance::KontenMitSchluessel(s.DB, steuerkonten, "input_vat");
    for (const auto& k : unter) {
      tmpl::Map m = buchungWert(k);
      m["Vorsteuer"] = vorsteuer.count(k.DebitAccountID) > 0 || vorsteuer.count(k.CreditAccountID) > 0;
      kinder.push_back(std::move(m));
    }
    d["Unterbuchungen"] = std::move(kinder);
    d["Aufteilung"] = aufteilung(s, b);
    korrekturDaten(s, r, b, d);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Buchung anzeigen");
  }
  d["Booking"] = buchungWert(b);
  d["BackURL"] = internerRuecksprung(ersterWert(r, "back"), "/finance");
  d["ReceiptError"] = ersterWert(r, "receipt_error") == "1";
  d["BudgetWarning"] = ersterWert(r, "budget_warning") == "1";
  for (const auto& [k, q] : {std::pair{"CCName", "cc_name"}, {"CCPct", "cc_pct"}, {"CCTotal", "cc_total"},
                             {"CCBudget", "cc_budget"}})
    d[k] = ersterWert(r, q);
  // These values come from the address and may be missing or malformed. An amount that cannot be
  // parsed becomes 0.0, so the page still renders.
  auto betrag = [](const std::string& t) {
    const auto v = fmtde::ParseFormDecimalOK(t);
    return v ? *v : 0.0;
  };
  d["CCTotalBetrag"] = betrag(ersterWert(r, "cc_total"));
  d["CCBudgetBetrag"] = betrag(ersterWert(r, "cc_budget"));
  d["StornoGrundHoechstens"] = kStornoGrundHoechstens;
  render(s, w, r, "finance_booking_view", std::move(d));
}

namespace {

// Deletes the payment behind a payment booking of a sales document and
// reverses what was booked with it.
void zahlungsbuchungZuruecknehmen(Server& s, httpd::Request& r, httpd::Response& w, const finance::Booking& b,
                                  int64_t zahlung, const std::string& seite) {
  // Catches a form sent twice or from an outdated page before any payment is touched.
  if (b.IsStorno || b.IsCancelled || b.IsReversed()) {
    flash::Set(w, r, "error", "Diese Zahlungsbuchung ist bereits storniert.");
    return httpd::redirect(w, r, seite, 303);
  }
  const auth::User* u = userFromContext(r);
  boost::json::value schnappschuss;
  try {
    // Must run before the deletion, since the audit entry needs the payment's old values and they
    // can no longer be read afterwards. The overpayment below is looked up early for the same
    // reason.
    schnappschuss = paymentAuditSnapshot(s.DB, zahlung);
  } catch (const NotFound&) {
    // Deleting the payment below names what is missing.
  }
  const auto ueberzahlung = ueberzahlungZurZahlung(s.DB, zahlung);
  betriebe::ZahlungGeloescht erg;
  try {
    erg = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).DeletePaymentMitErgebnis(zahlung, u ? u->ID : 0);
  } catch (const std::exception& e) {
    // Raw errors lead to the general error page; all others carry a text meant for the user and
    // return to the booking as a flash message. The cancel and correct handlers make the same
    // distinction.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Zahlung zurücknehmen");
    flash::Set(w, r, "error", "Zahlung konnte nicht zurückgenommen werden: " + anzeigeText(e));
    return httpd::redirect(w, r, seite, 303);
  }
  // Runs only once the payment is gone. Had the deletion failed, the function would have returned
  // above and the overpayment would still stand.
  const std::string notiz = ueberzahlungStornieren(s.DB, ueberzahlung, u ? u->ID : 0, erg);
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "payment_delete", "document",
                   std::to_string(erg.DocumentID), &r, schnappschuss.is_null() ? nullptr : &schnappschuss, nullptr);
  protokollieren(s, r, "cancel", "booking", std::to_string(b.ID));
  std::string text;
  try {
    // The document is read afresh, because taking back the payment may have changed its status and
    // the message names the new one.
    const auto doc = betriebe::NeuesDocumentRepository(s.DB).Get(erg.DocumentID);
    text = "Zahlung zu " + doc.DocumentNumber + " zurückgenommen und gegengebucht – Status jetzt „" +
           belegStatusDE(doc.Status) + "“.";
  } catch (const NotFound&) {
    text = "Zahlung zurückgenommen und gegengebucht.";
  }
  const std::string bank = erg.Bankimport.Hinweis();
  if (!bank.empty()) text += " " + bank;
  if (!erg.Warnung.empty()) text += " " + erg.Warnung;
  if (!notiz.empty()) text += " " + notiz;
  // Only a non-empty Warnung turns the message into a warning; the bank and overpayment notes are
  // merely appended.
  flash::Set(w, r, erg.Warnung.empty() ? "success" : "warning", trim(text));
  httpd::redirect(w, r, seite, 303);
}

}  // namespace

void handleBookingCancel(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const std::string zurueck = internerRuecksprung(ersterWert(r.postForm, "back"), "/finance");
  const std::string seite = buchungsSeite(*id, zurueck);
  finance::BookingRepository repo(s.DB);
  finance::Booking b;
  try {
    b = repo.Get(*id);
  } catch (const NotFound&) {
    flash::Set(w, r, "error", "Buchung nicht gefunden.");
    return httpd::redirect(w, r, zurueck, 303);
  }
  // Counts characters, not bytes: "ü" takes two bytes in UTF-8 but counts once. The check comes
  // before either way of cancelling, so an overlong reason changes nothing in the books.
  if (int64_t(runeCount(ersterWert(r.postForm, "cancel_reason"))) > kStornoGrundHoechstens) {
    flash::Set(w, r, "error", "Grund der Stornierung: höchstens " + std::to_string(kStornoGrundHoechstens) + " Zeichen");
    return httpd::redirect(w, r, seite, 303);
  }
  // Every payment's posting goes back with its payment, whatever its kind:
  // the payment, the document's state and its open amount follow the
  // ledger.
  std::optional<int64_t> zahlung;
  try {
    zahlung = zahlungDerBuchung(s, b);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Zahlung der Buchung lesen");
  }
  if (zahlung) return zahlungsbuchungZuruecknehmen(s, r, w, b, *zahlung, seite);
  const auth::User* u = userFromContext(r);
  finance::StornoErgebnis erg;
  try {
    erg = repo.cancel(*id, ersterWert(r.postForm, "cancel_reason"), u ? u->ID : 0, true);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Buchung stornieren");
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, seite, 303);
  }
  protokollieren(s, r, "cancel", "booking", std::to_string(*id));
  std::string art = "success", notiz;
  if (!erg.Hinweis.empty()) {
    notiz += " " + erg.Hinweis;
    art = "warning";
  }
  // Needs the date the storno was actually given, so it can only be asked after the cancellation.
  // A note here raises the message to a warning, while the invoice and bank notes below leave its
  // kind alone.
  const std::string ust = repo.VoranmeldungBerichtigenHinweis(*id, erg.Datum);
  if (!ust.empty()) {
    notiz += " " + ust;
    art = "warning";
  }
  if (erg.Eingangsrechnung)
    notiz += " Eingangsrechnung " + erg.Eingangsrechnung->Rechnungsnummer + " ist wieder offen (" +
             fmtde::Money(erg.Eingangsrechnung->Offen) + ").";
  if (erg.Ausbuchung)
    notiz += " Die Ausbuchung der Rechnung " + erg.Ausbuchung->Rechnungsnummer +
             " ist mit allen ihren Buchungen storniert; die Rechnung ist wieder „" +
             belegStatusDE(erg.Ausbuchung->Status) + "“ (offen " + fmtde::Money(erg.Ausbuchung->Offen) + ").";
  const std::string bank = erg.Bankimport.Hinweis();
  if (!bank.empty()) notiz += " " + bank;
  // The storno is already booked at this point. Any non-empty value leads to the form for a new
  // booking, which gets the cancelled booking's id through the recreate parameter.
  if (!ersterWert(r.postForm, "and_recreate").empty()) {
    flash::Set(w, r, art,
               "Stornobuchung wurde erzeugt. Die Felder sind mit den Daten der stornierten Buchung " + b.BookingNumber +
                   " vorbelegt – bitte korrigieren und neu buchen." + notiz);
    return httpd::redirect(w, r, "/finance/bookings/new?recreate=" + std::to_string(*id), 303);
  }
  // Turns "2026-03-10" into "10.03.2026". The length test protects substr, which throws when the
  // start lies beyond the end; a shorter date is shown as it is.
  const std::string datum = erg.Datum.size() >= 10
                                ? erg.Datum.substr(8, 2) + "." + erg.Datum.substr(5, 2) + "." + erg.Datum.substr(0, 4)
                                : erg.Datum;
  flash::Set(w, r, art,
             "Stornobuchung vom " + datum +
                 " wurde erzeugt. Beide Buchungen bleiben für die Saldenbildung erhalten und sind wechselseitig verknüpft." +
                 notiz);
  httpd::redirect(w, r, seite, 303);
}

void handleBookingKorrigieren(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const std::string zurueck = internerRuecksprung(ersterWert(r.postForm, "back"), "/finance");
  const std::string seite = buchungsSeite(*id, zurueck);
  const auth::User* u = userFromContext(r);
  finance::BuchungsKorrektur k;
  k.BuchungID = *id;
  k.SollKontoID = formGanzzahl(ersterWert(r.postForm, "soll_konto_id"));
  k.HabenKontoID = formGanzzahl(ersterWert(r.postForm, "haben_konto_id"));
  k.Kostenstelle = kostenstelleAusFormular(r, "kostenstelle_id");
  // Text is set only if the field was sent, so a form without it stays distinct from one that
  // sends an empty text. The cost centre above follows the same rule through its optional.
  if (r.postForm.count("text")) k.Text = ersterWert(r.postForm, "text");
  k.Grund = ersterWert(r.postForm, "grund");
  k.UserID = u ? u->ID : 0;
  k.UserName = u ? u->DisplayName : "";
  // Runs before the ledger is called, so a field that is too long is refused with nothing written.
  if (auto m = laengenFehler(r.postForm, "finance_booking_view"); !m.empty()) {
    flash::Set(w, r, "error", "Korrektur nicht gespeichert: " + m);
    return httpd::redirect(w, r, seite + "#korrektur", 303);
  }
  finance::KorrekturErgebnis erg;
  try {
    erg = finance::BookingRepository(s.DB).BuchungKorrigieren(k);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Buchung korrigieren");
    flash::Set(w, r, "error", "Korrektur nicht gespeichert: " + anzeigeText(e));
    return httpd::redirect(w, r, seite + "#korrektur", 303);
  }
  // The audit entry holds just the id of the correction, the number of changed fields and the
  // reason, with no old values. The earlier content is found in the correction log, as the message
  // to the user says.
  boost::json::value neu =
      boost::json::object{{"vorgang", erg.Vorgang}, {"felder", erg.Anzahl}, {"grund", trim(k.Grund)}};
  audit::LogValues(s.DB, k.UserID, k.UserName, "correct", "booking", std::to_string(*id), &r, nullptr, &neu);
  flash::Set(w, r, "success",
             "Buchung korrigiert. Ursprünglicher Inhalt, Begründung und Zeitpunkt stehen im Korrekturprotokoll der "
             "Buchung.");
  httpd::redirect(w, r, seite + "#korrekturen", 303);
}

}  // namespace kh::web
