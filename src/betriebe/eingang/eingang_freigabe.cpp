// Payment approval (four-eyes principle) and the SEPA transfer request of
// an incoming invoice.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_intern.h"
#include "betriebe/stamm/kennungen.h"
#include "betriebe/sepa/refund_sepa.h"
#include "common/error.h"
#include "common/strings.h"
#include "db/kept.h"
#include "money/money.h"
#include "settings/vat.h"

namespace kh::betriebe::eingang {

using money::RoundN;

namespace {

// Brings a stored timestamp to "YYYY-MM-DD HH:MM:SS": "2025-03-07T14:05:09Z" becomes "2025-03-07
// 14:05:09". The T is replaced only at position 10, and everything after 19 characters, such as
// fractions or a zone, is dropped. Shorter text passes unchanged.
std::string zeitText(const db::Value& v) {
  std::string s = v.asString();
  if (s.size() >= 19 && s[10] == 'T') s[10] = ' ';
  return s.substr(0, 19);
}

// The gross in euros as the approval compares it: unrounded.
double euroFuerFreigabe(double gross, const std::string& currency, std::optional<double> rate) {
  // The rate is foreign units per euro, hence the division: 110 at a rate of 1.1 gives 100.
  // Without a positive rate the foreign figure itself is compared with the threshold.
  // FreigabeOffenIDs repeats this conversion in SQL, so a change here belongs there too.
  std::string c = toUpper(trim(currency));
  if (!c.empty() && c != "EUR" && rate && *rate > 0) return gross / *rate;
  return gross;
}

}  // namespace

// Reads the threshold as typed in the settings. A comma marks the decimals and turns all dots into
// thousands separators: "1.500,50" becomes 1500.5. Without a comma a dot is the decimal point, so
// "250.50" stays 250.5.
double freigabeSchwelle(const std::string& text) {
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t') s += c;
  if (s.find(',') != std::string::npos) {
    std::string t;
    for (char c : s)
      if (c != '.') t += c == ',' ? '.' : c;
    s = t;
  }
  if (s.empty()) return 0;
  char* ende = nullptr;
  double v = std::strtod(s.c_str(), &ende);
  // Leftover text ("500EUR"), zero, negative numbers and NaN all end as 0. A threshold of 0 is the
  // strict case: with the rule switched on, every positive amount then needs approval.
  if (*ende != '\0' || !(v > 0)) return 0;
  return v;
}

std::pair<bool, double> LadeFreigabeRegel(const db::DB& db) {
  // Every view of an invoice asks: both settings in one statement, kept
  // while the database is unchanged.
  static db::Kept<int, std::pair<bool, double>> gemerkt(4);
  // The version of the settings decides whether the kept pair still holds; the key is a constant 0
  // because the rule depends on no argument.
  return gemerkt.get(db.version(daten::kEinstellungen), 0, [&] {
    std::string an, ab;
    for (const auto& r : db.query("SELECT `key`, `value` FROM `settings` WHERE `key` IN ('eingang_freigabe', "
                                  "'eingang_freigabe_ab')"))
      (r.get<std::string>(0) == "eingang_freigabe" ? an : ab) = r.opt<std::string>(1).value_or("");
    // Only the value "1" switches the rule on. A missing row leaves its string empty, which means
    // off, or a threshold of 0.
    return std::pair{trim(an) == "1", freigabeSchwelle(ab)};
  });
}

Freigabe IncomingInvoiceRepository::FreigabeStand(int64_t id) const {
  // Plain reads: on SQLite a dedicated connection would be the writer, and
  // each use of it makes the values kept for the pages (the menu's
  // counters) stale.
  auto r = DB.queryRow(
      "SELECT i.`total_gross`, i.`exchange_rate`, COALESCE(i.`currency`,'EUR'), i.`status`, i.`uploaded_by`, "
      "i.`approved_by`, i.`approved_at`, u.`display_name` FROM `incoming_invoices` i LEFT JOIN `users` u ON u.`id` = "
      "i.`approved_by` WHERE i.`id` = ?",
      {id});
  Freigabe f;
  // 0 stands for an unknown uploader; Freigeben then has nobody to compare the approver with.
  f.Erfasser = r.opt<int64_t>(4).value_or(0);
  // approved_by alone decides whether approval was given. The name comes from a LEFT JOIN, so an
  // approval whose user row no longer exists still counts and merely shows an empty name.
  if (auto a = r.opt<int64_t>(5)) {
    f.Erteilt = true;
    f.VonID = *a;
    f.Von = r.opt<std::string>(7).value_or("");
    f.Am = zeitText(r.at(6));
  }
  auto [an, schwelle] = LadeFreigabeRegel(DB);
  const double betrag = euroFuerFreigabe(r.opt<double>(0).value_or(0), r.get<std::string>(2), r.opt<double>(1));
  const std::string status = r.get<std::string>(3);
  // Half a cent of tolerance keeps currency conversion from slipping under the limit: with a
  // threshold of 500, a converted 499.996 still needs approval, while 499.99 does not. Zero and
  // negative amounts need none. This is worked out independently of whether approval was already
  // given.
  f.Noetig = an && betrag > 0 && schwelle <= betrag + 0.005 && status != "cancelled" && status != "rejected";
  return f;
}

void IncomingInvoiceRepository::FreigabePruefen(int64_t id) const {
  if (FreigabeStand(id).Offen())
    throw Error("die Rechnung muss vor der Zahlung freigegeben werden (Vier-Augen-Prinzip, Einstellungen › Finanzen)");
}

void IncomingInvoiceRepository::Freigeben(int64_t id, int64_t userID) const {
  Freigabe f = FreigabeStand(id);
  // A second approval is a silent no-op, so the first approver and time stay on record.
  if (f.Erteilt) return;
  const std::string status =
      DB.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<std::string>(0);
  if (status != "booked" && status != "paid") throw Error("bitte die Rechnung zuerst prüfen und buchen, dann freigeben");
  if (f.Erfasser > 0 && f.Erfasser == userID)
    throw Error("Vier-Augen-Prinzip: Wer die Rechnung erfasst hat, kann sie nicht selbst freigeben");
  // Two users may both pass the check above at the same moment. The IS NULL condition lets only
  // the first update take effect; the second matches no row.
  DB.exec("UPDATE `incoming_invoices` SET `approved_by` = ?, `approved_at` = ? WHERE `id` = ? AND `approved_by` IS NULL",
          {userID, ortszeit("%Y-%m-%d %H:%M:%S"), id});
}

// Approval can be withdrawn only while no money has moved and no transfer is pending. Check and
// update share one transaction, so the update rests on what was just read.
void IncomingInvoiceRepository::FreigabeZuruecknehmen(int64_t id) const {
  db::mitWiederholung([&] {
    auto tx = DB.begin();
    std::string sql = "SELECT COALESCE(`paid_amount`,0) FROM `incoming_invoices` WHERE `id` = ?";
    // On MariaDB the row lock keeps paid_amount from changing between this read and the commit.
    if (tx.dialect() == db::kMariaDB) sql += " FOR UPDATE";
    auto bezahlt = tx.queryOpt(sql, {id});
    // Cancelled and returned requests don't count, so approval can be withdrawn again after a
    // transfer fell through.
    const int64_t vorgemerkt =
        tx.queryRow("SELECT COUNT(*) FROM `sepa_requests` WHERE `source_type` = 'incoming_invoice' AND `source_id` = ? "
                    "AND `status` NOT IN ('cancelled','returned')",
                    {id})
            .get<int64_t>(0);
    // The absolute value makes a negative paid amount block as well; anything under half a cent
    // counts as unpaid.
    if ((bezahlt && std::fabs(bezahlt->get<double>(0)) >= 0.005) || vorgemerkt > 0)
      throw Error(
          "die Rechnung ist bereits (teilweise) bezahlt oder zur Überweisung vorgemerkt – die Freigabe kann nicht mehr "
          "zurückgenommen werden");
    tx.exec("UPDATE `incoming_invoices` SET `approved_by` = NULL, `approved_at` = NULL WHERE `id` = ?", {id});
    tx.commit();
  });
}

// The list counterpart of FreigabeStand, done in one query instead of one per invoice. It is
// narrower: only booked invoices that are not yet fully paid appear. With the rule off, the set is
// empty.
std::set<int64_t> IncomingInvoiceRepository::FreigabeOffenIDs(int64_t betriebID) const {
  std::set<int64_t> ids;
  auto [an, schwelle] = LadeFreigabeRegel(DB);
  if (!an) return ids;
  std::string sql =
      "SELECT `id` FROM `incoming_invoices` WHERE `approved_by` IS NULL AND `status` = 'booked' AND (CASE WHEN "
      "COALESCE(`currency`,'EUR') <> 'EUR' AND `exchange_rate` > 0 THEN `total_gross` / `exchange_rate` ELSE "
      "`total_gross` END) >= ? AND `total_gross` > 0 AND COALESCE(`paid_amount`,0) < `total_gross`";
  // The same half cent as in FreigabeStand, moved to the other side of the comparison: a threshold
  // of 500 is asked as >= 499.995.
  db::Params p{schwelle - 0.005};
  // A betriebID of 0 or less means no restriction.
  if (betriebID > 0) {
    sql += " AND `betrieb_id` = ?";
    p.push_back(betriebID);
  }
  for (const auto& r : DB.query(sql, p)) ids.insert(r.get<int64_t>(0));
  return ids;
}

// ---- SEPA transfer request -------------------------------------------------

IncomingSepaTransferResult IncomingInvoiceRepository::CreateSepaTransfer(int64_t id) const {
  IncomingInvoice inv;
  try {
    inv = Get(id);
  } catch (const std::exception&) {
    weiter("Eingangsrechnung nicht gefunden: ");
  }
  if (inv.Status != "booked" && inv.Status != "paid")
    throw Error("bitte die Rechnung zuerst buchen, bevor eine Überweisung erstellt wird");
  if (inv.TotalGross < 0)
    throw Error(
        "für eine Storno-/Gutschriftsrechnung kann keine SEPA-Überweisung erstellt werden - der Betrag ist negativ. "
        "Eine Erstattung des Lieferanten wird als Zahlungseingang erfasst");
  if (inv.Status == "booked") FreigabePruefen(id);

  // Drops inner spaces too, so an IBAN printed in groups of four compares equal to one stored
  // without gaps.
  auto ohneLeer = [](const std::string& s) {
    std::string t;
    for (char c : trim(s))
      if (c != ' ') t += c;
    return t;
  };
  std::string iban = ohneLeer(inv.VendorIBAN), bic = trim(inv.VendorBIC), name = trim(inv.VendorName);
  if (inv.ContactID && *inv.ContactID > 0) {
    auto c = DB.queryOpt(
        "SELECT COALESCE(`company`,''), COALESCE(`first_name`,''), COALESCE(`last_name`,''), "
        "COALESCE(`account_holder`,''), COALESCE(`iban`,''), COALESCE(`bic`,'') FROM `contacts` WHERE `id` = ?",
        {*inv.ContactID});
    if (c) {
      const std::string kontaktIban = ohneLeer(c->get<std::string>(4));
      // An IBAN read from a received invoice must not redirect the money
      // away from the account the supplier's contact holds.
      if (!iban.empty() && !kontaktIban.empty() && toUpper(iban) != toUpper(kontaktIban))
        throw Error("die IBAN der Rechnung (" + iban + ") weicht von der IBAN des Lieferanten im Kontakt (" +
                    kontaktIban + ") ab – bitte prüfen und in der Rechnung bzw. im Kontakt korrigieren");
      // The contact's bank details step in only when the invoice carries no IBAN. BIC and name
      // found on the invoice are still kept then; only blanks are filled.
      if (iban.empty()) {
        iban = kontaktIban;
        if (bic.empty()) bic = trim(c->get<std::string>(5));
        if (name.empty()) {
          // Order of preference: account holder, company, then first and last name. The trim
          // removes the stray space when one of the two is missing.
          name = trim(c->get<std::string>(3));
          if (name.empty()) name = trim(c->get<std::string>(0));
          if (name.empty()) name = trim(c->get<std::string>(1) + " " + c->get<std::string>(2));
        }
      }
    }
  }
  if (iban.empty()) throw Error("für diesen Lieferanten ist keine IBAN hinterlegt – Überweisung nicht möglich");
  if (!IsValidIBAN(iban))
    throw Error("die IBAN des Lieferanten (" + iban +
                ") ist ungültig (Prüfziffer) – bitte in der Rechnung bzw. im Kontakt korrigieren");
  // Serves only as a test that a euro value can be found; the amount to transfer comes from
  // Faelligkeit below.
  auto ge = InEuro(inv, inv.TotalGross);
  if (!ge)
    throw Error("diese Rechnung lautet auf " + toUpper(trim(inv.Currency)) +
                " ohne hinterlegten Wechselkurs – ohne Kurs kann kein Euro-Überweisungsbetrag ermittelt werden");
  IncomingSepaTransferResult res;
  // What the supplier asks, as the group's reckoning has it (its credit
  // notes taken off, the file's amount due where the books differ).
  const EingangFaellig f = Faelligkeit(inv);
  const double offen = RoundN(f.LautBeleg, 2);
  // After rounding to cents the smallest real debt is 0.01, so 0.004 separates it from
  // floating-point noise. Nothing due is reported through AlreadyPaid rather than as an error, and
  // sepa_requests stays untouched.
  if (offen <= 0.004) {
    res.AlreadyPaid = true;
    return res;
  }
  const std::string ref = trim(inv.InvoiceNumber).empty() ? "ER-" + std::to_string(inv.ID) : inv.InvoiceNumber;
  std::string text = "Rechnung " + ref;
  if (!trim(inv.Reference).empty()) text += " / " + trim(inv.Reference);
  std::string datum = settings::heute();
  double betrag = offen;
  // The discount while nothing of ours was paid: down payments set off
  // after the final invoice was booked were settled before any payment.
  if (f.SkontoZulaessig) {
    // The discount is tested against the banking day derived from today, not against today itself.
    const auto heute = std::chrono::sys_days{uhr::heute()};
    const auto tag = std::chrono::year_month_day{SepaNaechsterGeschaeftstag(heute, 0)};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(tag.year()), static_cast<unsigned>(tag.month()),
                  static_cast<unsigned>(tag.day()));
    const SkontoResult st = Skonto(inv, buf);
    // The discount may only lower the transfer. If Payable is 980 but just 950 is still open, the
    // test fails and 950 goes out without a discount note.
    if (st.Applies && st.Gross > 0.004 && st.Payable < offen) {
      betrag = st.Payable;
      char pct[32];
      // %g drops trailing zeros and the loop sets a decimal comma: 2.0 prints as "2", 2.5 as
      // "2,5".
      std::snprintf(pct, sizeof pct, "%g", st.Pct);
      std::string p = pct;
      for (auto& c : p)
        if (c == '.') c = ',';
      text += " abzgl. " + p + " % Skonto";
      // ISO dates compare correctly as text. A deadline still ahead becomes the requested date:
      // today 2025-03-10 with deadline 2025-03-14 requests the 14th. Otherwise today stands.
      if (!(st.Deadline < datum) && !st.Deadline.empty()) datum = st.Deadline;
      res.SkontoAbzug = st.Gross;
      res.SkontoFrist = st.Deadline;
    }
  }
  // SEPA allows 140 characters of remittance text. Shortening comes last because the discount note
  // lengthens the text.
  text = SepaKuerzen(text, 140);
  if (name.empty()) name = "Lieferant";

  db::mitWiederholung([&] {
    auto tx = DB.begin();
    // Read under lock: a request exported meanwhile is never reopened.
    std::string sql =
        "SELECT `status` FROM `sepa_requests` WHERE `source_type` = 'incoming_invoice' AND `source_id` = ?";
    if (tx.dialect() == db::kMariaDB) {
      // The invoice's row first: callers for the same invoice queue on it.
      // Locking only the missing request row takes a gap lock that every
      // caller holds at once, and their inserts then deadlock each other.
      GetTx(tx, id, true);
      sql += " FOR UPDATE";
    }
    auto vorhanden = tx.queryOpt(sql, {id});
    // Any other existing status, cancelled and returned included, falls through to the update
    // below, which reuses the row and sets it back to open instead of adding a second one.
    if (vorhanden && (vorhanden->get<std::string>(0) == "exported" || vorhanden->get<std::string>(0) == "paid"))
      throw Error(
          "die Zahlung ist bereits in einer SEPA-Datei exportiert – sie lässt sich nicht mehr ändern; bei Bedarf "
          "zuerst den Export unter Zahlungswesen → SEPA zurücknehmen");
    // The paying account is the active bank account tied to the invoice's payment ledger account;
    // the lowest id wins if several match. With no match the request is stored with a NULL
    // account.
    auto bank = tx.queryOpt(
        "SELECT ba.`id` FROM `incoming_invoices` i JOIN `bank_accounts` ba ON ba.`chart_account_id` = "
        "i.`main_db_payment_account_id` AND ba.`is_active` = 1 WHERE i.`id` = ? ORDER BY ba.`id` LIMIT 1",
        {id});
    db::Value bankID = bank ? db::Value(bank->get<int64_t>(0)) : db::Value();
    db::Value bicV = bic.empty() ? db::Value() : db::Value(bic);
    try {
      if (vorhanden)
        tx.exec(
            "UPDATE `sepa_requests` SET `bank_account_id` = ?, `account_holder` = ?, `iban` = ?, `bic` = ?, `amount` = "
            "?, `reference_number` = ?, `remittance_info` = ?, `requested_date` = ?, `status` = 'open' WHERE "
            "`source_type` = 'incoming_invoice' AND `source_id` = ? AND `status` NOT IN ('exported','paid')",
            {bankID, name, iban, bicV, betrag, ref, text, datum, id});
      else
        tx.exec(
            "INSERT INTO `sepa_requests` (`request_type`, `source_type`, `source_id`, `bank_account_id`, "
            "`account_holder`, `iban`, `bic`, `amount`, `reference_number`, `remittance_info`, `requested_date`, "
            "`status`) VALUES ('credit_transfer','incoming_invoice',?,?,?,?,?,?,?,?,?,'open')",
            {id, bankID, name, iban, bicV, betrag, ref, text, datum});
    } catch (const std::exception&) {
      weiter("SEPA-Überweisung konnte nicht angelegt werden: ");
    }
    tx.commit();
  });
  // Reached only after the commit. The amount is the one requested, so it already has any discount
  // taken off.
  res.Amount = betrag;
  res.Holder = name;
  return res;
}

}  // namespace kh::betriebe::eingang
