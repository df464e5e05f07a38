// The downloads of one business's advance VAT return (CSV, control PDF,
// audit spreadsheet) and the detail page behind each figure.
#include <cstdio>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/berichte/berichte.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "finance/kontenfindung.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "vat/vat.h"
#include "fmtde/fmtde.h"
#include "web/anfrage.h"
#include "web/dateiname.h"
#include "web/render.h"
#include "web/steuer/report_letterhead.h"
#include "web/server.h"
#include "web/steuer/paginierung.h"
#include "web/steuer/steuer.h"
#include "web/steuer/vat_return_selection.h"
#include "web/zugriff.h"

namespace kh::web {

// Joins the fields with semicolons, so the decimal comma written by csvNum needs no quoting. A
// field holding a semicolon, quote, line break, tab, space or backslash is wrapped in quotes and
// its inner quotes are doubled: the fields 81, a "b" and an empty one come out as 81;"a ""b""";
// and a newline. An empty list gives a bare newline, which the CSV handler uses as a blank row.
std::string ustvaCsvZeile(const std::vector<std::string>& felder) {
  std::string out;
  for (size_t i = 0; i < felder.size(); ++i) {
    if (i) out += ';';
    const std::string& f = felder[i];
    if (f.find_first_of(";\"\n\r\t \\") == std::string::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

std::string csvNum(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
  return s;
}

// Works on a copy sorted by key, so the same values give the same URL whatever order the caller
// pushed them in: betrieb=7, year=2025, month=2 becomes betrieb=7&month=2&year=2025. The stable
// sort keeps repeated keys in their given order.
std::string sortierteQuery(const std::vector<std::pair<std::string, std::string>>& werte) {
  auto sortiert = werte;
  std::stable_sort(sortiert.begin(), sortiert.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : sortiert)
    out += (out.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  return out;
}

namespace {

// What the export and detail handlers need before they can compute anything. It is only handed out
// completely filled; a failed read yields no value instead of a partial one.
struct ustvaAnfrage {
  betriebe::Betrieb Betrieb;
  vatPeriod Periode;
  // the business's taxation over time and its type at the period's end
  vat::Versteuerungen Verlauf;
  // The handlers compare this with "ist" and label every other value as Soll.
  std::string Art;
};

// Business, period (form values only) and taxation type of an export; on a
// missing business the flash and redirect are sent and none is returned.
std::optional<ustvaAnfrage> ustvaAnfrageLesen(Server& s, httpd::Request& r, httpd::Response& w) {
  // An empty result means the response has already been sent, here or through fehlerAntwort, so a
  // caller must return at once and write nothing more.
  ustvaAnfrage a;
  try {
    // Catching NotFound is enough for a failed load, because vatReturnRequiredBetrieb turns the
    // exceptions of the lookup into NotFound.
    a.Betrieb = vatReturnRequiredBetrieb(s, r);
  } catch (const NotFound&) {
    flash::Set(w, r, "error", "Betrieb nicht gefunden.");
    // Status 303 makes the browser fetch the target with GET, whatever method the request used.
    httpd::redirect(w, r, "/finance/vat-return", 303);
    return std::nullopt;
  }
  a.Periode = vatPeriodFromRequest(r);
  try {
    a.Verlauf = finance::Versteuerungsverlauf(s.DB, a.Betrieb.ID);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Besteuerungsart des Betriebs lesen");
    return std::nullopt;
  }
  // Taken at the last day of the period. If the taxation type changed within the period, this
  // names only the later type, while the calculation receives the whole history.
  a.Art = finance::VersteuerungAus(a.Verlauf, a.Periode.To);
  return a;
}

// Middle part of the download names; a business without a slug falls back to its numeric ID, so
// the name never has a gap there.
std::string dateiStamm(const betriebe::Betrieb& b) { return b.Slug.empty() ? std::to_string(b.ID) : b.Slug; }

// Passes the taxation history and not the single type in Art, so a change within the period
// reaches the calculation. As with ustvaAnfrageLesen, an empty result means the error response is
// already out.
std::optional<vat::Result> ustvaBerechnen(Server& s, const ustvaAnfrage& a, httpd::Request& r, httpd::Response& w) {
  try {
    return s.Vat->Calculate(a.Betrieb.ID, a.Periode.From, a.Periode.To, a.Verlauf);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "UStVA berechnen");
    return std::nullopt;
  }
}

// Shared by the audit and the detail export. The headers have to be set before writeHeader, and
// the length counts the bytes of the finished file, so datei must be complete when it gets here.
void odsSenden(httpd::Response& w, const std::string& name, const std::string& datei) {
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  w.header().set("Content-Disposition", dispositionKopf("attachment", name));
  w.header().set("Content-Length", std::to_string(datei.size()));
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(datei);
}

// Local text such as 05.03.2025 14:07, passed to the spreadsheets as their time of creation.
std::string ustvaErstellzeit() { return uhr::zeitText(uhr::jetzt(), "%d.%m.%Y %H:%M"); }

}  // namespace

void handleVatReturnCsv(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = ustvaAnfrageLesen(s, r, w);
  if (!a) return;
  auto res = ustvaBerechnen(s, *a, r, w);
  if (!res) return;
  const vat::Result& e = *res;
  // The UTF-8 byte order mark has to be the very first bytes of the file; spreadsheet programs use
  // it to recognise the encoding, without which the umlauts may come out garbled.
  std::string out = "\xEF\xBB\xBF";
  auto zeile = [&](std::vector<std::string> f) { out += ustvaCsvZeile(f); };
  // The dates come from the result and not from the request's period, so the heading names the
  // range that was really calculated.
  zeile({"UStVA – " + a->Betrieb.Name + " – Zeitraum " + fmtde::formatDateDE(e.PeriodFrom) + " bis " +
         fmtde::formatDateDE(e.PeriodTo)});
  zeile({"Besteuerungsart", a->Art == "ist" ? "Ist-Besteuerung" : "Soll-Besteuerung"});
  zeile({});
  zeile({"KZ", "Bezeichnung", "Bemessungsgrundlage (netto)", "Steuer"});
  zeile({"81", "Steuerpfl. Umsätze 19%", csvNum(e.NetStandard), csvNum(e.TaxStandard)});
  zeile({"86", "Steuerpfl. Umsätze 7%", csvNum(e.NetReduced), csvNum(e.TaxReduced)});
  zeile({"35/36", "Steuerpfl. Umsätze zu anderen Steuersätzen", csvNum(e.NetOther), csvNum(e.TaxOther)});
  // The tax column is a fixed 0,00 text from here to the row for 48, since these turnovers carry
  // no tax figure in the result.
  zeile({"--", "Steuerfreie Umsätze (§19 / 0%)", csvNum(e.NetZero), "0,00"});
  zeile({"41", "Innergemeinschaftliche Lieferungen (§ 4 Nr. 1b)", csvNum(e.IntraEuNet), "0,00"});
  zeile({"21", "Sonstige Leistungen an EU-Unternehmer (§ 18b)", csvNum(e.ReverseChargeNet), "0,00"});
  zeile({"60", "Umsätze § 13b Abs. 5 (Leistungsempfänger schuldet)", csvNum(e.ReverseChargeDomesticNet), "0,00"});
  zeile({"43", "Ausfuhrlieferungen (§ 4 Nr. 1a)", csvNum(e.ExportNet), "0,00"});
  zeile({"45", "Nicht steuerbare Umsätze (Leistungsort Ausland)", csvNum(e.NonTaxableNet), "0,00"});
  // The only conditional row: it is left out when the amount is zero, so the number of rows varies
  // and a reader of the file should look rows up by their KZ, not by position.
  if (e.ExemptNet != 0)
    zeile({"48", "Steuerfreie Umsätze ohne Vorsteuerabzug (§ 4 Nr. 8 ff.)", csvNum(e.ExemptNet), "0,00"});
  zeile({"89", "Innergemeinschaftliche Erwerbe zu 19 %", csvNum(e.IntraEuAcquisitionNet),
         csvNum(e.IntraEuAcquisitionTax)});
  zeile({"93", "Innergemeinschaftliche Erwerbe zu 7 %", csvNum(e.IntraEuAcquisition7Net),
         csvNum(e.IntraEuAcquisition7Tax)});
  zeile({"46/47", "Leistungen § 13b Abs. 1 (EU-Unternehmer)", csvNum(e.ReverseCharge13bNet),
         csvNum(e.ReverseCharge13bTax)});
  zeile({"84/85", "Andere Leistungen § 13b Abs. 2", csvNum(e.ReverseCharge13bInlandNet),
         csvNum(e.ReverseCharge13bInlandTax)});
  zeile({});
  // The totals leave the net column empty to keep the tax in the fourth one. With a tax of 12 this
  // row reads ;"Umsatzsteuer gesamt";;12,00.
  zeile({"", "Umsatzsteuer gesamt", "", csvNum(e.OutputTaxTotal)});
  zeile({"66", "Vorsteuer aus Rechnungen anderer Unternehmer", "", csvNum(e.InputTaxInvoices)});
  zeile({"61", "Vorsteuer aus innergemeinschaftlichen Erwerben", "", csvNum(e.InputTaxIntraEu)});
  zeile({"67", "Vorsteuer aus Leistungen nach § 13b UStG", "", csvNum(e.InputTax13b)});
  zeile({"", "Abziehbare Vorsteuer gesamt", "", csvNum(e.InputTax)});
  zeile({});
  zeile({"83", "Verbleibende USt-Vorauszahlung", "", csvNum(e.Payable)});
  w.header().set("Content-Type", "text/csv; charset=UTF-8");
  // For a business with slug laden and February 2025 the name is ustva_laden_2025-02.csv.
  w.header().set("Content-Disposition",
                 dispositionKopf("attachment", "ustva_" + dateiStamm(a->Betrieb) + "_" + vatPeriodFile(a->Periode) + ".csv"));
  w.writeHeader(200);
  w.write(out);
}

void handleVatReturnPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = ustvaAnfrageLesen(s, r, w);
  if (!a) return;
  auto res = ustvaBerechnen(s, *a, r, w);
  if (!res) return;
  const vatPeriod& p = a->Periode;
  // Period text for the PDF: 02/2025 for a month, Q1 2025 for a quarter, Jahr 2025 for a year.
  // Month is tested first, as in vatRange, so text and dates agree.
  char text[32];
  if (p.Month > 0)
    std::snprintf(text, sizeof text, "%02d/%04d", p.Month, p.Year);
  else if (p.Quarter > 0)
    std::snprintf(text, sizeof text, "Q%d %d", p.Quarter, p.Year);
  else
    std::snprintf(text, sizeof text, "Jahr %d", p.Year);
  // A period already filed: the filed figures beside today's, as the page.
  std::optional<finance::VatReturnGemeldet> gemeldet;
  try {
    // Without a filed return for exactly this year, month and quarter, gemeldet stays empty and
    // the PDF is generated without a comparison.
    if (auto f = s.Vat->FiledReturn(a->Betrieb.ID, p.Year, p.Month, p.Quarter)) {
      gemeldet.emplace();
      gemeldet->GemeldetAm = f->CreatedAt;
      gemeldet->Periode = vatPeriodLabel(p);
      gemeldet->Vergleich = vat::CompareWithFiled(f->Figures, *res);
      // One differing figure is enough to mark the whole return as deviating; the flag is never
      // reset by later rows that agree.
      for (const auto& v : gemeldet->Vergleich) gemeldet->Abweichend = gemeldet->Abweichend || v.Differs;
    }
  } catch (const std::exception&) {
    // A failed lookup ends the request, because a PDF without the comparison would look as if
    // nothing had been filed.
    return fehlerAntwort(s, w, r, "Übermittelte UStVA lesen");
  }
  std::string pdf;
  try {
    pdf = finance::GenerateVatReturnPDF(a->Betrieb.Name, text, *res, reportLetterhead(s, &a->Betrieb), gemeldet);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "UStVA-PDF erzeugen");
  }
  // Signing comes last: a PDF signature covers the bytes as they are, so changing the document
  // afterwards would invalidate it.
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition",
                 dispositionKopf("attachment", "ustva_" + dateiStamm(a->Betrieb) + "_" + vatPeriodFile(p) + ".pdf"));
  w.header().set("Cache-Control", "private, max-age=0, must-revalidate");
  w.header().set("Pragma", "public");
  w.writeHeader(200);
  w.write(pdf);
}

void handleVatReturnAudit(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = ustvaAnfrageLesen(s, r, w);
  if (!a) return;
  auto res = ustvaBerechnen(s, *a, r, w);
  if (!res) return;
  std::string datei;
  try {
    // Hands over the result computed above along with the calculator, so the figures of the return
    // need not be calculated a second time for the sheet.
    datei = finance::VatReturnAuditODS(*s.Vat, a->Betrieb.ID, a->Betrieb.Name, a->Periode.From, a->Periode.To, a->Art,
                                       ustvaErstellzeit(), *res);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "UStVA-Prüfaufstellung erstellen");
  }
  odsSenden(w, "ustva_pruefung_" + dateiStamm(a->Betrieb) + "_" + vatPeriodFile(a->Periode) + ".ods", datei);
}

void handleVatReturnDetail(Server& s, httpd::Request& r, httpd::Response& w) {
  auto a = ustvaAnfrageLesen(s, r, w);
  if (!a) return;
  std::string bucket = trim(ersterWert(r, "bucket"));
  // The URLs say "free" while the VAT code says "zero". The name is translated here once and
  // turned back when links and file names are built.
  if (bucket == "free") bucket = "zero";
  const auto& labels = vat::BucketLabels();
  auto label = labels.find(bucket);
  // An unknown or missing bucket leads back to the return of the same business; the period is not
  // carried along.
  if (label == labels.end())
    return httpd::redirect(w, r, "/finance/vat-return?betrieb=" + std::to_string(a->Betrieb.ID), 303);
  const vatPeriod& p = a->Periode;
  const int64_t id = a->Betrieb.ID;
  const bool ist = a->Art == "ist";

  std::vector<vat::EuerIncomeDocumentRow> ausgang;
  std::vector<vat::IncomingRow> eingang;
  std::vector<vat::BookingRow> buchungen;
  try {
    // Input tax fills eingang and buchungen, every other bucket fills ausgang and buchungen. The
    // list not concerned stays empty and its sums stay zero.
    if (bucket == "input") {
      eingang = s.Vat->IncomingRowsForTaxation(id, p.From, p.To, a->Verlauf);
      for (auto& b : s.Vat->DoppikDetailRows(id, p.From, p.To))
        if (b.Kind == "Vorsteuer") buchungen.push_back(std::move(b));
    } else {
      for (const auto& o : s.Vat->OutgoingRows(id, p.From, p.To, a->Verlauf)) {
        // OutgoingRows delivers the rows of all buckets for the period, so the choice is made
        // here.
        if (o.Bucket != bucket) continue;
        vat::EuerIncomeDocumentRow d;
        d.ID = o.DocumentID;
        d.DocumentNumber = o.DocumentNumber;
        d.CustomerName = o.Party;
        d.DocumentDate = o.DocumentDate;
        // RelevantDate only counts as a payment date if Basis begins with "Zahlung"; the rfind
        // from position 0 tests just that prefix. For other rows the payment date stays empty.
        d.PaymentDate = o.Basis.rfind("Zahlung", 0) == 0 ? o.RelevantDate : "";
        d.Net = o.Net;
        d.Tax = o.Tax;
        d.Gross = o.Gross;
        ausgang.push_back(std::move(d));
      }
      for (auto& b : s.Vat->DoppikDetailRows(id, p.From, p.To)) {
        if (b.Kind != "Umsatzsteuer") continue;
        // Bookings carry a tax rate and no bucket, so satzTopf derives it from the rate. Only
        // buckets it can return will ever show bookings.
        if (vat::satzTopf(b.Rate) == bucket) buchungen.push_back(std::move(b));
      }
    }
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "UStVA-Einzelposten laden");
  }

  const std::string param = bucket == "zero" ? "free" : bucket;
  // Parameters that reproduce this page. Month and quarter are added only when set; with neither,
  // vatPeriodFromRequest reads the link as the whole year.
  std::vector<std::pair<std::string, std::string>> basis = {
      {"betrieb", std::to_string(id)}, {"bucket", param}, {"year", std::to_string(p.Year)}};
  if (p.Month > 0) basis.push_back({"month", std::to_string(p.Month)});
  if (p.Quarter > 0) basis.push_back({"quarter", std::to_string(p.Quarter)});
  // Ends in an ampersand so that a page parameter can follow directly, for example
  // betrieb=7&bucket=free&month=2&year=2025& and then opage=2.
  const std::string seitenBasis = "/finance/vat-return/detail?" + sortierteQuery(basis) + "&";
  auto exportWerte = basis;
  exportWerte.push_back({"export", "ods"});
  const std::string exportURL = "/finance/vat-return/detail?" + sortierteQuery(exportWerte);
  // The way back keeps business and period but drops the bucket, which only this page knows.
  std::vector<std::pair<std::string, std::string>> zurueckWerte = {{"betrieb", std::to_string(id)},
                                                                   {"year", std::to_string(p.Year)}};
  if (p.Month > 0) zurueckWerte.push_back({"month", std::to_string(p.Month)});
  if (p.Quarter > 0) zurueckWerte.push_back({"quarter", std::to_string(p.Quarter)});
  const std::string zurueckURL = "/finance/vat-return?" + sortierteQuery(zurueckWerte);

  // The export branches off before the paging below, so the spreadsheet receives all rows and not
  // just the visible page.
  if (ersterWert(r, "export") == "ods") {
    char zeitraum[32];
    if (p.Month > 0)
      std::snprintf(zeitraum, sizeof zeitraum, "%02d/%d", p.Month, p.Year);
    else if (p.Quarter > 0)
      std::snprintf(zeitraum, sizeof zeitraum, "Q%d/%d", p.Quarter, p.Year);
    else
      std::snprintf(zeitraum, sizeof zeitraum, "%d", p.Year);
    std::string datei;
    try {
      datei = finance::VatReturnDetailODS(a->Betrieb.Name, label->second, p.From, p.To, zeitraum,
                                          ist ? "Ist-Versteuerung" : "Soll-Versteuerung", ustvaErstellzeit(), ausgang,
                                          eingang, buchungen);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "UStVA-Einzelposten als Tabelle erstellen");
    }
    // The same period with an underscore for the slash, which cannot stand in a file name:
    // 02_2025, Q1_2025 or 2025.
    char teil[32];
    if (p.Month > 0)
      std::snprintf(teil, sizeof teil, "%02d_%d", p.Month, p.Year);
    else if (p.Quarter > 0)
      std::snprintf(teil, sizeof teil, "Q%d_%d", p.Quarter, p.Year);
    else
      std::snprintf(teil, sizeof teil, "%d", p.Year);
    return odsSenden(w, "ustva_" + param + "_" + teil + ".ods", datei);
  }

  // Summed over the complete lists before they are cut into pages, so the totals are the same on
  // each page.
  double oNet = 0, oTax = 0, oGross = 0, iNet = 0, iTax = 0, iGross = 0, bNet = 0, bTax = 0;
  for (const auto& o : ausgang) {
    oNet += o.Net;
    oTax += o.Tax;
    // The outgoing gross total is net plus tax, whereas the incoming one adds up the Gross of the
    // rows.
    oGross += o.Net + o.Tax;
  }
  for (const auto& i : eingang) {
    iNet += i.Net;
    iTax += i.Tax;
    iGross += i.Gross;
  }
  for (const auto& b : buchungen) {
    bNet += b.Net;
    bTax += b.Tax;
  }
  // Each list has its own page parameter, so the three can be turned independently; seitenBasis
  // itself contains none of them.
  auto [oSeite, oPag] = paginateEuer(ausgang, formGanzzahl(ersterWert(r, "opage")), 50, seitenBasis, "opage");
  auto [iSeite, iPag] = paginateEuer(eingang, formGanzzahl(ersterWert(r, "ipage")), 50, seitenBasis, "ipage");
  auto [bSeite, bPag] = paginateEuer(buchungen, formGanzzahl(ersterWert(r, "bpage")), 100, seitenBasis, "bpage");
  // The template gets the internal bucket name, "zero" and not "free"; the finished URLs carry the
  // outward one.
  PageData d{{"Betrieb", tmpl::toValue(a->Betrieb)},
             {"BetriebID", id},
             {"Bucket", bucket},
             {"Label", label->second},
             {"From", p.From},
             {"To", p.To},
             {"Year", p.Year},
             {"Month", p.Month},
             {"Quarter", p.Quarter},
             {"TaxationType", a->Art},
             {"Outgoing", tmpl::toValue(std::move(oSeite))},
             {"Incoming", tmpl::toValue(std::move(iSeite))},
             {"Bookings", tmpl::toValue(std::move(bSeite))},
             {"OutgoingSumNet", oNet},
             {"OutgoingSumTax", oTax},
             {"OutgoingSumGross", oGross},
             {"IncomingSumNet", iNet},
             {"IncomingSumTax", iTax},
             {"IncomingSumGross", iGross},
             {"BookingsSumNet", bNet},
             {"BookingsSumTax", bTax},
             {"OutgoingPagination", tmpl::toValue(std::move(oPag))},
             {"IncomingPagination", tmpl::toValue(std::move(iPag))},
             {"BookingsPagination", tmpl::toValue(std::move(bPag))},
             {"ExportURL", exportURL},
             {"BackURL", zurueckURL}};
  render(s, w, r, "finance_vat_return_detail", std::move(d));
}

}  // namespace kh::web
