// The log of the mailbox intake: which messages were read, where their raw
// copy lies, and what became of each attachment.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "betriebe/belege/belege.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_intern.h"
#include "betriebe/eingang/postfach.h"
#include "common/log.h"
#include "common/strings.h"
#include "uploadpath/uploadpath.h"

namespace kh::betriebe::eingang {

namespace {

// The LIKE pattern of a search text ("%" and "_" act as wildcards).
std::string enthaelt(const std::string& s) { return "%" + s + "%"; }

int64_t tageSeit1970(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
}

std::string ohneNull(const db::Value& v) { return v.asString(); }

// The SHA-256 of the raw copies already read, by path, with the file's
// device, inode, size and modification and change times when it was read.
// Every write sets the change time, and no program can set it back, so an
// entry whose fields all still match names the same content. Only files
// last changed at least two seconds before they were read are kept: a
// change within the same clock tick as the reading would leave every field
// equal.
struct EmlStand {
  dev_t geraet;
  ino_t inode;
  off_t groesse;
  timespec geaendert, status;
  std::string hash;
};
std::mutex emlMu;
std::unordered_map<std::string, EmlStand> emlGelesen;
constexpr size_t kEmlGelesenMax = 20000;

bool gleicheZeit(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The content hash of the raw copy, from the kept entry while the file is
// unchanged (st: its state just read); "" when it cannot be read.
std::string emlHash(const std::string& pfad, const struct stat& st) {
  {
    std::lock_guard<std::mutex> l(emlMu);
    if (auto it = emlGelesen.find(pfad); it != emlGelesen.end()) {
      const EmlStand& e = it->second;
      if (e.geraet == st.st_dev && e.inode == st.st_ino && e.groesse == st.st_size &&
          gleicheZeit(e.geaendert, st.st_mtim) && gleicheZeit(e.status, st.st_ctim))
        return e.hash;
      emlGelesen.erase(it);
    }
  }
  std::string hash = sha256File(pfad);
  timespec jetzt{};
  ::clock_gettime(CLOCK_REALTIME, &jetzt);
  if (!hash.empty() && st.st_ctim.tv_sec + 2 <= jetzt.tv_sec) {
    std::lock_guard<std::mutex> l(emlMu);
    if (emlGelesen.size() >= kEmlGelesenMax) emlGelesen.clear();
    emlGelesen[pfad] = EmlStand{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, hash};
  }
  return hash;
}

}  // namespace

int64_t parseEmailUnix(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  auto gueltig = [&] {
    return mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h <= 23 && mi <= 59 && s <= 60 &&
           std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{unsigned(mo)},
                                       std::chrono::day{unsigned(d)}}
               .ok();
  };
  auto sekunden = [&] { return tageSeit1970(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s; };
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) == 6 &&
      size_t(n) == text.size() && gueltig())
    return sekunden();
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) == 6 && gueltig()) {
    std::string rest = text.substr(size_t(n));
    if (!rest.empty() && rest[0] == '.') {
      size_t k = 1;
      while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k;
      rest = rest.substr(k);
    }
    int64_t versatz = 0;
    if (rest == "Z" || rest == "z") {
      return sekunden();
    }
    int oh = 0, om = 0, m = 0;
    if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') &&
        std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &oh, &om, &m) == 2 && m == 5) {
      versatz = (oh * 3600 + om * 60) * (rest[0] == '-' ? -1 : 1);
      return sekunden() - versatz;
    }
  }
  h = mi = s = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3 && size_t(n) == text.size() && gueltig())
    return sekunden();
  return 0;
}

std::vector<Pop3AccountOption> IncomingInvoiceRepository::ListPop3AccountOptions(int64_t betriebID) const {
  std::vector<Pop3AccountOption> out;
  for (const auto& r :
       DB.query("SELECT `id`, `name` FROM `pop3_accounts` WHERE `betrieb_id` = ? ORDER BY `name`", {betriebID}))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1)});
  return out;
}

bool IncomingInvoiceRepository::HasPop3Accounts(int64_t betriebID) const {
  try {
    return DB.queryRow("SELECT COUNT(*) FROM `pop3_accounts` WHERE `betrieb_id` = ?", {betriebID}).get<int64_t>(0) >
           0;
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("POP3-Konten zählen: ") + e.what());
    return false;
  }
}

std::string IncomingInvoiceRepository::verifyEmailArchive(const std::optional<std::string>& pfad,
                                                          const std::optional<std::string>& hash) const {
  uploadpath::Resolver aufloeser(UploadsDir);
  return verifyEmailArchive(aufloeser, pfad, hash);
}

std::string IncomingInvoiceRepository::verifyEmailArchive(uploadpath::Resolver& aufloeser,
                                                          const std::optional<std::string>& pfad,
                                                          const std::optional<std::string>& hash) const {
  if (!pfad || !hash || pfad->empty() || hash->empty()) return "unknown";
  // One look at the file tells whether it is there, whether it is a file
  // and whether its kept hash still holds.
  std::filesystem::path abs;
  struct stat st {};
  if (const int e = aufloeser.look(*pfad, abs, st); e != 0) return e == ENOENT || e == ENOTDIR ? "missing" : "unknown";
  if (!S_ISREG(st.st_mode)) return "unknown";
  std::string ist = emlHash(abs.string(), st);
  if (ist.empty()) return "unknown";
  return equalFold(ist, *hash) ? "ok" : "mismatch";
}

EmailLogSeite IncomingInvoiceRepository::ListIncomingEmailLogs(const EmailLogFilter& f) const {
  const int64_t proSeite = f.PerPage < 1 ? 50 : std::min<int64_t>(f.PerPage, 500);
  const int64_t seite = f.Page < 1 ? 1 : f.Page;
  std::vector<std::string> bed{"pa.`betrieb_id` = ?", "pfl.`eml_path` IS NOT NULL"};
  db::Params args{f.BetriebID};
  if (std::string q = trim(f.Suche); !q.empty()) {
    bed.push_back(
        "(pfl.`subject` LIKE ? OR pfl.`from_address` LIKE ? OR pa.`name` LIKE ? OR EXISTS (SELECT 1 FROM "
        "`pop3_fetch_attachments` pfa3 WHERE pfa3.`pop3_fetch_log_id` = pfl.`id` AND pfa3.`filename` LIKE ?))");
    for (int i = 0; i < 4; ++i) args.push_back(enthaelt(q));
  }
  if (f.AccountID > 0) {
    bed.push_back("pfl.`pop3_account_id` = ?");
    args.push_back(f.AccountID);
  }
  if (std::string v = trim(f.Von); !v.empty()) {
    bed.push_back("COALESCE(pfl.`email_date`, pfl.`fetched_at`) >= ?");
    args.push_back(v + " 00:00:00");
  }
  if (std::string b = trim(f.Bis); !b.empty()) {
    bed.push_back("COALESCE(pfl.`email_date`, pfl.`fetched_at`) <= ?");
    args.push_back(b + " 23:59:59");
  }
  const std::string anh =
      "EXISTS (SELECT 1 FROM `pop3_fetch_attachments` pfa2 WHERE pfa2.`pop3_fetch_log_id` = pfl.`id` AND ";
  if (f.Status == "auto") {
    bed.push_back(anh + "pfa2.`status` = 'ok' AND pfa2.`auto_processed` = 1)");
  } else if (f.Status == "manual") {
    bed.push_back(anh + "pfa2.`status` = 'ok' AND pfa2.`auto_processed` = 0)");
  } else if (f.Status == "error" || f.Status == "unparsed" || f.Status == "duplicate") {
    bed.push_back(anh + "pfa2.`status` = ?)");
    args.push_back(f.Status);
  }
  const std::string von =
      " FROM `pop3_fetch_log` pfl JOIN `pop3_accounts` pa ON pa.`id` = pfl.`pop3_account_id` WHERE " +
      join(bed, " AND ");
  // One statement for the page: its mails, each joined with its
  // attachments (and what became of them). The rows come back in no
  // particular order (a second sort of the wide rows would cost more than
  // the whole page's reading on SQLite); the page's order is restored
  // below from the sort key. The number of all matching mails rides along
  // on MariaDB, where every statement is a round trip; SQLite counts
  // apart, which is cheaper there than the window over every row.
  const bool mitZahl = DB.isMariaDB();
  EmailLogSeite out;
  db::Params seitenArgs = args;
  seitenArgs.push_back(proSeite);
  seitenArgs.push_back((seite - 1) * proSeite);
  db::Rows rows;
  try {
    rows = DB.query(
        "SELECT p.`id`, p.`pop3_account_id`, p.`subject`, p.`from_address`, p.`email_date`, p.`eml_path`, "
        "p.`eml_sha256`, p.`fetched_at`, p.`konto`, p.`smime_status`, p.`smime_info`, p.`status`, p.`sortiert`, "
        "p.`gesamt`, pfa.`id`, pfa.`filename`, pfa.`file_path`, pfa.`incoming_invoice_id`, pfa.`auto_processed`, "
        "pfa.`status`, pfa.`message`, pfa.`created_at`, ii.`invoice_number`, ii.`vendor_name`, ii.`status`, "
        "ii.`source_format` FROM (SELECT pfl.`id`, pfl.`pop3_account_id`, pfl.`subject`, pfl.`from_address`, "
        "pfl.`email_date`, pfl.`eml_path`, pfl.`eml_sha256`, pfl.`fetched_at`, pa.`name` AS `konto`, "
        "pfl.`smime_status`, pfl.`smime_info`, pfl.`status`, COALESCE(pfl.`email_date`, pfl.`fetched_at`) AS "
        "`sortiert`, " +
            std::string(mitZahl ? "COUNT(*) OVER ()" : "NULL") + " AS `gesamt`" + von +
            " ORDER BY `sortiert` DESC, pfl.`id` DESC LIMIT ? OFFSET ?) p LEFT JOIN `pop3_fetch_attachments` pfa ON "
            "pfa.`pop3_fetch_log_id` = p.`id` LEFT JOIN `incoming_invoices` ii ON ii.`id` = pfa.`incoming_invoice_id`",
        seitenArgs);
  } catch (const std::exception&) {
    weiter("E-Mails konnten nicht geladen werden: ");
  }
  if (mitZahl && !rows.empty()) {
    out.Total = rows.front().get<int64_t>(13);
  } else if (!mitZahl || seite > 1) {
    // SQLite, or a page past the end, which has no row to carry the number.
    try {
      out.Total = DB.queryRow("SELECT COUNT(*)" + von, args).get<int64_t>(0);
    } catch (const std::exception&) {
      weiter("E-Mail-Anzahl konnte nicht geladen werden: ");
    }
  }
  std::unordered_map<int64_t, size_t> nachID;
  std::vector<std::string> schluessel;  // the sort key of each mail in out.Rows
  uploadpath::Resolver aufloeser(UploadsDir);
  for (const auto& r : rows) {
    const int64_t id = r.get<int64_t>(0);
    auto [it, neu] = nachID.try_emplace(id, out.Rows.size());
    if (neu) {
      IncomingEmailLog l;
      l.ID = id;
      l.Pop3AccountID = r.get<int64_t>(1);
      l.Subject = r.opt<std::string>(2);
      l.FromAddress = r.opt<std::string>(3);
      if (std::string d = normalizeDateTime(r.at(4)); !d.empty()) l.EmailDate = d;
      l.EmlPath = r.opt<std::string>(5);
      l.EmlSHA256 = r.opt<std::string>(6);
      l.FetchedAt = normalizeDateTime(r.at(7));
      l.AccountName = r.get<std::string>(8);
      l.SmimeStatus = r.opt<std::string>(9);
      l.SmimeInfo = r.opt<std::string>(10);
      l.Status = r.get<std::string>(11);
      l.FetchedUnix = parseEmailUnix(l.FetchedAt);
      l.EmlHashStatus = verifyEmailArchive(aufloeser, l.EmlPath, l.EmlSHA256);
      out.Rows.push_back(std::move(l));
      schluessel.push_back(r.at(12).asString());
    }
    if (r.at(14).isNull()) continue;  // a mail without attachments
    EmailAttachment a;
    a.ID = r.get<int64_t>(14);
    a.Pop3FetchLogID = id;
    a.Filename = r.get<std::string>(15);
    a.FilePath = r.opt<std::string>(16);
    a.IncomingInvoiceID = r.opt<int64_t>(17);
    a.AutoProcessed = r.get<int64_t>(18) != 0;
    a.Status = r.get<std::string>(19);
    a.Message = r.opt<std::string>(20);
    a.CreatedAt = normalizeDateTime(r.at(21));
    a.InvoiceNumber = r.opt<std::string>(22);
    a.VendorName = r.opt<std::string>(23);
    a.InvoiceStatus = r.opt<std::string>(24);
    a.SourceFormat = r.opt<std::string>(25);
    out.Rows[it->second].Attachments.push_back(std::move(a));
  }
  // The order of the inner statement: newest first by the sort key (text
  // on SQLite, the canonical date text on MariaDB, so that comparing the
  // texts orders as the database does), then by id; attachments by id.
  std::vector<size_t> folge(out.Rows.size());
  for (size_t i = 0; i < folge.size(); ++i) folge[i] = i;
  std::sort(folge.begin(), folge.end(), [&](size_t x, size_t y) {
    if (schluessel[x] != schluessel[y]) return schluessel[x] > schluessel[y];
    return out.Rows[x].ID > out.Rows[y].ID;
  });
  std::vector<IncomingEmailLog> geordnet;
  geordnet.reserve(folge.size());
  for (size_t i : folge) {
    auto& anh = out.Rows[i].Attachments;
    std::sort(anh.begin(), anh.end(), [](const EmailAttachment& x, const EmailAttachment& y) { return x.ID < y.ID; });
    geordnet.push_back(std::move(out.Rows[i]));
  }
  out.Rows = std::move(geordnet);
  return out;
}

std::optional<EmailDatei> IncomingInvoiceRepository::EmailArchiveFile(int64_t logID) const {
  auto r = DB.queryOpt(
      "SELECT pfl.`eml_path`, pa.`betrieb_id` FROM `pop3_fetch_log` pfl JOIN `pop3_accounts` pa ON pa.`id` = "
      "pfl.`pop3_account_id` WHERE pfl.`id` = ?",
      {logID});
  if (!r || ohneNull(r->at(0)).empty()) return std::nullopt;
  return EmailDatei{r->get<std::string>(0), "", r->get<int64_t>(1)};
}

std::optional<EmailDatei> IncomingInvoiceRepository::EmailAttachmentFile(int64_t attachmentID) const {
  auto r = DB.queryOpt(
      "SELECT pfa.`file_path`, pfa.`filename`, pa.`betrieb_id` FROM `pop3_fetch_attachments` pfa JOIN "
      "`pop3_fetch_log` pfl ON pfl.`id` = pfa.`pop3_fetch_log_id` JOIN `pop3_accounts` pa ON pa.`id` = "
      "pfl.`pop3_account_id` WHERE pfa.`id` = ?",
      {attachmentID});
  if (!r || ohneNull(r->at(0)).empty()) return std::nullopt;
  return EmailDatei{r->get<std::string>(0), r->get<std::string>(1), r->get<int64_t>(2)};
}

std::optional<std::pair<EmailAttachment, int64_t>> IncomingInvoiceRepository::AttachmentForCreate(
    int64_t attachmentID) const {
  auto r = DB.queryOpt(
      "SELECT pfa.`id`, pfa.`filename`, pfa.`file_path`, pfa.`incoming_invoice_id`, pfa.`auto_processed`, "
      "pfa.`status`, pfa.`message`, pfa.`created_at`, pa.`betrieb_id` FROM `pop3_fetch_attachments` pfa JOIN "
      "`pop3_fetch_log` pfl ON pfl.`id` = pfa.`pop3_fetch_log_id` JOIN `pop3_accounts` pa ON pa.`id` = "
      "pfl.`pop3_account_id` WHERE pfa.`id` = ?",
      {attachmentID});
  if (!r) return std::nullopt;
  EmailAttachment a;
  a.ID = r->get<int64_t>(0);
  a.Filename = r->get<std::string>(1);
  a.FilePath = r->opt<std::string>(2);
  a.IncomingInvoiceID = r->opt<int64_t>(3);
  a.AutoProcessed = r->get<int64_t>(4) != 0;
  a.Status = r->get<std::string>(5);
  a.Message = r->opt<std::string>(6);
  a.CreatedAt = normalizeDateTime(r->at(7));
  return std::make_pair(std::move(a), r->get<int64_t>(8));
}

void IncomingInvoiceRepository::MarkAttachmentProcessed(int64_t attachmentID, int64_t invoiceID,
                                                        const std::string& status, const std::string& message) const {
  DB.exec("UPDATE `pop3_fetch_attachments` SET `status` = ?, `incoming_invoice_id` = ?, `auto_processed` = 0, "
          "`message` = ? WHERE `id` = ?",
          {status, idOrNull(invoiceID), ersteZeichen(message, 255), attachmentID});
}

void IncomingInvoiceRepository::ClearAttachmentInvoiceLink(int64_t attachmentID) const {
  DB.exec("UPDATE `pop3_fetch_attachments` SET `incoming_invoice_id` = NULL, `status` = 'ok', `auto_processed` = 0 "
          "WHERE `id` = ?",
          {attachmentID});
}

std::optional<std::pair<std::string, std::string>> IncomingInvoiceRepository::MailSignatur(int64_t invoiceID) const {
  auto r = DB.queryOpt(
      "SELECT pfl.`smime_status`, pfl.`smime_info` FROM `pop3_fetch_attachments` pfa JOIN `pop3_fetch_log` pfl ON "
      "pfl.`id` = pfa.`pop3_fetch_log_id` WHERE pfa.`incoming_invoice_id` = ? AND pfl.`smime_status` IS NOT NULL "
      "ORDER BY pfa.`id` DESC LIMIT 1",
      {invoiceID});
  if (!r) return std::nullopt;
  return std::make_pair(r->get<std::string>(0), ohneNull(r->at(1)));
}

}  // namespace kh::betriebe::eingang
