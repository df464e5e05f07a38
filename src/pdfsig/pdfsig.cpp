/*
 * Reads the signature settings and key material from the database into a Config and judges from it
 * whether signing would work. GetStatusReport builds on LoadConfig, then parses the material and
 * checks the certificate's dates, but signs nothing. Unusable numbers fall back to defaults, and a
 * problem with reading the key material travels as a message in MaterialFehler.
 */
#include "pdfsig/pdfsig.h"

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <chrono>

#include "common/error.h"
#include "common/strings.h"
#include "geheim/geheim.h"
#include "settings/settings.h"
#include "zertifikat/zertifikat.h"
#include "common/uhr.h"

namespace kh::pdfsig {

namespace {

// A number with a decimal point, nothing else around it; def otherwise.
double zahl(const db::DB& db, const std::string& key, double def) {
  std::string t = trim(settings::Get(db, key, ""));
  if (t.empty()) return def;
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be used up: "12,5" stops at the comma after 12 and gives def. A leading
  // plus sign fails too, as from_chars doesn't take one.
  if (ec != std::errc() || p != t.data() + t.size()) return def;
  // from_chars also reads "inf", "nan" and exponents, none of which is a
  // position on a page.
  if (!std::isfinite(v) || t.find_first_not_of("+-0123456789.") != std::string::npos) return def;
  return v;
}

}  // namespace

Config LoadConfig(const db::DB& db, const std::string& key) {
  Config c;
  c.Enabled = settings::Get(db, "pdf_signature_enabled", "0") == "1";
  c.SignerName = settings::Get(db, "pdf_signature_signer_name", "");
  c.Reason = settings::Get(db, "pdf_signature_reason", "");
  if (trim(c.Reason).empty()) c.Reason = "Elektronisch erstellt und signiert";
  c.Location = settings::Get(db, "pdf_signature_location", "");
  c.Contact = settings::Get(db, "pdf_signature_contact", "");
  c.Visible = settings::Get(db, "pdf_signature_visible", "0") == "1";
  auto seite = settings::parseInt(trim(settings::Get(db, "pdf_signature_page", "")));
  // The upper bound keeps the cast to int in range. A value that is unreadable or below 1, such as
  // "0", gives page 1; whether the document has that many pages is settled when signing.
  c.VisiblePage = seite && *seite >= 1 && *seite <= INT32_MAX ? int(*seite) : 1;
  c.LowerLeftX = zahl(db, "pdf_signature_x1", 335);
  c.LowerLeftY = zahl(db, "pdf_signature_y1", 70);
  c.UpperRightX = zahl(db, "pdf_signature_x2", 535);
  c.UpperRightY = zahl(db, "pdf_signature_y2", 130);
  auto [set, meldung] = geheim::Lesen(db, key, "pdf_signature");
  c.CertPEM = geheim::Text(set, "cert_pem");
  c.KeyPEM = geheim::Text(set, "key_pem");
  c.ChainPEM = geheim::Text(set, "chain_pem");
  c.Passphrase = geheim::Text(set, "passphrase");
  c.MaterialFehler = meldung;
  return c;
}

// The first reason found wins: switched off, then material missing, then a parse or date problem.
// HasMaterial is set before the early returns, so it is filled even while signing is off. CanSign
// turns true in one branch only.
StatusReport GetStatusReport(const db::DB& db, const std::string& key) {
  Config c = LoadConfig(db, key);
  StatusReport r;
  r.Enabled = c.Enabled;
  r.HasMaterial = !c.CertPEM.empty() && !c.KeyPEM.empty();
  r.LastStatus = settings::Get(db, "pdf_signature_last_status", "");
  r.LastMessage = settings::Get(db, "pdf_signature_last_message", "");
  r.LastSignedAt = settings::Get(db, "pdf_signature_last_signed_at", "");
  if (!r.Enabled) {
    r.Message = "Automatische PDF-Signatur ist derzeit deaktiviert.";
    return r;
  }
  if (!r.HasMaterial) {
    r.Message = !c.MaterialFehler.empty() ? c.MaterialFehler : "Es sind noch kein Zertifikat und privater Schlüssel hinterlegt.";
    return r;
  }
  try {
    zertifikat::Geparst g = zertifikat::Material{c.CertPEM, c.KeyPEM, c.ChainPEM, c.Passphrase}.Parsen();
    zertifikat::Info i = zertifikat::Beschreiben(g.Zertifikat, uhr::jetzt());
    if (i.Abgelaufen) {
      r.Message = "Das Zertifikat ist abgelaufen.";
    } else if (i.NochNicht) {
      r.Message = "Das Zertifikat ist noch nicht gültig.";
    } else {
      r.Message = "Signaturmaterial ist kryptographisch plausibel.";
      r.CanSign = true;
    }
  } catch (const std::exception& e) {
    r.Message = e.what();
  }
  return r;
}

}  // namespace kh::pdfsig
