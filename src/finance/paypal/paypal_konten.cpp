// PayPal accounts, their bank account of type "paypal" in the bank import
// and their four recognition rules.
#include "common/strings.h"
#include "common/log.h"
#include "finance/bankimport/bankimport.h"
#include "finance/ledger.h"
#include "finance/paypal/paypal.h"
#include "finance/provider/provider_secrets.h"
#include "settings/settings.h"

namespace kh::finance {

namespace {

// NULL becomes "no value", while an empty string stays a value; callers that want neither must
// test for both.
std::optional<std::string> optText(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}

// Ids of 0 or below mean "none chosen" and are stored as NULL.
db::Value nullBeiNull(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }
// Does not trim: a text of blanks is stored as it is.
db::Value nullBeiLeer(const std::string& v) { return v.empty() ? db::Value() : db::Value(v); }

// Joins account number and name, "1220" and "PayPal" to "1220 PayPal". The outer trim removes the
// joining blank when one half is empty; with both empty there is no label.
std::optional<std::string> label(const db::Row& r, size_t nr, size_t name) {
  std::string l = trim(trim(r.get<std::string>(nr)) + " " + trim(r.get<std::string>(name)));
  if (l.empty()) return std::nullopt;
  return l;
}

// lesen() reads these columns by position, so a new column belongs at the end, or the indexes
// there must move along. The left joins keep accounts that have no business or ledger account
// assigned. The trailing blank lets callers append WHERE or ORDER BY.
const char* const kKontoSelect =
    "SELECT p.`id`, p.`name`, p.`betrieb_id`, be.`name`, p.`standard_shop_chart_account_id`, p.`paypal_email`, "
    "p.`account_holder`, p.`client_id`, p.`api_mode`, p.`chart_account_id`, p.`expense_chart_account_id`, "
    "p.`last_transaction_at`, p.`last_transaction_id`, p.`is_active`, c1.`account_number`, c1.`name`, "
    "c2.`account_number`, c2.`name`, c3.`account_number`, c3.`name`, p.`bank_account_id`, p.`payment_link_enabled` "
    "FROM `paypal_accounts` p LEFT JOIN `betriebe` be ON be.`id` = p.`betrieb_id` LEFT JOIN `chart_of_accounts` c1 "
    "ON c1.`id` = p.`chart_account_id` LEFT JOIN `chart_of_accounts` c2 ON c2.`id` = p.`expense_chart_account_id` "
    "LEFT JOIN `chart_of_accounts` c3 ON c3.`id` = p.`standard_shop_chart_account_id` ";

// Needs a row of kKontoSelect. The client secret is not part of the result; it is fetched
// separately through ClientSecret().
PaypalAccount lesen(const db::Row& r) {
  PaypalAccount a;
  a.ID = r.get<int64_t>(0);
  a.Name = r.get<std::string>(1);
  a.BetriebID = r.opt<int64_t>(2);
  a.BetriebName = optText(r.at(3));
  a.StandardShopChartAccountID = r.opt<int64_t>(4);
  a.PaypalEmail = optText(r.at(5));
  a.AccountHolder = optText(r.at(6));
  a.ClientID = optText(r.at(7));
  a.APIMode = r.get<std::string>(8);
  a.ChartAccountID = r.opt<int64_t>(9);
  a.ExpenseChartAccountID = r.opt<int64_t>(10);
  // An empty time counts as no time. Otherwise the text is cut to seconds, the form in which the
  // import compares and writes the marker.
  if (auto t = optText(r.at(11)); t && !t->empty()) a.LastTransactionAt = t->substr(0, 19);
  a.LastTransactionID = optText(r.at(12));
  a.IsActive = r.opt<int64_t>(13).value_or(0) != 0;
  a.ChartAccountLabel = label(r, 14, 15);
  a.ExpenseChartAccountLabel = label(r, 16, 17);
  a.StandardShopChartAccountLabel = label(r, 18, 19);
  a.BankAccountID = r.opt<int64_t>(20);
  a.ZahlungslinkAktiv = r.opt<int64_t>(21).value_or(0) != 0;
  return a;
}

}  // namespace

// The name under which the secret is filed, "paypal_account_7" for account 7. Save, ClientSecret
// and Delete all depend on it; with a changed format, stored secrets would no longer be found.
std::string paypalSecretService(int64_t accountID) { return "paypal_account_" + std::to_string(accountID); }

std::vector<PaypalAccount> PaypalAccountRepository::List() const {
  db::Rows rows;
  try {
    rows = DB.query(std::string(kKontoSelect) + "ORDER BY p.`name`, p.`id`");
  } catch (...) {
    rethrowWrapped("PayPal-Konten konnten nicht geladen werden");
  }
  std::vector<PaypalAccount> out;
  for (const auto& r : rows) out.push_back(lesen(r));
  return out;
}

PaypalAccount PaypalAccountRepository::Get(int64_t id) const {
  return lesen(DB.queryRow(std::string(kKontoSelect) + "WHERE p.`id` = ?", {id}));
}

// Needs the same AppKey the secret was stored with; another key leads to an exception, not to an
// empty text.
std::string PaypalAccountRepository::ClientSecret(int64_t id) const {
  return geheim::Text(GetCredential(DB, AppKey, paypalSecretService(id)), "client_secret");
}

// Creates the account if `id` is 0 or below, otherwise updates it, and returns the id in both
// cases. The input checks come before the first write, so refused input changes no table.
int64_t PaypalAccountRepository::Save(int64_t id, const PaypalAccountSaveInput& in) const {
  if (trim(in.Name).empty()) throw Error("bitte einen Namen angeben");
  // Only the exact word "sandbox" selects the sandbox; an empty or different text gives "live".
  std::string mode = in.APIMode == "sandbox" ? "sandbox" : "live";
  if (in.ZahlungslinkAktiv && trim(in.PaypalEmail).empty())
    throw Error("für den Zahlungslink bitte die PayPal-E-Mail-Adresse angeben");
  // Trimmed only to see whether a secret was entered. A blank field leaves the stored secret as it
  // is, so the account can be edited without typing it again.
  std::string secret = trim(in.ClientSecret);
  if (!secret.empty()) {
    // The key is checked before anything is written, so that a secret that
    // cannot be stored leaves no account behind.
    std::string k = trim(AppKey);
    // The cast to unsigned char is needed because isxdigit is undefined for negative values, which
    // a plain char can hold for non-ASCII text.
    if (k.size() != 64 || !std::all_of(k.begin(), k.end(), [](unsigned char c) { return std::isxdigit(c); }))
      throw Error("app.encryption_key muss ein 64-stelliger Hex-String sein");
  }
  // The account's own row is excluded so that it can be saved again with its ledger account. A new
  // account passes 0 and is compared with the existing ones.
  if (in.ChartAccountID > 0) {
    // Each PayPal account needs a ledger account of its own.
    if (auto r = DB.queryOpt("SELECT `name` FROM `paypal_accounts` WHERE `chart_account_id` = ? AND `id` <> ? ORDER BY "
                             "`id` LIMIT 1",
                             {in.ChartAccountID, id > 0 ? id : 0}))
      throw Error("das Buchungskonto ist bereits dem PayPal-Konto „" + r->get<std::string>(0) +
                  "“ zugeordnet - jedes PayPal-Konto braucht ein eigenes Buchungskonto");
  }
  // The order must match the placeholders of both statements below, which list the same eleven
  // columns in the same order.
  db::Params p{in.Name, nullBeiNull(in.BetriebID), nullBeiLeer(in.PaypalEmail), nullBeiLeer(in.AccountHolder),
               nullBeiLeer(in.ClientID), mode, nullBeiNull(in.ChartAccountID), nullBeiNull(in.ExpenseChartAccountID),
               nullBeiNull(in.StandardShopChartAccountID), in.IsActive ? 1 : 0, in.ZahlungslinkAktiv ? 1 : 0};
  if (id <= 0) {
    try {
      id = DB.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `paypal_email`, `account_holder`, "
                   "`client_id`, `api_mode`, `chart_account_id`, `expense_chart_account_id`, "
                   "`standard_shop_chart_account_id`, `is_active`, `payment_link_enabled`) VALUES (?, ?, ?, ?, ?, ?, "
                   "?, ?, ?, ?, ?)",
                   p)
               .lastInsertId;
    } catch (...) {
      rethrowWrapped("PayPal-Konto konnte nicht angelegt werden");
    }
  } else {
    // The id is the twelfth parameter, for the WHERE at the end of the UPDATE.
    p.push_back(id);
    try {
      DB.exec("UPDATE `paypal_accounts` SET `name` = ?, `betrieb_id` = ?, `paypal_email` = ?, `account_holder` = ?, "
              "`client_id` = ?, `api_mode` = ?, `chart_account_id` = ?, `expense_chart_account_id` = ?, "
              "`standard_shop_chart_account_id` = ?, `is_active` = ?, `payment_link_enabled` = ? WHERE `id` = ?",
              p);
    } catch (...) {
      rethrowWrapped("PayPal-Konto konnte nicht aktualisiert werden");
    }
  }
  // Comes last because the name of the entry contains the id, which a new account receives only
  // through the INSERT.
  if (!secret.empty()) {
    geheim::Set s;
    s["client_secret"] = in.ClientSecret;
    StoreCredential(DB, AppKey, paypalSecretService(id), s);
  }
  return id;
}

// An account with history is refused: one imported transaction of the earlier matching is enough,
// whatever its status, and so is one import or booking on its bank account.
void PaypalAccountRepository::Delete(int64_t id) const {
  if (DB.queryRow("SELECT COUNT(*) FROM `paypal_import_transactions` WHERE `paypal_account_id` = ?", {id})
          .get<int64_t>(0) > 0)
    throw Error("dieses Konto hat bereits importierte Transaktionen und kann nicht gelöscht werden");
  auto r = DB.queryOpt("SELECT `bank_account_id` FROM `paypal_accounts` WHERE `id` = ?", {id});
  // 0 stands for "no bank account linked", which is the case until EnsurePaypalBankkonto has run
  // for the account.
  int64_t bank = r ? r->opt<int64_t>(0).value_or(0) : 0;
  if (bank > 0) {
    int64_t n = DB.queryRow("SELECT (SELECT COUNT(*) FROM `bank_imports` WHERE `bank_account_id` = ?) + (SELECT "
                            "COUNT(*) FROM `bookings` WHERE `bank_account_id` = ?)",
                            {bank, bank})
                    .get<int64_t>(0);
    if (n > 0)
      throw Error("dieses Konto hat bereits importierte Positionen oder Buchungen und kann nicht gelöscht werden - "
                  "stattdessen deaktivieren");
  }
  // The transaction is opened inside the repeated block, so a further attempt starts with a fresh
  // one. Account, bank account and secret go together or not at all.
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    tx.exec("DELETE FROM `paypal_accounts` WHERE `id` = ?", {id});
    // The type condition keeps a linked row that is not of type 'paypal' from being deleted.
    if (bank > 0) tx.exec("DELETE FROM `bank_accounts` WHERE `id` = ? AND `account_type` = 'paypal'", {bank});
    // The secret goes with its account.
    tx.exec("DELETE FROM `encrypted_credentials` WHERE `service_name` = ?", {paypalSecretService(id)});
    tx.commit();
  });
}

// Removes the unbooked rows of one import; booked rows stay, and with them the import record. Of 5
// rows with 2 booked, 3 go and the record remains. The account id is returned even if nothing was
// deleted.
PaypalBereinigung DeletePaypalImportPending(const db::DB& db, int64_t importID) {
  auto r = db.queryOpt("SELECT `paypal_account_id` FROM `paypal_imports` WHERE `id` = ?", {importID});
  if (!r) throw Error("Importdatensatz nicht gefunden");
  PaypalBereinigung b{0, r->get<int64_t>(0)};
  // The status list must be the same as in the DELETE below, or the reported number no longer fits
  // what is removed.
  b.Geloescht = int(db.queryRow("SELECT COUNT(*) FROM `paypal_import_transactions` WHERE `import_id` = ? AND "
                                "`status` IN ('new','ignored','matched')",
                                {importID})
                        .get<int64_t>(0));
  if (b.Geloescht == 0) return b;
  db::mitWiederholung([&] {
    db::Tx tx = db.begin();
    try {
      tx.exec("DELETE FROM `paypal_import_transactions` WHERE `import_id` = ? AND `status` IN "
              "('new','ignored','matched')",
              {importID});
    } catch (...) {
      rethrowWrapped("Bereinigung fehlgeschlagen");
    }
    // Asked within the transaction, so the count already reflects the deletion above. Only an
    // import with no rows left loses its record.
    if (tx.queryRow("SELECT COUNT(*) FROM `paypal_import_transactions` WHERE `import_id` = ?", {importID})
            .get<int64_t>(0) == 0) {
      try {
        tx.exec("DELETE FROM `paypal_imports` WHERE `id` = ?", {importID});
      } catch (...) {
        rethrowWrapped("Import konnte nicht gelöscht werden");
      }
    }
    tx.commit();
  });
  return b;
}

// Returns the bank account that stands for this PayPal account. The linked one is preferred, then
// an unclaimed one of type 'paypal' with the same ledger account, and only then is one created.
// Conflicts over the ledger account throw before the first write.
int64_t EnsurePaypalBankkonto(const db::DB& db, PaypalAccount& a) {
  if (!a.ChartAccountID || *a.ChartAccountID <= 0)
    throw Error("dem PayPal-Konto „" + a.Name +
                "“ ist kein Buchungskonto zugeordnet (z. B. 1220 PayPal im SKR03) - bitte in den Kontoeinstellungen "
                "nachtragen");
  int64_t konto = *a.ChartAccountID;
  // A bank account with no type counts as an ordinary bank. Sharing a ledger account with one
  // would mix both balances.
  if (auto r = db.queryOpt("SELECT `name` FROM `bank_accounts` WHERE `chart_account_id` = ? AND "
                           "COALESCE(`account_type`, 'bank') <> 'paypal' ORDER BY `id` LIMIT 1",
                           {konto}))
    throw Error("das Buchungskonto des PayPal-Kontos „" + a.Name + "“ ist bereits dem Bankkonto „" +
                r->get<std::string>(0) + "“ zugeordnet - bitte für PayPal ein eigenes Konto wählen (z. B. 1220 PayPal)");
  int64_t gewaehlt = 0;
  // The link is followed only if the row still exists and is of type 'paypal'; otherwise the
  // search goes on below.
  if (a.BankAccountID && *a.BankAccountID > 0) {
    auto r = db.queryOpt("SELECT COALESCE(`account_type`, 'bank') FROM `bank_accounts` WHERE `id` = ?", {*a.BankAccountID});
    if (r && r->get<std::string>(0) == "paypal") gewaehlt = *a.BankAccountID;
  }
  if (!gewaehlt) {
    // Picks up a PayPal bank account that lost its link instead of adding a second one. One that
    // belongs to another PayPal account is not taken.
    auto r = db.queryOpt("SELECT b.`id` FROM `bank_accounts` b WHERE b.`account_type` = 'paypal' AND "
                         "b.`chart_account_id` = ? AND NOT EXISTS (SELECT 1 FROM `paypal_accounts` p WHERE "
                         "p.`bank_account_id` = b.`id` AND p.`id` <> ?) ORDER BY b.`id` LIMIT 1",
                         {konto, a.ID});
    if (r) gewaehlt = r->get<int64_t>(0);
  }
  // Save compares the ledger accounts of the PayPal accounts; here it is those of their bank
  // accounts. The two can differ, because a bank account takes over a changed ledger account only
  // when this method runs for it.
  if (auto r = db.queryOpt("SELECT p.`name` FROM `paypal_accounts` p JOIN `bank_accounts` b ON b.`id` = "
                           "p.`bank_account_id` WHERE p.`id` <> ? AND b.`chart_account_id` = ? LIMIT 1",
                           {a.ID, konto}))
    throw Error("das Buchungskonto ist bereits dem PayPal-Konto „" + r->get<std::string>(0) +
                "“ zugeordnet - jedes PayPal-Konto braucht ein eigenes Buchungskonto");
  std::string holder = trim(a.AccountHolder.value_or(""));
  if (holder.empty()) holder = a.Name;
  if (!gewaehlt) {
    // The short code goes to one account only: if any bank account already has 'PP', the new one
    // gets NULL.
    bool ppFrei = db.queryRow("SELECT COUNT(*) FROM `bank_accounts` WHERE `short_code` = 'PP'").get<int64_t>(0) == 0;
    try {
      gewaehlt = db.exec("INSERT INTO `bank_accounts` (`name`, `short_code`, `iban`, `bic`, `bank_name`, "
                         "`account_holder`, `currency`, `is_default`, `is_active`, `opening_balance`, "
                         "`opening_balance_date`, `chart_account_id`, `account_type`) VALUES (?, ?, '', NULL, "
                         "'PayPal', ?, 'EUR', 0, ?, 0, NULL, ?, 'paypal')",
                         {a.Name, ppFrei ? db::Value("PP") : db::Value(), holder, a.IsActive ? 1 : 0, konto})
                     .lastInsertId;
    } catch (...) {
      rethrowWrapped("PayPal-Konto im Bankimport konnte nicht angelegt werden");
    }
  } else {
    try {
      // Written only when it differs: the import page asks on every view,
      // and a view changes nothing (compared here, byte for byte, not by
      // the collation of the database).
      auto ist = db.queryRow("SELECT COALESCE(`name`, ''), COALESCE(`account_holder`, ''), "
                             "COALESCE(`chart_account_id`, 0), COALESCE(`is_active`, 0), COALESCE(`bank_name`, ''), "
                             "COALESCE(`account_type`, '') FROM `bank_accounts` WHERE `id` = ?",
                             {gewaehlt});
      const bool gleich = ist.get<std::string>(0) == a.Name && ist.get<std::string>(1) == holder &&
                          ist.get<int64_t>(2) == konto && (ist.get<int64_t>(3) != 0) == a.IsActive &&
                          ist.get<std::string>(4) == "PayPal" && ist.get<std::string>(5) == "paypal";
      if (!gleich)
        db.exec("UPDATE `bank_accounts` SET `name` = ?, `account_holder` = ?, `chart_account_id` = ?, `is_active` = ?, "
                "`bank_name` = 'PayPal', `account_type` = 'paypal' WHERE `id` = ?",
                {a.Name, holder, konto, a.IsActive ? 1 : 0, gewaehlt});
    } catch (...) {
      rethrowWrapped("PayPal-Konto im Bankimport konnte nicht aktualisiert werden");
    }
  }
  // The NULL test is needed because `<>` with NULL is not true in SQL, and a first link would
  // never be written.
  db.exec("UPDATE `paypal_accounts` SET `bank_account_id` = ? WHERE `id` = ? AND (`bank_account_id` IS NULL OR "
          "`bank_account_id` <> ?)",
          {gewaehlt, a.ID, gewaehlt});
  // Keeps the caller's object in step with the table; this is why the parameter is not const.
  a.BankAccountID = gewaehlt;
  return gewaehlt;
}

// Tries the fixed number for the chart in use first, 1460 for SKR04 and 1360 otherwise, then an
// active account with the report key 'clearing'. The result 0 means none was found;
// EnsurePaypalRegeln then leaves out the transfer rules.
int64_t GeldtransitKontoID(const db::DB& db) {
  try {
    std::string nr = toLower(settings::Get(db, "chart_frame", "")) == "skr04" ? "1460" : "1360";
    if (auto r = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ? AND `is_active` = 1 "
                             "LIMIT 1",
                             {nr}))
      return r->get<int64_t>(0);
    // Sorting by length before text orders plain numbers by value: 999 comes before 1360, which
    // text order alone would reverse.
    if (auto r = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'clearing' AND `is_active` = "
                             "1 ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1"))
      return r->get<int64_t>(0);
  } catch (const std::exception&) {
    return 0;  // no money-in-transit account known
  }
  return 0;
}

// Can be called on every run: a rule is identified by normalised name and direction, so existing
// ones are updated and not doubled. Changed ledger accounts reach the rules this way.
void EnsurePaypalRegeln(const db::DB& db, const PaypalAccount& a) {
  int64_t betrieb = 0;
  int64_t aktive = 0;
  try {
    aktive = db.queryRow("SELECT COUNT(*) FROM `betriebe` WHERE `is_active` = 1").get<int64_t>(0);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("Anzahl aktiver Betriebe nicht lesbar: ") + ex.what());
    aktive = 0;
  }
  // The account's own business comes first. Without one, the only active business is taken; with
  // several, 0 remains because the choice would be arbitrary.
  if (a.BetriebID && *a.BetriebID > 0) betrieb = *a.BetriebID;
  else if (aktive == 1) betrieb = db.queryRow("SELECT MIN(`id`) FROM `betriebe` WHERE `is_active` = 1").get<int64_t>(0);
  struct Regel {
    std::string name, richtung;
    int64_t soll, haben;
    std::string label;
  };
  std::vector<Regel> regeln;
  const std::string punkt = " \xC2\xB7 ";
  // Each rule fixes one side of the booking and leaves the other at 0, stored as NULL. A debit
  // line puts the expense account in `soll`, a refund puts it in `haben`. Without an expense
  // account there are no fee rules.
  if (a.ExpenseChartAccountID && *a.ExpenseChartAccountID > 0) {
    regeln.push_back({PaypalGebuehrName(a.Name), "debit", *a.ExpenseChartAccountID, 0, "PayPal-Gebühren" + punkt + a.Name});
    regeln.push_back(
        {PaypalGebuehrName(a.Name), "credit", 0, *a.ExpenseChartAccountID, "PayPal-Gebührenerstattung" + punkt + a.Name});
  }
  if (int64_t transit = GeldtransitKontoID(db); transit > 0) {
    regeln.push_back({PaypalTransferName(a.Name), "debit", transit, 0, "PayPal-Auszahlung aufs Bankkonto" + punkt + a.Name});
    regeln.push_back({PaypalTransferName(a.Name), "credit", 0, transit, "PayPal-Einzahlung vom Bankkonto" + punkt + a.Name});
  }
  for (const auto& r : regeln) {
    std::string name = NormalizeName(r.name);
    if (name.empty()) continue;
    // Rules that also match on an IBAN are left alone, even with the same name.
    auto da = db.queryOpt("SELECT `id` FROM `bank_import_rules` WHERE `match_name` = ? AND `direction` = ? AND "
                          "`match_iban` IS NULL ORDER BY `id` LIMIT 1",
                          {name, r.richtung});
    if (!da) {
      // Automatic booking is off when active businesses exist but none could be determined. With
      // two active ones and none on the account, the rule is created but not set to book by
      // itself.
      bool auto_ = !(betrieb == 0 && aktive > 0);
      try {
        db.exec("INSERT INTO `bank_import_rules` (`match_name`, `direction`, `betrieb_id`, `debit_account_id`, "
                "`credit_account_id`, `label`, `auto_book`, `hit_count`, `last_used_at`, `is_active`) VALUES (?, ?, "
                "?, ?, ?, ?, ?, 1, NULL, 1)",
                {name, r.richtung, nullBeiNull(betrieb), nullBeiNull(r.soll), nullBeiNull(r.haben), r.label,
                 auto_ ? 1 : 0});
      } catch (...) {
        rethrowWrapped("Regel „" + r.label + "“ konnte nicht angelegt werden");
      }
    } else {
      // COALESCE keeps the business already in the rule if none was determined now. `auto_book`
      // and `is_active` are not written, so a rule that was switched off stays off.
      db.exec("UPDATE `bank_import_rules` SET `debit_account_id` = ?, `credit_account_id` = ?, `betrieb_id` = "
              "COALESCE(?, `betrieb_id`), `label` = ? WHERE `id` = ?",
              {nullBeiNull(r.soll), nullBeiNull(r.haben), nullBeiNull(betrieb), r.label, da->get<int64_t>(0)});
    }
  }
}

}  // namespace kh::finance
