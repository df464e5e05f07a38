#include "shop/ausgang.h"

#include <algorithm>
#include <map>
#include <optional>

#include "betriebe/belege/belege.h"
#include "betriebe/lager/lager.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/paypal/paypal.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "subscriptions/subscriptions.h"

namespace kh::shop {
namespace {

bool enthaeltEins(const std::string& text, std::initializer_list<const char*> woerter) {
  for (const char* w : woerter)
    if (text.find(w) != std::string::npos) return true;
  return false;
}

std::string info(const Order& o, const char* key) {
  auto it = o.PaymentInfo.find(key);
  return it == o.PaymentInfo.end() ? std::string() : trim(it->second);
}

struct Geldkonto {
  int64_t buchungskonto = 0, bankkonto = 0;
};

// The business's PayPal money account; nullopt without an active PayPal
// account. Throws kh::Error when the account has no booking account.
std::optional<Geldkonto> paypalGeldkonto(const db::DB& db, int64_t betriebID) {
  auto r = db.queryOpt("SELECT `id` FROM `paypal_accounts` WHERE `betrieb_id` = ? AND `is_active` = 1 ORDER BY `id` "
                       "LIMIT 1",
                       {betriebID});
  if (!r) return std::nullopt;
  finance::PaypalAccount a = finance::PaypalAccountRepository(db, "").Get(r->get<int64_t>(0));
  Geldkonto g;
  g.bankkonto = finance::EnsurePaypalBankkonto(db, a);
  g.buchungskonto = a.ChartAccountID.value_or(0);
  return g;
}

}  // namespace

bool shopFuehrtBestand(const db::DB& db, int64_t connectionID) {
  if (connectionID <= 0) return false;
  try {
    auto r = db.queryOpt("SELECT `stock_owner` FROM `shop_connections` WHERE `id` = ?", {connectionID});
    return r && normalizeStockOwner(r->get<std::string>(0)) == "shop";
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Lagerführung der Shop-Verbindung " + std::to_string(connectionID) +
                                 " nicht lesbar: " + e.what());
    return false;
  }
}

AusgangErgebnis BookOutgoingStock(const betriebe::StockRepository* stock, int64_t warehouseID, int64_t documentID,
                                  const std::string& orderNumber, const std::vector<OrderItem>& items,
                                  const ImportKontext& k) {
  AusgangErgebnis r;
  if (!stock || warehouseID <= 0 || documentID <= 0) return r;
  if (shopFuehrtBestand(k.DB, k.ConnectionID)) return r;
  // What is out for the document already (a paid PayPal order's invoice,
  // finalised in the order's transaction, took its goods out then) is not
  // taken out a second time.
  std::map<int64_t, double> schonDraussen;
  try {
    for (const auto& m : k.DB.query("SELECT `variant_id`, SUM(`quantity`) FROM `stock_movements` WHERE `reference_id` = "
                                    "? AND `reference_type` IN ('document', 'invoice') AND `movement_type` IN ('sale', "
                                    "'return') GROUP BY `variant_id`",
                                    {documentID}))
      if (const double menge = -m.get<double>(1); menge > 0.00005) schonDraussen[m.get<int64_t>(0)] = menge;
  } catch (const std::exception& e) {
    // Nothing booked: the caller reports the goods as still on the books.
    r.Fehler = e.what();
    return r;
  }
  for (const auto& z : items) {
    int64_t variante = 0;
    try {
      std::vector<std::string> nummern;
      bool verfolgt = false;
      {
        // One read session for the line's lookups, given back before the
        // next statement on the handle.
        auto s = k.DB.beginRead();
        nummern = aboArtikelnummern(s, k.ConnectionID, z);
        variante = resolveVariantIDForItem(s, k.ConnectionID, z);
        if (variante > 0)
          if (auto t = s.queryOpt("SELECT COALESCE(p.`track_stock`, 0) FROM `product_variants` v JOIN `products` p ON "
                                  "p.`id` = v.`product_id` WHERE v.`id` = ?",
                                  {variante}))
            verfolgt = t->get<int64_t>(0) != 0;
      }
      if (k.Betrieb.ID > 0 && subscriptions::FindeAboProdukt(k.DB, k.Betrieb.ID, nummern)) continue;
      if (variante <= 0 || z.Qty <= 0 || !verfolgt) continue;
    } catch (const std::exception& e) {
      r.Fehler = e.what();
      continue;
    }
    double menge = z.Qty;
    if (auto it = schonDraussen.find(variante); it != schonDraussen.end()) {
      const double gedeckt = std::min(menge, it->second);
      it->second -= gedeckt;
      menge = money::RoundN(menge - gedeckt, 4);
      if (menge < 0.00005) continue;
    }
    try {
      stock->Move(variante, warehouseID, "sale", -menge, "document", documentID, "Shop-Bestellung " + orderNumber,
                  k.UserID);
      ++r.Gebucht;
    } catch (const std::exception& e) {
      r.Fehler = e.what();
    }
  }
  return r;
}

std::pair<bool, std::string> paypalBezahlt(const Order& o) {
  const std::string waehrung = toUpper(trim(o.Currency));
  if (!waehrung.empty() && waehrung != "EUR") return {false, "Währung " + waehrung};
  const std::string status = toLower(trim(o.Status));
  if (!status.empty() &&
      enthaeltEins(status, {"pending", "on-hold", "on_hold", "failed", "cancel", "storn", "refund", "erstatt", "warte",
                            "awaiting", "unpaid", "nicht bezahlt", "payment_review"}))
    return {false, "Bestellstatus „" + o.Status + "“"};
  // The payment's state: as the shop reports it, else the state of the
  // order's payment transaction (Shopware: "paid", "open", "authorized" …).
  auto roh = [&](const char* key) {
    auto it = o.PaymentInfo.find(key);
    return it == o.PaymentInfo.end() ? std::string() : it->second;
  };
  std::string gemeldet = roh("payment_status");
  if (trim(gemeldet).empty()) gemeldet = roh("transaction_state");
  const std::string zahlung = toLower(trim(gemeldet));
  if (!zahlung.empty()) {
    // A part payment ("paid_partially") is no payment of the total that
    // the booking would record.
    if (!enthaeltEins(zahlung, {"paid", "completed", "captured", "bezahlt", "settled", "success"}) ||
        enthaeltEins(zahlung, {"unpaid", "not", "partial", "teilweise"}))
      return {false, "Zahlungsstatus „" + gemeldet + "“"};
    return {true, ""};
  }
  for (const char* key : {"payment_reference", "transaction_id", "txn_id", "paypal_transaction_id"})
    if (!info(o, key).empty()) return {true, ""};
  return {false, "keine PayPal-Transaktion gemeldet"};
}

PaypalVorlauf paypalVorbereiten(const ImportKontext& k, const Order& o) {
  PaypalVorlauf v;
  if (!k.PaypalAutopay || !k.Invoices || paypalHinweis(o).empty()) return v;
  auto [bezahlt, grund] = paypalBezahlt(o);
  if (!bezahlt) {
    v.Hinweis = "PayPal-Zahlung nicht automatisch verbucht (" + grund +
                ") – die Rechnung bleibt als Entwurf; bitte nach dem Zahlungseingang finalisieren bzw. über den "
                "PayPal-Abgleich zuordnen.";
    return v;
  }
  v.Buchen = true;
  // The money account is looked up first: without one the invoice is
  // finalised but not marked paid, so that the receivable stays visible.
  if (k.MoneyAccountID > 0) {
    v.Buchungskonto = k.MoneyAccountID;
    return v;
  }
  try {
    if (auto g = paypalGeldkonto(k.DB, k.Betrieb.ID)) {
      v.Buchungskonto = g->buchungskonto;
      v.Bankkonto = g->bankkonto;
      if (g->buchungskonto <= 0) v.KontoFehler = "das PayPal-Konto hat kein Buchungskonto";
    } else {
      v.KontoFehler = "für den Betrieb ist kein aktives PayPal-Konto eingerichtet";
    }
  } catch (const std::exception& e) {
    // The database's failure ends the order's import (tried again by the
    // next pull); a refusal of the account is the order's note.
    if (errorIs<db::DBError>(std::current_exception())) throw;
    v.KontoFehler = e.what();
  }
  return v;
}

namespace {

// A step of the booking under a savepoint of the order's transaction: a
// refusal takes back only the step and becomes the note; a failure of the
// database ends the whole order, nothing of it committed.
template <class F>
std::optional<std::string> schritt(db::Tx& tx, const char* name, F&& f) {
  tx.exec(std::string("SAVEPOINT `") + name + "`");
  try {
    f();
  } catch (const std::exception& e) {
    if (errorIs<db::DBError>(std::current_exception())) throw;
    tx.exec(std::string("ROLLBACK TO SAVEPOINT `") + name + "`");
    tx.exec(std::string("RELEASE SAVEPOINT `") + name + "`");
    return std::string(e.what());
  }
  tx.exec(std::string("RELEASE SAVEPOINT `") + name + "`");
  return std::nullopt;
}

}  // namespace

std::string paypalImEntwurfVerbuchen(db::Tx& tx, int64_t documentID, const ImportKontext& k, const Order& o,
                                     const PaypalVorlauf& v, PaypalFolgen& folgen) {
  if (!v.Buchen) return v.Hinweis;
  if (documentID <= 0) return {};
  const betriebe::DocumentRepository repo = k.Invoices->mitTx(tx);
  // A payment above the invoice is booked only when someone confirms it,
  // as a payment by hand: here nobody is asked, so nothing is booked and
  // the draft waits.
  if (o.TotalGross > 0) {
    betriebe::Document entwurf;
    if (auto f = schritt(tx, "shop_paypal_lesen", [&] { entwurf = repo.Get(documentID); }))
      return "Zahlung nicht gebucht: der Rechnungsentwurf ist nicht lesbar (" + *f + ").";
    const double zahlbar = betriebe::OhneBestaetigungZahlbar(entwurf);
    if (o.TotalGross > zahlbar + 0.005)
      return "PayPal-Zahlung " + fmtde::Money(o.TotalGross) + " übersteigt den Rechnungsbetrag " +
             fmtde::Money(zahlbar) + " um " + fmtde::Money(money::RoundN(o.TotalGross - zahlbar, 2)) +
             " – nicht automatisch verbucht; die Rechnung bleibt als Entwurf, bitte prüfen und die Zahlung über den "
             "PayPal-Abgleich zuordnen.";
  }
  if (auto f = schritt(tx, "shop_paypal_final", [&] { repo.Finalize(documentID, k.UserID); }))
    return "Rechnung konnte nicht finalisiert werden: " + *f;
  folgen.Finalisiert = true;
  if (!v.KontoFehler.empty())
    return "Zahlung nicht gebucht: " + v.KontoFehler +
           " – bitte die Zahlung über den PayPal-Abgleich oder von Hand zuordnen.";
  if (o.TotalGross <= 0) return "Zahlung nicht gebucht: Die Bestellung nennt keinen Betrag.";
  std::string datum = trim(o.OrderDate);
  if (datum.empty()) datum = uhr::heuteISO();
  datum = datum.substr(0, 10);
  betriebe::PaymentMeta m;
  m.Method = "paypal";
  m.Reference = info(o, "payment_reference");
  if (m.Reference.empty()) m.Reference = trim(o.ExternalNumber);
  m.Notes = "Automatisch verbucht: PayPal-Zahlung aus Shop-Bestellung " + trim(o.ExternalNumber);
  m.BookingBestEffort = true;
  m.BankAccountID = v.Bankkonto;
  if (auto f = schritt(tx, "shop_paypal_zahlung",
                       [&] { repo.RecordPayment(documentID, datum, o.TotalGross, v.Buchungskonto, k.UserID, m); }))
    return "Zahlung konnte nicht gebucht werden: " + *f;
  folgen.Bezahlt = true;
  return {};
}

void paypalFolgenMelden(const ImportKontext& k, int64_t documentID, const PaypalFolgen& f) {
  if (!k.Invoices) return;
  if (f.Finalisiert) k.Invoices->meldeBelegEreignis(documentID, "finalisiert");
  if (f.Bezahlt) k.Invoices->meldeBelegEreignis(documentID, "zahlung");
}

std::string paypalSofortVerbuchen(int64_t documentID, const ImportKontext& k, const Order& o) {
  if (documentID <= 0) return {};
  const PaypalVorlauf v = paypalVorbereiten(k, o);
  if (!v.Buchen) return v.Hinweis;
  std::string hinweis;
  PaypalFolgen folgen;
  db::mitWiederholung([&] {
    folgen = {};
    db::Tx tx = k.DB.begin();
    hinweis = paypalImEntwurfVerbuchen(tx, documentID, k, o, v, folgen);
    tx.commit();
  });
  paypalFolgenMelden(k, documentID, folgen);
  return hinweis;
}

}  // namespace kh::shop
