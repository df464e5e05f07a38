/*
 * Answers the posted actions of a delivery note: finalising it, turning one or several into an
 * invoice draft and recording returned goods. The handlers check request and access and leave the
 * work to the document repository; conversion and return then write an audit entry, set a flash
 * and redirect with 303. Both convert handlers share the conversion and its success step but
 * differ on refusal: the single one renders the note's page with the reason, the collective one
 * goes back to the list. Refusals travel as text for the user, while errors picked out by
 * errorIsRaw take the general error path.
 */
#include "web/belege/lieferscheine.h"

#include <boost/json.hpp>
#include <ctime>
#include <exception>
#include <optional>
#include <vector>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/belege/retouren.h"
#include "betriebe/kunden/versandformate.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "web/anfrage.h"
#include "web/belege/angebote.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/finalisieren.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {

namespace {

std::string lieferscheinPfad(int64_t id) { return "/betriebe/delivery-notes/" + std::to_string(id); }

// alt and neu may each be null when there is nothing to record on that side. Without a user in the
// request the entry is written with id 0 and an empty name.
void lieferscheinAudit(Server& s, httpd::Request& r, const std::string& aktion, int64_t id,
                       const boost::json::value* alt, const boost::json::value* neu) {
  const auth::User* u = userFromContext(r);
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", aktion, "document", std::to_string(id), &r, alt,
                   neu);
}

int64_t lieferscheinNutzer(const httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

// The conversion of the given notes into one invoice draft of the current
// business; the new id, or the refusal's text.
struct lieferscheinUmwandlung {
  int64_t Rechnung = 0;
  // Callers tell success by this being empty; when it is set, Rechnung is 0 and must not be used.
  std::string Fehler;
};
lieferscheinUmwandlung lieferscheinUmwandeln(Server& s, httpd::Request& r, const betriebe::Betrieb& b,
                                            const std::vector<int64_t>& ids) {
  try {
    return {betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir)
                .ConvertDeliveryNotesToInvoice(ids, b.ID, b.InvoicePrefix, b.InvoiceDigits, lieferscheinNutzer(r)),
            ""};
  } catch (const std::exception& e) {
    // A bare throw passes the original exception on unchanged, so its text does not end up as a
    // message on the page.
    if (errorIsRaw(std::current_exception())) throw;
    return {0, anzeigeText(e)};
  }
}

// Closes a successful conversion. The audit entry belongs to the new invoice and keeps the notes
// as old values, for example {"from_delivery_notes":[12]}. The message depends on the number of
// ids: one gives the single wording, three give "Sammelrechnung aus 3 Lieferscheinen".
void lieferscheinUmwandlungFertig(Server& s, httpd::Request& r, httpd::Response& w, int64_t rechnung,
                                  const std::vector<int64_t>& ids) {
  boost::json::array von;
  for (int64_t id : ids) von.push_back(id);
  const boost::json::value alt = boost::json::object{{"from_delivery_notes", von}};
  lieferscheinAudit(s, r, "delivery_note_convert", rechnung, &alt, nullptr);
  flash::Set(w, r, "success",
             ids.size() < 2 ? std::string("Lieferschein in Rechnungsentwurf überführt. Bitte prüfen und finalisieren.")
                            : "Sammelrechnung aus " + std::to_string(ids.size()) +
                                  " Lieferscheinen erstellt. Bitte prüfen und finalisieren.");
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(rechnung), 303);
}

// The number of the first invoice that already bills goods of the note.
std::string lieferscheinBerechnetIn(Server& s, int64_t id) {
  try {
    if (auto rechnung =
            betriebe::ErsteRechnungZumLieferschein(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), id))
      return rechnung->Nummer;
  } catch (const std::exception& e) {
    // A failed search is logged and then reads like "no invoice". The return is already recorded
    // when this runs, so it must not end in an error.
    log::line(log::kFehler, "Rechnung zum Lieferschein " + std::to_string(id) + " suchen: " + e.what());
  }
  return "";
}

// Whether every named document lies in a business the user may see, with
// one query for the whole selection; unknown ids are left to the
// conversion, which names them.
bool lieferscheineErlaubt(Server& s, const httpd::Request& r, const std::vector<int64_t>& ids) {
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  // Users without a restriction and empty selections need no query.
  if (!freigabe.Restricted || ids.empty()) return true;
  try {
    // One note of a business outside the user's share is enough to refuse the whole selection.
    for (const auto& k : betriebe::BelegKoepfe(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), ids))
      if (const int64_t b = k.BetriebID; b != 0 && !freigabe.erlaubt(b)) return false;
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Betriebe der Lieferscheine prüfen: ") + e.what());
    // When the businesses cannot be read the answer is no, so a database error never opens access.
    return false;
  }
  return true;
}

// Absent and blank values both come back as an empty string, so callers need only test empty().
std::string lieferscheinOpt(const std::optional<std::string>& v) { return v ? trim(*v) : std::string(); }

std::string lieferscheinHeute() {
  return uhr::heuteISO();
}

}  // namespace

std::string formatDeliveryAddress(const betriebe::CustomerAddress& a) {
  std::vector<std::string> zeilen;
  std::string name = lieferscheinOpt(a.Company);
  // The outer trim removes the joining blank when one part is missing: no first name and "Ast"
  // give "Ast", not " Ast". Street and city lines below work the same way.
  if (name.empty()) name = trim(lieferscheinOpt(a.FirstName) + " " + lieferscheinOpt(a.LastName));
  zeilen.push_back(name);
  zeilen.push_back(trim(lieferscheinOpt(a.Street) + " " + lieferscheinOpt(a.HouseNumber)));
  zeilen.push_back(trim(lieferscheinOpt(a.ZipCode) + " " + lieferscheinOpt(a.City)));
  const std::string land = trim(a.Country);
  // The comparison ignores case and surrounding blanks, so "de" is left out like "DE"; an empty
  // country adds no line either.
  if (!land.empty() && toUpper(land) != "DE") zeilen.push_back(a.Country);
  std::string out;
  for (const auto& z : zeilen) {
    if (z.empty()) continue;
    // The break goes in front of every line but the first one printed, so skipped lines leave no
    // gap and the text has no trailing break.
    if (!out.empty()) out += "\n";
    out += z;
  }
  return out;
}

PageData deliveryNoteViewData(Server& s, const betriebe::Document& d, const PageData& extra) {
  // User and CSRFToken come from render().
  PageData data;
  data["Document"] = belegAnsichtWerte(d);
  data["Units"] = belegAnsichtEinheiten(s);
  data["Projects"] = belegAnsichtProjekte(s, d.BetriebID);
  data["IsDraft"] = betriebe::IsDraftDocumentNumber(d.DocumentNumber);
  std::string vorschlag;
  // A proposal is made only if the note has no address text of its own, belongs to a customer and
  // has no delivery address chosen. Otherwise it would compete with a decision already made.
  if (lieferscheinOpt(d.DeliveryAddressOverride).empty() && d.CustomerID > 0) {
    try {
      if (betriebe::BelegLieferadresseID(s.DB, d.ID) <= 0) {
        const auto k = s.Customers->GetOhneZaehler(d.CustomerID, betriebe::BetriebFreigabe::Alle());
        if (k.ShippingAddress) vorschlag = formatDeliveryAddress(*k.ShippingAddress);
      }
    } catch (const std::exception& e) {
      // A failure here costs only the proposal; the page is still built, with an empty one.
      log::line(log::kFehler, "Lieferanschrift zu Lieferschein " + std::to_string(d.ID) + ": " + e.what());
    }
  }
  data["SuggestedDeliveryAddress"] = vorschlag;
  const std::string xml = settings::Get(s.DB, "lieferschein_xml_standard", "ubl");
  // The stored setting may hold a value that is no format for delivery notes; the first format on
  // the list then takes its place. That list must not be empty, because front() needs an element.
  data["XMLStandard"] =
      betriebe::XMLFormatGueltig("delivery_note", xml) ? xml : betriebe::XMLFormateFuer("delivery_note").front().Wert;
  tmpl::List formate;
  for (const auto& f : betriebe::LieferscheinXMLFormate())
    formate.push_back(tmpl::Map{{"Wert", f.Wert}, {"Name", f.Name}});
  data["XMLFormate"] = std::move(formate);
  data["Today"] = lieferscheinHeute();
  // Both Mietvorgang keys are set only when there is a contract, so a reader of the data has to
  // expect them to be absent.
  if (const auto [mietID, miete] = betriebe::VertragZumLieferschein(s.DB, d.ID); mietID > 0) {
    data["MietvorgangID"] = mietID;
    data["MietvorgangNummer"] = miete;
  }
  data["OhnePreise"] = true;
  data["IstLieferschein"] = true;
  // Has to stay last: an assignment after it would overwrite what the caller passed, such as the
  // Error of a refused conversion.
  for (const auto& [k, v] : extra) data[k] = v;
  return data;
}

void handleDeliveryNoteFinalize(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = belegPostID(s, r, w);
  if (!id) return;
  try {
    // Loaded just to check access and kind before anything changes. Only a missing row is caught
    // below; other errors leave the handler.
    const auto d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*id);
    if (!requireBetriebAccess(s, r, d.BetriebID)) {
      httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
      return;
    }
    // The delivery-note permission must not finalise another kind.
    if (d.DocumentType != "delivery_note") {
      flash::Set(w, r, "error", "dieser Beleg ist kein Lieferschein");
      httpd::redirect(w, r, lieferscheinPfad(*id), 303);
      return;
    }
  } catch (const db::NoRows&) {
    // the finalisation below refuses it with its own words
  }
  // Delivery notes are never checked before finalising.
  const int64_t userID = lieferscheinNutzer(r);
  finalisierenMitNacharbeit(s, r, w, *id, userID,
                            "Lieferschein finalisiert. Er erhält jetzt eine Lieferscheinnummer und ist ab sofort gesperrt.");
  httpd::redirect(w, r, lieferscheinPfad(*id), 303);
}

void handleDeliveryNoteConvert(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = belegPostID(s, r, w);
  if (!id) return;
  betriebe::Betrieb b;
  try {
    // The conversion takes the invoice prefix and digit count from the current business, so it
    // cannot start without one.
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
    return;
  }
  const std::vector<int64_t> ids{*id};
  const auto erg = lieferscheinUmwandeln(s, r, b, ids);
  if (erg.Fehler.empty()) return lieferscheinUmwandlungFertig(s, r, w, erg.Rechnung, ids);
  // The note is loaded only after a refusal, for the page that shows the reason beside its forms.
  betriebe::Document d;
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Lieferschein laden");
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  // Rendered directly instead of redirected, so the reason goes into the page data and needs no
  // flash.
  render(s, w, r, "betriebe_delivery_note_view", deliveryNoteViewData(s, d, PageData{{"Error", erg.Fehler}}));
}

void handleDeliveryNotesConvert(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::Betrieb b;
  try {
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
    return;
  }
  std::vector<int64_t> ids;
  // The key is the decoded field name with its brackets; a repeated field arrives as several
  // values. Values that yield no positive id are dropped, and an empty selection still goes on to
  // the conversion.
  auto it = r.postForm.find("delivery_note_ids[]");
  if (it != r.postForm.end())
    for (const auto& v : it->second)
      if (const int64_t id = formGanzzahl(v); id > 0) ids.push_back(id);
  // Notes of another business are refused before anything of them is read.
  if (!lieferscheineErlaubt(s, r, ids)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  const auto erg = lieferscheinUmwandeln(s, r, b, ids);
  if (erg.Fehler.empty()) return lieferscheinUmwandlungFertig(s, r, w, erg.Rechnung, ids);
  // The list keeps its filters, paging and sums only on its own page.
  flash::Set(w, r, "error", erg.Fehler);
  httpd::redirect(w, r, "/betriebe/delivery-notes", 303);
}

void handleDeliveryNoteReturn(Server& s, httpd::Request& r, httpd::Response& w) {
  auto geladen = belegAusPfad(s, r, w, true);
  if (!geladen) return;
  betriebe::Document& d = *geladen;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  std::vector<betriebe::ReturnLine> zeilen;
  for (const auto& it : d.Items) {
    const std::string n = std::to_string(it.ID);
    if (ersterWert(r.postForm, "return_item[" + n + "]").empty()) continue;
    double menge = 0;
    try {
      // One unreadable quantity ends the whole request before anything is recorded; the message
      // names the line by its position.
      menge = fmtde::formMenge(ersterWert(r.postForm, "return_qty[" + n + "]"),
                               "Rücknahmemenge der Position " + std::to_string(it.Position));
    } catch (const Invalid& e) {
      flash::Set(w, r, "error", e.what());
      return httpd::redirect(w, r, lieferscheinPfad(d.ID), 303);
    }
    // Written as a negated comparison so that NaN is skipped along with zero and negative amounts.
    if (!(menge > 0)) continue;
    zeilen.push_back({it.ID, menge, trim(ersterWert(r.postForm, "return_reason[" + n + "]"))});
  }
  if (zeilen.empty()) {
    flash::Set(w, r, "error", "Bitte mindestens eine Position mit einer Menge auswählen.");
    httpd::redirect(w, r, lieferscheinPfad(d.ID), 303);
    return;
  }
  betriebe::ReturnResult erg;
  try {
    // Messages and audit below use this result and not zeilen, because less may be booked than was
    // asked: 6 requested with 4 open is recorded as 4.
    erg = repo.RecordReturn(d.ID, zeilen, ersterWert(r.postForm, "return_date"), lieferscheinNutzer(r));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Rücknahme fehlgeschlagen");
    flash::Set(w, r, "error", std::string("Rücknahme fehlgeschlagen: ") + anzeigeText(e));
    httpd::redirect(w, r, lieferscheinPfad(d.ID), 303);
    return;
  }
  const boost::json::value neu =
      boost::json::object{{"lines", erg.Lines}, {"quantity", erg.TotalQuantity}, {"stock_moves", erg.StockMoves}};
  lieferscheinAudit(s, r, "delivery_note_return", d.ID, nullptr, &neu);
  std::string text = "Warenrücknahme erfasst: " + fmtde::Qty(erg.TotalQuantity) + " in " + std::to_string(erg.Lines) +
                     " Position(en).";
  text += erg.StockMoves == 0 ? " Eine Lagerbuchung war nicht nötig (keine bestandsgeführten Artikel)."
                              : " Der Bestand wurde wieder erhöht.";
  // Decides between the two endings. Without an invoice, a later one bills just the remaining
  // quantity; with one, the goods are already charged and the user is told to add a correction
  // invoice.
  const std::string rechnung = lieferscheinBerechnetIn(s, d.ID);
  if (rechnung.empty()) {
    flash::Set(w, r, "success", text + " Eine spätere Rechnung berechnet nur noch die verbliebene Menge.");
  } else {
    flash::Set(w, r, "warning",
               text + " Achtung: Die Ware wurde bereits mit " + rechnung +
                   " berechnet – für die Erstattung bitte zusätzlich eine Korrekturrechnung zu dieser Rechnung anlegen.");
  }
  httpd::redirect(w, r, lieferscheinPfad(d.ID), 303);
}

}  // namespace kh::web
