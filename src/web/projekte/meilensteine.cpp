// The billing tab of a project: milestones, down-payment invoices under
// § 632a BGB, the final invoice that deducts them and the hours statement.
#include "auth/service.h"
#include "betriebe/belege/beleg_abfragen.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/datensatz_betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "pdfsig/pdfsig.h"
#include "schema/regel.h"
#include "web/anfrage.h"
#include "web/projekte/abrechnung.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

using money::RoundN;

std::string abrechnungsZiel(int64_t id) { return "/projects/" + std::to_string(id) + "/abrechnung"; }

// The project's budget, net, is what percentages refer to. A missing budget becomes 0, and callers
// test for a value above 0 before they divide by it or bill it.
double basisVon(const projects::Project& p) { return p.Budget.value_or(0); }

// A number of the billing tab's forms held to the rule of its milestone
// column (decimals, sign, a share within 0 to 100), named as the page labels
// the field; nullopt for an empty field.
std::optional<double> abrechnungsZahl(const httpd::Request& r, const Feldlabels& label, const char* feld) {
  // One name serves as form field, column of project_milestones and label key, so an input on the
  // page has to be named like its column.
  return spaltenZahl(ersterWert(r.form, feld), "project_milestones", feld, label(feld));
}

int64_t festpreisSchlussrechnung(Server& s, int64_t projectID) {
  try {
    return betriebe::FestpreisSchlussrechnungDesProjekts(s.DB, projectID);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Festpreis-Schlussrechnung suchen: ") + e.what());
    return 0;
  }
}

}  // namespace

// Returns the reason why the project cannot be billed, as text for the user, or an empty string if
// it can. Both invoice handlers dereference p.BetriebID after this check without testing it again,
// so the first condition has to stay.
std::string projektAbrechenbar(Server& s, const projects::Project& p) {
  if (!p.BetriebID || *p.BetriebID <= 0 || !p.CustomerID || *p.CustomerID <= 0)
    return "Für die Abrechnung müssen dem Projekt ein Betrieb und ein Kunde zugewiesen sein.";
  if (p.Status == "archived") return "Das Projekt ist archiviert – bitte zuerst den Status ändern, um abzurechnen.";
  // The lookup in the database comes last, after the checks that need only the loaded project.
  if (!betriebe::BetriebDesDatensatzes(s.DB, "betrieb", *p.BetriebID).found) return "Betrieb nicht gefunden.";
  return "";
}


// Builds a single lump-sum line from a net amount, used for down payments and for the fixed price.
// The amount counts as net, and the tax is put on top.
betriebe::PreparedDocumentItem projektZeile(Server& s, const projects::Project& p, int64_t betriebID,
                                            const std::string& name, const std::string& beschreibung, double betrag) {
  // The tax scheme for this firm and customer goes before the project's own rate: under
  // small_business a project with 19 percent still gets category E. Only the branch for category S
  // sets a rate from the project.
  const std::string schema =
      betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).AutoTaxScheme(betriebID, p.CustomerID.value_or(0));
  betriebe::PreparedDocumentItem z;
  if (schema == "small_business") {
    z.TaxCategory = "E";
  } else if (schema == "reverse_charge" || schema == "intra_eu") {
    z.TaxCategory = "AE";
  } else if (schema == "export") {
    z.TaxCategory = "O";
  } else if (p.DefaultTaxRate > 0) {
    z.TaxCategory = "S";
    z.TaxRate = p.DefaultTaxRate;
  } else {
    z.TaxCategory = "Z";
  }
  // Tax is worked out from the rounded net, so net and tax add up to the gross on the line.
  // 1234.56 at 19 percent gives 234.57 tax and 1469.13 gross, while the unit price keeps four
  // decimals at 1469.1264.
  const double netto = RoundN(betrag, 2), steuer = RoundN(netto * z.TaxRate / 100, 2);
  z.Name = name;
  z.Description = beschreibung;
  z.UnitCode = "LS";
  z.Quantity = 1;
  z.UnitPriceNet = netto;
  z.UnitPriceGross = RoundN((1 + z.TaxRate / 100) * netto, 4);
  z.LineNet = netto;
  z.LineTax = steuer;
  z.LineGross = RoundN(netto + steuer, 2);
  return z;
}

// Gathers the billing tab from several sources. Each source has its own try block, so one that
// fails is logged and leaves its part incomplete while the rest of the page still appears.
void handleProjektAbrechnung(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  projects::Repository repo(s.DB);
  const double basis = basisVon(p);
  tmpl::List ml, al, nl;
  double summeM = 0, summeA = 0, bezahlt = 0;
  bool offene = false;
  try {
    for (const auto& m : repo.Meilensteine(p.ID)) {
      // The net value is computed against the current basis, so a milestone given as a share can
      // change with the project's budget.
      const double netto = m.Netto(basis);
      summeM += netto;
      ml.push_back(tmpl::Map{{"ID", m.ID},
                             {"Titel", m.Titel},
                             {"Prozent", m.Prozent.value_or(0)},
                             {"Faellig", m.Faellig},
                             {"Netto", netto},
                             {"Abgerechnet", m.Abgerechnet()},
                             {"DocumentID", m.DocumentID.value_or(0)},
                             {"BelegNummer", m.BelegNummer},
                             {"BelegStatus", m.BelegStatusText()}});
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Meilensteine laden: ") + e.what());
  }
  try {
    for (const auto& a : repo.Abschlaege(p.ID)) {
      summeA += a.Netto;
      // Only invoices paid in full count here. A partly paid one adds nothing to this sum, though
      // its badge shows the amount received.
      if (a.Status == "paid") bezahlt += a.Netto;
      // One finalised down payment that is neither deducted nor paid is enough to set the flag.
      // Drafts do not set it.
      if (a.Final && !a.Abgezogen && a.Status != "paid") offene = true;
      // The first match wins, so deduction goes before payment: an invoice both paid and deducted
      // reads "in Schlussrechnung verrechnet", not "bezahlt".
      std::string badge = a.Abgezogen && a.ImEntwurf       ? "in Schlussrechnung (Entwurf)"
                          : a.Abgezogen                    ? "in Schlussrechnung verrechnet"
                          : a.Status == "paid"             ? "bezahlt"
                          : a.Status == "partially_paid"   ? "teilbezahlt: " + fmtde::Money(a.Bezahlt)
                          : a.Final                        ? "offen"
                                                           : "Entwurf";
      al.push_back(tmpl::Map{{"DocumentID", a.DocumentID},
                             {"Nummer", a.Nummer},
                             {"Datum", a.Datum},
                             {"Netto", a.Netto},
                             {"Brutto", a.Brutto},
                             {"Badge", badge}});
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Abschläge laden: ") + e.what());
  }
  try {
    for (const auto& n : repo.Nachtraege(p.ID))
      nl.push_back(tmpl::Map{{"Nummer", n.Nummer},
                             {"Titel", n.Titel},
                             {"DocumentID", n.DocumentID},
                             {"BelegNr", n.BelegNr},
                             {"Netto", n.Netto},
                             {"Status", n.StatusLabel()}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Nachträge laden: ") + e.what());
  }
  // Work in an offer and again in a measurement or material line, both
  // open or one billed already: the form asks what is billed.
  tmpl::List doppelt;
  try {
    // of a fixed-price project only its change orders are billed
    const std::vector<int64_t> nachtraege = p.Festpreis() ? offeneNachtragsPositionen(s, p.ID) : std::vector<int64_t>{};
    // An empty list is handed on only for a project that is not fixed-price. A fixed-price project
    // without open change orders skips the search, because nothing of its recorded work would be
    // billed.
    if (!p.Festpreis() || !nachtraege.empty())
      for (const auto& x : projects::Doppelerfassungen(s.DB, p.ID, nachtraege))
      doppelt.push_back(tmpl::Map{{"Feld", x.Feld()},
                                  {"Position", x.Position},
                                  {"AngebotTitel", x.AngebotTitel},
                                  {"AngebotMenge", x.AngebotMenge},
                                  {"AndererTitel", x.AndererTitel},
                                  {"AndereMenge", x.AndereMenge},
                                  {"Einheit", x.Einheit},
                                  {"AndereEinheit", x.AndereEinheit},
                                  {"Aufmass", x.Aufmass},
                                  {"Abgerechnet", int64_t(x.Abgerechnet)},
                                  {"BelegNummer", x.BelegNummer}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Doppelt erfasste Positionen: ") + e.what());
  }
  tmpl::Map d = projektSeite(s, r, p, "abrechnung");
  // The values are laid over the map from projektSeite, and a key present in both takes the value
  // from here. Milestones of 7500 on a basis of 10000 give a share of 75, and without a basis the
  // share is 0.
  for (auto& [k, v] : tmpl::Map{{"Meilensteine", std::move(ml)},
                                {"Abschlaege", std::move(al)},
                                {"Nachtraege", std::move(nl)},
                                {"Basis", basis},
                                {"SummeMeilensteine", summeM},
                                {"SummeAbschlaege", summeA},
                                {"BezahlteAbschlaege", bezahlt},
                                {"AnteilMeilensteine", basis > 0 ? summeM / basis * 100 : 0.0},
                                {"SchlussVorhanden", festpreisSchlussrechnung(s, p.ID) > 0},
                                {"OffeneAbschlaege", offene},
                                {"Doppelt", std::move(doppelt)},
                                {"Heute", uhr::heuteISO()}})
    d[k] = std::move(v);
  render(s, w, r, "project_abrechnung", std::move(d));
}

// Every refusal is thrown to the one catch below and shown as a message. Success and failure both
// end in the redirect to the tab.
void handleProjektMeilensteinNeu(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  try {
    // Overlong input is refused first and alone, before single fields are read.
    if (auto m = laengenFehler(r.form, "project_abrechnung"); !m.empty()) throw Invalid(m);
    const Feldlabels label("project_abrechnung", r.path);
    // Collects the refusals of the three fields, so the user sees them together instead of one per
    // attempt. The values may be used only once text() has turned out empty.
    Ablehnungen nein;
    std::string faellig;
    std::optional<double> betrag, anteil;
    nein.pruefen([&] {
      faellig = schema::WertPruefen("project_milestones", "due_date", ersterWert(r.form, "due_date"),
                                    fmtde::Zahlquelle::Formular, label("due_date", "Fällig am"));
    });
    nein.pruefen([&] { betrag = abrechnungsZahl(r, label, "amount"); });
    nein.pruefen([&] { anteil = abrechnungsZahl(r, label, "percent"); });
    if (const std::string t = nein.text(); !t.empty()) throw Invalid(t);
    // An empty amount or share is stored through 0, as neither field is required at this point.
    projects::Repository(s.DB).MeilensteinSpeichern(p.ID, ersterWert(r.form, "title"), faellig, betrag.value_or(0),
                                                    anteil.value_or(0));
    flash::Set(w, r, "success", "Meilenstein hinzugefügt.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, abrechnungsZiel(p.ID), 303);
}

void handleProjektMeilensteinLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  auto ms = r.pathInt("msid");
  if (!ms) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    projects::Repository(s.DB).MeilensteinLoeschen(*ms);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, abrechnungsZiel(p.ID), 303);
}

// Creates a down-payment invoice as a draft, either for a stored milestone or for an amount or
// share typed in the form. Whatever can be refused because of the input is settled before the
// transaction starts.
void handleProjektAbschlag(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  const std::string zurueck = abrechnungsZiel(p.ID);
  if (std::string grund = projektAbrechenbar(s, p); !grund.empty()) {
    flash::Set(w, r, "error", grund);
    return httpd::redirect(w, r, zurueck, 303);
  }
  projects::Repository repo(s.DB);
  const double basis = basisVon(p);
  std::string titel = trim(ersterWert(r.form, "title"));
  // An id of 0 or below means no milestone was chosen, and the typed values decide.
  const int64_t meilenstein = formGanzzahl(ersterWert(r.form, "milestone_id"));
  double netto = 0;
  if (meilenstein <= 0) {
    // The amount typed or the share of the basis, each by its rule: a
    // value that is no amount is refused, not replaced by the share, and
    // both given leave the choice to the user.
    const Feldlabels label("project_abrechnung", r.path);
    Ablehnungen nein;
    std::optional<double> betrag, anteil;
    nein.pruefen([&] { betrag = abrechnungsZahl(r, label, "amount"); });
    nein.pruefen([&] { anteil = abrechnungsZahl(r, label, "percent"); });
    // Both fields are compared only when each is valid on its own. A 0 in one of them counts as
    // not given, so 0 beside 30 percent is accepted.
    if (nein.text().empty()) {
      if (betrag && *betrag > 0 && anteil && *anteil > 0)
        nein.hinzu("„" + label("amount") + "“: «" + ersterWert(r.form, "amount") + "» und „" + label("percent") +
                   "“: «" + ersterWert(r.form, "percent") +
                   "» – bitte entweder einen Betrag oder einen Anteil angeben.");
    }
    if (const std::string t = nein.text(); !t.empty()) {
      flash::Set(w, r, "error", t);
      return httpd::redirect(w, r, zurueck, 303);
    }
    // A typed amount goes before the share. 30 percent of a basis of 20000 gives 6000. Without a
    // basis the share yields 0 and is caught by the check on netto below.
    netto = betrag && *betrag > 0 ? *betrag : RoundN(anteil.value_or(0) * basis / 100, 2);
  } else {
    projects::Meilenstein m;
    try {
      m = repo.MeilensteinLaden(meilenstein);
    } catch (...) {
      // A missing record is a 404; a failing database is no missing record.
      return fehlerAntwort(s, w, r, "Meilenstein laden");
    }
    // The id comes from the form, so a milestone of another project is answered as not found.
    if (m.ProjectID != p.ID) return nichtGefunden(w);
    // A milestone is billed once: if it already has an invoice, the user gets that number and no
    // second draft.
    if (m.Abgerechnet()) {
      flash::Set(w, r, "warning", "Für diesen Meilenstein besteht bereits die Abschlagsrechnung " + m.BelegNummer + ".");
      return httpd::redirect(w, r, zurueck, 303);
    }
    // Amount and title come from the stored milestone and replace what the form sent.
    netto = m.Netto(basis);
    titel = m.Titel;
  }
  // Catches both paths, including a milestone whose net value is 0. The message about the share
  // needs a basis and a typed share, otherwise the user is asked for an amount.
  if (netto <= 0) {
    // a project with a basis lacks a share above 0, not a basis
    const std::string anteilText = trim(ersterWert(r.form, "percent"));
    flash::Set(w, r, "error",
               basis > 0 && !anteilText.empty()
                   ? "„" + Feldlabels("project_abrechnung", r.path)("percent", "Anteil (%)") + "“: «" + anteilText +
                         "» – bitte einen Anteil über 0 oder einen Betrag angeben."
                   : "Bitte einen Betrag angeben (beim Anteil in % muss das Projekt einen Festpreis bzw. ein Budget "
                     "haben).");
    return httpd::redirect(w, r, zurueck, 303);
  }
  const std::string stufe = titel.empty() ? "Baufortschritt" : titel;
  const int64_t betrieb = *p.BetriebID;
  // Ordinal, draft and milestone link under the project's row lock in one
  // transaction: two clicks get two ordinals, a failure leaves no draft.
  // The line is priced before the transaction (the tax scheme is read on
  // the handle); only its ordinal is drawn inside.
  const betriebe::PreparedDocumentItem vorlage = projektZeile(s, p, betrieb, "", "", netto);
  // The hooks capture locals of this handler by reference, so they may run only while it is still
  // active, as they do inside projektRechnungAnlegen.
  RechnungsHaken haken;
  // Replaces lines and note with the final ones. The ordinal is the count of the project's
  // down-payment invoices plus one: with two present the new one becomes "3. Abschlagsrechnung".
  haken.vorher = [&](db::Session& tx, std::vector<betriebe::PreparedDocumentItem>& zeilen, std::string& notiz) {
    const int64_t n = betriebe::AnzahlungsrechnungenDesProjekts(tx, p.ID);
    const int64_t k = n + 1;
    betriebe::PreparedDocumentItem z = vorlage;
    z.Name = std::to_string(k) + ". Abschlagsrechnung";
    z.Description = "Abschlag gemäß § 632a BGB – " + stufe + " (Projekt " + p.ProjectNumber + " " + p.Name + ")";
    zeilen = {z};
    notiz = std::to_string(k) + ". Abschlagsrechnung Projekt " + p.ProjectNumber + " – " + stufe;
  };
  // Ties the milestone to the new invoice, which later makes it count as billed. Without a
  // milestone the hook stays unset.
  if (meilenstein > 0)
    haken.nachher = [&](db::Session& tx, int64_t rechnung) { projects::MeilensteinAbgerechnet(tx, meilenstein, rechnung); };
  ProjektRechnung erg;
  try {
    // Both lists go in empty because haken.vorher supplies the only line.
    erg = projektRechnungAnlegen(s, nutzerID(r), p, betrieb, {}, {}, true, "down_payment", "", haken);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Abschlagsrechnung fehlgeschlagen: ") + e.what());
    return httpd::redirect(w, r, zurueck, 303);
  }
  protokollieren(s, r, "project_down_payment", "document", std::to_string(erg.RechnungID));
  flash::Set(w, r, "success", "Abschlagsrechnung als Entwurf angelegt. Bitte prüfen und finalisieren.");
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(erg.RechnungID), 303);
}

// Creates the final invoice as a draft. A fixed-price project bills its budget as one line plus
// the entries of open change orders, any other project its open billable entries. Finalised down
// payments are deducted in both cases.
void handleProjektSchlussrechnung(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!formularPruefen(s, w, r)) return;
  const std::string zurueck = abrechnungsZiel(p.ID);
  if (std::string grund = projektAbrechenbar(s, p); !grund.empty()) {
    flash::Set(w, r, "error", grund);
    return httpd::redirect(w, r, zurueck, 303);
  }
  // A warning from this check sends the user back to the form before anything is created.
  if (std::string warnung = abschlagsPruefung(s, r, p); !warnung.empty()) {
    flash::Set(w, r, "warning", warnung);
    return httpd::redirect(w, r, zurueck + "#schlussrechnung", 303);
  }
  std::vector<int64_t> ids;
  std::vector<betriebe::PreparedDocumentItem> zeilen;
  // Tells two meanings of an empty ids list apart. With false the invoice takes the project's open
  // entries, with true it takes none. Only a fixed-price project without open change orders sets
  // it to true, so its recorded work is not billed on top of the fixed price.
  bool ohne = false;
  std::string notiz = "Schlussrechnung Projekt " + p.ProjectNumber + " – " + p.Name;
  if (p.Festpreis()) {
    // A second request leads to the existing invoice instead of creating another.
    if (int64_t vorhanden = festpreisSchlussrechnung(s, p.ID); vorhanden > 0) {
      flash::Set(w, r, "warning", "Für dieses Projekt besteht bereits eine Festpreis-Schlussrechnung.");
      return httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(vorhanden), 303);
    }
    if (basisVon(p) <= 0) {
      flash::Set(w, r, "error", "Bitte im Projekt den Festpreis (Budget, netto) eintragen.");
      return httpd::redirect(w, r, zurueck, 303);
    }
    zeilen.push_back(projektZeile(s, p, *p.BetriebID, "Pauschalpreis gemäß Auftrag",
                                  "Projekt " + p.ProjectNumber + " " + p.Name, basisVon(p)));
    notiz = "Schlussrechnung Festpreis Projekt " + p.ProjectNumber + " – " + p.Name;
    // Of a fixed-price project only the entries of its change orders are billed.
    ids = offeneNachtragsPositionen(s, p.ID);
    ohne = ids.empty();
  }
  // A final invoice always deducts the finalised down payments, in its own
  // transaction.
  r.form["abschlaege_abziehen"] = {"1"};
  ProjektRechnung erg;
  std::vector<std::string> nummern;
  RechnungsHaken haken;
  // Without entries on the invoice no work can be billed twice, so the question is skipped.
  if (!ohne) {
    try {
      // A non-empty result lists double entries the user still has to decide on, so the request
      // returns to the form. doppelteWahl also receives haken, therefore the same object must go
      // on to projektRechnungAnlegen.
      if (auto offen = doppelteWahl(s, r, p.ID, ids, haken); !offen.empty()) {
        flash::Set(w, r, "warning", doppeltWarnung(offen));
        return httpd::redirect(w, r, zurueck + "#schlussrechnung", 303);
      }
    } catch (const std::exception& e) {
      flash::Set(w, r, "error", std::string("Schlussrechnung fehlgeschlagen: ") + e.what());
      return httpd::redirect(w, r, zurueck, 303);
    }
  }
  try {
    // Sets the deduction before the invoice is created and passes nummern along for the closing
    // message.
    haken.abschlaege = abzuziehendeAbschlaege(s, r, p, nummern);
    // Finding nothing to bill has its own handler ahead of the general one, so the user gets a
    // warning and not a failure message.
    erg = projektRechnungAnlegen(s, nutzerID(r), p, *p.BetriebID, ids, zeilen, ohne, "", notiz, haken);
  } catch (const KeineOffenenPositionen&) {
    flash::Set(w, r, "warning", "Keine offenen abrechenbaren Positionen gefunden.");
    return httpd::redirect(w, r, zurueck, 303);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Schlussrechnung fehlgeschlagen: ") + e.what());
    return httpd::redirect(w, r, zurueck, 303);
  }
  std::string text = "Schlussrechnung als Entwurf angelegt";
  // The count appears only if entries were billed: three give "(3 Position(en))", a lump sum alone
  // gives none.
  if (erg.Eintraege > 0) text += " (" + std::to_string(erg.Eintraege) + " Position(en))";
  text += "." + projektRechnungZusaetze(s, r, p, erg, nummern, nutzerID(r));
  protokollieren(s, r, "project_final_invoice", "document", std::to_string(erg.RechnungID));
  flash::Set(w, r, "success", text + " Bitte prüfen und finalisieren.");
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(erg.RechnungID), 303);
}

// Returns the project's time entries as a PDF, optionally limited to a period. Nothing is stored
// on the project.
void handleProjektStundennachweis(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  const std::string von = ersterWert(r, "von"), bis = ersterWert(r, "bis");
  projects::EntryFilter f;
  f.Type = "time";
  // A missing or invalid date sets no limit, so that side of the period stays open.
  if (projects::validISODate(von)) f.From = von;
  if (projects::validISODate(bis)) f.To = bis;
  std::vector<projects::Entry> eintraege;
  try {
    eintraege = projects::Repository(s.DB).ListEntriesFiltered(p.ID, f);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Stundennachweis: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  std::string zusatz;
  if (!von.empty() || !bis.empty()) zusatz = "Zeitraum " + trim(datumDE(von) + " – " + datumDE(bis));
  const auto k = projektKopf(p, zusatz);
  std::string pdf;
  // The PDF is complete, and signed where enabled, before any header is set. A failure can
  // therefore still be answered as an error.
  try {
    pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey,
                                projects::StundennachweisPDF(eintraege, k.Betrieb, k.Projekt, k.Kunde, k.Ort, k.Zusatz));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Stundennachweis erstellen");
  }
  // Headers have to be set before writeHeader sends the status. With inline the browser may show
  // the PDF directly, and no-store keeps the response out of caches.
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", httpd::dispositionKopf("inline", "Stundennachweis_" + dateiName(p.ProjectNumber) + ".pdf"));
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(pdf);
}

}  // namespace kh::web
