// PayPal payments on documents and payment links.
#include "betriebe/zahlungen/zahlungslink.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "betriebe/belege/beleg_intern.h"
#include "betriebe/belege/forderungen_intern.h"
#include "common/strings.h"
#include "money/money.h"

namespace kh::betriebe {

namespace {

double plR2(double v) { return money::RoundN(v, 2); }
// Empty text is stored as NULL, so that a missing reference or file name is not mistaken for a
// value.
db::Value plTextOderNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// Form encoding: unreserved characters stay, a blank becomes "+".
std::string plKodieren(const std::string& s) {
  // Works byte by byte: "@" is 0x40 and becomes "%40", and a UTF-8 "ü" becomes "%C3%BC". The loop
  // variable must be unsigned, since a negative char would index outside the digit table.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The PayPal account for the links of a business: active, released for
// links, with an address; the business's own before one for all.
std::optional<db::Row> plKonto(const DocumentRepository& r, int64_t betriebID) {
  // The sort key is 0 for the business's own account and 1 for a shared one; the lowest id decides
  // among equals. Callers read the columns by position: 0 name, 1 trimmed address, 2 mode.
  return fzQueryOpt(r,
                    "SELECT `name`, TRIM(`paypal_email`), `api_mode` FROM `paypal_accounts` WHERE `is_active` = 1 AND "
                    "`payment_link_enabled` = 1 AND TRIM(COALESCE(`paypal_email`, '')) <> '' AND (`betrieb_id` = ? "
                    "OR `betrieb_id` IS NULL) ORDER BY CASE WHEN `betrieb_id` IS NULL THEN 1 ELSE 0 END, `id` LIMIT 1",
                    {betriebID});
}

// A missing setting and a lasting read error both give an empty text, which makes the link use its
// default address. Transient errors are passed on so that the caller can decide whether they
// concern a running transaction.
std::string plEinstellung(const DocumentRepository& r, const std::string& key) {
  try {
    if (auto v = fzQueryOpt(r, "SELECT `value` FROM `settings` WHERE `key` = ?", {key}))
      return trim(v->get<std::string>(0));
  } catch (const std::exception& e) {
    if (db::isTransient(e)) throw;
  }
  return "";
}

}  // namespace

ApplyPaypalPaymentResult ApplyPaypalPayment(const DocumentRepository& repo, const ApplyPaypalPaymentInput& in) {
  // Checked before the transaction opens, so a refusal leaves the data untouched.
  if (in.LiquidityAccountID <= 0) throw Error("dem PayPal-Konto ist kein Buchungskonto zugeordnet");
  ApplyPaypalPaymentResult res;
  fzInTx(repo, [&](const DocumentRepository& r) {
    // Starts from an empty result, so no ids of an abandoned run remain should this body be
    // executed again.
    res = ApplyPaypalPaymentResult{};
    PaymentMeta m;
    m.Method = "paypal";
    m.Reference = in.Reference;
    // The sign is dropped: an amount of -119 is recorded as a payment of 119.
    r.RecordPayment(in.DocumentID, in.PaymentDate, plR2(std::abs(in.Amount)), in.LiquidityAccountID, in.UserID, m);
    // The new payment is found again as the newest PayPal row of this document with this
    // reference. An empty reference needs IS NULL, because a comparison with "=" never matches
    // NULL, and the parameter list is one shorter to fit.
    auto z = fzQueryOpt(r,
                        std::string("SELECT `id`, COALESCE(`main_db_source_id`, 0) FROM `payments` WHERE "
                                    "`document_id` = ? AND `method` = 'paypal' AND ") +
                            (in.Reference.empty() ? "`reference` IS NULL" : "`reference` = ?") +
                            " ORDER BY `id` DESC LIMIT 1",
                        in.Reference.empty() ? db::Params{in.DocumentID} : db::Params{in.DocumentID, in.Reference});
    // Both ids are required: the posting's id receives the import data and becomes the parent of
    // the fee posting. Throwing here undoes the payment.
    if (!z || z->get<int64_t>(0) <= 0 || z->get<int64_t>(1) <= 0)
      throw Error("PayPal-Zahlungsbuchung konnte nicht ermittelt werden");
    res.PaymentID = z->get<int64_t>(0);
    res.BookingID = z->get<int64_t>(1);
    const db::Value importiert = in.ImportedAt.empty() ? db::Value() : db::Value(in.ImportedAt);
    // One of the two values is enough for the update; the other is then written as NULL.
    if (!in.ImportFileName.empty() || !in.ImportedAt.empty()) {
      try {
        fzExec(r, "UPDATE `bookings` SET `import_file_name` = ?, `imported_at` = ? WHERE `id` = ?",
               {plTextOderNull(in.ImportFileName), importiert, res.BookingID});
      } catch (...) {
        belegFehlerWeiter("PayPal-Importmetadaten konnten nicht an der Zahlungsbuchung gespeichert werden");
      }
    }
    // A fee of 0.004 rounds to 0.00 and is skipped; 0.35 is posted. The return leaves only the
    // lambda, so the payment still commits, the event is still reported and FeeBookingID stays 0.
    const double gebuehr = plR2(std::abs(in.FeeAmount));
    if (gebuehr <= 0.004 || in.ExpenseAccountID <= 0) return;
    const Document d = r.Get(in.DocumentID);
    if (!r.Bookings) throw Error("Buchungsintegration nicht verfügbar");
    try {
      // Debits the expense account and credits the PayPal account, which lowers its balance by the
      // fee. The posting carries the imported transaction as its source.
      res.FeeBookingID = r.Bookings->CreateInvoiceBookingTypedTx(
          *r.Tx, d.BetriebID, in.ExpenseAccountID, in.LiquidityAccountID, 0, Zahlungsdatum(in.PaymentDate),
          "PayPal-Gebühr " + in.Reference, gebuehr, 0, "paypal_fee", in.TransactionID);
    } catch (...) {
      belegFehlerWeiter("PayPal-Gebühr konnte nicht gebucht werden");
    }
    try {
      // Links the fee to the payment's posting and adds the data that the call above does not
      // take. A UserID of 0 is stored as NULL.
      fzExec(r,
             "UPDATE `bookings` SET `parent_booking_id` = ?, `reference` = ?, `created_by` = ?, `import_file_name` = "
             "?, `imported_at` = ? WHERE `id` = ?",
             {res.BookingID, plTextOderNull(in.Reference), in.UserID > 0 ? db::Value(in.UserID) : db::Value(),
              plTextOderNull(in.ImportFileName), importiert, res.FeeBookingID});
    } catch (...) {
      belegFehlerWeiter("PayPal-Gebührenmetadaten konnten nicht gespeichert werden");
    }
  });
  // Uses the outer repository, since the one given to the lambda belongs to the finished
  // transaction.
  repo.meldeBelegEreignis(in.DocumentID, "zahlung");
  return res;
}

// Builds the address from its arguments alone, without database access. An empty result means that
// no link can be offered.
std::string PayPalZahlungslinkURL(const std::string& email, const std::string& apiMode, const Document* d,
                                  double open, const std::string& basis) {
  const std::string adresse = trim(email);
  if (adresse.empty() || !d || open < 0.005 || trim(d->DocumentNumber).empty()) return "";
  std::string b = basis;
  // Any mode other than "sandbox" leads to the live page, an empty one included. Trailing slashes
  // are cut off afterwards, so that a configured base does not produce "//cgi-bin".
  if (b.empty()) b = apiMode == "sandbox" ? "https://www.sandbox.paypal.com" : "https://www.paypal.com";
  while (!b.empty() && b.back() == '/') b.pop_back();
  const bool englisch = d->Belegsprache == "en";
  std::string waehrung = toUpper(trim(d->Currency));
  if (waehrung.empty()) waehrung = "EUR";
  char betrag[32];
  std::snprintf(betrag, sizeof betrag, "%.2f", open);
  // The map sorts by key, which fixes the order of the parameters from "amount" to "no_shipping".
  // The tests compare the complete address, so a new key changes their expected text.
  const std::map<std::string, std::string> q = {
      {"amount", betrag},
      {"business", adresse},
      {"cmd", "_xclick"},
      {"currency_code", waehrung},
      {"invoice", d->DocumentNumber},
      {"item_name", (englisch ? "Invoice " : "Rechnung ") + d->DocumentNumber},
      {"lc", englisch ? "GB" : "DE"},
      {"no_shipping", "1"},
  };
  std::string url = b + "/cgi-bin/webscr?";
  bool erstes = true;
  for (const auto& [k, v] : q) {
    if (!erstes) url += '&';
    erstes = false;
    url += plKodieren(k) + "=" + plKodieren(v);
  }
  return url;
}

std::string zahlungslinkLaden(const DocumentRepository& r, const Document& d) {
  if (d.ID <= 0 || d.DocumentType != "invoice" || !d.IsLocked || (!r.DB && !r.Tx)) return "";
  if (d.PaymentMethod && trim(*d.PaymentMethod) == "direct_debit") return "";
  // Taken from the document as loaded: 119 gross with 19 paid asks for 100.00. A stale document
  // would give a stale amount.
  const double offen = d.TotalGross - d.PaidAmount;
  if (offen < 0.005) return "";
  try {
    auto an = fzQueryOpt(r, "SELECT COALESCE(`paypal_link_enabled`, 0) FROM `betriebe` WHERE `id` = ?", {d.BetriebID});
    // The business must have links switched on, in addition to the release on the PayPal account
    // itself.
    if (!an || an->get<int64_t>(0) != 1) return "";
    auto k = plKonto(r, d.BetriebID);
    if (!k) return "";
    const std::string modus = k->at(2).isNull() ? "" : k->get<std::string>(2);
    return PayPalZahlungslinkURL(k->get<std::string>(1), modus, &d, offen,
                                 plEinstellung(r, modus == "sandbox" ? "paypal_link_base_sandbox"
                                                                     : "paypal_link_base_live"));
  } catch (const std::exception& e) {
    // Inside a transaction a transient error has to reach the code that runs it. Elsewhere the
    // document simply goes without a link.
    if (db::isTransient(e) && r.Tx) throw;
    return "";
  }
}

// An empty pair stands for no suitable account as well as for a failed read; only a transient
// error inside a transaction is thrown.
std::pair<std::string, std::string> ZahlungslinkKonto(const DocumentRepository& r, int64_t betriebID) {
  try {
    if (auto k = plKonto(r, betriebID)) return {k->get<std::string>(0), k->get<std::string>(1)};
  } catch (const std::exception& e) {
    if (db::isTransient(e) && r.Tx) throw;
  }
  return {"", ""};
}

}  // namespace kh::betriebe
