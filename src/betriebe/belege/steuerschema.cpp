// Tax schemes of a sales document: forcing the exempt lines, switching the
// scheme, restoring the regular rates and re-deriving the scheme from the
// customer. Each switch runs in one transaction (or inside the caller's)
// together with its totals recalculation.
#include "betriebe/belege/steuerschema.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/kontenfindung.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// Thrown by setTaxSchemeHier and SetBelegSteuerregime alike. The tests compare the full wording,
// so a change here has to be made there too.
constexpr const char* kKleinunternehmerRegime =
    "Kleinunternehmer (§ 19 UStG) weisen keine Umsatzsteuer aus - das Steuerregime folgt dem Betrieb";

// The regular-rate rule and the 0 % of a forced line. `regular_tax_rate`
// comes first: MariaDB evaluates the assignments of one UPDATE from left to
// right, so it must see the rate before it becomes 0.
constexpr const char* kSteuerfreiSetzen =
    "`regular_tax_rate` = CASE WHEN `tax_rate` > 0 THEN `tax_rate` ELSE `regular_tax_rate` END, `tax_rate` = 0, "
    "`unit_price_gross` = `unit_price_net`, `line_tax` = 0, `line_gross` = `line_net`";

// A line counts as a service when its product is a service or digital, or,
// without an article, when its unit is a unit of time or a lump sum.
constexpr const char* kDienstleistungsZeile =
    "(EXISTS (SELECT 1 FROM `product_variants` sv JOIN `products` sp ON sp.`id` = sv.`product_id` WHERE sv.`id` = "
    "`document_items`.`variant_id` AND sp.`type` IN ('service', 'digital')) OR (COALESCE(`document_items`.`variant_id`, "
    "0) = 0 AND UPPER(COALESCE(`document_items`.`unit_code`, '')) IN ('SEC', 'MIN', 'HUR', 'DAY', 'WEE', 'MON', "
    "'QAN', 'SAN', 'ANN', 'E49', 'LS', 'E48')))";

// Text in double quotes with the usual escapes, for messages that name an
// input.
std::string inAnfuehrung(const std::string& s) {
  // Bytes from 0x80 up pass through unchanged, so UTF-8 umlauts stay readable. That relies on the
  // loop variable being unsigned: as a negative char they would fall under the test for control
  // characters. A byte 0x07 comes out as \x07.
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else out += char(c);
  }
  return out + "\"";
}

// The list of header options doubles as the whitelist. "margin_scheme", "small_business" and "oss"
// are not in it: setTaxSchemeHier refuses them and ReverseChargeNachKunde replaces them by
// "standard".
bool waehlbar(const std::string& code) {
  for (const auto& o : SteuerregimeOptionen())
    if (o.Wert == code) return true;
  return false;
}

// With a transaction already on the repository, op joins it and the commit stays with the caller.
// Otherwise a transaction is opened here and committed only if op returns without throwing. op
// must work on the repository it is handed, not on a captured one, because only the handed one is
// sure to carry the transaction.
void schemaTx(const DocumentRepository& r, const std::function<void(const DocumentRepository&)>& op) {
  if (r.Tx) {
    op(r);
    return;
  }
  db::mitWiederholung([&] {
    db::Tx tx = r.DB.begin();
    op(r.mitTx(tx));
    tx.commit();
  });
}

// What the switches need to know before they write. It stays valid until the transaction ends,
// because the row is locked when it is filled.
struct schemaKopf {
  std::string scheme, typ;
  bool gesperrt = false;
  // The business was a small business (§ 19 UStG) on the document's date:
  // then the document is one too, whatever is chosen.
  bool kleinAmDatum = false;
};

// The business's scheme on a document's date (a document without a date
// counts as one of today).
std::string steuerartAmBelegdatum(db::Session& s, int64_t betriebID, const std::string& datum) {
  // Cuts a time off: "2026-03-10 00:00:00" becomes "2026-03-10". Text shorter than ten characters,
  // the empty one included, means today.
  return finance::SteuerartAm(s, betriebID, datum.size() >= 10 ? datum.substr(0, 10) : uhr::heuteISO());
}

// The scheme, type and lock of a document, read under its row lock.
schemaKopf schemaKopfLesen(const DocumentRepository& r, int64_t id) {
  std::optional<db::Row> k;
  try {
    // The lock comes before the read, so the scheme and lock state tested by the callers are still
    // true when they write. It needs a transaction on r; the callers get theirs from schemaTx.
    r.belegZeileSperren(id);
    k = r.Tx->queryOpt("SELECT `tax_scheme`, `document_type`, COALESCE(`is_locked`, 0), `betrieb_id`, "
                       "COALESCE(CAST(`document_date` AS CHAR), '') FROM `documents` WHERE `id` = ?",
                       {id});
  } catch (const std::exception&) {
    belegFehlerWeiter("Beleg nicht gefunden");
  }
  // No row is reported as NotFound, with the database's own text for an empty result after the
  // German prefix.
  if (!k) throw NotFound("Beleg nicht gefunden: " + std::string(db::NoRows().what()));
  schemaKopf out{k->get<std::string>(0), k->get<std::string>(1), k->get<int64_t>(2) != 0};
  // An empty scheme and "standard" mean the same. Settling on one spelling here lets the callers
  // compare plain strings.
  if (out.scheme.empty()) out.scheme = "standard";
  // A document without a business keeps kleinAmDatum false, so the § 19 refusal cannot hit it.
  if (!k->at(3).isNull())
    out.kleinAmDatum = steuerartAmBelegdatum(*r.Tx, k->get<int64_t>(3), k->get<std::string>(4)) == "small_business";
  return out;
}

// The lines of a document back at their regular rate (kept on the line,
// else the product's, else the fallback), without the recalculation.
void regelsaetzeZurueck(db::Session& s, int64_t id, double fallback) {
  // A satz of -1 marks a line for which neither the line nor its product gives a rate.
  struct zeile {
    int64_t id;
    double satz, netto;
  };
  std::vector<zeile> zeilen;
  // All lines are collected before the first update, so the table is not written while it is being
  // read. A kept 7 wins over a product rate of 19; a free line without a kept rate yields -1.
  for (const auto& row : s.query(
           "SELECT di.`id`, COALESCE(di.`regular_tax_rate`, p.`tax_rate`, -1), di.`unit_price_net` FROM "
           "`document_items` di LEFT JOIN `product_variants` v ON v.`id` = di.`variant_id` LEFT JOIN `products` p ON "
           "p.`id` = v.`product_id` WHERE di.`document_id` = ? ORDER BY di.`position`, di.`id`",
           {id}))
    zeilen.push_back({row.get<int64_t>(0), row.get<double>(1), row.get<double>(2)});
  for (const auto& z : zeilen) {
    // The test is for below zero because 0 is a real rate: a product at 0 % returns to 0 % with
    // category "Z" and not to the fallback.
    const double satz = z.satz < 0 ? fallback : z.satz;
    // The gross price follows the rate: 12.3456 at 7 % gives 13.2098. The kept rate is cleared, so
    // a line the user later sets to 0 % does not come back with an outdated one. Line tax and line
    // gross are left to the recalculation.
    s.exec("UPDATE `document_items` SET `tax_rate` = ?, `tax_category` = ?, `unit_price_gross` = ?, "
           "`regular_tax_rate` = NULL WHERE `id` = ?",
           {satz, satz == 0 ? "Z" : "S", money::RoundN((1 + satz / 100.0) * z.netto, 4), z.id});
  }
}

// The given rate counts only with the flag set and above 0: (true, 7) falls back to 7, while
// (true, 0) and (false, 7) fall back to 19. The rates must be written first, since the totals are
// computed from the lines.
void wiederherstellenHier(const DocumentRepository& r, int64_t id, bool mitStandardsatz, double standardsatz) {
  regelsaetzeZurueck(*r.Tx, id, mitStandardsatz && standardsatz > 0 ? standardsatz : 19);
  r.recalcTotals(id);
}

// All refusals come before the first write. The steps after them depend on their order: first the
// scheme in the head, then the lines, then the recalculation, which reads the scheme just stored.
void setTaxSchemeHier(const DocumentRepository& r, int64_t id, const std::string& code) {
  if (!waehlbar(code)) throw Error("unbekanntes Steuerregime " + inAnfuehrung(code));
  const schemaKopf k = schemaKopfLesen(r, id);
  if (k.gesperrt) throw Error(kNichtBearbeitbar);
  if (k.typ == "self_billing")
    throw Error("bei Abrechnungsgutschriften über „ohne Umsatzsteuer“ mit dem Grund „Steuerschuldnerschaft des "
                "Leistungsempfängers (§ 13b UStG)“");
  // A margin-scheme draft can go only to "standard" from here. SetBelegSteuerregime reaches the
  // other schemes by making that step first.
  if (k.scheme == "margin_scheme" && code != "standard")
    throw Error("Differenzbesteuerung und " + SteuerregimeName(code) +
                " schließen sich aus - bitte zuerst die Differenzbesteuerung ausschalten");
  // What counts is the business's scheme on the document's date, not today's. A draft marked
  // "small_business" but dated outside that period passes and can leave the scheme.
  if (k.scheme == "small_business" && k.kleinAmDatum) throw Error(kKleinunternehmerRegime);
  // Choosing the current scheme again touches neither lines nor totals.
  if (code == k.scheme) return;
  r.Tx->exec("UPDATE `documents` SET `tax_scheme` = ? WHERE `id` = ? AND `is_locked` = 0", {code, id});
  // The head already says "standard", so the recalculation inside does not force the restored
  // rates back to 0. Lines without a kept or product rate get 19.
  if (code == "standard") {
    wiederherstellenHier(r, id, false, 0);
    return;
  }
  // Empty categories let the forcing assign goods and service categories afresh.
  r.Tx->exec("UPDATE `document_items` SET `tax_category` = '' WHERE `document_id` = ?", {id});
  // The forcing happens in here: the recalculation begins with steuerfreiErzwingenTx, which keeps
  // the old rates, sets 0 % and fills the emptied categories.
  r.recalcTotals(id);
}

// Tests only that the document exists and is not locked. The limits on document type and on small
// businesses are applied by SetBelegSteuerregime before it calls this.
void setMarginSchemeHier(const DocumentRepository& r, int64_t id, bool on, double standardsatz) {
  // The lock is tested here too: switching a finalised document would
  // change its lines although its scheme stays.
  if (schemaKopfLesen(r, id).gesperrt) throw Error(kNichtBearbeitbar);
  try {
    r.Tx->exec("UPDATE `documents` SET `tax_scheme` = ? WHERE `id` = ? AND `is_locked` = 0",
               {on ? "margin_scheme" : "standard", id});
  } catch (const std::exception&) {
    belegFehlerWeiter("Steuerregime konnte nicht gesetzt werden");
  }
  // Lines with a kept or product rate return to that one. standardsatz only fills the gap for the
  // others, and 19 does so when it is not above 0.
  if (!on) {
    wiederherstellenHier(r, id, standardsatz > 0, standardsatz);
    return;
  }
  try {
    // The kept rate is assigned before the rate is zeroed, for the same reason as in
    // kSteuerfreiSetzen. A 7 % line ends with 7 kept and 0 charged; a 0 % line keeps whatever it
    // had, possibly NULL.
    r.Tx->exec("UPDATE `document_items` SET `regular_tax_rate` = CASE WHEN `tax_rate` > 0 THEN `tax_rate` ELSE "
               "`regular_tax_rate` END, `tax_rate` = 0, `line_tax` = 0, `line_gross` = `line_net`, `tax_category` = "
               "'E' WHERE `document_id` = ?",
               {id});
  } catch (const std::exception&) {
    belegFehlerWeiter("Positionen konnten nicht angepasst werden");
  }
  r.recalcTotals(id);
}

}  // namespace

// Built once, so the returned reference stays valid. An entry added here becomes settable through
// SetTaxScheme at once; if it is an exempt scheme, schemaErzwingtSteuerfrei and
// steuerfreiErzwingenTx must know it as well.
const std::vector<SteuerregimeOption>& SteuerregimeOptionen() {
  static const std::vector<SteuerregimeOption> o = {
      {"standard", "Regelbesteuerung (Inland)", ""},
      {"reverse_charge", "§ 13b UStG – Leistungsempfänger im Inland schuldet die Steuer",
       "z. B. Bauleistungen, Gebäudereinigung an Bauunternehmer, Lieferung von Metallen/Mobilfunkgeräten (§ 13b Abs. "
       "2, 5 UStG)"},
      {"intra_eu", "EU-Unternehmer: innergemeinschaftliche Lieferung / sonstige Leistung",
       "Kunde mit USt-IdNr. eines anderen EU-Staats: Waren steuerfrei nach § 4 Nr. 1b, § 6a UStG; Leistungen nach § "
       "3a Abs. 2 UStG – der Kunde schuldet die Steuer"},
      {"export", "Drittland: Ausfuhrlieferung / nicht steuerbare Leistung",
       "Kunde außerhalb der EU: Waren steuerfrei nach § 4 Nr. 1a, § 6 UStG (Ausfuhrnachweis); Leistungen an "
       "Unternehmer nicht steuerbar (§ 3a Abs. 2 UStG)"},
  };
  return o;
}

// Kept out of the list above on purpose of the check in waehlbar: as a member, "margin_scheme"
// would pass SetTaxScheme without the tests for document type.
const SteuerregimeOption& DifferenzbesteuerungOption() {
  static const SteuerregimeOption o = {
      "margin_scheme", "Differenzbesteuerung (§ 25a UStG)",
      "gebrauchte Gegenstände, ohne Vorsteuerabzug angekauft: keine Umsatzsteuer auf dem Beleg, versteuert wird die "
      "Marge je Position"};
  return o;
}

std::string SteuerregimeName(const std::string& code) {
  for (const auto& o : SteuerregimeOptionen())
    if (o.Wert == code) return o.Name;
  if (code == "margin_scheme") return DifferenzbesteuerungOption().Name;
  if (code == "small_business") return "Kleinunternehmer (§ 19 UStG)";
  return code;
}

bool IsReverseCharge(const Document& d) { return d.TaxScheme == "reverse_charge"; }

// Searches anywhere in the lower-cased text, so "nach § 13B UStG" matches as well as the
// spelled-out term.
bool IstReverseChargeGrund(const std::string& grund) {
  const std::string g = toLower(grund);
  return g.find("13b") != std::string::npos || g.find("steuerschuldnerschaft") != std::string::npos;
}

namespace {

// The table name goes into the SQL text because a name cannot be bound as a parameter. It must
// therefore be a constant of the code, as in the two callers; the id is bound.
bool rc13bMarke(const DocumentRepository& r, const char* tabelle, int64_t id) {
  if (id < 1) return false;
  try {
    const std::string sql =
        std::string("SELECT COALESCE(`reverse_charge_13b`, 0) FROM `") + tabelle + "` WHERE `id` = ?";
    // Inside a transaction the read goes through it and so sees rows that are not committed yet.
    auto row = r.Tx ? r.Tx->queryOpt(sql, {id}) : r.DB.queryOpt(sql, {id});
    return row && row->get<int64_t>(0) == 1;
  } catch (const std::exception& e) {
    // A transient error is passed on, so that a passing failure is not taken for a missing mark.
    // Other errors count as "no mark".
    if (db::isTransient(e)) throw;
    return false;
  }
}

}  // namespace

bool KundeReverseCharge13b(const DocumentRepository& r, int64_t customerID) {
  return rc13bMarke(r, "customers", customerID);
}

bool KontaktReverseCharge13b(const DocumentRepository& r, int64_t contactID) {
  return rc13bMarke(r, "contacts", contactID);
}

void SetTaxScheme(const DocumentRepository& r, int64_t id, const std::string& code) {
  schemaTx(r, [&](const DocumentRepository& t) { setTaxSchemeHier(t, id, code); });
}

// Switching off means "standard" from whichever scheme the document has: an "export" draft loses
// its exemption here too.
void SetReverseCharge(const DocumentRepository& r, int64_t id, bool on) {
  SetTaxScheme(r, id, on ? "reverse_charge" : "standard");
}

// Every step runs in one transaction, so the stop at "standard" between two schemes is not
// committed on its own. If the second step refuses the code, the exception leaves before the
// commit and the first step is not kept either.
void SetBelegSteuerregime(const DocumentRepository& r, int64_t id, const std::string& code) {
  schemaTx(r, [&](const DocumentRepository& t) {
    const schemaKopf k = schemaKopfLesen(t, id);
    if (code == "margin_scheme") {
      if (k.gesperrt) throw Error(kNichtBearbeitbar);
      if (k.typ != "invoice" && k.typ != "credit_note")
        throw Error("die Differenzbesteuerung gilt nur für Rechnungen und Gutschriften");
      if (k.scheme == "margin_scheme") return;
      if (k.kleinAmDatum) throw Error(kKleinunternehmerRegime);
      // The lines must have their regular rate before the margin scheme records it. Coming from
      // "export", a 19 % line goes 0, 19, 0 and ends with 19 kept.
      if (k.scheme != "standard") setTaxSchemeHier(t, id, "standard");
      setMarginSchemeHier(t, id, true, 0);
      return;
    }
    // setTaxSchemeHier refuses the direct way from the margin scheme to another exempt one, so
    // "standard" comes first. For the code "standard" itself the next call is enough.
    if (k.scheme == "margin_scheme" && code != "standard") setTaxSchemeHier(t, id, "standard");
    setTaxSchemeHier(t, id, code);
  });
}

void regelsteuersatzWiederherstellen(const DocumentRepository& r, int64_t id, bool mitStandardsatz,
                                     double standardsatz) {
  // The scheme is not changed here. On a document still under an exempt scheme the recalculation
  // would set the restored rates to 0 again.
  schemaTx(r, [&](const DocumentRepository& t) { wiederherstellenHier(t, id, mitStandardsatz, standardsatz); });
}

// "standard", "oss" and an empty scheme are not forced. A self-billing note is the exception: a
// stated reason alone makes it exempt, whatever its scheme.
bool schemaErzwingtSteuerfrei(const std::string& scheme, const std::string& typ, bool grund) {
  return scheme == "export" || scheme == "intra_eu" || scheme == "reverse_charge" || scheme == "margin_scheme" ||
         scheme == "small_business" || (typ == "self_billing" && grund);
}

void steuerfreiErzwingenTx(db::Session& s, int64_t id) {
  auto k = s.queryOpt(kBelegkopfSQL, {id});
  if (!k) throw db::NoRows();
  steuerfreiErzwingenTx(s, id, BelegkopfAus(*k));
}

// Acts only when the document has to cross the § 19 border. An editable standard invoice re-dated
// into a small-business period becomes "small_business"; locked documents, self-billing notes and
// those without a business stay as they are.
void steuerartZumDatumTx(db::Session& s, int64_t id, Belegkopf& kopf) {
  if (kopf.IsLocked || kopf.DocumentType == "self_billing" || kopf.BetriebID <= 0) return;
  const std::string betrieb = steuerartAmBelegdatum(s, kopf.BetriebID, kopf.DocumentDate);
  const std::string aktuell = kopf.TaxScheme.empty() ? "standard" : kopf.TaxScheme;
  const bool klein = betrieb == "small_business";
  // Both sides are reduced to "small business or not". An "export" draft of a regularly taxed
  // business therefore counts as matching and keeps its scheme.
  if (klein == (aktuell == "small_business")) return;
  std::string ziel = "small_business";
  if (!klein) {
    // As a document made on that day for its customer.
    std::string behandlung;
    bool rc13b = false;
    const bool mitKunde = kopf.CustomerID > 0;
    if (mitKunde)
      if (auto c = s.queryOpt("SELECT COALESCE(`tax_treatment`, ''), COALESCE(`reverse_charge_13b`, 0) FROM "
                              "`customers` WHERE `id` = ?",
                              {kopf.CustomerID})) {
        behandlung = c->get<std::string>(0);
        rc13b = c->get<int64_t>(1) == 1;
      }
    ziel = SteuerschemaFuerNeuen(betrieb, mitKunde, behandlung, rc13b);
  }
  s.exec("UPDATE `documents` SET `tax_scheme` = ? WHERE `id` = ? AND `is_locked` = 0", {ziel, id});
  // No recalculation is started here, since this is itself a step of one. For "small_business" the
  // categories need no emptying, because the forcing puts "E" on the lines whatever they held.
  if (ziel == "standard") regelsaetzeZurueck(s, id, 19);
  // An exempt scheme's forcing assigns goods and service categories afresh.
  else if (ziel != "small_business") s.exec("UPDATE `document_items` SET `tax_category` = '' WHERE `document_id` = ?", {id});
  // The forcing that follows takes the same head and must see the new scheme, not the one read
  // earlier.
  kopf.TaxScheme = ziel;
}

// Can run as often as wanted: a line already at 0 % keeps the regular rate stored before, because
// that is replaced only by a rate above 0.
void steuerfreiErzwingenTx(db::Session& s, int64_t id, const Belegkopf& kopf) {
  if (kopf.IsLocked) return;
  const std::string scheme = kopf.TaxScheme, typ = kopf.DocumentType;
  // A reason made of blanks counts as none.
  const bool grund = !trim(kopf.VatExemptReason).empty();
  if (!schemaErzwingtSteuerfrei(scheme, typ, grund)) return;
  const std::string setzen = kSteuerfreiSetzen;
  // Must stand before the general "intra_eu" branch, which would give service lines "AE". On a
  // self-billing note every line gets "K".
  if (typ == "self_billing" && scheme == "intra_eu") {
    // intra-Community acquisition
    s.exec("UPDATE `document_items` SET " + setzen + ", `tax_category` = 'K' WHERE `document_id` = ?", {id});
    return;
  }
  if (scheme == "export" || scheme == "intra_eu") {
    // The first two parameters fill the IN list, the third is the category for services, the
    // fourth for everything else. Under "intra_eu" an hour line with "S" becomes "AE", a goods
    // line "K", and a stored "ae" is kept as "AE".
    const std::string ware = scheme == "export" ? "G" : "K", dienst = scheme == "export" ? "O" : "AE";
    // A line already in one of the pair keeps it, so the user may move a
    // line between goods and service.
    s.exec("UPDATE `document_items` SET " + setzen +
               ", `tax_category` = CASE WHEN UPPER(TRIM(COALESCE(`tax_category`, ''))) IN (?, ?) THEN "
               "UPPER(TRIM(`tax_category`)) WHEN " +
               kDienstleistungsZeile + " THEN ? ELSE ? END WHERE `document_id` = ?",
           {ware, dienst, dienst, ware, id});
    return;
  }
  // The remaining schemes have one category for all lines. A self-billing note under
  // "reverse_charge" gets "AE", since that test comes first; its reason alone leads to "E".
  std::string ziel;
  if (scheme == "reverse_charge") ziel = "AE";
  else if (scheme == "margin_scheme" || scheme == "small_business" || (typ == "self_billing" && grund)) ziel = "E";
  if (ziel.empty()) return;
  // The condition skips lines that are already at 0 % with the right category and no tax, so
  // repeated recalculations do not rewrite them.
  s.exec("UPDATE `document_items` SET " + setzen +
             ", `tax_category` = ? WHERE `document_id` = ? AND (`tax_rate` <> 0 OR COALESCE(`tax_category`, '') <> ? "
             "OR `line_tax` <> 0)",
         {ziel, id, ziel});
}

// Returns whether the scheme changed and whether the document is exempt afterwards. For the
// documents left out here, the second value is true only under "reverse_charge": a margin-scheme
// invoice gives false, false. SetTaxScheme tests the lock again under the row lock.
SchemaAbleitung ReverseChargeNachKunde(const DocumentRepository& r, int64_t id) {
  const Document d = r.Get(id);
  const std::string aktuell = d.TaxScheme.empty() ? "standard" : d.TaxScheme;
  if (d.IsLocked || d.DocumentType == "self_billing" || d.DocumentType == "delivery_note" ||
      aktuell == "margin_scheme" || aktuell == "small_business")
    return {false, d.TaxScheme == "reverse_charge"};
  std::string ziel = r.AutoTaxScheme(d.BetriebID, d.CustomerID, d.DocumentDate);
  // SetTaxScheme would throw on a scheme that cannot be chosen, such as "small_business".
  if (!waehlbar(ziel)) ziel = "standard";
  if (ziel == aktuell) return {false, ziel != "standard"};
  SetTaxScheme(r, id, ziel);
  return {true, ziel != "standard"};
}

// --- margin scheme ------------------------------------------------------------------

bool IsMarginScheme(const Document& d) { return d.TaxScheme == "margin_scheme"; }

// Lines under the margin scheme stand at 0 %, so 19 is the usual answer. The first line in item
// order that reaches 15 decides: with 7 and then 16 the result is 16.
double MarginRate(const Document& d) {
  for (const auto& it : d.Items)
    if (it.TaxRate >= 15) return it.TaxRate;
  return 19;
}

MarginSummary MarginSummaryVon(const Document& d) {
  MarginSummary s;
  if (!IsMarginScheme(d)) return s;
  const double satz = MarginRate(d);
  // Every running sum is rounded to cents, so the totals equal the sum of the positions shown and
  // collect no binary remainders.
  auto r2 = [](double x) { return money::RoundN(x, 2); };
  for (const auto& it : d.Items) {
    // A discount lowers the sales total only. It is no position, has no margin and is not reported
    // as lacking a purchase price.
    if (it.ItemType.value_or("") == "discount") {
      s.SalesGross = r2(s.SalesGross + it.LineGross);
      continue;
    }
    MarginPosition p;
    p.ItemID = it.ID;
    p.Name = it.Name;
    p.Rate = satz;
    p.SalesGross = r2(it.LineGross);
    p.PurchaseGross = r2(it.PurchasePriceNet * it.Quantity);
    const double marge = r2(p.SalesGross - p.PurchaseGross);
    // Less than half a cent counts as no purchase price. The position is still computed, with the
    // whole sale as margin: 20.00 gives 16.81 net and 3.19 tax.
    if (p.PurchaseGross < 0.005) s.MissingPurchasePrice.push_back(it.Name);
    // A margin of exactly zero is no loss. In both cases the margin amounts stay 0, so a sale at
    // 40 bought for 50 does not reduce the other positions.
    if (marge <= 0) {
      p.Loss = marge < 0;
    } else {
      // Sold for 119, bought for 50: margin 69.00, net 69 / 1.19 = 57.98, tax 11.02. The tax is
      // the remainder, so net and tax add up to the margin to the cent.
      p.MarginGross = marge;
      p.MarginNet = r2(marge / (1 + satz / 100.0));
      p.MarginTax = r2(marge - p.MarginNet);
    }
    s.SalesGross = r2(s.SalesGross + p.SalesGross);
    s.PurchaseGross = r2(s.PurchaseGross + p.PurchaseGross);
    s.MarginGross = r2(s.MarginGross + p.MarginGross);
    s.MarginNet = r2(s.MarginNet + p.MarginNet);
    s.MarginTax = r2(s.MarginTax + p.MarginTax);
    s.Positions.push_back(std::move(p));
  }
  return s;
}

double MarginSummary::MarginRevenueNet() const { return money::RoundN(SalesGross - MarginTax, 2); }

// All missing purchase prices share one hint, which comes first. Each loss gets its own, in the
// order of the positions.
std::vector<std::string> MarginSummary::MarginHints() const {
  std::vector<std::string> out;
  if (!MissingPurchasePrice.empty()) {
    std::vector<std::string> namen;
    for (const auto& n : MissingPurchasePrice) namen.push_back("„" + n + "“");
    out.push_back("Ohne Einkaufspreis wird die gesamte Position als Marge versteuert. Bitte den Einkaufspreis "
                  "eintragen bei: " +
                  join(namen, ", "));
  }
  for (const auto& p : Positions)
    if (p.Loss)
      out.push_back("Verkauf unter Einkaufspreis bei „" + p.Name +
                    "“ – die Marge ist null. Ein Verlust mindert die Steuer anderer Positionen nicht (§ 25a Abs. 3 "
                    "UStG).");
  return out;
}

// Lets one cent of difference pass and refuses two. The bound lies a little above 0.01 because a
// difference of one cent between doubles can come out slightly larger.
bool MarginSummary::MarginRoundingOK() const {
  return std::abs(money::RoundN(MarginNet + MarginTax, 2) - MarginGross) < 0.011;
}

void SetMarginScheme(const DocumentRepository& r, int64_t id, bool on, double standardsatz) {
  schemaTx(r, [&](const DocumentRepository& t) { setMarginSchemeHier(t, id, on, standardsatz); });
}

// Looks at one line only, the newest by document date and then by id. If its quantity is not above
// 0, the result stays empty and no older purchase is tried.
Einkaufspreis LastPurchaseFromSelfBilling(const DocumentRepository& r, int64_t variantID) {
  Einkaufspreis e;
  if (variantID < 1) return e;
  try {
    const std::string sql =
        "SELECT di.`quantity`, di.`line_gross`, d.`document_number` FROM `document_items` di JOIN `documents` d ON "
        "d.`id` = di.`document_id` WHERE d.`document_type` = 'self_billing' AND d.`is_locked` = 1 AND di.`variant_id` "
        "= ? ORDER BY d.`document_date` DESC, d.`id` DESC LIMIT 1";
    auto row = r.Tx ? r.Tx->queryOpt(sql, {variantID}) : r.DB.queryOpt(sql, {variantID});
    if (!row || row->get<double>(0) <= 0) return e;
    // The amount may be negative, the price may not: -100 for 3 pieces gives 33.33.
    e.Preis = money::RoundN(std::abs(row->get<double>(1)) / row->get<double>(0), 2);
    e.Belegnummer = row->get<std::string>(2);
    // Set last, so an error while reading the row leaves it false. Callers must test it before
    // they use the price.
    e.Gefunden = true;
  } catch (const std::exception& ex) {
    if (db::isTransient(ex)) throw;
  }
  return e;
}

}  // namespace kh::betriebe
