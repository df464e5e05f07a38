// Storing import runs: copies, dismissed lines, and concurrent imports of
// one statement.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "common/uhr.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/leser.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "schema/regel_testbasis.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

BankImportTx zeile(const std::string& datum, double betrag, const std::string& zweck, const std::string& svc = "",
                   const std::string& name = "Muster GmbH") {
  BankImportTx t;
  t.Date = datum;
  t.Amount = betrag;
  t.Reference = zweck;
  t.AcctSvcrRef = svc;
  (betrag < 0 ? t.CreditorName : t.DebtorName) = name;
  return t;
}

struct Speicher {
  explicit Speicher(bool maria = false) : l(maria) {
    konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                      "('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                      {l.konto("1200")})
                .lastInsertId;
  }
  SaveResult speichern(const std::vector<BankImportTx>& z) const { return repo().SaveDetailed(konto, "camt053", "a.xml", z, 0); }
  BankImportRepository repo() const { return BankImportRepository(l.db); }
  // What the pages see: lines and runs published.
  int64_t zeilen() const {
    return l.db
        .queryRow("SELECT COUNT(*) FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = t.`import_id` "
                  "WHERE i.`lauf_id` IS NULL")
        .get<int64_t>(0);
  }
  int64_t laeufe() const {
    return l.db.queryRow("SELECT COUNT(*) FROM `bank_imports` WHERE `lauf_id` IS NULL").get<int64_t>(0);
  }
  int64_t alleZeilen() const { return l.db.queryRow("SELECT COUNT(*) FROM `bank_import_transactions`").get<int64_t>(0); }
  // Books the stored line through the ledger and links it.
  void buchen(int64_t zeileID) const {
    CreateInput in;
    in.BookingDate = "2026-01-15";
    in.Description = "Zahlung";
    in.DebitAccountID = l.konto("1200");
    in.CreditAccountID = l.konto("8400");
    in.Amount = 10;
    l.db.transaction([&](db::Tx& tx) {
      int64_t b = BookingRepository(l.db).CreateTx(tx, in);
      tx.exec("UPDATE `bank_import_transactions` SET `status` = 'booked', `booking_id` = ? WHERE `id` = ?", {b, zeileID});
    });
  }
  Ledger l;
  int64_t konto = 0;
};

void erwarte(const SaveResult& r, int gespeichert, int verworfen, int gebucht, int offen) {
  EXPECT_EQ(r.Stored, gespeichert);
  EXPECT_EQ(r.Dismissed, verworfen);
  EXPECT_EQ(r.BookedCopies, gebucht);
  EXPECT_EQ(r.OpenCopies, offen);
  EXPECT_EQ(r.ImportID > 0, gespeichert > 0);
}

TEST(Speicher, TexteAlsUtf8Geprueft) {
  Speicher s;
  // A byte that is no UTF-8 refuses the file before anything is stored and
  // names line and field.
  std::vector<BankImportTx> kaputt = {zeile("2026-01-15", 10, "Rechnung 1"),
                                      zeile("2026-01-15", 12, "Rechnung 2", "", "M\xFCller")};
  try {
    s.speichern(kaputt);
    ADD_FAILURE() << "Datei mit ungültigem UTF-8 angenommen";
  } catch (const Invalid& e) {
    EXPECT_NE(std::string(e.what()).find("Zeile 2, Feld „Zahlungspflichtiger“"), std::string::npos) << e.what();
  }
  EXPECT_EQ(s.zeilen(), 0);
  EXPECT_EQ(s.laeufe(), 0);
  // Noncharacters and control characters are removed; tab and line feed stay.
  auto r = s.speichern({zeile("2026-01-15", 10, "Rechnung\xEF\xBF\xBE 1\x01\tTeil\n2", "", "M\xC3\xBCller\x7F")});
  erwarte(r, 1, 0, 0, 0);
  auto t = s.repo().Transactions(r.ImportID).at(0);
  EXPECT_EQ(t.Reference.value_or(""), "Rechnung 1\tTeil\n2");
  EXPECT_EQ(t.DebtorName.value_or(""), "M\xC3\xBCller");
}

// Every field of a statement line the run stores (Zeilenfelder), walked
// with the bad values of its column's kind: the file is refused as a whole
// naming the line, the field with the element of its format and the value,
// and nothing of it is stored, alike on both engines. A long purpose is
// kept up to the column's 20000 characters (the rest as the column has it).
void jedesFeldNachSeinerRegel(bool maria) {
  Speicher s(maria);
  int abgelehnt = 0;
  auto pruefe = [&](const std::string& was, const BankImportTx& schlecht, const Zeilenfeld& f, const char* typ) {
    SCOPED_TRACE(was);
    const std::vector<BankImportTx> datei = {zeile("2026-01-15", 10, "Rechnung 1"), schlecht,
                                             zeile("2026-01-16", 7, "Rechnung 2")};
    try {
      s.repo().SaveDetailed(s.konto, typ, "a.xml", datei, 0);
      ADD_FAILURE() << "angenommen";
    } catch (const Invalid& e) {
      ++abgelehnt;
      const std::string text = e.what();
      const std::string element = std::string(typ) == "mt940" ? std::string(f.mt940) : std::string(f.camt);
      EXPECT_TRUE(startsWith(text, "Zeile 2 (")) << text;
      EXPECT_NE(text.find("„" + std::string(f.label) + "“ (" + element + "): «"), std::string::npos) << text;
      for (const char* roh : {"Fehler 1", "constraint", "Data too long", "Out of range"})
        EXPECT_EQ(text.find(roh), std::string::npos) << text;
    }
    EXPECT_EQ(s.alleZeilen(), 0);
    EXPECT_EQ(s.l.db.queryRow("SELECT COUNT(*) FROM `bank_imports`").get<int64_t>(0), 0);
  };
  for (const auto& f : Zeilenfelder()) {
    const schema::Regel& r = *schema::SpaltenRegel("bank_import_transactions", f.spalte);
    const char* typ = f.spalte == "reference" ? "mt940" : "camt053";
    if (f.zahl) {
      for (double w : schema::testbasis::SchlechteZahlen(r)) {
        BankImportTx t = zeile("2026-01-15", 12, "Rechnung 9");
        t.*(f.zahl) = w;
        pruefe(std::string(f.spalte) + " " + std::to_string(w), t, f, typ);
      }
      continue;
    }
    for (std::string w : schema::testbasis::SchlechteWerte(r)) {
      if (trim(w).empty() && r.leer) continue;
      // the purpose is its column's up to 20000 characters: past them, a
      // text of letters that take four bytes each no longer fits
      if (f.spalte == "reference" && w.size() > 20000) w = schema::testbasis::wiederholt("😀", 17000);
      if (r.art == schema::Wertart::Datum && w == "-5") continue;  // a day written so is no ISO text either: "abc" tells it
      BankImportTx t = zeile("2026-01-15", 12, "Rechnung 9");
      t.*(f.text) = w;
      pruefe(std::string(f.spalte) + " " + w.substr(0, 20), t, f, typ);
    }
  }
  // one of each kind: names, IBANs, purpose, references, days, the amount
  EXPECT_GE(abgelehnt, 30);
  // the file again, clean: stored whole, a purpose of 20000 characters with it
  std::vector<BankImportTx> gut = {zeile("2026-01-15", 10, "Rechnung 1"),
                                   zeile("2026-01-15", 12, std::string(20000, 'z'))};
  gut[1].DebtorIBAN = "DE89 3704 0044 0532 0130 00";
  erwarte(s.speichern(gut), 2, 0, 0, 0);
}

TEST(Speicher, JedesFeldNachSeinerRegelSQLite) { jedesFeldNachSeinerRegel(false); }

TEST(Speicher, JedesFeldNachSeinerRegelMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  jedesFeldNachSeinerRegel(true);
}

TEST(Speicher, LeereListeUndDateiZweimal) {
  Speicher s;
  erwarte(s.speichern({}), 0, 0, 0, 0);
  EXPECT_EQ(s.laeufe(), 0);
  std::vector<BankImportTx> datei = {zeile("2026-01-15", 10, "Rechnung 1"), zeile("2026-01-15", -5, "Strom"),
                                     zeile("2026-01-16", 7, "Rechnung 2")};
  auto erst = s.speichern(datei);
  erwarte(erst, 3, 0, 0, 0);
  EXPECT_EQ(s.repo().GetImport(erst.ImportID).TransactionCount, 3);
  s.buchen(s.l.db.queryRow("SELECT MIN(`id`) FROM `bank_import_transactions`").get<int64_t>(0));
  erwarte(s.speichern(datei), 0, 0, 1, 2);
  EXPECT_EQ(s.laeufe(), 1);
  EXPECT_EQ(s.zeilen(), 3);
}

// Stored lines carry their creation in the business's local time, given by
// the import: on SQLite no trigger turns the column's UTC default into it.
TEST(Speicher, AngelegtInOrtszeit) {
  Speicher s;
  const std::string vor = uhr::jetztText();
  erwarte(s.speichern({zeile("2026-01-15", 10, "Rechnung 1"), zeile("2026-01-16", -5, "Strom")}), 2, 0, 0, 0);
  const std::string nach = uhr::jetztText();
  const auto zeilen = s.l.db.query("SELECT `created_at` FROM `bank_import_transactions`");
  ASSERT_EQ(zeilen.size(), 2u);
  for (const auto& z : zeilen) {
    EXPECT_GE(z.get<std::string>(0), vor);
    EXPECT_LE(z.get<std::string>(0), nach);
  }
}

TEST(Speicher, GleicheZeilenUndBankreferenzen) {
  Speicher s;
  auto a = zeile("2026-01-15", 10, "Miete");
  erwarte(s.speichern({a, a}), 2, 0, 0, 0);
  erwarte(s.speichern({a, a}), 0, 0, 0, 2);
  erwarte(s.speichern({a, a, a}), 1, 0, 0, 2);
  // Letter case of ASCII letters and white space make no difference; an
  // umlaut's case does.
  erwarte(s.speichern({zeile("2026-01-15", 10, "  MIETE ")}), 0, 0, 0, 1);
  erwarte(s.speichern({zeile("2026-01-20", 1, "Gebühr"), zeile("2026-01-20", 1, "GebÜhr")}), 2, 0, 0, 0);

  // Different non-empty bank references: both lines are stored; a line
  // without a reference repeats either.
  Speicher r;
  erwarte(r.speichern({zeile("2026-02-01", 3, "Karte", "R1"), zeile("2026-02-01", 3, "Karte", "R2")}), 2, 0, 0, 0);
  erwarte(r.speichern({zeile("2026-02-01", 3, "Karte")}), 0, 0, 0, 1);
  erwarte(r.speichern({zeile("2026-02-01", 3, "Karte", "R3"), zeile("2026-02-01", 3, "Karte", "R1")}), 1, 0, 0, 1);
}

TEST(Speicher, VerworfeneSchluessel) {
  Speicher s;
  auto a = zeile("2026-03-01", -12.5, "Lastschrift MREF+M-9 Strom");
  auto b = zeile("2026-03-01", 20, "Rechnung 9");
  // Dismissed under the key without the mandate taken from the text.
  BankImportTx ohneMandat = a;
  std::string k = bankImportMatchKey(s.konto, ohneMandat);
  s.l.db.exec("INSERT INTO `bank_import_dismissed` (`bank_account_id`, `match_key`, `transaction_date`, `amount`) VALUES "
              "(?, ?, '2026-03-01', -12.5)",
              {s.konto, k});
  auto r = s.speichern({a, b});
  erwarte(r, 1, 1, 0, 0);
  auto gespeichert = s.repo().GetTransaction(s.l.db.queryRow("SELECT MAX(`id`) FROM `bank_import_transactions`").get<int64_t>(0));
  EXPECT_EQ(gespeichert.Reference.value_or(""), "Rechnung 9");

  // Dismissed under the full key (with the mandate), and with a mandate
  // field of its own.
  BankImportTx c = zeile("2026-03-02", -4, "Beitrag");
  c.MandateID = "M-10";
  s.l.db.exec("INSERT INTO `bank_import_dismissed` (`bank_account_id`, `match_key`, `transaction_date`, `amount`) VALUES "
              "(?, ?, '2026-03-02', -4)",
              {s.konto, bankImportMatchKey(s.konto, c)});
  erwarte(s.speichern({c}), 0, 1, 0, 0);
  BankImportTx d = c;
  d.MandateID.clear();
  erwarte(s.speichern({d}), 1, 0, 0, 0);
}

TEST(Speicher, KennungenAusDemZweck) {
  Speicher s;
  auto r = s.speichern({zeile("2026-03-01", -12.5, "Strom MREF+M-9 CRED+DE98ZZZ09999999999")});
  auto t = s.repo().GetTransaction(s.l.db.queryRow("SELECT MAX(`id`) FROM `bank_import_transactions`").get<int64_t>(0));
  EXPECT_EQ(t.MandateID.value_or(""), "M-9");
  EXPECT_EQ(t.SepaCreditorID.value_or(""), "DE98ZZZ09999999999");
  EXPECT_EQ(t.ImportID, r.ImportID);
}

TEST(Speicher, LoeschenDesLaufsLoeschtSeineZeilen) {
  Speicher s;
  auto r = s.speichern({zeile("2026-01-15", 10, "a"), zeile("2026-01-15", 11, "b")});
  s.l.db.exec("DELETE FROM `bank_imports` WHERE `id` = ?", {r.ImportID});
  EXPECT_EQ(s.zeilen(), 0);
}

TEST(Speicher, InTeilenUnsichtbarBisZumSchluss) {
  Speicher s;
  std::vector<BankImportTx> z;
  for (int i = 0; i < 5; ++i) z.push_back(zeile("2026-05-0" + std::to_string(i + 1), 10 + i, "Teil " + std::to_string(i)));
  z.push_back(z[0]);  // the same line twice in one statement: both stored
  SaveOptions o;
  o.ChunkLines = 2;
  std::vector<std::pair<size_t, size_t>> fortschritt;
  o.Progress = [&](size_t fertig, size_t gesamt) {
    fortschritt.push_back({fertig, gesamt});
    // Parts are committed, yet no page sees the run before its end; the
    // run in progress is listed with how far it came.
    EXPECT_EQ(s.zeilen(), 0);
    EXPECT_EQ(s.laeufe(), 0);
    // They are in their table already, under the hidden run: publishing
    // moves no line.
    EXPECT_EQ(s.alleZeilen(), int64_t(fertig));
    EXPECT_TRUE(s.repo().ListPendingForAutoBook().empty());
    auto laufend = s.repo().RunningImports({s.konto});
    ASSERT_EQ(laufend.size(), 1u);
    EXPECT_EQ(laufend[0].LinesDone, int64_t(fertig));
    EXPECT_EQ(laufend[0].LinesTotal, 6);
  };
  erwarte(s.repo().SaveDetailed(s.konto, "camt053", "a.xml", z, 0, o), 6, 0, 0, 0);
  EXPECT_EQ(fortschritt, (std::vector<std::pair<size_t, size_t>>{{2, 6}, {4, 6}, {6, 6}}));
  EXPECT_EQ(s.zeilen(), 6);
  EXPECT_TRUE(s.repo().RunningImports().empty());
  // A run cancelled between parts leaves nothing, and the next import runs.
  o.Progress = [](size_t fertig, size_t) {
    if (fertig == 2) throw Error("abgebrochen");
  };
  std::vector<BankImportTx> neu = {zeile("2026-06-01", 1, "x"), zeile("2026-06-02", 2, "y"), zeile("2026-06-03", 3, "z")};
  EXPECT_THROW(s.repo().SaveDetailed(s.konto, "camt053", "b.xml", neu, 0, o), Error);
  EXPECT_EQ(s.zeilen(), 6);
  EXPECT_EQ(s.alleZeilen(), 6);
  EXPECT_EQ(s.l.db.queryRow("SELECT COUNT(*) FROM `bank_imports` WHERE `lauf_id` IS NOT NULL").get<int64_t>(0), 0);
  erwarte(s.speichern(neu), 3, 0, 0, 0);
}

// A refusal found late in a long file, after parts of it were stored:
// nothing of the file is visible or left behind, and the corrected file is
// stored whole.
void spaeteAblehnung(bool maria) {
  struct Fall {
    const char* name;
    void (*verderben)(BankImportTx&);
    const char* meldung;
  };
  const Fall faelle[] = {
      {"Fremdwährung", [](BankImportTx& t) { t.Currency = "USD"; }, "Zeile 95 (2026-08-12, 95.00 USD)"},
      {"kein UTF-8", [](BankImportTx& t) { t.Reference = "Rechnung \xFF"; }, "Zeile 95, Feld „Verwendungszweck“"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Speicher s(maria);
    std::vector<BankImportTx> z;
    for (int i = 1; i <= 100; ++i)
      z.push_back(zeile("2026-08-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1), i,
                        "Rechnung " + std::to_string(i)));
    std::vector<BankImportTx> schlecht = z;
    f.verderben(schlecht[94]);
    SaveOptions o;
    o.ChunkLines = 10;
    int64_t gesehen = 0;
    o.Progress = [&](size_t, size_t) {
      gesehen = std::max(gesehen, s.alleZeilen());
      EXPECT_EQ(s.zeilen(), 0);
    };
    try {
      s.repo().SaveDetailed(s.konto, "camt053", "a.xml", schlecht, 0, o);
      ADD_FAILURE() << "Datei angenommen";
    } catch (const Invalid& e) {
      EXPECT_NE(std::string(e.what()).find(f.meldung), std::string::npos) << e.what();
    }
    EXPECT_GT(gesehen, 0) << "nichts vor der Ablehnung gespeichert";
    EXPECT_EQ(s.zeilen(), 0);
    EXPECT_EQ(s.alleZeilen(), 0);
    EXPECT_EQ(s.l.db.queryRow("SELECT COUNT(*) FROM `bank_imports`").get<int64_t>(0), 0);
    EXPECT_TRUE(s.repo().RunningImports().empty());
    o.Progress = nullptr;
    erwarte(s.repo().SaveDetailed(s.konto, "camt053", "a.xml", z, 0, o), 100, 0, 0, 0);
    EXPECT_EQ(s.zeilen(), 100);
  }
}

TEST(Speicher, SpaeteAblehnungLaesstNichtsSichtbarSQLite) { spaeteAblehnung(false); }

TEST(Speicher, SpaeteAblehnungLaesstNichtsSichtbarMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  spaeteAblehnung(true);
}

// Copies are found through the days of a part, whatever the other accounts
// hold on those days: a quiet day, and a day on which another account holds
// far more lines than the part (the look-up then reads the ranges of each
// day and amount). The other account's line of equal day, amount and
// purpose is no copy of a line of this account.
void kopienNebenFremdenZeilen(bool maria) {
  Speicher s(maria);
  const int64_t fremd = s.l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                                    "VALUES ('Zweitbank', 'DE02120300000000202051', 'Ich', ?)",
                                    {s.l.konto("1200")})
                            .lastInsertId;
  std::vector<BankImportTx> voll;
  for (int i = 0; i < 1500; ++i) voll.push_back(zeile("2026-03-02", 10 + i, "Fremd " + std::to_string(i)));
  voll.push_back(zeile("2026-03-02", 7.5, "Miete März"));
  voll.push_back(zeile("2026-03-09", 7.5, "Miete März"));
  ASSERT_EQ(s.repo().SaveDetailed(fremd, "camt053", "fremd.xml", voll, 0).Stored, 1502);
  for (const std::string tag : {"2026-03-02", "2026-03-09"}) {
    SCOPED_TRACE(tag);
    const std::vector<BankImportTx> eigen = {zeile(tag, 7.5, "Miete März"), zeile(tag, 12, "Fremd 2")};
    erwarte(s.speichern(eigen), 2, 0, 0, 0);
    erwarte(s.speichern(eigen), 0, 0, 0, 2);
  }
}

TEST(Speicher, KopienNebenFremdenZeilenSQLite) { kopienNebenFremdenZeilen(false); }

TEST(Speicher, KopienNebenFremdenZeilenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  kopienNebenFremdenZeilen(true);
}

TEST(Speicher, DateienEinesArchivsWieEinzelneUploads) {
  // Two statements of an archive that overlap in one line: the overlap is
  // stored once, as when the files are uploaded one after the other; a
  // line twice within one file stays twice.
  auto a = zeile("2026-07-01", 5, "A"), b = zeile("2026-07-02", 6, "B"), c = zeile("2026-07-03", 7, "C");
  Speicher s;
  SaveOptions o;
  o.FileStarts = {0, 3};
  erwarte(s.repo().SaveDetailed(s.konto, "camt053", "a.zip", {a, b, b, b, c}, 0, o), 4, 0, 0, 1);
  Speicher einzeln;
  erwarte(einzeln.speichern({a, b, b}), 3, 0, 0, 0);
  erwarte(einzeln.speichern({b, c}), 1, 0, 0, 1);
  EXPECT_EQ(s.zeilen(), einzeln.zeilen());
}

std::vector<BankImportTx> auszug() {
  std::vector<BankImportTx> z;
  for (int i = 0; i < 40; ++i) z.push_back(zeile("2026-04-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1), 1 + i, "Posten " + std::to_string(i)));
  return z;
}

void nebenlaeufig(Speicher& s) {
  auto z = auszug();
  std::vector<std::thread> t;
  std::atomic<int> gespeichert{0}, fehler{0};
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] {
      try {
        gespeichert += s.speichern(z).Stored;
      } catch (const std::exception& e) {
        ++fehler;
        ADD_FAILURE() << e.what();
      }
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(fehler, 0);
  EXPECT_EQ(gespeichert, 40);
  EXPECT_EQ(s.zeilen(), 40);
  EXPECT_EQ(s.laeufe(), 1);
}

TEST(Speicher, AchtThreadsSQLite) {
  Speicher s;
  nebenlaeufig(s);
}

TEST(Speicher, AchtThreadsUndZweiProzesseMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  {
    Speicher s(true);
    nebenlaeufig(s);
  }
  Speicher s(true);
  auto z = auszug();
  std::vector<pid_t> kinder;
  for (int i = 0; i < 2; ++i) {
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      int rc = 0;
      try {
        db::DB eigen = db::openMariaDB(srv.host, srv.port, s.l.mariaName, srv.user, srv.password, "");
        BankImportRepository(eigen).SaveDetailed(s.konto, "camt053", "a.xml", z, 0);
      } catch (const std::exception&) {
        rc = 1;
      }
      _exit(rc);
    }
    kinder.push_back(p);
  }
  for (pid_t p : kinder) {
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_EQ(s.zeilen(), 40);
  EXPECT_EQ(s.laeufe(), 1);
}

}  // namespace
}  // namespace kh::finance
