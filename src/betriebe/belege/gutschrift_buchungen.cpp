// Self-billing credit notes after finalisation: the purchase postings
// (expense and input VAT against the payable, § 13b self-assessment,
// acquisition tax), the stock receipt, the payout by SEPA transfer and the
// cancellation. Postings and receipt run inside the finalisation's
// transaction, so a refused posting leaves the draft as it was.
#include <cmath>
#include <cstdio>
#include <map>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "betriebe/stamm/kennungen.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/umsatzsteuer_eu.h"
#include "common/error.h"
#include "common/log.h"
#include "schema/datenarten.h"
#include "common/strings.h"
#include "finance/geldtuer.h"
#include "finance/kontenfindung.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// Finalising goes through finalizeSelfBillingTx, which books the stock receipt and then has
// gsBuchen write the postings under a savepoint; what cannot be booked is thrown as a gsHinweis
// and comes back as a note. A note about missing configuration then becomes an error that stops
// the finalisation. The booking ids kept on the document and the stock movements tagged
// "self_billing" with its id are what CancelSelfBilling later reads to undo both. The payout is
// one row of `sepa_requests` per document: SelfBillingPayout judges whether it is possible,
// QueueSelfBillingPayout writes it under the group's lock, and the cancellation refuses once that
// row is exported or paid.
constexpr const char* kGsKeineIntegration = "Buchungsintegration nicht verfügbar.";
constexpr const char* kGsNichtsZuBuchen = "Die Gutschrift enthält keine buchbaren Beträge.";

// Less than half a cent counts as nothing: 0.004 is zero, 0.01 is not. It also serves for amounts
// not yet rounded to cents.
bool gsNull(double v) { return std::abs(v) < 0.005; }

// The format must take exactly one double, and a literal percent sign in it is written as %%.
std::string gsProzent(const char* fmt, double rate) {
  char b[160];
  std::snprintf(b, sizeof b, fmt, rate);
  return b;
}

// A note of the postings, carried out of the savepoint.
struct gsHinweis {
  // The type is not derived from std::exception, so handlers for std::exception let it pass and
  // bookSelfBilling catches it by its own type. The text is shown to the user as the note.
  std::string text;
};

// The repository is built on the connection, but the callers move stock through MoveTx with their
// own transaction, so that the movements commit or vanish with the document.
StockRepository gsLager(const DocumentRepository& r) {
  StockRepository lager(r.DB);
  lager.Dialect = r.DB.dialect();  // the dialect of the connection in use
  return lager;
}

// Builds one posting from the document. Amounts are stored as magnitudes, so the direction lies
// only in which account is debited (soll) and which is credited (haben). For self-assessed tax,
// betrag is the tax and netto its base: 190 on 1000 gives Amount 190 and NetAmount 1000.
ExactBookingInput gsZeile(const Document& d, const std::string& nummer, const std::string& text, int64_t soll,
                          int64_t haben, double betrag, double netto, double ust, double satz,
                          const std::string& quelle, bool ustZeile, int64_t kst, int64_t userID) {
  ExactBookingInput in;
  in.BookingNumber = nummer;
  // Both dates are the document's, not today's, so the posting falls into the period of the credit
  // note even when it is finalised later.
  in.BookingDate = in.ValueDate = d.DocumentDate;
  in.Description = text;
  in.DebitAccountID = soll;
  in.CreditAccountID = haben;
  in.Amount = in.GrossAmount = std::abs(betrag);
  in.NetAmount = std::abs(netto);
  in.VatAmount = std::abs(ust);
  in.VatRate = satz;
  in.BetriebID = d.BetriebID;
  in.CostCenterID = kst;
  in.Reference = d.DocumentNumber;
  in.SourceType = quelle;
  in.SourceID = d.ID;
  in.CreatedBy = userID;
  in.IsVatBooking = ustZeile;
  return in;
}

// The acquisition-tax rows of an intra-EU purchase; throws gsHinweis.
std::vector<int64_t> gsEUErwerb(const DocumentRepository& r, db::Tx& tx, const Document& d, const std::string& basis,
                                const std::string& text, int64_t kst, int64_t userID, int64_t ohneAbzugAuf) {
  // Both VAT ids are checked before any acquisition row is written. A missing business, contact or
  // id leaves the string empty, and the check decides on that.
  std::string ustIdBetrieb;
  if (auto b = tx.queryOpt("SELECT COALESCE(`vat_id`, '') FROM `betriebe` WHERE `id` = ?", {d.BetriebID}))
    ustIdBetrieb = b->get<std::string>(0);
  if (!GermanVATIDLooksPlausible(ustIdBetrieb))
    throw gsHinweis{"Für einen innergemeinschaftlichen Erwerb muss beim Betrieb eine plausible deutsche USt-IdNr. "
                    "(DE…) hinterlegt sein - nicht gebucht."};
  std::string ustIdEmpfaenger;
  if (d.ContactID && *d.ContactID > 0)
    if (auto k = tx.queryOpt("SELECT COALESCE(`vat_id`, '') FROM `contacts` WHERE `id` = ?", {*d.ContactID}))
      ustIdEmpfaenger = k->get<std::string>(0);
  if (!ForeignEUVATCountry(ustIdEmpfaenger).second)
    throw gsHinweis{"Für einen innergemeinschaftlichen Erwerb braucht der Zahlungsempfänger eine USt-IdNr. aus einem "
                    "anderen EU-Mitgliedstaat (Kontakt) - nicht gebucht."};
  std::vector<int64_t> ids;
  int pos = 0;
  // The rate comes from `regular_tax_rate` of the lines; zero or NULL counts as 19 and falls into
  // the same group as a real 19. Lines of 100 without a rate and 200 at 19 make one group of 300
  // with 57 tax.
  for (const auto& g : tx.query("SELECT CASE WHEN `regular_tax_rate` > 0 THEN `regular_tax_rate` ELSE 19 END, "
                                "SUM(`line_net`) FROM `document_items` WHERE `document_id` = ? GROUP BY CASE WHEN "
                                "`regular_tax_rate` > 0 THEN `regular_tax_rate` ELSE 19 END",
                                {d.ID})) {
    // Counted before the skip below, so the suffixes may have gaps: if the first group has no tax,
    // the first row written ends in -EU2.
    ++pos;
    const double satz = money::RoundN(g.get<double>(0), 2);
    const double netto = money::RoundN(g.get<double>(1), 2);
    const double steuer = money::RoundN(netto * satz / 100.0, 2);
    // Skipped before the account lookup, so a group without tax does not demand accounts for its
    // rate.
    if (gsNull(steuer)) continue;
    auto paar = ReverseChargeAccounts(tx, d.BetriebID, "eu_acquisition", satz);
    if (!paar)
      throw gsHinweis{gsProzent("Für den innergemeinschaftlichen Erwerb (%.0f %%) fehlen im Kontenrahmen die Konten "
                                "„Vorsteuer/Umsatzsteuer aus innergemeinschaftlichem Erwerb“ - nicht gebucht.",
                                satz)};
    char nr[24];
    std::snprintf(nr, sizeof nr, "-EU%d", pos);
    char beschr[64];
    // Closes the bracket opened in the description below, giving for example "Erwerbsteuer
    // (<Label>, 19 %) zu Abrechnungsgutschrift <number>".
    std::snprintf(beschr, sizeof beschr, ", %.0f %%) zu ", satz);
    try {
      // The tax is owed and deducted in one row: debit input tax, credit output tax, so 57 stands
      // on both sides and the payable is not touched. If ohneAbzugAuf names an account, the debit
      // goes there instead and the tax becomes a cost.
      ExactBookingInput in = gsZeile(d, basis + nr, "Erwerbsteuer (" + paar->Label + beschr + text,
                                     ohneAbzugAuf > 0 ? ohneAbzugAuf : paar->InputAccountID, paar->OutputAccountID,
                                     steuer, netto, steuer, satz, "self_billing_eu_acquisition", true, kst, userID);
      in.ReverseChargeMode = "eu_acquisition";
      ids.push_back(r.Bookings->CreateExactBookingTx(tx, in));
    } catch (const std::exception&) {
      belegFehlerWeiter("Erwerbsteuer (§ 1a UStG)");
    }
  }
  return ids;
}

// The postings inside the repository's transaction; throws gsHinweis.
std::vector<int64_t> gsBuchen(const DocumentRepository& t, int64_t id, int64_t userID) {
  // Needs a repository bound to a transaction; bookSelfBilling hands in such a one and has set the
  // savepoint before.
  db::Tx& tx = *t.Tx;
  const Document d = t.Get(id);
  const Betrieb b = Repository(t.DB, t.Tx).Get(d.BetriebID);
  const auto [aufwand, kreditor] = SelfBillingAccounts(t, &d, &b);
  if (aufwand <= 0 || kreditor <= 0) {
    const char* was = aufwand <= 0 && kreditor <= 0 ? "Aufwands- und Kreditorenkonto fehlen"
                      : aufwand <= 0                ? "Das Aufwandskonto fehlt"
                                                    : "Das Kreditorenkonto fehlt";
    // The sentence "Die Gutschrift ist erstellt, aber nicht gebucht. " is cut out again by
    // finalizeSelfBillingTx, which searches for exactly these characters. A change here must be
    // made there too.
    throw gsHinweis{std::string(was) + ". Die Gutschrift ist erstellt, aber nicht gebucht. " +
                    "Die Konten lassen sich direkt am Beleg wählen; dauerhaft hinterlegen Sie sie " +
                    "beim Kontakt (Standard-Aufwandskonto, Kreditorenkonto) oder in den Betriebs-Einstellungen."};
  }
  const int64_t kst = b.MainDBCostCenterID.value_or(0);
  const auto gruppen = d.TaxBreakdown();
  // With a reason for exemption on the document the groups are posted with their net alone; no
  // input tax row is written and no input tax account is required.
  const bool mitGrund = d.VatExemptReason && !trim(*d.VatExemptReason).empty();
  const int64_t vorsteuer = b.MainDBInputVatAccountID.value_or(0);
  // A small business deducts no input tax: the credit note's tax is part of
  // the expense, a tax it owes itself is owed without the deduction.
  const bool abzug = finance::VorsteuerAbzugsberechtigt(tx, d.BetriebID, d.DocumentDate);
  // Checked before the first posting, and only a group that really carries tax triggers it: a
  // credit note at 0 % is booked without an input tax account.
  if (!mitGrund && abzug && vorsteuer < 1)
    for (const auto& g : gruppen)
      if (!gsNull(g.Tax))
        throw gsHinweis{"Die Gutschrift weist Umsatzsteuer aus, aber im Betrieb ist kein Vorsteuer-Konto hinterlegt – "
                        "nicht gebucht."};
  std::optional<ReverseChargeAccountPair> rc;
  // Reverse charge uses a single rate for the whole document, unlike the acquisition tax, which
  // goes by line. A document rate of 0 falls back to 19, since the self-assessment still needs a
  // rate.
  double rcSatz = d.TaxRate > 0 ? d.TaxRate : 19;
  if (d.TaxScheme == "reverse_charge") {
    rc = ReverseChargeAccounts(tx, d.BetriebID, "reverse_charge_13b", rcSatz);
    if (!rc)
      throw gsHinweis{gsProzent("Für die Steuerschuldnerschaft nach § 13b UStG (%.0f %%) fehlen im Kontenrahmen die "
                                "Konten „Vorsteuer nach § 13b UStG“ und „Umsatzsteuer nach § 13b UStG“ - nicht "
                                "gebucht.",
                                rcSatz)};
  }
  int64_t jahr = 0;
  try {
    // Reads the first four characters: "2026-03-10" gives 2026. A shorter date gives 0, and both
    // that and unreadable text end up in the current year.
    jahr = d.DocumentDate.size() >= 4 ? std::stoll(d.DocumentDate.substr(0, 4)) : 0;
  } catch (const std::exception&) {
    // a document date without a readable year books in the current one below
    jahr = 0;
  }
  if (jahr <= 0) jahr = std::stoll(belegJetzt("%Y"));
  char basisPuffer[64];
  // Business 3, year 2026 and document 42 give AG-3-2026-000042. The rows append -01, -02 and so
  // on, -RC or -EU1, and the document id keeps the numbers of two documents apart.
  std::snprintf(basisPuffer, sizeof basisPuffer, "AG-%lld-%lld-%06lld", (long long)d.BetriebID, (long long)jahr,
                (long long)d.ID);
  const std::string basis = basisPuffer;
  const std::string text = "Abrechnungsgutschrift " + d.DocumentNumber;

  std::vector<int64_t> ids;
  int zaehler = 1;
  // Each call draws the next suffix, so it may be called only once per row; a second call for the
  // same row would leave a gap.
  auto nummer = [&] {
    char n[16];
    std::snprintf(n, sizeof n, "-%02d", zaehler++);
    return basis + n;
  };
  // Sums the nets after rounding and without the skipped groups, so the reverse-charge base equals
  // what was posted as net expense.
  double nettoSumme = 0;
  for (const auto& g : gruppen) {
    const double netto = money::RoundN(g.Net, 2);
    if (gsNull(netto)) continue;
    nettoSumme += netto;
    const double ust = money::RoundN(g.Tax, 2);
    // True only when the document shows tax that the business may not deduct and no exemption
    // reason is given; that tax is then added to the expense.
    const bool inAufwand = !abzug && !mitGrund && !gsNull(ust);
    std::string zusatz;
    if (g.Rate > 0) zusatz = gsProzent(" (Einkauf %.0f%%)", g.Rate);
    else if (d.TaxScheme == "reverse_charge") zusatz = " (Einkauf, Steuerschuldnerschaft § 13b UStG)";
    else zusatz = " (Einkauf steuerfrei)";
    // A group of 100 net and 19 tax gives two rows with deduction, 100 expense and 19 input tax,
    // both against the payable. Without deduction it is one row of 119. The payable ends at 119
    // either way.
    const double kosten = inAufwand ? money::RoundN(netto + ust, 2) : netto;
    ids.push_back(t.Bookings->CreateExactBookingTx(
        tx, gsZeile(d, nummer(), text + zusatz, aufwand, kreditor, kosten, kosten, 0, g.Rate, "self_billing_expense",
                    false, kst, userID)));
    // Nothing is left to post for the tax: it is either zero, left out because of the exemption
    // reason, or already inside the expense row.
    if (mitGrund || gsNull(ust) || inAufwand) continue;
    ids.push_back(t.Bookings->CreateExactBookingTx(
        tx, gsZeile(d, nummer(), text + gsProzent(" (Vorsteuer %.0f%%)", g.Rate), vorsteuer, kreditor, ust, 0, ust,
                    g.Rate, "self_billing_input_vat", false, kst, userID)));
  }
  if (rc) {
    const double netto = money::RoundN(nettoSumme, 2);
    // Computed once from the total, not per group: 1000 net at 19 gives 190. The payable stays at
    // what the expense rows put there, because this tax is owed to the tax office and not to the
    // payee.
    const double steuer = money::RoundN(netto * rcSatz / 100.0, 2);
    if (!gsNull(steuer)) {
      try {
        // Without the right to deduct, the debit moves from the input tax account to the expense,
        // while the output tax is owed in both cases. The fixed suffix suffices because a document
        // has at most one such row.
        ExactBookingInput in = gsZeile(d, basis + "-RC", "Steuerschuldumkehr (" + rc->Label + ") zu " + text,
                                       abzug ? rc->InputAccountID : aufwand, rc->OutputAccountID, steuer, netto,
                                       steuer, rcSatz, "self_billing_reverse_charge", true, kst, userID);
        // A partner at home (or of no known country) renders a service of
        // § 13b Abs. 2, one in another EU state one of Abs. 1: the posting
        // keeps which, whatever the contact says later.
        std::string land;
        if (d.ContactID && *d.ContactID > 0)
          if (auto k = tx.queryOpt("SELECT COALESCE(`country`, '') FROM `contacts` WHERE `id` = ?", {*d.ContactID}))
            land = toUpper(trim(k->get<std::string>(0)));
        in.ReverseChargeMode = land.empty() || land == "DE" ? "rc13b_inland" : "reverse_charge_13b";
        ids.push_back(t.Bookings->CreateExactBookingTx(tx, in));
      } catch (const std::exception&) {
        belegFehlerWeiter("Selbstveranlagung (§ 13b UStG)");
      }
    }
  }
  // Zero as last argument means normal deduction; otherwise the expense account takes the debit of
  // the acquisition tax.
  if (d.TaxScheme == "intra_eu")
    for (int64_t i : gsEUErwerb(t, tx, d, basis, text, kst, userID, abzug ? 0 : aufwand)) ids.push_back(i);
  // Reached when every amount rounds to nothing. This note does not count as a configuration
  // problem, so the document can still be finalised without postings.
  if (ids.empty()) throw gsHinweis{kGsNichtsZuBuchen};
  return ids;
}

// Removes spaces and tabs inside the number too and turns it to upper case: " de12 3456 " becomes
// "DE123456". A missing value gives an empty string, which SelfBillingPayout reports as a missing
// IBAN.
std::string gsIBAN(const std::optional<std::string>& s) {
  std::string out;
  for (char c : trim(s.value_or("")))
    if (c != ' ' && c != '\t') out += c;
  return toUpper(out);
}

}  // namespace

// The decision rests on comparing the text with the two constants. Any other non-empty note counts
// as a configuration problem and stops the finalisation, so a newly added gsHinweis blocks unless
// it is excluded here.
bool SelfBillingKonfigurationsHinweis(const std::string& note) {
  return !note.empty() && note != kGsKeineIntegration && note != kGsNichtsZuBuchen;
}

// Writes the ids as a list such as "12,13", which CancelSelfBilling splits at the comma again. An
// empty list leaves the column as it is rather than clearing it.
void storeBookingIDs(db::Session& s, int64_t id, const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  std::vector<std::string> teile;
  for (int64_t i : ids) teile.push_back(std::to_string(i));
  s.exec("UPDATE `documents` SET `main_db_booking_ids` = ? WHERE `id` = ?", {join(teile, ","), id});
}

// A configuration gap may show only after some rows exist, for example missing acquisition
// accounts after the expense rows. The savepoint takes those rows back while the surrounding
// transaction, with the stock receipt in it, stays usable. Other errors are passed on to the
// caller.
BookingResult bookSelfBilling(const DocumentRepository& r, int64_t id, int64_t userID) {
  BookingResult res;
  if (!r.Bookings) {
    res.Note = kGsKeineIntegration;
    return res;
  }
  return belegInTx(r, [&](const DocumentRepository& t) {
    BookingResult out;
    db::Tx& tx = *t.Tx;
    tx.exec("SAVEPOINT `gs_buchung`");
    try {
      out.IDs = gsBuchen(t, id, userID);
    } catch (const gsHinweis& h) {
      // Rolling back to a savepoint does not remove it, so it is released as well.
      tx.exec("ROLLBACK TO SAVEPOINT `gs_buchung`");
      tx.exec("RELEASE SAVEPOINT `gs_buchung`");
      out.Note = h.text;
      return out;
    } catch (const std::exception& e) {
      // A transient failure such as a deadlock may already have ended the transaction and the
      // savepoint with it. Rolling back to it would then fail and hide the original error, so that
      // error goes on untouched.
      if (!db::isTransient(e)) {
        tx.exec("ROLLBACK TO SAVEPOINT `gs_buchung`");
        tx.exec("RELEASE SAVEPOINT `gs_buchung`");
      }
      throw;
    }
    tx.exec("RELEASE SAVEPOINT `gs_buchung`");
    // Saved in the same transaction as the postings, so the document never names rows that were
    // not committed.
    storeBookingIDs(tx, id, out.IDs);
    out.Posted = true;
    return out;
  });
}

// The receipt runs before the postings, so the error thrown below relies on the caller's
// transaction to undo the stock as well. Call it only inside the transaction that finalises the
// document.
FinalizeResult finalizeSelfBillingTx(const DocumentRepository& r, int64_t id, int64_t userID) {
  applySelfBillingStockIn(r, id, userID);
  const BookingResult br = bookSelfBilling(r, id, userID);
  if (br.Posted) return {true, ""};
  if (r.Bookings && SelfBillingKonfigurationsHinweis(br.Note)) {
    std::string grund = br.Note;
    // The note says the credit note has been created, which would be untrue here, because the
    // error leaves it a draft. The remaining text still names the missing accounts.
    const std::string erstellt = "Die Gutschrift ist erstellt, aber nicht gebucht. ";
    if (auto p = grund.find(erstellt); p != std::string::npos) grund.erase(p, erstellt.size());
    throw Error("Die Abrechnungsgutschrift kann nicht finalisiert werden, weil sie sonst nicht in der Buchhaltung "
                "landen würde: " +
                grund + " Der Beleg bleibt bis dahin als Entwurf bearbeitbar.");
  }
  // Without a booking integration, or with nothing but zero amounts, the document is finalised
  // unposted and the note tells why.
  return {false, br.Note};
}

// --- stock ------------------------------------------------------------------------------

void applySelfBillingStockIn(const DocumentRepository& r, int64_t id, int64_t userID) {
  // Stock is secondary to the document: a failed receipt is logged and the finalisation goes on.
  // Transient errors in reading the lines are the exception and are thrown. The returned zeros
  // carry no meaning.
  belegInTx(r, [&](const DocumentRepository& t) {
    db::Tx& tx = *t.Tx;
    auto kopf = tx.queryOpt("SELECT `document_number` FROM `documents` WHERE `id` = ?", {id});
    if (!kopf) return 0;
    const std::string nummer = kopf->get<std::string>(0);
    std::vector<std::pair<int64_t, double>> zeilen;
    try {
      // Lines without a variant and lines whose quantity is NULL, zero or negative bring nothing
      // into stock.
      for (const auto& z : tx.query("SELECT `variant_id`, `quantity` FROM `document_items` WHERE `document_id` = ? AND "
                                    "`variant_id` > 0 ORDER BY `position`, `id`",
                                    {id}))
        if (!z.at(1).isNull() && z.get<double>(1) > 0) zeilen.push_back({z.get<int64_t>(0), z.get<double>(1)});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      log::line(log::kFehler, "Abrechnungsgutschrift " + std::to_string(id) + ": Positionen für den Wareneingang: " + e.what());
      return 0;
    }
    if (zeilen.empty()) return 0;
    // The active warehouse with the lowest id is the fallback for variants that have no stock row
    // yet. If no warehouse is active, nothing at all is received.
    auto erstes = tx.queryOpt("SELECT `id` FROM `warehouses` WHERE `is_active` = 1 ORDER BY `id` LIMIT 1");
    if (!erstes) return 0;
    const int64_t standard = erstes->get<int64_t>(0);
    const StockRepository lager = gsLager(t);
    for (const auto& zeile : zeilen) {
      // named values, not a structured binding: clang 14 cannot capture one in the lambda below
      const auto& variante = zeile.first;
      const auto& menge = zeile.second;
      auto p = tx.queryOpt("SELECT p.`track_stock` FROM `product_variants` pv JOIN `products` p ON p.`id` = "
                           "pv.`product_id` WHERE pv.`id` = ?",
                           {variante});
      // Products that do not track stock, and variants that no longer exist, are passed over.
      if (!p || p->get<int64_t>(0) != 1) continue;
      int64_t ziel = 0;
      // Goods go where most of the variant already lies: with 5 in warehouse 2 and 12 in warehouse
      // 7 they go to 7. On equal quantities the lower warehouse id wins, so the choice is
      // repeatable.
      if (auto s = tx.queryOpt("SELECT `warehouse_id` FROM `stock_levels` WHERE `variant_id` = ? ORDER BY `quantity` "
                               "DESC, `warehouse_id` LIMIT 1",
                               {variante}))
        ziel = s->get<int64_t>(0);
      if (ziel <= 0) ziel = standard;
      const double m = std::abs(menge);
      // The reference "self_billing" with the document id is what selfBillingStockReverse searches
      // for; a movement without it would stay in stock after a cancellation. A failed line does
      // not keep the following ones from being received.
      if (!lagerSicher(tx, [&] {
            lager.MoveTx(tx, variante, ziel, "in", m, "self_billing", id, "Ankauf Abrechnungsgutschrift " + nummer,
                         userID);
          }))
        log::line(log::kFehler, "Abrechnungsgutschrift " + std::to_string(id) + ": Wareneingang Variante " +
                  std::to_string(variante) + " nicht gebucht");
    }
    return 0;
  });
}

void selfBillingStockReverse(const DocumentRepository& r, int64_t id, const std::string& number, int64_t userID) {
  belegInTx(r, [&](const DocumentRepository& t) {
    db::Tx& tx = *t.Tx;
    db::Rows salden;
    try {
      // Works from the movements really booked, not from the document's lines, so a receipt that
      // failed is not taken out. Outgoing quantities count negative whatever their stored sign: 5
      // in and -5 out give 0, and a repeated reversal moves nothing.
      salden = tx.query("SELECT `variant_id`, `warehouse_id`, SUM(CASE WHEN `movement_type` = 'in' THEN `quantity` "
                        "WHEN `movement_type` = 'out' THEN -ABS(`quantity`) ELSE 0 END) FROM `stock_movements` WHERE "
                        "`reference_type` = 'self_billing' AND `reference_id` = ? GROUP BY `variant_id`, "
                        "`warehouse_id` ORDER BY `variant_id`, `warehouse_id`",
                        {id});
    } catch (const std::exception& e) {
      if (db::isTransient(e)) throw;
      log::line(log::kFehler, "Abrechnungsgutschrift " + std::to_string(id) + ": Bestandsrückbuchung: " + e.what());
      return 0;
    }
    const StockRepository lager = gsLager(t);
    for (const auto& s : salden) {
      const int64_t variante = s.get<int64_t>(0), lagerort = s.get<int64_t>(1);
      const double saldo = money::RoundN(s.get<double>(2), 4);
      if (saldo <= 0.00001) continue;
      std::string fehler;
      // lagerSicher reports only success or failure, so the message is kept aside for the log and
      // the exception thrown on, for the move to count as failed.
      const bool ok = lagerSicher(tx, [&] {
        try {
          lager.MoveTx(tx, variante, lagerort, "out", -saldo, "self_billing", id, "Storno Abrechnungsgutschrift " + number,
                       userID);
        } catch (const std::exception& e) {
          fehler = e.what();
          throw;
        }
      });
      if (!ok)
        log::line(log::kFehler, "Abrechnungsgutschrift " + std::to_string(id) + ": Bestandsrückbuchung Variante " +
                  std::to_string(variante) + ": " + fehler);
    }
    return 0;
  });
}

// --- payout -------------------------------------------------------------------------------

SelfBillingPayoutState SelfBillingPayout(const DocumentRepository& r, const Document* d) {
  SelfBillingPayoutState s;
  if (!d || d->DocumentType != "self_billing") return s;
  if (!d->IsLocked) {
    s.Reason = "Der Beleg ist noch ein Entwurf – Überweisungen lassen sich erst nach dem Finalisieren vormerken.";
    return s;
  }
  const std::string zahlart = trim(d->PaymentMethod.value_or(""));
  // An empty payment method is accepted as a transfer. Otherwise one of the three words must occur
  // in it, in lower case, so a value like "sepa_transfer" passes.
  if (!zahlart.empty() && zahlart.find("transfer") == std::string::npos &&
      zahlart.find("ueberweisung") == std::string::npos && zahlart.find("überweisung") == std::string::npos) {
    s.Reason = "Die Zahlungsweise dieses Belegs ist nicht Überweisung.";
    return s;
  }
  std::optional<SelfBillingContact> k;
  try {
    // An error in reading the contact that is not transient is treated like a missing payee.
    k = ContactFor(r, d->ID);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  if (!k) {
    s.Reason = "Zum Beleg ist kein Zahlungsempfänger hinterlegt.";
    return s;
  }
  s.AccountHolder = trim(k->DisplayName());
  s.IBAN = gsIBAN(k->IBAN);
  s.BIC = toUpper(trim(k->BIC.value_or("")));
  if (d->Status == "cancelled") {
    s.Reason = "Der Beleg ist storniert.";
    return s;
  }
  // What is still to be paid, whatever sign the two amounts are stored with: a total of -1190 with
  // 190 paid leaves 1000.
  s.Amount = money::RoundN(std::abs(d->TotalGross) - std::abs(d->PaidAmount), 2);
  const std::string sql = "SELECT `amount`, `status` FROM `sepa_requests` WHERE `source_type` = 'self_billing' AND "
                          "`source_id` = ?";
  // Read through the transaction when there is one, so that the queueing sees the state its lock
  // protects.
  if (auto q = r.Tx ? r.Tx->queryOpt(sql, {d->ID}) : r.DB.queryOpt(sql, {d->ID})) {
    s.Queued = true;
    s.QueuedAmount = q->get<double>(0);
    s.QueuedStatus = q->get<std::string>(1);
  }
  if (s.IBAN.empty()) {
    s.Reason = "Beim Zahlungsempfänger ist keine IBAN hinterlegt – bitte im Kontakt ergänzen.";
    return s;
  }
  if (!IsValidIBAN(s.IBAN)) {
    s.Reason = "Die IBAN des Zahlungsempfängers (" + s.IBAN + ") ist ungültig (Prüfziffer) – bitte im Kontakt korrigieren.";
    return s;
  }
  // Also covers an overpaid document, whose remaining amount is negative.
  if (s.Amount < 0.005) {
    s.Reason = std::abs(d->TotalGross) < 0.005 ? "Der Betrag des Belegs ist null."
                                               : "Der Betrag ist bereits vollständig ausgezahlt.";
    return s;
  }
  // A request that is open or cancelled does not stand in the way; queueing again overwrites it.
  if (s.Queued && (s.QueuedStatus == "exported" || s.QueuedStatus == "paid")) {
    s.Reason = "Die Überweisung ist bereits exportiert.";
    return s;
  }
  s.Possible = true;
  return s;
}

// Only the id of the passed document is used; everything else is read again after the lock, since
// the caller's copy may be out of date. Returns the amount queued.
double QueueSelfBillingPayout(const DocumentRepository& repo, const Document& vorher, int64_t bankAccountID) {
  // The one door for money: the payout is decided on the document as its
  // group's lock leaves it, and queued in the same transaction, so that a
  // cancellation, a payment or another payout at the same moment is either
  // in it or waits for it.
  return belegInTx(repo, [&](const DocumentRepository& r) {
    finance::AusgangSperren(*r.Tx, vorher.ID);
    Document d;
    try {
      d = r.Get(vorher.ID);
    } catch (...) {
      belegFehlerWeiter("Gutschrift nicht gefunden");
    }
    const SelfBillingPayoutState s = SelfBillingPayout(r, &d);
    if (!s.Possible)
      throw Error(s.Reason.empty() ? "Die Überweisung lässt sich für diesen Beleg nicht vormerken." : s.Reason);
    // Yields 0 both for no row and for NULL, so each fallback below can test simply for konto <=
    // 0.
    auto eins = [&](const std::string& sql, const db::Params& p) -> int64_t {
      auto q = r.Tx->queryOpt(sql, p);
      return q && !q->at(0).isNull() ? q->get<int64_t>(0) : 0;
    };
    // The order runs from the most specific to the most general: the given account, the one set at
    // the business, its own default, any default, and at last any active bank account.
    int64_t konto = bankAccountID;
    if (konto <= 0) konto = eins("SELECT `main_db_bank_account_id` FROM `betriebe` WHERE `id` = ?", {d.BetriebID});
    // the default account of the document's business, then any default (each
    // business keeps its own)
    if (konto <= 0 && d.BetriebID > 0)
      konto = eins("SELECT ba.`id` FROM `bank_accounts` ba WHERE ba.`is_default` = 1 AND ba.`is_active` = 1 AND "
                   "COALESCE(ba.`account_type`, 'bank') = 'bank' AND " +
                       schema::BindungAn("bank_accounts", "ba", std::to_string(d.BetriebID)) + " ORDER BY ba.`id` LIMIT 1",
                   {});
    if (konto <= 0)
      konto = eins("SELECT `id` FROM `bank_accounts` WHERE `is_default` = 1 AND `is_active` = 1 AND "
                   "COALESCE(`account_type`, 'bank') = 'bank' ORDER BY `id` LIMIT 1",
                   {});
    if (konto <= 0)
      konto = eins("SELECT `id` FROM `bank_accounts` WHERE `is_active` = 1 AND COALESCE(`account_type`, 'bank') = 'bank' "
                   "ORDER BY `id` LIMIT 1",
                   {});
    // The values follow the order of the placeholders in the insert below, with the document id as
    // the ninth; type, source and status are literals there. If no account was found, the request
    // is queued with NULL as its account.
    const db::Params p = {konto > 0 ? db::Value(konto) : db::Value(db::Null{}),
                          s.AccountHolder,
                          s.IBAN,
                          s.BIC.empty() ? db::Value(db::Null{}) : db::Value(s.BIC),
                          s.Amount,
                          d.DocumentNumber,
                          "Abrechnungsgutschrift " + d.DocumentNumber,
                          belegJetzt("%Y-%m-%d"),
                          d.ID};
    const std::string einfuegen =
        "INSERT INTO `sepa_requests` (`bank_account_id`, `account_holder`, `iban`, `bic`, `amount`, `reference_number`, "
        "`remittance_info`, `requested_date`, `source_id`, `request_type`, `source_type`, `status`) VALUES (?, ?, ?, ?, "
        "?, ?, ?, ?, ?, 'credit_transfer', 'self_billing', 'open') ";
    // The upsert in the form of the engine in use, so that a real failure is
    // reported as itself.
    const std::string sql =
        r.Tx->dialect() == db::kMariaDB
            ? einfuegen +
                  "ON DUPLICATE KEY UPDATE `bank_account_id` = VALUES(`bank_account_id`), `account_holder` = "
                  "VALUES(`account_holder`), `iban` = VALUES(`iban`), `bic` = VALUES(`bic`), `amount` = VALUES(`amount`), "
                  "`reference_number` = VALUES(`reference_number`), `remittance_info` = VALUES(`remittance_info`), "
                  "`requested_date` = VALUES(`requested_date`), `status` = 'open'"
            : einfuegen +
                  "ON CONFLICT (`source_type`, `source_id`) DO UPDATE SET `bank_account_id` = excluded.`bank_account_id`, "
                  "`account_holder` = excluded.`account_holder`, `iban` = excluded.`iban`, `bic` = excluded.`bic`, "
                  "`amount` = excluded.`amount`, `reference_number` = excluded.`reference_number`, `remittance_info` = "
                  "excluded.`remittance_info`, `requested_date` = excluded.`requested_date`, `status` = 'open'";
    try {
      r.Tx->exec(sql, p);
    } catch (const std::exception& e) {
      // Passed on unwrapped, so that callers can still recognise it as transient.
      if (db::isTransient(e)) throw;
      rethrowWrapped("Überweisung konnte nicht vorgemerkt werden");
    }
    return s.Amount;
  });
}

// --- cancellation -----------------------------------------------------------------------------

void CancelSelfBilling(const DocumentRepository& repo, int64_t id, int64_t userID, const std::string& reason) {
  // Its reversals, status, stock and the open transfer commit together,
  // under the lock of the document's group: a payout queued or exported
  // at the same moment is either seen here or waits.
  belegInTx(repo, [&](const DocumentRepository& r) {
    finance::Belegstand stand;
    try {
      // Locks before the document and its transfer are read; the checks below would otherwise
      // judge a state that another transaction is just changing.
      stand = finance::AusgangSperren(*r.Tx, id);
    } catch (...) {
      belegFehlerWeiter("Gutschrift nicht gefunden");
    }
    Document d;
    try {
      d = r.Get(id);
    } catch (...) {
      belegFehlerWeiter("Gutschrift nicht gefunden");
    }
    if (d.DocumentType != "self_billing") throw Error("kein Abrechnungsgutschrift-Beleg");
    if (!d.IsLocked) throw Error("ein Entwurf wird gelöscht, nicht storniert");
    if (d.Status == "cancelled") throw Error("diese Rechnung ist bereits storniert");
    // A payout in a SEPA file is money on its way to the payee.
    if (auto a = r.Tx->queryOpt("SELECT `amount`, `status` FROM `sepa_requests` WHERE `source_type` = 'self_billing' "
                                "AND `source_id` = ?",
                                {id});
        a && (a->get<std::string>(1) == "exported" || a->get<std::string>(1) == "paid"))
      throw Error("die Auszahlung über " + fmtde::Money(a->get<double>(0)) + " ist bereits in einer SEPA-Datei "
                  "exportiert – die Abrechnungsgutschrift lässt sich erst stornieren, wenn der Export zurückgenommen "
                  "oder die Überweisung zurückgekommen ist");
    const std::string text =
        trim(reason).empty() ? "Storno Abrechnungsgutschrift " + d.DocumentNumber : reason;
    // Without the booking integration or stored ids there is nothing to reverse, and the
    // cancellation goes on with status, stock and transfer.
    if (r.Bookings && d.MainDBBookingIDs) {
      for (const auto& teil : split(*d.MainDBBookingIDs, ',')) {
        int64_t bid = 0;
        try {
          bid = std::stoll(trim(teil));
        } catch (const std::exception&) {
          // an entry of the list that is no number names no booking to reverse
          continue;
        }
        if (bid <= 0) continue;
        auto b = r.Tx->queryOpt("SELECT COALESCE(`is_cancelled`, 0), COALESCE(`cancel_booking_id`, 0) FROM "
                                "`bookings` WHERE `id` = ?",
                                {bid});
        // A reversal made before (a cancellation repeated) is not made twice.
        if (!b || b->get<int64_t>(0) == 1 || b->get<int64_t>(1) != 0) continue;
        try {
          // A reversal that fails ends the whole cancellation, so the document does not become
          // cancelled with part of its postings still standing. The stock reversal further down is
          // more lenient and only logs a failed movement.
          r.Bookings->CancelInvoiceBookingTx(*r.Tx, bid, text, userID);
        } catch (...) {
          belegFehlerWeiter("Buchung " + std::to_string(bid) + " konnte nicht storniert werden");
        }
      }
    }
    r.Tx->exec("UPDATE `documents` SET `status` = 'cancelled' WHERE `id` = ? AND `status` <> 'cancelled'", {id});
    selfBillingStockReverse(r, id, d.DocumentNumber, userID);
    // Only an open request is left to withdraw here, since exported and paid ones were refused
    // above.
    r.Tx->exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `source_type` = 'self_billing' AND "
               "`source_id` = ? AND `status` = 'open'",
               {id});
    return 0;
  });
}

}  // namespace kh::betriebe
