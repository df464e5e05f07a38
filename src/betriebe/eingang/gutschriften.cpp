// Supplier credit notes: the credit notes of an invoice and the invoices a
// credit note may refer to.
#include <cmath>
#include <re2/re2.h>
#include <set>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/eingang/eingang_intern.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "finance/eingang_offen.h"

namespace kh::betriebe::eingang {

std::string CancelTargetSuggestion::Label() const {
  return trim(InvoiceNumber).empty() ? "#" + std::to_string(ID) : InvoiceNumber;
}

std::vector<IncomingCreditNoteRef> IncomingInvoiceRepository::CreditNotesFor(int64_t id) const {
  std::vector<IncomingCreditNoteRef> out;
  if (id <= 0) return out;
  for (const auto& r : DB.query("SELECT `id`, COALESCE(`invoice_number`,''), `invoice_date`, `total_gross`, "
                                "COALESCE(`currency`,''), `status`, COALESCE(`credit_note_settled`,0) FROM "
                                "`incoming_invoices` WHERE `cancels_invoice_id` = ? ORDER BY `invoice_date`, `id`",
                                {id})) {
    IncomingCreditNoteRef c;
    c.ID = r.get<int64_t>(0);
    c.InvoiceNumber = r.get<std::string>(1);
    c.InvoiceDate = datumText(r.at(2));
    c.TotalGross = r.get<double>(3);
    c.Currency = r.get<std::string>(4);
    c.Status = r.get<std::string>(5);
    c.Settled = r.get<int64_t>(6) != 0;
    out.push_back(std::move(c));
  }
  return out;
}

std::string gleicherLieferantSQL(const std::string& a, const std::string& b, bool mitName) {
  auto sp = [](const std::string& t, const char* c) { return t + ".`" + c + "`"; };
  const std::string ka = "COALESCE(" + sp(a, "contact_id") + ", 0)", kb = "COALESCE(" + sp(b, "contact_id") + ", 0)";
  const std::string ua = "UPPER(REPLACE(TRIM(COALESCE(" + sp(a, "vendor_vat_id") + ", '')), ' ', ''))";
  const std::string ub = "UPPER(REPLACE(TRIM(COALESCE(" + sp(b, "vendor_vat_id") + ", '')), ' ', ''))";
  const std::string na = "LOWER(TRIM(COALESCE(" + sp(a, "vendor_name") + ", '')))";
  const std::string nb = "LOWER(TRIM(COALESCE(" + sp(b, "vendor_name") + ", '')))";
  std::string s = "(NOT (" + ka + " > 0 AND " + kb + " > 0 AND " + ka + " <> " + kb + ") AND NOT (" + ua +
                  " <> '' AND " + ub + " <> '' AND " + ua + " <> " + ub + ") AND ((" + ka + " > 0 AND " + ka + " = " +
                  kb + ") OR (" + ua + " <> '' AND " + ua + " = " + ub + ")";
  if (mitName) s += " OR (" + na + " <> '' AND " + na + " = " + nb + ")";
  return s + "))";
}

namespace {

// The numbers a credit note names: a letter or digit and at least two more
// letters, digits or "-/_.", in order, each once, at most 12.
std::vector<std::string> gutschriftTokens(const std::string& text) {
  static const RE2 muster("([A-Za-z0-9][A-Za-z0-9\\-/_.]{2,})");
  std::vector<std::string> out;
  std::set<std::string> gesehen;
  re2::StringPiece rest(text);
  std::string t;
  while (out.size() < 12 && RE2::FindAndConsume(&rest, muster, &t))
    if (gesehen.insert(t).second) out.push_back(t);
  return out;
}

// A LIKE pattern that finds the text anywhere, its wildcards taken literally
// (escape character "!").
std::string enthaeltMuster(const std::string& t) {
  std::string m = "%";
  for (char c : t) {
    if (c == '%' || c == '_' || c == '!') m += '!';
    m += c;
  }
  return m + "%";
}

}  // namespace

std::vector<CancelTargetSuggestion> IncomingInvoiceRepository::SuggestCancelTargets(const IncomingInvoice* g,
                                                                                    int limit) const {
  std::vector<CancelTargetSuggestion> out;
  if (!g || g->BetriebID <= 0) return out;
  if (limit <= 0) limit = 8;
  std::set<int64_t> gefunden;
  // Invoices of the business with a positive amount, not cancelled and not
  // yet the target of a credit note.
  const std::string basis =
      "SELECT i.`id`, COALESCE(i.`invoice_number`,''), i.`invoice_date`, COALESCE(i.`vendor_name`,''), "
      "i.`total_gross`, COALESCE(i.`currency`,''), i.`status` FROM `incoming_invoices` i WHERE i.`betrieb_id` = ? AND "
      "i.`id` <> ? AND i.`total_gross` > 0 AND i.`status` <> 'cancelled' AND NOT EXISTS (SELECT 1 FROM "
      "`incoming_invoices` c WHERE c.`cancels_invoice_id` = i.`id`) AND ";
  // One search; returns how many invoices it added. A failed search adds
  // nothing: the suggestions are a help, the page shows the others.
  auto suche = [&](const std::string& bedingung, db::Params p, const std::string& grund) {
    db::Params alle{g->BetriebID, g->ID};
    for (auto& v : p) alle.push_back(std::move(v));
    int neu = 0;
    try {
      for (const auto& r : DB.query(basis + bedingung, alle)) {
        const int64_t id = r.get<int64_t>(0);
        if (!gefunden.insert(id).second) continue;
        CancelTargetSuggestion s;
        s.ID = id;
        s.InvoiceNumber = r.get<std::string>(1);
        s.InvoiceDate = datumText(r.at(2));
        s.VendorName = r.get<std::string>(3);
        s.TotalGross = r.get<double>(4);
        s.Currency = r.get<std::string>(5);
        s.Status = r.get<std::string>(6);
        s.MatchReason = grund;
        out.push_back(std::move(s));
        ++neu;
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Bezugsvorschläge der Gutschrift " + std::to_string(g->ID) + ": " + e.what());
    }
    return neu;
  };
  for (const auto& t : gutschriftTokens(trim(g->Reference + " " + g->Notes + " " + g->InvoiceNumber))) {
    if (t.find_first_of("0123456789") == std::string::npos) continue;
    const int exakt = suche("i.`invoice_number` = ? ORDER BY i.`invoice_date` DESC, i.`id` DESC LIMIT 5", {t},
                            "Rechnungsnummer „" + t + "“ im Beleg genannt");
    if (exakt == 0 && t.size() > 4)
      suche("i.`invoice_number` LIKE ? ESCAPE '!' ORDER BY i.`invoice_date` DESC, i.`id` DESC LIMIT 5",
            {enthaeltMuster(t)}, "Rechnungsnummer ähnlich „" + t + "“");
  }
  const double betrag = std::fabs(g->TotalGross);
  const std::string naehe = " ORDER BY ABS(i.`total_gross` - ?) ASC, i.`invoice_date` DESC LIMIT ?";
  if (g->ContactID.value_or(0) > 0)
    suche("i.`contact_id` = ?" + naehe, {*g->ContactID, betrag, int64_t(limit)}, "gleicher Lieferant (Kreditor)");
  if (const std::string name = trim(g->VendorName); !name.empty())
    suche("i.`vendor_name` = ?" + naehe, {name, betrag, int64_t(limit)}, "gleicher Lieferantenname");
  if (out.size() > size_t(limit)) out.resize(size_t(limit));
  return out;
}

std::string IncomingInvoiceRepository::GutschriftVerrechnenTx(db::Tx& tx, int64_t id) const {
  // The pairs to settle: the credit note with its invoice, or the invoice
  // with every credit note referring to it.
  std::vector<std::pair<int64_t, int64_t>> paare;
  auto x = tx.queryOpt("SELECT `total_gross`, COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE `id` = ?",
                       {id});
  if (!x) return "";
  if (x->get<double>(0) < 0 && x->get<int64_t>(1) > 0) paare.emplace_back(id, x->get<int64_t>(1));
  if (x->get<double>(0) > 0)
    for (const auto& r : tx.query("SELECT `id` FROM `incoming_invoices` WHERE `cancels_invoice_id` = ? AND "
                                  "`total_gross` < 0 AND `status` IN ('booked', 'paid') ORDER BY `invoice_date`, `id`",
                                  {id}))
      paare.emplace_back(r.get<int64_t>(0), id);
  std::string text;
  for (const auto& [gid, zid] : paare) {
    if (gid == zid) continue;
    const IncomingInvoice g = GetTx(tx, gid, true), z = GetTx(tx, zid, true);
    if (g.BetriebID != z.BetriebID || z.TotalGross <= 0 || g.TotalGross >= 0) continue;
    // Both stand in the ledger against the supplier: only then does the
    // credit note take away what the invoice still asks.
    if ((g.Status != "booked" && g.Status != "paid") || z.Status != "booked") continue;
    // A down payment booked by its payments holds no payable: what it still
    // asks took the credit note when it was booked, or the credit note took
    // back what was paid and is due back in full.
    if (AnzahlungOhneVerbindlichkeit(tx, zid)) continue;
    const auto ge = InEuro(g, g.TotalGross), ze = InEuro(z, z.TotalGross);
    if (!ge || !ze) continue;
    const double offenG = money::RoundN(std::fabs(*ge) - g.PaidAmount, 2);
    const double offenZ = money::RoundN(*ze - z.PaidAmount, 2);
    const double betrag = money::RoundN(std::min(offenG, offenZ), 2);
    if (betrag <= 0.004) continue;
    const double neuZ = money::RoundN(z.PaidAmount + betrag, 2), neuG = money::RoundN(g.PaidAmount + betrag, 2);
    tx.exec("UPDATE `incoming_invoices` SET `paid_amount` = ?, `status` = ? WHERE `id` = ? AND `status` = 'booked'",
            {neuZ, std::string(neuZ >= *ze - 0.005 ? "paid" : "booked"), zid});
    tx.exec("UPDATE `incoming_invoices` SET `paid_amount` = ?, `status` = ?, `credit_note_settled` = 1 WHERE `id` = ?",
            {neuG, std::string(neuG >= std::fabs(*ge) - 0.005 ? "paid" : g.Status), gid});
    const double rest = money::RoundN(std::fabs(*ge) - neuG, 2);
    const std::string zNr = trim(z.InvoiceNumber).empty() ? "#" + std::to_string(zid) : trim(z.InvoiceNumber);
    const std::string gNr = trim(g.InvoiceNumber).empty() ? "#" + std::to_string(gid) : trim(g.InvoiceNumber);
    std::string satz = "Mit der Rechnung " + zNr + " über " + fmtde::Money(betrag) + " verrechnet (ohne Zahlung)";
    satz += rest > 0.004 ? "; " + fmtde::Money(rest) + " erstattet der Lieferant noch." : ".";
    notizAnhaengen(tx, gid, satz);
    notizAnhaengen(tx, zid, "Mit der Gutschrift " + gNr + " über " + fmtde::Money(betrag) + " verrechnet (ohne Zahlung).");
    text += " " + satz;
  }
  return text;
}

namespace {

// A credit note (alias g) and the invoice it names (alias i) of the same
// business and supplier, an invoice that can take it: not cancelled and not
// rejected (a copy entered twice is rejected, the booked one is meant).
const std::string& bezugJoin() {
  static const std::string s =
      "i.`betrieb_id` = g.`betrieb_id` AND i.`id` <> g.`id` AND i.`invoice_number` = g.`cancels_invoice_number` AND "
      "i.`total_gross` > 0 AND i.`status` NOT IN ('cancelled', 'rejected') AND g.`total_gross` < 0 AND " +
      gleicherLieferantSQL("i", "g", true);
  return s;
}

std::string nrOderID(const std::string& nr, int64_t id) { return trim(nr).empty() ? "#" + std::to_string(id) : trim(nr); }

}  // namespace

void gutschriftBezugAufgehoben(db::Tx& tx, int64_t id) {
  // paid_amount first: MariaDB reads the columns set before it in the same
  // statement with their new values.
  tx.exec("UPDATE `incoming_invoices` SET `cancels_invoice_number` = NULL, `paid_amount` = CASE WHEN "
          "`prepaid_amount` < 0 THEN 0 ELSE `paid_amount` END, `prepaid_amount` = CASE WHEN `prepaid_amount` < 0 THEN 0 "
          "ELSE `prepaid_amount` END WHERE `id` = ? AND `total_gross` < 0",
          {id});
}

std::pair<int64_t, std::string> IncomingInvoiceRepository::gutschriftBezugFinden(db::Tx& tx, int64_t gutschriftID) const {
  auto r = tx.queryOpt(std::string("SELECT i.`id`, i.`invoice_number` FROM `incoming_invoices` g JOIN "
                                   "`incoming_invoices` i ON ") +
                           bezugJoin() +
                           " WHERE g.`id` = ? ORDER BY CASE WHEN i.`status` IN ('booked', 'paid') THEN 0 ELSE 1 END, "
                           "i.`id` DESC LIMIT 1",
                       {gutschriftID});
  if (!r) return {0, ""};
  return {r->get<int64_t>(0), r->get<std::string>(1)};
}

std::string IncomingInvoiceRepository::GutschriftBezugTx(db::Tx& tx, int64_t id, int64_t userID,
                                                         bool zumBuchen) const {
  auto x = tx.queryOpt("SELECT `total_gross`, COALESCE(`cancels_invoice_id`, 0), COALESCE(`cancels_invoice_number`, "
                       "''), `invoice_number` FROM `incoming_invoices` WHERE `id` = ?",
                       {id});
  if (!x) return "";
  std::string text;
  std::vector<std::pair<int64_t, int64_t>> paare;  // credit note, invoice
  const double brutto = x->get<double>(0);
  if (brutto < 0) {
    int64_t ziel = x->get<int64_t>(1);
    if (ziel == 0 && !trim(x->get<std::string>(2)).empty()) {
      const auto [bezug, nr] = gutschriftBezugFinden(tx, id);
      if (bezug > 0) {
        finance::EingangOffenVormerken(tx, id);
        tx.exec("UPDATE `incoming_invoices` SET `cancels_invoice_id` = ? WHERE `id` = ?", {bezug, id});
        text += " Mit der Rechnung " + nrOderID(nr, bezug) + " verknüpft.";
        ziel = bezug;
      }
    }
    if (ziel > 0 && zumBuchen) paare.emplace_back(id, ziel);
  } else if (brutto > 0) {
    // Credit notes that came before it and name its number. A down payment
    // booked by its payments takes one only as long as it is not booked: one
    // booked against the supplier would take its amounts twice.
    const bool anzahlung = AnzahlungOhneVerbindlichkeit(tx, id);
    for (const auto& r : tx.query(std::string("SELECT g.`id`, g.`invoice_number`, g.`status` FROM `incoming_invoices` "
                                              "i JOIN `incoming_invoices` g ON ") +
                                      bezugJoin() +
                                      " WHERE i.`id` = ? AND g.`cancels_invoice_id` IS NULL AND g.`status` <> "
                                      "'cancelled' ORDER BY g.`id`",
                                  {id})) {
      const int64_t g = r.get<int64_t>(0);
      if (anzahlung && (r.get<std::string>(2) == "booked" || r.get<std::string>(2) == "paid")) {
        text += " Die Gutschrift " + nrOderID(r.get<std::string>(1), g) + " nennt diese Anzahlungsrechnung, ist aber " +
                "schon gegen das Lieferantenkonto gebucht und bleibt unverknüpft – bitte prüfen.";
        continue;
      }
      finance::EingangOffenVormerken(tx, g);
      tx.exec("UPDATE `incoming_invoices` SET `cancels_invoice_id` = ? WHERE `id` = ? AND `cancels_invoice_id` IS NULL",
              {id, g});
      const std::string nr = nrOderID(x->get<std::string>(3), id);
      notizAnhaengen(tx, g, "Mit der Rechnung " + nr + " verknüpft, die nach dieser Gutschrift eingegangen ist.");
      text += " Die Gutschrift " + nrOderID(r.get<std::string>(1), g) +
              " bezieht sich auf diese Rechnung und ist mit ihr verknüpft.";
    }
  }
  // A credit note that states what its final invoice deducted before it
  // (kept below 0 until applied) takes back only what that final invoice
  // booked: known once the final invoice has decided each of its down
  // payments, and applied as the credit note is booked, so that what it
  // reopens is reopened when it takes effect.
  for (const auto& [g, f] : paare) {
    auto v = tx.queryRow("SELECT COALESCE(`prepaid_amount`, 0), `status` FROM `incoming_invoices` WHERE `id` = ?", {g});
    const double vorab = v.get<double>(0);
    const std::string status = v.get<std::string>(1);
    if (vorab > -0.005 || (status != "new" && status != "checked" && status != "rejected")) continue;
    if (tx.queryOpt("SELECT 1 FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? AND `state` = 'open' "
                    "LIMIT 1",
                    {f}))
      continue;
    tx.exec("UPDATE `incoming_invoices` SET `prepaid_amount` = 0, `paid_amount` = 0 WHERE `id` = ?", {g});
    text += GutschriftZurSchlussrechnung(tx, {*this, userID}, g, f, money::RoundN(vorab, 2));
  }
  return text;
}

std::string IncomingInvoiceRepository::WartendeGutschriftenBuchenTx(db::Tx& tx, int64_t id, int64_t userID,
                                                                   bool ohneKontoWarten) const {
  // The invoice itself, or the booked final invoices a down payment is
  // named in.
  std::vector<int64_t> rechnungen{id};
  for (const auto& r : tx.query("SELECT DISTINCT `final_invoice_id` FROM `incoming_down_payment_links` WHERE "
                                "`down_payment_invoice_id` = ? ORDER BY 1",
                                {id}))
    if (r.get<int64_t>(0) != id) rechnungen.push_back(r.get<int64_t>(0));
  std::string text;
  for (int64_t z : rechnungen) {
    auto x = tx.queryOpt("SELECT `total_gross`, `status`, COALESCE(`invoice_number`, '') FROM `incoming_invoices` "
                         "WHERE `id` = ?",
                         {z});
    if (!x || x->get<double>(0) <= 0) continue;
    // A down payment booked by its payments takes its credit notes into its
    // unpaid rest whether its payment came yet or not: they are booked as it
    // arrives (a credit note that came first waits for it).
    const std::string st = x->get<std::string>(1);
    if (st != "booked" && st != "paid" && !((st == "new" || st == "checked") && AnzahlungOhneVerbindlichkeit(tx, z)))
      continue;
    const bool entschieden = !tx.queryOpt(
        "SELECT 1 FROM `incoming_down_payment_links` WHERE `final_invoice_id` = ? AND `state` = 'open' LIMIT 1", {z});
    // A rejected copy was entered twice: the credit note meant is the other.
    for (const auto& r : tx.query("SELECT g.`id`, COALESCE(g.`invoice_number`, ''), COALESCE(g."
                                  "`main_db_expense_account_id`, 0), COALESCE(g.`prepaid_amount`, 0) FROM "
                                  "`incoming_invoices` g JOIN `incoming_invoices` i ON i.`id` = g.`cancels_invoice_id` "
                                  "WHERE g.`cancels_invoice_id` = ? AND g.`betrieb_id` = i.`betrieb_id` AND "
                                  "g.`total_gross` < 0 AND g.`status` IN ('new', 'checked') ORDER BY g.`invoice_date`, "
                                  "g.`id`",
                                  {z})) {
      const int64_t g = r.get<int64_t>(0);
      const std::string nr = trim(r.get<std::string>(1)).empty() ? "#" + std::to_string(g) : trim(r.get<std::string>(1));
      if (r.get<int64_t>(2) < 1 && ohneKontoWarten) {
        text += " Die Gutschrift " + nr + " wartet auf ihr Aufwandskonto, um gebucht zu werden.";
        continue;
      }
      if (r.get<int64_t>(2) < 1)
        throw Error("die Gutschrift " + nr + " bezieht sich auf die Rechnung " + nrOderID(x->get<std::string>(2), z) +
                    " und wird mit ihr gebucht – bitte zuerst ihr Aufwandskonto wählen");
      // What it takes back follows from the set-off still to be decided:
      // booked once that is known, naming what it waits for.
      if (r.get<double>(3) < -0.004 && !entschieden) continue;
      try {
        BookTx(tx, g, userID);
      } catch (const std::exception& e) {
        throw Error("die Gutschrift " + nr + " zu dieser Rechnung ließ sich nicht mitbuchen: " + e.what());
      }
      text += " Die Gutschrift " + nr + " ist mit dieser Rechnung gebucht.";
    }
  }
  return text;
}

}  // namespace kh::betriebe::eingang
