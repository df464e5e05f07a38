#include "finance/offene_betraege.h"

#include <cmath>

#include "common/log.h"
#include "finance/ausgang_offen.h"
#include "finance/eingang_offen.h"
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
  int64_t geschrieben = 0;
  for (;;) {
    // One chunk per transaction: the writer is free again between two.
    const bool weiter = db::mitWiederholung([&] {
      auto tx = db.begin();
      const Stand s = standLesen(tx);
      if (s.tabelle.empty()) return false;
      const auto ids = tx.query("SELECT `id` FROM `" + s.tabelle + "` WHERE `id` > ? ORDER BY `id` LIMIT ?",
                                {s.bis, stueck});
      for (const auto& r : ids) {
        const int64_t id = r.get<int64_t>(0);
        if (s.tabelle == "documents")
          AusgangOffenNeu(tx, id);
        else
          EingangOffenNeu(tx, id);
      }
      if (int64_t(ids.size()) < stueck)
        standSchreiben(tx, s.tabelle == "documents" ? "incoming_invoices:0" : "fertig");
      else
        standSchreiben(tx, s.tabelle + ":" + std::to_string(ids.back().get<int64_t>(0)));
      tx.commit();
      geschrieben += int64_t(ids.size());
      return true;
    });
    if (!weiter) break;
  }
  if (geschrieben > 0)
    log::line(log::kSchema, "Offene Beträge von " + std::to_string(geschrieben) + " Belegen aus den Buchungen gesetzt");
  return geschrieben;
}

std::string OffenerBetragAbweichung::Text() const {
  return Art + " " + (Nummer.empty() ? "#" + std::to_string(ID) : Nummer) + " (ID " + std::to_string(ID) +
         "): offener Betrag " + fmtde::Money(Gehalten) + ", laut Buchungen " + fmtde::Money(LautBuchungen);
}

std::vector<OffenerBetragAbweichung> OffeneBetraegePruefen(const db::DB& db, size_t hoechstens) {
  std::vector<OffenerBetragAbweichung> out;
  constexpr int64_t kStueck = 500;
  const auto abweichend = [](double a, double b) { return std::fabs(money::RoundN(a, 2) - money::RoundN(b, 2)) > 0.004; };
  // Sales documents: the kept figure as the lists read it against the
  // reading of the bookings.
  for (int64_t bis = 0; out.size() < hoechstens;) {
    // The bookings are read per document: by its id each part of its group
    // is found by index.
    const auto rows = db.query("SELECT d.`id`, COALESCE(d.`document_number`, ''), " + AusgangOffenSQL("d") +
                                   " FROM `documents` d WHERE d.`id` > ? ORDER BY d.`id` LIMIT ?",
                               {bis, kStueck});
    for (const auto& r : rows) {
      const double g = r.opt<double>(2).value_or(0), b = AusgangOffenLautBuchungen(db, r.get<int64_t>(0));
      if (abweichend(g, b) && out.size() < hoechstens)
        out.push_back({"Beleg", r.get<int64_t>(0), r.get<std::string>(1), money::RoundN(g, 2), money::RoundN(b, 2)});
    }
    if (int64_t(rows.size()) < kStueck) break;
    bis = rows.back().get<int64_t>(0);
  }
  for (int64_t bis = 0; out.size() < hoechstens;) {
    const auto rows = db.query("SELECT `id`, COALESCE(`invoice_number`, '') FROM `incoming_invoices` WHERE `id` > ? "
                               "ORDER BY `id` LIMIT ?",
                               {bis, kStueck});
    for (const auto& r : rows) {
      const int64_t id = r.get<int64_t>(0);
      const auto g = EingangOffen(db, id), b = EingangOffenLautBuchungen(db, id);
      const double gv = g.Offen - g.Zurueck, bv = b.Offen - b.Zurueck;
      if (abweichend(gv, bv) && out.size() < hoechstens)
        out.push_back({"Eingangsrechnung", id, r.get<std::string>(1), gv, bv});
    }
    if (int64_t(rows.size()) < kStueck) break;
    bis = rows.back().get<int64_t>(0);
  }
  return out;
}

}  // namespace kh::finance
