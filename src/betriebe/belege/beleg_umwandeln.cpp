// Offers accepted and turned into invoices, and documents copied into new
// draft invoices. Each conversion, with the mark on its source and the
// totals of the new draft, is one transaction: an offer converts once.
#include <algorithm>
#include <ctime>
#include <map>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

std::string umwJetzt(const char* fmt) { return uhr::zeitText(uhr::jetzt(), fmt); }

db::Value umwIDOderNull(int64_t id) {
  if (id <= 0) return db::Null{};
  return id;
}

// The lines of the source copied unchanged in price and discount.
void positionenKopieren(db::Tx& tx, int64_t von, int64_t nach, bool alsQuelle) {
  tx.exec("INSERT INTO `document_items` (`document_id`, `position`, `item_type`, `variant_id`, `sku`, `name`, "
          "`short_description`, `description`, `quantity`, `unit_code`, `unit_price_net`, `unit_price_gross`, "
          "`discount_pct`, `discount_amount`, `tax_rate`, `tax_category`, `line_net`, `line_tax`, `line_gross`, "
          "`gaeb_item_id`, `gaeb_oz`, `source_document_id`) SELECT ?, `position`, COALESCE(`item_type`, 'normal'), "
          "`variant_id`, `sku`, `name`, `short_description`, `description`, `quantity`, `unit_code`, "
          "`unit_price_net`, `unit_price_gross`, `discount_pct`, `discount_amount`, `tax_rate`, `tax_category`, "
          "`line_net`, `line_tax`, `line_gross`, `gaeb_item_id`, `gaeb_oz`, ? FROM `document_items` WHERE "
          "`document_id` = ? ORDER BY `position`, `id`",
          {nach, alsQuelle ? db::Value(von) : db::Value(db::Null{}), von});
  artikelnummernBereinigenTx(tx, nach);
}

const char* kKopfSpalten =
    "`betrieb_id`, COALESCE(`customer_id`, 0), `billing_address_id`, `shipping_address_id`, `shipping_snapshot`, "
    "COALESCE(`currency`, 'EUR'), COALESCE(`tax_mode`, 'net'), COALESCE(`tax_scheme`, 'standard'), "
    "`notes_customer`, COALESCE(`notes_customer_enabled`, 1), `additional_text`, COALESCE(`additional_text_enabled`, "
    "0), `reference`, `payment_method`, `notes_internal`, `document_number`, `document_type`, `status`, "
    "COALESCE(`is_locked`, 0), `gaeb_lv_id`, `service_date_from`, `service_date_to`, `global_discount_type`, "
    "COALESCE(`global_discount_value`, 0), COALESCE(`skonto_pct`, 0), COALESCE(`skonto_days`, 0), `payment_terms`, "
    "`project_id`, `order_number`, `contract_number`, `delivery_address_override`";

int64_t rechnungEinfuegen(db::Tx& tx, const db::Row& k, int64_t parent, const std::string& zahlart,
                          const std::string& notiz, int64_t userID) {
  return tx
      .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `parent_document_id`, "
            "`customer_id`, `billing_address_id`, `shipping_address_id`, `shipping_snapshot`, `status`, "
            "`document_date`, `due_date`, `currency`, `tax_mode`, `tax_scheme`, `payment_method`, `notes_customer`, "
            "`notes_customer_enabled`, `additional_text`, `additional_text_enabled`, `notes_internal`, `reference`, "
            "`created_by`, `gaeb_lv_id`) VALUES (?, 'invoice', ?, ?, ?, ?, ?, ?, 'draft', ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?)",
            {k.at(0), draftDocumentNumber(), umwIDOderNull(parent), umwIDOderNull(k.get<int64_t>(1)), k.at(2), k.at(3),
             k.at(4), umwJetzt("%Y-%m-%d"),
             uhr::heuteISO(int(ZahlungszielTageTx(tx, k.get<int64_t>(0), k.get<int64_t>(1)))), k.at(5), k.at(6), k.at(7),
             zahlart.empty() ? db::Value(db::Null{}) : db::Value(zahlart), k.at(8), k.at(9), k.at(10), k.at(11), notiz,
             k.at(12), umwIDOderNull(userID), k.at(19)})
      .lastInsertId;
}

// The offer of a conversion; an unreadable one is refused naming the cause.
Document umwAngebotLaden(const DocumentRepository& repo, int64_t id) {
  try {
    return repo.Get(id);
  } catch (const std::exception& e) {
    throw Error(std::string("Angebot nicht gefunden: ") + e.what(), std::current_exception());
  }
}

// What of the offer its delivery notes have already brought into an
// invoice comes off the new invoice's lines, matched by article and name;
// an offer with nothing left is refused, so that no goods are billed twice.
void bereitsBerechnetesAbziehen(db::Tx& tx, int64_t angebot, int64_t rechnung) {
  angebotMengen berechnet = angebotBerechnetTx(tx, angebot, rechnung);
  if (berechnet.empty()) return;
  for (const auto& z : tx.query("SELECT `id`, COALESCE(`variant_id`, 0), `name`, `quantity`, "
                                "COALESCE(`unit_price_net`, 0), COALESCE(`discount_pct`, 0), COALESCE(`tax_rate`, 0) "
                                "FROM `document_items` WHERE `document_id` = ? AND COALESCE(`item_type`, 'normal') "
                                "<> 'discount' ORDER BY `position`, `id`",
                                {rechnung})) {
    auto it = berechnet.find({z.get<int64_t>(1), z.get<std::string>(2)});
    if (it == berechnet.end() || it->second <= 0) continue;
    const double menge = z.get<double>(3);
    const double weg = std::min(it->second, menge);
    it->second -= weg;
    const double rest = money::RoundN(menge - weg, 4);
    if (rest <= 0) {
      tx.exec("DELETE FROM `document_items` WHERE `id` = ?", {z.get<int64_t>(0)});
      continue;
    }
    const double preis = z.get<double>(4), rabatt = z.get<double>(5), satz = z.get<double>(6);
    const double basis = money::RoundN(rest * preis, 4);
    const double abzug = money::RoundN(basis * rabatt / 100.0, 4);
    const double netto = money::RoundN(basis - abzug, 4);
    const double steuer = money::RoundN(netto * satz / 100.0, 4);
    tx.exec("UPDATE `document_items` SET `quantity` = ?, `discount_amount` = ?, `line_net` = ?, `line_tax` = ?, "
            "`line_gross` = ? WHERE `id` = ?",
            {rest, abzug, netto, steuer, money::RoundN(netto + steuer, 4), z.get<int64_t>(0)});
  }
  auto offen = tx.queryRow("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ? AND "
                           "COALESCE(`item_type`, 'normal') <> 'discount'",
                           {rechnung});
  if (offen.get<int64_t>(0) == 0) throw Error("dieses Angebot wurde bereits in eine Rechnung übernommen");
}

}  // namespace

void BelegUmwandlung::AcceptOffer(int64_t id) const {
  const Document d = umwAngebotLaden(ganz(), id);
  if (d.DocumentType != "offer") throw Error("dieser Beleg ist kein Angebot");
  x("UPDATE `documents` SET `status` = 'accepted', `offer_outcome` = NULL, `offer_lost_reason` = NULL, "
    "`offer_follow_up_date` = NULL, `offer_decided_at` = COALESCE(`offer_decided_at`, ?) WHERE `id` = ?",
    {umwJetzt("%Y-%m-%d %H:%M:%S"), id});
}

int64_t BelegUmwandlung::ConvertOfferToInvoice(int64_t id, int64_t betriebID, const std::string&, int64_t,
                                                  int64_t userID) const {
  const Document d = umwAngebotLaden(ganz(), id);
  if (d.DocumentType != "offer") throw Error("dieser Beleg ist kein Angebot");
  auto freigeben = belegSperren(id);
  int64_t neu = 0;
  try {
    if (d.Status == "billed") throw Error("dieses Angebot wurde bereits in eine Rechnung übernommen");
    if (d.BetriebID != betriebID) throw Error("Angebot gehört nicht zum gewählten Betrieb");
    neu = db::mitWiederholung([&] {
      db::Tx tx = DB.begin();
      auto k = tx.queryRow(std::string("SELECT ") + kKopfSpalten + " FROM `documents` WHERE `id` = ?", {id});
      // the mark below decides: a second conversion finds the offer billed
      if (k.get<std::string>(17) == "billed") throw Error("dieses Angebot wurde bereits in eine Rechnung übernommen");
      std::string notiz = "Aus Angebot " + k.get<std::string>(15);
      std::vector<std::string> ls;
      for (const auto& r : tx.query("SELECT `document_number` FROM `documents` WHERE `parent_document_id` = ? AND "
                                    "`document_type` = 'delivery_note' ORDER BY `id`",
                                    {id}))
        if (!trim(r.get<std::string>(0)).empty()) ls.push_back(r.get<std::string>(0));
      if (!ls.empty()) notiz += " — Lieferschein(e): " + join(ls, ", ");
      if (!trim(k.get<std::string>(14)).empty()) notiz += " — " + trim(k.get<std::string>(14));
      const int64_t rechnung = rechnungEinfuegen(tx, k, id, k.get<std::string>(13), notiz, userID);
      positionenKopieren(tx, id, rechnung, false);
      bereitsBerechnetesAbziehen(tx, id, rechnung);
      quellPositionenReservierenTx(tx, rechnung, id, "offer");
      const auto e = tx.exec("UPDATE `documents` SET `status` = 'billed', `offer_outcome` = NULL, "
                             "`offer_lost_reason` = NULL, `offer_follow_up_date` = NULL, `offer_decided_at` = COALESCE(`offer_decided_at`, ?) WHERE "
                             "`id` = ? AND `document_type` = 'offer' AND `status` <> 'billed'",
                             {umwJetzt("%Y-%m-%d %H:%M:%S"), id});
      if (e.rowsAffected != 1) throw Error("dieses Angebot wurde bereits in eine Rechnung übernommen");
      tx.exec("UPDATE `documents` SET `service_date_from` = ?, `service_date_to` = ?, `global_discount_type` = ?, "
              "`global_discount_value` = ?, `skonto_pct` = ?, `skonto_days` = ?, `payment_terms` = ?, `project_id` = ?, "
              "`order_number` = ?, `contract_number` = ?, `delivery_address_override` = ? WHERE `id` = ?",
              {normalizeDate(k.at(20)).empty() ? db::Value(db::Null{}) : db::Value(normalizeDate(k.at(20))),
               normalizeDate(k.at(21)).empty() ? db::Value(db::Null{}) : db::Value(normalizeDate(k.at(21))), k.at(22),
               k.at(23), k.at(24), k.at(25), k.at(26), k.at(27), k.at(28), k.at(29), k.at(30), rechnung});
      mitTx(tx).recalcTotalsHier(rechnung);
      tx.commit();
      return rechnung;
    });
  } catch (...) {
    freigeben();
    throw;
  }
  freigeben();
  return neu;
}

int64_t BelegUmwandlung::CopyToInvoice(int64_t id, int64_t userID) const {
  const Document d = Get(id);
  if (d.DocumentType == "self_billing") return copySelfBilling(ganz(), d, userID);
  if (d.DocumentType != "offer" && d.DocumentType != "invoice" && d.DocumentType != "delivery_note")
    throw Error("dieser Beleg kann nicht in eine Rechnung kopiert werden");
  if (d.DocumentType == "delivery_note" && !d.IsLocked)
    throw Error("nur finalisierte Lieferscheine können in eine Rechnung kopiert werden");
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    auto k = tx.queryRow(std::string("SELECT ") + kKopfSpalten + " FROM `documents` WHERE `id` = ?", {id});
    std::string zahlart = k.get<std::string>(13);
    if (trim(zahlart).empty()) zahlart = "bank_transfer";
    const int64_t rechnung =
        rechnungEinfuegen(tx, k, 0, zahlart, trim("Kopie von " + k.get<std::string>(15)), userID);
    positionenKopieren(tx, id, rechnung, d.DocumentType == "delivery_note");
    if (!k.at(22).isNull() && k.get<double>(23) > 0)
      tx.exec("UPDATE `documents` SET `global_discount_type` = ?, `global_discount_value` = ? WHERE `id` = ?",
              {k.at(22), k.at(23), rechnung});
    if (d.DocumentType == "offer")
      tx.exec("UPDATE `documents` SET `service_date_from` = ?, `service_date_to` = ?, `skonto_pct` = ?, `skonto_days` = "
              "?, `payment_terms` = ?, `order_number` = ?, `contract_number` = ? WHERE `id` = ?",
              {normalizeDate(k.at(20)).empty() ? db::Value(db::Null{}) : db::Value(normalizeDate(k.at(20))),
               normalizeDate(k.at(21)).empty() ? db::Value(db::Null{}) : db::Value(normalizeDate(k.at(21))), k.at(24),
               k.at(25), k.at(26), k.at(28), k.at(29), rechnung});
    mitTx(tx).recalcTotalsHier(rechnung);
    tx.commit();
    return rechnung;
  });
}

}  // namespace kh::betriebe
