#include "web/bank/liste.h"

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
#include "finance/accounts.h"
#include "finance/ledger.h"
#include "web/betrieb_zugriff.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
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
  return httpd::istLokalesZiel(z) ? z : standard;
}

void weiter(httpd::Response& w, httpd::Request& r, const std::string& ziel, const char* art, const std::string& text) {
  httpd::redirect(w, r, appendQuery(ziel, art, text), 303);
}

std::string betragText(double a) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", std::fabs(a));
  return b;
}

std::string zeilenPartei(const db::Row& z, double betrag) {
  auto text = [&](int i) { return trim(z.opt<std::string>(i).value_or("")); };
  std::string p = betrag >= 0 ? text(5) : text(7);
  if (p.empty()) p = betrag >= 0 ? text(7) : text(5);
  return p;
}

// The columns of a line as the run page reads them.
constexpr const char* kZeilenSpalten =
    "bit.`id`, bit.`import_id`, bit.`transaction_date`, bit.`value_date`, bit.`amount`, bit.`debtor_name`, "
    "bit.`debtor_iban`, bit.`creditor_name`, bit.`creditor_iban`, bit.`reference`, bit.`end_to_end_id`, bit.`status`, "
    "COALESCE(bit.`booking_id`, 0), bit.`match_type`, COALESCE(bit.`is_return`, 0), ba.`name`, bi.`file_name`, "
    "b.`booking_number`";

// The line as the recognition rules see it.
finance::RegelZeile regelZeile(const db::Row& z) {
  auto text = [&](int i) { return z.opt<std::string>(i).value_or(""); };
  return finance::RegelZeile{text(5), text(6), text(7), text(8), z.get<double>(4), text(9)};
}

// A line of the run page; a new line gets the suggestion of the items of
// the user's businesses and the preview links of its document. A new line
// without one sets regelFrage: its remembered assignment is looked up with
// those of the other lines.
tmpl::Map zeilenWert(Server& s, const db::Row& z, VorschlagsKontext* k, bool* regelFrage) {
  auto text = [&](int i) { return z.opt<std::string>(i).value_or(""); };
  const double betrag = z.get<double>(4);
  const std::string iban = betrag >= 0 ? text(6) : text(8);
  tmpl::Map m{{"ID", z.get<int64_t>(0)},
              {"ImportID", z.get<int64_t>(1)},
              {"TransactionDate", text(2).substr(0, 10)},
              {"ValueDate", text(3).substr(0, std::min<size_t>(10, text(3).size()))},
              {"Amount", betrag},
              {"AbsAmount", betragText(betrag)},
              {"Party", zeilenPartei(z, betrag)},
              {"IBAN", iban},
              {"Reference", text(9)},
              {"EndToEndID", text(10)},
              {"Status", text(11)},
              {"BookingID", z.get<int64_t>(12)},
              {"MatchType", text(13)},
              {"IsReturn", z.get<int64_t>(14) != 0},
              {"BankName", text(15)},
              {"FileName", text(16)},
              {"BookingNumber", text(17)},
              {"IsIgnored", text(11) == "ignored"},
              {"IsBooked", text(11) == "booked"}};
  *regelFrage = false;
  if (k && text(11) == "new" && z.get<int64_t>(12) == 0) {
    const std::string dn = text(5), di = text(6), cn = text(7), ci = text(8);
    const ZeilenSeiten seiten{dn, di, cn, ci};
    if (auto v = vorschlagFuer(*k, text(9), zeilenPartei(z, betrag), iban, betrag, &seiten)) {
      m["Proposal"] = vorschlagWert(*v);
      m["Vorschau"] = tmpl::toValue(bankBelegVorschau(s, biVorschauQuelle(v->Kind), v->TargetID));
    } else {
      *regelFrage = true;
    }
  }
  return m;
}

// The remembered assignments of the lines without a document, named in
// their proposal cells: the rules of all their counterparties read at once.
void regelnZuordnen(Server& s, const std::vector<const db::Row*>& zeilen, std::vector<tmpl::Map*>& werte) {
  std::vector<finance::RegelZeile> fragen;
  fragen.reserve(zeilen.size());
  for (const auto* z : zeilen) fragen.push_back(regelZeile(*z));
  finance::RegelVorrat regeln;
  regeln.vorladen(s.DB, fragen);
  for (size_t i = 0; i < fragen.size(); ++i) {
    try {
      if (auto regel = finance::SuggestBankImportRule(s.DB, fragen[i], &regeln))
        (*werte[i])["Learn"] = tmpl::Map{
            {"Label", regel->Label.empty() ? std::string("gemerkte Zuordnung") : regel->Label},
            {"HitCount", regel->HitCount}};
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Erkennungsregel suchen: ") + e.what());
    }
  }
}

// The open items a line without a proposal may be assigned to by hand, as
// the page lists them.
template <class T, class F>
tmpl::List zuordnungsListe(const std::vector<T>& posten, F&& wert) {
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
    for (const auto& a : s.BankAccounts->List())
      if (a.ID != kontoID && a.ChartAccountID && freigabe.erlaubt(a.ID))
        out.push_back(tmpl::Map{{"ID", a.ID}, {"Name", a.Name}, {"ChartAccountNumber", a.ChartAccountNumber.value_or("")}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Gegenkonten laden: ") + e.what());
  }
  return out;
}

// The accounts the bulk form books against: active expense and revenue accounts.
tmpl::List bulkBookingAccountOptions(Server& s) {
  tmpl::List out;
  try {
    for (const auto& a : s.Accounts->List(true))
      if (a.AccountType == "expense" || a.AccountType == "revenue")
        out.push_back(tmpl::Map{{"ID", a.ID}, {"Number", a.AccountNumber}, {"Name", a.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Stapelkonten laden: ") + e.what());
  }
  return out;
}

std::string laufZeitText(const std::string& text) {
  const std::string t = trim(text);
  if (t.size() < 10) return t;
  std::string out = t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4);
  if (t.size() >= 16) out += " " + t.substr(11, 5);
  return out;
}

}  // namespace

void handleBankImportList(Server& s, httpd::Request& r, httpd::Response& w) {
  PageData d;
  try {
    d = bankImportCloneViewData(s, r);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Bankkonten laden");
  }
  d["Success"] = ersterWert(r, "success");
  d["Error"] = ersterWert(r, "error");
  d["Warning"] = ersterWert(r, "warning");
  d["Info"] = ersterWert(r, "info");
  // Imports still storing their lines, with how far they came.
  try {
    std::vector<int64_t> ids;
    std::map<int64_t, std::string> namen;
    for (const auto& a : s.BankAccounts->List()) {
      ids.push_back(a.ID);
      namen[a.ID] = a.Name;
    }
    tmpl::List laufend;
    if (!ids.empty())
      for (const auto& l : s.BankImports->RunningImports(ids))
        laufend.push_back(tmpl::Map{{"FileName", l.FileName},
                                    {"BankName", namen[l.BankAccountID]},
                                    {"LinesDone", l.LinesDone},
                                    {"LinesTotal", l.LinesTotal}});
    d["LaufendeImporte"] = std::move(laufend);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Laufende Bankimporte lesen: ") + e.what());
  }
  render(s, w, r, "finance_bank_import_list", std::move(d));
}

void handleBankImportView(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  finance::BankImport lauf;
  try {
    lauf = s.BankImports->GetImport(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Importlauf laden");
  }
  PageData d{{"Success", ersterWert(r, "success")}, {"Error", ersterWert(r, "error")}, {"Warning", ersterWert(r, "warning")}};
  const std::string q = trim(ersterWert(r, "q")), von = ersterWert(r, "date_from"), bis = ersterWert(r, "date_to");
  const auto min = fmtde::ParseFormDecimalOK(ersterWert(r, "amount_min"));
  const auto max = fmtde::ParseFormDecimalOK(ersterWert(r, "amount_max"));
  const bool aktiv = !q.empty() || !von.empty() || !bis.empty() || min || max;
  // A line stored as a possible duplicate names the line it resembles.
  std::string sql = std::string("SELECT ") + kZeilenSpalten +
                    ", dup.`id`, dup.`transaction_date`, dup.`amount`, dup.`import_id`"
                    " FROM `bank_import_transactions` bit JOIN `bank_imports` bi ON bi.`id` = bit.`import_id` JOIN "
                    "`bank_accounts` ba ON ba.`id` = bi.`bank_account_id` LEFT JOIN `bookings` b ON b.`id` = "
                    "bit.`booking_id` LEFT JOIN `bank_import_transactions` dup ON dup.`id` = bit.`duplicate_of_id` AND "
                    "bit.`match_type` = 'possible_duplicate' WHERE bit.`import_id` = ? AND bi.`lauf_id` IS NULL";
  db::Params p{*id};
  if (!q.empty()) {
    sql += " AND (LOWER(bit.`debtor_name`) LIKE ? OR LOWER(bit.`creditor_name`) LIKE ? OR LOWER(bit.`reference`) "
           "LIKE ?)";
    for (int i = 0; i < 3; ++i) p.push_back("%" + toLower(q) + "%");
  }
  if (!von.empty()) {
    sql += " AND bit.`transaction_date` >= ?";
    p.push_back(von);
  }
  if (!bis.empty()) {
    sql += " AND bit.`transaction_date` <= ?";
    p.push_back(bis);
  }
  if (min) {
    sql += " AND ABS(bit.`amount`) >= ?";
    p.push_back(*min);
  }
  if (max) {
    sql += " AND ABS(bit.`amount`) <= ?";
    p.push_back(*max);
  }
  sql += " ORDER BY bit.`transaction_date` DESC, bit.`id` DESC";
  tmpl::List zeilen;
  try {
    const auto rows = s.DB.query(sql, p);
    VorschlagsKontext k = vorschlagsKontextLaden(s, r, true, true);
    std::vector<tmpl::Map> werte;
    werte.reserve(rows.size());
    std::vector<size_t> ohne;
    constexpr size_t kDoppelt = 18;  // the first column after kZeilenSpalten
    for (size_t i = 0; i < rows.size(); ++i) {
      bool frage = false;
      werte.push_back(zeilenWert(s, rows[i], &k, &frage));
      if (frage) ohne.push_back(i);
      if (const auto dup = rows[i].opt<int64_t>(kDoppelt))
        werte.back()["Doppelt"] = tmpl::Map{{"ID", *dup},
                                            {"TransactionDate", rows[i].get<std::string>(kDoppelt + 1).substr(0, 10)},
                                            {"Amount", rows[i].get<double>(kDoppelt + 2)},
                                            {"ImportID", rows[i].get<int64_t>(kDoppelt + 3)}};
    }
    std::vector<const db::Row*> fragen;
    std::vector<tmpl::Map*> ziele;
    for (size_t i : ohne) {
      fragen.push_back(&rows[i]);
      ziele.push_back(&werte[i]);
    }
    regelnZuordnen(s, fragen, ziele);
    zeilen.reserve(werte.size());
    for (auto& m : werte) zeilen.push_back(std::move(m));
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
    d["UnbookedInvoices"] = zuordnungsListe(k.UnbookedIncoming, [](const finance::OpenUnbookedIncoming& u) {
      return tmpl::Map{{"ID", u.InvoiceID}, {"Number", u.InvoiceNumber}, {"Party", u.VendorName},
                       {"GrossAmount", u.GrossAmount}};
    });
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Bankimport-Transaktionen laden");
  }
  d["Import"] = tmpl::Map{{"ID", lauf.ID},
                          {"FileName", lauf.FileName},
                          {"BankAccountName", lauf.BankAccountName},
                          {"ImportType", lauf.ImportType},
                          {"ImportedAt", laufZeitText(lauf.ImportedAtFull.empty() ? lauf.ImportedAt : lauf.ImportedAtFull)}};
  d["Transactions"] = std::move(zeilen);
  d["BankAccounts"] = bankAccountsExcluding(s, r, lauf.BankAccountID);
  d["BulkAccounts"] = bulkBookingAccountOptions(s);
  d["FilterQ"] = q;
  d["FilterDateFrom"] = von;
  d["FilterDateTo"] = bis;
  d["FilterAmountMin"] = ersterWert(r, "amount_min");
  d["FilterAmountMax"] = ersterWert(r, "amount_max");
  d["FilterActive"] = aktiv;
  render(s, w, r, "finance_bank_import_view", std::move(d));
}

// --- line and run actions -------------------------------------------------------

void handleBankImportIgnore(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("txId");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  const std::string ziel = rueckweg(r, lauf > 0 ? "/finance/bank-import/" + std::to_string(lauf) : "/finance/bank-import");
  try {
    s.BankImports->MarkTransactionIgnored(*id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Position ignorieren");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  if (skriptAnfrage(r)) {
    w.header().set("Content-Type", "application/json");
    w.write(R"({"ok":true,"ignored":true,"message":"Transaktion ignoriert."})");
    return;
  }
  httpd::redirect(w, r, ziel, 303);
}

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
    s.BankImports->DeleteIgnored(*id, u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Position löschen");
    return weiter(w, r, ziel, "error", anzeigeText(e));
  }
  protokollieren(s, r, "delete", "bank_import_transaction", std::to_string(*id));
  weiter(w, r, ziel, "success", "Position gelöscht. Sie wird bei künftigen Importen automatisch übersprungen.");
}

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
  if (n == 0)
    return weiter(w, r, ziel, "warning",
                  "Zu diesem Importlauf gibt es keine offenen Datensätze mehr. Mit \"Aus der Liste nehmen\" "
                  "verschwindet er aus der Übersicht, bleibt aber für die Dublettenerkennung erhalten.");
  protokollieren(s, r, "delete_pending", "bank_import", std::to_string(lauf));
  weiter(w, r, ziel, "success", "Importlauf wurde um " + std::to_string(n) + " offene Datensätze bereinigt.");
}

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

void handleBankImportBulkBook(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  std::string ziel = trim(r.formValue("return_to"));
  if (!httpd::istLokalesZiel(ziel)) {
    ziel = lauf >= 1 ? "/finance/bank-import/" + std::to_string(lauf) : "/finance/bank-import";
    if (const std::string tab = r.formValue("back_tab"); !tab.empty()) ziel += "?tab=" + httpd::queryEscape(tab);
  }
  std::vector<int64_t> ids;
  if (auto it = r.postForm.find("tx_ids[]"); it != r.postForm.end())
    for (const auto& v : it->second)
      if (const int64_t id = formGanzzahl(v); id >= 1 && std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
  if (ids.empty()) return weiter(w, r, ziel, "warning", "Bitte mindestens eine Position auswählen.");
  const int64_t betrieb = formGanzzahl(r.formValue("betrieb_id"));
  if (betrieb >= 1 && !requireBetriebAccess(s, r, betrieb))
    return weiter(w, r, ziel, "error", "Für den gewählten Betrieb fehlt die Berechtigung.");
  const auth::User* u = userFromContext(r);
  finance::BulkBookInput in;
  in.DebitAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("debit_account_id")));
  in.CreditAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("credit_account_id")));
  in.OtherAccountID = std::max<int64_t>(0, formGanzzahl(r.formValue("other_account_id")));
  in.BetriebID = std::max<int64_t>(0, betrieb);
  const std::string beschreibung = r.formValue("description");
  in.DescriptionTemplate = trim(beschreibung).empty() ? r.formValue("description_template") : beschreibung;
  in.Reference = r.formValue("reference");
  in.EnableVat = !r.formValue("enable_vat").empty();
  in.VatRate = fmtde::ParseFormDecimalOK(r.formValue("vat_rate")).value_or(0);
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
  if (erg.Booked != 0 || erg.Linked != 0) return weiter(w, r, ziel, "success", text);
  weiter(w, r, ziel, "error", erg.Errors.empty() ? text : erg.Errors.front());
}

}  // namespace kh::web
