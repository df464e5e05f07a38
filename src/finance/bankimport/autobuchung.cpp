/*
 * Posts pending bank statement lines to the ledger by stored rules, without a user confirming each
 * one. Two entry points pick the lines, either all pending ones or those of one bank account, and
 * hand them to the same loop. There a line runs through a chain of checks, and the first that
 * objects ends its turn with a counter and sometimes a hint. A line that passes is reserved,
 * posted and marked in a transaction of its own, so bookings made earlier in the run stay whatever
 * happens to a later line.
 */
#include "finance/bankimport/autobuchung.h"

#include <cmath>
#include <cstdio>

#include "common/strings.h"
#include "finance/bankimport/buchung.h"
#include "finance/bankimport/manuell.h"
#include "finance/bankimport/regeln.h"
#include "finance/bankimport/status.h"
#include "finance/ledger_intern.h"

namespace kh::finance {

namespace {

std::string betragPunkt(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Absent names, IBANs and purpose become empty strings, and the amount keeps its sign. The rule
// suggestion and the search for a released rule both work on this one value, so they judge the
// same data.
RegelZeile regelZeile(const BankImportTransaction& t) {
  RegelZeile z;
  z.DebtorName = t.DebtorName.value_or("");
  z.DebtorIBAN = t.DebtorIBAN.value_or("");
  z.CreditorName = t.CreditorName.value_or("");
  z.CreditorIBAN = t.CreditorIBAN.value_or("");
  z.Amount = t.Amount;
  z.Purpose = t.Reference.value_or("");
  return z;
}

// Only whether the count is above zero matters: then a released rule must name a business before
// it may book.
int64_t aktiveBetriebe(const db::DB& db) {
  try {
    return db.queryRow("SELECT COUNT(*) FROM `betriebe` WHERE `is_active` = 1").get<int64_t>(0);
  } catch (const std::exception&) {
    return 0;  // counted as none: a rule without business then books with business 0
  }
}

}  // namespace

// A label of nothing but blanks counts as missing, so rule 12 appears as "#12" in hints and notes.
std::string regelName(const std::string& label, int64_t ruleID) {
  std::string l = trim(label);
  return l.empty() ? "#" + std::to_string(ruleID) : l;
}

// Cuts a timestamp to its day and turns it round: "2026-01-10 08:00:00" becomes "10.01.2026".
// Anything shorter than ten characters comes back trimmed but otherwise unchanged, and the
// characters are not checked to be digits.
std::string fmtDatumKurz(const std::string& datum) {
  std::string d = trim(datum).substr(0, std::min<size_t>(10, trim(datum).size()));
  if (d.size() != 10) return d;
  return d.substr(8, 2) + "." + d.substr(5, 2) + "." + d.substr(0, 4);
}

// Gives the reason why a rule must not book this line, or an empty string if there is none. The
// first reason found wins, and the search for a manually recorded payment runs only when the
// earlier tests found nothing. Callbacks that are not set are passed over.
std::string belegbezugDerBewegung(const db::DB& db, const BankImportTransaction& t, const AutoBookSepa& sepa) {
  if (t.IsReturn || (sepa.Ruecklaeufer && sepa.Ruecklaeufer(t))) return "Rückläufer";
  if (sepa.EigeneZahlung && sepa.EigeneZahlung(t)) return "eigene SEPA-Zahlung";
  if (auto m = FindeManuelleZahlung(db, t)) return m->Bezeichnung() + " ist bereits als bezahlt erfasst";
  return "";
}

AutoBookResult AutoBookPendingTransactions(const db::DB& db, const BankImportRepository& repo,
                                           const BookingRepository& bookings, int64_t userID,
                                           const std::vector<AutoBookExclusion>& exclusions, const AutoBookSepa& sepa) {
  return autoBookTransactions(db, repo, bookings, repo.ListPendingForAutoBook(), userID, exclusions, sepa);
}

AutoBookResult AutoBookPendingTransactionsForKonto(const db::DB& db, const BankImportRepository& repo,
                                                   const BookingRepository& bookings, int64_t bankAccountID,
                                                   int64_t userID, const std::vector<AutoBookExclusion>& exclusions,
                                                   const AutoBookSepa& sepa) {
  // An account id of zero or less ends with an empty result before any line is loaded.
  if (bankAccountID <= 0) return {};
  return autoBookTransactions(db, repo, bookings, repo.listPendingForAutoBookFilter(0, bankAccountID), userID,
                              exclusions, sepa);
}

// The order of the checks matters: an existing booking is linked before the exclusions are asked,
// and both come before anything is posted. Each line handled adds to exactly one of Booked, Linked
// and Skipped; the other counters only break down the skipped ones.
AutoBookResult autoBookTransactions(const db::DB& db, const BankImportRepository& repo,
                                    const BookingRepository& bookings, const std::vector<BankImportTransaction>& lines,
                                    int64_t userID, const std::vector<AutoBookExclusion>& exclusions,
                                    const AutoBookSepa& sepa) {
  AutoBookResult r;
  int64_t betriebe = aktiveBetriebe(db);
  for (const auto& t : lines) {
    const std::string pos = "#" + std::to_string(t.ID);
    // Counts the line as skipped as well as noting the text, so a branch that uses it must not
    // raise Skipped itself.
    auto hinweis = [&](std::string text) {
      ++r.Skipped;
      r.Hints.push_back(std::move(text));
    };
    if (t.Status != "new" && t.Status != "matched") {
      ++r.Skipped, ++r.AlreadyHandled;
      continue;
    }
    if (t.BookingID.value_or(0) > 0) {
      ++r.Skipped, ++r.AlreadyHandled;
      continue;
    }
    // Decided before any rule is looked up, so even a released rule cannot book a suspected
    // duplicate.
    if (t.MatchType.value_or("") == "possible_duplicate") {
      ++r.Skipped, ++r.PossibleDuplicates;
      continue;
    }
    RegelZeile z = regelZeile(t);
    auto s = SuggestBankImportRule(db, z);
    if (!s) {
      ++r.Skipped, ++r.NoSuggestion;
      continue;
    }
    std::string name = regelName(s->Label, s->RuleID);
    if (!s->AutoBook) {
      ++r.Skipped, ++r.NotReleased;
      // A second search looks among released rules. If it finds a different rule, the hint names
      // both, since the user would otherwise expect that one to have booked; if not, the line is
      // only counted.
      auto frei = findBankImportRuleRowMode(db, true, FingerprintFuerSuche(z));
      if (frei && frei->ID != s->RuleID)
        r.Hints.push_back("Position " + pos + ": Vorschlag stammt aus Regel „" + name +
                          "“ (nicht für die Vollautomatik freigegeben), nicht aus der freigegebenen Regel „" +
                          regelName(frei->Label.value_or(""), frei->ID) +
                          "“ – nicht automatisch gebucht. Eine der beiden Regeln löschen oder beide freigeben.");
      continue;
    }
    if (betriebe > 0 && s->BetriebID <= 0) {
      hinweis("Regel „" + name + "“ ist für die Vollautomatik freigegeben, hat aber keinen Betrieb hinterlegt - übersprungen.");
      continue;
    }
    BankImport lauf;
    try {
      lauf = repo.GetImport(t.ImportID);
    } catch (const std::exception& e) {
      hinweis("Import für Position " + pos + " konnte nicht geladen werden: " + e.what());
      continue;
    }
    std::optional<ExistingImportBooking> vorhanden;
    {
      // The inner block ends this session before the statements below go to the database through
      // db.
      db::Session q = db.conn();
      vorhanden = ResolveImportBookingLink(q, lauf.BankAccountID, t);
    }
    if (vorhanden && vorhanden->ID > 0) {
      try {
        // The conditions on status and booking are repeated in the statement because the line was
        // read earlier. If another run has changed it since, no row is affected and it counts as
        // skipped, not linked.
        auto n = db.exec("UPDATE `bank_import_transactions` SET `status` = 'booked', `match_type` = 'existing_booking', "
                         "`booking_id` = ? WHERE `id` = ? AND `status` IN ('new', 'matched') AND COALESCE(`booking_id`, "
                         "0) = 0",
                         {vorhanden->ID, t.ID});
        (n.rowsAffected == 1 ? r.Linked : r.Skipped)++;
      } catch (const std::exception& e) {
        hinweis("Bereits vorhandene Buchung für Position " + pos + " konnte nicht verknüpft werden: " + e.what());
      }
      // Applies after a failed update too: the movement already has its booking, and going on
      // would post it a second time.
      continue;
    }
    std::string grund = belegbezugDerBewegung(db, t, sepa);
    // The built-in reasons take precedence; after them the exclusions are asked in order until one
    // gives a reason, and empty entries are passed over.
    for (const auto& ex : exclusions) {
      if (!grund.empty()) break;
      if (ex) grund = ex(t);
    }
    if (!grund.empty()) {
      ++r.Skipped, ++r.DocumentReferenced;
      // Only the notes are capped, not the count: with twelve such lines DocumentReferenced rises
      // by 12 and ten notes are kept.
      if (r.NotBookedNotes.size() < 10)
        r.NotBookedNotes.push_back("Position vom " + fmtDatumKurz(t.TransactionDate) + " (" + betragPunkt(t.Amount) +
                                   " €): " + grund);
      continue;
    }
    int64_t bank = 0;
    try {
      bank = repo.ChartAccountForBankAccount(lauf.BankAccountID);
    } catch (const std::exception&) {
      bank = 0;  // reported as the missing ledger account below
    }
    if (bank < 1) {
      hinweis("Position " + pos + ": kein Hauptbuch-Konto für das Bankkonto hinterlegt");
      continue;
    }
    int64_t soll = 0, haben = 0;
    // Money in debits the bank and credits the rule's account; money out does the reverse. So +50
    // posts bank against CreditAccountID, and -119 posts DebitAccountID against bank. Zero is
    // treated as money in. The side not taken by the bank must come from the rule, so a rule may
    // serve one direction and lack the account for the other.
    if (t.Amount >= 0) {
      soll = bank;
      haben = s->CreditAccountID;
      if (haben < 1) {
        hinweis("Regel „" + name + "“ hat für einen Zahlungseingang kein Habenkonto hinterlegt - übersprungen.");
        continue;
      }
    } else {
      soll = s->DebitAccountID;
      haben = bank;
      if (soll < 1) {
        hinweis("Regel „" + name + "“ hat für einen Zahlungsausgang kein Sollkonto hinterlegt - übersprungen.");
        continue;
      }
    }
    if (soll == haben) {
      hinweis("Regel „" + name + "“ würde Soll und Haben auf dasselbe Konto buchen - übersprungen.");
      continue;
    }
    CreateInput c;
    c.BookingDate = t.TransactionDate;
    c.Description = BankImportBuchungstext("", s->Label, t);
    c.DebitAccountID = soll;
    c.CreditAccountID = haben;
    // The direction is already expressed by the two accounts, so the amount is posted without its
    // sign.
    c.Amount = std::fabs(t.Amount);
    c.Reference = trim(t.ReferenceValue());
    c.Notes = BankImportNotizen(&t, "Automatisch gebucht nach Regel „" + name + "“");
    c.CreatedBy = userID;
    c.IsAutoGenerated = true;
    c.BetriebID = s->BetriebID;
    c.BankAccountID = lauf.BankAccountID;
    c.SourceType = "bank_import";
    c.SourceID = t.ID;
    c.ImportFileName = lauf.FileName;
    c.ImportedAt = lauf.ImportedAtFull;
    // Bookings that carry the same key are counted as one movement when the ledger account is
    // reconciled with a statement.
    c.BankImportMatchKey = BuildBankImportMatchKey(lauf.BankAccountID, t);
    c.VatSourceType = "bank_import";
    c.VatSourceID = t.ID;
    c.VatBankAccountID = lauf.BankAccountID;
    // With a rate of zero the VAT fields keep their defaults.
    if (s->VatRate > 0) {
      c.EnableVat = true;
      c.VatRate = s->VatRate;
      c.VatAccountID = s->VatAccountID;
      c.VatBookingMode = s->VatBookingMode;
    }
    c.ValueDate = trim(t.ValueDate.value_or(""));

    // Reservation, posting, marking and the rule's count commit together;
    // a line that another run or request took meanwhile changes no row in
    // the reservation and is left alone.
    std::string schritt;
    try {
      // The function may run more than once, so it begins a new transaction each time and sets the
      // step text again. The text names the step under way, for the hint if it throws. Booked is
      // raised outside, so a repetition cannot count twice.
      db::mitWiederholung([&] {
        schritt = "Transaktion für Position " + pos + " konnte nicht gestartet werden: ";
        db::Tx tx = db.begin();
        schritt = "Position " + pos + " konnte nicht für die Vollautomatik reserviert werden: ";
        // NULL needs its own test because in SQL a comparison with NULL is not true, and a line
        // without a match type would never be reserved.
        auto n = tx.exec("UPDATE `bank_import_transactions` SET `match_type` = 'auto_rule_pending' WHERE `id` = ? AND "
                         "`status` IN ('new', 'matched') AND COALESCE(`booking_id`, 0) = 0 AND (`match_type` IS NULL OR "
                         "`match_type` <> 'auto_rule_pending')",
                         {t.ID});
        if (n.rowsAffected != 1) {
          tx.rollback();
          // The empty text tells the handler below that the line was taken by someone else and
          // that nothing failed.
          schritt.clear();
          throw ErrBereitsGebucht();
        }
        schritt = "Buchung für Position " + pos + " fehlgeschlagen: ";
        // Posts on the same transaction as the reservation, so if marking the line fails the
        // booking disappears with it.
        int64_t neu = bookings.CreateTx(tx, c);
        schritt = "Bankimport-Zeile " + pos + " konnte nach der Buchung nicht verknüpft werden: ";
        MarkiereBewegungGebucht(tx, t.ID, "auto_rule", neu);
        schritt = "Nutzungsstatistik der Regel „" + name + "“ konnte nicht aktualisiert werden: ";
        tx.exec("UPDATE `bank_import_rules` SET `hit_count` = `hit_count` + 1, `last_used_at` = ? WHERE `id` = ?",
                {ledgerdetail::localNow("%Y-%m-%d %H:%M:%S"), s->RuleID});
        schritt = "Buchung für Position " + pos + " konnte nicht abgeschlossen werden: ";
        tx.commit();
      });
      ++r.Booked;
    } catch (const std::exception& e) {
      if (schritt.empty())
        ++r.Skipped;  // taken by another run meanwhile: nothing to report
      else
        hinweis(schritt + e.what());
    }
  }
  return r;
}

}  // namespace kh::finance
