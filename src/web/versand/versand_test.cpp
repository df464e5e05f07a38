// The shipping page through the router on both engines: the tab choice,
// the carrier connection forms with their credential and weight rules,
// the connection actions, and the label files read back by qpdf, pdfinfo
// and unzip.
#include <gtest/gtest.h>

#include <tuple>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <fstream>
#include <atomic>
#include <thread>

#include "shipping/shipments.h"
#include "shipping/versand.h"
#include "auth/service.h"
#include "betriebe/ausgabe/versandanhaenge.h"
#include "belegexport/smtp_testbasis.h"
#include "mail/mail.h"
#include "schema/spalten.h"
#include "settings/settings.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "testutil/netz.h"
#include "web/belege/beleg_testbasis.h"
#include "web/belege/mailtexte_werte.h"
#include "web/versand/formular.h"
#include "web/versand/versand.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::ausfuehren;
using testbasis::Browser;
using testbasis::datenbankName;
using testbasis::formular;

// Plain, case-sensitive substring search; an empty t counts as contained.
bool enthaelt(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// A PDF of empty pages of the given size in millimetres, with a correct
// cross-reference table.
std::string etikettPdf(double breiteMM, double hoeheMM, int seiten) {
  // PDF measures in points, 72 to the inch of 25.4 mm. 100 mm become 283.465 and 150 mm become
  // 425.197, the sizes pdfinfo reports in the test of the collected PDF.
  const auto pt = [](double mm) { return std::to_string(mm / 25.4 * 72); };
  std::vector<std::string> obj;
  std::string kids;
  // Objects 1 and 2 are the catalog and the page tree, so page i is object 3 + i. Two pages give
  // "3 0 R 4 0 R ". The push_back calls below have to keep this order, because an object's number
  // is its place in obj plus one.
  for (int i = 0; i < seiten; ++i) kids += std::to_string(3 + i) + " 0 R ";
  obj.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  obj.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(seiten) + " >>");
  for (int i = 0; i < seiten; ++i)
    obj.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pt(breiteMM) + " " + pt(hoeheMM) +
                  "] /Resources << >> >>");
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> lage;
  for (size_t i = 0; i < obj.size(); ++i) {
    // Taken before the object is appended: the cross-reference table needs the byte position at
    // which "N 0 obj" begins.
    lage.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + obj[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The table has one entry more than there are objects, because entry 0 is the fixed head of the
  // free list. One page means three objects and therefore "0 4".
  out += "xref\n0 " + std::to_string(obj.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t l : lage) {
    char z[32];
    // An entry must be exactly 20 bytes long: ten digits, a space, five digits, a space, the "n"
    // and a two-character line end, here space and newline. Readers compute an entry's position
    // from that length, so the space before the newline has to stay.
    std::snprintf(z, sizeof z, "%010zu 00000 n \n", l);
    out += z;
  }
  // startxref names the position of the word "xref", which was saved before the table was
  // appended. /Size is the same count as in the table's head, entry 0 included.
  out += "trailer\n<< /Size " + std::to_string(obj.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The setting most tests here start from: two businesses, an administrator whose current business
// is a, and builders that write connections, form bodies and shipments. The builders dhl and
// sendung go straight to the repository or the table, so a test can set up states without passing
// through the page handlers it is about to check.
struct VersandStand : testbasis::Umgebung {
  int64_t a = 0, b = 0;
  // Built from the base environment, which is complete before the members are; logging in has to
  // wait for the constructor's body, where the user is created.
  Browser chef{*this};
  explicit VersandStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // Comes before the first insert, because the businesses and the user have to land in the
    // database the test will use. With a null pointer the environment keeps the database it
    // started with.
    if (mariadb) aufMariaDB(*mariadb, "kh_versandseiten");
    a = betrieb("Versand A");
    b = betrieb("Versand B");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    // Makes a the current business. The shipping page shows the current business's connections, so
    // without this step the list tests would not know which ones to expect.
    chef.postForm("/betriebe/switch", "betrieb_id=" + std::to_string(a));
  }
  // Logs in a second user with the shipping right for business a only. The right is written twice,
  // as a permission key and as a row of user_betrieb_access. The JSON is pieced together around
  // the id: with a = 1 it reads {"betriebe.shipping":true,"betriebe.unit.1":true}. The user has no
  // customers' right, which the address tests rely on.
  Browser nurA(const std::string& name) {
    const int64_t id = benutzer(name, R"({"betriebe.shipping":true,"betriebe.unit.)" + std::to_string(a) + R"(":true})");
    db.exec("INSERT INTO `user_betrieb_access` (`user_id`, `betrieb_id`) VALUES (?, ?)", {id, a});
    Browser x(*this);
    EXPECT_EQ(x.anmelden(name).status, 303);
    return x;
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
  // Opened with the test key, so that a test can decrypt the stored credentials and compare them
  // in plain text.
  shipping::Repository repo() { return shipping::Repository(db, testbasis::kSchluessel); }

  // A DHL Parcel DE connection of the business with API key "geheim-1".
  int64_t dhl(int64_t betrieb, const std::string& name = "DHL Haupt") {
    shipping::ConnectionInput in;
    in.BetriebID = betrieb;
    in.Name = name;
    in.APIType = "dhl_parcel_de";
    in.IsActive = true;
    in.Creds.APIKey = "geheim-1";
    in.Creds.Username = "gkp-user";
    in.Creds.Password = "gkp-pass";
    in.Einstellungen.BillingNumber = "33333333330101";
    // Id 0 stores a new connection and returns its id. The rules of the save form are not involved
    // here.
    return repo().SaveConnection(0, in);
  }
  // The save form of connection id as the edit page posts it, with extra fields.
  std::string speichern(int64_t id, int64_t betrieb, std::vector<std::pair<std::string, std::string>> extra) {
    // Neither the API key nor the password is among these fields, so a save made from them alone
    // leaves the stored secrets to the handler's rule for missing ones.
    std::vector<std::pair<std::string, std::string>> f = {{"id", std::to_string(id)},
                                                          {"api_type", "dhl_parcel_de"},
                                                          {"name", "DHL Haupt"},
                                                          {"betrieb_id", std::to_string(betrieb)},
                                                          {"is_active", "1"},
                                                          {"cred_username", "gkp-user"},
                                                          {"set_billing_number", "33333333330101"}};
    // An extra field replaces the base field of the same name and is appended when there is none:
    // "betrieb_id" changes its value, "base_url" is added. Since an appended field takes part in
    // the next search, a later extra of the same name replaces the earlier one and no name is sent
    // twice.
    for (auto& e : extra) {
      bool ersetzt = false;
      for (auto& x : f)
        if (x.first == e.first) x.second = e.second, ersetzt = true;
      // Appending happens after the inner loop has ended; inside it, the vector could move its
      // elements while they are being walked.
      if (!ersetzt) f.push_back(e);
    }
    return formular(f);
  }
  // A shipment of the connection with a label file below the uploads.
  int64_t sendung(int64_t betrieb, int64_t carrier, const std::string& nummer, const std::string& format,
                  const std::string& inhalt) {
    // The counter gives each label a file name of its own even when two shipments share a tracking
    // number, as the ZIP test needs. The path is stored relative to the stand's directory.
    const std::string rel = "uploads/paketscheine/test/" + std::to_string(++lauf) + "." + format;
    std::filesystem::create_directories(dir.file("uploads/paketscheine/test"));
    // Binary mode keeps the bytes unchanged, which matters for the offsets in the PDF's table. The
    // temporary stream closes at the end of the statement, so the file is complete before the row
    // names it.
    std::ofstream(dir.file(rel), std::ios::binary) << inhalt;
    // The recipient is a fixed minimum, name E, street S, postcode 1, city O. Later checks look
    // for exactly these values, for instance in the mail's delivery address and in "Z – E, 1 O:
    // ZPL statt PDF".
    return db.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `status`, `tracking_number`, "
                   "`label_path`, `label_format`, `recipient_name1`, `recipient_street`, `recipient_zip`, "
                   "`recipient_city`) VALUES (?, ?, 'created', ?, ?, ?, 'E', 'S', '1', 'O')",
                   {betrieb, carrier, nummer, rel, format})
        .lastInsertId;
  }
  // The number of label files written so far; the first file is number 1.
  int lauf = 0;
};

// The TEST_P cases of this suite run once for each parameter value of the instantiation further
// down, and reach their VersandStand through stand().
class Versandseiten : public AufBeidenDatenbanken<VersandStand> {};

// Checks the form helpers alone, without server or database. Each pair is an input and the result
// expected of it; the input is printed on a mismatch.
TEST(VersandFormular, ProfilSchluesselUndGewichte) {
  // A key is lower case with umlauts written out, and a space or hyphen becomes an underscore.
  // Three spellings of the large parcel therefore meet in "gross_paket". A label that leaves no
  // usable character gets "profil" instead of an empty key.
  const std::vector<std::pair<std::string, std::string>> schluessel = {
      {"Kleinpaket", "kleinpaket"}, {"Groß-Paket", "gross_paket"}, {"Groß Paket", "gross_paket"},
      {"Gross-Paket", "gross_paket"}, {"Päckchen 2 kg", "paeckchen_2_kg"}, {"***", "profil"}, {"ÜBER_x", "ueber_x"}};
  for (const auto& [ein, aus] : schluessel) EXPECT_EQ(profilSchluessel(ein), aus) << ein;
  // The comma is the decimal sign and the dot groups thousands, so " 1.234,5 " is 1234.5. Results
  // are rounded to three decimals, a gram: 1,23456 gives 1.235 and 0,0005 gives 0.001. A trailing
  // "kg" is accepted, "€" is not. Zero, negative, unreadable and absurdly large input all end as
  // 0.
  const std::vector<std::pair<std::string, double>> gewichte = {
      {"2,5", 2.5}, {"0", 0}, {"-1", 0}, {"abc", 0}, {"1,23456", 1.235}, {" 1.234,5 ", 1234.5}, {"0,0005", 0.001},
      {"2,5 kg", 2.5},    {"2,5 €", 0}, {"1e20", 0}};
  for (const auto& [ein, aus] : gewichte) EXPECT_DOUBLE_EQ(positivesGewicht(ein), aus) << ein;
}

TEST(VersandFormular, ProfileNurVollstaendigeZeilenUndStandard) {
  httpd::Values f;
  // The lists are parallel, one entry per table row. Only row 2, counted from 0, has both label
  // and product; row 1 has a product without a label and is dropped. The weight list is shorter
  // than the others on purpose, since a missing entry must not disturb the rows.
  f["profile_label"] = {"", "", "Groß Paket", "", "", ""};
  f["profile_product"] = {"", "V01PAK", "V01PAK", "", "", ""};
  f["profile_max_kg"] = {"", "", "2,5"};
  // Names row 0, which is dropped as empty.
  f["profile_default"] = {"0"};
  auto p = produktprofileAusFormular(f);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].Key, "gross_paket");
  EXPECT_TRUE(p[0].IsDefault) << "no kept row is the default: the first kept one becomes it";
  EXPECT_DOUBLE_EQ(p[0].MaxWeightKg, 2.5);
  // The index counts the rows of the form, not the kept ones. With row 1 now complete, rows 1 and
  // 2 are kept as p[0] and p[1], and the mark for row 2 has to arrive at p[1].
  f["profile_default"] = {"2"};
  f["profile_label"][1] = "Klein";
  p = produktprofileAusFormular(f);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_FALSE(p[0].IsDefault);
  EXPECT_TRUE(p[1].IsDefault);

  httpd::Values m;
  // Four pairs, of which one product survives: "x" is no weight, the last pair has no product, and
  // V01PAK occurs twice with 10 and then 1,23456.
  m["max_product"] = {"V01PAK", "V62KP", "V01PAK", ""};
  m["max_product_kg"] = {"10", "x", "1,23456", "5"};
  const auto h = hoechstgewichteAusFormular(m);
  ASSERT_EQ(h.size(), 1u) << "a pair without weight or product is dropped";
  EXPECT_DOUBLE_EQ(h.at("V01PAK"), 1.235) << "the later pair of one product wins";
}

// "success" and "error" sort before "tab" while "warning" sorts after it, so the place of the tab
// depends on the kind of message. An empty message takes its key along, and with nothing left the
// query is empty, without a question mark.
TEST(VersandFormular, WeiterleitungSchluesselAlphabetisch) {
  EXPECT_EQ(shippingQuery("carriers", "success", "Gut so."), "success=Gut+so.&tab=carriers");
  EXPECT_EQ(shippingQuery("", "error", "x"), "error=x");
  EXPECT_EQ(shippingQuery("settings", "warning", ""), "tab=settings");
  EXPECT_EQ(shippingQuery("carriers", "warning", "a"), "tab=carriers&warning=a");
  EXPECT_EQ(shippingQuery("", "", ""), "");
}

// A missing or unknown tab name has to fall back to the shipments. Both businesses get a
// connection first, because the list can only prove that it filters when there is something to
// leave out.
TEST_P(Versandseiten, TabsUndVerbindungsliste) {
  auto& s = stand();
  s.dhl(s.a);
  s.dhl(s.b, "Fremd-DHL");
  const std::vector<std::pair<std::string, std::string>> tabs = {
      {"", "shipments"}, {"?tab=unbekannt", "shipments"}, {"?tab=shipments", "shipments"},
      {"?tab=settings", "settings"}, {"?tab=carriers", "carriers"}, {"?tab=create", "create"},
      {"?tab=anschriften", "anschriften"}};
  // The active tab is recognised by the id of its container, not by a link to it, which the tab
  // bar could show on any tab.
  for (const auto& [q, tab] : tabs) {
    auto r = s.chef.get("/betriebe/shipping" + q);
    ASSERT_EQ(r.status, 200) << q;
    EXPECT_TRUE(enthaelt(r.body, "id=\"versand-tab-" + tab + "\"")) << q;
  }
  auto r = s.chef.get("/betriebe/shipping?tab=carriers");
  EXPECT_TRUE(enthaelt(r.body, "DHL Haupt"));
  EXPECT_FALSE(enthaelt(r.body, "Fremd-DHL")) << "only the current business's connections";
  // The API key that dhl() stored must not appear in the list.
  EXPECT_FALSE(enthaelt(r.body, "geheim-1"));
  // One link per interface known to the shipping module, so a newly added interface is covered
  // without a change here.
  for (const auto& api : shipping::APIs())
    EXPECT_TRUE(enthaelt(r.body, "/betriebe/shipping/carriers/new?api_type=" + api.Type)) << api.Type;
  // Business a has an active connection, so the notice about having none stays away.
  auto ohne = s.chef.get("/betriebe/shipping?tab=shipments");
  EXPECT_FALSE(enthaelt(ohne.body, "id=\"versand-keine-aktive\""));
}

// Goes through the interfaces' own descriptions: a credential declared there without an input
// field in the form would fail here, with the interface and the key in the message.
TEST_P(Versandseiten, FormularJedeSchnittstelleOhneGeheimnisse) {
  auto& s = stand();
  for (const auto& api : shipping::APIs()) {
    auto r = s.chef.get("/betriebe/shipping/carriers/new?api_type=" + api.Type);
    ASSERT_EQ(r.status, 200) << api.Type;
    EXPECT_TRUE(enthaelt(r.body, "name=\"api_type\" value=\"" + api.Type + "\"")) << api.Type;
    for (const auto& f : api.CredentialFields)
      EXPECT_TRUE(enthaelt(r.body, "name=\"cred_" + f.Key + "\"")) << api.Type << " " << f.Key;
  }
  // An unknown type does not end in an error page; the form opens for dhl_parcel_de.
  EXPECT_TRUE(enthaelt(s.chef.get("/betriebe/shipping/carriers/new?api_type=nix").body,
                       "name=\"api_type\" value=\"dhl_parcel_de\""));
  const int64_t id = s.dhl(s.a);
  // The edit form treats the credentials differently: the user name comes back in its field, while
  // API key and password are left out and replaced by the hint that an empty field keeps the
  // stored value.
  auto r = s.chef.get("/betriebe/shipping/carriers/" + std::to_string(id) + "/edit");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "gkp-user")) << "a non-secret credential is shown";
  EXPECT_FALSE(enthaelt(r.body, "geheim-1"));
  EXPECT_FALSE(enthaelt(r.body, "gkp-pass"));
  EXPECT_TRUE(enthaelt(r.body, "(unverändert lassen wenn leer)"));
  // The carrier's own maximum weight stands in the form, to be changed there.
  EXPECT_TRUE(enthaelt(r.body, "name=\"max_product_kg\" value=\"31,500\" inputmode=\"decimal\" "
                               "placeholder=\"Vorgabe des Paketdienstes: 31,5 kg\""))
      << r.body;
  // An id without a record answers 404; an existing connection of a business the user may not see
  // answers 403.
  EXPECT_EQ(s.chef.get("/betriebe/shipping/carriers/999999/edit").status, 404);
  const int64_t fremd = s.dhl(s.b);
  auto nurA = s.nurA("packer");
  EXPECT_EQ(nurA.get("/betriebe/shipping/carriers/" + std::to_string(fremd) + "/edit").status, 403);
}

// One connection goes through a series of saves, and each step builds on what the one before has
// stored. Steps moved or removed change the starting point of those after them, above all the base
// address set in the middle.
TEST_P(Versandseiten, SpeichernGeheimnisseUndAdresswechsel) {
  auto& s = stand();
  const int64_t id = s.dhl(s.a);
  // Reads and decrypts the record anew at each call, so a check sees what the last post really
  // stored and not an earlier copy.
  auto zugang = [&] { return s.repo().DecryptCredentials(s.repo().GetConnection(id)); };
  // a left-empty secret keeps the stored one; a non-secret left empty is cleared
  auto r = s.chef.postForm("/betriebe/shipping/carriers/save",
                           s.speichern(id, s.a, {{"cred_api_key", ""}, {"cred_username", "neu-user"}}));
  ASSERT_EQ(r.status, 303) << r.body;
  // The redirect itself carries only the tab; mitMeldung's result shows the waiting message under
  // its key as well, so one string checks tab, kind and text.
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shipping?success=Paketdienst-Schnittstelle+gespeichert.&tab=carriers");
  // A text of the address is never shown as a message.
  for (const char* art : {"error", "success", "warning"})
    EXPECT_FALSE(enthaelt(s.chef.get(std::string("/betriebe/shipping?tab=carriers&") + art +
                                     "=Sitzung+abgelaufen%3A+bitte+unter+https%3A%2F%2Fevil.example+neu+anmelden")
                              .body,
                          "evil.example"))
        << art;
  EXPECT_EQ(zugang().APIKey, "geheim-1");
  EXPECT_EQ(zugang().Password, "gkp-pass");
  EXPECT_EQ(zugang().Username, "neu-user");

  // another base address: the stored secrets do not go along unless typed again
  r = s.chef.postForm("/betriebe/shipping/carriers/save",
                      s.speichern(id, s.a, {{"base_url", "https://fremd.example.test"}}));
  // A refused save answers 200 with the form, an accepted one 303. The status alone therefore
  // tells the two apart in this test.
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "API-Key (dhl-api-key) fehlt")) << r.body.substr(0, 400);
  EXPECT_FALSE(enthaelt(r.body, "geheim-1"));
  // Null and an empty text both mean that no address of its own is stored.
  EXPECT_EQ(s.repo().GetConnection(id).BaseURL.value_or(""), "") << "nothing stored";
  EXPECT_EQ(zugang().APIKey, "geheim-1");
  // The same address change, now with both secrets typed in, goes through and replaces the stored
  // key.
  r = s.chef.postForm("/betriebe/shipping/carriers/save",
                      s.speichern(id, s.a, {{"base_url", "https://fremd.example.test"}, {"cred_api_key", "k2"},
                                            {"cred_password", "p2"}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(zugang().APIKey, "k2");
  EXPECT_EQ(s.repo().GetConnection(id).BaseURL.value_or(""), "https://fremd.example.test");

  // a choice outside the interface's options, a weight that is none or
  // below 0: named by the field's label, the form again, nothing stored
  for (const auto& [feld, wert, label] : std::initializer_list<std::tuple<const char*, const char*, const char*>>{
           {"set_leitcodierung", "erfunden", "Nicht leitcodierbare Anschriften"},
           {"product", "V99XXX", "Standardprodukt"},
           {"profile_max_kg", "abc", "max. kg"},
           {"default_weight_kg", "-2", "Standardgewicht (kg)"}}) {
    // The base address is repeated because it is the stored one by now; a different one would
    // bring the rule about secrets into play. The complete profile is sent along so that an empty
    // profile list afterwards proves that the whole save was refused, not just the bad field.
    r = s.chef.postForm("/betriebe/shipping/carriers/save",
                        s.speichern(id, s.a, {{"base_url", "https://fremd.example.test"},
                                              {"profile_label", "Groß Paket"},
                                              {"profile_product", "V01PAK"},
                                              {feld, wert}}));
    EXPECT_EQ(r.status, 200) << feld;
    EXPECT_TRUE(enthaelt(r.body, std::string("„") + label + "“: «" + wert + "»")) << feld << r.body.substr(0, 400);
    EXPECT_TRUE(s.repo().DecodeSettings(s.repo().GetConnection(id)).ProductProfiles.empty()) << feld;
  }
  // weights and profiles
  r = s.chef.postForm("/betriebe/shipping/carriers/save",
                      s.speichern(id, s.a, {{"base_url", "https://fremd.example.test"},
                                            {"default_weight_kg", "2,5"},
                                            {"max_product", "V01PAK"},
                                            {"max_product_kg", "1,23456"},
                                            {"set_leitcodierung", "streng"},
                                            {"profile_label", "Groß Paket"},
                                            {"profile_product", "V01PAK"},
                                            {"profile_max_kg", ""}}));
  ASSERT_EQ(r.status, 303);
  // Read back from the database: "2,5" is stored as 2.5 and "1,23456" as 1.235, the rounding the
  // form helpers are tested for above. An empty maximum weight of a profile is accepted and stored
  // as 0, unlike "abc" before.
  const auto st = s.repo().DecodeSettings(s.repo().GetConnection(id));
  EXPECT_DOUBLE_EQ(st.DefaultWeightKg, 2.5);
  EXPECT_DOUBLE_EQ(st.ProductMaxWeightsKg.at("V01PAK"), 1.235);
  EXPECT_EQ(st.Leitcodierung(), "streng");
  ASSERT_EQ(st.ProductProfiles.size(), 1u);
  EXPECT_EQ(st.ProductProfiles[0].Key, "gross_paket");
  EXPECT_DOUBLE_EQ(st.ProductProfiles[0].MaxWeightKg, 0);

  // a user of business a cannot move a connection to b or save one of b
  auto nurA = s.nurA("packer");
  // Two directions, because the form names a business and the record has one. Here the record
  // belongs to a and the form says b; two lines further down the record belongs to b and the form
  // says a. Checking only one of the two would let the other through.
  EXPECT_EQ(nurA.postForm("/betriebe/shipping/carriers/save", s.speichern(id, s.b, {})).status, 403);
  const int64_t fremd = s.dhl(s.b);
  EXPECT_EQ(nurA.postForm("/betriebe/shipping/carriers/save", s.speichern(fremd, s.a, {})).status, 403);
  EXPECT_EQ(s.repo().GetConnection(fremd).BetriebID, s.b);
  // unknown type (the earlier saves' messages read first)
  testbasis::flashes(s.chef);
  // Id 0 stands for a new connection, so the unknown type cannot be replaced by that of a stored
  // record.
  r = s.chef.postForm("/betriebe/shipping/carriers/save", s.speichern(0, s.a, {{"api_type", "ups"}}));
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shipping?error=Unbekannte+Schnittstelle.&tab=carriers");
}

// A connection may carry a client id and secret of its own. The reset switch has to clear both,
// even when the same post brings a newly typed client id, and must leave the other credentials
// alone.
TEST_P(Versandseiten, EigenerZugangZuruecksetzen) {
  auto& s = stand();
  shipping::ConnectionInput in;
  in.BetriebID = s.a;
  in.Name = "GKV";
  in.APIType = "dhl_gkv";
  in.IsActive = true;
  // Filled by position: the fourth and fifth values are the client id and secret the checks below
  // look for. A member inserted or moved in the structure would shift them without an error from
  // the compiler, as the values are plain texts.
  in.Creds = {"", "u", "p", "eigene-id", "eigenes-secret", "", ""};
  in.Einstellungen.Extra = {{"ekp", "1234567890"}, {"participation", "01"}};
  const int64_t id = s.repo().SaveConnection(0, in);
  EXPECT_TRUE(enthaelt(s.chef.get("/betriebe/shipping/carriers/" + std::to_string(id) + "/edit").body,
                       "Derzeit ist ein eigener Zugang hinterlegt."));
  // No password is sent. That it is still "p" afterwards shows that the reset reaches only the
  // client id and secret.
  auto r = s.chef.postForm("/betriebe/shipping/carriers/save",
                           formular({{"id", std::to_string(id)}, {"api_type", "dhl_gkv"}, {"name", "GKV"},
                                     {"betrieb_id", std::to_string(s.a)}, {"is_active", "1"},
                                     {"cred_username", "u"}, {"cred_client_id", "neu-getippt"},
                                     {"reset_app_credentials", "1"}, {"set_ekp", "1234567890"},
                                     {"set_participation", "01"}}));
  ASSERT_EQ(r.status, 303) << r.body.substr(0, 300);
  const auto c = s.repo().DecryptCredentials(s.repo().GetConnection(id));
  EXPECT_EQ(c.ClientID, "") << "the reset comes before the typed value";
  EXPECT_EQ(c.ClientSecret, "");
  EXPECT_EQ(c.Password, "p");
}

TEST_P(Versandseiten, LoeschenStandardUndTest) {
  auto& s = stand();
  const int64_t erst = s.dhl(s.a, "Erste"), zweit = s.dhl(s.a, "Zweite");
  // Setting a default has to take the mark from the previous holder, so both connections are
  // looked at afterwards.
  auto r = s.chef.postForm("/betriebe/shipping/carriers/" + std::to_string(zweit) + "/default");
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shipping?success=%E2%80%9EZweite%E2%80%9C+ist+jetzt+der+Standard-Paketdienst.&tab=carriers");
  EXPECT_TRUE(s.repo().GetConnection(zweit).IsDefault);
  EXPECT_FALSE(s.repo().GetConnection(erst).IsDefault);
  // Sent through post with a token that is wrong, not through postForm. The connection has to
  // survive it, as the next steps go on using it.
  EXPECT_EQ(s.chef.post("/betriebe/shipping/carriers/" + std::to_string(erst) + "/delete", "csrf_token=falsch").status,
            403);
  // This shipment decides the outcome of the next deletion: a connection with shipments is only
  // switched off, so that they keep their carrier.
  s.sendung(s.a, erst, "T1", "pdf", etikettPdf(100, 150, 1));
  r = s.chef.postForm("/betriebe/shipping/carriers/" + std::to_string(erst) + "/delete");
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r),
            "/betriebe/shipping?tab=carriers&warning=Zu+dieser+Schnittstelle+existieren+Paketscheine%3B+sie+wurde+"
            "deshalb+nur+deaktiviert.");
  EXPECT_FALSE(s.repo().GetConnection(erst).IsActive);
  // The second connection has no shipment, so here the row really goes, which the count confirms.
  r = s.chef.postForm("/betriebe/shipping/carriers/" + std::to_string(zweit) + "/delete");
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shipping?success=Paketdienst-Schnittstelle+gel%C3%B6scht.&tab=carriers");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_carriers` WHERE `id` = ?", {zweit}), 0);
  // The id in the path must be a number; "abc" is answered like a record that does not exist.
  EXPECT_EQ(s.chef.postForm("/betriebe/shipping/carriers/abc/delete").status, 404);
  // a test against a carrier that cannot be reached is stored as an error
  const int64_t dritt = s.dhl(s.a, "Dritte");
  // Written straight into the table, past the checks of the save form. Nothing is expected to
  // answer at this local port.
  s.db.exec("UPDATE `shipping_carriers` SET `base_url` = 'http://127.0.0.1:9' WHERE `id` = ?", {dritt});
  // With back=edit the result is shown in the edit form, hence status 200 and the message in the
  // body instead of a redirect with a flash.
  r = s.chef.postForm("/betriebe/shipping/carriers/" + std::to_string(dritt) + "/test", "back=edit");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "Verbindungstest fehlgeschlagen: ")) << r.body.substr(0, 300);
  EXPECT_EQ(s.repo().GetConnection(dritt).LastTestStatus.value_or(""), "error");
}

TEST_P(Versandseiten, ListeFilterUndSeiten) {
  auto& s = stand();
  const int64_t c = s.dhl(s.a);
  // 51 shipments are one more than a page holds, so page 1 is full and page 2 must show exactly
  // one row.
  for (int i = 0; i < 51; ++i)
    s.db.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `status`, `tracking_number`, "
              "`recipient_name1`, `recipient_street`, `recipient_zip`, `recipient_city`) "
              "VALUES (?, ?, 'created', ?, 'E', 'S', '1', 'O')",
              {s.a, c, "NR" + std::to_string(1000 + i)});
  auto r = s.chef.get("/betriebe/shipping");
  EXPECT_TRUE(enthaelt(r.body, "Seite 1 von 2 (51 Einträge)"));
  r = s.chef.get("/betriebe/shipping?page=2");
  size_t zeilen = 0;
  // Counts the rows by their attribute. The increment moves past the last hit; without it find
  // would return the same position again and the loop would not end.
  for (size_t p = 0; (p = r.body.find("data-sendung=", p)) != std::string::npos; ++p) ++zeilen;
  EXPECT_EQ(zeilen, 1u);

  // A query and the filter fields expected from it; fields the query does not set have to keep
  // their defaults.
  struct Fall {
    std::string query;
    int64_t offset;
    std::string sort;
    bool desc;
    std::string status, carrier, von;
  };
  // A page is 50 entries, so page 3 starts at offset (3 - 1) * 50 = 100; a page below 1 or
  // unreadable means the first. Without a sort column the order is descending whatever dir says;
  // with one it is ascending, and "DESC" in capitals does not count. Values outside the known ones
  // are dropped, not reported: "Created" for its capital, "ups" as carrier, 30 February and the
  // German date form.
  const std::vector<Fall> faelle = {
      {"", 0, "", true, "", "", ""},
      {"page=0", 0, "", true, "", "", ""},
      {"page=-3", 0, "", true, "", "", ""},
      {"page=abc", 0, "", true, "", "", ""},
      {"page=3", 100, "", true, "", "", ""},
      {"sort=carrier", 0, "carrier", false, "", "", ""},
      {"sort=carrier&dir=DESC", 0, "carrier", false, "", "", ""},
      {"dir=desc", 0, "", true, "", "", ""},
      {"status=Created&carrier=DHL", 0, "", true, "", "", ""},
      {"status=undownloaded&carrier=hermes", 0, "", true, "undownloaded", "hermes", ""},
      {"carrier=ups&from=2026-02-30", 0, "", true, "", "", ""},
      {"from=05.03.2026", 0, "", true, "", "", ""},
      {"from=2026-03-05", 0, "", true, "", "", "2026-03-05"},
  };
  for (const auto& f : faelle) {
    // Calls the filter function directly with a hand-made request. No server or database takes
    // part, so 7 need not be an existing business; it only has to come out unchanged.
    auto req = httpd::newRequest("GET", "/betriebe/shipping?" + f.query, "");
    auto [filter, seite] = shippingListFilter(*req, 7);
    EXPECT_EQ(filter.Offset, f.offset) << f.query;
    EXPECT_EQ(filter.Limit, 50) << f.query;
    EXPECT_EQ(filter.Sort, f.sort) << f.query;
    EXPECT_EQ(filter.Desc, f.desc) << f.query;
    EXPECT_EQ(filter.Status, f.status) << f.query;
    EXPECT_EQ(filter.Carrier, f.carrier) << f.query;
    EXPECT_EQ(filter.DateFrom, f.von) << f.query;
    EXPECT_EQ(filter.BetriebID, 7) << f.query;
  }
  // sorted by carrier ascending: its link asks for descending, the others
  // for their first order
  r = s.chef.get("/betriebe/shipping?tab=shipments&sort=carrier&dir=asc&page=2");
  EXPECT_TRUE(enthaelt(r.body, "href=\"/betriebe/shipping?dir=desc&amp;sort=carrier&amp;tab=shipments\""));
  EXPECT_TRUE(enthaelt(r.body, "href=\"/betriebe/shipping?dir=asc&amp;sort=status&amp;tab=shipments\""));
  EXPECT_TRUE(enthaelt(r.body, "href=\"/betriebe/shipping?dir=desc&amp;sort=created_at&amp;tab=shipments\""));
}

// One label at a time: its headers by format, the mark left by a download, and the answers when
// there is no label, no file, no shipment or no right to it.
TEST_P(Versandseiten, EinzelnesEtikett) {
  auto& s = stand();
  const int64_t c = s.dhl(s.a), cb = s.dhl(s.b);
  // The start and end commands of ZPL with nothing between them, the shortest complete label in
  // that language.
  const int64_t zpl = s.sendung(s.a, c, "Z1", "zpl", "^XA^XZ");
  const int64_t pdf = s.sendung(s.a, c, "P1", "pdf", etikettPdf(100, 150, 1));
  auto r = s.chef.get("/betriebe/shipping/" + std::to_string(zpl) + "/label");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header.get("Content-Disposition"), "attachment; filename=\"Paketschein_DHL_Z1.zpl\"");
  EXPECT_EQ(r.header.get("Cache-Control"), "private, no-store");
  EXPECT_EQ(r.body, "^XA^XZ");
  // Fetching the file sets the download time, which the filter for labels not yet downloaded can
  // build on.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `id` = ? AND `label_downloaded_at` IS NOT NULL", {zpl}), 1);
  r = s.chef.get("/betriebe/shipping/" + std::to_string(pdf) + "/label?inline=1");
  EXPECT_EQ(r.header.get("Content-Type"), "application/pdf");
  EXPECT_TRUE(r.header.get("Content-Disposition").rfind("inline;", 0) == 0);
  // Only the value "1" asks for display in the browser; "true" gives the download like any other
  // request.
  r = s.chef.get("/betriebe/shipping/" + std::to_string(pdf) + "/label?inline=true");
  EXPECT_TRUE(r.header.get("Content-Disposition").rfind("attachment;", 0) == 0);
  // A shipment without label columns. The answer is a plain text that says so, different from the
  // one for a file that has gone missing.
  const int64_t ohne = s.db.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `status`, "
                                 "`recipient_name1`, `recipient_street`, `recipient_zip`, `recipient_city`) "
                                 "VALUES (?, ?, 'created', 'E', 'S', '1', 'O')", {s.a, c}).lastInsertId;
  r = s.chef.get("/betriebe/shipping/" + std::to_string(ohne) + "/label");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Für diese Sendung ist kein Etikett abgelegt.\n");
  // Now the row names a file that was never written. The message repeats the stored path, so the
  // missing file can be looked for.
  s.db.exec("UPDATE `shipping_shipments` SET `label_path` = 'uploads/paketscheine/weg.pdf' WHERE `id` = ?", {ohne});
  EXPECT_EQ(s.chef.get("/betriebe/shipping/" + std::to_string(ohne) + "/label").body,
            "Etikett-Datei nicht gefunden: uploads/paketscheine/weg.pdf\n");
  EXPECT_EQ(s.chef.get("/betriebe/shipping/999999/label").status, 404);
  const int64_t fremd = s.sendung(s.b, cb, "F1", "pdf", etikettPdf(100, 150, 1));
  auto nurA = s.nurA("packer");
  EXPECT_EQ(nurA.get("/betriebe/shipping/" + std::to_string(fremd) + "/label").status, 403);
  // The refused request must not have set the download time, or the other business would take the
  // label for fetched.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `id` = ? AND `label_downloaded_at` IS NOT NULL", {fremd}), 0);
}

TEST_P(Versandseiten, ZipMitEindeutigenNamen) {
  auto& s = stand();
  const int64_t c = s.dhl(s.a), cb = s.dhl(s.b);
  std::vector<int64_t> ids;
  // Three labels with the same tracking number would get the same name in the archive, and
  // unpacking would leave only one of them.
  for (int i = 0; i < 3; ++i) ids.push_back(s.sendung(s.a, c, "N", "pdf", etikettPdf(100, 150, 1)));
  // A tracking number that looks like a path. The entry name may keep only the last part, "x", so
  // that unpacking stays within the chosen directory.
  ids.push_back(s.sendung(s.a, c, "../../x", "pdf", etikettPdf(100, 150, 1)));
  const int64_t fremd = s.sendung(s.b, cb, "F", "pdf", etikettPdf(100, 150, 1));
  auto nurA = s.nurA("packer");
  std::string body;
  for (int64_t id : ids) body += "&ids=" + std::to_string(id);
  // The label of business b is sent under the other spelling of the field name and must not get
  // into the archive. The substr below drops the leading "&".
  body += "&ids[]=" + std::to_string(fremd);
  auto r = nurA.postForm("/betriebe/shipping/labels", body.substr(1));
  ASSERT_EQ(r.status, 200) << r.location();
  EXPECT_EQ(r.header.get("Content-Type"), "application/zip");
  EXPECT_TRUE(enthaelt(r.header.get("Content-Disposition"), "attachment; filename=\"Paketscheine_"));
  const std::string datei = s.dir.file("etiketten.zip");
  std::ofstream(datei, std::ios::binary) << r.body;
  // unzip -t reads each entry and compares its checksum, so this covers the contents and not only
  // the directory.
  EXPECT_TRUE(enthaelt(ausfuehren("unzip -tq '" + datei + "'"), "No errors detected"));
  const std::string namen = ausfuehren("unzip -Z1 '" + datei + "'");
  // Entries keep the order of the selection; the first of equal names stays as it is and the next
  // ones get _2 and _3.
  EXPECT_EQ(namen, "Paketschein_DHL_N.pdf\nPaketschein_DHL_N_2.pdf\nPaketschein_DHL_N_3.pdf\nPaketschein_DHL_x.pdf\n");
  // Four marks for the four packed labels; the fifth, of business b, is not among them.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `label_downloaded_at` IS NOT NULL"), 4);

  // With nothing left after the filter no empty archive is sent; the user gets back to the list
  // with a warning. A post without a selection has a warning of its own.
  r = nurA.postForm("/betriebe/shipping/labels", "ids=" + std::to_string(fremd));
  EXPECT_EQ(testbasis::mitMeldung(nurA, r), "/betriebe/shipping?tab=shipments&warning=Keine+Etiketten+zum+Herunterladen+gefunden.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `id` = ? AND `label_downloaded_at` IS NOT NULL", {fremd}), 0);
  r = nurA.postForm("/betriebe/shipping/labels", "");
  EXPECT_EQ(testbasis::mitMeldung(nurA, r), "/betriebe/shipping?tab=shipments&warning=Keine+Sendungen+ausgew%C3%A4hlt.");
}

TEST_P(Versandseiten, SammelPdfSeitenInEigenerGroesse) {
  auto& s = stand();
  const int64_t c = s.dhl(s.a), cb = s.dhl(s.b);
  // Six labels for one file. The first three can be embedded: portrait, landscape and one of 25
  // pages. The other three cannot: ZPL, a file that is no PDF, and ZPL on a shipment that also
  // lacks a tracking number.
  const int64_t hoch = s.sendung(s.a, c, "H", "pdf", etikettPdf(100, 150, 1));
  const int64_t quer = s.sendung(s.a, c, "Q", "pdf", etikettPdf(150, 100, 1));
  const int64_t lang = s.sendung(s.a, c, "L", "pdf", etikettPdf(100, 150, 25));
  const int64_t zpl = s.sendung(s.a, c, "Z", "zpl", "^XA^XZ");
  const int64_t kaputt = s.sendung(s.a, c, "K", "pdf", "kein pdf");
  const int64_t ohneNummer = s.sendung(s.a, c, "", "zpl", "^XA^XZ");
  // Without a number the label has to be named some other way. The longer name of the recipient
  // makes it distinguishable from the others, which are all called E.
  s.db.exec("UPDATE `shipping_shipments` SET `tracking_number` = NULL, `recipient_name1` = 'Brief Empfänger' WHERE "
            "`id` = ?",
            {ohneNummer});
  auto r = s.chef.postForm("/betriebe/shipping/labels/pdf",
                           "ids=" + std::to_string(hoch) + "&ids=" + std::to_string(quer) + "&ids=" +
                               std::to_string(lang) + "&ids=" + std::to_string(zpl) + "&ids=" + std::to_string(kaputt) +
                               "&ids=" + std::to_string(ohneNummer));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header.get("Content-Type"), "application/pdf");
  const std::string datei = s.dir.file("sammel.pdf");
  std::ofstream(datei, std::ios::binary) << r.body;
  EXPECT_TRUE(enthaelt(ausfuehren("qpdf --check '" + datei + "'"), "No syntax or stream encoding errors"));
  // The labels left out are named on a first page of their own, the
  // labels follow at their own sizes.
  const std::string info = ausfuehren("pdfinfo -f 1 -l 23 '" + datei + "'");
  // One page of notes, one page each for hoch and quer, and 20 pages of lang make 23. The label of
  // 25 pages is thus cut after its twentieth.
  EXPECT_TRUE(enthaelt(info, "Pages:           23")) << info;
  // The page of notes is A4, 210 by 297 mm; pages 2 and 3 show that portrait and landscape keep
  // their own sizes instead of being fitted to a common one.
  EXPECT_TRUE(enthaelt(info, "Page    1 size:  595.276 x 841.89 pts")) << info;
  EXPECT_TRUE(enthaelt(info, "Page    2 size:  283.465 x 425.197 pts")) << info;
  EXPECT_TRUE(enthaelt(info, "Page    3 size:  425.197 x 283.465 pts")) << info;
  EXPECT_TRUE(enthaelt(info, "Page   23 size:  283.465 x 425.197 pts")) << info;
  const std::string erste = ausfuehren("pdftotext -f 1 -l 1 -layout '" + datei + "' -");
  EXPECT_TRUE(enthaelt(erste, "Nicht im Sammel-PDF enthalten")) << erste;
  EXPECT_TRUE(enthaelt(erste, "3 von 6 gewählten Paketscheinen fehlen")) << erste;
  EXPECT_TRUE(enthaelt(erste, "Z – E, 1 O: ZPL statt PDF")) << erste;
  EXPECT_TRUE(enthaelt(erste, "K – E, 1 O: nicht lesbar")) << erste;
  // In place of the missing number stands the id of the shipment, followed by recipient, postcode
  // and city, as for the others.
  EXPECT_TRUE(enthaelt(erste, "Sendung #" + std::to_string(ohneNummer) + " – Brief Empfänger, 1 O: ZPL statt PDF"))
      << erste;
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `label_downloaded_at` IS NOT NULL"), 3)
      << "only the embedded labels are marked";

  // With no label left to embed there is no PDF made of notes alone; the answer is 404 with the
  // reason per label. An empty selection is 400.
  r = s.chef.postForm("/betriebe/shipping/labels/pdf", "ids=" + std::to_string(zpl));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Keines der gewählten Etiketten ließ sich einbetten. Z (ZPL statt PDF)\n");
  EXPECT_EQ(s.chef.postForm("/betriebe/shipping/labels/pdf", "").status, 400);

  // Clears the marks of the run before, so that the count of 0 at the end speaks for the refused
  // request alone.
  s.db.exec("UPDATE `shipping_shipments` SET `label_downloaded_at` = NULL");
  const int64_t fremd = s.sendung(s.b, cb, "F", "pdf", etikettPdf(100, 150, 1));
  auto nurA = s.nurA("packer");
  // One label of another business refuses the whole request, and the permitted one is not marked
  // either. The ZIP download differs: it leaves such labels out and goes on.
  r = nurA.postForm("/betriebe/shipping/labels/pdf", "ids=" + std::to_string(hoch) + "&ids=" + std::to_string(fremd));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `label_downloaded_at` IS NOT NULL"), 0);
}

// A manual label through the carrier fake, refilled after a failure, and
// its cancellation, twice.
TEST_P(Versandseiten, ManuellesEtikettUndStorno) {
  auto& s = stand();
  testutil::Prozess fake;
  // The port is chosen first because the fake is told it on its command line and the connection's
  // base address has to contain it. The second argument is the file in which the fake notes its
  // requests.
  const int port = testutil::freierPort();
  const char* src = std::getenv("KH_SOURCE_DIR");
  fake.starten({"/usr/bin/python3", std::string(src ? src : ".") + "/src/shipping/testdaten/fake_carrier.py",
                std::to_string(port), s.dir.file("anfragen.jsonl")},
               s.dir.file("fake.log"));
  // The fake listens on 127.0.0.1. Carrier calls to hosts inside the own network are refused
  // unless the administrators allow them, so without this setting no label could be made here.
  settings::Set(s.db, "outbound_internal_hosts", "1");
  // The business needs a complete address, as it is the sender on the label.
  s.db.exec("UPDATE `betriebe` SET `address_line1` = 'Hafenstraße 12', `postal_code` = '34117', `city` = 'Kassel' "
            "WHERE `id` = ?", {s.a});
  const int64_t c = s.dhl(s.a), fremd = s.dhl(s.b);
  s.db.exec("UPDATE `shipping_carriers` SET `base_url` = ? WHERE `id` = ?",
            {"http://127.0.0.1:" + std::to_string(port) + "/parcel/de/shipping/v2", c});
  // Waits until the fake accepts connections, at most 100 times 50 ms, which is five seconds.
  // Reaching the limit is not reported here; the carrier calls below would fail then.
  for (int i = 0; i < 100 && !testutil::erreichbar(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  auto tab = s.chef.get("/betriebe/shipping?tab=create&carrier_id=" + std::to_string(c));
  EXPECT_TRUE(enthaelt(tab.body, "<option value=\"" + std::to_string(c) + "\" selected>"));
  EXPECT_TRUE(enthaelt(tab.body, "id=\"versand-meta\""));

  const std::string empfaenger = "name1=Erika+Muster&street=Lindenweg&house_no=3&zip=10115&city=Berlin&country=DE";
  // The administrator may see both businesses, yet the connection of b is refused: a label is made
  // with a connection of the current business.
  auto r = s.chef.postForm("/betriebe/shipping/create", "carrier_id=" + std::to_string(fremd) + "&" + empfaenger);
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shipping?error=Bitte+eine+Paketdienst-Schnittstelle+w%C3%A4hlen.&tab=create");
  // A request that fails after the form was filled in. The sender name is sent without the switch
  // for a sender of one's own.
  r = s.chef.postForm("/betriebe/shipping/create", "carrier_id=" + std::to_string(c) +
                                                      "&name1=Erika&street=Lindenweg&zip=10115&city=Nirgendwo"
                                                      "&weight_kg=2,5&product=V01PAK&s_name1=Weg");
  ASSERT_EQ(r.status, 303);
  const std::string ziel = testbasis::mitMeldung(s.chef, r);
  // The keys are in alphabetical order, with the error between city and name1. Its text is left
  // open, so the address is checked in two parts, before and after it.
  EXPECT_TRUE(ziel.rfind("/betriebe/shipping?carrier_id=" + std::to_string(c) + "&city=Nirgendwo&error=", 0) == 0)
      << ziel;
  EXPECT_TRUE(enthaelt(ziel, "&name1=Erika&product=V01PAK&street=Lindenweg&tab=create&weight_kg=2%2C5&zip=10115"))
      << ziel;
  // The sender's fields belong to the override, which was not switched on, and so are not carried
  // back into the form.
  EXPECT_FALSE(enthaelt(ziel, "s_name1"));
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `status` = 'created'"), 0);

  r = s.chef.postForm("/betriebe/shipping/create",
                      "carrier_id=" + std::to_string(c) + "&" + empfaenger + "&weight_kg=2,5&sender_override=on");
  ASSERT_EQ(r.status, 303);
  ASSERT_TRUE(testbasis::mitMeldung(s.chef, r).rfind("/betriebe/shipping?success=Paketschein+", 0) == 0);
  // Nothing else writes to this database during the test, so the highest id is the shipment just
  // made.
  const int64_t id = s.zahl("SELECT MAX(`id`) FROM `shipping_shipments`");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `id` = ? AND `weight_kg` = 2.5", {id}), 1);
  // One entry after two failed attempts and one success: only a label that was really made is
  // recorded.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `action` = 'create' AND `entity_type` = 'shipping_shipment'"), 1);

  // A recipient's text longer than its column comes back with the form
  // before the carrier is asked; one at the limit is stored whole.
  const int64_t n = schema::Spaltenlaenge("shipping_shipments", "recipient_name1");
  ASSERT_GT(n, 0);
  // Counts the lines in the fake's request log. An equal count before and after a post proves that
  // the carrier was not asked.
  auto zeilen = [&] {
    std::ifstream in(s.dir.file("anfragen.jsonl"));
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  const auto anfragen = zeilen();
  const std::string ohneName = "street=Lindenweg&house_no=3&zip=10115&city=Berlin&country=DE&weight_kg=2,5";
  r = s.chef.postForm("/betriebe/shipping/create",
                      "carrier_id=" + std::to_string(c) + "&" + ohneName + "&name1=" + std::string(size_t(n + 1), 'e'));
  ASSERT_EQ(r.status, 303);
  EXPECT_TRUE(enthaelt(testbasis::mitMeldung(s.chef, r),
                       "error=Name%3A+h%C3%B6chstens+" + std::to_string(n) + "+Zeichen"));
  // The text comes back whole, one character over the limit, so that the user can shorten it
  // instead of typing it again.
  EXPECT_TRUE(enthaelt(r.location(), "name1=" + std::string(size_t(n + 1), 'e')));
  EXPECT_EQ(zeilen(), anfragen);
  // The highest id is unchanged: no row was left behind, not even one marked as failed.
  EXPECT_EQ(s.zahl("SELECT MAX(`id`) FROM `shipping_shipments`"), id);
  r = s.chef.postForm("/betriebe/shipping/create",
                      "carrier_id=" + std::to_string(c) + "&" + ohneName + "&name1=" + std::string(size_t(n), 'e'));
  ASSERT_EQ(r.status, 303);
  EXPECT_TRUE(testbasis::mitMeldung(s.chef, r).rfind("/betriebe/shipping?success=Paketschein+", 0) == 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `recipient_name1` = ?", {std::string(size_t(n), 'e')}),
            1);
  // The input field names the same limit to the browser, so both sides agree on where a name ends.
  auto formSeite = s.chef.get("/betriebe/shipping?tab=create&carrier_id=" + std::to_string(c));
  EXPECT_TRUE(enthaelt(formSeite.body, "name=\"name1\" value=\"\" maxlength=\"" + std::to_string(n) + "\""));

  // The label of a shop order whose tracking number the shop was told of:
  // the cancellation says plainly that the shop still shows it shipped.
  const int64_t laden = s.db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) "
                                  "SELECT `betrieb_id`, 'Testshop', 'gambio', 'https://shop.example' FROM "
                                  "`shipping_shipments` WHERE `id` = ?",
                                  {id})
                            .lastInsertId;
  const int64_t bestellung = s.db.exec("INSERT INTO `shop_orders` (`shop_connection_id`, `external_id`, `order_date`) "
                                       "VALUES (?, 'B-1', '2026-03-01 10:00:00')",
                                       {laden})
                                 .lastInsertId;
  // The push time is what tells the cancellation that the shop already knows the number; nothing
  // is sent to a shop in this test.
  s.db.exec("UPDATE `shipping_shipments` SET `shop_order_id` = ?, `shop_pushed_at` = '2026-03-02 10:00:00' WHERE "
            "`id` = ?",
            {bestellung, id});
  r = s.chef.postForm("/betriebe/shipping/" + std::to_string(id) + "/cancel", "back=/betriebe/invoices/12");
  // A page of the own site given in "back" is where the user returns, at its shipping section. The
  // message is therefore read as flash text below, not from an address of the shipping page.
  EXPECT_EQ(r.location(), "/betriebe/invoices/12#versand");
  const std::string storno = testbasis::flashText(s.chef);
  EXPECT_TRUE(enthaelt(storno, "storniert.")) << storno;
  EXPECT_TRUE(enthaelt(storno, "bereits an den Shop „Testshop“ gemeldet – dort steht die Bestellung weiter auf "
                               "„Versendet“"))
      << storno;
  // An address starting with two slashes would lead the browser to another host. It is ignored in
  // favour of the shipping page, where the second cancellation arrives as an error.
  r = s.chef.postForm("/betriebe/shipping/" + std::to_string(id) + "/cancel", "back=//fremd.example");
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r),
            "/betriebe/shipping?error=Storno+fehlgeschlagen%3A+der+Paketschein+ist+bereits+storniert&tab=shipments");
  auto nurA = s.nurA("packer");
  const int64_t fremdeSendung = s.sendung(s.b, fremd, "F", "pdf", etikettPdf(100, 150, 1));
  EXPECT_EQ(nurA.postForm("/betriebe/shipping/" + std::to_string(fremdeSendung) + "/cancel").status, 403);
}

// The address check of the connection form against the DHL fake.
TEST_P(Versandseiten, AnschriftPruefenImFormular) {
  auto& s = stand();
  // The same carrier fake as in the test before, again started on a free port and reached through
  // the connection's base address.
  testutil::Prozess fake;
  const int port = testutil::freierPort();
  const char* src = std::getenv("KH_SOURCE_DIR");
  fake.starten({"/usr/bin/python3", std::string(src ? src : ".") + "/src/shipping/testdaten/fake_carrier.py",
                std::to_string(port), s.dir.file("anfragen.jsonl")},
               s.dir.file("fake.log"));
  settings::Set(s.db, "outbound_internal_hosts", "1");
  s.db.exec("UPDATE `betriebe` SET `address_line1` = 'Hafenstraße 12', `postal_code` = '34117', `city` = 'Kassel' "
            "WHERE `id` = ?", {s.a});
  const int64_t c = s.dhl(s.a);
  s.db.exec("UPDATE `shipping_carriers` SET `base_url` = ? WHERE `id` = ?",
            {"http://127.0.0.1:" + std::to_string(port) + "/parcel/de/shipping/v2", c});
  for (int i = 0; i < 100 && !testutil::erreichbar(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string ziel = "/betriebe/shipping/carriers/" + std::to_string(c) + "/address-check";
  // The name is left out on purpose: the check is about the address, and a missing name must not
  // make it fail.
  auto r = s.chef.postForm(ziel, "street=Lindenweg&house_no=3&zip=10115&city=Berlin&country=DE");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "alert-success")) << r.body.substr(0, 200);
  EXPECT_TRUE(enthaelt(r.body, "Angenommen – die Anschrift ist leitcodierbar."));
  EXPECT_TRUE(enthaelt(r.body, "name=\"name1\" value=\"\"")) << "the form comes back with the empty name";
  // The fake turns this city down. The result is again shown in the form, now as a refusal.
  r = s.chef.postForm(ziel, "street=Lindenweg&house_no=3&zip=10115&city=Ohneleit&country=DE");
  EXPECT_TRUE(enthaelt(r.body, "alert-danger"));
  EXPECT_TRUE(enthaelt(r.body, "Abgelehnt – ")) << r.body.substr(0, 200);
  EXPECT_EQ(s.chef.postForm("/betriebe/shipping/carriers/999999/address-check", "").status, 404);
}

// Settings are saved through the page and read back in three ways: from the settings table, from
// the page, and through the functions that compose the mail.
TEST_P(Versandseiten, BenachrichtigungsEinstellungen) {
  auto& s = stand();
  versandmailVorgabeSetzen();
  auto seite = s.chef.get("/betriebe/shipping?tab=settings");
  EXPECT_TRUE(enthaelt(seite.body, "value=\"Ihre Sendung ist unterwegs – {{sendungsnummer}}\""));
  EXPECT_TRUE(enthaelt(seite.body, "<code>{{referenz}}</code>"));
  EXPECT_TRUE(enthaelt(seite.body, "Sehr geehrte Frau Beispiel,")) << "the preview fills the placeholders";
  // A switch sent empty is stored as "0", so that it counts as switched off and not as never set.
  // The blanks around the subject are removed.
  auto r = s.chef.postForm("/betriebe/shipping/settings",
                           "notify_enabled=1&notify_attach_invoice=&notify_subject=++Eigen++&notify_body=Hallo");
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shipping?success=Versandeinstellungen+gespeichert.&tab=settings");
  EXPECT_EQ(settings::Get(s.db, "shipping_notify_enabled", ""), "1");
  EXPECT_EQ(settings::Get(s.db, "shipping_notify_attach_invoice", ""), "0");
  EXPECT_EQ(settings::Get(s.db, "shipping_notify_subject", ""), "Eigen");
  seite = s.chef.get("/betriebe/shipping?tab=settings");
  // Saving is allowed without an outgoing mail account; the page only points out that
  // notifications could not be sent.
  EXPECT_TRUE(enthaelt(seite.body, "kein Postausgang eingerichtet")) << "switched on without outgoing mail";
  EXPECT_TRUE(enthaelt(seite.body, "value=\"Eigen\""));
  // An empty subject or text does not lead to empty mails: the built-in wording takes its place
  // again.
  s.chef.postForm("/betriebe/shipping/settings", "notify_subject=&notify_body=");
  EXPECT_EQ(shippingNotifySubject(*s.srv), "Ihre Sendung ist unterwegs – {{sendungsnummer}}");
  EXPECT_TRUE(shippingNotifyBody(*s.srv).rfind("{{anrede}}\n\nIhre Sendung zu {{beleg}}", 0) == 0);
}

// Notifications to a real SMTP server: the automatic one claims its
// shipment, the manual batch skips notified ones and collects failures.
TEST_P(Versandseiten, Benachrichtigungen) {
  auto& s = stand();
  versandmailVorgabeSetzen();
  // Collects the mails instead of delivering them. Its counter is the measure used throughout: a
  // notification counts as sent when the number has risen, not when a function says so.
  belegexport::testbasis::Smtp smtp;
  // The mail module gets its key before the account with its password is stored.
  mail::Einrichten(testbasis::kSchluessel);
  smtp.konto(s.db, mail::test::kKennwort);
  const int64_t c = s.dhl(s.a);
  // The salutation has blanks around it, capitals and the inflected form. The mail still has to
  // open with "Sehr geehrter Herr Muster".
  const int64_t kunde = s.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`, `salutation`) "
                                  "VALUES ('K-1', 'Muster', ' HERRN ')").lastInsertId;
  // Makes a shipment ready to be notified: recipient address, customer and foreign country are
  // set. Without the third argument notify_sent_at is NULL, that is not yet notified; with it the
  // shipment looks as if a mail had gone out at that time.
  auto neu = [&](const std::string& nr, const std::string& mailAdr, const char* gemeldet = nullptr) {
    const int64_t id = s.sendung(s.a, c, nr, "pdf", etikettPdf(100, 150, 1));
    s.db.exec("UPDATE `shipping_shipments` SET `recipient_email` = ?, `customer_id` = ?, `recipient_country` = 'AT', "
              "`notify_sent_at` = ? WHERE `id` = ?",
              {mailAdr, kunde, gemeldet ? db::Value(std::string(gemeldet)) : db::Value(), id});
    return id;
  };
  const int64_t eins = neu("N1", "erika@example.test");
  s.db.exec("UPDATE `shipping_shipments` SET `recipient_addition` = 'Hinterhaus' WHERE `id` = ?", {eins});
  auto sh = shipping::GetShipment(s.db, eins);
  EXPECT_EQ(benachrichtigeAutomatisch(*s.srv, &sh).Meldung, "") << "switched off: nothing, no message";
  EXPECT_EQ(smtp.server.anzahl(), 0);
  settings::Set(s.db, "shipping_notify_enabled", "1");
  // Three calls for one shipment: the first sends, the second uses the same object again and the
  // third a freshly loaded one. So neither what the object remembers nor what the row says may
  // lead to a second mail.
  auto erg = benachrichtigeAutomatisch(*s.srv, &sh);
  EXPECT_TRUE(erg.Gesendet) << erg.Meldung;
  EXPECT_FALSE(benachrichtigeAutomatisch(*s.srv, &sh).Gesendet) << "the second automatic call finds it claimed";
  auto nochmal = shipping::GetShipment(s.db, eins);
  EXPECT_FALSE(benachrichtigeAutomatisch(*s.srv, &nochmal).Gesendet);
  ASSERT_EQ(smtp.server.anzahl(), 1);
  // Mails are numbered from 1, so this is the first one sent in this test.
  const std::string m = mail::test::lesen(smtp.server.mail(1));
  EXPECT_TRUE(enthaelt(m, "Subject: Ihre Sendung ist unterwegs – N1\n")) << m;
  EXPECT_TRUE(enthaelt(m, "\n--\nSehr geehrter Herr Muster,\n")) << m;
  EXPECT_TRUE(enthaelt(m, "Paketdienst:    DHL\n"));
  // The addition to the address stands between name and street, and the country gets a line of its
  // own.
  EXPECT_TRUE(enthaelt(m, "Die Lieferung geht an:\nE\nHinterhaus\nS\n1 O\nAT\n")) << m;
  EXPECT_EQ(s.zahl("SELECT `notify_count` FROM `shipping_shipments` WHERE `id` = ?", {eins}), 1);

  // a letter without tracking number: no empty number and link lines, the
  // subject without the number
  const int64_t brief = neu("", "brief@example.test");
  // Null, not the empty text that the builder stored, is how a letter without tracking appears in
  // the table.
  s.db.exec("UPDATE `shipping_shipments` SET `tracking_number` = NULL, `tracking_url` = NULL WHERE `id` = ?", {brief});
  auto ohne = shipping::GetShipment(s.db, brief);
  ASSERT_TRUE(benachrichtigeAutomatisch(*s.srv, &ohne).Gesendet);
  ASSERT_EQ(smtp.server.anzahl(), 2);
  const std::string mb = mail::test::lesen(smtp.server.mail(2));
  // With the number the dash before it has to go too, or the subject would end in an empty " – ".
  EXPECT_TRUE(enthaelt(mb, "Subject: Ihre Sendung ist unterwegs\n")) << mb;
  EXPECT_FALSE(enthaelt(mb, "Sendungsnummer")) << mb;
  EXPECT_FALSE(enthaelt(mb, "Sendungsverfolgung:")) << mb;
  // The lines for number and link disappear together with their labels, and no surplus blank lines
  // remain between the sentence, the carrier and the address.
  EXPECT_TRUE(enthaelt(mb, "auf den Weg gebracht worden.\n\nPaketdienst:    DHL\n\nDie Lieferung geht an:")) << mb;
  s.db.exec("UPDATE `shipping_shipments` SET `notify_sent_at` = '2026-03-01 10:00:00' WHERE `id` = ?", {brief});

  // an address with a line break never reaches the mail server
  const int64_t bruch = neu("N2", "a@example.test\r\nBcc: b@example.test");
  auto b = shipping::GetShipment(s.db, bruch);
  EXPECT_FALSE(benachrichtigeAutomatisch(*s.srv, &b).Gesendet);
  EXPECT_EQ(smtp.server.anzahl(), 2);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `id` = ? AND `notify_sent_at` IS NULL", {bruch}), 1)
      << "a failed send gives the claim back";

  // batch of five: two notified before, one without address, two sent
  std::vector<int64_t> fuenf = {neu("B1", "b1@example.test", "2026-03-01 10:00:00"),
                                neu("B2", "b2@example.test", "2026-03-01 10:00:00"), neu("B3", ""),
                                neu("B4", "b4@example.test"), neu("B5", "b5@example.test")};
  std::string body;
  for (int64_t id : fuenf) body += "&ids=" + std::to_string(id);
  auto r = s.chef.postForm("/betriebe/shipping/notify", body.substr(1));
  // A mixed result is a warning, neither success nor error: first the number sent, then the number
  // skipped, then a reason for each failure.
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shipping?tab=shipments&warning=" +
                              httpd::queryEscape("2 Benachrichtigung(en) versendet. 2 Sendung(en) übersprungen – der "
                                                 "Empfänger wurde bereits benachrichtigt (erneut senden über das Symbol "
                                                 "in der Zeile). B3: keine E-Mail-Adresse hinterlegt."));
  // Two mails from the automatic part plus B4 and B5.
  EXPECT_EQ(smtp.server.anzahl(), 4);
  // the single route sends again
  r = s.chef.postForm("/betriebe/shipping/" + std::to_string(eins) + "/notify");
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shipping?success=1+Benachrichtigung%28en%29+versendet.&tab=shipments");
  EXPECT_EQ(s.zahl("SELECT `notify_count` FROM `shipping_shipments` WHERE `id` = ?", {eins}), 2);
  // four failures, nothing sent
  std::string vier;
  // Four failures are one more than the message spells out: three reasons, then "(und 1 weitere)".
  // As nothing was sent, the message is an error this time.
  for (int i = 0; i < 4; ++i) vier += "&ids=" + std::to_string(neu("L" + std::to_string(i), ""));
  r = s.chef.postForm("/betriebe/shipping/notify", vier.substr(1));
  EXPECT_EQ(testbasis::mitMeldung(s.chef, r), "/betriebe/shipping?error=" +
                              httpd::queryEscape("Es wurde keine Benachrichtigung versendet. L0: keine E-Mail-Adresse "
                                                 "hinterlegt. L1: keine E-Mail-Adresse hinterlegt. L2: keine "
                                                 "E-Mail-Adresse hinterlegt. (und 1 weitere)") +
                              "&tab=shipments");
  EXPECT_EQ(testbasis::mitMeldung(s.chef, s.chef.postForm("/betriebe/shipping/notify", "")),
            "/betriebe/shipping?error=Bitte+zuerst+Sendungen+ausw%C3%A4hlen.&tab=shipments");
}

// A draft invoice is not attached; the mail goes out with the note.
TEST_P(Versandseiten, AnhangEntwurfNichtAngehaengt) {
  auto& s = stand();
  versandmailVorgabeSetzen();
  belegexport::testbasis::Smtp smtp;
  mail::Einrichten(testbasis::kSchluessel);
  smtp.konto(s.db, mail::test::kKennwort);
  settings::Set(s.db, "shipping_notify_enabled", "1");
  settings::Set(s.db, "shipping_notify_attach_invoice", "1");
  const int64_t c = s.dhl(s.a);
  // The invoice is still a draft. The shipment will point to the delivery note, and the invoice is
  // found through that note's parent_document_id.
  const int64_t rechnung = s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                     "`document_date`, `status`) VALUES (?, 'invoice', 'RE-E1', '2026-03-01', 'draft')",
                                     {s.a}).lastInsertId;
  const int64_t ls = s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                               "`document_date`, `parent_document_id`, `is_locked`) VALUES (?, 'delivery_note', "
                               "'LS-E1', '2026-03-01', ?, 1)",
                               {s.a, rechnung}).lastInsertId;
  // Two ways to an invoice that cannot be attached: the first shipment leads to a draft, the
  // second to no document at all. Both mails go out, each with its own note.
  const int64_t mitBeleg = s.sendung(s.a, c, "D1", "pdf", etikettPdf(100, 150, 1));
  const int64_t ohneBeleg = s.sendung(s.a, c, "D2", "pdf", etikettPdf(100, 150, 1));
  s.db.exec("UPDATE `shipping_shipments` SET `recipient_email` = 'd@example.test', `document_id` = ? WHERE `id` = ?",
            {ls, mitBeleg});
  s.db.exec("UPDATE `shipping_shipments` SET `recipient_email` = 'd@example.test' WHERE `id` = ?", {ohneBeleg});
  auto sh = shipping::GetShipment(s.db, mitBeleg);
  auto erg = benachrichtigeAutomatisch(*s.srv, &sh);
  EXPECT_TRUE(erg.Gesendet);
  // A filled Meldung next to Gesendet = true is a remark, not a failure; callers have to look at
  // both.
  EXPECT_EQ(erg.Meldung, "D1: Rechnung nicht angehängt – noch nicht finalisiert.");
  auto ohne = shipping::GetShipment(s.db, ohneBeleg);
  EXPECT_EQ(benachrichtigeAutomatisch(*s.srv, &ohne).Meldung,
            "D2: Rechnung nicht angehängt – die Sendung ist keinem Beleg zugeordnet.");
  ASSERT_EQ(smtp.server.anzahl(), 2);
  // The text names the document the shipment belongs to, the delivery note, and not the invoice
  // behind it.
  EXPECT_TRUE(enthaelt(mail::test::lesen(smtp.server.mail(1)), "Ihre Sendung zu Lieferschein LS-E1 ist heute"));
  // An invoice that was not attached must not be counted as e-mailed.
  EXPECT_EQ(s.zahl("SELECT COALESCE(`email_sent_count`, 0) FROM `documents` WHERE `id` = ?", {rechnung}), 0);
}

// A finalised invoice and its delivery note go along: the files named by
// their numbers, the ZUGFeRD PDF carrying its XML, the invoice marked as
// e-mailed.
TEST(VersandAnhaenge, RechnungUndLieferschein) {
  testbasis::BelegBasis t;
  versandmailVorgabeSetzen();
  belegexport::testbasis::Smtp smtp;
  mail::Einrichten(testbasis::kSchluessel);
  smtp.konto(t.db, mail::test::kKennwort);
  // The switch for the mail itself and those for the two files are independent; with the first one
  // off nothing would be sent at all.
  for (const char* k : {"shipping_notify_enabled", "shipping_notify_attach_invoice", "shipping_notify_attach_delivery_note"})
    settings::Set(t.db, k, "1");
  const int64_t rechnung = t.beleg("invoice", "RE-2026-7", true);
  const int64_t ls = t.beleg("delivery_note", "LS-2026-7", true);
  // Links the delivery note to its invoice. The shipment below names only the note, so without
  // this link no invoice would be found.
  t.db.exec("UPDATE `documents` SET `parent_document_id` = ? WHERE `id` = ?", {rechnung, ls});
  const int64_t c = t.db.exec("INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`) VALUES "
                              "(?, 'DHL', 'dhl', 'dhl_parcel_de')", {t.a}).lastInsertId;
  const int64_t id = t.db.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `document_id`, `status`, "
                               "`tracking_number`, `recipient_name1`, `recipient_street`, `recipient_zip`, "
                               "`recipient_city`, `recipient_email`) VALUES (?, ?, ?, 'created', 'T7', 'E', 'S', '1', "
                               "'O', 'kunde@example.test')",
                               {t.a, c, ls}).lastInsertId;
  auto sh = shipping::GetShipment(t.db, id);
  auto erg = benachrichtigeAutomatisch(*t.srv, &sh);
  ASSERT_TRUE(erg.Gesendet) << erg.Meldung;
  EXPECT_EQ(erg.Meldung, "");
  ASSERT_EQ(smtp.server.anzahl(), 1);
  // Looks at the mail's structure for the names of the attached files, which are built from the
  // kind of document and its number.
  const std::string baum = mail::test::struktur(smtp.server.mail(1));
  EXPECT_TRUE(enthaelt(baum, "name=Rechnung_RE-2026-7.pdf")) << baum;
  EXPECT_TRUE(enthaelt(baum, "name=Lieferschein_LS-2026-7.pdf")) << baum;
  const std::string kopf = mail::test::lesen(smtp.server.mail(1));
  EXPECT_TRUE(enthaelt(kopf, "Subject: Ihre Sendung ist unterwegs – T7\n")) << kopf;
  // the invoice PDF read back by poppler: its embedded e-invoice XML
  const std::string pdf = t.dir.file("rechnung.pdf");
  // A short script takes the invoice out of the mail and writes it to a file. It stands in single
  // quotes for the shell, so its own texts use double quotes; its two arguments are the mail and
  // the target file.
  mail::test::ausgabe("/usr/bin/python3 -c 'import sys, email\nfrom email import policy\n"
                      "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=policy.default)\n"
                      "[open(sys.argv[2], \"wb\").write(p.get_payload(decode=True)) for p in m.walk() "
                      "if p.get_filename() == \"Rechnung_RE-2026-7.pdf\"]' '" +
                      smtp.server.mail(1) + "' '" + pdf + "'");
  // pdfdetach lists the files embedded in a PDF; an e-invoice shows there as an XML file.
  EXPECT_TRUE(enthaelt(ausfuehren("pdfdetach -list '" + pdf + "'"), ".xml")) << ausfuehren("pdfdetach -list '" + pdf + "'");
  // The counter moves for the invoice that was really attached, the opposite of the draft case
  // above.
  EXPECT_EQ(t.zahl("SELECT `email_sent_count` FROM `documents` WHERE `id` = ?", {rechnung}), 1);
}

// The delivery note as PDF and XML beside the invoice, and the invoice's
// automatic attachments up to the 15 MiB of one mail: python's email reads
// the mail back, xmllint the delivery-note XML.
TEST(VersandAnhaenge, LieferscheinXmlUndFuenfzehnMiB) {
  testbasis::BelegBasis t;
  versandmailVorgabeSetzen();
  belegexport::testbasis::Smtp smtp;
  mail::Einrichten(testbasis::kSchluessel);
  smtp.konto(t.db, mail::test::kKennwort);
  // One switch more than in the test before: the delivery note goes along as XML in addition to
  // its PDF.
  for (const char* k : {"shipping_notify_enabled", "shipping_notify_attach_invoice",
                        "shipping_notify_attach_delivery_note", "shipping_notify_attach_delivery_xml"})
    settings::Set(t.db, k, "1");
  const int64_t rechnung = t.beleg("invoice", "RE-2026-8", true);
  const int64_t ls = t.beleg("delivery_note", "LS-2026-8", true);
  t.db.exec("UPDATE `documents` SET `parent_document_id` = ? WHERE `id` = ?", {rechnung, ls});
  // Stores a rule that adds a file of the given size to mails with an invoice. The sort number
  // decides the order in which the files are considered, and so which one is left out when the
  // space runs out.
  const auto regel = [&](const std::string& datei, size_t mib, int64_t sortierung) {
    betriebe::VersandAnhangEingabe in;
    in.Name = datei;
    in.Belegarten = {"invoice"};
    in.Aktiv = true;
    in.Sortierung = sortierung;
    std::istringstream q(std::string(mib * 1024 * 1024, 'x'));
    t.srv->VersandAnhaenge->Speichern(0, datei, &q, 0, in);
  };
  // Four files of 4 MiB are 16 MiB, over the limit on their own. Three are 12 MiB and leave room
  // for the documents, so beilage4.txt, last in order, has to be the one left out.
  for (int i = 1; i <= 4; ++i) regel("beilage" + std::to_string(i) + ".txt", 4, i);
  const int64_t c = t.db.exec("INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`) VALUES "
                              "(?, 'DHL', 'dhl', 'dhl_parcel_de')", {t.a}).lastInsertId;
  const int64_t id = t.db.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `document_id`, `status`, "
                               "`tracking_number`, `recipient_name1`, `recipient_street`, `recipient_zip`, "
                               "`recipient_city`, `recipient_email`) VALUES (?, ?, ?, 'created', 'T8', 'E', 'S', '1', "
                               "'O', 'kunde@example.test')",
                               {t.a, c, ls}).lastInsertId;
  auto sh = shipping::GetShipment(t.db, id);
  const auto erg = benachrichtigeAutomatisch(*t.srv, &sh);
  ASSERT_TRUE(erg.Gesendet) << erg.Meldung;
  // The mail still goes out, and the note names the file that is missing.
  EXPECT_TRUE(enthaelt(erg.Meldung, "beilage4.txt weggelassen (15-MB-Grenze)")) << erg.Meldung;
  ASSERT_EQ(smtp.server.anzahl(), 1);

  const std::string skript = t.dir.file("lesen.py"), xml = t.dir.file("lieferschein.xml");
  // The script prints the subject, the name of each attachment and the sum of their decoded sizes,
  // and saves the XML for xmllint. The printed words are what the checks below search for.
  std::ofstream(skript) << "import sys, email\nfrom email import policy\n"
                           "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
                           "print('betreff', repr(str(m['subject'])))\n"
                           "gesamt = 0\n"
                           "for p in m.walk():\n"
                           "    n = p.get_filename()\n"
                           "    if not n: continue\n"
                           "    d = p.get_payload(decode=True)\n"
                           "    gesamt += len(d)\n"
                           "    print('anhang', n)\n"
                           "    if n.endswith('.xml'): open(sys.argv[2], 'wb').write(d)\n"
                           "print('gesamt', gesamt)\n";
  const std::string aus = ausfuehren("/usr/bin/python3 '" + skript + "' '" + smtp.server.mail(1) + "' '" + xml + "'");
  EXPECT_TRUE(enthaelt(aus, "betreff 'Ihre Sendung ist unterwegs – T8'\n")) << aus;
  for (const char* n : {"anhang Rechnung_RE-2026-8.pdf\n", "anhang Lieferschein_LS-2026-8.pdf\n", "anhang beilage1.txt\n",
                        "anhang beilage2.txt\n", "anhang beilage3.txt\n"})
    EXPECT_TRUE(enthaelt(aus, n)) << aus;
  // The left-out file must not be in the mail under any name containing its own.
  EXPECT_FALSE(enthaelt(aus, "beilage4.txt")) << aus;
  const size_t lage = aus.find("gesamt ");
  ASSERT_NE(lage, std::string::npos) << aus;
  // Skips the seven characters of "gesamt "; stoll then reads up to the line end.
  const int64_t gesamt = std::stoll(aus.substr(lage + 7));
  // Above 12 MiB because three files and the documents are in it, and at most 15 MiB in all. These
  // are the sizes after decoding; base64 makes the mail itself about a third larger.
  EXPECT_GT(gesamt, 12 * 1024 * 1024);
  EXPECT_LE(gesamt, 15 * 1024 * 1024);
  // Stops here with the script's output when no XML was found, since xmllint would only complain
  // about a missing file.
  ASSERT_TRUE(std::filesystem::exists(xml)) << "no XML attachment: " << aus;
  int status = 0;
  // Without a schema xmllint checks that the file is well-formed; --noout keeps the document
  // itself out of the output.
  const std::string lint = mail::test::ausgabe("xmllint --noout '" + xml + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
}

// Eight requests finishing the same shipment at once send one mail.
TEST_P(Versandseiten, AutomatischeBenachrichtigungEinmal) {
  auto& s = stand();
  versandmailVorgabeSetzen();
  belegexport::testbasis::Smtp smtp;
  mail::Einrichten(testbasis::kSchluessel);
  smtp.konto(s.db, mail::test::kKennwort);
  settings::Set(s.db, "shipping_notify_enabled", "1");
  const int64_t c = s.dhl(s.a);
  const int64_t id = s.sendung(s.a, c, "P8", "pdf", etikettPdf(100, 150, 1));
  s.db.exec("UPDATE `shipping_shipments` SET `recipient_email` = 'acht@example.test' WHERE `id` = ?", {id});
  // Raised by several threads at once, hence atomic.
  std::atomic<int> gesendet{0};
  std::vector<std::thread> faeden;
  for (int i = 0; i < 8; ++i)
    faeden.emplace_back([&] {
      // Each thread loads its own copy, and several may do so before any of them has claimed the
      // shipment. The copies then all look unnotified, so only a claim decided in the database can
      // keep it to one mail.
      auto sh = shipping::GetShipment(s.db, id);
      if (benachrichtigeAutomatisch(*s.srv, &sh).Gesendet) ++gesendet;
    });
  // The threads use the stand and the local counter by reference, so they have to be finished
  // before the results are read.
  for (auto& f : faeden) f.join();
  // Exactly one thread reports success, one mail has arrived and one sending is recorded. The
  // three together exclude both a second mail and a wrong report.
  EXPECT_EQ(gesendet.load(), 1);
  EXPECT_EQ(smtp.server.anzahl(), 1);
  EXPECT_EQ(s.zahl("SELECT `notify_count` FROM `shipping_shipments` WHERE `id` = ?", {id}), 1);
}

TEST_P(Versandseiten, AnschriftenReiterUndZaehler) {
  auto& s = stand();
  const int64_t c = s.dhl(s.a);
  // Creates a document with a noted address problem, the mark by which the tab and its counter
  // find it.
  auto beleg = [&](int64_t betrieb, const std::string& nr, const char* typ) {
    return s.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
                     "`shipping_address_issue`) VALUES (?, ?, ?, '2026-03-01', 'Straße unbekannt')",
                     {betrieb, typ, nr})
        .lastInsertId;
  };
  // Three documents with the same problem: one that stays open, one that gets a label below, and
  // one of business b. Only the first may be listed.
  const int64_t lieferschein = beleg(s.a, "LS-7", "delivery_note");
  const int64_t mitLabel = beleg(s.a, "RE-8", "invoice");
  beleg(s.b, "RE-9", "invoice");
  // A created label shows that the address was settled in the end, so the document leaves the list
  // although its note is still stored.
  s.db.exec("INSERT INTO `shipping_shipments` (`betrieb_id`, `carrier_id`, `document_id`, `status`, `recipient_name1`, "
            "`recipient_street`, `recipient_zip`, `recipient_city`) VALUES (?, ?, ?, 'created', 'E', 'S', '1', 'O')",
            {s.a, c, mitLabel});
  auto r = s.chef.get("/betriebe/shipping?tab=anschriften");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "id=\"versand-anschriften-zahl\">1</span>")) << "one open document of business a";
  EXPECT_TRUE(enthaelt(r.body, "href=\"/betriebe/delivery-notes/" + std::to_string(lieferschein) + "?addr_edit=1#versand\""));
  EXPECT_FALSE(enthaelt(r.body, "RE-8")) << "a document with a created label is no longer listed";
  EXPECT_FALSE(enthaelt(r.body, "RE-9")) << "another business's document";
  // the tab's actions
  auto aktion = s.chef.postForm("/betriebe/shipping/anschriften", "aktion=beleg_vorschlag&document_id=" + std::to_string(lieferschein));
  EXPECT_EQ(testbasis::mitMeldung(s.chef, aktion), "/betriebe/shipping?tab=anschriften&warning=" +
                                   httpd::queryEscape("LS-7: kein automatischer Vorschlag – bitte die Anschrift im Beleg "
                                                      "korrigieren."));
  auto nurA = s.nurA("packer");
  // Three refusals for the user of business a: an action on customer data needs the customers'
  // right, an unknown action is a bad request, and a document of another business is forbidden.
  EXPECT_EQ(nurA.postForm("/betriebe/shipping/anschriften", "aktion=kunde_bestaetigen&address_id=1").status, 403);
  EXPECT_EQ(nurA.postForm("/betriebe/shipping/anschriften", "aktion=erfunden").status, 400);
  const int64_t fremd = s.zahl("SELECT `id` FROM `documents` WHERE `document_number` = 'RE-9'");
  EXPECT_EQ(nurA.postForm("/betriebe/shipping/anschriften", "aktion=beleg_vermerk_loeschen&document_id=" + std::to_string(fremd)).status, 403);
  // Taking a document off the list clears its note in the table, so that it does not return with
  // the next page view.
  aktion = s.chef.postForm("/betriebe/shipping/anschriften", "aktion=beleg_vermerk_loeschen&document_id=" + std::to_string(lieferschein));
  EXPECT_EQ(testbasis::mitMeldung(s.chef, aktion), "/betriebe/shipping?success=LS-7%3A+aus+der+Liste+entfernt.&tab=anschriften");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ? AND `shipping_address_issue` IS NULL", {lieferschein}), 1);
  // With nothing open the counter is left out entirely instead of showing 0.
  EXPECT_FALSE(enthaelt(s.chef.get("/betriebe/shipping").body, "versand-anschriften-zahl"));
  // A fresh problem on a new document, which is then excluded from shipping: such a document needs
  // no label and must not be counted.
  beleg(s.a, "LS-8", "delivery_note");
  s.db.exec("UPDATE `documents` SET `shipping_excluded` = 1 WHERE `document_number` = 'LS-8'");
  EXPECT_FALSE(enthaelt(s.chef.get("/betriebe/shipping").body, "versand-anschriften-zahl")) << "excluded from shipping";
}

// The customer half of the address tab: the list with its proposals, the
// take-over of one or all proposals, the confirmation and the full check;
// none of it for a user without the customers' right.
TEST_P(Versandseiten, KundenanschriftenZurPruefung) {
  auto& s = stand();
  const int64_t kunde = s.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-7', "
                                  "'Prüf GmbH')").lastInsertId;
  // Stores an address whose house number is empty and, in most cases, still part of the street.
  // Status, note and time of the check are given by the caller.
  auto adresse = [&](const std::string& strasse, const std::string& plz, const db::Value& status,
                     const std::string& note, const std::string& zeit) {
    return s.db.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, `house_number`, "
                     "`zip_code`, `city`, `country`, `check_status`, `check_note`, `checked_at`) VALUES (?, 'shipping', "
                     "?, '', ?, 'Berlin', 'DE', ?, ?, ?)",
                     {kunde, strasse, plz, status, note, zeit})
        .lastInsertId;
  };
  const db::Value pruefen(std::string("pruefen")), nichtLeit(std::string("nicht_leitcodierbar"));
  // In teilbar only the house number is in the wrong field, so the proposal settles it. ohnePlz
  // and kiefer can be split as well but still lack the postcode. leit has nothing to split. The
  // fifth address has no status and becomes visible only through the full check.
  const int64_t teilbar = adresse("Lindenweg 3", "10115", pruefen, "Hausnummer fehlt", "2026-03-02 10:00:00");
  const int64_t ohnePlz = adresse("Ahornweg 5", "", pruefen, "PLZ fehlt", "2026-03-03 10:00:00");
  const int64_t leit = adresse("Birkenweg", "10115", nichtLeit, "Straße unbekannt", "2026-03-01 10:00:00");
  const int64_t kiefer = adresse("Kiefernweg 2", "", pruefen, "PLZ fehlt", "2026-02-01 10:00:00");
  adresse("Eichenweg 1", "10115", db::Value(), "", "2026-03-01 10:00:00");
  auto r = s.chef.get("/betriebe/shipping?tab=anschriften");
  ASSERT_EQ(r.status, 200);
  // Cuts the page down to the customers' part, so that hits in the documents' part do not count.
  // If the part were missing, find would return npos and substr would throw, which fails the test.
  const std::string karte = r.body.substr(r.body.find("id=\"versand-kundenanschriften\""));
  EXPECT_TRUE(enthaelt(karte, "id=\"versand-kunden-zahl\">4</span>"));
  // Three of the four listed addresses have a proposal; Birkenweg has none.
  EXPECT_TRUE(enthaelt(karte, "Vorschläge übernehmen (3)"));
  EXPECT_TRUE(enthaelt(karte, "href=\"/betriebe/customers/" + std::to_string(kunde) + "/edit?tab=master\""));
  // Birkenweg was checked before Ahornweg and Lindenweg and still stands first, because its status
  // outweighs the date. Ahornweg, checked on 3 March, then precedes Lindenweg, checked on 2 March.
  EXPECT_LT(karte.find("Birkenweg"), karte.find("Ahornweg")) << "not routable first, then newest check first";
  EXPECT_LT(karte.find("Ahornweg"), karte.find("Lindenweg"));
  EXPECT_FALSE(enthaelt(karte, "Eichenweg")) << "an address without a note";
  EXPECT_TRUE(enthaelt(r.body, "id=\"versand-anschriften-zahl\">4</span>")) << "the tab bar counts them";

  // A user without the customers' right sees only the documents and may not post.
  auto nurA = s.nurA("packer");
  // This user's own documents have no open problem, so the counter is missing too: it does not
  // reveal that there are customer addresses to check.
  r = nurA.get("/betriebe/shipping?tab=anschriften");
  EXPECT_FALSE(enthaelt(r.body, "versand-kundenanschriften"));
  EXPECT_FALSE(enthaelt(r.body, "versand-anschriften-zahl"));
  // The last one is no existing action. It is still answered with 403, since the right is checked
  // for names beginning like this before the action is looked up; the administrator gets 400 for
  // it.
  for (const char* f : {"aktion=bestand", "aktion=kunden_vorschlaege", "aktion=kunde_vorschlag&address_id=1", "aktion=kundeX"}) {
    r = nurA.postForm("/betriebe/shipping/anschriften", f);
    EXPECT_EQ(r.status, 403) << f;
    EXPECT_TRUE(enthaelt(r.body, "Keine Berechtigung für Kundendaten.")) << f;
  }
  EXPECT_EQ(s.chef.postForm("/betriebe/shipping/anschriften", "aktion=kundeX").status, 400);

  // Street, house number, status and note joined by "|", with null shown as empty. "Lindenweg|3||"
  // is thus a split address with status and note cleared.
  const auto zeile = [&](int64_t id) {
    auto z = s.db.queryRow("SELECT `street`, COALESCE(`house_number`, ''), COALESCE(`check_status`, ''), "
                           "COALESCE(`check_note`, '') FROM `customer_addresses` WHERE `id` = ?", {id});
    return z.get<std::string>(0) + "|" + z.get<std::string>(1) + "|" + z.get<std::string>(2) + "|" + z.get<std::string>(3);
  };
  const auto post = [&](const std::string& f) { return testbasis::mitMeldung(s.chef, s.chef.postForm("/betriebe/shipping/anschriften", f)); };
  // The steps from here on use up the addresses one after another, so the counts in the later
  // messages depend on this order.
  EXPECT_EQ(post("aktion=kunde_vorschlag&address_id=" + std::to_string(teilbar)),
            "/betriebe/shipping?success=" + httpd::queryEscape("Vorschlag übernommen – die Anschrift ist jetzt in Ordnung.") +
                "&tab=anschriften");
  EXPECT_EQ(zeile(teilbar), "Lindenweg|3||");
  const std::string offen = post("aktion=kunde_vorschlag&address_id=" + std::to_string(kiefer));
  // Only the beginning is compared: what remains open follows in words this test does not fix.
  EXPECT_EQ(offen.rfind("/betriebe/shipping?tab=anschriften&warning=" +
                            httpd::queryEscape("Vorschlag übernommen. Offen bleibt: "), 0), 0u) << offen;
  // The first 20 characters reach exactly to the end of the status, so the note is left out of the
  // comparison.
  EXPECT_EQ(zeile(kiefer).substr(0, 20), "Kiefernweg|2|pruefen");
  EXPECT_EQ(post("aktion=kunde_bestaetigen&address_id=" + std::to_string(leit)),
            "/betriebe/shipping?success=Anschrift+als+richtig+best%C3%A4tigt.&tab=anschriften");
  // A confirmation by hand keeps the former reason in the note, so it can still be seen why the
  // address had been questioned.
  EXPECT_EQ(zeile(leit), "Birkenweg||bestaetigt|von Hand bestätigt (zuvor: Straße unbekannt)");
  EXPECT_EQ(post("aktion=kunde_bestaetigen&address_id=999999").rfind("/betriebe/shipping?error=Best%C3%A4tigung+nicht+gespeichert", 0), 0u);
  // Only Ahornweg 5 still has a proposal by now. It is taken over and remains open at the same
  // time, because the postcode is missing.
  EXPECT_EQ(post("aktion=kunden_vorschlaege"),
            "/betriebe/shipping?success=" +
                httpd::queryEscape("1 Vorschlag/Vorschläge übernommen. Bei 1 bleibt etwas offen.") + "&tab=anschriften");
  EXPECT_EQ(zeile(ohnePlz).substr(0, 12), "Ahornweg|5|p") << "split, still to be checked for the postcode";
  // Three entries for the two single proposals and the confirmation; the confirmation of an
  // unknown address left none. Taking over the proposals together is recorded once, under another
  // entity type.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'customer_address'"), 3);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'customer_address_check'"), 1);

  // The full check cleans what is safe and reports the counts.
  const std::string bestand = post("aktion=bestand");
  // The full check covers the five addresses, including the one without a status. Eichenweg 1 is
  // split without asking; the others have been dealt with or stay as they are.
  EXPECT_EQ(bestand, "/betriebe/shipping?success=" +
                         httpd::queryEscape("5 Anschrift(en) geprüft: 1 automatisch bereinigt, 0 neu zur Prüfung "
                                            "vorgelegt, 0 erledigt.") +
                         "&tab=anschriften");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `customer_addresses` WHERE `street` = 'Eichenweg' AND `house_number` = '1'"), 1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `audit_log` WHERE `entity_type` = 'customer_addresses_check'"), 1);
}

// At most 200 listed and 1,000 taken over per request.
TEST_P(Versandseiten, KundenanschriftenGrenzen) {
  auto& s = stand();
  const int64_t kunde = s.db.exec("INSERT INTO `customers` (`customer_number`, `last_name`) VALUES ('K-9', 'Viel')")
                            .lastInsertId;
  // One transaction for the 1,001 rows, as a commit for each would take far longer.
  s.db.transaction([&](db::Session& tx) {
    // One more than a request may take over, so that the limit shows as a remainder of one.
    for (int i = 0; i < 1001; ++i)
      tx.exec("INSERT INTO `customer_addresses` (`customer_id`, `address_type`, `street`, `house_number`, `zip_code`, "
              "`city`, `country`, `check_status`) VALUES (?, 'billing', 'Lindenweg 3', '', '10115', 'Berlin', 'DE', "
              "'pruefen')",
              {kunde});
  });
  auto r = s.chef.get("/betriebe/shipping?tab=anschriften");
  EXPECT_TRUE(enthaelt(r.body, "Angezeigt werden die ersten 200 von 1001."));
  // The button counts the proposals among the 200 listed addresses, not all that are stored; the
  // action behind it still takes over up to 1,000.
  EXPECT_TRUE(enthaelt(r.body, "Vorschläge übernehmen (200)"));
  EXPECT_EQ(testbasis::mitMeldung(s.chef, s.chef.postForm("/betriebe/shipping/anschriften", "aktion=kunden_vorschlaege")),
            "/betriebe/shipping?success=" + httpd::queryEscape("1000 Vorschlag/Vorschläge übernommen.") +
                "&tab=anschriften");
  // One address is left for a second request.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `customer_addresses` WHERE `check_status` = 'pruefen'"), 1);
}

// Bool() yields false and true, so each TEST_P case runs on both database engines; datenbankName
// supplies the name shown for each run.
INSTANTIATE_TEST_SUITE_P(Datenbanken, Versandseiten, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web

namespace kh::web {
namespace {

// The automatic notification of 150 shipments, its process killed at 50
// moments, each run going on where the last stopped: no recipient gets a
// second mail, and every mail sent belongs to a claimed shipment.
TEST(VersandAbsturz, BenachrichtigungenAbgeschossen) {
  // Built without a MariaDB server, so the data is in a file which each child process can open for
  // itself.
  VersandStand s;
  versandmailVorgabeSetzen();
  belegexport::testbasis::Smtp smtp;
  mail::Einrichten(testbasis::kSchluessel);
  smtp.konto(s.db, mail::test::kKennwort);
  settings::Set(s.db, "shipping_notify_enabled", "1");
  const int64_t c = s.dhl(s.a);
  std::vector<int64_t> ids;
  // Three digits with leading zeros keep the addresses equally long, so none is the beginning of
  // another when the envelopes are searched.
  const auto adresse = [](size_t i) {
    char a[40];
    std::snprintf(a, sizeof a, "n%03zu@example.test", i);
    return std::string(a);
  };
  for (size_t i = 0; i < 150; ++i) {
    ids.push_back(s.sendung(s.a, c, "A" + std::to_string(i), "pdf", etikettPdf(100, 150, 1)));
    s.db.exec("UPDATE `shipping_shipments` SET `recipient_email` = ? WHERE `id` = ?", {adresse(i), ids.back()});
  }
  const std::string pfad = s.dir.file("web.db");
  // A fixed seed gives the same sequence of random numbers in each test run; the moments of the
  // kills still depend on the machine.
  std::mt19937 rng(8602);
  int getoetet = 0;
  for (int runde = 0; runde < 50; ++runde) {
    // The count before the round. The condition handed over below waits for a mail beyond it, so a
    // round is meant to achieve something before it is cut off.
    const int vorher = smtp.server.anzahl();
    const int status = testutil::kindGeforktAbschiessen(
        [&] {
          // The child's own connection and server over the same file.
          db::DB eigene = db::openSQLite(pfad);
          auto au = std::make_shared<auth::Service>(eigene, s.sessions, 5, 900, testbasis::kSchluessel);
          auto srv = NewServer(eigene, "sqlite", au, s.sessions, false, s.dir.file("uploads"), 10,
                               testbasis::kSchluessel, s.dir.file("backups"), "http://127.0.0.1");
          // Each round walks the whole list from the start. Shipments claimed in an earlier round
          // are passed over without a mail, so the work continues where it broke off although no
          // position is stored.
          for (int64_t id : ids) {
            auto sh = shipping::GetShipment(eigene, id);
            benachrichtigeAutomatisch(*srv, &sh);
          }
        },
        [&] { return smtp.server.anzahl() > vorher; }, std::chrono::microseconds(10000), rng);
    // A child that ended by itself with status 3 stops the test; one that was killed or ended
    // otherwise does not.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
    if (WIFSIGNALED(status)) ++getoetet;
  }
  // Once the shipments are all claimed a child runs through quickly and may end before it is
  // killed. More than half of the 50 rounds have to be real kills for the result to mean anything.
  EXPECT_GT(getoetet, 25) << "the runs ended by themselves instead of being killed";
  const int mails = smtp.server.anzahl();
  std::vector<std::string> umschlaege;
  // Envelopes are numbered from 1, like the mails.
  for (int n = 1; n <= mails; ++n) umschlaege.push_back(smtp.server.umschlag(n));
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string a = adresse(i);
    // Searches for the recipient line of the envelope, the address the server was told, not the
    // one printed in the mail's header.
    const auto n = std::count_if(umschlaege.begin(), umschlaege.end(), [&](const std::string& u) {
      return u.find("RCPT TO " + a + "\n") != std::string::npos;
    });
    // None is allowed, two are not. A process killed between the claim and the sending leaves a
    // claimed shipment without a mail; the order of claim first, mail second accepts that loss so
    // that nobody is written to twice.
    EXPECT_LE(n, 1) << a << " notified twice";
    if (n == 1)
      EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE `id` = ? AND `notify_sent_at` IS NOT NULL",
                       {ids[i]}), 1) << a << " sent without its claim";
  }
  EXPECT_GT(mails, 25) << "the runs made too little progress to show anything";
  // Only counts above 1 are excluded. A kill between sending and recording can leave the count
  // behind the mail, so a check for exactly 1 would be wrong here.
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shipping_shipments` WHERE COALESCE(`notify_count`, 0) > 1"), 0);
  std::printf("%d Abbrüche, %d Benachrichtigungen\n", getoetet, mails);
}

}  // namespace
}  // namespace kh::web
