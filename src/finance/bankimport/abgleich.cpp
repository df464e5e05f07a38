/*
 * Proposes for a bank line the open item or contract it most likely belongs to, working only on
 * the lists the caller passes in. Purpose and counterparty name go through matchText first,
 * because the search helpers compare bytes exactly. SuggestMatchKontext then tries a document
 * number, a unique amount, and a counterparty hint with a fitting amount, and returns at the first
 * stage that yields a result. The amount and counterparty stages prefer no proposal to a choice
 * between several candidates. Unbooked incoming invoices follow a similar ladder of their own,
 * while contracts are scored by points. The Stage in the result records which kind of evidence was
 * used, and TaugtFuerUnbeaufsichtigtesBuchen decides by it.
 */
#include "finance/bankimport/abgleich.h"

#include <re2/re2.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "common/strings.h"
#include "common/utf8.h"
#include "finance/bankimport/bankimport.h"
#include "contacts/text.h"
#include "money/money.h"

namespace kh::finance {

namespace {

// Amounts are doubles, so equality means less than half a cent apart: 19.99 and 19.992 are equal,
// 19.99 and 20.00 are not.
bool betragGleich(double a, double b) { return std::fabs(a - b) < 0.005; }
bool istZiffer(char c) { return c >= '0' && c <= '9'; }
// True for an empty text as well, so callers rule out the empty number themselves before asking.
bool nurZiffern(std::string_view s) {
  for (char c : s)
    if (!istZiffer(c)) return false;
  return true;
}
// Bytes from 0x80 up belong to multi-byte UTF-8 characters. Counting them as part of a word keeps
// an umlaut from acting as a word boundary.
bool wortByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || istZiffer(char(c)) || c >= 0x80;
}

// Finds the word only where no word byte touches it on either side: "MEIER" is found in "MEIER,
// HANS" but not in "MEIERS". The search goes on after a rejected place, since a later one may
// stand free.
bool enthaeltAlsWort(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
    bool links = pos == 0 || !wortByte(static_cast<unsigned char>(text[pos - 1]));
    size_t ende = pos + word.size();
    bool rechts = ende == text.size() || !wortByte(static_cast<unsigned char>(text[ende]));
    if (links && rechts) return true;
  }
  return false;
}

// Legal forms, titles and filler words that say nothing about who someone is. Without this list,
// two unrelated companies would overlap through a shared "GMBH" or "UND". Entries must be upper
// case, because they are compared with upper-cased words.
const std::set<std::string>& stoppWoerter() {
  static const std::set<std::string> w{"GMBH", "MBH",  "AG",    "UG",   "KG",  "OHG", "GBR",  "CO",
                                       "EK",   "HAFTUNGSBESCHRAENKT", "HAFTUNGSBESCHRÄNKT", "SE",  "INH",
                                       "INHABER", "UND", "DER", "DIE", "DAS", "VON", "HERR", "FRAU",
                                       "FIRMA", "SAGT", "DANKE"};
  return w;
}

// Splits a name into its distinctive upper-case words. Anything but A-Z, digits and code points
// from 192 up ends a word, so "Müller-Bau GmbH" gives the words before and after the hyphen and
// drops the legal form.
std::vector<std::string> namensWoerter(std::string_view name) {
  std::string u = contacts::text::upper(name);
  std::vector<std::string> out;
  std::string wort;
  // Counts characters, not bytes: "ÖL" has three bytes but two characters and is dropped as too
  // short.
  size_t zeichen = 0;
  auto fertig = [&] {
    if (zeichen >= 3 && !stoppWoerter().count(wort)) out.push_back(wort);
    wort.clear();
    zeichen = 0;
  };
  for (size_t i = 0; i < u.size();) {
    size_t start = i;
    char32_t cp = nextRune(u, i);
    bool teil = (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp >= 192;
    if (!teil) {
      fertig();
      continue;
    }
    wort.append(u, start, i - start);
    ++zeichen;
  }
  // The last word has no separator behind it, so it must be closed here.
  fertig();
  return out;
}

// Normalises the numbers like the purpose and drops the empty ones, so optional fields can be
// passed in unchecked.
std::vector<std::string> eigeneNummern(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) {
    std::string t = matchText(n);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// The scheme of a number as a pattern: digit runs of their length, the
// rest literally; none for pure digits or numbers of 3 bytes or less.
std::unique_ptr<RE2> nummernMuster(std::string_view number) {
  // Example: "RE-1001" becomes the pattern RE, a hyphen and exactly four digits. It then finds
  // "RE-1002" too, but not "RE-10010", as the match may not border on a digit.
  std::string n = matchText(number);
  if (n.size() <= 3 || nurZiffern(n)) return nullptr;
  std::string p;
  for (size_t i = 0; i < n.size();) {
    if (istZiffer(n[i])) {
      size_t k = 0;
      while (i < n.size() && istZiffer(n[i])) ++i, ++k;
      p += "\\d{" + std::to_string(k) + "}";
    } else {
      // Takes a whole UTF-8 character at a time, so that quoting never cuts one in half.
      size_t start = i;
      nextRune(n, i);
      p += RE2::QuoteMeta(n.substr(start, i - start));
    }
  }
  RE2::Options o;
  o.set_log_errors(false);
  auto re = std::make_unique<RE2>("(?:^|[^0-9])(" + p + ")(?:$|[^0-9])", o);
  if (!re->ok()) return nullptr;
  return re;
}

// A candidate of the amount stage. Refuted ones stay in the list, because they still count when
// the amount is tested for uniqueness.
struct Cand {
  MatchSuggestion s;
  bool widerlegt = false;
};

// Collects what speaks against a hit that rests on the amount alone: another document's number in
// the purpose, a counterparty name sharing no word with the candidate's names, or a payment method
// that does not fit the channel.
bool betragsTrefferWiderlegt(std::string_view P, std::string_view N, const std::vector<std::string>& own,
                             std::string_view candIBAN, const MatchGegenseite& g,
                             const std::vector<std::string>& names, std::string_view paymentMethod) {
  if (fremdeBelegnummer(P, own)) return true;
  // An equal IBAN outweighs a differing name. Candidates passed with an empty IBAN never get this
  // exemption, since ibanGleich is false for empty input.
  if (!N.empty() && !ibanGleich(g.IBAN, candIBAN) && !namensUeberschneidung(N, names)) return true;
  return !zahlwegPasst(paymentMethod, g.Kanal);
}

// A credit note's proposal that is in truth the refund of an invoice.
MatchSuggestion erstattungMarkiert(MatchSuggestion s, bool erstattung) {
  s.IstErstattung = erstattung;
  return s;
}

MatchSuggestion vorschlag(int64_t stage, MatchKind kind, int64_t id, std::string number, std::string party,
                          double open, std::string reason) {
  MatchSuggestion s;
  s.Stage = stage;
  s.Kind = std::move(kind);
  s.TargetID = id;
  s.Number = std::move(number);
  s.Party = std::move(party);
  s.OpenAmount = open;
  s.Reason = std::move(reason);
  return s;
}

// Prefers RechnungsNummer for display and falls back to InvoiceNumber when it is blank.
std::string liabilityNummer(const OpenLiability& l) {
  std::string n = contacts::text::trim(l.RechnungsNummer);
  return n.empty() ? l.InvoiceNumber : n;
}

// The pointer refers into the caller's vector and is null when no entry has the id.
const OpenReceivable* receivableMitID(const std::vector<OpenReceivable>& rs, int64_t id) {
  for (const auto& r : rs)
    if (r.DocumentID == id) return &r;
  return nullptr;
}

// Handles outgoing payments only. A number in the purpose wins over the amount; the amount alone
// counts only if exactly one invoice fits and neither number nor name contradicts it.
std::optional<MatchSuggestion> suggestUnbooked(std::string_view purpose, std::string_view counterpartyName,
                                               const std::vector<OpenUnbookedIncoming>& invoices, double amount,
                                               std::string_view tag) {
  if (!(amount < 0)) return std::nullopt;
  double r = money::RoundN(-amount, 2);
  std::vector<const OpenUnbookedIncoming*> treffer;
  for (const auto& i : invoices)
    if (UngebuchteZahlungPasst(i, r, tag)) treffer.push_back(&i);
  // The proposal carries the amount paid, not the invoice total, as its open amount. With a
  // discount or a part payment the two differ.
  auto mach = [r](const OpenUnbookedIncoming& i, int64_t stage, std::string reason) {
    return vorschlag(stage, "incoming_invoice_unbooked", i.InvoiceID, i.InvoiceNumber, i.VendorName, r,
                     std::move(reason));
  };
  std::string P = matchText(purpose), N = matchText(counterpartyName);
  if (!P.empty())
    for (auto* i : treffer)
      if (belegnummerTrifft(P, matchText(i->InvoiceNumber)))
        return mach(*i, 1, "Rechnungsnummer im Verwendungszweck (noch nicht gebucht)");
  // A down payment named by its number is paid in parts as well.
  if (!P.empty())
    for (const auto& i : invoices)
      if (i.Anzahlung && r < i.FaelligAm(tag) - 0.005 && belegnummerTrifft(P, matchText(i.InvoiceNumber)))
        return mach(i, 1, "Rechnungsnummer im Verwendungszweck, Teilzahlung der Anzahlung (noch nicht gebucht)");
  // IBAN, channel and payment method are passed empty, so only a foreign number or a name without
  // overlap can refute the hit here.
  if (treffer.size() == 1 &&
      !betragsTrefferWiderlegt(P, N, eigeneNummern({treffer[0]->InvoiceNumber}), "", MatchGegenseite{.Kanal = ""},
                               {treffer[0]->VendorName}, ""))
    return mach(*treffer[0], 2, "Eindeutige ungebuchte Eingangsrechnung über Betrag");
  return std::nullopt;
}

}  // namespace

// Tells whether a payment settles an unbooked invoice on the given day, either in full or with the
// discount. The betrag is compared as a positive value; callers flip the sign of the outgoing line
// beforehand.
bool UngebuchteZahlungPasst(const OpenUnbookedIncoming& i, double betrag, std::string_view tag) {
  const double am = i.FaelligAm(tag);
  // If nothing is due on that day, the gross amount is compared instead.
  const double faellig = am > 0.004 ? am : i.GrossAmount;
  if (betragGleich(faellig, betrag)) return true;
  // The discounted amount counts up to and including the deadline. Dates are compared as text,
  // which relies on the year-month-day form: "2026-01-15" still fits a deadline of "2026-01-15",
  // "2026-01-16" does not. Without a deadline or a full date the discount is accepted.
  return i.MitSkonto > 0.004 && betragGleich(i.MitSkonto, betrag) &&
         (i.SkontoFrist.empty() || tag.size() < 10 || tag.substr(0, 10) <= std::string_view(i.SkontoFrist));
}

// Stage 2 rests on the amount alone, which is too weak to book without a person looking at it.
// Contracts (0), numbers (1) and counterparty hits (3) pass.
bool TaugtFuerUnbeaufsichtigtesBuchen(const std::optional<MatchSuggestion>& s) { return s && s->Stage != 2; }

// The common form for comparisons, trimmed and upper-cased. Both sides of a search must have gone
// through it, or the same number in another case is missed.
std::string matchText(std::string_view s) { return contacts::text::upper(contacts::text::trim(s)); }

// Expects both texts in matchText form. Only the right edge is checked: "RE-10" is not found in
// "RE-100", while a prefix stuck to its front does not matter. In "RE-100 RE-10" the second place
// still hits.
bool belegnummerTrifft(std::string_view text, std::string_view number) {
  if (number.empty()) return false;
  for (size_t pos = text.find(number); pos != std::string_view::npos; pos = text.find(number, pos + 1)) {
    size_t ende = pos + number.size();
    if (ende == text.size() || !istZiffer(text[ende])) return true;
  }
  return false;
}

// Stricter search for purely numeric shop numbers, which are easily confused with amounts or parts
// of longer numbers. Numbers containing other characters take the ordinary document rule.
bool shopNummerTrifft(std::string_view text, std::string_view number) {
  if (number.empty()) return false;
  if (!nurZiffern(number)) return belegnummerTrifft(text, number);
  // One or two digits turn up in almost any purpose, for example in dates, and are no evidence.
  if (number.size() <= 2) return false;
  for (size_t pos = text.find(number); pos != std::string_view::npos; pos = text.find(number, pos + 1)) {
    bool links = pos == 0;
    if (!links) {
      char c = text[pos - 1];
      // A point or comma with a digit before it means the number is the tail of an amount: 234 is
      // refused in "1.234" but accepted in "NR.234".
      bool trenner = (c == '.' || c == ',') && pos >= 2 && istZiffer(text[pos - 2]);
      links = !istZiffer(c) && !trenner;
    }
    size_t ende = pos + number.size();
    bool rechts = ende == text.size();
    if (!rechts) {
      char c = text[ende];
      // The same on the right: 234 is refused in "234,50", but a full stop ending the sentence, as
      // in "234.", does no harm.
      bool trenner = (c == '.' || c == ',') && ende + 1 < text.size() && istZiffer(text[ende + 1]);
      rechts = !istZiffer(c) && !trenner;
    }
    if (links && rechts) return true;
  }
  return false;
}

// Tests both directions, since either side may carry the longer form: "MUSTER" fits "MUSTER GMBH"
// and the other way round.
bool nameTrifft(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  return enthaeltAlsWort(a, b) || enthaeltAlsWort(b, a);
}

// Ignores case and whitespace. The minimum of 15 characters, the length of the shortest national
// IBAN format, keeps two empty or truncated values from counting as equal.
bool ibanGleich(std::string_view a, std::string_view b) {
  auto norm = [](std::string_view s) {
    std::string o;
    for (char c : s)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') o += char(std::toupper(static_cast<unsigned char>(c)));
    return o;
  };
  std::string x = norm(a), y = norm(b);
  return x.size() >= 15 && x == y;
}

// True if the purpose names a number built like one of the candidate's own but not among them:
// with own number "RE-1001", the text "RE-1002" speaks against the candidate. Own numbers without
// a usable pattern, such as pure digits, are skipped.
bool fremdeBelegnummer(std::string_view purpose, const std::vector<std::string>& ownNumbers) {
  if (purpose.empty()) return false;
  std::string P = matchText(purpose);
  std::vector<std::string> own = eigeneNummern(ownNumbers);
  for (const auto& n : own) {
    auto re = nummernMuster(n);
    if (!re) continue;
    // Each find shortens the rest, and the start of the rest counts as a text start again. Two
    // numbers separated by a single space are therefore both seen, although the first match
    // consumes that space.
    re2::StringPiece rest(P);
    std::string treffer;
    while (RE2::FindAndConsume(&rest, *re, &treffer)) {
      bool eigene = false;
      // Compares with all own numbers, not just the one that gave the pattern, because a document
      // may carry several numbers of the same scheme.
      for (const auto& o : own) eigene = eigene || o == treffer;
      if (!eigene) return true;
    }
  }
  return false;
}

bool namensUeberschneidung(std::string_view counterpartyName, const std::vector<std::string>& candidateNames) {
  auto eigene = namensWoerter(counterpartyName);
  // A name made up only of stop words or short words proves nothing, so it does not count as a
  // contradiction.
  if (eigene.empty()) return true;
  std::set<std::string> s(eigene.begin(), eigene.end());
  for (const auto& n : candidateNames)
    for (const auto& w : namensWoerter(n))
      if (s.count(w)) return true;
  return false;
}

// Says whether the document's payment method could have arrived through this channel. An unset
// method or channel excludes nothing, nor does a channel other than the two handled here.
bool zahlwegPasst(std::string_view paymentMethod, std::string_view kanal) {
  std::string m = toLower(trim(paymentMethod));
  if (m.empty() || kanal.empty()) return true;
  if (kanal == "bank") return m != "cash" && m != "sumup" && m != "paypal";
  if (kanal == "paypal") return m == "paypal" || m == "manual";
  return true;
}

// Lists the open receivables whose number the purpose names, each document once.
// SuggestMatchKontext uses the count to recognise collective payments. The pointers are valid only
// while the caller's vector stays unchanged.
std::vector<const OpenReceivable*> GenannteForderungen(std::string_view purpose,
                                                       const std::vector<OpenReceivable>& receivables) {
  std::vector<const OpenReceivable*> out;
  const std::string P = matchText(purpose);
  if (P.empty()) return out;
  std::set<int64_t> gesehen;
  for (const auto& r : receivables) {
    if (r.OpenAmount <= 0.004 || gesehen.count(r.DocumentID)) continue;
    // MatchNummer is searched for as it is, so whoever fills it must supply the matchText form.
    const std::string nr = r.MatchNummer.empty() ? matchText(r.DocumentNumber) : r.MatchNummer;
    // Numbers under four characters would hit by chance and could turn a single payment into a
    // supposed collective one.
    if (runeCount(nr) < 4 || !belegnummerTrifft(P, nr)) continue;
    gesehen.insert(r.DocumentID);
    out.push_back(&r);
  }
  return out;
}

// The counterpart for outgoing payments, with the same limits on open amount and number length. A
// liability can be named by any of three numbers.
std::vector<const OpenLiability*> GenannteVerbindlichkeiten(std::string_view purpose,
                                                            const std::vector<OpenLiability>& liabilities) {
  std::vector<const OpenLiability*> out;
  const std::string P = matchText(purpose);
  if (P.empty()) return out;
  std::set<int64_t> gesehen;
  for (const auto& l : liabilities) {
    if (l.OpenAmount <= 0.004 || gesehen.count(l.InvoiceID)) continue;
    for (const std::string* nr : {&l.RechnungsNummer, &l.RechnungsRef, &l.InvoiceNumber}) {
      const std::string t = matchText(*nr);
      if (runeCount(t) < 4 || !belegnummerTrifft(P, t)) continue;
      gesehen.insert(l.InvoiceID);
      out.push_back(&l);
      // One hit is enough. Without leaving the loop, an invoice named by two of its numbers would
      // be listed twice and look like a collective payment.
      break;
    }
  }
  return out;
}

// Returns the proposal for one booked-side item, or nothing. The sign of the amount picks the
// lists: money in is checked against receivables and supplier credits, money out against
// liabilities and outgoing credits.
std::optional<MatchSuggestion> SuggestMatchKontext(std::string_view purpose, std::string_view counterpartyName,
                                                   const std::vector<OpenReceivable>& receivables, double amount,
                                                   const MatchKontext& ctx) {
  // A line naming several documents is their collective payment; what it
  // names comes before any amount or name.
  if (amount > 0 ? GenannteForderungen(purpose, receivables).size() >= 2
                 : GenannteVerbindlichkeiten(purpose, ctx.Liabilities).size() >= 2)
    return std::nullopt;
  // Rounding comes before the zero test, so an amount like 0.004 yields no proposal either.
  double a = money::RoundN(amount, 2);
  if (a == 0) return std::nullopt;
  bool aus = !(a > 0);
  double mag = std::fabs(a);
  std::string P = matchText(purpose), N = matchText(counterpartyName);
  const MatchGegenseite& g = ctx.Gegenseite;

  // Stage 1: a number of the document in the purpose.
  if (!P.empty()) {
    if (aus) {
      for (const auto& l : ctx.Liabilities) {
        const std::pair<const std::string*, const char*> nummern[] = {
            {&l.RechnungsNummer, "Rechnungsnummer"}, {&l.RechnungsRef, "Referenz"}, {&l.InvoiceNumber, "Belegnummer"}};
        for (auto [nr, label] : nummern) {
          std::string t = matchText(*nr);
          // Short numbers are passed over here as well; a liability with such a number can still
          // be found by amount or counterparty.
          if (runeCount(t) < 4 || !belegnummerTrifft(P, t)) continue;
          return vorschlag(1, "liability", l.InvoiceID, liabilityNummer(l), l.VendorName, l.OpenAmount,
                           std::string("Verwendungszweck enthält ") + label + " " + *nr);
        }
      }
      for (const auto& c : ctx.OutgoingCredits)
        if (belegnummerTrifft(P, matchText(c.DocumentNumber)))
          return erstattungMarkiert(vorschlag(1, "outgoing_credit", c.DocumentID, c.DocumentNumber, c.CustomerName, c.OpenAmount,
                           "Referenz enthält Rechnungsnummer " + c.DocumentNumber), c.IstErstattung);
    } else {
      for (const auto& r : receivables) {
        for (const std::string* roh : {&r.ShopOrderNumber, &r.ExternalReference}) {
          if (roh->empty()) continue;
          std::string nr = contacts::text::trim(*roh);
          if (nr.empty()) continue;
          double abzug = 0;
          bool hit = false;
          // A purely numeric order number may be in the text by coincidence, so the amount must
          // confirm it, in full or less the discount. With 100.00 open and a discount of 2.00,
          // payments of 100.00 and 98.00 hit, 50.00 does not. Numbers with other characters
          // suffice without the amount.
          if (nurZiffern(nr)) {
            if (!shopNummerTrifft(P, nr)) continue;
            Skonto sk = SkontoBetrag(r);
            if (betragGleich(r.OpenAmount, mag)) {
              hit = true;
            } else if (sk.Abzug > 0 && betragGleich(r.OpenAmount - sk.Abzug, mag)) {
              hit = true;
              abzug = sk.Abzug;
            }
          } else {
            hit = belegnummerTrifft(P, matchText(nr));
          }
          if (!hit) continue;
          std::string reason = "Verwendungszweck enthält die Bestellnummer " + nr;
          if (!r.ShopName.empty() && nr == r.ShopOrderNumber) reason += " (" + r.ShopName + ")";
          if (abzug > 0) reason += ", Betrag abzüglich Skonto";
          auto s = vorschlag(1, "receivable", r.DocumentID, r.DocumentNumber, r.CustomerName, r.OpenAmount, reason);
          s.SkontoAbzug = abzug;
          s.SkontoGenutzt = abzug > 0;
          return s;
        }
        // The document's own number counts whatever the amount, so a part payment is also proposed
        // for its invoice, with the full open amount shown.
        if (belegnummerTrifft(P, r.MatchNummer.empty() ? matchText(r.DocumentNumber) : r.MatchNummer))
          return vorschlag(1, "receivable", r.DocumentID, r.DocumentNumber, r.CustomerName, r.OpenAmount,
                           "Referenz enthält Rechnungsnummer " + r.DocumentNumber);
      }
      for (const auto& c : ctx.SupplierCredits)
        if (belegnummerTrifft(P, matchText(c.InvoiceNumber)))
          return erstattungMarkiert(vorschlag(1, "supplier_credit", c.InvoiceID, c.InvoiceNumber, c.VendorName, c.OpenAmount,
                           "Referenz enthält Rechnungsnummer " + c.InvoiceNumber), c.IstErstattung);
    }
  }

  // Stage 2: the only open item of this amount, unless something speaks
  // against it.
  {
    const std::string grund = "Eindeutiger Betrags-Match (offener Betrag)";
    std::vector<Cand> cands;
    if (aus) {
      for (const auto& l : ctx.Liabilities)
        if (betragGleich(l.OpenAmount, mag))
          cands.push_back({vorschlag(2, "liability", l.InvoiceID, liabilityNummer(l), l.VendorName, l.OpenAmount, grund),
                           betragsTrefferWiderlegt(P, N, {l.RechnungsNummer, l.RechnungsRef, l.InvoiceNumber},
                                                   l.VendorIBAN, g, {l.VendorName}, "")});
      for (const auto& c : ctx.OutgoingCredits)
        if (betragGleich(c.OpenAmount, mag))
          cands.push_back({erstattungMarkiert(vorschlag(2, "outgoing_credit", c.DocumentID, c.DocumentNumber, c.CustomerName,
                                     c.OpenAmount, grund), c.IstErstattung),
                           betragsTrefferWiderlegt(P, N, {c.DocumentNumber}, "", g, {c.CustomerName}, "")});
    } else {
      for (const auto& r : receivables)
        if (betragGleich(r.OpenAmount, mag))
          cands.push_back(
              {vorschlag(2, "receivable", r.DocumentID, r.DocumentNumber, r.CustomerName, r.OpenAmount, grund),
               betragsTrefferWiderlegt(P, N, {r.DocumentNumber, r.ExternalReference, r.ShopOrderNumber}, "", g,
                                       {r.CustomerName, r.RecipientName}, r.PaymentMethod)});
      for (const auto& c : ctx.SupplierCredits)
        if (betragGleich(c.OpenAmount, mag))
          cands.push_back({erstattungMarkiert(vorschlag(2, "supplier_credit", c.InvoiceID, c.InvoiceNumber, c.VendorName, c.OpenAmount,
                                     grund), c.IstErstattung),
                           betragsTrefferWiderlegt(P, N, {c.InvoiceNumber}, "", g, {c.VendorName}, "")});
    }
    // Refuted candidates count towards the size. If two invoices are open at 100.00 and one is
    // refuted, nothing is proposed, because the amount itself was not unique.
    if (cands.size() == 1 && !cands[0].widerlegt) return cands[0].s;
  }

  // Stage 3: the counterparty points to the document and the amount fits.
  std::vector<MatchSuggestion> cands;
  if (!aus && !P.empty())
    for (const auto& r : receivables)
      for (const auto& kn : r.ShopCustomerNumbers)
        if (shopNummerTrifft(P, matchText(kn))) {
          auto s = vorschlag(3, "receivable", r.DocumentID, r.DocumentNumber, r.CustomerName, r.OpenAmount,
                             "Shop-Kundennummer " + kn);
          // Only noted as possible here; whether the discount was really taken is decided when the
          // amounts are compared below.
          s.SkontoAbzug = SkontoBetrag(r).Abzug;
          cands.push_back(std::move(s));
          break;
        }
  if (!N.empty() || !g.IBAN.empty() || g.LastschriftKontaktID > 0) {
    const std::string nameGrund = "Gegenpartei-Name stimmt überein";
    if (aus) {
      for (const auto& l : ctx.Liabilities) {
        // An id of 0 stands for no contact. Without the lower bound, an unset id would match each
        // liability that has no contact either.
        bool perKontakt = g.LastschriftKontaktID >= 1 && g.LastschriftKontaktID == l.ContactID;
        bool perIBAN = ibanGleich(g.IBAN, l.VendorIBAN);
        bool perName = !N.empty() && nameTrifft(N, matchText(l.VendorName));
        if (!perKontakt && !perIBAN && !perName) continue;
        std::string reason = perKontakt ? "Lastschrift des Lieferanten (" + g.LastschriftMerkmal + ")"
                             : perIBAN  ? std::string("IBAN des Lieferanten stimmt überein")
                                        : nameGrund;
        cands.push_back(vorschlag(3, "liability", l.InvoiceID, liabilityNummer(l), l.VendorName, l.OpenAmount, reason));
      }
      for (const auto& c : ctx.OutgoingCredits)
        if (nameTrifft(N, matchText(c.CustomerName)))
          cands.push_back(erstattungMarkiert(vorschlag(3, "outgoing_credit", c.DocumentID, c.DocumentNumber, c.CustomerName,
                                    c.OpenAmount, nameGrund), c.IstErstattung));
    } else {
      for (const auto& r : receivables) {
        const std::string kunde = r.MatchKunde.empty() ? matchText(r.CustomerName) : r.MatchKunde;
        const std::string empf = r.MatchEmpfaenger.empty() ? matchText(r.RecipientName) : r.MatchEmpfaenger;
        // The recipient may pay instead of the customer. An identical name is not searched for a
        // second time.
        if (!nameTrifft(N, kunde) && !(empf != kunde && nameTrifft(N, empf))) continue;
        auto s = vorschlag(3, "receivable", r.DocumentID, r.DocumentNumber, r.CustomerName, r.OpenAmount, nameGrund);
        s.SkontoAbzug = SkontoBetrag(r).Abzug;
        cands.push_back(std::move(s));
      }
      for (const auto& c : ctx.SupplierCredits)
        if (nameTrifft(N, matchText(c.VendorName)))
          cands.push_back(erstattungMarkiert(vorschlag(3, "supplier_credit", c.InvoiceID, c.InvoiceNumber, c.VendorName, c.OpenAmount,
                                    nameGrund), c.IstErstattung));
    }
  }
  // A receivable can be found by customer number and again by name. Counted twice, it would spoil
  // the test for a single result below; the first accepted entry stays, and with it the customer
  // number as the reason.
  std::set<std::string> gesehen;
  std::vector<MatchSuggestion> angenommen;
  for (auto& c : cands) {
    std::string key = c.Kind + ":" + std::to_string(c.TargetID);
    if (gesehen.count(key)) continue;
    // A receivable's external reference and order number belong to it too and must not be taken
    // for another document's number.
    std::vector<std::string> own{c.Number};
    if (c.Kind == "receivable")
      if (const auto* r = receivableMitID(receivables, c.TargetID)) {
        own.push_back(r->ExternalReference);
        own.push_back(r->ShopOrderNumber);
      }
    if (fremdeBelegnummer(P, own)) continue;
    std::string prefix = startsWith(c.Reason, "IBAN")                ? std::string("IBAN des Lieferanten")
                         : startsWith(c.Reason, "Shop-Kundennummer") ? c.Reason
                                                                     : std::string("Gegenpartei-Name");
    if (betragGleich(c.OpenAmount, mag)) {
      c.Reason = prefix + " und Betrag stimmen überein";
    } else if (c.SkontoAbzug > 0 && betragGleich(c.OpenAmount - c.SkontoAbzug, mag)) {
      // SkontoAbzug can be set on a proposal paid in full, so only this flag says that the payment
      // made use of the discount.
      c.SkontoGenutzt = true;
      c.Reason = prefix + " und Betrag stimmen überein (abzüglich Skonto)";
    } else {
      continue;
    }
    gesehen.insert(key);
    angenommen.push_back(c);
  }
  // Two different items of the same counterparty and amount cannot be told apart, so neither is
  // proposed.
  if (angenommen.size() == 1) return angenommen[0];
  return std::nullopt;
}

// Scores each active contract: 50 for the IBAN, 30 for the contract number, 20 for the partner
// name, 25 for the amount. At least 40 are needed, so the IBAN alone is enough, name and amount
// give 45, but number or amount alone fail.
std::optional<MatchSuggestion> SuggestContractMatch(std::string_view purpose, std::string_view debtorIBAN,
                                                    std::string_view creditorIBAN, std::string_view debtorName,
                                                    double amount, std::string_view creditorName,
                                                    const std::vector<MatchVertrag>& contracts) {
  double r = std::fabs(money::RoundN(amount, 2));
  if (r <= 0.004) return std::nullopt;
  // The creditor's IBAN has priority; the debtor's is used only if that one is empty.
  std::string iban = IBANVergleichbar(creditorIBAN);
  if (iban.empty()) iban = IBANVergleichbar(debtorIBAN);
  // Number and partner are searched for in one folded text, so it does not matter which field of
  // the line names them. They are folded the same way below.
  std::string text = contacts::text::fold(std::string(purpose) + " " + std::string(creditorName) + " " +
                                           std::string(debtorName));
  const MatchVertrag* best = nullptr;
  int bestScore = 0;
  double bestBrutto = 0;
  for (const auto& c : contracts) {
    if (!c.IsActive) continue;
    int score = 0;
    std::string partnerIBAN = IBANVergleichbar(c.PartnerIBAN);
    if (!iban.empty() && !partnerIBAN.empty() && iban == partnerIBAN) score += 50;
    std::string nr = contacts::text::trim(c.ContractNumber);
    if (!nr.empty() && text.find(contacts::text::fold(nr)) != std::string::npos) score += 30;
    std::string partner = contacts::text::trim(c.PartnerName);
    if (!partner.empty() && text.find(contacts::text::fold(partner)) != std::string::npos) score += 20;
    // These contracts are compared without VAT, whatever rate is stored with them.
    double rate = (c.VatRateKey == "free" || c.ContractType == "vehicle_insurance" ||
                   c.ContractType == "property_insurance")
                      ? 0
                      : c.VatRate;
    // Contracts hold net amounts while the bank line shows gross: 100.00 net at 19 percent is
    // compared as 119.00.
    double brutto = money::RoundN((rate / 100 + 1) * c.AmountNet, 2);
    if (betragGleich(brutto, r)) score += 25;
    // Only a higher score replaces the best one, so on a tie the contract that comes first in the
    // list wins.
    if (!best || score > bestScore) {
      best = &c;
      bestScore = score;
      bestBrutto = brutto;
    }
  }
  if (!best || bestScore < 40) return std::nullopt;
  return vorschlag(0, "contract", best->ID, best->Title, best->PartnerName, bestBrutto,
                   "Passender Dauervertrag erkannt");
}

// Adds the vendor's IBAN as further evidence once number and amount have led to nothing. It can
// pick one of several invoices of equal amount, or confirm a single one whose vendor name did not
// fit the counterparty.
std::optional<MatchSuggestion> SuggestUnbookedIncomingMatchKontext(std::string_view purpose,
                                                                   std::string_view counterpartyName,
                                                                   std::string_view counterpartyIBAN,
                                                                   const std::vector<OpenUnbookedIncoming>& invoices,
                                                                   double amount, std::string_view tag) {
  if (auto s = suggestUnbooked(purpose, counterpartyName, invoices, amount, tag)) return s;
  if (!(amount < 0) || trim(counterpartyIBAN).empty()) return std::nullopt;
  double r = money::RoundN(-amount, 2);
  const OpenUnbookedIncoming* einer = nullptr;
  int n = 0;
  for (const auto& i : invoices)
    if (UngebuchteZahlungPasst(i, r, tag) && ibanGleich(counterpartyIBAN, i.VendorIBAN)) einer = &i, ++n;
  // Two fitting invoices from the same vendor remain ambiguous and give no proposal.
  if (n != 1) return std::nullopt;
  return vorschlag(3, "incoming_invoice_unbooked", einer->InvoiceID, einer->InvoiceNumber, einer->VendorName,
                   r, "IBAN des Lieferanten und Betrag stimmen überein (noch nicht gebucht)");
}

// Last step for unbooked invoices: if the checks by number, amount and IBAN find nothing, the
// contact recognised from the direct debit narrows down the invoices of fitting amount. Again
// exactly one must remain.
std::optional<MatchSuggestion> SuggestUnbookedIncomingMatchLastschrift(
    std::string_view purpose, std::string_view counterpartyName, std::string_view counterpartyIBAN,
    const std::vector<OpenUnbookedIncoming>& invoices, double amount, const MatchGegenseite& g,
    std::string_view tag) {
  if (auto s = SuggestUnbookedIncomingMatchKontext(purpose, counterpartyName, counterpartyIBAN, invoices, amount, tag))
    return s;
  // Without a recognised contact, an id of 0 would match invoices that have no contact assigned.
  if (!(amount < 0) || g.LastschriftKontaktID <= 0) return std::nullopt;
  double r = money::RoundN(-amount, 2);
  const OpenUnbookedIncoming* einer = nullptr;
  int n = 0;
  for (const auto& i : invoices)
    if (UngebuchteZahlungPasst(i, r, tag) && i.ContactID == g.LastschriftKontaktID) einer = &i, ++n;
  if (n != 1) return std::nullopt;
  return vorschlag(3, "incoming_invoice_unbooked", einer->InvoiceID, einer->InvoiceNumber, einer->VendorName, r,
                   "Lastschrift des Lieferanten (" + g.LastschriftMerkmal +
                       ") und Betrag stimmen überein (noch nicht gebucht)");
}


// Gives the German label for a proposal's kind; an unknown kind gets the neutral "Beleg".
std::string VorschlagBezeichnung(const MatchSuggestion& v) {
  if (v.Kind == "receivable") return "Rechnung";
  if (v.Kind == "contract") return "Vertrag";
  if (v.Kind == "liability" || v.Kind == "incoming_invoice_unbooked") return "Eingangsrechnung";
  // Must come before the two credit kinds below, or a refund would be labelled as an ordinary
  // credit note.
  if ((v.Kind == "outgoing_credit" || v.Kind == "supplier_credit") && v.IstErstattung) return "Erstattung";
  if (v.Kind == "outgoing_credit") return "Gutschrift";
  if (v.Kind == "supplier_credit") return "Lieferantengutschrift";
  return "Beleg";
}

}  // namespace kh::finance
