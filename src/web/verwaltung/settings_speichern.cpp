/*
 * Saves the settings tabs that share one generic form. The handler works in stages: the form
 * check, the lookup of the tab's permitted keys, the checks of all values, one transaction for the
 * writes, then the logo, the audit entry and the flash message. Every refusal before the
 * transaction redirects with a message and leaves the store untouched. The logo comes after the
 * commit, so it can fail while the settings stay saved. The tab lists decide what can be written:
 * a field outside its tab's list is ignored unless the handler treats it by name.
 */
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "audit/audit.h"
#include "backup/einstellungsregeln.h"
#include "auth/service.h"
#include "auth/session.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "schema/regel.h"
#include "settings/settings.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/verwaltung/settings.h"
#include "web/server.h"
#include "web/verwaltung/settings_signatur.h"
#include "web/uploads.h"
#include "web/zugriff.h"
#include "common/uhr.h"
#include "common/error.h"

namespace kh::web {
namespace {

namespace fs = std::filesystem;

// Permitted keys per tab. A new form field is stored only once its key is listed here; until then
// it is dropped with a warning in the log. The map is built on first use and stays for the life of
// the program, which settingsTabKeys relies on when it hands out pointers into it. The transparent
// comparison allows a lookup by string_view without a copy.
const std::map<std::string, std::vector<std::string>, std::less<>>& tabListen() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> m = {
      {"organization",
       {"org_name", "org_short_name", "org_street", "org_house_number", "org_zip_code", "org_city", "org_phone",
        "org_email", "org_website", "org_tax_id", "org_vat_id", "org_managing_director", "org_register_court",
        "org_register_number", "org_bank_name", "org_bank_account_holder", "org_bank_iban", "org_bank_bic"}},
      {"finance",
       {"accommodation_rate", "afa_expense_account", "finance_overview_basis", "gwg_limit", "mileage_rate",
        "pool_limit_high", "pool_limit_low", "small_business_scheme", "vat_default_account_id", "vat_input_tax_basis",
        "vat_margin_total_difference", "vat_taxation_type", "vat_dauerfristverlaengerung", "eingang_freigabe",
        "eingang_freigabe_ab"}},
      {"numbers",
       {"contact_number_prefix", "contact_number_next", "contact_number_digits", "project_number_prefix",
        "project_number_next", "project_number_digits", "booking_number_prefix", "booking_number_next",
        "booking_number_digits", "asset_number_prefix", "asset_number_next", "asset_number_digits",
        "receipt_number_digits"}},
      {"pdf",
       {"pdf_signature_contact", "pdf_signature_enabled", "pdf_signature_location", "pdf_signature_reason",
        "pdf_signature_signer_name", "pdf_signature_visible", "pdf_signature_page", "pdf_signature_x1",
        "pdf_signature_y1", "pdf_signature_x2", "pdf_signature_y2"}},
      {"email", {"email_signature", "email_signature_append"}},
      {"security", {"ip_whitelist_networks", "receipt_export_folder_root"}},
      {"system", {"maintenance_message", "maintenance_mode"}},
  };
  return m;
}

// Fields that may arrive without being reported as unexpected. Being listed here only silences the
// warning; the write loop goes by the tab lists. Some of these have their own handling: the logo
// fields in logoVerarbeiten, and outbound_internal_hosts as a checkbox in the transaction.
const std::set<std::string, std::less<>>& nieGespeichert() {
  static const std::set<std::string, std::less<>> s = {
      "csrf_token",           "_category",          "_tab",
      "pdf_signature_cert_pem", "pdf_signature_key_pem", "pdf_signature_chain_pem",
      "pdf_signature_passphrase", "pdf_signature_clear_material", "org_logo",
      "org_logo_delete", "outbound_internal_hosts"};
  return s;
}

// The numbers tab mixes keys of several categories, so the category sent with the form cannot fit
// them all. Example: contact_number_next gives contacts and receipt_number_digits gives finance.
// An empty result means that the form's category applies.
std::string festeKategorie(const std::string& key) {
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  if (key.rfind("contact_number_", 0) == 0) return "contacts";
  if (key.rfind("project_number_", 0) == 0) return "projects";
  if (key.rfind("booking_number_", 0) == 0 || key.rfind("asset_number_", 0) == 0 || key == "receipt_number_digits")
    return "finance";
  return "";
}

// Reads the parsed form as it stands, so it must run after the form check. A missing field and an
// empty one both give an empty string.
std::string ersterFormwert(httpd::Request& r, const std::string& name) {
  auto it = r.form.find(name);
  if (it == r.form.end() || it->second.empty()) return "";
  return it->second.front();
}

// The extension of an uploaded file name: after the last dot when that dot
// stands after the last path separator, lower case; "png" otherwise. Only
// letters and digits are taken into a stored file name.
std::string logoEndung(const std::string& name) {
  // Examples: Bild.PNG gives png, foto.jpeg gives jpeg. In a.b/logo the dot belongs to the folder,
  // so the default png is used, as it is for a name ending in a dot.
  auto dot = name.rfind('.');
  auto sep = name.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return "png";
  std::string ext = toLower(name.substr(dot + 1));
  if (ext.empty() || ext.size() > 10) return "png";
  // The test is on single bytes, so umlauts and other characters outside ASCII also lead to png.
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "png";
  return ext;
}

// Stores or removes the organisation logo; returns an error text, empty
// when nothing failed.
std::string logoVerarbeiten(Server& s, httpd::Request& r) {
  // Read before anything is written, because the old path is needed later to delete the file it
  // names.
  const std::string bisher = settings::Get(s.DB, "org_logo_path", "");
  // The delete box wins: a file sent in the same request is not looked at.
  if (!r.formValue("org_logo_delete").empty()) {
    if (!bisher.empty()) {
      std::error_code ec;
      // The variant with an error code does not throw, so a file that is already gone does not
      // keep the setting from being cleared.
      fs::remove(uploadpath::Resolve(s.UploadsDir, bisher), ec);
    }
    try {
      settings::SetWithCategory(s.DB, "org_logo_path", "", "organization");
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Logo entfernen: ") + e.what());
      return "Das Logo konnte nicht entfernt werden.";
    }
    return "";
  }
  // Only a multipart form can carry a file; with a plain form there is nothing to do and no error.
  if (!r.multipartForm) return "";
  const httpd::FileHeader* datei = r.formFile("org_logo");
  if (!datei) return "";
  std::string inhalt;
  try {
    inhalt = datei->read();
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Logo lesen: ") + e.what());
    return "Das Logo konnte nicht gespeichert werden.";
  }
  // A browser sends an unused file field as a part without name and content. A named file of zero
  // bytes is not let through here and goes on to the content check.
  if (inhalt.empty() && datei->filename.empty()) return "";  // empty file field
  // Judged by the bytes, not by the file name or the type the client states.
  if (sniffContentType(inhalt).rfind("image/", 0) != 0) return "Das Logo ist keine Bilddatei und wurde nicht übernommen.";

  // One point in time for both the file name and the dated folder, so the two cannot disagree
  // around midnight.
  const auto jetzt = uhr::jetzt();
  // Example: logo_1700000000.png. Two uploads within the same second and with the same extension
  // get the same name, which matters for the deletion at the end.
  const std::string name =
      "logo_" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(jetzt.time_since_epoch()).count()) +
      "." + logoEndung(datei->filename);
  const std::string pfad = uploadpath::Dated("documents", name, jetzt);
  const fs::path ziel = uploadpath::Resolve(s.UploadsDir, pfad);
  std::error_code ec;
  // The error code is not checked, because a missing folder makes the stream below fail and is
  // reported there.
  fs::create_directories(ziel.parent_path(), ec);
  {
    std::ofstream out(ziel, std::ios::binary | std::ios::trunc);
    out.write(inhalt.data(), std::streamsize(inhalt.size()));
    // Closed before the test, because buffered data is written out only now and a full disk may
    // show no earlier. The one check then covers opening, writing and closing.
    out.close();
    if (!out) {
      log::line(log::kFehler, "Logo speichern: " + ziel.string() + " nicht schreibbar");
      fs::remove(ziel, ec);
      return "Das Logo konnte nicht gespeichert werden.";
    }
  }
  try {
    // The setting changes only once the file is complete on disk. If this write fails, the new
    // file is removed again and the old logo stays in use.
    settings::SetWithCategory(s.DB, "org_logo_path", pfad, "organization");
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Logo speichern: ") + e.what());
    fs::remove(ziel, ec);
    return "Das Logo konnte nicht gespeichert werden.";
  }
  // The old file goes last, when the setting already names the new one. The comparison of paths
  // keeps a second upload in the same second from deleting the file it has just written.
  if (!bisher.empty() && bisher != pfad) fs::remove(uploadpath::Resolve(s.UploadsDir, bisher), ec);
  return "";
}

}  // namespace

// Gives the key list of a tab, or a null pointer for an unknown one. The list belongs to the
// static map, so callers must not free it and may keep the pointer.
const std::vector<std::string>* settingsTabKeys(std::string_view tab) {
  auto it = tabListen().find(tab);
  return it == tabListen().end() ? nullptr : &it->second;
}

void handleSettingsSave(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  // On false the answer has already been given, so nothing more may be written to the response.
  if (!formularPruefen(s, w, r, 20971520)) return;

  std::string tab = r.formValue("_tab");
  if (tab.empty()) tab = "organization";
  std::string kategorie = r.formValue("_category");
  // The tab name comes from the client and goes into a redirect address, hence the escaping.
  std::string ziel = "/settings?tab=" + httpd::queryEscape(tab);
  if (tab == "pdf") ziel += "&pdftab=signature";
  if (tab == "email") ziel += "&emailtab=texte";

  // The box is judged as a whole, since its four coordinates depend on each other and a rule per
  // key could not see that.
  if (tab == "pdf") {
    std::string meldung = pdfSignaturfeldPruefen(r);
    if (!meldung.empty()) {
      flash::Set(w, r, "error", meldung);
      return httpd::redirect(w, r, ziel, 303);
    }
  }
  // An unknown tab has no page to return to, so the redirect leads to the settings start.
  const std::vector<std::string>* liste = settingsTabKeys(tab);
  if (!liste) {
    flash::Set(w, r, "error", "Unbekannter Reiter – nichts gespeichert.");
    return httpd::redirect(w, r, "/settings", 303);
  }
  // A set for quick lookup; the list itself is kept for the order of the writes.
  const std::set<std::string, std::less<>> erlaubt(liste->begin(), liste->end());

  // Collected for the log alone. An unexpected field does not stop the save, and the write loop
  // would not pick it up anyway.
  std::vector<std::string> verworfen;
  for (const auto& [name, werte] : r.form) {
    (void)werte;
    if (!nieGespeichert().count(name) && !erlaubt.count(name)) verworfen.push_back(name);
  }
  if (r.multipartForm) {
    for (const auto& [name, dateien] : r.multipartForm->file) {
      (void)dateien;
      // The last condition keeps a name that is also a form field from being listed twice.
      if (!nieGespeichert().count(name) && !erlaubt.count(name) && !r.form.count(name)) verworfen.push_back(name);
    }
  }
  if (!verworfen.empty()) {
    std::string namen;
    for (const auto& n : verworfen) namen += (namen.empty() ? "" : " ") + n;
    // Names only, no values, so that nothing typed into a form ends up in the log.
    log::line(log::kWarnung, "Einstellungen (Reiter " + tab + "): nicht vorgesehene Felder verworfen: [" + namen + "]");
  }
  if (kategorie.empty()) kategorie = "general";
  // Every value is checked against its column before anything is written,
  // named by its label; the store refuses any other that is too long.
  for (const char* seite : {"settings_page", "_settings_email_texte"})
    if (auto m = laengenFehler(r.form, seite); !m.empty()) {
      flash::Set(w, r, "error", "Einstellungen nicht gespeichert: " + m);
      return httpd::redirect(w, r, ziel, 303);
    }

  // Each value by the rule of its key: the same a settings file is held to,
  // so that the page stores nothing the transfer refuses and none the other
  // way round; the page's own figures and accounts by theirs. Every refused
  // value is named as the page labels it.
  {
    std::vector<std::string> fehler;
    std::vector<std::pair<std::string, std::string>> konten;  // label, id
    try {
      // Throws Invalid for refused values. The assignment then does not happen, konten stays
      // empty, and the recorded error skips the account checks below.
      konten = einstellungenPruefen(r, "settings_page", {}, liste);
    } catch (const Invalid& e) {
      fehler.push_back(e.what());
    }
    // the accounts chosen, in one query
    if (fehler.empty() && !konten.empty()) {
      std::vector<std::string> ids;
      for (const auto& k : konten) ids.push_back(k.second);
      const auto fehlen = schema::FehlendeZeilen(s.DB, "chart_of_accounts", ids);
      // the picker offers none kept for another business than the one the
      // request works on (nor one the user's businesses do not see)
      const auto fremd = fremdeSachkonten(s, r);
      // A missing account is tested first and the other business only otherwise, so each chosen
      // account gets at most one message.
      for (const auto& [label, id] : konten)
        if (std::find(fehlen.begin(), fehlen.end(), id) != fehlen.end())
          fehler.push_back("„" + label + "“: «" + id + "» – kein Konto der Auswahl.");
        else if (fremd.count(formGanzzahl(id)))
          fehler.push_back("„" + label + "“: «" + id + "» – gehört zu einem anderen Betrieb.");
    }
    // the depreciation is booked to an expense account, as every asset's
    // own one: the rule of that column, named by the account's number
    if (const std::string afa = trim(ersterFormwert(r, "afa_expense_account"));
        fehler.empty() && !afa.empty() && afa != "0" &&
        std::find(liste->begin(), liste->end(), "afa_expense_account") != liste->end()) {
      // Reached only on a tab whose list holds the key, which is finance, and only when no error
      // came up before. Blank and 0 stand for no account and are not checked.
      try {
        schema::VerweisePruefen(s.DB, "assets", {{"expense_account_id", afa}});
      } catch (const schema::WertFehler& e) {
        fehler.push_back("„" + Feldlabels("settings_page", r.path)("afa_expense_account", "Aufwandskonto der Abschreibung") +
                         "“: «" + e.wert() + "» " + e.grund() + ".");
      }
    }
    // All errors collected so far go into one message, parted by semicolons, so the user can
    // correct them together.
    if (!fehler.empty()) {
      flash::Set(w, r, "error", "Einstellungen nicht gespeichert: " + join(fehler, "; "));
      return httpd::redirect(w, r, ziel, 303);
    }
  }

  // All values of the tab in one transaction: a failed write leaves the
  // tab as it was and is reported, never shown as saved.
  try {
    // Leaving this function with an exception undoes every write made in it, including the
    // checkbox values after the loop.
    s.DB.transaction([&](db::Tx& tx) {
      for (const auto& key : *liste) {
        auto it = r.form.find(key);
        // A key the form did not send keeps its stored value. A field sent empty still has an
        // entry and is stored as empty.
        if (it == r.form.end() || it->second.empty()) continue;
        // as checked: a whole number without its thousands marks
        std::string wert = einstellungsWert(key, it->second.front());
        std::string kat = kategorie;
        if (tab == "numbers") {
          std::string fest = festeKategorie(key);
          if (!fest.empty()) kat = fest;
        }
        // The box check accepts a decimal comma, while the stored form uses a point: 335,5 becomes
        // 335.5.
        if (tab == "pdf" && (key == "pdf_signature_x1" || key == "pdf_signature_y1" || key == "pdf_signature_x2" ||
                             key == "pdf_signature_y2")) {
          for (char& c : wert)
            if (c == ',') c = '.';
        }
        settings::SetWithCategoryTx(tx, key, wert, kat);
      }
      // An unticked box sends nothing, so the loop cannot switch it off. This key is also in no
      // tab list, which makes this its only write here. A post to this tab without the field
      // therefore stores 0.
      if (tab == "security")
        settings::SetWithCategoryTx(tx, "outbound_internal_hosts", postFormTruthy(r, "outbound_internal_hosts") ? "1" : "0",
                                    "security");
      // A value that was sent has been stored by the loop; this only turns a missing or empty one
      // into 0.
      if (tab == "system" && ersterFormwert(r, "maintenance_mode").empty())
        settings::SetWithCategoryTx(tx, "maintenance_mode", "0", "system");
      // This key is in the list too, so the loop may have stored the raw text. Coming second, this
      // write replaces it with a plain 1 or 0.
      if (tab == "email")
        settings::SetWithCategoryTx(tx, "email_signature_append", postFormTruthy(r, "email_signature_append") ? "1" : "0",
                                    "email");
    });
  } catch (const std::exception& e) {
    // Errors of this kind are passed on unchanged and not turned into a message for the user.
    if (errorIsRaw(std::current_exception())) throw;
    log::line(log::kFehler, "Einstellungen (Reiter " + tab + ") speichern: " + e.what());
    flash::Set(w, r, "error", "Einstellungen konnten nicht gespeichert werden: " + std::string(anzeigeText(e)));
    // Returning here also skips the logo and the audit entry, so a failed save leaves neither a
    // new file nor a record of a change.
    return httpd::redirect(w, r, ziel, 303);
  }

  const bool material = signaturmaterialGesendet(r);
  // Runs for every tab, but does nothing unless the logo fields were sent. It stands after the
  // commit because a rollback could not bring back a deleted file.
  const std::string logoFehler = logoVerarbeiten(s, r);

  // Written even if the logo failed, since the settings are committed by now. Without a user in
  // the request the entry gets id 0 and an empty name.
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "update", "settings", kategorie, &r);

  // One message per request: a logo error comes before the notice about signature material, and
  // plain success is shown only when neither applies.
  if (!logoFehler.empty()) {
    flash::Set(w, r, "error", "Einstellungen gespeichert. " + logoFehler);
  } else if (material) {
    flash::Set(w, r, "error",
               "Einstellungen gespeichert. Das mitgesendete Signaturmaterial wurde dabei NICHT übernommen: Zertifikat, "
               "Schlüssel, Kette und Passphrase werden ausschließlich im Reiter „PDF-Signatur“ gespeichert. Bitte dort "
               "erneut eintragen.");
  } else {
    flash::Set(w, r, "success", "Einstellungen gespeichert.");
  }
  // Status 303 makes the browser fetch the page with GET, so reloading it does not send the form
  // again.
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web
