/*
 * Serves the bank import's list page and the page of a single run, and carries out the form
 * actions on runs and their lines. The two page handlers turn database rows into template maps and
 * render them. The run page loads its matching context once for all lines, asks it for a proposal
 * per open line, and looks up remembered rules together for the lines left over. The action
 * handlers check the form first, then make their change, and answer with a redirect to a return
 * target. Where errorIsRaw tells faults apart, raw ones get the general error answer and the
 * others are shown as text at that target.
 */
#include "web/bank/liste.h"
#include "web/zahlfelder.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/buchung.h"
#include "finance/bankimport/regeln.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/accounts.h"
#include "finance/ledger.h"
#include "web/betrieb_zugriff.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/bank/freigabe.h"
#include "web/bank/ansicht.h"
#include "web/bank/upload.h"
#include "web/bank/zeilen.h"
#include "tmpl/describe.h"
#include "web/bank/vorschlaege.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The return target of a form: the local "return_to", else the default.
std::string rueckweg(httpd::Request& r, const std::string& standard) {
  const std::string z = trim(r.formValue("return_to"));
  // The field comes with the request, so it is followed only after this check; a refused one gives
  // way to the handler's own default.
  return httpd::istLokalesZiel(z) ? z : standard;
}

void weiter(httpd::Response& w, httpd::Request& r, const std::string& ziel, const char* art, const std::string& text) {
  weiterMitMeldung(w, r, ziel, art, text);
}

// Writes the amount without its sign, with two decimals and a point: -119 becomes "119.00". The
// sign is not lost to the page, since zeilenWert passes the signed amount beside this text.
std::string betragText(double a) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", std::fabs(a));
  return b;
}

// The counterparty follows the sign: money coming in names the debtor, money going out the
// creditor, and zero counts as coming in. A name of blanks alone counts as missing, and then the
// other side's name is taken.
std::string zeilenPartei(const finance::LaufZeile& z, double betrag) {
  std::string p = trim(betrag >= 0 ? z.DebtorName : z.CreditorName);
  if (p.empty()) p = trim(betrag >= 0 ? z.CreditorName : z.DebtorName);
  return p;
}

// The line as the recognition rules see it.
finance::RegelZeile regelZeile(const finance::LaufZeile& z) {
  // The values are handed over by position, so their order must match RegelZeile. Most are
  // strings, and two of them swapped would still compile.
  return finance::RegelZeile{z.DebtorName, z.DebtorIBAN, z.CreditorName, z.CreditorIBAN, z.Amount, z.Reference};
}

// A line of the run page; a new line gets the suggestion of the items of
// the user's businesses and the preview links of its document. A new line
// without one sets regelFrage: its remembered assignment is looked up with
// those of the other lines.
tmpl::Map zeilenWert(Server& s, const finance::LaufZeile& z, VorschlagsKontext* k, bool* regelFrage) {
  const double betrag = z.Amount;
  // Chosen by the sign like the party, but without its fallback: when the name is taken from the
  // other side, the IBAN still belongs to the side the sign points to.
  const std::string iban = betrag >= 0 ? z.DebtorIBAN : z.CreditorIBAN;
  tmpl::Map m{{"ID", z.ID},
              {"ImportID", z.ImportID},
              {"TransactionDate", z.TransactionDate.substr(0, 10)},
              {"ValueDate", z.ValueDate.substr(0, std::min<size_t>(10, z.ValueDate.size()))},
              {"Amount", betrag},
              {"AbsAmount", betragText(betrag)},
              {"Party", zeilenPartei(z, betrag)},
              {"IBAN", iban},
              {"Reference", z.Reference},
              {"EndToEndID", z.EndToEndID},
              {"Status", z.Status},
              {"BookingID", z.BookingID},
              {"MatchType", z.MatchType},
              {"IsReturn", z.IsReturn},
              {"BankName", z.BankName},
              {"FileName", z.FileName},
              {"BookingNumber", z.BookingNumber},
              {"IsIgnored", z.Status == "ignored"},
              {"IsBooked", z.Status == "booked"}};
  *regelFrage = false;
  // Only a line that is new and has no booking is matched. Ignored and booked lines, and calls
  // without a context, leave regelFrage false and so are not looked up among the remembered rules
  // either.
  if (k && z.Status == "new" && z.BookingID == 0) {
    const ZeilenSeiten seiten{z.DebtorName, z.DebtorIBAN, z.CreditorName, z.CreditorIBAN};
    // The value date decides the day used for matching; the transaction date stands in when it is
    // blank.
    const std::string tag = trim(z.ValueDate).empty() ? z.TransactionDate : trim(z.ValueDate);
    if (auto v = vorschlagFuer(*k, z.Reference, zeilenPartei(z, betrag), iban, betrag, &seiten, tag)) {
      // The run page shows the proposal's text alone, no preview of its
      // document: nothing more is read for it.
      m["Proposal"] = vorschlagWert(*v);
    } else {
      *regelFrage = true;
    }
  }
  return m;
}

// The remembered assignments of the lines without a document, named in
// their proposal cells: the rules of all their counterparties read at once.
void regelnZuordnen(Server& s, const std::vector<const finance::LaufZeile*>& zeilen, std::vector<tmpl::Map*>& werte) {
  // The three lists run in step: index i is the same line in zeilen, fragen and werte. The caller
  // must pass zeilen and werte of equal length, and the maps behind werte must stay where they are
  // until this returns.
  std::vector<finance::RegelZeile> fragen;
  fragen.reserve(zeilen.size());
  for (const auto* z : zeilen) fragen.push_back(regelZeile(*z));
  finance::RegelVorrat regeln;
  // Has to come before the loop, whose lookups draw on this stock. It stands outside the try, so a
  // failure here reaches the caller and ends the page, unlike a failure for a single line.
  regeln.vorladen(s.DB, fragen);
  for (size_t i = 0; i < fragen.size(); ++i) {
    try {
      if (auto regel = finance::SuggestBankImportRule(s.DB, fragen[i], &regeln))
        (*werte[i])["Learn"] = tmpl::Map{
            {"Label", regel->Label.empty() ? std::string("gemerkte Zuordnung") : regel->Label},
            {"HitCount", regel->HitCount}};
    } catch (const std::exception& e) {
      // Caught inside the loop: a failing lookup costs this one line its hint, and the lines after
      // it are still asked.
      log::line(log::kWarnung, std::string("Bankimport: Erkennungsregel suchen: ") + e.what());
    }
  }
}

// The open items a line without a proposal may be assigned to by hand, as
// the page lists them.
template <class T, class F>
tmpl::List zuordnungsListe(const std::vector<T>& posten, F&& wert) {
  // The wert function turns one item into its template map. The order of the items is kept, and no
  // items give an empty list.
  tmpl::List out;
  out.reserve(posten.size());
  for (const auto& x : posten) out.push_back(wert(x));
  return out;
}

// The other own accounts a line may be a transfer to: those with a ledger
// account that the user reaches.
tmpl::List bankAccountsExcluding(Server& s, httpd::Request& r, int64_t kontoID) {
  tmpl::List out;
  try {
    const BankFreigabe& freigabe = bankFreigabe(s, r);
    for (const auto& a : s.BankAccounts->Stammdaten())
      if (a.ID != kontoID && a.ChartAccountID && freigabe.erlaubt(a.ID))
        out.push_back(tmpl::Map{{"ID", a.ID}, {"Name", a.Name}, {"ChartAccountNumber", a.ChartAccountNumber.value_or("")}});
  } catch (const std::exception& e) {
    // The counter accounts are an extra on the page: a failure is logged, and the accounts
    // gathered up to then are returned instead of ending the request.
    log::line(log::kWarnung, std::string("Bankimport: Gegenkonten laden: ") + e.what());
  }
  return out;
}

// The accounts the bulk form books against: active expense and revenue accounts.
tmpl::List bulkBookingAccountOptions(Server& s, const httpd::Request& r) {
  // Works like the list of counter accounts: a failure is logged and leaves the choice short or
  // empty, while the page itself still appears.
  tmpl::List out;
  try {
    // the lines' businesses are those the user chooses among his own
    for (const auto& a : sachkontenSeinerBetriebeZurWahl(s, r, true))
      if (a.AccountType == "expense" || a.AccountType == "revenue")
        out.push_back(tmpl::Map{{"ID", a.ID}, {"Number", a.AccountNumber}, {"Name", a.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Stapelkonten laden: ") + e.what());
  }
  return out;
}

// Turns a stored time into the German form by fixed positions: "2026-03-05 14:30:00" becomes
// "05.03.2026 14:30". The character between date and time is skipped, whatever it is. With 10 to
// 15 characters only the date is shown, and anything shorter is returned trimmed but otherwise as
// it is.
std::string laufZeitText(const std::string& text) {
  const std::string t = trim(text);
  if (t.size() < 10) return t;
  std::string out = t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4);
  if (t.size() >= 16) out += " " + t.substr(11, 5);
  return out;
}

}  // namespace

// Only the page's base data is indispensable: if it fails, the error answer is sent. The clean-up
// and the running imports each have a try of their own, so the page still renders without them.
void handleBankImportList(Server& s, httpd::Request& r, httpd::Response& w) {
  PageData d;
  try {
    d = bankImportCloneViewData(s, r);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Bankkonten laden");
  }
  seitenMeldungen(w, r, d, {{"success", "Success"}, {"error", "Error"}, {"warning", "Warning"}, {"info", "Info"}});
  // Imports still storing their lines, with how far they came; one whose
  // process died is said to be broken off (and its lines removed) now.
  try {
    // Runs before the running imports are read below, so that they are listed in the state the
    // clean-up leaves.
    s.BankImports->AbgebrocheneLaeufeAufraeumen();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Abgebrochene Bankimporte aufräumen: ") + e.what());
  }
  try {
    // only the runs of the accounts the user reaches: another business's
    // upload is none of his
    const BankFreigabe& freigabe = bankFreigabe(s, r);
    // The ids narrow the query to the accounts allowed above; the map gives each run its account's
    // name without another read.
    std::vector<int64_t> ids;
    std::map<int64_t, std::string> namen;
    for (const auto& a : s.BankAccounts->Stammdaten()) {
      if (!freigabe.erlaubt(a.ID)) continue;
      ids.push_back(a.ID);
      namen[a.ID] = a.Name;
    }
    tmpl::List laufend;
    // Without a reachable account the query is not made at all, so it never receives an empty list
    // of ids, and the page gets an empty list.
    if (!ids.empty())
      for (const auto& l : s.BankImports->RunningImports(ids))
        laufend.push_back(tmpl::Map{{"FileName", l.FileName},
                                    {"BankName", namen[l.BankAccountID]},
                                    {"LinesDone", l.LinesDone},
                                    {"LinesTotal", l.LinesTotal},
                                    {"Abgebrochen", l.Abgebrochen}});
    // Set only once every run has been read: after a failure the key is missing rather than half
    // filled.
    d["LaufendeImporte"] = std::move(laufend);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Laufende Bankimporte lesen: ") + e.what());
  }
  render(s, w, r, "finance_bank_import_list", std::move(d));
}

// Reads the run first, then its filtered lines, and from the same context both the proposals and
// the open items for assigning by hand. A failure in either read ends the request, since the page
// would be of no use without them.
void handleBankImportView(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::BankImport lauf;
  try {
    // Read before any line, so that an unknown run ends as not found and is not shown as a run
    // without lines.
    lauf = s.BankImports->GetImport(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Importlauf laden");
  }
  PageData d;
  seitenMeldungen(w, r, d);
  const std::string q = trim(ersterWert(r, "q")), von = ersterWert(r, "date_from"), bis = ersterWert(r, "date_to");
  // the amounts as typed ("700,5 €"); what is none is said, not dropped
  std::string filterFehler;
  const auto min = filterBetrag(ersterWert(r, "amount_min"), "Betrag ab", filterFehler);
  const auto max = filterBetrag(ersterWert(r, "amount_max"), "Betrag bis", filterFehler);
  // An amount that can't be read doesn't end the request: the warning goes on the page, and the
  // lines are still read with the filter built below.
  if (!filterFehler.empty()) d["Warning"] = filterFehler;
  const bool aktiv = !q.empty() || !von.empty() || !bis.empty() || min || max;
  finance::LaufzeilenFilter filter{q, von, bis, min, max};
  tmpl::List zeilen;
  try {
    const auto rows = finance::ZeilenDesImportlaufs(s.DB, *id, filter);
    std::vector<double> betraege;
    std::vector<std::string> zwecke;
    for (const auto& z : rows) {
      // The amounts and reference texts of all rows are gathered first, so that the context is
      // loaded once for the whole run and not for each line.
      betraege.push_back(z.Amount);
      zwecke.push_back(z.Reference);
    }
    VorschlagsKontext k = vorschlagsKontextLaden(s, r, betraege, zwecke, true, true);
    std::vector<tmpl::Map> werte;
    werte.reserve(rows.size());
    // Positions in rows of the lines without a proposal. Positions stay valid while werte is still
    // being filled.
    std::vector<size_t> ohne;
    for (size_t i = 0; i < rows.size(); ++i) {
      bool frage = false;
      werte.push_back(zeilenWert(s, rows[i], &k, &frage));
      if (frage) ohne.push_back(i);
      // This writes to the map just added for the same row, so it must stay after the push_back.
      if (const auto& dup = rows[i].DoppeltZu)
        werte.back()["Doppelt"] = tmpl::Map{{"ID", dup->ID},
                                            {"TransactionDate", dup->TransactionDate.substr(0, 10)},
                                            {"Amount", dup->Amount},
                                            {"ImportID", dup->ImportID}};
    }
    // Pointers into rows and werte are taken only now that both are complete. Adding to werte from
    // here on could move its maps and leave these pointers dangling.
    std::vector<const finance::LaufZeile*> fragen;
    std::vector<tmpl::Map*> ziele;
    for (size_t i : ohne) {
      fragen.push_back(&rows[i]);
      ziele.push_back(&werte[i]);
    }
    // Writes the hints into werte through the pointers, so it must run before the maps are moved
    // into zeilen below; afterwards the pointers would reach emptied maps.
    regelnZuordnen(s, fragen, ziele);
    zeilen.reserve(werte.size());
    for (auto& m : werte) zeilen.push_back(std::move(m));
    // The lists for assigning by hand come from the context that also made the proposals, so both
    // rest on the same reading of what is open.
    d["OpenInvoices"] = zuordnungsListe(k.Forderungen, [](const finance::OpenReceivable& f) {
      return tmpl::Map{{"ID", f.DocumentID}, {"Number", f.DocumentNumber}, {"Party", f.CustomerName},
                       {"OpenAmount", f.OpenAmount}};
    });
    d["SupplierCredits"] = zuordnungsListe(k.Kontext.SupplierCredits, [](const finance::OpenSupplierCredit& g) {
      return tmpl::Map{{"ID", g.InvoiceID}, {"Number", g.InvoiceNumber}, {"Party", g.VendorName},
                       {"OpenAmount", g.OpenAmount}};
    });
    d["Credits"] = zuordnungsListe(k.Kontext.OutgoingCredits, [](const finance::OpenOutgoingCredit& g) {
      return tmpl::Map{{"ID", g.DocumentID}, {"Number", g.DocumentNumber}, {"Party", g.CustomerName},
                       {"OpenAmount", g.OpenAmount}};
    });
    // These invoices are not booked yet, and their entries carry the gross amount where the other
    // lists carry an open amount.
    d["UnbookedInvoices"] = zuordnungsListe(k.UnbookedIncoming, [](const finance::OpenUnbookedIncoming& u) {
      return tmpl::Map{{"ID", u.InvoiceID}, {"Number", u.InvoiceNumber}, {"Party", u.VendorName},
                       {"GrossAmount", u.GrossAmount}};
    });
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Bankimport-Transaktionen laden");
  }
  // The full import time is preferred. The shorter field stands in when that is empty, and
  // laufZeitText then shows a time of day only if the field holds one.
  d["Import"] = tmpl::Map{{"ID", lauf.ID},
                          {"FileName", lauf.FileName},
                          {"BankAccountName", lauf.BankAccountName},
                          {"ImportType", lauf.ImportType},
                          {"ImportedAt", laufZeitText(lauf.ImportedAtFull.empty() ? lauf.ImportedAt : lauf.ImportedAtFull)}};
  d["Transactions"] = std::move(zeilen);
  d["BankAccounts"] = bankAccountsExcluding(s, r, lauf.BankAccountID);
  d["BulkAccounts"] = bulkBookingAccountOptions(s, r);
  d["FilterQ"] = q;
  d["FilterDateFrom"] = von;
  d["FilterDateTo"] = bis;
  // The amounts go back as they were typed, not as they were read, so that one that can't be read
  // stays in its field beside the warning.
  d["FilterAmountMin"] = ersterWert(r, "amount_min");
  d["FilterAmountMax"] = ersterWert(r, "amount_max");
  d["FilterActive"] = aktiv;
  render(s, w, r, "finance_bank_import_view", std::move(d));
}

// --- line and run actions -------------------------------------------------------

void handleBankImportIgnore(Server& s, httpd::Request& r, httpd::Response& w) {
  // The form and then its run are checked before anything is changed. Both checks are handed the
  // response, so the handler just returns when one of them refuses.
  const auto id = r.pathInt("txId");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  if (!bankLaufDesFormulars(s, r, w)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  // Without a usable return target, an import_id of 7 leads back to "/finance/bank-import/7", and
  // a missing or non-positive one to the list.
  const std::string ziel = rueckweg(r, lauf > 0 ? "/finance/bank-import/" + std::to_string(lauf) : "/finance/bank-import");
  try {
    s.BankImports->MarkTransactionIgnored(*id);
  } catch (const std::exception& e) {
    // std::current_exception only yields the fault while it is being handled, so this test has to
    // stay inside the catch block. A raw fault gets the general error answer; the text of any
    // other is shown to the user at the return target.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Position ignorieren");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  // A request sent by script gets JSON, so that its page can update the line in place; a plain
  // form post is redirected with 303, which makes the browser fetch the target with GET.
  if (skriptAnfrage(r)) {
    w.header().set("Content-Type", "application/json");
    w.write(R"({"ok":true,"ignored":true,"message":"Transaktion ignoriert."})");
    return;
  }
  httpd::redirect(w, r, ziel, 303);
}

// Makes an ignored line new again. Every failure gets the error answer here, without a message at
// the return target. The default way back is the tab of ignored lines, where such a line is
// listed.
void handleBankImportUnignore(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("txId");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    s.BankImports->MarkTransactionNew(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Ignorierung aufheben");
  }
  httpd::redirect(w, r, rueckweg(r, "/finance/bank-import?tab=ignored"), 303);
}

void handleBankImportDeleteIgnored(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("txId");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  const std::string ziel = rueckweg(r, lauf > 0 ? "/finance/bank-import/" + std::to_string(lauf) : "/finance/bank-import?tab=ignored");
  const auth::User* u = userFromContext(r);
  try {
    // The user's id goes along with the deletion; 0 stands for a request without a user in its
    // context.
    s.BankImports->DeleteIgnored(*id, u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Position löschen");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  // Reached only after the deletion succeeded, since both ways out of the catch return first: a
  // refused deletion leaves no entry.
  protokollieren(s, r, "delete", "bank_import_transaction", std::to_string(*id));
  weiter(w, r, ziel, "success", "Position gelöscht. Sie wird bei künftigen Importen automatisch übersprungen.");
}

// Removes a run's open lines. The run comes from the form field import_id, not from the path as in
// the actions on a single line.
void handleBankImportDeletePending(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  const std::string ziel = rueckweg(r, "/finance/bank-import");
  int64_t n = 0;
  try {
    n = s.BankImports->DeletePending(lauf);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Importlauf bereinigen");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  // Nothing left to delete is no error, but nothing was changed either: the user gets a warning,
  // and the log entry below is skipped.
  if (n == 0)
    return weiter(w, r, ziel, "warning",
                  "Zu diesem Importlauf gibt es keine offenen Datensätze mehr. Mit \"Aus der Liste nehmen\" "
                  "verschwindet er aus der Übersicht, bleibt aber für die Dublettenerkennung erhalten.");
  protokollieren(s, r, "delete_pending", "bank_import", std::to_string(lauf));
  weiter(w, r, ziel, "success", "Importlauf wurde um " + std::to_string(n) + " offene Datensätze bereinigt.");
}

// Hides a run or brings it back: "restore" set to "1" passes false to SetImportArchived, and any
// other value, or none, passes true.
void handleBankImportArchive(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  const bool zurueckholen = r.formValue("restore") == "1";
  const std::string ziel = rueckweg(r, "/finance/bank-import");
  try {
    s.BankImports->SetImportArchived(lauf, !zurueckholen);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Importlauf ausblenden");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  weiter(w, r, ziel, "success",
         zurueckholen ? "Importlauf wieder eingeblendet."
                      : "Importlauf ausgeblendet. Er bleibt für die Dublettenerkennung erhalten und lässt sich "
                        "jederzeit wieder einblenden.");
}

// Books the chosen lines in one go. All checks of the form's fields, of the selection and of the
// business come before BulkBook, and each refusal goes back to the return target with its message,
// so a refused form books nothing.
void handleBankImportBulkBook(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  if (!bankLaufDesFormulars(s, r, w)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  // Doesn't use rueckweg, because the default here also carries the tab: import_id 7 with back_tab
  // "incoming" gives "/finance/bank-import/7?tab=incoming". A local return_to is taken as it
  // stands, and back_tab is then not read.
  std::string ziel = trim(r.formValue("return_to"));
  if (!httpd::istLokalesZiel(ziel)) {
    ziel = lauf >= 1 ? "/finance/bank-import/" + std::to_string(lauf) : "/finance/bank-import";
    if (const std::string tab = r.formValue("back_tab"); !tab.empty()) ziel += "?tab=" + httpd::queryEscape(tab);
  }
  // Keeps the order of the form and each id once: 5, 5, 0 and 8 leave 5 and 8. A repeated id would
  // otherwise go into the booking twice. A form without the field leaves the list empty, which is
  // answered further down.
  std::vector<int64_t> ids;
  if (auto it = r.postForm.find("tx_ids[]"); it != r.postForm.end())
    for (const auto& v : it->second)
      if (const int64_t id = formGanzzahl(v); id >= 1 && std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
  if (auto m = laengenFehler(r.form, "_finance_bank_import"); !m.empty()) return weiter(w, r, ziel, "error", m);
  // the business, the accounts, the rate and the kind of VAT booking by the
  // rules of the columns a recognition rule keeps them in, named by the
  // page's labels, whatever lines are chosen
  // (the rate one of the chosen business's)
  const int64_t betrieb = formGanzzahl(r.formValue("betrieb_id"));
  try {
    // named as the page that sent it does: the import run's own page posts
    // one counter account ("Gegenkonto"), the list a debit and a credit one
    const char* seite = r.form.count("other_account_id") ? "finance_bank_import_view" : "_finance_bank_import";
    regelnPruefen(r, "bank_import_rules", seite, {{"other_account_id", "debit_account_id"}}, &s,
                  betrieb >= 1 ? std::optional<int64_t>(betrieb) : std::nullopt);
  } catch (const Invalid& e) {
    return weiter(w, r, ziel, "error", e.what());
  }
  // Tested only after the fields, so a form with a wrong field and no line chosen is told about
  // the field first.
  if (ids.empty()) return weiter(w, r, ziel, "warning", "Bitte mindestens eine Position auswählen.");
  // The id comes from the form, so the user's right to this business is checked here before it
  // goes into the booking.
  if (betrieb >= 1 && !requireBetriebAccess(s, r, betrieb))
    return weiter(w, r, ziel, "error", "Für den gewählten Betrieb fehlt die Berechtigung.");
  const auth::User* u = userFromContext(r);
  finance::BulkBookInput in;
  // A negative account id is turned into 0, here and for the other ids below, so the booking never
  // receives a negative one.
  in.DebitAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("debit_account_id")));
  in.CreditAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("credit_account_id")));
  in.OtherAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("other_account_id")));
  in.BetriebID = std::max<int64_t>(0, betrieb);
  const std::string beschreibung = r.formValue("description");
  // The description wins as typed, with its blanks; only when it is empty or all blanks does
  // description_template take its place.
  in.DescriptionTemplate = trim(beschreibung).empty() ? r.formValue("description_template") : beschreibung;
  in.Reference = r.formValue("reference");
  // Any text in the field switches VAT on, even "0"; only a missing or empty field leaves it off.
  in.EnableVat = !r.formValue("enable_vat").empty();
  Zahlleser z;
  in.VatRate = z.prozent(r.formValue("vat_rate"), "USt-Satz");
  // The reader collects its fault instead of throwing, so it must be asked here; otherwise the
  // booking would go on with a rate that could not be read.
  if (!z.fehler().empty()) return weiter(w, r, ziel, "error", z.fehler());
  in.VatAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("vat_account_id")));
  in.VatBookingMode = r.formValue("vat_booking_mode");
  in.CreatedBy = u ? u->ID : 0;
  finance::BulkBookResult erg;
  try {
    erg = finance::BulkBook(*s.BankImports, ids, finance::BookingRepository(s.DB), in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Stapelbuchung");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  std::string text = std::to_string(erg.Booked) + " Position(en) im Stapel verbucht.";
  if (erg.Linked >= 1)
    text += " " + std::to_string(erg.Linked) +
            " Position(en) waren bereits gebucht und wurden mit der vorhandenen Buchung verknüpft.";
  if (erg.Skipped > 0) text += " " + std::to_string(erg.Skipped) + " wurden übersprungen.";
  // One line booked or linked is enough for success, even if others were skipped: 0 booked, 2
  // linked and 1 skipped still reports success, with all three numbers in the text.
  if (erg.Booked != 0 || erg.Linked != 0) return weiter(w, r, ziel, "success", text);
  // Nothing was booked or linked: the first error is shown in place of the counts, and the counts
  // only when no error was given.
  weiter(w, r, ziel, "error", erg.Errors.empty() ? text : erg.Errors.front());
}

}  // namespace kh::web
