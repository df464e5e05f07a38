#include "shipping/versandwahl.h"

#include <algorithm>
#include <map>
#include <vector>

#include "common/error.h"
#include "common/strings.h"
#include "shipping/api.h"
#include "shipping/service.h"

namespace kh::shipping {
namespace {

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
  p.ware = typ.empty() || typ == "physical";
  const double v = r.at(ab + 1).isNull() ? 0 : r.get<double>(ab + 1);
  const double pr = r.at(ab + 2).isNull() ? 0 : r.get<double>(ab + 2);
  p.gewicht = v > 0 ? v : (pr > 0 ? pr : 0);
  const int64_t id = r.at(ab + 4).isNull() ? 0 : r.get<int64_t>(ab + 4);
  const std::string opt = r.at(ab + 5).isNull() ? std::string() : trim(r.get<std::string>(ab + 5));
  if (id > 0 && !opt.empty()) {
    p.carrierID = id;
    p.option = opt;
  }
}

std::vector<Position> belegPositionen(const db::DB& db, int64_t documentID) {
  std::vector<Position> out;
  std::vector<size_t> offen;
  for (const auto& r : db.query(
           "SELECT i.`quantity`, COALESCE(i.`sku`, ''), p.`id`, v.`weight_kg`, p.`weight_kg`, p.`type`, "
           "p.`preferred_shipping_carrier_id`, p.`preferred_shipping_option` FROM `document_items` i "
           "LEFT JOIN `product_variants` v ON v.`id` = i.`variant_id` LEFT JOIN `products` p ON p.`id` = "
           "v.`product_id` WHERE i.`document_id` = ? AND i.`item_type` <> 'discount' ORDER BY i.`position`, i.`id`",
           {documentID})) {
    Position p;
    p.menge = r.get<double>(0);
    p.sku = r.get<std::string>(1);
    if (!r.at(2).isNull()) setzeArtikel(p, r, 2);
    else if (!trim(p.sku).empty()) offen.push_back(out.size());
    out.push_back(std::move(p));
  }
  for (size_t i : offen) {
    auto& p = out[i];
    auto v = db.queryOpt(
        "SELECT p.`id`, v.`weight_kg`, p.`weight_kg`, p.`type`, p.`preferred_shipping_carrier_id`, "
        "p.`preferred_shipping_option` FROM `product_variants` v JOIN `products` p ON p.`id` = v.`product_id` "
        "WHERE v.`sku` = ?",
        {p.sku});
    if (v) {
      setzeArtikel(p, *v, 0);
      continue;
    }
    auto a = db.queryOpt(
        "SELECT `id`, NULL, `weight_kg`, `type`, `preferred_shipping_carrier_id`, `preferred_shipping_option` FROM "
        "`products` WHERE `sku` = ?",
        {p.sku});
    if (a) setzeArtikel(p, *a, 0);
  }
  return out;
}

}  // namespace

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

double Versandwahl::PaketGewicht(double fallbackKg) const {
  if (GewichtKg > 0) return GewichtKg;
  if (!Verbindung) return fallbackKg;
  const double d = SettingsDerVerbindung(*Verbindung).DefaultWeightKg;
  return d > 0 ? d : fallbackKg;
}

Versandwahl BelegVersandwahl(const Repository& repo, int64_t betriebID, int64_t documentID) {
  Versandwahl w;
  const auto positionen = belegPositionen(repo.DB, documentID);
  double summe = 0;
  std::vector<std::pair<int64_t, std::string>> arten;
  for (const auto& p : positionen) {
    if (!p.hatArtikel) continue;
    if (p.gewicht > 0) summe += p.gewicht * p.menge;
    else if (p.menge > 0 && p.ware) ++w.OhneGewicht;
    if (p.carrierID > 0) {
      std::pair<int64_t, std::string> k{p.carrierID, p.option};
      if (std::find(arten.begin(), arten.end(), k) == arten.end()) arten.push_back(k);
    }
  }
  w.GewichtKg = rundeGramm(summe);
  if (arten.size() == 1) {
    const auto& [id, option] = arten.front();
    const auto fund = repo.SendungsartFinden(id, option);
    const std::string l = repo.SendungsartBezeichnung(id, option);
    if (!fund.art || !fund.verbindung || !fund.verbindung->IsActive || fund.verbindung->BetriebID != betriebID) {
      w.Grund = "Die Sendungsart „" + l + "“ der Artikel ist für diesen Betrieb nicht verfügbar.";
    } else {
      const double m =
          SettingsDerVerbindung(*fund.verbindung).HoechstgewichtFuer(fund.art->ProfileKey, fund.art->Product);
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
      liste += (liste.empty() ? "" : ", ") + std::string("„") + repo.SendungsartBezeichnung(id, option) + "“";
    w.Grund = "Die Artikel haben unterschiedliche Sendungsarten (" + liste + ").";
  }
  if (!w.AusArtikeln) {
    if (auto c = repo.DefaultConnection(betriebID)) {
      w.Verbindung = c;
      w.Art = StandardSendungsart(&*c);
      w.Bezeichnung = c->Name + (w.Art.Label.empty() ? "" : ": " + w.Art.Label);
      w.HoechstKg = SettingsDerVerbindung(*c).HoechstgewichtFuer(w.Art.ProfileKey, w.Art.Product);
    }
  }
  if (w.HoechstKg > 0 && w.GewichtKg > w.HoechstKg + 0.000000001)
    w.Warnung = "Das Gesamtgewicht von " + KgText(w.GewichtKg) + " übersteigt auch das Höchstgewicht von " +
                KgText(w.HoechstKg) + " der Standard-Versandart.";
  else if (w.OhneGewicht >= 1)
    w.Warnung = std::to_string(w.OhneGewicht) +
                " Position(en) ohne Artikelgewicht – das Gesamtgewicht ist unvollständig, bitte prüfen.";
  return w;
}

}  // namespace kh::shipping
