/*
 * Turns the posted fields into product profiles, weight limits, credentials and settings, and
 * stores nothing itself. Repeated fields form parallel lists in which the same index means the
 * same table row; single fields are found by a prefix plus the key that the carrier's API
 * description lists. Unusable input raises no error here: incomplete rows are skipped, unreadable
 * weights become 0 and unknown choices fall back to the first option.
 */
#include "web/versand/formular.h"

#include <cmath>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "web/anfrage.h"

namespace kh::web {
namespace {

// Returns a reference into `form`, so the form must outlive it. The empty list is static so that
// the reference stays valid when the field is missing.
const std::vector<std::string>& werte(const httpd::Values& form, const std::string& name) {
  static const std::vector<std::string> leer;
  auto it = form.find(name);
  return it == form.end() ? leer : it->second;
}

// The lists can differ in length; a row without an entry in this one reads as empty.
std::string an(const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string(); }

}  // namespace

// Works byte by byte on the lower-cased UTF-8 text. "Päckchen L-2" becomes "paeckchen_l_2": the ä
// arrives as the bytes C3 A4 and is written as "ae", blank and hyphen each become "_".
std::string profilSchluessel(std::string_view label) {
  const std::string l = toLower(std::string(label));
  std::string out;
  for (size_t i = 0; i < l.size(); ++i) {
    const unsigned char c = l[i];
    if (c == ' ' || c == '-' || c == '_') {
      out += '_';
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += char(c);
    } else if (c == 0xC3 && i + 1 < l.size()) {
      // the German letters in UTF-8 (toLower has made Ä Ö Ü lower case)
      const unsigned char d = l[i + 1];
      // Skips the second byte whether or not it is one of the letters below, so é (C3 A9) adds
      // nothing to the key.
      ++i;
      if (d == 0x9F) out += "ss";
      else if (d == 0xA4 || d == 0x84) out += "ae";
      else if (d == 0xB6 || d == 0x96) out += "oe";
      else if (d == 0xBC || d == 0x9C) out += "ue";
    } else if (c >= 0x80) {
      // any other multi-byte character is dropped whole
      while (i + 1 < l.size() && (static_cast<unsigned char>(l[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out.empty() ? "profil" : out;
}

double positivesGewicht(std::string_view text) {
  // the one reader of the forms ("2,5 kg" is 2,5); the form's check has
  // refused what is no weight, here it counts as none
  double v = 0;
  try {
    const auto z = fmtde::ZahlLesen(text, fmtde::Zahlquelle::Formular);
    // A number with a unit other than kilograms counts as no weight; it isn't converted.
    if (!z || (z->einheit != fmtde::Zahleinheit::Keine && z->einheit != fmtde::Zahleinheit::Kilogramm)) return 0;
    v = z->wert;
  } catch (const Invalid& e) {
    log::line(log::kHinweis, std::string("Gewicht: ") + e.what());
    return 0;
  }
  if (!std::isfinite(v) || v <= 0) return 0;
  // Whole grams: 2.3456 becomes 2345.6, then 2346, then 2.346. A weight under half a gram ends up
  // as 0, which callers treat as none.
  return std::round(v * 1000) / 1000;  // std::round rounds half away from zero
}

std::vector<shipping::ProductProfile> produktprofileAusFormular(const httpd::Values& form) {
  const auto& labels = werte(form, "profile_label");
  const auto& produkte = werte(form, "profile_product");
  const auto& teilnahme = werte(form, "profile_participation");
  const auto& abrechnung = werte(form, "profile_billing");
  const auto& kg = werte(form, "profile_max_kg");
  // The index of the chosen row as posted, counted from 0 with the skipped rows included. That is
  // why it is compared with `i` below and not with the position in `out`.
  const int64_t standard = formGanzzahl(ersterWert(form, "profile_default"));
  std::vector<shipping::ProductProfile> out;
  bool hatStandard = false;
  for (size_t i = 0; i < labels.size(); ++i) {
    const std::string label = trim(labels[i]), produkt = trim(an(produkte, i));
    if (label.empty() || produkt.empty()) continue;
    shipping::ProductProfile p;
    p.Key = profilSchluessel(label);
    p.Label = label;
    p.Product = produkt;
    p.Participation = trim(an(teilnahme, i));
    p.BillingNumber = trim(an(abrechnung, i));
    p.MaxWeightKg = positivesGewicht(an(kg, i));
    p.IsDefault = int64_t(i) == standard;
    hatStandard = hatStandard || p.IsDefault;
    out.push_back(std::move(p));
  }
  // Makes sure a list that isn't empty has a default. If row 1 was chosen but has no label, it was
  // skipped above, and the first row kept takes its place.
  if (!hatStandard && !out.empty()) out.front().IsDefault = true;
  return out;
}

std::map<std::string, double> hoechstgewichteAusFormular(const httpd::Values& form) {
  const auto& produkte = werte(form, "max_product");
  const auto& kg = werte(form, "max_product_kg");
  std::map<std::string, double> out;
  for (size_t i = 0; i < produkte.size(); ++i) {
    const std::string p = trim(produkte[i]);
    const double g = positivesGewicht(an(kg, i));
    // When a product appears twice, the later weight replaces the earlier one, but a later row
    // without a usable weight leaves the earlier one standing.
    if (!p.empty() && g > 0) out[p] = g;
  }
  return out;
}

shipping::Credentials zugangAusFormular(const shipping::APIInfo& api, const httpd::Values& form,
                                        const shipping::Credentials& gespeichert, bool behalten) {
  const bool zuruecksetzen = !trim(ersterWert(form, "reset_app_credentials")).empty();
  shipping::Credentials c;
  for (const auto& f : api.CredentialFields) {
    std::string v = trim(ersterWert(form, "cred_" + f.Key));
    // The reset is tested first, so it also discards what was typed into an advanced field in the
    // same form.
    if (f.Advanced && zuruecksetzen) v.clear();
    else if (v.empty() && f.Secret && behalten) v = gespeichert.Get(f.Key);
    c.Set(f.Key, std::move(v));  // Set ignores keys outside the seven
  }
  return c;
}

shipping::Settings einstellungenAusFormular(const shipping::APIInfo& api, const httpd::Values& form) {
  shipping::Settings s;
  for (const auto& f : api.SettingFields) {
    std::string v = ersterWert(form, "set_" + f.Key);
    if (f.Type == "textarea") {
      // Turns CR LF line ends into LF, so "a\r\nb" is kept as "a\nb". A lone CR stays.
      std::string ohneCR;
      for (size_t i = 0; i < v.size(); ++i)
        if (!(v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n')) ohneCR += v[i];
      v = trim(ohneCR);
    } else {
      v = trim(v);
    }
    if (f.Type == "select" && !f.Options.empty()) {
      bool bekannt = false;
      for (const auto& o : f.Options) bekannt = bekannt || o.Value == v;
      // Also covers a missing field, unless the empty value is itself an option. It must follow
      // the trimming, since the comparison is exact.
      if (!bekannt) v = f.Options.front().Value;
    }
    s.Set(f.Key, std::move(v));
  }
  return s;
}

}  // namespace kh::web
