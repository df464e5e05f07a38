#include <gtest/gtest.h>

#include "betriebe/eingang/eingang_testbasis.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_umkehr {

TEST(Umkehr, Vorschlag) {
  const std::string k =
      " Die strukturierte Rechnung kennzeichnet den Umsatz mit Steuerkategorie K (innergemeinschaftliche Lieferung); "
      "die Waren-/Leistungsart muss dennoch bestätigt werden.";
  const std::string waehlen =
      " Die USt-IdNr. ist das Primärmerkmal für den EU-Auslandsbezug, unterscheidet aber nicht zwischen Waren und "
      "Dienstleistungen. Bitte EU-Erwerb (Waren) oder Reverse Charge (Leistungen) auswählen.";
  const std::string fr = "Nicht-deutsche EU-USt-IdNr. (FR) und keine Umsatzsteuer ausgewiesen.";
  auto v = DetectReverseChargeWithTaxCategories("FR12345678901", {"S", " ae "}, 1000, 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Mode, "reverse_charge_13b");
  EXPECT_EQ(v->Reason, fr + " Die strukturierte Rechnung kennzeichnet den Umsatz mit Steuerkategorie AE (Reverse Charge).");
  v = DetectReverseChargeWithTaxCategories("FR12345678901", {"K"}, 1000, 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Mode, "");
  EXPECT_EQ(v->Reason, fr + k + waehlen);
  EXPECT_FALSE(DetectReverseChargeWithTaxCategories("FR12345678901", {"AE"}, 1000, 190));
  EXPECT_FALSE(DetectReverseChargeWithTaxCategories("FR12345678901", {"AE"}, 0, 0));
  EXPECT_FALSE(DetectReverseChargeWithTaxCategories("DE123456789", {"AE"}, 1000, 0));
}

TEST(Umkehr, SetzenNurBeiNeuenRechnungen) {
  Frisch f;
  Eingang e(f.db);
  auto in = e.eingabe("RC-1", 1000, 0);
  in.VendorVatID = "FR12345678901";
  const int64_t id = e.repo.insertRaw(e.betrieb, in);
  EXPECT_EQ(meldung([&] { e.repo.UpdateReverseCharge(id, "EU", 19); }), "ungültiger Wert für die Steuerschuldumkehr");
  // An EU acquisition needs the business's German VAT id.
  EXPECT_EQ(meldung([&] { e.repo.UpdateReverseCharge(id, "eu_acquisition", 19); }),
            "Für einen innergemeinschaftlichen Erwerb muss beim Betrieb eine plausible deutsche USt-IdNr. (DE…) "
            "hinterlegt sein.");
  e.db.exec("UPDATE `betriebe` SET `vat_id` = 'de 123 456 789' WHERE `id` = ?", {e.betrieb});
  e.repo.UpdateReverseCharge(id, "eu_acquisition", 0);
  auto inv = e.repo.Get(id);
  EXPECT_EQ(inv.ReverseChargeMode, "eu_acquisition");
  EXPECT_EQ(inv.ReverseChargeRate, 0);
  // Rate 16 is stored; booking then names the mode it found no accounts for.
  e.repo.UpdateReverseCharge(id, "reverse_charge_13b", 16);
  EXPECT_EQ(e.repo.Get(id).ReverseChargeRate, 16);
  EXPECT_EQ(meldung([&] { e.repo.Book(id, 1); }),
            "Für reverse_charge_13b konnten keine passenden Vorsteuer-/Umsatzsteuerkonten ermittelt werden.");
  e.repo.UpdateReverseCharge(id, "", 0);
  EXPECT_EQ(e.repo.Get(id).ReverseChargeMode, "");
  // A supplier without a foreign EU VAT id: no EU acquisition.
  auto de = e.eingabe("RC-2", 500, 0);
  de.VendorVatID = "DE123456789";
  const int64_t id2 = e.repo.insertRaw(e.betrieb, de);
  EXPECT_EQ(meldung([&] { e.repo.UpdateReverseCharge(id2, "eu_acquisition", 19); }),
            "Für einen innergemeinschaftlichen Erwerb ist eine nicht-deutsche EU-USt-IdNr. des Lieferanten "
            "erforderlich.");
  // After booking nothing changes any more.
  e.repo.UpdateReverseCharge(id, "reverse_charge_13b", 19);
  e.repo.Book(id, 1);
  EXPECT_EQ(meldung([&] { e.repo.UpdateReverseCharge(id, "", 0); }),
            "Die Steuerschuldumkehr kann nach dem Verbuchen nicht mehr geändert werden.");
  EXPECT_EQ(e.repo.Get(id).ReverseChargeMode, "reverse_charge_13b");
  EXPECT_TRUE(meldung([&] { e.repo.UpdateReverseCharge(999999, "", 0); }).starts_with("Eingangsrechnung nicht gefunden"));
}

}  // namespace ein_umkehr
