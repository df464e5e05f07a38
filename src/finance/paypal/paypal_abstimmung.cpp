// The PayPal balance against the statement lines and the books of the
// PayPal bank account.
#include <cmath>
#include <set>

#include "common/strings.h"
#include "finance/bankimport/bankimport.h"
#include "finance/ledger.h"
#include "finance/paypal/paypal.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

using money::Round2;

// The sign is tested on the rounded value, so -0.004 takes the plain branch. A negative amount is
// formatted from its absolute value behind the typographic minus U+2212, not the ASCII hyphen.
std::string betragDE(double v) {
  if (Round2(v) < 0) return "\xE2\x88\x92" + fmtde::Money(std::fabs(v));
  return fmtde::Money(v);
}

// Guthaben is read without a look at GuthabenBekannt, so the result means something only when that
// flag is set.
double PaypalAbstimmung::Differenz() const { return Round2(Guthaben - SaldoBuchhaltung); }

// Open and ignored lines do not prevent a true result, because SonstigeDifferenz already has them
// deducted. With a balance of 100, books at 80 and 20 still open, this is true although
// Differenz() gives 20. The limit 0.005 is half a cent, below which a double counts as zero.
bool PaypalAbstimmung::Stimmt() const {
  return GuthabenBekannt && !Veraltet && std::fabs(AnfangsbestandDifferenz) < 0.005 &&
         std::fabs(SonstigeDifferenz) < 0.005;
}

// Each cause of a difference adds its own sentence, and the sentences are joined by spaces. The
// result is empty when the balance is unknown or stale, and also when nothing deviates.
std::string PaypalAbstimmung::Hinweis() const {
  if (!GuthabenBekannt || Veraltet) return "";
  std::vector<std::string> s;
  if (AnfangsbestandBerechenbar && std::fabs(AnfangsbestandDifferenz) >= 0.005) {
    std::string t = "Der Anfangsbestand ";
    // An ISO date is turned round by position: 2026-03-05 becomes 05.03.2026. Fewer than ten
    // characters are printed as they stand, which also keeps substr within the string.
    if (!Stichtag.empty())
      t += "zum " + (Stichtag.size() >= 10 ? Stichtag.substr(8, 2) + "." + Stichtag.substr(5, 2) + "." + Stichtag.substr(0, 4)
                                           : Stichtag) +
           " ";
    t += "müsste laut PayPal " + betragDE(AnfangsbestandLautPaypal) + " betragen (eingetragen: " +
         betragDE(AnfangsbestandEingetragen) + ", Differenz " + betragDE(AnfangsbestandDifferenz) + ").";
    s.push_back(t);
  }
  if (OffenAnzahl > 0)
    s.push_back(std::to_string(OffenAnzahl) + " Position(en) über " + betragDE(Offen) +
                " sind im Abgleich noch nicht gebucht.");
  if (IgnoriertAnzahl > 0)
    s.push_back(std::to_string(IgnoriertAnzahl) + " ignorierte Position(en) über " + betragDE(Ignoriert) +
                " fehlen in der Buchhaltung.");
  if (std::fabs(SonstigeDifferenz) >= 0.005)
    s.push_back("Weitere Abweichung " + betragDE(SonstigeDifferenz) +
                " – z. B. Buchungen auf dem PayPal-Konto ohne PayPal-Bewegung oder Bewegungen vor dem ersten Import.");
  return join(s, " ");
}

std::string PaypalAbstimmung::Text() const {
  if (!GuthabenBekannt || Veraltet) return "";
  std::string t = "Guthaben laut PayPal " + betragDE(Guthaben) + ", Saldo in der Buchhaltung " + betragDE(SaldoBuchhaltung);
  // Stimmt() tolerates open and ignored lines, so their counts are tested as well before agreement
  // is reported.
  if (Stimmt() && OffenAnzahl == 0 && IgnoriertAnzahl == 0) return t + " – stimmt überein.";
  return t + ". " + Hinweis();
}

// Finds the most recent balance in a list of any order. Transactions without a balance, in a
// foreign currency or with a status to be skipped are passed over; a blank currency counts as EUR.
std::optional<PaypalGuthabenFund> PaypalGuthabenAusTransaktionen(const std::vector<PaypalTransaction>& txs) {
  std::optional<PaypalGuthabenFund> f;
  for (const auto& t : txs) {
    if (!t.Guthaben) continue;
    std::string w = toUpper(trim(t.Currency));
    if (!w.empty() && w != "EUR") continue;
    if (!paypalStatusUeberspringen(t.Status).empty()) continue;
    // The times are compared as text, which needs one common year-first format. With equal times
    // the later list entry wins.
    if (!f || t.TransactionDate >= f->Zeit) f = PaypalGuthabenFund{Round2(*t.Guthaben), t.TransactionDate};
  }
  return f;
}

// The condition on paypal_balance_at lets a balance replace an older or equally old one but not a
// newer one, so reading an old export again does no harm. A blank time writes nothing.
void PaypalGuthabenSpeichern(const db::DB& db, int64_t accountID, const std::string& zeit, double guthaben) {
  if (trim(zeit).empty()) return;
  db.exec("UPDATE `paypal_accounts` SET `paypal_balance` = ?, `paypal_balance_at` = ? WHERE `id` = ? AND "
          "(`paypal_balance_at` IS NULL OR `paypal_balance_at` <= ?)",
          {Round2(guthaben), zeit, accountID, zeit});
}

// Fills the result in stages and returns early: without a bank account it stays at its defaults,
// without a PayPal balance it holds just the book side, and with a stale balance the opening
// balance is not derived. Callers must therefore test the flags before using the figures.
PaypalAbstimmung PaypalKontoAbstimmen(const db::DB& db, int64_t accountID) {
  PaypalAbstimmung a;
  db::Row r = db.queryRow(
      "SELECT `bank_account_id`, `paypal_balance`, `paypal_balance_at` FROM `paypal_accounts` WHERE `id` = ?",
      {accountID});
  int64_t bank = r.opt<int64_t>(0).value_or(0);
  if (bank <= 0) return a;
  BankAccountSaldo s = BankAccountBalance(db, bank);
  a.SaldoBuchhaltung = Round2(s.Balance);
  a.AnfangsbestandEingetragen = Round2(s.OpeningBalance);
  a.Stichtag = s.OpeningBalanceDate.value_or("");
  if (r.at(1).isNull()) return a;
  a.GuthabenBekannt = true;
  a.Guthaben = Round2(r.get<double>(1));
  a.Stand = r.get<std::string>(2).substr(0, 19);
  std::string standTag = a.Stand.size() >= 10 ? a.Stand.substr(0, 10) : a.Stand;
  std::set<std::string> gesehen;
  double summe = 0;
  for (const auto& z : db.query("SELECT t.`end_to_end_id`, t.`id`, t.`transaction_date`, t.`amount`, t.`status` FROM "
                                "`bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = t.`import_id` WHERE "
                                "i.`bank_account_id` = ? AND i.`lauf_id` IS NULL ORDER BY t.`id`",
                                {bank})) {
    // A line without an end-to-end ID gets its own row id behind "#" as key, so such lines are not
    // taken for duplicates of one another. Where an ID repeats, the row with the lowest id counts.
    std::string key = z.at(0).isNull() || z.get<std::string>(0).empty() ? "#" + z.get<std::string>(1)
                                                                         : z.get<std::string>(0);
    if (!gesehen.insert(key).second) continue;
    std::string tag = normalizeDate(z.at(2));
    // This stands before the cut-off test, so a line later than the balance marks it stale even if
    // Stichtag excludes that line from the sum.
    if (tag > standTag) a.Veraltet = true;
    // Movements before Stichtag are already contained in the opening balance; a line dated on that
    // day is counted.
    if (!a.Stichtag.empty() && tag < a.Stichtag) continue;
    double betrag = z.get<double>(3);
    summe += betrag;
    std::string st = z.get<std::string>(4);
    // Lines with another status enter summe alone, since they are neither open nor ignored.
    if (st == "new" || st == "matched") {
      a.Offen += betrag;
      ++a.OffenAnzahl;
    } else if (st == "ignored") {
      a.Ignoriert += betrag;
      ++a.IgnoriertAnzahl;
    }
  }
  a.Offen = Round2(a.Offen);
  a.Ignoriert = Round2(a.Ignoriert);
  // summe now contains movements that the older balance lacks, so an opening balance derived from
  // the two would be wrong.
  if (a.Veraltet) return a;
  // With a balance of 500 and movements of 450, the opening balance must have been 50. If 30 is
  // entered, the difference is 20.
  a.AnfangsbestandLautPaypal = Round2(a.Guthaben - summe);
  a.AnfangsbestandBerechenbar = true;
  a.AnfangsbestandDifferenz = Round2(a.AnfangsbestandLautPaypal - a.AnfangsbestandEingetragen);
  // What the known causes leave over. Continuing the example with books at 430 and 50 still open:
  // 500 - 430 - 50 - 0 - 20 = 0, so everything is explained.
  a.SonstigeDifferenz =
      Round2(a.Guthaben - a.SaldoBuchhaltung - a.Offen - a.Ignoriert - a.AnfangsbestandDifferenz);
  return a;
}

// Writes the derived opening balance and reconciles again, so that the caller gets the figures
// after the change. It throws before writing if no opening balance could be derived.
PaypalAbstimmung PaypalAnfangsbestandUebernehmen(const db::DB& db, int64_t accountID) {
  PaypalAbstimmung a = PaypalKontoAbstimmen(db, accountID);
  if (!a.AnfangsbestandBerechenbar)
    throw Error("der Anfangsbestand laut PayPal lässt sich noch nicht ermitteln – bitte zuerst die Zahlungen abrufen "
                "bzw. einen PayPal-Export mit der Spalte „Guthaben“ einlesen");
  // The condition on account_type keeps a linked account of another type unchanged. The opening
  // date is left as it is.
  db.exec("UPDATE `bank_accounts` SET `opening_balance` = ? WHERE `account_type` = 'paypal' AND `id` = (SELECT "
          "`bank_account_id` FROM `paypal_accounts` WHERE `id` = ?)",
          {a.AnfangsbestandLautPaypal, accountID});
  return PaypalKontoAbstimmen(db, accountID);
}

}  // namespace kh::finance
