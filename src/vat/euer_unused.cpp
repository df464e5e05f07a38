// The bookings of a period that no EÜR figure took up, each with the reason.
#include <set>

#include "betriebe/stamm/euer_zeilen.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

// Lists the bookings of a period that did not enter the EÜR, with a reason and a readable source
// for each. EuerUnusedBookings loads all bookings of the period, gathers in benutzt the ids that
// the figures took up, and reports the rest. The lettered steps restate the selection rules of the
// figures or call the same methods, so a change to a figure's rule needs the same change here, or
// its bookings show up as unused. euerUnusedReason and euerSourceLabel merely turn stored values
// into text and read no data.
std::string euerUnusedReason(const std::string& st, int64_t cancelID, int64_t cancelled, int64_t storno,
                             int64_t vatBooking, const std::string& debitAccountType) {
  // The first match wins, and the cancellation state comes before the source type: a cancelled
  // invoice payment is explained by its cancellation, not by its document. With both a
  // counter-booking and the cancelled mark set, the text about the counter-booking is used.
  if (cancelID != 0) return "Storniert (Gegenbuchung vorhanden) – wirtschaftlich neutralisiert.";
  if (cancelled != 0) return "Als storniert markiert.";
  if (storno != 0) return "Ist selbst eine Storno-/Gegenbuchung.";
  // Has to stand before the tests on the source type, because VAT parts carry types that are
  // matched further down as well, such as incoming_invoice_input_vat.
  if (vatBooking != 0)
    return "Reine Umsatzsteuer-/Vorsteuer-Teilbuchung – Betrag ist bereits in der zugehörigen Hauptbuchung "
           "enthalten.";
  // Compares the source type exactly, including case. The account type, in contrast, is lowered
  // before it is compared below.
  auto in = [&](std::initializer_list<const char*> l) {
    for (const char* x : l)
      if (st == x) return true;
    return false;
  };
  if (in({"provision", "provision_dissolve"}))
    return "Rückstellung – Bestandteil der Handelsbilanz/GuV, aber nicht der zahlungsorientierten EÜR.";
  // Reached by manual VAT parts that do not carry the VAT flag; those with the flag have returned
  // above.
  if (st == "manual_vat")
    return "Umsatzsteuer-/Vorsteuer-Teilbuchung einer manuellen Buchung – Betrag ist bereits in der zugehörigen "
           "Hauptbuchung enthalten.";
  if (in({"asset_disposal", "asset_disposal_proceeds"}))
    return "Abgang/Verkauf eines Anlageguts – Restbuchwert (Zeile 39) bzw. Erlös (Zeile 19) zählen nur, wenn das "
           "Aufwands-/Erlöskonto richtig zugeordnet ist; bitte Konto und Datum prüfen.";
  if (st == "booking_storno") return "Storno-Buchung.";
  if (st == "rental_deposit")
    return "Mietkaution erhalten bzw. zurückgezahlt – durchlaufender Posten (Verbindlichkeit gegenüber dem Mieter), "
           "keine Betriebseinnahme; nur eine einbehaltene Kaution zählt als Einnahme.";
  // Step a takes the payment postings of locked documents paid in the period. One that is left
  // over therefore fails one of these two conditions, which is why the text names both.
  if (in({"invoice_payment", "invoice_payment_reverse"}))
    return "Zahlungsbuchung zu einem Beleg, der nicht festgeschrieben ist oder dessen Zahlung außerhalb des "
           "Zeitraums liegt.";
  if (st == "booking_transfer")
    return "Umbuchung zwischen eigenen Konten (z. B. Bank an Kasse) – reine Liquiditätsverschiebung ohne "
           "GuV-Wirkung.";
  // Must stay ahead of the next two tests that list these types. An expense posting of a receipt
  // debited to an asset account would otherwise be called unpaid, although the receipt may well
  // have been paid and its input VAT counted.
  if (in({"incoming_invoice_expense", "self_billing_expense"}) && toLower(debitAccountType) == "asset")
    return "Anschaffung eines Anlageguts über einen Beleg – die Anschaffungskosten selbst sind keine "
           "Betriebsausgabe, nur die laufende AfA; die gezahlte Vorsteuer zählt.";
  // Step d marks the postings of receipts paid in the period, so what arrives here belongs to a
  // receipt without such a payment.
  if (in({"incoming_invoice", "incoming_invoice_expense", "incoming_invoice_input_vat"}))
    return "Eingangsrechnung im Zeitraum nicht bezahlt – die EÜR erfasst sie mit der Zahlung (Abflussprinzip, § 11 "
           "EStG), auch bei Soll-Versteuerung.";
  // Kept apart from the test above: here money did move, so a text saying that the invoice is
  // unpaid would mislead the reader.
  if (st == "incoming_invoice_payment")
    return "Zahlungsbuchung zu einer Eingangsrechnung, die nicht gebucht ist – die EÜR erfasst Eingangsrechnungen "
           "mit der Zahlung (Abflussprinzip).";
  if (st == "asset_acquisition")
    return "Anschaffung eines Anlageguts – die Anschaffungskosten selbst sind keine Betriebsausgabe, nur die "
           "laufende AfA.";
  if (in({"invoice_write_off", "invoice_write_off_vat"}))
    return "Forderungsausfall – in der EÜR ohne Wirkung: Die Forderung ist nie zugeflossen und war deshalb nie "
           "Betriebseinnahme.";
  if (in({"invoice_output_vat", "invoice_receivable", "invoice_output_vat_reverse", "invoice_receivable_reverse"}))
    return "Rechnungsbuchung (Forderung an Erlös/Umsatzsteuer) – die EÜR erfasst Ausgangsrechnungen erst mit dem "
           "Zahlungseingang (Zuflussprinzip, § 11 EStG), auch bei Soll-Versteuerung.";
  // An asset share of self_billing_expense has already returned above; what is left waits for its
  // payout.
  if (in({"self_billing_expense", "self_billing_input_vat", "self_billing_eu_acquisition",
          "self_billing_reverse_charge"}))
    return "Abrechnungsgutschrift – Aufwand und Vorsteuer zählen in der EÜR erst mit der Auszahlung "
           "(Abflussprinzip); Selbstveranlagung nach § 13b bzw. Erwerbsteuer (§ 1a) ist gewinnneutral.";
  if (in({"invoice_down_payment_release", "invoice_down_payment_release_vat"}))
    return "Verrechnung einer Anzahlung mit der Schlussrechnung – kein Geldfluss; die Anzahlung zählte bereits bei "
           "ihrem Eingang.";
  // From here on the source type no longer matters. A manual booking, for instance, has no test of
  // its own and gets its reason from the type of its debit account.
  if (toLower(debitAccountType) == "expense")
    return "Aufwandskonto ohne Zuordnung zu Eingangsrechnung/Manuell-Kategorie dieses Zeitraums – bitte Datum "
           "prüfen oder Konto unter Betrieb bearbeiten → Doppik-EÜR-Zuordnung einer EÜR-Position zuordnen.";
  // The last resort, so that each reported booking carries a reason. A new source type ends here
  // or in the expense case above until it gets its own test.
  return "Konto ist keiner Betriebseinnahmen-/Betriebsausgaben-Position der EÜR zugeordnet (z. B. "
         "Bilanz-/Bestandskonto). Sollte diese Buchung dennoch eine Betriebsausgabe darstellen, kann das Konto unter "
         "Betrieb bearbeiten → Doppik-EÜR-Zuordnung einer EÜR-Position zugeordnet werden.";
}

// Several source types share one label, as with the parts of an outgoing invoice, so a label
// cannot be turned back into its type. A type missing from the table is returned as it stands and
// remains visible to the user instead of being lost.
std::string euerSourceLabel(const std::string& st) {
  // Built on the first call and kept; the table is constant, so later calls just look up.
  static const std::map<std::string, std::string> labels = {
      {"", "ohne Zuordnung"},
      {"manual", "Manuell erfasst"},
      {"manual_vat", "Umsatzsteuer (manuelle Buchung)"},
      {"bank_import", "Bank-Import"},
      {"paypal_import", "PayPal-Import"},
      {"paypal_fee", "PayPal-Import"},
      {"provision", "Rückstellung"},
      {"provision_dissolve", "Rückstellung"},
      {"asset_acquisition", "Anlagenzugang"},
      {"asset_depreciation", "Abschreibung (AfA)"},
      {"asset_disposal", "Anlagenabgang"},
      {"asset_disposal_proceeds", "Anlagenverkauf (Erlös)"},
      {"asset_disposal_proceeds_vat", "Anlagenverkauf (Erlös)"},
      {"booking_storno", "Storno"},
      {"booking_transfer", "Umbuchung"},
      {"rental_deposit", "Mietkaution"},
      {"invoice_output_vat", "Ausgangsrechnung"},
      {"invoice_receivable", "Ausgangsrechnung"},
      {"invoice_output_vat_reverse", "Ausgangsrechnung"},
      {"invoice_receivable_reverse", "Ausgangsrechnung"},
      {"invoice_payment", "Zahlung Ausgangsrechnung"},
      {"invoice_payment_reverse", "Zahlung Ausgangsrechnung"},
      {"invoice_skonto", "Skonto Ausgangsrechnung"},
      {"invoice_write_off", "Forderungsausfall"},
      {"invoice_write_off_vat", "Forderungsausfall"},
      {"invoice_down_payment", "Anzahlung"},
      {"invoice_down_payment_vat", "Anzahlung"},
      {"invoice_down_payment_release", "Anzahlung"},
      {"invoice_down_payment_release_vat", "Anzahlung"},
      {"incoming_invoice", "Eingangsrechnung"},
      {"incoming_invoice_expense", "Eingangsrechnung"},
      {"incoming_invoice_input_vat", "Eingangsrechnung"},
      {"incoming_invoice_payment", "Zahlung Eingangsrechnung"},
      {"self_billing_expense", "Abrechnungsgutschrift"},
      {"self_billing_payment", "Abrechnungsgutschrift"},
      {"self_billing_input_vat", "Abrechnungsgutschrift"},
      {"self_billing_eu_acquisition", "Abrechnungsgutschrift"},
      {"self_billing_reverse_charge", "Abrechnungsgutschrift"},
      {"self_billing", "Abrechnungsgutschrift"},
      {"bank_opening_balance", "Anfangssaldo Bankkonto"},
      {"api", "Schnittstelle"},
      {"sumup_fee", "SumUp-Gebühr"},
      {"invoice", "Ausgangsrechnung"},
      {"invoice_margin_vat", "Ausgangsrechnung"},
      {"invoice_skonto_vat", "Skonto Ausgangsrechnung"},
      {"invoice_down_payment_reverse", "Anzahlung"},
      {"invoice_down_payment_vat_reverse", "Anzahlung"},
      {"invoice_down_payment_release_reverse", "Anzahlung"},
      {"invoice_down_payment_release_vat_reverse", "Anzahlung"},
      {"invoice_down_payment_refund", "Anzahlung"},
      {"invoice_down_payment_refund_vat", "Anzahlung"},
      {"sepa_return", "SEPA-Rücklastschrift"},
      {"incoming_invoice_reverse_charge", "Eingangsrechnung"},
      {"incoming_invoice_skonto", "Skonto Eingangsrechnung"},
      {"incoming_invoice_skonto_vat", "Skonto Eingangsrechnung"},
  };
  auto it = labels.find(st);
  return it != labels.end() ? it->second : st;
}

EuerUnusedResult Repository::EuerUnusedBookings(int64_t betrieb, const std::string& von, const std::string& bis,
                                                const std::string& /*taxation*/) const {
  // Holds the four state fields beside the booking, since they are needed to choose the reason but
  // are not part of what is returned.
  struct roh {
    EuerUnusedBooking b;
    int64_t cancelID, cancelled, storno, vat;
  };
  std::vector<roh> alle;
  // No filter on validity here: cancelled bookings and counter-bookings must be loaded too,
  // because they count in Total and get their own reasons. The order by date and id is the order
  // of the final list.
  for (const auto& row : DB.query(
           "SELECT b.`id`, COALESCE(b.`booking_number`, ''), b.`booking_date`, COALESCE(b.`description`, ''), "
           "COALESCE(b.`net_amount`, b.`amount`, 0), COALESCE(b.`vat_amount`, 0), COALESCE(b.`amount`, 0), "
           "COALESCE(b.`source_type`, ''), COALESCE(da.`account_number`, ''), COALESCE(da.`name`, ''), "
           "COALESCE(da.`report_key`, ''), COALESCE(da.`account_type`, ''), COALESCE(ca.`account_number`, ''), "
           "COALESCE(ca.`name`, ''), COALESCE(ca.`report_key`, ''), COALESCE(ca.`account_type`, ''), "
           "COALESCE(b.`cancel_booking_id`, 0), COALESCE(b.`is_cancelled`, 0), COALESCE(b.`is_storno`, 0), "
           "COALESCE(b.`is_vat_booking`, 0) FROM `bookings` b LEFT JOIN `chart_of_accounts` da ON da.`id` = "
           "b.`debit_account_id` LEFT JOIN `chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` "
           "WHERE b.`betrieb_id` = ? AND b.`booking_date` BETWEEN ? AND ? ORDER BY b.`booking_date`, b.`id`",
           {betrieb, von, bis})) {
    // The positions must follow the select list above. NetAmount has already fallen back to the
    // full amount in the query where a booking has no net amount, so SumNet includes such bookings
    // in full.
    roh r;
    r.b.ID = row.get<int64_t>(0);
    r.b.BookingNumber = txt(row, 1);
    r.b.BookingDate = txt(row, 2);
    r.b.Description = txt(row, 3);
    r.b.NetAmount = num(row, 4);
    r.b.VatAmount = num(row, 5);
    r.b.Amount = num(row, 6);
    r.b.SourceType = txt(row, 7);
    r.b.DebitNumber = txt(row, 8);
    r.b.DebitName = txt(row, 9);
    r.b.DebitReportKey = txt(row, 10);
    r.b.DebitAccountType = txt(row, 11);
    r.b.CreditNumber = txt(row, 12);
    r.b.CreditName = txt(row, 13);
    r.b.CreditReportKey = txt(row, 14);
    r.b.CreditAccountType = txt(row, 15);
    r.cancelID = ganz(row, 16);
    r.cancelled = ganz(row, 17);
    r.storno = ganz(row, 18);
    r.vat = ganz(row, 19);
    alle.push_back(std::move(r));
  }

  // A set, because the steps overlap: a payment posting may be found by both a and b. It may also
  // hold ids from outside the period, as steps a, b and d go by the payment date and not by the
  // booking date. That does no harm, since the set is asked just about the bookings in alle.
  std::set<int64_t> benutzt;
  // Each query passed in must return the booking id as its first column.
  auto sammle = [&](const std::string& sql, const db::Params& p) {
    for (const auto& row : DB.query(sql, p)) benutzt.insert(row.get<int64_t>(0));
  };
  const std::string gueltig = kGueltig;
  // Condition for directly entered bookings, used by step e for the debit and the credit half. It
  // refers to the alias b and has no placeholders of its own as written here, so the parameter
  // list there names just the business and the period.
  const std::string direkt =
      "b.`source_type` IN ('manual', 'bank_import', 'paypal_import', 'paypal_fee', 'asset_disposal') AND " + gueltig +
      " AND COALESCE(b.`is_vat_booking`, 0) = 0";
  // Comes with its brackets and is put straight after IN. In step e it keeps non-deductible
  // accounts out of the debit half; step j then collects the non-deductible expenses.
  const std::string na = betriebe::euerNichtAbziehbarListe();
  // Brings three placeholders: business, start and end. They must stand in the parameter list
  // where this text is inserted, which is why step a passes the business twice at the front and
  // step b passes it first and last.
  const std::string belegZahlung =
      "`payments` p JOIN `documents` d ON d.`id` = p.`document_id` WHERE d.`betrieb_id` = ? AND d.`document_type` IN "
      "('invoice', 'credit_note', 'self_billing') AND d.`is_locked` = 1 AND p.`payment_date` BETWEEN ? AND ?";
  // a. payment postings of locked documents paid in the period
  sammle("SELECT b.`id` FROM `bookings` b WHERE b.`betrieb_id` = ? AND b.`source_type` IN ('invoice_payment', "
         "'invoice_payment_reverse', 'self_billing_payment') AND b.`source_id` IN (SELECT p.`id` FROM " +
             belegZahlung + ")",
         {betrieb, betrieb, von, bis});
  // b. bookings a payment names as its posting
  sammle("SELECT b.`id` FROM `bookings` b JOIN (SELECT p.`main_db_source_id` AS `mid` FROM " + belegZahlung +
             " AND COALESCE(p.`main_db_source_type`, 'bookings') = 'bookings' AND p.`main_db_source_id` IS NOT NULL) "
             "x ON (b.`id` = x.`mid` OR b.`parent_booking_id` = x.`mid`) WHERE b.`betrieb_id` = ?",
         {betrieb, von, bis, betrieb});
  // c. cash discounts granted
  sammle("SELECT b.`id` FROM `bookings` b WHERE b.`betrieb_id` = ? AND b.`source_type` = 'invoice_skonto' AND "
         "b.`booking_date` BETWEEN ? AND ?",
         {betrieb, von, bis});
  // d. receipts paid in the period
  {
    // Two sets, because incoming invoices and self-billing documents live in different tables and
    // may have the same id. Incoming invoice 42 must not mark the postings of self-billing
    // document 42.
    std::set<int64_t> eingang, gutschrift;
    // The list has one entry per receipt and expense account; the sets reduce it to one id per
    // receipt. Using the same method as the expense figures keeps both views in agreement about
    // which receipts were paid.
    for (const auto& e : euerBelegAusgaben(betrieb, von, bis)) (e.Art == "gutschrift" ? gutschrift : eingang).insert(e.Doc);
    // Marks the postings of the given types that belong to the given receipts. The list of types
    // includes its brackets. No business filter is needed, as the ids come from a query for this
    // business, but ids and types must belong to the same kind of receipt.
    auto jeBlock = [&](const std::set<int64_t>& ids, const std::string& typen) {
      const std::vector<int64_t> liste(ids.begin(), ids.end());
      // Runs in blocks to bound the number of variables per query. With a block size of 500, for
      // example, 1200 ids make three queries of 500, 500 and 200; with no ids there is no query.
      for (size_t i = 0; i < liste.size(); i += kIdBlock) {
        const size_t n = std::min(kIdBlock, liste.size() - i);
        const db::Params p(liste.begin() + i, liste.begin() + i + n);
        sammle("SELECT b.`id` FROM `bookings` b WHERE b.`source_type` IN " + typen + " AND b.`source_id` IN (" +
                   db::platzhalter(n) + ")",
               p);
      }
    };
    // Takes all posting types of an incoming invoice at once, including payment, cash discount and
    // reverse charge, whatever their booking date.
    jeBlock(eingang,
            "('incoming_invoice', 'incoming_invoice_expense', 'incoming_invoice_input_vat', "
            "'incoming_invoice_payment', 'incoming_invoice_skonto', 'incoming_invoice_skonto_vat', "
            "'incoming_invoice_reverse_charge')");
    // The payment posting of a self-billing document is missing from this list because step a
    // looks for it through the payment itself.
    jeBlock(gutschrift,
            "('self_billing_expense', 'self_billing_input_vat', 'self_billing_reverse_charge', "
            "'self_billing_eu_acquisition')");
  }
  // e. directly entered expenses, debit and credit half
  for (const char* seite : {"debit", "credit"})
    sammle(std::string("SELECT b.`id` FROM `bookings` b JOIN `chart_of_accounts` k ON k.`id` = b.`") + seite +
               "_account_id` WHERE b.`betrieb_id` = ? AND " + direkt +
               " AND (k.`account_type` = 'expense' OR EXISTS (SELECT 1 FROM " +
               betriebe::euerZuordnungTabelle(DB, von, bis) +
               " ea WHERE ea.`betrieb_id` = ? AND ea.`chart_account_id` = k.`id`))" +
               (std::string(seite) == "debit" ? " AND COALESCE(k.`report_key`, '') NOT IN " + na : "") +
               " AND b.`booking_date` BETWEEN ? AND ?",
           {betrieb, betrieb, von, bis});
  // f. income bookings
  for (const auto& e : EuerEinnahmen(betrieb, von, bis))
    if (e.Quelle != "beleg") benutzt.insert(e.ID);
  // g. input VAT of directly entered bookings
  sammle("SELECT b.`id` FROM `bookings` b JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` LEFT JOIN "
         "`bookings` pb ON pb.`id` = b.`parent_booking_id` WHERE da.`report_key` = 'input_vat' AND "
         "COALESCE(NULLIF(b.`betrieb_id`, 0), pb.`betrieb_id`) = ? AND (b.`source_type` IN ('manual', 'bank_import', "
         "'paypal_import', 'paypal_fee', 'manual_vat') OR (b.`is_vat_booking` = 1 AND pb.`source_type` IN ('manual', "
         "'bank_import', 'paypal_import', 'paypal_fee'))) AND " +
             gueltig + " AND (b.`vat_amount` > 0 OR b.`amount` > 0) AND b.`booking_date` BETWEEN ? AND ?",
         {betrieb, von, bis});
  // h. depreciation
  sammle("SELECT b.`id` FROM `bookings` b WHERE b.`betrieb_id` = ? AND b.`source_type` = 'asset_depreciation' AND " +
             gueltig + " AND b.`booking_date` BETWEEN ? AND ?",
         {betrieb, von, bis});
  // i. private withdrawals and deposits; k. VAT payments
  for (const char* keys : {"('private_withdrawal', 'private_deposit')", "('vat_payment', 'vat_prepayment')"})
    for (const auto& row : aufKontenLesen(DB, "SELECT b.`id` FROM `bookings` b WHERE b.`betrieb_id` = ? AND " +
                                                   gueltig + " AND b.`booking_date` BETWEEN ? AND ?",
                                          {betrieb, von, bis}, kontenMitSchluessel(DB, keys), std::nullopt))
      benutzt.insert(row.get<int64_t>(0));
  // j. non-deductible expenses
  sammle("SELECT b.`id` FROM `bookings` b JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` WHERE "
         "b.`betrieb_id` = ? AND da.`account_type` = 'expense' AND da.`report_key` IN " +
             na + " AND " + gueltig + " AND COALESCE(b.`is_vat_booking`, 0) = 0 AND b.`booking_date` BETWEEN ? AND ?",
         {betrieb, von, bis});

  // The share of a receipt booked on a fixed-asset account stays outside:
  // the EÜR takes its depreciation instead.
  for (const auto& x : alle)
    if ((x.b.SourceType == "incoming_invoice_expense" || x.b.SourceType == "self_billing_expense") &&
        x.b.DebitAccountType == "asset" &&
        (x.b.DebitReportKey == "fixed_property" || x.b.DebitReportKey == "fixed_equipment" ||
         x.b.DebitReportKey == "financial_assets"))
      benutzt.erase(x.b.ID);

  EuerUnusedResult r;
  // Counts all bookings loaded, before the loop moves the unused ones out of alle.
  r.Total = int64_t(alle.size());
  double net = 0, amount = 0;
  for (auto& x : alle) {
    if (benutzt.count(x.b.ID)) continue;
    // Reason and label must be set before the booking is moved into the result, since both read
    // its fields.
    x.b.Reason = euerUnusedReason(x.b.SourceType, x.cancelID, x.cancelled, x.storno, x.vat, x.b.DebitAccountType);
    x.b.SourceLabel = euerSourceLabel(x.b.SourceType);
    // Added unrounded and rounded once after the loop. Debit and credit are not told apart, so the
    // sums show the volume of the listed bookings and not a profit effect.
    net += x.b.NetAmount;
    amount += x.b.Amount;
    r.Bookings.push_back(std::move(x.b));
  }
  r.Unused = int64_t(r.Bookings.size());
  // Derived from Total rather than from the size of benutzt, which may hold ids from outside the
  // period. With 120 bookings loaded and 20 listed, Used is 100, even if the set holds 130 ids.
  r.Used = r.Total - r.Unused;
  r.SumNet = r2(net);
  r.SumAmount = r2(amount);
  return r;
}

}  // namespace kh::vat
