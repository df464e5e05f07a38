// The mailbox intake: one run per account, message by message. A message is
// "known" by its unique id in the log; what is logged "error" or
// "partial_error" is read again on the next run, everything else never.
// The log row and the attachment rows of a message are written in one
// transaction after the attachments went through the file intake, so a run
// that dies in between leaves the message unlogged: the next run reads it
// again, and the intake's duplicate check keeps its invoices single.
#include "betriebe/eingang/postfach.h"

#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <boost/json.hpp>

#include "audit/audit.h"
#include "db/nachtrag.h"
#include "betriebe/eingang/eingang_intern.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "finance/pop3_accounts.h"
#include "finance/pop3_client.h"
#include "geheim/geheim.h"
#include "mail/anhaenge.h"
#include "settings/settings.h"
#include "uploadpath/uploadpath.h"

namespace kh::betriebe::eingang {

namespace fs = std::filesystem;

namespace {

// Text from a message made fit for a column: valid UTF-8, control
// characters as blanks, at most `max` characters.
std::string spaltenText(std::string_view s, size_t max) {
  // Each character may take up to four bytes in UTF-8, hence the reserve. The limit counts
  // characters, not bytes.
  std::string out;
  out.reserve(std::min(s.size(), max * 4));
  size_t n = 0;
  for (size_t i = 0; i < s.size() && n < max; ++n) {
    // nextRune moves i past the character it read; the loop header itself only counts n.
    char32_t c = nextRune(s, i);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = ' ';
    appendUTF8(out, c);
  }
  return out;
}

std::string zeitStempel() { return ortszeit("%Y%m%d_%H%M%S"); }

// Claims the account for one run: false while another run holds it (its
// claim is renewed with every message and lapses after `verfall`).
bool laufBeginnen(const db::DB& db, int64_t id, std::chrono::seconds verfall) {
  // Test and claim are one conditional UPDATE, so two runs starting together cannot both see the
  // account as free: the loser matches no row. With a lapse of 600 seconds and the time at
  // 12:10:00, a running mark from 12:00:00 or earlier counts as abandoned and is taken over.
  const std::string jetzt = ortszeit("%Y-%m-%d %H:%M:%S");
  const std::string verfallen = uhr::zeitText(uhr::jetzt() - verfall, "%Y-%m-%d %H:%M:%S");
  return db.exec("UPDATE `pop3_accounts` SET `last_status` = 'running', `last_run_at` = ? WHERE `id` = ? AND "
                 "(`last_status` IS NULL OR `last_status` <> 'running' OR `last_run_at` IS NULL OR `last_run_at` <= ?)",
                 {jetzt, id, verfallen})
             .rowsAffected == 1;
}

// Moves the mark forward only while the account still stands at running, so a result already
// stamped is left alone. A failed renewal is merely logged and the run goes on; its claim then
// lapses sooner.
void laufVerlaengern(const db::DB& db, int64_t id) {
  try {
    db.exec("UPDATE `pop3_accounts` SET `last_run_at` = ? WHERE `id` = ? AND `last_status` = 'running'",
            {ortszeit("%Y-%m-%d %H:%M:%S"), id});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "POP3-Konto #" + std::to_string(id) + ": Laufmarke nicht erneuert: " + e.what());
  }
}

// One attachment's outcome, held in memory until logSchreiben writes it together with the
// message's log row.
struct AttRow {
  std::string filename, filePath, status, message;
  int64_t invoiceID = 0;
  bool autoProcessed = false;
};

// What an earlier run logged for the message. The id lets a retry update the same row, and the
// path and hash spare it a second raw copy.
struct LogStand {
  int64_t id = 0;
  std::string status, emlPath, emlSha;
};

// A failed read answers like an unknown message, so the message is read rather than skipped.
std::optional<LogStand> logSuchen(const db::DB& db, int64_t konto, const std::string& uid) {
  try {
    auto r = db.queryOpt("SELECT `id`, `status`, `eml_path`, `eml_sha256` FROM `pop3_fetch_log` WHERE "
                         "`pop3_account_id` = ? AND `message_uid` = ?",
                         {konto, uid});
    if (!r) return std::nullopt;
    return LogStand{r->get<int64_t>(0), r->get<std::string>(1), r->at(2).asString(), r->at(3).asString()};
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "POP3-Protokoll lesen: " + std::string(e.what()));
    return std::nullopt;
  }
}

// A new file below the uploads directory under the dated name; the four
// hex digits are drawn again when the name is taken. Returns the stored
// path; throws with the step that failed.
struct Ablage {
  // Path as kept in the database, to be resolved against the uploads directory before any file
  // access; empty when nothing was stored.
  std::string rel;
  bool ordnerFehlt = false;
};
// Has three outcomes the caller must tell apart: a stored path, an empty path with ordnerFehlt set
// when the folder could not be made, and an exception when no attempt wrote a file.
Ablage ablegen(const std::string& uploadsDir, const std::string& art, const std::string& endteil,
               const std::string& datum, std::string_view daten) {
  for (int versuch = 0; versuch < 20; ++versuch) {
    // Time stamp and hex digits are both taken anew on each attempt, so a name that was refused is
    // not simply tried again.
    const std::string rel = datedUploadPath(art, zeitStempel() + "_" + randHex4Pop3() + endteil, datum);
    const fs::path abs = uploadpath::Resolve(uploadsDir, rel);
    std::error_code ec;
    fs::create_directories(abs.parent_path(), ec);
    if (ec) return {"", true};
    if (dateiExklusivSchreiben(abs.string(), daten)) return {rel, false};
  }
  throw Error("kein freier Dateiname");
}

// Writes the message's row and its attachment rows together. With alt set the existing row is
// rewritten, otherwise a new one is inserted; an exception leaves neither half behind.
void logSchreiben(const db::DB& db, int64_t konto, const std::string& uid, const std::optional<LogStand>& alt,
                  const mail::MimeMeta& meta, const std::string& emlPath, const std::string& emlSha,
                  const std::string& status, const std::string& message, bool geprueft, const smime::Ergebnis& sm,
                  const std::vector<AttRow>& zeilen) {
  // NULL stands for a message that was not checked or gave no status, so it can be told from one
  // with a verdict.
  db::Value smStatus = geprueft && !sm.Status.empty() ? db::Value(sm.Status) : db::Value();
  std::string info = geprueft ? smime::Zusammenfassung(sm) : "";
  db::Value smInfo = geprueft && !info.empty() ? db::Value(spaltenText(info, 255)) : db::Value();
  db::Value subject = textOrNull(spaltenText(meta.Subject, 500));
  db::Value from = textOrNull(spaltenText(meta.From, 255));
  db::Value datum = textOrNull(meta.Date);
  db.transaction([&](db::Tx& tx) {
    int64_t logID = 0;
    if (alt) {
      logID = alt->id;
      // A retry runs through all attachments again, so the rows of the earlier attempt have to go
      // or they would be listed twice.
      tx.exec("DELETE FROM `pop3_fetch_attachments` WHERE `pop3_fetch_log_id` = ?", {logID});
      tx.exec("UPDATE `pop3_fetch_log` SET `subject` = ?, `from_address` = ?, `email_date` = ?, `eml_path` = ?, "
              "`eml_sha256` = ?, `status` = ?, `message` = ?, `smime_status` = ?, `smime_info` = ? WHERE `id` = ?",
              {subject, from, datum, textOrNull(emlPath), textOrNull(emlSha), status, spaltenText(message, 255),
               smStatus, smInfo, logID});
    } else {
      // The new id is needed below, as every attachment row refers to its log row.
      logID = tx.exec("INSERT INTO `pop3_fetch_log` (`pop3_account_id`, `message_uid`, `subject`, `from_address`, "
                      "`email_date`, `eml_path`, `eml_sha256`, `status`, `message`, `smime_status`, `smime_info`) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {konto, uid, subject, from, datum, textOrNull(emlPath), textOrNull(emlSha), status,
                       spaltenText(message, 255), smStatus, smInfo})
                  .lastInsertId;
    }
    for (const auto& z : zeilen)
      tx.exec("INSERT INTO `pop3_fetch_attachments` (`pop3_fetch_log_id`, `filename`, `file_path`, "
              "`incoming_invoice_id`, `auto_processed`, `status`, `message`) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {logID, spaltenText(z.filename, 255), textOrNull(z.filePath), idOrNull(z.invoiceID),
               z.autoProcessed ? 1 : 0, z.status, textOrNull(spaltenText(z.message, 255))});
  });
}

// Includes the dot: "RE.1.PDF" gives ".pdf", a name without a dot gives an empty string.
std::string endungKlein(const std::string& name) {
  size_t p = name.rfind('.');
  return p == std::string::npos ? "" : toLower(name.substr(p));
}

// State of one run over one account, shared by all its messages. It holds references to the
// database, the uploads path and the repository, so these must outlive it.
struct Lauf {
  const db::DB& db;
  const std::string& uploadsDir;
  const IncomingInvoiceRepository& repo;
  int64_t konto, betrieb, user;
  Pop3FetchResult res;
  // Notes for the user; the first few end up in the account's result message. A note alone does
  // not make the run a failure.
  std::vector<std::string> hinweise;
  // Set when a message could not be retrieved, handled to its end or logged. A failing attachment
  // does not set it: that shows in the message's own log status and is retried from there.
  bool fehlgeschlagen = false;

  // One message that is to be read; false when the connection is gone.
  bool nachricht(finance::Pop3Client& c, int64_t nr, const std::string& uid) {
    const auto alt = logSuchen(db, konto, uid);
    // Decided before the download, so a message already dealt with costs no transfer.
    if (alt && alt->status != "error" && alt->status != "partial_error") {
      ++res.Skipped;
      return true;
    }
    std::string roh;
    try {
      roh = c.Retrieve(nr);
    } catch (const finance::Pop3ZuGross& e) {
      // Too large is a final outcome, not a failure of the run: the run carries on and may still
      // end as ok.
      hinweise.push_back("Nachricht #" + std::to_string(nr) + ": " + e.what());
      // Logged as handled: a message this large would be read again on every run.
      logSchreiben(db, konto, uid, alt, {}, "", "", "no_attachment", std::string(e.what()) + ".", false, {}, {});
      return true;
    } catch (const finance::Pop3Abbruch& e) {
      // The connection is lost, so false ends the loop over the messages. Nothing is logged for
      // this one or those after it, and the next run finds them still open.
      hinweise.push_back("Nachricht #" + std::to_string(nr) + ": " + e.what());
      fehlgeschlagen = true;
      return false;
    } catch (const std::exception& e) {
      // Any other error costs just this message. It gets no new log entry and so comes up again on
      // the next run, while the connection is used for the next message.
      hinweise.push_back("Nachricht #" + std::to_string(nr) + ": " + e.what());
      fehlgeschlagen = true;
      return true;
    }
    // Renewed after each download, so that a long mailbox does not outlast the claim and let a
    // second run in.
    laufVerlaengern(db, konto);
    const mail::MimeMeta meta = mail::ParseMimeMessageMeta(roh);
    auto [geprueft, sm] = smimePruefen(db, roh, meta.From);
    // When the signature check yields inner content, the attachments are taken from that,
    // otherwise from the raw message. The view points into roh or sm without a copy.
    std::vector<mail::MimeAttachment> anhaenge =
        mail::ExtractMimeAttachments(sm.Inhalt.empty() ? std::string_view(roh) : std::string_view(sm.Inhalt));
    // Takes an actual check, the verdict "invalid" and the setting switched on. With the default
    // "0", attachments of a message with an invalid signature are still taken in.
    const bool abgelehnt =
        geprueft && sm.Status == "invalid" && settings::Get(db, "smime_reject_invalid", "0") == "1";
    // With the list empty the loop below does nothing, so no file is stored and no invoice
    // created; the raw message is still kept.
    if (abgelehnt) anhaenge.clear();

    std::string emlPath = alt ? alt->emlPath : "", emlSha = alt ? alt->emlSha : "";
    // A copy from an earlier attempt is reused. Messages without attachments leave none, unless
    // they were rejected.
    if ((!anhaenge.empty() || abgelehnt) && emlPath.empty()) {
      // The copy is filed by the message's own date, or by today's when that is missing or too
      // short: "2024-03-05 08:00:00" leads to the folder 2024/03.
      const std::string datum = meta.Date.size() >= 10 ? meta.Date.substr(0, 10) : uhr::heuteISO();
      try {
        Ablage a = ablegen(uploadsDir, "betriebe/incoming_emails", ".eml", datum, roh);
        // Path and hash are set together or not at all. Without a copy the message is processed
        // all the same, since the copy is not needed for the intake.
        if (!a.rel.empty()) {
          emlPath = a.rel;
          emlSha = sha256Hex(roh);
        }
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "Rohkopie der E-Mail nicht gespeichert: " + std::string(e.what()));
      }
    }
    // PDFs go through the intake ahead of all other attachments, each group in the order of the
    // message. Of an invoice sent as both PDF and XML, the intake therefore sees the PDF first.
    std::stable_partition(anhaenge.begin(), anhaenge.end(),
                          [](const mail::MimeAttachment& a) { return endungKlein(a.Filename) == ".pdf"; });

    std::vector<AttRow> zeilen;
    int64_t angelegt = 0;
    // Concerns this message only: it turns the log status into one that is read again.
    bool fehler = false;
    for (const auto& a : anhaenge) {
      Ablage ab;
      try {
        // Filed by today's date, unlike the raw copy, which follows the date of the message.
        ab = ablegen(uploadsDir, "betriebe/incoming", "_" + sichererAnhangName(a.Filename), uhr::heuteISO(), a.Data);
      } catch (const std::exception& e) {
        // An attachment that could not be stored gets no row of its own. It shows only in the
        // notes and through fehler, which has the whole message read again.
        hinweise.push_back(a.Filename + ": Datei konnte nicht gespeichert werden");
        log::line(log::kFehler, "E-Mail-Anhang " + a.Filename + ": " + e.what());
        fehler = true;
        continue;
      }
      if (ab.ordnerFehlt) {
        hinweise.push_back(a.Filename + ": Verzeichnis konnte nicht angelegt werden");
        fehler = true;
        continue;
      }
      const std::string abs = uploadpath::Resolve(uploadsDir, ab.rel).string();
      IngestResult r;
      try {
        r = repo.IngestFile(betrieb, abs, ab.rel, a.Filename, true, user);
      } catch (const std::exception& e) {
        // An exception from the intake is treated like a refused file: its text moves into the
        // result and the last branch below handles it.
        r.Message = e.what();
      }
      AttRow z;
      z.filename = a.Filename;
      z.message = r.Message;
      if (r.OK) {
        std::vector<int64_t> ids;
        // One file can yield several invoices. With fewer than two single results the file's own
        // id counts; otherwise each successful one does, so three results of which two are OK add
        // 2.
        if (r.Einzeln.size() < 2) {
          ids.push_back(r.ID);
        } else {
          for (const auto& e : r.Einzeln)
            if (e.OK) ids.push_back(e.ID);
        }
        angelegt += int64_t(ids.size());
        res.Imported += int64_t(ids.size());
        for (int64_t id : ids) audit::Log(db, user, "", "upload", "incoming_invoice", std::to_string(id), nullptr);
        z.status = "ok";
        z.filePath = ab.rel;
        // The row has room for one invoice, so with several it carries the id of the overall
        // result, and the message below is kept to tell the rest.
        z.invoiceID = r.ID;
        z.autoProcessed = r.Parsed;
        if (r.Einzeln.size() < 2) z.message.clear();
      } else if (r.Duplicate) {
        // Points to the invoice the intake reported and leaves the path empty. A duplicate is no
        // error, so it does not cause a retry.
        z.status = "duplicate";
        z.invoiceID = r.ID;
      } else if (r.Unparsed) {
        // The file stays stored and its path is logged, but there is no invoice to refer to. This
        // too counts as handled.
        z.status = "unparsed";
        z.filePath = ab.rel;
      } else {
        // The stored file is removed because the retry stores the attachment again under a new
        // name. The error_code form keeps a failed removal from throwing and ending the message's
        // processing.
        hinweise.push_back(a.Filename + ": " + r.Message);
        z.status = "error";
        fehler = true;
        std::error_code ec;
        fs::remove(abs, ec);
      }
      zeilen.push_back(std::move(z));
    }

    std::string status, message;
    // The status is first chosen by what came in, then overridden below by rejection or errors, so
    // the order of the two blocks matters.
    if (angelegt > 0) {
      status = "imported";
      message = std::to_string(angelegt) + " Anhang/Anhänge übernommen.";
    } else if (!zeilen.empty()) {
      // Reached when the attachments were only duplicates, unparsed or failed; in the last case
      // the status is replaced below.
      status = "processed";
      message = std::to_string(zeilen.size()) + " Rechnungsanhang/Anhänge geprüft; keine neue Rechnung angelegt.";
    } else {
      status = "no_attachment";
      message = "Kein PDF-/XML-Rechnungsanhang gefunden.";
    }
    // Rejection comes first and is final: "rejected" is not among the statuses that are read
    // again.
    if (abgelehnt) {
      status = "rejected";
      // Say one attachment was imported and another failed: the message is read again as
      // "partial_error". If the first then comes back as a duplicate and the second succeeds, the
      // message ends as "imported".
      message = "Nicht übernommen: S/MIME-Signatur ungültig – " + sm.Meldung;
    } else if (fehler && angelegt > 0) {
      status = "partial_error";
      message = std::to_string(angelegt) +
                " Anhang/Anhänge übernommen; mindestens ein weiterer Anhang konnte nicht verarbeitet werden und wird "
                "beim nächsten Abruf erneut versucht.";
    } else if (fehler) {
      status = "error";
      message = "Mindestens ein Rechnungsanhang konnte nicht verarbeitet werden; erneuter Versuch beim nächsten Abruf.";
    }
    try {
      logSchreiben(db, konto, uid, alt, meta, emlPath, emlSha, status, message, geprueft, sm, zeilen);
    } catch (const std::exception& e) {
      // Unlogged, the message is read again next time; the intake's
      // duplicate check keeps its invoices single.
      hinweise.push_back("Nachricht #" + std::to_string(nr) + ": Protokoll nicht geschrieben (" + e.what() + ")");
      log::line(log::kFehler, "POP3-Protokoll schreiben: " + std::string(e.what()));
      fehlgeschlagen = true;
    }
    return true;
  }
};

}  // namespace

// Slashes around kind are dropped so the parts join with single ones: "/betriebe/incoming/",
// "a.pdf" and "2024-03-05" give "uploads/betriebe/incoming/2024/03/a.pdf". A date shorter than
// seven characters leads to 0000/00; a longer one must start with YYYY-MM, as its content is not
// checked.
std::string datedUploadPath(const std::string& kind, const std::string& name, const std::string& datum) {
  std::string k = kind;
  while (!k.empty() && k.front() == '/') k.erase(0, 1);
  while (!k.empty() && k.back() == '/') k.pop_back();
  std::string jahr = "0000", monat = "00";
  if (datum.size() >= 7) {
    jahr = datum.substr(0, 4);
    monat = datum.substr(5, 2);
  }
  return "uploads/" + k + "/" + jahr + "/" + monat + "/" + name;
}

// The first two bytes of a SHA-256 over the current time with its nanoseconds. Four hex digits
// allow just 65536 values, so the result is not unique by itself; ablegen relies on its retries
// for that.
std::string randHex4Pop3() {
  auto t = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() % 1000000000;
  char frac[16];
  // A dot, nine digits and the closing zero take 11 of the 16 bytes.
  std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
  const std::string text = uhr::zeitText(t, "%Y-%m-%dT%H:%M:%S") + frac + uhr::zeitText(t, "%z");
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  return hexLower(std::string_view(reinterpret_cast<const char*>(md), 2));
}

// Works byte by byte and turns each run of other bytes into one underscore. "Rechnung März.pdf"
// becomes "Rechnung_M_rz.pdf", the two UTF-8 bytes of the umlaut counting as one run.
std::string sichererAnhangName(const std::string& name) {
  std::string out;
  bool lauf = false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (ok) {
      out += char(c);
      lauf = false;
    } else if (!lauf) {
      out += '_';
      lauf = true;
    }
  }
  // A name of dots alone could climb out of the folder once joined.
  if (out.find_first_not_of('.') == std::string::npos) out = "_" + out;
  return ersteZeichen(out, 150);
}

// The first value tells whether a check took place at all. When it is false, the caller neither
// logs a signature status nor rejects the message. Without a stored setting the check is on.
std::pair<bool, smime::Ergebnis> smimePruefen(const db::DB& db, const std::string& roh, const std::string& absender) {
  if (settings::Get(db, "smime_verify_incoming", "1") != "1") return {false, smime::Ergebnis{}};
  smime::Zertifikatspool pool = smime::Vertrauen(settings::Get(db, "smime_trusted_certs", ""));
  return {true, smime::Pruefen(roh, pool, absender, uhr::jetzt())};
}

namespace {

// Ties a deferred result to the function that writes it later; registration and deferral must use
// the same name.
constexpr const char* kNachtragsart = "pop3_ergebnis";

// Stamped unless a later run of the account was stamped first (a claim of
// the same second is the run's own).
void ergebnisNachtragen(const db::DB& db, const boost::json::object& o) {
  // All four fields must be present with the right type. Otherwise the entry is refused as invalid
  // before the database is touched.
  int64_t id = 0;
  std::string um, status, meldung;
  try {
    id = o.at("id").to_number<int64_t>();
    um = std::string(o.at("um").as_string());
    status = std::string(o.at("status").as_string());
    meldung = std::string(o.at("meldung").as_string());
  } catch (const std::exception& e) {
    throw Error(ErrorKind::Invalid, std::string("kein Ergebnis eines POP3-Abrufs: ") + e.what());
  }
  // With a deferred time of 10:00:05, an account last marked at 10:00:03 is stamped, while one
  // marked at 10:00:09 belongs to a later run and stays as it is.
  db.exec("UPDATE `pop3_accounts` SET `last_run_at` = ?, `last_status` = ?, `last_message` = ? WHERE `id` = ? AND "
          "(`last_run_at` IS NULL OR `last_run_at` < ? OR (`last_run_at` = ? AND `last_status` = 'running'))",
          {um, status, meldung, id, um, um});
}

}  // namespace

// May be called repeatedly and from several threads; the registration itself takes effect once per
// process.
void NachtragsartAnmelden() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { db::NachtragsartAnmelden(kNachtragsart, ergebnisNachtragen); });
}

// Also ends the claim: replacing "running" by the result is what lets the next run start without
// waiting for the lapse. Every path after a successful claim therefore has to come through here.
void logPop3Result(const db::DB& db, int64_t accountID, const Pop3FetchResult& r) {
  // Taken once before the write, so a deferred result carries the time the run ended and not the
  // time it was finally stored.
  const std::string um = ortszeit("%Y-%m-%d %H:%M:%S");
  const std::string status = r.OK ? "ok" : "error";
  const std::string meldung = ersteZeichen(r.Message, 255);
  try {
    db.exec("UPDATE `pop3_accounts` SET `last_run_at` = ?, `last_status` = ?, `last_message` = ? WHERE `id` = ?",
            {um, status, meldung, accountID});
  } catch (const std::exception& e) {
    log::line(log::kFehler, "POP3-Konto #" + std::to_string(accountID) + ": Abruf nicht vermerkt: " + e.what());
    // stamped once the database takes it, also after a cron command ended
    NachtragsartAnmelden();
    db::NachtragVormerken(db, kNachtragsart, {{"id", accountID}, {"um", um}, {"status", status}, {"meldung", meldung}},
                          "pop3_accounts.result#" + std::to_string(accountID));
  }
}

// Goes from account and password through the claim to login, messages and result. The claim comes
// before the connection, so two runs do not read the same mailbox side by side. Failures on the
// way are reported in the returned result.
Pop3FetchResult FetchPop3Account(const db::DB& db, const std::string& appKey, const std::string& uploadsDir,
                                 const IncomingInvoiceRepository& repo, int64_t accountID, int64_t userID,
                                 const Pop3Grenzen& grenzen) {
  Pop3FetchResult res;
  std::optional<db::Row> konto;
  try {
    konto = db.queryOpt(
        "SELECT `betrieb_id`, `host`, `port`, `encryption`, `username` FROM `pop3_accounts` WHERE `id` = ?",
        {accountID});
  } catch (const std::exception& e) {
    // A failed read ends like a missing account, with the cause going to the log only.
    log::line(log::kFehler, "POP3-Konto #" + std::to_string(accountID) + " lesen: " + e.what());
  }
  if (!konto) {
    res.Message = "POP3-Konto nicht gefunden.";
    return res;
  }
  std::string passwort, hinweis;
  try {
    auto [set, h] = geheim::Lesen(db, appKey, finance::Pop3CredentialServiceName(accountID));
    passwort = geheim::Text(set, "password");
    hinweis = h;
  } catch (const std::exception& e) {
    hinweis = e.what();
  }
  // Checked before the claim, so a missing password leaves no running mark behind. The reason from
  // the secret store is preferred to the general text.
  if (passwort.empty()) {
    res.Message = hinweis.empty() ? "Kein Passwort hinterlegt." : hinweis;
    logPop3Result(db, accountID, res);
    return res;
  }
  bool beansprucht = false;
  try {
    beansprucht = laufBeginnen(db, accountID, grenzen.LaufVerfall);
  } catch (const std::exception& e) {
    res.Message = std::string("Abruf konnte nicht beginnen: ") + e.what();
    // a run the database refused is a failed run of the account
    logPop3Result(db, accountID, res);
    return res;
  }
  if (!beansprucht) {
    // Another run of this account is at work; its result will be stamped.
    res.Message = "Der Abruf dieses Kontos läuft bereits.";
    // Lets the caller tell this from a real failure. Nothing is stamped, as the mark in the
    // account belongs to the other run.
    res.LaeuftBereits = true;
    return res;
  }

  // Filled by position, so the values must follow the order in which Lauf declares its fields.
  Lauf lauf{db, uploadsDir, repo, accountID, konto->get<int64_t>(0), userID, {}, {}, false};
  finance::Pop3Client c(konto->get<std::string>(1), konto->get<int64_t>(2), konto->get<std::string>(3));
  // Limits and the permission for internal hosts are set before Connect, so that they already hold
  // for the connection.
  c.Frist = grenzen.Frist;
  c.NachrichtMax = grenzen.NachrichtMax;
  c.InnenErlaubt = settings::AusgehendInnenErlaubt(db);
  // Keyed by message number, so messages are handled in ascending order.
  std::map<int64_t, std::string> uids;
  try {
    c.Connect();
    c.Login(konto->get<std::string>(4), passwort);
    uids = c.ListUids();
  } catch (const std::exception& e) {
    // Nothing has been read yet, but the claim is held: the result is stamped here so that the
    // account becomes free again.
    c.Quit();
    lauf.res.OK = false;
    lauf.res.Message = e.what();
    logPop3Result(db, accountID, lauf.res);
    return lauf.res;
  }
  for (const auto& [nr, uid] : uids) {
    // Counts every message visited, including those then skipped as known.
    ++lauf.res.Checked;
    try {
      if (!lauf.nachricht(c, nr, uid)) break;
    } catch (const std::exception& e) {
      // Whatever escapes from a single message fails the run but does not stop the messages after
      // it.
      lauf.hinweise.push_back("Nachricht #" + std::to_string(nr) + ": " + e.what());
      lauf.fehlgeschlagen = true;
    }
  }
  c.Quit();
  Pop3FetchResult& r = lauf.res;
  // Can be true although there are notes, for instance after a message that was too large.
  r.OK = !lauf.fehlgeschlagen;
  r.Message = std::to_string(r.Imported) + " Rechnung(en) importiert, " + std::to_string(r.Skipped) +
              " bereits bekannt, " + std::to_string(r.Checked) + " geprüft.";
  if (!lauf.hinweise.empty()) {
    // At most five notes are joined; the minimum keeps the end of the range inside a shorter list.
    std::vector<std::string> erste(lauf.hinweise.begin(),
                                   lauf.hinweise.begin() + std::min<size_t>(5, lauf.hinweise.size()));
    r.Message += " Hinweise: " + join(erste, " | ");
  }
  logPop3Result(db, accountID, r);
  return r;
}

// Accounts are read one after another, with user id 0 and the default limits. The result of a
// failing account stands beside the others and does not stop them; an id given twice is fetched
// twice and keeps its last result.
std::map<int64_t, Pop3FetchResult> FetchPop3Accounts(const db::DB& db, const std::string& appKey,
                                                     const std::string& uploadsDir,
                                                     const IncomingInvoiceRepository& repo,
                                                     const std::vector<int64_t>& ids) {
  std::map<int64_t, Pop3FetchResult> out;
  for (int64_t id : ids) out[id] = FetchPop3Account(db, appKey, uploadsDir, repo, id, 0);
  return out;
}

// No value means the list of accounts could not be read; an empty map means that no account is
// active.
std::optional<std::map<int64_t, Pop3FetchResult>> FetchAllActivePop3Accounts(const db::DB& db,
                                                                            const std::string& appKey,
                                                                            const std::string& uploadsDir,
                                                                            const IncomingInvoiceRepository& repo) {
  std::vector<int64_t> ids;
  try {
    for (const auto& r : db.query("SELECT `id` FROM `pop3_accounts` WHERE `is_active` = 1 ORDER BY `id`"))
      ids.push_back(r.get<int64_t>(0));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Aktive POP3-Konten lesen: ") + e.what());
    return std::nullopt;
  }
  return FetchPop3Accounts(db, appKey, uploadsDir, repo, ids);
}

}  // namespace kh::betriebe::eingang
