/*
 * Stores bills of quantities in `gaeb_lvs` and `gaeb_lv_items` and turns them back into GAEB
 * documents. An import walks the tree of a parsed document depth first and writes one row per
 * node, numbered through in that order. Reading goes the other way: the rows come flat in sort
 * order and are handed on singly, collected into a list or linked into a tree again by their
 * parent ids. Both directions lean on that order, since a parent has to come before its children.
 * Nested parts such as addresses, outline levels, bidder entries and sub-descriptions travel as
 * JSON text, so each writer and its reader share their keys. The rule for what counts in a bill's
 * total stands in SQL and in C++ and has to stay the same in both.
 */
#include "schema/spalten.h"
#include "betriebe/gaeb/gaeb_lv.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "anschrift/zeichen.h"
#include "betriebe/belege/beleg.h"
#include "betriebe/gaeb/gaeb_abfragen.h"
#include "betriebe/gaeb/gaeb_intern.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"

namespace kh::betriebe {

namespace json = boost::json;

namespace {

// A key that is missing and a value of another kind both give the empty text: {"PLZ": 12345} reads
// as "", {"PLZ": "12345"} as "12345". So a reader built on this does not throw over a single odd
// field.
std::string jsonText(const json::object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return "";
  return std::string(it->value().as_string());
}

// The array a JSON text holds; an empty one when it holds none or does not
// parse (the stored columns are read leniently).
json::array jsonListe(const std::string& s) {
  // The overload with an error code reports bad input through ec instead of throwing, which the
  // lenient reading depends on. An empty column text is not valid JSON and ends in the empty array
  // too.
  boost::system::error_code ec;
  json::value v = json::parse(s, ec);
  if (ec || !v.is_array()) return {};
  return std::move(v.as_array());
}

// The keys are the stored format: adresseAusJSON looks them up by the same spelling, and a renamed
// key would make the field read as empty from rows written before. Empty fields are written as
// well, so the text is an object even for an empty address.
std::string adresseJSON(const gaeb::Adresse& a) {
  json::object o;
  o["Name1"] = a.Name1;
  o["Name2"] = a.Name2;
  o["Strasse"] = a.Strasse;
  o["PLZ"] = a.PLZ;
  o["Ort"] = a.Ort;
  o["Land"] = a.Land;
  o["Telefon"] = a.Telefon;
  o["Email"] = a.Email;
  o["Kontakt"] = a.Kontakt;
  o["UStID"] = a.UStID;
  return json::serialize(o);
}

gaeb::Adresse adresseAusJSON(const std::string& s) {
  gaeb::Adresse a;
  boost::system::error_code ec;
  json::value v = json::parse(s, ec);
  if (ec || !v.is_object()) return a;  // unreadable: the address stays empty
  const json::object& o = v.as_object();
  a.Name1 = jsonText(o, "Name1");
  a.Name2 = jsonText(o, "Name2");
  a.Strasse = jsonText(o, "Strasse");
  a.PLZ = jsonText(o, "PLZ");
  a.Ort = jsonText(o, "Ort");
  a.Land = jsonText(o, "Land");
  a.Telefon = jsonText(o, "Telefon");
  a.Email = jsonText(o, "Email");
  a.Kontakt = jsonText(o, "Kontakt");
  a.UStID = jsonText(o, "UStID");
  return a;
}

// No extra elements are stored as NULL, not as "{}". The query turns that NULL into an empty text,
// which Dokument reads as an empty object.
db::Value extraJSON(const std::map<std::string, std::string>& x) {
  if (x.empty()) return db::Null{};
  json::object o;
  for (const auto& [k, v] : x) o[k] = v;
  return json::serialize(o);
}

// A bill without outline levels is stored as the JSON text "null" and not as SQL NULL;
// gliederungAusJSON finds no array in it and gives no levels. The order of the array is the order
// of the levels.
std::string gliederungJSON(const std::vector<gaeb::Stufe>& g) {
  if (g.empty()) return "null";
  json::array arr;
  for (const gaeb::Stufe& s : g) {
    json::object o;
    o["Typ"] = s.Typ;
    o["Label"] = s.Label;
    o["Laenge"] = s.Laenge;
    o["Num"] = s.Num;
    if (!s.ExtraXML.empty()) o["x"] = s.ExtraXML;
    arr.push_back(std::move(o));
  }
  return json::serialize(arr);
}

// Rebuilds the levels in stored order. An entry that is no object is dropped, which moves the
// later levels up by one; a field of the wrong kind leaves the default of the level instead.
std::vector<gaeb::Stufe> gliederungAusJSON(const std::string& s) {
  std::vector<gaeb::Stufe> out;
  for (const json::value& e : jsonListe(s)) {  // unreadable or null: no levels
    if (!e.is_object()) continue;
    const json::object& o = e.as_object();
    gaeb::Stufe st;
    st.Typ = jsonText(o, "Typ");
    st.Label = jsonText(o, "Label");
    if (auto it = o.find("Laenge"); it != o.end() && it->value().is_int64())
      st.Laenge = static_cast<int>(it->value().as_int64());
    if (auto it = o.find("Num"); it != o.end() && it->value().is_bool()) st.Num = it->value().as_bool();
    st.ExtraXML = jsonText(o, "x");
    out.push_back(std::move(st));
  }
  return out;
}

// The shared bill query. The position figures come from one grouped pass
// over the items of the bills the query is about (`auswahl`, a condition on
// `lv_id` with its own parameters), not from a scan per figure; without a
// condition the figures are left out (0) and no item is read.
std::string lvSQL(const db::Dialect& d, const std::string& auswahl) {
  // In MariaDB's default mode || is the logical OR and would give a number, hence CONCAT there;
  // SQLite joins texts with ||. The COALESCE around both names matters because one NULL would make
  // the whole name NULL.
  const std::string person = d == db::kMariaDB
                                 ? "CONCAT(COALESCE(c.`first_name`, ''), ' ', COALESCE(c.`last_name`, ''))"
                                 : "COALESCE(c.`first_name`, '') || ' ' || COALESCE(c.`last_name`, '')";
  // The columns are read by position in scanGaebLV, so a column added or moved here has to be
  // added or moved there as well. The placeholders of `auswahl` stand inside the join and thus
  // before those of the WHERE clause a caller appends; parameters are bound in that order. A bill
  // without items has no row in the grouped join, and COALESCE makes its figures 0.
  return "SELECT l.`id`, l.`betrieb_id`, l.`customer_id`, l.`project_id`, l.`offer_id`, COALESCE(l.`name`, ''), "
         "COALESCE(l.`phase`, ''), COALESCE(l.`gaeb_version`, ''), COALESCE(l.`project_name`, ''), "
         "COALESCE(l.`project_label`, ''), COALESCE(l.`lv_name`, ''), COALESCE(l.`lv_label`, ''), "
         "COALESCE(l.`boq_id`, ''), COALESCE(l.`boq_xml_id`, ''), COALESCE(l.`owner_name`, ''), "
         "COALESCE(l.`owner_address`, ''), COALESCE(l.`award_no`, ''), COALESCE(l.`contract_no`, ''), "
         "COALESCE(l.`site_name`, ''), COALESCE(l.`currency`, ''), COALESCE(l.`breakdown`, ''), "
         "COALESCE(l.`source_program`, ''), COALESCE(l.`file_name`, ''), COALESCE(l.`file_path`, ''), "
         "COALESCE(l.`notes`, ''), l.`created_at`, COALESCE(l.`extra_xml`, ''), "
         "COALESCE(NULLIF(TRIM(COALESCE(c.`company_name`, '')), ''), TRIM(" + person + "), ''), "
         "COALESCE(p.`name`, ''), COALESCE(p.`project_number`, ''), COALESCE(d.`document_number`, ''), " +
         (auswahl.empty() ? std::string("0, 0, 0.0, 0 ")
                          : std::string("COALESCE(a.`n`, 0), COALESCE(a.`bepreist`, 0), COALESCE(a.`summe`, 0), "
                                        "COALESCE(a.`nicht`, 0) ")) +
         "FROM `gaeb_lvs` l LEFT JOIN `customers` c ON c.`id` = l.`customer_id` "
         "LEFT JOIN `erp_projects` p ON p.`id` = l.`project_id` LEFT JOIN `documents` d ON d.`id` = l.`offer_id` " +
         (auswahl.empty()
              ? std::string()
              // Markup items count in the total only, not as positions.
              : "LEFT JOIN (SELECT i.`lv_id`, SUM(CASE WHEN i.`node_type` = 'position' THEN 1 ELSE 0 END) AS `n`, "
                "SUM(CASE WHEN i.`node_type` = 'position' AND i.`unit_price` <> 0 THEN 1 ELSE 0 END) AS `bepreist`, "
                "SUM(CASE WHEN COALESCE(i.`provis`, '') <> 'WithoutTotal' AND i.`alternative` = 0 AND "
                "COALESCE(i.`not_offered`, 0) = 0 THEN i.`total_price` ELSE 0 END) AS `summe`, SUM(CASE WHEN "
                "i.`node_type` = 'position' AND COALESCE(i.`not_offered`, 0) <> 0 THEN 1 ELSE 0 END) AS `nicht` "
                "FROM `gaeb_lv_items` i WHERE i.`node_type` IN ('position', 'zuschlag') AND " +
                    auswahl + " GROUP BY i.`lv_id`) a ON a.`lv_id` = l.`id` ");
}

// Reads one row of lvSQL with a running index, so the order of the statements is the order of the
// select list. The three links to customer, project and offer may be NULL and stay optional.
GaebLV scanGaebLV(const db::Row& r) {
  GaebLV lv;
  size_t i = 0;
  lv.ID = r.get<int64_t>(i++);
  lv.BetriebID = r.get<int64_t>(i++);
  lv.CustomerID = r.opt<int64_t>(i++);
  lv.ProjectID = r.opt<int64_t>(i++);
  lv.OfferID = r.opt<int64_t>(i++);
  for (std::string* s : {&lv.Name, &lv.Phase, &lv.Version, &lv.ProjectName, &lv.ProjectLabel, &lv.LVName, &lv.LVLabel,
                         &lv.BoQID, &lv.BoQXMLID, &lv.OwnerName})
    *s = r.get<std::string>(i++);
  lv.OwnerAddress = adresseAusJSON(r.get<std::string>(i++));
  for (std::string* s : {&lv.AwardNo, &lv.ContractNo, &lv.SiteName, &lv.Currency}) *s = r.get<std::string>(i++);
  lv.Gliederung = gliederungAusJSON(r.get<std::string>(i++));
  for (std::string* s : {&lv.Programm, &lv.FileName, &lv.FilePath, &lv.Notes}) *s = r.get<std::string>(i++);
  lv.CreatedAt = normalizeDateTime(r.at(i++));
  lv.ExtraXML = r.get<std::string>(i++);
  for (std::string* s : {&lv.CustomerName, &lv.ProjektName, &lv.ProjektNummer, &lv.OfferNumber})
    *s = r.get<std::string>(i++);
  lv.Positionen = r.get<int64_t>(i++);
  lv.Bepreist = r.get<int64_t>(i++);
  // The database adds binary floating point values, so the sum is brought back to cents: 0.1 + 0.2
  // arrives as 0.30000000000000004 and becomes 0.30. GaebZahlen::in rounds in the same way, which
  // keeps both ways of counting comparable.
  lv.Summe = money::RoundN(r.get<double>(i++), 2);
  lv.NichtAngeboten = r.get<int64_t>(i++);
  return lv;
}

}  // namespace

// The order of this select list is the order in which gaebPositionenLesen takes the columns. The
// left joins keep items without an article in the result. `price_net` comes from the variant, then
// from its product, then 0. The id as second sort key settles the order of rows that share a
// `sort_order`.
const char* const kGaebPositionenSQL =
    "SELECT i.`id`, i.`lv_id`, i.`parent_id`, i.`sort_order`, COALESCE(i.`node_type`, ''), COALESCE(i.`xml_id`, ''), "
    "COALESCE(i.`rno_part`, ''), COALESCE(i.`rno_index`, ''), COALESCE(i.`oz`, ''), COALESCE(i.`short_text`, ''), "
    "COALESCE(i.`long_text`, ''), i.`quantity`, i.`qty_tbd`, COALESCE(i.`unit`, ''), i.`unit_price`, "
    "i.`total_price`, COALESCE(i.`provis`, ''), i.`lump_sum`, i.`alternative`, COALESCE(i.`aln_group`, ''), "
    "COALESCE(i.`aln_ser`, ''), i.`markup_pct`, COALESCE(i.`bidder_texts`, ''), i.`variant_id`, "
    "COALESCE(i.`not_offered`, 0), COALESCE(v.`sku`, ''), COALESCE(p.`name`, ''), "
    "COALESCE(v.`price_net`, p.`price_net`, 0), COALESCE(i.`sub_descr`, ''), COALESCE(i.`text_xml`, ''), "
    "COALESCE(i.`extra_xml`, ''), COALESCE(i.`outline_xml`, '') "
    "FROM `gaeb_lv_items` i LEFT JOIN `product_variants` v ON v.`id` = i.`variant_id` "
    "LEFT JOIN `products` p ON p.`id` = v.`product_id` WHERE i.`lv_id` = ? ORDER BY i.`sort_order`, i.`id`";

namespace {

// A text column copied straight from the row (the items of a bill are read
// by the ten thousand); other kinds through the usual conversion.
std::string textAus(const db::Row& r, size_t i) {
  // The column's own string is copied without a conversion; NULL or a number holds no string here
  // and takes the branch below.
  if (const auto* t = std::get_if<std::string>(&r.at(i).storage())) return *t;
  return r.get<std::string>(i);
}

}  // namespace

// Every item of a bill, counted from the index alone: room for the records
// is made once, so that none is moved while they are read.
const char* const kGaebPositionenZahlSQL = "SELECT COUNT(*) FROM `gaeb_lv_items` WHERE `lv_id` = ?";

// Read row by row (no record per row first): a bill may have tens of
// thousands of items.
void gaebPositionenLesen(const db::DB& db, int64_t lvID, const std::function<void(GaebPosition&)>& fn) {
  // Depth of the items read so far, by id. It can be filled in one pass because the import numbers
  // a parent before its children: a section gets 0, a section inside it 1, a position in that one
  // 2. An item whose parent has not been read gets depth 1.
  std::unordered_map<int64_t, int> tiefen;
  db.each(kGaebPositionenSQL, {lvID}, [&](const db::Row& r) {
    GaebPosition p;
    size_t i = 0;
    p.ID = r.get<int64_t>(i++);
    p.LVID = r.get<int64_t>(i++);
    p.ParentID = r.opt<int64_t>(i++);
    p.Sort = r.get<int64_t>(i++);
    for (std::string* s : {&p.Art, &p.XMLID, &p.RNoPart, &p.RNoIndex, &p.OZ, &p.Kurztext, &p.Langtext})
      *s = textAus(r, i++);
    p.Menge = r.get<double>(i++);
    p.MengeOffen = r.get<int64_t>(i++) != 0;
    p.Einheit = textAus(r, i++);
    p.EP = r.get<double>(i++);
    p.GP = r.get<double>(i++);
    p.Bedarf = textAus(r, i++);
    p.Pauschal = r.get<int64_t>(i++) != 0;
    p.Alternative = r.get<int64_t>(i++) != 0;
    p.AltGruppe = textAus(r, i++);
    p.AltNr = textAus(r, i++);
    p.Zuschlag = r.get<double>(i++);
    // The JSON parser is spared for the items without bidder entries; the sub-descriptions below
    // are treated the same way.
    if (std::string b = textAus(r, i++); !b.empty()) p.Bieter = bieterAusJSON(b);
    p.VariantID = r.opt<int64_t>(i++);
    p.NichtAngeboten = r.get<int64_t>(i++) != 0;
    // Inside this branch the three article columns are read with offsets and i stays where it is.
    if (p.VariantID) {
      // SKU – name; a missing one leaves the other without the dash
      p.ArtikelLabel = join(nichtLeereTexte({textAus(r, i), textAus(r, i + 1)}), " \u2013 ");
      p.ArtikelPreis = r.get<double>(i + 2);
    }
    // Steps over SKU, product name and price whether or not there is an article. Moved into the
    // branch above, it would shift the following columns for items without one.
    i += 3;
    if (std::string u = textAus(r, i++); !u.empty()) p.Unter = unterAusJSON(u);
    p.TextXML = textAus(r, i++);
    p.ExtraXML = textAus(r, i++);
    p.KurzXML = textAus(r, i++);
    // Set for top items too, so that their children find an entry of 0 in the map.
    p.Tiefe = 0;
    if (p.ParentID) {
      auto it = tiefen.find(*p.ParentID);
      p.Tiefe = (it == tiefen.end() ? 0 : it->second) + 1;
    }
    tiefen[p.ID] = p.Tiefe;
    // The record lives for this one call and is passed as a mutable reference, so the receiver may
    // move its texts out, as Positionen does. A receiver that keeps a pointer to it would be left
    // with a dangling one.
    fn(p);
  });
}

// The number is written for each entry, the other fields when they hold something; a missing key
// reads back as the empty text, so nothing is lost by leaving it out.
db::Value unterJSON(const std::vector<gaeb::Unterbeschreibung>& u) {
  if (u.empty()) return db::Null{};
  json::array arr;
  for (const gaeb::Unterbeschreibung& e : u) {
    json::object o;
    o["n"] = e.Nr;
    if (!e.Kurztext.empty()) o["k"] = e.Kurztext;
    if (!e.Langtext.empty()) o["l"] = e.Langtext;
    if (!e.TextXML.empty()) o["x"] = e.TextXML;
    if (!e.KurzXML.empty()) o["o"] = e.KurzXML;
    // The presence of the key carries HatMenge. A stated quantity of 0 is written as 0 and stays
    // distinct from no quantity at all.
    if (e.HatMenge) o["q"] = e.Menge;
    if (!e.Einheit.empty()) o["u"] = e.Einheit;
    arr.push_back(std::move(o));
  }
  return json::serialize(arr);
}

std::vector<gaeb::Unterbeschreibung> unterAusJSON(const std::string& s) {
  std::vector<gaeb::Unterbeschreibung> out;
  for (const json::value& v : jsonListe(s)) {  // read leniently like the bidder entries
    if (!v.is_object()) continue;
    const json::object& o = v.as_object();
    gaeb::Unterbeschreibung u;
    u.Nr = jsonText(o, "n");
    u.Kurztext = jsonText(o, "k");
    u.Langtext = jsonText(o, "l");
    u.TextXML = jsonText(o, "x");
    u.KurzXML = jsonText(o, "o");
    // is_number accepts whole numbers as well as fractions, so both 12 and 17.5 are read as a
    // quantity. Without the key, HatMenge is not set.
    if (auto it = o.find("q"); it != o.end() && it->value().is_number()) {
      u.Menge = it->value().to_number<double>();
      u.HatMenge = true;
    }
    u.Einheit = jsonText(o, "u");
    out.push_back(std::move(u));
  }
  return out;
}

// Entries keep their order. The mark is written even when empty, while id, text and question are
// left out when empty and read back as empty texts.
db::Value bieterJSON(const std::vector<gaeb::Bieterangabe>& b) {
  if (b.empty()) return db::Null{};
  json::array arr;
  for (const gaeb::Bieterangabe& e : b) {
    json::object o;
    o["m"] = e.Marke;
    if (!e.ID.empty()) o["id"] = e.ID;
    if (!e.Text.empty()) o["t"] = e.Text;
    if (!e.Frage.empty()) o["f"] = e.Frage;
    arr.push_back(std::move(o));
  }
  return json::serialize(arr);
}

std::vector<gaeb::Bieterangabe> bieterAusJSON(const std::string& s) {
  std::vector<gaeb::Bieterangabe> out;
  for (const json::value& e : jsonListe(s)) {  // unreadable: no entries
    if (!e.is_object()) continue;
    const json::object& o = e.as_object();
    // The braces fill the record by position: mark, id, text, question. Reordering the members of
    // gaeb::Bieterangabe would swap the texts here without a compile error.
    out.push_back({jsonText(o, "m"), jsonText(o, "id"), jsonText(o, "t"), jsonText(o, "f")});
  }
  return out;
}

// The order of the list is the order of preference; the result is empty when no text is left.
std::string firstNonEmptyStr(const std::vector<std::string>& texte) {
  std::vector<std::string> v = nichtLeereTexte(texte);
  return v.empty() ? "" : v.front();
}

// For phase "83" the text begins with "X83 ", followed by the name that gaeb::PhaseName gives for
// it.
std::string GaebLV::PhaseName() const { return "X" + Phase + " " + gaeb::PhaseName(Phase); }

// Tells whether an item's total goes into the bill's total: positions and markup items do,
// sections do not, and neither do provisional items without total, alternatives and items not
// offered. The sum in lvSQL and GaebZahlen::zaehlen apply the same conditions; a change to one
// belongs in all three, or list, bill page and files would show different totals.
bool GaebPosition::Summenwirksam() const {
  return (Art == "position" || Art == "zuschlag") && Bedarf != "WithoutTotal" && !Alternative && !NichtAngeboten;
}

// Builds the label from the marks that apply, joined by a middle dot: a provisional item without
// total at a lump sum reads "Bedarfsposition ohne GB · Pauschal". An ordinary position has no
// marks and gives an empty text.
std::string GaebPosition::ArtLabel() const {
  std::vector<std::string> teile;
  if (Bedarf == "WithTotal") teile.push_back("Bedarfsposition mit GB");
  else if (Bedarf == "WithoutTotal") teile.push_back("Bedarfsposition ohne GB");
  // Members of an alternative group carry the group name, base position and alternatives alike, so
  // the flag is asked first. An item in a group without the flag is the base position.
  if (Alternative) teile.push_back("Wahlposition");
  else if (!AltGruppe.empty()) teile.push_back("Grundposition");
  if (Pauschal) teile.push_back("Pauschal");
  if (MengeOffen) teile.push_back("Menge nach Aufwand");
  return join(teile, " \u00B7 ");
}

// Runs the import in a transaction of its own and returns the id of the new bill. The whole work
// sits in the lambda, beginning with the transaction, and the document is just read, so a further
// run would start from the same state.
int64_t GaebRepository::Importieren(int64_t betriebID, const gaeb::Dokument* d, const std::string& name,
                                    const std::string& fileName, const std::string& filePath, int64_t customerID,
                                    int64_t projectID, int64_t userID) const {
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    const int64_t id = ImportierenTx(tx, betriebID, d, name, fileName, filePath, customerID, projectID, userID);
    tx.commit();
    return id;
  });
}

// Writes the bill and its tree inside the caller's transaction and leaves the commit to the
// caller. Positions are checked one after the other between the inserts, so a refusal can come
// when earlier rows are already written: after an exception the transaction must not be committed.
int64_t GaebRepository::ImportierenTx(db::Tx& tx, int64_t betriebID, const gaeb::Dokument* d,
                                      const std::string& name, const std::string& fileName,
                                      const std::string& filePath, int64_t customerID, int64_t projectID,
                                      int64_t userID) const {
  if (!d) throw Invalid("kein Leistungsverzeichnis");
  // A name the user gave is held to its column; one taken from the file's
  // labels is shortened to it, as those labels are stored whole beside it.
  std::string bez = anschrift::trimLeer(name);
  // Without a given name the first label that is not empty is taken, from the project label down
  // to the file name; the fixed word at the end of the list makes sure that there is one.
  if (!bez.empty())
    bez = schema::WertPruefen("gaeb_lvs", "name", bez, fmtde::Zahlquelle::Formular, "Bezeichnung");
  else
    bez = gaebSchnitt(firstNonEmptyStr({d->ProjektBz, d->Projekt, d->LVBez, d->LVName, fileName, "Leistungsverzeichnis"}),
                      "gaeb_lvs", "name");
  std::string waehrung = toUpper(anschrift::trimLeer(d->Waehrung));
  // The length is counted in bytes, and the euro sign takes exactly three in UTF-8, so it would
  // pass as a currency code without the second test. "eur" becomes "EUR" one line above; an empty
  // text or "Euro" falls back to EUR.
  if (waehrung.size() != 3 || waehrung == "\u20AC") waehrung = "EUR";
  const std::string jetzt = uhr::jetztText();
  const std::string owner = adresseJSON(d->Auftraggeber), gliederung = gliederungJSON(d->Gliederung);
  // the file's texts held to their columns before anything is written: a
  // longer one refuses the file naming the field and the value
  const std::string phase =
      anschrift::trimLeer(d->Phase).empty()
          ? std::string("83")
          : schema::WertPruefen("gaeb_lvs", "phase", anschrift::trimLeer(d->Phase), fmtde::Zahlquelle::Austausch,
                                "Datenaustauschphase (DP)");
  // The insert below picks these values by number, for example kopf[7] for the owner's name and
  // kopf[8] for the award number. An entry added in the middle shifts all numbers after it, so the
  // parameter list has to be changed along with it.
  const std::vector<db::Value> kopf = {
      gaebText(d->Version, "gaeb_lvs", "gaeb_version", "GAEB-Version"),
      gaebText(d->Projekt, "gaeb_lvs", "project_name", "Projekt (NamePrj)"),
      gaebText(d->ProjektBz, "gaeb_lvs", "project_label", "Projektbezeichnung (LblPrj)"),
      gaebText(d->LVName, "gaeb_lvs", "lv_name", "LV-Name"),
      gaebText(d->LVBez, "gaeb_lvs", "lv_label", "LV-Bezeichnung (LblBoQ)"),
      gaebText(d->BoQID, "gaeb_lvs", "boq_id", "LV-Kennung"),
      gaebText(d->BoQXMLID, "gaeb_lvs", "boq_xml_id", "LV-ID (BoQ ID)"),
      gaebText(d->Auftraggeber.Name1, "gaeb_lvs", "owner_name", "Auftraggeber (Name1)"),
      gaebText(d->Vergabenummer, "gaeb_lvs", "award_no", "Vergabenummer"),
      gaebText(d->Vertragsnr, "gaeb_lvs", "contract_no", "Vertragsnummer"),
      gaebText(d->Baustelle, "gaeb_lvs", "site_name", "Baustelle"),
      gaebText(d->Programm, "gaeb_lvs", "source_program", "Programm"),
      gaebText(fileName, "gaeb_lvs", "file_name", "Dateiname"),
      gaebText(filePath, "gaeb_lvs", "file_path", "Dateipfad"),
  };

  {
    int64_t id = 0;
    try {
      id = tx.exec("INSERT INTO `gaeb_lvs` (`betrieb_id`, `customer_id`, `project_id`, `name`, `phase`, "
                   "`gaeb_version`, `project_name`, `project_label`, `lv_name`, `lv_label`, `boq_id`, `boq_xml_id`, "
                   "`owner_name`, `owner_address`, `award_no`, `contract_no`, `site_name`, `currency`, `breakdown`, "
                   "`source_program`, `file_name`, `file_path`, `created_by`, `created_at`, `updated_at`, `extra_xml`) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {betriebID, gaebIDOderNull(customerID), gaebIDOderNull(projectID), bez, phase, kopf[0], kopf[1],
                    kopf[2], kopf[3], kopf[4], kopf[5], kopf[6], kopf[7], owner, kopf[8], kopf[9], kopf[10], waehrung,
                    gliederung, kopf[11], kopf[12], kopf[13], gaebIDOderNull(userID), jetzt,
                    jetzt, extraJSON(d->ExtraXML)})
               .lastInsertId;
    } catch (const std::exception& e) {
      // A transient database error goes on as it was thrown, so that a caller can still tell it by
      // its type; other errors are wrapped in a message for the user.
      if (db::isTransient(e)) throw;
      rethrowWrapped("Leistungsverzeichnis konnte nicht gespeichert werden");
    }
    // One counter for the whole tree, not one per section: a section gets 1, its two positions 2
    // and 3, the next section 4. Sorting by it alone restores the order of the document with
    // parents before children.
    int64_t sort = 0;
    // A std::function, as a plain lambda has no name by which it could call itself. Each node is
    // inserted before its children, because they store its new row id as their parent; top nodes
    // pass no parent.
    std::function<void(const std::vector<gaeb::Knoten>&, std::optional<int64_t>)> einfuegen =
        [&](const std::vector<gaeb::Knoten>& liste, std::optional<int64_t> parent) {
          for (const gaeb::Knoten& k : liste) {
            double gp = k.GP;
            // A total given in the file is kept. If there is a unit price but no total, it is
            // worked out: 0.01 on a quantity of 50 gives 0.50. With an open quantity nothing is
            // worked out and the total stays 0.
            if (k.HatEP && k.GP == 0 && !k.MengeOffen) gp = money::RoundN(k.EP * k.Menge, 2);
            // the file's numbers, and the total made of them, held to their
            // columns: refused with the item named, alike on both engines
            const std::string pos = "Position " + k.OZ + ", ";
            // The checks run on the computed total too, since price and quantity can each fit
            // their columns while their product does not. `pos` puts the ordinal number into the
            // message, so the user finds the item in the file.
            schema::MengePruefen("gaeb_lv_items", "quantity", k.Menge, pos + "Menge");
            schema::BetragPruefen("gaeb_lv_items", "unit_price", k.EP, pos + "Einheitspreis");
            schema::BetragPruefen("gaeb_lv_items", "total_price", gp, pos + "Gesamtpreis");
            // and its texts: a longer one refuses the file, never cut
            const db::Value xmlID = gaebText(k.ID, "gaeb_lv_items", "xml_id", pos + "ID");
            const db::Value rnoTeil = gaebText(k.RNoPart, "gaeb_lv_items", "rno_part", pos + "OZ-Teil (RNoPart)");
            const db::Value rnoIndex = gaebText(k.RNoIndex, "gaeb_lv_items", "rno_index", pos + "OZ-Index (RNoIndex)");
            const db::Value oz = gaebText(k.OZ, "gaeb_lv_items", "oz", pos + "Ordnungszahl");
            const db::Value kurz = gaebText(k.Kurztext, "gaeb_lv_items", "short_text", pos + "Kurztext");
            const db::Value einheit = gaebText(k.Einheit, "gaeb_lv_items", "unit", pos + "Einheit (QU)");
            const db::Value bedarf = gaebText(k.Bedarf, "gaeb_lv_items", "provis", pos + "Bedarfsposition (Provis)");
            const db::Value altGruppe = gaebText(k.AltGruppe, "gaeb_lv_items", "aln_group", pos + "Alternativgruppe");
            const db::Value altNr = gaebText(k.AltNr, "gaeb_lv_items", "aln_ser", pos + "Alternativnummer");
            int64_t kid = 0;
            try {
              kid = tx.exec("INSERT INTO `gaeb_lv_items` (`lv_id`, `parent_id`, `sort_order`, `node_type`, `xml_id`, "
                            "`rno_part`, `rno_index`, `oz`, `short_text`, `long_text`, `quantity`, `qty_tbd`, `unit`, "
                            "`unit_price`, `total_price`, `provis`, `lump_sum`, `alternative`, `aln_group`, "
                            "`aln_ser`, `markup_pct`, `bidder_texts`, `sub_descr`, `text_xml`, `extra_xml`, "
                            "`outline_xml`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "?, ?, ?)",
                            {id, parent, ++sort, k.Art, xmlID, rnoTeil, rnoIndex, oz, kurz,
                             k.Langtext.empty() ? db::Value(db::Null{}) : db::Value(k.Langtext), k.Menge,
                             k.MengeOffen ? 1 : 0, einheit, k.EP, gp, bedarf, k.Pauschal ? 1 : 0,
                             k.Alternative ? 1 : 0, altGruppe, altNr,
                             k.Zuschlag, bieterJSON(k.Bieter), unterJSON(k.Unter),
                             k.TextXML.empty() ? db::Value(db::Null{}) : db::Value(k.TextXML),
                             k.ExtraXML.empty() ? db::Value(db::Null{}) : db::Value(k.ExtraXML),
                             k.KurzXML.empty() ? db::Value(db::Null{}) : db::Value(k.KurzXML)})
                        .lastInsertId;
            } catch (const std::exception& e) {
              // The same split as for the bill's row: transient errors pass unchanged, others name
              // the position.
              if (db::isTransient(e)) throw;
              rethrowWrapped("Position " + k.OZ + " konnte nicht gespeichert werden");
            }
            // Nested calls share the counter and the bill's id; just the parent changes.
            einfuegen(k.Kinder, kid);
          }
        };
    einfuegen(d->Knoten, std::nullopt);
    return id;
  }
}

// Lists the bills of one business, newest first; a projectID of 0 or less means no restriction to
// a project.
std::vector<GaebLV> GaebRepository::Liste(int64_t betriebID, int64_t projectID) const {
  // The condition is used twice: in the subquery that limits the items to be summed, and in the
  // outer WHERE that picks the bills. Both uses have to select the same bills, otherwise a listed
  // bill would show zeros.
  std::string filter = "`betrieb_id` = ?";
  db::Params eins{betriebID};
  if (projectID > 0) {
    filter += " AND `project_id` = ?";
    eins.push_back(projectID);
  }
  // The outer query joins further tables, so its columns need the alias: the filter becomes
  // "l.`betrieb_id` = ? AND l.`project_id` = ?". The first column gets its "l." from the text in
  // front, the second from the replacement, which relies on the exact spelling " AND `".
  std::string sql = lvSQL(DB.dialect(), "i.`lv_id` IN (SELECT `id` FROM `gaeb_lvs` WHERE " + filter + ")") +
                    "WHERE l." + replaceAll(filter, " AND `", " AND l.`");
  db::Params p = eins;
  // The parameters go in twice, first for the subquery and then for the WHERE; with business 3 and
  // project 7 the list is 3, 7, 3, 7.
  p.insert(p.end(), eins.begin(), eins.end());
  sql += " ORDER BY l.`created_at` DESC, l.`id` DESC";
  std::vector<GaebLV> out;
  for (const db::Row& r : DB.query(sql, p)) out.push_back(scanGaebLV(r));
  return out;
}

// Reads one bill with its figures. The id is bound twice, for the grouped items and for the bill
// itself. An unknown id throws GaebLVNichtGefunden.
GaebLV GaebRepository::Get(int64_t id) const {
  auto r = DB.queryOpt(lvSQL(DB.dialect(), "i.`lv_id` = ?") + "WHERE l.`id` = ?", {id, id});
  if (!r) throw GaebLVNichtGefunden();
  return scanGaebLV(*r);
}

// Like Get, but no item is read: Positionen, Bepreist, Summe and NichtAngeboten are 0 and say
// nothing about the bill. For callers that need the header fields alone.
GaebLV GaebRepository::Kopf(int64_t id) const {
  auto r = DB.queryOpt(lvSQL(DB.dialect(), "") + "WHERE l.`id` = ?", {id});
  if (!r) throw GaebLVNichtGefunden();
  return scanGaebLV(*r);
}

// Adds one item to the running figures in the way the SQL of lvSQL does. Sections are passed over,
// markup items go into the sum but not into the counts. A position not offered still counts as a
// position, and also as priced if it has a unit price, but adds nothing to the sum.
void GaebZahlen::zaehlen(const GaebPosition& p) {
  if (p.Art != "position" && p.Art != "zuschlag") return;
  if (p.Art == "position") {
    ++positionen_;
    if (p.EP != 0) ++bepreist_;
    if (p.NichtAngeboten) ++nichtAngeboten_;
  }
  if (p.Bedarf == "WithoutTotal" || p.Alternative || p.NichtAngeboten) return;
  const double t = summe_ + p.GP;
  // Compensated summation: what the addition above lost to rounding is collected in rest_, taken
  // from the larger operand first. Adding 1e16, 1 and -1e16 leaves 0 in summe_ and 1 in rest_,
  // together the right 1. In exact arithmetic the term is zero, so the brackets must stay and
  // relaxed floating point options would remove it.
  rest_ += std::abs(summe_) >= std::abs(p.GP) ? (summe_ - t) + p.GP : (p.GP - t) + summe_;
  summe_ = t;
}

// Overwrites the four figures of the bill. The collected rest is added before rounding to cents;
// summe_ alone would lack it.
void GaebZahlen::in(GaebLV& lv) const {
  lv.Positionen = positionen_;
  lv.Bepreist = bepreist_;
  lv.NichtAngeboten = nichtAngeboten_;
  lv.Summe = money::RoundN(summe_ + rest_, 2);
}

// Replaces the figures with those of a list already read, sparing the grouped query. It has to be
// the whole list of the bill, sections included or not; a filtered one would give the figures of
// the filter.
void GaebLV::ZahlenAus(const std::vector<GaebPosition>& positionen) {
  GaebZahlen z;
  for (const GaebPosition& p : positionen) z.zaehlen(p);
  z.in(*this);
}

std::vector<GaebPosition> GaebRepository::Positionen(int64_t lvID) const {
  std::vector<GaebPosition> out;
  // The count and the read are separate statements. The count serves as the size of the
  // reservation alone, so a row added in between costs at most a reallocation.
  out.reserve(Anzahl(lvID));
  gaebPositionenLesen(DB, lvID, [&](GaebPosition& p) { out.push_back(std::move(p)); });
  return out;
}

// Counts all rows of the bill, sections and markup items too, so it is not the figure
// GaebLV::Positionen.
size_t GaebRepository::Anzahl(int64_t lvID) const {
  return size_t(DB.queryRow(kGaebPositionenZahlSQL, {lvID}).get<int64_t>(0));
}

// For callers that handle items one at a time and need no list in memory; the record passed to fn
// is valid during the call.
void GaebRepository::PositionenJe(int64_t lvID, const std::function<void(GaebPosition&)>& fn) const {
  gaebPositionenLesen(DB, lvID, fn);
}

// preisstandAus reads these columns by number. Sections and markup items are left out.
const char* const kGaebPreisstandSQL =
    "SELECT `id`, `quantity`, `qty_tbd`, `unit_price`, `variant_id`, COALESCE(`bidder_texts`, ''), `total_price` FROM "
    "`gaeb_lv_items` WHERE `lv_id` = ? AND `node_type` = 'position' ORDER BY `sort_order`, `id`";

namespace {

// One position's price state into p, a record made in the list already.
void preisstandAus(const db::Row& r, int64_t lvID, GaebPosition& p) {
  // Fills what the select delivers and leaves the other fields at their defaults. The marks for
  // provisional, alternative and not offered items are not among them, so no bill total can be
  // formed from these records.
  p.ID = r.get<int64_t>(0);
  p.LVID = lvID;
  p.Art = "position";
  p.Menge = r.get<double>(1);
  p.MengeOffen = r.get<int64_t>(2) != 0;
  p.EP = r.get<double>(3);
  p.VariantID = r.opt<int64_t>(4);
  if (const std::string& b = textAus(r, 5); !b.empty()) p.Bieter = bieterAusJSON(b);
  // A missing total counts as 0.
  p.GP = r.at(6).isNull() ? 0 : r.get<double>(6);
}

}  // namespace

std::vector<GaebPosition> gaebPreisstandLesen(db::Session& s, int64_t lvID) {
  std::vector<GaebPosition> out;
  // The count includes sections and markup items that the select leaves out, so it is an upper
  // bound and the list does not grow beyond it while being filled.
  out.reserve(size_t(s.queryRow(kGaebPositionenZahlSQL, {lvID}).get<int64_t>(0)));
  // The record is created at its final place and filled there, so nothing is copied or moved.
  s.each(kGaebPreisstandSQL, {lvID}, [&](const db::Row& r) { preisstandAus(r, lvID, out.emplace_back()); });
  return out;
}

// Opens a read session and runs the count and the select in it; a save calls gaebPreisstandLesen
// with its own transaction instead.
std::vector<GaebPosition> GaebRepository::Preisstand(int64_t lvID) const {
  db::Session s = DB.beginRead();
  return gaebPreisstandLesen(s, lvID);
}

// Rebuilds the document of a bill together with a map from item id to its node. The pointers aim
// into the node lists of the returned document: they hold while that document lives and no list in
// it grows or shrinks. A copy of the document has nodes of its own to which the map does not
// point.
std::pair<gaeb::Dokument, std::map<int64_t, gaeb::Knoten*>> GaebRepository::Dokument(const GaebLV& lv) const {
  std::vector<GaebPosition> pos = Positionen(lv.ID);
  std::pair<gaeb::Dokument, std::map<int64_t, gaeb::Knoten*>> out;
  gaeb::Dokument& d = out.first;
  d.Version = lv.Version;
  d.Phase = lv.Phase;
  // A bill whose file named no project goes out under the name it has in the store.
  d.Projekt = lv.ProjectName.empty() ? lv.Name : lv.ProjectName;
  d.ProjektBz = lv.ProjectLabel;
  d.Waehrung = lv.Currency;
  d.BoQID = lv.BoQID;
  d.BoQXMLID = lv.BoQXMLID;
  d.LVName = lv.LVName;
  d.LVBez = lv.LVLabel;
  d.Gliederung = lv.Gliederung;
  d.Auftraggeber = lv.OwnerAddress;
  d.Vergabenummer = lv.AwardNo;
  d.Vertragsnr = lv.ContractNo;
  d.Baustelle = lv.SiteName;
  {
    // An empty column stands for no extra elements. Unlike the other JSON columns this one is not
    // read leniently: unreadable text raises an error naming the bill, so that no file is written
    // that silently lacks elements.
    boost::system::error_code ec;
    json::value v = json::parse(lv.ExtraXML.empty() ? std::string("{}") : lv.ExtraXML, ec);
    if (ec || !v.is_object())
      throw Error("Leistungsverzeichnis " + std::to_string(lv.ID) + ": gespeicherte Zusatzelemente nicht lesbar");
    for (const auto& [k, x] : v.as_object())
      if (x.is_string()) d.ExtraXML[std::string(k)] = std::string(x.as_string());
  }

  // The tree is put together by index first and filled afterwards, so that
  // no node moves once the map points at it.
  std::unordered_map<int64_t, size_t> index;
  // Child lists hold positions in `pos`, not ids, and keep the sort order because the rows are
  // visited in that order.
  std::vector<std::vector<size_t>> kinder(pos.size());
  std::vector<size_t> oben;
  for (size_t i = 0; i < pos.size(); i++) {
    index[pos[i].ID] = i;
    // The parent is looked up among the rows read so far. A row whose parent is missing or comes
    // later goes to the top level instead of being lost. A row naming itself is already in the
    // index and is caught by the comparison with i. So a child's index is greater than its
    // parent's, there can be no cycle, and the recursion below ends.
    auto it = pos[i].ParentID ? index.find(*pos[i].ParentID) : index.end();
    if (it != index.end() && it->second != i) kinder[it->second].push_back(i);
    else oben.push_back(i);
  }
  std::function<void(const std::vector<size_t>&, std::vector<gaeb::Knoten>&)> bauen =
      [&](const std::vector<size_t>& ids, std::vector<gaeb::Knoten>& ziel) {
        // Room for all siblings at once, so that the nodes are not moved while the list is filled.
        ziel.reserve(ids.size());
        for (size_t i : ids) {
          GaebPosition& p = pos[i];  // read once: its texts move into the node
          gaeb::Knoten k;
          k.Art = std::move(p.Art);
          k.ID = std::move(p.XMLID);
          k.RNoPart = std::move(p.RNoPart);
          k.RNoIndex = std::move(p.RNoIndex);
          k.OZ = std::move(p.OZ);
          k.Kurztext = std::move(p.Kurztext);
          k.Langtext = std::move(p.Langtext);
          k.Menge = p.Menge;
          k.MengeOffen = p.MengeOffen;
          k.Einheit = std::move(p.Einheit);
          k.EP = p.EP;
          k.GP = p.GP;
          // A position priced carries a unit price or a total; one never
          // priced carries neither and goes out without them (a bid at
          // zero is no bid).
          k.HatEP = p.EP != 0 || p.GP != 0;
          k.Bedarf = std::move(p.Bedarf);
          k.Pauschal = p.Pauschal;
          k.Alternative = p.Alternative;
          k.AltGruppe = std::move(p.AltGruppe);
          k.AltNr = std::move(p.AltNr);
          k.Zuschlag = p.Zuschlag;
          k.Bieter = std::move(p.Bieter);
          k.Unter = std::move(p.Unter);
          k.TextXML = std::move(p.TextXML);
          k.ExtraXML = std::move(p.ExtraXML);
          k.KurzXML = std::move(p.KurzXML);
          k.NichtAngeboten = p.NichtAngeboten;
          // A position not offered goes out without any price, although the stored one is kept and
          // returns when the mark is taken off. Clearing it here, before the markups are
          // calculated, keeps it out of their base as well.
          if (k.NichtAngeboten) {
            k.EP = k.GP = 0;
            k.HatEP = false;
          }
          ziel.push_back(std::move(k));
        }
        // Children are built once the sibling list is complete, since ziel[j].Kinder is handed
        // down by reference and a growing list would invalidate it.
        for (size_t j = 0; j < ids.size(); j++) bauen(kinder[ids[j]], ziel[j].Kinder);
        // The addresses are taken last, when this list is final. The id is still readable in
        // `pos`, as moving the texts out leaves the numbers alone.
        for (size_t j = 0; j < ids.size(); j++) out.second[pos[ids[j]].ID] = &ziel[j];
      };
  // The markup items need the finished tree, because their totals build on positions before them:
  // 50000 at 1.00 and 400000 at 2.00 make 850000, and a rate of 10 % on it gives 85000.00.
  bauen(oben, d.Knoten);
  gaeb::ZuschlaegeRechnen(d.Knoten);  // in place: the map's pointers stay valid
  return out;
}

// Changes the name, links and notes of a bill. An empty name is refused, an id of 0 or less
// removes the link, and empty notes are stored as NULL. All checks come before the update, so a
// refusal changes nothing. An unknown bill id matches no row and raises no error.
void GaebRepository::Zuordnen(int64_t id, const std::string& name, int64_t customerID, int64_t projectID,
                              const std::string& notes) const {
  std::string bez = anschrift::trimLeer(name);
  if (bez.empty()) throw Invalid("bitte eine Bezeichnung angeben");
  // past its column: refused naming the field, never cut
  bez = schema::WertPruefen("gaeb_lvs", "name", bez, fmtde::Zahlquelle::Formular, "Bezeichnung");
  std::string n = anschrift::trimLeer(notes);
  if (!n.empty()) schema::WertPruefen("gaeb_lvs", "notes", n, fmtde::Zahlquelle::Formular, "Notizen");
  DB.exec("UPDATE `gaeb_lvs` SET `name` = ?, `customer_id` = ?, `project_id` = ?, `notes` = ?, `updated_at` = ? "
          "WHERE `id` = ?",
          {bez, gaebIDOderNull(customerID), gaebIDOderNull(projectID),
           n.empty() ? db::Value(db::Null{}) : db::Value(n), uhr::jetztText(), id});
}

// Sets or clears the mark on the given positions and returns how many really changed. The counter
// belongs to the lambda, so it begins at 0 with each run.
int64_t GaebRepository::NichtAnbieten(int64_t lvID, const std::vector<int64_t>& itemIDs, bool nichtAnbieten) const {
  // One transaction: a failing update leaves every flag as it was.
  return db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    int64_t n = 0;
    const int64_t wert = nichtAnbieten ? 1 : 0;
    // The WHERE skips ids from another bill, sections, markup items and positions already in the
    // wanted state. An id given twice is therefore counted once: the first update changes the row,
    // the second finds nothing to change.
    for (int64_t id : itemIDs) {
      n += tx.exec("UPDATE `gaeb_lv_items` SET `not_offered` = ? WHERE `id` = ? AND `lv_id` = ? AND `node_type` = "
                   "'position' AND COALESCE(`not_offered`, 0) <> ?",
                   {wert, id, lvID, wert})
               .rowsAffected;
    }
    // A position offered or not changes the base of the markups after it.
    gaebZuschlaegeSpeichern(tx, lvID, [](const GaebPosition&) { return std::nullopt; });
    // The flags and the recalculated markups become visible together; no reader sees new flags
    // with old markup totals.
    tx.commit();
    return n;
  });
}

// Deletes a bill and its items but keeps the documents and measurements made from it, whose links
// are set to NULL. An unknown id changes nothing.
void GaebRepository::Loeschen(int64_t id) const {
  db::mitWiederholung([&] {
    db::Tx tx = DB.begin();
    // The bill's row first, as a price save takes it, so that the two wait
    // for each other instead of deadlocking over the items.
    if (tx.dialect() == db::kMariaDB) tx.query("SELECT `id` FROM `gaeb_lvs` WHERE `id` = ? FOR UPDATE", {id});
    // The links have to be cleared while the items still exist: the subquery finds the lines
    // through them, and after the delete it would match none and leave ids that point nowhere.
    tx.exec("UPDATE `document_items` SET `gaeb_item_id` = NULL WHERE `gaeb_item_id` IN (SELECT `id` FROM "
            "`gaeb_lv_items` WHERE `lv_id` = ?)",
            {id});
    // The measurements come with the project records; until then the
    // column is missing and there is nothing to unlink.
    if (db::columnExistsOn(tx, "project_measurements", "gaeb_item_id"))
      tx.exec("UPDATE `project_measurements` SET `gaeb_item_id` = NULL WHERE `gaeb_item_id` IN (SELECT `id` FROM "
              "`gaeb_lv_items` WHERE `lv_id` = ?)",
              {id});
    tx.exec("UPDATE `documents` SET `gaeb_lv_id` = NULL WHERE `gaeb_lv_id` = ?", {id});
    // Items before the bill, so that at no step a row refers to a bill that is gone.
    tx.exec("DELETE FROM `gaeb_lv_items` WHERE `lv_id` = ?", {id});
    tx.exec("DELETE FROM `gaeb_lvs` WHERE `id` = ?", {id});
    tx.commit();
  });
}

// The address of the business as bidder. Without a business the address is empty; missing optional
// fields become empty texts. The legal name goes before the plain name.
gaeb::Adresse GaebBieter(const Betrieb* b) {
  gaeb::Adresse a;
  if (!b) return a;
  auto t = [](const std::optional<std::string>& s) { return s.value_or(""); };
  a.Name1 = firstNonEmptyStr({t(b->LegalName), b->Name});
  a.Strasse = t(b->AddressLine1);
  a.PLZ = t(b->PostalCode);
  a.Ort = t(b->City);
  a.Land = b->Country;
  a.Telefon = t(b->Phone);
  a.Email = t(b->Email);
  a.Kontakt = t(b->ContactName);
  a.UStID = t(b->VatID);
  return a;
}

// The address of a customer for the file; a null pointer gives an empty one. A company stands
// under its own name, a private customer under first and last name.
gaeb::Adresse GaebKunde(const Customer* c) {
  gaeb::Adresse a;
  if (!c) return a;
  auto t = [](const std::optional<std::string>& s) { return s.value_or(""); };
  std::string firma = anschrift::trimLeer(t(c->CompanyName));
  // Trimming removes the joining blank when one of the two names is missing, and leaves an empty
  // text when both are; street and house number work alike.
  std::string person = anschrift::trimLeer(t(c->FirstName) + " " + t(c->LastName));
  a.Name1 = firma.empty() ? person : firma;
  a.Strasse = anschrift::trimLeer(t(c->Street) + " " + t(c->HouseNumber));
  a.PLZ = t(c->ZipCode);
  a.Ort = t(c->City);
  a.Land = t(c->AddrCountry);
  a.Telefon = t(c->Phone);
  // The billing address is preferred, the general one fills in.
  a.Email = firstNonEmptyStr({t(c->BillingEmail), t(c->Email)});
  // The person becomes the contact just beside a company name; without a company the person is
  // already in Name1 and would appear twice.
  if (!firma.empty() && !person.empty()) a.Kontakt = person;
  a.UStID = t(c->VatID);
  return a;
}

// Tells whether a bill was imported from this path, in whatever business. The comparison is with
// the stored text, which the import has trimmed. Bills stored without a path hold NULL and match
// nothing.
bool GaebDateiBekannt(const db::DB& db, const std::string& filePath) {
  return db.queryOpt("SELECT `id` FROM `gaeb_lvs` WHERE `file_path` = ?", {filePath}).has_value();
}

// 0 means both that the document has no bill and that there is no such document.
int64_t GaebLVDesBelegs(const db::DB& db, int64_t documentID) {
  auto row = db.queryOpt("SELECT COALESCE(`gaeb_lv_id`, 0) FROM `documents` WHERE `id` = ?", {documentID});
  return row ? row->get<int64_t>(0) : 0;
}

// The newest documents made from a bill, at most `limit` of them, restricted to the given
// business. The limit goes into the text as a number, the ids as parameters.
std::vector<GaebBeleg> GaebBelegeDesLV(const db::DB& db, int64_t lvID, int64_t betriebID, int limit) {
  std::vector<GaebBeleg> out;
  for (const db::Row& row : db.query("SELECT `id`, `document_type`, COALESCE(`document_number`, ''), `document_date`, "
                                     "COALESCE(`total_gross`, 0), COALESCE(`status`, '') FROM `documents` "
                                     "WHERE `gaeb_lv_id` = ? AND `betrieb_id` = ? ORDER BY `id` DESC LIMIT " +
                                         std::to_string(limit),
                                     {lvID, betriebID})) {
    GaebBeleg b;
    b.ID = row.get<int64_t>(0);
    b.Typ = row.get<std::string>(1);
    b.Nummer = row.get<std::string>(2);
    // The date is handed on as the database gave it, without conversion.
    b.Datum = row.at(3);
    b.Brutto = row.get<double>(4);
    b.Status = row.get<std::string>(5);
    out.push_back(std::move(b));
  }
  return out;
}

// Three answers: no value when the item does not exist or belongs to another bill, otherwise
// whether it is marked as not offered. A caller should test for the value first, as false means an
// existing item without the mark.
std::optional<bool> GaebNichtAngeboten(const db::DB& db, int64_t lvID, int64_t itemID) {
  auto row = db.queryOpt("SELECT COALESCE(`not_offered`, 0) FROM `gaeb_lv_items` WHERE `id` = ? AND `lv_id` = ?",
                         {itemID, lvID});
  if (!row) return std::nullopt;
  return row->get<int64_t>(0) != 0;
}

}  // namespace kh::betriebe
