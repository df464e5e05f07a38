/*
 * Builds the dunning list of one business and answers two smaller questions about stored dunnings.
 * Dunnings carry no business id in these queries, so the business is checked through the joined
 * document. The list query grows its WHERE text and its parameters side by side, so each added
 * condition must push its values in the order of its placeholders.
 */
#include "betriebe/mahnwesen/mahnverlauf.h"

#include <algorithm>
#include <optional>
#include <span>

#include "db/inliste.h"
#include "finance/ausgang_offen.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

// Keeps NULL apart from an empty text, which the plain string helpers would merge.
std::optional<std::string> verlaufText(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}

// Cuts a timestamp to its date: "2024-03-05 14:20:00" becomes "2024-03-05". NULL gives "", and
// shorter texts pass unchanged.
std::string verlaufDatum(const db::Value& v) {
  std::string s = v.isNull() ? "" : v.asString();
  return s.size() > 10 ? s.substr(0, 10) : s;
}

}  // namespace

Mahnverlauf MahnverlaufDesBetriebs(const db::DB& db, int64_t betriebID, const std::vector<int64_t>& neu, int64_t stufe,
                                   const std::string& versand, const std::string& suche, size_t neuHoechstens,
                                   int64_t hoechstens) {
  // The total is counted before the filters are built, so it stays the same whatever level, search
  // or row limit is chosen.
  Mahnverlauf out;
  // From the dunnings to their documents (CROSS JOIN keeps that order on
  // SQLite): a business has far fewer dunnings than documents.
  out.Alle = db
                 .queryRow("SELECT COUNT(*) FROM `dunnings` dn CROSS JOIN `documents` d ON d.`id` = dn.`document_id` "
                           "WHERE d.`betrieb_id` = ?",
                           {betriebID})
                 .get<int64_t>(0);
  std::string where = "WHERE d.`betrieb_id` = ?";
  db::Params p = {betriebID};
  if (!neu.empty()) {
    // With 700 ids and a maximum of 500, the first 500 in the caller's order are kept, which also
    // bounds the number of placeholders.
    const std::span<const int64_t> ersteNeue(neu.data(), std::min<size_t>(neu.size(), neuHoechstens));
    where += " AND dn.`id` IN (" + db::inListe(ersteNeue, p) + ")";
  }
  if (stufe >= 1) {
    where += " AND dn.`level` = ?";
    p.push_back(stufe);
  }
  // An empty sent_at counts as unsent just like NULL, so the two conditions split the dunnings
  // without overlap. Other values of versand add no filter.
  if (versand == "offen") where += " AND (dn.`sent_at` IS NULL OR dn.`sent_at` = '')";
  if (versand == "versendet") where += " AND dn.`sent_at` IS NOT NULL AND dn.`sent_at` <> ''";
  if (!suche.empty()) {
    // Number, invoice number and customer as one text, as the page shows
    // them: company name, else first and last name.
    const bool maria = db.isMariaDB();
    // MariaDB by default reads || as a logical OR, hence CONCAT there. For the parts a and b this
    // gives CONCAT(a, b) or (a || b). One NULL part would make the whole text NULL, so nullable
    // parts are wrapped in COALESCE.
    auto verbinde = [&](std::initializer_list<std::string> teile) {
      std::string out;
      for (const auto& t : teile) out += out.empty() ? t : (maria ? ", " : " || ") + t;
      return maria ? "CONCAT(" + out + ")" : "(" + out + ")";
    };
    const std::string name =
        "CASE WHEN TRIM(COALESCE(c.`company_name`, '')) <> '' THEN TRIM(c.`company_name`) ELSE TRIM(" +
        verbinde({"TRIM(COALESCE(c.`first_name`, ''))", "' '", "TRIM(COALESCE(c.`last_name`, ''))"}) + ") END";
    where += " AND INSTR(LOWER(" +
             verbinde({"COALESCE(dn.`dunning_number`, '')", "' '", "d.`document_number`", "' '", name}) +
             "), ?) > 0";
    // Only the column side is lowered in SQL. INSTR takes the text literally, so % and _ are not
    // wildcards.
    p.push_back(suche);
  }
  auto rows = db.query(
      "SELECT dn.`id`, dn.`dunning_number`, dn.`document_id`, dn.`level`, dn.`dunning_date`, dn.`fee`, "
      "dn.`interest`, dn.`due_date`, dn.`new_due_date`, dn.`sent_at`, d.`document_number`, d.`total_gross`, "
      "d.`paid_amount`, COALESCE(d.`currency`, 'EUR'), d.`customer_id`, d.`betrieb_id`, c.`company_name`, "
      "c.`first_name`, c.`last_name`, " +
          finance::AusgangOffenSQL("d") +
          " FROM `dunnings` dn CROSS JOIN `documents` d ON d.`id` = dn.`document_id` "
      "JOIN `customers` c ON c.`id` = d.`customer_id` " +
          where + " ORDER BY dn.`dunning_date` DESC, dn.`id` DESC LIMIT " + std::to_string(hoechstens),
      p);
  for (const auto& r : rows) {
    Dunning x;
    x.ID = r.get<int64_t>(0);
    x.DunningNumber = verlaufText(r.at(1));
    x.DocumentID = r.get<int64_t>(2);
    x.Level = r.get<int64_t>(3);
    x.DunningDate = verlaufDatum(r.at(4));
    x.Fee = r.get<double>(5);
    x.Interest = r.get<double>(6);
    x.DueDate = verlaufDatum(r.at(7));
    // Stays unset for NULL and for an empty text alike.
    if (auto n = verlaufDatum(r.at(8)); !n.empty()) x.NewDueDate = n;
    if (!r.at(9).isNull() && !r.at(9).asString().empty()) x.SentAt = r.at(9).asString().substr(0, 19);
    x.DocumentNumber = r.get<std::string>(10);
    x.TotalGross = r.get<double>(11);
    x.PaidAmount = r.get<double>(12);
    x.Currency = r.get<std::string>(13);
    x.CustomerID = r.get<int64_t>(14);
    x.BetriebID = r.get<int64_t>(15);
    x.CustomerDisplay =
        customerDisplay(verlaufText(r.at(16)), verlaufText(r.at(17)), verlaufText(r.at(18)));
    // Column 19 is the open amount computed by the shared SQL expression; NULL becomes 0 before
    // rounding to cents.
    x.Offen = money::RoundN(r.opt<double>(19).value_or(0), 2);
    out.Zeilen.push_back(std::move(x));
  }
  return out;
}

std::set<int64_t> MahnungenDesBetriebsUnter(const db::DB& db, int64_t betriebID, const std::vector<int64_t>& ids) {
  std::set<int64_t> out;
  // Without ids there is nothing to look up, and the IN list would have no entries.
  if (ids.empty()) return out;
  db::Params p = {betriebID};
  // The business id is already in p, so the ids follow it, matching the order of the placeholders.
  const std::string liste = db::inListe(ids, p);
  for (const auto& row : db.query("SELECT dn.`id` FROM `dunnings` dn CROSS JOIN `documents` d ON d.`id` = dn.`document_id` "
                                  "WHERE d.`betrieb_id` = ? AND dn.`id` IN (" +
                                      liste + ")",
                                  p))
    out.insert(row.get<int64_t>(0));
  return out;
}

int64_t HoechsteMahnstufe(const db::DB& db, int64_t documentID) {
  // MAX over no rows still returns one row holding NULL, which COALESCE turns into 0.
  return db.queryRow("SELECT COALESCE(MAX(`level`), 0) FROM `dunnings` WHERE `document_id` = ?", {documentID})
      .get<int64_t>(0);
}

}  // namespace kh::betriebe
