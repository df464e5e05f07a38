#include "betriebe/eingang/eingang.h"

#include "money/money.h"

namespace kh::betriebe::eingang {

IncomingInvoiceRepository::OffeneEingaenge IncomingInvoiceRepository::OffeneEingangsrechnungenFuerStartseite(
    const BetriebFreigabe& erlaubt) const {
  // From the kept counts of the invoices still to pay (`incoming_open_totals`,
  // moved by the triggers with every write of an invoice; see
  // 980_offene_summen_je_betrieb.sql), a few rows per business: an invoice in
  // a foreign currency without a rate counts, adds nothing to the amount,
  // and counts as missing its rate.
  const auto row = DB.queryRow(
      "SELECT COALESCE(SUM(`invoices`), 0), COALESCE(SUM(`open_cents`), 0), COALESCE(SUM(`unconverted`), 0) FROM "
      "`incoming_open_totals` WHERE " +
      erlaubt.sql("`betrieb_id`"));
  OffeneEingaenge o;
  o.Anzahl = row.get<int64_t>(0);
  o.Betrag = money::RoundN(row.get<double>(1) / 100.0, 2);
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
  // The kept count, as the start page's card (see above).
  db::Einzeilig f;
  f.sql = "SELECT COALESCE(SUM(`invoices`), 0) AS offene_eingangsrechnungen FROM `incoming_open_totals`";
  if (betriebID > 0) {
    f.sql += " WHERE `betrieb_id` = ?";
    f.params.emplace_back(betriebID);
  }
  return f;
}

int64_t IncomingInvoiceRepository::OffeneAnzahlFuerMenue(int64_t betriebID) const {
  const db::Einzeilig f = OffeneAnzahlFrage(betriebID);
  return DB.queryRow(f.sql, f.params).get<int64_t>(0);
}

}  // namespace kh::betriebe::eingang
