/*
 * Queues the bank transfer that pays a credit note back, and supplies the bank accounts, the
 * mandate details and the dates such a transfer needs. Create checks the recipient, picks the
 * paying account and builds the remittance text first; then, in one transaction, it locks the
 * document's group, compares the amount with what is still due back and writes the row. A credit
 * note has one row in sepa_requests, found by source type and source id, so a repeated call
 * replaces it while it is not exported. The date helpers build on each other: business day, next
 * business day, execution date.
 */
#include "betriebe/sepa/refund_sepa.h"

#include <cctype>
#include <cmath>

#include "betriebe/stamm/basiszins.h"
#include "betriebe/stamm/kennungen.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "feiertage/feiertage.h"
#include "finance/erstattung.h"
#include "finance/geldtuer.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::betriebe {

namespace chr = std::chrono;

namespace {

// Shared by the account lists and the fallback in Create, so they agree on which accounts count.
// An account whose type is NULL or empty is taken as a bank account.
const char* const kSepaBankBedingung =
    "`is_active` = 1 AND COALESCE(NULLIF(`account_type`, ''), 'bank') = 'bank'";

// The order text is pasted into the SQL, so it must be fixed text from the code, not input.
// Without mitDefault, IsDefault stays false even for the default account.
std::vector<BankAccountOption> sepaKontenLesen(const db::DB& db, const std::string& order, bool mitDefault) {
  db::Rows rows;
  try {
    rows = db.query(std::string("SELECT `id`, `name`, `iban`, `is_default` FROM `bank_accounts` WHERE ") +
                    kSepaBankBedingung + " ORDER BY " + order);
  } catch (const std::exception& e) {
    throw Error(std::string("Bankkonten konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<BankAccountOption> out;
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2),
                   mitDefault && r.get<int64_t>(3) != 0});
  return out;
}

// A template so that the same query runs on the plain connection and inside a transaction, where
// Create needs it under its lock. An empty result means there is no request; a failed read throws.
template <class Q>
std::string sepaStatusLesen(Q& q, const std::string& sourceType, int64_t sourceID) {
  try {
    auto r = q.queryOpt("SELECT `status` FROM `sepa_requests` WHERE `source_type` = ? AND `source_id` = ?",
                        {sourceType, sourceID});
    return r ? r->template get<std::string>(0) : "";
  } catch (const std::exception&) {
    // Read as none, an exported payment could be changed again.
    rethrowWrapped("SEPA-Vormerkung konnte nicht gelesen werden");
  }
}

}  // namespace

std::string SepaVormerkungStatus(const db::DB& db, const std::string& sourceType, int64_t sourceID) {
  return sepaStatusLesen(db, sourceType, sourceID);
}
std::string SepaVormerkungStatus(db::Tx& tx, const std::string& sourceType, int64_t sourceID) {
  return sepaStatusLesen(tx, sourceType, sourceID);
}

// Counts UTF-8 characters by their first bytes and cuts before the character that would be one too
// many. "Müller" with n = 2 stops at byte 3 and gives "Mü", so a two-byte letter is not split. The
// second trim removes a blank left at the cut.
std::string SepaKuerzen(const std::string& s, size_t n) {
  std::string t = trim(s);
  size_t zeichen = 0, pos = 0;
  for (; pos < t.size(); ++pos) {
    // Bytes of the form 10xxxxxx continue a character and are passed over without counting.
    if ((static_cast<unsigned char>(t[pos]) & 0xC0) != 0x80) {
      if (zeichen == n) break;
      ++zeichen;
    }
  }
  t.resize(pos);
  return trim(t);
}

// Closed are weekends, 1 January, 1 May, 25 and 26 December, Good Friday and Easter Monday. In
// 2024 Easter Sunday is 31 March, so 29 March and 1 April are closed too. National holidays do not
// count.
bool SepaGeschaeftstag(chr::sys_days d) {
  chr::weekday wd{d};
  if (wd == chr::Saturday || wd == chr::Sunday) return false;
  chr::year_month_day ymd{d};
  unsigned m = unsigned(ymd.month()), t = unsigned(ymd.day());
  if ((m == 1 && t == 1) || (m == 5 && t == 1) || (m == 12 && (t == 25 || t == 26))) return false;
  chr::sys_days ostern = feiertage::Ostersonntag(int(ymd.year()));
  return d != ostern - chr::days{2} && d != ostern + chr::days{1};
}

// Moves to a business day first and only then counts n further ones. From an ordinary Saturday, n
// = 0 gives Monday and n = 1 gives Tuesday; a start on a business day with n = 0 stays where it
// is.
chr::sys_days SepaNaechsterGeschaeftstag(chr::sys_days d, int n) {
  while (!SepaGeschaeftstag(d)) d += chr::days{1};
  for (int i = 0; i < n; ++i) {
    d += chr::days{1};
    while (!SepaGeschaeftstag(d)) d += chr::days{1};
  }
  return d;
}

// The lead time sets the earliest date. An empty request takes it without a hint; an unreadable or
// too early one takes it with a hint; a later one is kept or moved to the next business day.
std::pair<std::string, std::string> SepaAusfuehrungsdatum(const std::string& requested, int leadDays,
                                                          chr::sys_days today) {
  chr::sys_days frueh = SepaNaechsterGeschaeftstag(today, leadDays);
  std::string t = trim(requested);
  if (t.empty()) return {datumText(frueh), ""};
  auto d = t.size() == 10 ? datumLesen(t) : std::nullopt;
  if (!d) return {datumText(frueh), "Das Datum war ungültig; verwendet wird der " + datumTextDE(frueh) + "."};
  if (*d < frueh)
    return {datumText(frueh),
            "Frühester möglicher Termin ist der " + datumTextDE(frueh) + " – das Datum wurde angepasst."};
  if (SepaGeschaeftstag(*d)) return {datumText(*d), ""};
  // The request is not before the earliest date here, and this only moves forward, so the lead
  // time still holds.
  chr::sys_days n = SepaNaechsterGeschaeftstag(*d, 0);
  return {datumText(n), "Der " + datumTextDE(*d) + " ist kein Bankarbeitstag (TARGET2) – verwendet wird der " +
                            datumTextDE(n) + "."};
}

std::optional<RefundSepaRequest> RefundSepaRepository::ExistingRefund(int64_t creditNoteID) const {
  auto r = DB.queryOpt("SELECT `id`, `amount`, `status` FROM `sepa_requests` WHERE `source_type` = 'betrieb_refund' "
                       "AND `source_id` = ?",
                       {creditNoteID});
  if (!r) return std::nullopt;
  return RefundSepaRequest{r->get<int64_t>(0), r->get<double>(1), r->get<std::string>(2)};
}

std::vector<BankAccountOption> RefundSepaRepository::ActiveBankAccounts() const {
  return sepaKontenLesen(DB, "`is_default` DESC, `name` ASC", true);
}

std::vector<BankAccountOption> RefundSepaRepository::MainDBBankAccounts() const {
  return sepaKontenLesen(DB, "`name` ASC", false);
}

// Only a suggestion for the form: a customer without an active mandate, or a failed read, gives
// empty fields instead of an error. With several active mandates the highest id wins.
MandatVorschlag RefundSepaRepository::CustomerMandatePrefill(int64_t customerID) const {
  if (customerID <= 0) return {};
  try {
    auto r = DB.queryOpt("SELECT `account_holder`, `iban`, `bic` FROM `customer_sepa_mandates` "
                         "WHERE `customer_id` = ? AND `status` = 'active' ORDER BY `id` DESC LIMIT 1",
                         {customerID});
    if (!r) return {};
    return {r->get<std::string>(0), r->get<std::string>(1), r->get<std::string>(2)};
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "SEPA-Mandat des Kunden " + std::to_string(customerID) + " nicht lesbar: " + ex.what());
    return {};
  }
}

// 0 stands for no row, no account set or a failed read; Create then goes on to its next choice.
int64_t RefundSepaRepository::BetriebMainBankAccountID(int64_t betriebID) const {
  try {
    auto r = DB.queryOpt("SELECT `main_db_bank_account_id` FROM `betriebe` WHERE `id` = ?", {betriebID});
    if (!r || r->at(0).isNull()) return 0;
    return r->get<int64_t>(0);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Hauptbankkonto des Betriebs " + std::to_string(betriebID) + " nicht lesbar: " + e.what());
    return 0;
  }
}

// Everything that can be settled without the lock comes first, so the transaction holds only the
// checks that depend on the current state, and the write.
double RefundSepaRepository::Create(double amount, int64_t creditNoteID, int64_t betriebID,
                                    const std::string& holder, const std::string& iban, const std::string& bic,
                                    int64_t bankAccountID) const {
  std::string inhaber = trim(holder);
  std::string i;
  for (char c : trim(iban))
    if (!std::isspace(static_cast<unsigned char>(c))) i += char(std::toupper(static_cast<unsigned char>(c)));
  if (inhaber.empty() || i.empty()) throw Error("bitte Kontoinhaber und IBAN für die Rückerstattung angeben");
  if (!IsValidIBAN(i)) throw Error("die IBAN " + i + " ist ungültig (Prüfziffer) – bitte prüfen");
  // Refuses early, before accounts and texts are looked up. The answer can be outdated by the time
  // of writing, so the status is read again in the transaction.
  std::string status = SepaVormerkungStatus(DB, "betrieb_refund", creditNoteID);
  if (status == "exported" || status == "paid")
    throw Error("die Zahlung ist bereits in einer SEPA-Datei exportiert – sie lässt sich nicht mehr ändern; bei "
                "Bedarf zuerst den Export unter Zahlungswesen → SEPA zurücknehmen");
  std::string b = toUpper(trim(bic));
  // The sign is dropped: -50 and 50 both queue a transfer of 50.
  double betrag = std::fabs(amount);
  if (betrag == 0) throw Error("der Rückerstattungsbetrag ist 0");

  // The account given by the caller comes first, then the business's main account, then the
  // default bank account, then the lowest id. If none is found, the request is stored with a NULL
  // account.
  int64_t konto = bankAccountID > 0 ? bankAccountID : BetriebMainBankAccountID(betriebID);
  if (konto <= 0) {
    try {
      auto r = DB.queryOpt(std::string("SELECT `id` FROM `bank_accounts` WHERE ") + kSepaBankBedingung +
                           " ORDER BY `is_default` DESC, `id` ASC LIMIT 1");
      if (r) konto = r->get<int64_t>(0);
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, std::string("SEPA-Bankkonto nicht lesbar: ") + ex.what());
      konto = 0;
    }
  }
  std::string nummer;
  bool storno = false;
  try {
    // The credit note is a cancellation when some document names it as the one that cancelled it.
    auto r = DB.queryOpt("SELECT `document_number`, EXISTS (SELECT 1 FROM `documents` i WHERE "
                         "i.`cancelled_by_document_id` = d.`id`) FROM `documents` d WHERE d.`id` = ?",
                         {creditNoteID});
    if (r) {
      nummer = r->get<std::string>(0);
      storno = r->get<int64_t>(1) != 0;
    }
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, "Belegnummer der Gutschrift " + std::to_string(creditNoteID) + " nicht lesbar: " + ex.what());
    nummer.clear();
  }
  // Only a cancellation's refund says so; an invoice's refund and an
  // ordinary credit note's cancel nothing.
  std::string zweck = SepaKuerzen("Erstattung " + nummer + (storno ? " (Storno)" : ""), 140);
  // The values follow the column list below in order; source_id comes last because the remaining
  // columns are fixed in the SQL.
  db::Params p = {konto > 0 ? db::Value(konto) : db::Value(), inhaber, i, b.empty() ? db::Value() : db::Value(b),
                  betrag, nummer, zweck, heuteText(), creditNoteID};
  // Both endings of this statement rely on a unique key over source_type and source_id: a second
  // request for the same credit note overwrites the first and opens it again.
  const std::string spalten =
      "INSERT INTO `sepa_requests` (`bank_account_id`, `account_holder`, `iban`, `bic`, `amount`, `reference_number`, "
      "`remittance_info`, `requested_date`, `source_id`, `request_type`, `source_type`, `status`) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'credit_transfer', 'betrieb_refund', 'open') ";
  try {
    // The block changes no variable outside itself and takes its values ready-made, so it can run
    // more than once.
    db::mitWiederholung([&] {
      DB.transaction([&](db::Tx& tx) {
        // The one door for money: the document's group is locked before
        // anything of it is read. What leaves by this transfer never
        // exceeds what is still due back: refunds recorded by hand, bank
        // line or PayPal count, and so does what the group's other
        // documents queued (a final invoice's refund due holds its credit
        // notes': both boxes may not send the same money).
        finance::AusgangSperren(tx, creditNoteID);
        const finance::Erstattungsstand e = finance::ErstattungLesen(tx, creditNoteID);
        const double faellig = e.Moeglich;
        // Half a cent of tolerance for rounding in double: with 100.00 due, 100.004 passes and
        // 100.01 is refused.
        if (betrag > faellig + 0.005) {
          // Nothing is left because another document of the group has already queued the money, so
          // the message names that transfer instead of a limit of 0.
          if (e.AndereUnterwegs > 0.004 && faellig < 0.005)
            throw Invalid("für diesen Betrag ist bereits eine SEPA-Erstattung über " + fmtde::Money(e.AndereUnterwegs) +
                          " zu einem anderen Beleg derselben Rechnung vorgemerkt oder exportiert; es ist nichts "
                          "weiter zu erstatten – die SEPA-Überweisung wurde nicht angelegt");
          throw Invalid("die Rückerstattung von " + fmtde::Money(betrag) +
                        " übersteigt den zu erstattenden Betrag von " + fmtde::Money(faellig) +
                        (e.AndereUnterwegs > 0.004 ? " (weitere " + fmtde::Money(e.AndereUnterwegs) +
                                                         " sind zu einem anderen Beleg derselben Rechnung vorgemerkt)"
                                                   : std::string()) +
                        "; die SEPA-Überweisung wurde nicht angelegt");
        }
        // An export may have happened since the first check, and the write below would set that
        // row back to open.
        if (SepaVormerkungStatus(tx, "betrieb_refund", creditNoteID) == "exported")
          throw Error("die Zahlung ist bereits in einer SEPA-Datei exportiert – sie lässt sich nicht mehr ändern");
        if (tx.dialect() == db::kMariaDB)
          tx.exec(spalten +
                      "ON DUPLICATE KEY UPDATE `bank_account_id` = VALUES(`bank_account_id`), "
                      "`account_holder` = VALUES(`account_holder`), `iban` = VALUES(`iban`), `bic` = VALUES(`bic`), "
                      "`amount` = VALUES(`amount`), `reference_number` = VALUES(`reference_number`), "
                      "`remittance_info` = VALUES(`remittance_info`), `requested_date` = VALUES(`requested_date`), "
                      "`status` = 'open'",
                  p);
        else
          tx.exec(spalten +
                      "ON CONFLICT (`source_type`, `source_id`) DO UPDATE SET `bank_account_id` = excluded.`bank_account_id`, "
                      "`account_holder` = excluded.`account_holder`, `iban` = excluded.`iban`, `bic` = excluded.`bic`, "
                      "`amount` = excluded.`amount`, `reference_number` = excluded.`reference_number`, "
                      "`remittance_info` = excluded.`remittance_info`, `requested_date` = excluded.`requested_date`, "
                      "`status` = 'open'",
                  p);
      });
    });
  } catch (const Invalid&) {
    // Passed on unchanged, so the user reads the reason without the general prefix added below.
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("SEPA-Überweisung konnte nicht angelegt werden: ") + e.what(), std::current_exception());
  }
  return betrag;
}

}  // namespace kh::betriebe
