// A down payment credited or cancelled, in every order of its money, its
// credit note, the refund and the final invoice: after every step each
// month's return (target and actual taxation) equals what the ledger moved
// that month, the receivables account holds no more than the documents'
// kept figures, and every order ends with the same ledger, the same tax and
// the same amount paid for the same contract. On both engines, one
// installation per table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/eingang/eingang.h"
#include "finance/eingang_offen.h"
#include "finance/sepa/sepa_queue.h"
#include "common/uhr.h"
#include "finance/ausgang_offen.h"
#include "testutil/datenbank.h"
#include "vat/vat.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// The month `ym` shifted by `n` months, as "YYYY-MM".
std::string agMonat(const std::string& ym, int n) {
  int m = std::stoi(ym.substr(0, 4)) * 12 + std::stoi(ym.substr(5, 2)) - 1 + n;
  char b[8];
  std::snprintf(b, sizeof b, "%04d-%02d", m / 12, m % 12 + 1);
  return b;
}
std::string agMonatsende(const std::string& ym) {
  using namespace std::chrono;
  const year_month_day_last l{year(std::stoi(ym.substr(0, 4))) / month(unsigned(std::stoi(ym.substr(5, 2)))) / last};
  return ym + "-" + std::to_string(unsigned(l.day()));
}

struct AgLauf {
  Bestand& k;
  std::set<int64_t> belege;  // the documents of the running order

  int64_t rechnung(const std::string& datum, double netto, bool anzahlung) {
    DocumentInput in;
    in.CustomerID = k.kunde;
    in.DocumentDate = in.DueDate = datum;
    in.TaxRate = 19;
    DocumentItemInput p;
    p.Name = anzahlung ? "Abschlag 20 %" : "Festpreis";
    p.Quantity = 1;
    p.UnitPriceNet = netto;
    p.TaxRate = 19;
    in.Items.push_back(p);
    const int64_t id = k.repo.createTyped(k.betrieb, "invoice", in);
    if (anzahlung) RechnungsartSetzen(k.repo, id, "down_payment");
    belege.insert(id);
    return id;
  }
  int64_t anzahlung(const std::string& datum) {
    const int64_t id = rechnung(datum, 5000, true);
    k.repo.Finalize(id, 1);
    return id;
  }
  int64_t gutschrift(int64_t dp, const std::string& datum, double brutto) {
    const int64_t g = k.repo.CreateCreditNote(dp, k.betrieb, {}, "Nachlass auf den Abschlag", brutto, 19, datum, 1);
    belege.insert(g);
    return g;
  }
  void zahlen(int64_t id, const std::string& datum, double betrag) const {
    k.repo.RecordPayment(id, datum, betrag, k.bank, 1);
  }
  void erstatten(int64_t g, const std::string& datum) const {
    const double faellig = k.repo.OpenRefundAmount(g);
    ASSERT_GE(faellig, 0.01);
    k.repo.RecordPayment(g, datum, faellig, k.bank, 1);
  }
  int64_t schluss(const std::string& datum, int64_t dp) {
    const int64_t s = rechnung(datum, 25000, false);
    // A down payment credited in full is no longer offered.
    if (dp > 0) EXPECT_EQ(DeductDownPayments(k.repo, s, {dp}), 1);
    k.repo.Finalize(s, 1);
    return s;
  }
  double offen(int64_t id) const { return finance::AusgangOffen(k.db, id); }

  // Credit less debit of the accounts over the days.
  std::map<std::string, int64_t> bewegung(const std::string& von, const std::string& bis) const {
    std::map<std::string, int64_t> m;
    for (const auto& r : k.db.query(
             "SELECT a.`account_number`, SUM(CASE WHEN b.`credit_account_id` = a.`id` THEN b.`amount` ELSE "
             "-b.`amount` END) FROM `bookings` b JOIN `chart_of_accounts` a ON a.`id` IN (b.`debit_account_id`, "
             "b.`credit_account_id`) WHERE b.`betrieb_id` = ? AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
             "b.`booking_date` BETWEEN ? AND ? GROUP BY a.`account_number`",
             {k.betrieb, von, bis}))
      m[r.get<std::string>(0)] = fzCent(r.get<double>(1));
    return m;
  }

  // After a step of the months [erster, letzter]: each month's returns
  // against the ledger's month, and the receivables account against the
  // kept figures of the documents.
  void pruefen(const std::string& schritt, const std::string& erster, const std::string& letzter) const {
    vat::Repository repo(k.db);
    for (std::string ym = erster; ym <= letzter; ym = agMonat(ym, 1)) {
      SCOPED_TRACE(schritt + ", " + ym);
      const std::string von = ym + "-01", bis = agMonatsende(ym);
      auto m = bewegung(von, bis);
      for (const char* art : {"soll", "ist"}) {
        SCOPED_TRACE(art);
        const auto r = repo.Calculate(k.betrieb, von, bis, art);
        EXPECT_EQ(fzCent(r.TaxStandard), m["1776"]) << "KZ 81 Steuer";
        // The final invoice is paid in the month it is issued: actual
        // taxation then takes its base in that month too.
        EXPECT_EQ(fzCent(r.NetStandard), m["8400"] + m["1718"]) << "KZ 81 Bemessungsgrundlage";
      }
    }
    const double kept =
        k.db.queryRow("SELECT COALESCE(SUM(`open_amount`), 0) FROM `documents` WHERE `betrieb_id` = ?", {k.betrieb})
            .get<double>(0);
    EXPECT_EQ(fzCent(k.saldo("1400")), fzCent(kept)) << schritt << ": Forderungskonto gegen die Belege";
    // The kept figures are those the postings give.
    for (int64_t id : belege)
      EXPECT_EQ(fzCent(offen(id)), fzCent(finance::AusgangOffenLautBuchungen(k.db, id))) << schritt << ", Beleg " << id;
  }

  // What the order ends with: the accounts over its months, the tax of its
  // months summed under both taxations, what stays open.
  std::map<std::string, int64_t> ende(const std::string& erster, const std::string& letzter) const {
    auto m = bewegung(erster + "-01", agMonatsende(letzter));
    std::map<std::string, int64_t> out;
    for (const char* konto : {"1200", "1400", "1718", "1776", "8400"}) out[konto] = m[konto];
    vat::Repository repo(k.db);
    for (std::string ym = erster; ym <= letzter; ym = agMonat(ym, 1))
      for (const char* art : {"soll", "ist"})
        out[std::string("KZ 81 ") + art] +=
            fzCent(repo.Calculate(k.betrieb, ym + "-01", agMonatsende(ym), art).TaxStandard);
    int64_t offenSumme = 0;
    for (int64_t id : belege) offenSumme += fzCent(offen(id));
    out["offen"] = offenSumme;
    return out;
  }
};

// One order of events on a down payment of 5.000,00 + 19 % for a contract
// of 25.000,00 + 19 %: tag(monat, day) dates a step in the order's three
// months.
struct AgFolge {
  std::string name;
  std::function<void(AgLauf&, const std::function<std::string(int, int)>&,
                     const std::function<void(const std::string&)>&)>
      ablauf;
};

const std::vector<AgFolge>& agFolgen() {
  using Tag = std::function<std::string(int, int)>;
  using Schritt = std::function<void(const std::string&)>;
  static const std::vector<AgFolge> f = {
      {"Gutschrift vor dem Geld",
       [](AgLauf& l, const Tag& tag, const Schritt& schritt) {
         const int64_t dp = l.anzahlung(tag(0, 2));
         const int64_t g = l.gutschrift(dp, tag(0, 5), 1190);
         schritt("Gutschrift");
         EXPECT_EQ(fzCent(l.k.repo.OpenRefundAmount(g)), 0);
         EXPECT_EQ(fzCent(l.offen(dp)), 476000);
         l.zahlen(dp, tag(1, 3), 4760);
         schritt("Anzahlung bezahlt");
         const int64_t s = l.schluss(tag(2, 1), dp);
         EXPECT_EQ(fzCent(l.offen(s)), 2499000);
         l.zahlen(s, tag(2, 20), l.offen(s));
         schritt("Schlussrechnung bezahlt");
       }},
      {"Gutschrift zwischen zwei Zahlungen",
       [](AgLauf& l, const Tag& tag, const Schritt& schritt) {
         const int64_t dp = l.anzahlung(tag(0, 2));
         l.zahlen(dp, tag(0, 4), 2380);
         schritt("erste Zahlung");
         const int64_t g = l.gutschrift(dp, tag(0, 10), 1190);
         EXPECT_EQ(fzCent(l.k.repo.OpenRefundAmount(g)), 0);
         schritt("Gutschrift");
         l.zahlen(dp, tag(1, 3), 2380);
         schritt("zweite Zahlung");
         const int64_t s = l.schluss(tag(2, 1), dp);
         EXPECT_EQ(fzCent(l.offen(s)), 2499000);
         l.zahlen(s, tag(2, 20), l.offen(s));
         schritt("Schlussrechnung bezahlt");
       }},
      {"Gutschrift nach dem Geld, Schlussrechnung vor der Erstattung",
       [](AgLauf& l, const Tag& tag, const Schritt& schritt) {
         const int64_t dp = l.anzahlung(tag(0, 2));
         l.zahlen(dp, tag(0, 4), 5950);
         const int64_t g = l.gutschrift(dp, tag(0, 10), 1190);
         EXPECT_EQ(fzCent(l.k.repo.OpenRefundAmount(g)), 119000);
         schritt("Gutschrift");
         const int64_t s = l.schluss(tag(1, 1), dp);
         EXPECT_EQ(fzCent(l.offen(s)), 2499000);
         l.zahlen(s, tag(1, 20), l.offen(s));
         schritt("Schlussrechnung bezahlt");
         l.erstatten(g, tag(2, 5));
         schritt("erstattet");
       }},
      {"Gutschrift nach dem Geld, Erstattung vor der Schlussrechnung",
       [](AgLauf& l, const Tag& tag, const Schritt& schritt) {
         const int64_t dp = l.anzahlung(tag(0, 2));
         l.zahlen(dp, tag(0, 4), 5950);
         const int64_t g = l.gutschrift(dp, tag(0, 10), 1190);
         schritt("Gutschrift");
         l.erstatten(g, tag(1, 5));
         schritt("erstattet");
         const int64_t s = l.schluss(tag(2, 1), dp);
         EXPECT_EQ(fzCent(l.offen(s)), 2499000);
         l.zahlen(s, tag(2, 20), l.offen(s));
         schritt("Schlussrechnung bezahlt");
       }},
      {"Gutschrift über dem offenen Rest",
       [](AgLauf& l, const Tag& tag, const Schritt& schritt) {
         const int64_t dp = l.anzahlung(tag(0, 2));
         l.zahlen(dp, tag(0, 4), 5000);
         const int64_t g = l.gutschrift(dp, tag(0, 10), 1190);
         EXPECT_EQ(fzCent(l.k.repo.OpenRefundAmount(g)), 24000);
         schritt("Gutschrift");
         const int64_t s = l.schluss(tag(1, 1), dp);
         EXPECT_EQ(fzCent(l.offen(s)), 2499000);
         l.zahlen(s, tag(1, 20), l.offen(s));
         schritt("Schlussrechnung bezahlt");
         l.erstatten(g, tag(2, 5));
         schritt("erstattet");
       }},
      {"Gutschrift in voller Höhe vor dem Geld",
       [](AgLauf& l, const Tag& tag, const Schritt& schritt) {
         const int64_t dp = l.anzahlung(tag(0, 2));
         l.gutschrift(dp, tag(0, 5), 5950);
         schritt("Gutschrift");
         EXPECT_TRUE(AvailableDownPayments(l.k.repo, l.k.betrieb, l.k.kunde, 0).empty());
         const int64_t s = l.schluss(tag(2, 1), 0);
         EXPECT_EQ(fzCent(l.offen(s)), 2975000);
         l.zahlen(s, tag(2, 20), l.offen(s));
         schritt("Schlussrechnung bezahlt");
       }},
      {"Gutschrift in voller Höhe nach dem Geld",
       [](AgLauf& l, const Tag& tag, const Schritt& schritt) {
         const int64_t dp = l.anzahlung(tag(0, 2));
         l.zahlen(dp, tag(0, 4), 5950);
         const int64_t g = l.gutschrift(dp, tag(0, 5), 5950);
         schritt("Gutschrift");
         l.erstatten(g, tag(1, 5));
         schritt("erstattet");
         EXPECT_TRUE(AvailableDownPayments(l.k.repo, l.k.betrieb, l.k.kunde, 0).empty());
         const int64_t s = l.schluss(tag(2, 1), 0);
         EXPECT_EQ(fzCent(l.offen(s)), 2975000);
         l.zahlen(s, tag(2, 20), l.offen(s));
         schritt("Schlussrechnung bezahlt");
       }},
  };
  return f;
}

void agReihenfolgen(Bestand& k) {
  AgLauf l{k, {}};
  std::map<std::string, int64_t> erstes;
  std::string start = "2025-01";
  for (const auto& f : agFolgen()) {
    SCOPED_TRACE(f.name);
    l.belege.clear();
    const std::string letzter = agMonat(start, 2);
    const auto tag = [&](int monat, int t) {
      char b[4];
      std::snprintf(b, sizeof b, "%02d", t);
      return agMonat(start, monat) + "-" + b;
    };
    f.ablauf(l, tag, [&](const std::string& schritt) { l.pruefen(schritt, start, letzter); });
    const auto e = l.ende(start, letzter);
    // The contract is paid once, in full, and taxed once.
    EXPECT_EQ(e.at("1200"), -2975000) << "gezahlt";
    EXPECT_EQ(e.at("8400"), 2500000);
    EXPECT_EQ(e.at("1776"), 475000);
    EXPECT_EQ(e.at("KZ 81 soll"), 475000);
    EXPECT_EQ(e.at("KZ 81 ist"), 475000);
    if (erstes.empty()) erstes = e;
    EXPECT_EQ(e, erstes);
    start = agMonat(start, 3);
  }
}

// A paid down payment cancelled (in full, or paid in part) and paid back
// a month later: its VAT is corrected with the money, in the month of the
// refund, by the ledger and both returns alike.
void agStorno(Bestand& k) {
  AgLauf l{k, {}};
  const std::string heute = uhr::heuteISO(), monat = heute.substr(0, 7);
  const std::string vorher = agMonat(monat, -1), danach = agMonat(monat, 1);
  struct Fall {
    double gezahlt;
    int64_t ustErstattet;  // cents of VAT the refund corrects
  };
  for (const auto& c : std::vector<Fall>{{1190, 19000}, {500, 7983}}) {
    SCOPED_TRACE(c.gezahlt);
    const int64_t dp = l.rechnung(vorher + "-05", 1000, true);
    k.repo.Finalize(dp, 1);
    l.zahlen(dp, vorher + "-06", c.gezahlt);
    l.pruefen("bezahlt", vorher, danach);
    const auto imMonat = l.bewegung(monat + "-01", agMonatsende(monat));
    const int64_t g = k.repo.Cancel(dp, 1);
    l.belege.insert(g);
    EXPECT_EQ(l.bewegung(monat + "-01", agMonatsende(monat)), imMonat) << "storniert, noch nicht erstattet";
    EXPECT_EQ(fzCent(k.repo.OpenRefundAmount(g)), fzCent(c.gezahlt));
    l.pruefen("storniert", vorher, danach);
    auto vorErstattung = l.bewegung(danach + "-01", agMonatsende(danach));
    l.erstatten(g, danach + "-10");
    l.pruefen("erstattet", vorher, danach);
    auto m = l.bewegung(danach + "-01", agMonatsende(danach));
    EXPECT_EQ(m["1776"] - vorErstattung["1776"], -c.ustErstattet);
    EXPECT_EQ(m["1200"] - vorErstattung["1200"], fzCent(c.gezahlt));
    EXPECT_EQ(fzCent(k.repo.OpenRefundAmount(g)), 0);
  }
  // Each down payment is paid back whole: nothing stays on any account.
  auto gesamt = l.bewegung(vorher + "-01", agMonatsende(danach));
  for (const char* konto : {"1200", "1400", "1718", "1776"}) EXPECT_EQ(gesamt[konto], 0) << konto;
}


// The same down payment on the recipient's side: the supplier's down
// payment of 5.000,00 + 19 %, booked with its payments, and his credit note
// of 1.000,00 + 19 % on it, in every order of payments, credit note and its
// upload. After every step each month's input tax equals what the ledger
// moved on the input-VAT account, and every order ends with the expense,
// input tax and money of a down payment of 4.000,00 + 19 %.
struct AgEinkauf {
  Bestand& k;
  eingang::IncomingInvoiceRepository repo() const { return eingang::NeuesIncomingInvoiceRepository(k.db, ""); }
  int64_t beleg(const std::string& nr, const std::string& datum, double netto, int64_t ziel = 0) const {
    eingang::IncomingInvoiceInput in;
    in.VendorName = "Dachdecker KG";
    in.InvoiceNumber = nr;
    in.InvoiceDate = datum;
    in.TotalNet = netto;
    in.TotalTax = money::Round2(netto * 0.19);
    in.TotalGross = in.TotalNet + in.TotalTax;
    in.ExpenseAccountID = k.konto("3100");
    in.Taxes = {{19, netto, in.TotalTax}};
    const int64_t id = repo().insertRaw(k.betrieb, in);
    if (ziel == 0) k.db.exec("UPDATE `incoming_invoices` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {id});
    else repo().SetCancelTarget(id, ziel);
    return id;
  }
  void zahlen(int64_t id, const std::string& datum, double betrag) const {
    repo().RecordPayment(id, datum, k.bank, false, betrag);
  }
  void pruefen(const std::string& schritt, const std::string& erster, const std::string& letzter) const {
    vat::Repository vat(k.db);
    for (std::string ym = erster; ym <= letzter; ym = agMonat(ym, 1)) {
      SCOPED_TRACE(schritt + ", " + ym);
      const std::string von = ym + "-01", bis = agMonatsende(ym);
      auto m = AgLauf{k, {}}.bewegung(von, bis);
      for (const char* art : {"soll", "ist"})
        EXPECT_EQ(fzCent(vat.Calculate(k.betrieb, von, bis, art).InputTax), -m["1576"]) << art << ": KZ 66";
    }
    // The supplier's account holds what the documents' kept figures say.
    const double kept = k.db.queryRow("SELECT COALESCE(SUM(`open_amount`), 0) FROM `incoming_invoices` WHERE "
                                      "`betrieb_id` = ? AND `status` IN ('booked', 'paid')",
                                      {k.betrieb})
                            .get<double>(0);
    EXPECT_EQ(-fzCent(k.saldo("1600")), fzCent(kept)) << schritt << ": Lieferantenkonto gegen die Belege";
  }
};

struct AgEinkaufFolge {
  std::string name;
  // Steps: 'z' pays the gross given, 'g' records and books the credit note,
  // 'h' records it only (it is booked with the down payment), 'e' takes the
  // refund due on it.
  std::vector<std::pair<char, double>> schritte;
};

void agEinkaeufe(Bestand& k) {
  k.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {k.konto("1600"), k.betrieb});
  AgEinkauf e{k};
  const std::vector<AgEinkaufFolge> folgen = {
      {"zum Teil bezahlt, Gutschrift, Rest", {{'z', 2380}, {'g', 0}, {'z', 2380}}},
      {"zum Teil bezahlt, Gutschrift erfasst, Rest", {{'z', 2380}, {'h', 0}, {'z', 2380}}},
      {"Gutschrift vor der Zahlung", {{'g', 0}, {'z', 4760}}},
      {"Gutschrift vor der Anzahlung erfasst", {{'h', 0}, {'z', 4760}}},
      {"voll bezahlt, Gutschrift, Erstattung", {{'z', 5950}, {'g', 0}, {'e', 0}}},
  };
  std::string start = "2025-01";
  int n = 0;
  for (const auto& f : folgen) {
    SCOPED_TRACE(f.name);
    ++n;
    const std::string letzter = agMonat(start, f.schritte.size() - 1);
    const int64_t dp = e.beleg("AZ-" + std::to_string(n), start + "-02", 5000);
    int64_t g = 0;
    int monat = 0;
    for (const auto& [art, betrag] : f.schritte) {
      const std::string tag = agMonat(start, monat++) + "-10";
      if (art == 'z') e.zahlen(dp, tag, betrag);
      if (art == 'g' || art == 'h') {
        g = e.beleg("GS-" + std::to_string(n), tag, -1000, dp);
        if (art == 'g') e.repo().Book(g, 1);
      }
      if (art == 'e') e.repo().ApplySupplierCreditRefund(g, tag, k.bank, 0, 1, finance::EingangOffen(k.db, g).Zurueck);
      // What a transfer would still pay is what the down payment asks less
      // its money and its booked credit note (one only recorded waits for
      // the down payment's next booking).
      const auto zb = finance::SepaExportRepository(k.db, "").QuelleZahlbarAm("incoming_invoice", dp, tag);
      const double gezahlt = k.db.queryRow("SELECT COALESCE(SUM(-`amount`), 0) FROM `bookings` WHERE "
                                           "`credit_account_id` = ? AND `source_id` = ?",
                                           {k.bank, dp})
                                 .get<double>(0);
      const bool gebucht = g && k.db.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {g})
                                        .get<std::string>(0) != "new";
      if (zb.Zustand == "zahlbar") EXPECT_EQ(fzCent(zb.Betrag), 595000 + fzCent(gezahlt) - (gebucht ? 119000 : 0)) << art;
      e.pruefen(std::string(1, art), start, letzter);
    }
    auto m = AgLauf{k, {}}.bewegung(start + "-01", agMonatsende(letzter));
    EXPECT_EQ(-m["3100"], 400000);
    EXPECT_EQ(-m["1576"], 76000);
    EXPECT_EQ(m["1600"], 0);
    EXPECT_EQ(m["1200"], 476000) << "gezahlt";
    EXPECT_EQ(fzCent(finance::EingangOffen(k.db, dp).Offen), 0);
    EXPECT_EQ(fzCent(finance::EingangOffen(k.db, g).Zurueck), 0);
    start = agMonat(start, 6);
  }
}

}  // namespace

TEST(AnzahlungGutschrift, ReihenfolgenSQLite) {
  Frisch f;
  Bestand k(f.db);
  agReihenfolgen(k);
}
TEST(AnzahlungGutschrift, ReihenfolgenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  agReihenfolgen(k);
}

TEST(AnzahlungGutschrift, StornoMitErstattungSQLite) {
  Frisch f;
  Bestand k(f.db);
  agStorno(k);
}
TEST(AnzahlungGutschrift, StornoMitErstattungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  agStorno(k);
}

TEST(AnzahlungGutschrift, LieferantSQLite) {
  Frisch f;
  Bestand k(f.db);
  agEinkaeufe(k);
}
TEST(AnzahlungGutschrift, LieferantMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  agEinkaeufe(k);
}
