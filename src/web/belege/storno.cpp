// Ending the life of a document: cancelling a finalised invoice (with its
// cancellation credit note) or self-billing credit note, deleting a draft,
// and writing off an uncollectable receivable.
#include "web/belege/storno.h"

#include <boost/json.hpp>
#include <exception>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/zahlungen/abschreibung.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "finance/kontenfindung.h"
#include "settings/settings.h"
#include "shop/rueckmeldung.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/finalisieren.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

namespace {

// The whole document as the audit entry's old values.
boost::json::value stornoBelegWerte(const betriebe::Document& d) {
  // Reads from the loaded copy, not from the table, so it still works once the row has been
  // deleted. The callers rely on that.
  boost::json::object o{{"id", d.ID},
                        {"betrieb_id", d.BetriebID},
                        {"document_type", d.DocumentType},
                        {"document_number", d.DocumentNumber},
                        {"customer_id", d.CustomerID},
                        {"status", d.Status},
                        {"document_date", d.DocumentDate},
                        {"currency", d.Currency},
                        {"subtotal_net", d.SubtotalNet},
                        {"tax_total", d.TaxTotal},
                        {"total_gross", d.TotalGross},
                        {"is_locked", d.IsLocked}};
  // A document without lines gets an empty "items" array, not a missing key.
  boost::json::array zeilen;
  for (const auto& it : d.Items)
    zeilen.push_back(boost::json::object{{"name", it.Name},
                                         {"quantity", it.Quantity},
                                         {"unit_price_net", it.UnitPriceNet},
                                         {"tax_rate", it.TaxRate},
                                         {"line_gross", it.LineGross}});
  o["items"] = std::move(zeilen);
  return o;
}

// Common way into the audit log for this code. Without a signed-in user the entry carries id 0 and
// an empty name. A null alt or neu means that the action has no old or new values to record.
void stornoAudit(Server& s, httpd::Request& r, const std::string& aktion, int64_t id, const boost::json::value* alt,
                 const boost::json::value* neu) {
  const auth::User* u = userFromContext(r);
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", aktion, "document", std::to_string(id), &r, alt, neu);
}

}  // namespace

// Follows up on bookings that already exist: reads the document's main booking ids, logs them and
// links its PDF to them. The number found goes back through anzahl. Failures to read the document
// or to link the PDF are logged and not passed on, because the cancellation before it has already
// taken place.
void belegBuchungenMitPdf(Server& s, httpd::Request& r, int64_t id, const char* logPrefix, int64_t& anzahl) {
  const auth::User* u = userFromContext(r);
  // Set before anything can fail, so a document that cannot be read reports 0 bookings.
  anzahl = 0;
  betriebe::Document d;
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string(logPrefix) + " " + std::to_string(id) + ": nicht lesbar: " + e.what());
    return;
  }
  const std::vector<int64_t> ids = documentMainBookingIDs(&d);
  anzahl = int64_t(ids.size());
  // Without bookings there is neither an audit entry nor a PDF to link.
  if (ids.empty()) return;
  boost::json::array liste;
  for (int64_t b : ids) liste.push_back(b);
  boost::json::value neu = boost::json::object{{"booking_ids", std::move(liste)}, {"count", anzahl}};
  stornoAudit(s, r, "book_receivable_reverse", id, nullptr, &neu);
  // The audit entry is already written and anzahl already set, so a failed link changes neither:
  // the bookings stand without their PDF.
  try {
    attachDocumentPDFToBookings(s, id, ids, u ? u->ID : 0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string(logPrefix) + " " + std::to_string(id) + ": PDF-/Belegverknüpfung fehlgeschlagen: " + e.what());
  }
}

// Takes one of three ways: a final self-billing credit note has its own cancellation, a draft is
// deleted, and any other final document gets a cancellation credit note. Audit entries follow the
// successful change, so a refused attempt leaves none.
void handleInvoiceCancel(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  // This copy dates from before the change. Later tests of d.IsLocked therefore tell what the
  // document was, whatever Cancel has done to the row since.
  const betriebe::Document& d = *beleg;
  const auth::User* u = userFromContext(r);
  const int64_t uid = u ? u->ID : 0;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);

  // A self-billing draft does not enter here; it goes on to the general path and is deleted there
  // like other drafts.
  if (d.DocumentType == "self_billing" && d.IsLocked) {
    try {
      betriebe::CancelSelfBilling(repo, d.ID, uid, ersterWert(r.form, "reason"));
    } catch (const std::exception& e) {
      // Raw errors are thrown on unchanged; the others carry a text for the user and are shown on
      // the document's page. The check needs the exception being handled, so it has to stay inside
      // the catch block.
      if (errorIsRaw(std::current_exception())) throw;
      zurueckZumBeleg(s, r, w, d, "error", anzeigeText(e));
      return;
    }
    stornoAudit(s, r, "cancel", d.ID, nullptr, nullptr);
    zurueckZumBeleg(s, r, w, d, "success",
                    "Abrechnungsgutschrift " + d.DocumentNumber +
                        " storniert – Aufwand, Vorsteuer und Verbindlichkeit wurden gegengebucht.");
    return;
  }
  int64_t gutschrift = 0;
  try {
    // For a final document this returns the id of the new cancellation credit note. For a draft
    // the returned value is not used.
    gutschrift = repo.Cancel(d.ID, uid, ersterWert(r.form, "reason"));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(d.ID), 303);
    return;
  }
  // The draft is gone by now, so the audit entry keeps its values and the redirect goes to the
  // list instead of its page.
  if (!d.IsLocked) {
    boost::json::value alt = stornoBelegWerte(d);
    stornoAudit(s, r, "delete_draft", d.ID, &alt, nullptr);
    flash::Set(w, r, "success", "Entwurf gelöscht.");
    httpd::redirect(w, r, "/betriebe/invoices", 303);
    return;
  }
  boost::json::value neu =
      boost::json::object{{"storno_document_id", gutschrift}, {"reason", trim(ersterWert(r.form, "reason"))}};
  // Two entries that point at each other: the original names the credit note and the reason, the
  // credit note names the original.
  stornoAudit(s, r, "cancel", d.ID, nullptr, &neu);
  boost::json::value herkunft = boost::json::object{{"original_document_id", d.ID}};
  stornoAudit(s, r, "create_storno", gutschrift, nullptr, &herkunft);
  int64_t buchungen = 0;
  // Passes the credit note, not the invoice, because the mirror bookings belong to the new
  // document.
  belegBuchungenMitPdf(s, r, gutschrift, "Storno-Gutschrift", buchungen);
  const std::string shopHinweis = shop::StornoHinweis(s.DB, d.ID);
  const std::string zusatz = shopHinweis.empty() ? "" : " " + shopHinweis;
  // Zero means that no bookings were found or that the credit note could not be read. The
  // cancellation holds either way, so this is a warning and not an error.
  if (buchungen > 0) {
    flash::Set(w, r, "success",
               "Rechnung storniert. Stornorechnung angelegt, Spiegel-Buchung mit " + std::to_string(buchungen) +
                   " Zeile(n) in die zentrale Buchhaltung eingetragen." + zusatz);
  } else {
    flash::Set(w, r, "warning",
               "Rechnung storniert. Stornorechnung angelegt, aber keine Spiegel-Buchung erzeugt." + zusatz);
  }
  // An empty hint means there is nothing to tell the shop, and the feedback is not triggered.
  if (!shopHinweis.empty()) s.shopRueckmeldungAnstossen();
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(gutschrift), 303);
}

void handleDocumentDeleteBeleg(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  const betriebe::Document& d = *beleg;
  betriebe::DeleteResult res;
  try {
    // The repository decides whether the document may go and refuses by exception. Both the
    // message and the page to return to come from its result.
    res = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).DeleteDocument(d.ID);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    zurueckZumBeleg(s, r, w, d, "error", anzeigeText(e));
    return;
  }
  // Logged after the deletion, from the copy loaded before it.
  boost::json::value alt = stornoBelegWerte(d);
  stornoAudit(s, r, "delete_draft", d.ID, &alt, nullptr);
  flash::Set(w, r, "success", res.Message());
  httpd::redirect(w, r, res.RedirectPath(), 303);
}

void handleInvoiceWriteOff(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return;
  }
  if (!formularPruefen(s, w, r)) return;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // the business and date of the invoice: its type on that date says how
  // the write-off corrected its tax
  int64_t belegBetrieb = 0;
  // Stays empty, with business 0, if the document is not found.
  std::string belegDatum;
  try {
    const betriebe::Document d = repo.Get(*id);
    // Checked before the write-off can book anything, against the business stored in the document
    // and not one taken from the request.
    if (!requireBetriebAccess(s, r, d.BetriebID)) {
      httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
      return;
    }
    belegBetrieb = d.BetriebID;
    belegDatum = d.DocumentDate;
  } catch (const db::NoRows&) {
    // the write-off itself refuses a document it cannot read
  }
  const auth::User* u = userFromContext(r);
  const std::string seite = "/betriebe/invoices/" + std::to_string(*id);
  // An overlong reason is turned away here, before the write-off, so nothing is booked for it. The
  // form field is reported under its label "Grund".
  if (auto m = laengenMeldung(zuLangeFelder(r.form, "documents"), {{"write_off_reason", "Grund"}}); !m.empty()) {
    flash::Set(w, r, "error", m);
    httpd::redirect(w, r, seite, 303);
    return;
  }
  betriebe::WriteOffResult res;
  try {
    res = betriebe::WriteOff(repo, *id, ersterWert(r.form, "write_off_date"), ersterWert(r.form, "write_off_reason"),
                             u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, seite, 303);
    return;
  }
  // The audit entry names the bookings made, so that the amounts in it can be traced to them.
  boost::json::array buchungen;
  for (int64_t b : res.BookingIDs) buchungen.push_back(b);
  boost::json::value neu =
      boost::json::object{{"open", res.Open}, {"net", res.Net}, {"vat", res.VAT}, {"bookings", std::move(buchungen)}};
  stornoAudit(s, r, "write_off", *id, nullptr, &neu);
  std::string text = "Forderung über " + fmtde::Money(res.Open) + " als uneinbringlich ausgebucht";
  // Half a cent is the limit because the amounts are floating point: 0.004 would display as zero
  // and counts as no tax, 0.01 is reported.
  if (res.VAT >= 0.005) {
    text += " – davon " + fmtde::Money(res.VAT) + " Umsatzsteuer ";
    // Under "ist" taxation the tax falls due with the payment, otherwise already with the invoice,
    // hence the two wordings. The invoice date decides, not the date of the write-off, since a
    // business may have changed its type in between.
    text += finance::VersteuerungAm(s.DB, belegBetrieb, belegDatum) == "ist" ? "korrigiert." : "nach § 17 UStG berichtigt.";
  } else {
    text += ". Eine Umsatzsteuerkorrektur war nicht erforderlich.";
  }
  flash::Set(w, r, "success", text);
  httpd::redirect(w, r, seite, 303);
}

}  // namespace kh::web
