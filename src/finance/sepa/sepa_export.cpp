// Exports of the SEPA queue: selected open orders of one kind become one
// pain file of one bank account, recorded with its items in one
// transaction. The file is written under a temporary name inside the
// transaction and takes its name after the commit, so that a failed commit
// leaves no file behind that an export would name.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "betriebe/stamm/kennungen.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "finance/geldtuer.h"
#include "finance/ledger.h"
#include "finance/sepa/sepa_pain.h"
#include "finance/sepa/sepa_queue.h"
#include "money/money.h"
#include "uploadpath/uploadpath.h"

namespace kh::finance {

namespace {

using money::RoundN;
namespace fs = std::filesystem;

// Amount for German messages, without thousands separators: 1234.5 gives "1234,50". Meant for text
// alone; amounts bound to statements stay numbers.
std::string komma2(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// Drops ids of zero or below and repeats, and keeps the order of first appearance: {5, 0, 5, 3}
// gives {5, 3}. Both exports refuse an empty result.
std::vector<int64_t> positiv(const std::vector<int64_t>& ids) {
  std::vector<int64_t> o;
  std::set<int64_t> seen;
  for (int64_t id : ids)
    if (id > 0 && seen.insert(id).second) o.push_back(id);
  return o;
}

// A status without a wording here passes through unchanged, so that a note still says something
// about the order.
std::string statusDeutsch(const std::string& s) {
  if (s == "exported") return "bereits exportiert";
  if (s == "returned") return "zurückgegeben";
  if (s == "cancelled") return "storniert";
  if (s == "paid") return "bezahlt";
  return s;
}

// Makes creditor ids comparable: blanks and tabs go, letters become upper case, so "ab 12" equals
// "AB12". The unsigned cast keeps toupper defined for bytes above 127.
std::string ohneLeer(const std::string& s) {
  std::string o;
  for (char c : s)
    if (c != ' ' && c != '\t') o += char(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

// Returns once the whole text has been handed to the disk by fsync, so that the caller's commit
// does not run ahead of the content it refers to. An existing file of that name is emptied first.
void dateiSchreiben(const std::string& pfad, const std::string& text) {
  int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw Error("Datei " + pfad + " konnte nicht angelegt werden: " + std::strerror(errno));
  size_t off = 0;
  // write may take fewer bytes than offered: if it takes 4096 of 10000, the next round starts at
  // offset 4096 with 5904 left.
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      // Kept before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      throw Error("Datei " + pfad + " konnte nicht geschrieben werden: " + std::strerror(e));
    }
    off += size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0)
    throw Error("Datei " + pfad + " konnte nicht geschrieben werden: " + std::strerror(errno));
}

// Takes the day from the text of sepaTag, with the year at 0, the month at 5 and the day at 8, so
// that date arithmetic starts from the same day that is used in export names.
std::chrono::sys_days lokalerTag(std::chrono::system_clock::time_point now) {
  std::string t = sepaTag(now);
  return std::chrono::sys_days{std::chrono::year{std::stoi(t.substr(0, 4))} / std::stoi(t.substr(5, 2)) /
                               std::stoi(t.substr(8, 2))};
}

// Most rows or ids put into one statement: 900 positions go out as 400, 400 and 100. The item
// insert binds seven values per row, so a full block there carries 2800 parameters.
const size_t kBlock = 400;

// One order as it was put into the file. folge and mandat are not stored with the item: they steer
// the status updates and the mandate update of a direct debit export and stay empty for credit
// transfers.
struct Position {
  int64_t id = 0;
  std::string quelle;
  int64_t quelleID = 0;
  double betrag = 0;
  std::string nummer, e2e, folge, mandat;
};

// The items of an export, several rows per statement.
void positionenSpeichern(db::Tx& tx, int64_t exportID, const std::vector<Position>& pos) {
  for (size_t von = 0; von < pos.size(); von += kBlock) {
    size_t bis = std::min(pos.size(), von + kBlock);
    std::string werte;
    db::Params p;
    for (size_t i = von; i < bis; ++i) {
      // Placeholders and values grow together; the seven marks, the seven values below and the
      // column list of the insert must keep the same number and order. An empty reference is bound
      // as NULL.
      werte += werte.empty() ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
      const auto& x = pos[i];
      p.insert(p.end(), {exportID, x.id, x.quelle, x.quelleID, x.betrag,
                         x.nummer.empty() ? db::Value() : db::Value(x.nummer), x.e2e});
    }
    try {
      tx.exec("INSERT INTO `sepa_export_items` (`export_id`, `request_id`, `source_type`, `source_id`, `amount`, "
              "`reference_number`, `end_to_end_id`) VALUES " + werte,
              p);
    } catch (...) {
      rethrowWrapped("Export-Position konnte nicht gespeichert werden");
    }
  }
}

// Whether every order of the block is still open.
bool offen(db::Tx& tx, const std::vector<const Position*>& liste, size_t von, size_t bis) {
  // The count reaches the block size only if each id matches an open row. The ids must therefore
  // be distinct: one listed twice is counted once and makes the block look taken.
  db::Params p;
  for (size_t i = von; i < bis; ++i) p.push_back(liste[i]->id);
  return tx.queryRow("SELECT COUNT(*) FROM `sepa_requests` WHERE `status` = 'open' AND `id` IN (" +
                         db::platzhalter(bis - von) + ")",
                     p)
             .get<int64_t>(0) == int64_t(bis - von);
}

// The reference of the first order of the block that is no longer open.
std::string ersteVergebene(db::Tx& tx, const std::vector<const Position*>& liste, size_t von, size_t bis) {
  db::Params p;
  for (size_t i = von; i < bis; ++i) p.push_back(liste[i]->id);
  auto r = tx.queryOpt("SELECT `id` FROM `sepa_requests` WHERE `status` <> 'open' AND `id` IN (" +
                           db::platzhalter(bis - von) + ") ORDER BY `id` LIMIT 1",
                       p);
  // Without a hit the loop is skipped and the first reference of the block stands in, so that the
  // message names some order.
  for (size_t i = von; r && i < bis; ++i)
    if (liste[i]->id == r->get<int64_t>(0)) return liste[i]->nummer;
  return liste[von]->nummer;
}

// Whether each direct debit still collects no more than its invoice owes,
// read after the invoices were locked: what the ledger keeps for the
// group, never more than the invoice's own payments leave.
void lastschriftenNochFaellig(db::Tx& tx, const std::vector<int64_t>& auftraege) {
  // Throws at the first debit that fails. The exception passes through exportFestschreiben ahead
  // of its commit, so one changed invoice stops the whole export.
  for (size_t von = 0; von < auftraege.size(); von += kBlock) {
    const size_t bis = std::min(auftraege.size(), von + kBlock);
    db::Params p(auftraege.begin() + von, auftraege.begin() + bis);
    for (const auto& z : tx.query(
             "SELECT COALESCE(r.`reference_number`, ''), r.`amount`, d.`id`, COALESCE(d.`status`, ''), "
             "ROUND(COALESCE(d.`total_gross`, 0) - COALESCE(d.`paid_amount`, 0), 2), d.`open_amount` FROM "
             "`sepa_requests` r LEFT JOIN `documents` d ON r.`source_type` = 'betrieb_invoice' AND d.`id` = "
             "r.`source_id` WHERE r.`id` IN (" + db::platzhalter(bis - von) + ")",
             p)) {
      if (z.at(2).isNull()) continue;  // not an invoice's debit
      // The smaller of two figures counts: 119.00 gross with 19.00 paid leaves 100.00, but an
      // open_amount of 80.00 lowers the limit to 80.00. A NULL open_amount leaves the first
      // figure.
      double offen = z.get<double>(4);
      if (!z.at(5).isNull()) offen = std::min(offen, RoundN(z.get<double>(5), 2));
      const std::string st = z.get<std::string>(3);
      // A missing status was read as an empty string and so is not collectable either.
      const bool einziehbar = st == "open" || st == "sent" || st == "overdue" || st == "partially_paid";
      // 0.004 absorbs floating point noise below half a cent: a debit of 80.00 against 80.00 owed
      // passes, 80.01 is refused. The message cuts a negative rest of an overpaid invoice to 0,00.
      if (!einziehbar || RoundN(z.get<double>(1), 2) > offen + 0.004)
        throw Error("Rechnung " + z.get<std::string>(0) + " wurde inzwischen geändert (offen sind " +
                    komma2(std::max(0.0, offen)) + " €) – bitte die Seite neu laden; nichts exportiert");
    }
  }
}

}  // namespace

// Frame shared by both kinds of export: insert the export row to get its id, let inhalt check,
// book and build the text inside the same transaction, write the temporary file, commit, then
// rename. inhalt can run more than once, so whatever it changes outside tx must bear a repeat.
SepaExportErgebnis SepaExportRepository::exportFestschreiben(
    const std::string& typ, int64_t bankAccountID, const std::string& name, const std::string& datum, int64_t userID,
    const std::function<std::string(db::Tx&, int64_t)>& inhalt) const {
  std::string temp;
  SepaExportErgebnis erg;
  // A lock that met a write of the money it exports (MariaDB) repeats the
  // whole export.
  db::mitWiederholung([&] {
    // A repeat must not carry the path of the attempt before, whose file the handler below has
    // already removed.
    temp.clear();
    try {
      db::Tx tx = DB.begin();
      int64_t exportID = 0;
      try {
        // Comes first because inhalt puts the id into the file and into the item rows. A userID of
        // zero or below is stored as NULL.
        exportID = tx.exec("INSERT INTO `sepa_exports` (`export_type`, `bank_account_id`, `name`, `execution_date`, "
                           "`status`, `created_by`) VALUES (?, ?, ?, ?, 'exported', ?)",
                           {typ, bankAccountID, name, datum, userID > 0 ? db::Value(userID) : db::Value()})
                       .lastInsertId;
      } catch (...) {
        rethrowWrapped("Export konnte nicht angelegt werden");
      }
      std::string xml = inhalt(tx, exportID);
      try {
        temp = persistXMLTx(tx, exportID, name, xml);
      } catch (...) {
        rethrowWrapped("SEPA-Datei konnte nicht gespeichert werden – nichts exportiert");
      }
      tx.commit();
      // Set after the commit, so that the id of an attempt that was rolled back is not handed out.
      erg = {exportID, xml};
    } catch (...) {
      // Reached when something fails after the file was written, which includes the commit itself.
      // The error_code form keeps a failed removal from replacing the exception that is passed on.
      if (!temp.empty()) {
        std::error_code ec;
        fs::remove(temp, ec);
      }
      throw;
    }
  });
  // Outside the repeated block, so that the one attempt that committed gets its file renamed.
  dateiUebernehmen(temp);
  return erg;
}

// Writes the text beside its final place, records the final path in the export row and returns the
// temporary path, which exportFestschreiben needs for the rename or the clean-up. Without an
// uploads directory nothing is written and the empty result makes dateiUebernehmen a no-op.
std::string SepaExportRepository::persistXMLTx(db::Tx& tx, int64_t exportID, const std::string& name,
                                               const std::string& xml) const {
  if (UploadsDir.empty()) return "";
  std::string basis;
  bool lauf = false;
  // A run of characters other than ASCII letters, digits, '_' and '-' becomes one underscore: "Mai
  // / 2. Lauf" gives "Mai_2_Lauf". Slashes and dots in the name thus cannot shape the path.
  for (char c : name) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    // isalnum depends on the locale, so bytes from 128 up are excluded by hand; the two bytes of
    // an umlaut fall into one underscore.
    if (static_cast<unsigned char>(c) >= 0x80) ok = false;
    if (ok) {
      basis += c;
      lauf = false;
    } else if (!lauf) {
      basis += '_';
      lauf = true;
    }
  }
  // Reached for an empty name alone, since a character of any kind leaves at least an underscore.
  if (basis.empty()) basis = "export";
  // The export id keeps files of exports with the same name apart.
  std::string datei = basis + "_" + std::to_string(exportID) + ".xml";
  std::string gespeichert = uploadpath::Dated("sepa", datei, Jetzt());
  std::string pfad = uploadpath::Resolve(UploadsDir, gespeichert).string();
  fs::create_directories(fs::path(pfad).parent_path());
  std::string temp = pfad + ".tmp";
  dateiSchreiben(temp, xml);
  try {
    // Stores the final name although the file still ends in ".tmp"; this update and the rename
    // belong together, with the commit between them.
    tx.exec("UPDATE `sepa_exports` SET `xml_file_path` = ? WHERE `id` = ?", {gespeichert, exportID});
  } catch (...) {
    // The caller does not know the path yet, so the file has to be removed here.
    std::error_code ec;
    fs::remove(temp, ec);
    throw;
  }
  return temp;
}

void SepaExportRepository::dateiUebernehmen(const std::string& temp) const {
  if (temp.empty()) return;
  // Cuts the four characters of the ".tmp" that persistXMLTx appended; a change of that suffix
  // must be made in both places.
  std::string ziel = temp.substr(0, temp.size() - 4);
  std::error_code ec;
  fs::rename(temp, ziel, ec);
  // The export is committed by now, so a failed rename is logged: an exception would report a
  // booked export as failed and invite a second one.
  if (ec) log::line(log::kFehler, "SEPA-Datei " + ziel + " konnte nicht umbenannt werden: " + ec.message());
}

// Settles under the lock of the source what a transfer may still pay and brings the order into
// line: it is cancelled if the source is no longer payable, or takes over a differing amount. The
// verdict is returned even for an order that is no longer open, which is then left untouched.
Zahlbarkeit SepaExportRepository::ueberweisungUnterSperre(int64_t requestID, const std::string& quelle,
                                                          int64_t quelleID, const std::string& datum) const {
  Zahlbarkeit z;
  db::mitWiederholung([&] {
    DB.transaction([&](db::Tx& tx) {
      // The lock comes before the reading, since a payment booked in between would make the
      // verdict stale. Sources of other types take no lock here.
      if (quelle == "betrieb_refund" || quelle == "self_billing")
        AusgangSperren(tx, quelleID);
      else if (quelle == "incoming_invoice")
        EingangSperren(tx, quelleID);
      z = QuelleZahlbarTx(tx, quelle, quelleID, datum);
      auto a = tx.queryOpt("SELECT `status`, `amount` FROM `sepa_requests` WHERE `id` = ?", {requestID});
      // Leaves the inner lambda alone; z already holds the verdict for the caller.
      if (!a || a->get<std::string>(0) != "open") return;
      if (z.Zustand != "zahlbar")
        tx.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `id` = ? AND `status` = 'open'", {requestID});
      else if (z.Betrag > 0.004 && std::fabs(z.Betrag - a->get<double>(1)) > 0.004)
        tx.exec("UPDATE `sepa_requests` SET `amount` = ? WHERE `id` = ? AND `status` = 'open'",
                {RoundN(z.Betrag, 2), requestID});
    });
  });
  return z;
}

// Brings the selected orders up to date before an export and returns notes on what changed: it
// reads them, runs the synchronisation, reads them again and compares. An order yields at most one
// note, and one that is unchanged and open yields none.
std::vector<std::string> SepaExportRepository::VormerkungenPruefen(const std::vector<int64_t>& ids,
                                                                   const std::string& datum) const {
  struct Stand {
    std::string typ, quelle, status, nummer;
    int64_t quelleID = 0;
    double betrag = 0;
  };
  // An order that cannot be read is treated like one that does not exist: logged, then passed over
  // by the loops below.
  auto lesen = [&](int64_t id) -> std::optional<Stand> {
    try {
      auto r = DB.queryOpt("SELECT `request_type`, `source_type`, `source_id`, `status`, `amount`, "
                           "COALESCE(`reference_number`, '') FROM `sepa_requests` WHERE `id` = ?",
                           {id});
      if (!r) return std::nullopt;
      // The values follow the members of Stand, not the select list: the strings from columns 0,
      // 1, 3 and 5 come first, then source_id from 2 and amount from 4.
      return Stand{r->get<std::string>(0), r->get<std::string>(1), r->get<std::string>(3), r->get<std::string>(5),
                   r->get<int64_t>(2), r->get<double>(4)};
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("SEPA-Vormerkung nicht lesbar: ") + e.what());
      return std::nullopt;
    }
  };
  std::map<int64_t, Stand> vorher;
  // Must be read before the synchronisation, because the old amounts are gone from the table
  // afterwards.
  for (int64_t id : ids)
    if (auto s = lesen(id)) vorher[id] = *s;
  // The synchronisation repeats what meets a writer of the same rows; one
  // that fails all the same is said (the export itself checks each order
  // again under the lock of its source).
  std::vector<std::string> notizen;
  try {
    SyncSepaRequests();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("SEPA-Synchronisation vor dem Export: ") + e.what());
    notizen.push_back("Die Vormerkungen ließen sich vor dem Export nicht mit ihren Quellen abgleichen (" +
                      anzeigeText(e) + "); der Export prüft jede Position unter der Sperre ihrer Quelle.");
  }
  for (int64_t id : ids) {
    auto v = vorher.find(id);
    if (v == vorher.end()) continue;
    auto jetzt = lesen(id);
    if (!jetzt) continue;
    std::string label = jetzt->nummer.empty() ? std::to_string(id) : jetzt->nummer;
    if (jetzt->status == "open") {
      // An open direct debit skips this check and is compared with what the synchronisation left;
      // its invoice is checked under lock in the export.
      if (jetzt->typ == "credit_transfer") {
        // Read and written under the lock of the source's group, on the
        // execution day (the cash discount of an incoming invoice).
        std::optional<Zahlbarkeit> z;
        try {
          z = ueberweisungUnterSperre(id, jetzt->quelle, jetzt->quelleID, datum);
        } catch (const std::exception& e) {
          // z stays empty then: the order remains selected and is still compared below, and the
          // export decides on it.
          log::line(log::kWarnung, "SEPA-Vormerkung " + label + " vor dem Export nicht geprüft: " + e.what());
        }
        if (z && z->Zustand != "zahlbar") {
          notizen.push_back(label + ": " + z->Grund + " – Überweisung storniert");
          continue;
        }
        // The check may have just rewritten the amount, while jetzt still holds the one read
        // before it.
        if (auto neu = lesen(id)) jetzt->betrag = neu->betrag;
      }
      if (std::fabs(jetzt->betrag - v->second.betrag) > 0.004) {
        // Stays 0 unless the source is an incoming invoice with a discount rate and no payment
        // yet; only then is the change put down to the discount. With a rate of 2, going from
        // 100.00 to 98.00 is noted as discount deducted, from 98.00 to 100.00 as discount period
        // expired. Otherwise the note speaks of the open rest.
        double satz = 0;
        if (jetzt->quelle == "incoming_invoice") {
          auto r = DB.queryOpt("SELECT COALESCE(`skonto_pct`, 0), COALESCE(`paid_amount`, 0) FROM "
                               "`incoming_invoices` WHERE `id` = ?",
                               {jetzt->quelleID});
          if (r && r->get<double>(1) == 0) satz = r->get<double>(0);
        }
        if (satz > 0)
          notizen.push_back(jetzt->betrag > v->second.betrag
                                ? label + ": Skontofrist zum Ausführungstag abgelaufen – voller Betrag von " +
                                      komma2(jetzt->betrag) + " € überwiesen"
                                : label + ": Skonto abgezogen – überwiesen werden " + komma2(jetzt->betrag) + " €");
        else
          notizen.push_back(label + ": Betrag auf den offenen Rest von " + komma2(jetzt->betrag) + " € angepasst");
      }
      continue;
    }
    // From here on the order is no longer open. The source is asked for the reason first, since it
    // says more than the bare status.
    std::string grund;
    if (jetzt->typ == "credit_transfer") {
      grund = QuelleZahlbarAm(jetzt->quelle, jetzt->quelleID, "").Grund;
    } else if (jetzt->quelle == "betrieb_invoice" && jetzt->status == "cancelled") {
      // A debit the synchronisation took back says why, by the rule it
      // took it back on: a paid invoice is no cancelled one.
      try {
        grund = LastschriftNichtEinziehbar(DB, jetzt->quelleID, Jetzt());
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "SEPA-Vormerkung " + label + ": Grund nicht lesbar: " + e.what());
      }
    }
    // Covers orders for which no reason was looked up, such as a returned direct debit, and
    // look-ups that gave none or failed.
    if (grund.empty()) grund = statusDeutsch(jetzt->status);
    notizen.push_back(label + ": nicht mehr offen (" + grund + ") – nicht exportiert");
  }
  return notizen;
}

// Exports direct debits in two stages. Account, creditor id, IBANs and a trial file are checked
// without locks, where a refusal is cheap; then exportFestschreiben runs the lambda, which locks
// the invoices, repeats the checks that may have gone stale and books the orders, items and
// mandates.
SepaExportErgebnis SepaExportRepository::CreateQueueDirectDebitExport(int64_t bankAccountID, const std::string& name,
                                                                      const std::string& collectionDate,
                                                                      const std::vector<int64_t>& idsIn,
                                                                      int64_t userID) const {
  std::vector<int64_t> ids = positiv(idsIn);
  if (bankAccountID <= 0 || ids.empty()) throw Error("bitte Bankkonto und mindestens eine Position auswählen");
  std::optional<db::Row> konto;
  try {
    konto = DB.queryRow("SELECT `account_holder`, `iban`, COALESCE(`bic`, ''), COALESCE(`sepa_creditor_id`, '') FROM "
                        "`bank_accounts` WHERE `id` = ?",
                        {bankAccountID});
  } catch (...) {
    // The code below dereferences konto unchecked and relies on this call not returning.
    rethrowWrapped("Bankkonto nicht gefunden");
  }
  std::string holder = konto->get<std::string>(0), iban = konto->get<std::string>(1), bic = konto->get<std::string>(2),
              glaeubiger = konto->get<std::string>(3);
  if (trim(glaeubiger).empty())
    throw Error("für den Lastschrifteinzug ist eine Gläubiger-Identifikationsnummer am Bankkonto erforderlich");
  auto now = Jetzt();
  std::string datum = collectionDate.empty() ? nextBusinessDay(lokalerTag(now), 2) : collectionDate;
  std::string exportName = name.empty() ? sepaTag(now) + "_Lastschrift" : name;
  // One mark per id, used by both statements below; in each the account is bound ahead of the ids,
  // as its mark comes first in the text.
  std::string in = db::platzhalter(ids.size());
  db::Params pids(ids.begin(), ids.end());
  try {
    db::Params p{bankAccountID};
    p.insert(p.end(), pids.begin(), pids.end());
    // A write of the same orders at the same moment (a payment bringing
    // its debit in step) may make it the deadlock's victim: repeated.
    db::mitWiederholung([&] {
      // Gives the chosen account to orders that have none. An order assigned to another account
      // keeps it and is then left out by the query below, which asks for this account.
      DB.exec("UPDATE `sepa_requests` SET `bank_account_id` = ? WHERE `request_type` = 'direct_debit' AND `status` = "
              "'open' AND (`bank_account_id` IS NULL OR `bank_account_id` = 0) AND `id` IN (" + in + ")",
              p);
    });
  } catch (...) {
    rethrowWrapped("Vormerkungen konnten dem Bankkonto nicht zugeordnet werden");
  }
  db::Rows rows;
  try {
    db::Params p{bankAccountID};
    p.insert(p.end(), pids.begin(), pids.end());
    // The columns are read by position further down, up to 14, the creditor id of the main account
    // of the Betrieb. The left joins keep orders without an invoice, for which that column is
    // empty.
    rows = DB.query(
        "SELECT r.`id`, r.`source_type`, r.`source_id`, r.`account_holder`, r.`iban`, COALESCE(r.`bic`, ''), "
        "COALESCE(r.`mandate_reference`, ''), r.`mandate_sign_date`, r.`sequence_type`, r.`amount`, "
        "COALESCE(r.`reference_number`, ''), COALESCE(r.`remittance_info`, ''), COALESCE(r.`mandate_amend_reference`, "
        "''), COALESCE(r.`mandate_amend_iban`, ''), COALESCE(ba.`sepa_creditor_id`, '') FROM `sepa_requests` r LEFT "
        "JOIN `documents` d ON r.`source_type` = 'betrieb_invoice' AND d.`id` = r.`source_id` LEFT JOIN `betriebe` be "
        "ON be.`id` = d.`betrieb_id` LEFT JOIN `bank_accounts` ba ON ba.`id` = be.`main_db_bank_account_id` WHERE "
        "r.`request_type` = 'direct_debit' AND r.`status` = 'open' AND r.`bank_account_id` = ? AND r.`id` IN (" +
            in + ") ORDER BY r.`id`",
        p);
  } catch (...) {
    rethrowWrapped("Lastschrift-Vormerkungen konnten nicht geladen werden");
  }
  if (rows.empty()) throw Error("keine offenen Lastschrift-Vormerkungen ausgewählt");
  std::string kontoGl = ohneLeer(glaeubiger);
  // Goes through all rows before the transactions are built, so that one unfit order stops the
  // export at an early point. Without a creditor id at the Betrieb there is nothing to compare and
  // the first check is passed.
  for (const auto& r : rows) {
    std::string betriebGl = ohneLeer(r.get<std::string>(14));
    std::string nummer = r.get<std::string>(10);
    if (!betriebGl.empty() && betriebGl != kontoGl)
      throw Error("Rechnung " + nummer + " gehört zu einem Betrieb mit der Gläubiger-ID " + betriebGl +
                  " – das gewählte Konto führt " + kontoGl + "; das Mandat gilt nur für den Gläubiger, dem es erteilt "
                  "wurde");
    if (!betriebe::IsValidIBAN(r.get<std::string>(4)))
      throw Error("Rechnung " + nummer + ": die IBAN des Mandats (" + r.get<std::string>(4) +
                  ") ist ungültig (Prüfziffer)");
  }
  std::vector<DDTransaction> txs;
  std::set<std::string> mandateImExport;
  for (const auto& r : rows) {
    DDTransaction t;
    int64_t id = r.get<int64_t>(0);
    std::string nummer = r.get<std::string>(10);
    t.DebtorAddr = sepaAnschriftFuer(DB, r.get<std::string>(4), r.get<std::string>(1), r.get<int64_t>(2),
                                     r.get<std::string>(3), "Rechnung " + nummer);
    t.RemittanceInfo = trim(r.get<std::string>(11));
    if (t.RemittanceInfo.empty()) t.RemittanceInfo = "Rechnung " + nummer;
    t.SequenceType = normalizeSepaSequence(r.get<std::string>(8));
    std::string mandat = trim(r.get<std::string>(6));
    // One file may hold several debits on a mandate, but just the first may be FRST: two orders
    // marked FRST on the same mandate leave as FRST and RCUR. The order of the rows, by id,
    // decides which one is first.
    if (t.SequenceType == "FRST" && mandateImExport.count(mandat)) t.SequenceType = "RCUR";
    mandateImExport.insert(mandat);
    t.EndToEndID = sepaEndToEndID(id, now);
    t.Amount = RoundN(r.get<double>(9), 2);
    t.DebtorName = r.get<std::string>(3);
    t.DebtorIBAN = r.get<std::string>(4);
    t.DebtorBIC = r.get<std::string>(5);
    t.MandateID = r.get<std::string>(6);
    // A missing signing date is passed on as an empty string; otherwise the first ten characters,
    // the day without a time, are kept.
    t.MandateSignDate = r.at(7).isNull() ? "" : normalizeDate(r.at(7)).substr(0, 10);
    t.AmendOrigMandateID = trim(r.get<std::string>(12));
    t.AmendOrigIBAN = trim(r.get<std::string>(13));
    txs.push_back(t);
  }
  try {
    // Trial run with export id 0 whose result is dropped: data the generator rejects shows up
    // before a transaction is open and locks are held. The file that counts is built below with
    // the real id.
    GeneratePain008(0, holder, iban, bic, glaeubiger, datum, txs, now);
  } catch (...) {
    rethrowWrapped("SEPA-Datei konnte nicht erzeugt werden");
  }
  SepaExportErgebnis erg = exportFestschreiben("direct_debit", bankAccountID, exportName, datum, userID,
                                                [&](db::Tx& tx, int64_t exportID) {
    // Under the lock of the invoices, as every door of their money takes
    // it: a payment, credit note or cancellation since the re-check stops
    // the export instead of collecting what is no longer owed.
    std::vector<int64_t> rechnungen, auftraege;
    for (const auto& r : rows) {
      // Only invoices are locked, but all orders go into the second list; lastschriftenNochFaellig
      // passes over those without an invoice.
      if (r.get<std::string>(1) == "betrieb_invoice") rechnungen.push_back(r.get<int64_t>(2));
      auftraege.push_back(r.get<int64_t>(0));
    }
    // Must precede the check in the next line, whose result holds only while the invoices are
    // locked.
    AusgangRechnungenSperren(tx, rechnungen);
    lastschriftenNochFaellig(tx, auftraege);
    std::string xml = GeneratePain008(exportID, holder, iban, bic, glaeubiger, datum, txs, now);
    std::string zeit = sepaZeitpunkt(now);
    std::vector<Position> pos;
    // rows and txs run in parallel, index i being the same order in both. Amount, end-to-end id
    // and sequence type come from txs, so that the items record what stands in the file and not
    // what the order held.
    for (size_t i = 0; i < rows.size(); ++i)
      pos.push_back({rows[i].get<int64_t>(0), rows[i].get<std::string>(1), rows[i].get<int64_t>(2), txs[i].Amount,
                     rows[i].get<std::string>(10), endToEnd(txs[i].EndToEndID), txs[i].SequenceType,
                     trim(txs[i].MandateID)});
    positionenSpeichern(tx, exportID, pos);
    // Orders to exported, one statement per sequence type; an order that
    // another export took meanwhile stops this one.
    std::map<std::string, std::vector<const Position*>> nachFolge;
    // The lists point into pos, which must not grow or be moved from here on.
    for (const auto& p : pos) nachFolge[p.folge].push_back(&p);
    // A statement sets one sequence type for its whole block, so the types cannot be mixed: 500
    // FRST and 30 RCUR make three updates of 400, 100 and 30 orders.
    for (const auto& [folge, liste] : nachFolge)
      for (size_t von = 0; von < liste.size(); von += kBlock) {
        size_t bis = std::min(liste.size(), von + kBlock);
        db::Params p{datum, folge, zeit};
        for (size_t i = von; i < bis; ++i) p.push_back(liste[i]->id);
        // Asked before the update, so that the message can name the order that was taken and not
        // just the first of the block.
        if (!offen(tx, liste, von, bis))
          throw Error("Rechnung " + ersteVergebene(tx, liste, von, bis) +
                      " wurde inzwischen bereits exportiert – bitte die Seite neu laden");
        db::ExecResult u;
        try {
          u = tx.exec("UPDATE `sepa_requests` SET `status` = 'exported', `requested_date` = ?, `sequence_type` = ?, "
                      "`last_exported_at` = ? WHERE `status` = 'open' AND `id` IN (" + db::platzhalter(bis - von) + ")",
                      p);
        } catch (...) {
          rethrowWrapped("Vormerkung konnte nicht als exportiert markiert werden");
        }
        // Second guard against an order that changed after the count: the update touches open rows
        // alone, so fewer rows than ids mean that one was lost, and the whole export stops.
        if (u.rowsAffected != int64_t(bis - von))
          throw Error("Rechnung " + liste[von]->nummer +
                      " wurde inzwischen bereits exportiert – bitte die Seite neu laden");
      }
    // A mandate used by several debits appears here repeatedly, which does no harm in an IN list;
    // for that reason the number of changed rows is not compared.
    std::vector<std::string> mandate;
    for (const auto& p : pos)
      if (!p.mandat.empty()) mandate.push_back(p.mandat);
    for (size_t von = 0; von < mandate.size(); von += kBlock) {
      size_t bis = std::min(mandate.size(), von + kBlock);
      db::Params p{datum};
      for (size_t i = von; i < bis; ++i) p.push_back(mandate[i]);
      try {
        // Carries the mandate past this collection: FRST becomes RCUR, other types stay, and the
        // noted amendment is cleared. last_used takes the collection day, not the day of the
        // export.
        tx.exec("UPDATE `customer_sepa_mandates` SET `last_used` = ?, `sequence_type` = CASE WHEN `sequence_type` = "
                "'FRST' THEN 'RCUR' ELSE `sequence_type` END, `amend_orig_reference` = NULL, `amend_orig_iban` = "
                "NULL WHERE `mandate_reference` IN (" + db::platzhalter(bis - von) + ")",
                p);
      } catch (...) {
        rethrowWrapped("Mandat " + mandate[von] + " konnte nicht fortgeschrieben werden");
      }
    }
    return xml;
  });
  try {
    // The export is already committed, so a failure here is logged and the result is still
    // returned.
    SyncSepaRequests();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("SEPA-Synchronisation nach dem Export: ") + e.what());
  }
  return erg;
}

// Counterpart for credit transfers. Here the sources are locked and asked for their payable
// amount, and the file is built once, inside the transaction, without a trial run before it.
SepaExportErgebnis SepaExportRepository::CreateQueueExport(int64_t bankAccountID, const std::string& name,
                                                           const std::string& executionDate,
                                                           const std::vector<int64_t>& idsIn, int64_t userID) const {
  std::vector<int64_t> ids = positiv(idsIn);
  if (bankAccountID <= 0 || ids.empty()) throw Error("bitte Bankkonto und mindestens eine Position auswählen");
  std::optional<db::Row> konto;
  try {
    konto = DB.queryRow("SELECT `account_holder`, `iban`, COALESCE(`bic`, '') FROM `bank_accounts` WHERE `id` = ?",
                        {bankAccountID});
  } catch (...) {
    rethrowWrapped("Bankkonto nicht gefunden");
  }
  std::string holder = konto->get<std::string>(0), iban = konto->get<std::string>(1), bic = konto->get<std::string>(2);
  auto now = Jetzt();
  // Without a given date the transfer is due today, with no lead time as for a direct debit.
  std::string datum = executionDate.empty() ? sepaTag(now) : executionDate;
  std::string exportName = name.empty() ? sepaTag(now) + "_Ueberweisung" : name;
  std::string in = db::platzhalter(ids.size());
  db::Params pids(ids.begin(), ids.end());
  try {
    db::Params p{bankAccountID};
    p.insert(p.end(), pids.begin(), pids.end());
    db::mitWiederholung([&] {
      DB.exec("UPDATE `sepa_requests` SET `bank_account_id` = ? WHERE `request_type` = 'credit_transfer' AND "
              "`status` = 'open' AND (`bank_account_id` IS NULL OR `bank_account_id` = 0) AND `id` IN (" + in + ")",
              p);
    });
  } catch (const std::exception& e) {
    // Unlike for direct debits this does not stop the export: orders that already carry the
    // account can still go out, and the query below picks no others.
    log::line(log::kWarnung, std::string("Überweisungen nicht dem Bankkonto zugeordnet: ") + e.what());
  }
  db::Rows rows;
  try {
    db::Params p{bankAccountID};
    p.insert(p.end(), pids.begin(), pids.end());
    rows = DB.query("SELECT `id`, `source_type`, `source_id`, `account_holder`, `iban`, `amount`, "
                    "COALESCE(`reference_number`, ''), COALESCE(`remittance_info`, '') FROM `sepa_requests` WHERE "
                    "`request_type` = 'credit_transfer' AND `status` = 'open' AND `bank_account_id` = ? AND `id` IN (" +
                        in + ") ORDER BY `id`",
                    p);
  } catch (...) {
    rethrowWrapped("Vormerkungen konnten nicht geladen werden");
  }
  if (rows.empty()) throw Error("keine offenen Vormerkungen ausgewählt");
  for (const auto& r : rows) {
    if (!betriebe::IsValidIBAN(r.get<std::string>(4))) {
      // Orders may lack a reference; the recipient's name then identifies them in the message.
      std::string label = r.get<std::string>(6).empty() ? r.get<std::string>(3) : r.get<std::string>(6);
      throw Error(label + ": die IBAN des Empfängers (" + r.get<std::string>(4) + ") ist ungültig (Prüfziffer)");
    }
  }
  std::vector<CTTransaction> txs;
  for (const auto& r : rows) {
    CTTransaction t;
    t.CreditorAddr = sepaAnschriftFuer(DB, r.get<std::string>(4), r.get<std::string>(1), r.get<int64_t>(2),
                                       r.get<std::string>(3), r.get<std::string>(6));
    // The reference stands in for a missing remittance text.
    t.RemittanceInfo = !r.get<std::string>(7).empty() ? r.get<std::string>(7) : r.get<std::string>(6);
    t.EndToEndID = sepaEndToEndID(r.get<int64_t>(0), now);
    t.Amount = RoundN(r.get<double>(5), 2);
    t.CreditorName = r.get<std::string>(3);
    t.CreditorIBAN = r.get<std::string>(4);
    txs.push_back(t);
  }
  SepaExportErgebnis erg = exportFestschreiben("credit_transfer", bankAccountID, exportName, datum, userID,
                                                [&](db::Tx& tx, int64_t exportID) {
    // Each transfer under the lock of its source's group, checked against
    // what the source may be paid there: a refund or payout another door
    // paid or queued since the re-check stops the export.
    std::vector<int64_t> belege;
    // Outgoing documents are gathered and locked in one call ahead of the loop; incoming invoices
    // are locked one at a time inside it, just before their amount is read.
    for (const auto& r : rows)
      if (r.get<std::string>(1) == "betrieb_refund" || r.get<std::string>(1) == "self_billing")
        belege.push_back(r.get<int64_t>(2));
    AusgangGruppenSperren(tx, belege);
    for (const auto& r : rows) {
      if (r.get<std::string>(1) == "incoming_invoice") EingangSperren(tx, r.get<int64_t>(2));
      const Zahlbarkeit z = QuelleZahlbarTx(tx, r.get<std::string>(1), r.get<int64_t>(2), datum);
      // Stops for an order above what may be paid, not for one below: 100.00 against 98.00 payable
      // is refused, 98.00 against 100.00 goes out as it is. The payable amount is the one for the
      // execution day, which may include a discount.
      if (z.Zustand != "zahlbar" || RoundN(r.get<double>(5), 2) > z.Betrag + 0.004) {
        const std::string label = r.get<std::string>(6).empty() ? r.get<std::string>(3) : r.get<std::string>(6);
        throw Error(label + " wurde inzwischen geändert (" +
                    (z.Zustand != "zahlbar" ? z.Grund : "zu zahlen sind " + komma2(z.Betrag) + " €") +
                    ") – bitte die Seite neu laden; nichts exportiert");
      }
    }
    std::string xml;
    try {
      xml = GeneratePain001(exportID, holder, iban, bic, datum, txs, now);
    } catch (...) {
      rethrowWrapped("SEPA-Überweisungsdatei konnte nicht erzeugt werden");
    }
    std::string zeit = sepaZeitpunkt(now);
    std::vector<Position> pos;
    // rows and txs share the index. Sequence type and mandate stay empty, as they belong to direct
    // debits.
    for (size_t i = 0; i < rows.size(); ++i)
      pos.push_back({rows[i].get<int64_t>(0), rows[i].get<std::string>(1), rows[i].get<int64_t>(2), txs[i].Amount,
                     rows[i].get<std::string>(6), endToEnd(txs[i].EndToEndID), "", ""});
    positionenSpeichern(tx, exportID, pos);
    // One update per order here, so that a failure can name exactly the order concerned and its
    // planned booking can follow at once.
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      int64_t id = r.get<int64_t>(0);
      std::string nummer = r.get<std::string>(6);
      db::ExecResult u;
      try {
        u = tx.exec("UPDATE `sepa_requests` SET `status` = 'exported', `last_exported_at` = ? WHERE `id` = ? AND "
                    "`status` = 'open'",
                    {zeit, id});
      } catch (...) {
        rethrowWrapped("Vormerkung konnte nicht als exportiert markiert werden");
      }
      // Zero rows mean the order is no longer open. The exception keeps the commit from being
      // reached, so the items and the orders marked in earlier rounds do not stand either.
      if (u.rowsAffected != 1)
        throw Error((nummer.empty() ? r.get<std::string>(3) : nummer) +
                    " wurde inzwischen bereits exportiert – bitte die Seite neu laden");
      // The planned booking behind the order moves on in the same transaction. The row count is
      // not checked: a booking in another state than 'planned' keeps it and does not stop the
      // export.
      if (r.get<std::string>(1) == "booking_transfer") {
        try {
          tx.exec("UPDATE `booking_transfers` SET `status` = 'exported' WHERE `id` = ? AND `status` = 'planned'",
                  {r.get<int64_t>(2)});
        } catch (...) {
          rethrowWrapped("geplante Überweisung konnte nicht fortgeschrieben werden");
        }
      }
    }
    return xml;
  });
  return erg;
}

}  // namespace kh::finance
