/*
 * Keeps the rule for each setting key in one table, finds the rule for a key and tests a value
 * against it. Einstellungsregeln builds the table on its first call, and SeitenRegel keeps an
 * index of pointers into it, so neither changes afterwards. EinstellungsRegel narrows that lookup
 * to rows whose datei is true, and NichtUebernommenGrund turns a miss there into a reason.
 * EinstellungsWertPruefen takes a rule, not a key, so a caller looks the rule up and tests it for
 * null first. Both text results follow one convention: an empty string means accepted, anything
 * else is the German reason.
 */
#include "backup/einstellungsregeln.h"

#include <map>

#include "backup/aufbewahrung.h"
#include "backup/einstellungen.h"
#include "betriebe/kunden/versandformate.h"
#include "betriebe/stamm/kennungen.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "fmtde/fmtde.h"
#include "common/error.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "schema/zelle.h"

namespace kh::backup {

namespace {

// The length of the business column a company field is copied to by the
// set-up wizard; 200 where there is none.
int64_t laengeWie(const char* spalte) {
  // The result is always above 0. That matters because a laenge of 0 means "no limit" in
  // EinstellungsWertPruefen, so a column without a known length must not hand its 0 on.
  const int64_t n = schema::Spaltenlaenge("betriebe", spalte);
  return n > 0 ? n : 200;
}

// Collects the Wert of each format offered for this kind of document. These strings become the
// choice list of a rule and are compared exactly there; if the list came back empty, that rule
// would refuse every value.
std::vector<std::string> xmlStandards(const std::string& art) {
  std::vector<std::string> out;
  for (const auto& f : betriebe::XMLFormateFuer(art)) out.push_back(f.Wert);
  return out;
}

// The retention modes as the backup pages offer them.
std::vector<std::string> aufbewahrungsModi() {
  std::vector<std::string> out;
  for (const auto& a : Aufbewahrungsarten()) out.push_back(a.Wert);
  return out;
}

// Builds all rows in one go. The small builders below fill Einstellungsregel by position, so the
// order of the struct's fields must not change without changing them and the rows written out in
// full. Column lengths, XML formats and retention modes are asked for while the table is built, so
// later changes to those sources do not reach the rules of a running process.
std::vector<Einstellungsregel> tabelle() {
  using A = Regelart;
  // For kinds limited only by a number of characters. The list and the range stay empty, and datei
  // is left out, so it keeps its default of true.
  auto zeile = [](std::string k, std::string kat, int64_t n, std::string name) {
    return Einstellungsregel{std::move(k), std::move(kat), A::Zeile, n, {}, 0, 0, std::move(name)};
  };
  auto text = [](std::string k, std::string kat, int64_t n, std::string name) {
    return Einstellungsregel{std::move(k), std::move(kat), A::Text, n, {}, 0, 0, std::move(name)};
  };
  // For kinds whose check uses neither length, list nor range. A Ganzzahl built with it would have
  // the range 0 to 0 and accept nothing but zero.
  auto art = [](std::string k, std::string kat, A a, std::string name) {
    return Einstellungsregel{std::move(k), std::move(kat), a, 0, {}, 0, 0, std::move(name)};
  };
  // The order of the list is also the order in which a refusal names the allowed values.
  auto wahl = [](std::string k, std::string kat, std::vector<std::string> w, std::string name) {
    return Einstellungsregel{std::move(k), std::move(kat), A::Auswahl, 0, std::move(w), 0, 0, std::move(name)};
  };
  // Both ends belong to the range: ganz with 1 and 12 takes 1 and 12 and refuses 0 and 13.
  auto ganz = [](std::string k, std::string kat, int64_t von, int64_t bis, std::string name) {
    return Einstellungsregel{std::move(k), std::move(kat), A::Ganzzahl, 0, {}, von, bis, std::move(name)};
  };
  // Marks a finished row as one a file does not bring. It takes the row by value, so it can wrap
  // any of the builders above.
  auto seite = [](Einstellungsregel r) {
    r.datei = false;
    return r;
  };
  const std::string org = "organization", fin = "finance", pdf = "pdf";
  // Each key should have one row only: the index keeps the first row of a key, so a second would
  // be listed by Einstellungsregeln but never found by a lookup.
  return {
      // Company data: the settings page and the set-up wizard.
      Einstellungsregel{"org_name", org, A::Pflicht, laengeWie("legal_name"), {}, 0, 0, "Firmenname"},
      // may stay empty: the firm's name stands in for it wherever it is read
      zeile("org_short_name", org, laengeWie("name"), "Kurzname"),
      zeile("org_legal_form", org, 100, "Rechtsform"),
      zeile("org_street", org, laengeWie("address_line1"), "Straße"),
      zeile("org_house_number", org, 20, "Hausnummer"),
      zeile("org_zip_code", org, laengeWie("postal_code"), "PLZ"),
      zeile("org_city", org, laengeWie("city"), "Ort"),
      art("org_country", org, A::Land, "Land"),
      zeile("org_phone", org, laengeWie("phone"), "Telefon"),
      art("org_email", org, A::Email, "E-Mail"),
      Einstellungsregel{"org_website", org, A::URL, laengeWie("website"), {}, 0, 0, "Website"},
      zeile("org_register_court", org, 200, "Registergericht"),
      zeile("org_register_number", org, 100, "Registernummer"),
      zeile("org_tax_id", org, laengeWie("tax_number"), "Steuernummer"),
      zeile("org_tax_number", org, laengeWie("tax_number"), "Steuernummer"),
      art("org_vat_id", org, A::UStID, "USt-IdNr."),
      zeile("org_managing_director", org, laengeWie("contact_name"), "Geschäftsführung"),
      zeile("org_ceo_name", org, laengeWie("contact_name"), "Geschäftsführung"),
      zeile("org_bank_name", org, laengeWie("bank_name"), "Bank"),
      zeile("org_bank_account_holder", org, laengeWie("bank_account_holder"), "Kontoinhaber"),
      art("org_bank_iban", org, A::IBAN, "IBAN"),
      art("org_bank_bic", org, A::BIC, "BIC"),
      art("org_logo_path", org, A::Pfad, "Logo"),
      // Bookkeeping choices: the finance tab and the wizard.
      wahl("chart_frame", fin, {"skr03", "skr04"}, "Kontenrahmen"),
      wahl("small_business_scheme", fin, {"0", "1"}, "Kleinunternehmerregelung"),
      wahl("profit_method", fin, {"euer", "bilanz"}, "Gewinnermittlung"),
      ganz("fiscal_year_start_month", fin, 1, 12, "Beginn des Geschäftsjahres (Monat)"),
      art("gwg_limit", fin, A::Betrag, "GWG-Grenze"),
      art("pool_limit_low", fin, A::Betrag, "Sammelposten ab"),
      art("pool_limit_high", fin, A::Betrag, "Sammelposten bis"),
      wahl("vat_taxation_type", fin, {"soll", "ist"}, "Versteuerung"),
      wahl("vat_input_tax_basis", fin, {"rechnung", "zahlung"}, "Vorsteuer nach"),
      art("vat_dauerfristverlaengerung", fin, A::Schalter, "Dauerfristverlängerung"),
      art("vat_margin_total_difference", fin, A::Schalter, "Differenzbesteuerung: Gesamtdifferenz"),
      art("eingang_freigabe", fin, A::Schalter, "Zahlungsfreigabe durch eine zweite Person"),
      // Number ranges: the numbers tab.
      zeile("contact_number_prefix", "contacts", 20, "Präfix Kontaktnummer"),
      ganz("contact_number_next", "contacts", 1, 999999999999, "Nächste Nummer Kontakte"),
      ganz("contact_number_digits", "contacts", 1, 12, "Stellen Kontakte"),
      zeile("project_number_prefix", "projects", 20, "Präfix Projektnummer"),
      ganz("project_number_next", "projects", 1, 999999999999, "Nächste Nummer Projekte"),
      ganz("project_number_digits", "projects", 1, 12, "Stellen Projekte"),
      zeile("booking_number_prefix", fin, 20, "Präfix Buchungsnummer"),
      ganz("booking_number_next", fin, 1, 999999999999, "Nächste Nummer Buchungen"),
      ganz("booking_number_digits", fin, 1, 12, "Stellen Buchungen"),
      // Global document settings.
      art("default_currency", "documents", A::Waehrung, "Standardwährung"),
      wahl("xrechnung_format", "documents", {"UBL", "CII"}, "XRechnung-Syntax"),
      art("dunning_fee_1", "documents", A::Betrag, "Mahngebühr Stufe 1"),
      art("dunning_fee_2", "documents", A::Betrag, "Mahngebühr Stufe 2"),
      art("dunning_fee_3", "documents", A::Betrag, "Mahngebühr Stufe 3"),
      wahl("xrechnung_syntax", "documents", {"ubl", "cii"}, "XRechnung-Syntax"),
      wahl("embed_xml_in_pdf", "documents", {"0", "1"}, "Rechnungs-XML"),
      art("geschaeftsdokument_xml_in_pdf", "documents", A::Schalter, "XML im PDF"),
      wahl("angebot_xml_standard", "documents", xmlStandards("offer"), "XML-Standard Angebote"),
      wahl("lieferschein_xml_standard", "documents", xmlStandards("delivery_note"), "XML-Standard Lieferscheine"),
      // The letter pieces of the installation.
      zeile("pdf_header_left", pdf, 500, "Kopf links"),
      zeile("pdf_header_right", pdf, 500, "Kopf rechts"),
      text("pdf_footer_left", pdf, 5000, "Fußzeile links"),
      text("pdf_footer_center", pdf, 5000, "Fußzeile Mitte"),
      text("pdf_footer_right", pdf, 5000, "Fußzeile rechts"),
      text("pdf_sender_block", pdf, 5000, "Absenderzeile"),
      art("pdf_show_recipient_address", pdf, A::Schalter, "Empfängeranschrift"),
      art("pdf_logo_path", pdf, A::Pfad, "Logo"),
      ganz("pdf_logo_width_mm", pdf, 0, 500, "Logo-Breite (mm)"),
      ganz("pdf_logo_height_mm", pdf, 0, 500, "Logo-Höhe (mm)"),
      art("pdf_letterhead_pdf_path", pdf, A::Pfad, "Briefpapier"),
      art("pdf_letterhead_image_path", pdf, A::Pfad, "Briefpapier"),
      art("pdf_signature_enabled", pdf, A::Schalter, "PDF-Signatur"),
      art("pdf_signature_visible", pdf, A::Schalter, "sichtbares Signaturfeld"),
      zeile("pdf_signature_signer_name", pdf, 200, "Unterzeichner"),
      zeile("pdf_signature_reason", pdf, 200, "Grund"),
      zeile("pdf_signature_location", pdf, 200, "Ort"),
      zeile("pdf_signature_contact", pdf, 200, "Kontakt"),
      ganz("pdf_signature_page", pdf, 1, 999, "Seite des Signaturfelds"),
      Einstellungsregel{"pdf_signature_x1", pdf, A::Zahl, 0, {}, 0, 2000, "Signaturfeld links"},
      Einstellungsregel{"pdf_signature_y1", pdf, A::Zahl, 0, {}, 0, 2000, "Signaturfeld unten"},
      Einstellungsregel{"pdf_signature_x2", pdf, A::Zahl, 0, {}, 0, 2000, "Signaturfeld rechts"},
      Einstellungsregel{"pdf_signature_y2", pdf, A::Zahl, 0, {}, 0, 2000, "Signaturfeld oben"},
      // Mail texts, the liquidity preview, incoming e-invoices, shipping.
      text("email_signature", "email", 5000, "E-Mail-Signatur"),
      art("email_signature_append", "email", A::Schalter, "Signatur anhängen"),
      art("liquiditaet_mindestbestand", "liquiditaet", A::Betrag, "Mindestbestand"),
      art("einvoice_forward_email", "einvoice", A::Email, "Weiterleitung an"),
      art("shipping_notify_enabled", "shipping", A::Schalter, "Versandbenachrichtigung"),
      // The local backups' retention: the backup page.
      wahl("backup_local_keep_mode", "backup", aufbewahrungsModi(), "Aufbewahrung"),
      ganz("backup_local_keep_count", "backup", 1, 9999, "Sicherungen behalten"),
      ganz("backup_local_keep_days", "backup", 1, 36500, "Löschen nach Tagen"),
      text("maintenance_message", "system", 2000, "Wartungshinweis"),
      // Set by the settings page only: figures and accounts of this
      // installation, which a file does not bring.
      seite(art("mileage_rate", fin, A::Betrag, "Kilometerpauschale (€/km)")),
      seite(art("accommodation_rate", fin, A::Betrag, "Übernachtungspauschale (€)")),
      seite(art("eingang_freigabe_ab", fin, A::Betrag, "Freigabe ab Bruttobetrag (€)")),
      seite(wahl("finance_overview_basis", fin, {"", "soll", "ist"}, "Basis der Übersichtszahlen")),
      seite(art("vat_default_account_id", fin, A::Konto, "Standard-Umsatzsteuerkonto (Bankimport)")),
      seite(art("afa_expense_account", fin, A::Konto, "Aufwandskonto der Abschreibung")),
      seite(zeile("asset_number_prefix", fin, 20, "Präfix Anlagen (Inventarnummern)")),
      seite(ganz("asset_number_next", fin, 1, 999999999999, "Nächste Nummer Anlagen (Inventarnummern)")),
      seite(ganz("asset_number_digits", fin, 1, 10, "Stellen Anlagen (Inventarnummern)")),
      seite(ganz("receipt_number_digits", fin, 4, 18, "Stellen der Belegnummern")),
      // the times of day of the scheduler's daily runs: the scheduler page
      seite(art("scheduler_backup_time", "scheduler", A::Uhrzeit, "Sicherung täglich um")),
      seite(art("scheduler_betrieb_time", "scheduler", A::Uhrzeit, "Betriebsaufgaben täglich um")),
      seite(art("scheduler_abo_time", "scheduler", A::Uhrzeit, "Abo-Abrechnung täglich um")),
      seite(art("scheduler_rental_time", "scheduler", A::Uhrzeit, "Abrechnung der Vermietung täglich um")),
      // the upload limit of a reverse proxy measured on the TLS tab, in bytes
      // (0: none known)
      seite(ganz("upload_proxy_grenze", "system", 0, 999999999999, "Gemessene Grenze")),
      // the outgoing mail account's server (a host name has at most 253
      // characters), port, encryption and sign-in name
      seite(zeile("mail_host", "email", 253, "Server")),
      seite(ganz("mail_port", "email", 1, 65535, "Port")),
      seite(zeile("mail_username", "email", 255, "Benutzername")),
      seite(wahl("mail_encryption", "email", {"tls", "ssl", "none"}, "Verschlüsselung")),
      // its sender, reply and copy addresses
      seite(art("mail_from_email", "email", A::Email, "Absender-E-Mail")),
      // the sender name may hold a line break: the mail builder cleans it
      seite(text("mail_from_name", "email", 200, "Absendername")),
      seite(art("mail_reply_to", "email", A::Email, "Antwort an")),
      seite(art("email_bcc_copy", "email", A::Email, "BCC-Kopie an")),
  };
}

// True only for exactly n capital ASCII letters. The size counts bytes, and lower case does not
// pass: "EUR" fits n = 3, "eur" and "EU" do not.
bool buchstaben(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

// Drops plain spaces anywhere in the text, not just at the edges, so an IBAN typed in groups of
// four can be checked as one run. Tabs and other blanks stay.
std::string ohneLeer(std::string_view s) {
  std::string o;
  for (char c : s)
    if (c != ' ') o += c;
  return o;
}

// The one reader of numbers, in the plain or German notation a settings
// value has; nullopt for what is no number ("1e3", "abc").
std::optional<double> zahl(std::string_view t) {
  try {
    const auto z = fmtde::ZahlLesen(t, fmtde::Zahlquelle::Austausch);
    // A number with a unit is refused too, because the callers compare the bare value with limits.
    if (!z || z->einheit != fmtde::Zahleinheit::Keine) return std::nullopt;
    return z->wert;
  } catch (const Invalid&) {
    // no number: the caller names the value and the reason
    return std::nullopt;
  }
}

// The decimals of a number as written (0 for none or no number).
int nachkomma(std::string_view t) {
  try {
    const auto z = fmtde::ZahlLesen(t, fmtde::Zahlquelle::Austausch);
    // The 0 for "no number" looks like a whole number, so this answer means something only after
    // zahl() has accepted the same text.
    return z ? z->nachkomma : 0;
  } catch (const Invalid&) {
    // no number: zahl() has refused it already
    return 0;
  }
}

}  // namespace

const std::vector<Einstellungsregel>& Einstellungsregeln() {
  // Built once, even when several threads call at the same time. If building throws, nothing is
  // kept and the next call tries again.
  static const std::vector<Einstellungsregel> t = tabelle();
  return t;
}

const Einstellungsregel* SeitenRegel(std::string_view key) {
  // The transparent comparison std::less<> lets find() take the string_view directly, without
  // making a std::string for each lookup.
  static const std::map<std::string, const Einstellungsregel*, std::less<>> index = [] {
    std::map<std::string, const Einstellungsregel*, std::less<>> m;
    // The pointers stay valid because the table is static and is handed out as const, so its rows
    // never move.
    for (const auto& r : Einstellungsregeln()) m.emplace(r.key, &r);
    return m;
  }();
  const auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

const Einstellungsregel* EinstellungsRegel(std::string_view key) {
  const Einstellungsregel* r = SeitenRegel(key);
  // A key that only the pages set gives null here just like an unknown key; a caller that must
  // tell the two apart asks SeitenRegel.
  return r && r->datei ? r : nullptr;
}

// Works with two forms of the value: t without blanks at the edges, and wert as it came in. Kinds
// that test t let " 5 " through, while choices, switches and paths are tested as given, so " 1" is
// no valid switch. Only the reason is returned, not the trimmed text, so an accepted value may
// still carry blanks that the caller has to deal with.
std::string EinstellungsWertPruefen(const Einstellungsregel& r, std::string_view wert) {
  const std::string t = trim(std::string(wert));
  // Counts characters with runeCount, not bytes, so an umlaut does not use up two places. It
  // counts the untrimmed value, blanks at the edges included. With n = 20, a text of 21 characters
  // gives "höchstens 20 Zeichen"; n = 0 switches the limit off.
  auto zuLang = [&](int64_t n) {
    return n > 0 && int64_t(runeCount(wert)) > n ? "höchstens " + std::to_string(n) + " Zeichen" : std::string();
  };
  switch (r.art) {
    case Regelart::Pflicht:
      // Tested on the trimmed text, so a value of blanks alone counts as empty. What passes goes
      // on to the line break and length checks of Zeile.
      if (t.empty()) return "darf nicht leer sein";
      [[fallthrough]];
    case Regelart::Zeile:
      // Looks at the untrimmed value, so a line break at the very end is refused as well.
      if (wert.find_first_of("\r\n") != std::string_view::npos) return "Zeilenumbrüche sind nicht erlaubt";
      return zuLang(r.laenge);
    case Regelart::Text:
      return zuLang(r.laenge);
    case Regelart::Email:
      // The limit of 200 is fixed here, since rows of this kind carry no laenge. An address that
      // is too long gets the same reason as a malformed one.
      if (!t.empty() && (!mailAdresseGueltig(t) || zuLang(200) != "")) return "keine gültige E-Mail-Adresse";
      return "";
    case Regelart::IBAN:
      if (!t.empty() && !schema::IbanGueltig(ohneLeer(t))) return "keine gültige IBAN (Prüfziffer stimmt nicht)";
      return "";
    case Regelart::UStID: {
      // The later checks all use the normalised form. Input that normalises to nothing counts as
      // empty and is accepted.
      const std::string u = betriebe::normUstID(t);
      if (u.empty()) return "";
      if (u.size() > 30) return "höchstens 30 Zeichen";
      if (!schema::UstIdGueltig(u))
        return "keine gültige USt-IdNr. (Aufbau DE + 9 Ziffern, Prüfziffer)";
      return "";
    }
    case Regelart::Land:
      // Has no exception for empty input, unlike BIC and URL below; LandGueltig alone decides.
      return schema::LandGueltig(t) ? "" : "kein Ländercode nach ISO 3166 (z. B. DE)";
    case Regelart::BIC:
      return t.empty() || schema::BicGueltig(t) ? "" : "keine gültige BIC";
    case Regelart::URL:
      if (t.empty()) return "";
      if (!schema::UrlGueltig(t)) return "keine gültige Web-Adresse (http:// oder https://)";
      return zuLang(r.laenge);
    case Regelart::Waehrung:
      return buchstaben(t, 3) && schema::WaehrungGueltig(toUpper(t)) ? ""
                                                                     : "kein Währungscode nach ISO 4217 (z. B. EUR)";
    case Regelart::Auswahl:
      // An empty value passes only where the list itself holds "", as finance_overview_basis does.
      for (const auto& w : r.auswahl)
        if (wert == w) return "";
      return "nicht in der Auswahl (erlaubt: " + join(r.auswahl, ", ") + ")";
    case Regelart::Schalter:
      return wert == "0" || wert == "1" ? "" : "nur 0 oder 1";
    case Regelart::Ganzzahl: {
      // At most 15 characters, sign included, so std::stoll below cannot overflow a 64-bit number.
      // The largest limit in the table has 12 digits, so no allowed value is cut off.
      if (t.empty() || t.size() > 15) return "keine ganze Zahl von " + std::to_string(r.min) + " bis " + std::to_string(r.max);
      // Skips one leading minus. A lone "-" leaves no digits and fails, and a leading "+" is
      // refused as a non-digit.
      size_t i = t[0] == '-' ? 1 : 0;
      bool ziffern = i < t.size();
      for (; i < t.size(); ++i) ziffern = ziffern && t[i] >= '0' && t[i] <= '9';
      // The digit test must come first: std::stoll throws on text without a number and would
      // silently stop at the first foreign character in "12x". For a range of 1 to 12, "13" passes
      // the digit test and fails here, while "007" is read as 7 and passes.
      if (!ziffern || std::stoll(t) < r.min || std::stoll(t) > r.max)
        return "keine ganze Zahl von " + std::to_string(r.min) + " bis " + std::to_string(r.max);
      return "";
    }
    case Regelart::Betrag: {
      if (t.empty()) return "";
      const auto v = zahl(t);
      if (!v || *v < 0) return "kein gültiger Betrag";
      // Comes after zahl(), which has already turned away what is no number.
      if (nachkomma(t) > 2) return "hat zu viele Nachkommastellen (höchstens 2)";
      if (auto m = schema::BetragZuGross("", "", *v); !m.empty()) return m;
      return "";
    }
    case Regelart::Zahl: {
      // Unlike Betrag, empty input is not let through beforehand but goes to the number reader
      // like any other text.
      const auto v = zahl(t);
      if (!v || *v < double(r.min) || *v > double(r.max))
        return "keine Zahl von " + std::to_string(r.min) + " bis " + std::to_string(r.max);
      if (nachkomma(t) > 2) return "hat zu viele Nachkommastellen (höchstens 2)";
      return "";
    }
    case Regelart::Uhrzeit:
      return t.empty() || schema::UhrzeitLesen(t) ? "" : "keine gültige Uhrzeit (HH:MM, 00:00 bis 23:59)";
    case Regelart::Pfad:
      return briefpapierPfadErlaubt(wert) ? "" : "kein Pfad im Upload-Ordner";
    case Regelart::Konto: {
      // Empty and "0" both stand for no account chosen.
      if (t.empty() || t == "0") return "";
      // Checks the form only, up to 15 digits without a sign, so the page can turn an accepted id
      // into a number without overflow.
      bool ziffern = t.size() <= 15;
      for (char c : t) ziffern = ziffern && c >= '0' && c <= '9';
      return ziffern ? "" : "kein Konto der Auswahl";
    }
  }
  // Each case above returns, so this is reached only if art holds a value outside the enumeration.
  return "";
}

// The first matching test decides, so narrow cases stand before wide ones. A key that only the
// pages set and that no test names, such as mileage_rate, ends at the general reason unless
// oeffnetInnennetz claims it.
std::string NichtUebernommenGrund(std::string_view key) {
  if (EinstellungsRegel(key)) return "";
  // Lookups compare keys exactly, so " org_name" is not found although the trimmed key has a rule.
  // This reason points to the blank instead of calling the setting unknown.
  if (key != trim(std::string(key))) return "Schlüssel mit Leerzeichen am Rand";
  if (key == "backup_cron_token" || key == "cron_token") return "Zugangsschlüssel des Zeitplans bleibt je Installation";
  // Must stand before the "mail_" prefix test, which would otherwise catch the password and give
  // the reason for the other mail settings.
  if (key == "mail_password") return "Kennwort wird nie übertragen";
  if (startsWith(key, "mail_") || key == "email_bcc_copy")
    return "Postausgang wird nicht übernommen (nur zur Dokumentation in der Datei)";
  if (startsWith(key, "backup_kennung_")) return "gemerkte Serverkennung gilt nur für diese Installation";
  if (startsWith(key, "scheduler_last_")) return "Stand des Zeitplans dieser Installation";
  if (startsWith(key, "pdf_signature_last_")) return "Stand der Signatur dieser Installation";
  if (oeffnetInnennetz(key)) return "öffnet Verbindungen ins eigene Netz – nur auf der Einstellungsseite änderbar";
  // Both keys have a row in the table, but with datei false, so they get past the first test and
  // receive a reason that asks for a new choice.
  if (key == "vat_default_account_id" || key == "afa_expense_account")
    return "verweist auf ein Konto dieser Installation – bitte hier neu wählen";
  return "keine übertragbare Einstellung";
}

}  // namespace kh::backup
