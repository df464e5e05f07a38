// Copying lines between documents and merging equal article lines of an
// invoice draft, with the origin texts of lines taken from delivery notes.
#include <algorithm>
#include <cstdio>
#include <set>

#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/belege/belegwerkzeuge_intern.h"
#include "betriebe/belege/positionsherkunft.h"
#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// Rounds to four decimals before printing, so that prices differing only in floating-point noise
// give the same text: 9.99999999 and 10 both become "10.0000" with "%.4f". `fmt` must take exactly
// one double.
std::string kopierFest(double x, const char* fmt) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, money::RoundN(x, 4));
  return buf;
}

// The first n code points of a UTF-8 text.
std::string kopierKuerzen(const std::string& s, size_t n) { return ersteZeichen(s, n); }

// PositionsHerkunft begins its texts with this and HerkunftImText recognises them by it, so a
// change here makes origins already stored in texts unknown. The blank at the end belongs to it:
// "Aus Lieferscheinen" does not match.
const std::string kAusLieferschein = "Aus Lieferschein ";

}  // namespace

// --- copying ---------------------------------------------------------------------------

std::vector<int64_t> PositionenKopieren(const DocumentRepository& r, int64_t ziel, int64_t quelle,
                                        const std::vector<int64_t>& ids, int64_t anker) {
  // Everything below reads and writes through `t`, the repository of the transaction, so that a
  // line failing halfway does not leave the earlier copies behind. Using `r` in here would step
  // outside it.
  return werkzeug::inTransaktion(r, [&](const DocumentRepository& t) {
    const Document z = t.Get(ziel);
    if (z.IsLocked) throw Error(kNichtBearbeitbar);
    Document q;
    if (quelle == ziel) {
      // A copy within one document works on this snapshot, taken before the first AddItem; the
      // loop below therefore does not meet the lines it adds.
      q = z;
    } else {
      q = t.Get(quelle);
      if (q.BetriebID != z.BetriebID) throw Error(kAndererBetrieb);
    }
    // the rates travel only between documents of the same scheme
    const bool gleichesSchema = q.TaxScheme == z.TaxScheme;
    // The rate handed to AddItem beside each line. A target without one gets 19 only under the
    // standard scheme or an empty one; under another scheme a rate of 0 is meant and stays.
    double satz = z.TaxRate;
    if (satz <= 0 && (z.TaxScheme.empty() || z.TaxScheme == "standard")) satz = 19;
    // No ids means every line of the source. The set also makes an id given twice count once, and
    // an id the source does not hold is passed over silently.
    const std::set<int64_t> gewaehlt(ids.begin(), ids.end());
    // A delivery note prices nothing: its lines take what was agreed on the
    // line they were made of (the offer's price, discount and rate).
    std::map<int64_t, Vereinbarung> vereinbart;
    if (q.DocumentType == "delivery_note") {
      std::vector<int64_t> zeilen;
      for (const auto& it : q.Items) zeilen.push_back(it.ID);
      vereinbart = vereinbarungenTx(*t.Tx, zeilen);
    }
    // The new ids, in the order of the source's lines and not in that of `ids`.
    std::vector<int64_t> neu;
    for (const auto& it : q.Items) {
      // Discount lines stay behind even when their id was chosen.
      if (it.ItemType && *it.ItemType == "discount") continue;
      if (!gewaehlt.empty() && !gewaehlt.count(it.ID)) continue;
      DocumentItemInput in;
      in.SKU = it.SKU.value_or("");
      in.Name = it.Name;
      in.ShortDescription = it.ShortDescription.value_or("");
      in.Description = it.Description.value_or("");
      in.UnitCode = it.UnitCode.value_or("");
      in.Quantity = it.Quantity;
      in.UnitPriceNet = it.UnitPriceNet;
      in.DiscountPct = it.DiscountPct;
      in.PurchasePriceNet = it.PurchasePriceNet;
      in.VariantID = it.VariantID.value_or(0);
      if (gleichesSchema) {
        in.TaxRate = it.TaxRate;
        in.TaxCategory = it.TaxCategory;
      }
      // Comes after the line's own values because it replaces them. A line without an agreement is
      // missing from the map and keeps what it had; rate and category again wait for the same
      // scheme.
      if (const auto v = vereinbart.find(it.ID); v != vereinbart.end()) {
        in.UnitPriceNet = v->second.preisNetto;
        in.DiscountPct = v->second.rabattPct;
        in.PurchasePriceNet = v->second.ekNetto;
        if (gleichesSchema) {
          in.TaxRate = v->second.satz;
          in.TaxCategory = v->second.kategorie;
        }
      }
      try {
        neu.push_back(t.AddItem(ziel, satz, in));
      } catch (const std::exception& e) {
        // A transient database error goes on unchanged, so that a caller can still recognise it by
        // its type; wrapped in the text below it would look like a fault of this line.
        if (db::isTransient(e)) throw;
        throw Error("Position „" + it.Name + "“: " + e.what(), std::current_exception());
      }
    }
    // Reached when the source has no lines, holds only discounts or has none of the chosen ids.
    if (neu.empty()) throw Error(kKeinePositionGewaehlt);
    if (anker > 0) {
      const std::set<int64_t> neue(neu.begin(), neu.end());
      std::vector<int64_t> folge;
      bool gesetzt = false;
      for (const auto& row : werkzeug::abfrage(
               t, "SELECT `id` FROM `document_items` WHERE `document_id` = ? ORDER BY `position`, `id`", {ziel})) {
        const int64_t i = row.get<int64_t>(0);
        // The copies are already in the table; taken here as well they would stand in the order
        // twice.
        if (neue.count(i)) continue;
        folge.push_back(i);
        if (i == anker) {
          folge.insert(folge.end(), neu.begin(), neu.end());
          gesetzt = true;
        }
      }
      // An anchor that is not a line of the target puts the copies at the end, so that the order
      // handed on still names every line.
      if (!gesetzt) folge.insert(folge.end(), neu.begin(), neu.end());
      t.ReorderItems(ziel, folge);
    }
    return neu;
  });
}

// --- merging ---------------------------------------------------------------------------

std::string zusammenfassSchluessel(const zusammenfassPosition& p) {
  // Lines with the same key merge. The prefix keeps variant 12 ("v12") apart from article number
  // "12" ("s12"). A variant outranks the article number, which is then ignored; without one, "
  // AB-1 " and "ab-1" both give "sab-1".
  std::string artikel;
  if (p.variantID && *p.variantID > 0) artikel = "v" + std::to_string(*p.variantID);
  else artikel = "s" + toLower(trim(p.sku));
  // Everything the merged line takes from its first line for all of them must be part of the key:
  // price, discount and rate above all, since the amounts are computed anew from these. Quantity,
  // short text and source are left out, as those are added up or joined.
  return artikel + "|" + trim(p.name) + "|" + p.unit + "|" + kopierFest(p.price, "%.4f") + "|" +
         kopierFest(p.pct, "%.4f") + "|" + kopierFest(p.rate, "%.2f") + "|" + p.taxCategory;
}

namespace {
// Whether a line names an article (a variant or an article number): only
// such lines merge.
bool nenntArtikel(const std::optional<int64_t>& variantID, std::string_view sku) {
  return (variantID && *variantID > 0) || !trim(sku).empty();
}
}  // namespace

// The lines of a document that may merge, each with its key. Left out are lines that other tables
// point to (project, subscription, rental) and those from a GAEB item: merging deletes lines, and
// such a link would lose its target.
std::vector<zusammenfassPosition> zusammenfassbarePositionen(const DocumentRepository& r, int64_t id) {
  std::string sql =
      "SELECT di.`id`, di.`position`, di.`variant_id`, di.`source_document_id`, COALESCE(di.`sku`, ''), "
      "COALESCE(di.`name`, ''), COALESCE(di.`unit_code`, ''), COALESCE(di.`tax_category`, ''), "
      "COALESCE(di.`short_description`, ''), di.`quantity`, di.`unit_price_net`, di.`unit_price_gross`, "
      "COALESCE(di.`discount_pct`, 0), di.`tax_rate` FROM `document_items` di WHERE di.`document_id` = ? AND "
      "(di.`item_type` IS NULL OR di.`item_type` IN ('normal', '')) AND di.`gaeb_item_id` IS NULL AND NOT EXISTS "
      "(SELECT 1 FROM `project_invoice_items` p WHERE p.`document_item_id` = di.`id`)";
  // subscriptions and rentals link their lines where those parts are installed
  for (const char* t : {"subscription_invoice_items", "rental_settlements"})
    if (r.Tx ? db::columnExistsOn(*r.Tx, t, "document_item_id") : r.DB.columnExists(t, "document_item_id"))
      sql += std::string(" AND NOT EXISTS (SELECT 1 FROM `") + t + "` x WHERE x.`document_item_id` = di.`id`)";
  // The order decides which line of a group comes first and so survives the merge; the id settles
  // equal positions.
  sql += " ORDER BY di.`position`, di.`id`";
  std::vector<zusammenfassPosition> out;
  for (const auto& row : werkzeug::abfrage(r, sql, {id})) {
    zusammenfassPosition p;
    p.id = row.get<int64_t>(0);
    p.position = row.get<int64_t>(1);
    p.variantID = row.opt<int64_t>(2);
    p.sourceID = row.opt<int64_t>(3);
    p.sku = row.get<std::string>(4);
    p.name = row.get<std::string>(5);
    p.unit = row.get<std::string>(6);
    p.taxCategory = row.get<std::string>(7);
    p.kurz = row.get<std::string>(8);
    p.qty = row.get<double>(9);
    p.price = row.get<double>(10);
    p.gross = row.get<double>(11);
    p.pct = row.get<double>(12);
    p.rate = row.get<double>(13);
    if (!nenntArtikel(p.variantID, p.sku)) continue;
    p.schluessel = zusammenfassSchluessel(p);
    out.push_back(std::move(p));
  }
  return out;
}

// Spares the query for documents with fewer than two article lines. The count also takes in lines
// the query leaves out, so it can only rule merging out; the other overload decides.
int64_t ZusammenfassbareArtikel(const DocumentRepository& r, const Document& d) {
  const auto mitArtikel = std::count_if(d.Items.begin(), d.Items.end(), [](const DocumentItem& it) {
    return nenntArtikel(it.VariantID, it.SKU.value_or(""));
  });
  return mitArtikel >= 2 ? ZusammenfassbareArtikel(r, d.ID) : 0;
}

// Counts the lines a merge would remove, not the groups: three equal lines give 2.
int64_t ZusammenfassbareArtikel(const DocumentRepository& r, int64_t id) {
  try {
    std::set<std::string> gesehen;
    int64_t n = 0;
    for (const auto& p : zusammenfassbarePositionen(r, id))
      if (!gesehen.insert(p.schluessel).second) ++n;
    return n;
  } catch (const std::exception& e) {
    // Other errors give 0, so that merging is just not offered; a transient one must reach the
    // caller, or it would pass for a true 0.
    if (db::isTransient(e)) throw;
    return 0;
  }
}

namespace {

// What is to happen to one group, gathered completely before the first write: `erste` survives
// with the quantity `menge`, the lines in `weg` are deleted. `quellen` holds the quantity per
// source document and `folge` the same documents in order of appearance, which the map, sorted by
// id, would lose.
struct zusammenfassPlan {
  zusammenfassPosition erste;
  std::vector<int64_t> weg;
  double menge = 0;
  std::map<int64_t, double> quellen;
  std::vector<int64_t> folge;
  std::vector<std::string> texte;
};

}  // namespace

// Merges equal article lines of an unlocked invoice and returns how many lines were removed. All
// groups are planned first, then written, then positions and totals are set anew, in one
// transaction.
int64_t GleicheArtikelZusammenfassen(const DocumentRepository& r, int64_t id) {
  return werkzeug::inTransaktion(r, [&](const DocumentRepository& t) -> int64_t {
    std::optional<db::Row> k;
    try {
      k = werkzeug::zeile(t, "SELECT COALESCE(`is_locked`, 0), `document_type` FROM `documents` WHERE `id` = ?", {id});
    } catch (const std::exception&) {
      rethrowWrapped("Beleg nicht gefunden");
    }
    if (!k) throw NotFound("Beleg nicht gefunden: " + std::string(db::NoRows().what()));
    if (k->get<int64_t>(0) != 0) throw Error(kNichtBearbeitbar);
    if (k->get<std::string>(1) != "invoice") throw Error(kNurRechnungsentwurf);

    // Keeps the keys in the order of the document, since the map sorts them by text.
    std::vector<std::string> schluessel;
    std::map<std::string, std::vector<zusammenfassPosition>> gruppen;
    for (auto& p : zusammenfassbarePositionen(t, id)) {
      if (!gruppen.count(p.schluessel)) schluessel.push_back(p.schluessel);
      gruppen[p.schluessel].push_back(p);
    }
    std::vector<zusammenfassPlan> plaene;
    for (const auto& s : schluessel) {
      const auto& g = gruppen[s];
      if (g.size() < 2) continue;
      zusammenfassPlan plan;
      plan.erste = g.front();
      std::set<std::string> behalten;
      for (size_t i = 0; i < g.size(); ++i) {
        const auto& p = g[i];
        // Rounded at each step, so that 0.1 + 0.2 stays 0.3 and no remainder builds up over many
        // lines.
        plan.menge = money::RoundN(plan.menge + p.qty, 4);
        std::vector<std::pair<int64_t, double>> quellen;
        for (const auto& row : werkzeug::abfrage(t,
                                                 "SELECT `source_document_id`, SUM(`quantity`) FROM "
                                                 "`document_items_sources` WHERE `document_item_id` = ? GROUP BY "
                                                 "`source_document_id` ORDER BY MIN(`id`)",
                                                 {p.id}))
          quellen.push_back({row.get<int64_t>(0), row.get<double>(1)});
        // A line without rows in `document_items_sources` may still name one source itself; its
        // whole quantity then counts for that document.
        if (quellen.empty() && p.sourceID && *p.sourceID > 0) quellen.push_back({*p.sourceID, p.qty});
        for (const auto& [q, m] : quellen) {
          // Must come before the next line, whose [] creates the entry and would make every source
          // look known.
          if (!plan.quellen.count(q)) plan.folge.push_back(q);
          plan.quellen[q] = money::RoundN(plan.quellen[q] + m, 4);
        }
        const std::string kurz = trim(p.kurz);
        // Equal texts are kept once, and those beginning with an origin are dropped, because the
        // origin of several sources is written anew below.
        if (!kurz.empty() && !startsWith(kurz, "aus Lieferschein") && behalten.insert(kurz).second)
          plan.texte.push_back(kurz);
        if (i > 0) plan.weg.push_back(p.id);
      }
      plaene.push_back(std::move(plan));
    }
    if (plaene.empty()) throw Error(kNichtsZusammenzufassen);

    std::map<int64_t, std::string> nummern;
    for (const auto& plan : plaene)
      for (int64_t q : plan.folge)
        if (!nummern.count(q)) {
          auto n = werkzeug::zeile(t, "SELECT COALESCE(`document_number`, '') FROM `documents` WHERE `id` = ?", {q});
          nummern[q] = n ? n->get<std::string>(0) : "";
        }

    int64_t entfernt = 0;
    for (const auto& plan : plaene) {
      const auto& e = plan.erste;
      // The amounts follow from the summed quantity instead of adding up rounded line amounts.
      // Three pieces at 9.99 with 10 % discount and 19 % tax: 29.97, less 2.997, net 26.973, tax
      // 5.1249, gross 32.0979.
      const double wert = money::RoundN(e.price * plan.menge, 4);
      const double rabatt = money::RoundN(wert * e.pct / 100.0, 4);
      const double netto = money::RoundN(wert - rabatt, 4);
      const double steuer = money::RoundN(netto * e.rate / 100.0, 4);
      const double brutto = money::RoundN(netto + steuer, 4);
      std::string text = join(plan.texte, " · ");
      if (plan.folge.size() > 1) {
        std::vector<std::string> nr;
        for (int64_t q : plan.folge)
          if (!nummern[q].empty()) nr.push_back(nummern[q]);
        const std::string herkunft = "aus Lieferscheinen " + join(nr, ", ");
        text = text.empty() ? herkunft : text + " · " + herkunft;
      }
      // The origin stands last, so a text that is too long loses from its end first.
      text = kopierKuerzen(text, 255);
      // A single source fits the line's own column. With several the column is emptied and the
      // rows written below carry them, each with its quantity.
      const db::Value quelle = plan.folge.size() == 1 ? db::Value(plan.folge.front()) : db::Value(db::Null{});
      try {
        t.Tx->exec("UPDATE `document_items` SET `quantity` = ?, `discount_amount` = ?, `line_net` = ?, `line_tax` = ?, "
                   "`line_gross` = ?, `short_description` = ?, `source_document_id` = ? WHERE `id` = ?",
                   {plan.menge, rabatt, netto, steuer, brutto,
                    text.empty() ? db::Value(db::Null{}) : db::Value(text), quelle, e.id});
      } catch (const std::exception&) {
        belegFehlerWeiter("Position konnte nicht zusammengefasst werden");
      }
      // The surviving line's old rows are already in the plan's sums; left standing, they would
      // count twice at the next merge.
      t.Tx->exec("DELETE FROM `document_items_sources` WHERE `document_item_id` = ?", {e.id});
      if (plan.folge.size() > 1)
        for (int64_t q : plan.folge) {
          try {
            t.Tx->exec("INSERT INTO `document_items_sources` (`document_item_id`, `source_document_id`, `quantity`) "
                       "VALUES (?, ?, ?)",
                       {e.id, q, plan.quellen.at(q)});
          } catch (const std::exception&) {
            belegFehlerWeiter("Herkunft konnte nicht vermerkt werden");
          }
        }
      for (int64_t w : plan.weg)
        entfernt += t.Tx->exec("DELETE FROM `document_items` WHERE `id` = ? AND `document_id` = ?", {w, id}).rowsAffected;
    }
    // Closes the gaps the deleted lines left: positions 1, 3, 4 become 1, 2, 3.
    int64_t pos = 0;
    for (const auto& row : werkzeug::abfrage(
             t, "SELECT `id` FROM `document_items` WHERE `document_id` = ? ORDER BY `position`, `id`", {id}))
      t.Tx->exec("UPDATE `document_items` SET `position` = ? WHERE `id` = ?", {++pos, row.get<int64_t>(0)});
    // Last, because the totals depend on the lines as they now stand.
    t.recalcTotals(id);
    return entfernt;
  });
}

// --- origin texts ----------------------------------------------------------------------

std::map<int64_t, std::string> PositionsHerkunft(const Document* d) {
  // Origin texts by line id. The result is empty for no document, for one without delivery notes,
  // and where the texts would tell nothing.
  std::map<int64_t, std::string> out;
  if (!d || d->Lieferscheine.empty()) return out;
  std::map<int64_t, const BelegVerweis*> ls;
  for (const auto& v : d->Lieferscheine) ls[v.ID] = &v;
  std::set<int64_t> benutzt;
  bool fremd = false;
  for (const auto& it : d->Items) {
    if (it.ItemType && *it.ItemType == "discount") continue;
    if (it.SourceDocumentID && ls.count(*it.SourceDocumentID)) benutzt.insert(*it.SourceDocumentID);
    else fremd = true;
  }
  // If all lines come from the same delivery note, no line needs a text. As soon as a second note
  // or a line from elsewhere is present, the lines from notes are labelled. Discounts do not count
  // as lines from elsewhere.
  if (benutzt.empty() || (benutzt.size() == 1 && !fremd)) return out;
  for (const auto& it : d->Items) {
    if (!it.SourceDocumentID) continue;
    auto f = ls.find(*it.SourceDocumentID);
    if (f == ls.end()) continue;
    std::string text = kAusLieferschein + f->second->Nummer;
    if (!f->second->Datum.empty()) text += " vom " + f->second->DatumDE();
    out[it.ID] = text;
  }
  return out;
}

// Builds the map of the whole document for each call; for many lines, call PositionsHerkunft once
// instead.
std::string HerkunftDerPosition(const Document& d, int64_t itemID) {
  const auto m = PositionsHerkunft(&d);
  auto f = m.find(itemID);
  return f == m.end() ? "" : f->second;
}

bool HerkunftImText(const std::string& text) {
  const std::string t = trim(text);
  return t.size() >= kAusLieferschein.size() && startsWith(t, kAusLieferschein);
}

// Sets the origin on a line of its own above the text. A text that already begins with an origin
// is returned without a second one, so applying this repeatedly does no harm.
std::string HerkunftVorText(const std::string& herkunft, const std::string& text) {
  const std::string h = trim(herkunft), t = trim(text);
  if (h.empty() || HerkunftImText(t)) return t;
  if (t.empty()) return h;
  return h + "\n" + t;
}

std::vector<Positionsquelle> Positionsquellen(const DocumentRepository& r, int64_t betriebID, int64_t ausser,
                                              const std::string& suche) {
  std::string sql =
      "SELECT d.`id`, d.`document_type`, COALESCE(d.`document_number`, ''), d.`document_date`, "
      "COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), COALESCE(c.`last_name`, ''), "
      "(SELECT COUNT(*) FROM `document_items` i WHERE i.`document_id` = d.`id` AND i.`item_type` <> 'discount') "
      "FROM `documents` d LEFT JOIN `customers` c ON c.`id` = d.`customer_id` "
      "WHERE d.`betrieb_id` = ? AND d.`id` <> ? AND d.`document_type` IN ('offer', 'delivery_note', 'invoice', "
      "'self_billing')";
  // The values follow the order of the question marks in the statement; the search below appends
  // its condition and its values together.
  db::Params p{betriebID, ausser};
  if (!suche.empty()) {
    // the pattern is a parameter; LIKE's own characters in it are escaped
    std::string muster;
    for (char c : suche) {
      // Escapes "!" too, being the escape character itself: "10%_a!" becomes "10!%!_a!!" and is
      // searched for literally.
      if (c == '%' || c == '_' || c == '!') muster += '!';
      muster += c;
    }
    // Only after the escaping, or these two wildcards would be taken literally as well.
    muster = "%" + muster + "%";
    sql += " AND (LOWER(COALESCE(d.`document_number`, '')) LIKE ? ESCAPE '!' OR LOWER(COALESCE(c.`company_name`, "
           "'')) LIKE ? ESCAPE '!' OR LOWER(COALESCE(c.`last_name`, '')) LIKE ? ESCAPE '!' OR "
           "LOWER(COALESCE(d.`reference`, '')) LIKE ? ESCAPE '!')";
    // One value for each of the four LIKEs above; a further column there needs a further value
    // here.
    for (int i = 0; i < 4; ++i) p.push_back(muster);
  }
  sql += " ORDER BY d.`document_date` DESC, d.`id` DESC LIMIT 25";
  std::vector<Positionsquelle> out;
  for (const auto& row : werkzeug::abfrage(r, sql, p)) {
    Positionsquelle q;
    q.ID = row.get<int64_t>(0);
    q.Art = row.get<std::string>(1);
    q.Nummer = row.get<std::string>(2);
    q.Datum = normalizeDate(row.at(3));
    q.Firma = row.get<std::string>(4);
    q.Vorname = row.get<std::string>(5);
    q.Nachname = row.get<std::string>(6);
    q.Positionen = row.get<int64_t>(7);
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace kh::betriebe
