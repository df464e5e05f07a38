#include "finance/bankimport/offene_posten_seite.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "db/als_text.h"
#include "db/inliste.h"
#include "db/suchindex.h"
#include "finance/ausgang_offen.h"
#include "finance/bankimport/bankimport.h"
#include "finance/ledger.h"
#include "money/money.h"

namespace kh::finance {

namespace {

std::string opText(const db::Row& r, size_t i) { return r.opt<std::string>(i).value_or(""); }

// " AND column IN (1, 2)" for the allowed businesses (numbers written out,
// no request text); "" for every business, " AND 1 = 0" for none.
std::string betriebeBedingung(const OffenePostenAbfrage& a, const std::string& spalte, bool nullErlaubt = false) {
  if (!a.Betriebe) return "";
  std::string liste;
  for (int64_t id : *a.Betriebe) liste += (liste.empty() ? "" : ", ") + std::to_string(id);
  const std::string in = liste.empty() ? "1 = 0" : spalte + " IN (" + liste + ")";
  return nullErlaubt ? " AND (" + spalte + " IS NULL OR " + in + ")" : " AND " + in;
}

// The search text, the date bounds on a date expression (a row without date
// passes) and the amount bounds on an amount expression.
void filterAnhaengen(const OffenePostenAbfrage& a, const std::vector<std::string>& suchspalten,
                     const std::string& datum, const std::string& betrag, std::string& sql, db::Params& p) {
  if (const std::string q = trim(a.Q); !q.empty() && !suchspalten.empty()) {
    sql += " AND (";
    for (size_t i = 0; i < suchspalten.size(); ++i) {
      sql += (i ? " OR " : "") + suchspalten[i] + " LIKE ?";
      p.push_back("%" + q + "%");
    }
    sql += ")";
  }
  // The day of a date or date-time, as text on both engines.
  const std::string tag = "SUBSTR(" + datum + ", 1, 10)";
  if (!a.DateFrom.empty()) {
    sql += " AND (" + datum + " IS NULL OR " + tag + " >= ?)";
    p.push_back(a.DateFrom.substr(0, 10));
  }
  if (!a.DateTo.empty()) {
    sql += " AND (" + datum + " IS NULL OR " + tag + " <= ?)";
    p.push_back(a.DateTo.substr(0, 10));
  }
  if (a.AmountMin) {
    sql += " AND " + betrag + " >= ?";
    p.push_back(money::RoundN(*a.AmountMin, 2) - 0.0001);
  }
  if (a.AmountMax) {
    sql += " AND " + betrag + " <= ?";
    p.push_back(money::RoundN(*a.AmountMax, 2) + 0.0001);
  }
}

template <class F>
auto mitKontext(const char* was, F&& f) {
  try {
    return f();
  } catch (...) {
    rethrowWrapped(std::string(was) + " konnten nicht geladen werden");
  }
}

// The index named for a read of documents under the alias d, as each
// engine names one (a plan must not flip with the statistics).
std::string benannt(const db::DB& db, const char* name) {
  return db.isMariaDB() ? std::string(" FORCE INDEX (`") + name + "`)" : std::string(" INDEXED BY `") + name + "`";
}

// The open invoices a search text of the receivables may name, as a union
// of statements of their ids (its placeholders' values appended to `kp`):
// those whose number holds it, those of the customers, billing addresses
// and businesses whose names hold it. Each part reads what holds the text
// first (SQLite's trigram indexes of numbers and customers, the addresses,
// the few businesses), then the open invoices among them by an index that
// holds open invoices alone. A superset of the hits: the caller's filter
// keeps its LIKE, so that the answer stays the one without these indexes.
// A text with a LIKE wildcard (% or _) matches more than its trigrams, and
// one shorter than three characters has none: numbers are then read from
// the open invoices' index (on MariaDB from the kept parts of the numbers
// where they hold every match).
// Beyond this many parts of numbers a text's candidates are the open
// invoices (see below).
constexpr int64_t kNummernteileHoechstens = 2000;

std::string OffeneForderungenKandidaten(const db::DB& db, const std::string& q, db::Params& kp) {
  const bool maria = db.isMariaDB();
  const std::string muster = "%" + q + "%";
  const bool platzhalterFrei = q.find_first_of("%_") == std::string::npos;
  const auto trigramme = maria || !platzhalterFrei ? std::nullopt : db::suchindexAnfrage(false, q);
  const auto index = [&](const char* name) { return benannt(db, name); };
  std::string out;
  const auto teil = [&](const std::string& sql) { out += (out.empty() ? "" : " UNION ") + sql; };
  // MariaDB keeps every suffix of a number of three characters or more
  // (`document_number_parts`): a part anywhere in the number begins one of
  // them, a range of their key, as long as the text has three characters,
  // no "%" and does not begin with "_" (the rest of it keeps its LIKE
  // meaning there). A text that many numbers hold (a year, a prefix) is
  // read from the open invoices instead, which are fewer than those.
  bool teile = maria && runeCount(q) >= 3 && q.find('%') == std::string::npos && q[0] != '_';
  if (teile)
    teile = db.queryRow("SELECT COUNT(*) FROM (SELECT 1 FROM `document_number_parts` t WHERE t.`part` LIKE ? LIMIT " +
                            std::to_string(kNummernteileHoechstens + 1) + ") x",
                        {q + "%"})
                .get<int64_t>(0) <= kNummernteileHoechstens;
  if (trigramme) {
    teil("SELECT n.`rowid` AS `id` FROM `documents_suche` n WHERE n.`document_number` MATCH ?");
    kp.emplace_back(*trigramme);
  } else if (teile) {
    teil("SELECT t.`document_id` AS `id` FROM `document_number_parts` t WHERE t.`part` LIKE ?");
    kp.emplace_back(q + "%");
  } else {
    teil("SELECT d.`id` FROM `documents` d" + index("idx_documents_nur_offen") +
         " WHERE d.`offener_posten` = 1 AND d.`document_number` LIKE ?");
    kp.emplace_back(muster);
  }
  if (trigramme) {
    teil("SELECT d.`id` FROM `documents` d" + index("idx_documents_kunde_nur_offen") +
         " WHERE d.`offener_posten` = 1 AND d.`customer_id` IN (SELECT `rowid` FROM `customers_suche` WHERE "
         "`customers_suche` MATCH ?)");
    kp.emplace_back(*trigramme);
  } else {
    teil("SELECT d.`id` FROM `documents` d" + index("idx_documents_kunde_nur_offen") +
         " WHERE d.`offener_posten` = 1 AND d.`customer_id` IN (SELECT k.`id` FROM `customers` k WHERE "
         "k.`company_name` LIKE ? OR k.`first_name` LIKE ? OR k.`last_name` LIKE ?)");
    kp.insert(kp.end(), {muster, muster, muster});
  }
  teil("SELECT d.`id` FROM `documents` d" + index("idx_documents_anschrift_nur_offen") +
       " WHERE d.`offener_posten` = 1 AND d.`billing_address_id` IN (SELECT ad.`id` FROM `customer_addresses` ad "
       "WHERE ad.`company` LIKE ? OR ad.`first_name` LIKE ? OR ad.`last_name` LIKE ?)");
  kp.insert(kp.end(), {muster, muster, muster});
  // A business whose name holds the text names all its open invoices; the
  // few businesses are asked first, so that a text that names none reads
  // none of them.
  std::vector<int64_t> betriebe;
  for (const auto& r : db.query("SELECT `id` FROM `betriebe` WHERE `name` LIKE ?", {muster}))
    betriebe.push_back(r.get<int64_t>(0));
  if (!betriebe.empty())
    teil("SELECT d.`id` FROM `documents` d" + index("idx_documents_nur_offen") +
         " WHERE d.`offener_posten` = 1 AND d.`betrieb_id` IN (" + db::inListe(betriebe, kp) + ")");
  return out;
}

}  // namespace

OffenePostenSeite<OpenReceivable> OffeneForderungenSeite(const db::DB& db, const OffenePostenAbfrage& a) {
  return mitKontext("offene Forderungen", [&] {
    const bool maria = db.isMariaDB();
    const auto index = [&](const char* name) { return benannt(db, name); };
    // The open amount is the one each document keeps (a refund due,
    // negative, is listed too: the receivables account holds it), found by
    // its index.
    const std::string belege = "d.`document_type` = 'invoice' AND d.`is_locked` = 1 AND d.`status` <> 'draft' AND " +
                               AusgangOffenBedingungSQL("d") + betriebeBedingung(a, "d.`betrieb_id`");
    const std::string dazu = " JOIN `customers` c ON c.`id` = d.`customer_id` JOIN `betriebe` be ON be.`id` = "
                             "d.`betrieb_id` LEFT JOIN `customer_addresses` ad ON ad.`id` = d.`billing_address_id` WHERE " +
                             belege;
    const auto verbunden = [&](const std::string& belegIndex) { return " FROM `documents` d" + belegIndex + dazu; };
    const std::string offen = AusgangOffenSQL("d");
    std::string wo;
    db::Params p;
    filterAnhaengen(a,
                    {"d.`document_number`", "c.`company_name`", "c.`first_name`", "c.`last_name`", "ad.`company`",
                     "ad.`first_name`", "ad.`last_name`", "be.`name`"},
                    "d.`due_date`", "ROUND(" + offen + ", 2)", wo, p);
    OffenePostenSeite<OpenReceivable> s;
    // The open invoices from their index alone, in its order, which holds
    // what the rule, the business and the days read (named on both engines:
    // statistics that make the invoices look many must not make a planner
    // read the kept figure's ranges, or sort every open invoice, for a page
    // of them): a page asked by its number passes the rows before it there
    // without reading them, and nothing is joined for them. Its conditions
    // are the tab's rule as the engine keeps it beside each document
    // (`offener_posten`, 1 for an open invoice, NULL otherwise; the indexes
    // that lead with it hold the open invoices apart from the paid ones),
    // and a customer (the foreign key keeps the customer and the business
    // of every invoice that names one).
    const std::string offeneVon = " FROM `documents` d" + index("idx_documents_nur_offen") +
                                  " WHERE d.`offener_posten` = 1" + betriebeBedingung(a, "d.`betrieb_id`") +
                                  " AND d.`customer_id` IS NOT NULL";
    // The rows a filter reads: without a search text those of the index
    // (the days from it, an amount from each row); with one, the invoices
    // its text names first, each found by an index of what holds the text
    // (see below), then the filter on them alone, so that count, total and
    // page cost what the hits come to, not what the documents do.
    std::string filterVon = offeneVon;
    db::Params filterP;
    if (!wo.empty()) {
      if (const std::string q = trim(a.Q); q.empty()) {
        filterVon = offeneVon + wo;
      } else {
        const std::string kandidaten = OffeneForderungenKandidaten(db, q, filterP);
        filterVon = maria ? " FROM (" + kandidaten + ") kand STRAIGHT_JOIN `documents` d ON d.`id` = kand.`id`" + dazu + wo
                          : verbunden("") + " AND d.`id` IN (SELECT kand.`id` FROM (" + kandidaten + ") kand)" + wo;
      }
      filterP.insert(filterP.end(), p.begin(), p.end());
    }
    if (wo.empty()) {
      // Without a filter: count and total as the kept groups hold them.
      // The tab lists the invoices of a customer: those without one (an
      // import's, a few) are taken off, read by the index of the open
      // invoices by customer, where they come first.
      const auto k = OffeneRechnungenGezaehlt(db, {}, a.Betriebe);
      const auto ohne = db.queryRow("SELECT COUNT(*), COALESCE(SUM(ROUND(" + offen + ", 2)), 0) FROM `documents` d" +
                                    index("idx_documents_kunde_nur_offen") +
                                    " WHERE d.`offener_posten` = 1 AND d.`customer_id` IS NULL" +
                                    betriebeBedingung(a, "d.`betrieb_id`"));
      s.Count = k.Offen - ohne.get<int64_t>(0);
      s.Total = money::RoundN(k.Betrag - ohne.opt<double>(1).value_or(0), 2);
    } else {
      const auto summe = db.queryRow(std::string(db::kAlsText) + "SELECT COUNT(*), COALESCE(SUM(ROUND(" + offen + ", 2)), 0)" +
                                         filterVon,
                                     filterP);
      s.Count = summe.get<int64_t>(0);
      s.Total = money::RoundN(summe.opt<double>(1).value_or(0), 2);
    }
    // The page's ids first, then its rows by them.
    // A page that goes on from a row's place reads from there by the index,
    // in parts where rows without a due date (first in the order) meet the
    // others: however deep the page, it reads its own rows and the few it
    // skips, where an offset read every row before it.
    struct Abschnitt {
      std::string Bedingung;
      db::Params P;
    };
    std::vector<Abschnitt> abschnitte;
    const bool rueckwaerts = !a.Nach && a.Vor;
    if (a.Nach) {
      const auto& k = *a.Nach;
      if (k.Faellig.empty()) {
        abschnitte.push_back({" AND d.`due_date` IS NULL AND d.`id` > ?", {k.ID}});
        abschnitte.push_back({" AND d.`due_date` IS NOT NULL", {}});
      } else {
        abschnitte.push_back({" AND d.`due_date` >= ? AND (d.`due_date` > ? OR d.`id` > ?)", {k.Faellig, k.Faellig, k.ID}});
      }
    } else if (a.Vor) {
      const auto& k = *a.Vor;
      if (k.Faellig.empty()) {
        abschnitte.push_back({" AND d.`due_date` IS NULL AND d.`id` < ?", {k.ID}});
      } else {
        abschnitte.push_back({" AND d.`due_date` <= ? AND (d.`due_date` < ? OR d.`id` < ?)", {k.Faellig, k.Faellig, k.ID}});
        abschnitte.push_back({" AND d.`due_date` IS NULL", {}});
      }
    }
    const int64_t ueberspringen = std::max<int64_t>(0, a.Offset);
    std::vector<std::pair<int64_t, OffenePostenAbfrage::Stelle>> treffer;
    const auto stelle = [](const db::Row& r) {
      return std::pair<int64_t, OffenePostenAbfrage::Stelle>{
          r.get<int64_t>(0), {r.at(1).isNull() ? std::string() : r.get<std::string>(1), r.get<int64_t>(0)}};
    };
    if (abschnitte.empty()) {
      db::Params q = filterP;
      q.push_back(a.Limit);
      q.push_back(ueberspringen);
      for (const auto& r : db.query(std::string(db::kAlsText) + "SELECT d.`id`, d.`due_date`" + filterVon +
                                        " ORDER BY d.`due_date`, d.`id` LIMIT ? OFFSET ?",
                                    q))
        treffer.push_back(stelle(r));
    } else {
      const int64_t bis = ueberspringen + std::max<int64_t>(0, a.Limit);
      const std::string richtung = rueckwaerts ? " DESC" : "";
      for (const auto& ab : abschnitte) {
        if (int64_t(treffer.size()) >= bis) break;
        db::Params q = filterP;
        for (const auto& v : ab.P) q.push_back(v);
        q.push_back(bis - int64_t(treffer.size()));
        for (const auto& r : db.query(std::string(db::kAlsText) + "SELECT d.`id`, d.`due_date`" + filterVon + ab.Bedingung +
                                          " ORDER BY d.`due_date`" +
                                          richtung + ", d.`id`" + richtung + " LIMIT ?",
                                      q))
          treffer.push_back(stelle(r));
      }
      treffer.erase(treffer.begin(), treffer.begin() + std::min<int64_t>(ueberspringen, int64_t(treffer.size())));
      if (rueckwaerts) std::reverse(treffer.begin(), treffer.end());
    }
    if (treffer.empty()) return s;
    s.Erste = treffer.front().second;
    s.Letzte = treffer.back().second;
    std::string ids;
    for (const auto& t : treffer) ids += (ids.empty() ? "" : ", ") + std::to_string(t.first);
    // The page's rows by their ids, each by its primary key (left to
    // themselves SQLite walked the due-date index over every finalised
    // invoice for them, MariaDB the index on kind).
    const std::string seite = verbunden(db.isSQLite() ? " NOT INDEXED" : " FORCE INDEX (PRIMARY)") + " AND d.`id` IN (" +
                              ids + ") ORDER BY d.`due_date`, d.`id`";
    for (const auto& r : db.query(
             "SELECT d.`id`, d.`document_number`, d.`due_date`, d.`status`, c.`company_name`, c.`first_name`, "
             "c.`last_name`, c.`id`, d.`betrieb_id`, be.`name`, " + offen + ", "
             "COALESCE(d.`total_gross`, 0), d.`document_date`, ad.`company`, ad.`first_name`, ad.`last_name`" +
                 seite)) {
      OpenReceivable o;
      o.DocumentID = r.get<int64_t>(0);
      o.DocumentNumber = opText(r, 1);
      o.DueDate = r.at(2).isNull() ? "" : normalizeDate(r.at(2));
      o.Status = opText(r, 3);
      o.customerID = r.get<int64_t>(7);
      o.CustomerName = customerDisplayName(r.opt<std::string>(4), r.opt<std::string>(5), r.opt<std::string>(6),
                                           o.customerID);
      o.BetriebID = r.get<int64_t>(8);
      o.BetriebName = opText(r, 9);
      o.OpenAmount = money::RoundN(r.get<double>(10), 2);
      o.GrossAmount = r.get<double>(11);
      o.DocumentDate = normalizeDate(r.at(12));
      o.RecipientName = Rechnungsempfaenger(opText(r, 13), opText(r, 14), opText(r, 15), o.CustomerName);
      s.Rows.push_back(std::move(o));
    }
    return s;
  });
}

OffenePostenSeite<OpenLiability> OffeneVerbindlichkeitenSeite(const db::DB& db, const OffenePostenAbfrage& a) {
  return mitKontext("offene Verbindlichkeiten", [&] {
    // The open amount each booked invoice keeps, on the row of its first
    // posting on the payable (kept beside it); filtered on the outside.
    const std::string offen = "ii.`payable_date` IS NOT NULL AND ii.`status` IN ('booked', 'paid') AND "
                              "ii.`open_amount` > 0.005" + betriebeBedingung(a, "ii.`betrieb_id`");
    const auto innen = [&](const char* index, const std::string& bedingung) {
      return "SELECT b.`id` AS bid, b.`source_id` AS sid, b.`booking_number` AS nr, b.`booking_date` AS datum, "
             "b.`description` AS txt, b.`reference` AS ref, c.`account_number` AS knr, c.`name` AS kname, cc.`name` "
             "AS kst, ii.`vendor_name` AS lieferant, ii.`invoice_number` AS rnr, ii.`reference` AS rref, "
             "ii.`vendor_iban` AS iban, ii.`contact_id` AS kontakt, " + EingangOffenBetragSQL("ii") +
             " AS offen, ii.`payable_date` AS tag, ii.`payable_booking_id` AS tagbid FROM `incoming_invoices` ii" +
             index + " JOIN `bookings` b ON b.`id` = ii.`payable_booking_id` JOIN `chart_of_accounts` c ON c.`id` = "
             "b.`credit_account_id` LEFT JOIN `cost_centers` cc ON cc.`id` = b.`cost_center_id` WHERE " + bedingung;
    };
    std::string wo = " WHERE l.offen > 0.005";
    db::Params p;
    filterAnhaengen(a, {"l.nr", "l.txt", "l.ref", "l.kname", "l.kst", "l.lieferant"}, "l.datum", "ROUND(l.offen, 2)",
                    wo, p);
    OffenePostenSeite<OpenLiability> s;
    db::Params q = p;
    std::string seite;
    if (p.empty()) {
      // Without a filter: count and total of the open booked invoices from
      // the index that holds their kept figures.
      const auto summe = db.queryRow("SELECT COUNT(*), COALESCE(SUM(`open_amount`), 0) FROM `incoming_invoices` ii "
                                     "WHERE ii.`status` IN ('booked', 'paid') AND ii.`open_amount` > 0.005" +
                                     betriebeBedingung(a, "ii.`betrieb_id`"));
      s.Count = summe.get<int64_t>(0);
      s.Total = money::RoundN(summe.opt<double>(1).value_or(0), 2);
      // The page's ids in the order of the index on the kept day, which
      // holds the conditions too, then its rows by them (the index on the
      // kept figure would give every open invoice to be sorted).
      std::string ids;
      for (const auto& r : db.query(std::string("SELECT ii.`id` FROM `incoming_invoices` ii") +
                                        (db.isSQLite() ? " INDEXED BY `idx_in_offen_seit`"
                                                       : " FORCE INDEX (`idx_in_offen_seit`)") +
                                        " WHERE " + offen +
                                        " ORDER BY ii.`payable_date`, ii.`payable_booking_id` LIMIT ? OFFSET ?",
                                    {a.Limit, std::max<int64_t>(0, a.Offset)}))
        ids += (ids.empty() ? "" : ", ") + std::to_string(r.get<int64_t>(0));
      if (ids.empty()) return s;
      seite = " FROM (" + innen(db.isSQLite() ? "" : " FORCE INDEX (PRIMARY)", "ii.`id` IN (" + ids + ")") +
              ") l ORDER BY l.tag, l.tagbid";
    } else {
      const std::string von = " FROM (" + innen("", offen) + ") l" + wo;
      const auto summe = db.queryRow("SELECT COUNT(*), COALESCE(SUM(ROUND(l.offen, 2)), 0)" + von, p);
      s.Count = summe.get<int64_t>(0);
      s.Total = money::RoundN(summe.opt<double>(1).value_or(0), 2);
      seite = von + " ORDER BY l.tag, l.tagbid LIMIT ? OFFSET ?";
      q.push_back(a.Limit);
      q.push_back(std::max<int64_t>(0, a.Offset));
    }
    for (const auto& r : db.query("SELECT l.bid, l.sid, l.nr, l.datum, l.txt, l.ref, l.knr, l.kname, l.kst, l.offen, "
                                  "l.lieferant, l.rnr, l.rref, l.iban, l.kontakt" +
                                      seite,
                                  q)) {
      OpenLiability l;
      l.BookingID = r.get<int64_t>(0);
      l.InvoiceID = r.get<int64_t>(1);
      l.InvoiceNumber = opText(r, 2);
      l.Date = normalizeDate(r.at(3));
      l.Description = r.opt<std::string>(4);
      l.Reference = r.opt<std::string>(5);
      if (!r.at(6).isNull() || !r.at(7).isNull()) l.TargetAccount = trim(opText(r, 6) + " " + opText(r, 7));
      l.CostCenterName = r.opt<std::string>(8);
      l.OpenAmount = money::RoundN(r.opt<double>(9).value_or(0), 2);
      l.VendorName = opText(r, 10);
      l.RechnungsNummer = trim(opText(r, 11));
      l.RechnungsRef = trim(opText(r, 12));
      l.VendorIBAN = trim(opText(r, 13));
      l.ContactID = r.opt<int64_t>(14).value_or(0);
      s.Rows.push_back(std::move(l));
    }
    return s;
  });
}

OffenePostenSeite<OpenBankItem> OffeneBankPostenSeite(const db::DB& db, const OffenePostenAbfrage& a,
                                                      const std::string& source) {
  OffenePostenSeite<OpenBankItem> s;
  if (!source.empty() && source != "bank" && source != "paypal" && source != "sumup") return s;
  double summe = 0;
  auto quelle = [&](const std::string& von, const std::vector<std::string>& such, const std::string& datum,
                    const std::string& betrag, const std::string& spalten, const std::string& ordnung,
                    const std::function<OpenBankItem(const db::Row&)>& lesen) {
    std::string wo;
    db::Params p;
    filterAnhaengen(a, such, datum, "ABS(" + betrag + ")", wo, p);
    const auto z = db.queryRow("SELECT COUNT(*), COALESCE(SUM(" + betrag + "), 0)" + von + wo, p);
    const int64_t zeilen = z.get<int64_t>(0);
    // A later page skips the rows of the sources before this one first.
    const int64_t ueberspringen = std::max<int64_t>(0, a.Offset - s.Count);
    s.Count += zeilen;
    summe += z.opt<double>(1).value_or(0);
    const int64_t rest = a.Limit - int64_t(s.Rows.size());
    if (rest <= 0 || ueberspringen >= zeilen) return;
    p.push_back(rest);
    p.push_back(ueberspringen);
    for (const auto& r : db.query("SELECT " + spalten + von + wo + " ORDER BY " + ordnung + " LIMIT ? OFFSET ?", p))
      s.Rows.push_back(lesen(r));
  };
  auto leer = [](const std::string& t) -> std::optional<std::string> {
    const std::string x = trim(t);
    return x.empty() ? std::nullopt : std::optional<std::string>(x);
  };
  // Every source selects id, date, amount and reference first.
  auto posten = [](const db::Row& r, const char* quelle, const char* bezeichnung) {
    OpenBankItem b;
    b.ID = r.get<int64_t>(0);
    b.Source = quelle;
    b.SourceLabel = bezeichnung;
    b.Date = normalizeDate(r.at(1));
    b.Amount = r.get<double>(2);
    return b;
  };
  if (source.empty() || source == "bank") {
    try {
      quelle(" FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = t.`import_id` LEFT JOIN "
             "`bank_accounts` ba ON ba.`id` = i.`bank_account_id` WHERE i.`lauf_id` IS NULL AND t.`status` IN ('new', "
             "'matched') AND COALESCE(t.`booking_id`, 0) = 0",
             {"t.`reference`", "t.`debtor_name`", "t.`creditor_name`", "ba.`name`", "i.`file_name`"},
             "t.`transaction_date`", "t.`amount`",
             "t.`id`, t.`transaction_date`, t.`amount`, t.`reference`, t.`debtor_name`, t.`creditor_name`, "
             "i.`file_name`, ba.`name`",
             "t.`transaction_date` DESC, t.`id` DESC", [&](const db::Row& r) {
               OpenBankItem b = posten(r, "bank", "Bank-Import");
               b.Reference = leer(opText(r, 3));
               const std::string schuldner = trim(opText(r, 4)), glaeubiger = trim(opText(r, 5));
               b.Counterpart = leer(b.Amount < 0 && !glaeubiger.empty() ? glaeubiger
                                    : !schuldner.empty()                 ? schuldner
                                                                         : glaeubiger);
               b.AccountName = leer(trim(opText(r, 7)).empty() ? opText(r, 6) : opText(r, 7));
               b.Link = "/finance/bank-import";
               return b;
             });
    } catch (...) {
      rethrowWrapped("offene Bank-Posten laden fehlgeschlagen");
    }
  }
  if (source.empty() || source == "paypal") {
    try {
      quelle(" FROM `paypal_import_transactions` t JOIN `paypal_accounts` pa ON pa.`id` = t.`paypal_account_id` WHERE "
             "t.`status` IN ('new', 'matched') AND COALESCE(t.`booking_id`, 0) = 0" +
                 betriebeBedingung(a, "pa.`betrieb_id`", true),
             {"t.`counterparty_name`", "t.`reference`", "pa.`name`"}, "t.`transaction_date`", "t.`amount`",
             "t.`id`, t.`transaction_date`, t.`amount`, t.`reference`, t.`counterparty_name`, pa.`name`, pa.`id`",
             "t.`transaction_date` DESC, t.`id` DESC", [&](const db::Row& r) {
               OpenBankItem b = posten(r, "paypal", "PayPal-Import");
               b.Reference = leer(opText(r, 3));
               b.Counterpart = leer(opText(r, 4));
               b.AccountName = leer(opText(r, 5));
               b.Link = "/finance/paypal/import?account_id=" + std::to_string(r.get<int64_t>(6));
               return b;
             });
    } catch (const std::exception& e) {
      // The other sources still stand; the log names the failing one.
      log::line(log::kFehler, std::string("offene PayPal-Posten: ") + e.what());
    }
  }
  if (source.empty() || source == "sumup") {
    try {
      quelle(" FROM `sumup_transactions` t JOIN `betriebe` be ON be.`id` = t.`betrieb_id` WHERE "
             "t.`main_db_booking_id` IS NULL" +
                 betriebeBedingung(a, "t.`betrieb_id`"),
             {"t.`product_summary`", "t.`transaction_code`", "be.`name`"}, "t.`tx_date`", "t.`amount_gross`",
             "t.`id`, t.`tx_date`, t.`amount_gross`, t.`transaction_code`, t.`product_summary`, be.`name`",
             "t.`tx_date` DESC, t.`id` DESC", [&](const db::Row& r) {
               OpenBankItem b = posten(r, "sumup", "SumUp-Import");
               b.Reference = leer(opText(r, 3));
               b.Counterpart = leer(opText(r, 4));
               b.AccountName = leer(opText(r, 5));
               b.Link = "/betriebe/sumup";
               return b;
             });
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("offene SumUp-Posten: ") + e.what());
    }
  }
  s.Total = money::RoundN(summe, 2);
  return s;
}

}  // namespace kh::finance
