/*
 * Turns the text of an MT940 bank statement into transactions and, on request, reports statements
 * whose balances do not add up. The reader walks through the lines once with a single open
 * transaction: field 61 starts it, field 86 and its continuation lines add to the purpose, and the
 * next field 61, a balance or the end of the text closes it. On closing, the collected purpose is
 * split into its subfields, which give name, IBAN, mandate and references. An unreadable field 61
 * ends the whole reading with an error, so no partial list is returned.
 */
#include <re2/re2.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "contacts/sepa.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "finance/bankimport/leser.h"
#include "finance/bankimport/leser_intern.h"

namespace kh::finance {

namespace {

// The group around the alternatives lets the callers put a capture or a word boundary before it.
// The plus is part of the key, so the bare letters in a purpose do not count.
const char* const kSchluessel = "(SVWZ|EREF|KREF|MREF|CRED|DEBT|ABWA|ABWE)\\+";

// Values run on over subfields and carry blanks from the cutting of lines; identifiers are
// compared and stored without them.
std::string ohneLeerraum(std::string_view s) {
  std::string o;
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') o += c;
  return o;
}

struct SepaFelder {
  std::string mandat, glaeubiger;
};

// Finds all keys first, then takes as value what stands between one key and the next: in
// "MREF+M-77CRED+DE98..." the mandate ends where CRED begins. The first usable value wins; an
// invalid creditor identifier or a mandate that is empty or longer than 35 characters is passed
// over, and a later one may fill the field.
SepaFelder mt940SepaFelder(const std::string& text) {
  static const RE2 re(std::string("(") + kSchluessel + ")");
  struct Fund {
    std::string art;
    size_t anfang, ende;
  };
  std::vector<Fund> funde;
  re2::StringPiece rest(text);
  re2::StringPiece ganz, art;
  while (RE2::PartialMatch(rest, re, &ganz, &art)) {
    // Offsets are counted from the start of the whole text, not of the rest, because the values
    // are cut from it below.
    size_t anfang = ganz.data() - text.data();
    funde.push_back({std::string(art), anfang, anfang + ganz.size()});
    rest = re2::StringPiece(text.data() + anfang + ganz.size(), text.size() - anfang - ganz.size());
  }
  SepaFelder f;
  for (size_t i = 0; i < funde.size(); ++i) {
    size_t bis = i + 1 < funde.size() ? funde[i + 1].anfang : text.size();
    std::string wert = ohneLeerraum(std::string_view(text).substr(funde[i].ende, bis - funde[i].ende));
    if (funde[i].art == "CRED" && f.glaeubiger.empty()) {
      std::string n = contacts::NormalizeGlaeubigerID(wert);
      if (leser::glaeubigerGueltig(n)) f.glaeubiger = n;
    } else if (funde[i].art == "MREF" && f.mandat.empty() && !wert.empty() && wert.size() <= 35) {
      f.mandat = wert;
    }
  }
  return f;
}

std::string mt940EndToEnd(const std::string& text) {
  // No word boundary before the keys, since the subfields come joined without blanks: "EREF+ABC
  // 123SVWZ+Rechnung 1" gives "ABC123".
  static const RE2 re("EREF\\+([^+?]*?)(?:(?:SVWZ|KREF|MREF|CRED|DEBT|ABWA|ABWE)\\+|$)");
  std::string g;
  if (!RE2::PartialMatch(text, re, &g)) return "";
  g = ohneLeerraum(g);
  if (g.empty() || toUpper(g) == "NOTPROVIDED" || g.size() >= 36) return "";
  return g;
}

// Works on the complete purpose and therefore runs once, when the transaction is closed; the sign
// of the amount must be set by then, as it decides whose name and IBAN these are.
void abschliessen(BankImportTx& t) {
  std::string text = t.Reference;
  // The text begins with the three-digit transaction code; 109 and 159 mark a return even if no
  // word in the text says so.
  if (text.size() > 2 && (startsWith(text, "109") || startsWith(text, "159"))) t.IsReturn = true;
  if (text.find('?') != std::string::npos) {
    static const RE2 teil("\\?(\\d{2})([^?]*)");
    re2::StringPiece rest(text);
    std::string nr, inhalt;
    std::vector<std::string> zweck, posten;
    std::string name, iban;
    while (RE2::FindAndConsume(&rest, teil, &nr, &inhalt)) {
      if (nr == "00") posten.push_back(inhalt);
      std::string x = trim(inhalt);
      if (x.empty()) continue;
      int n = std::stoi(nr);
      // ?60 to ?63 continue the purpose of ?20 to ?29.
      if ((n >= 20 && n <= 29) || (n >= 60 && n <= 63)) zweck.push_back(x);
      else if (n == 32 || n == 33) name += x;
      else if (n == 31) iban = x;
    }
    if (!zweck.empty()) {
      // Joined without blanks for the keys, because a value may be cut between two subfields;
      // joined with blanks further down for the readable purpose, where the word boundary before a
      // key needs them.
      std::string zusammen = join(zweck, "");
      SepaFelder f = mt940SepaFelder(zusammen);
      if (t.MandateID.empty() && !f.mandat.empty()) {
        t.MandateID = f.mandat;
        // Records that the mandate was read from free text and not delivered in a field of its
        // own.
        t.MandatAusText = true;
      }
      if (t.EndToEndID.empty()) t.EndToEndID = mt940EndToEnd(zusammen);
      if (t.SepaCreditorID.empty()) t.SepaCreditorID = f.glaeubiger;
      static const RE2 schluessel(std::string("\\b") + kSchluessel);
      static const RE2 leer("\\s{2,}");
      std::string r = join(zweck, " ");
      RE2::GlobalReplace(&r, schluessel, " ");
      RE2::GlobalReplace(&r, leer, " ");
      t.Reference = trim(r);
    }
    for (const auto& p : posten) leser::ruecklaeuferAusText(t, p);
    // For money coming in the other side is the debtor, for money going out the creditor.
    if (!name.empty()) (t.Amount >= 0 ? t.DebtorName : t.CreditorName) = name;
    static const RE2 ibanForm("^[A-Z]{2}\\d{2}[A-Z0-9]+$");
    std::string ib = toUpper(iban);
    // Account numbers that do not have the form of an IBAN are dropped.
    if (RE2::FullMatch(ib, ibanForm)) (t.Amount >= 0 ? t.DebtorIBAN : t.CreditorIBAN) = ib;
  }
  // Runs for text without subfields as well, where a return shows just in its words.
  leser::ruecklaeuferAusText(t, "");
}

}  // namespace

// Empty when opening balance plus sum equals the closing balance to the cent. Both sides are
// rounded first, so that the error of many added doubles raises no hint: 100.00 and -7.50 must
// close at 92.50.
std::string saldenLuecke(size_t nummer, const std::string& iban, double eroeffnung, double summe, double schluss) {
  if (std::abs(money::RoundN(eroeffnung + summe, 2) - money::RoundN(schluss, 2)) < 0.005) return "";
  return "Auszug " + std::to_string(nummer) + (iban.empty() ? "" : " (IBAN " + iban + ")") + ": Anfangssaldo " +
         fmtde::Money(eroeffnung) + " und Umsätze " + fmtde::Money(money::RoundN(summe, 2)) +
         " ergeben nicht den Schlusssaldo " + fmtde::Money(schluss) + " – möglicherweise fehlen Auszüge.";
}

std::vector<BankImportTx> ParseMT940(std::string_view content) { return ParseMT940(content, nullptr); }

// The hints are optional: with a null pointer a gap in the balances goes unreported. Either way it
// does not stop the reading.
std::vector<BankImportTx> ParseMT940(std::string_view content, std::vector<std::string>* hinweise) {
  if (content.size() >= 3 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  // Statements of German banks come in UTF-8 or, often, Windows-1252; the
  // lines are stored as UTF-8 text.
  std::string text = validUTF8(content) ? std::string(content) : NachUtf8(content, true);
  std::string norm;
  norm.reserve(text.size());
  // CR LF and a lone CR both become one LF, so the split below sees one kind of line end.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      norm += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      norm += text[i];
    }
  }
  static const RE2 zeile61(":61:(\\d{6})(\\d{4})?(R?[CD])([A-Z])?(\\d+,\\d*)");
  static const RE2 feldTag(":\\d{2}[A-Z]?:");
  // Balances: C or D, date YYMMDD, currency, amount with a decimal comma.
  static const RE2 saldoFeld(":6[02][FM]:([CD])\\d{6}([A-Z]{3})(\\d+,\\d*)");
  std::vector<BankImportTx> out;
  bool aktiv = false, offen = false;
  size_t buchungen = 0;
  BankImportTx t;
  std::string waehrungDesAuszugs, konto;
  double eroeffnung = 0, summe = 0;
  bool hatEroeffnung = false;
  size_t auszug = 0;
  auto saldo = [](const std::string& cd, std::string b) {
    for (char& c : b)
      if (c == ',') c = '.';
    double v = 0;
    leser::zahlLesen(b, v);
    return cd == "D" ? -v : v;
  };
  // Closes the open transaction, if there is one, and resets the state for the next. Calling it
  // with none open does no harm, so each place that ends a transaction may call it.
  auto fertig = [&] {
    // A line of zero amount (the closing's information line) moves no
    // money: it is no transaction, as camt gives none for it.
    if (aktiv && t.Amount != 0) {
      abschliessen(t);
      t.Currency = waehrungDesAuszugs;
      summe += t.Amount;
      out.push_back(std::move(t));
    }
    t = BankImportTx();
    aktiv = false;
    offen = false;
  };
  for (auto& roh : split(norm, '\n')) {
    std::string z = roh;
    while (!z.empty() && (z.back() == ' ' || z.back() == '\t')) z.pop_back();
    if (z.empty() || z == "-") continue;
    // Lines are cut at 65 characters wherever the text stands: a blank at
    // the end of a purpose line belongs to it ("Müller " + "Bau").
    const std::string mitEnde = roh;
    std::string wert, buchung, marke, waehrung, betrag;
    if (startsWith(z, ":25:")) konto = trim(z.substr(4));
    std::string sCd, sW, sB;
    if ((startsWith(z, ":60") || startsWith(z, ":62")) && RE2::PartialMatch(z, saldoFeld, &sCd, &sW, &sB)) {
      // Must come before the currency and the sum change: the last transaction still belongs to
      // the old currency and has to be in the sum before the closing balance is compared.
      fertig();
      if (z[2] == '0') {
        // The first opening balance of a statement (":60F:" or the
        // intermediate ":60M:" of its next page).
        waehrungDesAuszugs = sW;
        if (!hatEroeffnung) {
          ++auszug;
          eroeffnung = saldo(sCd, sB);
          summe = 0;
          hatEroeffnung = true;
        }
      } else if (z[3] == 'F' && hatEroeffnung) {
        if (hinweise) {
          auto h = saldenLuecke(auszug, konto, eroeffnung, summe, saldo(sCd, sB));
          if (!h.empty()) hinweise->push_back(std::move(h));
        }
        hatEroeffnung = false;
      }
      continue;
    }
    re2::StringPiece zp(z);
    if (startsWith(z, ":61:")) {
      // Counted before the line is read, so that an error names the line at fault; lines of zero
      // amount count too.
      const std::string wo = "Buchung " + std::to_string(++buchungen) + " (:61:)";
      if (!RE2::Consume(&zp, zeile61, &wert, &buchung, &marke, &waehrung, &betrag))
        throw Invalid("„" + wo + "“: «" + z.substr(4, 40) + "» ist keine lesbare Umsatzzeile (Valuta, Soll/Haben, Betrag).");
      fertig();
      aktiv = true;
      std::string jahr = "20" + wert.substr(0, 2), monat = wert.substr(2, 2);
      t.ValueDate = jahr + "-" + monat + "-" + wert.substr(4, 2);
      if (!buchung.empty()) {
        int j = std::stoi(jahr);
        std::string bm = buchung.substr(0, 2);
        // The booking date has no year. Value date 2026-01-05 with booking day 1230 belongs to
        // 2025, value date 2025-12-31 with 0101 to 2026.
        if (monat == "01" && bm == "12") --j;
        if (monat == "12" && bm == "01") ++j;
        t.Date = std::to_string(j) + "-" + bm + "-" + buchung.substr(2, 2);
      } else {
        t.Date = t.ValueDate;
      }
      t.ValueDate = fmtde::fremdDatum(t.ValueDate, wo + ", Valuta");
      t.Date = fmtde::fremdDatum(t.Date, wo + ", Buchungsdatum");
      double v = fmtde::fremdBetrag(betrag, wo + ", Betrag");
      // R marks a reversal: a reversed credit (RC) takes money away, a reversed debit (RD) brings
      // it back.
      if (marke == "D" || marke == "RC") v = -v;
      t.Amount = v;
      t.IsReturn = marke == "RC" || marke == "RD";
      continue;
    }
    if (startsWith(z, ":86:")) {
      // A field 86 with no open transaction, before the first field 61 or after a balance, is not
      // about a transaction and is skipped.
      if (aktiv) {
        t.Reference += mitEnde.substr(4);
        offen = true;
      }
      continue;
    }
    re2::StringPiece tp(z);
    // Any other field ends the purpose, so its text and what follows it are not appended.
    if (RE2::Consume(&tp, feldTag)) {
      offen = false;
      continue;
    }
    if (offen) t.Reference += mitEnde;
  }
  // The text may end without a closing balance; without this call the last transaction would be
  // lost.
  fertig();
  return out;
}

}  // namespace kh::finance
