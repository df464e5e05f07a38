// Rentals on the invoice page through the real server: the rental box of a
// draft offers the customer's contracts with an open amount, its form bills
// them once into the draft.
#include <gtest/gtest.h>

#include "common/uhr.h"
#include "miete/miete.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

// Sets up one contract with an open amount: 2 pieces at 10 per day, started two days ago and
// issued. Today counts as a started day, so 3 days are billable and the net amount is 2 × 10 × 3 =
// 60.
struct RechnungMieten : testbasis::BelegBasis {
  miete::Repository r{db};
  int64_t vertrag = 0, artikel = 0;
  RechnungMieten() {
    miete::ArtikelEingabe in;
    in.Artikelnummer = "MIET-0001";
    in.Name = "Bauzaun";
    in.Fuehrung = "quantity";
    in.MengeGesamt = 20;
    artikel = r.ArtikelSpeichern(a, 0, in);
    // The tariff is filled by position, so a changed field order in the struct would silently
    // change this data.
    r.TarifSpeichern(artikel, 0, {0, 0, "Tag", "day", 10, 1, true, 0});
    miete::VertragKopf k;
    k.KundeID = kunde;
    k.Beginn = uhr::heuteISO(-2);
    miete::PositionEingabe p;
    p.ArtikelID = artikel;
    p.Menge = 2;
    vertrag = r.VertragAnlegen(a, k, {p}, 0);
    // Issued on the start day itself, so the billable days run from the contract's first day.
    r.Ausgeben(vertrag, k.Beginn);
  }
  // Posts the rental box of a draft and hands back the flash message. Refusals and successes both
  // lead back to the invoice with a 303, so only the text tells them apart.
  std::string abrechnen(int64_t doc, const std::string& felder) {
    auto antwort = chef.postForm("/betriebe/invoices/" + std::to_string(doc) + "/bill-rentals", felder);
    EXPECT_EQ(antwort.status, 303) << antwort.body;
    EXPECT_EQ(antwort.location(), "/betriebe/invoices/" + std::to_string(doc));
    return testbasis::einFlash(chef);
  }
};

TEST(RechnungMieten, BoxUndUebernahmeEinmal) {
  RechnungMieten u;
  const std::string nummer = u.r.VertragLaden(u.vertrag).Nummer;
  const int64_t doc = u.entwurf("invoice", {{"Anfahrt", 1, 30}});
  auto seite = u.chef.get("/betriebe/invoices/" + std::to_string(doc));
  ASSERT_EQ(seite.status, 200);
  EXPECT_NE(seite.body.find("name=\"vertrag_ids[]\" value=\"" + std::to_string(u.vertrag) + "\""), std::string::npos);
  EXPECT_NE(seite.body.find("Mieten abrechnen (60,00 € netto)"), std::string::npos);

  // "x" is no number and drops out, which leaves an empty selection. 999999 is a valid number and
  // gets as far as the check against the customer's billable contracts.
  EXPECT_EQ(u.abrechnen(doc, "vertrag_ids[]=x"), "warning: Bitte mindestens einen Mietvorgang auswählen.");
  EXPECT_EQ(u.abrechnen(doc, "vertrag_ids[]=999999"),
            "error: Nicht übernommen – Mietvorgang 999999: für diesen Kunden nicht abrechenbar.");
  // The contract itself is fine here, so the message names it by its number and quotes the date
  // after decoding.
  EXPECT_EQ(u.abrechnen(doc, "stichtag=31%2F03%2F2026&vertrag_ids[]=" + std::to_string(u.vertrag)),
            "error: Nicht übernommen – " + nummer + ": Ungültiges Datum \"31/03/2026\" (TT.MM.JJJJ).");
  // None of the three refusals may leave a settlement behind; counted before the success below
  // adds one.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `rental_settlements`"), 0);
  // The same contract is sent twice on purpose: it must be billed once, giving one settlement.
  const std::string ids = "vertrag_ids[]=" + std::to_string(u.vertrag) + "&vertrag_ids[]=" + std::to_string(u.vertrag);
  EXPECT_EQ(u.abrechnen(doc, ids), "success: Übernommen: " + nummer + ".");
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `rental_settlements` WHERE `document_id` = ?", {doc}), 1);
  // Two lines: the "Anfahrt" the draft began with and one for the rental.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {doc}), 2);
  // Billed: the box is gone, and the draft is the contract's invoice.
  seite = u.chef.get("/betriebe/invoices/" + std::to_string(doc));
  EXPECT_EQ(seite.body.find("name=\"vertrag_ids[]\""), std::string::npos);
  EXPECT_EQ(u.r.VertragZumBeleg(doc).first, u.vertrag);
  // Sending the same form again finds no open amount, so a double submit cannot bill twice.
  EXPECT_EQ(u.abrechnen(doc, ids), "error: Nicht übernommen – Mietvorgang " + std::to_string(u.vertrag) +
                                       ": für diesen Kunden nicht abrechenbar.");
}

}  // namespace
}  // namespace kh::web
