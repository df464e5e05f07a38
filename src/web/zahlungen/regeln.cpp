// The learned recognition rules of the bank import ("Wiederkehrende
// Zahlungen"): list with search and filters, edit dialog and page, delete,
// full automation on or off for several rules, export and import of the
// rule file, and the unattended booking run behind the bank list's button.
// A user restricted to single businesses sees, exports, imports and books
// by the rules of those businesses and the rules without a business.
#include <boost/json.hpp>

#include <map>
#include <set>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/zugriff.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/bankimport/autobuchung.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/regeln.h"
#include "finance/ledger.h"
#include "finance/sepa/sepa_queue.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "tmpl/describe.h"
#include "flash/flash.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/zahlfelder.h"
#include "web/bank/upload.h"
#include "web/bank/ansicht.h"
#include "web/betrieb_zugriff.h"
#include "web/dateiname.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zahlungen/zahlungen.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Handed to the form check of the rule import, so it bounds the request in which the file arrives.
constexpr int64_t kRegelDateiGrenze = 10485760;  // 10 MiB

// The back_ fields carry the list's search and filters through a form, so that after an action the
// user returns to the same view of the list.
std::string zurueckAusFormular(httpd::Request& r) {
  return recurringRulesBackURL(r.formValue("back_q"), r.formValue("back_direction"), r.formValue("back_active"));
}

// The common end of the actions on rules: message stored, redirect to the filtered list. The
// response is finished afterwards, which is why callers return at once.
void regelWeiter(httpd::Response& w, httpd::Request& r, const std::string& art, const std::string& text) {
  weiterMitMeldung(w, r, zurueckAusFormular(r), art, text);
}

// Must be called from within a catch block, because it looks at the exception being handled. A raw
// error goes to the log with its text and the user reads a general phrase; other errors are worded
// for display and shown.
std::string regelFehler(const std::exception& e, const char* vorgang) {
  if (errorIsRaw(std::current_exception())) {
    log::line(log::kFehler, std::string(vorgang) + ": " + e.what());
    return "interner Fehler";
  }
  return anzeigeText(e);
}

// Reads the ticked rules from the posted body. Values that do not give a number above 0 are
// dropped, order and repeats stay as sent, and a missing field gives an empty list, which the
// callers answer with a warning.
std::vector<int64_t> gewaehlteRegeln(httpd::Request& r) {
  std::vector<int64_t> ids;
  if (auto it = r.postForm.find("ids[]"); it != r.postForm.end())
    for (const auto& v : it->second)
      if (const int64_t id = formGanzzahl(v); id > 0) ids.push_back(id);
  return ids;
}

// Every selected rule lies in no business or in one the user may see;
// answered with 403 (500 on a failed look-up) otherwise.
bool regelnErlaubt(Server& s, httpd::Response& w, httpd::Request& r, const std::vector<int64_t>& ids) {
  // Stops at the first rule that is refused. On false the response has already been written, so
  // the caller must return without adding to it. An empty list passes.
  for (int64_t id : ids)
    if (!datensatzBetriebErlaubt(s, r, "bank_import_rule", std::to_string(id))) {
      httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
      return false;
    }
  return true;
}

// The slugs of the businesses the user may see; nullopt for every business.
std::optional<std::set<std::string>> erlaubteSlugs(Server& s, httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  // No value and an empty set mean opposite things: nullopt lifts the limit, an empty set leaves
  // just the rules without a business.
  if (!f.Restricted) return std::nullopt;
  std::set<std::string> out;
  for (const auto& b : betriebeListe(s, r, false)) out.insert(b.Slug);
  return out;
}

using KontoLabels = std::map<int64_t, std::string>;

// An id that is not in the map, 0 for no account included, gives an empty text rather than an
// error.
std::string kontoText(const KontoLabels& konten, int64_t id) {
  auto it = konten.find(id);
  return it == konten.end() ? "" : it->second;
}

// Prepares one rule twice: as values for the template and, under JSON, as the object a script on
// the page can read. A field added to the rule may be needed in both.
tmpl::Map regelWert(const finance::BankImportRule& g, const KontoLabels& konten) {
  // From here on 0 stands for an account that is not set.
  const int64_t soll = g.DebitAccountID.value_or(0), haben = g.CreditAccountID.value_or(0);
  // Accounts go in as text, with an empty text for none, so a form field filled from this stays
  // empty instead of showing 0. The labels come along because the rule stores just the ids.
  boost::json::object daten{{"id", g.ID},
                            {"label", g.Label.value_or("")},
                            {"match_name", g.MatchName.value_or("")},
                            {"match_iban", g.MatchIban.value_or("")},
                            {"match_purpose", g.MatchPurpose.value_or("")},
                            {"betrieb_id", g.BetriebID.value_or(0)},
                            {"debit_account_id", soll > 0 ? std::to_string(soll) : ""},
                            {"credit_account_id", haben > 0 ? std::to_string(haben) : ""},
                            {"debit_label", kontoText(konten, soll)},
                            {"credit_label", kontoText(konten, haben)},
                            {"vat_rate", g.VatRate ? fmtde::Num(*g.VatRate, 2) : ""},
                            {"vat_account_id", g.VatAccountID.value_or(0) > 0 ? std::to_string(*g.VatAccountID) : ""},
                            {"vat_booking_mode", g.VatBookingMode.value_or("")},
                            {"is_active", g.IsActive},
                            {"auto_book", g.AutoBook}};
  // A rate of 0 counts as no rate in HasVatRate but still has a VatRateText; a rule without a rate
  // has neither. The template can therefore tell a stored zero from a missing value.
  return tmpl::Map{{"ID", g.ID},
                   {"Label", g.Label.value_or("")},
                   {"MatchName", g.MatchName.value_or("")},
                   {"MatchIban", g.MatchIban.value_or("")},
                   {"MatchPurpose", g.MatchPurpose.value_or("")},
                   {"Direction", g.Direction},
                   {"BetriebID", g.BetriebID.value_or(0)},
                   {"DebitAccountID", soll},
                   {"CreditAccountID", haben},
                   {"VatRate", g.VatRate.value_or(0)},
                   {"HasVatRate", g.VatRate.has_value() && *g.VatRate != 0},
                   {"VatRateText", g.VatRate ? fmtde::Num(*g.VatRate, 2) : ""},
                   {"VatAccountID", g.VatAccountID.value_or(0)},
                   {"VatBookingMode", g.VatBookingMode.value_or("")},
                   {"AutoBook", g.AutoBook},
                   {"HitCount", g.HitCount},
                   {"IsActive", g.IsActive},
                   {"JSON", httpd::jsonForScript(daten)}};
}

// Fills the page with the businesses and accounts to choose from and returns the account labels,
// which regelWert needs. So it has to run before the rules are turned into template values.
KontoLabels auswahlListen(Server& s, httpd::Request& r, PageData& d) {
  KontoLabels labels;
  // a rule for all businesses only for a user without restriction
  d["FuerAlleBetriebe"] = !allowedBetriebIDsForRequest(s, r).Restricted;
  tmpl::Map nachID, kontenNachID;
  tmpl::List betriebe, konten;
  // Businesses and accounts are loaded in separate blocks. If one fails it is logged and the page
  // still appears, with that list empty or cut short.
  try {
    for (const auto& b : betriebeListe(s, r, true)) {
      nachID[std::to_string(b.ID)] = b.Name;
      betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Regeln: Betriebe laden: ") + e.what());
  }
  boost::json::array suche;
  try {
    // the labels of the accounts the rules name, the choice of those the
    // user may book on
    const auto waehlbar = nutzbareIDs(s, r, "chart_of_accounts");
    for (const auto& k : s.Accounts->List(true)) {
      const std::string label = trim(k.AccountNumber + " " + k.Name);
      kontenNachID[std::to_string(k.ID)] = label;
      labels[k.ID] = label;
      // Comes after the label has been recorded: a rule may name an account this user cannot book
      // on, and it should still show by name, though the account is not offered for choice.
      // Without a value in waehlbar there is no limit.
      if (waehlbar && !waehlbar->count(k.ID)) continue;
      konten.push_back(tmpl::Map{{"ID", k.ID}, {"Number", k.AccountNumber}, {"Name", k.Name}, {"Label", label}});
      suche.push_back(boost::json::object{{"id", k.ID}, {"label", label}});
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Regeln: Konten laden: ") + e.what());
  }
  // The keys are set even when loading failed, so the template finds them in either case.
  d["BetriebeByID"] = std::move(nachID);
  d["AccountsByID"] = std::move(kontenNachID);
  d["Betriebe"] = std::move(betriebe);
  d["Accounts"] = std::move(konten);
  d["AccountsJSON"] = skriptJSON(suche);
  return labels;
}

}  // namespace

// Builds the list's address from the filters and leaves out what the list does not know. Miete,
// debit and 1 give ?q=Miete&direction=debit&active=1; a direction of xyz is dropped. The search is
// free text and is therefore escaped, the other two can have just the fixed values.
std::string recurringRulesBackURL(const std::string& q, const std::string& direction, const std::string& active) {
  std::vector<std::string> teile;
  if (!q.empty()) teile.push_back("q=" + httpd::queryEscape(q));
  if (direction == "debit" || direction == "credit") teile.push_back("direction=" + direction);
  if (active == "0" || active == "1") teile.push_back("active=" + active);
  if (teile.empty()) return "/finance/recurring-rules";
  return "/finance/recurring-rules?" + join(teile, "&");
}

void handleRecurringRulesList(Server& s, httpd::Request& r, httpd::Response& w) {
  // The search is trimmed, so one of blanks counts as no search.
  const std::string q = trim(ersterWert(r, "q")), richtung = ersterWert(r, "direction"), aktiv = ersterWert(r, "active");
  std::vector<finance::BankImportRule> regeln;
  try {
    // Inside the try, so that a failed look-up of the permissions ends in the error page and not
    // in an unrestricted list.
    const auto f = allowedBetriebIDsForRequest(s, r);
    if (!f.Restricted) {
      regeln = finance::ListRules(s.DB, q, richtung, aktiv);
    } else {
      // The same list limited to the user's businesses and the rules of none.
      std::string wo = "WHERE (`betrieb_id` IS NULL OR `betrieb_id` = 0 OR " + f.sql("`betrieb_id`") + ")";
      db::Params p;
      // The four placeholders take the same pattern, with % on both sides so that the text may
      // stand anywhere in the column. The parameters must be added in the order of the
      // placeholders, the direction after these four.
      if (!q.empty()) {
        wo += " AND (`label` LIKE ? OR `match_name` LIKE ? OR `match_iban` LIKE ? OR `match_purpose` LIKE ?)";
        for (int i = 0; i < 4; ++i) p.push_back("%" + q + "%");
      }
      if (richtung == "debit" || richtung == "credit") {
        wo += " AND `direction` = ?";
        p.push_back(richtung);
      }
      // The value is put straight into the SQL, which the condition permits: nothing but the
      // single characters 0 and 1 gets this far.
      if (aktiv == "1" || aktiv == "0") wo += " AND `is_active` = " + aktiv;
      // Active rules first, then those with the most hits, then the most recently used; the id
      // settles ties so that the order is stable.
      regeln = finance::regelnAbfragen(
          s.DB, wo + " ORDER BY `is_active` DESC, `hit_count` DESC, `last_used_at` DESC, `id` DESC LIMIT 50000", p);
    }
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Regeln laden");
  }
  PageData d{{"Search", q}, {"Direction", richtung}, {"Active", aktiv}};
  seitenMeldungen(w, r, d);
  const auto konten = auswahlListen(s, r, d);
  tmpl::List liste;
  for (const auto& g : regeln) liste.push_back(regelWert(g, konten));
  d["Rules"] = std::move(liste);
  // Uses the same tests as the filters themselves, so an unknown direction or state in the
  // address, which filters nothing, does not make the page claim a filter.
  d["FilterAktiv"] = !q.empty() || richtung == "debit" || richtung == "credit" || aktiv == "0" || aktiv == "1";
  render(s, w, r, "finance_recurring_rules", std::move(d));
}

void handleRecurringRuleEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  // An id that is no number is answered like a rule that does not exist.
  if (!id) return nichtGefunden(w);
  finance::BankImportRule g;
  try {
    g = finance::GetRule(s.DB, *id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Regel laden");
  }
  // The list's filters are taken from the address both as single values for the form to send on
  // and, further down, as a finished link back.
  PageData d{{"BackQ", ersterWert(r, "back_q")},
             {"BackDirection", ersterWert(r, "back_direction")},
             {"BackActive", ersterWert(r, "back_active")}};
  const auto konten = auswahlListen(s, r, d);
  d["Rule"] = regelWert(g, konten);
  d["BackURL"] = recurringRulesBackURL(ersterWert(r, "back_q"), ersterWert(r, "back_direction"),
                                       ersterWert(r, "back_active"));
  render(s, w, r, "finance_recurring_rule_form", std::move(d));
}

// Reads the form into an update, checks it in stages and writes last. A refused input returns to
// the page it was typed on; the outcome of the write itself leads to the list.
void handleRecurringRuleSave(Server& s, httpd::Request& r, httpd::Response& w) {
  // The right to this rule is checked before the form. Both checks answer by themselves when they
  // fail, so the handler just returns.
  if (!datensatzErlaubt(s, w, r, "bank_import_rule", "id")) return;
  if (!formularOderToken(s, w, r)) return;
  finance::BankImportRuleUpdate u;
  u.Label = r.formValue("label");
  u.MatchName = r.formValue("match_name");
  u.MatchIban = r.formValue("match_iban");
  // Negative numbers become 0, the value for no business and, in the lines below, for no account.
  u.BetriebID = std::max<int64_t>(0, formGanzzahl(r.formValue("betrieb_id")));
  u.DebitAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("debit_account_id")));
  u.CreditAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("credit_account_id")));
  const std::string satz = trim(r.formValue("vat_rate"));
  // Collects a reading error instead of throwing it. The rate is thus read here with the other
  // fields, and the error is looked at once they are complete.
  Zahlleser z;
  u.VatRate = z.prozent(satz, "USt-Satz");
  // Taken from the typed text and not from the number, so an entered 0 is a rate of zero while an
  // empty field is no rate.
  u.HasVatRate = !satz.empty();
  u.VatAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("vat_account_id")));
  u.VatBookingMode = r.formValue("vat_booking_mode");
  // A browser leaves an unticked box out of the form, so a missing value means off.
  u.IsActive = !r.formValue("is_active").empty();
  u.AutoBook = !r.formValue("auto_book").empty();
  u.MatchPurpose = r.formValue("match_purpose");
  // Tells a form without this field from one in which the field was emptied: the first says
  // nothing about the purpose, the second clears it.
  u.HasMatchPurpose = r.postForm.count("match_purpose") > 0;
  // A refusal of what was typed goes back to the page the form was sent
  // from (the rule's page or the list's dialog), which keeps the input.
  const auto abgelehnt = [&](const std::string& m) {
    weiterMitMeldung(w, r, refererZiel(r, zurueckAusFormular(r)), "error", m);
  };
  // The refusals from here on return before UpdateRule, so a form with one bad field changes
  // nothing in the rule.
  if (!z.fehler().empty()) return abgelehnt(z.fehler());
  // named by the labels of the page it was sent from: the list's dialog
  // words its fields otherwise than the rule's page
  std::string von = refererZiel(r, "");
  // Cuts off the query so that the list is recognised with filters too:
  // /finance/recurring-rules?q=Miete becomes /finance/recurring-rules. Without a question mark the
  // text stays whole.
  von = von.substr(0, von.find('?'));
  const char* seite = von == "/finance/recurring-rules" ? "finance_recurring_rules" : "finance_recurring_rule_form";
  if (auto m = laengenFehler(r.form, "finance_recurring_rule_form"); !m.empty()) return abgelehnt(m);
  // an IBAN to match is one, or none: a text of other form is refused, not
  // stored as no IBAN
  if (const std::string iban = trim(u.MatchIban); !iban.empty() && finance::NormalizeIban(iban).empty())
    return abgelehnt("„" + Feldlabels(seite, r.path)("match_iban", "IBAN") + "“: «" + iban +
                     "» ist keine IBAN (zwei Buchstaben, dann 10 bis 32 Buchstaben oder Ziffern).");
  // the business, the accounts, the rate and the kind of VAT booking by
  // their columns' rules: an account that is not there is named, not stored
  try {
    // Reports a violation by throwing Invalid, whose text is meant for the user. An exception of
    // another type is not caught here and leaves the handler.
    regelnPruefen(r, "bank_import_rules", seite, {}, &s);
  } catch (const Invalid& e) {
    return abgelehnt(e.what());
  }
  try {
    // The specific exception has to be caught before std::exception, or the general branch would
    // take it and show the refused automation as an error instead of a warning.
    finance::UpdateRule(s.DB, formGanzzahl(r.formValue("id")), u);
  } catch (const finance::ErrVollautomatikAbgelehnt& e) {
    return regelWeiter(w, r, "warning", e.what());
  } catch (const std::exception& e) {
    return regelWeiter(w, r, "error", regelFehler(e, "Regel speichern"));
  }
  regelWeiter(w, r, "success", "Regel gespeichert.");
}

// Serves both the button of a single rule and the selection in the list. The ticked rules take
// precedence, and the single id counts when nothing is ticked.
void handleRecurringRuleDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!datensatzErlaubt(s, w, r, "bank_import_rule", "id")) return;
  if (!formularOderToken(s, w, r)) return;
  auto ids = gewaehlteRegeln(r);
  if (ids.empty())
    if (const int64_t id = formGanzzahl(r.formValue("id")); id > 0) ids.push_back(id);
  if (ids.empty()) return regelWeiter(w, r, "warning", "Keine Regel ausgewählt.");
  // The whole selection is checked before the first deletion. One rule of a foreign business among
  // ten refuses all ten, so no part of the selection is gone when the 403 appears.
  if (!regelnErlaubt(s, w, r, ids)) return;
  try {
    finance::DeleteRules(s.DB, ids);
  } catch (const std::exception& e) {
    return regelWeiter(w, r, "error", regelFehler(e, "Regeln löschen"));
  }
  // The number is that of the ids sent for deletion, not a count reported by the database.
  regelWeiter(w, r, "success", ids.size() == 1 ? "Regel gelöscht." : std::to_string(ids.size()) + " Regeln gelöscht.");
}

void handleRecurringRuleAutoBookBulk(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularOderToken(s, w, r)) return;
  const auto ids = gewaehlteRegeln(r);
  if (ids.empty()) return regelWeiter(w, r, "warning", "Keine Regel ausgewählt.");
  if (!regelnErlaubt(s, w, r, ids)) return;
  // Just the value 1 releases the rules; anything else, a missing mode included, takes them out of
  // the automation.
  const bool an = r.formValue("mode") == "1";
  try {
    finance::BulkSetAutoBook(s.DB, ids, an);
  } catch (const std::exception& e) {
    return regelWeiter(w, r, "error", regelFehler(e, "Vollautomatik setzen"));
  }
  regelWeiter(w, r, "success",
              std::to_string(ids.size()) + " Regel(n) " +
                  (an ? "für das vollautomatische Buchen freigegeben." : "vom vollautomatischen Buchen ausgenommen."));
}

void handleRecurringRulesExport(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string json;
  try {
    // The export is produced in full first and then thinned out for a restricted user, so the file
    // has the same shape for both.
    json = finance::ExportRecurringRules(s.DB);
    if (const auto slugs = erlaubteSlugs(s, r)) {
      // Only the rules of the user's businesses and those of none.
      auto v = boost::json::parse(json);
      auto& o = v.as_object();
      boost::json::array behalten;
      if (o["rules"].is_array())
        for (auto& e : o["rules"].as_array()) {
          // A rule whose slug is missing, empty or not a text counts as one without a business and
          // is kept.
          const auto* slug = e.as_object().if_contains("betrieb_slug");
          const std::string t = slug && slug->is_string() ? std::string(slug->as_string()) : "";
          if (t.empty() || slugs->count(t)) behalten.push_back(e);
        }
      // The count in the file has to match the shortened list: five rules of which two are foreign
      // give a count of 3.
      o["count"] = behalten.size();
      // With nothing left the field becomes null and not an empty list, so a reader of the file
      // has to expect both.
      if (behalten.empty())
        o["rules"] = nullptr;
      else
        o["rules"] = std::move(behalten);
      json = boost::json::serialize(v);
    }
  } catch (const std::exception& e) {
    // The log gets the full error, the user the general phrase if the error is raw. No header has
    // been written yet, so the answer can still be a 500.
    log::line(log::kFehler, std::string("Regelexport: ") + e.what());
    return httpd::httpError(w, errorIsRaw(std::current_exception()) ? "Export fehlgeschlagen" : anzeigeText(e), 500);
  }
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.header().set("Content-Disposition",
                 dispositionKopf("attachment", "wiedererkennungsregeln_" + uhr::heuteISO() + ".json"));
  // The size is that of the finished text in bytes, which is what the header counts, umlauts in
  // UTF-8 included.
  w.header().set("Content-Length", std::to_string(json.size()));
  w.writeHeader(200);
  w.write(json);
}

// For a restricted user the file is checked and rewritten first; then the same import runs for
// everyone. Rules sorted out beforehand are added to the importer's own skipped ones in the final
// message.
void handleRecurringRulesImport(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, kRegelDateiGrenze)) return;
  const httpd::FileHeader* f = r.formFile("rules_file");
  if (!f)
    return weiterMitMeldung(w, r, "/finance/recurring-rules", "error", "Bitte eine Regel-Datei (JSON) auswählen.");
  std::string inhalt;
  try {
    inhalt = f->read();
  } catch (const std::exception& e) {
    return weiterMitMeldung(w, r, "/finance/recurring-rules", "error", anzeigeText(e));
  }
  std::vector<std::string> fremd;
  int64_t fremdAnzahl = 0;
  try {
    // Without a limit on businesses the file goes to the importer exactly as uploaded.
    if (const auto slugs = erlaubteSlugs(s, r)) {
      // A rule of a business the user may not see is not taken in, nor one
      // that would overwrite such a business's rule of the same pattern; a
      // rule for all businesses becomes one of his, as every new record.
      std::string eigener;
      try {
        // Picks the business a new record of this user belongs to and refuses when there is none
        // to pick; the reason is shown and nothing is imported. The loop then finds the slug,
        // because the file names businesses by slug and not by id.
        const int64_t betrieb = betriebFuerNeuenDatensatz(s, r, 0);
        for (const auto& b : betriebeListe(s, r, false))
          if (b.ID == betrieb) eigener = b.Slug;
      } catch (const Refused& e) {
        return weiterMitMeldung(w, r, "/finance/recurring-rules", "error", e.what());
      }
      const auto freigabe = allowedBetriebIDsForRequest(s, r);
      // Parsed with an error code so that broken JSON does not throw here. Such a file, or one
      // without a list of rules, is passed on unchanged, and judging it is left to the importer.
      boost::json::error_code ec;
      auto v = boost::json::parse(inhalt, ec);
      if (!ec && v.is_object() && v.as_object().contains("rules") && v.as_object()["rules"].is_array()) {
        auto& liste = v.as_object()["rules"].as_array();
        boost::json::array behalten;
        for (auto& e : liste) {
          // An entry that is no object has no fields to check. It stays in the list for the
          // importer to deal with.
          if (!e.is_object()) {
            behalten.push_back(e);
            continue;
          }
          // Reads a field of the current entry, trimmed; a missing field and one that is not a
          // text both give an empty string.
          auto text = [&](const char* k) {
            const auto* x = e.as_object().if_contains(k);
            return x && x->is_string() ? trim(std::string(x->as_string())) : std::string();
          };
          std::string slug = text("betrieb_slug");
          // The slug is written back into the entry, since the importer reads the file and not
          // this variable.
          if (slug.empty()) {
            slug = eigener;
            e.as_object()["betrieb_slug"] = slug;
          }
          bool verboten = false;
          // Forbidden is a business that exists and is not among the user's. A slug that matches
          // no business at all gives nothing away and is left to the importer.
          if (!slug.empty() && !slugs->count(slug)) {
            verboten = betriebe::BetriebMitSlugVorhanden(s.DB, slug);
          }
          // The second check is about the pattern: even under a permitted slug an entry could hit
          // the rule of a foreign business. Running it after the first saves the query for entries
          // already refused.
          if (!verboten) {
            std::string iban = text("match_iban"), name = text("match_name"), zweck = text("match_purpose");
            if (!iban.empty()) iban = finance::NormalizeIban(iban);
            // Brought to the normalised form before the comparison, since a difference in spelling
            // would otherwise hide a match. A name with * is a pattern of its own and is compared
            // as written.
            if (!name.empty() && name.find('*') == std::string::npos) name = finance::NormalizeName(name);
            if (!zweck.empty()) zweck = finance::PurposePattern(zweck);
            // A direction other than credit counts as debit, a missing one included.
            const std::string richtung = text("direction") == "credit" ? "credit" : "debit";
            verboten = finance::RegelEinesFremdenBetriebs(
                s.DB, richtung, iban, name, zweck,
                freigabe.Restricted ? std::optional<std::vector<int64_t>>(freigabe.IDs) : std::nullopt);
          }
          if (verboten) {
            // Counted for the total and noted with the rule's label, so that the user can see
            // which entries of his file were left out.
            ++fremdAnzahl;
            fremd.push_back("Regel „" + text("label") + "“ gehört zu einem Betrieb ohne Berechtigung und wurde "
                                                        "übersprungen.");
            continue;
          }
          behalten.push_back(e);
        }
        // From here on the importer sees the filtered text in place of the upload; the other
        // fields of the file are kept.
        liste = std::move(behalten);
        inhalt = boost::json::serialize(v);
      }
    }
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Regelimport prüfen");
  }
  finance::RegelImport erg;
  try {
    erg = finance::ImportRecurringRules(s.DB, inhalt);
  } catch (const std::exception& e) {
    return weiterMitMeldung(w, r, "/finance/recurring-rules", "error", regelFehler(e, "Regelimport"));
  }
  // Two skipped by the importer and one sorted out above make 3 in the message.
  const int64_t uebersprungen = erg.Uebersprungen + fremdAnzahl;
  std::string text = std::to_string(erg.Importiert) + " Regel(n) importiert.";
  if (uebersprungen > 0)
    text += " " + std::to_string(uebersprungen) + " übersprungen (kein Erkennungsmerkmal oder fehlerhaft).";
  // The notes on foreign rules come first, followed by the importer's own.
  std::vector<std::string> hinweise = fremd;
  hinweise.insert(hinweise.end(), erg.Hinweise.begin(), erg.Hinweise.end());
  std::vector<flash::Message> meldungen;
  // With at least one rule imported the success and the notes are two messages, so the notes do
  // not hide the success. With none it is a single warning that holds both.
  if (erg.Importiert > 0) {
    meldungen.push_back({"success", text});
    if (!hinweise.empty()) meldungen.push_back({"warning", join(hinweise, " ")});
  } else {
    meldungen.push_back({"warning", hinweise.empty() ? text : text + " " + join(hinweise, " ")});
  }
  flash::SetAlle(w, r, meldungen);
  // Status 303 makes the browser fetch the list with GET, so reloading the page does not send the
  // file again.
  httpd::redirect(w, r, "/finance/recurring-rules", 303);
}

// Gathers what must keep a line from being booked, hands that to the booking run and turns its
// counters into one sentence for the user. The lines themselves are booked in the called function.
void handleBankImportAutoBook(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularOderToken(s, w, r)) return;
  std::string ziel = trim(r.formValue("return_to"));
  // The target comes from the form, so an address outside this application is replaced by the bank
  // import list.
  if (!httpd::istLokalesZiel(ziel)) ziel = "/finance/bank-import";
  const auth::User* u = userFromContext(r);
  // An exclusion takes a line and returns the reason for leaving it alone, or an empty text if it
  // has none. The one about documents applies to every user.
  std::vector<finance::AutoBookExclusion> ausschluesse{bankImportBelegAusschluss(s, r)};
  if (const auto f = allowedBetriebIDsForRequest(s, r); f.Restricted) {
    // Only rules the user may use book: a rule of another business leaves
    // the line for someone who may.
    ausschluesse.push_back([&s, f](const finance::BankImportTransaction& t) -> std::string {
      // Filled by position: name and IBAN of the debtor, then of the creditor, then amount and
      // reference. Two swapped values would still compile and lead to a different rule.
      finance::RegelZeile z{t.DebtorName.value_or(""), t.DebtorIBAN.value_or(""), t.CreditorName.value_or(""),
                            t.CreditorIBAN.value_or(""), t.Amount, t.Reference.value_or("")};
      // Asks which rule would be suggested for the line and looks at that rule's business. A line
      // without a suggestion, or with a rule of no business, passes this exclusion.
      const auto v = finance::SuggestBankImportRule(s.DB, z);
      if (v && v->BetriebID > 0 && !f.erlaubt(v->BetriebID))
        return "Regel eines Betriebs ohne Berechtigung – bitte von einem berechtigten Benutzer buchen lassen";
      return "";
    });
  }
  // Two questions the run can put about a line: whether it is a returned SEPA item, and whether it
  // is one of the business's own SEPA payments. Both look-ups find a record, of which just the
  // existence is passed on.
  finance::AutoBookSepa sepa;
  sepa.Ruecklaeufer = [&s](const finance::BankImportTransaction& t) {
    return finance::FindeSepaRuecklaeufer(s.DB, t).has_value();
  };
  sepa.EigeneZahlung = [&s](const finance::BankImportTransaction& t) {
    return finance::FindeSepaZahlung(s.DB, t).has_value();
  };
  const int64_t konto = formGanzzahl(r.formValue("konto"));
  finance::AutoBookResult e;
  try {
    finance::BookingRepository buchungen(s.DB);
    // A missing or unreadable account number is below 1 and means the lines of all accounts;
    // otherwise the run is confined to the one given. Without a logged-in user the bookings are
    // made under user id 0.
    e = konto < 1 ? finance::AutoBookPendingTransactions(s.DB, *s.BankImports, buchungen, u ? u->ID : 0,
                                                         ausschluesse, sepa)
                  : finance::AutoBookPendingTransactionsForKonto(s.DB, *s.BankImports, buchungen, konto,
                                                                 u ? u->ID : 0, ausschluesse, sepa);
  } catch (const std::exception& ex) {
    return weiterMitMeldung(w, r, ziel, "error", regelFehler(ex, "Automatische Buchung"));
  }
  // Builds a sentence such as: 3 Buchung(en) automatisch erstellt, 2 übersprungen (2 ohne
  // Vorschlag). Booked and skipped are stated even when 0, linked duplicates just when there are
  // some.
  std::string text = std::to_string(e.Booked) + " Buchung(en) automatisch erstellt";
  if (e.Linked > 0) text += ", " + std::to_string(e.Linked) + " bereits verbuchte Dublette(n) erkannt und verknüpft";
  text += ", " + std::to_string(e.Skipped) + " übersprungen";
  std::vector<std::string> klammer;
  // Leaves out counters of 0, and with all four at 0 the brackets disappear as well.
  auto dazu = [&](int64_t n, const char* t) {
    if (n > 0) klammer.push_back(std::to_string(n) + t);
  };
  dazu(e.NotReleased, " mit Vorschlag aus einer nicht für die Vollautomatik freigegebenen Regel");
  dazu(e.PossibleDuplicates, " als mögliche Dublette markiert");
  dazu(e.NoSuggestion, " ohne Vorschlag");
  dazu(e.DocumentReferenced, " mit Bezug zu einem Beleg – zur Zuordnung in der Liste");
  if (!klammer.empty()) text += " (" + join(klammer, ", ") + ")";
  text += ".";
  if (!e.NotBookedNotes.empty()) text += " Nicht nach Regel gebucht: " + join(e.NotBookedNotes, "; ") + ".";
  if (!e.Hints.empty()) {
    // The message lists at most five hints. With seven, the first five are written out and the
    // rest is given as 2 weitere.
    std::vector<std::string> erste(e.Hints.begin(), e.Hints.begin() + std::min<size_t>(5, e.Hints.size()));
    text += " Hinweise: " + join(erste, "; ");
    if (e.Hints.size() > 5) text += " – und " + std::to_string(e.Hints.size() - 5) + " weitere.";
  }
  // Success depends on bookings alone: a run that linked duplicates but booked nothing is shown as
  // a warning.
  weiterMitMeldung(w, r, ziel, e.Booked > 0 ? "success" : "warning", text);
}

}  // namespace kh::web
