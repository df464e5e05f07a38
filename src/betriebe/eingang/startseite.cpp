#include "betriebe/eingang/eingang.h"

namespace kh::betriebe::eingang {

IncomingInvoiceRepository::OffeneEingaenge IncomingInvoiceRepository::OffeneEingangsrechnungenFuerStartseite(
    const BetriebFreigabe& erlaubt) const {
  // Counted and summed in SQL over the open-invoice index: a business with
  // many thousand open invoices hands back one row, not all of them.
  // An invoice in a foreign currency without a rate has no open amount
  // (NULL): it counts, and counts as missing its rate.
  const auto row = DB.queryRow(
      "SELECT COUNT(*), COALESCE(SUM(offen), 0), COUNT(*) - COUNT(offen) FROM ("
      "SELECT CASE WHEN currency IS NULL OR currency = '' OR currency = 'EUR' "
      "THEN total_gross - COALESCE(paid_amount, 0) "
      "WHEN exchange_rate > 0 THEN total_gross / exchange_rate - COALESCE(paid_amount, 0) "
      "END AS offen FROM incoming_invoices "
      "WHERE status IN ('new', 'checked', 'booked') AND total_gross > 0 AND " +
      erlaubt.sql("betrieb_id") + ") t WHERE offen IS NULL OR offen > 0.004");
  OffeneEingaenge o;
  o.Anzahl = row.get<int64_t>(0);
  o.Betrag = row.get<double>(1);
  o.OhneKurs = row.get<int64_t>(2);
  return o;
}

db::Einzeilig IncomingInvoiceRepository::NeueEingangsrechnungenFrage(const BetriebFreigabe& erlaubt) {
  return {"SELECT COUNT(*) AS neue_eingangsrechnungen FROM incoming_invoices WHERE status = 'new' AND " +
              erlaubt.sql("betrieb_id"),
          {}, 1};
}

int64_t IncomingInvoiceRepository::NeueEingangsrechnungenAnzahl(const BetriebFreigabe& erlaubt) const {
  const db::Einzeilig f = NeueEingangsrechnungenFrage(erlaubt);
  return DB.queryRow(f.sql, f.params).get<int64_t>(0);
}

db::Einzeilig IncomingInvoiceRepository::OffeneAnzahlFrage(int64_t betriebID) {
  db::Einzeilig f;
  f.sql =
      "SELECT COUNT(*) AS offene_eingangsrechnungen FROM incoming_invoices WHERE status IN ('new', 'checked', "
      "'booked') AND total_gross > 0 AND ((currency IS NOT NULL AND currency <> '' AND currency <> 'EUR' AND "
      "(exchange_rate IS NULL OR exchange_rate <= 0)) OR (CASE WHEN currency IS NULL OR currency = "
      "'' OR currency = 'EUR' THEN total_gross ELSE total_gross / exchange_rate END - "
      "COALESCE(paid_amount, 0) > 0.004))";
  if (betriebID > 0) {
    f.sql += " AND betrieb_id = ?";
    f.params.emplace_back(betriebID);
  }
  return f;
}

int64_t IncomingInvoiceRepository::OffeneAnzahlFuerMenue(int64_t betriebID) const {
  const db::Einzeilig f = OffeneAnzahlFrage(betriebID);
  return DB.queryRow(f.sql, f.params).get<int64_t>(0);
}

}  // namespace kh::betriebe::eingang
