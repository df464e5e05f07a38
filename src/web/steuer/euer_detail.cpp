// The EÜR detail pages (the receipts and bookings behind an expense line or
// an income bucket) with their spreadsheets, and the EÜR audit spreadsheet.
#include <boost/json.hpp>
#include <cstdio>
#include <map>
#include <re2/re2.h>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/stamm/abo_perioden.h"
#include "betriebe/stamm/euer_zeilen.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "finance/berichte/berichte.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "vat/vat.h"
#include "web/faellig.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/dateiname.h"
#include "web/render.h"
#include "web/server.h"
#include "web/steuer/euer_detail.h"
#include "web/steuer/paginierung.h"
#include "web/steuer/steuer.h"
#include "web/steuer/vat_return_selection.h"
#include "web/zugriff.h"

namespace kh::web {

// Serves the drill-down pages behind one EÜR expense line or income bucket, and a spreadsheet for
// checking the whole EÜR. The three handlers run in the same order: find the business, resolve the
// period and refuse an unusable one, fetch the figures from s.Vat, then answer. The two detail
// handlers fetch receipts and bookings together and send them either as an ODS file or as a page,
// depending on the export parameter. The audit handler has no page; it builds its file from one
// calculated result and records the export before sending it.
const std::map<std::string, std::string>& euerIncomeBucketLabels() {
  static const std::map<std::string, std::string> t = {
      {"z15", "Zeile 15 (KZ 112) – Umsatzsteuerpflichtige Betriebseinnahmen, netto"},
      {"z16", "Zeile 16 (KZ 103) – Umsatzsteuerfreie, nicht umsatzsteuerbare Betriebseinnahmen, 0 %, § 13b"},
      {"z19", "Zeile 19 (KZ 102) – Veräußerung oder Entnahme von Anlagevermögen, netto"},
      {"std", "Umsatzerlöse zum Regelsteuersatz, netto"},
      {"red", "Umsatzerlöse zum ermäßigten Satz, netto"},
      {"free", "Steuerfreie / nicht steuerbare Erlöse"},
      {"rc", "Reverse-Charge-Umsätze (§ 13b UStG)"},
      {"ieu", "Innergemeinschaftliche Lieferungen"},
      {"gross", "Betriebseinnahmen (§ 19 UStG, ohne Umsatzsteuer)"}};
  return t;
}

const std::map<std::string, std::string>& euerExpenseKeyLabels() {
  static const std::map<std::string, std::string> t = {{"wareneingang", "Wareneinsatz"},
                                                       {"personal", "Personalkosten"},
                                                       {"raumkosten", "Raumkosten"},
                                                       {"reisekosten", "Reisekosten"},
                                                       {"verpflegung", "Verpflegungsmehraufwand"},
                                                       {"kfz", "Kfz-Kosten"},
                                                       {"werbung", "Werbe-/Reisekosten"},
                                                       {"versicherung", "Versicherungen/Beiträge"},
                                                       {"instandhaltung", "Reparatur/Instandhaltung"},
                                                       {"afa", "Abschreibungen"},
                                                       {"zinsen", "Zinsaufwand"},
                                                       {"geldverkehr", "Nebenkosten des Geldverkehrs"},
                                                       {"sonstige", "Sonstige betriebliche Aufwendungen"},
                                                       {"buerobedarf", "Bürobedarf"},
                                                       {"porto_telefon", "Telefon/Internet"},
                                                       {"rechtsberatung", "Rechts-/Beratungskosten"}};
  return t;
}

euerPeriode euerResolvePeriod(httpd::Request& r) {
  // Fills From and To as inclusive text dates. For example, year=2026, mode=quarter and quarter=2
  // give 2026-04-01 up to the last day of June 2026.
  euerPeriode p;
  const auto heute = uhr::heute();
  const int heuteM = int(unsigned(heute.month()));
  const std::string jahrText = ersterWert(r, "year");
  int64_t jahr = formGanzzahl(jahrText);
  // A year outside the range is replaced, not refused. This also keeps p.Year at four digits for
  // the date texts built below.
  if (jahr < 1990 || jahr > 2100) jahr = berichtsjahr();
  p.Year = int(jahr);
  const std::string von = ersterWert(r, "date_from"), bis = ersterWert(r, "date_to");
  // Custom dates need both ends and then win over mode, month and quarter, which stay unread. A
  // single date is ignored here and the mode decides. Year keeps the value of the year parameter
  // even when the dates lie in another year.
  if (!von.empty() && !bis.empty()) {
    p.Mode = "custom";
    // Checked before anything reads or records them: a text that is no
    // date never reaches a query, a file or the audit log.
    if (!betriebe::istDatum(von) || !betriebe::istDatum(bis) || von > bis) {
      // From and To are still empty at this point, so a caller has to test Ungueltig before using
      // them. The order check can compare plain strings because year, month and day stand in that
      // order with fixed widths; the same day twice is a valid range of one day.
      p.Ungueltig = true;
      return p;
    }
    p.From = von;
    p.To = bis;
    return p;
  }
  // The bounds are tested on the 64-bit value before it is narrowed. Without that, 4294967297
  // would typically wrap to 1 in an int and pass for January. The zero returned instead falls
  // outside the valid months and quarters, so the defaults below take over.
  auto klein = [](int64_t v) { return v > 1000 || v < -1000 ? 0 : int(v); };
  p.Month = klein(formGanzzahl(ersterWert(r, "month")));
  p.Quarter = klein(formGanzzahl(ersterWert(r, "quarter")));
  const std::string modus = ersterWert(r, "mode");
  char buf[16];
  if (modus == "month") {
    // The current month is combined with the requested year: year=2024 and month=13, asked in May,
    // give May 2024.
    if (p.Month < 1 || p.Month > 12) p.Month = heuteM;
    p.Mode = "month";
    // The text takes ten characters and the terminator, so 16 bytes are enough as long as year and
    // month have passed their checks above.
    std::snprintf(buf, sizeof buf, "%04d-%02d-01", p.Year, p.Month);
    p.From = buf;
    p.To = lastDayOfMonth(p.Year, p.Month);
  } else if (modus == "quarter") {
    // Integer division maps months to quarters: May gives (5 - 1) / 3 + 1 = 2, December gives 11 /
    // 3 + 1 = 4.
    if (p.Quarter < 1 || p.Quarter > 4) p.Quarter = (heuteM - 1) / 3 + 1;
    p.Mode = "quarter";
    // First month of the quarter: quarter 2 gives 3 * 2 - 2 = 4, April. The last month used for To
    // is 3 * 2 = 6, June.
    std::snprintf(buf, sizeof buf, "%04d-%02d-01", p.Year, 3 * p.Quarter - 2);
    p.From = buf;
    p.To = lastDayOfMonth(p.Year, 3 * p.Quarter);
  } else {
    // An empty or unknown mode ends here too, so a valid period always comes out of this chain.
    // Month and Quarter keep what was requested but do not affect the dates.
    p.Mode = "annual";
    std::tie(p.From, p.To) = berichtsjahrZeitraum(p.Year);
  }
  return p;
}

betriebe::Betrieb euerBetrieb(Server& s, httpd::Request& r) {
  const int64_t id = formGanzzahl(ersterWert(r, "betrieb"));
  // Access is tested before the business is loaded. A missing id, a refused one and an unknown one
  // all end at the current business, so the caller should read the id from the result and not from
  // the request.
  if (id > 0 && requireBetriebAccess(s, r, id)) {
    try {
      // Only NotFound is absorbed; other errors of the lookup leave this function and are handled
      // by euerBetriebOder.
      return s.Betriebe->Get(id);
    } catch (const NotFound&) {
      // an unknown id falls back to the current business below
    }
  }
  return currentBetrieb(s, r);
}

euerURLs euerDetailURLs(const std::string& basisPfad, int64_t betrieb, int year, const std::string& selektor,
                        const std::string& wert, const std::string& von, const std::string& bis) {
  std::vector<std::pair<std::string, std::string>> basis = {
      {"betrieb", std::to_string(betrieb)}, {"year", std::to_string(year)}, {selektor, wert}};
  // Same condition as in euerResolvePeriod: the dates travel in the links only as a pair, so a
  // linked page resolves to the same custom range.
  const bool daten = !von.empty() && !bis.empty();
  if (daten) {
    basis.push_back({"date_from", von});
    basis.push_back({"date_to", bis});
  }
  euerURLs u;
  // The trailing "&" lets a page parameter be appended directly, which is why this base goes to
  // paginateEuer.
  u.Seite = basisPfad + "?" + sortierteQuery(basis) + "&";
  auto exp = basis;
  exp.push_back({"export", "ods"});
  u.Export = basisPfad + "?" + sortierteQuery(exp);
  // The way back names the tab in place of the selector, because the statistics page shows the
  // whole EÜR and not a single line.
  std::vector<std::pair<std::string, std::string>> zurueck = {
      {"betrieb", std::to_string(betrieb)}, {"year", std::to_string(year)}, {"tab", "euer"}};
  if (daten) {
    zurueck.push_back({"date_from", von});
    zurueck.push_back({"date_to", bis});
  }
  u.Zurueck = "/betriebe/statistics?" + sortierteQuery(zurueck);
  return u;
}

std::string euerCategoryLabel(const std::string& key) {
  // The fixed key comes first, then the expense lines, then the short labels, so an expense line's
  // own label wins where both know a key. A key found nowhere is returned as it is, which means
  // the heading is never empty for a non-empty key.
  if (key == "unmapped") return "Nicht zugeordnet";
  for (const auto& z : betriebe::ExpenseLineKeys())
    if (z.Key == key) return z.Label;
  const auto& kurz = euerExpenseKeyLabels();
  if (auto it = kurz.find(key); it != kurz.end()) return it->second;
  return key;
}

std::string euerAuditDateiname(const betriebe::Betrieb& b, int year) {
  // Trimming makes a slug or name of blanks count as missing, so the next choice is used; the id
  // at the end always yields some text.
  std::string basis = trim(b.Slug);
  if (basis.empty()) basis = trim(b.Name);
  if (basis.empty()) basis = std::to_string(b.ID);
  // The transliteration has to come before the replacement, since the pattern treats every
  // non-ASCII letter as foreign and would turn it into an underscore. A whole run becomes one
  // underscore: "A & B" gives "A_B".
  basis = asciiUmschrift(basis);
  static const RE2 fremd("[^A-Za-z0-9_-]+");
  RE2::GlobalReplace(&basis, fremd, "_");
  return "euer_pruefung_" + basis + "_" + std::to_string(year) + ".ods";
}

namespace {

std::string euerErstellzeit() { return uhr::zeitText(uhr::jetzt(), "%d.%m.%Y %H:%M"); }
// Printed in both detail spreadsheets. It has to agree with the "ist" passed to the row queries,
// which selects the rows by payment.
constexpr const char* kEuerBasis = "Zufluss-/Abflussprinzip (§ 11 EStG)";

// Takes the finished file in memory, so the exact byte length is known up front. The headers must
// be set before writeHeader sends them.
void euerOdsSenden(httpd::Response& w, const std::string& name, const std::string& datei) {
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  w.header().set("Content-Disposition", dispositionKopf("attachment", name));
  w.header().set("Content-Length", std::to_string(datei.size()));
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(datei);
}

std::optional<betriebe::Betrieb> euerBetriebOder(Server& s, httpd::Request& r) {
  // Turns every failure to find a business into an empty result, so each handler can choose its
  // own answer: the detail pages redirect, the audit export returns 400.
  try {
    return euerBetrieb(s, r);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("EÜR-Detail: kein Betrieb: ") + e.what());
    return std::nullopt;
  }
}

void euerPeriodeSetzen(PageData& d, const euerPeriode& p, httpd::Request& r) {
  d["From"] = p.From;
  d["To"] = p.To;
  d["Year"] = p.Year;
  d["Month"] = p.Month;
  d["Quarter"] = p.Quarter;
  d["Mode"] = p.Mode;
  // These are the request's own values, unlike From and To above, which hold the resolved period.
  // They stay empty when the period came from a month, quarter or year.
  d["DateFrom"] = ersterWert(r, "date_from");
  d["DateTo"] = ersterWert(r, "date_to");
  d["TaxationType"] = std::string("ist");
}

}  // namespace

void handleEuerCategoryDetail(Server& s, httpd::Request& r, httpd::Response& w) {
  auto b = euerBetriebOder(s, r);
  if (!b) return httpd::redirect(w, r, "/betriebe/statistics?tab=euer", 303);
  const std::string key = ersterWert(r, "key");
  // Without a key there is no line to show, so the user returns to the EÜR tab of the same
  // business.
  if (key.empty())
    return httpd::redirect(w, r, "/betriebe/statistics?betrieb=" + std::to_string(b->ID) + "&tab=euer", 303);
  const euerPeriode p = euerResolvePeriod(r);
  // Has to come before the query, because From and To are empty for an unusable period.
  if (p.Ungueltig) return httpd::httpError(w, kEuerZeitraumUngueltig, 400);
  std::vector<vat::EuerExpenseInvoiceRow> belege;
  std::vector<vat::ExpenseBookingRow> buchungen;
  try {
    // One call returns both lists for the same period and key, receipts first; the spreadsheet and
    // the page below work from this same data.
    std::tie(belege, buchungen) = s.Vat->EuerExpenseCategoryRows(b->ID, p.From, p.To, "ist", key);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "EÜR-Kategorie-Detail");
  }
  const std::string label = euerCategoryLabel(key);
  const euerURLs urls = euerDetailURLs("/finance/euer/category", b->ID, p.Year, "key", key,
                                       ersterWert(r, "date_from"), ersterWert(r, "date_to"));
  if (ersterWert(r, "export") == "ods") {
    // Stays 0 when the key is not among the expense lines; the label then comes from the other
    // sources of euerCategoryLabel.
    int64_t zeile = 0;
    for (const auto& z : betriebe::ExpenseLineKeys())
      if (z.Key == key) zeile = z.Line;
    std::string datei;
    try {
      // The file is complete before any header goes out, so a failure here can still be answered
      // with an error page.
      datei = finance::EuerCategoryDetailODSExact(b->Name, label, zeile, p.From, p.To, kEuerBasis, euerErstellzeit(),
                                                  belege, buchungen);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "EÜR-Kategorie-Export");
    }
    return euerOdsSenden(w, "euer_" + key + "_" + std::to_string(p.Year) + ".ods", datei);
  }
  // The totals run over the full lists before they are cut into pages. With 250 receipts the page
  // lists at most 100, but the sums cover all 250.
  double iNet = 0, iTax = 0, iGross = 0, bNet = 0, bTax = 0;
  for (const auto& x : belege) iNet += x.Net, iTax += x.Tax, iGross += x.Gross;
  for (const auto& x : buchungen) bNet += x.Net, bTax += x.VatAmount;
  // Receipts and bookings are paged separately, each with its own parameter on the same base link.
  auto [iSeite, iPag] = paginateEuer(belege, formGanzzahl(ersterWert(r, "ipage")), 100, urls.Seite, "ipage");
  auto [bSeite, bPag] = paginateEuer(buchungen, formGanzzahl(ersterWert(r, "bpage")), 100, urls.Seite, "bpage");
  PageData d{{"Betrieb", tmpl::toValue(*b)},
             {"Key", key},
             {"Label", label},
             {"Invoices", tmpl::toValue(std::move(iSeite))},
             {"Bookings", tmpl::toValue(std::move(bSeite))},
             {"InvoicesSumNet", iNet},
             {"InvoicesSumTax", iTax},
             {"InvoicesSumGross", iGross},
             {"BookingsSumNet", bNet},
             {"BookingsSumTax", bTax},
             {"InvoicesPagination", tmpl::toValue(std::move(iPag))},
             {"BookingsPagination", tmpl::toValue(std::move(bPag))},
             {"ExportURL", urls.Export},
             {"BackURL", urls.Zurueck}};
  // Adds the period to the same data set, so it must run before d is moved into render.
  euerPeriodeSetzen(d, p, r);
  render(s, w, r, "betriebe_euer_category_detail", std::move(d));
}

void handleEuerIncomeDetail(Server& s, httpd::Request& r, httpd::Response& w) {
  auto b = euerBetriebOder(s, r);
  if (!b) return httpd::redirect(w, r, "/betriebe/statistics?tab=euer", 303);
  const std::string bucket = ersterWert(r, "bucket");
  const auto& labels = euerIncomeBucketLabels();
  auto label = labels.find(bucket);
  // The label table doubles as the list of permitted buckets: past this point bucket is one of its
  // keys, which the query and the file name below rely on.
  if (label == labels.end())
    return httpd::redirect(w, r, "/betriebe/statistics?betrieb=" + std::to_string(b->ID) + "&tab=euer", 303);
  const euerPeriode p = euerResolvePeriod(r);
  if (p.Ungueltig) return httpd::httpError(w, kEuerZeitraumUngueltig, 400);
  std::vector<vat::EuerIncomeDocumentRow> belege;
  std::vector<vat::EuerIncomeBookingRow> buchungen;
  try {
    std::tie(belege, buchungen) = s.Vat->EuerIncomeBucketRows(b->ID, p.From, p.To, "ist", bucket);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "EÜR-Einnahmen-Detail");
  }
  const euerURLs urls = euerDetailURLs("/finance/euer/income", b->ID, p.Year, "bucket", bucket,
                                       ersterWert(r, "date_from"), ersterWert(r, "date_to"));
  if (ersterWert(r, "export") == "ods") {
    std::string datei;
    try {
      datei = finance::EuerIncomeDetailODSExact(b->Name, label->second, p.From, p.To, kEuerBasis, euerErstellzeit(),
                                                belege, buchungen);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "EÜR-Einnahmen-Export");
    }
    return euerOdsSenden(w, "euer_einnahmen_" + bucket + "_" + std::to_string(p.Year) + ".ods", datei);
  }
  // Both lists go to the page whole, without paging, so these totals match the rows shown.
  double dNet = 0, dTax = 0, bNet = 0, bTax = 0;
  for (const auto& x : belege) dNet += x.Net, dTax += x.Tax;
  for (const auto& x : buchungen) bNet += x.Net, bTax += x.Tax;
  PageData d{{"Betrieb", tmpl::toValue(*b)},
             {"Bucket", bucket},
             {"Label", label->second},
             {"Documents", tmpl::toValue(belege)},
             {"Bookings", tmpl::toValue(buchungen)},
             {"DocumentsSumNet", dNet},
             {"DocumentsSumTax", dTax},
             {"BookingsSumNet", bNet},
             {"BookingsSumTax", bTax},
             {"ExportURL", urls.Export},
             {"BackURL", urls.Zurueck}};
  euerPeriodeSetzen(d, p, r);
  render(s, w, r, "betriebe_euer_income_detail", std::move(d));
}

void handleEuerAudit(Server& s, httpd::Request& r, httpd::Response& w) {
  auto b = euerBetriebOder(s, r);
  if (!b) return httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
  const euerPeriode p = euerResolvePeriod(r);
  if (p.Ungueltig) return httpd::httpError(w, kEuerZeitraumUngueltig, 400);
  vat::EuerResult e;
  try {
    // Calculated once and handed to the spreadsheet builder, so its totals come from this result.
    e = s.Vat->CalculateEuer(b->ID, p.From, p.To);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "EÜR-Berechnung");
  }
  std::string datei;
  try {
    datei = finance::EuerAuditODS(*s.Vat, b->ID, b->Name, p.From, p.To, e);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "EÜR-Prüfaufstellung");
  }
  // The user can be missing from the request context; the entry is then written with id 0 and an
  // empty name.
  const auth::User* u = userFromContext(r);
  const boost::json::value neu = boost::json::object{{"from", p.From}, {"to", p.To}};
  // Written only after the file was built, so a failed export leaves no entry. If the entry itself
  // fails, that is logged as a warning and the download still goes out.
  if (auto fehler = audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "euer_audit_export_ods", "betrieb",
                                     std::to_string(b->ID), &r, nullptr, &neu))
    log::line(log::kWarnung, "EÜR-Prüfaufstellung: Protokolleintrag: " + *fehler);
  euerOdsSenden(w, euerAuditDateiname(*b, p.Year), datei);
}

}  // namespace kh::web
