/*
 * Answers the cost-centre requests: a handler takes the period and the allowed businesses from the
 * request, asks the finance repository for the figures and turns the result into template values
 * or a spreadsheet. The handlers keep no state between requests; the Server passed in brings the
 * database. Creating and updating take the same steps in order: form check, field lengths, column
 * rules, budget, store. A refused value brings the form back with what was typed and status 422.
 * The audit entry and the redirect to the list follow only once the store has accepted the change.
 */
#include "web/buchhaltung/kostenstellen.h"

#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/kostenstellen.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "tmpl/describe.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "odswriter/odswriter.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/buchung_werte.h"
#include "web/buchhaltung/journal.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Restricted travels beside the IDs, so a user who is limited to an empty list stays
// distinguishable from one without any limit.
finance::Betriebsbereich kstBereich(Server& s, httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  return finance::Betriebsbereich{f.Restricted, f.IDs};
}

// The template gets plain values, so the optional ones are flattened: no parent becomes ID 0 with
// an empty name, no budget becomes 0. HasBudget is what still tells a missing budget from an
// amount. The share used goes out twice, as a number and as German text: 850 spent of 1000 gives
// 85 and "85,0".
tmpl::Map kstWert(const finance::CostCenter& c) {
  return tmpl::Map{{"ID", c.ID},
                   {"Number", c.Number},
                   {"Name", c.Name},
                   {"ParentID", c.ParentID.value_or(0)},
                   {"ParentName", c.ParentName.value_or("")},
                   {"HasBudget", c.BudgetAnnual.has_value()},
                   {"BudgetAnnual", c.BudgetAnnual.value_or(0)},
                   {"BudgetWarningPct", c.BudgetWarningPct},
                   {"IsActive", c.IsActive},
                   {"Spent", c.Spent},
                   {"Income", c.Income},
                   {"Saldo", c.Saldo},
                   {"PctUsed", c.PctUsed()},
                   {"PctText", fmtde::InputNumDE(c.PctUsed(), 1)},
                   {"ProgressBarWidth", c.ProgressBarWidth()},
                   {"ProgressBarClass", c.ProgressBarClass()}};
}

// February to May 2026 gives "year=2026&month_from=2&month_to=5". There is no leading "?" and no
// trailing "&"; whoever builds a link adds them.
std::string zeitraumQuery(const KostenstellenZeitraum& z) {
  return "year=" + std::to_string(z.Jahr) + "&month_from=" + std::to_string(z.MonatVon) +
         "&month_to=" + std::to_string(z.MonatBis);
}

// The common base of the list and the single page: both handlers start from this map and then add
// their own keys to it.
PageData zeitraumDaten(const KostenstellenZeitraum& z) {
  static const char* const kMonate[] = {"Januar", "Februar", "März",     "April",   "Mai",      "Juni",
                                        "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  tmpl::List monate;
  for (int64_t i = 0; i < 12; ++i) monate.push_back(tmpl::Map{{"Nr", i + 1}, {"Name", kMonate[i]}});
  return PageData{{"Monate", std::move(monate)},
                  {"Year", int64_t(z.Jahr)},
                  {"MonthFrom", int64_t(z.MonatVon)},
                  {"MonthTo", int64_t(z.MonatBis)},
                  // A query of its own (its values are numbers): the links carry the period.
                  {"ZeitraumQuery", tmpl::toValue(tmpl::URL{zeitraumQuery(z)})}};
}

// The choices for the parent field. The argument is the cost centre to leave out, so that the edit
// form does not offer it as its own parent; a new one passes 0.
tmpl::List elternWerte(Server& s, int64_t ohne) {
  tmpl::List out;
  try {
    for (const auto& c : finance::CostCenterRepository(s.DB).TopLevel(ohne))
      out.push_back(tmpl::Map{{"ID", c.ID}, {"Number", c.Number}, {"Name", c.Name}});
  } catch (const std::exception& e) {
    // A failure here is only logged: the form still opens, just without parents to choose from.
    log::line(log::kWarnung, std::string("Kostenstellen: Übergeordnete laden: ") + e.what());
  }
  return out;
}

// The annual budget read strictly; empty is 0.
// The annual budget by its column's rule: a negative one is refused, not
// stored as none.
double budgetAus(const std::string& t) {
  // Throws Invalid for a refused amount. Both callers catch it apart from the other checks,
  // because only here do they know that the message belongs to the field budget_annual.
  return schema::FormBetrag(t, "cost_centers", "budget_annual", "Jahresbudget (€)");
}

}  // namespace

void handleCostCentersList(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto z = costCenterPeriodFromRequest(r);
  finance::CostCenterPage seite;
  try {
    // Fifty cost centres to a page. The business scope goes into the query itself, so the sums are
    // already limited when they come back.
    seite = finance::CostCenterRepository(s.DB).ListPage(z.Von, z.Bis, formGanzzahl(ersterWert(r, "page")), 50,
                                                          kstBereich(s, r));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kostenstellen laden");
  }
  tmpl::List liste;
  for (const auto& c : seite.CostCenters) liste.push_back(kstWert(c));
  PageData d = zeitraumDaten(z);
  d["CostCenters"] = std::move(liste);
  // The links use the page number the store returned, not the one requested. The base address ends
  // in "&" so that the page parameter can follow and the chosen period survives turning the page.
  d["Pagination"] = paginationVM(seite.Page, seite.TotalPages, seite.Total, "/costcenters?" + zeitraumQuery(z) + "&");
  render(s, w, r, "costcenters_list", std::move(d));
}

void handleCostCenterNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string nummer;
  try {
    nummer = finance::CostCenterRepository(s.DB).NextNumber();
  } catch (const std::exception& e) {
    // The suggested number is a convenience: without it the field stays empty and the user types
    // one.
    log::line(log::kWarnung, std::string("Kostenstellen: Nummernvorschlag: ") + e.what());
  }
  // The keys under Values are the same ones the error forms fill, since all of them feed one
  // template. No CostCenter is passed here, unlike in the edit form.
  render(s, w, r, "costcenters_form",
         PageData{{"Parents", elternWerte(s, 0)},
                  {"Values", tmpl::Map{{"Number", nummer}, {"Name", ""}, {"ParentID", int64_t(0)},
                                       {"BudgetAnnualStr", ""}, {"BudgetWarningPct", int64_t(80)}}}});
}

// The new-cost-centre form once more with what was entered and the message
// at the field it is about.
void neuesFormularMitFehler(Server& s, httpd::Request& r, httpd::Response& w, const std::string& feld,
                            const std::string& meldung) {
  const auto& f = r.postForm;
  // Budget and warning share go back as the raw text, not as parsed numbers, so that an entry such
  // as "1e20" stands in its field as typed. The status travels to render inside the page data.
  render(s, w, r, "costcenters_form",
         PageData{{"HTTPStatus", int64_t(422)},
                  {"Parents", elternWerte(s, 0)},
                  {"Fehlerfeld", feld},
                  {"Fehler", meldung},
                  {"Values", tmpl::Map{{"Number", ersterWert(f, "number")},
                                       {"Name", ersterWert(f, "name")},
                                       {"ParentID", formGanzzahl(ersterWert(f, "parent_id"))},
                                       {"BudgetAnnualStr", ersterWert(f, "budget_annual")},
                                       {"BudgetWarningPct", ersterWert(f, "budget_warning_pct")}}}});
}

void handleCostCenterCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  // Comes before any field is read; on false the handler stops without writing an answer of its
  // own.
  if (!formularPruefen(s, w, r)) return;
  const auto& f = r.postForm;
  int64_t id = 0;
  double budget = 0;
  if (auto m = laengenFehler(f, "costcenters_form"); !m.empty()) return neuesFormularMitFehler(s, r, w, "", m);
  // the parent and the warning share by their columns' rules (an empty
  // share is the store's 80)
  try {
    regelnPruefen(r, "cost_centers", "costcenters_form", {}, &s);
  } catch (const Invalid& e) {
    return neuesFormularMitFehler(s, r, w, "", e.what());
  }
  // Read before Create, so that a refused amount leaves nothing stored.
  try {
    budget = budgetAus(ersterWert(f, "budget_annual"));
  } catch (const Invalid& e) {
    return neuesFormularMitFehler(s, r, w, "budget_annual", e.what());
  }
  try {
    // The warning share comes before the budget here. Both are numbers and convert into each other
    // silently, so swapping them would still compile.
    id = finance::CostCenterRepository(s.DB).Create(ersterWert(f, "number"), ersterWert(f, "name"),
                                                      formGanzzahl(ersterWert(f, "parent_id")),
                                                      formGanzzahl(ersterWert(f, "budget_warning_pct")),
                                                      budget);
  } catch (const Conflict& e) {
    // Handlers are tried from top to bottom, so Conflict has to stand before the general one;
    // otherwise the message about a taken number would lose its field.
    return neuesFormularMitFehler(s, r, w, "number", e.what());
  } catch (const std::exception& e) {
    // Separates a failure, which gets the general error answer, from a refusal, whose text the
    // user may read at the form. std::current_exception is only set while the exception is being
    // handled, so the question must be asked inside the catch.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Kostenstelle anlegen");
    return neuesFormularMitFehler(s, r, w, "", e.what());
  }
  protokollieren(s, r, "create", "cost_center", std::to_string(id));
  // Status 303 makes the browser fetch the list with GET, so reloading it does not send the form
  // again.
  httpd::redirect(w, r, "/costcenters", 303);
}

void handleCostCenterView(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  const auto z = costCenterPeriodFromRequest(r);
  // Worked out once and used for both the totals and the bookings, so that the two parts of the
  // page cover the same businesses.
  const auto bereich = kstBereich(s, r);
  finance::CostCenter c;
  try {
    c = finance::CostCenterRepository(s.DB).Get(*id, z.Von, z.Bis, bereich);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kostenstelle laden");
  }
  // Same period and scope as the totals above. The list may still hold more than they count: a
  // cancelled booking is shown but not summed.
  finance::ListFilter f;
  f.CostCenterID = *id;
  f.DateFrom = z.Von;
  f.DateTo = z.Bis;
  f.Restricted = bereich.Restricted;
  f.AllowedBetriebe = bereich.IDs;
  tmpl::List zeilen;
  try {
    for (const auto& b : finance::BookingRepository(s.DB).ListAll(f)) {
      tmpl::Map m = buchungWert(b);
      // The kind follows from the types of the debit and credit accounts; a missing type is passed
      // on as empty text.
      m["Art"] = finance::KostenstellenArt(b.DebitType.value_or(""), b.CreditType.value_or(""));
      zeilen.push_back(std::move(m));
    }
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Buchungen der Kostenstelle laden");
  }
  // February to May 2026 becomes "02–05/2026". The dash takes three bytes in UTF-8, so this text
  // needs 13 bytes with its terminator and fits well. The months arrive in ascending order even
  // when the request names them the other way round.
  char monate[32];
  std::snprintf(monate, sizeof monate, "%02d–%02d/%d", z.MonatVon, z.MonatBis, z.Jahr);
  PageData d = zeitraumDaten(z);
  d["CostCenter"] = kstWert(c);
  d["Bookings"] = std::move(zeilen);
  d["MonateText"] = std::string(monate);
  render(s, w, r, "costcenters_view", std::move(d));
}

void handleCostCenterExport(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  // The export answers an unusable or unknown id with the list, where the page itself answers not
  // found.
  if (!id || *id < 1) return httpd::redirect(w, r, "/costcenters", 303);
  const auto z = costCenterPeriodFromRequest(r);
  std::string nummer;
  std::vector<finance::KostenstellenBuchung> rows;
  finance::CostCenter c;
  try {
    auto n = finance::KostenstellenNummer(s.DB, *id);
    if (!n) return httpd::redirect(w, r, "/costcenters", 303);
    nummer = *n;
    rows = finance::BuchungenDerKostenstelle(s.DB, *id, z.Von, z.Bis, kstBereich(s, r));
    // The totals come from the same Get as on the page, with the same period and scope, and are
    // not added up from the rows.
    c = finance::CostCenterRepository(s.DB).Get(*id, z.Von, z.Bis, kstBereich(s, r));
  } catch (const NotFound&) {
    return httpd::redirect(w, r, "/costcenters", 303);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kostenstellen-Export laden");
  }
  // The whole file is built in memory before the first header is set, so a failure on the way can
  // still become a proper error answer.
  std::string datei;
  try {
    odswriter::File x;
    const std::string blatt = "Kostenstelle";
    x.SetSheetName("Sheet1", blatt);
    const int fett = x.NewStyle({odswriter::Font{true}});
    // As the page shows them: the kind of each booking, expenses negative
    // and income positive, and the page's totals below.
    const char* koepfe[] = {"Datum", "Buchung", "Beschreibung", "Soll", "Haben", "Art", "Betrag"};
    // CellName counts columns and rows from 1, so i = 0 is A1 and the last heading lands in G1.
    for (int i = 0; i < 7; ++i) x.SetCellValue(blatt, odswriter::CellName(i + 1, 1), koepfe[i]);
    x.SetCellStyle(blatt, "A1", "G1", fett);
    // Always the next free row; row 1 holds the headings.
    int64_t zeile = 2;
    for (const auto& row : rows) {
      const std::string n = std::to_string(zeile++);
      const std::string art = finance::KostenstellenArt(row.DebitType, row.CreditType);
      x.SetCellValue(blatt, "A" + n, odswriter::Date{row.Datum});
      x.SetCellValue(blatt, "B" + n, row.BookingNumber);
      x.SetCellValue(blatt, "C" + n, row.Description);
      x.SetCellValue(blatt, "D" + n, row.DebitNumber);
      x.SetCellValue(blatt, "E" + n, row.CreditNumber);
      x.SetCellValue(blatt, "F" + n, art);
      // Only the kind "Ausgabe" turns the sign: an expense of 800 is written as -800, everything
      // else as it is.
      x.SetCellValue(blatt, "G" + n, art == "Ausgabe" ? -row.Amount : row.Amount);
    }
    // Leaves one row blank before the totals: with two bookings in rows 2 and 3 the counter stands
    // at 4, moves to 5, and the totals fill rows 5 to 7.
    ++zeile;
    // Only the first entry spells out its type; that fixes the type of the list for the other two.
    // Spent is held as a positive amount and is negated to match the rows above.
    for (const auto& [label, wert] : {std::pair<const char*, double>{"Ausgaben", -c.Spent}, {"Einnahmen", c.Income},
                                      {"Saldo", c.Saldo}}) {
      const std::string n = std::to_string(zeile++);
      x.SetCellValue(blatt, "F" + n, label);
      x.SetCellValue(blatt, "G" + n, wert);
      x.SetCellStyle(blatt, "F" + n, "G" + n, fett);
    }
    // One width for each heading, in the same order; a new column needs an entry in both arrays
    // and higher bounds in both loops.
    const double breiten[] = {12, 16, 40, 12, 12, 14, 14};
    for (int i = 0; i < 7; ++i)
      x.SetColWidth(blatt, odswriter::ColumnName(i + 1), odswriter::ColumnName(i + 1), breiten[i]);
    datei = x.WriteToBuffer();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kostenstellen-ODS erzeugen");
  }
  // The number is free text: the name is written in the encoded form.
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  // Cost centre 200 in 2026 gives "kostenstelle_200_2026.ods"; the chosen months do not appear in
  // the name.
  w.header().set("Content-Disposition",
                 httpd::dispositionKopf("attachment", "kostenstelle_" + nummer + "_" + std::to_string(z.Jahr) + ".ods"));
  w.header().set("Content-Length", std::to_string(datei.size()));
  w.writeHeader(200);
  w.write(datei);
}

void handleCostCenterEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::CostCenter c;
  try {
    // The form edits master data, so the period matters only for the figures that come along with
    // the record; the current year is used.
    c = finance::CostCenterRepository(s.DB).Get(*id, currentYearStart(), currentYearEnd());
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kostenstelle laden");
  }
  render(s, w, r, "costcenters_form",
         PageData{{"CostCenter", kstWert(c)},
                  {"Parents", elternWerte(s, *id)},
                  {"Values", tmpl::Map{{"Number", c.Number},
                                       {"Name", c.Name},
                                       {"ParentID", c.ParentID.value_or(0)},
                                       {"BudgetAnnualStr", c.BudgetAnnual ? fmtde::InputNumDE(*c.BudgetAnnual, 2) : ""},
                                       {"BudgetWarningPct", c.BudgetWarningPct}}}});
}

// The edit form again with what was typed and the refusal.
void kstFormularMitFehler(Server& s, httpd::Request& r, httpd::Response& w, int64_t id, const std::string& feld,
                          const std::string& fehler) {
  // The record is read again because the request carries only what was typed. If the cost centre
  // has gone in the meantime, the answer is not found instead of the form.
  finance::CostCenter c;
  try {
    c = finance::CostCenterRepository(s.DB).Get(id, currentYearStart(), currentYearEnd());
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kostenstelle laden");
  }
  const auto& f = r.postForm;
  // The number comes from the stored record while the other values come from the form: an update
  // cannot change it.
  render(s, w, r, "costcenters_form",
         PageData{{"HTTPStatus", int64_t(422)},
                  {"CostCenter", kstWert(c)},
                  {"Parents", elternWerte(s, id)},
                  {"Fehlerfeld", feld},
                  {"Fehler", fehler},
                  {"Values", tmpl::Map{{"Number", c.Number},
                                       {"Name", ersterWert(f, "name")},
                                       {"ParentID", formGanzzahl(ersterWert(f, "parent_id"))},
                                       {"BudgetAnnualStr", ersterWert(f, "budget_annual")},
                                       {"BudgetWarningPct", ersterWert(f, "budget_warning_pct")}}}});
}

void handleCostCenterUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const auto& f = r.postForm;
  double budget = 0;
  if (auto m = laengenFehler(f, "costcenters_form"); !m.empty()) return kstFormularMitFehler(s, r, w, *id, "", m);
  try {
    regelnPruefen(r, "cost_centers", "costcenters_form", {}, &s);
  } catch (const Invalid& e) {
    return kstFormularMitFehler(s, r, w, *id, "", e.what());
  }
  try {
    budget = budgetAus(ersterWert(f, "budget_annual"));
  } catch (const Invalid& e) {
    return kstFormularMitFehler(s, r, w, *id, "budget_annual", e.what());
  }
  try {
    // No number is passed, so one that was posted is ignored. A browser sends nothing for an
    // unticked box, so an empty is_active means inactive. A budget of 0 removes the stored one.
    finance::CostCenterRepository(s.DB).Update(*id, ersterWert(f, "name"), formGanzzahl(ersterWert(f, "parent_id")),
                                                formGanzzahl(ersterWert(f, "budget_warning_pct")),
                                                !ersterWert(f, "is_active").empty(), budget);
  } catch (const std::exception& e) {
    // a refusal of the store comes back with the form, a failure is one
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Kostenstelle aktualisieren");
    return kstFormularMitFehler(s, r, w, *id, "", anzeigeText(e));
  }
  protokollieren(s, r, "update", "cost_center", std::to_string(*id));
  httpd::redirect(w, r, "/costcenters", 303);
}

}  // namespace kh::web
