/*
 * Runs the mandate and refund repositories against a real database and checks the plain rules for
 * references, bank working days and shortened texts beside them. The functions mandate and
 * erstattung take the connection, so SQLite and MariaDB go through the same steps with the same
 * expectations. Within each of them the steps share one database and build on each other: ids,
 * statuses and row counts left by one step are what a later one expects, so a step that is added
 * or moved changes results further down. Refusals are compared by their message text, and a
 * refusal is followed by a look at the rows where nothing may have changed.
 */
#include "betriebe/sepa/sepa_mandates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "betriebe/mahnwesen/mahnwesen_testbasis.h"
#include "betriebe/sepa/refund_sepa.h"

namespace kh::betriebe {
namespace {

using testbasis::tag;
using testbasis::zaehle;
using testbasis::meldungVon;
using testbasis::am;

// Both numbers carry correct check digits. The refused IBANs below are the first one with its last
// digit raised to 1, which breaks the checksum. kIBAN2 serves where a change of account has to
// show.
const char* const kIBAN = "DE89370400440532013000";
const char* const kIBAN2 = "DE02120300000000202051";

// An input that Save accepts as it stands, so that a case which changes one field is refused for
// that field alone. BIC and Status stay empty, and the signing date lies ten days back, which
// keeps it out of the future.
SepaMandateInput eingabe(int64_t kunde, int64_t betrieb, const std::string& ref) {
  SepaMandateInput in;
  in.CustomerID = kunde;
  in.BetriebID = betrieb;
  in.MandateReference = ref;
  in.IBAN = kIBAN;
  in.AccountHolder = "Eva Berg";
  in.SignDate = tag(-10);
  return in;
}

TEST(SepaMandat, Referenz) {
  // The entries meet at the limits: 35 characters pass and 36 fail, and a slash passes inside the
  // text but not at either end and not doubled.
  const std::pair<std::string, bool> faelle[] = {
      {"M-20260301-ABC123", true},
      {"Kunde 7 'Berg' (a/b) +?:.,", true},
      {std::string(35, 'A'), true},
      {std::string(36, 'A'), false},
      {"/ABC", false},
      {"ABC/", false},
      {"AB//C", false},
      {"Müller-1", false},
      {"A_B", false},
      {"", false},
  };
  for (const auto& [ref, ok] : faelle) EXPECT_EQ(SepaMandatsreferenzGueltig(ref), ok) << ref;
  std::string g = generateMandateReference();
  // Two characters of prefix, eight of date, one hyphen and six hex digits make 17, so the random
  // part starts at index 11.
  EXPECT_EQ(g.size(), 17u);
  // tag gives YYYY-MM-DD; the pieces at 0, 5 and 8 leave its hyphens out, so 2026-03-01 becomes
  // 20260301.
  EXPECT_EQ(g.substr(0, 11), "M-" + tag(0).substr(0, 4) + tag(0).substr(5, 2) + tag(0).substr(8, 2) + "-");
  EXPECT_EQ(g.find_first_not_of("0123456789ABCDEF", 11), std::string::npos);
  EXPECT_TRUE(SepaMandatsreferenzGueltig(g));
  std::string k = customerMandateReference(42);
  EXPECT_EQ(k.substr(0, 6), "KD-42-");
  // The sum follows the parts: "KD-42-", date, hyphen, hex digits. The random part therefore
  // starts at index 15, which holds only for a customer id of two digits.
  EXPECT_EQ(k.size(), 6u + 8 + 1 + 4);
  EXPECT_EQ(k.find_first_not_of("0123456789abcdef", 15), std::string::npos);
}

// One customer with two businesses passes through refusals, saving, resolving, revoking, amending
// and the customer form. Two mandates carry the whole sequence: m, valid for b1, and fuerAlle,
// valid for all businesses and revoked halfway.
void mandate(const db::DB& db) {
  int64_t b1 = testbasis::neuerBetrieb(db, "Tischlerei Holm");
  int64_t b2 = testbasis::neuerBetrieb(db, "Malerei Kern");
  int64_t kunde = testbasis::neuerKunde(db, "K-1", "", "Eva", "Berg");
  SepaMandateRepository repo(db);

  // Refusals change nothing.
  struct Fall {
    std::function<void(SepaMandateInput&)> aendern;
    std::string meldung;
  } faelle[] = {
      {[](auto& in) { in.CustomerID = 0; }, "bitte einen Kunden auswählen"},
      {[](auto& in) { in.IBAN = "DE89370400440532013001"; }, "bitte eine gültige IBAN angeben"},
      {[](auto& in) { in.AccountHolder = ""; }, "bitte einen Kontoinhaber angeben"},
      {[](auto& in) { in.MandateReference = "Müller-1"; },
       "die Mandatsreferenz \"Müller-1\" ist nicht SEPA-tauglich: höchstens 35 Zeichen aus A–Z, a–z, 0–9 und + ? / - "
       ": ( ) . , ' sowie Leerzeichen; kein „/“ am Anfang oder Ende, kein „//“"},
      {[](auto& in) { in.SignDate = " "; }, "bitte das Datum angeben, an dem das Mandat unterschrieben wurde"},
      {[](auto& in) { in.SignDate = tag(1); },
       "das Unterschriftsdatum \"" + tag(1) + "\" ist ungültig oder liegt in der Zukunft"},
      {[](auto& in) { in.SignDate = "05.03.2026"; },
       "das Unterschriftsdatum \"05.03.2026\" ist ungültig oder liegt in der Zukunft"},
  };
  for (const auto& f : faelle) {
    // Built anew for each case, so the change of one case does not reach the next.
    auto in = eingabe(kunde, b1, "REF-1");
    f.aendern(in);
    EXPECT_EQ(meldungVon([&] { repo.Save(0, in); }), f.meldung);
  }
  // Counted after all refusals: a single row here would mean that Save had written before it
  // finished checking.
  EXPECT_EQ(zaehle(db, "customer_sepa_mandates"), 0);

  // Normalised IBAN and BIC, date with time cut, unknown status made active.
  auto in = eingabe(kunde, b1, " REF-1 ");
  in.IBAN = "de89 3704 0044 0532 0130 00";
  in.BIC = " cobade ff xxx ";
  // Today has to pass as a signing date whatever time follows it; the stored value is the bare
  // day.
  in.SignDate = tag(0) + " 23:59:59";
  in.Status = "irgendwas";
  repo.Save(0, in);
  auto alle = repo.ListByCustomer(kunde, BetriebFreigabe::Alle());
  ASSERT_EQ(alle.size(), 1u);
  auto m = alle[0];
  EXPECT_EQ(m.MandateReference, "REF-1");
  EXPECT_EQ(m.IBAN, kIBAN);
  // Blanks inside the BIC go as well as those around it. The refund further down treats them
  // differently and keeps the inner one.
  EXPECT_EQ(*m.BIC, "COBADEFFXXX");
  EXPECT_EQ(m.SignDate, tag(0));
  EXPECT_EQ(m.Status, "active");
  EXPECT_EQ(m.SequenceType, "FRST");
  EXPECT_EQ(*m.BetriebName, "Tischlerei Holm");
  EXPECT_FALSE(m.LastUsed);

  // Without reference one is generated; a duplicate reference fails on insert.
  repo.Save(0, eingabe(kunde, 0, ""));
  // The reference collides although the business is another one, so it has to be unique across
  // businesses. Only the beginning of the message is compared, since rfind from position 0 matches
  // at the start or not at all.
  EXPECT_EQ(meldungVon([&] { repo.Save(0, eingabe(kunde, b2, "REF-1")); }).rfind("SEPA-Mandat konnte nicht angelegt werden: ", 0),
            0u);
  alle = repo.ListByCustomer(kunde, BetriebFreigabe::Alle());
  ASSERT_EQ(alle.size(), 2u);
  // The list is newest first, so index 0 is the mandate saved last, the one with business 0.
  int64_t fuerAlle = alle[0].ID;
  EXPECT_EQ(alle[0].MandateReference.substr(0, 2), "M-");
  EXPECT_FALSE(alle[0].BetriebName);

  // Resolving: b1 has two (its own and the one for all), b2 only the one for all.
  EXPECT_FALSE(repo.ResolveMandateID(kunde, b1, 0));
  // Naming m settles the choice between the two valid mandates that left the call before without a
  // result.
  EXPECT_EQ(*repo.ResolveMandateID(kunde, b1, m.ID), m.ID);
  EXPECT_EQ(*repo.ResolveMandateID(kunde, b2, 0), fuerAlle);
  EXPECT_EQ(*repo.ResolveMandateID(kunde, b2, m.ID), fuerAlle);  // the preferred one is not valid for b2
  EXPECT_FALSE(repo.ResolveMandateID(0, b1, 0));
  // Revoked twice on purpose: the second call changes nothing and still must not throw. Only an id
  // that does not exist is refused.
  repo.Revoke(fuerAlle);
  repo.Revoke(fuerAlle);
  // With the mandate for all businesses revoked, m is the only one left for b1 and is found
  // without being preferred, while b2 has none.
  EXPECT_EQ(*repo.ResolveMandateID(kunde, b1, 0), m.ID);
  EXPECT_FALSE(repo.ResolveMandateID(kunde, b2, 0));
  EXPECT_EQ(meldungVon([&] { repo.Revoke(999999); }), "Mandat nicht gefunden");
  // Unlike Revoke, Delete accepts an unknown id in silence.
  EXPECT_EQ(meldungVon([&] { repo.Delete(999999); }), "");

  // The list of a user allowed only b2: mandates of b1 are hidden, those for all stay.
  auto nurB2 = repo.ListByCustomer(kunde, BetriebFreigabe::Nur({b2}));
  // The mandate found here is already revoked: the list filters by business, not by status.
  ASSERT_EQ(nurB2.size(), 1u);
  EXPECT_EQ(nurB2[0].ID, fuerAlle);

  // Amendments: an unused mandate records nothing; a used one keeps the
  // first previous reference and IBAN until set back.
  auto aendern = [&](const std::string& ref, const std::string& iban) {
    auto x = eingabe(kunde, b1, ref);
    x.IBAN = iban;
    repo.Save(m.ID, x);
    // SepaMandate does not carry the amendment columns, so they are read straight from the table;
    // NULL means that no earlier value is recorded.
    auto r = db.queryRow("SELECT `amend_orig_reference`, `amend_orig_iban` FROM `customer_sepa_mandates` WHERE `id` = ?",
                         {m.ID});
    return std::make_pair(r.opt<std::string>(0), r.opt<std::string>(1));
  };
  // REF-1 becomes REF-2 and the account changes too, but no collection has used the mandate yet,
  // so there is nothing to report as amended.
  auto a = aendern("REF-2", kIBAN2);
  EXPECT_FALSE(a.first);
  EXPECT_FALSE(a.second);
  db.exec("INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, `account_holder`, `iban`, "
          "`mandate_reference`, `amount`, `status`) VALUES ('direct_debit', 'document', 1, 'Eva', ?, 'REF-2', 10, 'exported')",
          {kIBAN2});
  // The exported request names REF-2 and kIBAN2. From now on the mandate counts as used, and this
  // change records those two as the previous values.
  a = aendern("REF-3", kIBAN);
  EXPECT_EQ(a.first.value_or(""), "REF-2");
  EXPECT_EQ(a.second.value_or(""), kIBAN2);
  // The export stamps the mandate as used under its present reference.
  db.exec("UPDATE `customer_sepa_mandates` SET `last_used` = ? WHERE `id` = ?", {tag(0), m.ID});
  // From REF-3 to REF-4 the recorded value must not move on to REF-3.
  a = aendern("REF-4", kIBAN);
  EXPECT_EQ(a.first.value_or(""), "REF-2");  // the first previous reference stays
  // Reference and IBAN return to the recorded first values, so both columns are emptied. The blank
  // put into the IBAN shows that it is normalised before it is compared.
  a = aendern("REF-2", std::string(kIBAN2).insert(4, " "));
  EXPECT_FALSE(a.first);
  EXPECT_FALSE(a.second);

  // The customer form: empty IBAN leaves everything; else updates the
  // mandate of exactly that business or creates one.
  repo.SaveFromCustomerForm(kunde, b2, "  ", "Eva", tag(0), "", "");
  EXPECT_EQ(zaehle(db, "customer_sepa_mandates"), 2);
  // b1 has its own mandate, so m is updated: the holder is trimmed, and the empty reference keeps
  // REF-2.
  repo.SaveFromCustomerForm(kunde, b1, kIBAN, " Eva Berg-Neu ", tag(-1), "", "");
  auto g = repo.Get(m.ID);
  EXPECT_EQ(g.AccountHolder, "Eva Berg-Neu");
  EXPECT_EQ(g.MandateReference, "REF-2");
  // Only the mandate for all businesses applies to b2, and it is not taken over: a new one is
  // made, with a reference of the KD- form. The list then holds both, the new one first.
  repo.SaveFromCustomerForm(kunde, b2, kIBAN, "Eva", tag(0), "", "");
  auto neu = repo.ListByCustomer(kunde, BetriebFreigabe::Nur({b2}));
  ASSERT_EQ(neu.size(), 2u);
  EXPECT_EQ(neu[0].MandateReference.rfind("KD-" + std::to_string(kunde) + "-", 0), 0u);
  repo.Delete(neu[0].ID);
  EXPECT_THROW(repo.Get(neu[0].ID), db::NoRows);
}

TEST(SepaMandat, SQLite) {
  testbasis::Frisch f;
  mandate(f.db);
}

TEST(SepaMandat, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  mandate(m.db);
}

// One credit note with 40,00 still to be paid back goes through the life of its refund request:
// refused, created, replaced, exported and locked. There is at most one request for it throughout.
void erstattung(const db::DB& db) {
  int64_t b = testbasis::neuerBetrieb(db, "Tischlerei Holm");
  int64_t kunde = testbasis::neuerKunde(db, "K-1", "", "Eva", "Berg");
  std::string langeNummer = "GS-2026-00017";
  int64_t gs = testbasis::neuerBeleg(db, b, "credit_note", langeNummer);
  // A credit note of 100,00, 60,00 of it refunded already.
  db.exec("UPDATE `documents` SET `total_gross` = -100, `paid_amount` = 60, `is_locked` = 1, `status` = "
          "'partially_paid' WHERE `id` = ?",
          {gs});
  RefundSepaRepository repo(db);

  EXPECT_EQ(meldungVon([&] { repo.Create(10, gs, b, " ", kIBAN, "", 0); }),
            "bitte Kontoinhaber und IBAN für die Rückerstattung angeben");
  // The message shows the IBAN in its normalised form, not as it was typed.
  EXPECT_EQ(meldungVon([&] { repo.Create(10, gs, b, "Eva", "de89 3704 0044 0532 0130 01", "", 0); }),
            "die IBAN DE89370400440532013001 ist ungültig (Prüfziffer) – bitte prüfen");
  EXPECT_EQ(meldungVon([&] { repo.Create(0, gs, b, "Eva", kIBAN, "", 0); }), "der Rückerstattungsbetrag ist 0");
  // What leaves never exceeds what is still due back.
  EXPECT_EQ(meldungVon([&] { repo.Create(40.01, gs, b, "Eva", kIBAN, "", 0); }),
            "die Rückerstattung von 40,01 € übersteigt den zu erstattenden Betrag von 40,00 €; die SEPA-Überweisung "
            "wurde nicht angelegt");
  // None of the refusals above may leave a request behind.
  EXPECT_EQ(zaehle(db, "sepa_requests"), 0);
  EXPECT_FALSE(repo.ExistingRefund(gs));

  // Without any bank account: no account; negative amount as its absolute value.
  EXPECT_DOUBLE_EQ(repo.Create(-25.5, gs, b, " Eva Berg ", "de89 3704 0044 0532 0130 00", " cobade ff ", 0), 25.5);
  auto r = db.queryRow("SELECT `bank_account_id`, `account_holder`, `iban`, `bic`, `amount`, `remittance_info`, "
                       "`requested_date`, `status`, `request_type`, `reference_number` FROM `sepa_requests`");
  // The bank account was passed as 0 and the database holds none, so the column stays NULL instead
  // of storing 0.
  EXPECT_TRUE(r.at(0).isNull());
  EXPECT_EQ(r.get<std::string>(1), "Eva Berg");
  EXPECT_EQ(r.get<std::string>(2), kIBAN);
  // The BIC is trimmed and put in upper case, but the blank inside it stays.
  EXPECT_EQ(r.get<std::string>(3), "COBADE FF");
  EXPECT_DOUBLE_EQ(r.get<double>(4), 25.5);
  // An ordinary credit note cancels nothing.
  EXPECT_EQ(r.get<std::string>(5), "Erstattung GS-2026-00017");
  EXPECT_EQ(r.get<std::string>(6).substr(0, 10), tag(0));
  EXPECT_EQ(r.get<std::string>(7), "open");
  EXPECT_EQ(r.get<std::string>(8), "credit_transfer");
  EXPECT_EQ(r.get<std::string>(9), langeNummer);

  // A second save replaces the request in place; the default account is used.
  int64_t konto = db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `is_default`) "
                          "VALUES ('Hausbank', ?, 'Holm', 1)",
                          {kIBAN2})
                      .lastInsertId;
  db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `account_type`) VALUES ('PayPal', 'x', 'Holm', 'paypal')");
  // Any status but the initial one would do here; it makes visible that the next Create sets the
  // request back to open.
  db.exec("UPDATE `sepa_requests` SET `status` = 'returned'");
  int64_t id = repo.ExistingRefund(gs)->ID;
  // Accepted although 25,50 and 30 together exceed the 40,00 due: the request being replaced does
  // not count against the new amount.
  repo.Create(30, gs, b, "Eva", kIBAN, "", 0);
  auto e = repo.ExistingRefund(gs);
  EXPECT_EQ(e->ID, id);
  EXPECT_DOUBLE_EQ(e->Amount, 30);
  EXPECT_EQ(e->Status, "open");
  EXPECT_EQ(db.queryRow("SELECT `bank_account_id` FROM `sepa_requests`").get<int64_t>(0), konto);
  EXPECT_EQ(zaehle(db, "sepa_requests"), 1);
  // The cancellation of an invoice says so in its refund.
  const int64_t storniert = testbasis::neuerBeleg(db, b, "invoice", "RE-2026-00003");
  db.exec("UPDATE `documents` SET `status` = 'cancelled', `cancelled_by_document_id` = ? WHERE `id` = ?", {gs, storniert});
  repo.Create(30, gs, b, "Eva", kIBAN, "", 0);
  EXPECT_EQ(db.queryRow("SELECT `remittance_info` FROM `sepa_requests`").get<std::string>(0),
            "Erstattung GS-2026-00017 (Storno)");
  auto konten = repo.ActiveBankAccounts();
  // Two accounts exist by now, but the PayPal one is not offered for a refund.
  ASSERT_EQ(konten.size(), 1u);
  EXPECT_TRUE(konten[0].IsDefault);
  EXPECT_FALSE(repo.MainDBBankAccounts()[0].IsDefault);

  // After the export it can no longer be changed.
  db.exec("UPDATE `sepa_requests` SET `status` = 'exported'");
  // 40 is exactly the amount still due, so it is the export that causes the refusal and not the
  // limit.
  EXPECT_EQ(meldungVon([&] { repo.Create(40, gs, b, "Eva", kIBAN, "", 0); }),
            "die Zahlung ist bereits in einer SEPA-Datei exportiert – sie lässt sich nicht mehr ändern; bei Bedarf "
            "zuerst den Export unter Zahlungswesen → SEPA zurücknehmen");
  EXPECT_DOUBLE_EQ(repo.ExistingRefund(gs)->Amount, 30);
  EXPECT_EQ(SepaVormerkungStatus(db, "betrieb_refund", gs), "exported");
  // A document without a request gives an empty status, not an error.
  EXPECT_EQ(SepaVormerkungStatus(db, "betrieb_refund", gs + 1), "");
  // A queue that cannot be read is no empty queue: the exported payment stays as it is.
  db.exec("ALTER TABLE `sepa_requests` RENAME TO `sepa_requests_weg`");
  // The message is kept and checked only after the table has its name back, because the checks
  // that follow need to read it again.
  const std::string unlesbar = meldungVon([&] { repo.Create(40, gs, b, "Eva", kIBAN, "", 0); });
  db.exec("ALTER TABLE `sepa_requests_weg` RENAME TO `sepa_requests`");
  EXPECT_EQ(unlesbar.rfind("SEPA-Vormerkung konnte nicht gelesen werden: ", 0), 0u) << unlesbar;
  EXPECT_DOUBLE_EQ(repo.ExistingRefund(gs)->Amount, 30);

  // The proposal from the newest active mandate.
  EXPECT_EQ(repo.CustomerMandatePrefill(kunde).IBAN, "");
  // The same customer gave an empty proposal a moment ago; this mandate is the only source of the
  // values. It has no BIC, which arrives as an empty text.
  SepaMandateRepository(db).Save(0, eingabe(kunde, b, "REF-9"));
  auto v = repo.CustomerMandatePrefill(kunde);
  EXPECT_EQ(v.AccountHolder, "Eva Berg");
  EXPECT_EQ(v.IBAN, kIBAN);
  EXPECT_EQ(v.BIC, "");
}

TEST(SepaErstattung, SQLite) {
  testbasis::Frisch f;
  erstattung(f.db);
}

TEST(SepaErstattung, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaFrisch m(srv);
  erstattung(m.db);
}

// TARGET2 closing days against Easter as Debian's ncal computes it.
TEST(SepaTermine, OsternWieNcal) {
  namespace chr = std::chrono;
  // Easter falls between 22 March and 25 April, so the days tested as open, from three days before
  // to two days after, never meet 1 May or another fixed closing day.
  for (int jahr = 2000; jahr <= 2100; ++jahr) {
    std::string cmd = "ncal -e " + std::to_string(jahr);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {0};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr) << "ncal fehlt (scripts/setup.sh)";
    pclose(p);
    // The local tag hides the helper function of that name inside the loop. The first number read
    // is the month, the second the day.
    unsigned monat = 0, tag = 0;
    ASSERT_EQ(std::sscanf(buf, "%u/%u", &monat, &tag), 2) << buf;
    chr::sys_days ostern{chr::year{jahr} / chr::month{monat} / chr::day{tag}};
    EXPECT_FALSE(SepaGeschaeftstag(ostern - chr::days{2})) << jahr;
    EXPECT_FALSE(SepaGeschaeftstag(ostern + chr::days{1})) << jahr;
    EXPECT_TRUE(SepaGeschaeftstag(ostern - chr::days{3})) << jahr;  // Maundy Thursday is open
    EXPECT_TRUE(SepaGeschaeftstag(ostern + chr::days{2})) << jahr;
  }
}

TEST(SepaTermine, Ausfuehrungsdatum) {
  // A fixed today keeps the expected dates independent of the day the test runs.
  const auto heute = am("2026-03-02");  // a Monday
  struct Fall {
    std::string wunsch;
    int vorlauf;
    // The hint stays empty when the wish is taken as it is or when there was none; otherwise it
    // tells why the date moved. A past date that is also a closing day, such as 2024-12-25, gets
    // the hint about the earliest date.
    std::string datum, hinweis;
  } faelle[] = {
      {"", 0, "2026-03-02", ""},
      {"", 1, "2026-03-03", ""},
      {"2026-03-10", 1, "2026-03-10", ""},
      {"05.03.2026", 0, "2026-03-02", "Das Datum war ungültig; verwendet wird der 02.03.2026."},
      {"2026-03-01", 0, "2026-03-02", "Frühester möglicher Termin ist der 02.03.2026 – das Datum wurde angepasst."},
      {"2026-04-03", 0, "2026-04-07",
       "Der 03.04.2026 ist kein Bankarbeitstag (TARGET2) – verwendet wird der 07.04.2026."},
      {"2026-12-25", 0, "2026-12-28",
       "Der 25.12.2026 ist kein Bankarbeitstag (TARGET2) – verwendet wird der 28.12.2026."},
      {"2024-12-25", 0, "2026-03-02", "Frühester möglicher Termin ist der 02.03.2026 – das Datum wurde angepasst."},
  };
  for (const auto& f : faelle) {
    auto [datum, hinweis] = SepaAusfuehrungsdatum(f.wunsch, f.vorlauf, heute);
    EXPECT_EQ(datum, f.datum) << f.wunsch;
    EXPECT_EQ(hinweis, f.hinweis) << f.wunsch;
  }
  // 25 December on a Wednesday gives the 27th.
  EXPECT_EQ(SepaAusfuehrungsdatum("2030-12-25", 0, heute).first, "2030-12-27");
  // Lead 1 on a Friday: Monday, or Tuesday when Monday is closed.
  EXPECT_EQ(datumText(SepaNaechsterGeschaeftstag(am("2026-03-06"), 1)), "2026-03-09");
  // Good Friday is closed itself, so counting starts on Tuesday 7 April, and the lead of one day
  // leads to the 8th.
  EXPECT_EQ(datumText(SepaNaechsterGeschaeftstag(am("2026-04-03"), 1)), "2026-04-08");
  // From the open Thursday before, one day of lead skips Good Friday, the weekend and Easter
  // Monday and ends on the 7th.
  EXPECT_EQ(datumText(SepaNaechsterGeschaeftstag(am("2026-04-02"), 1)), "2026-04-07");
  // This day and the next one tested are Fridays, so it is the holiday that closes them and not a
  // weekend.
  EXPECT_FALSE(SepaGeschaeftstag(am("2026-05-01")));
  EXPECT_FALSE(SepaGeschaeftstag(am("2027-01-01")));
  EXPECT_EQ(SepaKuerzen("  Erstattung  ", 140), "Erstattung");
  // 11 and 128 characters make 139, so the 140th is the blank before the bracket; the cut falls
  // behind it and the blank is then removed.
  std::string lang = "Erstattung " + std::string(128, 'x') + " (Storno)";
  EXPECT_EQ(SepaKuerzen(lang, 140), "Erstattung " + std::string(128, 'x'));  // no trailing blank
  // The word has 14 letters but 15 bytes in UTF-8; the result has to end on a whole letter.
  EXPECT_EQ(SepaKuerzen("Rückerstattung Ä", 15), "Rückerstattung");
}

}  // namespace
}  // namespace kh::betriebe
