// The anchor of bench/projektseiten.sh: the statements of one view of the
// project pages through the repositories the pages call, without HTTP,
// session, template or markup, in a loop on one thread; and the billing of
// 500 entries as bare SQL (a document, its 500 lines, the entries marked),
// rolled back after every round so that each round bills the same rows.
//   projektseiten_anker sqlite FILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                       SECONDS list | list_search | list_sort | project | form
//                       | edit | edit_id | billing | billing_kurz | billing_reset
//                       PROJECTS
// Prints "<views per second> <rows of the view>"; edit_id prints "0 <id>" of
// the entry whose edit form edit times (the first open one of the project
// with 5,000 entries).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "anker_db.h"
#include "betriebe/artikel/artikel.h"
#include "betriebe/artikel/einheiten.h"
#include "betriebe/stamm/steuersaetze.h"
#include "common/uhr.h"
#include "personal/personal.h"
#include "projects/projects.h"

using namespace kh;

namespace {

// Text joined in each engine's words.
std::string verbunden(bool maria, const std::vector<std::string> &teile) {
  std::string out;
  for (const auto &t : teile)
    out += (out.empty() ? "" : maria ? ", " : " || ") + t;
  return maria ? "CONCAT(" + out + ")" : "(" + out + ")";
}

// The draft of the billing project as the billing writes its header.
int64_t entwurf(db::Tx &tx, int64_t abrechnung) {
  const bool maria = tx.dialect() == db::kMariaDB;
  return tx
      .exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, "
            "`document_number`, `customer_id`, "
            "`document_date`, `due_date`, `status`, `currency`, `tax_mode`, "
            "`subtotal_net`, `tax_total`, "
            "`total_gross`, `invoice_kind`, `tax_scheme`, `project_id`, "
            "`notes_internal`, `service_date_from`, "
            "`service_date_to`, `delivery_date`) SELECT `betrieb_id`, "
            "'invoice', 'ENTWURF', `customer_id`, "
            "'2026-03-01', '2026-03-15', 'draft', 'EUR', 'net', 50000, 9500, "
            "59500, 'standard', 'standard', `id`, " +
                verbunden(maria, {"'Projektabrechnung '", "`project_number`",
                                  "' – '", "`name`"}) +
                ", '2026-03-01', '2026-03-01', '2026-03-01' FROM "
                "`erp_projects` WHERE `id` = ?",
            {abrechnung})
      .lastInsertId;
}

const char *const kOffen = " FROM `erp_project_entries` WHERE `project_id` = ? "
                           "AND `billed` = 0 AND `billable` = 1";

// What the billing writes, in one transaction: the draft, one line per
// entry with the page's texts (its name and "Leistungsdatum", and so the
// same search index rows), the links of lines and entries, the entries
// billed.
size_t abrechnen(const db::DB &db, int64_t abrechnung) {
  const bool maria = db.isMariaDB();
  db::Tx tx = db.begin();
  const int64_t beleg = entwurf(tx, abrechnung);
  const std::string offen = kOffen;
  const std::string datum = verbunden(
      maria, {"SUBSTR(`entry_date`, 9, 2)", "'.'", "SUBSTR(`entry_date`, 6, 2)",
              "'.'", "SUBSTR(`entry_date`, 1, 4)"});
  const size_t zeilen =
      tx.exec("INSERT INTO `document_items` (`document_id`, `position`, "
              "`name`, `short_description`, "
              "`unit_code`, `quantity`, `unit_price_net`, `unit_price_gross`, "
              "`discount_pct`, "
              "`discount_amount`, `tax_rate`, `tax_category`, "
              "`purchase_price_net`, `line_net`, `line_tax`, "
              "`line_gross`) SELECT ?, `id`, `title`, " +
                  verbunden(maria, {"'Leistungsdatum: '", datum}) +
                  ", `unit_code`, `quantity`, `unit_price`, ROUND(`unit_price` "
                  "* (1 + `tax_rate` / 100), 4), 0, 0, "
                  "`tax_rate`, 'S', 0, `amount`, ROUND(`amount` * `tax_rate` / "
                  "100, 2), "
                  "ROUND(`amount` * (1 + `tax_rate` / 100), 2)" +
                  offen,
              {beleg, abrechnung})
          .rowsAffected;
  tx.exec("INSERT INTO `project_invoice_items` (`project_entry_id`, "
          "`document_id`, `document_item_id`) SELECT "
          "`position`, `document_id`, `id` FROM `document_items` WHERE "
          "`document_id` = ?",
          {beleg});
  tx.exec("UPDATE `erp_project_entries` SET `billed` = 1, `billed_document_id` "
          "= ? WHERE `project_id` = ? AND "
          "`billed` = 0 AND `billable` = 1",
          {beleg, abrechnung});
  tx.commit();
  return zeilen;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s sqlite FILE|mariadb SPEC SECONDS "
                 "list|list_search|list_sort|project|form|edit|edit_id|billing|"
                 "billing_kurz|billing_reset N\n",
                 argv[0]);
    return 2;
  }
  db::DB db = ankerDatenbank(argv[1], argv[2]);
  const double sekunden = std::atof(argv[3]);
  const std::string seite = argv[4];
  const int64_t n = std::atoll(argv[5]), gross = n + 1, abrechnung = n + 2;
  projects::Repository repo(db);
  // A figure (COUNT(*), MIN(`id`)) over a project's open entries.
  auto offen = [&](const char *was, int64_t projekt) {
    return db
        .queryRow(std::string("SELECT ") + was +
                      " FROM `erp_project_entries` WHERE `project_id` = ? "
                      "AND `billed` = 0",
                  {projekt})
        .get<int64_t>(0);
  };
  // The drafts of the billing project go and its entries are open again,
  // so that the next billing writes the same rows; returns the open entries.
  auto zuruecksetzen = [&] {
    db.transaction([&](db::Tx &tx) {
      const std::string belege =
          "SELECT `id` FROM `documents` WHERE `project_id` = ?";
      tx.exec("DELETE FROM `project_invoice_items` WHERE `document_id` IN (" +
                  belege + ")",
              {abrechnung});
      tx.exec("DELETE FROM `document_items` WHERE `document_id` IN (" + belege +
                  ")",
              {abrechnung});
      tx.exec("UPDATE `erp_project_entries` SET `billed` = 0, "
              "`billed_document_id` = NULL WHERE `project_id` = ?",
              {abrechnung});
      tx.exec("DELETE FROM `documents` WHERE `project_id` = ?", {abrechnung});
    });
    return offen("COUNT(*)", abrechnung);
  };
  if (seite == "billing_reset") {
    std::printf("0 %lld\n", static_cast<long long>(zuruecksetzen()));
    return 0;
  }
  // The entry of the edit form: the first open one of the large project.
  auto bearbeitet = [&] { return offen("MIN(`id`)", gross); };
  if (seite == "edit_id") {
    std::printf("0 %lld\n", static_cast<long long>(bearbeitet()));
    return 0;
  }
  if (seite == "billing") {
    // The billing's rows as bare SQL, committed as the billing commits
    // them (a rolled-back round never writes its pages to the log); only
    // the round is timed, the reset after it is not.
    size_t zeilen = abrechnen(db, abrechnung);
    zuruecksetzen();
    double zeit = 0;
    long runden = 0;
    while (zeit < sekunden || runden == 0) {
      const auto t0 = std::chrono::steady_clock::now();
      zeilen = abrechnen(db, abrechnung);
      zeit +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
              .count();
      ++runden;
      zuruecksetzen();
    }
    std::printf("%.2f %zu\n", runden / zeit, zeilen);
    return 0;
  }
  const std::string heute = uhr::heuteISO();
  const int64_t eintrag = seite == "edit" ? bearbeitet() : 0;
  ankerMessen(sekunden, [&]() -> size_t {
    if (seite.starts_with("list")) {
      // The list page's statements: the page, its delivery-note refresh,
      // the sums of the whole view and the counts per status.
      projects::ListQuery q{.Status = "active", .PageSize = 30};
      if (seite == "list_search")
        q = {.Status = "all", .Search = "Stadt17", .PageSize = 30};
      if (seite == "list_sort")
        q = {.Status = "all", .Sort = "name", .Dir = "desc", .PageSize = 30};
      const auto l = repo.ListPage(q);
      std::vector<int64_t> ids;
      for (const auto &p : l.Rows)
        ids.push_back(p.ID);
      repo.LieferscheinWerteAktualisieren(ids);
      repo.Totals(q);
      repo.StatusCounts(q.Erlaubt);
      return l.Rows.size();
    }
    if (seite == "project") {
      // Every statement of the entries tab in its order: the route's check
      // of the project's business, project and rates with the look at the
      // customer's rates, the delivery-note values, the sums and the tab
      // counts, the entries, notes, documents and receipts, the offers and
      // delivery notes to load, the project prices and down payments.
      const auto b = db.queryOpt(
          "SELECT betrieb_id FROM erp_projects WHERE id = ?", {gross});
      const auto p = repo.Get(gross);
      const auto r = repo.ListRates(gross);
      repo.SyncCustomerRates(gross, p.CustomerID.value_or(0), !r.empty());
      repo.LieferscheinWerteAktualisieren(gross);
      repo.Summary(gross);
      db.queryRow(
          "SELECT COUNT(*) FROM `erp_project_notes` WHERE `project_id` = ?",
          {gross});
      db.queryRow(
          "SELECT COUNT(*) FROM `erp_project_documents` WHERE `project_id` = ?",
          {gross});
      db.queryRow("SELECT COUNT(*) FROM `document_attachments` a JOIN "
                  "`documents` d ON d.`id` = a.`document_id` "
                  "WHERE d.`project_id` = ?",
                  {gross});
      const auto e = repo.ListEntriesFiltered(gross, {});
      const auto n = repo.ListNotes(gross);
      const auto d = repo.ListDocuments(gross);
      const auto a = db.query("SELECT a.`id`, a.`file_name`, d.`id`, "
                              "COALESCE(d.`document_number`, ''), "
                              "d.`document_type` FROM `document_attachments` a "
                              "JOIN `documents` d ON d.`id` = "
                              "a.`document_id` WHERE d.`project_id` = ? ORDER "
                              "BY a.`id` DESC LIMIT 200",
                              {gross});
      const auto o = repo.AvailableOffers(p);
      const auto l = repo.AvailableDeliveryNotes(p);
      const auto pr = projects::ProjectPriceRepository(db).ListPrices(gross);
      const auto ab = repo.Abschlaege(gross);
      return bool(b) + (p.ID > 0) + r.size() + e.size() + n.size() + d.size() +
             a.size() + o.size() + l.size() + pr.size() + ab.size();
    }
    if (seite == "form") {
      // Every statement of the new entry's form in its order: the route's
      // check of the project's business, the employee picker, project and
      // rates with the look at the customer's rates, the units, the offers
      // and delivery notes that can be loaded, the quick article dialog's
      // number, categories and tax rates, today's travel cost.
      const auto b = db.queryOpt(
          "SELECT betrieb_id FROM erp_projects WHERE id = ?", {gross});
      const auto m = personal::Repository(db).ListKurz(true);
      const auto p = repo.Get(gross);
      const auto r = repo.ListRates(gross);
      repo.SyncCustomerRates(gross, p.CustomerID.value_or(0), !r.empty());
      const auto u = betriebe::UnitRepository(db).List();
      const auto o = repo.AvailableOffers(p);
      const auto l = repo.AvailableDeliveryNotes(p);
      const betriebe::ProductRepository artikel(db);
      const std::string sku = artikel.NextSKU();
      const auto k = artikel.Categories();
      const auto t = betriebe::TaxRateRepository(db).ListActiveCurrent(heute);
      repo.ResolveTravelCost(p, heute);
      return bool(b) + m.size() + r.size() + u.size() + o.size() + l.size() +
             !sku.empty() + k.size() + t.size();
    }
    if (seite == "edit") {
      // Every statement of an entry's edit form in its order: the route's
      // checks of the project's business and of the entry's project, the
      // entry, project and rates with the look at the customer's rates, the
      // units, the travel cost on the entry's date and today, the entry's
      // travel entry, the employee picker.
      const auto b = db.queryOpt(
          "SELECT betrieb_id FROM erp_projects WHERE id = ?", {gross});
      const auto k = db.queryOpt(
          "SELECT project_id FROM erp_project_entries WHERE id = ?", {eintrag});
      const auto e = repo.GetEntry(eintrag);
      const auto p = repo.Get(gross);
      const auto r = repo.ListRates(gross);
      repo.SyncCustomerRates(gross, p.CustomerID.value_or(0), !r.empty());
      const auto u = betriebe::UnitRepository(db).List();
      repo.ResolveTravelCost(p, e.EntryDate);
      if (e.EntryDate != heute) repo.ResolveTravelCost(p, heute);
      const auto a = repo.TravelChildOf(eintrag);
      const auto m = personal::Repository(db).ListKurz(true);
      return bool(b) + bool(k) + (e.ID > 0) + (p.ID > 0) + r.size() +
             u.size() + bool(a) + m.size();
    }
    size_t zeilen = 0;
    db::Tx tx = db.begin();
    // The earlier, narrower round of the billing (the lines with their
    // titles only, no links, the entries reserved; rolled back), kept to
    // compare the figures.
    const int64_t beleg = entwurf(tx, abrechnung);
    const std::string offen = kOffen;
    {
      zeilen = tx.exec("INSERT INTO `document_items` (`document_id`, "
                       "`position`, `name`, `quantity`, `unit_code`, "
                       "`unit_price_net`, `tax_rate`, `line_net`) SELECT ?, "
                       "`id`, `title`, `quantity`, `unit_code`, "
                       "`unit_price`, `tax_rate`, `amount`" +
                           offen,
                       {beleg, abrechnung})
                   .rowsAffected;
      tx.exec("UPDATE `erp_project_entries` SET `billed_document_id` = ? WHERE "
              "`project_id` = ? AND `billed` = 0 AND "
              "`billable` = 1",
              {beleg, abrechnung});
      tx.rollback();
      return zeilen;
    }
  });
  return 0;
}
