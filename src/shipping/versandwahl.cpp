/*
 * Proposes a shipping method and parcel weight for sales documents from what is stored on their
 * articles. BelegVersandwahlen reads the items of up to 500 documents at a time through
 * belegPositionen, then versandwahlAus turns each document's items into one Versandwahl. One
 * Nachschlag serves the whole run, so documents share its lookups. The articles' common method
 * wins if it can carry the weight; otherwise the business's default connection is proposed and
 * Grund keeps the reason. VersandBelege stands apart and reads document heads only.
 */
#include "shipping/versandwahl.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "shipping/api.h"
#include "shipping/service.h"
#include "shipping/shipments.h"

namespace kh::shipping {
namespace {

// One item as the proposal sees it. With hatArtikel false the item is skipped altogether. A
// gewicht of 0 means no known weight, and carrierID and option are set together or not at all.
struct Position {
  double menge = 0;
  std::string sku;
  bool hatArtikel = false;
  double gewicht = 0;
  bool ware = false;
  int64_t carrierID = 0;
  std::string option;
};

// Columns of an article: product id, variant weight, product weight,
// type, preferred connection, preferred option.
void setzeArtikel(Position& p, const db::Row& r, size_t ab) {
  p.hatArtikel = true;
  const std::string typ = r.at(ab + 3).isNull() ? std::string() : r.get<std::string>(ab + 3);
  // An article without a type counts as physical, so its missing weight is reported rather than
  // passed over.
  p.ware = typ.empty() || typ == "physical";
  const double v = r.at(ab + 1).isNull() ? 0 : r.get<double>(ab + 1);
  const double pr = r.at(ab + 2).isNull() ? 0 : r.get<double>(ab + 2);
  // The variant's weight goes before the product's, and zero or less counts as not set: variant 0
  // and product 1.5 give 1.5.
  p.gewicht = v > 0 ? v : (pr > 0 ? pr : 0);
  const int64_t id = r.at(ab + 4).isNull() ? 0 : r.get<int64_t>(ab + 4);
  const std::string opt = r.at(ab + 5).isNull() ? std::string() : trim(r.get<std::string>(ab + 5));
  if (id > 0 && !opt.empty()) {
    p.carrierID = id;
    p.option = opt;
  }
}

// The items of the documents, by document, in their order; an item
// without variant is found by its SKU (each SKU looked up once).
std::map<int64_t, std::vector<Position>> belegPositionen(const db::DB& db, const std::vector<int64_t>& documentIDs) {
  std::map<int64_t, std::vector<Position>> out;
  // Holds document and index instead of a pointer, since the list may still grow and move its
  // elements.
  std::vector<std::pair<int64_t, size_t>> offen;
  db::Params p;
  const std::string in = db::inListe(documentIDs, p);
  for (const auto& r : db.query(
           "SELECT i.`document_id`, i.`quantity`, COALESCE(i.`sku`, ''), p.`id`, v.`weight_kg`, p.`weight_kg`, "
           "p.`type`, p.`preferred_shipping_carrier_id`, p.`preferred_shipping_option` FROM `document_items` i "
           "LEFT JOIN `product_variants` v ON v.`id` = i.`variant_id` LEFT JOIN `products` p ON p.`id` = "
           "v.`product_id` WHERE i.`document_id` IN (" + in + ") AND i.`item_type` <> 'discount' ORDER BY "
           "i.`document_id`, i.`position`, i.`id`",
           p)) {
    // A document gets its entry with its first row, so one without items, or with discounts only,
    // is missing from the result.
    auto& liste = out[r.get<int64_t>(0)];
    Position pos;
    pos.menge = r.get<double>(1);
    pos.sku = r.get<std::string>(2);
    // The article columns start at 3 here and at 0 in the SKU queries below; all three must keep
    // the order setzeArtikel reads.
    if (!r.at(3).isNull()) setzeArtikel(pos, r, 3);
    else if (!trim(pos.sku).empty()) offen.emplace_back(r.get<int64_t>(0), liste.size());
    liste.push_back(std::move(pos));
  }
  std::map<std::string, std::optional<db::Row>> nachSKU;
  for (const auto& [beleg, i] : offen) {
    auto& pos = out[beleg][i];
    // An unknown SKU is remembered as well: its entry stays empty and later items with it cause no
    // further query.
    auto [it, neu] = nachSKU.try_emplace(pos.sku);
    if (neu) {
      it->second = db.queryOpt(
          "SELECT p.`id`, v.`weight_kg`, p.`weight_kg`, p.`type`, p.`preferred_shipping_carrier_id`, "
          "p.`preferred_shipping_option` FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` "
          "WHERE v.`sku` = ?",
          {pos.sku});
      if (!it->second)
        it->second = db.queryOpt(
            "SELECT `id`, NULL, `weight_kg`, `type`, `preferred_shipping_carrier_id`, `preferred_shipping_option` "
            "FROM `products` WHERE `sku` = ?",
            {pos.sku});
    }
    if (it->second) setzeArtikel(pos, *it->second, 0);
  }
  return out;
}

// What the proposals of a run of documents look up, each once.
struct Nachschlag {
  const Repository& repo;
  std::map<std::pair<int64_t, std::string>, Repository::Fund> funde;
  std::map<std::pair<int64_t, std::string>, std::string> bezeichnungen;
  std::map<int64_t, std::optional<Connection>> standard;

  // The reference points into the map and outlasts later lookups, because std::map doesn't move
  // its elements.
  const Repository::Fund& fund(int64_t id, const std::string& option) {
    auto [it, neu] = funde.try_emplace({id, option});
    if (neu) it->second = repo.SendungsartFinden(id, option);
    return it->second;
  }
  const std::string& bezeichnung(int64_t id, const std::string& option) {
    auto [it, neu] = bezeichnungen.try_emplace({id, option});
    if (neu) it->second = repo.SendungsartBezeichnung(id, option);
    return it->second;
  }
  const std::optional<Connection>& standardVerbindung(int64_t betriebID) {
    auto [it, neu] = standard.try_emplace(betriebID);
    if (neu) it->second = repo.DefaultConnection(betriebID);
    return it->second;
  }
};

// Sums the weight and collects the distinct methods in one pass, then decides. A single method is
// checked for availability and maximum weight; several, or one that fails, fill Grund; none leaves
// it empty. In those cases the default connection steps in.
Versandwahl versandwahlAus(Nachschlag& n, int64_t betriebID, const std::vector<Position>& positionen) {
  Versandwahl w;
  double summe = 0;
  std::vector<std::pair<int64_t, std::string>> arten;
  for (const auto& p : positionen) {
    if (!p.hatArtikel) continue;
    // OhneGewicht counts items, not pieces: three of an article without weight add 1. Services and
    // free text add nothing.
    if (p.gewicht > 0) summe += p.gewicht * p.menge;
    else if (p.menge > 0 && p.ware) ++w.OhneGewicht;
    if (p.carrierID > 0) {
      std::pair<int64_t, std::string> k{p.carrierID, p.option};
      if (std::find(arten.begin(), arten.end(), k) == arten.end()) arten.push_back(k);
    }
  }
  // Rounding comes before the comparison with the maximum: 3 × 0.3333 = 0.9999 becomes 1 and fits
  // a limit of 1 kg.
  w.GewichtKg = rundeGramm(summe);
  if (arten.size() == 1) {
    const auto& [id, option] = arten.front();
    const auto& fund = n.fund(id, option);
    const std::string& l = n.bezeichnung(id, option);
    if (!fund.art || !fund.verbindung || !fund.verbindung->IsActive || fund.verbindung->BetriebID != betriebID) {
      w.Grund = "Die Sendungsart „" + l + "“ der Artikel ist für diesen Betrieb nicht verfügbar.";
    } else {
      const double m =
          SettingsDerVerbindung(*fund.verbindung).HoechstgewichtFuer(fund.art->ProfileKey, fund.art->Product);
      // A maximum of 0 means there is none. The small tolerance keeps floating-point noise from
      // rejecting a weight equal to the maximum.
      if (m > 0 && w.GewichtKg > m + 0.000000001) {
        w.Grund = "Das Gesamtgewicht von " + KgText(w.GewichtKg) + " übersteigt das Höchstgewicht von " + KgText(m) +
                  " für „" + l + "“.";
      } else {
        w.Verbindung = fund.verbindung;
        w.Art = *fund.art;
        w.Bezeichnung = fund.verbindung->Name + ": " + fund.art->Label;
        w.AusArtikeln = true;
        w.HoechstKg = m;
      }
    }
  } else if (arten.size() > 1) {
    std::string liste;
    for (const auto& [id, option] : arten)
      liste += (liste.empty() ? "" : ", ") + std::string("„") + n.bezeichnung(id, option) + "“";
    w.Grund = "Die Artikel haben unterschiedliche Sendungsarten (" + liste + ").";
  }
  // Without a default connection Verbindung stays empty and HoechstKg 0; a Grund set above is kept
  // either way.
  if (!w.AusArtikeln) {
    if (const auto& c = n.standardVerbindung(betriebID)) {
      w.Verbindung = c;
      w.Art = StandardSendungsart(&*c);
      w.Bezeichnung = c->Name + (w.Art.Label.empty() ? "" : ": " + w.Art.Label);
      w.HoechstKg = SettingsDerVerbindung(*c).HoechstgewichtFuer(w.Art.ProfileKey, w.Art.Product);
    }
  }
  // Only the default method can exceed its maximum here, since the articles' one was checked
  // above. This warning goes before the one about missing weights; just one of them is given.
  if (w.HoechstKg > 0 && w.GewichtKg > w.HoechstKg + 0.000000001)
    w.Warnung = "Das Gesamtgewicht von " + KgText(w.GewichtKg) + " übersteigt auch das Höchstgewicht von " +
                KgText(w.HoechstKg) + " der Standard-Versandart.";
  else if (w.OhneGewicht >= 1)
    w.Warnung = std::to_string(w.OhneGewicht) +
                " Position(en) ohne Artikelgewicht – das Gesamtgewicht ist unvollständig, bitte prüfen.";
  return w;
}

}  // namespace

// Tries in turn the default profile, the configured product in the carrier's list, the first of
// that list if no product is configured, and last the configured product as its own label. Null
// gives an empty method; with no product anywhere only ConnectionID is set.
Sendungsart StandardSendungsart(const Connection* c) {
  Sendungsart a;
  if (!c) return a;
  a.ConnectionID = c->ID;
  const Settings s = SettingsDerVerbindung(*c);
  if (const ProductProfile* p = s.DefaultProfile()) {
    a.Option = "profil:" + p->Key;
    a.Label = p->Label;
    a.Product = p->Product;
    a.ProfileKey = p->Key;
    return a;
  }
  const std::string produkt = trim(s.Product);
  const auto& liste = c->Info().Products;
  for (const auto& o : liste)
    if (o.Value == produkt) {
      a.Option = a.Product = o.Value;
      a.Label = o.Label;
      return a;
    }
  if (produkt.empty() && !liste.empty()) {
    a.Option = a.Product = liste.front().Value;
    a.Label = liste.front().Label;
  } else if (!produkt.empty()) {
    a.Option = a.Label = a.Product = produkt;
  }
  return a;
}

// A total that misses some weights still counts: articles of 3 kg plus one without weight give 3,
// not the default.
double Versandwahl::PaketGewicht(double fallbackKg) const {
  if (GewichtKg > 0) return GewichtKg;
  if (!Verbindung) return fallbackKg;
  const double d = SettingsDerVerbindung(*Verbindung).DefaultWeightKg;
  return d > 0 ? d : fallbackKg;
}

// Result i belongs to belege[i], even if a document is asked for twice. 1200 documents are read in
// three runs: 500, 500 and 200.
std::vector<Versandwahl> BelegVersandwahlen(const Repository& repo,
                                            const std::vector<std::pair<int64_t, int64_t>>& belege) {
  std::vector<Versandwahl> out;
  out.reserve(belege.size());
  Nachschlag n{repo};
  constexpr size_t kJeAnweisung = 500;
  static const std::vector<Position> keine;
  for (size_t von = 0; von < belege.size(); von += kJeAnweisung) {
    const size_t bis = std::min(belege.size(), von + kJeAnweisung);
    std::vector<int64_t> ids;
    for (size_t i = von; i < bis; ++i) ids.push_back(belege[i].second);
    const auto positionen = belegPositionen(repo.DB, ids);
    for (size_t i = von; i < bis; ++i) {
      auto it = positionen.find(belege[i].second);
      out.push_back(versandwahlAus(n, belege[i].first, it == positionen.end() ? keine : it->second));
    }
  }
  return out;
}

// Unknown ids leave no entry and the query sets no order, so match the result by ID, not by index.
std::vector<VersandBeleg> VersandBelege(const db::DB& db, const std::vector<int64_t>& ids) {
  std::vector<VersandBeleg> out;
  constexpr size_t kJeAnweisung = 500;
  for (size_t von = 0; von < ids.size(); von += kJeAnweisung) {
    const std::span<const int64_t> teil(ids.data() + von, std::min(ids.size() - von, kJeAnweisung));
    db::Params p;
    for (const auto& r : db.query("SELECT `id`, `betrieb_id`, COALESCE(`document_number`, ''), "
                                  "COALESCE(`is_locked`, 0), COALESCE(`shipping_excluded`, 0) FROM `documents` "
                                  "WHERE `id` IN (" + db::inListe(teil, p) + ")",
                                  p)) {
      VersandBeleg b;
      b.ID = r.get<int64_t>(0);
      b.BetriebID = r.get<int64_t>(1);
      b.Number = r.get<std::string>(2);
      b.IsLocked = r.get<int64_t>(3) != 0;
      b.ShippingExcluded = r.get<int64_t>(4) != 0;
      out.push_back(std::move(b));
    }
  }
  return out;
}

Versandwahl BelegVersandwahl(const Repository& repo, int64_t betriebID, int64_t documentID) {
  // One pair in gives one result out, so front() exists; the move saves copying it out of the
  // temporary list.
  return std::move(BelegVersandwahlen(repo, {{betriebID, documentID}}).front());
}

}  // namespace kh::shipping
