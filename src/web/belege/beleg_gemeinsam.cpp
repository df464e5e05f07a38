/*
 * Maps a document's kind to its page address and permission key, and loads documents for the
 * handlers. The loaders that take the id from the path share one front part, which checks the id
 * and, where asked, the form. That part and the loader reading the id from a form field then meet
 * in one function that reads the row and checks business and kind. A loader that returns nothing
 * has already written the response, so its caller must simply return. The remaining helpers turn a
 * loaded document back into header input or send the browser back to its page.
 */
#include "web/belege/beleg_gemeinsam.h"

#include <ctime>
#include <exception>

#include "auth/service.h"
#include "common/log.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"

namespace kh::web {

// Falls back to the invoice address for a kind it does not know, so "offer" with id 12 gives
// "/betriebe/offers/12" and "credit_note" with id 12 gives "/betriebe/invoices/12".
std::string documentViewPath(std::string_view documentType, int64_t id) {
  std::string pfad;
  if (documentType == "offer") {
    pfad = "/betriebe/offers/";
  } else if (documentType == "self_billing") {
    pfad = "/betriebe/self-billing/";
  } else if (documentType == "delivery_note") {
    pfad = "/betriebe/delivery-notes/";
  } else {
    pfad = "/betriebe/invoices/";
  }
  return pfad + std::to_string(id);
}

std::string documentViewPath(const betriebe::Document& d) { return documentViewPath(d.DocumentType, d.ID); }

// Self-billing documents have their own page but no key of their own here: like order
// confirmations and credit notes they need "betriebe.invoices".
const char* belegArtRecht(std::string_view documentType) {
  if (documentType == "offer") return "betriebe.offers";
  if (documentType == "delivery_note") return "betriebe.delivery_notes";
  return "betriebe.invoices";
}

namespace {

// How much of the document a handler loads.
enum class belegUmfang { Ganz, Kopf, Seite };

// Loads the document (Kopf: its own row alone; Seite: all but the payment
// rows) and checks business and kind; answers on refusal.
std::optional<betriebe::Document> belegPruefenUndLaden(Server& s, httpd::Request& r, httpd::Response& w, int64_t id,
                                                       belegUmfang umfang) {
  // The row has to be read before any permission can be checked, because the business and the kind
  // both come from it.
  betriebe::Document d;
  try {
    const auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
    d = umfang == belegUmfang::Kopf    ? repo.GetKopf(id)
        : umfang == belegUmfang::Seite ? repo.GetOhneZahlungen(id)
                                       : repo.Get(id);
  } catch (const std::exception&) {
    // An unknown id is not found; a failed read is a failure.
    fehlerAntwort(s, w, r, "Beleg laden");
    return std::nullopt;
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return std::nullopt;
  }
  const auth::User* u = userFromContext(r);
  // A request without a user is refused in the same way as one whose user lacks the permission.
  if (!u || !u->Can(belegArtRecht(d.DocumentType))) {
    keineBerechtigung(w);
    return std::nullopt;
  }
  return d;
}

std::optional<betriebe::Document> belegAusPfadLaden(Server& s, httpd::Request& r, httpd::Response& w, bool formular,
                                                    belegUmfang umfang) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return std::nullopt;
  }
  // The form is checked before the database is touched; formularPruefen has answered by the time
  // it returns false.
  if (formular && !formularPruefen(s, w, r)) return std::nullopt;
  return belegPruefenUndLaden(s, r, w, *id, umfang);
}

}  // namespace

std::optional<betriebe::Document> belegAusPfad(Server& s, httpd::Request& r, httpd::Response& w, bool formular) {
  return belegAusPfadLaden(s, r, w, formular, belegUmfang::Ganz);
}

std::optional<betriebe::Document> belegKopfAusPfad(Server& s, httpd::Request& r, httpd::Response& w) {
  return belegAusPfadLaden(s, r, w, true, belegUmfang::Kopf);
}

std::optional<betriebe::Document> belegSeiteAusPfad(Server& s, httpd::Request& r, httpd::Response& w) {
  return belegAusPfadLaden(s, r, w, false, belegUmfang::Seite);
}

std::optional<betriebe::Document> belegAusFeld(Server& s, httpd::Request& r, httpd::Response& w,
                                               std::string_view feld) {
  const int64_t id = formGanzzahl(ersterWert(r.form, feld));
  if (id <= 0) {
    httpd::httpError(w, "ungültige Anfrage", 400);
    return std::nullopt;
  }
  return belegPruefenUndLaden(s, r, w, id, belegUmfang::Ganz);
}

std::string belegHeute() {
  return uhr::heuteISO();
}

// Hands back the bare id, so business access and the permission of the kind are still unchecked
// and left to the caller.
std::optional<int64_t> belegPostID(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return std::nullopt;
  }
  if (!formularPruefen(s, w, r)) return std::nullopt;
  return *id;
}

// Unset optional values become "" or 0. A caller overwrites the fields it wants to change and
// passes the rest on; a field missing from this list would be lost on the next save.
betriebe::UpdateHeaderInput belegKopfWieGespeichert(const betriebe::Document& d) {
  betriebe::UpdateHeaderInput h;
  h.CustomerID = d.CustomerID;
  h.DocumentDate = d.DocumentDate;
  h.DueDate = d.DueDate.value_or("");
  h.SkontoPct = d.SkontoPct;
  h.SkontoDays = d.SkontoDays;
  h.Reference = d.Reference.value_or("");
  h.OrderNumber = d.OrderNumber.value_or("");
  h.ContractNumber = d.ContractNumber.value_or("");
  h.NotesCustomer = d.NotesCustomer.value_or("");
  h.NotesCustomerEnabled = d.NotesCustomerEnabled;
  h.NotesInternal = d.NotesInternal.value_or("");
  h.AdditionalText = d.AdditionalText.value_or("");
  h.AdditionalTextEnabled = d.AdditionalTextEnabled;
  h.PaymentTerms = d.PaymentTerms.value_or("");
  h.ServiceDateFrom = d.ServiceDateFrom.value_or("");
  h.ServiceDateTo = d.ServiceDateTo.value_or("");
  h.DeliveryDate = d.DeliveryDate.value_or("");
  h.PaymentMethod = d.PaymentMethod.value_or("");
  h.SepaMandateID = d.SepaMandateID.value_or(0);
  h.BillingAddressID = d.BillingAddressID.value_or(0);
  h.DeliveryAddressOverride = d.DeliveryAddressOverride.value_or("");
  h.GlobalDiscountType = d.GlobalDiscountType.value_or("");
  h.GlobalDiscountValue = d.GlobalDiscountValue;
  return h;
}

void zurueckZumBeleg(Server&, httpd::Request& r, httpd::Response& w, const betriebe::Document& d,
                     std::string_view typ, std::string_view text) {
  // The message is set while the response is still open, before the redirect; an empty text
  // redirects without one.
  if (!text.empty()) flash::Set(w, r, typ, text);
  httpd::redirect(w, r, documentViewPath(d), 303);
}

}  // namespace kh::web
