/*
 * Compares an uploaded bank statement with the bookings on the ledger account of the chosen bank
 * account and shows the differences. The handler first reduces the bank accounts to those the user
 * may see, and the later steps look up the chosen account in that list. A POST parses the file,
 * loads the booked movements between its first and last day, has the finance code match both sides
 * and turns the result into template values. A second check, of import lines already booked, fills
 * its own keys of the same page data. Failures in either part become a message on the page.
 */
#include "web/bank/abgleich.h"

#include <algorithm>
#include <charconv>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/bankimport/abstimmung.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/status.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "web/anfrage.h"
#include "web/bank/freigabe.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {

int64_t abgleichToleranz(std::string_view text) {
  const std::string t = trim(text);
  int64_t n = -1;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole text must be a number: "3.5" stops at the dot and gives 5. So does a number too
  // large for 64 bits, which is an error here and not a value to be cut to 30.
  if (ec != std::errc() || p != t.data() + t.size() || n < 0) return 5;
  return std::min<int64_t>(n, 30);
}

namespace {

// The other party is the creditor, or the debtor when the creditor's name is blank.
tmpl::Map zeileWert(const finance::BankImportTx& t) {
  return tmpl::Map{{"Date", t.Date},
                   {"Amount", t.Amount},
                   {"Party", trim(t.CreditorName).empty() ? t.DebtorName : t.CreditorName},
                   {"Reference", t.Reference}};
}

tmpl::Map bewegungWert(const finance::BookedMovement& b) {
  return tmpl::Map{{"BookingID", b.BookingID},
                   {"BookingNumber", b.BookingNumber},
                   {"Date", b.Date},
                   {"Description", b.Description},
                   {"Amount", b.Amount}};
}

tmpl::Map ergebnisWert(const finance::ReconcileResult& e) {
  tmpl::List paare, sammel, abw, fehlt, extra;
  for (const auto& m : e.Matched) {
    tmpl::List teile;
    for (const auto& b : m.Parts) teile.push_back(bewegungWert(b));
    tmpl::Map paar{{"Tx", zeileWert(m.Tx)}, {"Parts", std::move(teile)}};
    // A statement line settled by several bookings is also listed on its own, with its parts. A
    // line with a single booking only adds to MatchedCount.
    if (m.Parts.size() > 1) sammel.push_back(paar);
    paare.push_back(std::move(paar));
  }
  for (const auto& a : e.Abweichungen)
    abw.push_back(tmpl::Map{{"Tx", zeileWert(a.Tx)}, {"Booking", bewegungWert(a.Booking)}, {"Differenz", a.Differenz}});
  for (const auto& t : e.MissingBookings) fehlt.push_back(zeileWert(t));
  for (const auto& b : e.ExtraBookings) extra.push_back(bewegungWert(b));
  // Judged by the lists and not by the sums: a missing booking of 50 and an extra one of 50 may
  // cancel out in the total, but the account still does not agree.
  const bool stimmt = e.MissingBookings.empty() && e.ExtraBookings.empty() && e.Abweichungen.empty();
  return tmpl::Map{{"From", e.From},
                   {"To", e.To},
                   {"Tolerance", e.Tolerance},
                   {"TxCount", e.TxCount},
                   {"BookedCount", e.BookedCount},
                   {"MatchedCount", int64_t(e.Matched.size())},
                   {"Sammel", std::move(sammel)},
                   {"Abweichungen", std::move(abw)},
                   {"MissingBookings", std::move(fehlt)},
                   {"ExtraBookings", std::move(extra)},
                   {"SumStatement", e.SumStatement},
                   {"SumBooked", e.SumBooked},
                   {"SumMissing", e.SumMissing},
                   {"SumExtra", e.SumExtra},
                   {"SumAbweichung", e.SumAbweichung},
                   {"Diff", e.Diff},
                   {"Stimmt", stimmt}};
}

}  // namespace

// Order matters here: permissions, then the comparison, then the check that may follow from it,
// and last the account list and preselection for the form.
void handleBankReconcile(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<finance::BankAccount> konten;
  // A pointer because the release is fetched inside the try block but needed after it. It is set
  // whenever the code below is reached, since the catch branch returns.
  const BankFreigabe* freigabe = nullptr;
  try {
    freigabe = &bankFreigabe(s, r);
    for (auto& k : s.BankAccounts->List())
      if (freigabe->erlaubt(k.ID)) konten.push_back(std::move(k));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Bankkonten für den Abgleich laden");
  }
  // Negative ids become 0, which stands for no account chosen.
  int64_t kontoID = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "bank_account_id")));
  int64_t toleranz = abgleichToleranz(ersterWert(r, "tolerance").empty() ? "5" : ersterWert(r, "tolerance"));
  PageData d;
  if (r.method == "POST") {
    if (!formularPruefen(s, w, r, 20LL << 20)) return;
    // On a POST the fields of the body replace what was read before.
    kontoID = std::max<int64_t>(0, formGanzzahl(r.postFormValue("bank_account_id")));
    toleranz = abgleichToleranz(r.postFormValue("tolerance"));
    // An account the user may not use is refused with 403 before the file is looked at. An id of 0
    // passes and gets the friendlier message below.
    if (kontoID > 0 && !freigabe->erlaubt(kontoID))
      return httpd::httpError(w, "Keine Berechtigung für dieses Bankkonto.", 403);
    auto konto = std::find_if(konten.begin(), konten.end(), [&](const auto& k) { return k.ID == kontoID; });
    std::string fehler;
    try {
      if (konto == konten.end()) throw Invalid("Bitte ein Bankkonto auswählen.");
      // Bookings are found through the ledger account, so without one there is nothing to compare
      // with.
      if (!konto->ChartAccountID)
        throw Invalid("Diesem Bankkonto ist kein Sachkonto zugeordnet – ein Abgleich ist dadurch nicht möglich.");
      const httpd::FileHeader* f = r.formFile("statement");
      if (!f)
        throw Invalid(
            "Bitte eine Kontoauszugsdatei auswählen (CAMT.052/053, MT940 oder Consors/BNP-CSV, auch als ZIP).");
      const auto zeilen = finance::ParseStatementFile(f->filename, f->read());
      if (zeilen.empty())
        throw Invalid("In der Datei wurden keine Umsätze erkannt. Bitte prüfen, ob es sich um einen gültigen CAMT-, "
                      "MT940- oder Consors/BNP-CSV-Export handelt.");
      std::vector<std::string> tage;
      for (const auto& z : zeilen)
        if (!z.Date.empty()) tage.push_back(z.Date);
      // The dates are in year-month-day form, so sorting them as text puts them in time order.
      // Lines of 2026-03-05 and 2026-03-02 give the span 2026-03-02 to 2026-03-05. Lines without a
      // date do not count, and if none has one, both ends stay empty.
      std::sort(tage.begin(), tage.end());
      const std::string von = tage.empty() ? "" : tage.front(), bis = tage.empty() ? "" : tage.back();
      auto e = finance::Reconcile(zeilen, finance::BookedBankMovements(s.DB, *konto->ChartAccountID, von, bis), toleranz);
      // The comparison is not told the account or the span, so they are added for display.
      e.BankAccountID = kontoID;
      e.From = von;
      e.To = bis;
      // Set as the last step of the try block, so the key exists only after a complete comparison.
      // The check below relies on that.
      d["Result"] = ergebnisWert(e);
    } catch (const std::exception& e) {
      // Only errors that errorIsRaw picks out go to the log. Input mistakes such as a missing file
      // are just shown to the user.
      if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Kontenabgleich: ") + e.what());
      fehler = anzeigeText(e);
    }
    d["Error"] = fehler;
  }
  // The check of booked import lines: asked for by the check form, else
  // after a comparison for the compared account (its failure not shown).
  int64_t pruefKonto = 0;
  bool pruefAngefragt = false;
  if (r.method == "GET" && !ersterWert(r, "pruefen").empty()) {
    pruefAngefragt = true;
    pruefKonto = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "bank_account_id")));
  } else if (d.count("Result")) {
    pruefKonto = kontoID;
  }
  // A check that was asked for runs even with account 0, so that the user gets the message to
  // choose one.
  if (pruefAngefragt || pruefKonto > 0) {
    std::string meldung;
    tmpl::List pruefung;
    double summe = 0;
    try {
      // The list holds only permitted accounts, so a forbidden id gets the same answer as no
      // choice at all.
      if (pruefKonto <= 0 || std::none_of(konten.begin(), konten.end(), [&](const auto& k) { return k.ID == pruefKonto; }))
        throw Invalid("Bitte ein Bankkonto auswählen.");
      for (const auto& a : finance::GebuchteBewegungenMitAbweichung(s.DB, pruefKonto)) {
        summe += a.Differenz;
        pruefung.push_back(tmpl::Map{{"TxID", a.TxID},
                                     {"ImportID", a.ImportID},
                                     {"Datum", a.Datum},
                                     {"Gegenseite", a.Gegenseite},
                                     {"Zweck", a.Zweck},
                                     {"Bewegung", a.Bewegung},
                                     {"Gebucht", a.Gebucht},
                                     {"Differenz", a.Differenz},
                                     {"BuchungID", a.BuchungID},
                                     {"BuchungNummer", a.BuchungNummer}});
      }
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Prüfung gebuchter Zeilen: ") + e.what());
      meldung = anzeigeText(e);
    }
    // When the check that follows a comparison fails, its keys are not set at all and the
    // comparison is shown alone.
    if (pruefAngefragt || meldung.empty()) {
      d["Geprueft"] = meldung.empty();
      d["PruefFehler"] = pruefAngefragt ? meldung : "";
      d["PruefAnzahl"] = int64_t(pruefung.size());
      d["Pruefung"] = std::move(pruefung);
      // Adding doubles leaves tiny remainders, so the sum is rounded to cents.
      d["PruefSumme"] = money::RoundN(summe, 2);
    }
    if (pruefAngefragt) kontoID = pruefKonto;
  }
  tmpl::List liste;
  for (const auto& k : konten)
    liste.push_back(tmpl::Map{{"ID", k.ID}, {"Name", k.Name}, {"ChartAccountNumber", k.ChartAccountNumber.value_or("")}});
  d["BankAccounts"] = std::move(liste);
  d["BankAccountID"] = kontoID;
  // The preselection has a key of its own, so BankAccountID still says 0 when the user has chosen
  // nothing. If it cannot be determined, the page appears without it and a warning is logged.
  int64_t vorwahl = kontoID;
  try {
    if (vorwahl <= 0) vorwahl = vorgewaehltesBankkonto(s, r, konten);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kontenabgleich: vorgewähltes Bankkonto: ") + e.what());
  }
  d["VorwahlBankkontoID"] = vorwahl;
  d["Tolerance"] = toleranz;
  render(s, w, r, "finance_bank_reconcile", std::move(d));
}

}  // namespace kh::web
