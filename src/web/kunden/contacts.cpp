#include "web/kunden/contacts.h"

#include <algorithm>
#include <ctime>

#include "auth/service.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "contacts/repository.h"
#include "httpd/helpers.h"
#include "i18n/i18n.h"
#include "odswriter/odswriter.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {

namespace kontakte {

namespace {

std::string kontaktTypLabel(const std::string& typ) {
  for (const auto& kv : i18n::Options("contact.type"))
    if (kv.Key == typ) return kv.Value;
  return typ;
}

std::string kontaktSpalte(const db::Row& row, size_t i) {
  const db::Value& v = row.at(i);
  if (v.isNull()) return "";
  try {
    return row.get<std::string>(i);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

ExportDaten exportContactsDedicated(const db::DB& db) {
  ExportDaten d;
  d.Blatt = "Kontakte";
  d.Kopf = {"Nr.",     "Anrede", "Titel",   "Vorname", "Nachname", "Firma", "Position", "E-Mail", "Telefon",
            "Mobil",   "Straße", "Hausnr.", "PLZ",     "Ort",      "Typ",   "Kontaktpräferenz", "Notizen"};
  for (const auto& row : db.query(
           "SELECT `contact_number`, `salutation`, `title`, `first_name`, `last_name`, `company`, `position`, "
           "`email`, `phone`, `mobile`, `street`, `house_number`, `zip_code`, `city`, `contact_type`, "
           "`contact_preference`, `notes` FROM `contacts` WHERE `is_active` = 1 "
           "ORDER BY `last_name` ASC, `first_name` ASC, `id` ASC")) {
    std::vector<std::string> z;
    for (size_t i = 0; i < 17; ++i) z.push_back(kontaktSpalte(row, i));
    z[14] = kontaktTypLabel(trim(z[14]));
    if (z[15] == "email")
      z[15] = "E-Mail";
    else if (z[15] == "postal")
      z[15] = "Briefpost";
    d.Zeilen.push_back(std::move(z));
  }
  return d;
}

std::string WriteExportXLSX(const ExportDaten& d) {
  odswriter::File f;
  f.SetSheetName("Sheet1", d.Blatt);
  int fett = f.NewStyle(odswriter::Style{odswriter::Font{true}});
  std::vector<size_t> breite(d.Kopf.size(), 0);
  for (size_t c = 0; c < d.Kopf.size(); ++c) {
    f.SetCellValue(d.Blatt, odswriter::CellName(int64_t(c + 1), 1), d.Kopf[c]);
    breite[c] = runeCount(d.Kopf[c]);
  }
  int64_t r = 2;
  for (const auto& z : d.Zeilen) {
    for (size_t c = 0; c < z.size() && c < d.Kopf.size(); ++c) {
      f.SetCellValue(d.Blatt, odswriter::CellName(int64_t(c + 1), r), z[c]);
      breite[c] = std::max(breite[c], runeCount(z[c]));
    }
    ++r;
  }
  if (!d.Kopf.empty()) {
    std::string letzte = odswriter::CellName(int64_t(d.Kopf.size()), 1);
    f.SetCellStyle(d.Blatt, "A1", letzte, fett);
    f.FreezeRows(d.Blatt, 1);
    f.SetAutoFilter(d.Blatt, "A1", odswriter::CellName(int64_t(d.Kopf.size()), std::max<int64_t>(r - 1, 1)));
    for (size_t c = 0; c < breite.size(); ++c) {
      std::string spalte = odswriter::ColumnName(int64_t(c + 1));
      f.SetColWidth(d.Blatt, spalte, spalte, double(std::clamp<size_t>(breite[c] + 2, 6, 60)));
    }
  }
  return f.WriteToBuffer();
}

}  // namespace kontakte

void handleContactsList(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string suche = ersterWert(r, "search");
  std::string typ = ersterWert(r, "type");
  int64_t seite = formGanzzahl(ersterWert(r, "page"));
  if (seite < 1) seite = 1;
  contacts::ListResult res;
  std::string ladefehler;
  try {
    res = s.Contacts->List(suche, typ, seite);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Kontakte laden: ") + e.what());
    ladefehler =
        "Die Kontakte konnten nicht geladen werden. Meist ist die Datenbank nicht auf dem Stand des Programms – bitte "
        "das Update der Datenbank ausführen (kontorbuchhaus -migrate, danach -schema-pruefen; siehe Ordner "
        "„Datenbanken“).";
    const auth::User* u = userFromContext(r);
    if (u && u->Can("*")) ladefehler += std::string(" Ursache: ") + anzeigeText(e);
    res = contacts::ListResult{};
  }
  std::vector<std::string> typen;
  try {
    typen = s.Contacts->DistinctTypes();
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Kontaktarten lesen: ") + ex.what());
  }
  PageData d;
  d["Pagination"] = paginationVM(res.Page, res.TotalPages, res.Total,
                                 "/contacts?search=" + httpd::queryEscape(suche) + "&type=" + httpd::queryEscape(typ) +
                                     "&");
  d["Result"] = tmpl::toValue(std::move(res));
  d["Search"] = suche;
  d["TypeFilter"] = typ;
  d["Types"] = tmpl::toValue(std::move(typen));
  d["Ladefehler"] = ladefehler;
  // The page with its explanation is still a failure, not a list.
  if (!ladefehler.empty()) d["HTTPStatus"] = int64_t(500);
  render(s, w, r, "contacts_list", std::move(d));
}

void handleContactExport(Server& s, httpd::Request& r, httpd::Response& w) {
  std::string datei;
  try {
    datei = kontakte::WriteExportXLSX(kontakte::exportContactsDedicated(s.DB));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    httpd::httpError(w, std::string("Export fehlgeschlagen: ") + anzeigeText(e), 500);
    return;
  }
  std::tm tm = uhr::lokal(uhr::jetzt());
  char tag[11];
  std::strftime(tag, sizeof tag, "%Y-%m-%d", &tm);
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  w.header().set("Content-Disposition", std::string("attachment; filename=\"kontakte_") + tag + ".ods\"");
  w.writeHeader(200);
  w.write(datei);
}

}  // namespace kh::web
