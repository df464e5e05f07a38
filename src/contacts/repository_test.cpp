/*
 * Checks creating, numbering, listing and deleting of contacts, once per database dialect.
 * Contacts are mostly made through the repository itself; direct SQL is used for what it does not
 * write, such as creditor data, or to look behind the read path, such as at NULL columns. Two
 * tests deal with concurrency: many threads drawing numbers at once, and a foreign transaction
 * holding a number that is not yet committed. Error cases compare the message, since that is what
 * tells the failed step.
 */
#include "contacts/repository.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "contacts/fixture_test.h"
#include "settings/settings.h"

using namespace kh;
using namespace kh::contacts;
using namespace kh::contacts::testing;

namespace {

class Kontakte : public DialektTest {};

// Fills every written field. Only country and contact preference are left empty, so that the
// defaults of creation become visible.
Input vollstaendig() {
  Input in;
  in.Salutation = "Frau";
  in.Title = "Dr.";
  in.FirstName = "Anna";
  in.LastName = "Berg";
  in.Company = "Berg Bau GmbH";
  in.Position = "Einkauf";
  in.Email = "anna@berg.example";
  in.Phone = "030 123";
  in.Mobile = "0170 1";
  in.Street = "Hauptstraße";
  in.HouseNumber = "5a";
  in.ZipCode = "10115";
  in.City = "Berlin";
  in.Country = "";
  in.TaxID = "12/345/67890";
  in.VatID = "DE123456789";
  in.TradeName = "BergBau";
  in.PartyIdentifier = "4000001000005";
  in.RegisterNumber = "HRB 1";
  in.ElectronicAddress = "rechnung@berg.example";
  in.ElectronicAddressScheme = "EM";
  in.Region = "Berlin";
  in.ContactPreference = "";
  in.ContactType = "Lieferant";
  in.BankName = "Testbank";
  in.AccountHolder = "Berg Bau GmbH";
  in.IBAN = "DE02120300000000202051";
  in.BIC = "BYLADEM1001";
  // The blanks are intended: notes have to come back unchanged, which would fail if writing
  // trimmed them.
  in.Notes = " mit Blanks ";
  in.ReverseCharge13b = true;
  return in;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Kontakte, ::testing::Values("sqlite", "mariadb"));

TEST_P(Kontakte, CreateReadUpdate) {
  int64_t id = repo->CreateForImport("", vollstaendig());
  auto c = repo->Get(id);
  ASSERT_TRUE(c);
  // The first number of a fresh counter, with the default prefix and five digits.
  EXPECT_EQ(c->ContactNumber, "KT-00001");
  EXPECT_EQ(c->Country, "DE");
  EXPECT_EQ(c->ContactPreference, "email");
  EXPECT_EQ(c->Company, "Berg Bau GmbH");
  EXPECT_EQ(c->Notes, " mit Blanks ");
  EXPECT_EQ(c->ElectronicAddressScheme, "EM");
  EXPECT_EQ(c->IBAN, "DE02120300000000202051");
  EXPECT_TRUE(c->IsActive);
  EXPECT_TRUE(c->ReverseCharge13b);
  // The insert does not name the creditor columns, so a new contact has none.
  EXPECT_FALSE(c->CreditorNumber);
  EXPECT_FALSE(c->CreditorAccountID);
  EXPECT_EQ(AlsInput(*c).TaxID, "12/345/67890");

  // Empty texts become NULL; the main VAT identifier reads as present and empty.
  Input leer;
  leer.LastName = "Nur";
  Input update = leer;
  update.Country = "";
  update.ContactPreference = "postal";
  // Set by SQL because the repository offers no way to do it; the update that follows has to leave
  // both values alone.
  db.exec("UPDATE `contacts` SET `creditor_number` = '70001', `creditor_account_id` = 9 WHERE `id` = ?", {id});
  repo->Update(id, update);
  c = repo->Get(id);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ContactNumber, "KT-00001");
  // Unlike creation, an update does not turn an empty country into "DE".
  EXPECT_EQ(c->Country, "");
  EXPECT_EQ(c->ContactPreference, "postal");
  EXPECT_EQ(c->FirstName, "");
  EXPECT_FALSE(c->Company);
  EXPECT_FALSE(c->Notes);
  ASSERT_TRUE(c->VatID);
  EXPECT_EQ(*c->VatID, "");
  EXPECT_FALSE(c->ReverseCharge13b);
  EXPECT_EQ(c->CreditorNumber, "70001");
  EXPECT_EQ(c->CreditorAccountID, 9);
  // Looks at the table itself, because reading the contact shows an empty VAT identifier and would
  // not reveal that the column is NULL.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `contacts` WHERE `company` IS NULL AND `vat_id` IS NULL").get<int>(0), 1);

  EXPECT_FALSE(repo->Get(id + 100));
  EXPECT_NE(fehlerVon([&] {
              Input bad;
              // This value is refused by the database and not by the repository, which does not
              // check the input. Only the start of the message is compared, as the rest is the
              // wrapped error.
              bad.ContactPreference = "fax";
              repo->Update(id, bad);
            }).find("Kontakt konnte nicht aktualisiert werden: "),
            std::string::npos);
}

TEST_P(Kontakte, NumbersSkipTakenOnesAndFollowTheSettings) {
  // An import gave KT-00002 already; the counter points at it.
  firma(*repo, "Import", " KT-00002 ");
  // The blanks around the given number are gone.
  EXPECT_EQ(repo->Get(repo->List("", "", 1).Contacts[0].ID)->ContactNumber, "KT-00002");
  int64_t a = firma(*repo, "A");
  int64_t b = firma(*repo, "B");
  // The first draw gives 1. The second draws 2, finds it taken and goes on to 3, which leaves 4 as
  // the next number.
  EXPECT_EQ(repo->Get(a)->ContactNumber, "KT-00001");
  EXPECT_EQ(repo->Get(b)->ContactNumber, "KT-00003");
  EXPECT_EQ(settings::Get(db, "contact_number_next", ""), "4");

  // A number given by the caller is not replaced when it is taken; the creation fails.
  EXPECT_NE(fehlerVon([&] { firma(*repo, "Doppelt", "KT-00001"); }).find("Kontakt konnte nicht angelegt werden: "),
            std::string::npos);

  settings::Set(db, "contact_number_prefix", "L");
  settings::Set(db, "contact_number_digits", "0");
  // Width 0 means no padding, and the counter goes on at 4 although the prefix has changed.
  EXPECT_EQ(repo->Get(firma(*repo, "C"))->ContactNumber, "L4");
  settings::Set(db, "contact_number_digits", "3");
  settings::Set(db, "contact_number_next", "kaputt");
  // An unreadable counter starts again at 1, here padded to three digits.
  EXPECT_EQ(repo->Get(firma(*repo, "D"))->ContactNumber, "L001");
}

TEST_P(Kontakte, ConcurrentCreationGivesUniqueNumbers) {
  // 8 threads with 15 contacts each make 120 numbers.
  constexpr int kThreads = 8, kJe = 15;
  std::vector<std::thread> threads;
  // One slot per thread, so no lock is needed; the slots are read only after the join.
  std::vector<std::string> fehler(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJe; ++i) {
        try {
          firma(*repo, "Firma " + std::to_string(t) + "/" + std::to_string(i));
        } catch (const std::exception& e) {
          fehler[t] = e.what();
        }
      }
    });
  for (auto& th : threads) th.join();
  for (const auto& f : fehler) EXPECT_EQ(f, "");
  std::set<std::string> nummern;
  for (const auto& r : db.query("SELECT `contact_number` FROM `contacts`")) nummern.insert(r.get<std::string>(0));
  EXPECT_EQ(nummern.size(), size_t(kThreads * kJe));
  // The numbers are padded to the same width, so the text order of the set is the numeric order.
  // With 120 different numbers, first 1 and last 120, there is no gap either.
  EXPECT_EQ(*nummern.begin(), "KT-00001");
  EXPECT_EQ(*nummern.rbegin(), "KT-00120");
  EXPECT_EQ(settings::Get(db, "contact_number_next", ""), "121");
}

TEST_P(Kontakte, NumberTakenBetweenCheckAndInsertIsSkipped) {
  if (GetParam() != "mariadb") GTEST_SKIP() << "needs a second connection";
  // An import holds KT-00001, not yet committed, while a contact is created:
  // the check does not see it, the insert waits for it and then meets the
  // unique key. The creation goes on with the next number.
  db::Tx importer = db.begin();
  importer.exec(
      "INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`) VALUES ('KT-00001', '', '', "
      "'Importiert')");
  std::thread commit([&] {
    // Gives the main thread time to pass its check and to wait in the insert before the number is
    // committed.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    importer.commit();
  });
  // The error is kept and not let out at once: leaving the test with the thread still joinable
  // would end the whole program.
  std::string fehler;
  int64_t id = 0;
  try {
    id = firma(*repo, "Rennen");
  } catch (const std::exception& e) {
    fehler = e.what();
  }
  commit.join();
  EXPECT_EQ(fehler, "");
  ASSERT_TRUE(repo->Get(id));
  // KT-00001 was drawn and used up by the failed insert, so the contact carries the second draw.
  EXPECT_EQ(repo->Get(id)->ContactNumber, "KT-00002");
}

TEST_P(Kontakte, ListSearchesPagesAndSorts) {
  {
    // With no contacts there is still one page, and the requested page 3 is limited to it.
    auto leer = repo->List("", "", 3);
    EXPECT_EQ(leer.Total, 0);
    EXPECT_EQ(leer.TotalPages, 1);
    EXPECT_EQ(leer.Page, 1);
    EXPECT_TRUE(leer.Contacts.empty());
  }
  for (int i = 0; i < 28; ++i) person(*repo, "Vor" + std::to_string(i), "Mustermann");
  int64_t zeta = firma(*repo, "Zeta AG");
  int64_t alpha = firma(*repo, "Alpha GmbH");
  int64_t weg = person(*repo, "Weg", "Aaron");
  repo->SoftDelete(weg);
  Input typ;
  typ.Company = "Behörde Nord";
  typ.ContactType = "Behörde";
  typ.Email = "post@nord.example";
  firma(*repo, "Xaver");
  int64_t behoerde = repo->CreateForImport("SONDER-77", typ);

  // 28 persons and four companies are active, and the soft-deleted "Aaron" does not count: 32
  // contacts on two pages. Page 0 is read as page 1.
  auto p1 = repo->List("", "", 0);
  EXPECT_EQ(p1.Total, 32);
  EXPECT_EQ(p1.TotalPages, 2);
  EXPECT_EQ(p1.Page, 1);
  EXPECT_EQ(p1.PerPage, 25);
  ASSERT_EQ(p1.Contacts.size(), 25u);
  // Sorted by last name, or company without one: Alpha, Behörde, Mustermann..., Xaver, Zeta.
  EXPECT_EQ(p1.Contacts[0].ID, alpha);
  EXPECT_EQ(p1.Contacts[1].ID, behoerde);
  EXPECT_EQ(p1.Contacts[2].LastName, "Mustermann");
  EXPECT_EQ(p1.Contacts[2].FirstName, "Vor0");
  // Limited to page 2, which holds the remaining 32 - 25 = 7 contacts.
  auto p9 = repo->List("", "", 9);
  EXPECT_EQ(p9.Page, 2);
  ASSERT_EQ(p9.Contacts.size(), 7u);
  EXPECT_EQ(p9.Contacts.back().ID, zeta);
  for (const auto& c : p1.Contacts) EXPECT_NE(c.ID, weg);
  for (const auto& c : p9.Contacts) EXPECT_NE(c.ID, weg);

  // Matches inside the number SONDER-77, so the search is not bound to the start of a field.
  EXPECT_EQ(repo->List("DER-7", "", 1).Total, 1);
  EXPECT_EQ(repo->List("KT-0000", "", 1).Total, 9);  // KT-00001 ... KT-00009
  EXPECT_EQ(repo->List("nord.example", "", 1).Total, 1);
  // Finds "Vor1" and "Vor10" to "Vor19", which makes 1 + 10.
  EXPECT_EQ(repo->List("vor1", "", 1).Total, 11);  // ASCII letters without case on both engines
  EXPECT_EQ(repo->List("Aaron", "", 1).Total, 0);
  EXPECT_EQ(repo->List("", "Behörde", 1).Total, 1);
  // Search and type have to hold together; each of them alone has matches.
  EXPECT_EQ(repo->List("Mustermann", "Behörde", 1).Total, 0);
  EXPECT_EQ(repo->List("Vor_", "", 1).Total, 28);  // "_" acts as wildcard

  repo->Reactivate(weg);
  EXPECT_EQ(repo->List("Aaron", "", 1).Total, 1);
  repo->SoftDelete(weg);
  // Only the list hides an inactive contact; reading it by id still works.
  ASSERT_TRUE(repo->Get(weg));
  EXPECT_FALSE(repo->Get(weg)->IsActive);
}

TEST_P(Kontakte, DistinctTypesOverAllContacts) {
  // "Lieferant" occurs twice and must be listed once, the empty type must not be listed, and
  // "Partner" belongs to a contact that is deactivated and still counts.
  for (auto [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"a", "Lieferant"}, {"b", "Behörde"}, {"c", ""}, {"d", "Lieferant"}, {"e", "Partner"}}) {
    Input in;
    in.Company = name;
    in.ContactType = type;
    int64_t id = repo->CreateForImport("", in);
    if (name == "e") repo->SoftDelete(id);
  }
  EXPECT_EQ(repo->DistinctTypes(), (std::vector<std::string>{"Behörde", "Lieferant", "Partner"}));
}

TEST_P(Kontakte, UsageBlocksDeletion) {
  int64_t b = betrieb(db, "Nord");
  int64_t k = firma(*repo, "Lieferant");
  int64_t v = variante(db, "A-1", "Schraube");
  wareneingang(db, v, k, 1, 2.5, "2026-02-01");
  // A single goods receipt is enough to refuse the deletion. The text is compared in full, with
  // the singular for a count of 1.
  EXPECT_EQ(fehlerVon([&] { repo->Delete(k); }),
            "der Kontakt kann nicht gelöscht werden, es hängen noch 1 Wareneingang daran");
  EXPECT_TRUE(repo->Get(k));

  rechnung(db, {b, k, "R1"});
  rechnung(db, {b, k, "R2"});
  db.exec(
      "INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
      "`current_book_value`, `betrieb_id`, `supplier_contact_id`) VALUES ('INV-1', 'Presse', '2026-01-01', 100, 100, "
      "?, ?)",
      {b, k});
  db.exec("INSERT INTO `product_suppliers` (`product_id`, `supplier_contact_id`, `supplier_name`) VALUES (1, ?, 'L')",
          {k});
  db.exec(
      "INSERT INTO `shipping_shipments` (`betrieb_id`, `contact_id`, `recipient_name1`, `recipient_street`, "
      "`recipient_zip`, `recipient_city`) VALUES (?, ?, 'L', 'Weg 1', '12345', 'Ort')",
      {b, k});
  Verwendung u = repo->Verwendungen(k);
  // One kind of record after another, in a fixed order, each with singular or plural according to
  // its count.
  EXPECT_EQ(u.Beschreibung(), "2 Eingangsrechnungen, 1 Anlagegut, 1 Artikelzuordnung, 1 Wareneingang, 1 Sendung");
  // An id that does not exist gives zero counts and no error.
  EXPECT_EQ(repo->Verwendungen(k + 1000).Gesamt(), 0);
}

TEST_P(Kontakte, DeleteTakesMandatesAndIdentifiersAlong) {
  int64_t b = betrieb(db, "Nord");
  int64_t k = firma(*repo, "Versicherer");
  int64_t bleibt = firma(*repo, "Bleibt");
  repo->SepaMandateSpeichern(k, {{0, 0, "DE98ZZZ09999999999", "M-1", ""}});
  repo->WeitereUStIDsSpeichern(k, "", {{0, 0, "", "ATU12345678", ""}});
  // The counterpart: this mandate belongs to another contact and has to survive, hence the count
  // of 1 after the deletion.
  repo->SepaMandateSpeichern(bleibt, {{0, 0, "", "M-2", ""}});
  db.exec("INSERT INTO `vendor_mappings` (`betrieb_id`, `vendor_name`, `contact_id`) VALUES (?, 'V', ?)", {b, k});

  repo->Delete(k);
  EXPECT_FALSE(repo->Get(k));
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `contact_sepa_mandates`").get<int>(0), 1);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `contact_vat_ids`").get<int>(0), 0);
  // The mapping row is still there and has only lost its contact.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `vendor_mappings` WHERE `contact_id` IS NULL").get<int>(0), 1);

  // Nothing refers to this id, so the usage check lets it through and the error comes from the
  // delete statement that matched no row.
  EXPECT_EQ(fehlerVon([&] { repo->Delete(999999); }), "Kontakt 999999 wurde nicht gefunden");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `contact_sepa_mandates`").get<int>(0), 1);
}
