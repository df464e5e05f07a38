// The open amount each document keeps: the consistency check names a
// document whose kept figure differs from its bookings, the update fills it
// for documents written before the figure was kept, and the Offene Posten
// tabs page their rows with the total over all that match, on SQLite and
// on MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <tuple>

#include "betriebe/belege/belegzahlen.h"
#include "betriebe/eingang/eingang.h"
#include "db/db.h"
#include "finance/ausgang_offen.h"
#include "finance/eingang_offen.h"
#include "finance/ledger.h"
#include "finance/bankimport/offene_posten_seite.h"
#include "finance/offene_betraege.h"
#include "common/strings.h"
#include "money/money.h"
#include "testutil/testutil.h"
#include "web/bank/bestaetigen_testbasis.h"

namespace kh::web::banktest {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::datenbankName;

int64_t obCent(double x) { return std::llround(x * 100.0); }

struct Gehalten : Bestaetigen {
  explicit Gehalten(const testutil::MariaDBServer* m) : Bestaetigen(m) {}
  // A finalised invoice of `netto` at 19 %, paid `bezahlt` from the bank.
  int64_t gebucht(double netto, double bezahlt) {
    const int64_t id = entwurf("invoice", {{"Regal", 1, netto, "", "", 19}}, a, kunde);
    repo().Finalize(id, chefID);
    betriebe::PaymentMeta m;
    m.UeberzahlungBestaetigt = true;
    if (bezahlt > 0) repo().RecordPayment(id, "2026-03-20", bezahlt, bank, chefID, m);
    return id;
  }
  std::vector<std::string> abweichungen() {
    std::vector<std::string> out;
    for (const auto& x : finance::OffeneBetraegePruefen(db).Abweichungen) out.push_back(x.Text());
    return out;
  }
};

using OffeneBetraege = AufBeidenDatenbanken<Gehalten>;

TEST_P(OffeneBetraege, PruefungNenntDenVerfaelschtenBeleg) {
  Gehalten& s = stand();
  const int64_t offen = s.gebucht(100, 0), teil = s.gebucht(200, 100);
  EXPECT_EQ(obCent(finance::AusgangOffen(s.db, offen)), 11900);
  EXPECT_EQ(obCent(finance::AusgangOffen(s.db, teil)), 13800);
  EXPECT_TRUE(s.abweichungen().empty());
  s.db.exec("UPDATE `documents` SET `open_amount` = `open_amount` + 10 WHERE `id` = ?", {teil});
  const auto a = finance::OffeneBetraegePruefen(s.db).Abweichungen;
  // The document, and the receivables account its figure stands on.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].Art, "Konto");
  EXPECT_EQ(a[1].Nummer.substr(0, 4), "1400") << a[1].Text();
  EXPECT_EQ(a[0].ID, teil);
  EXPECT_EQ(a[0].Art, "Beleg");
  EXPECT_EQ(obCent(a[0].Gehalten.value_or(0)), 14800);
  EXPECT_EQ(obCent(a[0].LautBuchungen.value_or(0)), 13800);
  EXPECT_NE(a[0].Text().find(s.wert("SELECT `document_number` FROM `documents` WHERE `id` = ?", {teil})),
            std::string::npos)
      << a[0].Text();
  // The next posting of the document writes its figure from the bookings.
  s.repo().RecordPayment(teil, "2026-03-21", 138, s.bank, s.chefID);
  EXPECT_EQ(obCent(finance::AusgangOffen(s.db, teil)), 0);
  EXPECT_TRUE(s.abweichungen().empty());
}

TEST_P(OffeneBetraege, NachtragFuerBelegeVonVorher) {
  Gehalten& s = stand();
  std::vector<int64_t> ids;
  for (double bezahlt : {0.0, 50.0, 119.0, 10.0}) ids.push_back(s.gebucht(100, bezahlt));
  std::vector<int64_t> soll;
  for (int64_t id : ids) soll.push_back(obCent(finance::AusgangOffenLautBuchungen(s.db, id)));
  EXPECT_EQ(soll, (std::vector<int64_t>{11900, 6900, 0, 10900}));
  // As an update leaves them: the column empty, the fill due.
  s.db.exec("UPDATE `documents` SET `open_amount` = NULL");
  s.db.exec("UPDATE `incoming_invoices` SET `open_amount` = NULL");
  s.db.exec("UPDATE `settings` SET `value` = '0' WHERE `key` = ?", {finance::kOffenerBetragNachtrag});
  const char* gefuellt = "SELECT COUNT(*) FROM `documents` WHERE `open_amount` IS NOT NULL";
  EXPECT_EQ(s.zahl(gefuellt), 0);
  const int64_t belege = s.zahl("SELECT COUNT(*) FROM `documents`") + s.zahl("SELECT COUNT(*) FROM `incoming_invoices`");
  testutil::LogMitschnitt erster;
  EXPECT_EQ(finance::OffeneBetraegeNachtragen(s.db, 2), belege);
  // the log names the documents set, of those read
  const int64_t gesetzt = s.zahl(gefuellt) + s.zahl("SELECT COUNT(*) FROM `incoming_invoices`");
  EXPECT_NE(erster.alles().find("Offene Beträge von " + std::to_string(gesetzt) + " Belegen aus den Buchungen gesetzt (" +
                                std::to_string(belege) + " geprüft)"),
            std::string::npos)
      << erster.alles();
  EXPECT_EQ(s.wert("SELECT `value` FROM `settings` WHERE `key` = ?", {finance::kOffenerBetragNachtrag}), "fertig");
  EXPECT_EQ(s.zahl(gefuellt), int64_t(ids.size())) << "jede Rechnung mit ihrer Forderung";
  std::vector<int64_t> ist;
  for (int64_t id : ids) ist.push_back(obCent(finance::AusgangOffen(s.db, id)));
  EXPECT_EQ(ist, soll);
  EXPECT_TRUE(s.abweichungen().empty());
  EXPECT_EQ(finance::OffeneBetraegeNachtragen(s.db, 2), 0) << "einmal genügt";
  // Set due again over figures that are right, as an explicit update does:
  // every document is read, none is said to be set.
  s.db.exec("UPDATE `settings` SET `value` = '0' WHERE `key` = ?", {finance::kOffenerBetragNachtrag});
  testutil::LogMitschnitt wieder;
  EXPECT_EQ(finance::OffeneBetraegeNachtragen(s.db, 2), belege);
  EXPECT_EQ(wieder.alles().find("gesetzt"), std::string::npos) << wieder.alles();
  EXPECT_NE(wieder.alles().find("Offene Beträge von " + std::to_string(belege) +
                                " Belegen mit den Buchungen verglichen: alle stimmten"),
            std::string::npos)
      << wieder.alles();
}

// Count the rows of a tab's table.
size_t zeilen(const std::string& body) {
  size_t n = 0;
  for (size_t p = body.find("class=\"op-zeile\""); p != std::string::npos; p = body.find("class=\"op-zeile\"", p + 1)) ++n;
  return n;
}

TEST_P(OffeneBetraege, ForderungenSeitenweiseMitSummeUeberAlle) {
  Gehalten& s = stand();
  // 101 open invoices of 11.90 each: more than one page of 100.
  for (int i = 0; i < 101; ++i) {
    const int64_t id = s.entwurf("invoice", {{"Leim", 1, 10, "", "", 19}}, s.a, s.kunde);
    s.nummerieren(id, "OP-" + std::to_string(1000 + i), true, "2026-04-01");
  }
  const Antwort eins = s.chef.get("/finance/open-items?tab=receivables&q=OP-");
  ASSERT_EQ(eins.status, 200);
  EXPECT_EQ(zeilen(eins.body), 100u);
  EXPECT_TRUE(enthaelt(eins.body, "id=\"op-summe\">1.201,90")) << "die Summe umfasst alle 101";
  // The link to the second page keeps the filter; it and the page by its
  // number alone show the last row and the total of all.
  const size_t ende = eins.body.find("&amp;page=2\"");
  ASSERT_NE(ende, std::string::npos) << "Link zur zweiten Seite";
  const size_t anfang = eins.body.rfind("href=\"", ende);
  ASSERT_NE(anfang, std::string::npos);
  std::string link = eins.body.substr(anfang + 6, ende + 11 - anfang - 6);
  for (size_t p = link.find("&amp;"); p != std::string::npos; p = link.find("&amp;", p + 1)) link.replace(p, 5, "&");
  EXPECT_TRUE(enthaelt(link, "q=OP-&")) << "Link zur zweiten Seite mit dem Filter: " << link;
  for (const std::string& ziel : {link, std::string("/finance/open-items?tab=receivables&q=OP-&page=2")}) {
    SCOPED_TRACE(ziel);
    const Antwort zwei = s.chef.get(ziel);
    ASSERT_EQ(zwei.status, 200);
    EXPECT_EQ(zeilen(zwei.body), 1u);
    EXPECT_TRUE(enthaelt(zwei.body, "OP-1100"));
    EXPECT_TRUE(enthaelt(zwei.body, "id=\"op-summe\">1.201,90"));
  }
  // The same paging below the page: rows by offset, count and total of all.
  finance::OffenePostenAbfrage q;
  q.Q = "OP-";
  q.Limit = 40;
  q.Offset = 80;
  const auto seite = finance::OffeneForderungenSeite(s.db, q);
  EXPECT_EQ(seite.Rows.size(), 21u);
  EXPECT_EQ(seite.Count, 101);
  EXPECT_EQ(obCent(seite.Total), 120190);
  // Without a filter the page's rows are read by the ids the due-date index
  // gave, each by its primary key, not by a walk of the index again.
  std::vector<std::pair<std::string, db::Params>> gesehen;
  finance::OffenePostenAbfrage ohne;
  ohne.Limit = 40;
  {
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { gesehen.emplace_back(sql, p); });
    EXPECT_EQ(finance::OffeneForderungenSeite(s.db, ohne).Rows.size(), 40u);
  }
  size_t geprueft = 0;
  for (const auto& [sql, p] : gesehen) {
    if (sql.find("d.`id` IN (") == std::string::npos) continue;
    ++geprueft;
    std::string zugriff;
    if (s.db.isSQLite()) {
      for (const auto& r : s.db.query("EXPLAIN QUERY PLAN " + sql, p))
        if (r.get<std::string>(3).rfind("SEARCH d ", 0) == 0 || r.get<std::string>(3).rfind("SCAN d", 0) == 0)
          zugriff = r.get<std::string>(3);
      EXPECT_EQ(zugriff, "SEARCH d USING INTEGER PRIMARY KEY (rowid=?)") << sql;
    } else {
      for (const auto& r : s.db.query("EXPLAIN " + sql, p))
        if (!r.at("table").isNull() && r.at("table").asString() == "d")
          zugriff = r.at("key").isNull() ? "" : r.at("key").asString();
      EXPECT_EQ(zugriff, "PRIMARY") << sql;
    }
  }
  EXPECT_EQ(geprueft, 1u);
}

// A supplier invoice of `netto` at 19 % of the first business on expense
// account 3400, captured (not booked).
int64_t erfassteEingangsrechnung(Gehalten& s, const std::string& nr, double netto) {
  betriebe::eingang::IncomingInvoiceInput in;
  in.VendorName = "Papier Paul GmbH";
  in.InvoiceNumber = nr;
  in.InvoiceDate = "2026-03-10";
  in.TotalNet = netto;
  in.TotalTax = money::RoundN(netto * 0.19, 2);
  in.TotalGross = money::RoundN(netto * 1.19, 2);
  in.ExpenseAccountID = s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '3400'");
  return betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, "").insertRaw(s.a, in);
}

// One document of each kind, sales and supplier, with the figure its
// bookings give in cents (positive: owed to us, or by us to the supplier).
struct Belegarten {
  std::vector<std::pair<std::string, int64_t>> verkauf, eingang;  // kind, id
  std::map<std::string, int64_t> soll;
};

Belegarten belegarten(Gehalten& s) {
  Belegarten b;
  auto verkauf = [&](const std::string& art, int64_t id, int64_t cent) {
    b.verkauf.emplace_back(art, id);
    b.soll[art] = cent;
  };
  verkauf("offen", s.gebucht(100, 0), 11900);
  verkauf("teilbezahlt", s.gebucht(200, 100), 13800);
  verkauf("bezahlt", s.gebucht(100, 119), 0);
  verkauf("überzahlt", s.gebucht(100, 150), -3100);
  // A credit note corrects its invoice on the customer's account: the
  // invoice's figure counts it, the credit note keeps none of its own.
  const int64_t mitGutschrift = s.gebucht(100, 0);
  const int64_t gs = s.repo().CreateCreditNote(mitGutschrift, s.a, {}, "Nachlass", 23.80, 19, "2026-03-21", s.chefID);
  verkauf("mit Gutschrift", mitGutschrift, 9520);
  verkauf("Gutschrift", gs, 0);
  // Paid from a bank line: the payment names the line's posting.
  const int64_t ausZeile = s.gebucht(100, 0);
  const int64_t z = s.zeile(50, s.wert("SELECT `document_number` FROM `documents` WHERE `id` = ?", {ausZeile}));
  const Antwort r = s.bestaetigen(s.chef, z, "receivable", ausZeile);
  EXPECT_TRUE(r.status == 200 || r.status == 303) << r.status << " " << r.body;
  verkauf("aus Kontozeile", ausZeile, 6900);
  // No receivable in the ledger: a draft keeps no figure.
  verkauf("Entwurf", s.entwurf("invoice", {{"Regal", 1, 100, "", "", 19}}, s.a, s.kunde), 0);

  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, "");
  auto eingabe = [&](const std::string& nr, double netto) { return erfassteEingangsrechnung(s, nr, netto); };
  auto eingang = [&](const std::string& art, double netto, std::optional<double> bezahlt, int64_t cent) {
    const int64_t id = eingabe("ER-" + art, netto);
    repo.Book(id, s.chefID);
    if (bezahlt) repo.RecordPayment(id, "2026-03-20", s.bank, false, *bezahlt);
    b.eingang.emplace_back(art, id);
    b.soll[art] = cent;
    return id;
  };
  eingang("Eingang offen", 100, std::nullopt, 11900);
  eingang("Eingang teilbezahlt", 100, 19.0, 10000);
  eingang("Eingang bezahlt", 100, 119.0, 0);
  // A booked credit note linked to its booked invoice settles it without
  // money: the invoice stands at the rest, the credit note at nothing.
  const int64_t ziel = eingang("Eingang mit Gutschrift", 200, std::nullopt, 21420);
  const int64_t egs = eingabe("ER-GS", -20);
  repo.SetCancelTarget(egs, ziel);
  repo.Book(egs, s.chefID);
  b.eingang.emplace_back("Eingangsgutschrift", egs);
  b.soll["Eingangsgutschrift"] = 0;
  // Captured and not booked: a credit note naming no invoice is due back
  // what it states.
  b.eingang.emplace_back("Gutschrift erfasst", eingabe("ER-GS2", -10));
  b.soll["Gutschrift erfasst"] = -1190;
  // A down payment booked by its payment (in part): the ledger holds no
  // payable for it.
  const int64_t anzahlung = eingabe("ER-AZ", 100);
  s.db.exec("UPDATE `incoming_invoices` SET `invoice_kind` = 'down_payment' WHERE `id` = ?", {anzahlung});
  repo.RecordPayment(anzahlung, "2026-03-22", s.bank, false, 50.0);
  b.eingang.emplace_back("Anzahlung durch Zahlung", anzahlung);
  // Booked by its money, it keeps what it still asks: no payable holds it,
  // its group's reckoning does (119,00 less the 50,00 paid).
  b.soll["Anzahlung durch Zahlung"] = 6900;
  return b;
}

// The posting each supplier document is listed by, kept and as its own
// postings give it (the first live one of its expense on a liability
// account, read from the bookings here), as "<id> <day>".
std::map<std::string, std::pair<std::string, std::string>> verbindlichkeitsbuchungen(Gehalten& s,
                                                                                     const Belegarten& b) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const auto& [art, id] : b.eingang) {
    const auto g = s.db.queryRow("SELECT COALESCE(`payable_booking_id`, 0), `payable_date` FROM `incoming_invoices` "
                                 "WHERE `id` = ?",
                                 {id});
    const auto l = s.db.queryOpt(
        "SELECT b.`id`, b.`booking_date` FROM `bookings` b JOIN `chart_of_accounts` c ON c.`id` = "
        "b.`credit_account_id` WHERE b.`source_type` IN ('incoming_invoice', 'incoming_invoice_expense') AND "
        "b.`source_id` = ? AND b.`is_cancelled` = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND "
        "COALESCE(b.`cancel_booking_id`, 0) = 0 AND c.`account_type` = 'liability' ORDER BY b.`id` LIMIT 1",
        {id});
    out[art] = {std::to_string(g.get<int64_t>(0)) + " " + (g.at(1).isNull() ? "" : finance::normalizeDate(g.at(1))),
                l ? std::to_string(l->get<int64_t>(0)) + " " + finance::normalizeDate(l->at(1)) : "0 "};
  }
  return out;
}

// Each kept posting equals the one the bookings give; a booked invoice
// with a payable has one.
void verbindlichkeitenWieGebucht(Gehalten& s, const Belegarten& b) {
  for (const auto& [art, paar] : verbindlichkeitsbuchungen(s, b)) EXPECT_EQ(paar.first, paar.second) << art;
  for (const char* art : {"Eingang offen", "Eingang teilbezahlt", "Eingang bezahlt", "Eingang mit Gutschrift"})
    EXPECT_NE(verbindlichkeitsbuchungen(s, b).at(art).second, "0 ") << art;
}

std::map<std::string, int64_t> gehalteneFiguren(Gehalten& s, const Belegarten& b) {
  std::map<std::string, int64_t> out;
  for (const auto& [art, id] : b.verkauf) out[art] = obCent(finance::AusgangOffen(s.db, id));
  for (const auto& [art, id] : b.eingang) {
    const auto e = finance::EingangOffen(s.db, id);
    out[art] = obCent(e.Offen - e.Zurueck);
  }
  return out;
}

void EingangOffenNeuSchreiben(Gehalten& s, int64_t id) {
  s.db.transaction([&](db::Tx& tx) { finance::EingangOffenNeu(tx, id); });
}

TEST_P(OffeneBetraege, LeserNachtragUndPruefungJeBelegart) {
  Gehalten& s = stand();
  const Belegarten b = belegarten(s);
  // What the postings wrote, what the reader of the bookings says, and the
  // figures of each kind as the ledger holds them.
  EXPECT_EQ(gehalteneFiguren(s, b), b.soll);
  for (const auto& [art, id] : b.verkauf)
    EXPECT_EQ(obCent(finance::AusgangOffenLautBuchungen(s.db, id)), b.soll.at(art)) << art;
  for (const auto& [art, id] : b.eingang) {
    const auto e = finance::EingangOffenLautBuchungen(s.db, id);
    EXPECT_EQ(obCent(e.Offen - e.Zurueck), b.soll.at(art)) << art;
  }
  verbindlichkeitenWieGebucht(s, b);
  EXPECT_EQ(s.abweichungen(), std::vector<std::string>{});
  const auto befund = finance::OffeneBetraegePruefen(s.db);
  EXPECT_EQ(befund.Belege, s.zahl("SELECT COUNT(*) FROM `documents`"));
  EXPECT_EQ(befund.Eingangsrechnungen, s.zahl("SELECT COUNT(*) FROM `incoming_invoices`"));
  EXPECT_EQ(befund.Konten, 2) << "1400 und 1600";

  // The update's fill, in chunks smaller than the documents, writes the same.
  s.db.exec("UPDATE `documents` SET `open_amount` = NULL");
  s.db.exec("UPDATE `incoming_invoices` SET `open_amount` = NULL, `payable_booking_id` = NULL, `payable_date` = NULL");
  // The check names a supplier invoice whose kept posting is missing.
  const auto fehlend = s.abweichungen();
  EXPECT_TRUE(std::any_of(fehlend.begin(), fehlend.end(), [](const std::string& t) {
    return enthaelt(t, "ER-Eingang offen") && enthaelt(t, "Verbindlichkeitsbuchung keine, laut Buchungen #");
  })) << testing::PrintToString(fehlend);
  s.db.exec("UPDATE `settings` SET `value` = '0' WHERE `key` = ?", {finance::kOffenerBetragNachtrag});
  EXPECT_GT(finance::OffeneBetraegeNachtragen(s.db, 3), 0);
  EXPECT_EQ(gehalteneFiguren(s, b), b.soll);
  verbindlichkeitenWieGebucht(s, b);
  EXPECT_EQ(s.abweichungen(), std::vector<std::string>{});
  // The update that brought the kept posting sets the fill back to the
  // supplier invoices only, which writes it for them.
  s.db.exec("UPDATE `incoming_invoices` SET `payable_booking_id` = NULL, `payable_date` = NULL");
  s.db.exec("UPDATE `settings` SET `value` = 'incoming_invoices:0' WHERE `key` = ?", {finance::kOffenerBetragNachtrag});
  EXPECT_EQ(finance::OffeneBetraegeNachtragen(s.db, 3), s.zahl("SELECT COUNT(*) FROM `incoming_invoices`"));
  verbindlichkeitenWieGebucht(s, b);
  // A kept posting of another day is named too.
  const int64_t offenesEingang = b.eingang.front().second;
  s.db.exec("UPDATE `incoming_invoices` SET `payable_date` = '2026-01-01' WHERE `id` = ?", {offenesEingang});
  const auto andererTag = s.abweichungen();
  ASSERT_EQ(andererTag.size(), 1u) << testing::PrintToString(andererTag);
  EXPECT_TRUE(enthaelt(andererTag[0], "vom 2026-01-01, laut Buchungen #")) << andererTag[0];
  EingangOffenNeuSchreiben(s, offenesEingang);
  EXPECT_EQ(s.abweichungen(), std::vector<std::string>{});
  // The documents' kept groups moved with every figure written.
  EXPECT_EQ(betriebe::BelegzahlenAbweichungen(s.db), 0);

  // A receivable whose kept figure is empty is named, though the lists
  // would read its stated amounts (here the same figure).
  const int64_t offen = b.verkauf.front().second;
  s.db.exec("UPDATE `documents` SET `open_amount` = NULL WHERE `id` = ?", {offen});
  auto a = finance::OffeneBetraegePruefen(s.db).Abweichungen;
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a[0].ID, offen);
  EXPECT_FALSE(a[0].Gehalten.has_value());
  EXPECT_TRUE(enthaelt(a[0].Text(), "offener Betrag leer, laut Buchungen 119,00")) << a[0].Text();
  // A figure kept for a document without receivable is named too.
  s.db.exec("UPDATE `documents` SET `open_amount` = 119 WHERE `id` = ?", {offen});
  const int64_t entwurf = b.verkauf.back().second;
  s.db.exec("UPDATE `documents` SET `open_amount` = 5 WHERE `id` = ?", {entwurf});
  a = finance::OffeneBetraegePruefen(s.db).Abweichungen;
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].ID, entwurf);
  EXPECT_TRUE(enthaelt(a[0].Text(), "offener Betrag 5,00 €, laut Buchungen keine Forderung")) << a[0].Text();
}

TEST_P(OffeneBetraege, VerbindlichkeitenSeitenweiseNachDemTagIhrerBuchung) {
  Gehalten& s = stand();
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, "");
  // Booked out of the order of their days; one paid, one not booked.
  std::map<std::string, int64_t> id;
  for (const auto& [nr, tag] : {std::pair{"ER-C", "2026-03-14"}, std::pair{"ER-A", "2026-03-02"},
                                std::pair{"ER-X", "2026-03-01"}, std::pair{"ER-B", "2026-03-09"}}) {
    id[nr] = erfassteEingangsrechnung(s, nr, 100);
    s.db.exec("UPDATE `incoming_invoices` SET `invoice_date` = ? WHERE `id` = ?", {std::string(tag), id[nr]});
    repo.Book(id[nr], s.chefID);
  }
  repo.RecordPayment(id["ER-X"], "2026-03-20", s.bank, false, 119.0);
  erfassteEingangsrechnung(s, "ER-N", 100);
  finance::OffenePostenAbfrage q;
  q.Limit = 2;
  std::vector<std::pair<std::string, db::Params>> gesehen;
  std::vector<std::string> reihe;
  {
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { gesehen.emplace_back(sql, p); });
    for (int64_t seite = 0; seite < 2; ++seite) {
      q.Offset = seite * q.Limit;
      const auto v = finance::OffeneVerbindlichkeitenSeite(s.db, q);
      EXPECT_EQ(v.Count, 3);
      EXPECT_EQ(obCent(v.Total), 35700);
      for (const auto& l : v.Rows) {
        reihe.push_back(l.RechnungsNummer + " " + l.Date);
        EXPECT_EQ(s.zahl("SELECT `source_id` FROM `bookings` WHERE `id` = ?", {l.BookingID}), l.InvoiceID);
      }
    }
  }
  // In the order of the day of their posting on the payable, page by page.
  EXPECT_EQ(reihe, (std::vector<std::string>{"ER-A 2026-03-02", "ER-B 2026-03-09", "ER-C 2026-03-14"}));
  // The page's ids come from the index on the kept day in its order (no
  // sort of every open invoice), its rows by their ids.
  size_t geprueft = 0;
  for (const auto& [sql, p] : gesehen) {
    if (sql.find("idx_in_offen_seit") == std::string::npos) continue;
    ++geprueft;
    std::string zugriff, sortiert;
    if (s.db.isSQLite()) {
      for (const auto& r : s.db.query("EXPLAIN QUERY PLAN " + sql, p)) {
        const std::string d = r.get<std::string>(3);
        if (d.rfind("SEARCH ii ", 0) == 0 || d.rfind("SCAN ii", 0) == 0) zugriff = d;
        if (d.find("TEMP B-TREE") != std::string::npos) sortiert = d;
      }
      EXPECT_EQ(zugriff, "SEARCH ii USING COVERING INDEX idx_in_offen_seit (payable_date>?)") << sql;
    } else {
      for (const auto& r : s.db.query("EXPLAIN " + sql, p)) {
        if (r.at("table").isNull() || r.at("table").asString() != "ii") continue;
        zugriff = (r.at("type").isNull() ? "" : r.at("type").asString()) + " " +
                  (r.at("key").isNull() ? "" : r.at("key").asString());
        if (!r.at("Extra").isNull() && enthaelt(r.at("Extra").asString(), "filesort")) sortiert = r.at("Extra").asString();
      }
      EXPECT_EQ(zugriff, "range idx_in_offen_seit") << sql;
    }
    EXPECT_EQ(sortiert, "") << sql;
  }
  EXPECT_EQ(geprueft, 2u);
  // With a filter the same rows.
  q.Offset = 0;
  q.Limit = 10;
  q.Q = "ER-";
  const auto gefiltert = finance::OffeneVerbindlichkeitenSeite(s.db, q);
  ASSERT_EQ(gefiltert.Rows.size(), 3u);
  EXPECT_EQ(gefiltert.Rows[0].RechnungsNummer + gefiltert.Rows[2].RechnungsNummer, "ER-AER-C");
}

TEST_P(OffeneBetraege, PruefungNenntWaisenAufDenKonten) {
  Gehalten& s = stand();
  s.gebucht(100, 0);
  betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, "").Book(erfassteEingangsrechnung(s, "ER-W", 100), s.chefID);
  EXPECT_EQ(s.abweichungen(), std::vector<std::string>{});
  // By hand, outside every document: a posting on the receivables account
  // and one on the supplier account.
  const auto konto = [&](const char* nr) {
    return s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)});
  };
  for (const auto& [soll, haben, betrag] : {std::tuple{konto("1400"), konto("8400"), 40.0},
                                            std::tuple{konto("3400"), konto("1600"), 25.0}}) {
    finance::CreateInput b;
    b.BookingDate = "2026-03-25";
    b.Description = "Handbuchung";
    b.DebitAccountID = soll;
    b.CreditAccountID = haben;
    b.Amount = betrag;
    b.BetriebID = s.a;
    finance::BookingRepository(s.db).Create(b);
  }
  const auto a = s.abweichungen();
  ASSERT_EQ(a.size(), 2u) << testing::PrintToString(a);
  EXPECT_TRUE(enthaelt(a[0], "Konto 1400")) << a[0];
  EXPECT_TRUE(enthaelt(a[0], "Summe der offenen Beträge 119,00 €, Saldo laut Buchungen 159,00 €")) << a[0];
  EXPECT_TRUE(enthaelt(a[1], "Konto 1600")) << a[1];
  EXPECT_TRUE(enthaelt(a[1], "Summe der offenen Beträge 119,00 €, Saldo laut Buchungen 144,00 €")) << a[1];
}

// How a statement reads a table other than by the ids it asks for (the
// postings by their kind and source or their id, the documents by their
// id or parent), as text; "" when it always does.
std::string buchungenNichtPerIndex(const db::DB& db, const std::string& sql, const db::Params& p) {
  std::string out;
  if (db.isSQLite()) {
    for (const auto& r : db.query("EXPLAIN QUERY PLAN " + sql, p)) {
      const std::string d = r.get<std::string>(3);
      // Every table is reached by the ids it is asked for (its own, its
      // source's, its document's, its parent's, or their range), never by a
      // kind alone.
      if (d.rfind("SCAN ", 0) == 0 ||
          (d.rfind("SEARCH ", 0) == 0 && d.find("id=") == std::string::npos && d.find("id>") == std::string::npos))
        out += d + "; ";
    }
  } else {
    for (const auto& r : db.query("EXPLAIN " + sql, p)) {
      const std::string tabelle = r.at("table").isNull() ? "" : r.at("table").asString();
      const std::string art = r.at("type").isNull() ? "" : r.at("type").asString();
      const std::string index = r.at("key").isNull() ? "" : r.at("key").asString();
      const int64_t zeilen = r.at("rows").isNull() ? 0 : std::stoll(r.at("rows").asString());
      // A document's own postings are a handful: an index that leads to
      // more reads the postings of a kind. (A table of a few rows is read
      // whole by any plan.)
      if (((art == "ALL" || art == "index") && zeilen > 100) || (tabelle == "bookings" && zeilen > 40))
        out += tabelle + " " + art + " " + index + " (" + std::to_string(zeilen) + " Zeilen); ";
    }
  }
  return out;
}

TEST_P(OffeneBetraege, LeserFindetDieEigenenBuchungenPerIndex) {
  Gehalten& s = stand();
  const Belegarten b = belegarten(s);
  // A ledger of other documents' postings of every kind the readers ask
  // for, so that a plan by kind alone would read thousands of them.
  const auto zaehler = [&](int64_t n) {
    return s.db.isMariaDB() ? "(SELECT seq AS i FROM seq_1_to_" + std::to_string(n) + ") z"
                            : "(WITH RECURSIVE q(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM q WHERE i < " +
                                  std::to_string(n) + ") SELECT i FROM q) z";
  };
  const int64_t jahr = s.zahl("SELECT MIN(`id`) FROM `fiscal_years`");
  const int64_t forderung = s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1400'");
  int64_t k = 0;
  for (const char* art : {"invoice_receivable", "invoice_output_vat", "invoice_payment", "invoice_receivable_reverse",
                          "incoming_invoice_expense", "incoming_invoice_input_vat", "incoming_invoice_payment"})
    s.db.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `source_id`) SELECT " +
                  std::string(s.db.isMariaDB() ? "CONCAT('F" + std::to_string(++k) + "-', z.i)"
                                               : "'F" + std::to_string(++k) + "-' || z.i") +
                  ", '2026-01-15', 'Füllung', ?, ?, 10, ?, ?, ?, 100000 + z.i FROM " + zaehler(3000),
              {forderung, s.bank, jahr, s.a, std::string(art)});
  // Other documents, their payments and supplier invoices, so that reading
  // one of these tables whole is never the cheaper way for a chunk of ids
  // (SQLite's chunk below is long, its planner weighs it against these).
  const int64_t fuellung = s.db.isMariaDB() ? 3000 : 30000;
  s.db.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`status`, `is_locked`, `customer_id`, `total_gross`) SELECT 200000 + z.i, ?, 'invoice', " +
                std::string(s.db.isMariaDB() ? "CONCAT('FR-', z.i)" : "'FR-' || z.i") +
                ", '2026-01-15', 'open', 1, ?, 119 FROM " + zaehler(fuellung),
            {s.a, s.kunde});
  s.db.exec("INSERT INTO `payments` (`document_id`, `payment_date`, `amount`, `method`) SELECT 200000 + z.i, "
            "'2026-01-20', 10, 'bank_transfer' FROM " + zaehler(fuellung));
  s.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
            "`source_format`, `status`, `total_net`, `total_tax`, `total_gross`) SELECT ?, 'Füllung', " +
                std::string(s.db.isMariaDB() ? "CONCAT('FE-', z.i)" : "'FE-' || z.i") +
                ", '2026-01-15', 'manual', 'booked', 100, 19, 119 FROM " + zaehler(fuellung),
            {s.a});
  // The statistics as the program gathers them (on SQLite a sample).
  if (s.db.isMariaDB()) {
    for (const char* t : {"documents", "payments", "bookings", "incoming_invoices"})
      s.db.query(std::string("ANALYZE TABLE `") + t + "`");
  } else {
    s.db.optimize();
  }
  std::vector<std::pair<std::string, db::Params>> gesehen;
  {
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { gesehen.emplace_back(sql, p); });
    s.db.transaction([&](db::Tx& tx) {
      for (const auto& [art, id] : b.verkauf) finance::AusgangOffenNeu(tx, id);
      for (const auto& [art, id] : b.eingang) finance::EingangOffenNeu(tx, id);
    });
    // A chunk as the update's fill and the check read it: hundreds of ids
    // at once (of documents not filled in: a chunk is a small part of what
    // a large ledger holds).
    // SQLite with the sampled statistics went astray for hundreds of ids;
    // MariaDB weighs a long list by its statistics, against these small
    // tables a list of a hundred.
    std::vector<int64_t> viele;
    for (int64_t i = 300001; i <= (s.db.isMariaDB() ? 300100 : 300600); ++i) viele.push_back(i);
    finance::AusgangSaldenLautBuchungen(s.db, viele);
    finance::EingangSaldenLautBuchungen(s.db, viele);
  }
  size_t geprueft = 0;
  for (const auto& [sql, p] : gesehen) {
    if (toUpper(sql.substr(0, 6)) != "SELECT") continue;
    ++geprueft;
    EXPECT_EQ(buchungenNichtPerIndex(s.db, sql, p), "") << sql.substr(0, 400);
  }
  EXPECT_GT(geprueft, 10u);
  EXPECT_EQ(gehalteneFiguren(s, b), b.soll);
}

INSTANTIATE_TEST_SUITE_P(Beide, OffeneBetraege, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web::banktest
