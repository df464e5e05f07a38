// What the asset page shows around the asset row: the value history, the
// linked invoice and bookings, the stored invoice file, and the registers
// of a year derived from the depreciation plans.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/anlagen_intern.h"
#include "finance/anlagen/vermoegen.h"
#include "finance/belege.h"
#include "finance/ledger.h"
#include "money/money.h"
#include "uploadpath/uploadpath.h"

namespace kh::finance {

using namespace anlagendetail;
namespace fs = std::filesystem;

namespace {

// Cuts a normalized date to its first ten characters, the length of "2024-03-01", so a time of day
// is dropped.
std::string tagText(const db::Value& v) { return normalizeDate(v).substr(0, 10); }

// Reads the year from the first four characters: "2024-03-01" gives 2024. Text that is too short
// or has a non-digit there gives 0, which callers must take as "no year".
int jahrVon(const std::string& d) {
  if (d.size() < 4) return 0;
  int y = 0;
  for (int i = 0; i < 4; ++i) {
    if (d[i] < '0' || d[i] > '9') return 0;
    y = y * 10 + (d[i] - '0');
  }
  return y;
}

// The kinds of content an acquisition invoice may have.
bool rechnungsInhaltErlaubt(const std::string& typ) {
  return typ == "application/pdf" || typ == "application/xml" || typ.starts_with("image/");
}

}  // namespace

// Newest value first; of two values on the same day the one with the higher id comes first. A
// failed read is thrown again with a readable text and the first exception nested in it.
std::vector<AssetValuation> AssetRepository::ValuationsForAsset(int64_t assetID) const {
  db::Rows rows;
  try {
    rows = DB.query("SELECT v.`id`, v.`asset_id`, v.`valuation_date`, v.`value`, v.`method`, v.`note`, "
                    "v.`created_at`, u.`display_name` FROM `asset_valuations` v LEFT JOIN `users` u ON u.`id` = "
                    "v.`created_by` WHERE v.`asset_id` = ? ORDER BY v.`valuation_date` DESC, v.`id` DESC",
                    {assetID});
  } catch (const std::exception& e) {
    throw Error(std::string("Wertansätze konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<AssetValuation> out;
  for (const auto& r : rows) {
    AssetValuation v;
    v.ID = r.get<int64_t>(0);
    v.AssetID = r.get<int64_t>(1);
    v.ValuationDate = tagText(r.at(2));
    v.Value = r.get<double>(3);
    v.Method = r.get<std::string>(4);
    v.Note = r.opt<std::string>(5);
    v.CreatedAt = tagText(r.at(6));
    v.ByName = r.opt<std::string>(7);
    out.push_back(std::move(v));
  }
  return out;
}

// Unlike the list above, a failed read is only logged here and then looks to the caller like an
// asset without a manual value.
std::optional<double> AssetRepository::latestManualValuationAt(int64_t assetID, const std::string& date) const {
  try {
    auto r = DB.queryOpt("SELECT `value` FROM `asset_valuations` WHERE `asset_id` = ? AND `method` = 'manual' AND "
                         "`valuation_date` <= ? ORDER BY `valuation_date` DESC, `id` DESC LIMIT 1",
                         {assetID, date});
    // A row whose value is NULL counts as no valuation; an older one is not searched for.
    if (r && !r->at(0).isNull()) return r->get<double>(0);
  } catch (const std::exception& e) {
    log::line(log::Stufe::Warnung, "Wertansatz der Anlage " + std::to_string(assetID) + ": " + e.what());
  }
  return std::nullopt;
}

double AssetRepository::CurrentValueAt(int64_t assetID, const std::string& date) const {
  return valuationAt(DB, date, Get(assetID));
}

// The list form of the single look-up above: one query serves all assets instead of one per asset.
// The result has an entry for each asset passed in, with or without a manual value.
std::map<int64_t, double> AssetRepository::CurrentValuesAt(const std::vector<Asset>& assets,
                                                           const std::string& date) const {
  // The newest manual value per asset up to the date, in one read.
  std::map<int64_t, double> manuell;
  // Within an asset the rows come newest first and try_emplace keeps the first one it sees. With
  // values of 500 from March and 700 from January, 500 stays. Changing the sort order would change
  // the value chosen.
  for (const auto& r : DB.query("SELECT v.`asset_id`, v.`value` FROM `asset_valuations` v WHERE v.`method` = "
                                "'manual' AND v.`valuation_date` <= ? ORDER BY v.`asset_id`, v.`valuation_date` "
                                "DESC, v.`id` DESC",
                                {date}))
    manuell.try_emplace(r.get<int64_t>(0), r.get<double>(1));
  std::map<int64_t, double> out;
  for (const auto& a : assets) {
    auto m = manuell.find(a.ID);
    // No entry in the map is handed on as nullopt, not as 0, since 0 is a possible manual value.
    out[a.ID] = wertZumStichtag(a, date, m == manuell.end() ? std::nullopt : std::optional<double>(m->second));
  }
  return out;
}

// The inner join gives no row if the asset is unknown, has no linked invoice or points to one that
// does not exist; all three cases return nullopt.
std::optional<AssetLinkedInvoice> AssetRepository::LinkedInvoice(int64_t assetID) const {
  auto r = DB.queryOpt("SELECT ii.`id`, ii.`invoice_number`, ii.`invoice_date`, ii.`vendor_name` FROM `assets` a "
                       "JOIN `incoming_invoices` ii ON ii.`id` = a.`linked_incoming_invoice_id` WHERE a.`id` = ?",
                       {assetID});
  if (!r) return std::nullopt;
  AssetLinkedInvoice i;
  i.ID = r->get<int64_t>(0);
  i.InvoiceNumber = trim(r->opt<std::string>(1).value_or(""));
  if (i.InvoiceNumber.empty()) i.InvoiceNumber = "#" + std::to_string(i.ID);
  i.InvoiceDate = tagText(r->at(2));
  i.VendorName = r->opt<std::string>(3);
  return i;
}

// Collects the ids first and reads the details last: the linked acquisition, then what the asset
// posted itself, then the reversals of both. The set keeps a posting found by two of these ways
// from being listed twice.
std::vector<AssetLinkedBooking> AssetRepository::LinkedBookings(int64_t assetID) const {
  Asset a;
  try {
    a = Get(assetID);
  } catch (const std::exception& e) {
    throw NotFound(std::string("Anlage nicht gefunden: ") + e.what(), std::current_exception());
  }
  std::set<int64_t> ids;
  // The acquisition may be a posting of the invoice, whose source type the next query does not
  // cover, so it is taken from the asset row.
  if (a.AcquisitionBookingID && *a.AcquisitionBookingID > 0) ids.insert(*a.AcquisitionBookingID);
  try {
    for (const auto& r : DB.query("SELECT `id` FROM `bookings` WHERE `source_type` IN ('asset_acquisition', "
                                  "'asset_depreciation') AND `source_id` = ?",
                                  {assetID}))
      if (r.get<int64_t>(0) > 0) ids.insert(r.get<int64_t>(0));
  } catch (const std::exception& e) {
    throw Error(std::string("Anlagenbuchungen konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  // An empty set would give "IN ()", which is not valid SQL in MariaDB.
  if (ids.empty()) return {};
  // Joins the ids to text such as "4,9,12". They are integers, so the text goes into the SQL
  // without placeholders.
  auto liste = [](const std::set<int64_t>& s) {
    std::string t;
    for (int64_t id : s) t += (t.empty() ? "" : ",") + std::to_string(id);
    return t;
  };
  try {
    // The list is built before the query runs, so the ids added in the loop do not alter what is
    // being searched. The reversals have to be in the set before the detail query below.
    for (const auto& r : DB.query("SELECT `id` FROM `bookings` WHERE `source_type` = 'booking_storno' AND "
                                  "`source_id` IN (" + liste(ids) + ")"))
      ids.insert(r.get<int64_t>(0));
  } catch (const std::exception& e) {
    throw Error(std::string("Stornobuchungen konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  db::Rows rows;
  try {
    // Left joins on both accounts keep a posting in the list even if its debit or credit account
    // is missing. The date sorts first and the id settles postings of the same day.
    rows = DB.query("SELECT b.`id`, b.`booking_number`, b.`booking_date`, b.`amount`, b.`description`, "
                    "CASE WHEN COALESCE(b.`is_cancelled`, 0) <> 0 OR COALESCE(b.`cancel_booking_id`, 0) > 0 THEN 1 ELSE 0 END, "
                    "d.`account_number`, d.`name`, c.`account_number`, c.`name`, b.`source_type` "
                    "FROM `bookings` b LEFT JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` LEFT JOIN "
                    "`chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE b.`id` IN (" + liste(ids) +
                    ") ORDER BY b.`booking_date` ASC, b.`id` ASC");
  } catch (const std::exception& e) {
    throw Error(std::string("verknüpfte Buchungen konnten nicht geladen werden: ") + e.what(),
                std::current_exception());
  }
  std::vector<AssetLinkedBooking> out;
  for (const auto& r : rows) {
    AssetLinkedBooking b;
    b.ID = r.get<int64_t>(0);
    b.BookingNumber = r.opt<std::string>(1).value_or("");
    b.BookingDate = tagText(r.at(2));
    b.Amount = r.get<double>(3);
    b.Description = r.opt<std::string>(4);
    b.IsCancelled = r.opt<int64_t>(5).value_or(0) != 0;
    b.DebitNumber = r.opt<std::string>(6);
    b.DebitName = r.opt<std::string>(7);
    b.CreditNumber = r.opt<std::string>(8);
    b.CreditName = r.opt<std::string>(9);
    const std::string q = r.opt<std::string>(10).value_or("");
    // The three known source types get short names for the page; another one, such as
    // 'incoming_invoice' for an acquisition posted by the invoice, is passed through unchanged.
    b.Kind = q == "asset_acquisition"    ? "acquisition"
             : q == "asset_depreciation" ? "depreciation"
             : q == "booking_storno"     ? "storno"
                                         : q;
    // Taken from the cut date, so a posting without a readable date gets the year 0.
    b.Year = jahrVon(b.BookingDate);
    out.push_back(std::move(b));
  }
  return out;
}

// Checks name and content before anything touches the disk, then creates a new file and returns
// its path relative to the upload folder. The caller stores that path and can pass it to
// DiscardInvoiceFile to remove the file again.
StoredInvoiceFile AssetRepository::UploadInvoiceFile(const std::string& inventoryNumber, const std::string& fileName,
                                                     std::string_view content) const {
  std::string basis = fileName;
  // Some clients send a whole path as the name. Both kinds of slash are cut, so "C:\scan\re.pdf"
  // leaves "re.pdf".
  if (auto slash = basis.find_last_of("/\\"); slash != std::string::npos) basis = basis.substr(slash + 1);
  std::string ext;
  // Takes the part after the last dot in lower case, so "RE.PHP" is compared as "php". A name
  // without a dot leaves the extension empty, and the content check alone decides.
  if (auto dot = basis.rfind('.'); dot != std::string::npos) ext = toLower(basis.substr(dot + 1));
  static const char* const gesperrt[] = {"js", "sh", "htm", "html", "phtml", "php", "svg", "bat", "cmd", "exe"};
  for (const char* g : gesperrt)
    if (ext == g) throw Invalid("dieser Dateityp (." + ext + ") darf aus Sicherheitsgründen nicht hochgeladen werden");
  // The content decides, not the name: a page or script named ".pdf" is
  // refused like any other file that is no PDF, image or XML.
  auto typ = BelegInhaltstyp(content.substr(0, 65536));
  // The type is judged from the first 65536 bytes at most. Content whose type is not recognized is
  // refused as well.
  if (!typ || !rechnungsInhaltErlaubt(*typ))
    throw Invalid("der Dateiinhalt ist weder PDF noch Bild noch XML und wird nicht angenommen");
  ext = dateinameTeil(ext);

  // The time is read once, so the stamp in the name and the dated folder cannot fall on different
  // days around midnight.
  const auto jetzt = uhr::jetzt();
  const std::string stamm = "inv_" + dateinameTeil(inventoryNumber) + "_" + uhr::zeitText(jetzt, "%Y%m%d%H%M%S");
  // The first try has no suffix, the next ones add "_1", "_2" and so on up to "_999". Another
  // error than a taken name ends the loop at once.
  for (int n = 0; n < 1000; ++n) {
    const std::string name = stamm + (n ? "_" + std::to_string(n) : "") + (ext.empty() ? "" : "." + ext);
    const std::string rel = uploadpath::Dated("inventory", name, jetzt);
    const fs::path ziel = uploadpath::Resolve(UploadsDir, rel);
    std::error_code ec;
    fs::create_directories(ziel.parent_path(), ec);
    if (ec) throw Error("Verzeichnis konnte nicht angelegt werden: " + ec.message());
    // O_EXCL makes the check for a free name and the creation one step, so two uploads at once
    // cannot write into the same file. The umask may cut the mode given here, which is why it is
    // set again by fchmod.
    const int fd = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken in the same second: the next suffix
      throw Error(std::string("Datei konnte nicht gespeichert werden: ") + std::strerror(errno));
    }
    ::fchmod(fd, 0640);
    std::string fehler;
    // write may take only part of the data, so the offset moves by what was really written. An
    // interrupted call is repeated; empty content skips the loop.
    for (size_t off = 0; off < content.size();) {
      ssize_t w = ::write(fd, content.data() + off, content.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        fehler = std::strerror(errno);
        break;
      }
      off += size_t(w);
    }
    // Forces the data to disk before success is reported, so an error that shows up only then
    // still reaches the caller.
    if (fehler.empty() && ::fsync(fd) != 0) fehler = std::strerror(errno);
    // The descriptor is closed on the failure path too, and an earlier error is not overwritten by
    // one from close.
    if (::close(fd) != 0 && fehler.empty()) fehler = std::strerror(errno);
    if (!fehler.empty()) {
      // Removes the incomplete file before the error is thrown, so no partial invoice is left
      // under that name.
      fs::remove(ziel, ec);
      throw Error("Datei konnte nicht geschrieben werden: " + fehler);
    }
    // The second value is the name as the caller passed it, not the one used on disk.
    return {rel, fileName};
  }
  throw Error("Datei konnte nicht gespeichert werden: kein freier Name");
}

// Meant for clean-up: a failed removal is logged instead of thrown. A file that is already gone is
// no error, as remove then only returns false.
void AssetRepository::DiscardInvoiceFile(const std::string& storedPath) const {
  if (trim(storedPath).empty()) return;
  std::error_code ec;
  fs::remove(uploadpath::Resolve(UploadsDir, storedPath), ec);
  if (ec) log::line(log::Stufe::Warnung, "Rechnungsdatei " + storedPath + " nicht entfernt: " + ec.message());
}

// --- registers -----------------------------------------------------------------------

std::pair<std::vector<AssetRegisterRow>, double> AssetRepository::AssetRegisterAtYearEnd(
    int year, const Betriebsauswahl& erlaubt) const {
  // Dates are kept as year-month-day text with leading zeros, so the plain string comparisons
  // below follow the calendar.
  char ende[16];
  std::snprintf(ende, sizeof ende, "%04d-12-31", year);
  const std::vector<Asset> alle = List(erlaubt);
  std::map<int64_t, double> manuell;
  for (const auto& r : DB.query("SELECT `asset_id`, `value` FROM `asset_valuations` WHERE `method` = 'manual' AND "
                                "`valuation_date` <= ? ORDER BY `asset_id`, `valuation_date` DESC, `id` DESC",
                                {std::string(ende)}))
    manuell.try_emplace(r.get<int64_t>(0), r.get<double>(1));
  std::vector<AssetRegisterRow> out;
  double summe = 0;
  for (const auto& a : alle) {
    if (a.AcquisitionDate > ende) continue;
    // An asset disposed on 31 December is already out of that year's register, one disposed on the
    // next 1 January is still in. A pool item stays despite its disposal.
    if (a.Status == "disposed" && a.DisposedDate && *a.DisposedDate <= ende && a.DepreciationMethod != "pool")
      continue;
    double wert;
    // A manual value replaces the plan entirely; depreciation planned after its date is not taken
    // off.
    if (auto m = manuell.find(a.ID); m != manuell.end()) {
      wert = m->second;
    } else {
      if (year < jahrVon(a.AcquisitionDate)) continue;
      wert = a.AcquisitionCost;
      // The last plan row up to the year wins, so the plan must run in ascending years. With a
      // cost of 1000 and 200 a year from 2022, the year 2023 passes 800 and ends at 600. If no row
      // falls in the range, the cost stays.
      for (const auto& j : AfaSchedule(a))
        if (j.Year <= year) wert = j.BookValueAfter;
    }
    // Fully written off assets are left out. Written as a negation, the test also drops a value
    // that is not a number.
    if (!(wert > 0.005)) continue;
    out.push_back({a, money::Round2(wert)});
    // The total adds the unrounded values and is rounded once at the end.
    summe += wert;
  }
  return {out, money::Round2(summe)};
}

// Derives each row from cost and plan alone; manual valuations play no part. In each row opening
// value plus addition minus disposal minus depreciation gives the closing value.
std::pair<std::vector<AssetRegisterDetailRow>, AssetRegisterDetailSum> AssetRepository::AssetRegisterDetailed(
    int year, int64_t betriebID, const Betriebsauswahl& erlaubt) const {
  std::vector<Asset> alle = List(erlaubt);
  afaSortAssets(alle);
  std::vector<AssetRegisterDetailRow> out;
  AssetRegisterDetailSum sum;
  for (const auto& a : alle) {
    // A `betriebID` of 0 or less means no filter. With a filter, an asset without a unit counts as
    // 0 and drops out.
    if (betriebID > 0 && a.BetriebID.value_or(0) != betriebID) continue;
    if (a.AcquisitionDate.size() < 4) continue;
    const int anschaffung = jahrVon(a.AcquisitionDate);
    if (anschaffung > year) continue;
    const double kosten = money::Round2(a.AcquisitionCost);
    int abgangsjahr = 0;
    // Here the disposal date decides and the status is not consulted. Pool items are treated as
    // still held.
    const bool abgegangen = a.DisposedDate && a.DisposedDate->size() >= 4 && a.DepreciationMethod != "pool";
    if (abgegangen) {
      abgangsjahr = jahrVon(*a.DisposedDate);
      // Disposed in an earlier year means no row at all. An asset disposed in a later year is
      // still shown as a normal holding of this one.
      if (abgangsjahr < year) continue;
    }
    double vorher = 0, afa = 0;
    // Splits the plan into what was written off before the year and the amount of the year itself;
    // later rows are ignored.
    for (const auto& j : AfaSchedule(a)) {
      if (j.Year < year) vorher += j.Amount;
      if (j.Year == year) afa = j.Amount;
    }
    vorher = money::Round2(vorher);
    afa = money::Round2(afa);
    AssetRegisterDetailRow z;
    z.Anlage = a;
    // With a cost of 1000 and 200 a year from 2022, the year 2024 has 400 written off before, so
    // it opens at 600, loses 200 and closes at 400.
    z.BeginValue = money::Round2(kosten - vorher);
    z.Depreciation = afa;
    z.EndValue = money::Round2(z.BeginValue - afa);
    // Must come after the closing value, which is worked out from the opening value. In the first
    // year the cost moves from opening to addition: 0 + 1000 - 200 still closes at 800.
    if (anschaffung == year) {
      z.BeginValue = 0;
      z.Addition = kosten;
    }
    if (abgegangen && abgangsjahr == year) {
      // What is left after the year's depreciation goes out: opening 600 less 200 gives a disposal
      // of 400 and a closing value of 0. The addition is included for an asset bought and disposed
      // of in the same year.
      z.Disposal = money::Round2(z.Addition + z.BeginValue - afa);
      z.EndValue = 0;
    }
    sum.AcquisitionCost += kosten;
    sum.BeginValue += z.BeginValue;
    sum.Additions += z.Addition;
    sum.Disposals += z.Disposal;
    sum.Depreciation += z.Depreciation;
    sum.EndValue += z.EndValue;
    out.push_back(std::move(z));
  }
  // Adding many doubles gathers small errors, so the sums are rounded once more after the loop.
  for (double* v : {&sum.AcquisitionCost, &sum.BeginValue, &sum.Additions, &sum.Disposals, &sum.Depreciation,
                    &sum.EndValue})
    *v = money::Round2(*v);
  return {out, sum};
}

// Selects by acquisition date within the year and returns two lists, first the 'gwg' rows, then
// the 'pool' rows. Items disposed of since remain listed.
std::pair<std::vector<GWGZeile>, std::vector<GWGZeile>> AssetRepository::GWGVerzeichnis(
    int year, int64_t betriebID, const Betriebsauswahl& erlaubt) const {
  char von[16], bis[16];
  std::snprintf(von, sizeof von, "%04d-01-01", year);
  std::snprintf(bis, sizeof bis, "%04d-12-31", year);
  std::string sql =
      "SELECT a.`id`, a.`inventory_number`, a.`name`, a.`acquisition_date`, a.`acquisition_cost`, "
      "a.`depreciation_method`, COALESCE(a.`supplier`, ''), COALESCE(b.`name`, ''), a.`disposed_date` FROM `assets` a "
      "LEFT JOIN `betriebe` b ON b.`id` = a.`betrieb_id` WHERE a.`depreciation_method` IN ('gwg', 'pool') AND "
      "a.`acquisition_date` >= ? AND a.`acquisition_date` <= ? AND " +
      betriebBedingung("a.`betrieb_id`", erlaubt);
  // The values must follow the order of the question marks: from, to, then the unit. The clause
  // from `betriebBedingung` stands between them and gets no value here.
  db::Params p{std::string(von), std::string(bis)};
  if (betriebID > 0) {
    sql += " AND a.`betrieb_id` = ?";
    p.push_back(betriebID);
  }
  sql += " ORDER BY a.`acquisition_date`, a.`inventory_number`";
  db::Rows rows;
  try {
    rows = DB.query(sql, p);
  } catch (const std::exception& e) {
    throw Error(std::string("GWG-Verzeichnis konnte nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<GWGZeile> gwg, pool;
  for (const auto& r : rows) {
    GWGZeile z;
    z.ID = r.get<int64_t>(0);
    z.Inventarnummer = r.get<std::string>(1);
    z.Bezeichnung = r.get<std::string>(2);
    z.Anschaffung = tagText(r.at(3));
    z.Kosten = r.get<double>(4);
    z.Methode = r.get<std::string>(5);
    z.Lieferant = r.get<std::string>(6);
    z.Betrieb = r.get<std::string>(7);
    z.Abgang = tagText(r.at(8));
    if (z.Methode == "gwg") {
      // The limit sits between two cent amounts, so 250.00 is not marked and 250.01 is, whatever
      // the inexactness of the double. The flag has to be set before the row is moved into the
      // list.
      z.Verzeichnispflicht = z.Kosten > 250.004;
      gwg.push_back(std::move(z));
    } else {
      pool.push_back(std::move(z));
    }
  }
  return {gwg, pool};
}

}  // namespace kh::finance
