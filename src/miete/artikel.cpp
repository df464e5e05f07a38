// Rental articles, their items and tariffs, and the availability views that
// follow from the contract lines (occupations, stock figures, free items).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "db/inliste.h"
#include "miete/intern.h"
#include "miete/miete.h"

namespace kh::miete {

// Normalises the input in place and throws Invalid at the first refusal. ArtikelSpeichern calls it
// on its own copy, so the queries after it bind the cleaned values. Trimming comes before the
// empty checks, so a number made of blanks is refused like a missing one. The upper case matters
// later, where the number is compared with UPPER() of other number columns.
void ArtikelEingabe::pruefen() {
  Artikelnummer = toUpper(trim(Artikelnummer));
  Name = trim(Name);
  if (Artikelnummer.empty()) throw Invalid("bitte eine Mietartikelnummer angeben");
  // Cut, not refused: two longer numbers that share their first 40 characters become the same
  // number and meet in the duplicate check of ArtikelSpeichern.
  Artikelnummer = ersteZeichen(Artikelnummer, 40);
  if (Name.empty()) throw Invalid("bitte einen Namen angeben");
  Name = ersteZeichen(Name, 200);
  if (Fuehrung.empty()) Fuehrung = "unit";
  if (Fuehrung != "unit" && Fuehrung != "quantity") throw Invalid("ungültige Führung (Exemplare oder Menge)");
  if (MengeGesamt < 0 || Kaution < 0 || Wiederbeschaffung < 0) throw Invalid("der Bestand darf nicht negativ sein");
  // With single items the stock is counted from the items themselves (see artikelErgaenzen), so a
  // quantity typed in is dropped. The check for negatives stands before this and applies to both
  // kinds.
  if (Fuehrung == "unit") MengeGesamt = 0;
  if (Steuersatz < 0 || Steuersatz > 100) throw Invalid("ungültiger Steuersatz");
  Einheit = toUpper(trim(Einheit));
  if (Einheit.empty()) Einheit = "H87";
}

namespace {

// The order is a contract with artikelZeile, which reads by position 0 to 14. A new column goes at
// the end, or the positions there have to move with it.
const char* kArtikelSpalten =
    "`id`, `betrieb_id`, `article_number`, `name`, `description`, `product_id`, `tracking`, `quantity_total`, "
    "`unit_code`, `deposit`, `replacement_value`, `tax_rate`, `revenue_account_id`, `is_active`, `notes`";

// Maps one row in the order of kArtikelSpalten. A NULL product or revenue account becomes 0, which
// means no link here. Tariffs, items and stock figures stay unfilled until artikelErgaenzen adds
// them.
Artikel artikelZeile(const db::Row& r) {
  Artikel a;
  a.ID = r.get<int64_t>(0);
  a.BetriebID = r.get<int64_t>(1);
  a.Artikelnummer = r.get<std::string>(2);
  a.Name = r.get<std::string>(3);
  a.Beschreibung = r.get<std::string>(4);
  a.ProductID = r.opt<int64_t>(5).value_or(0);
  a.Fuehrung = r.get<std::string>(6);
  a.MengeGesamt = r.get<double>(7);
  a.Einheit = r.get<std::string>(8);
  a.Kaution = r.get<double>(9);
  a.Wiederbeschaffung = r.get<double>(10);
  a.Steuersatz = r.get<double>(11);
  a.ErloeskontoID = r.opt<int64_t>(12).value_or(0);
  a.Aktiv = r.get<int64_t>(13) == 1;
  a.Notizen = r.get<std::string>(14);
  return a;
}

Tarif tarifZeile(const db::Row& r) {
  Tarif t;
  t.ID = r.get<int64_t>(0);
  t.ArtikelID = r.get<int64_t>(1);
  t.Name = r.get<std::string>(2);
  t.Einheit = r.get<std::string>(3);
  t.PreisNetto = r.get<double>(4);
  t.Mindest = r.get<int64_t>(5);
  t.Standard = r.get<int64_t>(6) == 1;
  t.Sortierung = r.get<int64_t>(7);
  return t;
}

// Maps one row in the order of kExemplarSpalten. The current occupation is not part of the row;
// artikelErgaenzen sets it from the contract lines.
Exemplar exemplarZeile(const db::Row& r) {
  Exemplar e;
  e.ID = r.get<int64_t>(0);
  e.ArtikelID = r.get<int64_t>(1);
  e.Inventarnummer = r.get<std::string>(2);
  e.Seriennummer = r.get<std::string>(3);
  e.Status = r.get<std::string>(4);
  e.AssetID = r.opt<int64_t>(5).value_or(0);
  e.Notizen = r.get<std::string>(6);
  return e;
}

// In both lists `article_id` must stay at position 1: artikelErgaenzen reads it there to find the
// owning article before the row is mapped.
const char* kTarifSpalten = "`id`, `article_id`, `name`, `period_unit`, `price_net`, `min_periods`, `is_default`, `sort_order`";
const char* kExemplarSpalten = "`id`, `article_id`, `inventory_number`, `serial_number`, `status`, `asset_id`, `notes`";


}  // namespace

// --- articles ----------------------------------------------------------------

std::vector<Artikel> Repository::ArtikelListe(int64_t betriebID, bool nurAktive, const std::string& stichtag) const {
  std::vector<Artikel> out;
  for (const auto& r : DB.query(std::string("SELECT ") + kArtikelSpalten + " FROM `rental_articles` WHERE `betrieb_id` = ?" +
                                    (nurAktive ? " AND `is_active` = 1" : "") + " ORDER BY `name`, `article_number`",
                                {betriebID}))
    out.push_back(artikelZeile(r));
  // The day decides which lines count as rented and which as reserved; an empty one means today.
  artikelErgaenzen(out, stichtag);
  return out;
}

// Loads a single article through the same completion as the list. Because the vector holds exactly
// one entry, the occupation query there is narrowed to this article.
Artikel Repository::ArtikelLaden(int64_t id) const {
  std::vector<Artikel> a{
      artikelZeile(DB.queryRow(std::string("SELECT ") + kArtikelSpalten + " FROM `rental_articles` WHERE `id` = ?", {id}))};
  artikelErgaenzen(a, "");
  return a.front();
}

// Completes the articles of one business with tariffs, items, occupations
// and stock figures: three queries for the whole list, not three per
// article.
void Repository::artikelErgaenzen(std::vector<Artikel>& liste, const std::string& stichtag) const {
  if (liste.empty()) return;
  const std::string tag = stichtag.empty() ? heute() : stichtag;
  // The map points into the vector of the caller, so the list must not grow, shrink or be sorted
  // while this method runs.
  std::map<int64_t, Artikel*> nachID;
  std::vector<int64_t> ids;
  for (auto& a : liste) {
    nachID[a.ID] = &a;
    ids.push_back(a.ID);
  }
  // Batches keep the number of placeholders per statement bounded: 1200 articles are read as 500,
  // 500 and 200. An article lies wholly inside one batch, so the ORDER BY still gives its tariffs
  // and items in the right order.
  for (size_t von = 0; von < ids.size(); von += 500) {
    std::vector<int64_t> teil(ids.begin() + von, ids.begin() + std::min(ids.size(), von + 500));
    const std::string in = db::platzhalter(teil.size());
    db::Params p(teil.begin(), teil.end());
    for (const auto& r : DB.query(std::string("SELECT ") + kTarifSpalten + " FROM `rental_tariffs` WHERE `article_id` IN (" +
                                      in + ") ORDER BY `sort_order`, `id`",
                                  p))
      nachID[r.get<int64_t>(1)]->Tarife.push_back(tarifZeile(r));
    for (const auto& r : DB.query(std::string("SELECT ") + kExemplarSpalten + " FROM `rental_items` WHERE `article_id` IN (" +
                                      in + ") ORDER BY `inventory_number`, `id`",
                                  p))
      nachID[r.get<int64_t>(1)]->Exemplare.push_back(exemplarZeile(r));
  }
  // Occupations: one query per business of the list (the pages list one).
  std::set<int64_t> betriebe;
  for (auto& a : liste) betriebe.insert(a.BetriebID);
  std::map<int64_t, std::vector<Belegung>> belegt;
  // For a single article its id narrows the query; otherwise 0 leaves that filter off. Lines of
  // articles outside the list may then be read too, but they are not looked up below.
  for (int64_t b : betriebe)
    for (auto& bl : belegungen(b, liste.size() == 1 ? liste.front().ID : 0, 0)) belegt[bl.ArtikelID].push_back(bl);

  for (auto& a : liste) {
    Bestand s;
    if (a.IstMenge()) {
      s.Gesamt = a.MengeGesamt;
    } else {
      // Retired items do not count as stock. Items in maintenance count in the total and are
      // deducted again at the end, so both figures can be shown.
      for (const auto& e : a.Exemplare) {
        if (e.Status != "retired") s.Gesamt += 1;
        if (e.Status == "maintenance") s.Wartung += 1;
      }
    }
    // Picks one occupation per item. The key is the inventory number, since an occupation carries
    // that and not the item id; it is unique within an article. The pointers refer to the vectors
    // in belegt, which are no longer changed at this point.
    std::map<std::string, const Belegung*> kandidat;
    for (const auto& bl : belegt[a.ID]) {
      // Rented means that the contract is active and the line has begun by the day in question.
      // Lines of an active contract that start later count as reserved, like those of reserved
      // contracts. The dates are compared as text, which works because year, month and day stand
      // in that order.
      if (bl.Status == "active" && bl.Seit <= tag) {
        s.Vermietet += bl.Menge;
        // Counts lines, not pieces: one overdue line over 20 pieces adds 1. Whether a line is
        // overdue was decided in belegungen against today, not against the day passed in.
        if (bl.Ueberfaellig) ++s.Ueberfaellig;
      } else {
        s.Reserviert += bl.Menge;
      }
      // A line without an item, as with articles kept by quantity, has nothing to attach to but
      // has already been counted above.
      if (bl.Inventarnummer.empty()) continue;
      auto& k = kandidat[bl.Inventarnummer];
      // An active contract beats a reserved one whatever the dates; between two of the same status
      // the earlier start wins. So an item that is out now and reserved twice for later shows the
      // active rental.
      if (!k || (bl.Status == "active" && k->Status != "active") || (bl.Status == k->Status && bl.Seit < k->Seit))
        k = &bl;
    }
    for (auto& e : a.Exemplare) {
      auto it = kandidat.find(e.Inventarnummer);
      if (it != kandidat.end() && it->second) e.Belegt = *it->second;
    }
    // Reservations are shown but not deducted, as the pieces are still in the house; Frei answers
    // the question for a period. With 5 items, 1 of them retired, 1 in maintenance and 2 rented,
    // the total is 4 and 4 - 1 - 2 leaves 1. The floor keeps the figure from going negative when
    // more is rented than in stock.
    s.Verfuegbar = std::max(0.0, s.Gesamt - s.Wartung - s.Vermietet);
    a.Stand = s;
  }
}

// Proposes the number after the highest one in use with this prefix in the business. Gaps are not
// filled: with 3 and 7 taken the proposal is 8, and without any such number it is 1.
std::string Repository::NaechsteArtikelnummer(int64_t betriebID) const {
  int64_t hoechste = 0;
  try {
    for (const auto& r : DB.query("SELECT `article_number` FROM `rental_articles` WHERE `betrieb_id` = ? AND "
                                  "`article_number` LIKE 'MIET-%'",
                                  {betriebID}))
      hoechste = std::max(hoechste, artikelnummerWert(r.get<std::string>(0)));
  } catch (const db::DBError& e) {
    // a proposal only: the save draws and checks the number again
    logWarnung("Vermietung: nächste Mietartikelnummer nicht lesbar: " + std::string(e.what()));
    // Falls back to the first number instead of building on a maximum from rows read before the
    // failure.
    hoechste = 0;
  }
  return formatNummer("MIET-", hoechste + 1);
}

namespace {

// A tariff as it is stored; throws the refusal.
Tarif tarifFertig(Tarif t) {
  // Takes the tariff by value and returns the cleaned copy, so the caller's original stays as
  // entered. Both ways of storing a tariff, with a new article and on its own, pass through here.
  t.Name = trim(t.Name);
  if (t.Name.empty()) throw Invalid("bitte einen Namen für den Tarif angeben");
  t.Name = ersteZeichen(t.Name, 100);
  if (!gueltigeEinheit(t.Einheit)) throw Invalid("ungültige Abrechnungseinheit");
  if (t.PreisNetto < 0) throw Invalid("der Preis darf nicht negativ sein");
  // A flat price has no periods to count, so its minimum is fixed at 1. A minimum of 0 or less is
  // raised to 1 and not refused.
  if (t.Mindest <= 0 || t.Einheit == "flat") t.Mindest = 1;
  t.PreisNetto = runden(t.PreisNetto);
  return t;
}

// The flags of the other tariffs are cleared in the same transaction as the
// write, so that a failing write leaves the old default in place.
int64_t tarifSchreibenTx(db::Session& tx, int64_t artikelID, int64_t id, const Tarif& t) {
  // At most one tariff of an article is the default. The clearing runs before the insert, when the
  // new row does not exist yet, so id 0 spares no row and need not spare any. Saving a tariff
  // without the flag leaves the others alone and does not choose a new default.
  if (t.Standard)
    tx.exec("UPDATE `rental_tariffs` SET `is_default` = 0 WHERE `article_id` = ? AND `id` <> ?",
            {artikelID, id > 0 ? id : 0});
  // These six values serve both statements: the insert needs the article id in front of them, the
  // update needs the two ids of its WHERE clause behind them.
  db::Params werte = {t.Name, t.Einheit, t.PreisNetto, t.Mindest, t.Standard ? 1 : 0, t.Sortierung};
  if (id <= 0) {
    werte.insert(werte.begin(), artikelID);
    return tx.exec("INSERT INTO `rental_tariffs` (`article_id`, `name`, `period_unit`, `price_net`, `min_periods`, "
                   "`is_default`, `sort_order`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   werte)
        .lastInsertId;
  }
  // First the tariff, then the article, as in the WHERE clause. The article id there keeps a
  // tariff of another article from being overwritten.
  werte.push_back(id);
  werte.push_back(artikelID);
  tx.exec("UPDATE `rental_tariffs` SET `name` = ?, `period_unit` = ?, `price_net` = ?, `min_periods` = ?, "
          "`is_default` = ?, `sort_order` = ? WHERE `id` = ? AND `article_id` = ?",
          werte);
  return id;
}

}  // namespace

// Creates an article for an id of 0 or less and changes an existing one otherwise. Input is
// checked before the transaction; rules that depend on other rows are checked inside it, next to
// the write they protect.
int64_t Repository::ArtikelSpeichern(int64_t betriebID, int64_t id, ArtikelEingabe in,
                                     const std::optional<Tarif>& ersterTarif) const {
  in.pruefen();
  // The first tariff applies only to a new article and is ignored on a change. Checking it here
  // means that a bad tariff is refused before anything has been written.
  const std::optional<Tarif> tarif = ersterTarif && id <= 0 ? std::optional<Tarif>(tarifFertig(*ersterTarif)) : std::nullopt;
  // Rounded once, so the comparison with the quantity still out uses the same figure that is
  // stored.
  const double menge = runden(in.MengeGesamt), kaution = runden(in.Kaution), wb = runden(in.Wiederbeschaffung);
  // Holds the complete transaction from begin to commit, so that it can be run again as a whole.
  // Whatever it changes outside itself must therefore bear a second run; clearing the product link
  // does.
  auto speichern = [&]() -> int64_t {
    db::Tx tx = DB.begin();
    // For a new article the id is 0, so no stored row is left out of the comparison; on a change
    // the article does not collide with itself.
    if (tx.queryOpt("SELECT 1 FROM `rental_articles` WHERE `betrieb_id` = ? AND `article_number` = ? AND `id` <> ?",
                    {betriebID, in.Artikelnummer, id}))
      throw Conflict("diese Mietartikelnummer ist bereits vergeben");
    // Adds up the hits in three tables. Products and variants are searched without regard to the
    // business, subscription products only within it. UPPER() on the column matches the number
    // that pruefen has put in upper case.
    const int64_t vergeben =
        tx.queryRow("SELECT (SELECT COUNT(*) FROM `products` WHERE UPPER(`sku`) = ?) + (SELECT COUNT(*) FROM "
                    "`product_variants` WHERE UPPER(`sku`) = ?) + (SELECT COUNT(*) FROM `subscription_products` WHERE "
                    "`betrieb_id` = ? AND UPPER(`article_number`) = ?)",
                    {in.Artikelnummer, in.Artikelnummer, betriebID, in.Artikelnummer})
            .get<int64_t>(0);
    if (vergeben > 0)
      throw Conflict(
          "diese Nummer ist bereits eine Artikelnummer im Artikelstamm oder eines Abo-Produkts – Mietartikel brauchen "
          "eine eigene Nummer (Erlöskonto und Auswertungen hängen daran)");
    // An id of 0 means that no account is set and skips the check. Otherwise the account must
    // exist, be active and be of the revenue type; one condition failing is enough for the
    // refusal.
    if (in.ErloeskontoID > 0 &&
        !tx.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ? AND `is_active` = 1 AND `account_type` = 'revenue'",
                     {in.ErloeskontoID}))
      throw Invalid("das Erlöskonto muss ein aktives Erlöskonto sein");
    // A product that no longer exists is no reason to refuse the save; the link is dropped and the
    // article is stored without it.
    if (in.ProductID > 0 && !tx.queryOpt("SELECT 1 FROM `products` WHERE `id` = ?", {in.ProductID})) in.ProductID = 0;
    const std::string nun = jetzt();
    // Fourteen values in the column order shared by INSERT and UPDATE, ending with `updated_at`.
    // Each branch appends its own: the insert `created_at` and the business, the update the id for
    // its WHERE clause.
    db::Params werte = {in.Artikelnummer, in.Name, leerNull(in.Beschreibung), nullNull(in.ProductID), in.Fuehrung,
                        menge, in.Einheit, kaution, wb, in.Steuersatz, nullNull(in.ErloeskontoID), in.Aktiv ? 1 : 0,
                        leerNull(in.Notizen), nun};
    int64_t ergebnis = id;
    if (id <= 0) {
      werte.push_back(nun);
      werte.push_back(betriebID);
      ergebnis = tx.exec("INSERT INTO `rental_articles` (`article_number`, `name`, `description`, `product_id`, "
                         "`tracking`, `quantity_total`, `unit_code`, `deposit`, `replacement_value`, `tax_rate`, "
                         "`revenue_account_id`, `is_active`, `notes`, `updated_at`, `created_at`, `betrieb_id`) VALUES "
                         "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         werte)
                     .lastInsertId;
      // In the same transaction as the article, so a failing tariff leaves no article behind
      // without its price.
      if (tarif) tarifSchreibenTx(tx, ergebnis, 0, *tarif);
    } else {
      // This lookup also ties the article to the business. The UPDATE below filters by id alone
      // and relies on it, so the lookup has to stay in front.
      auto alt = tx.queryOpt("SELECT `tracking` FROM `rental_articles` WHERE `id` = ? AND `betrieb_id` = ?", {id, betriebID});
      if (!alt) throw NotFound("Mietartikel nicht gefunden");
      // A single line is enough to fix the tracking, even one returned long ago: lines of the one
      // kind name an item, lines of the other are counted by quantity, and the stock figures read
      // them accordingly.
      if (alt->get<std::string>(0) != in.Fuehrung &&
          tx.queryOpt("SELECT 1 FROM `rental_lines` WHERE `article_id` = ? LIMIT 1", {id}))
        throw Refused("die Führung (Exemplare/Menge) lässt sich nach der ersten Vermietung nicht mehr ändern");
      // The stock may not fall below what open lines of reserved and active contracts already
      // claim. COALESCE turns the missing sum of an article without such lines into 0.
      if (in.Fuehrung == "quantity") {
        const double draussen =
            tx.queryRow("SELECT COALESCE(SUM(l.`quantity`), 0) FROM `rental_lines` l JOIN `rental_contracts` c ON "
                        "c.`id` = l.`contract_id` WHERE l.`article_id` = ? AND l.`returned_date` IS NULL AND c.`status` "
                        "IN ('reserved', 'active')",
                        {id})
                .get<double>(0);
        // The small margin absorbs rounding in the floating-point sum: three lines of 0.1 add up
        // to slightly more than 0.3 and still fit a stock of 0.3. With 10 pieces out, 10 is
        // accepted and 9 refused.
        if (draussen > menge + 0.0001)
          throw Refused("es sind " + mengeText(draussen) +
                        " Stück vermietet oder reserviert – der Bestand kann nicht kleiner sein");
      }
      werte.push_back(id);
      tx.exec("UPDATE `rental_articles` SET `article_number` = ?, `name` = ?, `description` = ?, `product_id` = ?, "
              "`tracking` = ?, `quantity_total` = ?, `unit_code` = ?, `deposit` = ?, `replacement_value` = ?, "
              "`tax_rate` = ?, `revenue_account_id` = ?, `is_active` = ?, `notes` = ?, `updated_at` = ? WHERE `id` = ?",
              werte);
    }
    tx.commit();
    return ergebnis;
  };
  try {
    return db::mitWiederholung(speichern);
  } catch (const db::DBError&) {
    // two saves at once: the unique index refused the second number
    if (DB.queryOpt("SELECT 1 FROM `rental_articles` WHERE `betrieb_id` = ? AND `article_number` = ? AND `id` <> ?",
                    {betriebID, in.Artikelnummer, id}))
      throw Conflict("diese Mietartikelnummer ist bereits vergeben");
    // A database error that has nothing to do with a taken number goes on to the caller unchanged.
    throw;
  }
}

// A line of any contract blocks the deletion, whether returned or not, because it still refers to
// the article. Check and delete share one transaction.
void Repository::ArtikelLoeschen(int64_t id) const {
  DB.transaction([&](db::Tx& tx) {
    if (tx.queryOpt("SELECT 1 FROM `rental_lines` WHERE `article_id` = ? LIMIT 1", {id}))
      throw Refused("der Mietartikel wurde bereits vermietet – statt zu löschen bitte deaktivieren");
    tx.exec("DELETE FROM `rental_articles` WHERE `id` = ?", {id});
  });
}

// --- items -------------------------------------------------------------------

std::vector<Exemplar> Repository::Exemplare(int64_t artikelID) const {
  // Lists the items by inventory number, without their occupation; that is filled in only when the
  // article is loaded.
  std::vector<Exemplar> out;
  for (const auto& r : DB.query(std::string("SELECT ") + kExemplarSpalten +
                                    " FROM `rental_items` WHERE `article_id` = ? ORDER BY `inventory_number`, `id`",
                                {artikelID}))
    out.push_back(exemplarZeile(r));
  return out;
}

// Creates or changes one item of an article. Its status says only what is true of the item itself;
// that it is rented or reserved follows from the contract lines and is not a status here.
int64_t Repository::ExemplarSpeichern(int64_t artikelID, int64_t id, const std::string& inventarnummer,
                                      const std::string& seriennummer, std::string status, int64_t assetID,
                                      const std::string& notizen) const {
  const std::string inv = trim(inventarnummer);
  if (inv.empty()) throw Invalid("bitte eine Inventarnummer angeben");
  if (status.empty()) status = "available";
  if (status != "available" && status != "maintenance" && status != "retired") throw Invalid("ungültiger Status");
  auto speichern = [&]() -> int64_t {
    db::Tx tx = DB.begin();
    // The inventory number has to be unique within its article only, so two articles may both have
    // an item 001. It is compared as typed apart from outer blanks, without the upper case used
    // for article numbers.
    if (tx.queryOpt("SELECT 1 FROM `rental_items` WHERE `article_id` = ? AND `inventory_number` = ? AND `id` <> ?",
                    {artikelID, inv, id}))
      throw Conflict("diese Inventarnummer gibt es bei diesem Artikel schon");
    // A local copy, so that a repeated run starts again from the value passed in. An asset that
    // does not exist is stored as no link.
    int64_t asset = assetID;
    if (asset > 0 && !tx.queryOpt("SELECT 1 FROM `assets` WHERE `id` = ?", {asset})) asset = 0;
    int64_t ergebnis = id;
    if (id > 0) {
      // An item on an open line of a reserved or active contract cannot go to maintenance or be
      // retired, while setting it to available is not held up. The query gets the running
      // transaction. A new item needs no such check, as no line can refer to it yet.
      if (status != "available" && exemplarDraussen(id, &tx)) throw Refused("das Exemplar ist vermietet oder reserviert");
      tx.exec("UPDATE `rental_items` SET `inventory_number` = ?, `serial_number` = ?, `notes` = ?, `status` = ?, "
              "`asset_id` = ? WHERE `id` = ? AND `article_id` = ?",
              {inv, leerNull(seriennummer), leerNull(notizen), status, nullNull(asset), id, artikelID});
    } else {
      ergebnis = tx.exec("INSERT INTO `rental_items` (`article_id`, `inventory_number`, `serial_number`, `notes`, "
                         "`status`, `asset_id`, `created_at`) VALUES (?, ?, ?, ?, ?, ?, ?)",
                         {artikelID, inv, leerNull(seriennummer), leerNull(notizen), status, nullNull(asset), jetzt()})
                     .lastInsertId;
    }
    tx.commit();
    return ergebnis;
  };
  try {
    return db::mitWiederholung(speichern);
  } catch (const db::DBError&) {
    // Another save may have taken the number between the check and the write. Asking again turns
    // that database error into the same message as above; other errors are passed on.
    if (DB.queryOpt("SELECT 1 FROM `rental_items` WHERE `article_id` = ? AND `inventory_number` = ? AND `id` <> ?",
                    {artikelID, inv, id}))
      throw Conflict("diese Inventarnummer gibt es bei diesem Artikel schon");
    throw;
  }
}

void Repository::ExemplarLoeschen(int64_t artikelID, int64_t id) const {
  DB.transaction([&](db::Tx& tx) {
    // Looks for the item on a line of any contract, past ones included, so the history keeps its
    // item. Retiring takes the item out of the stock count and keeps the row.
    if (tx.queryOpt("SELECT 1 FROM `rental_lines` WHERE `item_id` = ? LIMIT 1", {id}))
      throw Refused("das Exemplar wurde bereits vermietet – statt zu löschen bitte ausmustern");
    tx.exec("DELETE FROM `rental_items` WHERE `id` = ? AND `article_id` = ?", {id, artikelID});
  });
}

// --- tariffs -----------------------------------------------------------------

std::vector<Tarif> Repository::Tarife(int64_t artikelID) const {
  std::vector<Tarif> out;
  for (const auto& r : DB.query(std::string("SELECT ") + kTarifSpalten +
                                    " FROM `rental_tariffs` WHERE `article_id` = ? ORDER BY `sort_order`, `id`",
                                {artikelID}))
    out.push_back(tarifZeile(r));
  return out;
}

Tarif Repository::TarifLaden(int64_t id) const {
  return tarifZeile(DB.queryRow(std::string("SELECT ") + kTarifSpalten + " FROM `rental_tariffs` WHERE `id` = ?", {id}));
}


int64_t Repository::TarifSpeichern(int64_t artikelID, int64_t id, Tarif t) const {
  // Cleaned and checked before the transaction opens, so a refusal touches no row, not even the
  // default flags of the other tariffs.
  t = tarifFertig(std::move(t));
  return DB.transaction([&](db::Tx& tx) -> int64_t { return tarifSchreibenTx(tx, artikelID, id, t); });
}

void Repository::TarifLoeschen(int64_t artikelID, int64_t id) const {
  DB.transaction([&](db::Tx& tx) {
    // An unknown tariff, or one of another article, ends here without an error. The statement
    // after this filters by tariff id alone, so this check has to come first.
    if (!tx.queryOpt("SELECT 1 FROM `rental_tariffs` WHERE `id` = ? AND `article_id` = ?", {id, artikelID})) return;
    // Lines that used the tariff stay and merely lose the link. This comes before the delete, so
    // no line points to a removed row in between.
    tx.exec("UPDATE `rental_lines` SET `tariff_id` = NULL WHERE `tariff_id` = ?", {id});
    tx.exec("DELETE FROM `rental_tariffs` WHERE `id` = ? AND `article_id` = ?", {id, artikelID});
  });
}

// --- availability --------------------------------------------------------------

std::vector<Belegung> Repository::belegungen(int64_t betriebID, int64_t artikelID, int64_t kundeID) const {
  // An occupation is a line not yet returned on a reserved or active contract. The outer joins
  // keep lines without an item and contracts whose customer is missing. The end date of the line
  // goes before that of the contract, which covers lines without one of their own.
  std::string sql =
      "SELECT c.`id`, c.`rental_number`, c.`status`, c.`customer_id`, cu.`company_name`, cu.`first_name`, "
      "cu.`last_name`, l.`id`, a.`id`, a.`name`, a.`article_number`, i.`inventory_number`, l.`quantity`, "
      "l.`start_date`, COALESCE(l.`planned_end_date`, c.`planned_end_date`) FROM `rental_lines` l JOIN "
      "`rental_contracts` c ON c.`id` = l.`contract_id` JOIN `rental_articles` a ON a.`id` = l.`article_id` LEFT JOIN "
      "`rental_items` i ON i.`id` = l.`item_id` LEFT JOIN `customers` cu ON cu.`id` = c.`customer_id` WHERE "
      "c.`betrieb_id` = ? AND l.`returned_date` IS NULL AND c.`status` IN ('reserved', 'active')";
  db::Params p = {betriebID};
  // 0 means no filter, for the article as for the customer. Condition and parameter are added
  // together, so the placeholders stay in step with the values.
  if (artikelID > 0) {
    sql += " AND l.`article_id` = ?";
    p.push_back(artikelID);
  }
  if (kundeID > 0) {
    sql += " AND c.`customer_id` = ?";
    p.push_back(kundeID);
  }
  sql += " ORDER BY l.`start_date`, c.`rental_number`, l.`sort_order`, l.`id`";
  const std::string t = heute();
  std::vector<Belegung> out;
  for (const auto& r : DB.query(sql, p)) {
    Belegung b;
    b.VertragID = r.get<int64_t>(0);
    b.VertragNummer = r.get<std::string>(1);
    b.Status = r.get<std::string>(2);
    b.KundeID = r.get<int64_t>(3);
    b.Kunde = kundeName(r.get<std::string>(4), r.get<std::string>(5), r.get<std::string>(6));
    b.PositionID = r.get<int64_t>(7);
    b.ArtikelID = r.get<int64_t>(8);
    b.ArtikelName = r.get<std::string>(9);
    b.Artikelnummer = r.get<std::string>(10);
    b.Inventarnummer = r.get<std::string>(11);
    b.Menge = r.get<double>(12);
    // Keeps the ten characters of the date and drops a time behind it; otherwise a start later on
    // the same day would compare as greater than the day itself.
    b.Seit = ersteZeichen(trim(r.get<std::string>(13)), 10);
    b.Bis = ersteZeichen(trim(r.get<std::string>(14)), 10);
    // Only active contracts can be overdue. A line due back today is not overdue yet, one due
    // yesterday is, and one without a planned end stays out.
    b.Ueberfaellig = b.Status == "active" && !b.Bis.empty() && b.Bis < t;
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<Belegung> Repository::Unterwegs(int64_t betriebID, int64_t kundeID, bool alle) const {
  // Starts from reserved and active contracts together; without the flag only what is really out
  // with the customer remains.
  auto l = belegungen(betriebID, 0, kundeID);
  if (!alle) std::erase_if(l, [](const Belegung& b) { return b.Status != "active"; });
  return l;
}

// Tells what is free from the first to the last day, both included. The contract given is left
// out, so that one being edited does not block itself. An empty end asks for an open-ended period.
Repository::FreiErgebnis Repository::Frei(const Artikel& a, const std::string& von, const std::string& bis,
                                          int64_t ohneVertrag, db::Session* tx) const {
  const std::string t = bis.empty() ? "9999-12-31" : bis;
  // A line overlaps if it starts by the last day wanted and ends on or after the first. Its end is
  // the return date if there is one, the planned end for a reservation, and open for an active
  // contract, because a plan does not bring the piece back. A piece returned on the 15th is still
  // taken on the 15th and free from the 16th.
  const db::Rows rows = abfrage(
      DB, tx,
      "SELECT l.`quantity`, l.`item_id` FROM `rental_lines` l JOIN `rental_contracts` c ON c.`id` = l.`contract_id` "
      "WHERE l.`article_id` = ? AND c.`status` IN ('reserved', 'active', 'returned', 'closed') AND c.`id` <> ? AND "
      "l.`start_date` <= ? AND (CASE WHEN l.`returned_date` IS NOT NULL THEN l.`returned_date` WHEN c.`status` = "
      "'reserved' THEN COALESCE(l.`planned_end_date`, c.`planned_end_date`, '9999-12-31') ELSE '9999-12-31' END) >= ?",
      {a.ID, ohneVertrag, t, von});
  double summe = 0;
  std::set<int64_t> belegt;
  for (const auto& r : rows) {
    summe += r.get<double>(0);
    if (auto i = r.opt<int64_t>(1)) belegt.insert(*i);
  }
  FreiErgebnis f;
  if (a.IstMenge()) {
    // Lines that touch the period count with their full quantity: 4 and 3 out of a stock of 10
    // leave 3.
    f.Menge = std::max(0.0, a.MengeGesamt - summe);
    return f;
  }
  // Relies on the items already loaded into the article; without them nothing is free. An item in
  // maintenance today is not offered, even for a later period.
  for (const auto& e : a.Exemplare)
    if (e.Status == "available" && !belegt.count(e.ID)) f.Exemplare.push_back(e);
  f.Menge = double(f.Exemplare.size());
  return f;
}

// Reservations count as well as running rentals. COUNT(*) gives one row even when nothing matches,
// so front() has a row to read.
bool Repository::exemplarDraussen(int64_t exemplarID, db::Session* tx) const {
  return abfrage(DB, tx,
                 "SELECT COUNT(*) FROM `rental_lines` l JOIN `rental_contracts` c ON c.`id` = l.`contract_id` WHERE "
                 "l.`item_id` = ? AND l.`returned_date` IS NULL AND c.`status` IN ('reserved', 'active')",
                 {exemplarID})
             .front()
             .get<int64_t>(0) > 0;
}

}  // namespace kh::miete
