// The overall statistics: tax groups with their rows, totals and combined
// returns, the period of each column, and what a restricted user sees.
#include <gtest/gtest.h>

#include "common/uhr.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"

namespace kh::web {
namespace {

using buchhaltungtest::Buchhaltung;

struct Gesamt : Buchhaltung {
  uhr::FesteZeit t{"2026-05-18 11:00:00"};
  Gesamt() {
    db.exec("UPDATE `betriebe` SET `tax_number` = '12/345/67890', `vat_id` = 'DE123456789'");
    buchung(a, bank, erloes, 1190, "2026-05-10", "Erlös Mai");
    buchung(b, bank, erloes, 595, "2026-02-10", "Erlös Februar");
  }
};

TEST(GesamtStatistik, GruppeMitSummenUndZeitraeumen) {
  Gesamt u;
  auto an = u.chef.get("/finance/gesamt-statistik?year=2026&period=quarter&quarter=2");
  ASSERT_EQ(an.status, 200) << an.body;
  const std::string g = "id=\"gs-gruppe-" + std::to_string(std::min(u.a, u.b)) + "\"";
  EXPECT_TRUE(enthaelt(an.body, g));
  EXPECT_TRUE(enthaelt(an.body, "EÜR: Kalenderjahr 2026 · UStVA: 2026 / Q2 (Soll-Versteuerung)"));
  // The years offered run from the next year down to 2024.
  EXPECT_TRUE(enthaelt(an.body, R"(<option value="2027">2027</option><option value="2026" selected>2026</option><option value="2025">2025</option><option value="2024">2024</option></select>)"));
  // The EÜR columns cover the whole year of both businesses (February and
  // May); the VAT column and its link the chosen quarter.
  EXPECT_TRUE(enthaelt(an.body, "<td>Zusammen</td><td class=\"text-end\">1.785,00 €</td>"));
  EXPECT_TRUE(enthaelt(an.body, "Zusammengefasste UStVA 2026 / Q2"));
  EXPECT_TRUE(enthaelt(an.body, "period=quarter&amp;year=2026&amp;month=0&amp;quarter=2"));
  EXPECT_TRUE(enthaelt(an.body, "Zusammengefasste EÜR 2026"));
  EXPECT_TRUE(enthaelt(an.body, "/betriebe/statistics?tab=euer&amp;betrieb=gruppe-"));
  EXPECT_FALSE(enthaelt(an.body, "Kleinunternehmer und regelbesteuerte"));

  u.db.exec("UPDATE `betriebe` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {u.b});
  an = u.chef.get("/finance/gesamt-statistik?year=2026&period=quarter&quarter=2");
  EXPECT_TRUE(enthaelt(an.body, "Kleinunternehmer und regelbesteuerte"));
  EXPECT_TRUE(enthaelt(an.body, "§ 19"));
}

TEST(GesamtStatistik, OhneGruppeUndEingeschraenkt) {
  Gesamt u;
  // The restricted user sees one business of the pair: no group.
  auto an = u.eigen.get("/finance/gesamt-statistik");
  ASSERT_EQ(an.status, 200);
  EXPECT_TRUE(enthaelt(an.body, "Es gibt keine zwei Betriebe mit derselben Steuernummer und USt-IdNr."));
  EXPECT_TRUE(enthaelt(an.body, R"(id="gs-einzeln")"));
  EXPECT_FALSE(enthaelt(an.body, "id=\"gs-gruppe-"));
  u.db.exec("ALTER TABLE `bookings` RENAME TO `bookings_weg`");
  an = u.chef.get("/finance/gesamt-statistik");
  EXPECT_EQ(an.status, 200);
  EXPECT_TRUE(enthaelt(an.body, "Berechnung unvollständig"));
}

}  // namespace
}  // namespace kh::web
