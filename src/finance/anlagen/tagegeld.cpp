/*
 * Books chosen per-diem entries of a business and supplies the labels and account suggestions
 * around that. BookPerDiems reads the open entries, groups them by traveller type, finds an
 * expense and a counter account for each group and hands the groups to the ledger on the same
 * transaction. Reading and booking must share that transaction, or two requests could book one
 * entry twice. The row lock is requested on MariaDB only, as SQLite has no FOR UPDATE.
 */
#include "finance/anlagen/tagegeld.h"

#include <algorithm>
#include <cstdio>

#include "common/error.h"
#include "db/inliste.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

namespace {

// Only NotFound turns into 0; other errors, such as a failed query, still reach the caller.
int64_t nachSchluessel(db::Session& s, const char* key) {
  try {
    return AccountByReportKey(s, key);
  } catch (const NotFound&) {
    return 0;  // none: the caller reports the missing account
  }
}

// Open: no booking, or one that was reversed since.
const char* const kOffen =
    "(p.`booking_id` IS NULL OR p.`booking_id` IN (SELECT b.`id` FROM `bookings` b WHERE COALESCE(b.`is_cancelled`, "
    "0) = 1 OR b.`cancel_booking_id` IS NOT NULL))";

}  // namespace

std::string perDiemReisender(const std::string& typ) {
  if (typ == "unternehmer") return "Unternehmer";
  if (typ == "arbeitnehmer") return "Angestellte";
  return typ;
}

std::string PerDiemDurationLabel(double hours) {
  if (!(hours > 0)) return "–";
  // Rounds to whole minutes before splitting, so the minutes part cannot show 60: 1.999 hours are
  // 119.94 minutes, round to 120 and print as "2:00 h".
  const long long minuten = (long long)(hours * 60 + 0.5);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02lld h", minuten / 60, minuten % 60);
  return buf;
}

std::string PerDiemRateTypeLabel(const std::string& rateType) {
  if (rateType == "full") return "Voller Tag (24 h)";
  if (rateType == "partial") return "Teiltag (> 8 h / An- oder Abreise)";
  return rateType;
}

std::string PerDiemTravelerLabel(const std::string& travelerType) {
  if (travelerType.empty()) return "";
  return travelerType == "arbeitnehmer" ? "Angestellte" : "Unternehmer";
}

// The account numbers take precedence; the report key is tried only when neither number yields an
// account.
int64_t SuggestPerDiemAccount(db::Session& s, const std::string& typ) {
  int64_t id = typ == "arbeitnehmer" ? AccountByNumber(s, {"4664", "6664"}) : AccountByNumber(s, {"4674", "6674"});
  return id ? id : nachSchluessel(s, "reisekosten");
}

// For employees only the first active bank counts, the default one before the lowest id. If that
// bank has no ledger account the result is 0, and no other bank is tried.
int64_t SuggestPerDiemCounterAccount(db::Session& s, const std::string& typ) {
  if (typ == "arbeitnehmer") {
    auto r = s.queryOpt("SELECT COALESCE(`chart_account_id`, 0) FROM `bank_accounts` WHERE `is_active` = 1 ORDER BY "
                        "`is_default` DESC, `id` LIMIT 1");
    return r ? r->get<int64_t>(0) : 0;
  }
  int64_t id = AccountByNumber(s, {"1890", "2180"});
  return id ? id : nachSchluessel(s, "private_deposit");
}

// The employee query picks the same bank as SuggestPerDiemCounterAccount. Keep the filter and
// ordering of both alike, or the proposal shown differs from the account booked. IsBank is set for
// employees even when no account is found.
PerDiemCounterSuggestion SuggestPerDiemCounter(const db::DB& db, const std::string& typ) {
  PerDiemCounterSuggestion out;
  if (typ == "arbeitnehmer") {
    out.IsBank = true;
    auto r = db.queryOpt("SELECT COALESCE(`chart_account_id`, 0), `name` FROM `bank_accounts` WHERE `is_active` = 1 "
                         "ORDER BY `is_default` DESC, `id` LIMIT 1");
    if (r && r->get<int64_t>(0) > 0) {
      out.AccountID = r->get<int64_t>(0);
      out.Label = "Standard-Bankkonto (" + r->get<std::string>(1) + ")";
    }
    return out;
  }
  // The private deposit: SKR03 1890, SKR04 2180, else by report key.
  auto r = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND (`account_number` IN ('1890', "
                       "'2180') OR `report_key` = 'private_deposit') ORDER BY CASE WHEN `account_number` IN ('1890', "
                       "'2180') THEN 0 ELSE 1 END, `id` LIMIT 1");
  if (r) {
    out.AccountID = r->get<int64_t>(0);
    out.Label = "Privateinlagen";
  }
  return out;
}

PerDiemErgebnis BookPerDiems(const db::DB& db, int64_t betriebID, int64_t userID, const std::vector<int64_t>& ids,
                             int64_t ownerCounterID, const std::string& datum, int64_t employeeCounterID) {
  if (ids.empty()) throw Invalid("keine Einträge ausgewählt");
  return db::mitWiederholung([&] {
    // Result, transaction and groups are created inside the lambda, so a repeated run starts again
    // from empty sums.
    PerDiemErgebnis res;
    auto tx = db.begin();
    // The business id comes first because its placeholder precedes the IN list in the query.
    db::Params p{betriebID};
    const std::string in = db::inListe(ids, p);
    // The entries are read and locked in the booking transaction: a second
    // request waits and then finds them booked.
    db::Rows rows = tx.query(std::string("SELECT p.`id`, COALESCE(p.`traveler_type`, ''), p.`travel_date`, "
                                         "p.`amount` FROM `betrieb_per_diems` p WHERE p.`betrieb_id` = ? AND p.`id` IN (") +
                                 in + ") AND p.`amount` > 0 AND " + kOffen + " ORDER BY p.`travel_date`, p.`id`" +
                                 (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                             p);
    // Throws only when nothing is left to book. If one of three chosen entries is already booked,
    // the other two are booked and Tage reports 2.
    if (rows.empty()) throw Conflict("die gewählten Einträge sind bereits gebucht oder nicht vorhanden");
    struct Gruppe {
      std::string typ;
      std::vector<int64_t> ids;
      std::string von, bis;
      double summe = 0;
    };
    std::vector<Gruppe> gruppen;
    for (const auto& r : rows) {
      std::string typ = r.get<std::string>(1);
      // An entry without a traveller type counts as the owner's and shares the group of the
      // "unternehmer" entries.
      if (typ.empty()) typ = "unternehmer";
      auto g = std::find_if(gruppen.begin(), gruppen.end(), [&](const Gruppe& x) { return x.typ == typ; });
      if (g == gruppen.end()) g = gruppen.insert(gruppen.end(), Gruppe{typ});
      std::string tag = normalizeDate(r.at(2));
      // The rows arrive sorted by travel date, so the first of a group sets the start of its
      // period and the latest one seen sets the end.
      if (g->ids.empty()) g->von = tag;
      g->bis = tag;
      g->ids.push_back(r.get<int64_t>(0));
      g->summe += r.get<double>(3);
    }
    std::vector<PerDiemBookingGroup> buchungen;
    for (auto& g : gruppen) {
      PerDiemBookingGroup b;
      b.ExpenseAccountID = SuggestPerDiemAccount(tx, g.typ);
      if (b.ExpenseAccountID <= 0) throw Invalid("kein Verpflegungsmehraufwand-Konto im Kontenrahmen gefunden");
      // An account passed by the caller wins over the suggestion; 0 or a negative id asks for the
      // suggestion.
      b.CounterAccountID = g.typ == "arbeitnehmer" ? employeeCounterID : ownerCounterID;
      if (b.CounterAccountID < 1) b.CounterAccountID = SuggestPerDiemCounterAccount(tx, g.typ);
      if (b.CounterAccountID < 1)
        throw Invalid("für \"" + perDiemReisender(g.typ) +
                      "\" konnte kein Gegenkonto ermittelt werden - bitte manuell auswählen");
      b.EntryIDs = g.ids;
      b.Total = money::Round2(g.summe);
      b.Description = "Verpflegungsmehraufwand " + perDiemReisender(g.typ) + " – " + std::to_string(g.ids.size()) +
                      " Reisetag(e) (" + fmtde::formatDateDE(g.von) + " – " + fmtde::formatDateDE(g.bis) + ")";
      // Owner days of 14 and 14 and an employee day of 28 give two groups of 28 each, so Tage ends
      // at 3 and Summe at 56.
      res.Tage += int(g.ids.size());
      res.Summe = money::Round2(res.Summe + b.Total);
      buchungen.push_back(std::move(b));
    }
    // The groups go over in one call and the commit follows it, so an error in one group leaves
    // none of them booked.
    res.BuchungIDs = BookingRepository(db::DB{}).CreatePerDiemBookingsTx(tx, betriebID, datum, userID, buchungen);
    tx.commit();
    return res;
  });
}

}  // namespace kh::finance
