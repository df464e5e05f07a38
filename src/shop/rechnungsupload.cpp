/*
 * Sends locked invoices and credit notes of Amazon orders to Amazon as PDF feeds, with the table
 * `shop_invoice_uploads` as the queue. A run asks for the results of earlier feeds, adds rows for
 * new documents, then renders, claims and sends the queued ones. A row goes from "waiting" (credit
 * note without a transaction number) or "queued" to "submitted" and ends as "done" or "error";
 * UploadErneut leads back to "queued". Runs in one process take turns through a mutex, while
 * between processes the conditional UPDATE on the row's status decides who sends. The installed
 * hook ties the run to the shop synchronisation.
 */
#include "shop/rechnungsupload.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "common/uhr.h"
#include "db/inliste.h"
#include "shop/adapter.h"
#include "shop/amazon.h"
#include "shop/connection.h"
#include "shop/sync.h"

namespace kh::shop {

namespace {

// Guards the function object behind hook(): copying a std::function while another thread assigns
// it is a data race, so setter and getter both take this lock.
std::mutex hookMu;
// The static is built at the first call, so the order in which source files are initialised does
// not matter. The reference itself is unguarded; a caller holds hookMu while using it.
RechnungsPDF& hook() {
  static RechnungsPDF h;
  return h;
}
// Held for a whole run, over network calls and pauses, and shared by all connections. It means
// nothing to another process; there the claim in the database does the work.
std::mutex uploadSperre;
// Atomic because the setter takes no lock: a run may read the pause while it is being changed.
std::atomic<int> pauseMs{3000};

// A claimed row whose upload was cut off (the process ended before its feed
// id was stored) returns to the queue after this many minutes.
constexpr int kUnterbrochenMinuten = 10;

// Measured with runeCount, and n - 1 leaves room for the ellipsis: a text of 600 characters with n
// = 500 becomes 499 and "…". n has to be at least 1, since the unsigned n - 1 would wrap at 0.
std::string ruGekuerzt(const std::string& s, size_t n) {
  if (runeCount(s) <= n) return s;
  return ersteZeichen(s, n - 1) + "…";
}

// A snapshot of a queued row with its order and document, read before the first upload. By the
// time its turn comes another process may have taken the row, which is why the claim checks the
// status again.
struct uploadKandidat {
  int64_t ID = 0, ShopOrderID = 0;
  std::string OrderID;
  int64_t DocumentID = 0;
  std::string DocType, Nummer;
  double Brutto = 0, Steuer = 0;
  std::string TransactionID;
  // Holds back invoices in the automatic run only; credit notes and documents named by the caller
  // go without it.
  bool Versendet = false;
};
// A submitted row whose feed id is stored, so that Amazon can be asked about it. Nummer only
// labels error texts.
struct laufenderUpload {
  int64_t ID = 0;
  std::string FeedID, Nummer;
};

// Adds one row per document that has none yet. A row in whatever status blocks a second one, so a
// failed document comes back only through UploadErneut. An order reaches its documents in three
// ways: its own document_id, the document's shop_order_id, or, for a credit note, the parent
// document that is the order's invoice.
void uploadsVormerken(const db::DB& db, int64_t conn, const std::string& seit, const std::vector<int64_t>& docs) {
  // The connection fills the first placeholder. Parameters added later must follow the order in
  // which their placeholders join the text.
  db::Params p{conn};
  std::string sql =
      "SELECT d.`id`, d.`document_type`, so.`id` FROM `shop_orders` so JOIN `documents` d ON (d.`id` = so.`document_id` "
      "OR d.`shop_order_id` = so.`id` OR (d.`document_type` = 'credit_note' AND so.`document_id` IS NOT NULL AND "
      "d.`parent_document_id` = so.`document_id`)) WHERE so.`shop_connection_id` = ? AND d.`document_type` IN "
      "('invoice', 'credit_note') AND d.`is_locked` = 1 AND d.`status` <> 'draft' AND NOT EXISTS (SELECT 1 FROM "
      "`shop_invoice_uploads` u WHERE u.`document_id` = d.`id`)";
  // For named documents the start date, the cancelled check and the rule about the credited
  // invoice fall away; locked and not a draft is still required.
  if (!docs.empty()) {
    sql += " AND d.`id` IN (" + db::inListe(docs, p) + ")";
  } else {
    // A credit note is queued only once its invoice's row is submitted or done. As queueing comes
    // before sending, an invoice sent in this run lets its credit note in at the next run at the
    // earliest.
    sql += " AND COALESCE(d.`locked_at`, d.`created_at`) >= ? AND NOT (d.`document_type` = 'invoice' AND d.`status` = "
           "'cancelled') AND (d.`document_type` = 'invoice' OR EXISTS (SELECT 1 FROM `shop_invoice_uploads` pu WHERE "
           "pu.`document_id` = d.`parent_document_id` AND pu.`status` IN ('submitted', 'done')))";
    p.emplace_back(seit);
  }
  sql += " ORDER BY d.`id`";
  db::Rows rows;
  try {
    rows = db.query(sql, p);
  } catch (const std::exception& e) {
    throw Error(std::string("Rechnungsupload: ") + e.what(), std::current_exception());
  }
  // The join can give a document more than once, for example when two orders point to the same
  // document. The first row wins and the others are skipped, so they never reach the INSERT.
  std::set<int64_t> gesehen;
  for (const auto& r : rows) {
    const int64_t doc = r.get<int64_t>(0);
    if (!gesehen.insert(doc).second) continue;
    const std::string typ = r.get<std::string>(1);
    const bool gutschrift = typ == "credit_note";
    try {
      // A credit note starts as "waiting", which uploadKandidaten does not select: it stays out of
      // every run until UploadErneut gives it a transaction number.
      db.exec("INSERT INTO `shop_invoice_uploads` (`shop_connection_id`, `shop_order_id`, `document_id`, `doc_type`, "
              "`status`, `message`, `created_at`) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {conn, r.get<int64_t>(2), doc, typ, gutschrift ? "waiting" : "queued",
               gutschrift ? db::Value("Transaktionsnummer der Erstattung aus Seller Central eintragen.") : db::Value(),
               uhr::jetztText()});
    } catch (const std::exception& e) {
      // Another process may have queued the same document meanwhile (the
      // unique index): that row stands. Anything else ends the queueing.
      bool vorhanden = false;
      // If this check fails too, its error is only logged and `vorhanden` stays false, so the
      // caller gets the INSERT's error, the one that matters.
      try {
        vorhanden = !db.query("SELECT 1 FROM `shop_invoice_uploads` WHERE `document_id` = ?", {doc}).empty();
      } catch (const std::exception& e2) {
        log::line(log::kWarnung, std::string("Rechnungsupload: ") + e2.what());
      }
      if (vorhanden) continue;
      throw Error(std::string("Rechnungsupload vormerken: ") + e.what(), std::current_exception());
    }
  }
}

// Takes queued rows in the order they were queued. The inner joins leave out a row whose order or
// document no longer exists.
std::vector<uploadKandidat> uploadKandidaten(const db::DB& db, int64_t conn, const std::vector<int64_t>& docs) {
  db::Params p{conn};
  std::string sql =
      "SELECT u.`id`, u.`shop_order_id`, so.`external_id`, u.`document_id`, u.`doc_type`, d.`document_number`, "
      "d.`total_gross`, d.`tax_total`, u.`transaction_id`, so.`status`, so.`payment_info`, "
      "CASE WHEN EXISTS (SELECT 1 FROM `shipping_shipments` s WHERE s.`status` = 'created' AND (s.`shop_order_id` = "
      "so.`id` OR (so.`document_id` IS NOT NULL AND s.`document_id` = so.`document_id`)) AND (s.`shop_pushed_at` IS NOT "
      "NULL OR s.`source` = 'shop')) THEN 1 ELSE 0 END FROM `shop_invoice_uploads` u JOIN `shop_orders` so ON so.`id` = "
      "u.`shop_order_id` JOIN `documents` d ON d.`id` = u.`document_id` WHERE u.`shop_connection_id` = ? AND "
      "u.`status` = 'queued'";
  if (!docs.empty()) sql += " AND u.`document_id` IN (" + db::inListe(docs, p) + ")";
  sql += " ORDER BY u.`id` LIMIT 25";
  db::Rows rows;
  try {
    rows = db.query(sql, p);
  } catch (const std::exception& e) {
    throw Error(std::string("Rechnungsupload: ") + e.what(), std::current_exception());
  }
  std::vector<uploadKandidat> out;
  for (const auto& r : rows) {
    uploadKandidat k;
    k.ID = r.get<int64_t>(0);
    k.ShopOrderID = r.get<int64_t>(1);
    k.OrderID = r.get<std::string>(2);
    k.DocumentID = r.get<int64_t>(3);
    k.DocType = r.get<std::string>(4);
    k.Nummer = r.get<std::string>(5);
    k.Brutto = r.get<double>(6);
    k.Steuer = r.get<double>(7);
    // Trimmed first, so that a number made of blanks counts as empty in the check below.
    k.TransactionID = trim(r.get<std::string>(8));
    const std::string status = toUpper(r.get<std::string>(9));
    // Any one of three signs is enough: the shop's status, fulfilment by Amazon, or a created
    // shipment that was reported to the shop or came from it. The channel is found by plain text
    // search, so payment_info has to hold it without blanks around the colon.
    k.Versendet = status == "SHIPPED" || status == "PARTIALLY_SHIPPED" ||
                  r.get<std::string>(10).find("\"fulfillment_channel\":\"AFN\"") != std::string::npos ||
                  r.get<int64_t>(11) == 1;
    // Without the transaction number a credit note is not handed on, even when its row is queued;
    // the row stays as it is.
    if (k.DocType == "credit_note" && k.TransactionID.empty()) continue;
    out.push_back(std::move(k));
  }
  return out;
}

// Rows without a feed id are left out, as there is nothing to ask Amazon about;
// unterbrocheneZuruecksetzen deals with those.
std::vector<laufenderUpload> uploadsMitStatus(const db::DB& db, int64_t conn, const std::string& status) {
  std::vector<laufenderUpload> out;
  for (const auto& r : db.query("SELECT u.`id`, u.`feed_id`, d.`document_number` FROM `shop_invoice_uploads` u JOIN "
                                "`documents` d ON d.`id` = u.`document_id` WHERE u.`shop_connection_id` = ? AND "
                                "u.`status` = ? AND u.`feed_id` IS NOT NULL AND u.`feed_id` <> '' ORDER BY u.`id`",
                                {conn, status}))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2)});
  return out;
}

// Rows claimed for an upload whose process ended before the feed id was
// stored go back to the queue; whether Amazon got the file is unknown, so
// the next run sends it again.
void unterbrocheneZuruecksetzen(const db::DB& db, int64_t conn) {
  // In this format a later time also sorts later as text. At 12:00:00 the limit is 11:50:00: a row
  // claimed at 11:49:59 goes back, one claimed at 11:50:00 stays.
  const std::string grenze =
      uhr::zeitText(uhr::jetzt() - std::chrono::minutes(kUnterbrochenMinuten), "%Y-%m-%d %H:%M:%S");
  // The age check spares rows that another process is uploading right now. submitted_at is written
  // at the claim of each single row, so the limit has to outlast one upload, not a whole run.
  db.exec("UPDATE `shop_invoice_uploads` SET `status` = 'queued', `message` = 'Übertragung unterbrochen - wird "
          "wiederholt.' WHERE `shop_connection_id` = ? AND `status` = 'submitted' AND (`feed_id` IS NULL OR `feed_id` = "
          "'') AND (`submitted_at` IS NULL OR `submitted_at` < ?)",
          {conn, grenze});
}

}  // namespace

void RechnungsPDFHookSetzen(RechnungsPDF f) {
  {
    // The lock ends with this block, so hookMu is not held during the call into the
    // synchronisation below.
    std::lock_guard l(hookMu);
    // A copy, because `f` is still needed and is moved into the lambda further down.
    hook() = f;
  }
  // The feedback phase of the shop synchronisation uploads with this
  // renderer; without one it says that the upload runs only in the service.
  if (!f) return RechnungsUploadSetzen(nullptr);
  // The lambda owns its renderer: a run neither takes hookMu nor sees a later change of hook().
  RechnungsUploadSetzen([pdf = std::move(f)](const db::DB& db, Adapter& a, const Connection& c) {
    const UploadErgebnis e = RechnungenAnAmazon(db, a, c, pdf);
    return UploadZeile{e.Text(), !e.Fehler.empty()};
  });
}

// Returns a copy that the caller can use after the lock is released; it is empty when no renderer
// is set.
RechnungsPDF rechnungsPDFHook() {
  std::lock_guard l(hookMu);
  return hook();
}

// Takes effect at the next pause of a run under way; 0 or less turns the pause off.
void RechnungsUploadPauseSetzen(int ms) { pauseMs = ms; }

// A status without a text of its own is shown as stored.
std::string RechnungsUpload::StatusText() const {
  if (Status == "queued") return "vorgemerkt (nach dem Versand)";
  if (Status == "waiting") return "wartet auf Transaktionsnummer";
  if (Status == "submitted") return "übertragen, Amazon prüft";
  if (Status == "done") return "von Amazon angenommen";
  if (Status == "error") return "Fehler";
  return Status;
}

// Empty when nothing was sent, decided or failed, which callers can take as nothing to report. At
// most three errors are spelled out: five give the first three and "… und 2 weitere". The trim
// removes the leading blank when there are errors but no counts.
std::string UploadErgebnis::Text() const {
  std::vector<std::string> teile;
  if (Uebertragen > 0) teile.push_back(std::to_string(Uebertragen) + " Rechnung(en) an Amazon übertragen");
  if (Angenommen > 0) teile.push_back(std::to_string(Angenommen) + " angenommen");
  if (Abgelehnt > 0) teile.push_back(std::to_string(Abgelehnt) + " abgelehnt");
  std::string t = join(teile, ", ");
  if (Fehler.empty()) return t;
  std::vector<std::string> f(Fehler.begin(), Fehler.begin() + std::min<size_t>(3, Fehler.size()));
  if (Fehler.size() > 3) f.push_back("… und " + std::to_string(Fehler.size() - 3) + " weitere");
  return trim(t + " Rechnungsupload: " + join(f, "; "));
}

// Switching off forgets the start. Switching on again sets a new one, so documents locked in
// between are not queued by the automatic run.
void SetzeRechnungsUpload(const db::DB& db, int64_t conn, bool an) {
  if (an)
    db.exec("UPDATE `shop_connections` SET `invoice_upload_since` = ? WHERE `id` = ? AND `invoice_upload_since` IS NULL",
            {uhr::jetztText(), conn});
  else
    db.exec("UPDATE `shop_connections` SET `invoice_upload_since` = NULL WHERE `id` = ?", {conn});
}

// A read error is logged and looks like "off" to the caller: the automatic run then does nothing
// this time, while named documents still go.
std::string RechnungsUploadSeit(const db::DB& db, int64_t conn) {
  try {
    auto rows = db.query("SELECT `invoice_upload_since` FROM `shop_connections` WHERE `id` = ?", {conn});
    if (rows.empty() || rows[0].at(0).isNull()) return "";
    std::string s = rows[0].get<std::string>(0);
    // MariaDB and SQLite both give "YYYY-MM-DD HH:MM:SS"; a "T" is read the same.
    if (s.size() >= 19) s = s.substr(0, 10) + " " + s.substr(11, 8);
    return s;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Rechnungsupload-Start nicht lesbar: ") + e.what());
    return "";
  }
}

// Results are read before anything is sent, so a feed is first asked about in a later run than the
// one that sent it. A failure of one document goes into Fehler and the loop moves on; only a
// failing queue query ends the run early.
UploadErgebnis RechnungenAnAmazon(const db::DB& db, Adapter& adapter, const Connection& c, const RechnungsPDF& pdf,
                                  const std::vector<int64_t>& documents) {
  UploadErgebnis erg;
  // The cast gives null for another shop's adapter, and the run then ends with an empty result, as
  // it does for an inactive connection.
  auto* amazon = dynamic_cast<AmazonAdapter*>(&adapter);
  if (!amazon || !db || !c.IsActive || c.Platform != "amazon") return erg;
  const std::string seit = RechnungsUploadSeit(db, c.ID);
  if (seit.empty() && documents.empty()) return erg;
  // A second call in this process waits here until the first run is through, and then works on the
  // rows as that run left them.
  std::lock_guard sperre(uploadSperre);

  std::vector<laufenderUpload> laufend;
  try {
    // Comes before uploadKandidaten, so that rows put back here can be sent in this same run.
    unterbrocheneZuruecksetzen(db, c.ID);
    laufend = uploadsMitStatus(db, c.ID, "submitted");
  } catch (const std::exception& e) {
    erg.Fehler.push_back(std::string("Rechnungsupload: ") + e.what());
    return erg;
  }
  for (const auto& l : laufend) {
    FeedStandErgebnis st;
    try {
      // If Amazon cannot be asked, the row is left untouched and is asked about again at the next
      // run.
      st = amazon->FeedStand(l.FeedID);
    } catch (const std::exception& e) {
      erg.Fehler.push_back(l.Nummer + ": " + e.what());
      continue;
    }
    try {
      // A feed still being processed has no message and changes nothing in its row.
      if (!st.Fertig) {
        if (!st.Meldung.empty()) {
          // A finished feed whose report could not be read: asked again next time.
          db.exec("UPDATE `shop_invoice_uploads` SET `message` = ?, `attempts` = `attempts` + 1 WHERE `id` = ? AND "
                  "`status` = 'submitted'",
                  {ruGekuerzt(st.Meldung, 500), l.ID});
          erg.Fehler.push_back(l.Nummer + ": " + st.Meldung);
        }
        continue;
      }
      std::string meldung = st.Meldung;
      if (st.Angenommen) {
        ++erg.Angenommen;
        if (meldung.empty()) meldung = "Von Amazon angenommen.";
      } else {
        ++erg.Abgelehnt;
        erg.Fehler.push_back(l.Nummer + ": " + meldung);
      }
      // The status condition keeps the result from overwriting a row that another process has
      // decided or requeued meanwhile.
      db.exec("UPDATE `shop_invoice_uploads` SET `status` = ?, `message` = ?, `done_at` = ? WHERE `id` = ? AND "
              "`status` = 'submitted'",
              {st.Angenommen ? "done" : "error", ruGekuerzt(meldung, 500), uhr::jetztText(), l.ID});
    } catch (const std::exception& e) {
      erg.Fehler.push_back(l.Nummer + ": " + e.what());
    }
  }

  std::vector<uploadKandidat> kandidaten;
  try {
    // `seit` can be empty here only when documents are named, and in that case it is not used.
    uploadsVormerken(db, c.ID, seit, documents);
    kandidaten = uploadKandidaten(db, c.ID, documents);
  } catch (const std::exception& e) {
    erg.Fehler.push_back(e.what());
    return erg;
  }
  // Set only for documents that are really worked on: skipped ones cost no pause, and there is
  // none before the first.
  bool ersterBearbeitet = false;
  for (const auto& k : kandidaten) {
    const bool gutschrift = k.DocType == "credit_note";
    // An unshipped invoice simply stays queued and is looked at again at the next run.
    if (!gutschrift && !k.Versendet && documents.empty()) continue;
    if (ersterBearbeitet && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs.load()));
    ersterBearbeitet = true;
    AmazonRechnung r;
    // Rendering comes before the claim: when it fails, the row is still queued, no attempt is
    // counted and the next run tries again.
    try {
      r.PDF = pdf(k.DocumentID);
    } catch (const std::exception& e) {
      erg.Fehler.push_back(k.Nummer + ": PDF: " + e.what());
      try {
        db.exec("UPDATE `shop_invoice_uploads` SET `message` = ? WHERE `id` = ?",
                {ruGekuerzt(std::string("PDF nicht erzeugbar: ") + e.what(), 500), k.ID});
      } catch (const std::exception& e2) {
        erg.Fehler.push_back(k.Nummer + ": " + e2.what());
      }
      continue;
    }
    r.OrderID = k.OrderID;
    r.InvoiceNumber = k.Nummer;
    r.Gutschrift = gutschrift;
    r.TransactionID = k.TransactionID;
    // Credit notes can be stored with negative amounts, while the feed gets them positive: -59.5
    // is sent as 59.5.
    r.Brutto = gutschrift ? std::abs(k.Brutto) : k.Brutto;
    r.Steuer = gutschrift ? std::abs(k.Steuer) : k.Steuer;
    // The row is claimed before the upload, so that a second process (the
    // scheduler beside the web server) never sends the same document.
    try {
      // Of two processes that both read the row as queued, the first changes one row and the
      // second none, and moves on. Clearing feed_id matters for a repeated upload: with the old id
      // left in place, a cut-off row would not be recognised as interrupted, and the old feed
      // would be asked for the result.
      auto claim = db.exec("UPDATE `shop_invoice_uploads` SET `status` = 'submitted', `feed_id` = NULL, `attempts` = "
                           "`attempts` + 1, `submitted_at` = ?, `done_at` = NULL WHERE `id` = ? AND `status` = 'queued'",
                           {uhr::jetztText(), k.ID});
      if (claim.rowsAffected != 1) continue;
    } catch (const std::exception& e) {
      erg.Fehler.push_back(k.Nummer + ": " + e.what());
      continue;
    }
    std::string feedID;
    try {
      feedID = amazon->RechnungHochladen(r);
    } catch (const std::exception& e) {
      erg.Fehler.push_back(k.Nummer + ": " + e.what());
      try {
        // A failed upload ends as "error" and not as "queued", so it is not repeated by itself;
        // UploadErneut brings it back.
        db.exec("UPDATE `shop_invoice_uploads` SET `status` = 'error', `message` = ?, `submitted_at` = NULL WHERE `id` = ?",
                {ruGekuerzt(e.what(), 500), k.ID});
      } catch (const std::exception& e2) {
        erg.Fehler.push_back(k.Nummer + ": " + e2.what());
      }
      continue;
    }
    // Counted as soon as the upload has returned, even if storing its feed id fails below.
    ++erg.Uebertragen;
    try {
      // Until this is stored the row is submitted without a feed id. If the process ends here or
      // the UPDATE fails, unterbrocheneZuruecksetzen returns the row to the queue later.
      db.exec("UPDATE `shop_invoice_uploads` SET `feed_id` = ?, `message` = NULL, `submitted_at` = ? WHERE `id` = ?",
              {feedID, uhr::jetztText(), k.ID});
    } catch (const std::exception& e) {
      erg.Fehler.push_back(k.Nummer + ": " + e.what());
    }
  }
  return erg;
}


// The left joins keep a row in the list even when its document or order is gone.
std::vector<RechnungsUpload> RechnungsUploads(const db::DB& db, int64_t conn, int64_t doc, int64_t limit) {
  if (limit < 1 || limit > 500) limit = 100;
  db::Params p;
  // The condition that is always true lets each filter below start with AND, whichever of them
  // apply.
  std::string sql =
      "SELECT u.`id`, u.`shop_order_id`, u.`document_id`, u.`doc_type`, d.`document_number`, so.`external_id`, "
      "u.`status`, u.`feed_id`, u.`transaction_id`, u.`message`, u.`attempts`, u.`created_at`, u.`submitted_at`, "
      "u.`done_at` FROM `shop_invoice_uploads` u LEFT JOIN `documents` d ON d.`id` = u.`document_id` LEFT JOIN "
      "`shop_orders` so ON so.`id` = u.`shop_order_id` WHERE 1 = 1";
  if (conn > 0) {
    sql += " AND u.`shop_connection_id` = ?";
    p.emplace_back(conn);
  }
  if (doc > 0) {
    sql += " AND u.`document_id` = ?";
    p.emplace_back(doc);
  }
  sql += " ORDER BY u.`id` DESC LIMIT " + std::to_string(limit);
  // Null becomes "", and longer date texts are cut to "YYYY-MM-DD HH:MM:SS", whatever character
  // separates date and time.
  auto zeit = [](const db::Value& v) {
    if (v.isNull()) return std::string();
    std::string s = v.asString();
    return s.size() >= 19 ? s.substr(0, 10) + " " + s.substr(11, 8) : s;
  };
  std::vector<RechnungsUpload> out;
  for (const auto& r : db.query(sql, p)) {
    RechnungsUpload u;
    u.ID = r.get<int64_t>(0);
    u.ShopOrderID = r.get<int64_t>(1);
    u.DocumentID = r.get<int64_t>(2);
    u.DocType = r.get<std::string>(3);
    u.DocumentNumber = r.get<std::string>(4);
    u.OrderID = r.get<std::string>(5);
    u.Status = r.get<std::string>(6);
    u.FeedID = r.get<std::string>(7);
    u.TransactionID = r.get<std::string>(8);
    u.Message = r.get<std::string>(9);
    u.Attempts = r.get<int64_t>(10);
    u.CreatedAt = zeit(r.at(11));
    u.SubmittedAt = zeit(r.at(12));
    u.DoneAt = zeit(r.at(13));
    out.push_back(std::move(u));
  }
  return out;
}

// Rows that are waiting, queued or failed can be requeued; what Amazon already has is refused. For
// a credit note a newly given transaction number takes precedence over the stored one.
void UploadErneut(const db::DB& db, int64_t id, const std::string& transaktion) {
  auto rows = db.query("SELECT `doc_type`, `status`, `transaction_id` FROM `shop_invoice_uploads` WHERE `id` = ?", {id});
  if (rows.empty()) throw NotFound("Übertragung nicht gefunden");
  const std::string typ = rows[0].get<std::string>(0), status = rows[0].get<std::string>(1);
  if (status == "submitted" || status == "done")
    throw Conflict("die Rechnung ist bereits an Amazon übertragen");
  if (typ == "credit_note") {
    // Cleaned before the check for empty, so an input that loses all its characters falls back to
    // the stored number instead of replacing it.
    std::string t = feedWert(transaktion);
    if (t.empty()) t = trim(rows[0].get<std::string>(2));
    if (t.empty())
      throw Invalid("für eine Gutschrift wird die Transaktionsnummer der Erstattung benötigt (Seller "
                                      "Central › Zahlungen › Transaktionen)");
    t = ruGekuerzt(t, 64);
    // Applies only while the row still has the status read above. If a run changed it in between,
    // that run's entry stands.
    db.exec("UPDATE `shop_invoice_uploads` SET `status` = 'queued', `transaction_id` = ?, `message` = NULL WHERE `id` = ? "
            "AND `status` = ?",
            {t, id, status});
    return;
  }
  db.exec("UPDATE `shop_invoice_uploads` SET `status` = 'queued', `message` = NULL WHERE `id` = ? AND `status` = ?",
          {id, status});
}

// The kind is compared inside the SQL, so one statement serves both: for an invoice the second
// branch is false and only the order's own document_id counts, for a credit note the parent's
// order matches too.
std::optional<AmazonBestellung> AmazonBestellungZumBeleg(const db::DB& db, int64_t documentID, bool gutschrift) {
  auto z = db.queryOpt(
      "SELECT c.`id`, c.`name`, so.`external_id`, CASE WHEN c.`invoice_upload_since` IS NULL THEN 0 ELSE 1 END FROM "
      "`shop_orders` so JOIN `shop_connections` c ON c.`id` = so.`shop_connection_id` WHERE c.`platform` = 'amazon' "
      "AND (so.`document_id` = ? OR (? = 'credit_note' AND so.`document_id` = (SELECT d.`parent_document_id` FROM "
      "`documents` d WHERE d.`id` = ?))) ORDER BY so.`id` LIMIT 1",
      {documentID, std::string(gutschrift ? "credit_note" : "invoice"), documentID});
  if (!z) return std::nullopt;
  return AmazonBestellung{z->get<int64_t>(0), z->get<std::string>(1), z->get<std::string>(2),
                          z->get<int64_t>(3) == 1};
}

// Two cases are kept apart: no value means that the order does not exist, 0 that it exists without
// a document.
std::optional<int64_t> BelegDerBestellung(const db::DB& db, int64_t shopOrderID) {
  const auto rows = db.query("SELECT `document_id` FROM `shop_orders` WHERE `id` = ?", {shopOrderID});
  if (rows.empty()) return std::nullopt;
  return rows.front().opt<int64_t>(0).value_or(0);
}

// The document leads to the order only when the shipment names no order itself. A shipment with
// its own order is thus never credited to another order that shares the document.
std::optional<std::string> GemeldeterShopDerSendung(const db::DB& db, int64_t shipmentID) {
  auto r = db.queryOpt(
      "SELECT c.`name` FROM `shipping_shipments` s JOIN `shop_orders` so ON so.`id` = s.`shop_order_id` OR "
      "(s.`shop_order_id` IS NULL AND s.`document_id` IS NOT NULL AND so.`document_id` = s.`document_id`) JOIN "
      "`shop_connections` c ON c.`id` = so.`shop_connection_id` WHERE s.`id` = ? AND s.`shop_pushed_at` IS NOT NULL "
      "ORDER BY so.`id` LIMIT 1",
      {shipmentID});
  if (!r) return std::nullopt;
  return r->get<std::string>(0);
}

}  // namespace kh::shop
