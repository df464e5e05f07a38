/*
 * Checks the follow-up of offers and the audit trail of documents through the repository's own
 * calls, on fresh databases built with Belegwelt. The offer tests finalise, reject, reopen and
 * bill offers and then read the state, the list and its statistics back; the audit tests do the
 * same with payments, a cancellation and bookings, and compare the ledger balance with what the
 * documents call open. Two scenarios take the database as a parameter and run once on SQLite and
 * once on MariaDB, so both must give the same figures. Steps build on each other within a
 * scenario: a later expectation relies on the documents and direct SQL updates before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "betriebe/belege/angebot_nachverfolgung.h"
#include "betriebe/belege/beleg_verlauf.h"
#include "betriebe/belege/belege_testbasis.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// Amounts are compared as whole cents, because sums of doubles such as 0.1 + 0.2 do not compare
// equal to the written value. Percentages and days go through it too, so 25 % appears as 2500.
int64_t cents(double x) { return std::llround(x * 100.0); }

// A finalised offer of the given net value, dated d.
int64_t angebot(const Belegwelt& w, double netto, const std::string& d = "2026-03-10") {
  // The offer has one line of quantity 1, so its net total equals netto and the sums expected
  // below can be added up by hand. Finalising matters: a draft is refused by the follow-up and
  // left out of the list.
  const int64_t id = w.beleg({belegPos("Leistung", 1, netto)}, "offer", d);
  w.repo.Finalize(id, 0);
  return id;
}

// Gives the first event whose title starts with titelAnfang, or nullptr; rfind with position 0
// matches at the start of the title and nowhere else. The pointer leads into e.Ereignisse, so it
// must not be used after e has been assigned a new result.
const AuditEreignis* ereignis(const BelegAuditErgebnis& e, const std::string& titelAnfang) {
  for (const auto& a : e.Ereignisse)
    if (a.Titel.rfind(titelAnfang, 0) == 0) return &a;
  return nullptr;
}

}  // namespace

// --- offer follow-up ---------------------------------------------------------------------

TEST(AngebotNachverfolgung, AendernUndPruefen) {
  Frisch f;
  Belegwelt w(f.db);
  // The draft, the invoice and the finalised offer stand for three different answers: refused as a
  // draft, refused as the wrong kind of document, and accepted.
  const int64_t entwurf = w.beleg({belegPos("A", 1, 10)}, "offer");
  const int64_t rechnung = w.beleg({belegPos("A", 1, 10)});
  const int64_t a = angebot(w, 100);
  struct Fall {
    std::function<void()> op;
    std::string fehler;
  };
  // Each call must throw exactly the text beside it. 2026-02-31 has the right form but is no
  // calendar day, 1.4.2026 is a real day in the wrong form, and a reason made of blanks counts as
  // none.
  const std::vector<Fall> faelle = {
      {[&] { w.repo.SetzeWiedervorlage(999999, "", ""); }, "Angebot nicht gefunden"},
      {[&] { w.repo.SetzeWiedervorlage(rechnung, "", ""); }, "dieser Beleg ist kein Angebot"},
      {[&] { w.repo.Nachgefasst(entwurf, "", ""); }, "Ein Angebotsentwurf wird erst nach dem Finalisieren nachverfolgt."},
      {[&] { w.repo.SetzeWiedervorlage(a, "2026-02-31", ""); }, "Bitte ein gültiges Datum angeben."},
      {[&] { w.repo.Nachgefasst(a, "", "1.4.2026"); }, "Bitte ein gültiges Datum angeben."},
      {[&] { w.repo.AngebotAbgelehnt(a, "   "); }, "Bitte einen Grund angeben."},
  };
  for (const auto& fall : faelle) EXPECT_EQ(fehlerText(fall.op), fall.fehler);

  // a note of 600 characters keeps its first 500 (characters, not bytes)
  std::string notiz;
  // An "ä" takes two bytes in UTF-8, so 600 of them are 1200 bytes, and the 500 that are kept give
  // the size of 1000 expected below. A cut at 500 bytes would give 500 instead.
  for (int i = 0; i < 600; ++i) notiz += "ä";
  w.repo.SetzeWiedervorlage(a, " 2026-04-01 ", notiz);
  auto n = w.repo.Nachverfolgung(a);
  // The blanks around the date passed in are gone, so the stored value can be compared as text.
  EXPECT_EQ(n.Wiedervorlage, "2026-04-01");
  EXPECT_EQ(n.Notiz.size(), 1000u);
  // The day of the resubmission itself already counts as due; the day before does not.
  EXPECT_TRUE(n.Faellig("2026-04-01"));
  EXPECT_FALSE(n.Faellig("2026-03-31"));
  // recording a follow-up without next date clears the resubmission
  w.repo.Nachgefasst(a, "angerufen", "");
  // A next date of blanks is treated like an empty one instead of being refused as an invalid
  // date. The call still counts as a second follow-up.
  w.repo.Nachgefasst(a, "angerufen", " ");
  n = w.repo.Nachverfolgung(a);
  EXPECT_EQ(n.Anzahl, 2);
  EXPECT_EQ(n.Wiedervorlage, "");
  // Sixteen characters are the length of a date with hours and minutes, such as 2026-03-10 09:15.
  // The length is checked rather than the value, which depends on the time of the run.
  EXPECT_EQ(n.ZuletztAm.size(), 16u);
  EXPECT_FALSE(n.Faellig("2099-01-01"));

  // a reason of 255 characters is stored whole, one of 256 cut to 255
  for (size_t laenge : {255u, 256u}) {
    // The second pass rejects an offer that is already lost: this is allowed and replaces the
    // reason.
    w.repo.AngebotAbgelehnt(a, std::string(laenge, 'g'));
    EXPECT_EQ(w.repo.Nachverfolgung(a).Ablehnungsgrund.size(), 255u);
  }
  n = w.repo.Nachverfolgung(a);
  EXPECT_EQ(n.Ausgang, "lost");
  EXPECT_EQ(n.EntschiedenAm.size(), 10u);
  // Reopening takes back both the outcome and the reason, so the offer can be billed in the next
  // step.
  w.repo.AngebotWiederOeffnen(a);
  n = w.repo.Nachverfolgung(a);
  EXPECT_EQ(n.Ausgang, "");
  EXPECT_EQ(n.Ablehnungsgrund, "");
  // a billed offer cannot be lost any more
  w.repo.ConvertOfferToInvoice(a, w.betrieb, "RE", 5, 0);
  EXPECT_EQ(fehlerText([&] { w.repo.AngebotAbgelehnt(a, "zu teuer"); }),
            "Das Angebot wurde bereits in eine Rechnung übernommen.");
}

namespace {

// Builds eight offers and checks the list, the statistics and the counter of due resubmissions
// against them. March 2026 holds seven of them, one a draft, which leaves the six rows expected.
void angeboteListe(const db::DB& db) {
  Belegwelt w(db);
  const int64_t angenommen = angebot(w, 1000, "2026-03-01");
  w.repo.AcceptOffer(angenommen);
  // A fixed decision time makes the days between offer and decision independent of the day the
  // test runs: 1 March to 5 March is 4 days.
  w.db.exec("UPDATE `documents` SET `offer_decided_at` = '2026-03-05 10:00:00' WHERE `id` = ?", {angenommen});
  const int64_t verloren = angebot(w, 3000, "2026-03-02");
  w.repo.AngebotAbgelehnt(verloren, "Preis");
  w.db.exec("UPDATE `documents` SET `offer_decided_at` = '2026-03-02 18:00:00' WHERE `id` = ?", {verloren});
  // accepted and then lost: counts as lost
  const int64_t beides = angebot(w, 500, "2026-03-03");
  w.repo.AcceptOffer(beides);
  w.repo.AngebotAbgelehnt(beides, "Termin");
  w.db.exec("UPDATE `documents` SET `offer_decided_at` = '2026-03-01 00:00:00' WHERE `id` = ?", {beides});  // before
  const int64_t drittes = angebot(w, 200, "2026-03-04");
  w.repo.AngebotAbgelehnt(drittes, "Preis");
  // 4 March to 8 March counts as 4 whole days; the hours of the decision do not enter, otherwise
  // the average below would not come out at 8 / 3.
  w.db.exec("UPDATE `documents` SET `offer_decided_at` = '2026-03-08 09:00:00' WHERE `id` = ?", {drittes});
  const int64_t offen = angebot(w, 50, "2026-03-05");
  w.repo.SetzeWiedervorlage(offen, "2026-03-20", "");
  const int64_t storniert = angebot(w, 70, "2026-03-06");
  w.repo.SetzeWiedervorlage(storniert, "2026-03-20", "");
  // The status is set directly and the outcome stays empty. That keeps the offer open in the list,
  // while the counter of due resubmissions leaves it out.
  w.db.exec("UPDATE `documents` SET `status` = 'cancelled', `due_date` = '2026-03-21' WHERE `id` = ?", {storniert});
  w.beleg({belegPos("A", 1, 99)}, "offer", "2026-03-07");  // a draft: not listed
  angebot(w, 80, "2026-04-01");                            // outside the range

  AngebotStatistik st;
  // std::nullopt means no restriction to a business, unlike the empty list tried further down. The
  // fourth argument is the day against which resubmissions are due.
  const auto zeilen = w.repo.AngeboteNachverfolgung(std::nullopt, "2026-03-01", "2026-03-31", "2026-03-20", st);
  ASSERT_EQ(zeilen.size(), 6u);
  EXPECT_EQ(zeilen.front().ID, storniert);  // newest first
  EXPECT_EQ(zeilen.front().Phase(), "offen");
  EXPECT_EQ(zeilen.front().Kunde, "Kunde KG");
  // An offer can still be accepted on its due date, here 21 March, and counts as expired from the
  // next day.
  EXPECT_FALSE(zeilen.front().Abgelaufen("2026-03-21"));
  EXPECT_TRUE(zeilen.front().Abgelaufen("2026-03-22"));
  EXPECT_EQ(st.Anzahl, 6);
  EXPECT_EQ(st.Offen, 2);
  EXPECT_EQ(st.Angenommen, 1);
  EXPECT_EQ(st.Abgelehnt, 3);
  // 1000 + 3000 + 500 + 200 + 50 + 70 = 4820.00 net; the rejected ones are 3000 + 500 + 200 =
  // 3700.00.
  EXPECT_EQ(cents(st.SummeGesamt), 482000);
  EXPECT_EQ(cents(st.SummeAbgelehnt), 370000);
  // Rates take the decided offers as their base: 1 accepted of 4 decided is 25 %, by value 1000 of
  // 4700. The two open offers do not lower them.
  EXPECT_EQ(cents(st.Quote), 2500);
  EXPECT_EQ(cents(st.QuoteWert), cents(1000.0 * 100 / 4700));
  // 4 days (accepted), 0 days (lost the same day), 4 days; the decision
  // before the offer date is left out
  EXPECT_EQ(cents(st.DurchschnittTage), cents(8.0 / 3));
  EXPECT_EQ(st.FaelligeWiedervorlagen, 2);  // the cancelled one counts in the list ...
  EXPECT_EQ(w.repo.FaelligeWiedervorlagen(std::nullopt, "2026-03-20"), 1);  // ... not in the counter
  EXPECT_EQ(w.repo.FaelligeWiedervorlagen(std::nullopt, "2026-03-19"), 0);
  // The reasons are grouped by their text, the one given more often first: "Preis" covers 3000 +
  // 200, "Termin" the remaining 500.
  ASSERT_EQ(st.Gruende.size(), 2u);
  EXPECT_EQ(st.Gruende[0].Grund, "Preis");
  EXPECT_EQ(st.Gruende[0].Anzahl, 2);
  EXPECT_EQ(cents(st.Gruende[0].Summe), 320000);
  EXPECT_EQ(st.Gruende[1].Grund, "Termin");

  // the business filter: an empty list sees nothing, another business nothing
  const std::vector<int64_t> keine, fremd{w.betrieb + 1}, eigen{w.betrieb};
  // An empty list becomes an optional that holds a value, so it means "no business permitted" and
  // must not be taken for "no filter".
  EXPECT_TRUE(w.repo.AngeboteNachverfolgung(keine, "2026-01-01", "2026-12-31", "2026-03-20", st).empty());
  // The count was 6 after the call before, so this shows that the statistics are set anew and do
  // not add up over calls.
  EXPECT_EQ(st.Anzahl, 0);
  EXPECT_EQ(w.repo.FaelligeWiedervorlagen(keine, "2026-03-20"), 0);
  EXPECT_TRUE(w.repo.AngeboteNachverfolgung(fremd, "2026-01-01", "2026-12-31", "2026-03-20", st).empty());
  // The whole year brings in the April offer as the seventh; the draft is still left out.
  EXPECT_EQ(w.repo.AngeboteNachverfolgung(eigen, "2026-01-01", "2026-12-31", "2026-03-20", st).size(), 7u);
  EXPECT_EQ(w.repo.FaelligeWiedervorlagen(eigen, "2026-03-20"), 1);

  // nothing decided: all rates 0
  w.db.exec("UPDATE `documents` SET `offer_outcome` = NULL, `status` = 'sent'");
  // Without decided offers the rates and the average have nothing to divide by; they must come out
  // as 0 and not as NaN. The update above has no condition, so the cancelled offer is reset as
  // well.
  w.repo.AngeboteNachverfolgung(std::nullopt, "2026-03-01", "2026-03-31", "2026-03-20", st);
  EXPECT_EQ(st.Quote, 0);
  EXPECT_EQ(st.QuoteWert, 0);
  EXPECT_EQ(st.DurchschnittTage, 0);
}

}  // namespace

// The scenario lives in a shared function, so a change to it is checked on both databases at once.
TEST(AngebotNachverfolgung, ListeUndStatistikSQLite) {
  Frisch f;
  angeboteListe(f.db);
}

TEST(AngebotNachverfolgung, ListeUndStatistikMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  angeboteListe(f.db);
}

// --- audit trail ---------------------------------------------------------------------------

TEST(BelegAudit, Zeittexte) {
  // One result object serves every case, because dbZeit depends on just its three time fields. The
  // loop sets all three before each call, so no case inherits a value from the one before.
  BelegAuditErgebnis e;
  // The seconds and the "Z" are cut off and the hour stays at 09: this function tidies the text
  // and does not shift between time zones.
  EXPECT_EQ(auditZeit(" 2026-03-10T09:15:42Z "), "2026-03-10 09:15");
  EXPECT_EQ(auditZeit("2026-03-10"), "2026-03-10");
  struct Fall {
    // bekannt says whether the setting exists at all, ab is its value. The two are separate
    // because a missing setting and an empty one lead to opposite results.
    bool sqlite, bekannt;
    std::string ab, zeit, erwartet;
  };
  const std::vector<Fall> faelle = {
      {true, false, "", "2026-03-10 08:00:00", "2026-03-10 09:00"},                     // no setting: shifted
      {true, true, "", "2026-03-10 08:00:00", "2026-03-10 08:00"},                      // empty: local from the start
      {true, true, "2026-03-10 12:00:00", "2026-03-10 08:00:00", "2026-03-10 09:00"},   // before T: shifted
      {true, true, "2026-03-10 12:00:00", "2026-03-10 12:00:00", "2026-03-10 12:00"},   // at T: unchanged
      {true, true, "2026-03-10 12:00:00", "2026-07-01 23:30:00", "2026-07-01 23:30"},   // after T
      {true, false, "", "2026-07-01 23:30:00", "2026-07-02 01:30"},                     // summer time
      {true, false, "", "2026-03-10", "2026-03-10"},                                    // a bare date stays
      {false, false, "", "2026-03-10 08:00:00", "2026-03-10 08:00"},                    // MariaDB: never
  };
  for (const auto& f : faelle) {
    e.sqliteZeit = f.sqlite;
    e.ortszeitBekannt = f.bekannt;
    e.ortszeitAb = f.ab;
    // A shifted stamp gains one hour in March and two in July, so 23:30 on 1 July moves to 01:30
    // on the next day.
    EXPECT_EQ(e.dbZeit(f.zeit), f.erwartet) << f.zeit << " ab " << f.ab;
  }
  EXPECT_EQ(auditAktionText("delivery_note_return"), "Warenrücknahme");
  EXPECT_FALSE(auditAktionText("shop_sync_order").empty());
}

namespace {

// Follows one invoice over 119.00 through two payments, the deletion of the first and its
// cancellation, and reads the trail again after each stage.
void auditRechnung(const db::DB& db) {
  Belegwelt w(db);
  // With the setting present but empty, stamps count as local time from the start. SQLite then
  // leaves 08:00 as it is, and the expected times hold for both databases.
  w.db.exec("DELETE FROM `settings` WHERE `key` = 'zeitstempel_ortszeit_ab'");
  w.db.exec("INSERT INTO `settings` (`key`, `value`) VALUES ('zeitstempel_ortszeit_ab', '')");
  w.db.exec("INSERT INTO `users` (`id`, `username`, `email`, `display_name`, `password_hash`, `role_id`) VALUES (7, "
            "'erika', 'e@example.org', ' Erika M. ', 'x', 1)");
  const int64_t id = w.beleg({belegPos("A", 1, 100)});
  w.repo.Finalize(id, 7);
  // The stamps are fixed after finalising, so the events have known times; 09:00:01 in the audit
  // log below falls into the same minute as the lock.
  w.db.exec("UPDATE `documents` SET `created_by` = 7, `created_at` = '2026-03-10 08:00:00', `locked_at` = "
            "'2026-03-10 09:00:00' WHERE `id` = ?",
            {id});
  PaymentMeta m;
  m.Reference = "Überweisung 1";
  w.repo.RecordPayment(id, "2026-03-20", 50, w.bank, 7, m);
  PaymentMeta sk;
  // The method "skonto" makes the second payment a cash discount in the trail. It reduces the open
  // amount like money received: 119.00 - 50.00 - 10.00 = 59.00.
  sk.Method = "skonto";
  w.repo.RecordPayment(id, "2026-03-21", 10, w.bank, 7, sk);
  w.db.exec("INSERT INTO `audit_log` (`action`, `entity_type`, `entity_id`, `user_name`, `created_at`) VALUES "
            "('finalize', 'document', ?, 'erika', '2026-03-10 09:00:01')",
            {std::to_string(id)});

  auto e = w.repo.BelegAudit(id);
  EXPECT_EQ(e.Kontoart, "Forderung");
  EXPECT_TRUE(e.MitForderung);
  EXPECT_EQ(cents(e.OffenLautBeleg), 11900 - 6000);
  // The central check: the balance built up from the ledger bookings must meet the open amount the
  // document itself states. The deviation is then 0 and no hint is given.
  EXPECT_EQ(cents(e.SaldoForderung), cents(e.OffenLautBeleg));
  EXPECT_EQ(e.Abweichung, 0);
  EXPECT_EQ(e.Hinweis, "");
  EXPECT_EQ(e.SummeSoll, e.SummeHaben);
  ASSERT_FALSE(e.Buchungen.empty());
  // The last running balance is the total, so the bookings were added in the order in which they
  // are shown.
  EXPECT_EQ(cents(e.Buchungen.back().Saldo), cents(e.SaldoForderung));
  const auto* angelegt = ereignis(e, "Beleg angelegt");
  ASSERT_TRUE(angelegt);
  // The user name is stored with blanks around it and must appear trimmed.
  EXPECT_EQ(angelegt->Wer, "Erika M.");
  EXPECT_EQ(angelegt->Zeit, "2026-03-10 08:00");
  const auto* final = ereignis(e, "Finalisiert als RE2026-00001");
  ASSERT_TRUE(final);
  EXPECT_TRUE(final->MitBetrag);
  EXPECT_EQ(cents(final->Betrag), 11900);
  EXPECT_TRUE(ereignis(e, "Finalisiert"));  // the audit-log entry is a second, separate event
  const auto* zahlung = ereignis(e, "Zahlung");
  ASSERT_TRUE(zahlung);
  EXPECT_EQ(zahlung->Text, "Zahlungsdatum 2026-03-20 · Überweisung 1");
  EXPECT_TRUE(ereignis(e, "Skontoabzug"));
  EXPECT_TRUE(ereignis(e, "Buchung "));
  // Times are compared as text, which is in order of time for this form. Equal neighbours are
  // allowed, as several events can share a minute.
  for (size_t i = 1; i < e.Ereignisse.size(); ++i) EXPECT_LE(e.Ereignisse[i - 1].Zeit, e.Ereignisse[i].Zeit);

  // a deleted payment: its booking is still found by reference, its reversal in a reversal pass
  const int64_t zahlungID =
      w.db.queryRow("SELECT MIN(`id`) FROM `payments` WHERE `document_id` = ?", {id}).get<int64_t>(0);
  // The smaller id is the payment of 50.00, so the discount of 10.00 remains and the open amount
  // rises to 109.00. The posting is not removed: it stays in the trail marked as reversed, with
  // its reversal beside it, and together they change nothing.
  w.repo.DeletePayment(zahlungID, 7);
  e = w.repo.BelegAudit(id);
  bool storniert = false, storno = false;
  for (const auto& b : e.Buchungen) {
    storniert = storniert || b.Storniert;
    storno = storno || b.IstStorno;
  }
  EXPECT_TRUE(storniert);
  EXPECT_TRUE(storno);
  EXPECT_EQ(cents(e.OffenLautBeleg), 11900 - 1000);
  EXPECT_EQ(e.Abweichung, 0);

  // cancelled: the cancellation invoice is a credit note of the trail
  // renamed meanwhile: the cancellation is issued by the seller as it is
  // now, the invoice keeps the seller as at its finalisation
  const std::string alterName = w.db.queryRow("SELECT `name` FROM `betriebe` WHERE `id` = ?", {w.betrieb}).get<std::string>(0);
  // The name is changed before cancelling, so the two seller snapshots must differ: the new
  // document takes the current name, the finalised invoice must not follow the change.
  w.db.exec("UPDATE `betriebe` SET `name` = 'Neu Umbenannt GmbH' WHERE `id` = ?", {w.betrieb});
  const int64_t g = w.repo.Cancel(id, 7, "Irrtum");
  EXPECT_NE(w.repo.Get(g).SellerSnapshot.value_or("").find("\"name\":\"Neu Umbenannt GmbH\""), std::string::npos);
  EXPECT_NE(w.repo.Get(id).SellerSnapshot.value_or("").find("\"name\":\"" + alterName + "\""), std::string::npos);
  e = w.repo.BelegAudit(id);
  ASSERT_EQ(e.Gutschriften.size(), 1u);
  EXPECT_EQ(e.Gutschriften[0].ID, g);
  const auto* st = ereignis(e, "Storniert durch Stornorechnung ");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Art, "storno");
  EXPECT_EQ(st->Link, "/betriebe/invoices/" + std::to_string(g));
  const auto gs = w.repo.Get(g);
  const auto orig = w.repo.Get(id);
  // The open amount covers the invoice and its credit note together. It is worked out from both
  // documents as stored, total less paid for the invoice and total plus paid for the credit note.
  EXPECT_EQ(cents(e.OffenLautBeleg),
            cents(orig.TotalGross - orig.PaidAmount) + cents(gs.TotalGross + gs.PaidAmount));
  // The deviation is the difference rounded to whole cents. It is compared with its own formula
  // here, not with 0.
  EXPECT_EQ(e.Abweichung, cents(e.SaldoForderung - e.OffenLautBeleg) / 100.0);
}

}  // namespace

TEST(BelegAudit, RechnungZahlungenUndStornoSQLite) {
  Frisch f;
  auditRechnung(f.db);
}

TEST(BelegAudit, RechnungZahlungenUndStornoMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  auditRechnung(f.db);
}

TEST(BelegAudit, HinweiseUndBelegarten) {
  Frisch f;
  Belegwelt w(f.db);
  // a down payment: no receivable column, the hint with the open amount
  DocumentInput in;
  // The input is filled by hand because the kind "down_payment" has to be set on it.
  in.CustomerID = w.kunde;
  in.DocumentDate = "2026-03-10";
  in.TaxRate = 19;
  in.InvoiceKind = "down_payment";
  in.Items = {belegPos("Anzahlung", 1, 100)};
  const int64_t anzahlung = w.repo.createTyped(w.betrieb, "invoice", in);
  w.repo.Finalize(anzahlung, 0);
  auto e = w.repo.BelegAudit(anzahlung);
  EXPECT_FALSE(e.MitForderung);
  // 100.00 net at 19 % gives the 119.00 in the hint. Without a receivable column the hint is where
  // the reader finds the open amount, and no deviation is reported.
  EXPECT_NE(e.Hinweis.find("Offen laut Beleg: 119.00 €."), std::string::npos) << e.Hinweis;
  EXPECT_EQ(e.Abweichung, 0);

  // a final invoice whose receivable booking is missing: a database damaged
  // outside the program, past its guard
  const int64_t ohne = w.beleg({belegPos("A", 1, 10)});
  w.repo.Finalize(ohne, 0);
  // The trigger guards the table against deletions, so it has to go before the bookings can be
  // removed. The database is private to this test.
  w.db.exec("DROP TRIGGER `kh_festschreibung_bookings_del`");
  w.db.exec("DELETE FROM `bookings` WHERE `source_id` = ?", {ohne});
  e = w.repo.BelegAudit(ohne);
  EXPECT_EQ(e.Hinweis.rfind("Zur Finalisierung ist keine Forderungsbuchung vorhanden", 0), 0u) << e.Hinweis;

  // an offer with its number but never locked sorts before the times of its day
  const int64_t a = angebot(w, 10, "2026-03-10");
  w.db.exec("UPDATE `documents` SET `created_at` = '2026-03-10 07:00:00' WHERE `id` = ?", {a});
  // As in the invoice scenario, the empty setting keeps SQLite's 07:00 from being shifted.
  w.db.exec("DELETE FROM `settings` WHERE `key` = 'zeitstempel_ortszeit_ab'");
  w.db.exec("INSERT INTO `settings` (`key`, `value`) VALUES ('zeitstempel_ortszeit_ab', '')");
  w.repo.Nachgefasst(a, "nachgefragt", "");
  w.repo.AngebotAbgelehnt(a, "zu teuer");
  e = w.repo.BelegAudit(a);
  ASSERT_GE(e.Ereignisse.size(), 4u);
  EXPECT_EQ(e.Ereignisse[0].Titel, "Angebot " + w.repo.Get(a).DocumentNumber);
  // The event carries a bare date. As text, 2026-03-10 is the beginning of 2026-03-10 07:00 and
  // therefore sorts before it.
  EXPECT_EQ(e.Ereignisse[0].Zeit, "2026-03-10");
  EXPECT_TRUE(ereignis(e, "Nachgefasst (1×)"));
  const auto* abgelehnt = ereignis(e, "Angebot abgelehnt");
  ASSERT_TRUE(abgelehnt);
  EXPECT_EQ(abgelehnt->Text, "zu teuer");
  EXPECT_EQ(e.Kontoart, "");
  EXPECT_FALSE(e.MitForderung);

  // a self-billing credit note: a credit of 100.00 to the payable raises the liability
  const int64_t kreditor = w.konto("1600");
  // The booking below credits this same account, 1600, so its effect on the liability can be
  // recognised. The document stays a draft and the booking is inserted by hand.
  w.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {kreditor, w.betrieb});
  const int64_t ag = w.beleg({belegPos("Ankauf", 1, 100)}, "self_billing");
  const int64_t jahr = w.db.queryRow("SELECT `id` FROM `fiscal_years` WHERE `name` = '2026'").get<int64_t>(0);
  w.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `fiscal_year_id`, `source_type`, `source_id`, `betrieb_id`) VALUES "
            "('AG-1', '2026-03-10', 'Ankauf', ?, ?, 100, ?, 'self_billing_expense', ?, ?)",
            {w.konto("3200"), kreditor, jahr, ag, w.betrieb});
  e = w.repo.BelegAudit(ag);
  EXPECT_EQ(e.Kontoart, "Verbindlichkeit");
  ASSERT_EQ(e.Buchungen.size(), 1u);
  // The sign is turned for a liability: a credit to the payable account counts as plus 100.00,
  // whereas a credit to a receivable would lower it.
  EXPECT_EQ(cents(e.Buchungen[0].Forderung), 10000);
  EXPECT_EQ(e.Buchungen[0].Soll.rfind("3200 ", 0), 0u);
}
