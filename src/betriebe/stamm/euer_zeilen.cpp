/*
 * Holds the catalogue of EÜR form lines and derives the other views of it: the sorted expense
 * keys, the categories for selection, the form's fixed lines, the non-deductible keys and the
 * lookups by line number. The derived lists that return references are built on first use and kept
 * for the life of the program. The last two functions turn to the database: euerAccountKeys finds
 * the key in force for each account, and euerZuordnungTabelle tells it whether to read the current
 * mapping or the one kept for a closed year.
 */
#include "betriebe/stamm/euer_zeilen.h"

#include <algorithm>
#include <array>

#include "common/error.h"
#include "db/db.h"

namespace kh::betriebe {

const std::map<std::string, euerLineEntry>& EuerZeilen() {
  static const std::map<std::string, euerLineEntry> zeilen = {
      {"income_kleinunternehmer", {12, "111", "Betriebseinnahmen als umsatzsteuerlicher Kleinunternehmer (nach § 19 Abs. 1 UStG)", false, 0}},
      {"income_std", {15, "112", "Umsatzsteuerpflichtige Betriebseinnahmen (ohne solche zum ermäßigten Steuersatz von 0 %)", false, 0}},
      {"income_red", {15, "112", "Umsatzsteuerpflichtige Betriebseinnahmen (ohne solche zum ermäßigten Steuersatz von 0 %)", false, 0}},
      {"income_free", {16, "103", "Betriebseinnahmen, die umsatzsteuerfrei (§ 4 UStG) oder nicht umsatzsteuerbar sind oder nach § 12 Abs. 3 UStG dem ermäßigten Steuersatz von 0 % unterliegen oder für die der Leistungsempfänger die Umsatzsteuer nach § 13b UStG schuldet", false, 0}},
      {"vat_collected", {17, "140", "Vereinnahmte Umsatzsteuer sowie Umsatzsteuer auf unentgeltliche Wertabgaben", false, 0}},
      {"vat_refund", {18, "141", "Vom Finanzamt erstattete und ggf. verrechnete Umsatzsteuer", false, 0}},
      {"asset_disposal", {19, "102", "Veräußerung oder Entnahme von Anlagevermögen", false, 0}},
      {"private_use_vehicle", {20, "106", "Private Kfz-Nutzung", false, 0}},
      {"private_use", {21, "108", "Sonstige Sach-, Nutzungs- und Leistungsentnahmen", false, 0}},
      {"wareneingang", {29, "100", "Waren, Rohstoffe und Hilfsstoffe einschließlich der Nebenkosten", false, 0}},
      {"skonto_erhalten", {29, "100", "Waren, Rohstoffe und Hilfsstoffe einschließlich der Nebenkosten (gemindert um erhaltene Skonti)", false, 0}},
      {"fremdleistung", {30, "110", "Bezogene Fremdleistungen", false, 0}},
      {"personal", {31, "120", "Ausgaben für eigenes Personal (z. B. Gehälter, Löhne und Versicherungsbeiträge)", false, 0}},
      {"afa_gebaeude", {32, "136", "AfA auf Grundstücke/grundstücksgleiche Rechte", false, 0}},
      {"afa_immateriell", {33, "131", "AfA auf immaterielle Wirtschaftsgüter", false, 0}},
      {"afa", {34, "130", "AfA auf bewegliche Wirtschaftsgüter", false, 0}},
      {"sonderabschreibung", {35, "134", "Sonderabschreibungen nach § 7b EStG und § 7g Abs. 5 und 6 EStG", false, 0}},
      {"herabsetzung_7g", {36, "138", "Herabsetzungsbeträge nach § 7g Abs. 2 Satz 3 EStG", false, 0}},
      {"gwg", {37, "132", "Aufwendungen für geringwertige Wirtschaftsgüter nach § 6 Abs. 2 EStG", false, 0}},
      {"sammelposten", {38, "137", "Auflösung Sammelposten nach § 6 Abs. 2a EStG", false, 0}},
      {"restbuchwert", {39, "135", "Restbuchwerte der ausgeschiedenen Anlagegüter", false, 0}},
      {"restbuchwert_gewinn", {39, "135", "Restbuchwerte der ausgeschiedenen Anlagegüter", false, 0}},
      {"raumkosten", {40, "150", "Miete/Pacht für Geschäftsräume und betrieblich genutzte Grundstücke", false, 0}},
      {"doppelte_haushaltsfuehrung", {41, "152", "Aufwendungen für doppelte Haushaltsführung (z. B. Miete)", false, 0}},
      {"nebenkosten", {42, "151", "Sonstige Aufwendungen für betrieblich genutzte Grundstücke (ohne Schuldzinsen und AfA)", false, 0}},
      {"erhaltungsaufwand_gebaeude", {43, "153", "In Zeile 42 enthaltene Erhaltungsaufwendungen", false, 42}},
      {"porto_telefon", {44, "280", "Aufwendungen für Telekommunikation (z. B. Telefon, Internet)", false, 0}},
      {"reisekosten", {45, "221", "Übernachtungs- und Reisenebenkosten bei Geschäftsreisen des Steuerpflichtigen", false, 0}},
      {"fortbildung", {46, "281", "Fortbildungskosten (ohne Reisekosten)", false, 0}},
      {"rechtsberatung", {47, "194", "Kosten für Rechts- und Steuerberatung, Buchführung", false, 0}},
      {"miete_bewegliche", {48, "222", "Miete/Leasing für bewegliche Wirtschaftsgüter (ohne Kfz)", false, 0}},
      {"instandhaltung", {49, "225", "Erhaltungsaufwendungen (z. B. Instandhaltung, Wartung, Reparatur; ohne solche für Gebäude und Kfz)", false, 0}},
      {"versicherung", {50, "223", "Beiträge, Gebühren, Abgaben und Versicherungen (ohne solche für Gebäude und Kfz)", false, 0}},
      {"edv_kosten", {51, "228", "Laufende EDV-Kosten (z. B. Beratung, Wartung, Reparatur)", false, 0}},
      {"buerobedarf", {52, "229", "Arbeitsmittel (z. B. Bürobedarf, Porto, Fachliteratur)", false, 0}},
      {"abfallentsorgung", {53, "226", "Kosten für Abfallbeseitigung und Entsorgung", false, 0}},
      {"verpackung_transport", {54, "227", "Kosten für Verpackung und Transport", false, 0}},
      {"werbung", {55, "224", "Werbekosten (z. B. Inserate, Werbespots, Plakate)", false, 0}},
      {"zinsen_anlagevermoegen", {56, "232", "Schuldzinsen zur Finanzierung von Anschaffungs- und Herstellungskosten von Wirtschaftsgütern des Anlagevermögens (ohne häusliches Arbeitszimmer)", false, 0}},
      {"zinsen", {57, "234", "Übrige Schuldzinsen", false, 0}},
      {"vat_paid", {58, "185", "Gezahlte und nach § 15 UStG abziehbare Vorsteuerbeträge", false, 0}},
      {"vat_remitted", {59, "186", "An das Finanzamt gezahlte und ggf. verrechnete Umsatzsteuer", false, 0}},
      {"ruecklagen", {60, "190", "Rücklagen, stille Reserven und/oder Ausgleichsposten (Übertrag aus Zeile 103)", false, 0}},
      {"geldverkehr", {61, "183", "Übrige unbeschränkt abziehbare Betriebsausgaben (auch zurückgezahlte Hilfen/Zuschüsse aufgrund der Corona-Pandemie)", false, 0}},
      {"sonstige", {61, "183", "Übrige unbeschränkt abziehbare Betriebsausgaben (auch zurückgezahlte Hilfen/Zuschüsse aufgrund der Corona-Pandemie)", false, 0}},
      {"geschenke_abziehbar", {63, "174", "Geschenke", false, 0}},
      {"geschenke_nichtabziehbar", {63, "164", "Geschenke", true, 0}},
      {"bewirtung", {64, "175", "Bewirtungsaufwendungen", false, 0}},
      {"bewirtung_nichtabziehbar", {64, "165", "Bewirtungsaufwendungen", true, 0}},
      {"verpflegung", {65, "171", "Verpflegungsmehraufwendungen", false, 0}},
      {"arbeitszimmer", {66, "172", "Aufwendungen für ein häusliches Arbeitszimmer", false, 0}},
      {"arbeitszimmer_nichtabziehbar", {66, "162", "Aufwendungen für ein häusliches Arbeitszimmer", true, 0}},
      {"tagespauschale", {67, "163", "Tagespauschale für die Tätigkeit in der häuslichen Wohnung", false, 0}},
      {"beschraenkt_sonstige", {68, "177", "Sonstige beschränkt abziehbare Betriebsausgaben", false, 0}},
      {"beschraenkt_sonstige_nichtabziehbar", {68, "168", "Sonstige beschränkt abziehbare Betriebsausgaben (z. B. Gewerbesteuer, Geldbußen)", true, 0}},
      {"kfz_leasing", {69, "144", "Leasingkosten (Kfz)", false, 0}},
      {"kfz_steuer", {70, "145", "Steuern, Versicherungen und Maut (Kfz)", false, 0}},
      {"kfz", {71, "146", "Sonstige tatsächliche Fahrtkosten ohne AfA und Zinsen (z. B. Reparaturen, Wartungen, Treibstoff, Kosten für Flugstrecken, Kosten für öffentliche Verkehrsmittel)", false, 0}},
      {"kfz_nutzungseinlage", {72, "147", "Fahrtkosten für nicht zum Betriebsvermögen gehörende Fahrzeuge (Nutzungseinlage)", false, 0}},
      {"kfz_wege_wohnung", {73, "142", "Fahrtkosten für Wege zwischen Wohnung und erster Betriebsstätte; Familienheimfahrten (pauschaliert oder tatsächlich)", true, 0}},
      {"kfz_wege_wohnung_haben", {73, "142", "Fahrtkosten für Wege zwischen Wohnung und erster Betriebsstätte; Familienheimfahrten (pauschaliert oder tatsächlich)", false, 0}},
      {"kfz_entfernungspauschale", {74, "176", "Mindestens abziehbare Fahrtkosten für Wege zwischen Wohnung und erster Betriebsstätte (Entfernungspauschale); Familienheimfahrten", false, 0}},
      {"nichtabziehbar", {75, "139", "Nicht abziehbare Beträge", true, 0}},
  };
  return zeilen;
}

const std::vector<EuerExpenseKey>& ExpenseLineKeys() {
  static const std::vector<EuerExpenseKey> keys = [] {
    std::vector<EuerExpenseKey> v;
    for (const auto& [key, e] : EuerZeilen())
      if (e.Line > 23) v.push_back({key, e.Line, e.Kennzahl, e.Label, e.NichtAbziehbar});
    std::sort(v.begin(), v.end(), [](const EuerExpenseKey& a, const EuerExpenseKey& b) {
      return a.Line != b.Line ? a.Line < b.Line : a.Key < b.Key;
    });
    return v;
  }();
  return keys;
}

namespace {
// The order here is the order of euerCategories. Of the expense keys, "restbuchwert_gewinn",
// "vat_paid" and "vat_remitted" are left out. The size has to be kept in step with the names: one
// name too many does not compile, one too few leaves a null pointer at the end that would be
// turned into a std::string.
constexpr std::array<const char*, 51> kEuerSchluessel{
    "wareneingang", "skonto_erhalten", "fremdleistung", "personal", "afa_gebaeude", "afa_immateriell", "afa",
    "sonderabschreibung", "herabsetzung_7g", "gwg", "sammelposten", "restbuchwert", "raumkosten",
    "doppelte_haushaltsfuehrung", "nebenkosten", "erhaltungsaufwand_gebaeude", "porto_telefon", "reisekosten",
    "fortbildung", "rechtsberatung", "miete_bewegliche", "instandhaltung", "versicherung", "edv_kosten",
    "buerobedarf", "abfallentsorgung", "verpackung_transport", "werbung", "zinsen_anlagevermoegen", "zinsen",
    "ruecklagen", "geldverkehr", "sonstige", "geschenke_abziehbar", "geschenke_nichtabziehbar", "bewirtung",
    "bewirtung_nichtabziehbar", "verpflegung", "arbeitszimmer", "arbeitszimmer_nichtabziehbar", "tagespauschale",
    "beschraenkt_sonstige", "beschraenkt_sonstige_nichtabziehbar", "kfz_leasing", "kfz_steuer", "kfz",
    "kfz_nutzungseinlage", "kfz_wege_wohnung", "kfz_wege_wohnung_haben", "kfz_entfernungspauschale",
    "nichtabziehbar"};
}  // namespace

std::tuple<int64_t, std::string, bool> euerZeilenText(const std::string& key) {
  const auto& z = EuerZeilen();
  auto it = z.find(key);
  if (it == z.end()) return {0, key, false};
  const auto& e = it->second;
  if (e.Line <= 0) return {0, e.Label, true};
  std::string t = "Zeile " + std::to_string(e.Line);
  if (!e.Kennzahl.empty()) t += " (KZ " + e.Kennzahl + ")";
  t += " – " + e.Label;
  // For "kfz_wege_wohnung" and "kfz_wege_wohnung_haben" this suffix is the only difference, as
  // line, Kennzahl and label are equal. Without it euerCategories would merge the two.
  if (e.NichtAbziehbar) t += " – Spalte „nicht abziehbar“";
  return {e.Line, t, true};
}

std::vector<euerCategory> euerCategories() {
  std::vector<euerCategory> out;
  for (const char* k : kEuerSchluessel) {
    auto [line, text, ok] = euerZeilenText(k);
    // clang before 16 cannot capture a structured binding: the lambda gets
    // a plain reference.
    const std::string& label = text;
    auto gleich = std::find_if(out.begin(), out.end(), [&label](const euerCategory& c) { return c.Label == label; });
    // The first key of a text fixes the position. "geldverkehr" comes first in the array, but
    // "sonstige" then takes over as the key of the shared entry, so choosing that line stores
    // "sonstige".
    if (gleich == out.end()) out.push_back({k, line, text});
    else if (std::string_view(k) == "sonstige") gleich->Key = k;
  }
  return out;
}

// Lines an account can be mapped to are copied from the catalogue; at() throws if one of these
// keys is ever removed there. The totals and the lines for profit, withdrawals and contributions
// have no catalogue key and are written out here.
EuerVordruckInfo EuerVordruck() {
  const auto& z = EuerZeilen();
  EuerVordruckInfo v;
  // The line numbers written out below and those in EuerZeilen have to belong to the same form.
  // When the form is renumbered, the limit of 23 in ExpenseLineKeys must move with the income
  // total.
  v.Jahr = 2026;
  v.Kleinunternehmer = z.at("income_kleinunternehmer");
  v.Steuerpflichtig = z.at("income_std");
  v.Steuerfrei = z.at("income_free");
  v.VereinnahmteUSt = z.at("vat_collected");
  v.ErstatteteUSt = z.at("vat_refund");
  v.Anlagenabgang = z.at("asset_disposal");
  v.KfzNutzung = z.at("private_use_vehicle");
  v.SonstigeEntnahmen = z.at("private_use");
  v.SummeEinnahmen = {23, "159", "Summe Betriebseinnahmen", false, 0};
  v.Vorsteuer = z.at("vat_paid");
  v.GezahlteUSt = z.at("vat_remitted");
  v.NichtAbziehbar = z.at("nichtabziehbar");
  v.SummeAusgaben = {76, "199", "Summe Betriebsausgaben", false, 0};
  v.Gewinn = {93, "290", "Korrigierter Gewinn/Verlust", false, 0};
  v.Entnahmen = {107, "122", "Entnahmen einschließlich Sach-, Leistungs- und Nutzungsentnahmen", false, 0};
  v.Einlagen = {108, "123", "Einlagen einschließlich Sach-, Leistungs- und Nutzungseinlagen", false, 0};
  return v;
}

// Takes the flag from the catalogue, so a new non-deductible entry appears here and in the SQL
// list below without further changes. At present six keys carry it, among them "kfz_wege_wohnung",
// whose name does not show it.
const std::vector<std::string>& EuerNichtAbziehbareSchluessel() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> v;
    for (const auto& [key, e] : EuerZeilen())
      if (e.NichtAbziehbar) v.push_back(key);  // the map is in byte order already
    return v;
  }();
  return keys;
}

// Produces text to be placed behind IN, of the form ('a','b'). The keys are quoted but not
// escaped, so a catalogue key must not contain an apostrophe. At least one flagged entry is needed
// too, as "()" is not a valid list everywhere.
const std::string& euerNichtAbziehbarListe() {
  static const std::string liste = [] {
    std::string s = "(";
    // The text starts as "(" with length 1, so only the first key goes without a comma.
    for (const auto& k : EuerNichtAbziehbareSchluessel()) s += (s.size() > 1 ? ",'" : "'") + k + "'";
    return s + ")";
  }();
  return liste;
}

std::optional<std::pair<std::string, euerLineEntry>> euerHauptEintrag(int line) {
  std::optional<std::pair<std::string, euerLineEntry>> best;
  for (const auto& [key, e] : EuerZeilen()) {
    if (e.Line != line || e.NichtAbziehbar || e.DavonZeile != 0) continue;
    if (!best || e.Label.size() < best->second.Label.size() ||
        (e.Label.size() == best->second.Label.size() && key < best->first))
      best = std::make_pair(key, e);
  }
  return best;
}

std::string EuerKennzahlDerZeile(int line) {
  if (const auto h = euerHauptEintrag(line)) return h->second.Kennzahl;
  for (const auto& [key, e] : EuerZeilen())
    if (e.Line == line) return e.Kennzahl;
  return "";
}

const std::map<std::string, std::string>& euerTeilLabels() {
  static const std::map<std::string, std::string> labels = {
      {"wareneingang", "Waren, Roh- und Hilfsstoffe"},
      {"skonto_erhalten", "abzüglich erhaltener Skonti"},
      {"geldverkehr", "Nebenkosten des Geldverkehrs"},
      {"sonstige", "Sonstige übrige Betriebsausgaben"},
      {"restbuchwert", "Restbuchwert (bei Buchverlust)"},
      {"restbuchwert_gewinn", "Restbuchwert (bei Buchgewinn)"},
      {"income_std", "zum Regelsteuersatz"},
      {"income_red", "zum ermäßigten Steuersatz"},
      {"nebenkosten", "Sonstige Grundstücksaufwendungen"},
      {"erhaltungsaufwand_gebaeude", "Erhaltungsaufwendungen"},
  };
  return labels;
}

// Returns a piece of SQL for a FROM clause, either the table of current rows or a subquery on the
// rows kept for one closed year. Both offer the same three columns, so the caller's query fits
// either.
std::string euerZuordnungTabelle(const db::DB& db, const std::string& von, const std::string& bis) {
  // Without both ends of the period no year can be determined, and the current mapping applies.
  if (von.empty() || bis.empty()) return "`betrieb_euer_accounts`";
  std::optional<db::Row> jahr;
  try {
    // The closed year must contain the whole period. For a closed calendar year 2024, April to
    // June 2024 reads the kept rows, while December 2024 to January 2025 matches no single year
    // and reads the current ones.
    jahr = db.queryOpt("SELECT `id` FROM `fiscal_years` WHERE `is_closed` = 1 AND `start_date` <= ? AND `end_date` >= ? "
                       "ORDER BY `start_date` LIMIT 1",
                       {von, bis});
  } catch (const std::exception&) {
    rethrowWrapped("EÜR: Geschäftsjahr des Zeitraums konnte nicht gelesen werden");
  }
  if (!jahr) return "`betrieb_euer_accounts`";
  // The year id is an integer read from the database and is written into the text, not bound: a
  // placeholder here would come before the caller's own and shift its parameters.
  return "(SELECT `betrieb_id`, `chart_account_id`, `euer_key` FROM `betrieb_euer_accounts_jahre` WHERE "
         "`fiscal_year_id` = " +
         std::to_string(jahr->get<int64_t>(0)) + ")";
}

// The report keys are entered first and the business's rows then overwrite them, so the order of
// the two queries decides which one wins. An account with report key "wareneingang" and a stored
// row "sonstige" ends up as "sonstige"; one with neither is absent from the map.
std::map<int64_t, std::string> euerAccountKeys(const db::DB& db, int64_t betrieb, const std::string& von,
                                               const std::string& bis) {
  std::map<int64_t, std::string> keys;
  try {
    for (const auto& row : db.query("SELECT `id`, COALESCE(`report_key`, '') FROM `chart_of_accounts` WHERE "
                                    "COALESCE(`report_key`, '') <> ''"))
      keys[row.get<int64_t>(0)] = row.get<std::string>(1);
  } catch (const std::exception&) {
    rethrowWrapped("EÜR: Kontenzuordnung (Kontenrahmen) konnte nicht gelesen werden");
  }
  try {
    // The alias is required because the source may be a subquery, which MariaDB does not accept
    // without a name. Rows with an empty key are filtered out so that they cannot overwrite the
    // report key entered above.
    for (const auto& row : db.query("SELECT `chart_account_id`, COALESCE(`euer_key`, '') FROM " +
                                        euerZuordnungTabelle(db, von, bis) +
                                        " ea WHERE `betrieb_id` = ? AND COALESCE(`euer_key`, '') <> ''",
                                    {betrieb}))
      keys[row.get<int64_t>(0)] = row.get<std::string>(1);
  } catch (const std::exception&) {
    rethrowWrapped("EÜR: Kontenzuordnung (Betrieb " + std::to_string(betrieb) + ") konnte nicht gelesen werden");
  }
  return keys;
}

}  // namespace kh::betriebe
