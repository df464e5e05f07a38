#include "finance/accounts.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <type_traits>

#include "common/strings.h"
#include "db/inliste.h"
#include "db/kept.h"
#include "finance/aktive_konten.h"
#include "finance/kontoarten.h"
#include "finance/ledger.h"
#include "money/money.h"
#include "schema/datenarten.h"

namespace kh::finance {
namespace {

constexpr const char* kArtDerNummer = "„Funktion“: ein Konto des Kontenrahmens behält die Funktion seiner Nummer";

const char* kSelect =
    "SELECT a.`id`, a.`account_number`, a.`name`, a.`account_type`, a.`is_active`, a.`is_system`, a.`parent_id`, "
    "p.`account_number`, p.`name`, a.`description`, a.`tax_relevant`, COALESCE(a.`datev_automatic`, 0), "
    "COALESCE(a.`datev_tax_key`, ''), COALESCE(a.`report_key`, ''), a.`vat_rate`, COALESCE(a.`account_kind`, ''), "
    "COALESCE(a.`chart_frame`, (SELECT s.`value` FROM `settings` s WHERE s.`key` = 'chart_frame'), '')";

// The chart a new account's number is read in: the installation's (empty
// where it chose none).
template <class Q>
std::string installationsRahmen(Q& q) {
  auto r = q.queryOpt("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'");
  return r ? r->template opt<std::string>(0).value_or("") : "";
}

// An account kept for businesses is theirs: another business may keep one
// of the same number. A shared account holds its number alone, so neither
// takes a number another account shows to one of its businesses. The unique
// key over number and scope holds the shared half in the engine; the
// businesses' half needs the assignments and is checked here, in the
// transaction that writes them.
template <class Q>
void pruefeNummerFrei(Q& tx, const std::string& nummer, const std::set<int64_t>& betriebe, int64_t ausser) {
  // Two transactions writing accounts of one number at once (a shared one
  // and a business's own) would each find the number free and both write.
  // On MariaDB the locking read takes the number's range of the index
  // first: the second waits, or loses a deadlock and is run again
  // (db::mitWiederholung), and then finds the first. SQLite writes one
  // transaction at a time.
  if constexpr (std::is_same_v<Q, db::Tx>)
    if (tx.dialect() == db::kMariaDB)
      tx.query("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ? FOR UPDATE", {nummer});
  db::Params p{nummer, ausser};
  std::string sql = "SELECT COUNT(*) FROM `chart_of_accounts` c WHERE c.`account_number` = ? AND c.`id` <> ?";
  if (!betriebe.empty()) {
    const std::vector<int64_t> liste(betriebe.begin(), betriebe.end());
    sql += " AND (NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = c.`id`) OR EXISTS "
           "(SELECT 1 FROM `betrieb_chart_accounts` y WHERE y.`chart_account_id` = c.`id` AND y.`betrieb_id` IN (" +
           db::inListe(liste, p) + ")))";
  }
  if (tx.queryRow(sql, p).template get<int64_t>(0) > 0) throw Error("die Kontonummer " + nummer + " ist bereits vergeben");
}

std::set<int64_t> gueltigeBetriebe(const std::vector<int64_t>& betriebe) {
  std::set<int64_t> out;
  for (int64_t b : betriebe)
    if (b > 0) out.insert(b);
  return out;
}

std::string nummerDesKontos(db::Tx& tx, int64_t id) {
  auto r = tx.queryOpt("SELECT `account_number` FROM `chart_of_accounts` WHERE `id` = ?", {id});
  if (!r) throw NotFound("Konto nicht gefunden");
  return r->get<std::string>(0);
}

Account lies(const db::Row& r) {
  Account a;
  a.ID = r.get<int64_t>(0);
  a.AccountNumber = r.get<std::string>(1);
  a.Name = r.get<std::string>(2);
  a.AccountType = r.get<std::string>(3);
  a.IsActive = r.get<int64_t>(4) != 0;
  a.IsSystem = r.get<int64_t>(5) != 0;
  a.ParentID = r.opt<int64_t>(6);
  auto pn = r.opt<std::string>(7), pname = r.opt<std::string>(8);
  if (pn || pname) a.ParentName = trim(pn.value_or("") + " " + pname.value_or(""));
  a.Description = r.opt<std::string>(9);
  a.TaxRelevant = r.get<int64_t>(10) != 0;
  a.DatevAutomatic = r.get<int64_t>(11) != 0;
  a.DatevTaxKey = r.get<std::string>(12);
  a.ReportKey = r.get<std::string>(13);
  a.IsCash = a.ReportKey == "cash";
  a.VatRate = r.opt<double>(14);
  a.AccountKind = r.get<std::string>(15);
  // the kind of a standard number is its number's, kept for a business or
  // not; a number is standard in the account's own chart, else in the
  // installation's (a number only the other chart holds is the user's)
  a.Eigen = !a.IsSystem && !IstStandardnummer(a.AccountNumber, r.get<std::string>(16));
  return a;
}

// Only money an account holds can be counted in a till.
void kassePruefen(bool kasse, const std::string& typ) {
  if (kasse && typ != "asset") throw Error("nur ein Aktivkonto kann als Kassenkonto geführt werden");
}

db::Value nullWenn0(int64_t v) { return v == 0 ? db::Value() : db::Value(v); }
db::Value nullWennLeer(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// The rate a user's name for a new automatic account states (the first
// "19 %", "19%" or "5,5 %"): read once, when the account becomes automatic,
// and kept with the account; a later rename moves nothing.
db::Value satzImNamen(const std::string& n) {
  auto ziffer = [&](size_t i) { return i < n.size() && n[i] >= '0' && n[i] <= '9'; };
  for (size_t i = 0; i < n.size(); ++i) {
    if (!ziffer(i) || (i > 0 && (ziffer(i - 1) || n[i - 1] == ','))) continue;
    size_t j = i;
    while (ziffer(j) && j - i < 2) ++j;
    if (ziffer(j)) continue;
    std::string zahl = n.substr(i, j - i);
    if (j + 1 < n.size() && n[j] == ',' && ziffer(j + 1) && !ziffer(j + 2)) {
      zahl += "." + n.substr(j + 1, 1);
      j += 2;
    }
    while (j < n.size() && n[j] == ' ') ++j;
    if (j < n.size() && n[j] == '%') return db::Value(std::stod(zahl));
  }
  return db::Value();
}

}  // namespace

std::vector<std::string> KontoartenFuer(const std::string& typ, const std::string& schluessel) {
  if (typ == "revenue") return {"intra_eu_supply", "eu_service", "reverse_charge", "export", "non_taxable"};
  if (typ == "expense") return {"bad_debt"};
  if (schluessel == "vat" || schluessel == "input_vat") return {"eu_acquisition", "reverse_charge"};
  return {};
}

void pruefeKontoart(const std::string& kind, const std::string& typ, const std::string& schluessel) {
  if (kind.empty()) return;
  const auto erlaubt = KontoartenFuer(typ, schluessel);
  if (std::find(erlaubt.begin(), erlaubt.end(), kind) == erlaubt.end())
    throw Invalid("„Funktion“: «" + kind + "» passt nicht zu einem Konto dieser Art");
}

std::optional<KontoSteuer> SteuerDesKontos(const Account& a) {
  const std::string key = trim(a.DatevTaxKey);
  if (!key.empty()) {
    static const std::map<std::string, KontoSteuer> schluessel = {
        {"2", {7, "output"}}, {"3", {19, "output"}}, {"5", {16, "output"}},
        {"7", {16, "input"}}, {"8", {7, "input"}},   {"9", {19, "input"}}};
    auto it = schluessel.find(key);
    if (it == schluessel.end()) return std::nullopt;
    return it->second;
  }
  if (!a.DatevAutomatic || !a.VatRate || *a.VatRate <= 0) return std::nullopt;
  // An automatic revenue account splits off output tax, an automatic
  // expense account input tax; the rate is the account's stored one.
  KontoSteuer k;
  k.Satz = *a.VatRate;
  if (a.AccountType == "revenue" || a.AccountType == "liability") k.Art = "output";
  else k.Art = "input";
  return k;
}

void pruefeDatevSteuerschluessel(const std::string& key) {
  if (key.empty()) return;
  if (key.size() > 4) throw Error("der DATEV-Steuerschlüssel hat höchstens vier Stellen");
  for (char c : key)
    if (c < '0' || c > '9') throw Error("der DATEV-Steuerschlüssel besteht nur aus Ziffern");
}

std::vector<Account> AccountRepository::List(bool activeOnly) const {
  std::string sql = std::string(kSelect) +
                    " FROM `chart_of_accounts` a LEFT JOIN `chart_of_accounts` p ON p.`id` = a.`parent_id`";
  if (activeOnly) sql += " WHERE a.`is_active` = 1";
  sql += " ORDER BY a.`account_number`";
  std::vector<Account> out;
  for (const auto& r : DB.query(sql)) out.push_back(lies(r));
  return out;
}

std::vector<Account> AccountRepository::ActiveOfType(const std::string& type) const {
  std::vector<Account> out;
  for (const auto& r : DB.query(std::string(kSelect) +
                                    " FROM `chart_of_accounts` a LEFT JOIN `chart_of_accounts` p ON p.`id` = "
                                    "a.`parent_id` WHERE a.`account_type` = ? AND a.`is_active` = 1 ORDER BY "
                                    "a.`account_number`",
                                {type}))
    out.push_back(lies(r));
  return out;
}

Account AccountRepository::Get(int64_t id) const {
  return lies(DB.queryRow(std::string(kSelect) +
                              " FROM `chart_of_accounts` a LEFT JOIN `chart_of_accounts` p ON p.`id` = a.`parent_id` "
                              "WHERE a.`id` = ?",
                          {id}));
}

std::vector<Account> AccountRepository::ListWithBalances(const std::string& from, const std::string& to) const {
  // Neither a reversed booking nor its reversal counts in the balance; the
  // row counts take every row. One grouped pass over the bookings by
  // account pair gives balances and counts of both sides of every account;
  // grouping each side on its own walks the account index and fetches
  // every booking row out of order, which MariaDB does at a million
  // bookings in many seconds, once per side and figure. The pairs are few
  // (bounded by the chart), their sums are added up here.
  struct Summen {
    double saldo = 0;
    int64_t alle = 0, zeitraum = 0;
  };
  std::map<int64_t, Summen> je;
  const bool mitZeitraum = !from.empty() && !to.empty();
  db::Params p;
  if (mitZeitraum) p = {from, to};
  for (const auto& r : DB.query(
           std::string("SELECT `debit_account_id`, `credit_account_id`, SUM(CASE WHEN COALESCE(`is_cancelled`, 0) = 0 "
                       "AND COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0 THEN `amount` ELSE "
                       "0 END), COUNT(*), ") +
               (mitZeitraum ? "SUM(CASE WHEN `booking_date` >= ? AND `booking_date` <= ? THEN 1 ELSE 0 END)" : "0") +
               " FROM `bookings` GROUP BY `debit_account_id`, `credit_account_id`",
           p)) {
    const double betrag = r.opt<double>(2).value_or(0);
    const int64_t n = r.opt<int64_t>(3).value_or(0), nz = r.opt<int64_t>(4).value_or(0);
    Summen& soll = je[r.opt<int64_t>(0).value_or(0)];
    soll.saldo += betrag;
    soll.alle += n;
    soll.zeitraum += nz;
    Summen& haben = je[r.opt<int64_t>(1).value_or(0)];
    haben.saldo -= betrag;
    haben.alle += n;
    haben.zeitraum += nz;
  }
  std::vector<Account> out;
  for (const auto& r : DB.query(std::string(kSelect) +
                                " FROM `chart_of_accounts` a LEFT JOIN `chart_of_accounts` p ON p.`id` = "
                                "a.`parent_id` ORDER BY a.`account_number`")) {
    Account a = lies(r);
    if (auto it = je.find(a.ID); it != je.end()) {
      a.Balance = money::RoundN(it->second.saldo, 2);
      a.BookingCount = it->second.alle;
      a.PeriodCount = it->second.zeitraum;
    }
    out.push_back(std::move(a));
  }
  return out;
}

int64_t AccountRepository::Create(const AccountInput& in, const std::vector<int64_t>& betriebe) const {
  if (in.AccountNumber.empty()) throw Error("bitte eine Kontonummer angeben");
  if (in.Name.empty()) throw Error("bitte eine Kontobezeichnung angeben");
  static const std::set<std::string> typen = {"asset", "liability", "equity", "revenue", "expense"};
  if (!typen.count(in.AccountType)) throw Error("ungültiger Kontotyp");
  std::string key = trim(in.DatevTaxKey);
  pruefeDatevSteuerschluessel(key);
  kassePruefen(in.IsCash, in.AccountType);
  std::string art = trim(in.AccountKind);
  pruefeKontoart(art, in.AccountType, in.IsCash ? "cash" : "");
  // A new account of a standard number (kept for businesses beside the
  // chart's) takes the kind of its number.
  const std::string rahmen = installationsRahmen(DB);
  if (IstStandardnummer(in.AccountNumber, rahmen)) {
    const std::string nachNummer =
        KontoartDerNummer(in.AccountNumber, rahmen, in.IsCash ? "cash" : "", in.AccountType);
    if (!art.empty() && art != nachNummer) throw Invalid(kArtDerNummer);
    art = nachNummer;
  }
  int64_t id = 0;
  const std::set<int64_t> fuer = gueltigeBetriebe(betriebe);
  // refused in its own words; checked again where the account is written
  pruefeNummerFrei(DB, in.AccountNumber, fuer, 0);
  try {
    // the account and the businesses it serves come together or not at all
    db::mitWiederholung([&] {
      DB.transaction([&](db::Tx& tx) {
      pruefeNummerFrei(tx, in.AccountNumber, fuer, 0);
      id = tx.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `tax_relevant`, "
                   "`parent_id`, `description`, `is_active`, `is_system`, `datev_automatic`, `datev_tax_key`, "
                   "`report_key`, `vat_rate`, `account_kind`) VALUES (?, ?, ?, ?, ?, ?, 1, 0, ?, ?, ?, ?, ?)",
                   {in.AccountNumber, in.Name, in.AccountType, in.TaxRelevant, nullWenn0(in.ParentID),
                    nullWennLeer(in.Description), in.DatevAutomatic, nullWennLeer(key),
                    in.IsCash ? db::Value("cash") : db::Value(),
                    in.DatevAutomatic ? satzImNamen(in.Name) : db::Value(), nullWennLeer(art)})
               .lastInsertId;
      for (int64_t b : fuer)
        tx.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {b, id});
      });
    });
  } catch (const std::exception&) {
    rethrowWrapped("Konto konnte nicht angelegt werden");
  }
  return id;
}

void AccountRepository::UpdateNameActive(int64_t id, const std::string& name, bool active, bool taxRelevant,
                                         int64_t parentID, const std::string& description) const {
  DB.transaction([&](db::Tx& tx) {
    // Put under a till, the account becomes one.
    KassenWerdung kasse(tx, id);
    tx.exec("UPDATE `chart_of_accounts` SET `name` = ?, `is_active` = ?, `tax_relevant` = ?, `parent_id` = ?, "
            "`description` = ? WHERE `id` = ?",
            {name, active, taxRelevant, nullWenn0(parentID), nullWennLeer(description), id});
    kasse.pruefen();
  });
}

void AccountRepository::UpdateDatev(int64_t id, bool automatic, const std::string& taxKey) const {
  std::string key = trim(taxKey);
  pruefeDatevSteuerschluessel(key);
  DB.exec("UPDATE `chart_of_accounts` SET `datev_automatic` = ?, `datev_tax_key` = ? WHERE `id` = ?",
          {automatic, nullWennLeer(key), id});
}

bool AccountRepository::IsBlocked(int64_t id) const {
  return DB.queryRow("SELECT COUNT(*) FROM `betrieb_blocked_accounts` WHERE `chart_account_id` = ?", {id})
             .get<int64_t>(0) > 0;
}

std::set<int64_t> AccountRepository::BlockedIDs() const {
  std::set<int64_t> out;
  for (const auto& r : DB.query("SELECT DISTINCT `chart_account_id` FROM `betrieb_blocked_accounts`"))
    if (!r.at(0).isNull()) out.insert(r.get<int64_t>(0));
  return out;
}

void AccountRepository::SetBlocked(int64_t id, bool blocked) const {
  if (blocked)
    DB.exec("INSERT INTO `betrieb_blocked_accounts` (`chart_account_id`) SELECT ? FROM (SELECT 1 AS `x`) AS `eins` "
            "WHERE NOT EXISTS (SELECT 1 FROM `betrieb_blocked_accounts` WHERE `chart_account_id` = ?)",
            {id, id});
  else
    DB.exec("DELETE FROM `betrieb_blocked_accounts` WHERE `chart_account_id` = ?", {id});
}

std::vector<int64_t> AccountRepository::AssignedBetriebe(int64_t id) const {
  std::vector<int64_t> out;
  for (const auto& r : DB.query("SELECT `betrieb_id` FROM `betrieb_chart_accounts` WHERE `chart_account_id` = ?", {id}))
    out.push_back(r.get<int64_t>(0));
  return out;
}

std::set<int64_t> AccountRepository::AssignedOnlyOutside(const std::vector<int64_t>& betriebe) const {
  db::Params p;
  std::string in = "NULL";
  if (!betriebe.empty()) in += ", " + db::inListe(betriebe, p);
  std::set<int64_t> out;
  for (const auto& r : DB.query("SELECT DISTINCT a.`chart_account_id` FROM `betrieb_chart_accounts` a WHERE NOT EXISTS "
                                "(SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = "
                                "a.`chart_account_id` AND x.`betrieb_id` IN (" + in + "))",
                                p))
    out.insert(r.get<int64_t>(0));
  return out;
}

void AccountRepository::SetAssignedBetriebe(int64_t id, const std::vector<int64_t>& betriebe) const {
  const std::set<int64_t> fuer = gueltigeBetriebe(betriebe);
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      pruefeNummerFrei(tx, nummerDesKontos(tx, id), fuer, id);
      tx.exec("DELETE FROM `betrieb_chart_accounts` WHERE `chart_account_id` = ?", {id});
      for (int64_t b : fuer)
        tx.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {b, id});
    });
  });
}

void AccountRepository::SaveEdit(const AccountEdit& e) const {
  const std::string key = trim(e.DatevTaxKey);
  pruefeDatevSteuerschluessel(key);
  db::mitWiederholung([&] { DB.transaction([&](db::Tx& tx) {
    // Marked as till or put under one, the account (and what lies below it)
    // becomes a till: refused when it stood below zero on some day.
    KassenWerdung kasse(tx, e.ID);
    tx.exec("UPDATE `chart_of_accounts` SET `name` = ?, `is_active` = ?, `tax_relevant` = ?, `parent_id` = ?, "
            "`description` = ?, `datev_automatic` = ?, `datev_tax_key` = ?, `vat_rate` = COALESCE(`vat_rate`, ?) "
            "WHERE `id` = ?",
            {e.Name, e.Active, e.TaxRelevant, nullWenn0(e.ParentID), nullWennLeer(e.Description), e.DatevAutomatic,
             nullWennLeer(key), e.DatevAutomatic ? satzImNamen(e.Name) : db::Value(), e.ID});
    // The cash mark is the report key "cash". The chart's own till (a
    // system account) stays one: without it no cash account would be
    // guarded. Another report key gives way only to the mark.
    auto alt = tx.queryOpt("SELECT `account_type`, COALESCE(`report_key`, ''), `is_system` FROM `chart_of_accounts` "
                           "WHERE `id` = ?",
                           {e.ID});
    if (alt) {
      const bool war = alt->get<std::string>(1) == "cash";
      if (e.IsCash && !war) {
        kassePruefen(true, alt->get<std::string>(0));
        tx.exec("UPDATE `chart_of_accounts` SET `report_key` = 'cash' WHERE `id` = ?", {e.ID});
      } else if (!e.IsCash && war && alt->opt<int64_t>(2).value_or(0) == 0) {
        tx.exec("UPDATE `chart_of_accounts` SET `report_key` = NULL WHERE `id` = ?", {e.ID});
      }
    }
    kasse.pruefen();
    // The kind of an account of the user's own, fitting its type; an
    // account of a standard number keeps the kind of its number.
    if (e.AccountKind) {
      auto k = tx.queryOpt("SELECT `account_type`, COALESCE(`report_key`, ''), COALESCE(`is_system`, 0), "
                           "COALESCE(`account_kind`, ''), `account_number`, COALESCE(`chart_frame`, (SELECT s.`value` FROM "
                           "`settings` s WHERE s.`key` = 'chart_frame'), '') FROM `chart_of_accounts` WHERE `id` = ?",
                           {e.ID});
      const std::string art = trim(*e.AccountKind);
      if (k && art != k->get<std::string>(3)) {
        if (k->get<int64_t>(2) != 0 || IstStandardnummer(k->get<std::string>(4), k->get<std::string>(5)))
          throw Invalid(kArtDerNummer);
        pruefeKontoart(art, k->get<std::string>(0), k->get<std::string>(1));
        tx.exec("UPDATE `chart_of_accounts` SET `account_kind` = ? WHERE `id` = ?", {nullWennLeer(art), e.ID});
      }
    }
    if (e.Blocked)
      tx.exec("INSERT INTO `betrieb_blocked_accounts` (`chart_account_id`) SELECT ? FROM (SELECT 1 AS `x`) AS `eins` "
              "WHERE NOT EXISTS (SELECT 1 FROM `betrieb_blocked_accounts` WHERE `chart_account_id` = ?)",
              {e.ID, e.ID});
    else
      tx.exec("DELETE FROM `betrieb_blocked_accounts` WHERE `chart_account_id` = ?", {e.ID});
    std::set<int64_t> soll;
    for (int64_t b : e.Betriebe)
      if (b > 0) soll.insert(b);
    if (e.Restricted) {
      // A business the user cannot see keeps its assignment.
      const std::set<int64_t> angeboten(e.Angeboten.begin(), e.Angeboten.end());
      for (const auto& r :
           tx.query("SELECT `betrieb_id` FROM `betrieb_chart_accounts` WHERE `chart_account_id` = ?", {e.ID}))
        if (!angeboten.count(r.get<int64_t>(0))) soll.insert(r.get<int64_t>(0));
    }
    pruefeNummerFrei(tx, nummerDesKontos(tx, e.ID), soll, e.ID);
    tx.exec("DELETE FROM `betrieb_chart_accounts` WHERE `chart_account_id` = ?", {e.ID});
    for (int64_t b : soll)
      tx.exec("INSERT INTO `betrieb_chart_accounts` (`betrieb_id`, `chart_account_id`) VALUES (?, ?)", {b, e.ID});
  }); });
}

bool AccountRepository::HasBookings(int64_t id) const {
  return DB.queryRow("SELECT COUNT(*) FROM `bookings` WHERE `debit_account_id` = ? OR `credit_account_id` = ?", {id, id})
             .get<int64_t>(0) > 0;
}

void AccountRepository::Delete(int64_t id) const {
  if (HasBookings(id)) throw Error("Konten mit vorhandenen Buchungen können nicht gelöscht werden");
  db::ExecResult r;
  try {
    r = DB.exec("DELETE FROM `chart_of_accounts` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Konto konnte nicht gelöscht werden");
  }
  if (r.rowsAffected == 0) throw NotFound("Konto nicht gefunden");
}

std::set<int64_t> KontenAndererBetriebe(const db::DB& db, const std::vector<int64_t>& betriebe) {
  std::set<int64_t> out;
  if (betriebe.empty()) return out;
  // a condition that is NULL for a row is no permission either
  for (const auto& r : db.query("SELECT c.`id` FROM `chart_of_accounts` c WHERE NOT COALESCE(" +
                                schema::AuswahlBedingung("chart_of_accounts", "c", true, betriebe) + ", 0)"))
    out.insert(r.get<int64_t>(0));
  return out;
}

std::string KontoNachNummerSQL(const std::string& spalten, int64_t betrieb, const std::string& nummer, bool nurAktiv,
                               db::Params& p) {
  std::string sql = "SELECT " + spalten + " FROM `chart_of_accounts` c WHERE c.`account_number` = ?";
  p.push_back(nummer);
  if (nurAktiv) sql += " AND c.`is_active` = 1";
  if (betrieb > 0) {
    sql += " AND (NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = c.`id`) OR EXISTS "
           "(SELECT 1 FROM `betrieb_chart_accounts` y WHERE y.`chart_account_id` = c.`id` AND y.`betrieb_id` = ?))";
    p.push_back(betrieb);
  }
  // the business's own before the shared one (the number rule leaves one of
  // them for a business); with no business the shared one first
  return sql + " ORDER BY CASE WHEN EXISTS (SELECT 1 FROM `betrieb_chart_accounts` z WHERE z.`chart_account_id` = "
               "c.`id`) THEN " + std::string(betrieb > 0 ? "0" : "1") + " ELSE " + (betrieb > 0 ? "1" : "0") +
         " END, c.`id` LIMIT 1";
}

std::optional<int64_t> AktivesKontoMitNummer(const db::DB& db, const std::string& nummer) {
  return KontoIDNachNummer(db, 0, nummer, true);
}

std::optional<int64_t> AktivesKontoMitID(const db::DB& db, int64_t id) {
  auto r = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `id` = ? AND `is_active` = 1", {id});
  if (!r) return std::nullopt;
  return r->get<int64_t>(0);
}

std::optional<std::pair<std::string, std::string>> KontoNummerUndName(const db::DB& db, int64_t id) {
  auto z = db.queryOpt("SELECT `account_number`, `name` FROM `chart_of_accounts` WHERE `id` = ?", {id});
  if (!z) return std::nullopt;
  return std::make_pair(z->get<std::string>(0), z->get<std::string>(1));
}

std::set<int64_t> KontenMitSchluessel(const db::DB& db, const std::vector<int64_t>& ids, const std::string& reportKey) {
  std::set<int64_t> out;
  if (ids.empty()) return out;
  db::Params p{reportKey};
  const std::string liste = db::inListe(ids, p);
  for (const auto& z : db.query("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = ? AND `id` IN (" + liste + ")", p))
    out.insert(z.get<int64_t>(0));
  return out;
}

int64_t AktiveKontenAnzahl(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `is_active` = 1").get<int64_t>(0);
}

}  // namespace kh::finance
