// The SEPA administration: the queue of every business in six tabs, the
// direct-debit and credit-transfer exports, a stored file downloaded again,
// cancelling an export, waiting requests back to open, and returned
// payments. The queue and its files belong to the SEPA repository; this is
// the page layer.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "betriebe/sepa/refund_sepa.h"
#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/bankimport/bankkonten.h"
#include "fmtde/fmtde.h"
#include "finance/sepa/sepa_queue.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/dateiname.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zahlungen/zahlungen.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

namespace chr = std::chrono;

constexpr int64_t kExporteJeSeite = 50;

chr::sys_days sepaHeute() { return chr::sys_days(uhr::heute()); }

std::string sepaTagText(chr::sys_days d) { return uhr::isoDatum(chr::year_month_day(d)); }

// A query value that is a whole number of at least 1, else -1 (all accounts).
int64_t sepaKontoFilter(httpd::Request& r, std::string_view name) {
  const int64_t v = formGanzzahl(ersterWert(r, name));
  return v >= 1 ? v : -1;
}

tmpl::Map sepaAuftragWert(const finance::SepaRequest& q) {
  auto o = [](const std::optional<std::string>& v) { return v.value_or(""); };
  return tmpl::Map{{"ID", q.ID},
                   {"RequestType", q.RequestType},
                   {"SourceType", q.SourceType},
                   {"SourceID", q.SourceID},
                   {"AccountHolder", q.AccountHolder},
                   {"IBAN", q.IBAN},
                   {"ReferenceNumber", o(q.ReferenceNumber)},
                   {"RemittanceInfo", o(q.RemittanceInfo)},
                   {"Amount", q.Amount},
                   {"CreatedAt", q.CreatedAt.substr(0, std::min<size_t>(10, q.CreatedAt.size()))},
                   {"ExportID", q.ExportID.value_or(0)},
                   {"ExportName", o(q.ExportName)},
                   {"MandateReference", o(q.MandateReference)},
                   {"LastExportedAt", o(q.LastExportedAt).substr(0, 10)},
                   {"DueDate", o(q.DueDate).substr(0, 10)},
                   {"DisplayName", q.DisplayName},
                   {"Description", o(q.Description)},
                   {"BookingNumber", o(q.BookingNumber)},
                   {"BookingDate", o(q.BookingDate).substr(0, 10)},
                   {"ReturnReason", o(q.ReturnReason)},
                   {"ReturnedAt", o(q.ReturnedAt).substr(0, 10)},
                   {"SourceLabel", q.SourceLabel()}};
}

// The rows a tab shows at most: a queue of tens of thousands of debits is
// exported in parts of this size instead of one page of megabytes.
constexpr size_t kSepaZeilenJeListe = 1000;

tmpl::List sepaAuftraege(Server& s, const std::string& typ, const std::string& status, int64_t konto,
                         int64_t* gesamt = nullptr) {
  tmpl::List out;
  try {
    const auto liste = s.SepaExports->QueueRequestsFiltered(typ, status, konto);
    if (gesamt) *gesamt = int64_t(liste.size());
    for (size_t i = 0; i < liste.size() && i < kSepaZeilenJeListe; ++i) out.push_back(sepaAuftragWert(liste[i]));
  } catch (const std::exception& e) {
    // Shown empty, as the page promises; the log names the list.
    log::line(log::kFehler, "SEPA-Vormerkungen (" + typ + ", " + status + ") laden: " + e.what());
  }
  return out;
}

tmpl::Map sepaExportWert(const finance::SepaExport& e) {
  return tmpl::Map{{"ID", e.ID},
                   {"ExportType", e.ExportType},
                   {"BankAccountID", e.BankAccountID},
                   {"Name", e.Name},
                   {"ExecutionDate", e.ExecutionDate.value_or("").substr(0, 10)},
                   {"HasFile", !e.XMLFilePath.value_or("").empty()},
                   {"Status", e.Status},
                   {"CreatedAt", e.CreatedAt.substr(0, std::min<size_t>(16, e.CreatedAt.size()))},
                   {"BankName", e.BankName},
                   {"ItemCount", e.ItemCount},
                   {"TotalAmount", e.TotalAmount}};
}

std::vector<int64_t> sepaAuswahl(httpd::Request& r) {
  std::vector<int64_t> ids;
  if (auto it = r.postForm.find("request_ids[]"); it != r.postForm.end())
    for (const auto& v : it->second)
      if (const int64_t id = formGanzzahl(v); id >= 1) ids.push_back(id);
  return ids;
}

void sepaHinweiseMelden(httpd::Response& w, httpd::Request& r, const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  flash::Set(w, r, "warning", "Vor dem Export geprüft: " + join(notes, " · "));
}

// The repository's words for the user; a database's own words stay in the log.
std::string sepaFehlertext(const std::exception& e, const char* vorgang) {
  if (errorIsRaw(std::current_exception())) {
    log::line(log::kFehler, std::string(vorgang) + ": " + e.what());
    return "interner Fehler";
  }
  return anzeigeText(e);
}

// Back to where the form was: the SEPA tab of the payments page when the
// request came from there, else the given page.
std::string sepaZurueck(httpd::Request& r, const std::string& anker, const std::string& sonst) {
  const std::string ref = r.header.get("Referer");
  const bool vonZahlungen = ref.size() >= 4 && toLower(ref.substr(0, 4)) == "http" &&
                            ref.find("/betriebe/payments") != std::string::npos;
  return vonZahlungen ? "/betriebe/payments?ptab=sepa" + anker : sonst;
}

void sepaRuecklaeuferAktion(Server& s, httpd::Request& r, httpd::Response& w,
                            const std::function<std::string(int64_t)>& aktion) {
  const std::string ziel = sepaZurueck(r, "#tab-ret", "/finance/sepa-export#tab-ret");
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // a request that is not there: nothing is done, nothing logged
  try {
    if (!finance::SepaVormerkungVorhanden(s.DB, *id)) return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "SEPA-Vormerkung " + std::to_string(*id) + " laden");
  }
  try {
    const std::string text = aktion(*id);
    if (userFromContext(r)) protokollieren(s, r, "sepa_return_action", "sepa_request", std::to_string(*id));
    flash::Set(w, r, "success", text);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", sepaFehlertext(e, "SEPA-Rückläufer"));
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace

PageData sepaViewData(Server& s, httpd::Request& r) {
  PageData d;
  // A view writes nothing: every writer of a document's money keeps its
  // group's orders in step, and the export checks them again under the
  // group's lock.
  const int64_t dd = sepaKontoFilter(r, "dd_bank_account_id"), ct = sepaKontoFilter(r, "ct_bank_account_id");
  int64_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
  d["SepaOpenDD"] = sepaAuftraege(s, "direct_debit", "open", dd, &n1);
  d["SepaWaitingDD"] = sepaAuftraege(s, "direct_debit", "exported", dd, &n2);
  d["SepaOpenCT"] = sepaAuftraege(s, "credit_transfer", "open", ct, &n3);
  d["SepaWaitingCT"] = sepaAuftraege(s, "credit_transfer", "exported", ct, &n4);
  d["SepaOpenDDTotal"] = n1;
  d["SepaWaitingDDTotal"] = n2;
  d["SepaOpenCTTotal"] = n3;
  d["SepaWaitingCTTotal"] = n4;
  d["SepaZeilenGrenze"] = int64_t(kSepaZeilenJeListe);
  tmpl::List zurueck = sepaAuftraege(s, "direct_debit", "returned", 0);
  for (auto& v : sepaAuftraege(s, "credit_transfer", "returned", 0)) zurueck.push_back(std::move(v));
  d["SepaReturned"] = std::move(zurueck);

  tmpl::List konten;
  try {
    auto liste = s.BankAccounts->List();
    std::stable_sort(liste.begin(), liste.end(),
                     [](const auto& a, const auto& b) { return a.IsDefault && !b.IsDefault; });
    for (const auto& a : liste)
      if (a.IsActive && a.AccountType != "paypal")
        konten.push_back(tmpl::Map{{"ID", a.ID},
                                   {"Name", a.Name},
                                   {"IBAN", a.IBAN},
                                   {"IsDefault", a.IsDefault},
                                   {"HasCreditorID", !trim(a.SepaCreditorID.value_or("")).empty()}});
  } catch (const std::exception&) {
    // a page without the accounts would offer no export: a failure
    rethrowWrapped("Bankkonten für SEPA konnten nicht geladen werden");
  }
  d["SepaBankAccounts"] = std::move(konten);
  // The file of an export just made, handed out by the page.
  if (const int64_t neu = formGanzzahl(ersterWert(r, "sepa_download")); neu > 0) {
    try {
      const auto ex = s.SepaExports->Get(neu);
      d["SepaDownload"] = tmpl::Map{{"Name", ex.Name},
                                    {"URL", "/finance/sepa-export/" + std::to_string(neu) + "/download"}};
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "SEPA-Export " + std::to_string(neu) + " zum Herunterladen: " + e.what());
    }
  }
  d["SepaSelectedDdBankAccountID"] = dd;
  d["SepaSelectedCtBankAccountID"] = ct;

  int64_t seite = std::max<int64_t>(1, formGanzzahl(ersterWert(r, "exports_page")));
  int64_t gesamt = 0, seiten = 1;
  tmpl::List exporte;
  try {
    auto [liste, n] = s.SepaExports->ListPage(seite, kExporteJeSeite);
    gesamt = n;
    seiten = std::max<int64_t>(1, (gesamt + kExporteJeSeite - 1) / kExporteJeSeite);
    if (seite > seiten) {
      seite = seiten;
      liste = s.SepaExports->ListPage(seite, kExporteJeSeite).first;
    }
    for (const auto& e : liste) exporte.push_back(sepaExportWert(e));
  } catch (const std::exception&) {
    rethrowWrapped("SEPA-Exporte konnten nicht geladen werden");
  }
  tmpl::List fenster;
  for (int64_t n = std::max<int64_t>(1, seite - 3); n <= std::min(seiten, seite + 3); ++n) fenster.push_back(n);
  d["SepaExports"] = std::move(exporte);
  d["SepaExportsPage"] = seite;
  d["SepaExportsTotal"] = gesamt;
  d["SepaExportsTotalPages"] = seiten;
  d["SepaExportsWindow"] = std::move(fenster);

  const auto heute = sepaHeute();
  d["SepaDefaultDDName"] = sepaTagText(heute) + "_Lastschrift";
  d["SepaDefaultCTName"] = sepaTagText(heute) + "_Ueberweisung";
  // Twice one day on, each time to the next TARGET2 business day.
  auto tag = heute;
  for (int i = 0; i < 2; ++i) tag = betriebe::SepaNaechsterGeschaeftstag(tag + chr::days{1}, 0);
  d["SepaDefaultDDDate"] = sepaTagText(tag);
  d["SepaDefaultCTDate"] = sepaTagText(heute);
  return d;
}

void handleSepaExportForm(Server& s, httpd::Request& r, httpd::Response& w) {
  render(s, w, r, "finance_sepa_export", sepaViewData(s, r));
}

void handleSepaExportView(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return httpd::redirect(w, r, "/finance/sepa-export", 303);
  finance::SepaExport e;
  try {
    e = s.SepaExports->Get(*id);
  } catch (const std::exception& ex) {
    // a missing export leads back to the list; a failing database is a failure
    if (!dynamic_cast<const NotFound*>(&ex)) return fehlerAntwort(s, w, r, "SEPA-Export laden");
    return httpd::redirect(w, r, "/finance/sepa-export", 303);
  }
  tmpl::List posten;
  try {
    for (const auto& i : s.SepaExports->Items(*id))
      posten.push_back(tmpl::Map{{"RequestType", i.RequestType.value_or("")},
                                 {"SourceType", i.SourceType},
                                 {"SourceID", i.SourceID},
                                 {"SourceNumber", i.SourceNumber},
                                 {"DisplayName", i.DisplayName},
                                 {"MandateReference", i.MandateReference.value_or("")},
                                 {"IBAN", i.IBAN.value_or("")},
                                 {"Amount", i.Amount}});
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "SEPA-Exportpositionen laden");
  }
  render(s, w, r, "finance_sepa_export_view", PageData{{"Export", sepaExportWert(e)}, {"Items", std::move(posten)}});
}

void handleSepaExportDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::SepaExport e;
  try {
    e = s.SepaExports->Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "SEPA-Export laden");
  }
  const std::string pfad = trim(e.XMLFilePath.value_or(""));
  if (e.Status == "cancelled" || pfad.empty()) {
    flash::Set(w, r, "warning", "Die XML-Datei steht nicht mehr zur Verfügung.");
    return httpd::redirect(w, r, "/finance/sepa-export", 303);
  }
  std::string inhalt;
  bool gelesen = false;
  try {
    const std::string datei = s.SepaExports->DateiPfad(e);
    std::ifstream f(datei, std::ios::binary);
    if (f) {
      std::ostringstream o;
      o << f.rdbuf();
      inhalt = o.str();
      gelesen = f.good() || f.eof();
    }
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("SEPA-Datei lesen: ") + ex.what());
  }
  if (!gelesen) {
    flash::Set(w, r, "warning", "Die XML-Datei steht nicht mehr zur Verfügung (Aufbewahrungsfrist abgelaufen).");
    return httpd::redirect(w, r, "/finance/sepa-export", 303);
  }
  const auto schnitt = pfad.find_last_of("/\\");
  w.header().set("Content-Type", "application/xml");
  w.header().set("Content-Disposition",
                 dispositionKopf("attachment", schnitt == std::string::npos ? pfad : pfad.substr(schnitt + 1)));
  w.writeHeader(200);
  w.write(inhalt);
}

void handleSepaQueuePage(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<finance::SepaRequest> offen, wartend;
  try {
    offen = s.SepaExports->QueueRequestsFiltered("credit_transfer", "open", 0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("SEPA-Vormerkungen laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  try {
    wartend = s.SepaExports->QueueRequestsFiltered("credit_transfer", "exported", 0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("SEPA-Vormerkungen (wartend) laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  tmpl::List a, b, konten;
  for (const auto& q : offen) a.push_back(sepaAuftragWert(q));
  for (const auto& q : wartend) b.push_back(sepaAuftragWert(q));
  try {
    for (const auto& k : s.BankAccounts->List())
      if (k.AccountType != "paypal") konten.push_back(tmpl::Map{{"ID", k.ID}, {"Name", k.Name}, {"IBAN", k.IBAN}});
  } catch (const std::exception&) {
    // a page without the accounts would offer no export: a failure
    rethrowWrapped("Bankkonten für SEPA konnten nicht geladen werden");
  }
  // The queue's messages come as flashes and stand in the frame.
  render(s, w, r, "finance_sepa_queue",
         PageData{{"OpenRequests", std::move(a)}, {"WaitingRequests", std::move(b)}, {"BankAccounts", std::move(konten)}});
}

// One export from the queue: the direct debits (one business day of lead,
// the CSRF page also for an unreadable form) or the credit transfers (no
// lead; the adjusted date is the one the pre-export check judges). The
// notes of the check and of the date rule reach the user also when the
// export then fails.
void sepaExportAnlegen(Server& s, httpd::Request& r, httpd::Response& w, bool lastschrift) {
  if (!(lastschrift ? formularOderToken(s, w, r) : formularPruefen(s, w, r))) return;
  const int64_t konto = std::max<int64_t>(0, formGanzzahl(r.formValue("bank_account_id")));
  // Back to the page the form was sent from, where a refusal shows it again.
  const std::string zurueck = sepaZurueck(r, lastschrift ? "#tab-dd" : "#tab-ct",
                                          refererZiel(r, lastschrift ? "/finance/sepa-export" : "/finance/sepa-queue"));
  const auto ids = sepaAuswahl(r);
  auto [datum, note] = betriebe::SepaAusfuehrungsdatum(r.formValue(lastschrift ? "collection_date" : "execution_date"),
                                                       lastschrift ? 1 : 0, sepaHeute());
  std::vector<std::string> notes;
  try {
    notes = lastschrift ? s.SepaExports->VormerkungenPruefen(ids) : s.SepaExports->VormerkungenPruefen(ids, datum);
  } catch (const std::exception& e) {
    notes.push_back(sepaFehlertext(e, "SEPA-Vorprüfung"));
  }
  if (!note.empty()) notes.push_back((lastschrift ? "Einzugsdatum: " : "Ausführungsdatum: ") + note);
  // "Alle Konten" names no account a file could be made for: said where the
  // user is, with the notes of the check.
  if (auto m = laengenMeldung(zuLangeFelder(r.form, "sepa_exports"), {{"name", "Exportname"}}); !m.empty()) {
    sepaHinweiseMelden(w, r, notes);
    flash::Set(w, r, "error", "SEPA-Export fehlgeschlagen: " + m);
    return httpd::redirect(w, r, zurueck, 303);
  }
  if (konto <= 0) {
    sepaHinweiseMelden(w, r, notes);
    flash::Set(w, r, "error", "SEPA-Export fehlgeschlagen: Bitte das Bankkonto wählen, von dem exportiert wird.");
    return httpd::redirect(w, r, zurueck, 303);
  }
  const auth::User* u = userFromContext(r);
  const std::string name = trim(r.formValue("name"));
  try {
    auto erg = lastschrift ? s.SepaExports->CreateQueueDirectDebitExport(konto, name, datum, ids, u ? u->ID : 0)
                           : s.SepaExports->CreateQueueExport(konto, name, datum, ids, u ? u->ID : 0);
    sepaHinweiseMelden(w, r, notes);
    // Said where the user is: what the file holds and where its positions
    // went; the page then hands out the file.
    const std::string warten = lastschrift ? "wartende Lastschriften" : "wartende Überweisungen";
    std::string text = "SEPA-Datei erstellt.";
    try {
      const auto ex = s.SepaExports->Get(erg.ID);
      const auto posten = s.SepaExports->Items(erg.ID);
      double summe = 0;
      for (const auto& p : posten) summe += p.Amount;
      text = "SEPA-Datei „" + ex.Name + "“ erstellt: " + std::to_string(posten.size()) +
             (lastschrift ? " Lastschrift(en)" : " Überweisung(en)") + " über " + fmtde::Money(summe) + ".";
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "SEPA-Export " + std::to_string(erg.ID) + " für die Meldung lesen: " + e.what());
    }
    flash::Set(w, r, "success", text + " Die Positionen stehen jetzt unter „" + warten + "“.");
    const std::string basis = sepaZurueck(r, "", "/finance/sepa-export");
    httpd::redirect(w, r,
                    basis + (basis.find('?') == std::string::npos ? "?" : "&") + "sepa_download=" +
                        std::to_string(erg.ID) + (lastschrift ? "#tab-wdd" : "#tab-wct"),
                    303);
  } catch (const std::exception& e) {
    sepaHinweiseMelden(w, r, notes);
    flash::Set(w, r, "error",
               "SEPA-Export fehlgeschlagen: " + sepaFehlertext(e, lastschrift ? "SEPA-Lastschriftexport"
                                                                               : "SEPA-Überweisungsexport"));
    httpd::redirect(w, r, zurueck, 303);
  }
}

void handleSepaQueueDirectDebitExport(Server& s, httpd::Request& r, httpd::Response& w) {
  sepaExportAnlegen(s, r, w, true);
}

void handleSepaQueueExport(Server& s, httpd::Request& r, httpd::Response& w) { sepaExportAnlegen(s, r, w, false); }

void handleSepaQueueResetWaiting(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto ids = sepaAuswahl(r);
  if (ids.empty()) {
    flash::Set(w, r, "warning", "Keine wartenden Positionen ausgewählt.");
  } else {
    try {
      const int64_t n = s.SepaExports->ResetQueueWaiting(ids);
      flash::Set(w, r, "success",
                 std::to_string(n) + " wartende Position(en) wurden auf „offen“ zurückgesetzt.");
    } catch (const std::exception& e) {
      flash::Set(w, r, "error", "Zurücksetzen fehlgeschlagen: " + sepaFehlertext(e, "SEPA zurücksetzen"));
    }
  }
  httpd::redirect(w, r, "/finance/sepa-queue", 303);
}

void handleSepaQueueCancelExport(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  std::optional<finance::SepaExport> e;
  try {
    e = s.SepaExports->Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);  // nothing to cancel
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("SEPA-Export laden: ") + ex.what());
  }
  if (e && e->Status == "exported") {
    try {
      s.SepaExports->CancelQueueExport(*id);
      flash::Set(w, r, "success", "Export wurde storniert.");
    } catch (const std::exception& ex) {
      flash::Set(w, r, "error", "Storno fehlgeschlagen: " + sepaFehlertext(ex, "SEPA-Export stornieren"));
    }
  }
  httpd::redirect(w, r, "/finance/sepa-queue", 303);
}

void handleSepaRuecklaeuferErneut(Server& s, httpd::Request& r, httpd::Response& w) {
  sepaRuecklaeuferAktion(s, r, w, [&s](int64_t id) { return s.SepaExports->LastschriftErneutVormerken(id); });
}

void handleSepaRuecklaeuferErledigt(Server& s, httpd::Request& r, httpd::Response& w) {
  sepaRuecklaeuferAktion(s, r, w, [&s](int64_t id) -> std::string {
    // Changes the row only while it is still returned: a second click
    // reports instead of changing anything.
    if (!finance::RuecklaeuferErledigen(s.DB, id)) throw Error(ErrorKind::Conflict, "der Eintrag ist kein offener Rückläufer mehr");
    return "Rückläufer als erledigt vermerkt.";
  });
}

void handleTransfersRedirect(Server&, httpd::Request& r, httpd::Response& w) {
  httpd::redirect(w, r, "/finance/sepa-export", 303);
}

}  // namespace kh::web
