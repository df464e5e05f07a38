// Premise cost positions and their bookings on a real ledger: the split of
// a rent into business share, input VAT and private part, refunds, the
// building depreciation, the home-office flat rates with their yearly
// maximum, and that a reversed booking reopens its position.
#include "betriebe/vertraege/raumbuchungen.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "betriebe/vertraege/fahrzeuge.h"
#include "finance/ledger_testbasis.h"

namespace kh::betriebe {
namespace {

using finance::testbasis::errorOf;

// Each test builds its own instance, so account balances, row counts and premises never carry over
// between tests. The ledger `l` has to stay the first member: the initialisers of `betrieb` and
// `bank` already call into it, and members are initialised in the order of their declaration.
struct Raeume {
  finance::testbasis::Ledger l;
  int64_t betrieb = l.betrieb("a");
  int64_t bank = l.konto("1200");

  // The default runs on SQLite; `true` is passed on to the ledger to run the same fixture on
  // MariaDB.
  explicit Raeume(bool mariadb = false) : l(mariadb) {}

  // Registers account 1576 as the input-VAT account for 19 % only. Tests that leave this call out,
  // or book at 7 %, rely on the missing row to provoke the refusal.
  void vorsteuerkonto() {
    l.db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `input_account_id`) VALUES (?, 19, ?)",
              {betrieb, l.konto("1576")});
  }
  // `in` is taken by value, so filling in the default name leaves the caller's input untouched.
  // `b` = 0 stands for the fixture's own business.
  int64_t raum(PremiseInput in, int64_t b = 0) {
    if (in.Name.empty()) in.Name = "Büro";
    return PremiseRepository(l.db).Create(b ? b : betrieb, in);
  }
  // An office of 100 m², a quarter of it used for the business.
  int64_t viertelBuero() {
    PremiseInput in;
    in.Name = "Büro Nord";
    in.DeductionMethod = "area_share";
    in.TotalSqm = 100;
    in.BusinessSqm = 25;
    return raum(in);
  }
  // Saves a new position (id 0) of the fixture's business and returns its id. The id is read back
  // as the highest one in the table, which is only right while nothing else inserts positions;
  // concurrent tests must therefore call this before they start their threads.
  int64_t position(int64_t raumID, double netto, const std::string& label = "Miete Januar",
                   const std::string& richtung = "expense", const std::string& faellig = "2026-01-05") {
    PremiseCostInput in;
    in.PremiseID = raumID;
    in.CostType = "rent";
    in.Direction = richtung;
    in.Label = label;
    in.DueDate = faellig;
    in.AmountNet = netto;
    in.VatRateKey = "standard";
    in.VatRate = 19;
    PremiseRepository(l.db).SavePremiseCost(betrieb, 0, in);
    return l.db.queryRow("SELECT MAX(`id`) FROM `betrieb_premise_costs`").get<int64_t>(0);
  }
  // (debit number, credit number, amount, description) of the reference's rows.
  std::vector<std::tuple<std::string, std::string, double, std::string>> zeilen(const std::string& ref) {
    // Rows come back in the order they were written, and the tests index them by it: cost first,
    // then input VAT, then the private part. The query filters by reference alone, over all
    // businesses and without regard to a booking's state.
    std::vector<std::tuple<std::string, std::string, double, std::string>> out;
    for (const auto& r : l.db.query("SELECT d.`account_number`, c.`account_number`, b.`amount`, b.`description` FROM "
                                    "`bookings` b JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` JOIN "
                                    "`chart_of_accounts` c ON c.`id` = b.`credit_account_id` WHERE b.`reference` = ? "
                                    "ORDER BY b.`id`",
                                    {ref}))
      out.emplace_back(r.get<std::string>(0), r.get<std::string>(1), r.get<double>(2), r.get<std::string>(3));
    return out;
  }
  // Adds up credits only, without subtracting debits, so it is the money paid out and not the
  // balance. An empty ledger gives 0 instead of NULL.
  double bankHaben() {
    return l.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `credit_account_id` = ?", {bank})
        .get<double>(0);
  }
};

// The premise's own rules, in their order: the first that fails names
// itself and nothing is stored; an own home office is stored as owned, the
// flat rate's months within the year.
TEST(Raumbuchung, RegelnDesGeschaeftsraums) {
  Raeume r;
  using Aenderung = std::function<void(PremiseInput&)>;
  // The expected text also decides the outcome: an empty text marks a case that must succeed. Only
  // the last case does, and its 13 months are stored as 12.
  const std::vector<std::pair<Aenderung, std::string>> faelle = {
      {[](PremiseInput& in) { in.Name = " "; }, "„Bezeichnung“: bitte eine Bezeichnung für den Geschäftsraum angeben"},
      {[](PremiseInput& in) { in.DeductionMethod = "full"; },
       "„Abzugsmethode“: beim häuslichen Arbeitszimmer ist nur der Flächenanteil absetzbar - bitte „anteilig nach Fläche“ oder eine "
       "Pauschale wählen"},
      {[](PremiseInput& in) { in.ActivityCenter = false; },
       "„Abzugsmethode“: tatsächliche Kosten und die Jahrespauschale sind nur absetzbar, wenn das Arbeitszimmer den Mittelpunkt der "
       "gesamten betrieblichen und beruflichen Betätigung bildet - sonst bleibt die Tagespauschale (6 € je Tag, "
       "höchstens 1.260 €)"},
      {[](PremiseInput& in) { in.BusinessSqm = 0; },
       "„betriebliche Fläche“: für die anteilige Absetzung werden Gesamt- und betriebliche Fläche benötigt"},
      {[](PremiseInput& in) { in.PremiseType = "office"; in.BusinessSqm = 121; },
       "„betriebliche Fläche“: die betrieblich genutzte Fläche kann nicht größer sein als die Gesamtfläche"},
      {[](PremiseInput& in) { in.ActivityCenter = false; in.DeductionMethod = "day_flat_rate"; in.FlatRateMonths = 13; },
       ""},
  };
  for (const auto& [aendern, text] : faelle) {
    SCOPED_TRACE(text);
    // The starting point is valid, so each change breaks one rule only. `Ownership` contradicts
    // the premise type on purpose: the check after the loop expects "owned" to be stored in spite
    // of it.
    PremiseInput in;
    in.Name = "Arbeitszimmer";
    in.PremiseType = "home_office_owned";
    in.Ownership = "rented";
    in.DeductionMethod = "area_share";
    in.TotalSqm = 120;
    in.BusinessSqm = 30;
    in.ActivityCenter = true;
    aendern(in);
    // Counted anew for every case, so a refused premise must leave the table as it was and the
    // accepted one must add exactly one row.
    const int64_t vorher = r.l.db.queryRow("SELECT COUNT(*) FROM `betrieb_premises`").get<int64_t>(0);
    EXPECT_EQ(errorOf([&] { PremiseRepository(r.l.db).Create(r.betrieb, in); }), text);
    EXPECT_EQ(r.l.db.queryRow("SELECT COUNT(*) FROM `betrieb_premises`").get<int64_t>(0), vorher + (text.empty() ? 1 : 0));
  }
  const auto raeume = PremiseRepository(r.l.db).List(r.betrieb);
  // Only the last case was stored, which is why index 0 is certain to be that premise.
  ASSERT_EQ(raeume.size(), 1u);
  EXPECT_EQ(raeume[0].Ownership, "owned");
  EXPECT_EQ(raeume[0].FlatRateMonths, 12);
}

TEST(Raumbuchung, MieteMitAnteilVorsteuerUndPrivatanteil) {
  Raeume r;
  r.vorsteuerkonto();
  const int64_t pos = r.position(r.viertelBuero(), 1000);
  // 1,000.00 net at 19 % is 1,190.00 gross. The share 25/100 gives 250.00 net and 47.50 input VAT;
  // the private part is the rest of the gross amount, 1,190.00 - 297.50 = 892.50, so it carries
  // its own VAT instead of claiming it.
  auto e = BookPremiseCost(r.l.db, pos, "2026-01-05", r.bank, 0, 19);
  EXPECT_DOUBLE_EQ(e.Net, 250);
  EXPECT_DOUBLE_EQ(e.Vat, 47.5);
  EXPECT_DOUBLE_EQ(e.Share, 0.25);
  const std::string ref = "RAUM-" + std::to_string(pos);
  auto z = r.zeilen(ref);
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0], std::make_tuple(std::string("4210"), std::string("1200"), 250.0,
                                  std::string("Miete Januar – Büro Nord · betrieblicher Anteil 25,0 %")));
  EXPECT_EQ(z[1], std::make_tuple(std::string("1576"), std::string("1200"), 47.5,
                                  std::string("Miete Januar – Büro Nord · betrieblicher Anteil 25,0 % (Vorsteuer)")));
  EXPECT_EQ(z[2], std::make_tuple(std::string("1800"), std::string("1200"), 892.5,
                                  std::string("Miete Januar – Büro Nord – privater Anteil")));
  // The three rows together must take exactly the invoice's gross amount from the bank: 250.00 +
  // 47.50 + 892.50.
  EXPECT_DOUBLE_EQ(r.bankHaben(), 1190);
  // One of the three rows names the returned booking as its parent.
  EXPECT_EQ(r.l.count("`reference` = '" + ref + "' AND `parent_booking_id` = " + std::to_string(e.BookingID)), 1);
  EXPECT_EQ(*PremiseRepository(r.l.db).GetPremiseCost(pos).BookingID, e.BookingID);
  EXPECT_EQ(errorOf([&] { BookPremiseCost(r.l.db, pos, "2026-01-05", r.bank, 0, 19); }),
            "Diese Position ist bereits gebucht.");

  // A refund runs every row the other way round.
  const int64_t erstattung =
      r.position(PremiseRepository(r.l.db).GetPremiseCost(pos).PremiseID, 100, "NK-Abrechnung", "refund");
  // 100.00 net is 119.00 gross: 25.00 cost, 4.75 input VAT and 119.00 - 29.75 = 89.25 private. The
  // private part is not just mirrored: it moves from the withdrawal account 1800 to the deposit
  // account 1890.
  BookPremiseCost(r.l.db, erstattung, "2026-03-01", r.bank, 0, 19);
  auto zr = r.zeilen("RAUM-" + std::to_string(erstattung));
  ASSERT_EQ(zr.size(), 3u);
  EXPECT_EQ(std::get<0>(zr[0]), "1200");
  EXPECT_EQ(std::get<1>(zr[0]), "4210");
  EXPECT_EQ(std::get<3>(zr[0]), "NK-Abrechnung – Büro Nord (Erstattung) · betrieblicher Anteil 25,0 %");
  EXPECT_EQ(std::get<1>(zr[1]), "1576");
  EXPECT_EQ(std::get<0>(zr[2]), "1200");
  EXPECT_EQ(std::get<1>(zr[2]), "1890");
  EXPECT_DOUBLE_EQ(std::get<2>(zr[2]), 89.25);
}

// Without the business's input-VAT account the bank would be credited
// 1,142.50 for a rent of 1,190.00: refused, nothing written.
TEST(Raumbuchung, OhneVorsteuerkontoAbgelehnt) {
  Raeume r;
  const int64_t pos = r.position(r.viertelBuero(), 1000);
  EXPECT_EQ(errorOf([&] { BookPremiseCost(r.l.db, pos, "2026-01-05", r.bank, 0, 19); }),
            "Kein Vorsteuerkonto für 19 % im Betrieb hinterlegt.");
  // The refusal must undo everything, so the ledger is empty and the position carries no link.
  // That is also what allows the same position to be booked at the rate 0 right after.
  EXPECT_EQ(r.l.count(), 0);
  EXPECT_FALSE(PremiseRepository(r.l.db).GetPremiseCost(pos).BookingID);
  // At the rate 0 there is no VAT to account for.
  EXPECT_DOUBLE_EQ(BookPremiseCost(r.l.db, pos, "2026-01-05", r.bank, 0, 0).Net, 250);
}

// A reversed booking reopens its position: listed as open, changeable and
// bookable again.
TEST(Raumbuchung, StornoOeffnetPosition) {
  Raeume r;
  r.vorsteuerkonto();
  PremiseRepository repo(r.l.db);
  const int64_t raum = r.viertelBuero();
  const int64_t pos = r.position(raum, 1000);
  auto e = BookPremiseCost(r.l.db, pos, "2026-01-05", r.bank, 0, 19);
  PremiseCostInput aenderung;
  aenderung.PremiseID = raum;
  aenderung.AmountNet = 900;
  // While the link exists, both changing and deleting are refused, since either would leave ledger
  // rows whose reference no longer matches their position.
  EXPECT_EQ(errorOf([&] { repo.SavePremiseCost(r.betrieb, pos, aenderung); }),
            "Bereits gebuchte Positionen können nicht geändert werden – bitte die Buchung stornieren.");
  EXPECT_EQ(errorOf([&] { repo.DeletePremiseCost(r.betrieb, pos); }),
            "Bereits gebuchte Positionen können nicht gelöscht werden – bitte die Buchung stornieren.");
  EXPECT_TRUE(repo.ListOpenPremiseCosts(raum).empty());
  // The reversal is given the booking id only, nothing about the position; the position must still
  // show up as open afterwards.
  finance::BookingRepository(r.l.db).Cancel(e.BookingID, "falscher Betrag", 0);
  ASSERT_EQ(repo.ListOpenPremiseCosts(raum).size(), 1u);
  EXPECT_FALSE(repo.GetPremiseCost(pos).BookingID);
  // The very change that was refused above has to go through now, followed by a second booking of
  // the same position.
  repo.SavePremiseCost(r.betrieb, pos, aenderung);
  EXPECT_GT(BookPremiseCost(r.l.db, pos, "2026-01-05", r.bank, 0, 0).BookingID, 0);
}

TEST(Raumbuchung, PositionenSpeichernUndOffeneListe) {
  Raeume r;
  PremiseRepository repo(r.l.db);
  const int64_t raum = r.viertelBuero();
  PremiseCostInput in;
  // Unknown keys are not refused but replaced on saving: "lease" becomes "rent", "outgoing"
  // becomes "expense", and an unknown VAT key becomes "free". A missing label is stored as no
  // value, not as an empty text.
  in.PremiseID = raum;
  in.CostType = "lease";
  in.Direction = "outgoing";
  in.VatRateKey = "weird";
  in.AmountNet = 10;
  in.ValidFrom = "2025-04-01";
  repo.SavePremiseCost(r.betrieb, 0, in);
  auto c = repo.ListPremiseCosts(raum).at(0);
  EXPECT_EQ(c.CostType, "rent");
  EXPECT_EQ(c.Direction, "expense");
  EXPECT_EQ(c.VatRateKey, "free");
  EXPECT_FALSE(c.Label);

  in.AmountNet = 0;
  EXPECT_EQ(errorOf([&] { repo.SavePremiseCost(r.betrieb, 0, in); }), "Bitte einen Betrag größer 0 angeben.");
  in.AmountNet = 5;
  // The premise and the position belong to business "a". Another business gets the same answer as
  // for an id that doesn't exist.
  EXPECT_EQ(errorOf([&] { repo.SavePremiseCost(r.l.betrieb("b"), 0, in); }), "Geschäftsraum nicht gefunden.");
  EXPECT_EQ(errorOf([&] { repo.DeletePremiseCost(r.l.betrieb("b"), c.ID); }), "Position nicht gefunden.");

  // Due dates and valid-from dates sort together.
  in.ValidFrom = "2025-01-01";
  repo.SavePremiseCost(r.betrieb, 0, in);
  in.ValidFrom.clear();
  in.DueDate = "2025-03-01";
  repo.SavePremiseCost(r.betrieb, 0, in);
  std::vector<std::string> tage;
  // The due date wins where there is one. The positions were saved as April, January and March, so
  // neither insertion order nor sorting by a single column would give the expected list.
  for (const auto& o : repo.ListOpenPremiseCosts(raum)) tage.push_back(o.DueDate ? *o.DueDate : *o.ValidFrom);
  EXPECT_EQ(tage, (std::vector<std::string>{"2025-01-01", "2025-03-01", "2025-04-01"}));

  // Deleting a linked document unlinks it and returns the stored path.
  const int64_t dok = repo.CreatePremiseDocument(r.betrieb, raum, "unknown", "Mietvertrag", "", "raeume/2025/01/mv.pdf",
                                                 "mv.pdf", 1234, 0, "");
  EXPECT_EQ(repo.GetPremiseDocument(dok).DocType, "other");
  // Saving with an existing id changes that position, here to attach the document. Deleting the
  // document must then clear this reference while the position itself stays.
  in.DocumentID = dok;
  repo.SavePremiseCost(r.betrieb, c.ID, in);
  EXPECT_EQ(repo.DeletePremiseDocument(r.betrieb, dok), "raeume/2025/01/mv.pdf");
  EXPECT_FALSE(repo.GetPremiseCost(c.ID).DocumentID);
  // A deleted document is reported by an exception, not by an empty result.
  EXPECT_THROW(repo.GetPremiseDocument(dok), db::NoRows);
}

// An owned building whose depreciation works out to round numbers: 2 % of 300,000.00 is 6,000.00 a
// year, of which the business share 25/100 is 1,500.00. `ActivityCenter` must be true, as a home
// office deducted by area is refused without it.
PremiseInput eigentum(const std::string& typ, const std::string& methode, const std::string& erwerb) {
  PremiseInput in;
  in.Name = typ == "office" ? "Bürohaus" : "Arbeitszimmer";
  in.PremiseType = typ;
  in.Ownership = "owned";
  in.BuildingCost = 300000;
  in.AfaRatePct = 2;
  in.DeductionMethod = methode;
  in.TotalSqm = 100;
  in.BusinessSqm = 25;
  in.ActivityCenter = true;
  in.AcquisitionDate = erwerb;
  return in;
}

TEST(Raumbuchung, GebaeudeAfaZeitanteiligUndEinmalJeJahr) {
  Raeume r;
  const int64_t raum = r.raum(eigentum("office", "area_share", "2025-07-15"));
  // The month of acquisition counts in full: July to December are 6 of 12 months, so 1,500.00
  // becomes 750.00. The counter account 0 lets the booking choose, and for this premise it takes
  // 1890.
  auto e = BookPremiseBuildingAfa(r.l.db, raum, 2025, 0, 0);
  EXPECT_DOUBLE_EQ(e.Amount, 750);
  auto z = r.zeilen("RAUM-" + std::to_string(e.CostID));
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0], std::make_tuple(std::string("4831"), std::string("1890"), 750.0,
                                  std::string("Gebäude-AfA 2025 – Bürohaus (zeitanteilig 6/12 ab Anschaffung)")));
  EXPECT_TRUE(PremiseRepository(r.l.db).PremiseBuildingAfaAlreadyBooked(raum, 2025));
  EXPECT_FALSE(PremiseRepository(r.l.db).PremiseBuildingAfaAlreadyBooked(raum, 2024));
  EXPECT_EQ(errorOf([&] { BookPremiseBuildingAfa(r.l.db, raum, 2025, 0, 0); }),
            "Für 2025 ist die Gebäude-AfA dieses Objekts bereits erfasst.");
  // The next year is neither a duplicate nor pro rata, so the full 1,500.00 is booked.
  EXPECT_DOUBLE_EQ(BookPremiseBuildingAfa(r.l.db, raum, 2026, 0, 0).Amount, 1500);
  EXPECT_EQ(r.l.db.queryRow("SELECT `notes` FROM `betrieb_premise_costs` WHERE `id` = ?", {e.CostID}).get<std::string>(0),
            "AfA-Bemessungsgrundlage Gebäude 300.000,00 €, betrieblicher Anteil 25,00%"
            " (zeitanteilig 6/12 ab Anschaffung)");
  // The new positions are booked; no payment can book them a second time.
  EXPECT_TRUE(PremiseRepository(r.l.db).ListOpenPremiseCosts(raum).empty());

  // Bought on 10 January, the year has 12 of 12 months and nothing is cut. Being another premise,
  // it doesn't collide with the 2025 booking above.
  const int64_t januar = r.raum(eigentum("office", "area_share", "2025-01-10"));
  EXPECT_DOUBLE_EQ(BookPremiseBuildingAfa(r.l.db, januar, 2025, 0, 0).Amount, 1500);
  // A home office under a flat rate has no deductible share.
  const int64_t zimmer = r.raum(eigentum("home_office_owned", "day_flat_rate", "2020-01-01"));
  EXPECT_EQ(errorOf([&] { BookPremiseBuildingAfa(r.l.db, zimmer, 2025, 0, 0); }), "Der abziehbare AfA-Anteil beträgt 0.");
  // The depreciation is dated 31 December of its year, so closing 2027 blocks it. The refusal must
  // leave neither ledger rows nor a trace that would make 2027 count as already booked.
  r.l.db.exec("UPDATE `fiscal_years` SET `is_closed` = 1 WHERE `name` = '2027'");
  const auto vorher = r.l.count();
  EXPECT_EQ(errorOf([&] { BookPremiseBuildingAfa(r.l.db, januar, 2027, 0, 0); }),
            "Das Geschäftsjahr für 2027-12-31 ist bereits abgeschlossen.");
  EXPECT_EQ(r.l.count(), vorher);
  EXPECT_FALSE(PremiseRepository(r.l.db).PremiseBuildingAfaAlreadyBooked(januar, 2027));
}

// `jahr` matters for "flat_rate" and `tage` for "day_flat_rate"; callers pass 0 for the one not
// used. The days are part of the name, which keeps the rooms of a test apart.
PremiseInput pauschale(const std::string& methode, double jahr, int64_t tage) {
  PremiseInput in;
  in.Name = "Zimmer " + std::to_string(tage);
  in.PremiseType = "home_office";
  in.DeductionMethod = methode;
  in.ActivityCenter = true;
  in.FlatRateAnnual = jahr;
  in.DayFlatRateDays = tage;
  return in;
}

TEST(Raumbuchung, PauschalenMitJahreshoechstbetrag) {
  Raeume r;
  const int64_t erst = r.raum(pauschale("flat_rate", 1000, 0));
  const int64_t tage = r.raum(pauschale("day_flat_rate", 0, 211));
  const int64_t noch = r.raum(pauschale("day_flat_rate", 0, 210));
  EXPECT_DOUBLE_EQ(BookPremiseFlatRate(r.l.db, erst, 2025, 0).Amount, 1000);
  EXPECT_EQ(errorOf([&] { BookPremiseFlatRate(r.l.db, erst, 2025, 0); }),
            "Die Jahrespauschale Arbeitszimmer 2025 ist für diesen Raum bereits gebucht.");
  // 211 days give 1,260.00; 260.00 are left of the maximum.
  auto e = BookPremiseFlatRate(r.l.db, tage, 2025, 0);
  // 211 days at 6.00 would be 1,266.00, which the maximum cuts to 1,260.00. The other room has
  // already used 1,000.00 of that, so 260.00 remain.
  EXPECT_DOUBLE_EQ(e.Amount, 260);
  EXPECT_TRUE(e.Gekappt);
  const std::string notiz =
      r.l.db.queryRow("SELECT `notes` FROM `betrieb_premise_costs` WHERE `booking_id` = ?", {e.BookingID})
          .get<std::string>(0);
  EXPECT_NE(notiz.find("; auf den Rest des Höchstbetrags gekappt (bereits gebucht: 1.000,00 €)"), std::string::npos)
      << notiz;
  // The result holds no position id, so the position is found through its booking link to build
  // the reference.
  auto z = r.zeilen("RAUM-" + std::to_string(r.l.db.queryRow("SELECT `id` FROM `betrieb_premise_costs` WHERE "
                                                              "`booking_id` = ?",
                                                              {e.BookingID})
                                                .get<int64_t>(0)));
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(std::get<0>(z[0]), "4287");
  EXPECT_EQ(std::get<1>(z[0]), "1890");
  EXPECT_EQ(errorOf([&] { BookPremiseFlatRate(r.l.db, noch, 2025, 0); }),
            "Der Höchstbetrag von 1.260,00 € für 2025 ist mit bereits gebuchten Pauschalen ausgeschöpft.");
  // The maximum applies to each year separately: 2026 starts unused, and 210 days at 6.00 reach
  // 1,260.00 exactly, with nothing cut.
  EXPECT_DOUBLE_EQ(BookPremiseFlatRate(r.l.db, noch, 2026, 0).Amount, 1260);
}

// Several requests at once: each position is booked once, and flat rates
// of one year together never pass the maximum.
void gleichzeitig(Raeume& r) {
  r.vorsteuerkonto();
  const int64_t pos = r.position(r.viertelBuero(), 1000);
  std::vector<int64_t> zimmer;
  // The rooms would give 900.00, 906.00, 912.00 and 918.00. Whichever comes first fits whole, the
  // second is cut to what is left, and the remaining two find nothing, whatever the order.
  for (int i = 0; i < 4; ++i) zimmer.push_back(r.raum(pauschale("day_flat_rate", 0, 150 + i)));
  std::atomic<int> gebucht{0}, abgelehnt{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      try {
        if (i % 2 == 0) {
          BookPremiseCost(r.l.db, pos, "2026-01-05", r.bank, 0, 19);
          ++gebucht;
        } else {
          BookPremiseFlatRate(r.l.db, zimmer[i / 2], 2025, 0);
        }
      } catch (const std::exception&) {
        // An exception leaving a thread would end the whole process, so it is caught here. Any
        // failure is counted, including one from the database such as a lock timeout, and would
        // then upset the totals below.
        ++abgelehnt;
      }
    });
  for (auto& th : t) th.join();
  // Counts rent bookings only; successful flat rates are not counted here but show in the sum
  // below.
  EXPECT_EQ(gebucht.load(), 1);
  EXPECT_EQ(abgelehnt.load(), 3 + 2);  // three repeats, two flat rates beyond the maximum
  // Three rows are one complete booking: cost, input VAT and private part. A second one slipping
  // through would make it six.
  EXPECT_EQ(r.l.count("`reference` = 'RAUM-" + std::to_string(pos) + "'"), 3);
  // Flat rates are stored as positions of the type "other", while the rent has "rent" and stays
  // out of the sum.
  const double summe = r.l.db.queryRow("SELECT COALESCE(SUM(`amount_net`), 0) FROM `betrieb_premise_costs` WHERE "
                                       "`cost_type` = 'other' AND `booking_id` IS NOT NULL")
                           .get<double>(0);
  EXPECT_LE(summe, 1260.0);
  EXPECT_DOUBLE_EQ(summe, 1260.0);
}

TEST(Raumbuchung, GleichzeitigSQLite) {
  Raeume r;
  gleichzeitig(r);
}

// Worth running separately: SQLite admits one writer at a time for the whole database, whereas
// MariaDB lets transactions write side by side, so only here do the duplicate checks depend on the
// locks taken.
TEST(Raumbuchung, GleichzeitigMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Raeume r(true);
  gleichzeitig(r);
}

TEST(Raumbuchung, AlleOffenenPositionen) {
  Raeume r;
  r.vorsteuerkonto();
  const int64_t raum = r.viertelBuero();
  EXPECT_EQ(errorOf([&] { BookPremiseCostDue(r.l.db, raum, r.bank, r.betrieb, 0); }),
            "Es sind keine offenen Positionen vorhanden.");
  r.position(raum, 100, "Miete Januar", "expense", "2026-01-05");
  // The middle position is the one made to fail, so the run has to carry on after an error to
  // reach March.
  const int64_t zweite = r.position(raum, 100, "Miete Februar", "expense", "2026-02-05");
  r.position(raum, 100, "Miete März", "expense", "2026-03-05");
  // No input-VAT account for 7 %: the second position fails alone.
  r.l.db.exec("UPDATE `betrieb_premise_costs` SET `vat_rate_key` = 'custom', `vat_rate` = 7 WHERE `id` = ?", {zweite});
  auto e = BookPremiseCostDue(r.l.db, raum, r.bank, r.betrieb, 0);
  EXPECT_EQ(e.Done, 2);
  EXPECT_EQ(e.Failed, 1);
  // Only the booked positions count, each with its deductible share: 2 × 25.00.
  EXPECT_DOUBLE_EQ(e.SumNet, 50);
  EXPECT_EQ(e.FirstError, "Miete Februar: Kein Vorsteuerkonto für 7 % im Betrieb hinterlegt.");
  // The failed position stays open and can be booked by a later run.
  EXPECT_EQ(PremiseRepository(r.l.db).ListOpenPremiseCosts(raum).size(), 1u);
}

}  // namespace
}  // namespace kh::betriebe
