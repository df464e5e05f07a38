// The VAT fields of the edit form and the booking preview: what booking
// would post now, by the same rules as the posting itself.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/eingang/eingang_intern.h"
#include "betriebe/stamm/umsatzsteuer_eu.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/kept.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "money/money.h"
#include "schema/regel.h"

namespace kh::betriebe::eingang {

using money::RoundN;

namespace {

// Turns an incoming invoice into what its pages show: the VAT amounts sorted by rate, the debit
// and credit lines a booking would make, and the postings already made. The preview first settles
// the counter account, then adds expense, input VAT, self-assessment and payment lines as bare
// account ids, and swaps the ids for names at the very end. Its reads of the invoice share one
// read session, while configuration is kept per database version. The remaining methods are
// separate small queries for the same pages.
bool nahe(double a, double b) { return std::fabs(a - b) < 0.001; }

// "number name" of each account, read together; "?" for none.
std::map<int64_t, std::string> kontoLabels(db::Session& s, const std::vector<int64_t>& ids) {
  // Each id asked for gets its "?" before the query runs, so the result has an entry for all of
  // them. An id of 0 or an account without a row keeps the "?", and callers may use at() without a
  // check.
  std::map<int64_t, std::string> out;
  std::set<int64_t> gesucht;
  for (int64_t id : ids) {
    out[id] = "?";
    if (id > 0) gesucht.insert(id);
  }
  jeNachIDs(s, "SELECT `id`, `account_number`, `name` FROM `chart_of_accounts`", gesucht, [&](const db::Row& r) {
    out[r.get<int64_t>(0)] = trim(r.get<std::string>(1) + " " + r.get<std::string>(2));
  });
  return out;
}

// Undoes the comma of satzKomma for messages that write the rate with a point: 5.5 gives "5,5"
// there and "5.5" here.
std::string satzPunkt(double rate) {
  std::string t = satzKomma(rate);
  for (char& c : t)
    if (c == ',') c = '.';
  return t;
}

}  // namespace

// Zeros are stripped only from the six printed decimals, because the point stops the loop: 20
// becomes "20.000000", then "20.", then "20", and 0 ends as "0". 5.5 ends as "5,5".
std::string satzKomma(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", rate);
  std::string t = buf;
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

// An empty result means there is nothing to object to: either no VAT number is given, or the
// schema rule for the column returns no reason against it.
std::string UStIdBefund(const IncomingInvoice& inv) {
  const std::string ust = trim(inv.VendorVatID.value_or(""));
  if (ust.empty()) return "";
  const std::string grund = schema::WertGrund("incoming_invoices", "vendor_vat_id", ust);
  return grund.empty() ? "" : "„USt-IdNr. des Lieferanten“: «" + ust + "» " + grund;
}

// An unknown rate counts even where the amount is small. SteuerfreiNetto does not count, so an
// invoice with only 19 % and exempt rows gives false.
bool IncomingSteuerFelder::HatWeitere() const {
  return std::fabs(WeitereSteuer) >= 0.005 || SatzUnbekannt || !Weitere.empty();
}

// Rows passed in are used as they are; a null pointer means the stored rows are read here. An
// empty list, passed or read, leads to the totals, from which one single rate is derived. A null
// invoice gives all fields at their defaults.
IncomingSteuerFelder IncomingInvoiceRepository::SteuerFelder(const IncomingInvoice* inv,
                                                             const std::vector<IncomingInvoiceTax>* gelesen) const {
  IncomingSteuerFelder f;
  if (!inv) return f;
  std::vector<IncomingInvoiceTax> eigene;
  if (!gelesen) {
    try {
      eigene = Taxes(inv->ID);
    } catch (const std::exception& e) {
      // The fields then come from the totals, as for an invoice without rows.
      log::line(log::kWarnung, "Steuerzeilen von Eingangsrechnung " + std::to_string(inv->ID) + ": " + e.what());
      eigene.clear();
    }
  }
  // Binds to the caller's rows or to the ones just read, without a copy.
  const std::vector<IncomingInvoiceTax>& zeilen = gelesen ? *gelesen : eigene;
  if (!zeilen.empty()) {
    for (const auto& z : zeilen) {
      // The rate is tested before the amount, so a 19 % row with no tax stays with 19 % and its
      // net is not counted as exempt. Rows of 19 % (19.00), 7 % (3.50), 0 % (net 30), 16 % (1.60)
      // and 5 % (0.50) fill Steuer19, Steuer7, SteuerfreiNetto, the one further rate and Weitere
      // in turn.
      if (nahe(z.TaxRate, 19)) {
        f.Steuer19 += z.TaxAmount;
      } else if (nahe(z.TaxRate, 7)) {
        f.Steuer7 += z.TaxAmount;
      } else if (std::fabs(z.TaxAmount) < 0.005) {
        f.SteuerfreiNetto += z.NetAmount;
      } else if (f.WeitererSatz == 0 && f.WeitereSteuer == 0) {
        // There is one slot for a further rate and the first such row takes it. Later rows go to
        // Weitere even at the same rate; they are not added up here.
        f.WeitererSatz = z.TaxRate;
        f.WeitereSteuer = z.TaxAmount;
      } else {
        f.Weitere.push_back(z);
      }
    }
    // The sums are built from doubles; rounding to cents removes the binary remainder before the
    // form shows or compares them.
    f.Steuer19 = RoundN(f.Steuer19, 2);
    f.Steuer7 = RoundN(f.Steuer7, 2);
    f.WeitereSteuer = RoundN(f.WeitereSteuer, 2);
    f.SteuerfreiNetto = RoundN(f.SteuerfreiNetto, 2);
    return f;
  }
  if (std::fabs(inv->TotalTax) < 0.005) return f;
  // The whole tax goes to a single field, since totals cannot show a mix of rates. Net 100 with
  // tax 16 yields the rate 16; net 100 with tax 17 yields none, so the amount is kept and
  // SatzUnbekannt is set.
  auto satz = SteuersatzAusBetraegen({}, inv->TotalNet, inv->TotalTax);
  if (!satz) {
    f.WeitereSteuer = inv->TotalTax;
    f.SatzUnbekannt = true;
  } else if (nahe(*satz, 19)) {
    f.Steuer19 = inv->TotalTax;
  } else if (nahe(*satz, 7)) {
    f.Steuer7 = inv->TotalTax;
  } else {
    f.WeitererSatz = *satz;
    f.WeitereSteuer = inv->TotalTax;
  }
  return f;
}

// Asks the same resolution that the preview uses for its credit side, so both agree on whether the
// invoice has a payable account.
bool IncomingInvoiceRepository::HasPayableAccount(int64_t id) const {
  const IncomingInvoice inv = Get(id);
  auto tx = DB.beginRead();
  return resolvePayableAccountOnTx(tx, inv).has_value();
}

// Passing zeilen previews tax rows that need not be stored; null takes those of the database.
// Missing settings do not stop the preview: the line appears with "?" and Meldung collects the
// reasons. Only a missing business, a missing exchange rate or an exception leaves it without
// lines.
IncomingBuchungsvorschau IncomingInvoiceRepository::Buchungsvorschau(const IncomingInvoice* inv,
                                                                     const std::vector<IncomingInvoiceTax>* zeilen) const {
  IncomingBuchungsvorschau v;
  if (!inv) return v;
  try {
    // What the rules read of the invoice goes through a session: one
    // snapshot, never the writer; opened only when such a read is needed.
    // What they read of the configuration (the business's fallback
    // accounts, the VAT account of a rate, the accounts' names) is the same
    // for every invoice of the business: kept while the database is
    // unchanged.
    std::optional<db::Session> sitzung;
    auto tx = [&]() -> db::Session& {
      if (!sitzung) sitzung.emplace(DB.beginRead());
      return *sitzung;
    };
    // The tax accounts and the names of accounts: businesses and chart.
    const auto stand = DB.version(daten::kBetriebe | daten::kKonten);
    const auto betrieb = gemerkteBetriebsKonten(DB, inv->BetriebID);
    if (!betrieb) {
      v.Meldung = "Betrieb nicht gefunden.";
      return v;
    }
    // All amounts below are in euros. At a rate of 1.25, a net of 125 USD becomes 100; with no
    // rate there is no amount to show, hence the early return.
    auto netE = InEuro(*inv, inv->TotalNet), grossE = InEuro(*inv, inv->TotalGross);
    if (!netE || !grossE) {
      v.Meldung = "Für die Vorschau fehlt der Umrechnungskurs.";
      return v;
    }
    // gegen is the account credited by the expense and VAT lines. geldkonto stays 0 unless the
    // payment needs a line of its own, and teilbar allows the split into expense groups, which
    // applies only to an unpaid invoice on a payable account.
    int64_t gegen = 0, geldkonto = 0;
    bool teilbar = false;
    const std::string zahltag = trim(inv->PaymentDate);
    if (!zahltag.empty()) {
      gegen = inv->PaymentAccountID.value_or(0);
      if (gegen < 1) v.Meldung = "Zum Zahlungsdatum fehlt das Zahlungskonto.";
      // Paid on another day: as booked, over the payable (Book); a down
      // payment is booked as its payment, on that day.
      const bool anzahlung = inv->InvoiceKind == "down_payment" && inv->TotalGross > 0;
      // Only the first ten characters count, so a time after the date makes no difference. An
      // invoice of 2026-03-10 paid on 2026-03-11 credits the payable first, and the payment line
      // at the end clears it; paid on the same day, it credits the money account directly. Without
      // a payable account the direct credit stays.
      if (gegen > 0 && !anzahlung && zahltag.substr(0, 10) != trim(inv->InvoiceDate).substr(0, 10))
        if (auto p = resolvePayableAccountOnTx(tx(), *inv)) {
          geldkonto = gegen;
          gegen = *p;
        }
    } else if (auto b = betrieb->Payable; b && *b > 0) {
      // The invoice's own resolution comes first, the business's payable account is the fallback.
      gegen = resolvePayableAccountOnTx(tx(), *inv).value_or(*b);
      teilbar = true;
    } else {
      gegen = betrieb->Liquiditaet;
    }
    const int64_t aufwand = inv->ExpenseAccountID.value_or(0);
    if (aufwand < 1) v.Meldung = trim(v.Meldung + " Bitte ein Aufwandskonto wählen.");
    // A small business deducts none: its lines show the gross as the expense.
    const bool abzug = vorsteuerAbzugWieBezug(tx(), *inv, inv->InvoiceDate);
    const auto vst = !abzug ? std::vector<VorsteuerTeil>{}
                     : zeilen ? vorsteuerAus(*inv, *zeilen, *netE, *grossE)
                              : vorsteuerZeilen(tx(), *inv, *netE, *grossE);
    // The debit account of each line; the names of all accounts are read
    // together at the end.
    std::vector<int64_t> soll;
    // Keeps soll and v.Zeilen at equal length. The two account texts stay empty until the last
    // loop fills them by index, so a line must never be added without its debit account.
    auto zeile = [&](int64_t konto, double betrag, std::string text) {
      soll.push_back(konto);
      v.Zeilen.push_back({"", "", betrag, std::move(text)});
    };
    auto [gruppen, geteilt] = teilbar ? expenseGroups(tx(), *inv) : std::pair<std::vector<ExpenseGroup>, bool>{};
    if (teilbar && geteilt) {
      // The group's tax is part of the cost when it cannot be deducted: net 100 with tax 19 gives
      // 100 with the deduction and 119 without.
      for (const auto& g : gruppen)
        if (abzug) zeile(g.AccountID, g.Net, "Aufwand netto");
        else zeile(g.AccountID, RoundN(g.Net + g.Tax, 2), "Aufwand");
    } else if (!vst.empty()) {
      // Net only when VAT lines follow to carry the rest: 100 here and 19 below for a gross of
      // 119. With no VAT line, whether untaxed or not deductible, the gross is the expense, so
      // that the debits still add up to the credit.
      zeile(aufwand, RoundN(*netE, 2), "Aufwand netto");
    } else {
      zeile(aufwand, RoundN(*grossE, 2), "Aufwand");
    }
    const bool defGesetzt = betrieb->InputVat.has_value();
    const int64_t defVst = betrieb->InputVat.value_or(0);
    // Shared by all calls in the process. The key therefore has to hold whatever the lookup
    // depends on besides the database state, including whether a fallback account is set at all.
    static db::Kept<std::tuple<int64_t, double, int64_t, bool>, std::pair<int64_t, bool>> vstGemerkt(1024);
    for (const auto& t : vst) {
      auto [konto, ok] = vstGemerkt.get(stand, {inv->BetriebID, RoundN(t.rate, 2), defVst, defGesetzt}, [&] {
        return finance::resolveVatAccountID(tx(), inv->BetriebID, "input", defVst, defGesetzt, t.rate);
      });
      // A rate without an account still gets its line, with account 0 shown as "?", so the amount
      // stays visible next to the message.
      zeile(ok ? konto : 0, t.tax, "Vorsteuer " + satzKomma(t.rate) + " %");
      if (!ok || konto < 1)
        v.Meldung = trim(v.Meldung + " Für " + satzPunkt(t.rate) + " % Vorsteuer ist kein Vorsteuerkonto konfiguriert.");
    }
    // All lines so far credit the same account. This has to stand after the VAT lines and before
    // the self-assessment, which appends a credit account of its own for each line.
    std::vector<int64_t> haben(v.Zeilen.size(), gegen);
    // The self-assessment of reverse charge and EU acquisition, as the
    // booking posts it: input VAT against the VAT owed, on the net.
    if (const std::string modus = trim(inv->ReverseChargeMode); !modus.empty()) {
      // A rate of 0 or less falls back to 19. For a net of 8174 that gives 8174 * 19 / 100 =
      // 1553.06.
      const double satz = inv->ReverseChargeRate > 0 ? inv->ReverseChargeRate : 19;
      const double steuer = RoundN(std::fabs(*netE) * satz / 100, 2);
      if (steuer > 0.004) {
        const auto k = betriebe::ReverseChargeAccounts(tx(), inv->BetriebID, modus, satz);
        // The amount is always positive; a credit note is expressed by swapping the debit and
        // credit accounts instead.
        const bool gutschrift = inv->TotalGross < 0 || *netE < 0;
        // Without the deduction the tax owed is a cost on the expense.
        const int64_t vorsteuer = !k ? 0 : abzug ? k->InputAccountID : aufwand;
        soll.push_back(k ? (gutschrift ? k->OutputAccountID : vorsteuer) : 0);
        haben.push_back(k ? (gutschrift ? vorsteuer : k->OutputAccountID) : 0);
        v.Zeilen.push_back({"", "", steuer,
                            "Steuerschuldumkehr " + satzKomma(satz) + " %" + (k ? " (" + k->Label + ")" : "")});
        if (!k)
          v.Meldung = trim(v.Meldung + " Für " + modus +
                           " konnten keine passenden Vorsteuer-/Umsatzsteuerkonten ermittelt werden.");
      }
    }
    // Input VAT, also the self-assessed one, is deducted only on an
    // invoice that names the supplier rightly.
    if (const std::string befund = UStIdBefund(*inv);
        !befund.empty() && (!vst.empty() || (abzug && !trim(inv->ReverseChargeMode).empty())))
      v.Hinweise.push_back(befund + " – der Vorsteuerabzug aus dieser Rechnung ist gefährdet.");
    // The lines stay in the preview; only the message is added. A credit note, with its negative
    // gross, is exempt.
    if (inv->InvoiceKind == "down_payment" && zahltag.empty() && inv->TotalGross > 0)
      v.Meldung = trim(v.Meldung + " " + kAnzahlungErstMitZahlung);
    if (const std::string passt = steuerzeilenPassen(zeilen ? *zeilen : TaxesTx(tx(), inv->ID), inv->TotalNet);
        !passt.empty())
      v.Hinweise.push_back(passt);
    // The payment comes last and reverses the credit above: the payable is debited and the money
    // account credited with the gross.
    if (geldkonto > 0) {
      soll.push_back(gegen);
      haben.push_back(geldkonto);
      // Reorders 2026-03-20 to 20.03.2026 by position; a shorter text is shown as it was entered.
      const std::string am = zahltag.size() >= 10 ? zahltag.substr(8, 2) + "." + zahltag.substr(5, 2) + "." + zahltag.substr(0, 4)
                                                  : zahltag;
      v.Zeilen.push_back({"", "", RoundN(std::fabs(*grossE), 2),
                          (finance::KassenkontoVon(tx(), geldkonto) ? "Barzahlung am " : "Zahlung am ") + am});
    }
    // Sorted and without repeats, the ids form one key for the same set of accounts, whatever
    // order the lines came in.
    std::vector<int64_t> alle = soll;
    alle.insert(alle.end(), haben.begin(), haben.end());
    if (geldkonto > 0) alle.push_back(geldkonto);
    std::sort(alle.begin(), alle.end());
    alle.erase(std::unique(alle.begin(), alle.end()), alle.end());
    static db::Kept<std::vector<int64_t>, std::map<int64_t, std::string>> labelsGemerkt(1024);
    const auto labels = labelsGemerkt.get(stand, alle, [&] { return kontoLabels(tx(), alle); });
    // Relies on soll, haben and v.Zeilen having the same length: each line above added one entry
    // to all three.
    for (size_t i = 0; i < v.Zeilen.size(); ++i) {
      v.Zeilen[i].Soll = labels.at(soll[i]);
      v.Zeilen[i].Haben = labels.at(haben[i]);
    }
    // The early returns above come before the first use of tx(), so no session is open there.
    if (sitzung) sitzung->rollback();
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Buchungsvorschau " + std::to_string(inv->ID) + ": " + e.what());
    // Lines collected before the error have no account names yet and would be incomplete, so none
    // is shown.
    v.Zeilen.clear();
    v.Meldung = "Die Buchungsvorschau konnte nicht berechnet werden.";
  }
  return v;
}

namespace {

// Reads by position: the order must match the SELECT list in BuchungenDerRechnung, so a new column
// has to be added in both places.
IncomingBookingRow buchungsZeile(const db::Row& r) {
  IncomingBookingRow b;
  b.ID = r.get<int64_t>(0);
  b.BookingNumber = r.get<std::string>(1);
  b.BookingDate = r.get<std::string>(2);
  b.ValueDate = r.get<std::string>(3);
  b.Description = r.get<std::string>(4);
  b.Amount = r.get<double>(5);
  b.NetAmount = r.get<double>(6);
  b.VatAmount = r.get<double>(7);
  b.DebitAccountID = r.get<int64_t>(8);
  b.DebitNumber = r.get<std::string>(9);
  b.DebitName = r.get<std::string>(10);
  b.CreditAccountID = r.get<int64_t>(11);
  b.CreditNumber = r.get<std::string>(12);
  b.CreditName = r.get<std::string>(13);
  b.SourceType = r.get<std::string>(14);
  return b;
}

}  // namespace

IncomingBuchungen IncomingInvoiceRepository::BuchungenDerRechnung(int64_t id) const {
  IncomingBuchungen out;
  auto tx = DB.beginRead();
  // Live rows only: a reversed posting and its storno are the journal's.
  const auto rows = tx.query(
      "SELECT b.`id`, b.`booking_number`, COALESCE(b.`booking_date`, ''), COALESCE(b.`value_date`, ''), "
      "b.`description`, b.`amount`, COALESCE(b.`net_amount`, 0), COALESCE(b.`vat_amount`, 0), d.`id`, "
      "d.`account_number`, d.`name`, c.`id`, c.`account_number`, c.`name`, b.`source_type` FROM `bookings` b JOIN "
      "`chart_of_accounts` d ON d.`id` = b.`debit_account_id` JOIN `chart_of_accounts` c ON c.`id` = "
      "b.`credit_account_id` WHERE b.`source_type` IN ('incoming_invoice', 'incoming_invoice_expense', "
      "'incoming_invoice_input_vat', 'incoming_invoice_skonto', 'incoming_invoice_skonto_vat', "
      "'incoming_invoice_reverse_charge', 'incoming_invoice_payment') AND b.`source_id` = ? AND b.`is_storno` = 0 "
      "AND b.`cancel_booking_id` IS NULL ORDER BY b.`id` LIMIT 500",
      {id});
  // Counts expense postings only. One expense with one VAT posting is not a split; two expense
  // postings are.
  int aufwand = 0;
  for (const auto& r : rows) {
    auto b = buchungsZeile(r);
    if (b.SourceType == "incoming_invoice_payment") {
      out.Payments.push_back(std::move(b));
    } else {
      if (b.SourceType == "incoming_invoice" || b.SourceType == "incoming_invoice_expense") ++aufwand;
      out.Main.push_back(std::move(b));
    }
  }
  out.Split = aufwand > 1;
  tx.rollback();
  return out;
}

std::vector<IncomingSplitAsset> IncomingInvoiceRepository::SplitAssets(int64_t id) const {
  std::vector<IncomingSplitAsset> out;
  for (const auto& r : DB.query("SELECT `id`, COALESCE(`inventory_number`, ''), COALESCE(`name`, ''), "
                                "COALESCE(`acquisition_cost`, 0), COALESCE(`status`, '') FROM `assets` WHERE "
                                "`linked_incoming_invoice_id` = ? ORDER BY `id` LIMIT 200",
                                {id}))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<double>(3),
                   r.get<std::string>(4)});
  return out;
}

// The business's default counts only while it is an active expense account; if it points to a bank
// account, the lookup goes on to the chart. There 3400 or 5400 come first, then the shortest
// number, then the lowest. 0 means that no account fits.
int64_t IncomingInvoiceRepository::StandardAufwandskonto(int64_t betriebID) const {
  if (auto r = DB.queryOpt("SELECT a.`id` FROM `betriebe` b JOIN `chart_of_accounts` a ON a.`id` = "
                           "b.`main_db_expense_account_id` WHERE b.`id` = ? AND a.`is_active` = 1 AND "
                           "a.`account_type` = 'expense'",
                           {betriebID}))
    return r->get<int64_t>(0);
  // The purchase of goods at 19 %, by its report key and stored rate.
  auto r = DB.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `account_type` = 'expense' AND "
                       "`report_key` = 'wareneingang' AND `vat_rate` = 19 ORDER BY CASE WHEN `account_number` IN "
                       "('3400', '5400') THEN 0 ELSE 1 END, LENGTH(`account_number`), `account_number` LIMIT 1");
  return r ? r->get<int64_t>(0) : 0;
}

// Marks the wildcards, and the escape sign itself, with "!": "1_9" is sent as "1!_9" and finds
// "1_9 Test" but not "1x9 Test"; "5!" becomes "5!!". An empty part matches any name, up to the
// limit of 50.
std::vector<std::pair<std::string, std::string>> IncomingInvoiceRepository::KontenMitNamen(const std::string& teil) const {
  std::vector<std::pair<std::string, std::string>> out;
  std::string muster;
  for (char c : teil) {
    if (c == '%' || c == '_' || c == '!') muster += '!';
    muster += c;
  }
  for (const auto& r : DB.query("SELECT `account_number`, `name` FROM `chart_of_accounts` WHERE `is_active` = 1 AND "
                                "`name` LIKE ? ESCAPE '!' ORDER BY `account_number` LIMIT 50",
                                {"%" + muster + "%"}))
    out.emplace_back(r.get<std::string>(0), r.get<std::string>(1));
  return out;
}

// An unknown invoice and one without a stored rate date and source both give two empty texts.
std::pair<std::string, std::string> IncomingInvoiceRepository::WechselkursStand(int64_t id) const {
  auto r = DB.queryOpt("SELECT COALESCE(`exchange_rate_date`, ''), COALESCE(`exchange_rate_source`, '') FROM "
                       "`incoming_invoices` WHERE `id` = ?",
                       {id});
  if (!r) return {};
  return {r->get<std::string>(0), r->get<std::string>(1)};
}

}  // namespace kh::betriebe::eingang
