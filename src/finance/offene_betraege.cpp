#include "finance/offene_betraege.h"

#include <cmath>
#include <map>

#include "common/log.h"
#include "common/strings.h"
#include "finance/ausgang_offen.h"
#include "finance/eingang_offen.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

namespace {

struct Stand {
  std::string tabelle;  // "documents", "incoming_invoices", or empty when done
  int64_t bis = 0;
};

Stand standLesen(db::Session& tx) {
  auto r = tx.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {kOffenerBetragNachtrag});
  if (!r) return {};
  const std::string v = r->opt<std::string>(0).value_or("");
  if (v == "fertig") return {};
  // "0" is what the update writes: start with the sales documents.
  const auto p = v.find(':');
  if (p == std::string::npos) return {"documents", 0};
  Stand s{v.substr(0, p), 0};
  try {
    s.bis = std::stoll(v.substr(p + 1));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Offene Beträge: Stand " + v + " unlesbar, der Nachtrag beginnt von vorn: " + e.what());
    s = {"documents", 0};
  }
  if (s.tabelle != "documents" && s.tabelle != "incoming_invoices") s = {"documents", 0};
  return s;
}

void standSchreiben(db::Session& tx, const std::string& wert) {
  tx.exec("UPDATE `settings` SET `value` = ? WHERE `key` = ?", {wert, kOffenerBetragNachtrag});
}

}  // namespace

int64_t OffeneBetraegeNachtragen(const db::DB& db, int64_t stueck) {
  if (stueck < 1) stueck = 1;
  int64_t geschrieben = 0, geaendert = 0;
  for (;;) {
    // One chunk per transaction: the writer is free again between two. A
    // chunk is read from its documents' own postings at once.
    const bool weiter = db::mitWiederholung([&] {
      auto tx = db.begin();
      const Stand s = standLesen(tx);
      if (s.tabelle.empty()) return false;
      const auto zeilen = tx.query("SELECT `id` FROM `" + s.tabelle + "` WHERE `id` > ? ORDER BY `id` LIMIT ?",
                                   {s.bis, stueck});
      std::vector<int64_t> ids;
      for (const auto& r : zeilen) ids.push_back(r.get<int64_t>(0));
      const size_t anders = s.tabelle == "documents" ? AusgangOffenNachtragen(tx, ids) : EingangOffenNachtragen(tx, ids);
      if (int64_t(ids.size()) < stueck)
        standSchreiben(tx, s.tabelle == "documents" ? "incoming_invoices:0" : "fertig");
      else
        standSchreiben(tx, s.tabelle + ":" + std::to_string(ids.back()));
      tx.commit();
      geschrieben += int64_t(ids.size());
      geaendert += int64_t(anders);
      return true;
    });
    if (!weiter) break;
  }
  // What was set, not merely read: a fill over figures that were right
  // (an explicit update on a current database) changed none of them.
  const auto belege = [](int64_t n) { return n == 1 ? std::string("1 Beleg") : std::to_string(n) + " Belegen"; };
  if (geaendert > 0)
    log::line(log::kSchema, "Offene Beträge von " + belege(geaendert) + " aus den Buchungen gesetzt (" +
                                std::to_string(geschrieben) + " geprüft)");
  else if (geschrieben > 0)
    log::line(log::kSchema, "Offene Beträge von " + belege(geschrieben) + " mit den Buchungen verglichen: alle stimmten");
  return geschrieben;
}

bool OffeneBetraegeNachzutragen(const db::DB& db) {
  auto r = db.queryOpt("SELECT `value` FROM `settings` WHERE `key` = ?", {kOffenerBetragNachtrag});
  return r && r->opt<std::string>(0).value_or("") != "fertig";
}

namespace {

std::string betragText(const std::optional<double>& b, const char* leer) { return b ? fmtde::Money(*b) : leer; }

bool weichtAb(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return true;
  return a && std::fabs(money::RoundN(*a, 2) - money::RoundN(*b, 2)) > 0.004;
}

// "#<id> vom <day>", "keine" without one.
std::string buchungText(int64_t id, const std::string& tag) {
  if (id <= 0 && tag.empty()) return "keine";
  return "#" + std::to_string(id) + " vom " + tag;
}

std::vector<int64_t> idsDer(const db::Rows& rows) {
  std::vector<int64_t> ids;
  for (const auto& r : rows) ids.push_back(r.get<int64_t>(0));
  return ids;
}

}  // namespace

std::string OffenerBetragAbweichung::Text() const {
  if (Art == "Konto")
    return "Konto " + Nummer + " (ID " + std::to_string(ID) + "): Summe der offenen Beträge " +
           betragText(Gehalten, "0,00 €") + ", Saldo laut Buchungen " + betragText(LautBuchungen, "0,00 €");
  if (!Widerspruch.empty())
    return Art + " " + (Nummer.empty() ? "#" + std::to_string(ID) : Nummer) + " (ID " + std::to_string(ID) +
           "): " + Widerspruch;
  if (!BuchungGehalten.empty() || !BuchungLaut.empty())
    return Art + " " + (Nummer.empty() ? "#" + std::to_string(ID) : Nummer) + " (ID " + std::to_string(ID) +
           "): Verbindlichkeitsbuchung " + BuchungGehalten + ", laut Buchungen " + BuchungLaut;
  return Art + " " + (Nummer.empty() ? "#" + std::to_string(ID) : Nummer) + " (ID " + std::to_string(ID) +
         "): offener Betrag " + betragText(Gehalten, "leer") + ", laut Buchungen " +
         betragText(LautBuchungen, "keine Forderung");
}

OffeneBetraegeBefund OffeneBetraegePruefen(const db::DB& db, size_t hoechstens) {
  OffeneBetraegeBefund out;
  constexpr int64_t kStueck = 1000;
  const auto melden = [&](OffenerBetragAbweichung a) {
    if (out.Abweichungen.size() < hoechstens) out.Abweichungen.push_back(std::move(a));
    ++out.AnzahlAbweichungen;
  };
  // What the kept figures say each receivables or payables account holds.
  std::map<int64_t, double> forderungskonten, verbindlichkeitskonten;
  // Sales documents, a chunk at a time: the column as it is kept (empty
  // while the ledger holds no receivable) against the group's postings.
  for (int64_t bis = 0;;) {
    const auto rows = db.query("SELECT `id`, COALESCE(`document_number`, ''), `open_amount` FROM `documents` WHERE "
                               "`id` > ? ORDER BY `id` LIMIT ?",
                               {bis, kStueck});
    const auto salden = AusgangSaldenLautBuchungen(db, idsDer(rows));
    for (const auto& r : rows) {
      const int64_t id = r.get<int64_t>(0);
      const AusgangSaldo& s = salden.at(id);
      std::optional<double> gehalten = r.opt<double>(2), laut;
      if (s.Saldo) laut = money::RoundN(*s.Saldo, 2);
      if (gehalten) gehalten = money::RoundN(*gehalten, 2);
      if (weichtAb(gehalten, laut)) melden({"Beleg", id, r.get<std::string>(1), gehalten, laut});
      if (s.Konto > 0) forderungskonten[s.Konto] += gehalten.value_or(0);
    }
    out.Belege += int64_t(rows.size());
    if (int64_t(rows.size()) < kStueck) break;
    bis = rows.back().get<int64_t>(0);
  }
  for (int64_t bis = 0;;) {
    const auto rows = db.query("SELECT `id`, COALESCE(`invoice_number`, ''), COALESCE(`open_amount`, 0), "
                               "COALESCE(`status`, ''), COALESCE(`payable_booking_id`, 0), `payable_date` FROM "
                               "`incoming_invoices` WHERE `id` > ? ORDER BY `id` LIMIT ?",
                               {bis, kStueck});
    const auto salden = EingangSaldenLautBuchungen(db, idsDer(rows));
    const std::string gehaltenSQL = "SELECT `id`, " + EingangOffenBetragSQL("i") +
                                    " FROM `incoming_invoices` i WHERE i.`id` > ? ORDER BY i.`id` LIMIT ?";
    std::map<int64_t, double> wieGelesen;
    for (const auto& g : db.query(gehaltenSQL, {bis, kStueck})) wieGelesen[g.get<int64_t>(0)] = g.opt<double>(1).value_or(0);
    for (const auto& r : rows) {
      const int64_t id = r.get<int64_t>(0);
      const auto it = salden.find(id);
      if (it == salden.end()) continue;
      const EingangSaldo& s = it->second;
      const double laut = money::RoundN(s.Betrag.Offen - s.Betrag.Zurueck, 2);
      // As every list reads it: the column of a booked document, the stated
      // refund of one not booked yet.
      const double gehalten = money::RoundN(wieGelesen[id], 2);
      if (weichtAb(gehalten, laut)) melden({"Eingangsrechnung", id, r.get<std::string>(1), gehalten, laut});
      // The posting the payables tab lists it by, and its day.
      const std::string buchungGehalten = buchungText(r.get<int64_t>(4), r.at(5).isNull() ? "" : normalizeDate(r.at(5)));
      const std::string buchungLaut = buchungText(s.Verbindlichkeit, s.VerbindlichkeitTag);
      if (buchungGehalten != buchungLaut) {
        OffenerBetragAbweichung a{"Eingangsrechnung", id, r.get<std::string>(1), {}, {}};
        a.BuchungGehalten = buchungGehalten;
        a.BuchungLaut = buchungLaut;
        melden(std::move(a));
      }
      if (s.Gebucht && s.Konto > 0) verbindlichkeitskonten[s.Konto] += gehalten;
    }
    out.Eingangsrechnungen += int64_t(rows.size());
    if (int64_t(rows.size()) < kStueck) break;
    bis = rows.back().get<int64_t>(0);
  }
  // An asset linked to a supplier invoice not booked yet posted its
  // acquisition against that invoice's payable; it stands there, as the
  // liability of that invoice, until the invoice's booking takes it over.
  for (const auto& r : db.query(
           "SELECT b.`credit_account_id`, SUM(b.`amount`) FROM `assets` a JOIN `bookings` b ON b.`id` = "
           "a.`acquisition_booking_id` JOIN `incoming_invoices` i ON i.`id` = a.`linked_incoming_invoice_id` WHERE "
           "b.`source_type` = 'asset_acquisition' AND b.`source_id` = a.`id` AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
           "COALESCE(b.`is_storno`, 0) = 0 AND b.`cancel_booking_id` IS NULL AND i.`status` NOT IN ('booked', 'paid', "
           "'cancelled') GROUP BY b.`credit_account_id`"))
    if (auto it = verbindlichkeitskonten.find(r.get<int64_t>(0)); it != verbindlichkeitskonten.end())
      it->second += r.opt<double>(1).value_or(0);
  // A supplier document whose state says settled while its kept figure
  // says something is owed for it, or refunded while something is due back.
  for (const auto& r : db.query("SELECT `id`, COALESCE(`invoice_number`, ''), `open_amount`, `total_gross` FROM "
                                "`incoming_invoices` WHERE `status` = 'paid' AND (`open_amount` > 0.004 OR "
                                "(`total_gross` < 0 AND `open_amount` < -0.004)) ORDER BY `id`")) {
    OffenerBetragAbweichung a{"Eingangsrechnung", r.get<int64_t>(0), r.get<std::string>(1), {}, {}};
    const double offen = money::RoundN(r.get<double>(2), 2);
    a.Widerspruch = offen > 0 ? "als bezahlt geführt, laut Buchungen noch offen " + fmtde::Money(offen)
                              : "als erstattet geführt, laut Buchungen noch zu erstatten " + fmtde::Money(-offen);
    melden(std::move(a));
  }
  // Each account those figures stand on must hold what they add up to: a
  // posting on it that belongs to no document (or to a group that forgot
  // it) is named by its account.
  const auto konten = [&](const std::map<int64_t, double>& summen, bool haben) {
    for (const auto& [konto, summe] : summen) {
      const auto r = db.queryRow(
          "SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
          "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM `bookings` WHERE (`debit_account_id` = ? OR `credit_account_id` = ?) AND `is_cancelled` = "
          "0 AND COALESCE(`is_storno`, 0) = 0 AND COALESCE(`cancel_booking_id`, 0) = 0",
          {konto, konto, konto, konto});
      const auto k = db.queryOpt("SELECT COALESCE(`account_number`, ''), COALESCE(`name`, '') FROM "
                                 "`chart_of_accounts` WHERE `id` = ?",
                                 {konto});
      const std::string name = k ? trim(k->get<std::string>(0) + " " + k->get<std::string>(1)) : "#" + std::to_string(konto);
      const double saldo = money::RoundN((haben ? -1 : 1) * r.opt<double>(0).value_or(0), 2);
      ++out.Konten;
      if (weichtAb(summe, saldo))
        melden({"Konto", konto, name, money::RoundN(summe, 2), saldo});
    }
  };
  konten(forderungskonten, false);
  konten(verbindlichkeitskonten, true);
  return out;
}

}  // namespace kh::finance
