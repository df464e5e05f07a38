/*
 * Takes in, stores, shows and removes the certificate material for S/MIME mail and for PDF
 * signatures. Both form handlers follow one path: material comes from a PKCS#12 upload or PEM
 * fields, gaps in the PEM fields are filled from the stored set, and the result is parsed, brought
 * into one form and written encrypted. A log entry and a redirect with a flash message follow. The
 * display side loads the same sets and turns them into views that also carry read errors. Raw
 * errors are rethrown, while other errors become text for the user.
 */
#include "web/verwaltung/settings_signatur.h"

#include <boost/json.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "audit/audit.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "geheim/geheim.h"
#include "httpd/helpers.h"
#include "mail/mail.h"
#include "pdfsig/pdfsig.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/verwaltung/settings_email.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/uhr.h"

namespace kh::web {

namespace {

constexpr int64_t kFormularSpeicher = 2 << 20;  // multipart bytes held in memory
// 512 KiB; a file of exactly this size is still accepted.
constexpr int64_t kPKCS12Grenze = 524288;
const char* kSmimeZiel = "/settings?tab=email&emailtab=smime";
const char* kPdfZiel = "/settings?tab=pdf&pdftab=signature";
// The set names serve as storage keys and also as the entity in the audit log.
const char* kSmimeSet = "smime_signature";
const char* kPdfSet = "pdf_signature";

zertifikat::Zeit jetzt() { return uhr::jetzt(); }


void zurueck(httpd::Response& w, httpd::Request& r, const std::string& art, const std::string& text,
             const char* ziel) {
  flash::Set(w, r, art, text);
  httpd::redirect(w, r, ziel, 303);
}

// A number of the field box: trimmed, a decimal comma read as a point.
std::optional<double> punktzahl(const std::string& roh) {
  std::string t = trim(roh);
  for (char& c : t)
    if (c == ',') c = '.';
  double v = 0;
  // from_chars ignores the locale and stops at the first character that does not fit. "12,5"
  // becomes 12.5, while "12pt" leaves a rest and "1.234,5" turns into "1.234.5", so both are
  // refused below.
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The finite test is needed because from_chars also reads "inf" and "nan". Empty input fails
  // with an error code.
  if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

zertifikat::Material materialLaden(Server& s, const std::string& set, std::string& lesemeldung) {
  // Callers reuse one string for several sets, so a message from an earlier load must not remain.
  lesemeldung.clear();
  bool vorhanden = false;
  try {
    vorhanden = geheim::Vorhanden(s.DB, set);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // Empty material alone would look like a set that does not exist; the message is what tells
    // the two cases apart.
    lesemeldung = anzeigeText(e);
    return {};
  }
  if (!vorhanden) return {};
  auto [werte, meldung] = geheim::Lesen(s.DB, s.EncryptionKey, set);
  lesemeldung = meldung;
  return {geheim::Text(werte, "cert_pem"), geheim::Text(werte, "key_pem"), geheim::Text(werte, "chain_pem"),
          geheim::Text(werte, "passphrase")};
}

// Gives one of three results: nothing stored, stored and described, or stored with a reason why it
// cannot be used.
zertifikatAnsicht zertifikatLesen(const zertifikat::Material& m, const std::string& lesemeldung) {
  zertifikatAnsicht a;
  if (!lesemeldung.empty()) {
    // An unreadable set counts as present, so the page shows the error instead of an empty state.
    a.Vorhanden = true;
    a.Fehler = lesemeldung;
    return a;
  }
  if (!m.Vorhanden()) return a;
  a.Vorhanden = true;
  try {
    // Material that was read can still fail to parse; the view then stays present and carries the
    // error text.
    zertifikat::Geparst g = m.Parsen();
    a.Info = zertifikat::Beschreiben(g.Zertifikat, jetzt());
    a.Kette = int64_t(g.Kette.size());
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    a.Fehler = anzeigeText(e);
  }
  return a;
}

zertifikat::Material materialAusFormular(httpd::Request& r, const std::string& prefix,
                                         const zertifikat::Material& gespeichert, bool& gegeben) {
  // Reset first, so the caller does not see an old true when this throws early.
  gegeben = false;
  const httpd::FileHeader* datei = r.formFile(prefix + "_p12");
  // A file field left empty has size 0 and counts as no file, so the PEM fields are used.
  if (datei && datei->size > 0) {
    // Only the file counts then; pasted texts and stored material do not.
    if (datei->size > kPKCS12Grenze) throw Error("Die PKCS#12-Datei ist zu groß.");
    std::string bytes = datei->read();
    // The stated size was tested before reading; this tests the bytes that were really read.
    if (int64_t(bytes.size()) > kPKCS12Grenze) throw Error("Die PKCS#12-Datei ist zu groß.");
    gegeben = true;
    return zertifikat::AusPKCS12(bytes, r.formValue(prefix + "_p12_kennwort"));
  }
  zertifikat::Material m;
  m.CertPEM = trim(r.formValue(prefix + "_cert_pem"));
  m.KeyPEM = trim(r.formValue(prefix + "_key_pem"));
  m.ChainPEM = trim(r.formValue(prefix + "_chain_pem"));
  // Not trimmed, unlike the PEM texts, because blanks can be part of a passphrase.
  m.Passphrase = r.formValue(prefix + "_passphrase");
  // With all four fields empty the form brought nothing: `gegeben` stays false and the stored set
  // is left alone.
  if (m.CertPEM.empty() && m.KeyPEM.empty() && m.ChainPEM.empty() && m.Passphrase.empty()) return {};
  if (m.CertPEM.empty()) m.CertPEM = gespeichert.CertPEM;
  // The stored passphrase belongs to the stored key and is taken over only together with it. A
  // newly pasted key without a passphrase is therefore not paired with the old one.
  if (m.KeyPEM.empty()) {
    m.KeyPEM = gespeichert.KeyPEM;
    if (m.Passphrase.empty()) m.Passphrase = gespeichert.Passphrase;
  }
  if (m.ChainPEM.empty()) m.ChainPEM = gespeichert.ChainPEM;
  // Tested after filling the gaps: with a stored set a new certificate alone is enough, without
  // one it is refused.
  if (trim(m.CertPEM).empty() || trim(m.KeyPEM).empty())
    throw Error("Zertifikat und privater Schlüssel müssen gemeinsam hinterlegt werden.");
  gegeben = true;
  return m;
}

zertifikat::Info materialSpeichern(Server& s, const std::string& set, const zertifikat::Material& m) {
  // Parsing comes before writing, so material that fails here leaves the stored set as it was.
  zertifikat::Geparst g = m.Parsen();
  std::string schluessel = zertifikat::SchluesselPEM(g.Schluessel);
  geheim::Set werte;
  werte["cert_pem"] = zertifikat::ZertifikatePEM({g.Zertifikat});
  werte["key_pem"] = schluessel;
  werte["chain_pem"] = zertifikat::ZertifikatePEM(g.Kette);
  // The key is stored without its own passphrase, so an earlier one must not remain in the set.
  // The store's encryption covers all four values.
  werte["passphrase"] = "";
  geheim::Schreiben(s.DB, s.EncryptionKey, set, werte);
  return zertifikat::Beschreiben(g.Zertifikat, jetzt());
}

// The first condition that applies wins. The texts begin with a blank because they are appended to
// a finished sentence.
std::string gueltigkeitsHinweis(const zertifikat::Info& info) {
  if (info.Abgelaufen) return " Achtung: Das Zertifikat ist abgelaufen.";
  if (info.NochNicht) return " Achtung: Das Zertifikat ist noch nicht gültig.";
  if (info.LaeuftBald) {
    // Local time, as the page shows the validity.
    std::time_t t = std::chrono::system_clock::to_time_t(info.GueltigBis);
    std::tm tm = uhr::lokal(t);
    char buf[32];
    // tm counts months from 0 and years from 1900: day 5, month 11, year 126 gives "05.12.2026".
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return std::string(" Hinweis: Das Zertifikat läuft am ") + buf + " ab.";
  }
  return "";
}

void smimeEinstellungenDaten(Server& s, PageData& data) {
  mail::Signatur sig = mail::LadeSignatur(s.DB);
  // The mode has to be read before the next line moves the signature away.
  data["SmimeModus"] = sig.Modus;
  data["Smime"] = tmpl::toValue(std::move(sig));
  data["SmimeLetzter"] = settings::Get(s.DB, "smime_last_status", "");
  std::string meldung;
  zertifikat::Material eigenes = materialLaden(s, kSmimeSet, meldung);
  // The message must be used here, because the next load overwrites it.
  data["SmimeEigenes"] = tmpl::toValue(zertifikatLesen(eigenes, meldung));
  zertifikat::Material pdf = materialLaden(s, kPdfSet, meldung);
  data["SmimePDF"] = tmpl::toValue(zertifikatLesen(pdf, meldung));
  data["SmimeAbsender"] = mail::LoadConfig(s.DB).FromEmail;
  // Without stored settings, incoming signatures are checked but invalid ones are not rejected.
  data["SmimePruefen"] = settings::Get(s.DB, "smime_verify_incoming", "1") == "1";
  data["SmimeAblehnen"] = settings::Get(s.DB, "smime_reject_invalid", "0") == "1";
  std::string wurzelnPEM = settings::Get(s.DB, "smime_trusted_certs", "");
  std::vector<zertifikat::Info> wurzeln;
  for (const auto& z : zertifikat::Zertifikate(wurzelnPEM)) wurzeln.push_back(zertifikat::Beschreiben(z, jetzt()));
  data["SmimeWurzeln"] = tmpl::toValue(std::move(wurzeln));
  data["SmimeWurzelnPEM"] = wurzelnPEM;
}

void pdfEinstellungenDaten(Server& s, PageData& data) {
  data["SigReport"] = tmpl::toValue(pdfsig::GetStatusReport(s.DB, s.EncryptionKey));
  pdfsig::Config c = pdfsig::LoadConfig(s.DB, s.EncryptionKey);
  // The configuration already holds the loaded material, so its own error text takes the place of
  // the read message.
  data["SigZertifikat"] =
      tmpl::toValue(zertifikatLesen({c.CertPEM, c.KeyPEM, c.ChainPEM, c.Passphrase}, c.MaterialFehler));
  data["SigSmime"] = settings::Get(s.DB, "smime_sign_mode", "aus") == "pdf";
}

std::string pdfSignaturfeldPruefen(httpd::Request& r) {
  std::string seite = trim(r.formValue("pdf_signature_page"));
  if (!seite.empty()) {
    auto n = settings::parseInt(seite);
    // An empty page field passes; otherwise whole numbers from 1 to 999 are accepted.
    if (!n || *n < 1 || *n > 999) return "Die Seite des Signaturfelds muss eine Zahl ab 1 sein.";
  }
  double ecken[4];
  const char* felder[4] = {"pdf_signature_x1", "pdf_signature_y1", "pdf_signature_x2", "pdf_signature_y2"};
  for (int i = 0; i < 4; ++i) {
    std::string roh = trim(r.formValue(felder[i]));
    // An empty corner ends the check: the defaults apply to empty fields.
    if (roh.empty()) return "";
    auto v = punktzahl(roh);
    if (!v || *v < 0 || *v > 2000) return "Die Lage des Signaturfelds ist ungültig (Angaben in Punkt, A4 = 595 × 842).";
    ecken[i] = *v;
  }
  // The order is x1, y1, x2, y2, from bottom left to top right. x1 = 50 and x2 = 69 give a width
  // of 19 and are refused; y1 = 40 and y2 = 50 give exactly 10 and pass. Swapped corners give a
  // negative size and fail as well.
  if (ecken[2] - ecken[0] < 20 || ecken[3] - ecken[1] < 10)
    return "Das Signaturfeld ist zu klein: rechts oben muss mindestens 20 pt rechts und 10 pt über links unten "
           "liegen.";
  return "";
}

void handleSettingsSmime(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, kFormularSpeicher)) return;

  if (r.formValue("aktion") == "entfernen") {
    try {
      geheim::Loeschen(s.DB, kSmimeSet);
      // The mode "eigenes" depends on the set just deleted, so signing is switched off with it.
      // Other modes do not use this set and stay.
      if (settings::Get(s.DB, "smime_sign_mode", "aus") == "eigenes")
        settings::SetWithCategory(s.DB, "smime_sign_mode", "aus", "email");
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      zurueck(w, r, "error", std::string("Eigenes S/MIME-Zertifikat nicht entfernt: ") + anzeigeText(e), kSmimeZiel);
      return;
    }
    protokollieren(s, r, "delete", "credentials", kSmimeSet);
    zurueck(w, r, "success", "Eigenes S/MIME-Zertifikat entfernt.", kSmimeZiel);
    return;
  }

  // one of the three the page offers; none posted is "aus", as the page's
  // default, but another value is named rather than read as "aus"
  std::string modus = trim(r.formValue("smime_sign_mode"));
  if (modus.empty()) modus = "aus";
  if (modus != "aus" && modus != "pdf" && modus != "eigenes") {
    zurueck(w, r, "error",
            "S/MIME-Einstellungen nicht gespeichert: „Signieren“: «" + modus +
                "» ist keiner der möglichen Werte (aus, pdf, eigenes).",
            kSmimeZiel);
    return;
  }
  std::vector<std::string> meldungen;
  try {
    std::string lesemeldung;  // a set that cannot be read is replaced by new material
    zertifikat::Material gespeichert = materialLaden(s, kSmimeSet, lesemeldung);
    bool gegeben = false;
    zertifikat::Material neu = materialAusFormular(r, "smime", gespeichert, gegeben);
    // Without new material only this step is skipped; the remaining settings of the form are still
    // saved.
    if (gegeben) {
      zertifikat::Info info = materialSpeichern(s, kSmimeSet, neu);
      protokollieren(s, r, "update", "credentials", kSmimeSet);
      meldungen.push_back("Zertifikat „" + info.Inhaber + "“ gespeichert (verschlüsselt)." + gueltigkeitsHinweis(info));
    }
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    zurueck(w, r, "error", std::string("Zertifikat nicht gespeichert: ") + anzeigeText(e), kSmimeZiel);
    return;
  }

  std::string vertraut = trim(r.formValue("smime_trusted_certs"));
  auto vertrauteZert = zertifikat::Zertifikate(vertraut);
  // Empty text is allowed and means no trusted certificates; text without one readable certificate
  // is refused.
  if (!vertraut.empty() && vertrauteZert.empty()) {
    zurueck(w, r, "error", "Die vertrauenswürdigen Zertifikate enthalten keinen gültigen PEM-Block.", kSmimeZiel);
    return;
  }
  try {
    settings::SetWithCategory(s.DB, "smime_sign_mode", modus, "email");
    settings::SetWithCategory(s.DB, "smime_verify_incoming", postFormTruthy(r, "smime_verify_incoming") ? "1" : "0",
                              "email");
    settings::SetWithCategory(s.DB, "smime_reject_invalid", postFormTruthy(r, "smime_reject_invalid") ? "1" : "0",
                              "email");
    // A form without this field keeps the stored list, while an empty field clears it. The
    // certificates are written out anew from their parsed form, not as the text that was posted.
    if (r.postForm.count("smime_trusted_certs"))
      settings::SetWithCategory(s.DB, "smime_trusted_certs", zertifikat::ZertifikatePEM(vertrauteZert), "email");
    // Clears the last status, so the page does not show a result from before this change.
    settings::SetWithCategory(s.DB, "smime_last_status", "", "email");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // The list may already report a stored certificate, so the user sees that this part succeeded
    // although the settings failed.
    meldungen.push_back(std::string("S/MIME-Einstellungen nicht gespeichert: ") + anzeigeText(e));
    zurueck(w, r, "error", join(meldungen, " "), kSmimeZiel);
    return;
  }
  protokollieren(s, r, "update", "settings", "email_smime");

  // Loaded again after saving, so that the new mode and new material are judged together.
  mail::Signatur sig = mail::LadeSignatur(s.DB);
  meldungen.push_back("S/MIME-Einstellungen gespeichert.");
  std::string art = "success";
  // Signing that is off or has usable material is a success, and at most a hint turns it into a
  // warning. Otherwise the settings are saved, but the message gives the problem and says that
  // mail goes out unsigned.
  if (sig.Modus == "aus" || sig.Material) {
    if (!sig.Hinweis.empty()) {
      meldungen.push_back("Hinweis: " + sig.Hinweis + ".");
      art = "warning";
    }
  } else {
    meldungen.push_back("Die Signatur ist eingeschaltet, aber nicht einsatzbereit: " + sig.Problem +
                        " Nachrichten gehen bis dahin unsigniert hinaus.");
    art = "warning";
  }
  zurueck(w, r, art, join(meldungen, " "), kSmimeZiel);
}

void handlePdfSignaturMaterial(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, kFormularSpeicher)) return;

  if (r.formValue("aktion") == "entfernen") {
    try {
      geheim::Loeschen(s.DB, kPdfSet);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      zurueck(w, r, "error", std::string("Zertifikat der PDF-Signatur nicht entfernt: ") + anzeigeText(e), kPdfZiel);
      return;
    }
    protokollieren(s, r, "delete", "credentials", kPdfSet);
    zurueck(w, r, "success", "Zertifikat und Schlüssel der PDF-Signatur entfernt.", kPdfZiel);
    return;
  }

  try {
    // Supplies the stored material that fills the PEM fields left empty.
    pdfsig::Config c = pdfsig::LoadConfig(s.DB, s.EncryptionKey);
    bool gegeben = false;
    zertifikat::Material neu =
        materialAusFormular(r, "pdf_signature", {c.CertPEM, c.KeyPEM, c.ChainPEM, c.Passphrase}, gegeben);
    // This form has nothing but the material to save, so an empty one is an error here, whereas
    // the S/MIME form accepts it. The catch below turns it into the flash message.
    if (!gegeben)
      throw Error("Bitte eine PKCS#12-Datei wählen oder Zertifikat und Schlüssel als PEM-Text einfügen.");
    zertifikat::Info info = materialSpeichern(s, kPdfSet, neu);
    // Reached only when parsing and writing succeeded, so a failed attempt is not logged as an
    // update.
    protokollieren(s, r, "update", "credentials", kPdfSet);
    zurueck(w, r, "success", "Zertifikat „" + info.Inhaber + "“ gespeichert (verschlüsselt)." + gueltigkeitsHinweis(info),
            kPdfZiel);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    zurueck(w, r, "error", std::string("Zertifikat nicht gespeichert: ") + anzeigeText(e), kPdfZiel);
  }
}

}  // namespace kh::web
