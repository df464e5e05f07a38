// VAT categories, tax notices, the split by category and rate, revenue
// accounts by category and the rule check of a tax scheme.
#include "betriebe/belege/steuerkategorien.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/db.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// The (goods, service) categories a scheme gives its lines, if it has a pair.
std::optional<std::pair<std::string, std::string>> kategorienPaar(const std::string& scheme) {
  // The order within a pair matters: positionsKategorien lists the first member before the second
  // and falls back to the first, so swapping them would turn round the notice sentences.
  if (scheme == "export") return std::make_pair(std::string("G"), std::string("O"));
  if (scheme == "intra_eu") return std::make_pair(std::string("K"), std::string("AE"));
  return std::nullopt;
}

using KontoAbfrage = std::function<std::optional<db::Row>(const std::string&, const db::Params&)>;

// Both public overloads pass their own query function in here, so account choice stays the same
// inside and outside a transaction. The fallback is returned when the category has no kind, no
// active account matches, or the read fails for a reason that is not transient.
int64_t erloeskontoSuchen(const KontoAbfrage& abfrage, const std::string& scheme, const std::string& kategorie,
                          int64_t fallback) {
  // The revenue account of the category by its stored kind: a renamed
  // account stays the one of its kind; an account of the user's own given
  // the kind (without a report key) is one as well.
  const std::string k = steuerKategorieNormalisieren(kategorie);
  // "AE" is the one category whose kind depends on the scheme: under "intra_eu" it means a service
  // to another EU state, elsewhere domestic reverse charge. Categories such as "S", "Z" or "E"
  // have no kind and get the fallback without a query.
  const char* art = k == "K"                              ? "intra_eu_supply"
                    : k == "AE" && scheme == "intra_eu" ? "eu_service"
                    : k == "AE"                         ? "reverse_charge"
                    : k == "G"                          ? "export"
                    : k == "O"                          ? "non_taxable"
                                                        : nullptr;
  if (!art) return fallback;
  try {
    // Several accounts may share a kind; sorting by number and then id makes the pick repeatable.
    // COALESCE lets a row with a NULL report key count as a sales account.
    auto r = abfrage(
        "SELECT `id` FROM `chart_of_accounts` WHERE COALESCE(`report_key`, 'sales') = 'sales' AND `is_active` = 1 AND "
        "`account_type` = 'revenue' AND `account_kind` = ? ORDER BY `account_number`, `id` LIMIT 1",
        {std::string(art)});
    if (r && r->get<int64_t>(0) > 0) return r->get<int64_t>(0);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  return fallback;
}

// One value read through the repository's transaction or its handle; a
// failed read gives the empty text (a transient one is passed on).
std::string steuerWertLesen(const DocumentRepository& r, const std::string& sql, int64_t id) {
  // The statement must have a single placeholder, for the id, and yield its text in the first
  // column. A missing row and a failed read both end as empty text, so steuerregimePruefen then
  // refuses the document instead of letting it pass.
  try {
    std::optional<db::Row> row = r.Tx ? r.Tx->queryOpt(sql, {id}) : r.DB.queryOpt(sql, {id});
    if (row) return row->get<std::string>(0);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  return "";
}

}  // namespace

std::string steuerKategorieNormalisieren(const std::string& kategorie) {
  std::string k = toUpper(trim(kategorie));
  // "AE" is deliberately not matched here although it starts with "A"; folding it into "S" would
  // lose reverse charge. Codes not listed, and the empty text, pass through.
  if (k == "A" || k == "H" || k == "AA" || k == "AB") return "S";
  return k;
}

std::vector<std::string> positionsKategorien(const Document& d) {
  std::vector<std::string> vorhanden;
  for (const auto& it : d.Items) {
    const std::string k = steuerKategorieNormalisieren(it.TaxCategory);
    if (std::find(vorhanden.begin(), vorhanden.end(), k) == vorhanden.end()) vorhanden.push_back(k);
  }
  const auto paar = kategorienPaar(d.TaxScheme);
  if (!paar) return vorhanden;
  std::vector<std::string> out;
  // Walks the pair, not the lines, so lines "AE", "K" under "intra_eu" give "K", "AE". Categories
  // outside the pair are dropped.
  for (const auto& k : {paar->first, paar->second})
    if (std::find(vorhanden.begin(), vorhanden.end(), k) != vorhanden.end()) out.push_back(k);
  // Lines whose categories all lie outside the pair still need a notice: a lone "S" line under
  // "intra_eu" yields "K". Without lines the list stays empty.
  if (out.empty() && !d.Items.empty()) out.push_back(paar->first);
  return out;
}

std::string TaxNoticeText(const Document& d) {
  const std::string& s = d.TaxScheme;
  if (s == "margin_scheme") return kHinweisDifferenz;
  if (s == "reverse_charge") return kHinweis13b;
  if (s == "small_business") return kHinweisKleinunternehmer;
  // From here on the scheme has a pair, so the loop sees no category outside it.
  if (s != "export" && s != "intra_eu") return "";
  std::vector<std::string> saetze;
  for (const auto& k : positionsKategorien(d)) {
    if (k == "K") saetze.push_back(kHinweisIgLieferung);
    else if (k == "AE" && s == "intra_eu") saetze.push_back(kHinweisIgLeistung);
    else if (k == "G") saetze.push_back(kHinweisAusfuhr);
    else if (k == "O") saetze.push_back(kHinweisNichtSteuerbar);
  }
  return join(saetze, " ");
}

std::vector<SteuerAufteilungPosten> SteuerAufteilung(const Document& d) {
  struct gruppe {
    std::string kat;
    // The rate is kept as a whole number of hundredths, so groups can be compared exactly; 19 % is
    // 1900 and goes back to 19.0 in the result.
    int64_t satzH;
    double net = 0, tax = 0, gros = 0;
  };
  std::vector<gruppe> gruppen;
  for (const auto& it : d.Items) {
    std::string k = steuerKategorieNormalisieren(it.TaxCategory);
    // A category set on the line wins even if it does not suit the scheme; an empty one is
    // derived. Without a special scheme, 19 % gives "S" and 0 % gives "Z".
    if (k.empty()) {
      if (d.TaxScheme == "export") k = "G";
      else if (d.TaxScheme == "intra_eu") k = "K";
      else if (d.TaxScheme == "reverse_charge") k = "AE";
      else if (d.TaxScheme == "small_business") k = "E";
      else k = it.TaxRate != 0 ? "S" : "Z";
    }
    const int64_t satzH = satzHundertstel(money::RoundN(it.TaxRate, 2));
    auto g = std::find_if(gruppen.begin(), gruppen.end(),
                          [&](const gruppe& x) { return x.kat == k && x.satzH == satzH; });
    if (g == gruppen.end()) {
      gruppen.push_back({k, satzH});
      // push_back may move the vector's storage, which leaves the old iterator invalid, so it is
      // taken anew before the sums are added.
      g = gruppen.end() - 1;
    }
    g->net += it.LineNet;
    g->tax += it.LineTax;
    g->gros += it.LineGross;
  }
  std::vector<SteuerAufteilungPosten> out;
  // Rounding happens after summing, so fractions of a cent add up: three nets of 0.004 give 0.012
  // and thus 0.01, where rounding line by line would give 0.
  for (const auto& g : gruppen)
    out.push_back({g.kat, double(g.satzH) / 100.0, money::RoundN(g.net, 2), money::RoundN(g.tax, 2),
                   money::RoundN(g.gros, 2)});
  return out;
}

int64_t erloeskontoFuerKategorie(db::Session& s, const std::string& scheme, const std::string& kategorie,
                                 int64_t fallback) {
  return erloeskontoSuchen([&](const std::string& sql, const db::Params& p) { return s.queryOpt(sql, p); }, scheme,
                           kategorie, fallback);
}

int64_t erloeskontoFuerKategorie(const db::DB& db, const std::string& scheme, const std::string& kategorie,
                                 int64_t fallback) {
  return erloeskontoSuchen([&](const std::string& sql, const db::Params& p) { return db.queryOpt(sql, p); }, scheme,
                           kategorie, fallback);
}

void steuerregimePruefen(const DocumentRepository& r, const Document& d) {
  if (d.DocumentType != "invoice" && d.DocumentType != "credit_note") return;
  if (d.TaxScheme == "export") {
    bool nichtSteuerbar = false, andere = false;
    // The conditional picks which flag to set. Everything other than "O" counts as the other kind,
    // an empty category included, and a document without lines sets neither flag and passes.
    for (const auto& it : d.Items) (steuerKategorieNormalisieren(it.TaxCategory) == "O" ? nichtSteuerbar : andere) = true;
    if (nichtSteuerbar && andere)
      throw Error(
          "Drittland: Ausfuhrlieferungen und nicht steuerbare Leistungen bitte in getrennten Rechnungen abrechnen - "
          "die E-Rechnung (EN 16931, Regel BR-O-11) lässt die Kategorie „nicht steuerbar“ nur allein zu");
    // The tax number is read just when a non-taxable line exists, so pure goods exports pass
    // without one. A number made of blanks counts as missing.
    if (nichtSteuerbar &&
        trim(steuerWertLesen(r, "SELECT `tax_number` FROM `betriebe` WHERE `id` = ?", d.BetriebID)).empty())
      throw Error(
          "Drittland, nicht steuerbare Leistung: Für die E-Rechnung wird die Steuernummer des Betriebs gebraucht (die "
          "USt-IdNr. darf dort nicht stehen) - bitte unter Betrieb → Steuer & Bank eintragen");
    return;
  }
  if (d.TaxScheme == "reverse_charge" && d.CustomerID > 0) {
    // The recipient owes the VAT only as an entrepreneur: the invoice and
    // its e-invoice (BT-48, else the buyer's tax number) name how he is
    // known to the tax office. Named before a number is drawn, not at the
    // first download of the e-invoice.
    const bool bekannt = !steuerWertLesen(r,
                                          "SELECT CASE WHEN TRIM(COALESCE(`vat_id`, '')) <> '' OR "
                                          "TRIM(COALESCE(`tax_number`, '')) <> '' THEN 'ja' ELSE '' END FROM "
                                          "`customers` WHERE `id` = ?",
                                          d.CustomerID)
                              .empty();
    // Empty text also comes back when the customer row is missing, so an unknown customer is
    // refused like one without any number.
    if (!bekannt) throw Error(kReverseChargeOhneKennung);
    return;
  }
  if (d.TaxScheme == "intra_eu") {
    const std::string kunde = steuerWertLesen(r, "SELECT `vat_id` FROM `customers` WHERE `id` = ?", d.CustomerID);
    // The customer's id is checked before the business's own, so when both are missing the message
    // about the customer appears first.
    if (!ForeignEUVATCountry(kunde).second)
      throw Error(
          "EU-Unternehmer: Der Kunde braucht eine gültige USt-IdNr. eines anderen EU-Staats (§ 6a Abs. 1 Nr. 2 bzw. "
          "§ 3a Abs. 2 UStG) - bitte im Kundenstamm eintragen (und über das Bestätigungsverfahren des BZSt prüfen) "
          "oder das Steuerregime ändern");
    if (trim(steuerWertLesen(r, "SELECT `vat_id` FROM `betriebe` WHERE `id` = ?", d.BetriebID)).empty())
      throw Error(
          "EU-Unternehmer: Auf der Rechnung muss die eigene USt-IdNr. stehen (§ 14a Abs. 1 und 3 UStG) - bitte unter "
          "Betrieb → Steuer & Bank eintragen");
  }
}

}  // namespace kh::betriebe
