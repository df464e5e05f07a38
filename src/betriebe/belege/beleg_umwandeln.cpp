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
#include "betriebe/belege/positionsherkunft.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// Turns a source document into a new draft invoice inside a single transaction. Both ways read the
// source's head as a row addressed by column position, insert the invoice's head from it, add the
// lines, put the remaining head fields on and recalculate the totals last. Converting an offer
// first works out which quantities are still unbilled, directly or through delivery notes, and
// marks the offer as billed in the same transaction. Copying takes the lines over in one statement
// and leaves the source as it is. The totals must come after lines and discount, because they are
// calculated on what the transaction has written so far.
std::string umwJetzt(const char* fmt) { return uhr::zeitText(uhr::jetzt(), fmt); }

// Ids read through COALESCE(..., 0) arrive as 0 when the source had none; they go back into the
// table as NULL, so that no column refers to a row 0.
db::Value umwIDOderNull(int64_t id) {
  if (id <= 0) return db::Null{};
  return id;
}

// The lines of the source copied unchanged in price and discount; lines of
// a delivery note (alsQuelle) name the note and their line, and take what
// was agreed on the line they were made of (a delivery note prices none).
void positionenKopieren(db::Tx& tx, int64_t von, int64_t nach, bool alsQuelle) {
  // The parameters follow the placeholders: the new document's id, the source document (NULL
  // unless alsQuelle), then the document read from. `id` for source_item_id is a column of the row
  // being copied, so it is spliced into the text and cannot be a parameter.
  tx.exec("INSERT INTO `document_items` (`document_id`, `position`, `item_type`, `variant_id`, `sku`, `name`, "
          "`short_description`, `description`, `quantity`, `unit_code`, `unit_price_net`, `unit_price_gross`, "
          "`discount_pct`, `discount_amount`, `tax_rate`, `tax_category`, `line_net`, `line_tax`, `line_gross`, "
          "`gaeb_item_id`, `gaeb_oz`, `source_document_id`, `source_item_id`) SELECT ?, `position`, "
          "COALESCE(`item_type`, 'normal'), `variant_id`, `sku`, `name`, `short_description`, `description`, "
          "`quantity`, `unit_code`, `unit_price_net`, `unit_price_gross`, `discount_pct`, `discount_amount`, "
          "`tax_rate`, `tax_category`, `line_net`, `line_tax`, `line_gross`, `gaeb_item_id`, `gaeb_oz`, ?, " +
              std::string(alsQuelle ? "`id`" : "NULL") +
              " FROM `document_items` WHERE `document_id` = ? ORDER BY `position`, `id`",
          {nach, alsQuelle ? db::Value(von) : db::Value(db::Null{}), von});
  if (alsQuelle) {
    // The new lines are read back to pair each new id with the delivery note line it came from.
    // This has to run on tx, since the rows are not committed yet.
    const db::Rows neu = tx.query("SELECT `id`, `source_item_id`, `quantity` FROM `document_items` WHERE `document_id` "
                                  "= ? AND `source_item_id` IS NOT NULL",
                                  {nach});
    std::vector<int64_t> quellen;
    for (const auto& r : neu) quellen.push_back(r.get<int64_t>(1));
    const auto vereinbart = vereinbarungenTx(tx, quellen);
    for (const auto& r : neu) {
      const auto v = vereinbart.find(r.get<int64_t>(1));
      // Without an agreement the line keeps the amounts copied from the delivery note.
      if (v == vereinbart.end()) continue;
      // Only the quantity, net price, discount percentage and rate go in; betraegeRechnen() then
      // supplies the discount amount, net, tax and gross that the update writes. The agreement
      // gives the terms, the delivery note the quantity, so the offer's own line totals can't be
      // used here.
      Uebernahmezeile z;
      z.menge = r.get<double>(2);
      z.preisNetto = v->second.preisNetto;
      z.rabattPct = v->second.rabattPct;
      z.satz = v->second.satz;
      z.betraegeRechnen();
      // The unit prices and the purchase price come straight from the agreement, the line amounts
      // from the calculation above. A blank tax category is stored as S.
      tx.exec("UPDATE `document_items` SET `unit_price_net` = ?, `unit_price_gross` = ?, `discount_pct` = ?, "
              "`discount_amount` = ?, `tax_rate` = ?, `tax_category` = ?, `purchase_price_net` = ?, `line_net` = ?, "
              "`line_tax` = ?, `line_gross` = ? WHERE `id` = ?",
              {v->second.preisNetto, v->second.preisBrutto, v->second.rabattPct, z.rabattBetrag, v->second.satz,
               trim(v->second.kategorie).empty() ? std::string("S") : v->second.kategorie, v->second.ekNetto, z.netto,
               z.steuer, z.brutto, r.get<int64_t>(0)});
    }
  }
  artikelnummernBereinigenTx(tx, nach);
}

// The rows read with this list are addressed by position, counted from 0: 1 is the customer, 13
// the payment method, 14 the internal notes, 15 the number, 17 the status, 22 and 23 the global
// discount, 30 the delivery address override. Append new columns at the end; one inserted in the
// middle shifts every later index in rechnungEinfuegen and in both callers.
const char* kKopfSpalten =
    "`betrieb_id`, COALESCE(`customer_id`, 0), `billing_address_id`, `shipping_address_id`, `shipping_snapshot`, "
    "COALESCE(`currency`, 'EUR'), COALESCE(`tax_mode`, 'net'), COALESCE(`tax_scheme`, 'standard'), "
    "`notes_customer`, COALESCE(`notes_customer_enabled`, 1), `additional_text`, COALESCE(`additional_text_enabled`, "
    "0), `reference`, `payment_method`, `notes_internal`, `document_number`, `document_type`, `status`, "
    "COALESCE(`is_locked`, 0), `gaeb_lv_id`, `service_date_from`, `service_date_to`, `global_discount_type`, "
    "COALESCE(`global_discount_value`, 0), COALESCE(`skonto_pct`, 0), COALESCE(`skonto_days`, 0), `payment_terms`, "
    "`project_id`, `order_number`, `contract_number`, `delivery_address_override`";

// k must be a row selected with kKopfSpalten. The invoice gets a draft number, today's date and a
// due date from the payment days of this business and customer, not the source's dates. notiz
// takes the place of the source's internal notes, which the caller adds if they are to stay.
// Discount, skonto, service dates, project and order data are not set here, because the two
// callers carry them over by different rules.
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
    // Any failure while loading ends up under this text, a database error as well as a missing
    // row; the caught exception is handed on with it.
    throw Error(std::string("Angebot nicht gefunden: ") + e.what(), std::current_exception());
  }
}

// The lines of an offer as its invoice takes them: what its invoices and
// its delivery notes' invoices have billed comes off, and the goods a
// delivery note carries are billed as that note's lines, so that the stock
// they took out is not taken out again (a note still a draft takes it when
// it is finalised). What was agreed on the offer's line goes with every
// part. `teilweise` tells whether anything of the offer was billed or came
// back before.
std::vector<Uebernahmezeile> angebotsZeilen(db::Tx& tx, int64_t angebot, bool& teilweise) {
  // This select has its own column order, separate from kKopfSpalten; the assignments in the loop
  // below rely on it. The ordering by position and id is the order in which the invoice gets its
  // lines.
  const db::Rows zeilen = tx.query(
      "SELECT `id`, COALESCE(`item_type`, 'normal'), COALESCE(`variant_id`, 0), COALESCE(`sku`, ''), `name`, "
      "COALESCE(`short_description`, ''), COALESCE(`description`, ''), `quantity`, COALESCE(`unit_code`, ''), "
      "`unit_price_net`, `unit_price_gross`, `discount_pct`, `discount_amount`, `tax_rate`, `tax_category`, "
      "`purchase_price_net`, `line_net`, `line_tax`, `line_gross`, `regular_tax_rate`, COALESCE(`gaeb_item_id`, 0), "
      "COALESCE(`gaeb_oz`, '') FROM `document_items` WHERE `document_id` = ? ORDER BY `position`, `id`",
      {angebot});
  std::vector<int64_t> ids;
  for (const auto& r : zeilen) ids.push_back(r.get<int64_t>(0));
  // Maps an offer line's id to the quantity billed from it directly; a line without an entry has
  // not been billed that way. The same lookup further down, on the delivery notes' lines, gives
  // what was billed through them.
  const auto direkt = berechnetTx(tx, ids);
  const auto lieferung = lieferzeilenTx(tx, angebot);
  std::vector<int64_t> lsZeilen;
  for (const auto& l : lieferung) lsZeilen.push_back(l.zeile);
  const auto ueberLs = berechnetTx(tx, lsZeilen);
  // A return counts as well as an earlier invoice: either way this invoice no longer covers the
  // whole offer, and the caller must work out the document discount anew instead of copying it.
  teilweise = !direkt.empty() || !ueberLs.empty();
  for (const auto& l : lieferung)
    if (l.zurueck > 0) teilweise = true;
  std::vector<Uebernahmezeile> out;
  for (const auto& r : zeilen) {
    Uebernahmezeile z;
    const int64_t id = r.get<int64_t>(0);
    z.typ = r.get<std::string>(1);
    z.variante = r.get<int64_t>(2);
    z.sku = r.get<std::string>(3);
    z.name = r.get<std::string>(4);
    z.kurz = r.get<std::string>(5);
    z.lang = r.get<std::string>(6);
    z.menge = r.get<double>(7);
    z.einheit = r.get<std::string>(8);
    z.preisNetto = r.get<double>(9);
    z.preisBrutto = r.get<double>(10);
    z.rabattPct = r.get<double>(11);
    z.rabattBetrag = r.get<double>(12);
    z.satz = r.get<double>(13);
    z.kategorie = r.get<std::string>(14);
    z.ekNetto = r.get<double>(15);
    z.netto = r.get<double>(16);
    z.steuer = r.get<double>(17);
    z.brutto = r.get<double>(18);
    // Kept as the raw database value, so that a NULL is not turned into a rate of 0.
    z.regulaererSatz = r.at(19);
    z.gaebZeile = r.get<int64_t>(20);
    z.gaebOZ = r.get<std::string>(21);
    z.quelleZeile = id;
    if (z.typ == "discount") {
      // the document discount goes by its own rule (see the caller)
      z.quelleBeleg = angebot;
      out.push_back(std::move(z));
      continue;
    }
    if (z.menge <= 0) {  // a line without quantity (a text) goes along once
      // With no quantity to subtract, the mere presence of an entry tells that the line was billed
      // before.
      if (!direkt.count(id)) out.push_back(std::move(z));
      continue;
    }
    // What is left of the line after direct billing, then after billing through delivery notes and
    // after returns. With 10 offered, 2 billed directly, 1 billed through a note and 1 returned,
    // 10 - 2 = 8 and 8 - 1 - 1 = 6 stay open.
    double offen = money::RoundN(z.menge - (direkt.count(id) ? direkt.at(id) : 0.0), 4);
    for (const auto& l : lieferung)
      if (l.angebotsZeile == id)
        offen = money::RoundN(offen - (ueberLs.count(l.zeile) ? ueberLs.at(l.zeile) : 0.0) - l.zurueck, 4);
    // Quantities are rounded to four decimals, so anything below half of the last place counts as
    // nothing left.
    if (offen < 0.00005) continue;
    // Already true when part of the line was billed or returned: the stored amounts then belong to
    // a larger quantity.
    bool geteilt = offen != z.menge;
    for (const auto& l : lieferung) {
      if (l.angebotsZeile != id || offen < 0.00005) continue;
      // What this delivery note line can still bill. A note billed in full is passed over, and its
      // goods are not offered a second time.
      const double frei = money::RoundN(l.geliefert() - (ueberLs.count(l.zeile) ? ueberLs.at(l.zeile) : 0.0), 4);
      if (frei < 0.00005) continue;
      Uebernahmezeile t = z;
      // Neither more than the note has free nor more than the offer line has open. With 6 open and
      // 3 free, 3 go out as the note's line and 3 stay open for the next note or for the offer's
      // own line.
      t.menge = std::min(offen, frei);
      t.quelleBeleg = l.lieferschein;
      t.quelleZeile = l.zeile;
      // One note that covers the whole line keeps the offer's amounts to the cent; only a
      // different quantity is calculated again.
      if (t.menge != z.menge) t.betraegeRechnen();
      offen = money::RoundN(offen - t.menge, 4);
      geteilt = true;
      out.push_back(std::move(t));
    }
    // The delivery notes took everything, so the offer's own line adds nothing.
    if (offen < 0.00005) continue;
    // a line taken whole keeps its amounts as the offer has them
    if (geteilt) {
      // The rest no delivery note carries, billed as the offer's own line: in the example above, 3
      // of the 10, with amounts calculated for 3.
      z.menge = offen;
      z.betraegeRechnen();
    }
    out.push_back(std::move(z));
  }
  return out;
}

}  // namespace

void BelegUmwandlung::AcceptOffer(int64_t id) const {
  const Document d = umwAngebotLaden(ganz(), id);
  if (d.DocumentType != "offer") throw Error("dieser Beleg ist kein Angebot");
  // COALESCE keeps the time of the first decision when an offer is accepted again, while the
  // outcome, the reason for losing it and the follow-up date are cleared.
  x("UPDATE `documents` SET `status` = 'accepted', `offer_outcome` = NULL, `offer_lost_reason` = NULL, "
    "`offer_follow_up_date` = NULL, `offer_decided_at` = COALESCE(`offer_decided_at`, ?) WHERE `id` = ?",
    {umwJetzt("%Y-%m-%d %H:%M:%S"), id});
}

int64_t BelegUmwandlung::ConvertOfferToInvoice(int64_t id, int64_t betriebID, const std::string&, int64_t,
                                                  int64_t userID) const {
  const Document d = umwAngebotLaden(ganz(), id);
  if (d.DocumentType != "offer") throw Error("dieser Beleg ist kein Angebot");
  // Taken only after loading and the type check, so a failure there has no lock to release. From
  // here on both ways out call freigeben() exactly once. d was read before the lock and may be out
  // of date, which is why the status is read again inside the transaction.
  auto freigeben = belegSperren(id);
  int64_t neu = 0;
  try {
    if (d.Status == "billed") throw Error("dieses Angebot wurde bereits in eine Rechnung übernommen");
    if (d.BetriebID != betriebID) throw Error("Angebot gehört nicht zum gewählten Betrieb");
    // The body may run more than once, so everything it builds (note, lines, position counter) is
    // created inside it and starts afresh with each attempt.
    neu = db::mitWiederholung([&] {
      db::Tx tx = DB.begin();
      auto k = tx.queryRow(std::string("SELECT ") + kKopfSpalten + " FROM `documents` WHERE `id` = ?", {id});
      // the mark below decides: a second conversion finds the offer billed
      if (k.get<std::string>(17) == "billed") throw Error("dieses Angebot wurde bereits in eine Rechnung übernommen");
      // Builds the internal note in up to three parts. Offer A-12 with delivery notes L-3 and L-4
      // and the note "eilig" gives "Aus Angebot A-12 — Lieferschein(e): L-3, L-4 — eilig".
      std::string notiz = "Aus Angebot " + k.get<std::string>(15);
      std::vector<std::string> ls;
      for (const auto& r : tx.query("SELECT `document_number` FROM `documents` WHERE `parent_document_id` = ? AND "
                                    "`document_type` = 'delivery_note' ORDER BY `id`",
                                    {id}))
        if (!trim(r.get<std::string>(0)).empty()) ls.push_back(r.get<std::string>(0));
      if (!ls.empty()) notiz += " — Lieferschein(e): " + join(ls, ", ");
      if (!trim(k.get<std::string>(14)).empty()) notiz += " — " + trim(k.get<std::string>(14));
      bool teilweise = false;
      std::vector<Uebernahmezeile> zeilen = angebotsZeilen(tx, id, teilweise);
      // Discount lines come back from angebotsZeilen even when all else is billed, so they don't
      // count as something left to bill. Without this check an offer fully billed in parts would
      // yield an invoice holding nothing but a discount.
      bool waren = false;
      for (const auto& z : zeilen)
        if (z.typ != "discount") waren = true;
      if (!waren) throw Error("dieses Angebot wurde bereits in eine Rechnung übernommen");
      const int64_t rechnung = rechnungEinfuegen(tx, k, id, k.get<std::string>(13), notiz, userID);
      // Positions are numbered anew from 1, since one offer line can become several invoice lines
      // and billed ones drop out.
      int64_t position = 0;
      for (const auto& z : zeilen)
        if (!teilweise || z.typ != "discount") uebernahmeEinfuegenTx(tx, rechnung, ++position, z);
      // After parts billed before, the rest of the document discount:
      // this invoice completes the offer.
      if (teilweise)
        for (const auto& a : rabattAnteileTx(tx, id, {}, true, rechnung))
          uebernahmeEinfuegenTx(tx, rechnung, ++position, rabattzeile(id, a));
      artikelnummernBereinigenTx(tx, rechnung);
      lieferscheineAbrechnenTx(tx, rechnung);
      quellPositionenReservierenTx(tx, rechnung, id, "offer");
      // The condition on the status makes the mark the deciding step: of two conversions only one
      // changes the row. The other gets 0 affected rows and throws before the commit, so its
      // invoice is not kept.
      const auto e = tx.exec("UPDATE `documents` SET `status` = 'billed', `offer_outcome` = NULL, "
                             "`offer_lost_reason` = NULL, `offer_follow_up_date` = NULL, `offer_decided_at` = COALESCE(`offer_decided_at`, ?) WHERE "
                             "`id` = ? AND `document_type` = 'offer' AND `status` <> 'billed'",
                             {umwJetzt("%Y-%m-%d %H:%M:%S"), id});
      if (e.rowsAffected != 1) throw Error("dieses Angebot wurde bereits in eine Rechnung übernommen");
      // The head's discount goes along only where nothing was billed
      // before; else its rest stands in the lines above.
      tx.exec("UPDATE `documents` SET `service_date_from` = ?, `service_date_to` = ?, `global_discount_type` = ?, "
              "`global_discount_value` = ?, `skonto_pct` = ?, `skonto_days` = ?, `payment_terms` = ?, `project_id` = ?, "
              "`order_number` = ?, `contract_number` = ?, `delivery_address_override` = ? WHERE `id` = ?",
              {normalizeDate(k.at(20)).empty() ? db::Value(db::Null{}) : db::Value(normalizeDate(k.at(20))),
               normalizeDate(k.at(21)).empty() ? db::Value(db::Null{}) : db::Value(normalizeDate(k.at(21))),
               teilweise ? db::Value(db::Null{}) : k.at(22), teilweise ? db::Value(0.0) : k.at(23), k.at(24), k.at(25),
               k.at(26), k.at(27), k.at(28), k.at(29), k.at(30), rechnung});
      // Bound to tx, because the invoice and its lines are not committed yet and can be read only
      // on this transaction. It follows the head update so that the discount is already in place.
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

// Unlike a conversion, a copy sets no parent, takes no document lock and writes no mark on the
// source, so the same document can be copied again. Self-billing documents go their own way; a
// delivery note must be locked first.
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
    // A copy falls back to bank transfer when the source names no payment method; a converted
    // offer leaves it NULL instead.
    if (trim(zahlart).empty()) zahlart = "bank_transfer";
    const int64_t rechnung =
        rechnungEinfuegen(tx, k, 0, zahlart, trim("Kopie von " + k.get<std::string>(15)), userID);
    // Only lines from a delivery note refer back to their source and take the agreed prices;
    // copies of offers and invoices stand on their own.
    positionenKopieren(tx, id, rechnung, d.DocumentType == "delivery_note");
    if (!k.at(22).isNull() && k.get<double>(23) > 0)
      tx.exec("UPDATE `documents` SET `global_discount_type` = ?, `global_discount_value` = ? WHERE `id` = ?",
              {k.at(22), k.at(23), rechnung});
    // Only an offer passes on its service dates, skonto, payment terms, order and contract number.
    // For an invoice or a delivery note these stay as the insert left them. A date that
    // normalizeDate returns empty is stored as NULL.
    if (d.DocumentType == "offer")
      tx.exec("UPDATE `documents` SET `service_date_from` = ?, `service_date_to` = ?, `skonto_pct` = ?, `skonto_days` = "
              "?, `payment_terms` = ?, `order_number` = ?, `contract_number` = ? WHERE `id` = ?",
              {normalizeDate(k.at(20)).empty() ? db::Value(db::Null{}) : db::Value(normalizeDate(k.at(20))),
               normalizeDate(k.at(21)).empty() ? db::Value(db::Null{}) : db::Value(normalizeDate(k.at(21))), k.at(24),
               k.at(25), k.at(26), k.at(28), k.at(29), rechnung});
    // Last step before the commit, on the same transaction, so that the totals take in the copied
    // lines and the global discount set above.
    mitTx(tx).recalcTotalsHier(rechnung);
    tx.commit();
    return rechnung;
  });
}

}  // namespace kh::betriebe
