// Every door that dates a correction keeps it out of a period whose return
// is filed: the write-off, the credit note, the cancellation and a bank
// line are refused by name ("Zeitraum bereits an das Finanzamt gemeldet")
// and book nothing; the cash discount (its day is the payment's), the
// recurring booking (due on its day) and a write-off taken back (the bad
// debt recovered on the day it is taken back) are posted on the first open
// day and say so. Dated into an open period each books on its own day.
// April is filed; both engines. And every door that sets a business's
// taxation type keeps the type each filed period was filed under.
#include <gtest/gtest.h>

#include <functional>

#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/einrichtung.h"
#include "betriebe/zahlungen/abschreibung.h"
#include "common/uhr.h"
#include "finance/anlagen/dauerbuchungen.h"
#include "finance/gemeldet.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "vat/vat.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// A correction dated `datum`: the day its posting went to and the note it
// gave (empty: none).
struct gtGebucht {
  std::string tag, hinweis;
};

int64_t gtRechnung(Bestand& k, const std::string& datum, double skonto = 0) {
  DocumentInput in;
  in.CustomerID = k.kunde;
  in.DocumentDate = datum;
  in.DueDate = datum;
  in.TaxRate = 19;
  in.SkontoPct = skonto;
  in.SkontoDays = skonto > 0 ? 90 : 0;
  DocumentItemInput p;
  p.Name = "Leistung";
  p.Quantity = 1;
  p.UnitPriceNet = 100;
  p.TaxRate = 19;
  in.Items.push_back(p);
  const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
  k.repo.Finalize(id, 1);
  return id;
}

std::string gtTag(Bestand& k, const std::string& bedingung) {
  return k.db.queryRow("SELECT MAX(`booking_date`) FROM `bookings` WHERE " + bedingung).at(0).asString().substr(0, 10);
}

// A statement line booked with its VAT, as the quick booking, the bulk
// run and a rule hand it to the ledger; bestaetigt: the booking form asked
// and the user confirmed.
int64_t gtBankzeile(Bestand& k, const std::string& datum, bool bestaetigt) {
  finance::CreateInput in;
  in.BookingDate = datum;
  in.Description = "Barverkauf";
  in.DebitAccountID = k.bank;
  in.CreditAccountID = k.konto("8400");
  in.Amount = 119;
  in.EnableVat = true;
  in.VatRate = 19;
  in.BetriebID = k.betrieb;
  in.SourceType = "bank_import";
  in.CreatedBy = 1;
  in.GemeldetBestaetigt = bestaetigt;
  return finance::BookingRepository(k.db).Create(in);
}

struct gtTuer {
  std::string name;
  bool verschoben;  // posted on the first open day instead of refused
  std::function<gtGebucht(Bestand&, const std::string& datum)> korrigieren;
};

const std::vector<gtTuer>& gtTueren() {
  static const std::vector<gtTuer> t = {
      {"Ausbuchung", false,
       [](Bestand& k, const std::string& datum) {
         const int64_t id = gtRechnung(k, "2026-03-02");
         WriteOff(k.repo, id, datum, "", 1);
         return gtGebucht{gtTag(k, "`source_type` = 'invoice_write_off_vat' AND `source_id` = " + std::to_string(id)), ""};
       }},
      {"Gutschrift", false,
       [](Bestand& k, const std::string& datum) {
         const int64_t id = gtRechnung(k, "2026-03-02");
         const int64_t g = k.repo.CreateCreditNote(id, k.betrieb, {}, "Nachlass", 11.90, 19, datum, 1);
         return gtGebucht{gtTag(k, "`source_type` = 'invoice_output_vat_reverse' AND `source_id` = " + std::to_string(g)),
                          ""};
       }},
      {"Storno", false,
       [](Bestand& k, const std::string& datum) {
         const int64_t id = gtRechnung(k, "2026-03-02");
         uhr::FesteZeit heute(datum + " 09:00:00");
         const int64_t g = k.repo.Cancel(id, 1, "Doppelt");
         return gtGebucht{gtTag(k, "`source_type` = 'invoice_output_vat_reverse' AND `source_id` = " + std::to_string(g)),
                          ""};
       }},
      {"Skonto", true,
       [](Bestand& k, const std::string& datum) {
         // a payment of 2 % less within the term
         const int64_t id = gtRechnung(k, "2026-03-25", 2);
         PaymentResult res;
         PaymentMeta meta;
         meta.Result = &res;
         k.repo.RecordPayment(id, datum, 116.62, k.bank, 1, meta);
         EXPECT_TRUE(res.SkontoApplied);
         return gtGebucht{gtTag(k, "`source_type` = 'invoice_skonto' AND `source_id` = " +
                                       std::to_string(res.SkontoPaymentID)),
                          res.SkontoHinweis};
       }},
      {"Dauerbuchung", true,
       [](Bestand& k, const std::string& datum) {
         finance::Dauerbuchung d;
         d.BetriebID = k.betrieb;
         d.Title = "Miete Stellplatz";
         d.DebitAccountID = k.bank;
         d.CreditAccountID = k.konto("8400");
         d.Amount = 119;
         d.VatMode = "output";
         d.VatRate = 19;
         d.StartDate = d.NextDueDate = datum;
         d.EndDate = datum;
         finance::DauerbuchungRepository repo(k.db);
         const int64_t id = repo.Save(d, 1);
         const auto r = repo.BucheFaellige(id, datum, 1);
         if (!r.Fehler.empty()) throw Error(r.Fehler.front());
         EXPECT_EQ(r.Gebucht, 1);
         return gtGebucht{gtTag(k, "`id` = " + std::to_string(r.BuchungIDs.at(0))),
                          r.Hinweise.empty() ? "" : r.Hinweise.front()};
       }},
      {"Ausbuchung storniert", true,
       [](Bestand& k, const std::string& datum) {
         // written off in March, taken back on the day given
         const int64_t id = gtRechnung(k, "2026-03-02");
         WriteOff(k.repo, id, "2026-03-20", "", 1);
         uhr::FesteZeit heute(datum + " 09:00:00");
         const int64_t verlust = k.db.queryRow("SELECT MIN(`id`) FROM `bookings` WHERE `source_type` = "
                                               "'invoice_write_off' AND `source_id` = ?",
                                               {id})
                                     .get<int64_t>(0);
         const finance::StornoErgebnis e = finance::BookingRepository(k.db).CancelMitErgebnis(verlust, "", 1);
         EXPECT_NE(k.status(id), "written_off");
         return gtGebucht{gtTag(k, "`source_type` = 'booking_storno' AND `source_id` IN (SELECT `id` FROM `bookings` "
                                   "WHERE `source_type` = 'invoice_write_off_vat' AND `source_id` = " +
                                       std::to_string(id) + ")"),
                          e.Hinweis};
       }},
      {"Bankumsatz", false,
       [](Bestand& k, const std::string& datum) {
         const int64_t id = gtBankzeile(k, datum, false);
         return gtGebucht{gtTag(k, "`id` = " + std::to_string(id)), ""};
       }},
  };
  return t;
}

void gtAlleTueren(Bestand& k) {
  vat::Repository(k.db).SaveReturn(k.betrieb, 2026, 4, 0, "soll", "submitted", vat::Result{}, 1);
  const std::string gemeldet =
      "Zeitraum bereits an das Finanzamt gemeldet: Die Umsatzsteuer-Voranmeldung für 04/2026 ist abgeschlossen bzw. "
      "übermittelt – ";
  for (const auto& t : gtTueren()) {
    SCOPED_TRACE(t.name);
    // open: booked on its own day, nothing said
    gtGebucht offen;
    EXPECT_EQ(fzMeldung([&] { offen = t.korrigieren(k, "2026-06-10"); }), "");
    EXPECT_EQ(offen.tag, "2026-06-10");
    EXPECT_EQ(offen.hinweis, "");
    // filed
    const auto gebucht = [&] { return k.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0); };
    const int64_t vorher = gebucht();
    gtGebucht g;
    const std::string meldung = fzMeldung([&] { g = t.korrigieren(k, "2026-04-06"); });
    if (t.verschoben) {
      EXPECT_EQ(meldung, "");
      EXPECT_EQ(g.tag, "2026-05-01");
      EXPECT_EQ(g.hinweis.rfind(gemeldet, 0), 0u) << g.hinweis;
      EXPECT_NE(g.hinweis.find("vom 06.04.2026 ist deshalb zum 01.05.2026 gebucht"), std::string::npos) << g.hinweis;
    } else {
      EXPECT_EQ(meldung.rfind(gemeldet, 0), 0u) << meldung;
      EXPECT_NE(meldung.find("zum 06.04.2026 würde sie nachträglich ändern. Bitte mit einem Datum ab dem 01.05.2026 "
                             "erfassen."),
                std::string::npos)
          << meldung;
      // the invoice the door made stands; the correction booked nothing
      EXPECT_EQ(gebucht() - vorher, t.name == "Bankumsatz" ? 0 : 2);
    }
  }
  // The booking form asked and the user confirmed: the bank line is booked.
  EXPECT_GT(gtBankzeile(k, "2026-04-07", true), 0);
  // The first open day after every filed period; a quarter filed beside it.
  vat::Repository(k.db).SaveReturn(k.betrieb, 2026, 0, 2, "soll", "final", vat::Result{}, 1);
  auto tx = k.db.begin();
  EXPECT_EQ(finance::ErsterOffenerTag(tx, k.betrieb, "2026-04-06"), "2026-07-01");
  EXPECT_EQ(finance::ErsterOffenerTag(tx, k.betrieb, "2026-03-31"), "2026-03-31");
  EXPECT_EQ(finance::GemeldeterZeitraumAm(tx, k.betrieb, "2026-05-31")->Label, "Q2/2026");
}

// The doors that set a business's taxation type: the business form (from
// today, or from a day it names) and the setup wizard.
struct gtArtTuer {
  std::string name;
  std::function<void(Bestand&, int64_t betrieb, const std::string& art)> setzen;
};

// The business form's save of the type, holding from `ab` (empty: today).
void gtFormular(Bestand& k, int64_t betrieb, const std::string& art, const std::string& ab) {
  BetriebInput in;
  in.Name = "Art & Co";
  in.TaxScheme = "standard";
  in.TaxationType = art;
  in.TaxValidFrom = ab;
  in.IsActive = true;
  Repository(k.db).Update(betrieb, in);
}

const std::vector<gtArtTuer>& gtArtTueren() {
  static const std::vector<gtArtTuer> t = {
      {"Betriebsformular ab heute",
       [](Bestand& k, int64_t betrieb, const std::string& art) { gtFormular(k, betrieb, art, ""); }},
      {"Betriebsformular ab einem Tag",
       [](Bestand& k, int64_t betrieb, const std::string& art) { gtFormular(k, betrieb, art, uhr::heuteISO(-5)); }},
      {"Einrichtungsassistent",
       [](Bestand& k, int64_t betrieb, const std::string& art) {
         EinrichtungSteuerdaten d;
         d.TaxNumber = "12/345/67890";
         d.TaxScheme = "standard";
         d.InvoicePrefix = "R";
         d.OfferPrefix = "A";
         d.CustomerPrefix = "K";
         d.TaxationType = art;
         EinrichtungSteuerdatenSpeichern(k.db, betrieb, d);
       }},
  };
  return t;
}

// January filed under Soll, for a business with postings and for one
// without (its return filed empty); in June each door sets Ist: January
// stays Soll, June is Ist. In April, with April filed, each door is
// refused and changes nothing.
void gtAlleArtTueren(Bestand& k) {
  vat::Repository vat(k.db);
  int n = 0;
  for (const auto& t : gtArtTueren())
    for (bool gebucht : {true, false}) {
      SCOPED_TRACE(t.name + (gebucht ? " mit Buchungen" : " ohne Buchungen"));
      const int64_t betrieb = neuerBetrieb(k.db, "Art " + std::to_string(++n));
      if (gebucht)
        k.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                  "`credit_account_id`, `amount`, `betrieb_id`, `fiscal_year_id`) SELECT ?, '2026-01-10', 'Miete', ?, "
                  "?, 10, ?, `id` FROM `fiscal_years` WHERE `start_date` = '2026-01-01'",
                  {"ART-" + std::to_string(n), k.bank, k.konto("8400"), betrieb});
      vat.SaveReturn(betrieb, 2026, 1, 0, "soll", "submitted", vat::Result{}, 1);
      {
        // April filed too: a change in April is refused
        uhr::FesteZeit april("2026-04-20 10:00:00");
        vat.SaveReturn(betrieb, 2026, 4, 0, "soll", "submitted", vat::Result{}, 1);
        const std::string meldung = fzMeldung([&] { t.setzen(k, betrieb, "ist"); });
        EXPECT_NE(meldung.find("Die Voranmeldungen bis 30.04.2026 sind abgeschlossen oder übermittelt – ein Wechsel "
                               "gilt frühestens ab dem Tag danach."),
                  std::string::npos)
            << meldung;
        EXPECT_EQ(finance::VersteuerungAm(k.db, betrieb, "2026-04-20"), "soll");
        EXPECT_EQ(finance::VersteuerungAm(k.db, betrieb, "2026-01-15"), "soll");
      }
      uhr::FesteZeit juni("2026-06-10 10:00:00");
      EXPECT_EQ(fzMeldung([&] { t.setzen(k, betrieb, "ist"); }), "");
      EXPECT_EQ(finance::VersteuerungAm(k.db, betrieb, "2026-01-15"), "soll");
      EXPECT_EQ(finance::VersteuerungAm(k.db, betrieb, "2026-04-30"), "soll");
      EXPECT_EQ(finance::VersteuerungAm(k.db, betrieb, "2026-06-10"), "ist");
      EXPECT_EQ(vat.Calculate(betrieb, "2026-01-01", "2026-01-31").TaxationType, "soll");
    }
}

}  // namespace

TEST(GemeldeteZeitraeume, ArtTuerenSQLite) {
  Frisch f;
  Bestand k(f.db);
  gtAlleArtTueren(k);
}

TEST(GemeldeteZeitraeume, ArtTuerenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  gtAlleArtTueren(k);
}

TEST(GemeldeteZeitraeume, TuerenSQLite) {
  Frisch f;
  Bestand k(f.db);
  gtAlleTueren(k);
}

TEST(GemeldeteZeitraeume, TuerenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  gtAlleTueren(k);
}
