// The money of a project from the down payment to the last payment,
// through the router on both engines: for a fixed-price and a
// time-and-material project, the down payment paid before the final
// invoice's draft, after it, in part, not at all, or only after the final
// invoice. Each order of events ends with the same books: the final invoice
// deducts what the down payment had received when it was finalised, the
// down payment owes nothing once set off, no list offers it, and after the
// last payment the receivable, the down payments received and the VAT
// stand where the whole job puts them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "betriebe/eingang/eingang.h"
#include "betriebe/mahnwesen/dunning.h"
#include "common/uhr.h"
#include "finance/bankimport/offene_posten.h"
#include "finance/bankimport/offene_posten_seite.h"
#include "fmtde/fmtde.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "web/belege/beleg_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::AufBeidenDatenbanken;
using testbasis::flashText;
using testbasis::formular;

int64_t cent(double x) { return std::llround(x * 100); }

size_t anzahl(const std::string& text, const std::string& teil) {
  size_t n = 0;
  for (size_t i = text.find(teil); i != std::string::npos; i = text.find(teil, i + teil.size())) ++n;
  return n;
}

struct GeldStand : testbasis::BelegBasis {
  uhr::FesteZeit zeit{"2026-06-01 08:00:00"};
  explicit GeldStand(const testutil::MariaDBServer* m = nullptr) : BelegBasis(m) {
    buchhaltung();
    if (testutil::zahl(db, "SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` = '1200'") == 0)
      db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
              "('1200', 'Bank', 'asset', 'bank')");
    db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {konto("1200"), a});
  }
  int64_t konto(const std::string& nr) {
    return testutil::zahl(db, "SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr});
  }
  // Debit minus credit over the rows that are not cancelled.
  using BelegBasis::saldo;
  double saldo(const std::string& nr) { return saldo(konto(nr)); }
  int64_t beleg(const Antwort& r) {
    EXPECT_TRUE(r.location().starts_with("/betriebe/invoices/")) << r.location() << " " << flashText(chef);
    flashText(chef);
    return std::stoll(r.location().substr(std::string("/betriebe/invoices/").size()));
  }
  int64_t projekt(bool festpreis) {
    auto r = chef.postForm("/projects/new", formular({{"name", festpreis ? "Festpreisbau" : "Aufwandsbau"},
                                                      {"status", "active"},
                                                      {"betrieb_id", std::to_string(a)},
                                                      {"customer_id", std::to_string(kunde)},
                                                      {"default_tax_rate", "19"}}));
    EXPECT_EQ(r.status, 303) << r.body;
    const int64_t p = std::stoll(r.location().substr(std::string("/projects/").size()));
    flashText(chef);
    if (festpreis) {
      db.exec("UPDATE `erp_projects` SET `billing_mode` = 'fixed_price', `budget` = 12345.67 WHERE `id` = ?", {p});
    } else {
      r = chef.postForm("/projects/" + std::to_string(p) + "/entries/new",
                        formular({{"entry_type", "time"},
                                  {"title", "Montage"},
                                  {"entry_date", "2026-05-04"},
                                  {"quantity", "100"},
                                  {"unit_price", "65"},
                                  {"billable", "1"}}));
      EXPECT_TRUE(r.location().starts_with("/projects/")) << r.location() << flashText(chef);
      flashText(chef);
    }
    return p;
  }
  void finalisieren(int64_t id) {
    auto r = chef.postForm("/betriebe/invoices/" + std::to_string(id) + "/finalize");
    EXPECT_EQ(r.location(), "/betriebe/invoices/" + std::to_string(id));
    const std::string f = flashText(chef);
    EXPECT_FALSE(f.starts_with("error")) << f;
    EXPECT_EQ(testutil::zahl(db, "SELECT `is_locked` FROM `documents` WHERE `id` = ?", {id}), 1) << f;
  }
  std::string zahlen(int64_t id, const std::string& betrag) {
    auto r = chef.postForm("/betriebe/invoices/" + std::to_string(id) + "/payment",
                           formular({{"amount", betrag}, {"payment_date", "2026-06-01"}, {"method", "bank_transfer"}}));
    EXPECT_EQ(r.status, 303);
    const std::string f = flashText(chef);
    EXPECT_TRUE(f.starts_with("success")) << f;
    return f;
  }
  double offen(int64_t id) {
    return db.queryRow("SELECT `total_gross` - `paid_amount` FROM `documents` WHERE `id` = ?", {id}).get<double>(0);
  }
  std::string status(int64_t id) {
    return db.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {id}).get<std::string>(0);
  }
  std::string nummer(int64_t id) {
    return db.queryRow("SELECT `document_number` FROM `documents` WHERE `id` = ?", {id}).get<std::string>(0);
  }
};

class Schlussgeld : public AufBeidenDatenbanken<GeldStand> {};

// When the down payment's money arrives, relative to the final invoice.
enum class Zahlung { VorEntwurf, NachEntwurf, Teilweise, Gar_nicht, NachSchluss };

struct Fall {
  const char* name;
  bool festpreis;
  Zahlung wann;
  // The deduction at finalisation (net, VAT) and what is then due.
  double abzugNetto, abzugUSt, faellig;
};

TEST_P(Schlussgeld, ReihenfolgeDerZahlungen) {
  // Fixed price 12,345.67 net (14,691.35 gross), down payment 30 %:
  // 3,703.70 + 703.70 = 4,407.40. Time and material 100 h at 65.00
  // (7,735.00 gross), down payment 2,000.00 + 380.00 = 2,380.00.
  const std::vector<Fall> faelle = {
      {"Festpreis bezahlt vor dem Entwurf", true, Zahlung::VorEntwurf, 3703.70, 703.70, 10283.95},
      {"Festpreis bezahlt nach dem Entwurf", true, Zahlung::NachEntwurf, 3703.70, 703.70, 10283.95},
      // 2,000.00 received: VAT share 2,000.00 × 703.70 / 4,407.40 = 319.33
      {"Festpreis teilweise bezahlt", true, Zahlung::Teilweise, 1680.67, 319.33, 12691.35},
      {"Festpreis nie bezahlt", true, Zahlung::Gar_nicht, 0, 0, 14691.35},
      {"Festpreis bezahlt nach der Schlussrechnung", true, Zahlung::NachSchluss, 0, 0, 14691.35},
      {"Aufwand bezahlt vor dem Entwurf", false, Zahlung::VorEntwurf, 2000, 380, 5355},
      {"Aufwand bezahlt nach dem Entwurf", false, Zahlung::NachEntwurf, 2000, 380, 5355},
      // 1,000.00 received: VAT share 1,000.00 × 380 / 2,380 = 159.66
      {"Aufwand teilweise bezahlt", false, Zahlung::Teilweise, 840.34, 159.66, 6735},
      {"Aufwand nie bezahlt", false, Zahlung::Gar_nicht, 0, 0, 7735},
      {"Aufwand bezahlt nach der Schlussrechnung", false, Zahlung::NachSchluss, 0, 0, 7735},
  };
  GeldStand& s = stand();
  const finance::OpenItemsRepository offenePosten(s.db);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // Each case on its own customer, so that no down payment of another
    // case is on offer.
    const int64_t kunde = s.neuerKunde({.firma = std::string("Kunde ") + f.name});
    s.kunde = kunde;
    const int64_t p = s.projekt(f.festpreis);
    const std::string pfad = "/projects/" + std::to_string(p);
    const double gesamt = f.festpreis ? 14691.35 : 7735, umsatzsteuer = f.festpreis ? 2345.68 : 1235;
    const double anzahlung = f.festpreis ? 4407.40 : 2380;
    const std::string voll = f.festpreis ? "4407,40" : "2380,00", teil = f.festpreis ? "2000,00" : "1000,00";

    const int64_t ab = s.beleg(s.chef.postForm(
        pfad + "/abschlag", formular({f.festpreis ? std::pair<std::string, std::string>{"percent", "30"}
                                                  : std::pair<std::string, std::string>{"amount", "2000"}})));
    s.finalisieren(ab);
    EXPECT_EQ(cent(s.offen(ab)), cent(anzahlung));
    const double ustVorher = s.saldo("1776"), forderungVorher = s.saldo("1400"), anzVorher = s.saldo("1718");

    if (f.wann == Zahlung::VorEntwurf) s.zahlen(ab, voll);
    const int64_t schluss = s.beleg(s.chef.postForm(pfad + "/schlussrechnung", formular({{"offene_abschlaege", "1"}})));
    if (f.wann == Zahlung::NachEntwurf) {
      s.zahlen(ab, voll);
      // The draft follows the payment at once, in its figures and on its page.
      EXPECT_EQ(cent(s.db.queryRow("SELECT `prepaid_amount` FROM `documents` WHERE `id` = ?", {schluss})
                         .get<double>(0)),
                cent(anzahlung));
      auto seite = s.chef.get("/betriebe/invoices/" + std::to_string(schluss));
      EXPECT_TRUE(enthaelt(seite.body, "<td class=\"text-end\">" + fmtde::Money(anzahlung) + "</td>")) << seite.body;
    }
    if (f.wann == Zahlung::Teilweise) s.zahlen(ab, teil);
    s.finalisieren(schluss);

    // The deduction as finalised, and what the final invoice asks.
    auto abzug = s.db.queryRow("SELECT COUNT(*), COALESCE(SUM(`net_amount`), 0), COALESCE(SUM(`vat_amount`), 0) FROM "
                               "`document_down_payments` WHERE `final_document_id` = ?",
                               {schluss});
    EXPECT_EQ(abzug.get<int64_t>(0), 1);
    EXPECT_EQ(cent(abzug.get<double>(1)), cent(f.abzugNetto));
    EXPECT_EQ(cent(abzug.get<double>(2)), cent(f.abzugUSt));
    EXPECT_EQ(cent(s.db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {schluss}).get<double>(0)),
              cent(gesamt));
    EXPECT_EQ(cent(s.offen(schluss)), cent(f.faellig));
    // A down payment with something unpaid is set off: its rest is the
    // final invoice's; one paid in full keeps "paid".
    const bool vollBezahlt = f.wann == Zahlung::VorEntwurf || f.wann == Zahlung::NachEntwurf;
    EXPECT_EQ(s.status(ab), vollBezahlt ? "paid" : "billed");
    // No list offers the down payment any more; the final invoice is
    // offered with what it asks.
    auto [liste, summe] = offenePosten.Receivables(s.a, {});
    bool anzahlungOffen = false, schlussOffen = false;
    for (const auto& o : liste) {
      if (o.DocumentID == ab) anzahlungOffen = true;
      if (o.DocumentID == schluss) {
        schlussOffen = true;
        EXPECT_EQ(cent(o.OpenAmount), cent(f.faellig));
      }
    }
    EXPECT_FALSE(anzahlungOffen);
    EXPECT_TRUE(schlussOffen);
    for (const auto& o : offenePosten.ReceivableCandidates(s.a, {anzahlung, anzahlung - f.abzugNetto - f.abzugUSt},
                                                           {"Abschlag " + s.nummer(ab)}))
      EXPECT_NE(o.DocumentID, ab) << "Vorschlag für die verrechnete Anzahlung";
    // The page of the down payment: nothing open, no payment form.
    auto seite = s.chef.get("/betriebe/invoices/" + std::to_string(ab));
    EXPECT_FALSE(enthaelt(seite.body, "id=\"beleg-zahlung-form\""));
    if (!vollBezahlt) EXPECT_TRUE(enthaelt(seite.body, "id=\"beleg-verrechnet\""));
    // The ledger after finalising: the receivable is what is due, the down
    // payments received are released, the VAT is that of the whole job.
    EXPECT_EQ(cent(s.saldo("1400") - forderungVorher), cent(f.faellig));
    // Offene Posten shows the final invoice at what its receivable holds.
    finance::OffenePostenAbfrage q;
    q.Q = s.nummer(schluss);
    std::optional<int64_t> imListe;
    for (const auto& o : finance::OffeneForderungenSeite(s.db, q).Rows)
      if (o.DocumentID == schluss) imListe = cent(o.OpenAmount);
    EXPECT_EQ(imListe, std::optional<int64_t>(cent(s.saldo("1400") - forderungVorher)));
    EXPECT_EQ(cent(s.saldo("1718") - anzVorher), 0);
    EXPECT_EQ(cent(s.saldo("1776") - ustVorher), -cent(umsatzsteuer));

    // The money still to come. A payment for the down payment after the
    // final invoice settles the final invoice.
    if (f.wann == Zahlung::Teilweise) {
      const std::string m = s.zahlen(ab, f.festpreis ? "2407,40" : "1380,00");
      EXPECT_TRUE(enthaelt(m, "der Schlussrechnung " + s.nummer(schluss) + " gutgeschrieben")) << m;
    }
    if (f.wann == Zahlung::NachSchluss) {
      const std::string m = s.zahlen(ab, voll);
      EXPECT_TRUE(enthaelt(m, "der Schlussrechnung " + s.nummer(schluss) + " gutgeschrieben")) << m;
    }
    EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {ab}),
              vollBezahlt || f.wann == Zahlung::Teilweise ? 1 : 0);
    const double rest = s.offen(schluss);
    EXPECT_EQ(cent(rest), cent(f.wann == Zahlung::Gar_nicht ? gesamt : gesamt - anzahlung))
        << "nach den Zahlungen auf die Anzahlung";
    s.zahlen(schluss, fmtde::germanThousands(rest, 2));
    EXPECT_EQ(cent(s.offen(schluss)), 0);
    EXPECT_EQ(s.status(schluss), "paid");
    // The customer paid the job once: receivable 0, down payments 0, VAT
    // of the whole job.
    EXPECT_EQ(cent(s.saldo("1400") - forderungVorher), 0);
    EXPECT_EQ(cent(s.saldo("1718") - anzVorher), 0);
    EXPECT_EQ(cent(s.saldo("1776") - ustVorher), -cent(umsatzsteuer));
    EXPECT_EQ(cent(s.db.queryRow("SELECT COALESCE(SUM(p.`amount`), 0) FROM `payments` p JOIN `documents` d ON d.`id` "
                                 "= p.`document_id` WHERE d.`customer_id` = ?",
                                 {kunde})
                       .get<double>(0)),
              cent(gesamt));
  }
  // Months later nothing of it is dunned.
  uhr::FesteZeit spaeter{"2026-11-02 08:00:00"};
  EXPECT_TRUE(betriebe::DunningRepository(s.db).Candidates(s.a).empty());
}

// The e-invoices of a project's two down payments (one paid, one not) and
// its final invoice, as a recipient's accounting reads them: the down
// payments are partial invoices without a date of supply, the final
// invoice names both and what it deducted of each, every file passes the
// public rules and the UBL schema, and our own intake, given the paid down
// payment and then the final invoice, books the whole job once.
TEST_P(Schlussgeld, ERechnungenVonAnzahlungUndSchlussrechnung) {
  GeldStand& s = stand();
  const int64_t p = s.projekt(true);
  s.db.exec("UPDATE `erp_projects` SET `budget` = 40000, `start_date` = '2026-06-15', `end_date` = '2026-09-30' "
            "WHERE `id` = ?",
            {p});
  const std::string pfad = "/projects/" + std::to_string(p);
  const int64_t bezahlt = s.beleg(s.chef.postForm(pfad + "/abschlag", formular({{"amount", "10000"}})));
  s.finalisieren(bezahlt);
  s.zahlen(bezahlt, "11900,00");
  const int64_t offen = s.beleg(s.chef.postForm(pfad + "/abschlag", formular({{"amount", "5000"}})));
  s.finalisieren(offen);
  const int64_t schluss = s.beleg(s.chef.postForm(pfad + "/schlussrechnung", formular({{"offene_abschlaege", "1"}})));
  s.finalisieren(schluss);
  const std::string nrBezahlt = s.nummer(bezahlt), nrOffen = s.nummer(offen);

  std::vector<std::string> dateien;
  auto xml = [&](int64_t id, const std::string& syntax) {
    auto r = s.chef.get("/betriebe/invoices/" + std::to_string(id) + "/xrechnung?syntax=" + syntax);
    EXPECT_EQ(r.status, 200) << flashText(s.chef);
    dateien.push_back(s.dir.file("x" + std::to_string(id) + syntax + ".xml"));
    std::ofstream(dateien.back(), std::ios::binary) << r.body;
    return r.body;
  };
  // Down payments: a partial invoice, its note, no date of supply; the
  // planned period in words and as the invoicing period (BG-14).
  for (int64_t id : {bezahlt, offen}) {
    SCOPED_TRACE(id);
    const std::string ubl = xml(id, "ubl"), cii = xml(id, "cii");
    EXPECT_TRUE(enthaelt(ubl, "<cbc:InvoiceTypeCode>326</cbc:InvoiceTypeCode>")) << ubl;
    EXPECT_TRUE(enthaelt(ubl, "<cbc:Note>Abschlagsrechnung")) << ubl;
    EXPECT_FALSE(enthaelt(ubl, "ActualDeliveryDate"));
    EXPECT_FALSE(enthaelt(ubl, "<cac:Delivery>")) << "kein leeres Lieferelement";
    EXPECT_TRUE(enthaelt(ubl, "<cac:InvoicePeriod><cbc:StartDate>2026-06-15</cbc:StartDate><cbc:EndDate>2026-09-30"
                              "</cbc:EndDate>"))
        << ubl;
    EXPECT_TRUE(enthaelt(cii, "<ram:TypeCode>326</ram:TypeCode>")) << cii;
    EXPECT_TRUE(enthaelt(cii, "<ram:Content>Abschlagsrechnung"));
    EXPECT_FALSE(enthaelt(cii, "ActualDeliverySupplyChainEvent"));
    EXPECT_TRUE(enthaelt(cii, "<ram:BillingSpecifiedPeriod><ram:StartDateTime><udt:DateTimeString format=\"102\">"
                              "20260615</udt:DateTimeString>"))
        << cii;
    const std::string pdf = testbasis::ausfuehren("pdftotext -layout " +
                                       s.datei("a.pdf", s.chef.get("/betriebe/invoices/" + std::to_string(id) + "/pdf").body) +
                                       " -");
    EXPECT_FALSE(enthaelt(pdf, "Leistungsdatum")) << pdf;
    // issued before the money came in: the project's planned period
    EXPECT_TRUE(enthaelt(pdf, "Geplanter Leistungszeitraum: 15.06.2026 – 30.09.2026")) << pdf;
    EXPECT_TRUE(enthaelt(ubl, "geplanter Leistungszeitraum: 15.06.2026 – 30.09.2026")) << ubl;
  }

  // The final invoice: each down payment referenced, each deduction with
  // net and VAT, the unpaid one's rest carried in words.
  const std::string ubl = xml(schluss, "ubl"), cii = xml(schluss, "cii");
  const std::string abzug1 = "Abzug Anzahlung " + nrBezahlt + " vom 01.06.2026: 11.900,00 EUR (netto 10.000,00 EUR, "
                             "USt 19 %: 1.900,00 EUR).";
  const std::string abzug2 = "Abzug Anzahlung " + nrOffen + " vom 01.06.2026: 0,00 EUR (netto 0,00 EUR, USt 19 %: 0,00 "
                             "EUR); nicht gezahlter Rest 5.950,00 EUR ist in dieser Schlussrechnung enthalten, auf die "
                             "Anzahlungsrechnung ist nichts mehr zu zahlen.";
  for (const std::string& nr : {nrBezahlt, nrOffen}) {
    EXPECT_TRUE(enthaelt(ubl, "<cbc:ID>" + nr + "</cbc:ID>")) << nr;
    EXPECT_TRUE(enthaelt(cii, "<ram:IssuerAssignedID>" + nr + "</ram:IssuerAssignedID>")) << nr;
  }
  EXPECT_EQ(anzahl(ubl, "<cac:BillingReference>"), 2u);
  EXPECT_EQ(anzahl(cii, "<ram:InvoiceReferencedDocument>"), 2u);
  for (const std::string& h : {abzug1, abzug2}) {
    EXPECT_TRUE(enthaelt(ubl, "<cbc:Note>" + h + "</cbc:Note>")) << h << "\n" << ubl;
    EXPECT_TRUE(enthaelt(cii, "<ram:Content>" + h + "</ram:Content>")) << h;
  }
  EXPECT_TRUE(enthaelt(ubl, "<cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>"));
  EXPECT_TRUE(enthaelt(ubl, "<cbc:PrepaidAmount currencyID=\"EUR\">11900.00</cbc:PrepaidAmount>"));
  EXPECT_TRUE(enthaelt(ubl, "<cbc:PayableAmount currencyID=\"EUR\">35700.00</cbc:PayableAmount>"));
  const std::string pdf = testbasis::ausfuehren(
      "pdftotext -layout " + s.datei("s.pdf", s.chef.get("/betriebe/invoices/" + std::to_string(schluss) + "/pdf").body) +
      " -");
  EXPECT_TRUE(enthaelt(pdf, "nicht gezahlter Rest 5.950,00 €")) << pdf;
  EXPECT_TRUE(enthaelt(pdf, "35.700,00 €")) << pdf;
  EXPECT_FALSE(enthaelt(pdf, "abzüglich erhaltener Zahlungen")) << pdf;

  // Every file passes the public rules, the UBL ones the UBL schema.
  std::string alle;
  for (const auto& d : dateien) alle += " " + d;
  const std::string regeln = testbasis::ausfuehren("/work/shared/validators/einvoice-check.sh" + alle + " 2>&1");
  EXPECT_FALSE(enthaelt(regeln, "[exit-fehler]")) << regeln;
  // The down payments state the period they are asked for.
  EXPECT_FALSE(enthaelt(regeln, "BR-DE-TMP-32")) << regeln;
  for (const auto& d : dateien)
    if (enthaelt(testutil::readFile(d), "<ubl:Invoice"))
      EXPECT_FALSE(enthaelt(testbasis::ausfuehren("xmllint --noout --schema "
                                       "/work/shared/data/ubl-2.1/xsd/maindoc/UBL-Invoice-2.1.xsd " +
                                       d + " 2>&1"),
                            "[exit-fehler]"))
          << d;

  // A recipient who books the paid down payment with its payment (its input
  // VAT waits for it) and then the final invoice books the job once:
  // 40,000.00 expense and 7,600.00 input VAT.
  const int64_t empfaenger = s.betrieb("Empfang GmbH");
  s.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ?, `main_db_input_vat_account_id` = ?, "
            "`main_db_expense_account_id` = ? WHERE `id` = ?",
            {s.konto("1600"), s.konto("1576"), s.konto("3400"), empfaenger});
  const betriebe::eingang::IncomingInvoiceRepository eingang(s.db, s.srv->UploadsDir);
  auto einlesen = [&](int64_t id, const std::string& bezahltAm) {
    const std::string name = "e" + std::to_string(id) + ".xml";
    const std::string rel = "eingang/" + name;
    std::filesystem::create_directories(std::filesystem::path(s.srv->UploadsDir) / "eingang");
    std::filesystem::copy_file(s.dir.file("x" + std::to_string(id) + "ubl.xml"),
                               std::filesystem::path(s.srv->UploadsDir) / rel);
    const auto r = eingang.IngestFile(empfaenger, (std::filesystem::path(s.srv->UploadsDir) / rel).string(), rel,
                                      name, false, s.chefID);
    EXPECT_TRUE(r.OK) << r.Message;
    s.db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?", {s.konto("3400"), r.ID});
    if (!bezahltAm.empty())
      s.db.exec("UPDATE `incoming_invoices` SET `payment_date` = ?, `main_db_payment_account_id` = ? WHERE `id` = ?",
                {bezahltAm, s.konto("1200"), r.ID});
    eingang.Book(r.ID, s.chefID);
    return r;
  };
  einlesen(bezahlt, "2026-06-05");
  const auto r = einlesen(schluss, "");
  EXPECT_TRUE(enthaelt(r.Message, "die Anzahlungsrechnung(en) " + nrBezahlt + " sind bereits erfasst")) << r.Message;
  auto summe = [&](const char* quelle) {
    return s.db
        .queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `betrieb_id` = ? AND `source_type` = ? AND "
                  "COALESCE(`is_cancelled`, 0) = 0",
                  {empfaenger, quelle})
        .get<double>(0);
  };
  EXPECT_EQ(cent(summe("incoming_invoice") + summe("incoming_invoice_expense")), 4000000);  // paid at once, or owed
  EXPECT_EQ(cent(summe("incoming_invoice_input_vat")), 760000);
  // What is still to pay on the final invoice is its amount due.
  EXPECT_EQ(cent(s.db.queryRow("SELECT `total_gross` - `paid_amount` FROM `incoming_invoices` WHERE `id` = ?", {r.ID})
                     .get<double>(0)),
            3570000);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Schlussgeld, ::testing::Values(false, true), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web
