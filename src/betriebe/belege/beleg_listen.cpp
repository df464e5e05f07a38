// Document lists, the customer's document history and the start-page figures.
// Everything is filtered, counted, summed and paged in SQL; only the
// delivery-note value needs the lines of the matching notes.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "betriebe/belege/beleg_abfragen.h"
#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/belege.h"
#include "betriebe/artikel/preise.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "db/suchindex.h"
#include "db/woertersuche.h"
#include "finance/ausgang_offen.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

const std::map<std::string, std::string>& listenSortSpalten() {
  static const std::map<std::string, std::string> m = {
      {"number", "d.`document_number`"},
      {"date", "d.`document_date`"},
      {"customer",
       "COALESCE(NULLIF(c.`company_name`,''), NULLIF(c.`last_name`,''), NULLIF(c.`first_name`,''), "
       "c.`customer_number`)"},
      {"gross", "d.`total_gross`"},
      {"net", "d.`subtotal_net`"},
      {"status", "d.`status`"},
      {"due", "d.`due_date`"},
      {"delivery", "d.`delivery_date`"},
      {"payment", "d.`payment_method`"},
  };
  return m;
}

constexpr const char* kListenOffen = "d.`status` IN ('open','sent','partially_paid','overdue')";
constexpr const char* kListenVersandt =
    "EXISTS (SELECT 1 FROM `shipping_shipments` sh WHERE sh.`document_id` = d.`id` AND sh.`status` = 'created')";

struct ListenVersand {
  const char* Key;
  const char* Label;
  std::string Bedingung;
};

const std::vector<ListenVersand>& listenVersandStatus() {
  static const std::vector<ListenVersand> v = [] {
    const std::string nichtAus = " AND COALESCE(d.`shipping_excluded`, 0) = 0 AND ";
    const std::string offen = kListenOffen, bezahlt = "d.`status` = 'paid'", mit = kListenVersandt,
                      ohne = std::string("NOT ") + kListenVersandt;
    return std::vector<ListenVersand>{
        {"open_unshipped", "offen (ohne Versand)", "(" + offen + nichtAus + ohne + ")"},
        {"open_shipped", "offen (mit Versand)", "(" + offen + nichtAus + mit + ")"},
        {"paid_unshipped", "bezahlt (ohne Versand)", "(" + bezahlt + nichtAus + ohne + ")"},
        {"paid_shipped", "bezahlt (mit Versand)", "(" + bezahlt + nichtAus + mit + ")"},
    };
  }();
  return v;
}

std::string listenAusgabeZustand(const std::string& s) {
  const std::string fertig = "COALESCE(d.`is_locked`, 0) = 1 AND d.`status` NOT IN ('draft','cancelled') AND ";
  if (s == "printed") return "d.`printed_at` IS NOT NULL";
  if (s == "print_pending") return fertig + "d.`printed_at` IS NULL";
  if (s == "downloaded") return "d.`downloaded_at` IS NOT NULL";
  if (s == "download_pending") return fertig + "d.`downloaded_at` IS NULL";
  if (s == "email_sent") return "d.`email_sent_at` IS NOT NULL";
  if (s == "email_open") return fertig + "d.`email_sent_at` IS NULL";
  if (s == "shipped") return std::string("COALESCE(d.`shipping_excluded`, 0) = 0 AND ") + kListenVersandt;
  if (s == "unshipped") return fertig + "COALESCE(d.`shipping_excluded`, 0) = 0 AND NOT " + kListenVersandt;
  if (s == "shipping_excluded") return "COALESCE(d.`shipping_excluded`, 0) = 1";
  return "";
}

// The businesses the caller may see, plus the one asked for: an empty list
// matches nothing, so a missing permission never widens to all businesses.
void listenBetriebe(std::string& where, db::Params& args, int64_t betriebID, const std::vector<int64_t>& erlaubt,
                    const char* spalte) {
  if (erlaubt.empty()) {
    where += " AND 1 = 0";
    return;
  }
  where += std::string(" AND ") + spalte + " IN (" + db::platzhalter(erlaubt.size()) + ")";
  for (int64_t b : erlaubt) args.push_back(b);
  if (betriebID > 0) {
    where += std::string(" AND ") + spalte + " = ?";
    args.push_back(betriebID);
  }
}

std::vector<Document> listenScannen(const db::Rows& rows) {
  std::vector<Document> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scanDocument(r));
  return out;
}

// From the kept groups of the business (see belegzahlen.h), in the order of
// their key, so that the slots of a group come together without a sort.
constexpr const char* kBelegzahlenSQL =
    "SELECT `document_type`, `status`, `is_provisional`, SUM(`documents`), SUM(`net_cents`), SUM(`tax_cents`), "
    "SUM(`gross_cents`) FROM `document_totals` WHERE `betrieb_id` = ? "
    "GROUP BY `document_type`, `status`, `is_provisional` HAVING SUM(`documents`) <> 0";

std::string listenZaehlSQL(const std::string& where) {
  // The sums are those of the rows the list shows: a cancelled invoice and
  // its cancellation both count, and so cancel each other out.
  return std::string("SELECT COUNT(*), COALESCE(SUM(d.`subtotal_net`), 0), COALESCE(SUM(d.`tax_total`), 0), "
                     "COALESCE(SUM(d.`total_gross`), 0)") +
         kBelegQuelle + " WHERE " + where;
}

std::string listenZeilenSQL(const db::Dialect& dialekt, const std::string& where, const std::string& sort,
                            const std::string& dir) {
  return "SELECT " + belegSpalten(dialekt) + kBelegQuelle + " WHERE " + where + " ORDER BY " +
         documentListOrderBy(sort, dir) + " LIMIT ? OFFSET ?";
}

// The ids of a search's page: the hits read in the table's order and
// sorted (the unary plus keeps SQLite from walking a date index backwards
// and jumping across the file for every row), of the document and its
// customer only, which the filter and the orders read.
std::string listenTrefferSQL(const std::string& where, const std::string& sort, const std::string& dir) {
  std::string ordnung = documentListOrderBy(sort, dir);
  // "<column> DIR, d.`id` DIR": both terms get the plus.
  if (const size_t id = ordnung.rfind(", d.`id`"); id != std::string::npos)
    ordnung = "+" + ordnung.substr(0, id) + ", +" + ordnung.substr(id + 2);
  return "SELECT d.`id` FROM `documents` d LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE " + where +
         " ORDER BY " + ordnung + " LIMIT ? OFFSET ?";
}

// The ids of a page asked by its number, without a search: the rows passed
// are read by what the filter and the order read, the customer only for its
// order. The invoice list of one business (its kinds together) by date is
// passed in the index of the business's days (named: a plan must not flip
// with the statistics), which holds the id, the kind, the provisional mark
// and the state, so that the rows passed are read from the index alone; a
// list of one kind by date passes the index of its kind's days; the other
// orders have no index of their own and sort the ids of the filter's rows,
// as their first page does.
std::string listenSeitenSQL(const db::Dialect& dialekt, const std::string& where, const DocumentListFilter& f) {
  const auto& m = listenSortSpalten();
  const std::string sort = m.count(f.Sort) ? f.Sort : "date";
  std::string index;
  if (sort == "date" && f.BetriebID > 0 && f.DocType == "invoice" && f.SubType.empty())
    index = dialekt == db::kMariaDB ? " FORCE INDEX (`idx_documents_betrieb_datum`)"
                                    : " INDEXED BY `idx_documents_betrieb_datum`";
  return "SELECT d.`id` FROM `documents` d" + index +
         (sort == "customer" ? " LEFT JOIN `customers` c ON c.`id` = d.`customer_id`" : "") + " WHERE " + where +
         " ORDER BY " + documentListOrderBy(f.Sort, f.Dir) + " LIMIT ? OFFSET ?";
}

// The column of a sort the list can go on from a row's place in (one every
// row has, so that a place is a value and an id); none for the others.
const std::string* listenStellenSpalte(const std::string& sort) {
  static const std::string datum = "d.`document_date`", nummer = "d.`document_number`";
  if (sort == "number") return &nummer;
  if (sort == "date") return &datum;
  return nullptr;
}

// The kinds a list shows, as the filter of ListFiltered gives them.
bool listenTypPasst(const DocumentListFilter& f, const std::string& typ) {
  if (f.DocType != "invoice") return typ == f.DocType;
  if (f.SubType.empty()) return typ != "offer" && typ != "delivery_note" && typ != "self_billing";
  return typ == f.SubType;
}

// Whether the count and sums of the list follow from the groups of kind
// and status of its business: no search, dates, delivery or shipping state,
// no credit-note subtype (those look at other rows), not the delivery
// notes (their value comes from the lines), and a business the caller may see.
bool listenNachGruppen(const DocumentListFilter& f) {
  if (f.BetriebID <= 0 ||
      std::find(f.ErlaubteBetriebe.begin(), f.ErlaubteBetriebe.end(), f.BetriebID) == f.ErlaubteBetriebe.end())
    return false;
  if (!trim(f.Q).empty() || !f.DateFrom.empty() || !f.DateTo.empty() || !listenAusgabeZustand(f.InvState).empty())
    return false;
  if (f.DocType == "delivery_note" || f.SubType == "storno" || f.SubType == "credit_note") return false;
  for (const auto& st : f.Status)
    for (const auto& v : listenVersandStatus())
      if (st == v.Key) return false;
  return true;
}

}  // namespace

bool BelegGruppeInListe(const DocumentListFilter& f, const BelegGruppe& g) {
  return !g.Vorlaeufig && listenTypPasst(f, g.Typ);
}

std::vector<BelegGruppe> BelegListen::Belegzahlen(int64_t betriebID) const {
  std::vector<BelegGruppe> out;
  try {
    for (const auto& r : q(kBelegzahlenSQL, {betriebID})) {
      BelegGruppe g;
      g.Typ = r.get<std::string>(0);
      g.Status = r.get<std::string>(1);
      g.Vorlaeufig = r.get<int64_t>(2) != 0;
      g.Anzahl = r.get<int64_t>(3);
      g.Netto = r.get<double>(4) / 100.0;
      g.Steuer = r.get<double>(5) / 100.0;
      g.Brutto = r.get<double>(6) / 100.0;
      out.push_back(std::move(g));
    }
  } catch (const std::exception&) {
    rethrowWrapped("Belege zählen fehlgeschlagen");
  }
  return out;
}

std::vector<std::pair<std::string, db::Params>> BelegListen::ListenAnweisungen(
    const DocumentListFilter& f) const {
  std::string where;
  db::Params args;
  listenFilter(f, where, args);
  std::vector<std::pair<std::string, db::Params>> out;
  if (listenNachGruppen(f)) out.emplace_back(kBelegzahlenSQL, db::Params{f.BetriebID});
  else out.emplace_back(listenZaehlSQL(where), args);
  db::Params p = args;
  p.push_back(f.PerPage < 1 ? 25 : f.PerPage);
  p.push_back(int64_t(0));
  // A search reads its page's ids first, then their rows by id.
  out.emplace_back(trim(f.Q).empty() ? listenZeilenSQL(dialect(), where, f.Sort, f.Dir)
                                     : listenTrefferSQL(where, f.Sort, f.Dir),
                   std::move(p));
  return out;
}

std::vector<VersandStatusOption> VersandStatusOptionen() {
  std::vector<VersandStatusOption> out;
  for (const auto& v : listenVersandStatus()) out.push_back({v.Key, v.Label});
  return out;
}

std::string documentListOrderBy(const std::string& sort, const std::string& dir) {
  const auto& m = listenSortSpalten();
  auto it = m.find(sort);
  if (it == m.end()) return "d.`document_date` DESC, d.`id` DESC";
  const std::string w = toLower(dir) == "desc" ? "DESC" : "ASC";
  return it->second + " " + w + ", d.`id` " + w;
}

std::string documentListSuchindex(bool maria) {
  // One union of ids, so that the database reads the few documents it names
  // by their keys instead of testing every document against three lists;
  // as a derived table, which MariaDB builds once (a union right inside the
  // IN it would run again for every document).
  return " AND d.`id` IN (SELECT * FROM (" +
         db::suchindexZeilen(maria, "documents_suche", "documents",
                             "`document_number`, `reference`, `order_number`, `contract_number`, `notes_customer`, "
                             "`notes_internal`, `additional_text`, `payment_terms`") +
         " UNION SELECT k.`id` FROM `documents` k WHERE " +
         db::suchindexIn(maria, "k.`customer_id`", "customers_suche", "customers",
                         "`customer_number`, `company_name`, `first_name`, `last_name`") +
         " UNION SELECT p.`document_id` FROM `document_items` p WHERE " +
         db::suchindexIn(maria, "p.`id`", "document_items_suche", "document_items",
                         "`sku`, `name`, `short_description`, `description`") +
         ") `treffer`)";
}

void BelegListen::appendDocumentListSearch(std::string& where, db::Params& args, const std::string& q) const {
  const std::string t = trim(q);
  if (t.empty()) return;
  const bool sqlite = Numbering ? Numbering->Dialect == db::kSQLite : false;
  const std::string vollname = sqlite ? "COALESCE(c.`first_name`,'') || ' ' || COALESCE(c.`last_name`,'')"
                                      : "CONCAT(COALESCE(c.`first_name`,''), ' ', COALESCE(c.`last_name`,''))";
  const std::vector<std::string> felder = {
      "d.`document_number`", "d.`reference`",   "d.`order_number`",   "d.`contract_number`", "c.`customer_number`",
      "c.`company_name`",    "c.`first_name`",  "c.`last_name`",      vollname,              "d.`notes_customer`",
      "d.`notes_internal`",  "d.`additional_text`", "d.`payment_terms`"};
  std::string s;
  for (const auto& f : felder) s += (s.empty() ? "" : " OR ") + f + " LIKE ?";
  s += " OR EXISTS (SELECT 1 FROM `document_items` di WHERE di.`document_id` = d.`id` AND (di.`sku` LIKE ? OR "
       "di.`name` LIKE ? OR di.`short_description` LIKE ? OR di.`description` LIKE ?))";
  // The search indexes of documents, customers and positions name the
  // candidates; the LIKEs keep the answer. Shorter searches have no index
  // to ask.
  const bool maria = dialect() == db::kMariaDB;
  if (const auto anfrage = db::suchindexAnfrage(maria, t)) {
    where += documentListSuchindex(maria);
    for (int i = 0; i < 3; ++i) args.push_back(*anfrage);
  }
  where += " AND (" + s + ")";
  for (int i = 0; i < 17; ++i) args.push_back("%" + t + "%");
}

void BelegListen::listenFilter(const DocumentListFilter& f, std::string& where, db::Params& args) const {
  where = "COALESCE(d.`is_provisional`, 0) = 0";
  if (f.DocType == "invoice") {
    if (f.SubType.empty()) {
      where += " AND d.`document_type` NOT IN ('offer','delivery_note','self_billing')";
    } else if (f.SubType == "storno" || f.SubType == "credit_note") {
      where += std::string(" AND d.`document_type` = 'credit_note' AND ") + (f.SubType == "storno" ? "" : "NOT ") +
               "EXISTS (SELECT 1 FROM `documents` o WHERE o.`cancelled_by_document_id` = d.`id`)";
    } else {
      where += " AND d.`document_type` = ?";
      args.push_back(f.SubType);
    }
  } else {
    where += " AND d.`document_type` = ?";
    args.push_back(f.DocType);
  }
  // A search reads every row of the business anyway: in the table's order
  // (SQLite: the unary plus keeps the planner off the business indexes,
  // whose order would make the same reads jump across the file).
  listenBetriebe(where, args, f.BetriebID, f.ErlaubteBetriebe, trim(f.Q).empty() ? "d.`betrieb_id`" : "+d.`betrieb_id`");
  appendDocumentListSearch(where, args, f.Q);
  if (!f.DateFrom.empty()) {
    where += " AND d.`document_date` >= ?";
    args.push_back(f.DateFrom);
  }
  if (!f.DateTo.empty()) {
    where += " AND d.`document_date` <= ?";
    args.push_back(f.DateTo);
  }
  if (!f.Status.empty()) {
    std::vector<std::string> terme, einfach;
    for (const auto& st : f.Status) {
      auto it = std::find_if(listenVersandStatus().begin(), listenVersandStatus().end(),
                             [&](const ListenVersand& v) { return st == v.Key; });
      if (it != listenVersandStatus().end()) terme.push_back(it->Bedingung);
      else einfach.push_back(st);
    }
    if (!einfach.empty()) {
      terme.push_back("d.`status` IN (" + db::platzhalter(einfach.size()) + ")");
      for (const auto& e : einfach) args.push_back(e);
    }
    std::string oder;
    for (const auto& t : terme) oder += (oder.empty() ? "" : " OR ") + t;
    where += " AND (" + oder + ")";
  }
  if (auto z = listenAusgabeZustand(f.InvState); !z.empty()) where += " AND " + z;

}

DocumentListResult BelegListen::ListFiltered(const DocumentListFilter& f) const {
  std::string where;
  db::Params args;
  listenFilter(f, where, args);
  const std::string quelle = kBelegQuelle;
  DocumentListResult res;
  if (listenNachGruppen(f)) {
    // A filter by kind and status only: the count and the sums follow from
    // the groups of the business, which the status tabs need anyway.
    res.Gruppen = Belegzahlen(f.BetriebID);
    double netto = 0, steuer = 0, brutto = 0;
    for (const auto& g : *res.Gruppen) {
      if (!BelegGruppeInListe(f, g)) continue;
      if (!f.Status.empty() && std::find(f.Status.begin(), f.Status.end(), g.Status) == f.Status.end()) continue;
      res.Total += g.Anzahl;
      netto += g.Netto;
      steuer += g.Steuer;
      brutto += g.Brutto;
    }
    res.SummeNetto = money::RoundN(netto, 2);
    res.SummeSteuer = money::RoundN(steuer, 2);
    res.SummeBrutto = money::RoundN(brutto, 2);
  } else {
    try {
      auto r = q1(listenZaehlSQL(where), args);
      res.Total = r->get<int64_t>(0);
      res.SummeNetto = money::RoundN(r->get<double>(1), 2);
      res.SummeSteuer = money::RoundN(r->get<double>(2), 2);
      res.SummeBrutto = money::RoundN(r->get<double>(3), 2);
    } catch (const std::exception&) {
      rethrowWrapped("Rechnungen zählen fehlgeschlagen");
    }
  }
  res.PerPage = f.PerPage < 1 ? 25 : f.PerPage;
  res.Page = f.Page < 1 ? 1 : f.Page;
  res.TotalPages = std::max<int64_t>(1, (res.Total + res.PerPage - 1) / res.PerPage);
  if (res.Page > res.TotalPages) res.Page = res.TotalPages;
  const int64_t offset = res.PerPage * (res.Page - 1);

  const bool lieferscheine = f.DocType == "delivery_note";
  const std::string idSQL = "SELECT d.`id`" + quelle + " WHERE " + where;
  db::Rows rows;
  if (lieferscheine && f.Sort == "net") {
    const auto ids = lieferscheineNachWert("SELECT d.`id`, d.`status`" + quelle + " WHERE " + where, args, f.Dir);
    std::vector<int64_t> seite;
    for (int64_t i = offset; i < std::min<int64_t>(int64_t(ids.size()), res.PerPage * res.Page); ++i)
      seite.push_back(ids[size_t(i)]);
    if (seite.empty()) seite.push_back(0);
    db::Params p = args;
    for (int64_t id : seite) p.push_back(id);
    try {
      rows = q("SELECT " + belegSpalten(dialect()) + quelle + " WHERE " + where + " AND d.`id` IN (" +
                   db::platzhalter(seite.size()) + ")",
               p);
    } catch (const std::exception&) {
      rethrowWrapped("Rechnungen laden fehlgeschlagen");
    }
    res.Documents = listenScannen(rows);
    std::map<int64_t, size_t> platz;
    for (size_t i = 0; i < seite.size(); ++i) platz.emplace(seite[i], i);
    std::stable_sort(res.Documents.begin(), res.Documents.end(),
                     [&](const Document& a, const Document& b) { return platz[a.ID] < platz[b.ID]; });
  } else {
    // A page near the one a row's place was shown on goes on from that
    // place by the index of the sorted column (see DocumentListFilter).
    const std::string* spalte = listenStellenSpalte(f.Sort);
    const bool ab = spalte && f.Nach && f.VonSeite > 0 && res.Page > f.VonSeite;
    const bool bis = spalte && !ab && f.Vor && f.VonSeite > 0 && res.Page < f.VonSeite;
    const bool suche = !trim(f.Q).empty();
    // The page before the place is read backwards from it.
    const std::string richtung = bis ? (toLower(f.Dir) == "desc" ? "asc" : "desc") : f.Dir;
    // The page's rows by their ids, in the order of the ids.
    const auto nachIds = [&](const std::vector<int64_t>& ids) {
      db::Rows zeilen;
      if (!ids.empty()) {
        db::Params ip;
        const std::string liste = db::inListe(ids, ip);
        zeilen = q("SELECT " + belegSpalten(dialect()) + kBelegQuelle + " WHERE d.`id` IN (" + liste + ")", ip);
      }
      std::map<int64_t, size_t> platz;
      for (size_t i = 0; i < ids.size(); ++i) platz.emplace(ids[i], i);
      auto docs = listenScannen(zeilen);
      std::sort(docs.begin(), docs.end(), [&](const Document& a, const Document& b) { return platz[a.ID] < platz[b.ID]; });
      return docs;
    };
    try {
      if (ab || bis) {
        // From the place on, in two ranges of the sorted column's index: the
        // rows of the place's value beyond its id, then those of the values
        // beyond it, each as far as the page reaches; a condition on value
        // and id together was read from the beginning of the value's rows.
        const auto& st = ab ? *f.Nach : *f.Vor;
        const bool kleiner = toLower(richtung) == "desc";
        const char* echt = kleiner ? " < " : " > ";
        const int64_t ueberspringen =
            ab ? (res.Page - f.VonSeite - 1) * res.PerPage : (f.VonSeite - res.Page - 1) * res.PerPage;
        const int64_t bisZu = ueberspringen + res.PerPage;
        const std::string dir = kleiner ? " DESC" : " ASC";
        // MariaDB is named the index of the days (of the business when the
        // list is of one): left to itself it walked the business's rows from
        // its newest for a range of days before the place. A search reads
        // its few hits first instead.
        const std::string index = dialect() == db::kMariaDB && f.Sort == "date" && !suche
                                      ? (f.BetriebID > 0 ? " FORCE INDEX (`idx_documents_betrieb_datum`)"
                                                         : " FORCE INDEX (`idx_documents_date`)")
                                      : "";
        const std::string von = " FROM `documents` d" + index +
                                " LEFT JOIN `customers` c ON c.`id` = d.`customer_id` WHERE " + where;
        std::vector<int64_t> ids;
        db::Params pa = args;
        pa.insert(pa.end(), {st.Wert, st.ID, bisZu});
        for (const auto& r : q("SELECT d.`id`" + von + " AND " + *spalte + " = ? AND d.`id`" + echt + "? ORDER BY d.`id`" +
                                   dir + " LIMIT ?",
                               pa))
          ids.push_back(r.get<int64_t>(0));
        if (int64_t(ids.size()) < bisZu) {
          db::Params pb = args;
          pb.insert(pb.end(), {st.Wert, bisZu - int64_t(ids.size())});
          for (const auto& r : q("SELECT d.`id`" + von + " AND " + *spalte + echt + "? ORDER BY " + *spalte + dir +
                                     ", d.`id`" + dir + " LIMIT ?",
                                 pb))
            ids.push_back(r.get<int64_t>(0));
        }
        ids.erase(ids.begin(), ids.begin() + std::min<int64_t>(ueberspringen, int64_t(ids.size())));
        if (int64_t(ids.size()) > res.PerPage) ids.resize(size_t(res.PerPage));
        res.Documents = nachIds(ids);
      } else if (suche) {
        // A search's hits are many rows: the page's ids first, by what the
        // filter and the order read (the document and its customer), then
        // the page's rows with everything they show by those ids, instead
        // of every hit joined and read whole for a page of them.
        db::Params p = args;
        p.push_back(res.PerPage);
        p.push_back(offset);
        std::vector<int64_t> ids;
        for (const auto& r : q(listenTrefferSQL(where, f.Sort, f.Dir), p)) ids.push_back(r.get<int64_t>(0));
        res.Documents = nachIds(ids);
      } else if (offset > 0) {
        // A page asked by its number (no row's place to go on from): its ids
        // first, passing the rows before it by what the filter and the
        // order read, then its rows with everything they show by those ids,
        // where every row passed was read whole with its joins.
        db::Params p = args;
        p.push_back(res.PerPage);
        p.push_back(offset);
        std::vector<int64_t> ids;
        for (const auto& r : q(listenSeitenSQL(dialect(), where, f), p)) ids.push_back(r.get<int64_t>(0));
        res.Documents = nachIds(ids);
      } else {
        db::Params p = args;
        p.push_back(res.PerPage);
        p.push_back(offset);
        rows = q(listenZeilenSQL(dialect(), where, f.Sort, f.Dir), p);
        res.Documents = listenScannen(rows);
      }
    } catch (const std::exception&) {
      rethrowWrapped("Rechnungen laden fehlgeschlagen");
    }
    if (bis) std::reverse(res.Documents.begin(), res.Documents.end());
    if (spalte && !res.Documents.empty()) {
      const auto stelle = [&](const Document& d) {
        return DocumentListFilter::Stelle{f.Sort == "number" ? d.DocumentNumber : d.DocumentDate.substr(0, 10), d.ID};
      };
      res.Erste = stelle(res.Documents.front());
      res.Letzte = stelle(res.Documents.back());
    }
  }
  if (lieferscheine) lieferscheinWerteSetzen(res, idSQL + " AND d.`status` <> 'cancelled'", args);
  for (const auto& d : res.Documents) {
    // A cancelled delivery note delivered nothing; a cancelled invoice is
    // met by its cancellation in the same list.
    if (lieferscheine && d.Status == "cancelled") continue;
    res.SeiteNetto = money::RoundN(res.SeiteNetto + (lieferscheine ? d.Lieferwert : d.SubtotalNet), 2);
    res.SeiteBrutto = money::RoundN(res.SeiteBrutto + d.TotalGross, 2);
  }
  return res;
}

std::map<int64_t, double> BelegListen::LieferscheinWerte(const std::vector<int64_t>& ids) const {
  std::map<int64_t, double> summe;
  if (ids.empty()) return summe;
  struct zeile {
    int64_t id, beleg, kunde, projekt, variante;
    double menge, preis;
  };
  std::vector<zeile> zeilen;
  for (size_t start = 0; start < ids.size(); start += 500) {
    const size_t n = std::min<size_t>(500, ids.size() - start);
    db::Params p(ids.begin() + long(start), ids.begin() + long(start + n));
    for (const auto& r :
         q("SELECT di.`id`, di.`document_id`, COALESCE(d.`customer_id`, 0), COALESCE(d.`project_id`, 0), "
           "COALESCE(di.`variant_id`, 0), di.`quantity`, COALESCE(di.`unit_price_net`, 0) FROM `document_items` di "
           "JOIN `documents` d ON d.`id` = di.`document_id` WHERE di.`document_id` IN (" +
               db::platzhalter(n) + ") AND COALESCE(di.`item_type`, '') <> 'discount'",
           p))
      zeilen.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<int64_t>(2), r.get<int64_t>(3), r.get<int64_t>(4),
                        r.get<double>(5), r.get<double>(6)});
  }
  const auto zurueck = ganz().ReturnedQuantities(ids);
  std::map<std::tuple<int64_t, int64_t, int64_t>, double> preise;
  for (const auto& z : zeilen) {
    const auto zr = zurueck.find(z.id);
    const double rest = z.menge - (zr == zurueck.end() ? 0.0 : zr->second);
    if (rest <= 0.00005) continue;
    double preis = z.preis;
    if (z.variante > 0) {
      const auto key = std::make_tuple(z.variante, z.kunde, z.projekt);
      if (auto it = preise.find(key); it != preise.end()) {
        preis = it->second;
      } else if (const auto np = ArtikelNettopreis(DB, z.variante, z.kunde, z.projekt); np.Gefunden) {
        preise.emplace(key, np.Preis);
        preis = np.Preis;
      }
    }
    summe[z.beleg] += money::RoundN(rest * preis, 4);
  }
  for (auto& [id, v] : summe) v = money::RoundN(v, 2);
  return summe;
}

void BelegListen::lieferscheinWerteSetzen(DocumentListResult& res, const std::string& idSQL,
                                                 const db::Params& p) const {
  std::vector<int64_t> ids;
  for (const auto& r : q(idSQL, p)) ids.push_back(r.get<int64_t>(0));
  const auto werte = LieferscheinWerte(ids);
  double s = 0;
  for (const auto& [id, v] : werte) s += v;
  res.SummeNetto = money::RoundN(s, 2);
  // A cancelled note delivered nothing: its row shows the 0 it adds to the
  // sum, so that the rows of every tab add up to the list's sum.
  for (auto& d : res.Documents) {
    auto it = werte.find(d.ID);
    d.Lieferwert = it != werte.end() && d.Status != "cancelled" ? it->second : 0.0;
  }
}

std::vector<int64_t> BelegListen::lieferscheineNachWert(const std::string& idSQL, const db::Params& p,
                                                               const std::string& dir) const {
  // idSQL yields id and status; cancelled notes sort by the 0 they show
  std::vector<int64_t> ids, zaehlen;
  for (const auto& r : q(idSQL + " ORDER BY d.`document_date` DESC, d.`id` DESC", p)) {
    ids.push_back(r.get<int64_t>(0));
    if (r.get<std::string>(1) != "cancelled") zaehlen.push_back(r.get<int64_t>(0));
  }
  const auto werte = LieferscheinWerte(zaehlen);
  auto wert = [&](int64_t id) {
    auto it = werte.find(id);
    return it == werte.end() ? 0.0 : it->second;
  };
  const bool auf = toLower(dir) == "asc";
  std::stable_sort(ids.begin(), ids.end(),
                   [&](int64_t a, int64_t b) { return auf ? wert(a) < wert(b) : wert(a) > wert(b); });
  return ids;
}

std::vector<Document> BelegListen::ListByTypeFilteredSorted(const std::string& type, int64_t betriebID,
                                                                   const std::string& search,
                                                                   const std::string& status,
                                                                   const std::string& sort, const std::string& dir,
                                                                   const std::vector<int64_t>& erlaubt) const {
  std::string where = "d.`document_type` = ?";
  db::Params args{type};
  listenBetriebe(where, args, betriebID, erlaubt, "d.`betrieb_id`");
  appendDocumentListSearch(where, args, search);
  if (!status.empty()) {
    where += " AND d.`status` = ?";
    args.push_back(status);
  }
  db::Rows rows;
  try {
    rows = q("SELECT " + belegSpalten(dialect()) + kBelegQuelle + " WHERE " + where + " ORDER BY " +
                 documentListOrderBy(sort, dir),
             args);
  } catch (const std::exception&) {
    rethrowWrapped("Rechnungen laden fehlgeschlagen");
  }
  return listenScannen(rows);
}

std::vector<Document> BelegListen::ListByTypeFiltered(const std::string& type, int64_t betriebID,
                                                             const std::string& search, const std::string& status,
                                                             const std::vector<int64_t>& erlaubt) const {
  return ListByTypeFilteredSorted(type, betriebID, search, status, "", "", erlaubt);
}

std::vector<Document> BelegListen::ListByType(const std::string& type, int64_t betriebID,
                                                     const std::vector<int64_t>& erlaubt) const {
  return ListByTypeFilteredSorted(type, betriebID, "", "", "", "", erlaubt);
}

std::vector<Document> BelegListen::List(int64_t betriebID, const std::vector<int64_t>& erlaubt) const {
  return ListByType("invoice", betriebID, erlaubt);
}

std::vector<Document> BelegListen::ListByCustomer(int64_t customerID, const std::string& type,
                                                         const std::vector<int64_t>& erlaubt) const {
  std::string where = "d.`customer_id` = ? AND d.`document_type` = ?";
  db::Params args{customerID, type};
  listenBetriebe(where, args, 0, erlaubt, "d.`betrieb_id`");
  db::Rows rows;
  try {
    rows = q("SELECT " + belegSpalten(dialect()) + kBelegQuelle + " WHERE " + where +
                 " ORDER BY d.`document_date` DESC, d.`id` DESC",
             args);
  } catch (const std::exception&) {
    rethrowWrapped("Beleghistorie laden fehlgeschlagen");
  }
  return listenScannen(rows);
}

db::Einzeilig BelegListen::UeberfaelligeRechnungenFrage(const std::string& today, const std::vector<int64_t>& erlaubt) {
  // The open invoices due before today from the kept counts by due date
  // (the businesses' totals less the days from today on, see
  // finance::FaelligVorSQL), and those marked overdue whose due date is not
  // before today or missing, each a range of the index on state and due
  // date: counted from the documents, the start page read every open
  // invoice.
  db::Einzeilig f;
  const finance::KeptSumSQL faellig = finance::FaelligVorSQL("invoices", erlaubt, today);
  f.params = faellig.params;
  const std::string markiert = "`status` = 'overdue' AND `document_type` = 'invoice' AND `is_locked` = 1 AND ";
  std::string spaeter = markiert + "`due_date` >= ?";
  f.params.emplace_back(today);
  listenBetriebe(spaeter, f.params, 0, erlaubt, "`betrieb_id`");
  std::string ohne = markiert + "`due_date` IS NULL";
  listenBetriebe(ohne, f.params, 0, erlaubt, "`betrieb_id`");
  f.sql = "SELECT " + faellig.sql + " + (SELECT COUNT(*) FROM `documents` WHERE " + spaeter +
          ") + (SELECT COUNT(*) FROM `documents` WHERE " + ohne + ") AS ueberfaellige_rechnungen";
  return f;
}

int64_t BelegListen::UeberfaelligeRechnungenAnzahl(const std::string& today,
                                                  const std::vector<int64_t>& erlaubt) const {
  const db::Einzeilig f = UeberfaelligeRechnungenFrage(today, erlaubt);
  return q1(f.sql, f.params)->get<int64_t>(0);
}

db::Einzeilig BelegListen::OffeneBelegeFrage(int64_t betriebID) {
  // From the kept groups (see belegzahlen.h): the open documents change
  // their status all the time, and counted from the documents' indexes the
  // figures walked every entry the changes left behind until the database
  // cleared them.
  db::Einzeilig f;
  f.sql =
      "SELECT SUM(CASE WHEN document_type = 'invoice' THEN documents ELSE 0 END) AS offene_rechnungen, "
      "SUM(CASE WHEN document_type = 'offer' THEN documents ELSE 0 END) AS offene_angebote, "
      "SUM(CASE WHEN document_type = 'invoice' AND status = 'overdue' THEN documents ELSE 0 END) AS ueberfaellige "
      "FROM document_totals WHERE document_type IN ('invoice', 'offer') AND is_locked = 1 AND "
      "status IN ('open', 'sent', 'partially_paid', 'overdue')";
  if (betriebID > 0) {
    f.sql += " AND betrieb_id = ?";
    f.params.emplace_back(betriebID);
  }
  f.spalten = 3;
  return f;
}

BelegListen::OffeneBelege BelegListen::OffeneBelegeAus(const db::Row& r, size_t ab) {
  OffeneBelege o;
  o.Rechnungen = r.opt<int64_t>(ab).value_or(0);
  o.Angebote = r.opt<int64_t>(ab + 1).value_or(0);
  o.Ueberfaellig = r.opt<int64_t>(ab + 2).value_or(0);
  return o;
}

BelegListen::OffeneBelege BelegListen::OffeneBelegeFuerMenue(int64_t betriebID) const {
  const db::Einzeilig f = OffeneBelegeFrage(betriebID);
  return OffeneBelegeAus(*q1(f.sql, f.params), 0);
}

db::Einzeilig BelegListen::RechnungsentwuerfeFrage(const std::vector<int64_t>& erlaubt) {
  // From the kept groups, as the open documents above.
  db::Einzeilig f;
  std::string where = "`document_type` = 'invoice' AND `is_locked` = 0 AND `status` = 'draft'";
  listenBetriebe(where, f.params, 0, erlaubt, "`betrieb_id`");
  f.sql = "SELECT COALESCE(SUM(`documents`), 0) AS rechnungsentwuerfe FROM `document_totals` WHERE " + where;
  return f;
}

int64_t BelegListen::RechnungsentwuerfeAnzahl(const std::vector<int64_t>& erlaubt) const {
  const db::Einzeilig f = RechnungsentwuerfeFrage(erlaubt);
  return q1(f.sql, f.params)->get<int64_t>(0);
}

betriebe::DashboardStats BelegListen::DashboardStats(const std::string& today, int64_t betriebID,
                                                            const std::vector<int64_t>& erlaubt) const {
  betriebe::DashboardStats out;
  {
    // The open invoices' count and what they come to, as the kept groups of
    // the documents hold them; overdue are those open whose due date has
    // passed, from the kept counts by due date.
    std::vector<int64_t> betriebe;
    for (int64_t b : erlaubt)
      if (betriebID <= 0 || b == betriebID) betriebe.push_back(b);
    try {
      const auto offen = finance::OffeneRechnungenGezaehlt(DB, {"open", "sent", "partially_paid", "overdue"}, betriebe);
      out.OpenInvoices = offen.Rechnungen;
      out.OpenInvoicesAmount = offen.Betrag;
      const finance::KeptSumSQL faellig = finance::FaelligVorSQL("invoices", betriebe, today);
      out.OverdueInvoices = q1("SELECT " + faellig.sql, faellig.params)->get<int64_t>(0);
    } catch (const std::exception&) {
      rethrowWrapped("Rechnungskennzahlen laden fehlgeschlagen");
    }
  }
  {
    // The newest of each business and kind by the index in the order of
    // their id, then the eight of them: a sort of every final document for
    // eight rows cost the start page most of its time. The index is named:
    // MariaDB's statistics after a burst of writes made it intersect the
    // indexes of business and kind and sort what they gave (about every
    // document of the business) instead of walking this one backwards.
    std::vector<int64_t> betriebe;
    for (int64_t b : erlaubt)
      if (betriebID <= 0 || b == betriebID) betriebe.push_back(b);
    db::Rows rows;
    // Without a business the statement still runs (and finds nothing): a
    // documents table that cannot be read says so.
    if (betriebe.empty()) betriebe.push_back(-1);
    {
      const std::string index = dialect() == db::kMariaDB ? " FORCE INDEX (`idx_documents_neueste`)"
                                                          : " INDEXED BY `idx_documents_neueste`";
      std::string neueste;
      db::Params args;
      for (int64_t b : betriebe)
        for (const char* art : {"invoice", "credit_note"}) {
          neueste += std::string(neueste.empty() ? "" : " UNION ALL ") +
                     "SELECT n.`id` FROM (SELECT `id` FROM `documents`" + index +
                     " WHERE `betrieb_id` = ? AND `document_type` = ? AND `is_locked` = 1 AND `status` <> 'draft' ORDER "
                     "BY `id` DESC LIMIT 8) n";
          args.push_back(b);
          args.push_back(std::string(art));
        }
      try {
        std::vector<int64_t> ids;
        for (const auto& r : q("SELECT a.`id` FROM (" + neueste + ") a ORDER BY a.`id` DESC LIMIT 8", args))
          ids.push_back(r.get<int64_t>(0));
        if (!ids.empty()) {
          db::Params p;
          const std::string liste = db::inListe(ids, p);
          rows = q("SELECT " + belegSpalten(dialect()) + kBelegQuelle + " WHERE d.`id` IN (" + liste +
                       ") ORDER BY d.`id` DESC",
                   p);
        }
      } catch (const std::exception&) {
        rethrowWrapped("neueste Belege laden fehlgeschlagen");
      }
    }
    out.RecentDocuments = listenScannen(rows);
  }
  return out;
}

std::optional<std::string> BelegartDesBelegs(const db::DB& db, int64_t id) {
  auto row = db.queryOpt("SELECT document_type FROM documents WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return row->get<std::string>(0);
}

std::map<std::string, int64_t> BelegeJeStatus(const db::DB& db, std::string_view docType, int64_t betriebID) {
  std::string sql = "SELECT status, COUNT(*) FROM documents WHERE document_type = ?";
  db::Params params{std::string(docType)};
  if (betriebID > 0) {
    sql += " AND betrieb_id = ?";
    params.emplace_back(betriebID);
  }
  sql += " GROUP BY status";
  std::map<std::string, int64_t> anzahl;
  for (const auto& row : db.query(sql, params)) anzahl[row.opt<std::string>(0).value_or("")] += row.get<int64_t>(1);
  return anzahl;
}

std::vector<ProjektbelegAnhang> AnhaengeDerProjektbelege(const db::DB& db, int64_t projectID, int limit) {
  std::vector<ProjektbelegAnhang> out;
  for (const auto& a : db.query("SELECT a.`id`, a.`file_name`, d.`id`, COALESCE(d.`document_number`, ''), "
                                "d.`document_type` FROM `document_attachments` a JOIN `documents` d ON d.`id` = "
                                "a.`document_id` WHERE d.`project_id` = ? ORDER BY a.`id` DESC LIMIT " +
                                    std::to_string(limit),
                                {projectID}))
    out.push_back({a.get<int64_t>(0), a.opt<std::string>(1).value_or(""), a.get<int64_t>(2), a.get<std::string>(3),
                   a.get<std::string>(4)});
  return out;
}

int64_t FestpreisSchlussrechnungDesProjekts(const db::DB& db, int64_t projectID) {
  auto r = db.queryOpt("SELECT MIN(`id`) FROM `documents` WHERE `project_id` = ? AND `document_type` = 'invoice' "
                       "AND `status` <> 'cancelled' AND `notes_internal` LIKE 'Schlussrechnung Festpreis%'",
                       {projectID});
  return r && !r->at(0).isNull() ? r->get<int64_t>(0) : 0;
}

int64_t AnzahlungsrechnungenDesProjekts(db::Session& tx, int64_t projectID) {
  return tx.queryRow("SELECT COUNT(*) FROM `documents` WHERE `project_id` = ? AND `document_type` = "
                     "'invoice' AND `invoice_kind` = 'down_payment' AND `status` <> 'cancelled' AND "
                     "COALESCE(`is_provisional`, 0) = 0",
                     {projectID})
      .get<int64_t>(0);
}

bool BelegVorhanden(db::Session& tx, int64_t documentID) {
  return tx.queryRow("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {documentID}).get<int64_t>(0) != 0;
}

std::vector<BelegzeileRoh> ZeilenDesBelegs(db::Session& tx, int64_t documentID) {
  std::vector<BelegzeileRoh> out;
  for (const auto& r : tx.query("SELECT COALESCE(`variant_id`, 0), `sku`, `name`, `short_description`, `description`, "
                                "`quantity`, `unit_code`, `unit_price_net`, COALESCE(`discount_pct`, 0), "
                                "COALESCE(`discount_amount`, 0), `tax_rate`, `id`, COALESCE(`gaeb_item_id`, 0), "
                                "COALESCE(`gaeb_oz`, '') FROM `document_items` WHERE `document_id` = ? ORDER BY "
                                "`position`, `id`",
                                {documentID})) {
    BelegzeileRoh z;
    z.VariantID = r.get<int64_t>(0);
    z.SKU = db::textOderLeer(r, 1);
    z.Name = db::textOderLeer(r, 2);
    z.ShortDescription = db::textOderLeer(r, 3);
    z.Description = db::textOderLeer(r, 4);
    z.Quantity = r.get<double>(5);
    z.UnitCode = db::textOderLeer(r, 6);
    z.UnitPriceNet = r.get<double>(7);
    z.DiscountPct = r.get<double>(8);
    z.DiscountAmount = r.get<double>(9);
    z.TaxRate = r.get<double>(10);
    z.ID = r.get<int64_t>(11);
    z.GaebItemID = r.get<int64_t>(12);
    z.GaebOZ = r.get<std::string>(13);
    out.push_back(std::move(z));
  }
  return out;
}

std::optional<BelegStand> StandDesBelegs(db::Session& tx, int64_t documentID) {
  auto d = tx.queryOpt("SELECT `status`, `document_number` FROM `documents` WHERE `id` = ?", {documentID});
  if (!d) return std::nullopt;
  return BelegStand{db::textOderLeer(*d, 0), db::textOderLeer(*d, 1)};
}

void BelegAlsAbgerechnetMarkieren(db::Session& tx, int64_t documentID, const std::string& documentType) {
  tx.exec("UPDATE `documents` SET `status` = 'billed' WHERE `id` = ? AND `document_type` = ?", {documentID, documentType});
}

void BelegAuftragUndLeistungszeitErgaenzen(db::Session& tx, int64_t documentID, const std::string& auftrag,
                                           const std::string& von, const std::string& bis) {
  if (!auftrag.empty()) {
    tx.exec("UPDATE `documents` SET `reference` = ? WHERE `id` = ? AND (`reference` IS NULL OR `reference` = '')",
            {auftrag, documentID});
    tx.exec("UPDATE `documents` SET `order_number` = ? WHERE `id` = ? AND (`order_number` IS NULL OR "
            "`order_number` = '')",
            {auftrag, documentID});
  }
  if (!von.empty()) {
    tx.exec("UPDATE `documents` SET `service_date_from` = ? WHERE `id` = ? AND (`service_date_from` IS NULL OR "
            "`service_date_from` > ?)",
            {von, documentID, von});
    tx.exec("UPDATE `documents` SET `service_date_to` = ? WHERE `id` = ? AND (`service_date_to` IS NULL OR "
            "`service_date_to` < ?)",
            {bis, documentID, bis});
  }
}

}  // namespace kh::betriebe
