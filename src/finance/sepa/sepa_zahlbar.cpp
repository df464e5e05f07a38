// Whether the source of a credit transfer still needs paying, with which
// amount, and the reconciliation of queued transfers with their sources.
#include <chrono>
#include <cmath>

#include "common/log.h"
#include "common/strings.h"
#include "finance/eingang_offen.h"
#include "finance/erstattung.h"
#include "finance/geldtuer.h"
#include "finance/ledger.h"
#include "finance/skonto.h"
#include "finance/sepa/sepa_queue.h"
#include "money/money.h"

namespace kh::finance {

namespace {

using money::RoundN;

template <class Q>
double auftragsBetrag(Q& db, const std::string& sourceType, int64_t sourceID) {
  try {
    auto r = db.queryOpt("SELECT `amount` FROM `sepa_requests` WHERE `source_type` = ? AND `source_id` = ?",
                         {sourceType, sourceID});
    return r ? RoundN(r->template get<double>(0), 2) : 0;
  } catch (const std::exception&) {
    // Read as no amount, an exported transfer would count as paid.
    rethrowWrapped("Betrag der SEPA-Vormerkung konnte nicht gelesen werden");
  }
}

// What the payability of its source asks of an order of that status and
// amount: paid once exported and settled, cancelled while open and no
// longer payable, the new amount while open and payable. `schreiben`:
// written (guarded by the status expected), else only told.
template <class Q>
bool zahlbarkeitAnwenden(Q& q, int64_t id, const std::string& status, double betrag, const Zahlbarkeit& z,
                         bool schreiben) {
  if (status == "exported" && z.Betrag <= 0.004 && z.Zustand != "weg") {
    if (schreiben) q.exec("UPDATE `sepa_requests` SET `status` = 'paid' WHERE `id` = ? AND `status` = 'exported'", {id});
    return true;
  }
  if (status == "open" && z.Zustand != "zahlbar") {
    if (schreiben) q.exec("UPDATE `sepa_requests` SET `status` = 'cancelled' WHERE `id` = ? AND `status` = 'open'", {id});
    return true;
  }
  if (status == "open" && z.Betrag > 0.004 && std::fabs(z.Betrag - betrag) > 0.004) {
    if (schreiben)
      q.exec("UPDATE `sepa_requests` SET `amount` = ? WHERE `id` = ? AND `status` = 'open'", {RoundN(z.Betrag, 2), id});
    return true;
  }
  return false;
}

}  // namespace

template <class Q>
Zahlbarkeit SepaExportRepository::quelleZahlbar(Q& DB, const std::string& sourceType, int64_t sourceID,
                                                const std::string& datum) const {
  if (sourceType == "booking_transfer") {
    // A transfer whose booking was reversed or deleted is no longer to be paid.
    auto r = DB.queryOpt(
        "SELECT t.`status`, b.`id`, COALESCE(b.`is_cancelled`, 0), b.`cancel_booking_id` FROM `booking_transfers` t "
        "LEFT JOIN `bookings` b ON b.`id` = t.`booking_id` WHERE t.`id` = ?",
        {sourceID});
    if (!r) return {"weg", "geplante Überweisung nicht mehr vorhanden", 0};
    std::string st = r->template get<std::string>(0);
    if (st == "paid") return {"erledigt", "Überweisung bereits ausgeführt", 0};
    if (r->at(1).isNull() || r->template get<int64_t>(2) != 0 || !r->at(3).isNull())
      return {"weg", "Buchung der geplanten Überweisung storniert", 0};
    if (st == "planned" || st == "exported") return {"zahlbar", "", auftragsBetrag(DB, sourceType, sourceID)};
    return {"weg", "geplante Überweisung storniert", 0};
  }
  if (sourceType == "incoming_invoice")
    return EingangZahlbar(DB, sourceID, datum.empty() ? sepaTag(Jetzt()) : datum, [this](int64_t id) {
      return FreigabePruefen && FreigabePruefen(id).has_value();
    });
  // A refund or payout of a sales document: what its group may still pay
  // out, by the one reader of the money door.
  if (sourceType == "self_billing" || sourceType == "betrieb_refund") return BelegZahlbar(DB, sourceType, sourceID);
  return {"zahlbar", "", auftragsBetrag(DB, sourceType, sourceID)};
}

Zahlbarkeit SepaExportRepository::QuelleZahlbarAm(const std::string& sourceType, int64_t sourceID,
                                                  const std::string& datum) const {
  return quelleZahlbar(DB, sourceType, sourceID, datum);
}

Zahlbarkeit SepaExportRepository::QuelleZahlbarTx(db::Session& tx, const std::string& sourceType, int64_t sourceID,
                                                  const std::string& datum) const {
  return quelleZahlbar(tx, sourceType, sourceID, datum);
}

void SepaExportRepository::ueberweisungenAbgleichen() const {
  db::Rows rows;
  try {
    rows = DB.query("SELECT `id`, `source_type`, `source_id`, `status`, `amount` FROM `sepa_requests` WHERE "
                    "`request_type` = 'credit_transfer' AND `status` IN ('open','exported') ORDER BY `id`");
  } catch (const std::exception& e) {
    // An unreadable list skips the reconciliation; the next run reads it again.
    log::line(log::kWarnung, std::string("SEPA-Überweisungen nicht abgeglichen: ") + e.what());
    return;
  }
  const auto now = Jetzt();
  for (const auto& r : rows) {
    const int64_t id = r.get<int64_t>(0);
    const std::string quelle = r.get<std::string>(1);
    const int64_t quelleID = r.get<int64_t>(2);
    // Read first as it stands; only an order out of step is written, under
    // the lock of its source's group, from the source as read there.
    if (!zahlbarkeitAnwenden(DB, id, r.get<std::string>(3), r.get<double>(4),
                             QuelleZahlbarAm(quelle, quelleID, ""), false))
      continue;
    try {
      if (quelle == "self_billing" || quelle == "betrieb_refund") {
        belegAbgleichen(quelleID, now);
      } else {
        db::mitWiederholung([&] {
          DB.transaction([&](db::Tx& tx) {
            if (quelle == "incoming_invoice") EingangSperren(tx, quelleID);
            auto jetzt = tx.queryOpt("SELECT `status`, `amount` FROM `sepa_requests` WHERE `id` = ?", {id});
            if (!jetzt) return;
            zahlbarkeitAnwenden(tx, id, jetzt->get<std::string>(0), jetzt->get<double>(1),
                                QuelleZahlbarTx(tx, quelle, quelleID, ""), true);
          });
        });
      }
    } catch (const std::exception& e) {
      // One order's failed update leaves it for the next run.
      log::line(log::kWarnung, "SEPA-Überweisung " + std::to_string(id) + " nicht abgeglichen: " + e.what());
    }
  }
}

}  // namespace kh::finance
