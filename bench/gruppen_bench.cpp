// One document group on both sides, on SQLite, beside 1,000, 10,000 and
// 100,000 booked and paid invoices of each side: our own side issues a
// down payment of 5.950,00, takes 5.000,00 on it, credits it 1.190,00 and
// refunds the 240,00 due back, finalises the final invoice that deducts it
// with 2 % cash discount, credits that 595,00 and takes the rest with the
// discount; the supplier's side books the same group from our own files
// (the down payment with its payment, the credit note, its refund, the
// final invoice, its credit note, the payment with discount). Timed are the
// writers of money and postings alone, each one transaction: on our side
// finalising, the payments, the credit notes; on the supplier's the
// bookings and payments (reading the files, and issuing them, is not
// timed). Anchor: our own side's same group in the same run; goal: the
// supplier's side at most its cost, at every size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "betriebe/belege/zahlungen.h"
#include "betriebe/eingang/eingang.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "fuellsql.h"
#include "pruefung/pruefung.h"

using namespace kh;
using Uhr = std::chrono::steady_clock;

namespace {

double sekunden(Uhr::time_point a) { return std::chrono::duration<double>(Uhr::now() - a).count(); }

struct Gruppen {
  std::filesystem::path dir;
  db::DB db;
  std::unique_ptr<betriebe::testbasis::Bestand> k;
  int64_t kunde = 0, aufwand = 0, verb = 0;
  int n = 0;

  explicit Gruppen(long hintergrund) {
    dir = std::filesystem::temp_directory_path() /
          ("kh_gruppen_bench_" + std::to_string(::getpid()) + "_" + std::to_string(hintergrund));
    std::filesystem::create_directories(dir);
    db = db::OpenSQLiteScratch((dir / "g.db").string());
    pruefung::Install(db);
    k = std::make_unique<betriebe::testbasis::Bestand>(db);
    auto konto = [&](const char* nr) { return k->konto(nr); };
    aufwand = konto("3100");
    verb = konto("1600");
    kunde = betriebe::testbasis::neuerBetrieb(db, "Kunde GmbH");
    db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {verb, kunde});
    fuellen(hintergrund, konto("1400"), konto("8400"), konto("1776"), konto("1576"));
  }
  ~Gruppen() { std::filesystem::remove_all(dir); }

  // The invoices of each side beside the group, booked and paid, of 200
  // other customers and suppliers: three postings each (revenue or
  // expense, the tax, the payment).
  void fuellen(long anzahl, int64_t forderung, int64_t erloes, int64_t ust, int64_t vst) {
    const int64_t jahr = db.queryRow("SELECT `id` FROM `fiscal_years` WHERE `start_date` = '2026-01-01'").get<int64_t>(0);
    for (int i = 0; i < 200; ++i)
      betriebe::testbasis::neuerKunde(db, "H" + std::to_string(i), "Kunde " + std::to_string(i) + " KG");
    const int64_t ersterKunde = db.queryRow("SELECT MIN(`id`) FROM `customers` WHERE `customer_number` LIKE 'H%'").get<int64_t>(0);
    const std::string netto = "(100 + s.i % 900)";
    for (long von = 1; von <= anzahl; von += 5000) {
      const long bis = std::min(anzahl, von + 4999);
      const int64_t beleg = db.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `documents`").get<int64_t>(0);
      const int64_t zahlung = db.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `payments`").get<int64_t>(0);
      const int64_t eingang = db.queryRow("SELECT COALESCE(MAX(`id`), 0) FROM `incoming_invoices`").get<int64_t>(0);
      db.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
              "`due_date`, `status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, "
              "`paid_amount`) SELECT " + std::to_string(beleg) + " + s.i, ?, 'invoice', " +
                  verbunden(db, {"'BL-'", "s.i"}) + ", '2026-02-01', '2026-02-15', 'paid', 1, ? + s.i % 200, " + netto +
                  ", " + netto + " * 0.19, " + netto + " * 1.19, " + netto + " * 1.19 FROM " + zaehler(db, von, bis),
              {k->betrieb, ersterKunde});
      db.exec("INSERT INTO `payments` (`id`, `document_id`, `payment_date`, `amount`, `method`) SELECT " +
                  std::to_string(zahlung) + " + s.i, " + std::to_string(beleg) + " + s.i, '2026-02-10', " + netto +
                  " * 1.19, 'bank_transfer' FROM " + zaehler(db, von, bis));
      db.exec("INSERT INTO `incoming_invoices` (`id`, `betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
              "`due_date`, `total_net`, `total_tax`, `total_gross`, `source_format`, `status`, `paid_amount`, "
              "`open_amount`, `main_db_expense_account_id`) SELECT " + std::to_string(eingang) + " + s.i, ?, " +
                  verbunden(db, {"'Lieferant '", "1 + s.i % 200", "' GmbH'"}) + ", " +
                  verbunden(db, {"'ER-'", "s.i"}) + ", '2026-02-01', '2026-02-15', " + netto + ", " + netto +
                  " * 0.19, " + netto + " * 1.19, 'manual', 'paid', " + netto + " * 1.19, 0, ? FROM " +
                  zaehler(db, von, bis),
              {kunde, aufwand});
      struct Teil {
        const char* kennung;
        const char* art;
        int64_t betrieb, soll, haben, basis;
        std::string betrag;
      } teile[] = {{"F", "invoice_receivable", k->betrieb, forderung, erloes, beleg, netto},
                   {"U", "invoice_output_vat", k->betrieb, forderung, ust, beleg, netto + " * 0.19"},
                   {"Z", "invoice_payment", k->betrieb, k->bank, forderung, zahlung, netto + " * 1.19"},
                   {"A", "incoming_invoice_expense", kunde, aufwand, verb, eingang, netto},
                   {"V", "incoming_invoice_input_vat", kunde, vst, verb, eingang, netto + " * 0.19"},
                   {"E", "incoming_invoice_payment", kunde, verb, k->bank, eingang, netto + " * 1.19"}};
      for (const auto& t : teile)
        db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
                "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `source_id`, "
                "`reference`) SELECT " + verbunden(db, {"'BL-'", "s.i", std::string("'-") + t.kennung + "'"}) +
                    ", '2026-02-10', 'Hintergrund', ?, ?, " + t.betrag + ", ?, ?, ?, " + std::to_string(t.basis) +
                    " + s.i, " + verbunden(db, {"'BL-'", "s.i"}) + " FROM " + zaehler(db, von, bis),
                {t.soll, t.haben, jahr, t.betrieb, std::string(t.art)});
    }
    db.optimize({"documents", "payments", "bookings", "incoming_invoices"});
  }

  // The file our own side issues for the document.
  std::string datei(int64_t id, char art) {
    betriebe::Document d = k->repo.Get(id);
    if (d.DocumentType == "invoice") d.Anzahlungen = betriebe::AnzahlungenZurSchlussrechnung(k->repo, id);
    const std::string name = std::to_string(++n) + art + ".xml";
    std::ofstream(dir / name, std::ios::binary)
        << erechnung::GenerateXRechnungUBL(d, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(), "");
    return name;
  }

  // Our own side's group; its timed part in seconds, and the files.
  double verkauf(std::map<char, std::string>& dateien) {
    double zeit = 0;
    auto takt = [&](auto&& f) {
      const auto t0 = Uhr::now();
      auto r = f();
      zeit += sekunden(t0);
      return r;
    };
    const int64_t a = k->entwurf({{5000, 19}});
    betriebe::RechnungsartSetzen(k->repo, a, "down_payment");
    takt([&] { return k->repo.Finalize(a, 1); });
    dateien['A'] = datei(a, 'A');
    takt([&] { return k->repo.RecordPayment(a, "2026-03-11", 5000, k->bank, 1), 0; });
    const int64_t g = takt([&] { return k->repo.CreateCreditNote(a, k->betrieb, {}, "Nachlass", 1190, 19, "2026-03-12", 1); });
    dateien['G'] = datei(g, 'G');
    const double zurueck = k->repo.OpenRefundAmount(g);
    takt([&] { return k->repo.RecordPayment(g, "2026-03-13", zurueck, k->bank, 1), 0; });
    const int64_t s = k->entwurf({{25000, 19}}, "", 2, 14);
    takt([&] {
      betriebe::DeductDownPayments(k->repo, s, {a});
      return k->repo.Finalize(s, 1);
    });
    dateien['S'] = datei(s, 'S');
    const int64_t h = takt([&] { return k->repo.CreateCreditNote(s, k->betrieb, {}, "Nachlass", 595, 19, "2026-03-14", 1); });
    dateien['H'] = datei(h, 'H');
    const double zahlbar = betriebe::ZahlbetragAm(k->repo.Get(s), "2026-03-15");
    takt([&] { return k->repo.RecordPayment(s, "2026-03-15", zahlbar, k->bank, 1), 0; });
    return zeit;
  }

  // The supplier's side of the same group from those files; its timed part.
  double einkauf(const std::map<char, std::string>& dateien) {
    auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(db, dir.string());
    auto einlesen = [&](char art) {
      const std::string& name = dateien.at(art);
      const auto r = repo.IngestFile(kunde, (dir / name).string(), name, name, false, 1);
      if (!r.OK) throw std::runtime_error(r.Message);
      db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ? WHERE `id` = ?", {aufwand, r.ID});
      return r.ID;
    };
    double zeit = 0;
    auto takt = [&](auto&& f) {
      const auto t0 = Uhr::now();
      f();
      zeit += sekunden(t0);
    };
    const int64_t a = einlesen('A');
    takt([&] { repo.RecordPayment(a, "2026-03-11", k->bank, false, 5000.0); });
    const int64_t g = einlesen('G');
    takt([&] { repo.Book(g, 1); });
    takt([&] { repo.ApplySupplierCreditRefund(g, "2026-03-13", k->bank, 0, 1, 240); });
    const int64_t s = einlesen('S');
    takt([&] { repo.Book(s, 1); });
    const int64_t h = einlesen('H');
    takt([&] { repo.Book(h, 1); });
    takt([&] {
      const auto st = repo.Skonto(repo.Get(s), "2026-03-15");
      if (!st.Applies) throw std::runtime_error("kein Skonto: " + st.Reason);
      repo.RecordPayment(s, "2026-03-15", k->bank, true, st.Payable);
    });
    return zeit;
  }
};

Gruppen& gruppen(long hintergrund) {
  static std::map<long, std::unique_ptr<Gruppen>> je;
  auto& g = je[hintergrund];
  if (!g) g = std::make_unique<Gruppen>(hintergrund);
  return *g;
}

void BM_Verkauf(benchmark::State& state) {
  Gruppen& g = gruppen(state.range(0));
  for (auto _ : state) {
    std::map<char, std::string> dateien;
    state.SetIterationTime(g.verkauf(dateien));
  }
}

void BM_Einkauf(benchmark::State& state) {
  Gruppen& g = gruppen(state.range(0));
  for (auto _ : state) {
    std::map<char, std::string> dateien;
    g.verkauf(dateien);
    state.SetIterationTime(g.einkauf(dateien));
  }
}

}  // namespace

BENCHMARK(BM_Verkauf)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Einkauf)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
