// The journal of the audit archive: rows of the period, the receipt files
// of each booking with their integrity check, booking pages, month pages,
// the overall view with its search and the integrity page.
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <algorithm>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/audit/audit_intern.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"

namespace kh::finance {

namespace fs = std::filesystem;

namespace {

std::string defaultAudit(const std::string& s) { return trim(s).empty() ? "–" : s; }
// Spaces alone count as blank and give the dash; other text is escaped as it stands, untrimmed.
// The result is finished HTML, so callers insert it without escaping it a second time.
std::string defaultAuditEsc(const std::string& s) { return trim(s).empty() ? "–" : auditEsc(s); }
// Turns a month key such as "2024-03" into "03.2024". The key needs at least five characters,
// because substr throws when its start lies beyond the end of the string.
std::string monatsLabel(const std::string& key) { return key.substr(5, 2) + "." + key.substr(0, 4); }

}  // namespace

// Drops entries that are empty or hold only spaces, so that joining the rest leaves no doubled
// separators. The kept entries are not trimmed.
std::vector<std::string> nonEmptyAudit(const std::vector<std::string>& v) {
  std::vector<std::string> out;
  for (const auto& s : v)
    if (!trim(s).empty()) out.push_back(s);
  return out;
}

// Derives the state from two row fields. The storno test comes first, so a counter-booking that
// was itself cancelled still shows as Storno. An active booking gets only Text set; its other
// fields keep their defaults.
auditBookingStatus auditJournalStatus(const auditJournalRow& r) {
  auditBookingStatus s;
  if (r.IsStorno) {
    s = {"row-storno", "badge-storno", "Storno", "Gegenbuchung zu einer stornierten Buchung", "Storno"};
    // The number is known only when the query in auditJournalRows found the original booking. With
    // "B-17" the note ends in " (B-17)"; otherwise it stays without brackets.
    if (!r.OriginalBookingNumber.empty()) s.Note += " (" + r.OriginalBookingNumber + ")";
  } else if (r.CancelBookingID >= 1) {
    s = {"row-cancelled", "badge-cancelled", "Storniert", "Diese Buchung wurde storniert", "Storniert"};
    if (!r.StornoBookingNumber.empty()) s.Note += " (" + r.StornoBookingNumber + ")";
  } else {
    s.Text = "Aktiv";
  }
  return s;
}

// Reads the bookings from von to bis, both bounds included. The inner joins require that both
// accounts exist, while cost centre, bank account and the two storno partners are optional and
// come back as empty text. The order by date and id matters beyond display: auditBuildJournalHTML
// finishes a month page as soon as the month changes.
std::vector<auditJournalRow> auditJournalRows(const db::DB& db, const std::string& von, const std::string& bis) {
  db::Rows rs = db.query(
      "SELECT b.`id`, COALESCE(b.`booking_number`, ''), b.`booking_date`, COALESCE(b.`description`, ''), "
      "COALESCE(d.`account_number`, ''), COALESCE(d.`name`, ''), COALESCE(c.`account_number`, ''), "
      "COALESCE(c.`name`, ''), b.`amount`, COALESCE(cc.`number`, ''), COALESCE(cc.`name`, ''), "
      "COALESCE(ba.`name`, ''), COALESCE(b.`reference`, ''), COALESCE(b.`notes`, ''), COALESCE(b.`is_storno`, 0), "
      "COALESCE(b.`cancel_booking_id`, 0), COALESCE(b.`source_type`, ''), COALESCE(b.`source_id`, 0), "
      "COALESCE(b.`document_path`, ''), COALESCE(sb.`booking_number`, ''), COALESCE(ob.`booking_number`, '') "
      "FROM `bookings` b "
      "JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` "
      "JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` "
      "LEFT JOIN `cost_centers` cc ON cc.`id` = b.`cost_center_id` "
      "LEFT JOIN `bank_accounts` ba ON ba.`id` = b.`bank_account_id` "
      "LEFT JOIN `bookings` sb ON sb.`id` = b.`cancel_booking_id` "
      "LEFT JOIN `bookings` ob ON b.`is_storno` = 1 AND b.`source_type` = 'booking_storno' AND ob.`id` = b.`source_id` "
      "WHERE b.`booking_date` >= ? AND b.`booking_date` <= ? ORDER BY b.`booking_date`, b.`id`",
      {von, bis});
  std::vector<auditJournalRow> out;
  out.reserve(rs.size());
  // Booking id to position in out, so that the second query can attach its numbers without
  // searching. Positions stay valid while the vector grows, which pointers to its elements need
  // not.
  std::map<int64_t, std::size_t> index;
  for (const auto& r : rs) {
    auditJournalRow j;
    j.ID = r.get<int64_t>(0);
    j.BookingNumber = auditUTF8(r.get<std::string>(1));
    // Later code cuts the year and month out of this date by position, as in substr(0, 7), so it
    // has to be in the form YYYY-MM-DD.
    j.BookingDate = normalizeDate(r.at(2));
    j.Description = auditUTF8(r.get<std::string>(3));
    j.DebitNumber = auditUTF8(r.get<std::string>(4));
    j.DebitName = auditUTF8(r.get<std::string>(5));
    j.CreditNumber = auditUTF8(r.get<std::string>(6));
    j.CreditName = auditUTF8(r.get<std::string>(7));
    j.Amount = r.get<double>(8);
    j.CostCenterNumber = auditUTF8(r.get<std::string>(9));
    j.CostCenterName = auditUTF8(r.get<std::string>(10));
    j.BankAccountName = auditUTF8(r.get<std::string>(11));
    j.Reference = auditUTF8(r.get<std::string>(12));
    j.Notes = auditUTF8(r.get<std::string>(13));
    j.IsStorno = r.get<int64_t>(14) != 0;
    j.CancelBookingID = r.get<int64_t>(15);
    // Source type and document path are kept as stored: the type is compared with fixed words and
    // the path is looked up on disk, so neither is only display text.
    j.SourceType = r.get<std::string>(16);
    j.SourceID = r.get<int64_t>(17);
    j.DocumentPath = r.get<std::string>(18);
    j.StornoBookingNumber = auditUTF8(r.get<std::string>(19));
    j.OriginalBookingNumber = auditUTF8(r.get<std::string>(20));
    // Taken before the push, when out.size() is exactly the position this row is about to get.
    index[j.ID] = out.size();
    out.push_back(std::move(j));
  }
  // Paper receipt numbers; without them the journal is still complete.
  try {
    db::Rows ps = db.query(
        "SELECT r.`booking_id`, r.`paper_receipt_number` FROM `receipts` r JOIN `bookings` b ON b.`id` = r.`booking_id` "
        "WHERE b.`booking_date` >= ? AND b.`booking_date` <= ? AND r.`paper_receipt_number` IS NOT NULL AND "
        "r.`paper_receipt_number` <> '' ORDER BY r.`booking_id`, r.`id`",
        {von, bis});
    for (const auto& p : ps) {
      auto it = index.find(p.get<int64_t>(0));
      std::string nr = auditUTF8(p.get<std::string>(1));
      // A receipt may belong to a booking that the first query left out, for instance because an
      // account is missing. The trim also drops numbers made only of spaces, which the SQL
      // condition may let through.
      if (it == index.end() || trim(nr).empty()) continue;
      std::string& ziel = out[it->second].PaperReceiptNumbers;
      // Several receipts of one booking are listed in id order: "12" and "15" become "12, 15".
      // Equal numbers are not merged.
      if (!ziel.empty()) ziel += ", ";
      ziel += nr;
    }
  } catch (const std::exception& e) {
    // Numbers attached before the failure stay in their rows; the remaining rows keep an empty
    // field, which the pages show as a dash.
    log::line(log::kWarnung, std::string("Prüfungsexport: Papier-Belegnummern nicht lesbar: ") + e.what());
  }
  return out;
}

// ---- receipts ---------------------------------------------------------------------

std::vector<auditReceiptRef> belegDateienZurQuelle(const db::DB& db, const std::string& sourceType, int64_t sourceID,
                                                   int depth) {
  // Finds the files behind a posting by following its source to the incoming invoice or sales
  // document. Stornos and payments have no files of their own here: they are translated into
  // another source and looked up again. The paths are returned as stored, with no check that the
  // files exist.
  std::vector<auditReceiptRef> out;
  // The journal query reads a missing source id as 0, so a booking without a source ends here
  // before any lookup.
  if (sourceID <= 0) return out;
  try {
    if (sourceType == "booking_storno") {
      // A storno is followed for one step only. If the cancelled booking is a storno too, the
      // second call arrives with depth 1 and returns nothing, which also ends a chain of bookings
      // that point at each other.
      if (depth > 0) return out;
      auto r = db.queryOpt("SELECT COALESCE(`source_type`, ''), COALESCE(`source_id`, 0) FROM `bookings` WHERE `id` = ?",
                           {sourceID});
      // The source id of a storno is the id of the cancelled booking, so the counter-booking shows
      // the source files of the original. Receipts uploaded directly to the original are not
      // fetched by this step.
      if (r) return belegDateienZurQuelle(db, r->get<std::string>(0), r->get<int64_t>(1), 1);
      return out;
    }
    // A cash discount is posted with its payment as source, like the payment itself.
    if (sourceType == "invoice_payment" || sourceType == "invoice_skonto") {
      // Here the id names a payment, not a document. This branch has to stand before the prefix
      // test for "invoice" below, which would match "invoice_payment" as well and read the payment
      // id as a document id.
      auto r = db.queryOpt("SELECT COALESCE(`document_id`, 0) FROM `payments` WHERE `id` = ?", {sourceID});
      // The plain type "invoice" skips this branch on the second call and lands in the document
      // lookup. Depth is passed on unchanged, so the payment step does not use up the single
      // storno step.
      if (r && r->get<int64_t>(0) > 0) return belegDateienZurQuelle(db, "invoice", r->get<int64_t>(0), depth);
      return out;
    }
    // A prefix test, so longer types that begin with "incoming_invoice" are covered too. All of
    // them must carry the id of the incoming invoice as source id.
    if (startsWith(sourceType, "incoming_invoice")) {
      auto r = db.queryOpt(
          "SELECT COALESCE(`invoice_number`, ''), COALESCE(`pdf_path`, ''), COALESCE(`xml_path`, ''), `invoice_date` "
          "FROM `incoming_invoices` WHERE `id` = ?",
          {sourceID});
      if (!r) return out;
      std::string nr = r->get<std::string>(0), datum = normalizeDate(r->at(3));
      // PDF and XML are separate entries because either can be missing. Both are created without a
      // hash and without a document number, so belegeDerBuchung checks neither content nor
      // reference for them.
      if (!r->get<std::string>(1).empty())
        out.push_back({"Eingangsrechnung " + nr, r->get<std::string>(1), "", datum, "eingangsrechnungen"});
      if (!r->get<std::string>(2).empty())
        out.push_back({"Eingangsrechnung " + nr + " (XML)", r->get<std::string>(2), "", datum, "eingangsrechnungen"});
      return out;
    }
    // Takes the remaining types that begin with "invoice", payments and discounts having been
    // handled above. The source id is read as a key of `documents`.
    if (startsWith(sourceType, "invoice") || sourceType == "credit_note" || sourceType == "delivery_note" ||
        sourceType == "document") {
      auto r = db.queryOpt(
          "SELECT COALESCE(`document_number`, ''), COALESCE(`document_type`, ''), COALESCE(`pdf_path`, ''), "
          "COALESCE(`xrechnung_path`, ''), `document_date` FROM `documents` WHERE `id` = ?",
          {sourceID});
      if (!r) return out;
      std::string typ = r->get<std::string>(1);
      // The label depends on the type stored with the document, not on the source type of the
      // booking. Everything except credit notes and delivery notes is called "Rechnung".
      std::string art = typ == "credit_note" ? "Gutschrift" : typ == "delivery_note" ? "Lieferschein" : "Rechnung";
      std::string nr = r->get<std::string>(0), datum = normalizeDate(r->at(4));
      // The last value hands over the document number on its own. belegeDerBuchung compares it
      // with the booking's reference to detect a file of another document.
      if (!r->get<std::string>(2).empty())
        out.push_back({art + " " + nr, r->get<std::string>(2), "", datum, "ausgangsrechnungen", nr});
      if (!r->get<std::string>(3).empty())
        out.push_back({art + " " + nr + " (XRechnung)", r->get<std::string>(3), "", datum, "ausgangsrechnungen", nr});
      return out;
    }
  } catch (const std::exception& e) {
    // A failed lookup gives no files; the booking is still exported.
    log::line(log::kWarnung, "Prüfungsexport: Belege zu " + sourceType + " " + std::to_string(sourceID) +
                               " nicht lesbar: " + e.what());
  }
  // Reached by a source type that none of the branches knows, and after a failed lookup.
  return out;
}

namespace {

// Reads file name, path, hash and creation time from four neighbouring columns starting at o. The
// period query has the booking id in front and passes 1, the query for a single booking passes 0;
// both must keep the four columns in this order.
auditReceiptRef belegAusZeile(const db::Row& r, std::size_t o) {
  return {r.get<std::string>(o), r.get<std::string>(o + 1), r.get<std::string>(o + 2), normalizeDate(r.at(o + 3)),
          "sonstige"};
}

// The receipts, the booking's own file and the source's files, in this
// order; empty paths dropped and of equal paths only the first kept.
std::vector<auditReceiptRef> belegeZusammen(const db::DB& db, std::vector<auditReceiptRef> alle,
                                            const std::string& documentPath, const std::string& sourceType,
                                            int64_t sourceID) {
  // The booking's own file has no hash. Since uploaded receipts are already in the list and the
  // first of equal paths wins, a file recorded in both places keeps its receipt entry and with it
  // the integrity check.
  if (!documentPath.empty()) alle.push_back({fs::path(documentPath).filename().string(), documentPath, "", "", "sonstige"});
  for (auto& r : belegDateienZurQuelle(db, sourceType, sourceID, 0)) alle.push_back(std::move(r));
  std::vector<auditReceiptRef> out;
  std::set<std::string> gesehen;
  for (auto& r : alle) {
    // insert reports false for a path seen before. Paths are compared exactly as stored, so two
    // spellings of the same file count as two. The set holds its own copy, which is why the entry
    // can be moved out afterwards.
    if (r.FilePath.empty() || !gesehen.insert(r.FilePath).second) continue;
    out.push_back(std::move(r));
  }
  return out;
}

// The receipts of every booking of the period in one query.
std::map<int64_t, std::vector<auditReceiptRef>> belegeImZeitraum(const db::DB& db, const std::string& von,
                                                                 const std::string& bis) {
  // Bookings without receipts get no entry at all, so a caller has to use find and accept a miss.
  std::map<int64_t, std::vector<auditReceiptRef>> out;
  try {
    for (const auto& r : db.query("SELECT r.`booking_id`, COALESCE(r.`file_name`, ''), COALESCE(r.`file_path`, ''), "
                                  "COALESCE(r.`file_hash`, ''), r.`created_at` FROM `receipts` r JOIN `bookings` b "
                                  "ON b.`id` = r.`booking_id` WHERE b.`booking_date` >= ? AND b.`booking_date` <= ? "
                                  "ORDER BY r.`booking_id`, r.`created_at`, r.`id`",
                                  {von, bis}))
      out[r.get<int64_t>(0)].push_back(belegAusZeile(r, 1));
  } catch (const std::exception& e) {
    // What was read before the failure is returned. Bookings that got no receipts here still
    // receive their own file and the files of their source in belegeZusammen.
    log::line(log::kWarnung, std::string("Prüfungsexport: Belege des Zeitraums nicht lesbar: ") + e.what());
  }
  return out;
}

}  // namespace

// Does for one booking what belegeImZeitraum and belegeZusammen do for a period, with the same
// order of receipts and the same removal of duplicates. It only collects references and does not
// look at the disk.
std::vector<auditReceiptRef> receiptRefsForBooking(const db::DB& db, int64_t bookingID, const std::string& sourceType,
                                                   int64_t sourceID) {
  std::vector<auditReceiptRef> belege;
  std::string dokument;
  try {
    for (const auto& r : db.query("SELECT COALESCE(`file_name`, ''), COALESCE(`file_path`, ''), "
                                  "COALESCE(`file_hash`, ''), `created_at` FROM `receipts` WHERE `booking_id` = ? "
                                  "ORDER BY `created_at`, `id`",
                                  {bookingID}))
      belege.push_back(belegAusZeile(r, 0));
    auto d = db.queryOpt("SELECT COALESCE(`document_path`, '') FROM `bookings` WHERE `id` = ?", {bookingID});
    if (d) dokument = d->get<std::string>(0);
  } catch (const std::exception& e) {
    // Receipts read before the error are kept, and the files of the source are still looked up
    // below.
    log::line(log::kWarnung, "Prüfungsexport: Belege der Buchung " + std::to_string(bookingID) +
                               " nicht lesbar: " + e.what());
  }
  return belegeZusammen(db, std::move(belege), dokument, sourceType, sourceID);
}

namespace {
// The extension after the last "." behind the last "/" or "\", lower case.
std::string endung(const std::string& p) {
  // A dot in a folder name must not count: "a.b/datei" has its last dot before the last slash and
  // gives an empty result, while "x/scan.PDF" gives "pdf".
  auto slash = p.find_last_of("/\\");
  auto punkt = p.find_last_of('.');
  if (punkt == std::string::npos || (slash != std::string::npos && punkt < slash)) return {};
  return toLower(p.substr(punkt + 1));
}
// Differs from endung for a name that ends in a dot: "scan." counts as having an extension here,
// while endung returns empty text for it. Testing the result of endung instead would add a second
// dot to such names.
bool hatEndung(const std::string& p) {
  auto slash = p.find_last_of("/\\");
  auto punkt = p.find_last_of('.');
  return punkt != std::string::npos && (slash == std::string::npos || punkt > slash);
}
}  // namespace

// Gives the name shown to the reader, which also becomes the last part of the archive path.
// Without a file name the last part of the stored path is used, and without either the fixed word
// "beleg".
std::string auditReceiptDisplayName(const auditReceiptRef& r) {
  std::string name = trim(r.FileName), pfad = trim(r.FilePath);
  if (name.empty()) {
    if (pfad.empty()) return "beleg";
    auto slash = pfad.find_last_of("/\\");
    return slash == std::string::npos ? pfad : pfad.substr(slash + 1);
  }
  std::string ext = endung(pfad);
  // Labels made from a document number have no extension, but the copied file needs one to open by
  // its type. "Rechnung 4711" with the path "x/ab.PDF" becomes "Rechnung 4711.pdf"; a name that
  // has an extension keeps it, even if it differs from the path.
  if (!hatEndung(name) && !ext.empty()) return name + "." + ext;
  return name;
}

// Builds the place in the archive from category, year, month, booking id, position and name. Id
// and position keep files with equal names apart, within one booking and between bookings. pos
// counts from 0 and is written from 1.
std::string auditReceiptArchivePath(const auditJournalRow& row, const auditReceiptRef& r, int pos) {
  std::string kat = trim(r.Kategorie);
  if (kat.empty()) kat = "sonstige";
  std::string p = r.FilePath;
  // Stored paths may use backslashes; the search below knows only "/".
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string jahr, monat;
  // Looks for the first piece of the form /YYYY/MM/, nine characters long, and the loop bound
  // keeps p[i + 8] inside the string. "uploads/2024/03/scan.pdf" matches at position 7 and gives
  // 2024 and 03. The leading slash is required, and the month is tested for digits only, not for
  // the range 1 to 12.
  for (std::size_t i = 0; i + 9 <= p.size(); ++i) {
    auto ziffer = [&](std::size_t k) { return p[k] >= '0' && p[k] <= '9'; };
    if (p[i] == '/' && ziffer(i + 1) && ziffer(i + 2) && ziffer(i + 3) && ziffer(i + 4) && p[i + 5] == '/' &&
        ziffer(i + 6) && ziffer(i + 7) && p[i + 8] == '/') {
      jahr = p.substr(i + 1, 4);
      monat = p.substr(i + 6, 2);
      break;
    }
  }
  if (jahr.empty()) {
    // When the path names no month, the creation date of the file goes before the date of the
    // booking.
    std::string datum = !trim(r.CreatedAt).empty() ? r.CreatedAt : row.BookingDate;
    // At least seven characters are needed to cut out year and month: "2024-03-05" gives 2024 and
    // 03. Shorter text falls through to today's date, so that the path still gets both folders.
    if (datum.size() > 6) {
      jahr = datum.substr(0, 4);
      monat = datum.substr(5, 2);
    } else {
      auto heute = uhr::heute();
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d", int(heute.year()));
      jahr = buf;
      std::snprintf(buf, sizeof buf, "%02u", unsigned(heute.month()));
      monat = buf;
    }
  }
  return "belege/" + kat + "/" + jahr + "/" + monat + "/" + auditID6(row.ID) + "_" + std::to_string(pos + 1) + "_" +
         auditSafeFileName(auditReceiptDisplayName(r));
}

// Reads the file in blocks of 64 KiB, so memory use does not grow with its size. Failing to open
// or read it raises an Error, which belegeDerBuchung turns into a finding instead of stopping the
// export.
std::string auditFileSHA256(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) throw Error("Datei " + p.string() + " kann nicht geöffnet werden");
  // Owned by a smart pointer so that the context is freed on the throwing path as well. The FILE
  // is closed by hand and therefore before the second throw.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) EVP_DigestUpdate(ctx.get(), buf, n);
  // fread returns 0 at the end of the file and on an error alike. Without this question a
  // half-read file would yield the hash of its first part and be reported as altered. The flag
  // must be read before fclose, after which f may not be used.
  bool fehler = std::ferror(f) != 0;
  std::fclose(f);
  if (fehler) throw Error("Datei " + p.string() + " kann nicht gelesen werden");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  // SHA-256 gives 32 bytes, hence 64 hex digits.
  return hexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

namespace {

// Whether the file can be opened for reading.
bool lesbar(const fs::path& p) {
  // Opening the file also notices missing permissions, which a test for existence would not.
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// What one booking contributes to the pages. links and namen run in parallel, and html holds the
// same links as finished markup for the month table. Files that were not taken into the archive
// appear in none of the three.
struct belegErgebnis {
  std::string html;                       // links of the row, joined by <br>
  std::vector<auditReceiptLink> links;
  std::vector<std::string> namen;
};

// Checks each file of a booking, puts the accepted ones into the archive and returns their links.
// Findings are appended to issues and new files are added to anzahl; both belong to the caller and
// grow over the whole run.
belegErgebnis belegeDerBuchung(auditArchive& a, const db::DB& db, const std::string& uploadsDir,
                               const auditJournalRow& row, std::vector<auditReceiptRef> belege,
                               std::vector<AuditIntegrityIssue>& issues, int64_t& anzahl) {
  belegErgebnis out;
  auto refs = belegeZusammen(db, std::move(belege), row.DocumentPath, row.SourceType, row.SourceID);
  // i goes into the archive name and also counts entries that are skipped. If the second of three
  // files is missing, the other two are numbered 1 and 3.
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const auto& ref = refs[i];
    std::string name = auditReceiptDisplayName(ref);
    // Stored paths are not opened directly: auditDiskPath resolves them against the uploads folder
    // and gives no result for those it rejects.
    auto disk = auditDiskPath(uploadsDir, ref.FilePath);
    // A path outside the uploads folder, a missing and an unreadable file
    // are all one finding: the auditor gets no copy of them.
    if (!disk || !lesbar(*disk)) {
      issues.push_back({row.BookingNumber, name, "Datei fehlt auf dem Server (Pfad: " + ref.FilePath + ")."});
      continue;
    }
    // Only uploaded receipts can carry a hash. Files found through the booking or its source have
    // none and are tested for readability alone.
    if (!trim(ref.FileHash).empty()) {
      try {
        // Upper and lower case hex digits are treated as equal. A mismatch is recorded but does
        // not end the step: the altered file is still copied and linked, so that the auditor can
        // look at it.
        if (!equalFold(auditFileSHA256(*disk), trim(ref.FileHash)))
          issues.push_back({row.BookingNumber, name,
                            "Hash-Abweichung – die Datei stimmt nicht mehr mit dem beim Hochladen berechneten "
                            "Prüfwert überein."});
      } catch (const std::exception&) {
        // a file that cannot be hashed cannot be read: reported as missing
        issues.push_back({row.BookingNumber, name, "Datei fehlt auf dem Server (Pfad: " + ref.FilePath + ")."});
        continue;
      }
    }
    // Postings of a sales document carry its number as reference: a file of
    // another document is the wrong receipt, not evidence for this booking.
    if (!ref.BelegNummer.empty() && !trim(row.Reference).empty() && trim(row.Reference) != trim(ref.BelegNummer)) {
      // Reached only when both numbers are present and differ, say reference "RE-12" against
      // document "RE-15". The file is neither copied nor linked, and the finding names both
      // numbers.
      issues.push_back({row.BookingNumber, name,
                        "Beleg passt nicht zur Buchung – die Buchung verweist auf " + trim(row.Reference) +
                            ", der zugeordnete Beleg ist " + trim(ref.BelegNummer) + "."});
      continue;
    }
    // A file that stands in the archive already (an invoice behind its
    // revenue and its payment posting) is linked, not copied again.
    const auto [pfad, neu] = a.anhaengen(auditReceiptArchivePath(row, ref, int(i)), disk->string());
    // Booking pages and reports both lie one folder below the root of the archive, so the same
    // "../" link works from either. pfad can be the place where an earlier booking put the file.
    out.links.push_back({"../" + pfad, name});
    if (!out.html.empty()) out.html += "<br>";
    out.html += "<a class=\"link\" href=\"" + auditEsc("../" + pfad) + "\">" + auditEsc(name) + "</a>";
    out.namen.push_back(name);
    // Counts files, not links: an invoice shared by its revenue and its payment posting counts
    // once.
    if (neu) ++anzahl;
  }
  return out;
}

// Builds the page of one booking. chip and note arrive as finished HTML from auditStatusHTML and
// are inserted as they are; values from the row are escaped here or by the helpers.
std::string bookingPage(const auditJournalRow& r, const auditBookingStatus& st, const std::string& chip,
                        const std::string& note, const std::vector<auditReceiptLink>& links,
                        const auditMetaTable& meta) {
  std::string b;
  b += "<div class=\"card\"><div class=\"card-header\"><span>Buchungssatz</span>" + chip +
       "</div><div class=\"card-body\"><div class=\"satz\">";
  b += "<div class=\"satz-konto\"><div class=\"satz-label\">Soll</div><div class=\"satz-wert\">" +
       defaultAuditEsc(auditKonto(r.DebitNumber, r.DebitName)) + "</div></div>";
  b += "<div class=\"satz-pfeil\">→</div>";
  b += "<div class=\"satz-konto\"><div class=\"satz-label\">Haben</div><div class=\"satz-wert\">" +
       defaultAuditEsc(auditKonto(r.CreditNumber, r.CreditName)) + "</div></div>";
  b += "<div class=\"satz-betrag\"><div class=\"satz-label\">Betrag</div><div class=\"kpi\">" +
       auditEsc(auditMoney(r.Amount)) + "</div></div></div>";
  b += "<div class=\"satz-text\">" + auditEsc(r.Description) + note + "</div></div></div>\n";
  // Escapes the label but not wert, so each caller has to pass text that is already escaped.
  auto feld = [](const std::string& label, const std::string& wert) {
    return "<div class=\"feld\"><div class=\"feld-label\">" + auditEsc(label) + "</div><div class=\"feld-wert\">" +
           wert + "</div></div>";
  };
  b += "<div class=\"card\"><div class=\"card-header\">Angaben zur Buchung</div><div class=\"card-body\">"
       "<div class=\"feldraster\">";
  b += feld("Buchungsnummer", auditEsc(r.BookingNumber));
  b += feld("Buchungsdatum", auditEsc(auditDate(r.BookingDate)));
  b += feld("Kostenstelle", defaultAuditEsc(auditKonto(r.CostCenterNumber, r.CostCenterName)));
  b += feld("Bankkonto", defaultAuditEsc(r.BankAccountName));
  b += feld("Papier-Beleg-Nr.", defaultAuditEsc(r.PaperReceiptNumbers));
  b += feld("Referenz", defaultAuditEsc(r.Reference));
  b += feld("Status", auditEsc(st.Label));
  b += "</div>" + auditBemerkung(r.Notes) + "</div></div>\n";
  b += "<div class=\"card\"><div class=\"card-header\">Belege</div><div class=\"card-body\">";
  // Also the case when files were assigned but none could be accepted; the reasons then stand on
  // the integrity page.
  if (links.empty()) {
    b += "<span class=\"muted\">Keine hochgeladenen Belege zugeordnet.</span>";
  } else {
    b += "<ul class=\"list-links\">";
    for (const auto& l : links)
      b += "<li><a class=\"link\" href=\"" + auditEsc(l.Href) + "\">" + auditEsc(l.Label) + "</a></li>";
    b += "</ul>";
  }
  b += "</div></div>\n";
  b += "<div class=\"panel-note\">Alle Beleglinks sind relativ und funktionieren innerhalb des entpackten Archivs. "
       "Zurück zum <a class=\"link\" href=\"../berichte/buchungsjournal.html\">Buchungsjournal</a>.</div>";
  // Works on a copy, because meta is shared by all pages of the export and must not carry this
  // booking number on to the next one.
  auditMetaTable m = cloneAuditMeta(meta);
  m["Buchung"] = r.BookingNumber;
  return auditHTMLLayout("Buchung " + r.BookingNumber, b, m);
}

// Nine columns, whose order is repeated in two other places: the rows built in
// auditBuildJournalHTML and the script function zeile. A change here needs the same change there,
// and in the colspan of the empty result.
const char* kSpalten =
    "<thead><tr><th>Datum</th><th>Status</th><th>Buchung</th><th>Beleg</th><th>Papier-Beleg-Nr.</th>"
    "<th>Beschreibung</th><th>Soll</th><th>Haben</th><th class=\"text-end\">Betrag</th></tr></thead>";

// Puts a search field above finished table rows. The suffix makes three element ids and must be
// unique within a page: month pages use digits such as "202403", the start page uses "overview".
std::string monatsTabelle(const std::string& suffix, const std::string& zeilen) {
  std::string t = "journal-month-table-" + suffix, in = "journal-month-search-" + suffix,
              cnt = "journal-month-count-" + suffix;
  std::string b = "<div class=\"search-toolbar\"><input class=\"search-input\" type=\"search\" id=\"" + in +
                  "\" placeholder=\"Diesen Monat durchsuchen: Buchung, Beleg, Name ...\"><span class=\"muted small\" "
                  "id=\"" +
                  cnt + "\"></span></div>";
  b += "<div class=\"table-wrap\"><table class=\"table journal-table\" id=\"" + t + "\">" + kSpalten + "<tbody>" +
       zeilen + "</tbody></table></div>";
  // Has to follow the table, because the script looks up its elements at the moment it runs.
  b += auditMonthSearchScript(t, in, cnt);
  return b;
}

// The links name files in the same folder, so this text fits only on pages under berichte/.
std::string downloads() {
  return "<span><a class=\"link\" href=\"buchungsjournal.ods\">ODS herunterladen</a> · <a class=\"link\" "
         "href=\"buchungsjournal.pdf\">PDF herunterladen</a></span>";
}

}  // namespace

// Expects keys in display order and without duplicates. Without months the result is empty, so no
// bar with dead links appears.
std::string auditMonthNav(const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  std::string b = "<div class=\"pill-nav\"><a class=\"link pill-link\" href=\"../index.html\">Startseite</a>"
                  "<a class=\"link pill-link\" href=\"buchungsjournal-gesamt.html\">Jahres-Journal</a>";
  for (const auto& k : keys)
    b += "<a class=\"link pill-link\" href=\"buchungsjournal-" + auditEsc(k) + ".html\">" + auditEsc(monatsLabel(k)) +
         "</a>";
  return b + "</div>";
}

// Filters the table in place by comparing the lower-case input with each row's data-search text.
// Rows without that attribute are neither hidden nor counted. The closing f() call shows the count
// before anything is typed. The ids are written as HTML-safe JSON strings, so they cannot end the
// script element early.
std::string auditMonthSearchScript(const std::string& tableID, const std::string& inputID,
                                   const std::string& countID) {
  return "<script>(function(){var t=document.getElementById(" + jsonString(tableID, JsonArt::HtmlSafe) +
         "),i=document.getElementById(" + jsonString(inputID, JsonArt::HtmlSafe) +
         "),c=document.getElementById(" + jsonString(countID, JsonArt::HtmlSafe) +
         ");if(!t||!i)return;function f(){var q=i.value.trim().toLowerCase(),n=0;"
         "var rs=t.tBodies.length?t.tBodies[0].rows:[];for(var k=0;k<rs.length;k++){var r=rs[k];"
         "var s=r.getAttribute('data-search');if(s===null)continue;var v=q===''||s.toLowerCase().indexOf(q)!==-1;"
         "r.style.display=v?'':'none';if(v)n++;}if(c)c.textContent=n+' Treffer im Monat';}"
         "i.addEventListener('input',f);f();})();</script>";
}

// Appends to j instead of returning text, so the growing search data is not copied for each
// booking. The script in auditSearchIndexJSON reads these key names; renaming one here leaves its
// column blank there.
void auditSearchItemJSON(std::string& j, const auditSearchItem& it) {
  // Only the value is escaped. Keys are written as they are and must stay plain fixed words.
  auto feld = [&](const char* k, const std::string& v, bool erstes = false) {
    if (!erstes) j += ",";
    j += "\"";
    j += k;
    j += "\":";
    jsonString(j, v, JsonArt::HtmlSafe);
  };
  j += "{";
  feld("month_href", it.MonthHref, true);
  feld("month_label", it.MonthLabel);
  feld("row_class", it.RowClass);
  feld("badge_class", it.BadgeClass);
  feld("status_label", it.StatusLabel);
  feld("booking_date", it.BookingDate);
  feld("booking_number", it.BookingNumber);
  feld("description", it.Description);
  feld("debit", it.Debit);
  feld("credit", it.Credit);
  feld("paper_receipt_numbers", it.PaperReceiptNumber);
  feld("amount", it.Amount);
  feld("detail_href", it.DetailHref);
  j += ",\"receipts\":";
  // The script tests for a missing list as well as an empty one, so null is enough here.
  if (it.Receipts.empty()) {
    j += "null";
  } else {
    j += "[";
    for (std::size_t k = 0; k < it.Receipts.size(); ++k) {
      if (k > 0) j += ",";
      j += "{\"href\":";
      jsonString(j, it.Receipts[k].Href, JsonArt::HtmlSafe);
      j += ",\"label\":";
      jsonString(j, it.Receipts[k].Label, JsonArt::HtmlSafe);
      j += "}";
    }
    j += "]";
  }
  feld("search_text", it.SearchText);
  j += "}";
}

// Builds the whole array in memory, "[]" for no items. auditBuildJournalHTML writes the same
// format piece by piece instead, using auditSearchItemJSON directly.
std::string auditSearchJSON(const std::vector<auditSearchItem>& items) {
  std::string j = "[";
  for (std::size_t n = 0; n < items.size(); ++n) {
    if (n > 0) j += ",";
    auditSearchItemJSON(j, items[n]);
  }
  return j + "]";
}

std::string auditSearchIndex(const std::vector<auditSearchItem>& items) { return auditSearchIndexJSON(auditSearchJSON(items)); }

// Wraps the search data in the search card and its script. json is inserted unchanged as a
// JavaScript value, so it must be a complete array that is already HTML-safe, or a marker that the
// caller replaces before the page is used.
std::string auditSearchIndexJSON(const std::string& json) {
  std::string b =
      "<div class=\"card\"><div class=\"card-header\">Suche im Buchungsjournal</div><div class=\"card-body\">"
      "<p class=\"lead\">Suche nach Buchungsnummern, Beschreibungen, Namen, Belegen, Kostenstellen oder Konten. Die "
      "Suche läuft direkt in der exportierten HTML-Datei, ohne Server.</p>"
      "<div class=\"search-toolbar\"><input class=\"search-input\" type=\"search\" id=\"journal-search-input\" "
      "placeholder=\"z. B. Buchungsnummer, Name, Beleg oder Stichwort\" autocomplete=\"off\">"
      "<span class=\"muted small\" id=\"journal-search-count\">Alle Buchungen sichtbar</span></div>"
      "<div class=\"table-wrap\"><table class=\"table journal-table\" id=\"journal-search-table\">";
  b += kSpalten;
  b += "<tbody id=\"journal-search-results\"></tbody></table></div></div></div>\n<script>(function(){var d=";
  b += json;
  // The script builds rows as markup, so e() escapes each value again: the JSON escaping protects
  // only the script element and is gone once the data is parsed. A search filters d by search_text
  // and redraws the table; an empty input shows the full list again.
  b += R"JS(;
var tb=document.getElementById('journal-search-results'),inp=document.getElementById('journal-search-input'),cnt=document.getElementById('journal-search-count');
function e(s){return String(s==null?'':s).replace(/&/g,'&amp;').replace(/</g,'&lt;').replace(/>/g,'&gt;').replace(/"/g,'&quot;');}
function zeile(x){var h='<tr class="'+e(x.row_class)+'"><td>'+e(x.booking_date)+'</td><td>';
h+=x.badge_class?'<span class="status-chip '+e(x.badge_class)+'">':'<span class="muted">';
h+=e(x.status_label||'Aktiv')+'</span></td><td><a class="link" href="'+e(x.detail_href)+'">'+e(x.booking_number)+'</a></td><td class="small">';
if(x.receipts&&x.receipts.length){h+=x.receipts.map(function(r){return '<a class="link" href="'+e(r.href)+'">'+e(r.label)+'</a>';}).join('<br>');}else{h+='<span class="muted">–</span>';}
h+='</td><td>'+e(x.paper_receipt_numbers||'–')+'</td><td>'+e(x.description)+'</td><td>'+e(x.debit)+'</td><td>'+e(x.credit)+'</td><td class="text-end"><b>'+e(x.amount)+'</b></td></tr>';return h;}
function zeige(l){if(!tb)return;if(!l.length){tb.innerHTML='<tr><td colspan="9" class="muted">Keine Treffer.</td></tr>';if(cnt)cnt.textContent='0 Treffer';return;}
var h=[];for(var i=0;i<l.length;i++)h.push(zeile(l[i]));tb.innerHTML=h.join('');if(cnt)cnt.textContent=l.length+' Treffer';}
if(inp)inp.addEventListener('input',function(){var q=inp.value.trim().toLowerCase();if(q===''){zeige(d);if(cnt)cnt.textContent=d.length+' Buchungen';return;}
zeige(d.filter(function(x){return String(x.search_text||'').toLowerCase().indexOf(q)!==-1;}));});
zeige(d);})();</script>)JS";
  return b;
}

// Passes once over the rows and writes booking pages, month pages and the overall view side by
// side. The spreadsheet and PDF follow the loop because they need the links of all bookings, and
// the start page comes last because it repeats the table of the first month. Rows have to be
// sorted by date.
auditJournalResult auditBuildJournalHTML(auditArchive& a, const db::DB& db, const std::string& uploadsDir, int year,
                                         int firstMonth, int lastMonth, const auditMetaTable& meta,
                                         const std::vector<auditJournalRow>& rows) {
  (void)firstMonth;
  (void)lastMonth;
  auditJournalResult res;
  // Rows come in date order: a month page is written as soon as its month
  // is complete, and the search data grows as JSON text, so that neither
  // the rows of all months nor all search items stand in memory at once.
  std::vector<std::string> keys;
  // The months are collected in a pass of their own, since the navigation on the very first page
  // already links to all of them. Comparing with the last key keeps the list short for sorted
  // rows; sort and unique cover the rest.
  for (const auto& r : rows)
    if (keys.empty() || keys.back() != r.BookingDate.substr(0, 7)) keys.push_back(r.BookingDate.substr(0, 7));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string nav = auditMonthNav(keys);
  std::map<std::string, std::string> monate;  // month key → rows of the month not yet written
  std::string ersteZeilen;
  // Writes the page of month k from its collected rows and then forgets them. A key that is not
  // waiting is ignored, so the calls after the loop need no test.
  auto monatSchreiben = [&](const std::string& k) {
    auto it = monate.find(k);
    if (it == monate.end()) return;
    // "2024-03" becomes "202403", used as part of the element ids.
    std::string suffix = k.substr(0, 4) + k.substr(5, 2);
    std::string b =
        "<div class=\"panel-note\">Das Journal ist monatsweise aufgeteilt, damit die HTML-Seiten kompakt bleiben. "
        "Stornierte Buchungen und Stornobuchungen bleiben wie im Finanzjournal sichtbar markiert.</div>\n" +
        nav + "\n<div class=\"card\"><div class=\"card-header\"><span>Buchungen " + monatsLabel(k) + "</span>" +
        downloads() + "</div><div class=\"card-body\">" + monatsTabelle(suffix, it->second) + "</div></div>";
    auditMetaTable m = cloneAuditMeta(meta);
    m["Monat"] = monatsLabel(k);
    a.addText("berichte/buchungsjournal-" + k + ".html", auditHTMLLayout("Buchungsjournal Monat " + monatsLabel(k), b, m));
    // The start page shows the first month again. Its rows may be moved out only now, after the
    // month page has been built from them.
    if (k == keys.front()) ersteZeilen = std::move(it->second);
    monate.erase(it);
  };
  // The overall view carries the search data of every booking: its page is
  // written around them while the rows pass, so that they never stand in
  // memory as a whole.
  std::optional<auditArchive::Teildatei> gesamt;
  // gesamtFuss keeps the end of the overall page until all bookings have passed; json collects
  // search items between two writes.
  std::string gesamtFuss, json;
  if (!rows.empty()) {
    // Stands in for the search data while the page is laid out as a whole. The finished page is
    // then cut at this place into a head and a foot.
    static const std::string marke = "<!--kh-suchdaten-->";
    std::string b =
        "<div class=\"panel-note\">Die Gesamtansicht über alle Monate ist optional. Standardmäßig startet der Export "
        "in der ersten Monatsansicht. Auch hier bleiben stornierte Buchungen und Stornobuchungen sichtbar "
        "markiert.</div>\n" +
        nav + "\n" + auditSearchIndexJSON(marke) +
        "\n<div class=\"card\"><div class=\"card-header\"><span>Gesamtes Buchungsjournal</span>" + downloads() +
        "</div><div class=\"card-body\"><p class=\"muted small\">Diese Seite bündelt alle Monate in einer einzigen "
        "durchsuchbaren Liste. Auf großen Monitoren nutzt die Tabelle die Breite stärker aus und bleibt auf "
        "kleineren Geräten scrollbar.</p></div></div>";
    auditMetaTable m = cloneAuditMeta(meta);
    m["Ansicht"] = "Gesamt";
    std::string seite = auditHTMLLayout("Buchungsjournal Gesamtansicht " + std::to_string(year), b, m);
    const auto stelle = seite.find(marke);
    // The marker must occur exactly once. If the layout had changed or repeated it, the data would
    // end up in the wrong place, so the export stops here.
    if (stelle == std::string::npos || seite.find(marke, stelle + 1) != std::string::npos)
      throw Error("Prüfungsexport: Gesamtansicht des Journals ohne Platz für die Suchdaten");
    // This file stays open during the whole loop, while the other pages are added to the same
    // archive.
    gesamt.emplace(a.addInPieces("berichte/buchungsjournal-gesamt.html"));
    gesamt->schreiben(std::string_view(seite).substr(0, stelle));
    gesamtFuss = seite.substr(stelle + marke.size());
    // Opens the array; its closing bracket is written together with the foot of the page.
    json = "[";
  }
  std::size_t eintraege = 0;
  // The period is taken from the rows themselves, which works because the first is the earliest
  // and the last the latest. The added time includes bookings of the last day that are stored with
  // a time: "2024-03-31 23:59:59" instead of midnight. The test for empty rows protects front()
  // and back().
  auto belegListen = rows.empty() ? std::map<int64_t, std::vector<auditReceiptRef>>{}
                                  : belegeImZeitraum(db, rows.front().BookingDate, rows.back().BookingDate + " 23:59:59");
  std::string letzterMonat;
  for (const auto& r : rows) {
    std::vector<auditReceiptRef> eigene;
    if (auto it = belegListen.find(r.ID); it != belegListen.end()) {
      // Each booking needs its list once, so it is moved out and its entry removed, which lets the
      // map shrink as the loop goes on.
      eigene = std::move(it->second);
      belegListen.erase(it);
    }
    belegErgebnis belege = belegeDerBuchung(a, db, uploadsDir, r, std::move(eigene), res.Issues, res.ReceiptCount);
    auditBookingStatus st = auditJournalStatus(r);
    auto [chip, note] = auditStatusHTML(st);
    a.addText("buchungen/" + auditID6(r.ID) + ".html", bookingPage(r, st, chip, note, belege.links, meta));

    std::string namen = join(belege.namen, " | ");
    // This text feeds both searches, the data-search attribute of the month table and search_text
    // of the overall view, so the same word finds the same booking in each. It includes notes and
    // cost centre, which are not columns of the table.
    std::string such = join(nonEmptyAudit({r.BookingNumber, r.Description, auditKonto(r.DebitNumber, r.DebitName),
                                           auditKonto(r.CreditNumber, r.CreditName),
                                           auditKonto(r.CostCenterNumber, r.CostCenterName), r.Reference, r.Notes, namen,
                                           r.PaperReceiptNumbers, st.Label, st.Note}),
                            " | ");
    std::string key = r.BookingDate.substr(0, 7);
    // The first row of a new month completes the one before: when 2024-02 appears, the page for
    // 2024-01 is written. The very first row has no predecessor and writes nothing.
    if (!letzterMonat.empty() && key != letzterMonat) monatSchreiben(letzterMonat);
    letzterMonat = key;
    std::string& z = monate[key];
    // chip, note and belege.html are already HTML and go in unchanged; the other values are
    // escaped. The cells follow the column order of kSpalten.
    z += "<tr class=\"" + auditEsc(st.RowClass) + "\" data-search=\"" + auditEsc(such) + "\"><td>" +
         auditEsc(auditDate(r.BookingDate)) + "</td><td>" + chip + note + "</td><td><a class=\"link\" href=\"../buchungen/" +
         auditID6(r.ID) + ".html\">" + auditEsc(r.BookingNumber) + "</a></td><td class=\"small\">" +
         (belege.html.empty() ? "<span class=\"muted\">–</span>" : belege.html) + "</td><td>" +
         defaultAuditEsc(r.PaperReceiptNumbers) + "</td><td>" + auditEsc(r.Description) + note + "</td><td>" +
         auditEsc(auditKonto(r.DebitNumber, r.DebitName)) + "</td><td>" + auditEsc(auditKonto(r.CreditNumber, r.CreditName)) +
         "</td><td class=\"text-end\"><b>" + auditEsc(auditMoney(r.Amount)) + "</b></td></tr>\n";

    auditSearchItem it;
    // Links are relative to berichte/, where the overall view lies, so the month page needs no
    // folder and the booking page needs "../".
    it.MonthHref = "buchungsjournal-" + key + ".html";
    it.MonthLabel = monatsLabel(key);
    it.RowClass = st.RowClass;
    it.BadgeClass = st.BadgeClass;
    it.StatusLabel = st.Label.empty() ? "Aktiv" : st.Label;
    it.BookingDate = auditDate(r.BookingDate);
    it.BookingNumber = r.BookingNumber;
    it.Description = r.Description;
    it.Debit = auditKonto(r.DebitNumber, r.DebitName);
    it.Credit = auditKonto(r.CreditNumber, r.CreditName);
    it.PaperReceiptNumber = r.PaperReceiptNumbers;
    it.Amount = auditMoney(r.Amount);
    it.DetailHref = "../buchungen/" + auditID6(r.ID) + ".html";
    it.Receipts = belege.links;
    it.SearchText = such;
    // The comma depends on the count, not on whether json is empty: json is also empty right after
    // a write, and a separator would then be missing between two pieces.
    if (eintraege++ > 0) json += ",";
    auditSearchItemJSON(json, it);
    // Writes the collected text once it reaches 1 MiB, or 1,048,576 bytes. gesamt is set here,
    // because the loop body runs only when there are rows.
    if (json.size() >= (std::size_t(1) << 20)) {
      gesamt->schreiben(json);
      json.clear();
    }
    // The last use of the links, so they can be moved; the booking page and the search item have
    // taken what they need. Bookings without files get no entry in res.Links.
    if (!belege.links.empty()) res.Links[r.ID] = std::move(belege.links);
  }
  if (gesamt) {
    // Writes the items not yet sent, closes the array and adds the rest of the page after the
    // marker.
    gesamt->schreiben(json + "]" + gesamtFuss);
    gesamt->schliessen();
    // Swapping with an empty string gives the buffer back, whereas clear() commonly keeps its
    // capacity. This happens before the spreadsheet and the PDF are built.
    std::string().swap(json);
  }
  // No later row announces the end of the last month, so it is written here.
  if (!letzterMonat.empty()) monatSchreiben(letzterMonat);
  // A month that came back out of order (dates are never out of order,
  // but the pages must not depend on it).
  while (!monate.empty()) monatSchreiben(monate.begin()->first);

  // Built for an empty period as well, because the page for that case also links to both
  // downloads.
  a.addBytes("berichte/buchungsjournal.ods", auditBuildJournalODS(rows, res.Links));
  // The archive supplies the target and the PDF builder writes to it directly, unlike the
  // spreadsheet, whose content is handed over as a value.
  auditBuildJournalPDF(year, rows, res.Links, a.addWrittenElsewhere("berichte/buchungsjournal.pdf"));

  std::string jahr = std::to_string(year);
  // Without bookings there are no month pages and no overall view, so this page leaves out the
  // navigation and offers only the two downloads.
  if (rows.empty()) {
    std::string b = "<div class=\"panel-note\">Im ausgewählten Zeitraum wurden keine Buchungen gefunden.</div>\n"
                    "<div class=\"card\"><div class=\"card-header\">Downloads</div><div class=\"card-body\">"
                    "<ul class=\"list-links\"><li><a class=\"link\" href=\"buchungsjournal.ods\">Buchungsjournal "
                    "(ODS)</a></li><li><a class=\"link\" href=\"buchungsjournal.pdf\">Buchungsjournal (PDF)</a></li>"
                    "</ul></div></div>";
    a.addText("berichte/buchungsjournal.html", auditHTMLLayout("Buchungsjournal " + jahr, b, meta));
    return res;
  }
  {
    // keys has at least one entry here, because each row contributes its month and the empty case
    // has returned.
    const std::string& erster = keys.front();
    std::string label = monatsLabel(erster);
    std::string b =
        "<div class=\"panel-note\">Das Journal enthält auch stornierte Ursprungsbuchungen und die zugehörigen "
        "Stornobuchungen. Standardmäßig startet der Export in der ersten Monatsansicht; die Gesamtansicht ist nur "
        "optional verlinkt.</div>\n" +
        nav + "\n<div class=\"grid\"><div class=\"card\"><div class=\"card-header\">Monatsauswahl</div>"
              "<div class=\"card-body\"><ul class=\"list-links\">";
    for (const auto& k : keys)
      b += "<li><a class=\"link\" href=\"buchungsjournal-" + k + ".html\">" + monatsLabel(k) + "</a></li>";
    b += "</ul></div></div><div class=\"card\"><div class=\"card-header\">Weitere Ansichten</div><div "
         "class=\"card-body\"><ul class=\"list-links\"><li><a class=\"link\" href=\"buchungsjournal-gesamt.html\">"
         "Gesamte Buchungsliste öffnen</a></li><li><a class=\"link\" href=\"buchungsjournal.ods\">Buchungsjournal "
         "(ODS)</a></li><li><a class=\"link\" href=\"buchungsjournal.pdf\">Buchungsjournal (PDF)</a></li></ul>"
         "</div></div></div>\n";
    // Every waiting month has been written by now, so ersteZeilen holds the rows of the first
    // month. Their links work here too, since this page lies in the same folder as the month
    // pages.
    b += "<div class=\"card\"><div class=\"card-header\"><span>Startansicht " + label +
         "</span><a class=\"link\" href=\"buchungsjournal-" + erster +
         ".html\">Monatsseite direkt öffnen</a></div><div class=\"card-body\">" + monatsTabelle("overview", ersteZeilen) +
         "</div></div>";
    auditMetaTable m = cloneAuditMeta(meta);
    m["Monat"] = label;
    a.addText("berichte/buchungsjournal.html", auditHTMLLayout("Buchungsjournal " + jahr, b, m));
  }
  return res;
}

// Turns the findings gathered by belegeDerBuchung into a page, so it has to run after the journal
// has been built. rows is used only for the number of bookings checked.
void auditBuildIntegrity(auditArchive& a, const std::vector<auditJournalRow>& rows,
                         const std::vector<AuditIntegrityIssue>& issues, const auditMetaTable& meta) {
  std::string b;
  if (!issues.empty()) {
    b += "<div class=\"panel-note\">Die folgenden Belege weichen vom Zustand bei Hochladen ab oder fehlen auf dem "
         "Server. Das bedeutet nicht zwingend eine Manipulation – auch ein manuell verschobener/gelöschter "
         "Dateiordner kann die Ursache sein –, sollte aber geklärt werden.</div>\n";
    b += "<div class=\"card\"><div class=\"card-header\">" + std::to_string(issues.size()) +
         " Auffälligkeit(en)</div><div class=\"card-body\"><div class=\"table-wrap\"><table class=\"table\">"
         "<thead><tr><th>Buchung</th><th>Datei</th><th>Befund</th></tr></thead><tbody>";
    // File names and the paths inside the findings come from stored data, so all three cells are
    // escaped.
    for (const auto& i : issues)
      b += "<tr><td>" + auditEsc(i.Booking) + "</td><td>" + auditEsc(i.File) + "</td><td>" + auditEsc(i.Problem) +
           "</td></tr>";
    b += "</tbody></table></div></div></div>";
  } else {
    b += "<div class=\"panel-note\">Es wurden " + std::to_string(rows.size()) +
         " Buchungen im Zeitraum geprüft. Für alle referenzierten Belege mit hinterlegtem Prüfwert stimmt der "
         "aktuelle Dateiinhalt mit dem beim Hochladen berechneten SHA-256-Hash überein; es fehlt keine referenzierte "
         "Datei.</div>\n<div class=\"card\"><div class=\"card-header\">Ergebnis</div><div class=\"card-body\">"
         "<span class=\"badge badge-success\">Keine Auffälligkeiten</span></div></div>";
  }
  // The page is written with or without findings, so an export without any still documents that
  // the check took place.
  a.addText("berichte/integritaetspruefung.html", auditHTMLLayout("Integritätsprüfung der Belege", b, meta));
}

}  // namespace kh::finance
