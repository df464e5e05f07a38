#include "betriebe/stamm/nummernkreise.h"
#include "common/uhr.h"
#include "finance/kontenfindung.h"
#include "betriebe/stamm/praefixe.h"
#include "betriebe/stamm/wiederholung.h"

#include <algorithm>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"

namespace kh::betriebe {

namespace {

std::string pad(int64_t counter, int64_t digits) {
  std::string s = std::to_string(counter);
  const size_t width = static_cast<size_t>(std::max<int64_t>(digits, 3));
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// LIKE pattern matching texts that begin with `head` literally ('!' escapes).
std::string likePrefix(const std::string& head) {
  std::string out;
  for (char c : head) {
    if (c == '!' || c == '%' || c == '_') out += '!';
    out += c;
  }
  return out + "%";
}

// The value of a remainder of digits only; nullopt for any other character,
// for an empty remainder and for values the counter column cannot hold.
std::optional<int64_t> digitsValue(std::string_view rest) {
  if (rest.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v >= 4294967295LL) return std::nullopt;
  }
  return v;
}

// Rows a concurrent MariaDB transaction may still commit below the highest
// id seen; these are looked at again on the next draw.
constexpr int64_t kNachlauf = 256;

struct Bereich {
  std::string type;  // sequence_type
  int64_t year = 0;
  std::string table, column;  // numbered table and its number column
  std::string head;           // the part every number of the range begins with
  std::string extraWhere;     // condition on the numbered table ("" or "... AND")
  db::Params extraParams;
};

// The rest of a draw once the counter row is read under its lock: reconcile
// with the numbered table and store the new counter, inside tx.
int64_t drawWeiter(db::Tx& tx, int64_t betriebID, const Bereich& b, const db::Row& row, bool maria) {
  int64_t counter = 0, checked = 0;
  try {
    counter = row.get<int64_t>(0);
    checked = row.get<int64_t>(1);
  } catch (const std::exception&) {
    rethrowWrapped("Nummernkreis konnte nicht gelesen werden");
  }

  // Reconcile with numbers that reached the table past the counter (imports,
  // restored data): only rows added since the last draw are compared, so a
  // draw costs the same however many numbers exist.
  int64_t newest = checked;
  try {
    // The highest id and the rows below it in one statement: the counter
    // row stays locked for every statement of the draw. The first column
    // is the highest id on every row, also on the one row without a match.
    const std::string von = maria ? "GREATEST(0, LEAST(?, m.`hoch`) - " + std::to_string(kNachlauf) + ")" : "?";
    db::Params p{checked};
    for (const auto& v : b.extraParams) p.push_back(v);
    p.push_back(likePrefix(b.head));
    const db::Rows rows = tx.query("SELECT m.`hoch`, t.`" + b.column + "` FROM (SELECT COALESCE(MAX(`id`), 0) AS `hoch` "
                                   "FROM `" + b.table + "`) m LEFT JOIN `" + b.table + "` t ON t.`id` > " + von +
                                   " AND t.`id` <= m.`hoch` AND " + (b.extraWhere.empty() ? "" : "t." + b.extraWhere) + "t.`" + b.column +
                                   "` LIKE ? ESCAPE '!'",
                                   p);
    if (!rows.empty()) newest = rows.front().get<int64_t>(0);
    for (const auto& r : rows) {
      if (r.at(1).isNull()) continue;
      const std::string num = r.get<std::string>(1);
      if (num.size() <= b.head.size()) continue;
      if (auto v = digitsValue(std::string_view(num).substr(b.head.size()))) counter = std::max(counter, *v);
    }
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;  // the caller's transaction is gone
    // The number then follows from the counter alone; the next draw
    // compares the same rows again.
    log::line(log::kWarnung, "Nummernkreis " + b.type + " " + std::to_string(b.year) +
                                 ": Abgleich mit " + b.table + " fehlgeschlagen: " + e.what());
    newest = checked;
  }

  try {
    tx.exec("UPDATE `number_sequences` SET `last_number` = ?, `reconciled_through_id` = ? "
            "WHERE `betrieb_id` = ? AND `sequence_type` = ? AND `year` = ?",
            {counter + 1, std::max(newest, checked), betriebID, b.type, b.year});
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Nummernkreis konnte nicht aktualisiert werden");
  }
  return counter + 1;
}

int64_t draw(const Numbering& n, int64_t betriebID, const Bereich& b) {
  const bool maria = n.Dialect == db::kMariaDB;
  const db::Params key{betriebID, b.type, b.year};
  const std::string ensure =
      std::string(maria ? "INSERT IGNORE" : "INSERT OR IGNORE") +
      " INTO `number_sequences` (`betrieb_id`, `sequence_type`, `year`, `last_number`) VALUES (?, ?, ?, 0)";
  const std::string sel =
      "SELECT `last_number`, `reconciled_through_id` FROM `number_sequences` "
      "WHERE `betrieb_id` = ? AND `sequence_type` = ? AND `year` = ?" +
      std::string(maria ? " FOR UPDATE" : "");
  std::optional<db::Tx> tx(n.DB.begin());
  std::optional<db::Row> row;
  try {
    if (maria) {
      // Lock first; a missing row is created outside the transaction. An
      // INSERT IGNORE inside it would take a shared lock on a row made by a
      // concurrent drawer and then need to upgrade it, which InnoDB breaks
      // up as deadlock again and again.
      row = tx->queryOpt(sel, key);
      if (!row) {
        tx->rollback();
        tx.reset();
        n.DB.exec(ensure, key);
        tx.emplace(n.DB.begin());
      }
    } else {
      tx->exec(ensure, key);  // SQLite: the transaction holds the only connection
    }
  } catch (const std::exception&) {
    rethrowWrapped("Nummernkreis konnte nicht initialisiert werden");
  }
  try {
    if (!row) row = tx->queryRow(sel, key);
  } catch (const std::exception&) {
    rethrowWrapped("Nummernkreis konnte nicht gelesen werden");
  }
  const int64_t next = drawWeiter(*tx, betriebID, b, *row, maria);
  tx->commit();
  return next;
}

// The draw inside the caller's transaction: the counter row is locked until
// that transaction ends, so a rolled-back caller leaves the counter as it was.
int64_t drawTx(db::Tx& tx, const Numbering& n, int64_t betriebID, const Bereich& b) {
  const bool maria = n.Dialect == db::kMariaDB;
  const db::Params key{betriebID, b.type, b.year};
  const std::string sel =
      "SELECT `last_number`, `reconciled_through_id` FROM `number_sequences` "
      "WHERE `betrieb_id` = ? AND `sequence_type` = ? AND `year` = ?" +
      std::string(maria ? " FOR UPDATE" : "");
  std::optional<db::Row> row;
  try {
    row = tx.queryOpt(sel, key);
    if (!row) {
      tx.exec(std::string(maria ? "INSERT IGNORE" : "INSERT OR IGNORE") +
                  " INTO `number_sequences` (`betrieb_id`, `sequence_type`, `year`, `last_number`) VALUES (?, ?, ?, 0)",
              key);
    }
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Nummernkreis konnte nicht initialisiert werden");
  }
  try {
    if (!row) row = tx.queryRow(sel, key);
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
    rethrowWrapped("Nummernkreis konnte nicht gelesen werden");
  }
  return drawWeiter(tx, betriebID, b, *row, maria);
}

Bereich belegBereich(int64_t betriebID, const std::string& sequenceType, const std::string& prefix, int64_t year) {
  Bereich b;
  b.type = sequenceType;
  b.year = year;
  b.table = "documents";
  b.column = "document_number";
  b.head = prefix + std::to_string(year) + "-";
  // `+ 0` keeps the engines on the id range instead of the business index
  b.extraWhere = "`betrieb_id` + 0 = ? AND ";
  b.extraParams = {betriebID};
  return b;
}

Bereich kundenBereich(const std::string& prefix) {
  Bereich b;
  b.type = "customer";
  b.year = 0;
  b.table = "customers";
  b.column = "customer_number";
  b.head = prefix;
  return b;
}

// InnoDB may still choose a drawer as deadlock victim; the whole draw is
// then repeated.
int64_t drawRetrying(const Numbering& n, int64_t betriebID, const Bereich& b) {
  return mitWiederholung([&] { return draw(n, betriebID, b); });
}

}  // namespace

std::string formatDocumentNumber(const std::string& prefix, int64_t year, int64_t digits, int64_t counter) {
  return prefix + std::to_string(year) + "-" + pad(counter, digits);
}

std::string formatCustomerNumber(const std::string& prefix, int64_t digits, int64_t counter) {
  return prefix + pad(counter, digits);
}

std::string Numbering::NextDocumentNumber(int64_t betriebID, const std::string& sequenceType,
                                          const std::string& prefix, int64_t digits, int64_t year) const {
  Bereich b;
  b.type = sequenceType;
  b.year = year;
  b.table = "documents";
  b.column = "document_number";
  b.head = prefix + std::to_string(year) + "-";
  // `+ 0` keeps the engines on the id range instead of the business index
  b.extraWhere = "`betrieb_id` + 0 = ? AND ";
  b.extraParams = {betriebID};
  return formatDocumentNumber(prefix, year, digits, drawRetrying(*this, betriebID, b));
}

std::string Numbering::NextDocumentNumberTx(db::Tx& tx, int64_t betriebID, const std::string& sequenceType,
                                            const std::string& prefix, int64_t digits, int64_t year) const {
  return formatDocumentNumber(prefix, year, digits,
                              drawTx(tx, *this, betriebID, belegBereich(betriebID, sequenceType, prefix, year)));
}

std::string Numbering::NextCustomerNumber(int64_t betriebID, const std::string& prefix, int64_t digits) const {
  return formatCustomerNumber(prefix, digits, drawRetrying(*this, betriebID, kundenBereich(prefix)));
}

std::string Numbering::NextCustomerNumberTx(db::Tx& tx, int64_t betriebID, const std::string& prefix,
                                            int64_t digits) const {
  return formatCustomerNumber(prefix, digits, drawTx(tx, *this, betriebID, kundenBereich(prefix)));
}

std::string Numbering::PeekCustomerNumber(int64_t betriebID, const std::string& prefix, int64_t digits) const {
  if (betriebID <= 0) throw Error("kein aktiver Betrieb");
  auto row = DB.queryOpt(
      "SELECT `last_number` FROM `number_sequences` WHERE `betrieb_id` = ? AND `sequence_type` = 'customer' AND "
      "`year` = 0",
      {betriebID});
  const int64_t counter = row ? row->get<int64_t>(0) : 0;
  return formatCustomerNumber(prefix, digits, counter + 1);
}

bool transient(const std::exception& e) {
  if (db::isTransient(e)) return true;
  if (const auto* k = dynamic_cast<const Error*>(&e); k && k->cause()) {
    try {
      std::rethrow_exception(k->cause());
    } catch (const std::exception& c) {
      return transient(c);
    } catch (...) {
      // an exception of no standard type is never transient
    }
  }
  return false;
}

std::vector<BetriebPraefixe> PraefixeAllerBetriebe(const db::DB& db) {
  std::vector<BetriebPraefixe> out;
  const std::string heute = uhr::heuteISO();
  for (const auto& row : db.query("SELECT `name`, `tax_scheme`, `invoice_prefix`, `credit_note_prefix`, `offer_prefix`, "
                                  "`delivery_note_prefix`, `self_billing_prefix`, `id` FROM `betriebe` ORDER BY `id`")) {
    out.push_back({row.get<std::string>(0), row.get<std::string>(1),
                   finance::VersteuerungAm(db, row.get<int64_t>(7), heute), row.get<std::string>(2),
                   row.get<std::string>(3), row.get<std::string>(4), row.get<std::string>(5), row.get<std::string>(6)});
  }
  return out;
}

}  // namespace kh::betriebe
