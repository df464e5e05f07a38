// PayPal transactions as statement lines of the PayPal bank account: the
// gross amount and the fee apart, currency conversions folded into one EUR
// line, holds, memo lines and pending or refused transactions left out.
#include <cmath>
#include <map>
#include <set>

#include "common/strings.h"
#include "common/utf8.h"
#include "finance/paypal/paypal.h"
#include "money/money.h"
#include "settings/vat.h"

namespace kh::finance {

namespace {

// Turns a list of PayPal transactions into bank statement lines and counts most kinds of
// transaction that yield none. PaypalAlsBankpositionen first indexes the list by ID and notes
// which transactions a EUR conversion refers to, then walks it once more;
// paypalStatusUeberspringen and paypalArt choose the branch, and position builds the line. Both
// preparing passes must cover the whole list first, because a payment and its conversion may stand
// in either order. Line keys come from the transaction ID, with -FEE added for the fee.
const char* const kPunkt = " \xC2\xB7 ";  // blank, middle dot, blank

// A transaction without a currency counts as EUR, so it passes the EUR checks below instead of
// being treated as foreign currency.
std::string waehrung(const PaypalTransaction& t) {
  std::string w = toUpper(trim(t.Currency));
  return w.empty() ? "EUR" : w;
}

bool enthaelt(const std::string& s, std::initializer_list<const char*> l) {
  for (const char* x : l)
    if (s.find(x) != std::string::npos) return true;
  return false;
}

// The first ten characters are the day: "2026-01-02 11:00:00" gives 2026-01-02. A shorter or empty
// date is replaced by settings::heute().
std::string datumDer(const PaypalTransaction& t) {
  std::string d = trim(t.TransactionDate);
  return d.size() >= 10 ? d.substr(0, 10) : settings::heute();
}

// Without a gross amount it is worked back from the net, which is gross plus a signed fee: 97.16 -
// (-2.84) gives 100.00.
double bruttoDer(const PaypalTransaction& t) {
  return t.GrossAmount != 0 ? money::Round2(t.GrossAmount) : money::Round2(t.Amount - t.FeeAmount);
}

std::string gegenseite(const PaypalTransaction& t) {
  std::string n = trim(t.CounterpartyName);
  if (n.empty()) n = trim(t.CounterpartyEmail);
  return n.empty() ? "PayPal" : n;
}

std::string zweck(const std::vector<std::string>& vorne, const PaypalTransaction& t) {
  std::vector<std::string> teile;
  for (const auto& v : vorne)
    if (auto x = trim(v); !x.empty()) teile.push_back(x);
  std::string ref = trim(t.Reference);
  if (!ref.empty()) teile.push_back(ref);
  std::string rn = trim(t.InvoiceNumber);
  // Left out when the reference already contains the number, even inside a longer text; uniqueJoin
  // below would drop only a piece that is equal as a whole.
  if (!rn.empty() && t.Reference.find(rn) == std::string::npos) teile.push_back("Rechnungsnr. " + rn);
  if (auto m = trim(t.CounterpartyEmail); !m.empty()) teile.push_back(m);
  teile.push_back("PayPal " + t.PaypalTransactionID);
  return uniqueJoin(teile, kPunkt);
}

BankImportTx position(const std::string& datum, const std::string& name, const std::string& z, const std::string& key,
                      double betrag) {
  BankImportTx b;
  b.Date = b.ValueDate = datum;
  b.Amount = money::Round2(betrag);
  std::string n = paypalKuerzen(name, 200);
  // The sign decides the side: money received names the other party as debtor, money paid as
  // creditor. Zero falls on the debtor side.
  if (b.Amount >= 0) b.DebtorName = n;
  else b.CreditorName = n;
  b.Reference = paypalKuerzen(z, 500);
  b.EndToEndID = b.AcctSvcrRef = key;
  return b;
}

}  // namespace

std::string PaypalGebuehrName(const std::string& kontoName) { return trim("PayPal-Gebühr " + trim(kontoName)); }
std::string PaypalTransferName(const std::string& kontoName) {
  return trim("PayPal-Transfer Bankkonto " + trim(kontoName));
}
// The prefixes repeat the texts built by the two functions above, so a change there has to be made
// here too.
bool PaypalInternePosition(const std::string& name) {
  std::string n = trim(name);
  return n.rfind("PayPal-Gebühr ", 0) == 0 || n.rfind("PayPal-Transfer Bankkonto ", 0) == 0;
}

std::string fmtBetrag(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2f", money::Round2(v));
  std::string s = buf;
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// Joins each run of white space into one blank and then limits the length, counted in characters
// and not bytes. A blank is written only when another character follows, so none is left at either
// end. The cut keeps max - 1 characters to leave room for the ellipsis.
std::string paypalKuerzen(const std::string& s, size_t max) {
  std::string t;
  bool blank = false;
  for (unsigned char c : s) {
    if (std::isspace(c)) {
      blank = true;
      continue;
    }
    if (blank && !t.empty()) t += ' ';
    blank = false;
    t += char(c);
  }
  if (runeCount(t) <= max) return t;
  return trim(ersteZeichen(t, max - 1)) + "…";
}

// An empty result means the transaction is to be booked. That includes unknown and empty states,
// so a new state that must not be booked has to be added to one of the lists.
std::string paypalStatusUeberspringen(const std::string& status) {
  std::string s = toLower(trim(status));
  for (auto x : {"p", "offen", "pending", "ausstehend", "in bearbeitung"})
    if (s == x) return "ausstehend";
  for (auto x : {"d", "denied", "expired", "canceled", "cancelled", "unclaimed", "geloescht", "gelöscht", "abgelehnt",
                 "abgelaufen", "verweigert", "nicht abgeholt"})
    if (s == x) return "abgelehnt";
  return "";
}

// Two sources are understood: an event code of T and four digits, decided by its first three
// characters (T0006 gives T00 and so "zahlung"), or a descriptive text searched for key words.
// Whatever matches nothing is a payment.
std::string paypalArt(const PaypalTransaction& t) {
  double vz = t.GrossAmount != 0 ? t.GrossAmount : t.Amount;
  std::string code = toUpper(trim(t.EventCode));
  bool tcode = code.size() == 5 && code[0] == 'T';
  for (size_t i = 1; tcode && i < 5; ++i) tcode = std::isdigit(static_cast<unsigned char>(code[i]));
  if (tcode) {
    std::string p = code.substr(0, 3);
    if (p == "T02") return "umrechnung";
    if (p == "T15") return "einbehalt";
    if (p == "T04") return "auszahlung";
    if (p == "T03") return "einzahlung";
    return "zahlung";
  }
  // Lower case of ASCII and the German umlauts, which the export's texts use.
  std::string c = toLower(code);
  // Each umlaut takes two bytes in UTF-8 in both cases, so the replacement keeps the length and
  // the search can go on at the same position.
  for (auto [g, k] : {std::pair{"Ä", "ä"}, {"Ö", "ö"}, {"Ü", "ü"}})
    for (size_t p = c.find(g); p != std::string::npos; p = c.find(g, p)) c.replace(p, 2, k);
  if (enthaelt(c, {"währungsumrechnung", "waehrungsumrechnung", "currency conversion"})) return "umrechnung";
  if (enthaelt(c, {"einbehalt", "account hold", "hold for", "reversal of general account hold"})) return "einbehalt";
  // The words for transfers count only with the fitting sign. A "withdraw" text with a positive
  // amount is therefore not taken as a payout and ends as a payment unless another rule matches.
  if (vz < 0 && enthaelt(c, {"allgemeine abbuchung", "abbuchung auf", "auszahlung", "withdraw", "transfer to bank"}))
    return "auszahlung";
  if (vz > 0 && enthaelt(c, {"bankgutschrift", "bankeinzahlung", "einzahlung vom", "add funds", "funding",
                             "transfer from bank", "deposit"}))
    return "einzahlung";
  return "zahlung";
}

PaypalPositionen PaypalAlsBankpositionen(const std::vector<PaypalTransaction>& txs, const std::string& kontoName) {
  PaypalPositionen erg;
  std::map<std::string, const PaypalTransaction*> nachID;
  // The pointers lead into txs, which stays unchanged during the call. If an ID occurs twice, the
  // later entry wins.
  for (const auto& t : txs) nachID[trim(t.PaypalTransactionID)] = &t;
  std::set<std::string> gedeckt;
  for (const auto& t : txs)
    if (paypalArt(t) == "umrechnung" && waehrung(t) == "EUR" && !trim(t.PaypalReferenceID).empty())
      gedeckt.insert(trim(t.PaypalReferenceID));
  for (const auto& t : txs) {
    if (toLower(trim(t.BalanceImpact)) == "memo") {
      ++erg.Memo;
      continue;
    }
    std::string st = paypalStatusUeberspringen(t.Status);
    if (st == "abgelehnt") {
      ++erg.Abgelehnt;
      continue;
    }
    if (st == "ausstehend") {
      ++erg.Ausstehend;
      continue;
    }
    std::string art = paypalArt(t);
    if (art == "einbehalt") {
      ++erg.Einbehalte;
      continue;
    }
    std::string d = datumDer(t), k = trim(t.PaypalTransactionID);
    if (art == "umrechnung") {
      // A conversion has one leg per currency. The foreign leg gives no line, since the EUR leg
      // carries the amount that reaches the statement.
      if (waehrung(t) != "EUR") continue;
      auto it = nachID.find(trim(t.PaypalReferenceID));
      // The EUR leg stands in for the foreign payment it refers to. A payment X of 50.00 USD with
      // a EUR leg of 45.10 gives one line of 45.10 with the name, purpose and key of X; the USD
      // amount appears in the text.
      if (it != nachID.end() && waehrung(*it->second) != "EUR") {
        const PaypalTransaction& ref = *it->second;
        std::string refArt = paypalArt(ref);
        std::string name = (refArt == "auszahlung" || refArt == "einzahlung") ? PaypalTransferName(kontoName)
                                                                               : gegenseite(ref);
        std::string vorne = "Fremdwährung " + fmtBetrag(bruttoDer(ref)) + " " + waehrung(ref);
        // The foreign fee is mentioned in the text only. This branch ends before the fee line
        // below, so no foreign amount is booked as euros.
        if (ref.FeeAmount != 0) vorne += " (Gebühr " + fmtBetrag(ref.FeeAmount) + " " + waehrung(ref) + ")";
        vorne += ", umgerechnet in Euro";
        erg.Zeilen.push_back(position(d, name, zweck({vorne}, ref), trim(ref.PaypalTransactionID), bruttoDer(t)));
      } else {
        erg.Zeilen.push_back(
            position(d, "PayPal-Währungsumrechnung", zweck({"Währungsumrechnung"}, t), k, bruttoDer(t)));
      }
      continue;
    }
    if (waehrung(t) != "EUR") {
      // A covered payment has its line through the EUR leg; counted here are those for which no
      // EUR amount is known.
      if (!gedeckt.count(k)) ++erg.Fremdwaehrung;
      continue;
    }
    double g = bruttoDer(t);
    if (art == "auszahlung")
      erg.Zeilen.push_back(position(d, PaypalTransferName(kontoName),
                                    zweck({"Auszahlung vom PayPal-Konto auf das Bankkonto"}, t), k, g));
    else if (art == "einzahlung")
      erg.Zeilen.push_back(position(d, PaypalTransferName(kontoName),
                                    zweck({"Einzahlung vom Bankkonto auf das PayPal-Konto"}, t), k, g));
    else if (g != 0)
      erg.Zeilen.push_back(position(d, gegenseite(t), zweck({}, t), k, g));
    // Gross and fee are separate lines: 100.00 with a fee of -2.84 gives 100.00 under key k and
    // -2.84 under k-FEE, together the net 97.16. The fee is booked even when the gross is zero and
    // no payment line was written.
    double f = money::Round2(t.FeeAmount);
    if (f != 0) {
      std::string z = "PayPal-Gebühr zu " + k + kPunkt + gegenseite(t);
      if (auto r = trim(t.Reference); !r.empty()) z += kPunkt + r;
      erg.Zeilen.push_back(position(d, PaypalGebuehrName(kontoName), z, k + "-FEE", f));
    }
  }
  return erg;
}

}  // namespace kh::finance
