/*
 * Carries out the actions on an offer and prepares document values for the stand-alone pages. Each
 * handler first obtains the id through belegPostID, then lets the document repository do the work,
 * writes an audit entry where the step succeeded and ends in a redirect. Helpers that check a
 * request also send the answer when they refuse, so a handler just returns after them. Refusals by
 * the repository are shown to the user, while raw errors are rethrown or answered as failures. The
 * view functions turn documents, units and projects into template maps.
 */
#include "web/belege/angebote.h"

#include <boost/json.hpp>
#include <exception>
#include <optional>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/artikel/einheiten.h"
#include "common/log.h"
#include "projects/projects.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/finalisieren.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

namespace {

// A missing value and an empty one look the same to the template.
std::string angebotOpt(const std::optional<std::string>& v) { return v ? *v : std::string(); }

std::string angebotPfad(int64_t id) { return "/betriebe/offers/" + std::to_string(id); }

// Loads the offer when it can; a document of a business the user may not
// act on is answered with 403. A failed load goes on: the repository call
// that follows refuses it with its own words. With nurAngebote a document
// of another kind is refused too: the offer permission must not finalise
// an invoice.
bool angebotBetriebErlaubt(Server& s, httpd::Request& r, httpd::Response& w, int64_t id, bool nurAngebote = false) {
  try {
    const auto d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);
    // Access is checked before the kind, so a user without access gets the 403 and learns nothing
    // about what kind of document it is.
    if (!requireBetriebAccess(s, r, d.BetriebID)) {
      httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
      return false;
    }
    if (nurAngebote && d.DocumentType != "offer") {
      flash::Set(w, r, "error", "dieser Beleg ist kein Angebot");
      // The redirect uses the offer path even for another kind of document, since that is the
      // route the request came in on.
      httpd::redirect(w, r, angebotPfad(id), 303);
      return false;
    }
  } catch (const db::NoRows&) {
    // an unknown document: the repository call that follows refuses it with its own words
  }
  // True means that no answer has been sent and the caller may go on, which includes the unknown
  // document. Errors other than NoRows leave the function as exceptions.
  return true;
}

// Files the entry under the new document and names its source in the old values. An offer 7 turned
// into invoice 12 gives entity 12 with {"from_offer":7}; no new values are recorded. Without a
// user in the context the entry carries id 0 and an empty name.
void angebotAuditVon(Server& s, httpd::Request& r, const std::string& aktion, int64_t neu, const char* schluessel,
                     const boost::json::value& von) {
  const auth::User* u = userFromContext(r);
  boost::json::value alt = boost::json::object{{schluessel, von}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", aktion, "document", std::to_string(neu), &r, &alt,
                   nullptr);
}

}  // namespace

tmpl::Map belegAnsichtWerte(const betriebe::Document& d) {
  tmpl::List zeilen;
  // The lines keep the order of d.Items, and optional texts become empty strings.
  for (const auto& it : d.Items)
    zeilen.push_back(tmpl::Map{{"ID", it.ID},
                               {"Name", it.Name},
                               {"ShortDescription", angebotOpt(it.ShortDescription)},
                               {"Quantity", it.Quantity},
                               {"Unit", it.UnitDisplay()},
                               {"UnitCode", angebotOpt(it.UnitCode)},
                               {"UnitPriceNet", it.UnitPriceNet},
                               {"Description", angebotOpt(it.Description)},
                               {"DiscountPct", it.DiscountPct},
                               {"TaxRate", it.TaxRate},
                               {"LineNet", it.LineNet}});
  // Optional dates and texts are flattened to strings, whereas ids, flags and amounts are passed
  // as the document holds them. A key renamed here has to be renamed in the templates that read
  // it.
  return tmpl::Map{{"ID", d.ID},
                   {"DocumentType", d.DocumentType},
                   {"DocumentNumber", d.DocumentNumber},
                   {"DocumentDate", d.DocumentDate},
                   {"DueDate", angebotOpt(d.DueDate)},
                   {"CustomerID", d.CustomerID},
                   {"CustomerName", d.CustomerName},
                   {"CustomerNumber", d.CustomerNumber},
                   {"Status", d.Status},
                   {"IsLocked", d.IsLocked},
                   {"DeliveryAddressOverride", angebotOpt(d.DeliveryAddressOverride)},
                   {"ServiceDateFrom", angebotOpt(d.ServiceDateFrom)},
                   {"ServiceDateTo", angebotOpt(d.ServiceDateTo)},
                   {"DeliveryDate", angebotOpt(d.DeliveryDate)},
                   {"ProjectID", d.ProjectID},
                   {"Reference", angebotOpt(d.Reference)},
                   {"AdditionalTextEnabled", d.AdditionalTextEnabled},
                   {"AdditionalText", angebotOpt(d.AdditionalText)},
                   {"NotesCustomerEnabled", d.NotesCustomerEnabled},
                   {"NotesCustomer", angebotOpt(d.NotesCustomer)},
                   {"NotesInternal", angebotOpt(d.NotesInternal)},
                   {"TaxRate", d.TaxRate},
                   {"SubtotalNet", d.SubtotalNet},
                   {"TaxTotal", d.TaxTotal},
                   {"TotalGross", d.TotalGross},
                   {"Items", std::move(zeilen)}};
}

tmpl::List belegAnsichtEinheiten(Server& s) {
  tmpl::List out;
  // A failure is logged and not passed on, so the page can still be shown; the list then holds
  // what was added before the error, possibly nothing.
  try {
    for (const auto& e : betriebe::UnitRepository(s.DB).List())
      out.push_back(tmpl::Map{{"Code", e.Code}, {"Name", e.Name}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Einheiten laden: ") + e.what());
  }
  return out;
}

tmpl::List belegAnsichtProjekte(Server& s, int64_t betriebID) {
  // A document may name only projects of its own business or of none.
  tmpl::List out;
  // As with the units, a failure costs the page its project choice and not the whole answer.
  try {
    for (const auto& p : projects::Repository(s.DB).ListFiltered("", "", std::vector<int64_t>{betriebID}, 1000))
      out.push_back(tmpl::Map{{"ID", p.ID}, {"Number", p.ProjectNumber}, {"Name", p.Name}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Projekte laden: ") + e.what());
  }
  return out;
}

void handleOfferFinalize(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = belegPostID(s, r, w);
  if (!id) return;
  // The business and kind are settled before the gate and before any change. A refusal has already
  // been answered here, so sending anything more would answer the request twice.
  if (!angebotBetriebErlaubt(s, r, w, *id, true)) return;
  // The gate may hold the request back with an answer of its own. It lets an offer that already
  // has its number pass, and finalising then refuses it.
  if (finalisierenGesperrt(s, w, r, *id, "")) return;
  const auth::User* u = userFromContext(r);
  const int64_t userID = u ? u->ID : 0;
  // The outcome reaches the user as a flash message. The redirect below is therefore the same for
  // success and refusal, as a second finalising shows: it returns to the offer with an error.
  finalisierenMitNacharbeit(s, r, w, *id, userID,
                            "Angebot finalisiert. Es erhält jetzt eine Angebotsnummer und bleibt weiterhin bearbeitbar.");
  httpd::redirect(w, r, angebotPfad(*id), 303);
}

void handleOfferAccept(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = belegPostID(s, r, w);
  if (!id) return;
  try {
    betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).AcceptOffer(*id);
  } catch (const std::exception& e) {
    // Unlike the conversion, this handler passes raw errors on and answers a refusal with status
    // 400 and plain text, without a flash or redirect.
    if (errorIsRaw(std::current_exception())) throw;
    httpd::httpError(w, anzeigeText(e), 400);
    return;
  }
  // The entity type is "offer" here, while the conversion and the delivery-note copy log theirs as
  // "document"; a query over the audit log has to look for both.
  protokollieren(s, r, "accept", "offer", std::to_string(*id));
  httpd::redirect(w, r, angebotPfad(*id), 303);
}

void handleOfferConvert(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = belegPostID(s, r, w);
  if (!id) return;
  betriebe::Betrieb b;
  try {
    // The current business is needed before the conversion because its prefix and number of digits
    // go into the call. Having none is a state the user can mend, so it gets its own message;
    // other errors are not caught here.
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
    return;
  }
  const auth::User* u = userFromContext(r);
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  int64_t rechnung = 0;
  try {
    // The offer need not belong to the current business: the repository compares them and refuses
    // a mismatch, which then takes the path of a refusal below.
    rechnung = repo.ConvertOfferToInvoice(*id, b.ID, b.InvoicePrefix, b.InvoiceDigits, u ? u->ID : 0);
  } catch (const std::exception& e) {
    // A failing database is a failure of the conversion, not a refusal to
    // show on the offer.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Angebot in Rechnung übernehmen");
    betriebe::Document d;
    try {
      // Loads the offer anew, since its BetriebID decides whether the refusal may be shown and the
      // document itself is needed for the way back.
      d = repo.Get(*id);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Angebot laden");
    }
    // The refusal goes back to the offer's page: only for a business the
    // user may act on.
    if (!requireBetriebAccess(s, r, d.BetriebID)) {
      httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
      return;
    }
    // The message comes from the failed conversion; e still refers to it, because the inner try
    // has ended by then.
    zurueckZumBeleg(s, r, w, d, "error", anzeigeText(e));
    return;
  }
  // Runs after the conversion has returned its id, so the entry names an invoice that exists.
  angebotAuditVon(s, r, "offer_convert", rechnung, "from_offer", boost::json::value(*id));
  flash::Set(w, r, "success", "Angebot in Rechnungsentwurf übernommen. Bitte prüfen und finalisieren.");
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(rechnung), 303);
}

void handleOfferToDeliveryNote(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = belegPostID(s, r, w);
  if (!id) return;
  // The check comes before the copy, so a user without access to the offer's business cannot
  // create a note from it.
  if (!angebotBetriebErlaubt(s, r, w, *id)) return;
  const auth::User* u = userFromContext(r);
  int64_t lieferschein = 0;
  try {
    lieferschein = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).CopyOfferToDeliveryNote(*id, u ? u->ID : 0);
  } catch (const std::exception& e) {
    // A raw error gets the general failure answer. A refusal, such as an offer without material
    // lines, goes back to the offer with the reason after the prefix.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Lieferschein-Erstellung fehlgeschlagen");
    flash::Set(w, r, "error", std::string("Lieferschein-Erstellung fehlgeschlagen: ") + anzeigeText(e));
    httpd::redirect(w, r, angebotPfad(*id), 303);
    return;
  }
  angebotAuditVon(s, r, "offer_to_delivery_note", lieferschein, "from_offer", boost::json::value(*id));
  flash::Set(w, r, "success",
             "Lieferschein aus Angebot erstellt (nur materielle Positionen). Eine Rechnung aus dem Angebot "
             "enthält nur noch, was nicht schon über seine Lieferscheine berechnet ist. Bitte prüfen und "
             "finalisieren.");
  // Leads to the new draft and not back to the offer, because the user is to check and finalise it
  // next.
  httpd::redirect(w, r, "/betriebe/delivery-notes/" + std::to_string(lieferschein), 303);
}

}  // namespace kh::web
