/*
 * Serves the pages and form posts for recurring booking templates. Reads load templates through
 * DauerbuchungRepository and hand them to a page. Each post first passes formularPruefen, then
 * changes data, writes a protocol entry, sets a flash and redirects to the list. New, edit and a
 * save that is turned back share one form renderer, so input that fails comes back with its
 * message. The two posting handlers differ in scope, one template or all that dauerbuchungBetriebe
 * admits, and report through the same flash.
 */
#include "web/buchhaltung/dauerbuchungen.h"
#include "web/zahlfelder.h"

#include <chrono>
#include <map>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/accounts.h"
#include "finance/kostenstellen.h"
#include "finance/anlagen/dauerbuchungen.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::finance {
// Boost.Describe wants this macro in the namespace of the struct, hence the separate kh::finance
// block. Only members listed here can be reflected for tmpl::toValue, so a new field that a page
// needs has to be added, and a renamed one renamed here too.
BOOST_DESCRIBE_STRUCT(Dauerbuchung, (),
                      (ID, BetriebID, Title, DebitAccountID, CreditAccountID, DebitLabel, CreditLabel, Amount,
                       VatRate, VatMode, CostCenterID, IntervalMonths, StartDate, EndDate, NextDueDate,
                       LastBookedDate, AutoBook, IsActive, Description, Faellig, IntervalLabel))
}  // namespace kh::finance

namespace kh::web {

namespace {

constexpr const char* kDauerListe = "/finance/dauerbuchungen";

// Gives 0 when the request carries no user; the repository calls take that as the acting user's
// id.
int64_t dauerBenutzer(httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

// On nullopt the answer has already gone out through nichtGefunden, so the caller may only return
// and must not write to w again.
std::optional<int64_t> dauerPfadID(httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) nichtGefunden(w);
  return id;
}

// The first day of the next calendar month.
std::string naechsterMonatsErster() {
  namespace chr = std::chrono;
  // Adding a month to a year_month carries into the next year: 2024-12 plus one is 2025-01, which
  // a bare month number plus one would miss.
  chr::year_month ym = chr::year_month{uhr::heute().year(), uhr::heute().month()} + chr::months{1};
  return uhr::isoDatum(chr::year_month_day{ym.year(), ym.month(), chr::day{1}});
}

// Shared by new, edit and a rejected save; fehler is empty in the first two. A list that cannot be
// loaded costs only its own picker, because each is read in a try block of its own and merely
// logged.
void dauerbuchungFormular(Server& s, httpd::Request& r, httpd::Response& w, const finance::Dauerbuchung& d,
                          const std::string& fehler) {
  tmpl::List konten, betriebe, kst;
  try {
    for (const auto& a : sachkontenZurWahl(s, r, true))
      konten.push_back(tmpl::Map{{"ID", a.ID}, {"AccountNumber", a.AccountNumber}, {"Name", a.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Konten für wiederkehrende Buchungen: ") + e.what());
  }
  try {
    for (const auto& b : betriebeListe(s, r, true)) betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Betriebe für wiederkehrende Buchungen: ") + e.what());
  }
  // konten and betriebe are moved out here and must not be used below. The cost centres follow
  // later, and on failure their key is missing altogether instead of holding an empty list.
  PageData daten{{"D", tmpl::toValue(d)}, {"Accounts", std::move(konten)}, {"Betriebe", std::move(betriebe)},
                 {"Error", fehler}};
  try {
    for (const auto& k : finance::KostenstellenZurWahl(s.DB, true))
      kst.push_back(tmpl::Map{{"ID", k.ID}, {"Number", k.Number}, {"Name", k.Name}});
    daten["Kostenstellen"] = std::move(kst);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kostenstellen für wiederkehrende Buchungen: ") + e.what());
  }
  render(s, w, r, "finance_dauerbuchung_form", std::move(daten));
}

// Returns the template even when a value was unreadable, so that the form can be shown again; the
// caller has to look at zahlFehler before saving.
finance::Dauerbuchung dauerbuchungAusFormular(httpd::Request& r, std::string& zahlFehler) {
  const auto& f = r.postForm;
  auto zahl = [&](const char* feld) { return formGanzzahl(trim(ersterWert(f, feld))); };
  finance::Dauerbuchung d;
  d.ID = zahl("id");
  d.BetriebID = zahl("betrieb_id");
  d.Title = ersterWert(f, "title");
  d.DebitAccountID = zahl("debit_account_id");
  d.CreditAccountID = zahl("credit_account_id");
  // One reader takes the amount, the rate and the three dates and gathers what was wrong with
  // them.
  Zahlleser z;
  d.Amount = z.betrag(ersterWert(f, "amount"), "recurring_bookings", "amount", "Betrag");
  d.VatMode = ersterWert(f, "vat_mode");
  d.VatRate = z.spalte(ersterWert(f, "vat_rate"), "recurring_bookings", "vat_rate", "USt-Satz");
  d.CostCenterID = zahl("cost_center_id");
  // Clamped as 64 bits before the cast, since a typed 5000000000 does not fit an int: it becomes
  // 100000, and -7 becomes -1. Zero and -1 pass through unchanged.
  d.IntervalMonths = int(std::clamp<int64_t>(zahl("interval_months"), -1, 100000));
  d.StartDate = trim(ersterWert(f, "start_date"));
  d.NextDueDate = trim(ersterWert(f, "next_due_date"));
  d.EndDate = trim(ersterWert(f, "end_date"));
  d.StartDate = z.datum(d.StartDate, "Beginn");
  d.NextDueDate = z.datum(d.NextDueDate, "Nächste Fälligkeit");
  d.EndDate = z.datum(d.EndDate, "Ende");
  // Has to stay behind the last use of z, or a bad date would go unreported.
  zahlFehler = z.fehler();
  d.Description = ersterWert(f, "description");
  d.AutoBook = postFormTruthy(r, "auto_book");
  d.IsActive = postFormTruthy(r, "is_active");
  return d;
}

// Builds the flash from the result of a run. The notes are only appended to the text and leave its
// kind alone, so a success with a note stays a success.
void dauerFlash(httpd::Response& w, httpd::Request& r, const finance::DauerbuchungErgebnis& e,
                const std::string& fehler) {
  auto m = dauerbuchungMeldung(e.Gebucht, e.Fehler, e.BuchungIDs, fehler, e.Summe);
  // an occurrence posted after a filed period is said, beside the count
  for (const auto& h : e.Hinweise) m.Text += " " + h;
  flash::Set(w, r, m.Art, m.Text);
}

}  // namespace

// Restricted decides, not the length of the list: testing for an empty list would turn a user
// restricted to none into nullopt, which stands for every business.
std::optional<std::vector<int64_t>> dauerbuchungBetriebe(Server& s, const httpd::Request& r) {
  auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return std::nullopt;
  return f.IDs;
}

// Picks the kind from the count and the two sorts of failure. Three posted and one refused give a
// warning that names both; three posted and none refused give a success.
DauerbuchungMeldung dauerbuchungMeldung(int anzahl, const std::vector<std::string>& nichtGebucht,
                                        const std::vector<int64_t>& buchungen, const std::string& fehler,
                                        double summe) {
  (void)buchungen;  // the ids are the run's record; the flash names count and sum
  // Asked before the list of refused instalments, so with nothing posted the error of the run
  // itself wins over them.
  if (!fehler.empty() && anzahl == 0) return {"error", "Buchung nicht möglich: " + fehler};
  if (anzahl == 0 && !nichtGebucht.empty())
    // Due instalments that could not be posted: a failure, not "nothing due".
    return {"error", "Keine Buchung erzeugt. Nicht gebucht: " + join(nichtGebucht, "; ")};
  // A count of 0 gets here only without an error and without refused instalments, so "nothing due"
  // is then true and goes out as a success.
  std::string text = anzahl > 0 ? std::to_string(anzahl) + " Buchung(en) über " + fmtde::Money(money::Round2(summe)) +
                                      " erzeugt."
                                : "Keine fälligen Buchungen.";
  if (nichtGebucht.empty()) return {"success", text};
  return {"warning", text + " Nicht gebucht: " + join(nichtGebucht, "; ")};
}

void handleDauerbuchungenList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<finance::Dauerbuchung> liste;
  try {
    liste = finance::DauerbuchungRepository(s.DB).List(dauerbuchungBetriebe(s, r));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Wiederkehrende Buchungen laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  // Read once, so that the due count and the date given to the page cannot fall on different days.
  const std::string heute = uhr::heuteISO();
  int64_t faellig = 0;
  double summeMonat = 0;
  for (const auto& d : liste) {
    if (d.Faellig(heute)) ++faellig;
    // Spreads each amount over its interval: 1200 every 12 months plus 50 every month adds 100 +
    // 50 = 150. The test for a positive interval also keeps 0, which the form lets through, from
    // being a divisor.
    if (d.IsActive && d.IntervalMonths > 0) summeMonat += d.Amount / d.IntervalMonths;
  }
  tmpl::Map namen;
  try {
    for (const auto& b : betriebeListe(s, r, true)) namen[std::to_string(b.ID)] = b.Name;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Betriebe für wiederkehrende Buchungen: ") + e.what());
  }
  // Taken before namen is moved into the page data. If the names could not be loaded it is false,
  // and the list still appears.
  const bool mehrere = namen.size() >= 2;
  render(s, w, r, "finance_dauerbuchungen",
         PageData{{"Liste", tmpl::toValue(std::move(liste))},
                  {"Heute", heute},
                  {"Faellig", faellig},
                  {"SummeMonat", summeMonat},
                  {"BetriebsNamen", std::move(namen)},
                  {"MehrereBetriebe", mehrere}});
}

// Prefills a template that is not stored yet: monthly, active, without VAT, starting and first due
// on the first of next month. Its ID stays unset, by which the save later knows it as new.
void handleDauerbuchungNew(Server& s, httpd::Request& r, httpd::Response& w) {
  finance::Dauerbuchung d;
  d.IntervalMonths = 1;
  d.StartDate = d.NextDueDate = naechsterMonatsErster();
  d.IsActive = true;
  d.VatMode = "none";
  try {
    d.BetriebID = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    d.BetriebID = 0;  // the user picks one in the form
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("aktueller Betrieb für neue Vorlage: ") + e.what());
  }
  dauerbuchungFormular(s, r, w, d, "");
}

// A missing row is answered as not found, while other failures go to the general error answer.
void handleDauerbuchungEdit(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = dauerPfadID(r, w);
  if (!id) return;
  finance::Dauerbuchung d;
  try {
    d = finance::DauerbuchungRepository(s.DB).Get(*id);
  } catch (const db::NoRows&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Wiederkehrende Buchung laden");
  }
  dauerbuchungFormular(s, r, w, d, "");
}

// The checks run from the request as a whole to the single fields, and each one that fails ends
// the handler before anything is stored.
void handleDauerbuchungSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // the template changed: "abc" or an id of none names no template (it is
  // no new one, and nothing is reported saved)
  if (!formularDatensatz(s, w, r, "dauerbuchung")) return;
  if (!formularBetriebErlaubt(s, w, r, "betrieb_id")) return;
  std::string zahlFehler;
  finance::Dauerbuchung d = dauerbuchungAusFormular(r, zahlFehler);
  // Lengths are checked only once the numbers and dates could be read, so the user sees one
  // message at a time, above the values already entered.
  if (auto m = zahlFehler.empty() ? laengenFehler(r.postForm, "finance_dauerbuchung_form") : zahlFehler; !m.empty())
    return dauerbuchungFormular(s, r, w, d, m);
  // Only a new template has its business settled here. A refusal is shown in the form; any other
  // exception leaves the handler.
  if (d.ID <= 0) try {
      d.BetriebID = betriebFuerNeuenDatensatz(s, r, d.BetriebID);
    } catch (const Refused& e) {
      return dauerbuchungFormular(s, r, w, d, e.what());
    }
  int64_t id = 0;
  try {
    id = finance::DauerbuchungRepository(s.DB).Save(d, dauerBenutzer(r));
  } catch (const std::exception&) {
    // Raw errors get the general error answer; the rest are taken as input the user can correct
    // and lead back to the form.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Wiederkehrende Buchung speichern");
    return dauerbuchungFormular(s, r, w, d, feldMeldung("finance_dauerbuchung_form", r));
  }
  // Logs the id that Save returned, because a new template came in without one.
  protokollieren(s, r, d.ID > 0 ? "update" : "create", "recurring_booking", std::to_string(id));
  flash::Set(w, r, "success", "Wiederkehrende Buchung gespeichert.");
  // Status 303 makes the browser fetch the list with GET, so reloading the page does not post the
  // form again.
  httpd::redirect(w, r, kDauerListe, 303);
}

// A failed delete also ends on the list, with the reason in the flash, and returns before the
// protocol entry is written.
void handleDauerbuchungDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = dauerPfadID(r, w);
  if (!id) return;
  if (!formularPruefen(s, w, r)) return;
  try {
    finance::DauerbuchungRepository(s.DB).Delete(*id);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Vorlage " + std::to_string(*id) + " löschen: " + e.what());
    flash::Set(w, r, "error", "Löschen fehlgeschlagen: " + anzeigeText(e));
    return httpd::redirect(w, r, kDauerListe, 303);
  }
  protokollieren(s, r, "delete", "recurring_booking", std::to_string(*id));
  flash::Set(w, r, "success", "Vorlage gelöscht. Bereits erzeugte Buchungen bleiben erhalten.");
  httpd::redirect(w, r, kDauerListe, 303);
}

// Posts what is due of one template up to today.
void handleDauerbuchungBook(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = dauerPfadID(r, w);
  if (!id) return;
  if (!formularPruefen(s, w, r)) return;
  finance::DauerbuchungErgebnis e;
  std::string fehler;
  try {
    // e is filled by the call and lives outside the try block, so instalments counted before an
    // exception still reach the protocol and the flash.
    finance::DauerbuchungRepository(s.DB).BucheFaellige(*id, uhr::heuteISO(), dauerBenutzer(r), e);
  } catch (const std::exception& x) {
    // An error that is not raw is told to the user only and leaves no log line.
    if (errorIsRaw(std::current_exception()))
      log::line(log::kFehler, "Vorlage " + std::to_string(*id) + " buchen: " + x.what());
    fehler = anzeigeText(x);
  }
  if (e.Gebucht > 0) protokollieren(s, r, "book", "recurring_booking", std::to_string(*id));
  dauerFlash(w, r, e, fehler);
  httpd::redirect(w, r, kDauerListe, 303);
}

void handleDauerbuchungenBookDue(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  finance::DauerbuchungErgebnis e;
  std::string fehler;
  try {
    // Here the result is the return value, so after an exception e is still in its initial state
    // and the flash shows just the error.
    e = finance::DauerbuchungRepository(s.DB).BucheAlleFaelligen(dauerbuchungBetriebe(s, r), uhr::heuteISO(), false,
                                                                  dauerBenutzer(r));
  } catch (const std::exception& x) {
    log::line(log::kFehler, std::string("fällige Vorlagen buchen: ") + x.what());
    fehler = anzeigeText(x);
  }
  // The run spans many templates, so the entry carries the number of postings where the single run
  // writes the template's id.
  if (e.Gebucht > 0) protokollieren(s, r, "book_due", "recurring_booking", std::to_string(e.Gebucht));
  dauerFlash(w, r, e, fehler);
  httpd::redirect(w, r, kDauerListe, 303);
}

}  // namespace kh::web
