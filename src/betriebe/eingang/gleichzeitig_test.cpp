// The money operations of incoming invoices raced by eight threads of this
// process and eight of a forked second process with its own connection,
// all released at once: each ends as if the calls had come one after the
// other, and the refused calls leave nothing behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "betriebe/eingang/eingang_testbasis.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_gleichzeitig {

namespace fs = std::filesystem;

constexpr int kJeProzess = 8;

struct Ausgang {
  int ok = 0, abgelehnt = 0;
  std::set<std::string> meldungen;  // of the refusals
};

using Aufruf = std::function<void(const IncomingInvoiceRepository&, int nr)>;

// Runs f on kJeProzess threads here (numbers 0..7) and as many in a forked
// child (8..15) with its own connection from oeffnen, released together.
Ausgang wettlauf(const std::function<db::DB()>& oeffnen, const std::string& uploads, const Aufruf& f) {
  auto threads = [&](const IncomingInvoiceRepository& repo, int erste, const std::function<void()>& warten) {
    Ausgang a;
    std::mutex m;
    std::latch start(1);
    std::vector<std::thread> ts;
    for (int i = 0; i < kJeProzess; ++i)
      ts.emplace_back([&, i] {
        start.wait();
        try {
          f(repo, erste + i);
          std::lock_guard l(m);
          ++a.ok;
        } catch (const std::exception& e) {
          std::lock_guard l(m);
          ++a.abgelehnt;
          a.meldungen.insert(e.what());
        }
      });
    warten();
    start.count_down();
    for (auto& t : ts) t.join();
    return a;
  };
  int bereit[2], los[2], ergebnis[2];
  if (::pipe(bereit) != 0 || ::pipe(los) != 0 || ::pipe(ergebnis) != 0) throw std::runtime_error("pipe");
  const pid_t kind = ::fork();
  if (kind < 0) throw std::runtime_error("fork");
  if (kind == 0) {
    // Never the parent's connections, and no destructors: _exit.
    std::string text = "0\n0\n";
    try {
      db::DB eigene = oeffnen();
      auto repo = NeuesIncomingInvoiceRepository(eigene, uploads);
      Ausgang a = threads(repo, kJeProzess, [&] {
        char c = 'r';
        if (::write(bereit[1], &c, 1) != 1 || ::read(los[0], &c, 1) != 1) ::_exit(4);
      });
      text = std::to_string(a.ok) + "\n" + std::to_string(a.abgelehnt) + "\n";
      for (const auto& s : a.meldungen) text += s + "\x1f";
    } catch (const std::exception& e) {
      text += std::string("Kind: ") + e.what() + "\x1f";
    }
    const ssize_t n = ::write(ergebnis[1], text.data(), text.size());
    ::_exit(n == ssize_t(text.size()) ? 0 : 2);
  }
  ::close(bereit[1]);
  ::close(los[0]);
  ::close(ergebnis[1]);
  db::DB dbHier = oeffnen();
  auto repoHier = NeuesIncomingInvoiceRepository(dbHier, uploads);
  Ausgang hier = threads(repoHier, 0, [&] {
                           char c = 0;
                           // The child is ready (or gone): release both sides.
                           if (::read(bereit[0], &c, 1) == 1) {
                             c = 'g';
                             EXPECT_EQ(::write(los[1], &c, 1), 1);
                           }
                         });
  std::string dort;
  char puffer[4096];
  for (ssize_t n; (n = ::read(ergebnis[0], puffer, sizeof puffer)) > 0;) dort.append(puffer, size_t(n));
  for (int fd : {bereit[0], los[1], ergebnis[0]}) ::close(fd);
  int st = 0;
  ::waitpid(kind, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  const size_t a = dort.find('\n'), b = dort.find('\n', a + 1);
  if (a == std::string::npos || b == std::string::npos) {
    ADD_FAILURE() << "Kind ohne Ergebnis: " << dort;
    return hier;
  }
  hier.ok += std::stoi(dort.substr(0, a));
  hier.abgelehnt += std::stoi(dort.substr(a + 1, b - a - 1));
  for (const auto& s : split(dort.substr(b + 1), '\x1f'))
    if (!s.empty()) hier.meldungen.insert(s);
  return hier;
}

std::string meldungen(const Ausgang& a) {
  std::string s;
  for (const auto& m : a.meldungen) s += "\n  " + m;
  return s;
}

// Only refusals the operation itself gives: a deadlock or a lock time-out
// passed on to the caller is a fault of the locking, not a refusal.
void nurErwartete(const Ausgang& a, const std::vector<std::string>& erwartet) {
  for (const auto& m : a.meldungen) {
    bool bekannt = false;
    for (const auto& e : erwartet) bekannt = bekannt || m.find(e) != std::string::npos;
    EXPECT_TRUE(bekannt) << m;
  }
}

int64_t zahl(const db::DB& db, const std::string& sql, const db::Params& p = {}) {
  return testutil::zahl(db, sql, p);
}

std::string ubl(const std::string& nr) {
  auto d = erechnung::testbasis::rechnung();
  d.DocumentNumber = nr;
  return erechnung::GenerateXRechnungUBL(d, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(), "");
}

void rennen(Eingang& e, const std::function<db::DB()>& oeffnen) {
  testutil::TempDir up;
  const std::string uploads = up.path().string();
  auto lauf = [&](const Aufruf& f) { return wettlauf(oeffnen, uploads, f); };

  // Booking: once; the other calls post nothing.
  {
    SCOPED_TRACE("Buchen");
    const int64_t id = e.erfasst("G-1", 100, 19);
    Ausgang a = lauf([&](const IncomingInvoiceRepository& r, int) { r.Book(id, 1); });
    EXPECT_EQ(a.ok, 1) << meldungen(a);
    EXPECT_EQ(a.abgelehnt, 2 * kJeProzess - 1);
    nurErwartete(a, {"bereits gebucht"});
    EXPECT_EQ(e.status(id), "booked");
    EXPECT_EQ(zahl(e.db, "SELECT COUNT(*) FROM `bookings` WHERE `source_id` = ? AND `source_type` LIKE "
                         "'incoming_invoice%'",
                   {id}),
              2);
    EXPECT_EQ(cent(e.saldo(e.payable, id)), -11900);
  }

  // Partial payments of 20.00 on 119.00: five of them, never more than
  // the gross; the others would pay more than the 19.00 left and are
  // refused unconfirmed, none cut down; each refusal posts nothing.
  {
    SCOPED_TRACE("Teilzahlungen");
    const int64_t id = e.erfasst("G-2", 100, 19);
    e.repo.Book(id, 1);
    Ausgang a = lauf([&](const IncomingInvoiceRepository& r, int) {
      r.RecordPayment(id, "2026-03-20", e.bank, false, 20.0);
    });
    EXPECT_EQ(a.ok, 5) << meldungen(a);
    nurErwartete(a, {"Überzahlung: der Betrag von 20,00 € übersteigt den offenen Betrag von 19,00 €"});
    auto z = e.db.queryRow("SELECT COUNT(*), SUM(`amount`) FROM `bookings` WHERE `source_id` = ? AND `source_type` = "
                           "'incoming_invoice_payment'",
                           {id});
    EXPECT_EQ(z.get<int64_t>(0), 5);
    EXPECT_EQ(cent(z.get<double>(1)), 10000);
    EXPECT_EQ(cent(e.spalte(id, "paid_amount")), 10000);
    EXPECT_EQ(cent(e.saldo(e.payable, id)), -1900);
    EXPECT_EQ(e.status(id), "booked");
  }

  // Full payments with 2 % discount and partial payments at once: one
  // discount at most, and payments plus discount never above the gross.
  {
    SCOPED_TRACE("Skonto");
    auto in = e.eingabe("G-3", 100, 19);
    in.SkontoPct = 2;
    in.SkontoDays = 14;
    const int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.repo.Book(id, 1);
    Ausgang a = lauf([&](const IncomingInvoiceRepository& r, int nr) {
      if (nr % 2 == 0)
        r.RecordPayment(id, "2026-03-20", e.bank, true, std::nullopt);
      else
        r.RecordPayment(id, "2026-03-20", e.bank, false, 30.0);
    });
    nurErwartete(a, {"bereits vollständig bezahlt", "Skonto", "Überzahlung"});
    const int64_t skonti = zahl(e.db,
                                "SELECT COUNT(DISTINCT `booking_number`) FROM `bookings` WHERE `source_id` = ? AND "
                                "`source_type` = 'incoming_invoice_skonto'",
                                {id});
    EXPECT_LE(skonti, 1);
    const double gezahlt = e.db
                               .queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `source_id` = ? AND "
                                         "`source_type` = 'incoming_invoice_payment'",
                                         {id})
                               .get<double>(0);
    // The discount first settles the invoice and the payable nets to
    // nothing; a payment first leaves no discount and three of 30.00, the
    // fourth above what is open refused. The payable never goes below.
    if (skonti == 1) {
      EXPECT_EQ(cent(e.saldo(e.payable, id)), 0) << meldungen(a);
      EXPECT_EQ(e.status(id), "paid");
      EXPECT_EQ(cent(gezahlt), 11662);
      EXPECT_EQ(cent(e.spalte(id, "skonto_amount")), 238);
    } else {
      EXPECT_EQ(cent(e.saldo(e.payable, id)), -2900) << meldungen(a);
      EXPECT_EQ(e.status(id), "booked");
      EXPECT_EQ(cent(gezahlt), 9000);
    }
  }

  // One file uploaded sixteen times at once: one invoice, the other copies
  // refused as duplicates and removed.
  {
    SCOPED_TRACE("Eine Datei");
    const std::string xml = ubl("G-DATEI");
    std::vector<std::string> pfade;
    for (int i = 0; i < 2 * kJeProzess; ++i) {
      pfade.push_back(up.file("kopie-" + std::to_string(i) + ".xml"));
      testutil::writeFile(pfade.back(), xml);
    }
    Ausgang a = lauf([&](const IncomingInvoiceRepository& r, int nr) {
      IngestResult res = r.IngestFile(e.betrieb, pfade[size_t(nr)], fs::path(pfade[size_t(nr)]).filename().string(),
                                      "rechnung.xml", true, 7);
      if (!res.OK) throw Error(res.Duplicate ? "Doppel: " + res.Message : res.Message);
    });
    EXPECT_EQ(a.ok, 1) << meldungen(a);
    nurErwartete(a, {"Doppel: Doppelter Beleg erkannt"});
    EXPECT_EQ(zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices` WHERE `invoice_number` = 'G-DATEI'"), 1);
    int bleibt = 0;
    for (const auto& p : pfade) bleibt += fs::exists(p) ? 1 : 0;
    EXPECT_EQ(bleibt, 1);
  }

  // Sixteen invoices of one new supplier at once: sixteen invoices, one
  // contact, all of them on it.
  {
    SCOPED_TRACE("Neuer Lieferant");
    const std::string ust = erechnung::testbasis::verkaeufer().VatID.value_or("");
    e.db.exec("DELETE FROM `incoming_invoices` WHERE `vendor_vat_id` = ?", {ust});
    e.db.exec("DELETE FROM `contacts` WHERE `vat_id` = ?", {ust});
    ASSERT_EQ(zahl(e.db, "SELECT COUNT(*) FROM `contacts` WHERE `vat_id` = ?", {ust}), 0);
    std::vector<std::string> pfade;
    for (int i = 0; i < 2 * kJeProzess; ++i) {
      pfade.push_back(up.file("neu-" + std::to_string(i) + ".xml"));
      testutil::writeFile(pfade.back(), ubl("G-L" + std::to_string(i)));
    }
    Ausgang a = lauf([&](const IncomingInvoiceRepository& r, int nr) {
      IngestResult res = r.IngestFile(e.betrieb, pfade[size_t(nr)], fs::path(pfade[size_t(nr)]).filename().string(),
                                      "rechnung.xml", true, 7);
      if (!res.OK) throw Error(res.Message);
    });
    EXPECT_EQ(a.ok, 2 * kJeProzess) << meldungen(a);
    EXPECT_EQ(zahl(e.db, "SELECT COUNT(*) FROM `contacts` WHERE `vat_id` = ?", {ust}), 1);
    EXPECT_EQ(zahl(e.db, "SELECT COUNT(*) FROM `incoming_invoices` WHERE `invoice_number` LIKE 'G-L%'"), 2 * kJeProzess);
    EXPECT_EQ(zahl(e.db,
                   "SELECT COUNT(*) FROM `incoming_invoices` i JOIN `contacts` c ON c.`id` = i.`contact_id` WHERE "
                   "i.`invoice_number` LIKE 'G-L%' AND c.`vat_id` = ?",
                   {ust}),
              2 * kJeProzess);
  }

  // The transfer request of one invoice, asked for sixteen times: one row.
  {
    SCOPED_TRACE("SEPA");
    settings::Set(e.db, "eingang_freigabe", "0");
    auto in = e.eingabe("G-4", 100, 19);
    in.VendorIBAN = "DE89370400440532013000";
    const int64_t id = e.repo.insertRaw(e.betrieb, in);
    e.repo.Book(id, 1);
    Ausgang a = lauf([&](const IncomingInvoiceRepository& r, int) { r.CreateSepaTransfer(id); });
    EXPECT_EQ(a.ok, 2 * kJeProzess) << meldungen(a);
    auto z = e.db.query("SELECT `status`, `amount`, `iban` FROM `sepa_requests` WHERE `source_type` = "
                        "'incoming_invoice' AND `source_id` = ?",
                        {id});
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0].get<std::string>(0), "open");
    EXPECT_EQ(cent(z[0].get<double>(1)), 11900);
    // Exported meanwhile: every call refused, the row stays as exported.
    e.db.exec("UPDATE `sepa_requests` SET `status` = 'exported' WHERE `source_type` = 'incoming_invoice' AND "
              "`source_id` = ?",
              {id});
    a = lauf([&](const IncomingInvoiceRepository& r, int) { r.CreateSepaTransfer(id); });
    EXPECT_EQ(a.ok, 0);
    nurErwartete(a, {"bereits in einer SEPA-Datei exportiert"});
    EXPECT_EQ(zahl(e.db,
                   "SELECT COUNT(*) FROM `sepa_requests` WHERE `source_type` = 'incoming_invoice' AND `source_id` = ? "
                   "AND `status` = 'exported'",
                   {id}),
              1);
  }
}

}  // namespace ein_gleichzeitig

TEST(EingangGleichzeitig, ZweiProzesseMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_gleichzeitig::rennen(e, [&] { return f.open(); });
}

TEST(EingangGleichzeitig, ZweiProzesseSQLite) {
  Frisch f;
  Eingang e(f.db);
  // Both sides open the file as the program does (its writer waits for
  // the other process's lock instead of failing at once).
  const std::string datei = f.dir.file("b.db");
  ein_gleichzeitig::rennen(e, [datei] { return db::openSQLite(datei); });
}
