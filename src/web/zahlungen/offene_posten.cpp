// Open items: supplier liabilities, receivables and imported payments
// without a booking of the businesses the user may see, filtered, counted
// and totalled in SQL; the PDF of one business; and the settlement of one
// liability from a bank or cash account.
#include "betriebe/stamm/betrieb.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/accounts.h"
#include "finance/kontenlisten.h"
#include "finance/bankimport/offene_posten.h"
#include "finance/bankimport/offene_posten_seite.h"
#include "finance/report_pdf.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/dateiname.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/steuer/report_letterhead.h"
#include "web/server.h"
#include "web/zahlungen/zahlungen.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Rows per page of a tab; count and total cover every row of the filter.
constexpr int64_t kSeitenZeilen = 100;
// The PDF reads its rows in one go up to this bound. Of 20050 open items it lists 20000 and adds a
// line "… 50 weitere".
constexpr int64_t kPdfZeilen = 20000;

// A typed amount that is none is added to `fehler` (when given).
finance::OffenePostenAbfrage abfrageFuer(Server& s, httpd::Request& r, std::string* fehler = nullptr) {
  // Shared by the three tabs. Limit is set here, while the offset and the receivables' places are
  // left to the caller, who knows the page.
  finance::OffenePostenAbfrage a;
  a.Q = trim(ersterWert(r, "q"));
  a.DateFrom = trim(ersterWert(r, "date_from"));
  a.DateTo = trim(ersterWert(r, "date_to"));
  // A date that is not valid is dropped, so the list is shown without that bound. The handler puts
  // the typed text back into the field from the request itself.
  if (!fmtde::isoDatumGueltig(a.DateFrom)) a.DateFrom.clear();
  if (!fmtde::isoDatumGueltig(a.DateTo)) a.DateTo.clear();
  std::string betragFehler;
  a.AmountMin = filterBetrag(ersterWert(r, "amount_min"), "Betrag ≥", betragFehler);
  a.AmountMax = filterBetrag(ersterWert(r, "amount_max"), "Betrag ≤", betragFehler);
  // The text is collected in a local string first because filterBetrag needs somewhere to write
  // even when the caller passed no pointer.
  if (fehler) *fehler = betragFehler;
  // Must stay in step with the user's rights: this is what keeps the rows, the count and the total
  // of a restricted user to the allowed businesses. Without a restriction the field is left
  // untouched and the list covers all businesses.
  if (const auto f = allowedBetriebIDsForRequest(s, r); f.Restricted) a.Betriebe = f.IDs;
  a.Limit = kSeitenZeilen;
  return a;
}

// The page asked for, 1 when none or an invalid one.
int64_t seiteAus(httpd::Request& r) { return std::max<int64_t>(1, formGanzzahl(ersterWert(r, "page"))); }

// The address of the tab with its filters, for the paging links.
std::string seitenBasis(httpd::Request& r, const std::string& tab) {
  // For the receivables with the search "holz" this gives
  // "/finance/open-items?tab=receivables&q=holz&"; the closing "&" lets the next parameter be
  // appended directly. The keys von, erst and letzt are left out on purpose of the copied ones:
  // they belong to the page just shown, and the handler appends fresh values.
  std::string out = "/finance/open-items?tab=" + httpd::queryEscape(tab);
  for (const char* k : {"q", "date_from", "date_to", "amount_min", "amount_max", "source"})
    if (const std::string v = ersterWert(r, k); !v.empty()) out += std::string("&") + k + "=" + httpd::queryEscape(v);
  return out + "&";
}

// A failure is logged and yields an empty list, so the open items can still be read while no
// payment account can be chosen.
tmpl::List zahlkonten(Server& s) {
  tmpl::List out;
  try {
    // Money accounts only: a liability is paid from the bank or the till.
    for (const auto& k : finance::Zahlungskonten(s.DB))
      out.push_back(tmpl::Map{{"ID", k.ID}, {"AccountNumber", k.Nummer}, {"Name", k.Name}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Zahlkonten laden: ") + e.what());
  }
  return out;
}

// A row's place in the receivables' order as the paging links carry it:
// "YYYY-MM-DD.id", ".id" for a row without due date.
std::string stelleText(const finance::OffenePostenAbfrage::Stelle& st) {
  // At most 19 characters of the due date are kept, the length of "2026-04-10 00:00:00". The id
  // makes the place unique among rows of one day: "2026-04-10" with id 42 becomes "2026-04-10.42".
  return st.Faellig.substr(0, std::min<size_t>(st.Faellig.size(), 19)) + "." + std::to_string(st.ID);
}

// The inverse of stelleText, for text that comes from the address and may hold anything. It splits
// at the last dot: ".42" is row 42 without due date, whereas "kaputt" (no dot) and "2026-99-99.5"
// (no such day) give nullopt, and the caller then reads by offset.
std::optional<finance::OffenePostenAbfrage::Stelle> stelleAus(const std::string& text) {
  const size_t punkt = text.rfind('.');
  if (punkt == std::string::npos) return std::nullopt;
  finance::OffenePostenAbfrage::Stelle st;
  st.Faellig = text.substr(0, punkt);
  st.ID = formGanzzahl(text.substr(punkt + 1));
  if (st.ID <= 0 || (!st.Faellig.empty() && !fmtde::isoDatumGueltig(st.Faellig.substr(0, 10)))) return std::nullopt;
  return st;
}

// The page of a tab. One beyond the last shows the last, as the page links
// have it: read again from that page's first row when the rows ran out
// before it (the count comes with the rows); `seitenNr` is then the page
// shown.
template <class Lesen>
auto seiteOderLetzte(finance::OffenePostenAbfrage& a, int64_t& seitenNr, Lesen&& lesen) {
  auto seite = lesen(a);
  // Division rounded up: 430 rows give (430 + 99) / 100 = 5 pages, 100 rows give one, and an empty
  // list still counts as one page.
  const int64_t seiten = std::max<int64_t>(1, (seite.Count + kSeitenZeilen - 1) / kSeitenZeilen);
  // With 430 rows, page 9 starts at offset 800 and comes back empty, so page 5 is read from offset
  // 400. Without any rows there is no last page to go to, and the second read is skipped.
  if (seite.Rows.empty() && seite.Count > 0 && seitenNr > seiten) {
    seitenNr = seiten;
    // The new offset counts from the start of the list. A place left in the query would make it
    // count from that row instead.
    a.Nach.reset();
    a.Vor.reset();
    a.Offset = (seiten - 1) * kSeitenZeilen;
    seite = lesen(a);
  }
  return seite;
}

}  // namespace

// The shared query is narrowed by the tab, read as one page and turned into template rows. The
// page number can change during the read, so the paging control is built at the end from the
// number actually shown.
void handleOpenItems(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string tab = ersterWert(r, "tab");
  if (tab != "receivables" && tab != "bank_items") tab = "liabilities";
  std::string filterFehler;
  auto a = abfrageFuer(s, r, &filterFehler);
  int64_t seitenNr = seiteAus(r);
  // The plain offset is the fallback for all tabs. The receivables replace it below only if the
  // link carries a place that can be read.
  a.Offset = (seitenNr - 1) * kSeitenZeilen;
  // A paging link of the receivables names the page it was shown on and the
  // places of that page's first and last row: a page after it goes on from
  // the last row, one before it back from the first, skipping only the
  // pages in between (the links reach a few pages away).
  if (tab == "receivables") {
    const int64_t von = formGanzzahl(ersterWert(r, "von"));
    if (von > 0 && seitenNr > von) {
      if (auto st = stelleAus(ersterWert(r, "letzt"))) {
        a.Nach = st;
        // From page 2 to page 4 the query starts after the last row of page 2 and skips (4 - 2 -
        // 1) * 100 = 100 rows, which is page 3. The next page skips nothing.
        a.Offset = (seitenNr - von - 1) * kSeitenZeilen;
      }
    } else if (von > 0 && seitenNr < von) {
      if (auto st = stelleAus(ersterWert(r, "erst"))) {
        a.Vor = st;
        // The mirror image: from page 5 back to page 3 it starts before the first row of page 5
        // and skips the 100 rows of page 4.
        a.Offset = (von - seitenNr - 1) * kSeitenZeilen;
      }
    }
  }
  std::string basis = seitenBasis(r, tab);
  int64_t anzahl = 0;
  // The fields get back what was typed and not the parsed values, so that an invalid date or
  // amount stays visible for correction; the search text is shown trimmed.
  PageData d{{"Tab", tab},
             {"Q", a.Q},
             {"DateFrom", ersterWert(r, "date_from")},
             {"DateTo", ersterWert(r, "date_to")},
             {"AmountMin", ersterWert(r, "amount_min")},
             {"AmountMax", ersterWert(r, "amount_max")},
             {"FilterFehler", filterFehler},
             {"Today", uhr::heuteISO()}};
  try {
    if (tab == "receivables") {
      const auto seite = seiteOderLetzte(a, seitenNr, [&](const finance::OffenePostenAbfrage& x) {
        return finance::OffeneForderungenSeite(s.DB, x);
      });
      tmpl::List zeilen;
      // A negative open amount means that more came in than was due: 120 paid on 100 leaves -20,
      // and the row is flagged as "Erstattung".
      for (const auto& o : seite.Rows)
        zeilen.push_back(tmpl::Map{{"DocumentID", o.DocumentID},
                                   {"DocumentNumber", o.DocumentNumber},
                                   {"BetriebName", o.BetriebName},
                                   {"CustomerName", o.CustomerName},
                                   {"RecipientName", o.RecipientName},
                                   {"DueDate", o.DueDate},
                                   {"OpenAmount", o.OpenAmount},
                                   {"Erstattung", o.OpenAmount < 0},
                                   {"Status", o.Status}});
      d["Receivables"] = std::move(zeilen);
      d["Total"] = seite.Total;
      d["Count"] = anzahl = seite.Count;
      // seitenNr has been corrected by seiteOderLetzte by now, so a request for page 9 of 5 writes
      // von=5 along with the first and last row of page 5. Without both places the links carry
      // none and work by offset.
      if (seite.Erste && seite.Letzte)
        basis += "von=" + std::to_string(seitenNr) + "&erst=" + httpd::queryEscape(stelleText(*seite.Erste)) +
                 "&letzt=" + httpd::queryEscape(stelleText(*seite.Letzte)) + "&";
    } else if (tab == "bank_items") {
      std::string quelle = ersterWert(r, "source");
      // An unknown source is cleared and the list then covers all sources.
      if (quelle != "bank" && quelle != "paypal" && quelle != "sumup") quelle.clear();
      const auto seite = seiteOderLetzte(a, seitenNr, [&](const finance::OffenePostenAbfrage& x) {
        return finance::OffeneBankPostenSeite(s.DB, x, quelle);
      });
      tmpl::List zeilen;
      for (const auto& b : seite.Rows)
        zeilen.push_back(tmpl::Map{{"ID", b.ID},
                                   {"Source", b.Source},
                                   {"SourceLabel", b.SourceLabel},
                                   {"Date", b.Date},
                                   {"Amount", b.Amount},
                                   {"Reference", b.Reference.value_or("")},
                                   {"Counterpart", b.Counterpart.value_or("")},
                                   {"AccountName", b.AccountName.value_or("")},
                                   {"Link", b.Link}});
      d["BankItems"] = std::move(zeilen);
      d["Source"] = quelle;
      d["Total"] = seite.Total;
      d["Count"] = anzahl = seite.Count;
    } else {
      // This branch also serves unknown tab names. No places are set outside the receivables, so
      // the liabilities are read by offset alone, as are the bank items.
      const auto seite = seiteOderLetzte(a, seitenNr, [&](const finance::OffenePostenAbfrage& x) {
        return finance::OffeneVerbindlichkeitenSeite(s.DB, x);
      });
      tmpl::List zeilen;
      for (const auto& l : seite.Rows)
        zeilen.push_back(tmpl::Map{{"BookingID", l.BookingID},
                                   {"InvoiceID", l.InvoiceID},
                                   {"InvoiceNumber", l.InvoiceNumber},
                                   {"Date", l.Date},
                                   {"Description", l.Description.value_or("")},
                                   {"VendorName", l.VendorName},
                                   {"Reference", l.Reference.value_or("")},
                                   {"TargetAccount", l.TargetAccount.value_or("")},
                                   {"CostCenterName", l.CostCenterName.value_or("")},
                                   {"OpenAmount", l.OpenAmount}});
      d["Liabilities"] = std::move(zeilen);
      d["Total"] = seite.Total;
      d["Count"] = anzahl = seite.Count;
    }
  } catch (const std::exception& e) {
    const char* was = tab == "receivables" ? "offene Forderungen laden: "
                      : tab == "bank_items" ? "offene Bank-Posten laden: "
                                            : "offene Verbindlichkeiten laden: ";
    log::line(log::kFehler, std::string(was) + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  d["Limit"] = kSeitenZeilen;
  const int64_t seiten = std::max<int64_t>(1, (anzahl + kSeitenZeilen - 1) / kSeitenZeilen);
  // With an empty list seiteOderLetzte leaves the requested number alone; min turns page 5 of an
  // empty list into page 1.
  d["Pagination"] = paginationVM(std::min(seitenNr, seiten), seiten, anzahl, basis);
  d["CashAccounts"] = zahlkonten(s);
  render(s, w, r, "finance_open_items", std::move(d));
}

// Builds the report from its own query: the filters of the page in the request are not taken over,
// and both lists cover the current business.
void handleOpenItemsPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebe::Betrieb b;
  try {
    // Having no current business is something the user can put right and gets a 400 with a hint.
    // Its handler has to precede the general one, since handlers are tried in order.
    b = currentBetrieb(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    return httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betrieb laden");
  }
  // The report names one business and lists that business only.
  finance::OffenePostenAbfrage a;
  a.Betriebe = std::vector<int64_t>{b.ID};
  a.Limit = kPdfZeilen;
  finance::OffenePostenSeite<finance::OpenLiability> verb;
  finance::OffenePostenSeite<finance::OpenReceivable> ford;
  try {
    verb = finance::OffeneVerbindlichkeitenSeite(s.DB, a);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "offene Verbindlichkeiten für PDF laden");
  }
  try {
    ford = finance::OffeneForderungenSeite(s.DB, a);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "offene Forderungen für PDF laden");
  }
  finance::ReportPdfSection sv{"Offene Verbindlichkeiten", "", "Beleg – Lieferant", "Offen", {}};
  for (const auto& l : verb.Rows) sv.Rows.push_back({l.InvoiceNumber + " – " + l.VendorName, fmtde::Money(l.OpenAmount)});
  // Count covers all matching rows, Rows just those read. The cast avoids comparing signed with
  // unsigned numbers.
  if (verb.Count > int64_t(verb.Rows.size()))
    sv.Rows.push_back({"… " + std::to_string(verb.Count - int64_t(verb.Rows.size())) + " weitere", ""});
  // The total comes from the query and includes the rows that were not listed, so it can exceed
  // the sum of the printed lines.
  sv.Rows.push_back({"Summe offene Verbindlichkeiten", fmtde::Money(verb.Total)});
  finance::ReportPdfSection sf{"Offene Forderungen", "", "Beleg – Kunde", "Offen", {}};
  for (const auto& o : ford.Rows) sf.Rows.push_back({o.DocumentNumber + " – " + o.CustomerName, fmtde::Money(o.OpenAmount)});
  if (ford.Count > int64_t(ford.Rows.size()))
    sf.Rows.push_back({"… " + std::to_string(ford.Count - int64_t(ford.Rows.size())) + " weitere", ""});
  sf.Rows.push_back({"Summe offene Forderungen", fmtde::Money(ford.Total)});
  std::string pdf;
  try {
    pdf = finance::GenerateSimpleReportPDF("Offene Posten - " + b.Name, {"Erstellt am: " + finance::ReportTimestamp()},
                                           {sv, sf}, reportLetterhead(s, &b));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Offene-Posten-PDF erzeugen");
  }
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  // Headers and status are written once the finished PDF is at hand; the error answers above rely
  // on nothing having been sent yet.
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", dispositionKopf("attachment", "Offene-Posten.pdf"));
  w.writeHeader(200);
  w.write(pdf);
}

// Once the record check, the form check and the two ids have passed, every outcome is a message
// and a redirect to the liabilities tab. Success and refusal thus share the status 303 and differ
// in the message.
void handleOpenItemSettle(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!datensatzErlaubt(s, w, r, "booking", "booking_id")) return;
  if (!formularPruefen(s, w, r)) return;
  const std::string ziel = "/finance/open-items?tab=liabilities";
  const int64_t buchung = formGanzzahl(r.formValue("booking_id"));
  const int64_t konto = formGanzzahl(r.formValue("offset_account_id"));
  if (buchung <= 0) {
    flash::Set(w, r, "error", "Buchung nicht gefunden.");
    return httpd::redirect(w, r, ziel, 303);
  }
  if (konto <= 0) {
    flash::Set(w, r, "error", "Bitte ein Zahlkonto (Bank/Kasse) wählen.");
    return httpd::redirect(w, r, ziel, 303);
  }
  const auth::User* u = userFromContext(r);
  try {
    // The dates go on as typed and may be missing. SettleLiability returns the settled amount for
    // the message; a liability that is already settled ends in the catch below.
    const double betrag = s.OpenItems->SettleLiability(buchung, konto, r.formValue("booking_date"),
                                                       r.formValue("value_date"), u ? u->ID : 0);
    flash::Set(w, r, "success", "Verbindlichkeit ausgeglichen (" + fmtde::Money(betrag) + ").");
  } catch (const std::exception& e) {
    // The same split as in mandatFehler: raw errors are logged and hidden from the user, others
    // are shown in their own words. Both calls need the exception to be still in flight, so they
    // have to stay in this block.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Verbindlichkeit ausgleichen: ") + e.what());
    flash::Set(w, r, "error", errorIsRaw(std::current_exception()) ? std::string("interner Fehler") : anzeigeText(e));
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
