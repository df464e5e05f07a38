/*
 * Computes the BWA for the businesses and the period of a request and delivers it as a spreadsheet
 * or a PDF. Both handlers go through bwaFromRequest, which picks the businesses, merges their EÜR
 * results into one BWA and, if asked, adds the months from bwaMonths. Every EÜR is fetched through
 * bwaEuer, so one failing business stops the whole report. The handlers answer that failure with
 * 500, other errors of the selection with 400, and write the headers only once the file is
 * complete.
 */
#include "web/auswertungen/bwa.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <tuple>

#include "auth/session.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/berichte/berichte.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "web/anfrage.h"
#include "web/auswertungen/statistics.h"
#include "web/betrieb_zugriff.h"
#include "web/dateiname.h"
#include "web/steuer/report_letterhead.h"
#include "web/server.h"
#include "web/steuer/steuer.h"
#include "web/steuer/steuergruppen.h"

namespace kh::web {

namespace {

// The extra %c catches a leftover character: "2026-1-011" has ten characters but yields four
// fields and is refused. "2026-02-30" reads as three numbers and fails only at ok().
bool bwaTagLesen(const std::string& s, std::chrono::year_month_day& d) {
  int y = 0;
  unsigned m = 0, t = 0;
  char rest = 0;
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2u-%2u%c", &y, &m, &t, &rest) != 3) return false;
  d = std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(t)};
  return d.ok();
}

std::string bwaTag(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

// Turns any failure into BwaUnvollstaendig. The cause goes to the log only; the new exception
// names just the business.
vat::EuerResult bwaEuer(Server& s, int64_t id, const std::string& von, const std::string& bis) {
  try {
    return s.Vat->CalculateEuer(id, von, bis);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "BWA: EÜR für Betrieb " + std::to_string(id) + ": " + e.what());
    throw BwaUnvollstaendig("EÜR für Betrieb " + std::to_string(id) + " nicht berechnet");
  }
}

std::string bwaDateiname(const bwaAuswahl& a, const char* endung) {
  return "BWA_" + sanitizeDocumentNumber(a.Von) + "_bis_" + sanitizeDocumentNumber(a.Bis) + endung;
}

}  // namespace

std::vector<vat::BWAMonth> bwaMonths(Server& s, const std::vector<int64_t>& ids, bool klein, const std::string& von,
                                     const std::string& bis) {
  using namespace std::chrono;
  std::vector<vat::BWAMonth> out;
  year_month_day a, b;
  // The first day must lie strictly before the last, so a range of one day has no course.
  if (!bwaTagLesen(von, a) || !bwaTagLesen(bis, b) || !(sys_days{a} < sys_days{b})) return out;
  year_month_day start{a.year(), a.month(), day(1)};
  for (int besucht = 0; sys_days{start} <= sys_days{b} && besucht < 36; ++besucht) {
    const year_month_day ende{year_month_day_last{start.year(), month_day_last{start.month()}}};
    // The first and the last month are cut to the range: from 15 March to 10 May the parts are
    // 15–31 March, all of April and 1–10 May.
    const std::string mVon = bwaTag(sys_days{start} < sys_days{a} ? a : start);
    const std::string mBis = bwaTag(sys_days{ende} > sys_days{b} ? b : ende);
    std::vector<vat::EuerResult> teile;
    for (int64_t id : ids) teile.push_back(bwaEuer(s, id, mVon, mBis));
    if (!teile.empty()) {
      const vat::BWAResult m = vat::BuildBWA(vat::MergeEuerResults(teile), klein);
      char label[16];
      std::snprintf(label, sizeof label, "%02u/%04d", unsigned(start.month()), int(start.year()));
      out.push_back(vat::BWAMonatAus(label, mVon, mBis, m));
    }
    // Adding a month to a calendar date also crosses the year, from 2026-12-01 to 2027-01-01. As
    // start is always a first of the month, the result always exists.
    start = year_month_day{sys_days{start + months(1)}};
  }
  return out;
}

bwaAuswahl bwaFromRequest(Server& s, httpd::Request& r, bool mitMonatsverlauf) {
  bwaAuswahl out;
  std::tie(out.Von, out.Bis) = berichtZeitraum(r);
  const auto liste = betriebeListe(s, r, true);
  if (liste.empty()) throw Invalid("kein aktiver Betrieb");
  const std::string sel = trim(ersterWert(r, "betrieb"));
  std::vector<betriebe::Betrieb> auswahl;
  // Becomes true only for a single business with the small-business scheme. A tax group and "all"
  // are computed without it, whatever their members use.
  bool klein = false;
  if (auto g = steuerGruppeAusParam(liste, sel)) {
    auswahl = g->Betriebe;
    out.Label = "St.-Nr. " + g->Steuernummer + ": " + g->Namen();
  } else if (sel == "all" && liste.size() > 1) {
    auswahl = liste;
    out.Label = "Alle Betriebe";
  } else {
    // Also reached by "all" when there is just one business. The order is the id asked for, then
    // the one in the cookie, then the first of the list, which is not empty here.
    const int64_t id = formGanzzahl(sel);
    int64_t cookie = 0;
    if (auto c = auth::requestCookie(r, kBetriebCookie)) cookie = formGanzzahl(*c);
    const betriebe::Betrieb* b = nullptr;
    for (const auto& x : liste)
      if (id >= 1 && x.ID == id) b = &x;
    if (!b)
      for (const auto& x : liste)
        if (cookie >= 1 && x.ID == cookie) b = &x;
    if (!b) b = &liste.front();
    auswahl = {*b};
    out.Label = b->Name;
    klein = b->TaxScheme == "small_business";
  }
  std::vector<vat::EuerResult> teile;
  std::vector<int64_t> ids;
  for (const auto& b : auswahl) {
    teile.push_back(bwaEuer(s, b.ID, out.Von, out.Bis));
    ids.push_back(b.ID);
  }
  out.Bwa = vat::BuildBWA(vat::MergeEuerResults(teile), klein);
  if (mitMonatsverlauf) {
    out.Bwa.Monate = bwaMonths(s, ids, klein, out.Von, out.Bis);
    // Comes after the period's BWA is built, because the months are rounded against its figures.
    vat::MonateAufPeriodeRunden(out.Bwa.Monate, out.Bwa);
    out.Bwa.HatMonatsverlauf = out.Bwa.Monate.size() > 1;
  }
  return out;
}

void handleBwaOds(Server& s, httpd::Request& r, httpd::Response& w) {
  bwaAuswahl a;
  try {
    a = bwaFromRequest(s, r, true);
  } catch (const BwaUnvollstaendig&) {
    return httpd::httpError(w, "Datei konnte nicht erzeugt werden", 500);
  } catch (const std::exception& e) {
    return httpd::httpError(w, anzeigeText(e), 400);
  }
  std::string ods;
  try {
    ods = finance::GenerateBWAODS(a.Label, bwaPeriodLabel(a.Von, a.Bis), a.Bwa);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "BWA-ODS");
  }
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  w.header().set("Content-Disposition", dispositionKopf("attachment", bwaDateiname(a, ".ods")));
  w.writeHeader(200);
  w.write(ods);
}

void handleBwaPdf(Server& s, httpd::Request& r, httpd::Response& w) {
  bwaAuswahl a;
  try {
    a = bwaFromRequest(s, r, true);
  } catch (const BwaUnvollstaendig&) {
    return httpd::httpError(w, "PDF konnte nicht erzeugt werden", 500);
  } catch (const std::exception& e) {
    return httpd::httpError(w, anzeigeText(e), 400);
  }
  std::optional<betriebe::Betrieb> kopf;
  try {
    // Looks up the business for the letterhead separately; the figures and the label are already
    // fixed in a.
    kopf = statisticsBetriebFromRequest(s, r);
  } catch (const Invalid&) {
    kopf.reset();  // "all", a tax group: the letterhead names no business
  } catch (const NotFound&) {
    kopf.reset();  // an unknown id: the same
  }
  std::string pdf;
  try {
    pdf = finance::GenerateBWAPDF(a.Label, bwaPeriodLabel(a.Von, a.Bis), a.Bwa,
                                  reportLetterhead(s, kopf ? &*kopf : nullptr));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "BWA-PDF");
  }
  // Signing comes last, as a change to the bytes afterwards would break the signature.
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", dispositionKopf("attachment", bwaDateiname(a, ".pdf")));
  w.writeHeader(200);
  w.write(pdf);
}

}  // namespace kh::web
