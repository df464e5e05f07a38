/*
 * Serves the web pages and JSON look-ups for fixed assets: list, entry, edit, view, disposal,
 * valuations and the stored invoice. A posted asset form is turned into a finance::AssetInput,
 * checked field by field, and only then handed to the repository, which does the reading, booking
 * and storing. Helpers that take the response and return an empty optional or false have already
 * answered, so their callers just return. A refused asset form is rendered again with its message,
 * while a refused disposal or valuation goes back by flash message and redirect. An uploaded
 * invoice is stored before its asset is written, so a failed write has to discard the file again.
 */
#include "web/buchhaltung/anlagen.h"
#include "web/zahlfelder.h"

#include <boost/json.hpp>
#include <cmath>
#include <filesystem>

#include "auth/service.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/kontenlisten.h"
#include "finance/accounts.h"
#include "finance/kostenstellen.h"
#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/vermoegen.h"
#include "finance/eingangspositionen.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "money/money.h"
#include "tmpl/describe.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/anlagen_werte.h"
#include "web/buchhaltung/dauerbuchungen.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// 20 << 20 is 20 · 1,048,576 = 20,971,520. Create and update pass it to formularPruefen because
// their form can carry an invoice file; the disposal and valuation posts do without it.
constexpr int64_t kAnlageFormGrenze = 20 << 20;

// Gives 0 when the request has no user, so the repository calls below get 0 as the acting user
// instead of a null pointer being read.
int64_t anlageBenutzer(httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  return u ? u->ID : 0;
}

// An empty result means the 404 is already written, and the caller may only return. The number is
// an asset's id on every route but handleAssetValuationDelete, where it is a valuation's.
std::optional<int64_t> anlagePfadID(httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) nichtGefunden(w);
  return id;
}

// The asset of the path; nullopt when the answer (404 or 500) is given.
std::optional<finance::Asset> anlageLaden(Server& s, httpd::Request& r, httpd::Response& w,
                                          const finance::AssetRepository& repo, int64_t id) {
  // Handlers are tried in order, so NoRows stands first: a missing asset is a 404, any other
  // failure goes through fehlerAntwort.
  try {
    return repo.Get(id);
  } catch (const db::NoRows&) {
    nichtGefunden(w);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Anlage laden");
  }
  return std::nullopt;
}

std::string anlagePfad(int64_t id) { return "/finance/assets/" + std::to_string(id); }

// The choice lists of the asset form; a failed look-up leaves its list
// empty (the form still works with the defaults).
PageData assetFormContext(Server& s, httpd::Request& r) {
  // Every list is filled in a try of its own, so one failed look-up costs that list alone and
  // leaves a warning in the log.
  tmpl::List anlagekonten, aufwandskonten, liquide, kst, betriebe;
  try {
    for (const auto& a : sachkontenZurWahl(s, r, true)) {
      tmpl::Map k{{"ID", a.ID}, {"AccountNumber", a.AccountNumber}, {"Name", a.Name}};
      // An account lands in one of the two lists at most; accounts of any other type are offered
      // in neither.
      if (a.AccountType == "asset") anlagekonten.push_back(k);
      if (a.AccountType == "expense") aufwandskonten.push_back(k);
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Konten für das Anlagenformular: ") + e.what());
  }
  try {
    // The money accounts of every form that pays, sub-tills included.
    const auto fremd = fremdeSachkonten(s, r);
    // The set of accounts to leave out is fetched before this loop. If that look-up throws, no
    // account has been added yet, so an unfiltered list is not offered.
    for (const auto& k : finance::Zahlungskonten(s.DB))
      if (!fremd.count(k.ID)) liquide.push_back(tmpl::Map{{"ID", k.ID}, {"AccountNumber", k.Nummer}, {"Name", k.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Geldkonten für das Anlagenformular: ") + e.what());
  }
  try {
    for (const auto& k : finance::KostenstellenZurWahl(s.DB, false))
      kst.push_back(tmpl::Map{{"ID", k.ID}, {"Number", k.Number}, {"Name", k.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kostenstellen für das Anlagenformular: ") + e.what());
  }
  try {
    for (const auto& b : betriebeListe(s, r, true)) betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Betriebe für das Anlagenformular: ") + e.what());
  }
  return PageData{{"AssetAccounts", std::move(anlagekonten)},
                  {"ExpenseAccounts", std::move(aufwandskonten)},
                  {"LiquidityAccounts", std::move(liquide)},
                  {"CostCenters", std::move(kst)},
                  {"Betriebe", std::move(betriebe)}};
}

// Renders the form for a new asset, for an edit and for a refused post alike. What differs between
// them comes in through `eigene`, such as "Asset", "SuggestedNumber" or "Error".
void anlageFormular(Server& s, httpd::Request& r, httpd::Response& w, PageData eigene) {
  PageData d = assetFormContext(s, r);
  // Laid over the choice lists, so a caller's entry wins over one of the same key from
  // assetFormContext.
  for (auto& [k, v] : eigene) d[k] = std::move(v);
  // try_emplace leaves a "Today" that the caller has set and fills it in only when there is none.
  d.try_emplace("Today", uhr::heuteISO());
  render(s, w, r, "finance_asset_form", std::move(d));
}

// The amounts and the day read as the booking form reads them; the first
// refusal goes to `zahlFehler`.
finance::AssetInput anlageAusFormular(httpd::Request& r, std::string& zahlFehler) {
  auto text = [&](const char* feld) { return r.formValue(feld); };
  auto zahl = [&](const char* feld) { return formGanzzahl(r.formValue(feld)); };
  // One reader takes the day and both amounts, so a single question at the end tells whether any
  // of them was refused.
  Zahlleser z;
  finance::AssetInput in;
  in.InventoryNumber = text("inventory_number");
  in.Name = text("name");
  in.Description = text("description");
  in.AcquisitionDate = z.datum(text("acquisition_date"), "Anschaffungsdatum");
  in.AcquisitionCost = z.betrag(text("acquisition_cost"), "assets", "acquisition_cost", "Anschaffungskosten");
  in.ResidualValue = z.betrag(text("residual_value"), "assets", "residual_value", "Restwert");
  // Has to follow the last read through `z`, or a refusal of a later field would go unnoticed.
  zahlFehler = z.fehler();
  // Clamped while still 64 bits wide, so the narrowing to int cannot overflow: 5,000,000,000
  // becomes 1000 and -3 becomes 0. anlageRegelFehler later replaces this with the checked figure.
  in.UsefulLifeYears = int(std::clamp<int64_t>(zahl("useful_life_years"), 0, 1000));
  in.DepreciationMethod = text("depreciation_method");
  in.Location = text("location");
  in.CostCenterID = zahl("cost_center_id");
  in.AccountID = zahl("account_id");
  in.ExpenseAccountID = zahl("expense_account_id");
  in.CreditAccountID = zahl("credit_account_id");
  // Only the exact word "invoice" asks for a booking. Other words give false here, and
  // anlageRegelFehler refuses those that are not one of the form's two.
  in.BookAcquisition = text("record_mode") == "invoice";
  in.ReportKey = text("report_key");
  in.Supplier = text("supplier");
  in.SupplierContactID = zahl("supplier_contact_id");
  in.BetriebID = zahl("betrieb_id");
  in.LinkedIncomingInvoiceID = zahl("linked_incoming_invoice_id");
  return in;
}

// The uploaded invoice, stored; nullopt without a file. Throws the
// refusal of the store.
std::optional<finance::StoredInvoiceFile> rechnungSpeichern(const finance::AssetRepository& repo, httpd::Request& r,
                                                            const std::string& inventarnummer) {
  const httpd::FileHeader* f = r.formFile("invoice_file");
  // A file field left blank can still arrive as a part with neither name nor content, which counts
  // as no file. A named file of 0 bytes does go on to the store.
  if (!f || (f->filename.empty() && f->size == 0)) return std::nullopt;
  const std::string inhalt = f->read();
  // The inventory number is handed to the store with the file, so callers settle the number before
  // they come here.
  return repo.UploadInvoiceFile(inventarnummer, f->filename, inhalt);
}

// What the form cannot take, before anything is written: the widths of the
// page, then every figure, day, choice and reference by its column's rule
// under the page's label (an account or cost centre that is not there, a
// useful life that is no number, a method that is none of the choices), so
// that none is stored as none or 0. The account paid from stands for an
// account as the asset's own does.
std::string anlageRegelFehler(Server& s, const httpd::Request& r, finance::AssetInput& in) {
  // The first refusal ends the check and is the one message shown; an empty string means the form
  // passed.
  if (auto m = laengenFehler(r.form, "finance_asset_form"); !m.empty()) return m;
  // the kind of recording is one of the form's two, not "none" by default
  if (const std::string art = trim(ersterWert(r.form, "record_mode")); !art.empty() && art != "none" && art != "invoice")
    return "„Erfassungsart“: «" + art + "» ist keiner der möglichen Werte (none, invoice).";
  try {
    const auto werte = regelnPruefen(r, "assets", "finance_asset_form",
                                     {{"credit_account_id", "incoming_invoices.main_db_payment_account_id"}}, &s);
    // The checked text takes the place of the clamped number: "12" gives 12 and a blank gives 0.
    // If the rules returned no such field, the value from anlageAusFormular stays.
    if (auto it = werte.find("useful_life_years"); it != werte.end())
      in.UsefulLifeYears = it->second.empty() ? 0 : int(std::stoll(it->second));
  } catch (const Invalid& e) {
    return e.what();
  }
  return "";
}

// The foreign records a form may name: the business, and the incoming
// invoice and the contact it takes over.
bool anlageFormularErlaubt(Server& s, httpd::Response& w, httpd::Request& r) {
  // The && stops at the first refusal, so the second check cannot write another answer on top of
  // it.
  return formularBetriebErlaubt(s, w, r, "betrieb_id") &&
         datensatzErlaubt(s, w, r, "incoming", "linked_incoming_invoice_id");
}

// Turns the set of posted years into a map with text keys that a template can look up: {2022,
// 2023} becomes "2022": true and "2023": true. A year that was not posted is simply absent.
tmpl::Map planWerte(const finance::Asset& a, const std::set<int>& gebucht) {
  tmpl::Map jahre;
  for (int j : gebucht) jahre[std::to_string(j)] = true;
  return jahre;
}

// Rows the asset list shows at most; its figures count every asset.
constexpr int64_t kAnlagenZeilen = 1000;

}  // namespace

void handleAssetsList(Server& s, httpd::Request& r, httpd::Response& w) {
  finance::AssetRepository repo(s.DB, s.UploadsDir);
  // Empty means the user is not restricted to some businesses. The same value limits the asset
  // list and decides below whether the stock is shown.
  const auto erlaubt = dauerbuchungBetriebe(s, r);
  std::vector<finance::Asset> alle;
  std::map<int64_t, double> werte;
  // Read once, so that asset values, stock and the date on the page belong to the same day even if
  // midnight passes meanwhile.
  const std::string heute = uhr::heuteISO();
  try {
    alle = repo.List(erlaubt);
    // All values are computed in one call and kept by asset id; the sums and the table below both
    // read from this map.
    werte = repo.CurrentValuesAt(alle, heute);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Anlagen laden: ") + e.what());
    // Without assets there is no page to show, so this failure ends the request, whereas a failed
    // stock look-up further down only leaves that figure out.
    return httpd::httpError(w, "interner Fehler", 500);
  }
  double gesamt = 0;
  // An empty status counts as active, here as in the filter loop. An asset without an entry in the
  // map adds 0, since operator[] creates it with that value.
  for (const auto& a : alle)
    if (a.Status == "active" || a.Status.empty()) gesamt += werte[a.ID];

  // The stock counts every business's warehouses; a user restricted to
  // some businesses is not shown the others' stock.
  tmpl::Value lager;
  if (!erlaubt) {
    try {
      auto st = finance::BetriebeStockValue(s.DB, heute);
      lager = tmpl::Map{{"Total", st.Total}, {"Positions", int64_t(st.Positions.size())}};
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Lagerbestand für Inventarliste: ") + e.what());
    }
  }

  // Two forms of the search are kept: `fq` goes back to the page as typed, `suche` is its
  // lower-case twin for comparing.
  const std::string fq = trim(ersterWert(r, "q"));
  const std::string suche = toLower(fq);
  const std::string status = ersterWert(r, "status"), position = ersterWert(r, "position"),
                    herkunft = ersterWert(r, "origin");
  // The figures cover every asset, since each value comes from its plan;
  // the table shows the first rows in list order.
  tmpl::List zeilen;
  double gefiltert = 0;
  int64_t gefiltertAnzahl = 0;
  for (const auto& a : alle) {
    const std::string st = a.Status.empty() ? "active" : a.Status;
    if (!status.empty() && status != st) continue;
    // An asset without a report key is filtered as "fixed_equipment", so choosing that position
    // finds it too.
    const std::string key = a.ReportKey && !a.ReportKey->empty() ? *a.ReportKey : "fixed_equipment";
    if (!position.empty() && position != key) continue;
    const bool gebucht = a.AcquisitionBookingID && *a.AcquisitionBookingID > 0;
    // "booked" wants an acquisition booking and "plain" wants none; any other origin filters
    // nothing out.
    if (herkunft == "booked" && !gebucht) continue;
    if (herkunft == "plain" && gebucht) continue;
    if (!suche.empty()) {
      // The fields are joined with blanks into one text, so a search can run across two
      // neighbours: "ofen nord" finds the name "Ofen" with the supplier "Nord". A missing field
      // adds only its blank.
      const std::string text = toLower(a.InventoryNumber + " " + a.Name + " " + a.Supplier.value_or("") + " " +
                                       a.Location.value_or("") + " " + a.Description.value_or(""));
      if (text.find(suche) == std::string::npos) continue;
    }
    // Summed before the row limit is applied, and for active assets only, while the count below
    // takes in every match whatever its status.
    if (st == "active") gefiltert += werte[a.ID];
    ++gefiltertAnzahl;
    // With 1200 matches the count reaches 1200, the table holds 1000 rows and "Gekuerzt" is true;
    // with exactly 1000 nothing is cut and it stays false.
    if (gefiltertAnzahl <= kAnlagenZeilen)
      zeilen.push_back(tmpl::Map{{"Asset", tmpl::toValue(a)}, {"CurrentValue", werte[a.ID]}});
  }
  render(s, w, r, "finance_assets",
         PageData{{"Assets", std::move(zeilen)},
                  {"TotalCount", int64_t(alle.size())},
                  {"FilteredCount", gefiltertAnzahl},
                  {"Gekuerzt", gefiltertAnzahl > kAnlagenZeilen},
                  {"TotalCurrent", gesamt},
                  {"FilteredValue", gefiltert},
                  {"Stock", std::move(lager)},
                  {"Today", heute},
                  {"FQ", fq},
                  {"FStatus", status},
                  {"FPosition", position},
                  {"FOrigin", herkunft},
                  {"HasFilter", !fq.empty() || !status.empty() || !position.empty() || !herkunft.empty()}});
}

void handleAssetNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  anlageFormular(s, r, w,
                 PageData{{"SuggestedNumber", finance::AssetRepository(s.DB, s.UploadsDir).NextInventoryNumber()}});
}

void handleAssetCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  // Stands before everything that reads the form. On false the answer is already given.
  if (!formularPruefen(s, w, r, kAnlageFormGrenze)) return;
  if (!anlageFormularErlaubt(s, w, r)) return;
  finance::AssetRepository repo(s.DB, s.UploadsDir);
  std::string zahlFehler;
  finance::AssetInput in = anlageAusFormular(r, zahlFehler);
  // The column rules run only when the day and the amounts could be read; otherwise the reader's
  // own message is shown. Nothing has been stored up to here.
  if (auto m = zahlFehler.empty() ? anlageRegelFehler(s, r, in) : zahlFehler; !m.empty())
    return anlageFormular(s, r, w, PageData{{"SuggestedNumber", ""}, {"Error", m}});
  try {
    // Settled before the upload, so a refused business leaves no file behind.
    in.BetriebID = betriebFuerNeuenDatensatz(s, r, in.BetriebID);
  } catch (const Refused& e) {
    return anlageFormular(s, r, w, PageData{{"SuggestedNumber", ""}, {"Error", e.what()}});
  }
  // The number the form proposed (of this year) becomes the next one of
  // the year of acquisition; a number the user typed stays.
  if (in.InventoryNumber == repo.NextInventoryNumber()) in.InventoryNumber = repo.NextInventoryNumber(in.AcquisitionDate);
  std::optional<finance::StoredInvoiceFile> datei;
  try {
    // From here on a file may lie in the store that no asset refers to yet; each failing path
    // after this has to discard it.
    datei = rechnungSpeichern(repo, r, in.InventoryNumber);
  } catch (const std::exception& e) {
    return anlageFormular(s, r, w,
                          PageData{{"SuggestedNumber", ""}, {"Error", "Beleg-Upload fehlgeschlagen: " + anzeigeText(e)}});
  }
  // Without an upload both fields keep their defaults, and the asset is created without an
  // invoice.
  if (datei) {
    in.InvoicePath = datei->Path;
    in.InvoiceName = datei->Name;
  }
  finance::CreateResult res;
  try {
    res = repo.Create(anlageBenutzer(r), in);
  } catch (const std::exception& e) {
    // No asset points to the file: it goes with the refusal.
    if (datei) repo.DiscardInvoiceFile(datei->Path);
    // Only errors that errorIsRaw picks out go to the log; the user gets the text from anzeigeText
    // in either case. std::current_exception() needs the active handler, so this cannot move
    // behind the catch block.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Anlage anlegen: ") + e.what());
    return anlageFormular(s, r, w, PageData{{"SuggestedNumber", ""}, {"Error", anzeigeText(e)}});
  }
  protokollieren(s, r, "create", "asset", std::to_string(res.ID));
  std::string text = "Anlage angelegt." + res.Hinweis();
  // The remark appears only if a booking was asked for, an asset account was chosen and still none
  // came about. The asset itself exists in that case.
  if (!res.Booked && in.BookAcquisition && in.AccountID > 0)
    text += " (Hinweis: Anschaffung konnte nicht automatisch gebucht werden.)";
  flash::Set(w, r, "success", text);
  // Status 303 makes the browser fetch the asset page with GET, so reloading it does not send the
  // form a second time.
  httpd::redirect(w, r, anlagePfad(res.ID), 303);
}

void handleAssetView(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = anlagePfadID(r, w);
  if (!id) return;
  finance::AssetRepository repo(s.DB, s.UploadsDir);
  auto geladen = anlageLaden(s, r, w, repo, *id);
  if (!geladen) return;
  const finance::Asset& a = *geladen;
  const std::string heute = uhr::heuteISO();
  PageData d{{"Asset", tmpl::toValue(a)}, {"Today", heute}};
  // Runs one part of the page by itself: if it throws, the failure is logged with the part's name
  // and the asset's id, and the page appears without that part.
  auto versuch = [&](const char* was, auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string(was) + " der Anlage " + std::to_string(*id) + ": " + e.what());
    }
  };
  versuch("Wertansätze", [&] { d["Valuations"] = tmpl::toValue(repo.ValuationsForAsset(*id)); });
  versuch("Buchungen", [&] { d["Bookings"] = tmpl::toValue(repo.LinkedBookings(*id)); });
  versuch("Eingangsrechnung", [&] {
    if (auto i = repo.LinkedInvoice(*id)) d["LinkedInvoice"] = tmpl::toValue(*i);
  });
  versuch("Wert", [&] { d["CurrentValue"] = finance::valuationAt(s.DB, heute, a); });
  // Declared outside the lambda, which fills them by reference. If the look-up fails, the page
  // still gets a list, perhaps empty, and a default.
  tmpl::List gegenkonten;
  int64_t vorgabe = 0;
  versuch("Gegenkonten", [&] {
    // those the asset's business may book on
    const auto fremd = fremdeSachkontenFuer(s, a.BetriebID.value_or(0));
    for (const auto& k : finance::Zahlungskonten(s.DB)) {
      if (fremd.count(k.ID)) continue;
      // The first account that passes the filter becomes the preselected one; 0 stays when there
      // is none.
      if (vorgabe == 0) vorgabe = k.ID;
      gegenkonten.push_back(tmpl::Map{{"ID", k.ID}, {"AccountNumber", k.Nummer}, {"Name", k.Name}});
    }
  });
  d["OffsetAccounts"] = std::move(gegenkonten);
  d["DefaultOffsetAccountID"] = vorgabe;
  d["DefaultVatIs19"] = true;
  // The plan is computed from the loaded asset alone; which of its years are already booked comes
  // separately with "PostedYears".
  d["Plan"] = tmpl::toValue(finance::AfaSchedule(a));
  d["PostedYears"] = planWerte(a, repo.PostedYears(*id));
  render(s, w, r, "finance_asset_view", std::move(d));
}

void handleAssetEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = anlagePfadID(r, w);
  if (!id) return;
  finance::AssetRepository repo(s.DB, s.UploadsDir);
  auto geladen = anlageLaden(s, r, w, repo, *id);
  if (!geladen) return;
  const finance::Asset& a = *geladen;
  PageData d{{"Asset", tmpl::toValue(a)}, {"PostedYears", planWerte(a, repo.PostedYears(*id))}};
  // The valuations are an extra on this form, so a failure is logged and the form opens without
  // them.
  try {
    d["Valuations"] = tmpl::toValue(repo.ValuationsForAsset(*id));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Wertansätze für das Anlagenformular: ") + e.what());
  }
  anlageFormular(s, r, w, std::move(d));
}

void handleAssetUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = anlagePfadID(r, w);
  if (!id) return;
  if (!formularPruefen(s, w, r, kAnlageFormGrenze)) return;
  if (!anlageFormularErlaubt(s, w, r)) return;
  finance::AssetRepository repo(s.DB, s.UploadsDir);
  std::string zahlFehler;
  finance::AssetInput in = anlageAusFormular(r, zahlFehler);
  // An update without a new file must not lose the stored invoice, so keeping it is the default;
  // it is switched off below once a new file has been stored.
  in.KeepInvoice = true;
  // Shows the edit form again with a message. The asset is read afresh from the database, not
  // taken from `in`, so this can itself end in a 404 if the asset does not exist.
  auto formularNeu = [&](const std::string& fehler) {
    try {
      auto a = repo.Get(*id);
      anlageFormular(s, r, w,
                     PageData{{"Asset", tmpl::toValue(a)}, {"PostedYears", planWerte(a, repo.PostedYears(*id))},
                              {"Error", fehler}});
    } catch (const db::NoRows&) {
      nichtGefunden(w);
    } catch (const std::exception&) {
      fehlerAntwort(s, w, r, "Anlage laden");
    }
  };
  if (auto m = zahlFehler.empty() ? anlageRegelFehler(s, r, in) : zahlFehler; !m.empty()) return formularNeu(m);
  std::optional<finance::StoredInvoiceFile> datei;
  try {
    // Comes after the form checks, so a form refused by them stores no file.
    datei = rechnungSpeichern(repo, r, in.InventoryNumber);
  } catch (const std::exception& e) {
    return formularNeu("Beleg-Upload fehlgeschlagen: " + anzeigeText(e));
  }
  if (datei) {
    in.InvoicePath = datei->Path;
    in.InvoiceName = datei->Name;
    in.KeepInvoice = false;
  }
  std::string hinweis;
  try {
    hinweis = repo.UpdateWithCorrection(*id, anlageBenutzer(r), in);
  } catch (const std::exception& e) {
    // Discards only the file uploaded with this request. The path of the invoice stored earlier is
    // not touched here.
    if (datei) repo.DiscardInvoiceFile(datei->Path);
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Anlage speichern: ") + e.what());
    return formularNeu(anzeigeText(e));
  }
  protokollieren(s, r, "update", "asset", std::to_string(*id));
  flash::Set(w, r, "success", "Anlage aktualisiert." + hinweis);
  httpd::redirect(w, r, anlagePfad(*id), 303);
}

// Delivers the stored invoice of an asset. The path comes from the database and is compared with
// the upload directory before the file is opened.
void handleAssetInvoiceDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  namespace fs = std::filesystem;
  auto id = anlagePfadID(r, w);
  if (!id) return;
  auto geladen = anlageLaden(s, r, w, finance::AssetRepository(s.DB, s.UploadsDir), *id);
  if (!geladen) return;
  const finance::Asset& a = *geladen;
  // No path, or one of blanks only, means there is no invoice, which is answered like a missing
  // page.
  if (!a.InvoicePath || trim(*a.InvoicePath).empty()) return nichtGefunden(w);
  std::error_code ec;
  const fs::path basis = fs::absolute(s.UploadsDir, ec);
  const fs::path datei = fs::absolute(uploadpath::Resolve(s.UploadsDir, *a.InvoicePath), ec);
  // Compares the two paths as text, without touching the disk. With the base /srv/up,
  // /srv/up/2024/r.pdf gives 2024/r.pdf, while /srv/x.pdf gives ../x.pdf and is refused below.
  const fs::path rel = datei.lexically_relative(basis);
  // "." would be the upload directory itself, a leading ".." lies outside it, and an empty result
  // means no relative path could be formed.
  if (ec || rel.empty() || rel == "." || *rel.begin() == "..") return httpd::httpError(w, "Zugriff verweigert", 403);
  // The name used for delivery is the one saved with the asset, with "beleg" standing in when it
  // is missing or empty.
  const std::string name = a.InvoiceName && !a.InvoiceName->empty() ? *a.InvoiceName : "beleg";
  httpd::gespeicherteDateiAusliefern(w, r, datei, name, true);
}

void handleAssetDispose(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = anlagePfadID(r, w);
  if (!id) return;
  if (!formularPruefen(s, w, r)) return;
  // each field named by the page's label, so that the form comes back with
  // it marked and what was typed; the account by its column's rule
  const auto labels = seitenLabels("finance_asset_view", r.path);
  // Falls back to the given wording when the page has no label for the field, so a message always
  // has a name to show.
  auto label = [&](const char* feld, const char* sonst) {
    const auto l = labels.find(feld);
    return l == labels.end() ? std::string(sonst) : l->second;
  };
  Zahlleser z;
  const double brutto = z.betrag(r.formValue("disposed_value"), "assets", "disposed_value",
                                 label("disposed_value", "Erlös brutto"));
  const int64_t konto = formGanzzahl(r.formValue("offset_account_id"));
  const double satz = z.prozent(r.formValue("disposal_vat_rate"), label("disposal_vat_rate", "USt-Satz"));
  const std::string datum = z.datum(r.formValue("disposed_date"), label("disposed_date", "Abgangsdatum"));
  std::string fehler = z.fehler();
  // The try block is the body of this if: the account is checked only when amount, rate and day
  // were readable, so the first message is not overwritten.
  if (fehler.empty()) try {
      regelnPruefen(r, "assets", "finance_asset_view",
                    {{"offset_account_id", "incoming_invoices.main_db_payment_account_id"}}, &s);
    } catch (const Invalid& e) {
      fehler = e.what();
    }
  if (!fehler.empty()) {
    flash::Set(w, r, "error", fehler);
    return httpd::redirect(w, r, anlagePfad(*id), 303);
  }
  // Declared before the try because the message after a successful disposal is put together from
  // it.
  finance::DisposalBookingResult e;
  try {
    e = finance::AssetRepository(s.DB, s.UploadsDir)
            .DisposeAndBook(*id, datum, konto, anlageBenutzer(r), brutto, satz);
  } catch (const std::exception& x) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Anlage aussondern: ") + x.what());
    flash::Set(w, r, "error", anzeigeText(x));
    return httpd::redirect(w, r, anlagePfad(*id), 303);
  }
  protokollieren(s, r, "dispose", "asset", std::to_string(*id));
  std::string text = "Anlage ausgesondert.";
  // A booking id above 0 tells that the booking was made; without a write-off or without proceeds
  // its sentence is left out.
  if (e.WriteOffBookingID > 0) text += " Restbuchwert " + fmtde::Money(e.BookValue) + " ausgebucht.";
  if (e.ProceedsBookingID > 0) text += " Erlös " + fmtde::Money(e.ProceedsNet) + " netto gebucht.";
  // Gain or loss is named only when both bookings exist. The sign picks the word and the amount is
  // shown positive: -200 reads as a loss of 200, and 0 counts as a gain.
  if (e.WriteOffBookingID > 0 && e.ProceedsBookingID > 0)
    text += e.GainLoss >= 0 ? " Veräußerungsgewinn " + fmtde::Money(e.GainLoss) + "."
                            : " Veräußerungsverlust " + fmtde::Money(-e.GainLoss) + ".";
  for (const auto& h : e.Hinweise) text += " " + h;
  // The disposal has gone through in either case; remarks from the repository only change the
  // colour of the message from success to warning.
  flash::Set(w, r, e.Hinweise.empty() ? "success" : "warning", text);
  httpd::redirect(w, r, anlagePfad(*id), 303);
}

void handleAssetValuationAdd(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = anlagePfadID(r, w);
  if (!id) return;
  if (!formularPruefen(s, w, r)) return;
  Zahlleser z;
  const double wert = z.betrag(r.formValue("value"), "asset_valuations", "value", "Wert", -1);
  const std::string datum = z.datum(r.formValue("valuation_date"), "Stichtag");
  // The text widths are checked only once value and day were readable, so one message is shown at
  // a time.
  if (auto m = z.fehler().empty() ? laengenFehler(r.form, "finance_asset_view") : z.fehler(); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, anlagePfad(*id), 303);
  }
  try {
    finance::AssetRepository(s.DB, s.UploadsDir).RecordValuation(*id, datum, r.formValue("note"), anlageBenutzer(r),
                                                                  wert);
  } catch (const std::exception& x) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Wertansatz speichern: ") + x.what());
    flash::Set(w, r, "error", anzeigeText(x));
    return httpd::redirect(w, r, anlagePfad(*id), 303);
  }
  protokollieren(s, r, "create", "asset_valuation", std::to_string(*id));
  flash::Set(w, r, "success", "Wertansatz zum " + fmtde::Date(datum) + " gespeichert.");
  httpd::redirect(w, r, anlagePfad(*id), 303);
}

void handleAssetValuationDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = anlagePfadID(r, w);
  if (!id) return;
  if (!formularPruefen(s, w, r)) return;
  // Filled by the deletion or, if that is refused, by a look-up of the owning asset, because the
  // path names only the valuation.
  int64_t anlage = 0;
  try {
    anlage = finance::AssetRepository(s.DB, s.UploadsDir).DeleteValuation(*id);
  } catch (const std::exception& x) {
    // The cause goes to the log alone; the user sees the same fixed sentence for every kind of
    // failure.
    log::line(log::kWarnung, "Wertansatz " + std::to_string(*id) + " löschen: " + x.what());
    // The asset is known also for a refusal: back to it.
    anlage = finance::AssetRepository(s.DB, s.UploadsDir).AnlageDesWertansatzes(*id).value_or(0);
    flash::Set(w, r, "error", "Dieser Wertansatz kann nicht gelöscht werden.");
    // Without a known asset, that is with 0, the way back leads to the asset list.
    return httpd::redirect(w, r, anlage > 0 ? anlagePfad(anlage) : "/finance/assets", 303);
  }
  protokollieren(s, r, "delete", "asset_valuation", std::to_string(*id));
  flash::Set(w, r, "success", "Wertansatz gelöscht.");
  httpd::redirect(w, r, anlage > 0 ? anlagePfad(anlage) : "/finance/assets", 303);
}

void handleAssetSupplierSearch(Server& s, httpd::Request& r, httpd::Response& w) {
  boost::json::array items;
  try {
    // The search is limited to the businesses this user may see, by the same value the asset list
    // uses.
    for (const auto& i : finance::AssetSupplierSearch(s.DB, ersterWert(r, "q"), dauerbuchungBetriebe(s, r)))
      items.push_back(boost::json::object{{"label", i.Label}, {"type", i.Type}, {"contact_id", i.ContactID}});
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Lieferantensuche");
  }
  httpd::writeJSON(w, 200, boost::json::object{{"items", std::move(items)}});
}

void handleAssetSupplierInvoices(Server& s, httpd::Request& r, httpd::Response& w) {
  boost::json::array items;
  const int64_t kontakt = formGanzzahl(ersterWert(r, "contact_id"));
  try {
    for (const auto& i : finance::AssetSupplierInvoices(s.DB, kontakt, dauerbuchungBetriebe(s, r)))
      items.push_back(boost::json::object{{"id", i.ID},
                                          {"number", i.Number},
                                          {"date", i.Date},
                                          {"net", money::Round2(i.Net)},
                                          {"gross", money::Round2(i.Gross)}});
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Lieferantenrechnungen");
  }
  httpd::writeJSON(w, 200, boost::json::object{{"items", std::move(items)}});
}

void handleAssetInvoiceItems(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string feld = ersterWert(r, "invoice_id");
  // Checked on the parameter as sent and before any position is read, so a refused user learns
  // nothing of the invoice.
  if (!datensatzBetriebErlaubt(s, r, "incoming", feld))
    return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  boost::json::array items;
  const int64_t id = formGanzzahl(feld);
  // An id that is missing or not positive skips the look-up and is answered with an empty list and
  // status 200.
  if (id > 0) {
    try {
      // What each position costs: a final invoice's as its VAT breakdown
      // carries it after the down payments set off, as the invoice books it.
      const auto betraege = finance::PositionenWieAufgeschluesselt(s.DB, {id});
      for (const auto& i : betriebe::eingang::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).Items(id)) {
        auto b = betraege.find(i.ID);
        // A position without an entry in the breakdown keeps its own line amount.
        const double netto = b == betraege.end() ? i.LineNet : b->second.Netto;
        // The unit price is scaled by the same ratio as the line: 4 pieces at 250 make 1000, and
        // if 600 remain, 250 · 600 / 1000 gives 150. A line amount under half a cent is not
        // divided by, and a difference under half a cent leaves the price as it is.
        const double einzeln = std::fabs(i.LineNet) >= 0.005 && std::fabs(netto - i.LineNet) >= 0.005
                                   ? money::RoundN(i.UnitPriceNet * netto / i.LineNet, 4)
                                   : i.UnitPriceNet;
        items.push_back(boost::json::object{
            {"id", i.ID}, {"desc", i.Description}, {"qty", i.Quantity}, {"net", netto}, {"unit_net", einzeln}});
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Positionen der Eingangsrechnung " + std::to_string(id) + ": " + e.what());
      // Drops positions added before the failure, so the form gets an empty list instead of part
      // of an invoice.
      items.clear();
    }
  }
  httpd::writeJSON(w, 200, boost::json::object{{"items", std::move(items)}});
}

}  // namespace kh::web
