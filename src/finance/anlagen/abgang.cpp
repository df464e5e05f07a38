// The disposal of an asset: marking, write-off of the book value and the
// proceeds, in one transaction; and the manual valuations.
#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/anlagen_intern.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

using namespace anlagendetail;

namespace {

// Only NotFound turns into 0; any other exception passes through and ends the disposal before its
// commit. Callers test for 0 and then skip just the posting that needs the account.
int64_t kontoOderNull(db::Tx& tx, const char* key) {
  try {
    return AccountByReportKey(tx, key);
  } catch (const NotFound&) {
    return 0;  // a missing account becomes the caller's note
  }
}

// Works by letting timegm normalise a day outside its month: 2026-03-10 minus 31 gives day -21 of
// March, which becomes 2026-02-07. A negative count moves forward, which is how the caller gets
// the upper end of its window. UTC and noon keep daylight saving out of the result. The text must
// hold at least ten characters, as gueltigesDatum checks.
std::string tagMinus(const std::string& datum, int tage) {
  std::tm t{};
  t.tm_year = std::atoi(datum.substr(0, 4).c_str()) - 1900;
  t.tm_mon = std::atoi(datum.substr(5, 2).c_str()) - 1;
  t.tm_mday = std::atoi(datum.substr(8, 2).c_str()) - tage;
  t.tm_hour = 12;
  std::time_t s = timegm(&t);
  std::tm n{};
  gmtime_r(&s, &n);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", n.tm_year + 1900, n.tm_mon + 1, n.tm_mday);
  return buf;
}

// Guards tagMinus, whose substr calls need the full YYYY-MM-DD length. Anything after the tenth
// character, such as a time, is ignored. The day is compared with 31 in every month, not with the
// length of the month.
bool gueltigesDatum(const std::string& d) {
  if (d.size() < 10) return false;
  int y = 0, m = 0, t = 0;
  if (std::sscanf(d.c_str(), "%4d-%2d-%2d", &y, &m, &t) != 3) return false;
  return m >= 1 && m <= 12 && t >= 1 && t <= 31;
}

}  // namespace

// An empty result means that nothing stands in the way of the write-off. A hit is never empty,
// because the suffix is appended even if the booking number is blank. The session may be the
// running transaction, so postings made earlier in the same disposal are visible here.
std::string AssetRepository::abgangsbuchungVorhanden(db::Session& q, int64_t assetID, int64_t accountID,
                                                     const std::string& date, double amount) const {
  // The first lookup ignores amount and date: a live disposal booking of this asset is enough.
  // Cancelled bookings and reversals don't count, so a reversed write-off can be posted again.
  if (auto r = q.queryOpt("SELECT COALESCE(`booking_number`, '') FROM `bookings` WHERE `source_type` = 'asset_disposal' "
                          "AND `source_id` = ? AND COALESCE(`is_cancelled`, 0) = 0 AND COALESCE(`is_storno`, 0) = 0 AND "
                          "`cancel_booking_id` IS NULL ORDER BY `id` LIMIT 1",
                          {assetID}))
    return r->get<std::string>(0) + " (bereits aus einer früheren Aussonderung)";
  // The second lookup finds a write-off entered by hand, by credited account, equal amount in
  // cents and a date within 31 days either way. For a disposal on 2026-09-30 the window runs from
  // 2026-08-30 to 2026-10-31.
  if (amount > 0.004 && accountID > 0 && gueltigesDatum(date)) {
    std::string d = date.substr(0, 10);
    if (auto r = q.queryOpt(
            "SELECT COALESCE(`booking_number`, '') FROM `bookings` WHERE `credit_account_id` = ? AND ROUND(`amount`, 2) "
            "= ROUND(?, 2) AND `booking_date` BETWEEN ? AND ? AND COALESCE(`is_cancelled`, 0) = 0 AND "
            "COALESCE(`is_storno`, 0) = 0 AND `cancel_booking_id` IS NULL AND NOT (COALESCE(`source_type`, '') LIKE "
            "'asset%' AND (COALESCE(`source_id`, 0) <> ? OR `source_type` IN ('asset_depreciation', "
            "'asset_acquisition'))) ORDER BY `id` LIMIT 1",
            // Postings the program made for another asset on the same
            // account, and this asset's own depreciation, are no hand
            // write-off of it.
            {accountID, money::Round2(amount), tagMinus(d, 31), tagMinus(d, -31), assetID}))
      return r->get<std::string>(0) + " (von Hand erfasst)";
  }
  return "";
}

DisposalBookingResult AssetRepository::DisposeAndBook(int64_t assetID, const std::string& date,
                                                      int64_t proceedsAccountID, int64_t userID, double gross,
                                                      double vatRate) const {
  // Fixed outside the lambda, so every attempt uses the same day even if midnight passes in
  // between.
  const std::string datum = trim(date).empty() ? uhr::heuteISO() : trim(date);
  return db::mitWiederholung([&] {
    // The result and its notes belong to one attempt; declared outside, they would pile up if the
    // lambda ran again.
    DisposalBookingResult res;
    auto tx = DB.begin();
    Asset a;
    try {
      a = GetTx(tx, assetID);
    } catch (const db::NoRows& e) {
      throw NotFound(std::string("Anlage nicht gefunden: ") + e.what());
    }
    // This check gives the message with the date. The conditional UPDATE further down is what
    // decides between simultaneous disposals.
    if (a.DisposedDate) throw Conflict("die Anlage ist bereits zum " + a.DisposedDate->substr(0, 10) + " ausgesondert");

    // The plan as it runs with the disposal: its year ends with the
    // disposal's month.
    Asset abgang = a;
    abgang.DisposedDate = datum;
    abgang.Status = "disposed";
    res.BookValue = afaBookValueAt(abgang, datum);
    if (a.DepreciationMethod == "pool") {
      // With 0 the write-off branch below is skipped, and the whole net proceeds count as gain.
      res.BookValue = 0;
      res.Hinweise.push_back(
          "Sammelposten: Der Abgang vermindert den Sammelposten nicht (§ 6 Abs. 2a Satz 3 EStG) – die Auflösung mit je "
          "einem Fünftel läuft unverändert weiter, ein Restbuchwert wird nicht ausgebucht.");
    }
    const double brutto = money::Round2(gross);
    // Gross 595 at 19 % gives net 500; with a book value of 600 the result is -100, a loss.
    // Without a VAT rate, net equals gross.
    res.ProceedsNet = vatRate > 0.004 ? money::Round2(brutto / (1 + vatRate / 100)) : brutto;
    res.GainLoss = money::Round2(res.ProceedsNet - res.BookValue);
    // A result of exactly 0 counts as gain. The flag picks both the write-off account and the
    // proceeds account, so the two postings stay on the same side.
    const bool gewinn = res.GainLoss >= 0;

    // Marked only when not yet disposed: of two disposals at once, one wins.
    auto mark = tx.exec("UPDATE `assets` SET `status` = 'disposed', `disposed_date` = ?, `disposed_value` = ? WHERE "
                        "`id` = ? AND (`disposed_date` IS NULL OR `disposed_date` = '')",
                        {datum, brutto, assetID});
    // No row changed means another disposal marked the asset after it was read above. Throwing
    // here comes before any posting is made.
    if (mark.rowsAffected != 1) throw Conflict("die Anlage ist bereits ausgesondert");

    // The depreciation up to the disposal goes to the ledger before the
    // book value is written off, so that the books, the register and the
    // profit statement carry the same year's depreciation: the disposal
    // year's months dated the disposal, any earlier year not posted yet on
    // its 31 December. A pool item keeps its fifths (the yearly run).
    if (a.DepreciationMethod != "pool") {
      const int jahrAbgang = std::atoi(datum.substr(0, 4).c_str());
      std::vector<int> jahre;
      // Years already posted are not filtered out here; the list holds every planned year up to
      // the disposal with an amount above 0.
      for (const auto& j : AfaSchedule(abgang))
        if (j.Year <= jahrAbgang && j.Amount > 0) jahre.push_back(j.Year);
      // The accounts are looked up only if there is something to post, so an asset without open
      // plan amounts yields no note about missing accounts.
      if (!jahre.empty()) {
        auto [aufwand, aufwandDa] = aufwandskontoTx(tx, abgang);
        auto [anlage, anlageDa] = anlagekontoTx(tx, abgang);
        if (!aufwandDa || !anlageDa) {
          res.Hinweise.push_back("Die AfA bis zur Aussonderung wurde NICHT gebucht: AfA-Aufwandskonto oder "
                                 "Anlagenkonto fehlt.");
        } else {
          // For a disposal on 2026-09-30, the year 2025 is dated 2025-12-31 and the year 2026 is
          // dated 2026-09-30.
          for (int jahr : jahre) {
            char ende[16];
            std::snprintf(ende, sizeof ende, "%04d-12-31", jahr);
            afaJahrBuchenTx(tx, abgang, jahr, jahr == jahrAbgang ? datum : std::string(ende), aufwand, anlage,
                            userID);
          }
        }
      }
    }

    // Written for pool items too, and whether or not the postings below succeed or become notes.
    // Its method is "disposal", so DeleteValuation refuses to remove it.
    wertansatzTx(tx, assetID, datum, 0, "disposal", "Aussonderung/Veräußerung", 0);

    // The repository gets an empty DB handle because its postings run on the transaction passed to
    // each call.
    BookingRepository ledger(db::DB{});
    const std::string text = "Anlagenabgang " + a.Name + " (" + a.InventoryNumber + ") – ";
    if (res.BookValue > 0.004) {
      const std::string nicht = "Der Restbuchwert von " + fmtde::Money(res.BookValue) + " wurde NICHT ausgebucht: ";
      int64_t soll = kontoOderNull(tx, gewinn ? "restbuchwert_gewinn" : "restbuchwert");
      std::string vorhanden;
      // The order of these cases matters: the account is dereferenced only after this test, and
      // the search for an existing booking runs only when both accounts are known. Each obstacle
      // becomes a note, and the disposal itself still commits.
      if (!a.AccountID || *a.AccountID <= 0) {
        res.Hinweise.push_back(nicht + "der Anlage ist kein Anlagekonto zugeordnet.");
      } else if (soll == 0) {
        res.Hinweise.push_back(nicht +
                               "im Kontenrahmen fehlt ein Konto für Anlagenabgänge (SKR03 2310/2315, SKR04 4855/6895).");
      } else if (!(vorhanden = abgangsbuchungVorhanden(tx, assetID, *a.AccountID, datum, res.BookValue)).empty()) {
        res.Hinweise.push_back("Der Restbuchwert wurde NICHT ausgebucht: dazu gibt es bereits die Buchung " + vorhanden +
                               ". Eine zweite Ausbuchung würde den Aufwand verdoppeln.");
      } else {
        ExactBookingInput b;
        b.BookingDate = b.ValueDate = datum;
        b.Description = text + "Restbuchwert";
        b.DebitAccountID = soll;
        b.CreditAccountID = *a.AccountID;
        b.Amount = b.GrossAmount = b.NetAmount = res.BookValue;
        b.Reference = "ABGANG-" + a.InventoryNumber;
        // abgangsbuchungVorhanden searches for exactly this source type and asset ID; changing
        // either here would break its detection of an earlier write-off.
        b.SourceType = "asset_disposal";
        b.SourceID = assetID;
        b.CreatedBy = userID;
        b.BetriebID = a.BetriebID.value_or(0);
        res.WriteOffBookingID = ledger.CreateExactBookingTx(tx, b);
      }
    }
    if (brutto > 0.004) {
      const std::string nicht = "Der Erlös von " + fmtde::Money(brutto) + " wurde NICHT gebucht: ";
      int64_t haben = kontoOderNull(tx, gewinn ? "anlagenverkauf_gewinn" : "anlagenverkauf_verlust");
      if (proceedsAccountID <= 0) {
        res.Hinweise.push_back(nicht + "es wurde kein Konto angegeben, auf dem er eingegangen ist.");
      } else if (haben == 0) {
        res.Hinweise.push_back(nicht +
                               "im Kontenrahmen fehlt ein Erlöskonto für die Veräußerung von Anlagevermögen (SKR03 "
                               "8820/8801, SKR04 4845/6885).");
      } else {
        // Taken as the difference, so that net and tax always add up to the gross amount.
        const double ust = vatRate > 0.004 ? money::Round2(brutto - res.ProceedsNet) : 0;
        int64_t ustKonto = 0;
        if (vatRate > 0.004) {
          // Rounding can leave no tax: gross 0.03 at 19 % gives net 0.03 and tax 0. Unlike a
          // missing proceeds account, this and a missing VAT account abort the whole disposal,
          // marking included.
          if (!(ust > 0)) throw Invalid("die Umsatzsteuer muss größer 0 sein");
          ustKonto = resolveVatAccountID(tx, a.BetriebID.value_or(0), "output", 0, false, vatRate).first;
          if (ustKonto <= 0)
            throw Invalid("Kein Umsatzsteuerkonto für " + fmtde::InputPctDE(vatRate) + " % im Betrieb hinterlegt.");
        }
        ExactBookingInput b;
        b.BookingDate = b.ValueDate = datum;
        b.Description = text + "Erlös";
        b.DebitAccountID = proceedsAccountID;
        b.CreditAccountID = haben;
        // The main booking carries only the net amount; the tax follows as a separate booking
        // against the same proceeds account. With 595 gross that is 500 plus 95.
        b.Amount = b.NetAmount = res.ProceedsNet;
        b.GrossAmount = brutto;
        b.VatAmount = ust;
        b.VatRate = vatRate > 0.004 ? vatRate : 0;
        b.Reference = "ABGANG-" + a.InventoryNumber;
        b.SourceType = "asset_disposal_proceeds";
        b.SourceID = assetID;
        b.CreatedBy = userID;
        b.BetriebID = a.BetriebID.value_or(0);
        res.ProceedsBookingID = ledger.CreateExactBookingTx(tx, b);
        if (ustKonto > 0)
          steuerUnterbuchungTx(tx, b, res.ProceedsBookingID, b.Description + " (Umsatzsteuer)", proceedsAccountID,
                               ustKonto, ust, "asset_disposal_proceeds_vat");
      }
    }
    tx.commit();
    return res;
  });
}

void AssetRepository::RecordValuation(int64_t assetID, const std::string& date, const std::string& note,
                                      int64_t userID, double value) const {
  // The isfinite test is needed because NaN is not below 0 and would pass the comparison.
  if (date.empty() || value < 0 || !std::isfinite(value)) throw Invalid("bitte Stichtag und gültigen Wert angeben");
  Asset a;
  try {
    a = Get(assetID);
  } catch (const db::NoRows& e) {
    throw NotFound(std::string("Anlage nicht gefunden: ") + e.what());
  }
  // Compared as text, which matches calendar order for ISO dates. The acquisition day itself is
  // allowed.
  if (!a.AcquisitionDate.empty() && date < a.AcquisitionDate)
    throw Invalid("der Stichtag " + date + " liegt vor der Anschaffung am " + a.AcquisitionDate);
  const double wert = money::Round2(value), grenze = afaBookValueAt(a, date);
  // The tolerance absorbs floating-point residue only: with a limit of 800.00, a value of 800.00
  // passes and 800.01 is rejected.
  if (wert - grenze > 0.004) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "der Wertansatz %.2f EUR übersteigt die fortgeführten Anschaffungskosten zum %s (%.2f EUR). Eine "
                  "Wertaufholung ist höchstens bis zu diesem Betrag zulässig (§ 253 Abs. 5 HGB, § 6 Abs. 1 Nr. 1 Satz 4 "
                  "EStG)",
                  wert, date.c_str(), grenze);
    throw Invalid(buf);
  }
  try {
    DB.transaction([&](db::Tx& tx) { wertansatzTx(tx, assetID, date, wert, "manual", note, userID); });
  } catch (const std::exception& e) {
    // The original exception travels along as the cause.
    throw Error(std::string("Wertansatz konnte nicht gespeichert werden: ") + e.what(), std::current_exception());
  }
}

// Returns the asset the valuation belonged to, which can no longer be looked up once the row is
// gone.
int64_t AssetRepository::DeleteValuation(int64_t valuationID) const {
  auto r = DB.queryOpt("SELECT `asset_id`, `method` FROM `asset_valuations` WHERE `id` = ?", {valuationID});
  if (!r) throw NotFound("Wertansatz nicht gefunden");
  const int64_t asset = r->get<int64_t>(0);
  if (r->get<std::string>(1) != "manual") throw Refused("dieser Wertansatz kann nicht gelöscht werden");
  // The method is tested again in the statement, so the row is deleted only if it is still a
  // manual one.
  DB.exec("DELETE FROM `asset_valuations` WHERE `id` = ? AND `method` = 'manual'", {valuationID});
  return asset;
}

// Tells two cases apart: nullopt means there is no such asset, 0 means the asset has no business
// assigned.
std::optional<int64_t> BetriebDerAnlage(const db::DB& db, int64_t assetID) {
  auto row = db.queryOpt("SELECT `betrieb_id` FROM `assets` WHERE `id` = ?", {assetID});
  if (!row) return std::nullopt;
  return row->opt<int64_t>(0).value_or(0);
}

// A NULL status counts as not disposed. Assets without a business never match, not even for ID 0,
// since SQL equality with NULL is not true. At most 1000 rows are returned.
std::vector<AnlageZurWahl> NichtAbgegangeneAnlagenDesBetriebs(const db::DB& db, int64_t betriebID) {
  std::vector<AnlageZurWahl> out;
  for (const auto& row : db.query("SELECT `id`, COALESCE(`inventory_number`, ''), `name` FROM `assets` WHERE "
                                  "`betrieb_id` = ? AND COALESCE(`status`, '') <> 'disposed' ORDER BY "
                                  "`inventory_number`, `name` LIMIT 1000",
                                  {betriebID}))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2)});
  return out;
}

// Answers for valuations of any method, and reports an unknown ID as nullopt where DeleteValuation
// throws.
std::optional<int64_t> AssetRepository::AnlageDesWertansatzes(int64_t valuationID) const {
  auto r = DB.queryOpt("SELECT `asset_id` FROM `asset_valuations` WHERE `id` = ?", {valuationID});
  if (!r) return std::nullopt;
  return r->get<int64_t>(0);
}

}  // namespace kh::finance
