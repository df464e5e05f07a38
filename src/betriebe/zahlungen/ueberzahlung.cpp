// The overpayment plan of an invoice.
#include "betriebe/zahlungen/ueberzahlung.h"

#include <algorithm>
#include <cmath>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/konten.h"
#include "common/log.h"
#include "finance/ausgang_offen.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// Amounts are doubles. Rounding after each step keeps them at cents, and the comparisons in this
// file add a tolerance of about half a cent.
double uzR2(double v) { return money::RoundN(v, 2); }

// Appended to both booking queries below, so a cancelled or reversed posting counts neither as
// received dunning costs nor as a source of the revenue account. COALESCE lets rows with NULL in
// these columns pass as live.
const char* kUzLive =
    "COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0";

// The sum of earlier overpayment rows of the invoice whose text begins so.
double uzErhalten(const db::DB& db, const Document& d, const std::string& text) {
  try {
    // The description is matched as a prefix, so a posting with further text after it still
    // counts. SUM over no rows is NULL, which COALESCE turns into 0.
    auto r = db.queryOpt(std::string("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `source_type` = "
                                     "'bank_import' AND `reference` = ? AND `description` LIKE ? AND ") +
                             kUzLive,
                         {d.DocumentNumber, text + "%"});
    return r ? r->get<double>(0) : 0;
  } catch (const std::exception&) {
    // Read as none, the dunning costs already booked would be planned again.
    rethrowWrapped("Gebuchte Mahnkosten der Rechnung konnten nicht gelesen werden");
  }
}

// The credit account of the invoice's largest live receivable row, at the
// rate when mitSatz.
int64_t uzErloesAusBuchung(const db::DB& db, const Document& d, bool mitSatz, double satz) {
  std::string sql = std::string("SELECT `credit_account_id` FROM `bookings` WHERE `source_type` = "
                                "'invoice_receivable' AND `source_id` = ? AND ") +
                    kUzLive;
  db::Params p{d.ID};
  if (mitSatz) {
    // The rate is compared with a tolerance because it is a floating-point value; a NULL rate
    // counts as 0 and so matches a tax-free surplus.
    sql += " AND ABS(COALESCE(`vat_rate`, 0) - ?) < 0.01";
    p.push_back(satz);
  }
  // The id breaks ties between equal amounts, so the same invoice gives the same account on each
  // call.
  auto r = db.queryOpt(sql + " ORDER BY `amount` DESC, `id` LIMIT 1", p);
  // A row without a credit account reads like no row: 0 tells the caller to try its next source.
  if (r && !r->at(0).isNull()) return r->get<int64_t>(0);
  return 0;
}

}  // namespace

std::pair<int64_t, int64_t> mahnkostenKonten(const db::DB& db) {
  try {
    const bool skr04 = ErkenneKontenrahmen(db, "") == "skr04";
    int64_t gebuehr = accountByNumberAktiv(db, skr04 ? "4830" : "2700");
    int64_t zins = accountByNumberAktiv(db, skr04 ? "7100" : "2650");
    // Each account stands in for the other when only one is active. After both steps the first is
    // below 1 only if neither was found, which is why mahnkostenAufteilen tests just that one.
    if (gebuehr < 1 && zins > 0) gebuehr = zins;
    if (zins < 1) zins = gebuehr;
    return {gebuehr, zins};
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Konten für Gebühren und Zinsen nicht lesbar: ") + ex.what());
    return {0, 0};
  }
}

void mahnkostenAufteilen(Ueberzahlung& plan, const db::DB& db, const Document& d) {
  double gebuehr = 0, zins = 0;
  try {
    // One dunning counts, the one with the highest level and, among equals, the highest id. Fees
    // and interest of other dunnings are not added to it.
    auto r = db.queryOpt(
        "SELECT COALESCE(`fee`, 0), COALESCE(`interest`, 0) FROM `dunnings` WHERE `document_id` = ? ORDER BY "
        "`level` DESC, `id` DESC LIMIT 1",
        {d.ID});
    if (!r) return;
    gebuehr = r->get<double>(0);
    zins = r->get<double>(1);
  } catch (const std::exception& e) {
    // The overpayment stays one amount, without dunning costs split off.
    log::line(log::kWarnung, "Mahnkosten der Rechnung " + d.DocumentNumber + " nicht lesbar: " + e.what());
    return;
  }
  if (gebuehr + zins < 0.005) return;
  const auto [gebuehrKonto, zinsKonto] = mahnkostenKonten(db);
  // Without an account the shares stay 0 and the surplus remains undivided in Mehrbetrag.
  if (gebuehrKonto < 1) return;
  const std::string basis = "Überzahlung Rechnung " + d.DocumentNumber;
  // The fee is served before the interest. With 121 received on 119 open, a fee of 5 and interest
  // of 1.20, the surplus of 2 goes to the fee, rest becomes 0 and no interest is planned.
  // Mehrbetrag itself is not reduced; the shares are parts of it.
  double rest = plan.Mehrbetrag;
  // The description text is what ties earlier postings to the fee. If the wording of the posted
  // text and this prefix drift apart, costs already received are planned again.
  const double offeneGebuehr = uzR2(gebuehr - uzErhalten(db, d, basis + " – Mahngebühren (nicht steuerbar)"));
  if (offeneGebuehr > 0.004) {
    plan.Mahngebuehr = uzR2(std::min(rest, offeneGebuehr));
    rest = uzR2(rest - plan.Mahngebuehr);
  }
  const double offenerZins = uzR2(zins - uzErhalten(db, d, basis + " – Verzugszinsen (nicht steuerbar)"));
  if (offenerZins > 0.004 && rest > 0.004) plan.Verzugszins = uzR2(std::min(rest, offenerZins));
  // The accounts are set even when both shares came out as 0, so a set account does not mean there
  // is something to post.
  plan.MahngebuehrKontoID = gebuehrKonto;
  plan.VerzugszinsKontoID = zinsKonto;
}

Ueberzahlung UeberzahlungPlanen(const db::DB& db, const Document* inv, double amount) {
  Ueberzahlung plan;
  const double betrag = uzR2(std::abs(amount));
  plan.Rechnungsanteil = betrag;
  // On this return the whole amount stays the invoice's share and nothing is surplus, as for a
  // null invoice.
  if (!inv || inv->DocumentType != "invoice" || inv->TotalGross <= 0 || inv->InvoiceKind == "down_payment" ||
      !inv->IsLocked || inv->Status == "cancelled" || inv->Status == "refunded")
    return plan;
  const Document& d = *inv;
  // What the ledger keeps open for it (its credit notes included), as the
  // invoice page and the bank proposals show it.
  const double offen = finance::AusgangOffen(db, d.ID);
  // An amount of 119.004 was rounded to 119.00 and is no surplus on 119 open, while 119.01 exceeds
  // 119.004 and gives 0.01. With nothing open, the full amount stays in Rechnungsanteil.
  if (offen < 0.005 || !(betrag > offen + 0.004)) return plan;
  plan.Rechnungsanteil = offen;
  plan.Mehrbetrag = uzR2(betrag - offen);
  // Needs Mehrbetrag to be set already, since the split starts from it.
  mahnkostenAufteilen(plan, db, d);
  const std::string& s = d.TaxScheme;
  plan.MitUSt = !(s == "export" || s == "intra_eu" || s == "margin_scheme" || s == "reverse_charge" ||
                  s == "small_business");
  auto gruppen = d.TaxBreakdown();
  // The surplus gets a single rate, that of the bucket with the largest net amount by absolute
  // value. The stable sort keeps the given order among equal buckets.
  std::stable_sort(gruppen.begin(), gruppen.end(),
                   [](const TaxRateBucket& a, const TaxRateBucket& b) { return std::abs(a.Net) > std::abs(b.Net); });
  if (plan.MitUSt && !gruppen.empty()) plan.Steuersatz = uzR2(gruppen.front().Rate);
  // Also reached with an empty breakdown or a tax-free scheme, so MitUSt is true only together
  // with a positive rate.
  if (plan.Steuersatz < 0.005) {
    plan.MitUSt = false;
    plan.Steuersatz = 0;
  }
  // The account is sought in three steps: a receivable posting at the same rate, then one at
  // whatever rate, then the business's configured revenue account.
  plan.ErloesKontoID = uzErloesAusBuchung(db, d, true, plan.Steuersatz);
  if (plan.ErloesKontoID == 0) plan.ErloesKontoID = uzErloesAusBuchung(db, d, false, 0);
  if (plan.ErloesKontoID == 0) {
    try {
      const Betrieb b = Repository(db).Get(d.BetriebID);
      db::Session s = db.conn();
      plan.ErloesKontoID = resolveRevenueAccountID(s, d.BetriebID, b.MainDBRevenueAccountID.value_or(0), plan.Steuersatz);
    } catch (const std::exception& e) {
      // A failed lookup does not spoil the plan; ErloesKontoID stays 0 and the amounts remain
      // usable.
      log::line(log::kFehler, "Überzahlung Rechnung " + d.DocumentNumber + ": Erlöskonto nicht ermittelbar: " + e.what());
    }
  }
  return plan;
}

}  // namespace kh::betriebe
