// Cancelling what a project billed, through the router on both engines:
// for every kind of project invoice (a fixed price, a part of the entries,
// the final invoice, a milestone's down payment, a final invoice that
// deducted one, a measurement, an offer's lines) and a credit note that
// takes a line back. The work comes open again, and every figure of the
// project (its head, the post-calculation, the evaluation) and the ledger
// say what the finalised invoices that still stand say.
#include <gtest/gtest.h>

#include <cmath>

#include "common/uhr.h"
#include "fmtde/fmtde.h"
#include "projects/projects.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web::projektstorno {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::flashText;
using testbasis::formular;

// Amounts are compared as whole cents, because sums of doubles seldom match exactly: 30 percent of
// 12345.67 is 3703.701 and counts as 370370, the same as 3703.70.
int64_t cent(double x) { return std::llround(x * 100); }

// The base is constructed first, then zeit, then the constructor body runs, so buchhaltung()
// already works under the fixed time. As a member, zeit lasts as long as the stand.
struct StornoStand : testbasis::BelegBasis {
  uhr::FesteZeit zeit{"2026-06-01 08:00:00"};
  explicit StornoStand(const testutil::MariaDBServer* m = nullptr) : BelegBasis(m) { buchhaltung(); }
  int64_t konto(const std::string& nr) {
    return testutil::zahl(db, "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr});
  }
  // Credit minus debit over the rows that are not cancelled.
  double haben(const std::string& nr) {
    // The bookings refer to accounts by id, so the number is resolved first. The result is
    // positive for a credit balance; callers negate it for the receivables account, which grows on
    // the debit side. A posting of 650 and its mirror cancel out to 0.
    const int64_t k = konto(nr);
    return db
        .queryRow("SELECT COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                  "COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM `bookings` "
                  "WHERE COALESCE(`is_cancelled`, 0) = 0",
                  {k, k})
        .get<double>(0);
  }
  // Reads the new invoice's id from the redirect, "/betriebe/invoices/17" giving 17. The
  // expectation alone does not stop the test; on a wrong target the substr or stoll below may
  // throw.
  int64_t beleg(const Antwort& r) {
    EXPECT_TRUE(r.location().starts_with("/betriebe/invoices/")) << r.location() << " " << flashText(chef);
    // The message streamed into the expectation is evaluated only when it fails, so the flash is
    // read here as well, lest a later flashText pick it up.
    flashText(chef);
    return std::stoll(r.location().substr(std::string("/betriebe/invoices/").size()));
  }
  // Success is judged by the lock in the database, not by the response; the flash text serves as
  // the explanation of a failure.
  void finalisieren(int64_t id) {
    chef.postForm("/betriebe/invoices/" + std::to_string(id) + "/finalize");
    const std::string f = flashText(chef);
    EXPECT_EQ(testutil::zahl(db, "SELECT `is_locked` FROM `documents` WHERE `id` = ?", {id}), 1) << f;
  }
  void stornieren(int64_t id) {
    auto r = chef.postForm("/betriebe/invoices/" + std::to_string(id) + "/cancel", formular({{"reason", "Irrtum"}}));
    EXPECT_EQ(r.status, 303);
    // an unpaid down payment has no posting to mirror: a warning says so
    const std::string f = flashText(chef);
    // Only an error is refused here; the status in the database decides whether the cancellation
    // took place.
    EXPECT_FALSE(f.starts_with("error")) << f;
    EXPECT_EQ(feld(id, "status"), "cancelled") << f;
  }
  // Creates the project through the form, as a user would, and returns the id from the redirect.
  int64_t projekt(bool festpreis) {
    auto r = chef.postForm("/projects/new", formular({{"name", festpreis ? "Festpreisbau" : "Aufwandsbau"},
                                                      {"status", "active"},
                                                      {"betrieb_id", std::to_string(a)},
                                                      {"customer_id", std::to_string(kunde)},
                                                      {"default_tax_rate", "19"}}));
    EXPECT_EQ(r.status, 303) << r.body;
    flashText(chef);
    const int64_t p = std::stoll(r.location().substr(std::string("/projects/").size()));
    // The fixed price is written straight into the table. The uneven 12345.67 makes the 30 percent
    // down payment a case for rounding.
    if (festpreis)
      db.exec("UPDATE `erp_projects` SET `billing_mode` = 'fixed_price', `budget` = 12345.67 WHERE `id` = ?", {p});
    return p;
  }
  // Adds one billable entry through the form and finds its id by project and title, so titles
  // within one project must differ. Quantity and price are passed as form text: "10" and "65" make
  // 650 net.
  int64_t eintrag(int64_t p, const std::string& typ, const std::string& titel, const std::string& menge,
                  const std::string& preis) {
    auto r = chef.postForm("/projects/" + std::to_string(p) + "/entries/new",
                           formular({{"entry_type", typ},
                                     {"title", titel},
                                     {"entry_date", "2026-05-04"},
                                     {"quantity", menge},
                                     {"unit_code", typ == "time" ? "HUR" : "C62"},
                                     {"unit_price", preis},
                                     {"billable", "1"}}));
    EXPECT_TRUE(r.location().starts_with("/projects/")) << r.location() << flashText(chef);
    flashText(chef);
    return testutil::zahl(db, "SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ? AND `title` = ?",
                          {p, titel});
  }
  // Inserts a locked, open offer without going through the router. Its sums must agree with its
  // lines: 10 · 45 + 10 · 10 = 550 net, 19 percent of that is 104.50, together 654.50.
  int64_t angebot(const std::string& nummer) {
    const int64_t id =
        db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `status`, "
                "`is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`) VALUES (?, 'offer', ?, "
                "'2026-03-01', 'open', 1, ?, 550, 104.5, 654.5)",
                {a, nummer, kunde})
            .lastInsertId;
    db.exec("INSERT INTO `document_items` (`document_id`, `position`, `name`, `quantity`, `unit_code`, "
            "`unit_price_net`, `line_net`, `tax_rate`) VALUES (?, 1, 'Fliesen verlegen', 10, 'MTK', 45, 450, 19), "
            "(?, 2, 'Sockel', 10, 'MTR', 10, 100, 19)",
            {id, id});
    return id;
  }
};

class ProjektStorno : public AufBeidenDatenbanken<StornoStand> {};

enum class Art { Festpreis, Teil, Schluss, Meilenstein, SchlussMitAbschlag, Aufmass, Angebot, Gutschrift };

struct Fall {
  const char* name;
  Art art;
  // What the project has billed, and of it on the revenue account, before
  // and after the cancellation (or the credit note).
  double vorher, erloesVorher, nachher, erloesNachher;
};

// Everything one case set up: the invoice to cancel, the entries that must
// be open afterwards, the offer that must be open again.
struct Aufbau {
  // A 0 or an empty list means the case has no such record, and the checks at the end skip it.
  // abgerechnetDanach holds entries that must still point to the invoice.
  int64_t projekt = 0, rechnung = 0, angebot = 0, meilenstein = 0;
  std::vector<int64_t> offenDanach, abgerechnetDanach;
};

// Each kind of invoice runs the same course: set up, finalise, compare all figures, cancel or
// credit, compare again, and for final invoices bill once more. The cases share one database, so
// each has its own customer and project.
TEST_P(ProjektStorno, JedeArtProjektrechnung) {
  // The sums follow from the set-up below: 10 · 65 = 650 for the part, plus 200 for the final
  // invoice by effort, 12 · 45 = 540 for the measurement, and 850 - 650 = 200 after the credit
  // note. Cancelling the final invoice leaves the finalised down payment of 3703.70 standing,
  // which is billed but no revenue.
  const std::vector<Fall> faelle = {
      {"Festpreis-Schlussrechnung", Art::Festpreis, 12345.67, 12345.67, 0, 0},
      {"Teilrechnung eines Teils der Positionen", Art::Teil, 650, 650, 0, 0},
      {"Schlussrechnung nach Aufwand", Art::Schluss, 850, 850, 0, 0},
      // a down payment is billed until a final invoice deducts it; it is no
      // revenue of the ledger
      {"Abschlag eines Meilensteins", Art::Meilenstein, 3703.70, 0, 0, 0},
      {"Schlussrechnung mit abgezogenem Abschlag", Art::SchlussMitAbschlag, 12345.67, 12345.67, 3703.70, 0},
      {"Aufmaß", Art::Aufmass, 540, 540, 0, 0},
      {"Angebotszeilen", Art::Angebot, 550, 550, 0, 0},
      {"Gutschrift einer ganzen Zeile", Art::Gutschrift, 850, 850, 200, 200},
  };
  StornoStand& s = stand();
  const projects::Repository projekte(s.db);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    s.kunde = s.neuerKunde({.firma = std::string("Kunde ") + f.name});
    // Earlier cases leave postings behind, so the ledger is measured as the change against these
    // starting balances.
    const double erloes0 = s.haben("8400"), forderung0 = -s.haben("1400");
    Aufbau a;
    // These three kinds bill the fixed price or a share of it; the others bill entries.
    const bool fest = f.art == Art::Festpreis || f.art == Art::Meilenstein || f.art == Art::SchlussMitAbschlag;
    a.projekt = s.projekt(fest);
    const std::string pfad = "/projects/" + std::to_string(a.projekt);
    switch (f.art) {
      case Art::Festpreis:
        // No entry is needed, since the amount comes from the project's fixed price.
        a.rechnung = s.beleg(s.chef.postForm(pfad + "/schlussrechnung"));
        break;
      case Art::Teil: {
        const int64_t montage = s.eintrag(a.projekt, "time", "Montage", "10", "65");
        // This entry stays unbilled on purpose: an invoice that took every open entry would come
        // to 850 instead of 650.
        s.eintrag(a.projekt, "material", "Rohre", "1", "200");
        a.rechnung = s.beleg(s.chef.postForm(pfad + "/bill", "entry_ids=" + std::to_string(montage)));
        a.offenDanach = {montage};
        break;
      }
      case Art::Schluss:
      case Art::Gutschrift: {
        const int64_t montage = s.eintrag(a.projekt, "time", "Montage", "10", "65");
        const int64_t rohre = s.eintrag(a.projekt, "material", "Rohre", "1", "200");
        a.rechnung = s.beleg(s.chef.postForm(pfad + "/schlussrechnung"));
        a.offenDanach = {montage};
        // The final invoice bills both entries. Cancelling it opens both again, while the credit
        // note frees only Montage and leaves Rohre with the invoice.
        if (f.art == Art::Schluss) a.offenDanach.push_back(rohre);
        else a.abgerechnetDanach = {rohre};
        break;
      }
      case Art::Meilenstein:
      case Art::SchlussMitAbschlag: {
        s.chef.postForm(pfad + "/meilensteine/new", formular({{"title", "Rohbau"}, {"percent", "30"}}));
        flashText(s.chef);
        a.meilenstein = testutil::zahl(s.db, "SELECT `id` FROM `project_milestones` WHERE `project_id` = ?", {a.projekt});
        a.rechnung = s.beleg(s.chef.postForm(pfad + "/abschlag", formular({{"milestone_id", std::to_string(a.meilenstein)}})));
        if (f.art == Art::SchlussMitAbschlag) {
          // The down payment is finalised here and stays so, which is why it still counts after
          // the final invoice is cancelled. From the next line on a.rechnung is the final invoice,
          // the one to be cancelled.
          s.finalisieren(a.rechnung);
          a.rechnung = s.beleg(s.chef.postForm(pfad + "/schlussrechnung", formular({{"offene_abschlaege", "1"}})));
        }
        break;
      }
      case Art::Aufmass: {
        s.chef.postForm(pfad + "/aufmass/new", formular({{"title", "Fliesen"}, {"unit_code", "MTK"},
                                                         {"unit_price", "45"}, {"tax_rate", "19"}}));
        flashText(s.chef);
        const int64_t mid =
            testutil::zahl(s.db, "SELECT `id` FROM `project_measurements` WHERE `project_id` = ?", {a.projekt});
        const std::string am = pfad + "/aufmass/" + std::to_string(mid);
        s.chef.postForm(am + "/zeile", formular({{"description", "Bad"}, {"factor", "12"}}));
        // Taking the measurement over creates the project entry that can be billed; until then the
        // measurement has none.
        s.chef.postForm(am + "/uebernehmen");
        flashText(s.chef);
        const int64_t gemessen = testutil::zahl(
            s.db, "SELECT COALESCE(`project_entry_id`, 0) FROM `project_measurements` WHERE `id` = ?", {mid});
        // A failed assertion leaves the whole test body, so the remaining cases do not run either.
        ASSERT_GT(gemessen, 0);
        a.rechnung = s.beleg(s.chef.postForm(pfad + "/bill", "entry_ids=" + std::to_string(gemessen)));
        a.offenDanach = {gemessen};
        break;
      }
      case Art::Angebot: {
        // The project id in the number keeps the offer numbers of different cases apart.
        a.angebot = s.angebot(std::string("AN-") + std::to_string(a.projekt));
        s.chef.postForm(pfad + "/load-offer", "offer_id=" + std::to_string(a.angebot));
        flashText(s.chef);
        // The offer is billed through its project entry of type 'offer', whose value is the
        // offer's net of 550.
        const int64_t e = testutil::zahl(
            s.db, "SELECT `id` FROM `erp_project_entries` WHERE `project_id` = ? AND `entry_type` = 'offer'", {a.projekt});
        a.rechnung = s.beleg(s.chef.postForm(pfad + "/bill", "entry_ids=" + std::to_string(e)));
        // Checked already on the draft, so that "open" after the cancellation proves a change and
        // not a status that never moved.
        EXPECT_EQ(s.feld(a.angebot, "status"), "billed");
        a.offenDanach = {e};
        break;
      }
    }
    // The invoices made above are still drafts at this point, and the expected amounts count
    // finalised ones only.
    s.finalisieren(a.rechnung);

    // Every figure of the project says what the finalised invoices say.
    auto pruefen = [&](double abgerechnet, double erloes, const char* wann) {
      SCOPED_TRACE(wann);
      // Read anew at each call, so the second round sees the state after the cancellation.
      const projects::ProjectSummary sum = projekte.Summary(a.projekt);
      EXPECT_EQ(cent(sum.BilledNet), cent(abgerechnet));
      // Costs come from the same summary, so this checks how the result is formed and not the
      // costs themselves.
      EXPECT_EQ(cent(sum.Result), cent(abgerechnet - sum.Costs));
      auto seite = s.chef.get(pfad);
      EXPECT_TRUE(enthaelt(seite.body, "Abgerechnet: " + fmtde::Money(abgerechnet))) << fmtde::Money(abgerechnet);
      // The work's value: billed, and what is still open or in a draft.
      const double leistung = abgerechnet + sum.BillableOpenNet + sum.InDraftNet;
      // Cancelling moves value from billed to open without changing the sum: for the part invoice
      // 650 billed plus 200 open before, and 850 open afterwards.
      const auto kalk = projekte.ProjektNachkalkulation(projekte.Get(a.projekt));
      EXPECT_EQ(kalk.Zeilen.at(0).Label, "Leistungswert (Erlös)");
      EXPECT_EQ(cent(kalk.Zeilen.at(0).Ist), cent(leistung));
      const auto ausw = projekte.Nachkalkulation("", "");
      // A project without any value may be absent from the evaluation; zeile then stays 0 and
      // still matches. With a value it has to be listed.
      double zeile = 0;
      bool gelistet = false;
      for (const auto& z : ausw.Projekte)
        if (z.ID == a.projekt) {
          zeile = z.Leistung;
          gelistet = true;
        }
      if (leistung != 0) EXPECT_TRUE(gelistet);
      EXPECT_EQ(cent(zeile), cent(leistung));
      EXPECT_EQ(cent(s.haben("8400") - erloes0), cent(erloes));
    };
    // Without this first round, the zeros expected later could also come from an invoice that
    // never counted.
    pruefen(f.vorher, f.erloesVorher, "abgerechnet");

    if (f.art == Art::Gutschrift) {
      // The credit note takes the Montage line back in full.
      const int64_t zeile = testutil::zahl(
          s.db, "SELECT `id` FROM `document_items` WHERE `document_id` = ? AND `name` LIKE 'Montage%'", {a.rechnung});
      // The item's id is part of the field names. The quantity 10 is all of the Montage line, so
      // 650 net is credited.
      auto r = s.chef.postForm("/betriebe/invoices/" + std::to_string(a.rechnung) + "/credit",
                               formular({{"credit_item[" + std::to_string(zeile) + "]", "1"},
                                         {"credit_qty[" + std::to_string(zeile) + "]", "10"},
                                         {"document_date", "2026-06-01"}}));
      EXPECT_EQ(r.status, 303) << r.body;
      EXPECT_TRUE(flashText(s.chef).starts_with("success"));
    } else {
      s.stornieren(a.rechnung);
    }

    pruefen(f.nachher, f.erloesNachher, "storniert");
    // Both marks must be gone: the flag and the link to the invoice.
    for (int64_t e : a.offenDanach) {
      auto z = s.db.queryRow("SELECT `billed`, COALESCE(`billed_document_id`, 0) FROM `erp_project_entries` WHERE "
                             "`id` = ?",
                             {e});
      EXPECT_EQ(z.get<int64_t>(0), 0) << e;
      EXPECT_EQ(z.get<int64_t>(1), 0) << e;
    }
    for (int64_t e : a.abgerechnetDanach)
      EXPECT_EQ(testutil::zahl(s.db, "SELECT `billed_document_id` FROM `erp_project_entries` WHERE `id` = ?", {e}),
                a.rechnung);
    // The query used for billing has to agree with the columns checked above.
    if (!a.offenDanach.empty()) EXPECT_TRUE(projects::HasUnbilledEntries(s.db, a.projekt, a.offenDanach));
    // The page must no longer name the cancelled invoice beside an entry. The credit note case is
    // left out, since Rohre is still billed by that invoice.
    if (!a.offenDanach.empty() && a.abgerechnetDanach.empty()) {
      auto seite = s.chef.get(pfad);
      EXPECT_FALSE(enthaelt(seite.body, "abgerechnet " + s.feld(a.rechnung, "document_number")));
    }
    if (a.angebot) EXPECT_EQ(s.feld(a.angebot, "status"), "open");
    if (a.meilenstein) {
      const auto m = projekte.MeilensteinLaden(a.meilenstein);
      // Cancelling the final invoice leaves the milestone billed, because its down payment still
      // stands; cancelling the down payment itself releases it.
      EXPECT_EQ(m.Abgerechnet(), f.art == Art::SchlussMitAbschlag);
    }
    // The receivable is what the invoices that stand ask.
    const double forderung = -s.haben("1400") - forderung0;
    // After the credit note 850 · 1.19 = 1011.50 less 650 · 1.19 = 773.50 leaves 238.00. With a
    // down payment left over the figure is still 0, because an unpaid one has no posting.
    EXPECT_EQ(cent(forderung), f.art == Art::Gutschrift ? cent(200 * 1.19) : 0);

    // The work can be billed again.
    if (f.art == Art::Festpreis || f.art == Art::Schluss || f.art == Art::SchlussMitAbschlag) {
      // The second final invoice must find everything the first one had taken, whether entries,
      // fixed price or down payment.
      auto r = s.chef.postForm(pfad + "/schlussrechnung", formular({{"offene_abschlaege", "1"}}));
      const int64_t neu = s.beleg(r);
      EXPECT_NE(neu, a.rechnung);
      s.finalisieren(neu);
      // The total equals the first billing. For the case with a down payment that is 12345.67 and
      // not 3703.70 more, so the deduction worked again.
      EXPECT_EQ(cent(projekte.Summary(a.projekt).BilledNet), cent(f.vorher));
    }
  }
}

// The parameter selects the database engine, so the whole list of cases runs once on each.
INSTANTIATE_TEST_SUITE_P(Datenbanken, ProjektStorno, ::testing::Values(false, true), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web::projektstorno
