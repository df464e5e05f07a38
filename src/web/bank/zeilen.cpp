/*
 * Turns imported bank statement lines into the rows of the import page, each with a proposal,
 * choices and default accounts. biRowContextLaden first reads what the lines of a page share, and
 * biBuildRow then builds each row from that context, asking the database itself where a result is
 * missing. Collective payments and document previews follow for all rows together:
 * bankImportSammelzahlungenSetzen has to run before bankImportVorschauenSetzen, which also
 * collects the documents of the collective payments. Amounts are signed, with money in positive,
 * and a failed read is mostly logged and costs only its part of the page.
 */
#include "web/bank/zeilen.h"
#include "web/bank/bestaetigen.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/bankimport/buchung.h"
#include "finance/bankimport/leser.h"
#include "finance/bankimport/regeln.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/accounts.h"
#include "finance/ledger.h"
#include "finance/paypal/paypal.h"
#include "finance/skonto.h"
#include "finance/sepa/sepa_queue.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "vat/vat.h"
#include "web/bank/dienste.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/buchung_ansicht.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Amounts pass through here before they are compared or turned into whole cents, so that the noise
// of sums and divisions in double does not decide a match.
double zlCent(double v) { return money::RoundN(v, 2); }

std::string zlText(const std::optional<std::string>& s) { return s.value_or(""); }

// snprintf stops at the buffer's end, so an absurdly large amount is cut off and cannot write past
// it.
std::string zlPlain2(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// The rate with two decimals, trailing zeros and the separator removed.
std::string zlSatzOhneNullen(double rate, char trenner) {
  // The two decimals are there at first, so the point stops the stripping of zeros: 20 goes from
  // "20.00" over "20." to "20" and keeps its own zero, and 5.5 with a comma becomes "5,5".
  std::string s = zlPlain2(zlCent(rate));
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (trenner != '.')
    for (char& c : s)
      if (c == '.') c = trenner;
  return s;
}

std::string zlCounterpartyIban(const finance::BankImportTransaction& t) { return zlText(t.CounterpartyIban()); }

// The line as the recognition rules see it.
finance::RegelZeile zlRegelZeile(const finance::BankImportTransaction& t) {
  return finance::RegelZeile{zlText(t.DebtorName), zlText(t.DebtorIBAN), zlText(t.CreditorName), zlText(t.CreditorIBAN),
                             t.Amount, zlText(t.Reference)};
}

std::optional<std::chrono::sys_days> zlTagVon(const std::string& s) { return finance::bankTag(s); }

std::string zlReferenzTag(const finance::BankImportTransaction& t) { return bankImportBookingDate(t); }

// Counts in calendar days, so month ends and leap years come out right: 2026-03-01 minus 1 is
// 2026-02-28. A negative tage goes forward, which callers use for the end of a period. An
// unreadable day gives an empty string.
std::string zlTagMinus(const std::string& iso, int tage) {
  auto d = zlTagVon(iso);
  if (!d) return "";
  const std::chrono::year_month_day ymd(*d - std::chrono::days(tage));
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return b;
}

}  // namespace

// Drops blanks and tabs and raises letters, so "de89 3704" becomes "DE893704". IBANs are compared
// as plain strings further down, so both sides must have gone through here. The cast matters
// because toupper is undefined for negative char values.
std::string biNormalizeIban(std::string_view s) {
  std::string out;
  for (char c : trim(s))
    if (c != ' ' && c != '\t') out += char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The value date wins over the transaction date when it is filled. Ten characters keep the day of
// an ISO date and cut a time behind it: "2026-03-10 09:00:00" becomes "2026-03-10".
std::string bankImportBookingDate(const finance::BankImportTransaction& t) {
  const std::string v = trim(t.ValueDate.value_or(""));
  return (v.empty() ? t.TransactionDate : v).substr(0, 10);
}

// With a point for form fields, and below with a comma for display; the two must not be swapped,
// or a submitted rate would carry a comma.
std::string biSatzForm(double rate) { return zlSatzOhneNullen(rate, '.'); }
std::string biSatzDeutsch(double rate) { return zlSatzOhneNullen(rate, ','); }

// Two percent of the amount, but at least 0.02 and at most 50: 0.50 gives 0.02, 119 gives 2.38 and
// 5000 gives 50 instead of 100. Callers pass the amount without its sign; a negative one would
// give just the minimum.
double biEingangToleranz(double betrag) { return std::max(0.02, std::min(50.0, 0.02 * betrag)); }

// --- context --------------------------------------------------------------------

biRowContext biRowContextLaden(Server& s, httpd::Request& r, const std::vector<finance::BankImportTransaction>& lines) {
  // Where a read stands in its own try block, its failure costs only what it would have added, and
  // the reads after it still run.
  biRowContext k;
  std::set<int64_t> laeufe;
  std::set<std::string> ibans;
  for (const auto& t : lines) {
    laeufe.insert(t.ImportID);
    // A set of normalised IBANs, so that many lines of one counterparty ask for its contact once
    // and the spelling in the statement does not matter.
    if (std::string i = biNormalizeIban(zlCounterpartyIban(t)); !i.empty()) ibans.insert(i);
  }
  if (!laeufe.empty()) {
    try {
      for (auto& z : finance::KontenDerImportlaeufe(s.DB, laeufe)) {
        k.RunAccount[z.ImportID] = z.BankAccountID;
        k.AccountMeta[z.ImportID] = {std::move(z.Name), z.ChartAccountID, std::move(z.AccountType)};
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Konten der Importläufe: ") + e.what());
    }
  }
  try {
    for (const auto& a : s.BankAccounts->Stammdaten()) {
      if (a.AccountType == "paypal") k.PaypalVorhanden = true;
      // An account without a chart account is left out, since a transfer between own accounts
      // needs one on both sides. The IBAN is normalised here because the transfer proposal
      // compares it with the line's normalised IBAN.
      if (a.ChartAccountID && *a.ChartAccountID > 0)
        k.EigeneKonten.push_back({a.ID, a.Name, biNormalizeIban(a.IBAN), *a.ChartAccountID});
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Bankkonten: ") + e.what());
  }
  if (k.PaypalVorhanden) {
    try {
      for (const auto& [konto, shop] : finance::ShopKontenDerPaypalKonten(s.DB)) k.ShopKonten[konto] = shop;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Shop-Konten der PayPal-Konten: ") + e.what());
    }
  }
  // Contacts only for the counterparties of these lines; an IBAN of several
  // contacts names none of them.
  if (!ibans.empty()) {
    try {
      std::map<std::string, std::vector<biKontakt>> treffer;
      for (const auto& z : finance::AktiveKontakteMitIban(s.DB, ibans)) {
        std::string name = z.Company;
        // Used when the contact has no company. The outer trim removes the blank that stays when
        // the first or last name is missing.
        if (name.empty()) name = trim(trim(z.FirstName) + " " + trim(z.LastName));
        treffer[z.Iban].push_back({z.ID, name});
      }
      for (auto& [iban, ks] : treffer)
        if (ks.size() == 1) k.KontakteNachIBAN[iban] = ks.front();
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Kontakte nach IBAN: ") + e.what());
    }
  }
  try {
    k.Lastschrift = contacts::LadeLastschriftZuordnung(s.DB);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Lastschriftmandate: ") + e.what());
  }
  // A page of booked lines stops each row before any proposal: the open
  // items and the payments are not needed then.
  k.MitVorschlaegen = std::any_of(lines.begin(), lines.end(), [](const finance::BankImportTransaction& t) {
    // A booked line marked as a possible duplicate still counts, because biBuildRow does not treat
    // it as booked and goes on to the proposals.
    return t.Status != "booked" || t.MatchType.value_or("") == "possible_duplicate";
  });
  std::vector<betriebe::Betrieb> betriebe;
  try {
    betriebe = betriebeListe(s, r, true);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Bankimport: Betriebe laden: ") + e.what());
  }
  // The open invoices, sales and supplier, are read for the page's lines
  // of their side only: those their amounts or purposes can point to.
  std::vector<double> betraege, betraegeAus;
  std::vector<std::string> zwecke, zweckeAus;
  for (const auto& t : lines)
    if (t.Amount > 0) {
      betraege.push_back(t.Amount);
      zwecke.push_back(zlText(t.Reference));
    } else if (t.Amount < 0) {
      betraegeAus.push_back(t.Amount);
      zweckeAus.push_back(zlText(t.Reference));
    }
  // Zero counts as money in, as it does in biBuildRow, though a line of zero joins neither list
  // above.
  const bool seiteEin = std::any_of(lines.begin(), lines.end(), [](const auto& t) { return t.Amount >= 0; });
  const bool seiteAus = std::any_of(lines.begin(), lines.end(), [](const auto& t) { return t.Amount < 0; });
  // Money in settles a customer's invoice or a supplier's credit note,
  // money out a supplier's invoice (booked or captured) or a customer's
  // credit note: each list only for a page with lines of its side.
  for (const auto& b : betriebe) {
    k.Betriebe.insert(b.ID);
    k.BetriebNamen[b.ID] = b.Name;
    // The ids and names above are recorded either way; only the reading of open items is skipped.
    if (!k.MitVorschlaegen) continue;
    try {
      if (seiteEin) {
        auto f = s.OpenItems->ReceivableCandidates(b.ID, betraege, zwecke);
        k.Receivables.insert(k.Receivables.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
        auto sc = s.OpenItems->SupplierCredits(b.ID);
        k.SupplierCredits.insert(k.SupplierCredits.end(), std::make_move_iterator(sc.begin()),
                                 std::make_move_iterator(sc.end()));
      }
      if (seiteAus) {
        auto l = s.OpenItems->VerbindlichkeitKandidaten(b.ID, betraegeAus, zweckeAus);
        k.Liabilities.insert(k.Liabilities.end(), std::make_move_iterator(l.begin()), std::make_move_iterator(l.end()));
        auto g = s.OpenItems->OutgoingCredits(b.ID);
        k.Credits.insert(k.Credits.end(), std::make_move_iterator(g.begin()), std::make_move_iterator(g.end()));
        auto u = s.OpenItems->UnbookedIncoming(b.ID);
        k.UnbookedIncoming.insert(k.UnbookedIncoming.end(), std::make_move_iterator(u.begin()),
                                  std::make_move_iterator(u.end()));
      }
    } catch (const std::exception& e) {
      // That business's items are missing from the proposals; the page stays.
      log::line(log::kFehler, "Bankimport: offene Posten von Betrieb " + std::to_string(b.ID) + ": " + e.what());
    }
  }
  // Every row asks for its remembered assignment: the rules of all the
  // page's counterparties read at once.
  std::vector<finance::RegelZeile> regelZeilen;
  regelZeilen.reserve(lines.size());
  for (const auto& t : lines) regelZeilen.push_back(zlRegelZeile(t));
  // biBuildRow hands this same store to SuggestBankImportRule, so the rules have to be loaded
  // before the rows are built.
  k.Regeln->vorladen(s.DB, regelZeilen);
  // The exported SEPA orders the lines name, for all of them at once.
  try {
    // One const stock that all rows read. biBuildRow passes its raw pointer on, so the context has
    // to live as long as rows are being built from it.
    k.Sepa = std::make_shared<const finance::SepaVorrat>(s.DB, lines);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: SEPA-Zahlungen der Zeilen: ") + e.what());
  }
  // The booking each line may already have, for all the page's lines at once.
  {
    // The pointers lead into lines, which must not be changed or moved until the answers are in.
    std::vector<std::pair<int64_t, const finance::BankImportTransaction*>> fragen;
    fragen.reserve(lines.size());
    for (const auto& t : lines) {
      const auto it = k.RunAccount.find(t.ImportID);
      // A run whose account could not be read asks with account 0, so that the questions keep the
      // order of the lines.
      fragen.emplace_back(it == k.RunAccount.end() ? 0 : it->second, &t);
    }
    try {
      auto q = s.DB.conn();
      auto gefunden = finance::ResolveImportBookingLinks(q, fragen);
      // The answers are taken by position, one for each line. An entry is stored even when nothing
      // was found: biBuildRow reads that as already searched and asks again only for a line that
      // has no entry at all.
      for (size_t i = 0; i < lines.size(); ++i) k.Verknuepfungen[lines[i].ID] = std::move(gefunden[i]);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Buchungen der Positionen suchen: ") + e.what());
    }
  }
  // Each line is booked here, so no row gets as far as proposals. What is filled below, including
  // account labels and tax accounts, stays at its initial value.
  if (!k.MitVorschlaegen) return k;
  // The supplier invoices whose amount fits a money-out line, for all of them at once.
  {
    std::vector<int64_t> ids;
    std::vector<std::pair<double, double>> betraegeMitToleranz;
    for (const auto& t : lines)
      if (const double b = zlCent(std::fabs(t.Amount));
          t.Amount < 0 && b > 0 && (t.Status != "booked" || t.MatchType.value_or("") == "possible_duplicate")) {
        // ids and betraegeMitToleranz grow together; the shared position is what later leads from
        // a result back to its line.
        ids.push_back(t.ID);
        betraegeMitToleranz.emplace_back(b, biEingangToleranz(b));
      }
    try {
      auto gefunden = finance::EingangsrechnungenZuBetraegen(s.DB, betraegeMitToleranz, k.Betriebe);
      for (size_t i = 0; i < ids.size(); ++i) k.EingangZumBetrag[ids[i]] = std::move(gefunden[i]);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Eingangsrechnungen zu den Beträgen: ") + e.what());
    }
  }
  for (size_t i = 0; i < k.Receivables.size(); ++i) {
    const auto& r = k.Receivables[i];
    // Whole cents as the key make an exact lookup possible, which doubles would not: an open
    // amount of 119.00 is found under 11900. The value is a position in Receivables, so that list
    // must not be reordered or shortened from here on.
    k.ReceivablesNachCent.emplace(std::llround(zlCent(r.OpenAmount) * 100), i);
    // What these invoices cost depends on the day of the line, so they cannot be found by a fixed
    // amount and are checked one by one.
    if (r.SkontoPct > 0 && r.SkontoDays > 0) k.ReceivablesMitSkonto.push_back(i);
  }
  // The payments booked by hand of the lines' amounts, and the paid
  // documents their purposes name, for all of them at once.
  {
    // Pointers into lines again, and in the same order as the results below.
    std::vector<const finance::BankImportTransaction*> offen;
    std::vector<std::string> alleZwecke;
    for (const auto& t : lines)
      if (t.Status != "booked" || t.MatchType.value_or("") == "possible_duplicate") {
        offen.push_back(&t);
        alleZwecke.push_back(zlText(t.Reference));
      }
    try {
      auto gefunden = finance::FindeManuelleZahlungen(s.DB, offen);
      // As with the booking links, an entry that holds no payment keeps biBuildRow from asking
      // once more for this line.
      for (size_t i = 0; i < offen.size(); ++i) k.ManuelleZahlungen[offen[i]->ID] = std::move(gefunden[i]);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: manuelle Zahlungen: ") + e.what());
    }
    try {
      // The paid documents are looked for by the purposes of the open lines, within the user's
      // businesses and with the day 365 days before today as the limit.
      k.BezahlteBelege =
          finance::BezahlteBelegeZuZwecken(s.DB, alleZwecke, k.Betriebe, zlTagMinus(uhr::heuteISO(), 365));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: bezahlte Belege: ") + e.what());
    }
  }
  try {
    for (const auto& a : s.Accounts->List(true)) k.KontoLabels[a.ID] = trim(a.AccountNumber + " " + a.Name);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Kontenbezeichnungen: ") + e.what());
  }
  // Has to come before the loop below, which looks up the tax accounts for this rate.
  k.StandardSatz = bankImportStandardSatz(s);
  k.DefaultVatAccountID = bankImportDefaultVatAccountID(s);
  // The two directions are resolved in separate try blocks, so one failing lookup leaves the other
  // account usable; biBuildRow falls back to DefaultVatAccountID where an account is not set.
  for (auto [art, ziel] : {std::pair{"output", &k.UStKontoAusgang}, std::pair{"input", &k.UStKontoEingang}}) {
    try {
      *ziel = finance::BookingRepository(s.DB).ResolveDefaultVatAccount(art, k.StandardSatz);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Steuerkonto ermitteln: ") + e.what());
    }
  }
  try {
    k.GeldtransitKontoID = finance::GeldtransitKontoID(s.DB);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Geldtransitkonto: ") + e.what());
  }
  return k;
}

// --- proposals ------------------------------------------------------------------

bool bankImportNenntOffeneBelege(const std::vector<finance::OpenReceivable>& forderungen,
                                 const std::vector<finance::OpenLiability>& verbindlichkeiten,
                                 const finance::BankImportTransaction& t) {
  // Only a positive amount is looked for among the customers' invoices; zero and negative amounts
  // go to the supplier invoices. biBuildRow uses the answer to drop a payment booked by hand when
  // the line names other documents that are still open.
  const std::string zweck = zlText(t.Reference);
  return t.Amount > 0 ? !finance::GenannteForderungen(zweck, forderungen).empty()
                      : !finance::GenannteVerbindlichkeiten(zweck, verbindlichkeiten).empty();
}

// Takes kind and id over as they are and builds the label in pieces: the document, the open
// amount, the discount used and, where the line pays too much, the surplus and what becomes of it.
// No suggestion gives no proposal.
std::optional<biProposal> biProposalFromSuggestion(const std::optional<finance::MatchSuggestion>& v,
                                                   const finance::BankImportTransaction& t) {
  if (!v) return std::nullopt;
  biProposal p;
  p.Kind = v->Kind;
  p.ID = v->TargetID;
  const std::string& n = v->Number;
  const std::string& partei = v->Party;
  if (v->Kind == "contract")
    p.Label = "Vertrag " + n + (partei.empty() ? "" : " · " + partei);
  else if (v->Kind == "liability")
    p.Label = "Eingangsrechnung " + n + " · " + partei;
  else if (v->Kind == "receivable")
    p.Label = "Rechnung " + n + " · " + partei;
  else if (v->Kind == "outgoing_credit" || v->Kind == "supplier_credit")
    p.Label = finance::VorschlagBezeichnung(*v) + " " + n + " · " + partei;
  else if (v->Kind == "incoming_invoice_unbooked")
    p.Label = "Eingangsrechnung " + n + " · " + partei + " (noch nicht gebucht)";
  else
    p.Label = n + (partei.empty() ? "" : " · " + partei);
  const double betrag = std::fabs(zlCent(t.Amount));
  // Half a cent is the limit here and below: less counts as nothing, so rounding noise shows
  // neither an open amount nor a surplus.
  if (v->OpenAmount > 0.005) p.Label += " · offen " + fmtde::Money(v->OpenAmount);
  if (v->SkontoGenutzt && v->SkontoAbzug > 0.005) p.Label += " · abzüglich Skonto " + fmtde::Money(v->SkontoAbzug);
  // A customer paying 103.00 on 100.00 open gets a surplus of 3.00 in the label, which is
  // announced as revenue. An open amount of zero names no surplus, since there is nothing to
  // measure it against.
  if (v->Kind == "receivable" && v->OpenAmount > 0.005 && betrag > v->OpenAmount + 0.005)
    p.Label += " · Überzahlung " + fmtde::Money(betrag - v->OpenAmount) +
               " – der Mehrbetrag wird als Umsatzerlös gebucht";
  // Paid to a supplier beyond what is open: proposed as that overpayment,
  // its button confirms it (the rest stands as the supplier's refund due).
  if ((v->Kind == "liability" || v->Kind == "incoming_invoice_unbooked") && v->OpenAmount > 0.005 &&
      betrag > v->OpenAmount + 0.005) {
    p.Label += " · Überzahlung " + fmtde::Money(betrag - v->OpenAmount) +
               " – der Mehrbetrag steht als Erstattung des Lieferanten offen";
    // Set only for supplier invoices. The surplus of a customer's payment is mentioned in the
    // label alone.
    p.Ueberzahlung = true;
  }
  const std::string ref = t.ReferenceValue();
  p.Debug = "Prüfe Auto-Match für Betrag " + zlPlain2(betrag) + "\nGegenpartei: " + t.CounterpartyName() +
            "\nTechnische Referenz: " + (ref.empty() ? "–" : ref) + "\n" + v->Reason;
  return p;
}

// Recognises a transfer by the counterparty's IBAN being that of another own account. The first
// account that fits decides; a line without an amount, an IBAN or a chart account of its own gets
// no proposal.
std::optional<biProposal> bankImportInternalTransferProposal(const std::vector<biEigenesKonto>& konten,
                                                             int64_t bankAccountID, int64_t chartAccountID,
                                                             const finance::BankImportTransaction& t) {
  if (std::fabs(t.Amount) < 0.005 || bankAccountID < 1 || chartAccountID < 1) return std::nullopt;
  const std::string iban = biNormalizeIban(zlCounterpartyIban(t));
  if (iban.empty()) return std::nullopt;
  for (const auto& a : konten) {
    // The line's own account is passed over, because a statement may carry its IBAN as the
    // counterparty and an account cannot transfer to itself.
    if (a.ID == bankAccountID || a.IBAN != iban) continue;
    if (a.ChartAccountID < 1) return std::nullopt;
    biProposal p;
    p.Kind = "internal_transfer_new";
    const bool aus = t.Amount < 0;
    p.Label = "Umbuchung zwischen eigenen Konten (" + std::string(aus ? "an " : "von ") + a.Name +
              ") – wird einmalig als Bank an Bank gebucht.";
    // The account that receives the money is debited. Money out of chart account 7 to the own
    // account 9 gives debit 9 and credit 7; seen as money in on account 7, the two change places.
    p.DebitAccountID = aus ? a.ChartAccountID : chartAccountID;
    p.CreditAccountID = aus ? chartAccountID : a.ChartAccountID;
    const std::string ref = t.ReferenceValue();
    p.Debug = "Prüfe Auto-Match für Betrag " + zlPlain2(std::fabs(zlCent(t.Amount))) + "\nGegenpartei: " +
              t.CounterpartyName() + "\nTechnische Referenz: " + (ref.empty() ? "–" : ref) +
              "\nGegenkonto-IBAN gehört zum eigenen Bankkonto „" + a.Name +
              "\".\nVorschlag: einmalige Umbuchung Bank an Bank.";
    return p;
  }
  return std::nullopt;
}

// Any counterparty with "paypal" in its name, in whatever letter case, leads to a booking through
// the transit account. The matching entry on the PayPal side only improves the proposal: without
// it the proposal still comes, but names no entry.
std::optional<biProposal> bankImportGeldtransitProposal(Server& s, int64_t geldtransitKonto,
                                                        const finance::BankImportTransaction& t) {
  const std::string name = t.CounterpartyName();
  if (toLower(name).find("paypal") == std::string::npos || geldtransitKonto < 1) return std::nullopt;
  const double betrag = zlCent(t.Amount);
  if (std::fabs(betrag) < 0.005) return std::nullopt;
  biProposal p;
  p.Kind = "geldtransit";
  p.Debug = "Gegenseite „" + name + "“ ist PayPal: Bewegung zwischen eigenen Konten.\n";
  const auto tag = zlTagVon(t.TransactionDate);
  p.Label = "Umbuchung PayPal ↔ Bankkonto über Geldtransit";
  if (tag) {
    struct Kandidat {
      int64_t id;
      std::string datum, konto;
      int64_t abstand;
    };
    std::optional<Kandidat> bester;
    try {
      // The other side shows the same amount with the opposite sign. A line of -100 on 2026-03-10
      // looks for +100 from 2026-03-03 to 2026-03-13.
      for (auto& z : finance::PaypalTransfersZumBetrag(s.DB, -betrag, zlTagMinus(t.TransactionDate, 7),
                                                     zlTagMinus(t.TransactionDate, -3))) {
        const auto d = zlTagVon(z.Datum);
        // Without a readable day there is no distance to compare, so the entry cannot take part.
        if (!d) continue;
        const int64_t abstand = std::abs((*d - *tag).count());
        // The entry nearest in days wins, and among equally near ones the first read, because only
        // a smaller distance replaces it.
        if (!bester || abstand < bester->abstand) bester = Kandidat{z.ID, std::move(z.Datum), std::move(z.Konto), abstand};
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: PayPal-Gegenstück suchen: ") + e.what());
    }
    if (!bester) {
      p.Label += " (Gegenstück im PayPal-Konto noch nicht eingelesen)";
    } else {
      p.ID = bester->id;
      p.Label = std::string(betrag < 0 ? "Einzahlung auf" : "Auszahlung von") + " PayPal („" + bester->konto + "“, " +
                fmtde::formatDateDE(bester->datum) + ") – Umbuchung über Geldtransit";
      p.Debug += "Passende Position im PayPal-Konto „" + bester->konto + "“ vom " + fmtde::formatDateDE(bester->datum) +
                 ".\n";
    }
  }
  p.Debug += "Vorschlag: Bank an Geldtransit bzw. Geldtransit an Bank, " + fmtde::Money(std::fabs(betrag)) + ".";
  return p;
}

std::string manuelleZahlungBelegtext(const finance::ManuelleZahlung& z) { return z.Bezeichnung(); }

std::string manuelleZahlungBelegURL(const finance::ManuelleZahlung& z) {
  // BelegID counts within the kind that Art names, so the path must follow Art. Kinds not named
  // here, such as incoming and incoming_direct, go to the supplier invoices.
  const std::string id = std::to_string(z.BelegID);
  if (z.Art == "credit" || z.Art == "invoice") return "/betriebe/invoices/" + id;
  if (z.Art == "deposit") return "/betriebe/vermietung/" + id;
  return "/betriebe/incoming/" + id;
}

std::string manuelleZahlungSteuerHinweis(Server& s, const finance::ManuelleZahlung& z, const std::string& zahltag) {
  const std::string erfasst = trim(z.Datum);
  // Only a move into another month has a consequence for taxes, so within one month there is no
  // hint. The length check makes sure that both days have the seven characters of year and month
  // that are cut out below.
  if (erfasst.size() <= 6 || zahltag.size() <= 6 || erfasst.substr(0, 7) == zahltag.substr(0, 7)) return "";
  std::vector<std::string> teile;
  // A payment recorded on 2025-12-30 and on the statement on 2026-01-02 changes the year as well
  // as the month.
  if (erfasst.substr(0, 4) != zahltag.substr(0, 4))
    teile.push_back("Die Zahlung wechselt das Jahr – in der EÜR (Zufluss/Abfluss) zählt sie dann im Jahr " +
                    zahltag.substr(0, 4) + ".");
  if (z.Art == "invoice" && z.BetriebID > 0) {
    // Both months are asked, because moving the payment takes it out of one return and puts it
    // into another. The first closed month ends the loop, so the hint appears once at most.
    for (const std::string& tag : {erfasst, zahltag}) {
      const int jahr = std::atoi(tag.substr(0, 4).c_str());
      const int monat = std::atoi(tag.substr(5, 2).c_str());
      int64_t n = 0;
      try {
        // A failed read leaves n at 0: the hint is then missing, but the proposal still comes.
        n = vat::AbgeschlosseneIstVoranmeldungenImMonat(s.DB, z.BetriebID, jahr, monat);
      } catch (const std::exception& e) {
        log::line(log::kWarnung, std::string("Bankimport: Voranmeldungen lesen: ") + e.what());
      }
      if (n > 0) {
        teile.push_back("Ist-Versteuerung: Die Umsatzsteuer-Voranmeldung für den Zeitraum zum " +
                        fmtde::formatDateDE(tag.substr(0, 10)) +
                        " ist bereits abgeschlossen bzw. übermittelt – nach dem Umbuchen bitte eine berichtigte "
                        "Voranmeldung abgeben.");
        break;
      }
    }
  }
  return join(teile, " ");
}

// Proposes to link the line with a payment someone booked by hand, so that the money is not booked
// twice. If day or account differ, the proposal carries either an offer to change the booking
// (Korrektur and Umbuchen) or the reason why that is not possible (Sperre).
biProposal biManuellerVorschlag(Server& s, const finance::ManuelleZahlung& z, int64_t chartAccountID,
                                const finance::BankImportTransaction& t) {
  const std::string tag = finance::ZahltagDerBewegung(t);
  const finance::Abweichung a = z.Vergleiche(tag, chartAccountID);
  biProposal p;
  p.Kind = "paid_link";
  // This is the id of the booking, not of the document. The document stands in m.BelegID, which is
  // why the preview code looks at Manuell before it looks at the proposal's own id.
  p.ID = z.BuchungID;
  const std::string belegtext = manuelleZahlungBelegtext(z);
  p.Label = "Bereits bezahlt: " + belegtext + (trim(z.Partei).empty() ? "" : " · " + z.Partei) + " · erfasst am " +
            fmtde::formatDateDE(z.Datum.substr(0, std::min<size_t>(10, z.Datum.size())));
  p.Debug = z.Grund;
  biManuell m;
  const std::string erfasstesKonto = kontoBezeichnung(s, z.GeldkontoID);
  const std::string auszugKonto = kontoBezeichnung(s, chartAccountID);
  m.Text = "Die Zahlung über " + fmtde::Money(z.Betrag) + " wurde am " + fmtde::formatDateDE(z.Datum.substr(0, 10)) +
           " von Hand erfasst (Buchung " +
           (trim(z.Buchungsnummer).empty() ? "#" + std::to_string(z.BuchungID) : z.Buchungsnummer) + " auf " +
           (erfasstesKonto.empty() ? "–" : erfasstesKonto) +
           "). Die Bewegung wird mit dieser Buchung verknüpft – es wird nichts doppelt gebucht.";
  // abw describes the differences for reading; kurz holds the targets alone, which are joined into
  // the text of the button further down.
  std::vector<std::string> abw, kurz;
  if (a.Datum) {
    abw.push_back("Zahlungsdatum laut Kontoauszug: " + fmtde::formatDateDE(tag));
    kurz.push_back("den " + fmtde::formatDateDE(tag));
  }
  if (a.Konto) {
    abw.push_back("gebucht auf " + erfasstesKonto + ", die Bewegung ist auf " + auszugKonto);
    kurz.push_back(auszugKonto);
  }
  m.Abweichung = join(abw, "; ");
  m.BelegURL = manuelleZahlungBelegURL(z);
  // A deposit gets no source and id 0, so bankBelegVorschauen passes it over and it shows no
  // preview.
  m.BelegQuelle = z.Art == "invoice" || z.Art == "credit" ? "document" : z.Art == "deposit" ? "" : "incoming";
  m.BelegID = z.Art == "deposit" ? 0 : z.BelegID;
  if (a.Vorhanden()) {
    if (z.Art == "invoice" || z.Art == "incoming") {
      std::string grund;
      try {
        // An empty answer means that the change is possible. The text of an exception is taken as
        // a reason too, so a check that fails blocks the change instead of allowing it.
        grund = finance::PruefeZahlungsUmbuchung(s.DB, z.BuchungID, tag);
      } catch (const std::exception& e) {
        grund = anzeigeText(e);
      }
      if (!grund.empty()) {
        m.Sperre = "Angleichen nicht möglich: " + grund + ".";
      } else {
        m.Korrektur = true;
        // The month decides how the change is announced: from 2026-03-06 to 2026-03-10 the booking
        // is corrected in place, from 2026-02-27 to 2026-03-10 it is reversed and booked anew.
        m.Umbuchen = finance::GleicherMonat(z.Datum, tag)
                         ? "Zahlungsbuchung auf " + join(kurz, " und ") +
                               " ändern (gleicher Monat – die Buchung wird berichtigt, kein Storno)"
                         : "Zahlung auf " + join(kurz, " und ") +
                               " umbuchen (anderer Monat – Storno der bisherigen Buchung und neue Buchung laut "
                               "Kontoauszug)";
        // Filled only where the change is offered, since linking alone moves no payment into
        // another period.
        m.Hinweis = manuelleZahlungSteuerHinweis(s, z, tag);
      }
    } else if (z.Art == "incoming_direct") {
      m.Sperre = "Die Eingangsrechnung wurde gleich zahlungswirksam gebucht – Datum bzw. Konto lassen sich nur über "
                 "einen Storno der Eingangsrechnung ändern.";
    } else if (z.Art == "deposit") {
      m.Sperre = "Bei Kautionen wird nur verknüpft; Datum bzw. Konto bitte im Mietvorgang korrigieren "
                 "(Kautionsbuchung stornieren und neu erfassen).";
    } else {
      m.Sperre = "Bei Gutschriften wird nur verknüpft; Datum bzw. Konto bitte über die Zahlung am Beleg korrigieren.";
    }
  }
  p.Manuell = std::move(m);
  return p;
}

// --- options and combinations ---------------------------------------------------

std::vector<biOption> bankImportReceivableOptions(Server& s, const biRowContext& k,
                                                  const finance::BankImportTransaction& t) {
  const std::set<int64_t>& betriebe = k.Betriebe;
  std::vector<biOption> out;
  const double betrag = zlCent(std::fabs(t.Amount));
  if (betrag <= 0) return out;
  try {
    if (t.Amount <= 0) {
      // The page's shared read comes first. A line it does not hold, for example after a failed
      // read, asks alone with the same tolerance, so both ways offer the same kind of choice.
      const auto gelesen = k.EingangZumBetrag.find(t.ID);
      const auto zumBetrag =
          gelesen != k.EingangZumBetrag.end()
              ? gelesen->second
              : finance::EingangsrechnungenZumBetrag(s.DB, betrag, biEingangToleranz(betrag), betriebe);
      for (const auto& z : zumBetrag) {
        const std::string& art = z.Art;
        const int64_t id = z.ID;
        const std::string& nr = z.Nummer;
        const std::string& datum = z.Datum;
        const double gezeigt = z.Betrag;
        // The tolerance lets near amounts through, so the difference is shown from half a cent on
        // and nobody mistakes a near match for an exact one.
        const double abw = std::fabs(gezeigt - betrag);
        std::string label = "Eingangsrechnung " + (nr.empty() ? "#" + std::to_string(id) : nr);
        if (!datum.empty()) label += " vom " + fmtde::formatDateDE(datum);
        label += " · " + z.Lieferant + " · " + fmtde::Money(gezeigt);
        if (art == "incoming_invoice_unbooked") label += " (noch nicht gebucht)";
        if (abw >= 0.005) label += " · Betrag weicht um " + fmtde::Money(abw) + " ab";
        if (z.OhneAufwandskonto) label += " · Aufwandskonto fehlt";
        // The value joins kind and id with a colon, as in "incoming_invoice_unbooked:17", because
        // the same id can exist for different kinds of document.
        out.push_back({art + ":" + std::to_string(id), label});
      }
      return out;
    }
    // Money in: the open receivables of the page, exactly or after the cash
    // discount still running on the line's day; exact ones first, then by
    // date and id.
    const std::string tag = zlReferenzTag(t);
    const int64_t betragCent = std::llround(betrag * 100);
    struct Treffer {
      bool skonto;
      // Points into the context's Receivables, so the hits are only good as long as the context
      // is.
      const finance::OpenReceivable* r;
    };
    std::vector<Treffer> treffer;
    // Compares what is still open, not the invoice total: an invoice of 150.00 with 31.00 paid is
    // found for a line of 119.00.
    for (auto [a, e] = k.ReceivablesNachCent.equal_range(betragCent); a != e; ++a)
      treffer.push_back({false, &k.Receivables[a->second]});
    for (size_t i : k.ReceivablesMitSkonto) {
      const auto& r = k.Receivables[i];
      if (std::llround(zlCent(r.OpenAmount) * 100) == betragCent) continue;  // taken as it is
      const auto d = zlTagVon(r.DocumentDate), ref = zlTagVon(tag);
      // The last day of the discount still counts. An invoice of 2026-03-06 with 14 days fits a
      // line of 2026-03-20 but no longer one of 2026-03-21.
      if (!d || !ref || *d + std::chrono::days(r.SkontoDays) < *ref) continue;
      // Two cents of difference are allowed: 300.00 less 2 % is 294.00, so 294.02 is still
      // offered. The tiny addition keeps a difference of exactly two cents from failing on double
      // noise.
      if (std::fabs(finance::SkontoBetrag(r).Faellig - betrag) <= 0.02 + 1e-9)
        treffer.push_back({true, &r});
    }
    std::stable_sort(treffer.begin(), treffer.end(), [](const Treffer& a, const Treffer& b) {
      if (a.skonto != b.skonto) return !a.skonto;
      if (a.r->DocumentDate != b.r->DocumentDate) return a.r->DocumentDate < b.r->DocumentDate;
      return a.r->DocumentID < b.r->DocumentID;
    });
    // Cut after sorting, so that invoices with a discount and later dates drop out first.
    if (treffer.size() > 100) treffer.resize(100);
    for (const auto& [skonto, r] : treffer) {
      std::string label = "Rechnung " + r->DocumentNumber;
      if (!r->DocumentDate.empty()) label += " vom " + fmtde::formatDateDE(r->DocumentDate);
      label += " · " + r->RecipientName + " · " + fmtde::Money(r->GrossAmount);
      if (!r->ShopOrderNumber.empty()) {
        label += " · Bestellnr. " + r->ShopOrderNumber;
        if (!r->ShopOrderDate.empty()) label += " vom " + fmtde::formatDateDE(r->ShopOrderDate);
        if (!r->ShopName.empty()) label += " (" + r->ShopName + ")";
      }
      if (skonto)
        label += " · Skonto " + fmtde::Num(r->SkontoPct, 2) + " % (" +
                 fmtde::Num(finance::SkontoBetrag(*r).Abzug, 2) + " € Abzug)";
      out.push_back({"receivable:" + std::to_string(r->DocumentID), label});
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: offene Posten zur Auswahl: ") + e.what());
    // Half a list would look like a complete one, so after a failure none is offered.
    out.clear();
  }
  return out;
}

// Lets in only what can be part of the sum. The smaller of the open and the discounted amount
// decides: for a target of 100, an invoice of 101 that costs 98.98 today stays, while one of 120
// that costs 117.60 falls out. If either day cannot be read, the distance is 0 and the document
// ranks as near.
void biKandidatAufnehmen(std::vector<biKandidat>& out, double target, const std::string& referenzTag, int64_t id,
                         const std::string& number, const std::string& datum, double open, double mit) {
  if (open <= 0.004 || std::min(open, mit) > target + 0.005) return;
  int64_t dist = 0;
  if (auto a = zlTagVon(datum), b = zlTagVon(referenzTag); a && b) dist = std::abs((*a - *b).count());
  out.push_back({id, open, number.empty() ? "#" + std::to_string(id) : number, dist, mit});
}

// Tries sets of two, three and four documents and returns the positions in c of the best one, or
// nothing. Fewer documents win, then the smaller sum of day distances, then the set found first.
// mitSkonto tells which of the two amounts made the sum fit and must be used for the items.
std::vector<size_t> biKombinationSuchen(const std::vector<biKandidat>& c, double target, bool* mitSkonto) {
  std::vector<size_t> best;
  int64_t bestDist = 0;
  bool bestMit = false;
  const size_t n = c.size();
  auto pruefen = [&](std::initializer_list<size_t> set) {
    double offen = 0, mit = 0;
    int64_t dist = 0;
    for (size_t i : set) {
      offen += c[i].open;
      mit += c[i].mit;
      dist += c[i].dist;
    }
    const bool passtOffen = std::fabs(zlCent(offen) - target) <= 0.01 + 1e-9;
    // A set counts either wholly at open amounts or wholly at the amounts of the day, and the open
    // ones come first. Open 300 and 100 with 294 and 100 on the day fit a target of 400 as open
    // and one of 394 with discount.
    const bool passtMit = !passtOffen && std::fabs(zlCent(mit) - target) <= 0.01 + 1e-9;
    if (!passtOffen && !passtMit) return;
    if (best.empty() || set.size() < best.size() || (set.size() == best.size() && dist < bestDist)) {
      best.assign(set.begin(), set.end());
      bestDist = dist;
      bestMit = passtMit;
    }
  };
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      pruefen({i, j});
      // The limits hold down the number of sets: 25 candidates give 2300 triples, and 15 give 1365
      // sets of four. With 26 or more only pairs are tried, so a larger collective payment may go
      // unnoticed.
      if (n > 25) continue;
      for (size_t k = j + 1; k < n; ++k) {
        pruefen({i, j, k});
        if (n > 15) continue;
        for (size_t l = k + 1; l < n; ++l) pruefen({i, j, k, l});
      }
    }
  // The pointer is optional; when no set fits, it is set to false.
  if (mitSkonto) *mitSkonto = bestMit;
  return best;
}

namespace {

// The proposal of a set of documents: each at its amount on the line's day
// when mitSkonto, else at its open amount.
biMultiProposal zlSammelVorschlag(const std::vector<biKandidat>& c, const std::vector<size_t>& wahl, bool mitSkonto,
                                  double target) {
  biMultiProposal m;
  std::vector<std::string> teile;
  double summe = 0;
  for (size_t i : wahl) {
    const double betrag = mitSkonto ? c[i].mit : c[i].open;
    summe += betrag;
    m.Items.push_back({c[i].id, fmtde::Num(betrag, 2), {}});
    std::string teil = c[i].number + " (" + fmtde::Num(betrag, 2) + " €";
    // Only the documents whose amount really drops are marked, since a set at the day's amounts
    // may also hold invoices without a discount.
    if (mitSkonto && c[i].mit < c[i].open - 0.004) teil += " nach Skonto";
    teile.push_back(teil + ")");
  }
  summe = zlCent(summe);
  // A set found by its amount fits the target by construction. The other wording is for documents
  // that the purpose names although their sum differs from the payment, and it shows both sums.
  if (std::fabs(summe - target) <= 0.01 + 1e-9)
    m.Label = std::to_string(wahl.size()) + " Rechnungen ergeben zusammen " + fmtde::Num(target, 2) + " €: " +
              join(teile, " + ");
  else
    m.Label = "Verwendungszweck nennt " + std::to_string(wahl.size()) + " offene Rechnungen über zusammen " +
              fmtde::Num(summe, 2) + " € (Zahlung " + fmtde::Num(target, 2) + " €): " + join(teile, " + ");
  return m;
}

}  // namespace

namespace {

// The days whose invoices may make up the line's amount: from 120 days
// before its day to 30 after; none for a line of no amount or no day.
std::optional<std::pair<std::string, std::string>> zlSammelZeitraum(const finance::BankImportTransaction& t) {
  if (zlCent(std::fabs(t.Amount)) <= 0.004) return std::nullopt;
  const std::string tag = zlReferenzTag(t);
  if (!zlTagVon(tag)) return std::nullopt;
  // For a line of 2026-03-10 this is 2025-11-10 to 2026-04-09; the negative number of days moves
  // forward.
  return std::pair{zlTagMinus(tag, 120), zlTagMinus(tag, -30)};
}

}  // namespace

// Looks for several invoices that one line pays together. Two or more documents named in the
// purpose are taken as they are; otherwise the invoices of the period are combined by amount.
// imZeitraum is the list already read for the line's period and direction; null makes the function
// read it itself.
std::optional<biMultiProposal> bankImportInvoiceCombination(Server& s, const biRowContext& k,
                                                            const finance::BankImportTransaction& t,
                                                            const std::vector<finance::SammelKandidat>* imZeitraum) {
  const double target = zlCent(std::fabs(t.Amount));
  const auto zeitraum = zlSammelZeitraum(t);
  if (!zeitraum) return std::nullopt;
  const std::string tag = zlReferenzTag(t);
  // What the line names first: its documents at the amounts the line pays.
  {
    // The day distance stays 0 in this list, because documents that are named are all taken and
    // none is ranked against another.
    std::vector<biKandidat> genannt;
    const std::string zweck = zlText(t.Reference);
    if (t.Amount > 0) {
      for (const auto* r : finance::GenannteForderungen(zweck, k.Receivables))
        genannt.push_back({r->DocumentID, zlCent(r->OpenAmount), r->DocumentNumber, 0, finance::ZahlbetragAm(*r, tag)});
    } else {
      // A booked supplier invoice's discount as its page reads it.
      for (const auto* l : finance::GenannteVerbindlichkeiten(zweck, k.Liabilities))
        genannt.push_back({l->InvoiceID, zlCent(l->OpenAmount), trim(l->RechnungsNummer).empty() ? l->InvoiceNumber : trim(l->RechnungsNummer), 0, zlCent(l->OpenAmount)});
      // The discount is read only when there are enough documents to propose. If the read fails or
      // the currency is not the euro, an invoice keeps its open amount as the amount of the day.
      if (genannt.size() >= 2) {
        try {
          std::set<int64_t> ids;
          for (const auto& g : genannt) ids.insert(g.id);
          for (const auto& z : finance::SkontoDerEingangsrechnungen(s.DB, ids))
            for (auto& g : genannt)
              if (g.id == z.ID && (z.Waehrung.empty() || z.Waehrung == "EUR")) g.mit = finance::SkontoZahlbetragAm(z, g.open, tag);
        } catch (const std::exception& e) {
          log::line(log::kWarnung, std::string("Bankimport: Skonto der genannten Eingangsrechnungen: ") + e.what());
        }
      }
    }
    if (genannt.size() >= 2) {
      double mit = 0;
      std::vector<size_t> alle;
      for (size_t i = 0; i < genannt.size(); ++i) {
        alle.push_back(i);
        mit += genannt[i].mit;
      }
      // All named documents are taken, whether the sum fits or not. Open 300 and 100 with 294 on
      // the day for the first: a line of 394 uses the discounted amounts, while a line of 350 uses
      // the open ones, and the label shows 400 against 350.
      return zlSammelVorschlag(genannt, alle, std::fabs(zlCent(mit) - target) <= 0.01 + 1e-9, target);
    }
  }
  const auto& [von, bis] = *zeitraum;
  std::vector<biKandidat> c;
  try {
    // The period's invoices as the page read them for its lines, else by
    // their own statement.
    std::vector<finance::SammelKandidat> gelesen;
    if (!imZeitraum)
      gelesen = t.Amount < 0 ? finance::GebuchteEingangsrechnungenImZeitraum(s.DB, von, bis, k.Betriebe)
                             : finance::OffeneRechnungenImZeitraum(s.DB, von, bis, k.Betriebe);
    // Refers to the caller's list or to gelesen, which therefore has to be declared outside the
    // condition to live long enough.
    const auto& kandidaten = imZeitraum ? *imZeitraum : gelesen;
    if (t.Amount < 0) {
      for (const auto& z : kandidaten) {
        double offen = z.Offen, faellig = z.Faellig;
        if (!z.Waehrung.empty() && z.Waehrung != "EUR") {
          // Foreign amounts are divided by the rate, so 110 at 1.1 becomes 100.00. Without a
          // positive rate no euro amount exists and the invoice cannot be added up with others.
          if (!(z.Kurs > 0)) continue;
          offen = offen / z.Kurs;
          faellig = faellig / z.Kurs;
        }
        offen = zlCent(offen);
        if (offen <= 0.004) continue;
        // The discount is worked out on a copy whose due amount is in euros too, so that it
        // matches the converted open amount.
        auto inEuro = z;
        inEuro.Faellig = faellig;
        biKandidatAufnehmen(c, target, tag, z.ID, z.Nummer, z.Datum, offen,
                            finance::SkontoZahlbetragAm(inEuro, offen, tag));
      }
    } else {
      for (const auto& z : kandidaten) {
        const double offen = zlCent(z.Offen);
        biKandidatAufnehmen(c, target, tag, z.ID, z.Nummer, z.Datum, offen, finance::SkontoZahlbetragAm(z, offen, tag));
      }
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Sammelzahlung suchen: ") + e.what());
    return std::nullopt;
  }
  // One document makes no collective payment.
  if (c.size() < 2) return std::nullopt;
  bool mitSkonto = false;
  const auto best = biKombinationSuchen(c, target, &mitSkonto);
  if (best.empty()) return std::nullopt;
  return zlSammelVorschlag(c, best, mitSkonto, target);
}

// --- previews -------------------------------------------------------------------

std::string biVorschauQuelle(const std::string& kind) {
  if (kind == "receivable" || kind == "outgoing_credit") return "document";
  if (kind == "liability" || kind == "supplier_credit" || kind == "incoming_invoice_unbooked") return "incoming";
  // Kinds that lead to no single document, such as transfers, contracts and SEPA returns, have no
  // source, and bankBelegVorschauen skips them.
  return "";
}

namespace {

std::vector<biVorschau> vorschauDesBelegs(int64_t id, const finance::BelegKopf& z) {
  const std::string typ = z.Typ;
  const std::string name = typ == "credit_note" ? "Gutschrift" : typ == "self_billing" ? "Abrechnungsgutschrift"
                                                                                       : "Rechnung";
  std::string nr = trim(z.Nummer);
  if (nr.empty()) nr = "#" + std::to_string(id);
  return {{"/betriebe/documents/" + std::to_string(id) + "/vorschau", "beleg", name + " " + nr + " ansehen", "bi-eye",
           ""}};
}

// Gives up to two previews, the stored file and the readable view of an electronic invoice,
// depending on which paths are filled; with neither the list is empty.
std::vector<biVorschau> vorschauDerEingangsrechnung(int64_t id, const finance::EingangsrechnungKopf& z) {
  std::vector<biVorschau> out;
  const std::string nr = trim(z.Nummer);
  std::string titel = nr.empty() ? "Eingangsrechnung #" + std::to_string(id) : "Eingangsrechnung " + nr;
  if (const std::string v = trim(z.Lieferant); !v.empty()) titel += " (" + v + ")";
  if (const std::string pfad = trim(z.PdfPfad); !pfad.empty()) {
    const auto schnitt = pfad.find_last_of('/');
    // Only the part after the last slash is shown, so "a/b/re.pdf" appears as "re.pdf" and the
    // storage folder stays off the page.
    out.push_back({"/betriebe/incoming/" + std::to_string(id) + "/file", "datei", titel + " ansehen",
                   dateiSymbolFuer(pfad), schnitt == std::string::npos ? pfad : pfad.substr(schnitt + 1)});
  }
  if (!trim(z.XmlPfad).empty())
    out.push_back({"/betriebe/incoming/" + std::to_string(id) + "/ansicht", "eansicht",
                   titel + " – E-Rechnung ansehen", "bi-file-earmark-richtext", ""});
  return out;
}

}  // namespace

// Collects the ids of all targets, reads each kind in one go and writes the previews through the
// Ziel pointers. Those pointers have to stay valid until the call returns. A target with a null
// pointer, an id below 1 or a document that is not found simply gets no preview.
void bankBelegVorschauen(Server& s, const std::vector<biVorschauZiel>& ziele) {
  std::vector<int64_t> belege, eingang;
  for (const auto& z : ziele) {
    // Cleared before the early return below, so previews from an earlier run never stay behind.
    if (z.Ziel) z.Ziel->clear();
    if (z.ID <= 0 || !z.Ziel) continue;
    if (z.Quelle == "document") belege.push_back(z.ID);
    if (z.Quelle == "incoming") eingang.push_back(z.ID);
  }
  if (belege.empty() && eingang.empty()) return;
  try {
    // The heads of all the lines' documents, one statement for each kind.
    const auto koepfe = belege.empty() ? std::map<int64_t, finance::BelegKopf>{}
                                       : finance::BelegKoepfeLesen(s.DB, belege);
    const auto eingaenge = eingang.empty() ? std::map<int64_t, finance::EingangsrechnungKopf>{}
                                           : finance::EingangsrechnungKoepfeLesen(s.DB, eingang);
    for (const auto& z : ziele) {
      if (z.ID <= 0 || !z.Ziel) continue;
      if (z.Quelle == "document") {
        if (auto it = koepfe.find(z.ID); it != koepfe.end()) *z.Ziel = vorschauDesBelegs(z.ID, it->second);
      } else if (z.Quelle == "incoming") {
        if (auto it = eingaenge.find(z.ID); it != eingaenge.end()) *z.Ziel = vorschauDerEingangsrechnung(z.ID, it->second);
      }
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Belegvorschau: ") + e.what());
    // Some targets may be filled already when the error comes; all are emptied so that the page
    // does not show previews for a part of the lines only.
    for (const auto& z : ziele)
      if (z.Ziel) z.Ziel->clear();
  }
}

// Only notes where previews belong. The targets point into the row's own proposals, so the row
// must not be moved and its proposals not be replaced before bankBelegVorschauen has written to
// them.
void bankImportVorschauSetzen(biRow& row, const finance::BankImportTransaction& linie,
                              std::vector<biVorschauZiel>& ziele) {
  if (row.Proposal) {
    if (row.Proposal->Manuell)
      ziele.push_back({row.Proposal->Manuell->BelegQuelle, row.Proposal->Manuell->BelegID, &row.Proposal->Vorschau});
    else
      ziele.push_back({biVorschauQuelle(row.Proposal->Kind), row.Proposal->ID, &row.Proposal->Vorschau});
  }
  if (row.MultiProposal)
    for (auto& it : row.MultiProposal->Items)
      ziele.push_back({linie.Amount < 0 ? "incoming" : "document", it.ID, &it.Vorschau});
}

// Finds the collective payments of all rows that biBuildRow marked with SammelSuchen. Lines with
// the same day and direction share one period, so its invoices are read once. rows and linien
// belong together by position.
void bankImportSammelzahlungenSetzen(Server& s, const biRowContext& k, std::vector<biRow>& rows,
                                     const std::vector<finance::BankImportTransaction>& linien) {
  // The periods of the rows that look for one, each once per direction.
  std::vector<std::pair<std::string, std::string>> zeitraeume[2];
  std::map<std::pair<std::string, std::string>, size_t> platz[2];
  // For each row its direction, 0 for money in and 1 for money out, and the place of its period;
  // -1 marks a row that has none.
  std::vector<std::pair<int, size_t>> wo(rows.size(), {-1, 0});
  for (size_t i = 0; i < rows.size() && i < linien.size(); ++i) {
    if (!rows[i].SammelSuchen) continue;
    const auto z = zlSammelZeitraum(linien[i]);
    if (!z) continue;
    const int seite = linien[i].Amount < 0 ? 1 : 0;
    // emplace leaves a known period alone and returns its place: three incoming lines of one day
    // add one period, and all three point to it.
    const auto [it, neu] = platz[seite].emplace(*z, zeitraeume[seite].size());
    if (neu) zeitraeume[seite].push_back(*z);
    wo[i] = {seite, it->second};
  }
  std::vector<std::vector<finance::SammelKandidat>> gelesen[2];
  bool geladen = true;
  try {
    // The lists come back in the order of the periods, which is what the places in wo rely on.
    if (!zeitraeume[0].empty()) gelesen[0] = finance::OffeneRechnungenInZeitraeumen(s.DB, zeitraeume[0], k.Betriebe);
    if (!zeitraeume[1].empty())
      gelesen[1] = finance::GebuchteEingangsrechnungenInZeitraeumen(s.DB, zeitraeume[1], k.Betriebe);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Sammelzahlungen der Zeilen: ") + e.what());
    geladen = false;
  }
  // A row without a period finds none; one whose read failed asks alone.
  for (size_t i = 0; i < rows.size() && i < linien.size(); ++i)
    if (rows[i].SammelSuchen && wo[i].first >= 0)
      rows[i].MultiProposal =
          bankImportInvoiceCombination(s, k, linien[i], geladen ? &gelesen[wo[i].first][wo[i].second] : nullptr);
}

void bankImportVorschauenSetzen(Server& s, std::vector<biRow>& rows,
                                const std::vector<finance::BankImportTransaction>& linien) {
  // Gathered over all rows first and read afterwards, so the number of statements does not grow
  // with the number of lines.
  std::vector<biVorschauZiel> ziele;
  for (size_t i = 0; i < rows.size() && i < linien.size(); ++i) bankImportVorschauSetzen(rows[i], linien[i], ziele);
  bankBelegVorschauen(s, ziele);
}

// --- the row builder ------------------------------------------------------------

biRow biBuildRow(Server& s, const biRowContext& k, const finance::BankImportTransaction& t) {
  // The sources of a proposal are asked in order of certainty, and later ones step back once one
  // has answered: an existing booking, an exported SEPA order, a transfer between own accounts,
  // PayPal through transit, then open items and payments booked by hand. Moving a step changes
  // which proposal wins.
  biRow row;
  row.ID = t.ID;
  row.ImportID = t.ImportID;
  row.Amount = t.Amount;
  row.TransactionDate = t.TransactionDate;
  row.Reference = zlText(t.Reference);
  row.Status = t.Status;
  row.GrossAbs = std::fabs(t.Amount);
  row.GrossPlain = zlPlain2(row.GrossAbs);
  row.BookingDateISO = bankImportBookingDate(t);
  const bool ein = t.Amount >= 0;
  row.Direction = ein ? "incoming" : "outgoing";
  row.CounterpartyName = t.CounterpartyName();
  row.CounterpartyIban = zlCounterpartyIban(t);
  row.ShortReference = finance::BankImportKurztext(row.Reference, 160);
  row.RefValue = t.ReferenceValue();
  row.BankReference = finance::BankImportKurztext(row.RefValue, 36);
  // A run that the context does not know leaves this empty, and the row then has no bank name and
  // no chart account of the bank.
  biAccountMeta meta;
  if (auto it = k.AccountMeta.find(t.ImportID); it != k.AccountMeta.end()) meta = it->second;
  row.BankName = meta.Name;
  row.BankChartAccountID = meta.ChartAccountID;
  if (auto it = k.RunAccount.find(t.ImportID); it != k.RunAccount.end()) row.BankAccountID = it->second;
  row.IsIgnored = t.Status == "ignored";
  const bool paypalKonto = meta.Art == "paypal";

  if (!ein) {
    row.DocKind = "incoming_invoice";
    row.DocSearchType = "open_incoming_invoices";
    row.VatModeDefault = "input";
    // The bank's own account is fixed by the direction: credited for money out and debited for
    // money in. The other side comes later from a rule or, for PayPal, from the shop's account.
    row.DefaultCreditID = meta.ChartAccountID;
    if (const std::string i = biNormalizeIban(row.CounterpartyIban); !i.empty())
      if (auto it = k.KontakteNachIBAN.find(i); it != k.KontakteNachIBAN.end()) row.IIKontakt = it->second;
  } else {
    row.DocKind = "outgoing_invoice";
    row.DocSearchType = "open_outgoing_invoices";
    row.VatModeDefault = "output";
    row.DefaultDebitID = meta.ChartAccountID;
  }

  row.GlaeubigerID = trim(zlText(t.SepaCreditorID));
  row.Mandatsreferenz = trim(zlText(t.MandateID));
  // A creditor id is enough in either direction, while a mandate reference alone counts only for
  // money out.
  if (!row.GlaeubigerID.empty() || (!row.Mandatsreferenz.empty() && !ein)) {
    if (k.Lastschrift) row.LastschriftKontakt = k.Lastschrift->Kontakt(row.GlaeubigerID, row.Mandatsreferenz);
    if (row.LastschriftKontakt) {
      // The contact behind the mandate replaces the one found by IBAN above.
      if (!ein) row.IIKontakt = biKontakt{row.LastschriftKontakt->ContactID, row.LastschriftKontakt->Name};
    } else if (!ein) {
      // A direct debit of an unknown creditor: the row offers to remember its mandate for a
      // contact.
      row.IIMandatMerken = true;
    }
  }

  row.PossibleDuplicate = t.MatchType.value_or("") == "possible_duplicate";
  std::optional<finance::ExistingImportBooking> link;
  // An entry in the context is final, even an empty one; only a line without an entry is searched
  // for here.
  if (const auto gelesen = k.Verknuepfungen.find(t.ID); gelesen != k.Verknuepfungen.end()) {
    link = gelesen->second;
  } else {
    try {
      auto q = s.DB.conn();
      link = finance::ResolveImportBookingLink(q, row.BankAccountID, t);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Buchung der Position suchen: ") + e.what());
    }
  }
  if (link) {
    row.ExistingBookingID = link->ID;
    row.ExistingBookingLabel = link->Nummer.empty() ? "Buchung #" + std::to_string(link->ID) : link->Nummer;
    if (row.PossibleDuplicate) row.DuplicateBookingNumber = link->Nummer;
  }
  // A possible duplicate stays open even when a booking was found, so that its row still gets
  // proposals and the user can decide.
  row.IsBooked = (link || t.Status == "booked") && !row.PossibleDuplicate;
  if (row.IsBooked) {
    row.Status = "booked";
    return row;
  }

  // True once the line belongs to a known SEPA order. It then keeps out the other proposals and
  // the search for a collective payment, even if the order itself gives no proposal.
  bool sepaFall = false;
  std::optional<finance::SepaRuecklaeufer> rl;
  try {
    rl = finance::FindeSepaRuecklaeufer(s.DB, t, k.Sepa.get());
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: SEPA-Rückläufer suchen: ") + e.what());
  }
  if (rl) {
    // Money that comes back is no new direct debit, so there is no mandate to remember.
    row.IIMandatMerken = false;
    const std::string art = rl->RequestType == "direct_debit" ? "Rücklastschrift" : "Rückläufer Überweisung";
    row.Ruecklaeufer = art + " zu " + (trim(rl->Referenz).empty() ? "SEPA-Zahlung #" + std::to_string(rl->RequestID)
                                                                   : rl->Referenz);
    if (const std::string g = finance::SepaRueckgabegrundText(rl->Grund); !g.empty()) row.Ruecklaeufer += " – " + g;
    row.RuecklaeuferHinweis =
        rl->SourceType == "booking_transfer"
            ? "Die geplante Überweisung ist zurückgekommen. Bitte die Rückbuchung manuell buchen; die Überweisung steht "
              "danach wieder zur Verfügung."
        : rl->RequestType == "direct_debit"
            ? "Die Rechnung wird wieder offen, die Lastschrift als zurückgegeben vermerkt. Ein neuer Einzug geschieht "
              "erst nach Klärung (Zahlungswesen → SEPA → „Erneut einziehen“)."
            : "Der Betrag wird am Beleg wieder offen; bitte die Bankverbindung des Empfängers prüfen.";
    // A returned transfer that was planned from a booking has to be booked back by hand, as the
    // hint says, so it gets no proposal.
    if (rl->SourceType != "booking_transfer") {
      biProposal p;
      p.Kind = "sepa_return";
      p.ID = rl->RequestID;
      p.Label = art + " " + rl->Referenz + " zurückbuchen";
      if (rl->Gebuehr >= 0.005) p.Label += " (+ " + fmtde::Money(rl->Gebuehr) + " Gebühr)";
      p.Debug = "Rückbuchung erkannt über " + rl->Merkmal;
      row.Proposal = std::move(p);
    }
    sepaFall = true;
  } else {
    std::optional<finance::SepaZahlung> sz;
    try {
      sz = finance::FindeSepaZahlung(s.DB, t, k.Sepa.get());
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: SEPA-Zahlung suchen: ") + e.what());
    }
    // What the order was made for decides the kind of proposal. An order with any other source
    // leaves sepaFall false, and the search goes on with the steps below.
    static const std::map<std::string, std::string> arten{{"self_billing", "outgoing_credit"},
                                                          {"betrieb_refund", "outgoing_credit"},
                                                          {"betrieb_invoice", "receivable"},
                                                          {"incoming_invoice", "liability"}};
    if (sz)
      if (auto it = arten.find(sz->SourceType); it != arten.end()) {
        biProposal p;
        p.Kind = it->second;
        p.ID = sz->SourceID;
        p.Label = std::string(sz->RequestType == "credit_transfer" ? "SEPA-Überweisung" : "SEPA-Lastschrift") + " " +
                  sz->Referenz + " (aus eigener Exportdatei)";
        p.Debug = "Ende-zu-Ende-Kennung " + zlText(t.EndToEndID);
        row.Proposal = std::move(p);
        sepaFall = true;
      }
    // The line is marked as a return, but no order fits. The row only says so and keeps looking
    // for a proposal.
    if (!sepaFall && t.IsReturn) {
      row.Ruecklaeufer = "Rückbuchung erkannt";
      if (const std::string g = finance::SepaRueckgabegrundText(zlText(t.ReturnReason)); !g.empty())
        row.Ruecklaeufer += " – " + g;
      row.RuecklaeuferHinweis = "Keine passende exportierte SEPA-Zahlung gefunden – bitte manuell zuordnen.";
    }
  }

  if (!sepaFall)
    if (auto p = bankImportInternalTransferProposal(k.EigeneKonten, row.BankAccountID, meta.ChartAccountID, t))
      row.Proposal = std::move(p);

  // Some entries of a PayPal account are internal to it and are recognised by the counterparty's
  // name; they get no open items, no choices and no shop account.
  const bool paypalIntern = paypalKonto && finance::PaypalInternePosition(row.CounterpartyName);
  // The PayPal account's own lines are left out, since this proposal looks from the bank account
  // towards PayPal.
  if (!row.Proposal && k.PaypalVorhanden && !paypalKonto && !sepaFall)
    if (auto p = bankImportGeldtransitProposal(s, k.GeldtransitKontoID, t)) row.Proposal = std::move(p);

  if (!row.Proposal && !paypalIntern && !sepaFall) {
    finance::MatchKontext mk;
    mk.Gegenseite.IBAN = row.CounterpartyIban;
    mk.Gegenseite.Kanal = paypalKonto ? "paypal" : "bank";
    if (row.LastschriftKontakt) {
      mk.Gegenseite.LastschriftKontaktID = row.LastschriftKontakt->ContactID;
      mk.Gegenseite.LastschriftMerkmal = row.LastschriftKontakt->Merkmal;
    }
    mk.Liabilities = k.Liabilities;
    mk.OutgoingCredits = k.Credits;
    mk.SupplierCredits = k.SupplierCredits;
    auto v = finance::SuggestMatchKontext(row.Reference, row.CounterpartyName, k.Receivables, t.Amount, mk);
    // Captured invoices come second, so an open item that is already booked wins over one that
    // still has to be booked.
    if (!v)
      v = finance::SuggestUnbookedIncomingMatchLastschrift(row.Reference, row.CounterpartyName, row.CounterpartyIban,
                                                           k.UnbookedIncoming, t.Amount, mk.Gegenseite,
                                                           bankImportZahltag(t));
    std::optional<finance::ManuelleZahlung> mz;
    if (const auto it = k.ManuelleZahlungen.find(t.ID); it != k.ManuelleZahlungen.end()) {
      mz = it->second;
    } else {
      try {
        mz = finance::FindeManuelleZahlung(s.DB, t);
      } catch (const std::exception& e) {
        log::line(log::kWarnung, std::string("Bankimport: manuelle Zahlung suchen: ") + e.what());
      }
    }
    // A payment found by its amount and counterparty alone is not the
    // line's when the line names open documents: the money is theirs.
    if (mz && mz->Stufe != 1 && bankImportNenntOffeneBelege(k.Receivables, k.Liabilities, t)) mz.reset();
    // Without a suggestion the payment booked by hand wins. At its Stufe 1 it loses only to a
    // suggestion of Stage 1. Otherwise it beats Stage 2, and Stage 3 only where the amounts
    // differ: for a line of 119, a Stage 3 suggestion with 119 open stays and one with 120 open
    // gives way.
    bool manuellGewinnt = false;
    if (mz) {
      if (!v)
        manuellGewinnt = true;
      else if (mz->Stufe == 1)
        manuellGewinnt = v->Stage != 1;
      else
        manuellGewinnt = v->Stage == 2 || (v->Stage == 3 && std::fabs(std::fabs(t.Amount) - v->OpenAmount) >= 0.005);
    }
    if (manuellGewinnt) {
      row.Proposal = biManuellerVorschlag(s, *mz, meta.ChartAccountID, t);
    } else {
      row.Proposal = biProposalFromSuggestion(v, t);
      // The payment lost, but the line may still belong to it, so the row warns before the money
      // is booked a second time.
      if (mz) {
        row.BereitsBezahlt = manuelleZahlungBelegtext(*mz) + " wurde am " +
                             fmtde::formatDateDE(mz->Datum.substr(0, std::min<size_t>(10, mz->Datum.size()))) +
                             " über denselben Betrag als bezahlt erfasst – bitte prüfen, ob diese Bewegung dazu gehört.";
      } else if (!v || v->Stage != 1) {
        // The last warning comes from the purpose alone: it may name a document that is fully paid
        // already. A suggestion of Stage 1 is strong enough to do without it.
        if (auto b = finance::BezahlterBelegImZweck(k.BezahlteBelege, t)) {
          row.BereitsBezahlt = std::string(b->Art == "incoming" ? "Eingangsrechnung " : "Rechnung ") + b->Nummer + " (" +
                               fmtde::Money(std::fabs(b->Betrag)) + ") ist bereits vollständig als bezahlt erfasst";
          if (!b->Zahlungstag.empty()) row.BereitsBezahlt += " (zuletzt am " + fmtde::formatDateDE(b->Zahlungstag) + ")";
          row.BereitsBezahlt += " – vor dem Buchen bitte prüfen, ob die Zahlung dort schon enthalten ist.";
        }
      }
    }
  }
  if (row.Proposal) row.MatchDebug = row.Proposal->Debug;

  if (!paypalIntern) {
    // The choices are offered beside a proposal too, so that the user can pick another document.
    row.ReceivableOptions = bankImportReceivableOptions(s, k, t);
    // Its collective payment follows for the page's lines together
    // (bankImportSammelzahlungenSetzen).
    row.SammelSuchen = !row.Proposal && !sepaFall;
  }
  // The previews of its documents are read for the page's lines together
  // (bankImportVorschauenSetzen).

  std::optional<finance::BankImportSuggestion> regel;
  try {
    regel = finance::SuggestBankImportRule(s.DB, zlRegelZeile(t), k.Regeln.get());
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Erkennungsregel suchen: ") + e.what());
  }
  // An account without a known label gives an empty string, which the booking lines replace in
  // places.
  auto label = [&](int64_t id) {
    auto it = k.KontoLabels.find(id);
    return it == k.KontoLabels.end() ? std::string() : it->second;
  };
  if (regel) {
    biLearnView l;
    l.Label = regel->Label.empty() ? "gemerkte Zuordnung" : regel->Label;
    l.BetriebID = regel->BetriebID;
    if (auto it = k.BetriebNamen.find(regel->BetriebID); it != k.BetriebNamen.end()) l.BetriebName = it->second;
    l.HitCount = regel->HitCount;
    l.VatAccountID = regel->VatAccountID;
    l.VatMode = regel->VatBookingMode;
    // A remembered rule sets only the side that is not the bank: the debit for money out, the
    // credit for money in. The bank's side always follows from the account of the import.
    if (!ein && regel->DebitAccountID > 0) row.DefaultDebitID = regel->DebitAccountID;
    if (ein && regel->CreditAccountID > 0) row.DefaultCreditID = regel->CreditAccountID;
    const double g = row.GrossAbs;
    const std::string soll = label(row.DefaultDebitID), haben = label(row.DefaultCreditID);
    if (regel->VatRate > 0) {
      l.HasVat = true;
      l.VatRateLabel = biSatzDeutsch(regel->VatRate);
      l.VatRateForm = biSatzForm(regel->VatRate);
      // The tax is what remains after the rounded net amount, so both add up to the gross: 119.00
      // at 19 % gives 100.00 and 19.00, and 10.00 gives 8.40 and 1.60.
      const double netto = zlCent(g / (1 + regel->VatRate / 100)), ust = zlCent(g - netto);
      std::string ustLabel = label(regel->VatAccountID);
      if (ustLabel.empty()) ustLabel = "USt-/Vorsteuerkonto";
      if (!ein)
        l.BookingLines = {{soll, "–", fmtde::Money(netto), "Aufwand (netto)"},
                          {ustLabel, "–", fmtde::Money(ust), "Vorsteuer"},
                          {"–", haben, fmtde::Money(g), "Bank"}};
      else
        l.BookingLines = {{soll, "–", fmtde::Money(g), "Bank"},
                          {"–", haben, fmtde::Money(netto), "Erlös (netto)"},
                          {"–", ustLabel, fmtde::Money(ust), "Umsatzsteuer"}};
    } else {
      l.BookingLines = {{soll.empty() ? "–" : soll, haben.empty() ? "–" : haben, fmtde::Money(g), ""}};
    }
    row.Learn = std::move(l);
    row.LearnChecked = true;
  }
  if (row.Proposal && row.Proposal->Manuell) {
    // Linking with an existing booking books nothing new, so there is no assignment to show or to
    // remember.
    row.Learn.reset();
    row.LearnChecked = false;
  }
  // The shop's account is only a fallback for money into a PayPal account; a remembered assignment
  // that is still shown comes first.
  if (paypalKonto && ein && !row.Learn && !paypalIntern)
    if (auto it = k.ShopKonten.find(row.BankAccountID); it != k.ShopKonten.end() && it->second > 0)
      row.DefaultCreditID = it->second;
  // The labels are read only now because the rule and the shop account above may have changed the
  // ids.
  row.DefaultDebitLabel = label(row.DefaultDebitID);
  row.DefaultCreditLabel = label(row.DefaultCreditID);
  const int64_t ust = ein ? k.UStKontoAusgang : k.UStKontoEingang;
  // The tax account of the direction comes first and the general one stands in where it is
  // missing. The account of a remembered rule, set after this, overrides both.
  row.DefaultVatAccountID = ust >= 1 ? ust : k.DefaultVatAccountID;
  if (row.Learn && row.Learn->VatAccountID > 0) row.DefaultVatAccountID = row.Learn->VatAccountID;
  return row;
}

}  // namespace kh::web
