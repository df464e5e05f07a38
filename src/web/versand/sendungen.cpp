// The shipments tab: its filter, paging and sort links; and the label
// files: one label, a ZIP of several, and one PDF of several for printing.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "auth/session.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "pdfgen/pdfgen.h"
#include "pdfsig/pdfsig.h"
#include "shipping/service.h"
#include "shipping/shipments.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/eingang/incoming.h"
#include "web/pagination.h"
#include "web/server.h"
#include "web/versand/ansicht.h"
#include "web/versand/versand.h"
#include "ziplimit/schreiben.h"

namespace kh::web {
namespace {

// Rows per page of the shipments tab. The offset in shippingListFilter and the page count in
// shippingShipmentsTabData both rest on it and must agree, or the page links would not match the
// rows.
constexpr int64_t kSeite = 50;
constexpr int kSeitenJeEtikett = 20;

// Accepts only YYYY-MM-DD naming a real calendar day. The length is tested first so that the fixed
// positions exist, and the digits before std::stoi so that it cannot throw. "2024-02-29" passes,
// "2023-02-29" has the right shape but fails at ok(), and "2024-2-9" fails by its length.
bool istDatum(const std::string& t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return false;
  const int j = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(5, 2)), d = std::stoi(t.substr(8, 2));
  return std::chrono::year_month_day(std::chrono::year(j), std::chrono::month(m), std::chrono::day(d)).ok();
}

// The request's query without "page", with the given values set, keys in
// byte order, values form-encoded.
std::string abfrage(httpd::Request& r, const std::map<std::string, std::string>& setzen) {
  std::map<std::string, std::vector<std::string>> q;
  // The page is dropped because a new sort order starts at the first page and the pagination must
  // not inherit the current number. From "q=abc&page=3&tab=create" with tab set to "shipments"
  // comes "q=abc&tab=shipments".
  for (const auto& [k, v] : r.query())
    if (k != "page") q[k] = v;
  for (const auto& [k, v] : setzen) q[k] = {v};
  std::string out;
  for (const auto& [k, werte] : q)
    for (const auto& v : werte) out += (out.empty() ? "" : "&") + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  return out;
}

// An empty result alone does not tell an empty file from one that could not be opened, so callers
// must test ok before they use the bytes. It is set at opening and again after copying, to catch a
// read that breaks off.
std::string dateiLesen(const std::filesystem::path& p, bool& ok) {
  std::ifstream in(p, std::ios::binary);
  ok = bool(in);
  if (!ok) return {};
  std::ostringstream s;
  s << in.rdbuf();
  ok = !in.bad();
  return s.str();
}

// An archive entry name that stays in the archive's folder: letters,
// digits, ".", "_" and "-" only, no "..", no leading dot.
std::string eintragName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    const bool gut = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
    out += gut ? char(c) : '_';
  }
  // Each replacement shortens the text by one character, so the loop ends. "../a.pdf" arrives here
  // as ".._a.pdf" and leaves as "__a.pdf"; ".pdf" holds no ".." and becomes "_.pdf" through the
  // next check, which also turns an empty name into "_".
  for (size_t p; (p = out.find("..")) != std::string::npos;) out.replace(p, 2, "_");
  if (out.empty() || out.front() == '.') out.insert(0, "_");
  return out;
}

std::string zeitstempel() { return uhr::zeitText(uhr::jetzt(), "%Y-%m-%d_%H%M"); }

// The single label, the ZIP and the merged PDF share these headers. "no-store" tells browsers and
// proxies to keep no copy, which matters because labels carry recipients' names and addresses.
void etikettKoepfe(httpd::Response& w, const std::string& typ, const std::string& art, const std::string& name) {
  w.header().set("Content-Type", typ);
  w.header().set("Content-Disposition", httpd::dispositionKopf(art, name));
  w.header().set("Cache-Control", "private, no-store");
}

// How a label is named in the notes of the merged PDF: its tracking
// number, or the shipment's number when it has none (a letter without
// tracking), so that every label left out can be found.
std::string etikettName(const shipping::Shipment& sh) {
  const std::string nr = trim(sh.TrackingNumber.value_or(""));
  return nr.empty() ? "Sendung #" + std::to_string(sh.ID) : nr;
}

// The first page of a merged PDF that left labels out: which and why, so
// that whoever prints the batch sees what is missing before the parcels go.
std::string ausgelassenSeite(const std::vector<std::string>& zeilen, size_t gewaehlt) {
  pdfgen::Dokument d;
  d.AddCoreSansFonts();
  d.SetTitle("Nicht im Sammel-PDF enthaltene Paketscheine");
  d.SetAutoPageBreak(true, 15);
  d.AddPage();
  d.SetFont("Helvetica", "B", 14);
  d.MultiCell(0, 7, "Nicht im Sammel-PDF enthalten");
  d.Ln(2);
  d.SetFont("Helvetica", "", 11);
  d.MultiCell(0, 6, std::to_string(zeilen.size()) + " von " + std::to_string(gewaehlt) +
                        " gewählten Paketscheinen fehlen in dieser Datei und müssen einzeln gedruckt oder neu "
                        "erstellt werden:");
  d.Ln(2);
  for (const std::string& z : zeilen) d.MultiCell(0, 6, "• " + z);
  return d.Output();
}

// Parses the form, checks the token and returns the chosen ids. When weiter is false, a refusal is
// already in the response and the caller must return without writing to it. When it is true with
// an empty list, nothing was chosen and the caller words that answer itself. Parsing comes first
// because the token is read from the form.
std::vector<int64_t> gewaehlteIDs(Server& s, httpd::Response& w, httpd::Request& r, bool& weiter) {
  weiter = false;
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    httpd::httpError(w, "ungültige Anfrage", 400);
    return {};
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    csrfUngueltig(s, w, r);
    return {};
  }
  weiter = true;
  return parseFormIntList(&r, "ids");
}

}  // namespace

// Builds the filter from the query and returns it with the page number its offset was computed
// from. An unknown carrier or status and a malformed date are ignored rather than refused, so such
// a link still opens the tab, just without that restriction.
std::pair<shipping::ShipmentFilter, int64_t> shippingListFilter(httpd::Request& r, int64_t betriebID) {
  shipping::ShipmentFilter f;
  f.Limit = kSeite;
  f.BetriebID = betriebID;
  int64_t seite = formGanzzahl(ersterWert(r, "page"));
  if (seite < 1) seite = 1;
  // Page 1 gives offset 0 and page 3 gives 100. This relies on the page having been raised to at
  // least 1 above; page 0 would give -50.
  f.Offset = (seite - 1) * kSeite;
  f.CarrierID = formGanzzahl(ersterWert(r, "carrier_id"));
  if (f.CarrierID < 0) f.CarrierID = 0;
  const std::string carrier = ersterWert(r, "carrier");
  if (carrier == "dhl" || carrier == "dpd" || carrier == "gls" || carrier == "post" || carrier == "hermes")
    f.Carrier = carrier;
  f.Search = trim(ersterWert(r, "q"));
  if (const std::string v = ersterWert(r, "from"); istDatum(v)) f.DateFrom = v;
  if (const std::string v = ersterWert(r, "to"); istDatum(v)) f.DateTo = v;
  f.Sort = ersterWert(r, "sort");
  const std::string dir = ersterWert(r, "dir");
  // With neither sort nor dir the order is descending; with a sort column and no dir it is
  // ascending. An explicit "desc" holds in both cases.
  f.Desc = dir == "desc" || (dir.empty() && f.Sort.empty());
  const std::string status = ersterWert(r, "status");
  if (status == "created" || status == "cancelled" || status == "error" || status == "undownloaded")
    f.Status = status;
  return {f, seite};
}

void shippingShipmentsTabData(Server& s, httpd::Request& r, int64_t betriebID, tmpl::Map& d) {
  auto [f, seite] = shippingListFilter(r, betriebID);
  shipping::ShipmentListe liste;
  if (betriebID >= 1) {
    try {
      // Labels of the business whose process ended are listed as aborted.
      shipping::VerwaisteVorgaengeAbschliessen(s.DB, {.BetriebID = betriebID});
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Sendungen: abgebrochene Paketscheine: " + std::string(e.what()));
    }
    liste = shipping::ListShipments(s.DB, f);
  }
  tmpl::List zeilen;
  for (const auto& sh : liste.Rows) zeilen.push_back(sendungWerte(sh));
  d["Shipments"] = std::move(zeilen);
  d["ShipmentsTotal"] = liste.Total;
  d["Filter"] = tmpl::Map{{"Search", f.Search}, {"CarrierID", f.CarrierID}, {"DateFrom", f.DateFrom},
                          {"DateTo", f.DateTo}};
  d["FilterStatus"] = f.Status;
  d["FilterCarrier"] = f.Carrier;
  d["SortDir"] = f.Desc ? "desc" : "asc";
  d["SortCol"] = f.Sort.empty() ? "created_at" : f.Sort;
  tmpl::Map links;
  for (const char* spalte : {"created_at", "carrier", "tracking", "recipient", "customer", "document", "status"}) {
    std::string dir;
    // The column now sorted by gets a link that flips its direction. The others start ascending,
    // except created_at, which starts descending. With sort=carrier and dir=asc the carrier link
    // carries "desc" and the status link "asc".
    if (f.Sort == spalte) dir = f.Desc ? "asc" : "desc";
    else dir = std::string(spalte) == "created_at" ? "desc" : "asc";
    links[spalte] = "/betriebe/shipping?" + abfrage(r, {{"tab", "shipments"}, {"sort", spalte}, {"dir", dir}});
  }
  d["SortLinks"] = std::move(links);
  // Rounds up, so that a last page that is not full still counts: 100 shipments give 2 pages, 101
  // give 3 and none give 0.
  const int64_t seiten = (liste.Total + kSeite - 1) / kSeite;
  d["Pagination"] = paginationVM(seite, seiten, liste.Total, "/betriebe/shipping?" + abfrage(r, {{"tab", "shipments"}}) + "&");
}

std::string paketscheinText(const shipping::Shipment& sh) {
  const std::string nr = trim(sh.TrackingNumber.value_or(""));
  return nr.empty() ? "Paketschein ohne Sendungsnummer" : "Paketschein " + nr;
}

// On false the answer has already been written and the caller must return; sh may be filled even
// then and must not be used. The access check comes last because the business is known only once
// the shipment has been loaded.
bool sendungLaden(Server& s, httpd::Request& r, httpd::Response& w, shipping::Shipment& sh) {
  const int64_t id = formGanzzahl(r.pathValue("id"));
  try {
    if (id < 1) {
      nichtGefunden(w);
      return false;
    }
    sh = shipping::GetShipment(s.DB, id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return false;
  }
  if (!requireBetriebAccess(s, r, sh.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return false;
  }
  return true;
}

void handleShippingLabelDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  shipping::Shipment sh;
  if (!sendungLaden(s, r, w, sh)) return;
  const auto datei = shipping::LabelFile(sh, s.UploadsDir);
  if (!datei.Vorhanden) return httpd::httpError(w, "Für diese Sendung ist kein Etikett abgelegt.", 404);
  bool ok = false;
  std::string bytes = dateiLesen(datei.Pfad, ok);
  if (!ok) return httpd::httpError(w, "Etikett-Datei nicht gefunden: " + sh.LabelPath.value_or(""), 404);
  etikettKoepfe(w, toLower(sh.LabelFormat) == "zpl" ? "text/plain; charset=utf-8" : "application/pdf",
                ersterWert(r, "inline") == "1" ? "inline" : "attachment", datei.Name);
  // Done only after the file has been read, so a label that could not be delivered is not marked
  // as downloaded.
  shipping::MarkLabelDownloaded(s.DB, {sh.ID});
  w.write(bytes);
}

void handleShippingLabelsBatch(Server& s, httpd::Request& r, httpd::Response& w) {
  bool weiter = false;
  const auto ids = gewaehlteIDs(s, w, r, weiter);
  if (!weiter) return;
  if (ids.empty()) return shippingRedirect(w, r, "shipments", "warning", "Keine Sendungen ausgewählt.");
  ziplimit::Speicherzip zip;
  std::map<std::string, int> gesehen;
  std::set<std::string> benutzt;
  std::vector<int64_t> geliefert;
  const std::time_t jetzt = uhr::jetztSekunden();
  for (const shipping::Shipment& sh : shipping::GetShipments(s.DB, ids)) {
    if (!requireBetriebAccess(s, r, sh.BetriebID)) continue;
    const auto datei = shipping::LabelFile(sh, s.UploadsDir);
    if (!datei.Vorhanden) continue;
    bool ok = false;
    std::string bytes = dateiLesen(datei.Pfad, ok);
    if (!ok) continue;
    // the name comes from the carrier's tracking number and format: made
    // safe before it is counted, so that two names made equal count as one
    const std::string basis = eintragName(datei.Name);
    std::string name = basis;
    int& vorher = gesehen[basis];
    // A name can be taken on its first appearance too. After two labels named A.pdf the archive
    // holds A.pdf and A_2.pdf; a label whose own name is A_2.pdf has count 0 but is found in
    // benutzt, and becomes A_2_1.pdf.
    if (vorher >= 1 || benutzt.count(name)) {
      const std::string endung = "." + eintragName(toLower(sh.LabelFormat));
      std::string stamm = basis;
      if (stamm.size() >= endung.size() && stamm.compare(stamm.size() - endung.size(), endung.size(), endung) == 0)
        stamm.resize(stamm.size() - endung.size());
      // the count of that name, and further on while a number was
      // taken by another name (a tracking number ending in "_2")
      int k = vorher + 1;
      // Three PDF labels named A.pdf become A.pdf, A_2.pdf and A_3.pdf. If a label named A_2.pdf
      // came before them, the second A.pdf finds number 2 taken and moves on to A_3.pdf.
      do name = stamm + "_" + std::to_string(k++) + endung;
      while (benutzt.count(name));
    }
    ++vorher;
    benutzt.insert(name);
    try {
      zip.hinzufuegen(name, std::move(bytes), jetzt);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Etikett " + std::to_string(sh.ID) + " ins ZIP: " + e.what());
      continue;
    }
    // Reached only when the entry is in the archive, so a label that could not be added is not
    // marked as downloaded.
    geliefert.push_back(sh.ID);
  }
  std::string archiv;
  if (!geliefert.empty()) {
    shipping::MarkLabelDownloaded(s.DB, geliefert);
    try {
      archiv = zip.schliessen();
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("ZIP der Etiketten: ") + e.what());
    }
  }
  // Also covers an archive that could not be closed: archiv is still empty then, and the user gets
  // the same warning as when no label was found.
  if (archiv.empty()) return shippingRedirect(w, r, "shipments", "warning", "Keine Etiketten zum Herunterladen gefunden.");
  etikettKoepfe(w, "application/zip", "attachment", "Paketscheine_" + zeitstempel() + ".zip");
  w.write(archiv);
}

void handleShippingLabelsMergedPDF(Server& s, httpd::Request& r, httpd::Response& w) {
  bool weiter = false;
  const auto ids = gewaehlteIDs(s, w, r, weiter);
  if (!weiter) return;
  if (ids.empty()) return httpd::httpError(w, "Bitte zuerst Sendungen auswählen.", 400);
  // notizen name each label left out with its reason; zeilen add whom it was for
  std::vector<std::string> notizen, zeilen, dateien;
  // Keeps both lists in step, one entry each per label left out. Empty parts vanish with their
  // separators: a shipment with a city but no name and no document number gives "number – city:
  // reason".
  const auto auslassen = [&](const shipping::Shipment& sh, const std::string& grund) {
    notizen.push_back(etikettName(sh) + " (" + grund + ")");
    std::string an = trim(sh.Recipient.Name1);
    if (const std::string ort = trim(trim(sh.Recipient.Zip) + " " + trim(sh.Recipient.City)); !ort.empty())
      an += (an.empty() ? "" : ", ") + ort;
    zeilen.push_back(etikettName(sh) + (an.empty() ? "" : " – " + an) +
                     (sh.DocumentNumber.empty() ? "" : " – Beleg " + sh.DocumentNumber) + ": " + grund);
  };
  std::vector<shipping::Shipment> kandidaten;
  const std::vector<shipping::Shipment> gewaehlt = shipping::GetShipments(s.DB, ids);
  for (const shipping::Shipment& sh : gewaehlt) {
    // One shipment of a business the user may not access refuses the whole request, unlike in the
    // ZIP, where it is passed over. Nothing has been marked as downloaded at this point.
    if (!requireBetriebAccess(s, r, sh.BetriebID))
      return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    const auto datei = shipping::LabelFile(sh, s.UploadsDir);
    const std::string format = toUpper(sh.LabelFormat);
    if (!datei.Vorhanden) {
      auslassen(sh, "kein Etikett abgelegt");
      continue;
    }
    // ZPL is a printer language and has no PDF pages to take over, so such a label is noted with
    // its own reason before its file is read.
    if (format == "ZPL" || format == "ZPL2") {
      auslassen(sh, "ZPL statt PDF");
      continue;
    }
    bool ok = false;
    std::string bytes = dateiLesen(datei.Pfad, ok);
    if (!ok) {
      auslassen(sh, "Datei fehlt");
      continue;
    }
    // dateien and kandidaten must grow together: the results of SeitenSammeln are read by the same
    // index as kandidaten. An entry in only one of them would credit pages to the wrong shipment
    // and mark the wrong label as downloaded.
    dateien.push_back(std::move(bytes));
    kandidaten.push_back(sh);
  }
  pdfgen::SeitenSammlung sammlung;
  std::vector<int64_t> eingebettet;
  std::string schreibfehler;
  try {
    // An exception here concerns the file as a whole and ends in a 500. A single label that gives
    // no pages shows up as a count below 1 in Seiten and is merely left out.
    sammlung = pdfgen::SeitenSammeln(dateien, kSeitenJeEtikett);
  } catch (const std::exception& e) {
    schreibfehler = e.what();
  }
  // After an exception sammlung is still as constructed, so the loop must not index it; the test
  // of schreibfehler keeps it from running.
  for (size_t i = 0; i < kandidaten.size() && schreibfehler.empty(); ++i) {
    if (sammlung.Seiten[i] >= 1) {
      eingebettet.push_back(kandidaten[i].ID);
    } else {
      log::line(log::kHinweis, "Etikett " + std::to_string(kandidaten[i].ID) + " nicht lesbar: " + sammlung.Fehler[i]);
      auslassen(kandidaten[i], "nicht lesbar");
    }
  }
  if (!schreibfehler.empty() && kandidaten.empty()) schreibfehler.clear();  // nothing was there to write
  if (!schreibfehler.empty()) {
    log::line(log::kFehler, "Sammel-PDF der Etiketten: " + schreibfehler);
    return httpd::httpError(w, "Die Sammeldatei konnte nicht erzeugt werden.", 500);
  }
  if (eingebettet.empty())
    return httpd::httpError(w, "Keines der gewählten Etiketten ließ sich einbetten." +
                                   (notizen.empty() ? std::string() : " " + join(notizen, ", ")),
                            404);
  std::string pdf = std::move(sammlung.Pdf);
  if (!notizen.empty()) {
    log::line(log::kHinweis, "Sammel-PDF: " + std::to_string(notizen.size()) + " Etikett(en) übersprungen: " +
                                 join(notizen, ", "));
    try {
      // The list of missing labels goes in front, so it is the first sheet out of the printer.
      pdf = pdfgen::Zusammenfuegen({ausgelassenSeite(zeilen, gewaehlt.size()), pdf}, false);
    } catch (const std::exception& e) {
      // Without its list the file would pass over labels unseen: none is sent.
      log::line(log::kFehler, "Sammel-PDF: Seite der übersprungenen Etiketten: " + std::string(e.what()));
      return httpd::httpError(w, "Die Sammeldatei konnte nicht erzeugt werden.", 500);
    }
  }
  shipping::MarkLabelDownloaded(s.DB, eingebettet);
  // Signing has to come last: a signature covers the bytes of the file, and adding the notes page
  // afterwards would invalidate it.
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  etikettKoepfe(w, "application/pdf", "attachment", "Paketscheine_" + zeitstempel() + ".pdf");
  w.write(pdf);
}

}  // namespace kh::web
