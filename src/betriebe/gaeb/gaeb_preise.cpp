// Pricing a bill: the entered prices, open quantities, articles and bidder
// answers, and suggestions for the positions still without a price.
#include "anschrift/zeichen.h"
#include "betriebe/gaeb/gaeb_intern.h"
#include "betriebe/gaeb/gaeb_lv.h"
#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"
#include "money/money.h"

namespace kh::betriebe {

void GaebRepository::PreiseSpeichern(int64_t lvID, const std::map<int64_t, GaebPreis>& preise) const {
  PreiseSpeichern(lvID, [&](const GaebPosition& p) -> std::optional<GaebPreis> {
    auto it = preise.find(p.ID);
    if (it == preise.end()) return std::nullopt;
    return it->second;
  });
}

void GaebRepository::PreiseSpeichern(
    int64_t lvID, const std::function<std::optional<GaebPreis>(const GaebPosition&)>& eingabe) const {
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    // The bill's row lock serialises two saves of one bill on MariaDB (on
    // SQLite the transaction holds the only writer already), so every
    // total is computed from the quantities this save itself stores.
    const std::string sperre = std::string("SELECT `id` FROM `gaeb_lvs` WHERE `id` = ?") +
                               (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : "");
    if (!tx.queryOpt(sperre, {lvID})) throw GaebLVNichtGefunden();
    // Only what the save needs of each position: no texts, no product.
    const std::vector<GaebPosition> positionen = gaebPreisstandLesen(tx, lvID);
    // Only the rows that change. On MariaDB a few hundred per statement (a
    // form of 20,000 positions is not 20,000 round trips); SQLite runs its
    // prepared single-row statement faster than any joined form (an UPDATE
    // ... FROM a VALUES list of 250 rows took four times the instructions).
    constexpr size_t kStapel = 250;
    const bool maria = tx.dialect() == db::kMariaDB;
    db::Params zeilen;
    size_t n = 0;
    auto schreiben = [&] {
      if (n == 0) return;
      std::string sql =
          "UPDATE `gaeb_lv_items` i JOIN (SELECT ? AS `id`, ? AS `ep`, ? AS `menge`, ? AS `gp`, ? AS `vid`, ? AS `bt`";
      for (size_t k = 1; k < n; ++k) sql += " UNION ALL SELECT ?, ?, ?, ?, ?, ?";
      sql += ") v ON v.`id` = i.`id` SET i.`unit_price` = v.`ep`, i.`quantity` = v.`menge`, i.`total_price` = "
             "v.`gp`, i.`variant_id` = v.`vid`, i.`bidder_texts` = v.`bt` WHERE i.`lv_id` = ?";
      zeilen.emplace_back(lvID);
      tx.exec(sql, zeilen);
      zeilen.clear();
      n = 0;
    };
    for (const GaebPosition& p : positionen) {
      if (p.Art != "position") continue;
      const std::optional<GaebPreis> eingegeben = eingabe(p);
      if (!eingegeben) continue;
      const GaebPreis& in = *eingegeben;
      const double ep = money::RoundN(in.EP < 0 ? 0 : in.EP, 4);
      double menge = p.Menge;
      if (p.MengeOffen && in.Menge >= 0) menge = in.Menge;
      const double gp = money::RoundN(money::RoundN(ep, 2) * menge, 2);
      std::vector<gaeb::Bieterangabe> bieter = p.Bieter;
      bool bieterNeu = false;
      for (gaeb::Bieterangabe& b : bieter) {
        auto t = in.Bieter.find(b.Marke);
        if (t == in.Bieter.end()) continue;
        std::string text = anschrift::trimLeer(t->second);
        if (text != b.Text) {
          b.Text = std::move(text);
          bieterNeu = true;
        }
      }
      if (!bieterNeu && ep == p.EP && menge == p.Menge && gp == p.GP && in.VariantID == p.VariantID.value_or(0))
        continue;
      if (!maria) {
        // Mostly only the price changes: then only price and total are
        // bound and written.
        if (!bieterNeu && menge == p.Menge && in.VariantID == p.VariantID.value_or(0))
          tx.exec("UPDATE `gaeb_lv_items` SET `unit_price` = ?, `total_price` = ? WHERE `id` = ? AND `lv_id` = ?",
                  {ep, gp, p.ID, lvID});
        else
          tx.exec("UPDATE `gaeb_lv_items` SET `unit_price` = ?, `quantity` = ?, `total_price` = ?, `variant_id` = ?, "
                  "`bidder_texts` = ? WHERE `id` = ? AND `lv_id` = ?",
                  {ep, menge, gp, gaebIDOderNull(in.VariantID), bieterJSON(bieter), p.ID, lvID});
        continue;
      }
      for (db::Value v : {db::Value(p.ID), db::Value(ep), db::Value(menge), db::Value(gp), gaebIDOderNull(in.VariantID),
                          bieterJSON(bieter)})
        zeilen.push_back(std::move(v));
      if (++n == kStapel) schreiben();
    }
    schreiben();
    gaebZuschlaegeSpeichern(tx, lvID, [&](const GaebPosition& z) -> std::optional<double> {
      const std::optional<GaebPreis> in = eingabe(z);
      return in ? in->Zuschlag : std::nullopt;
    });
    tx.exec("UPDATE `gaeb_lvs` SET `updated_at` = ? WHERE `id` = ?", {uhr::jetztText(), lvID});
    tx.commit();
  });
}

void gaebZuschlaegeSpeichern(db::Tx& tx, int64_t lvID,
                             const std::function<std::optional<double>(const GaebPosition&)>& neueRate) {
  struct knoten {
    std::string oz;
    int64_t id = 0, parent = 0;
    bool zuschlag = false, zaehlt = false, nicht = false;
    double gp = 0, rate = 0;
  };
  // A bill without markup items reads nothing more.
  if (!tx.queryOpt("SELECT 1 FROM `gaeb_lv_items` WHERE `lv_id` = ? AND `node_type` = 'zuschlag' LIMIT 1", {lvID}))
    return;
  std::map<int64_t, std::vector<knoten>> listen;  // parent (0 for the top) -> its items in order
  tx.each("SELECT `id`, COALESCE(`parent_id`, 0), `node_type`, `total_price`, `markup_pct`, COALESCE(`provis`, ''), "
          "`alternative`, COALESCE(`not_offered`, 0), COALESCE(`oz`, '') FROM `gaeb_lv_items` WHERE `lv_id` = ? AND `node_type` IN "
          "('position', 'zuschlag') ORDER BY `sort_order`, `id`",
          {lvID}, [&](const db::Row& r) {
            knoten k;
            k.id = r.get<int64_t>(0);
            k.parent = r.get<int64_t>(1);
            k.zuschlag = r.get<std::string>(2) == "zuschlag";
            k.gp = r.get<double>(3);
            k.rate = r.get<double>(4);
            k.nicht = r.get<int64_t>(7) != 0;
            if (k.zuschlag) k.oz = r.get<std::string>(8);
            k.zaehlt = !k.zuschlag && r.get<std::string>(5) != "WithoutTotal" && r.get<int64_t>(6) == 0 && !k.nicht;
            listen[k.parent].push_back(k);
          });
  for (const auto& [parent, liste] : listen) {
    double basis = 0;
    for (const knoten& k : liste) {
      if (!k.zuschlag) {
        if (k.zaehlt) basis += k.gp;
        continue;
      }
      GaebPosition z;
      z.ID = k.id;
      z.LVID = lvID;
      z.Art = "zuschlag";
      z.OZ = k.oz;
      z.Zuschlag = k.rate;
      const std::optional<double> neu = neueRate(z);
      const double rate = neu ? *neu : k.rate;
      // Without a rate the amount stays as the client's file gave it.
      if (rate == 0 && !neu) continue;
      const double gp = k.nicht ? 0 : money::RoundN(basis * rate / 100, 2);
      if (gp == k.gp && rate == k.rate) continue;
      tx.exec("UPDATE `gaeb_lv_items` SET `markup_pct` = ?, `total_price` = ? WHERE `id` = ? AND `lv_id` = ?",
              {rate, gp, k.id, lvID});
    }
  }
}

namespace {

struct vorschlag {
  int64_t itemID = 0, variantID = 0;
  double preis = 0;
};

// A look-up that fails counts as no suggestion; the failure is logged.
std::optional<db::Row> vorschlagSuchen(const db::DB& db, const std::string& sql, const db::Params& p) {
  try {
    return db.queryOpt(sql, p);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Preisvorschlag: Suche fehlgeschlagen: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace

int GaebRepository::PreiseVorschlagen(const GaebLV& lv) const {
  const std::vector<GaebPosition> positionen = Positionen(lv.ID);
  const bool maria = DB.dialect() == db::kMariaDB;
  // The unit must match exactly: m3 is not m³, which MariaDB's collation
  // would take as equal.
  const std::string einheit = maria ? "COALESCE(i.`unit`, '') COLLATE utf8mb4_bin = ?" : "COALESCE(i.`unit`, '') = ?";
  const std::string frueher =
      "SELECT i.`unit_price`, COALESCE(i.`variant_id`, 0) FROM `gaeb_lv_items` i JOIN `gaeb_lvs` l ON l.`id` = "
      "i.`lv_id` WHERE l.`betrieb_id` = ? AND i.`lv_id` <> ? AND i.`node_type` = 'position' AND i.`unit_price` > 0 "
      "AND LOWER(TRIM(i.`short_text`)) = LOWER(?) AND " +
      einheit + " ORDER BY l.`created_at` DESC, i.`id` DESC LIMIT 1";
  const std::string artikel =
      "SELECT v.`id`, COALESCE(v.`price_net`, p.`price_net`, 0) FROM `products` p JOIN `product_variants` v ON "
      "v.`product_id` = p.`id` WHERE p.`is_active` = 1 AND v.`is_active` = 1 AND LOWER(TRIM(p.`name`)) = LOWER(?) "
      "AND COALESCE(v.`price_net`, p.`price_net`, 0) > 0 ORDER BY v.`is_default` DESC, v.`id` LIMIT 1";
  std::vector<vorschlag> vorschlaege;
  for (const GaebPosition& p : positionen) {
    if (p.Art != "position" || p.EP != 0) continue;
    if (p.VariantID && p.ArtikelPreis > 0) {
      vorschlaege.push_back({p.ID, *p.VariantID, p.ArtikelPreis});
      continue;
    }
    const std::string kurz = anschrift::trimLeer(p.Kurztext);
    if (kurz.empty()) continue;
    if (auto r = vorschlagSuchen(DB, frueher, {lv.BetriebID, lv.ID, kurz, p.Einheit}); r && r->get<double>(0) > 0) {
      vorschlaege.push_back({p.ID, r->get<int64_t>(1), r->get<double>(0)});
      continue;
    }
    if (auto r = vorschlagSuchen(DB, artikel, {kurz}))
      vorschlaege.push_back({p.ID, r->get<int64_t>(0), r->get<double>(1)});
  }
  if (vorschlaege.empty()) return 0;
  std::map<int64_t, GaebPreis> preise;
  for (const GaebPosition& p : positionen) {
    if (p.Art != "position") continue;
    GaebPreis g;
    g.EP = p.EP;
    g.Menge = p.Menge;
    g.VariantID = p.VariantID.value_or(0);
    preise[p.ID] = g;
  }
  for (const vorschlag& v : vorschlaege) {
    GaebPreis& g = preise[v.itemID];
    g.EP = v.preis;
    if (g.VariantID == 0) g.VariantID = v.variantID;
  }
  PreiseSpeichern(lv.ID, preise);
  return static_cast<int>(vorschlaege.size());
}

}  // namespace kh::betriebe
