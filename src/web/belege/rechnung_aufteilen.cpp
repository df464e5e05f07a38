// Splitting a draft invoice among customers, and finalising the parts of
// one split together: checked all before any is finalised, finalised one
// after another, and in bulk selected whole or not at all.
#include <algorithm>
#include <exception>
#include <set>

#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/finalisieren.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/log.h"
#include "common/error.h"

namespace kh::web {

namespace {

std::string aufteilSeite(int64_t id) { return "/betriebe/invoices/" + std::to_string(id); }

// The open parts of the document's split group (the document alone when it
// is none, or when the group cannot be read).
std::vector<int64_t> aufteilOffeneTeile(Server& s, int64_t id) {
  // The result is never empty: a document without listed parts gives {id}. Callers rely on this
  // and read a size of one as "no split to look after", a size above one as a group.
  auto teile = betriebe::TeilrechnungenZumFinalisieren(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), id);
  if (!teile.empty()) return teile;
  return {id};
}

// The refusal of the pre-check of a part, empty when it could be finalised.
std::string aufteilVorpruefung(Server& s, int64_t id) {
  try {
    betriebe::FinalisierenVorpruefen(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), id);
  } catch (const std::exception& e) {
    // Raw errors pass on as exceptions; the others become the text that callers read as a refusal.
    // An empty text therefore counts as passed.
    if (errorIsRaw(std::current_exception())) throw;
    return anzeigeText(e);
  }
  return "";
}

}  // namespace

// Spares the group lookup when the loaded document already shows that it can have no sibling
// parts; all others go on to the overload that takes the id.
TeilrechnungenVorab teilrechnungenVorab(Server& s, httpd::Response& w, httpd::Request& r,
                                        const betriebe::Document& d, const std::string& prefix) {
  // a document of no split group is its only part: nothing to read
  if (!d.SplitGroupID || d.DocumentType != "invoice") return {{d.ID}, false};
  return teilrechnungenVorab(s, w, r, d.ID, prefix);
}

// Works in two passes over the group, and neither changes a draft. When Beantwortet comes back
// true, the flash and redirect are already written to the response, so the caller must stop there;
// Teile is filled in either case.
TeilrechnungenVorab teilrechnungenVorab(Server& s, httpd::Response& w, httpd::Request& r, int64_t id,
                                        const std::string& prefix) {
  TeilrechnungenVorab out;
  out.Teile = aufteilOffeneTeile(s, id);
  // A single part is returned without any check made here; both passes below concern groups only.
  if (out.Teile.size() <= 1) return out;
  for (int64_t teil : out.Teile) {
    // Only this pass leaves out the requested document; the pre-check below covers it together
    // with its siblings.
    if (teil == id) continue;
    if (finalisierenGesperrt(s, w, r, teil, prefix + "Teilrechnung: ")) {
      out.Beantwortet = true;
      return out;
    }
  }
  for (int64_t teil : out.Teile) {
    const std::string grund = aufteilVorpruefung(s, teil);
    if (grund.empty()) continue;
    flash::Set(w, r, "error",
               prefix +
                   "Die Teilrechnungen wurden nicht finalisiert – eine Teilrechnung erfüllt die Voraussetzungen "
                   "nicht: " +
                   grund);
    // The redirect leads to the part that was refused, which need not be the one the user had
    // open, since that is the draft to be corrected.
    httpd::redirect(w, r, aufteilSeite(teil), 303);
    out.Beantwortet = true;
    return out;
  }
  return out;
}

// Finalises the parts in the given order and stops at the first refusal. Nothing here takes back
// the parts already done, which is why the callers' pre-check of the whole group comes first and
// why the message counts what was reached.
void teilrechnungenFinalisieren(Server& s, httpd::Response& w, httpd::Request& r, int64_t id,
                                const std::vector<int64_t>& teile) {
  const auth::User* u = userFromContext(r);
  const int64_t uid = u ? u->ID : 0;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  std::string typ = "success";
  std::vector<std::string> nummern, hinweise;
  for (int64_t teil : teile) {
    betriebe::FinalizeResult res;
    try {
      res = repo.Finalize(teil, uid);
    } catch (const std::exception& e) {
      // A raw error leaves before the flash and the redirect are set, so the response is then
      // still unanswered by this function.
      if (errorIsRaw(std::current_exception())) throw;
      hinweise.push_back(std::string("Abgebrochen bei einer Teilrechnung: ") + anzeigeText(e));
      typ = "error";
      break;
    }
    // Audit and follow-up work run inside the loop, right after each part, so that a later part's
    // failure cannot cost the finished ones their entries.
    auditDocumentFinalize(s, r, res.Beleg, uid);
    const Nacharbeit nach = nachFinalisierung(s, res.Beleg, uid);
    if (!nach.Info.empty()) hinweise.push_back(nach.Info);
    if (!nach.Warnung.empty()) {
      hinweise.push_back(nach.Warnung);
      typ = "warning";
    }
    if (!res.Posted && !res.Note.empty()) {
      hinweise.push_back(res.Note);
      // The type only ever rises: a note lifts success to warning, and "error" is set just before
      // the break, so no later warning can cover it.
      if (typ == "success") typ = "warning";
    }
    nummern.push_back(res.Beleg.DocumentNumber);
  }
  // With three parts and a refusal at the second, this gives "1 von 3 Teilrechnungen finalisiert:
  // " plus the one number, then a full stop and the reason for the abort.
  std::string text =
      std::to_string(nummern.size()) + " von " + std::to_string(teile.size()) + " Teilrechnungen finalisiert";
  if (!nummern.empty()) text += ": " + join(nummern, ", ");
  text += ".";
  if (!hinweise.empty()) text += " " + join(hinweise, " ");
  flash::Set(w, r, typ, text);
  httpd::redirect(w, r, aufteilSeite(id), 303);
}

// Sorts the selection into single documents and groups. Finalisieren receives the free singles
// first, then the parts of each free group side by side.
TeilrechnungenStapel teilrechnungenImStapel(Server& s, const std::vector<int64_t>& ids) {
  TeilrechnungenStapel out;
  std::set<int64_t> erfasst;
  std::vector<int64_t> einzeln;
  std::vector<std::vector<int64_t>> gruppen;
  for (int64_t id : ids) {
    // For a selection of 4, 5 and 9, where 4, 5 and 6 are the open parts of one split, 4 brings in
    // all three, 5 is skipped here and 9 stays single. Part 6 is thus included although nobody
    // selected it.
    if (erfasst.count(id)) continue;
    std::vector<int64_t> teile = aufteilOffeneTeile(s, id);
    // The id is recorded apart from its parts, so a repeated id is skipped even if the group's
    // list does not name it.
    erfasst.insert(id);
    erfasst.insert(teile.begin(), teile.end());
    if (teile.size() <= 1) {
      einzeln.push_back(id);
    } else {
      gruppen.push_back(std::move(teile));
    }
  }
  BelegeOhneFehler e = belegeOhneFehler(s, einzeln);
  out.Finalisieren = std::move(e.Frei);
  out.Zurueckgehalten = std::move(e.Gesperrt);
  for (const auto& g : gruppen) {
    // One held part holds back the whole group. The pre-check of the parts runs only if this test
    // found none, and ends at the first refusal.
    bool gesperrt = !belegeOhneFehler(s, g).Gesperrt.empty();
    for (size_t i = 0; !gesperrt && i < g.size(); ++i) gesperrt = !aufteilVorpruefung(s, g[i]).empty();
    if (gesperrt) {
      // A held group adds one entry, named after its first part, rather than one per part.
      out.Zurueckgehalten.push_back("aufgeteilte Rechnung (Entwurf " + std::to_string(g.front()) + ", " +
                                    std::to_string(g.size()) + " Teilrechnungen)");
    } else {
      out.Finalisieren.insert(out.Finalisieren.end(), g.begin(), g.end());
    }
  }
  return out;
}

void handleRechnungAufteilen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto beleg = belegAusPfad(s, r, w, true);
  if (!beleg) return;
  const betriebe::Document& d = *beleg;
  const std::string seite = aufteilSeite(d.ID);
  // Only writes the answer; every use must be followed by a return, or the handler would go on to
  // split.
  auto fehler = [&](const std::string& grund) {
    flash::Set(w, r, "error", "Rechnung nicht aufgeteilt: " + grund);
    httpd::redirect(w, r, seite, 303);
  };
  if (const std::string grund = betriebe::AufteilbarGrund(&d); !grund.empty()) {
    fehler(grund);
    return;
  }
  // The lambda returns a reference, so the fallback for a missing field must outlive the call; a
  // local vector would leave it dangling.
  static const std::vector<std::string> leer;
  auto werte = [&](const char* name) -> const std::vector<std::string>& {
    auto it = r.form.find(name);
    return it == r.form.end() ? leer : it->second;
  };
  const auto& kunden = werte("kunde[]");
  const auto& anteile = werte("anteil[]");
  // The two lists belong together by index, so unequal lengths cannot be paired. The invoice's own
  // customer takes the first place, hence the minimum of two.
  if (kunden.size() != anteile.size() || kunden.size() < 2) {
    fehler("Bitte mindestens einen weiteren Kunden mit seinem Anteil angeben.");
    return;
  }
  // How the lines are divided: quantities or unit prices. Anything else
  // (an older form's "prozent" or "betrag") is refused, not guessed.
  const std::string art = trim(ersterWert(r.form, "art"));
  if (art != "menge" && art != "preis") {
    fehler("Die Art der Aufteilung „" + art + "“ ist unbekannt – bitte „Menge anteilig“ oder „Einzelpreis anteilig“ wählen.");
    return;
  }
  std::vector<betriebe::AufteilungsAnteil> liste;
  for (size_t i = 0; i < kunden.size(); ++i) {
    betriebe::AufteilungsAnteil a;
    // the first share always belongs to the invoice's own customer; the
    // others name a customer by its id, as the dialog's search sets it
    const std::string kunde = trim(kunden[i]);
    // Admits plain ASCII digits only: "-5" and "12a" are refused before any conversion. The first
    // entry is exempt because its posted customer is never used.
    if (i > 0 && (kunde.empty() || !std::all_of(kunde.begin(), kunde.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))) {
      fehler("Der Kunde „" + kunden[i] + "“ ist keine Kundenauswahl – bitte den Kunden über die Suche wählen.");
      return;
    }
    a.CustomerID = i == 0 ? d.CustomerID : formGanzzahl(kunde);
    std::string t = trim(anteile[i]);
    if (!t.empty() && t.back() == '%') t.pop_back();
    // " 33,5 % " is trimmed, loses its percent sign and is trimmed again to "33,5". The second
    // trim is needed for the blank in front of the sign.
    auto wert = fmtde::ParseFormDecimalOK(trim(t));
    if (!wert) {
      fehler("Der Anteil „" + anteile[i] + "“ ist keine Zahl.");
      return;
    }
    a.Prozent = *wert;
    liste.push_back(a);
  }
  const auth::User* u = userFromContext(r);
  betriebe::AufteilungsErgebnis erg;
  try {
    erg = betriebe::RechnungAufteilen(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), d.ID, liste,
                                      art, u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // the split runs in one transaction: a failure has changed nothing
    fehler(anzeigeText(e));
    return;
  }
  // Each id the split returned gets its own audit entry, written only once the split has
  // succeeded.
  for (int64_t teil : erg.IDs) protokollieren(s, r, "split_invoice", "document", std::to_string(teil));
  flash::Set(w, r, "success",
             "Rechnung aufgeteilt: " + std::to_string(erg.IDs.size()) +
                 " Teilrechnungen. Der Hinweis auf die Aufteilung steht im Zusatztext und lässt sich ändern. "
                 "Finalisiert werden alle Teilrechnungen gemeinsam.");
  httpd::redirect(w, r, seite, 303);
}

}  // namespace kh::web
