/*
 * Tests reverse charge from the proposal to the VAT return. The proposal function is checked on
 * its own with plain values; then generated UBL invoices are received, compared with the proposal,
 * booked and evaluated by vat::Repository, on SQLite and on MariaDB. A last test sets the mode by
 * hand and follows one invoice through refusals, changes and booking. Its steps build on each
 * other, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "betriebe/eingang/eingang_testbasis.h"
#include "testutil/testutil.h"
#include "vat/vat.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_umkehr {

// Expected reasons are put together from the same sentences in the same order as the function
// joins them: base sentence, category, then the request to choose.
TEST(Umkehr, Vorschlag) {
  const std::string k =
      " Die strukturierte Rechnung kennzeichnet den Umsatz mit Steuerkategorie K (innergemeinschaftliche Lieferung); "
      "die Waren-/Leistungsart muss dennoch bestätigt werden.";
  const std::string waehlen =
      " Die USt-IdNr. ist das Primärmerkmal für den EU-Auslandsbezug, unterscheidet aber nicht zwischen Waren und "
      "Dienstleistungen. Bitte EU-Erwerb (Waren) oder Reverse Charge (Leistungen) auswählen.";
  const std::string fr = "Nicht-deutsche EU-USt-IdNr. (FR) und keine Umsatzsteuer ausgewiesen.";
  // The blanks and small letters in " ae " show that categories are trimmed and upper-cased, and
  // the S before it that the whole list is searched.
  auto v = DetectReverseChargeWithTaxCategories("FR12345678901", {"S", " ae "}, 1000, 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Mode, "reverse_charge_13b");
  EXPECT_EQ(v->Reason, fr + " Die strukturierte Rechnung kennzeichnet den Umsatz mit Steuerkategorie AE (Reverse Charge).");
  v = DetectReverseChargeWithTaxCategories("FR12345678901", {"K"}, 1000, 0);
  ASSERT_TRUE(v);
  // K points to goods but does not settle the mode, so it stays empty and the reason ends with the
  // request to choose.
  EXPECT_EQ(v->Mode, "");
  EXPECT_EQ(v->Reason, fr + k + waehlen);
  // No proposal is made when VAT is shown, when the net is zero, or when a supplier at home has no
  // AE. The last case shows that VAT on the invoice also rules out the domestic mode.
  EXPECT_FALSE(DetectReverseChargeWithTaxCategories("FR12345678901", {"AE"}, 1000, 190));
  EXPECT_FALSE(DetectReverseChargeWithTaxCategories("FR12345678901", {"AE"}, 0, 0));
  EXPECT_FALSE(DetectReverseChargeWithTaxCategories("DE123456789", {"S"}, 1000, 0));
  EXPECT_FALSE(DetectReverseChargeWithTaxCategories("DE123456789", {"AE"}, 1000, 190));
  // Category AE from a supplier without a foreign EU VAT id (at home, or
  // none at all): § 13b Abs. 2 with the figures of the return.
  for (const char* ust : {"DE123456789", "", "CHE-123.456.789"}) {
    v = DetectReverseChargeWithTaxCategories(ust, {"AE"}, 1000, 0);
    ASSERT_TRUE(v) << ust;
    EXPECT_EQ(v->Mode, "rc13b_inland") << ust;
    // 19 % of 1000 is 190, owed and deductible alike. The amounts are expected in German notation.
    EXPECT_NE(v->Reason.find("Bemessungsgrundlage 1.000,00 € (Kz 84), Steuer 190,00 € (Kz 85), als Vorsteuer "
                             "abziehbar 190,00 € (Kz 67)."),
              std::string::npos)
        << v->Reason;
  }
}

// An UBL invoice of 2026-0m-10 from a seller with the VAT id, one VAT group
// of the category (with the exemption of AE) over the net and tax.
std::string rechnungUBL(const std::string& nr, int monat, const std::string& ust, const std::string& kat, double satz,
                        double netto, double steuer) {
  // The lambda reuses this one buffer but returns a string of its own, so several calls within one
  // expression do not overwrite each other's result.
  char b[64];
  auto betrag = [&](double x) {
    std::snprintf(b, sizeof b, "%.2f", x);
    return std::string(b);
  };
  // The month is put after a fixed 0, so it must be between 1 and 9.
  const std::string datum = "2026-0" + std::to_string(monat) + "-10";
  std::string grund;
  // An exempting category needs its reason in EN 16931, hence the code and text for AE; the other
  // categories get none.
  if (kat == "AE")
    grund = "<cbc:TaxExemptionReasonCode>VATEX-EU-AE</cbc:TaxExemptionReasonCode><cbc:TaxExemptionReason>"
            "Steuerschuldnerschaft des Leistungsempfängers</cbc:TaxExemptionReason>";
  const std::string cur = " currencyID=\"EUR\"";
  // The seller's country is cut from the first two characters of the VAT id, so the two cannot
  // disagree. The invoice has no lines: its totals repeat the net, and net plus tax, as 1000 + 190
  // = 1190.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:"
         "xsd:Invoice-2\" xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\" "
         "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\">"
         "<cbc:CustomizationID>urn:cen.eu:en16931:2017</cbc:CustomizationID><cbc:ID>" +
         nr + "</cbc:ID><cbc:IssueDate>" + datum + "</cbc:IssueDate><cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>" +
         (kat == "AE" ? "<cbc:Note>Steuerschuldnerschaft des Leistungsempfängers (§ 13b UStG)</cbc:Note>" : "") +
         "<cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode><cbc:BuyerReference>K-1</cbc:BuyerReference>"
         "<cac:AccountingSupplierParty><cac:Party><cac:PostalAddress><cbc:CityName>Kassel</cbc:CityName>"
         "<cac:Country><cbc:IdentificationCode>" + ust.substr(0, 2) +
         "</cbc:IdentificationCode></cac:Country></cac:PostalAddress><cac:PartyTaxScheme><cbc:CompanyID>" + ust +
         "</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>"
         "<cac:PartyLegalEntity><cbc:RegistrationName>Lieferant " + nr +
         "</cbc:RegistrationName></cac:PartyLegalEntity></cac:Party></cac:AccountingSupplierParty>"
         "<cac:TaxTotal><cbc:TaxAmount" + cur + ">" + betrag(steuer) + "</cbc:TaxAmount><cac:TaxSubtotal>"
         "<cbc:TaxableAmount" + cur + ">" + betrag(netto) + "</cbc:TaxableAmount><cbc:TaxAmount" + cur + ">" +
         betrag(steuer) + "</cbc:TaxAmount><cac:TaxCategory><cbc:ID>" + kat + "</cbc:ID><cbc:Percent>" +
         betrag(satz) + "</cbc:Percent>" + grund +
         "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal></cac:TaxTotal>"
         "<cac:LegalMonetaryTotal><cbc:LineExtensionAmount" + cur + ">" + betrag(netto) +
         "</cbc:LineExtensionAmount><cbc:TaxExclusiveAmount" + cur + ">" + betrag(netto) +
         "</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount" + cur + ">" + betrag(netto + steuer) +
         "</cbc:TaxInclusiveAmount><cbc:PayableAmount" + cur + ">" + betrag(netto + steuer) +
         "</cbc:PayableAmount></cac:LegalMonetaryTotal></Invoice>";
}

// What an incoming e-invoice without VAT of its own is taken as, by supplier
// and category: the mode kept on receipt, the page's proposal, and after
// booking the VAT return's figures (each case in its own month).
void vorschlagJeFall(Eingang& e) {
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  struct Fall {
    std::string was, ust, kat;
    double satz, netto, steuer;
    std::string modus;     // kept on receipt and proposed
    const char* grund;     // part of the proposal's reason, none when empty
    // Expected figures of the return: kz84 is the domestic § 13b net, kz46 the net for EU
    // services, kz67 the input tax from § 13b and kz66 the input tax from invoices.
    double kz84, kz46, kz67, kz66;
  };
  // For both AE cases 8400 * 0.19 = 1596 is expected as input tax, and only the field of the net
  // differs. The third case has a foreign id but shows 190 of VAT, so it must be treated like the
  // domestic one in the fourth.
  const std::vector<Fall> faelle = {
      {"inländische Bauleistung, AE", "DE811569869", "AE", 0, 8400, 0, "rc13b_inland", "(Kz 84)", 8400, 0, 1596, 0},
      {"EU-Leistung, AE", "FR12345678901", "AE", 0, 8400, 0, "reverse_charge_13b", "Steuerkategorie AE (Reverse Charge)",
       0, 8400, 1596, 0},
      {"ausländische USt-IdNr., Regelsteuer", "ATU13585627", "S", 19, 1000, 190, "", "", 0, 0, 0, 190},
      {"inländisch, Regelsteuer", "DE136695976", "S", 19, 1000, 190, "", "", 0, 0, 0, 190},
  };
  int monat = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    // The month also numbers the invoice and its file, which keeps both distinct between the
    // cases.
    ++monat;
    const std::string name = "rc" + std::to_string(monat) + ".xml";
    // The file must lie under the directory given to the repository, because the relative path
    // passed below refers to the same place.
    std::filesystem::create_directories(dir.path() / "betriebe/incoming");
    std::ofstream(dir.path() / "betriebe/incoming" / name, std::ios::binary)
        << rechnungUBL("RC-" + std::to_string(monat), monat, f.ust, f.kat, f.satz, f.netto, f.steuer);
    const auto res = repo.IngestFile(e.betrieb, (dir.path() / "betriebe/incoming" / name).string(),
                                     "betriebe/incoming/" + name, name, false, 3);
    // The id is used from here on, so a failed receipt ends the test with its message.
    ASSERT_TRUE(res.OK) << res.Message;
    auto inv = repo.Get(res.ID);
    EXPECT_EQ(inv.ReverseChargeMode, f.modus);
    std::vector<std::string> kat;
    // The categories are taken from the stored tax rows, not from the case, so the proposal is
    // tested on what the receipt kept.
    for (const auto& t : repo.Taxes(res.ID)) kat.push_back(t.TaxCategory);
    const auto v = DetectReverseChargeWithTaxCategories(inv.VendorVatID.value_or(""), kat, inv.TotalNet, inv.TotalTax);
    // An empty `grund` marks the cases in which no proposal may appear.
    EXPECT_EQ(v.has_value(), *f.grund != '\0');
    if (v) {
      EXPECT_EQ(v->Mode, f.modus);
      EXPECT_NE(v->Reason.find(f.grund), std::string::npos) << v->Reason;
    }
    // The expense account is set directly in the row before booking, so that the balance read
    // below is that of a known account.
    e.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?", {e.konto("4980"), res.ID});
    repo.Book(res.ID, 1);
    EXPECT_EQ(e.status(res.ID), "booked");
    // The expense is the net either way; the VAT is input VAT on the
    // invoice, or owed and deducted again under § 13b.
    EXPECT_EQ(cent(e.saldo(e.konto("4980"), res.ID)), cent(f.netto));
    // The period ends on the 28th, which exists in every month, and encloses the invoice date on
    // the 10th. No other case falls into it.
    const std::string von = "2026-0" + std::to_string(monat) + "-01", bis = "2026-0" + std::to_string(monat) + "-28";
    const vat::Result r = vat::Repository(e.db).Calculate(e.betrieb, von, bis, "soll");
    // Net and tax are checked in both pairs of fields, so a case booked under the wrong kind of
    // reverse charge fails on the pair that should be 0 as well as on its own.
    EXPECT_EQ(cent(r.ReverseCharge13bInlandNet), cent(f.kz84));
    EXPECT_EQ(cent(r.ReverseCharge13bInlandTax), cent(f.kz84 * 0.19));
    EXPECT_EQ(cent(r.ReverseCharge13bNet), cent(f.kz46));
    EXPECT_EQ(cent(r.ReverseCharge13bTax), cent(f.kz46 * 0.19));
    // The deducted tax equals the owed tax, so the two cancel out; tax shown on an invoice must
    // appear only in the second figure.
    EXPECT_EQ(cent(r.InputTax13b), cent(f.kz67));
    EXPECT_EQ(cent(r.InputTaxInvoices), cent(f.kz66));
  }
}

TEST(Umkehr, VorschlagJeLieferantUndKategorieSQLite) {
  Frisch f;
  Eingang e(f.db);
  vorschlagJeFall(e);
}

TEST(Umkehr, VorschlagJeLieferantUndKategorieMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  vorschlagJeFall(e);
}

TEST(Umkehr, SetzenNurBeiNeuenRechnungen) {
  Frisch f;
  Eingang e(f.db);
  auto in = e.eingabe("RC-1", 1000, 0);
  in.VendorVatID = "FR12345678901";
  const int64_t id = e.repo.insertRaw(e.betrieb, in);
  // The mode is checked before the invoice is read, so this refusal does not depend on the invoice
  // at all.
  EXPECT_EQ(meldung([&] { e.repo.UpdateReverseCharge(id, "EU", 19); }),
            "„Steuerschuldumkehr“: «EU» ist keine der möglichen Arten der Steuerschuldumkehr.");
  // An EU acquisition needs the business's German VAT id.
  EXPECT_EQ(meldung([&] { e.repo.UpdateReverseCharge(id, "eu_acquisition", 19); }),
            "Für einen innergemeinschaftlichen Erwerb muss beim Betrieb eine plausible deutsche USt-IdNr. (DE…) "
            "hinterlegt sein.");
  // Small letters and blanks in the stored id are accepted as plausible.
  e.db.exec("UPDATE `betriebe` SET `vat_id` = 'de 123 456 789' WHERE `id` = ?", {e.betrieb});
  e.repo.UpdateReverseCharge(id, "eu_acquisition", 0);
  auto inv = e.repo.Get(id);
  EXPECT_EQ(inv.ReverseChargeMode, "eu_acquisition");
  // The rate given was 0, and it reads back as 0.
  EXPECT_EQ(inv.ReverseChargeRate, 0);
  // Rate 16 is stored; booking then names the mode it found no accounts for.
  e.repo.UpdateReverseCharge(id, "reverse_charge_13b", 16);
  EXPECT_EQ(e.repo.Get(id).ReverseChargeRate, 16);
  // The failed booking must leave the invoice new, as the next update would otherwise be refused.
  EXPECT_EQ(meldung([&] { e.repo.Book(id, 1); }),
            "Für reverse_charge_13b konnten keine passenden Vorsteuer-/Umsatzsteuerkonten ermittelt werden.");
  e.repo.UpdateReverseCharge(id, "", 0);
  EXPECT_EQ(e.repo.Get(id).ReverseChargeMode, "");
  // A supplier without a foreign EU VAT id: no EU acquisition.
  auto de = e.eingabe("RC-2", 500, 0);
  de.VendorVatID = "DE123456789";
  // The business now has a valid id, so only the supplier's can be the cause of the refusal.
  const int64_t id2 = e.repo.insertRaw(e.betrieb, de);
  EXPECT_EQ(meldung([&] { e.repo.UpdateReverseCharge(id2, "eu_acquisition", 19); }),
            "Für einen innergemeinschaftlichen Erwerb ist eine nicht-deutsche EU-USt-IdNr. des Lieferanten "
            "erforderlich.");
  // After booking nothing changes any more.
  e.repo.UpdateReverseCharge(id, "reverse_charge_13b", 19);
  e.repo.Book(id, 1);
  // Clearing the mode is a change too and is refused like any other; the next line checks that the
  // old mode is still there.
  EXPECT_EQ(meldung([&] { e.repo.UpdateReverseCharge(id, "", 0); }),
            "Die Steuerschuldumkehr kann nach dem Verbuchen nicht mehr geändert werden.");
  EXPECT_EQ(e.repo.Get(id).ReverseChargeMode, "reverse_charge_13b");
  // The empty mode passes the first check, so the call gets as far as looking for the invoice.
  // Only the start is compared, since the text of the underlying error may follow.
  EXPECT_TRUE(meldung([&] { e.repo.UpdateReverseCharge(999999, "", 0); }).starts_with("Eingangsrechnung nicht gefunden"));
}

}  // namespace ein_umkehr
