// The business form: new, create, edit, update, delete, deactivate, and the
// side-menu tab's save.
#include <set>
#include <chrono>

#include "auth/session.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/anzeige.h"
#include "betriebe/stamm/euer.h"
#include "betriebe/stamm/unternehmensdaten.h"
#include "betriebe/zahlungen/zahlungslink.h"
#include "common/log.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/kostenstellen.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "settings/vat.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "betriebe/stamm/payment_methods.h"
#include "web/betriebe/betriebe.h"
#include "web/betriebe/extras.h"
#include "web/menue.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {
namespace {

// One cost centre as the selection list needs it. The finance record is reduced to these three
// members, with number and name moved over and not copied.
struct kostenstelleOption {
  int64_t ID = 0;
  std::string Number;
  std::string Name;
};
// Lists the members for code that walks a struct through its description; a member added above but
// missing here stays unseen by that code.
BOOST_DESCRIBE_STRUCT(kostenstelleOption, (), (ID, Number, Name))

struct bankkontoOption {
  int64_t ID = 0;
  std::string Name;
  std::string IBAN;
};
BOOST_DESCRIBE_STRUCT(bankkontoOption, (), (ID, Name, IBAN))

// The selection lists of the form; the page data given wins over them.
PageData betriebFormContext(Server& s, const httpd::Request& r, int64_t id, PageData data) {
  PageData out;
  auto alle = kontenFuerBetrieb(s, "", id);
  // One list of accounts, read once for this business, fills six selection fields; it is not
  // narrowed by the kind of account, so the six offer the same entries.
  for (const char* k : {"RevenueAccounts", "ReceivableAccounts", "ExpenseAccounts", "PayableAccounts",
                        "InputVatAccounts", "OutputVatAccounts"})
    out[k] = tmpl::toValue(alle);
  // A failing read is passed on: a form without the stored choices would
  // save them away.
  std::vector<kostenstelleOption> ks;
  for (auto& k : finance::KostenstellenZurWahl(s.DB, true)) ks.push_back({k.ID, std::move(k.Number), std::move(k.Name)});
  // Compares the names in lower case, so "lager" and "Lager" count as equal; because the sort is
  // stable, such entries keep the order in which they were read.
  std::stable_sort(ks.begin(), ks.end(),
                   [](const auto& a, const auto& b) { return toLower(a.Name) < toLower(b.Name); });
  out["CostCenters"] = tmpl::toValue(ks);
  std::vector<bankkontoOption> bk;
  for (auto& k : finance::AktiveGirokontenNachName(s.DB)) bk.push_back({k.ID, std::move(k.Name), std::move(k.IBAN)});
  // Works on `bk` itself, with the lambda telling it which member is the id, and therefore has to
  // run before the list is turned into the page value below.
  nurWaehlbare(s, r, "bank_accounts", bk, [](const bankkontoOption& k) { return k.ID; });
  out["BankAccounts"] = tmpl::toValue(bk);
  // Has to stay the last step: the assignment overwrites, so a "BankAccounts" given by the caller
  // replaces the list read above. Run first, the caller's value would be lost.
  for (auto& [k, v] : data) out[k] = std::move(v);
  return out;
}

// Fills in the letterhead suggestions of `b`, which is only read: the edit page passes the stored
// record, the page of a new business one built from the form values. The sender line and the
// header come from `b` alone, while the footer also draws on the company data of the installation.
void briefbogenVorschlaege(Server& s, PageData& data, const betriebe::Betrieb& b) {
  auto u = betriebe::UnternehmensdatenLesen(s.DB);
  auto f = betriebe::FusszeilenVorschlag(&b, u);
  data["FusszeilenVorschlag"] = tmpl::toValue(std::vector<std::string>(f.begin(), f.end()));
  data["AutoAbsender"] = betriebe::AbsenderzeileAuto(&b);
  data["AutoKopfText"] = betriebe::KopfzeileTextAuto(&b);
  data["AutoKopfTitel"] = trim(b.Name);
}

// Cuts the three values from a single reading of the date, so they cannot disagree around
// midnight: "2025-03-09" gives the month "2025-03" and the year 2025. The fixed positions rely on
// the YYYY-MM-DD form.
void datumsfelder(PageData& data) {
  std::string t = settings::heute();  // local date, YYYY-MM-DD
  data["Today"] = t;
  data["CurrentMonth"] = t.substr(0, 7);
  data["CurrentYear"] = int64_t(std::stoll(t.substr(0, 4)));
}

// Either id may be 0: the page of a new business passes 0 for the business, and a form without a
// chosen expense account passes 0 for the account.
void kontoVorschlag(Server& s, PageData& data, int64_t expenseID, int64_t betriebID) {
  auto [id, label] = aufwandskontoVorschlag(s, expenseID, betriebID);
  data["ExpenseAccountLabel"] = label;
  data["ExpenseAccountSuggestID"] = id;
}

struct betriebReiter {
  std::string ID;
  std::string Titel;
};
BOOST_DESCRIBE_STRUCT(betriebReiter, (), (ID, Titel))

// The tabs the page shows: the master-data tabs, and for a stored business
// the menu tab.
std::vector<betriebReiter> reiter(bool gespeichert) {
  // An ID added here must also stand in kBetriebTabs. betriebTab turns an unknown one into
  // "tab-stamm", so a save from such a tab would lead back to the master data.
  std::vector<betriebReiter> v{{"tab-stamm", "Stammdaten"},  {"tab-steuer", "Steuer & Bank"},
                               {"tab-nums", "Nummernkreise"}, {"tab-buch", "Buchhaltung"},
                               {"tab-mahn", "Mahnwesen"},     {"tab-kunden", "Kunden"},
                               {"tab-pdf", "PDF-Layout"}};
  // These six edit data that hang on a stored business, such as the menu saved under the id in the
  // path. A new business therefore shows seven tabs, a stored one thirteen.
  if (gespeichert) {
    v.push_back({"tab-fahrzeuge", "Fahrzeuge"});
    v.push_back({"tab-raeume", "Geschäftsräume"});
    v.push_back({"tab-vertraege", "Verträge"});
    v.push_back({"tab-euer-map", "EÜR-Konten"});
    v.push_back({"tab-gaeb", "GAEB"});
    v.push_back({"tab-menue", "Menü"});
  }
  return v;
}

// The payment methods of the form, with the icon each list shows.
tmpl::Value zahlungsartenZeilen(Server& s, int64_t betriebID) {
  tmpl::List out;
  try {
    for (const auto& m : betriebe::PaymentMethodRepository(s.DB).List(betriebID)) {
      // The stored icon may be null and goes out as "", while class and colour come from the
      // resolved icon. Separate keys keep an unset icon distinguishable from a chosen one. A
      // missing account goes out as 0.
      const auto icon = m.ResolvedIcon();
      out.push_back(tmpl::Map{{"MethodKey", m.MethodKey},
                              {"Label", m.Label},
                              {"ChartAccountID", m.MainDBChartAccountID.value_or(0)},
                              {"IsActive", m.IsActive},
                              {"IsSystem", m.IsSystem},
                              {"EpcQrEnabled", m.EpcQrEnabled},
                              {"PaymentNote", m.PaymentNote.value_or("")},
                              {"Icon", m.Icon.value_or("")},
                              {"IconClass", icon.Class},
                              {"IconColor", icon.Color}});
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Zahlungsarten des Betriebs " + std::to_string(betriebID) + ": " + e.what());
  }
  return out;
}

// Overwrites entries of the same key, so the order of calls decides: what must win over the
// extras, such as the typed hourly rates of a refused save, has to be set after this call.
void extrasEinfuegen(PageData& data, tmpl::Map extras) {
  for (auto& [k, v] : extras) data[k] = std::move(v);
}

// Draws the form of a business that is not stored yet, on the first visit as well as after a
// refused create. `v` fills the fields, so typed input survives a refusal; a non-empty `fehler`
// adds the message and the status 422.
void renderBetriebNeu(Server& s, httpd::Response& w, httpd::Request& r, const std::string& fehler,
                      const std::string& tab, const betriebFormValues& v) {
  PageData data;
  data["Betrieb"] = tmpl::Value();
  data["Values"] = tmpl::toValue(v);
  data["Reiter"] = tmpl::toValue(reiter(false));
  data["PaymentMethods"] = tmpl::Value(tmpl::List{});
  if (!fehler.empty()) data["Error"] = fehler;
  // A temporary business made from the form values, without an id, so that the suggestions follow
  // what is typed and not a stored record.
  auto b = betriebAusWerten(v);
  briefbogenVorschlaege(s, data, b);
  // The footer texts are not carried on the page: made from the form's
  // values as they were when it was drawn, they would print another
  // business's data once the user changed the fields. They are built from
  // the new business's own data when it is saved (fusszeilenAnlegen).
  kontoVorschlag(s, data, v.ExpenseAccountID, 0);
  // The first 0 is the business id, the last one the premise to open; a new business has neither.
  extrasEinfuegen(data, betriebFormExtras(s, 0, tab, betriebPdfTab(ersterWert(r, "pdftab")), 0));
  if (!fehler.empty()) data["HTTPStatus"] = int64_t(422);
  render(s, w, r, "betriebe_form", betriebFormContext(s, r, 0, std::move(data)));
}

// The footer columns of a new business whose form sent none, built from
// its own data as saved: the company data of the installation only for the
// first business, which is the company itself; a further business names
// its contact person as owner and no register entry of the company. A
// failure is a warning of the save; the business stays saved.
std::string fusszeilenAnlegen(Server& s, int64_t id) {
  try {
    const betriebe::Betrieb b = s.Betriebe->Get(id);
    betriebe::Unternehmensdaten u;
    const auto alle = s.Betriebe->List(false);
    // The list may hold the new business itself, which does not count because its id is not
    // smaller than itself. With the ids 4 and 7, business 7 finds 4 < 7 and is not the first;
    // business 4 finds none and is.
    const bool erster = std::none_of(alle.begin(), alle.end(), [&](const betriebe::Betrieb& x) { return x.ID < id; });
    if (erster) {
      u = betriebe::UnternehmensdatenLesen(s.DB);
    } else {
      // Only these two values are set; the rest of `u` keeps its defaults, so no tax number or
      // register entry of the installation's company can reach the footer of a further business.
      u.Name = trim(b.LegalName.value_or(""));
      u.Inhaber = trim(b.ContactName.value_or(""));
    }
    const auto fuss = betriebe::FusszeilenVorschlag(&b, u);
    // The update takes the layout texts as one set. Header, sizes and closing texts are therefore
    // copied from the record just read, and only the three footer columns get new content; a text
    // left out here would go in with the input's default.
    betriebe::PdfLayoutTextInput t;
    t.HeaderText = b.PdfHeaderText.value_or("");
    t.HeaderLeft = b.PdfHeaderLeft.value_or("");
    t.HeaderRight = b.PdfHeaderRight.value_or("");
    t.HeaderTextSize = b.PdfHeaderTextSize;
    t.HeaderLeftSize = b.PdfHeaderLeftSize;
    t.HeaderRightSize = b.PdfHeaderRightSize;
    t.FooterLeft = fuss[0];
    t.FooterCenter = fuss[1];
    t.FooterRight = fuss[2];
    t.FooterSize = b.PdfFooterSize;
    t.SenderBlock = b.PdfSenderBlock.value_or("");
    t.ShowRecipientAddress = b.PdfShowRecipientAddress;
    t.InvoiceText = b.PdfInvoiceText.value_or("");
    t.OfferText = b.PdfOfferText.value_or("");
    t.DeliveryNoteText = b.PdfDeliveryNoteText.value_or("");
    t.ClosingOffer = b.PdfClosingOffer.value_or("");
    t.ClosingDeliveryNote = b.PdfClosingDeliveryNote.value_or("");
    t.ClosingCreditNote = b.PdfClosingCreditNote.value_or("");
    t.SelfBillingText = b.PdfSelfBillingText.value_or("");
    s.Betriebe->UpdatePdfLayoutTexts(id, t);
  } catch (const std::exception& e) {
    // The exception ends here, since the business already exists and a failed create would be the
    // wrong answer. The returned text becomes a warning; an empty string means success.
    log::line(log::kFehler, "Fußzeilen des neuen Betriebs " + std::to_string(id) + ": " + e.what());
    return "Die PDF-Fußzeilen konnten nicht angelegt werden – bitte im Reiter „PDF-Layout“ eintragen.";
  }
  return "";
}

// Called after the business is stored, on create and on update, so a failure is logged and the
// save goes on. `meldung` must end with a blank, because the id is appended directly. The VAT
// rates passed are those of today's date.
void provisionieren(Server& s, int64_t id, const char* meldung) {
  try {
    s.Betriebe->ProvisionAccounts(id, settings::Get(s.DB, "chart_frame", ""),
                                  settings::VatRateRepository(s.DB).RatePercentList(settings::heute()));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string(meldung) + std::to_string(id) + ": " + e.what());
  }
}

// The business of the path, checked: answers 404 or 403 and gives nullopt.
std::optional<betriebe::Betrieb> pfadBetrieb(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return std::nullopt;
  }
  betriebe::Betrieb b;
  try {
    // Only NotFound becomes a 404; another failure, such as a broken database read, passes on to
    // the caller and is not disguised as a missing business.
    b = s.Betriebe->Get(*id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return std::nullopt;
  }
  if (!requireBetriebAccess(s, r, *id)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return std::nullopt;
  }
  return b;
}


}  // namespace

void handleBetriebNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto u = betriebe::UnternehmensdatenLesen(s.DB);
  // The company's data describe the first business. A further one is a
  // business of its own with its own address, contact, tax numbers and
  // bank account: only the country is proposed, the rest of the first
  // business would be taken over unnoticed.
  if (!s.Betriebe->List(false).empty()) {
    betriebe::Unternehmensdaten leer;
    leer.Land = u.Land;
    u = leer;
  }
  auto v = betriebWerteAusUnternehmen(betriebStartwerte(), u);
  // Set after the company data, replacing the "standard" of the start values;
  // betriebWerteAusUnternehmen does not touch the tax scheme.
  if (settings::Get(s.DB, "small_business_scheme", "0") == "1") v.TaxScheme = "small_business";
  renderBetriebNeu(s, w, r, "", betriebTab(ersterWert(r, "tab")), v);
}

// Creates in two phases. Until Create returns, a refusal redraws the form with the typed values;
// after that the business exists, so problems of the follow-up steps are reported as warnings or
// logged, and the user is redirected.
void handleBetriebCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, 20971520)) return;
  auto v = formValuesFromRequest(r);
  int64_t id = 0;
  try {
    betriebFormPruefen(s, r, v);
    id = s.Betriebe->Create(toBetriebInput(v));
  } catch (const std::exception& e) {
    // Errors classed as raw go on to the outer handling unchanged, as their text is not meant for
    // the form; the others are shown above the typed values.
    if (errorIsRaw(std::current_exception())) throw;
    renderBetriebNeu(s, w, r, anzeigeText(e), betriebTab(ersterWert(r.form, "_tab")), v);
    return;
  }
  // Runs before the footers are built: fusszeilenAnlegen reads the business again and writes its
  // layout texts back, so whatever the extras stored on it is part of that copy.
  for (const auto& warnung : processBetriebSaveExtras(s, r, id)) flash::Set(w, r, "warning", warnung);
  // Asks whether the field was sent, not whether it has content: a footer sent blank counts as a
  // decision and is not replaced by a suggestion.
  if (!r.postForm.count("pdf_footer_left"))
    if (auto warnung = fusszeilenAnlegen(s, id); !warnung.empty()) flash::Set(w, r, "warning", warnung);
  provisionieren(s, id, "Kontenprovisionierung für Betrieb ");
  try {
    s.EuerMapping->ApplyDefault(id);
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("EÜR-Zuordnung des neuen Betriebs vorbelegen: ") + ex.what());
  }
  protokollieren(s, r, "create", "betrieb", std::to_string(id));
  flash::Set(w, r, "success", "Betrieb gespeichert.");
  httpd::redirect(w, r, "/betriebe", 303);
}

namespace {

// Draws the form of a stored business from two sources: `v` fills the fields, while `b` is the
// record as last read. After a refused save the two differ, and the letterhead suggestions still
// follow `b`.
void renderBetriebBearbeiten(Server& s, httpd::Response& w, httpd::Request& r, const betriebe::Betrieb& b,
                             const betriebFormValues& v, const std::string& fehler, const std::string& tab) {
  PageData data;
  data["Betrieb"] = tmpl::toValue(b);
  data["Values"] = tmpl::toValue(v);
  data["Reiter"] = tmpl::toValue(reiter(true));
  // Problems of the separate print-setting forms come back as one-shot
  // flashes of their own kinds; the other messages stay with the frame.
  static const std::set<std::string> formularArten = {"logo_error", "letterhead_pdf_error", "pdf_output_error",
                                                       "pdf_layout_error", "datev_error", "pm_error", "vat_error"};
  std::vector<std::string> hinweise;
  std::vector<flash::Message> rest;
  // Take removes the messages from the session's flashes, so both groups must be handed to the
  // page. A "logo_error" goes to the hints of the form, a "success" to the list for the frame.
  for (auto& m : flash::Take(w, r)) {
    if (formularArten.count(m.Type)) hinweise.push_back(m.Message);
    else rest.push_back(std::move(m));
  }
  data["Hinweise"] = tmpl::toValue(hinweise);
  data["Flash"] = tmpl::toValue(rest);
  if (!fehler.empty()) data["Error"] = fehler;
  datumsfelder(data);
  data["PaymentMethods"] = zahlungsartenZeilen(s, b.ID);
  // The blank row for adding a payment method. It has the same keys as the rows of
  // zahlungsartenZeilen; a key added there is needed here too.
  data["NeueZahlungsart"] = tmpl::Map{{"MethodKey", ""}, {"Label", ""}, {"ChartAccountID", int64_t(0)}, {"IsActive", true},
                                      {"IsSystem", false}, {"EpcQrEnabled", false}, {"PaymentNote", ""}, {"Icon", ""},
                                      {"IconClass", ""}, {"IconColor", ""}};
  {
    const auto [name, email] = betriebe::ZahlungslinkKonto(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), b.ID);
    // Without an e-mail there is no account to show; with an e-mail alone it stands by itself, and
    // with a name the text reads "Name (e-mail)".
    data["ZahlungslinkKonto"] = email.empty() ? std::string() : name.empty() ? email : name + " (" + email + ")";
  }
  kontoVorschlag(s, data, v.ExpenseAccountID, b.ID);
  // A premise is opened only on a plain view; 0 opens none, as after a refused save the message
  // matters first.
  int64_t offen = fehler.empty() ? formGanzzahl(ersterWert(r, "open_premise")) : 0;
  extrasEinfuegen(data, betriebFormExtras(s, b.ID, tab, betriebPdfTab(ersterWert(r, "pdftab")), offen));
  if (!fehler.empty()) {
    try {
      // Replaces the stored rows the extras put in, so it must come after extrasEinfuegen. If only
      // the travel costs cannot be read, the typed hourly rates are already set and stay.
      data["StdHourlyRates"] = tmpl::toValue(stundensaetzeAusFormular(r, "std_rate"));
      data["StdTravelCosts"] = tmpl::toValue(anfahrtAusFormular(r, "std_travel"));
    } catch (const Invalid&) {
      // a typed row holds no amount, as the message above says: the stored rows stay on show
    }
    data["HTTPStatus"] = int64_t(422);
  }
  data["MenueZeilen"] = tmpl::toValue(menueEinstellungDaten(s, r, b.ID, userFromContext(r)));
  briefbogenVorschlaege(s, data, b);
  {
    // A footer taken over from another business names its VAT id or IBAN.
    std::vector<std::string> eigene;
    for (const auto& k : finance::AktiveGirokontenNachName(s.DB))
      if (k.ID == b.MainDBBankAccountID.value_or(0)) eigene.push_back(k.IBAN);
    data["FusszeileFremd"] = tmpl::toValue(betriebe::FremdeAngabenInFusszeile(b, eigene));
  }
  render(s, w, r, "betriebe_form", betriebFormContext(s, r, b.ID, std::move(data)));
}

}  // namespace

void handleBetriebEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto b = pfadBetrieb(s, r, w);
  if (!b) return;
  // Opening the form writes nothing: the default accounts are bound when
  // the business is created or saved, never by a look at its form.
  renderBetriebBearbeiten(s, w, r, *b, werteAusBetrieb(*b), "", betriebTab(ersterWert(r, "tab")));
}

// The checks of path and access come before the form is read. `b` keeps the state from before the
// update and serves to redraw the page if the save is refused.
void handleBetriebUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto b = pfadBetrieb(s, r, w);
  if (!b) return;
  if (!formularPruefen(s, w, r, 50331648)) return;
  auto v = formValuesFromRequest(r);
  const std::string tab = betriebTab(ersterWert(r.form, "_tab"));
  try {
    betriebFormPruefen(s, r, v);
    s.Betriebe->Update(b->ID, toBetriebInput(v));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    renderBetriebBearbeiten(s, w, r, *b, v, anzeigeText(e), tab);
    return;
  }
  for (const auto& warnung : processBetriebSaveExtras(s, r, b->ID)) flash::Set(w, r, "warning", warnung);
  provisionieren(s, b->ID, "Kontenprovisionierung für Betrieb ");
  protokollieren(s, r, "update", "betrieb", std::to_string(b->ID));
  flash::Set(w, r, "success", "Betrieb gespeichert.");
  // The tab can go into the address as it is, because betriebTab returns one of its fixed names
  // and not the text of the request.
  httpd::redirect(w, r, "/betriebe/" + std::to_string(b->ID) + "/edit?tab=" + tab, 303);
}

void handleBetriebDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!requireBetriebAccess(s, r, *id)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  try {
    s.Betriebe->Delete(*id);
  } catch (const std::exception& e) {
    // A raw error gets the general error answer. Any other is taken as a refusal with a reason: it
    // is shown on the edit page, which the business still has.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, "/betriebe/" + std::to_string(*id) + "/edit", 303);
    return;
  }
  protokollieren(s, r, "delete", "betrieb", std::to_string(*id));
  flash::Set(w, r, "success", "Betrieb gelöscht.");
  httpd::redirect(w, r, "/betriebe", 303);
}

void handleBetriebDeactivate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    s.Betriebe->Deactivate(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betrieb deaktivieren");
  }
  protokollieren(s, r, "deactivate", "betrieb", std::to_string(*id));
  httpd::redirect(w, r, "/betriebe", 303);
}

void handleBetriebMenueSave(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    // A reset ignores the order and the hidden entries sent with the form.
    if (ersterWert(r.postForm, "aktion") == "zuruecksetzen") {
      betriebe::MenueZuruecksetzen(s.DB, *id);
      flash::Set(w, r, "success", "Menü auf die Standardordnung zurückgesetzt.");
      protokollieren(s, r, "menu_reset", "betrieb", std::to_string(*id));
    } else {
      std::vector<std::string> order;
      // The order of the repeated field is the order of the menu, so it is kept as a list; the
      // hidden keys become a set, where a duplicate has no effect. A field not sent gives an empty
      // collection, as when no entry is hidden.
      if (auto it = r.postForm.find("menu_order[]"); it != r.postForm.end()) order = it->second;
      std::set<std::string> hidden;
      if (auto it = r.postForm.find("menu_hidden[]"); it != r.postForm.end()) hidden.insert(it->second.begin(), it->second.end());
      betriebe::MenueSpeichern(s.DB, *id, order, hidden, menueStandardKeys(), menueFesteKeys());
      flash::Set(w, r, "success", "Menü gespeichert.");
      protokollieren(s, r, "menu_save", "betrieb", std::to_string(*id));
    }
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // Not followed by a return: success and refusal share the redirect below, and the message
    // appears on the menu tab.
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, "/betriebe/" + std::to_string(*id) + "/edit?tab=tab-menue", 303);
}

}  // namespace kh::web
