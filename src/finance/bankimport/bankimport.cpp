#include "finance/bankimport/bankimport.h"

#include <openssl/sha.h>

#include <cmath>
#include <map>
#include <set>

#include <cstdio>

#include "common/strings.h"
#include "common/utf8.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/leser.h"
#include "finance/bankimport/status.h"
#include "finance/ledger.h"
#include "money/money.h"

namespace kh::finance {

namespace {

std::string opt(const std::optional<std::string>& s) { return s.value_or(""); }

bool leer(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string betrag2(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2f", money::RoundN(v, 2));
  return buf;
}

std::optional<std::string> optText(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}

// First n characters (code points).
std::string cut(const std::string& s, size_t n) { return ersteZeichen(s, n); }

db::Value leerAlsNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// Mandate reference and creditor identifier taken from the purpose where
// the statement gave no field of its own.
BankImportTx sepaKennungenErgaenzen(BankImportTx t) {
  if (!t.MandateID.empty() && !t.SepaCreditorID.empty()) return t;
  SepaKennungen k = SepaKennungenAusText(t.Reference);
  if (t.MandateID.empty() && !k.Mandat.empty()) {
    t.MandateID = k.Mandat;
    t.MandatAusText = true;
  }
  if (t.SepaCreditorID.empty()) t.SepaCreditorID = k.Glaeubiger;
  return t;
}

struct Kandidat {
  int64_t id = 0;
  bool gebucht = false;
};

}  // namespace

std::string sha1Hex(std::string_view bytes) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return hexLower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::string normalizeMatchPart(std::string_view s) {
  std::string t = trim(s);
  std::string o;
  bool blank = false;
  for (unsigned char c : t) {
    if (leer(c)) {
      blank = true;
      continue;
    }
    if (blank) o += ' ';
    blank = false;
    o += (c >= 'a' && c <= 'z') ? char(c - 32) : char(c);
  }
  return ersteZeichen(o, 120);
}

std::string bankImportMatchKey(int64_t bankAccountID, const BankImportTx& t) {
  std::string name, iban;
  if (t.Amount >= 0) {
    name = !t.DebtorName.empty() ? t.DebtorName : t.CreditorName;
    iban = !t.DebtorIBAN.empty() ? t.DebtorIBAN : t.CreditorIBAN;
  } else {
    name = !t.CreditorName.empty() ? t.CreditorName : t.DebtorName;
    iban = !t.CreditorIBAN.empty() ? t.CreditorIBAN : t.DebtorIBAN;
  }
  std::string kind = "fallback", value;
  const std::pair<const char*, const std::string*> arten[] = {{"acct_svcr_ref", &t.AcctSvcrRef},
                                                              {"e2e", &t.EndToEndID},
                                                              {"mandate", &t.MandateID},
                                                              {"counterparty_iban", &iban},
                                                              {"counterparty", &name}};
  for (const auto& [k, v] : arten) {
    std::string n = normalizeMatchPart(*v);
    if (!n.empty()) {
      kind = k;
      value = n;
      break;
    }
  }
  std::string datum = t.Date.substr(0, 10);
  return sha1Hex("bank|" + std::to_string(bankAccountID) + "|" + datum + "|" + betrag2(t.Amount) + "|" + kind + "|" +
                 value);
}

std::string BuildBankImportMatchKey(int64_t bankAccountID, const BankImportTransaction& s) {
  BankImportTx t;
  t.Date = s.TransactionDate;
  t.Amount = s.Amount;
  t.DebtorName = opt(s.DebtorName);
  t.DebtorIBAN = opt(s.DebtorIBAN);
  t.CreditorName = opt(s.CreditorName);
  t.CreditorIBAN = opt(s.CreditorIBAN);
  t.EndToEndID = opt(s.EndToEndID);
  t.MandateID = opt(s.MandateID);
  t.AcctSvcrRef = opt(s.AcctSvcrRef);
  return bankImportMatchKey(bankAccountID, t);
}

std::string BankImportTransaction::ReferenceValue() const {
  for (const auto* v : {&EndToEndID, &MandateID}) {
    std::string t = trim(opt(*v));
    if (!t.empty() && toUpper(t) != "NOTPROVIDED") return t;
  }
  return "";
}

std::string BankImportTransaction::CounterpartyName() const {
  const auto& erst = Amount >= 0 ? DebtorName : CreditorName;
  const auto& zweit = Amount >= 0 ? CreditorName : DebtorName;
  return trim(opt(erst)).empty() ? opt(zweit) : opt(erst);
}

std::optional<std::string> BankImportTransaction::CounterpartyIban() const {
  if (Amount >= 0) return DebtorIBAN ? DebtorIBAN : CreditorIBAN;
  return CreditorIBAN ? CreditorIBAN : DebtorIBAN;
}

namespace {

// Every text of the statement through the check of form text: a line with
// bytes that are no UTF-8 refuses the whole file (naming line and field)
// before anything is stored; noncharacters and control characters go.
std::vector<BankImportTx> zeilenTexteGeprueft(const std::vector<BankImportTx>& lines) {
  std::vector<BankImportTx> out = lines;
  size_t nr = 0;
  for (auto& t : out) {
    ++nr;
    const std::pair<const char*, std::string*> felder[] = {
        {"Buchungstag", &t.Date},           {"Valuta", &t.ValueDate},
        {"Zahlungspflichtiger", &t.DebtorName}, {"IBAN des Zahlungspflichtigen", &t.DebtorIBAN},
        {"Zahlungsempfänger", &t.CreditorName}, {"IBAN des Zahlungsempfängers", &t.CreditorIBAN},
        {"Verwendungszweck", &t.Reference},  {"End-to-End-Referenz", &t.EndToEndID},
        {"Mandatsreferenz", &t.MandateID},   {"Gläubiger-ID", &t.SepaCreditorID},
        {"Bankreferenz", &t.AcctSvcrRef},    {"Rückgabegrund", &t.ReturnReason},
    };
    for (const auto& [feld, text] : felder) importTextPruefen(*text, importOrt(nr, feld));
  }
  return out;
}

}  // namespace

SaveResult BankImportRepository::SaveDetailed(int64_t bankAccountID, const std::string& importType,
                                              const std::string& fileName, const std::vector<BankImportTx>& gelesen,
                                              int64_t userID) const {
  const std::vector<BankImportTx> lines = zeilenTexteGeprueft(gelesen);
  return db::mitWiederholung([&] {
    SaveResult r;
    db::Tx tx = DB.begin();
    // Two imports of one statement would both find no copy of its lines and
    // both store them: the bank account row serialises them before the
    // dismissed and copy tests (SQLite's write lock does the same there).
    if (tx.dialect() == db::kMariaDB) {
      if (!tx.queryOpt("SELECT `id` FROM `bank_accounts` WHERE `id` = ? FOR UPDATE", {bankAccountID}))
        throw Error("Bankkonto " + std::to_string(bankAccountID) + " nicht gefunden");
    }
    try {
      r.ImportID = tx.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_by`, "
                           "`transaction_count`) VALUES (?, ?, ?, ?, ?)",
                           {bankAccountID, importType, fileName, userID > 0 ? db::Value(userID) : db::Value(),
                            int64_t(lines.size())})
                       .lastInsertId;
    } catch (...) {
      rethrowWrapped("Import konnte nicht gespeichert werden");
    }
    std::set<int64_t> vergeben;
    for (const auto& gelesen : lines) {
      const BankImportTx t = sepaKennungenErgaenzen(gelesen);
      std::string k1 = bankImportMatchKey(bankAccountID, t), k2 = k1;
      if (t.MandatAusText) {
        BankImportTx ohne = t;
        ohne.MandateID.clear();
        k2 = bankImportMatchKey(bankAccountID, ohne);
      }
      try {
        if (tx.queryOpt("SELECT `id` FROM `bank_import_dismissed` WHERE `match_key` IN (?, ?) LIMIT 1", {k1, k2})) {
          ++r.Dismissed;
          continue;
        }
      } catch (...) {
        rethrowWrapped("Dismissed-Abgleich fehlgeschlagen");
      }
      std::vector<Kandidat> kandidaten;
      int64_t neu = 0;
      std::string datum = t.Date.substr(0, 10);
      if (!datum.empty()) {
        try {
          std::string ref = normalizeMatchPart(t.Reference), svc = normalizeMatchPart(t.AcctSvcrRef);
          for (const auto& row : tx.query(
                   // The day and amount find the few candidates. Reached
                   // through the run (join or IN on `import_id`, which an
                   // unanalysed SQLite file prefers), every line read walked
                   // every line of the account: quadratic in a long account.
                   // The unary plus keeps the run column off the index.
                   "SELECT t.`id`, t.`reference`, t.`booking_id`, t.`acct_svcr_ref` FROM `bank_import_transactions` t "
                   "WHERE +t.`import_id` IN (SELECT `id` FROM `bank_imports` WHERE `bank_account_id` = ?) AND "
                   "t.`transaction_date` BETWEEN ? AND ? AND t.`amount` BETWEEN ? AND ? AND "
                   "SUBSTR(t.`transaction_date`, 1, 10) = ? AND ROUND(t.`amount`, 2) = ROUND(?, 2) ORDER BY t.`id`",
                   {bankAccountID, datum, datum + " 23:59:59", money::RoundN(t.Amount, 2) - 0.005,
                    money::RoundN(t.Amount, 2) + 0.005, datum, money::RoundN(t.Amount, 2)})) {
            if (normalizeMatchPart(row.get<std::string>(1)) != ref) continue;
            std::string s2 = normalizeMatchPart(row.get<std::string>(3));
            if (!svc.empty() && !s2.empty() && svc != s2) continue;
            kandidaten.push_back({row.get<int64_t>(0), row.opt<int64_t>(2).value_or(0) > 0});
          }
        } catch (...) {
          rethrowWrapped("Abgleich mit vorhandenen Positionen fehlgeschlagen");
        }
      }
      // A stored line is repeated by at most one line of a file: a candidate
      // taken by an earlier line of this call (as its copy, or stored by
      // it) is no longer free. Identical lines of one statement thus store
      // all of them once and skip all of them later, and a line with its
      // own bank reference never counts twice.
      const Kandidat* frei = nullptr;
      for (const auto& k : kandidaten)
        if (!vergeben.count(k.id)) {
          frei = &k;
          break;
        }
      if (frei) {
        vergeben.insert(frei->id);
        (frei->gebucht ? r.BookedCopies : r.OpenCopies)++;
        continue;
      }
      try {
        neu = tx.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `value_date`, `amount`, "
                "`debtor_name`, `debtor_iban`, `creditor_name`, `creditor_iban`, `reference`, `end_to_end_id`, "
                "`mandate_id`, `sepa_creditor_id`, `acct_svcr_ref`, `is_return`, `return_reason`, `status`) VALUES "
                "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'new')",
                {r.ImportID, t.Date, leerAlsNull(t.ValueDate), money::RoundN(t.Amount, 2),
                 leerAlsNull(cut(t.DebtorName, 200)), leerAlsNull(cut(t.DebtorIBAN, 34)),
                 leerAlsNull(cut(t.CreditorName, 200)), leerAlsNull(cut(t.CreditorIBAN, 34)),
                 leerAlsNull(cut(t.Reference, 20000)), leerAlsNull(cut(t.EndToEndID, 35)),
                 leerAlsNull(cut(t.MandateID, 35)), leerAlsNull(cut(t.SepaCreditorID, 35)),
                 leerAlsNull(cut(t.AcctSvcrRef, 80)), t.IsReturn ? 1 : 0, leerAlsNull(cut(t.ReturnReason, 10))})
                  .lastInsertId;
      } catch (...) {
        rethrowWrapped("Transaktion konnte nicht gespeichert werden");
      }
      vergeben.insert(neu);
      ++r.Stored;
    }
    if (r.Stored > 0) {
      tx.exec("UPDATE `bank_imports` SET `transaction_count` = ? WHERE `id` = ?", {r.Stored, r.ImportID});
    } else {
      tx.exec("DELETE FROM `bank_imports` WHERE `id` = ?", {r.ImportID});
      r.ImportID = 0;
    }
    tx.commit();
    return r;
  });
}

namespace {

const char* const kZeilenSpalten =
    "SELECT `id`, `import_id`, `transaction_date`, `value_date`, `amount`, `debtor_name`, `debtor_iban`, "
    "`creditor_name`, `creditor_iban`, `reference`, `end_to_end_id`, `mandate_id`, `sepa_creditor_id`, "
    "`acct_svcr_ref`, `is_return`, `return_reason`, `status`, `booking_id`, `match_type` FROM "
    "`bank_import_transactions` ";

BankImportTransaction zeileLesen(const db::Row& r) {
  BankImportTransaction t;
  t.ID = r.get<int64_t>(0);
  t.ImportID = r.get<int64_t>(1);
  t.TransactionDate = normalizeDate(r.at(2));
  if (!r.at(3).isNull() && !normalizeDate(r.at(3)).empty()) t.ValueDate = normalizeDate(r.at(3));
  t.Amount = r.get<double>(4);
  t.DebtorName = optText(r.at(5));
  t.DebtorIBAN = optText(r.at(6));
  t.CreditorName = optText(r.at(7));
  t.CreditorIBAN = optText(r.at(8));
  t.Reference = optText(r.at(9));
  t.EndToEndID = optText(r.at(10));
  t.MandateID = optText(r.at(11));
  t.SepaCreditorID = optText(r.at(12));
  t.AcctSvcrRef = optText(r.at(13));
  t.IsReturn = r.opt<int64_t>(14).value_or(0) != 0;
  t.ReturnReason = optText(r.at(15));
  t.Status = r.get<std::string>(16);
  t.BookingID = r.opt<int64_t>(17);
  t.MatchType = optText(r.at(18));
  return t;
}

}  // namespace

BankImportTransaction BankImportRepository::GetTransaction(int64_t id) const {
  return zeileLesen(DB.queryRow(std::string(kZeilenSpalten) + "WHERE `id` = ?", {id}));
}

std::vector<BankImportTransaction> BankImportRepository::Transactions(int64_t importID) const {
  db::Rows rows;
  try {
    rows = DB.query(std::string(kZeilenSpalten) + "WHERE `import_id` = ? ORDER BY `transaction_date` DESC, `id` DESC",
                    {importID});
  } catch (const std::exception&) {
    rethrowWrapped("Transaktionen konnten nicht geladen werden");
  }
  std::vector<BankImportTransaction> out;
  for (const auto& r : rows) {
    out.push_back(zeileLesen(r));
    out.back().MatchType.reset();
  }
  return out;
}

std::vector<BankImportTransaction> BankImportRepository::ListPendingForAutoBook() const {
  return listPendingForAutoBookFilter(0, 0);
}

std::vector<BankImportTransaction> BankImportRepository::listPendingForAutoBookFilter(int64_t importID,
                                                                                      int64_t bankAccountID) const {
  std::string sql = std::string(kZeilenSpalten) +
                    "WHERE `status` IN ('new', 'matched') AND COALESCE(`booking_id`, 0) = 0 AND COALESCE(`is_return`, 0) "
                    "= 0";
  db::Params p;
  if (importID > 0) {
    sql += " AND `import_id` = ?";
    p.push_back(importID);
  }
  if (bankAccountID > 0) {
    sql += " AND `import_id` IN (SELECT `id` FROM `bank_imports` WHERE `bank_account_id` = ?)";
    p.push_back(bankAccountID);
  }
  sql += " ORDER BY `transaction_date`, `id`";
  db::Rows rows;
  try {
    rows = DB.query(sql, p);
  } catch (const std::exception&) {
    rethrowWrapped("Kontobewegungen konnten nicht geladen werden");
  }
  std::vector<BankImportTransaction> out;
  for (const auto& r : rows) out.push_back(zeileLesen(r));
  return out;
}

void BankImportRepository::MarkTransactionMatchedTx(db::Tx& tx, int64_t id, const std::string& matchType,
                                                    int64_t bookingID) const {
  MarkiereBewegungGebucht(tx, id, matchType, bookingID);
}

void BankImportRepository::MarkTransactionIgnored(int64_t id) const {
  auto n = DB.exec(
      "UPDATE `bank_import_transactions` SET `status` = 'ignored' WHERE `id` = ? AND `status` <> 'booked' AND "
      "(COALESCE(`booking_id`, 0) = 0 OR `match_type` = 'possible_duplicate')",
      {id});
  if (n.rowsAffected == 0) {
    if (!DB.queryOpt("SELECT `id` FROM `bank_import_transactions` WHERE `id` = ?", {id}))
      throw Error("Position nicht gefunden");
    if (!DB.queryOpt("SELECT `id` FROM `bank_import_transactions` WHERE `id` = ? AND `status` = 'ignored'", {id}))
      throw Error("Gebuchte Positionen können nicht ignoriert werden.");
  }
}

void BankImportRepository::MarkTransactionNew(int64_t id) const {
  DB.exec("UPDATE `bank_import_transactions` SET `status` = 'new', `match_type` = NULL WHERE `id` = ? AND `status` = "
          "'ignored'",
          {id});
}

void BankImportRepository::DeleteIgnored(int64_t id, int64_t userID) const {
  BankImportTransaction t;
  try {
    t = GetTransaction(id);
  } catch (const db::NoRows&) {
    throw Error("Position nicht gefunden");
  }
  if (t.Status != "ignored") throw Error("nur ignorierte Positionen können hier gelöscht werden");
  if (t.BookingID.value_or(0) > 0 && t.MatchType.value_or("") != "possible_duplicate")
    throw Error("Die Position ist mit einer Buchung verknüpft und kann nicht gelöscht werden.");
  BankImport run;
  try {
    run = GetImport(t.ImportID);
  } catch (const std::exception&) {
    rethrowWrapped("interner Fehler");
  }
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      RememberBankImportDismissed(tx, run.BankAccountID, userID, t);
      // Only the line as it was checked: a booking linked meanwhile keeps it.
      auto n = tx.exec("DELETE FROM `bank_import_transactions` WHERE `id` = ? AND `status` = 'ignored' AND "
                       "(COALESCE(`booking_id`, 0) = 0 OR `match_type` = 'possible_duplicate')",
                       {id});
      if (n.rowsAffected == 0) throw Error("nur ignorierte Positionen können hier gelöscht werden");
    });
  });
}

int64_t BankImportRepository::DeletePending(int64_t importID) const {
  if (!DB.queryOpt("SELECT `id` FROM `bank_imports` WHERE `id` = ?", {importID}))
    throw Error("Importdatensatz nicht gefunden");
  return db::mitWiederholung([&] {
    return DB.transaction([&](db::Tx& tx) -> int64_t {
      int64_t n = 0;
      try {
        n = tx.exec("DELETE FROM `bank_import_transactions` WHERE `import_id` = ? AND `status` IN ('new', 'ignored', "
                    "'matched') AND COALESCE(`booking_id`, 0) = 0",
                    {importID})
                .rowsAffected;
      } catch (const std::exception&) {
        rethrowWrapped("Bereinigung fehlgeschlagen");
      }
      if (n == 0) return 0;
      if (tx.queryRow("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `import_id` = ?", {importID}).get<int64_t>(0) ==
          0) {
        try {
          tx.exec("DELETE FROM `bank_imports` WHERE `id` = ?", {importID});
        } catch (const std::exception&) {
          rethrowWrapped("Import konnte nicht gelöscht werden");
        }
      }
      return n;
    });
  });
}

void BankImportRepository::SetImportArchived(int64_t importID, bool archived) const {
  if (!DB.queryOpt("SELECT `id` FROM `bank_imports` WHERE `id` = ?", {importID}))
    throw Error("Importdatensatz nicht gefunden");
  try {
    DB.exec("UPDATE `bank_imports` SET `is_archived` = ? WHERE `id` = ?", {archived ? 1 : 0, importID});
  } catch (const std::exception&) {
    rethrowWrapped("Importlauf konnte nicht geändert werden");
  }
}

std::vector<BankImportTransaction> FilterBankImportTransactions(const std::vector<BankImportTransaction>& lines,
                                                                const std::string& search, const std::string& from,
                                                                const std::string& to, double minAmount, bool hasMin,
                                                                double maxAmount, bool hasMax) {
  std::string such = toLower(trim(search));
  std::vector<BankImportTransaction> out;
  for (const auto& t : lines) {
    if (!such.empty() && toLower(t.CounterpartyName() + " " + t.Reference.value_or("")).find(such) == std::string::npos)
      continue;
    if (!from.empty() && t.TransactionDate < from) continue;
    if (!to.empty() && t.TransactionDate > to) continue;
    double a = std::abs(t.Amount);
    if (hasMin && a < minAmount) continue;
    if (hasMax && a > maxAmount) continue;
    out.push_back(t);
  }
  return out;
}

BankImport BankImportRepository::GetImport(int64_t id) const {
  db::Row r = DB.queryRow(
      "SELECT i.`id`, i.`bank_account_id`, b.`name`, i.`import_type`, i.`file_name`, i.`imported_at`, "
      "i.`transaction_count` FROM `bank_imports` i JOIN `bank_accounts` b ON b.`id` = i.`bank_account_id` WHERE "
      "i.`id` = ?",
      {id});
  BankImport b;
  b.ID = r.get<int64_t>(0);
  b.BankAccountID = r.get<int64_t>(1);
  b.BankAccountName = r.get<std::string>(2);
  b.ImportType = r.get<std::string>(3);
  b.FileName = r.get<std::string>(4);
  b.ImportedAtFull = r.get<std::string>(5).substr(0, 19);
  b.ImportedAt = b.ImportedAtFull.substr(0, 10);
  b.TransactionCount = r.get<int64_t>(6);
  return b;
}

int64_t BankImportRepository::ChartAccountForBankAccount(int64_t bankAccountID) const {
  db::Row r = DB.queryRow("SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {bankAccountID});
  if (r.at(0).isNull()) throw Error("kein Hauptbuch-Konto für dieses Bankkonto hinterlegt");
  return r.get<int64_t>(0);
}

std::string IBANVergleichbar(std::string_view iban) {
  std::string o;
  for (char c : trim(iban))
    if (c != ' ') o += char(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

bool SepaMandatHinfaellig(std::string_view code) {
  std::string c = toUpper(trim(code));
  return c == "AC01" || c == "AC04" || c == "AC13" || c == "AG01" || c == "MD01" || c == "MD07";
}

std::string customerDisplayName(const std::optional<std::string>& company, const std::optional<std::string>& first,
                                const std::optional<std::string>& last) {
  std::string c = trim(company.value_or(""));
  if (!c.empty()) return c;
  return trim(trim(first.value_or("")) + " " + trim(last.value_or("")));
}

std::string customerDisplayName(const std::optional<std::string>& company, const std::optional<std::string>& first,
                                const std::optional<std::string>& last, int64_t number) {
  std::string n = customerDisplayName(company, first, last);
  return n.empty() ? "Kunde #" + std::to_string(number) : n;
}

std::optional<std::chrono::sys_days> bankTag(std::string_view s) {
  std::string t = trim(s.substr(0, std::min<size_t>(10, s.size())));
  int y = 0;
  unsigned m = 0, d = 0;
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  if (std::sscanf(t.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

// The balance has one home, the bank account as the repository reads it;
// this is its short form for callers that need nothing else.
BankAccountSaldo BankAccountBalance(const db::DB& db, int64_t bankAccountID) {
  BankAccount a = BankAccountRepository(db).Get(bankAccountID);
  return {a.OpeningBalance, a.OpeningBalanceDate, a.Balance};
}

}  // namespace kh::finance
