/*
 * Supplies the incoming-invoice pages with their common steps: checking a posted form, turning
 * form text into id lists, wording the outcome of a batch action, telling files apart by extension
 * and building the choices for accounts, payment methods and related invoices. The functions keep
 * no state between calls and mostly build on each other: parseFormIntList gathers raw values for
 * parseIntList, and redirectWithBatchResult sends what batchErgebnisText words.
 * incomingSplitAccounts and eingangZahlungsweisen turn a failed read into a logged warning and an
 * empty list; incomingPaymentAccounts catches nothing.
 */
#include <algorithm>
#include <charconv>
#include <set>

#include "auth/session.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/form.h"
#include "web/render.h"
#include "web/anfrage.h"
#include "httpd/helpers.h"
#include "web/betriebe/konten_auswahl.h"
#include "web/eingang/incoming.h"

namespace kh::web {

// The header token is tried first because it can be checked before the body is read. Without a
// valid one formularPruefen takes over, including the answer.
bool eingangFormularPruefen(Server& s, httpd::Response& w, httpd::Request& r) {
  // A page script sends its token in the header; a form in the field.
  if (!auth::CSRFValid(r, r.header.get("X-CSRF-Token"))) return formularPruefen(s, w, r);
  // formularPruefen does not run on this path, so the body has to be parsed here; handlers read
  // r.form right after a true result.
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    httpd::httpError(w, "ungültige Anfrage", 400);
    return false;
  }
  return true;
}

std::vector<int64_t> parseIntList(const std::vector<std::string>& texte) {
  std::vector<int64_t> out;
  std::set<int64_t> gesehen;
  for (const auto& t : texte) {
    int64_t v = 0;
    const char* ende = t.data() + t.size();
    auto [p, ec] = std::from_chars(t.data(), ende, v);
    // Drops text without a number or beyond int64_t (ec), text with characters left over (p before
    // ende), and values below 1. from_chars skips no blanks and takes no plus sign, so " 5" and
    // "+5" go too. {"7", "3", "7", "12a", "0"} gives {7, 3}.
    if (ec != std::errc() || p != ende || v < 1) continue;
    if (gesehen.insert(v).second) out.push_back(v);
  }
  return out;
}

std::vector<int64_t> parseFormIntList(const httpd::Request* r, std::string_view feld) {
  if (!r) return {};
  std::vector<std::string> texte;
  // A value present in both the form and the multipart map is collected twice here; parseIntList
  // drops the repeat.
  for (const std::string name : {std::string(feld), std::string(feld) + "[]"}) {
    if (auto it = r->form.find(name); it != r->form.end())
      texte.insert(texte.end(), it->second.begin(), it->second.end());
    // A multipart form keeps its values apart from the URL-encoded ones.
    if (r->multipartForm)
      if (auto it = r->multipartForm->value.find(name); it != r->multipartForm->value.end())
        texte.insert(texte.end(), it->second.begin(), it->second.end());
  }
  return parseIntList(texte);
}

std::pair<std::string, std::string> batchErgebnisText(const std::string& erledigtWort,
                                                      const std::string& uebersprungenText, int erledigt,
                                                      int uebersprungen, int fehlgeschlagen,
                                                      const std::vector<std::string>& fehler) {
  // One finished invoice is enough to avoid "error"; skipped or failed ones only lower the kind to
  // "warning". With 3 done, 1 skipped and 0 failed the kind is "warning" and the text names the 3
  // and the 1.
  if (erledigt > 0) {
    std::string text = std::to_string(erledigt) + " Eingangsrechnung(en) im Stapel " + erledigtWort + ".";
    if (uebersprungen > 0) text += " " + std::to_string(uebersprungen) + " " + uebersprungenText + ".";
    if (fehlgeschlagen > 0) text += " " + std::to_string(fehlgeschlagen) + " fehlgeschlagen.";
    return {uebersprungen > 0 || fehlgeschlagen > 0 ? "warning" : "success", text};
  }
  // With nothing done the counts are left out and at most two error texts are quoted instead. Five
  // errors end in "· 3 weitere Fehler".
  std::string text = "Keine der ausgewählten Eingangsrechnungen konnte verarbeitet werden.";
  if (!fehler.empty()) {
    text += " " + fehler[0];
    if (fehler.size() > 1) text += " · " + fehler[1];
    if (fehler.size() > 2) text += " · " + std::to_string(fehler.size() - 2) + " weitere Fehler";
  }
  return {"error", text};
}

void redirectWithBatchResult(httpd::Response& w, httpd::Request& r, const std::string& base,
                             const std::string& erledigtWort, const std::string& uebersprungenText, int erledigt,
                             int uebersprungen, int fehlgeschlagen, const std::vector<std::string>& fehler) {
  auto [art, text] =
      batchErgebnisText(erledigtWort, uebersprungenText, erledigt, uebersprungen, fehlgeschlagen, fehler);
  weiterMitMeldung(w, r, base, art, text);
}

namespace {
// The lower-case extension of the last path element; "" without one.
std::string eingangEndung(std::string_view pfad) {
  // Cutting off the folders first keeps a dot in a folder name from counting: "a.b/beleg" has no
  // extension. A backslash separates too, on every platform.
  const size_t schnitt = pfad.find_last_of("/\\");
  const std::string_view name = schnitt == std::string_view::npos ? pfad : pfad.substr(schnitt + 1);
  const size_t punkt = name.rfind('.');
  if (punkt == std::string_view::npos) return "";
  return toLower(std::string(name.substr(punkt + 1)));
}
}  // namespace

std::string belegDateiTyp(std::string_view pfad) {
  const std::string e = eingangEndung(pfad);
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "png") return "image/png";
  if (e == "pdf") return "application/pdf";
  if (e == "xml") return "application/xml";
  return "application/octet-stream";
}

std::string eingangsDateiArt(std::string_view name) {
  const std::string e = eingangEndung(name);
  return e == "pdf" || e == "xml" ? e : "";
}

std::vector<accOption> kontoOptionen(const std::vector<finance::KontoKurz>& konten) {
  std::vector<accOption> out;
  out.reserve(konten.size());
  for (const auto& k : konten) out.push_back({k.ID, k.Nummer, k.Name, k.Nummer + " " + k.Name});
  return out;
}

std::vector<accOption> incomingPaymentAccounts(const db::DB& db, int64_t betriebID) {
  auto l = kontoOptionen(finance::Zahlungskonten(db));
  l = filterAccountsForBetrieb(db, std::move(l), betriebID);
  std::set<int64_t> gesehen;
  // insert reports false for an ID already seen, so the first entry of an account stays and the
  // order is kept.
  std::erase_if(l, [&](const accOption& o) { return !gesehen.insert(o.ID).second; });
  return l;
}

std::vector<incomingSplitAccount> incomingSplitAccounts(const db::DB& db) {
  std::vector<incomingSplitAccount> out;
  try {
    for (const auto& k : finance::AufwandsUndAnlagekonten(db)) out.push_back({k.ID, k.Nummer, k.Name, k.Art == "asset"});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Konten der Split-Buchung: ") + e.what());
    // Drops the entries collected before the failure, so the result is the full list or an empty
    // one.
    out.clear();
  }
  return out;
}

std::vector<accOption> eingangAufwandskonten(const db::DB& db) {
  std::vector<accOption> out;
  for (auto& k : incomingSplitAccounts(db)) {
    // The label must be built before the next line moves the number and the name away.
    std::string label = k.AccountNumber + " " + k.Name;
    out.push_back({k.ID, std::move(k.AccountNumber), std::move(k.Name), std::move(label)});
  }
  return out;
}

std::vector<eingangZahlung> eingangZahlungsweisen(const db::DB& db, const betriebe::eingang::IncomingInvoice& inv) {
  std::vector<eingangZahlung> out;
  const std::string aktuell = trim(inv.PaymentMethod);
  try {
    betriebe::PaymentMethodRepository repo(db);
    bool gefunden = false;
    for (const auto& m : repo.List(inv.BetriebID)) {
      // An inactive method stays in the list when the invoice names it, so the stored choice can
      // still be shown and saved; handleIncomingSave accepts only keys from this list.
      if (!m.IsActive && m.MethodKey != aktuell) continue;
      gefunden = gefunden || m.MethodKey == aktuell;
      out.push_back({m.MethodKey, m.Label, 0});
    }
    if (!aktuell.empty() && !gefunden) out.push_back({aktuell, betriebe::NormalizePaymentMethodLabel(aktuell), 0});
    // Done in a second pass so that the key appended just above gets its account in the same way
    // as the listed ones.
    for (auto& z : out) z.KontoID = repo.ResolveChartAccountID(inv.BetriebID, z.Key, 0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Zahlungsweisen der Eingangsrechnung " + std::to_string(inv.ID) + ": " + e.what());
    out.clear();
  }
  return out;
}

std::vector<EingangVerknuepfbar> eingangVerknuepfbar(db::Session& s, const betriebe::eingang::IncomingInvoice& inv) {
  return betriebe::eingang::VerknuepfbareEingangsrechnungen(s, inv);
}

std::vector<EingangVerknuepfbar> eingangVerknuepfbar(const db::DB& db, const betriebe::eingang::IncomingInvoice& inv) {
  return betriebe::eingang::VerknuepfbareEingangsrechnungen(db, inv);
}

std::vector<EingangVerknuepfbar> eingangGleicherTag(const std::vector<EingangVerknuepfbar>& verknuepfbar,
                                                    const betriebe::eingang::IncomingInvoice& inv) {
  std::vector<EingangVerknuepfbar> out;
  // Only the day counts, so "2024-03-05 10:00" and "2024-03-05" match. The length check below
  // keeps an undated invoice from matching other undated ones.
  const std::string tag = inv.InvoiceDate.substr(0, 10);
  if (tag.size() < 10) return out;
  for (const auto& v : verknuepfbar)
    if (v.InvoiceDate.substr(0, 10) == tag) out.push_back(v);
  return out;
}

}  // namespace kh::web
