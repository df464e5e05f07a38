// Subscriptions from shop orders: a line of a subscription article becomes
// one billed period per ordered unit of the customer's running subscription
// of that product, created when there is none, all on the import's
// transaction.
#include <algorithm>
#include <cmath>
#include <exception>

#include "betriebe/stamm/abo_perioden.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "subscriptions/subscriptions.h"

namespace kh::subscriptions {

namespace {

// Q is the plain database for FindeAboProdukt and the import's transaction for
// ImportShopAboPosition, so the import's lookup runs on its own connection. Each distinct
// candidate costs one query and the first hit ends the search.
template <class Q>
std::optional<AboProduktTreffer> produktSuchen(Q& q, int64_t betriebID, const std::vector<std::string>& kandidaten) {
  std::vector<std::string> versucht;
  for (const auto& k : kandidaten) {
    const std::string n = normalisiereArtikelnummer(k);
    // A blank candidate would otherwise match a product whose article number is blank. Duplicates
    // are dropped after normalising: " ABO-0001 " and "abo-0001" lead to one query.
    if (n.empty() || std::find(versucht.begin(), versucht.end(), n) != versucht.end()) continue;
    versucht.push_back(n);
    try {
      if (auto r = q.queryOpt("SELECT `id`, `article_number` FROM `subscription_products` WHERE `betrieb_id` = ? "
                              "AND `is_active` = 1 AND LOWER(TRIM(`article_number`)) = ? ORDER BY `id` LIMIT 1",
                              {betriebID, n}))
        return AboProduktTreffer{r->template get<int64_t>(0), r->template get<std::string>(1)};
    } catch (const std::exception& e) {
      // Passed on with its own type, because ImportShopAboPosition tests db::isTransient again to
      // tell a retry from a failed line.
      if (db::isTransient(e)) throw;
      throw Error("Abo-Produkt konnte nicht ermittelt werden: " + std::string(e.what()), std::current_exception());
    }
  }
  return std::nullopt;
}

// A database failure of a step wrapped with the step's words; a transient
// one goes on as it is, so that the order is repeated.
[[noreturn]] void schrittFehler(const std::string& text) {
  // Rethrows the exception being handled, so this function may be called only from inside a catch
  // block; elsewhere the bare throw ends the process. Something not derived from std::exception
  // leaves here unwrapped.
  try {
    throw;
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  rethrowWrapped(text);
}

// SQLite has no FOR UPDATE clause. The text must stay the last part of the SELECT it is appended
// to.
std::string sperre(const db::Session& tx) { return tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""; }

}  // namespace

// The counterpart of LOWER(TRIM(...)) in produktSuchen's SQL; a change to one side has to be made
// on the other, or equal numbers stop matching.
std::string normalisiereArtikelnummer(const std::string& s) { return toLower(trim(s)); }

std::optional<AboProduktTreffer> FindeAboProdukt(const db::DB& db, int64_t betriebID,
                                                 const std::vector<std::string>& kandidaten) {
  return produktSuchen(db, betriebID, kandidaten);
}

// The set holds normalised numbers, so a caller has to pass its own number through
// normalisiereArtikelnummer before looking it up.
std::set<std::string> AboArtikelnummern(const db::DB& db, int64_t betriebID) {
  std::set<std::string> out;
  try {
    for (const auto& r : db.query("SELECT `article_number` FROM `subscription_products` WHERE `betrieb_id` = ? AND "
                                  "`is_active` = 1",
                                  {betriebID}))
      out.insert(normalisiereArtikelnummer(r.get<std::string>(0)));
  } catch (const std::exception& e) {
    throw Error("Abo-Produkt konnte nicht ermittelt werden: " + std::string(e.what()), std::current_exception());
  }
  return out;
}

// Called once per unit and reads the state afresh each time: the first unit may create the
// subscription, and the next one then finds it and gets the following period. It only chooses the
// period and prepares the subscription; the caller bills it.
ShopAboZeitraum shopAboZeitraum(db::Tx& tx, int64_t productID, const std::string& artikelNr,
                                const std::string& referenz, const ShopAboPosition& pos) {
  // Two orders of one customer must not both find no subscription and both
  // create one: the business's row serialises them (MariaDB; on SQLite the
  // transaction holds the writer).
  betriebSperren(tx, pos.BetriebID);
  std::optional<db::Row> r;
  try {
    // A paused subscription is selected too, so that billing refuses the unit instead of a second
    // subscription being created beside it. With several running ones, the latest end date wins,
    // then the highest id.
    r = tx.queryOpt("SELECT s.`id`, s.`start_date`, s.`end_date`, s.`term_end`, COALESCE(s.`billing_period`, ''), "
                    "COALESCE(p.`billing_period`, ''), COALESCE(p.`duration_months`, 0) FROM `subscriptions` s "
                    "LEFT JOIN `subscription_products` p ON p.`id` = s.`product_id` WHERE s.`betrieb_id` = ? AND "
                    "s.`customer_id` = ? AND s.`product_id` = ? AND s.`status` IN ('offen', 'aktiv', 'pausiert') "
                    "ORDER BY s.`end_date` DESC, s.`id` DESC LIMIT 1" + sperre(tx),
                    {pos.BetriebID, pos.CustomerID, productID});
  } catch (...) {
    schrittFehler("laufendes Abo konnte nicht ermittelt werden");
  }
  ShopAboZeitraum out;
  if (r) {
    out.SubscriptionID = r->get<int64_t>(0);
    const std::string start = normalizeDate(r->at(1)), ende = normalizeDate(r->at(2));
    std::string termEnd = normalizeDate(r->at(3));
    // A zero date means no term end. Left as text it would sort before every real date, and the
    // update below would give the subscription a term end.
    if (termEnd == "0000-00-00") termEnd.clear();
    std::string eigen = r->at(4).asString();
    if (eigen == "half_year") eigen = "halfyear";
    const std::string key = betriebe::PeriodKeyFor(eigen, r->at(5).asString(), r->get<int64_t>(6));
    int64_t abgerechnet = 0;
    try {
      abgerechnet = tx.queryRow("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `subscription_id` = ?",
                                {out.SubscriptionID})
                        .get<int64_t>(0);
    } catch (...) {
      schrittFehler("abgerechnete Zeiträume des Abos konnten nicht gezählt werden");
    }
    const Period erster = betriebe::InitialPeriod(start, key);
    // The first period is still owed only when nothing was billed and the end date is missing or
    // is that period's own end. With any other end date the unit continues after that date, even
    // if no billing row exists.
    if (abgerechnet == 0 && !erster.Start.empty() && (ende.empty() || ende == erster.End)) {
      out.Zeitraum = erster;
    } else {
      // A monthly subscription ending 2026-04-09 gets 2026-04-10 to 2026-05-09.
      auto [von, bis] = betriebe::RenewalPeriodAb(ende, key, start);
      out.Zeitraum = {von, bis};
    }
    if (out.Zeitraum.Start.empty() || out.Zeitraum.End.empty())
      throw Error("Folgezeitraum des Abos konnte nicht bestimmt werden");
    // Year-month-day strings compare in calendar order. A term end is only moved forward, for
    // example from 2026-04-09 to 2026-05-09, and an open one stays open.
    if (!termEnd.empty() && out.Zeitraum.End > termEnd) {
      try {
        tx.exec("UPDATE `subscriptions` SET `term_end` = ? WHERE `id` = ?", {out.Zeitraum.End, out.SubscriptionID});
      } catch (...) {
        schrittFehler("Laufzeitende des Abos konnte nicht verschoben werden");
      }
    }
    return out;
  }

  std::optional<db::Row> p;
  try {
    p = tx.queryOpt("SELECT COALESCE(`billing_period`, ''), COALESCE(`duration_months`, 0), `price_net`, "
                    "COALESCE(`start_date_rule`, ''), COALESCE(`start_day`, 0) FROM `subscription_products` WHERE "
                    "`id` = ?",
                    {productID});
    // Thrown inside the try so that a missing product gets the same wording as a failed read.
    if (!p) throw db::NoRows();
  } catch (...) {
    schrittFehler("Abo-Produkt konnte nicht geladen werden");
  }
  const std::string key = betriebe::PeriodKeyFor("", p->at(0).asString(), p->get<int64_t>(1));
  const std::string start = betriebe::StartDateFor(p->at(3).asString(), int(p->get<int64_t>(4)), pos.OrderDate);
  // A date such as 2026-13-01 leaves the period empty and is refused here, before a number is
  // drawn or a row inserted.
  const Period erster = betriebe::istDatum(start) ? betriebe::InitialPeriod(start, key) : Period{};
  if (erster.Start.empty() || erster.End.empty()) throw Invalid("ungültiges Bestelldatum \"" + pos.OrderDate + "\"");
  db::Value preis;
  // A shop price within half a cent of the product's stays NULL, meaning no own price: 11.90 gross
  // at 19 % gives 10.00, equal to a product price of 10. A price of 12.50 would be stored.
  if (pos.UnitPriceNet && std::fabs(*pos.UnitPriceNet - p->get<double>(2)) >= 0.005)
    preis = money::RoundN(*pos.UnitPriceNet, 4);
  std::string nummer;
  try {
    // Relies on the business's row lock taken at the top, without which two orders could draw the
    // same number. The year is today's, not the order's.
    nummer = nextSubscriptionNumberTx(tx, pos.BetriebID, std::stoi(uhr::heuteISO().substr(0, 4)));
  } catch (...) {
    schrittFehler("Abo-Nummer konnte nicht ermittelt werden");
  }
  try {
    out.SubscriptionID =
        tx.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
                "`order_date`, `start_date`, `end_date`, `price_net`, `auto_renew`, `payment_method`, "
                "`activation_trigger`, `status`, `notes`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 'payment', 'offen', ?)",
                {pos.BetriebID, nummer, pos.CustomerID, productID, pos.OrderDate, start, erster.End, preis,
                 trim(pos.PaymentMethod).empty() ? std::string("bank_transfer") : trim(pos.PaymentMethod),
                 "Automatisch angelegt aus " + referenz + " (Abo-Produkt-Nr. " + artikelNr + ")."})
            .lastInsertId;
  } catch (...) {
    schrittFehler("Abo konnte nicht angelegt werden");
  }
  if (out.SubscriptionID <= 0) throw Error("Abo-ID konnte nicht ermittelt werden");
  historieSchreiben(tx, out.SubscriptionID, "angelegt",
                    "Automatisch angelegt aus " + referenz + ", Abo-Produkt-Nr. " + artikelNr + ".", 0, pos.UserID);
  out.Neu = true;
  out.Zeitraum = erster;
  return out;
}

// Uebernommen false with an empty `fehler` means the line is no subscription matter; with a text
// it means that the takeover failed. Transient failures leave through every catch block as
// exceptions.
ShopAboErgebnis ImportShopAboPosition(db::Tx& tx, const DocumentCreator& dc, const MandateResolver& mr,
                                      const ShopAboPosition& pos, std::string& fehler) {
  fehler.clear();
  ShopAboErgebnis e;
  e.DocumentID = pos.DocumentID;
  if (pos.CustomerID <= 0) return e;
  std::optional<AboProduktTreffer> t;
  try {
    t = produktSuchen(tx, pos.BetriebID, pos.SKUs);
  } catch (const std::exception& ex) {
    if (db::isTransient(ex)) throw;
    e.RestMenge = pos.Quantity;
    fehler = ex.what();
    return e;
  }
  if (!t) return e;

  ShopAboPosition p = pos;
  // A net price from the shop takes precedence. Otherwise the product's tax rate converts the
  // gross one: 11.90 / 1.19 = 10.0000.
  if (!p.UnitPriceNet && p.UnitPriceGross) {
    try {
      const auto r = tx.queryOpt("SELECT `tax_rate` FROM `subscription_products` WHERE `id` = ?", {t->ID});
      if (r && !r->at(0).isNull())
        p.UnitPriceNet = money::RoundN(*p.UnitPriceGross / (1 + r->get<double>(0) / 100), 4);
    } catch (const std::exception& ex) {
      // Without a rate the billing prices the period by its own rules.
      if (db::isTransient(ex)) throw;
      log::line(log::kWarnung, "Shop-Abo: Steuersatz des Abo-Produkts " + t->ArticleNumber + " nicht lesbar: " +
                                   ex.what());
    }
  }
  // 2.5 becomes 3 periods, 2.4 becomes 2, and 0 or -3 still becomes 1.
  const int64_t perioden = std::clamp<int64_t>(std::llround(pos.Quantity), 1, 20);
  const std::string nr = trim(pos.OrderNumber);
  const std::string referenz = nr.empty() ? std::string("Shop-Bestellung") : "Shop-Bestellung " + nr;

  for (int64_t i = 0; i < perioden; ++i) {
    // Each unit stands on its own: a unit that fails takes back what it
    // wrote (a subscription created for it too), the ones before it stay.
    tx.exec("SAVEPOINT `shop_abo`");
    try {
      const ShopAboZeitraum z = shopAboZeitraum(tx, t->ID, t->ArticleNumber, referenz, p);
      std::optional<BillResult> b;
      try {
        b = billPeriodTx(tx, dc, mr, z.SubscriptionID, z.Zeitraum.Start, z.Zeitraum.End, pos.UserID, e.DocumentID,
                         p.UnitPriceNet);
        // Already billed is no error for billPeriodTx, but here it must be one: the exception
        // makes the rollback below also undo a term end that shopAboZeitraum has just moved.
        if (!b)
          throw Refused("der Zeitraum " + formatDateDE(z.Zeitraum.Start) + " – " + formatDateDE(z.Zeitraum.End) +
                        " ist bereits abgerechnet");
      } catch (const std::exception& ex) {
        if (db::isTransient(ex)) throw;
        // Only billing failures get the article number in front; errors from shopAboZeitraum keep
        // their own text.
        rethrowWrapped("Abo-Artikel " + t->ArticleNumber);
      }
      e.DocumentID = b->DocumentID;
      const std::string nummer =
          tx.queryRow("SELECT `subscription_number` FROM `subscriptions` WHERE `id` = ?", {z.SubscriptionID})
              .at(0)
              .asString();
      // A new subscription already has its "angelegt" entry from shopAboZeitraum, so only an
      // extension writes history here.
      if (z.Neu) {
        e.NeueAbos.push_back(nummer);
      } else {
        e.VerlaengerteAbos.push_back(nummer);
        historieSchreiben(tx, z.SubscriptionID, "verlaengert",
                          "Verlängerung durch " + referenz + ", Zeitraum " + z.Zeitraum.Start + " – " +
                              z.Zeitraum.End + ".",
                          e.DocumentID, pos.UserID);
      }
      tx.exec("RELEASE SAVEPOINT `shop_abo`");
    } catch (const std::exception& ex) {
      // Must come before the savepoint commands: after a deadlock MariaDB has rolled back the
      // whole transaction, and the savepoint no longer exists.
      if (db::isTransient(ex)) throw;
      tx.exec("ROLLBACK TO SAVEPOINT `shop_abo`");
      // Rolling back to a savepoint leaves it in place, so it is released as well.
      tx.exec("RELEASE SAVEPOINT `shop_abo`");
      fehler = ex.what();
      e.Uebernommen = i > 0;
      // i counts the units completed before the failure. If the second of two fails, i is 1: the
      // line counts as taken over and one unit is left. The rest is in rounded units.
      e.RestMenge = double(perioden - i);
      return e;
    }
  }
  e.Uebernommen = true;
  e.RestMenge = 0;
  return e;
}

}  // namespace kh::subscriptions
